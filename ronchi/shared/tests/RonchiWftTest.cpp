/*
 * Exports small made-up wavefronts to .wft files in a temporary folder, then judges the result by
 * exact text, by a separate Python checker and by reading the file back. The helpers build a map
 * with a different constant in each layer, so a test can tell which layer was exported, and turn a
 * thrown platform exception into its text. The tests cover number formatting, file layout, the
 * order of refusals, the round trip, a write cut short, and the options derived from a Roddier
 * map.
 */
#include "ronchi/shared/RonchiWft.h"

#include "framework/image/OrvoWft.h"
#include "platform/classlib/Exception.h"
#include "platform/os/tests/WriteFaults.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <utility>
#include <vector>

using namespace ronchi;

namespace
{

// A w x h wavefront: Wavefront holds `second`, FilteredMap `third` (nm), the mask a centred disc of
// `radius` px (every pixel when radius <= 0).
roddier::TWavefrontResult Wavefront(int32_t w, int32_t h, double second, double third, double radius = 0)
{
    // The image and mask constructors take height before width, while this helper takes width
    // first. Swapping them would go unnoticed on square maps but not on the 256 x 200 one.
    roddier::TWavefrontResult r;
    r.Wavefront = TDoubleImage(h, w, second);
    r.FilteredMap = TDoubleImage(h, w, third);
    r.Mask = TByteMask(h, w, 1);
    if (radius > 0)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                r.Mask[y][x] = std::hypot(x - (w - 1) / 2.0, y - (h - 1) / 2.0) <= radius ? 1 : 0;
    return r;
}

// Splits on CR LF only, so a bare LF stays inside a line and shows up in the comparisons. Text
// after the last CR LF is not returned; it fails the EXPECT, which lets the caller carry on.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return lines;
}

// The independent line checker of the format accepts the file.
void ExpectCheckerAccepts(const std::string& file)
{
    const auto r = orvo::testing::RunTool(
        {"/usr/bin/python3", orvo::testing::SourcePath("ronchi/shared/tests/wft_check.py"), file});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output, "ok\n");
}

// Gives the exception's text, or an empty string when the body throws nothing, so comparing with
// "" is a test for success. Exceptions that do not derive from platform::Exception pass through
// and fail the test.
std::string Message(const std::function<void()>& body)
{
    try
    {
        body();
    }
    catch (const platform::Exception& e)
    {
        return e.what();
    }
    return "";
}

// Fills in the wavefront alone; the other fields keep their defaults. The parameter is a copy that
// is moved on, so callers can use their own map again.
TRonchiFitResult ResultWith(roddier::TWavefrontResult w)
{
    TRonchiFitResult r;
    r.Wavefront = std::move(w);
    return r;
}

} // namespace

// Expected texts from the Pascal run time (FloatToStrF(v, ffFixed, 18, 10) with a point).
TEST(RonchiWft, FloatText)
{
    // The edge cases are about rounding at the tenth decimal: -4e-11 becomes zero and must lose
    // its minus sign, 5e-11 rounds up to 1e-10, and -6e-11 rounds to -1e-10 and keeps the sign.
    const std::vector<std::pair<double, std::string>> table = {
        {0.25, "0.2500000000"},
        {99.5, "99.5000000000"},
        {-0.00000000004, "0.0000000000"},
        {2000, "2000.0000000000"},
        {1.23456789012345, "1.2345678901"},
        {123456.78901234567, "123456.7890123457"},
        {0.00000000005, "0.0000000001"},
        {-0.00000000006, "-0.0000000001"},
        {7.77777777777777, "7.7777777778"},
    };
    for (const auto& [value, text] : table)
        EXPECT_EQ(WftFloatStr(value), text) << value;
}

// The third map, bottom row first, NaN inside the pupil as 0, the header of a 256 x 200 map.
TEST(RonchiWft, RonchiExportLayout)
{
    orvo::testing::TTempDir dir;
    const std::string file = dir.Path() + "w.wft";
    roddier::TWavefrontResult w = Wavefront(256, 200, 1.0, 0.0);
    // The slopes differ by axis, so each sample tells its row and column: a step in x adds 0.5 /
    // 500 = 0.001 waves and a step in y adds 2 waves. The second map is 1 nm throughout and would
    // give 0.002 everywhere if it were exported by mistake.
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 256; ++x)
            w.FilteredMap[y][x] = 0.5 * x + 1000.0 * y;
    // Row 199 is written first, so these two pixels land at lines[3] and lines[4], next to
    // ordinary samples that show nothing has shifted.
    w.FilteredMap[199][1] = std::nan("");
    w.Mask[199][2] = 0;
    TRonchiOptics optics;
    optics.Aperture = 150;
    optics.FocalLength = 1000;
    optics.Wavelength = 500;
    optics.Obstruction = 0.2;
    ExportRonchiWft(file, ResultWith(w), optics);

    const std::vector<std::string> lines = Lines(orvo::testing::ReadTextFile(file));
    // Two size lines, one line per pixel and six header lines. This must be an ASSERT, because the
    // fixed indexes below would run past the end of a shorter list.
    ASSERT_EQ(lines.size(), 2u + 256u * 200u + 6u);
    EXPECT_EQ(lines[0], "256");
    EXPECT_EQ(lines[1], "200");
    EXPECT_EQ(lines[2], "398.0000000000");                 // row 199, column 0: 199000 nm / 500
    EXPECT_EQ(lines[3], "0.0000000000");                   // NaN inside the pupil
    EXPECT_EQ(lines[4], "0.0000000000");                   // outside the mask
    EXPECT_EQ(lines[5], "398.0030000000");                 // column 3
    EXPECT_EQ(lines[2 + 256 * 199 + 255], "0.2550000000"); // row 0, last column
    const size_t h = 2 + 256 * 200;
    // The centre is ((256 - 1) / 2, (200 - 1) / 2), in pixels. The outer radius follows the
    // shorter side, and the obstruction radius below is 0.2 * 99 = 19.8.
    EXPECT_EQ(lines[h], "outside ellipse 127.5000000000 99.5000000000 99.0000000000 99.0000000000");
    EXPECT_EQ(lines[h + 1], "obstruction ellipse 127.5000000000 99.5000000000 19.8000000000 19.8000000000");
    EXPECT_EQ(lines[h + 2], "DIAM 150.0000000000");
    // The radius of curvature is twice the focal length: 2 * 1000.
    EXPECT_EQ(lines[h + 3], "ROC 2000.0000000000");
    EXPECT_EQ(lines[h + 4], "Lambda 500.0000000000");
    EXPECT_EQ(lines[h + 5], "Do Not use null1");

    ExpectCheckerAccepts(file);

    // No obstruction: no obstruction line.
    optics.Obstruction = 0;
    // Written to the same path, so the missing obstruction line also shows that the earlier file
    // was replaced and not appended to.
    ExportRonchiWft(file, ResultWith(w), optics);
    EXPECT_EQ(orvo::testing::ReadTextFile(file).find("obstruction"), std::string::npos);
    ExpectCheckerAccepts(file);
}

// Every check's text, in the writer's order, and no file for any of them.
TEST(RonchiWft, ChecksComeBeforeTheFile)
{
    orvo::testing::TTempDir dir;
    const std::string file = dir.Path() + "refused.wft";
    // A set of options that passes every check for an 8 x 8 map, whose centre is 3.5. Each case
    // below spoils one thing, so the message can only come from the check meant.
    TDftFringeExportOptions good;
    good.Diameter = 100;
    good.Roc = 1000;
    good.WavelengthNm = 550;
    good.CentreX = good.CentreY = 3.5;
    good.OuterRadius = 3.5;
    good.UseModalMap = true;
    const roddier::TWavefrontResult w = Wavefront(8, 8, 1, 2);
    struct TCase
    {
        TDftFringeExportOptions Options;
        roddier::TWavefrontResult Wavefront;
        std::string Text;
    };
    std::vector<TCase> cases;
    // Starts each case from a fresh copy of the good options, so changes do not pile up. The auto
    // parameter is needed because every lambda passed in has its own type.
    auto add = [&](auto change, roddier::TWavefrontResult wf, const std::string& text)
    {
        TDftFringeExportOptions o = good;
        change(o);
        cases.push_back({o, std::move(wf), text});
    };
    const char* lambdaText = "Wavelength must be greater than zero for DFTFringe export.";
    add([](auto& o) { o.WavelengthNm = 0; }, w, lambdaText);
    add([](auto& o) { o.WavelengthNm = -550; }, w, lambdaText);
    // NaN needs its own case: any ordered comparison with it is false, so a plain "<= 0" test
    // would let it through.
    add([](auto& o) { o.WavelengthNm = std::nan(""); }, w, lambdaText);
    add([](auto& o) { o.OuterRadius = 0; }, w, "The outer pupil radius must be greater than zero.");
    add([](auto& o) { o.OuterRadius = 1.5; }, w, "The outer pupil radius is too small for DFTFringe export.");
    add([](auto& o) { o.Diameter = 0; }, w, "The mirror/aperture diameter must be greater than zero.");
    add([](auto&) {}, Wavefront(1, 1, 0, 0), "The wavefront map is unavailable or has invalid dimensions.");
    add([](auto&) {}, roddier::TWavefrontResult{}, "The wavefront map is unavailable or has invalid dimensions.");
    roddier::TWavefrontResult otherMask = w;
    // Height 8 but width 7, so one matching dimension is not enough to pass.
    otherMask.Mask = TByteMask(8, 7, 1);
    add([](auto&) {}, otherMask, "The mask dimensions do not match the exported map.");
    // The second map is checked when the third is not the one exported.
    roddier::TWavefrontResult noSecond = w;
    noSecond.Wavefront = TDoubleImage();
    add([](auto& o) { o.UseModalMap = false; }, noSecond,
        "The wavefront map is unavailable or has invalid dimensions.");
    // These cases must run before the successful export below, which creates the same file and
    // would make the exists() checks fail.
    for (const TCase& c : cases)
    {
        EXPECT_EQ(Message([&] { WriteDftFringeWft(file, c.Wavefront, c.Options); }), c.Text);
        EXPECT_FALSE(std::filesystem::exists(file)) << c.Text;
    }
    // The same map without a second layer is accepted here, since the good options select the
    // third one.
    EXPECT_EQ(Message([&] { WriteDftFringeWft(file, noSecond, good); }), "");

    // A 3 x 3 Ronchi map has an outer radius of 1 px; an empty one has no wavefront.
    TRonchiOptics optics;
    EXPECT_EQ(Message([&] { ExportRonchiWft(dir.Path() + "a.wft", ResultWith(Wavefront(3, 3, 1, 1)), optics); }),
              "The outer pupil radius is too small for DFTFringe export.");
    EXPECT_EQ(Message([&] { ExportRonchiWft(dir.Path() + "a.wft", TRonchiFitResult{}, optics); }),
              "No Ronchi wavefront to export.");
    optics.Wavelength = 0;
    EXPECT_EQ(Message([&] { ExportRonchiWft(dir.Path() + "a.wft", ResultWith(w), optics); }), lambdaText);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "a.wft"));
    // Takes new default optics because the wavelength in optics is now 0, which would be refused
    // before the missing folder came into play.
    EXPECT_THROW(ExportRonchiWft(dir.Path() + "no-such-folder/a.wft", ResultWith(w), TRonchiOptics{}),
                 platform::EInOutError);
}

// The landed reader takes every export back: the map to the file's precision and the header.
TEST(RonchiWft, ReaderTakesTheExportBack)
{
    orvo::testing::TTempDir dir;
    for (double obstruction : {0.0, 0.3})
    {
        const std::string file = dir.Path() + "back.wft";
        TRonchiOptics optics;
        optics.Aperture = 203.2;
        optics.FocalLength = 812;
        optics.Wavelength = 555;
        optics.Obstruction = obstruction;
        // The disc of 31.5 px just reaches the edges of the 64 x 64 map. The second map is 10 nm,
        // far from the 123.456789 nm expected back from the third.
        ExportRonchiWft(file, ResultWith(Wavefront(64, 64, 10.0, 123.456789, 31.5)), optics);
        ExpectCheckerAccepts(file);
        framework::TOrvoWftData data;
        // An empty string means the file was read; otherwise it is shown in the failure, and the
        // ASSERT stops before the data is used.
        ASSERT_EQ(framework::LoadWft(file, 0, 0, data), "");
        EXPECT_EQ(data.FileWidth, 64);
        EXPECT_EQ(data.FileHeight, 64);
        EXPECT_DOUBLE_EQ(data.Diameter, 203.2);
        EXPECT_DOUBLE_EQ(data.Roc, 1624);
        EXPECT_DOUBLE_EQ(data.Lambda, 555);
        // The file holds the obstruction as a radius in pixels rather than as a ratio, so the
        // value is compared with a tolerance and not exactly.
        EXPECT_NEAR(data.Obstruction, obstruction, 1e-9);
        EXPECT_TRUE(data.DoNotUseNull);
        // The reader's own grid size bounds the loops; it is not assumed to be the 64 of the file.
        const int32_t n = data.GridSize;
        ASSERT_GT(n, 0);
        int32_t inside = 0;
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
                if (data.Mask[y][x])
                {
                    ++inside;
                    // Samples are stored in waves with 10 decimals, so rounding costs at most
                    // 0.5e-10 waves, or about 2.8e-8 nm at 555 nm. The factor 4 leaves room for
                    // arithmetic, about 1.1e-7 nm in all.
                    EXPECT_NEAR(data.Map[y][x], 123.456789, 555 * 0.5e-10 * 4);
                }
        // Without this count an empty mask would pass, as the loop would compare nothing. A full
        // disc covers about 79% of its square, well above half.
        EXPECT_GT(inside, n * n / 2);
    }
}

// A write that fails part-way (a full disk) leaves the old file as it was.
TEST(RonchiWft, FailedWriteLeavesTheOldFile)
{
    orvo::testing::TTempDir dir;
    const std::string file = dir.Path() + "old.wft";
    TRonchiOptics optics;
    // The file to be kept differs from the failed one in both size and values, so even a partial
    // overwrite would change its text.
    ExportRonchiWft(file, ResultWith(Wavefront(8, 8, 0, 1)), optics);
    const std::string old = orvo::testing::ReadTextFile(file);
    // A sample takes at least 14 bytes with its CR LF, so 64 * 64 of them need over 57,000 bytes
    // and the 4096-byte limit stops the export midway. The return statement is reached only if the
    // export throws nothing.
    const int rc =
        platform::testing::RunWithFileSizeLimit(4096,
                                                [&]
                                                {
                                                    ExportRonchiWft(file, ResultWith(Wavefront(64, 64, 0, 2)), optics);
                                                    return true;
                                                });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(orvo::testing::ReadTextFile(file), old);
}

// The Roddier side: the radius from the mask, else the disc radius; the obstruction only for a
// ratio strictly between 0 and 1.
TEST(RonchiWft, OptionsFromARoddierMap)
{
    roddier::TRoddierInstrument instrument;
    instrument.ApertureMm = 250;
    instrument.FocalLengthMm = 1200;
    instrument.WavelengthNm = 610;
    struct TCase
    {
        roddier::TWavefrontResult Wavefront;
        double Ratio;
        double Radius;
        double Obstruction;
    };
    roddier::TWavefrontResult otherMask = Wavefront(21, 21, 0, 0, 6);
    // Every pixel of this mask is set, so measuring it in spite of its size would give a radius of
    // about 14 and not the 40 expected.
    otherMask.Mask = TByteMask(20, 21, 1);
    // A 0.5 px disc on an odd-sized map holds the centre pixel alone, at distance 0.
    roddier::TWavefrontResult onePixel = Wavefront(21, 21, 0, 0, 0.5);
    // The obstruction expected is ratio times the radius in use: 0.25 * 8 = 2 when the mask is
    // measured, 0.5 * 40 = 20 when the calibration's disc radius steps in.
    const std::vector<TCase> cases = {
        {Wavefront(21, 21, 0, 0, 8), 0.25, 8, 2},                // mask pixels up to 8 px from the centre
        {Wavefront(21, 21, 0, 0, 8), 0, 8, 0},                   // ratio 0: no obstruction
        {Wavefront(21, 21, 0, 0, 8), 1, 8, 0},                   // ratio 1: none either
        {otherMask, 0.5, 40, 20},                                // mask of another size: the disc radius
        {onePixel, 0.5, 40, 20},                                 // a radius of 0 is not above 1 px
        {Wavefront(20, 21, 0, 0, 0), 0, std::hypot(9.5, 10), 0}, // every pixel: the corner
    };
    for (const TCase& c : cases)
    {
        roddier::TRoddierCalibration calibration;
        calibration.DiscRadiusPx = 40;
        calibration.Obstruction = c.Ratio;
        const TDftFringeExportOptions o = WftExportInfoFromMap(c.Wavefront, instrument, calibration);
        const double cx = (c.Wavefront.Wavefront.Width() - 1) / 2.0;
        const double cy = (c.Wavefront.Wavefront.Height() - 1) / 2.0;
        EXPECT_DOUBLE_EQ(o.OuterRadius, c.Radius);
        EXPECT_DOUBLE_EQ(o.ObstructionRadius, c.Obstruction);
        EXPECT_DOUBLE_EQ(o.CentreX, cx);
        EXPECT_DOUBLE_EQ(o.CentreY, cy);
        EXPECT_DOUBLE_EQ(o.ObstructionCentreX, cx);
        EXPECT_DOUBLE_EQ(o.ObstructionCentreY, cy);
        EXPECT_DOUBLE_EQ(o.Diameter, 250);
        // Twice the focal length again: 2 * 1200.
        EXPECT_DOUBLE_EQ(o.Roc, 2400);
        EXPECT_DOUBLE_EQ(o.WavelengthNm, 610);
        EXPECT_TRUE(o.UseModalMap && o.AuxFlag && o.WriteNullMarker);
    }
}
