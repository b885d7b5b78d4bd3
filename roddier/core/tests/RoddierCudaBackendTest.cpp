// The Roddier GPU back end against fake libraries (FakeRoddierGpu.cpp in its variants): loading
// and its messages, precision and the status texts, the self test, text buffers without an end,
// the floating-point environment around every call, and the GPU SOR against the CPU solver.

#include "roddier/core/RoddierCudaBackend.h"

#include "platform/os/DynLib.h"
#include "roddier/core/RoddierCore_AdvancedFit.h"
#include "roddier/core/RoddierCore_AdvancedGpu.h"
#include "roddier/core/RoddierCore_AdvancedModel.h"
#include "roddier/core/RoddierCudaSOR.h"
#include "roddier/core/tests/FakeRoddierGpuSearch.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierSor.h"
#include "roddier/shared/RoddierZernike.h"
#include "roddier/tests/SolverSettingsForTest.h"
#include "testing/OrvoTesting.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

// The search the fake library's optimiser runs: the CPU search of the DM fit on a model context
// built only from what the fake received through the library interface, with the options of the
// 80-byte record; the outcome goes back through the 144-byte record and the wavefront.
extern "C" __attribute__((visibility("default"))) int32_t
roddier_fake_gpu_search(const TFakeGpuUpload* u, const roddier::TRoddierCudaOptimizeOptions* o,
                        roddier::TRoddierCudaOptimizeResult* r, char* error, int32_t length)
{
    using namespace roddier;
    // The function is called through a C interface, so no std::exception may leave it. Any such
    // failure becomes a return of 0 with its text in `error`, which the back end can then report
    // like an error of a real device.
    try
    {
        TSimContext ctx;
        ctx.GridN = u->GridN;
        ctx.Width = u->Width;
        ctx.Height = u->Height;
        ctx.SampleCount = u->SampleCount;
        ctx.WavelengthNm = u->WavelengthNm;
        ctx.Subsamples = u->Subsamples;
        // The casts come before the multiplications, so the products are formed in size_t and not
        // in int32_t. `pixels` counts subpixels: a 48 x 48 map with Subsamples 2 has 2304 * 4 =
        // 9216 of them in each plane.
        const size_t n = size_t(u->SampleCount), wh = size_t(u->Width) * size_t(u->Height);
        const size_t pixels = wh * size_t(u->Subsamples) * size_t(u->Subsamples);
        ctx.GridIndex.assign(u->GridIndex, u->GridIndex + n);
        ctx.MapX0.assign(u->MapX0, u->MapX0 + n);
        ctx.MapY0.assign(u->MapY0, u->MapY0 + n);
        ctx.MapFracX.assign(u->MapFracX, u->MapFracX + n);
        ctx.MapFracY.assign(u->MapFracY, u->MapFracY + n);
        for (int32_t k = 0; k < 2; ++k)
        {
            const TFakeGpuPlaneUpload& from = u->Planes[k];
            TSimPlane& p = ctx.Planes[k];
            // Each plane mixes two lengths: the defocus phase has one entry per pupil sample (n),
            // while the four index arrays and two fraction arrays have one per subpixel. Copying
            // with the wrong count would read past the uploaded buffer.
            p.DefocusPhase.assign(from.DefocusPhase, from.DefocusPhase + n);
            p.Index00.assign(from.Index00, from.Index00 + pixels);
            p.Index10.assign(from.Index10, from.Index10 + pixels);
            p.Index01.assign(from.Index01, from.Index01 + pixels);
            p.Index11.assign(from.Index11, from.Index11 + pixels);
            p.FracX.assign(from.FracX, from.FracX + pixels);
            p.FracY.assign(from.FracY, from.FracY + pixels);
        }
        // Intensity is not among the uploaded arrays, so it is created here at map size and filled
        // with zeros.
        ctx.Intensity.assign(wh, 0.0);
        // Copies wh values from a raw pointer into an image of its own. The search therefore works
        // on copies and does not touch the caller's buffers while it runs.
        auto image = [&](const double* data)
        {
            TDoubleImage m(u->Width, u->Height, 0.0);
            std::copy(data, data + wh, m.Data());
            return m;
        };
        const TDoubleImage intra = image(u->ObservedIntra), extra = image(u->ObservedExtra);
        // Wavefront is both input and output: the start map is read from it here, and the found
        // map is written back to the same buffer at the end.
        TDoubleImage map = image(u->Wavefront);
        const TIntArray px(u->Px, u->Px + u->PixelCount), py(u->Py, u->Py + u->PixelCount);
        // Modes arrive packed, PixelCount values for each mode in the order of Px and Py. With 400
        // pixels, pixel 5 of mode 2 is value 2 * 400 + 5 = 805. Unpacking them into full maps
        // leaves 0 at pixels that are not in the list.
        TModes modes(size_t(u->ModeCount));
        for (int32_t k = 0; k < u->ModeCount; ++k)
        {
            modes[k].Map = TDoubleImage(u->Width, u->Height, 0.0);
            for (int32_t i = 0; i < u->PixelCount; ++i)
                modes[k].Map[py[i]][px[i]] = u->Modes[size_t(k) * size_t(u->PixelCount) + size_t(i)];
        }
        // Four fields of the record steer the search: Adaptive, Passes, StartStep and MinStep.
        // Every other option keeps the default of TAdvancedOptions, so a test that changes another
        // field of the record sees no effect here.
        TAdvancedOptions options;
        options.Optimizer = o->Adaptive ? TAdvancedOptimizer::aoAdaptiveParabolic : TAdvancedOptimizer::aoFixedStep;
        options.MaxPasses = o->Passes;
        options.InitialStep = o->StartStep;
        options.MinStep = o->MinStep;
        // JointObjective returns the joint value and fills the parts of the two planes through its
        // last two arguments, so one evaluation yields all three numbers of the record.
        const TSearchObjectiveFunction objective = [&](const TDoubleImage& m)
        {
            TSearchObjective f;
            f.F = JointObjective(ctx, m, intra, extra, f.Intra, f.Extra);
            return f;
        };
        // The start values must be stored before the search, because RunCpuSearch updates
        // `current` and `map` in place and the same variables later supply the final values.
        TSearchObjective current = objective(map);
        r->StartObjective = current.F;
        r->StartIntra = current.Intra;
        r->StartExtra = current.Extra;
        int32_t passes = 0, evaluations = 1; // the start counts, as in the CPU fit
        RunCpuSearch(map, current, modes, px, py, options, objective, passes, evaluations);
        r->PassesDone = passes;
        r->Evaluations = evaluations;
        r->FinalObjective = current.F;
        r->FinalIntra = current.Intra;
        r->FinalExtra = current.Extra;
        // Written once the search has ended, so an exception on the way leaves the caller's start
        // map as it was.
        std::copy(map.Data(), map.Data() + wh, u->Wavefront);
        return 1;
    }
    catch (const std::exception& e)
    {
        // snprintf cuts a long text to `length` bytes including the terminating zero, so the
        // message fits the caller's buffer.
        std::snprintf(error, size_t(length), "fake search: %s", e.what());
        return 0;
    }
}

namespace roddier
{
namespace
{

using orvo::testing::TScopedEnv;

// Each variant has its own folder, which lets the variants share one file name. That matters
// because the file name decides whether a library counts as CUDA or Vulkan.
std::string Fake(const std::string& variant, const std::string& file = "libroddier_cuda.so")
{
    return std::string(RODDIER_FAKE_GPU_DIR) + "/" + variant + "/" + file;
}

// A fresh load of `library` (through RODDIER_CUDA_LIBRARY) for the life of the object.
class TLoaded
{
public:
    // The three variables are set in the initialiser list, so they are in force before the body
    // loads anything.
    explicit TLoaded(const std::string& library, const char* forceCpu = nullptr, const char* precision = nullptr)
        : library_("RODDIER_CUDA_LIBRARY", library.c_str()), force_("RODDIER_FORCE_CPU", forceCpu),
          precision_("RODDIER_GPU_PRECISION", precision)
    {
        // The outcome of a load is remembered, even a failed one. Without both resets
        // RoddierGpuAvailable could answer for the library of an earlier test, and the SOR entry
        // points could still belong to it.
        ResetGpuBackend();
        ResetSorExtension();
        ok_ = RoddierGpuAvailable(msg_);
    }
    // The destructor body runs before the members are destroyed, so the environment still names
    // this library while it is let go, and the old variables come back afterwards. The precision
    // setting goes back to FP32 here because tests change it after loading and the next one
    // expects the default.
    ~TLoaded()
    {
        ReleaseCachedGpuContext(); // its context belongs to the library about to go
        ResetSorExtension();
        ResetGpuBackend();
        SetGpuPrecisionSetting(TRoddierGpuPrecision::rgpFP32);
    }
    bool Ok() const { return ok_; }
    const std::string& Msg() const { return msg_; }

private:
    // Initialised in this order and undone in reverse, after the destructor body has finished.
    TScopedEnv library_, force_, precision_;
    bool ok_ = false;
    std::string msg_;
};

TEST(RoddierCudaBackend, LoadingMessages)
{
    const std::string prefix = "RODDIER_CUDA_LIBRARY: ";
    struct TCase
    {
        std::string Library;
        std::string Message; // "" when it loads; a prefix of the message otherwise
    };
    // Both files exist but hold no library, one with text under the usual name and one with no
    // bytes. They show that a file which is present and cannot be loaded gives the same message as
    // a missing one.
    orvo::testing::TTempDir dir;
    orvo::testing::WriteTextFile(dir / "libroddier_cuda.so", "not a library");
    orvo::testing::WriteTextFile(dir / "empty.so", "");
    // The rows follow the stages of a load: opening the file, the ABI check, binding the exports,
    // and the self test. A failure at any stage has to come back with the name of the variable in
    // front. The last row covers a library that fails without giving a text, where the back end
    // supplies its own.
    const TCase cases[] = {
        {Fake("complete"), ""},
        {Fake("helper"), ""},
        {dir / "missing.so", prefix + "library not found or not loadable: " + dir / "missing.so" + " ("},
        {dir / "libroddier_cuda.so",
         prefix + "library not found or not loadable: " + dir / "libroddier_cuda.so" + " ("},
        {dir / "empty.so", prefix + "library not found or not loadable: " + dir / "empty.so" + " ("},
        {Fake("abi1"), prefix + "Unsupported Roddier CUDA ABI version."},
        {Fake("nooptimize"), prefix + "Missing CUDA export: cuda_optimize"},
        {Fake("selftestfails"), prefix + "fake: the device did not answer"},
        {Fake("emptyerror"), prefix + "Unknown CUDA backend error."},
    };
    // An empty Message stands for success, and the expected results of Ok(), GpuLibraryLoaded()
    // and GpuLibraryPath() all follow from it. A failed load must leave no handle and an empty
    // path.
    for (const TCase& c : cases)
    {
        const TLoaded loaded(c.Library);
        EXPECT_EQ(loaded.Ok(), c.Message.empty()) << c.Library;
        EXPECT_TRUE(loaded.Msg().starts_with(c.Message)) << c.Library << "\n" << loaded.Msg();
        EXPECT_EQ(GpuLibraryLoaded(), c.Message.empty()) << c.Library << ": a failed library is unloaded";
        EXPECT_EQ(GpuLibraryPath(), c.Message.empty() ? c.Library : "") << c.Library;
        // A message ending in an open parenthesis marks a case where the system loader adds its
        // reason. That wording differs between systems, so just its presence is checked.
        if (c.Message.ends_with("("))
        {
            // The loader's own reason follows in parentheses.
            EXPECT_TRUE(loaded.Msg().ends_with(")")) << loaded.Msg();
            // More than two characters beyond the prefix means at least two of reason plus the
            // closing parenthesis, so an empty "()" would fail.
            EXPECT_GT(loaded.Msg().size(), c.Message.size() + 2) << loaded.Msg();
        }
    }
    // A failed load is not retried during the run.
    {
        const TLoaded failed(dir / "missing.so");
        // The variable now names a library that would load, yet the answer must still be the
        // stored failure. A retry would need the reset that TLoaded does.
        const TScopedEnv later("RODDIER_CUDA_LIBRARY", Fake("complete").c_str());
        std::string msg;
        EXPECT_FALSE(RoddierGpuAvailable(msg));
        EXPECT_TRUE(msg.starts_with(prefix + "library not found")) << msg;
        EXPECT_EQ(GpuBackendKindName(), "CPU");
    }
    // The helper library beside the fake is found through the fake's run path.
    {
        const TLoaded helper(Fake("helper"));
        std::string device, msg;
        double memory = 0;
        ASSERT_TRUE(GpuSelfTest(device, memory, msg)) << msg;
        EXPECT_EQ(device, "Fake Device with helper");
    }
}

TEST(RoddierCudaBackend, PrecisionKindAndStatusTexts)
{
    using P = TRoddierGpuPrecision;
    // One row gives the library and the environment, followed by what each status query must
    // answer for that combination.
    struct TCase
    {
        const char* Name;
        std::string Library;
        const char* Force;
        const char* Precision;
        const char* Kind;
        const char* Status;
        // 1 for FP32, 0 for FP64 and -1 when the CPU does the work.
        int32_t InUse;
        // A set of bits: 1 is FP64 and 2 is FP32. The complete library gives 3, the one with FP32
        // alone gives 2, and the one with two precision exports gives 1.
        TRoddierGpuPrecisions Support;
        // True when FP64 was asked for and the library found cannot do it. The back end then
        // reports the CPU, although Support still shows what the library offers.
        bool Fp64Missing;
        P Effective;
    };
    // Some rows look alike but pin different rules. Just "1" forces the CPU, "true" does not.
    // Precision words are read without regard to case, and an unknown word counts as FP32. In the
    // "FP64 word" row the effective precision is FP64 while the library still reports FP32,
    // because the variable alone does not switch the library.
    const TCase cases[] = {
        {"complete", Fake("complete"), nullptr, nullptr, "CUDA", "GPU (CUDA), FP32", 1, 3, false, P::rgpFP32},
        {"vulcan", Fake("vulcan", "libroddier_vulcan.so"), nullptr, nullptr, "Vulkan", "GPU (Vulkan), FP32", 1, 3,
         false, P::rgpFP32},
        {"forced", Fake("complete"), "1", nullptr, "CPU", "CPU (libfftw3), FP64", -1, 0, false, P::rgpFP32},
        {"true is no force", Fake("complete"), "true", nullptr, "CUDA", "GPU (CUDA), FP32", 1, 3, false, P::rgpFP32},
        {"two precision exports", Fake("twoprecision"), nullptr, nullptr, "CUDA", "GPU (CUDA), FP64", 0, 1, false,
         P::rgpFP32},
        {"FP32 only, fp64 asked", Fake("fp32only"), nullptr, "fp64", "CPU", "CPU (libfftw3), FP64", -1, 2, true,
         P::rgpFP64},
        {"FP32 only", Fake("fp32only"), nullptr, nullptr, "CUDA", "GPU (CUDA), FP32", 1, 2, false, P::rgpFP32},
        {"FP32ACC in any case", Fake("complete"), nullptr, "Fp32Acc", "CUDA", "GPU (CUDA), FP32", 1, 3, false,
         P::rgpFP32},
        {"FP64 word", Fake("complete"), nullptr, "FP64", "CUDA", "GPU (CUDA), FP32", 1, 3, false, P::rgpFP64},
        {"unknown word", Fake("fp32only"), nullptr, "fp128", "CUDA", "GPU (CUDA), FP32", 1, 2, false, P::rgpFP32},
        {"no library", Fake("none"), nullptr, nullptr, "CPU", "CPU (libfftw3), FP64", -1, 0, false, P::rgpFP32},
    };
    for (const TCase& c : cases)
    {
        // Built anew for each row, so no row sees the library, the variables or the precision
        // setting of the one before.
        const TLoaded loaded(c.Library, c.Force, c.Precision);
        EXPECT_EQ(GpuBackendKindName(), c.Kind) << c.Name;
        EXPECT_EQ(GpuBackendStatusText(), c.Status) << c.Name;
        EXPECT_EQ(GpuPrecisionInUse(), c.InUse) << c.Name;
        EXPECT_EQ(GpuPrecisionSupport(), c.Support) << c.Name;
        EXPECT_EQ(GpuFp64Missing(), c.Fp64Missing) << c.Name;
        EXPECT_EQ(EffectiveGpuPrecision(), c.Effective) << c.Name;
    }
    // The application's choice reaches the loaded library; the environment does not.
    const TLoaded loaded(Fake("complete"), nullptr, "fp32");
    // The environment says fp32 while the setting becomes FP64, so the text "FP64" can come from
    // the setting alone.
    SetGpuPrecisionSetting(P::rgpFP64);
    EXPECT_EQ(GpuPrecisionText(), "FP64");
    EXPECT_EQ(GpuPrecisionSetting(), P::rgpFP64);
    SetGpuPrecisionSetting(P::rgpFP32);
    EXPECT_EQ(GpuPrecisionText(), "FP32");
    // The name is matched without regard to case and with the spelling "vulcan". A file spelled
    // "vulkan" does not match and counts as CUDA.
    EXPECT_EQ(GpuKindFromFileName("LibRoddier_VULCAN.so"), TRoddierGpuKind::rgkVulkan);
    EXPECT_EQ(GpuKindFromFileName("libroddier_vulkan.so"), TRoddierGpuKind::rgkCuda);
}

TEST(RoddierCudaBackend, SelfTestMemoryAndTextBuffers)
{
    {
        const TLoaded loaded(Fake("complete"));
        std::string device, msg;
        double memory = 0, freeMiB = 0, totalMiB = 0;
        ASSERT_TRUE(GpuSelfTest(device, memory, msg)) << msg;
        EXPECT_EQ(device, "Fake Device [Vulkan]");
        EXPECT_EQ(memory, 7.5);
        EXPECT_EQ(msg, "");
        EXPECT_TRUE(GpuMemoryInfo(freeMiB, totalMiB));
        EXPECT_EQ(freeMiB, 6000);
        EXPECT_EQ(totalMiB, 8192);
        TRoddierCudaContext context;
        // A refused create leaves Handle null, and LastError joins the name of the step with the
        // library's own text. The later tests of failing steps rely on the same form.
        EXPECT_FALSE(context.CreateContext(0, 32, 32, 100, 550));
        EXPECT_EQ(context.LastError, "Create CUDA context: fake: no context");
        EXPECT_EQ(context.Handle, nullptr);
    }
    {
        const TLoaded forced(Fake("complete"), "1");
        std::string device, msg;
        // Starts at 1 so that the 0 expected below shows the call writes its output even when it
        // refuses to run.
        double memory = 1;
        EXPECT_FALSE(GpuSelfTest(device, memory, msg));
        EXPECT_EQ(msg, "RODDIER_FORCE_CPU=1");
        EXPECT_EQ(memory, 0);
    }
    {
        // The library itself loads here; it is the wish for FP64 that it cannot meet. The message
        // has to say so and name the setting that would bring the GPU back.
        const TLoaded missing(Fake("fp32only"), nullptr, "fp64");
        std::string device, msg;
        double memory = 0;
        EXPECT_FALSE(GpuSelfTest(device, memory, msg));
        EXPECT_EQ(msg, "the GPU has no FP64 (GPU precision FP32 would use it)");
    }
    {
        // Texts without a terminating zero are cut at the buffer's end.
        const TLoaded loaded(Fake("unterminated"));
        ASSERT_TRUE(loaded.Ok()) << loaded.Msg();
        std::string device, msg;
        double memory = 0;
        ASSERT_TRUE(GpuSelfTest(device, memory, msg));
        // The fake fills both buffers to the last byte, so the lengths equal the buffer sizes, 256
        // for the device name and 512 for the error text. A plain C string copy would run on
        // beyond the end.
        EXPECT_EQ(device.size(), 256u);
        EXPECT_EQ(CudaLastErrorText(nullptr).size(), 512u);
    }
    {
        const TLoaded none(Fake("none"));
        // The start values differ from the expected -1 and 0, so both outputs must have been
        // written by the failing call. A free amount of -1 means unknown, which is different from
        // 0, no room.
        double freeMiB = 0, totalMiB = 1;
        EXPECT_FALSE(GpuMemoryInfo(freeMiB, totalMiB));
        EXPECT_EQ(freeMiB, -1);
        EXPECT_EQ(totalMiB, 0);
    }
}

// The floating-point environment of the caller before and after a call that raises flags and
// unmasks a trap inside the library, also when the call throws.
TEST(RoddierCudaBackend, FloatingPointEnvironmentIsRestored)
{
    // One flag is raised on purpose after clearing the rest. The comparison then catches both a
    // flag leaked by the library and a wrapper that merely clears everything. The trap mask is
    // read separately, since it is not part of the flags.
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_DIVBYZERO);
    const int flags = std::fetestexcept(FE_ALL_EXCEPT), traps = fegetexcept();
    {
        const TLoaded loaded(Fake("fpumess"));
        ASSERT_TRUE(loaded.Ok()) << loaded.Msg();
        // Loading already calls into the library, so the environment is checked before the first
        // call made by the test itself.
        EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), flags);
        EXPECT_EQ(fegetexcept(), traps);
        std::string device, msg;
        double memory = 0;
        EXPECT_TRUE(GpuSelfTest(device, memory, msg));
        EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), flags);
        EXPECT_EQ(fegetexcept(), traps);
        // 16 entries for the 4 x 4 grid passed below.
        std::vector<double> rhs(16, 0.0), phi(16, 0.0);
        std::vector<uint8_t> mask(16, 1);
        int32_t iterations = 0;
        double residual = 0;
        // The environment has to be restored while the exception unwinds as well; code placed
        // after the library call would be skipped on this path.
        EXPECT_THROW(
            SolveSorOnGpu(4, 4, rhs.data(), mask.data(), 10, 5, phi.data(), iterations, 1, 1.5, 0, residual, msg),
            std::runtime_error);
        EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), flags);
        EXPECT_EQ(fegetexcept(), traps);
    }
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), flags); // unloading too
    EXPECT_EQ(fegetexcept(), traps);
    // Takes back the flag raised at the start, so that later tests in the same process do not
    // inherit it.
    std::feclearexcept(FE_ALL_EXCEPT);
}

// A disc problem with a known smooth source; the GPU SOR of the fake against the CPU solver.
struct TSorProblem
{
    TDoubleImage Signal;
    TByteMask Mask;
    TSorProblem()
    {
        // The centre 19.5 is the middle of pixels 0 to 39, and radius 17 leaves a border of about
        // 2.5 pixels outside the disc on every side.
        MakeDiscMask(Mask, 40, 40, 19.5, 19.5, 17);
        Signal.Assign(40, 40, 0.0);
        double sum = 0, n = 0;
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 40; ++x)
                if (Mask[y][x])
                {
                    Signal[y][x] = std::sin(0.2 * x) * std::cos(0.15 * y) + 0.01 * x * y;
                    sum += Signal[y][x];
                    ++n;
                }
        // The mean is known only after the first pass, hence a second loop. Afterwards the source
        // sums to zero over the mask, up to rounding; pixels outside the mask stay 0.
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 40; ++x)
                if (Mask[y][x])
                    Signal[y][x] -= sum / n;
    }
};

// Runs one solve with the GPU switched on or off and puts the setting back. Whether the GPU really
// did the work is not visible in the returned map; the tests read it from LastSorRunRecord.
TDoubleImage Solve(const TSorProblem& p, bool gpu)
{
    const bool old = CurrentSolverSettings().SORUseGPU;
    SetSolverSetting(&TRoddierSolverSettings::SORUseGPU, gpu);
    TDoubleImage phi;
    {
        // The hold is handed to both the run and the publishing, so the record that gets published
        // is the one of this run. The inner block ends the hold before the setting is changed
        // back.
        const TRoddierSolverHold hold;
        RunSor(hold, p.Signal, p.Mask, 6000, phi, -2.0, 1.8);
        PublishSorRunRecord(hold);
    }
    SetSolverSetting(&TRoddierSolverSettings::SORUseGPU, old);
    return phi;
}

TEST(RoddierCudaBackend, GpuSorThroughRunSor)
{
    // Makes the GPU solver reachable from RunSor. The entry is taken out again at the end of the
    // test by SetSorGpuEntry(nullptr).
    InstallGpuSor();
    const TSorProblem p;
    const double stop = CurrentSolverSettings().SorStopTolerance;
    SetSolverSetting(&TRoddierSolverSettings::SorStopTolerance, 0); // converged: all iterations
    // The reference for the rest of the test, solved before any library is loaded and with the GPU
    // switched off.
    const TDoubleImage cpu = Solve(p, false);
    EXPECT_EQ(LastSorRunRecord().MethodText, "CPU lexicographic SOR");
    {
        const TLoaded loaded(Fake("complete"));
        const TDoubleImage gpu = Solve(p, true);
        EXPECT_EQ(LastSorRunRecord().MethodText, "CUDA Red-Black SOR FP32");
        EXPECT_EQ(LastSorRunRecord().GpuMessage, "");
        EXPECT_EQ(LastSorRunRecord().IterationsDone, 6000);
        // The two solvers visit the pixels in different orders, so they approach the same solution
        // without agreeing bit for bit. The largest difference is therefore measured against the
        // largest CPU value: with a peak of 50 the limit would be 5e-5.
        double peak = 0, worst = 0;
        for (size_t i = 0; i < cpu.Size(); ++i)
        {
            peak = std::max(peak, std::abs(cpu.Data()[i]));
            worst = std::max(worst, std::abs(cpu.Data()[i] - gpu.Data()[i]));
        }
        EXPECT_LT(worst, 1e-6 * peak);
    }
    {
        const TLoaded loaded(Fake("vulcan", "libroddier_vulcan.so"));
        // Set after loading, so the choice reaches the library in use; the method text must then
        // say FP64.
        SetGpuPrecisionSetting(TRoddierGpuPrecision::rgpFP64);
        Solve(p, true);
        EXPECT_EQ(LastSorRunRecord().MethodText, "Vulkan Red-Black SOR FP64");
    }
    struct TCase
    {
        const char* Name;
        std::string Library;
        const char* Force;
        const char* Precision;
        std::string Message;
    };
    // Reasons for which the GPU solver is turned down, from a missing or unsupported SOR extension
    // to no library at all. Each must leave its reason in GpuMessage while the solve still
    // succeeds on the CPU.
    const TCase refusals[] = {
        {"no SOR extension", Fake("nosor"), nullptr, nullptr, "GPU library has no SOR extension"},
        {"SOR ABI 2", Fake("sorabi2"), nullptr, nullptr, "Unsupported SOR extension ABI"},
        {"forced", Fake("complete"), "1", nullptr, "RODDIER_FORCE_CPU=1"},
        {"no FP64", Fake("fp32only"), nullptr, "fp64", "the GPU has no FP64 (GPU precision FP32 would use it)"},
        {"no library", Fake("none"), nullptr, nullptr,
         "RODDIER_CUDA_LIBRARY: library not found or not loadable: " + Fake("none")},
    };
    for (const TCase& c : refusals)
    {
        const TLoaded loaded(c.Library, c.Force, c.Precision);
        const TDoubleImage phi = Solve(p, true);
        EXPECT_EQ(LastSorRunRecord().MethodText, "CPU lexicographic SOR") << c.Name;
        EXPECT_TRUE(LastSorRunRecord().GpuMessage.starts_with(c.Message))
            << c.Name << ": " << LastSorRunRecord().GpuMessage;
        // Exact equality is right here, unlike in the GPU comparison above: after a refusal the
        // same CPU solver runs on the same input, so any difference would mean that the attempt
        // had altered the map or the settings.
        EXPECT_EQ(phi[20][20], cpu[20][20]) << c.Name;
    }
    std::string msg;
    // Binding with no library at all is reported as an ordinary failure with its own text.
    EXPECT_FALSE(BindSorExtension(nullptr, msg));
    EXPECT_EQ(msg, "No GPU library is loaded.");
    SetSorGpuEntry(nullptr);
    // The tolerance is shared by all tests of the process, so the value saved at the start is put
    // back.
    SetSolverSetting(&TRoddierSolverSettings::SorStopTolerance, stop);
}

// What a copy of this program in another folder finds by itself (no RODDIER_CUDA_LIBRARY).
TEST(RoddierCudaBackendChild, Finds)
{
    // In an ordinary run the variable is absent and the test is skipped. The parent test starts it
    // in a copied program, where the program folder holds exactly the files of one case.
    if (!std::getenv("RODDIER_BACKEND_CHILD"))
        GTEST_SKIP() << "run by RoddierCudaBackend.ProgramFolderAndItsDllSubfolder";
    std::string msg;
    const bool ok = RoddierGpuAvailable(msg);
    // The parent searches the output for this line, so its layout and the expected texts in
    // ProgramFolderAndItsDllSubfolder must change together. Nothing is asserted here, because
    // finding no library is a valid outcome for one case.
    std::printf("ok=%d kind=%s path=%s msg=%s\n", int(ok), GpuBackendKindName().c_str(), GpuLibraryPath().c_str(),
                msg.c_str());
}

TEST(RoddierCudaBackend, ProgramFolderAndItsDllSubfolder)
{
    namespace fs = std::filesystem;
    struct TCase
    {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Files; // source, name below the program folder
        std::string Expected;                                   // with @ for the program folder
    };
    // The library is looked for beside the program and in its dll subfolder. The helper case needs
    // both files in the same folder, as the fake finds its helper through its own run path. With
    // no files the message names the path beside the program.
    const TCase cases[] = {
        {"CUDA in dll", {{Fake("complete"), "dll/libroddier_cuda.so"}}, "ok=1 kind=CUDA path=@dll/libroddier_cuda.so"},
        {"vulcan in dll",
         {{Fake("vulcan", "libroddier_vulcan.so"), "dll/libroddier_vulcan.so"}},
         "ok=1 kind=Vulkan path=@dll/libroddier_vulcan.so"},
        {"beside the program", {{Fake("complete"), "libroddier_cuda.so"}}, "ok=1 kind=CUDA path=@libroddier_cuda.so"},
        {"a helper found through the run path",
         {{Fake("helper"), "dll/libroddier_cuda.so"},
          {Fake("helper", "libroddier_fake_helper.so"), "dll/libroddier_fake_helper.so"}},
         "ok=1 kind=CUDA path=@dll/libroddier_cuda.so"},
        {"none",
         {},
         "ok=0 kind=CPU path= msg=no GPU backend (CUDA: library not found or not loadable: @libroddier_cuda.so ("},
    };
    for (const TCase& c : cases)
    {
        orvo::testing::TTempDir dir;
        const std::string program = dir / "program";
        // /proc/self/exe is the running test program on Linux. A copy in the temporary folder
        // makes that folder the program folder of the child, which a changed working directory
        // would not do.
        fs::copy_file("/proc/self/exe", program);
        // The copy has to be executable for its owner to be started.
        fs::permissions(program, fs::perms::owner_all);
        for (const auto& [source, name] : c.Files)
        {
            // Creates the dll subfolder when the name has one, and does nothing if the folder is
            // already there.
            fs::create_directories(fs::path(dir / name).parent_path());
            fs::copy_file(source, dir / name);
        }
        // The filter limits the child to the one test that prints the result. The three variables
        // of the back end are passed empty, so that settings of the parent's environment cannot
        // decide what the child finds.
        const auto child = orvo::testing::RunTool(
            {program, "--gtest_filter=RoddierCudaBackendChild.*"},
            {"RODDIER_BACKEND_CHILD=1", "RODDIER_CUDA_LIBRARY=", "RODDIER_FORCE_CPU=", "RODDIER_GPU_PRECISION="});
        ASSERT_EQ(child.ExitCode, 0) << child.Output;
        std::string expected = c.Expected;
        // Puts the real folder in place of each @. No separator is added, so dir.Path() has to end
        // with one: with "/tmp/x/" the text "@dll/" becomes "/tmp/x/dll/".
        for (size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@'))
            expected.replace(at, 1, dir.Path());
        EXPECT_NE(child.Output.find(expected), std::string::npos) << c.Name << "\n" << child.Output;
        // With nothing to find, the message must also give the second attempt, the Vulkan library,
        // with its own path and reason.
        if (c.Files.empty())
        {
            EXPECT_NE(child.Output.find("; Vulkan: library not found or not loadable: " + dir.Path() +
                                        "libroddier_vulcan.so ("),
                      std::string::npos)
                << child.Output;
        }
    }
}

// The counts of the fake: contexts created and destroyed, pupil geometries uploaded.
struct TFakeCounts
{
    int32_t Created = 0, Destroyed = 0, Geometry = 0;
};
// Asks the loaded library itself through an extra export of the fake. Without a library, or with
// one that lacks the export, all three counts stay 0, so a TLoaded has to be alive when this is
// called.
TFakeCounts FakeCounts()
{
    TFakeCounts c;
    using TCounts = void (*)(int32_t*, int32_t*, int32_t*);
    TCounts counts = nullptr;
    if (GpuLibraryHandle() && GpuLibraryHandle()->Bind("fake_gpu_counts", counts))
        counts(&c.Created, &c.Destroyed, &c.Geometry);
    return c;
}

// A small model context: 32 x 32 map, disc of 12 px, grid 64.
struct TGpuFit
{
    TSimContext Ctx;
    TByteMask Mask;
    TIntArray Px, Py;
    TModes Modes;
    TDoubleImage Start, Intra, Extra;
    TGpuFit()
    {
        // The members are built in the order they depend on each other: calibration and mask
        // first, then the model context, then the pixel lists, and from these the modes.
        const TRoddierInstrument instrument{200, 1000, 2.06, 1, 550, 0.5};
        TRoddierCalibration cal;
        std::string error;
        BuildRoddierCalibration(instrument, 1, cal, error, 12, 30, 0);
        MakeDiscMask(Mask, 32, 32, 15.5, 15.5, 12);
        // The sample step 200 / 24 is the first instrument value, 200, spread over the disc's
        // diameter of 2 * 12 = 24 pixels.
        InitSimContext(Ctx, 32, 32, Mask, cal, instrument, 64, 1, 200.0 / 24, TAdvancedOptions{}, false);
        MaskSampleCoordinates(Mask, Px, Py);
        BuildModeBasis(Modes, Mask, 2, false, Px, Py);
        Start.Assign(32, 32, 0.0);
        // A start map that repeats 0, 0.5, up to 3 along the pixels, so it is neither flat nor
        // zero; pixel 10 gets 0.5 * 3 = 1.5.
        for (size_t i = 0; i < Start.Size(); ++i)
            Start.Data()[i] = 0.5 * double(i % 7);
        // 1 / 1024 on 32 x 32 pixels makes each image sum to 1.
        Intra.Assign(32, 32, 1.0 / 1024);
        Extra = Intra.Clone();
    }
    // The model context is a parameter and everything else comes from the object. A test can thus
    // alter a copy of Ctx and know that nothing else differs between two calls.
    bool Prepare(const TSimContext& ctx, std::unique_ptr<TRoddierCudaContext>& context, std::string& reason,
                 bool& reused, bool& matched) const
    {
        return PrepareGpuContext(ctx, Px, Py, Modes, Start, Intra, Extra, context, reason, reused, matched);
    }
};

TEST(RoddierCoreAdvancedGpu, MemoryEstimateAndCheck)
{
    // Sizes alone are enough for the estimate; the arrays of this context stay empty.
    TSimContext ctx;
    ctx.GridN = 64;
    ctx.Width = 10;
    ctx.Height = 8;
    ctx.SampleCount = 100;
    ctx.Subsamples = 2;
    {
        // No GPU: single precision sizes (4 bytes).
        const TLoaded none(Fake("none"));
        // The terms can be followed by hand. 100 samples take three 4-byte indices and four reals,
        // 28 bytes each, 2800. Two planes of 10 * 8 * 4 = 320 subpixels take four indices and two
        // reals, 24 bytes each, 15360. 50 pixels take two coordinates, 400, and 5 modes of 50
        // reals take 1000, together 1400.
        EXPECT_NEAR(EstimateGpuMemoryMiB(ctx, 5, 50), (65536 + 2800 + 1600 + 15360 + 1400) / 1048576.0, 1e-15);
        TAdvancedDiagnostics d;
        d.GpuFreeMiB = -1;
        // Starts with a text to show that a check which passes clears the reason.
        std::string reason = "old";
        EXPECT_TRUE(CheckGpuMemory(ctx, 5, 50, d, reason)); // no memory query: passes
        EXPECT_EQ(reason, "");
        EXPECT_EQ(d.GpuFreeMiB, -1);
    }
    const TLoaded loaded(Fake("complete"));
    SetGpuPrecisionSetting(TRoddierGpuPrecision::rgpFP64);
    // Only the reals double with FP64, the 4-byte indices do not: a subpixel grows from 16 + 8 to
    // 16 + 16 bytes, so 15360 becomes 20480 and not 30720.
    EXPECT_NEAR(EstimateGpuMemoryMiB(ctx, 5, 50), (131072 + 4400 + 3200 + 20480 + 2400) / 1048576.0, 1e-15);
    SetGpuPrecisionSetting(TRoddierGpuPrecision::rgpFP32);
    TAdvancedDiagnostics d;
    std::string reason;
    EXPECT_TRUE(CheckGpuMemory(ctx, 5, 50, d, reason));
    EXPECT_EQ(d.GpuFreeMiB, 6000);
    EXPECT_EQ(d.GpuTotalMiB, 8192);
    EXPECT_GT(d.GpuEstimateMiB, 0);
    // RODDIER_GPU_FREE_MB 0: no room at all; the cached context is released first.
    const TGpuFit fit;
    std::unique_ptr<TRoddierCudaContext> context;
    bool reused = false, matched = false;
    ASSERT_TRUE(fit.Prepare(fit.Ctx, context, reason, reused, matched)) << reason;
    StoreCachedGpuContext(context, fit.Ctx);
    ASSERT_TRUE(CachedGpuContextHeld());
    // Set after the context has been stored, so the check below meets a held context and a free
    // amount of 0.
    const TScopedEnv cap("RODDIER_GPU_FREE_MB", "0");
    EXPECT_FALSE(CheckGpuMemory(ctx, 5, 50, d, reason));
    // The estimate of about 0.08 MiB is shown as 0 because the text has whole MiB. The comparison
    // still uses the exact figure, since a need of 0 would fit into 0 free.
    EXPECT_EQ(reason, "not enough free GPU memory: DM needs about 0 MiB, free 0 of 8192 MiB");
    EXPECT_EQ(d.GpuFreeMiB, 0);
    EXPECT_FALSE(CachedGpuContextHeld());
}

TEST(RoddierCoreAdvancedGpu, ContextReuseAndUploads)
{
    const TLoaded loaded(Fake("complete"));
    const TGpuFit fit;
    // These counters run on through the whole process, so their values are noted here and
    // differences are compared later. The counts of the fake are compared directly.
    int32_t created0 = 0, reused0 = 0;
    GpuContextCounts(created0, reused0);
    std::unique_ptr<TRoddierCudaContext> context;
    std::string reason;
    // Both start as true, so the false expected for `reused` after the first call must have been
    // written by it.
    bool reused = true, matched = true;
    ASSERT_TRUE(fit.Prepare(fit.Ctx, context, reason, reused, matched)) << reason;
    EXPECT_FALSE(reused);
    EXPECT_EQ(FakeCounts().Created, 1);
    EXPECT_EQ(FakeCounts().Geometry, 1);
    double contextMiB = 0, fftMiB = 0;
    EXPECT_TRUE(context->ContextMemory(contextMiB, fftMiB));
    EXPECT_EQ(contextMiB, 12.5);
    // The optimisation searches from the uploaded start map and reports its record.
    TDoubleImage map(32, 32, 9.0);
    TSearchObjective start, final;
    int32_t passes = 0, evaluations = 0;
    ASSERT_TRUE(RunGpuOptimization(*context, TAdvancedOptions{}, map, start, final, passes, evaluations, reason));
    // The map held 9.0 everywhere before the call, so another value shows that the result was
    // written into it.
    EXPECT_NE(map[3][4], 9.0);
    EXPECT_GE(passes, 1);
    EXPECT_GT(evaluations, 1);
    EXPECT_LE(final.F, start.F);
    // Storing moves the context into the cache and leaves the caller's pointer null. The next
    // Prepare takes it out again, so a context has one owner at a time.
    StoreCachedGpuContext(context, fit.Ctx);
    EXPECT_EQ(context, nullptr);

    // The same geometry: reused, no second create, no second geometry upload.
    ASSERT_TRUE(fit.Prepare(fit.Ctx, context, reason, reused, matched)) << reason;
    EXPECT_TRUE(reused);
    EXPECT_TRUE(matched);
    EXPECT_EQ(FakeCounts().Created, 1);
    EXPECT_EQ(FakeCounts().Geometry, 1);
    StoreCachedGpuContext(context, fit.Ctx);
    // Other geometry arrays of the same sizes: reused, the geometry uploaded again.
    TSimContext moved = fit.Ctx;
    // One fraction changes by 0.01 while all sizes stay equal. The context can be kept, but the
    // comparison must look at the contents of the arrays to notice that the uploaded geometry no
    // longer applies.
    moved.MapFracX[0] += 0.01;
    ASSERT_TRUE(fit.Prepare(moved, context, reason, reused, matched)) << reason;
    EXPECT_TRUE(reused);
    EXPECT_FALSE(matched);
    EXPECT_EQ(FakeCounts().Geometry, 2);
    // Stored together with `moved`, since that is the geometry the context now holds. Storing it
    // with fit.Ctx would make a later comparison match the wrong arrays.
    StoreCachedGpuContext(context, moved);
    // Another wavelength: a new context, the cached one freed.
    TSimContext red = fit.Ctx;
    // The wavelength is given when a context is created, so a new value cannot be served by
    // uploading again.
    red.WavelengthNm = 650;
    ASSERT_TRUE(fit.Prepare(red, context, reason, reused, matched)) << reason;
    EXPECT_FALSE(reused);
    EXPECT_EQ(FakeCounts().Created, 2);
    EXPECT_EQ(FakeCounts().Destroyed, 1);
    StoreCachedGpuContext(context, red);
    int32_t created = 0, reusedCount = 0;
    GpuContextCounts(created, reusedCount);
    // Two created, for 550 and 650 nm, and two reused, for the same and the moved geometry.
    EXPECT_EQ(created - created0, 2);
    EXPECT_EQ(reusedCount - reused0, 2);
    {
        // No reuse: contexts are never kept.
        const TScopedEnv off("RODDIER_CUDA_NO_CONTEXT_REUSE", "1");
        EXPECT_FALSE(ContextReuseAllowed());
        // A context for `red` is in the cache at this point, yet with reuse off it must not be
        // handed out.
        ASSERT_TRUE(fit.Prepare(red, context, reason, reused, matched)) << reason;
        EXPECT_FALSE(reused);
        StoreCachedGpuContext(context, red);
        EXPECT_FALSE(CachedGpuContextHeld());
    }
    ASSERT_TRUE(fit.Prepare(red, context, reason, reused, matched));
    StoreCachedGpuContext(context, red);
    // Switching reuse off frees the held context at once and does not wait for the next Prepare.
    SetContextReuse(false);
    EXPECT_FALSE(CachedGpuContextHeld());
    EXPECT_FALSE(CudaContextReuseEnabled());
    SetContextReuse(true);
    EXPECT_TRUE(CudaContextReuseEnabled());

    // A failing step: its text, the context freed, the cache empty.
    for (const auto& [fail, text] : std::vector<std::pair<const char*, const char*>>{
             {"cuda_upload_modes", "Upload modes: fake: cuda_upload_modes failed"},
             {"cuda_set_pupil_geometry", "Upload pupil geometry: fake: cuda_set_pupil_geometry failed"},
             {"cuda_create_context", "Create CUDA context: fake: no context"}})
    {
        // FAKE_GPU_FAIL names the export of the fake that is to fail. The three cases stop Prepare
        // at different depths, two with a context already created and one without, and all must
        // end with a null pointer and an empty cache.
        const TScopedEnv failing("FAKE_GPU_FAIL", fail);
        EXPECT_FALSE(fit.Prepare(fit.Ctx, context, reason, reused, matched));
        EXPECT_EQ(reason, text);
        EXPECT_EQ(context, nullptr);
        EXPECT_FALSE(CachedGpuContextHeld());
    }
    // Succeeds again once the variable is gone, so a failed step leaves nothing behind that blocks
    // the next attempt.
    ASSERT_TRUE(fit.Prepare(fit.Ctx, context, reason, reused, matched));
    {
        const TScopedEnv failing("FAKE_GPU_FAIL", "cuda_optimize");
        // The context is passed by reference, so it still belongs to the test after a failed
        // optimisation and is freed by the reset below.
        EXPECT_FALSE(RunGpuOptimization(*context, TAdvancedOptions{}, map, start, final, passes, evaluations, reason));
        EXPECT_EQ(reason, "Optimize wavefront: fake: cuda_optimize failed");
    }
    context.reset();
    const TRoddierCudaOptimizeOptions o = GpuOptimizeOptions(TAdvancedOptions{});
    // Size carries the byte count of the record, 80. The other values are the defaults of
    // TAdvancedOptions as they appear in the record.
    EXPECT_EQ(o.Size, 80);
    EXPECT_EQ(o.Adaptive, 0);
    EXPECT_EQ(o.Passes, 3);
    EXPECT_EQ(o.StartStep, 10);
    EXPECT_EQ(o.MinStep, 1);
    EXPECT_EQ(o.IntraTolerance, 0.0005);
    EXPECT_EQ(o.Stall, 2);
}

// Take, store and release from two threads: every context is either in the cache or freed.
TEST(RoddierCoreAdvancedGpu, CacheFromTwoThreads)
{
    const TLoaded loaded(Fake("complete"));
    const TGpuFit fit;
    // Both threads share `fit`, which is const, and keep their context in a local pointer. The
    // cache inside the back end is thus what they compete for.
    auto work = [&](int32_t rounds)
    {
        for (int32_t k = 0; k < rounds; ++k)
        {
            std::unique_ptr<TRoddierCudaContext> context;
            std::string reason;
            bool reused = false, matched = false;
            if (fit.Prepare(fit.Ctx, context, reason, reused, matched))
                StoreCachedGpuContext(context, fit.Ctx);
            // True for k = 0, 7, up to 49, which is 8 times in 50 rounds. These releases fall
            // between the takes and stores of the other thread.
            if (k % 7 == 0)
                ReleaseCachedGpuContext();
        }
    };
    std::thread a(work, 50), b(work, 50);
    a.join();
    b.join();
    // Whatever the last store left in the cache must be freed before counting. The counts are read
    // after both joins, so no thread can still change them.
    ReleaseCachedGpuContext();
    const TFakeCounts c = FakeCounts();
    EXPECT_EQ(c.Created, c.Destroyed);
}

// Images of the forward model of a map of two modes on 48 x 48, for whole fits (60 and -40 nm:
// aberrations whose SOR seed the search can improve on).
struct TGpuPair
{
    TRoddierInstrument Instrument{200, 1000, 3.76, 2, 550, 2.4};
    TRoddierCalibration Calibration;
    TByteMask Mask;
    TDoubleImage Intra, Extra;
    TAdvancedOptions Options;
    TGpuPair()
    {
        // 0.24 / 0.00752 is a diameter of about 31.9 pixels, a radius of about 15.96. Around the
        // centre 23.5 this leaves some 7.5 pixels of border in the 48 x 48 image.
        const double radius = 100 * 2.4 / 1000 / 0.00752 / 2;
        // Has to be set before the calibration is built, since that is computed from the
        // instrument.
        Instrument.DefocusMm = 1.2;
        std::string error;
        BuildRoddierCalibration(Instrument, 1, Calibration, error, radius, 48, 0);
        MakeDiscMask(Mask, 48, 48, 23.5, 23.5, radius);
        TIntArray px, py;
        MaskSampleCoordinates(Mask, px, py);
        TModes modes;
        BuildModeBasis(modes, Mask, 3, false, px, py);
        TDoubleImage truth(48, 48, 0.0);
        AddScaledMode(truth, modes[1].Map, 60, px, py);
        AddScaledMode(truth, modes[3].Map, -40, px, py);
        // The options come before ChooseFFTGrid, which receives them. Later whole fits use the
        // same options.
        Options.ManualGrid = 256;
        Options.ZernikeOrder = 3;
        Options.MaxPasses = 12; // enough for the search to end by its own rule
        Options.InitialStep = 2; // the seed's modes are within a few nm of the truth
        Options.MinStep = 0.5;
        std::string message, profile;
        int32_t n = 0, precise = 0;
        double step = 0;
        bool fallback = false;
        // Delivers the grid size n and the step that InitSimContext needs next; the other outputs
        // are not used here.
        ChooseFFTGrid(message, 48, 48, Instrument, Calibration, Options, n, precise, step, profile, fallback);
        TSimContext ctx;
        InitSimContext(ctx, 48, 48, Mask, Calibration, Instrument, n, 1, step, Options, false);
        // Plane 0 gives the image inside focus and plane 1 the one outside, both from the same
        // true map.
        SimulatePlaneImage(ctx, 0, truth, Intra);
        SimulatePlaneImage(ctx, 1, truth, Extra);
        // Gives both images a gain and a constant background, so a model value of 0.001 becomes
        // 1005. The fit receives these values and not the model's own scale.
        for (TDoubleImage* img : {&Intra, &Extra})
            for (size_t i = 0; i < img->Size(); ++i)
                img->Data()[i] = 1e6 * img->Data()[i] + 5;
    }
    // Const and without other input, so two calls differ only through the back end and the
    // environment in force.
    TWavefrontResult Fit(TAdvancedDiagnostics& d) const
    {
        TWavefrontResult r;
        RunAdvancedDiffractionFit(r, Intra, Extra, Mask, Instrument, Calibration, Options, d);
        return r;
    }
};

TEST(RoddierCoreAdvancedGpu, WholeFitsOnTheFake)
{
    const TGpuPair pair;
    TAdvancedDiagnostics cpu;
    TWavefrontResult cpuResult;
    {
        // The CPU reference comes from the same library with the force variable set, and the block
        // unloads it before the GPU run begins.
        const TLoaded forced(Fake("complete"), "1");
        cpuResult = pair.Fit(cpu);
        EXPECT_EQ(cpu.BackendText, "CPU fallback: RODDIER_FORCE_CPU=1");
        EXPECT_TRUE(cpu.Improved);
    }
    const TLoaded loaded(Fake("complete"));
    // The fake's optimiser searches on what crossed the interface, which carries no amplitudes:
    // its pupil is the aperture's whole cells, not the CPU model's shares of the rim cells, so its
    // fixed-step search ends within one step (1 nm here) of the CPU's. The context goes into the
    // cache.
    TAdvancedDiagnostics d;
    const TWavefrontResult gpuResult = pair.Fit(d);
    EXPECT_EQ(d.BackendText, "CUDA: Fake Device (7.5 GB) FP32");
    EXPECT_EQ(d.OptimizerText, "fixed step (CUDA)");
    EXPECT_EQ(d.StatusText, "Diffraction fit improved both-plane joint objective (CUDA: Fake Device (7.5 GB) FP32).");
    // The start must agree exactly, while the final objective has a margin of 10 percent: the back
    // ends may differ in where the search ends, not in where it begins.
    EXPECT_EQ(d.StartObjective, cpu.StartObjective);
    EXPECT_TRUE(d.Improved);
    EXPECT_LT(d.FinalObjective, 1.1 * cpu.FinalObjective);
    ASSERT_EQ(gpuResult.Coefficients.size(), cpuResult.Coefficients.size());
    for (size_t k = 0; k < gpuResult.Coefficients.size(); ++k)
        EXPECT_NEAR(gpuResult.Coefficients[k].Value, cpuResult.Coefficients[k].Value, 1.0) << k;
    EXPECT_FALSE(d.ContextReused);
    EXPECT_EQ(d.GpuContextMiB, 12.5);
    // Every evaluation simulates both planes, with one transform for each.
    EXPECT_EQ(d.FftCount, 2 * d.Evaluations);
    EXPECT_TRUE(CachedGpuContextHeld());
    // The second fit of the same pair reuses it.
    int32_t created0 = 0, reused0 = 0;
    // Noted after the first fit, so the differences below belong to the second fit alone: none
    // created, one reused.
    GpuContextCounts(created0, reused0);
    pair.Fit(d);
    EXPECT_TRUE(d.ContextReused);
    int32_t created = 0, reused = 0;
    GpuContextCounts(created, reused);
    EXPECT_EQ(created, created0);
    EXPECT_EQ(reused, reused0 + 1);
    EXPECT_EQ(FakeCounts().Created, 1);
    EXPECT_EQ(FakeCounts().Geometry, 1);

    // Fallbacks: the CPU search runs and gives the CPU result; the cache is left empty.
    struct TCase
    {
        const char* Variable;
        const char* Value;
        std::string Backend;
    };
    // The rows fail at increasing depth: before any context is prepared, during the uploads, and
    // in the optimisation itself. The first also meets the context cached by the fits above, which
    // it has to release.
    const TCase fallbacks[] = {
        {"RODDIER_GPU_FREE_MB", "0", "CPU fallback: not enough free GPU memory: DM needs about "},
        {"FAKE_GPU_FAIL", "cuda_upload_modes", "CPU fallback: Upload modes: fake: cuda_upload_modes failed"},
        {"FAKE_GPU_FAIL", "cuda_optimize", "CPU fallback: Optimize wavefront: fake: cuda_optimize failed"},
    };
    for (const TCase& c : fallbacks)
    {
        const TScopedEnv env(c.Variable, c.Value);
        const TWavefrontResult r = pair.Fit(d);
        EXPECT_TRUE(d.BackendText.starts_with(c.Backend)) << d.BackendText;
        EXPECT_EQ(d.StatusText, "Diffraction fit improved both-plane joint objective (" + d.BackendText + ").");
        EXPECT_EQ(d.OptimizerText, "fixed step");
        EXPECT_FALSE(CachedGpuContextHeld()) << c.Value;
        // Exact equality shows that the CPU search began from the untouched start map. A map
        // partly changed by the failed GPU attempt would lead to other numbers.
        EXPECT_EQ(d.FinalObjective, cpu.FinalObjective) << c.Value;
        ASSERT_EQ(r.Coefficients.size(), cpuResult.Coefficients.size());
        for (size_t k = 0; k < r.Coefficients.size(); ++k)
            EXPECT_EQ(r.Coefficients[k].Value, cpuResult.Coefficients[k].Value) << c.Value;
    }
}

} // namespace
} // namespace roddier
