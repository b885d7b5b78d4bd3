// Sensor check, references from images and ideal grids, their info text, and calibration files:
// golden texts, Python's json on every JSON file, the reader's edge cases, round trips and bad
// files.

#include "shartman/engine/SHCalibration.h"

#include "platform/classlib/Exception.h"
#include "shartman/tests/SHTestData.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace
{

using namespace shartman;
using framework::TDoubleImage;
namespace test = orvo::testing;

// NaN compares false with everything, so a check written as a plain "out of range" test would let
// it through; the rows using it catch that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A sensor whose nominal pitch is 30 px.
TSHSensor Sensor30()
{
    // 165 / 5.5 = 30. The lenslet focal length and the wavelength keep their defaults.
    TSHSensor s;
    s.PitchUm = 165;
    s.PixelUm = 5.5;
    return s;
}

// Gaussian spots (sigma 1.6) on a flat background of 100 with a little seeded noise.
TDoubleImage SpotImage(int32_t w, int32_t h, const std::vector<std::pair<double, double>>& spots)
{
    // The image takes its height before its width, the reverse of this function's parameters.
    TDoubleImage img(h, w, 100.0);
    uint32_t st = 99;
    // The fixed start value gives the same noise on every run, so the expected spot counts hold.
    // The upper 24 bits scaled by 2^24 lie in [0, 1), which makes the noise run from -2 up to just
    // below 2 counts; the unsigned overflow of the generator is well defined.
    for (double& v : img.Values())
    {
        st = st * 1664525u + 1013904223u;
        v += (double(st >> 8) / 16777216.0 - 0.5) * 4;
    }
    // A spot is added within 8 px of its centre, five sigma, where it has dropped to about 0.01
    // counts. The loops are clamped to the image, so spots near the edge are cut off instead of
    // written outside, and overlapping spots add up.
    for (const auto& [x, y] : spots)
        for (int32_t r = std::max(0, int32_t(y) - 8); r <= std::min(h - 1, int32_t(y) + 8); ++r)
            for (int32_t c = std::max(0, int32_t(x) - 8); c <= std::min(w - 1, int32_t(x) + 8); ++c)
                img[r][c] += 3000 * std::exp(-0.5 * ((c - x) * (c - x) + (r - y) * (r - y)) / (1.6 * 1.6));
    return img;
}

// Runs down the rows of one column before the next column starts, so the last entry is the bottom
// spot of the last column; the tests drop that one with pop_back to get eleven spots.
std::vector<std::pair<double, double>> LatticeSpots(int32_t cols, int32_t rows, double x0, double y0, double p)
{
    std::vector<std::pair<double, double>> s;
    for (int32_t c = 0; c < cols; ++c)
        for (int32_t r = 0; r < rows; ++r)
            s.push_back({x0 + c * p, y0 + r * p});
    return s;
}

TEST(SHSensor, CheckSensorMessagesInOrder)
{
    struct Case
    {
        TSHSensor s;
        const char* message;
    };
    // The fields are lenslet pitch, lenslet focal length, pixel size and wavelength. Rows with
    // several bad fields fix the order of the checks: all zeros must complain about the pitch, and
    // a pitch of 2 px with a wavelength of 50 about the wavelength, so the pitch in pixels is
    // tested last. The limits are pinned from both sides: 100 nm fails and 100.5 passes, 29.9 / 5
    // = 5.98 px fails though it prints as 6.0, and 30 / 5 = 6 passes.
    const Case cases[] = {
        {{150, 5.2, 5, 632.8}, ""},
        {{0, 0, 0, 0}, "Enter the lenslet pitch."},
        {{kNaN, 5.2, 5, 632.8}, "Enter the lenslet pitch."},
        {{150, -1, 0, 0}, "Enter the focal length of the lenslets."},
        {{150, kNaN, 5, 632.8}, "Enter the focal length of the lenslets."},
        {{150, 5.2, 0, 0}, "Enter the pixel size."},
        {{150, 5.2, kNaN, 632.8}, "Enter the pixel size."},
        {{150, 5.2, 5, 100}, "Enter the wavelength (nm)."},
        {{150, 5.2, 5, kNaN}, "Enter the wavelength (nm)."},
        {{150, 5.2, 5, 100.5}, ""},
        {{29.9, 5.2, 5, 632.8}, "The lenslet pitch is only 6.0 px - at least 6 px are needed."},
        {{10, 5.2, 5, 50}, "Enter the wavelength (nm)."},
        {{30, 5.2, 5, 632.8}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckSensor(c.s), c.message) << c.s.PitchUm << " " << c.s.PixelUm << " " << c.s.WavelengthNm;
    const TSHSensor d = DefaultSensor();
    EXPECT_EQ(d.PitchUm, 150);
    EXPECT_EQ(d.LensletFocalMm, 5.2);
    EXPECT_EQ(d.PixelUm, 5);
    EXPECT_EQ(d.WavelengthNm, 632.8);
    EXPECT_EQ(NominalPitchPx(d), 30);
    // A pixel size of 0 or less gives a pitch of 0 instead of an infinite or negative quotient.
    EXPECT_EQ(NominalPitchPx({150, 5.2, 0, 632.8}), 0);
    EXPECT_EQ(NominalPitchPx({150, 5.2, -2, 632.8}), 0);
    EXPECT_DOUBLE_EQ(NominalPitchPx({29.9, 5.2, 5, 632.8}), 5.98);
    // The names are indexed by the enumerator's value, so the array must keep the order of the
    // enumeration.
    EXPECT_STREQ(CalSourceNames[size_t(TSHCalSource::csImage)], "Reference image");
    EXPECT_STREQ(CalSourceNames[size_t(TSHCalSource::csFile)], "Calibration file");
    EXPECT_STREQ(CalSourceNames[size_t(TSHCalSource::csIdealGrid)], "Ideal grid (no reference)");
}

// Checks a full frame first, then small synthetic images on both sides of the limit of twelve
// spots.
TEST(SHReference, FromImage)
{
    TSHReference ref;
    ASSERT_TRUE(
        ReferenceFromImage(sh_test::SceneFrame("lattice40"), Sensor30(), TSpotOptions{}, "flat.fits", ref, 65535));
    EXPECT_TRUE(ref.Valid);
    EXPECT_FALSE(ref.IdealGrid);
    EXPECT_EQ(ref.Spots.size(), 1600u);
    EXPECT_EQ(ref.ImageWidth, 1260);
    EXPECT_EQ(ref.ImageHeight, 1260);
    EXPECT_EQ(ref.Description, "reference image flat.fits");
    EXPECT_TRUE(ref.Error.empty());
    EXPECT_NEAR(ref.Grid.Pitch, 30.04, 0.05);

    // 11 spots stop before the grid fit, 12 go on to it; 12 spots off any lattice fail there.
    struct Case
    {
        std::vector<std::pair<double, double>> spots;
        bool ok;
        const char* error;
    };
    // Twelve spots less the one at (120, 90).
    auto eleven = LatticeSpots(4, 3, 30, 30, 30);
    eleven.pop_back();
    // A hexagonal pattern: only the neighbours along a row fit a square lattice, so the spots
    // assigned lie on one line and the affine fit is singular.
    std::vector<std::pair<double, double>> scattered;
    // Odd rows are shifted by half a spacing and rows lie 26 px apart, so the slanted neighbours
    // are hypot(15, 26) = 30.02 px away. The spacing thus matches the expected pitch and only the
    // directions are wrong for a square lattice.
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 4; ++c)
            scattered.push_back({30 + 30 * c + (r % 2) * 15, 30 + 26 * r});
    const Case cases[] = {
        {eleven, false, "Only 11 spots found in the reference image (pitch 30.0 px expected)."},
        {LatticeSpots(4, 3, 30, 30, 30), true, ""},
        {scattered, false, "The spots of the reference image do not form a regular grid."},
        {{}, false, "Only 0 spots found in the reference image (pitch 30.0 px expected)."},
    };
    for (const Case& c : cases)
    {
        // The same ref goes through all the cases, so a success after a failure must clear Error
        // and a failure after a success must clear Valid.
        const bool ok = ReferenceFromImage(SpotImage(200, 190, c.spots), Sensor30(), TSpotOptions{}, "x.png", ref, 0);
        EXPECT_EQ(ok, c.ok) << c.error;
        EXPECT_EQ(ref.Valid, c.ok);
        EXPECT_EQ(ref.Error, c.error);
    }
    // The sensor check comes first.
    EXPECT_FALSE(
        ReferenceFromImage(SpotImage(200, 190, {}), TSHSensor{29.9, 5.2, 5, 632.8}, TSpotOptions{}, "x", ref, 0));
    // The image holds no spots either. Getting the message about the pitch and not "Only 0 spots"
    // shows that the sensor was checked before any detection.
    EXPECT_EQ(ref.Error, "The lenslet pitch is only 6.0 px - at least 6 px are needed.");
}

TEST(SHReference, FromIdealGrid)
{
    TSHReference ref;
    ASSERT_TRUE(ReferenceFromIdealGrid(sh_test::SceneFrame("lattice40"), Sensor30(), TSpotOptions{}, ref, 65535));
    EXPECT_TRUE(ref.IdealGrid);
    EXPECT_EQ(ref.Description, "ideal grid (nominal pitch 30.000 px)");
    // Exactly the nominal 165 / 5.5, although the spots of this frame lie about 30.04 px apart: an
    // ideal grid takes its pitch from the sensor and not from the image.
    EXPECT_EQ(ref.Grid.Pitch, 30);
    EXPECT_EQ(ref.SaturatedCount, 0);
    // A lower bound only, since nodes are laid out from the grid and need not match detected spots
    // one to one.
    EXPECT_GE(ref.Spots.size(), 1600u);
    // The nodes were not measured in an image, so they carry a flux of 1.
    for (const TSHSpot& s : ref.Spots)
        EXPECT_EQ(s.Flux, 1);

    // A 4 x 3 lattice whose outer spots lie inside the 0.3 pitch margin: the grid is fitted but
    // only two of its nodes are inside the frame's margin.
    EXPECT_FALSE(
        ReferenceFromIdealGrid(SpotImage(106, 76, LatticeSpots(4, 3, 8, 8, 30)), Sensor30(), TSpotOptions{}, ref, 0));
    // The nodes lie at x = 8, 38, 68, 98 and y = 8, 38, 68 in a frame of 106 x 76. A margin of 0.3
    // x 30 = 9 px shuts out 8 and 98 in x and 8 and 68 in y, which leaves (38, 38) and (68, 38).
    EXPECT_EQ(ref.Error, "The ideal grid has too few lenslets.");
    // A valid grid in an invalid reference shows that the fit succeeded and the node count alone
    // caused the failure.
    EXPECT_TRUE(ref.Grid.Valid);
    EXPECT_FALSE(ref.Valid);
    EXPECT_LT(ref.Spots.size(), 12u);

    auto eleven = LatticeSpots(4, 3, 30, 30, 30);
    eleven.pop_back();
    EXPECT_FALSE(ReferenceFromIdealGrid(SpotImage(200, 190, eleven), Sensor30(), TSpotOptions{}, ref, 0));
    EXPECT_EQ(ref.Error, "Only 11 spots found in the first measurement image.");
}

// A reference built by hand, without detection or fit, so that the expected texts depend on the
// formatting alone. Its three spots are fewer than the twelve a calibration file must hold, so a
// file that lists them cannot be read back as a reference.
TSHReference HandReference(bool ideal, int32_t saturated = 0)
{
    TSHReference r;
    r.Valid = true;
    r.IdealGrid = ideal;
    r.Spots.resize(3);
    // Several coordinates end in a 5 at the fifth decimal to exercise the rounding to four:
    // 40.12345 becomes 40.1235, 20.00005 becomes 20.0001 and 10.49995 carries over to 10.5000.
    const double xy[3][2] = {{10.5, 20.25}, {40.12345, 20.00005}, {10.49995, 50.3}};
    for (size_t i = 0; i < 3; ++i)
    {
        r.Spots[i].X = xy[i][0];
        r.Spots[i].Y = xy[i][1];
        // Gives the indices (0, -1), (1, -1) and (0, 0); the negative row checks that a sign gets
        // through.
        r.Spots[i].Col = int32_t(i % 2);
        r.Spots[i].Row = int32_t(i / 2) - 1;
    }
    r.Grid.Valid = true;
    r.Grid.Pitch = 30.3;
    r.Grid.RotationDeg = -1.23456;
    r.Grid.RmsResidual = 0.0125;
    r.ImageWidth = 640;
    r.ImageHeight = 480;
    r.SaturatedCount = saturated;
    r.Description = ideal ? "ideal grid (nominal pitch 30.000 px)" : "reference image flat.fits";
    return r;
}

TEST(SHReference, InfoText)
{
    TSHSensor s; // nominal 30 px
    // The percentage is the deviation from nominal, (30.3 - 30) / 30 = 1.00 %. Rotation and
    // residual are rounded to three decimals, so -1.23456 shows as -1.235 and 0.0125 as 0.013.
    EXPECT_EQ(ReferenceInfoText(HandReference(false), s),
              "Reference: reference image flat.fits\r\n3 lenslets, pitch 30.300 px (nominal 30.000 px, 1.00 %), "
              "rotation -1.235 deg, grid residual 0.013 px");
    // An ideal grid has no residual to report, so that part is absent, and the line about
    // saturation appears only with a count above 0.
    EXPECT_EQ(ReferenceInfoText(HandReference(true, 2), s),
              "Reference: ideal grid (nominal pitch 30.000 px)\r\n3 lenslets, pitch 30.300 px (nominal 30.000 px, "
              "1.00 %), rotation -1.235 deg\r\n2 saturated reference spots!");
    TSHSensor noPixel = s;
    // Without a pixel size there is no nominal pitch, and the percentage must come out as 0.00
    // instead of dividing by zero.
    noPixel.PixelUm = 0;
    EXPECT_EQ(ReferenceInfoText(HandReference(true), noPixel),
              "Reference: ideal grid (nominal pitch 30.000 px)\r\n3 lenslets, pitch 30.300 px (nominal 0.000 px, "
              "0.00 %), rotation -1.235 deg");
    TSHReference bad;
    // An invalid reference shows its error text; with that empty as well it reads "not set."
    bad.Error = "Only 3 spots found in the first measurement image.";
    EXPECT_EQ(ReferenceInfoText(bad, s), "Reference: Only 3 spots found in the first measurement image.");
    EXPECT_EQ(ReferenceInfoText(TSHReference{}, s), "Reference: not set.");
}

// Printed by calfloat_oracle.pas (Free Pascal 3.2.2): the general format with 10 digits and
// fixed notation with 4 decimals.
TEST(SHCalibrationFile, NumberTextsAgainstFpc)
{
    // Ten significant digits are kept, so 30.000000001 shortens to 30 and 1234567890.5 rounds up
    // to 1234567891. The exponent form starts for numbers with too many digits before the point,
    // such as 123456789012, and for very small ones such as 1e-7, while 2.5e-5 is still written
    // out.
    const std::pair<double, const char*> general[] = {
        {5.2, "5.2"},
        {632.8, "632.8"},
        {150, "150"},
        {0.1, "0.1"},
        {1e-7, "1E-7"},
        {123456789012.0, "1.23456789E11"},
        {2.5e-5, "0.000025"},
        {1234567890.5, "1234567891"},
        {-0.00001234, "-0.00001234"},
        {30.000000001, "30"},
        {1e21, "1E21"},
        {6.02214076e23, "6.02214076E23"},
    };
    for (const auto& [v, t] : general)
        EXPECT_EQ(FormatCalFloat(v), t) << v;
    // Ties go away from zero as the decimals are written: 12.34565 becomes 12.3457, where rounding
    // half to even would give 12.3456. A negative value that rounds to zero loses its sign, as
    // -0.00004 shows, while -0.00005 keeps it as -0.0001.
    const std::pair<double, const char*> fixed[] = {
        {30.0, "30.0000"},          {2.0, "2.0000"},       {12.34565, "12.3457"},     {12.34575, "12.3458"},
        {-0.00004, "0.0000"},       {-0.00005, "-0.0001"}, {1234.56785, "1234.5679"}, {0.123449999, "0.1234"},
        {1e10, "10000000000.0000"}, {-2.5, "-2.5000"},
    };
    for (const auto& [v, t] : fixed)
        EXPECT_EQ(framework::FloatToFixedStr(v, 4), t) << v;
}

// Passed in as the clock, so that the expected texts do not change with the time of the run.
std::string Date()
{
    return "2026-12-27 22:05";
}

TEST(SHCalibrationFile, GoldenTexts)
{
    const TSHSensor s;
    // The first argument selects JSON when true and key = value lines when false. The comparison
    // covers every byte, including the CRLF line ends, the key order and the missing comma after
    // the last spot.
    EXPECT_EQ(
        CalibrationFileText(true, s, HandReference(false), Date),
        "{\r\n"
        "  \"format\": \"OrvoSHartman calibration\",\r\n"
        "  \"version\": 1,\r\n"
        "  \"created\": \"2026-12-27 22:05\",\r\n"
        "  \"source\": \"reference image flat.fits\",\r\n"
        "  \"sensor\": {\"pitch_um\": 150, \"lenslet_focal_mm\": 5.2, \"pixel_um\": 5, \"wavelength_nm\": 632.8},\r\n"
        "  \"image\": {\"width\": 640, \"height\": 480},\r\n"
        "  \"grid\": {\"pitch_px\": 30.3000, \"rotation_deg\": -1.2346},\r\n"
        "  \"spots\": [\r\n"
        "    [0, -1, 10.5000, 20.2500],\r\n"
        "    [1, -1, 40.1235, 20.0001],\r\n"
        "    [0, 0, 10.5000, 50.3000]\r\n"
        "  ]\r\n"
        "}\r\n");
    // The reference holds three spots and a grid, yet neither is written for an ideal grid; the
    // image entry then closes the object without a trailing comma.
    EXPECT_EQ(
        CalibrationFileText(true, s, HandReference(true), Date),
        "{\r\n"
        "  \"format\": \"OrvoSHartman calibration\",\r\n"
        "  \"version\": 1,\r\n"
        "  \"created\": \"2026-12-27 22:05\",\r\n"
        "  \"source\": \"ideal grid (nominal pitch 30.000 px)\",\r\n"
        "  \"sensor\": {\"pitch_um\": 150, \"lenslet_focal_mm\": 5.2, \"pixel_um\": 5, \"wavelength_nm\": 632.8},\r\n"
        "  \"image\": {\"width\": 640, \"height\": 480}\r\n"
        "}\r\n");
    // The same values as in the JSON form, with the creation time and the source moved into
    // comment lines, where the reader takes no values from them.
    EXPECT_EQ(CalibrationFileText(false, s, HandReference(false), Date),
              "# OrvoSHartman calibration, 2026-12-27 22:05\r\n"
              "# source: reference image flat.fits\r\n"
              "pitch_um = 150\r\n"
              "lenslet_focal_mm = 5.2\r\n"
              "pixel_um = 5\r\n"
              "wavelength_nm = 632.8\r\n"
              "image_width = 640\r\n"
              "image_height = 480\r\n"
              "grid_pitch_px = 30.3000\r\n"
              "grid_rotation_deg = -1.2346\r\n"
              "# spot i j x y   (reference spot centroids [px], lenslet index i, j)\r\n"
              "spot 0 -1 10.5000 20.2500\r\n"
              "spot 1 -1 40.1235 20.0001\r\n"
              "spot 0 0 10.5000 50.3000\r\n");
    // An invalid reference still gives a file that carries the sensor: the source is empty, the
    // image size is 0 and there are no grid or spot lines.
    EXPECT_EQ(CalibrationFileText(false, s, TSHReference{}, Date), "# OrvoSHartman calibration, 2026-12-27 22:05\r\n"
                                                                   "# source: \r\n"
                                                                   "pitch_um = 150\r\n"
                                                                   "lenslet_focal_mm = 5.2\r\n"
                                                                   "pixel_um = 5\r\n"
                                                                   "wavelength_nm = 632.8\r\n"
                                                                   "image_width = 0\r\n"
                                                                   "image_height = 0\r\n");
}

// Every JSON file we write is JSON to Python, and reads back through our reader: reference
// image, ideal grid, invalid reference, and descriptions with a quote, a backslash and
// control characters (a file name holding a tab or a line break).
TEST(SHCalibrationFile, WrittenJsonIsJson)
{
    test::TTempDir dir;
    struct Case
    {
        const char* name;
        TSHReference ref;
    };
    TSHReference quoted = HandReference(false);
    quoted.Description = "reference image C:\\flat \"1\".fits";
    TSHReference control = HandReference(false);
    // The character with code 1 has no short escape in JSON, unlike the tab and the line breaks,
    // so it needs the numeric one.
    control.Description = std::string("reference image a\tb\nc\rd") + char(1) + ".fits";
    TSHReference real;
    ASSERT_TRUE(
        ReferenceFromImage(sh_test::SceneFrame("lattice40"), Sensor30(), TSpotOptions{}, "f.fits", real, 65535));
    Case cases[] = {{"image", std::move(real)},
                    {"ideal", HandReference(true)},
                    {"invalid", TSHReference{}},
                    {"quoted", std::move(quoted)},
                    {"control", std::move(control)}};
    for (const Case& c : cases)
    {
        // The ending in capitals checks that the choice of the form ignores case: Python would
        // reject the key = value text.
        const std::string file = dir / (std::string(c.name) + ".JSON");
        WriteCalibrationFile(file, Sensor30(), c.ref);
        // Python prints the decoded source and the number of spots, 0 when the file has no such
        // list. Comparing the source with Description shows that the escapes decode to the
        // original characters and not merely that the file parses.
        const auto run = test::RunTool({test::Python(), "-c",
                                        "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
                                        "print(d['source']); print(len(d.get('spots', [])))",
                                        file});
        EXPECT_EQ(run.ExitCode, 0) << c.name << ": " << run.Output;
        EXPECT_EQ(run.Output, c.ref.Description + "\n" +
                                  std::to_string(c.ref.Valid && !c.ref.IdealGrid ? c.ref.Spots.size() : 0) + "\n")
            << c.name;
        TSHSensor s;
        bool found = false;
        TSHReference back;
        std::string error;
        const bool ok = ReadCalibrationFile(file, s, found, back, error);
        // The references made by hand have three spots, so reading them may fail on the count. The
        // sensor must be found even then, as the next check demands.
        EXPECT_TRUE(ok || c.ref.Spots.size() == 3) << c.name << ": " << error;
        EXPECT_TRUE(found) << c.name;
    }
}

TEST(SHCalibrationFile, RoundTrip)
{
    TSHReference ref;
    ASSERT_TRUE(
        ReferenceFromImage(sh_test::SceneFrame("lattice40"), Sensor30(), TSpotOptions{}, "flat.fits", ref, 65535));
    test::TTempDir dir;
    TSHSensor sensor = Sensor30();
    // Ten significant digits, as many as the writer keeps, so the value must come back exactly.
    sensor.LensletFocalMm = 6.123456789;
    // The ending selects the form when writing, so the loop covers JSON and key = value text with
    // the same checks.
    for (const char* name : {"cal.json", "cal.txt"})
    {
        WriteCalibrationFile(dir / name, sensor, ref);
        // None of these values equals the one written, so a key the reader missed would show up
        // below. The stale error text likewise checks that a success clears it.
        TSHSensor s{1, 1, 1, 1};
        bool found = false;
        TSHReference back;
        std::string error = "stale";
        ASSERT_TRUE(ReadCalibrationFile(dir / name, s, found, back, error)) << error;
        EXPECT_TRUE(error.empty());
        EXPECT_TRUE(found);
        EXPECT_EQ(s.PitchUm, sensor.PitchUm);
        EXPECT_EQ(s.LensletFocalMm, sensor.LensletFocalMm);
        EXPECT_EQ(s.PixelUm, sensor.PixelUm);
        EXPECT_EQ(s.WavelengthNm, sensor.WavelengthNm);
        EXPECT_TRUE(back.Valid);
        EXPECT_FALSE(back.IdealGrid);
        // The description names the file that was read, not the source stored inside it.
        EXPECT_EQ(back.Description, std::string("calibration file ") + name);
        EXPECT_EQ(back.ImageWidth, 1260);
        EXPECT_EQ(back.ImageHeight, 1260);
        ASSERT_EQ(back.Spots.size(), ref.Spots.size());
        for (size_t i = 0; i < ref.Spots.size(); ++i)
        {
            EXPECT_EQ(back.Spots[i].Col, ref.Spots[i].Col);
            EXPECT_EQ(back.Spots[i].Row, ref.Spots[i].Row);
            // Four decimals are written, so a coordinate may move by half of 1e-4; the extra 1e-12
            // allows for the binary rounding of the difference.
            EXPECT_LE(std::abs(back.Spots[i].X - ref.Spots[i].X), 0.5e-4 + 1e-12);
            EXPECT_LE(std::abs(back.Spots[i].Y - ref.Spots[i].Y), 0.5e-4 + 1e-12);
            // The file has no flux, so the reader fills in 1.
            EXPECT_EQ(back.Spots[i].Flux, 1);
        }
        // The file stores only the pitch and the rotation of the grid, so the origin and the steps
        // have to be worked out again from the rounded spots.
        EXPECT_NEAR(back.Grid.OriginX, ref.Grid.OriginX, 1e-4);
        EXPECT_NEAR(back.Grid.OriginY, ref.Grid.OriginY, 1e-4);
        EXPECT_NEAR(back.Grid.ColStepX, ref.Grid.ColStepX, 1e-4);
        EXPECT_NEAR(back.Grid.RowStepY, ref.Grid.RowStepY, 1e-4);
        EXPECT_NEAR(back.Grid.Pitch, ref.Grid.Pitch, 1e-4);
    }
}

// The reader's edge cases: form by the first character, aliases, separators, comments, comma
// decimals, tabs, spot lines, JSON spots as arrays and objects, sensor-only files, too few spots,
// no grid, and bad files. Every row: the text, the result, the error, the sensor afterwards
// (from {1, 2, 3, 4}), sensor found, spot count and the first spot's (Col, Row).
std::string SpotLines(int32_t n, const char* prefix = "spot")
{
    // Lays the spots out in rows of four, 30 px apart, with a decimal point in x and a decimal
    // comma in y. For k = 5 the line is "spot 1 1 40.5 50,25".
    std::string t;
    for (int32_t k = 0; k < n; ++k)
        t += std::string(prefix) + " " + std::to_string(k % 4) + " " + std::to_string(k / 4) + " " +
             std::to_string(10 + 30 * (k % 4)) + ".5 " + std::to_string(20 + 30 * (k / 4)) + ",25\r\n";
    return t;
}

std::string JsonSpots(int32_t n)
{
    // The same layout with whole numbers as JSON arrays: k = 5 gives [1, 1, 40, 50].
    std::string t;
    for (int32_t k = 0; k < n; ++k)
        t += std::string(k ? ", " : "") + "[" + std::to_string(k % 4) + ", " + std::to_string(k / 4) + ", " +
             std::to_string(10 + 30 * (k % 4)) + ", " + std::to_string(20 + 30 * (k / 4)) + "]";
    return "[" + t + "]";
}

TEST(SHCalibrationFile, ReaderEdgeCases)
{
    // The wavelength is left out on purpose: the sensor counts as found without it, and the
    // caller's value of 4 must survive.
    const std::string sensorKeys = "pitch_um = 150\nlenslet_focal_mm = 5.2\npixel_um = 5\n";
    const std::string neither = "The calibration file contains neither the sensor parameters nor reference spots.";
    // The braces balance, 5001 opened around the innermost object and 5001 closed, so the text is
    // valid JSON and only its depth can be the reason for the refusal.
    std::string deep = "{\"sensor\": ";
    for (int32_t i = 0; i < 5000; ++i)
        deep += "{\"sensor\": ";
    deep += "{\"pitch_um\": 7}";
    for (int32_t i = 0; i < 5001; ++i)
        deep += "}";
    // A little-endian byte-order mark, then each character followed by a zero byte, so no key is
    // recognised and the text counts as one without any content.
    std::string utf16 = "\xFF\xFE";
    for (char ch : sensorKeys)
        utf16 += std::string(1, ch) + '\0';
    struct Case
    {
        const char* what;
        std::string text;
        bool ok;
        std::string error; // a prefix
        TSHSensor sensor;
        bool found;
        size_t spots;
        int32_t col0, row0;
    };
    // Four different values, so that a key left alone and a key stored in the wrong field both
    // show.
    const TSHSensor start{1, 2, 3, 4};
    // Some rows fix less obvious rules. Of two aliases for one value the later wins, so 5.1 gives
    // way to 5.3. Values read before a failure stay in the sensor, and the pitch inside "grid"
    // does not replace the sensor's. Spot lines with too few or unreadable coordinates are
    // skipped, while index words are accepted, which gives 13 and 14 spots. Too few spots leave
    // the list empty, but a failed grid fit keeps its 12.
    const Case cases[] = {
        {"text keys", sensorKeys + "wavelength_nm = 532", true, "", {150, 5.2, 5, 532}, true, 0, 0, 0},
        {"aliases, colon, comma, tab, comment, case",
         "LENSLET_PITCH_UM: 148,5 # measured\nfocal_mm\t= 5.1\nPixel_Size_UM = 4.8\nlenslet_focal_length_mm=5.3",
         true,
         "",
         {148.5, 5.3, 4.8, 4},
         true,
         0,
         0,
         0},
        {"wavelength only", "wavelength_nm = 600", false, neither, {1, 2, 3, 600}, false, 0, 0, 0},
        {"unknown keys and plain lines", "hello\nfoo = 3\nversion = 2", false, neither, start, false, 0, 0, 0},
        {"spots in capitals, bad and short spot lines",
         sensorKeys + SpotLines(12, "SPOT") + "spot 1 2 x 3\nspot 1 2 3\nSpot\t5\t6\t7.5\t8",
         true,
         "",
         {150, 5.2, 5, 4},
         true,
         13,
         0,
         0},
        {"a spot line with index words",
         sensorKeys + SpotLines(12) + "spot a b 1.5 2.5\nspot $A 1e3 1 2",
         true,
         "",
         {150, 5.2, 5, 4},
         true,
         14,
         0,
         0},
        {"too few spots",
         sensorKeys + SpotLines(11),
         false,
         "The calibration file contains only 11 reference spots.",
         {150, 5.2, 5, 4},
         true,
         0,
         0,
         0},
        {"no grid",
         SpotLines(0) +
             []
             {
                 std::string t;
                 // All twelve spots claim the lattice place (3, 3), so the count is sufficient but
                 // no column or row step can be fitted.
                 for (int32_t k = 0; k < 12; ++k)
                     t += "spot 3 3 " + std::to_string(k) + " 1\n";
                 return t;
             }(),
         false, "The reference spots of the calibration file do not form a grid.", start, false, 12, 3, 3},
        {"CR-only line ends",
         "pitch_um = 140\rlenslet_focal_mm = 5\rpixel_um = 7\r",
         true,
         "",
         {140, 5, 7, 4},
         true,
         0,
         0,
         0},
        {".json name holding text is text", sensorKeys, true, "", {150, 5.2, 5, 4}, true, 0, 0, 0},
        {"JSON",
         "  \r\n\t{\"sensor\": {\"Pitch_UM\": 150, \"focal_mm\": 5.2, \"pixel_um\": 5}, \"wavelength_nm\": 500, "
         "\"grid\": {\"pitch_um\": 99}, \"spots\": " +
             JsonSpots(12) + "}",
         true,
         "",
         {150, 5.2, 5, 500},
         true,
         12,
         0,
         0},
        {"JSON spot objects, short arrays and others",
         "{\"pixel_um\": 5, \"spots\": [{\"x\": 1.5, \"y\": 2}, [1, 2, 3], \"s\", 7, {\"i\": 2, \"j\": \"q\", \"x\": "
         "1}]}",
         false,
         "The calibration file contains only 2 reference spots.",
         {1, 2, 5, 4},
         false,
         0,
         0,
         0},
        {"JSON spots holding strings", "{\"spots\": [[\"a\", \"b\", \"c\", \"d\"]]}", false,
         "The calibration file contains only 1 reference spots.", start, false, 0, 0, 0},
        {"JSON Spots (case matters)",
         "{\"Spots\": " + JsonSpots(12) +
             ", \"pitch_um\": 1, \"focal_mm\": 1, "
             "\"pixel_um\": 1}",
         true,
         "",
         {1, 1, 1, 4},
         true,
         0,
         0,
         0},
        {"JSON image size, huge indices and sizes",
         "{\"image\": {\"width\": 1e30, \"height\": 480.5}, \"spots\": [[1e30, -3e9, 1, 2]]}", false,
         "The calibration file contains only 1 reference spots.", start, false, 0, 0, 0},
        {"an array root is text, not JSON", "[1, 2]", false, neither, start, false, 0, 0, 0},
        {"text after the JSON object", "{\"a\": 1} x", false, "Invalid JSON: ", start, false, 0, 0, 0},
        {"truncated JSON", "{\"pitch_um\": 150, \"spots\": [[0, 0, 1,", false, "Invalid JSON: ", start, false, 0, 0, 0},
        {"NaN token", "{\"pitch_um\": NaN}", false, "Invalid JSON: ", start, false, 0, 0, 0},
        {"Infinity token", "{\"pitch_um\": Infinity}", false, "Invalid JSON: ", start, false, 0, 0, 0},
        {"beyond double", "{\"pitch_um\": 1e999}", false, "Invalid JSON: ", start, false, 0, 0, 0},
        // Nesting beyond any calibration is refused while parsing, before it costs memory.
        {"deep nesting", deep, false, "Invalid JSON: nested deeper than 64 levels", start, false, 0, 0, 0},
        {"30 MB of brackets", "{\"spots\": " + std::string(30 << 20, '['), false,
         "Invalid JSON: nested deeper than 64 levels", start, false, 0, 0, 0},
        {"byte-order mark", "\xEF\xBB\xBF{\"pitch_um\": 150}", false, neither, start, false, 0, 0, 0},
        {"UTF-16", utf16, false, neither, start, false, 0, 0, 0},
        {"binary garbage", std::string("\x00\x01\xFE\xFF=\x80:\x7F\n\x00spot \x01 2 3 4", 22), false,
         "The calibration file contains only 1 reference spots.", start, false, 0, 0, 0},
        {"empty", "", false, neither, start, false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        TSHSensor s = start;
        // Starts as the opposite of the expected value, and ref starts as valid, so the reader has
        // to set both itself on every path, early failures included.
        bool found = !c.found;
        TSHReference ref;
        ref.Valid = true;
        std::string error;
        const bool ok = ReadCalibrationText(c.text, "/data/cal.json", s, found, ref, error);
        EXPECT_EQ(ok, c.ok) << c.what << ": " << error;
        // Only the start is compared, since the JSON messages go on with details of the parser. An
        // empty expectation would match any text, which is why the next check asks for a truly
        // empty error.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what << ": " << error;
        if (c.error.empty())
        {
            EXPECT_TRUE(error.empty()) << c.what;
        }
        EXPECT_EQ(s.PitchUm, c.sensor.PitchUm) << c.what;
        EXPECT_EQ(s.LensletFocalMm, c.sensor.LensletFocalMm) << c.what;
        EXPECT_EQ(s.PixelUm, c.sensor.PixelUm) << c.what;
        EXPECT_EQ(s.WavelengthNm, c.sensor.WavelengthNm) << c.what;
        EXPECT_EQ(found, c.found) << c.what;
        // A file with the sensor alone is read successfully but gives no reference, so Valid needs
        // spots as well.
        EXPECT_EQ(ref.Valid, c.ok && c.spots > 0) << c.what;
        EXPECT_EQ(ref.Spots.size(), c.spots) << c.what;
        if (c.ok && c.spots > 0)
        {
            EXPECT_EQ(ref.Spots[0].Col, c.col0) << c.what;
            EXPECT_EQ(ref.Spots[0].Row, c.row0) << c.what;
            EXPECT_EQ(ref.Description, "calibration file cal.json");
            EXPECT_TRUE(ref.Grid.Valid);
        }
    }

    // Values read: image size rounded half to even; comma decimals in spot lines.
    TSHSensor s;
    bool found;
    TSHReference ref;
    std::string error;
    ASSERT_TRUE(ReadCalibrationText(sensorKeys + "image_width = 640.5\nheight: 481.5\n" + SpotLines(12), "c.txt", s,
                                    found, ref, error))
        << error;
    // Halves go to the even neighbour: 640.5 gives 640 and 481.5 gives 482. The second size also
    // uses the short key with a colon.
    EXPECT_EQ(ref.ImageWidth, 640);
    EXPECT_EQ(ref.ImageHeight, 482);
    EXPECT_EQ(ref.Spots[0].X, 10.5);
    EXPECT_EQ(ref.Spots[0].Y, 20.25);
    EXPECT_FALSE(ReadCalibrationFile(test::TTempDir().File("none.json"), s, found, ref, error));
    // The 16 characters are the fixed start of the message; the path after it changes with each
    // temporary folder.
    EXPECT_EQ(error.substr(0, 16), "File not found: ");
}

TEST(SHCalibrationFile, ScratchKeys)
{
    CalibrationScratch c;
    // NaN marks a parameter as not read yet, which tells a missing key from a value of 0.
    EXPECT_TRUE(std::isnan(c.PitchUm) && std::isnan(c.LensletFocalMm) && std::isnan(c.PixelUm) &&
                std::isnan(c.WavelengthNm));
    // Blanks around the key and its case are ignored, and sizes round half to even: 2.5 gives 2
    // and 3.5 gives 4.
    ApplyCalibrationKey(c, "  Image_Width ", 2.5);
    ApplyCalibrationKey(c, "height", 3.5);
    EXPECT_EQ(c.ImageWidth, 2);
    EXPECT_EQ(c.ImageHeight, 4);
    ApplyCalibrationKey(c, "width", 3e9); // beyond 32 bits: not taken
    // A NaN cannot be converted to an integer, so it must leave the earlier size in place.
    ApplyCalibrationKey(c, "height", kNaN);
    EXPECT_EQ(c.ImageWidth, 2);
    EXPECT_EQ(c.ImageHeight, 4);
    // The measured pitch of the grid is in pixels and must not end up as the sensor's pitch; an
    // unknown key changes nothing.
    ApplyCalibrationKey(c, "grid_pitch_px", 30);
    ApplyCalibrationKey(c, "version", 30);
    EXPECT_TRUE(std::isnan(c.PitchUm));
}

// Guards the reading and the grid fit against work that grows out of proportion with the number of
// spots, and checks that nothing is lost at that size.
TEST(SHCalibrationFile, MillionSpotLines)
{
    std::string text = "pitch_um = 150\nlenslet_focal_mm = 5.2\npixel_um = 5\n";
    // The longest line, "spot 999 999 9990 9990" with its line end, has 23 characters, so a
    // million lines fit without the string being moved while it grows.
    text.reserve(30'000'000);
    for (int32_t r = 0; r < 1000; ++r)
        for (int32_t c = 0; c < 1000; ++c)
            text += "spot " + std::to_string(c) + " " + std::to_string(r) + " " + std::to_string(c * 10) + " " +
                    std::to_string(r * 10) + "\n";
    TSHSensor s;
    bool found;
    TSHReference ref;
    std::string error;
    ASSERT_TRUE(ReadCalibrationText(text, "big.txt", s, found, ref, error)) << error;
    EXPECT_EQ(ref.Spots.size(), 1000000u);
    // The spots lie exactly 10 px apart at whole coordinates, so the tolerance covers just the
    // rounding summed over a million of them.
    EXPECT_NEAR(ref.Grid.Pitch, 10, 1e-9);
}

TEST(SHCalibrationFile, WriteFailureRaises)
{
    test::TTempDir dir;
    // The parent folders do not exist and the writer must not create them or fail silently; the
    // caller learns of it through the exception, as the function returns no error text.
    EXPECT_THROW(WriteCalibrationFile(dir / "missing/folder/cal.json", TSHSensor{}, TSHReference{}),
                 platform::EInOutError);
}

} // namespace
