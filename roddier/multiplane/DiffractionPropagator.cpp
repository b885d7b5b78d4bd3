// The multi-plane propagator: the sampling tables of the sampled planes, the CPU simulation and
// adjoint over the shared FFT buffer, and the GPU back end with its permanent fall-back.

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/multiplane/DiffractionGpuBackend.h"
#include "roddier/multiplane/DiffractionParallel.h"
#include "roddier/multiplane/DiffractionPropagation.h"
#include "roddier/shared/ComplexMathUnit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>

namespace roddier
{
namespace
{

using framework::TDoubleImage;

// Raised by AdjointCpu when no kept field matches the plane, and by Adjoint when several bands are
// in use and no wavefront has been remembered yet.
constexpr const char* kKeepMessage = "Propagator.Adjoint: the plane was not simulated with Keep = True";
constexpr const char* kGeometryMessage = "Propagator: only the axis, rotation and mirroring of a plane may change";
// A sampling table above this size is refused without trying: no machine here has that much
// memory, and a sanitizer's allocator would end the process instead of failing.
constexpr double kTableByteLimit = 1099511627776.0; // 1 TiB

[[noreturn]] void Raise(std::string message)
{
    throw platform::Exception(std::move(message));
}

bool OnPupilGrid(const TDoubleImage& map, int32_t m)
{
    return map.Height() == m && map.Width() == m;
}

// The FFT coordinates of a detector offset (x, y) in um: the image is inverted through the axis.
void FftCoordinates(const TPlaneGeometry& g, double x, double y, double dx, double& fx, double& fy)
{
    double u = 0, v = 0;
    DetectorToPupilAxes(g, x, y, u, v);
    fx = -u / dx;
    fy = -v / dx;
}

// Maps any integer onto 0..n-1. The second remainder is needed because % keeps the sign of a
// negative operand: for n = 8, k = -3 gives -3 + 8 = 5, and k = 8 gives 0.
int32_t Wrap(int64_t k, int32_t n)
{
    return int32_t(((k % n) + n) % n);
}

// The derivatives of the FFT coordinates with respect to CentreX (a11, a12) and CentreY (a21, a22).
void CentreDerivatives(const TPlaneGeometry& g, double dx, double& a11, double& a12, double& a21, double& a22)
{
    const double sx = g.FlipX ? -1.0 : 1.0;
    const double sy = g.FlipY ? -1.0 : 1.0;
    const double c = std::cos(g.Rotation);
    const double s = std::sin(g.Rotation);
    a11 = sx * g.PitchXUm * c / dx;
    a12 = sx * g.PitchXUm * s / dx;
    a21 = -sy * g.PitchYUm * s / dx;
    a22 = sy * g.PitchYUm * c / dx;
}

// Packs a plane into the positional array passed to mp_set_plane; the slot order is part of that
// interface. The cosine and sine are sent ready-made, and slot 10 tells whether the plane is
// rotated at all.
TMPGeometry GpuPlaneGeometry(const TPlaneGeometry& g, double dx, double intensityScale)
{
    TMPGeometry t{};
    t[0] = g.CentreX;
    t[1] = g.CentreY;
    t[2] = g.PitchXUm;
    t[3] = g.PitchYUm;
    t[4] = std::cos(g.Rotation);
    t[5] = std::sin(g.Rotation);
    t[6] = g.FlipX ? 1 : 0;
    t[7] = g.FlipY ? 1 : 0;
    t[8] = dx;
    // This scale is not yet divided by the number of sub-samples per pixel. ForwardCpu does that
    // division itself, while the GPU call receives the sub-sample count as a separate argument.
    t[9] = intensityScale;
    t[10] = g.Rotation != 0 ? 1 : 0;
    CentreDerivatives(g, dx, t[11], t[12], t[13], t[14]);
    return t;
}

bool AllFinite(const double* v, size_t n)
{
    for (size_t k = 0; k < n; ++k)
        if (!std::isfinite(v[k]))
            return false;
    return true;
}

} // namespace

// Counts 32 bytes per sub-sample, which fits four 4-byte indices and two 8-byte fractions. Doubles
// keep the product from overflowing for absurd sizes, and negative sizes count as zero. A plane of
// 2048 x 2048 pixels with 4 x 4 sub-samples gives 32 * 4194304 * 16 = 2147483648 bytes, or 2048
// MB.
double SamplingTableBytes(int32_t width, int32_t height, int32_t subsamples)
{
    return 32.0 * double(std::max(width, 0)) * double(std::max(height, 0)) * double(subsamples) * double(subsamples);
}

// Validates the inputs, reduces the pupil to its lit points, expands each plane into its spectral
// bands and then picks a back end. The order matters: TryCreateGpuBackend and PreparePlaneSampling
// both read the point lists, energy_ and the sampled geometries filled in before them.
TMultiPlanePropagator::TMultiPlanePropagator(const TPupilModel& pupil, const TPlaneGeometryArray& planes,
                                             const TPropagationPlan& plan)
{
    std::string error;
    if (!CheckPupilModel(pupil, error))
        Raise("Propagator: " + error);
    if (pupil.Samples != plan.PupilSamples)
        Raise(platform::Format("Propagator: pupil grid %d differs from the plan (%d)",
                               {pupil.Samples, plan.PupilSamples}));
    bands_ = std::max(1, plan.WavelengthsPerPlane);
    planes_ = planes;
    // Sampled planes are addressed as band * PlaneCount() + plane throughout this class. With 3
    // planes and 2 bands, sample 4 is the second plane in the second band. The plan must hold one
    // FFT step for each of these samples, not for each plane.
    const TPlaneGeometryArray sampled = ExpandSpectralPlanes(planes, bands_, pupil.WavelengthNm, plan.BandNm);
    if (sampled.size() != plan.FftStepUm.size() || planes.empty())
        Raise("Propagator: plane count differs from the plan");
    const int32_t m = plan.PupilSamples;
    const int32_t n = plan.GridSize;
    // Pupil point (r, col) goes to r * n + col in the FFT buffer, so a grid narrower than the
    // pupil would let one row run into the next.
    if (n < m)
        Raise(platform::Format("Propagator: FFT grid %d is smaller than the pupil grid %d", {n, m}));
    plan_ = plan;
    wavelengthNm_ = pupil.WavelengthNm;
    focalLengthMm_ = pupil.FocalLengthMm;

    // The optical axis lies at the middle of the grid, between samples when m is even: for m = 4
    // the columns sit at -1.5, -0.5, 0.5 and 1.5 pitches.
    const double c = (m - 1) / 2.0;
    const double p = pupil.SamplePitchMm;
    for (int32_t r = 0; r < m; ++r)
        for (int32_t col = 0; col < m; ++col)
        {
            const double a = pupil.Amplitude[r][col];
            // Points that are masked out or carry no amplitude add nothing to the field, so they
            // are left out here. The lists below stay parallel: index j means the same pupil point
            // in each of them, and in the vectors exchanged with the GPU.
            if (pupil.Mask[r][col] == 0 || a == 0)
                continue;
            column_.push_back(col);
            row_.push_back(r);
            // The pupil sits in the corner of the FFT grid instead of its middle. Such a shift
            // only adds a linear phase to the spectrum, which vanishes in the intensity.
            fftIndex_.push_back(r * n + col);
            amplitude_.push_back(a);
            baseAmplitude_.push_back(a);
            const double dxm = (col - c) * p;
            const double dym = (r - c) * p;
            radius2_.push_back(dxm * dxm + dym * dym);
            // The summed squared amplitude normalises the images through IntensityScale.
            // SetLogAmplitude does not update it.
            energy_ += a * a;
        }

    sampling_.resize(sampled.size());
    for (size_t s = 0; s < sampled.size(); ++s)
        sampling_[s].Geometry = sampled[s];
    prepared_.assign(sampled.size(), false);

    // Only the exact value "0" keeps the GPU from being tried; an unset variable or any other text
    // lets the attempt go ahead.
    const char* env = std::getenv("RODDIER_MP_GPU");
    if (env == nullptr || std::strcmp(env, "0") != 0)
        TryCreateGpuBackend();
    // On the CPU all tables are built now, so a table that is too large is reported at
    // construction. With a GPU they are left unbuilt, and EnsurePrepared makes them if a fall-back
    // ever needs them.
    if (!gpu_)
        for (size_t s = 0; s < sampling_.size(); ++s)
            PreparePlaneSampling(int32_t(s));
}

TMultiPlanePropagator::~TMultiPlanePropagator() = default;

// Doubles as the range check of the public methods, several of which call it and ignore the
// result. The message counts planes from one, so index 3 of 3 planes is reported as plane 4.
const TPlaneGeometry& TMultiPlanePropagator::PlaneGeometry(int32_t i) const
{
    if (i < 0 || i >= PlaneCount())
        Raise(platform::Format("Propagator: plane %d does not exist", {i + 1}));
    return planes_[size_t(i)];
}

// A plane wavelength of zero or less means that the plane uses the wavelength of the pupil model.
double TMultiPlanePropagator::SampleWavelength(int32_t s) const
{
    const double w = sampling_[size_t(s)].Geometry.WavelengthNm;
    return w > 0 ? w : wavelengthNm_;
}

// Returns the defocus path in nm; the factor 1e6 converts from mm. With z = 1, both f and the
// distance 100 and a pupil radius of 10 mm, the parabolic form gives 5000 nm and the exact one
// about 5012.6 nm.
double TMultiPlanePropagator::DefocusOpdNm(double r2, double zMm, double distanceMm) const
{
    const double f = focalLengthMm_;
    if (!plan_.ExactDefocus)
        return zMm * r2 / (2 * f * distanceMm) * 1e6;
    const double b = r2 / (f * f);
    // This equals z * f / distance * (1 - sqrt(1 - b)), written as a quotient so that no digits
    // cancel when b is small. For small b it tends to b / 2, the parabolic form above. The clamp
    // keeps the root real when the pupil radius exceeds the focal length.
    return zMm * f / distanceMm * b / (1 + std::sqrt(std::max(0.0, 1 - b))) * 1e6;
}

// Precomputes, for each sub-sample of each pixel, the four surrounding FFT samples and the
// bilinear fractions, plus the defocus of each pupil point. ForwardCpu and AdjointCpu walk these
// tables in the same order: row, column, then sub-sample.
void TMultiPlanePropagator::PreparePlaneSampling(int32_t s)
{
    TPlaneSampling& target = sampling_[size_t(s)];
    const TPlaneGeometry& g = target.Geometry;
    const int32_t n = plan_.GridSize;
    const int32_t sub = std::max(1, plan_.PixelSubsamples);
    const double bytes = SamplingTableBytes(g.Width, g.Height, sub);
    const size_t count = size_t(std::max(g.Width, 0)) * size_t(std::max(g.Height, 0)) * size_t(sub) * size_t(sub);
    const std::string tooLarge = platform::Format(
        "Propagator: the sampling table of plane %d (%d x %d pixels, %d x %d sub-samples) needs %s MB, more than "
        "can be allocated; crop the images or use fewer pixel sub-samples",
        {s % PlaneCount() + 1, g.Width, g.Height, sub, sub, platform::FormatFloat("0.#", bytes / 1048576.0)});
    if (bytes > kTableByteLimit)
        Raise(tooLarge);

    // The tables are built in a local object and moved into place at the end, so a failed
    // allocation leaves the stored entry as it was.
    TPlaneSampling t;
    t.Geometry = g;
    try
    {
        t.Index00.resize(count);
        t.Index10.resize(count);
        t.Index01.resize(count);
        t.Index11.resize(count);
        t.FracX.resize(count);
        t.FracY.resize(count);
        t.DefocusNm.resize(radius2_.size());
    }
    catch (const std::bad_alloc&)
    {
        Raise(tooLarge);
    }
    const double distance = PropagationDistance(plan_.Propagation, focalLengthMm_, g.ZMm);
    for (size_t j = 0; j < radius2_.size(); ++j)
        t.DefocusNm[j] = DefocusOpdNm(radius2_[j], g.ZMm, distance);
    const double dx = plan_.FftStepUm[size_t(s)];
    ParallelFor(g.Height,
                [&](int32_t r)
                {
                    // The start is computed from the row number instead of being carried over, so
                    // the rows can be filled in parallel, each writing its own stretch of the
                    // tables.
                    size_t e = size_t(r) * size_t(g.Width) * size_t(sub) * size_t(sub);
                    for (int32_t c = 0; c < g.Width; ++c)
                        for (int32_t a = 0; a < sub; ++a)
                            for (int32_t b = 0; b < sub; ++b, ++e)
                            {
                                // Sub-samples are spread evenly about the pixel centre: one falls
                                // at offset 0, two fall at -0.25 and +0.25 of a pixel.
                                const double x = (c + (b + 0.5) / sub - 0.5 - g.CentreX) * g.PitchXUm;
                                const double y = (r + (a + 0.5) / sub - 0.5 - g.CentreY) * g.PitchYUm;
                                double fx = 0, fy = 0;
                                FftCoordinates(g, x, y, dx, fx, fy);
                                // floor keeps the fraction in 0..1 for negative coordinates too.
                                // With n = 8 and fx = -0.3 the cell is -1 and the fraction 0.7, so
                                // after wrapping, sample 7 weighs 0.3 and sample 0 weighs 0.7.
                                const double ix = std::floor(fx);
                                const double iy = std::floor(fy);
                                t.FracX[e] = fx - ix;
                                t.FracY[e] = fy - iy;
                                // Coordinates far outside the grid only wrap; keep them in range first.
                                const int64_t kx = int64_t(std::fmod(ix, double(n)));
                                const int64_t ky = int64_t(std::fmod(iy, double(n)));
                                const int32_t x0 = Wrap(kx, n), x1 = Wrap(kx + 1, n);
                                const int32_t y0 = Wrap(ky, n), y1 = Wrap(ky + 1, n);
                                t.Index00[e] = y0 * n + x0;
                                t.Index10[e] = y0 * n + x1;
                                t.Index01[e] = y1 * n + x0;
                                t.Index11[e] = y1 * n + x1;
                            }
                });
    // The ratio of pixel area to FFT cell area turns a density on the grid into the share of one
    // pixel. Dividing by n * n * energy_ makes the full spectrum sum to one, because an unscaled
    // transform has the total |F|^2 = n * n * energy_ (Parseval).
    t.IntensityScale = g.PitchXUm * g.PitchYUm / (dx * dx) / (double(n) * double(n) * energy_);
    target = std::move(t);
    prepared_[size_t(s)] = true;
    ++preparedTables_;
}

void TMultiPlanePropagator::EnsurePrepared(int32_t s)
{
    if (!prepared_[size_t(s)])
        PreparePlaneSampling(s);
}

void TMultiPlanePropagator::CheckGradientSize(int32_t s, const TDoubleImage& gradient) const
{
    const TPlaneGeometry& g = sampling_[size_t(s)].Geometry;
    if (gradient.Width() != g.Width || gradient.Height() != g.Height)
        Raise(platform::Format("Propagator.Adjoint: the gradient image is %d x %d, the plane %d x %d",
                               {gradient.Width(), gradient.Height(), g.Width, g.Height}));
}

// With one band this is a plain simulation and keep decides whether the field is retained. With
// several bands the image is the mean over the bands and keep is not consulted: the wavefront is
// remembered instead, and Adjoint simulates each band again from it.
void TMultiPlanePropagator::Forward(int32_t i, TDoubleImage& image, const TDoubleImage& opd, bool keep)
{
    PlaneGeometry(i);
    if (bands_ == 1)
    {
        ForwardSample(i, image, opd, keep);
        return;
    }
    if (!OnPupilGrid(opd, plan_.PupilSamples))
        Raise("Propagator: wavefront is not on the pupil grid");
    bandOpd_ = opd.Clone();
    const int32_t k = PlaneCount();
    TDoubleImage one;
    for (int32_t b = 0; b < bands_; ++b)
    {
        ForwardSample(b * k + i, one, opd, false);
        // The output can be sized only now, from the first band's image. Each band then adds its
        // share, so with 3 bands a pixel gets a third of each value.
        if (b == 0)
            image = TDoubleImage(one.Height(), one.Width(), 0.0);
        double* out = image.Data();
        const double* in = one.Data();
        for (size_t e = 0; e < image.Size(); ++e)
            out[e] += in[e] / bands_;
    }
}

// Adds to opdGradient, and creates it as zeros when it is empty, so a caller can sum several
// planes into one image. The two centre gradients are overwritten, not added to.
void TMultiPlanePropagator::Adjoint(int32_t i, const TDoubleImage& gradient, TDoubleImage& opdGradient,
                                    double& centreXGradient, double& centreYGradient)
{
    PlaneGeometry(i);
    const int32_t m = plan_.PupilSamples;
    if (opdGradient.Size() == 0)
        opdGradient = TDoubleImage(m, m, 0.0);
    if (!OnPupilGrid(opdGradient, m))
        Raise("Propagator: the wavefront gradient is not on the pupil grid");
    if (logAmplitudeGradient_ != nullptr && !OnPupilGrid(*logAmplitudeGradient_, m))
        Raise("Propagator: the log-amplitude gradient is not on the pupil grid");
    if (bands_ == 1)
    {
        AdjointSample(i, gradient, opdGradient, centreXGradient, centreYGradient);
        return;
    }
    // For several bands the wavefront used is the one from the latest Forward call, whichever
    // plane that call was for.
    centreXGradient = centreYGradient = 0;
    if (bandOpd_.Size() == 0)
        Raise(kKeepMessage);
    CheckGradientSize(i, gradient);
    TDoubleImage share = gradient.Clone();
    // The image is a mean over the bands, so each band receives the image gradient divided by the
    // band count.
    for (size_t e = 0; e < share.Size(); ++e)
        share.Data()[e] /= bands_;
    const int32_t k = PlaneCount();
    // The remembered wavefront is copied: a fall-back inside may replace what it refers to.
    const TDoubleImage opd = bandOpd_.Clone();
    TDoubleImage scratch;
    for (int32_t b = 0; b < bands_; ++b)
    {
        // Only one sample's field can be kept at a time, so each band is simulated again directly
        // before its own adjoint.
        ForwardSample(b * k + i, scratch, opd, true);
        double gx = 0, gy = 0;
        AdjointSample(b * k + i, share, opdGradient, gx, gy);
        centreXGradient += gx;
        centreYGradient += gy;
    }
}

// Simulates one sampled plane on the GPU if there is one, and otherwise, or after a failure there,
// on the CPU. The caller gets an image either way.
void TMultiPlanePropagator::ForwardSample(int32_t s, TDoubleImage& image, const TDoubleImage& opd, bool keep)
{
    if (!OnPupilGrid(opd, plan_.PupilSamples))
        Raise("Propagator: wavefront is not on the pupil grid");
    if (gpu_)
    {
        // A private copy lets AdjointSample repeat the simulation on the CPU should the GPU
        // adjoint fail later.
        lastOpd_ = opd.Clone();
        // The GPU context is opened with a single wavelength, so a band's own wavelength is
        // expressed by scaling the path. For 600 nm against 500 nm the ratio is 1.2: 50 nm becomes
        // 60 nm, a tenth of a wave in both cases.
        const double ratio = wavelengthNm_ / SampleWavelength(s);
        const size_t p = column_.size();
        work1_.resize(p);
        for (size_t j = 0; j < p; ++j)
            work1_[j] = opd[row_[j]][column_[j]] * ratio;
        // Skipped only when the values are known unchanged: an image changed in place keeps its
        // address, so the address says nothing.
        if (!(opdUploaded_ && work1_ == uploadedOpd_))
        {
            // Both flags drop before the upload, so a failed call cannot leave old values marked
            // as current. An uploaded wavefront also takes the place of one set through mode
            // coefficients, hence coefficientsValid_.
            opdUploaded_ = false;
            coefficientsValid_ = false;
            if (gpu_->mp_set_opd(work1_))
            {
                uploadedOpd_ = work1_;
                opdUploaded_ = true;
            }
            else
                FallBackToCpu(gpu_->LastError);
        }
        // FallBackToCpu may have cleared gpu_ a moment ago, so it has to be tested again.
        if (gpu_ && GpuForward(s, image))
            return;
    }
    ForwardCpu(s, image, opd, keep);
}

// Returns false after dropping the GPU for good; the image contents must then be ignored.
// ForwardCpu allocates the image anew and ForwardModal empties it.
bool TMultiPlanePropagator::GpuForward(int32_t s, TDoubleImage& image)
{
    const TPlaneGeometry& g = sampling_[size_t(s)].Geometry;
    image = TDoubleImage(g.Height, g.Width, 0.0);
    if (!gpu_->mp_forward(s, image.Data()))
    {
        FallBackToCpu(gpu_->LastError);
        return false;
    }
    // A finite wavefront must give a finite image; anything else is a library fault.
    if (!AllFinite(image.Data(), image.Size()) &&
        (opdUploaded_ ? AllFinite(uploadedOpd_.data(), uploadedOpd_.size())
                      : AllFinite(uploadedCoefficients_.data(), uploadedCoefficients_.size())))
    {
        FallBackToCpu("mp_forward: the library returned a non-finite image");
        return false;
    }
    // AdjointSample and AdjointModalAccumulate use the GPU only for this plane, the last one
    // simulated there. Any field kept by the CPU no longer belongs to the latest simulation.
    lastGpuPlane_ = s;
    keptPlane_ = -1;
    return true;
}

// Builds the pupil field, transforms it and reads each pixel as the bilinear mean of |F|^2 over
// its sub-samples. With keep, the field, the spectrum and the intensity are left for AdjointCpu.
void TMultiPlanePropagator::ForwardCpu(int32_t s, TDoubleImage& image, const TDoubleImage& opd, bool keep)
{
    EnsurePrepared(s);
    const TPlaneSampling& t = sampling_[size_t(s)];
    const TPlaneGeometry& g = t.Geometry;
    const int32_t n = plan_.GridSize;
    const size_t n2 = size_t(n) * size_t(n);
    const int32_t sub = std::max(1, plan_.PixelSubsamples);
    const double k = 2 * std::numbers::pi / SampleWavelength(s);
    const size_t p = column_.size();
    image = TDoubleImage(g.Height, g.Width, 0.0);
    // Invalidated first, even without keep, because intensity_ is overwritten below and AdjointCpu
    // must not pair it with an older spectrum.
    keptPlane_ = -1;

    // The FFT buffer is shared, so the hold has to last until the final read of the buffer, which
    // is in the intensity loop below.
    const TFftwHold hold;
    TComplexSample* buffer = AcquireFFT2DBuffer(n);
    // Only the lit pupil points are written below; anything an earlier transform left in the rest
    // would enter the new image.
    std::fill(buffer, buffer + n2, TComplexSample(0, 0));
    if (keep)
        keptField_.resize(p);
    for (size_t j = 0; j < p; ++j)
    {
        const double phase = k * (opd[row_[j]][column_[j]] + t.DefocusNm[j]);
        const TComplexSample v(amplitude_[j] * std::cos(phase), amplitude_[j] * std::sin(phase));
        buffer[fftIndex_[j]] = v;
        if (keep)
            keptField_[j] = v;
    }
    ExecuteFFT2DBuffer(false);
    if (keep)
    {
        keptSpectrum_.assign(buffer, buffer + n2);
        keptPlane_ = s;
    }
    // |F|^2 once per grid sample: every sub-sample reads four of them.
    intensity_.resize(n2);
    ParallelFor(n,
                [&](int32_t row)
                {
                    const size_t from = size_t(row) * size_t(n);
                    for (size_t e = from; e < from + size_t(n); ++e)
                        intensity_[e] = std::norm(buffer[e]);
                });
    const double* in = intensity_.data();
    // Dividing by the sub-sample count turns the sum over a pixel into a mean, so the image level
    // does not depend on the sub-sampling.
    const double scale = t.IntensityScale / (double(sub) * double(sub));
    const int32_t perPixel = sub * sub;
    ParallelFor(g.Height,
                [&](int32_t r)
                {
                    double* out = image[r];
                    size_t e = size_t(r) * size_t(g.Width) * size_t(perPixel);
                    for (int32_t c = 0; c < g.Width; ++c)
                    {
                        double sum = 0;
                        for (int32_t q = 0; q < perPixel; ++q, ++e)
                        {
                            const double tx = t.FracX[e];
                            const double ty = t.FracY[e];
                            const double i00 = in[t.Index00[e]];
                            const double i10 = in[t.Index10[e]];
                            const double i01 = in[t.Index01[e]];
                            const double i11 = in[t.Index11[e]];
                            sum += (1 - ty) * ((1 - tx) * i00 + tx * i10) + ty * ((1 - tx) * i01 + tx * i11);
                        }
                        out[c] = sum * scale;
                    }
                });
}

// The GPU adjoint is used only right after a GPU simulation of the same sample. Otherwise
// AdjointCpu decides, and it raises if no matching field was kept.
void TMultiPlanePropagator::AdjointSample(int32_t s, const TDoubleImage& gradient, TDoubleImage& opdGradient,
                                          double& centreXGradient, double& centreYGradient)
{
    CheckGradientSize(s, gradient);
    if (gpu_ && s == lastGpuPlane_)
    {
        const size_t p = column_.size();
        work2_.assign(p, 0.0);
        double gx = 0, gy = 0;
        if (gpu_->mp_adjoint(s, gradient.Data(), work2_, gx, gy))
        {
            const double ratio = wavelengthNm_ / SampleWavelength(s);
            // The uploaded path was scaled by this ratio, so the chain rule applies it again here.
            // Nothing is added before the GPU call has succeeded, so the CPU repeat after a
            // failure does not count anything twice.
            for (size_t j = 0; j < p; ++j)
                opdGradient[row_[j]][column_[j]] += work2_[j] * ratio;
            centreXGradient = gx;
            centreYGradient = gy;
            return;
        }
        // FallBackToCpu leaves lastOpd_ alone, so the simulation can be repeated with keep to
        // supply what AdjointCpu needs.
        FallBackToCpu(gpu_->LastError);
        const TDoubleImage opd = std::move(lastOpd_);
        TDoubleImage scratch;
        ForwardCpu(s, scratch, opd, true);
    }
    AdjointCpu(s, gradient, opdGradient, centreXGradient, centreYGradient);
}

// Runs ForwardCpu backwards: image gradients are spread onto the FFT grid, multiplied by the kept
// spectrum, transformed back and read off at the pupil points. It needs keptField_, keptSpectrum_
// and intensity_ from the same ForwardCpu call, which keptPlane_ vouches for.
void TMultiPlanePropagator::AdjointCpu(int32_t s, const TDoubleImage& gradient, TDoubleImage& opdGradient,
                                       double& centreXGradient, double& centreYGradient)
{
    centreXGradient = centreYGradient = 0;
    if (s != keptPlane_ || keptSpectrum_.empty())
        Raise(kKeepMessage);
    const TPlaneSampling& t = sampling_[size_t(s)];
    const TPlaneGeometry& g = t.Geometry;
    const int32_t n = plan_.GridSize;
    const size_t n2 = size_t(n) * size_t(n);
    const int32_t sub = std::max(1, plan_.PixelSubsamples);
    const int32_t perPixel = sub * sub;
    const double dx = plan_.FftStepUm[size_t(s)];
    double a11 = 0, a12 = 0, a21 = 0, a22 = 0;
    CentreDerivatives(g, dx, a11, a12, a21, a22);

    weights_.assign(n2, 0.0);
    double gxSum = 0, gySum = 0;
    const double scale = t.IntensityScale / (double(sub) * double(sub));
    // Unlike the forward loop this one is serial, because neighbouring pixels can add to the same
    // grid samples.
    for (int32_t r = 0; r < g.Height; ++r)
    {
        const double* in = gradient[r];
        for (int32_t c = 0; c < g.Width; ++c)
        {
            const double w = in[c] * scale;
            if (w == 0)
                continue;
            size_t e = (size_t(r) * size_t(g.Width) + size_t(c)) * size_t(perPixel);
            for (int32_t q = 0; q < perPixel; ++q, ++e)
            {
                const double tx = t.FracX[e];
                const double ty = t.FracY[e];
                // The transpose of the bilinear read: a sample that contributed with some weight
                // receives the gradient with the same weight. With tx = 0.25 and ty = 0, Index00
                // gets 0.75 w and Index10 gets 0.25 w.
                weights_[size_t(t.Index00[e])] += w * (1 - tx) * (1 - ty);
                weights_[size_t(t.Index10[e])] += w * tx * (1 - ty);
                weights_[size_t(t.Index01[e])] += w * (1 - tx) * ty;
                weights_[size_t(t.Index11[e])] += w * tx * ty;
                const double i00 = intensity_[size_t(t.Index00[e])];
                const double i10 = intensity_[size_t(t.Index10[e])];
                const double i01 = intensity_[size_t(t.Index01[e])];
                const double i11 = intensity_[size_t(t.Index11[e])];
                // Slopes of the bilinear value along the two FFT axes; CentreDerivatives then
                // converts them to the detector centre.
                const double gx = (1 - ty) * (i10 - i00) + ty * (i11 - i01);
                const double gy = (1 - tx) * (i01 - i00) + tx * (i11 - i10);
                gxSum += w * (gx * a11 + gy * a12);
                gySum += w * (gx * a21 + gy * a22);
            }
        }
    }
    {
        const TFftwHold hold;
        TComplexSample* buffer = AcquireFFT2DBuffer(n);
        for (size_t e = 0; e < n2; ++e)
            buffer[e] = weights_[e] * keptSpectrum_[e];
        ExecuteFFT2DBuffer(true);
        const double k = 2 * std::numbers::pi / SampleWavelength(s);
        const double nn = double(n) * double(n);
        for (size_t j = 0; j < column_.size(); ++j)
        {
            // The field is v = A exp(i phase) and the intensity |F|^2, so the imaginary part gives
            // the derivative by phase and the real part that by log-amplitude. The factor k turns
            // phase into path, and nn makes up for the 1 / (n * n) scaling of the inverse
            // transform.
            const TComplexSample v = std::conj(keptField_[j]) * buffer[fftIndex_[j]];
            opdGradient[row_[j]][column_[j]] += 2 * nn * k * v.imag();
            if (logAmplitudeGradient_ != nullptr)
                (*logAmplitudeGradient_)[row_[j]][column_[j]] += 2 * nn * v.real();
        }
    }
    centreXGradient = gxSum;
    centreYGradient = gySum;
    // A kept field serves one adjoint; a second call for the plane needs a new simulation with
    // keep.
    keptPlane_ = -1;
}

// Gives up the GPU permanently, since its amplitude was fixed when the context was opened. The
// normalisation keeps the original energy, so a uniform map of ln 2 doubles the amplitude and
// makes the image four times brighter.
void TMultiPlanePropagator::SetLogAmplitude(const TDoubleImage& map)
{
    if (!OnPupilGrid(map, plan_.PupilSamples))
        Raise("Propagator: log-amplitude is not on the pupil grid");
    if (gpu_)
        FallBackToCpu("pupil amplitude fitted (the GPU library has a fixed amplitude)");
    // Starts from the base amplitude each time, so repeated calls replace one another instead of
    // multiplying up.
    for (size_t j = 0; j < column_.size(); ++j)
        amplitude_[j] = baseAmplitude_[j] * std::exp(map[row_[j]][column_[j]]);
    keptPlane_ = -1;
}

// Keeps the caller's pointer without owning it: the image must outlive its use by Adjoint, which
// adds to it. Null or an empty image switches this gradient off.
void TMultiPlanePropagator::SetLogAmplitudeGradient(TDoubleImage* map)
{
    logAmplitudeGradient_ = map != nullptr && map->Size() != 0 ? map : nullptr;
}

// Size, pitch, distance and wavelength must stay as they were, because the FFT step and the
// defocus already sent to the GPU rest on them.
void TMultiPlanePropagator::SetPlaneGeometry(int32_t i, const TPlaneGeometry& geometry)
{
    const TPlaneGeometry& old = PlaneGeometry(i);
    if (!std::isfinite(geometry.CentreX) || !std::isfinite(geometry.CentreY) || !std::isfinite(geometry.Rotation))
        Raise("Propagator: the axis and the rotation of a plane must be finite");
    if (geometry.WavelengthNm != old.WavelengthNm || geometry.Width != old.Width || geometry.Height != old.Height ||
        geometry.ZMm != old.ZMm || geometry.PitchXUm != old.PitchXUm || geometry.PitchYUm != old.PitchYUm)
        Raise(kGeometryMessage);
    const int32_t k = PlaneCount();
    for (int32_t b = 0; b < bands_; ++b)
    {
        const int32_t s = b * k + i;
        TPlaneGeometry h = geometry;
        // Each band keeps its own wavelength; the caller's geometry only carries that of the
        // plane.
        h.WavelengthNm = sampling_[size_t(s)].Geometry.WavelengthNm;
        ApplySampledGeometry(s, h);
    }
    planes_[size_t(i)] = geometry;
}

// A new axis or rotation invalidates both the tables and any simulation kept for this sample, so
// Adjoint needs a fresh Forward afterwards. While the GPU is in use the CPU tables stay unbuilt.
void TMultiPlanePropagator::ApplySampledGeometry(int32_t s, const TPlaneGeometry& geometry)
{
    sampling_[size_t(s)].Geometry = geometry;
    prepared_[size_t(s)] = false;
    if (keptPlane_ == s)
        keptPlane_ = -1;
    if (gpu_)
    {
        if (lastGpuPlane_ == s)
            lastGpuPlane_ = -1;
        const double dx = plan_.FftStepUm[size_t(s)];
        const double scale = geometry.PitchXUm * geometry.PitchYUm / (dx * dx) /
                             (double(plan_.GridSize) * double(plan_.GridSize) * energy_);
        // No defocus is passed: SetPlaneGeometry refuses a change of distance, so the values sent
        // by TryCreateGpuBackend still hold.
        if (gpu_->mp_set_plane(s, geometry.Width, geometry.Height, std::max(1, plan_.PixelSubsamples),
                               GpuPlaneGeometry(geometry, dx, scale), nullptr))
            return;
        FallBackToCpu(gpu_->LastError);
    }
    PreparePlaneSampling(s);
}

// Opens the context and describes all sampled planes to it. Any failure ends in the CPU back end
// with the reason in backendText_, never in an exception raised here for it.
void TMultiPlanePropagator::TryCreateGpuBackend()
{
    std::string reason, device;
    if (!TDiffractionGpuContext::Available(reason, device))
    {
        backendText_ = "CPU fallback: " + reason;
        return;
    }
    gpu_ = std::make_unique<TDiffractionGpuContext>();
    const int32_t sampled = int32_t(sampling_.size());
    if (!gpu_->Open(plan_.GridSize, int32_t(column_.size()), fftIndex_, baseAmplitude_, sampled, wavelengthNm_))
    {
        FallBackToCpu(gpu_->LastError);
        return;
    }
    const int32_t n = plan_.GridSize;
    for (int32_t s = 0; s < sampled; ++s)
    {
        const TPlaneGeometry& g = sampling_[size_t(s)].Geometry;
        const double distance = PropagationDistance(plan_.Propagation, focalLengthMm_, g.ZMm);
        const double ratio = wavelengthNm_ / SampleWavelength(s);
        TDoubleVector defocus(radius2_.size());
        // Scaled by the same wavelength ratio as the wavefront in ForwardSample, since the two
        // paths add up in the phase.
        for (size_t j = 0; j < radius2_.size(); ++j)
            defocus[j] = DefocusOpdNm(radius2_[j], g.ZMm, distance) * ratio;
        const double dx = plan_.FftStepUm[size_t(s)];
        const double scale = g.PitchXUm * g.PitchYUm / (dx * dx) / (double(n) * double(n) * energy_);
        if (!gpu_->mp_set_plane(s, g.Width, g.Height, std::max(1, plan_.PixelSubsamples),
                                GpuPlaneGeometry(g, dx, scale), &defocus))
        {
            FallBackToCpu(gpu_->LastError);
            return;
        }
    }
    work1_.assign(column_.size(), 0.0);
    work2_.assign(column_.size(), 0.0);
    opdUploaded_ = false;
    coefficientsValid_ = false;
    backendText_ = gpu_->Description;
}

// Takes the reason by value because callers pass gpu_->LastError, which is destroyed with the
// context on the first line. Everything that described the GPU state is cleared with it; no method
// besides the constructor's set-up creates a context again.
void TMultiPlanePropagator::FallBackToCpu(std::string reason)
{
    gpu_.reset();
    lastGpuPlane_ = -1;
    opdUploaded_ = false;
    uploadedOpd_.clear();
    coefficientsValid_ = false;
    uploadedCoefficients_.clear();
    modeOwner_ = nullptr;
    backendText_ = "CPU fallback: " + reason;
}

// Modes need one band and a ratio of exactly 1 on each plane, so that a single set of coefficients
// describes the same wavefront for all of them.
bool TMultiPlanePropagator::CanUseGpuModes() const
{
    if (!gpu_ || !gpu_->ModesAvailable() || bands_ != 1)
        return false;
    for (size_t s = 0; s < sampling_.size(); ++s)
        if (wavelengthNm_ / SampleWavelength(int32_t(s)) != 1.0)
            return false;
    return true;
}

// Reorders the modes from the caller's point order to the propagator's. The grid position links
// the two: lookup gives the caller's index for each pupil cell, or -1. Extra caller points are
// ignored, but a lit pupil point without a mode value makes the call fail.
bool TMultiPlanePropagator::SetGpuModes(const void* owner, const std::vector<TDoubleVector>& modes,
                                        const TMpIntArray& columns, const TMpIntArray& rows, int32_t gridSize)
{
    const int32_t m = plan_.PupilSamples;
    if (!CanUseGpuModes() || modes.empty() || gridSize != m || columns.size() != rows.size())
        return false;
    std::vector<int32_t> lookup(size_t(m) * size_t(m), -1);
    for (size_t q = 0; q < columns.size(); ++q)
        if (columns[q] >= 0 && columns[q] < m && rows[q] >= 0 && rows[q] < m)
            lookup[size_t(rows[q]) * size_t(m) + size_t(columns[q])] = int32_t(q);
    const size_t p = column_.size();
    const size_t km = modes.size();
    TDoubleVector table(km * p);
    for (size_t j = 0; j < p; ++j)
    {
        const int32_t q = lookup[size_t(row_[j]) * size_t(m) + size_t(column_[j])];
        if (q < 0)
            return false;
        for (size_t k = 0; k < km; ++k)
        {
            if (size_t(q) >= modes[k].size())
                return false;
            // Modes lie one after another in the table: with 100 pupil points, point 5 of mode 1
            // is at 105.
            table[k * p + j] = modes[k][size_t(q)];
        }
    }
    // Refusals above leave the earlier modes in force. From here on they are gone, and a failed
    // upload leaves no owner, though the GPU stays available for plain wavefronts.
    modeOwner_ = nullptr;
    coefficientsValid_ = false;
    if (!gpu_->mp_set_modes(table, int32_t(km)))
        return false;
    modeOwner_ = owner;
    return true;
}

// The owner pointer is only compared, not followed. A former owner whose modes have since been
// replaced therefore cannot release those of the new one.
void TMultiPlanePropagator::ReleaseGpuModes(const void* owner)
{
    if (owner != nullptr && owner == modeOwner_)
    {
        modeOwner_ = nullptr;
        coefficientsValid_ = false;
    }
}

// Reports failure through an empty image, after which the caller has to use Forward with a
// wavefront. Here i can index the samples directly, because SetGpuModes accepts a single band
// only.
void TMultiPlanePropagator::ForwardModal(int32_t i, TDoubleImage& image, const TDoubleVector& coefficients)
{
    image = TDoubleImage();
    PlaneGeometry(i);
    if (!gpu_ || modeOwner_ == nullptr)
        return;
    const double ratio = wavelengthNm_ / SampleWavelength(i);
    if (!(coefficientsValid_ && uploadedRatio_ == ratio && uploadedCoefficients_ == coefficients))
    {
        coefficientsValid_ = false;
        // Coefficients replace the wavefront on the GPU, so the next ForwardSample must upload its
        // own again.
        opdUploaded_ = false;
        if (!gpu_->mp_set_coefficients(coefficients, ratio))
        {
            FallBackToCpu(gpu_->LastError);
            return;
        }
        uploadedCoefficients_ = coefficients;
        uploadedRatio_ = ratio;
        coefficientsValid_ = true;
    }
    if (!GpuForward(i, image))
        image = TDoubleImage();
}

// Needs ForwardModal for the same plane just before. Only the centre gradients come back here; the
// wavefront part is fetched through ProjectModalGradient once the planes are done. After a failure
// the context is gone, and with it whatever earlier planes had contributed.
bool TMultiPlanePropagator::AdjointModalAccumulate(int32_t i, const TDoubleImage& gradient, double& centreXGradient,
                                                   double& centreYGradient)
{
    centreXGradient = centreYGradient = 0;
    if (!gpu_ || modeOwner_ == nullptr || i != lastGpuPlane_)
        return false;
    CheckGradientSize(i, gradient);
    if (gpu_->mp_adjoint_acc(i, gradient.Data(), centreXGradient, centreYGradient, wavelengthNm_ / SampleWavelength(i)))
        return true;
    FallBackToCpu(gpu_->LastError);
    return false;
}

bool TMultiPlanePropagator::ProjectModalGradient(TDoubleVector& gradient)
{
    gradient.clear();
    if (!gpu_ || modeOwner_ == nullptr)
        return false;
    // Yields one value per coefficient last uploaded by ForwardModal. On failure the vector is
    // returned empty.
    gradient.assign(uploadedCoefficients_.size(), 0.0);
    if (gpu_->mp_project(gradient))
        return true;
    gradient.clear();
    FallBackToCpu(gpu_->LastError);
    return false;
}

} // namespace roddier
