// The Qt-free result pictures, the synthetic interferogram and the luminance loader against the
// numpy fixtures of roddier_pictures_oracle.py.

#include "platform/classlib/Exception.h"
#include "roddier/shared/InterferogramRender.h"
#include "roddier/shared/RasterLuminanceLoad.h"
#include "roddier/shared/ResultsPicture.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace roddier;
namespace ot = orvo::testing;

namespace
{

// Checks picture output and image loading against files that a numpy script writes, plus small
// cases with values computed by hand. The fixture directory is a function-local static, so the
// script's output is requested on first use and shared by later tests in the process. ReadBin and
// ReadImage turn the raw files into arrays, which are compared with the statistics, the loader and
// the interferogram renderer. ErrorOf turns an exception into its text for the checks on messages.
// The noise test seeds the generator before rendering, because the noise sequence continues from
// one call to the next.
const std::string& Fixtures()
{
    static const std::string dir = ot::GeneratedDir("roddier/shared/tests/roddier_pictures_oracle.py");
    return dir;
}

std::string Fixture(const std::string& name)
{
    return Fixtures() + "/" + name;
}

// Reads the file as raw values of T in the machine's own byte order, without a header. Integer
// division drops an incomplete value at the end, and a file that cannot be opened gives an empty
// vector.
template <class T> std::vector<T> ReadBin(const std::string& name)
{
    std::ifstream f(Fixture(name), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<T> v(bytes.size() / sizeof(T));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}

// Arguments are width then height, while the array is built from rows then columns. The file is
// row by row, so pixel (x, y) is at y x w + x; the length check catches a fixture of another size
// or element type.
template <class T> framework::TArray2D<T> ReadImage(const std::string& name, int32_t w, int32_t h)
{
    const std::vector<T> v = ReadBin<T>(name);
    EXPECT_EQ(v.size(), size_t(w) * size_t(h)) << name;
    framework::TArray2D<T> a(h, w);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            a[y][x] = v[size_t(y) * w + x];
    return a;
}

// An empty string means that nothing was thrown, so a test can expect success with "" in the same
// table as the error texts.
std::string ErrorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const platform::Exception& e)
    {
        return e.what();
    }
    return "";
}

} // namespace

TEST(RgbImage, SizeAtLeastOneAndBlueGreenRedOrder)
{
    // Zero and negative sizes are raised to 1 instead of being refused.
    TRgbImage img = NewRgbImage(0, -3);
    EXPECT_EQ(img.Width, 1);
    EXPECT_EQ(img.Height, 1);
    img = NewRgbImage(4, 2);
    SetRgbPixel(RgbImageLine(img, 1), 2, 10, 20, 30);
    // Three bytes per pixel, so pixel 2 starts at byte 6. The colour went in as red 10, green 20,
    // blue 30 and is stored the other way round.
    const uint8_t* p = RgbImageLine(img, 1) + 6;
    EXPECT_EQ(p[0], 30);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    // The highest byte of the colour number lands in the first byte of the pixel, which is blue. A
    // TRgbColor therefore reads as blue, green, red from left to right, which matters for the
    // rainbow values below.
    SetColorPixel(RgbImageLine(img, 0), 3, 0x0A0B0C);
    EXPECT_EQ(RgbImageLine(img, 0)[9], 0x0A);
    EXPECT_EQ(RgbImageLine(img, 0)[11], 0x0C);
    SetGreyPixel(RgbImageLine(img, 0), 0, 77);
    EXPECT_EQ(RgbImageLine(img, 0)[0], 77);
    EXPECT_EQ(RgbImageLine(img, 0)[2], 77);
}

TEST(RgbImage, RainbowAtAndBetweenAnchors)
{
    struct Case
    {
        double V;
        TRgbColor C;
    };
    // Anchors lie at 0, 0.25, 0.5, 0.75 and 1 and run from blue over cyan, green and yellow to
    // red. Between them one channel changes linearly: 0.125 is halfway, 127.5, rounded to 128 =
    // 0x80. Values outside 0 to 1 take the nearest end.
    const Case cases[] = {{-1, 0xFF0000},    {0, 0xFF0000},   {0.125, 0xFF8000}, {0.25, 0xFFFF00},
                          {0.375, 0x80FF00}, {0.5, 0x00FF00}, {0.625, 0x00FF80}, {0.75, 0x00FFFF},
                          {0.875, 0x0080FF}, {1, 0x0000FF},   {2, 0x0000FF}};
    for (const Case& c : cases)
        EXPECT_EQ(RainbowColor(c.V), c.C) << c.V;
}

TEST(MapStatistics, AgainstNumpyOverTheMask)
{
    TWavefrontResult r;
    r.Wavefront = ReadImage<double>("stats_map.bin", 13, 11);
    r.Mask = ReadImage<uint8_t>("stats_mask.bin", 13, 11);
    std::ifstream f(Fixture("stats.txt"));
    double rms0, pv0;
    int bad0, valid0;
    f >> rms0 >> pv0 >> bad0 >> valid0;
    double rms, pv;
    int32_t bad, valid;
    ASSERT_TRUE(MapStatistics(r, false, rms, pv, bad, valid));
    // The tolerance is relative to the numpy value, so it holds for whatever unit the map has.
    EXPECT_NEAR(rms, rms0, 1e-12 * rms0);
    EXPECT_NEAR(pv, pv0, 1e-12 * pv0);
    EXPECT_EQ(bad, bad0);
    EXPECT_EQ(valid, valid0);
    // The used-terms map counts only at the SOR map's size.
    r.FilteredMap.Assign(11, 13, 5.0);
    // Here the used-terms map has the same 11 rows and 13 columns, so it is used. It is constant,
    // and RMS and PV do not depend on its level, so both are 0.
    ASSERT_TRUE(MapRmsPv(r, true, rms, pv));
    EXPECT_EQ(rms, 0);
    EXPECT_EQ(pv, 0);
    r.FilteredMap.Assign(11, 12, 5.0);
    // One column fewer: the size no longer fits, and the figures of the SOR map come back although
    // the used-terms map was asked for.
    ASSERT_TRUE(MapRmsPv(r, true, rms, pv));
    EXPECT_NEAR(rms, rms0, 1e-12 * rms0);
}

TEST(MapStatistics, FalseWithoutAValidValueOrAFittingMask)
{
    TWavefrontResult r;
    // Starts at 1, so the zeros below show that the outputs are written even when the result is
    // false.
    double rms = 1, pv = 1;
    int32_t bad = 1, valid = 1;
    EXPECT_FALSE(MapStatistics(r, false, rms, pv, bad, valid));
    EXPECT_EQ(rms, 0);
    EXPECT_EQ(bad, 0);
    r.Wavefront.Assign(3, 4, std::numeric_limits<double>::quiet_NaN());
    r.Mask.Assign(3, 4, 1);
    EXPECT_FALSE(MapStatistics(r, false, rms, pv, bad, valid));
    // The 3 x 4 pixels under the mask are not finite and count as bad; with none valid the result
    // is false.
    EXPECT_EQ(bad, 12);
    EXPECT_EQ(valid, 0);
    // A mask of another width is not applied in part: the count of bad pixels goes back to 0
    // although the map still holds NaN.
    r.Mask.Assign(3, 5, 1);
    EXPECT_FALSE(MapStatistics(r, false, rms, pv, bad, valid));
    EXPECT_EQ(bad, 0);
    r.Wavefront.Assign(1, 5, 2.0);
    r.Mask.Assign(1, 5, 1);
    r.Wavefront[0][4] = 4;
    ASSERT_TRUE(MapRmsPv(r, false, rms, pv));
    // Four values of 2 and one of 4 have mean 2.4. The squared deviations sum to 4 x 0.16 + 2.56 =
    // 3.2, divided by 5 gives 0.64, and the root is 0.8.
    EXPECT_NEAR(rms, 0.8, 1e-15);
    EXPECT_EQ(pv, 2);
}

TEST(RasterLuminance, EqualsTheFormulaBitForBit)
{
    struct Case
    {
        const char* File;
        const char* Truth;
        const char* Info;
    };
    // The 8-bit PNG and TIFF pairs share one truth file, so the container must not influence the
    // values. The info text keeps the extension as it is in the name, .tif or .tiff.
    const Case cases[] = {
        {"lum_g8.png", "lum_g8.bin", ".png, 20 x 17 px, 8 bits per channel"},
        {"lum_rgb8.png", "lum_rgb8.bin", ".png, 20 x 17 px, 8 bits per channel"},
        {"lum_g16.png", "lum_g16.bin", ".png, 20 x 17 px, more than 8 bits per channel (16-bit precision kept)"},
        {"lum_g8.tif", "lum_g8.bin", ".tif, 20 x 17 px, 8 bits per channel"},
        {"lum_rgb8.tif", "lum_rgb8.bin", ".tif, 20 x 17 px, 8 bits per channel"},
        {"lum_g16.tif", "lum_g16tif.bin", ".tif, 20 x 17 px, more than 8 bits per channel (16-bit precision kept)"},
        {"lum_rgb16.tiff", "lum_rgb16.bin", ".tiff, 20 x 17 px, more than 8 bits per channel (16-bit precision kept)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.File);
        TDoubleImage img;
        std::string info;
        ASSERT_TRUE(LoadRasterLuminance(Fixture(c.File), img, info));
        EXPECT_EQ(info, c.Info);
        const TDoubleImage truth = ReadImage<double>(c.Truth, 20, 17);
        ASSERT_EQ(img.Width(), 20);
        ASSERT_EQ(img.Height(), 17);
        // Pixels are compared with !=, without tolerance, and counted, so a failure reports one
        // number and not up to 340 messages.
        int32_t differ = 0;
        for (int32_t y = 0; y < 17; ++y)
            for (int32_t x = 0; x < 20; ++x)
                differ += img[y][x] != truth[y][x];
        EXPECT_EQ(differ, 0);
    }
}

// From 3 x 3 pixels on, star images and calibration frames load.
TEST(RasterLuminance, SmallestPictures)
{
    TDoubleImage img;
    std::string info;
    ASSERT_TRUE(LoadRasterLuminance(Fixture("small_3x3_red.png"), img, info));
    EXPECT_EQ(info, ".png, 3 x 3 px, 8 bits per channel");
    ASSERT_EQ(img.Width(), 3);
    // A pure red pixel gives the red weight times 255, about 54.2.
    EXPECT_NEAR(img[1][1], 0.2126 * 255, 1e-9);
    ASSERT_TRUE(LoadRasterLuminance(Fixture("small_3x3_g16.tif"), img, info));
    EXPECT_EQ(info, ".tif, 3 x 3 px, more than 8 bits per channel (16-bit precision kept)");
    // 16-bit values are brought to the 0 to 255 range by 65535 / 255 = 257, keeping the fraction:
    // 1000 becomes about 3.89 and not 4.
    EXPECT_NEAR(img[2][0], 1000.0 / 257, 1e-5);
    std::vector<TDoubleImage> planes;
    ASSERT_TRUE(LoadRasterChannels(Fixture("small_3x3_red.png"), planes));
    ASSERT_EQ(planes.size(), 3u);
    EXPECT_EQ(planes[0].Width(), 3);
    // The planes come in the order red, green, blue, so the red picture fills the first and leaves
    // the second at 0.
    EXPECT_DOUBLE_EQ(planes[0][0][0], 255);
    EXPECT_DOUBLE_EQ(planes[1][0][0], 0);
}

TEST(RasterLuminance, RefusalsAndErrors)
{
    TDoubleImage img;
    std::string info = "x";
    // Not opened: the file does not exist.
    EXPECT_FALSE(LoadRasterLuminance("/nonexistent/star.JPG", img, info));
    // A file that cannot be opened returns false and clears the text, whereas the pictures below
    // that open but cannot be used throw.
    EXPECT_TRUE(info.empty());
    EXPECT_EQ(img.Width(), 0);
    // One side below 3 pixels is enough for a refusal, however long the other is.
    EXPECT_EQ(ErrorOf([&] { LoadRasterLuminance(Fixture("small_2x100.png"), img, info); }), "The image is too small.");
    EXPECT_EQ(ErrorOf([&] { LoadRasterLuminance(Fixture("small_100x2.tif"), img, info); }), "The image is too small.");
    std::vector<TDoubleImage> planes;
    EXPECT_EQ(ErrorOf([&] { LoadRasterChannels(Fixture("small_2x100.png"), planes); }), "The image is too small.");
    ot::TTempDir tmp;
    // Begins with the genuine PNG signature followed by plain text, so the failure comes from
    // decoding the content. The wording of the error is not fixed here, just that there is one.
    ot::WriteTextFile(tmp / "bad.png", "\x89PNG\r\n\x1a\nnot a picture");
    EXPECT_FALSE(ErrorOf([&] { LoadRasterLuminance(tmp / "bad.png", img, info); }).empty());
    EXPECT_EQ(img.Width(), 0);
}

TEST(Interferogram, EqualsNumpySingleAndDoublePass)
{
    const TDoubleImage map = ReadImage<double>("map.bin", 41, 37);
    const TByteMask mask = ReadImage<uint8_t>("mask.bin", 41, 37);
    TInterferogramOptions o;
    InterferogramDefaults(o);
    int32_t fringes[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass)
    {
        o.DoublePass = pass == 1;
        TDoubleImage out;
        RenderInterferogram(map, mask, o, out);
        const TDoubleImage truth = ReadImage<double>(pass ? "ifg_double.bin" : "ifg_single.bin", 41, 37);
        double worst = 0;
        for (int32_t y = 0; y < 37; ++y)
            for (int32_t x = 0; x < 41; ++x)
                worst = std::max(worst, std::fabs(out[y][x] - truth[y][x]));
        EXPECT_LT(worst, 1e-12);
        // Defocus fringes without a carrier, counted as maxima along the vertical radius.
        TInterferogramOptions d = o;
        // Without the carrier the fringes come from the wavefront alone. The paraboloid reaches
        // 2000 at radius 17, about 3.2 wavelengths of 632.8.
        d.CarrierFringes = 0;
        TDoubleImage defocus(37, 41, 0.0), i2;
        TByteMask disc;
        MakeDiscMask(disc, 41, 37, 20, 18, 17);
        for (int32_t y = 0; y < 37; ++y)
            for (int32_t x = 0; x < 41; ++x)
                defocus[y][x] = 2000.0 * ((x - 20) * (x - 20) + (y - 18) * (y - 18)) / (17.0 * 17.0);
        RenderInterferogram(defocus, disc, d, i2);
        // Starts one pixel below the centre, so the maximum at the centre itself is not counted,
        // and stops where y + 1 is still on the disc. Strict on one side and not on the other, the
        // test counts a peak two pixels wide once.
        for (int32_t y = 19; y < 35; ++y)
            fringes[pass] += i2[y][20] > i2[y - 1][20] && i2[y][20] >= i2[y + 1][20];
    }
    // Without this lower bound the next check would also pass with no fringes at all, as 0 = 2 x
    // 0.
    EXPECT_GE(fringes[0], 2);
    EXPECT_EQ(fringes[1], 2 * fringes[0]);
}

TEST(Interferogram, SeededNoiseRepeats)
{
    TDoubleImage map(8, 8, 0.0), a, b, c;
    TByteMask mask;
    MakeDiscMask(mask, 8, 8, 3.5, 3.5, 4);
    TInterferogramOptions o;
    // A negative amplitude must act like its magnitude: the checks below require a change, but at
    // most 0.1 x 255 = 25.5 grey levels.
    o.Noise = -0.1;
    SeedInterferogramNoise(7);
    RenderInterferogram(map, mask, o, a);
    // The same seed repeats the first picture. The third call follows without a new seed,
    // continues the sequence and must differ.
    SeedInterferogramNoise(7);
    RenderInterferogram(map, mask, o, b);
    RenderInterferogram(map, mask, o, c);
    TInterferogramOptions quiet = o;
    quiet.Noise = 0;
    TDoubleImage clean;
    RenderInterferogram(map, mask, quiet, clean);
    bool same = true, differs = false;
    double worst = 0;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
        {
            same = same && a[y][x] == b[y][x];
            differs = differs || a[y][x] != c[y][x];
            worst = std::max(worst, std::fabs(a[y][x] - clean[y][x]));
        }
    EXPECT_LE(worst, 0.1 * 255);
    EXPECT_GT(worst, 0);
    EXPECT_TRUE(same);
    EXPECT_TRUE(differs);
}

TEST(Interferogram, ValidationMessagesInOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        int32_t W, H, MW, MH;
        double Bad;
        const char* Text;
    };
    // The NaN in the two mask rows shows that the sizes are checked before the values. Width and
    // height come first in each row, the mask's width and height after them.
    const Case cases[] = {
        {1, 5, 1, 5, 0, "The wavefront must be at least 2 × 2 pixels."},
        {5, 1, 5, 1, 0, "The wavefront must be at least 2 × 2 pixels."},
        {0, 0, 0, 0, 0, "The wavefront must be at least 2 × 2 pixels."},
        {4, 4, 4, 3, nan, "The mask height does not match the wavefront."},
        {4, 4, 3, 4, nan, "The mask width does not match the wavefront."},
        {4, 4, 4, 4, nan, "The wavefront contains an invalid NaN or Inf value."},
        {4, 4, 4, 4, std::numeric_limits<double>::infinity(), "The wavefront contains an invalid NaN or Inf value."},
        {4, 4, 4, 4, 0, ""},
    };
    for (const Case& c : cases)
    {
        TDoubleImage map(c.H, c.W, 0.0);
        // The 0 x 0 case has no pixel to write to; the same applies to the mask below.
        if (c.W > 0)
            map[0][0] = c.Bad; // outside the mask below
        TByteMask mask(c.MH, c.MW, 1);
        if (c.MW > 0)
            mask[0][0] = 0;
        EXPECT_EQ(ErrorOf([&] { ValidateWavefront(map, mask); }), c.Text) << c.W << "x" << c.H;
    }
    TDoubleImage map(4, 4, 0.0), out;
    TByteMask mask(4, 4, 0);
    TInterferogramOptions o;
    // The mask is still empty at this point, so this also fixes the order: the wavelength is
    // checked before the mask.
    o.WavelengthNm = 0;
    EXPECT_EQ(ErrorOf([&] { RenderInterferogram(map, mask, o, out); }),
              "The wavelength for interferogram simulation must be greater than zero.");
    o.WavelengthNm = 500;
    EXPECT_EQ(ErrorOf([&] { RenderInterferogram(map, mask, o, out); }), "The pupil mask is empty.");
    // A single pixel makes the mask non-empty but has no extent, so there is no radius to scale
    // the carrier by.
    mask[1][2] = 1;
    EXPECT_EQ(ErrorOf([&] { RenderInterferogram(map, mask, o, out); }), "The pupil-mask radius cannot be determined.");
    EXPECT_EQ(out.Width(), 0);
}

TEST(Interferogram, DefaultsAndFlatWavefronts)
{
    TInterferogramOptions o;
    // Changes two fields first, so the checks show that the defaults overwrite earlier values and
    // do not just fill a new object.
    o.WavelengthNm = 1;
    o.BlackOutside = false;
    InterferogramDefaults(o);
    EXPECT_EQ(o.WavelengthNm, 632.8);
    EXPECT_EQ(o.CarrierFringes, 5.0);
    EXPECT_EQ(o.CarrierAngleDeg, 0);
    EXPECT_EQ(o.PhaseOffsetDeg, 0);
    EXPECT_EQ(o.Visibility, 0.95);
    EXPECT_EQ(o.MeanLevel, 127.5);
    EXPECT_EQ(o.Noise, 0);
    EXPECT_TRUE(o.BlackOutside);
    EXPECT_FALSE(o.DoublePass);

    TDoubleImage flat(21, 21, 0.0), out;
    TByteMask disc;
    MakeDiscMask(disc, 21, 21, 10, 10, 10);
    struct Case
    {
        double Carrier, Visibility, Mean;
        bool Black;
        double Centre, Corner;
    };
    // A bright fringe is mean x (1 + visibility): 127.5 x 1.95 = 248.625. In the third row the
    // visibility is limited to 1 and the mean to 255, which gives 510, so the result itself is not
    // cut at 255. A negative visibility becomes 0 and leaves the mean.
    const Case cases[] = {
        {5, 0.95, 127.5, true, 127.5 * 1.95, 0}, // a bright fringe through the centre
        {0, 0.95, 127.5, true, 127.5 * 1.95, 0}, // uniform disc, 248.6
        {0, 2, 300, false, 255 * 2, 255},        // both clamped; outside the mean level
        {0, -1, 100, true, 100, 0},              // no contrast
    };
    for (const Case& c : cases)
    {
        o.CarrierFringes = c.Carrier;
        o.Visibility = c.Visibility;
        o.MeanLevel = c.Mean;
        o.BlackOutside = c.Black;
        RenderInterferogram(flat, disc, o, out);
        EXPECT_NEAR(out[10][10], c.Centre, 1e-9);
        EXPECT_EQ(out[0][0], c.Corner);
        // Without a carrier a flat wavefront has the same phase across the disc, so a pixel 7 px
        // from the centre must match it.
        if (c.Carrier == 0)
        {
            EXPECT_NEAR(out[10][3], c.Centre, 1e-9);
        }
    }
    // Five vertical fringes: columns are constant inside the disc, maxima 4 pixels apart.
    o.CarrierFringes = 5;
    // The table's last row left other values in the options. Five fringes over the diameter of 20
    // px repeat every 4 px, so from the bright centre column 10 the next maximum is at 14 and the
    // minimum between them at 12, where 127.5 x (1 - 0.95) = 6.375.
    o.Visibility = 0.95;
    o.MeanLevel = 127.5;
    RenderInterferogram(flat, disc, o, out);
    EXPECT_NEAR(out[5][14], out[15][14], 1e-9);
    EXPECT_NEAR(out[10][14], 127.5 * 1.95, 1e-9);
    EXPECT_NEAR(out[10][12], 127.5 * 0.05, 1e-9);
    EXPECT_EQ(std::lround(127.5 * 1.95), 249);
}
