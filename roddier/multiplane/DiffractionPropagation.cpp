/*
 * Chooses the grids on which a wavefront is carried from the pupil to several detector planes, and
 * refuses settings that cannot work. In BuildPropagationPlan the most demanding plane sets the
 * pupil sample count, then padding and pixel sampling set the FFT size, and from both follow the
 * step, field and edge phase of each plane. The helpers before it supply the propagation distance,
 * the span to cover, the band wavelengths and counts that cannot overflow. ZernikeOpdMap is
 * separate and turns mode coefficients into an OPD map on the pupil grid. No state is held between
 * calls.
 */
#include "roddier/multiplane/DiffractionPropagation.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/multiplane/DiffractionParallel.h"

#include <algorithm>
#include <cmath>

namespace roddier
{
namespace
{

// Sample counts are computed in doubles and kept below this bound before they become integers,
// so that extreme geometry is reported by the limit test instead of overflowing.
constexpr double kCountCap = 4.0e18;

// The cap fits an int64_t, which reaches about 9.2e18, so the cast is defined; negative values
// count as 0.
int64_t CeilCount(double v)
{
    if (!(v < kCountCap))
        return static_cast<int64_t>(kCountCap); // NaN and overflow are too large
    return static_cast<int64_t>(std::ceil(std::max(v, 0.0)));
}

// 1000 gives 1024, 1024 stays, and anything up to 1 gives 1. The stop at 2^62, about 4.6e18,
// prevents overflow of the shift and still lies above kCountCap.
int64_t NextPowerOfTwo64(int64_t n)
{
    int64_t p = 1;
    while (p < n && p < (int64_t{1} << 62))
        p <<= 1;
    return p;
}

bool Fail(std::string& error, std::string message)
{
    error = std::move(message);
    return false;
}

} // namespace

TPropagationSettings DefaultPropagationSettings()
{
    return TPropagationSettings();
}

// Pixel centres lie at whole numbers, so the default axis of an image 100 pixels wide is 49.5. A
// wavelength of 0 is passed on and stands for the common one.
TPlaneGeometry PlaneGeometryOf(const TMeasurementPlane& plane)
{
    TPlaneGeometry g;
    g.Width = plane.Image.Width();
    g.Height = plane.Image.Height();
    g.PitchXUm = plane.PitchXUm;
    g.PitchYUm = plane.PitchYUm;
    g.CentreX = std::isfinite(plane.CentreX) ? plane.CentreX : (g.Width - 1) / 2.0;
    g.CentreY = std::isfinite(plane.CentreY) ? plane.CentreY : (g.Height - 1) / 2.0;
    g.Rotation = plane.Rotation;
    g.FlipX = plane.FlipX;
    g.FlipY = plane.FlipY;
    g.ZMm = plane.ZMm;
    g.WavelengthNm = plane.WavelengthNm;
    return g;
}

// With f = 2000 and z = -5 the Fresnel mode gives 1995 mm. The focal scale gives 2000 for every
// plane, so its FFT step does not vary with z.
double PropagationDistance(TDiffractionPropagation propagation, double focalLengthMm, double zMm)
{
    return propagation == TDiffractionPropagation::dpmFresnel ? focalLengthMm + zMm : focalLengthMm;
}

// Mirroring must come before rotation; in the other order a plane flipped in one axis would turn
// the opposite way. The angle is in radians: pi / 2 takes (1, 0) to (0, 1).
void DetectorToPupilAxes(const TPlaneGeometry& geometry, double x, double y, double& u, double& v)
{
    if (geometry.FlipX)
        x = -x;
    if (geometry.FlipY)
        y = -y;
    if (geometry.Rotation == 0)
    {
        u = x;
        v = y;
        return;
    }
    const double c = std::cos(geometry.Rotation);
    const double s = std::sin(geometry.Rotation);
    u = x * c - y * s;
    v = x * s + y * c;
}

// The longer side of the box, in pupil axes, that holds both the disc around the axis and the ROI
// corners, which lie half a pixel outside the outer pixel centres. An unrotated 100 x 100 ROI of 5
// um pixels with its axis at column 19.5 runs from -100 to 400 um in x; a 300 um radius extends
// this to -300, so the span is 700.
double PlaneSpanUm(const TPlaneGeometry& geometry, double radiusUm)
{
    double minU = -radiusUm, maxU = radiusUm, minV = -radiusUm, maxV = radiusUm;
    const double cols[2] = {-0.5, geometry.Width - 0.5};
    const double rows[2] = {-0.5, geometry.Height - 0.5};
    for (double r : rows)
        for (double c : cols)
        {
            double u, v;
            DetectorToPupilAxes(geometry, geometry.PitchXUm * (c - geometry.CentreX),
                                geometry.PitchYUm * (r - geometry.CentreY), u, v);
            minU = std::min(minU, u);
            maxU = std::max(maxU, u);
            minV = std::min(minV, v);
            maxV = std::max(maxV, v);
        }
    return std::max(maxU - minU, maxV - minV);
}

// All planes at one wavelength come before those at the next, so entry b * K + i is plane i of K
// at sample b. The first K entries are unchanged copies.
TPlaneGeometryArray ExpandSpectralPlanes(const TPlaneGeometryArray& planes, int32_t samples, double wavelengthNm,
                                         double bandNm)
{
    TPlaneGeometryArray out;
    if (samples < 1)
        return out;
    out.reserve(planes.size() * static_cast<size_t>(samples));
    for (int32_t k = 0; k < samples; ++k)
        for (const TPlaneGeometry& p : planes)
        {
            TPlaneGeometry q = p;
            if (k >= 1)
            {
                const double w = p.WavelengthNm > 0 ? p.WavelengthNm : wavelengthNm;
                const double sign = (k % 2 == 1) ? 1.0 : -1.0;
                // The integer division gives 1, 1, 2, 2 while the sign alternates: 5 samples over
                // 50 nm at 550 nm are 550, 560, 540, 570 and 530, the middles of five 10 nm
                // strips.
                q.WavelengthNm = w + sign * ((k + 1) / 2) * bandNm / samples;
            }
            out.push_back(q);
        }
    return out;
}

double ZernikeTermValue(int32_t n, int32_t m, double rho, double theta)
{
    return AmplitudeZernikeTerm(n, m, rho, theta);
}

// A mask that is not M x M leaves a zero map of the pupil's size.
void ZernikeOpdMap(framework::TDoubleImage& map, const TPupilModel& pupil, const TMpIntArray& modeN,
                   const TMpIntArray& modeM, const TDoubleVector& coefficients)
{
    const int32_t size = std::max(pupil.Samples, 0);
    map = framework::TDoubleImage(size, size, 0.0);
    if (size == 0 || pupil.Mask.Width() != size || pupil.Mask.Height() != size)
        return;
    std::vector<size_t> terms;
    const size_t count = std::min({modeN.size(), modeM.size(), coefficients.size()});
    for (size_t k = 0; k < count; ++k)
        if (coefficients[k] != 0)
            terms.push_back(k);
    const double c = (size - 1) / 2.0;
    const double r = size / 2.0;
    const double e = std::max(1.0, pupil.GridScale);
    // Each row writes only its own part of the map and reads the shared term list and mask, so the
    // rows need no lock.
    ParallelFor(size,
                [&](int32_t row)
                {
                    double* out = map[row];
                    const uint8_t* mask = pupil.Mask[row];
                    const double y = (row - c) / r * e;
                    for (int32_t col = 0; col < size; ++col)
                    {
                        if (mask[col] == 0)
                            continue;
                        const double x = (col - c) / r * e;
                        const double rho = std::sqrt(x * x + y * y);
                        const double theta = std::atan2(y, x);
                        double v = 0;
                        for (size_t k : terms)
                            v += coefficients[k] * ZernikeTermValue(modeN[k], modeM[k], rho, theta);
                        out[col] = v;
                    }
                });
}

// The test for n < 2 also protects the loop, which would never end for 0. 768 = 2^8 x 3 passes;
// 1050 leaves a factor 7 and fails.
bool IsEvenSmooth235(int64_t n)
{
    if (n < 2 || n % 2 != 0)
        return false;
    for (int64_t p : {2, 3, 5})
        while (n % p == 0)
            n /= p;
    return n == 1;
}

// Example at focal scale: D = 150, f = 2000, 500 nm, 5 um pixels, span 950 um, margin 1.1, padding
// 4. The field needs 1.1 x 0.95 x 150 / (5e-4 x 2000) = 156.75, so 157 samples, made even 158,
// with dp = 0.949 mm. Padding then asks for 632, and the FFT grid becomes 1024.
bool BuildPropagationPlan(const TPlaneGeometryArray& planes, const TPropagationSettings& settings,
                          TPropagationPlan& plan, std::string& error, double apertureMm, double focalLengthMm,
                          double wavelengthNm)
{
    plan = TPropagationPlan();
    error.clear();
    if (planes.empty())
        return Fail(error, "no planes");

    // A band is planned as a longer list of single-wavelength planes, and BandSamples = 1 ends the
    // recursion after one level. The vectors of the plan then have one entry per plane and
    // wavelength. The count must be odd because the expansion adds samples in pairs around the
    // central wavelength.
    if (settings.BandSamples >= 2 && settings.BandNm > 0)
    {
        if (settings.BandSamples % 2 == 0 || !(settings.BandNm < wavelengthNm))
            return Fail(error, "spectral band: odd number of samples and a width below the wavelength needed");
        TPropagationSettings single = settings;
        single.BandSamples = 1;
        const TPlaneGeometryArray expanded =
            ExpandSpectralPlanes(planes, settings.BandSamples, wavelengthNm, settings.BandNm);
        TPropagationPlan banded;
        if (!BuildPropagationPlan(expanded, single, banded, error, apertureMm, focalLengthMm, wavelengthNm))
            return false;
        banded.BandNm = settings.BandNm;
        banded.WavelengthsPerPlane = settings.BandSamples;
        banded.Text += "\r\n" + platform::Format("  spectral band %s nm, %d wavelengths per plane",
                                                 {platform::FormatFloat("0.#", settings.BandNm), settings.BandSamples});
        plan = std::move(banded);
        return true;
    }

    const double D = apertureMm, f = focalLengthMm;
    if (!(std::isfinite(D) && D > 0 && std::isfinite(f) && f > 0 && std::isfinite(wavelengthNm) && wavelengthNm > 0))
        return Fail(error, "aperture, focal length and wavelength must be positive");
    const int32_t minPad = std::max(settings.MinPad, 2);
    const int32_t gridLimit = settings.GridLimit <= 0 ? 4096 : settings.GridLimit;
    const int32_t subsamples = std::max(settings.PixelSubsamples, 1);
    const double fieldMargin = settings.FieldMargin < 1 ? 1.1 : settings.FieldMargin;
    const double fftPerPixel = settings.FftSamplesPerPixel > 0 ? settings.FftSamplesPerPixel : 2.0;

    const size_t count = planes.size();
    std::vector<double> L(count), lambda(count);
    TDoubleVector span(count), disc(count);
    int64_t mNeed = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const TPlaneGeometry& g = planes[i];
        const int32_t number = static_cast<int32_t>(i + 1);
        // A non-finite axis or rotation would make the span NaN: refused with the geometry.
        if (g.Width < 1 || g.Height < 1 || !(std::isfinite(g.PitchXUm) && g.PitchXUm > 0) ||
            !(std::isfinite(g.PitchYUm) && g.PitchYUm > 0) || !std::isfinite(g.ZMm) || !std::isfinite(g.CentreX) ||
            !std::isfinite(g.CentreY) || !std::isfinite(g.Rotation))
            return Fail(error, platform::Format("plane %d: invalid detector geometry or position", {number}));
        L[i] = PropagationDistance(settings.Propagation, f, g.ZMm);
        // With f already known to be positive, only the Fresnel distance can fail here, when z is
        // -f or less.
        if (!(L[i] > 0))
            return Fail(error, platform::Format("plane %d: position %s mm is behind the exit pupil",
                                                {number, platform::FormatFloat("0.###", g.ZMm)}));
        disc[i] = D * std::abs(g.ZMm) / f * 1000;
        span[i] = PlaneSpanUm(g, disc[i] / 2);
        if (!std::isfinite(g.WavelengthNm) || g.WavelengthNm < 0)
            return Fail(error, platform::Format("plane %d: invalid wavelength", {number}));
        lambda[i] = (g.WavelengthNm > 0 ? g.WavelengthNm : wavelengthNm) * 1e-6;
        // The FFT field is lambda L / dp with dp = D / M, so covering the span with its margin
        // needs M >= margin x span x D / (lambda L), all in mm.
        mNeed = std::max(mNeed, CeilCount(fieldMargin * span[i] / 1000 * D / (lambda[i] * L[i])));
    }
    mNeed = std::max<int64_t>(mNeed, 128);
    if (mNeed % 2 != 0 && mNeed < static_cast<int64_t>(kCountCap))
        ++mNeed;

    // A given pupil grid is used unchanged but refused below the need, since light beyond the
    // periodic FFT field would wrap back into it.
    const int64_t m = settings.PupilSamples > 0 ? settings.PupilSamples : mNeed;
    if (settings.PupilSamples > 0 && m < mNeed)
        return Fail(error,
                    platform::Format("pupil grid %d samples too coarse: the FFT field must cover the ROI and the "
                                     "defocused disc of every plane, at least %d samples needed (or crop the "
                                     "images / use planes closer to focus)",
                                     {m, mNeed}));
    const double dp = D / static_cast<double>(m);
    // The product is formed only where it stays below the cap; otherwise the capped value goes on
    // to the grid tests.
    int64_t nNeed = m >= static_cast<int64_t>(kCountCap) / minPad ? static_cast<int64_t>(kCountCap) : minPad * m;
    for (size_t i = 0; i < count; ++i)
    {
        const double pitch = std::min(planes[i].PitchXUm, planes[i].PitchYUm);
        // The FFT step is lambda L / (N dp), and the smaller pitch must hold fftPerPixel of them.
        // The example needs 2 x 1000 / (0.949 x 5), so 422, less than the padding asks for.
        nNeed = std::max(nNeed, CeilCount(fftPerPixel * lambda[i] * L[i] * 1000 / (dp * pitch)));
    }
    int64_t n;
    if (settings.GridSize <= 0)
        n = NextPowerOfTwo64(nNeed);
    else
    {
        n = settings.GridSize;
        if (!IsEvenSmooth235(n))
            return Fail(error, platform::Format("FFT grid %d is not an even product of the factors 2, 3 and 5", {n}));
        if (n < nNeed)
            return Fail(error,
                        platform::Format("FFT grid %d too small: at least %d needed (padding %d x pupil %d, %s FFT "
                                         "samples per pixel)",
                                         {n, nNeed, minPad, m, platform::FormatFloat("0.#", fftPerPixel)}));
    }
    if (n > gridLimit)
        return Fail(error,
                    platform::Format("FFT grid %d exceeds the limit %d (pupil %d samples x padding %d); crop the "
                                     "images to the star, use binning or planes closer to focus",
                                     {n, gridLimit, m, minPad}));

    // Filled locally and moved out at the end, so plan stays empty when a phase step is refused.
    TPropagationPlan p;
    p.FftStepUm.resize(count);
    p.FieldUm.resize(count);
    p.SpanUm = span;
    p.DiscUm = disc;
    p.SamplesPerPixel.resize(count);
    p.EdgePhaseStep.resize(count);
    for (size_t i = 0; i < count; ++i)
    {
        const TPlaneGeometry& g = planes[i];
        p.FftStepUm[i] = lambda[i] * L[i] / (static_cast<double>(n) * dp) * 1000;
        // This is N times the step: a larger FFT grid refines the step but does not widen the
        // field.
        p.FieldUm[i] = lambda[i] * L[i] / dp * 1000;
        p.SamplesPerPixel[i] = std::min(g.PitchXUm, g.PitchYUm) / p.FftStepUm[i];
        // The change of defocus phase, in waves, between neighbouring samples at the pupil edge.
        // It equals DiscUm / (2 FieldUm), so 0.5 means that the disc fills the field. In the
        // example z = 10 gives a 750 um disc in a 1053 um field, hence 0.356.
        p.EdgePhaseStep[i] = std::abs(g.ZMm) * (D / 2) * dp / (f * L[i] * lambda[i]);
        if (p.EdgePhaseStep[i] > 0.5)
            return Fail(error, platform::Format(
                                   "plane %d: defocus phase step %s waves per pupil sample at the edge (> "
                                   "0.5, the disc does not fit the FFT field)",
                                   {static_cast<int32_t>(i + 1), platform::FormatFloat("0.###", p.EdgePhaseStep[i])}));
    }
    // n is within the 32-bit grid limit and m is smaller than n, so both casts keep their value.
    p.PupilSamples = static_cast<int32_t>(m);
    p.GridSize = static_cast<int32_t>(n);
    p.PixelSubsamples = subsamples;
    p.PupilPitchMm = dp;
    p.Propagation = settings.Propagation;
    p.ExactDefocus = settings.ExactDefocus;
    p.Text = platform::Format(
        "propagation %s; pupil %d samples (%s mm), FFT %d (padding %s), pixel integration %d x %d",
        {settings.Propagation == TDiffractionPropagation::dpmFresnel ? "Fresnel (L = f + z)"
                                                                     : "focal scale (L = f, as DM)",
         p.PupilSamples, platform::FormatFloat("0.0000", dp), p.GridSize,
         platform::FormatFloat("0.##", static_cast<double>(n) / static_cast<double>(m)), subsamples, subsamples});
    for (size_t i = 0; i < count; ++i)
    {
        const TPlaneGeometry& g = planes[i];
        // Band samples off the central wavelength carry their own value, so they are labelled here
        // as well.
        const std::string own =
            g.WavelengthNm > 0 ? ", wavelength " + platform::FormatFloat("0.#", g.WavelengthNm) + " nm" : "";
        p.Text +=
            "\r\n" +
            platform::Format(
                "  plane %d: z %s mm, FFT step %s um (%s per pixel), field %s um for span %s "
                "um (disc %s um), edge phase step %s waves%s",
                {static_cast<int32_t>(i + 1), platform::FormatFloat("+0.0000;-0.0000;0.0000", g.ZMm),
                 platform::FormatFloat("0.0000", p.FftStepUm[i]), platform::FormatFloat("0.0#", p.SamplesPerPixel[i]),
                 platform::FormatFloat("0.0", p.FieldUm[i]), platform::FormatFloat("0.0", p.SpanUm[i]),
                 platform::FormatFloat("0.0", p.DiscUm[i]), platform::FormatFloat("0.000", p.EdgePhaseStep[i]), own});
    }
    plan = std::move(p);
    return true;
}

} // namespace roddier
