// The star tables, CSV text, option lines, number edits, field previews, the MTF curve and the
// click rule of the field-star window, Qt-free.

#include "roddier/field/FullFrameTables.h"

#include "platform/classlib/UserDecimal.h"
#include "platform/os/Files.h"
#include "roddier/field/tests/FieldTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace roddier
{
namespace
{

// The decimal separator set by SetUserDecimalSeparator outlives the call, so TearDown sets it back
// to '\0' after each test. Otherwise the ',' chosen in one test would change the number texts that
// a later test expects.
class FieldTables : public ::testing::Test
{
protected:
    void TearDown() override { platform::SetUserDecimalSeparator('\0'); }
};

// One star of each kind that the tables treat differently: solved with all numbers, selected but
// failed, and an unselected candidate. The failed star's message holds a ';' on purpose, because
// that is the cell separator of the CSV round trip below.
TFullFrameStarArray ThreeStars()
{
    TFullFrameStarArray s(3);
    s[0].IntraX = 100.25;
    s[0].IntraY = 50;
    s[0].FieldR = 0.5;
    s[0].Selected = true;
    s[0].Status = TFullFrameStarStatus::ffsSolved;
    s[0].Message = "solved";
    s[0].RmsNm = 12.3456;
    s[0].PvNm = 60.5;
    s[0].Strehl = 0.87654;
    s[0].Mtf10 = 0.9;
    s[0].Mtf20 = 0.8;
    // A value that is not a number must reach the tables as "n/a", not as "nan" or an empty cell.
    s[0].Mtf40 = NAN;
    s[1].IntraX = 10;
    s[1].Message = "Cannot determine; the INTRA disk center.";
    s[1].Status = TFullFrameStarStatus::ffsError;
    s[1].Selected = true;
    s[2].IntraX = 300;
    s[2].IntraY = 200;
    s[2].Message = "candidate";
    return s;
}

TEST_F(FieldTables, ContentsAndFormatsWithEitherSeparator)
{
    for (char sep : {'.', ','})
    {
        platform::SetUserDecimalSeparator(sep);
        const std::string d(1, sep);
        const TFullFrameStarArray stars = ThreeStars();
        // An image of 401 x 201 has its centre at (200, 100). Star 1 lies at X 100.25, so its
        // field X is (100.25 - 200) / 200 = -0.49875, shown as -0.499; dividing by half of 401
        // would show -0.500 instead. The pixel column rounds 100.25 up to 100.3.
        const TTextGrid sel = SelectionTable(stars, 401, 201);
        ASSERT_EQ(sel.size(), 4u);
        EXPECT_EQ(sel[0][11], "MTF40 / status");
        EXPECT_EQ(sel[1], (std::vector<std::string>{"YES", "1", "100" + d + "3", "50" + d + "0", "-0" + d + "499",
                                                    "0" + d + "500", "12" + d + "346", "60" + d + "500",
                                                    "0" + d + "8765", "0" + d + "900", "0" + d + "800", "n/a"}));
        EXPECT_EQ(sel[2][0], "YES");
        // A star without a solution leaves its number cells blank and puts its message into the
        // last column, which holds MTF40 for a solved star.
        EXPECT_EQ(sel[2][6], "");
        EXPECT_EQ(sel[2][10], "");
        EXPECT_EQ(sel[2][11], "Cannot determine; the INTRA disk center.");
        EXPECT_EQ(sel[3][0], "NO");
        EXPECT_EQ(sel[3][4], "0" + d + "500");
        const TTextGrid field = FieldResultsTable(stars, 401, 201);
        // Only solved stars get a row here, so three stars give the header and one row.
        ASSERT_EQ(field.size(), 2u);
        ASSERT_EQ(field[0].size(), 12u);
        EXPECT_EQ(field[1][0], "1");
        EXPECT_EQ(field[1][4], "-0" + d + "500");
        const TTextGrid star = StarResultsTable(stars, 401, 201);
        ASSERT_EQ(star[0].size(), 10u);
        EXPECT_EQ(star[0][9], "MTF40");
        EXPECT_EQ(star[1][9], "n/a");
    }
    // Without stars: headers and one empty row.
    const TTextGrid empty = FieldResultsTable({}, 0, 0);
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[1], std::vector<std::string>(12));
    EXPECT_EQ(SelectionTable({}, 0, 0).size(), 2u);
    // The second argument counts solved stars, not array positions. There is one solved star, so 0
    // finds it and 1 gives -1.
    EXPECT_EQ(IndexOfSolvedStar(ThreeStars(), 0), 0);
    EXPECT_EQ(IndexOfSolvedStar(ThreeStars(), 1), -1);
}

TEST_F(FieldTables, CsvReadBackByPythonsCsvModule)
{
    // A cell is quoted only if it holds the separator, a quote, a line feed or a carriage return;
    // quotes inside it are doubled.
    EXPECT_EQ(CsvCell("plain"), "plain");
    EXPECT_EQ(CsvCell("a;b"), "\"a;b\"");
    EXPECT_EQ(CsvCell("say \"x\""), "\"say \"\"x\"\"\"");
    EXPECT_EQ(CsvCell("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(CsvCell("cr\r"), "\"cr\r\"");
    EXPECT_EQ(GridToCsv(FieldResultsTable({}, 0, 0)).substr(0, 2), "#;");
    EXPECT_EQ(GridToCsv(FieldResultsTable({}, 0, 0)).substr(GridToCsv(FieldResultsTable({}, 0, 0)).find('\n') + 1),
              std::string(11, ';') + "\n");
    // With a decimal comma the numbers contain ',', so the round trip also shows that the ';'
    // between cells keeps them apart.
    platform::SetUserDecimalSeparator(',');
    TTextGrid grid = SelectionTable(ThreeStars(), 401, 201);
    // One cell combines a quote, a separator and a CR LF pair; the reader must return all of them
    // unchanged.
    grid[3][11] = "quote \" and ; and\r\nline";
    orvo::testing::TTempDir tmp;
    const std::string file = tmp / "t.csv";
    ASSERT_TRUE(platform::ReplaceFileContents(file, GridToCsv(grid)));
    const nlohmann::json back = nlohmann::json::parse(testing::RunFieldOracle({"csv", file}));
    EXPECT_EQ(back.get<TTextGrid>(), grid);
}

TEST_F(FieldTables, OptionLinesAndEdits)
{
    TFullFrameEdits e;
    // Keys match in any letter case, the first of two equal keys wins (MaxStars stays 7), and
    // lines without '=' or with an unknown key are skipped. The text is kept raw, blanks included,
    // and a key that is absent leaves its default, as with the tolerance of 35.
    ReadFullFrameOptions({"thresholdsigma= 3,5 ", "MaxStars=7", "Preselect=2", "Model=1", "Separation=1.5",
                          "MaxStars=9", "junk line", "Unknown=4"},
                         e);
    EXPECT_EQ(e.Threshold, " 3,5 ");
    EXPECT_EQ(e.MaxStars, "7");
    EXPECT_EQ(e.MatchTolerance, "35");
    EXPECT_EQ(e.Preselect, 2);
    EXPECT_EQ(e.Model, 1);
    ReadFullFrameOptions({"Preselect=4", "Model=x"}, e); // out of range and garbage: unchanged
    EXPECT_EQ(e.Preselect, 2);
    EXPECT_EQ(e.Model, 1);
    ReadFullFrameOptions({"Preselect=-1"}, e);
    EXPECT_EQ(e.Preselect, 2);
    // Writing uses a fixed order and trims the texts: " 3,5 " comes out as "3,5".
    EXPECT_EQ(WriteFullFrameOptions(e),
              (std::vector<std::string>{"ThresholdSigma=3,5", "MaxStars=7", "MatchTolerancePx=35", "Separation=1.5",
                                        "Preselect=2", "Model=1"}));
    // Floors and fallbacks of the Detect step; "," and "." alike.
    struct TCase
    {
        TFullFrameEdits Edits;
        double Threshold;
        int32_t MaxStars;
        double Tolerance, Separation;
    };
    // The second case shows the floors: threshold 2, one star, tolerance 2 px and separation 1.
    // The third shows the fallbacks for text that is no number: 5, 20, 35 and 1.35.
    const TCase cases[] = {
        {{"5.0", "10", "35", "1.35"}, 5, 10, 35, 1.35},
        {{"1,5", "0", "1", "0.5"}, 2, 1, 2, 1},
        {{"abc", "many", "", "x"}, 5, 20, 35, 1.35},
        {{" 3,25 ", " 4 ", "12.5", "2,5"}, 3.25, 4, 12.5, 2.5},
    };
    for (const TCase& c : cases)
    {
        const TFullFrameDetectionOptions o = DetectionOptionsFromEdits(c.Edits);
        EXPECT_DOUBLE_EQ(o.ThresholdSigma, c.Threshold) << c.Edits.Threshold;
        EXPECT_EQ(o.MaxStars, c.MaxStars) << c.Edits.MaxStars;
        EXPECT_DOUBLE_EQ(o.MatchTolerancePx, c.Tolerance);
        EXPECT_DOUBLE_EQ(o.Separation, c.Separation);
    }
    EXPECT_EQ(DefaultFullFrameDetectionOptions().MaxStars, 30); // the record's own default
    TMultiFrameOptions s = DefaultMultiFrameOptions();
    s.MaxShiftPx = 5;
    s.Iterations = 1234;
    s.RemoveComa = false;
    // The field analysis gets a tighter shift limit than the settings hold: 5 becomes 3, and 25
    // becomes 12 further down.
    EXPECT_EQ(AnalysisOptionsFromSettings(s, false).MaxShiftPx, 3);
    s.MaxShiftPx = 25;
    const TFullFrameAnalysisOptions a = AnalysisOptionsFromSettings(s, true);
    EXPECT_EQ(a.MaxShiftPx, 12);
    EXPECT_EQ(a.Iterations, 1234);
    EXPECT_FALSE(a.RemoveComa);
    EXPECT_EQ(a.Model, TMultiFrameModel::mfmDiffraction);
    EXPECT_DOUBLE_EQ(a.CropFactor, 1.55);
    EXPECT_EQ(PreselectDirectionName(2), "Diagonal (\\)");
    // An index outside the list reads as "Horizontal" instead of failing.
    EXPECT_EQ(PreselectDirectionName(9), "Horizontal");
}

TEST_F(FieldTables, PreviewGreyLevelsEqualNumpy)
{
    orvo::testing::TTempDir tmp;
    testing::RunFieldOracle({"preview", tmp / "p.json", "8"});
    const nlohmann::json cases = nlohmann::json::parse(orvo::testing::ReadTextFile(tmp / "p.json"));
    for (const auto& c : cases)
    {
        const int32_t iw = c["iw"], ih = c["ih"], w = c["w"], h = c["h"];
        // The image takes its height before its width, while the flat data run row by row, so
        // sample k belongs to row k / iw.
        TDoubleImage img(ih, iw, 0.0);
        for (int32_t k = 0; k < iw * ih; ++k)
            img.Data()[k] = c["image"][size_t(k)];
        double lo = 0, hi = 0;
        FieldGreyRange(img, lo, hi);
        const TRgbImage pic = FieldPreview(img, w, h, c["level"], lo, hi);
        std::vector<int32_t> grey;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                const uint8_t* p = RgbImageLine(pic, y) + 3 * x;
                EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
                grey.push_back(p[0]);
            }
        EXPECT_EQ(grey, c["grey"].get<std::vector<int32_t>>()) << iw << "x" << ih << " in " << w << "x" << h;
    }
    double lo = 0, hi = 0;
    // A flat image has no range of its own, so the upper limit is set one above the lower and the
    // two never coincide.
    FieldGreyRange(TDoubleImage(3, 3, 7.0), lo, hi);
    EXPECT_EQ(hi, lo + 1);
}

TEST_F(FieldTables, MtfCurveFollowsScipysNaturalSpline)
{
    orvo::testing::TTempDir tmp;
    testing::RunFieldOracle({"spline", tmp / "s.json", "6"});
    const nlohmann::json cases = nlohmann::json::parse(orvo::testing::ReadTextFile(tmp / "s.json"));
    for (const auto& c : cases)
    {
        // The last argument counts steps, not points: 240 steps give 241 values, both ends
        // included.
        const std::vector<double> curve = MtfCurve(c["x"], c["y"], 240);
        const std::vector<double> expected = c["curve"];
        ASSERT_EQ(curve.size(), 241u);
        for (size_t k = 0; k < curve.size(); ++k)
            EXPECT_NEAR(curve[k], expected[k], 1e-9) << k;
    }
    // Straight lines: two points, or neighbours closer than 1e-12.
    const std::vector<double> two = MtfCurve({-1, 1}, {0.2, 0.6}, 4);
    EXPECT_EQ(two, (std::vector<double>{0.2, 0.3, 0.4, 0.5, 0.6}));
    // Two knots 1e-13 apart make the curve run straight from knot to knot. Of the five points, the
    // one at x = -0.5 lies midway between 0.2 and 0.4, and the one at 0.5 midway between 0.4 and
    // 0.8.
    const std::vector<double> close = MtfCurve({-1, 0, 1e-13, 1}, {0.2, 0.4, 0.4, 0.8}, 4);
    EXPECT_NEAR(close[1], 0.3, 1e-12);
    EXPECT_NEAR(close[3], 0.6, 1e-9);
    // One point gives no curve at all, so callers must expect an empty result.
    EXPECT_TRUE(MtfCurve({0.5}, {0.5}, 240).empty());
    EXPECT_EQ(MtfCurve({-1, 0, 1}, {1.5, 1.5, 1.5}, 2), (std::vector<double>{1, 1, 1})); // clamped
}

TEST_F(FieldTables, ClickDistanceLimit)
{
    // Star 1 has different INTRA and EXTRA positions, so a click counts only against the position
    // in the image shown. Its limit comes from IntraRadius in both, since no EXTRA radius is set
    // here.
    TFullFrameStarArray stars(2);
    stars[0].IntraX = 100;
    stars[0].IntraY = 100;
    stars[0].IntraRadius = 4;
    stars[1].IntraX = 300;
    stars[1].IntraY = 100;
    stars[1].IntraRadius = 10;
    stars[1].ExtraX = 500;
    stars[1].ExtraY = 120;
    struct TCase
    {
        double X, Y;
        bool Extra;
        int32_t Star;
    };
    // Star 0 (radius 4) accepts 8 px but not 9, while star 1 (radius 10) accepts 9 px but not
    // 15.5. The click at (200, 100) is 100 px from both and hits neither.
    for (const TCase& c : std::vector<TCase>{{109, 100, false, -1}, // 9 px from radius 4: limit 8
                                             {108, 100, false, 0},
                                             {309, 100, false, 1}, // limit 15
                                             {315.5, 100, false, -1},
                                             {500, 129, true, 1},
                                             {300, 100, true, -1},
                                             {200, 100, false, -1}})
        EXPECT_EQ(StarAtImagePoint(stars, c.Extra, c.X, c.Y), c.Star) << c.X << "," << c.Y;
    EXPECT_EQ(StarAtImagePoint({}, false, 0, 0), -1);
}

} // namespace
} // namespace roddier
