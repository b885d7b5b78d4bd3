#pragma once
// What a set of Ronchigrams can measure and how far its result can be trusted: the reliability
// grade from the layout of the set and the validation, the one-line reliability and
// configuration texts, the per-mode measurability texts, the advice after a failed or warning
// validation, and the lines of the protocol's configuration and limitations section. Pure
// functions of their arguments.

#include "ronchi/shared/RonchiFit.h"
#include "ronchi/shared/RonchiValidation.h"

#include <string>
#include <vector>

namespace ronchi
{

// Ordered; the names are those of the interferogram grades of the same rank.
enum class TRonchiReliability : int32_t
{
    rlLow = 0,
    rlLimited = 1,
    rlNormal = 2,
    rlHigh = 3
};

std::string RonchiReliabilityName(TRonchiReliability grade);
TRonchiReliability SetLayoutGrade(const TRonchiSetLayout& layout);
bool AstigmatismUndetermined(const TRonchiFitResult& result);
TRonchiReliability SetAllowedGrade(const TRonchiFitResult& result);
TRonchiReliability ResultReliability(const TRonchiFitResult& result, bool validated,
                                     const TRonchiValidationResult& validation);
std::string ReliabilityText(const TRonchiFitResult& result, bool validated, const TRonchiValidationResult& validation);
// The protocol's WARNING line; empty when there is nothing to warn about.
std::string RonchiReliabilityLine(const TRonchiObservations& observations, const TRonchiFitResult& result,
                                  bool validated, const TRonchiValidationResult& validation);
std::string ConfigurationText(const TRonchiSetLayout& layout);
std::string SidesText(int32_t before, int32_t behind);
bool CheckFailed(const TRonchiValidationResult& validation, const std::string& name);
std::string ValidationAdvice(bool validated, const TRonchiValidationResult& validation);
std::string LineCountZNote(const TRonchiFitResult& result);
std::string ModeMeasurabilityText(const TRonchiFitResult& result, int32_t index);
std::string ModeStatusText(const TRonchiFitResult& result, int32_t index);
// Appends the lines of the configuration and limitations section.
void WriteCapabilities(const TRonchiObservations& observations, const TRonchiFitResult& result, bool validated,
                       const TRonchiValidationResult& validation, std::vector<std::string>& lines);

} // namespace ronchi
