#pragma once
// The quality stages between the reconstruction of the pairs and their combination, always in this
// order: defocus groups, the RMS outlier test within each group, and the test whether the Zernike
// coefficients drift between the groups (which may restrict the combination to one group).

#include "roddier/multiframe/MultiFrameUnit.h"

#include <string>

namespace roddier
{

// Sets every pair's Group (0 without defocus; groups chain within max(tolerance, 1e-6) mm over
// the sorted effective defocus) and returns the number of groups.
int32_t AssignDefocusGroups(TRoddierPairResultArray& pairs, double toleranceMm);
// Rejects the pairs whose RMS lies more than RobustSigmaLimit robust sigmas (MAD) from their
// group's median (and, in groups below 5 pairs, by more than the relative deviation).
void RejectOutliers(TRoddierPairResultArray& pairs, const TMultiFrameOptions& options, std::string& warnings);
// The group statistics and the drift test of the coefficients between the groups.
void TestGroupDrift(TRoddierPairResultArray& pairs, const TMultiFrameOptions& options, TMultiFrameStatistics& s,
                    double wavelengthNm, std::string& warnings);

} // namespace roddier
