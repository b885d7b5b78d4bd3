/*
 * Runs the Ronchigram fit against a shared fixture with known truth, and checks the smaller
 * functions it relies on with hand-made input. Most of the flow is the same: copy the fixture's
 * options, pick images by index, call FitRonchigrams, then compare modes, sigmas, layout and
 * warnings with the truth or with exact sentences. Where progress totals are checked,
 * StartFullFitProgress has to run on the same images and options before the fit. Mode results are
 * parallel arrays indexed alike: 0 and 1 are the 45 and 0 degree astigmatism, 2 and 3 coma, 4
 * spherical aberration.
 */
#include "platform/os/Threads.h"
#include "ronchi/shared/RonchiFit.h"
#include "ronchi/shared/RonchiSideSearch.h"
#include "ronchi/shared/tests/RonchiJointFixture.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace ronchi
{
namespace
{

using testing::TJointFixture;

// The tests share this one constant fixture, so a test that needs other settings copies Options or
// the picked images first and changes the copy.
const TJointFixture& Fixture()
{
    return testing::JointFixture();
}

TEST(RonchiJointFit, FourImagesRecoverTheTruth)
{
    const TJointFixture& f = Fixture();
    TRonchiProgress progress;
    TRonchiFitOptions o = f.Options;
    o.Progress = &progress;
    TRonchiFitResult r;
    std::string error;
    // Sets up the unit total that the checks at the end of this test read back; the fit then has
    // to count up to exactly that number.
    StartFullFitProgress(f.All, o);
    ASSERT_TRUE(FitRonchigrams(f.All, o, r, error)) << error;
    ASSERT_EQ(r.Modes.size(), 5u);
    for (const TRonchiMode& m : r.Modes)
        EXPECT_NEAR(m.Value, f.TruthMode(m.N, m.M), 3.0) << "Z(" << m.N << "," << m.M << ")";
    for (size_t m = 0; m < r.Modes.size(); ++m)
    {
        // Fitted is checked along with the value because a dropped mode reports value 0 and sigma
        // 0, which could pass a loose tolerance when the truth is small.
        EXPECT_TRUE(r.Fitted[m]) << m;
        EXPECT_GT(r.Sigma[m], 0) << m;
        EXPECT_LT(r.Sigma[m], 3) << m;
    }
    const auto& common = f.Json.at("common");
    EXPECT_NEAR(r.CommonOffset, common.at("dz").get<double>(), 0.005);
    EXPECT_NEAR(r.CommonRotation, common.at("dphi_deg").get<double>(), 0.05);
    ASSERT_EQ(r.Images.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& t = f.Json.at("images")[i];
        const TRonchiImageFit& im = r.Images[i];
        EXPECT_NEAR(im.Distance, t.at("distance").get<double>(), 0.005) << i;
        // The offset counts modulo one grating period (0.1 mm).
        const double shift = im.Offset - t.at("offset").get<double>();
        // Removes whole periods before comparing. A shift of 0.099 gives nearbyint(0.99) = 1 and
        // leaves -0.001, which passes, while 0.05 is half a period off and fails.
        EXPECT_NEAR(shift - 0.1 * std::nearbyint(shift / 0.1), 0, 0.002) << i;
        EXPECT_NEAR(im.LineBlur, t.at("blur").get<double>(), 0.01) << i;
        EXPECT_NEAR(im.Duty, t.at("duty").get<double>(), 0.01) << i;
        EXPECT_NEAR(im.Contrast, t.at("contrast").get<double>(), 0.02) << i;
        EXPECT_GT(im.Correlation, 0.95) << i;
        // Bounded on both sides: a residual well below 0.01 fails just as one above it does.
        EXPECT_NEAR(im.Residual, 0.01, 0.002) << i;
        EXPECT_EQ(im.ModelImage.Width(), 121) << i;
    }
    EXPECT_NEAR(r.RmsResidual, 0.01, 0.002);
    EXPECT_EQ(r.Warnings, "");
    // No mode dropped: the units add up exactly.
    std::string text;
    int32_t done, total, jd, jt;
    progress.GetState(text, done, total, jd, jt);
    EXPECT_EQ(text, "Fit of 4 Ronchigram(s)");
    // The same formula must give the total announced at the start; it holds here because no mode
    // is dropped, which would add a pass.
    EXPECT_EQ(total, FitWorkUnits(4, o));
    EXPECT_EQ(done, total);
    // The wavefront grid of the measured modes.
    EXPECT_EQ(r.Wavefront.Wavefront.Width(), 241);
    EXPECT_EQ(r.Wavefront.Mask.Width(), 241);
}

TEST(RonchiJointFit, OneLineDirectionAndTwoImages)
{
    const TJointFixture& f = Fixture();
    // Both sides of focus, line normals 0: the astigmatism along the lines is not measurable.
    TRonchiFitResult r;
    std::string error;
    ASSERT_TRUE(FitRonchigrams(f.Pick({0, 1}), f.Options, r, error)) << error;
    EXPECT_TRUE(r.Layout.Astig0Unmeasurable);
    EXPECT_FALSE(r.Layout.Astig45Unmeasurable);
    // Index 1 is Z(2,2), the 0 degree astigmatism. It is flagged unmeasurable from the layout,
    // left out of the fit and reported as exactly 0 instead of a weak estimate.
    EXPECT_TRUE(r.Unmeasurable[1]);
    EXPECT_FALSE(r.Fitted[1]);
    EXPECT_EQ(r.Modes[1].Value, 0);
    EXPECT_NE(r.Warnings.find("Astigmatism 0 deg is not measurable with this image set (set to 0)."), std::string::npos)
        << r.Warnings;
    // Coma and spherical aberration as with four images; the 45 degree astigmatism trades
    // against the images' own grating turns (0.5 deg tolerance), and its sigma says so.
    for (int m : {2, 3, 4})
        EXPECT_NEAR(r.Modes[size_t(m)].Value, f.TruthMode(r.Modes[size_t(m)].N, r.Modes[size_t(m)].M), 3.0) << m;
    // The 45 degree term may be fitted or dropped as poorly determined. When dropped, its value
    // and sigma are 0 and the usable numbers are in Estimate and EstimateSigma, so the check reads
    // whichever pair applies.
    const double astig45 = r.Fitted[0] ? r.Modes[0].Value : r.Estimate[0];
    const double astigSigma = r.Fitted[0] ? r.Sigma[0] : r.EstimateSigma[0];
    std::cout << "one direction: Z(2,-2) " << astig45 << " +- " << astigSigma << " (truth " << f.TruthMode(2, -2)
              << "), fitted " << r.Fitted[0] << "\n";
    // Three sigma plus 1 nm: the fixed part keeps the tolerance from vanishing when sigma is very
    // small.
    EXPECT_NEAR(astig45, f.TruthMode(2, -2), 3 * astigSigma + 1.0);
    // A pair of both directions on both sides works too: coma and spherical aberration within
    // 3 nm; each image sees the astigmatism along its own lines only, where its grating turn and
    // distance (within their tolerances) trade against it, so the astigmatism is as good as its
    // sigma.
    ASSERT_TRUE(FitRonchigrams(f.Pick({0, 3}), f.Options, r, error)) << error;
    // The result object still held the first pair's fit when it was passed in again, so this loop
    // also relies on the second fit replacing the earlier modes, flags and sigmas.
    for (size_t m = 0; m < r.Modes.size(); ++m)
    {
        const TRonchiMode& mode = r.Modes[m];
        const double truth = f.TruthMode(mode.N, mode.M);
        if (mode.N == 2)
        {
            // Must hold before sigma is used: a dropped mode has sigma 0, which would shrink the
            // tolerance below to 1 nm.
            ASSERT_TRUE(r.Fitted[m]);
            EXPECT_NEAR(mode.Value, truth, 3 * r.Sigma[m] + 1.0) << "Z(" << mode.N << "," << mode.M << ")";
        }
        else
            EXPECT_NEAR(mode.Value, truth, 3.0) << "Z(" << mode.N << "," << mode.M << ")";
    }
}

// Each case breaks a valid three-image set in one way and expects one exact message. Cases that
// break two things at once fix the order of the checks, since only the message of the earlier
// check may appear.
TEST(RonchiJointFit, ErrorsInTheirOrder)
{
    const TJointFixture& f = Fixture();
    struct Case
    {
        const char* what;
        // Receives fresh copies of the images and options for its case, so changes do not carry
        // over to the next one.
        std::function<void(TRonchiObservations&, TRonchiFitOptions&)> change;
        const char* error;
    };
    const char* count = "The Ronchi fit needs 1 to 8 images.";
    const Case cases[] = {
        {"no image", [](auto& obs, auto&) { obs.clear(); }, count},
        {"nine images",
         [](auto& obs, auto&)
         {
             while (obs.size() < 9)
                 obs.push_back(TRonchiObservation(obs[0]));
         },
         count},
        {"mode lists", [](auto&, auto& o) { o.ModeM.pop_back(); }, "Invalid mode list."},
        {"set-up first", [](auto& obs, auto& o) { o.Optics.FocalLength = 0, obs[1].Grating.Distance = 0; },
         "Focal length must be greater than zero."},
        {"zero distance", [](auto& obs, auto&) { obs[1].Grating.Distance = 0; },
         "The grating distance from focus of Image 2 must not be zero."},
        {"NaN density", [](auto& obs, auto&) { obs[0].Grating.LinesPerMm = std::nan(""); },
         "Grating density must be greater than zero."},
        {"NaN aperture", [](auto&, auto& o) { o.Optics.Aperture = std::nan(""); },
         "Aperture must be greater than zero."},
        {"NaN line direction", [](auto& obs, auto&) { obs[2].Grating.NormalAngle = std::nan(""); },
         "The grating line direction of Image 3 must be a number."},
        {"defocus",
         [](auto&, auto& o) {
             // The first pair, Z(2,2), is valid, so the message has to name the second one,
             // Z(2,0).
             o.ModeN = {2, 2}, o.ModeM = {2, 0};
         },
         "Mode Z(2,0) cannot be fitted (piston, tilt and defocus are not measured by Ronchi)."},
        {"tilt",
         [](auto&, auto& o) {
             // Both pairs are invalid here, Z(1,1) and Z(13,1); the message names the one that
             // comes first in the list.
             o.ModeN = {1, 13}, o.ModeM = {1, 1};
         },
         "Mode Z(1,1) cannot be fitted (piston, tilt and defocus are not measured by Ronchi)."},
        {"order 13",
         [](auto&, auto& o) {
             // Z(13,1) is a proper Zernike index, as 13 - 1 is even, so it is the order alone that
             // gets it refused.
             o.ModeN = {2, 13}, o.ModeM = {2, 1};
         },
         "Mode Z(13,1) cannot be fitted (piston, tilt and defocus are not measured by Ronchi)."},
        {"pupil radius 0", [](auto& obs, auto&) { obs[1].Pupil.Radius = 0; },
         "The pupil of Image 2 must have a radius greater than zero."},
        {"pupil centre NaN", [](auto& obs, auto&) { obs[0].Pupil.CenterX = std::nan(""); },
         "The pupil of Image 1 must have a radius greater than zero."},
        {"stopped", [](auto&, auto& o) { o.Progress->RequestStop(); }, "Stopped by the user."},
    };
    for (const Case& c : cases)
    {
        TRonchiObservations obs = f.Pick({0, 1, 2});
        // A new object for each case: a stop request stays with the progress object, so a shared
        // one would let one case end another.
        TRonchiProgress progress;
        TRonchiFitOptions o = f.Options;
        // Has to be set before the change runs, because the "stopped" case calls RequestStop
        // through this pointer. That request is made before the fit begins and must still be
        // honoured.
        o.Progress = &progress;
        c.change(obs, o);
        TRonchiFitResult r;
        std::string error;
        EXPECT_FALSE(FitRonchigrams(obs, o, r, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(RonchiJointFit, EmptyMaskAndStartValuesOfTheWrongLength)
{
    const TJointFixture& f = Fixture();
    // An image without pupil pixels adds nothing; the others still measure.
    TRonchiObservations obs = f.Pick({0, 3, 1});
    // Keeps the mask's size and clears each pixel, so the image passes the input checks but offers
    // no samples. It is the third in the picked list, hence Images[2] below.
    obs[2].Mask = TByteMask(obs[2].Mask.Height(), obs[2].Mask.Width(), 0);
    TRonchiFitOptions o = f.Options;
    o.MaxIterations = 15;
    o.ExtraStarts = 0;
    o.InitialModes = {1, 2, 3}; // not the mode count: ignored, the spherical scan runs
    // A negative size is raised to the smallest grid of 16 samples, which the width check below
    // confirms.
    o.MapSize = -5;
    TRonchiFitResult r;
    std::string error;
    ASSERT_TRUE(FitRonchigrams(obs, o, r, error)) << error;
    EXPECT_EQ(r.Images[2].Residual, 0);
    EXPECT_EQ(r.Wavefront.Wavefront.Width(), 16);
    // Guards against a division by the empty image's sample count of zero spreading NaN into the
    // shared modes.
    for (const TRonchiMode& m : r.Modes)
        EXPECT_TRUE(std::isfinite(m.Value));
    EXPECT_NEAR(r.Modes[4].Value, f.TruthMode(4, 0), 3.0);
}

TEST(RonchiJointFit, LayoutUnitsAndSmallRules)
{
    // Builds observations from pairs of distance and line normal in degrees; the sign of the
    // distance tells the side of focus.
    auto obs = [](std::initializer_list<std::pair<double, double>> list)
    {
        TRonchiObservations out;
        for (const auto& [z, normal] : list)
        {
            TRonchiObservation o;
            o.Grating.Distance = z;
            o.Grating.NormalAngle = normal;
            out.push_back(std::move(o));
        }
        return out;
    };
    TRonchiSetLayout l = AnalyzeSetLayout(obs({{-2.5, 0}, {2.5, 0}}));
    EXPECT_EQ(l.GroupCount, 1);
    EXPECT_TRUE(l.BothSidesInGroup);
    EXPECT_TRUE(l.Astig0Unmeasurable);
    EXPECT_FALSE(l.Astig45Unmeasurable);
    EXPECT_EQ(l.AstigLeakage, 0);
    // Normals 0 and 10 with both images on the same side of focus: neither astigmatism can be
    // measured, yet the sides count as consistent.
    l = AnalyzeSetLayout(obs({{-2.5, 0}, {-2.5, 10}}));
    EXPECT_TRUE(l.OneSideOnly);
    EXPECT_TRUE(l.Astig0Unmeasurable && l.Astig45Unmeasurable);
    EXPECT_TRUE(l.SidesConsistent);
    // Directions repeat after 180 degrees, so 185 is 5 degrees from 0 and joins group 0, and 100
    // joins the group of 90. A group keeps the normal of its first image, not a mean, hence
    // exactly 0 and 90.
    l = AnalyzeSetLayout(obs({{-2.5, 0}, {2.5, 90}, {-2.5, 185}, {2.5, 100}}));
    EXPECT_EQ(l.GroupCount, 2);
    EXPECT_EQ(l.ImageGroup, (TIntArray{0, 1, 0, 1}));
    EXPECT_EQ(l.GroupNormal[0], 0);
    EXPECT_EQ(l.GroupNormal[1], 90);
    EXPECT_FALSE(l.Astig0Unmeasurable || l.Astig45Unmeasurable);
    // Each direction has been seen from one side only, and from opposite sides: group 0 at -2.5,
    // group 1 at 2.5.
    EXPECT_FALSE(l.SidesConsistent);
    l = AnalyzeSetLayout(obs({{-2.5, 40}, {2.5, 50}}));
    EXPECT_TRUE(l.Astig45Unmeasurable);
    // With normals 40 and 50 the cosines of the doubled angles cancel (0.174 - 0.174) while the
    // sines add to about 1.97. Leakage and axis angle are therefore zero but for rounding, which
    // is why a tolerance is used.
    EXPECT_NEAR(l.AstigLeakage,
                std::abs(std::cos(2 * 40 * M_PI / 180) + std::cos(2 * 50 * M_PI / 180)) /
                    std::abs(std::sin(2 * 40 * M_PI / 180) + std::sin(2 * 50 * M_PI / 180)),
                1e-12);
    EXPECT_NEAR(l.LineAxisAngle, 0.5 * std::atan(l.AstigLeakage) * 180 / M_PI, 1e-12);

    TRonchiFitOptions o = DefaultFitOptions();
    EXPECT_EQ(SphericalScanStarts(o), 31);
    // Per image, 888 = 80 + 8 * 31 + 7 * 80: the first stage, 8 units for each of the 31 scan
    // starts, and the final stage run from 7 starts.
    EXPECT_EQ(FitWorkUnits(3, o), 888 * 3);
    // Zero images are counted as one, so the total never becomes zero.
    EXPECT_EQ(FitWorkUnits(0, o), 888);
    // Five start values match the five default modes, so they replace the spherical scan. One
    // block of 8 units still counts: 80 + 8 + 7 * 80 = 648 per image.
    o.InitialModes = {1, 2, 3, 4, 5};
    EXPECT_EQ(SphericalScanStarts(o), 0);
    EXPECT_EQ(FitWorkUnits(2, o), (88 + 7 * 80) * 2);
    // Two values do not match five modes and are ignored, which brings the 31 scan starts back.
    // With no extra starts the final stage shrinks to a single run of 80.
    o.InitialModes = {1, 2};
    o.ExtraStarts = 0;
    EXPECT_EQ(FitWorkUnits(1, o), 80 + 8 * 31 + 80);
    // A negative number of extra starts counts as none.
    o.ExtraStarts = -3;
    EXPECT_EQ(FitWorkUnits(1, o), 80 + 8 * 31 + 80);
    // InitialModes still holds two values, which now match the two listed modes, so no scan is
    // due; the list has no Z(4,0) to scan either.
    o.ModeN = {2, 3};
    o.ModeM = {2, 1};
    EXPECT_EQ(SphericalScanStarts(o), 0);
    o.MaxIterations = 3000000;
    // Uncapped this would be (3000000 + 8 + 3000000) * 8 = 48000064 units; the result is held at
    // 2^25 - 1.
    EXPECT_EQ(FitWorkUnits(8, o), 33554431);
    o = DefaultFitOptions();
    o.SphericalScan = 19.99;
    // Just below 20 a single start remains.
    EXPECT_EQ(SphericalScanStarts(o), 1);

    // Lines have no sense of direction, so the difference is taken modulo 180 and folded into 0 to
    // 90: 10 - 350 gives 340, then 160, then 180 - 160 = 20.
    EXPECT_EQ(LineAngleDifference(10, 350), 20);
    EXPECT_EQ(LineAngleDifference(0, 90), 90);
    EXPECT_EQ(LineAngleDifference(0, 100), 80);
    EXPECT_EQ(LineAngleDifference(-30, 200), 50);
    EXPECT_EQ(LineAngleDifference(45, 45), 0);
    std::string text;
    // The separating space goes in only when the text already holds something, so the first
    // sentence gets no leading blank.
    AppendSentence(text, "One.");
    AppendSentence(text, "Two.");
    EXPECT_EQ(text, "One. Two.");
    EXPECT_EQ(AstigmatismModeName(true), "Astigmatism 0 deg");
    EXPECT_EQ(AstigmatismModeName(false), "Astigmatism 45 deg");
}

TEST(RonchiJointFit, WavefrontGrid)
{
    const TRonchiModes modes = {MakeRonchiMode(2, 2, 30), MakeRonchiMode(4, 0, -12)};
    for (double obstruction : {0.0, 0.35})
    {
        const roddier::TWavefrontResult w = BuildRonchiWavefront(modes, 10, false, false, false, obstruction);
        ASSERT_EQ(w.Wavefront.Width(), 16); // at least 16
        ASSERT_EQ(w.Signal.Width(), 16);
        // The centre lies between samples, (16 - 1) / 2, so samples 0 and 15 fall exactly on -1
        // and +1 of the unit pupil.
        const double c = 7.5;
        for (int r = 0; r < 16; ++r)
            for (int q = 0; q < 16; ++q)
            {
                const double x = (q - c) / c, y = (r - c) / c, rr = x * x + y * y;
                // Both rims are inclusive. The four samples nearest the centre have rr of about
                // 0.009, below 0.35 squared (0.1225), so the obstruction really does cut samples
                // out of this small grid.
                const bool inside = rr <= 1 && rr >= obstruction * obstruction;
                EXPECT_EQ(w.Mask[r][q] != 0, inside) << r << "," << q;
                // Stays 0 outside the mask, where the map is expected to hold exactly 0.
                double v = 0, dx, dy;
                if (inside)
                    EvaluateModes(modes, x, y, v, dx, dy);
                // Compared for equality, so x and y above have to be formed with the same
                // arithmetic as in BuildRonchiWavefront; a rearranged formula could differ in the
                // last bit.
                EXPECT_EQ(w.Wavefront[r][q], v);
                EXPECT_EQ(w.Signal[r][q], 0);
            }
        // The re-fit runs to order max(4, largest N): 15 modes.
        EXPECT_EQ(w.Coefficients.size(), 15u);
    }
}

// The mean-free RMS and the PV of the map over the mask samples.
void MapFigures(const TDoubleImage& map, const TByteMask& mask, double& rms, double& pv)
{
    // Works in two passes, the mean first and then the deviations, with long double sums to keep
    // rounding below the 1e-9 tolerance of the caller. The mask must hold at least one sample:
    // with none, rms is NaN and pv is minus infinity.
    long double sum = 0, sum2 = 0;
    // Infinite start values let the first sample set both limits.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    int64_t count = 0;
    for (int r = 0; r < map.Height(); ++r)
        for (int q = 0; q < map.Width(); ++q)
            if (mask[r][q] != 0)
            {
                sum += map[r][q];
                ++count;
            }
    const long double mean = sum / count;
    for (int r = 0; r < map.Height(); ++r)
        for (int q = 0; q < map.Width(); ++q)
            if (mask[r][q] != 0)
            {
                const double d = double(map[r][q] - mean);
                sum2 += (long double)d * d;
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
    rms = double(std::sqrt(sum2 / count));
    pv = hi - lo;
}

TEST(RonchiJointFit, AnnularRefitEqualsTheFittedModes)
{
    // An odd grid puts samples on the pupil edge, so the re-fit's radius is that of the modes.
    const TRonchiModes modes = {MakeRonchiMode(2, -2, 22), MakeRonchiMode(2, 2, 30), MakeRonchiMode(3, -1, -9),
                                MakeRonchiMode(3, 1, 15), MakeRonchiMode(4, 0, -12)};
    const roddier::TWavefrontResult w = BuildRonchiWavefront(modes, 121, false, false, false, 0);
    ASSERT_EQ(w.Coefficients.size(), 15u);
    for (const roddier::TZernikeCoefficient& k : w.Coefficients)
    {
        // Terms that are not among the five modes, such as piston or trefoil, must come out of the
        // re-fit near zero.
        double truth = 0;
        for (const TRonchiMode& m : modes)
            if (m.N == k.N && m.M == k.M)
                truth = m.Value;
        // The modes are orthonormal on the disc, the re-fit's on the 11 000 grid samples: they
        // differ by the sampling, well under 1 % of the largest term.
        EXPECT_NEAR(k.Value, truth, 0.15) << k.Name;
    }
    double rms, pv;
    // Recomputes the figures straight from the samples, independently of the re-fit. As the modes
    // are orthonormal, the RMS should be near the root of the summed squares: 22, 30, 9, 15 and 12
    // give about 42.8.
    MapFigures(w.Wavefront, w.Mask, rms, pv);
    EXPECT_NEAR(w.ModalRms, rms, 1e-9);
    EXPECT_NEAR(w.ModalPv, pv, 1e-9);

    // The exclusion flags change only the quality terms.
    const roddier::TWavefrontResult all = BuildRonchiWavefront(modes, 121, true, true, true, 0);
    ASSERT_EQ(all.Coefficients.size(), w.Coefficients.size());
    for (size_t k = 0; k < w.Coefficients.size(); ++k)
    {
        EXPECT_EQ(all.Coefficients[k].Value, w.Coefficients[k].Value);
        // The sign of M is dropped so that both partners of a pair fall under one flag: Z(2,-2)
        // and Z(2,2) are both astigmatism.
        const int32_t n = w.Coefficients[k].N, m = std::abs(w.Coefficients[k].M);
        // Piston, tilt and defocus never count; coma, astigmatism and spherical aberration
        // count only without their flag.
        const bool low = n < 2 || (n == 2 && m == 0);
        const bool flagged = (n == 2 && m == 2) || (n == 3 && m == 1) || (n == 4 && m == 0);
        // For example Z(2,2) is used in the first map and not in the flagged one, Z(3,3) is used
        // in both, and Z(2,0) in neither.
        EXPECT_EQ(w.Coefficients[k].Used, !low) << w.Coefficients[k].Name;
        EXPECT_EQ(all.Coefficients[k].Used, !low && !flagged) << all.Coefficients[k].Name;
    }
    // The modal figures describe the whole map, so they must not move with the flags; only the
    // filtered RMS does.
    EXPECT_EQ(all.ModalRms, w.ModalRms);
    EXPECT_EQ(all.ModalPv, w.ModalPv);
    EXPECT_NEAR(w.FilteredRms, w.ModalRms, 0.05); // nothing but quality terms in the map
    // Left: only the small terms the sampled grid lends the unflagged modes.
    EXPECT_NEAR(all.FilteredRms, 0, 0.05);
    EXPECT_LT(all.FilteredRms, 0.01 * w.FilteredRms);
}

TEST(RonchiJointFit, ConcurrentCallsEqualSequentialOnes)
{
    const TJointFixture& f = Fixture();
    const TRonchiObservations a = f.Pick({0, 3});
    const TRonchiObservations b = f.Pick({1, 2});
    // Short fits: the comparison is of bits, not of accuracy.
    TRonchiFitOptions o = f.Options;
    o.MaxIterations = 10;
    o.SphericalScan = 40;
    TRonchiFitResult ra, rb, pa, pb;
    std::string ea, eb;
    ASSERT_TRUE(FitRonchigrams(a, o, ra, ea));
    ASSERT_TRUE(FitRonchigrams(b, o, rb, eb));
    // Both threads read the same options but write to results and error strings of their own.
    // Everything is captured by reference, so these locals have to outlive the threads.
    platform::TThread t1 = platform::StartThread([&] { FitRonchigrams(a, o, pa, ea); });
    platform::TThread t2 = platform::StartThread([&] { FitRonchigrams(b, o, pb, eb); });
    // Both joins must come before the comparison; reading pa or pb earlier would race with the
    // fits.
    t1.Join();
    t2.Join();
    for (size_t m = 0; m < 5; ++m)
    {
        // Exact equality: any state shared between two running fits that influences the numbers
        // would show up as a differing bit.
        EXPECT_EQ(ra.Modes[m].Value, pa.Modes[m].Value) << m;
        EXPECT_EQ(rb.Modes[m].Value, pb.Modes[m].Value) << m;
    }
    EXPECT_EQ(ra.Cost, pa.Cost);
    EXPECT_EQ(rb.Cost, pb.Cost);
    EXPECT_EQ(ra.Iterations, pa.Iterations);
}

// A result of five modes as a fit leaves it, for the warning sentences.
TRonchiFitResult ConstructedResult()
{
    // Starts from a state that yields no warning: modes fitted, nothing flagged, two line
    // directions. Each case then changes only what its sentence depends on.
    TRonchiFitResult r;
    const TRonchiFitOptions o = DefaultFitOptions();
    for (size_t m = 0; m < o.ModeN.size(); ++m)
        r.Modes.push_back(MakeRonchiMode(o.ModeN[m], o.ModeM[m], 0));
    // These arrays run parallel to Modes, so their length must match the five default modes.
    r.Fitted.assign(5, true);
    r.PoorlyDetermined.assign(5, false);
    r.Unmeasurable.assign(5, false);
    r.Estimate.assign(5, 0);
    r.EstimateSigma.assign(5, 0);
    r.Layout.GroupCount = 2;
    return r;
}

TEST(RonchiJointFit, WarningSentences)
{
    struct Case
    {
        const char* what;
        // The bool is the two-directions argument of AddFitWarnings, passed by reference so that a
        // case can switch it off.
        std::function<void(TRonchiObservations&, TRonchiFitOptions&, bool&, TRonchiFitResult&)> change;
        const char* warnings;
    };
    const Case cases[] = {
        {"nothing", [](auto&, auto&, bool&, auto&) {}, ""},
        {"poorly determined",
         [](auto&, auto&, bool&, auto& r)
         { r.Fitted[3] = false, r.PoorlyDetermined[3] = true, r.Estimate[3] = 12.4, r.EstimateSigma[3] = 38.6; },
         "Coma X poorly determined (estimate 12 +- 39 nm, limited by the set-up tolerance) - not used."},
        {"astigmatism at one distance",
         [](auto& obs, auto&, bool&, auto& r)
         {
             // Same distance from focus as the other image's -2.5, only on the other side. The
             // sign does not make it a second distance, so the longer advice is added.
             obs[1].Grating.Distance = 2.5;
             // Numbers are rounded to whole nm: -7.6 prints as -8, and 20.5 as 21, so a half goes
             // up and not to the even neighbour.
             r.Fitted[0] = false, r.PoorlyDetermined[0] = true, r.Estimate[0] = -7.6, r.EstimateSigma[0] = 20.5;
         },
         "Astigmatism 45 deg poorly determined (estimate -8 +- 21 nm, limited by the set-up tolerance) - not used. "
         "At one grating distance the astigmatism cannot be told from an error of the relative grating turn "
         "(tolerance 0.5 deg) and position (0.02 mm): add images at a second distance, or enter smaller tolerances "
         "when the set-up is known better."},
        {"astigmatism at two distances",
         [](auto& obs, auto&, bool&, auto& r)
         {
             // 2.5 and 3.0 are two different distances, so the advice to add a second one is left
             // out.
             obs[1].Grating.Distance = 3.0;
             r.Fitted[0] = false, r.PoorlyDetermined[0] = true, r.Estimate[0] = 5, r.EstimateSigma[0] = 21;
         },
         "Astigmatism 45 deg poorly determined (estimate 5 +- 21 nm, limited by the set-up tolerance) - not used."},
        {"unmeasurable and undetermined",
         [](auto&, auto&, bool&, auto& r)
         {
             // Two separate reasons for a zero: mode 1 is ruled out by the image set, while mode 4
             // is merely not fitted and has no estimate. Each has its own sentence, in mode order.
             r.Fitted[1] = false, r.Unmeasurable[1] = true;
             r.Fitted[4] = false;
         },
         "Astigmatism 0 deg is not measurable with this image set (set to 0). Spherical aberration is not "
         "determined by these images (set to 0)."},
        {"one orientation",
         [](auto&, auto& o, bool& two, auto&) { o.DropUnmeasurableAstigmatism = false, two = false; },
         "Only one grating orientation: the astigmatism along the lines is not measurable."},
        {"one orientation, astigmatism dropped", [](auto&, auto&, bool& two, auto&) { two = false; }, ""},
        {"line leakage",
         [](auto&, auto&, bool&, auto& r)
         {
             // A leakage of 0.1 is printed as 10 % and the angle 2.852 as 2.9 deg.
             r.Layout.GroupCount = 1, r.Layout.BothSidesInGroup = true, r.Layout.Astig0Unmeasurable = true;
             r.Layout.AstigLeakage = 0.1, r.Layout.LineAxisAngle = 2.852;
         },
         "The lines are 2.9 deg from the image axis: the measured Astigmatism 45 deg contains up to 10 % of the "
         "unmeasurable Astigmatism 0 deg."},
        {"small leakage",
         [](auto&, auto&, bool&, auto& r)
         { r.Layout.GroupCount = 1, r.Layout.BothSidesInGroup = true, r.Layout.AstigLeakage = 0.05; },
         ""},
        {"correlated", [](auto&, auto&, bool&, auto& r) { r.MaxCorrelation = 0.9712; },
         "Strongly correlated parameters (|r| = 0.97): coefficients uncertain."},
        {"correlation at the limit", [](auto&, auto&, bool&, auto& r) { r.MaxCorrelation = 0.95; }, ""},
        {"poor image",
         [](auto&, auto&, bool&, auto& r)
         {
             r.Images.resize(2);
             // A correlation of 0.9 passes without comment, so only the second image is named.
             r.Images[0].Name = "a.png", r.Images[0].Correlation = 0.9;
             r.Images[1].Name = "b.fits", r.Images[1].Correlation = 0.754;
         },
         "b.fits: poor agreement of model and image (correlation 0.75)."},
    };
    for (const Case& c : cases)
    {
        TRonchiObservations obs(2);
        obs[0].Grating.Distance = -2.5;
        obs[1].Grating.Distance = -2.5;
        TRonchiFitOptions o = DefaultFitOptions();
        bool twoDirections = true;
        TRonchiFitResult r = ConstructedResult();
        c.change(obs, o, twoDirections, r);
        AddFitWarnings(obs, o, twoDirections, r);
        // The whole text is compared, so an extra sentence fails a case just as a missing one
        // does.
        EXPECT_EQ(r.Warnings, c.warnings) << c.what;
    }
}

// The drop rules on the one-direction pair, with SigmaLimit set against the sigma of the 45
// degree astigmatism (about 4 nm there): 2.67 limits (40 nm at a limit of 15) drop it with an
// estimate, 4.67 limits (70 nm) without one. A dropped mode adds a pass to the units.
TEST(RonchiJointFit, DropRulesThroughSigmaLimit)
{
    const TJointFixture& f = Fixture();
    TRonchiFitResult first;
    std::string error;
    ASSERT_TRUE(FitRonchigrams(f.Pick({0, 1}), f.Options, first, error)) << error;
    // The limits below are scaled from this measured sigma rather than fixed, so the test keeps
    // hitting the same rule if the sigma shifts a little.
    const double sigma = first.Sigma[0];
    double others = 0;
    // Starts at 2 because mode 1 is not measurable with this pair and has no sigma to compare.
    for (size_t m = 2; m < 5; ++m)
        others = std::max(others, first.Sigma[m]);
    // Checks the tighter limit, sigma / 4.67: any other mode above it would be dropped too and
    // upset the pass count. It also fails if mode 0 was not fitted, since its sigma is then 0.
    ASSERT_LT(others * 4.67, sigma) << "the other modes must stay below the limits";
    for (double ratio : {2.67, 4.67})
    {
        TRonchiProgress progress;
        TRonchiFitOptions o = f.Options;
        // With a sigma of 4 nm, ratio 2.67 gives a limit of about 1.5 nm and ratio 4.67 one of
        // about 0.86 nm.
        o.SigmaLimit = sigma / ratio;
        o.Progress = &progress;
        const TRonchiObservations obs = f.Pick({0, 1});
        StartFullFitProgress(obs, o);
        TRonchiFitResult r;
        ASSERT_TRUE(FitRonchigrams(obs, o, r, error)) << error;
        EXPECT_FALSE(r.Fitted[0]) << ratio;
        EXPECT_EQ(r.Modes[0].Value, 0) << ratio;
        EXPECT_EQ(r.Sigma[0], 0) << ratio;
        for (size_t m = 2; m < 5; ++m)
            EXPECT_TRUE(r.Fitted[m]) << ratio << " " << m;
        std::string text;
        int32_t done, total, jd, jt;
        progress.GetState(text, done, total, jd, jt);
        EXPECT_EQ(done, total) << ratio;
        // Starts divided by the starts per pass gives the number of passes, 2 here, and each pass
        // beyond the first adds its units to the total. With 80 iterations and 6 extra starts, two
        // images would add 80 * 2 * 7 = 1120.
        EXPECT_EQ(total,
                  FitWorkUnits(2, o) + (r.Starts / (o.ExtraStarts + 1) - 1) * o.MaxIterations * 2 * (o.ExtraStarts + 1))
            << ratio;
        EXPECT_EQ(r.Starts, 2 * (o.ExtraStarts + 1)) << ratio;
        if (ratio < 4)
        {
            EXPECT_TRUE(r.PoorlyDetermined[0]);
            // The estimate's sigma need not repeat the first fit's exactly, so 20 % is allowed.
            EXPECT_NEAR(r.EstimateSigma[0], sigma, 0.2 * sigma);
            EXPECT_NE(r.Warnings.find("Astigmatism 45 deg poorly determined (estimate "), std::string::npos)
                << r.Warnings;
        }
        else
        {
            EXPECT_FALSE(r.PoorlyDetermined[0]);
            EXPECT_EQ(r.Estimate[0], 0);
            EXPECT_NE(r.Warnings.find("Astigmatism 45 deg is not determined by these images (set to 0)."),
                      std::string::npos)
                << r.Warnings;
        }
    }
}

// A stop from another thread once the fit has reported a chosen number of units: after stage
// 1, after the spherical scan and inside the final stage. Every one ends with the stop text and
// no result.
TEST(RonchiJointFit, StopAtEachStage)
{
    const TJointFixture& f = Fixture();
    const TRonchiObservations obs = f.Pick({0, 3});
    TRonchiFitOptions o = f.Options;
    // Units at which the stages end for two images: the first costs MaxIterations per image, the
    // scan 8 per start and image.
    const int32_t stage1 = o.MaxIterations * 2;
    const int32_t scan = stage1 + 8 * SphericalScanStarts(o) * 2;
    for (int32_t units : {1, stage1, scan, scan + 1})
    {
        TRonchiProgress progress;
        o.Progress = &progress;
        // Lets the polling thread end if the fit returns before reaching the chosen units; without
        // it the join could wait forever.
        std::atomic<bool> finished{false};
        platform::TThread hook = platform::StartThread(
            [&]
            {
                for (;;)
                {
                    std::string text;
                    int32_t done, total, jd, jt;
                    progress.GetState(text, done, total, jd, jt);
                    // The count is polled, so the stop may arrive somewhat after the chosen unit;
                    // the test asks only that it ends the fit, not where.
                    if (done >= units || finished)
                        break;
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                progress.RequestStop();
            });
        TRonchiFitResult r;
        std::string error;
        const bool ok = FitRonchigrams(obs, o, r, error);
        // Must be set before the join, which otherwise waits on a loop that may have no reason to
        // end. The join in turn must happen within this pass, as the thread refers to its locals.
        finished = true;
        hook.Join();
        EXPECT_FALSE(ok) << units;
        EXPECT_EQ(error, "Stopped by the user.") << units;
        // Nothing of the stages already finished may leak out, so a caller cannot mistake a
        // stopped fit for a usable one.
        EXPECT_TRUE(r.Modes.empty()) << units;
        EXPECT_TRUE(r.Images.empty()) << units;
    }
}

} // namespace
} // namespace ronchi
