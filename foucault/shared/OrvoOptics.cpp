/*
 * Computes the point spread function and the radial MTF of a wavefront map with its own FFT.
 * ComputeOpticsResult runs ComputeOpticsPsf twice over the same mask, once with the measured phase
 * and once with zero phase, scales both by the peak of the perfect one and passes each to
 * ComputeRadialMtf. The grid constants below tie these steps together, so the literal sizes and
 * offsets further down must change with them.
 */
#include "foucault/shared/OrvoOptics.h"

#include "platform/classlib/FloatText.h"
#include "platform/os/Parallel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace foucault
{

namespace
{

// The pupil spans a quarter of the field, which gives 512 / 128 = 4 PSF samples per wavelength /
// diameter. The field must stay a power of two for FFTInPlace.
constexpr int32_t kField = 512;
constexpr int32_t kPupil = 128;
constexpr int32_t kOffset = (kField - kPupil) / 2; // 192
constexpr int32_t kBins = 129;

// Radix-2 transform in place; n must be a power of two. Neither direction divides by n, so forward
// followed by inverse returns n times the input.
void FFTInPlace(double* re, double* im, size_t n, bool inverse)
{
    if (n < 2)
        return;
    // Bit-reversal reordering: j counts in reversed bit order, and i < j swaps each pair only
    // once. For n = 8, index 1 changes places with 4, and 3 with 6.
    size_t j = 0;
    for (size_t i = 0; i + 1 < n; ++i)
    {
        if (i < j)
        {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
        size_t m = n / 2;
        while (m >= 1 && j >= m)
        {
            j -= m;
            m /= 2;
        }
        j += m;
    }
    // Butterflies join transforms of length h into ones of length 2h, hence the twiddle step of pi
    // / h.
    for (size_t h = 1; h < n; h *= 2)
    {
        const double theta = (inverse ? 1 : -1) * std::numbers::pi / double(h);
        const double c = std::cos(theta), s = std::sin(theta);
        for (size_t b = 0; b < n; b += 2 * h)
        {
            double wr = 1, wi = 0;
            for (size_t k = 0; k < h; ++k)
            {
                const size_t p = b + k, q = p + h;
                const double tr = wr * re[q] - wi * im[q], ti = wr * im[q] + wi * re[q];
                re[q] = re[p] - tr;
                im[q] = im[p] - ti;
                re[p] += tr;
                im[p] += ti;
                // wi still needs the old wr, so the new one waits in nr.
                const double nr = wr * c - wi * s;
                wi = wr * s + wi * c;
                wr = nr;
            }
        }
    }
}

constexpr int32_t kColumnBlock = 8;

// The transforms of the columns c0 .. c0 + kColumnBlock - 1 (fewer at the right edge), each one
// gathered into its own part of cr and ci and scattered back.
void TransformColumnBlock(TDoubleImage& re, TDoubleImage& im, int32_t c0, TDoubleVector& cr, TDoubleVector& ci,
                          bool inverse)
{
    const int32_t n = re.Height(), width = std::min(kColumnBlock, n - c0);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t k = 0; k < width; ++k)
        {
            cr[size_t(k) * size_t(n) + size_t(r)] = re[r][c0 + k];
            ci[size_t(k) * size_t(n) + size_t(r)] = im[r][c0 + k];
        }
    for (int32_t k = 0; k < width; ++k)
        FFTInPlace(cr.data() + size_t(k) * size_t(n), ci.data() + size_t(k) * size_t(n), size_t(n), inverse);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t k = 0; k < width; ++k)
        {
            re[r][c0 + k] = cr[size_t(k) * size_t(n) + size_t(r)];
            im[r][c0 + k] = ci[size_t(k) * size_t(n) + size_t(r)];
        }
}

} // namespace

void OpticsFFT(TDoubleVector& re, TDoubleVector& im, bool inverse)
{
    // A short or empty imaginary part is padded with zeros, so a caller can pass real data alone.
    if (im.size() < re.size())
        im.resize(re.size(), 0.0);
    FFTInPlace(re.data(), im.data(), re.size(), inverse);
}

void OpticsFFT2D(TDoubleImage& re, TDoubleImage& im, bool inverse)
{
    const int32_t n = re.Height();
    if (n == 0 || re.Width() != n || im.Height() != n || im.Width() != n)
        return;
    // Every row's and then every column's transform is independent of the others: the rows and
    // the columns go in chunks to the kept threads, with the same arithmetic as one by one.
    const int32_t threads = std::max(1, platform::ThreadBudget(platform::ProcessorCount()));
    // At least 8 rows per chunk, otherwise about four chunks per thread: n = 512 with 8 threads
    // gives 16 rows, and below 16 / 8 = 2 column blocks.
    const int64_t chunk = std::max<int64_t>(8, n / (4 * int64_t(threads)));
    platform::ParallelChunks(0, n - 1, chunk, threads,
                             [&](int64_t lo, int64_t hi)
                             {
                                 for (int64_t r = lo; r <= hi; ++r)
                                     FFTInPlace(re[int32_t(r)], im[int32_t(r)], size_t(n), inverse);
                             });
    // The columns in blocks of kColumnBlock: each row's cells of a block are read and written
    // together, a cache line at a time instead of one cell.
    const int64_t blocks = (n + kColumnBlock - 1) / kColumnBlock;
    platform::ParallelChunks(0, blocks - 1, std::max<int64_t>(1, chunk / kColumnBlock), threads,
                             [&](int64_t lo, int64_t hi)
                             {
                                 // Each chunk has its own buffers, so threads share no scratch
                                 // memory.
                                 TDoubleVector cr(size_t(n) * kColumnBlock), ci(size_t(n) * kColumnBlock);
                                 for (int64_t block = lo; block <= hi; ++block)
                                     TransformColumnBlock(re, im, int32_t(block * kColumnBlock), cr, ci, inverse);
                             });
}

void ComputeOpticsPsf(TDoubleImage& psf, const TDoubleImage& wavefront, const TByteMask& mask, bool perfect,
                      double wavelengthNm)
{
    const int32_t H = wavefront.Height(), W = H > 0 ? wavefront.Width() : 0;
    TDoubleImage re(kField, kField, 0.0), im(kField, kField, 0.0);
    if (H > 0 && W > 0)
        for (int32_t i = 0; i < kPupil; ++i)
        {
            // Nearest map row to the centre of the pupil cell: with H = 300, i = 0 gives row 1 and
            // i = 127 gives row 298.
            const int32_t r = std::min(H - 1, int32_t((i + 0.5) * H / kPupil));
            if (r >= mask.Height())
                continue;
            for (int32_t j = 0; j < kPupil; ++j)
            {
                const int32_t c = std::min(W - 1, int32_t((j + 0.5) * W / kPupil));
                if (c >= mask.Width() || mask[r][c] == 0)
                    continue;
                // The wavefront must be in nanometres like the wavelength; one full wave of error
                // is a phase of 2 pi.
                const double phi = perfect ? 0.0 : 2 * std::numbers::pi * wavefront[r][c] / wavelengthNm;
                re[i + kOffset][j + kOffset] = std::cos(phi);
                im[i + kOffset][j + kOffset] = std::sin(phi);
            }
        }
    OpticsFFT2D(re, im, false);
    psf = TDoubleImage(kField, kField, 0.0);
    // Moves zero frequency from the corner to sample (256, 256), so the spot lies in the middle.
    for (int32_t u = 0; u < kField; ++u)
        for (int32_t v = 0; v < kField; ++v)
            psf[(u + kField / 2) % kField][(v + kField / 2) % kField] = re[u][v] * re[u][v] + im[u][v] * im[u][v];
}

void ComputeRadialMtf(TDoubleVector& mtf, const TDoubleImage& psf)
{
    mtf.assign(kBins, 0.0);
    if (psf.Height() != kField || psf.Width() != kField)
        return;
    // The PSF is centred on sample 256, not 0; that shift changes only the phase of the transform,
    // and only magnitudes are used below.
    TDoubleImage re = psf.Clone(), im(kField, kField, 0.0);
    OpticsFFT2D(re, im, false);
    double sum[kBins] = {};
    int32_t count[kBins] = {};
    for (int32_t u = 0; u < kField; ++u)
        for (int32_t v = 0; v < kField; ++v)
        {
            // Indices above the middle stand for negative frequencies: 511 becomes -1. The rounded
            // distance from zero frequency is the bin, and the corners beyond bin 128 are dropped.
            const int32_t fu = u > kField / 2 ? u - kField : u, fv = v > kField / 2 ? v - kField : v;
            const int64_t k = platform::Round(std::sqrt(double(fu * fu + fv * fv)));
            if (k <= kBins - 1)
            {
                sum[k] += std::sqrt(re[u][v] * re[u][v] + im[u][v] * im[u][v]);
                ++count[k];
            }
        }
    // Bin 0 holds only the zero-frequency sample, the total light, so dividing by it makes the
    // curve start at 1. A dark PSF gives zeros throughout.
    const double a = sum[0] / std::max(count[0], 1);
    for (int32_t k = 0; k < kBins; ++k)
        mtf[size_t(k)] = count[k] > 0 && a > 0 ? sum[k] / count[k] / a : 0;
    // Bin 128 equals the pupil width in samples, the cutoff of the aperture, so rounding residue
    // there is set to exactly zero.
    mtf[kBins - 1] = 0;
}

void ComputeOpticsResult(const TDoubleImage& wavefront, const TByteMask& mask, TOpticsResult& result,
                         double wavelengthNm)
{
    result = TOpticsResult{};
    // The negated comparison also turns away a NaN wavelength. Every early return leaves the
    // freshly reset result, as Valid is set last.
    if (wavefront.Height() < 8 || mask.Height() < wavefront.Height() || !(wavelengthNm > 0))
        return;
    TDoubleImage psf, perfect;
    ComputeOpticsPsf(psf, wavefront, mask, false, wavelengthNm);
    ComputeOpticsPsf(perfect, wavefront, mask, true, wavelengthNm);
    double peak = 0, perfectPeak = 0;
    for (int32_t u = 0; u < kField; ++u)
        for (int32_t v = 0; v < kField; ++v)
        {
            // The maximum is taken over the whole field, so a spot displaced by tilt is still
            // found.
            peak = std::max(peak, psf[u][v]);
            perfectPeak = std::max(perfectPeak, perfect[u][v]);
        }
    // A mask with no open pixel gives no light and would make the division below 0 / 0.
    if (!(perfectPeak > 0))
        return;
    result.PeakStrehl = peak / perfectPeak;
    result.PsfMap = TDoubleImage(96, 96, 0.0);
    result.PerfectPsfMap = TDoubleImage(96, 96, 0.0);
    for (int32_t r = 0; r < 96; ++r)
        for (int32_t c = 0; c < 96; ++c)
        {
            // Cuts the middle 96 x 96 samples: 208 = 256 - 48, so the field centre lands on (48,
            // 48). Both maps share the perfect peak as their unit and can be compared directly.
            result.PsfMap[r][c] = psf[r + 208][c + 208] / perfectPeak;
            result.PerfectPsfMap[r][c] = perfect[r + 208][c + 208] / perfectPeak;
        }
    // First dark ring at 1.22 wavelength / diameter, times 4 samples: 1.22 * 4 = 4.88.
    result.AiryRadiusSamples = 4.88;
    ComputeRadialMtf(result.Mtf, psf);
    ComputeRadialMtf(result.PerfectMtf, perfect);
    result.MtfFrequency.resize(kBins);
    // Frequency as a fraction of the cutoff: bin 64 is 0.5 and bin 128 is 1.
    for (int32_t j = 0; j < kBins; ++j)
        result.MtfFrequency[size_t(j)] = j / 128.0;
    result.Valid = true;
}

} // namespace foucault
