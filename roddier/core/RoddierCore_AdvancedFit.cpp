#include "roddier/core/RoddierCore_AdvancedFit.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "roddier/core/RoddierCore_AdvancedGpu.h"
#include "roddier/core/RoddierSorForward.h"
#include "roddier/shared/RoddierProfiler.h"
#include "roddier/shared/RoddierSolverTexts.h"
#include "roddier/shared/RoddierSor.h"
#include "roddier/shared/RoddierZernike.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace roddier
{
namespace
{

constexpr double kImprovedFactor = 0.999999999;

double Elapsed(double since)
{
    return ProfileNowMs() - since;
}

// The seed's map minus its mean on the pupil and its objective, the start of a fit without search.
void SeedStart(TDoubleImage& map, TSearchObjective& current, const TWavefrontResult& seed, const TIntArray& px,
               const TIntArray& py, const TSearchObjectiveFunction& objective, int32_t& evaluations)
{
    map = seed.Wavefront.Clone();
    RemoveMeanOnPupil(map, px, py);
    current = objective(map);
    ++evaluations;
}

// The map's Zernike terms up to `order` on the mask (all of them but piston, no term removed) in
// `modal`; false when the mask cannot hold them.
bool ModalPart(const TDoubleImage& map, const TByteMask& mask, int32_t order, TDoubleImage& modal)
{
    TZernikeCoefficientArray terms;
    TDoubleImage filtered;
    double rms = 0, pv = 0, filteredRms = 0, filteredPv = 0;
    try
    {
        FitAnnularZernike(map, mask, order, false, false, false, false, false, terms, modal, filtered, rms, pv,
                          filteredRms, filteredPv);
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}

// The map the search starts from and the rest of the seed's map beyond its Zernike terms of the
// fit's order. The seed's own map minus its mean is the map the fit's result replaces, its
// objective `seedObjective`. The search starts from that map less its rest (the objective in
// `current`), and the result is the search's map with the rest added back: the seed's map with
// the search's changes of its terms. The rest of an SOR map is mostly its error at the disc's rim
// (2.6 nm RMS on a noiseless pair), which the images reject; a search that carried it would make
// up for it with the terms (tenths of a nanometre to several away from the truth).
void ChooseSearchStart(TDoubleImage& map, TDoubleImage& rest, TSearchObjective& current,
                       TSearchObjective& seedObjective, const TWavefrontResult& seed, const TByteMask& mask,
                       int32_t order, const TIntArray& px, const TIntArray& py,
                       const TSearchObjectiveFunction& objective, int32_t& evaluations)
{
    SeedStart(map, seedObjective, seed, px, py, objective, evaluations);
    current = seedObjective;
    rest = TDoubleImage(map.Height(), map.Width(), 0.0);
    TDoubleImage modal;
    if (!ModalPart(map, mask, order, modal))
        return; // the seed's own fit had these terms; without them the seed's map is the start
    for (size_t i = 0; i < px.size(); ++i)
        rest[py[i]][px[i]] = map[py[i]][px[i]] - modal[py[i]][px[i]];
    RemoveMeanOnPupil(rest, px, py);
    for (size_t i = 0; i < px.size(); ++i)
        map[py[i]][px[i]] -= rest[py[i]][px[i]];
    current = objective(map);
    ++evaluations;
}

// The result's map of a search that moved: its end with the seed's rest added back, and the
// objective of that map. A search that moved nothing returns the seed's map and objective.
void AddSeedRest(TDoubleImage& map, TSearchObjective& current, const TDoubleImage& rest, bool moved,
                 const TSearchObjective& seedObjective, const TIntArray& px, const TIntArray& py,
                 const TSearchObjectiveFunction& objective, int32_t& evaluations)
{
    for (size_t i = 0; i < px.size(); ++i)
        map[py[i]][px[i]] += rest[py[i]][px[i]];
    if (!moved)
    {
        current = seedObjective;
        return;
    }
    current = objective(map);
    ++evaluations;
}

// The objective of the seed's map (the search's start with the rest), after the model changed.
TSearchObjective SeedObjective(const TDoubleImage& start, const TDoubleImage& rest, const TIntArray& px,
                               const TIntArray& py, const TSearchObjectiveFunction& objective, int32_t& evaluations)
{
    TDoubleImage seedMap = start.Clone();
    AddScaledMode(seedMap, rest, 1.0, px, py);
    ++evaluations;
    return objective(seedMap);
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
                    double pupilStepMm, std::string& why, int32_t& evaluations, const TRoddierSolverSettings& settings)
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
                       model, false, settings);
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
                  std::string& why, int32_t& evaluations, const TRoddierSolverSettings& settings)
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
    InitSimContext(ctx, w, h, mask, calibration, instrument, n, sign, step, options, false, settings);
    TIntArray px, py;
    MaskSampleCoordinates(mask, px, py);
    TDoubleImage map = seed.Wavefront.Clone();
    RemoveMeanOnPupil(map, px, py);
    double z = calibration.DefocusMm;
    if (!MatchDiscEdges(ctx, z, map, intra, extra, mask, instrument, calibration, options, n, step, why, evaluations,
                        settings) ||
        !GeometricDiscModel(z, w, h, instrument, calibration, sign, model))
        return false;
    model.Seed =
        SolvePair(TRoddierSolverHold(settings), intra, extra, model.Mask, model.Calibration.MapScaleNm,
                  options.SorIterations, options.SorOmega, options.ZernikeOrder, options.RemoveTilt,
                  options.RemoveDefocus, options.RemoveComa, options.RemoveAstigmatism, options.RemoveSpherical, false);
    return true;
}

// The value of `map` at (x, y), bilinear among the neighbours on `mask`, their weights made up to
// one; NaN without any.
double BilinearOnMask(const TDoubleImage& map, const TByteMask& mask, double x, double y)
{
    const int32_t x0 = int32_t(std::floor(x)), y0 = int32_t(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    double sum = 0, weight = 0;
    for (int32_t j = 0; j < 4; ++j)
    {
        const int32_t xi = x0 + (j & 1), yi = y0 + (j >> 1);
        if (xi < 0 || yi < 0 || xi >= map.Width() || yi >= map.Height() || !mask[yi][xi])
            continue;
        const double wxy = ((j & 1) ? fx : 1 - fx) * ((j >> 1) ? fy : 1 - fy);
        sum += wxy * map[yi][xi];
        weight += wxy;
    }
    return weight > 1e-6 ? sum / weight : std::numeric_limits<double>::quiet_NaN();
}

// The map of a model on the pixels of the pair's mask, its mean on them removed. The model of a
// derived defocus has the pupil at the geometric disc, a few per cent wider than the measured one,
// so the pair's central obstruction is smaller than the model's, and a ring of the pair's pupil
// (and any pixel beyond the model's edge) lies outside the model's pupil, where its map is no
// value (a ring of zeros in the result). There the map is carried on along the pixel's ray from the
// model's pupil edge: linear, from the values a pixel and two pixels inside the edge.
TDoubleImage MapOnMask(const TDoubleImage& map, const TByteMask& modelMask, const TRoddierCalibration& model,
                       const TByteMask& mask)
{
    const double cx = (map.Width() - 1) / 2.0, cy = (map.Height() - 1) / 2.0;
    const double inner = model.DiscRadiusPx * model.Obstruction, outer = model.DiscRadiusPx;
    TIntArray px, py;
    MaskSampleCoordinates(mask, px, py);
    TDoubleImage out(map.Height(), map.Width(), 0.0);
    for (size_t i = 0; i < px.size(); ++i)
    {
        double& v = out[py[i]][px[i]];
        if (modelMask[py[i]][px[i]])
        {
            v = map[py[i]][px[i]];
            continue;
        }
        const double dx = px[i] - cx, dy = py[i] - cy, r = std::hypot(dx, dy);
        // Inward from beyond the outer edge, outward from inside the obstruction.
        const double edge = r > outer ? outer - 1 : inner + 1, in = r > outer ? -1 : 1;
        const double ux = r > 0 ? dx / r : 1, uy = r > 0 ? dy / r : 0;
        const double a = BilinearOnMask(map, modelMask, cx + edge * ux, cy + edge * uy);
        const double b = BilinearOnMask(map, modelMask, cx + (edge + in) * ux, cy + (edge + in) * uy);
        v = std::isnan(a) ? 0 : std::isnan(b) ? a : a + (a - b) * std::abs(edge - r);
    }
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

// Why the options' search cannot end by its own rule within its passes, with what to change; empty
// when it can. Such a search is not run: a search stopped at the pass limit never replaces the
// seed, so it would cost the fit's time for nothing. The fixed-step rule is decided by the steps
// and passes alone; the adaptive search's end depends on what its trials find.
std::string SearchCannotEnd(const TAdvancedOptions& options)
{
    if (options.Optimizer != TAdvancedOptimizer::aoFixedStep)
        return "";
    const int32_t needed = FixedStepPassesToEnd(options);
    if (needed <= options.MaxPasses)
        return "";
    std::string change = platform::Format("raise the passes to %d", {needed});
    if (options.MaxPasses >= 2)
    {
        // The steps that end in the passes given: as many halvings as the passes leave beside the two
        // at the smallest step.
        const double halving = std::ldexp(1.0, options.MaxPasses - 2);
        change += platform::Format(", the smallest step to %g nm, or lower the first step to %g nm",
                                   {options.InitialStep / halving, options.MinStep * halving});
    }
    return platform::Format("a fixed-step search from %g to %g nm ends by its own rule after %d passes at the least, "
                            "%d allowed (%s)",
                            {options.InitialStep, options.MinStep, needed, options.MaxPasses, change});
}

// The report's pupil is the result's (the pair's mask, whatever mask the model had); the model's
// disc at the defocus matched to the images' disc edges is reported beside it with the defocus
// derived from the disc.
void DescribeMatchedModel(TAdvancedDiagnostics& d, const TRoddierCalibration& calibration, const TByteMask& mask)
{
    d.DerivedDefocusMm = calibration.DefocusMm;
    d.ModelDiscRadiusPx = d.DiscRadiusPx;
    d.ModelMapPixels = d.ActiveMapPixels;
    d.DiscRadiusPx = calibration.DiscRadiusPx;
    d.ActiveMapPixels = int32_t(CountMask(mask));
}

// The set-up of the search on the model's geometry: the pupil pixels, the observed images at
// unit flux, the FFT grid and the simulation context, with their diagnostics.
void SetUpModel(TAdvancedDiagnostics& d, TSimContext& ctx, TIntArray& px, TIntArray& py, TDoubleImage& observedIntra,
                TDoubleImage& observedExtra, const TDoubleImage& intra, const TDoubleImage& extra,
                const TByteMask& modelMask, const TRoddierInstrument& modelInstrument,
                const TRoddierCalibration& modelCalibration, const TAdvancedOptions& options, int32_t sign,
                const TRoddierSolverSettings& settings)
{
    const TProfileScope scope(TProfilePhase::ppDMSetup);
    MaskSampleCoordinates(modelMask, px, py);
    d.BackgroundIntra = BackgroundFarFromMask(intra, modelMask);
    d.BackgroundExtra = BackgroundFarFromMask(extra, modelMask);
    NormaliseObservedImage(observedIntra, intra, d.BackgroundIntra);
    NormaliseObservedImage(observedExtra, extra, d.BackgroundExtra);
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
                   options, false, settings);
    d.PixelSubsamples = ctx.Subsamples;
    FillGridDiagnostics(d, intra.Width(), intra.Height(), int32_t(px.size()), ctx.SampleCount, n, modelInstrument,
                        modelCalibration, step, options);
}

// The seed: the SOR solve of the pair with the fit's settings, its figures copied into the
// diagnostics inside its hold (a solve on another thread cannot overwrite them first).
TWavefrontResult SolveSeed(TAdvancedDiagnostics& d, const TDoubleImage& intra, const TDoubleImage& extra,
                           const TByteMask& mask, const TRoddierCalibration& calibration,
                           const TAdvancedOptions& options, const TRoddierSolverSettings& settings)
{
    TWavefrontResult seed;
    TSorRunRecord run;
    {
        const TRoddierSolverHold hold(settings);
        seed = SolvePair(hold, intra, extra, mask, calibration.MapScaleNm, options.SorIterations, options.SorOmega,
                         options.ZernikeOrder, options.RemoveTilt, options.RemoveDefocus, options.RemoveComa,
                         options.RemoveAstigmatism, options.RemoveSpherical, false);
        run = SorRunRecord(hold);
        PublishSorRunRecord(hold);
    }
    d.SorIterationsDone = run.IterationsDone;
    d.SorResidual = run.Residual;
    d.SorSourceMean = run.SourceMean;
    d.SorSweepChange = run.SweepChange;
    d.SorOmegaUsed = run.OmegaUsed;
    d.SorCpuFallbackText = SorSolveStatus(run).CpuFallbackText;
    return seed;
}

// The seeing's blur of each plane's model: the Gaussian that brings the sharp model image of the
// map closest to the observed image, up to max(3 px, 15 % of the disc radius) (the forward
// correction's rule); true when it changed. A sharp model explains the softer edges of a pair
// taken through seeing by aberrations: a search on it moved spherical and its secondary, and coma
// beside tilt, by one to two nanometres away from the truth to soften the model's edges. The blur
// is held through the search: it is the air's, not the optics'.
bool FitSeeingBlur(TAdvancedDiagnostics& d, TSimContext& ctx, const TDoubleImage& map,
                   const TDoubleImage& observedIntra, const TDoubleImage& observedExtra, double discRadiusPx,
                   int32_t& evaluations)
{
    ++evaluations; // the sharp models of both planes
    const double before[2] = {ctx.Planes[0].BlurSigmaPx, ctx.Planes[1].BlurSigmaPx};
    const double largest = std::max(3.0, 0.15 * discRadiusPx);
    double* sigma[2] = {&d.BlurIntraPx, &d.BlurExtraPx};
    const TDoubleImage* observed[2] = {&observedIntra, &observedExtra};
    for (int32_t plane = 0; plane < 2; ++plane)
    {
        ctx.Planes[plane].BlurSigmaPx = 0;
        TDoubleImage sharp, blurred;
        SimulatePlaneImage(ctx, plane, map, sharp);
        FitBlurSigma(sharp, *observed[plane], blurred, *sigma[plane], largest, -1);
        ctx.Planes[plane].BlurSigmaPx = *sigma[plane];
    }
    return ctx.Planes[0].BlurSigmaPx != before[0] || ctx.Planes[1].BlurSigmaPx != before[1];
}

// The observed images again, each with its sky beside the model of the map (its seeing's blur
// too), and the blur fitted again on them: the mean of an image far from its disc holds the star's
// own diffraction there, which the model makes as well (on a noiseless pair of a 200 px disc 7
// counts against a sky of 5). Taken for sky, it left the results of simulated pairs run to their
// ends up to 0.75 nm RMS farther from the truth, and the noiseless control's spherical 0.31 nm.
void SkyBesideTheModel(TAdvancedDiagnostics& d, TSimContext& ctx, const TDoubleImage& map, const TDoubleImage& intra,
                       const TDoubleImage& extra, const TByteMask& mask, TDoubleImage& observedIntra,
                       TDoubleImage& observedExtra, double discRadiusPx, int32_t& evaluations)
{
    ++evaluations; // the models of both planes
    const TDoubleImage* images[2] = {&intra, &extra};
    TDoubleImage* observed[2] = {&observedIntra, &observedExtra};
    double* background[2] = {&d.BackgroundIntra, &d.BackgroundExtra};
    for (int32_t plane = 0; plane < 2; ++plane)
    {
        TDoubleImage model;
        SimulatePlaneImage(ctx, plane, map, model);
        *background[plane] = BackgroundFarFromMask(*images[plane], mask, model);
        NormaliseObservedImage(*observed[plane], *images[plane], *background[plane]);
    }
    FitSeeingBlur(d, ctx, map, observedIntra, observedExtra, discRadiusPx, evaluations);
}

// The blur fitted again at the map `m`, taken when it lowers the objective in `at` under the
// search's rule (which then holds it); otherwise the blur stays as it was. True when it moved.
bool RefitSeeingBlur(TAdvancedDiagnostics& d, TSimContext& ctx, const TDoubleImage& m,
                     const TDoubleImage& observedIntra, const TDoubleImage& observedExtra, double discRadiusPx,
                     const TSearchObjectiveFunction& objective, TSearchObjective& at, int32_t& evaluations)
{
    const double before[2] = {d.BlurIntraPx, d.BlurExtraPx};
    if (FitSeeingBlur(d, ctx, m, observedIntra, observedExtra, discRadiusPx, evaluations))
    {
        const TSearchObjective f = objective(m);
        ++evaluations;
        if (SearchAccepts(f, at.F, at))
        {
            at = f;
            return true;
        }
    }
    d.BlurIntraPx = ctx.Planes[0].BlurSigmaPx = before[0];
    d.BlurExtraPx = ctx.Planes[1].BlurSigmaPx = before[1];
    return false;
}

// The planes' common defocus of a model whose defocus was matched to the disc edges, one parabolic
// step about `defocusMm` (0.25 % of it) on the objective of the map, taken when it lowers the
// objective in `at` under the search's rule; the context is then built at the new defocus, with
// its blur kept. The edge of a disc shaped by its aberrations and the seeing lies a few tenths of a
// per cent from the geometric one, and the terms made up for the rest (spherical and its
// secondaries, Z(5,1) by 0.6-1.6 nm; with the true defocus given they stayed within 0.5 nm of the
// SOR's distance). The defocus follows the search's map, not the seed's, whose spherical trades
// with it. True when it moved.
bool FitMatchedDefocus(TSimContext& ctx, double& defocusMm, const TDoubleImage& map, const TDoubleImage& observedIntra,
                       const TDoubleImage& observedExtra, const TByteMask& mask, const TRoddierInstrument& instrument,
                       const TRoddierCalibration& calibration, const TAdvancedOptions& options, double pupilStepMm,
                       const TRoddierSolverSettings& settings, TSearchObjective& at, int32_t& evaluations)
{
    const double blur[2] = {ctx.Planes[0].BlurSigmaPx, ctx.Planes[1].BlurSigmaPx};
    const int32_t sign = options.DefocusSign < 0 ? -1 : 1, gridN = ctx.GridN;
    TAdvancedOptions model = options;
    const auto build = [&](double z)
    {
        model.IntraDefocusMm = model.ExtraDefocusMm = z;
        InitSimContext(ctx, ctx.Width, ctx.Height, mask, calibration, instrument, gridN, sign, pupilStepMm, model,
                       false, settings);
        ctx.Planes[0].BlurSigmaPx = blur[0];
        ctx.Planes[1].BlurSigmaPx = blur[1];
    };
    const auto value = [&](double z)
    {
        build(z);
        TSearchObjective f;
        f.F = JointObjective(ctx, map, observedIntra, observedExtra, f.Intra, f.Extra);
        ++evaluations;
        return f;
    };
    const double z0 = defocusMm, h = 0.0025 * z0;
    const TSearchObjective minus = value(z0 - h), plus = value(z0 + h);
    TSearchObjective best = at;
    double bestAt = z0;
    for (const auto& [f, z] : {std::pair{minus, z0 - h}, std::pair{plus, z0 + h}})
        if (SearchAccepts(f, best.F, at))
        {
            best = f;
            bestAt = z;
        }
    if (const double c = plus.F + minus.F - 2 * at.F; c > 0)
    {
        const double z = z0 + std::clamp(0.5 * h * (minus.F - plus.F) / c, -2 * h, 2 * h);
        if (const TSearchObjective f = value(z); SearchAccepts(f, best.F, at))
        {
            best = f;
            bestAt = z;
        }
    }
    build(bestAt);
    if (bestAt == z0)
        return false;
    defocusMm = bestAt;
    at = best;
    return true;
}

// GPU preparation: the self test, the memory check and a context with everything uploaded; the
// back end's description in the diagnostics. None, with the reason, when any of them fails.
std::unique_ptr<TRoddierCudaContext> PrepareGpu(TAdvancedDiagnostics& d, const TSimContext& ctx, const TIntArray& px,
                                                const TIntArray& py, const TModes& modes, const TDoubleImage& map,
                                                const TDoubleImage& observedIntra, const TDoubleImage& observedExtra,
                                                std::string& reason)
{
    std::unique_ptr<TRoddierCudaContext> gpu;
    std::string device;
    double memoryGB = 0;
    bool reused = false, matched = false;
    if (!GpuSelfTest(device, memoryGB, reason) ||
        !CheckGpuMemory(ctx, int32_t(modes.size()), int32_t(px.size()), d, reason) ||
        !PrepareGpuContext(ctx, px, py, modes, map, observedIntra, observedExtra, gpu, reason, reused, matched))
        return gpu;
    for (size_t at = device.find(" [Vulkan]"); at != std::string::npos; at = device.find(" [Vulkan]"))
        device.erase(at, 9);
    d.BackendText =
        platform::Format("%s: %s (%.1f GB) %s", {GpuBackendKindName(), device, memoryGB, GpuPrecisionText()});
    gpu->ContextMemory(d.GpuContextMiB, d.GpuFftWorkMiB);
    d.ContextReused = reused && matched;
    return gpu;
}

// The start of the fit: the seed's map (the one the result replaces) and its objective in
// `replaced`, the map the search starts from and its objective in `current`, and the seed's rest
// beyond its terms. A fit that searches starts from the seed's terms, with the seeing's blur of
// that start (which has the seed's terms without its error at the rim); one that does not keeps the
// seed's map.
void FitStart(TAdvancedDiagnostics& d, TSimContext& ctx, TDoubleImage& map, TDoubleImage& rest,
              TSearchObjective& current, TSearchObjective& replaced, const TWavefrontResult& seed, bool searching,
              const TByteMask& modelMask, double discRadiusPx, int32_t order, const TIntArray& px, const TIntArray& py,
              const TDoubleImage& intra, const TDoubleImage& extra, TDoubleImage& observedIntra,
              TDoubleImage& observedExtra, const TSearchObjectiveFunction& objective, int32_t& evaluations)
{
    if (searching)
    {
        ChooseSearchStart(map, rest, current, replaced, seed, modelMask, order, px, py, objective, evaluations);
        FitSeeingBlur(d, ctx, map, observedIntra, observedExtra, discRadiusPx, evaluations);
        SkyBesideTheModel(d, ctx, map, intra, extra, modelMask, observedIntra, observedExtra, discRadiusPx,
                          evaluations);
        current = objective(map);
        ++evaluations;
        replaced = SeedObjective(map, rest, px, py, objective, evaluations);
    }
    else
    {
        SeedStart(map, current, seed, px, py, objective, evaluations);
        replaced = current;
        NewImage(rest, ImageWidth(map), ImageHeight(map), 0.0);
    }
    d.StartObjective = replaced.F;
    d.StartIntra = replaced.Intra;
    d.StartExtra = replaced.Extra;
}

// The search of the GPU library from `map`; false, with the context dropped and the fallback in
// the back end's text, when it failed. The verdict compares the CPU objectives of the replaced and
// of the returned map, also after a search in another precision; the library reports no end
// reason, so a search that stopped before the pass limit did so by its own rule.
bool SearchOnGpu(TAdvancedDiagnostics& d, std::unique_ptr<TRoddierCudaContext>& gpu, const TAdvancedOptions& options,
                 TDoubleImage& map, TSearchObjective& current, const TDoubleImage& startMap, const TIntArray& px,
                 const TIntArray& py, const TSearchObjectiveFunction& objective, std::string& reason, TSearchEnd& ended,
                 int32_t& evaluations)
{
    TSearchObjective start, final;
    int32_t gpuEvaluations = 0;
    if (!RunGpuOptimization(*gpu, options, map, start, final, d.Passes, gpuEvaluations, reason))
    {
        gpu.reset();
        d.BackendText = "CPU fallback: " + reason;
        return false;
    }
    d.OptimizerText += " (CUDA)";
    evaluations += gpuEvaluations;
    current = objective(map);
    ++evaluations;
    ended.Accepted = MapMoved(startMap, map, px, py) ? 1 : 0;
    ended.Converged = d.Passes < options.MaxPasses;
    return true;
}

// The map of a `matched` model's fit on the pair's mask: the map carried over, less what of the
// seed's rest beyond its terms on the model's pupil (`rest`, which the map holds) the terms on the
// pair's mask take up. The pair's mask is an inner part of the model's pupil, on which that rest
// is no longer orthogonal to the terms: the SOR's error of order 7 and 8 on the 35 %-obstructed
// pair then moved Z(6,0) by 1.3 nm at order 6.
TDoubleImage MatchedFitMap(const TDoubleImage& map, const TDoubleImage& rest, const TModelGeometry& matched,
                           const TByteMask& mask, int32_t order)
{
    TDoubleImage out = MapOnMask(map, matched.Mask, matched.Calibration, mask), modal;
    if (!ModalPart(MapOnMask(rest, matched.Mask, matched.Calibration, mask), mask, order, modal))
        return out;
    TIntArray px, py;
    MaskSampleCoordinates(mask, px, py);
    for (size_t i = 0; i < px.size(); ++i)
        out[py[i]][px[i]] -= modal[py[i]][px[i]];
    RemoveMeanOnPupil(out, px, py);
    return out;
}

// The fit's result: the fitted map on the pair's mask (as the SOR result, whatever mask the
// `matched` model had) when the fit improved, else the seed; halved for an autocollimation set-up.
TWavefrontResult FitOrSeed(TAdvancedDiagnostics& d, const TDoubleImage& map, const TDoubleImage& rest,
                           const TByteMask& mask, const TModelGeometry* matched, const TAdvancedOptions& options,
                           TWavefrontResult seed)
{
    TWavefrontResult fitted;
    if (d.Improved)
    {
        fitted = matched ? FitResultFromMap(MatchedFitMap(map, rest, *matched, mask, options.ZernikeOrder), mask,
                                            options, seed)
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
    return fitted;
}

// The planes' defocus the search ended with, as the report shows it.
void ReportModelDefocus(TAdvancedDiagnostics& d, double defocusMm, int32_t sign)
{
    d.IntraDefocusMm = d.ExtraDefocusMm = defocusMm;
    d.IntraSignedDefocusMm = -sign * defocusMm;
    d.ExtraSignedDefocusMm = sign * defocusMm;
}

} // namespace

// A defocus derived from the disc's measured edge is off by a few per cent (the edge of a
// diffracted, blurred disc is not the geometric one), which the images show clearly; the fit
// then searches the defocus mode as well.
bool SearchesDefocus(const TRoddierCalibration& calibration, const TAdvancedOptions& options)
{
    return options.IncludeDefocus || !calibration.DefocusSpecified;
}

bool AdvancedFitImproved(double startObjective, double finalObjective)
{
    return startObjective * kImprovedFactor > finalObjective;
}

std::string AdvancedFitKeptReason(const TSearchEnd& end, const TSearchObjective& seed, const TSearchObjective& final,
                                  int32_t passes, const TAdvancedOptions& options)
{
    if (end.Unsupported)
        return platform::Format("the images support none of the search's changes (%d passes): taking each back "
                                "raised the joint objective by less than 0.5 %% or lowered one image's part, and "
                                "(outside tilt and coma) by less than 0.2 %% or with one image's part under a "
                                "quarter of the rise",
                                {passes});
    if (end.Accepted == 0)
        return platform::Format("no trial step of the search lowered the objective (%d passes)", {passes});
    if (!end.Converged)
        return platform::Format(
            "the search was still moving after %d passes (objective %s there; %s)",
            {passes, ExpText(final.F, 5),
             options.Optimizer == TAdvancedOptimizer::aoAdaptiveParabolic
                 ? "raise the passes"
                 : "raise the passes or use the adaptive parabolic optimizer"});
    // Both images must agree better, each within the tolerance a trial has.
    const bool intra = final.Intra > seed.Intra * kSearchPlaneTolerance,
               extra = final.Extra > seed.Extra * kSearchPlaneTolerance;
    if (intra || extra)
        return platform::Format("the %s image agrees worse at the search's end than at the seed (objective %s -> %s)",
                                {intra ? "INTRA" : "EXTRA", ExpText(intra ? seed.Intra : seed.Extra, 5),
                                 ExpText(intra ? final.Intra : final.Extra, 5)});
    if (!AdvancedFitImproved(seed.F, final.F))
        return "the search lowered the objective by less than a part in 10^9";
    return "";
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
                               TAdvancedDiagnostics& diagnostics, const TRoddierSolverSettings& settings)
{
    TAdvancedDiagnostics& d = diagnostics;
    d = TAdvancedDiagnostics{};
    d.Settings = settings;
    d.BackendText = "CPU";
    const double t0 = ProfileNowMs();
    const double objective0 = ProfileInclusiveMs(TProfilePhase::ppDMObjective);
    const int64_t fft0 = ProfileFFTCount();

    ValidateAdvancedInput(intra, extra, mask, instrument, calibration, options);
    const int32_t sign = options.DefocusSign < 0 ? -1 : 1;

    double t = ProfileNowMs();
    TWavefrontResult seed = SolveSeed(d, intra, extra, mask, calibration, options, settings);
    d.SorMs = Elapsed(t);

    // The forward correction of the seed against the diffraction model, when asked; its failures
    // are reported in ForwardText and do not stop the fit.
    if (const int32_t forward = settings.SorForwardIterations; forward >= 1)
    {
        TSORForwardDiagnostics fd;
        SorForwardCorrection(intra, extra, mask, instrument, calibration, options, forward, seed, fd, settings);
        d.ForwardText = fd.Message;
        d.ForwardMs = fd.ElapsedMs;
    }

    // Set-up: the model's geometry (the pair's own, or for a defocus derived from the disc the one
    // whose disc edges are the images'), pupil pixels, start map, observed images, grid, model.
    // A search that cannot end by its own rule is not run, and the model is not matched for it.
    const std::string cannotEnd = SearchCannotEnd(options);
    t = ProfileNowMs();
    int32_t evaluations = 0;
    TModelGeometry derived;
    std::string mismatch;
    const bool matched = cannotEnd.empty() && DerivesDefocus(calibration, options) &&
                         DerivedModel(intra, extra, mask, instrument, calibration, options, seed, derived, mismatch,
                                      evaluations, settings);
    const TByteMask& modelMask = matched ? derived.Mask : mask;
    const TRoddierInstrument& modelInstrument = matched ? derived.Instrument : instrument;
    const TRoddierCalibration& modelCalibration = matched ? derived.Calibration : calibration;
    FillPlaneDefocus(d, options, modelCalibration, sign);
    TIntArray px, py;
    TDoubleImage map, observedIntra, observedExtra;
    TSimContext ctx;
    SetUpModel(d, ctx, px, py, observedIntra, observedExtra, intra, extra, modelMask, modelInstrument, modelCalibration,
               options, sign, settings);
    if (matched)
        DescribeMatchedModel(d, calibration, mask);
    d.SetupMs = Elapsed(t);

    t = ProfileNowMs();
    d.DefocusIncluded = SearchesDefocus(modelCalibration, options);
    TModes modes;
    {
        const TProfileScope scope(TProfilePhase::ppDMBasis);
        BuildModeBasis(modes, modelMask, options.ZernikeOrder, d.DefocusIncluded, px, py);
    }
    // The basis alone is the fit's mode count. The search's modes (for the CPU and the GPU search
    // alike): for the adaptive search run to its end the basis and the nuisance tilt, for the fixed
    // steps the basis (a step of 5 or 10 nm of tilt lowers the objective a little, along a
    // direction the images hardly determine).
    d.ModeCount = int32_t(modes.size());
    const bool adaptive = options.Optimizer == TAdvancedOptimizer::aoAdaptiveParabolic;
    if (adaptive)
        AppendNuisanceTilt(modes, modelMask, px, py);
    d.BasisMs = Elapsed(t);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    d.GpuEstimateMiB = nan;
    d.GpuFreeMiB = -1;
    d.GpuTotalMiB = d.GpuContextMiB = d.GpuFftWorkMiB = nan;
    d.OptimizerText = adaptive ? "adaptive parabolic" : "fixed step";

    // The start: the objective of the seed's map, the map the result replaces, and the map the
    // search starts from (on the CPU, for the CPU and the GPU search alike).
    const TSearchObjectiveFunction objective = [&](const TDoubleImage& m)
    {
        TSearchObjective f;
        f.F = JointObjective(ctx, m, observedIntra, observedExtra, f.Intra, f.Extra);
        return f;
    };
    TSearchObjective current, replaced;
    TDoubleImage rest; // the seed's map beyond the terms the search starts from
    FitStart(d, ctx, map, rest, current, replaced, matched ? derived.Seed : seed, cannotEnd.empty(), modelMask,
             modelCalibration.DiscRadiusPx, options.ZernikeOrder, px, py, intra, extra, observedIntra, observedExtra,
             objective, evaluations);
    // A defocus derived from the measured disc and not matched to the images' disc edges is checked
    // against them; a given one is the user's word.
    if (cannotEnd.empty() && !calibration.DefocusSpecified && !matched && mismatch.empty())
        mismatch = ModelGeometryMismatch(ctx, map, intra, extra, instrument, calibration, options, evaluations);
    const bool search = cannotEnd.empty() && mismatch.empty();

    std::string reason;
    std::unique_ptr<TRoddierCudaContext> gpu;
    // The blur again at each pass's map, when the start's images were blurred: the search's terms
    // move the model's disc edges as well. Sharp images stay sharp.
    const bool blurred = d.BlurIntraPx > 0 || d.BlurExtraPx > 0;
    // A defocus matched to the disc edges follows the search's map as well (on the CPU: the GPU
    // library's search keeps the model it was given).
    double modelDefocusMm = d.IntraDefocusMm;
    TSearchNuisanceFit nuisance;
    if (blurred || matched)
        nuisance = [&](const TDoubleImage& m, TSearchObjective& at)
        {
            const bool blurMoved =
                blurred && RefitSeeingBlur(d, ctx, m, observedIntra, observedExtra, modelCalibration.DiscRadiusPx,
                                           objective, at, evaluations);
            const bool defocusMoved = matched && FitMatchedDefocus(ctx, modelDefocusMm, m, observedIntra, observedExtra,
                                                                   modelMask, modelInstrument, modelCalibration,
                                                                   options, d.PupilStepMm, settings, at, evaluations);
            return blurMoved || defocusMoved;
        };
    // The GPU library reads its planes at the map's pixels: images the registration resampled at
    // a fraction of a pixel are searched here, as blurred ones are.
    if (search && (Resampled(ctx.Planes[0]) || Resampled(ctx.Planes[1])))
        reason = platform::Format(
            "the GPU model reads no resampled image (INTRA %.2f / %.2f px, EXTRA %.2f / %.2f px)",
            {ctx.Planes[0].ResampleX, ctx.Planes[0].ResampleY, ctx.Planes[1].ResampleX, ctx.Planes[1].ResampleY});
    else if (search)
        gpu = PrepareGpu(d, ctx, px, py, modes, map, observedIntra, observedExtra, reason);
    // The GPU library's model is the sharp one: a model blurred for the seeing searches here.
    if (gpu && blurred)
    {
        gpu.reset();
        reason = platform::Format("the GPU model has no seeing blur (%.2f / %.2f px)", {d.BlurIntraPx, d.BlurExtraPx});
    }
    if (!gpu)
        d.BackendText = reason.empty() ? "CPU" : "CPU fallback: " + reason;

    bool gpuSearched = false;
    TSearchEnd ended;
    const TDoubleImage startMap = map.Clone();
    const double startBlur[2] = {d.BlurIntraPx, d.BlurExtraPx};
    t = ProfileNowMs();
    {
        const TProfileScope scope(TProfilePhase::ppDMSearch);
        if (gpu)
            gpuSearched =
                SearchOnGpu(d, gpu, options, map, current, startMap, px, py, objective, reason, ended, evaluations);
        if (!gpuSearched && search)
            RunCpuSearch(map, current, modes, px, py, options, objective, d.Passes, evaluations, &ended, nuisance);
        if (adaptive && ended.Converged && ended.Accepted > 0)
            if (!KeepSupportedChanges(map, current, startMap, modes, ended, px, py, objective, evaluations))
            {
                ended.Accepted = 0; // the seed, as of a search that moved nothing
                ended.Unsupported = true;
            }
        // The seed and the result are compared on one model: the blur and the defocus the search
        // ended with.
        if (d.BlurIntraPx != startBlur[0] || d.BlurExtraPx != startBlur[1] || modelDefocusMm != d.IntraDefocusMm)
        {
            replaced = SeedObjective(startMap, rest, px, py, objective, evaluations);
            d.StartObjective = replaced.F;
            d.StartIntra = replaced.Intra;
            d.StartExtra = replaced.Extra;
        }
        RemoveMeanOnPupil(map, px, py);
        AddSeedRest(map, current, rest, ended.Accepted > 0, replaced, px, py, objective, evaluations);
    }
    d.SearchMs = Elapsed(t);
    if (modelDefocusMm != d.IntraDefocusMm)
        ReportModelDefocus(d, modelDefocusMm, sign);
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
    if (!search)
        d.KeptText = "no search: " + (cannotEnd.empty() ? mismatch : cannotEnd);
    else
        d.KeptText = AdvancedFitKeptReason(ended, replaced, current, d.Passes, options);
    d.Improved = d.KeptText.empty();
    t = ProfileNowMs();
    TWavefrontResult fitted = FitOrSeed(d, map, rest, mask, matched ? &derived : nullptr, options, std::move(seed));
    d.FinishMs = Elapsed(t);
    d.ZernikeCount = int32_t(fitted.Coefficients.size());

    d.ObjectiveMs = gpuSearched ? d.SearchMs : ProfileInclusiveMs(TProfilePhase::ppDMObjective) - objective0;
    d.FftCount = gpuSearched ? 2 * int64_t(d.Evaluations) : ProfileFFTCount() - fft0;
    d.LargestFftGrid = d.GridSize;
    d.TotalMs = Elapsed(t0);
    result = std::move(fitted);
}

} // namespace roddier
