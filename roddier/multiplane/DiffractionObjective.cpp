/*
 * Scores how well a set of mode coefficients explains the measured planes, and supplies the
 * gradient for an optimiser. PreparePlane first turns each image into data, valid mask, background
 * and variance. The objective then builds the pupil phase from the mode tables, has the propagator
 * simulate each plane, blurs it if asked, and fits flux and background before summing the misfit.
 * The gradient runs the same chain backwards and ends in projections onto the mode tables. A modal
 * GPU path is tried first, with the general path as fallback. FitNoise and the sample collectors
 * estimate camera noise from pixel differences.
 */
#include "roddier/multiplane/DiffractionObjective.h"

#include "framework/image/shared/OrvoLinear.h"
#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/multiplane/DiffractionParallel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace roddier
{
namespace
{

using framework::TDoubleImage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The comparison with this limit is strict: 19999 points still run in the calling thread, 20000
// are handed to ParallelFor.
constexpr int32_t kParallelPoints = 19999;
constexpr int32_t kPointBlock = 2048;

[[noreturn]] void Raise(std::string message)
{
    throw platform::Exception(std::move(message));
}

std::string Num(const char* pattern, double v)
{
    return platform::FormatFloat(pattern, v);
}

// True in the frame three pixels wide along the image edge. PreparePlane falls back on it when too
// little sky lies outside the star disc.
bool InBorder(int32_t x, int32_t y, int32_t w, int32_t h)
{
    return x < 3 || y < 3 || x >= w - 3 || y >= h - 3;
}

} // namespace

TObjectiveSettings DefaultObjectiveSettings()
{
    return TObjectiveSettings();
}

std::string CriterionName(TDiffractionCriterion criterion)
{
    return criterion == TDiffractionCriterion::dcPoissonGauss ? "Poisson-Gauss likelihood (deviance, gain + read noise)"
                                                              : "weighted least squares";
}

std::string VarianceModelName(TDiffractionVarianceModel model)
{
    switch (model)
    {
    case TDiffractionVarianceModel::dvmUniform:
        return "uniform (unweighted)";
    case TDiffractionVarianceModel::dvmBackground:
        return "background sigma (read-noise dominated)";
    case TDiffractionVarianceModel::dvmGainReadNoise:
        return "photon + read noise (gain)";
    case TDiffractionVarianceModel::dvmBalanced:
        return "balanced planes (uniform per plane, ~ (disc radius x level)^2)";
    case TDiffractionVarianceModel::dvmGiven:
        return "given variance image";
    }
    return "";
}

// Geometric radius of the defocused disc plus a margin for diffracted light. With aperture 200 mm,
// focal length 2000 mm, z = 10 mm and 5 um pixels, the disc has 200 x 10 / 4000 = 0.5 mm, or 100
// px. At 500 nm the margin is 30 x 5 um / 5 um = 30 px, giving 130 px. The margin is at least 8
// px, and the sign of z does not matter.
double BackgroundRadiusPx(double apertureMm, double focalLengthMm, double wavelengthNm, double zMm, double pixelUm)
{
    const double rg = apertureMm * std::abs(zMm) / (2 * focalLengthMm) * 1000 / pixelUm;
    return rg + std::max(8.0, 30 * (wavelengthNm * 0.001 * focalLengthMm / apertureMm) / pixelUm);
}

// Works on the caller's own buffer and may reorder it, so callers pass a copy or a vector whose
// order no longer matters. The callers here pass at least one value.
double MedianInPlace(std::vector<double>& values)
{
    return framework::SelectMedian(values.data(), values.data() + values.size());
}

// Fills a local plane and moves it into the result on the last line, so a throw on the way leaves
// the caller's plane as it was. Only PlaneIndex is taken over from the old contents.
void PreparePlane(TPreparedPlane& prepared, const TMeasurementPlane& plane, const TPlaneGeometry& geometry,
                  const TObjectiveSettings& settings, const TDoubleImage& variance, double backgroundRadius)
{
    const TDoubleImage& image = plane.Image;
    const int32_t w = image.Width(), h = image.Height();
    if (w != geometry.Width || h != geometry.Height)
        Raise("PreparePlane: image and geometry differ in size");
    TPreparedPlane p;
    p.PlaneIndex = prepared.PlaneIndex;
    p.Data = image.Clone();
    p.Valid = framework::TByteMask(h, w, 0);
    // A mask counts only when its size equals that of the image; an empty one means that all
    // finite pixels are candidates.
    const bool hasMask = plane.ValidMask.Width() == w && plane.ValidMask.Height() == h;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const double v = image[y][x];
            if (!std::isfinite(v) || (hasMask && plane.ValidMask[y][x] == 0))
                continue;
            // Reaching the saturation level is enough to drop a pixel, and a level of 0 or less
            // switches the test off. Pixels already rejected by the mask or as non-finite are not
            // counted as saturated.
            if (plane.SaturationADU > 0 && v >= plane.SaturationADU)
            {
                ++p.SaturatedCount;
                continue;
            }
            p.Valid[y][x] = 1;
            ++p.ValidCount;
        }
    if (p.ValidCount < 64)
        Raise(platform::Format("PreparePlane: only %d valid pixels", {p.ValidCount}));

    const double cx = geometry.CentreX, cy = geometry.CentreY;
    auto far = [&](int32_t x, int32_t y, double radius) { return std::hypot(x - cx, y - cy) > radius; };
    std::vector<double> samples;
    bool border = false;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (p.Valid[y][x] && far(x, y, backgroundRadius))
                samples.push_back(image[y][x]);
    // A large disc can leave almost no sky beyond the background radius. The samples are then
    // taken afresh from the edge frame, without mixing the two sets, and border remembers the
    // choice for the noise estimate below.
    if (samples.size() < 64)
    {
        border = true;
        samples.clear();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (p.Valid[y][x] && InBorder(x, y, w, h))
                    samples.push_back(image[y][x]);
    }
    if (samples.size() < 8)
        Raise("PreparePlane: no background pixels (image too small around the star)");
    const int32_t sampleCount = int32_t(samples.size());
    std::vector<double> work = samples;
    const double level = MedianInPlace(work);
    std::vector<double> deviation(samples.size());
    for (size_t k = 0; k < samples.size(); ++k)
        deviation[k] = std::abs(samples[k] - level);
    work = deviation;
    // Median absolute deviation scaled to the sigma of a normal distribution; a few stars or hot
    // pixels hardly move it. For 100, 101, 102, 103, 110 the median is 102, the deviations are 2,
    // 1, 0, 1, 8, their median is 1 and sigma becomes 1.4826.
    double sigma = 1.4826 * MedianInPlace(work);
    // The median deviation is zero as soon as more than half of the samples equal the level. The
    // RMS deviation then takes over, and if that is zero too, the noise of rounding to whole ADU,
    // 1/sqrt(12) = 0.2887. Sigma must not stay zero, because variances are divided by later.
    if (!(sigma > 0))
    {
        double s2 = 0;
        for (double d : deviation)
            s2 += d * d;
        const double rms = std::sqrt(s2 / double(deviation.size()));
        if (rms > 0)
        {
            sigma = rms;
            p.NoiseNote = "background median deviation zero (clipped or padded background?) - RMS deviation " +
                          Num("0.###", rms) + " ADU used";
        }
        else
        {
            sigma = 0.28867513459481287;
            p.NoiseNote = "background constant (clipped or padded) - quantisation noise 0.29 ADU used";
        }
    }
    p.BackgroundADU = level;
    p.BackgroundSigmaADU = sigma;

    const double gain = plane.GainElectronsPerADU;
    const double read = plane.ReadNoiseElectrons;
    // Variance in ADU squared by which the background is noisier than the stated read noise. It
    // stays 0 unless gain and read noise are both known and the excess is clear.
    double excess = 0;
    if (gain > 0 && read > 0)
    {
        const double readVariance = (read / gain) * (read / gain);
        std::vector<double> diffs;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 1; x < w - 1; ++x)
            {
                if (!p.Valid[y][x] || !p.Valid[y][x - 1] || !p.Valid[y][x + 1])
                    continue;
                // The three pixels of a difference must all lie in the background. Beyond radius +
                // 1 the neighbours at x - 1 and x + 1 are beyond the radius too. In the edge frame
                // only the top and bottom rows are used, since a triple centred at x = 2 would
                // reach x = 3, outside the frame.
                const bool inRegion = border ? (y < 3 || y >= h - 3) : far(x, y, backgroundRadius + 1);
                if (inRegion)
                    diffs.push_back(std::abs(image[y][x] - (image[y][x - 1] + image[y][x + 1]) / 2));
            }
        if (diffs.size() >= 64)
        {
            // Subtracting the mean of both neighbours cancels a linear sky gradient. The
            // difference has 1 + 1/4 + 1/4 = 1.5 times the variance of one pixel, hence the
            // division. The result is capped by the plain background variance. With read variance
            // 25, v = 40 exceeds 1.25 x 25 = 31.25 and the excess is 15; v = 30 would leave it at
            // 0.
            const double m = 1.4826 * MedianInPlace(diffs);
            const double v = std::min(m * m / 1.5, sigma * sigma);
            if (v > 1.25 * readVariance)
                excess = v - readVariance;
        }
    }

    p.Variance = TDoubleImage(h, w, 0.0);
    switch (settings.Variance)
    {
    case TDiffractionVarianceModel::dvmUniform:
        p.Variance.Fill(1.0);
        p.NoiseModelText = "uniform (sigma = 1)";
        break;
    // Both models give the plane one constant variance here, so all its valid pixels weigh the
    // same.
    case TDiffractionVarianceModel::dvmBackground:
    case TDiffractionVarianceModel::dvmBalanced:
        if (!(sigma > 0))
            Raise("PreparePlane: background sigma is zero; use the uniform variance model");
        p.Variance.Fill(sigma * sigma);
        p.NoiseModelText =
            "background sigma " + Num("0.###", sigma) + " ADU from " + std::to_string(sampleCount) + " pixels";
        break;
    case TDiffractionVarianceModel::dvmGainReadNoise:
    {
        if (!(gain > 0))
            Raise("PreparePlane: gain unknown; enter the gain or use the background variance model");
        double base = 0;
        if (read > 0)
        {
            // The constant part of the variance in ADU squared: read noise converted by the gain
            // plus the measured excess. Read noise 5 e at gain 1 e/ADU with excess 15 gives 25 +
            // 15 = 40.
            base = (read / gain) * (read / gain) + std::max(0.0, excess);
            p.NoiseModelText =
                "photon noise (gain " + Num("0.###", gain) + " e/ADU) + read noise " + Num("0.###", read) + " e";
            if (excess > 0)
                p.NoiseModelText +=
                    " + sky noise " + Num("0.###", std::sqrt(excess) * gain) + " e (measured in the background)";
        }
        else
        {
            base = sigma * sigma;
            p.NoiseModelText = "photon noise (gain " + Num("0.###", gain) + " e/ADU) + background sigma " +
                               Num("0.###", sigma) + " ADU";
        }
        if (!(base > 0))
            Raise("PreparePlane: read noise and background sigma are zero");
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                const double v = image[y][x];
                // Photon variance in ADU squared is signal / gain. With base 40 and gain 1, a
                // pixel 100 ADU above the background gets 140. Pixels below the background are
                // clamped to base, so noise cannot push the variance to zero or below, and
                // non-finite pixels get a finite value as well.
                p.Variance[y][x] = (std::isfinite(v) ? std::max(0.0, v - level) / gain : 0.0) + base;
            }
        break;
    }
    case TDiffractionVarianceModel::dvmGiven:
        if (variance.Width() != w || variance.Height() != h)
            Raise("PreparePlane: variance image missing or of another size");
        p.Variance = variance.Clone();
        // Only valid pixels are checked; masked ones may hold anything, because the fits and sums
        // skip them before they divide.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (p.Valid[y][x] && !(std::isfinite(variance[y][x]) && variance[y][x] > 0))
                    Raise("PreparePlane: variance must be positive at valid pixels");
        p.NoiseModelText = "given variance image";
        break;
    }

    p.GainElectronsPerADU = gain;
    // The same constant noise in electrons squared, for the Poisson-Gauss criterion. With read
    // noise 5 e, gain 1 and excess 15 it is again 40; without a read noise the background sigma is
    // converted by the gain.
    p.GaussVarianceE2 = read > 0 ? read * read + gain * gain * excess : (sigma * gain) * (sigma * gain);
    if (settings.Criterion == TDiffractionCriterion::dcPoissonGauss)
    {
        if (!(gain > 0))
            Raise("PreparePlane: the Poisson-Gauss criterion needs the gain of the camera");
        // The criterion adds this variance to data and model to keep them positive, so zero is
        // refused here instead of failing in a logarithm later.
        if (!(p.GaussVarianceE2 > 0))
            Raise("PreparePlane: read noise and background sigma are zero (Poisson-Gauss criterion)");
    }
    p.Weight = settings.UserWeights ? plane.Weight : 1.0;
    p.WorkA = p.WorkB = kNaN;
    prepared = std::move(p);
}

// Weighted least squares for data = alpha x model + background over the valid pixels, solved in
// closed form from five sums. The flux is never returned negative.
void FitFluxBackgroundLinear(const TPreparedPlane& plane, const TDoubleImage& model, bool fitBackground, double& alpha,
                             double& background, bool& fluxAtZero)
{
    double smm = 0, sm = 0, s1 = 0, smd = 0, sd = 0;
    const size_t n = model.Size();
    const uint8_t* valid = plane.Valid.Data();
    const double* d = plane.Data.Data();
    const double* var = plane.Variance.Data();
    const double* m = model.Data();
    for (size_t e = 0; e < n; ++e)
    {
        if (!valid[e])
            continue;
        const double iv = 1 / var[e];
        smm += m[e] * m[e] * iv;
        sm += m[e] * iv;
        s1 += iv;
        smd += m[e] * d[e] * iv;
        sd += d[e] * iv;
    }
    fluxAtZero = false;
    if (fitBackground)
    {
        // For model 0, 1, 2 and data 5, 7, 9 with variance 1: smm 5, sm 3, s1 3, smd 25, sd 21.
        // The determinant is 6, so alpha = (75 - 63) / 6 = 2 and the background = (105 - 75) / 6 =
        // 5.
        const double det = smm * s1 - sm * sm;
        // A start below zero sends the singular case, such as a constant model that cannot be told
        // from background, into the zero-flux branch. The negated test there catches NaN as well.
        alpha = -1;
        if (det > 1e-300)
        {
            alpha = (smd * s1 - sm * sd) / det;
            background = (smm * sd - sm * smd) / det;
        }
        if (!(alpha >= 0))
        {
            alpha = 0;
            // With the flux at its lower bound the best background is the weighted mean of the
            // data, not the value from the unbounded solution.
            background = sd / s1;
            fluxAtZero = true;
        }
        return;
    }
    // With the background fixed at the level measured by PreparePlane, one unknown is left. A zero
    // model gives flux 0.
    background = plane.BackgroundADU;
    alpha = smm > 0 ? (smd - background * sm) / smm : 0;
    if (!(alpha > 0))
    {
        fluxAtZero = alpha <= 0 || std::isnan(alpha);
        alpha = 0;
    }
}

// Deviance of a value y against its expectation mu, with first and second derivatives. It is 0 at
// y = mu; y = 20 against mu = 10 gives 2 x (10 - 20 + 20 ln 2) = 7.73. The caller must pass mu and
// e above zero; y may be negative.
TPixelDeviance PoissonGaussDeviance(double y, double mu, double e)
{
    TPixelDeviance r;
    // These three derivatives hold on both sides of e: the continuation below is quadratic in y,
    // and differentiating it with respect to mu gives the same expressions.
    r.DMu = 2 * (1 - y / mu);
    r.DMuMu = 2 * y / (mu * mu);
    r.DMuY = -2 / mu;
    if (y >= e)
    {
        r.D = 2 * (mu - y + y * std::log(y / mu));
        r.DY = 2 * std::log(y / mu);
        r.DYY = 2 / y;
    }
    else
    {
        // Below e the logarithm of y would run off or be undefined, so the deviance continues as
        // its second-order expansion around e. Value, slope and curvature agree at y = e, which
        // gives Newton steps no jump to stumble over.
        const double l = std::log(e / mu);
        r.D = 2 * (mu - e + e * l) + 2 * l * (y - e) + (y - e) * (y - e) / e;
        r.DY = 2 * l + 2 * (y - e) / e;
        r.DYY = 2 / e;
    }
    return r;
}

namespace
{

// Sums over the valid pixels: D the deviance, the G terms its gradient, the H terms its second
// derivatives, and the F terms the second derivatives expected when data equal model. The suffixes
// a and b stand for flux and background.
struct TPoissonSums
{
    double D = 0, Ga = 0, Gb = 0, Haa = 0, Hab = 0, Hbb = 0, Faa = 0, Fab = 0, Fbb = 0;
};

// Adding the Gaussian variance s2 to data and model lets a single Poisson-like term cover photon
// and read noise. The conversion from ADU to electrons takes place here. Without full only D is
// summed, which is all the line search needs.
TPoissonSums PoissonSums(const TPreparedPlane& plane, const TDoubleImage& model, double alpha, double b, bool full)
{
    TPoissonSums s;
    const double g = plane.GainElectronsPerADU;
    const double s2 = plane.GaussVarianceE2;
    const double e = std::min(1.0, s2 / 2);
    const size_t n = model.Size();
    const uint8_t* valid = plane.Valid.Data();
    const double* d = plane.Data.Data();
    const double* m = model.Data();
    for (size_t k = 0; k < n; ++k)
    {
        if (!valid[k])
            continue;
        const double t = g * m[k];
        const double y = g * (d[k] - b) + s2;
        // The floor keeps the logarithm and the divisions defined if the model dips low.
        const double mu = std::max(1e-6, alpha * t + s2);
        const TPixelDeviance p = PoissonGaussDeviance(y, mu, e);
        s.D += p.D;
        if (!full)
            continue;
        s.Ga += t * p.DMu;
        // The background enters through y = g x (d - b) + s2, so each derivative by b brings a
        // factor -g. It shows once in Gb and Hab and squared, hence positive, in Hbb.
        s.Gb += -g * p.DY;
        s.Haa += t * t * p.DMuMu;
        s.Hab += -g * t * p.DMuY;
        s.Hbb += g * g * p.DYY;
        // The expected terms follow from the actual ones by setting y = mu. They are not negative,
        // whatever the noise in the data, and serve as the fallback curvature.
        s.Faa += 2 * t * t / mu;
        s.Fab += 2 * g * t / mu;
        s.Fbb += 2 * g * g / mu;
    }
    return s;
}

} // namespace

// Newton iteration with step halving and the bound flux >= 0. Flux and background are read as the
// start and overwritten with the result, so a good start saves iterations. A non-finite or
// negative flux starts at 0, a non-finite background at the measured level.
void FitFluxBackgroundPoisson(const TPreparedPlane& plane, const TDoubleImage& model, bool fitBackground, double& alpha,
                              double& background, bool& fluxAtZero)
{
    const double b0 = plane.BackgroundADU;
    if (!fitBackground)
        background = b0;
    if (!std::isfinite(alpha) || alpha < 0)
        alpha = 0;
    if (!std::isfinite(background))
        background = b0;
    // While held is set, the flux stays at 0 and only the background moves.
    bool held = false;
    for (int32_t it = 0; it < 50; ++it)
    {
        const TPoissonSums s = PoissonSums(plane, model, alpha, background, true);
        double haa = s.Haa, hab = s.Hab, hbb = s.Hbb;
        // A Newton step leads downhill reliably only if the curvature matrix is positive definite.
        // When it is not, or is nearly singular relative to its diagonal, the expected terms
        // replace all three entries together.
        if (haa <= 0 || hbb <= 0 || haa * hbb - hab * hab <= 1e-12 * haa * hbb)
        {
            haa = s.Faa;
            hab = s.Fab;
            hbb = s.Fbb;
        }
        // A negative slope at zero flux means that more flux would lower the deviance, so the
        // bound is released.
        if (held && s.Ga < 0)
            held = false;
        double da = 0, db = 0;
        if (!fitBackground)
        {
            if (haa <= 0)
                break;
            da = -s.Ga / haa;
        }
        else if (held)
        {
            if (hbb <= 0)
                break;
            db = -s.Gb / hbb;
        }
        else
        {
            const double det = haa * hbb - hab * hab;
            if (det <= 0)
                break;
            // Solves the 2 x 2 Newton system by Cramer's rule; the signs already point downhill.
            da = -(hbb * s.Ga - hab * s.Gb) / det;
            db = -(haa * s.Gb - hab * s.Ga) / det;
        }
        bool accepted = false;
        double na = alpha, nb = background;
        double factor = 1;
        // Tries the full step, then 1/2, 1/4 and so on down to 2^-40. The flux is clamped at 0 in
        // each trial, and the first point that is not worse is taken. Accepting equality lets a
        // converged fit pass on to the step test below instead of halving to the end.
        for (int32_t trial = 0; trial <= 40; ++trial, factor *= 0.5)
        {
            na = std::max(0.0, alpha + factor * da);
            nb = background + factor * db;
            if (PoissonSums(plane, model, na, nb, false).D <= s.D)
            {
                accepted = true;
                break;
            }
        }
        if (!accepted)
            break;
        // Measured after clamping and halving, so a step that the bound cut to nothing counts as
        // no movement.
        const double stepA = na - alpha, stepB = nb - background;
        alpha = na;
        background = nb;
        // The slope belongs to the point before the step. If it still pushed the flux down and the
        // flux ended at 0, the next round fits the background alone.
        if (alpha == 0 && s.Ga > 0)
            held = true;
        if (std::abs(stepA) <= 1e-12 * std::max(std::abs(alpha), 1e-300) &&
            std::abs(stepB) <= 1e-12 * std::max(std::abs(background), 1.0))
            break;
    }
    fluxAtZero = alpha == 0;
}

// Fits variance = a + b x level + c x level squared to pairs of signal level and pixel difference.
// factor is the variance of such a difference for unit pixel noise. The slope b is photon noise, 1
// / gain; the quadratic term takes up noise that grows with the signal itself. Valid is set only
// when every test at the end passes, otherwise Reason says why.
void FitNoise(TNoiseFit& fit, const TDoubleVector& levels, const TDoubleVector& values, int32_t count,
              bool allowQuadratic, double factor)
{
    // Source is set by the caller beforehand and has to survive the reset.
    const std::string source = fit.Source;
    fit = TNoiseFit();
    fit.Source = source;
    fit.VarianceAtZeroADU2 = fit.SlopeADUPerElectron = fit.ExcessCoefficient = fit.SlopeSigma = kNaN;
    fit.MaxLevelADU = kNaN;
    std::vector<TLevelSample> samples;
    const size_t n = std::min({size_t(std::max(count, 0)), levels.size(), values.size()});
    for (size_t k = 0; k < n; ++k)
        if (!std::isnan(levels[k]) && !std::isnan(values[k]))
            samples.push_back({levels[k], values[k]});
    std::stable_sort(samples.begin(), samples.end(),
                     [](const TLevelSample& a, const TLevelSample& b) { return a.Level < b.Level; });
    const int32_t total = int32_t(samples.size());
    fit.SampleCount = total;
    // At least 200 samples per bin and at most 30 bins: 799 samples give 3 bins and are refused,
    // 800 give 4, and from 6000 on there are 30.
    const int32_t bins = std::min(30, total / 200);
    fit.BinCount = std::max(bins, 0);
    if (bins < 4)
    {
        fit.Reason = platform::Format("too few samples (%d)", {total});
        return;
    }
    const size_t binCount = size_t(bins);
    std::vector<double> level(binCount), measured(binCount), weight(binCount);
    for (int32_t j = 0; j < bins; ++j)
    {
        // Bins hold nearly equal numbers of samples, not equal level ranges, and join without
        // gaps. The 64-bit product keeps j x total from overflowing.
        const size_t from = size_t(int64_t(j) * total / bins), to = size_t(int64_t(j + 1) * total / bins);
        std::vector<double> l, v;
        for (size_t k = from; k < to; ++k)
        {
            l.push_back(samples[k].Level);
            v.push_back(samples[k].Value);
        }
        level[size_t(j)] = MedianInPlace(l);
        const double mv = MedianInPlace(v);
        // The values are replaced by their absolute deviations in place, so the next median is the
        // median absolute deviation. Its square, scaled and divided by factor, is the pixel
        // variance of the bin, robust against outliers.
        for (double& x : v)
            x = std::abs(x - mv);
        const double mad = 1.4826 * MedianInPlace(v);
        measured[size_t(j)] = mad * mad / factor;
        weight[size_t(j)] = double(to - from);
    }
    fit.MaxLevelADU = level.back();
    bool quadratic = allowQuadratic;
    // The first pass has no fitted curve yet and weights with the measured variances; later passes
    // use the curve from the pass before.
    std::vector<double> predicted = measured;
    double a = 0, b = 0, c = 0, sigmaB = 0;
    for (int32_t pass = 0; pass < 3; ++pass)
    {
        for (;;)
        {
            const int32_t k = quadratic ? 3 : 2;
            if (bins <= k)
            {
                fit.Reason = "singular noise fit";
                return;
            }
            std::vector<double> normal(size_t(k * k), 0.0), rhs(size_t(k), 0.0);
            for (int32_t j = 0; j < bins; ++j)
            {
                double p = predicted[size_t(j)];
                // A fitted variance can come out zero or negative at low levels. The measured one,
                // at least 1e-12, then stands in for it, since the weight divides by its square.
                if (!std::isfinite(p) || p <= 0)
                    p = std::max(measured[size_t(j)], 1e-12);
                // The scatter of a variance estimate grows with the variance itself and falls with
                // the number of samples, so the weight is count / variance squared.
                const double wj = weight[size_t(j)] / (p * p);
                const double basis[3] = {1, level[size_t(j)], level[size_t(j)] * level[size_t(j)]};
                for (int32_t r = 0; r < k; ++r)
                {
                    rhs[size_t(r)] += wj * basis[r] * measured[size_t(j)];
                    for (int32_t q = 0; q < k; ++q)
                        normal[size_t(r * k + q)] += wj * basis[r] * basis[q];
                }
            }
            // Afterwards rhs holds the solution and normal the inverse matrix, whose diagonal
            // element for b gives the variance of the slope.
            if (!framework::InvertGaussJordan(normal, k, &rhs))
            {
                fit.Reason = "singular noise fit";
                return;
            }
            a = rhs[0];
            b = rhs[1];
            c = quadratic ? rhs[2] : 0;
            sigmaB = std::sqrt(std::max(0.0, normal[size_t(1 * k + 1)]));
            // Excess noise cannot be negative. The same pass is repeated with the straight line,
            // and the quadratic term stays off for the remaining passes.
            if (quadratic && c < 0)
            {
                quadratic = false;
                continue;
            }
            break;
        }
        for (int32_t j = 0; j < bins; ++j)
            predicted[size_t(j)] = a + b * level[size_t(j)] + c * level[size_t(j)] * level[size_t(j)];
    }
    double chi2 = 0;
    int32_t used = 0;
    for (int32_t j = 0; j < bins; ++j)
    {
        const double p = predicted[size_t(j)];
        if (p > 0)
        {
            chi2 += weight[size_t(j)] / (p * p) * (measured[size_t(j)] - p) * (measured[size_t(j)] - p);
            ++used;
        }
    }
    // Scatter larger than the weights predict widens the slope error, while smaller scatter never
    // narrows it. With 30 bins and chi2 = 54 the ratio is 2 and sigmaB grows by 1.41.
    if (used > 3)
        sigmaB *= std::sqrt(std::max(1.0, chi2 / (used - 3)));
    // Stored before the tests, so a rejected fit still shows its numbers next to the reason.
    fit.VarianceAtZeroADU2 = a;
    fit.SlopeADUPerElectron = b;
    fit.ExcessCoefficient = c;
    fit.SlopeSigma = sigmaB;
    const double top = fit.MaxLevelADU;
    if (b <= 0)
        fit.Reason = "no increase of the noise with the signal";
    else if (b < 3 * sigmaB)
        fit.Reason = "photon noise not significant (B " + Num("0.###E+00", b) + " +- " + Num("0.###E+00", sigmaB) + ")";
    else if (a <= 0)
        fit.Reason = "non-positive background variance";
    else if (b < c * top / 2)
        fit.Reason = "excess noise dominates the photon noise (C L / B = " + Num("0.00", c * top / 2 / b) +
                     " at half the signal range)";
    else
        fit.Valid = true;
}

// Collects noise samples straight from the measured images, without a model: each pixel against
// its four neighbours. Planes with a disc radius below 10 px, or NaN, are skipped.
void ImageNoiseSamples(TNoiseFit& fit, const TPreparedPlaneArray& planes, const TPlaneGeometryArray& geometries,
                       const TDoubleVector& discRadiusPx, double obstruction)
{
    TDoubleVector levels, values;
    for (size_t i = 0; i < planes.size() && i < geometries.size() && i < discRadiusPx.size(); ++i)
    {
        const double r = discRadiusPx[i];
        if (!(r >= 10))
            continue;
        const TPreparedPlane& p = planes[i];
        const TPlaneGeometry& g = geometries[i];
        const double ri = r * obstruction;
        // Around the outer edge and the edge of the central obstruction the brightness changes too
        // fast for neighbours to predict a pixel. The excluded band is 12 px on either side for r
        // = 100 and the minimum of 4 px for r = 20.
        const double band = std::max(4.0, 0.12 * r);
        const int32_t w = p.Data.Width(), h = p.Data.Height();
        for (int32_t y = 1; y < h - 1; ++y)
            for (int32_t x = 1; x < w - 1; ++x)
            {
                if (!p.Valid[y][x] || !p.Valid[y][x - 1] || !p.Valid[y][x + 1] || !p.Valid[y - 1][x] ||
                    !p.Valid[y + 1][x])
                    continue;
                const double dist = std::hypot(x - g.CentreX, y - g.CentreY);
                if (std::abs(dist - r) < band || (ri > 0 && std::abs(dist - ri) < band))
                    continue;
                const double nb = p.Data[y][x - 1] + p.Data[y][x + 1] + p.Data[y - 1][x] + p.Data[y + 1][x];
                // A pixel of 110 with four neighbours of 100 and background 50 gives the value 10
                // and the level 510 / 5 - 50 = 52.
                values.push_back(p.Data[y][x] - nb / 4);
                levels.push_back((p.Data[y][x] + nb) / 5 - p.BackgroundADU);
            }
    }
    fit.Source = "image differences";
    // The factor is 1 for the pixel plus 4 x 1/16 for the neighbour mean, 1.25 in all. Only the
    // straight line is fitted.
    FitNoise(fit, levels, values, int32_t(levels.size()), false, 1.25);
}

// ---------------------------------------------------------------------------------------------

TMultiPlaneObjective::TMultiPlaneObjective(TMultiPlanePropagator& propagator, const TPupilModel& pupil,
                                           TSharedPreparedPlanes planes, const TMpIntArray& modeN,
                                           const TMpIntArray& modeM, const TObjectiveSettings& settings)
    : propagator_(propagator), planes_(std::move(planes)), settings_(settings), modeN_(modeN), modeM_(modeM)
{
    // Planes are matched to those of the propagator by index throughout, so the counts must agree.
    if (!planes_ || int32_t(planes_->size()) != propagator.PlaneCount())
        Raise("Objective: plane count differs from the propagator");
    if (modeN.size() != modeM.size())
        Raise("Objective: mode lists differ in length");
    gridSize_ = pupil.Samples;
    scale_ = pupil.GridScale > 0 ? pupil.GridScale : 1.0;
    // Lists the pupil points row by row. Mode tables, focus and coma tables are stored in this
    // order, so the lists must not change once tables exist.
    for (int32_t y = 0; y < gridSize_; ++y)
        for (int32_t x = 0; x < gridSize_; ++x)
            if (pupil.Mask[y][x] != 0)
            {
                pointX_.push_back(x);
                pointY_.push_back(y);
            }
    // Sized beforehand, so that each parallel task writes only its own entry and needs no lock.
    modeTable_.resize(modeN.size());
    ParallelFor(int32_t(modeN.size()),
                [&](int32_t k) { modeTable_[size_t(k)] = Table(modeN[size_t(k)], modeM[size_t(k)]); });
    const size_t count = planes_->size();
    focusOffsets_.assign(count, 0.0);
    focusGradients_.assign(count, 0.0);
    cacheFlux_.assign(count, 0.0);
    cacheBackground_.assign(count, 0.0);
    cacheValid_.assign(count, false);
}

TMultiPlaneObjective::~TMultiPlaneObjective()
{
    // The modes were registered under the address of this object; they are released before that
    // address can belong to another one.
    propagator_.ReleaseGpuModes(this);
}

// Samples one Zernike term at the pupil points. Coordinates are pixel centres about the grid
// centre: with 4 samples c = 1.5 and h = 2, so the columns lie at -0.75, -0.25, 0.25 and 0.75,
// each then multiplied by the grid scale.
TDoubleVector TMultiPlaneObjective::Table(int32_t n, int32_t m) const
{
    const double c = (gridSize_ - 1) / 2.0, h = gridSize_ / 2.0;
    TDoubleVector t(pointX_.size());
    for (size_t p = 0; p < pointX_.size(); ++p)
    {
        const double u = (pointX_[p] - c) / h * scale_, v = (pointY_[p] - c) / h * scale_;
        t[p] = ZernikeTermValue(n, m, std::hypot(u, v), std::atan2(v, u));
    }
    return t;
}

// One focus coefficient per plane: missing entries count as 0 and surplus ones are ignored. An
// empty list turns the term off, but focusEverSet_ stays true, so this object does not return to
// the modal GPU path.
void TMultiPlaneObjective::SetFocusOffsets(const TDoubleVector& values)
{
    focusEverSet_ = true;
    focusOn_ = !values.empty();
    focusOffsets_.assign(planes_->size(), 0.0);
    for (size_t i = 0; i < values.size() && i < focusOffsets_.size(); ++i)
        focusOffsets_[i] = values[i];
    if (focusTable_.size() != pointX_.size())
        focusTable_ = Table(2, 0);
}

// Three parameters per plane, stored one plane after the other. A list shorter than 3 x planes
// leaves the blur off. The blur objects are only reserved here; Blurred creates them once the
// image size is known.
void TMultiPlaneObjective::SetBlurParameters(const TDoubleVector& values)
{
    const size_t count = planes_->size();
    blurOn_ = values.size() >= 3 * count && count > 0;
    blurParameters_.assign(3 * count, 0.0);
    for (size_t k = 0; k < values.size() && k < blurParameters_.size(); ++k)
        blurParameters_[k] = values[k];
    if (blurs_.size() != count)
    {
        blurs_.clear();
        blurs_.resize(count);
    }
    blurGradients_.assign(3 * count, 0.0);
}

void TMultiPlaneObjective::SetAmplitudeModes(const TMpIntArray& modeN, const TMpIntArray& modeM,
                                             const TDoubleVector& coefficients)
{
    if (modeN.size() != modeM.size() || coefficients.size() > modeN.size())
        Raise("Objective: amplitude mode lists differ in length");
    amplitudeOn_ = !coefficients.empty();
    // The tables depend on the mode lists alone, so calls that change just the coefficients reuse
    // them. There may be fewer coefficients than modes; the surplus modes are then not used.
    if (amplitudeTables_.size() != modeN.size() || amplitudeN_ != modeN || amplitudeM_ != modeM)
    {
        amplitudeTables_.resize(modeN.size());
        for (size_t k = 0; k < modeN.size(); ++k)
            amplitudeTables_[k] = Table(modeN[k], modeM[k]);
    }
    amplitudeN_ = modeN;
    amplitudeM_ = modeM;
    amplitudeCoefficients_ = coefficients;
    amplitudeGradients_.assign(coefficients.size(), 0.0);
}

// Takes two coma coefficients per millimetre of defocus; PlanePhase multiplies them by the plane's
// ZMm. Fewer than two values turn the term off. The tables are built at the first use and kept.
void TMultiPlaneObjective::SetComaTerms(const TDoubleVector& values)
{
    comaOn_ = values.size() >= 2;
    coma_ = {comaOn_ ? values[0] : 0.0, comaOn_ ? values[1] : 0.0};
    if (comaOn_ && comaTableMinus_.empty())
    {
        comaTableMinus_ = Table(3, -1);
        comaTablePlus_ = Table(3, 1);
    }
    comaGradients_ = {0, 0};
}

void TMultiPlaneObjective::CheckCoefficients(const TDoubleVector& coefficients) const
{
    if (coefficients.size() != modeN_.size())
        Raise("Objective: coefficient count differs from the mode count");
}

// Weighted sum of mode tables, written at the pupil points and 0 elsewhere. Modes with a zero
// coefficient are left out beforehand. ApplyAmplitude uses it for the log-amplitude as well.
void TMultiPlaneObjective::PhaseMap(TDoubleImage& map, const TDoubleVector& coefficients, const TMpIntArray& modeN,
                                    const std::vector<TDoubleVector>& tables) const
{
    map = TDoubleImage(gridSize_, gridSize_, 0.0);
    std::vector<size_t> used;
    for (size_t k = 0; k < coefficients.size() && k < modeN.size(); ++k)
        if (coefficients[k] != 0)
            used.push_back(k);
    const int32_t points = int32_t(pointX_.size());
    // Rounds up, so 5000 points make 3 blocks of 2048, 2048 and 904. Every point belongs to one
    // block and to one pixel, so blocks can write to the map in parallel.
    const int32_t blocks = (points + kPointBlock - 1) / kPointBlock;
    auto block = [&](int32_t b)
    {
        const int32_t from = b * kPointBlock, to = std::min(points, from + kPointBlock);
        for (int32_t p = from; p < to; ++p)
        {
            double v = 0;
            for (size_t k : used)
                v += coefficients[k] * tables[k][size_t(p)];
            map[pointY_[size_t(p)]][pointX_[size_t(p)]] = v;
        }
    };
    if (points > kParallelPoints)
        ParallelFor(blocks, block);
    else
        for (int32_t b = 0; b < blocks; ++b)
            block(b);
}

// Adds the terms that differ from plane to plane. When there are none, copied is false, phase is
// left untouched and the caller goes on with the common map, which saves a clone per plane.
void TMultiPlaneObjective::PlanePhase(int32_t i, const TDoubleImage& common, TDoubleImage& phase, bool& copied) const
{
    const double focus = focusOn_ ? focusOffsets_[size_t(i)] : 0.0;
    const double z = propagator_.PlaneGeometry(i).ZMm;
    // Proportional to z, so planes on opposite sides of focus get coma of opposite sign.
    const double cm = comaOn_ ? z * coma_[0] : 0.0, cp = comaOn_ ? z * coma_[1] : 0.0;
    copied = focus != 0 || cm != 0 || cp != 0;
    if (!copied)
        return;
    phase = common.Clone();
    for (size_t p = 0; p < pointX_.size(); ++p)
    {
        double add = 0;
        if (focus != 0)
            add += focus * focusTable_[p];
        if (cm != 0 || cp != 0)
            add += cm * comaTableMinus_[p] + cp * comaTablePlus_[p];
        phase[pointY_[p]][pointX_[p]] += add;
    }
}

// Returns either the input itself or scratch, so the result lives only as long as these two and
// scratch must not be reused before. The blur object is rebuilt when the image size changes. The
// later Adjoint uses the same object, so this call has to come first for each plane.
const TDoubleImage& TMultiPlaneObjective::Blurred(int32_t i, const TDoubleImage& simulated, TDoubleImage& scratch)
{
    if (!blurOn_)
        return simulated;
    std::unique_ptr<TPlaneBlur>& blur = blurs_[size_t(i)];
    if (!blur || blur->Width() != simulated.Width() || blur->Height() != simulated.Height())
        blur = std::make_unique<TPlaneBlur>(simulated.Width(), simulated.Height());
    blur->Apply(scratch, simulated, blurParameters_[size_t(3 * i)], blurParameters_[size_t(3 * i + 1)],
                blurParameters_[size_t(3 * i + 2)]);
    return scratch;
}

// Fits flux and background to the simulated plane, fills fit and returns the weighted misfit. The
// optional gradient is the derivative by each model pixel, with flux and background held. That
// suffices because both are at their optimum, where small changes of them do not alter the sum. At
// zero flux the gradient is zero.
double TMultiPlaneObjective::PlaneValue(int32_t i, const TDoubleImage& model, TDoubleImage* gradient, TPlaneFit& fit)
{
    const TPreparedPlane& p = (*planes_)[size_t(i)];
    if (model.Width() != p.Data.Width() || model.Height() != p.Data.Height())
        Raise("Objective: simulated and measured plane differ in size");
    double alpha = 0, b = 0;
    bool atZero = false;
    const bool fitBackground = settings_.FitBackground;
    const size_t n = model.Size();
    const uint8_t* valid = p.Valid.Data();
    const double* d = p.Data.Data();
    const double* var = p.Variance.Data();
    const double* m = model.Data();
    if (gradient)
        *gradient = TDoubleImage(model.Height(), model.Width(), 0.0);
    double sum = 0;
    const double w = p.Weight;
    if (settings_.Criterion == TDiffractionCriterion::dcLeastSquares)
    {
        FitFluxBackgroundLinear(p, model, fitBackground, alpha, b, atZero);
        for (size_t k = 0; k < n; ++k)
        {
            if (!valid[k])
                continue;
            // Data 12, flux 3, model 3 and background 1 leave r = 2; with variance 4 the pixel
            // adds 1 to the sum, and at weight 1 its gradient is -2 x 3 x 2 / 4 = -3.
            const double r = d[k] - alpha * m[k] - b;
            sum += r * r / var[k];
            if (gradient)
                gradient->Data()[k] = -2 * w * alpha * r / var[k];
        }
    }
    else
    {
        // The last flux and background of this plane start the iteration, as they change little
        // between evaluations. A flux that ended at 0 is not kept as a start; the linear fit then
        // supplies a fresh one.
        if (cacheValid_[size_t(i)])
        {
            alpha = cacheFlux_[size_t(i)];
            b = cacheBackground_[size_t(i)];
        }
        else
            FitFluxBackgroundLinear(p, model, fitBackground, alpha, b, atZero);
        FitFluxBackgroundPoisson(p, model, fitBackground, alpha, b, atZero);
        cacheFlux_[size_t(i)] = alpha;
        cacheBackground_[size_t(i)] = b;
        cacheValid_[size_t(i)] = alpha > 0;
        // These expressions must stay identical to those in PoissonSums, or the sum and gradient
        // would no longer belong to the fitted minimum.
        const double g = p.GainElectronsPerADU, s2 = p.GaussVarianceE2, e = std::min(1.0, s2 / 2);
        for (size_t k = 0; k < n; ++k)
        {
            if (!valid[k])
                continue;
            const double y = g * (d[k] - b) + s2;
            const double mu = std::max(1e-6, g * alpha * m[k] + s2);
            const TPixelDeviance dev = PoissonGaussDeviance(y, mu, e);
            sum += dev.D;
            if (gradient)
                gradient->Data()[k] = w * g * alpha * dev.DMu;
        }
    }
    fit.Flux = alpha;
    fit.Background = b;
    fit.FluxAtZero = atZero;
    fit.Sum = sum;
    fit.PixelCount = p.ValidCount;
    // Divided by the valid pixels less the fitted parameters, two or one. The plane weight enters
    // Weighted and the return value, not Sum or Reduced.
    fit.Reduced = sum / std::max(1, p.ValidCount - (fitBackground ? 2 : 1));
    fit.Weighted = w * sum;
    return w * sum;
}

// Dot product of a map with one mode table over the pupil points. It is the transpose of PhaseMap:
// it turns a gradient by phase into one by coefficient.
double TMultiPlaneObjective::Project(const TDoubleImage& map, const TDoubleVector& table) const
{
    double s = 0;
    for (size_t p = 0; p < pointX_.size(); ++p)
        s += map[pointY_[p]][pointX_[p]] * table[p];
    return s;
}

void TMultiPlaneObjective::ApplyAmplitude()
{
    if (!amplitudeOn_)
        return;
    TDoubleImage map;
    PhaseMap(map, amplitudeCoefficients_, amplitudeN_, amplitudeTables_);
    propagator_.SetLogAmplitude(map);
}

// Evaluates in mode coefficients on the GPU. False means that nothing usable was produced and
// Evaluate must start over. Amplitude modes, coma and focus offsets are not covered by this path,
// so they rule it out without marking it as failed.
bool TMultiPlaneObjective::EvaluateGpu(const TDoubleVector& coefficients, TDoubleVector* gradient,
                                       TDoubleVector* centreGradients, TPlaneFitArray& fits, double& value)
{
    if (gpuState_ == gsFailed || amplitudeOn_ || comaOn_ || focusEverSet_ || !propagator_.CanUseGpuModes())
        return false;
    // The mode table is uploaded once, at the first evaluation that qualifies. A failure here or
    // in a later step sets gsFailed, after which this object no longer tries.
    if (gpuState_ == gsUntried)
    {
        if (!propagator_.SetGpuModes(this, modeTable_, pointX_, pointY_, gridSize_))
        {
            gpuState_ = gsFailed;
            return false;
        }
        gpuState_ = gsUsable;
    }
    const int32_t count = propagator_.PlaneCount();
    double total = 0;
    TDoubleImage sim, scratch, g, gs;
    for (int32_t i = 0; i < count; ++i)
    {
        propagator_.ForwardModal(i, sim, coefficients);
        // An empty image is how the modal forward call reports failure.
        if (sim.Size() == 0)
        {
            gpuState_ = gsFailed;
            return false;
        }
        const TDoubleImage& model = Blurred(i, sim, scratch);
        total += PlaneValue(i, model, gradient ? &g : nullptr, fits[size_t(i)]);
        if (!gradient)
            continue;
        const TDoubleImage* back = &g;
        if (blurOn_)
        {
            // Carries the gradient back through the blur and yields the derivatives by the three
            // blur parameters of this plane on the way.
            blurs_[size_t(i)]->Adjoint(g, gs, blurGradients_[size_t(3 * i)], blurGradients_[size_t(3 * i + 1)],
                                       blurGradients_[size_t(3 * i + 2)]);
            back = &gs;
        }
        if (!propagator_.AdjointModalAccumulate(i, *back, (*centreGradients)[size_t(2 * i)],
                                                (*centreGradients)[size_t(2 * i + 1)]))
        {
            gpuState_ = gsFailed;
            return false;
        }
    }
    // The planes have been accumulated on the propagator's side, so a single projection at the end
    // serves all of them.
    if (gradient && !propagator_.ProjectModalGradient(*gradient))
    {
        gpuState_ = gsFailed;
        return false;
    }
    // Set only when all planes succeeded, so a partial total cannot reach the caller.
    value = total;
    return true;
}

// Common core of Value and ValueAndGradient. A gradient pointer requires centreGradients too,
// which then holds x and y per plane, 2 x planes in all. The gradients for focus, blur, coma and
// amplitude are left in members.
double TMultiPlaneObjective::Evaluate(const TDoubleVector& coefficients, TDoubleVector* gradient,
                                      TDoubleVector* centreGradients, TPlaneFitArray& fits)
{
    CheckCoefficients(coefficients);
    const int32_t count = propagator_.PlaneCount();
    fits.assign(size_t(count), TPlaneFit());
    if (gradient)
    {
        centreGradients->assign(size_t(2 * count), 0.0);
        focusGradients_.assign(size_t(count), 0.0);
        blurGradients_.assign(blurParameters_.size(), 0.0);
        comaGradients_ = {0, 0};
        amplitudeGradients_.assign(amplitudeCoefficients_.size(), 0.0);
    }
    double value = 0;
    if (EvaluateGpu(coefficients, gradient, centreGradients, fits, value))
        return value;
    // A GPU attempt that broke off may have filled some planes already, so the centre gradients
    // are cleared again before the general path starts.
    if (gradient)
        centreGradients->assign(size_t(2 * count), 0.0);

    TDoubleImage common;
    PhaseMap(common, coefficients, modeN_, modeTable_);
    ApplyAmplitude();
    TDoubleImage logGradient;
    if (gradient && amplitudeOn_)
    {
        logGradient = TDoubleImage(gridSize_, gridSize_, 0.0);
        // The propagator now holds a pointer to this local image. It has to be withdrawn before
        // the function ends, which happens after the projections below or in the catch block if a
        // plane throws.
        propagator_.SetLogAmplitudeGradient(&logGradient);
    }
    TDoubleImage accumulated = gradient ? TDoubleImage(gridSize_, gridSize_, 0.0) : TDoubleImage();
    TDoubleImage phase, sim, scratch, g, gs, planeMap;
    double total = 0;
    try
    {
        for (int32_t i = 0; i < count; ++i)
        {
            bool copied = false;
            PlanePhase(i, common, phase, copied);
            const TDoubleImage& opd = copied ? phase : common;
            // The last argument is true only when an Adjoint for the same plane follows.
            propagator_.Forward(i, sim, opd, gradient != nullptr);
            const TDoubleImage& model = Blurred(i, sim, scratch);
            total += PlaneValue(i, model, gradient ? &g : nullptr, fits[size_t(i)]);
            if (!gradient)
                continue;
            const TDoubleImage* back = &g;
            if (blurOn_)
            {
                blurs_[size_t(i)]->Adjoint(g, gs, blurGradients_[size_t(3 * i)], blurGradients_[size_t(3 * i + 1)],
                                           blurGradients_[size_t(3 * i + 2)]);
                back = &gs;
            }
            double gx = 0, gy = 0;
            if (focusOn_ || comaOn_)
            {
                // Focus and coma need the gradient of this plane alone, so the adjoint goes into a
                // map of its own, which is projected and then added to the shared one. Without
                // these terms it accumulates directly.
                planeMap = TDoubleImage(gridSize_, gridSize_, 0.0);
                propagator_.Adjoint(i, *back, planeMap, gx, gy);
                if (focusOn_)
                    focusGradients_[size_t(i)] = Project(planeMap, focusTable_);
                if (comaOn_)
                {
                    const double z = propagator_.PlaneGeometry(i).ZMm;
                    // The coma of a plane is z times the common coefficient, so by the chain rule
                    // its gradient carries the factor z and is summed over the planes.
                    comaGradients_[0] += z * Project(planeMap, comaTableMinus_);
                    comaGradients_[1] += z * Project(planeMap, comaTablePlus_);
                }
                for (size_t p = 0; p < pointX_.size(); ++p)
                    accumulated[pointY_[p]][pointX_[p]] += planeMap[pointY_[p]][pointX_[p]];
            }
            else
                propagator_.Adjoint(i, *back, accumulated, gx, gy);
            (*centreGradients)[size_t(2 * i)] = gx;
            (*centreGradients)[size_t(2 * i + 1)] = gy;
        }
    }
    catch (...)
    {
        propagator_.SetLogAmplitudeGradient(nullptr);
        throw;
    }
    if (gradient)
    {
        // Every mode writes its own element, so the projections can run in parallel without a
        // lock.
        gradient->assign(modeN_.size(), 0.0);
        auto project = [&](int32_t k) { (*gradient)[size_t(k)] = Project(accumulated, modeTable_[size_t(k)]); };
        if (int32_t(pointX_.size()) > kParallelPoints)
            ParallelFor(int32_t(modeN_.size()), project);
        else
            for (int32_t k = 0; k < int32_t(modeN_.size()); ++k)
                project(k);
        if (amplitudeOn_)
        {
            propagator_.SetLogAmplitudeGradient(nullptr);
            for (size_t k = 0; k < amplitudeCoefficients_.size(); ++k)
                amplitudeGradients_[k] = Project(logGradient, amplitudeTables_[k]);
        }
    }
    return total;
}

double TMultiPlaneObjective::Value(const TDoubleVector& coefficients, TPlaneFitArray& fits)
{
    return Evaluate(coefficients, nullptr, nullptr, fits);
}

double TMultiPlaneObjective::ValueAndGradient(const TDoubleVector& coefficients, TDoubleVector& gradient,
                                              TDoubleVector& centreGradients, TPlaneFitArray& fits)
{
    return Evaluate(coefficients, &gradient, &centreGradients, fits);
}

// Returns the model without flux and background, which come back separately. They are fitted by
// the linear method whatever the criterion, and the cached start values of the Poisson fit are
// neither read nor changed.
void TMultiPlaneObjective::SimulatePlane(int32_t i, const TDoubleVector& coefficients, TDoubleImage& model,
                                         double& flux, double& background)
{
    CheckCoefficients(coefficients);
    TDoubleImage common, phase, sim, scratch;
    PhaseMap(common, coefficients, modeN_, modeTable_);
    ApplyAmplitude();
    bool copied = false;
    PlanePhase(i, common, phase, copied);
    propagator_.Forward(i, sim, copied ? phase : common, false);
    const TDoubleImage& blurred = Blurred(i, sim, scratch);
    model = blurred.Clone();
    bool atZero = false;
    FitFluxBackgroundLinear((*planes_)[size_t(i)], model, settings_.FitBackground, flux, background, atZero);
}

// Collects residual differences between each valid pixel and its right and lower neighbour, so
// every pair is taken once. Differencing removes slow model errors that the two pixels share. If
// their noise is independent, the difference has twice the variance of one pixel.
void TMultiPlaneObjective::ResidualNoiseSamples(const TDoubleVector& coefficients, TDoubleVector& levels,
                                                TDoubleVector& values)
{
    levels.clear();
    values.clear();
    for (int32_t i = 0; i < propagator_.PlaneCount(); ++i)
    {
        TDoubleImage m;
        double alpha = 0, b = 0;
        SimulatePlane(i, coefficients, m, alpha, b);
        const TPreparedPlane& p = (*planes_)[size_t(i)];
        const int32_t w = m.Width(), h = m.Height();
        auto residual = [&](int32_t y, int32_t x) { return p.Data[y][x] - alpha * m[y][x] - b; };
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                if (!p.Valid[y][x])
                    continue;
                if (x + 1 < w && p.Valid[y][x + 1])
                {
                    // The level is the modelled star signal averaged over the pair, without the
                    // background, so it is free of the noise that the value measures.
                    levels.push_back(alpha * (m[y][x] + m[y][x + 1]) / 2);
                    values.push_back(residual(y, x) - residual(y, x + 1));
                }
                if (y + 1 < h && p.Valid[y + 1][x])
                {
                    levels.push_back(alpha * (m[y][x] + m[y + 1][x]) / 2);
                    values.push_back(residual(y, x) - residual(y + 1, x));
                }
            }
    }
}

} // namespace roddier
