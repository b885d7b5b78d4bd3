// Beside this program lies a libfftw3.so.3 that exports fftw_malloc and fftw_free only: the unit
// says what is missing instead of transforming, answers False for wisdom and keeps one thread.

#include "roddier/shared/ComplexMathUnit.h"

#include <functional>
#include <gtest/gtest.h>

namespace roddier
{
namespace
{

TEST(ComplexMathNoFftw, SaysWhatIsMissing)
{
    EXPECT_FALSE(framework::Fftw().Available());
    const std::string missing = "FFTW is not available: libfftw3.so.3 lacks a required entry point.";
    TComplexImage img(8, 8);
    std::vector<TComplexSample> line(8);
    TFFTRectPlan plan;
    for (auto call :
         std::initializer_list<std::function<void()>>{[&] { FFT2D(img, false); }, [&] { FFT1D(line, false); },
                                                      [] { AcquireFFT2DBuffer(8); },
                                                      [&] { FFTRectCreate(8, 8, plan); }})
    {
        try
        {
            call();
            ADD_FAILURE() << "no error";
        }
        catch (const platform::Exception& e)
        {
            EXPECT_EQ(e.what(), missing);
        }
    }
    EXPECT_FALSE(InitFftwThreads());
    EXPECT_EQ(SetFftwThreads(8), 1);
    EXPECT_FALSE(ExportFftwWisdom("/proc/self/cwd/never-written.wisdom"));
    EXPECT_EQ(NextPowerOfTwo(5), 8);
    // 0 and 1 rows need no FFTW.
    TComplexImage one(1, 1, {2, 0});
    FFT2D(one, false);
    EXPECT_EQ(one[0][0], TComplexSample(2, 0));
}

} // namespace
} // namespace roddier
