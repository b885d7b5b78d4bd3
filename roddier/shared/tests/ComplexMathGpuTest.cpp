// The GPU route of FFT2D against the fake GPU library beside this program: off by default; with
// cfgAny each shape is warmed up, timed on both sides and then fixed, the GPU's result taking the
// place of FFTW's with the same conventions; a failing device leaves the shape to FFTW.

#include "framework/runtime/OrvoGpu.h"
#include "framework/runtime/tests/FakeGpuControl.h"
#include "roddier/shared/ComplexMathUnit.h"

#include <cmath>
#include <gtest/gtest.h>

namespace roddier
{
namespace
{

using framework::TOrvoGpuFFTStep;

class ComplexMathGpu : public ::testing::Test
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
        fake().Set("error_code", 0);
        ComplexFFTGpuMode = TComplexFFTGpu::cfgOff;
    }
    static TFakeGpuControl& fake()
    {
        static TFakeGpuControl control("liborvo_gpu_cuda.so");
        return control;
    }
    static double GpuCalls() { return fake().Get("fft_calls"); }
};

TComplexImage Input(int32_t n, uint32_t seed)
{
    TComplexImage img(n, n);
    uint32_t s = seed;
    for (auto& z : img.Values())
    {
        s = s * 1664525u + 1013904223u;
        const double re = double(s >> 8) / double(1 << 24) - 0.5;
        s = s * 1664525u + 1013904223u;
        z = {re, double(s >> 8) / double(1 << 24) - 0.5};
    }
    return img;
}

double MaxDiff(const TComplexImage& a, const TComplexImage& b)
{
    double d = 0;
    for (size_t i = 0; i < a.Size(); ++i)
        d = std::max(d, std::abs(a.Data()[i] - b.Data()[i]));
    return d;
}

// What FFTW alone gives.
TComplexImage Fftw(const TComplexImage& in, bool inverse)
{
    const TComplexFFTGpu mode = ComplexFFTGpuMode;
    ComplexFFTGpuMode = TComplexFFTGpu::cfgOff;
    TComplexImage out = in.Clone();
    FFT2D(out, inverse);
    ComplexFFTGpuMode = mode;
    return out;
}

TEST_F(ComplexMathGpu, OffByDefault)
{
    EXPECT_EQ(ComplexFFTGpuMode, TComplexFFTGpu::cfgOff);
    EXPECT_EQ(ComplexFFTGpuMinSamples, 65536);
    TComplexImage img = Input(256, 1);
    FFT2D(img, false);
    EXPECT_EQ(GpuCalls(), 0);
}

TEST_F(ComplexMathGpu, ShapeIsWarmedTimedThenFixed)
{
    for (bool inverse : {false, true})
    {
        ComplexFFTGpuMode = TComplexFFTGpu::cfgAny;
        const int32_t n = 256;
        const TComplexImage input = Input(n, inverse ? 3 : 2);
        const TComplexImage expected = Fftw(input, inverse);
        fake().Set("reset_counts", 0);
        const TOrvoGpuFFTStep steps[] = {TOrvoGpuFFTStep::ofsTimeGpu, TOrvoGpuFFTStep::ofsTimeCpu};
        for (int call = 0; call < 4; ++call)
        {
            TComplexImage img = input.Clone();
            FFT2D(img, inverse);
            // The GPU result follows FFTW's conventions (sign -1 forward, 1 / n^2 backward).
            EXPECT_LT(MaxDiff(img, expected), 1e-9) << inverse << " call " << call;
            const TOrvoGpuFFTStep next = framework::GpuFftDecision(n, n, inverse, false, 65536);
            if (call < 2)
                EXPECT_EQ(next, steps[call]) << inverse << " call " << call;
            else
                EXPECT_TRUE(next == TOrvoGpuFFTStep::ofsGpu || next == TOrvoGpuFFTStep::ofsCpu);
        }
        // Warm-up and GPU timing (calls 0 and 1), the CPU timing (call 2), then call 3 on the GPU
        // only when it won. Which side wins depends on the machine's load.
        const bool gpuWon = framework::GpuFftDecision(n, n, inverse, false, 65536) == TOrvoGpuFFTStep::ofsGpu;
        EXPECT_EQ(GpuCalls(), gpuWon ? 3 : 2) << inverse;
    }
    // Below the fewest samples the GPU is not asked.
    ComplexFFTGpuMode = TComplexFFTGpu::cfgAny;
    fake().Set("reset_counts", 0);
    TComplexImage small = Input(128, 4);
    FFT2D(small, false);
    EXPECT_EQ(GpuCalls(), 0);
}

TEST_F(ComplexMathGpu, FailingDeviceFallsBackForThatShape)
{
    ComplexFFTGpuMode = TComplexFFTGpu::cfgAny;
    fake().Set("error_code", 5);
    const TComplexImage input = Input(512, 7);
    const TComplexImage expected = Fftw(input, false);
    TComplexImage img = input.Clone();
    FFT2D(img, false);
    EXPECT_EQ(MaxDiff(img, expected), 0);
    EXPECT_EQ(GpuCalls(), 1);
    EXPECT_EQ(framework::GpuFftDecision(512, 512, false, false, 65536), TOrvoGpuFFTStep::ofsCpu);
    img = input.Clone();
    FFT2D(img, false);
    EXPECT_EQ(GpuCalls(), 1);
    EXPECT_EQ(MaxDiff(img, expected), 0);
    // A non-square image is refused before the GPU is asked.
    TComplexImage wide(4, 8);
    EXPECT_THROW(FFT2D(wide, false), platform::Exception);
}

} // namespace
} // namespace roddier
