// The per-star solves and the field results of the field-star analysis.

#include "platform/classlib/Exception.h"
#include "roddier/field/FullFrameUnit.h"
#include "roddier/field/tests/FieldTestSupport.h"
#include "roddier/multiframe/MultiFrameSorStart.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace roddier
{
namespace
{

// A 200 mm aperture at f/5. A defocus of 0 means that none is given, and each star's value is then
// derived from its own disc; a positive one is used as it stands.
TRoddierInstrument Instrument(double defocusMm)
{
    TRoddierInstrument i;
    i.ApertureMm = 200;
    i.FocalLengthMm = 1000;
    i.PixelSizeUm = 3.76;
    i.Binning = 1;
    i.WavelengthNm = 550;
    i.DefocusMm = defocusMm;
    return i;
}

// TrueRms sums all terms of a star, coma and astigmatism included. The solve must not remove them
// either, or the two rms values could not be compared.
TFullFrameAnalysisOptions ShownAll()
{
    TFullFrameAnalysisOptions o = DefaultFullFrameAnalysisOptions();
    o.RemoveComa = false;
    o.RemoveAstigmatism = false;
    o.ZernikeOrder = 4;
    return o;
}

// Detection, matching and every matched star selected.
TFullFrameStarArray MatchedStars(const testing::TGeneratedField& f)
{
    // The match starts from a shift of zero, so for the shifted fields it has to bridge the offset
    // itself. The solve works on selected stars, which is why every matched star is marked before
    // the return.
    TFullFrameDetectionArray di, de;
    DetectFieldStars(f.Intra, DefaultFullFrameDetectionOptions(), di);
    DetectFieldStars(f.Extra, DefaultFullFrameDetectionOptions(), de);
    TFullFrameStarArray stars;
    double dx = 0, dy = 0;
    MatchFieldStars(di, de, f.Intra.Width(), f.Intra.Height(), DefaultFullFrameDetectionOptions(), stars, dx, dy);
    for (TFullFrameStar& s : stars)
        s.Selected = true;
    return stars;
}

// The truth entry of the star nearest to the matched INTRA centroid.
const nlohmann::json& TruthOf(const testing::TGeneratedField& f, const TFullFrameStar& s)
{
    // Needs at least one star in the truth, as the pointer is dereferenced unchecked at the end.
    // The result refers into f.Truth, so f has to outlive it.
    const nlohmann::json* best = nullptr;
    double bestD = 1e300;
    for (const auto& t : f.Truth["stars"])
    {
        const double d = std::hypot(double(t["intra"][0]) - s.IntraX, double(t["intra"][1]) - s.IntraY);
        if (d < bestD)
        {
            bestD = d;
            best = &t;
        }
    }
    return *best;
}

// The root of the summed squares is the total rms when the terms are orthogonal and each nm value
// is the rms of its own term. Terms of 30 and 40 nm give 50 nm.
double TrueRms(const nlohmann::json& t)
{
    double s = 0;
    for (const auto& term : t["terms"])
        s += double(term["nm"]) * double(term["nm"]);
    return std::sqrt(s);
}

TEST(FieldStarSolve, WindowEdgeAndCut)
{
    TFullFrameStar s;
    struct TCase
    {
        double Ri, Re, Crop;
        int32_t W, H, Edge;
    };
    // The edge is the crop factor times the larger diameter, rounded up and then bounded. The
    // first row gives 1.55 x 10 = 15.5 and is raised to 32. The third would give 81 again but is
    // held to half the frame height of 60. The last expects 80, well above 10 x 2 = 20, so the
    // plain product does not decide for very small radii.
    for (const TCase& c : std::vector<TCase>{{5, 3, 1.55, 1000, 800, 32},
                                             {20, 26, 1.55, 1000, 800, 81}, // ceil(1.55 x 52) = 81
                                             {26, 20, 1.55, 1000, 60, 30},
                                             {1, 1, 10, 1000, 800, 80}})
    {
        s.IntraRadius = c.Ri;
        s.ExtraRadius = c.Re;
        EXPECT_EQ(StarWindowEdge(s, c.Crop, c.W, c.H), c.Edge);
    }
    TDoubleImage img(40, 50, 0.0);
    // Bilinear interpolation reproduces a plane exactly, so the expected value at any fractional
    // position is simply 3x + 7y. The unequal factors would expose swapped axes.
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 50; ++x)
            img[y][x] = 3 * x + 7 * y;
    TDoubleImage w;
    CutStarImage(w, img, 17, 20.25, 15.5); // odd edge made even: 18
    ASSERT_EQ(w.Width(), 18);
    ASSERT_EQ(w.Height(), 18);
    // Sample (i, j) at (x + j - 8.5, y + i - 8.5), bilinear: the plane itself.
    EXPECT_NEAR(w[0][0], 3 * (20.25 - 8.5) + 7 * (15.5 - 8.5), 1e-9);
    EXPECT_NEAR(w[17][17], 3 * (20.25 + 8.5) + 7 * (15.5 + 8.5), 1e-9);
    // With edge 16 the half width is 7.5, so sample (i, j) lies at (2 + j - 7.5, 38.5 + i - 7.5).
    // That puts [0][8] at (2.5, 31) and [7][15] at (9.5, 38).
    CutStarImage(w, img, 4, 2.0, 38.5); // at least 16; outside samples are 0
    ASSERT_EQ(w.Width(), 16);
    EXPECT_EQ(w[0][0], 0.0);                      // x = -5.5
    EXPECT_EQ(w[15][8], 0.0);                     // y = 46: below the image
    EXPECT_NEAR(w[0][8], 3 * 2.5 + 7 * 31, 1e-9); // inside
    EXPECT_EQ(w[7][15], 3 * 9.5 + 7 * 38);        // floor(y) + 1 = 39 is the last row: inside
    // Column 49 exists in the image, yet a sample exactly on it counts as outside, because the
    // interpolation also wants the neighbour to its right.
    CutStarImage(w, img, 16, 48.5, 20);
    EXPECT_EQ(w[8][8], 0.0); // x = 49: floor(x) + 1 = 50 is outside
}

// Solves a generated field and compares each star with the terms it was made from, first with the
// defocus derived for each star, then with 1 mm given.
TEST(FieldStarSolve, RoundTripOnAGeneratedField)
{
    const testing::TGeneratedField f =
        testing::GenerateField({"--shift-x", "12", "--shift-y", "7", "--seed", "4", "--cols", "4"});
    orvo::testing::TTempDir tmp;
    for (double defocus : {0.0, 1.0})
    {
        // Matched anew in each pass, because the solve writes status, message and results into the
        // stars.
        TFullFrameStarArray stars = MatchedStars(f);
        ASSERT_EQ(stars.size(), 12u);
        // One star is left out on purpose: it must stay a candidate and count in StarCount but not
        // in SelectedCount. That leaves 11 of 12, and in the pass with a given defocus stars 0, 1
        // and 2.
        stars[3].Selected = false;
        if (defocus > 0) // a given defocus: a few stars are enough
            for (size_t i = 4; i < stars.size(); ++i)
                stars[i].Selected = false;
        const int32_t selected = defocus > 0 ? 3 : 11;
        TWavefrontResult field;
        TRoddierCalibration cal;
        TFullFrameStatistics st;
        SolveFieldStars(f.Intra, f.Extra, stars, Instrument(defocus), 1, ShownAll(), field, cal, 0, st);
        EXPECT_EQ(st.StarCount, 12);
        EXPECT_EQ(st.SelectedCount, selected);
        EXPECT_EQ(st.SolvedCount, selected);
        EXPECT_EQ(st.FailedCount, 0);
        EXPECT_EQ(stars[3].Status, TFullFrameStarStatus::ffsCandidate);
        double meanDefocus = 0;
        int32_t n = 0;
        for (const TFullFrameStar& s : stars)
        {
            if (!s.Selected)
                continue;
            ++n;
            ASSERT_EQ(s.Status, TFullFrameStarStatus::ffsSolved) << s.Message;
            EXPECT_EQ(s.Message, "solved");
            const double truth = TrueRms(TruthOf(f, s));
            // The tolerance is 10 percent of the true rms but at least 5 nm, so the fixed part
            // decides below 50 nm.
            EXPECT_NEAR(s.RmsNm, truth, std::max(5.0, 0.1 * truth)) << s.IntraX << "," << s.IntraY;
            // The Strehl ratio follows from the rms by exp(-(2 pi rms / wavelength)^2). An rms of
            // 55 nm at 550 nm gives about 0.674.
            EXPECT_NEAR(s.Strehl, std::exp(-std::pow(2 * M_PI * s.RmsNm / 550, 2)), 1e-12);
            EXPECT_EQ(s.Calibration.DefocusSpecified, defocus > 0);
            // A running mean, which needs n raised before this line. The field calibration must
            // carry the same mean over the solved stars.
            meanDefocus += (s.Calibration.DefocusMm - meanDefocus) / n;
            // A given defocus must come back unchanged for every star. A derived one depends on
            // the disc: a diameter of 100 px would give 1.88 mm.
            if (defocus > 0)
                EXPECT_DOUBLE_EQ(s.Calibration.DefocusMm, 1.0);
            else // derived from the star's own disc: D px x 3.76 um x f/5 / 1000
                EXPECT_NEAR(s.Calibration.DefocusMm, s.Calibration.DiscDiameterPx * 3.76 * 5 / 1000, 1e-12);
        }
        EXPECT_EQ(cal.DefocusSpecified, defocus > 0);
        EXPECT_NEAR(cal.DefocusMm, meanDefocus, 1e-12);
        EXPECT_NEAR(
            st.MeanRmsNm,
            [&]
            {
                double m = 0;
                for (const TFullFrameStar& s : stars)
                    m += s.Selected ? s.RmsNm / selected : 0;
                return m;
            }(),
            1e-9);
        // The pupil on the field grid is centred at 127.5. Column 236 lies 108.5 px out and column
        // 234 lies 106.5 px out, on either side of the radius of 107.1 that the averaging test
        // uses.
        ASSERT_EQ(field.Wavefront.Width(), 256);
        ASSERT_EQ(field.Mask.Width(), 256);
        EXPECT_EQ(field.Mask[128][128], 1);
        EXPECT_EQ(field.Mask[128][128 + 108], 0);
        EXPECT_EQ(field.Mask[128][128 + 106], 1);
        EXPECT_EQ(st.Coefficients.size(), field.Coefficients.size());
        // The MTF comparison runs once, in the pass where all stars but one are solved.
        if (defocus > 0)
            continue;
        // MTF of the star nearest the centre against the true wavefront's, tilt and defocus removed.
        const TFullFrameStar* centre = &stars[0];
        for (const TFullFrameStar& s : stars)
            if (s.Selected && std::hypot(s.FieldX, s.FieldY) < std::hypot(centre->FieldX, centre->FieldY))
                centre = &s;
        std::string terms;
        // Each term becomes "n,m,nm;", for example "2,2,30.000000;", which is the form passed to
        // the script.
        for (const auto& t : TruthOf(f, *centre)["terms"])
            terms += std::to_string(int(t["n"])) + "," + std::to_string(int(t["m"])) + "," +
                     std::to_string(double(t["nm"])) + ";";
        // 200, 1000 and 550 repeat the aperture, focal length and wavelength of Instrument. If
        // those change, these have to follow, or the two curves belong to different optics.
        testing::RunFieldOracle({"mtf", tmp / "mtf.json", terms, "200", "1000", "550"});
        const nlohmann::json mtf = nlohmann::json::parse(orvo::testing::ReadTextFile(tmp / "mtf.json"));
        EXPECT_NEAR(centre->Mtf10, double(mtf[0]), 0.03);
        EXPECT_NEAR(centre->Mtf20, double(mtf[1]), 0.03);
        EXPECT_NEAR(centre->Mtf40, double(mtf[2]), 0.03);
        EXPECT_GT(centre->Mtf10, centre->Mtf40);
    }
}

// The rms of an averaged map is in general smaller than the mean of the single rms values, since
// differing errors partly cancel. With identical stars and no noise nothing cancels, so the two
// must agree up to the resampling onto the field grid.
TEST(FieldStarSolve, IdenticalStarsGiveAFieldMeanEqualToTheStarMean)
{
    const testing::TGeneratedField f =
        testing::GenerateField({"--identical", "--cols", "5", "--rows", "1", "--noise", "0", "--seed", "2"});
    TFullFrameStarArray stars = MatchedStars(f);
    ASSERT_EQ(stars.size(), 5u);
    TWavefrontResult field;
    TRoddierCalibration cal;
    TFullFrameStatistics st;
    SolveFieldStars(f.Intra, f.Extra, stars, Instrument(1.0), 1, ShownAll(), field, cal, 0, st);
    ASSERT_EQ(st.SolvedCount, 5);
    EXPECT_NEAR(st.MeanRmsNm, stars[0].RmsNm, 0.5);
    EXPECT_LT(st.SdRmsNm, 0.5);
    EXPECT_NEAR(field.FilteredRms, st.MeanRmsNm, 0.05 * st.MeanRmsNm);
    EXPECT_NEAR(field.ModalRms, stars[0].Wavefront.ModalRms, 0.1 * stars[0].Wavefront.ModalRms);
    for (size_t l = 0; l < st.Coefficients.size(); ++l)
    {
        EXPECT_EQ(st.Coefficients[l].Pairs, 5);
        EXPECT_NEAR(field.Coefficients[l].Value, st.Coefficients[l].Mean, 1e-12);
        EXPECT_NEAR(st.Coefficients[l].SEM, st.Coefficients[l].SD / std::sqrt(5.0), 1e-12);
    }
}

// A failure is recorded in the star's status and message and does not stop the others. An
// exception leaves the solve only when no star at all succeeds.
TEST(FieldStarSolve, AFailingStarFailsAlone)
{
    const testing::TGeneratedField f = testing::GenerateField({"--cols", "3", "--rows", "1", "--seed", "3"});
    TFullFrameStarArray stars = MatchedStars(f);
    ASSERT_EQ(stars.size(), 3u);
    // A star in empty sky, and one whose window reaches far outside the frame.
    TFullFrameStar sky = stars[0], border = stars[0];
    sky.IntraX = sky.ExtraX = 450;
    sky.IntraY = sky.ExtraY = 40;
    border.IntraX = border.ExtraX = 2;
    border.IntraY = border.ExtraY = 3;
    stars.push_back(sky);
    stars.push_back(border);
    TWavefrontResult field;
    TRoddierCalibration cal;
    TFullFrameStatistics st;
    SolveFieldStars(f.Intra, f.Extra, stars, Instrument(1.0), 1, ShownAll(), field, cal, 0, st);
    EXPECT_EQ(st.SolvedCount, 3);
    EXPECT_EQ(st.FailedCount, 2);
    for (int32_t i : {3, 4})
    {
        EXPECT_EQ(stars[size_t(i)].Status, TFullFrameStarStatus::ffsError);
        EXPECT_FALSE(stars[size_t(i)].Message.empty());
    }
    for (int32_t i : {0, 1, 2})
        EXPECT_EQ(stars[size_t(i)].Message, "solved");

    // An instrument the calibration refuses fails every star, then the whole field.
    TRoddierInstrument bad = Instrument(1.0);
    bad.WavelengthNm = 0;
    std::string expected;
    TRoddierCalibration probe;
    // Calling the calibration directly yields the text it gives for this instrument. The star's
    // message is compared with that, so rewording the text does not break the test.
    ASSERT_FALSE(BuildRoddierCalibration(bad, 1, probe, expected, 20, 1000, 0));
    // Selects all five again, so that the counts below do not depend on what the first solve left
    // in the stars.
    for (TFullFrameStar& s : stars)
        s.Selected = true;
    try
    {
        SolveFieldStars(f.Intra, f.Extra, stars, bad, 1, ShownAll(), field, cal, 0, st);
        ADD_FAILURE();
    }
    catch (const platform::Exception& e)
    {
        EXPECT_STREQ(e.what(), "No selected star was successfully reconstructed.");
    }
    // The counts must be filled in before the exception is thrown, so that a caller can still
    // report how many stars failed.
    EXPECT_EQ(st.SelectedCount, 5);
    EXPECT_EQ(st.FailedCount, 5);
    EXPECT_EQ(stars[0].Message, expected);
}

TEST(FieldStarSolve, DiffractionPathMessagesAndKernel)
{
    const testing::TGeneratedField f = testing::GenerateField({"--cols", "3", "--rows", "1", "--seed", "3"});
    TFullFrameStarArray stars = MatchedStars(f);
    ASSERT_EQ(stars.size(), 3u);
    TFullFrameAnalysisOptions o = ShownAll();
    o.Model = TMultiFrameModel::mfmDiffraction;
    o.DM.PairKernel = TAdvancedPairKernel::apkMultiPlane;
    TWavefrontResult field;
    TRoddierCalibration cal;
    TFullFrameStatistics st;
    // This call has to run before a kernel is installed further down, since its expected message
    // is the one given when there is none. No star solves, so the whole call throws.
    EXPECT_THROW(SolveFieldStars(f.Intra, f.Extra, stars, Instrument(1.0), -1, o, field, cal, 0, st),
                 platform::Exception);
    // The multi-frame pair kernel says why: the joint fit is not in this build yet.
    EXPECT_EQ(stars[0].Message, "Multi-plane kernel: the joint multi-plane fit is not available in this build");

    // An installed kernel gets the DM copy with the sign and switches, and its diagnostics shape
    // the message.
    TAdvancedOptions seen;
    const TDoubleImage* rawIntra = nullptr;
    SetFieldPairKernel(
        [&](TWavefrontResult& r, const TDoubleImage& i, const TDoubleImage& e, const TByteMask& m,
            const TRoddierInstrument&, const TRoddierCalibration& c, const TAdvancedOptions& dm,
            const TFieldRawPair& raw, TAdvancedDiagnostics& d)
        {
            seen = dm;
            rawIntra = raw.IntraImage;
            r = SolvePair(i, e, m, c.MapScaleNm, 500, 1.65, 4, true, true, false, false, false, false);
            // These two diagnostics become the text after "solved" in the star's message: ", DM
            // grid " followed by ProfileText.
            d.FastFallback = true;
            d.ProfileText = "fast (precise grid 4096 > 2048)";
        });
    // One star is enough for the kernel checks and keeps the fits below short.
    stars.resize(1);
    stars[0].Selected = true;
    SolveFieldStars(f.Intra, f.Extra, stars, Instrument(1.0), -1, o, field, cal, 0, st);
    // Removes the kernel, so that no later solve can call into this test's variables.
    SetFieldPairKernel({});
    EXPECT_EQ(stars[0].Message, "solved, DM grid fast (precise grid 4096 > 2048)");
    // The sign passed to SolveFieldStars and the removal switches of the analysis options must
    // arrive in the kernel's own options. The raw image is compared by address: the kernel must
    // see the full INTRA frame itself, not a cut window or a copy.
    EXPECT_EQ(seen.DefocusSign, -1);
    EXPECT_FALSE(seen.RemoveComa);
    EXPECT_TRUE(seen.RemoveTilt);
    EXPECT_EQ(rawIntra, &f.Intra);

    // The real multi-plane kernel, as the program installs it: its summary reaches the message.
    // A small fit: the lowest order, the disc measurements and the checks switched off.
    InstallMultiFrameHooks();
    // The guards are kept in a vector so that the variables stay set during the solves below. A
    // guard local to the loop would end before the first solve.
    std::vector<std::unique_ptr<orvo::testing::TScopedEnv>> lean;
    for (const char* name : {"DISCSCALE", "OBSTR", "SHAPE", "OFFSET", "AMP", "DEFECTS", "CHECK"})
        lean.push_back(std::make_unique<orvo::testing::TScopedEnv>(std::string("RODDIER_MP_KERNEL_") + name, "0"));
    // A separate copy, so that the order of 2 does not carry over to the last solve, which goes on
    // with o.
    TFullFrameAnalysisOptions small = o;
    small.ZernikeOrder = 2;
    SolveFieldStars(f.Intra, f.Extra, stars, Instrument(1.0), -1, small, field, cal, 0, st);
    EXPECT_EQ(stars[0].Status, TFullFrameStarStatus::ffsSolved) << stars[0].Message;
    // rfind with position 0 tests for a prefix. The fitted z and the number of evaluations depend
    // on the fit, so only the fixed wording around them is checked.
    EXPECT_EQ(stars[0].Message.rfind("solved; multi-plane kernel: multi-plane kernel (recorded images): z ", 0), 0u)
        << stars[0].Message;
    EXPECT_NE(stars[0].Message.find(" evaluations, stop: "), std::string::npos) << stars[0].Message;

    // The core's DM fit without a kernel.
    o.DM.PairKernel = TAdvancedPairKernel::apkDM;
    // One pass keeps the fit short. The check is that this path solves the star, not how accurate
    // the result is.
    o.DM.MaxPasses = 1;
    o.DM.ZernikeOrder = 4;
    SolveFieldStars(f.Intra, f.Extra, stars, Instrument(1.0), 1, o, field, cal, 0, st);
    EXPECT_EQ(stars[0].Status, TFullFrameStarStatus::ffsSolved) << stars[0].Message;
    EXPECT_EQ(stars[0].Message.rfind("solved", 0), 0u);
}

// A solved star with simple maps. The wavefront is a tilt running from -value to +value across the
// disc, which shows errors of position and scale after resampling. The filtered map is constant,
// so its average is known exactly. The scalar figures are set directly and not computed from the
// maps.
TFullFrameStar SolvedStar(int32_t size, double radius, std::vector<double> coefficients, double value)
{
    TFullFrameStar s;
    s.Status = TFullFrameStarStatus::ffsSolved;
    const double c = (size - 1) / 2.0;
    MakeAnnularMask(s.Wavefront.Mask, size, size, c, c, radius, 0);
    s.Wavefront.Wavefront.Assign(size, size, 0.0);
    s.Wavefront.FilteredMap.Assign(size, size, 0.0);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
            if (s.Wavefront.Mask[y][x] != 0)
            {
                s.Wavefront.Wavefront[y][x] = value * (x - c) / radius;
                s.Wavefront.FilteredMap[y][x] = value;
            }
    // Even indices are marked as used, so the averaging test can see that the flag is carried
    // over.
    for (size_t k = 0; k < coefficients.size(); ++k)
        s.Wavefront.Coefficients.push_back({int32_t(k), 0, "Z" + std::to_string(k), coefficients[k], k % 2 == 0});
    s.RmsNm = value;
    s.PvNm = 2 * value;
    s.Strehl = 0.5 + value / 1000;
    return s;
}

// The three solved stars have 3, 2 and 4 coefficients on grids of different size. The first list
// decides the length of the result, a shorter list lowers Pairs for the terms it lacks, and the
// fourth coefficient of the last star has no place.
TEST(FieldResults, AveragingOverStarsWithDifferentLists)
{
    TFullFrameStarArray stars = {SolvedStar(40, 15, {1, 2, 3}, 10), SolvedStar(60, 25, {3, 4}, 20),
                                 SolvedStar(31, 12, {5, 6, 7, 8}, 30)};
    stars.insert(stars.begin() + 1, TFullFrameStar()); // a candidate in between is skipped
    TWavefrontResult field;
    TFullFrameStatistics st;
    AverageSolvedStars(stars, field, st, 0.25);
    ASSERT_EQ(st.Coefficients.size(), 3u); // the first solved star's list
    EXPECT_EQ(st.Coefficients[0].Pairs, 3);
    EXPECT_DOUBLE_EQ(st.Coefficients[0].Mean, 3);
    // The spread divides by n - 1: for 1, 3 and 5 the squares sum to 8, and 8 / 2 = 4 gives 2.
    EXPECT_DOUBLE_EQ(st.Coefficients[0].SD, 2);
    EXPECT_DOUBLE_EQ(st.Coefficients[0].SEM, 2 / std::sqrt(3.0));
    EXPECT_DOUBLE_EQ(st.Coefficients[0].Median, 3);
    EXPECT_DOUBLE_EQ(st.Coefficients[0].Min, 1);
    EXPECT_DOUBLE_EQ(st.Coefficients[0].Max, 5);
    EXPECT_EQ(st.Coefficients[2].Pairs, 2); // the second star's list stops short
    // Only the first and third stars have this term, so the mean is (3 + 7) / 2 = 5. A missing
    // term does not count as zero.
    EXPECT_DOUBLE_EQ(st.Coefficients[2].Mean, 5);
    EXPECT_TRUE(st.Coefficients[2].Used);
    EXPECT_FALSE(st.Coefficients[1].Used);
    EXPECT_DOUBLE_EQ(field.Coefficients[2].Value, 5);
    EXPECT_DOUBLE_EQ(st.MeanRmsNm, 20);
    EXPECT_DOUBLE_EQ(st.SdRmsNm, 10);
    EXPECT_DOUBLE_EQ(st.MeanPvNm, 40);
    EXPECT_DOUBLE_EQ(st.MeanStrehl, 0.52);
    // The 256 grid with its annulus; the maps the means of the resampled stars.
    ASSERT_EQ(field.Mask.Width(), 256);
    EXPECT_EQ(field.Mask[128][128], 0); // inside the obstruction of 0.25
    EXPECT_EQ(field.Mask[128][128 + 30], 1);
    // The mean of 10, 20 and 30. Column 158 lies 30.5 px from the centre, outside the obstruction
    // of 0.25 x 107.1 = 26.8 px. The tilt there is 20 x 30.5 / 107.1, about 5.7; its tolerance is
    // wider because a slope suffers from resampling where a constant does not.
    EXPECT_NEAR(field.FilteredMap[128][128 + 30], 20, 1e-9);
    EXPECT_NEAR(field.Wavefront[128][128 + 30], 20 * (30.5 / 107.1), 0.6);
    // The filtered map is 20 everywhere, so its rms about the mean and its range are both 0.
    EXPECT_NEAR(field.FilteredRms, 0, 1e-9);
    EXPECT_NEAR(field.FilteredPv, 0, 1e-9);
    // The averaged tilt runs from about -20 to +20, which gives an rms near 10 and a range near
    // 40. The bounds lie well below that.
    EXPECT_GT(field.ModalRms, 5); // from the averaged phase map, not the first star's figures
    EXPECT_GT(field.ModalPv, 30);
    // One star: its maps resampled, all spreads 0.
    TFullFrameStarArray one = {SolvedStar(40, 15, {1, 2}, 10)};
    // field and st still hold the figures of three stars and must be overwritten. With a single
    // star n - 1 is 0, and the spreads have to come out as 0, not NaN. Without an obstruction the
    // central pixel belongs to the mask.
    AverageSolvedStars(one, field, st, 0);
    EXPECT_EQ(st.Coefficients[1].SD, 0);
    EXPECT_EQ(st.Coefficients[1].SEM, 0);
    EXPECT_EQ(st.SdRmsNm, 0);
    EXPECT_EQ(field.Mask[128][128], 1);
}

TEST(FieldResults, FailuresOfTheAveraging)
{
    TFullFrameStarArray stars = {TFullFrameStar(), SolvedStar(40, 15, {1}, 10), SolvedStar(40, 15, {1}, 10)};
    // The filtered map no longer has the size of the wavefront, which makes the third star
    // invalid. The message counts from 1 over the whole list, so the unsolved star at the front is
    // counted too.
    stars[2].Wavefront.FilteredMap = TDoubleImage(40, 1, 0.0);
    TWavefrontResult field;
    TFullFrameStatistics st;
    struct TCase
    {
        TFullFrameStarArray Stars;
        const char* Message;
    };
    TFullFrameStarArray emptyMask = {SolvedStar(40, 15, {1}, 10)};
    // The mask keeps the right size but marks no pixel, so there is nothing to average. This must
    // be refused as well.
    emptyMask[0].Wavefront.Mask.Assign(40, 40, uint8_t(0));
    std::vector<TCase> cases;
    cases.push_back({std::move(stars), "Invalid wavefront for solved star 3."});
    cases.push_back({std::move(emptyMask), "Invalid wavefront for solved star 1."});
    cases.push_back({TFullFrameStarArray(2), "No selected star was successfully reconstructed."});
    for (const TCase& c : cases)
    {
        try
        {
            AverageSolvedStars(c.Stars, field, st, 0);
            ADD_FAILURE() << c.Message;
        }
        catch (const platform::Exception& e)
        {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

TEST(FieldResults, MtfAtFrequency)
{
    TOpticalAnalysisData d;
    // The curve falls from 1 to 0.1 over 101 samples, with odd samples lowered by 0.001.
    // Neighbouring intervals thus have different slopes, and interpolating in the wrong one would
    // show.
    for (int32_t k = 0; k <= 100; ++k)
    {
        d.Frequencies.push_back(k / 100.0);
        d.MtfMeasured.push_back(1 - k / 100.0 * 0.9 - (k % 2) * 0.001);
    }
    EXPECT_EQ(MtfAtFrequency(d, 40, 200, 1000, 555), 0.0); // not valid
    d.Valid = true;
    // 200 mm f/5 at 555 nm: cut-off 360.4 lp/mm, 40 lp/mm at nu = 0.111.
    const double nu = 40 / (200 / (1000 * 555e-6));
    EXPECT_NEAR(nu, 0.111, 0.0005);
    const double f11 = d.MtfMeasured[11], f12 = d.MtfMeasured[12];
    EXPECT_NEAR(MtfAtFrequency(d, 40, 200, 1000, 555), f11 + (f12 - f11) * (nu - 0.11) / 0.01, 1e-12);
    EXPECT_EQ(MtfAtFrequency(d, 0, 200, 1000, 555), 1.0);
    // Beyond the cut-off the last sample is returned; nothing is extrapolated. An aperture, focal
    // length or wavelength that is not positive gives 0, as invalid data do.
    EXPECT_EQ(MtfAtFrequency(d, 1e6, 200, 1000, 555), d.MtfMeasured[100]);
    EXPECT_EQ(MtfAtFrequency(d, 40, 0, 1000, 555), 0.0);
    EXPECT_EQ(MtfAtFrequency(d, 40, 200, -1, 555), 0.0);
    EXPECT_EQ(MtfAtFrequency(d, 40, 200, 1000, 0), 0.0);
}

} // namespace
} // namespace roddier
