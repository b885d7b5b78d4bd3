// The reconstruction pass on generated planes (physical mode of multiplane_gen.py): round trips,
// the stages in their order, the start paths, the parameter groups, leave-one-out, the output map
// and the bad inputs.

#include "roddier/multiplane/DiffractionPass.h"

#include "roddier/multiplane/DiffractionSolver.h"
#include "roddier/multiplane/tests/ReconstructionSetup.h"
#include "roddier/shared/RoddierZernike.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <random>

namespace roddier
{
namespace
{

using orvo::testing::TScopedEnv;
using testing::Coefficient;
using testing::Generate;
using testing::SmallOptions;
using testing::TGenSet;
using testing::TGenParams;

// Records the progress texts of the solver for the life of the object.
class TProgressLog
{
public:
    // The report to put into the reconstruction's options; it records each step.
    platform::TProgressReport Report()
    {
        // The lambda captures this, so the log must outlive the options and the pass that hold the
        // report. Its constant false answer makes no request of the solver.
        return [this](const std::string& t, double)
        {
            // Shares the mutex with Lines(), so a step reported from another thread cannot change
            // the vector while it is being copied.
            const std::lock_guard<std::mutex> hold(lock_);
            lines_.push_back(t);
            return false;
        };
    }
    std::vector<std::string> Lines() const
    {
        // The return value is copied before the guard is released, so callers walk their own copy
        // without holding the lock.
        const std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }
    int32_t Count(const std::string& prefix) const
    {
        // rfind with start position 0 can match at the beginning only, so "multi-start " counts
        // "multi-start ..." lines but not "low-order multi-start ...". No lock is taken here:
        // Lines() takes it, and std::mutex must not be locked twice by one thread.
        int32_t n = 0;
        for (const std::string& l : Lines())
            n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

void ExpectTerms(const TGenSet& set, const TDiffractionDiagnostics& d, double floorNm, double fraction,
                 const std::string& label)
{
    // The check covers the injected terms alone; a mode that was not injected may take up some
    // wavefront without failing here.
    for (const testing::TTerm& t : set.Params.Terms)
    {
        const double fitted = Coefficient(d, t.N, t.M);
        // The tolerance is the larger of an absolute floor and a share of the term, so small terms
        // are not held to a fraction of a nanometre. With 2 nm and 5 %, a 30 nm term gets 2 nm (5
        // % would be 1.5) and a 60 nm term gets 3 nm.
        EXPECT_NEAR(fitted, t.Value, std::max(floorNm, fraction * std::abs(t.Value)))
            << label << ": Z(" << t.N << "," << t.M << ")";
    }
}

// A cheap fit for the tests of paths and texts: order 4, two iterations per round.
TDiffractionOptions QuickOptions(int32_t order = 4)
{
    TDiffractionOptions o = SmallOptions(order);
    o.MaxIterations = 2;
    o.PixelSubsamples = 1;
    o.MinPad = 2;
    // With GivenStart left empty this start is a zero wavefront, so no start search runs and the
    // result does not depend on a pair-start hook.
    o.Start = TDiffractionInitialization::dinGiven;
    return o;
}

// f/5 and smaller defocus for QuickOptions: an FFT grid of 256.
const TGenSet& SmallSet()
{
    // Generated at the first call and shared by the tests after that. It is const, so a test that
    // changes planes works on its own copy and cannot disturb the next test.
    static const TGenSet set = []
    {
        TGenParams spec;
        spec.F = 500;
        // The planes lie on both sides of focus with one at focus. With D = 100 mm the geometric
        // disc radius at 0.8 mm is 0.8 x 100 / (2 x 500) = 0.08 mm.
        spec.Z = {-0.8, 0.0, 0.8};
        return Generate(spec);
    }();
    return set;
}

// The round trips: injected Z(2,+-2), Z(3,+-1), Z(4,0), Z(6,0) of tens of nm, order 6.
void RoundTrips(bool noise)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    struct TCase
    {
        const char* Label;
        std::vector<double> Z;
        bool Noise;
    };
    // One table serves two tests: the noise flag picks the first two rows or the last one.
    const TCase cases[] = {{"3 planes", {-1.6, 0.0, 1.6}, false},
                           {"5 planes", {-1.6, -0.8, 0.0, 0.8, 1.6}, false},
                           {"3 planes, photon and read noise", {-1.6, 0.0, 1.6}, true}};
    for (const TCase& c : cases)
    {
        if (c.Noise != noise)
            continue;
        TGenParams spec;
        spec.Z = c.Z;
        if (c.Noise)
        {
            spec.Flux = 4e6;
            spec.Gain = 2;
            spec.Read = 4;
        }
        // Not const, because the noisy case moves the entered centres below. set.Case keeps the
        // true centres for the comparison after the fit.
        TGenSet set = Generate(spec);
        TDiffractionOptions o = SmallOptions(6);
        o.Start = TDiffractionInitialization::dinGiven; // from a zero wavefront
        if (c.Noise)
        {
            // The gain entered; the axes entered half a pixel off the star.
            o.Variance = TDiffractionVarianceModel::dvmGainReadNoise;
            for (TMeasurementPlane& p : set.Planes)
            {
                // The same gain and read noise as in the generator's spec above. The variance
                // model then describes the real noise, which is what lets the reduced chi^2 be
                // expected near 1.
                p.GainElectronsPerADU = 2;
                p.ReadNoiseElectrons = 4;
                p.CentreX += 0.5;
                p.CentreY -= 0.4;
            }
        }
        TWavefrontResult result;
        TDiffractionDiagnostics d;
        // Called directly on the pass, so an exception would end the test at this case; the
        // remaining rows would not run.
        ReconstructPass(result, set.Planes, set.Pupil, o, d);
        ExpectTerms(set, d, c.Noise ? 4 : 2, c.Noise ? 0.10 : 0.05, c.Label);
        // Has to be an ASSERT: the loop below indexes set.Planes with the indices of d.Planes. On
        // failure it leaves RoundTrips, so later cases are skipped too.
        ASSERT_EQ(d.Planes.size(), c.Z.size()) << c.Label;
        if (c.Noise)
            for (size_t j = 0; j < d.Planes.size(); ++j)
            {
                const TPlaneDiagnostics& p = d.Planes[j];
                // Checked with noise only, where the variance is known from the entered gain and
                // read noise. A value well above 1 would mean misfit or underestimated noise, one
                // well below 1 overestimated noise.
                EXPECT_GT(p.ReducedChi2, 0.8) << p.Name;
                EXPECT_LT(p.ReducedChi2, 1.3) << p.Name;
                // The fitted shift is relative to the entered centre, so the sum has to land on
                // the true one. An entry moved by +0.5 px in x needs a shift of about -0.5, and
                // -0.4 px in y needs about +0.4.
                EXPECT_NEAR(set.Planes[j].CentreX + p.ShiftXPx, set.Case.Planes[j].CentreX, 0.05) << p.Name;
                EXPECT_NEAR(set.Planes[j].CentreY + p.ShiftYPx, set.Case.Planes[j].CentreY, 0.05) << p.Name;
            }
        EXPECT_EQ(d.PlanesInFit, int32_t(c.Z.size())) << c.Label;
        EXPECT_EQ(d.StartText, "given wavefront");
        EXPECT_GT(d.Evaluations, 0);
        EXPECT_GE(d.ElapsedMs, 0);
        // The map is 2 x radius + 5 pixels wide: 45 belongs to an output radius of 20, as 205 does
        // to 100.
        EXPECT_EQ(result.Wavefront.Width(), 45);
    }
}

TEST(ReconstructPass, RoundTripsNoiseless)
{
    RoundTrips(false);
}

TEST(ReconstructPass, RoundTripWithNoiseAndTheGainEntered)
{
    RoundTrips(true);
}

// A stand-in for the multi-frame pair start.
struct TStubStart
{
    bool Succeed = true;
    int32_t Calls = 0;
    TStubStart()
    {
        // The hook is global and keeps a pointer to this object. A stub must therefore not be
        // copied or moved, and two must not live at once: the first destructor would remove the
        // hook of the other.
        SetPairStartHook(
            [this](const TMeasurementPlaneArray&, const TMpIntArray& used, const TPupilModel&, int32_t order,
                   const TMpIntArray& n, const TMpIntArray& m, TDoubleVector& start, std::string& text)
            {
                ++Calls;
                // These expectations tie the stub to order 4 and three used planes. The order 1
                // row of the start table passes because it asks for a multi-start, which does not
                // call the hook.
                EXPECT_EQ(order, 4);
                EXPECT_EQ(used.size(), 3u);
                if (!Succeed)
                {
                    // On failure the text is the reason: a required pair start puts it behind the
                    // "Multi-plane reconstruction: " prefix of its exception.
                    text = "stub: no pair";
                    return false;
                }
                // Writes by index without resizing, so the caller has to hand over start with one
                // element per mode. Z(2,2) = 30 and Z(2,-2) = -40 give an astigmatism of sqrt(900
                // + 1600) = 50 nm, the figure the start test looks for.
                for (size_t k = 0; k < n.size(); ++k)
                    start[k] = n[k] == 2 && m[k] == 2 ? 30 : n[k] == 2 && m[k] == -2 ? -40 : 0;
                text = "stub pair start";
                return true;
            });
    }
    // Clearing the hook keeps later tests from calling into a destroyed object.
    ~TStubStart() { SetPairStartHook(nullptr); }
};

TEST(ReconstructPass, StartPathsAndOrderClamps)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    const TGenSet& set = SmallSet();
    using I = TDiffractionInitialization;
    struct TCase
    {
        const char* Label;
        I Start;
        TDoubleVector Given;
        int32_t Order;
        bool Succeed;          // of the stub
        std::string StartText; // prefix
        // Order N has (N + 1)(N + 2) / 2 modes, less piston and the two tilts, which are not
        // fitted: 15 - 3 = 12 for order 4 and 6 - 3 = 3 for order 2.
        int32_t Modes;
        int32_t MultiStarts;
    };
    // A given start may be empty or shorter than the 12 modes without an error. Order 1 is raised
    // to 2, and the last row shows the automatic mode falling back to the multi-start when the
    // pair start fails.
    const TCase cases[] = {
        {"given empty", I::dinGiven, {}, 4, true, "given wavefront", 12, 0},
        {"given short", I::dinGiven, {5}, 4, true, "given wavefront", 12, 0},
        {"given full", I::dinGiven, TDoubleVector(12, 1.0), 4, true, "given wavefront", 12, 0},
        {"order 1 as 2, multi-start of 7",
         I::dinMultiStart,
         {},
         1,
         true,
         "low-order multi-start (7 starts, order 2",
         3,
         7},
        {"multi-start of 9",
         I::dinMultiStart,
         {},
         4,
         true,
         "low-order multi-start (9 starts, order 4, amplitude 69 nm)",
         12,
         9},
        {"pair start", I::dinSORPair, {}, 4, true, "stub pair start", 12, 0},
        {"auto, pair start fails", I::dinAuto, {}, 4, false, "low-order multi-start (9 starts", 12, 9},
    };
    for (const TCase& c : cases)
    {
        // Installed in each row, also where the hook should stay unused. It is destroyed at the
        // end of the iteration, before the next row installs its own.
        TStubStart stub;
        stub.Succeed = c.Succeed;
        // Declared before the options, so it is destroyed after them and the report inside never
        // outlives the log.
        TProgressLog log;
        TDiffractionOptions o = QuickOptions(c.Order);
        o.Start = c.Start;
        o.GivenStart = c.Given;
        o.OutputRadiusPx = -1;
        TWavefrontResult result;
        TDiffractionDiagnostics d;
        o.Report = log.Report();
        ReconstructPass(result, set.Planes, set.Pupil, o, d);
        EXPECT_EQ(d.StartText.rfind(c.StartText, 0), 0u) << c.Label << ": " << d.StartText;
        EXPECT_EQ(d.ModeCount, c.Modes) << c.Label;
        EXPECT_EQ(log.Count("multi-start "), c.MultiStarts) << c.Label;
        // The pair start is announced whenever it is tried, even if it then fails. So both the
        // required and the automatic mode count 1, while the given and multi-start modes must not
        // touch it.
        EXPECT_EQ(log.Count("SOR start from an INTRA/EXTRA pair"),
                  c.Start == I::dinGiven || c.Start == I::dinMultiStart ? 0 : 1)
            << c.Label;
        if (c.MultiStarts > 0)
        {
            // The entries are separated by semicolons, so 9 starts leave 8 of them. The zero
            // wavefront comes first.
            EXPECT_EQ(std::count(d.MultiStartText.begin(), d.MultiStartText.end(), ';'), c.MultiStarts - 1)
                << d.MultiStartText;
            EXPECT_EQ(d.MultiStartText.rfind("zero: J ", 0), 0u) << d.MultiStartText;
        }
        else
            EXPECT_EQ(d.MultiStartText, "") << c.Label;
        // The figure exists only after a successful pair start. The automatic row, whose pair
        // start fails, has to report NaN as the rows without one do.
        if (c.Start == I::dinSORPair)
            EXPECT_NEAR(d.StartAstigmatismNm, 50, 1e-9);
        else
            EXPECT_TRUE(std::isnan(d.StartAstigmatismNm)) << c.Label;
        EXPECT_TRUE(result.Wavefront.Size() == 0) << c.Label; // OutputRadiusPx -1: no map
        EXPECT_EQ(d.Planes.size(), 3u);
    }
    // The order 30 is fitted as 20 (one iteration is enough to see the mode list).
    TDiffractionOptions o = QuickOptions(30);
    o.MaxIterations = 1;
    o.OutputRadiusPx = -1;
    TWavefrontResult result;
    TDiffractionDiagnostics d;
    ReconstructPass(result, set.Planes, set.Pupil, o, d);
    // Clamped to order 20: 21 x 22 / 2 - 3 = 228 modes. Unclamped, order 30 would give 496 - 3 =
    // 493.
    EXPECT_EQ(d.ModeCount, 228);
    EXPECT_EQ(d.ModeN.back(), 20);
}

TEST(ReconstructPass, RequiredPairStartFailsWithThePrefix)
{
    const TGenSet& set = SmallSet();
    TDiffractionOptions o = QuickOptions();
    o.Start = TDiffractionInitialization::dinSORPair;
    TWavefrontResult result;
    TDiffractionDiagnostics d;
    {
        // The inner scope matters: its end destroys the stub and clears the hook, which the second
        // half of the test relies on.
        TStubStart stub;
        stub.Succeed = false;
        try
        {
            ReconstructPass(result, set.Planes, set.Pupil, o, d);
            FAIL() << "no exception";
        }
        catch (const platform::Exception& e)
        {
            EXPECT_STREQ(e.what(), "Multi-plane reconstruction: stub: no pair");
        }
        // The hook is asked once; a failure is not retried, and no other start replaces a required
        // one.
        EXPECT_EQ(stub.Calls, 1);
    }
    // Without a hook the pair start is not available.
    EXPECT_FALSE(HasPairStartHook());
    try
    {
        ReconstructPass(result, set.Planes, set.Pupil, o, d);
        FAIL() << "no exception";
    }
    catch (const platform::Exception& e)
    {
        EXPECT_EQ(std::string(e.what()), std::string("Multi-plane reconstruction: ") + kNoPairStartText);
    }
    EXPECT_EQ(d.Planes.size(), 0u);
    EXPECT_EQ(d.Evaluations, 0);
}

// Flat planes: no star for the rough centre, a constant background makes the noise model
// uncertain; with noise added every start reaches the same criterion within 1 %, so each start
// but the best is reported as an equally good, different wavefront (weak identifiability).
TEST(ReconstructPass, FlatPlanesWarnNoStarNoiseModelAndWeakIdentifiability)
{
    const auto flat = [](double sigma)
    {
        TMeasurementPlaneArray planes;
        // The generator is created in each call with a fixed seed, so runs repeat exactly. It runs
        // on from the first plane to the second, so their noise differs; with sigma 0 the image
        // stays exactly 100.
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0, 1);
        for (const double z : {-0.8, 0.8})
        {
            TMeasurementPlane p;
            InitMeasurementPlane(p, z < 0 ? "flat intra" : "flat extra");
            p.Enabled = true;
            SetKnownPosition(p, TPlanePositionSource::ppsExplicit, z, 0);
            p.Image = framework::TDoubleImage(64, 64, 100.0);
            for (size_t e = 0; e < p.Image.Size(); ++e)
                p.Image.Data()[e] += sigma * noise(rng);
            p.PitchXUm = p.PitchYUm = 3.76;
            // NaN marks the centre as unknown, which makes the pass look for the star itself and,
            // finding none, fall back to the image centre.
            p.CentreX = p.CentreY = NAN;
            p.Weight = 1;
            planes.push_back(std::move(p));
        }
        return planes;
    };
    TDiffractionOptions o = QuickOptions(4);
    o.Start = TDiffractionInitialization::dinMultiStart;
    o.FitShifts = false;
    TWavefrontResult result;
    TDiffractionDiagnostics d;
    ReconstructPass(result, flat(0), SmallSet().Pupil, o, d);
    EXPECT_NE(d.Warnings.find("flat intra: no star found for the rough centre (image centre used); flat extra: no star "
                              "found for the rough centre (image centre used)"),
              std::string::npos)
        << d.Warnings;
    // 0.29 is 1 / sqrt(12), the standard deviation of rounding to whole ADU. It stands in for the
    // background sigma, which is zero in a constant image and could not serve as a weight.
    EXPECT_NE(d.Warnings.find("plane flat intra: background constant (clipped or padded) - quantisation noise 0.29 ADU "
                              "used; the noise model of this plane is uncertain - use images without clipping of the "
                              "background"),
              std::string::npos);
    EXPECT_EQ(std::count(d.MultiStartText.begin(), d.MultiStartText.end(), ';'), 8);

    ReconstructPass(result, flat(1), SmallSet().Pupil, o, d);
    // Nine starts less the best one leave eight warnings. The search resumes one character after
    // each hit, so each occurrence counts once.
    size_t warned = 0;
    for (size_t at = d.Warnings.find("weak identifiability: start \""); at != std::string::npos;
         at = d.Warnings.find("weak identifiability: start \"", at + 1))
        ++warned;
    EXPECT_EQ(warned, 8u) << d.Warnings;
    EXPECT_NE(d.Warnings.find("\" reaches J within 1 % of the best with a wavefront "), std::string::npos);
    EXPECT_NE(d.Warnings.find(" nm RMS different"), std::string::npos);
}

// A plane at another wavelength: the model text lists the wavelengths, and without position
// corrections the unmodelled chromatic focus shift is warned.
TEST(ReconstructPass, PlanesAtDifferentWavelengths)
{
    // A copy, since the shared set must keep its wavelengths for the other tests.
    TMeasurementPlaneArray planes = SmallSet().Planes;
    planes[2].WavelengthNm = 600;
    TDiffractionOptions o = QuickOptions();
    o.MaxIterations = 1;
    o.OutputRadiusPx = -1;
    TWavefrontResult result;
    TDiffractionDiagnostics d;
    ReconstructPass(result, planes, SmallSet().Pupil, o, d);
    EXPECT_NE(d.ModelText.find("; calibrated positions; reference wavelength 550 nm, plane wavelengths 550 / 550 / 600 "
                               "nm (OPD in nm common to all planes, no chromatic aberration model); pupil D 100 mm"),
              std::string::npos)
        << d.ModelText;
    EXPECT_NE(d.Warnings.find("planes at different wavelengths: a chromatic focus shift (refractor) is not modelled - "
                              "give the planes of the other wavelengths a Sigma z and enable the position corrections"),
              std::string::npos)
        << d.Warnings;
    EXPECT_EQ(d.Planes[2].WavelengthNm, 600);
    // Zero makes the plane use the reference wavelength, so the model text returns from the list
    // of wavelengths to "common wavelength 550 nm".
    planes[2].WavelengthNm = 0;
    ReconstructPass(result, planes, SmallSet().Pupil, o, d);
    EXPECT_NE(d.ModelText.find("; calibrated positions; common wavelength 550 nm; pupil D 100 mm, obstruction 0; "
                               "propagation Fresnel (L = f + z); criterion "),
              std::string::npos)
        << d.ModelText;
    EXPECT_EQ(d.ModelText.rfind("piston and tilt fixed at 0; ", 0), 0u);
    EXPECT_EQ(d.PrecisionText, "FP64");
    EXPECT_EQ(d.BackendText.rfind("CPU", 0), 0u) << d.BackendText;
}

TEST(ReconstructPass, LeaveOneOutOutputMapAndAutocollimation)
{
    const TGenSet& set = SmallSet();
    TDiffractionOptions o = QuickOptions(4);
    o.GivenStart = {0, 0, 0, 0, 0, 30, -20, 25, -15, 20, 0, 0}; // near the truth, Z(2,2) .. Z(4,4) order
    o.LeaveOneOut = true;
    o.OutputRadiusPx = 0;
    TWavefrontResult result;
    TDiffractionDiagnostics d;
    ReconstructPass(result, set.Planes, set.Pupil, o, d);
    // One entry per plane, in plane order.
    EXPECT_EQ(d.LeaveOneOutText.rfind("without intra0: its chi^2/nu ", 0), 0u) << d.LeaveOneOutText;
    EXPECT_NE(d.LeaveOneOutText.find("; without focus1: "), std::string::npos);
    EXPECT_NE(d.LeaveOneOutText.find("; without extra2: "), std::string::npos);
    EXPECT_NE(d.LeaveOneOutText.find(" nm RMS"), std::string::npos);
    // OutputRadiusPx 0 is 100: a 205 x 205 map, its figures those of the annular fit.
    ASSERT_EQ(result.Wavefront.Width(), 205);
    ASSERT_EQ(result.Mask.Height(), 205);
    // Column 102 is the centre of the 205 pixels. Column 2 lies exactly 100 px from it and still
    // belongs to the pupil; column 1, at 101 px, does not.
    EXPECT_EQ(result.Mask[102][102], 1);
    EXPECT_EQ(result.Mask[102][2], 1);
    EXPECT_EQ(result.Mask[102][1], 0);
    TZernikeCoefficientArray c;
    framework::TDoubleImage modal, filtered;
    double mr = 0, mp = 0, fr = 0, fp = 0;
    // Refits the returned map with the order and the removal switches of the pass. With other
    // switches the filtered figures would not be comparable.
    FitAnnularZernike(result.Wavefront, result.Mask, 4, o.RemoveTilt, o.RemoveDefocus, o.RemoveComa,
                      o.RemoveAstigmatism, o.RemoveSpherical, c, modal, filtered, mr, mp, fr, fp);
    EXPECT_NEAR(result.ModalRms, mr, 1e-9);
    EXPECT_NEAR(result.ModalPv, mp, 1e-9);
    EXPECT_NEAR(result.FilteredRms, fr, 1e-9);
    EXPECT_NEAR(result.FilteredPv, fp, 1e-9);
    // The map of Z(2,2) at the pupil edge on the x axis is sqrt(6) times its coefficient.
    EXPECT_GT(result.ModalRms, 20);

    // Two planes: no leave-one-out. Autocollimation halves the map of the same fit.
    TMeasurementPlaneArray two;
    two.push_back(TMeasurementPlane(set.Planes[0]));
    two.push_back(TMeasurementPlane(set.Planes[2]));
    o.OutputRadiusPx = 20;
    TWavefrontResult single, halved;
    ReconstructPass(single, two, set.Pupil, o, d);
    // LeaveOneOut is still on, but leaving out one of two planes would leave one, which is too few
    // for a reconstruction. As d still held the text of the three-plane run, this also shows that
    // a pass clears old diagnostics.
    EXPECT_EQ(d.LeaveOneOutText, "");
    o.Autocollimation = true;
    ReconstructPass(halved, two, set.Pupil, o, d);
    ASSERT_EQ(halved.Wavefront.Width(), 45);
    // Samples every fourth pixel, corners included. Those lie outside the mask, yet must hold
    // numbers in both maps, because EXPECT_NEAR fails on NaN.
    for (int32_t r = 0; r < 45; r += 4)
        for (int32_t x = 0; x < 45; x += 4)
            EXPECT_NEAR(halved.Wavefront[r][x], single.Wavefront[r][x] / 2, 1e-9);
    EXPECT_NEAR(halved.ModalRms, single.ModalRms / 2, 1e-9);
}

TEST(ReconstructPass, BadInputRaisesAndLeavesNothingValid)
{
    const TGenSet& set = SmallSet();
    struct TCase
    {
        const char* Label;
        std::function<void(TMeasurementPlaneArray&, TDiffractionOptions&)> Change;
        std::string Message; // the beginning
    };
    const TCase cases[] = {
        {"one enabled plane",
         [](TMeasurementPlaneArray& p, TDiffractionOptions&) { p[1].Enabled = p[2].Enabled = false; },
         "Multi-plane reconstruction: "},
        {"all planes at focus",
         [](TMeasurementPlaneArray& p, TDiffractionOptions&)
         {
             for (TMeasurementPlane& q : p)
                 q.ZMm = 0;
         },
         "Multi-plane reconstruction: "},
        {"a plan that cannot be built", [](TMeasurementPlaneArray&, TDiffractionOptions& o) { o.GridSize = 100; },
         "Multi-plane reconstruction: FFT grid 100"},
        {"a plane with 63 valid pixels",
         [](TMeasurementPlaneArray& p, TDiffractionOptions&)
         {
             p[0].ValidMask = framework::TByteMask(64, 64, uint8_t(0));
             // Fills an 8 x 8 corner block except for its last pixel, (7, 7): 64 - 1 = 63.
             for (int32_t k = 0; k < 63; ++k)
                 p[0].ValidMask[k / 8][k % 8] = 1;
         },
         "Multi-plane reconstruction: plane 1 \"intra0\": only 63 valid pixels"},
    };
    for (const TCase& c : cases)
    {
        // Each case changes fresh copies, so one bad input cannot carry over into the next.
        TMeasurementPlaneArray planes = set.Planes;
        TDiffractionOptions o = QuickOptions();
        c.Change(planes, o);
        TWavefrontResult result;
        TDiffractionDiagnostics d;
        // A marker value: it has to read 0 after the failure, which proves that a failing pass
        // resets the diagnostics it was given.
        d.PlanesInFit = 99;
        try
        {
            ReconstructPass(result, planes, set.Pupil, o, d);
            // ADD_FAILURE does not return, unlike FAIL, so the checks after the handlers and the
            // remaining cases still run.
            ADD_FAILURE() << c.Label << ": no exception";
        }
        catch (const EDiffractionCancelled&)
        {
            // Handlers are tried in order, so a cancellation is caught here before the general
            // handler can take it for the expected error.
            ADD_FAILURE() << c.Label;
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << c.Label << ": " << e.what();
        }
        EXPECT_EQ(d.PlanesInFit, 0) << c.Label;
        EXPECT_EQ(result.Wavefront.Size(), 0u) << c.Label;
    }
}

} // namespace
} // namespace roddier
