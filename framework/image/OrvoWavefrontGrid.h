#pragma once
// Operations on a square wavefront map with a pupil mask: cell <-> pupil coordinates, bilinear
// sampling, obstruction estimate, Zernike fits over the mask with a bounded number of samples,
// removal and rendering of Zernike terms, annular coefficients, PV and RMS, masked Gaussian
// smoothing, and rotation of maps and coefficient sets.
//
// Cell (column c, row r) of an N x N map lies at x = (c + 0.5)/N*2 - 1, y = 1 - (r + 0.5)/N*2
// (x right, y up; row 0 at the top), evaluated in single precision. Where N is not a parameter it
// is the row count of the map (of the mask where there is no map); cells beyond the edges of a
// smaller map or mask are not pupil cells.

#include "framework/image/OrvoZernike.h"
#include "framework/image/shared/OrvoTypes.h"

#include <cstdint>
#include <span>

namespace framework
{

void PupilCoordinates(int32_t n, int32_t col, int32_t row, double& x, double& y);
// Map needs at least 2 rows and 2 columns (0 otherwise).
double SampleMapBilinear(const TDoubleMatrix& map, double x, double y);
double EstimateObstruction(const TByteMask& mask);
TDoubleMatrix CopyWavefrontMap(const TDoubleMatrix& map);

// Fits over at most about 60 000 pupil cells; false for an empty mask, too few cells, a singular
// system or a non-finite sample.
// Threads: as FitZernikeSamples.
bool FitZernikeOnMask(const TDoubleMatrix& map, const TByteMask& mask, int32_t termCount, TDoubleVector& coefs,
                      int32_t threads = 1);
bool RemoveZernikeTerms(TDoubleMatrix& map, const TByteMask& mask, std::span<const int32_t> terms,
                        TDoubleVector& coefs);
// Threads: bands of rows rendered at once (the same map).
void RenderZernikeMap(TDoubleMatrix& map, const TDoubleVector& coefs, int32_t n, const TByteMask& mask, int32_t first,
                      int32_t threads = 1);
void MapPvRms(const TDoubleMatrix& map, const TByteMask& mask, double& pv, double& rms);
void SmoothMaskedMap(TDoubleMatrix& map, const TByteMask& mask, double sigma);
bool ZernikeToAnnularCoefficients(const TDoubleVector& coefs, const TByteMask& mask, TDoubleVector& annular);
// Turns the content by angleDeg in the sense in which the Zernike angle grows.
void RotateWavefrontMap(TDoubleMatrix& dest, const TDoubleMatrix& src, const TByteMask& mask, TByteMask& destMask,
                        double angleDeg);
void RotateZernikeCoefficients(TDoubleVector& dest, const TDoubleVector& coefs, double angleDeg);

} // namespace framework
