// The pupil mapping of INTRA/EXTRA pairs: generator pairs with known shifts, the window and border
// rules, the resampler against a numpy reference of its cubic kernel, the gradient correlation,
// and the integer shift search of the registration against a numpy brute-force search.

#include "framework/image/OrvoImageLoad.h"
#include "platform/classlib/Exception.h"
#include "roddier/shared/RoddierPupilGeometry.h"
#include "roddier/shared/RoddierRegistration.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace roddier
{
namespace
{

using orvo::testing::Python;
using orvo::testing::RunTool;
using orvo::testing::SourcePath;
using orvo::testing::TTempDir;

// One generated pair with its true disc centres in pixels, which the tests compare with the
// measured ones.
struct TPair
{
    TDoubleImage Intra, Extra;
    double IntraX = 0, IntraY = 0, ExtraX = 0, ExtraY = 0;
};

// The file is headerless: raw doubles row after row, so the caller must know the shape. Height
// comes before width, as in the TDoubleImage constructor.
TDoubleImage ReadBin(const std::string& name, int32_t h, int32_t w)
{
    TDoubleImage img(h, w);
    std::ifstream(name, std::ios::binary)
        .read(reinterpret_cast<char*>(img.Data()), std::streamsize(img.Size() * sizeof(double)));
    return img;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends. The numpy
// script started afterwards therefore sees the complete data.
void WriteBin(const std::string& name, const TDoubleImage& img)
{
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(img.Data()), std::streamsize(img.Size() * sizeof(double)));
}

// Runs the generator with the given arguments and loads what it wrote. truth.json has to be parsed
// first, because the image size needed to read the two binary files is recorded there.
TPair GeneratedPair(const std::vector<std::string>& args)
{
    const std::string dir = orvo::testing::GeneratedDir("roddier/tests/roddier_pair_gen.py", args);
    const auto truth = nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "/truth.json"));
    const int32_t size = truth["size"];
    TPair p;
    p.Intra = ReadBin(dir + "/intra.bin", size, size);
    p.Extra = ReadBin(dir + "/extra.bin", size, size);
    p.IntraX = truth["intra_centre"][0];
    p.IntraY = truth["intra_centre"][1];
    p.ExtraX = truth["extra_centre"][0];
    p.ExtraY = truth["extra_centre"][1];
    return p;
}

// The shift moves EXTRA, so a registration of this pair must report the negated values, -3.3 and
// 2.1. Tests that need numbers for this pair repeat them as literals; change both together.
const std::vector<std::string> kShifted = {"--defocus-mm", "2.4", "--size",    "160",
                                           "--shift-x",    "3.3", "--shift-y", "-2.1"};

// A lit disc with a soft edge (1 px) on a background of 3.
TDoubleImage Disc(int32_t w, int32_t h, double cx, double cy, double r)
{
    // The image constructor takes height first, whereas this function takes width first.
    TDoubleImage img(h, w, 3.0);
    // The edge is a linear ramp one pixel wide, centred on r. With r = 20 a pixel at distance 19.5
    // gets 103, at 20 it gets 53, and from 20.5 outwards it stays at the background of 3.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            img[y][x] += 100 * std::clamp(r + 0.5 - std::hypot(x - cx, y - cy), 0.0, 1.0);
    return img;
}

// Turns the outcome of a mapping into text so that tables of cases can compare it: the exception's
// message, or an empty string when the mapping succeeded. The result itself is dropped, so a test
// that needs the fields left behind by a failure must call MapPupilPair itself.
std::string MapError(const TDoubleImage& intra, const TDoubleImage& extra, const TPupilMappingOptions& o)
{
    TPupilMappingResult r;
    try
    {
        MapPupilPair(r, intra, extra, o);
    }
    catch (const platform::Exception& e)
    {
        return e.what();
    }
    return "";
}

TEST(RoddierPupilMapping, MethodNamesAndDefaults)
{
    EXPECT_EQ(RegistrationMethodName(TRegistrationMethod::rmDiscCentroid), "disc centroid");
    EXPECT_EQ(RegistrationMethodName(TRegistrationMethod::rmDiscEdge), "disc edge fit");
    EXPECT_EQ(RegistrationMethodName(TRegistrationMethod::rmGradientCorrelation), "gradient correlation (legacy)");
    // A value outside the named methods must still give a printable name.
    EXPECT_EQ(RegistrationMethodName(TRegistrationMethod(7)), "unknown");
    const TPupilMappingOptions o = DefaultPupilMappingOptions();
    EXPECT_EQ(o.Method, TRegistrationMethod::rmDiscCentroid);
    EXPECT_TRUE(o.Register);
    EXPECT_EQ(o.IntraScale, 1.0);
    EXPECT_EQ(o.ExtraScale, 1.0);
    EXPECT_EQ(o.MaxShiftPx, 40);
    EXPECT_EQ(o.SubPixelRadiusPx, 1);
    EXPECT_EQ(o.SubPixelStep, 0.05);
    EXPECT_EQ(o.Obstruction, 0.0);
}

// EXTRA's disc lies 3.3 px right of and 2.1 px above INTRA's: the shift is INTRA minus EXTRA.
TEST(RoddierPupilMapping, DiscMethodsOnAShiftedGeneratorPair)
{
    const TPair p = GeneratedPair(kShifted);
    // Deep copies taken before the mapping, compared at the end of the test to show that neither
    // method writes to its inputs.
    const TDoubleImage intraCopy = p.Intra.Clone(), extraCopy = p.Extra.Clone();
    for (const TRegistrationMethod method : {TRegistrationMethod::rmDiscCentroid, TRegistrationMethod::rmDiscEdge})
    {
        TPupilMappingOptions o;
        o.Method = method;
        // Scales of zero or below count as "no scaling": the result has to report 1.0 for both
        // images, not the values passed in.
        o.IntraScale = 0;
        o.ExtraScale = -2;
        TPupilMappingResult r;
        MapPupilPair(r, p.Intra, p.Extra, o);
        const std::string name = RegistrationMethodName(method);
        EXPECT_TRUE(r.Registered);
        EXPECT_EQ(r.Method, method);
        EXPECT_EQ(r.IntraScale, 1.0) << name;
        EXPECT_EQ(r.ExtraScale, 1.0) << name;
        EXPECT_NEAR(r.IntraCenterX, p.IntraX, 0.05) << name;
        EXPECT_NEAR(r.IntraCenterY, p.IntraY, 0.05) << name;
        EXPECT_NEAR(r.ExtraCenterX, p.ExtraX, 0.05) << name;
        EXPECT_NEAR(r.ExtraCenterY, p.ExtraY, 0.05) << name;
        EXPECT_NEAR(r.ShiftX, -3.3, 0.05) << name;
        EXPECT_NEAR(r.ShiftY, 2.1, 0.05) << name;
        // Exact equality is intended: the shift is the plain difference of the reported centres,
        // not a separately estimated quantity.
        EXPECT_EQ(r.ShiftX, r.IntraCenterX - r.ExtraCenterX);
        EXPECT_LT(r.CenterDiscrepancy, 0.05) << name;
        // The discrepancy is the distance between two estimates of the shift, one from the
        // centroids and one from the fitted centres. Both are measured whichever method is chosen,
        // so the same formula holds in both passes of the loop.
        EXPECT_EQ(
            r.CenterDiscrepancy,
            std::hypot((r.IntraDisc.CentroidX - r.ExtraDisc.CentroidX) - (r.IntraDisc.CenterX - r.ExtraDisc.CenterX),
                       (r.IntraDisc.CentroidY - r.ExtraDisc.CentroidY) - (r.IntraDisc.CenterY - r.ExtraDisc.CenterY)));
        // Both windows are the same size, even, and centred on their discs.
        EXPECT_EQ(r.Intra.Width(), r.Extra.Width());
        EXPECT_EQ(r.Intra.Width(), r.Intra.Height());
        EXPECT_GE(r.Intra.Width(), 16);
        EXPECT_GT(r.Correlation, 0.95) << name;
        // The reported correlation belongs to the two output windows, so it can be recomputed from
        // them bit for bit.
        EXPECT_EQ(r.Correlation, GradientCorrelation(r.Intra, r.Extra));
        EXPECT_EQ(r.Notes, "");
        // The nested registration result is filled by the correlation method only; here it must
        // stay empty.
        EXPECT_EQ(r.Registration.Intra.Width(), 0);
    }
    EXPECT_TRUE(p.Intra == intraCopy);
    EXPECT_TRUE(p.Extra == extraCopy);
}

// Each image's fraction is where its pixels were read: output pixel j is the cubic of the input's
// pixels about j + k + f (k whole), the model of the DM fit resamples its images by it. A scaled
// image, and the correlation's own resampling, report none.
TEST(RoddierPupilMapping, FractionsSayWhereEachImageWasRead)
{
    const TPair p = GeneratedPair(kShifted);
    TPupilMappingOptions o;
    // Scaling EXTRA alone gives both cases in one call: INTRA is only shifted and reports its
    // fractions, EXTRA is scaled and reports zero.
    o.ExtraScale = 1.25;
    TPupilMappingResult r;
    MapPupilPair(r, p.Intra, p.Extra, o);
    // Output pixel j is read at j + offset, where offset is the disc centre minus the window's
    // middle. For a window of 100 px and a centre at 80.3, mid is 49.5 and the offset 30.8, which
    // splits into the whole part 30 and the fraction 0.8.
    const double mid = 0.5 * (r.Intra.Width() - 1);
    const double offsetX = r.IntraCenterX - mid, offsetY = r.IntraCenterY - mid;
    EXPECT_NEAR(r.IntraFractionX, offsetX - std::floor(offsetX), 1e-12);
    EXPECT_NEAR(r.IntraFractionY, offsetY - std::floor(offsetY), 1e-12);
    EXPECT_GT(r.IntraFractionX, 0);
    EXPECT_GT(r.IntraFractionY, 0);
    EXPECT_EQ(r.ExtraFractionX, 0);
    EXPECT_EQ(r.ExtraFractionY, 0);
    const int32_t kx = int32_t(std::floor(offsetX)), ky = int32_t(std::floor(offsetY));
    // One pixel away from the middle and one at it. mid ends in .5 because the window is even, so
    // the cast takes the pixel just before the middle.
    for (const auto& [i, j] : {std::pair{20, 31}, std::pair{int32_t(mid), int32_t(mid)}})
    {
        double value = 0;
        // Four by four taps at the offsets -1, 0, 1 and 2 from the whole position. For a fraction
        // of 0.8 the kernel arguments are 1.8, 0.8, -0.2 and -1.2, so the tap nearest to the read
        // position has the smallest argument.
        for (int32_t u = 0; u < 4; ++u)
            for (int32_t t = 0; t < 4; ++t)
                value += CubicKernel(r.IntraFractionY - (u - 1)) * CubicKernel(r.IntraFractionX - (t - 1)) *
                         p.Intra[i + ky + u - 1][j + kx + t - 1];
        EXPECT_NEAR(r.Intra[i][j], value, 1e-9 * std::fabs(value)) << i << ", " << j;
    }

    // The same result object is used again on purpose: it still holds INTRA's non-zero fractions
    // from the first call, so the zeros below also show that a mapping overwrites them.
    o.Method = TRegistrationMethod::rmGradientCorrelation;
    // Back to scale 1, so that the zero fractions come from the method and not from a scaling.
    o.ExtraScale = 1;
    o.MaxShiftPx = 6;
    MapPupilPair(r, p.Intra, p.Extra, o);
    EXPECT_EQ(r.IntraFractionX, 0);
    EXPECT_EQ(r.IntraFractionY, 0);
    EXPECT_EQ(r.ExtraFractionX, 0);
    EXPECT_EQ(r.ExtraFractionY, 0);
}

// With registration off both windows are cut about the mean of the two centroids, so the offset
// between the discs remains visible in the output and the reported shift is zero.
TEST(RoddierPupilMapping, WithoutRegistrationBothImagesShareOneCentre)
{
    const TPair p = GeneratedPair(kShifted);
    TPupilMappingOptions o;
    o.Register = false;
    o.MaxShiftPx = 1; // no note without registration
    TPupilMappingResult r;
    MapPupilPair(r, p.Intra, p.Extra, o);
    EXPECT_FALSE(r.Registered);
    EXPECT_EQ(r.IntraCenterX, 0.5 * (r.IntraDisc.CentroidX + r.ExtraDisc.CentroidX));
    EXPECT_EQ(r.IntraCenterY, 0.5 * (r.IntraDisc.CentroidY + r.ExtraDisc.CentroidY));
    EXPECT_EQ(r.ExtraCenterX, r.IntraCenterX);
    EXPECT_EQ(r.ExtraCenterY, r.IntraCenterY);
    EXPECT_EQ(r.ShiftX, 0);
    EXPECT_EQ(r.ShiftY, 0);
    EXPECT_EQ(r.Notes, "");
    // The discs keep their offset: the window moved by it no longer matches as well.
    TPupilMappingResult registered;
    MapPupilPair(registered, p.Intra, p.Extra, DefaultPupilMappingOptions());
    EXPECT_LT(r.Correlation, registered.Correlation);

    // A shared centre only makes sense in a common pixel grid, so one dimension cut from 160 to
    // 150 is enough for a refusal.
    TDoubleImage narrow;
    CropImage(narrow, p.Extra, 0, 0, 150, 160);
    EXPECT_EQ(MapError(p.Intra, narrow, o), "Without registration, paired images must have identical dimensions.");
}

TEST(RoddierPupilMapping, MaxShiftNoteAndBorderRule)
{
    // 45 px apart: a note, and the mapping goes on.
    {
        TPupilMappingResult r;
        // The nearest border of either disc sets the common window. INTRA is 60.5 px from the left
        // and the top, while EXTRA's distance to the right border is 199 - 105.5 = 93.5, so INTRA
        // decides.
        MapPupilPair(r, Disc(200, 130, 60.5, 60.5, 20), Disc(200, 130, 105.5, 60.5, 20), DefaultPupilMappingOptions());
        EXPECT_EQ(r.Notes, "disc offset 45.0 px exceeds max shift 40 px");
        EXPECT_NEAR(r.ShiftX, -45, 0.05);
        EXPECT_EQ(r.Intra.Width(), 116); // 2 floor(60.5 - 2)
    }
    // A disc 10.3 px from the left border leaves a window of 2 floor(8.3) = 16; at 9.3 it fails.
    {
        const TDoubleImage extra = Disc(80, 80, 40, 40, 6);
        TPupilMappingResult r;
        MapPupilPair(r, Disc(80, 80, 10.3, 40, 6), extra, DefaultPupilMappingOptions());
        EXPECT_EQ(r.Intra.Width(), 16);
        // One pixel closer gives 2 floor(7.3) = 14, below the smallest window of 16.
        const TDoubleImage near = Disc(80, 80, 9.3, 40, 6);
        EXPECT_EQ(MapError(near, extra, DefaultPupilMappingOptions()),
                  "The disc is too close to the image border for centring.");
        // The failure leaves both measurements in the result.
        TPupilMappingResult failed;
        // Called directly, since MapError would throw away the result whose measurements are
        // checked next.
        EXPECT_THROW(MapPupilPair(failed, near, extra, DefaultPupilMappingOptions()), platform::Exception);
        EXPECT_TRUE(failed.IntraDisc.Valid);
        EXPECT_TRUE(failed.ExtraDisc.Valid);
    }
}

TEST(RoddierPupilMapping, FailedDiscMeasurementsNameTheImage)
{
    const TDoubleImage disc = Disc(80, 80, 40, 40, 15), flat(80, 80, 5.0);
    TDiscMeasurement m;
    // Measuring the flat image directly supplies the expected error text, so this test depends on
    // the prefixes but not on the wording of the measurement.
    ASSERT_FALSE(MeasureDisc(flat, m, 0));
    const TPupilMappingOptions o;
    // Both images are bad here, and the message names INTRA because it is measured first.
    EXPECT_EQ(MapError(flat, flat, o), "INTRA disc measurement failed: " + m.Error);
    EXPECT_EQ(MapError(disc, flat, o), "EXTRA disc measurement failed: " + m.Error);
    TPupilMappingResult r;
    EXPECT_THROW(MapPupilPair(r, disc, flat, o), platform::Exception);
    // INTRA's successful measurement survives the failure of EXTRA, and EXTRA's own error text is
    // kept next to it.
    EXPECT_TRUE(r.IntraDisc.Valid);
    EXPECT_EQ(r.ExtraDisc.Error, m.Error);
    TDoubleImage nan = disc.Clone();
    // A single NaN in the background, far from the disc, is enough: the correlation method checks
    // the whole image before it starts.
    nan[3][3] = NAN;
    TPupilMappingOptions corr;
    corr.Method = TRegistrationMethod::rmGradientCorrelation;
    EXPECT_EQ(MapError(nan, disc, corr), "Images must be rectangular and must not contain NaN/Inf.");
    corr.SubPixelStep = 0;
    EXPECT_EQ(MapError(disc, disc, corr), "SubPixelStep must be positive.");
}

// Bad input never crashes and never touches the images: each gets its text, prefixed with the
// image it concerns where a disc measurement failed.
TEST(RoddierPupilMapping, BadInput)
{
    const TDoubleImage disc = Disc(80, 80, 40.3, 39.6, 15);
    TDoubleImage nan = disc.Clone(), inf = disc.Clone();
    // Row 40, column 52 lies about 11.7 px from the centre, inside the disc of radius 15, so the
    // NaN reaches the disc measurement's sums.
    nan[40][52] = NAN;
    inf[40][40] = std::numeric_limits<double>::infinity();
    const TDoubleImage empty, small(40, 15, 1.0), flat(80, 80, 7.0), saturated(80, 80, 65535.0);
    const TDoubleImage corner = Disc(80, 80, 12, 11, 20); // a disc touching two borders
    const TDoubleImage other = Disc(60, 80, 30, 40, 15);
    TPupilMappingOptions centroid, corr, none, farShift;
    corr.Method = TRegistrationMethod::rmGradientCorrelation;
    none.Register = false;
    farShift.Method = TRegistrationMethod::rmGradientCorrelation;
    farShift.MaxShiftPx = 1000; // larger than the image: the search is held to a quarter of it
    // Starts as a copy of corr, so it must come after corr's method has been set.
    const TPupilMappingOptions negative = [&]
    {
        TPupilMappingOptions o = corr;
        o.MaxShiftPx = -1;
        return o;
    }();
    // Each case points at the images and options above, which must outlive the table. An empty
    // Error means that the mapping has to succeed.
    const struct
    {
        const char* Name;
        const TDoubleImage *Intra, *Extra;
        const TPupilMappingOptions* Options;
        std::string Error;
    } cases[] = {
        {"NaN sample", &nan, &disc, &centroid, "INTRA disc measurement failed: no flux in disc"},
        // One infinite sample is clipped by the centroid's weight and the mapping goes on.
        {"infinite sample", &disc, &inf, &centroid, ""},
        {"empty", &empty, &disc, &centroid, "INTRA disc measurement failed: image too small"},
        {"below the size limit", &disc, &small, &centroid, "EXTRA disc measurement failed: image too small"},
        {"constant", &flat, &disc, &centroid, "INTRA disc measurement failed: no disc above background"},
        {"all saturated", &disc, &saturated, &centroid, "EXTRA disc measurement failed: no disc above background"},
        // Its centroid lies far enough inside for a 26 px window.
        {"disc touching two borders", &corner, &disc, &centroid, ""},
        {"different sizes without registration", &disc, &other, &none,
         "Without registration, paired images must have identical dimensions."},
        {"correlation, NaN sample", &nan, &disc, &corr, "Images must be rectangular and must not contain NaN/Inf."},
        {"correlation, empty", &disc, &empty, &corr, "Images must be rectangular and must not contain NaN/Inf."},
        {"correlation, below the size limit", &small, &disc, &corr, "The images are too small for registration."},
        {"correlation, negative max shift", &disc, &disc, &negative, "MaxShiftPx must be non-negative."},
        {"correlation, shift larger than the image", &disc, &disc, &farShift, ""},
    };
    for (const auto& c : cases)
    {
        // Snapshots for the check that the inputs stay untouched. The NaN image is exempt from it,
        // since NaN is unequal to itself and even an unchanged copy would differ.
        const TDoubleImage intraBefore = c.Intra->Clone(), extraBefore = c.Extra->Clone();
        EXPECT_EQ(MapError(*c.Intra, *c.Extra, *c.Options), c.Error) << c.Name;
        EXPECT_TRUE(*c.Intra == intraBefore || c.Intra == &nan) << c.Name;
        EXPECT_TRUE(*c.Extra == extraBefore || c.Extra == &inf) << c.Name;
    }
}

TEST(RoddierPupilMapping, CorrelationMethod)
{
    const TPair p = GeneratedPair(kShifted);
    TPupilMappingOptions o;
    o.Method = TRegistrationMethod::rmGradientCorrelation;
    o.MaxShiftPx = 6;
    o.SubPixelStep = 0.1;
    TPupilMappingResult r;
    MapPupilPair(r, p.Intra, p.Extra, o);
    TRegistrationResult g;
    // The same search called directly, with the values set in the options and the default
    // sub-pixel radius of 1. Keep both calls in step, because the comparisons below are exact.
    RegisterPair(g, p.Intra, p.Extra, 6, 1, 2, 0.1);
    EXPECT_TRUE(r.Registered);
    EXPECT_EQ(r.ShiftX, g.ShiftX);
    EXPECT_EQ(r.ShiftY, g.ShiftY);
    // The tolerance is the sub-pixel step: the search can only return points of its grid.
    EXPECT_NEAR(r.ShiftX, -3.3, 0.1);
    EXPECT_NEAR(r.ShiftY, 2.1, 0.1);
    EXPECT_EQ(r.Correlation, g.Correlation);
    EXPECT_EQ(r.CenterDiscrepancy, g.CenterDiscrepancy);
    EXPECT_EQ(r.IntraCenterX, g.IntraCenterX);
    EXPECT_EQ(r.ExtraCenterY, g.ExtraCenterY);
    EXPECT_TRUE(r.Intra == g.Intra);
    EXPECT_TRUE(r.Extra == g.Extra);
    EXPECT_EQ(r.Notes, "gradient-correlation registration is biased on aberrated discs");

    // Scaling cannot be folded into this method's own resampling, so the registered windows are
    // resampled once more, and the notes say so.
    o.IntraScale = 2;
    TPupilMappingResult scaled;
    MapPupilPair(scaled, p.Intra, p.Extra, o);
    const int32_t s = g.Intra.Width();
    EXPECT_LE(scaled.Intra.Width(), s);
    EXPECT_EQ(scaled.Intra.Width(), scaled.Extra.Width());
    EXPECT_EQ(scaled.Notes, "correlation registration: pupil scaling applied as a second resampling; "
                            "gradient-correlation registration is biased on aberrated discs");
    TDoubleImage expected;
    // The registered window already has its disc in the middle, so the second resampling is
    // centred on (s - 1) / 2. Starting from g.Intra instead of the original image reproduces the
    // two steps exactly.
    ResamplePupil(expected, g.Intra, scaled.Intra.Width(), true, 0.5 * (s - 1), 0.5 * (s - 1), 2);
    EXPECT_TRUE(scaled.Intra == expected);
}

TEST(RoddierPupilMapping, ResampleExactPathCopies)
{
    TDoubleImage src(128, 128);
    for (int32_t y = 0; y < 128; ++y)
        for (int32_t x = 0; x < 128; ++x)
            src[y][x] = std::sin(0.3 * x) + 0.01 * y * y;
    TDoubleImage dst;
    // The middle of 120 pixels is 59.5, so a centre of 62.5 gives the whole offset 3 on both axes.
    // No interpolation is needed then, and the pixels must be equal, not just close.
    ResamplePupil(dst, src, 120, false, 62.5, 62.5, 1);
    ASSERT_EQ(dst.Width(), 120);
    // One flag for all pixels, so that a failure prints one message and not thousands.
    bool same = true;
    for (int32_t i = 0; i < 120; ++i)
        for (int32_t j = 0; j < 120; ++j)
            same = same && dst[i][j] == src[i + 3][j + 3];
    EXPECT_TRUE(same);
    // MapPupilPair replaces scales of zero or below by 1, but the resampler itself refuses them.
    for (const auto& [n, scale] : {std::pair{7, 1.0}, {16, 0.0}, {16, -1.0}})
    {
        TDoubleImage out;
        EXPECT_THROW(
            {
                try
                {
                    ResamplePupil(out, src, n, false, 62.5, 62.5, scale);
                }
                catch (const platform::Exception& e)
                {
                    EXPECT_STREQ(e.what(), "Invalid resampling parameters.");
                    // The inner handler checks the text and passes the exception on; without this
                    // EXPECT_THROW would see nothing thrown and fail.
                    throw;
                }
            },
            platform::Exception);
    }
}

// The cubic path against numpy, off-grid at scale 1, enlarged and shrunk, near the border.
TEST(RoddierPupilMapping, ResampleCubicPathMatchesNumpy)
{
    TDoubleImage src(40, 50);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 50; ++x)
            src[y][x] = std::sin(0.37 * x + 0.11 * y) + 0.002 * x * y;
    TTempDir tmp;
    WriteBin(tmp / "src.bin", src);
    struct TCase
    {
        int32_t N;
        double CX, CY, Scale;
    };
    // The last case reads outside the image: half the window is 5.5 / 1.3 = 4.2 input pixels, so x
    // starts near -2 and y ends near 41.6 in an image of 40 rows. It pins the border handling to
    // the reference too.
    for (const TCase& c : {TCase{30, 20.1, 19.5, 1}, {24, 25.3, 18.7, 2}, {20, 24.5, 19.5, 0.6}, {12, 2.2, 37.4, 1.3}})
    {
        // std::to_string writes six decimals. The centres and scales here have one, so the script
        // works with the same numbers; a value with more decimals would be cut and could miss the
        // tight tolerance below.
        const auto run = RunTool({Python(), SourcePath("roddier/shared/tests/pupil_oracle.py"), "cubic",
                                  tmp / "src.bin", tmp / "out.bin", "40", "50", std::to_string(c.N),
                                  std::to_string(c.CX), std::to_string(c.CY), std::to_string(c.Scale)});
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        const TDoubleImage ref = ReadBin(tmp / "out.bin", c.N, c.N);
        TDoubleImage dst;
        ResamplePupil(dst, src, c.N, false, c.CX, c.CY, c.Scale);
        double worst = 0;
        for (int32_t i = 0; i < c.N; ++i)
            for (int32_t j = 0; j < c.N; ++j)
                worst = std::max(worst, std::fabs(dst[i][j] - ref[i][j]));
        EXPECT_LT(worst, 1e-12) << "scale " << c.Scale;
    }
}

// An enlargement by 2 spreads each sample over four: the flux of a smooth blob is kept.
TEST(RoddierPupilMapping, ResampleConservesFlux)
{
    TDoubleImage src(64, 64);
    double in = 0;
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            in += src[y][x] = std::exp(-(std::pow(x - 31.7, 2) + std::pow(y - 32.2, 2)) / (2 * 36.0));
    TDoubleImage dst;
    // At scale 2 the 120 output pixels cover about 30 input pixels on either side of the blob's
    // centre. That is five times its width of 6, so the flux cut off at the window is far below
    // the tolerance.
    ResamplePupil(dst, src, 120, true, 31.7, 32.2, 2);
    double out = 0;
    for (double v : dst.Values())
        out += v;
    EXPECT_NEAR(out / in, 1.0, 1e-4);
}

TEST(RoddierPupilMapping, GradientCorrelationAndBoxMean)
{
    const TDoubleImage a = Disc(60, 60, 30, 30, 15);
    EXPECT_NEAR(GradientCorrelation(a, a), 1.0, 1e-12);
    // A flat image has no gradients to normalise by; the answer must be 0 and not a division by
    // zero. Images of different sizes give 0 as well.
    EXPECT_EQ(GradientCorrelation(a, TDoubleImage(60, 60, 4.0)), 0);
    EXPECT_EQ(GradientCorrelation(a, Disc(59, 60, 30, 30, 15)), 0);
    EXPECT_EQ(GradientCorrelation(TDoubleImage(2, 2, 1.0), TDoubleImage(2, 2, 1.0)), 0);
    // The mean window is clipped at the borders.
    TDoubleImage s(1, 5);
    for (int32_t x = 0; x < 5; ++x)
        s[0][x] = x;
    TDoubleImage m;
    BoxMeanFilter(m, s, 1);
    // At the ends only two samples are averaged, (0 + 1) / 2 = 0.5 and (3 + 4) / 2 = 3.5; inside
    // it is three, such as (0 + 1 + 2) / 3 = 1.
    const double expected[] = {0.5, 1, 2, 3, 3.5};
    for (int32_t x = 0; x < 5; ++x)
        EXPECT_DOUBLE_EQ(m[0][x], expected[x]);
}

TEST(RoddierPupilMapping, FourThreadsGiveTheSingleThreadResult)
{
    const TPair p = GeneratedPair(kShifted);
    TPupilMappingResult single;
    MapPupilPair(single, p.Intra, p.Extra, DefaultPupilMappingOptions());
    TPupilMappingResult results[4];
    std::vector<std::thread> threads;
    // Each thread writes to its own element of the array while all of them read the same two
    // images, so nothing needs a lock.
    for (auto& r : results)
        threads.emplace_back([&] { MapPupilPair(r, p.Intra, p.Extra, DefaultPupilMappingOptions()); });
    // The results may be read only after every thread has ended. The comparisons that follow are
    // exact, so the mapping must not depend on what runs beside it.
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
    {
        EXPECT_EQ(r.ShiftX, single.ShiftX);
        EXPECT_EQ(r.ShiftY, single.ShiftY);
        EXPECT_EQ(r.Correlation, single.Correlation);
        EXPECT_TRUE(r.Intra == single.Intra);
        EXPECT_TRUE(r.Extra == single.Extra);
    }
}

// Generator pairs with known shifts of EXTRA: the registration finds INTRA minus EXTRA within the
// sub-pixel step.
TEST(RoddierPupilMapping, RegisterPairFindsKnownShifts)
{
    for (const auto& [sx, sy] : {std::pair{2.4, -1.7}, {-4.2, 0.6}, {0.0, 3.5}})
    {
        const TPair p = GeneratedPair({"--defocus-mm", "1.0", "--size", "80", "--shift-x", std::to_string(sx),
                                       "--shift-y", std::to_string(sy), "--seed", "5"});
        TRegistrationResult g;
        // The limit of 6 px leaves room for the largest shift, 4.2. The whole-pixel search comes
        // first and the steps of 0.05 then cover one pixel around its best: for 2.4 that is from
        // -2 on to -2.4.
        RegisterPair(g, p.Intra, p.Extra, 6, 1, 2, 0.05);
        EXPECT_NEAR(g.ShiftX, -sx, 0.05) << sx << ", " << sy;
        EXPECT_NEAR(g.ShiftY, -sy, 0.05) << sx << ", " << sy;
        EXPECT_GT(g.Correlation, 0.9);
    }
}

// A FITS pair as a camera records it (EXTRA turned by 180 degrees), read by the image loader,
// EXTRA turned back, and mapped.
TEST(RoddierPupilMapping, FitsPairEndToEnd)
{
    const std::string dir = orvo::testing::GeneratedDir(
        "roddier/tests/roddier_pair_gen.py",
        {"--defocus-mm", "2.4", "--size", "160", "--shift-x", "3.3", "--shift-y", "-2.1", "--turn-extra"});
    const TPair plain = GeneratedPair(kShifted);
    framework::TOrvoRawImage intra, extra;
    std::string msg;
    ASSERT_TRUE(framework::LoadImageFile(dir + "/intra.fits", intra, msg)) << msg;
    ASSERT_TRUE(framework::LoadImageFile(dir + "/extra.fits", extra, msg)) << msg;
    ASSERT_FALSE(extra.IsColour);
    const int32_t h = extra.Red.Height(), w = extra.Red.Width();
    ASSERT_EQ(w, 160);
    // A half turn mirrors both axes, so the first pixel comes from row 159, column 159. It has to
    // be undone before the mapping, which searches for shifts and scales but not for rotations.
    TDoubleImage turned(h, w);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            turned[y][x] = extra.Red[h - 1 - y][w - 1 - x];
    TPupilMappingResult r, expected;
    MapPupilPair(r, intra.Red, turned, DefaultPupilMappingOptions());
    MapPupilPair(expected, plain.Intra, plain.Extra, DefaultPupilMappingOptions());
    EXPECT_NEAR(r.ShiftX, -3.3, 0.05);
    EXPECT_NEAR(r.ShiftY, 2.1, 0.05);
    // The FITS route must agree with the binary files of the same pair far more closely than
    // either agrees with the true shift.
    EXPECT_NEAR(r.ShiftX, expected.ShiftX, 1e-6);
    EXPECT_NEAR(r.ShiftY, expected.ShiftY, 1e-6);
    EXPECT_EQ(r.Intra.Width(), expected.Intra.Width());
}

// The exhaustive integer search equals a numpy brute force of the same correlation.
TEST(RoddierPupilMapping, IntegerSearchMatchesNumpyBruteForce)
{
    // A small disc (radius about 27 px) whose whole edge lies in the 80 x 80 frame.
    const TPair p = GeneratedPair({"--defocus-mm", "1.0", "--size", "80", "--shift-x", "3", "--shift-y", "-2"});
    TDoubleImage ga, gb;
    // The search works on gradient magnitudes, not on the images. The script gets the same two
    // arrays, so only the search itself is compared.
    GradientMagnitude(ga, p.Intra);
    GradientMagnitude(gb, p.Extra);
    TTempDir tmp;
    WriteBin(tmp / "ga.bin", ga);
    WriteBin(tmp / "gb.bin", gb);
    const auto run = RunTool({Python(), SourcePath("roddier/shared/tests/pupil_oracle.py"), "search", tmp / "ga.bin",
                              tmp / "gb.bin", "80", "80", "6", tmp / "best.txt"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::istringstream in(orvo::testing::ReadTextFile(tmp / "best.txt"));
    // Should the script's output not parse, these zeros cannot pass for the expected shift of (-3,
    // 2).
    int32_t rdx = 0, rdy = 0;
    double rbest = 0;
    in >> rdx >> rdy >> rbest;
    int32_t dx = 0, dy = 0;
    double best = 0;
    SearchIntegerShift(ga, gb, 6, dx, dy, best);
    EXPECT_EQ(dx, rdx);
    EXPECT_EQ(dy, rdy);
    EXPECT_NEAR(best, rbest, 1e-12);
    // The known shift is checked as well, so that an error common to the search and the script,
    // such as a swapped sign, would not go unnoticed.
    EXPECT_EQ(dx, -3);
    EXPECT_EQ(dy, 2);
}

} // namespace
} // namespace roddier
