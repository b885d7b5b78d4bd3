#pragma once
// A horizontal section through a wavefront map inside its pupil mask, and the plot coordinates
// of the optical-path-difference plot drawn from it (the drawing itself is in roddier/views).
// The routines raise on bad input; the input arrays are never modified.

#include "roddier/shared/RoddierCore.h"

#include <cstdint>

namespace roddier
{

struct TWavefrontProfile
{
    TDoubleVector X;     // per column: (column - CenterX) / RadiusPx
    TDoubleVector Opd;   // per column: the map value in nm inside the pupil, 0 outside
    TBoolArray InPupil;  // per column: the mask is non-zero in the section row
    int32_t Row = 0;     // row of the section
    double CenterX = 0;  // mean column of the mask samples
    double CenterY = 0;  // mean row of the mask samples
    double RadiusPx = 0; // largest distance of a mask sample from the centre
    double MinNm = 0;    // smallest value in the pupil along the section
    double MaxNm = 0;    // largest value in the pupil along the section
};

// Raises "The wavefront map must be at least 2 × 2 pixels.", "The mask height does not match the
// wavefront map.", "The mask width does not match the wavefront map." or "The wavefront map
// contains NaN or Inf." (row by row, the width before the values).
void CheckWavefrontMap(const TDoubleImage& map, const TByteMask& mask);
// The mean column and row of the non-zero mask bytes and their largest distance from it. Raises
// "The pupil mask is empty." and "A valid radius cannot be determined from the pupil mask.".
void MaskCentreAndRadius(const TByteMask& mask, double& cx, double& cy, double& r);
// The section in `row`, or for row < 0 in the row nearest the mask centre (halves to even);
// clamped to the map. A flat section is widened by 0.5 nm each way. Raises the checks' texts and
// "The selected horizontal section does not contain enough pupil-mask points.".
void WavefrontSectionProfile(const TDoubleImage& map, const TByteMask& mask, TWavefrontProfile& p, int32_t row);

// x = -1 .. 1 spans the plot width from `left`.
int32_t ProfileXToPixel(int32_t left, int32_t width, double x);
// MaxNm at `top`, MinNm at top + height.
int32_t ProfileValueToPixel(const TWavefrontProfile& p, int32_t top, int32_t height, double v);

} // namespace roddier
