#pragma once
// The geometry of the supersampled wavefront views, Qt-free: a wavefront brought onto a square
// grid in which the pupil fills 84 % of the side, the masked sampling that keeps the zeros
// outside a pupil out of the interpolation, the square resampling of a result without a usable
// mask, and the integer reduction of a picture drawn at a multiple of its final size. The drawing
// entry points are in roddier/field/ui.

#include "roddier/shared/ResultsPicture.h"
#include "roddier/shared/RoddierCore.h"

#include <cstdint>

namespace roddier
{

// The value of `map` at (x, y) from its samples inside `mask`: bilinear over the masked ones of
// the four neighbours, else the nearest masked sample on growing square rings around the
// rounded position, else 0.
double SampleInsideMask(const TDoubleImage& map, const TByteMask& mask, double x, double y);
// The largest distance of a mask sample from the middle ((columns - 1) / 2, (rows - 1) / 2) of
// the raw map; 0 without mask samples.
double WavefrontPupilRadius(const TWavefrontResult& wavefront);
// The grid side of a view of W x H pixels: max(512, 4 max(W, H)).
int32_t SupersampledGridSide(int32_t width, int32_t height);
// Bilinear resampling of the maps to side x side (side <= 1: the raw, filtered or mask width,
// 256 below 2; at least 2), the mask by the nearest sample.
TWavefrontResult ResampleWavefrontSquare(const TWavefrontResult& source, int32_t side);
// The pupil of radius `radius` (<= 2: 0.28 of the smaller map side) about the raw map's middle
// as an annulus of radius 0.42 (side - 1) with the obstruction hole, on a side x side grid.
TWavefrontResult NormalizeWavefrontPupil(const TWavefrontResult& source, int32_t side, double radius,
                                         double obstruction);
// Averages the picture's blocks down to width x height (each at least 1); raises "Star
// display: non-integral supersampling ratio." unless the sides are whole multiples.
TRgbImage DownsampleToImage(const TRgbImage& picture, int32_t width, int32_t height);

} // namespace roddier
