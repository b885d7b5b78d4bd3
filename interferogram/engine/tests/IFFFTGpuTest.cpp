// The GPU route of the FFT service against the fake GPU library beside this program: the per-shape
// decision (warm-up, timing, fixed), a slow, a fast and a failing device, the band-limited
// projection on both routes and its own decision.
//
// The fake is made slow by a delay and fast by its memory of earlier answers: a timed call on an
// input it has seen before returns at once, so the measured GPU time is far below the CPU's.

#include "IFFFTTestUtil.h"
#include "framework/runtime/OrvoGpu.h"
#include "framework/runtime/tests/FakeGpuControl.h"
#include "interferogram/engine/IFFFT.h"

#include <gtest/gtest.h>
#include <regex>

using namespace interferogram;
using iffft_test::Clone;
using iffft_test::RandomImage;
using iffft_test::RelError;

namespace
{

class IFFFTGpu : public testing::Test
{
protected:
    static void SetUpTestSuite() { unsetenv("ORVO_GPU"); }
    void SetUp() override
    {
        ASSERT_EQ(framework::GpuStatusText(), "GPU: Fake CUDA");
        fake().Set("reset_counts", 0);
    }
    void TearDown() override
    {
        for (const char* key : {"error_code", "delay_ms", "memo", "any_size", "raise_fpe"})
            fake().Set(key, 0);
        UseFFTW = true;
        UseGPU = true;
        GPUMinPixels = 65536;
    }
    static TFakeGpuControl& fake()
    {
        static TFakeGpuControl control("liborvo_gpu_cuda.so");
        return control;
    }
    static double GpuCalls() { return fake().Get("fft_calls"); }
    // Warms the shape up and makes its timed decision with the fast device. The decision compares
    // measured times, so a run preempted on a loaded machine may lose it to the CPU: the timed run
    // is repeated from the undecided state a few times before the test counts it as lost.
    static void DecideWithFastDevice(const TComplexImage& input, bool inverse, int32_t threads)
    {
        const int32_t w = input.Width(), h = input.Height();
        TComplexImage warm = Clone(input);
        ASSERT_TRUE(TryComplexFFT2D(warm, inverse, threads));
        for (int attempt = 0; attempt < 8 && GetShapeState(w, h, inverse) != 2; ++attempt)
        {
            if (attempt > 0)
                SetShapeState(w, h, inverse, 1);
            TComplexImage timed = Clone(input);
            ASSERT_TRUE(TryComplexFFT2D(timed, inverse, threads));
        }
    }
};

// A weight that keeps a disc of low frequencies (natural order), and a mask of the left half.
TDoubleImage LowPass(int32_t w, int32_t h, double radius)
{
    TDoubleImage weights(h, w, 0.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const double fy = y < h / 2 ? y : y - h, fx = x < w / 2 ? x : x - w;
            weights[y][x] = std::hypot(fx / w, fy / h) < radius ? 1.0 : 0.0;
        }
    return weights;
}

TByteMask LeftHalf(int32_t w, int32_t h)
{
    TByteMask mask(h, w, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w / 2; ++x)
            mask[y][x] = 1;
    return mask;
}

} // namespace

TEST_F(IFFFTGpu, NewShapeIsWarmedTimedThenFixed)
{
    const TComplexImage input = RandomImage(512, 512, 1);
    TComplexImage expected = Clone(input);
    ASSERT_TRUE(CpuComplexFFT2D(expected, false, 4));

    TComplexImage c = Clone(input);
    ASSERT_TRUE(TryComplexFFT2D(c, false, 4)); // warm-up: both routes, the CPU result kept
    EXPECT_EQ(GpuCalls(), 1);
    EXPECT_EQ(GetShapeState(512, 512, false), 1);
    EXPECT_LT(RelError(c, expected), 1e-15);

    c = Clone(input);
    ASSERT_TRUE(TryComplexFFT2D(c, false, 4)); // timing: both routes again
    EXPECT_EQ(GpuCalls(), 2);
    const int32_t state = GetShapeState(512, 512, false);
    EXPECT_TRUE(state == 2 || state == 3) << state;
    EXPECT_GT(GetShapeRatio(512, 512, false), 0);
    EXPECT_LT(RelError(c, expected), 1e-15);

    for (int i = 0; i < 2; ++i) // from now on one route only
    {
        c = Clone(input);
        ASSERT_TRUE(TryComplexFFT2D(c, false, 4));
        EXPECT_LT(RelError(c, expected), 1e-12);
    }
    EXPECT_EQ(GpuCalls(), state == 2 ? 4 : 2);
    EXPECT_EQ(GetShapeState(512, 512, false), state);
    EXPECT_EQ(GetShapeState(512, 512, true), 0); // the inverse is another shape
}

TEST_F(IFFFTGpu, FastDeviceIsChosen)
{
    UseFFTW = false; // the built-in transform on one thread: a slow CPU route
    fake().Set("memo", 1);
    const TComplexImage input = RandomImage(512, 256, 2);
    TComplexImage expected = Clone(input);
    ASSERT_TRUE(CpuComplexFFT2D(expected, true, 1));
    DecideWithFastDevice(input, true, 1);
    EXPECT_EQ(GetShapeState(512, 256, true), 2);
    EXPECT_LT(GetShapeRatio(512, 256, true), 1);

    // A new input of the shape: the GPU alone, with the result of the CPU route.
    fake().Set("memo", 0);
    const double before = GpuCalls();
    TComplexImage other = RandomImage(512, 256, 3), otherCpu = Clone(other);
    ASSERT_TRUE(TryComplexFFT2D(other, true, 1));
    ASSERT_TRUE(CpuComplexFFT2D(otherCpu, true, 1));
    EXPECT_EQ(GpuCalls(), before + 1);
    EXPECT_LT(RelError(other, otherCpu), 1e-12);

    // A later GPU failure moves the shape to the CPU for good.
    fake().Set("error_code", 3);
    other = Clone(input);
    ASSERT_TRUE(TryComplexFFT2D(other, true, 1));
    EXPECT_LT(RelError(other, expected), 1e-15);
    EXPECT_EQ(GetShapeState(512, 256, true), 3);
}

TEST_F(IFFFTGpu, SlowDeviceIsDroppedWithATraceLine)
{
    fake().Set("delay_ms", 150);
    TScopedEnv trace("ORVO_GPU_TRACE", "1");
    TComplexImage c = RandomImage(256, 512, 4);
    ASSERT_TRUE(TryComplexFFT2D(c, false, 0));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(TryComplexFFT2D(c, false, 0));
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(IFFFT 256 x 512: GPU \d+\.\d ms, CPU \d+\.\d ms -> CPU\n)")))
        << line;
    EXPECT_EQ(GetShapeState(256, 512, false), 3);
    EXPECT_GE(GetShapeRatio(256, 512, false), 1.5);
    const double before = GpuCalls();
    ASSERT_TRUE(TryComplexFFT2D(c, false, 0));
    EXPECT_EQ(GpuCalls(), before);

    // Its projection goes to the CPU without a trial. (The inverse transforms inside it are
    // put on the CPU beforehand, so that they add no trials and no lines of their own.)
    SetShapeState(256, 512, true, 3);
    const TDoubleImage weights = LowPass(256, 512, 0.2);
    const TComplexImage known = RandomImage(256, 512, 5);
    testing::internal::CaptureStderr();
    BandLimitedProject(c, weights, known, LeftHalf(256, 512), 3, 1);
    const std::string skip = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(
        skip, std::regex(R"(IFFFT project 256 x 512: FFT GPU / CPU \d+\.\d\d -> CPU \(not measured\)\n)")))
        << skip;
    EXPECT_EQ(GetShapeState(-256, 512, false), 3);
    EXPECT_EQ(fake().Get("project_calls"), 0);
}

TEST_F(IFFFTGpu, FailingDeviceStaysOnTheCpu)
{
    fake().Set("error_code", 5);
    const TComplexImage input = RandomImage(1024, 128, 6);
    TComplexImage expected = Clone(input);
    ASSERT_TRUE(CpuComplexFFT2D(expected, false, 2));
    TComplexImage c = Clone(input);
    ASSERT_TRUE(TryComplexFFT2D(c, false, 2));
    EXPECT_EQ(GetShapeState(1024, 128, false), 3);
    EXPECT_LT(RelError(c, expected), 1e-15);
    c = Clone(input);
    ASSERT_TRUE(TryComplexFFT2D(c, false, 2));
    EXPECT_EQ(GpuCalls(), 1);
}

TEST_F(IFFFTGpu, GpuCarriesWhatTheCpuCannot)
{
    UseFFTW = false;
    fake().Set("any_size", 1);
    GPUMinPixels = 100 * 60;
    const TComplexImage input = RandomImage(100, 60, 7);
    TComplexImage c = Clone(input);
    ASSERT_TRUE(TryComplexFFT2D(c, false, 1));
    EXPECT_EQ(GetShapeState(100, 60, false), 2);
    UseFFTW = true;
    TComplexImage expected = Clone(input);
    ASSERT_TRUE(CpuComplexFFT2D(expected, false, 1));
    EXPECT_LT(RelError(c, expected), 1e-10);
    // Below the size limit the route is never asked.
    TComplexImage small = RandomImage(50, 60, 8);
    ASSERT_TRUE(TryComplexFFT2D(small, false, 1));
    EXPECT_EQ(GetShapeState(50, 60, false), 0);
}

// An empty array is refused on the GPU route as on the CPU route, before the library is asked.
TEST_F(IFFFTGpu, EmptyArrayNeverReachesTheLibrary)
{
    const int32_t w = 256, h = 512;
    TComplexImage c;
    SetShapeState(w, h, false, 2); // both routes decided for the GPU
    SetShapeState(-w, h, false, 2);
    EXPECT_FALSE(TimedGpuFFT2D(c, false, 1));
    EXPECT_FALSE(TryComplexFFT2D(c, false, 1));
    const TComplexImage known = RandomImage(w, h, 31);
    EXPECT_FALSE(GpuBandLimitedProject(c, LowPass(w, h, 0.1), known, LeftHalf(w, h), 1, 0));
    EXPECT_THROW(BandLimitedProject(c, LowPass(w, h, 0.1), known, LeftHalf(w, h), 1, 0), EIFFFTError);
    EXPECT_EQ(GpuCalls(), 0);
    EXPECT_EQ(fake().Get("project_calls"), 0);
    EXPECT_EQ(GetShapeState(-w, h, false), 2); // bad input is no GPU failure
}

TEST_F(IFFFTGpu, BackendTextNamesTheGpu)
{
    EXPECT_EQ(FFTBackendText(), "GPU: Fake CUDA (large arrays), FFTW 3 (libfftw3.so.3), threads");
    UseGPU = false;
    EXPECT_EQ(FFTBackendText(), "FFTW 3 (libfftw3.so.3), threads");
}

struct TProjectCase
{
    int32_t iterations;
    int32_t flags;
};

TEST_F(IFFFTGpu, ProjectionSameOnBothRoutes)
{
    const int32_t w = 64, h = 32;
    const TDoubleImage weights = LowPass(w, h, 0.15);
    const TComplexImage known = RandomImage(w, h, 9);
    const TByteMask mask = LeftHalf(w, h);
    const TProjectCase cases[] = {{1, 0}, {3, 0}, {3, 1}, {1, 2}, {4, 3}};
    for (const auto& pc : cases)
    {
        const TComplexImage input = RandomImage(w, h, 10);
        TComplexImage cpu = Clone(input), gpu = Clone(input);
        CpuBandLimitedProject(cpu, weights, known, mask, pc.iterations, pc.flags);
        ASSERT_TRUE(GpuBandLimitedProject(gpu, weights, known, mask, pc.iterations, pc.flags));
        EXPECT_LT(RelError(gpu, cpu), 1e-12) << pc.iterations << " " << pc.flags;
    }
    // Flags 2 with one iteration: weighted and transformed back, nothing re-imposed.
    TComplexImage c = RandomImage(w, h, 11), manual = Clone(c);
    CpuBandLimitedProject(c, weights, known, mask, 1, 2);
    ComplexFFT2D(manual, false);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            manual.Re(y, x) *= weights[y][x];
            manual.Im(y, x) *= weights[y][x];
        }
    ComplexFFT2D(manual, true);
    EXPECT_LT(RelError(c, manual), 1e-15);
    // Zero iterations: unchanged.
    TComplexImage same = RandomImage(w, h, 12);
    const TComplexImage before = Clone(same);
    BandLimitedProject(same, weights, known, mask, 0, 1);
    EXPECT_EQ(same, before);
    // A failing library leaves the field unchanged.
    fake().Set("error_code", 2);
    EXPECT_FALSE(GpuBandLimitedProject(same, weights, known, mask, 2, 0));
    EXPECT_EQ(same, before);
    // Weights that do not cover the field are refused.
    EXPECT_THROW(CpuBandLimitedProject(same, LowPass(32, 32, 0.2), known, mask, 1, 0), EIFFFTError);
}

TEST_F(IFFFTGpu, ProjectionWaitsForItsTransformsThenDecides)
{
    // Transforms of a shape undecided: its projection runs on the CPU and is not tried.
    {
        TComplexImage c = RandomImage(128, 512, 21);
        BandLimitedProject(c, LowPass(128, 512, 0.1), RandomImage(128, 512, 22), LeftHalf(128, 512), 2, 1);
        EXPECT_EQ(GetShapeState(-128, 512, false), 0);
        EXPECT_EQ(fake().Get("project_calls"), 0);
    }

    const int32_t w = 256, h = 256;
    const TDoubleImage weights = LowPass(w, h, 0.1);
    const TComplexImage known = RandomImage(w, h, 13);
    const TByteMask mask = LeftHalf(w, h);
    const TComplexImage input = RandomImage(w, h, 14);
    auto project = [&](TComplexImage& c) { BandLimitedProject(c, weights, known, mask, 6, 1); };
    TComplexImage c;

    // Decide the forward transform with a fast device.
    UseFFTW = false;
    fake().Set("memo", 1);
    DecideWithFastDevice(input, false, 1);
    ASSERT_EQ(GetShapeState(w, h, false), 2);
    UseFFTW = true;

    TComplexImage expected = Clone(input);
    CpuBandLimitedProject(expected, weights, known, mask, 6, 1);

    c = Clone(input);
    project(c); // warm-up with one GPU iteration
    EXPECT_EQ(GetShapeState(-w, h, false), 1);
    EXPECT_EQ(fake().Get("project_calls"), 1);
    EXPECT_LT(RelError(c, expected), 1e-12);

    // The fast device has seen this two-iteration run before. The decision compares measured
    // times, so a run preempted on a loaded machine may lose it: the timed run is repeated from
    // the undecided state a few times before the test counts it as lost.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        if (attempt > 0)
            SetShapeState(-w, h, false, 1);
        TComplexImage prime = Clone(input);
        ASSERT_TRUE(GpuBandLimitedProject(prime, weights, known, mask, 2, 1));
        c = Clone(input);
        project(c);
        if (GetShapeState(-w, h, false) == 2)
            break;
    }
    EXPECT_EQ(GetShapeState(-w, h, false), 2);
    EXPECT_LT(RelError(c, expected), 1e-12);

    fake().Set("memo", 0);
    const double calls = fake().Get("project_calls");
    c = Clone(input);
    project(c);
    EXPECT_EQ(fake().Get("project_calls"), calls + 1);
    EXPECT_LT(RelError(c, expected), 1e-12);

    // A GPU failure moves it to the CPU for good.
    fake().Set("error_code", 4);
    c = Clone(input);
    project(c);
    EXPECT_EQ(GetShapeState(-w, h, false), 3);
    EXPECT_LT(RelError(c, expected), 1e-12);
}

TEST_F(IFFFTGpu, SlowProjectionIsMeasuredAndDropped)
{
    const int32_t w = 512, h = 128;
    // A first transform that fails on the GPU decides the shape for the CPU without a ratio.
    fake().Set("error_code", 1);
    TComplexImage t = RandomImage(w, h, 15);
    ASSERT_TRUE(TryComplexFFT2D(t, false, 0));
    ASSERT_EQ(GetShapeState(w, h, false), 3);
    ASSERT_EQ(GetShapeRatio(w, h, false), 0);
    fake().Set("error_code", 0);

    SetShapeState(w, h, true, 3); // the inverse transforms inside the projection stay on the CPU
    fake().Set("delay_ms", 150);
    const TDoubleImage weights = LowPass(w, h, 0.1);
    const TComplexImage known = RandomImage(w, h, 16);
    const TByteMask mask = LeftHalf(w, h);
    TComplexImage c = RandomImage(w, h, 17);
    BandLimitedProject(c, weights, known, mask, 4, 0);
    EXPECT_EQ(GetShapeState(-w, h, false), 1);
    TScopedEnv trace("ORVO_GPU_TRACE", "yes");
    testing::internal::CaptureStderr();
    BandLimitedProject(c, weights, known, mask, 4, 0);
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        std::regex_match(line, std::regex(R"(IFFFT project 512 x 128 x 4: GPU \d+\.\d ms, CPU \d+\.\d ms -> CPU\n)")))
        << line;
    EXPECT_EQ(GetShapeState(-w, h, false), 3);
    EXPECT_EQ(fake().Get("project_calls"), 2);
}

// Traps on: the service's calls into the library and into FFTW run with the exceptions masked.
TEST_F(IFFFTGpu, FloatingPointTrapsStayOffInsideLibraries)
{
    fake().Set("raise_fpe", 1);
    const int trapped = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW;
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(trapped);
    TComplexImage c = RandomImage(256, 1024, 18);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(TryComplexFFT2D(c, i % 2 == 1, 0));
    TComplexImage p = RandomImage(256, 1024, 19);
    GpuBandLimitedProject(p, LowPass(256, 1024, 0.1), RandomImage(256, 1024, 20), LeftHalf(256, 1024), 2, 1);
    BandLimitedProject(p, LowPass(256, 1024, 0.1), RandomImage(256, 1024, 20), LeftHalf(256, 1024), 2, 1);
    EXPECT_EQ(fegetexcept(), trapped);
    fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(fake().Get("unmasked_calls"), 0);
    EXPECT_GE(GpuCalls(), 2);
}
