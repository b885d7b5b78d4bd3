#pragma once
// Lenslet slopes to a wavefront, two independent ways. The modal fit solves for Zernike
// coefficients by least squares with every lenslet's Zernike derivatives averaged over its
// sub-samples, and gives their covariance. The zonal integration solves the Southwell
// least-squares problem between lattice neighbours for one value per lenslet, by conjugate
// gradients on the graph Laplacian applied from the edge list (memory linear in the lenslets).
// Also the PV and RMS of maps and of coefficient vectors. Units: slopes in nm per unit pupil
// radius, coefficients and values in nm. All routines are re-entrant.

#include "framework/image/OrvoZernike.h"
#include "shartman/engine/SHPupil.h"

#include <cstdint>
#include <vector>

namespace shartman
{

struct TFitRows
{
    framework::TDoubleMatrix RowsX; // N lenslets x (M - 1) terms: mean dZ/dx of terms 1 .. M - 1
    framework::TDoubleMatrix RowsY;
};

// The fit rows of M modes from every lenslet's sample set.
void BuildFitRows(TFitRows& rows, const std::vector<TSampleSet>& samples, int32_t modes);
// True when the coefficients were solved (piston 0). On failure coefs and covariance are empty
// and the residual is NaN; the covariance is empty also when the normal matrix cannot be inverted.
bool FitSlopes(const TFitRows& rows, const framework::TDoubleVector& sx, const framework::TDoubleVector& sy,
               const std::vector<bool>& use, int32_t modes, framework::TDoubleVector& coefs, double& residual,
               framework::TDoubleMatrix& covariance);

// What the zonal integration reads of a lenslet.
struct TZonalInput
{
    double PupilX = 0;
    double PupilY = 0;
    double SlopeX = 0;
    double SlopeY = 0;
};

// `neighbours` holds `entries` indices per lenslet (-1 for none).
bool ReconstructZonal(const std::vector<TZonalInput>& lenslets, int32_t count, const std::vector<int32_t>& neighbours,
                      int32_t entries, framework::TDoubleVector& values);
// PV and RMS over the pixels of the mask; NaN without any.
void MapStatistics(const framework::TDoubleImage& map, const framework::TByteMask& mask, double& pv, double& rms);
// PV and RMS of the coefficients' wavefront over the basis points, leaving out the excluded terms.
void AnnularStatistics(const framework::TZAnnularBasis& basis, const framework::TDoubleVector& coefs,
                       const std::vector<bool>& excluded, double& pv, double& rms);

} // namespace shartman
