/*
 * Builds the header values for a `.wft` export, checks them together with the map and mask, and
 * passes the pupil outline to the framework's writer. Both option builders start from
 * CentredOptions, which puts the pupil in the middle of the map and selects the modal map. The
 * Ronchi path then writes at once, while the Roddier path returns its options to the caller, who
 * hands them to WriteDftFringeWft. That function does its checks before the writer is called, so a
 * rejected export does not touch the file.
 */
#include "ronchi/shared/RonchiWft.h"

#include "framework/image/OrvoWft.h"
#include "framework/image/shared/OrvoTypes.h"
#include "platform/classlib/Exception.h"

#include <algorithm>
#include <cmath>

namespace ronchi
{

namespace
{

TDftFringeExportOptions CentredOptions(const TDoubleImage& map, double diameter, double focalLength,
                                       double wavelengthNm)
{
    TDftFringeExportOptions o;
    o.Diameter = diameter;
    // A mirror's radius of curvature is twice its focal length: 1200 mm of focal length gives 2400
    // mm.
    o.Roc = 2 * focalLength;
    o.WavelengthNm = wavelengthNm;
    // Pixel centres lie on whole numbers, so the middle of 121 columns is 60.0 and that of 120
    // columns is 59.5.
    o.CentreX = (map.Width() - 1) / 2.0;
    o.CentreY = (map.Height() - 1) / 2.0;
    o.ObstructionCentreX = o.CentreX;
    o.ObstructionCentreY = o.CentreY;
    o.UseModalMap = true;
    o.AuxFlag = true;
    o.WriteNullMarker = true;
    return o;
}

} // namespace

std::string WftFloatStr(double value)
{
    return framework::FloatToFixedStr(value, 10);
}

void WriteDftFringeWft(const std::string& fileName, const roddier::TWavefrontResult& wavefront,
                       const TDftFringeExportOptions& options)
{
    const TDftFringeExportOptions& o = options;
    // The negated comparison also rejects NaN, which a test for <= 0 would let through. The checks
    // below use the same form.
    if (!(o.WavelengthNm > 0))
        throw platform::Exception("Wavelength must be greater than zero for DFTFringe export.");
    if (!(o.OuterRadius > 0))
        throw platform::Exception("The outer pupil radius must be greater than zero.");
    // The outline is drawn half a pixel inside the given radius: 60 becomes 59.5. The next check
    // therefore needs an OuterRadius above 1.5.
    const double r = o.OuterRadius - 0.5;
    if (!(r > 1))
        throw platform::Exception("The outer pupil radius is too small for DFTFringe export.");
    if (!(o.Diameter > 0))
        throw platform::Exception("The mirror/aperture diameter must be greater than zero.");
    const TDoubleImage& map = o.UseModalMap ? wavefront.FilteredMap : wavefront.Wavefront;
    if (map.Width() < 2 || map.Height() < 2)
        throw platform::Exception("The wavefront map is unavailable or has invalid dimensions.");
    if (wavefront.Mask.Height() != map.Height() || wavefront.Mask.Width() != map.Width())
        throw platform::Exception("The mask dimensions do not match the exported map.");

    framework::TWftOutline outline;
    outline.CentreX = o.CentreX;
    outline.CentreY = o.CentreY;
    outline.RadiusX = outline.RadiusY = r;
    outline.ObstructionX = o.ObstructionCentreX;
    outline.ObstructionY = o.ObstructionCentreY;
    // Scaled by the same factor as the outer radius, so the obstruction ratio is kept: 15 of 60
    // becomes 14.875 of 59.5, still 0.25.
    outline.ObstructionRadiusX = outline.ObstructionRadiusY = o.ObstructionRadius * r / o.OuterRadius;
    framework::SaveWftWithOutline(fileName, map, wavefront.Mask, o.WriteNullMarker, o.WavelengthNm, o.Diameter, o.Roc,
                                  outline);
}

void ExportRonchiWft(const std::string& fileName, const TRonchiFitResult& result, const TRonchiOptics& optics)
{
    const TDoubleImage& map = result.Wavefront.Wavefront;
    if (map.Width() < 2 || map.Height() < 2)
        throw platform::Exception("No Ronchi wavefront to export.");
    TDftFringeExportOptions o = CentredOptions(map, optics.Aperture, optics.FocalLength, optics.Wavelength);
    // The largest circle about the centre that stays on the map's pixels: 121 x 121 gives 60. A 2
    // x 2 map passes the check above but gives 0.5, which the writer's radius check rejects.
    o.OuterRadius = (std::min(map.Width(), map.Height()) - 1) / 2.0;
    o.ObstructionRadius = optics.Obstruction * o.OuterRadius;
    WriteDftFringeWft(fileName, result.Wavefront, o);
}

TDftFringeExportOptions WftExportInfoFromMap(const roddier::TWavefrontResult& wavefront,
                                             const roddier::TRoddierInstrument& instrument,
                                             const roddier::TRoddierCalibration& calibration)
{
    const TDoubleImage& map = wavefront.Wavefront;
    TDftFringeExportOptions o =
        CentredOptions(map, instrument.ApertureMm, instrument.FocalLengthMm, instrument.WavelengthNm);
    // The distance of the farthest set mask pixel from the map centre. It stays 0 when the mask is
    // empty or differs in size from the map, and the disc radius of the calibration is then used.
    double radius = 0;
    const TByteMask& mask = wavefront.Mask;
    if (mask.Height() == map.Height() && mask.Width() == map.Width())
        for (int32_t row = 0; row < mask.Height(); ++row)
            for (int32_t col = 0; col < mask.Width(); ++col)
                if (mask[row][col] != 0)
                    radius = std::max(radius, std::hypot(col - o.CentreX, row - o.CentreY));
    o.OuterRadius = radius > 1 ? radius : calibration.DiscRadiusPx;
    const double ratio = calibration.Obstruction;
    // A ratio of 0, of 1 or more, or NaN counts as no obstruction.
    o.ObstructionRadius = ratio > 0 && ratio < 1 ? ratio * o.OuterRadius : 0;
    return o;
}

} // namespace ronchi
