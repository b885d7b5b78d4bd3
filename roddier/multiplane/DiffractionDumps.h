#pragma once
// Diagnostic dumps of a reconstruction: for every plane in use the measured image, the model
// (flux x simulated intensity + background) and the residual (NaN outside the valid mask) as
// single-image FITS files of IEEE doubles, and "geometry.txt" with the plane geometry and the
// coefficients. Files are written through the durable writer; a folder or file that cannot be
// created raises platform::EInOutError.

#include "roddier/multiplane/DiffractionSolver.h"

#include <string>
#include <vector>

namespace roddier
{

// Appends one header card, cut or padded with blanks to 80 characters.
void AddFitsCard(std::string& header, const std::string& card);
// BITPIX -64, ROWORDER 'TOP-DOWN', big-endian samples, row 0 first, blocks of 2880 bytes.
void WriteFitsDouble(const std::string& fileName, const framework::TDoubleImage& image);
void WritePlaneDumps(const std::string& folder, TSolver& solver, const TMeasurementPlaneArray& planes,
                     const TMpIntArray& inUse);

} // namespace roddier
