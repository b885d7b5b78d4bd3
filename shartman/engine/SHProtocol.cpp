/*
 * Renders an evaluation as text and hands its wavefront map to the .wft writer. BuildProtocolText
 * gathers lines section by section and joins them at the end; which sections appear depends on the
 * validity of the result and on the test mode. The summary and the reliability note are short
 * texts built from the same result. Numbers pass through the shared NaN-aware formatters, so a
 * value that could not be determined shows as a dash instead of a number.
 */
#include "shartman/engine/SHProtocol.h"

#include "framework/image/OrvoWft.h"
#include "framework/image/OrvoZernike.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cmath>

namespace shartman
{

namespace
{

// Short name for the dash form, to keep the long concatenations below readable.
std::string F(double v, int32_t n)
{
    return FormatFloatOrDash(v, n);
}
} // namespace

std::string FormatFloatOrDash(double value, int32_t decimals)
{
    // Only NaN is replaced; an infinite value goes on to the number formatter.
    return std::isnan(value) ? "-" : framework::FloatToFixedStr(value, decimals);
}

std::string FormatFloatOrEmpty(double value, int32_t decimals)
{
    return std::isnan(value) ? "" : framework::FloatToFixedStr(value, decimals);
}

std::string LambdaFraction(double valueNm, double wavelengthNm)
{
    if (std::isnan(valueNm))
        return "-";
    // Tested before the division, so zero and negative values also end here. Otherwise 55 nm at a
    // wavelength of 550 nm gives "lambda/10.0".
    if (valueNm <= 1e-9)
        return "lambda/inf";
    return "lambda/" + framework::FloatToFixedStr(wavelengthNm / valueNm, 1);
}

// The output string is not touched until all lines are built, so an exception on the way leaves
// the caller's old text in place. The sections on sensor, system, calibration and images are
// written even for an invalid result, so that the protocol still records what was tried.
void BuildProtocolText(std::string& text, const TSHMeasurement& m, const TSHReference& ref, const TSHResult& r,
                       const interferogram::TOpticsResult& optics, const std::string& version,
                       const std::function<platform::TDateTime()>& now)
{
    std::vector<std::string> lines;
    auto add = [&lines](const std::string& s) { lines.push_back(s); };
    const double lambda = m.Sensor.WavelengthNm;
    // This flag decides how FocalMm is read: as the radius of curvature when true, as the focal
    // length otherwise.
    const bool coc = m.System.TestMode == TSHTestMode::tmCenterOfCurvature;

    add("ORVOSHARTMAN - PROTOCOL");
    add("Program version: " + version);
    add("Date: " + platform::FormatDateTime("yyyy-mm-dd hh:nn", now ? now() : platform::Now()));
    if (!m.Title.empty())
        add("System: " + m.Title);

    add("");
    add("SENSOR");
    add("Lenslet pitch: " + F(m.Sensor.PitchUm, 2) + " um, lenslet focal length " + F(m.Sensor.LensletFocalMm, 3) +
        " mm, pixel " + F(m.Sensor.PixelUm, 3) + " um (nominal pitch " + F(NominalPitchPx(m.Sensor), 2) + " px)");
    add("Wavelength: " + F(lambda, 1) + " nm");
    // Micrometres over millimetres give milliradians with no further factor: a 5 um pixel behind a
    // 10 mm lenslet prints 0.500 mrad.
    add("Sensitivity: 1 px displacement = " + F(m.Sensor.PixelUm / m.Sensor.LensletFocalMm, 3) +
        " mrad wavefront slope");
    std::string orient = "Orientation:";
    if (m.Options.FlipX)
        orient += " x flipped";
    if (m.Options.FlipY)
        orient += " y flipped";
    if (m.Options.InvertSign)
        orient += " sign inverted";
    // Without this the line would end after the colon when no option is set.
    if (!m.Options.FlipX && !m.Options.FlipY && !m.Options.InvertSign)
        orient += " as imaged";
    add(orient);

    add("");
    add("TESTED SYSTEM");
    add("Test: " + TestModeText(m.System.TestMode));
    add("Aperture: " + F(m.System.DiameterMm, 2) + " mm, central obstruction " + F(m.System.ObstructionPct, 1) + " %");
    if (coc)
    {
        // The focal length is half the radius: a radius of 2000 mm with a 200 mm aperture prints a
        // focal length of 1000.0 mm and f/5.00.
        add("Radius of curvature: " + F(m.System.FocalMm, 2) + " mm (focal length " + F(m.System.FocalMm * 0.5, 1) +
            " mm, f/" + F(m.System.FocalMm * 0.5 / m.System.DiameterMm, 2) + ")");
        add("Target conic constant: " + F(m.System.ConicTarget, 4));
    }
    else
        add("Focal length: " + F(m.System.FocalMm, 2) + " mm (f/" + F(m.System.FocalMm / m.System.DiameterMm, 2) + ")");

    add("");
    add("CALIBRATION");
    // The cap keeps the table index at 2 or below whatever value the enum holds.
    add(std::string("Source: ") + CalSourceNames[std::min<size_t>(size_t(m.CalSource), 2)]);
    // A file name is printed only for the source in use, so a name left over from another
    // calibration source does not appear.
    if (m.CalSource == TSHCalSource::csImage && !m.RefImageFile.empty())
        add("Reference image: " + m.RefImageFile);
    if (m.CalSource == TSHCalSource::csFile && !m.CalFile.empty())
        add("Calibration file: " + m.CalFile);
    add(ReferenceInfoText(ref, m.Sensor));

    add("");
    add("MEASUREMENT IMAGES");
    add("#\tfile\tuse\tspots\tsaturated\tmax shift [pitch]\tRMS [nm]\ttilt x [nm]\ttilt y [nm]\tnote");
    for (size_t i = 0; i < m.Images.size(); ++i)
    {
        const TSHImageItem& item = m.Images[i];
        std::string l = std::to_string(i + 1) + "\t" + platform::ExtractFileName(item.FileName) + "\t" +
                        (item.Enabled ? "yes" : "no") + "\t";
        // Both branches write three cells, and so do the two branches for the result columns. A
        // row thus keeps the ten columns of the header whether or not the image was evaluated.
        if (item.Eval.Ok)
            l += std::to_string(item.Eval.Info.ValidCount) + "\t" + std::to_string(item.Eval.Info.SaturatedCount) +
                 "\t" + F(item.Eval.Info.MaxDeviation, 2) + "\t";
        else
            l += "-\t-\t-\t";
        // ImageIndex lists the images that entered the result, and a position in it is also the
        // index into ImageRms and the tilts. With ImageIndex {0, 2}, image 2 reads entry 1 and
        // image 1 gets dashes.
        const auto at = std::find(r.ImageIndex.begin(), r.ImageIndex.end(), int32_t(i));
        if (at != r.ImageIndex.end())
        {
            const size_t k = size_t(at - r.ImageIndex.begin());
            l += F(r.ImageRms[k], 1) + "\t" + F(r.ImageTiltX[k], 0) + "\t" + F(r.ImageTiltY[k], 0) + "\t";
        }
        else
            l += "-\t-\t-\t";
        add(l + item.Eval.Message);
    }

    add("");
    // An invalid result ends the protocol with its reason; the numeric sections and the method
    // note are left out.
    if (!r.Valid)
    {
        add("RESULTS: not available - " + r.Message);
    }
    else
    {
        add("PUPIL AND RECONSTRUCTION");
        add("Pupil x, y, r: " + F(r.Pupil.CenterX, 1) + ", " + F(r.Pupil.CenterY, 1) + ", " + F(r.Pupil.Radius, 1) +
            " px" + (r.PupilAuto ? " (automatic)" : " (entered)"));
        add("Lenslets used: " + std::to_string(r.Lenslets.size()) + ", " + F(r.LensletsAcross, 1) +
            " across the diameter; images used: " + std::to_string(r.ImageCount));
        // ANSI order places (n, m) at (n(n + 2) + m) / 2, so defocus (2, 0) has index 4. The index
        // serves again for the defocus line and the raw coefficients below.
        const int32_t j4 = framework::AnsiZernikeIndex(2, 0);
        // The sizes are checked before Excluded is read, because a low radial order may have no
        // defocus mode at all.
        add("Zernike modes: radial order " + std::to_string(r.ZernikeOrder) + ", " + std::to_string(r.ModeCount) +
            " modes (n, m; ANSI order); removed: piston, tilt" +
            (j4 < r.ModeCount && size_t(j4) < r.Excluded.size() && r.Excluded[size_t(j4)] ? ", defocus" : ""));
        add(m.Options.Reconstruction == TSHReconstruction::rcZonal ? "Wavefront map and statistics: zonal (Southwell)"
                                                                   : "Wavefront map and statistics: modal (Zernike)");
        add("Slope residual of the modal fit (RMS): " + F(r.FitResidual, 1) + " nm per pupil radius");

        add("");
        add("RESULTS (wavefront error at the focus)");
        add("Reliability: " + SHReliabilityName(r.Reliability));
        add(r.ReliabilityText);
        add("Wavefront PV: " + F(r.PvNm, 1) + " nm +- " + F(r.PvSigma, 1) + " nm (" + LambdaFraction(r.PvNm, lambda) +
            ")");
        add("Wavefront RMS: " + F(r.RmsNm, 1) + " nm +- " + F(r.RmsSigma, 1) + " nm (" +
            LambdaFraction(r.RmsNm, lambda) + ")");
        add("Modal PV / RMS: " + F(r.ModalPv, 1) + " / " + F(r.ModalRms, 1) +
            " nm; zonal PV / RMS: " + F(r.ZonalPv, 1) + " / " + F(r.ZonalRms, 1) + " nm");
        add("Strehl (Marechal): " + F(r.Strehl, 3) + " +- " + F(r.StrehlSigma, 3));
        // The second Strehl value comes from the optics calculation, not from this result, and is
        // left out when that calculation did not succeed.
        if (optics.Ok)
            add("Strehl (PSF): " + F(optics.Strehl, 3));
        // Surface and conic figures are given only for the centre of curvature test. Otherwise the
        // defocus term is reported as a focus offset, converted from mm to um: 0.05 mm prints as
        // 50.0 um.
        if (coc)
        {
            add("Surface PV / RMS: " + F(r.SurfacePv, 1) + " / " + F(r.SurfaceRms, 1) + " nm");
            add("Best fit conic constant: " + F(r.BestConic, 4) +
                (std::isnan(r.BestConicSigma) ? "" : " +- " + F(r.BestConicSigma, 4)));
            // Here a NaN drops the whole line instead of showing a dash.
            if (!std::isnan(r.ConicPercent))
                add("Correction (fitted / target conic): " + F(r.ConicPercent, 1) + " %");
        }
        else if (!std::isnan(r.DefocusMm))
            add("Defocus term " + F(size_t(j4) < r.Annular.size() ? r.Annular[size_t(j4)] : NAN, 1) +
                " nm RMS = focus offset " + F(r.DefocusMm * 1000, 1) + " um");
        add("Astigmatism " + F(r.Astigmatism, 1) + ", coma " + F(r.Coma, 1) + ", trefoil " + F(r.Trefoil, 1) +
            ", spherical " + F(r.Spherical, 1) + " nm RMS");
        // One image has no scatter to draw on, so the text must name the formal error of the fit
        // as the source.
        add(r.ImageCount < 2 ? "Uncertainties: Monte Carlo from the formal error of the fit (1 sigma, one image)"
                             : "Uncertainties: Monte Carlo from the scatter of the images and the fit (1 sigma)");
        if (!r.Notes.empty())
        {
            add("");
            add("WARNINGS");
            add(r.Notes);
        }

        add("");
        add("ZERNIKE COEFFICIENTS (n, m as Roddier: ANSI order, unit RMS, m > 0 cos, m < 0 sin, angle from x");
        add("towards the lower edge of the image; basis orthonormalised on the pupil mask; wavefront error) [nm]");
        add("n\tm\tterm\tcoef [nm]\tsigma [nm]\twaves\tcircle fit [nm]\tnote");
        // Reading past the end yields NaN, which prints as a dash, so a coefficient vector shorter
        // than ModeCount still gives a complete table.
        auto at = [](const framework::TDoubleVector& v, int32_t k)
        { return size_t(k) < v.size() ? v[size_t(k)] : NAN; };
        // Starts at 1 because index 0 is piston; the two tilts stay in the table.
        for (int32_t k = 1; k < r.ModeCount; ++k)
        {
            int32_t n, mm;
            framework::AnsiZernikeNM(k, n, mm);
            // The waves column divides nm by the wavelength: 55 nm at 550 nm gives 0.1000. A NaN
            // coefficient survives the division and still prints as a dash.
            std::string l = std::to_string(n) + "\t" + std::to_string(mm) + "\t" + framework::ZernikeTermName(n, mm) +
                            "\t" + F(at(r.Annular, k), 2) + "\t" + F(at(r.AnnularSigma, k), 2) + "\t" +
                            F(at(r.Annular, k) / lambda, 4) + "\t" + F(at(r.Coefficients, k), 2);
            // The note cell is added only for removed modes; other rows end after the circle fit.
            if (size_t(k) < r.Excluded.size() && r.Excluded[size_t(k)])
                l += "\tremoved";
            add(l);
        }
        if (coc)
        {
            add("");
            std::string l = "As measured at the centre of curvature (with the expected spherical aberration, circle "
                            "fit): Z(2,0) " +
                            F(at(r.RawCoefficients, j4), 1);
            // The indices are 12 and 24. A fit to radial order 4 has 15 modes, so it prints Z(4,0)
            // and omits Z(6,0).
            const int32_t j12 = framework::AnsiZernikeIndex(4, 0), j24 = framework::AnsiZernikeIndex(6, 0);
            if (j12 < r.ModeCount)
                l += ", Z(4,0) " + F(at(r.RawCoefficients, j12), 1);
            if (j24 < r.ModeCount)
                l += ", Z(6,0) " + F(at(r.RawCoefficients, j24), 1);
            add(l + " nm");
        }

        add("");
        add("METHOD");
        add("Spot displacement d against the reference -> mean wavefront slope over every lenslet");
        add("d * pixel / f_lenslet; least-squares fit of the slopes by the gradients of the circle Zernike");
        add("modes (modal) and Southwell zonal integration. The coefficients are the projections of the modal");
        add("map onto the Zernike basis orthonormalised on the pupil mask (system of OrvoRoddier and");
        add("OrvoRonchi). Several images: slopes averaged, every image fitted alone for the uncertainty.");
        add("Piston and tilt are removed; defocus when chosen (always at the centre of curvature, where the");
        add("expected wavefront of the target conic is subtracted).");
    }
    // The line end is added here alone, after every line including the last, so the strings passed
    // to add carry none for their own end.
    text.clear();
    for (const std::string& l : lines)
        text += l + "\r\n";
}

// Three lines with no line end after the last, unlike the protocol.
void SHResultSummaryText(std::string& text, const TSHMeasurement& m, const TSHResult& r)
{
    const double lambda = m.Sensor.WavelengthNm;
    text = "Strehl " + F(r.Strehl, 3) + "\r\nRMS " + F(r.RmsNm, 1) + " nm (" + LambdaFraction(r.RmsNm, lambda) +
           ")\r\nPV " + F(r.PvNm, 1) + " nm (" + LambdaFraction(r.PvNm, lambda) + ")";
}

// The text stays empty for an invalid result and for reliability grades other than low and
// limited, so a caller can take empty as nothing to show.
void ReliabilityNoteText(std::string& text, const TSHResult& r)
{
    text.clear();
    if (!r.Valid || !(r.Reliability == TSHReliability::srLow || r.Reliability == TSHReliability::srLimited))
        return;
    // Folds a bulleted list into one line. The line ends go first: "- a", CR LF, "- b" becomes "-
    // a; - b", and dropping the dashes leaves "a; b".
    text = "Reliability " + SHReliabilityName(r.Reliability) + ": " +
           platform::ReplaceAll(platform::ReplaceAll(r.ReliabilityText, "\r\n", "; "), "- ", "");
}

void ExportWft(const std::string& fileName, const TSHResult& r, const TSHMeasurement& m)
{
    // Checked before the writer is called, so an invalid result does not touch an existing file.
    if (!r.Valid)
        throw platform::Exception("No result to export.");
    // The writer is given a radius of curvature. FocalMm already is one in the centre of curvature
    // test; otherwise a focal length of 1000 mm becomes 2000 mm. The obstruction is passed as a
    // fraction, 25 % as 0.25.
    const double roc = m.System.TestMode == TSHTestMode::tmCenterOfCurvature ? m.System.FocalMm : 2 * m.System.FocalMm;
    framework::SaveWft(fileName, r.Map, r.Mask, true, m.Sensor.WavelengthNm, m.System.DiameterMm, roc,
                       m.System.ObstructionPct / 100, 0, 0);
}

} // namespace shartman
