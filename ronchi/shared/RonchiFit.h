#pragma once
// The numerical engine of the joint Ronchigram fit. It fits a model of the Ronchi test directly
// to the pixel intensities of up to eight Ronchigrams at once: one set of Zernike coefficients
// shared by all images, eleven parameters per image (grating offset, distance and angle
// corrections, dark level, contrast, three contrast gradients, line blur, duty, veil) and one
// common grating shift and rotation. In order:
//   1. BuildFitContext turns the observations into pupil pixels with the mode slopes;
//   2. SetFreeParameters and SetPriorWeights choose the free parameters and the prior weights;
//   3. LevenbergMarquardt minimises the sum of squares within ClampParameters' bounds, with
//      EvaluateResiduals forming the residuals and the normal equations in parallel pixel blocks;
//   4. ModeDiagnostics gives the uncertainty and the largest correlation of the fitted modes.
//
// Units: pupil positions in mm (X, Y) or normalised (U, V; the pupil edge is the unit circle),
// grating positions in mm, angles in radians inside the engine, intensities in the units of the
// prepared images, mode coefficients in nm.
//
// Threads: EvaluateResiduals runs its pixel blocks through RonchiParallelFor; each block writes
// only its own slice of the residuals and its own normal-equation arrays, which the calling
// thread merges in block order, so the result does not depend on the thread count. Several fits
// may run at once on separate contexts.

#include "framework/image/shared/OrvoTypes.h"
#include "roddier/shared/RoddierCore.h"
#include "ronchi/shared/RonchiForward.h"
#include "ronchi/shared/RonchiParallel.h"
#include "ronchi/shared/RonchiTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ronchi
{

using framework::TDoubleMatrix;
using framework::TDoubleVector;
using framework::TIntArray;

// One prepared Ronchigram.
struct TRonchiObservation
{
    std::string Name;
    TDoubleImage Image; // normalised intensity
    TByteMask Mask;     // pupil pixels used by the fit (non-zero)
    TRonchiPupilGeometry Pupil;
    // As entered for this image: the sign of Distance is the side of focus, LineBlur the start
    // value of the blur.
    TRonchiGrating Grating;
    bool VeilGradient = false; // the image shows a veil: allows the veil term
};
using TRonchiObservations = std::vector<TRonchiObservation>;

struct TRonchiFitOptions
{
    TRonchiOptics Optics;
    TIntArray ModeN = {2, 2, 3, 3, 4};
    TIntArray ModeM = {-2, 2, -1, 1, 0};
    bool FitCommonOffset = true;
    bool FitCommonRotation = true;
    bool PositionFree = false;
    bool AngleFree = false;
    double PositionTol = 0.02;      // mm
    double SamePositionTol = 0.002; // mm
    double AngleTol = 0.5;          // degrees
    double SigmaLimit = 15;         // nm
    bool KeepMaps = false;
    bool FitLineBlur = true;
    bool FitDuty = true;
    bool FitContrastGradient = true;
    bool FitVeil = true;
    int32_t MaxIterations = 80;
    int32_t ExtraStarts = 6;
    bool ExcludeComa = false;
    bool ExcludeAstigmatism = false;
    bool ExcludeSpherical = false;
    int32_t MapSize = 241;
    TDoubleVector InitialModes;
    bool DropUnmeasurableAstigmatism = true;
    double SphericalScan = 600; // nm
    double StartSpread = 120;   // nm
    int32_t RandomSeed = 1000;
    TRonchiProgress* Progress = nullptr;
    std::string PupilWarning;
    bool PupilRadiusMismatch = false;
};

TRonchiFitOptions DefaultFitOptions();

// The fit of one image.
struct TRonchiImageFit
{
    std::string Name;
    double Distance = 0;    // fitted z_i + common shift + own correction, mm
    double Offset = 0;      // mm
    double NormalAngle = 0; // fitted, degrees
    double DarkLevel = 0;
    double Contrast = 0;
    double LineBlur = 0;
    double Duty = 0;
    double GradientX = 0;
    double GradientY = 0;
    double GradientR = 0;
    double Veil = 0;
    double Residual = 0;    // RMS of the image's residuals
    double Correlation = 0; // of image and model over the pupil
    double ProfileResidual = 0;
    double NoiseAlongLines = 0;
    int32_t NoiseStep = 0;
    double PhaseRange = 0;
    double Modulation = 0;
    double Structure = 0;
    TDoubleImage ModelImage;
    TDoubleImage ResidualImage;
    TDoubleImage PhaseImage;
    TDoubleImage CleanResidualImage;
};

// How the images cover line directions and sides of focus.
struct TRonchiSetLayout
{
    int32_t ImageCount = 0;
    int32_t GroupCount = 0;
    TDoubleVector GroupNormal; // degrees in [0, 180)
    TIntArray GroupBefore;
    TIntArray GroupBehind;
    TIntArray ImageGroup;
    bool BothSidesInGroup = false;
    bool OneSideOnly = false;
    bool SidesConsistent = false;
    bool Astig0Unmeasurable = false;
    bool Astig45Unmeasurable = false;
    double AstigLeakage = 0;
    double LineAxisAngle = 0; // degrees
};

struct TRonchiFitResult
{
    TRonchiModes Modes;                 // every listed mode; 0 for modes not used
    TDoubleVector Sigma;                // 1-sigma of each used mode, else 0
    std::vector<bool> Fitted;           // measured and used
    std::vector<bool> PoorlyDetermined; // dropped, with an estimate
    TDoubleVector Estimate;
    TDoubleVector EstimateSigma;
    std::vector<bool> Unmeasurable; // the set cannot measure it
    TRonchiSetLayout Layout;
    bool PositionFree = false;
    double MaxCorrelation = 0;
    std::vector<TRonchiImageFit> Images;
    double Cost = 0;
    double RmsResidual = 0;
    int32_t Iterations = 0;
    int32_t Starts = 0;
    double CommonOffset = 0;             // mm
    double CommonRotation = 0;           // degrees
    roddier::TWavefrontResult Wavefront; // the wavefront grid with its annular Zernike re-fit
    std::string Warnings;                // sentences separated by one blank
    std::string PupilWarning;
    bool PupilRadiusMismatch = false;
};

// The measurement: one to eight Ronchigrams to Zernike terms with uncertainties, in stages
// (photometry and geometry, a start scan of spherical aberration, perturbed starts of the full
// fit), dropping the modes the images do not determine. False with the reason in `error`.
// Reentrant: concurrent calls with separate arguments are allowed.
bool FitRonchigrams(const TRonchiObservations& observations, const TRonchiFitOptions& options, TRonchiFitResult& result,
                    std::string& error);
TRonchiSetLayout AnalyzeSetLayout(const TRonchiObservations& observations);
// Appends the warning sentences of a fit result (dropped, unmeasurable and undetermined modes,
// one orientation, line leakage, correlations, poor images) to result.Warnings.
void AddFitWarnings(const TRonchiObservations& observations, const TRonchiFitOptions& options, bool twoDirections,
                    TRonchiFitResult& result);
std::string AstigmatismModeName(bool zeroDegrees);
int32_t SphericalScanStarts(const TRonchiFitOptions& options);
// Progress units of one FitRonchigrams call.
int32_t FitWorkUnits(int32_t imageCount, const TRonchiFitOptions& options);
// The angle between two line directions, folded into 0 .. 90 degrees.
double LineAngleDifference(double a, double b);
// Appends with one blank when text is not empty.
void AppendSentence(std::string& text, const std::string& sentence);
// The grid of the measured modes and its annular Zernike re-fit (the Roddier core's, under the
// shared lock: its basis cache is process-wide). Signal holds a zero map of the grid's size,
// Wavefront the modes' W in nm, FilteredMap the quality terms (tilt and defocus always removed,
// coma, astigmatism and spherical aberration when their flag is set). Raises the fit's errors.
roddier::TWavefrontResult BuildRonchiWavefront(const TRonchiModes& modes, int32_t mapSize, bool excludeComa,
                                               bool excludeAstigmatism, bool excludeSpherical, double obstruction);

// One pupil pixel.
struct TPix
{
    double X = 0; // mm
    double Y = 0;
    double U = 0; // normalised
    double V = 0;
    double Intensity = 0;
};

struct TImageData
{
    std::vector<TPix> Pixels;          // row-major order
    std::vector<TDoubleVector> SlopeX; // [mode][pixel], dimensionless per nm of coefficient
    std::vector<TDoubleVector> SlopeY;
    double LinesPerMm = 0;
    double Distance = 0;    // entered z_i, mm
    double NormalAngle = 0; // entered phi_i, rad
};

struct TFitContext
{
    std::vector<TImageData> Images;
    int32_t ModeCount = 0;
    int32_t ImageCount = 0;
    double FocalLength = 0;
    double PassFactor = 1;
    std::vector<bool> Free; // per parameter
    int32_t PixelCount = 0;
    int32_t ResidualCount = 0; // PixelCount + 3 ImageCount
    double PositionWeight = 0;
    double AngleWeight = 0;
    double SamePositionWeight = 0;
    TIntArray SameDistanceOf; // first earlier image at the same entered distance, else -1
    TRonchiProgress* Progress = nullptr;
};

using TParams = TDoubleVector;

// The parameters of image i start at ImageParamBase(context, i); the offsets within are these.
enum TImageParam : int32_t
{
    ipOffset = 0,
    ipDistance = 1,
    ipAngle = 2,
    ipDark = 3,
    ipContrast = 4,
    ipGradientX = 5,
    ipGradientY = 6,
    ipGradientR = 7,
    ipBlur = 8,
    ipDuty = 9,
    ipVeil = 10,
    ipCount = 11
};
inline int32_t CommonDistanceParam(const TFitContext& c)
{
    return c.ModeCount;
}
inline int32_t CommonAngleParam(const TFitContext& c)
{
    return c.ModeCount + 1;
}
inline int32_t ImageParamBase(const TFitContext& c, int32_t image)
{
    return c.ModeCount + 2 + ipCount * image;
}
inline int32_t ParamCount(const TFitContext& c)
{
    return c.ModeCount + 2 + ipCount * c.ImageCount;
}

// The line profile of one block: a pulse train of open share d centred on integer phases with
// Gaussian-blurred edges, its harmonic factors tabulated once for (sigma, d).
class TLineProfileTable
{
public:
    void Prepare(double sigma, double duty);
    // T and its derivatives by the phase, the blur and the duty at phase p.
    void Evaluate(double p, double& t, double& dtdp, double& dtds, double& dtdd) const;
    double Value(double p) const;
    int32_t Harmonics() const { return int32_t(e_.size()); }

private:
    template <bool kDerivatives> void Sums(double p, double* out) const;

    double sigma_ = 0;
    double duty_ = 0.5;
    TDoubleVector e_;      // exp(-2 (pi k sigma)^2)
    TDoubleVector sOverK_; // sin(k pi d) / k
    TDoubleVector s_;      // sin(k pi d)
    TDoubleVector ks_;     // k sin(k pi d)
    TDoubleVector c_;      // cos(k pi d)
};

TFitContext BuildFitContext(const TRonchiObservations& observations, const TRonchiFitOptions& options);

// Residuals (resized to ResidualCount) and, with the Jacobian, the normal matrix over the free
// parameters and the negated right side, so that the step solves jtj * step = jtr. onlyImage < 0
// evaluates every image and the priors, onlyImage >= 0 only that image's pixels (written at
// their global positions). Returns the cost.
double EvaluateResiduals(const TFitContext& context, const TParams& params, bool withJacobian,
                         const TIntArray& freeIndex, TDoubleVector& residuals, TDoubleMatrix& jtj, TDoubleVector& jtr,
                         int32_t onlyImage);
// The column of every free parameter (in increasing parameter index), -1 for fixed ones.
TIntArray BuildFreeIndex(const TFitContext& context, int32_t& freeCount);
double PixelCost(const TFitContext& context, const TDoubleVector& residuals);
double TrialCost(const TFitContext& context, const TParams& params);
double ImageCost(const TFitContext& context, const TParams& params, int32_t image);

void ClampParameters(const TFitContext& context, TParams& params, const TDoubleVector& signs);
double LevenbergMarquardt(const TFitContext& context, TParams& params, int32_t maxIterations,
                          const TDoubleVector& signs, int32_t& iterations);
void ModeDiagnostics(const TFitContext& context, const TParams& params, TDoubleVector& inflation, TDoubleVector& sigma,
                     double& maxCorrelation, bool& inverseOk);

void SetPriorWeights(TFitContext& context, const TParams& params, const TRonchiFitOptions& options);
// fitted[m]: the mode is still measured (modes beyond the list count as fitted).
void SetFreeParameters(TFitContext& context, const TRonchiObservations& observations, const TRonchiFitOptions& options,
                       const std::vector<bool>& fitted, bool modesFree, bool photometryFree, bool geometryFree);

// ---- Per-image fit diagnostics ----------------------------------------------------------------
// After the joint fit each image gets quality numbers that tell plain noise from structure the
// wavefront model does not explain: the residual left after a free line-profile correction (a
// slightly wrong line shape is not wavefront structure), the pixel noise measured along the
// grating lines (where the model hardly changes), and their ratio to the Ronchigram's modulation.
// Per-pixel lists are in the order of the image's Pixels (row-major mask pixels).

// The grating phase p = u * lines per mm of one pixel and its local contrast C = c_i + G.
void PixelPhaseAndContrast(const TFitContext& context, const TParams& params, int32_t image, int32_t pixel,
                           double& phase, double& contrast);
// The RMS residual of image i after removing, per 1/64 of a grating period, the part of the
// residual proportional to the local contrast. `offset` is the position of the image's first
// residual in `residuals`; phases and cleaned may be null.
double LineProfileResidual(const TFitContext& context, const TParams& params, int32_t image, int32_t offset,
                           const TDoubleVector& residuals, TDoubleVector* phases, TDoubleVector* cleaned);
// Fills NoiseAlongLines, NoiseStep, PhaseRange, Modulation and Structure of `fit`.
void ImageNoiseStats(const TByteMask& mask, const TDoubleVector& phases, const TDoubleVector& cleaned,
                     const TDoubleVector& model, TRonchiImageFit& fit, double profileResidual);
// The element of rank count / 2 after an in-place Hoare partition selection; 0 for count < 1.
double SelectMedian(TDoubleVector& values, int32_t count);

// Gaussian elimination with partial pivoting on copies; false when a pivot's magnitude is below
// 1e-300 or the sizes disagree.
bool SolveRonchiSystem(const TDoubleMatrix& a, const TDoubleVector& b, TDoubleVector& x);

} // namespace ronchi
