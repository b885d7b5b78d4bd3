// The multi-plane propagator on the CPU: Forward against the model mode of the generator (an
// independent numpy transcription of the sampling), the adjoint against central differences, the
// misuse messages and the rules of the kept state.

#include "framework/image/FitsSimple.h"
#include "platform/classlib/Exception.h"
#include "roddier/multiplane/DiffractionPropagation.h"
#include "roddier/multiplane/tests/MultiPlaneCase.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace roddier
{
namespace
{

using framework::TDoubleImage;
using testing::Plane;
using testing::TMpCase;

// The propagators of this program run on the CPU unless a test asks for the GPU.
class CpuOnly : public ::testing::Environment
{
public:
    // googletest calls SetUp before the first test and TearDown after the last, so the setting
    // covers every propagator that the tests create. A test that wants the GPU has to override it
    // for its own duration.
    void SetUp() override { env_ = std::make_unique<orvo::testing::TScopedEnv>("RODDIER_MP_GPU", "0"); }
    void TearDown() override { env_.reset(); }

private:
    std::unique_ptr<orvo::testing::TScopedEnv> env_;
};
// googletest takes ownership of the environment. Registration has to precede RUN_ALL_TESTS, which
// the initialiser of a namespace-scope variable ensures.
const auto* const kCpuOnly = ::testing::AddGlobalTestEnvironment(new CpuOnly);

TPlaneGeometry Rotated(TPlaneGeometry g, double rotation, bool flipX, bool flipY)
{
    g.Rotation = rotation;
    g.FlipX = flipX;
    g.FlipY = flipY;
    return g;
}

struct TForwardRow
{
    const char* Name;
    TMpCase Case;
};

// Each row starts from the same three planes, one before focus, one in focus and one behind it,
// and changes one feature, so a failing name points to its cause. The third plane is off centre
// from the start: 30.3, 21.8 against the middle 27.5, 23.5 of 56 x 48 pixels.
std::vector<TForwardRow> ForwardRows()
{
    std::vector<TForwardRow> rows;
    auto add = [&](const char* name, auto change)
    {
        TMpCase c;
        c.Planes = {Plane(-1.5), Plane(0.0, 40, 40, 19.5, 19.5), Plane(1.2, 56, 48, 30.3, 21.8)};
        change(c);
        rows.push_back({name, c});
    };
    add("axis off centre", [](TMpCase& c) { c.Planes[0].CentreX = 24.2, c.Planes[0].CentreY = 26.7; });
    add("rotation", [](TMpCase& c) { c.Planes[2] = Rotated(c.Planes[2], 0.7, false, false); });
    add("flip x", [](TMpCase& c) { c.Planes[0] = Rotated(c.Planes[0], 0, true, false); });
    add("flip y, rotated", [](TMpCase& c) { c.Planes[2] = Rotated(c.Planes[2], -0.4, false, true); });
    add("Fresnel distance", [](TMpCase& c) { c.Fresnel = true; });
    add("exact defocus", [](TMpCase& c) { c.Exact = true, c.Fresnel = true; });
    add("S = 1", [](TMpCase& c) { c.S = 1; });
    add("S = 4", [](TMpCase& c) { c.S = 4; });
    // The middle plane has its own wavelength, so the band has to be laid around 600 nm there and
    // around the common wavelength on the other planes.
    add("band of three", [](TMpCase& c) { c.BandNm = 60, c.BandSamples = 3, c.Planes[1].WavelengthNm = 600; });
    add("log-amplitude, deformed pupil",
        [](TMpCase& c)
        {
            c.LogAmplitude = {{2, 0, 0.15}, {1, 1, -0.1}, {3, -1, 0.05}};
            c.Harmonics = {0.03, 0.01};
            c.OffX = 0.04;
        });
    return rows;
}

TEST(MultiPlanePropagator, ForwardEqualsTheModelOfTheGenerator)
{
    const std::vector<TForwardRow> rows = ForwardRows();
    std::vector<TMpCase> cases;
    for (const TForwardRow& r : rows)
        cases.push_back(r.Case);
    // One run of the generator computes all cases. Its files are found by case number k and plane
    // number j, so the order of cases must stay that of rows.
    const std::string dir = testing::GenerateCases(cases);
    for (size_t k = 0; k < rows.size(); ++k)
    {
        const TMpCase& c = rows[k].Case;
        const TPupilModel pupil = c.Pupil();
        TMultiPlanePropagator prop(pupil, c.Planes, c.Plan());
        EXPECT_EQ(prop.BackendText(), "CPU");
        TDoubleImage opd;
        TMpCase::MakeMap(opd, pupil, c.Terms);
        // Rows without such terms never call the setter, which also covers a propagator in its
        // initial state.
        if (!c.LogAmplitude.empty())
        {
            TDoubleImage amp;
            TMpCase::MakeMap(amp, pupil, c.LogAmplitude);
            prop.SetLogAmplitude(amp);
        }
        for (size_t j = 0; j < c.Planes.size(); ++j)
        {
            TDoubleImage image;
            // No Adjoint follows, so nothing needs to be kept.
            prop.Forward(int32_t(j), image, opd, false);
            const TDoubleImage expected = testing::ReadCaseImage(dir, k, j, c.Planes[j]);
            EXPECT_LT(testing::RelativeDifference(image, expected), 1e-10) << rows[k].Name << ", plane " << j;
        }
    }
}

TEST(MultiPlanePropagator, AFieldCoveringImageHoldsThePupilEnergy)
{
    TMpCase c;
    c.Obstruction = 0;
    // The FFT field is lambda f / dp = 704 um, 187 px of 3.76 um: 200 px cover it (and wrap). No
    // plan accepts such a plane, so the plan is made for a small one.
    c.Planes = {Plane(0.8)};
    const TPropagationPlan plan = c.Plan();
    // The constructor compares the number of planes with the plan but accepts the larger image,
    // which is what makes this test possible.
    TMultiPlanePropagator prop(c.Pupil(), {Plane(0.8, 200, 200, 99.5, 99.5)}, plan);
    TDoubleImage image;
    prop.Forward(0, image, TDoubleImage(c.M, c.M, 0.0), false);
    double sum = 0;
    for (size_t e = 0; e < image.Size(); ++e)
        sum += image.Data()[e];
    // Images are normalised to the energy of the pupil, 1 in total. The tolerance covers the light
    // counted twice where 200 pixels exceed the period of 187.
    EXPECT_NEAR(sum, 1.0, 0.02);
}

// A sample inside the mask with amplitude 0 must count as inactive: its wavefront value has no
// effect on the image, and both of its gradients are zero.
TEST(MultiPlanePropagator, InactiveSamplesContributeNothing)
{
    TMpCase c;
    c.Planes = {Plane(1.0)};
    TPupilModel pupil = c.Pupil();
    // Ten samples inside the mask get amplitude 0.
    std::vector<std::pair<int32_t, int32_t>> dark;
    for (int32_t col = 20; col < 30; ++col)
    {
        // The samples must lie inside the mask, otherwise the count below would not fall by ten.
        ASSERT_NE(pupil.Mask[64][col], 0);
        pupil.Amplitude[64][col] = 0;
        dark.push_back({64, col});
    }
    TMultiPlanePropagator prop(pupil, c.Planes, c.Plan());
    EXPECT_EQ(prop.ActiveSampleCount(), CountInsideSamples(pupil) - 10);
    // The second pass repeats the check with a uniform log-amplitude of 0.3, which must not bring
    // the dark samples back to life.
    for (bool logAmplitude : {false, true})
    {
        if (logAmplitude)
            prop.SetLogAmplitude(TDoubleImage(c.M, c.M, 0.3));
        TDoubleImage opd, a, b, grad, logGrad(c.M, c.M, 0.0);
        TMpCase::MakeMap(opd, pupil, c.Terms);
        prop.Forward(0, a, opd, false);
        // A value this large would change the image visibly if it leaked in. The images must agree
        // exactly, not just closely.
        for (const auto& [r, col] : dark)
            opd[r][col] = 1e6;
        prop.Forward(0, b, opd, true);
        EXPECT_EQ(testing::RelativeDifference(a, b), 0.0);
        prop.SetLogAmplitudeGradient(&logGrad);
        double gx = 0, gy = 0;
        // The image a merely serves as a weight of the right size; the kept state comes from the
        // Forward call that gave b.
        prop.Adjoint(0, a, grad, gx, gy);
        // The propagator works with the address of logGrad, which ends with this pass of the loop,
        // so it is taken back before then.
        prop.SetLogAmplitudeGradient(nullptr);
        for (const auto& [r, col] : dark)
        {
            EXPECT_EQ(grad[r][col], 0.0);
            EXPECT_EQ(logGrad[r][col], 0.0);
        }
    }
}

// sum G * I for one plane.
double Objective(TMultiPlanePropagator& prop, int32_t i, const TDoubleImage& opd, const TDoubleImage& g)
{
    TDoubleImage image;
    // Does not keep its state and drops one kept earlier. Callers therefore have to run Adjoint
    // before they evaluate differences with this function.
    prop.Forward(i, image, opd, false);
    double s = 0;
    for (size_t e = 0; e < image.Size(); ++e)
        s += image.Data()[e] * g.Data()[e];
    return s;
}

// Values are uniform between -scale and scale. The generator is passed by reference, so successive
// calls give different images while the fixed seed makes the test repeatable.
TDoubleImage RandomImage(int32_t h, int32_t w, std::mt19937& rng, double scale)
{
    std::uniform_real_distribution<double> u(-1, 1);
    TDoubleImage image(h, w, 0.0);
    for (size_t e = 0; e < image.Size(); ++e)
        image.Data()[e] = scale * u(rng);
    return image;
}

// Both images must have the same size; the loop runs over the first.
double Dot(const TDoubleImage& a, const TDoubleImage& b)
{
    double s = 0;
    for (size_t e = 0; e < a.Size(); ++e)
        s += a.Data()[e] * b.Data()[e];
    return s;
}

// Checks the gradients of the weighted image sum for the wavefront, the log-amplitude and the
// plane centre. For the two maps the gradient is projected on a random direction and compared with
// (J(+h) - J(-h)) / 2h, so one pair of simulations tests all samples together.
TEST(MultiPlanePropagator, AdjointEqualsCentralDifferences)
{
    for (bool band : {false, true})
    {
        TMpCase c;
        c.Planes = {Plane(-1.2), Rotated(Plane(1.0, 48, 44, 22.3, 20.9), 0.3, true, false)};
        if (band)
            c.BandNm = 50, c.BandSamples = 3;
        const TPupilModel pupil = c.Pupil();
        TMultiPlanePropagator prop(pupil, c.Planes, c.Plan());
        std::mt19937 rng(7);
        TDoubleImage opd;
        TMpCase::MakeMap(opd, pupil, c.Terms);
        const TDoubleImage direction = RandomImage(c.M, c.M, rng, 1.0);
        const TDoubleImage ampDirection = RandomImage(c.M, c.M, rng, 1.0);
        TDoubleImage logAmp = RandomImage(c.M, c.M, rng, 0.05);
        // A random map instead of zero puts the test at a general point, where an error in the
        // amplitude factor would show in the gradients.
        prop.SetLogAmplitude(logAmp);
        for (int32_t i = 0; i < prop.PlaneCount(); ++i)
        {
            const TPlaneGeometry& g = c.Planes[size_t(i)];
            const TDoubleImage weight = RandomImage(g.Height, g.Width, rng, 1.0);
            TDoubleImage image, grad, logGrad(c.M, c.M, 0.0);
            // Forward with Keep and Adjoint come first in each pass, because the simulations for
            // the differences below discard the kept state.
            prop.Forward(i, image, opd, true);
            prop.SetLogAmplitudeGradient(&logGrad);
            double gx = 0, gy = 0;
            prop.Adjoint(i, weight, grad, gx, gy);
            // logGrad is created anew for each plane, so its address must not stay in the
            // propagator after Adjoint.
            prop.SetLogAmplitudeGradient(nullptr);

            const double h = 1e-3;
            // Both copies are changed in place, while opd itself is needed unchanged for the later
            // differences and the next plane.
            TDoubleImage plus = opd.Clone(), minus = opd.Clone();
            for (size_t e = 0; e < opd.Size(); ++e)
            {
                plus.Data()[e] += h * direction.Data()[e];
                minus.Data()[e] -= h * direction.Data()[e];
            }
            const double dOpd = (Objective(prop, i, plus, weight) - Objective(prop, i, minus, weight)) / (2 * h);
            // The tolerance is relative to the derivative, which differs in size between planes
            // and weights.
            EXPECT_NEAR(Dot(grad, direction), dOpd, 1e-6 * std::abs(dOpd)) << "OPD, plane " << i << " band " << band;

            const double ha = 1e-4;
            TDoubleImage ap = logAmp.Clone(), am = logAmp.Clone();
            for (size_t e = 0; e < logAmp.Size(); ++e)
            {
                ap.Data()[e] += ha * ampDirection.Data()[e];
                am.Data()[e] -= ha * ampDirection.Data()[e];
            }
            prop.SetLogAmplitude(ap);
            const double vp = Objective(prop, i, opd, weight);
            prop.SetLogAmplitude(am);
            const double vm = Objective(prop, i, opd, weight);
            // Restores the map for which the gradients were computed. The centre differences below
            // and Adjoint for the next plane rely on it.
            prop.SetLogAmplitude(logAmp);
            const double dAmp = (vp - vm) / (2 * ha);
            EXPECT_NEAR(Dot(logGrad, ampDirection), dAmp, 1e-6 * std::abs(dAmp)) << "log-amplitude, plane " << i;

            // The bilinear interpolation has kinks on the grid lines: a tiny step crosses few.
            const double hc = 1e-7;
            for (int32_t axis = 0; axis < 2; ++axis)
            {
                TPlaneGeometry p = g, m = g;
                (axis == 0 ? p.CentreX : p.CentreY) += hc;
                (axis == 0 ? m.CentreX : m.CentreY) -= hc;
                prop.SetPlaneGeometry(i, p);
                const double cp = Objective(prop, i, opd, weight);
                prop.SetPlaneGeometry(i, m);
                const double cm = Objective(prop, i, opd, weight);
                // Puts the plane back before the other axis is moved, so each difference changes
                // one coordinate only.
                prop.SetPlaneGeometry(i, g);
                const double dCentre = (cp - cm) / (2 * hc);
                // gx and gy are derivatives per pixel of CentreX and CentreY. With a band they
                // must include all wavelengths of the plane, as the image does.
                EXPECT_NEAR(axis == 0 ? gx : gy, dCentre, 1e-6 * std::abs(dCentre))
                    << "centre " << axis << ", plane " << i << " band " << band;
            }
        }
    }
}

// Turns the outcome of a call into text for comparison. Only platform::Exception is caught;
// another type passes through and fails the test.
std::string Message(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const platform::Exception& e)
    {
        return e.what();
    }
    return "(nothing raised)";
}

// The rows share one propagator and run in order. The refused calls come first, so that no state
// has been kept when the first Adjoint row runs. Each later row makes its own Forward call and
// does not depend on the state left by the row before.
TEST(MultiPlanePropagator, MisuseMessages)
{
    TMpCase c;
    c.Planes = {Plane(-1.0), Plane(1.0)};
    const TPupilModel pupil = c.Pupil();
    const TPropagationPlan plan = c.Plan();
    TPupilModel broken(pupil);
    broken.WavelengthNm = 0;
    std::string pupilError;
    // Fetches the text of the pupil check, so the expected message follows that check instead of
    // repeating its wording.
    ASSERT_FALSE(CheckPupilModel(broken, pupilError));
    TPupilModel other;
    BuildCircularPupil(other, 130, 4, c.D, 0.3, c.F, c.Lambda);
    TMultiPlanePropagator prop(pupil, c.Planes, plan);
    TDoubleImage opd(c.M, c.M, 0.0), image, grad;
    double gx = 0, gy = 0;
    // Images take height before width, whereas the messages print width x height: this one fits a
    // plane of 56 x 48.
    const TDoubleImage g0(48, 56, 1.0);
    // Position and pitch enter the sampling plan, so a change of either must be refused even
    // though the axis stays the same.
    TPlaneGeometry moved = c.Planes[0];
    moved.ZMm = -1.1;
    TPlaneGeometry pitch = c.Planes[0];
    pitch.PitchXUm = 3.8;
    struct Row
    {
        const char* Name;
        std::function<void()> Call;
        std::string Expected;
    };
    const Row rows[] = {
        {"pupil check", [&] { TMultiPlanePropagator p(broken, c.Planes, plan); }, "Propagator: " + pupilError},
        {"pupil grid", [&] { TMultiPlanePropagator p(other, c.Planes, plan); },
         "Propagator: pupil grid 130 differs from the plan (128)"},
        {"plane count", [&] { TMultiPlanePropagator p(pupil, {c.Planes[0]}, plan); },
         "Propagator: plane count differs from the plan"},
        {"wavefront", [&] { prop.Forward(0, image, TDoubleImage(64, 64, 0.0), false); },
         "Propagator: wavefront is not on the pupil grid"},
        {"log-amplitude", [&] { prop.SetLogAmplitude(TDoubleImage(127, 128, 0.0)); },
         "Propagator: log-amplitude is not on the pupil grid"},
        {"position changed", [&] { prop.SetPlaneGeometry(0, moved); },
         "Propagator: only the axis, rotation and mirroring of a plane may change"},
        {"pitch changed", [&] { prop.SetPlaneGeometry(0, pitch); },
         "Propagator: only the axis, rotation and mirroring of a plane may change"},
        {"adjoint without forward", [&] { prop.Adjoint(0, g0, grad, gx, gy); },
         "Propagator.Adjoint: the plane was not simulated with Keep = True"},
        {"forward without keep",
         [&]
         {
             prop.Forward(0, image, opd, false);
             prop.Adjoint(0, g0, grad, gx, gy);
         },
         "Propagator.Adjoint: the plane was not simulated with Keep = True"},
        {"another plane in between",
         [&]
         {
             // The kept state belongs to a single plane. Simulating plane 1 discards that of plane
             // 0, even without Keep.
             prop.Forward(0, image, opd, true);
             prop.Forward(1, image, opd, false);
             prop.Adjoint(0, g0, grad, gx, gy);
         },
         "Propagator.Adjoint: the plane was not simulated with Keep = True"},
        {"geometry change in between",
         [&]
         {
             prop.Forward(0, image, opd, true);
             TPlaneGeometry g = c.Planes[0];
             g.CentreX += 0.5;
             // The shift of half a pixel stays in the shared propagator. Later rows expect only
             // messages, so they are not affected.
             prop.SetPlaneGeometry(0, g);
             prop.Adjoint(0, g0, grad, gx, gy);
         },
         "Propagator.Adjoint: the plane was not simulated with Keep = True"},
        {"log-amplitude in between",
         [&]
         {
             prop.Forward(0, image, opd, true);
             // Even a map of zeros discards the kept state; the rule is tied to the call and not
             // to a change of values.
             prop.SetLogAmplitude(TDoubleImage(c.M, c.M, 0.0));
             prop.Adjoint(0, g0, grad, gx, gy);
         },
         "Propagator.Adjoint: the plane was not simulated with Keep = True"},
        {"gradient of another size",
         [&]
         {
             prop.Forward(0, image, opd, true);
             prop.Adjoint(0, TDoubleImage(10, 10, 1.0), grad, gx, gy);
         },
         "Propagator.Adjoint: the gradient image is 10 x 10, the plane 56 x 48"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Message(r.Call), r.Expected) << r.Name;
    // The propagator stays usable after each of them.
    prop.Forward(0, image, opd, true);
    EXPECT_EQ(Message([&] { prop.Adjoint(0, g0, grad, gx, gy); }), "(nothing raised)");
}

// Moving one plane has to renew the sampling tables of all its wavelengths and leave the other
// plane alone.
TEST(MultiPlanePropagator, ACentreChangeReachesEverySampledPlaneOfTheBand)
{
    TMpCase c;
    c.Planes = {Plane(-1.0), Plane(1.0)};
    c.BandNm = 40;
    c.BandSamples = 3;
    const TPupilModel pupil = c.Pupil();
    TMultiPlanePropagator prop(pupil, c.Planes, c.Plan());
    // The count is of tables prepared so far, not of tables held: 2 planes x 3 wavelengths = 6 at
    // first, then 9 after one plane is renewed.
    const int32_t before = prop.PreparedTables();
    EXPECT_EQ(before, 6);
    TPlaneGeometry g = c.Planes[1];
    g.CentreX += 2.25;
    g.CentreY -= 1.5;
    g.Rotation = 0.2;
    prop.SetPlaneGeometry(1, g);
    EXPECT_EQ(prop.PreparedTables(), before + 3);
    EXPECT_EQ(prop.PlaneGeometry(1).CentreX, g.CentreX);
    TMpCase fresh = c;
    fresh.Planes[1] = g;
    // Built directly with the moved plane. Exact equality shows that a later change leaves nothing
    // of the old axis or rotation behind.
    TMultiPlanePropagator reference(pupil, fresh.Planes, fresh.Plan());
    TDoubleImage opd, a, b;
    TMpCase::MakeMap(opd, pupil, c.Terms);
    prop.Forward(1, a, opd, false);
    reference.Forward(1, b, opd, false);
    EXPECT_EQ(testing::RelativeDifference(a, b), 0.0);
}

TEST(MultiPlanePropagator, ATableThatCannotBeAllocatedIsRefusedWithItsSize)
{
    TMpCase c;
    c.Planes = {Plane(1.0)};
    TPropagationPlan plan = c.Plan();
    // Set after the plan was built, so the request reaches the propagator itself. At 32 bytes per
    // sub-sample it needs 32 * 56 * 48 * 30000^2 bytes, which divided by 2^20 gives the 73828125
    // MB of the message.
    plan.PixelSubsamples = 30000; // 56 x 48 pixels at 30000 x 30000 sub-samples: 77 TB
    try
    {
        TMultiPlanePropagator prop(c.Pupil(), c.Planes, plan);
        FAIL() << "no error";
    }
    catch (const platform::Exception& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  "Propagator: the sampling table of plane 1 (56 x 48 pixels, 30000 x 30000 sub-samples) needs "
                  "73828125 MB, more than can be allocated; crop the images or use fewer pixel sub-samples");
    }
    EXPECT_DOUBLE_EQ(SamplingTableBytes(56, 48, 30000), 32.0 * 56 * 48 * 30000.0 * 30000.0);
}

TEST(MultiPlanePropagator, TwoThreadsGiveTheImagesOfOne)
{
    TMpCase c;
    c.Planes = {Plane(-1.0), Plane(1.3)};
    const TPupilModel pupil = c.Pupil();
    const TPropagationPlan plan = c.Plan();
    TDoubleImage opd;
    TMpCase::MakeMap(opd, pupil, c.Terms);
    // Each call creates its own propagator and shares only the pupil, the planes, the plan and the
    // wavefront, which it reads. Images 2i and 2i + 1 receive the simulated image and the
    // wavefront gradient of plane i.
    auto run = [&](TDoubleImage* images)
    {
        TMultiPlanePropagator prop(pupil, c.Planes, plan);
        for (int32_t round = 0; round < 3; ++round)
            for (int32_t i = 0; i < 2; ++i)
            {
                prop.Forward(i, images[2 * i], opd, true);
                double gx = 0, gy = 0;
                // Each round starts with an empty gradient, so the rounds repeat the same work and
                // the last must give the same result in every run.
                images[2 * i + 1] = TDoubleImage();
                prop.Adjoint(i, images[2 * i], images[2 * i + 1], gx, gy);
            }
    };
    TDoubleImage alone[4], first[4], second[4];
    run(alone);
    // The arrays are passed as pointers and the closure refers to local variables, so both threads
    // must be joined before the function ends. Each thread writes only to its own array.
    std::thread a(run, first), b(run, second);
    a.join();
    b.join();
    for (int32_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ(testing::RelativeDifference(first[k], alone[k]), 0.0) << k;
        EXPECT_EQ(testing::RelativeDifference(second[k], alone[k]), 0.0) << k;
    }
}

// Validates the generator itself: its physical mode has to resemble the model mode without being
// identical, and its counts must follow flux, gain and saturation.
TEST(MultiPlaneGenerator, PhysicalModeIsARefinedModelWithDetectorEffects)
{
    TMpCase model;
    model.Planes = {Plane(-1.2), Plane(0.0, 40, 40, 19.5, 19.5), Plane(1.0)};
    model.S = 4;
    model.Fresnel = model.Exact = true;
    TMpCase physical = model;
    physical.Mode = "physical";
    nlohmann::json counts = physical.Json();
    // The detector values go into the second case only. Case 0 of the output is the plain model
    // and case 1 the physical one, with the same planes.
    counts["flux"] = 2e6;
    counts["gain"] = 2.0;
    counts["read"] = 5.0;
    counts["sat"] = 3000.0;
    counts["exptime"] = 2.5;
    const std::string dir = orvo::testing::GeneratedDir("roddier/multiplane/tests/multiplane_gen.py",
                                                        {nlohmann::json{{"cases", {model.Json(), counts}}}.dump()});
    const nlohmann::json truth = nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "/truth.json"))["cases"];
    for (size_t j = 0; j < model.Planes.size(); ++j)
    {
        const TDoubleImage a = testing::ReadCaseImage(dir, 0, j, model.Planes[j]);
        const TDoubleImage b = testing::ReadCaseImage(dir, 1, j, model.Planes[j]);
        double diff = 0, sum = 0;
        for (size_t e = 0; e < a.Size(); ++e)
        {
            // Sums absolute differences and divides by the physical image, so the bounds are
            // fractions of the light: at most 15 percent, but more than 0.01 percent.
            diff += std::abs(a.Data()[e] - b.Data()[e]);
            sum += std::abs(b.Data()[e]);
        }
        // The same star, sampled more finely: close to the model, but not the model itself.
        EXPECT_LT(diff / sum, 0.15) << j;
        EXPECT_GT(diff / sum, 1e-4) << j;
        // Counts: Poisson electrons and read noise over the gain, clipped at saturation.
        const TDoubleImage adu = testing::ReadCaseImage(dir, 1, j, model.Planes[j], "_counts");
        double total = 0, top = 0;
        for (size_t e = 0; e < adu.Size(); ++e)
        {
            total += adu.Data()[e];
            top = std::max(top, adu.Data()[e]);
        }
        if (j == 1)
        {
            EXPECT_EQ(top, 3000.0); // the focused star saturates
        }
        // Clipping loses electrons, so the total is predictable only for planes that stay below
        // saturation.
        if (top < 3000.0)
        {
            // Expected total: 2e6 electrons times the fraction of light on the plane, divided by
            // the gain of 2, so about 1e6 for a plane that catches all of it. Poisson noise on 2e6
            // electrons is about 0.07 percent, well inside the 2 percent allowed.
            EXPECT_NEAR(total, 2e6 * sum / 2.0, 0.02 * 2e6 * sum / 2.0) << j;
        }
        EXPECT_LE(top, 3000.0);
        const std::string fits = dir + "/case1_plane" + std::to_string(j) + ".fits";
        EXPECT_EQ(framework::FitsExposureOf(fits), 2.5);
    }
    EXPECT_EQ(truth[1]["fft_steps"].size(), 3u);
}

} // namespace
} // namespace roddier
