// The set result: a round trip on generated images of a pupil 40 lenslets across, the pupil and
// null routines, the modal and zonal solvers against numpy and scipy, the failure messages and
// the reliability grade.

#include "shartman/engine/SHResult.h"

#include "shartman/tests/SHTestData.h"
#include "testing/OrvoRecorded.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <type_traits>

namespace
{

using namespace shartman;
namespace ot = orvo::testing;
using framework::TDoubleMatrix;
using framework::TDoubleVector;
namespace test = orvo::testing;

// Checks the computation of a wavefront result from measured spot displacements, from the pupil
// and the slope fit up to the grade. A reference and three evaluated images are built once and
// shared read-only; a test that needs other displacements copies the evaluations, changes them and
// runs the whole computation again. Expected values come from the generator's truth, from symmetry
// between two runs, or from numpy and scipy run on data written to a temporary file. The grading
// is tested apart from the images with constructed figures. The last test turns whole results into
// text and compares them with a recording.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The values are pitch in um, lenslet focal length in mm, pixel in um and wavelength in nm, given
// by position, so a change in the order of the members would silently change them.
TSHSensor Sensor()
{
    return TSHSensor{165, 6.0, 5.5, 632.8}; // 30 px pitch, the generator's lenslets
}

// Only the obstruction departs from the defaults, because the generated pupil has a dark centre of
// a quarter of its diameter.
TSHSystem System()
{
    TSHSystem s;
    s.ObstructionPct = 25;
    return s;
}

// Evals[u] belongs to the scene "simg" with number u + 1; the tilt test depends on this order.
// Pupil holds the true position and radius, not a measured one.
struct TSet
{
    TSHReference Ref;
    TSHImageEvals Evals;
    TSHPupil Pupil; // the generator's
};

const TSet& Set()
{
    // Built on the first call and kept, since evaluating the frames is the slow part. If the
    // lambda throws, the static stays uninitialised and the next call tries again.
    static const TSet set = []
    {
        TSet s;
        if (!ReferenceFromImage(sh_test::SceneFrame("sref"), Sensor(), TSpotOptions{}, "sref", s.Ref, 65535))
            throw std::runtime_error(s.Ref.Error);
        for (const char* name : {"simg1", "simg2", "simg3"})
        {
            TSHImageEval e;
            // A failed evaluation is kept as it is; the round trip test asserts Ok for each one.
            EvaluateImage(e, sh_test::SceneFrame(name), s.Ref, TSHOptions{}, 65535);
            s.Evals.push_back(std::move(e));
        }
        const auto p = sh_test::SceneTruth("sref")["pupil"];
        // The first member marks the pupil as entered. Options carrying it skip the automatic
        // search.
        s.Pupil = {true, p["center_x"].get<double>(), p["center_y"].get<double>(), p["radius"].get<double>()};
        return s;
    }();
    return set;
}

// With the true pupil entered, a deviation in the coefficients cannot come from a badly found
// centre or radius. Default options leave the pupil invalid, which selects the automatic one.
TSHOptions ManualPupil()
{
    TSHOptions o;
    o.Pupil = Set().Pupil;
    return o;
}

TSHResult Compute(const TSHOptions& o, const TSHImageEvals& evals, const TSHSystem& sys = System())
{
    TSHResult r;
    // The list gives the image numbers to report, chosen different from the positions 0, 1, 2 so
    // that a mix-up of the two would show in ImageIndex. It may be longer than the evaluations, as
    // in the tests with one image.
    ComputeSetResult(r, Sensor(), sys, o, Set().Ref, evals, {4, 5, 6});
    return r;
}

TEST(SHSetResult, RoundTripOnGeneratedImages)
{
    const TSHResult r = Compute(ManualPupil(), Set().Evals);
    ASSERT_TRUE(r.Valid) << r.Message;
    for (const TSHImageEval& e : Set().Evals)
        ASSERT_TRUE(e.Ok) << e.Message;
    EXPECT_EQ(r.ZernikeOrder, 6);
    // An order n has (n + 1)(n + 2) / 2 modes; 7 * 8 / 2 = 28 for order 6.
    EXPECT_EQ(r.ModeCount, 28);
    EXPECT_FALSE(r.PupilAuto);
    EXPECT_NEAR(r.LensletsAcross, 40, 0.1);
    EXPECT_EQ(r.ImageCount, 3);
    EXPECT_EQ(r.ImageIndex, (framework::TIntArray{4, 5, 6}));

    const std::vector<double> truth = sh_test::SceneTruth("simg1")["annular_coefficients"].get<std::vector<double>>();
    double truthSq = 0;
    // Starts behind piston and the two tilts. Defocus, index 4, is skipped through Excluded
    // because the default options remove it.
    for (int32_t j = 3; j < r.ModeCount; ++j)
    {
        if (r.Excluded[size_t(j)])
            continue;
        // The generator may list fewer modes than were fitted; a mode it does not list was not put
        // in and must come out near zero.
        const double t = size_t(j) < truth.size() ? truth[size_t(j)] : 0;
        truthSq += t * t;
        // The limit is 2 nm for small terms and 3 % for large ones, changing over at about 67 nm:
        // a term of 100 nm may be off by 3 nm, one of 20 nm by 2 nm.
        EXPECT_NEAR(r.Annular[size_t(j)], t, std::max(2.0, 0.03 * std::abs(t))) << "term " << j;
    }
    EXPECT_TRUE(r.Excluded[0] && r.Excluded[1] && r.Excluded[2] && r.Excluded[4]);
    EXPECT_FALSE(r.Excluded[3]);
    // The basis is orthonormal on the masked pupil, so the RMS of the map is the root of the
    // summed squares of the coefficients that are kept; terms of 3 and 4 nm would give 5 nm. This
    // ties the map to the coefficients.
    EXPECT_NEAR(r.RmsNm, std::sqrt(truthSq), 0.03 * std::sqrt(truthSq));
    EXPECT_NEAR(r.ZonalRms, r.ModalRms, 0.05 * r.ModalRms);
    // Index 12 is Z(4,0), from (n(n + 2) + m) / 2 = 24 / 2. Indices 3 and 5 are the two
    // astigmatism terms, joined to one amplitude.
    EXPECT_NEAR(r.Spherical, truth[12], 2.0);
    EXPECT_NEAR(r.Astigmatism, std::hypot(truth[3], truth[5]), 2.0);
    EXPECT_EQ(r.Reliability, TSHReliability::srHigh) << r.ReliabilityText;
    EXPECT_EQ(r.ReliabilityText, "- enough lenslets, several images, consistent results");
    EXPECT_EQ(r.Notes, "");
    // Each image's own tilt.
    for (size_t u = 0; u < 3; ++u)
    {
        // The tilts differ from image to image, so each is compared with the truth of its own
        // scene. Index 2 is the tilt along x and 1 the tilt along y, hence the crossed order.
        const auto c = sh_test::SceneTruth("simg" + std::to_string(u + 1))["annular_coefficients"];
        EXPECT_NEAR(r.ImageTiltX[u], c[2].get<double>(), std::max(3.0, 0.03 * std::abs(c[2].get<double>()))) << u;
        EXPECT_NEAR(r.ImageTiltY[u], c[1].get<double>(), std::max(3.0, 0.03 * std::abs(c[1].get<double>()))) << u;
    }
    // The conic search belongs to the centre of curvature test, so here it must leave NaN. The
    // focus offset exists even though defocus is removed from the map.
    EXPECT_TRUE(std::isnan(r.BestConic));
    EXPECT_FALSE(std::isnan(r.DefocusMm));
    // The Strehl follows from the reported RMS by the shared formula, so the two must agree to
    // rounding.
    EXPECT_NEAR(r.Strehl, framework::GaussianFactor(r.RmsNm, 632.8), 1e-15);
    EXPECT_EQ(r.Map.Height(), 256);
    EXPECT_EQ(r.Mask.Height(), 256);

    // The zonal choice reports the zonal figures and map.
    TSHOptions zonal = ManualPupil();
    zonal.Reconstruction = TSHReconstruction::rcZonal;
    const TSHResult z = Compute(zonal, Set().Evals);
    // Exact equality is meant: the reported figures are copies of the zonal ones, not computed
    // again.
    EXPECT_EQ(z.RmsNm, z.ZonalRms);
    EXPECT_EQ(z.PvNm, z.ZonalPv);

    // The fixed seed: the same uncertainties every time.
    const TSHResult again = Compute(ManualPupil(), Set().Evals);
    // The Monte Carlo runs must start from the same seed on each call, or the sigmas would differ
    // in their last digits and the exact comparison would fail.
    EXPECT_EQ(again.RmsSigma, r.RmsSigma);
    EXPECT_EQ(again.PvSigma, r.PvSigma);
    EXPECT_GT(r.RmsSigma, 0);
}

// Compares runs with each other instead of with the truth, so errors of the spot measurement
// cancel and the limits can be near rounding.
TEST(SHSetResult, OneImageSignAndDoublePass)
{
    const TSHResult all = Compute(ManualPupil(), Set().Evals);
    // A copy of the first evaluation only. With no scatter between images to look at, the grade
    // falls from HIGH to NORMAL.
    const TSHImageEvals one(Set().Evals.begin(), Set().Evals.begin() + 1);
    const TSHResult r1 = Compute(ManualPupil(), one);
    ASSERT_TRUE(r1.Valid);
    EXPECT_EQ(r1.Reliability, TSHReliability::srNormal);
    EXPECT_EQ(r1.ReliabilityText, "- one image only (seeing / vibration not averaged, uncertainty from the fit)");

    TSHOptions inv = ManualPupil();
    inv.InvertSign = true;
    const TSHResult ri = Compute(inv, Set().Evals);
    // The 1 added to the magnitude makes the limit absolute for coefficients near zero and
    // relative for large ones.
    for (size_t j = 0; j < all.Coefficients.size(); ++j)
        EXPECT_NEAR(ri.Coefficients[j], -all.Coefficients[j], 1e-9 * (1 + std::abs(all.Coefficients[j]))) << j;

    // Autocollimation doubles the slopes: the optics' coefficients are those of single pass,
    // the raw ones twice them.
    TSHImageEvals twice = Set().Evals;
    for (TSHImageEval& e : twice)
        for (TSHMeasSpot& s : e.Spots)
        {
            // Changes the copy; the shared set keeps its displacements for the other tests.
            s.DX *= 2;
            s.DY *= 2;
        }
    TSHSystem dp = System();
    dp.TestMode = TSHTestMode::tmDoublePass;
    const TSHResult rd = Compute(ManualPupil(), twice, dp);
    ASSERT_TRUE(rd.Valid);
    for (size_t j = 1; j < all.Coefficients.size(); ++j)
    {
        EXPECT_NEAR(rd.Coefficients[j], all.Coefficients[j], 1e-9 * (1 + std::abs(all.Coefficients[j]))) << j;
        // The raw coefficients describe the beam as measured, so they keep the factor of two that
        // the division for double pass takes out of the others.
        EXPECT_NEAR(rd.RawCoefficients[j], 2 * rd.Coefficients[j], 1e-9 * (1 + std::abs(rd.Coefficients[j]))) << j;
    }
}

// A mirror seen from its centre of curvature: once the conic's null is removed the coefficients
// are the injected aberrations, and the best-fit conic is the generator's.
TEST(SHSetResult, CentreOfCurvature)
{
    struct Case
    {
        const char* scene;
        double k;
    };
    // The first mirror matches the target conic and the second misses it by 0.2, which is enough
    // for a note.
    for (const Case& c : {Case{"cocp", -1.0}, Case{"coc8", -0.8}})
    {
        TSHImageEval e;
        EvaluateImage(e, sh_test::SceneFrame(c.scene), Set().Ref, TSHOptions{}, 65535);
        ASSERT_TRUE(e.Ok) << c.scene << ": " << e.Message;
        TSHSystem sys = System();
        sys.TestMode = TSHTestMode::tmCenterOfCurvature;
        // In this test mode the value is the radius of curvature, not the focal length.
        sys.FocalMm = 2400;
        sys.ConicTarget = -1;
        TSHOptions o = ManualPupil();
        o.ZernikeOrder = 2; // raised to 4 at the centre of curvature
        // The braces make a list of one evaluation. Order 4 is the lowest that contains Z(4,0),
        // the spherical aberration by which a conic shows itself.
        const TSHResult low = Compute(o, {e}, sys);
        ASSERT_TRUE(low.Valid) << low.Message;
        EXPECT_EQ(low.ZernikeOrder, 4);
        EXPECT_TRUE(std::isnan(low.DefocusMm));
        const TSHResult r = Compute(ManualPupil(), {e}, sys);
        ASSERT_TRUE(r.Valid) << r.Message;
        EXPECT_NEAR(r.BestConic, c.k, 0.02) << c.scene;
        // The percentage is the fitted conic over the target: a fit of -0.8 against -1 gives 80 %.
        EXPECT_NEAR(r.ConicPercent, 100 * r.BestConic / -1, 1e-9);
        EXPECT_GT(r.BestConicSigma, 0);
        EXPECT_TRUE(std::isnan(r.DefocusMm));
        // The value is one of the literals above, so exact comparison is fine. Coefficients are
        // compared only where the mirror matches the target: the null taken away is the target's,
        // so for a conic of -0.8 the difference remains in them as spherical aberration.
        if (c.k == -1.0)
        {
            const std::vector<double> truth =
                sh_test::SceneTruth(c.scene)["annular_coefficients"].get<std::vector<double>>();
            for (int32_t j = 3; j < r.ModeCount; ++j)
            {
                if (r.Excluded[size_t(j)])
                    continue;
                const double t = size_t(j) < truth.size() ? truth[size_t(j)] : 0;
                EXPECT_NEAR(r.Annular[size_t(j)], t, std::max(2.0, 0.03 * std::abs(t))) << "term " << j;
            }
            EXPECT_EQ(r.Notes, "");
        }
        else
            EXPECT_EQ(r.Notes, "Best-fit conic " + framework::FloatToFixedStr(r.BestConic, 3) +
                                   " differs from the target -1.000.");
    }
}

// Mirrored cameras: the flips turn the mirrored images back into the truth.
TEST(SHSetResult, FlipsUndoMirroredImages)
{
    const std::vector<double> truth = sh_test::SceneTruth("simg1")["annular_coefficients"].get<std::vector<double>>();
    struct Case
    {
        const char* scene;
        bool flipX, flipY;
    };
    // The unmirrored scene without flips is the control: the two mirrored ones must reach the same
    // coefficients within the same limits.
    for (const Case& c : {Case{"simg1", false, false}, Case{"sflipx", true, false}, Case{"sflipy", false, true}})
    {
        TSHImageEval e;
        EvaluateImage(e, sh_test::SceneFrame(c.scene), Set().Ref, TSHOptions{}, 65535);
        ASSERT_TRUE(e.Ok) << c.scene;
        TSHOptions o = ManualPupil();
        o.FlipX = c.flipX;
        o.FlipY = c.flipY;
        const TSHResult r = Compute(o, {e});
        ASSERT_TRUE(r.Valid) << r.Message;
        for (int32_t j = 3; j < r.ModeCount; ++j)
        {
            if (r.Excluded[size_t(j)])
                continue;
            const double t = size_t(j) < truth.size() ? truth[size_t(j)] : 0;
            EXPECT_NEAR(r.Annular[size_t(j)], t, std::max(2.0, 0.03 * std::abs(t))) << c.scene << " term " << j;
        }
        // Without the flip the mirrored image shows other signs.
        if (c.flipX || c.flipY)
        {
            const TSHResult plain = Compute(ManualPupil(), {e});
            // Index 3 is the astigmatism that goes with x * y, so mirroring either axis turns its
            // sign; Z(2,2) and defocus would not change. With the sign turned the gap is twice the
            // term, so 20 nm needs a true term of more than about 10 nm.
            EXPECT_GT(std::abs(plain.Annular[3] - truth[3]), 20) << c.scene;
        }
    }
}

// The Monte Carlo RMS uncertainty against the scatter of the RMS over 30 seeded noise
// realisations of the displacements (0.05 px), three images each.
TEST(SHSetResult, RmsSigmaAgainstRealisations)
{
    // One generator runs through all the repetitions, so they differ from each other while the
    // whole test repeats exactly.
    framework::TOrvoRandom rng;
    framework::RandomSeed(rng, 2024);
    std::vector<double> rms, sig;
    for (int32_t k = 0; k < 30; ++k)
    {
        // A fresh copy per repetition, so the noise does not add up from one to the next.
        TSHImageEvals evals = Set().Evals;
        for (TSHImageEval& e : evals)
            for (TSHMeasSpot& s : e.Spots)
            {
                s.DX += 0.05 * framework::RandomGauss(rng);
                s.DY += 0.05 * framework::RandomGauss(rng);
            }
        const TSHResult r = Compute(ManualPupil(), evals);
        ASSERT_TRUE(r.Valid);
        rms.push_back(r.RmsNm);
        sig.push_back(r.RmsSigma);
    }
    double m = 0, m2 = 0, ms = 0;
    for (size_t i = 0; i < rms.size(); ++i)
    {
        m += rms[i] / 30;
        m2 += rms[i] * rms[i] / 30;
        ms += sig[i] / 30;
    }
    // The mean square minus the squared mean divides by 30; the factor 30 / 29 turns it into the
    // sample variance. The maximum with 0 keeps a tiny negative rounding result out of the root.
    const double scatter = std::sqrt(std::max(0.0, m2 - m * m) * 30 / 29);
    // The scatter of 30 values is itself uncertain by about 13 %, so the mean reported sigma need
    // only agree within a factor of two.
    EXPECT_GT(ms, scatter / 2) << ms << " " << scatter;
    EXPECT_LT(ms, scatter * 2) << ms << " " << scatter;
}

// DefocusMm from a known defocus: displacements of a pure defocus term built at the reference
// spots through the inverse of the sensor formula.
TEST(SHSetResult, DefocusMm)
{
    const TSet& s = Set();
    const TSHSensor sensor = Sensor();
    // The pixel size in mm, to match the focal length of the lenslets in the scale below.
    const double rp = s.Pupil.Radius, pix = sensor.PixelUm * 0.001;
    const double c4 = 120; // nm
    TSHImageEvals evals = s.Evals;
    // Only the displacements are replaced. The Valid flags stay, so the same lenslets take part as
    // in the measured images.
    for (TSHImageEval& e : evals)
        for (size_t k = 0; k < e.Spots.size(); ++k)
        {
            // Reference spot to pupil coordinates. Image rows count downwards and pupil y upwards,
            // hence the minus here and the second one where DY is set; dropping just one would
            // turn the y slopes round.
            const double x = (s.Ref.Spots[k].X - s.Pupil.CenterX) / rp, y = -(s.Ref.Spots[k].Y - s.Pupil.CenterY) / rp;
            double gx, gy;
            framework::ZernikeGradient(4, x, y, gx, gy);
            // Pixels per nm of slope over one pupil radius: the slope in radians is nm * 1e-6 over
            // the radius in mm, times the focal length, over the pixel. For a radius of 600 px
            // this is 6 / 18150, so 120 nm of defocus moves a spot at the rim by about 0.27 px.
            const double scale = sensor.LensletFocalMm / (rp * pix * pix * 1e6);
            e.Spots[k].DX = c4 * gx * scale;
            e.Spots[k].DY = -c4 * gy * scale;
        }
    const TSHResult r = Compute(ManualPupil(), evals);
    ASSERT_TRUE(r.Valid);
    EXPECT_NEAR(r.Coefficients[4], c4, 1.0);
    // The f-number from the default focal length and aperture. At f/8 the formula below gives
    // 0.177 mm for an annular defocus of 100 nm.
    const double fn = 1600.0 / 200.0;
    // The focus shift that makes this defocus: 8 N^2 times its peak-to-valley 2 sqrt(3) A4, with
    // A4 the defocus of the annular basis.
    EXPECT_NEAR(r.DefocusMm, 8 * fn * fn * 2 * std::sqrt(3.0) * r.Annular[4] * 1e-6, 1e-12);
}

// Finds the pupil from the valid spots of the images, given the obstruction as a fraction of the
// diameter.
TEST(SHSetResult, AutoPupil)
{
    const TSet& s = Set();
    // For 0 the lit ring is taken for a full disc of the same area: the root of 1 - 0.0625 is
    // 0.968, so a radius of 600 px would come out near 581.
    for (double e : {0.25, 0.0})
    {
        const TSHPupil p = AutoPupil(s.Ref, s.Evals, e);
        ASSERT_TRUE(p.Valid);
        // With the generator's obstruction the radius follows; without it the lit area is
        // smaller by the obstruction's share.
        const double expected = e > 0 ? s.Pupil.Radius : s.Pupil.Radius * std::sqrt(1 - 0.25 * 0.25);
        // The centre may be off by a fifth of the 30 px pitch, that is 6 px.
        EXPECT_NEAR(p.CenterX, s.Pupil.CenterX, 0.2 * 30);
        EXPECT_NEAR(p.CenterY, s.Pupil.CenterY, 0.2 * 30);
        EXPECT_NEAR(p.Radius, expected, 0.02 * expected) << e;
    }
    // An invalid reference or an empty list of images gives an invalid pupil, not an exception.
    EXPECT_FALSE(AutoPupil(TSHReference{}, s.Evals, 0).Valid);
    EXPECT_FALSE(AutoPupil(s.Ref, {}, 0).Valid);
    // An obstruction beyond 0.9 is used as 0.9; below 0 as 0.
    EXPECT_EQ(AutoPupil(s.Ref, s.Evals, 0.95).Radius, AutoPupil(s.Ref, s.Evals, 0.9).Radius);
    // Exact equality shows that the obstruction is clamped before it is used.
    EXPECT_EQ(AutoPupil(s.Ref, s.Evals, -1).Radius, AutoPupil(s.Ref, s.Evals, 0).Radius);
}

// Goes from single samples to the mask and then to the null wavefront, so a wrong slope can be
// traced to its layer.
TEST(SHPupilSampling, SamplesMaskAndNull)
{
    TSampleSet set;
    // The arguments are the centre, the two lattice steps as (x, y) pairs and the obstruction. A
    // lenslet is sampled at 5 by 5 points, at -0.4, -0.2, 0, 0.2 and 0.4 of each step, which puts
    // the first at -0.04 from the centre.
    LensletSubSamples(set, 0.5, 0.1, 0.1, 0, 0, 0.1, 0);
    ASSERT_EQ(set.size(), 25u);
    EXPECT_NEAR(set[0].X, 0.5 - 0.04, 1e-15);
    EXPECT_NEAR(set[0].Y, 0.1 - 0.04, 1e-15);
    EXPECT_NEAR(set[1].Y, 0.1 - 0.02, 1e-15);          // k inner
    LensletSubSamples(set, 0, 0, 0.1, 0, 0, 0.1, 0.5); // inside the obstruction
    EXPECT_TRUE(set.empty());
    // The ten samples at x = 0.96 and 0.98 fall inside and those beyond x = 1 are dropped, so a
    // lenslet on the rim is weighed by its lit part only.
    LensletSubSamples(set, 1.0, 0, 0.1, 0, 0, 0.1, 0); // on the rim: the inner half
    EXPECT_GT(set.size(), 5u);
    EXPECT_LT(set.size(), 20u);
    EXPECT_TRUE(InPupilAnnulus(1, 0, 0));
    // Both limits belong to the annulus: points exactly on the rim or on the edge of the
    // obstruction count as inside.
    EXPECT_TRUE(InPupilAnnulus(0.5, 0, 0.5));
    EXPECT_FALSE(InPupilAnnulus(0.49, 0, 0.5));
    EXPECT_FALSE(InPupilAnnulus(0.8, 0.7, 0));

    framework::TByteMask mask;
    // Pixel centres lie at 0.25 and 0.75 from the middle. A corner has 0.5625 + 0.5625 = 1.125 and
    // is out; its neighbour has 0.5625 + 0.0625 = 0.625 and is in.
    MakePupilMask(mask, 4, 0);
    const uint8_t expect[4][4] = {{0, 1, 1, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 1, 1, 0}};
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            EXPECT_EQ(mask[i][j], expect[i][j]);

    // Sag, null wavefront and null slopes against their formulas in numpy.
    const std::string script = R"(
import numpy as np
def sag(k, R, r): return r*r/(R*(1+np.sqrt(max(0.0, 1-(1+k)*r*r/(R*R)))))
def w(k, R, a, rho):
    r = rho*a; z = sag(k, R, r); return -2*(np.sqrt(r*r+(R-z)**2)-R)*1e6
for k in (-1.0, -0.8, 0.0):
    print(repr(sag(k, 1600.0, 80.0)), repr(w(k, 1600.0, 100.0, 0.7)))
)";
    const auto run = test::RunTool({test::Python(), "-c", script});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::istringstream in(run.Output);
    // Must run through the same conics in the same order as the script, since the output is read
    // as a plain sequence of numbers.
    for (double k : {-1.0, -0.8, 0.0})
    {
        double s, wv;
        in >> s >> wv;
        // For the paraboloid the sag is r * r / (2 R) = 6400 / 3200 = 2 mm, a quick check by hand.
        EXPECT_NEAR(ConicSag(k, 1600, 80), s, 1e-9 * std::abs(s));
        EXPECT_NEAR(NullTestWavefront(k, 1600, 100, 0.7), wv, 1e-9 * std::max(1.0, std::abs(wv)));
    }
    // A sphere has the same distance from its centre of curvature everywhere, so its null
    // wavefront must vanish over the whole radius.
    for (double rho : {0.0, 0.3, 1.0})
        EXPECT_NEAR(NullTestWavefront(0, 1600, 100, rho), 0, 1e-6) << rho;
    // The paraboloid's edge is about 0.00305 mm farther away than R, which makes some -6100 nm
    // there and back, so the null is far from negligible.
    EXPECT_GT(std::abs(NullTestWavefront(-1, 1600, 100, 1)), 100);
    double sx, sy;
    LensletSubSamples(set, 0.5, 0.2, 0.05, 0, 0, 0.05, 0);
    NullSlopes(set, 0, 1600, 100, sx, sy);
    EXPECT_NEAR(sx, 0, 1e-3);
    EXPECT_NEAR(sy, 0, 1e-3);
    // Without samples there is nothing to average; the slopes are 0 and not the NaN of a division
    // by zero.
    NullSlopes({}, -1, 1600, 100, sx, sy);
    EXPECT_EQ(sx, 0);
    EXPECT_EQ(sy, 0);
}

// FitSlopes against numpy's lstsq on the same rows, and its covariance against numpy's inverse.
TEST(SHSlopeFit, FitSlopesAgainstNumpy)
{
    std::vector<TSampleSet> samples;
    for (int32_t k = 0; k < 60; ++k)
    {
        TSampleSet s;
        // Sixty lenslets on a spiral from radius 0.2 to 0.967. They cover all directions, which
        // keeps the modes distinguishable, and the outer ones lose samples beyond the rim, so cut
        // lenslets are part of the comparison.
        const double x = std::cos(k * 0.7) * (0.2 + 0.013 * k), y = std::sin(k * 0.7) * (0.2 + 0.013 * k);
        // The steps are slightly rotated, so a mix-up of the two lattice directions would change
        // the rows.
        LensletSubSamples(s, x, y, 0.08, 0.01, -0.01, 0.08, 0.1);
        samples.push_back(s);
    }
    const int32_t M = 15;
    TFitRows rows;
    // Piston has no gradient, so a row has M - 1 columns and column l belongs to mode l + 1.
    BuildFitRows(rows, samples, M);
    TDoubleVector sx(60), sy(60);
    std::vector<bool> use(60, true);
    for (int32_t k = 0; k < 60; ++k)
    {
        // These slopes belong to no wavefront of the modes. A residual is left on purpose, as both
        // it and the covariance would vanish for a perfect fit.
        sx[size_t(k)] = 100 * std::sin(k * 1.3) + 20;
        sy[size_t(k)] = 80 * std::cos(k * 0.9) - 10;
    }
    // Two lenslets are left out, so the fit must skip their rows: 58 remain, with 116 equations
    // for 14 unknowns.
    use[7] = use[31] = false;
    TDoubleVector c;
    double res;
    TDoubleMatrix cov;
    ASSERT_TRUE(FitSlopes(rows, sx, sy, use, M, c, res, cov));
    std::ostringstream t;
    // Seventeen digits bring a double back unchanged, so the script works on the same numbers.
    t.precision(17);
    for (int32_t k = 0; k < 60; ++k)
    {
        if (!use[size_t(k)])
            continue;
        // One line per equation, with the slope in the last column; the x row of a lenslet comes
        // before its y row. The order of the rows does not change the solution, but row and slope
        // must stay together.
        for (int32_t l = 0; l < M - 1; ++l)
            t << rows.RowsX[k][l] << ' ';
        t << sx[size_t(k)] << '\n';
        for (int32_t l = 0; l < M - 1; ++l)
            t << rows.RowsY[k][l] << ' ';
        t << sy[size_t(k)] << '\n';
    }
    test::TTempDir dir;
    test::WriteTextFile(dir / "rows.txt", t.str());
    const std::string script = R"(
import sys, numpy as np
d = np.loadtxt(sys.argv[1]); a = d[:, :-1]; b = d[:, -1]
c = np.linalg.lstsq(a, b, rcond=None)[0]
q = float(np.sum((b - a @ c) ** 2)); k = len(b) // 2; u = a.shape[1]
cov = q / max(1, 2 * k - u) * np.linalg.inv(a.T @ a)
print(' '.join(repr(float(v)) for v in c)); print(repr(np.sqrt(q / max(1, 2 * k))))
print(' '.join(repr(float(v)) for v in np.diag(cov))); print(repr(float(cov[2, 5])))
)";
    const auto run = test::RunTool({test::Python(), "-c", script, dir / "rows.txt"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::istringstream in(run.Output);
    // Piston cannot be seen in slopes and is set to exactly 0, so the comparison with the script
    // starts at index 1.
    EXPECT_EQ(c[0], 0);
    for (int32_t l = 1; l < M; ++l)
    {
        double e;
        in >> e;
        EXPECT_NEAR(c[size_t(l)], e, 1e-9 * std::max(1.0, std::abs(e))) << l;
    }
    double eres;
    in >> eres;
    // The residual divides by the number of equations, 116, while the covariance divides by the
    // degrees of freedom, 116 - 14 = 102.
    EXPECT_NEAR(res, eres, 1e-9 * eres);
    for (int32_t l = 1; l < M; ++l)
    {
        double e;
        in >> e;
        EXPECT_NEAR(cov[l][l], e, 1e-9 * std::max(1.0, e)) << l;
    }
    double e25;
    in >> e25;
    // The script's matrix has no piston, so its element (2, 5) is (3, 6) here. An element off the
    // diagonal would reveal swapped rows or columns that the diagonal alone might hide.
    EXPECT_NEAR(cov[3][6], e25, 1e-9 * std::max(1.0, std::abs(e25)));
    EXPECT_EQ(cov[0][0], 0);

    // Piston only has no free coefficient; ten lenslets carry at most 18 free ones.
    EXPECT_FALSE(FitSlopes(rows, sx, sy, use, 1, c, res, cov));
    // A refused fit must not leave the figures of the previous one behind: the residual becomes
    // NaN and the coefficients are emptied.
    EXPECT_TRUE(std::isnan(res));
    EXPECT_TRUE(c.empty());
    std::vector<bool> ten(60, false);
    // Every fifth lenslet, which spreads the ten along the spiral. They give 20 equations, so 19
    // unknowns are refused and 18 accepted.
    for (int32_t k = 0; k < 10; ++k)
        ten[size_t(k) * 5] = true;
    TFitRows r20, r19;
    BuildFitRows(r20, samples, 20);
    BuildFitRows(r19, samples, 19);
    EXPECT_FALSE(FitSlopes(r20, sx, sy, ten, 20, c, res, cov)); // u = 19
    EXPECT_TRUE(FitSlopes(r19, sx, sy, ten, 19, c, res, cov));  // u = 18
}

// ReconstructZonal against scipy.sparse spsolve of the same Laplacian plus 1e-9 I.
TEST(SHSlopeFit, ZonalAgainstScipy)
{
    const int32_t side = 12;
    std::vector<TZonalInput> in;
    std::vector<int32_t> nbr;
    TSHSpots cells;
    for (int32_t c = 0; c < side; ++c)
        for (int32_t r = 0; r < side; ++r)
        {
            // Twelve cells span the diameter with the centre between the two middle ones; cells
            // outside the unit circle are left out, which gives a ragged edge with missing
            // neighbours.
            const double x = (c - 5.5) / 6.0, y = (r - 5.5) / 6.0;
            if (x * x + y * y > 1)
                continue;
            // W = 50 x^2 y + 30 y^2: slopes (100 x y, 50 x^2 + 60 y), with a little ripple.
            in.push_back({x, y, 100 * x * y + 3 * std::sin(7 * c), 50 * x * x + 60 * y + 2 * std::cos(5 * r)});
            TSHSpot s;
            s.Col = c;
            s.Row = r;
            cells.push_back(s);
        }
    // Built once all cells are in the list. Its results are positions in that list, which is
    // filled in step with the inputs, so they serve as indices of both.
    const TLatticeCells table(cells);
    // Four entries per cell in fixed order, with -1 where there is no neighbour. An edge appears
    // from both of its cells; the script takes it once, from the cell with the lower index, and
    // the same test skips the -1.
    for (const TSHSpot& s : cells)
        for (const auto& d : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}})
            nbr.push_back(table.Find(s.Col + d.first, s.Row + d.second));
    const auto n = int32_t(in.size());
    TDoubleVector v;
    // Slopes fix heights only up to a constant. The small term on the diagonal makes the system
    // solvable, and the script takes the mean away, so the values compared have zero mean.
    ASSERT_TRUE(ReconstructZonal(in, n, nbr, 4, v));
    std::ostringstream t;
    t.precision(17);
    for (int32_t i = 0; i < n; ++i)
    {
        t << in[size_t(i)].PupilX << ' ' << in[size_t(i)].PupilY << ' ' << in[size_t(i)].SlopeX << ' '
          << in[size_t(i)].SlopeY;
        for (int32_t e = 0; e < 4; ++e)
            t << ' ' << nbr[size_t(i) * 4 + size_t(e)];
        t << '\n';
    }
    test::TTempDir dir;
    test::WriteTextFile(dir / "zonal.txt", t.str());
    const std::string script = R"(
import sys, numpy as np, scipy.sparse as sp, scipy.sparse.linalg as la
d = np.loadtxt(sys.argv[1]); n = len(d); x, y, sx, sy = d[:, 0], d[:, 1], d[:, 2], d[:, 3]
rows, cols, vals = [], [], []; b = np.zeros(n); deg = np.zeros(n)
for i in range(n):
    for e in range(4):
        j = int(d[i, 4 + e])
        if j <= i: continue
        g = 0.5 * (sx[i] + sx[j]) * (x[j] - x[i]) + 0.5 * (sy[i] + sy[j]) * (y[j] - y[i])
        b[j] += g; b[i] -= g; deg[i] += 1; deg[j] += 1
        rows += [i, j]; cols += [j, i]; vals += [-1.0, -1.0]
L = sp.csr_matrix((vals, (rows, cols)), shape=(n, n)) + sp.diags(deg + 1e-9)
v = la.spsolve(L.tocsc(), b); v -= v.mean()
print(' '.join(repr(float(a)) for a in v))
)";
    const auto run = test::RunTool({test::Python(), "-c", script, dir / "zonal.txt"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::istringstream out(run.Output);
    double rms = 0;
    for (double a : v)
        rms += a * a;
    // The limit is set relative to the size of the solution, so single cells with heights near
    // zero do not need an impossible relative precision.
    rms = std::sqrt(rms / n);
    for (int32_t i = 0; i < n; ++i)
    {
        double e;
        out >> e;
        EXPECT_NEAR(v[size_t(i)], e, 1e-6 * rms) << i;
    }
    // Isolated pieces: fewer than n - 1 edges.
    std::vector<int32_t> none(nbr.size(), -1);
    EXPECT_FALSE(ReconstructZonal(in, n, none, 4, v));
    // The first three cells lie in one column and are joined by two edges, yet so small a count is
    // refused as well.
    EXPECT_FALSE(ReconstructZonal(in, 3, nbr, 4, v));
}

// The early cases carry later faults too: the first has a bad sensor, a bad system, no reference
// and no evaluated image. That the sensor is named shows the order of the checks, which the user
// sees as the next thing to enter.
TEST(SHSetResult, FailureMessagesInOrder)
{
    const TSet& s = Set();
    TSHSensor badSensor = Sensor();
    // NaN must be treated like a missing entry; a plain test for values below or equal to zero
    // would let it pass.
    badSensor.WavelengthNm = kNaN;
    TSHSystem badSystem = System();
    badSystem.FocalMm = 0;
    TSHOptions tiny;
    // A radius of 40 px covers about 5027 square pixels, or 5.6 lenslets of 30 by 30.
    tiny.Pupil = {true, s.Pupil.CenterX, s.Pupil.CenterY, 40}; // about 5 lenslets
    TSHImageEvals notOk = s.Evals;
    for (TSHImageEval& e : notOk)
        e.Ok = false;
    TSHImageEvals nanEvals = s.Evals;
    // The evaluations stay Ok and only their spots become invalid, so the check for evaluated
    // images is passed and a later one has to refuse.
    for (TSHImageEval& e : nanEvals)
        for (TSHMeasSpot& m : e.Spots)
            m.Valid = false;
    TSHImageEvals nanDisplacements = s.Evals;
    // The spots remain Valid here. The displacement itself must be examined, or NaN would spread
    // through the fit into all coefficients.
    for (TSHImageEval& e : nanDisplacements)
        for (TSHMeasSpot& m : e.Spots)
            m.DX = kNaN;
    TSHSystem over = System(), under = System();
    over.ObstructionPct = 95;
    under.ObstructionPct = -5;
    struct Case
    {
        const char* what;
        TSHSensor sensor;
        TSHSystem system;
        TSHOptions options;
        // Pointers to the locals above, to spare copies of the large evaluations; those must
        // outlive the table.
        const TSHReference* ref;
        const TSHImageEvals* evals;
        std::string message;
    };
    const TSHReference none;
    const Case cases[] = {
        {"sensor", badSensor, badSystem, ManualPupil(), &none, &notOk, "Enter the wavelength (nm)."},
        {"system", Sensor(), badSystem, ManualPupil(), &none, &notOk, "Enter the focal length."},
        {"reference", Sensor(), System(), ManualPupil(), &none, &notOk,
         "No reference (calibration image, file or ideal grid)."},
        {"no image", Sensor(), System(), ManualPupil(), &s.Ref, &notOk, "No evaluated measurement image."},
        {"pupil", Sensor(), System(), TSHOptions{}, &s.Ref, &nanEvals,
         "The pupil could not be determined (too few valid spots)."},
        {"lenslets", Sensor(), System(), tiny, &s.Ref, &s.Evals, "Only 5 lenslets inside the pupil."},
        {"no spot valid", Sensor(), System(), ManualPupil(), &s.Ref, &nanEvals, "Only 0 lenslets inside the pupil."},
        {"NaN displacements", Sensor(), System(), ManualPupil(), &s.Ref, &nanDisplacements,
         "Only 0 lenslets inside the pupil."},
        {"obstruction 95 %", Sensor(), over, ManualPupil(), &s.Ref, &s.Evals,
         "The central obstruction must be 0 .. 80 % of the diameter."},
        {"obstruction -5 %", Sensor(), under, ManualPupil(), &s.Ref, &s.Evals,
         "The central obstruction must be 0 .. 80 % of the diameter."},
    };
    for (const Case& c : cases)
    {
        TSHResult r;
        // A leftover figure set beforehand: a failing computation has to clear the result it is
        // given.
        r.RmsNm = 5;
        ComputeSetResult(r, c.sensor, c.system, c.options, *c.ref, *c.evals, {});
        EXPECT_FALSE(r.Valid) << c.what;
        // For the messages that count lenslets only the opening word is compared, as the count
        // depends on the spots found; the others must match in full.
        EXPECT_EQ(r.Message.substr(0, 5) == "Only " ? r.Message.substr(0, 5) : r.Message,
                  c.message.substr(0, 5) == "Only " ? c.message.substr(0, 5) : c.message)
            << c.what << ": " << r.Message;
        EXPECT_EQ(r.RmsNm, 0) << c.what;
        EXPECT_TRUE(r.Lenslets.empty()) << c.what;
    }
    // NaN displacements in one image leave that image's lenslets out; the others evaluate.
    TSHImageEvals oneNaN = s.Evals;
    for (TSHMeasSpot& m : oneNaN[1].Spots)
        m.DY = kNaN;
    TSHResult rn;
    ComputeSetResult(rn, Sensor(), System(), ManualPupil(), s.Ref, oneNaN, {});
    ASSERT_TRUE(rn.Valid) << rn.Message;
    // The image keeps its place in the lists per image, with 0 spots and a NaN RMS, so the entries
    // of the other images do not move.
    EXPECT_EQ(rn.ImageValidSpots[1], 0);
    EXPECT_TRUE(std::isnan(rn.ImageRms[1]));
    EXPECT_FALSE(std::isnan(rn.RmsNm));
    for (double c : rn.Coefficients)
        EXPECT_TRUE(std::isfinite(c));
    // The largest obstruction the check allows evaluates.
    TSHSystem wide = System();
    wide.ObstructionPct = 80;
    TSHResult r;
    ComputeSetResult(r, Sensor(), wide, ManualPupil(), s.Ref, s.Evals, {});
    // Passing the range check is what matters here. So large an obstruction may leave too few
    // lenslets, and that message is accepted as well.
    EXPECT_TRUE(r.Valid || r.Message.substr(0, 5) == "Only ") << r.Message;
}

// The grade from constructed quantities: one row per finding, with the reasons and notes exactly.
TEST(SHGrade, ReasonsAndNotes)
{
    // A row holds the inputs of one finding. The other inputs are kept harmless, so the text shows
    // that a finding neither triggers others nor is missed.
    struct Case
    {
        const char* what;
        double across;
        int32_t images;
        bool ideal;
        double refPitch, nominal;
        int32_t saturated, missing, total, refSaturated, refSpots;
        double maxDev;
        std::vector<double> imageRms;
        double rms, rmsSigma;
        TSHReliability grade;
        std::string text;
    };
    // This sentence appears only when there is no finding at all, and then the grade is HIGH.
    const std::string ok = "- enough lenslets, several images, consistent results";
    // clang-format off
    // what, across, images, ideal, ref pitch, nominal, saturated, missing, total, ref saturated, ref spots,
    // max deviation, image RMS, RMS, RMS sigma, grade, reasons
    const Case cases[] = {
        {"none", 15, 3, false, 30, 30, 0, 0, 300, 0, 100, 0.1, {20, 21, 22}, 21, 1, TSHReliability::srHigh, ok},
        {"5.9 across", 5.9, 3, false, 30, 30, 0, 0, 300, 0, 100, 0.1, {20, 21, 22}, 21, 1, TSHReliability::srLow, "- only 5.9 lenslets across the pupil"},
        {"9.9 across", 9.9, 3, false, 30, 30, 0, 0, 300, 0, 100, 0.1, {20, 21, 22}, 21, 1, TSHReliability::srLimited, "- only 9.9 lenslets across the pupil"},
        {"14.9 across", 14.9, 3, false, 30, 30, 0, 0, 300, 0, 100, 0.1, {20, 21, 22}, 21, 1, TSHReliability::srNormal, "- 14.9 lenslets across the pupil (fine zones not resolved)"},
        {"one image, ideal grid", 20, 1, true, 33, 30, 0, 0, 100, 0, 100, 0.1, {20}, 21, 1, TSHReliability::srNormal, "- one image only (seeing / vibration not averaged, uncertainty from the fit)\r\n- no reference image: " "ideal grid, the result depends on the nominal pitch and pixel size"},
        {"pitch 2.99 % off", 20, 3, false, 30.897, 30, 0, 0, 300, 0, 100, 0.1, {20, 21, 22}, 21, 1, TSHReliability::srHigh, ok},
        {"pitch 3.1 % off", 20, 3, false, 30.93, 30, 0, 0, 300, 0, 100, 0.1, {20, 21, 22}, 21, 1, TSHReliability::srLimited, "- pitch of the reference 30.93 px differs from the nominal 30.00 px - check the pixel size and the lenslet " "pitch"},
        {"saturated, missing, edge", 20, 3, false, 30, 30, 7, 31, 300, 3, 100, 0.43, {20, 21, 22}, 21, 1, TSHReliability::srLimited, "- 7 saturated spots\r\n- 3 saturated reference spots\r\n- spots near the edge of their sub-apertures " "(dynamic range of the sensor)\r\n- 10 % of the spots missing in some images"},
        {"large scatter", 20, 3, false, 30, 30, 0, 0, 300, 0, 100, 0.1, {2, 40, kNaN, 70}, 30, 1, TSHReliability::srLow, "- large scatter of the images (RMS 37.3 +- 27.8 nm)"},
        {"scatter", 20, 3, false, 30, 30, 0, 0, 300, 0, 100, 0.1, {10, 20, 30}, 20, 1, TSHReliability::srLimited, "- scatter of the images (RMS 20.0 +- 8.2 nm)"},
        {"small RMS never scatters", 20, 3, false, 30, 30, 0, 0, 300, 0, 100, 0.1, {0.1, 6, 0.2}, 2, 1, TSHReliability::srHigh, ok},
        {"uncertainty", 20, 3, false, 30, 30, 0, 0, 300, 0, 100, 0.1, {20, 21, 22}, 20, 5.5, TSHReliability::srLimited, "- uncertainty of the RMS 5.5 nm"},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        TSHResult r;
        r.LensletsAcross = c.across;
        r.IdealGrid = c.ideal;
        r.RefPitch = c.refPitch;
        // The scatter is the deviation divided by the number of finite values, against their mean:
        // 2, 40 and 70 give 37.3 and 27.8, or 75 %, and LOW; 10, 20 and 30 give 20 and 8.2, or 41
        // %, and LIMITED. The NaN is skipped.
        r.ImageRms = c.imageRms;
        r.RmsNm = c.rms;
        // 5.5 nm on an RMS of 20 nm is reported, whereas 1 nm on 2 nm is not, although it is half
        // of the value: very small errors are not marked down for relative figures.
        r.RmsSigma = c.rmsSigma;
        // Without a zonal RMS there is nothing to compare with the modal one, so no note arises
        // from it in these rows.
        r.ZonalRms = kNaN;
        TSHGradeInput in;
        in.ImagesOk = c.images;
        in.NominalPitch = c.nominal;
        in.Saturated = c.saturated;
        in.Missing = c.missing;
        in.Total = c.total;
        in.RefSaturated = c.refSaturated;
        in.RefSpots = c.refSpots;
        in.MaxDeviation = c.maxDev;
        // The ideal grid row has a pitch of 33 against 30 px and still gets no pitch finding: the
        // 3 % check concerns measured references, as the rows with 30.897 and 30.93 show.
        GradeResult(r, in);
        EXPECT_EQ(r.Reliability, c.grade) << c.what;
        EXPECT_EQ(r.ReliabilityText, c.text) << c.what;
        EXPECT_EQ(r.Notes, "") << c.what;
    }

    // Notes never change the grade.
    TSHResult r;
    r.LensletsAcross = 30;
    // Set so that no finding applies, which leaves the grade at HIGH while four notes are raised
    // below.
    r.ImageRms = {20, 21};
    r.RmsNm = 20;
    r.OrderReduced = true;
    r.ZernikeOrder = 5;
    r.ModeCount = 21;
    r.Lenslets.resize(40);
    // All forty sit at half the radius. With a pitch of 30 px on a radius of 450 px that is 7.5
    // pitches from the centre, so an automatic pupil has an unexplained hole and the note asks for
    // the obstruction.
    for (TSHLenslet& l : r.Lenslets)
        l.PupilX = 0.5;
    // Twice the modal value, far outside a normal difference between the two reconstructions.
    r.ZonalRms = 40;
    r.ModalRms = 20;
    r.PupilAuto = true;
    r.RefPitch = 30;
    r.Pupil.Radius = 450;
    r.BestConic = -0.85;
    TSHGradeInput in;
    in.ImagesOk = 2;
    in.Total = 80;
    in.CenterOfCurvature = true;
    in.ConicTarget = -1;
    GradeResult(r, in);
    EXPECT_EQ(r.Reliability, TSHReliability::srHigh);
    EXPECT_EQ(r.Notes, "Zernike order reduced to 5 (21 modes, only 40 lenslets).\r\n"
                       "Zonal RMS 40.0 nm differs from the modal RMS 20.0 nm: structure not described by 21 modes "
                       "(or noise) - compare the zonal map.\r\n"
                       "No valid spot near the centre of the pupil - enter the central obstruction.\r\n"
                       "Best-fit conic -0.850 differs from the target -1.000.");
    std::string t;
    // The line break goes between two lines only, never before the first or after the last.
    AppendLine(t, "a");
    AppendLine(t, "b");
    EXPECT_EQ(t, "a\r\nb");
}

} // namespace

namespace
{

// Every field of a result as a text for a recording: doubles at full precision, a vector on one
// line, each field of the lenslets by its mean, RMS, least and greatest value, the map and the
// mask by their figures and block means (testing/OrvoRecorded.h).
class TResultRecord
{
public:
    void Add(const char* name, const std::string& v) { text_ += std::string(name) + "=" + v + "\n"; }
    // The numeric overload would also take integers by conversion; AddInt exists so that flags and
    // counts are written as plain integers.
    void Add(const char* name, double v) { Add(name, ot::RecordedNumber(v)); }
    void AddInt(const char* name, int64_t v) { Add(name, std::to_string(v)); }
    template <typename T> void AddAll(const char* name, const std::vector<T>& v)
    {
        std::string line;
        // Entries are separated by one blank with none in front; an empty vector gives the name
        // and nothing behind the equals sign. The conversions in both branches keep the expression
        // valid for each element type.
        for (const T& x : v)
            line += (line.empty() ? "" : " ") +
                    (std::is_floating_point_v<T> ? ot::RecordedNumber(double(x)) : std::to_string(int64_t(x)));
        Add(name, line);
    }
    // For 1, 2 and 3 this records 2, 2.16, 1 and 3. Order is lost: lenslets swapped among
    // themselves leave the figures unchanged.
    void AddFigures(const std::string& name, const std::vector<double>& v)
    {
        double sum = 0, squares = 0, lo = v.empty() ? 0 : v[0], hi = lo;
        for (const double x : v)
        {
            sum += x;
            squares += x * x;
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        // At least 1, so an empty list, as of a failed result, is recorded as four zeros and not
        // as NaN.
        const double n = double(std::max<size_t>(v.size(), 1));
        AddAll((name + " mean rms min max").c_str(), std::vector<double>{sum / n, std::sqrt(squares / n), lo, hi});
    }
    // The samples must be row by row and number width * height, since only a pointer is handed on.
    void AddMap(const char* name, const std::vector<double>& samples, int32_t width, int32_t height)
    {
        text_ += ot::MapRecord(name, samples.data(), width, height);
    }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// Names and order of the entries are part of the recording. A field added, renamed or moved here
// changes the text and calls for a new recording.
std::string ResultRecord(const TSHResult& r)
{
    TResultRecord t;
    t.AddInt("Valid", r.Valid);
    t.Add("Message", r.Message);
    t.AddInt("ZernikeOrder", r.ZernikeOrder);
    t.AddInt("ModeCount", r.ModeCount);
    const std::pair<const char*, const TDoubleVector*> vectors[] = {{"Annular", &r.Annular},
                                                                    {"AnnularSigma", &r.AnnularSigma},
                                                                    {"Coefficients", &r.Coefficients},
                                                                    {"CoefficientSigma", &r.CoefficientSigma},
                                                                    {"RawCoefficients", &r.RawCoefficients},
                                                                    {"ImageRms", &r.ImageRms},
                                                                    {"ImagePv", &r.ImagePv},
                                                                    {"ImageTiltX", &r.ImageTiltX},
                                                                    {"ImageTiltY", &r.ImageTiltY},
                                                                    {"ImageDefocus", &r.ImageDefocus}};
    for (const auto& [name, v] : vectors)
        t.AddAll(name, *v);
    // Copied to integers so that the flags appear as 0 and 1.
    t.AddAll("Excluded", std::vector<int32_t>(r.Excluded.begin(), r.Excluded.end()));
    t.AddAll("Pupil", std::vector<double>{r.Pupil.CenterX, r.Pupil.CenterY, r.Pupil.Radius});
    t.AddInt("PupilValid", r.Pupil.Valid);
    t.AddInt("PupilAuto", r.PupilAuto);
    t.AddInt("Lenslets", int64_t(r.Lenslets.size()));
    // The lenslets' grid places and image counts by their figures too, as the others.
    const std::pair<const char*, int32_t TSHLenslet::*> places[] = {{"Index", &TSHLenslet::Index},
                                                                    {"Col", &TSHLenslet::Col},
                                                                    {"Row", &TSHLenslet::Row},
                                                                    {"ValidImages", &TSHLenslet::ValidImages}};
    // The field is chosen by a pointer to a member, so one loop serves all the integer fields; the
    // next table does the same for the double ones.
    for (const auto& [name, field] : places)
    {
        std::vector<double> v;
        for (const TSHLenslet& l : r.Lenslets)
            v.push_back(double(l.*field));
        t.AddFigures(std::string("Lenslet ") + name, v);
    }
    const std::pair<const char*, double TSHLenslet::*> figures[] = {{"RefX", &TSHLenslet::RefX},
                                                                    {"RefY", &TSHLenslet::RefY},
                                                                    {"PupilX", &TSHLenslet::PupilX},
                                                                    {"PupilY", &TSHLenslet::PupilY},
                                                                    {"Coverage", &TSHLenslet::Coverage},
                                                                    {"MeanDX", &TSHLenslet::MeanDX},
                                                                    {"MeanDY", &TSHLenslet::MeanDY},
                                                                    {"SlopeX", &TSHLenslet::SlopeX},
                                                                    {"SlopeY", &TSHLenslet::SlopeY},
                                                                    {"NullSlopeX", &TSHLenslet::NullSlopeX},
                                                                    {"NullSlopeY", &TSHLenslet::NullSlopeY},
                                                                    {"ResidualX", &TSHLenslet::ResidualX},
                                                                    {"ResidualY", &TSHLenslet::ResidualY},
                                                                    {"Zonal", &TSHLenslet::Zonal}};
    for (const auto& [name, field] : figures)
    {
        std::vector<double> v;
        for (const TSHLenslet& l : r.Lenslets)
            v.push_back(l.*field);
        t.AddFigures(std::string("Lenslet ") + name, v);
    }
    t.AddInt("ImageCount", r.ImageCount);
    t.AddAll("ImageIndex", r.ImageIndex);
    t.AddAll("ImageValidSpots", r.ImageValidSpots);
    const std::pair<const char*, double> scalars[] = {{"RefPitch", r.RefPitch},
                                                      {"LensletsAcross", r.LensletsAcross},
                                                      {"PvNm", r.PvNm},
                                                      {"RmsNm", r.RmsNm},
                                                      {"PvSigma", r.PvSigma},
                                                      {"RmsSigma", r.RmsSigma},
                                                      {"ModalPv", r.ModalPv},
                                                      {"ModalRms", r.ModalRms},
                                                      {"ZonalPv", r.ZonalPv},
                                                      {"ZonalRms", r.ZonalRms},
                                                      {"Strehl", r.Strehl},
                                                      {"StrehlSigma", r.StrehlSigma},
                                                      {"SurfacePv", r.SurfacePv},
                                                      {"SurfaceRms", r.SurfaceRms},
                                                      {"FitResidual", r.FitResidual},
                                                      {"BestConic", r.BestConic},
                                                      {"BestConicSigma", r.BestConicSigma},
                                                      {"ConicPercent", r.ConicPercent},
                                                      {"DefocusMm", r.DefocusMm},
                                                      {"Astigmatism", r.Astigmatism},
                                                      {"Coma", r.Coma},
                                                      {"Trefoil", r.Trefoil},
                                                      {"Spherical", r.Spherical}};
    for (const auto& [name, v] : scalars)
        t.Add(name, v);
    t.AddMap("Map", std::vector<double>(r.Map.Data(), r.Map.Data() + r.Map.Size()), r.Map.Width(), r.Map.Height());
    // The mask's bytes are widened to double to go through the same record as the map.
    t.AddMap("Mask", std::vector<double>(r.Mask.Data(), r.Mask.Data() + r.Mask.Size()), r.Mask.Width(),
             r.Mask.Height());
    t.AddInt("Reliability", int64_t(r.Reliability));
    t.Add("ReliabilityText", r.ReliabilityText);
    t.Add("Notes", r.Notes);
    t.AddInt("IdealGrid", r.IdealGrid);
    t.AddInt("OrderReduced", r.OrderReduced);
    // Returns a copy, which is needed because the record ends with this function.
    return t.Text();
}

} // namespace

// The set result as it was recorded before its steps became functions of their own, compared by
// what it says (full-precision figures within a relative 1e-7, the map within 1e-7 of its RMS):
// automatic and entered pupils, modal and zonal, one image, inverted sign, double pass, and the
// centre of curvature with its conic search.
TEST(SHSetResult, SameResultsAsRecorded)
{
    // The mirror with a conic of -0.8 against a target of -1 is used, so the recording includes a
    // conic search that ends away from its target.
    TSHImageEval coc;
    EvaluateImage(coc, sh_test::SceneFrame("coc8"), Set().Ref, TSHOptions{}, 65535);
    ASSERT_TRUE(coc.Ok) << coc.Message;
    TSHSystem cocSystem = System();
    cocSystem.TestMode = TSHTestMode::tmCenterOfCurvature;
    cocSystem.FocalMm = 2400;
    cocSystem.ConicTarget = -1;
    TSHSystem doublePass = System();
    doublePass.TestMode = TSHTestMode::tmDoublePass;
    TSHOptions zonal = ManualPupil(), inverted = ManualPupil(), high = ManualPupil();
    zonal.Reconstruction = TSHReconstruction::rcZonal;
    inverted.InvertSign = true;
    inverted.RemoveDefocus = false;
    // Order 10 has 66 modes, the largest fit among these cases.
    high.ZernikeOrder = 10;
    const TSHImageEvals one(Set().Evals.begin(), Set().Evals.begin() + 1);
    struct TCase
    {
        const char* Name;
        TSHResult Result;
    };
    // The results are computed while the table is built. The last case has no images, so a refused
    // result and its message are recorded too. Double pass uses the plain displacements, not
    // doubled ones.
    const TCase cases[] = {
        {"entered pupil", Compute(ManualPupil(), Set().Evals)},
        {"automatic pupil", Compute(TSHOptions{}, Set().Evals)},
        {"zonal", Compute(zonal, Set().Evals)},
        {"one image", Compute(ManualPupil(), one)},
        {"inverted sign, defocus kept", Compute(inverted, Set().Evals)},
        {"order 10", Compute(high, Set().Evals)},
        {"double pass", Compute(ManualPupil(), Set().Evals, doublePass)},
        {"centre of curvature", Compute(ManualPupil(), {coc}, cocSystem)},
        {"no evaluation", Compute(ManualPupil(), {})},
    };
    std::string text;
    for (const TCase& c : cases)
        text += std::string("== ") + c.Name + "\n" + ResultRecord(c.Result);
    const std::string golden = ot::SourcePath("shartman/tests/golden/set_results.txt");
    // With the variable set to anything, even an empty text, the file is overwritten first, and
    // the comparison below then reads back what was just written. Such a run records and does not
    // test.
    if (std::getenv("ORVO_WRITE_GOLDEN"))
        ot::WriteTextFile(golden, text);
    // Compared with an empty list instead of a flag, so a failure prints the differences
    // themselves.
    EXPECT_EQ(ot::RecordedDifferences(ot::ReadTextFile(golden), text, 1e-7), std::vector<std::string>{});
}
