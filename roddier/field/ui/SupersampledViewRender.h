#pragma once
// The supersampled wavefront views in an image control: the wavefront normalised onto a square
// grid, drawn at four times the control's size by the map or interferogram renderer and reduced
// by averaging 4 x 4 blocks, so that the pupil edge and the fringes look smooth at any size.

#include "platform/gui/ImageControl.h"
#include "roddier/shared/InterferogramRender.h"
#include "roddier/shared/RoddierCore.h"

#include <functional>

namespace roddier
{

// A renderer that draws a wavefront into a control at the control's size.
using TSupersampledDraw = std::function<void(const TWavefrontResult&, platform::TImage*)>;
// Draws an already normalised wavefront with `draw` into an off-screen control of four times the
// target's size (at least 1 x 1) and reduces it into the target; an empty drawing clears it.
void DrawSupersampled(const TWavefrontResult& normalised, platform::TImage* target, const TSupersampledDraw& draw);

// The map (the filtered map when asked for and usable) with its colour scale at display factor 4.
void RenderWavefrontView(const TWavefrontResult& wavefront, platform::TImage* target, bool filtered,
                         double obstruction);
// The synthetic interferogram with the given options.
void RenderInterferogramView(const TWavefrontResult& wavefront, platform::TImage* target,
                             const TInterferogramOptions& options, bool filtered, double obstruction);

} // namespace roddier
