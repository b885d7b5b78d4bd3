// The GPU back end of the multi-plane propagator against fake libraries (a CPU implementation of
// the mp_ entry points beside the fake context exports), reached through the core's loader: the
// CPU path's numbers, the reasons and texts, the size checks, the fall-back at every entry point,
// the floating-point environment and the upload cache.

#include "roddier/multiplane/DiffractionGpuBackend.h"

#include "framework/runtime/OrvoGpu.h"
#include "platform/os/DynLib.h"
#include "roddier/core/RoddierCudaBackend.h"
#include "roddier/multiplane/DiffractionPropagation.h"
#include "roddier/multiplane/tests/MultiPlaneCase.h"
#include "testing/OrvoTesting.h"

#include <cfenv>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace roddier
{
namespace
{

using framework::TDoubleImage;
using orvo::testing::TScopedEnv;
using testing::Plane;
using testing::TMpCase;

// Each variant directory holds a library under a file name the loader accepts, so a test picks a
// behaviour by directory alone: "abi2" gives <dir>/abi2/libroddier_cuda.so. The "vulcan" block is
// the one caller that passes another file name.
std::string FakePath(const std::string& variant, const char* file = "libroddier_cuda.so")
{
    return std::string(RODDIER_MP_FAKE_GPU_DIR) + "/" + variant + "/" + file;
}

// Loads one fake for the life of the object; the loader forgets it afterwards.
class TFakeLibrary
{
public:
    // The order matters: env_ is initialised before the body runs, so the variable already names
    // the fake when the reset drops the library loaded earlier and GpuLibraryHandle() loads again.
    // Clearing the fake's counters makes the counts and the "failed at call n" texts start afresh
    // for this object.
    explicit TFakeLibrary(const std::string& variant, const char* file = "libroddier_cuda.so")
        : env_("RODDIER_CUDA_LIBRARY", FakePath(variant, file).c_str())
    {
        ResetGpuBackend();
        if (const platform::TDynLib* lib = GpuLibraryHandle())
        {
            // A handle or an export may be absent, as with the "missing" variant; the constructor
            // then goes on without complaint, because some tests need exactly that state.
            void (*reset)() = nullptr;
            if (lib->Bind("fake_mp_reset", reset))
                reset();
        }
    }
    // The body runs before env_ puts the old value back, so the next load after this object sees
    // the restored variable. Declare the fake before the propagators and contexts that use it:
    // locals die in reverse order, and they must release their handles while the library is still
    // loaded.
    ~TFakeLibrary() { ResetGpuBackend(); }
    // Gives -1 without a library or without the counting export, so an expected count of 0 cannot
    // be met by a fake that was never loaded.
    static int32_t Calls(const char* name)
    {
        int32_t (*calls)(const char*) = nullptr;
        return GpuLibraryHandle() && GpuLibraryHandle()->Bind("fake_mp_calls", calls) ? calls(name) : -1;
    }
    // The count of contexts the fake still holds, again -1 when it cannot be asked. The tests
    // compare it with 0 to prove that every created context was given back.
    static int32_t Live()
    {
        int32_t (*live)() = nullptr;
        return GpuLibraryHandle() && GpuLibraryHandle()->Bind("fake_mp_live", live) ? live() : -1;
    }

private:
    TScopedEnv env_;
};

// One case, pupil, plan and OPD map for both back ends: a CPU and a GPU propagator made from the
// same setup can differ in the back end alone.
struct TSetup
{
    TMpCase Case;
    TPupilModel Pupil;
    TPropagationPlan Plan;
    TDoubleImage Opd;

    explicit TSetup(bool band = false)
    {
        // Pixels of 7.52 um and a padding of 2 keep the FFT grid at 256 for the fake's own transform.
        Case.MinPad = 2;
        Case.N = 0;
        // Planes on both sides of focus and one at focus. Two of them have unequal width and
        // height and centres off the middle (14.2 of 30), so exchanged rows and columns or
        // exchanged centre coordinates would show.
        Case.Planes = {Plane(-2.0, 30, 26, 14.2, 12.6), Plane(0.0, 16, 16, 7.5, 7.5), Plane(2.4, 30, 26, 15.4, 11.9)};
        for (TPlaneGeometry& g : Case.Planes)
            g.PitchXUm = g.PitchYUm = 7.52;
        // Rotation and flips differ from plane to plane; a back end that ignored the orientation,
        // or used that of another plane, would no longer agree with the CPU.
        Case.Planes[2].Rotation = 0.6;
        Case.Planes[2].FlipY = true;
        Case.Planes[0].FlipX = true;
        if (band)
            Case.BandNm = 45, Case.BandSamples = 3;
        Pupil = Case.Pupil();
        Plan = Case.Plan();
        // Guards the choice of pitch and padding above. If a change to the shared case or to the
        // planner moved the grid away from 256, the tests stop here with the size in the message
        // instead of running the fake's transform on another grid.
        if (Plan.GridSize != 256)
            throw std::runtime_error("the FFT grid is " + std::to_string(Plan.GridSize));
        TMpCase::MakeMap(Opd, Pupil, Case.Terms);
    }
    // The variable is set just while the constructor runs and restored on return, so this relies
    // on the propagator choosing its back end at creation. nullptr leaves it unset, which lets the
    // GPU be tried; "0" keeps the CPU.
    std::unique_ptr<TMultiPlanePropagator> Make(bool gpu) const
    {
        const TScopedEnv env("RODDIER_MP_GPU", gpu ? nullptr : "0");
        return std::make_unique<TMultiPlanePropagator>(Pupil, Case.Planes, Plan);
    }
};

double Relative(const TDoubleImage& a, const TDoubleImage& b)
{
    return testing::RelativeDifference(a, b);
}

// Stands for the derivative of a criterion by the pixels. The values depend on the seed alone, so
// two calls with equal size and seed give both back ends the same input; both signs occur, so
// cancelling contributions are covered too.
TDoubleImage Weights(const TPlaneGeometry& g, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    TDoubleImage w(g.Height, g.Width, 0.0);
    for (size_t e = 0; e < w.Size(); ++e)
        w.Data()[e] = u(rng);
    return w;
}

struct TPlaneResult
{
    TDoubleImage Image, OpdGradient;
    double Gx = 0, Gy = 0;
};

// The adjoint of a plane follows directly on its forward call, whose last argument is true here
// because an adjoint comes next; calls that want just the image pass false. The weights are seeded
// with the plane index plus 1, so a second propagator run through this function gets identical
// ones.
std::vector<TPlaneResult> ForwardAdjoint(TMultiPlanePropagator& prop, const TSetup& s)
{
    std::vector<TPlaneResult> out(size_t(prop.PlaneCount()));
    for (int32_t i = 0; i < prop.PlaneCount(); ++i)
    {
        TPlaneResult& r = out[size_t(i)];
        prop.Forward(i, r.Image, s.Opd, true);
        prop.Adjoint(i, Weights(s.Case.Planes[size_t(i)], uint32_t(i + 1)), r.OpdGradient, r.Gx, r.Gy);
    }
    return out;
}

// b is the reference that scales the centre tolerances; a reference gradient of exactly 0 would
// demand exact equality. The size assertion leaves this function only, and the calling test goes
// on.
void ExpectSame(const std::vector<TPlaneResult>& a, const std::vector<TPlaneResult>& b, const std::string& what)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_LT(Relative(a[i].Image, b[i].Image), 1e-12) << what << ", image " << i;
        EXPECT_LT(Relative(a[i].OpdGradient, b[i].OpdGradient), 1e-12) << what << ", OPD gradient " << i;
        EXPECT_NEAR(a[i].Gx, b[i].Gx, 1e-12 * std::abs(b[i].Gx)) << what << ", centre x " << i;
        EXPECT_NEAR(a[i].Gy, b[i].Gy, 1e-12 * std::abs(b[i].Gy)) << what << ", centre y " << i;
    }
}

TEST(DiffractionGpuBackend, ImagesAndGradientsEqualTheCpuPath)
{
    const TFakeLibrary fake("complete");
    for (bool band : {false, true})
    {
        const TSetup s(band);
        auto cpu = s.Make(false);
        auto gpu = s.Make(true);
        // Without this check a silent fall-back would compare the CPU with itself and pass.
        // HasGpu() is asked again after the comparison, since a failure halfway also ends in
        // correct numbers.
        ASSERT_TRUE(gpu->HasGpu()) << gpu->BackendText();
        EXPECT_EQ(gpu->BackendText(), "CUDA: Fake Device FP64");
        EXPECT_EQ(cpu->BackendText(), "CPU");
        ExpectSame(ForwardAdjoint(*gpu, s), ForwardAdjoint(*cpu, s), band ? "band" : "no band");
        EXPECT_TRUE(gpu->HasGpu());
        // The GPU prepares no CPU table; the CPU propagator prepared all at creation.
        EXPECT_EQ(gpu->PreparedTables(), 0);
    }
    // Both propagators of each pass are gone by now while the fake is still loaded, so this counts
    // contexts left behind by their destructors.
    EXPECT_EQ(TFakeLibrary::Live(), 0);
}

// The modal path keeps the OPD on the device: coefficients go in and projected gradients come out.
// The CPU has no such calls here, so the test builds the same quantities from whole maps and
// applies the chain rule itself.
TEST(DiffractionGpuBackend, ModalPathEqualsTheCpuPath)
{
    const TFakeLibrary fake("complete");
    const TSetup s;
    auto cpu = s.Make(false);
    auto gpu = s.Make(true);
    ASSERT_TRUE(gpu->CanUseGpuModes());
    // Three modes over the mask points.
    const std::vector<testing::TTerm> modes = {{2, 0, 1}, {2, 2, 1}, {3, -1, 1}};
    std::vector<TDoubleImage> maps(modes.size());
    TMpIntArray columns, rows;
    // Position q means the same mask point in columns, rows and each mode vector: the value at
    // (rows[q], columns[q]). Points outside the mask are left out, so the vectors are shorter than
    // M x M.
    for (int32_t r = 0; r < s.Case.M; ++r)
        for (int32_t c = 0; c < s.Case.M; ++c)
            if (s.Pupil.Mask[r][c] != 0)
                columns.push_back(c), rows.push_back(r);
    std::vector<TDoubleVector> vectors(modes.size());
    for (size_t k = 0; k < modes.size(); ++k)
    {
        TMpCase::MakeMap(maps[k], s.Pupil, {modes[k]});
        for (size_t q = 0; q < columns.size(); ++q)
            vectors[k].push_back(maps[k][rows[q]][columns[q]]);
    }
    // Its address is the key under which the modes are set and later released; the value 0 plays
    // no part.
    const int owner = 0;
    ASSERT_TRUE(gpu->SetGpuModes(&owner, vectors, columns, rows, s.Case.M));
    const TDoubleVector coefficients = {60, -25, 35};
    TDoubleImage opd(s.Case.M, s.Case.M, 0.0);
    // The map the coefficients stand for, 60 x mode 0 - 25 x mode 1 + 35 x mode 2, which the CPU
    // takes directly.
    for (size_t k = 0; k < modes.size(); ++k)
        for (size_t e = 0; e < opd.Size(); ++e)
            opd.Data()[e] += coefficients[k] * maps[k].Data()[e];
    TDoubleVector expected(modes.size(), 0.0);
    for (int32_t i = 0; i < gpu->PlaneCount(); ++i)
    {
        const TDoubleImage w = Weights(s.Case.Planes[size_t(i)], uint32_t(10 + i));
        TDoubleImage a, b, grad;
        gpu->ForwardModal(i, a, coefficients);
        cpu->Forward(i, b, opd, true);
        EXPECT_LT(Relative(a, b), 1e-12) << i;
        double gx = 0, gy = 0, cx = 0, cy = 0;
        ASSERT_TRUE(gpu->AdjointModalAccumulate(i, w, gx, gy));
        cpu->Adjoint(i, w, grad, cx, cy);
        EXPECT_NEAR(gx, cx, 1e-12 * std::abs(cx));
        EXPECT_NEAR(gy, cy, 1e-12 * std::abs(cy));
        // With opd = sum of c[k] x map[k], the derivative by c[k] is the sum over pixels of the
        // OPD gradient times map[k]. It is added up over the planes because the GPU accumulates
        // its adjoints and projects once, after the last plane.
        for (size_t k = 0; k < modes.size(); ++k)
            for (size_t e = 0; e < grad.Size(); ++e)
                expected[k] += grad.Data()[e] * maps[k].Data()[e];
    }
    TDoubleVector g;
    ASSERT_TRUE(gpu->ProjectModalGradient(g));
    ASSERT_EQ(g.size(), expected.size());
    for (size_t k = 0; k < g.size(); ++k)
        EXPECT_NEAR(g[k], expected[k], 1e-12 * std::abs(expected[k])) << k;
    // The coefficients are uploaded once while they stay the same.
    TDoubleImage again;
    gpu->ForwardModal(0, again, coefficients);
    EXPECT_EQ(TFakeLibrary::Calls("mp_set_coefficients"), 1);
    gpu->ReleaseGpuModes(&owner);
    // After the release the image comes back empty, although it held the result of the previous
    // call. This is a refusal and not a failure: the GPU stays in use for the ordinary path.
    gpu->ForwardModal(0, again, coefficients);
    EXPECT_EQ(again.Size(), 0u);
    EXPECT_TRUE(gpu->HasGpu());
}

// Each block loads its own variant and ends before the next begins, so the loader is reset between
// them. Available() reports a reason for the user, while BindMultiPlaneExports() names the first
// export it cannot find.
TEST(DiffractionGpuBackend, ReasonsTextsAndSizeChecks)
{
    std::string reason, device, error;
    {
        const TFakeLibrary fake("coreonly");
        EXPECT_FALSE(TDiffractionGpuContext::Available(reason, device));
        EXPECT_EQ(reason, "CUDA library without the multi-plane exports (update libroddier_cuda.so)");
        TDiffractionGpuContext c;
        EXPECT_FALSE(c.BindMultiPlaneExports(error));
        EXPECT_EQ(error, "missing GPU export mp_get_abi_version");
    }
    {
        const TFakeLibrary fake("abi2");
        EXPECT_FALSE(TDiffractionGpuContext::Available(reason, device));
        EXPECT_EQ(reason, "unsupported multi-plane GPU ABI");
    }
    {
        const TFakeLibrary fake("noforward");
        TDiffractionGpuContext c;
        EXPECT_FALSE(c.BindMultiPlaneExports(error));
        EXPECT_EQ(error, "missing GPU export mp_forward");
        const TSetup s;
        EXPECT_EQ(s.Make(true)->BackendText(), "CPU fallback: missing GPU export mp_forward");
    }
    {
        const TFakeLibrary fake("complete");
        // The library is the complete one, so the refusal can come from this variable alone.
        const TScopedEnv force("RODDIER_FORCE_CPU", "1");
        EXPECT_FALSE(TDiffractionGpuContext::Available(reason, device));
        EXPECT_EQ(reason, "RODDIER_FORCE_CPU=1");
        const TSetup s;
        EXPECT_EQ(s.Make(true)->BackendText(), "CPU fallback: RODDIER_FORCE_CPU=1");
    }
    {
        const TFakeLibrary fake("missing");
        EXPECT_FALSE(TDiffractionGpuContext::Available(reason, device));
        // rfind(text, 0) == 0 tests a prefix: the rest of the message depends on the path and the
        // system's loader and is not compared.
        EXPECT_EQ(reason.rfind("RODDIER_CUDA_LIBRARY: library not found or not loadable: ", 0), 0u) << reason;
        TDiffractionGpuContext c;
        EXPECT_FALSE(c.BindMultiPlaneExports(error));
        EXPECT_EQ(error, "no GPU library");
    }
    {
        // The library is still named through RODDIER_CUDA_LIBRARY. The suffix "[Vulkan]" of the
        // device text turns into the label in front: "Vulkan: Fake Device FP64".
        const TFakeLibrary fake("vulcan", "libroddier_vulcan.so");
        EXPECT_TRUE(TDiffractionGpuContext::Available(reason, device)) << reason;
        EXPECT_EQ(device, "Fake Device [Vulkan]");
        const TSetup s;
        EXPECT_EQ(s.Make(true)->BackendText(), "Vulkan: Fake Device FP64");
    }
    {
        const TFakeLibrary fake("complete");
        const TScopedEnv fp32("FAKE_MP_FP32", "1");
        const TSetup s;
        auto p = s.Make(true);
        EXPECT_EQ(p->BackendText(), "CUDA: Fake Device FP32");
        // RODDIER_MP_GPU unset and "1" try the GPU, "0" does not.
        const TScopedEnv one("RODDIER_MP_GPU", "1");
        EXPECT_TRUE(TMultiPlanePropagator(s.Pupil, s.Case.Planes, s.Plan).HasGpu());
        // Hides the "1" set above until the block ends; the two scoped values are then undone in
        // reverse order.
        const TScopedEnv zero("RODDIER_MP_GPU", "0");
        EXPECT_EQ(TMultiPlanePropagator(s.Pupil, s.Case.Planes, s.Plan).BackendText(), "CPU");
    }
    {
        // The size checks of the wrappers, before any call into the library.
        const TFakeLibrary fake("noproject");
        TDiffractionGpuContext c;
        // Opened with three pupil points, so two values are a wrong point count. Six values would
        // be right for 3 points x 2 modes, yet they are refused too, because this variant lacks
        // mp_project and offers no modes at all.
        ASSERT_TRUE(c.Open(64, 3, {0, 1, 2}, {1, 1, 1}, 1, 550)) << c.LastError;
        EXPECT_FALSE(c.ModesAvailable());
        TDoubleVector two(2), six(6);
        double gx = 1, gy = 1;
        struct Row
        {
            std::function<bool()> Call;
            const char* Expected;
        };
        const Row rows[] = {
            {[&] { return c.mp_set_opd(two); }, "mp_set_opd: point count"},
            {[&] { return c.mp_adjoint(0, nullptr, two, gx, gy); }, "mp_adjoint: point count"},
            {[&] { return c.mp_set_modes(six, 2); }, "mp_set_modes: not available or wrong size"},
            {[&] { return c.mp_set_coefficients(two, 1); }, "mp_set_coefficients: no modes or wrong count"},
            {[&] { return c.mp_project(two); }, "mp_project: no modes or wrong count"},
            {[&] { return c.mp_adjoint_acc(0, nullptr, gx, gy, 1); }, "mp_adjoint_acc: no modes"},
        };
        for (const Row& r : rows)
        {
            // Set to 1 before each row so that a 0 afterwards must have been written by the
            // wrapper. The checks after the loop see what the last row, mp_adjoint_acc, left.
            gx = gy = 1;
            EXPECT_FALSE(r.Call()) << r.Expected;
            EXPECT_EQ(c.LastError, r.Expected);
        }
        EXPECT_EQ(gx, 0.0); // the centre gradients are 0 unless the call succeeds
        EXPECT_EQ(gy, 0.0);
        // A count of 0 shows that the refusal came before the library was called with a vector of
        // the wrong length.
        EXPECT_EQ(TFakeLibrary::Calls("mp_set_opd"), 0);
        EXPECT_EQ(TFakeLibrary::Calls("mp_adjoint"), 0);
        // Without mp_project the ordinary path works and the modal one is not offered.
        const TSetup s;
        auto p = s.Make(true);
        EXPECT_TRUE(p->HasGpu());
        EXPECT_FALSE(p->CanUseGpuModes());
    }
    {
        const TFakeLibrary fake("complete");
        TDiffractionGpuContext c;
        ASSERT_TRUE(c.Open(64, 3, {0, 1, 2}, {1, 1, 1}, 1, 550));
        // Three points x two modes need 6 values: 5 are refused and 6 accepted. The mode count is
        // then 2, so three coefficients are refused in turn.
        EXPECT_FALSE(c.mp_set_modes(TDoubleVector(5), 2));
        EXPECT_EQ(c.LastError, "mp_set_modes: not available or wrong size");
        EXPECT_TRUE(c.mp_set_modes(TDoubleVector(6), 2));
        EXPECT_EQ(c.ModeCount(), 2);
        EXPECT_FALSE(c.mp_set_coefficients(TDoubleVector(3), 1));
        EXPECT_EQ(c.LastError, "mp_set_coefficients: no modes or wrong count");
    }
}

TEST(DiffractionGpuBackend, SetLogAmplitudeFallsBack)
{
    const TFakeLibrary fake("complete");
    const TSetup s;
    auto gpu = s.Make(true);
    auto cpu = s.Make(false);
    ASSERT_TRUE(gpu->HasGpu());
    const TDoubleImage amp(s.Case.M, s.Case.M, 0.1);
    gpu->SetLogAmplitude(amp);
    cpu->SetLogAmplitude(amp);
    EXPECT_FALSE(gpu->HasGpu());
    EXPECT_EQ(gpu->BackendText(), "CPU fallback: pupil amplitude fitted (the GPU library has a fixed amplitude)");
    ExpectSame(ForwardAdjoint(*gpu, s), ForwardAdjoint(*cpu, s), "log-amplitude");
    // The GPU propagator still exists here, so its context was released at the fall-back and not
    // by the destructor.
    EXPECT_EQ(TFakeLibrary::Live(), 0);
}

struct TFailRow
{
    // The entry point that fails; ":n" picks its n-th call, and without it the first call fails.
    // "all" shows up at mp_create, the first one reached, and an empty text lets every call
    // succeed, for rows that rely on Switch.
    const char* Fail;    // FAKE_MP_FAIL
    const char* Switch;  // a further switch set to "1", or nullptr
    bool Modal;          // run the modal path
    const char* Backend; // the back-end text afterwards
};

// A failure may come after part of the work is done. With "mp_forward:3" planes 0 and 1 come from
// the GPU and plane 2 from the CPU; with "mp_adjoint:2" the image of plane 1 came from the GPU but
// its gradient must come from the CPU. The ordinary path hides this from the caller, so all
// results must equal the reference.
TEST(DiffractionGpuBackend, AFailureAtAnyEntryPointFallsBackForGood)
{
    const TFailRow rows[] = {
        {"mp_create", nullptr, false, "CPU fallback: mp_create: fake: mp_create failed at call 1"},
        {"", "FAKE_MP_NULL_CREATE", false, "CPU fallback: mp_create: fake: nothing failed"},
        {"all", nullptr, false, "CPU fallback: mp_create: fake: mp_create failed at call 1"},
        {"mp_set_plane:2", nullptr, false, "CPU fallback: mp_set_plane: fake: mp_set_plane failed at call 2"},
        {"mp_set_opd", nullptr, false, "CPU fallback: mp_set_opd: fake: mp_set_opd failed at call 1"},
        {"mp_forward:3", nullptr, false, "CPU fallback: mp_forward: fake: mp_forward failed at call 3"},
        {"mp_adjoint:2", nullptr, false, "CPU fallback: mp_adjoint: fake: mp_adjoint failed at call 2"},
        {"mp_forward", "FAKE_MP_LONG_ERROR", false, nullptr},
        {"", "FAKE_MP_NAN", false, "CPU fallback: mp_forward: the library returned a non-finite image"},
        {"mp_set_coefficients", nullptr, true,
         "CPU fallback: mp_set_coefficients: fake: mp_set_coefficients failed at call 1"},
        {"mp_adjoint_acc:2", nullptr, true, "CPU fallback: mp_adjoint_acc: fake: mp_adjoint_acc failed at call 2"},
        {"mp_project", nullptr, true, "CPU fallback: mp_project: fake: mp_project failed at call 1"},
    };
    const TSetup s;
    std::vector<TPlaneResult> reference;
    {
        const TScopedEnv gpu("RODDIER_MP_GPU", "0");
        TMultiPlanePropagator cpu(s.Pupil, s.Case.Planes, s.Plan);
        reference = ForwardAdjoint(cpu, s);
    }
    for (const TFailRow& r : rows)
    {
        // A fresh fake for each row restarts the call counters, on which the numbers in the
        // expected texts depend. The failure switches are set before the propagator is made, since
        // mp_create and mp_set_plane are among the calls that fail.
        const TFakeLibrary fake("complete");
        const TScopedEnv fail("FAKE_MP_FAIL", r.Fail);
        std::unique_ptr<TScopedEnv> other;
        if (r.Switch)
            other = std::make_unique<TScopedEnv>(r.Switch, "1");
        auto prop = s.Make(true);
        if (r.Modal)
        {
            TMpIntArray columns, rows2;
            std::vector<TDoubleVector> modes(1);
            for (int32_t y = 0; y < s.Case.M; ++y)
                for (int32_t x = 0; x < s.Case.M; ++x)
                    if (s.Pupil.Mask[y][x] != 0)
                    {
                        columns.push_back(x), rows2.push_back(y);
                        // A single mode that is 1 at every mask point is enough, because these
                        // rows check the failure and not the numbers.
                        modes[0].push_back(1.0);
                    }
            const int owner = 0;
            ASSERT_TRUE(prop->SetGpuModes(&owner, modes, columns, rows2, s.Case.M)) << r.Fail;
            bool ok = true;
            for (int32_t i = 0; i < prop->PlaneCount() && ok; ++i)
            {
                TDoubleImage image;
                prop->ForwardModal(i, image, {10.0});
                double gx = 0, gy = 0;
                // Unlike the ordinary path, the modal one does not compute on the CPU by itself:
                // it reports a failure through an empty image or a false result, and the caller
                // has to start again. The loop stops at the first such sign.
                ok = image.Size() != 0 && prop->AdjointModalAccumulate(i, Weights(s.Case.Planes[size_t(i)], 1), gx, gy);
            }
            TDoubleVector g;
            ok = ok && prop->ProjectModalGradient(g);
            EXPECT_FALSE(ok) << r.Fail;
        }
        else
            ExpectSame(ForwardAdjoint(*prop, s), reference, r.Fail);
        EXPECT_FALSE(prop->HasGpu()) << r.Fail;
        if (r.Backend)
            EXPECT_EQ(prop->BackendText(), r.Backend);
        else // an unterminated text is read up to 512 bytes
            EXPECT_EQ(prop->BackendText(), "CPU fallback: mp_forward: " + std::string(512, 'E'));
        // Once on the CPU, the library is not called again.
        const int32_t forwards = TFakeLibrary::Calls("mp_forward");
        ExpectSame(ForwardAdjoint(*prop, s), reference, std::string(r.Fail) + " afterwards");
        EXPECT_EQ(TFakeLibrary::Calls("mp_forward"), forwards);
        prop.reset();
        EXPECT_EQ(TFakeLibrary::Live(), 0) << r.Fail;
    }
}

// The map keeps its address and size while its values change, so the cache has to compare
// contents. A check of the pointer alone would return the image of the old map.
TEST(DiffractionGpuBackend, AnImageChangedInPlaceIsUploadedAgain)
{
    const TFakeLibrary fake("complete");
    const TSetup s;
    auto gpu = s.Make(true);
    auto cpu = s.Make(false);
    TDoubleImage opd = s.Opd.Clone();
    TDoubleImage a, b;
    gpu->Forward(2, a, opd, false);
    gpu->Forward(2, a, opd, false);
    EXPECT_EQ(TFakeLibrary::Calls("mp_set_opd"), 1); // unchanged values are not uploaded again
    for (size_t e = 0; e < opd.Size(); ++e)
        opd.Data()[e] *= 1.5;
    gpu->Forward(2, a, opd, false);
    cpu->Forward(2, b, opd, false);
    EXPECT_EQ(TFakeLibrary::Calls("mp_set_opd"), 2);
    EXPECT_LT(Relative(a, b), 1e-12);
    EXPECT_TRUE(gpu->HasGpu());
}

TEST(DiffractionGpuBackend, TheCallersFloatingPointEnvironmentSurvivesEveryCall)
{
    const TFakeLibrary fake("complete");
    const TScopedEnv fail("FAKE_MP_FAIL", "mp_forward:2");
    // The fake raises division by zero, overflow and invalid inside every entry point; with the
    // division trap enabled here, an unmasked call would end the test with SIGFPE.
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_INEXACT);
    feenableexcept(FE_DIVBYZERO);
    auto check = [](const char* what)
    {
        EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_INEXACT) << what;
        EXPECT_EQ(fegetexcept(), FE_DIVBYZERO) << what;
    };
    std::string reason, device;
    TDiffractionGpuContext c;
    EXPECT_TRUE(TDiffractionGpuContext::Available(reason, device));
    check("Available");
    // Two pupil points, hence two values in the OPD and in the gradient; the 2 x 2 plane set below
    // needs four in the image and in the weights.
    ASSERT_TRUE(c.Open(4, 2, {0, 5}, {1, 1}, 1, 550));
    check("Open");
    TMPGeometry g{};
    g[2] = g[3] = 1;
    g[4] = 1;
    g[8] = 1;
    g[9] = 1;
    const TDoubleVector defocus = {0, 0};
    EXPECT_TRUE(c.mp_set_plane(0, 2, 2, 1, g, &defocus));
    check("mp_set_plane");
    EXPECT_TRUE(c.mp_set_opd({1, 2}));
    check("mp_set_opd");
    double image[4] = {};
    EXPECT_TRUE(c.mp_forward(0, image));
    check("mp_forward");
    TDoubleVector grad(2);
    double gx = 0, gy = 0;
    const double weights[4] = {1, 1, 1, 1};
    EXPECT_TRUE(c.mp_adjoint(0, weights, grad, gx, gy));
    check("mp_adjoint");
    // The second mp_forward fails by the switch above, so the environment is also checked on the
    // error path. The context itself remains usable, as the next calls show; giving up the GPU is
    // decided by the propagator.
    EXPECT_FALSE(c.mp_forward(0, image));
    check("failed mp_forward");
    EXPECT_EQ(c.LastError, "mp_forward: fake: mp_forward failed at call 2");
    EXPECT_TRUE(c.mp_set_modes({1, 1}, 1));
    check("mp_set_modes");
    EXPECT_TRUE(c.mp_set_coefficients({3}, 1));
    check("mp_set_coefficients");
    // Called explicitly, while the trap is still on, so that releasing the context is checked like
    // the other calls.
    c.Destroy();
    check("Destroy");
    // Traps and flags belong to the thread and would otherwise reach the tests that run after this
    // one.
    fedisableexcept(FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(DiffractionGpuBackend, ErrorTextsAreReadUpTo512Bytes)
{
    char buffer[600];
    // No terminator in 600 bytes: the reader must stop at the limit of 512. A zero at index 3 then
    // cuts the text to "xxx", and a zero at index 0 makes it empty, which gives the default text.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(MultiPlaneGpuErrorText(buffer, 512), std::string(512, 'x'));
    buffer[3] = 0;
    EXPECT_EQ(MultiPlaneGpuErrorText(buffer, 512), "xxx");
    buffer[0] = 0;
    EXPECT_EQ(MultiPlaneGpuErrorText(buffer, 512), "unknown multi-plane GPU error");
}

} // namespace
} // namespace roddier
