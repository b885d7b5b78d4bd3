#include "roddier/core/RoddierCore_AdvancedFit.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "roddier/core/RoddierCore_AdvancedGpu.h"
#include "roddier/core/RoddierSorForward.h"
#include "roddier/shared/RoddierProfiler.h"
#include "roddier/shared/RoddierZernike.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace roddier
{
namespace
{

// Acceptance: neither plane may rise by more than this factor.
constexpr double kPlaneTolerance = 1.0005;
// A fixed-step pass that gains less than this share is not worth another pass at that step.
constexpr double kPassGain = 0.0005;
constexpr double kImprovedFactor = 0.999999999;

double Elapsed(double since)
{
    return ProfileNowMs() - since;
}

// The acceptance rule of a search trial against the values `than` before it: the
// joint objective below `bestF` and neither plane above its value by more than the tolerance.
bool Better(const TSearchObjective& f, double bestF, const TSearchObjective& than)
{
    return f.F < bestF && f.Intra <= than.Intra * kPlaneTolerance && f.Extra <= than.Extra * kPlaneTolerance;
}

// The trials of one mode against the current map and its objectives.
class TModeSearch
{
public:
    TModeSearch(TDoubleImage& map, TSearchObjective& current, const TIntArray& px, const TIntArray& py,
                const TSearchObjectiveFunction& objective, int32_t& evaluations)
        : map_(map), current_(current), px_(px), py_(py), objective_(objective), evaluations_(evaluations),
          trial_(map.Clone()), best_(map.Clone())
    {
    }

    // Before the trials of a mode.
    void Begin()
    {
        bestF_ = current_.F;
        bestStep_ = 0;
        found_ = false;
        start_ = current_;
    }

    // The trial at step x of the mode; returns its joint objective.
    double Try(const TMode& mode, double x)
    {
        SetTrialMap(trial_, map_, mode.Map, x, px_, py_);
        const TSearchObjective f = objective_(trial_);
        ++evaluations_;
        if (Better(f, bestF_, start_))
        {
            bestF_ = f.F;
            best_objective_ = f;
            bestStep_ = x;
            found_ = true;
            std::swap(trial_, best_);
        }
        return f.F;
    }

    // After the trials: the best trial becomes the current map when it is below the current value.
    bool Accept()
    {
        if (!found_ || !(best_objective_.F < current_.F))
            return false;
        std::swap(map_, best_);
        current_ = best_objective_;
        // The buffers stay copies of the map off the pupil: only pupil pixels are ever written.
        return true;
    }

    double BestStep() const { return bestStep_; }

private:
    TDoubleImage& map_;
    TSearchObjective& current_;
    const TIntArray& px_;
    const TIntArray& py_;
    const TSearchObjectiveFunction& objective_;
    int32_t& evaluations_;
    TDoubleImage trial_, best_;
    TSearchObjective start_, best_objective_;
    double bestF_ = 0, bestStep_ = 0;
    bool found_ = false;
};

void CheckPass(double fStart, double fEnd)
{
    const double rel = fStart > 0 ? (fStart - fEnd) / fStart : 0;
    if (rel < -1e-12)
        throw platform::Exception("Advanced objective increased during optimization.");
}

double PassGain(double fStart, double fEnd)
{
    return fStart > 0 ? (fStart - fEnd) / fStart : 0;
}

// The map the search starts from, with its objective in `current`; `seedObjective` gets that of
// the seed's own map (minus its mean), which the fit's result replaces and against which its
// improvement is measured. The candidates are the seed's map and its annular Zernike terms up to
// each radial order from 2 to the fit's (all but piston), and the start is the one whose images
// agree best, by the rule of a search trial against the seed's map. The SOR's terms of higher
// orders can be errors the images reject (at the pupil rim their slopes are steep), of a few nm,
// below the reach of the search's steps; a start that carried them would let the search offset
// them only by whole steps of the primary terms, away from the truth. Orders below 2 are not
// offered: the search never moves tilt, nor defocus unless it is searched.
void ChooseSearchStart(TDoubleImage& map, TSearchObjective& current, TSearchObjective& seedObjective,
                       const TWavefrontResult& seed, const TByteMask& mask, int32_t order, const TIntArray& px,
                       const TIntArray& py, const TSearchObjectiveFunction& objective, int32_t& evaluations)
{
    map = seed.Wavefront.Clone();
    RemoveMeanOnPupil(map, px, py);
    seedObjective = current = objective(map);
    ++evaluations;
    TIntArray modeN, modeM;
    ZernikeModeLists(order, modeN, modeM);
    TZernikeBasisPtr basis;
    int32_t failing = -1;
    if (GetZernikeBasis(map.Width(), map.Height(), mask, modeN, modeM, basis, failing) != TZernikeBasisStatus::zbsOk)
        return; // the seed's own fit had this basis; without it the seed's map is the start
    const TZernikeBasisContext& b = *basis;
    const size_t samples = size_t(b.SampleCount);
    TDoubleVector values(samples), terms(samples, 0.0);
    for (size_t j = 0; j < samples; ++j)
        values[j] = seed.Wavefront[b.SampleY[j]][b.SampleX[j]];
    TDoubleImage candidate(map.Height(), map.Width(), 0.0);
    int32_t k = 0;
    for (int32_t n = 0; n <= order; ++n)
    {
        // The modes come in radial order, each orthonormal on the mask: a term is a projection.
        for (; k < b.ModeCount && b.ModeN[size_t(k)] == n; ++k)
        {
            if (n == 0)
                continue;
            const double* row = b.Basis[k];
            double c = 0;
            for (size_t j = 0; j < samples; ++j)
                c += values[j] * row[j];
            c /= double(samples);
            for (size_t j = 0; j < samples; ++j)
                terms[j] += c * row[j];
        }
        if (n < 2)
            continue;
        for (size_t j = 0; j < samples; ++j)
            candidate[b.SampleY[j]][b.SampleX[j]] = terms[j];
        RemoveMeanOnPupil(candidate, px, py);
        const TSearchObjective f = objective(candidate);
        ++evaluations;
        if (Better(f, current.F, seedObjective))
        {
            current = f;
            map = candidate.Clone();
        }
    }
}

// The search's map differs from its start on the pupil.
bool MapMoved(const TDoubleImage& start, const TDoubleImage& map, const TIntArray& px, const TIntArray& py)
{
    for (size_t i = 0; i < px.size(); ++i)
        if (map[py[i]][px[i]] != start[py[i]][px[i]])
            return true;
    return false;
}

// How far a disc may lie from the mask's, px.
double DiscTolerance(const TRoddierCalibration& calibration)
{
    return std::max(0.75, 0.02 * calibration.DiscRadiusPx);
}

// The geometry the fit's model and search work on, when it is not the pair's own: the mask, the
// instrument and calibration of its defocus, and the seed solved on that mask.
struct TModelGeometry
{
    TByteMask Mask;
    TRoddierInstrument Instrument;
    TRoddierCalibration Calibration;
    TWavefrontResult Seed;
};

// The disc the options' defocus and scale give against the mask's, or empty: a plane defocus or
// scale of the options that contradicts the measured disc by more than the tolerance.
std::string DefocusDiscMismatch(const TRoddierInstrument& instrument, const TRoddierCalibration& calibration,
                                const TAdvancedOptions& options)
{
    const double r = calibration.DiscRadiusPx, tolerance = DiscTolerance(calibration);
    const double fRatio = instrument.FocalLengthMm / instrument.ApertureMm;
    const auto disc = [&](double defocusOption, double scale)
    {
        const double z = ResolvePlaneDefocus(defocusOption, calibration.DefocusMm);
        return z / (2 * fRatio) / (calibration.PixelUm * (scale > 0 ? scale : 1.0) / 1000);
    };
    const double discIntra = disc(options.IntraDefocusMm, options.IntraScale);
    const double discExtra = disc(options.ExtraDefocusMm, options.ExtraScale);
    if (std::abs(discIntra - r) > tolerance || std::abs(discExtra - r) > tolerance)
        return platform::Format("the defocus gives discs of %.2f / %.2f px, the mask one of %.2f px (tolerance %.2f)",
                                {discIntra, discExtra, r, tolerance});
    return "";
}

// The half-plateau edges of the images and of the model's discs of the map, in this order: INTRA
// image, INTRA model, EXTRA image, EXTRA model. False for a disc without a plateau (small, or
// strongly aberrated), which has no edge to compare.
bool DiscEdges(TSimContext& ctx, const TDoubleImage& map, const TDoubleImage& intra, const TDoubleImage& extra,
               double discRadius, double (&edges)[4], int32_t& evaluations)
{
    TDoubleImage modelIntra, modelExtra;
    SimulatePlaneImage(ctx, 0, map, modelIntra);
    SimulatePlaneImage(ctx, 1, map, modelExtra);
    ++evaluations; // both planes, as an objective
    const double cx = (intra.Width() - 1) / 2.0, cy = (intra.Height() - 1) / 2.0;
    const double window = discRadius + std::max(10.0, 0.15 * discRadius);
    try
    {
        edges[0] = HalfPlateauEdgeRadius(intra, cx, cy, discRadius, window);
        edges[1] = HalfPlateauEdgeRadius(modelIntra, cx, cy, discRadius, window);
        edges[2] = HalfPlateauEdgeRadius(extra, cx, cy, discRadius, window);
        edges[3] = HalfPlateauEdgeRadius(modelExtra, cx, cy, discRadius, window);
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}

// Why the model's disc edges are not the images', or empty.
std::string EdgeMismatch(const double (&edges)[4], double tolerance)
{
    if (std::abs(edges[0] - edges[1]) > tolerance || std::abs(edges[2] - edges[3]) > tolerance)
        return platform::Format("the model's disc edge (INTRA %.2f / EXTRA %.2f px) is not the images' (%.2f / %.2f "
                                "px; tolerance %.2f): the defocus does not match the disc diameter",
                                {edges[1], edges[3], edges[0], edges[2], tolerance});
    return "";
}

// Why the fit's model cannot describe the images, or empty: the disc the defocus gives against the
// mask's, and the half-plateau edge of the model's discs (from the start map) against the
// images'. A model disc of another size than the images' is made up for by the wavefront (a few
// per cent of radius are tens of nm of astigmatism and coma moved away from the truth).
std::string ModelGeometryMismatch(TSimContext& ctx, const TDoubleImage& map, const TDoubleImage& intra,
                                  const TDoubleImage& extra, const TRoddierInstrument& instrument,
                                  const TRoddierCalibration& calibration, const TAdvancedOptions& options,
                                  int32_t& evaluations)
{
    if (const std::string message = DefocusDiscMismatch(instrument, calibration, options); !message.empty())
        return message;
    double edges[4] = {};
    if (!DiscEdges(ctx, map, intra, extra, calibration.DiscRadiusPx, edges, evaluations))
        return "";
    return EdgeMismatch(edges, DiscTolerance(calibration));
}

// The common defocus of both planes that gives the images' disc edges, from the model of `ctx` (the
// derived defocus, on the measured mask) and the seed's map; `defocusMm` is that defocus on entry.
// The edge grows with the defocus nearly in proportion, so a few ratio steps bring the model's
// edges onto the images'. False, with `why` empty, for a disc without a plateau; false with the
// reason when the images are not this model's (the defocus contradicts the disc, no small
// correction reaches the edges).
bool MatchDiscEdges(TSimContext& ctx, double& defocusMm, const TDoubleImage& map, const TDoubleImage& intra,
                    const TDoubleImage& extra, const TByteMask& mask, const TRoddierInstrument& instrument,
                    const TRoddierCalibration& calibration, const TAdvancedOptions& options, int32_t gridN,
                    double pupilStepMm, std::string& why, int32_t& evaluations)
{
    why = DefocusDiscMismatch(instrument, calibration, options);
    if (!why.empty())
        return false;
    const double tolerance = DiscTolerance(calibration);
    const int32_t sign = options.DefocusSign < 0 ? -1 : 1;
    TAdvancedOptions model = options;
    double edges[4] = {};
    constexpr int32_t steps = 4;
    for (int32_t step = 0;; ++step)
    {
        if (!DiscEdges(ctx, map, intra, extra, calibration.DiscRadiusPx, edges, evaluations))
            return false;
        const double off = std::max(std::abs(edges[0] - edges[1]), std::abs(edges[2] - edges[3]));
        if (off <= 0.1 * tolerance || step == steps)
            break;
        const double ratio = (edges[0] + edges[2]) / (edges[1] + edges[3]);
        if (!(ratio > 0.8 && ratio < 1.25))
            break;
        defocusMm *= ratio;
        model.IntraDefocusMm = model.ExtraDefocusMm = defocusMm;
        InitSimContext(ctx, intra.Width(), intra.Height(), mask, calibration, instrument, gridN, sign, pupilStepMm,
                       model, false);
    }
    why = EdgeMismatch(edges, tolerance);
    return why.empty();
}

// The mask at the geometric disc of the defocus, its instrument and calibration. False when the
// disc does not fit the frame or has no calibration.
bool GeometricDiscModel(double defocusMm, int32_t width, int32_t height, const TRoddierInstrument& instrument,
                        const TRoddierCalibration& calibration, int32_t sign, TModelGeometry& model)
{
    const double fRatio = instrument.FocalLengthMm / instrument.ApertureMm;
    const double r = defocusMm / (2 * fRatio) / (calibration.PixelUm / 1000);
    if (!(r < std::min(width, height) / 2.0 - 2))
        return false;
    MakeAnnularMask(model.Mask, width, height, (width - 1) / 2.0, (height - 1) / 2.0, r, r * calibration.Obstruction);
    model.Instrument = instrument;
    model.Instrument.DefocusMm = defocusMm;
    std::string error;
    if (!BuildRoddierCalibration(model.Instrument, sign, model.Calibration, error, r, CountMask(model.Mask),
                                 calibration.Obstruction))
        return false;
    model.Calibration.DefocusSpecified = false;
    return true;
}

// The model of a defocus derived from the disc (no plane defocus given): the defocus matched to the
// images' disc edges, the mask at its geometric disc, and the seed solved again on that mask. The
// measured edge of a diffracted, blurred disc lies inside the geometric one, so the derived
// defocus is a few per cent short, and a mask of the measured radius holds only the inner pupil
// of a model whose disc is the whole one. False, with `why` empty, when the model cannot be made
// (the pair's own geometry is used then); false with the reason when the images are not this
// model's.
bool DerivedModel(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                  const TRoddierInstrument& instrument, const TRoddierCalibration& calibration,
                  const TAdvancedOptions& options, const TWavefrontResult& seed, TModelGeometry& model,
                  std::string& why, int32_t& evaluations)
{
    const int32_t w = intra.Width(), h = intra.Height(), sign = options.DefocusSign < 0 ? -1 : 1;
    std::string message, profile;
    int32_t n = 0, precise = 0;
    double step = 0;
    bool fallback = false;
    ChooseFFTGrid(message, w, h, instrument, calibration, options, n, precise, step, profile, fallback);
    if (!message.empty())
        return false;
    TSimContext ctx;
    InitSimContext(ctx, w, h, mask, calibration, instrument, n, sign, step, options, false);
    TIntArray px, py;
    MaskSampleCoordinates(mask, px, py);
    TDoubleImage map = seed.Wavefront.Clone();
    RemoveMeanOnPupil(map, px, py);
    double z = calibration.DefocusMm;
    if (!MatchDiscEdges(ctx, z, map, intra, extra, mask, instrument, calibration, options, n, step, why, evaluations) ||
        !GeometricDiscModel(z, w, h, instrument, calibration, sign, model))
        return false;
    model.Seed = SolvePair(intra, extra, model.Mask, model.Calibration.MapScaleNm, options.SorIterations,
                           options.SorOmega, options.ZernikeOrder, options.RemoveTilt, options.RemoveDefocus,
                           options.RemoveComa, options.RemoveAstigmatism, options.RemoveSpherical, false);
    return true;
}

// The map on the pixels of the mask, its mean on them removed.
TDoubleImage MapOnMask(const TDoubleImage& map, const TByteMask& mask)
{
    TIntArray px, py;
    MaskSampleCoordinates(mask, px, py);
    TDoubleImage out(map.Height(), map.Width(), 0.0);
    for (size_t i = 0; i < px.size(); ++i)
        out[py[i]][px[i]] = map[py[i]][px[i]];
    RemoveMeanOnPupil(out, px, py);
    return out;
}

// The planes' defocus of the model, as the report shows it.
void FillPlaneDefocus(TAdvancedDiagnostics& d, const TAdvancedOptions& options, const TRoddierCalibration& calibration,
                      int32_t sign)
{
    d.IntraDefocusMm = ResolvePlaneDefocus(options.IntraDefocusMm, calibration.DefocusMm);
    d.ExtraDefocusMm = ResolvePlaneDefocus(options.ExtraDefocusMm, calibration.DefocusMm);
    d.IntraSignedDefocusMm = -sign * d.IntraDefocusMm;
    d.ExtraSignedDefocusMm = sign * d.ExtraDefocusMm;
}

// The defocus of both planes is derived from the disc: the calibration's is, and the options give
// no plane defocus.
bool DerivesDefocus(const TRoddierCalibration& calibration, const TAdvancedOptions& options)
{
    return !calibration.DefocusSpecified && !(options.IntraDefocusMm > 0) && !(options.ExtraDefocusMm > 0);
}

// The set-up of the search on the model's geometry: the pupil pixels, the observed images at
// unit flux, the FFT grid and the simulation context, with their diagnostics.
void SetUpModel(TAdvancedDiagnostics& d, TSimContext& ctx, TIntArray& px, TIntArray& py, TDoubleImage& observedIntra,
                TDoubleImage& observedExtra, const TDoubleImage& intra, const TDoubleImage& extra,
                const TByteMask& modelMask, const TRoddierInstrument& modelInstrument,
                const TRoddierCalibration& modelCalibration, const TAdvancedOptions& options, int32_t sign)
{
    const TProfileScope scope(TProfilePhase::ppDMSetup);
    MaskSampleCoordinates(modelMask, px, py);
    NormaliseObservedImage(observedIntra, intra, modelMask);
    NormaliseObservedImage(observedExtra, extra, modelMask);
    std::string message;
    int32_t n = 0;
    double step = 0;
    ChooseFFTGrid(message, intra.Width(), intra.Height(), modelInstrument, modelCalibration, options, n,
                  d.PreciseGrid, step, d.ProfileText, d.FastFallback);
    if (!message.empty())
        throw platform::Exception(message);
    d.GridSize = n;
    if (d.FastFallback)
        d.GridText =
            platform::Format("precise FFT grid %d > %d, fast profile used", {d.PreciseGrid, DmAutoGridLimit});
    InitSimContext(ctx, intra.Width(), intra.Height(), modelMask, modelCalibration, modelInstrument, n, sign, step,
                   options, false);
    d.PixelSubsamples = ctx.Subsamples;
    FillGridDiagnostics(d, intra.Width(), intra.Height(), int32_t(px.size()), ctx.SampleCount, n, modelInstrument,
                        modelCalibration, step, options);
}

} // namespace

// A defocus derived from the disc's measured edge is off by a few per cent (the edge of a
// diffracted, blurred disc is not the geometric one), which the images show clearly; the fit
// then searches the defocus mode as well.
bool SearchesDefocus(const TRoddierCalibration& calibration, const TAdvancedOptions& options)
{
    return options.IncludeDefocus || !calibration.DefocusSpecified;
}

double Factorial(int32_t k)
{
    double f = 1;
    for (int32_t i = 2; i <= k; ++i)
        f *= i;
    return f;
}

double ZernikeModeValue(int32_t n, int32_t m, double x, double y, double& radial)
{
    const double rho = std::hypot(x, y), theta = std::atan2(y, x);
    const int32_t a = std::abs(m);
    double r = 0;
    if (n <= 12)
    {
        for (int32_t s = 0; s <= (n - a) / 2; ++s)
            r += (s % 2 ? -1.0 : 1.0) * Factorial(n - s) /
                 (Factorial(s) * Factorial((n + a) / 2 - s) * Factorial((n - a) / 2 - s)) * std::pow(rho, n - 2 * s);
    }
    else
        r = RadialPolynomialJacobi(n, a, rho);
    if (m == 0)
    {
        radial = std::sqrt(n + 1.0) * r;
        return radial;
    }
    radial = std::sqrt(2.0 * (n + 1)) * r;
    return radial * (m > 0 ? std::cos(m * theta) : std::sin(a * theta));
}

void BuildModeBasis(TModes& modes, const TByteMask& sizeOf, int32_t order, bool includeDefocus, const TIntArray& px,
                    const TIntArray& py)
{
    modes.clear();
    const int32_t h = sizeOf.Height(), w = sizeOf.Width();
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    double rMax = 0;
    for (size_t i = 0; i < px.size(); ++i)
        rMax = std::max(rMax, std::hypot(px[i] - cx, py[i] - cy));
    if (px.empty() || !(rMax > 0))
        throw platform::Exception("Empty pupil.");
    const double count = double(px.size());
    for (int32_t n = 2; n <= order; ++n)
        for (int32_t m = -n; m <= n; ++m)
        {
            if ((n - std::abs(m)) % 2 != 0 || (n == 2 && m == 0 && !includeDefocus))
                continue;
            TMode mode{n, m, TDoubleImage(h, w, 0.0)};
            TDoubleImage& z = mode.Map;
            double radial = 0;
            for (size_t i = 0; i < px.size(); ++i)
                z[py[i]][px[i]] = ZernikeModeValue(n, m, (px[i] - cx) / rMax, (py[i] - cy) / rMax, radial);
            RemoveMeanOnPupil(z, px, py);
            for (const TMode& earlier : modes)
            {
                double dot = 0;
                for (size_t i = 0; i < px.size(); ++i)
                    dot += z[py[i]][px[i]] * earlier.Map[py[i]][px[i]];
                const double c = dot / count;
                for (size_t i = 0; i < px.size(); ++i)
                    z[py[i]][px[i]] -= c * earlier.Map[py[i]][px[i]];
            }
            double ss = 0;
            for (size_t i = 0; i < px.size(); ++i)
                ss += z[py[i]][px[i]] * z[py[i]][px[i]];
            const double norm = std::sqrt(ss / count);
            if (!(norm >= 1e-8))
                throw platform::Exception("Singular advanced basis.");
            for (size_t i = 0; i < px.size(); ++i)
                z[py[i]][px[i]] /= norm;
            modes.push_back(std::move(mode));
        }
}

namespace
{

// The search's place among its passes and modes.
void ReportStep(const TAdvancedOptions& options, int32_t pass, size_t mode, size_t modes)
{
    const double passes = std::max(options.MaxPasses, 1);
    platform::CheckProgress(options.Report, "DM search",
                            std::min(1.0, ((pass - 1) + double(mode) / double(std::max<size_t>(modes, 1))) / passes));
}

} // namespace

void RunCpuSearch(TDoubleImage& map, TSearchObjective& current, const TModes& modes, const TIntArray& px,
                  const TIntArray& py, const TAdvancedOptions& options, const TSearchObjectiveFunction& objective,
                  int32_t& passes, int32_t& evaluations, TSearchEnd* end)
{
    passes = 0;
    TSearchEnd ended;
    TModeSearch search(map, current, px, py, objective, evaluations);
    if (options.Optimizer == TAdvancedOptimizer::aoAdaptiveParabolic)
    {
        std::vector<double> steps(modes.size(), options.InitialStep);
        for (int32_t pass = 1; pass <= options.MaxPasses; ++pass)
        {
            bool improved = false;
            int32_t active = 0;
            const double fStart = current.F;
            for (size_t k = 0; k < modes.size(); ++k)
            {
                if (!(steps[k] > 0))
                    continue;
                ReportStep(options, pass, k, modes.size());
                ++active;
                const double h = steps[k], f0 = current.F;
                search.Begin();
                const double fMinus = search.Try(modes[k], -h);
                const double fPlus = search.Try(modes[k], +h);
                const double c = fPlus + fMinus - 2 * f0;
                if (c > 0)
                {
                    // The vertex of the parabola through the three values, at most two steps away.
                    const double x = std::clamp(0.5 * h * (fMinus - fPlus) / c, -2 * h, 2 * h);
                    if (std::abs(x) >= 0.25 * options.MinStep && std::abs(x - search.BestStep()) > 0.25 * h)
                        search.Try(modes[k], x);
                }
                if (search.Accept())
                {
                    improved = true;
                    ++ended.Accepted;
                    steps[k] =
                        std::min(std::max(std::abs(search.BestStep()), options.MinStep), 2 * options.InitialStep);
                }
                else
                    steps[k] = h > options.MinStep ? std::max(options.MinStep, h / 2) : 0;
            }
            passes = pass;
            CheckPass(fStart, current.F);
            const bool anyActive = std::any_of(steps.begin(), steps.end(), [](double s) { return s > 0; });
            if (active == 0 || (!improved && !anyActive))
            {
                ended.Converged = true;
                break;
            }
        }
        if (end)
            *end = ended;
        return;
    }

    double h = options.InitialStep;
    int32_t stall = 0;
    for (int32_t pass = 1; pass <= options.MaxPasses; ++pass)
    {
        bool improved = false;
        const double fStart = current.F;
        for (size_t k = 0; k < modes.size(); ++k)
        {
            const TMode& mode = modes[k];
            ReportStep(options, pass, k, modes.size());
            search.Begin();
            search.Try(mode, -h);
            search.Try(mode, +h);
            if (search.Accept())
            {
                improved = true;
                ++ended.Accepted;
            }
        }
        passes = pass;
        CheckPass(fStart, current.F);
        if (improved && PassGain(fStart, current.F) >= kPassGain)
            stall = 0;
        else if (h > options.MinStep)
        {
            h = std::max(options.MinStep, h / 2);
            stall = 0;
        }
        else if (++stall >= 2)
        {
            ended.Converged = true;
            break;
        }
    }
    if (end)
        *end = ended;
}

bool AdvancedFitImproved(double startObjective, double finalObjective)
{
    return startObjective * kImprovedFactor > finalObjective;
}

TWavefrontResult FitResultFromMap(const TDoubleImage& map, const TByteMask& mask, const TAdvancedOptions& options,
                                  const TWavefrontResult& seed)
{
    TWavefrontResult r;
    r.Signal = seed.Signal.Clone();
    r.Wavefront = map.Clone();
    r.Mask = mask.Clone();
    TDoubleImage modal;
    FitAnnularZernike(r.Wavefront, r.Mask, options.ZernikeOrder, options.RemoveTilt, options.RemoveDefocus,
                      options.RemoveComa, options.RemoveAstigmatism, options.RemoveSpherical, r.Coefficients, modal,
                      r.FilteredMap, r.ModalRms, r.ModalPv, r.FilteredRms, r.FilteredPv);
    return r;
}

void RunAdvancedDiffractionFit(TWavefrontResult& result, const TDoubleImage& intra, const TDoubleImage& extra,
                               const TByteMask& mask, const TRoddierInstrument& instrument,
                               const TRoddierCalibration& calibration, const TAdvancedOptions& options,
                               TAdvancedDiagnostics& diagnostics)
{
    TAdvancedDiagnostics& d = diagnostics;
    d = TAdvancedDiagnostics{};
    d.BackendText = "CPU";
    const double t0 = ProfileNowMs();
    const double objective0 = ProfileInclusiveMs(TProfilePhase::ppDMObjective);
    const int64_t fft0 = ProfileFFTCount();

    ValidateAdvancedInput(intra, extra, mask, instrument, calibration, options);
    const int32_t sign = options.DefocusSign < 0 ? -1 : 1;

    // The seed: the SOR solve of the pair.
    double t = ProfileNowMs();
    TWavefrontResult seed = SolvePair(intra, extra, mask, calibration.MapScaleNm, options.SorIterations,
                                      options.SorOmega, options.ZernikeOrder, options.RemoveTilt, options.RemoveDefocus,
                                      options.RemoveComa, options.RemoveAstigmatism, options.RemoveSpherical, false);
    d.SorMs = Elapsed(t);
    d.SorIterationsDone = SorIterationsDone;
    d.SorResidual = SorResidual;
    d.SorSourceMean = SorSourceMean;
    d.SorSweepChange = SorSweepChange;
    d.SorOmegaUsed = SorOmegaUsed;

    // The forward correction of the seed against the diffraction model, when asked; its failures
    // are reported in ForwardText and do not stop the fit.
    if (const int32_t forward = SorForwardIterations.load(); forward >= 1)
    {
        TSORForwardDiagnostics fd;
        SorForwardCorrection(intra, extra, mask, instrument, calibration, options, forward, seed, fd);
        d.ForwardText = fd.Message;
        d.ForwardMs = fd.ElapsedMs;
    }

    // Set-up: the model's geometry (the pair's own, or for a defocus derived from the disc the one
    // whose disc edges are the images'), pupil pixels, start map, observed images, grid, model.
    t = ProfileNowMs();
    int32_t evaluations = 0;
    TModelGeometry derived;
    std::string mismatch;
    const bool matched = DerivesDefocus(calibration, options) &&
                         DerivedModel(intra, extra, mask, instrument, calibration, options, seed, derived, mismatch,
                                      evaluations);
    const TByteMask& modelMask = matched ? derived.Mask : mask;
    const TRoddierInstrument& modelInstrument = matched ? derived.Instrument : instrument;
    const TRoddierCalibration& modelCalibration = matched ? derived.Calibration : calibration;
    FillPlaneDefocus(d, options, modelCalibration, sign);
    TIntArray px, py;
    TDoubleImage map, observedIntra, observedExtra;
    TSimContext ctx;
    SetUpModel(d, ctx, px, py, observedIntra, observedExtra, intra, extra, modelMask, modelInstrument, modelCalibration,
               options, sign);
    d.SetupMs = Elapsed(t);

    t = ProfileNowMs();
    TModes modes;
    {
        const TProfileScope scope(TProfilePhase::ppDMBasis);
        BuildModeBasis(modes, modelMask, options.ZernikeOrder, SearchesDefocus(modelCalibration, options), px, py);
    }
    d.BasisMs = Elapsed(t);
    d.ModeCount = int32_t(modes.size());
    d.DefocusIncluded = SearchesDefocus(modelCalibration, options);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    d.GpuEstimateMiB = nan;
    d.GpuFreeMiB = -1;
    d.GpuTotalMiB = d.GpuContextMiB = d.GpuFftWorkMiB = nan;
    d.OptimizerText =
        options.Optimizer == TAdvancedOptimizer::aoAdaptiveParabolic ? "adaptive parabolic" : "fixed step";

    // The start: the objective of the seed's map, the map the result replaces, and the map the
    // search starts from (on the CPU, for the CPU and the GPU search alike).
    const TSearchObjectiveFunction objective = [&](const TDoubleImage& m)
    {
        TSearchObjective f;
        f.F = JointObjective(ctx, m, observedIntra, observedExtra, f.Intra, f.Extra);
        return f;
    };
    TSearchObjective current, replaced;
    ChooseSearchStart(map, current, replaced, matched ? derived.Seed : seed, modelMask, options.ZernikeOrder, px, py,
                      objective, evaluations);
    d.StartObjective = replaced.F;
    d.StartIntra = replaced.Intra;
    d.StartExtra = replaced.Extra;
    // A defocus derived from the measured disc and not matched to the images' disc edges is checked
    // against them; a given one is the user's word.
    if (!calibration.DefocusSpecified && !matched && mismatch.empty())
        mismatch = ModelGeometryMismatch(ctx, map, intra, extra, instrument, calibration, options, evaluations);

    // GPU preparation: the self test, the memory check and a context with everything uploaded.
    std::unique_ptr<TRoddierCudaContext> gpu;
    std::string reason, device;
    double memoryGB = 0;
    if (GpuSelfTest(device, memoryGB, reason))
    {
        bool reused = false, matched = false;
        if (CheckGpuMemory(ctx, int32_t(modes.size()), int32_t(px.size()), d, reason) &&
            PrepareGpuContext(ctx, px, py, modes, map, observedIntra, observedExtra, gpu, reason, reused, matched))
        {
            for (size_t at = device.find(" [Vulkan]"); at != std::string::npos; at = device.find(" [Vulkan]"))
                device.erase(at, 9);
            d.BackendText =
                platform::Format("%s: %s (%.1f GB) %s", {GpuBackendKindName(), device, memoryGB, GpuPrecisionText()});
            gpu->ContextMemory(d.GpuContextMiB, d.GpuFftWorkMiB);
            d.ContextReused = reused && matched;
        }
    }
    if (!gpu)
        d.BackendText = reason.empty() ? "CPU" : "CPU fallback: " + reason;

    bool gpuSearched = false;
    TSearchEnd ended;
    const TDoubleImage startMap = map.Clone();
    t = ProfileNowMs();
    {
        const TProfileScope scope(TProfilePhase::ppDMSearch);
        if (gpu && mismatch.empty())
        {
            TSearchObjective start, final;
            int32_t gpuEvaluations = 0;
            if (RunGpuOptimization(*gpu, options, map, start, final, d.Passes, gpuEvaluations, reason))
            {
                gpuSearched = true;
                d.OptimizerText += " (CUDA)";
                evaluations += gpuEvaluations;
            }
            else
            {
                gpu.reset();
                d.BackendText = "CPU fallback: " + reason;
            }
        }
        if (gpuSearched)
        {
            // The verdict compares the CPU objectives of the replaced and of the returned map, also
            // after a search in another precision.
            current = objective(map);
            ++evaluations;
            // The library reports no end reason: a search that stopped before the pass limit did
            // so by its own rule.
            ended.Accepted = MapMoved(startMap, map, px, py) ? 1 : 0;
            ended.Converged = d.Passes < options.MaxPasses;
        }
        else if (mismatch.empty())
            RunCpuSearch(map, current, modes, px, py, options, objective, d.Passes, evaluations, &ended);
        RemoveMeanOnPupil(map, px, py);
    }
    d.SearchMs = Elapsed(t);
    if (gpuSearched)
        StoreCachedGpuContext(gpu, ctx);
    gpu.reset();

    d.Evaluations = evaluations;
    d.FinalObjective = current.F;
    d.FinalIntra = current.Intra;
    d.FinalExtra = current.Extra;
    // The result is the search's only when the search moved the map and came to its end: a start
    // candidate alone is no fit, and a search still moving at the pass limit may be on its way
    // through coupled modes (a step of a primary term offsetting a higher one), not at the images'
    // best.
    d.Improved = ended.Accepted > 0 && ended.Converged && AdvancedFitImproved(d.StartObjective, d.FinalObjective);
    if (!mismatch.empty())
        d.KeptText = "no search: " + mismatch;
    else if (ended.Accepted > 0 && !ended.Converged)
        d.KeptText = platform::Format("the search was still moving after %d passes (raise the passes or use the "
                                      "adaptive parabolic optimizer)",
                                      {d.Passes});
    t = ProfileNowMs();
    TWavefrontResult fitted;
    if (d.Improved)
    {
        // On the pair's mask, as the SOR result, whatever mask the model had.
        fitted = matched ? FitResultFromMap(MapOnMask(map, mask), mask, options, seed)
                         : FitResultFromMap(map, mask, options, seed);
        d.StatusText = "Diffraction fit improved both-plane joint objective (" + d.BackendText + ").";
    }
    else
    {
        fitted = std::move(seed);
        d.StatusText = "No improvement: SOR result retained (" + d.BackendText + ").";
    }
    if (options.Autocollimation)
        HalveWavefrontResult(fitted);
    d.FinishMs = Elapsed(t);
    d.ZernikeCount = int32_t(fitted.Coefficients.size());

    d.ObjectiveMs = gpuSearched ? d.SearchMs : ProfileInclusiveMs(TProfilePhase::ppDMObjective) - objective0;
    d.FftCount = gpuSearched ? 2 * int64_t(d.Evaluations) : ProfileFFTCount() - fft0;
    d.LargestFftGrid = d.GridSize;
    d.TotalMs = Elapsed(t0);
    result = std::move(fitted);
}

} // namespace roddier
