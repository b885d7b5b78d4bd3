#pragma once
// The forward correction of a geometric (SOR) solution: the diffraction model predicts both
// defocused images from the current map, a fitted Gaussian blur stands in for seeing and the
// detector, and the SOR solution of the residual curvature signal (observed minus predicted) is
// added with a halving relaxation while the blurred images come closer to the observed ones.
// Before it starts, the model geometry is checked against the images.

#include "roddier/core/RoddierCore_Advanced.h"
#include "roddier/core/RoddierCore_AdvancedModel.h"

#include <cstdint>
#include <limits>
#include <string>

namespace roddier
{

struct TSORForwardDiagnostics
{
    int32_t RequestedIterations = 0;
    int32_t AcceptedIterations = 0;
    bool Applied = false;
    double BlurredStartObjective = std::numeric_limits<double>::quiet_NaN();
    double BlurredFinalObjective = std::numeric_limits<double>::quiet_NaN();
    int32_t ForwardGrid = 0;
    double ModelDiscIntraPx = 0;
    double ModelDiscExtraPx = 0;
    double EdgeIntraPx = 0;
    double EdgeIntraModelPx = 0;
    double EdgeExtraPx = 0;
    double EdgeExtraModelPx = 0;
    double CentreOffsetIntraPx = 0;
    double CentreOffsetExtraPx = 0;
    double MeanCentreOffsetPx = 0;
    std::string GeometryText;
    double StartBlurIntraPx = 0;
    double StartBlurExtraPx = 0;
    double FinalBlurIntraPx = 0;
    double FinalBlurExtraPx = 0;
    double SharpStartObjective = 0;
    double ElapsedMs = 0;
    std::string Message;
    std::string LogText; // notes of the steps, joined by "; "
};

// Corrects `result` (the SOR result of the pair) in place when the blurred model objective falls.
// Never raises: a failure ends in Message ("SOR forward correction failed: " + the reason) and
// leaves the result as it was. The solver diagnostics of the incoming solve are kept. Its solves
// and its blur and force switches read `settings` (by default the current record when it starts).
void SorForwardCorrection(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                          const TRoddierInstrument& instrument, const TRoddierCalibration& calibration,
                          const TAdvancedOptions& options, int32_t iterations, TWavefrontResult& result,
                          TSORForwardDiagnostics& diagnostics,
                          const TRoddierSolverSettings& settings = CurrentSolverSettings());

// `passes` rounds of filling each sample outside the mask with the mean of its filled 3 x 3
// neighbours; samples filled in one round count only from the next.
void ExtendMapOutsideMask(TDoubleImage& out, const TDoubleImage& map, const TByteMask& mask, int32_t passes);
// Centroid and the radius of the uniform disc with the same second moment, inside the window,
// above the mean outside it. Raises "No disc flux for the geometry check.".
void DiscMoments(const TDoubleImage& image, double& centreX, double& centreY, double& radius, double windowX,
                 double windowY, double windowRadius);
// The radius where the radial profile falls to half its plateau (0.6 .. 0.9 of discRadius).
// Raises "No disc plateau for the geometry check." and "Disc edge not found inside the geometry
// window.".
double HalfPlateauEdgeRadius(const TDoubleImage& image, double centreX, double centreY, double discRadius,
                             double windowRadius);
// Radial profiles (unit flux above the background outside the window) of the four images as CSV,
// written through the durable replace. Raises the file error.
void WriteRadialProfileCsv(const std::string& fileName, const TDoubleImage& observedIntra,
                           const TDoubleImage& observedExtra, const TDoubleImage& modelIntra,
                           const TDoubleImage& modelExtra, double windowRadius);
void AppendForwardLog(TSORForwardDiagnostics& diagnostics, const std::string& note);
// Four significant digits, at least two exponent digits: "1.235e-05".
std::string ScientificText(double value);

} // namespace roddier
