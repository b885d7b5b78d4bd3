#pragma once
// The Ronchi analyser's pictures drawn into image controls: the central window of the PSF in grey
// levels and a synthetic Ronchigram of a wavefront. Each picture is a 24-bit bitmap of the
// control's client size (each side at least 1 pixel); with nothing to draw the picture is
// cleared. GUI thread only.

#include "framework/image/shared/OrvoTypes.h"
#include "platform/gui/ImageControl.h"
#include "roddier/shared/RoddierCore.h"
#include "ronchi/shared/RonchiOptical.h"

#include <cstdint>
#include <string>

namespace ronchi
{

// The PSF window of PsfDisplayWindow at the zoom, on a logarithmic grey scale.
void DrawPsf(const framework::TDoubleImage& psf, platform::TImage* image, int32_t zoom);
// A grey picture of the window (x0, y0, width, height) of the array, stretched from its smallest
// to its largest value (of ln(1 + max(v, 0)) with logScale).
void DrawPsfWindow(const framework::TDoubleImage& values, int32_t x0, int32_t y0, int32_t width, int32_t height,
                   platform::TImage* image, bool logScale);
// The MTF chart of the data: grid, frame, axis labels, the theoretical curve dashed blue and the
// measured one solid red, and their legend.
void DrawMtfGraph(const TOpticalAnalysisData& data, platform::TImage* image);
// The Ronchigram of the wavefront (the third map when asked for and usable) through a square
// grating; black outside the mask. Raises for a focal length of 0 or less.
void DrawRonchigramPicture(const roddier::TWavefrontResult& wave, bool useThird, double linesPerMm,
                           platform::TImage* image, double aperture, double focalLength, double distance);

// The image-open filter of the Ronchi window in the platform's form.
std::string OpticalDialogFilter(const std::string& filter);

} // namespace ronchi
