// Beside this program lies a libfftw3.so.3 that exports fftw_malloc and fftw_free only: the
// service treats FFTW as missing, and the built-in transform carries every power-of-two array.

#include "IFFFTTestUtil.h"
#include "interferogram/engine/IFFFT.h"

#include <gtest/gtest.h>

using namespace interferogram;

TEST(IFFFTPartialFftw, BuiltInTakesOver)
{
    EXPECT_FALSE(FFTWAvailable());
    EXPECT_EQ(FFTBackendText(), "own radix-2 FFT");
    EXPECT_EQ(GoodFFTSize(65), 128);
    EXPECT_EQ(GoodFFTSize(1025), 2048);
    EXPECT_EQ(GoodFFTSize(0), 1);

    const auto cases = iffft_test::NumpyOracle({{128, 64}, {256, 256}});
    for (const auto& c : cases)
    {
        TComplexImage x = iffft_test::Clone(c.Input);
        ComplexFFT2D(x, false);
        EXPECT_LT(iffft_test::RelError(x, c.Forward), 1e-10);
        ComplexFFT2D(x, true);
        EXPECT_LT(iffft_test::RelError(x, c.Input), 1e-10);
    }
    TComplexImage odd = iffft_test::RandomImage(100, 100, 1);
    try
    {
        ComplexFFT2D(odd, false);
        FAIL() << "no EIFFFTError";
    }
    catch (const EIFFFTError& e)
    {
        EXPECT_STREQ(e.what(), "FFT of 100 x 100 failed");
    }
    EXPECT_TRUE(FFTWPlanCacheKeys().empty());
}
