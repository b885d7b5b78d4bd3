#pragma once
// Annular Zernike modes on the pixels of a pupil mask. The circle polynomials are sampled on the
// mask samples and made orthonormal there by modified Gram-Schmidt in the fixed mode order, so
// that each coefficient is a plain projection and equals the RMS contribution of its mode. The
// bases of the two masks used last stay in a cache keyed by the mask (its FNV-1a hash to make a
// miss cheap, a copy of the mask to rule out collisions). The filtered map is rebuilt from the
// stored coefficients when the user changes which modes are removed.
//
// Coordinates: the centre is the image centre ((W - 1) / 2, (H - 1) / 2), not the mask centroid;
// radii are divided by the largest sample distance; y grows downwards, angle = atan2(dy, dx).
//
// Threads: the public entries take the solver lock (RoddierCore.h) once; the overloads with a
// TRoddierSolverHold run inside a hold their caller already has. A cached basis is handed out
// read-only and shared: it is never modified, only replaced.

#include "roddier/shared/RoddierCore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace roddier
{

struct TZernikeBasisContext
{
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t SampleCount = 0;
    int32_t ModeCount = 0;
    double CenterX = 0;
    double CenterY = 0;
    double RadiusMax = 0;
    TIntArray SampleX; // columns of the samples in raster order
    TIntArray SampleY; // rows of the samples
    TIntArray ModeN;
    TIntArray ModeM;
    TDoubleMatrix Basis; // ModeCount rows of SampleCount values
};
using TZernikeBasisPtr = std::shared_ptr<const TZernikeBasisContext>;

enum class TZernikeBasisStatus
{
    zbsOk,
    zbsTooFewSamples,
    zbsSingular
};

// Largest basis that is built at all (ModeCount * SampleCount * 8 bytes) and largest one cached.
constexpr double ZernikeBasisBuildLimitBytes = 1073741824.0; // 1 GiB
constexpr double ZernikeBasisCacheLimitBytes = 201326592.0;  // 192 MiB

// (nmax + 1)(nmax + 2) / 2; 0 for nmax < 0.
int32_t ZernikeModeCount(int32_t nmax);
// The mode lists n, m of the order: n = 0 .. nmax, m = -n, -n + 2, ..., n.
void ZernikeModeLists(int32_t nmax, TIntArray& modeN, TIntArray& modeM);
// The radial polynomial R(n, m, rho), m >= 0: the direct sum for n <= 12, the Jacobi recurrence
// above; 0 when n < m or n - m is odd.
double RadialPolynomial(int32_t n, int32_t m, double rho);
// R(n, m, rho) by the three-term recurrence of P_k^(m,0)(1 - 2 rho^2); 0 for m < 0, n < m or n - m
// odd.
double RadialPolynomialJacobi(int32_t n, int32_t m, double rho);
// The mode value: sqrt(n + 1) R for m = 0, sqrt(2 (n + 1)) R cos(m theta) or sin(|m| theta).
double ZernikeModeValue(int32_t n, int32_t m, double rho, double theta);

// Empty when ModeCount * SampleCount * 8 bytes fit in 1 GiB, else the message that says so.
std::string CheckZernikeMemory(int32_t modeCount, int32_t sampleCount, const std::string& label);

// 64-bit FNV-1a over the row count, then each row's length and its bytes as 1 / 0.
uint64_t ZernikeMaskHash(const TByteMask& mask);

// The orthonormal basis of the mode lists on the mask (the cache, then a build). failingMode is
// the index of a singular mode, -1 when none. Raises the memory message (label "Zernike fit")
// before anything large is allocated.
TZernikeBasisStatus GetZernikeBasis(int32_t width, int32_t height, const TByteMask& mask, const TIntArray& modeN,
                                    const TIntArray& modeM, TZernikeBasisPtr& context, int32_t& failingMode);
TZernikeBasisStatus GetZernikeBasis(const TRoddierSolverHold& hold, int32_t width, int32_t height,
                                    const TByteMask& mask, const TIntArray& modeN, const TIntArray& modeM,
                                    TZernikeBasisPtr& context, int32_t& failingMode);

// Columns and rows of the mask samples in raster order (from the cache when it holds the mask).
void MaskSampleCoordinates(const TByteMask& mask, TIntArray& sampleX, TIntArray& sampleY);
void MaskSampleCoordinates(const TRoddierSolverHold& hold, const TByteMask& mask, TIntArray& sampleX,
                           TIntArray& sampleY);

void ClearZernikeBasisCache();
void ClearZernikeBasisCache(const TRoddierSolverHold& hold);

// Fits the wavefront (nm) on the mask up to radial order `order`: the coefficients in mode order,
// the modal map (all modes but piston) and the filtered map (the used modes) at the samples, zero
// elsewhere, and their RMS and PV over the samples. Raises "The pupil mask does not contain
// enough samples for the Zernike fit.", "Singular annular Zernike mode.", the memory message, and
// "The wavefront and the pupil mask differ in size." for arrays of two sizes. A non-finite
// wavefront sample makes the coefficients, maps and figures it enters NaN.
void FitAnnularZernike(const TDoubleImage& wavefront, const TByteMask& mask, int32_t order, bool removeTilt,
                       bool removeDefocus, bool removeComa, bool removeAstigmatism, bool removeSpherical,
                       TZernikeCoefficientArray& coefficients, TDoubleImage& modalMap, TDoubleImage& filteredMap,
                       double& modalRms, double& modalPv, double& filteredRms, double& filteredPv);
void FitAnnularZernike(const TRoddierSolverHold& hold, const TDoubleImage& wavefront, const TByteMask& mask,
                       int32_t order, bool removeTilt, bool removeDefocus, bool removeComa, bool removeAstigmatism,
                       bool removeSpherical, TZernikeCoefficientArray& coefficients, TDoubleImage& modalMap,
                       TDoubleImage& filteredMap, double& modalRms, double& modalPv, double& filteredRms,
                       double& filteredPv);

// Sets every Used flag from the remove flags and rebuilds FilteredMap, FilteredRms and FilteredPv
// from the stored values (not refitted, so a halving stays). Nothing without coefficients; with
// too few samples only the flags change. Raises "Singular Zernike mode during filtered-map
// rebuild: Z(n,m)." for a singular mode.
void RebuildFilteredMap(TWavefrontResult& result, bool removeTilt, bool removeDefocus, bool removeComa,
                        bool removeAstigmatism, bool removeSpherical);
void RebuildFilteredMap(const TRoddierSolverHold& hold, TWavefrontResult& result, bool removeTilt, bool removeDefocus,
                        bool removeComa, bool removeAstigmatism, bool removeSpherical);

// Test seam: replaces the mask hash of the cache (nullptr puts FNV-1a back), so that tests can
// make two masks collide.
void SetZernikeMaskHashForTesting(std::function<uint64_t(const TByteMask&)> hash);

} // namespace roddier
