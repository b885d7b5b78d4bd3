#pragma once
// Picture export of camera frames: an 8-bit PNG as the frame is shown (through the display
// stretch tables), a 16-bit PNG of the raw samples, a 16-bit baseline TIFF, and an annotated
// picture with the deep-sky objects of a plate-solved frame marked. Raw Bayer frames are
// exported as grey pictures.
//
// Every file is written to a temporary beside its target and then put in its place, so a failed
// export leaves an older file of the same name as it was. Errors raise platform::Exception.

#include "capture/devices/uFrame.h"
#include "capture/pipeline/uStretch.h"
#include "capture/sky/core/OrvoSkyDso.h"
#include "capture/sky/core/OrvoSkySim.h"

#include <cstdint>
#include <string>

namespace capture
{

void ExportPngStretched(const TQVFrame& frame, const TRgbLUT& luts, const std::string& fileName);
// One table for all three colours.
void ExportPngOneLut(const TQVFrame& frame, const TByteLUT& table, const std::string& fileName);
void ExportPngLinear(const TQVFrame& frame, const std::string& fileName);
// Returns the number of annotations drawn.
int32_t ExportPngAnnotated(const TQVFrame& frame, const TRgbLUT& luts, const TOrvoSkyWcs& solution,
                           const TOrvoDsos& dsos, bool asTiff, const std::string& fileName);
void ExportTiff(const TQVFrame& frame, const std::string& fileName);

} // namespace capture
