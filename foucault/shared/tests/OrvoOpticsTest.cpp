// The optics unit against numpy (optics_oracle.py): the FFTs, a PSF peak ratio, the analytic MTF
// of a circular aperture, the cell sampling and the conditions of ComputeOpticsResult.

#include "foucault/shared/OrvoOptics.h"

#include "platform/os/Parallel.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <numbers>

using namespace foucault;

namespace
{

// The JSON is parsed on the first call and kept for the rest of the run, so the tests that read it
// share one copy.
const nlohmann::json& Oracle()
{
    static const nlohmann::json o = nlohmann::json::parse(orvo::testing::ReadTextFile(
        orvo::testing::GeneratedDir("foucault/shared/tests/optics_oracle.py") + "/optics.json"));
    return o;
}

// Mask of a disc of radius n / 2 whose centre lies between samples when n is even. For n = 128 the
// centre is 63.5 and the radius 64: the sample at (0, 63) is 63.502 away and belongs to the pupil,
// a corner at 89.8 does not.
TByteMask Disc(int32_t n)
{
    TByteMask m(n, n, 0);
    const double c = (n - 1) / 2.0;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            m[y][x] = std::hypot(x - c, y - c) <= n / 2.0 ? 1 : 0;
    return m;
}

} // namespace

TEST(OrvoOptics, FftsAgainstNumpy)
{
    const auto& o = Oracle();
    TDoubleVector re = o["v_re"], im = o["v_im"];
    const TDoubleVector fr = o["fv_re"], fi = o["fv_im"];
    const TDoubleVector r0 = re, i0 = im;
    OpticsFFT(re, im, false);
    // The tolerance is relative to the largest expected magnitude, because rounding errors spread
    // over all bins: a bin close to zero could not meet a tolerance relative to itself.
    double scale = 0;
    for (size_t i = 0; i < fr.size(); ++i)
        scale = std::max(scale, std::hypot(fr[i], fi[i]));
    for (size_t i = 0; i < fr.size(); ++i)
    {
        ASSERT_NEAR(re[i], fr[i], 1e-9 * scale) << i;
        ASSERT_NEAR(im[i], fi[i], 1e-9 * scale) << i;
    }
    // Neither direction scales, so forward followed by inverse returns the input times the length.
    // That is the factor 512 in the checks below; a 1 / N added to either direction would fail
    // them.
    OpticsFFT(re, im, true);
    for (size_t i = 0; i < r0.size(); ++i)
    {
        ASSERT_NEAR(re[i], 512 * r0[i], 1e-9 * 512) << i;
        ASSERT_NEAR(im[i], 512 * i0[i], 1e-9 * 512) << i;
    }

    TDoubleImage a(16, 16, 0.0), b(16, 16, 0.0);
    const TDoubleVector ar = o["a_re"], ai = o["a_im"], far = o["fa_re"], fai = o["fa_im"];
    // The 16 x 16 arrays are stored flat, row by row: k = 37 is row 2, column 5.
    for (int32_t k = 0; k < 256; ++k)
    {
        a[k / 16][k % 16] = ar[size_t(k)];
        b[k / 16][k % 16] = ai[size_t(k)];
    }
    OpticsFFT2D(a, b, false);
    for (int32_t k = 0; k < 256; ++k)
    {
        ASSERT_NEAR(a[k / 16][k % 16], far[size_t(k)], 1e-9 * 100) << k;
        ASSERT_NEAR(b[k / 16][k % 16], fai[size_t(k)], 1e-9 * 100) << k;
    }
}

TEST(OrvoOptics, PerfectDiscAndAnAberratedMap)
{
    const TByteMask mask = Disc(128);
    const TDoubleImage flat(128, 128, 0.0);
    TOpticsResult r;
    ComputeOpticsResult(flat, mask, r, 550);
    ASSERT_TRUE(r.Valid);
    // A flat wavefront has the phase of the perfect system, so both peaks must agree and the ratio
    // is 1.
    EXPECT_NEAR(r.PeakStrehl, 1, 1e-12);
    EXPECT_NEAR(r.PsfMap[48][48], 1, 1e-12); // the maximum at (256, 256)
    // The first dark ring of a circular pupil has the radius 1.22 lambda / D; with samples of
    // lambda / (4 D) that makes 1.22 * 4 = 4.88 samples.
    EXPECT_EQ(r.AiryRadiusSamples, 4.88);
    ASSERT_EQ(r.Mtf.size(), 129u);
    EXPECT_NEAR(r.Mtf[0], 1, 1e-12);
    EXPECT_EQ(r.Mtf[128], 0);
    EXPECT_EQ(r.MtfFrequency[64], 0.5);
    double worst = 0;
    // Bins 0 and 128 are checked above, so the loop covers those between. At k = 64, nu is 0.5 and
    // the formula gives 2 / pi * (1.0472 - 0.4330) = 0.391. The limit of 0.01 leaves room for the
    // stepped edge of a sampled disc.
    for (int32_t k = 1; k < 128; ++k)
    {
        const double nu = k / 128.0;
        const double analytic = 2 / std::numbers::pi * (std::acos(nu) - nu * std::sqrt(1 - nu * nu));
        worst = std::max(worst, std::abs(r.Mtf[size_t(k)] - analytic));
    }
    std::printf("largest MTF difference from the circular aperture: %.4f\n", worst);
    EXPECT_LT(worst, 0.01);

    const auto& o = Oracle();
    const TDoubleVector wave = o["wave"];
    const std::vector<int> m = o["mask"];
    TDoubleImage map(128, 128, 0.0);
    TByteMask pm(128, 128, 0);
    for (int32_t k = 0; k < 128 * 128; ++k)
    {
        map[k / 128][k % 128] = wave[size_t(k)];
        pm[k / 128][k % 128] = uint8_t(m[size_t(k)]);
    }
    ComputeOpticsResult(map, pm, r, 550);
    ASSERT_TRUE(r.Valid);
    EXPECT_NEAR(r.PeakStrehl, o["peak_ratio"].get<double>(), 1e-9);
    // Phase errors over the same pupil can lower the MTF but not raise it above the perfect one;
    // bin 40 is at 0.3125 of the cut-off.
    EXPECT_LT(r.Mtf[40], r.PerfectMtf[40]);
}

TEST(OrvoOptics, CellSamplingEmptyMaskAndConditions)
{
    // 256 rows x 128 columns: rows 1, 3, 5, ... and every column are sampled. A map whose odd rows
    // are 0 and even rows carry a large phase gives the perfect PSF.
    TDoubleImage map(256, 128, 0.0);
    TByteMask mask(256, 128, 1);
    // An amplitude of 1000 nm is about 1.8 waves at 550 nm, so even rows read by mistake would
    // change the PSF far beyond the tolerance used below.
    for (int32_t r = 0; r < 256; r += 2)
        for (int32_t c = 0; c < 128; ++c)
            map[r][c] = 1000 * std::sin(0.1 * c);
    TDoubleImage psf, perfect;
    ComputeOpticsPsf(psf, map, mask, false, 550);
    ComputeOpticsPsf(perfect, map, mask, true, 550);
    for (int32_t u = 200; u < 312; u += 7)
        for (int32_t v = 200; v < 312; v += 5)
            ASSERT_NEAR(psf[u][v], perfect[u][v], 1e-6 * perfect[256][256]);

    const TByteMask empty(128, 128, 0);
    // No pupil sample means no light: psf still holds the previous picture and must be overwritten
    // with zeros. PSF values are not negative, so a sum of 0 means that each one is 0.
    ComputeOpticsPsf(psf, TDoubleImage(128, 128, 0.0), empty, false, 550);
    double sum = 0;
    for (int32_t u = 0; u < 512; ++u)
        for (int32_t v = 0; v < 512; ++v)
            sum += psf[u][v];
    EXPECT_EQ(sum, 0);
    TDoubleVector mtf;
    // This PSF has no value at zero frequency to normalise by. The bins must come out as 0, and a
    // NaN from 0 / 0 would fail the comparison.
    ComputeRadialMtf(mtf, psf);
    for (double v : mtf)
        EXPECT_EQ(v, 0);

    // Each call breaks one condition: a mask without pupil samples, 7 rows where 8 are needed, a
    // mask of 64 rows for a map of 128, and a wavelength of 0.
    TOpticsResult r;
    ComputeOpticsResult(TDoubleImage(128, 128, 0.0), empty, r, 550);
    EXPECT_FALSE(r.Valid);
    ComputeOpticsResult(TDoubleImage(7, 7, 0.0), Disc(7), r, 550);
    EXPECT_FALSE(r.Valid);
    ComputeOpticsResult(TDoubleImage(128, 128, 0.0), Disc(64), r, 550);
    EXPECT_FALSE(r.Valid);
    ComputeOpticsResult(TDoubleImage(128, 128, 0.0), Disc(128), r, 0);
    EXPECT_FALSE(r.Valid);
    EXPECT_TRUE(r.Mtf.empty() && r.PsfMap.Empty());
}

// The PSF and MTF of an aberrated map are the same to the bit on one thread and on several (the
// transforms' rows and columns are shared out in chunks, the last one shorter for 3 threads).
TEST(OrvoOptics, SameBitsOnAnyThreadCount)
{
    const TByteMask mask = Disc(128);
    TDoubleImage map(128, 128, 0.0);
    for (int32_t y = 0; y < 128; ++y)
        for (int32_t x = 0; x < 128; ++x)
            map[y][x] = 40 * std::cos(0.05 * x * y / 128.0) + 0.3 * (x - 64) - 0.2 * (y - 64);
    auto run = [&](int32_t threads)
    {
        // The budget is set before the calculation and lives until the lambda returns, so it
        // covers the whole of one run.
        platform::TThreadBudget budget(threads);
        TOpticsResult r;
        ComputeOpticsResult(map, mask, r, 550);
        return r;
    };
    const TOpticsResult one = run(1);
    ASSERT_TRUE(one.Valid);
    for (int32_t threads : {2, 3, 8})
    {
        const TOpticsResult many = run(threads);
        // The heights must agree before rows are compared by pointer. memcmp is stricter than ==,
        // since it also tells -0 from 0.
        ASSERT_EQ(many.PsfMap.Height(), one.PsfMap.Height()) << threads;
        for (int32_t y = 0; y < one.PsfMap.Height(); ++y)
            ASSERT_EQ(std::memcmp(many.PsfMap[y], one.PsfMap[y], sizeof(double) * size_t(one.PsfMap.Width())), 0)
                << threads << " row " << y;
        // Equal sizes come first, as memcmp reads as many bytes from both vectors as the
        // single-thread result has.
        ASSERT_EQ(many.Mtf.size(), one.Mtf.size());
        EXPECT_EQ(std::memcmp(many.Mtf.data(), one.Mtf.data(), sizeof(double) * one.Mtf.size()), 0) << threads;
        EXPECT_EQ(std::memcmp(&many.PeakStrehl, &one.PeakStrehl, sizeof(double)), 0) << threads;
    }
}
