#pragma once
// The SOR start of the joint multi-plane fit: the best-matched INTRA/EXTRA pair among the planes
// in use, solved by the multi-frame analysis with the SOR model, its Zernike coefficients copied
// into the fit's start vector mode by mode.

#include "roddier/multiplane/DiffractionData.h"

#include <string>
#include <vector>

namespace roddier
{

// The plane's own wavelength when positive, else the pupil's.
double SorStartPlaneWavelength(const TMeasurementPlane& plane, const TPupilModel& pupil);
// `start` gets one value per entry of the mode lists (0 where the SOR result lacks the mode).
// False, with the start all zero and the message saying why, when no start could be made; an
// error while the pair is analysed is caught as "SOR start failed: " + its message.
bool SorStartFromPair(const TMeasurementPlaneArray& planes, const std::vector<int32_t>& used, const TPupilModel& pupil,
                      int32_t order, const std::vector<int32_t>& modeN, const std::vector<int32_t>& modeM,
                      std::vector<double>& start, std::string& message);

// Installs the multi-frame side of the circle of calls into the multi-plane solver: SorStartFromPair
// as the pair start of the reconstruction pass, and ReconstructMultiPlane as the joint fit of the
// multi-plane pair kernel. A program that links the multi-frame library calls it once at start;
// calling it again changes nothing.
void InstallMultiFrameHooks();

} // namespace roddier
