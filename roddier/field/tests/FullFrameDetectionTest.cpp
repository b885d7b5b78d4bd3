// Detection, the spatial hash, the common shift, matching and preselection of field stars.

#include "platform/classlib/Exception.h"
#include "roddier/field/FullFrameUnit.h"
#include "roddier/field/tests/FieldTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace roddier
{
namespace
{

using testing::AddDisc;
using testing::GenerateField;

// Two tests read the field made from these arguments, and the second asserts counts that belong to
// it: 15 clean discs, 2 overlapping, 1 at the edge. A change to the list means new counts there.
const std::vector<std::string> FieldArgs = {"--close-pair", "--border-disc", "--shift-x", "20", "--shift-y",
                                            "-9",           "--spurious",    "2"};

// Each image goes to the oracle script as raw doubles, and the oracle's median, sigma and regions
// are compared with those of EstimateFieldBackground and DetectFieldStars. Regions are compared
// index by index, so both sides have to list them in the same order.
TEST(FieldDetection, BackgroundAndRegionsEqualNumpyAndScipy)
{
    // A generated field at a low threshold, so that noise specks join the discs as regions of
    // every shape; and a frame large enough for a sub-sampling step above 1.
    orvo::testing::TTempDir tmp;
    struct TCase
    {
        TDoubleImage Image;
        double Sigma;
        // Lower bound on the number of detections. Without it the comparison would also pass when
        // both sides found nothing.
        size_t MinRegions;
    };
    std::vector<TCase> cases;
    cases.push_back({GenerateField(FieldArgs).Intra, 2.2, 30});
    // The constructor takes height before width, so this frame is 900 wide and 700 high. The
    // pattern below stays between 8 and 15.6 (10 plus or minus 2, plus at most 12 x 0.3), well
    // under the disc of 100 added to it.
    TDoubleImage big(700, 900, 0.0);
    for (int32_t y = 0; y < big.Height(); ++y)
        for (int32_t x = 0; x < big.Width(); ++x)
            big[y][x] = 10 + std::sin(x * 0.37 + y * 0.11) * 2 + ((x * 7919 + y * 104729) % 13) * 0.3;
    AddDisc(big, 300.3, 200.7, 25, 100);
    cases.push_back({std::move(big), 5, 1});
    for (const TCase& c : cases)
    {
        testing::WriteFieldPlane(tmp / "img.bin", c.Image);
        // std::to_string writes six decimals, so 2.2 arrives as 2.200000 and both sides use the
        // same threshold. A sigma with more decimals would reach the oracle rounded, and the
        // region lists could then differ.
        const nlohmann::json o =
            nlohmann::json::parse(testing::RunFieldOracle({"detect", tmp / "img.bin", std::to_string(c.Image.Width()),
                                                           std::to_string(c.Image.Height()), std::to_string(c.Sigma)}));
        double median = 0, sigma = 0;
        EstimateFieldBackground(c.Image, median, sigma);
        EXPECT_NEAR(median, double(o["median"]), 1e-9);
        EXPECT_NEAR(sigma, double(o["sigma"]), 1e-9);
        TFullFrameDetectionOptions opt;
        opt.ThresholdSigma = c.Sigma;
        TFullFrameDetectionArray d;
        DetectFieldStars(c.Image, opt, d);
        const auto& regions = o["regions"];
        size_t expected = 0;
        // The oracle also reports regions whose flux is zero or negative, which the detector is
        // expected to leave out. They are not counted here and are skipped in the loop below,
        // where k advances only over the regions that have a detection.
        for (const auto& r : regions)
            expected += r["flux"].get<double>() > 0 ? 1 : 0;
        ASSERT_EQ(d.size(), expected);
        ASSERT_GE(d.size(), c.MinRegions);
        size_t k = 0;
        for (const auto& r : regions)
        {
            if (r["flux"].get<double>() <= 0)
                continue;
            EXPECT_EQ(d[k].PixelCount, int32_t(r["count"])) << k;
            // The tolerance is relative, one part in a million, but does not shrink below 1e-6 for
            // fluxes under 1.
            EXPECT_NEAR(d[k].Flux, double(r["flux"]), 1e-6 * std::max(1.0, double(r["flux"]))) << k;
            EXPECT_NEAR(d[k].CentreX, double(r["cx"]), 1e-7) << k;
            EXPECT_NEAR(d[k].CentreY, double(r["cy"]), 1e-7) << k;
            ++k;
        }
    }
}

// The generator's truth file is the reference here, not the oracle. Every star in it must be
// detected; the clean ones must also be valid, with centres within 0.1 px and radii within 2
// percent.
TEST(FieldDetection, CleanDiscsHaveTheGeneratorsCentresAndRadii)
{
    const testing::TGeneratedField f = GenerateField(FieldArgs);
    TFullFrameDetectionArray d;
    DetectFieldStars(f.Intra, DefaultFullFrameDetectionOptions(), d);
    int32_t clean = 0;
    for (const auto& s : f.Truth["stars"])
    {
        const double x = s["intra_centroid"][0], y = s["intra_centroid"][1], r = s["radius_px"];
        const TFullFrameDetection* hit = nullptr;
        // A detection belongs to a star when its centre is less than one disc radius from the true
        // centroid. There is no break, so the last such detection in the list is the one examined.
        for (const TFullFrameDetection& e : d)
            if (std::hypot(e.CentreX - x, e.CentreY - y) < r)
                hit = &e;
        ASSERT_NE(hit, nullptr) << x << "," << y;
        // A disc that the truth marks as not clean must still be found, but as invalid. Its centre
        // and radius are not compared, since a neighbour or the frame border may distort them.
        if (!s["clean"].get<bool>())
        {
            EXPECT_FALSE(hit->Valid);
            continue;
        }
        ++clean;
        EXPECT_TRUE(hit->Valid) << hit->Reason;
        EXPECT_NEAR(hit->CentreX, x, 0.1);
        EXPECT_NEAR(hit->CentreY, y, 0.1);
        EXPECT_NEAR(hit->RadiusPx, r, 0.02 * r);
        EXPECT_DOUBLE_EQ(hit->DiameterPx, 2 * hit->RadiusPx);
    }
    // Fixes how many stars went through the strict checks above, so that the loop cannot pass by
    // meeting few clean ones.
    EXPECT_EQ(clean, 15);
    // The close pair is rejected as overlapping, the cut disc at the border.
    int32_t overlapping = 0, edge = 0;
    for (const TFullFrameDetection& e : d)
    {
        // The comparisons add 0 or 1. Both discs of the close pair carry the reason, hence 2 for
        // one pair.
        overlapping += e.Reason == "overlapping star";
        edge += e.Reason == "touches image edge";
    }
    EXPECT_EQ(overlapping, 2);
    EXPECT_EQ(edge, 1);
}

// A faint deterministic texture, so that the background has a noise above zero.
TDoubleImage Textured(int32_t w, int32_t h)
{
    TDoubleImage img(h, w, 0.0);
    // The texture takes 13 values from 0 to 0.12 and is the same in every run. That small span is
    // why the peak of a disc of level 100 can be checked to within 0.13 in the table test.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            img[y][x] = ((x * 7919 + y * 104729) % 13) * 0.01;
    return img;
}

// Each row draws its discs on the faint texture, runs the detection and compares the list of
// reasons. An empty reason stands for a valid disc, and the loop checks that Valid and an empty
// Reason go together.
TEST(FieldDetection, RulesAsOneTable)
{
    struct TDisc
    {
        // The sign of R chooses the level: a positive R adds 100, a negative one subtracts 100
        // within its absolute value. So {30, 30, 30} followed by {30, 30, -24} leaves a ring
        // between the radii 24 and 30.
        double X, Y, R;
    };
    struct TCase
    {
        const char* Name;
        int32_t W, H;
        std::vector<TDisc> Discs;
        TFullFrameDetectionOptions Options;
        // One entry for each expected region, in the order of detection, which need not be the
        // order of Discs.
        std::vector<std::string> Reasons;
    };
    TFullFrameDetectionOptions def;
    TFullFrameDetectionOptions maxPx = def, minR = def, maxR = def;
    // Each option set makes one rule decide. The disc of radius 20 has 1257 pixels, above the
    // limit of 500. The disc of radius 3 has 29 pixels, so MinPixels drops to 5 to let it reach
    // the radius rule, where 3 is under 8. With maxR, 20 exceeds 15.
    maxPx.MaxPixels = 500;
    minR.MinPixels = 5;
    minR.MinRadiusPx = 8;
    maxR.MaxRadiusPx = 15;
    // In "edge at the last rows" the disc ends at row 95, four rows before the last row 99, the
    // mirror of column 4. In the row with three discs the middle one starts at row 40 and the
    // others at row 41, so it comes first in raster order and must be marked against both later
    // ones. The outer two are 52 px apart and do not overlap each other.
    const std::vector<TCase> cases = {
        {"a uniform disc of radius 20", 120, 120, {{60, 60, 20}}, def, {""}},
        {"too small", 100, 100, {{50, 50, 2.5}}, def, {"too small"}},
        {"too large before the radius", 100, 100, {{50, 50, 20}}, maxPx, {"too large"}},
        {"radius too small", 100, 100, {{50, 50, 3}}, minR, {"radius too small"}},
        {"radius too large", 100, 100, {{50, 50, 20}}, maxR, {"radius too large"}},
        // Bounding box from column 4 (margin 4) touches; from column 5 it passes.
        {"edge at column 4", 100, 100, {{14, 50, 10}}, def, {"touches image edge"}},
        {"edge at column 5", 100, 100, {{15, 50, 10}}, def, {""}},
        {"edge at the last rows", 100, 100, {{50, 85, 10}}, def, {"touches image edge"}},
        // Discs drawn at 9.95 px measure just under 10 px: 26 < 1.35 x 20 <= 27.
        {"26 px apart overlap",
         140,
         100,
         {{50, 50, 9.95}, {76, 50, 9.95}},
         def,
         {"overlapping star", "overlapping star"}},
        {"27 px apart stay", 140, 100, {{50, 50, 9.95}, {77, 50, 9.95}}, def, {"", ""}},
        {"one disc overlaps two later ones",
         200,
         100,
         {{100, 50, 10}, {74, 50.5, 10}, {126, 51, 10}},
         def,
         {"overlapping star", "overlapping star", "overlapping star"}},
        {"a ring touching every border", 60, 60, {{30, 30, 30}, {30, 30, -24}}, def, {"touches image edge"}},
    };
    for (const TCase& c : cases)
    {
        TDoubleImage img = Textured(c.W, c.H);
        for (const TDisc& d : c.Discs)
            AddDisc(img, d.X, d.Y, std::fabs(d.R), d.R > 0 ? 100 : -100);
        TFullFrameDetectionArray d;
        DetectFieldStars(img, c.Options, d);
        // An assertion that stops the test, because d[0] is read further down.
        ASSERT_EQ(d.size(), c.Reasons.size()) << c.Name;
        // Regions in the raster order of their first pixels.
        std::vector<std::string> reasons;
        for (const TFullFrameDetection& e : d)
        {
            reasons.push_back(e.Reason);
            EXPECT_EQ(e.Valid, e.Reason.empty()) << c.Name;
        }
        std::vector<std::string> expected = c.Reasons;
        EXPECT_EQ(reasons, expected) << c.Name;
        if (std::string(c.Name) == "a uniform disc of radius 20")
        {
            EXPECT_NEAR(d[0].RadiusPx, 20, 0.3);
            EXPECT_NEAR(d[0].CentreX, 60, 1e-3);
            EXPECT_NEAR(d[0].Peak, 100, 0.13);
            // 1257 is the number of pixel centres within 20 px of a centre that lies on a pixel,
            // close to pi x 400 = 1256.6.
            EXPECT_EQ(d[0].PixelCount, 1257);
        }
    }
}

TEST(FieldDetection, BadFramesGiveEmptyListsOrTheirText)
{
    // The list starts with three entries, so an empty result shows that old detections are cleared
    // even when the frame, here 15 rows high, yields nothing.
    TFullFrameDetectionArray d(3);
    DetectFieldStars(TDoubleImage(15, 200, 5.0), DefaultFullFrameDetectionOptions(), d);
    EXPECT_TRUE(d.empty());
    // A flat frame: sigma 1e-12, nothing above the median.
    DetectFieldStars(TDoubleImage(64, 64, 7.0), DefaultFullFrameDetectionOptions(), d);
    EXPECT_TRUE(d.empty());
    // A flat sample grid (step 2 over 1000 x 1000 misses the odd rows), so sigma is 1e-12: a streak
    // on an odd row just above the level still seeds a region.
    TDoubleImage flat(1000, 1000, 7.0);
    // Columns 400 to 460 inclusive are the 61 pixels expected below. The step of 0.001 is tiny,
    // yet far above a threshold built on a sigma of 1e-12.
    for (int32_t x = 400; x <= 460; ++x)
        flat[501][x] = 7.001;
    DetectFieldStars(flat, DefaultFullFrameDetectionOptions(), d);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].PixelCount, 61);
    EXPECT_TRUE(d[0].Valid) << d[0].Reason;
    // Half the frame above the threshold as one huge region touching the borders: the queue grows.
    TDoubleImage half(300, 300, 0.0);
    // 149 of the 300 rows are raised, just under half, so the median stays with the faint rows.
    // With more than half raised it would lie in the bright part, and the region would no longer
    // stand out from the background.
    for (int32_t y = 0; y < 300; ++y)
        for (int32_t x = 0; x < 300; ++x)
            half[y][x] = (x + y) % 7 * 0.01 + (y < 149 ? 50.0 : 0.0);
    DetectFieldStars(half, DefaultFullFrameDetectionOptions(), d);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].PixelCount, 149 * 300);
    EXPECT_EQ(d[0].Reason, "touches image edge");
    // NaN pixels belong to no disc and leave the background alone.
    TDoubleImage nan = Textured(80, 80);
    AddDisc(nan, 40, 40, 10, 100);
    // The disc of radius 10 covers 317 pixels and loses one to the NaN, hence 316. The lost pixel
    // is the middle one, so the centroid stays at 40 by symmetry. The infinite pixel at (3, 3)
    // must not form a region of its own either.
    nan[40][40] = std::numeric_limits<double>::quiet_NaN();
    nan[3][3] = std::numeric_limits<double>::infinity();
    for (int32_t x = 0; x < 80; ++x)
        nan[70][x] = std::numeric_limits<double>::quiet_NaN();
    DetectFieldStars(nan, DefaultFullFrameDetectionOptions(), d);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(std::isfinite(d[0].CentreX));
    EXPECT_NEAR(d[0].CentreX, 40, 1e-3);
    EXPECT_EQ(d[0].PixelCount, 316);
}

TEST(FieldDetection, SizeBeyondThirtyTwoBitIndexingIsRefusedBeforeAnyAllocation)
{
    // 46340 squared is 2147395600, just below the limit of 2147483647, while 46341 squared is
    // 2147488281, just above it. The function takes only the two sizes, so the limit is tested
    // without creating images of some 17 GB.
    EXPECT_NO_THROW(CheckFieldPixelIndexing(46340, 46340));
    EXPECT_NO_THROW(CheckFieldPixelIndexing(2147483647, 1));
    // The pairs are 64-bit because 2147483648 does not fit an int32_t. It must be refused as
    // given, not after wrapping to a negative width.
    for (auto [w, h] : {std::pair<int64_t, int64_t>{46341, 46341}, {2147483648LL, 1}, {100000, 30000}})
    {
        try
        {
            CheckFieldPixelIndexing(w, h);
            ADD_FAILURE() << w << " x " << h;
        }
        catch (const platform::Exception& e)
        {
            EXPECT_STREQ(e.what(), "Image too large for 32-bit pixel indexing.");
        }
    }
}

TEST(FieldHash, BucketsWrapInUnsignedArithmeticAndQueriesWalkColumnsThenRows)
{
    // The low 16 bits of the products do not depend on how the high bits wrap.
    const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    for (auto [cx, cy] : {std::pair<int32_t, int32_t>{0, 0},
                          {1, 0},
                          {0, 1},
                          {-1, -1},
                          {12345, -678},
                          {hi, hi},
                          {lo, lo},
                          {hi, lo},
                          {-30000, 29999}})
    {
        // In 64 bits neither product can overflow, as the factors stay below 2^31 and 2^27.
        // Masking with 65535 gives a bucket from 0 to 65535 for negative cells too. Cell (1, 0)
        // gives 73856093 & 65535 = 62557.
        const int64_t expected = ((int64_t(cx) * 73856093) ^ (int64_t(cy) * 19349663)) & 65535;
        EXPECT_EQ(DetectionGridBucket(cx, cy), expected) << cx << "," << cy;
    }
    // Entries in the 3 x 3 cells around (25, 25) with cell 10, and two outside.
    TFullFrameDetectionArray d;
    // With cell 10 entries 1 and 8 share cell (1, 1), while entry 6 in cell (5, 2) and entry 7 in
    // cell (2, 0) lie outside the 3 x 3 block around cell (2, 2).
    const double pts[][2] = {{35, 35}, {15, 15}, {25, 15}, {15, 35}, {25, 25}, {35, 15}, {55, 25}, {25, 5}, {16, 16}};
    for (auto& p : pts)
    {
        TFullFrameDetection e;
        e.CentreX = p[0];
        e.CentreY = p[1];
        e.Valid = true;
        d.push_back(e);
    }
    // A copy of entry 4 with index 9. If invalid detections were entered, 9 would stand before 4
    // in the result.
    d.push_back(d[4]);
    d.back().Valid = false; // not entered
    TDetectionGrid g;
    BuildDetectionGrid(d, g, 0.2); // raised to 1 ...
    EXPECT_EQ(g.CellSize, 1);
    // Building again into the same grid must replace what the first build stored, not add to it.
    BuildDetectionGrid(d, g, 10);
    std::vector<int32_t> q;
    QueryDetectionGrid(q, g, 25, 25);
    // Column cells 1, 2, 3 outer; row cells inner; within a cell the latest entry first.
    EXPECT_EQ(q, (std::vector<int32_t>{8, 1, 3, 2, 4, 5, 0}));
    // The cell numbers, about 1e11, lie far beyond int32_t, and the query must still return. q
    // holds seven entries from the call before, so the empty result also shows that it is cleared.
    QueryDetectionGrid(q, g, -1e12, 1e12);
    EXPECT_TRUE(q.empty());
}

TEST(FieldMatching, ShiftIsRecoveredDespiteUnmatchedAndSpuriousDiscs)
{
    // The EXTRA frame is shifted by (+100, -40): the stars inside both frames still match.
    const testing::TGeneratedField f =
        GenerateField({"--shift-x", "100", "--shift-y", "-40", "--spurious", "4", "--cols", "6", "--width", "1100"});
    TFullFrameDetectionArray di, de;
    DetectFieldStars(f.Intra, DefaultFullFrameDetectionOptions(), di);
    DetectFieldStars(f.Extra, DefaultFullFrameDetectionOptions(), de);
    double dx = 0, dy = 0;
    // The shift is estimated from the two lists alone and then handed to the match as its starting
    // value. dx is checked again afterwards, so a change made to it by the match would show.
    EstimateFieldShift(di, de, dx, dy, 35);
    EXPECT_NEAR(dx, 100, 0.1);
    EXPECT_NEAR(dy, -40, 0.1);
    TFullFrameStarArray stars;
    MatchFieldStars(di, de, f.Intra.Width(), f.Intra.Height(), DefaultFullFrameDetectionOptions(), stars, dx, dy);
    EXPECT_NEAR(dx, 100, 0.1);
    int32_t inside = 0;
    // A star counts when its EXTRA disc, with 0.6 radii to spare, ends before the right border,
    // the side towards which +100 px moves it. The equality below therefore also requires that the
    // shift of -40 px costs no star at the top.
    for (const auto& s : f.Truth["stars"])
        inside += double(s["extra"][0]) + 1.6 * double(s["radius_px"]) < f.Intra.Width();
    EXPECT_EQ(int32_t(stars.size()), inside);
    for (const TFullFrameStar& s : stars)
    {
        EXPECT_NEAR(s.ExtraX - s.IntraX, 100, 0.2);
        EXPECT_EQ(s.Message, "candidate");
        EXPECT_EQ(s.Status, TFullFrameStarStatus::ffsCandidate);
        // The frame is 1100 wide, so its centre is (1100 - 1) / 2 = 549.5. Column 0 maps to -1 and
        // column 1099 to +1.
        EXPECT_NEAR(s.FieldX, (s.IntraX - 549.5) / 549.5, 1e-12);
        EXPECT_NEAR(s.FieldR, std::hypot(s.FieldX, s.FieldY), 1e-12);
    }
    // The matched stars come in order of falling INTRA flux. Equal fluxes are allowed here; the
    // next test settles their order.
    for (size_t i = 1; i < stars.size(); ++i)
        EXPECT_GE(di[size_t(stars[i - 1].IntraIndex)].Flux, di[size_t(stars[i].IntraIndex)].Flux);
    // Without any pair the shift is zero.
    EstimateFieldShift(di, {}, dx, dy, 35);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
}

// A valid detection made without an image, so that a test can set ties, distances and radii
// exactly.
TFullFrameDetection Disc(double x, double y, double flux, double r = 10)
{
    TFullFrameDetection d;
    d.CentreX = x;
    d.CentreY = y;
    d.RadiusPx = r;
    d.Flux = flux;
    d.Valid = true;
    return d;
}

// INTRA 0 and 1 compete for EXTRA 0, and the earlier index wins. In the result INTRA 3 comes first
// with flux 9; 0 and 2 tie at 5 and must stay in the order in which they were matched, which an
// unstable sort could swap. INTRA 4 has four times the radius of its partner and drops out.
TEST(FieldMatching, EarlierIntraDiscWinsAndEqualFluxKeepsMatchingOrder)
{
    // Two INTRA discs 10 px either side of one EXTRA disc: the first keeps it.
    TFullFrameDetectionArray intra = {Disc(300, 300, 5), Disc(320, 300, 5), Disc(600, 300, 5), Disc(900, 300, 9),
                                      Disc(100, 100, 5, 40)};
    TFullFrameDetectionArray extra = {Disc(310, 300, 1), Disc(600, 300, 1), Disc(900, 300, 1), Disc(100, 100, 1)};
    TFullFrameStarArray stars;
    double dx = 0, dy = 0;
    MatchFieldStars(intra, extra, 1000, 600, DefaultFullFrameDetectionOptions(), stars, dx, dy);
    ASSERT_EQ(stars.size(), 3u); // the big INTRA disc fails the radius ratio
    EXPECT_EQ(stars[0].IntraIndex, 3);
    EXPECT_EQ(stars[1].IntraIndex, 0);
    EXPECT_EQ(stars[1].ExtraIndex, 0);
    EXPECT_EQ(stars[2].IntraIndex, 2);
    // The limit is inclusive: 18 / 10 = 1.8 passes and 1.81 does not. A radius of 0 matches
    // nothing, whatever the limit.
    EXPECT_TRUE(RadiusRatioWithin(10, 18, 1.8));
    EXPECT_FALSE(RadiusRatioWithin(10, 18.1, 1.8));
    EXPECT_TRUE(RadiusRatioWithin(10, 10.1, 0.5)); // the limit is at least 1.01
    EXPECT_FALSE(RadiusRatioWithin(0, 10, 2));
}

// A candidate with a pixel position only. The normalised field coordinates keep their defaults
// unless the caller sets them, as the oracle test does with FieldX.
TFullFrameStar StarAt(double x, double y)
{
    TFullFrameStar s;
    s.IntraX = x;
    s.IntraY = y;
    s.Status = TFullFrameStarStatus::ffsCandidate;
    return s;
}

TEST(FieldSelection, CasesOfTheRule)
{
    // Odd sizes put the frame centre on a pixel, (500, 300), so star 0 is exactly central. Star 1
    // then has X = (100 - 500) / 500 = -0.8.
    const int32_t w = 1001, h = 601;
    TFullFrameStarArray stars = {StarAt(500, 300), StarAt(100, 300), StarAt(900, 300), StarAt(500, 50)};
    PreselectFieldStars(stars, 1, 0, w, h);
    EXPECT_TRUE(stars[0].Selected);
    EXPECT_EQ(stars[0].Message, "selected");
    EXPECT_FALSE(stars[1].Selected || stars[2].Selected || stars[3].Selected);
    EXPECT_EQ(stars[1].Message, "candidate");
    // Three along the horizontal centre line at X = -0.8, 0, 0.8.
    PreselectFieldStars(stars, 3, 0, w, h);
    EXPECT_TRUE(stars[0].Selected && stars[1].Selected && stars[2].Selected);
    EXPECT_FALSE(stars[3].Selected);
    EXPECT_EQ(stars[3].Status, TFullFrameStarStatus::ffsCandidate);
    // A rejected star keeps its state and message; a solved one becomes a candidate again.
    stars[0].Status = TFullFrameStarStatus::ffsRejected;
    stars[0].Message = "by hand";
    stars[1].Status = TFullFrameStarStatus::ffsSolved;
    // With star 0 rejected only three stars remain for three places, so star 3 is taken although
    // it lies off the horizontal line. The earlier selection of star 0 must be cleared while its
    // status and message stay.
    PreselectFieldStars(stars, 3, 7, w, h); // direction 7 counts as horizontal
    EXPECT_EQ(stars[0].Status, TFullFrameStarStatus::ffsRejected);
    EXPECT_EQ(stars[0].Message, "by hand");
    EXPECT_FALSE(stars[0].Selected);
    EXPECT_TRUE(stars[1].Selected && stars[2].Selected && stars[3].Selected);
    TFullFrameStarArray none;
    EXPECT_NO_THROW(PreselectFieldStars(none, 5, 0, w, h));
}

// The script writes random fields together with its own selection for each, and
// PreselectFieldStars must pick the same stars for every field, maximum and direction.
TEST(FieldSelection, EqualsAnIndependentTranscriptionOnSeededFields)
{
    orvo::testing::TTempDir tmp;
    testing::RunFieldOracle({"preselect", tmp / "cases.json", "100", "11"});
    const nlohmann::json cases = nlohmann::json::parse(orvo::testing::ReadTextFile(tmp / "cases.json"));
    // Fixes the number of cases, so that an empty or shortened file cannot pass.
    ASSERT_EQ(cases.size(), 400u);
    for (size_t c = 0; c < cases.size(); ++c)
    {
        const auto& k = cases[c];
        TFullFrameStarArray stars;
        for (const auto& s : k["stars"])
        {
            TFullFrameStar st = StarAt(s["x"], s["y"]);
            st.FieldX = s["fx"];
            if (s["rejected"].get<bool>())
                st.Status = TFullFrameStarStatus::ffsRejected;
            stars.push_back(st);
        }
        PreselectFieldStars(stars, k["max"], k["direction"], k["width"], k["height"]);
        std::vector<int32_t> picked;
        // The indices are collected in rising order, so the oracle's list has to be sorted by
        // index too, not by the order in which stars were picked.
        for (size_t i = 0; i < stars.size(); ++i)
            if (stars[i].Selected)
                picked.push_back(int32_t(i));
        EXPECT_EQ(picked, k["selected"].get<std::vector<int32_t>>()) << "case " << c;
    }
}

} // namespace
} // namespace roddier
