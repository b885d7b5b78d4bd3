// Beside this program lies a libfftw3_threads.so.3 without the thread entries: the thread count
// stays 1 and every transform still runs.

#include "roddier/shared/ComplexMathUnit.h"

#include <gtest/gtest.h>

namespace roddier
{
namespace
{

TEST(ComplexMathNoThreads, CountStaysOne)
{
    EXPECT_FALSE(InitFftwThreads());
    for (int32_t n : {0, 1, 2, 8, 100})
        EXPECT_EQ(SetFftwThreads(n), 1) << n;
    EXPECT_EQ(FftwThreadCount(), 1);
    TComplexImage img(16, 16, {1, 0});
    FFT2D(img, false);
    EXPECT_NEAR(img[0][0].real(), 256, 1e-12);
    FFT2D(img, true);
    EXPECT_NEAR(img[3][5].real(), 1, 1e-12);
}

} // namespace
} // namespace roddier
