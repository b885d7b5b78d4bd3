/*
 * Turns an optical set-up and a measured disc into the numbers that scale the solver's map, and
 * words the texts shown with them. BuildRoddierCalibration runs ValidateRoddierInstrument first,
 * so its divisions by aperture and wavelength see finite, positive values. The filled calibration
 * then feeds RoddierCalibrationText and SmallDefocusWarningText, while CausticsWarningText needs
 * only two intensity ratios. Failures come back as false with an error text.
 */
#include "roddier/shared/InstrumentCalibration.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <cmath>
#include <limits>

namespace roddier
{
namespace
{

// NaN and the infinities fail the rules as well: a set-up with them gives no usable number.
bool Positive(double v)
{
    return std::isfinite(v) && v > 0;
}

} // namespace

bool ValidateRoddierInstrument(const TRoddierInstrument& instrument, std::string& error)
{
    // The result is read from this text, so one left over from an earlier call would make a good
    // set-up fail.
    error.clear();
    if (!Positive(instrument.ApertureMm))
        error = "Aperture must be > 0.";
    else if (!Positive(instrument.FocalLengthMm))
        error = "Focal length must be > 0.";
    else if (!Positive(instrument.PixelSizeUm))
        error = "Pixel size must be > 0.";
    else if (!Positive(instrument.Binning))
        error = "Binning must be > 0.";
    else if (!Positive(instrument.WavelengthNm))
        error = "Wavelength must be > 0.";
    else if (!(std::isfinite(instrument.DefocusMm) && instrument.DefocusMm >= 0))
        error = "Defocus must not be negative.";
    return error.empty();
}

bool BuildRoddierCalibration(const TRoddierInstrument& instrument, int32_t defocusSign, TRoddierCalibration& c,
                             std::string& error, double discRadiusPx, double maskSizePx, double obstruction)
{
    // The reset comes before the checks, so a refused input does not leave the values of an
    // earlier pair. The defocus check further down can still fail with c partly filled, so go by
    // the return value.
    c = TRoddierCalibration{};
    if (!ValidateRoddierInstrument(instrument, error))
        return false;
    if (!(std::isfinite(discRadiusPx) && discRadiusPx > 2))
    {
        error = "Disc radius must be > 2 px.";
        return false;
    }
    if (!(std::isfinite(maskSizePx) && maskSizePx > 10))
    {
        error = "The pupil mask is too small.";
        return false;
    }
    // NaN fails these comparisons and is refused as well.
    if (!(obstruction >= 0 && obstruction < 0.95))
    {
        error = "Obstruction must be from 0 to less than 0.95.";
        return false;
    }
    c.FRatio = instrument.FocalLengthMm / instrument.ApertureMm;
    c.PixelUm = instrument.PixelSizeUm * instrument.Binning;
    c.DiscRadiusPx = discRadiusPx;
    c.MaskSizePx = maskSizePx;
    c.Obstruction = obstruction;
    c.DiscDiameterPx = 2 * discRadiusPx;
    // Exactly 0 selects the derived defocus. An aperture of 200 mm, a focal length of 1000 mm,
    // unbinned 5 um pixels and a disc radius of 100 px give f/5 and a 1 mm disc, hence 5 mm.
    c.DefocusSpecified = instrument.DefocusMm > 0;
    // Without a measured defocus the disc gives it: its diameter in mm times the f-ratio.
    c.DefocusMm = c.DefocusSpecified ? instrument.DefocusMm : c.DiscDiameterPx * c.PixelUm * c.FRatio / 1000;
    c.DefocusNm = c.DefocusMm * 1e6;
    // Extreme but finite inputs can still underflow to 0 or overflow to infinity in the products
    // above, and the map scale divides by this value.
    if (!(c.DefocusNm > 0) || !std::isfinite(c.DefocusNm))
    {
        error = "Defocus must be > 0.";
        return false;
    }
    c.DefocusWaves = c.DefocusNm / instrument.WavelengthNm;
    const double s = defocusSign < 0 ? -1.0 : 1.0;
    const double pixelNm = 1000 * c.PixelUm;
    // The minus belongs to the normal convention; a negative defocusSign flips it. Pixels of 5000
    // nm and a defocus of 5e6 nm give -2.5 nm, or +2.5 nm reversed.
    c.MapScaleNm = s * (-(pixelNm * pixelNm) / (2 * c.DefocusNm));
    error.clear();
    return true;
}

std::string RoddierCalibrationText(const TRoddierCalibration& c)
{
    return platform::Format("f/%.3f; pixel %.3f um; disc %.2f px; obstruction %.1f%%; mask %.0f px; defocus "
                            "+/-%.5f mm (%s, %.2f lambda); scale %.8g nm",
                            {c.FRatio, c.PixelUm, c.DiscDiameterPx, 100 * c.Obstruction, c.MaskSizePx, c.DefocusMm,
                             c.DefocusSpecified ? "specified" : "derived from disc", c.DefocusWaves, c.MapScaleNm});
}

double DefocusWarningRatio(const TRoddierCalibration& c)
{
    // A default-constructed calibration has an f-ratio of 0 and ends here.
    if (!(c.FRatio > 0))
        return std::numeric_limits<double>::quiet_NaN();
    // 10000 waves at f/5 give 10000 / (8 x 25) = 50 waves.
    return c.DefocusWaves / (8 * c.FRatio * c.FRatio);
}

std::string SmallDefocusWarningText(const TRoddierCalibration& c)
{
    const double w = DefocusWarningRatio(c);
    if (std::isnan(w) || w <= 0 || w >= 15)
        return {};
    // The diffraction blur of the disc edge relative to the pupil radius.
    const double b = std::sqrt(2 * w);
    // For W020 = 12.5, b is 5: the text reports 20 % of the pupil radius, or 20 px for a disc
    // radius of 100 px.
    return platform::Format("small defocus W020 = %.1f waves (< %.0f): diffraction blurs the disc by about %.0f %% "
                            "of the pupil radius (%.1f px) - SOR and DM started from SOR attenuate the aberrations "
                            "(zones, turned edge and, with a central obstruction, spherical aberration); use a larger "
                            "defocus or the multi-plane kernel",
                            {w, 15.0, 100 / b, c.DiscRadiusPx / b});
}

std::string CausticsWarningText(double intraRatio, double extraRatio)
{
    double m = std::numeric_limits<double>::quiet_NaN();
    // One usable ratio is enough: NaN and 2.5 give 2.5. With two NaNs m stays NaN and no warning
    // is given.
    for (const double r : {intraRatio, extraRatio})
        if (!std::isnan(r) && (std::isnan(m) || r > m))
            m = r;
    if (std::isnan(m) || m < 2.2)
        return {};
    return platform::Format(
        "caustics in the disc (peak / median of the intensity INTRA %s / EXTRA %s, >= %.1f): local curvature of "
        "the wavefront (narrow zones, corrector ripples, rough surface) exceeds the defocus and focuses the light "
        "- SOR and DM attenuate or distort the result (spherical aberration, astigmatism, trefoil), the "
        "multi-plane kernel may attribute the structure to low-order modes; use a larger defocus",
        {platform::FormatFloat("0.00", intraRatio), platform::FormatFloat("0.00", extraRatio), 2.2});
}

} // namespace roddier
