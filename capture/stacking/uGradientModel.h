#pragma once
// Background gradient model of a single-precision stack: the image is cut into tiles, every tile
// gives a star-clipped median of a quarter of its pixels, a polynomial of degree 1 to 3 in
// normalised coordinates (-1 .. 1) is fitted to the tile values by least squares, and tiles far off
// the surface (stars clusters, nebulae) are dropped in up to three further passes. Subtracting the
// model removes the surface but keeps its mean level.
//
// Images are width x height pixels with the planes of a pixel adjacent, rows top to bottom. The
// optional weights (one per pixel) mark the pixels that may be sampled (weight above 0).

#include <array>
#include <cstdint>
#include <vector>

namespace capture
{

struct TGradientModel
{
    int32_t Degree = 0;
    int32_t Planes = 0;
    std::array<std::array<double, 10>, 3> Coef{}; // terms 1, x, y, x2, xy, y2, x3, x2y, xy2, y3
    std::array<double, 3> Mean{};                 // of the surface over the tile centres
    std::array<bool, 3> Valid{};
    int32_t TileCount = 0;
    int32_t TilesUsed = 0; // first plane
    double Range = 0;      // peak to peak over the tile centres, first plane
};

struct TGradientSummary
{
    int32_t TileCount = 0;
    int32_t TilesUsed = 0;
    double Range = 0;
};

// Weights may be empty (or shorter than width x height): then every pixel may be sampled.
TGradientModel FitGradientModel(const float* Image, const std::vector<float>& Weights, int32_t Width, int32_t Height,
                                int32_t Planes, int32_t Degree);
// `Image` holds Width x Height x Planes values; Planes must be at least the model's Planes.
void SubtractGradientModel(float* Image, int32_t Width, int32_t Height, int32_t Planes, const TGradientModel& Model);
TGradientSummary RemoveGradient(float* Image, const std::vector<float>& Weights, int32_t Width, int32_t Height,
                                int32_t Planes, int32_t Degree);

int32_t GradientTermCount(int32_t Degree);
// Fills the first GradientTermCount(Degree) entries.
void GradientTerms(int32_t Degree, double X, double Y, double* Terms);
// The tile grid of an image: nx x ny tiles of tw x th pixels.
struct TGradientTiles
{
    int32_t Nx = 0, Ny = 0, Tw = 0, Th = 0;
};
TGradientTiles GradientTiles(int32_t Width, int32_t Height);
// The star-clipped median of one tile of one plane; false when the tile has too few pixels that may
// be sampled.
bool GradientTileValue(const float* Image, const std::vector<float>& Weights, int32_t Width, int32_t Height,
                       int32_t Planes, int32_t Plane, int32_t TileX, int32_t TileY, double& Value);

} // namespace capture
