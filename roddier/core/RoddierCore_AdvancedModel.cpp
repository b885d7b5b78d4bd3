#include "roddier/core/RoddierCore_AdvancedModel.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/os/Parallel.h"
#include "roddier/shared/ComplexMathUnit.h"
#include "roddier/shared/RoddierProfiler.h"
#include "roddier/shared/RoddierPupilGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace roddier
{
namespace
{

// 0 .. n - 1 also for negative values (periodic grid).
int32_t Wrap(int64_t i, int32_t n)
{
    const int64_t r = i % n;
    return int32_t(r < 0 ? r + n : r);
}

void CheckMapSize(const TSimContext& ctx, const TDoubleImage& map)
{
    if (map.Width() != ctx.Width || map.Height() != ctx.Height)
        throw platform::Exception("The map does not match the model context.");
}

// Where a pupil sample reads the map: the cell (X0, Y0) and the weights of its bilinear read.
struct TMapRead
{
    int32_t X0 = -1, Y0 = -1;
    double FracX = 0, FracY = 0;
};

bool CellInMask(const TByteMask& mask, int64_t x0, int64_t y0)
{
    return x0 >= 0 && y0 >= 0 && x0 + 1 < mask.Width() && y0 + 1 < mask.Height() && mask[y0][x0] != 0 &&
           mask[y0][x0 + 1] != 0 && mask[y0 + 1][x0] != 0 && mask[y0 + 1][x0 + 1] != 0;
}

// The read of a model restricted to the mask. The map is known only there (the fit's modes are 0
// outside it), so a sample at the pupil rim whose cell reaches outside reads the bilinear patch of
// the neighbouring cell wholly inside the mask nearest to it, extended to the sample; mixing in
// the zeros outside would bend the rim rays by a false slope (the whole wavefront value over one
// pixel), and the patch's value at its edge would flatten the rim's last pixel. Without such a
// cell nearby the sample reads its nearest pixel, (px, py).
TMapRead ReadInsideMask(const TByteMask& mask, double mx, double my, int64_t px, int64_t py)
{
    const int64_t x0 = int64_t(std::floor(mx)), y0 = int64_t(std::floor(my));
    if (CellInMask(mask, x0, y0))
        return {int32_t(x0), int32_t(y0), mx - double(x0), my - double(y0)};
    TMapRead best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int64_t cy = y0 - 1; cy <= y0 + 1; ++cy)
        for (int64_t cx = x0 - 1; cx <= x0 + 1; ++cx)
        {
            if (!CellInMask(mask, cx, cy))
                continue;
            const double qx = std::clamp(mx, double(cx), double(cx + 1));
            const double qy = std::clamp(my, double(cy), double(cy + 1));
            const double distance = (qx - mx) * (qx - mx) + (qy - my) * (qy - my);
            if (distance < bestDistance)
            {
                bestDistance = distance;
                best = {int32_t(cx), int32_t(cy), mx - double(cx), my - double(cy)};
            }
        }
    if (best.X0 >= 0)
        return best;
    // The pixel as a corner of a cell inside the map.
    const auto corner = [](int64_t p, int32_t size, int32_t& at, double& frac)
    {
        at = int32_t(p + 1 < size ? p : p - 1);
        frac = double(p - at);
    };
    corner(px, mask.Width(), best.X0, best.FracX);
    corner(py, mask.Height(), best.Y0, best.FracY);
    return best;
}

// Whether the pixel or one of its eight neighbours is in the mask. A pupil sample inside the
// aperture whose nearest pixel lies just outside the mask's pixelated rim is still pupil: dropping
// it would give the model a pupil with the mask's pixel steps instead of the aperture's circle.
bool NearMask(const TByteMask& mask, int64_t px, int64_t py)
{
    for (int64_t y = std::max<int64_t>(0, py - 1); y <= std::min<int64_t>(mask.Height() - 1, py + 1); ++y)
        for (int64_t x = std::max<int64_t>(0, px - 1); x <= std::min<int64_t>(mask.Width() - 1, px + 1); ++x)
            if (mask[int32_t(y)][int32_t(x)] != 0)
                return true;
    return false;
}

// The part of the plane's transform that its tables read: the band of columns between the pupil
// samples' first and last, and the rows lo .. hi (unwrapped) that the detector tables reach.
TFFTBufferWindow FftWindowOf(const TSimContext& ctx, int64_t rowLo, int64_t rowHi)
{
    const int32_t n = ctx.GridN;
    if (ctx.GridIndex.empty() || rowHi < rowLo || n < 2)
        return {};
    int32_t first = n, last = -1;
    for (const int32_t index : ctx.GridIndex)
    {
        first = std::min(first, index % n);
        last = std::max(last, index % n);
    }
    return {first, last - first + 1, Wrap(rowLo, n), int32_t(std::min<int64_t>(n, rowHi - rowLo + 1))};
}

// The share of the pupil grid's cell about (x, y) (side `cell`, unit-disc coordinates) inside the
// annulus obstruction .. 1: 1 or 0 away from the edges, else counted on 8 x 8 points of the cell.
// An aperture of whole cells has the grid's steps at its rims, which diffract as the aperture's
// circle does not: at the fine grids of large discs the detector reads them, and on a noiseless
// pair the fit took a seeing blur of 0.37 px to smooth them and moved coma by 0.5 nm.
double ApertureShare(double x, double y, double cell, double obstruction)
{
    const double r = std::hypot(x, y), reach = cell * std::numbers::sqrt2 / 2;
    const double inner = obstruction > 0 ? obstruction : -1;
    if (r + reach <= 1 && r - reach >= inner)
        return 1;
    if (r - reach > 1 || r + reach < inner)
        return 0;
    constexpr int32_t points = 8;
    int32_t inside = 0;
    for (int32_t a = 0; a < points; ++a)
        for (int32_t b = 0; b < points; ++b)
        {
            const double u = x + cell * ((a + 0.5) / points - 0.5), v = y + cell * ((b + 0.5) / points - 0.5);
            const double rho2 = u * u + v * v;
            inside += rho2 <= 1 && rho2 >= obstruction * obstruction ? 1 : 0;
        }
    return double(inside) / (points * points);
}

} // namespace

bool Resampled(const TSimPlane& plane)
{
    return plane.ResampleX != 0 || plane.ResampleY != 0;
}

void InitSimContext(TSimContext& ctx, int32_t width, int32_t height, const TByteMask& mask,
                    const TRoddierCalibration& calibration, const TRoddierInstrument& instrument, int32_t n,
                    int32_t sign, double pupilStepMm, const TAdvancedOptions& options, bool allPixels,
                    const TRoddierSolverSettings& settings)
{
    ctx = TSimContext{};
    ctx.GridN = n;
    ctx.Width = width;
    ctx.Height = height;
    ctx.WavelengthNm = instrument.WavelengthNm;
    const double r = calibration.DiscRadiusPx, d = instrument.ApertureMm, obstruction = calibration.Obstruction;
    const int32_t half = n / 2;
    const int32_t g = int32_t(std::min(std::ceil(d / (2 * pupilStepMm)) + 1, double(n)));
    const int32_t lo = std::max(0, half - g), hi = std::min(n - 1, half + g);
    const bool maskFits = mask.Width() == width && mask.Height() == height;
    TDoubleVector xs, ys;
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0, cell = pupilStepMm / (d / 2);
    for (int32_t j = lo; j <= hi; ++j)
        for (int32_t k = lo; k <= hi; ++k)
        {
            const double x = (k - half) * pupilStepMm / (d / 2), y = (j - half) * pupilStepMm / (d / 2);
            const double share = ApertureShare(x, y, cell, obstruction);
            if (share <= 0)
                continue;
            const double mx = cx + x * r, my = cy + y * r;
            const int64_t px = platform::Round(mx), py = platform::Round(my);
            if (px < 0 || px >= width || py < 0 || py >= height)
                continue;
            if (!allPixels && !(maskFits && NearMask(mask, px, py)))
                continue;
            ctx.GridIndex.push_back(j * n + k);
            ctx.PupilAmplitude.push_back(share);
            xs.push_back(x);
            ys.push_back(y);
            TMapRead read; // outside the interior of the map: a value of 0
            if (!(mx < 0 || my < 0 || mx >= width - 1 || my >= height - 1))
            {
                const double fx = std::floor(mx), fy = std::floor(my);
                read = allPixels ? TMapRead{int32_t(fx), int32_t(fy), mx - fx, my - fy}
                                 : ReadInsideMask(mask, mx, my, px, py);
            }
            ctx.MapX0.push_back(read.X0);
            ctx.MapY0.push_back(read.Y0);
            ctx.MapFracX.push_back(read.FracX);
            ctx.MapFracY.push_back(read.FracY);
        }
    ctx.SampleCount = int32_t(ctx.GridIndex.size());
    ctx.Subsamples = std::max(1, settings.PixelSubsamples);
    const int32_t s = sign < 0 ? -1 : 1;
    BuildSimPlane(ctx, 0, xs, ys, calibration, instrument, pupilStepMm, -s, options.IntraDefocusMm, options.IntraScale,
                  options.IntraResampleX, options.IntraResampleY);
    BuildSimPlane(ctx, 1, xs, ys, calibration, instrument, pupilStepMm, s, options.ExtraDefocusMm, options.ExtraScale,
                  options.ExtraResampleX, options.ExtraResampleY);
    ctx.Intensity.assign(size_t(width) * size_t(height), 0.0);
}

void FillDefocusPhasors(const TSimContext& ctx, TSimPlane& plane)
{
    const size_t n = plane.DefocusPhase.size();
    plane.DefocusCos.resize(n);
    plane.DefocusSin.resize(n);
    const double toPhase = 2 * std::numbers::pi / ctx.WavelengthNm;
    const bool weighted = ctx.PupilAmplitude.size() == n;
    for (size_t i = 0; i < n; ++i)
    {
        const double a = weighted ? ctx.PupilAmplitude[i] : 1.0;
        plane.DefocusCos[i] = a * std::cos(toPhase * plane.DefocusPhase[i]);
        plane.DefocusSin[i] = a * std::sin(toPhase * plane.DefocusPhase[i]);
    }
}

void BuildSimPlane(TSimContext& ctx, int32_t plane, const TDoubleVector& x, const TDoubleVector& y,
                   const TRoddierCalibration& calibration, const TRoddierInstrument& instrument, double pupilStepMm,
                   int32_t planeSign, double planeDefocusMm, double planeScale, double resampleX, double resampleY)
{
    TSimPlane& p = ctx.Planes[plane];
    p = TSimPlane{};
    const double z = ResolvePlaneDefocus(planeDefocusMm, calibration.DefocusMm);
    const double f = instrument.FocalLengthMm, radius = instrument.ApertureMm / 2;
    // The plane lies at f + planeSign z behind the pupil, not at f: the Fresnel integral to the
    // distance l = f + planeSign z of a beam converging to f is the transform at f of the pupil
    // with the defocus z f / l, read at the plane's points scaled by f / l. (At the focal length
    // alone the aberrations would weigh z / f more in one plane and less in the other.)
    const double distance = f + planeSign * z;
    if (!(distance > 0))
        throw platform::Exception("The plane defocus must be shorter than the focal length.");
    const double a = (planeScale == 0 ? 1.0 : planeScale) * f / distance;
    // The defocus of the plane as optical path in nm: z' (mm) x rho^2 R^2 / (2 f^2), z' = z f / l.
    const double k = planeSign * z * f / distance * 1e6 * radius * radius / (2 * f * f);
    p.DefocusPhase.resize(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        p.DefocusPhase[i] = k * (x[i] * x[i] + y[i] * y[i]);
    FillDefocusPhasors(ctx, p);

    const int32_t n = ctx.GridN, w = ctx.Width, h = ctx.Height;
    const double q = instrument.WavelengthNm * 1e-6 * f / (n * pupilStepMm) * 1000; // detector step, um
    const int32_t s = std::max(1, ctx.Subsamples);
    const double c = calibration.PixelUm, perPixel = c * a / q;
    const double turn = planeSign < 0 ? -1.0 : 1.0; // the plane before focus is turned by 180 degrees
    p.ResampleX = resampleX;
    p.ResampleY = resampleY;
    const bool lattice = Resampled(p);
    const int32_t rw = lattice ? w + 3 : w, rh = lattice ? h + 3 : h;
    const double x0 = lattice ? -1 - resampleX : 0, y0 = lattice ? -1 - resampleY : 0;
    const size_t count = size_t(rw) * size_t(rh) * size_t(s) * size_t(s);
    for (TIntArray* t : {&p.Index00, &p.Index10, &p.Index01, &p.Index11})
        t->resize(count);
    p.FracX.resize(count);
    p.FracY.resize(count);
    size_t e = 0;
    int64_t rowLo = std::numeric_limits<int64_t>::max(), rowHi = std::numeric_limits<int64_t>::min();
    for (int32_t j = 0; j < rh; ++j)
        for (int32_t kx = 0; kx < rw; ++kx)
            for (int32_t l = 0; l < s; ++l)
                for (int32_t m = 0; m < s; ++m, ++e)
                {
                    const double u = turn * (x0 + kx + (m + 0.5) / s - 0.5 - (w - 1) / 2.0) * perPixel;
                    const double v = turn * (y0 + j + (l + 0.5) / s - 0.5 - (h - 1) / 2.0) * perPixel;
                    const double fu = std::floor(u), fv = std::floor(v);
                    p.FracX[e] = u - fu;
                    p.FracY[e] = v - fv;
                    const int64_t iu = int64_t(fu), iv = int64_t(fv);
                    rowLo = std::min(rowLo, iv);
                    rowHi = std::max(rowHi, iv + 1);
                    const int32_t r0 = Wrap(iv, n) * n, r1 = Wrap(iv + 1, n) * n;
                    const int32_t c0 = Wrap(iu, n), c1 = Wrap(iu + 1, n);
                    p.Index00[e] = r0 + c0;
                    p.Index10[e] = r0 + c1;
                    p.Index01[e] = r1 + c0;
                    p.Index11[e] = r1 + c1;
                }
    p.FftWindow = FftWindowOf(ctx, rowLo, rowHi);
}

namespace
{

// The unit phasor of the map's phase at every pupil sample into MapCos and MapSin: the bilinear
// map value w (0 outside the interior), phase 2 pi w / wavelength.
void MapPhasors(TSimContext& ctx, const TDoubleImage& map)
{
    CheckMapSize(ctx, map);
    ctx.MapCos.resize(size_t(ctx.SampleCount));
    ctx.MapSin.resize(size_t(ctx.SampleCount));
    const double toPhase = 2 * std::numbers::pi / ctx.WavelengthNm;
    platform::ParallelChunks(0, int64_t(ctx.SampleCount) - 1, 8192, FftwThreadCount(),
                             [&](int64_t lo, int64_t hi)
                             {
                                 for (int64_t i = lo; i <= hi; ++i)
                                 {
                                     double w = 0;
                                     if (ctx.MapX0[i] >= 0)
                                     {
                                         const int32_t x0 = ctx.MapX0[i], y0 = ctx.MapY0[i];
                                         const double fx = ctx.MapFracX[i], fy = ctx.MapFracY[i];
                                         w = (1 - fy) * ((1 - fx) * map[y0][x0] + fx * map[y0][x0 + 1]) +
                                             fy * ((1 - fx) * map[y0 + 1][x0] + fx * map[y0 + 1][x0 + 1]);
                                     }
                                     ctx.MapCos[size_t(i)] = std::cos(toPhase * w);
                                     ctx.MapSin[size_t(i)] = std::sin(toPhase * w);
                                 }
                             });
}

// The taps of a Gaussian of sigma px out to ceil(4 sigma), summing to 1.
std::vector<double> GaussianTaps(double sigma)
{
    const int32_t r = int32_t(std::ceil(4 * sigma));
    std::vector<double> k(size_t(2 * r + 1));
    double sum = 0;
    for (int32_t i = -r; i <= r; ++i)
        sum += k[size_t(i + r)] = std::exp(-0.5 * (i / sigma) * (i / sigma));
    for (double& v : k)
        v /= sum;
    return k;
}

// Blurs a w x h raster (rows in order) in place: rows first, then columns, taps beyond the border
// left out; `scratch` holds the rows' pass. Rows run on `threads`, each writing its own.
void BlurRaster(double* data, int32_t w, int32_t h, const std::vector<double>& k, std::vector<double>& scratch,
                int32_t threads)
{
    const int32_t r = int32_t(k.size() / 2);
    scratch.resize(size_t(w) * size_t(h));
    platform::ParallelChunks(0, int64_t(h) - 1, 16, threads,
                             [&](int64_t lo, int64_t hi)
                             {
                                 for (int64_t y = lo; y <= hi; ++y)
                                 {
                                     const double* in = data + y * w;
                                     double* out = scratch.data() + y * w;
                                     for (int32_t x = 0; x < w; ++x)
                                     {
                                         double s = 0;
                                         for (int32_t i = std::max(-r, -x); i <= std::min(r, w - 1 - x); ++i)
                                             s += k[size_t(i + r)] * in[x + i];
                                         out[x] = s;
                                     }
                                 }
                             });
    platform::ParallelChunks(0, int64_t(h) - 1, 16, threads,
                             [&](int64_t lo, int64_t hi)
                             {
                                 for (int64_t y = lo; y <= hi; ++y)
                                 {
                                     double* out = data + y * w;
                                     std::fill(out, out + w, 0.0);
                                     for (int64_t i = std::max<int64_t>(-r, -y); i <= std::min<int64_t>(r, h - 1 - y);
                                          ++i)
                                     {
                                         const double ki = k[size_t(i + r)];
                                         const double* in = scratch.data() + (y + i) * w;
                                         for (int32_t x = 0; x < w; ++x)
                                             out[x] += ki * in[x];
                                     }
                                 }
                             });
}

// The sum of a raster's samples, scaled to `target` when it is positive.
void KeepSum(double* data, size_t count, double target)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += data[i];
    if (sum > 0)
        for (size_t i = 0; i < count; ++i)
            data[i] *= target / sum;
}

// Intensity (W x H) from the plane's lattice in ReadScratch as the registration resampled the
// loaded image: pixel j from the lattice's j .. j + 3 with the weights of the registration's cubic
// at the fraction.
void ResampleLattice(TSimContext& ctx, const TSimPlane& p, int32_t threads)
{
    const int32_t w = ctx.Width, h = ctx.Height, rw = w + 3;
    double wx[4], wy[4];
    for (int32_t t = 0; t < 4; ++t)
    {
        wx[t] = CubicKernel(p.ResampleX - (t - 1));
        wy[t] = CubicKernel(p.ResampleY - (t - 1));
    }
    const double* lattice = ctx.ReadScratch.data();
    platform::ParallelChunks(0, int64_t(h) - 1, 16, threads,
                             [&](int64_t lo, int64_t hi)
                             {
                                 for (int64_t y = lo; y <= hi; ++y)
                                 {
                                     double* out = ctx.Intensity.data() + y * w;
                                     for (int32_t x = 0; x < w; ++x)
                                     {
                                         double v = 0;
                                         for (int32_t a = 0; a < 4; ++a)
                                         {
                                             const double* row = lattice + (y + a) * rw + x;
                                             v += wy[a] *
                                                  (wx[0] * row[0] + wx[1] * row[1] + wx[2] * row[2] + wx[3] * row[3]);
                                         }
                                         out[x] = v;
                                     }
                                 }
                             });
}

// One plane of the map whose phasors MapPhasors left in the context: each pupil sample's phasor
// is the map's times the plane's defocus phasor (the phases add).
double SimulatePlaneOfPhasors(TSimContext& ctx, int32_t plane)
{
    // A plane made from its tables alone (as the GPU library receives them) gets its phasors here.
    if (ctx.Planes[plane].DefocusCos.size() != ctx.Planes[plane].DefocusPhase.size())
        FillDefocusPhasors(ctx, ctx.Planes[plane]);
    const TSimPlane& p = ctx.Planes[plane];
    const int32_t n = ctx.GridN;
    const TFftwHold hold; // to the end of the readout: the buffer is shared
    PComplexSample buffer = AcquireFFT2DBuffer(n, p.FftWindow);
    // The clear, the scatter and the gather run on as many threads as the FFT; every pass writes
    // samples of its own, and the total is summed in raster order afterwards, so the result does
    // not depend on the thread count.
    const int32_t threads = FftwThreadCount();
    platform::ParallelChunks(0, int64_t(n) - 1, 64, threads,
                             [&](int64_t lo, int64_t hi)
                             { std::fill(buffer + lo * n, buffer + (hi + 1) * n, TComplexSample(0, 0)); });
    platform::ParallelChunks(0, int64_t(ctx.SampleCount) - 1, 8192, threads,
                             [&](int64_t lo, int64_t hi)
                             {
                                 for (int64_t i = lo; i <= hi; ++i)
                                 {
                                     const double mc = ctx.MapCos[size_t(i)], ms = ctx.MapSin[size_t(i)];
                                     const double dc = p.DefocusCos[size_t(i)], ds = p.DefocusSin[size_t(i)];
                                     buffer[ctx.GridIndex[i]] = TComplexSample(mc * dc - ms * ds, ms * dc + mc * ds);
                                 }
                             });
    {
        const TProfileScope fft(TProfilePhase::ppFFT);
        ExecuteFFT2DBufferWindow(p.FftWindow);
        ProfileCountFFT(n);
    }
    const auto intensity = [buffer](int32_t index) { return std::norm(buffer[index]); };
    const int32_t s = std::max(1, ctx.Subsamples), s2 = s * s;
    const bool lattice = Resampled(p);
    const int32_t w = lattice ? ctx.Width + 3 : ctx.Width, h = lattice ? ctx.Height + 3 : ctx.Height;
    double* read = ctx.Intensity.data();
    if (lattice)
    {
        ctx.ReadScratch.resize(size_t(w) * size_t(h));
        read = ctx.ReadScratch.data();
    }
    platform::ParallelChunks(
        0, int64_t(h) - 1, 8, threads,
        [&](int64_t lo, int64_t hi)
        {
            size_t e = size_t(lo) * size_t(w) * size_t(s2);
            for (size_t px = size_t(lo) * size_t(w); px < size_t(hi + 1) * size_t(w); ++px)
            {
                double sum = 0;
                for (int32_t k = 0; k < s2; ++k, ++e)
                {
                    const double fx = p.FracX[e], fy = p.FracY[e];
                    sum += (1 - fy) * ((1 - fx) * intensity(p.Index00[e]) + fx * intensity(p.Index10[e])) +
                           fy * ((1 - fx) * intensity(p.Index01[e]) + fx * intensity(p.Index11[e]));
                }
                read[px] = s2 == 1 ? sum : sum / s2;
            }
        });
    if (lattice)
        ResampleLattice(ctx, p, threads);
    double total = 0;
    for (const double v : ctx.Intensity)
        total += v;
    if (p.BlurSigmaPx >= 0.05)
    {
        BlurRaster(ctx.Intensity.data(), ctx.Width, ctx.Height, GaussianTaps(p.BlurSigmaPx), ctx.BlurScratch, threads);
        KeepSum(ctx.Intensity.data(), ctx.Intensity.size(), total);
    }
    return total;
}

// The objective of one plane of the map whose phasors are in the context.
void CheckObserved(const TSimContext& ctx, const TDoubleImage& observed)
{
    if (observed.Width() != ctx.Width || observed.Height() != ctx.Height)
        throw platform::Exception("The observed image does not match the model context.");
}

double PlaneObjectiveOfPhasors(TSimContext& ctx, int32_t plane, const TDoubleImage& observed)
{
    CheckObserved(ctx, observed);
    const double total = SimulatePlaneOfPhasors(ctx, plane);
    if (!(total > 0))
        throw platform::Exception("Zero simulated flux.");
    double sum = 0;
    for (int32_t y = 0; y < ctx.Height; ++y)
    {
        const double* model = ctx.Intensity.data() + size_t(y) * size_t(ctx.Width);
        for (int32_t x = 0; x < ctx.Width; ++x)
        {
            const double d = model[x] / total - observed[y][x];
            sum += d * d;
        }
    }
    return sum;
}

} // namespace

double SimulatePlane(TSimContext& ctx, int32_t plane, const TDoubleImage& map)
{
    MapPhasors(ctx, map);
    return SimulatePlaneOfPhasors(ctx, plane);
}

double PlaneObjective(TSimContext& ctx, int32_t plane, const TDoubleImage& map, const TDoubleImage& observed)
{
    CheckObserved(ctx, observed);
    MapPhasors(ctx, map);
    return PlaneObjectiveOfPhasors(ctx, plane, observed);
}

double JointObjective(TSimContext& ctx, const TDoubleImage& map, const TDoubleImage& observedIntra,
                      const TDoubleImage& observedExtra, double& intraPart, double& extraPart)
{
    const TProfileScope scope(TProfilePhase::ppDMObjective);
    CheckObserved(ctx, observedIntra);
    MapPhasors(ctx, map);
    intraPart = PlaneObjectiveOfPhasors(ctx, 0, observedIntra);
    extraPart = PlaneObjectiveOfPhasors(ctx, 1, observedExtra);
    return intraPart + extraPart;
}

void SimulatePlaneImage(TSimContext& ctx, int32_t plane, const TDoubleImage& map, TDoubleImage& image)
{
    const double total = SimulatePlane(ctx, plane, map);
    if (!(total > 0))
        throw platform::Exception("Zero simulated flux.");
    image.Assign(ctx.Height, ctx.Width, 0.0);
    for (int32_t y = 0; y < ctx.Height; ++y)
        for (int32_t x = 0; x < ctx.Width; ++x)
            image[y][x] = ctx.Intensity[size_t(y) * size_t(ctx.Width) + size_t(x)] / total;
}

void GaussianBlurImage(TDoubleImage& out, const TDoubleImage& image, double sigma)
{
    out = image.Clone();
    if (!(sigma >= 0.05))
        return;
    double sum = 0;
    for (size_t i = 0; i < image.Size(); ++i)
        sum += image.Data()[i];
    std::vector<double> scratch;
    BlurRaster(out.Data(), out.Width(), out.Height(), GaussianTaps(sigma), scratch, 1);
    KeepSum(out.Data(), out.Size(), sum);
}

void FitBlurSigma(const TDoubleImage& model, const TDoubleImage& observed, TDoubleImage& blurred, double& sigma,
                  double largestSigma, double fixedSigma)
{
    if (fixedSigma >= 0)
        sigma = fixedSigma;
    else
    {
        auto e = [&](double g)
        {
            TDoubleImage b;
            GaussianBlurImage(b, model, g);
            return SumSquaredDifference(b, observed);
        };
        const double step = largestSigma / 12;
        int32_t best = 0;
        double bestE = e(0);
        for (int32_t i = 1; i <= 12; ++i)
        {
            const double v = e(i * step);
            if (v < bestE)
            {
                bestE = v;
                best = i;
            }
        }
        constexpr double kRatio = 0.6180339887498949;
        double a = std::max(0.0, (best - 1) * step), b = std::min(largestSigma, (best + 1) * step);
        double x1 = b - kRatio * (b - a), x2 = a + kRatio * (b - a);
        double f1 = e(x1), f2 = e(x2);
        for (int32_t i = 0; i < 16; ++i)
        {
            if (f1 <= f2) // a tie keeps the smaller blur
            {
                b = x2;
                x2 = x1;
                f2 = f1;
                x1 = b - kRatio * (b - a);
                f1 = e(x1);
            }
            else
            {
                a = x1;
                x1 = x2;
                f1 = f2;
                x2 = a + kRatio * (b - a);
                f2 = e(x2);
            }
        }
        sigma = (a + b) / 2;
        if (e(sigma) > bestE)
            sigma = best * step;
        if (sigma < 0.05)
            sigma = 0;
    }
    GaussianBlurImage(blurred, model, sigma);
}

double BackgroundOutsideMask(const TDoubleImage& image, const TByteMask& mask)
{
    double sum = 0;
    int64_t count = 0;
    const int32_t h = std::min(image.Height(), mask.Height()), w = std::min(image.Width(), mask.Width());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (mask[y][x] == 0)
            {
                sum += image[y][x];
                ++count;
            }
    if (count == 0)
        throw platform::Exception("Background pixels required outside mask.");
    return sum / double(count);
}

namespace
{

// The pixels BackgroundFarFromMask takes: outside the mask and beyond its outer radius (about its
// centroid) by max(8 px, 15 %), else by 2 px, else all outside the mask, whichever first has 100
// pixels. Raises "Background pixels required outside mask." when there are none.
TByteMask FarFromMask(const TByteMask& mask, int32_t w, int32_t h)
{
    double sx = 0, sy = 0;
    int64_t inside = 0, outside = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (mask[y][x] != 0)
            {
                sx += x;
                sy += y;
                ++inside;
            }
            else
                ++outside;
    if (outside == 0)
        throw platform::Exception("Background pixels required outside mask.");
    TByteMask region(h, w, uint8_t(0));
    // The pixels outside the mask whose squared distance from (cx, cy) exceeds radius2.
    const auto beyond = [&](double radius2, double cx, double cy)
    {
        int64_t count = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                const bool far = mask[y][x] == 0 && (x - cx) * (x - cx) + (y - cy) * (y - cy) > radius2;
                region[y][x] = far ? 1 : 0;
                count += far ? 1 : 0;
            }
        return count;
    };
    if (inside > 0)
    {
        const double cx = sx / double(inside), cy = sy / double(inside);
        double reach2 = 0; // the mask's outer radius about its centroid, squared
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (mask[y][x] != 0)
                    reach2 = std::max(reach2, (x - cx) * (x - cx) + (y - cy) * (y - cy));
        const double reach = std::sqrt(reach2);
        constexpr int64_t kEnough = 100;
        for (const double margin : {std::max(8.0, 0.15 * reach), 2.0})
            if (beyond((reach + margin) * (reach + margin), cx, cy) >= kEnough)
                return region;
    }
    beyond(-1, 0, 0); // every pixel outside the mask
    return region;
}

// The mean of `image` over the region's pixels.
double MeanOver(const TDoubleImage& image, const TByteMask& region)
{
    double sum = 0;
    int64_t count = 0;
    for (int32_t y = 0; y < region.Height(); ++y)
        for (int32_t x = 0; x < region.Width(); ++x)
            if (region[y][x] != 0)
            {
                sum += image[y][x];
                ++count;
            }
    return sum / double(count);
}

} // namespace

double BackgroundFarFromMask(const TDoubleImage& image, const TByteMask& mask)
{
    const int32_t h = std::min(image.Height(), mask.Height()), w = std::min(image.Width(), mask.Width());
    return MeanOver(image, FarFromMask(mask, w, h));
}

double BackgroundFarFromMask(const TDoubleImage& image, const TByteMask& mask, const TDoubleImage& model)
{
    const int32_t h = std::min({image.Height(), mask.Height(), model.Height()});
    const int32_t w = std::min({image.Width(), mask.Width(), model.Width()});
    const TByteMask region = FarFromMask(mask, w, h);
    const double m = MeanOver(image, region), starlight = MeanOver(model, region);
    double sum = 0;
    for (size_t i = 0; i < image.Size(); ++i)
        sum += image.Data()[i];
    const double share = double(image.Size()) * starlight; // the region's starlight beside the frame's mean
    if (!(share < 0.5) || !std::isfinite(sum))
        return m;
    return (m - sum * starlight) / (1 - share);
}

void NormaliseObservedImage(TDoubleImage& out, const TDoubleImage& image, const TByteMask& mask)
{
    NormaliseObservedImage(out, image, BackgroundFarFromMask(image, mask));
}

void NormaliseObservedImage(TDoubleImage& out, const TDoubleImage& image, double background)
{
    TDoubleImage result(image.Height(), image.Width(), 0.0);
    double s = 0;
    for (size_t i = 0; i < image.Size(); ++i)
    {
        result.Data()[i] = std::max(0.0, image.Data()[i] - background);
        s += result.Data()[i];
    }
    if (!(s > 0) || !std::isfinite(s))
        throw platform::Exception("No flux after background subtraction.");
    for (size_t i = 0; i < result.Size(); ++i)
        result.Data()[i] /= s;
    out = std::move(result);
}

void RemoveMeanOnPupil(TDoubleImage& map, const TIntArray& px, const TIntArray& py)
{
    if (px.empty())
        return;
    double sum = 0;
    for (size_t i = 0; i < px.size(); ++i)
        sum += map[py[i]][px[i]];
    const double mean = sum / double(px.size());
    for (size_t i = 0; i < px.size(); ++i)
        map[py[i]][px[i]] -= mean;
}

void AddScaledMode(TDoubleImage& map, const TDoubleImage& mode, double x, const TIntArray& px, const TIntArray& py)
{
    for (size_t i = 0; i < px.size(); ++i)
        map[py[i]][px[i]] += x * mode[py[i]][px[i]];
}

void SetTrialMap(TDoubleImage& trial, const TDoubleImage& map, const TDoubleImage& mode, double x, const TIntArray& px,
                 const TIntArray& py)
{
    for (size_t i = 0; i < px.size(); ++i)
        trial[py[i]][px[i]] = map[py[i]][px[i]] + x * mode[py[i]][px[i]];
}

void CopyMatrix(TDoubleImage& dst, const TDoubleImage& src)
{
    dst = src.Clone();
}

void SwapMatrices(TDoubleImage& a, TDoubleImage& b)
{
    std::swap(a, b);
}

void FlattenMatrix(TDoubleVector& v, const TDoubleImage& m)
{
    v.assign(m.Data(), m.Data() + m.Size());
}

void UnflattenMatrix(TDoubleImage& m, const TDoubleVector& v)
{
    if (v.size() != m.Size())
        throw platform::Exception("The vector does not match the matrix.");
    std::copy(v.begin(), v.end(), m.Data());
}

void FlattenModesOnPupil(TDoubleVector& v, const std::vector<const TDoubleImage*>& modes, const TIntArray& px,
                         const TIntArray& py)
{
    v.clear();
    v.reserve(modes.size() * px.size());
    for (const TDoubleImage* mode : modes)
        for (size_t i = 0; i < px.size(); ++i)
            v.push_back((*mode)[py[i]][px[i]]);
}

double SumSquaredDifference(const TDoubleImage& a, const TDoubleImage& b)
{
    if (b.Width() < a.Width() || b.Height() < a.Height())
        throw platform::Exception("The arrays differ in size.");
    double sum = 0;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
        {
            const double d = a[y][x] - b[y][x];
            sum += d * d;
        }
    return sum;
}

} // namespace roddier
