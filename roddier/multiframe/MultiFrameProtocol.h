#pragma once
// The texts of a multi-frame analysis: the protocol built from its statistics alone, the listing
// of its options, the pairing preview shown before anything is computed, and the per-frame status
// texts of the window's frame table. Numbers follow the user's decimal separator
// (platform/classlib/UserDecimal.h); none of these routines changes a result.

#include "platform/classlib/Format.h"
#include "roddier/multiframe/MultiFrameUnit.h"

#include <initializer_list>
#include <string>

namespace roddier
{

// Format with the user's decimal separator in every number written with f, g or e; a number that
// is NaN or infinite is written "n/a".
std::string UserFormat(std::string_view pattern, std::initializer_list<platform::TFormatArg> args);
// "n/a" for NaN and the infinities, else fixed notation with `decimals` decimals (at most 15
// significant digits) and the user's separator.
std::string FixedOrNAText(double value, int32_t decimals);

// Every line followed by CR LF.
std::string WriteMultiFrameProtocol(const TMultiFrameStatistics& statistics);
// Lines joined by CR LF, trailing blanks and line breaks removed; the SOR relaxation and edge mode
// of the solver settings the analysis ran with.
std::string MultiFrameOptionsText(const TMultiFrameOptions& options, const TRoddierSolverSettings& settings);
std::string PairingPreviewText(const TRoddierFrameArray& frames, const TRoddierInstrument& instrument,
                               const TMultiFrameOptions& options, double obstruction);

void ResetFrameStatuses(TRoddierFrameArray& frames);
void ApplyPairResultsToFrames(TRoddierFrameArray& frames, const TRoddierPairResultArray& pairs,
                              const TMultiFrameStatistics& statistics);
void MarkUsedFramesFailed(TRoddierFrameArray& frames, const std::string& text);

} // namespace roddier
