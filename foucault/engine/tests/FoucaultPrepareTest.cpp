// Preparation of Foucaultgram files (FITS, PNG; mono and colour; dark frames built by the
// calibration unit; hot pixels; binning; every error text), the series helpers and the automatic
// pupil, and the synthetic renderer against the generator's three-dimensional ray trace. The
// files and truths come from foucault_gen.py.

#include "foucault/engine/FoucaultImages.h"
#include "foucault/engine/FoucaultSeries.h"
#include "framework/image/tests/FitsTestTools.h"
#include "platform/classlib/Format.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace foucault;
using framework::TOrvoCalibKind;

namespace
{

// The function-local static runs GeneratedDir on the first call only, so every test of the process
// shares one set of generated files. The slash added here lets callers append a bare file name.
const std::string& Dir()
{
    static const std::string dir = orvo::testing::GeneratedDir("foucault/engine/tests/foucault_gen.py") + "/";
    return dir;
}

// Returns the document by value. A caller that picks out one member of the result must copy it
// (const auto, not const auto&), because the temporary document is gone at the end of that
// statement. Text that is not JSON makes parse throw, which fails the calling test.
nlohmann::json Json(const std::string& name)
{
    return nlohmann::json::parse(orvo::testing::ReadTextFile(Dir() + name));
}

// A raw little-endian plane of doubles written by the generator.
TDoubleImage ReadPlane(const std::string& name, int32_t w, int32_t h)
{
    // The image constructor takes the height first, the reverse of this function's own parameters;
    // pixels are then addressed as [y][x].
    TDoubleImage img(h, w, 0.0);
    std::ifstream in(Dir() + name, std::ios::binary);
    // Reads exactly w * h doubles, 614400 bytes for a 320 x 240 plane, straight into the pixel
    // memory, so the rows must lie there in file order without gaps. A short file sets the
    // stream's fail bit and leaves the remaining pixels at 0. The check below is an EXPECT because
    // gtest's ASSERT macros need a function returning void.
    in.read(reinterpret_cast<char*>(img.Data()), std::streamsize(sizeof(double) * size_t(w) * size_t(h)));
    EXPECT_TRUE(in.good()) << name;
    return img;
}

// Only names the file and the knife position; no pixel is read until the item goes through
// PrepareFoucaultImage or a series evaluation.
TFoucaultImageItem Item(const std::string& name, double knife = 0)
{
    TFoucaultImageItem item;
    item.FileName = Dir() + name;
    item.KnifeMm = knife;
    return item;
}

// Two dark files chosen and switched on, but no masters built yet: that is left to the first
// DarkFrameStatus or ActiveCalibMasters call on the returned object. Each call gives a fresh
// object, so cases cannot see each other's masters.
TFoucaultDarkFrame DarkFrames()
{
    TFoucaultDarkFrame dark;
    dark.Enabled = true;
    dark.Files[TOrvoCalibKind::ockDark] = {Dir() + "dark_0.fits", Dir() + "dark_1.fits"};
    return dark;
}

} // namespace

// All comparisons are exact, the fractional 0.03 included, so a changed default has to be changed
// here as well. The series tests run on these defaults and depend on them too.
TEST(FoucaultPrepare, DefaultsOfTheSeriesOptions)
{
    const TImageSeriesOptions o = DefaultImageSeriesOptions();
    EXPECT_EQ(o.AxisDeg, 0);
    EXPECT_EQ(o.HalfAngleDeg, 25);
    EXPECT_EQ(o.BandRel, 0.03);
    EXPECT_EQ(o.Channel, TOrvoChannel::ocAuto);
    EXPECT_FALSE(o.Pupil.Valid);
    EXPECT_FALSE(o.NoLateralCorrection || o.NoWidthCorrection);
    EXPECT_EQ(o.SingleImage, -1);
    EXPECT_EQ(o.SingleCalib, TSingleCalibration::scAuto);
    EXPECT_EQ(o.SingleWidthUm, 30);
}

TEST(FoucaultPrepare, MonoFitsWithAndWithoutTheDarkFrame)
{
    std::string error;
    TFoucaultImageItem plain = Item("fg_1.fits", 0.5);
    PrepareFoucaultImage(error, plain, TOrvoChannel::ocAuto);
    ASSERT_EQ(error, "");
    ASSERT_TRUE(plain.Prepared);
    // A mono file asked for with the automatic channel reports luminance, and its description then
    // names no channel at all.
    EXPECT_EQ(plain.ChannelUsed, TOrvoChannel::ocLuminance);
    EXPECT_EQ(plain.Info.find(", channel"), std::string::npos) << plain.Info;
    EXPECT_EQ(plain.Bin, 1);
    EXPECT_EQ(plain.Exposure, 2.0);
    // The hot pixels of the sensor and of this frame are replaced and counted.
    EXPECT_NE(plain.Info.find(" hot pixels"), std::string::npos) << plain.Info;

    // DarkFrameStatus builds the masters and sets MastersReady; ActiveCalibMasters then hands them
    // out for the preparation. An empty status means the chosen frames are usable.
    TFoucaultDarkFrame dark = DarkFrames();
    std::string status;
    DarkFrameStatus(status, dark);
    ASSERT_EQ(status, "");
    EXPECT_TRUE(dark.MastersReady);
    TOrvoCalibMasters masters;
    ActiveCalibMasters(masters, dark);
    ASSERT_TRUE(masters.Valid && masters.HasDark);
    TFoucaultImageItem item = Item("fg_1.fits", 0.5);
    PrepareFoucaultImage(error, item, TOrvoChannel::ocAuto, masters);
    ASSERT_EQ(error, "");
    EXPECT_NE(item.Info.find(", dark subtracted"), std::string::npos) << item.Info;
    // Sensor hot pixels that the dark frames share vanish with the subtraction, which leaves one.
    // The leading comma and space are part of the search so that a count such as 11 or 21 does not
    // match.
    EXPECT_NE(item.Info.find(", 1 hot pixels"), std::string::npos) << item.Info; // the frame's own
    // The light comes back: the dark subtracted exactly (float32 files: within their rounding),
    // up to the pedestal the calibration keeps (the dark's median, 200).
    const TDoubleImage light = ReadPlane("fg_1_light.bin", 320, 240);
    // The constant offset is measured at one corner pixel and taken off everywhere else, so the
    // loop tests only whether the difference to the light is the same over the whole frame. With
    // 300 in the item and 100 in the light, the pedestal would be 200; its size is checked
    // separately at the end.
    const double pedestal = item.Data[5][5] - light[5][5];
    double worst = 0;
    // The pixel left out, x 20 and y 50, goes with the single hot pixel counted above: a replaced
    // value comes from its surroundings and need not equal the light.
    for (int32_t y = 0; y < 240; ++y)
        for (int32_t x = 0; x < 320; ++x)
            if (!(y == 50 && x == 20))
                worst = std::max(worst, std::abs(item.Data[y][x] - light[y][x] - pedestal));
    EXPECT_LT(worst, 2e-3);
    EXPECT_NEAR(pedestal, 200, 1);
}

TEST(FoucaultPrepare, DarkFrameStatusAndTheMastersOncePerChoice)
{
    struct Case
    {
        const char* what;
        // Changes a fresh DarkFrames() object, so a case states only how it differs from two
        // usable dark files; the last one changes nothing.
        std::function<void(TFoucaultDarkFrame&)> make;
        // A lone question mark stands for a text that is not compared word for word: only its
        // beginning is checked, and that something follows it.
        std::string status;
        // Checked twice: on the validity of the masters and on the description of an image
        // prepared with them.
        bool inUse;
    };
    const Case cases[] = {
        {"off", [](TFoucaultDarkFrame& d) { d.Enabled = false; }, "", false},
        {"no file", [](TFoucaultDarkFrame& d) { d.Files = {}; }, "Dark frame: choose the file.", false},
        {"legacy file",
         [](TFoucaultDarkFrame& d)
         {
             // The file list is emptied first, so the dark can come from LegacyFile alone.
             d.Files = {};
             d.LegacyFile = Dir() + "dark_0.fits";
         },
         "", true},
        {"missing file",
         [](TFoucaultDarkFrame& d) { d.Files[TOrvoCalibKind::ockDark] = {Dir() + "no_such_dark.fits"}; }, "?", false},
        {"two darks", [](TFoucaultDarkFrame&) {}, "", true},
    };
    for (const Case& c : cases)
    {
        TFoucaultDarkFrame dark = DarkFrames();
        c.make(dark);
        std::string status;
        DarkFrameStatus(status, dark);
        if (c.status == "?")
        {
            // rfind with position 0 can match only at the very start, so this is a test for a
            // prefix. The prefix has 12 characters, hence the size above 12 asks for at least one
            // character of explanation after it.
            EXPECT_EQ(status.rfind("Dark frame: ", 0), 0u) << c.what << ": " << status;
            EXPECT_GT(status.size(), 12u);
        }
        else
            EXPECT_EQ(status, c.status) << c.what;
        TOrvoCalibMasters masters;
        ActiveCalibMasters(masters, dark);
        EXPECT_EQ(masters.Valid, c.inUse) << c.what;
        // With the frames chosen and not usable, the image is prepared uncalibrated.
        std::string error;
        TFoucaultImageItem item = Item("fg_0.fits");
        PrepareFoucaultImage(error, item, TOrvoChannel::ocAuto, masters);
        EXPECT_EQ(error, "") << c.what;
        EXPECT_EQ(item.Info.find("dark subtracted") != std::string::npos, c.inUse) << c.what;
    }
    // Built once: a second call with MastersReady keeps the status even when the file vanishes.
    TFoucaultDarkFrame dark = DarkFrames();
    std::string status;
    DarkFrameStatus(status, dark);
    // The file list now names a missing file, but MastersReady is still set, so the next call
    // returns the earlier status without looking at the files. Code that changes Files must clear
    // the flag itself, or the old masters stay in use.
    dark.Files[TOrvoCalibKind::ockDark] = {Dir() + "gone.fits"};
    DarkFrameStatus(status, dark);
    EXPECT_EQ(status, "");
    dark.MastersReady = false; // the window clears it on every change of the files
    DarkFrameStatus(status, dark);
    EXPECT_NE(status, "");
}

TEST(FoucaultPrepare, PicturesChannelsBinningAndErrors)
{
    std::string error;
    TFoucaultImageItem colour = Item("colour.png");
    PrepareFoucaultImage(error, colour, TOrvoChannel::ocRed);
    ASSERT_EQ(error, "");
    EXPECT_EQ(colour.ChannelUsed, TOrvoChannel::ocRed);
    EXPECT_NE(colour.Info.find(", channel red"), std::string::npos) << colour.Info;
    TFoucaultImageItem green = Item("colour.png");
    PrepareFoucaultImage(error, green, TOrvoChannel::ocGreen);
    // The same pixel of the same picture must differ between the two channels; this shows that the
    // requested channel selects the data and not just the label in the description.
    EXPECT_LT(green.Data[118][161], colour.Data[118][161]);
    TFoucaultImageItem mono = Item("mono.png");
    // Asking for red on a mono picture is not an error: the preparation falls back to luminance
    // and reports it in ChannelUsed.
    PrepareFoucaultImage(error, mono, TOrvoChannel::ocRed);
    EXPECT_EQ(mono.ChannelUsed, TOrvoChannel::ocLuminance);
    EXPECT_EQ(mono.Info.find(", channel"), std::string::npos);

    // A colour picture with mono masters.
    TFoucaultDarkFrame dark = DarkFrames();
    TOrvoCalibMasters masters;
    // No DarkFrameStatus call comes before this one, so ActiveCalibMasters has to build the
    // masters itself. Were they left invalid, the picture below would be prepared uncalibrated and
    // give no error.
    ActiveCalibMasters(masters, dark);
    TFoucaultImageItem wrong = Item("colour.png");
    PrepareFoucaultImage(error, wrong, TOrvoChannel::ocAuto, masters);
    EXPECT_EQ(error.rfind("Dark frame: ", 0), 0u) << error;
    EXPECT_NE(error.find(" - colour.png."), std::string::npos) << error;
    EXPECT_EQ(wrong.Error, error);
    EXPECT_FALSE(wrong.Prepared);
    // Masters of another size.
    TFoucaultImageItem other = Item("big.fits");
    // Unlike unusable dark files, which leave the image uncalibrated, valid masters that do not
    // fit the picture make the preparation fail.
    PrepareFoucaultImage(error, other, TOrvoChannel::ocAuto, masters);
    EXPECT_NE(error.find("different size"), std::string::npos) << error;

    // 4000 x 3000 is binned by 3.
    TFoucaultImageItem big = Item("big.fits");
    // The error string still holds the text of the call before. The check after this call passes
    // only if a successful preparation empties it.
    PrepareFoucaultImage(error, big, TOrvoChannel::ocAuto);
    ASSERT_EQ(error, "");
    EXPECT_EQ(big.Bin, 3);
    // 4000 / 3 rounds down to 1333: one column is left over and fills no whole bin. The 3000 rows
    // divide evenly into 1000.
    EXPECT_EQ(big.Data.Width(), 1333);
    EXPECT_EQ(big.Data.Height(), 1000);
    EXPECT_TRUE(big.Info.ends_with(", binned 3x3")) << big.Info;

    // A missing file: the loader's text, the item unprepared and emptied.
    TFoucaultImageItem missing = Item("no_such_file.fits");
    // The item starts as if an earlier preparation had succeeded, with a 2 x 2 image, so the
    // checks see that a failure clears old results and does not leave them beside the error.
    missing.Prepared = true;
    missing.Data = TDoubleImage(2, 2, 1.0);
    PrepareFoucaultImage(error, missing, TOrvoChannel::ocAuto);
    EXPECT_NE(error, "");
    EXPECT_EQ(missing.Error, error);
    EXPECT_FALSE(missing.Prepared);
    EXPECT_TRUE(missing.Data.Empty());
    EXPECT_EQ(missing.Bin, 1);
    // An unreadable file.
    orvo::testing::TTempDir tmp;
    // The text opens like a FITS header, with the keyword SIMPLE padded to eight characters, so a
    // look at the first bytes alone would accept it. It is far shorter than the 2880 byte block a
    // FITS header fills.
    orvo::testing::WriteTextFile(tmp / "junk.fits", "SIMPLE  = no, this is not a FITS file");
    TFoucaultImageItem junk;
    junk.FileName = tmp / "junk.fits";
    PrepareFoucaultImage(error, junk, TOrvoChannel::ocAuto);
    EXPECT_NE(error, "");
    EXPECT_FALSE(junk.Prepared);
}

TEST(FoucaultPrepare, SeriesHelpersAndTheAutomaticPupil)
{
    TFoucaultImageItems items;
    for (int k = 0; k < 3; ++k)
        items.push_back(Item("fg_" + std::to_string(k) + ".fits", 0.1 * k));
    std::string error;
    for (TFoucaultImageItem& item : items)
        PrepareFoucaultImage(error, item, TOrvoChannel::ocAuto);
    // Copied with const auto on purpose: a reference would point into the temporary document that
    // Json returned.
    const auto truth = Json("files.json")["pupil"];
    const TPupil p = AutoPupilFromImages(items);
    ASSERT_TRUE(p.Valid);
    EXPECT_NEAR(p.X, truth["x"].get<double>(), 0.5);
    EXPECT_NEAR(p.Y, truth["y"].get<double>(), 0.5);
    EXPECT_NEAR(p.R, truth["r"].get<double>(), 0.5);

    // The maximum of the series; another size is skipped.
    TFoucaultImageItem big = Item("big.fits");
    PrepareFoucaultImage(error, big, TOrvoChannel::ocAuto);
    // The binned 1333 x 1000 image becomes item 3, after three of 320 x 240. The first prepared
    // and enabled item sets the size of the maximum image, so this one is passed over until the
    // others are disabled.
    items.push_back(std::move(big));
    TDoubleImage m;
    MaxImageOfSeries(m, items);
    ASSERT_EQ(m.Width(), 320);
    // The 0.0 in the expected maximum is a floor: where all three images are negative, the result
    // is 0 and not the largest of them.
    for (int32_t x : {5, 160, 230})
        EXPECT_EQ(m[118][x], std::max({items[0].Data[118][x], items[1].Data[118][x], items[2].Data[118][x], 0.0}));
    // The factor comes from the first item that is prepared and enabled, else from the first
    // prepared one, else it is 1. The four checks walk down that list: item 0 gives 1, item 3
    // gives 3 once the others are off, item 0 gives 1 again when all are off, and the cleared list
    // gives 1.
    EXPECT_EQ(SeriesBinFactor(items), 1);
    items[0].Enabled = items[1].Enabled = items[2].Enabled = false;
    EXPECT_EQ(SeriesBinFactor(items), 3); // the first prepared and enabled item
    MaxImageOfSeries(m, items);
    EXPECT_EQ(m.Width(), 1333);
    items[3].Enabled = false;
    EXPECT_EQ(SeriesBinFactor(items), 1); // the first prepared one
    // All four items are disabled by now, so this also shows that clearing does not depend on
    // Enabled.
    ClearPreparedImages(items);
    for (const TFoucaultImageItem& item : items)
        EXPECT_TRUE(!item.Prepared && item.Data.Empty());
    EXPECT_EQ(SeriesBinFactor(items), 1);
    // m still holds the 1333 pixel wide image from before; with nothing prepared it must come back
    // empty, not unchanged.
    MaxImageOfSeries(m, items);
    EXPECT_TRUE(m.Empty());
    EXPECT_FALSE(AutoPupilFromImages(items).Valid);
    EXPECT_FALSE(AutoPupilFromImages({}).Valid);

    // Binned pixels and back.
    const TPupil full{161.5, 118, 70, true};
    // A factor of 0 has to act like a usable one: a plain division by it would leave no finite
    // position to convert back.
    for (int32_t f : {0, 1, 2, 3, 5})
    {
        const TPupil b = PupilToBinned(full, f);
        const TPupil back = PupilFromBinned(b, f);
        EXPECT_NEAR(back.X, full.X, 1e-12) << f;
        EXPECT_NEAR(back.Y, full.Y, 1e-12) << f;
        EXPECT_NEAR(back.R, full.R, 1e-12) << f;
        EXPECT_TRUE(back.Valid);
    }
    // Binned pixel 0 covers the full pixels 0 to 2, whose centre is 1, so the position shifts by 1
    // before the division: (161.5 - 1) / 3 = 53.5, and back 53.5 * 3 + 1 = 161.5. The radius is a
    // length and is only divided, 70 / 2 = 35.
    EXPECT_EQ(PupilToBinned(full, 3).X, (161.5 - 1) / 3);
    EXPECT_EQ(PupilToBinned(full, 2).R, 35);
}

// Pictures are prepared side by side only as far as half the memory holds their preparations: a
// 12000 x 12000 picture costs 4.6 GB to prepare. The sizes come from the headers: these files
// declare their pictures and hold none.
TEST(FoucaultPrepare, PreparationsSideBySideAsTheMemoryHolds)
{
    orvo::testing::TTempDir dir;
    // The flags are set by hand: prepared is true here without any pixels, which is enough because
    // only items still to be prepared count towards the memory.
    auto picture = [&](const std::string& name, int64_t side, bool enabled = true, bool prepared = false)
    {
        TFoucaultImageItem item;
        item.FileName = dir.File(name);
        orvo::testing::WriteTextFile(item.FileName, framework::fitstest::HeaderWithoutData(side, side));
        item.Enabled = enabled;
        item.Prepared = prepared;
        return item;
    };
    const TFoucaultImageItem large = picture("large.fits", 12000), small = picture("small.fits", 1000);
    TFoucaultImageItem missing;
    missing.FileName = dir.File("gone.fits");
    // Held in 64 bits, since 24 of these units are far beyond a 32-bit integer.
    constexpr int64_t GB = int64_t(1) << 30;
    // A large picture has 144 million pixels and costs about 4.6e9 bytes. Half of 24 GB is 12.9e9
    // bytes, which holds 2 of them; half of 64 GB is 34.4e9, which holds 7; half of 4 GB holds
    // none, and the answer is still 1 so that work goes on.
    const struct
    {
        const char* what;
        TFoucaultImageItems items;
        size_t threads;
        int64_t memory;
        // The largest picture still to be prepared sets the cost for all, so one large among small
        // ones gives 2. The number of pictures is no limit: three small ones with 8 threads give
        // 8. Disabled, prepared and unreadable items do not count, and the result never falls
        // below 1 in these cases, even with no threads or a memory of 0.
        size_t sideBySide;
    } cases[] = {
        {"large pictures, 24 GB", {large, large, large, large}, 15, 24 * GB, 2},
        {"large pictures, 64 GB", {large, large, large, large}, 15, 64 * GB, 7},
        {"large pictures, 4 GB", {large, large, large}, 15, 4 * GB, 1},
        {"one large among small", {small, small, large, small}, 8, 24 * GB, 2},
        {"small pictures", {small, small, small}, 8, 24 * GB, 8},
        {"a large one disabled", {small, picture("off.fits", 12000, false), small}, 8, 24 * GB, 8},
        {"a large one prepared", {small, picture("done.fits", 12000, true, true), small}, 8, 24 * GB, 8},
        {"an unreadable file", {small, missing}, 8, 24 * GB, 8},
        {"no threads", {small}, 0, 24 * GB, 1},
        {"memory unknown", {large, large}, 8, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreparationsSideBySide(c.items, c.threads, c.memory), c.sideBySide) << c.what;
}

TEST(FoucaultSynth, RendersEqualTheGeneratorsRayTrace)
{
    const auto truth = Json("foucaultgrams.json");
    for (const auto& c : truth["renders"])
    {
        const auto& m = c["model"];
        const auto& k = c["knife"];
        TSynthMirror s;
        s.Mirror.DiameterMm = 200;
        s.Mirror.RocMm = 2000;
        s.Mirror.ConicTarget = -1;
        // The generator's models may leave keys out; value() then supplies the default given here.
        // These defaults must agree with those of the generator, or the two sides render different
        // mirrors.
        s.Mirror.Source = m.value("fixed", false) ? TFoucaultSource::fsFixed : TFoucaultSource::fsMoving;
        s.ActualConic = m.value("actual", -1.0);
        s.BumpNm = m.value("bump_nm", 0.0);
        s.EdgeNm = m.value("edge_nm", 0.0);
        s.AstigNm = m.value("astig_nm", 0.0);
        s.AstigAngleDeg = m.value("astig_deg", 0.0);
        s.ImageSize = c["size"];
        s.PupilRadiusPx = c["radius_px"];
        s.ShadowWidthMm = k.value("width_mm", 0.03);
        s.AxisDeg = k.value("axis_deg", 0.0);
        // Noise is switched off because the ray trace is compared pixel by pixel, to a
        // ten-thousandth of the lit level.
        s.NoiseSigma = 0;
        s.LitLevel = k.value("lit", 0.9);
        s.BackgroundLevel = k.value("bg_level", 0.0);
        s.BackgroundSlope = k.value("bg_slope", 0.0);
        // The contains test has to come first: on a const nlohmann object, operator[] with a
        // missing key is undefined, not an empty value.
        if (k.contains("offset"))
        {
            s.OffsetX = k["offset"][0];
            s.OffsetY = k["offset"][1];
        }
        TDoubleImage img;
        RenderSynthFoucaultgram(img, s, k["knife_mm"], k.value("lateral_mm", 0.0));
        const TDoubleImage expected = ReadPlane(c["name"].get<std::string>() + ".bin", s.ImageSize, s.ImageSize);
        double worst = 0;
        for (int32_t y = 0; y < s.ImageSize; ++y)
            for (int32_t x = 0; x < s.ImageSize; ++x)
                worst = std::max(worst, std::abs(img[y][x] - expected[y][x]));
        std::printf("%-18s largest difference %.2e of the lit level\n", c["name"].get<std::string>().c_str(),
                    worst / s.LitLevel);
        // The limit scales with the lit level: at 0.9 no pixel may differ by 9e-5 or more.
        EXPECT_LT(worst, 1e-4 * s.LitLevel) << c["name"];
    }
}

TEST(FoucaultSynth, ZoneReadingsEqualTheRayTrace)
{
    const auto truth = Json("foucaultgrams.json");
    for (const auto& c : truth["zone_readings"])
    {
        const auto& m = c["model"];
        TSynthMirror s;
        // Only the source is set on the mirror. Diameter, radius of curvature and target conic
        // keep the TSynthMirror defaults, so the expected readings hold for those alone, and
        // changing a default breaks this test.
        s.Mirror.Source = m.value("fixed", false) ? TFoucaultSource::fsFixed : TFoucaultSource::fsMoving;
        s.ActualConic = m.value("actual", -1.0);
        s.BumpNm = m.value("bump_nm", 0.0);
        s.EdgeNm = m.value("edge_nm", 0.0);
        s.AstigNm = m.value("astig_nm", 0.0);
        s.AstigAngleDeg = m.value("astig_deg", 0.0);
        s.AxisDeg = c["axis"];
        // The slope by the central difference (step 1e-5 D) of heights near 2.5 mm limits the
        // agreement to about 1e-8 mm, 1e-7 on the flanks of a bump; the astigmatism enters the
        // slope only, not the height, which adds up to its amplitude (twice that with a fixed source).
        const double tolerance = 2e-7 + 2 * s.AstigNm * 1e-6; // twice for a fixed source
        for (const auto& row : c["rows"])
            EXPECT_NEAR(SynthZoneReading(s, row["rho"]), row["reading"].get<double>(), tolerance)
                << m.dump() << " rho " << row["rho"];
    }
    // The same conic as the target: no figure error anywhere.
    TSynthMirror flat;
    // The error must be exactly zero, with no tolerance, at 14 radii from 0 to 97.5. This needs a
    // default mirror whose actual conic equals its target and which has no bump or edge error.
    for (double rho = 0; rho <= 100; rho += 7.5)
        EXPECT_EQ(SynthFigureError(flat, rho), 0);
}

TEST(FoucaultSynth, SeedsReproduceImages)
{
    TSynthMirror s;
    s.ImageSize = 64;
    // A radius of 25 in a 64 pixel square leaves the corners outside the pupil, where the last two
    // checks compare pixels.
    s.PupilRadiusPx = 25;
    s.NoiseSigma = 0.02;
    s.ReadNoise = 0.01;
    s.ShotNoise = 0.01;
    s.StripeAmp = 0.005;
    s.HotPixels = 5;
    TDoubleImage a, b, c, d;
    RenderSynthFoucaultgram(a, s, 0.25, 0);
    RenderSynthFoucaultgram(b, s, 0.25, 0);
    RenderSynthFoucaultgram(c, s, -0.25, 0);
    // Only the seed changes between a and d, so any difference between them comes from the random
    // parts of the rendering.
    s.Seed = 2;
    RenderSynthFoucaultgram(d, s, 0.25, 0);
    double diff = 0;
    int32_t hot = 0;
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
        {
            ASSERT_EQ(a[y][x], b[y][x]);
            diff += std::abs(a[y][x] - d[y][x]);
            hot += a[y][x] > 0.5 ? 1 : 0;
            EXPECT_GE(a[y][x], 0);
            EXPECT_LE(a[y][x], 1.2);
        }
    // The sum runs over 4096 pixels, so 0.1 is a mean difference of just 2.4e-5: the check asks
    // whether the seed matters, not how strongly.
    EXPECT_GT(diff, 0.1);
    EXPECT_GE(hot, 4); // hot pixels may land on each other
    // Knife readings a and -a seed the noise alike: outside the pupil the images are equal.
    EXPECT_EQ(a[0][0], c[0][0]);
    EXPECT_EQ(a[63][1], c[63][1]);
}

TEST(FoucaultPrepare, GeneratedNoisyFoucaultgramBackground)
{
    const auto truth = Json("files.json")["noisy"];
    std::string error;
    TFoucaultImageItem item = Item("fg_noisy.fits", 1.0);
    PrepareFoucaultImage(error, item, TOrvoChannel::ocAuto);
    ASSERT_EQ(error, "");
    EXPECT_NE(item.Info.find(platform::Format(", %d hot pixels", {truth["hot"].get<int32_t>()})), std::string::npos)
        << item.Info;
    // The pupil is the generator's own and not a detected one, so an error in finding the pupil
    // cannot blur the test of the background fit.
    const TPupil pupil{truth["pupil"]["x"], truth["pupil"]["y"], truth["pupil"]["r"], true};
    TImageBackground bg;
    ASSERT_TRUE(FitImageBackground(item.Data, pupil, bg));
    EXPECT_NEAR(bg.Level, truth["level"].get<double>(), 1.0);
    EXPECT_NEAR(bg.GradX, truth["gx"].get<double>(), 0.01);
    EXPECT_NEAR(bg.GradY, truth["gy"].get<double>(), 0.01);
    EXPECT_NEAR(bg.Noise, truth["read_noise"].get<double>(), 0.05 * truth["read_noise"].get<double>());
    // The gain from a uniformly lit pupil (the shadow's own steep edges would count as noise).
    TFoucaultImageItem out = Item("fg_noisy_out.fits", 1.0);
    PrepareFoucaultImage(error, out, TOrvoChannel::ocAuto);
    ASSERT_EQ(error, "");
    TImageBackground lit;
    ASSERT_TRUE(FitImageBackground(out.Data, pupil, lit));
    ASSERT_FALSE(std::isnan(lit.Gain));
    EXPECT_NEAR(lit.Gain, truth["gain"].get<double>(), 0.1);
    // The column stripes: the kept profile follows the generator's offsets (less their line).
    ASSERT_TRUE(bg.StripesRemoved);
    // One profile value per image column. The loop below indexes the profile by the generator's
    // stripe list, which therefore must not be longer than these 300 entries.
    ASSERT_EQ(bg.ColumnProfile.size(), 300u);
    const TDoubleVector stripes = truth["stripes"];
    double sa = 0, sb = 0, sab = 0, saa = 0, sbb = 0;
    for (size_t x = 0; x < stripes.size(); ++x)
    {
        sa += stripes[x];
        sb += bg.ColumnProfile[x];
        sab += stripes[x] * bg.ColumnProfile[x];
        saa += stripes[x] * stripes[x];
        sbb += bg.ColumnProfile[x] * bg.ColumnProfile[x];
    }
    const double n = double(stripes.size());
    // The correlation coefficient computed from plain sums; dividing by n takes out the means. For
    // stripes 1, 2, 3 and a profile 2, 4, 6 the sums give (28 - 6 * 12 / 3) / sqrt((14 - 12) * (56
    // - 48)) = 4 / 4 = 1. A constant offset or another positive scale does not alter it, so the
    // shape alone is tested here, not the size of the stripes.
    const double corr = (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
    EXPECT_GT(corr, 0.9);
}

TEST(FoucaultPrepare, TiffAndTheCalibratedDescription)
{
    std::string error;
    TFoucaultImageItem tiff = Item("mono.tif");
    PrepareFoucaultImage(error, tiff, TOrvoChannel::ocAuto);
    ASSERT_EQ(error, "");
    EXPECT_EQ(tiff.ChannelUsed, TOrvoChannel::ocLuminance);
    EXPECT_EQ(tiff.Data.Width(), 320);
    EXPECT_GT(tiff.Data[118][161], tiff.Data[5][5]);

    TFoucaultDarkFrame dark = DarkFrames();
    // The flat is added to the two darks. With it the description switches from the dark
    // subtraction wording to the calibrated form that quotes the masters' own description.
    dark.Files[TOrvoCalibKind::ockFlat] = {Dir() + "flat.fits"};
    TOrvoCalibMasters masters;
    ActiveCalibMasters(masters, dark);
    ASSERT_TRUE(masters.Valid && masters.HasFlat) << dark.Status;
    TFoucaultImageItem item = Item("fg_0.fits");
    PrepareFoucaultImage(error, item, TOrvoChannel::ocAuto, masters);
    ASSERT_EQ(error, "");
    EXPECT_NE(item.Info.find(", calibrated (" + masters.Description + ")"), std::string::npos) << item.Info;
    EXPECT_EQ(item.Info.find("dark subtracted"), std::string::npos);
}

TEST(FoucaultPrepare, PngOfAPhysicalRender)
{
    std::string error;
    TFoucaultImageItem item = Item("moving_bump.png");
    PrepareFoucaultImage(error, item, TOrvoChannel::ocAuto);
    ASSERT_EQ(error, "");
    const TDoubleImage expected = ReadPlane("moving_bump.bin", 200, 200);
    ASSERT_EQ(item.Data.Width(), 200);
    double worst = 0;
    // The picture stores the render times 60000, rounded: a level of 0.9 becomes 54000, and 16
    // bits hold levels up to about 1.09. With the limit of 0.5, a pixel that is off by one count
    // fails.
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 200; ++x)
            worst = std::max(worst, std::abs(item.Data[y][x] - std::round(expected[y][x] * 60000)));
    EXPECT_LE(worst, 0.5);
}

TEST(FoucaultPrepare, GeneratedFitsSeriesToTheConic)
{
    // The series evaluation on files of the generator: prepared here, nulls against the ray-traced
    // zone readings, and the resulting run evaluated into the conic.
    const auto truth = Json("files.json")["series"];
    TFoucaultImageItems items;
    for (size_t k = 0; k < truth["files"].size(); ++k)
        items.push_back(Item(truth["files"][k].get<std::string>(), truth["knife"][k].get<double>()));
    TFoucaultMirror mirror;
    TCouderZones zones;
    for (const auto& z : truth["zones"])
        zones.push_back({z[0].get<double>(), z[1].get<double>()});
    TImageSeriesResult r;
    // The items go in unprepared, with file name and knife position only, so this one call covers
    // reading the files, finding the pupil and determining the nulls.
    EvaluateFoucaultSeries(r, items, mirror, zones, DefaultImageSeriesOptions());
    ASSERT_TRUE(r.Valid) << r.Error;
    TReadingRun run;
    run.FromImages = true;
    int within = 0;
    for (size_t k = 0; k < zones.size(); ++k)
    {
        const double reading = truth["readings"][k];
        EXPECT_NEAR(r.Zones[k].Null, reading, 0.01) << k << ": " << r.Zones[k].Status;
        // Besides the fixed limit of 0.01, this counts how often the true reading lies within
        // three of the null's own sigmas. One zone of the six may miss that, which still tells
        // whether the stated uncertainties are realistic.
        within += std::abs(r.Zones[k].Null - reading) < 3 * r.Zones[k].NullSigma ? 1 : 0;
        run.Values.push_back(r.Zones[k].Null);
        run.Sigmas.push_back(r.Zones[k].NullSigma);
    }
    EXPECT_GE(within, 5);
    // The run's values and sigmas were appended in the order of the zones, since EvaluateFoucault
    // gets no other link between a reading and its zone.
    const TFoucaultResult f = EvaluateFoucault(mirror, zones, {run});
    ASSERT_TRUE(f.Ok);
    EXPECT_NEAR(f.BestConic, truth["conic"].get<double>(), 0.03);
    std::printf("series from FITS files: conic %.4f +- %.4f, %d of 6 nulls within 3 sigma\n", f.BestConic,
                f.BestConicSigma, within);
}
