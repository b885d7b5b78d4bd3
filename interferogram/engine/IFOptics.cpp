/*
 * Turns a wavefront map into a complex pupil field and reads image figures from its transforms.
 * ComputeOpticsResult checks the input, then runs ComputePSF once with the map's phase and once
 * with zero phase over the same mask, so the two peaks differ through the aberration alone. Each
 * PSF then goes through RadialMTF, which transforms it again and averages the magnitude in rings
 * around zero frequency. The figures gather in a local result that is handed over after the last
 * transform has succeeded, so a caller sees either a full set or a cleared one.
 */
#include "interferogram/engine/IFOptics.h"

#include "interferogram/engine/IFFFT.h"
#include "platform/classlib/FloatText.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace interferogram
{
using framework::TDoubleVector;

namespace
{

constexpr int32_t kPupilOffset = (kPsfSize - kPupilSamples) / 2; // 192
constexpr int32_t kCropOffset = (kPsfSize - kPsfCropSize) / 2;   // 208
// 1.22 wavelength / diameter at four PSF pixels per wavelength / diameter: 1.22 * 4 = 4.88. It
// depends on the ratio of kPsfSize to kPupilSamples and must change with it.
constexpr double kAiryRadiusPx = 4.88;

// The map cell that pupil sample i stands for: nearest cell, the product in single precision as
// the sampling has always been done.
int32_t SourceCell(int32_t i, int32_t ns)
{
    const float pos = (float(i) + 0.5f) * float(ns) / float(kPupilSamples);
    // With ns = 100, sample 0 gives 0.39 and so cell 0, sample 127 gives 99.6 and so cell 99. The
    // minimum keeps the index inside the map if the product rounds up to ns.
    return std::min(int32_t(pos), ns - 1);
}

double PeakOf(const TDoubleImage& image)
{
    double peak = 0;
    for (double v : image.Values())
        peak = std::max(peak, v);
    return peak;
}

void Crop(TDoubleImage& crop, const TDoubleImage& psf, double scale)
{
    crop.Assign(kPsfCropSize, kPsfCropSize);
    for (int32_t i = 0; i < kPsfCropSize; ++i)
        for (int32_t j = 0; j < kPsfCropSize; ++j)
            crop[i][j] = psf[kCropOffset + i][kCropOffset + j] / scale;
}

} // namespace

bool ComputePSF(TDoubleImage& psf, const TDoubleImage& map, const TByteMask& mask, bool perfect, double wavelengthNm)
{
    const int32_t ns = map.Height();
    TComplexImage field(kPsfSize, kPsfSize);
    const double toPhase = 2 * std::numbers::pi / wavelengthNm;
    for (int32_t i = 0; i < kPupilSamples; ++i)
    {
        const int32_t row = SourceCell(i, ns);
        for (int32_t j = 0; j < kPupilSamples; ++j)
        {
            const int32_t col = SourceCell(j, ns);
            if (!mask[row][col])
                continue;
            const double phi = perfect ? 0.0 : map[row][col] * toPhase;
            // A pupil sample that is not a number leaves no PSF worth a figure.
            if (!std::isfinite(phi))
                return false;
            field[i + kPupilOffset][j + kPupilOffset] = TComplex(std::cos(phi), std::sin(phi));
        }
    }
    const bool ok = TryComplexFFT2D(field, false, 0);
    psf.Assign(kPsfSize, kPsfSize);
    const int32_t half = kPsfSize / 2;
    // Shifting both indices by half the grid puts zero frequency at (256, 256), which Crop then
    // places at (48, 48) of its 96 x 96 cut.
    for (int32_t i = 0; i < kPsfSize; ++i)
        for (int32_t j = 0; j < kPsfSize; ++j)
            psf[(i + half) % kPsfSize][(j + half) % kPsfSize] = std::norm(field[i][j]);
    return ok;
}

bool RadialMTF(TDoubleVector& mtf, const TDoubleImage& psf)
{
    TComplexImage otf;
    EmbedRealImage(otf, psf, kPsfSize, kPsfSize, 0, 0);
    const bool ok = TryComplexFFT2D(otf, false, 0);
    std::vector<double> sum(kMtfPoints, 0.0);
    std::vector<int64_t> count(kMtfPoints, 0);
    const int32_t half = kPsfSize / 2;
    for (int32_t i = 0; i < kPsfSize; ++i)
    {
        const int32_t fy = i <= half ? i : i - kPsfSize;
        for (int32_t j = 0; j < kPsfSize; ++j)
        {
            const int32_t fx = j <= half ? j : j - kPsfSize;
            const int64_t bin = platform::Round(std::sqrt(double(fx * fx + fy * fy)));
            if (bin >= kMtfPoints)
                continue;
            // The PSF is centred at (256, 256) and not at the grid origin, which gives its
            // transform an alternating sign; the magnitude is free of it.
            sum[size_t(bin)] += std::abs(otf[i][j]);
            ++count[size_t(bin)];
        }
    }
    // Ring 0 holds the zero frequency alone, as its nearest neighbours have radius 1. Its value is
    // the sum of the PSF, so the curve starts at 1.
    const double norm = sum[0] / double(std::max<int64_t>(1, count[0]));
    mtf.assign(kMtfPoints, 0.0);
    for (int32_t k = 0; k < kMtfPoints; ++k)
        if (count[size_t(k)] > 0 && norm > 0)
            mtf[size_t(k)] = sum[size_t(k)] / double(count[size_t(k)]) / norm;
    mtf[kMtfPoints - 1] = 0;
    return ok;
}

void ComputeOpticsResult(double wavelengthNm, const TDoubleImage& map, const TByteMask& mask, TOpticsResult& result)
{
    result = TOpticsResult{};
    // A map narrower than tall, or a mask of another shape, would be read outside its cells.
    if (map.Height() < 8 || map.Width() != map.Height() || mask.Height() != map.Height() ||
        mask.Width() != map.Width() || !(wavelengthNm > 0))
        return;
    TDoubleImage aberrated, perfect;
    // A failed transform leaves nothing worth showing: the figures stay not Ok rather than carry
    // numbers of untransformed data.
    if (!ComputePSF(aberrated, map, mask, false, wavelengthNm) || !ComputePSF(perfect, map, mask, true, wavelengthNm))
        return;
    const double peakA = PeakOf(aberrated), peakP = PeakOf(perfect);
    if (!(peakP > 0))
        return;
    TOpticsResult r;
    r.Strehl = peakA / peakP;
    // Both crops are divided by the perfect peak, so their brightness can be compared directly.
    Crop(r.PsfCrop, aberrated, peakP);
    Crop(r.PerfectPsfCrop, perfect, peakP);
    r.AiryRadiusPx = kAiryRadiusPx;
    if (!RadialMTF(r.Mtf, aberrated) || !RadialMTF(r.PerfectMtf, perfect))
        return;
    r.MtfFreq.resize(kMtfPoints);
    for (int32_t k = 0; k < kMtfPoints; ++k)
        r.MtfFreq[size_t(k)] = k * 0.0078125;
    r.Ok = true;
    result = std::move(r);
}

} // namespace interferogram
