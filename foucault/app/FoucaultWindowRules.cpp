/*
 * Turns measurements, results and settings into plain values the window or a batch job can use:
 * column widths, button states, fitted coefficients and finished texts. The functions keep no
 * state between calls and write only through their reference parameters. Settings travel from the
 * ini file into TFoucaultDefaults and on into a mirror, and back the same way. A finished
 * TFoucaultResult goes to the text and contract functions, where AstigValid decides whether the
 * totals with astigmatism are mentioned beside the rotationally symmetric figures.
 */
#include "foucault/app/FoucaultWindowRules.h"

#include "framework/app/OrvoWindowFrame.h"
#include "framework/image/OrvoZernike.h"
#include "framework/image/shared/OrvoTypes.h"
#include "interferogram/model/IFModel.h"
#include "platform/classlib/FloatText.h"
#include "platform/os/Parallel.h"

#include <algorithm>
#include <cmath>

namespace foucault
{

using framework::FloatToFixedStr;

// ApplyDefaults is the way back. The source travels as a number, so the round trip holds only
// while fsFixed has the value 1.
TFoucaultDefaults DefaultsOf(const TFoucaultMirror& mirror)
{
    TFoucaultDefaults d;
    d.WavelengthNm = mirror.WavelengthNm;
    d.Source = int32_t(mirror.Source);
    d.ReadingsIncreaseAway = mirror.ReadingsIncreaseAway;
    d.ReadingErrorMm = mirror.ReadingErrorMm;
    return d;
}

void ApplyDefaults(const TFoucaultDefaults& defaults, TFoucaultMirror& mirror)
{
    mirror.WavelengthNm = defaults.WavelengthNm;
    // Every number other than 1 becomes fsMoving, so a value out of range never turns into an enum
    // value without a name.
    mirror.Source = defaults.Source == 1 ? TFoucaultSource::fsFixed : TFoucaultSource::fsMoving;
    mirror.ReadingsIncreaseAway = defaults.ReadingsIncreaseAway;
    mirror.ReadingErrorMm = defaults.ReadingErrorMm;
}

void ReadFoucaultDefaults(platform::TMemIniFile& ini, TFoucaultDefaults& defaults)
{
    // The present value serves as the fallback, so the caller must fill `defaults` before the
    // call.
    defaults.WavelengthNm =
        framework::StrToFloatDotDef(ini.ReadString("Defaults", "WavelengthNm", ""), defaults.WavelengthNm);
    int32_t source = 0;
    // A stored 7 becomes 1 and -2 becomes 0; text that does not parse leaves the source as it was.
    if (platform::TryIniStrToInt(ini.ReadString("Defaults", "Source", ""), source))
        defaults.Source = std::clamp(source, 0, 1);
    const std::string away = ini.ReadString("Defaults", "ReadingsIncreaseAway", "");
    int32_t flag = 0;
    // A number wins, and any nonzero one means true. Words count only in the two spellings tested
    // here; "TRUE", for one, leaves the flag unchanged.
    if (platform::TryIniStrToInt(away, flag))
        defaults.ReadingsIncreaseAway = flag != 0;
    else if (away == "True" || away == "true")
        defaults.ReadingsIncreaseAway = true;
    else if (away == "False" || away == "false")
        defaults.ReadingsIncreaseAway = false;
    defaults.ReadingErrorMm =
        framework::StrToFloatDotDef(ini.ReadString("Defaults", "ReadingErrorMm", ""), defaults.ReadingErrorMm);
}

void WriteFoucaultDefaults(platform::TMemIniFile& ini, const TFoucaultDefaults& defaults)
{
    // The wavelength is stored with one decimal, so 546.07 comes back as 546.1; the reading error
    // needs four because its values are far smaller.
    ini.WriteString("Defaults", "WavelengthNm", FloatToFixedStr(defaults.WavelengthNm, 1));
    ini.WriteString("Defaults", "Source", std::to_string(defaults.Source));
    ini.WriteString("Defaults", "ReadingsIncreaseAway", defaults.ReadingsIncreaseAway ? "1" : "0");
    ini.WriteString("Defaults", "ReadingErrorMm", FloatToFixedStr(defaults.ReadingErrorMm, 4));
}

// Example: widths {100, 50}, 4 columns, 1 fixed, no stretch column, client width 352. The columns
// start as 100, 50, 50, 50, the spare is 352 - 250 - 2 = 100 and the free width 150. The shares
// are 33, 33 and 34, giving 100, 83, 83, 84.
std::vector<int32_t> FitColumnWidths(const std::vector<int32_t>& scaledWidths, int32_t columnCount,
                                     int32_t fixedColumns, int32_t stretchColumn, int32_t clientWidth)
{
    std::vector<int32_t> widths;
    if (columnCount <= 0 || scaledWidths.empty())
        return widths;
    const int32_t k = int32_t(scaledWidths.size());
    int64_t total = 0, free = 0;
    for (int32_t i = 0; i < columnCount; ++i)
    {
        widths.push_back(scaledWidths[size_t(std::min(i, k - 1))]);
        total += widths.back();
        if (i >= fixedColumns)
            free += widths.back();
    }
    const int64_t spare = int64_t(clientWidth) - total - 2;
    // Columns are never shrunk: when the client area is too narrow they keep their scaled widths.
    if (spare <= 0)
        return widths;
    if (stretchColumn >= 0 && stretchColumn < columnCount)
    {
        widths[size_t(stretchColumn)] += int32_t(spare);
        return widths;
    }
    // Guards the division below; the free width is 0 when every column is fixed.
    if (free <= 0)
        return widths;
    int64_t given = 0;
    for (int32_t i = fixedColumns; i < columnCount; ++i)
    {
        // Integer division rounds each share down, so the last column takes what is left and the
        // sum comes out exact. The share uses the column's old width, which changes only on the
        // next line.
        const int64_t add = i == columnCount - 1 ? spare - given : widths[size_t(i)] * spare / free;
        widths[size_t(i)] += int32_t(add);
        given += add;
    }
    return widths;
}

int32_t EnabledImageCount(const TFoucaultMeasurement& m)
{
    return int32_t(std::count_if(m.Images.begin(), m.Images.end(), [](const auto& i) { return i.Enabled; }));
}

TImageEvaluation ImageEvaluationOf(const TFoucaultMeasurement& m)
{
    TImageEvaluation input;
    input.Items = TFoucaultImageItems(m.Images);
    input.Mirror = m.Mirror;
    input.Zones = m.Zones;
    input.Options = m.ImageOptions;
    input.SingleImage = m.ImageOptions.SingleImage;
    return input;
}

TFoucaultControlStates FoucaultControlStates(const TFoucaultMeasurement& m, bool resultOk, int32_t selectedRun,
                                             int32_t selectedImage)
{
    const int32_t zones = int32_t(m.Zones.size()), runs = int32_t(m.Runs.size());
    const int32_t images = int32_t(m.Images.size()), used = EnabledImageCount(m);
    const bool validRun = selectedRun >= 0 && selectedRun < runs;
    TFoucaultControlStates s;
    s.ShowProtocol = resultOk;
    // `runs` counts runs that are switched off too, while images count only when enabled.
    s.Analyze = zones >= 2 && (runs > 0 || used >= 3);
    s.EvaluateImages = used >= 3;
    s.EvaluateSingle = selectedImage >= 0 && selectedImage < images;
    // validRun must come first, as it keeps a stale or negative selection from indexing Runs.
    s.KeepImageRun = validRun && (m.Runs[size_t(selectedRun)].FromImages || m.Runs[size_t(selectedRun)].FromSingle);
    s.RemoveImage = selectedImage >= 0;
    s.ClearImages = images > 0;
    s.RemoveRun = selectedRun >= 0;
    // Removing one of three zones leaves two, the least that Analyze accepts.
    s.RemoveZone = zones >= 3;
    s.AddZone = zones < FoucaultMaxZones;
    s.AddRun = runs < FoucaultMaxRuns;
    return s;
}

int32_t AxisClassDeg(double axisDeg)
{
    // NaN and infinity have no integer value to round to, so they are sorted out first.
    if (!std::isfinite(axisDeg))
        return 0;
    // The remainder keeps the sign of the angle, hence the correction below: -50 stays -50,
    // becomes 130 and gives 90. An angle of 180 wraps to 0 and gives 0.
    int64_t a = platform::Round(axisDeg) % 180;
    if (a < 0)
        a += 180;
    return a >= 45 && a <= 134 ? 90 : 0;
}

bool SingleRunUsable(const TFoucaultMeasurement& m)
{
    const int32_t run = FirstSingleRun(m);
    const int32_t image = m.ImageOptions.SingleImage;
    return run >= 0 && m.Runs[size_t(run)].Enabled && image >= 0 && image < int32_t(m.Images.size());
}

bool SameSeriesOptions(const TImageSeriesOptions& a, const TImageSeriesOptions& b)
{
    // A comparison with NaN is false, so an option that is NaN counts as changed even against
    // itself.
    auto near = [](double x, double y, double tolerance) { return std::fabs(x - y) <= tolerance; };
    if (a.Channel != b.Channel || a.SingleCalib != b.SingleCalib || !near(a.AxisDeg, b.AxisDeg, 1e-9) ||
        !near(a.HalfAngleDeg, b.HalfAngleDeg, 1e-9) || !near(a.BandRel, b.BandRel, 1e-9) ||
        !near(a.SingleWidthUm, b.SingleWidthUm, 1e-9) || a.Pupil.Valid != b.Pupil.Valid)
        return false;
    // Both Valid flags are equal by now, so testing one is enough. Without a valid pupil the
    // coordinates are ignored, and leftover numbers in them do not make the options differ.
    return !a.Pupil.Valid || (near(a.Pupil.X, b.Pupil.X, 0.051) && near(a.Pupil.Y, b.Pupil.Y, 0.051) &&
                              near(a.Pupil.R, b.Pupil.R, 0.051));
}

TPupilViewGeometry FoucaultgramViewGeometry(int32_t w, int32_t h, int32_t bin, int32_t pw, int32_t ph)
{
    TPupilViewGeometry g;
    g.Bin = std::max(bin, 1);
    // The smaller ratio keeps the whole image visible: 4 px are kept free across, and 22 px in
    // height, 20 of them above the image. For 400 x 400 in 800 x 600 the ratios are 1.99 and
    // 1.445, so the image is 578 px wide, with X0 = 111.
    g.S = std::min(double(pw - 4) / std::max(w, 1), double(ph - 22) / std::max(h, 1));
    g.X0 = (pw - std::max<int32_t>(1, int32_t(platform::Round(w * g.S)))) / 2;
    g.Y0 = 20;
    return g;
}

std::string ProtocolHeaderLine(const std::string& version, const TFoucaultMeasurement& m, const TFoucaultResult& result)
{
    const std::string title = m.Title;
    // The reliability is converted by number, here and in the two functions below that name it, so
    // both enums must keep the same order of values.
    return "Version " + version + "; " + title + (title.empty() ? "" : "; ") + "D " +
           FloatToFixedStr(m.Mirror.DiameterMm, 1) + " mm, R " + FloatToFixedStr(m.Mirror.RocMm, 1) +
           " mm, reliability " +
           interferogram::IFReliabilityName(interferogram::TIFReliability(int32_t(result.Reliability)));
}

framework::TOrvoContractResult JobContractResult(const TFoucaultResult& r, const TFoucaultMirror& mirror,
                                                 const std::string& version, const std::string& jobFile)
{
    framework::TOrvoContractResult c = framework::AnalysedJobResult(FoucaultProgramName, version, jobFile);
    c.Reliability = interferogram::IFReliabilityName(interferogram::TIFReliability(int32_t(r.Reliability)));
    c.Warnings = r.Warnings;
    if (r.AstigValid)
    {
        if (!c.Warnings.empty())
            c.Warnings += "\r\n";
        // The contract's figures below are the totals, so the symmetric part is reported in this
        // text.
        c.Warnings += "RMS, PV and Strehl include the astigmatism (PV " + FloatToFixedStr(r.AstigPvNm, 1) +
                      " nm); rotationally symmetric part: RMS " + FloatToFixedStr(r.WavefrontRmsNm, 1) + " nm, PV " +
                      FloatToFixedStr(r.WavefrontPvNm, 1) + " nm, Strehl " + FloatToFixedStr(r.Strehl, 3);
    }
    c.WavelengthNm = mirror.WavelengthNm;
    c.DiameterMm = mirror.DiameterMm;
    c.RmsNm = r.TotalRmsNm;
    c.PvNm = r.TotalPvNm;
    c.Strehl = r.TotalStrehl;
    c.RmsUncNm = r.SigmaRmsNm;
    // Combines both sigmas as independent errors of a root of summed squares, the divisor scaling
    // the PV sigma to the RMS. Parts of 3 and 4 nm, each with an RMS sigma of 1 nm, and a total of
    // 5 nm give sqrt(9 + 16) / 5 = 1 nm. Without astigmatism or with a zero total, SigmaRmsNm
    // stands.
    if (r.AstigValid && r.TotalRmsNm > 0)
        c.RmsUncNm = std::sqrt(std::pow(r.WavefrontRmsNm * r.SigmaRmsNm, 2) +
                               std::pow(r.AstigRmsNm * r.AstigPvSigmaNm / 4.898979485566356, 2)) /
                     r.TotalRmsNm;
    return c;
}

std::string AnalyzeDoneText(const TFoucaultResult& result)
{
    const std::string grade =
        interferogram::IFReliabilityName(interferogram::TIFReliability(int32_t(result.Reliability)));
    // The leading figures are the symmetric part, unlike in JobContractResult, where the totals
    // lead.
    std::string text = "Done: wavefront PV " + FloatToFixedStr(result.WavefrontPvNm, 1) + " nm, RMS " +
                       FloatToFixedStr(result.WavefrontRmsNm, 1) + " nm, Strehl " + FloatToFixedStr(result.Strehl, 3) +
                       ", reliability " + grade + ".";
    if (result.AstigValid)
        text += " With the astigmatism (PV " + FloatToFixedStr(result.AstigPvNm, 1) + " nm): RMS " +
                FloatToFixedStr(result.TotalRmsNm, 1) + " nm, Strehl " + FloatToFixedStr(result.TotalStrehl, 3) + ".";
    return text;
}

std::string MirrorInfoText(const TFoucaultMirror& mirror, const TCouderZones& zones, std::string& error)
{
    std::string text;
    if (mirror.DiameterMm > 0 && mirror.RocMm > 0)
    {
        // The focal length of a mirror is half its radius of curvature: D 200 and R 2000 give f =
        // 1000 and f/5.00. At 550 nm the Airy radius is then 1.22 * 0.55 * 5 = 3.355 um, the
        // factor 0.001 turning nm into um.
        const double f = mirror.RocMm / 2;
        text = "Focal length " + FloatToFixedStr(f, 1) + " mm, f/" + FloatToFixedStr(f / mirror.DiameterMm, 2) +
               ". Ideal reading of the edge (h = D/2): " +
               FloatToFixedStr(TargetReading(mirror, mirror.DiameterMm / 2), 3) + " mm. Airy radius at the focus " +
               FloatToFixedStr(1.22 * mirror.WavelengthNm * 0.001 * f / mirror.DiameterMm, 2) + " um.";
    }
    // Runs even when the optical line was left out, and replaces whatever `error` held.
    error = ValidateFoucault(mirror, zones);
    if (!error.empty())
        text += "\nCHECK: " + error;
    return text;
}

} // namespace foucault

namespace foucault
{

void MapZernikeCoefficients(TDoubleVector& coefficients, const TDoubleMatrix& map, const TByteMask& mask, int32_t order)
{
    // Cleared before the checks, so an early return cannot leave the coefficients of a previous
    // map.
    coefficients.clear();
    const int32_t n = map.Width();
    if (n <= 7 || map.Height() != n || mask.Width() != n || mask.Height() != n)
        return;
    // For n = 9, c is 4: columns 0 to 8 run from x = -1 to 1, and row 0 lies at y = 1, the top.
    const double c = (n - 1) / 2.0;
    // The three vectors grow together, so one index means one sample. Cells that are masked out or
    // not finite are left out, since a single NaN would spoil the sums of the fit.
    TDoubleVector xs, ys, values;
    for (int32_t j = 0; j < n; ++j)
        for (int32_t k = 0; k < n; ++k)
            if (mask[j][k] != 0 && std::isfinite(map[j][k]))
            {
                xs.push_back((k - c) / c);
                ys.push_back((c - j) / c);
                values.push_back(map[j][k]);
            }
    // The GUI thread waits for the fit; its reduction may use the other processors meanwhile.
    if (!framework::FitZernikeTerms(xs, ys, values, (order + 1) * (order + 2) / 2, coefficients,
                                    platform::ProcessorCountIn(1, 8)))
        coefficients.clear();
}

} // namespace foucault
