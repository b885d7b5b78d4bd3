#include "roddier/core/ArtificialStarCorrection.h"

#include "roddier/shared/RoddierPupilGeometry.h"
#include "roddier/shared/RoddierRegistration.h"

#include <algorithm>

namespace roddier
{

double MeasurePairDisc(const TDoubleImage& img, double& diameterSigma, bool& fromEdgeFit, double obstruction)
{
    diameterSigma = 0;
    fromEdgeFit = false;
    TDiscMeasurement m;
    if (MeasureDisc(img, m, obstruction) && m.Diameter > 4)
    {
        diameterSigma = m.DiameterSigma;
        fromEdgeFit = true;
        return m.Diameter;
    }
    TDefocusedDiskMeasurement d;
    if (MeasureDefocusedDisk(img, d) && d.Diameter > 4)
    {
        diameterSigma = d.DiameterSigma;
        return d.Diameter;
    }
    return 0;
}

double EstimatePairDiscDiameter(const TDoubleImage& intra, const TDoubleImage& extra, double& intraDiameter,
                                double& extraDiameter, double obstruction)
{
    double sigma = 0;
    bool fromEdgeFit = false;
    intraDiameter = MeasurePairDisc(intra, sigma, fromEdgeFit, obstruction);
    extraDiameter = MeasurePairDisc(extra, sigma, fromEdgeFit, obstruction);
    if (intraDiameter > 0 && extraDiameter > 0)
        return 0.5 * (intraDiameter + extraDiameter);
    return std::max(intraDiameter, extraDiameter);
}

} // namespace roddier
