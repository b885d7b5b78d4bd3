#pragma once
// The synthetic interferogram in an image control: a centred square of the intensity picture with
// black bars, and the whole road from a reconstruction to that picture.

#include "platform/gui/ImageControl.h"
#include "roddier/shared/InterferogramRender.h"

namespace roddier
{

// Grey levels (intensity clamped to 0 .. 255, rounded) of a square of the smaller canvas side,
// centred, the rest black; samples outside the mask black with `blackOutside`.
void DrawInterferogram(const TDoubleImage& intensity, const TByteMask& mask, platform::TImage* target,
                       bool blackOutside);
// Renders the used-terms map (when asked and present) or the SOR map with the result's mask and
// draws it. Raises the texts of RenderInterferogram and leaves the control unchanged then.
void RenderInterferogramImage(const TWavefrontResult& result, platform::TImage* target,
                              const TInterferogramOptions& options, bool useTermsMap);

} // namespace roddier
