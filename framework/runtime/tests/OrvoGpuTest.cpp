// The GPU library binding against fake libraries built beside this test program: the status texts
// of every way a library can be rejected, the guarded calls, the per-shape decision and the
// floating-point exception masks around every call.

#include "framework/runtime/OrvoGpu.h"

#include "FakeGpuControl.h"

#include <cfenv>
#include <cmath>
#include <complex>
#include <fenv.h>
#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace framework;

namespace
{

// The process-wide instance must load without ORVO_GPU steering it.
TOrvoGpuLibrary& FakeGpu()
{
    // The initialiser of a function-local static runs once, before GpuLibrary is first reached
    // through here. The order matters because a library decides at its first load and does not
    // retry when the environment changes later.
    static bool once = []
    {
        unsetenv("ORVO_GPU");
        return true;
    }();
    (void)once;
    return GpuLibrary();
}

TFakeGpuControl& Control()
{
    // Bound to the CUDA fake, which is the build FakeGpu loads when ORVO_GPU is unset. A switch
    // set here stays set for the tests that follow, so a test that sets error_code or raise_fpe
    // puts it back to 0.
    static TFakeGpuControl control("liborvo_gpu_cuda.so");
    return control;
}

// Values are interleaved as real, imaginary, row by row, so the vector holds 2 * w * h doubles.
// The fixed seed makes a run repeatable.
std::vector<double> RandomComplex(int w, int h, uint64_t seed)
{
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    std::vector<double> v(size_t(2) * w * h);
    for (auto& x : v)
        x = d(gen);
    return v;
}

// The transform by its defining sum.
std::vector<double> DirectDft(const std::vector<double>& in, int w, int h, bool inverse)
{
    std::vector<double> out(in.size());
    // The forward direction has the negative exponent and no scaling; the inverse has the positive
    // one and divides by w * h below, so that forward followed by inverse gives the input back.
    const double sign = inverse ? 1 : -1;
    for (int k = 0; k < h; ++k)
        for (int l = 0; l < w; ++l)
        {
            // k pairs with the row y and the height, l with the column x and the width. With w =
            // 8, the point x = 3, y = 2 lies at 2 * (2 * 8 + 3) = 38 for its real part and 39 for
            // its imaginary part. The cost grows with the square of the point count, 32 * 32 =
            // 1024 terms for 8 x 4, so this suits small fields.
            std::complex<double> s = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    s += std::complex<double>(in[2 * (y * w + x)], in[2 * (y * w + x) + 1]) *
                         std::polar(1.0, sign * 2 * M_PI * (double(k * y) / h + double(l * x) / w));
            if (inverse)
                s /= double(w * h);
            out[2 * (k * w + l)] = s.real();
            out[2 * (k * w + l) + 1] = s.imag();
        }
    return out;
}

double MaxDiff(const std::vector<double>& a, const std::vector<double>& b)
{
    // The largest absolute difference of a single component, not of a complex magnitude. The loop
    // runs over a, so b must be at least as long.
    double m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

} // namespace

// One library name under one ORVO_GPU setting, where nullopt leaves the variable unset. The kind
// ogkNone also stands for a failed load: Load must then return false and Proc must return null.
struct TStatusCase
{
    const char* baseName;
    std::optional<std::string> orvoGpu;
    const char* status;
    TOrvoGpuKind kind;
};

TEST(OrvoGpuLibrary, StatusOfEveryOutcome)
{
    // Unset, the variable lets CUDA be tried before Vulkan, and an unknown word such as "anything"
    // acts the same way. Blanks and letter case do not count: " CUDA " selects CUDA and "Off" is
    // reported as "off". Naming one build keeps the other out, so fakeabi with " CUDA " ends on
    // the CPU although its Vulkan build would load. When both fail, the reasons are joined in the
    // order of the attempts.
    const TStatusCase cases[] = {
        {"orvo_gpu", std::nullopt, "GPU: Fake CUDA", TOrvoGpuKind::ogkCuda},
        {"orvo_gpu", "vulkan", "GPU: Fake Vulkan", TOrvoGpuKind::ogkVulkan},
        {"orvo_gpu", " CUDA ", "GPU: Fake CUDA", TOrvoGpuKind::ogkCuda},
        {"orvo_gpu", "0", "CPU (ORVO_GPU=0)", TOrvoGpuKind::ogkNone},
        {"orvo_gpu", "Off", "CPU (ORVO_GPU=off)", TOrvoGpuKind::ogkNone},
        {"orvo_gpu", " cpu", "CPU (ORVO_GPU=cpu)", TOrvoGpuKind::ogkNone},
        // CUDA rejected for its ABI, Vulkan taken: the rejected build leaves no trace.
        {"fakeabi", std::nullopt, "GPU: Fake Vulkan", TOrvoGpuKind::ogkVulkan},
        {"fakeabi", " CUDA ", "CPU (libfakeabi_cuda.so: ABI 2, needed 1)", TOrvoGpuKind::ogkNone},
        {"fakeabi", "anything", "GPU: Fake Vulkan", TOrvoGpuKind::ogkVulkan},
        {"fakebad", std::nullopt,
         "CPU (libfakebad_cuda.so: ABI 2, needed 1; libfakebad_vulkan.so: self test failed (no device))",
         TOrvoGpuKind::ogkNone},
        {"fakeexp", std::nullopt, "CPU (libfakeexp_cuda.so: exports missing)", TOrvoGpuKind::ogkNone},
        {"nosuch", std::nullopt, "CPU (no GPU library nosuch)", TOrvoGpuKind::ogkNone},
        // A file that is no library gives no reason.
        {"broken", std::nullopt, "CPU (no GPU library broken)", TOrvoGpuKind::ogkNone},
    };
    for (const auto& c : cases)
    {
        TScopedEnv env("ORVO_GPU", c.orvoGpu);
        // A fresh object for each row, because an instance makes a single load attempt. The
        // variable has to be in place before Load, which is where it takes effect.
        TOrvoGpuLibrary lib(c.baseName, "kx_abi_version", 1, "kx_self_test");
        EXPECT_EQ(lib.Status(), "CPU");
        EXPECT_EQ(lib.Load(), c.kind != TOrvoGpuKind::ogkNone) << c.baseName << " " << c.orvoGpu.value_or("-");
        EXPECT_EQ(lib.Status(), c.status) << c.baseName << " " << c.orvoGpu.value_or("-");
        EXPECT_EQ(lib.Kind(), c.kind) << c.baseName;
        EXPECT_TRUE(lib.Attempted());
        EXPECT_EQ(lib.Proc("kx_fft2d") != nullptr, c.kind != TOrvoGpuKind::ogkNone) << c.baseName;
    }
}

// The status text stays fixed; with tracing on, the trace names the missing functions.
TEST(OrvoGpuLibrary, TraceNamesTheMissingExports)
{
    TScopedEnv gpu("ORVO_GPU", std::nullopt);
    TScopedEnv trace("ORVO_GPU_TRACE", "1");
    // The fake lacks the self test export, which is what the trace has to name. Standard error is
    // captured around Load alone, and the text is searched rather than compared, so other trace
    // lines may surround it.
    TOrvoGpuLibrary lib("fakeexp", "kx_abi_version", 1, "kx_self_test");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(lib.Load());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("libfakeexp_cuda.so: missing kx_self_test"), std::string::npos) << err;
    EXPECT_EQ(lib.Status(), "CPU (libfakeexp_cuda.so: exports missing)");
}

TEST(OrvoGpuLibrary, LoadsOnceAndHandsOutExports)
{
    TOrvoGpuLibrary lib("orvo_gpu", "kx_abi_version", 1, "kx_self_test");
    EXPECT_EQ(lib.Proc("kx_fft2d"), nullptr); // nothing loaded yet
    {
        // The inner scope ends the "off" setting before the second Load, so that call would
        // succeed if the library tried again.
        TScopedEnv env("ORVO_GPU", "off");
        EXPECT_FALSE(lib.Load());
    }
    EXPECT_FALSE(lib.Load()); // not retried once the environment allows it
    EXPECT_EQ(lib.Status(), "CPU (ORVO_GPU=off)");

    TScopedEnv env("ORVO_GPU", std::nullopt);
    TOrvoGpuLibrary good("orvo_gpu", "kx_abi_version", 1, "kx_self_test");
    // A second instance is unaffected by the first one's refusal: the outcome belongs to the
    // object, not to the process.
    ASSERT_TRUE(good.Load());
    EXPECT_EQ(good.DeviceName(), "Fake CUDA");
    EXPECT_NE(good.Proc("kx_fft_project"), nullptr);
    EXPECT_EQ(good.Proc("kx_no_such_export"), nullptr);
    // Another ABI requirement rejects the same file.
    TOrvoGpuLibrary newer("orvo_gpu", "kx_abi_version", 3, "kx_self_test");
    // Both builds report ABI 1, so each is turned down in turn and the status lists both files.
    EXPECT_FALSE(newer.Load());
    EXPECT_EQ(newer.Status(), "CPU (liborvo_gpu_cuda.so: ABI 1, needed 3; liborvo_gpu_vulkan.so: ABI 1, needed 3)");
}

TEST(OrvoGpu, TransformsThroughTheLibrary)
{
    ASSERT_EQ(FakeGpu().Status(), "GPU: Fake CUDA");
    ASSERT_TRUE(GpuFftAvailable());
    EXPECT_EQ(GpuStatusText(), "GPU: Fake CUDA");
    EXPECT_TRUE(GpuFftSupported(512));
    EXPECT_FALSE(GpuFftSupported(100));
    EXPECT_TRUE(GpuProjectAvailable());
    EXPECT_TRUE(GpuDoublePrecision());

    const int w = 8, h = 4;
    // Width and height differ so that a mix-up of rows and columns would show in the comparison.
    // The input is kept because the transform works in place.
    const auto input = RandomComplex(w, h, 7);
    auto data = input;
    // The old text proves that a successful call clears the error instead of leaving it as it was.
    std::string error = "stale";
    ASSERT_TRUE(GpuFft2D(w, h, false, data.data(), error));
    EXPECT_EQ(error, "");
    EXPECT_LT(MaxDiff(data, DirectDft(input, w, h, false)), 1e-12);
    ASSERT_TRUE(GpuFft2D(w, h, true, data.data(), error));
    // The inverse already includes the division by w * h, so the caller must not scale again.
    EXPECT_LT(MaxDiff(data, input), 1e-14);

    // Weights of one and the filtered field at the end: the projection gives its input back.
    std::vector<double> weights(size_t(w) * h, 1.0), known(input.size(), 0.0);
    std::vector<uint8_t> mask(size_t(w) * h, 0);
    data = input;
    ASSERT_TRUE(GpuFftProject(w, h, 1, 2, data.data(), weights.data(), known.data(), mask.data(), error));
    EXPECT_LT(MaxDiff(data, input), 1e-14);
}

TEST(OrvoGpu, FailedCallsExplainThemselves)
{
    FakeGpu();
    std::vector<double> data(2 * 16 * 16, 1.0);
    std::string error;
    // The fake now fails its calls with code 7. The error text joins the library's own message
    // with that code, while GpuLastError returns the message alone.
    Control().Set("error_code", 7);
    EXPECT_FALSE(GpuFft2D(16, 16, false, data.data(), error));
    EXPECT_EQ(error, "fake failure (7)");
    std::vector<double> weights(256, 1.0), known(512, 0.0);
    std::vector<uint8_t> mask(256, 0);
    EXPECT_FALSE(GpuFftProject(16, 16, 1, 0, data.data(), weights.data(), known.data(), mask.data(), error));
    EXPECT_EQ(error, "fake failure (7)");
    EXPECT_EQ(GpuLastError(), "fake failure");
    // Set back before the settings switch is tried, otherwise the last transform of this test and
    // those of later tests would fail too.
    Control().Set("error_code", 0);

    // The switch is read at each call, not at load time: the library is already loaded, yet
    // availability, size support, decision and both transforms now refuse, with the settings as
    // the reason.
    GpuEnabled = false;
    EXPECT_FALSE(GpuFftAvailable());
    EXPECT_EQ(GpuStatusText(), "CPU (GPU off in the settings)");
    EXPECT_FALSE(GpuFft2D(16, 16, false, data.data(), error));
    EXPECT_EQ(error, "CPU (GPU off in the settings)");
    EXPECT_FALSE(GpuFftProject(16, 16, 1, 0, data.data(), weights.data(), known.data(), mask.data(), error));
    EXPECT_EQ(error, "CPU (GPU off in the settings)");
    EXPECT_FALSE(GpuFftSupported(16));
    EXPECT_EQ(GpuFftDecision(512, 512, false, false, 0), TOrvoGpuFFTStep::ofsCpu);
    // The flag is shared by the whole process. Turning it on again needs no reload, as the next
    // call shows.
    GpuEnabled = true;
    EXPECT_TRUE(GpuFft2D(16, 16, false, data.data(), error));
}

// One round of the protocol: GpuFftDecision must answer with step, then ok and ms are handed to
// GpuFftRecord as its result.
struct TRecordStep
{
    TOrvoGpuFFTStep step;
    bool ok;
    double ms;
};

// A square shape with the rounds it goes through and the answer it must settle on. Records are
// kept per shape between calls, so a new row needs a size and direction that nothing else has
// recorded.
struct TDecisionCase
{
    int size;
    std::vector<TRecordStep> steps; // what the caller records after each decision
    TOrvoGpuFFTStep final;
};

TEST(OrvoGpu, DecisionPerShape)
{
    FakeGpu();
    using S = TOrvoGpuFFTStep;
    // A shape is warmed up, timed on the GPU, timed on the CPU and then settled. With 5 ms against
    // 10 ms the GPU wins, with 10 against 5 the CPU; the tie at 7 goes to the CPU, so the GPU has
    // to be strictly faster. A failed warm-up or GPU timing settles on the CPU at once, without
    // the remaining rounds.
    const TDecisionCase cases[] = {
        {256, {{S::ofsWarm, true, 0}, {S::ofsTimeGpu, true, 5}, {S::ofsTimeCpu, true, 10}}, S::ofsGpu},
        {128, {{S::ofsWarm, true, 0}, {S::ofsTimeGpu, true, 10}, {S::ofsTimeCpu, true, 5}}, S::ofsCpu},
        {64, {{S::ofsWarm, true, 0}, {S::ofsTimeGpu, true, 7}, {S::ofsTimeCpu, true, 7}}, S::ofsCpu},
        {32, {{S::ofsWarm, false, 0}}, S::ofsCpu},
        {16, {{S::ofsWarm, true, 0}, {S::ofsTimeGpu, false, 1}}, S::ofsCpu},
    };
    for (const auto& c : cases)
    {
        for (const auto& r : c.steps)
        {
            EXPECT_EQ(GpuFftDecision(c.size, c.size, false, true, 0), r.step) << c.size;
            GpuFftRecord(c.size, c.size, false, r.step, r.ok, r.ms);
        }
        // Asked twice without a record in between, to show that the settled answer is stable.
        for (int again = 0; again < 2; ++again)
            EXPECT_EQ(GpuFftDecision(c.size, c.size, false, true, 0), c.final) << c.size;
    }
    // The chosen GPU route failing later moves the shape to the CPU for good.
    GpuFftRecord(256, 256, false, S::ofsGpu, false, 0);
    EXPECT_EQ(GpuFftDecision(256, 256, false, false, 0), S::ofsCpu);
    // The inverse direction is a shape of its own; size and support rules come first.
    EXPECT_EQ(GpuFftDecision(128, 128, true, false, 0), S::ofsWarm);
    // The last argument is a minimum point count: 128 * 128 = 16384 points fall one short of
    // 16385. The line before returned ofsWarm for the same shape, so the CPU answer comes from the
    // size rule and not from a record.
    EXPECT_EQ(GpuFftDecision(128, 128, true, false, 128 * 128 + 1), S::ofsCpu);
    EXPECT_EQ(GpuFftDecision(100, 128, true, false, 0), S::ofsCpu);
}

TEST(OrvoGpu, TraceLineAfterTheCpuTiming)
{
    FakeGpu();
    using S = TOrvoGpuFFTStep;
    TScopedEnv env("ORVO_GPU_TRACE", "1");
    GpuFftRecord(1024, 512, true, S::ofsWarm, true, 0);
    GpuFftRecord(1024, 512, true, S::ofsTimeGpu, true, 12.4);
    // Capture starts after the first two records, so the exact comparison covers the output of the
    // CPU timing alone. Times are rounded to whole milliseconds: 12.4 becomes 12 and 30.6 becomes
    // 31.
    testing::internal::CaptureStderr();
    GpuFftRecord(1024, 512, true, S::ofsTimeCpu, true, 30.6);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "OrvoGpu FFT 1024 x 512 inverse: GPU 12 ms, CPU 31 ms -> GPU\n");

    // No GPU timing yet: no line; no variable: no line.
    testing::internal::CaptureStderr();
    GpuFftRecord(2048, 2048, false, S::ofsTimeCpu, true, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // An empty value counts as tracing off. This object is destroyed before env, so the settings
    // are undone in reverse order.
    TScopedEnv off("ORVO_GPU_TRACE", "");
    GpuFftRecord(1024, 1024, false, S::ofsWarm, true, 0);
    GpuFftRecord(1024, 1024, false, S::ofsTimeGpu, true, 9);
    testing::internal::CaptureStderr();
    GpuFftRecord(1024, 1024, false, S::ofsTimeCpu, true, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(OrvoGpuFpu, MaskAndRestore)
{
    const int trapped = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW;
    // Flags left by earlier code would spoil the final check that none is set.
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(trapped);
    const TGpuFpuMask mask = GpuMaskFpuExceptions();
    EXPECT_EQ(fegetexcept(), 0);
    // Volatile keeps the compiler from working out the division in advance, so it really happens
    // at run time while the traps are off.
    volatile double zero = 0.0;
    volatile double r = 1.0 / zero; // would trap without the mask
    (void)r;
    // Restoring brings back the trapped set and also drops the divide-by-zero flag raised in
    // between, as the next two checks demand.
    GpuRestoreFpuExceptions(mask);
    EXPECT_EQ(fegetexcept(), trapped);
    EXPECT_EQ(fetestexcept(FE_ALL_EXCEPT), 0);
    // The trap set belongs to the thread and would outlive this test, so it is switched off by
    // hand.
    fedisableexcept(FE_ALL_EXCEPT);
}

// The fake divides by zero in every transform and counts the calls that came in with an
// exception unmasked: with traps enabled here, an unguarded call would end the program.
TEST(OrvoGpuFpu, EveryLibraryCallIsMasked)
{
    FakeGpu();
    Control().Set("reset_counts", 0);
    // The control calls are made while the traps are still off; they are switched on just before
    // the calls under test.
    Control().Set("raise_fpe", 1);
    const int trapped = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW;
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(trapped);

    {
        TScopedEnv env("ORVO_GPU", std::nullopt);
        // The shared instance is loaded already, so a new one is needed to run the load-time calls
        // with traps enabled.
        TOrvoGpuLibrary good("orvo_gpu", "kx_abi_version", 1, "kx_self_test");
        good.Load(); // ABI version and self test
    }
    std::vector<double> data(2 * 8 * 8, 1.0), weights(64, 1.0), known(128, 0.0);
    std::vector<uint8_t> mask(64, 0);
    std::string error;
    EXPECT_TRUE(GpuFftSupported(8));
    EXPECT_TRUE(GpuFft2D(8, 8, false, data.data(), error));
    EXPECT_TRUE(GpuFftProject(8, 8, 1, 0, data.data(), weights.data(), known.data(), mask.data(), error));
    GpuLastError();
    GpuDoublePrecision();

    // After all the calls the caller's trap set is unchanged and no flag has leaked out of the
    // fake's divisions.
    EXPECT_EQ(fegetexcept(), trapped);
    EXPECT_EQ(fetestexcept(FE_ALL_EXCEPT), 0);
    fedisableexcept(FE_ALL_EXCEPT);
    Control().Set("raise_fpe", 0);
    EXPECT_EQ(Control().Get("unmasked_calls"), 0);
    // Without a counted transform, the zero above would prove nothing.
    EXPECT_GE(Control().Get("fft_calls"), 1);
}
