#include "framework/image/OrvoWft.h"

#include "WavefrontTestTools.h"
#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoZernike.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/Parallel.h"
#include "platform/os/tests/WriteFaults.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>

using namespace framework;
using wavefront_test::TScratchDir;

namespace
{

// A plain file of W x H samples (file row y upwards), produced by `value(x, y)`, plus header lines.
template <class F> std::string GridFile(int32_t w, int32_t h, F value, const std::string& header = "")
{
    std::string text = std::to_string(w) + "\n" + std::to_string(h) + "\n";
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            text += value(x, y) + "\n";
    return text + header;
}

std::string Zeros(int32_t, int32_t)
{
    return "0";
}

TDoubleImage SmoothMap(int32_t n)
{
    TDoubleVector coefs(15, 0.0);
    coefs[4] = 120.0;
    coefs[5] = -40.0;
    coefs[8] = 25.0;
    coefs[12] = 10.0;
    TDoubleImage map;
    RenderZernikeMap(map, coefs, n, TByteMask(n, n, 1), 0);
    return map;
}

TByteMask DiscMask(int32_t n, double radius)
{
    TByteMask mask(n, n, 0);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            double x = 0, y = 0;
            PupilCoordinates(n, c, r, x, y);
            mask[r][c] = std::hypot(x, y) <= radius ? 1 : 0;
        }
    return mask;
}

TEST(OrvoWftWrite, LayoutHeaderAndSampleOrder)
{
    TScratchDir dir;
    const std::string file = dir.File("layout.wft");
    TDoubleImage map(3, 4, 0.0); // 3 rows, 4 columns
    TByteMask mask(3, 4, 1);
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 4; ++c)
            map[r][c] = 50.0 * (10 * r + c); // nm; lambda 500 makes these tenths of waves
    mask[0][1] = 0;
    map[2][3] = std::nan("");
    SaveWft(file, map, mask, true, 500.0, 150.0, 1200.0, 0.25, 0.1, -0.2);

    std::string expected = "4\r\n3\r\n";
    for (const char* v : {"2.0000000000", "2.1000000000", "2.2000000000", "0.0000000000", // bottom row first
                          "1.0000000000", "1.1000000000", "1.2000000000", "1.3000000000", //
                          "0.0000000000", "0.0000000000", "0.2000000000", "0.3000000000"})
        expected += std::string(v) + "\r\n";
    expected += "outside ellipse 1.5000000000 1.0000000000 1.5000000000 1.0000000000\r\n"
                "obstruction ellipse 1.7000000000 0.7000000000 0.3750000000 0.2500000000\r\n"
                "DIAM 150.0000000000\r\n"
                "ROC 1200.0000000000\r\n"
                "Lambda 500.0000000000\r\n"
                "Do Not use null1\r\n";
    EXPECT_EQ(orvo::testing::ReadTextFile(file), expected);

    // Without lambda the writer assumes 632.8 nm; no obstruction and no flag add no lines.
    SaveWft(file, map, mask, false, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    const std::string text = orvo::testing::ReadTextFile(file);
    EXPECT_NE(text.find("\r\nLambda 632.8000000000\r\n"), std::string::npos);
    EXPECT_EQ(text.find("obstruction"), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
}

// The sample lines of a large map are formatted in blocks of rows on several threads and joined
// in order: a map whose rows do not fill the last block, with masked and non-finite samples,
// gives the same lines, bottom row first, on one thread as on several.
TEST(OrvoWftWrite, SampleLinesKeepTheirOrderOnAnyThreadCount)
{
    TScratchDir dir;
    const int32_t rows = 157; // 19 full blocks of 8 rows and one of 5
    const int32_t cols = 131;
    TDoubleImage map(rows, cols, 0.0);
    TByteMask mask(rows, cols, 1);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            map[r][c] = std::sin(0.37 * r + 0.11 * c) * 300.0 + r;
    mask[3][5] = 0;
    mask[156][0] = 0;
    map[20][36] = std::nan("");
    map[0][0] = std::numeric_limits<double>::infinity();
    std::string expected = "131\r\n157\r\n";
    for (int32_t r = rows - 1; r >= 0; --r)
        for (int32_t c = 0; c < cols; ++c)
        {
            const double waves = map[r][c] / 550.0;
            expected += (mask[r][c] == 0 || !std::isfinite(waves) ? "0.0000000000" : platform::FormatFixed(waves, 10));
            expected += "\r\n";
        }
    for (const int32_t threads : {1, 3, 15})
    {
        platform::SetProcessorCount(threads);
        const std::string file = dir.File("threads" + std::to_string(threads) + ".wft");
        SaveWft(file, map, mask, false, 550.0, 0.0, 0.0, 0.0, 0.0, 0.0);
        const std::string text = orvo::testing::ReadTextFile(file);
        EXPECT_EQ(text.substr(0, text.find("outside")), expected) << threads << " threads";
    }
    platform::SetProcessorCount(0);
}

// A given outline is written as it stands, off-centre and with its own obstruction circle; a
// wavelength that is not positive is refused before any file exists.
TEST(OrvoWftWrite, GivenOutlineIsWrittenAsItStands)
{
    TScratchDir dir;
    const std::string file = dir.File("outline.wft");
    TDoubleImage map(2, 3, 100.0);
    TByteMask mask(2, 3, 1);
    TWftOutline o;
    o.CentreX = 1.25;
    o.CentreY = 0.5;
    o.RadiusX = o.RadiusY = 2.75;
    o.ObstructionX = 1.0;
    o.ObstructionY = 0.75;
    o.ObstructionRadiusX = o.ObstructionRadiusY = 0.5;
    SaveWftWithOutline(file, map, mask, false, 400.0, 80.0, 640.0, o);
    std::string expected = "3\r\n2\r\n";
    for (int32_t i = 0; i < 6; ++i)
        expected += "0.2500000000\r\n";
    expected += "outside ellipse 1.2500000000 0.5000000000 2.7500000000 2.7500000000\r\n"
                "obstruction ellipse 1.0000000000 0.7500000000 0.5000000000 0.5000000000\r\n"
                "DIAM 80.0000000000\r\nROC 640.0000000000\r\nLambda 400.0000000000\r\n";
    EXPECT_EQ(orvo::testing::ReadTextFile(file), expected);

    const std::string refused = dir.File("refused.wft");
    for (double lambda : {0.0, -1.0, std::nan("")})
        EXPECT_THROW(SaveWftWithOutline(refused, map, mask, false, lambda, 80.0, 640.0, o), platform::Exception);
    EXPECT_FALSE(std::filesystem::exists(refused));
}

TEST(OrvoWftWrite, BadInputRaisesBeforeTheFileExists)
{
    TScratchDir dir;
    const std::string file = dir.File("bad.wft");
    const struct
    {
        TDoubleImage Map;
        TByteMask Mask;
        const char* Message;
    } cases[] = {
        {TDoubleImage(), TByteMask(), "No wavefront to export."},
        {TDoubleImage(1, 10, 0.0), TByteMask(1, 10, 1), "No wavefront to export."},
        {TDoubleImage(10, 10, 0.0), TByteMask(10, 9, 1), "The mask does not match the wavefront map."},
        {TDoubleImage(10, 10, 0.0), TByteMask(), "The mask does not match the wavefront map."},
    };
    for (const auto& c : cases)
    {
        try
        {
            SaveWft(file, c.Map, c.Mask, false, 0, 0, 0, 0, 0, 0);
            ADD_FAILURE() << "no exception for " << c.Message;
        }
        catch (const platform::Exception& e)
        {
            EXPECT_STREQ(e.what(), c.Message);
        }
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    EXPECT_THROW(
        SaveWft(dir.File("no-such-folder/x.wft"), TDoubleImage(4, 4, 0.0), TByteMask(4, 4, 1), false, 0, 0, 0, 0, 0, 0),
        platform::EInOutError);
}

TEST(OrvoWftRoundTrip, WrittenMapReadsBackInsideThePupil)
{
    // Rounding: 10 decimals of waves, and cell centres placed in single precision, which are exact
    // for a power-of-two grid and a few 1e-7 off otherwise (that shows where a written cell
    // borders an unwritten one).
    for (const auto& [n, tolerance] : {std::pair{64, 1e-6}, std::pair{60, 1e-3}})
    {
        TScratchDir dir;
        const std::string file = dir.File("round.wft");
        const TDoubleImage map = SmoothMap(n);
        const TByteMask written = DiscMask(n, 0.8);
        SaveWft(file, map, written, true, 632.8, 203.2, 1624.0, 0.3, 0.02, -0.04);

        TOrvoWftData data;
        ASSERT_EQ(LoadWft(file, n, 0, data), "");
        EXPECT_EQ(data.GridSize, n);
        EXPECT_EQ(data.FileWidth, n);
        EXPECT_EQ(data.FileHeight, n);
        EXPECT_DOUBLE_EQ(data.Lambda, 632.8);
        EXPECT_DOUBLE_EQ(data.Diameter, 203.2);
        EXPECT_DOUBLE_EQ(data.Roc, 1624.0);
        EXPECT_TRUE(data.DoNotUseNull);
        EXPECT_NEAR(data.Obstruction, 0.3, 1e-12);
        EXPECT_NEAR(data.ObstructionX, 0.02, 1e-12);
        EXPECT_NEAR(data.ObstructionY, -0.04, 1e-12);
        EXPECT_TRUE(data.Coefficients.empty());

        // The reader's pupil: a disc 1.5 samples inside half the grid, less the obstruction.
        const double margin = 1.5 / (n * 0.5 - 0.5);
        int32_t inside = 0;
        for (int32_t r = 0; r < n; ++r)
            for (int32_t c = 0; c < n; ++c)
            {
                double x = 0, y = 0;
                PupilCoordinates(n, c, r, x, y);
                const bool pupil =
                    std::hypot(x, y) <= 1 - margin &&
                    !(std::hypot(x - data.ObstructionX, y - data.ObstructionY) < data.Obstruction + margin);
                ASSERT_EQ(data.Mask[r][c] != 0, pupil) << n << ": " << r << " " << c;
                if (!pupil)
                {
                    ASSERT_EQ(data.Map[r][c], 0.0);
                    continue;
                }
                ++inside;
                ASSERT_NEAR(data.Map[r][c], written[r][c] ? map[r][c] : 0.0, tolerance) << n << ": " << r << " " << c;
            }
        EXPECT_GT(inside, 1500);
    }
}

TEST(OrvoWftRead, ResamplesTheFileGridIntoThePupil)
{
    // Samples linear in the file grid, so bilinear interpolation is exact anywhere.
    TScratchDir dir;
    const std::string file = dir.File("linear.wft");
    const int32_t w = 120, h = 90;
    auto wave = [](double x, double y) { return 0.1 + 0.002 * x - 0.003 * y; };
    orvo::testing::WriteTextFile(file, GridFile(
                                           w, h, [&](int32_t x, int32_t y) { return FloatToFixedStr(wave(x, y), 10); },
                                           "outside ellipse 60.2 44.7 50 40\r\nLambda 600\r\n"));
    TOrvoWftData data;
    ASSERT_EQ(LoadWft(file, 0, 0, data), "");
    ASSERT_EQ(data.GridSize, 100); // twice the larger radius
    const double margin = 1.5 / 50.0;
    int32_t inside = 0;
    for (int32_t r = 0; r < 100; ++r)
        for (int32_t c = 0; c < 100; ++c)
        {
            double u = 0, v = 0;
            PupilCoordinates(100, c, r, u, v);
            const double sx = 60.2 + u * 50.5, sy = 44.7 + v * 40.5;
            const bool pupil = std::hypot(u, v) <= 1 - margin && sx >= 0 && sx <= w - 1 && sy >= 0 && sy <= h - 1;
            ASSERT_EQ(data.Mask[r][c] != 0, pupil) << r << " " << c;
            if (pupil)
            {
                ++inside;
                ASSERT_NEAR(data.Map[r][c], 600.0 * wave(sx, sy), 1e-7) << r << " " << c;
            }
        }
    // The file's y grows upwards: the top rows of the map come from the last file rows.
    EXPECT_LT(data.Map[10][50], data.Map[90][50]);
    EXPECT_GT(inside, 7000);
}

TEST(OrvoWftRead, HeaderRules)
{
    TScratchDir dir;
    const std::string file = dir.File("header.wft");
    TOrvoWftData data;
    auto ones = [](int32_t, int32_t) { return std::string("1"); };

    // No lambda (or 0): Lambda stays 0 and the samples are scaled by 550.
    for (const auto& [header, lambda] :
         {std::pair{"", 0.0}, std::pair{"lambda 0\n", 0.0}, std::pair{"LAMBDA   -3\n", -3.0}})
    {
        orvo::testing::WriteTextFile(file, GridFile(40, 40, ones, header));
        ASSERT_EQ(LoadWft(file, 0, 0, data), "") << header;
        EXPECT_EQ(data.Lambda, lambda);
        EXPECT_EQ(data.GridSize, 64); // 2 * 19.5 rounds to 39, clamped to 64
        EXPECT_DOUBLE_EQ(data.Map[32][32], 550.0);
    }

    // Keys in any case and order, items split at blanks; bad numbers are ignored; the last
    // outline wins and a failing later one withdraws it.
    orvo::testing::WriteTextFile(file, GridFile(40, 40, ones,
                                                "  Do not use NULL at all \n ROC   800 \nDIAM x\nLambda 500\n"
                                                "OBSTRUCTION Ellipse 19.5 19.5 19.3 19.3\n"
                                                "outside ellipse 10 10 5 5\noutside ellipse 19.5 19.5 19.5 oops\n\n"));
    ASSERT_EQ(LoadWft(file, 101, 0, data), "");
    EXPECT_TRUE(data.DoNotUseNull);
    EXPECT_EQ(data.Roc, 800.0);
    EXPECT_EQ(data.Diameter, 0.0);
    EXPECT_EQ(data.Lambda, 500.0);
    EXPECT_EQ(data.GridSize, 102);     // odd sizes grow by one
    EXPECT_EQ(data.Obstruction, 0.95); // 0.99 of the outline, clamped
    EXPECT_EQ(data.ObstructionX, 0.0); // default outline centre 19.5
    EXPECT_EQ(data.Map.Height(), 102);

    // An outline of radius 0.5 is rejected.
    orvo::testing::WriteTextFile(file, GridFile(8, 8, ones, "outside ellipse 3.5 3.5 0.5 0.5\n"));
    EXPECT_EQ(LoadWft(file, 0, 0, data), "bad outline");
    orvo::testing::WriteTextFile(file, GridFile(8, 8, ones, "outside ellipse 3.5 3.5 10 1\n"));
    EXPECT_EQ(LoadWft(file, 0, 0, data), "bad outline");
}

TEST(OrvoWftRead, ErrorTexts)
{
    TScratchDir dir;
    const std::string file = dir.File("e.wft");
    auto bad = [](int32_t x, int32_t y) { return (y == 0 && x == 5) ? std::string("n/a") : std::string("0.5"); };
    auto words = [](int32_t x, int32_t)
    {
        static const char* w[] = {"NaN", " -nan ", "+Inf", "-Infinity", "infinity", "0.25", "1.5", "-0"};
        return std::string(w[x % 8]);
    };
    auto comma = [](int32_t, int32_t) { return std::string("1,5"); };
    const std::string sixteen = GridFile(8, 8, Zeros);
    const struct
    {
        std::string Text;
        int32_t Order;
        const char* Error;
    } cases[] = {
        {"", 0, "not a .wft file"},
        {"4\r\n4\r\n", 0, "not a .wft file"},
        {"3\n100\n" + std::string(300, '0'), 0, "not a .wft file (size)"},
        {GridFile(3, 100, Zeros), 0, "not a .wft file (size)"},
        {GridFile(20001, 4, Zeros), 0, "not a .wft file (size)"},
        {"abc\n8\n" + sixteen.substr(4), 0, "not a .wft file (size)"},
        {"8\n8\n0\n0\n0\n", 0, "not a .wft file (size)"},                     // truncated
        {sixteen.substr(0, sixteen.size() - 2), 4, "not a .wft file (size)"}, // last sample missing
        {"20000\n20000\n0\n0\n0\n0\n", 0, "not a .wft file (size)"},          // declared far beyond the file
        {GridFile(8, 8, bad), 0, "bad value on line 8"},
        {GridFile(8, 8, comma), 0, "bad value on line 3"}, // '.' is the only decimal separator
        {GridFile(8, 8, bad).substr(0, 40) + std::string(100, '7'), 0, "not a .wft file (size)"}, // lines first
        {GridFile(8, 8, words), 0, ""},
        {GridFile(4, 4, Zeros), 0, ""},
        {GridFile(4, 4, Zeros), 3, "too small map"},
    };
    for (const auto& c : cases)
    {
        orvo::testing::WriteTextFile(file, c.Text);
        TOrvoWftData data;
        EXPECT_EQ(LoadWft(file, 0, c.Order, data), c.Error) << c.Text.substr(0, 30);
    }

    TOrvoWftData data;
    EXPECT_EQ(LoadWft(dir.File("missing.wft"), 0, 0, data), "file not found");
    EXPECT_EQ(LoadWft(dir.File(""), 0, 0, data), "file not found"); // the folder itself

    // The largest odd grid side has no even successor: the side stays even and the grid, far too
    // large to build, fails with the reader's own text (it used to be "std::bad_alloc") instead
    // of wrapping round to a negative side.
    orvo::testing::WriteTextFile(file, GridFile(8, 8, Zeros));
    for (const int32_t side : {INT32_MAX, 1 << 20, 8194})
        EXPECT_EQ(LoadWft(file, side, 0, data), "grid too large") << side;
    EXPECT_EQ(LoadWft(file, INT32_MAX, 0, data), "grid too large");
    EXPECT_EQ(data.GridSize, INT32_MAX - 1);

    // Words for NaN and infinities load as 0; a 4 x 4 grid has an empty pupil.
    orvo::testing::WriteTextFile(file, GridFile(8, 8, words, "lambda 100\n"));
    ASSERT_EQ(LoadWft(file, 0, 0, data), "");
    orvo::testing::WriteTextFile(file, GridFile(4, 4, Zeros));
    ASSERT_EQ(LoadWft(file, 0, 0, data), "");
    EXPECT_EQ(data.GridSize, 64);
    EXPECT_EQ(std::count(data.Mask.Values().begin(), data.Mask.Values().end(), 1), 0);
}

TEST(OrvoWftRead, HostileSizeIsRejectedWithoutReadingTheFile)
{
    // A claim of 20000 x 20000 samples in a file of one megabyte is refused before anything is
    // allocated for it or a sample is parsed.
    TScratchDir dir;
    const std::string file = dir.File("hostile.wft");
    std::string text = "20000\n20000\n";
    for (int i = 0; i < 100000; ++i)
        text += "0.1234567\n";
    orvo::testing::WriteTextFile(file, text);
    TOrvoWftData data;
    EXPECT_EQ(LoadWft(file, 0, 0, data), "not a .wft file (size)");
    EXPECT_TRUE(data.Map.Empty());
    EXPECT_EQ(data.FileWidth, 0);

    // A declared grid that the bytes could hold but the lines do not: long lines of text after a
    // bad value are counted, not stored, and the size is still what is reported.
    text = "2000\n1000\n";
    for (int i = 0; i < 500; ++i)
        text += std::string(5000, 'x') + "\n";
    orvo::testing::WriteTextFile(file, text);
    EXPECT_EQ(LoadWft(file, 0, 0, data), "not a .wft file (size)");
}

TEST(OrvoWftRead, LargeGenuineFileLoadsAndFits)
{
    TScratchDir dir;
    const std::string file = dir.File("large.wft");
    const int32_t n = 600;
    TDoubleVector truth(15, 0.0);
    truth[4] = 80.0;
    truth[12] = -20.0;
    TDoubleImage map;
    RenderZernikeMap(map, truth, n, TByteMask(n, n, 1), 0);
    SaveWft(file, map, TByteMask(n, n, 1), false, 550.0, 0, 0, 0, 0, 0);

    TOrvoWftData data;
    ASSERT_EQ(LoadWft(file, 0, 4, data), "");
    EXPECT_EQ(data.GridSize, 512); // 2 * 299.5 rounds to 599, clamped
    EXPECT_EQ(data.FileWidth, n);
    EXPECT_EQ(data.TermCount, 15);
    ASSERT_EQ(data.Coefficients.size(), 15u);
    // The same surface over a slightly smaller disc; bilinear resampling of the 600-cell grid
    // leaves a bias of about 1e-3 nm on the curvature terms.
    EXPECT_NEAR(data.Coefficients[4], 80.0, 5e-3);
    EXPECT_NEAR(data.Coefficients[12], -20.0, 5e-3);
    EXPECT_NEAR(data.Coefficients[7], 0.0, 1e-3);

    // Order is clamped to 2..14.
    ASSERT_EQ(LoadWft(file, 128, 1, data), "");
    EXPECT_EQ(data.TermCount, 6);
    ASSERT_EQ(LoadWft(file, 128, 99, data), "");
    EXPECT_EQ(data.TermCount, 120);
}

TEST(OrvoWftInternal, ConvertedFileLoadsLikeThePlainOne)
{
    TScratchDir dir;
    const std::string plain = dir.File("plain.wft");
    const std::string internal = dir.File("internal.wft");
    const TDoubleImage map = SmoothMap(48);
    SaveWft(plain, map, DiscMask(48, 1.0), false, 600.0, 100.0, 900.0, 0.2, 0.0, 0.0);
    SaveWft(internal, map, DiscMask(48, 1.0), false, 600.0, 100.0, 900.0, 0.2, 0.0, 0.0);
    EXPECT_FALSE(IsInternalWft(plain));

    std::string error = "x";
    EXPECT_TRUE(ConvertWftToInternal(internal, error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(IsInternalWft(internal));
    const std::string text = orvo::testing::ReadTextFile(internal);
    ASSERT_TRUE(text.starts_with(std::string(WftInternalMarker) + "\r\n"));
    const std::vector<std::string> lines = platform::SplitLines(text);
    for (size_t i = 1; i + 1 < lines.size(); ++i)
        ASSERT_EQ(lines[i].size(), 76u);
    EXPECT_EQ(text.find("outside"), std::string::npos);

    // Converting again changes nothing.
    EXPECT_TRUE(ConvertWftToInternal(internal, error));
    EXPECT_EQ(orvo::testing::ReadTextFile(internal), text);

    TOrvoWftData a, b;
    ASSERT_EQ(LoadWft(plain, 0, 4, a), "");
    ASSERT_EQ(LoadWft(internal, 0, 4, b), "");
    EXPECT_TRUE(a.Map == b.Map);
    EXPECT_TRUE(a.Mask == b.Mask);
    EXPECT_EQ(a.Coefficients, b.Coefficients);
    EXPECT_EQ(b.Lambda, 600.0);
    EXPECT_EQ(b.Obstruction, a.Obstruction);

    // The body split into lines of any length, LF only, marker with blanks around it.
    std::string body;
    for (size_t i = 1; i < lines.size(); ++i)
        body += lines[i];
    for (size_t width : {1u, 13u, 1000u})
    {
        std::string rewrapped = "  " + std::string(WftInternalMarker) + " \t\n";
        for (size_t i = 0; i < body.size(); i += width)
            rewrapped += body.substr(i, width) + "\n";
        orvo::testing::WriteTextFile(internal, rewrapped);
        TOrvoWftData c;
        ASSERT_EQ(LoadWft(internal, 0, 4, c), "") << width;
        EXPECT_TRUE(c.Map == a.Map) << width;
    }

    // A marker alone, or a body that decodes to nonsense.
    orvo::testing::WriteTextFile(internal, std::string(WftInternalMarker) + "\r\n");
    TOrvoWftData d;
    EXPECT_EQ(LoadWft(internal, 0, 0, d), "not a .wft file");
    orvo::testing::WriteTextFile(internal, std::string(WftInternalMarker) + "\r\n!!!!\r\nQUJD\r\n");
    EXPECT_EQ(LoadWft(internal, 0, 0, d), "not a .wft file");
    orvo::testing::WriteTextFile(internal, std::string(WftInternalMarker) + "\r\n" + body.substr(0, 200) + "\r\n");
    EXPECT_EQ(LoadWft(internal, 0, 0, d), "not a .wft file (size)");

    EXPECT_FALSE(IsInternalWft(dir.File("missing.wft")));
    EXPECT_THROW(ConvertWftToInternal(dir.File("missing.wft"), error), platform::EInOutError);
}

// SaveWft and ConvertWftToInternal under a full disk and with the writer killed at any moment:
// the previous file stays whole or the new one is complete (they used to write "X.tmp" and could
// leave it behind).
TEST(OrvoWftWrite, FullDiskOrKilledWriterLeavesACompleteFile)
{
    TScratchDir dir;
    const std::string file = dir.File("w.wft");
    const TDoubleImage map = SmoothMap(64);
    SaveWft(file, SmoothMap(16), DiscMask(16, 1.0), false, 600.0, 100.0, 900.0, 0.0, 0.0, 0.0);
    const std::string old = orvo::testing::ReadTextFile(file);
    EXPECT_EQ(platform::testing::RunWithFileSizeLimit(old.size() + 10,
                                                      [&]
                                                      {
                                                          SaveWft(file, map, DiscMask(64, 1.0), false, 600.0, 100.0,
                                                                  900.0, 0.0, 0.0, 0.0);
                                                          return true;
                                                      }),
              1);
    EXPECT_EQ(orvo::testing::ReadTextFile(file), old);
    EXPECT_EQ(platform::testing::RunWithFileSizeLimit(old.size(),
                                                      [&]
                                                      {
                                                          std::string error;
                                                          return ConvertWftToInternal(file, error);
                                                      }),
              1);
    EXPECT_EQ(orvo::testing::ReadTextFile(file), old);

    const std::string second = dir.File("second.wft");
    SaveWft(second, map, DiscMask(64, 1.0), false, 600.0, 100.0, 900.0, 0.0, 0.0, 0.0);
    const std::string plain = orvo::testing::ReadTextFile(second);
    platform::testing::KillWriterInLoop(
        30,
        [&]
        {
            platform::ReplaceFileContents(file, old);
            SaveWft(file, map, DiscMask(64, 1.0), false, 600.0, 100.0, 900.0, 0.0, 0.0, 0.0);
            std::string error;
            ConvertWftToInternal(file, error);
        },
        [&](int run)
        {
            TOrvoWftData data;
            const std::string now = orvo::testing::ReadTextFile(file);
            if (now == old || now == plain)
                return;
            ASSERT_TRUE(IsInternalWft(file)) << "run " << run << ": " << now.size() << " bytes";
            ASSERT_EQ(LoadWft(file, 0, 0, data), "") << "run " << run;
        },
        300, 200);
    SaveWft(file, map, DiscMask(64, 1.0), false, 600.0, 100.0, 900.0, 0.0, 0.0, 0.0);
    EXPECT_EQ(platform::testing::FolderEntries(dir.File("")), (std::vector<std::string>{"second.wft", "w.wft"}));
}

TEST(OrvoWftInternal, ScramblerIsItsOwnInverse)
{
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += char(i * 37);
    const std::string scrambled = ScrambleWftText(text);
    ASSERT_EQ(scrambled.size(), text.size());
    EXPECT_NE(scrambled, text);
    EXPECT_EQ(ScrambleWftText(scrambled), text);
    EXPECT_EQ(ScrambleWftText(""), "");
}

} // namespace
