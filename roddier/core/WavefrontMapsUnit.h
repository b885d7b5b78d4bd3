#pragma once
// The four derived maps of a solved pair (the raw dense wavefront, the raw map minus the removed
// modes, the used modes alone, the raw map minus all fitted modes), their RMS and PV over the
// pupil mask, and the "Maps and metrics" text block of the result and the protocol. The maps go
// through the process-wide Zernike basis cache, so the three modal kinds of one result share one
// basis build. The input result is never modified.

#include "roddier/shared/RoddierCore.h"

#include <cstdint>
#include <string>

namespace roddier
{

enum class TWavefrontMapKind
{
    wmkRaw,
    wmkCorrected,
    wmkModal,
    wmkResidual
};

std::string WavefrontMapKindName(TWavefrontMapKind kind);
// The largest N of the coefficient list, -1 when it is empty.
int32_t MaxZernikeIndex(const TWavefrontResult& result);
// The names of the modes that are not used, in list order, joined by ", ", or "none".
std::string RemovedModesText(const TWavefrontResult& result);

// W x H like the result's wavefront, 0 outside the mask. False with "No wavefront map.", "No
// Zernike coefficients." or "Zernike basis not available for this mask.".
bool BuildWavefrontMap(const TWavefrontResult& result, TWavefrontMapKind kind, TDoubleImage& map, std::string& error);
// RMS about the mean (divided by n) and PV over the finite map values at the non-zero mask bytes
// that the mask covers; False (both 0) when there is none or the row counts differ.
bool MaskedMapMetrics(const TDoubleImage& map, const TByteMask& mask, double& rmsNm, double& pvNm);
// The lines of the block, each beginning with `prefix` and ending with a line break.
void WavefrontMapsReport(std::string& text, const TWavefrontResult& result, TWavefrontMapKind displayKind,
                         const std::string& displayLabel, const std::string& prefix);

} // namespace roddier
