// The chromatic engine: colour-plane independence, the discs and the resampling against numpy
// transcriptions, the focus-geometry checks and their texts, the longitudinal metrics, the best
// common focus against scipy, and whole analyses of generated colour pairs with known foci.
#include "roddier/chromatic/ChromaticCore.h"

#include "platform/classlib/Exception.h"
#include "roddier/multiframe/DiffractionPairKernel.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace roddier;
namespace ot = orvo::testing;

namespace
{

// Runs f and returns the message of the platform::Exception it raises, or an empty string when it
// returns normally, so an expected message of "" means "must succeed". Other exception types pass
// through and fail the test.
template <class F> std::string MessageOf(F&& f)
{
    try
    {
        f();
    }
    catch (const platform::Exception& e)
    {
        return e.Message();
    }
    return "";
}

// A uniform disc of diameter d (area-weighted over 4 x 4 sub-pixels) on a background with
// Gaussian noise.
TDoubleImage MakeDisc(int32_t size, double cx, double cy, double d, double level, double background, double noise,
                      uint32_t seed, double radialPattern = 0)
{
    // Each call owns its generator, so the noise depends on the seed alone and not on the order in
    // which the images are made.
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    TDoubleImage img(size, size, 0.0);
    const double r2 = d * d / 4;
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
        {
            int32_t inside = 0;
            for (int32_t u = 0; u < 4; ++u)
                for (int32_t v = 0; v < 4; ++v)
                {
                    // Pixel centres lie at integer coordinates. The four sub-pixel offsets are
                    // -0.375, -0.125, 0.125 and 0.375, so the 16 points spread evenly over the
                    // pixel and a rim pixel gets a fraction in steps of 1/16.
                    const double px = x + (v + 0.5) / 4 - 0.5 - cx, py = y + (u + 0.5) / 4 - 0.5 - cy;
                    inside += px * px + py * py <= r2;
                }
            // The pattern factor uses the squared radius of the pixel centre: 2 rho2 - 1 runs from
            // -1 at the disc centre to +1 at the rim. With radialPattern 0.08 the level goes from
            // 0.92 to 1.08 of its nominal value. The mean of rho2 over a disc is 1/2, so the
            // pattern moves light outwards without changing the total flux.
            const double rho2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / r2;
            img[y][x] = background + level * (1 + radialPattern * (2 * rho2 - 1)) * inside / 16.0 + noise * gauss(rng);
        }
    return img;
}

// A plane without any disc: mean 100 and Gaussian noise. The arguments are width then height, but
// the image constructor takes rows first, so Noise(64, 48, ...) has 48 rows of 64 samples.
TDoubleImage Noise(int32_t w, int32_t h, double sigma, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, sigma);
    TDoubleImage img(h, w, 0.0);
    for (double& v : img.Values())
        v = 100 + gauss(rng);
    return img;
}

// Returns gain * src + offset with optional extra noise and leaves src as it is. With noise 0 the
// result is an exact affine copy, the kind CheckRgbIndependence must recognise; with a small noise
// it is a near copy.
TDoubleImage Affine(const TDoubleImage& src, double gain, double offset, double noise, uint32_t seed)
{
    TDoubleImage out = src.Clone();
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (double& v : out.Values())
        v = gain * v + offset + noise * gauss(rng);
    return out;
}

// The order here is red, green, blue, while the channel arrays of the results run blue, green,
// red. The planes are taken by value and moved in, so the tests pass clones of a plane they need
// again.
TFitsRGBImage Rgb(TDoubleImage r, TDoubleImage g, TDoubleImage b)
{
    TFitsRGBImage img;
    img.Red = std::move(r);
    img.Green = std::move(g);
    img.Blue = std::move(b);
    return img;
}

// Writes the samples as bare doubles without a header, which is why the width and height go to the
// reference script as arguments. The temporary stream closes at the end of the statement, so the
// file is complete before its path is returned. Writing the same name again replaces the earlier
// plane.
std::string WritePlane(const ot::TTempDir& dir, const std::string& name, const TDoubleImage& plane)
{
    const std::string path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(plane.Data()), std::streamsize(plane.Size() * sizeof(double)));
    return path;
}

// Runs the Python reference with the given mode and arguments and parses its output as
// whitespace-separated numbers. A failed run is only recorded here, because a fatal assertion
// cannot be used in a function that returns a value. Callers that index the result therefore
// assert its size first.
std::vector<double> RunReference(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{ot::Python(), ot::SourcePath("roddier/chromatic/tests/chromatic_reference.py")};
    argv.insert(argv.end(), args.begin(), args.end());
    const ot::TToolResult run = ot::RunTool(argv, {}, 120000);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    std::istringstream in(run.Output);
    std::vector<double> values;
    std::string word;
    while (in >> word)
        values.push_back(word == "inf" ? std::numeric_limits<double>::infinity() : std::stod(word));
    return values;
}

// Seventeen significant digits bring a double back unchanged, so the reference computes with the
// same inputs as the C++ code and not with rounded ones.
std::string Num(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// ---- Independence ------------------------------------------------------------------------------

TEST(ChromaticIndependence, RulesAndMessagesInTheirOrder)
{
    const TDoubleImage base = Noise(64, 48, 5, 1);
    TFitsColorInfo colour;
    colour.Layout = framework::TFitsColorLayout::fclRGBPlanes;
    TFitsColorInfo mono;
    mono.Layout = framework::TFitsColorLayout::fclMono;
    TDoubleImage nanPlane = Noise(64, 48, 5, 3);
    // The two bad samples sit in different places and end up in different channels: the NaN in
    // blue, the infinity in red. Column 63 is the last one of the 64, so a scan that stops one
    // column early would miss the infinity.
    nanPlane[7][9] = std::numeric_limits<double>::quiet_NaN();
    TDoubleImage infPlane = Noise(64, 48, 5, 3);
    infPlane[40][63] = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        TFitsRGBImage image;
        TFitsColorInfo info;
        std::string message;
    };
    // An empty message means the image must be accepted. The monochrome case also has three
    // identical planes, so it gets its message only if the layout is looked at before the
    // duplicates. Different row counts and different column counts have separate texts. The
    // anti-correlated plane is 300 - v, an exact affine copy with negative gain, and still has to
    // pass.
    Case cases[] = {
        {"15 x 15", Rgb(Noise(15, 15, 5, 1), Noise(15, 15, 5, 2), Noise(15, 15, 5, 3)), colour,
         "The colour image is too small."},
        {"unequal rows", Rgb(base.Clone(), Noise(64, 40, 5, 2), Noise(64, 48, 5, 3)), colour,
         "RGB planes must have identical dimensions."},
        {"mono before statistics", Rgb(base.Clone(), base.Clone(), base.Clone()), mono,
         "star.fits is monochromatic; chromatic analysis requires independent RGB data."},
        {"unequal columns", Rgb(base.Clone(), Noise(60, 48, 5, 2), Noise(64, 48, 5, 3)), colour,
         "RGB planes must be rectangular with identical dimensions."},
        {"NaN", Rgb(base.Clone(), Noise(64, 48, 5, 2), nanPlane.Clone()), colour, "RGB data contain NaN or infinity."},
        {"infinity", Rgb(infPlane.Clone(), Noise(64, 48, 5, 2), Noise(64, 48, 5, 3)), colour,
         "RGB data contain NaN or infinity."},
        {"flat", Rgb(base.Clone(), TDoubleImage(48, 64, 7.0), Noise(64, 48, 5, 3)), colour,
         "A colour channel has no measurable spatial variation."},
        {"identical", Rgb(base.Clone(), base.Clone(), base.Clone()), colour,
         "star.fits contains duplicate RGB planes (R and G are identical up to gain and offset); chromatic "
         "analysis requires independent colour data."},
        {"gain and offset", Rgb(base.Clone(), Noise(64, 48, 5, 2), Affine(base, 0.5, 30, 0, 0)), colour,
         "star.fits contains duplicate RGB planes (R and B are identical up to gain and offset); chromatic "
         "analysis requires independent colour data."},
        {"independent", Rgb(base.Clone(), Noise(64, 48, 5, 2), Noise(64, 48, 5, 3)), colour, ""},
        {"anti-correlated copy is not a duplicate", Rgb(base.Clone(), Affine(base, -1, 300, 0, 0), Noise(64, 48, 5, 3)),
         colour, ""},
    };
    // The check receives a full path while the expected texts contain just star.fits, so the
    // directory must be stripped from the name.
    for (const Case& c : cases)
        EXPECT_EQ(MessageOf([&] { CheckRgbIndependence(c.image, "/data/night/star.fits", c.info); }), c.message)
            << c.what;
}

// Green is 1.2 times red plus 10 with added noise of sigma 0.3, and blue is independent, so R-G is
// the pair to be reported. The 32 % in the text is the square root of the tenth of the noise
// variance used as the limit: sqrt(0.1) is 0.316. A residual near 0.3 against an expected noise
// near 8.5 is about 4 %, far below it.
TEST(ChromaticIndependence, NearlyDuplicatePlanesNameTheirNumbers)
{
    const TDoubleImage base = Noise(64, 48, 5, 11);
    const TFitsRGBImage image = Rgb(base.Clone(), Affine(base, 1.2, 10, 0.3, 12), Noise(64, 48, 5, 13));
    TFitsColorInfo colour;
    colour.Layout = framework::TFitsColorLayout::fclRGBPlanes;
    const std::string m = MessageOf([&] { CheckRgbIndependence(image, "pair/star.fits", colour); });
    // The residual of a 0.3 noise copy is about 0.3 RMS; the expected noise about hypot(6, 1.2 x 5).
    const std::string head = "star.fits contains nearly duplicate RGB planes: the R-G difference after gain/offset "
                             "correction is 0.";
    // The two measured values depend on the drawn noise, so the fixed pieces of the text around
    // them are compared instead. The prefix ends in "0." and thereby also demands a residual below
    // 1.
    ASSERT_EQ(m.substr(0, head.size()), head) << m;
    EXPECT_NE(m.find(" RMS, below 32% of the independent pixel noise ("), std::string::npos) << m;
    EXPECT_NE(m.find(" RMS). The data look like a monochrome image stored as RGB; chromatic analysis requires "
                     "independent colour data."),
              std::string::npos)
        << m;
}

// The second plane is 200 x 40, so exchanged width and height would show up in the comparison. The
// tolerance is relative for noise above 1 and absolute below it.
TEST(ChromaticIndependence, BorderBandNoiseMatchesNumpy)
{
    ot::TTempDir dir;
    const TDoubleImage plane = MakeDisc(90, 47.3, 41.8, 40, 500, 100, 3.0, 5);
    const TDoubleImage wide = Noise(200, 40, 2.0, 6);
    for (const TDoubleImage* p : {&plane, &wide})
    {
        const std::string file = WritePlane(dir, "noise.raw", *p);
        const std::vector<double> ref =
            RunReference({"noise", file, std::to_string(p->Width()), std::to_string(p->Height())});
        ASSERT_EQ(ref.size(), 1u);
        EXPECT_NEAR(ChromaticPlaneNoise(*p), ref[0], 1e-12 * std::max(1.0, ref[0]));
    }
    // One side of 15 samples is enough for the result to be exactly 0, even though the other side
    // has 40.
    EXPECT_EQ(ChromaticPlaneNoise(Noise(15, 40, 2.0, 7)), 0.0);
}

// ---- Discs -------------------------------------------------------------------------------------

TEST(ChromaticDiscs, ThresholdEstimatorMatchesNumpy)
{
    ot::TTempDir dir;
    struct Case
    {
        TDoubleImage plane;
        double t;
    };
    // The first two cases use the same plane with a different threshold, so a difference between
    // them comes from the threshold alone. The third has no noise at all, which makes the
    // background sigma zero and drives the SNR to infinity.
    Case cases[] = {
        {MakeDisc(80, 40.2, 38.7, 36, 400, 50, 2.0, 21), 0.15},
        {MakeDisc(80, 40.2, 38.7, 36, 400, 50, 2.0, 21), 0.01}, // clamped to 0.03
        {MakeDisc(64, 30.0, 31.0, 20, 300, 10, 0.0, 22), 0.9},  // clamped to 0.8; noise-free: SNR infinite
    };
    for (const Case& c : cases)
    {
        const std::string file = WritePlane(dir, "disc.raw", c.plane);
        const std::vector<double> ref =
            RunReference({"disc", file, std::to_string(c.plane.Width()), std::to_string(c.plane.Height()), Num(c.t)});
        // The script prints, in this order: background, its sigma, peak, flux, centre x, centre y,
        // diameter, SNR and validity. The size is asserted because the lines below index all nine.
        ASSERT_EQ(ref.size(), 9u);
        const TDiscStats d = MeasureDiscByThreshold(c.plane, c.t);
        EXPECT_NEAR(d.Background, ref[0], 1e-9);
        EXPECT_NEAR(d.BackgroundSigma, ref[1], 1e-6);
        EXPECT_DOUBLE_EQ(d.Peak, ref[2]);
        EXPECT_NEAR(d.Flux, ref[3], 1e-6 * ref[3]);
        EXPECT_NEAR(d.CentreX, ref[4], 1e-9);
        EXPECT_NEAR(d.CentreY, ref[5], 1e-9);
        EXPECT_NEAR(d.DiameterPx, ref[6], 1e-9);
        // Infinity needs its own branch: the difference of two infinities is NaN, which
        // EXPECT_NEAR never accepts.
        if (std::isinf(ref[7]))
            EXPECT_TRUE(std::isinf(d.Snr));
        else
            EXPECT_NEAR(d.Snr, ref[7], 1e-6 * ref[7]);
        EXPECT_EQ(d.Valid, ref[8] != 0);
    }
    // A plane of 15 samples on a side yields an invalid disc rather than an exception.
    EXPECT_FALSE(MeasureDiscByThreshold(TDoubleImage(15, 15, 1.0), 0.15).Valid);
}

TEST(ChromaticDiscs, ChannelDiscCarriesEdgeFitAndThresholdPair)
{
    const TDoubleImage plane = MakeDisc(96, 48.4, 47.1, 40, 800, 100, 2.0, 31);
    // The auxiliary thresholds are 0.75 and 1.25 times the requested one, so 0.2 gives the 0.15
    // and 0.25 checked below. They supply the sensitivity, background and similar values, while
    // the diameter and centre come from the circle fitted to the edge.
    const TDiscStats d = MeasureChannelDisc(plane, 0.2);
    ASSERT_TRUE(d.Valid);
    EXPECT_NEAR(d.CentreX, 48.4, 0.3);
    EXPECT_NEAR(d.CentreY, 47.1, 0.3);
    EXPECT_NEAR(d.DiameterPx, 40, 1.5);
    EXPECT_DOUBLE_EQ(d.LowThreshold, 0.15);
    EXPECT_DOUBLE_EQ(d.HighThreshold, 0.25);
    // The low and high diameters mean something only when both threshold estimates worked, so the
    // flag is asserted before they are used.
    ASSERT_TRUE(d.ThresholdPairValid);
    EXPECT_DOUBLE_EQ(d.DiameterLowPx, MeasureDiscByThreshold(plane, 0.15).DiameterPx);
    // The sensitivity is half the change of diameter between the two thresholds: diameters of 40.4
    // and 39.8 px would give 0.3 px.
    EXPECT_DOUBLE_EQ(d.ThresholdSensitivityPx, 0.5 * std::fabs(d.DiameterLowPx - d.DiameterHighPx));
    // The centre's sigma shrinks with the number of edge points: 200 points give sqrt(2 / 200), a
    // tenth of the edge sigma.
    EXPECT_DOUBLE_EQ(d.CentreSigmaPx, d.EdgeSigmaPx * std::sqrt(2.0 / d.EdgePoints));
    EXPECT_DOUBLE_EQ(d.Background, MeasureDiscByThreshold(plane, 0.2).Background);
    // An extended source without an edge.
    EXPECT_FALSE(MeasureChannelDisc(Noise(96, 96, 3, 32), 0.15).Valid);
}

// Only the disc fields that the resampling needs are filled in by hand, so a change in the disc
// measurement cannot disturb this comparison.
TEST(ChromaticDiscs, ResamplingMatchesNumpyBilinear)
{
    ot::TTempDir dir;
    const TDoubleImage plane = MakeDisc(120, 61.3, 58.6, 70, 500, 80, 1.0, 41);
    TDiscStats disc;
    disc.Valid = true;
    disc.CentreX = 61.3;
    disc.CentreY = 58.6;
    disc.Background = 80;
    const std::string file = WritePlane(dir, "plane.raw", plane);
    // At diameter 70 one grid sample spans 35 / 17.5 = 2 plane pixels. The 65-sample grid then
    // reaches 64 pixels either side of the centre, past the borders of the 120-pixel plane, so the
    // treatment of points outside the plane is compared as well. At diameter 20 a sample spans
    // 0.57 pixels and the grid stays inside.
    for (double diameter : {70.0, 20.0}) // s = 2 and s = 1
    {
        disc.DiameterPx = diameter;
        TDoubleImage grid;
        ResampleToNormalizedPupil(grid, plane, disc, 65, 17.5);
        const std::string out = dir / "grid.raw";
        RunReference({"resample", file, "120", "120", "61.3", "58.6", Num(diameter), "80", "65", "17.5", out});
        // The script writes the grid as doubles to a file, not to its output, so the numbers
        // returned by RunReference are not used here. The buffer starts at zero; if nothing could
        // be read, the comparison with the real grid would fail.
        std::vector<double> ref(65 * 65);
        std::ifstream(out, std::ios::binary).read(reinterpret_cast<char*>(ref.data()), std::streamsize(ref.size() * 8));
        // Tracking the largest deviation gives one failure per grid instead of up to 4225, one per
        // sample.
        double worst = 0;
        for (size_t k = 0; k < ref.size(); ++k)
            worst = std::max(worst, std::fabs(grid.Data()[k] - ref[k]));
        EXPECT_LT(worst, 1e-9) << diameter;
    }
}

TEST(ChromaticDiscs, GridErrors)
{
    const TDoubleImage plane(64, 64, 1.0);
    TDiscStats disc;
    disc.Valid = true;
    disc.DiameterPx = 30;
    // Each copy breaks one property of a usable disc: its valid flag or its size.
    TDiscStats invalid = disc;
    invalid.Valid = false;
    TDiscStats tiny = disc;
    tiny.DiameterPx = 4;
    const std::string geometry = "Invalid pupil normalization geometry.", grid = "Invalid normalized pupil grid.";
    struct Case
    {
        const TDiscStats* disc;
        int32_t n;
        double r;
        std::string message;
    };
    // The first three cases fail on the disc or the radius, the next three on the grid size. The
    // 15-sample grid is odd and has room around radius 5, so it is refused for being small; 66 is
    // even. A grid of 31 reaches 15 samples from its centre and leaves nothing outside radius 15,
    // whereas 33 leaves one sample and is accepted.
    const Case cases[] = {{&invalid, 65, 15, geometry}, {&disc, 65, 2, geometry}, {&tiny, 65, 15, geometry},
                          {&disc, 15, 5, grid},         {&disc, 66, 15, grid},    {&disc, 31, 15, grid},
                          {&disc, 33, 15, ""}};
    for (const Case& c : cases)
    {
        TDoubleImage out;
        EXPECT_EQ(MessageOf([&] { ResampleToNormalizedPupil(out, plane, *c.disc, c.n, c.r); }), c.message)
            << c.n << " " << c.r;
    }
}

// ---- Focus geometry ----------------------------------------------------------------------------

TChromaticResult DiscSet(const double (&din)[3], const double (&dex)[3], double sigma = 0)
{
    // Builds a result that holds just what the geometry checks read: optics and disc diameters,
    // indexed blue, green, red. The default sigma of 0 reduces the tolerances to their fixed
    // parts. Diameters of 40 and 40 px give a half-separation of 40 x 0.04 = 1.6 mm.
    TChromaticResult r;
    r.FRatio = 8;
    r.EffectivePixelUm = 5; // 0.04 mm per pixel of diameter
    for (int32_t i = 0; i < 3; ++i)
    {
        r.Channels[i].IntraDisc.DiameterPx = din[i];
        r.Channels[i].ExtraDisc.DiameterPx = dex[i];
        r.Channels[i].IntraDisc.DiameterSigmaPx = sigma;
        r.Channels[i].ExtraDisc.DiameterSigmaPx = sigma;
    }
    return r;
}

TEST(ChromaticGeometry, BracketingMessagesInTheirOrder)
{
    struct Case
    {
        double din[3], dex[3];
        std::string message;
    };
    // Each case gets past the checks before its own. Blue with 20 and 1 px has the ratio 19 / 21 =
    // 0.905. Red with 90 and 10 stays at 0.8, but its half-difference of 40 equals green's
    // half-sum. Red with 45 and 45 shares green's half-difference of 0 while its half-sum is 5 px
    // larger. Red with 46 and 44 has a half-difference of 1 px, outside the 0.5 px match, so the
    // plain 2.5 px limit on the half-sum catches it.
    const Case cases[] = {
        {{20, 40, 40},
         {1, 40, 40},
         "Blue channel: the focus is not safely bracketed by the INTRA and EXTRA planes (|Din-Dex|/(Din+Dex) = "
         "0.905; required below 0.90 including a 3-sigma margin). One plane is nearly in focus or both planes lie "
         "on the same side of focus. Acquire INTRA and EXTRA clearly on opposite sides of focus with comparable "
         "defocus."},
        {{40, 40, 90},
         {40, 40, 10},
         "Red channel: its focus lies OUTSIDE the INTRA-EXTRA bracket. Its half-sum of diameters exceeds that of "
         "the Green channel by 10.000 px (tolerance 0.500 px) while |Din-Dex|/2 equals the Green half-separation. "
         "Focus shifts derived from the diameter asymmetry would be wrong; increase the INTRA-EXTRA separation."},
        {{40, 40, 45},
         {40, 40, 45},
         "INTRA and EXTRA planes appear to lie on the SAME side of focus: Red and Green have equal (Din-Dex)/2 "
         "within 0.500 px but half-sums differing by 5.000 px. Check that the INTRA image is inside focus and the "
         "EXTRA image outside focus."},
        {{40, 40, 46},
         {40, 40, 44},
         "Red channel: its half-sum of diameters exceeds that of the Green channel by 5.000 px (limit 2.500 px). "
         "For planes that bracket every channel focus the half-sums must agree, so the Red focus probably lies "
         "OUTSIDE the INTRA-EXTRA bracket or its disc was mis-measured (saturation, vignetting, clipped disc). "
         "Increase the INTRA-EXTRA separation and check the images."},
    };
    for (const Case& c : cases)
    {
        TChromaticResult r = DiscSet(c.din, c.dex);
        EXPECT_EQ(MessageOf([&] { CheckFocusBracketing(r); }), c.message);
    }
}

TEST(ChromaticGeometry, BracketingNotesAndReference)
{
    const std::string limitation = "Limitation: diameters alone cannot prove bracketing if the B/G/R focus spread "
                                   "is below this tolerance; INTRA must physically be inside focus and EXTRA outside "
                                   "focus.";
    // Blue has the smallest half-sum and becomes the reference; red exceeds it by 1 px.
    TChromaticResult warn = DiscSet({39.5, 40, 42}, {40.5, 40.2, 40});
    // The half-sums are 40, 40.1 and 41 px. Red's excess of 1 px lies between the 0.5 px tolerance
    // and the 2.5 px limit, so it produces a warning and no exception; green's 0.1 px stays
    // unmentioned.
    CheckFocusBracketing(warn);
    EXPECT_FALSE(warn.HalfSeparationConsistent);
    ASSERT_EQ(warn.Notes.size(), 2u);
    EXPECT_EQ(warn.Notes[0], "WARNING: Red half INTRA-EXTRA separation exceeds Blue by 0.0400 mm (tolerance 0.0200 "
                             "mm). Check disc segmentation, saturation, vignetting and that all channels come from "
                             "the same exposure pair.");
    EXPECT_EQ(warn.Notes[1], limitation);
    EXPECT_DOUBLE_EQ(warn.ReferenceHalfSeparationMm, 40 * 0.04);
    EXPECT_NEAR(warn.HalfSeparationSpreadMm, 0.04, 1e-12);

    // All three half-sums are 40 px, so the spread is 0 although the foci differ. The tolerance
    // grows with the sigmas: each half-sum has a sigma of 0.0707 px, a difference of two has 0.1
    // px, and 0.5 + 3 x 0.1 = 0.8 px makes 0.0320 mm.
    TChromaticResult ok = DiscSet({41, 40, 39.5}, {39, 40, 40.5}, 0.1);
    // The bracketing check empties the notes first, so this entry must be gone afterwards. That is
    // why it has to run before the other checks that append notes.
    ok.Notes.push_back("stale");
    CheckFocusBracketing(ok);
    EXPECT_TRUE(ok.HalfSeparationConsistent);
    ASSERT_EQ(ok.Notes.size(), 2u);
    EXPECT_EQ(ok.Notes[0], "Half INTRA-EXTRA separation is consistent in B/G/R: reference 1.6000 mm, spread 0.0000 "
                           "mm, tolerance 0.0320 mm.");
    EXPECT_EQ(ok.Notes[1], limitation);
    // Blue's ratio is |41 - 39| / (41 + 39) = 2 / 80.
    EXPECT_NEAR(ok.Channels[0].BracketRatio, 1.0 / 40, 1e-15);
    EXPECT_NEAR(ok.Channels[0].HalfSeparationSigmaMm, 0.5 * std::hypot(0.1, 0.1) * 0.04, 1e-15);
}

TEST(ChromaticGeometry, CentreShiftNotes)
{
    struct Case
    {
        double blueShiftX, greenShiftX, sigma;
        std::vector<std::string> notes;
        bool consistent;
    };
    // The tolerance is 0.5 px plus three combined centre sigmas, and deviations are taken from
    // green. In the last case blue and green move together, so the deviation is 0 although the
    // shift is large; 6 px is 60 % of the 10 px radius and adds the second note. The 2.1 px shift,
    // 21 % of the radius, adds none.
    const Case cases[] = {
        {0.3,
         0.1,
         0.0,
         {"INTRA->EXTRA disc-centre shift is consistent in B/G/R (largest deviation from green 0.200 px)."},
         true},
        // 0.9 px is within 3 sqrt(4 x 0.1^2) + 0.5 = 1.1 px.
        {1.0,
         0.1,
         0.1,
         {"INTRA->EXTRA disc-centre shift is consistent in B/G/R (largest deviation from green 0.900 px)."},
         true},
        {2.1,
         0.1,
         0.0,
         {"WARNING: Blue INTRA->EXTRA disc-centre shift (2.10, 0.00) px differs from green (0.10, 0.00) px by 2.000 "
          "px (tolerance 0.500 px). Check disc segmentation (saturation, vignetting, clipped disc) and that all "
          "channels come from the same exposure pair."},
         false},
        {6.0,
         6.0,
         0.0,
         {"INTRA->EXTRA disc-centre shift is consistent in B/G/R (largest deviation from green 0.000 px).",
          "Note: the star moved 6.0 px (60% of the disc radius) between INTRA and EXTRA. This does not affect the "
          "analysis (each disc is centred separately), but check for field-dependent aberrations."},
         true},
    };
    for (const Case& c : cases)
    {
        TChromaticResult r = DiscSet({20, 20, 20}, {20, 20, 20});
        for (auto& ch : r.Channels)
        {
            // The INTRA centres stay at 0, so the EXTRA centre is itself the shift. Blue is set
            // after the loop because the loop gives each channel green's value.
            ch.IntraDisc.CentreSigmaPx = ch.ExtraDisc.CentreSigmaPx = c.sigma;
            ch.ExtraDisc.CentreX = c.greenShiftX; // red moves like green
        }
        r.Channels[0].ExtraDisc.CentreX = c.blueShiftX;
        CheckCentreShift(r);
        // Comparing the whole list also catches an additional note or a changed order.
        EXPECT_EQ(r.Notes, c.notes);
        EXPECT_EQ(r.CentreShiftConsistent, c.consistent);
    }
}

// ---- Longitudinal metrics ----------------------------------------------------------------------

TEST(ChromaticMetrics, RcFormulasAndSigmaRule)
{
    struct Case
    {
        double zB, zR, uB, uR, uG;
        double k;
        TChromaticChannel dominant;
        bool ambiguous;
    };
    // k is the weight of green's own error in RC. With foci on opposite sides, green's error
    // raises one distance as much as it lowers the other and cancels, so k is 0; on the same side
    // it counts twice. In the third case blue's 1 um is less than its sigma of hypot(2, 1) = 2.24
    // um, so its sign is uncertain and k stays 2. In the last case the two distances differ by
    // just 0.5 um, which leaves the dominant channel ambiguous.
    const Case cases[] = {
        {30, -20, 2, 2, 1, 0, TChromaticChannel::ccBlue, false}, // opposite signs beyond sigma: k = 0
        {30, 20, 2, 2, 1, 2, TChromaticChannel::ccBlue, false},  // equal signs
        {1, -20, 2, 2, 1, 2, TChromaticChannel::ccRed, false},   // blue within its sigma
        {10, -10.5, 2, 2, 1, 0, TChromaticChannel::ccRed, true},
    };
    for (const Case& c : cases)
    {
        // Green's relative focus stays at its default of 0, the reference for the other two.
        TChromaticResult r;
        r.ToleranceUm = 50;
        r.Channels[0].FocusRelGreenUm = c.zB;
        r.Channels[2].FocusRelGreenUm = c.zR;
        r.Channels[0].FocusShiftSigmaUm = c.uB;
        r.Channels[2].FocusShiftSigmaUm = c.uR;
        r.Channels[1].FocusShiftSigmaUm = c.uG;
        ComputeLongitudinalMetrics(r);
        const double t = 50, sB = std::hypot(c.uB, c.uG), sR = std::hypot(c.uR, c.uG);
        // In the first case RC is (30 + 20) / 100 = 0.5 and the larger distance gives 30 / 50 =
        // 0.6. RC is the mean of the two distances and RCMaxGreen their maximum, so the second
        // cannot be the smaller one. The sigma of RC is sqrt(4 + 4) / 100 = 0.028 there, and
        // sqrt(4 + 4 + 4) / 100 = 0.035 in the second case.
        EXPECT_DOUBLE_EQ(r.RC, (std::fabs(c.zB) + std::fabs(c.zR)) / (2 * t));
        EXPECT_DOUBLE_EQ(r.RCMaxGreen, std::max(std::fabs(c.zB), std::fabs(c.zR)) / t);
        EXPECT_GE(r.RCMaxGreen, r.RC);
        EXPECT_DOUBLE_EQ(r.RCSigma, std::sqrt(c.uB * c.uB + c.uR * c.uR + c.k * c.k * c.uG * c.uG) / (2 * t));
        EXPECT_EQ(r.DominantChannel, c.dominant);
        EXPECT_EQ(r.DominantAmbiguous, c.ambiguous);
        // When the dominant channel is ambiguous the larger of the two sigmas is reported, so the
        // uncertainty does not hinge on which channel happened to win.
        const double expectedSigma =
            c.ambiguous ? std::max(sB, sR) : (c.dominant == TChromaticChannel::ccBlue ? sB : sR);
        EXPECT_DOUBLE_EQ(r.RCMaxGreenSigma, expectedSigma / t);
        // No disc here has a valid threshold pair, so no sensitivity may be claimed.
        EXPECT_FALSE(r.ThresholdSensitivityValid);
    }
}

TEST(ChromaticMetrics, ThresholdSensitivity)
{
    TChromaticResult r;
    r.ToleranceUm = 40;
    r.FRatio = 8;
    r.EffectivePixelUm = 5; // 20 um per pixel of diameter difference
    // Each pair is INTRA, then EXTRA diameter. Blue's low pair gives (41 - 39) x 20 = 40 um, its
    // high pair (40.8 - 39.1) x 20 = 34 um. Green's high pair is moved as well, to -2 um, so the
    // test fails if the foci are not taken relative to green at the same threshold.
    const double low[3][2] = {{41, 39}, {40, 40}, {39.5, 40.5}}, high[3][2] = {{40.8, 39.1}, {40, 40.1}, {39.5, 40.4}};
    for (int32_t i = 0; i < 3; ++i)
    {
        auto& c = r.Channels[i];
        c.IntraDisc.ThresholdPairValid = c.ExtraDisc.ThresholdPairValid = true;
        c.IntraDisc.DiameterLowPx = low[i][0];
        c.ExtraDisc.DiameterLowPx = low[i][1];
        c.IntraDisc.DiameterHighPx = high[i][0];
        c.ExtraDisc.DiameterHighPx = high[i][1];
    }
    ComputeLongitudinalMetrics(r);
    ASSERT_TRUE(r.ThresholdSensitivityValid);
    // d_low = (40, 0, -20) um; d_high = (34 + 2, 0, -18 + 2) = (36, 0, -16) um.
    EXPECT_NEAR(r.Channels[0].FocusThresholdSensitivityUm, 2.0, 1e-9);
    // The channel sensitivity is half the change between the thresholds: red goes from -20 to -16
    // um, which makes 2 um.
    EXPECT_NEAR(r.Channels[2].FocusThresholdSensitivityUm, 2.0, 1e-9);
    // The metrics are recomputed for each threshold and then compared. RC goes from (40 + 20) / 80
    // = 0.75 to (36 + 16) / 80 = 0.65, RCMaxGreen from 1.0 to 0.9, so both sensitivities are 0.05.
    EXPECT_NEAR(r.RCThresholdSensitivity, 0.5 * std::fabs(52.0 / 80 - 60.0 / 80), 1e-12);
    EXPECT_NEAR(r.RCMaxGreenThresholdSensitivity, 0.5 * std::fabs(36.0 / 40 - 40.0 / 40), 1e-12);
}

// ---- Strehl and best focus ---------------------------------------------------------------------

TEST(ChromaticFocus, DefocusRmsAndItsError)
{
    // The constant is 16 sqrt(3), the factor 1000 turns micrometres into nanometres, and 0.91 is 1
    // - 0.3 squared. An offset of 10 um at f/8 gives about 5.13 nm. The negative input shows that
    // the RMS does not carry the sign of the offset.
    EXPECT_DOUBLE_EQ(DefocusRmsFromShift(-10, 8, 0.3), 10 * 1000 * 0.91 / (27.712812921102035 * 64));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is tried in each of the three arguments because comparisons with it are false, so a
    // plain range test would let it through. The others are an f-ratio of 0, an obstruction that
    // leaves no pupil, and a negative obstruction.
    for (auto [dz, n, eps] : {std::tuple{nan, 8.0, 0.0},
                              {1.0, 0.0, 0.0},
                              {1.0, nan, 0.0},
                              {1.0, 8.0, 1.0},
                              {1.0, 8.0, -0.1},
                              {1.0, 8.0, nan}})
        EXPECT_EQ(MessageOf([&] { DefocusRmsFromShift(dz, n, eps); }), "Invalid defocus RMS geometry.");
}

TEST(ChromaticFocus, GoldenSectionAndSampleCount)
{
    // The second output is z itself, so the check on RmsNm below proves that it was evaluated at
    // the returned X and not at some earlier trial point.
    const TStrehlCurve parabola = [](double z, double& s, double& rms)
    {
        s = 1 - (z - 0.3) * (z - 0.3);
        rms = z;
    };
    // The bounds are given in descending order on purpose; the search has to cope with that.
    const TGoldenResult g = GoldenSectionMaximum(parabola, 1, -1);
    EXPECT_NEAR(g.X, 0.3, 1e-4);
    EXPECT_DOUBLE_EQ(g.RmsNm, g.X);
    struct Case
    {
        double from, to, t;
        int32_t count;
    };
    // The count is eight samples per tolerance, held between 64 and 20000: a span of 1 would need
    // 8 and gets 64, a span of 100 gets 800, and 10000 would need 80000 and is capped. A tolerance
    // of 0 gives the minimum.
    for (const Case& c : {Case{0, 1, 1, 64}, Case{0, 100, 1, 800}, Case{0, 10000, 1, 20000}, Case{0, 10, 0, 64}})
        EXPECT_EQ(BestFocusSampleCount(c.from, c.to, c.t), c.count) << c.to << " " << c.t;
}

TChromaticResult FociSet(double zB, double zR, double t)
{
    // Sets the foci and the tolerance that determine the search range. The channels are not marked
    // valid, because the tests using this set pass a curve of their own.
    TChromaticResult r;
    r.ToleranceUm = t;
    r.Channels[0].FocusRelGreenUm = zB;
    r.Channels[2].FocusRelGreenUm = zR;
    return r;
}

TStrehlCurve TwoPeaks(double left, double right)
{
    // Two Gaussian bumps at -3 and +3 with the given heights. Each contributes about exp(-72) at
    // the other's centre, so the peak values are the heights themselves. The heights are captured
    // by value because the returned curve outlives this call. The falling RMS makes each position
    // recognisable.
    return [=](double z, double& s, double& rms)
    {
        s = left * std::exp(-(z + 3) * (z + 3) / 0.5) + right * std::exp(-(z - 3) * (z - 3) / 0.5);
        rms = 100 - z;
    };
}

TEST(ChromaticFocus, CurvesWithTwoMaximaAndAtGreen)
{
    TChromaticResult higherRight = FociSet(-5, 5, 1);
    FindBestCommonFocus(higherRight, TwoPeaks(0.5, 0.6));
    EXPECT_EQ(higherRight.LocalMaxima, 2);
    EXPECT_NEAR(higherRight.BestFocusUm, 3, 1e-3);
    EXPECT_NEAR(higherRight.BestStrehl, 0.6, 1e-6);
    EXPECT_DOUBLE_EQ(higherRight.WeightedRmsAtBestNm, 100 - higherRight.BestFocusUm);
    // The range extends one tolerance beyond the outermost foci: -5 - 1 and 5 + 1. Both bumps lie
    // inside it.
    EXPECT_DOUBLE_EQ(higherRight.SearchFromUm, -6);
    EXPECT_DOUBLE_EQ(higherRight.SearchToUm, 6);
    EXPECT_FALSE(higherRight.BestAtGreen);
    EXPECT_DOUBLE_EQ(higherRight.StrehlGain, higherRight.BestStrehl - higherRight.StrehlAtGreen);

    TChromaticResult equal = FociSet(-5, 5, 1);
    // With equal heights the maximum met first, the one on the left, has to stay the best, so
    // rounding cannot make the result jump between the two.
    FindBestCommonFocus(equal, TwoPeaks(0.5, 0.5));
    EXPECT_EQ(equal.LocalMaxima, 2);
    EXPECT_NEAR(equal.BestFocusUm, -3, 1e-3); // the later one is not higher by more than 1e-12

    TChromaticResult atGreen = FociSet(-2, 1, 1);
    FindBestCommonFocus(atGreen,
                        [](double z, double& s, double& rms)
                        {
                            s = 1 / (1 + z * z);
                            rms = 5;
                        });
    // The curve peaks exactly at the green focus. A golden-section result would land just beside
    // 0, so the exact zeros below require that the green focus itself is reported when nothing
    // beats it.
    EXPECT_TRUE(atGreen.BestAtGreen);
    EXPECT_EQ(atGreen.BestFocusUm, 0);
    EXPECT_EQ(atGreen.StrehlGain, 0);
    EXPECT_EQ(atGreen.LocalMaxima, 1);
}

TEST(ChromaticFocus, ClosedFormSearchAgreesWithScipy)
{
    TChromaticResult r;
    r.FRatio = 6;
    // The tolerance is 2 lambda N squared with green's 0.5461 um at f/6, about 39.3 um.
    r.ToleranceUm = 2 * 0.5461 * 36;
    const double z[3] = {25, 0, -12}, rms[3] = {20, 15, 25}, lambda[3] = {486.1, 546.1, 656.3},
                 w[3] = {0.25, 0.5, 0.25};
    std::vector<std::string> args{"best", "6", "0.2"};
    for (int32_t i = 0; i < 3; ++i)
    {
        r.Channels[i].Valid = true;
        r.Channels[i].FocusRelGreenUm = z[i];
        r.Channels[i].RmsNm = rms[i];
        r.Channels[i].WavelengthNm = lambda[i];
        r.Channels[i].Weight = w[i];
    }
    FindBestCommonFocus(r, [&](double zz, double& s, double& q) { PolychromaticStrehl(r, 0.2, zz, s, q); });
    // The script gets the range that was actually searched, so both optimisers work on the same
    // interval, and then one argument per channel with focus, RMS, wavelength and weight.
    args.push_back(Num(r.SearchFromUm));
    args.push_back(Num(r.SearchToUm));
    for (int32_t i = 0; i < 3; ++i)
        args.push_back(Num(z[i]) + "," + Num(rms[i]) + "," + Num(lambda[i]) + "," + Num(w[i]));
    const std::vector<double> ref = RunReference(args);
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_EQ(r.LocalMaxima, 1);
    EXPECT_NEAR(r.BestFocusUm, ref[0], 1e-3);
    EXPECT_GT(r.StrehlGain, 0);

    // A weight of 0 leaves the channel out of the polychromatic values.
    double s1, q1, s2, q2;
    // Red is excluded in two ways, first by weight 0 and then by its valid flag with the weight
    // restored. Both must give the same values.
    r.Channels[2].Weight = 0;
    PolychromaticStrehl(r, 0.2, 3, s1, q1);
    r.Channels[2].Valid = false;
    r.Channels[2].Weight = 0.25;
    PolychromaticStrehl(r, 0.2, 3, s2, q2);
    EXPECT_DOUBLE_EQ(s1, s2);
    EXPECT_DOUBLE_EQ(q1, q2);
    for (auto& c : r.Channels)
        c.Weight = 0;
    // With no weight left there is nothing to average; the values must be 0 and not the NaN of a
    // division by zero.
    PolychromaticStrehl(r, 0.2, 3, s1, q1);
    EXPECT_EQ(s1, 0);
    EXPECT_EQ(q1, 0);
}

// ---- Whole analyses ----------------------------------------------------------------------------

// Discs per channel (blue, green, red): INTRA and EXTRA diameters, and a lateral offset of blue.
struct TPairParams
{
    // The half-sums are 40 px in each channel, so the default pair passes the bracketing check.
    // The diameter differences of 2, 0 and -1 px put blue and red on opposite sides of green.
    double din[3] = {41, 40, 39.5};
    double dex[3] = {39, 40, 40.5};
    double blueOffsetX = 0.6, blueOffsetY = -0.3;
    double pattern[3] = {0, 0, 0}; // radial intensity pattern, opposite in INTRA and EXTRA
};

void MakePair(const TPairParams& s, TFitsRGBImage& intra, TFitsRGBImage& extra)
{
    TDoubleImage* in[3] = {&intra.Blue, &intra.Green, &intra.Red};
    TDoubleImage* ex[3] = {&extra.Blue, &extra.Green, &extra.Red};
    for (int32_t i = 0; i < 3; ++i)
    {
        // Blue gets the same offset in INTRA and EXTRA, which makes it a lateral colour shift and
        // not a difference in the movement between the planes. The common movement of (0.6, -0.6)
        // px applies to each channel, so the centre-shift check stays quiet. The seeds differ for
        // all six planes, because channels sharing their noise could be taken for copies of one
        // another.
        const double ox = i == 0 ? s.blueOffsetX : 0, oy = i == 0 ? s.blueOffsetY : 0;
        *in[i] = MakeDisc(96, 47.5 + ox, 48.2 + oy, s.din[i], 1000, 100, 2.0, 100 + i, s.pattern[i]);
        *ex[i] = MakeDisc(96, 48.1 + ox, 47.6 + oy, s.dex[i], 1000, 100, 2.0, 200 + i, -s.pattern[i]);
    }
}

TChromaticInput PairInput()
{
    // An f/8 system with 4 um pixels, so one pixel of diameter is 32 um of defocus. The weights 1,
    // 2, 1 do not add up to 1 on purpose; the analysis has to normalise them.
    TChromaticInput in = DefaultChromaticInput();
    in.ApertureMm = 100;
    in.FocalLengthMm = 800;
    in.PixelSizeUm = 4;
    in.Binning = 1;
    in.Weight = {1, 2, 1};
    return in;
}

TEST(ChromaticAnalysis, DefaultInputFieldByField)
{
    // Aperture, focal length and pixel size default to 0, which AnalyzeChromatic refuses, so a
    // caller who forgets them gets an error and not a result for made-up optics.
    const TChromaticInput in = DefaultChromaticInput();
    EXPECT_EQ(in.ApertureMm, 0);
    EXPECT_EQ(in.FocalLengthMm, 0);
    EXPECT_EQ(in.PixelSizeUm, 0);
    EXPECT_EQ(in.Binning, 1.0);
    EXPECT_EQ(in.Obstruction, 0);
    EXPECT_EQ(in.DiscThreshold, 0.15);
    EXPECT_EQ(in.WavelengthNm, (std::array<double, 3>{486.1, 546.1, 656.3}));
    EXPECT_EQ(in.Weight, (std::array<double, 3>{0.25, 0.5, 0.25}));
    EXPECT_EQ(in.Solver.SorIterations, DefaultChromaticOptions().SorIterations);
    EXPECT_EQ(ChromaticChannelName(TChromaticChannel::ccBlue), "Blue");
    EXPECT_EQ(ChromaticChannelName(TChromaticChannel::ccGreen), "Green");
    EXPECT_EQ(ChromaticChannelName(TChromaticChannel::ccRed), "Red");
    EXPECT_EQ(ChromaticChannelName(TChromaticChannel(7)), "Red");
}

TEST(ChromaticAnalysis, GeneratedPairGivesInjectedFoci)
{
    const TPairParams spec;
    TFitsRGBImage intra, extra;
    MakePair(spec, intra, extra);
    const TChromaticInput input = PairInput();
    TChromaticResult r;
    std::vector<std::string> progress;
    // Collecting the messages checks both their texts and the order of the stages.
    AnalyzeChromatic(intra, extra, input, r, [&](const std::string& m) { progress.push_back(m); });
    ASSERT_TRUE(r.Valid);
    EXPECT_EQ(progress,
              (std::vector<std::string>{"Measuring colour-channel discs...", "Validating INTRA/EXTRA focus geometry...",
                                        "Reconstructing wavefront separately in B, G and R..."}));
    const double np = 8 * 4; // N p
    for (int32_t i = 0; i < 3; ++i)
    {
        const auto& c = r.Channels[i];
        EXPECT_TRUE(c.Valid);
        // The focus shift is half the diameter difference times N p, taken relative to green: blue
        // 0.5 x 32 x 2 = 32 um, red 0.5 x 32 x (-1) = -16 um. The small constant in the tolerance
        // serves green, whose truth is 0.
        const double truth = 0.5 * np * ((spec.din[i] - spec.dex[i]) - (spec.din[1] - spec.dex[1]));
        EXPECT_NEAR(c.FocusRelGreenUm, truth, std::max(3 * c.FocusRelGreenSigmaUm, 0.1 * std::fabs(truth)) + 1e-9) << i;
        EXPECT_GT(c.StrehlOwnFocus, 0.5);
        // The channels share one normalised grid, so each calibration must carry the common radius
        // and not the radius of its own disc.
        EXPECT_EQ(c.Calibration.DiscRadiusPx, r.GridRadiusPx);
    }
    EXPECT_DOUBLE_EQ(r.Channels[0].Weight, 0.25);
    EXPECT_DOUBLE_EQ(r.Channels[1].Weight, 0.5);
    // An odd size places the pupil centre on a sample, which ResampleToNormalizedPupil insists on.
    EXPECT_EQ(r.GridSize % 2, 1);
    EXPECT_GE(r.GridSize, 65);
    EXPECT_DOUBLE_EQ(r.ToleranceUm, 2 * 0.5461 * 64);
    const double zB = r.Channels[0].FocusRelGreenUm, zR = r.Channels[2].FocusRelGreenUm;
    EXPECT_DOUBLE_EQ(r.RC, (std::fabs(zB) + std::fabs(zR)) / (2 * r.ToleranceUm));
    EXPECT_GE(r.RCMaxGreen, r.RC);
    EXPECT_DOUBLE_EQ(r.BlueRedFocusUm, zB - zR);
    // The 0.0 is green's own relative focus; leaving it out would shrink the span if blue and red
    // lay on the same side.
    EXPECT_DOUBLE_EQ(r.FocalSpanUm, std::max({zB, 0.0, zR}) - std::min({zB, 0.0, zR}));
    // The denominator is the focal length of 800 mm in micrometres. For the injected foci the
    // value is 0.5 x 48 / 800000 = 3e-5.
    EXPECT_DOUBLE_EQ(r.RelativeSecondarySpectrum, std::fabs(0.5 * (zB - zR)) / 800000);
    EXPECT_NEAR(r.LateralShiftPx, std::hypot(spec.blueOffsetX, spec.blueOffsetY), 0.2);
    EXPECT_GE(r.BestStrehl, r.StrehlAtGreen);
    double sMin = 1e300, sMax = -1e300;
    for (const auto& c : r.Channels)
    {
        sMin = std::min(sMin, c.SphericalNm);
        sMax = std::max(sMax, c.SphericalNm);
    }
    EXPECT_DOUBLE_EQ(r.SpherochromatismNm, sMax - sMin);
    ASSERT_FALSE(r.Notes.empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the numbers that follow depend on the noise.
    EXPECT_EQ(r.Notes.front().rfind("Half INTRA-EXTRA separation is consistent in B/G/R", 0), 0u);

    // A weight of 0 keeps the channel's own results but leaves it out of the polychromatic values.
    TChromaticInput noRed = input;
    // The second run differs in the weights alone, so red's RMS has to come out the same as
    // before.
    noRed.Weight = {1, 1, 0};
    TChromaticResult r0;
    AnalyzeChromatic(intra, extra, noRed, r0, nullptr);
    ASSERT_TRUE(r0.Valid);
    EXPECT_TRUE(r0.Channels[2].Valid);
    EXPECT_DOUBLE_EQ(r0.Channels[2].RmsNm, r.Channels[2].RmsNm);
    double s, q;
    TChromaticResult blueGreen = r0;
    // Marking red invalid in a copy gives the value for blue and green alone, which must equal the
    // stored Strehl. The obstruction of 0 passed below matches the input's default.
    blueGreen.Channels[2].Valid = false;
    PolychromaticStrehl(blueGreen, 0, 0, s, q);
    EXPECT_DOUBLE_EQ(r0.StrehlAtGreen, s);
}

TEST(ChromaticAnalysis, FailuresInTheOrderTheChecksRun)
{
    TFitsRGBImage intra, extra;
    MakePair(TPairParams{}, intra, extra);
    // Both planes on one side of focus: equal half-differences, half-sums far apart.
    TPairParams oneSide;
    // The half-differences are all 10 px while the half-sums are 40, 34 and 28 px. The ratios, at
    // most 20 / 56 = 0.36, pass the first bracketing check, so the same-side check is the one that
    // has to fire.
    oneSide.din[0] = 50;
    oneSide.dex[0] = 30;
    oneSide.din[1] = 44;
    oneSide.dex[1] = 24;
    oneSide.din[2] = 38;
    oneSide.dex[2] = 18;
    TFitsRGBImage ui, ue;
    MakePair(oneSide, ui, ue);
    TFitsRGBImage fi, fe;
    MakePair(TPairParams{}, fi, fe);
    fi.Blue = Noise(96, 96, 3, 9); // no edge to fit
    TFitsRGBImage si, se;
    MakePair(TPairParams{}, si, se);
    // One EXTRA plane is 90 pixels wide instead of 96. This also makes the EXTRA colour planes
    // unequal among themselves, so the expected text shows that the pair's sizes are compared
    // before the planes of one image.
    se.Red = MakeDisc(90, 45, 45, 40, 1000, 100, 2, 5);

    struct Case
    {
        const char* what;
        std::function<void(TChromaticInput&)> change;
        const TFitsRGBImage* intra;
        const TFitsRGBImage* extra;
        std::string message;
    };
    // Most cases break a single rule. The one with both a bad weight and a bad wavelength settles
    // which is reported first. The last has no fixed text because it contains measured numbers.
    const Case cases[] = {
        {"SOR iterations", [](TChromaticInput& in) { in.Solver.SorIterations = 50; }, &intra, &extra,
         "SOR iterations must be 100 through 50000."},
        {"aperture", [](TChromaticInput& in) { in.ApertureMm = 0; }, &intra, &extra,
         "Aperture, focal length, pixel size and binning must be positive."},
        {"binning NaN", [](TChromaticInput& in) { in.Binning = std::nan(""); }, &intra, &extra,
         "Aperture, focal length, pixel size and binning must be positive."},
        {"obstruction", [](TChromaticInput& in) { in.Obstruction = 0.95; }, &intra, &extra,
         "Central obstruction must be from 0 to less than 95%."},
        {"sizes", [](TChromaticInput&) {}, &si, &se, "INTRA and EXTRA images must have identical dimensions."},
        {"wavelength 0", [](TChromaticInput& in) { in.WavelengthNm[1] = 0; }, &intra, &extra,
         "All wavelengths must be positive."},
        {"wavelength before weight",
         [](TChromaticInput& in)
         {
             in.Weight[0] = -1;
             in.WavelengthNm[0] = -5;
         },
         &intra, &extra, "All wavelengths must be positive."},
        {"negative weight", [](TChromaticInput& in) { in.Weight[2] = -0.1; }, &intra, &extra,
         "Spectral weights must not be negative."},
        {"all weights 0",
         [](TChromaticInput& in) {
             in.Weight = {0, 0, 0};
         },
         &intra, &extra, "At least one spectral weight must be positive."},
        {"extended source", [](TChromaticInput&) {}, &fi, &fe,
         "Blue channel: the defocused disc could not be measured."},
        {"one side of focus", [](TChromaticInput&) {}, &ui, &ue, ""},
    };
    for (const Case& c : cases)
    {
        TChromaticInput in = PairInput();
        c.change(in);
        TChromaticResult r;
        // The flag is set beforehand so that the final check proves the result is reset even when
        // the analysis fails at its first check.
        r.Valid = true;
        const std::string m = MessageOf([&] { AnalyzeChromatic(*c.intra, *c.extra, in, r, nullptr); });
        // Only the beginning is compared here, since the tolerance that follows depends on the
        // measured sigmas.
        if (c.message.empty())
            EXPECT_EQ(m.rfind("INTRA and EXTRA planes appear to lie on the SAME side of focus: Blue and Red have "
                              "equal (Din-Dex)/2 within ",
                              0),
                      0u)
                << m;
        else
            EXPECT_EQ(m, c.message) << c.what;
        EXPECT_FALSE(r.Valid) << c.what;
    }
}

// The joint fit of the multi-plane kernel is replaced by a stand-in that records the planes it
// was given and answers with a small known wavefront.
TEST(ChromaticAnalysis, AdvancedSolverHandsTheMeasuredGeometryToThePairKernel)
{
    // The function installed below writes to this local vector by reference, so it has to be
    // removed before the vector goes out of scope.
    std::vector<std::vector<double>> seen; // per call: z INTRA, z EXTRA, pitch
    SetPairKernelReconstruction(
        [&](const TMeasurementPlaneArray& planes, const TPupilModel&, const TDiffractionOptions&,
            TDiffractionDiagnostics& d)
        {
            seen.push_back({planes[0].ZMm, planes[1].ZMm, planes[0].PitchXUm, planes[1].PitchXUm});
            ResetDiffractionDiagnostics(d);
            // Two modes are returned: n = 2, m = 2 with 10 and n = 4, m = 0 with 20. The second is
            // the spherical term, which must therefore come out different from 0 in each channel.
            d.ModeN = {2, 4};
            d.ModeM = {2, 0};
            d.Coefficients = {10, 20};
            // The kernel is expected to report one diagnostics entry per plane, so the replacement
            // does the same with neutral values.
            for (const TMeasurementPlane& p : planes)
            {
                TPlaneDiagnostics pd;
                pd.ZMm = p.ZMm;
                pd.ReducedChi2 = 1;
                pd.PositionScale = 1;
                d.Planes.push_back(pd);
            }
        });
    TFitsRGBImage intra, extra;
    MakePair(TPairParams{}, intra, extra);
    TChromaticInput input = PairInput();
    // Both settings are needed: the first leaves SOR for the pair kernel, the second selects the
    // multi-plane kernel among the pair kernels.
    input.Solver.UseAdvancedSolver = true;
    input.Solver.PairKernel = TAdvancedPairKernel::apkMultiPlane;
    TChromaticResult r;
    const std::string m = MessageOf([&] { AnalyzeChromatic(intra, extra, input, r, nullptr); });
    // The real kernel is restored before any fatal assertion, because a failed ASSERT returns at
    // once and would leave the replacement active for later tests. MessageOf has already absorbed
    // a platform exception, so this line is reached in that case too.
    SetPairKernelReconstruction(nullptr);
    ASSERT_EQ(m, "");
    ASSERT_TRUE(r.Valid);
    ASSERT_EQ(seen.size(), 3u);
    for (int32_t i = 0; i < 3; ++i)
    {
        // Positions are signed along the axis: the INTRA plane lies at negative z, the EXTRA plane
        // at positive z. The defocus fields in the result are distances, hence the minus sign.
        EXPECT_DOUBLE_EQ(seen[i][0], -r.Channels[i].IntraDefocusMm) << i;
        EXPECT_DOUBLE_EQ(seen[i][1], r.Channels[i].ExtraDefocusMm) << i;
        EXPECT_DOUBLE_EQ(seen[i][2], 4.0); // the recorded planes at the camera's pixel
        EXPECT_DOUBLE_EQ(seen[i][3], 4.0);
        EXPECT_GT(std::fabs(r.Channels[i].SphericalNm), 0);
    }
    EXPECT_EQ(r.FastProfileChannels, "");
    // Each channel received the same coefficients, so the spherical terms agree and their span
    // vanishes.
    EXPECT_NEAR(r.SpherochromatismNm, 0, 1e-9);
    // Every channel carries the kernel's summary as its note.
    int32_t kernelNotes = 0;
    // The comparison adds 1 for a note that contains the summary and 0 otherwise; one note per
    // channel makes 3.
    for (const std::string& note : r.Notes)
        kernelNotes += note.find(" multi-plane kernel: multi-plane kernel (recorded images): z ") != std::string::npos;
    EXPECT_EQ(kernelNotes, 3);
}

// Opposite radial patterns in blue and red (none in green) are reconstructed per channel as
// spherical terms of opposite sign; the spherochromatism is their span.
TEST(ChromaticAnalysis, ChannelsAreReconstructedSeparately)
{
    TPairParams spec;
    // MakePair negates the pattern for EXTRA. Blue's INTRA disc is therefore brighter at the rim,
    // 1.08 against 0.92 in the middle, and its EXTRA disc the reverse; red has it the other way
    // round. Green's discs are uniform.
    spec.pattern[0] = 0.08;
    spec.pattern[2] = -0.08;
    TFitsRGBImage intra, extra;
    MakePair(spec, intra, extra);
    TChromaticResult r;
    AnalyzeChromatic(intra, extra, PairInput(), r, nullptr);
    ASSERT_TRUE(r.Valid);
    const double blue = r.Channels[0].SphericalNm, green = r.Channels[1].SphericalNm, red = r.Channels[2].SphericalNm;
    // Green is not exactly 0 because of the noise, so the others are required to exceed it
    // fivefold. A negative product demands opposite signs without fixing which channel is
    // positive. Equal pattern strengths should give similar magnitudes, within 20 %.
    EXPECT_GT(std::fabs(blue), 5 * std::fabs(green));
    EXPECT_GT(std::fabs(red), 5 * std::fabs(green));
    EXPECT_LT(blue * red, 0);
    EXPECT_NEAR(std::fabs(blue), std::fabs(red), 0.2 * std::fabs(blue));
    EXPECT_DOUBLE_EQ(r.SpherochromatismNm, std::max({blue, green, red}) - std::min({blue, green, red}));
}

// A colour pair of the generator (per channel its own focus, spherical term and lateral shift,
// rendered from the optics of a converging beam): every channel's Z(4,0) comes back within
// max(5 nm, 10 %) of the truth, the spherochromatism is their span, the blue and red foci are
// those the disc rims show (the marginal rays, which the spherical terms move), and the lateral
// shift is found.
TEST(ChromaticAnalysis, GeneratedColourPairGivesEachChannelsSphericalTerm)
{
    const std::string dir = ot::GeneratedDir("roddier/chromatic/tests/chromatic_pair_gen.py");
    const nlohmann::json truth = nlohmann::json::parse(ot::ReadTextFile(dir + "/truth.json"));
    const int32_t n = truth["size"];
    TFitsRGBImage images[2];
    const char* names[2] = {"/intra.bin", "/extra.bin"};
    for (int32_t k = 0; k < 2; ++k)
    {
        std::ifstream in(dir + names[k], std::ios::binary);
        // The generator's files hold the three channels interleaved per pixel in the order blue,
        // green, red: sample c of pixel (x, y) is at (y n + x) 3 + c. The loop below separates
        // them into planes.
        std::vector<double> bgr(size_t(n) * size_t(n) * 3);
        in.read(reinterpret_cast<char*>(bgr.data()), std::streamsize(bgr.size() * sizeof(double)));
        // A file that is missing or too short leaves the stream in a failed state, so wrong data
        // stops the test here and not in a puzzling comparison later.
        ASSERT_TRUE(in.good()) << names[k];
        TDoubleImage* planes[3] = {&images[k].Blue, &images[k].Green, &images[k].Red};
        for (int32_t c = 0; c < 3; ++c)
        {
            planes[c]->Assign(n, n, 0.0);
            for (int32_t y = 0; y < n; ++y)
                for (int32_t x = 0; x < n; ++x)
                    (*planes[c])[y][x] = bgr[(size_t(y) * size_t(n) + size_t(x)) * 3 + size_t(c)];
        }
    }
    // Binning, obstruction, weights and solver keep their defaults; the optics and wavelengths
    // come from the generator's truth file.
    TChromaticInput input = DefaultChromaticInput();
    input.ApertureMm = truth["aperture_mm"];
    input.FocalLengthMm = truth["focal_mm"];
    input.PixelSizeUm = truth["pixel_um"];
    for (int32_t c = 0; c < 3; ++c)
        input.WavelengthNm[size_t(c)] = truth["channels"][c]["lambda_nm"];
    TChromaticResult r;
    AnalyzeChromatic(images[0], images[1], input, r, nullptr);
    ASSERT_TRUE(r.Valid);
    // These track the extremes of the true terms, not of the measured ones, so the span below is
    // checked independently of the channel results.
    double lo = 1e300, hi = -1e300;
    for (int32_t c = 0; c < 3; ++c)
    {
        const double t = truth["channels"][c]["spherical_nm"];
        // The 5 nm floor governs truths up to 50 nm and 10 % above that: for 80 nm the tolerance
        // is 8 nm.
        EXPECT_NEAR(r.Channels[size_t(c)].SphericalNm, t, std::max(5.0, 0.1 * std::fabs(t))) << c;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    EXPECT_NEAR(r.SpherochromatismNm, hi - lo, std::max(5.0, 0.1 * (hi - lo)));
    const double lateral =
        std::hypot(double(truth["channels"][0]["lateral_px"][0]), double(truth["channels"][0]["lateral_px"][1]));
    EXPECT_NEAR(r.LateralShiftPx, lateral, 0.2);
    // Green is left out because its focus relative to itself carries no information. The truth
    // used is the edge focus, since the foci are derived from disc diameters and thus from the
    // rim.
    for (int32_t c : {0, 2})
    {
        const TChromaticChannelResult& ch = r.Channels[size_t(c)];
        const double t = truth["channels"][c]["edge_focus_um"];
        EXPECT_NEAR(ch.FocusRelGreenUm, t, std::max(3 * ch.FocusRelGreenSigmaUm, 0.1 * std::fabs(t))) << c;
    }
}

} // namespace
