#pragma once
// A Foucault (knife-edge) test of a concave mirror through a Couder mask: the mirror and its
// test set-up, the zones of the mask, the runs of knife readings, and their evaluation into the
// surface, the reference sphere, the best-fit conic, the Strehl ratio, Monte Carlo uncertainties,
// the astigmatism of runs on two axes, a reliability grade and the wavefront map.
//
// Steps of EvaluateFoucault: validate the mirror and zones; pick the runs that read at least two
// zones; fit a zero per run and average the runs zone by zone; turn the zone readings into slope
// errors against the target conic; integrate them along the radius on a 1001-point grid; choose
// the reference sphere (least RMS or least PV); derive the wavefront figures, the Millies-Lacroix
// test and the best conic; propagate the reading errors by Monte Carlo; evaluate the astigmatism
// (each axis also alone); grade the result and collect warnings.
//
// Lengths are mm, the wavelength nm, heights in results nm; a missing reading is NaN. Numbers in
// texts use a point whatever the locale. The Monte Carlo generator is process-wide state: it is
// reseeded at the start of every Monte Carlo run so that the same data give the same
// uncertainties, and evaluations must not run on two threads at once (the analyser evaluates in
// its GUI thread).

#include "framework/image/shared/OrvoTypes.h"
#include "platform/classlib/Exception.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace foucault
{

using framework::TByteMask;
using framework::TDoubleMatrix;
using framework::TDoubleVector;

// Raised by the routines of the Foucault engine that cannot go on (never for ordinary bad data,
// which an evaluation reports in its result).
class EFoucaultError : public platform::Exception
{
public:
    using platform::Exception::Exception;
};

enum class TFoucaultSource : int32_t
{
    fsMoving,
    fsFixed
};

enum class TZoneCenterMode : int32_t
{
    zcMean,
    zcRMS
};

enum class TReferenceMode : int32_t
{
    rmMinRMS,
    rmMinPV
};

enum class TFoucaultReliability : int32_t
{
    frLow,
    frLimited,
    frNormal,
    frHigh
};

struct TFoucaultMirror
{
    double DiameterMm = 200;
    double RocMm = 2000;
    double ConicTarget = -1;
    double ObstructionMm = 0;
    double WavelengthNm = 550;
    TFoucaultSource Source = TFoucaultSource::fsMoving;
    TZoneCenterMode ZoneCenter = TZoneCenterMode::zcMean;
    bool ReadingsIncreaseAway = true;
    TReferenceMode Reference = TReferenceMode::rmMinRMS;
    double ReadingErrorMm = 0.02;

    bool operator==(const TFoucaultMirror&) const = default;
};

struct TCouderZone
{
    double InnerMm = 0;
    double OuterMm = 0;

    bool operator==(const TCouderZone&) const = default;
};
using TCouderZones = std::vector<TCouderZone>;

struct TReadingRun
{
    std::string Name;
    bool Enabled = true;
    bool FromImages = false;
    bool FromSingle = false;
    int32_t Axis = 0;
    TDoubleVector Values; // per zone, NaN = not read; a missing tail is not read
    TDoubleVector Sigmas; // per zone, meaningful only with one value per zone
};
using TReadingRuns = std::vector<TReadingRun>;

struct TZoneResult
{
    bool Used = false;
    double CentreMm = 0;
    double IdealMm = 0;
    double MeasuredMm = 0;
    double DiffMm = 0;
    double SigmaMm = 0;
    int32_t ReadingCount = 0;
    double SlopeError = 0;
    double TaMm = 0;
    double TolMm = 0;
    double SurfaceNm = 0;
};
using TZoneResults = std::vector<TZoneResult>;

struct TFoucaultResult
{
    bool Ok = false;
    std::string ErrorText;
    TZoneResults Zones;
    int32_t RunsUsed = 0;
    int32_t ZonesMeasured = 0;
    TDoubleVector RunZeros;
    std::vector<std::string> RunNames;
    TDoubleVector ProfileR;
    TDoubleVector ProfileNm;
    double SurfacePvNm = 0;
    double SurfaceRmsNm = 0;
    double WavefrontPvNm = 0;
    double WavefrontRmsNm = 0;
    double Strehl = 0;
    double ReferenceShift = 0;
    double BestConic = 0;
    double BestConicSigma = 0;
    double ConicPercent = 0;
    double SigmaPvNm = 0;
    double SigmaRmsNm = 0;
    double SigmaStrehl = 0;
    bool MultiRun = false;
    bool FromSeries = false;
    bool FromSingleImage = false;
    bool MlPassed = false;
    double MlRatioRef = 0;
    double MlRatioBest = 0;
    double MlShiftMm = 0;
    bool AstigValid = false;
    int32_t AstigRuns0 = 0;
    int32_t AstigRuns90 = 0;
    double AstigDeltaRMm = 0;
    double AstigDeltaRSigmaMm = 0;
    double AstigPvNm = 0;
    double AstigRmsNm = 0;
    double AstigPvSigmaNm = 0;
    double AstigAmplitudeNm = 0;
    bool AstigSignificant = false;
    std::string AstigText;
    double TotalPvNm = 0;
    double TotalRmsNm = 0;
    double TotalStrehl = 0;
    std::array<double, 2> AxisPvNm{};
    std::array<double, 2> AxisRmsNm{};
    std::array<double, 2> AxisConic{};
    TFoucaultReliability Reliability = TFoucaultReliability::frLow;
    std::string ReliabilityText;
    std::string Warnings;
};

constexpr int32_t FoucaultProfilePoints = 1001;
constexpr int32_t FoucaultMaxZones = 20;

// --- Data model and geometry -------------------------------------------------------------------

TFoucaultMirror DefaultFoucaultMirror();
// The first problem found, "" when the data may be evaluated.
std::string ValidateFoucault(const TFoucaultMirror& mirror, const TCouderZones& zones);
double ZoneCentre(const TFoucaultMirror& mirror, const TCouderZone& zone);
// Replaces `zones` by `count` zones of equal area from `innerRadius` to the edge.
void MakeEqualAreaZones(TCouderZones& zones, int32_t count, double diameter, double innerRadius);
// 0 for a run on the 0 degree axis, 1 for the 90 degree axis.
int32_t RunAxisClass(const TReadingRun& run);

// The conic with its vertex at the origin and its axis towards the centre of curvature.
double ConicSag(double r, double R, double K);
double ConicSlope(double r, double R, double K);
double NormalIntercept(double r, double R, double K);
double FixedSourceCrossing(double r, double R, double K);
// The ideal knife reading of a zone centred at r, relative to the paraxial centre of curvature.
double IdealReading(const TFoucaultMirror& mirror, double r, double K);
double TargetReading(const TFoucaultMirror& mirror, double r);

// --- Evaluation --------------------------------------------------------------------------------

// Never raises for bad data: Ok false and ErrorText say why. The inputs are not changed.
TFoucaultResult EvaluateFoucault(const TFoucaultMirror& mirror, const TCouderZones& zones, const TReadingRuns& runs);
// The result's surface profile (nm) at radius r, linear between grid points.
double ProfileValueAt(const TFoucaultResult& result, double r);
// The radii of the profile grid of the mirror.
TDoubleVector ProfileRadii(const TFoucaultMirror& mirror);
// Removes the best-fitting r^2 term of a surface profile (mm) on the mirror's grid and gives the
// wavefront PV and RMS of the rest (nm). Raises EFoucaultError for a profile of another length.
void ReferenceProfile(const TDoubleVector& profile, const TFoucaultMirror& mirror, double& wavefrontPvNm,
                      double& wavefrontRmsNm);

// The work record of one profile.
struct TProfileCalc
{
    int32_t Count = 0;
    TDoubleVector Radii;
    TDoubleVector SlopeDiff;
    TDoubleVector SlopeDeriv;
    TDoubleVector SurfaceMm;
    double ReferenceShift = 0;
    double PvMm = 0;
    double RmsMm = 0;
};

// The profile grid of a mirror: radii and trapezoid area weights (nothing inside the obstruction).
struct TProfileGrid
{
    TDoubleVector R;
    TDoubleVector W;
};
TProfileGrid BuildProfileGrid(const TFoucaultMirror& mirror);

// The steps of the evaluation, reachable for tests and for the Foucaultgram units.
TProfileCalc PrepareProfileCalc(const TFoucaultMirror& mirror, const TDoubleVector& h, const TDoubleVector& ideal,
                                const TDoubleVector& means, const std::vector<bool>& used, double& offset);
void FitReference(const TFoucaultMirror& mirror, const TProfileGrid& grid, TProfileCalc& calc);
double InterpolateZones(const TDoubleVector& xs, const TDoubleVector& ys, int32_t n, double x);
TDoubleVector IntegrateOnGrid(const TProfileGrid& grid, const TDoubleVector& xs, const TDoubleVector& ys, int32_t n);
void WeightedProfileStats(const TProfileGrid& grid, const TDoubleVector& values, double& pv, double& rms, double& mean);
// The worst transverse aberration in tolerance units when all intercepts move by a further t.
double MilliesLacroixRatio(const TProfileCalc& calc, double R, double tolerance, double obstructionRadius, double t);
void MilliesLacroixBestFocus(const TProfileCalc& calc, double R, double tolerance, double obstructionRadius,
                             double& ratio, double& shift);
void FitBestConic(const TFoucaultMirror& mirror, const TDoubleVector& h, const TDoubleVector& means,
                  const TDoubleVector& weights, const std::vector<bool>& used, double& conic, double& sigma);
// The middle value after an insertion sort (mean of the two middle values for an even count);
// NaN for no values.
double SortedMedian(TDoubleVector values);
// The run's reading of a zone, NaN past the end of its values.
double RunReading(const TReadingRun& run, int32_t zone);

// --- Uncertainties and map ---------------------------------------------------------------------

// The Monte Carlo generator: Knuth's MMIX linear congruential step, the upper 53 bits centred in
// their interval, Box-Muller with the cosine branch. The state is 12345 at start-up and at the
// start of every Monte Carlo run.
double McUniform();
double McGauss();
void McSetState(uint64_t state);
uint64_t McState();

// The wavefront map (nm) on an n x n grid with its mask (1 inside the annulus of the mirror).
void BuildFoucaultWavefrontMap(const TFoucaultResult& result, const TFoucaultMirror& mirror, int32_t n,
                               TDoubleMatrix& map, TByteMask& mask);

} // namespace foucault
