/*
 * Checks the point spread function, the MTF, the display window and the choice of wavefront map on
 * small synthetic pupils. Disc builds the wavefront and mask, ComputePsf or ComputeMtf turns them
 * into results, and the tests compare these with closed formulas, a plain DFT or a second run
 * under other settings. Two pieces of state outlive a call: the kept thread count, which has to be
 * reset after RONCHI_THREADS changes, and the transform plans held by the complex-math unit.
 */
#include "ronchi/shared/RonchiOptical.h"

#include "platform/classlib/Exception.h"
#include "roddier/shared/ComplexMathUnit.h"
#include "roddier/shared/RoddierProfiler.h"
#include "ronchi/shared/RonchiParallel.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>

namespace ronchi
{
namespace
{

using framework::TByteMask;
using framework::TDoubleImage;

// A disc of radius r in an n x n map with w(x, y) = defocus * rho^2 (nm).
roddier::TWavefrontResult Disc(int32_t n, double r, double defocus = 0)
{
    roddier::TWavefrontResult wave;
    wave.Wavefront = TDoubleImage(n, n, 0.0);
    wave.Mask = TByteMask(n, n, 0);
    // The centre lies between samples for an even n: n = 70 gives 34.5, so r = 34.5 just reaches
    // the outermost samples and the diameter is 69 sample spacings.
    const double c = (n - 1) / 2.0;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
        {
            // Dividing by r * r makes rho2 exactly 1 at the rim, so `defocus` is the wavefront
            // height there in nm. Outside the rim both mask and wavefront stay 0.
            const double rho2 = ((x - c) * (x - c) + (y - c) * (y - c)) / (r * r);
            if (rho2 <= 1)
            {
                wave.Mask[y][x] = 1;
                wave.Wavefront[y][x] = defocus * rho2;
            }
        }
    return wave;
}

TEST(RonchiOptical, GridSizesAndTheAiryPeak)
{
    // A 70 x 70 map: 8 x 70 = 560 -> 1024, the map at offset 477; a zero wavefront gives the
    // centred Airy pattern with peak 1 at (512, 512) and its first dark ring at 1.22 N / D
    // = 1.22 x 1024 / 69 = 18.1 grid pixels.
    TOpticalAnalysisData d;
    ComputePsf(Disc(70, 34.5), false, d, 550);
    EXPECT_EQ(d.GridSize, 1024);
    EXPECT_EQ(d.MapWidth, 70);
    EXPECT_TRUE(d.Valid);
    EXPECT_DOUBLE_EQ(d.Psf[512][512], 1.0);
    EXPECT_NEAR(d.Psf[512][511], d.Psf[512][513], 1e-9);
    EXPECT_NEAR(d.Psf[511][512], d.Psf[512][511], 1e-9);
    // Pixel 18 lies next to the dark ring at 18.1, while pixel 9, half way out, still has about
    // 0.37 of the peak. Together they pin the width of the pattern.
    EXPECT_LT(d.Psf[512][512 + 18], 0.005);
    EXPECT_GT(d.Psf[512][512 + 9], 0.3);
    // 8 x 40 = 320 goes up to 512. The result object is reused, so the values of the larger grid
    // must be replaced.
    ComputePsf(Disc(40, 19), false, d, 0);
    EXPECT_EQ(d.GridSize, 512);
    ASSERT_EQ(d.Frequencies.size(), 101u);
    EXPECT_EQ(d.Frequencies[100], 1.0);
}

TEST(RonchiOptical, PsfEqualsADirectTransform)
{
    // A small aberrated pupil on the 512 grid against the plain DFT of the same field.
    roddier::TWavefrontResult wave = Disc(6, 2.6, 120);
    // A bump on one off-centre pixel breaks the disc's symmetry; without it a transposed or
    // mirrored PSF would pass unnoticed.
    wave.Wavefront[2][3] += 40;
    TOpticalAnalysisData d;
    ComputePsf(wave, false, d, 633);
    ASSERT_EQ(d.GridSize, 512);
    const int32_t n = 512, off = (n - 6) / 2;
    double peak = 0;
    std::vector<double> direct(size_t(n) * n);
    // The direct sum costs 512 x 512 outputs times the 24 pixels inside the mask, which is why the
    // pupil is so small.
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            // Moves zero frequency to the centre: r = 256 gives u = 0, and r = 0 gives u = 256.
            const int32_t u = (r + n / 2) % n, v = (c + n / 2) % n;
            std::complex<double> s = 0;
            for (int32_t y = 0; y < 6; ++y)
                for (int32_t x = 0; x < 6; ++x)
                    if (wave.Mask[y][x])
                    {
                        const double ph = 2 * std::numbers::pi * wave.Wavefront[y][x] / 633;
                        // The offset `off` only multiplies the whole sum by a factor of modulus 1,
                        // which std::norm removes; it places the pupil but does not change the
                        // intensity.
                        const double k = -2 * std::numbers::pi * (double(u) * (y + off) + double(v) * (x + off)) / n;
                        s += std::polar(1.0, ph) * std::polar(1.0, k);
                    }
            direct[size_t(r) * n + c] = std::norm(s);
            peak = std::max(peak, std::norm(s));
        }
    double worst = 0;
    // The direct values are divided by their own maximum because the PSF is scaled to peak 1 even
    // for an aberrated pupil.
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
            worst = std::max(worst, std::abs(d.Psf[r][c] - direct[size_t(r) * n + c] / peak));
    EXPECT_LT(worst, 1e-9);
}

// The PSF on a plan made for the one call is the one of the cached measured plans within rounding,
// on one thread and on several, and it makes no plan for the complex-math unit to keep.
TEST(RonchiOptical, OneCallPlanGivesTheCachedPlansPsf)
{
    const roddier::TWavefrontResult wave = Disc(70, 34.5, 180);
    TOpticalAnalysisData cached;
    // This call has to come first: it leaves the 1024 plan whose size is checked after the
    // one-call transforms.
    ComputePsf(wave, false, cached, 550);
    ASSERT_EQ(cached.GridSize, 1024);
    // A grid the unit has no plan of.
    const roddier::TWavefrontResult small = Disc(40, 19, 90);
    for (const char* threads : {"1", "4"})
    {
        SCOPED_TRACE(threads);
        orvo::testing::TScopedEnv env("RONCHI_THREADS", threads);
        // The thread count is kept once read, so it must be forgotten after the variable is set.
        ResetRonchiThreadCount();
        TOpticalAnalysisData once;
        ComputePsf(wave, false, once, 550, TPsfPlanning::ppOneCallPlan);
        ASSERT_EQ(once.GridSize, 1024);
        ASSERT_TRUE(once.Valid);
        double worst = 0;
        for (int32_t r = 0; r < 1024; ++r)
            for (int32_t c = 0; c < 1024; ++c)
                worst = std::max(worst, std::abs(once.Psf[r][c] - cached.Psf[r][c]));
        EXPECT_LT(worst, 1e-12);
        EXPECT_EQ(once.MtfMeasured, cached.MtfMeasured);
        ComputePsf(small, false, once, 550, TPsfPlanning::ppOneCallPlan);
        EXPECT_EQ(once.GridSize, 512);
        // Still 1024 after a 512 transform, which shows that the one-call plan did not replace the
        // kept one.
        EXPECT_EQ(roddier::FFT2DBufferSize(), 1024);
    }
    // The scoped variable is restored by now; without this reset later tests would keep running
    // with 4 threads.
    ResetRonchiThreadCount();
}

// The PSF's bands of rows and the MTF's frequencies run side by side: the same bits on one
// thread and on six.
TEST(RonchiOptical, SameBitsOnOneAndOnSixThreads)
{
    roddier::TWavefrontResult wave = Disc(70, 34.5, 180);
    wave.Wavefront[30][41] += 75;
    TOpticalAnalysisData runs[2];
    const char* counts[2] = {"1", "6"};
    for (int i = 0; i < 2; ++i)
    {
        orvo::testing::TScopedEnv env("RONCHI_THREADS", counts[i]);
        ResetRonchiThreadCount();
        ComputePsf(wave, false, runs[i], 550);
    }
    ResetRonchiThreadCount();
    ASSERT_EQ(runs[0].GridSize, 1024);
    ASSERT_EQ(runs[1].GridSize, 1024);
    // Comparing bytes is stricter than ==, which would take 0.0 and -0.0 as equal.
    EXPECT_EQ(std::memcmp(runs[0].Psf.Values().data(), runs[1].Psf.Values().data(),
                          runs[0].Psf.Values().size() * sizeof(double)),
              0);
    EXPECT_EQ(runs[0].MtfMeasured, runs[1].MtfMeasured);
    EXPECT_EQ(runs[0].MtfTheoretical, runs[1].MtfTheoretical);
    EXPECT_EQ(runs[0].Frequencies, runs[1].Frequencies);
}

TEST(RonchiOptical, MtfOfACircularPupil)
{
    std::vector<double> f, theo, meas;
    ComputeMtf(Disc(121, 60), false, f, theo, meas, 550);
    for (size_t k = 0; k <= 100; k += 5)
    {
        const double x = f[k];
        // The diffraction-limited MTF of a circular aperture, with x relative to the cutoff: x =
        // 0.5 gives 0.391 and x = 1 gives 0. The tolerance of 0.01 leaves room for the sampled
        // rim.
        const double analytic = 2 / std::numbers::pi * (std::acos(x) - x * std::sqrt(1 - x * x));
        EXPECT_NEAR(theo[k], analytic, 0.01) << k;
        EXPECT_NEAR(meas[k], theo[k], 1e-12) << k;
    }
    EXPECT_EQ(theo[0], 1);
    // Defocus lowers the measured MTF below the theoretical one.
    ComputeMtf(Disc(121, 60, 300), false, f, theo, meas, 550);
    EXPECT_LT(meas[30], theo[30] - 0.05);
    // Wavelength 0 is 555 nm.
    std::vector<double> f2, t2, m2, f3, t3, m3;
    ComputeMtf(Disc(41, 20, 200), false, f2, t2, m2, 0);
    ComputeMtf(Disc(41, 20, 200), false, f3, t3, m3, 555);
    EXPECT_EQ(m2, m3);
}

TEST(RonchiOptical, ErrorsAndTheProfiler)
{
    struct TCase
    {
        roddier::TWavefrontResult Wave;
        const char* Error;
    };
    roddier::TWavefrontResult empty = Disc(8, 3);
    empty.Mask.Fill(0);
    roddier::TWavefrontResult dot = Disc(8, 3);
    dot.Mask.Fill(0);
    dot.Mask[3][4] = 1;
    // The 1 x 1 disc has its only pixel set, so it is the map's size that is refused, not an empty
    // mask.
    TCase cases[] = {
        {Disc(1, 1), "The wavefront for PSF is unavailable."},
        {std::move(empty), "The pupil mask is empty."},
        {std::move(dot), "The pupil mask is too small for MTF calculation."},
    };
    for (TCase& c : cases)
    {
        roddier::ProfileReset();
        TOpticalAnalysisData d;
        // Set beforehand so that the check below proves that a failing call clears the flag.
        d.Valid = true;
        try
        {
            ComputePsf(c.Wave, false, d, 550);
            ADD_FAILURE() << "no error for " << c.Error;
        }
        catch (const platform::Exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.Error);
        }
        EXPECT_FALSE(d.Valid);
        // The phases were closed on the way out.
        EXPECT_EQ(roddier::ProfileCount(roddier::TProfilePhase::ppPSF), 1);
    }
    std::vector<double> f, t, m;
    roddier::TWavefrontResult none;
    EXPECT_THROW(ComputeMtf(none, false, f, t, m, 550), platform::Exception);
}

TEST(RonchiOptical, DisplayWindowAndMapChoice)
{
    struct TCase
    {
        int32_t Side, Zoom, Size, Start;
    };
    // The expected sizes follow 384 / Zoom with zoom 0 taken as 1, at least 48, at most the side,
    // and even: side 47 at zoom 16 gives 24, then 48, then 47, then 46. The start is (Side - Size)
    // / 2, such as (2048 - 192) / 2 = 928.
    for (const TCase& c : {TCase{2048, 2, 192, 928}, TCase{2048, 3, 128, 960}, TCase{2048, 100, 48, 1000},
                           TCase{2048, 0, 384, 832}, TCase{100, 1, 100, 0}, TCase{47, 16, 46, 0}})
    {
        int32_t x0 = -1, y0 = -1, size = -1;
        ASSERT_TRUE(PsfDisplayWindow(TDoubleImage(c.Side, c.Side, 0.0), c.Zoom, x0, y0, size));
        EXPECT_EQ(size, c.Size) << c.Side << " " << c.Zoom;
        EXPECT_EQ(x0, c.Start);
        EXPECT_EQ(y0, c.Start);
    }
    int32_t x0 = 0, y0 = 0, size = 0;
    // A map that is not square, or is empty, has no window.
    EXPECT_FALSE(PsfDisplayWindow(TDoubleImage(10, 12, 0.0), 1, x0, y0, size));
    EXPECT_FALSE(PsfDisplayWindow(TDoubleImage(), 1, x0, y0, size));

    roddier::TWavefrontResult wave = Disc(8, 3);
    wave.FilteredMap = TDoubleImage(8, 8, 1.0);
    // Comparing addresses shows that the caller gets the member itself and not a copy, so the wave
    // must outlive the reference.
    EXPECT_EQ(&SelectWavefrontMap(wave, true), &wave.FilteredMap);
    EXPECT_EQ(&SelectWavefrontMap(wave, false), &wave.Wavefront);
    // A filtered map whose size differs from the wavefront's is passed over even when asked for.
    wave.FilteredMap = TDoubleImage(8, 7, 1.0);
    EXPECT_EQ(&SelectWavefrontMap(wave, true), &wave.Wavefront);
}

} // namespace
} // namespace ronchi
