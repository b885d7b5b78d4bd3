#pragma once
// The pictures of OrvoFoucault that are not plain charts: the Couder mask laid over the mirror, a
// Foucaultgram with its pupil circle, measuring axis and the two windows of every zone of the
// virtual Couder mask, and the slope map of the single-image method; with the ten-colour palette
// that tells zones and runs apart in every picture and chart of the window.
//
// Each routine draws on a fresh chart bitmap of the control's size and hands it over with
// PresentChart, so the zoom, pan and saving of the framework's views apply. Images and maps are
// sampled from the output side: one pass over the picture's pixels, a box mean only where the
// picture is smaller than the image. GUI thread only; no state.

#include "foucault/engine/FoucaultImages.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/ImageControl.h"

#include <array>
#include <string>

namespace foucault
{

// Zones and runs by their number modulo 10 (0-based).
extern const std::array<platform::TColor, 10> ZoneColours;

void DrawCouderMask(platform::TImage* image, const TFoucaultMirror& mirror, const TCouderZones& zones);
// `data` already binned; `pupil` in the pixels of `data`.
void DrawFoucaultgram(platform::TImage* image, const TDoubleImage& data, const TPupil& pupil,
                      const TFoucaultMirror& mirror, const TCouderZones& zones, const TImageSeriesOptions& options,
                      const std::string& title);
// The transverse ray position (um, NaN where not usable) in a blue-white-red scale with a bar.
void DrawSlopeMap(platform::TImage* image, const TDoubleImage& slopeMap, const TPupil& pupil, const std::string& title,
                  double axisDeg);
// -1 blue, 0 white, +1 red; x limited to -1..1.
platform::TColor SlopeColour(double x);
std::string ImageDialogFilter(const std::string& filter);

} // namespace foucault
