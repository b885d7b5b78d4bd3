/*
 * Recovers the wrapped phase of a phase-stepped series pixel by pixel. AnalysePSI validates the
 * input, lets CropSeries gather the pupil pixels into flat lists, runs EstimateStepsAIA on a
 * thinned copy of them, chooses between entered and estimated steps, and fills the maps through
 * ComputePhase. The fits share one model, I = a + b cos d + c sin d, whose normal matrix depends
 * on the steps alone, so a single inverse from PsiInvertNormalMatrix serves all pixels. Noise and
 * contrast rejection come last because they build on the chosen steps and the finished contrast
 * map.
 */
#include "interferogram/engine/IFPsi.h"

#include "framework/image/shared/OrvoLinear.h"
#include "framework/image/shared/OrvoTypes.h"
#include "interferogram/engine/IFFringeFFT.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace interferogram
{
namespace
{

using framework::TDoubleVector;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180;
constexpr int32_t kMaxIterations = 60;
constexpr size_t kMaxEstimationSamples = 40000;

// The pupil pixels of the series on the (binned) crop grid.
struct TPsiPixels
{
    // X, Y and each frame's vector in Samples run in step: entry j of all of them belongs to the
    // same pixel, in row order. Pixels left out of PupilMask have no entry.
    std::vector<int32_t> X, Y;          // crop coordinates
    std::vector<TDoubleVector> Samples; // per frame, per pixel
    TByteMask PupilMask;
};

std::string IntText(int64_t v)
{
    return std::to_string(v);
}

// Binning, crop, centre, radius and the two masks as the Fourier method makes them; the pixels
// of the pupil mask with their frame values. False with Error set on failure.
bool CropSeries(TIFPhaseResult& r, const std::vector<TDoubleImage>& frames, const TIFPupil& pupil,
                const TIFOptics& optics, const TIFOptions& options, double saturation, TPsiPixels& px)
{
    // The smallest whole factor that brings the pupil's diameter down to MaxPupilPx, which counts
    // as at least 64. R = 1500 with a limit of 1024 gives ceil(2.93) = 3.
    const double fD = std::max(1.0, std::ceil(2 * pupil.R / std::max(options.MaxPupilPx, 64)));
    // Tested as a double, and negated so that NaN fails too: the conversion to an integer below is
    // defined only for a value in range.
    if (!(fD <= std::max(frames[0].Width(), frames[0].Height())))
    {
        r.Error = "pupil outside the image";
        return false;
    }
    const auto f = int32_t(fD);
    std::vector<TDoubleImage> binned;
    if (f >= 2)
        for (const TDoubleImage& frame : frames)
            binned.push_back(framework::BinImage(frame, f));
    const std::vector<TDoubleImage>& imgs = f >= 2 ? binned : frames;
    const int32_t w0 = imgs[0].Width(), h0 = imgs[0].Height();
    // Pixel centres have whole coordinates, so binned pixel 0 of a factor 2 covers pixels 0 and 1
    // and has its centre at 0.5. A full-resolution centre of 0.5 therefore maps to (0.5 - 0.5) / 2
    // = 0.
    const double xb = (pupil.CX - (f - 1) / 2.0) / f, yb = (pupil.CY - (f - 1) / 2.0) / f, rb = pupil.R / f;
    // Six pixels of margin around the circle, cut at the image border. A circle lying beside the
    // image leaves a span below 16 and is refused by the test that follows.
    const double x0d = std::max(0.0, std::floor(xb - rb) - 6), x1d = std::min(w0 - 1.0, std::ceil(xb + rb) + 6);
    const double y0d = std::max(0.0, std::floor(yb - rb) - 6), y1d = std::min(h0 - 1.0, std::ceil(yb + rb) + 6);
    if (!(x1d - x0d + 1 >= 16) || !(y1d - y0d + 1 >= 16))
    {
        r.Error = "pupil outside the image";
        return false;
    }
    const auto x0 = int32_t(x0d), y0 = int32_t(y0d);
    const int32_t w = int32_t(x1d) - x0 + 1, h = int32_t(y1d) - y0 + 1;
    r.Binning = f;
    r.CropX = x0;
    r.CropY = y0;
    r.CenterX = xb - x0;
    r.CenterY = yb - y0;
    r.Radius = rb;

    // The larger of the entered and the detected obstruction counts, held below 1 so that a ring
    // of pupil remains.
    const double e = std::clamp(std::max(optics.ObstructionRatio, pupil.Obstruction), 0.0, 0.95);
    const double ox = r.CenterX + pupil.ObsDX * rb, oy = r.CenterY + pupil.ObsDY * rb;
    const double edge = options.EdgeMaskPct / 100;
    px.PupilMask.Assign(h, w, 0);
    r.Mask.Assign(h, w, 0);
    px.Samples.assign(frames.size(), {});
    int64_t saturated = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const double rho = std::hypot(x - r.CenterX, y - r.CenterY) / rb;
            const double rhoO = std::hypot(x - ox, y - oy) / rb;
            // Pixels closer than 0.7 pixel to the rim or to the shadow's edge are partly covered
            // and stay out of PupilMask. The comparisons are written so that NaN excludes the
            // pixel.
            if (!(rho <= 1 - 0.7 / rb) || !(e <= 0 || rhoO >= e + 0.7 / rb))
                continue;
            bool finite = true, sat = false;
            for (const TDoubleImage& img : imgs)
            {
                const double v = img[y + y0][x + x0];
                finite = finite && std::isfinite(v);
                // One frame within half a percent of saturation marks the pixel, which is counted
                // once however many frames are affected.
                sat = sat || (saturation > 0 && v >= 0.995 * saturation);
            }
            if (!finite) // a sample that is not a number is no sample
                continue;
            px.PupilMask[y][x] = 1;
            // Mask is the narrower set within PupilMask. With an edge mask of 2 % and an
            // obstruction of 0.3 it keeps radii from 0.306, measured from the shadow's own centre,
            // up to 0.98.
            r.Mask[y][x] = rho <= 1 - edge && rhoO >= e * (1 + edge);
            px.X.push_back(x);
            px.Y.push_back(y);
            for (size_t k = 0; k < imgs.size(); ++k)
                px.Samples[k].push_back(imgs[k][y + y0][x + x0]);
            saturated += sat ? 1 : 0;
        }
    // From here on the pixel list is known to be non-empty, which the divisions by its size here
    // and in ComputePhase rely on.
    if (px.X.size() < 200)
    {
        r.Error = "too small pupil";
        return false;
    }
    r.Saturated = double(saturated) / double(px.X.size());
    return true;
}

// Adds whole turns until value lies within half a turn of reference. An angle of -90 deg near a
// reference of 270 deg becomes 270 deg, so steps beyond 180 deg survive the range of atan2.
double WrapNear(double value, double reference)
{
    return value - 2 * kPi * std::round((value - reference) / (2 * kPi));
}

// Sorts estimated steps relative to frame 0 and near the old ones; returns the largest change.
double UpdateSteps(TDoubleVector& steps, const TDoubleVector& fresh)
{
    double change = 0;
    for (size_t k = 0; k < steps.size(); ++k)
    {
        const double old = steps[k] - steps[0];
        const double next = WrapNear(fresh[k] - fresh[0], old);
        change = std::max(change, std::fabs(next - old));
        steps[k] = next;
    }
    return change;
}

// Phase, contrast and mean contrast of every listed pixel.
void ComputePhase(TIFPhaseResult& r, const TPsiPixels& px, bool hariharan, const TDoubleVector& d,
                  const TPsiMatrix& inv)
{
    const int32_t h = px.PupilMask.Height(), w = px.PupilMask.Width();
    r.Phase.Assign(h, w, 0.0);
    r.Contrast.Assign(h, w, 0.0);
    double sum = 0;
    const auto& s = px.Samples;
    for (size_t j = 0; j < px.X.size(); ++j)
    {
        double phase = 0, background = 0, amplitude = 0;
        if (hariharan)
        {
            // The two differences cancel the background and each has a modulation of four times
            // the fringe amplitude, hence the division by 4 below. Frames 1 and 3 are half a turn
            // apart, so their mean is the background.
            const double k = 2 * s[2][j] - s[0][j] - s[4][j], l = 2 * (s[1][j] - s[3][j]);
            phase = std::atan2(l, k);
            background = (s[1][j] + s[3][j]) / 2;
            amplitude = std::sqrt(k * k + l * l) / 4;
        }
        else
        {
            double a = 0, b = 0, c = 0;
            PsiFitPixel(s, j, d, inv, a, b, c);
            // Expanding A cos(phase + d) gives b = A cos(phase) and c = -A sin(phase), which is
            // why c enters with its sign reversed.
            phase = std::atan2(-c, b);
            background = a;
            amplitude = std::sqrt(b * b + c * c);
        }
        // A dark pixel gets contrast 0 rather than a quotient of rounding errors; the upper bound
        // keeps outliers from dominating the mean.
        const double contrast = background > 1e-12 ? std::clamp(amplitude / background, 0.0, 2.0) : 0.0;
        r.Phase[px.Y[j]][px.X[j]] = phase;
        r.Contrast[px.Y[j]][px.X[j]] = contrast;
        sum += contrast;
    }
    r.MeanContrast = sum / double(px.X.size());
}

// Measures how far the frames depart from the fitted model and turns it into relative intensity
// noise and phase noise in radians. It inverts the matrix itself, since the Hariharan path has no
// inverse to pass on. Both figures stay NaN when they cannot be determined.
void EstimateNoise(TIFPhaseResult& r, const TPsiPixels& px, const TDoubleVector& d)
{
    r.IntensityNoise = r.PhaseNoise = kNaN;
    const size_t c = d.size();
    TPsiMatrix inv;
    // Three unknowns per pixel use up three frames: with exactly three the fit is exact and leaves
    // no residual to judge.
    if (c <= 3 || !PsiInvertNormalMatrix(d, inv))
        return;
    double residual = 0, sumA = 0, sumAmp = 0;
    for (size_t j = 0; j < px.X.size(); ++j)
    {
        double a = 0, b = 0, cc = 0;
        PsiFitPixel(px.Samples, j, d, inv, a, b, cc);
        for (size_t k = 0; k < c; ++k)
        {
            const double e = px.Samples[k][j] - a - b * std::cos(d[k]) - cc * std::sin(d[k]);
            residual += e * e;
        }
        sumA += a;
        sumAmp += std::sqrt(b * b + cc * cc);
    }
    if (!(sumA > 0) || !(sumAmp > 0))
        return;
    const double m = double(px.X.size());
    // Each pixel contributes c - 3 degrees of freedom, so five frames over m pixels divide the
    // squared residual by 2 m.
    const double sigma = std::sqrt(residual / (m * double(c - 3)));
    r.IntensityNoise = sigma / (sumA / m);
    // For evenly spread steps, b and c each carry an error of sigma sqrt(2 / c). Over the mean
    // amplitude this is an angle: sigma = 2, five frames and amplitude 50 give 2 * 0.632 / 50 =
    // 0.025 rad.
    r.PhaseNoise = sigma * std::sqrt(2.0 / double(c)) / (sumAmp / m);
}

// Steps are compared relative to the first one and with their sign, so 10, 100, 190, 280, 370 deg
// qualify while a series running in steps of -90 deg goes to the least-squares fit.
bool Hariharan(const TDoubleVector& d)
{
    if (d.size() != 5)
        return false;
    for (size_t k = 1; k < 5; ++k)
        if (std::fabs(d[k] - d[0] - double(k) * kPi / 2) > 1 * kDeg)
            return false;
    return true;
}

} // namespace

bool PsiSolve3x3(TPsiMatrix m, std::array<double, 3> rhs, std::array<double, 3>& x)
{
    return framework::SolveLinearSystem<double>(m, rhs, 3, 1e-12, x);
}

// Sums the products of (1, cos d, sin d) over the frames and solves for one column of the inverse
// at a time. It fails when the steps do not span the model: 0, 180 and 360 deg have no sine part
// and give a singular matrix. After a failure the inverse may be partly written.
bool PsiInvertNormalMatrix(const TDoubleVector& steps, TPsiMatrix& inverse)
{
    TPsiMatrix n{};
    for (double d : steps)
    {
        const std::array<double, 3> v = {1, std::cos(d), std::sin(d)};
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j)
                n[i][j] += v[i] * v[j];
    }
    for (size_t col = 0; col < 3; ++col)
    {
        std::array<double, 3> unit{}, x{};
        unit[col] = 1;
        if (!PsiSolve3x3(n, unit, x))
            return false;
        for (size_t row = 0; row < 3; ++row)
            inverse[row][col] = x[row];
    }
    return true;
}

// Multiplies the inverse by the sums of v, v cos d and v sin d. The steps must be the very ones
// the inverse was built from, as nothing here can tell a mismatch.
void PsiFitPixel(const std::vector<TDoubleVector>& samples, size_t pixel, const TDoubleVector& steps,
                 const TPsiMatrix& inverse, double& a, double& b, double& c)
{
    double s0 = 0, s1 = 0, s2 = 0;
    for (size_t k = 0; k < steps.size(); ++k)
    {
        const double v = samples[k][pixel];
        s0 += v;
        s1 += v * std::cos(steps[k]);
        s2 += v * std::sin(steps[k]);
    }
    a = inverse[0][0] * s0 + inverse[0][1] * s1 + inverse[0][2] * s2;
    b = inverse[1][0] * s0 + inverse[1][1] * s1 + inverse[1][2] * s2;
    c = inverse[2][0] * s0 + inverse[2][1] * s1 + inverse[2][2] * s2;
}

// Alternates two linear fits: with the steps held, a phase for each pixel; with the phases held, a
// step for each frame. Steps is updated in place, so after a failure it holds the last estimate
// and not the start values; AnalysePSI therefore passes a copy. Iterations reports the round
// reached, also on failure.
bool EstimateStepsAIA(const std::vector<TDoubleVector>& samples, TDoubleVector& steps, int32_t& iterations)
{
    iterations = 0;
    const size_t frames = samples.size();
    const size_t n = frames > 0 ? samples[0].size() : 0;
    if (frames < 3 || n < 50 || steps.size() != frames)
        return false;
    for (const TDoubleVector& s : samples)
        if (s.size() != n)
            return false;
    std::vector<double> cosPhi(n), sinPhi(n), offset(n), amp(n);
    for (int32_t it = 1;; ++it)
    {
        iterations = it;
        TPsiMatrix inv;
        if (!PsiInvertNormalMatrix(steps, inv))
            return false;
        for (size_t j = 0; j < n; ++j)
        {
            double a = 0, b = 0, c = 0;
            PsiFitPixel(samples, j, steps, inv, a, b, c);
            amp[j] = std::sqrt(b * b + c * c);
            offset[j] = a;
            // A pixel without modulation has no phase. It gets a harmless unit vector to avoid
            // dividing by zero, and the sums below leave it out.
            const bool usable = amp[j] > 1e-12;
            cosPhi[j] = usable ? b / amp[j] : 1;
            sinPhi[j] = usable ? -c / amp[j] : 0;
        }
        // Per frame, the least-squares fit I(k, j) = o + C cos phi(j) - S sin phi(j) over the samples
        // with an amplitude. The frame gets its own offset and scale: fitting the normalised
        // residual (I - a) / A against the pixel fits instead has a fixed point beside the true
        // steps (several degrees off), which the iteration then finds.
        TPsiMatrix normal{};
        // The matrix depends on the phases and not on the frame, so it is summed once per round
        // and solved against one right-hand side per frame.
        for (size_t j = 0; j < n; ++j)
        {
            if (!(amp[j] > 1e-12))
                continue;
            const std::array<double, 3> v = {1, cosPhi[j], -sinPhi[j]};
            for (size_t r = 0; r < 3; ++r)
                for (size_t q = 0; q < 3; ++q)
                    normal[r][q] += v[r] * v[q];
        }
        // Too few distinct phases (no tilt fringes): the frames' steps cannot be told apart.
        const double det = normal[1][1] * normal[2][2] - normal[1][2] * normal[1][2];
        // Scaled by n squared to be independent of the sample count. Evenly spread phases give
        // about (n / 2)^2, or 0.25 on this scale; a single common phase gives 0.
        if (det < 1e-6 * double(n) * double(n))
            return false;
        TDoubleVector fresh(frames, 0.0);
        for (size_t k = 0; k < frames; ++k)
        {
            std::array<double, 3> rhs{}, x{};
            for (size_t j = 0; j < n; ++j)
            {
                if (!(amp[j] > 1e-12))
                    continue;
                const double v = samples[k][j];
                rhs[0] += v;
                rhs[1] += v * cosPhi[j];
                rhs[2] += v * -sinPhi[j];
            }
            if (!PsiSolve3x3(normal, rhs, x))
                return false;
            // The solution holds A cos d in x[1] and A sin d in x[2], the minus sign being part of
            // the third basis function. The frame's own scale A cancels in the quotient.
            fresh[k] = std::atan2(x[2], x[1]);
        }
        const double change = UpdateSteps(steps, fresh);
        if (change < 1e-6)
            return true;
        // After the last round a change below 0.001 rad, about 0.06 deg, is still accepted as
        // converged.
        if (it >= kMaxIterations)
            return change < 0.001;
    }
}

void AnalysePSI(TIFPhaseResult& r, const std::vector<TDoubleImage>& frames, const TDoubleVector& stepsDeg,
                const TIFPupil& pupil, const TIFOptics& optics, const TIFOptions& options, double saturation)
{
    r = TIFPhaseResult{};
    r.IsPSI = true;
    const size_t c = frames.size();
    r.FrameCount = int32_t(c);
    if (c < 3)
    {
        r.Error = "PSI needs at least 3 frames";
        return;
    }
    if (!pupil.Valid || !(pupil.R >= 10) || !std::isfinite(pupil.CX) || !std::isfinite(pupil.CY) ||
        !std::isfinite(pupil.R))
    {
        r.Error = "no pupil";
        return;
    }
    for (const TDoubleImage& frame : frames)
        if (frame.Width() != frames[0].Width() || frame.Height() != frames[0].Height())
        {
            r.Error = "the PSI frames differ in size";
            return;
        }

    TDoubleVector d(c, 0.0);
    bool allKnown = true;
    for (size_t k = 0; k < c; ++k)
    {
        const bool known = k < stepsDeg.size() && !std::isnan(stepsDeg[k]);
        allKnown = allKnown && known;
        // A step that was not entered starts 90 deg after the one before it: entered 0, missing,
        // 180 gives 0, 90, 180. One gap is enough to make the whole series count as unknown.
        d[k] = known ? stepsDeg[k] * kDeg : (k == 0 ? 0.0 : d[k - 1] + kPi / 2);
    }

    TPsiPixels px;
    if (!CropSeries(r, frames, pupil, optics, options, saturation, px))
        return;

    // The estimation runs on at most about 80 000 evenly spread pupil pixels.
    const size_t m = px.X.size();
    // Whole-number thinning: 100 000 pixels give a stride of 2 and 50 000 samples.
    const size_t step = std::max<size_t>(1, m / kMaxEstimationSamples);
    const size_t columns = (m + step - 1) / step;
    std::vector<TDoubleVector> sub(c, TDoubleVector(columns));
    for (size_t k = 0; k < c; ++k)
        for (size_t i = 0; i < columns; ++i)
            sub[k][i] = px.Samples[k][std::min(m - 1, step * i)];
    // The estimate works on a copy, because d is still needed for the comparison and, when all
    // steps were entered, for the phase itself.
    TDoubleVector e = d;
    int32_t iterations = 0;
    r.StepsConverged = EstimateStepsAIA(sub, e, iterations);
    r.StepIterations = iterations;
    r.StepsEstimated.resize(c);
    for (size_t k = 0; k < c; ++k)
        r.StepsEstimated[k] = e[k] / kDeg;
    r.StepsEntered = stepsDeg;
    r.StepScale = r.StepResidual = kNaN;
    if (r.StepsConverged && allKnown)
    {
        // Fits estimated = scale * entered through the origin, with frame 0 as the common zero.
        // Entered 0, 90, 180 against estimated 0, 99, 198 gives 44550 / 40500 = 1.1 and no
        // residual: a miscalibrated but linear shifter.
        double nn = 0, ng = 0;
        for (size_t k = 1; k < c; ++k)
        {
            const double nk = d[k] - d[0], gk = e[k] - e[0];
            nn += nk * nk;
            ng += nk * gk;
        }
        if (nn > 0)
        {
            r.StepScale = ng / nn;
            double ss = 0;
            for (size_t k = 1; k < c; ++k)
                ss += std::pow((e[k] - e[0]) - r.StepScale * (d[k] - d[0]), 2);
            r.StepResidual = std::sqrt(ss / double(c - 1)) / kDeg;
        }
    }

    bool hariharan = false;
    TDoubleVector used = d;
    // Entered steps are used even if the estimate disagrees or did not converge; the estimate then
    // serves as a check. Without a full set of entered steps, convergence is required.
    if (allKnown)
    {
        hariharan = Hariharan(d);
        r.MethodText =
            hariharan ? "Hariharan 5-frame (90 deg)" : "least squares, " + IntText(int64_t(c)) + " known steps";
    }
    else if (!r.StepsConverged)
    {
        r.Error =
            "the unknown PSI steps could not be estimated (too few tilt fringes or frames not consistent) - enter "
            "the steps";
        return;
    }
    else
    {
        used = e;
        r.MethodText =
            "AIA (unknown steps), " + IntText(int64_t(c)) + " frames, " + IntText(iterations) + " iterations";
    }
    TPsiMatrix inv{};
    if (!hariharan && !PsiInvertNormalMatrix(used, inv))
    {
        r.Error = "the PSI steps are not distinct";
        return;
    }
    ComputePhase(r, px, hariharan, used, inv);
    r.PupilMask = px.PupilMask.Clone();
    EstimateNoise(r, px, used);
    // Needs the contrast map from ComputePhase. Mask may lose pixels here, while PupilMask keeps
    // the full set.
    RejectLowContrast(r, px.PupilMask, options.MinContrastRel);
    r.CarrierFringes = r.CarrierAngle = kNaN;
    r.Ok = true;
}

} // namespace interferogram
