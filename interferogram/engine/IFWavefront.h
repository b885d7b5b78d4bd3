#pragma once
// From the unwrapped phase of one interferogram or PSI series to the wavefront of the optics: a
// square map in nm of OPD on a pupil grid, with the sign set by the user or automatically, the
// artificial null of a conic tested at its centre of curvature and the astigmatism of a Bath
// interferometer subtracted, scaled to a single pass, optionally smoothed, and fitted with
// Zernike terms. Also the grid operations only the interferogram engine needs: growing the phase
// beyond its mask, resampling a wavefront to another grid, the artificial-null formula and the
// spherical-term probe.

#include "interferogram/model/IFModel.h"
#include "platform/classlib/Progress.h"

#include <cstdint>

namespace interferogram
{

// False (with the phase result's Error set) when no map or no fit could be made. Reports
// "Wavefront" through `report` first (a stop raises platform::EStopped).
bool WavefrontFromPhase(const TIFImageItem& item, const TIFOptics& optics, const TIFOptions& options,
                        TIFPhaseResult& phase, TIFWavefront& wavefront, const platform::TProgressReport& report = {});
// The phase in nm on an N x N pupil grid (N from the pupil radius when gridSize < 1).
void MakeWavefrontMap(TIFWavefront& wavefront, const TIFPhaseResult& phase, int32_t gridSize, double wavelengthNm,
                      double obstruction, double edgeMaskPct, double obsDX, double obsDY);
// Each pass gives the cells just outside the mask the mean of their neighbours inside it.
void GrowPhaseMap(TDoubleImage& image, const TByteMask& mask, int32_t passes);
void ResampleWavefront(TIFWavefront& target, const TIFWavefront& source, int32_t gridSize);
// Double-pass path difference (nm) at height h between the conic and the sphere of radius R, seen
// from the centre of curvature.
double ArtificialNullOPD(double conic, double rocMm, double heightMm);
void ArtificialNullMap(TDoubleImage& map, int32_t gridSize, const TByteMask& mask, double conic, double rocMm,
                       double diameterMm);
// The primary spherical term (ANSI 12) fitted together with piston, tilts and defocus; 0 when
// the fit fails.
double FitSphericalTerm(const TDoubleImage& map, const TByteMask& mask);

} // namespace interferogram
