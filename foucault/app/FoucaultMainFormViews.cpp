// The OrvoFoucault main window: the result pages (reliability banner, zone table, summary, the
// six pictures of the wavefront page), the readings charts, the Foucaultgram view and the
// evaluation of the images beside it.
#include "foucault/app/FoucaultDraw.h"
#include "foucault/app/FoucaultMainFormUnit.h"
#include "foucault/engine/FoucaultReport.h"
#include "foucault/shared/FoucaultNumbers.h"
#include "framework/image/shared/OrvoTypes.h"
#include "framework/views/OrvoDraw.h"
#include "interferogram/model/IFModel.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

namespace foucault
{

namespace
{

// Turns the state held by the main form into text, tables and charts. The free functions compute
// captions, summary lines and chart series from the data they are given and touch no form member.
// The form methods pass them Result, Measurement, OpticsResult, SingleResult and SeriesResult and
// put the output into labels, grids and images, so these members must be filled before a draw
// method is called. PrepareImage is the step that works on the measurement itself, by preparing an
// image on demand. A value that does not exist travels as NaN, which keeps paired x and y vectors
// equal in length.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string F(double value, int32_t decimals)
{
    return framework::FloatToFixedStr(value, decimals);
}

// Used instead of F where a value may be absent, for example the NaN that ShowImageEvaluationTexts
// passes for a zone without a sigma.
std::string E(double value, int32_t decimals)
{
    return FormatFloatOrEmpty(value, decimals);
}

// The grade is converted through its integer value, so both enumerations must keep the same grades
// at the same numbers. A grade inserted into only one of them would give wrong names without a
// compile error.
std::string GradeName(TFoucaultReliability grade)
{
    return interferogram::IFReliabilityName(interferogram::TIFReliability(int32_t(grade)));
}

// Wraps MakeGraphSeries so that a series can be built inside an initializer list. x and y are
// expected to run in parallel, one y for each x.
framework::TGraphSeries Series(const TDoubleVector& x, const TDoubleVector& y, platform::TColor colour,
                               framework::TSeriesStyle style, const std::string& name)
{
    framework::TGraphSeries s;
    framework::MakeGraphSeries(s, x, y, colour, style, name);
    return s;
}

// Rebuilds the whole table. The headers are ordinary cells in grid row 0, so data row r lies in
// grid row r + 1. With no rows and minRows 1 the grid has two rows, the headers and one blank
// line; with minRows 0 only the headers remain.
void FillGrid(QTableWidget* grid, const std::vector<std::string>& headers,
              const std::vector<std::vector<std::string>>& rows, int32_t minRows)
{
    // Without the block, each setItem would send change signals to the handlers of the grid. The
    // former state is kept and put back at the end, so a caller that has already blocked the
    // signals stays blocked.
    const bool blocked = grid->blockSignals(true);
    grid->clearContents();
    grid->setColumnCount(int32_t(headers.size()));
    grid->setRowCount(std::max(int32_t(rows.size()), minRows) + 1);
    auto cell = [&](int32_t r, int32_t c, const std::string& text, bool header)
    {
        auto* item = new QTableWidgetItem(Q(text));
        // Neither kind of cell has the editable flag, so the user cannot type into the table. Data
        // cells can still be selected, header cells cannot.
        item->setFlags(header ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        if (header)
            item->setBackground(QColor(232, 232, 232));
        // The grid takes ownership of the item and deletes it at the next clearContents, so no
        // pointer to an item may be kept across a refill.
        grid->setItem(r, c, item);
    };
    for (size_t c = 0; c < headers.size(); ++c)
        cell(0, int32_t(c), headers[c], true);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            cell(int32_t(r) + 1, int32_t(c), rows[r][c], false);
    // Pads with blank cells up to minRows. These cells need real items too, because a position
    // without an item would fall back to the default flags, which allow editing.
    for (int32_t r = int32_t(rows.size()); r < minRows; ++r)
        for (size_t c = 0; c < headers.size(); ++c)
            cell(r + 1, int32_t(c), "", false);
    grid->blockSignals(blocked);
}

} // namespace

// Background of the reliability banner. Limited is yellow, normal and high are two greens, and
// every other value falls to the red of the default branch, so a newly added grade shows as red
// until it gets its own case.
platform::TColor ReliabilityColour(TFoucaultReliability grade)
{
    switch (grade)
    {
    case TFoucaultReliability::frLimited:
        return platform::RGBToColor(255, 240, 160);
    case TFoucaultReliability::frNormal:
        return platform::RGBToColor(200, 240, 208);
    case TFoucaultReliability::frHigh:
        return platform::RGBToColor(176, 240, 176);
    default:
        return platform::RGBToColor(255, 160, 160);
    }
}

// Banner text: the grade and its notes come first, then the figures. WavefrontHeadline gives the
// same figures in the opposite order and without the notes, so a change of wording or decimals
// usually concerns both.
std::string ReliabilityCaption(const TFoucaultResult& r)
{
    std::string text = "Reliability " + GradeName(r.Reliability) + ": " + JoinReliabilityNotes(r.ReliabilityText) +
                       ".   Wavefront PV " + F(r.WavefrontPvNm, 1) + " nm, RMS " + F(r.WavefrontRmsNm, 1) +
                       " nm, Strehl " + F(r.Strehl, 3);
    // With a valid astigmatism the figures already written cover only the symmetric part. They are
    // labelled so, and the Total values, which include the astigmatism, follow.
    if (r.AstigValid)
        text += " (rotationally symmetric part).   Astigmatism PV " + F(r.AstigPvNm, 1) + " nm; with it RMS " +
                F(r.TotalRmsNm, 1) + " nm, Strehl " + F(r.TotalStrehl, 3);
    return text;
}

std::string WavefrontHeadline(const TFoucaultResult& r)
{
    std::string text = "Wavefront at the focus: PV " + F(r.WavefrontPvNm, 1) + " nm, RMS " + F(r.WavefrontRmsNm, 1) +
                       " nm, Strehl " + F(r.Strehl, 3);
    if (r.AstigValid)
        text +=
            " (symmetric part);  with the astigmatism RMS " + F(r.TotalRmsNm, 1) + " nm, Strehl " + F(r.TotalStrehl, 3);
    return text + ".  Reliability " + GradeName(r.Reliability) + ".";
}

// Builds the summary as separate entries of one line each. DrawResultViews joins them with line
// breaks, so no entry may contain a break of its own. The astigmatism and warning entries appear
// only when there is something to tell, so the number of entries varies.
std::vector<std::string> ResultSummaryLines(const TFoucaultResult& r, const TOpticsResult& optics,
                                            const TFoucaultMirror& mirror, int32_t zoneCount)
{
    const double lambda = mirror.WavelengthNm;
    std::vector<std::string> lines;
    // The errors are also given as fractions of the wavelength: 110 nm at a wavelength of 550 nm
    // reads lambda/5.0. The lower bound of 1e-9 nm keeps the division finite when the error is
    // exactly zero.
    lines.push_back(
        platform::Format("Wavefront PV %s +- %s nm (lambda/%s), RMS %s +- %s nm (lambda/%s), Strehl %s +- %s (PSF %s)",
                         {F(r.WavefrontPvNm, 1), F(r.SigmaPvNm, 1), F(lambda / std::max(r.WavefrontPvNm, 1e-9), 1),
                          F(r.WavefrontRmsNm, 1), F(r.SigmaRmsNm, 1), F(lambda / std::max(r.WavefrontRmsNm, 1e-9), 1),
                          F(r.Strehl, 3), F(r.SigmaStrehl, 3), F(optics.PeakStrehl, 3)}));
    std::string conic = "Surface PV " + F(r.SurfacePvNm, 1) + " nm, RMS " + F(r.SurfaceRmsNm, 1) +
                        " nm. Best fit conic " + E(r.BestConic, 3);
    // The sigma and the correction are NaN when they could not be determined, and then their part
    // of the sentence is left out.
    if (!std::isnan(r.BestConicSigma))
        conic += " +- " + E(r.BestConicSigma, 3);
    if (!std::isnan(r.ConicPercent))
        conic += ", correction " + E(r.ConicPercent, 1) + " %";
    lines.push_back(conic + ".");
    lines.push_back("Millies-Lacroix |TA| <= 1.22 lambda f / D: " + std::string(r.MlPassed ? "passed" : "NOT passed") +
                    " (worst zone " + F(r.MlRatioBest, 2) + " x tolerance at the best focus for the criterion, " +
                    F(r.MlRatioRef, 2) + " x at the reference). Runs " + std::to_string(r.RunsUsed) + ", zones " +
                    std::to_string(r.ZonesMeasured) + " of " + std::to_string(zoneCount) + ".");
    // The axial difference is given in mm to four decimals and the wavefront errors in nm. An
    // astigmatism that is valid but not significant is still listed, with a remark in the text.
    if (r.AstigValid)
        lines.push_back(platform::Format(
            "Astigmatism (axes 0 / 90 deg): R0 - R90 %s +- %s mm, wavefront PV %s nm (lambda/%s), RMS %s nm%s. With "
            "the astigmatism: PV %s nm, RMS %s nm, Strehl %s (map, PSF, MTF include it).",
            {F(r.AstigDeltaRMm, 4), F(r.AstigDeltaRSigmaMm, 4), F(r.AstigPvNm, 1),
             F(lambda / std::max(r.AstigPvNm, 1e-9), 1), F(r.AstigRmsNm, 1),
             r.AstigSignificant ? std::string() : std::string(" (not significant)"), F(r.TotalPvNm, 1),
             F(r.TotalRmsNm, 1), F(r.TotalStrehl, 3)}));
    if (!r.Warnings.empty())
    {
        // The pair \r\n must be replaced first. Replacing the single characters first would turn
        // one Windows line break into two spaces.
        std::string w = platform::ReplaceAll(r.Warnings, "\r\n", " ");
        w = platform::ReplaceAll(w, "\r", " ");
        lines.push_back("WARNING: " + platform::ReplaceAll(w, "\n", " "));
    }
    return lines;
}

void ProfileChart(const TFoucaultResult& r, const TFoucaultMirror& mirror, const TCouderZones& zones,
                  framework::TGraphSeriesArray& series, framework::TGraphOptions& o)
{
    // Thinned to about 300 points, the last one always kept.
    const size_t n = std::min(r.ProfileR.size(), r.ProfileNm.size());
    // Integer division: 1001 points give a step of 3, which takes the indices 0, 3 up to 999.
    // Below 600 points the step is 1 and nothing is dropped, so a chart can have up to 599 points.
    const size_t step = std::max<size_t>(n / 300, 1);
    TDoubleVector x, y, y2;
    for (size_t i = 0; i < n; i += step)
    {
        x.push_back(r.ProfileR[i]);
        y.push_back(r.ProfileNm[i]);
    }
    // The loop reaches the last index only when n - 1 is a multiple of the step. For 1001 points
    // 1000 % 3 is 1, so the point at the mirror edge is added here; for 1000 points it is already
    // there and must not be added twice.
    if (n > 0 && (n - 1) % step != 0)
    {
        x.push_back(r.ProfileR[n - 1]);
        y.push_back(r.ProfileNm[n - 1]);
    }
    // Reflection doubles the path difference, so the wavefront error is twice the surface error.
    for (double v : y)
        y2.push_back(2 * v);
    TDoubleVector hx, hy;
    for (const TZoneResult& z : r.Zones)
    {
        hx.push_back(z.CentreMm);
        // An unused zone keeps its place with NaN, so hx and hy stay parallel and no invented
        // height is plotted.
        hy.push_back(z.Used ? z.SurfaceNm : NaN);
    }
    framework::InitGraphOptions(o, "Surface error (after the reference sphere)", "radius [mm]", "nm");
    o.FixedX = true;
    o.XMin = 0;
    o.XMax = mirror.DiameterMm / 2;
    // Marks the zone borders: the inner edge of each zone and then the outer edge of the last one,
    // so four zones give five marks. This takes the zones as adjoining and ordered from the centre
    // outwards.
    for (const TCouderZone& z : zones)
        o.XMarks.push_back(z.InnerMm);
    if (!zones.empty())
        o.XMarks.push_back(zones.back().OuterMm);
    series = {Series(x, y, platform::RGBToColor(0, 64, 192), framework::TSeriesStyle::ssLine, "surface"),
              Series(x, y2, platform::RGBToColor(160, 160, 160), framework::TSeriesStyle::ssDash, "wavefront (2x)"),
              Series(hx, hy, platform::RGBToColor(255, 0, 0), framework::TSeriesStyle::ssPoints, "zone centres")};
}

// Plots the transverse aberration of the zones between two constant lines at plus and minus the
// tolerance. Lengths arrive in mm and are plotted in um, hence the factors of 1000.
void TransverseAberrationChart(const TFoucaultResult& r, const TFoucaultMirror& mirror,
                               framework::TGraphSeriesArray& series, framework::TGraphOptions& o)
{
    const double halfD = mirror.DiameterMm / 2;
    TDoubleVector hx, ta;
    double worst = 0;
    for (const TZoneResult& z : r.Zones)
    {
        hx.push_back(z.CentreMm);
        ta.push_back(z.Used ? z.TaMm * 1000 : NaN);
        // Unused or non-finite zones must not influence the vertical range.
        if (z.Used && std::isfinite(z.TaMm))
            worst = std::max(worst, std::fabs(z.TaMm * 1000));
    }
    // 1.22 lambda f / D with f as half the radius of curvature; 1e-6 turns nm into mm and 1000
    // turns mm into um. For 550 nm, a radius of 2000 mm and a diameter of 200 mm this is 0.000671
    // x 1000 / 200 x 1000 = 3.355 um.
    const double t = 1.22 * mirror.WavelengthNm * 1e-6 * (mirror.RocMm / 2) / mirror.DiameterMm * 1000;
    TDoubleVector tx, ty, tyNeg;
    for (int32_t i = 0; i < 40; ++i)
    {
        // Dividing by 39 puts the last of the 40 points on the mirror edge.
        tx.push_back(halfD * i / 39);
        ty.push_back(t);
        tyNeg.push_back(-t);
    }
    framework::InitGraphOptions(o, "Transverse aberration", "zone centre h [mm]", "um");
    o.FixedX = true;
    o.XMin = 0;
    o.XMax = halfD;
    // The range is symmetric about zero and shows at least twice the tolerance. With a tolerance
    // of 3.355 um and a worst zone of 10 um, the candidates are 0.01, 6.71 and 11.5, so the axis
    // runs from -11.5 to 11.5.
    const double m = std::max({0.01, 2 * std::fabs(t), 1.15 * worst});
    o.FixedY = true;
    // A tolerance that is no number (a mirror without diameter) keeps the smallest range.
    o.YMin = std::isfinite(m) ? -m : -0.01;
    o.YMax = std::isfinite(m) ? m : 0.01;
    series = {
        Series(hx, ta, platform::RGBToColor(0, 64, 192), framework::TSeriesStyle::ssLinePoints, "TA at the focus"),
        Series(tx, ty, platform::RGBToColor(255, 0, 0), framework::TSeriesStyle::ssDash,
               "Millies-Lacroix 1.22 lambda f / D"),
        Series(tx, tyNeg, platform::RGBToColor(255, 0, 0), framework::TSeriesStyle::ssDash, "")};
}

// ---- result pages -------------------------------------------------------------------------

void TFoucaultMainForm::DrawResultViews()
{
    // Redraws the result pages from Result, Measurement, WavefrontMap, OpticsResult and
    // ZernikeCoefficients without computing any of them. These members must belong to the same
    // analysis, otherwise the pictures and the text describe different results.
    const TFoucaultResult& r = Result;
    const TFoucaultMirror& mirror = Measurement.Mirror;
    static const std::vector<std::string> resultHeaders = {"Zone",  "h [mm]",  "ideal",    "measured", "diff",
                                                           "sigma", "TA [um]", "tol [um]", "surface",  "runs"};
    // This is a copy of the palette; a colour set in it has no effect until setPalette hands it
    // back to the panel.
    QPalette banner = pnReliability->palette();
    // Without a result every view is emptied, so that no picture, table or summary of an earlier
    // analysis stays beside the message. The banner also returns to the neutral button colour.
    if (!r.Ok)
    {
        const std::string text = r.ErrorText.empty() ? "No result yet - press Analyze." : "No result: " + r.ErrorText;
        banner.setColor(QPalette::Window, platform::ColorToQColor(platform::clBtnFace));
        pnReliability->setPalette(banner);
        lbReliability->setText(Q(text));
        lbWfInfo->setText(Q(text));
        const std::pair<TImage*, const char*> views[] = {{ImageProfile, "Surface profile"},
                                                         {ImageTA, "Transverse aberration"},
                                                         {ImageMap, "Wavefront"},
                                                         {ImagePSF, "PSF"},
                                                         {ImageMTF, "MTF"},
                                                         {ImageZernike, "Zernike coefficients"}};
        for (const auto& [view, title] : views)
            framework::DrawNoData(view, title);
        FillGrid(gridResult, resultHeaders, {}, 0);
        FitGridColumns(gridResult);
        MemoSummary->clear();
        return;
    }
    // 1. Banner.
    banner.setColor(QPalette::Window, platform::ColorToQColor(ReliabilityColour(r.Reliability)));
    pnReliability->setPalette(banner);
    lbReliability->setText(Q(ReliabilityCaption(r)));

    // 2. Surface profile; 3. transverse aberration against the Millies-Lacroix tolerance.
    {
        framework::TGraphSeriesArray series;
        framework::TGraphOptions o;
        ProfileChart(r, mirror, Measurement.Zones, series, o);
        framework::DrawXYChart(ImageProfile, series, o);
        TransverseAberrationChart(r, mirror, series, o);
        framework::DrawXYChart(ImageTA, series, o);
    }
    // 4. Wavefront map.
    framework::DrawMapWithScale(ImageMap, WavefrontMap, WavefrontMask, "Wavefront at the focus",
                                framework::TMapPalette::mpJet, "nm", false);
    // 5. PSF and MTF of a valid optics result only.
    if (OpticsResult.Valid)
    {
        framework::DrawPsfImage(ImagePSF, OpticsResult.PsfMap, "PSF (Strehl " + F(OpticsResult.PeakStrehl, 3) + ")");
        framework::TGraphOptions o;
        framework::InitGraphOptions(o, "MTF", "frequency / cut-off", "");
        o.FixedY = true;
        o.YMin = 0;
        // The perfect MTF starts at 1, and the small margin keeps the curve clear of the upper
        // frame.
        o.YMax = 1.02;
        framework::DrawXYChart(ImageMTF,
                               {Series(OpticsResult.MtfFrequency, OpticsResult.PerfectMtf,
                                       platform::RGBToColor(128, 128, 128), framework::TSeriesStyle::ssDash, "perfect"),
                                Series(OpticsResult.MtfFrequency, OpticsResult.Mtf, platform::RGBToColor(0, 64, 192),
                                       framework::TSeriesStyle::ssLine, "measured")},
                               o);
    }
    // 6. Zernike bars without the piston.
    if (ZernikeCoefficients.size() < 2)
        framework::DrawNoData(ImageZernike, "Zernike coefficients not available");
    else
        framework::DrawZernikeBars(ImageZernike, ZernikeCoefficients, {}, {}, 1, false,
                                   "Zernike coefficients of the map (ANSI)", "nm");
    // 7. Headline.
    lbWfInfo->setText(Q(WavefrontHeadline(r)));
    // 8. Zone table.
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < r.Zones.size(); ++i)
    {
        const TZoneResult& z = r.Zones[i];
        // The cells must stay in the order of resultHeaders. The aberration and its tolerance are
        // converted from mm to um: 0.0034 mm is shown as 3.40.
        rows.push_back({std::to_string(i + 1), F(z.CentreMm, 2), F(z.IdealMm, 4), E(z.MeasuredMm, 4), E(z.DiffMm, 4),
                        E(z.SigmaMm, 4), E(z.TaMm * 1000, 2), F(z.TolMm * 1000, 2), F(z.SurfaceNm, 1),
                        std::to_string(z.ReadingCount)});
    }
    FillGrid(gridResult, resultHeaders, rows, 0);
    FitGridColumns(gridResult);
    // 9. Summary lines, assigned at once.
    QStringList lines;
    for (const std::string& line : ResultSummaryLines(r, OpticsResult, mirror, int32_t(Measurement.Zones.size())))
        lines << Q(line);
    MemoSummary->setPlainText(lines.join("\n"));
}

// ---- readings charts ----------------------------------------------------------------------

void ReadingsCharts(const TFoucaultMeasurement& m, framework::TGraphSeriesArray& readings,
                    framework::TGraphSeriesArray& deviations, framework::TGraphOptions& readingsOptions,
                    framework::TGraphOptions& deviationOptions)
{
    // Shifts each run by a constant so that it lies on the ideal curve as well as possible, then
    // plots the shifted readings and what is left of them. The zero of the knife scale differs
    // from run to run, so only the shape of a run can be compared. Mirror and zones should be
    // valid, which DrawReadingGraphs checks first.
    const TFoucaultMirror& mirror = m.Mirror;
    // Brings readings taken on a scale that runs the other way into the direction of
    // TargetReading. Every reading must be multiplied by it before the ideal value is subtracted.
    const double s = mirror.ReadingsIncreaseAway ? 1 : -1;
    const double halfD = mirror.DiameterMm / 2;
    readings.clear();
    deviations.clear();
    {
        TDoubleVector x, y;
        // 41 points, from the centre to the edge inclusive.
        for (int32_t i = 0; i <= 40; ++i)
        {
            x.push_back(halfD * i / 40);
            y.push_back(TargetReading(mirror, x.back()));
        }
        readings.push_back(Series(x, y, platform::RGBToColor(128, 128, 128), framework::TSeriesStyle::ssDash, "ideal"));
    }
    TDoubleVector h, ideal;
    for (const TCouderZone& z : m.Zones)
    {
        // h and ideal are indexed by zone, the same index that RunReading gets below.
        h.push_back(ZoneCentre(mirror, z));
        ideal.push_back(TargetReading(mirror, h.back()));
    }
    for (size_t j = 0; j < m.Runs.size(); ++j)
    {
        const TReadingRun& run = m.Runs[j];
        double sum = 0;
        int32_t count = 0;
        for (size_t k = 0; k < h.size(); ++k)
        {
            const double reading = RunReading(run, int32_t(k));
            if (std::isfinite(reading))
            {
                sum += s * reading - ideal[k];
                ++count;
            }
        }
        // A run without any finite reading has no mean and is left out of both charts. This also
        // prevents a division by zero.
        if (count == 0)
            continue;
        // The mean difference is the least squares shift. Readings 10.0, 11.2 and 12.1 against
        // ideal values 0, 1 and 2 differ by 10.0, 10.2 and 10.1, so the offset is 10.1 and the
        // deviations are -0.1, 0.1 and 0.0.
        const double offset = sum / count;
        TDoubleVector y(h.size(), NaN), d(h.size(), NaN);
        for (size_t k = 0; k < h.size(); ++k)
        {
            const double reading = RunReading(run, int32_t(k));
            if (std::isfinite(reading))
            {
                y[k] = s * reading - offset;
                d[k] = y[k] - ideal[k];
            }
        }
        // The colour follows the run index, not the number of runs drawn, so a skipped run does
        // not change the colours of the others. The eleventh run repeats the colour of the first.
        const platform::TColor colour = ZoneColours[j % 10];
        // Disabled runs are drawn as well and marked in the name, so the user can compare them
        // before switching them on.
        readings.push_back(
            Series(h, y, colour, framework::TSeriesStyle::ssLinePoints, run.Name + (run.Enabled ? "" : " (off)")));
        deviations.push_back(Series(h, d, colour, framework::TSeriesStyle::ssLinePoints, run.Name));
    }
    framework::InitGraphOptions(readingsOptions, "Readings aligned to the ideal curve", "zone centre h [mm]",
                                "reading [mm]");
    framework::InitGraphOptions(deviationOptions, "Deviation from the ideal reading", "zone centre h [mm]",
                                "deviation [mm]");
    for (framework::TGraphOptions* o : {&readingsOptions, &deviationOptions})
    {
        o->FixedX = true;
        o->XMin = 0;
        o->XMax = halfD;
    }
}

void TFoucaultMainForm::DrawReadingGraphs()
{
    // A non-empty text from ValidateFoucault reports a problem. ReadingsCharts is then not called,
    // since its ideal curve and zone centres depend on these values.
    if (!ValidateFoucault(Measurement.Mirror, Measurement.Zones).empty())
    {
        framework::DrawNoData(ImageReadings, "Readings: check the mirror and the zones.");
        framework::DrawNoData(ImageDeviation, "");
        return;
    }
    framework::TGraphSeriesArray readings, deviations;
    framework::TGraphOptions readingsOptions, deviationOptions;
    ReadingsCharts(Measurement, readings, deviations, readingsOptions, deviationOptions);
    framework::DrawXYChart(ImageReadings, readings, readingsOptions);
    framework::DrawXYChart(ImageDeviation, deviations, deviationOptions);
}

// ---- Couder mask and Foucaultgram view -----------------------------------------------------

std::string FoucaultgramTitle(int32_t index, const TFoucaultImageItem& item)
{
    // Images are counted from 1 on screen: index 0 with a bin of 2 gives a title that starts with
    // "1: " and ends with " (binned 2x2)".
    std::string title = platform::Format("%d: %s, knife %s mm", {index + 1, platform::ExtractFileName(item.FileName),
                                                                 platform::FormatGeneral(item.KnifeMm, 10)});
    if (item.Bin > 1)
        title += platform::Format(" (binned %dx%d)", {item.Bin, item.Bin});
    return title;
}

void TFoucaultMainForm::DrawCouderMaskView()
{
    DrawCouderMask(ImageMask, Measurement.Mirror, Measurement.Zones);
}

// Prepares one image of the measurement with the current channel and calibration masters. An index
// out of range returns false with an empty error, so callers must test the return value and not
// just the text.
bool TFoucaultMainForm::PrepareImage(int32_t index, std::string& error)
{
    error.clear();
    if (index < 0 || index >= int32_t(Measurement.Images.size()))
        return false;
    TOrvoCalibMasters masters;
    ActiveCalibMasters(masters, Measurement.DarkFrame);
    PrepareFoucaultImage(error, Measurement.Images[size_t(index)], Measurement.ImageOptions.Channel, masters);
    return error.empty();
}

// Catches up on a drawing that was put off. DeferFoucaultgramView has to be cleared before the
// call, otherwise DrawFoucaultgramView only marks the view as pending again.
void TFoucaultMainForm::DrawPendingFoucaultgramView()
{
    if (FoucaultgramViewPending)
        DrawFoucaultgramView();
}

void TFoucaultMainForm::DrawFoucaultgramView()
{
    // While drawing is deferred the request is only remembered; a real drawing clears the mark.
    // Several requests during the deferral therefore end in a single drawing.
    FoucaultgramViewPending = DeferFoucaultgramView;
    if (DeferFoucaultgramView)
        return;
    const int32_t i = SelectedImage;
    if (i < 0 || i >= int32_t(Measurement.Images.size()))
    {
        framework::DrawNoData(ImageFoucault, "No Foucaultgram - Add images... (or drop files onto the window).");
        return;
    }
    TFoucaultImageItem& item = Measurement.Images[size_t(i)];
    // The image is prepared when it is first shown. The outcome is read from the item afterwards,
    // so the local error text is not used and the message comes from item.Error.
    if (!item.Prepared)
    {
        std::string error;
        PrepareImage(i, error);
    }
    const std::string name = platform::ExtractFileName(item.FileName);
    if (!item.Prepared)
    {
        framework::DrawNoData(ImageFoucault, name + ": " + item.Error);
        return;
    }
    const TImageSeriesOptions& options = Measurement.ImageOptions;
    TPupil pupil;
    // A pupil set in the options takes precedence over the one found by the series evaluation. If
    // neither is valid, the default pupil is passed on.
    if (options.Pupil.Valid)
        pupil = options.Pupil;
    else if (SeriesResult.Pupil.Valid)
        pupil = SeriesResult.Pupil;
    // The picture may be binned, so the pupil has to be scaled to its pixels. The lower limit of 1
    // covers an item whose bin is not set.
    pupil = PupilToBinned(pupil, std::max(item.Bin, 1));
    const std::string title = FoucaultgramTitle(i, item);
    // The slope map replaces the picture only if it was computed for this very image and has the
    // width of its present data. A result from another binning fails the width test, and the
    // Foucaultgram is drawn instead.
    if (cbShowSlope->isChecked() && SingleResult.Valid && SingleResult.ImageIndex == i &&
        SingleResult.Map.Width() == item.Data.Width())
    {
        ShowingSlopeMap = true;
        // The map brings its own pupil and bin from the evaluation, which need not be the pupil
        // chosen above for the Foucaultgram.
        DrawSlopeMap(
            ImageFoucault, SingleResult.Map, PupilToBinned(SingleResult.Pupil, std::max(SingleResult.Bin, 1)),
            platform::Format("%d: transverse ray position in the knife plane [um] (grey = saturated)", {i + 1}),
            options.AxisDeg);
        return;
    }
    ShowingSlopeMap = false;
    DrawFoucaultgram(ImageFoucault, item.Data, pupil, Measurement.Mirror, Measurement.Zones, options, title);
}

// ---- evaluation of the images ----------------------------------------------------------------

void TFoucaultMainForm::ShowImageEvaluation()
{
    // The texts must be set before the resize, because the layout is computed from the text that
    // is then in place.
    ShowImageEvaluationTexts();
    tsImagesResize(); // the notes take the lines their new text needs
}

// Fills the same table, chart and labels for one of two evaluations: the single image if it is
// chosen and belongs to an image, otherwise the series. Each branch sets its own headers, because
// the columns mean different things.
void TFoucaultMainForm::ShowImageEvaluationTexts()
{
    const TFoucaultMirror& mirror = Measurement.Mirror;
    const double s = mirror.ReadingsIncreaseAway ? 1 : -1;
    // Only the single image branch writes this label, so it is cleared first and stays empty for a
    // series.
    lbSingleInfo->clear();
    if (SingleShown && SingleResult.ImageIndex >= 0)
    {
        const TSingleImageResult& r = SingleResult;
        std::vector<std::vector<std::string>> rows;
        if (r.Valid)
            for (size_t i = 0; i < r.ZoneReading.size(); ++i)
                rows.push_back({std::to_string(i + 1), E(r.ZoneReading[i], 4),
                                E(i < r.ZoneSigma.size() ? r.ZoneSigma[i] : NaN, 4),
                                i < r.ZoneNote.size() ? r.ZoneNote[i] : std::string()});
        FillGrid(gridImageZones, {"Zone", "reading [mm]", "sigma [mm]", "note"}, rows, 1);
        FitGridColumns(gridImageZones);
        if (!r.Valid)
        {
            framework::DrawNoData(ImageContrast, "Single Foucaultgram: " + r.Error);
            lbSingleInfo->setText(Q(r.Error));
            lbImageInfo->setText(Q(r.Notes));
            return;
        }
        // As in ReadingsCharts, the unknown zero of the scale is removed as a mean difference,
        // here over all finite nodes of the profile.
        double sum = 0;
        int32_t count = 0;
        for (size_t k = 0; k < r.NodeReading.size() && k < r.NodeRadius.size(); ++k)
            if (std::isfinite(r.NodeReading[k]))
            {
                sum += s * r.NodeReading[k] - TargetReading(mirror, r.NodeRadius[k]);
                ++count;
            }
        // For node readings 5.0 and 5.3 with targets 0.0 and 0.1 the differences are 5.0 and 5.2,
        // so the offset is 5.1 and the nodes plot at -0.1 and 0.1. Without a finite node the
        // offset is 0.
        const double offset = count > 0 ? sum / count : 0;
        TDoubleVector px, py, zx, zy;
        for (size_t k = 0; k < r.NodeReading.size() && k < r.NodeRadius.size(); ++k)
        {
            px.push_back(r.NodeRadius[k]);
            py.push_back(std::isfinite(r.NodeReading[k])
                             ? s * r.NodeReading[k] - offset - TargetReading(mirror, r.NodeRadius[k])
                             : NaN);
        }
        // The zones use the offset of the profile and not one of their own. Only so do the points
        // show how the zone readings lie relative to the curve.
        for (size_t i = 0; i < r.ZoneReading.size() && i < Measurement.Zones.size(); ++i)
        {
            zx.push_back(ZoneCentre(mirror, Measurement.Zones[i]));
            zy.push_back(
                std::isnan(r.ZoneReading[i]) ? NaN : s * r.ZoneReading[i] - offset - TargetReading(mirror, zx.back()));
        }
        framework::TGraphOptions o;
        framework::InitGraphOptions(o, "Single image: deviation from the ideal", "radius h [mm]", "deviation [mm]");
        o.FixedX = true;
        o.XMin = 0;
        o.XMax = mirror.DiameterMm / 2;
        framework::DrawXYChart(
            ImageContrast,
            {Series(px, py, platform::RGBToColor(0, 64, 192), framework::TSeriesStyle::ssLine, "profile (all pixels)"),
             Series(zx, zy, platform::RGBToColor(255, 0, 0), framework::TSeriesStyle::ssPoints, "zone centres")},
            o);
        lbSingleInfo->setText(Q(
            platform::Format("Image %d: readings in %d of %d zones, shadow width %.1f um.",
                             {r.ImageIndex + 1, r.ZonesInRange, int32_t(r.ZoneReading.size()), r.ShadowWidth * 1000})));
        lbImageInfo->setText(Q("Single Foucaultgram: u = erfinv(2 I / I_lit - 1) = transverse position of the ray in "
                               "the knife plane / w; u = c + x g (M(h) - s) / (R w) fitted over the pupil.\n" +
                               r.Notes));
        return;
    }
    const TImageSeriesResult& r = SeriesResult;
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < r.Zones.size(); ++i)
        rows.push_back({std::to_string(i + 1), E(r.Zones[i].Null, 4), E(r.Zones[i].NullSigma, 4), r.Zones[i].Status});
    FillGrid(gridImageZones, {"Zone", "null [mm]", "sigma [mm]", "note"}, rows, 1);
    FitGridColumns(gridImageZones);
    // No zones means that nothing was evaluated or that the evaluation failed; the error text
    // tells the two apart.
    if (r.Zones.empty())
    {
        framework::DrawNoData(ImageContrast, r.Error.empty() ? "Contrast of the zones: press Evaluate the images."
                                                             : "Evaluation of the images: " + r.Error);
        return;
    }
    framework::TGraphSeriesArray series;
    for (size_t i = 0; i < r.Zones.size(); ++i)
    {
        const platform::TColor colour = ZoneColours[i % 10];
        series.push_back(Series(r.KnifeMm, r.Zones[i].Contrast, colour, framework::TSeriesStyle::ssLinePoints,
                                "zone " + std::to_string(i + 1)));
        // The null is drawn as a short vertical stroke across d = 0 in the colour of its curve: a
        // null at 12.34 mm joins (12.34, -0.15) and (12.34, 0.15). A zone without a null shows
        // only its curve.
        if (!std::isnan(r.Zones[i].Null))
            series.push_back(
                Series({r.Zones[i].Null, r.Zones[i].Null}, {-0.15, 0.15}, colour, framework::TSeriesStyle::ssLine, ""));
    }
    framework::TGraphOptions o;
    framework::InitGraphOptions(o, "Contrast of the zone windows", "knife reading [mm]", "d");
    o.FixedY = true;
    // For intensities that are not negative d lies between -1 and 1; 300 on the right and 100 on
    // the left give 0.5. The fixed range adds a small margin and keeps charts of different series
    // comparable.
    o.YMin = -1.05;
    o.YMax = 1.05;
    framework::DrawXYChart(ImageContrast, series, o);
    std::string info =
        "Contrast d = (I right - I left) / (I right + I left) of the zone windows; the null of a zone is "
        "the knife reading where d = 0 (fit of erfinv(d)).\n" +
        platform::Format("Images used: %d; zones with a null: %d of %d.",
                         {int32_t(r.KnifeMm.size()), r.NullCount, int32_t(r.Zones.size())});
    // The pupil line appears only for a valid pupil and tells whether it was found automatically
    // or entered by the user.
    if (r.Pupil.Valid)
        info += "\n" + platform::Format("Pupil x %.1f, y %.1f, r %.1f px (%s).",
                                        {r.Pupil.X, r.Pupil.Y, r.Pupil.R, r.PupilAuto ? "automatic" : "entered"});
    if (!r.Notes.empty())
        info += "\n" + r.Notes;
    lbImageInfo->setText(Q(info));
}

} // namespace foucault
