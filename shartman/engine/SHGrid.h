#pragma once
// The lenslet lattice. Detected spots are tied to lattice cells by growing over their nearest
// neighbours from the spot nearest the centre, using the lattice angle folded from the
// neighbour directions; an affine lattice (origin and two step vectors) is then fitted to the
// assigned spots by least squares. The lattice gives the pitch and rotation of a reference, the
// cell-to-pixel map of the measurement, and the ideal spot positions of a reference without an
// image. All routines are re-entrant.

#include "shartman/engine/SHSpots.h"

#include <cstdint>
#include <vector>

namespace shartman
{

struct TSHGrid
{
    bool Valid = false;
    double OriginX = 0; // pixel position of cell (0, 0)
    double OriginY = 0;
    double ColStepX = 0; // pixel step from one lattice column to the next
    double ColStepY = 0;
    double RowStepX = 0; // pixel step from one lattice row to the next
    double RowStepY = 0;
    double Pitch = 0;       // sqrt(|column step| x |row step|)
    double RotationDeg = 0; // lattice rotation
    double RmsResidual = 0; // RMS distance of the spots from their lattice positions
};

// Assigns lattice indices and fits the lattice; pitchHint > 0 forces a square lattice of that
// pitch. When the assignment succeeds the list is replaced by the assigned spots in lattice
// order (column by column, within a column row by row), also when the fit then fails.
bool FitLensletGrid(TSHSpots& spots, TSHGrid& grid, double pitchHint);
// Least-squares affine lattice through spots whose Col and Row are set.
bool FitGridAffine(const TSHSpots& spots, TSHGrid& grid, double pitchHint);
void GridToImage(const TSHGrid& grid, double c, double r, double& x, double& y);
// One spot per lattice cell inside the image, 0.3 pitch clear of its edges.
void IdealGridSpots(TSHSpots& spots, const TSHGrid& grid, int32_t width, int32_t height);

// The lattice cells of a spot list, sorted, each with its spot: the lookup of a lattice
// neighbour. The memory follows the spot count, not the index range. Where a cell is claimed
// twice the later spot holds it.
class TLatticeCells
{
public:
    explicit TLatticeCells(const TSHSpots& spots);
    // The spot index of cell (c, r), or -1.
    int32_t Find(int64_t c, int64_t r) const;

private:
    struct TCell
    {
        int64_t Key;
        int32_t Index;
    };
    std::vector<TCell> cells_;
};

} // namespace shartman
