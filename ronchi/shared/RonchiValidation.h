#pragma once
// Validation of a joint Ronchigram fit by re-fits: from random starts, with the set-up perturbed
// by its plausible errors, with five extra modes, on every image alone and with every image left
// out. The re-fits run in parallel on the Ronchi loop; the checks compare their measured modes
// with the base result and grade the structure of the residual against the image noise. Also
// the short status and caveat texts that follow from the verdict.
//
// ValidateRonchiFit runs in the analysis thread; its re-fits work on private copies and share
// only the progress object.

#include "ronchi/shared/RonchiFit.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ronchi
{

// The fit that runs one re-fit, with FitRonchigrams' contract.
using TRonchiRefit = std::function<bool(const TRonchiObservations& observations, const TRonchiFitOptions& options,
                                        TRonchiFitResult& result, std::string& error)>;

struct TRonchiValidationOptions
{
    double PupilRadiusRel = 0.01;
    double AngleDeg = 0.5;
    double ZRel = 0.02;
    double DensityRel = 0.01;
    int32_t Starts = 6;
    double StartAmplitudeNm = 300;
    double ModeChangeLimitNm = 10;
    double CostWindow = 1.02;
    double SpreadLimitNm = 10;
    double LowerCostFactor = 0.999;
    double ModeDifferenceNm = 1.0;
    double SingleImageLimit = 1.5;
    double NoiseSafeguard = 5.0;
    double StructureWarnMany = 0.16;
    double StructureWarnFew = 0.19;
    double LinesThreshold = 3.3;
    double StructureFailLimit = 0.35;
    // Empty: FitRonchigrams. Tests put a fault into one re-fit here.
    TRonchiRefit Refit;
};
TRonchiValidationOptions DefaultValidationOptions();

struct TRonchiCheck
{
    std::string Name;
    bool Evaluated = false;
    bool Passed = false;
    bool Warning = false;
    double Value = 0;
    double Limit = 0;
    std::string Text;
};

// Empty (no checks, false, empty texts) for a result that was not validated.
struct TRonchiValidationResult
{
    std::vector<TRonchiCheck> Checks;
    TDoubleVector SystematicNm;
    TDoubleVector TotalNm;
    bool Ok = false;
    bool Warning = false;
    std::string Summary;
    std::string SuspectImage;
    std::string DeviatingImage;
};

// One re-fit, with its private copies.
struct TRonchiValidationJob
{
    enum class TKind
    {
        jkStart,
        jkGeometry,
        jkModeCount,
        jkSingle,
        jkLeaveOut
    };
    TKind Kind = TKind::jkStart;
    int32_t Index = 0;  // start k, image i, or the geometry detail's image (-1: all images)
    int32_t Sign = 0;   // geometry: -1 or +1
    std::string Detail; // geometry: "pupil", "angle", "z", "density"
    TRonchiObservations Observations;
    TRonchiFitOptions Options;
    bool Ok = false;
    TRonchiFitResult Result;
};

// False with an empty validation when the base result has no modes, false with the stop summary
// when the user stopped it; otherwise true with the checks and the verdict. An error of a re-fit
// is raised again after every worker has ended.
bool ValidateRonchiFit(const TRonchiObservations& observations, const TRonchiFitOptions& fitOptions,
                       const TRonchiFitResult& base, const TRonchiValidationOptions& options,
                       TRonchiValidationResult& validation);

// The re-fits in their order, with their copies (nothing is run).
std::vector<TRonchiValidationJob> ValidationJobs(const TRonchiObservations& observations,
                                                 const TRonchiFitOptions& fitOptions, const TRonchiFitResult& base,
                                                 const TRonchiValidationOptions& options);
// The checks of finished jobs and the verdict (steps after the re-fits; public for tests).
void EvaluateValidation(const TRonchiObservations& observations, const TRonchiFitResult& base,
                        const TRonchiValidationOptions& options, const std::vector<TRonchiValidationJob>& jobs,
                        TRonchiValidationResult& validation);
// Ok, Warning and Summary from the checks.
void ValidationVerdict(TRonchiValidationResult& validation);

// Robust pixel noise from the Laplacian of the masked pixels.
double LaplacianNoise(const TRonchiObservation& observation);
// Standard deviation over the unit disc of the difference of two wavefronts given as modes.
double WavefrontDifference(const TRonchiModes& a, const TRonchiModes& b);

void AddValidationCheck(TRonchiValidationResult& validation, const std::string& name, bool passed,
                        const std::string& text, bool evaluated, double value, double limit);
std::string CheckStatusText(const TRonchiCheck& check);
std::string ValidationStateText(bool validated, bool ok);
std::string ResultStatusText(bool validated, const TRonchiValidationResult& validation);
// The caveat before a wavefront export; empty when there is none.
std::string RonchiCaveatText(const TRonchiObservations& observations, bool validated,
                             const TRonchiValidationResult& validation);

} // namespace ronchi
