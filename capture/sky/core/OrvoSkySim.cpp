/*
 * Turns a camera view and a list of catalogue stars into a simulated frame of electrons and writes
 * such frames as 16-bit FITS files. RenderSky fills the image with background, projects the stars
 * through SkyToPixel, draws them on the GPU or in CpuPass, then applies the flat field and finally
 * the noise. The projection, its inverse and the WCS cards share one rotation matrix and one plate
 * scale, so a change to either moves all three together. No randomness is kept between calls:
 * noise and tip-tilt each start a generator from the render's seed, which lets WriteSkyFits
 * recompute the shift that RenderSky applied.
 */
#include "capture/sky/core/OrvoSkySim.h"

#include "capture/sky/core/OrvoSkyGpu.h"
#include "framework/image/FitsSimple.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace capture
{

namespace
{

constexpr double Pi = std::numbers::pi;
constexpr double ArcsecRad = 4.84813681109536e-6;
// Degrees per radian: multiplying by it gives degrees, dividing by it gives radians.
constexpr double Deg = 180.0 / Pi;

int32_t BinningOf(const TOrvoSkyView& view)
{
    return view.Binning <= 0 ? 1 : view.Binning;
}

// Radians per pixel.
double PixelAngle(const TOrvoSkyView& view)
{
    return PlateScaleArcsec(view) * ArcsecRad;
}

// Pixel centres lie on whole numbers, so a frame 1936 pixels wide has its centre at 967.5, halfway
// between pixels 967 and 968.
double CentreX(const TOrvoSkyView& view)
{
    return (view.Width - 1) / 2.0;
}
double CentreY(const TOrvoSkyView& view)
{
    return (view.Height - 1) / 2.0;
}

// A kernel the renderer can sample: cells for every place and a positive finite step.
bool UsableKernel(const TOrvoSkyKernel& k)
{
    return k.Size > 0 && std::isfinite(k.Step) && k.Step > 0 && k.Cells.size() >= size_t(k.Size) * size_t(k.Size);
}

// The product is formed in 64 bits, since two large 32-bit sides would overflow. The limit itself
// is allowed: 16384 x 16384 is exactly 2^28 and passes.
void CheckFrameSize(int32_t width, int32_t height)
{
    if (int64_t(width) * int64_t(height) > MaxSkyPixels)
        throw platform::EConvertError(
            platform::Format("Simulated frame of %d x %d pixels is too large", {width, height}));
}

// First and last pixel index of [c - r, c + r] inside 0..limit-1, computed in double so that a
// huge radius cannot overflow the integer conversion.
bool PixelSpan(double c, double r, int32_t limit, int32_t& first, int32_t& last)
{
    const double lo = std::max(0.0, std::floor(c - r));
    const double hi = std::min(double(limit - 1), std::ceil(c + r));
    // An interval wholly off the frame gives an empty span: c = -10 and r = 3 yield lo = 0 and hi
    // = -7. The outputs are then left unset, so callers must test the result first.
    if (!(lo <= hi))
        return false;
    first = int32_t(lo);
    last = int32_t(hi);
    return true;
}

// The star shape resolved once per frame, with lengths in pixels. Mode is 0 for Gaussian, 1 for
// Moffat and 2 for a sampled kernel, and it can differ from the mode requested in the render.
struct TPsf
{
    int32_t Mode = 0;
    double TwoSigma2 = 0;
    double Alpha2 = 0;
    double Beta = 0;
    double Radius = 0;
};

TPsf PsfOf(const TOrvoSkyRender& render, double scale)
{
    TPsf p;
    // 2.3548 is the ratio of FWHM to sigma of a Gaussian. Seeing of 3 arcseconds at 1.04
    // arcseconds per pixel gives sigma = 1.22 pixels. The floor of 0.3 keeps a star from shrinking
    // to a spike between pixel centres, and the floor on the scale avoids a division by zero.
    const double sigma = std::max(0.3, render.SeeingArcsec / 2.3548 / std::max(scale, 1e-6));
    p.TwoSigma2 = 2 * sigma * sigma;
    // The profile is normalised by beta - 1, which must stay positive.
    p.Beta = std::max(1.5, render.MoffatBeta);
    const double alpha = MoffatAlpha(2.3548 * sigma, p.Beta);
    p.Alpha2 = alpha * alpha;
    switch (render.PsfMode)
    {
    case TOrvoSkyPsfMode::opMoffat:
        // Six times the FWHM (6 x 2.3548 sigma), wider than the Gaussian's 5 sigma because Moffat
        // wings fall off as a power and not exponentially.
        p.Radius = 14.1288 * sigma;
        p.Mode = 1;
        break;
    case TOrvoSkyPsfMode::opKernel:
        // Mode becomes 2 only here, so later code may rely on Cells holding Size x Size values.
        // The two fallbacks leave it at 0 and differ only in radius.
        if (UsableKernel(render.Kernel))
        {
            // The extra cell covers the interpolation beyond the outermost cells, the extra pixel
            // the sub-samples a third of a pixel off centre. Size 5 with step 0.5 gives (2 + 1) x
            // 0.5 + 1 = 2.5 pixels.
            p.Radius = (render.Kernel.Size / 2 + 1) * render.Kernel.Step + 1;
            p.Mode = 2;
        }
        else if (render.Kernel.Size <= 0 && std::isfinite(render.Kernel.Step) && render.Kernel.Step > 0)
            p.Radius = render.Kernel.Step + 1; // no kernel: Gaussians of the kernel's reach
        else
            p.Radius = 5 * sigma; // a kernel that cannot be sampled: plain Gaussians
        break;
    default:
        p.Radius = 5 * sigma;
        break;
    }
    return p;
}

// The Moffat profile (1 + u)^-β of u = r²/α², tabulated once per frame with linear
// interpolation (relative error below 1e-5): nine power evaluations per pixel would make the
// Moffat pass some ten times slower than the Gaussian one. The sub-sample offsets of a star's
// columns and rows are computed once per star.
class TMoffatTable
{
public:
    TMoffatTable(double alpha2, double beta, double radius) : alpha2_(alpha2), beta_(beta)
    {
        // The largest u expected, at a corner of the star's box, where both axes are about radius
        // + 1 away. Samples slightly further out are possible and are left to the direct
        // evaluation in Profile.
        const double reach = 2.0 * (radius + 1.0) * (radius + 1.0) / alpha2;
        step_ = std::max(reach, 1e-9) / double(Cells);
        values_.resize(Cells + 2);
        for (size_t k = 0; k < values_.size(); ++k)
            values_[k] = std::pow(1.0 + double(k) * step_, -beta);
        // (beta - 1) / (Pi alpha²) makes the profile integrate to one, and the 9 turns the sum of
        // nine sub-samples into their mean.
        norm_ = (beta - 1) / (Pi * alpha2) / 9.0;
    }

    // Adds one star to the image over the inclusive box i0..i1, j0..j1, which must already be
    // clipped to the frame. The offset tables are members overwritten by every call, so one object
    // cannot draw two stars at the same time.
    void Draw(double x, double y, double flux, int32_t i0, int32_t i1, int32_t j0, int32_t j1, int32_t w,
              TSingleArray& image)
    {
        Offsets(x, i0, i1, dx2_);
        Offsets(y, j0, j1, dy2_);
        const double f = flux * norm_;
        for (int32_t j = j0; j <= j1; ++j)
        {
            const double* dy = &dy2_[size_t(j - j0) * 3];
            float* line = image.data() + size_t(j) * size_t(w);
            for (int32_t i = i0; i <= i1; ++i)
            {
                const double* dx = &dx2_[size_t(i - i0) * 3];
                double sum = 0;
                for (int b = 0; b < 3; ++b)
                    for (int a = 0; a < 3; ++a)
                        sum += Profile((dx[a] + dy[b]) / alpha2_);
                line[i] += float(f * sum);
            }
        }
    }

private:
    static constexpr size_t Cells = 16384;

    // Stores three squared distances per pixel, for the samples at -1/3, 0 and +1/3. Pixel 10 with
    // the star at 10 gives 1/9, 0 and 1/9. Being squared per axis, they can be added in any column
    // and row combination to give r².
    static void Offsets(double centre, int32_t first, int32_t last, std::vector<double>& out)
    {
        out.resize(size_t(last - first + 1) * 3);
        for (int32_t k = first; k <= last; ++k)
            for (int o = 0; o < 3; ++o)
            {
                const double d = k + (o - 1) / 3.0 - centre;
                out[size_t(k - first) * 3 + size_t(o)] = d * d;
            }
    }

    double Profile(double u) const
    {
        const double t = u / step_;
        // Must come before the conversion to an index. The negated test also sends NaN to the
        // direct formula, and below it k + 1 is at most Cells, which the table holds.
        if (!(t < double(Cells)))
            return std::pow(1.0 + u, -beta_);
        const size_t k = size_t(t);
        const double frac = t - double(k);
        return values_[k] + frac * (values_[k + 1] - values_[k]);
    }

    double alpha2_, beta_, step_ = 1, norm_ = 0;
    std::vector<double> values_, dx2_, dy2_;
};

// Adds the stars to the image, which already holds the background. Entries are flat triples of x,
// y and flux in electrons, with tip-tilt already included.
void CpuPass(const TOrvoSkyView& view, const TOrvoSkyRender& render, const TPsf& p, const std::vector<double>& entries,
             TSingleArray& image)
{
    const int32_t w = view.Width, h = view.Height;
    std::vector<double> columns;
    // Outside Moffat mode the table is built from fixed values and is not read.
    TMoffatTable moffat(p.Mode == 1 ? p.Alpha2 : 1.0, p.Mode == 1 ? p.Beta : 2.0, p.Mode == 1 ? p.Radius : 1.0);
    for (size_t e = 0; e + 2 < entries.size(); e += 3)
    {
        const double x = entries[e], y = entries[e + 1], flux = entries[e + 2];
        int32_t i0, i1, j0, j1;
        if (!PixelSpan(x, p.Radius, w, i0, i1) || !PixelSpan(y, p.Radius, h, j0, j1))
            continue;
        if (p.Mode == 0)
        {
            // Divides by 2 Pi sigma², so the pixels of a star sum to about its flux. Gaussians are
            // sampled at the pixel centre only, whereas the other two modes average 3 x 3 points.
            const double peak = flux / (Pi * p.TwoSigma2);
            columns.resize(size_t(i1 - i0 + 1));
            // The exponential of dx² + dy² is a product of a column and a row factor, so a box of
            // 13 x 13 pixels takes 26 exponentials and not 169.
            for (int32_t i = i0; i <= i1; ++i)
                columns[size_t(i - i0)] = std::exp(-(i - x) * (i - x) / p.TwoSigma2);
            for (int32_t j = j0; j <= j1; ++j)
            {
                const double rowWeight = std::exp(-(j - y) * (j - y) / p.TwoSigma2);
                const double row = peak * rowWeight;
                // Even the brightest possible pixel of this row would gain less than a thousandth
                // of an electron.
                if (row < 0.001)
                    continue;
                float* line = image.data() + size_t(j) * size_t(w);
                for (int32_t i = i0; i <= i1; ++i)
                    line[i] += float(row * columns[size_t(i - i0)]);
            }
            continue;
        }
        if (p.Mode == 1)
        {
            moffat.Draw(x, y, flux, i0, i1, j0, j1, w, image);
            continue;
        }
        for (int32_t j = j0; j <= j1; ++j)
        {
            float* line = image.data() + size_t(j) * size_t(w);
            for (int32_t i = i0; i <= i1; ++i)
                line[i] += float(flux * KernelPixel(render.Kernel, i, j, x, y));
        }
    }
}

} // namespace

// The pointing stays at zero for the caller to set. These optics give 1.04 arcseconds per pixel
// and a field of about 33.6 x 19 arcminutes.
TOrvoSkyView DefaultSkyOptics()
{
    TOrvoSkyView v;
    v.FocalMm = 575.0;
    v.PixelUm = 2.9;
    v.Binning = 1;
    v.Width = 1936;
    v.Height = 1096;
    return v;
}

void DefaultSkyRender(TOrvoSkyRender& render)
{
    render = TOrvoSkyRender();
}

// 206.264806 is the arcseconds in a radian divided by 1000, for micrometres over millimetres:
// 206.264806 x 2.9 / 575 = 1.04. Binning scales the pixel. A focal length that is zero, negative
// or NaN gives 0, which SkyToPixel treats as nothing to place.
double PlateScaleArcsec(const TOrvoSkyView& view)
{
    if (!(view.FocalMm > 0))
        return 0.0;
    return 206.264806 * view.PixelUm * BinningOf(view) / view.FocalMm;
}

// Half the frame's diagonal times the plate scale, about 1157 arcseconds for the default optics.
// Returns radians; the optional output receives arcseconds.
double FieldRadius(const TOrvoSkyView& view, double* arcsec)
{
    const double a = 0.5 * std::hypot(double(view.Width), double(view.Height)) * PlateScaleArcsec(view);
    if (arcsec)
        *arcsec = a;
    return a * ArcsecRad;
}

// Maps (east, north) to (right, up). At rotation 0 it is {-1, 0, 0, 1}, with north up and east to
// the left as seen on the sky; Mirror negates only the first row. The determinant is -1, or 1 when
// mirrored, so the callers that invert it never divide by zero.
TSkyRotation SkyRotationMatrix(const TOrvoSkyView& view)
{
    const double s = std::sin(view.RotationDeg / Deg), c = std::cos(view.RotationDeg / Deg);
    TSkyRotation m{-c, s, s, c};
    if (view.Mirror)
    {
        m.M11 = c;
        m.M12 = -s;
    }
    return m;
}

// Gnomonic projection: direction cosines are divided by the cosine of the angle from the pointing,
// then by the pixel angle, which leaves xi and eta in pixels east and north. The result may lie
// far outside the frame; only the callers clip it. On false both outputs are 0.
bool SkyToPixel(const TOrvoSkyView& view, double ra, double dec, double& x, double& y)
{
    const double dra = ra - view.RaRad;
    const double sd = std::sin(dec), cd = std::cos(dec), sd0 = std::sin(view.DecRad), cd0 = std::cos(view.DecRad);
    const double cosGamma = sd * sd0 + cd * cd0 * std::cos(dra);
    const double k = PixelAngle(view);
    // Behind the tangent plane, a NaN position or optics without a scale: nothing to place.
    if (!(cosGamma > 1e-6) || !(k > 0))
    {
        x = y = 0.0;
        return false;
    }
    const double xi = cd * std::sin(dra) / cosGamma / k;
    const double eta = (sd * cd0 - cd * sd0 * std::cos(dra)) / cosGamma / k;
    const TSkyRotation m = SkyRotationMatrix(view);
    x = CentreX(view) + m.M11 * xi + m.M12 * eta;
    // The matrix yields a height above the centre, while image rows count downwards, hence the
    // minus sign. PixelToSky undoes it with CentreY - y.
    y = CentreY(view) - (m.M21 * xi + m.M22 * eta);
    return true;
}

// Inverse of the gnomonic projection, with xi and eta in radians. When a point lies beyond the
// pole, den turns negative and atan2 moves the right ascension to the opposite side, which a plain
// quotient would miss.
void StandardToSky(double ra0, double dec0, double xi, double eta, double& ra, double& dec)
{
    const double sd0 = std::sin(dec0), cd0 = std::cos(dec0);
    const double den = cd0 - eta * sd0;
    ra = ra0 + std::atan2(xi, den);
    // Wraps into 0 to 2 Pi: -0.1 has floor -1 and becomes 6.183.
    ra -= 2 * Pi * std::floor(ra / (2 * Pi));
    dec = std::atan2(sd0 + eta * cd0, std::hypot(xi, den));
}

// Inverse of SkyToPixel, using the adjugate of the rotation matrix over its determinant, then the
// pixel angle to get back to radians.
void PixelToSky(const TOrvoSkyView& view, double x, double y, double& ra, double& dec)
{
    const double u = x - CentreX(view), v = CentreY(view) - y;
    const TSkyRotation m = SkyRotationMatrix(view);
    const double det = m.M11 * m.M22 - m.M12 * m.M21;
    const double k = PixelAngle(view);
    const double xi = (m.M22 * u - m.M12 * v) / det * k;
    const double eta = (m.M11 * v - m.M21 * u) / det * k;
    StandardToSky(view.RaRad, view.DecRad, xi, eta, ra, dec);
}

// Takes pixel coordinates in the convention of CRPIX, where the first pixel is 1, so a zero-based
// image index needs 1 added. The CD matrix is in degrees per pixel and the outputs are radians.
void WcsPixelToSky(const TOrvoSkyWcs& wcs, double x, double y, double& ra, double& dec)
{
    const double dx = x - wcs.Crpix1, dy = y - wcs.Crpix2;
    const double xi = (wcs.Cd11 * dx + wcs.Cd12 * dy) / Deg;
    const double eta = (wcs.Cd21 * dx + wcs.Cd22 * dy) / Deg;
    StandardToSky(wcs.Crval1 / Deg, wcs.Crval2 / Deg, xi, eta, ra, dec);
}

// Finds the local directions of east and north by projecting two points one arcsecond away, so the
// vectors are in pixels per arcsecond. Returns true only if the position and both neighbours could
// be projected.
bool SkyToPixelAxes(const TOrvoSkyView& view, double ra, double dec, double& x, double& y, double& eastDx,
                    double& eastDy, double& northDx, double& northDy)
{
    eastDx = eastDy = northDx = northDy = 0.0;
    if (!SkyToPixel(view, ra, dec, x, y))
        return false;
    // Stops a millionth of a radian, about 0.2 arcseconds, short of the pole, because the eastward
    // step is divided by cos(d) to span a full arcsecond on the sky.
    const double d = std::clamp(dec, -1.5707953267948966, 1.5707953267948966);
    double ex, ey, nx, ny;
    const bool east = SkyToPixel(view, ra + ArcsecRad / std::cos(d), d, ex, ey);
    const bool north = SkyToPixel(view, ra, d + ArcsecRad, nx, ny);
    eastDx = ex - x;
    eastDy = ey - y;
    northDx = nx - x;
    northDy = ny - y;
    return east && north;
}

// The CD matrix is the inverse rotation times degrees per pixel. The second column changes sign
// for a top-down file, whose row number grows downwards. Without rotation or mirror, Cd11 is -d
// and Cd22 is -d top-down or +d bottom-up. The reference pixel is the frame's centre, which
// flipping the rows does not move.
TOrvoSkyWcs MakeSkyWcs(const TOrvoSkyView& view, bool topDown)
{
    const TSkyRotation m = SkyRotationMatrix(view);
    const double det = m.M11 * m.M22 - m.M12 * m.M21;
    const double d = PlateScaleArcsec(view) / 3600.0;
    const double f = topDown ? -1.0 : 1.0;
    TOrvoSkyWcs w;
    // FITS counts pixels from 1, so 967.5 becomes 968.5.
    w.Crpix1 = CentreX(view) + 1;
    w.Crpix2 = CentreY(view) + 1;
    w.Crval1 = view.RaRad * Deg;
    w.Crval2 = view.DecRad * Deg;
    w.Cd11 = m.M22 / det * d;
    w.Cd12 = -m.M12 / det * d * f;
    w.Cd21 = -m.M21 / det * d;
    w.Cd22 = m.M11 / det * d * f;
    return w;
}

// Haversine formula, which stays accurate for small separations where an arc cosine would lose
// digits. Angles are in radians.
double SkyAngularDistance(double ra1, double dec1, double ra2, double dec2)
{
    const double sd = std::sin((dec2 - dec1) / 2), sr = std::sin((ra2 - ra1) / 2);
    const double a = sd * sd + std::cos(dec1) * std::cos(dec2) * sr * sr;
    // Rounding can push the root just above 1 for opposite points, and asin would then return NaN.
    const float root = std::min(1.0f, float(std::sqrt(a)));
    return double(2.0f * std::asin(root));
}

// Mixes a ^ b by shifts and odd multipliers with 32-bit wrap-around. Each step can be inverted, so
// with b fixed two different seeds never give the same state. The order of the arguments does not
// matter, and equal arguments give 0.
uint32_t SkyHash(uint32_t a, uint32_t b)
{
    uint32_t x = a ^ b;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Advances the caller's state and uses its upper 24 bits, as the low bits of such a generator
// repeat quickly. The added half keeps the result above zero, which SkyGaussRandom needs for its
// logarithm.
double SkyUniformRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return double((float(state >> 8) + 0.5f) * (1.0f / 16777216.0f));
}

// Box-Muller transform giving mean 0 and deviation 1. Each value consumes exactly two uniform
// draws, and their order is fixed by the two statements; changing either would change every frame
// of a given seed.
double SkyGaussRandom(uint32_t& state)
{
    const double u1 = SkyUniformRandom(state);
    const double u2 = SkyUniformRandom(state);
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * Pi * u2);
}

// The direct form of what TMoffatTable draws for a flux of 1: the mean of nine samples across the
// pixel, normalised to unit volume.
double MoffatPixel(double px, double py, double cx, double cy, double alpha2, double beta)
{
    double sum = 0;
    for (int oy = -1; oy <= 1; ++oy)
        for (int ox = -1; ox <= 1; ++ox)
        {
            const double dx = px + ox / 3.0 - cx, dy = py + oy / 3.0 - cy;
            sum += std::pow(1 + (dx * dx + dy * dy) / alpha2, -beta);
        }
    return sum / 9.0 * (beta - 1) / (Pi * alpha2);
}

// Cells outside the kernel, or missing from a short array, count as zero. This lets KernelPixel
// interpolate across the edge without checks of its own.
double KernelValue(const TOrvoSkyKernel& kernel, int32_t i, int32_t j)
{
    if (i < 0 || j < 0 || i >= kernel.Size || j >= kernel.Size ||
        size_t(j) * size_t(kernel.Size) + size_t(i) >= kernel.Cells.size())
        return 0.0;
    return kernel.Cells[size_t(j) * size_t(kernel.Size) + size_t(i)];
}

// Averages nine samples of the kernel, each interpolated bilinearly between four cells. With step
// 0.5 and size 5, a sample one pixel right of the star falls at u = 1 / 0.5 + 2 = 4, exactly on
// the last cell.
double KernelPixel(const TOrvoSkyKernel& kernel, double px, double py, double cx, double cy)
{
    const int32_t centre = kernel.Size / 2;
    double sum = 0;
    for (int oy = -1; oy <= 1; ++oy)
        for (int ox = -1; ox <= 1; ++ox)
        {
            const double u = (px + ox / 3.0 - cx) / kernel.Step + centre;
            const double v = (py + oy / 3.0 - cy) / kernel.Step + centre;
            const double fi = std::floor(u), fj = std::floor(v);
            // Tested before the conversion to int32_t, which is undefined for values out of range;
            // the negated form also drops NaN.
            if (!(std::abs(fi) < 1e9 && std::abs(fj) < 1e9))
                continue; // far outside any kernel
            const int32_t i = int32_t(fi), j = int32_t(fj);
            const double a = u - fi, b = v - fj;
            sum += (1 - a) * (1 - b) * KernelValue(kernel, i, j) + a * (1 - b) * KernelValue(kernel, i + 1, j) +
                   (1 - a) * b * KernelValue(kernel, i, j + 1) + a * b * KernelValue(kernel, i + 1, j + 1);
        }
    // A cell covers Step² pixels, so this turns weight per cell into weight per pixel, and cells
    // that sum to 1 keep the star's flux.
    return sum / 9.0 / (kernel.Step * kernel.Step);
}

// TipTiltArcsec is the standard deviation per axis, so 2 arcseconds at 1.04 per pixel scatter each
// axis by 1.92 pixels. The same view and render always give the same shift.
void TipTiltShift(const TOrvoSkyView& view, const TOrvoSkyRender& render, double& dx, double& dy)
{
    dx = dy = 0.0;
    if (!(render.TipTiltArcsec > 0) || render.Seed == 0)
        return;
    // The constant separates this sequence from that of AddSkyNoise, which hashes the same seed
    // with 0.
    uint32_t state = SkyHash(uint32_t(render.Seed), 1515852340u);
    const double a = render.TipTiltArcsec / std::max(PlateScaleArcsec(view), 1e-9);
    dx = a * SkyGaussRandom(state);
    dy = a * SkyGaussRandom(state);
}

int32_t RenderSky(const TOrvoSkyView& view, const TOrvoSkyRender& render, const TOrvoDbStars& stars,
                  TSingleArray& image)
{
    // Comes before the allocation, so an oversized view throws with the image untouched.
    CheckFrameSize(view.Width, view.Height);
    if (view.Width <= 0 || view.Height <= 0)
    {
        image.clear();
        return 0;
    }
    const double scale = PlateScaleArcsec(view);
    const double background = render.UsePhotometry ? SkyElectronRate(render.Phot, render.Cond, scale) * render.ExposureS
                                                   : render.SkyRate * render.ExposureS;
    image.assign(size_t(view.Width) * size_t(view.Height), float(background));

    const TPsf psf = PsfOf(render, scale);
    const double R = psf.Radius;
    double dx = 0, dy = 0;
    TipTiltShift(view, render, dx, dy);
    // Each sub-position receives 1/n of the star's flux, so the views together add up to one
    // exposure. The background and the frame size come from the main view alone.
    const size_t n = render.Views.empty() ? 1 : render.Views.size();

    std::vector<double> entries;
    entries.reserve(3 * 64);
    int32_t drawn = 0;
    for (const TOrvoDbStar& star : stars)
    {
        if (!std::isfinite(star.Mag) || star.Mag > render.MagLimit)
            continue;
        for (size_t v = 0; v < n; ++v)
        {
            double x, y;
            if (!SkyToPixel(render.Views.empty() ? view : render.Views[v], star.RaRad, star.DecRad, x, y))
                continue;
            x += dx;
            y += dy;
            // A star centred off the frame still counts while its radius R reaches the edge. The
            // finite check protects the pixel conversions that follow.
            if (!std::isfinite(x) || !std::isfinite(y) || x < -R || y < -R || x > view.Width - 1 + R ||
                y > view.Height - 1 + R)
                continue;
            // Five magnitudes are a factor of 100: at magnitude 10 the default zero point of 2e8
            // gives 20000 electrons per second, or 200000 in 10 seconds.
            const double rate = render.UsePhotometry ? StarElectronRate(render.Phot, render.Cond, star.Mag, star.Colour)
                                                     : render.ZeroPointRate * std::pow(10.0, -0.4 * star.Mag);
            const double flux = rate * render.ExposureS / double(n);
            if (!std::isfinite(flux))
                continue;
            if (std::ceil(x + R) < 0 || std::floor(x - R) > view.Width - 1)
                continue;
            // Counted for the first sub-position only, so a star smeared over several views is not
            // counted several times.
            if (v == 0)
                ++drawn;
            entries.insert(entries.end(), {x, y, flux});
        }
    }

    const double count = double(entries.size() / 3);
    // Estimated samples: the box of each star, times nine for the sub-sampled modes. The same
    // figure goes into the choice of device and into both timing records, so they stay comparable.
    const double work = count * (2 * R + 1) * (2 * R + 1) * (psf.Mode == 0 ? 1.0 : 9.0);
    bool onGpu = false;
    if (count > 0 && ShouldUseGpu(psf.Mode, work))
    {
        const double start = framework::MsSinceStart();
        const bool kernel = psf.Mode == 2;
        onGpu = GpuRenderStars(view.Width, view.Height, image, int32_t(count), entries.data(), psf.Mode,
                               kernel ? render.Kernel.Cells.data() : nullptr, psf.TwoSigma2, psf.Alpha2, psf.Beta, R,
                               kernel ? render.Kernel.Step : 1.0, kernel ? render.Kernel.Size : 0);
        if (onGpu)
            RecordGpuTiming(psf.Mode, true, work, framework::MsSinceStart() - start);
    }
    // Also the fallback when the GPU was chosen but reported failure, in which case this pass
    // draws all the stars.
    if (!onGpu && count > 0)
    {
        const double start = framework::MsSinceStart();
        CpuPass(view, render, psf, entries, image);
        RecordGpuTiming(psf.Mode, false, work, framework::MsSinceStart() - start);
    }

    // The flat field dims background and stars alike and must precede the noise, whose strength
    // depends on the electrons that remain.
    if (render.UsePhotometry && (render.Flat.Vignetting > 0 || render.Flat.DustCount > 0))
        for (int32_t j = 0; j < view.Height; ++j)
            for (int32_t i = 0; i < view.Width; ++i)
                image[size_t(j) * size_t(view.Width) + size_t(i)] *=
                    float(FlatFactor(render.Flat, view.Width, view.Height, i, j));
    AddSkyNoise(render, image);
    return drawn;
}

// Approximates photon noise by a normal distribution whose variance is the signal plus the squared
// read noise: 200 electrons with 2.5 of read noise give a deviation of sqrt(206.25) = 14.4.
// Negative signals count as 0 in the variance. Pixels draw in storage order, so the order is part
// of the reproducible result.
void AddSkyNoise(const TOrvoSkyRender& render, TSingleArray& image)
{
    if (render.Seed == 0)
        return;
    uint32_t state = SkyHash(uint32_t(render.Seed), 0);
    const double read2 = render.ReadNoiseE * render.ReadNoiseE;
    for (float& value : image)
        value = float(value + std::sqrt(std::max(double(value), 0.0) + read2) * SkyGaussRandom(state));
}

// Adds a line with a Gaussian cross-section. The two points set only its position and direction;
// it runs across the whole frame. Coinciding or non-finite points and an image smaller than the
// given size leave the image unchanged.
void DrawTrail(TSingleArray& image, int32_t width, int32_t height, const TOrvoSkyTrail& t)
{
    const double L = std::hypot(t.X1 - t.X0, t.Y1 - t.Y0);
    if (!(L > 0) || !std::isfinite(L) || width <= 0 || height <= 0 || image.size() < size_t(width) * size_t(height))
        return;
    const double sigma = std::max(0.3, t.WidthPx / 2.3548);
    const double s = 2 * sigma * sigma;
    // Normalises across the line, so each pixel of length carries Flux electrons. A width of
    // 2.3548 gives sigma 1, s = 2 and a peak of 0.399 times Flux.
    const double a = t.Flux / std::sqrt(Pi * s);
    const double reach = 4 * std::sqrt(s);
    for (int32_t j = 0; j < height; ++j)
        for (int32_t i = 0; i < width; ++i)
        {
            // Signed perpendicular distance from the pixel to the line, by the cross product over
            // the length. At the cut-off of 4 sqrt(s) the profile has fallen to exp(-16).
            const double h = ((i - t.X0) * (t.Y1 - t.Y0) - (j - t.Y0) * (t.X1 - t.X0)) / L;
            if (std::abs(h) < reach)
                image[size_t(j) * size_t(width) + size_t(i)] += float(a * std::exp(-h * h / s));
        }
}

std::string SkyCardFloat(double value)
{
    return platform::FormatFloat("0.00000000000000E+00", value);
}

void TCards::AddCard(std::string card, const std::string& comment)
{
    if (!comment.empty())
        card += " / " + comment;
    AddRaw(card);
}

// The comment comes before the value here, unlike in AddInt and AddString.
void TCards::AddFloat(const std::string& key, const std::string& comment, double value)
{
    AddRaw(framework::FitsValueCard(key, SkyCardFloat(value), comment));
}

// Doubles quotes inside the value, as FITS requires, and pads short values to eight characters
// within the quotes: deg is followed by five spaces.
void TCards::AddString(const std::string& key, const std::string& value, const std::string& comment)
{
    const std::string quoted = "'" + platform::ReplaceAll(value, "'", "''") +
                               std::string(size_t(std::max<int64_t>(0, 8 - int64_t(value.size()))), ' ') + "'";
    AddCard(platform::Format("%-8s= %-20s", {key, quoted}), comment);
}

// Describes the view's nominal pointing without the tip-tilt shift. The cards are returned without
// the closing step, so that WriteSkyFits can add them to its own header.
std::string BuildWcsCards(const TOrvoSkyView& view, bool topDown, double seeingArcsec)
{
    const TOrvoSkyWcs w = MakeSkyWcs(view, topDown);
    TCards c;
    c.AddString("CTYPE1", "RA---TAN");
    c.AddString("CTYPE2", "DEC--TAN");
    c.AddString("CUNIT1", "deg");
    c.AddString("CUNIT2", "deg");
    c.AddFloat("EQUINOX", "", 2000);
    c.AddFloat("CRPIX1", "", w.Crpix1);
    c.AddFloat("CRPIX2", "", w.Crpix2);
    c.AddFloat("CRVAL1", "", w.Crval1);
    c.AddFloat("CRVAL2", "", w.Crval2);
    c.AddFloat("CD1_1", "", w.Cd11);
    c.AddFloat("CD1_2", "", w.Cd12);
    c.AddFloat("CD2_1", "", w.Cd21);
    c.AddFloat("CD2_2", "", w.Cd22);
    c.AddFloat("SIM-RA", "[deg] true optical axis J2000 (simulator)", view.RaRad * Deg);
    c.AddFloat("SIM-DEC", "[deg] true optical axis J2000 (simulator)", view.DecRad * Deg);
    c.AddFloat("SIM-PA", "[deg] true position angle (simulator)", view.RotationDeg);
    c.AddFloat("SIM-SCAL", "[\"/px] true scale (simulator)", PlateScaleArcsec(view));
    if (seeingArcsec > 0)
        c.AddFloat("SIM-FWHM", "[\"] seeing (simulator)", seeingArcsec);
    return c.Text();
}

void WriteSkyFits(const std::string& fileName, const TOrvoSkyView& view, const TOrvoSkyRender& render,
                  const TSingleArray& adu, bool topDown, const std::string& imageType, const std::string& objectName,
                  const std::string& extraCards)
{
    const int32_t w = std::max(0, view.Width), h = std::max(0, view.Height);
    CheckFrameSize(w, h);
    // Checked before any output, since the row function below indexes the array without a bounds
    // test. Surplus values are ignored.
    if (adu.size() < size_t(w) * size_t(h))
        throw platform::EInOutError(platform::Format("Cannot write file \"%s\": the image holds %d of %d x %d values",
                                                     {fileName, int64_t(adu.size()), w, h}));
    const bool light = imageType.empty() || platform::SameText(imageType, "Light Frame");
    TCards c;
    c.AddRaw("SIMPLE  =                    T / OrvoSkySim (OrvoAnalyser)");
    c.AddInt("BITPIX", 16);
    c.AddInt("NAXIS", 2);
    c.AddInt("NAXIS1", w);
    c.AddInt("NAXIS2", h);
    // With BITPIX 16 the stored integers are signed; this offset is the FITS way of representing 0
    // to 65535.
    c.AddFloat("BZERO", "", 32768);
    c.AddFloat("BSCALE", "", 1);
    c.AddString("ROWORDER", topDown ? "TOP-DOWN" : "BOTTOM-UP", "order of the rows in the image array");
    if (!objectName.empty())
        c.AddString("OBJECT", objectName);
    c.AddString("IMAGETYP", light ? "Light Frame" : imageType);
    c.AddFloat("EXPTIME", "[s]", render.ExposureS);
    c.AddFloat("FOCALLEN", "[mm]", view.FocalMm);
    c.AddFloat("XPIXSZ", "[um] binned", view.PixelUm * BinningOf(view));
    c.AddFloat("YPIXSZ", "[um] binned", view.PixelUm * BinningOf(view));
    c.AddInt("XBINNING", BinningOf(view));
    c.AddInt("YBINNING", BinningOf(view));
    // A gain card supplied by the caller takes precedence, so the keyword does not appear twice.
    if (extraCards.find("EGAIN   =") == std::string::npos)
        c.AddFloat("EGAIN", "[e-/ADU]", render.GainEPerAdu);
    if (light)
    {
        c.AddFloat("RA", "[deg] J2000 optical axis", view.RaRad * Deg);
        c.AddFloat("DEC", "[deg] J2000 optical axis", view.DecRad * Deg);
        double dx = 0, dy = 0;
        TipTiltShift(view, render, dx, dy);
        if (dx != 0 || dy != 0)
        {
            c.AddFloat("SIM-TTX", "[px] tip-tilt shift of the frame (simulator)", dx);
            c.AddFloat("SIM-TTY", "[px] tip-tilt shift, rows of the image array", dy);
        }
    }
    // The extra text must consist of cards of exactly 80 characters without line breaks, or every
    // later card would be cut in the wrong place.
    for (size_t at = 0; at < extraCards.size(); at += 80)
        c.AddRaw(extraCards.substr(at, 80));
    if (light)
    {
        const std::string wcs = BuildWcsCards(view, topDown, render.SeeingArcsec);
        for (size_t at = 0; at < wcs.size(); at += 80)
            c.AddRaw(wcs.substr(at, 80));
    }
    // Must follow the last card, because the header text is handed over below.
    c.Finish();

    // Rows are written one after the other like planes: row r of the file is image row r, or
    // row h - 1 - r of a bottom-up image. The file is written beside the target and put in its
    // place when complete, so that a client or a solver watching the file never reads half a frame.
    framework::WriteFitsImage(
        fileName, c.Text(), 16, size_t(h), size_t(w),
        [&](size_t r, size_t i)
        {
            // With 1096 rows, file row 0 of a bottom-up image is image row 1095.
            const size_t row = topDown ? r : size_t(h) - 1 - r;
            const float v = adu[row * size_t(w) + i];
            // NaN is replaced first because clamp would let it through, and the range is limited
            // before the conversion to 16 bits.
            const double c = std::isnan(v) ? 0.0 : std::clamp(double(v), 0.0, 65535.0);
            return uint16_t(platform::Round(c));
        },
        [&](bool created, const std::string& reason)
        { return std::string(created ? "Cannot write file \"" : "Cannot create file \"") + fileName + "\": " + reason; });
}

// Converts electrons to ADU as offset + electrons / gain: with the defaults, 200 electrons become
// 400 ADU. The floor on the gain avoids a division by zero, and clipping to 16 bits is left to
// WriteSkyFits.
void WriteSkyFitsElectrons(const std::string& fileName, const TOrvoSkyView& view, const TOrvoSkyRender& render,
                           const TSingleArray& electrons, bool topDown, const std::string& objectName)
{
    TSingleArray adu(electrons.size());
    const double gain = std::max(render.GainEPerAdu, 1e-6);
    for (size_t i = 0; i < electrons.size(); ++i)
        adu[i] = float(render.OffsetAdu + electrons[i] / gain);
    WriteSkyFits(fileName, view, render, adu, topDown, "Light Frame", objectName, "");
}

} // namespace capture
