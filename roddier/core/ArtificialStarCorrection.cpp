/*
 * Corrects a solved wavefront for a point source at a finite distance and measures the discs of an
 * image pair. The instrument and the distance give one spherical term, which is subtracted on a
 * clone of the wavefront; the removal switches of the earlier fit are read back from its
 * coefficient list, and the refit's output replaces the caller's once the fit has returned. The
 * disc functions try the edge fit first and the plainer measurement second, with 0 standing for no
 * disc.
 */
#include "roddier/core/ArtificialStarCorrection.h"

#include "platform/classlib/Exception.h"
#include "roddier/shared/RoddierPupilGeometry.h"
#include "roddier/shared/RoddierRegistration.h"
#include "roddier/shared/RoddierZernike.h"

#include <algorithm>
#include <cmath>

namespace roddier
{

double ArtificialStarSpherical(const TRoddierInstrument& instrument, double distanceM)
{
    const double d = instrument.ApertureMm, f = instrument.FocalLengthMm;
    // The negated comparisons are also true for NaN, so no such value reaches the division. With D
    // = 200 mm, f = 1000 mm and 20 m the quotient is 1.6e9 / 2.56e12 = 6.25e-4 mm, which is 625
    // nm.
    if (!(distanceM > 0) || !(d > 0) || !(f > 0))
        return 0;
    const double w040 = d * d * d * d / (128 * f * f * (1000 * distanceM)) * 1e6;
    return std::isfinite(w040) ? w040 : 0;
}

bool IsModeRemoved(const TZernikeCoefficientArray& coefficients, int32_t n, int32_t absM, bool anyM)
{
    // A mode missing from the list counts as not removed. Comparing |M| lets either member of a
    // +M/-M pair answer for both.
    for (const TZernikeCoefficient& c : coefficients)
        if (c.N == n && (anyM || std::abs(c.M) == absM) && !c.Used)
            return true;
    return false;
}

double ApplyArtificialStarCorrection(TWavefrontResult& result, const TRoddierInstrument& instrument, double distanceM,
                                     double pupilRadiusPx)
{
    const double w040 = ArtificialStarSpherical(instrument, distanceM);
    if (w040 == 0)
        return 0;
    const int32_t w = result.Wavefront.Width(), h = result.Wavefront.Height();
    if (w < 2 || h < 2)
        return 0;
    const TByteMask& mask = result.Mask;
    if (mask.Height() != h || mask.Width() != w)
        throw platform::Exception("Artificial-star correction: wavefront and mask sizes differ.");
    if (result.Coefficients.empty())
        throw platform::Exception("Artificial-star correction: no Zernike fit to update.");

    // The refit repeats the previous fit: its order and its removal switches.
    int32_t order = 0;
    // Unused modes count here too, so a removed high mode does not lower the order of the refit.
    for (const TZernikeCoefficient& c : result.Coefficients)
        order = std::max(order, c.N);
    const TZernikeCoefficientArray& list = result.Coefficients;
    const bool removeTilt = IsModeRemoved(list, 1, 0, true);
    const bool removeDefocus = IsModeRemoved(list, 2, 0, false);
    const bool removeComa = IsModeRemoved(list, 3, 1, false);
    const bool removeAstigmatism = IsModeRemoved(list, 2, 2, false);
    const bool removeSpherical = IsModeRemoved(list, 4, 0, false);

    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    // A negative or NaN radius becomes 0 here and so leads to the search over the mask.
    double rp = pupilRadiusPx > 0 ? pupilRadiusPx : 0;
    if (!(rp > 0))
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (mask[y][x] != 0)
                    rp = std::max(rp, std::hypot(x - cx, y - cy));
    if (!(rp > 0) || !std::isfinite(rp))
        return 0;

    // A copy is corrected and refitted; the result takes it only when the refit succeeded, so a
    // failing refit leaves the caller's result as it was.
    TDoubleImage corrected = result.Wavefront.Clone();
    const double rp2 = rp * rp;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (mask[y][x] != 0)
            {
                // u is rho squared, so u * u is rho^4: at half the radius u = 0.25 and a sixteenth
                // of W040 is taken off. Mask samples beyond the radius have u above 1 and lose
                // more than W040.
                const double u = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / rp2;
                corrected[y][x] -= w040 * u * u;
            }
    TZernikeCoefficientArray coefficients;
    TDoubleImage modalMap, filteredMap;
    double modalRms = 0, modalPv = 0, filteredRms = 0, filteredPv = 0;
    FitAnnularZernike(corrected, mask, order, removeTilt, removeDefocus, removeComa, removeAstigmatism, removeSpherical,
                      coefficients, modalMap, filteredMap, modalRms, modalPv, filteredRms, filteredPv);
    result.Wavefront = std::move(corrected);
    result.Coefficients = std::move(coefficients);
    result.FilteredMap = std::move(filteredMap);
    result.ModalRms = modalRms;
    result.ModalPv = modalPv;
    result.FilteredRms = filteredRms;
    result.FilteredPv = filteredPv;
    return w040;
}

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
    // Diameters of 100 and 104 give 102, while 0 and 104 give 104: a disc that was not found must
    // not halve the estimate.
    if (intraDiameter > 0 && extraDiameter > 0)
        return 0.5 * (intraDiameter + extraDiameter);
    return std::max(intraDiameter, extraDiameter);
}

} // namespace roddier
