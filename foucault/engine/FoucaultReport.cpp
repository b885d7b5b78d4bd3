/*
 * Turns a finished mirror evaluation into text: a short summary, a one-line reliability remark and
 * the full protocol, and hands its wavefront map to the .wft writer. The protocol is built as a
 * list of lines to which the section writers append in call order, and it is joined into one
 * string at the end, so the call order is the order on the page. A failed evaluation still yields
 * the head, the readings and the image sections, followed by the reason; the export throws
 * instead. Nothing is kept between calls, and the caller supplies the date and program version.
 */
#include "foucault/engine/FoucaultReport.h"

#include "framework/image/OrvoWft.h"
#include "interferogram/model/IFModel.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <cmath>
#include <vector>

namespace foucault
{

// Writes a size as a fraction of the wavelength: 27.5 nm at 550 nm gives "lambda/20.0".
std::string LambdaFraction(double valueNm, double wavelengthNm)
{
    // The negated comparison also catches NaN, which "valueNm <= 1e-9" would let through. Zero and
    // negative values end here too, so the division below has a positive divisor.
    if (!(valueNm > 1e-9))
        return "lambda/inf";
    return "lambda/" + framework::FloatToFixedStr(wavelengthNm / valueNm, 1);
}

// Makes one line of a bulleted text: "- few zones" and "- noisy" on two lines become "few zones;
// noisy".
std::string JoinReliabilityNotes(const std::string& notes)
{
    std::string joined;
    const std::vector<std::string> lines = platform::SplitLines(notes);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        // rfind with position 0 can match at the start of the line alone, so it is a prefix test.
        // A dash further inside a note is left as it is.
        const std::string& note = lines[i];
        joined += (i > 0 ? "; " : "") + (note.rfind("- ", 0) == 0 ? note.substr(2) : note);
    }
    return joined;
}

// Gives "" for a failed result and for a reliability other than low or limited, so a caller can
// take an empty string as nothing to report.
std::string FoucaultReliabilityText(const TFoucaultResult& result)
{
    if (!result.Ok ||
        (result.Reliability != TFoucaultReliability::frLow && result.Reliability != TFoucaultReliability::frLimited))
        return "";
    // The cast carries the bare number from one enum to the other, so both must number their
    // grades alike. Reordering one of them would print a wrong name without a compile error.
    return "Reliability " +
           interferogram::IFReliabilityName(interferogram::TIFReliability(int32_t(result.Reliability))) + ": " +
           JoinReliabilityNotes(result.ReliabilityText);
}

namespace
{

std::string F(double v, int32_t decimals)
{
    return FormatFloatOrDash(v, decimals);
}

std::string Int(int64_t v)
{
    return std::to_string(v);
}

} // namespace

std::string FoucaultSummaryText(const TFoucaultMeasurement& m, const TFoucaultResult& result)
{
    const double lambda = m.Mirror.WavelengthNm;
    // One flag switches all three figures together, so Strehl, RMS and PV describe the same
    // wavefront. Mixing total and symmetric values would give a summary that contradicts itself.
    const bool astig = result.AstigValid;
    const double strehl = astig ? result.TotalStrehl : result.Strehl;
    const double rms = astig ? result.TotalRmsNm : result.WavefrontRmsNm;
    const double pv = astig ? result.TotalPvNm : result.WavefrontPvNm;
    // The conditional text spans the end of the Strehl line and the start of the RMS line. The
    // last line has no line break after it.
    return "Strehl " + F(strehl, 3) + (astig ? " (with astigmatism)\r\nRMS " : "\r\nRMS ") + F(rms, 1) + " nm (" +
           LambdaFraction(rms, lambda) + ")\r\nPV " + F(pv, 1) + " nm (" + LambdaFraction(pv, lambda) + ")";
}

namespace
{

// The head of the protocol: the program, the date, the mirror and how it was tested.
void MirrorAndTestLines(const TFoucaultMeasurement& m, const std::string& version, platform::TDateTime now,
                        std::vector<std::string>& L)
{
    const TFoucaultMirror& mi = m.Mirror;
    const double D = mi.DiameterMm, R = mi.RocMm, lambda = mi.WavelengthNm;
    L.push_back("ORVOFOUCAULT - PROTOCOL");
    L.push_back("Program version: " + version);
    L.push_back("Date: " + platform::FormatDateTime("yyyy-mm-dd hh:nn", now));
    if (!m.Title.empty())
        L.push_back("Mirror: " + m.Title);
    L.push_back("");
    L.push_back("MIRROR AND TEST");
    L.push_back("Diameter: " + F(D, 2) + " mm");
    // The focal length of a mirror is half its radius of curvature: R = 2400 mm and D = 200 mm
    // print a focal length of 1200.0 mm and f/6.00.
    L.push_back("Radius of curvature: " + F(R, 2) + " mm (focal length " + F(R / 2, 1) + " mm, f/" + F(R / 2 / D, 2) +
                ")");
    L.push_back("Target conic constant: " + F(mi.ConicTarget, 4));
    L.push_back("Central obstruction: " + F(mi.ObstructionMm, 1) + " mm");
    L.push_back("Wavelength: " + F(lambda, 1) + " nm");
    L.push_back(std::string("Light source: ") +
                (mi.Source == TFoucaultSource::fsMoving ? "moving with the knife" : "fixed"));
    // The two definitions differ slightly: zone edges of 30 and 40 mm give 35 mm by the mean and
    // about 35.36 mm by the root mean square. The text names the formula so that the h column can
    // be checked by hand.
    L.push_back(mi.ZoneCenter == TZoneCenterMode::zcMean ? "Zone centre: (r1 + r2) / 2"
                                                         : "Zone centre: sqrt((r1^2 + r2^2) / 2)");
    L.push_back(mi.ReadingsIncreaseAway ? "Readings: increase away from the mirror"
                                        : "Readings: increase towards the mirror");
    L.push_back(mi.Reference == TReferenceMode::rmMinRMS ? "Reference sphere: minimum RMS"
                                                         : "Reference sphere: minimum PV");
    L.push_back("Accuracy of one reading (single run): " + F(mi.ReadingErrorMm, 3) + " mm");
    L.push_back("");
}

// The Couder mask's zones and every run's readings.
void ReadingLines(const TFoucaultMeasurement& m, std::vector<std::string>& L)
{
    const TFoucaultMirror& mi = m.Mirror;
    L.push_back("COUDER MASK AND READINGS [mm]");
    // Runs that are switched off keep their column and are marked "(off)", so the protocol shows
    // the readings that were left out as well.
    std::string header = "Zone\tr1\tr2\th";
    for (const TReadingRun& run : m.Runs)
        header += "\t" + run.Name + (RunAxisClass(run) == 1 ? " [90 deg]" : "") + (run.Enabled ? "" : " (off)");
    L.push_back(header);
    for (size_t z = 0; z < m.Zones.size(); ++z)
    {
        // Zones are printed from 1 but indexed from 0; RunReading below takes the index, not the
        // printed number.
        std::string line = Int(int64_t(z) + 1) + "\t" + F(m.Zones[z].InnerMm, 2) + "\t" + F(m.Zones[z].OuterMm, 2) +
                           "\t" + F(ZoneCentre(mi, m.Zones[z]), 2);
        // Goes through the runs in the same order as the header loop and skips none, which keeps
        // the readings under their run names.
        for (const TReadingRun& run : m.Runs)
            line += "\t" + F(RunReading(run, int32_t(z)), 3);
        L.push_back(line);
    }
}

// The Foucaultgram series: what was used and the nulls found, or why it was not evaluated.
void SeriesLines(const TFoucaultMeasurement& m, const TImageSeriesResult& series, const TSingleImageResult& single,
                 std::vector<std::string>& L)
{
    // An empty string stands for "no dark frame", and both branches below test it before adding
    // the line.
    const std::string darkLine =
        m.DarkFrame.Enabled ? "Dark frame subtracted: " + platform::ExtractFileName(m.DarkFrame.LegacyFile) : "";
    L.push_back("");
    L.push_back("FOUCAULTGRAMS");
    // The short form needs a series with neither readings nor an error and a chosen single image.
    // A series that failed goes to the other branch, so its error gets printed.
    if (series.KnifeMm.empty() && series.Error.empty() && single.ImageIndex >= 0)
    {
        L.push_back(
            platform::Format("Images in the set: %d (the series is not evaluated - single Foucaultgram below)",
                             {int32_t(m.Images.size())}));
        L.push_back("Measuring axis: " + F(m.ImageOptions.AxisDeg, 1) + " deg");
        if (!darkLine.empty())
            L.push_back(darkLine);
    }
    else
    {
        // front() and back() must not be called on an empty list, so a dash takes their place.
        // They are the first and last readings in list order, not a computed minimum and maximum.
        const bool any = !series.KnifeMm.empty();
        L.push_back(platform::Format("Images used: %d, knife readings %s .. %s mm",
                                     {int32_t(series.KnifeMm.size()), any ? F(series.KnifeMm.front(), 3) : "-",
                                      any ? F(series.KnifeMm.back(), 3) : "-"}));
        // A pupil that was found is printed even when the series itself is not valid, which helps
        // to see why an evaluation failed.
        if (series.Valid || series.Pupil.Valid)
            L.push_back("Pupil x, y, r: " + F(series.Pupil.X, 1) + ", " + F(series.Pupil.Y, 1) + ", " +
                        F(series.Pupil.R, 1) + " px" + (series.PupilAuto ? " (automatic)" : " (entered)"));
        // BandRel is a fraction of the pupil radius: 0.03 prints as 3.0 % of D/2.
        L.push_back("Measuring axis: " + F(m.ImageOptions.AxisDeg, 1) + " deg, windows +-" +
                    F(m.ImageOptions.HalfAngleDeg, 1) + " deg, half width " + F(100 * m.ImageOptions.BandRel, 1) +
                    " % of D/2");
        if (!darkLine.empty())
            L.push_back(darkLine);
        // A positive signal is needed for the division by it below. The zone nulls sit under the
        // same condition, so an invalid series prints no table.
        if (series.Valid && series.Signal > 0)
        {
            // The noise is already relative to the signal, while the background is in the signal's
            // own units and is divided by it. Noise 0.02 prints 2.0 % and SNR 50; background 0.1
            // at signal 0.5 prints 20 %.
            std::string q = "Image quality: pixel noise " + F(100 * series.Noise, 1) + " % of the pupil signal";
            if (series.Noise > 0)
                q += " (SNR " + F(1 / series.Noise, 0) + " per pixel)";
            q += ", background " + F(100 * series.Background / series.Signal, 0) + " % of the signal";
            if (series.Bin > 1)
                q += platform::Format(", binned %dx%d", {series.Bin, series.Bin});
            L.push_back(q);
            L.push_back("Zone\tnull reading\tsigma\tnote");
            for (size_t z = 0; z < series.Zones.size(); ++z)
                L.push_back(Int(int64_t(z) + 1) + "\t" + F(series.Zones[z].Null, 4) + "\t" +
                            F(series.Zones[z].NullSigma, 4) + "\t" + series.Zones[z].Status);
        }
        if (!series.Notes.empty())
            L.push_back(series.Notes);
        if (!series.Error.empty())
            L.push_back("Image evaluation: " + series.Error);
    }
}

// The single Foucaultgram, evaluated as intensity ~ slope.
void SingleImageLines(const TFoucaultMeasurement& m, const TSingleImageResult& single, std::vector<std::string>& L)
{
    // An index of -1 means that no single image was evaluated. The upper bound guards the access
    // below against an index that does not fit the measurement's image list.
    if (single.ImageIndex < 0 || size_t(single.ImageIndex) >= m.Images.size())
        return;
    const TFoucaultImageItem& item = m.Images[size_t(single.ImageIndex)];
    L.push_back("");
    L.push_back("SINGLE FOUCAULTGRAM (intensity ~ slope)");
    L.push_back("Image: " + Int(single.ImageIndex + 1) + " " + platform::ExtractFileName(item.FileName) +
                ", knife reading " + F(item.KnifeMm, 4) + " mm");
    if (single.Valid)
    {
        // Widths are held in mm and printed in um: 0.03 becomes 30.0 um.
        std::string w = "Shadow width (calibration): " + F(1000 * single.ShadowWidth, 1) + " um";
        // Without calibration images the width is the entered one and has no fitted uncertainty,
        // so no sigma is printed.
        if (single.CalibImages < 1)
            w += " (entered)";
        else
            w += " +- " + F(1000 * single.ShadowWidthSigma, 1) + " um from " + Int(single.CalibImages) +
                 " image(s) at known knife steps";
        L.push_back(w);
        L.push_back("Zone\treading\tsigma\tnote");
        // The three lists run in parallel and the length of ZoneReading sets the loop, so
        // ZoneSigma and ZoneNote must be at least as long.
        for (size_t z = 0; z < single.ZoneReading.size(); ++z)
            L.push_back(Int(int64_t(z) + 1) + "\t" + F(single.ZoneReading[z], 4) + "\t" +
                        F(single.ZoneSigma[z], 4) + "\t" + single.ZoneNote[z]);
        if (!single.Notes.empty())
            L.push_back(single.Notes);
    }
    else
        L.push_back("Evaluation of the single Foucaultgram: " + single.Error);
}

// The results: reliability, wavefront and surface figures, conic, the Millies-Lacroix test, the uncertainties.
void ResultLines(const TFoucaultMeasurement& m, const TFoucaultResult& result, const TOpticsResult& optics,
                 std::vector<std::string>& L)
{
    const double lambda = m.Mirror.WavelengthNm;
    L.push_back("RESULTS");
    L.push_back("Reliability: " +
                interferogram::IFReliabilityName(interferogram::TIFReliability(int32_t(result.Reliability))));
    // Added as one entry with whatever line breaks it contains, unlike the remark of
    // FoucaultReliabilityText, which joins the notes into one line.
    L.push_back(result.ReliabilityText);
    L.push_back(platform::Format("Runs used: %d, zones measured: %d of %d",
                                 {result.RunsUsed, result.ZonesMeasured, int32_t(m.Zones.size())}));
    L.push_back("Wavefront PV: " + F(result.WavefrontPvNm, 1) + " nm +- " + F(result.SigmaPvNm, 1) + " nm (" +
                LambdaFraction(result.WavefrontPvNm, lambda) + ")");
    L.push_back("Wavefront RMS: " + F(result.WavefrontRmsNm, 1) + " nm +- " + F(result.SigmaRmsNm, 1) + " nm (" +
                LambdaFraction(result.WavefrontRmsNm, lambda) + ")");
    L.push_back("Surface PV / RMS: " + F(result.SurfacePvNm, 1) + " / " + F(result.SurfaceRmsNm, 1) + " nm");
    L.push_back("Strehl (Marechal): " + F(result.Strehl, 3) + " +- " + F(result.SigmaStrehl, 3));
    if (optics.Valid)
        L.push_back("Strehl (PSF): " + F(optics.PeakStrehl, 3));
    // NaN marks a sigma that could not be given; the value then stands alone. A NaN percentage
    // below drops its whole line.
    L.push_back("Best fit conic constant: " + F(result.BestConic, 3) +
                (std::isnan(result.BestConicSigma) ? "" : " +- " + F(result.BestConicSigma, 3)));
    if (!std::isnan(result.ConicPercent))
        L.push_back("Correction (fitted / target conic): " + F(result.ConicPercent, 1) + " %");
    // The tolerance is the radius of the Airy disc: at f/6 and 550 nm it is 1.22 x 0.55 um x 6,
    // about 4.0 um. The verdict comes from the result and is not derived here from the printed
    // ratio.
    L.push_back(std::string("Millies-Lacroix |TA| <= 1.22 lambda f / D: ") +
                (result.MlPassed ? "PASSED" : "NOT PASSED") + " (worst zone " + F(result.MlRatioBest, 2) +
                " x tolerance at the best focus for the criterion, shift " + F(result.MlShiftMm, 3) + " mm; " +
                F(result.MlRatioRef, 2) + " x at the reference)");
    // The order decides when several flags are set: the scatter of several runs goes before the
    // single image, and that before the series. The 0.005 mm is written out here, not read from
    // the result, so it must be kept equal to the limit the evaluation applies.
    if (result.MultiRun)
        L.push_back("Uncertainties: Monte Carlo from the scatter of the runs (1 sigma)");
    else if (result.FromSingleImage)
        L.push_back("Uncertainties: Monte Carlo from the fit of the single Foucaultgram (1 sigma, at least " +
                    F(0.005, 3) + " mm per zone)");
    else if (result.FromSeries)
        L.push_back("Uncertainties: Monte Carlo from the fit of the nulls in the Foucaultgrams (1 sigma, at least " +
                    F(0.005, 3) + " mm per zone)");
    else
        L.push_back("Uncertainties: Monte Carlo from the entered reading accuracy (1 sigma)");
    // The zeros have a meaning only relative to one another, so a single run gets no line.
    // RunNames must be at least as long as RunZeros.
    if (result.RunsUsed > 1)
    {
        std::string line = "Zero of the runs (relative) [mm]:";
        for (size_t j = 0; j < result.RunZeros.size(); ++j)
            line += " " + result.RunNames[j] + " " + F(result.RunZeros[j], 3) + ";";
        L.push_back(line);
    }
}

// The astigmatism of the two measuring axes.
void AstigmatismLines(const TFoucaultResult& result, double lambda, std::vector<std::string>& L)
{
    L.push_back("");
    L.push_back("ASTIGMATISM (measuring axes 0 / 90 deg on the mirror)");
    L.push_back("R(0 deg) - R(90 deg): " + F(result.AstigDeltaRMm, 4) + " mm +- " +
                F(result.AstigDeltaRSigmaMm, 4) + " mm (difference of the radii of curvature of the two sections)");
    L.push_back("Astigmatism of the wavefront: PV " + F(result.AstigPvNm, 1) + " nm +- " +
                F(result.AstigPvSigmaNm, 1) + " nm (" + LambdaFraction(result.AstigPvNm, lambda) + "), RMS " +
                F(result.AstigRmsNm, 1) + " nm");
    L.push_back("With the astigmatism: wavefront PV " + F(result.TotalPvNm, 1) + " nm (" +
                LambdaFraction(result.TotalPvNm, lambda) + "), RMS " + F(result.TotalRmsNm, 1) + " nm (" +
                LambdaFraction(result.TotalRmsNm, lambda) + "), Strehl " + F(result.TotalStrehl, 3));
    // Index 0 of the axis arrays is the 0 degree axis and index 1 the 90 degree axis.
    L.push_back("Every axis alone: 0 deg RMS " + F(result.AxisRmsNm[0], 1) + " nm, PV " + F(result.AxisPvNm[0], 1) +
                " nm, conic " + F(result.AxisConic[0], 3) + "; 90 deg RMS " + F(result.AxisRmsNm[1], 1) +
                " nm, PV " + F(result.AxisPvNm[1], 1) + " nm, conic " + F(result.AxisConic[1], 3));
    L.push_back(result.AstigText);
    // This tells the reader why the figures under RESULTS differ from those of
    // FoucaultSummaryText, which shows the totals when astigmatism is valid.
    L.push_back("PV / RMS / Strehl above and the profile are the rotationally symmetric part (mean of the axes); "
                "the map, PSF, MTF and the .wft include the astigmatism.");
}

// The warnings, the zone table and the surface profile.
void ZoneAndProfileLines(const TFoucaultResult& result, double D, std::vector<std::string>& L)
{
    if (!result.Warnings.empty())
    {
        L.push_back("");
        L.push_back("WARNINGS");
        L.push_back(result.Warnings);
    }
    L.push_back("");
    L.push_back("ZONES (readings referred to the paraxial centre of the best reference sphere)");
    // The ten columns must stay in step with the row built in the loop below; nothing checks that
    // they match.
    L.push_back("Zone\th [mm]\tideal [mm]\tmeasured [mm]\tdiff [mm]\tsigma [mm]\tslope [urad]\tTA [um]\ttol "
                "[um]\tsurface [nm]");
    for (size_t z = 0; z < result.Zones.size(); ++z)
    {
        const TZoneResult& zr = result.Zones[z];
        // Slopes go from radians to microradians and TA and its tolerance from mm to um: a slope
        // error of 2.5e-6 prints as 2.500.
        L.push_back(Int(int64_t(z) + 1) + "\t" + F(zr.CentreMm, 2) + "\t" + F(zr.IdealMm, 4) + "\t" +
                    F(zr.MeasuredMm, 4) + "\t" + F(zr.DiffMm, 4) + "\t" + F(zr.SigmaMm, 4) + "\t" +
                    F(zr.SlopeError * 1e6, 3) + "\t" + F(zr.TaMm * 1000, 2) + "\t" + F(zr.TolMm * 1000, 2) + "\t" +
                    F(zr.SurfaceNm, 1));
    }
    L.push_back("");
    L.push_back("SURFACE PROFILE (error of the surface after the reference) [nm]");
    L.push_back("r/a\tr [mm]\tsurface [nm]\twavefront [nm]");
    // The whole-number counter gives 21 points including both centre and edge, with no rounding
    // error adding up from step to step.
    for (int k = 0; k <= 20; ++k)
    {
        // The 20.0 forces floating-point division; with 20 every point before the edge would fall
        // to 0. For D = 200 mm, k = 5 gives r/a 0.25 and r = 25 mm.
        const double r = k / 20.0 * D / 2, v = ProfileValueAt(result, r);
        // Reflection doubles the path error, hence twice the surface value for the wavefront.
        L.push_back(F(k / 20.0, 2) + "\t" + F(r, 2) + "\t" + F(v, 1) + "\t" + F(2 * v, 1));
    }
    L.push_back("");
}

} // namespace

std::string WriteFoucaultProtocol(const TFoucaultMeasurement& m, const TFoucaultResult& result,
                                  const TImageSeriesResult& series, bool hasImages, const TSingleImageResult& single,
                                  const TOpticsResult& optics, const std::string& version, platform::TDateTime now)
{
    std::vector<std::string> L;
    MirrorAndTestLines(m, version, now, L);
    ReadingLines(m, L);
    if (hasImages)
    {
        SeriesLines(m, series, single, L);
        SingleImageLines(m, single, L);
    }
    L.push_back("");
    // L is captured by reference, so lines added after this definition are included when join is
    // called at a return. Every entry, the last one too, is closed with CR LF.
    auto join = [&L]
    {
        std::string text;
        for (const std::string& line : L)
            text += line + "\r\n";
        return text;
    };
    // Must come before the result sections, whose figures are meaningful only for a successful
    // evaluation. The input sections above are still returned with the error.
    if (!result.Ok)
    {
        L.push_back("RESULTS: not available - " + result.ErrorText);
        return join();
    }
    ResultLines(m, result, optics, L);
    if (result.AstigValid)
        AstigmatismLines(result, m.Mirror.WavelengthNm, L);
    // Opens with a blank line of its own and ends with one, so it follows either section above and
    // leaves the gap before METHOD.
    ZoneAndProfileLines(result, m.Mirror.DiameterMm, L);
    L.push_back("METHOD");
    L.push_back("Slope error of the surface from the zone readings (normal crossing), linear between the");
    L.push_back("zone centres, integrated to the surface error; free zero of the readings = free reference");
    L.push_back("sphere. Wavefront at the focus = 2 x surface error. Each run has its own zero.");
    return join();
}

// The protocol without a single image: the index -1 makes SingleImageLines return at once and
// keeps SeriesLines from its short form, which points to a section that would not be there.
std::string WriteFoucaultProtocolBasic(const TFoucaultMeasurement& m, const TFoucaultResult& result,
                                       const TImageSeriesResult& series, bool hasImages, const TOpticsResult& optics,
                                       const std::string& version, platform::TDateTime now)
{
    TSingleImageResult single;
    single.ImageIndex = -1;
    return WriteFoucaultProtocol(m, result, series, hasImages, single, optics, version, now);
}

void ExportFoucaultWft(const std::string& fileName, const TFoucaultResult& result, const TFoucaultMirror& mirror,
                       int32_t size)
{
    // Thrown before the map is built, so a failed evaluation does not reach the file writer.
    if (!result.Ok)
        throw EFoucaultError("No result to export.");
    TDoubleMatrix map;
    TByteMask mask;
    BuildFoucaultWavefrontMap(result, mirror, size, map, mask);
    // The obstruction as a fraction of the diameter: 50 mm in 200 mm gives 0.25. Both must be
    // positive, which also prevents a division by zero; otherwise the mirror counts as
    // unobstructed.
    const double ratio =
        mirror.ObstructionMm > 0 && mirror.DiameterMm > 0 ? mirror.ObstructionMm / mirror.DiameterMm : 0;
    framework::SaveWft(fileName, map, mask, true, mirror.WavelengthNm, mirror.DiameterMm, mirror.RocMm, ratio, 0, 0);
}

} // namespace foucault
