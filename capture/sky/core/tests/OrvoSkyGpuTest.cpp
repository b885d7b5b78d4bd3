// The sky renderer's GPU binding against a CPU stand-in of the library built beside this test
// program: the CPU-then-GPU-then-faster sequence, failures that retire a PSF mode, small work
// and short images kept on the CPU, the trace lines, the floating-point masks and the status text.

#include "capture/sky/core/OrvoSkyGpu.h"

#include "capture/sky/core/OrvoSkySim.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/os/DynLib.h"
#include "testing/OrvoTesting.h"

#include <cfenv>
#include <cmath>
#include <dlfcn.h>
#include <fenv.h>
#include <gtest/gtest.h>
#include <numeric>
#include <stdexcept>

namespace
{

using namespace capture;

const char* const FakeName = "liborvo_skysim_gpu_cuda.so";

class TFake
{
public:
    TFake()
    {
        if (!lib_.Load(framework::ProgramDir() + FakeName) || !lib_.Bind("fake_kss_control", control_) ||
            !lib_.Bind("fake_kss_query", query_))
            throw std::runtime_error("fake library not found: " + lib_.Error());
    }
    void Set(const char* key, double value) { control_(key, value); }
    double Get(const char* key) { return query_(key); }

private:
    platform::TDynLib lib_;
    void (*control_)(const char*, double) = nullptr;
    double (*query_)(const char*) = nullptr;
};

// A fresh state for every test: the loader must not be steered, the table is empty, the fake
// answers normally.
class OrvoSkyGpu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unsetenv("ORVO_GPU");
        ResetSkyGpuTiming();
        SkyGpuEnabled = true;
        SkyGpuForce = false;
        framework::GpuEnabled = true;
    }
    void TearDown() override
    {
        SkyGpuEnabled = true;
        SkyGpuForce = false;
        framework::GpuEnabled = true;
        for (const char* key : {"result", "delay_ms", "throw", "raise_fpe", "reset"})
            Fake().Set(key, 0);
    }
    static TFake& Fake()
    {
        static TFake fake;
        return fake;
    }
};

constexpr double Work = 3000000.0; // above the default minimum

TEST_F(OrvoSkyGpu, SwitchesOffNeitherCreateNorLoad)
{
    const std::string file = framework::ProgramDir() + FakeName;
    if (dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr)
        GTEST_SKIP() << "an earlier test of this process loaded the library";
    SkyGpuEnabled = false;
    EXPECT_FALSE(SkyGpuAvailable());
    EXPECT_EQ(SkyGpuStatusText(), "CPU (GPU off in the settings)");
    SkyGpuEnabled = true;
    framework::GpuEnabled = false;
    EXPECT_FALSE(SkyGpuAvailable());
    EXPECT_FALSE(ShouldUseGpu(0, Work));
    EXPECT_EQ(SkyGpuStatusText(), "CPU (GPU off in the settings)");
    EXPECT_EQ(dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

    framework::GpuEnabled = true;
    EXPECT_TRUE(SkyGpuAvailable());
    EXPECT_EQ(SkyGpuStatusText(), "GPU: Fake Sky GPU");
}

TEST_F(OrvoSkyGpu, CpuFirstThenGpuThenTheFaster)
{
    ASSERT_TRUE(SkyGpuAvailable());
    EXPECT_FALSE(ShouldUseGpu(0, Work)); // the CPU is timed first
    RecordGpuTiming(0, false, Work, 30.0);
    EXPECT_DOUBLE_EQ(SkyGpuTimingOf(0).CpuMsPerWork, 1e-5);
    EXPECT_TRUE(ShouldUseGpu(0, Work)); // then the GPU
    RecordGpuTiming(0, true, Work, 12.0);
    EXPECT_TRUE(ShouldUseGpu(0, Work)); // faster per unit of work
    RecordGpuTiming(0, true, Work, 60.0);
    EXPECT_FALSE(ShouldUseGpu(0, Work)); // every GPU frame refreshes its figure
    RecordGpuTiming(0, false, Work, 1.0);
    EXPECT_DOUBLE_EQ(SkyGpuTimingOf(0).CpuMsPerWork, 1e-5); // the first CPU figure stays
    RecordGpuTiming(0, true, Work, 0.0);
    EXPECT_DOUBLE_EQ(SkyGpuTimingOf(0).GpuMsPerWork, 1e-12);
    EXPECT_TRUE(ShouldUseGpu(0, Work));

    // Small work stays on the CPU and leaves the table alone; the modes are timed apart.
    EXPECT_FALSE(ShouldUseGpu(0, 1999999.0));
    RecordGpuTiming(1, false, 1999999.0, 5.0);
    EXPECT_EQ(SkyGpuTimingOf(1).CpuMsPerWork, 0.0);
    EXPECT_FALSE(ShouldUseGpu(1, Work));
    EXPECT_FALSE(ShouldUseGpu(3, Work));
    EXPECT_FALSE(ShouldUseGpu(0, std::nan("")));

    SkyGpuForce = true;
    EXPECT_TRUE(ShouldUseGpu(2, 1.0));
    EXPECT_FALSE(ShouldUseGpu(3, Work));
}

TEST_F(OrvoSkyGpu, RendersAndRetiresAFailingMode)
{
    const int32_t w = 40, h = 30;
    std::vector<float> image(size_t(w) * h, 1.0f);
    const double stars[] = {20.0, 15.0, 1000.0, -50.0, 3.0, 500.0};
    const double twoSigma2 = 2 * 1.5 * 1.5;
    ASSERT_TRUE(GpuRenderStars(w, h, image, 2, stars, 0, nullptr, twoSigma2, 1.0, 4.765, 7.5, 1.0, 0));
    EXPECT_EQ(Fake().Get("last_count"), 2);
    // Added to the image, not written over it: the background stays, the star's flux arrives.
    const double sum = std::accumulate(image.begin(), image.end(), 0.0);
    EXPECT_NEAR(sum - w * h, 1000.0, 1.0);
    EXPECT_FLOAT_EQ(image[0], 1.0f);

    // An image shorter than the frame is never handed over.
    std::vector<float> shortImage(size_t(w) * h - 1);
    const double calls = Fake().Get("calls");
    EXPECT_FALSE(GpuRenderStars(w, h, shortImage, 1, stars, 0, nullptr, twoSigma2, 1, 4.765, 7.5, 1, 0));
    EXPECT_EQ(Fake().Get("calls"), calls);

    // A non-zero result retires the Moffat mode for good; Gaussian and kernel frames carry on.
    for (int32_t mode : {0, 1, 2})
        RecordGpuTiming(mode, false, Work, 30.0);
    Fake().Set("result", 3);
    EXPECT_FALSE(GpuRenderStars(w, h, image, 1, stars, 1, nullptr, twoSigma2, 2.0, 4.765, 20, 1, 0));
    Fake().Set("result", 0);
    EXPECT_TRUE(SkyGpuTimingOf(1).Failed);
    EXPECT_FALSE(ShouldUseGpu(1, Work));
    RecordGpuTiming(1, true, Work, 1.0);
    EXPECT_FALSE(ShouldUseGpu(1, Work));
    EXPECT_TRUE(ShouldUseGpu(0, Work));
    EXPECT_TRUE(ShouldUseGpu(2, Work));

    // A library that raises inside the call counts as a failure too.
    Fake().Set("throw", 1);
    EXPECT_FALSE(GpuRenderStars(w, h, image, 1, stars, 2, nullptr, twoSigma2, 2.0, 4.765, 20, 1, 0));
    EXPECT_TRUE(SkyGpuTimingOf(2).Failed);
    EXPECT_FALSE(SkyGpuTimingOf(0).Failed);
}

TEST_F(OrvoSkyGpu, ExceptionMasksAroundEveryCall)
{
    const int32_t w = 8, h = 8;
    std::vector<float> image(size_t(w) * h);
    const double star[] = {4.0, 4.0, 100.0};
    Fake().Set("raise_fpe", 1);
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_DIVBYZERO | FE_INVALID);
    const int enabled = fegetexcept();
    EXPECT_TRUE(GpuRenderStars(w, h, image, 1, star, 0, nullptr, 2.0, 1, 4.765, 4, 1, 0));
    const int afterCall = fegetexcept();
    const int pending = fetestexcept(FE_ALL_EXCEPT);
    Fake().Set("throw", 1);
    EXPECT_FALSE(GpuRenderStars(w, h, image, 1, star, 0, nullptr, 2.0, 1, 4.765, 4, 1, 0));
    const int afterThrow = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(Fake().Get("unmasked"), 0);
    EXPECT_EQ(afterCall, enabled);
    EXPECT_EQ(afterThrow, enabled);
    EXPECT_EQ(pending, 0);
}

TEST_F(OrvoSkyGpu, TraceLines)
{
    {
        orvo::testing::TScopedEnv trace("ORVO_GPU_TRACE", "1");
        ::testing::internal::CaptureStderr();
        RecordGpuTiming(1, true, Work, 12.34);
        RecordGpuTiming(2, false, 2.5e7, 250.0);
        RecordGpuTiming(2, false, 100.0, 250.0); // below the minimum: no line
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "OrvoSkyGpu psf 1: GPU 12.3 ms (work 3E6)\nOrvoSkyGpu psf 2: CPU 250.0 ms (work 2.5E7)\n");
    }
    orvo::testing::TScopedEnv trace("ORVO_GPU_TRACE", "");
    ::testing::internal::CaptureStderr();
    RecordGpuTiming(0, true, Work, 1.0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Frames of the renderer: the CPU draws the first, the fake GPU the second with the same result,
// and once the GPU turns slow the CPU takes over again.
TEST_F(OrvoSkyGpu, RendererFollowsTheSequence)
{
    const double oldMin = SkyGpuMinWork;
    SkyGpuMinWork = 1000.0;
    TOrvoSkyView v = DefaultSkyOptics();
    v.Width = 300;
    v.Height = 200;
    TOrvoSkyRender r;
    r.Seed = 0;
    r.PsfMode = TOrvoSkyPsfMode::opMoffat;
    TOrvoDbStars stars;
    for (int32_t i = 0; i < 40; ++i)
        stars.push_back({(i % 8 - 4) * 2e-4, (i / 8 - 2) * 2e-4, float(6 + i % 5), 0.3f});
    TSingleArray cpu, gpu, third;
    Fake().Set("reset", 0);
    EXPECT_EQ(RenderSky(v, r, stars, cpu), 40);
    EXPECT_EQ(Fake().Get("calls"), 0);
    EXPECT_GT(SkyGpuTimingOf(1).CpuMsPerWork, 0.0);
    EXPECT_EQ(RenderSky(v, r, stars, gpu), 40);
    EXPECT_EQ(Fake().Get("calls"), 1);
    EXPECT_EQ(Fake().Get("last_count"), 40);
    ASSERT_EQ(cpu.size(), gpu.size());
    for (size_t i = 0; i < cpu.size(); ++i)
        ASSERT_NEAR(gpu[i], cpu[i], 1e-3 * std::max(1.0f, cpu[i])) << i;

    // The figures decide: a fast device keeps the frames, until a slow GPU frame refreshes its
    // figure and the next frame goes back to the CPU.
    RecordGpuTiming(1, true, 1e6, 0.0);
    EXPECT_TRUE(ShouldUseGpu(1, 1e6));
    Fake().Set("delay_ms", 200);
    RenderSky(v, r, stars, third);
    EXPECT_EQ(Fake().Get("calls"), 2);
    EXPECT_FALSE(ShouldUseGpu(1, 1e6));
    RenderSky(v, r, stars, third);
    EXPECT_EQ(Fake().Get("calls"), 2);
    EXPECT_EQ(third, cpu);

    // A failing call falls back to the CPU pass for the same frame.
    Fake().Set("delay_ms", 0);
    Fake().Set("result", 7);
    SkyGpuForce = true;
    RenderSky(v, r, stars, third);
    EXPECT_EQ(Fake().Get("calls"), 3);
    EXPECT_EQ(third, cpu);
    SkyGpuMinWork = oldMin;
}

} // namespace
