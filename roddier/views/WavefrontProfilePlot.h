#pragma once
// The optical-path-difference plot of a horizontal wavefront section (roddier/core's
// WavefrontSectionProfile) in an image control: frame, value grid with labels, dashed zero line,
// dotted centre line, pupil-coordinate ticks, the section (broken outside the pupil) and a
// caption with the section's row, minimum, maximum and PV.

#include "platform/gui/ImageControl.h"
#include "roddier/core/WavefrontProfileUnit.h"

#include <string>

namespace roddier
{

// Draws on a new 24-bit bitmap of the control's client size (at least 200 x 80) that becomes the
// control's picture; a plot area too small to draw in clears the picture. Raises "The profile
// does not contain enough points." when the profile has fewer than 2 values.
void DrawWavefrontProfile(const TWavefrontProfile& p, platform::TImage* image, const std::string& title);
// The section of the result's filtered map in its mask, in `row` (< 0: the row nearest the mask
// centre), titled "Horizontal wavefront profile". Raises the section's texts.
void ShowWavefrontProfile(const TWavefrontResult& result, platform::TImage* image, int32_t row);

} // namespace roddier
