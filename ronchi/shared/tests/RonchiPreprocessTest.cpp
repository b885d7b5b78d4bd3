#include "ronchi/shared/RonchiPreprocess.h"

#include "ronchi/tests/RonchiGenFixture.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

namespace ronchi
{
namespace
{

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TFiles
{
    std::string Dir;
    nlohmann::json List;
    TFiles()
    {
        Dir = testing::RonchiGenDir("files");
        List = nlohmann::json::parse(orvo::testing::ReadTextFile(Dir + "files.json"));
    }
};

const TFiles& Files()
{
    static const TFiles f;
    return f;
}

// Every file of the generator, with what it must load as (files.json).
TEST(RonchiPreprocess, LoadsEveryInputForm)
{
    const TFiles& f = Files();
    ASSERT_GE(f.List.size(), 18u);
    for (const auto& e : f.List)
    {
        const std::string name = e.at("file");
        TRonchiRawImage img;
        std::string error;
        const bool ok = LoadRonchigram(f.Dir + name, img, error);
        if (e.contains("error"))
        {
            EXPECT_FALSE(ok) << name;
            EXPECT_EQ(error, e.at("error").get<std::string>()) << name;
            continue;
        }
        ASSERT_TRUE(ok) << name << ": " << error;
        EXPECT_EQ(img.IsColour, e.at("colour").get<bool>()) << name;
        EXPECT_EQ(img.Green.Empty(), !img.IsColour) << name;
        if (e.contains("full"))
        {
            EXPECT_EQ(img.FullScale, e.at("full").get<double>()) << name;
        }
        if (e.contains("info"))
        {
            EXPECT_EQ(img.Info, e.at("info").get<std::string>()) << name;
        }
        else if (name.find(".f") != std::string::npos)
        {
            EXPECT_EQ(img.Info.rfind("FITS FITS: ", 0), 0u) << name << ": " << img.Info;
        }
        if (e.contains("probe"))
        {
            const auto& p = e.at("probe");
            EXPECT_EQ(img.Red[p[0].get<int>()][p[1].get<int>()], p[2].get<double>()) << name;
        }
    }
    // The 8-bit PNG scale in single precision: the BMP of the same pixels keeps each value v, the
    // PNG loads it as v x 257 x float(1/257), so that a white pixel is 254.99999994, not 255.
    TRonchiRawImage png, bmp;
    std::string error;
    ASSERT_TRUE(LoadRonchigram(f.Dir + "grey8.png", png, error)) << error;
    ASSERT_TRUE(LoadRonchigram(f.Dir + "grey.bmp", bmp, error)) << error;
    ASSERT_EQ(png.Red.Values().size(), bmp.Red.Values().size());
    const double scale = double(1.0f / 257.0f);
    int32_t offScale = 0, differing = 0;
    for (size_t i = 0; i < png.Red.Values().size(); ++i)
    {
        const double v = bmp.Red.Values()[i];
        offScale += png.Red.Values()[i] != v * 257 * scale ? 1 : 0;
        differing += png.Red.Values()[i] != v ? 1 : 0;
    }
    EXPECT_EQ(offScale, 0);
    EXPECT_GT(differing, 0);
    const double white = 255.0 * 257 * scale;
    EXPECT_LT(white, 255);
    EXPECT_NEAR(white, 254.99999994, 1e-8);
}

TEST(RonchiPreprocess, FitsVerifyAcceptsTheFitsFixtures)
{
    const TFiles& f = Files();
    int checked = 0;
    for (const auto& e : f.List)
    {
        const std::string name = e.at("file");
        if (name.find(".fit") == std::string::npos && name.find(".fts") == std::string::npos)
            continue;
        const orvo::testing::TToolResult r = orvo::testing::RunTool({"fitsverify", "-q", f.Dir + name});
        EXPECT_EQ(r.ExitCode, 0) << name << ": " << r.Output;
        EXPECT_NE(r.Output.find("verification OK"), std::string::npos) << name << ": " << r.Output;
        ++checked;
    }
    EXPECT_EQ(checked, 6);
}

TEST(RonchiPreprocess, BadFiles)
{
    orvo::testing::TTempDir dir;
    TRonchiRawImage img;
    std::string error;
    EXPECT_FALSE(LoadRonchigram(dir / "missing.png", img, error));
    EXPECT_EQ(error, "File not found: " + dir / "missing.png");
    std::filesystem::create_directories(dir / "frames.png");
    EXPECT_FALSE(LoadRonchigram(dir / "frames.png", img, error));
    EXPECT_EQ(error, dir / "frames.png" + " is a folder, not an image file");
    const std::string good = Files().Dir + "grey8.png";
    const std::string bytes = orvo::testing::ReadTextFile(good);
    struct Case
    {
        const char* name;
        std::string content;
        const char* prefix;
    };
    const Case cases[] = {
        {"empty.png", "", "Cannot read empty.png: "},
        {"cut.png", bytes.substr(0, bytes.size() / 2), "Cannot read cut.png: "},
        {"empty.tif", "", "Cannot read empty.tif: "},
        {"noise.jpg", std::string(300, 'x'), "Cannot read noise.jpg: "},
        {"empty.bmp", "", "Cannot read empty.bmp: "},
        {"empty.fits", "", "Cannot read the FITS file empty.fits."},
        {"text.fit", std::string(2880, ' '), "Cannot read the FITS file text.fit."},
    };
    for (const Case& c : cases)
    {
        orvo::testing::WriteTextFile(dir / c.name, c.content);
        EXPECT_FALSE(LoadRonchigram(dir / c.name, img, error)) << c.name;
        EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << c.name << ": " << error;
    }
}

TEST(RonchiPreprocess, ChannelChoice)
{
    TRonchiRawImage img;
    img.Red = TDoubleImage(20, 20, 1.0);
    TDoubleImage plane;
    TRonchiChannel used;
    // Mono: the only plane, luminance as the channel used.
    ASSERT_TRUE(ExtractRonchiChannel(img, TRonchiChannel::rcAuto, plane, used));
    EXPECT_EQ(used, TRonchiChannel::rcLuminance);
    EXPECT_TRUE(plane == img.Red);
    img.IsColour = true;
    img.Green = TDoubleImage(20, 20, 2.0);
    img.Blue = TDoubleImage(20, 20, 3.0);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c)
        {
            img.Red[r][c] = c;       // spread 19 * 0.945
            img.Green[r][c] = 2 * r; // the widest
            img.Blue[r][c] = 0.5 * c;
        }
    ASSERT_TRUE(ExtractRonchiChannel(img, TRonchiChannel::rcAuto, plane, used));
    EXPECT_EQ(used, TRonchiChannel::rcGreen);
    EXPECT_TRUE(plane == img.Green);
    // A tie goes to the earlier plane.
    img.Green = img.Red.Clone();
    ExtractRonchiChannel(img, TRonchiChannel::rcAuto, plane, used);
    EXPECT_EQ(used, TRonchiChannel::rcRed);
    // Only NaN: the percentile leaves NaN samples out and gives 0, so every spread is 0 and the
    // first plane wins.
    TRonchiRawImage nan;
    nan.IsColour = true;
    nan.Red = TDoubleImage(20, 20, kNaN);
    nan.Green = TDoubleImage(20, 20, kNaN);
    nan.Blue = TDoubleImage(20, 20, kNaN);
    ExtractRonchiChannel(nan, TRonchiChannel::rcAuto, plane, used);
    EXPECT_EQ(used, TRonchiChannel::rcRed);
    ASSERT_TRUE(ExtractRonchiChannel(img, TRonchiChannel::rcLuminance, plane, used));
    EXPECT_EQ(plane[3][7], 0.299 * 7 + 0.587 * 7 + 0.114 * 3.5);
    ASSERT_TRUE(ExtractRonchiChannel(img, TRonchiChannel::rcBlue, plane, used));
    EXPECT_EQ(used, TRonchiChannel::rcBlue);
    EXPECT_EQ(plane[0][4], 2);
    EXPECT_FALSE(ExtractRonchiChannel(TRonchiRawImage{}, TRonchiChannel::rcRed, plane, used));
    EXPECT_EQ(used, TRonchiChannel::rcRed);
    EXPECT_TRUE(plane.Empty());
}

TEST(RonchiPreprocess, DarkSubtraction)
{
    TDoubleImage image(20, 20, 500.0);
    image[0][0] = 64000; // at the limit 0.995 * 65535 = 65207.3? below: corrected
    image[0][1] = 65300; // above: kept
    image[0][2] = 10;    // below the dark: clipped at 0
    TDoubleImage dark(20, 20, 100.0);
    dark[5][5] = 5000; // the median stays 100
    TDoubleImage out;
    std::string error;
    ASSERT_TRUE(SubtractRonchiDark(image, dark, 65535, out, error));
    EXPECT_EQ(out[1][1], 500);
    EXPECT_EQ(out[5][5], 0);
    EXPECT_EQ(out[0][0], 64000);
    EXPECT_EQ(out[0][1], 65300);
    EXPECT_EQ(out[0][2], 10);
    // No saturation level (an all-negative FITS file has full scale 0): no pixel is kept.
    ASSERT_TRUE(SubtractRonchiDark(image, dark, 0, out, error));
    EXPECT_EQ(out[0][1], 65300);
    EXPECT_EQ(out[5][5], 0);
    // A dark of another size: the image unchanged, the dark's size first.
    const TDoubleImage small(10, 12, 1.0);
    EXPECT_FALSE(SubtractRonchiDark(image, small, 65535, out, error));
    EXPECT_EQ(error, "the dark frame has a different size (12 x 10, image 20 x 20)");
    EXPECT_TRUE(out == image);
    EXPECT_FALSE(SubtractRonchiDark(TDoubleImage(), TDoubleImage(), 65535, out, error));
}

TEST(RonchiPreprocess, HotPixels)
{
    // A flat frame with seeded noise of sigma 10 and planted bright pixels, corners included.
    framework::TOrvoRandom random;
    framework::RandomSeed(random, 98);
    TDoubleImage image(40, 50, 0.0);
    for (double& v : image.Values())
        v = 1000 + 10 * framework::RandomGauss(random);
    const TDoubleImage clean = image.Clone();
    image[10][10] += 400; // far above 8 sigma of the differences' noise
    image[0][0] += 400;   // a corner: its clamped neighbourhood holds the pixel itself
    image[0][25] += 400;  // an edge likewise
    image[20][30] += 50;  // a few sigma: kept
    TDoubleImage work = image.Clone();
    const double* before = work.Data();
    const int32_t n = RemoveRonchiHotPixels(work, 8);
    EXPECT_EQ(n, 1);
    EXPECT_NE(work.Data(), before); // the copy became the image
    EXPECT_EQ(work[20][30], image[20][30]);
    // Border pixels are compared with their clamped neighbourhood, which repeats the pixel
    // itself: they are never above all of it and stay as they are.
    EXPECT_EQ(work[0][0], image[0][0]);
    EXPECT_EQ(work[0][25], image[0][25]);
    {
        std::vector<double> nb;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc)
                if (dr || dc)
                    nb.push_back(image[10 + dr][10 + dc]);
        std::sort(nb.begin(), nb.end());
        EXPECT_EQ(work[10][10], (nb[3] + nb[4]) / 2);
    }
    // Every test sees the input: of two bright neighbours only the brighter is above all of its
    // neighbours.
    TDoubleImage pair = clean.Clone();
    pair[15][15] += 400;
    pair[15][16] += 800;
    EXPECT_EQ(RemoveRonchiHotPixels(pair, 8), 1); // 15,15 is not above its hotter neighbour
    EXPECT_EQ(pair[15][15], clean[15][15] + 400);
    // No hot pixel: nothing replaced and no copy made.
    TDoubleImage flat = clean.Clone();
    const double* data = flat.Data();
    EXPECT_EQ(RemoveRonchiHotPixels(flat, 8), 0);
    EXPECT_EQ(flat.Data(), data);
    EXPECT_TRUE(flat == clean);
    // Too small or too few differences.
    TDoubleImage tiny(2, 50, 1.0);
    EXPECT_EQ(RemoveRonchiHotPixels(tiny, 8), 0);
    TDoubleImage few(3, 5, 1.0);
    few[1][2] = 100;
    EXPECT_EQ(RemoveRonchiHotPixels(few, 8), 0);
}

TEST(RonchiPreprocess, PercentileAndItsStep)
{
    EXPECT_EQ(RonchiSampleStep(2000, 2000), 4);
    EXPECT_EQ(RonchiSampleStep(100, 100), 1);
    EXPECT_EQ(RonchiSampleStep(6000, 4000), 11);
    EXPECT_EQ(RonchiSampleStep(0, 0), 1);
    // sqrt(1125 * 1000 / 200000) = 2.37: 2; sqrt(2500 * 1000 / 200000) = 3.54: 4; 2.5 exactly
    // (1250000 / 200000 = 6.25) rounds to even: 2.
    EXPECT_EQ(RonchiSampleStep(1125, 1000), 2);
    EXPECT_EQ(RonchiSampleStep(2500, 1000), 4);
    EXPECT_EQ(RonchiSampleStep(1250, 1000), 2);
    TDoubleImage image(10, 10, 0.0);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c)
            image[r][c] = r * 10 + c;
    EXPECT_EQ(RonchiPercentile(image, 0), 0);
    EXPECT_EQ(RonchiPercentile(image, 100), 99);
    EXPECT_EQ(RonchiPercentile(image, 50), 50); // round(49.5) is 50 (half to even)
    EXPECT_EQ(RonchiPercentile(image, -10), 0);
    EXPECT_EQ(RonchiPercentile(image, 250), 99);
    EXPECT_EQ(RonchiPercentile(TDoubleImage(), 50), 0);
    // NaN samples are set aside before the sort: the percentile of the others.
    image[0][0] = kNaN;
    image[9][9] = kNaN;
    EXPECT_EQ(RonchiPercentile(image, 0), 1);
    EXPECT_EQ(RonchiPercentile(image, 100), 98);
    EXPECT_EQ(RonchiPercentile(TDoubleImage(4, 4, kNaN), 50), 0);
    // A 2000 x 2000 frame: every 4th row and column.
    TDoubleImage big(2000, 2000, 1.0);
    for (int r = 0; r < 2000; ++r)
        for (int c = 1; c < 2000; c += 4)
            big[r][c] = 5; // never on the grid
    EXPECT_EQ(RonchiPercentile(big, 100), 1);
}

TEST(RonchiPreprocess, HotPixelsEqualTheNumpyPass)
{
    const std::string dir = testing::RonchiGenDir("preprocess");
    const nlohmann::json json = nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "preprocess.json"));
    TDoubleImage image = testing::ReadPlane(dir + "hot_in.f64");
    const TDoubleImage expected = testing::ReadPlane(dir + "hot_out.f64");
    EXPECT_EQ(RemoveRonchiHotPixels(image, 8), json.at("hot_count").get<int32_t>());
    EXPECT_TRUE(image == expected);
}

} // namespace
} // namespace ronchi
