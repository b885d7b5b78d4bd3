// PSF and MTF of a wavefront result.

#include "ronchi/shared/RonchiOptical.h"

#include "framework/runtime/OrvoFftw.h"
#include "platform/classlib/Exception.h"
#include "roddier/shared/ComplexMathUnit.h"
#include "roddier/shared/RoddierProfiler.h"
#include "ronchi/shared/RonchiParallel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ronchi
{

namespace
{

// Under the default rounding mode a tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
// The MTF shifts and the window size depend on this.
int32_t Nearest(double v)
{
    return int32_t(std::nearbyint(v));
}

// Zero, negative and NaN wavelengths all fail the comparison and become 555 nm, so the phase
// formulas never divide by zero.
double Wavelength(double nm)
{
    return nm > 0 ? nm : 555.0;
}

// The forward transform of the square field in place on a plan made for this call; false when
// FFTW cannot plan it (then the field is untouched).
bool TransformOnOneCallPlan(roddier::TComplexImage& field)
{
    framework::TFftwBinding& fftw = framework::Fftw();
    if (!fftw.Available())
        return false;
    const int32_t n = field.Height();
    // The calling thread takes part in the transform, so only the others are reserved. Fewer may
    // be granted, and they stay reserved until this function returns, after the plan is destroyed.
    const TRonchiWorkerReservation workers(RonchiThreadCount() - 1);
    // The field already holds the pupil here. An estimate plan leaves the arrays alone while
    // planning, whereas a measured one would overwrite them.
    framework::TFftwPlan plan =
        fftw.PlanDft2D(n, n, field.Doubles(), field.Doubles(), -1, framework::kFftwEstimate, 1 + workers.Count());
    if (!plan)
        return false;
    fftw.ExecuteDft(plan, field.Doubles(), field.Doubles());
    fftw.DestroyPlan(plan);
    return true;
}

// The fallback transforms the same field, so it relies on a failed one-call attempt having changed
// nothing.
void TransformField(roddier::TComplexImage& field, TPsfPlanning planning)
{
    if (planning == TPsfPlanning::ppOneCallPlan && TransformOnOneCallPlan(field))
        return;
    // The cached plans, or the complex-math unit's own errors when FFTW is missing.
    roddier::FFT2D(field, false);
}

// Bands of rows for the loops over the PSF grid: each band's work is independent of the others.
constexpr int32_t kBands = 32;

// Band b ends where band b + 1 starts and the last one ends at rows, so no row is skipped or done
// twice. With 100 rows in 32 bands the starts are 0, 3, 6, 9, 12, 15, 18, 21, 25 and so on.
int32_t BandStart(int32_t band, int32_t bands, int32_t rows)
{
    return int32_t(int64_t(rows) * band / bands);
}

// Rows r0 .. r1 - 1 of the intensity, with the zero frequency moved to the centre; their peak.
double ShiftedIntensityRows(const roddier::TComplexImage& field, framework::TDoubleImage& psf, int32_t r0, int32_t r1)
{
    const int32_t n = field.Height();
    double peak = 0;
    for (int32_t r = r0; r < r1; ++r)
    {
        // For n = 512, output row 256 reads source row 0, so the zero frequency lands at row and
        // column n / 2.
        const auto* src = field[(r + n / 2) % n];
        double* out = psf[r];
        for (int32_t c = 0; c < n; ++c)
        {
            out[c] = std::norm(src[(c + n / 2) % n]);
            peak = std::max(peak, out[c]);
        }
    }
    return peak;
}

// The intensity of the transformed field, centred and divided by its peak. Each band of rows
// finds its own peak; the largest of them is the peak of one loop over all rows, and every value
// is divided by it alone, so the bits do not depend on the thread count.
void ShiftedIntensity(const roddier::TComplexImage& field, framework::TDoubleImage& psf)
{
    const int32_t n = field.Height(), bands = std::min(n, kBands);
    // One slot per band lets the threads store their peaks without a lock.
    std::vector<double> peaks(size_t(bands), 0.0);
    RonchiParallelFor(
        bands, [&](int32_t b, void*)
        { peaks[size_t(b)] = ShiftedIntensityRows(field, psf, BandStart(b, bands, n), BandStart(b + 1, bands, n)); });
    double peak = 0;
    for (const double p : peaks)
        peak = std::max(peak, p);
    // An all-zero field, as from an empty mask, stays zero instead of being divided by 0.
    if (!(peak > 0))
        return;
    RonchiParallelFor(bands,
                      [&](int32_t b, void*)
                      {
                          for (int32_t r = BandStart(b, bands, n); r < BandStart(b + 1, bands, n); ++r)
                              for (double* v = psf[r]; v != psf[r] + n; ++v)
                                  *v /= peak;
                      });
}

} // namespace

// Returns a reference into wave, which must outlive its use. The equal size matters because
// callers index the chosen map and the mask with the same coordinates.
const framework::TDoubleImage& SelectWavefrontMap(const roddier::TWavefrontResult& wave, bool useThird)
{
    if (useThird && wave.FilteredMap.Width() == wave.Wavefront.Width() &&
        wave.FilteredMap.Height() == wave.Wavefront.Height() && wave.FilteredMap.Width() >= 1)
        return wave.FilteredMap;
    return wave.Wavefront;
}

void ClearPsfResult(TOpticalAnalysisData& data)
{
    data.Psf = framework::TDoubleImage();
    data.Frequencies.clear();
    data.MtfTheoretical.clear();
    data.MtfMeasured.clear();
    data.GridSize = data.MapWidth = data.MapHeight = 0;
    data.Valid = false;
}

// Builds a unit-amplitude pupil field with the wavefront as phase, pads it, transforms it and
// keeps the normalised intensity. The MTF is computed from the pupil itself, not from this PSF.
void ComputePsf(const roddier::TWavefrontResult& wave, bool useThird, TOpticalAnalysisData& data, double wavelengthNm,
                TPsfPlanning planning)
{
    {
        roddier::TProfileScope psfPhase(roddier::TProfilePhase::ppPSF);
        // Clearing first means that an exception further down leaves Valid false and no curves
        // from an earlier call.
        ClearPsfResult(data);
        const framework::TDoubleImage& map = SelectWavefrontMap(wave, useThird);
        const int32_t w = map.Width(), h = map.Height();
        if (w < 2 || h < 2)
            throw platform::Exception("The wavefront for PSF is unavailable.");
        const double lambda = Wavelength(wavelengthNm);
        const int32_t l = std::max(w, h);
        // Padding to about eight times the longer side samples the PSF finely. A side of 100 gives
        // 800 and then 1024; a side of 300 would need 4096 and is capped at 2048.
        const int32_t n = std::min(2048, roddier::NextPowerOfTwo(l < 64 ? 512 : 8 * l));
        roddier::TComplexImage field;
        roddier::NewComplexImage(field, n, n);
        const int32_t ox = (n - w) / 2, oy = (n - h) / 2;
        const framework::TByteMask& mask = wave.Mask;
        for (int32_t y = 0; y < h && y < mask.Height(); ++y)
            for (int32_t x = 0; x < w && x < mask.Width(); ++x)
                if (mask[y][x])
                {
                    // Map and wavelength are both in nm: a height of 138.75 at 555 nm is a quarter
                    // wave, a phase of pi / 2.
                    const double phase = 2 * std::numbers::pi * map[y][x] / lambda;
                    field[y + oy][x + ox] = {std::cos(phase), std::sin(phase)};
                }
        {
            roddier::TProfileScope fftPhase(roddier::TProfilePhase::ppFFT);
            TransformField(field, planning);
            roddier::ProfileCountFFT(n);
        }
        data.Psf = framework::TDoubleImage(n, n, 0.0);
        ShiftedIntensity(field, data.Psf);
        data.GridSize = n;
        data.MapWidth = w;
        data.MapHeight = h;
    }
    // The block above has closed the PSF timing, so the two phases are timed one after the other.
    roddier::TProfileScope mtfPhase(roddier::TProfilePhase::ppMTF);
    data.Frequencies.clear();
    data.MtfTheoretical.clear();
    data.MtfMeasured.clear();
    ComputeMtf(wave, useThird, data.Frequencies, data.MtfTheoretical, data.MtfMeasured, wavelengthNm);
    data.Valid = true;
}

// Computes the normalised autocorrelation of the pupil: for each frequency the pupil is shifted
// against itself along x and along y, and the two overlaps are averaged.
void ComputeMtf(const roddier::TWavefrontResult& wave, bool useThird, TDoubleVector& frequencies,
                TDoubleVector& mtfTheoretical, TDoubleVector& mtfMeasured, double wavelengthNm)
{
    const framework::TDoubleImage& map = SelectWavefrontMap(wave, useThird);
    const int32_t w = map.Width(), h = map.Height();
    if (w < 1 || h < 1)
        throw platform::Exception("The wavefront for MTF is unavailable.");
    const framework::TByteMask& mask = wave.Mask;
    // A mask smaller than the map counts as empty beyond its edge.
    auto inside = [&](int32_t y, int32_t x) { return y < mask.Height() && x < mask.Width() && mask[y][x] != 0; };
    int64_t p = 0;
    int32_t x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (inside(y, x))
            {
                ++p;
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    if (p == 0)
        throw platform::Exception("The pupil mask is empty.");
    // The distance between the first and last pupil pixel, not their number: a pupil 10 pixels
    // wide gives 9. The longer extent sets the shift for frequency 1.
    const int32_t d = std::max(y1 - y0, x1 - x0);
    if (d < 1)
        throw platform::Exception("The pupil mask is too small for MTF calculation.");
    const double lambda = Wavelength(wavelengthNm);
    framework::TDoubleImage re(h, w, 0.0), im(h, w, 0.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (inside(y, x))
            {
                const double phase = 2 * std::numbers::pi * map[y][x] / lambda;
                re[y][x] = std::cos(phase);
                im[y][x] = std::sin(phase);
            }
    // All three are sized before the loop, so each thread writes only its own element.
    frequencies.assign(101, 0.0);
    mtfTheoretical.assign(101, 0.0);
    mtfMeasured.assign(101, 0.0);
    // Every frequency's sums are its own: the 101 of them side by side.
    auto atFrequency = [&](int32_t k)
    {
        // Dividing in single precision makes most values differ slightly from k / 100 in double;
        // 0, 0.5 and 1 are exact.
        const double f = double(float(k) / 100.0f);
        const int32_t s = Nearest(f * d);
        double nh = 0, nv = 0, a = 0, b = 0, c = 0, e = 0;
        // On a map that is not square the shift can reach the shorter side; that direction then
        // adds nothing.
        if (s < w)
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x + s < w; ++x)
                    if (inside(y, x) && inside(y, x + s))
                    {
                        ++nh;
                        // a and b are the real and imaginary parts of the sum of each pixel times
                        // the conjugate of its shifted partner.
                        a += re[y][x] * re[y][x + s] + im[y][x] * im[y][x + s];
                        b += im[y][x] * re[y][x + s] - re[y][x] * im[y][x + s];
                    }
        if (s < h)
            for (int32_t y = 0; y + s < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if (inside(y, x) && inside(y + s, x))
                    {
                        ++nv;
                        c += re[y][x] * re[y + s][x] + im[y][x] * im[y + s][x];
                        e += im[y][x] * re[y + s][x] - re[y][x] * im[y + s][x];
                    }
        // For a full 10 x 10 pupil at f = 1 the shift is 9, each direction has 10 overlapping
        // pairs, and the result is 0.5 * 20 / 100 = 0.1.
        mtfTheoretical[size_t(k)] = std::clamp(0.5 * (nh + nv) / double(p), 0.0, 1.0);
        // Taking the magnitude per direction before averaging drops a phase common to all pairs,
        // so a plain tilt of the wavefront does not lower the curve.
        mtfMeasured[size_t(k)] =
            std::clamp(0.5 * (std::sqrt(a * a + b * b) + std::sqrt(c * c + e * e)) / double(p), 0.0, 1.0);
        frequencies[size_t(k)] = f;
    };
    RonchiParallelFor(101, [&](int32_t k, void*) { atFrequency(k); });
    // At zero shift both ratios are 1 apart from rounding, so they are set exactly.
    mtfTheoretical[0] = 1;
    mtfMeasured[0] = 1;
}

bool PsfDisplayWindow(const framework::TDoubleImage& psf, int32_t zoom, int32_t& x0, int32_t& y0, int32_t& size)
{
    const int32_t s = psf.Width();
    if (s <= 0 || psf.Height() != s)
        return false;
    zoom = std::max(1, zoom);
    // Zoom 1 gives 384 pixels, 2 gives 192 and 8 gives 48; the minimum below holds higher zooms at
    // 48.
    size = Nearest(384.0 / std::min(zoom, 16));
    size = std::max(size, 48);
    size = std::min(size, s);
    // An even size keeps the peak at index size / 2 of the window. Zoom 5 gives 76.8, rounded to
    // 77, then 76.
    if (size % 2 != 0)
        size -= 1;
    size = std::max(size, 2);
    x0 = y0 = (s - size) / 2;
    return true;
}

} // namespace ronchi
