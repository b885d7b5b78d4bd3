/*
 * Turns an evaluated job on disk into figures and report text. LoadJobResult reads the job summary
 * first, then the wavefront map it names, and recomputes figures from that map. CompareResults
 * subtracts two loaded results pixel by pixel, and BuildResultText renders one result or a pair as
 * text lines. Nothing is kept between calls: a result must come out of LoadJobResult with Valid
 * set before CompareResults accepts it.
 */
#include "suite/controller/OrvoResult.h"

#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoZernike.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "suite/job/OrvoJob.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace suite
{

namespace
{

// Pupils that share fewer pixels give no meaningful difference.
constexpr int64_t kMinCommonPixels = 50;
// Wavelengths closer than this count as the same.
constexpr double kSameLambdaNm = 0.5;

// The terms that the alignment of a test sets: piston, both tilts, defocus.
constexpr int32_t kAlignmentTerms[] = {0, 1, 2, 4};
// Taking out the mean alone leaves tilt and defocus in a single map's figures, whereas the
// comparison of two maps removes kAlignmentTerms.
constexpr int32_t kPistonTerm[] = {0};

// Appends without clearing and puts p before each line, so that two blocks, "A  " and "B  ", can
// stand in one list; a single result passes an empty prefix.
void AddResultBlock(const TOrvoResult& r, const std::string& p, std::vector<std::string>& lines)
{
    const TOrvoProfile& o = r.Profile;
    // A result can be valid although its optics calculation is not, because LoadJobResult does not
    // fail on it; the peak Strehl must then not be printed as a number.
    const double psfStrehl = r.Optics.Valid ? r.Optics.PeakStrehl : kResultNaN;
    lines.push_back(p + "Job:          " + r.Name);
    lines.push_back(p + "Folder:       " + platform::ExcludeTrailingPathDelimiter(r.Folder));
    lines.push_back(p + "Module:       " + r.Module + ", evaluated " + r.Time);
    lines.push_back(p + platform::Format("Optics:       %s, D %s mm, f %s mm, ROC %s mm, conic %s, obstruction %s %%, "
                                         "%s nm, %s",
                                         {o.Name, FormatDecimals(o.DiameterMm, 1), FormatDecimals(o.FocalMm, 1),
                                          FormatDecimals(EffectiveRocMm(o), 1), FormatDecimals(o.ConicTarget, 3),
                                          FormatDecimals(o.ObstructionRatio * 100.0, 1),
                                          FormatDecimals(o.WavelengthNm, 1), TestTypeReportText(o.TestType)}));
    // These figures are the ones recorded in the job; the "Map" line below is recomputed from the
    // loaded map, so the two may differ.
    lines.push_back(
        p + platform::Format("Protocol:     RMS %s nm, PV %s nm, Strehl %s",
                             {FormatDecimals(r.RmsNm, 1), FormatDecimals(r.PvNm, 1), FormatDecimals(r.Strehl, 3)}));
    lines.push_back(p +
                    platform::Format("Map:          RMS %s nm, PV %s nm, Strehl (PSF) %s, lambda %s nm (map without "
                                     "the outermost 1.5 px)",
                                     {FormatDecimals(r.MapRmsNm, 1), FormatDecimals(r.MapPvNm, 1),
                                      FormatDecimals(psfStrehl, 3), FormatDecimals(r.LambdaNm, 1)}));
    // The 28 is fixed text. A complete set through radial order 6 has 7 * 8 / 2 = 28 terms, so a
    // change of kResultZernikeOrder has to be carried over here.
    lines.push_back(p + platform::Format("Zernike fit:  RMS %s nm (28 modes without piston on the whole pupil)",
                                         {FormatDecimals(r.FitRmsNm, 1)}));
    std::string files = p + "Files:        out/" + r.Module + "/: " + platform::ExtractFileName(r.WftPath);
    // The protocol is optional, while the map is not: LoadJobResult refuses a job without one.
    if (!r.ProtocolPath.empty())
        files += ", " + platform::ExtractFileName(r.ProtocolPath);
    lines.push_back(files);
}

} // namespace

std::string FormatDecimals(double x, int32_t decimals)
{
    // NaN and infinities print as a dash, so callers can pass unknown figures, or differences
    // computed from them, without testing first.
    if (!std::isfinite(x))
        return "-";
    return platform::FormatFixed(x, decimals);
}

std::string TestTypeReportText(TOrvoTestType type)
{
    switch (type)
    {
    case TOrvoTestType::ottSinglePass:
        return "single pass";
    case TOrvoTestType::ottAutocollimation:
        return "autocollimation";
    case TOrvoTestType::ottCenterOfCurvature:
        return "centre of curvature";
    }
    // Reached only for a value that no case names; the report then shows an empty text.
    return {};
}

// A folder counts as a result when it holds job.ini, its summary can be read and the map named
// there exists. Folders that fail a test are skipped silently.
void ListResultJobs(const std::string& dataFolder, std::vector<TOrvoJobSummary>& list)
{
    list.clear();
    const std::string jobs = platform::IncludeTrailingPathDelimiter(dataFolder) + "Jobs/";
    // With the error code the iterator does not throw: a missing Jobs folder gives an empty list,
    // and an error on the way ends the scan with the jobs found so far.
    std::error_code ec;
    TOrvoJobSummary job;
    for (std::filesystem::directory_iterator it(jobs, ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        const std::string folder = jobs + name + "/";
        if (name == "." || name == ".." || !platform::DirectoryExists(folder) ||
            !platform::FileExists(folder + "job.ini"))
            continue;
        // The reason is dropped on purpose of the list: one unreadable job must not hide the
        // others.
        std::string error;
        if (!ReadJobSummary(folder, job, error))
            continue;
        const std::string wft = job.ResultPath("Wft");
        if (wft.empty() || !platform::FileExists(wft))
            continue;
        list.push_back(std::move(job));
    }
    // By time, then folder, both without case; newest first. The time is compared on its own: in
    // one text "time|folder" the "|" of an empty time would sort after every digit and put the
    // jobs without a time first instead of last.
    std::sort(list.begin(), list.end(),
              [](const TOrvoJobSummary& x, const TOrvoJobSummary& y)
              {
                  // The comparison is of text, so newest first holds for times written year first
                  // with fixed width: "2024-05-02 10:00" comes before "2024-05-01 23:00".
                  const int byTime = platform::CompareText(x.ResultValue("Time"), y.ResultValue("Time"));
                  // Equal time and equal folder give false in both directions, which std::sort
                  // requires of its comparison.
                  return byTime != 0 ? byTime > 0 : platform::CompareText(x.Folder, y.Folder) > 0;
              });
}

// Same jobs in the same order as the other overload, reduced to the folder that LoadJobResult
// takes.
void ListResultJobs(const std::string& dataFolder, std::vector<std::string>& list)
{
    std::vector<TOrvoJobSummary> jobs;
    ListResultJobs(dataFolder, jobs);
    list.clear();
    for (const TOrvoJobSummary& job : jobs)
        list.push_back(job.Folder);
}

// Marks the pixels inside the unit circle and outside the obstruction circle, both edges included.
// Obstruction and its centre are in units of the pupil radius: with 0.3 at the centre, a pixel at
// radius 0.3 stays and one at 0.29 goes.
framework::TByteMask FullPupilMask(int32_t n, double obstruction, double obstructionX, double obstructionY)
{
    framework::TByteMask mask(n, n, 0);
    // A negative or NaN ratio becomes 0, and the distance test then cuts nothing out.
    const double ratio = obstruction > 0 ? obstruction : 0.0;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            double x = 0, y = 0;
            // Takes the column before the row, while the mask is indexed row first.
            framework::PupilCoordinates(n, c, r, x, y);
            if (std::sqrt(x * x + y * y) <= 1.0 && std::hypot(x - obstructionX, y - obstructionY) >= ratio)
                mask[r][c] = 1;
        }
    return mask;
}

// Needs result.Wft loaded. Fills two sets of figures: one from the measured pixels under the map's
// own mask, one from the surface that the Zernike coefficients describe on the whole pupil.
void ComputeMapFigures(TOrvoResult& result)
{
    const framework::TOrvoWftData& w = result.Wft;
    framework::TDoubleVector coefs;
    // The terms are removed in place, so this works on a copy; the optics calculation and the
    // comparison still need the map as loaded.
    framework::TDoubleImage map = framework::CopyWavefrontMap(w.Map);
    framework::RemoveZernikeTerms(map, w.Mask, kPistonTerm, coefs);
    framework::MapPvRms(map, w.Mask, result.MapPvNm, result.MapRmsNm);

    const int32_t n = w.Map.Height();
    const framework::TByteMask full = FullPupilMask(n, w.Obstruction, w.ObstructionX, w.ObstructionY);
    framework::TDoubleVector surfaceCoefs = w.Coefficients;
    if (!surfaceCoefs.empty())
        surfaceCoefs[0] = 0.0;
    framework::TDoubleImage surface;
    framework::RenderZernikeMap(surface, surfaceCoefs, n, full, 0);
    // Zeroing the piston coefficient is not enough, because on an obstructed pupil other modes
    // have a mean of their own. Defocus, sqrt(3) * (2r² - 1), averages 0 on the full disc, but
    // with obstruction 0.5 the mean r² is 0.625 and the mode averages 0.43.
    framework::RemoveZernikeTerms(surface, full, kPistonTerm, coefs);
    double fitPv = 0;
    framework::MapPvRms(surface, full, fitPv, result.FitRmsNm);
}

// On failure it returns false with the reason in error; fields read up to then stay filled, so
// callers must go by the return value or Valid.
bool LoadJobResult(const std::string& folder, TOrvoResult& result, std::string& error)
{
    result = TOrvoResult{};
    error.clear();
    {
        // What the result needs of the job, without its images: a damaged job.ini costs no more
        // than the list's limit per line.
        TOrvoJobSummary job;
        if (!ReadJobSummary(folder, job, error))
            return false;
        result.Folder = job.Folder;
        result.Name = job.Name;
        result.Profile = job.Profile;
        result.Module = job.ResultValue("Module");
        result.Time = job.ResultValue("Time");
        result.WftPath = job.ResultPath("Wft");
        result.ProtocolPath = job.ResultPath("Protocol");
        // A missing number falls back to kResultNaN rather than 0, which would read as a perfect
        // mirror.
        result.RmsNm = IniStrToFloat(job.ResultValue("RmsNm"), kResultNaN);
        result.PvNm = IniStrToFloat(job.ResultValue("PvNm"), kResultNaN);
        result.Strehl = IniStrToFloat(job.ResultValue("Strehl"), kResultNaN);
    }
    if (result.WftPath.empty() || !platform::FileExists(result.WftPath))
    {
        error = "the job has no map (.wft) - evaluate it first";
        return false;
    }
    // Loading with one fixed grid size is what lets two results be subtracted pixel by pixel
    // later.
    error = framework::LoadWft(result.WftPath, kResultGridSize, kResultZernikeOrder, result.Wft);
    if (!error.empty())
        return false;
    const framework::TOrvoWftData& w = result.Wft;
    // The wavelength in the map file wins if it is positive, else the profile's is used. It must
    // be settled before ComputeOpticsResult, which takes it as an argument.
    result.LambdaNm = w.Lambda > 0 ? w.Lambda : result.Profile.WavelengthNm;
    ComputeMapFigures(result);
    foucault::ComputeOpticsResult(w.Map, w.Mask, result.Optics, result.LambdaNm);
    result.Valid = true;
    return true;
}

// The sign is A minus B. Message has two roles: the reason when Valid is false, a remark on a
// usable comparison when it is true.
TOrvoComparison CompareResults(const TOrvoResult& a, const TOrvoResult& b)
{
    TOrvoComparison c;
    if (!a.Valid || !b.Valid)
    {
        c.Message = "two valid results are needed";
        return c;
    }
    const int32_t n = a.Wft.Map.Height();
    const auto square = [n](const framework::TOrvoWftData& w)
    { return w.Map.Height() == n && w.Map.Width() == n && w.Mask.Height() == n && w.Mask.Width() == n; };
    if (n <= 7 || !square(a.Wft) || !square(b.Wft))
    {
        c.Message = "maps of different size";
        return c;
    }
    // Pixels outside the common pupil keep 0 here and are excluded by the mask, not by their
    // value.
    c.DiffMap.Assign(n, n, 0.0);
    c.Mask.Assign(n, n, 0);
    int64_t common = 0;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t col = 0; col < n; ++col)
            if (a.Wft.Mask[r][col] != 0 && b.Wft.Mask[r][col] != 0)
            {
                c.DiffMap[r][col] = a.Wft.Map[r][col] - b.Wft.Map[r][col];
                c.Mask[r][col] = 1;
                ++common;
            }
    if (common < kMinCommonPixels)
    {
        c.Message = "the pupils do not overlap";
        return c;
    }
    framework::TDoubleVector coefs;
    // Each test was aligned separately, so these terms would show the setup rather than the
    // optics. They are fitted on the common pixels only, and PV and RMS are taken afterwards.
    if (!framework::RemoveZernikeTerms(c.DiffMap, c.Mask, kAlignmentTerms, coefs))
    {
        c.Message = "fit of the difference failed";
        return c;
    }
    framework::MapPvRms(c.DiffMap, c.Mask, c.PvNm, c.RmsNm);
    // Only a remark, the comparison stays valid: 550.0 against 550.4 nm passes unremarked, 550.0
    // against 632.8 nm adds the note.
    if (std::fabs(a.LambdaNm - b.LambdaNm) > kSameLambdaNm)
        c.Message = "different wavelengths " + FormatDecimals(a.LambdaNm, 1) + " / " + FormatDecimals(b.LambdaNm, 1) +
                    " nm (maps in nm are compared)";
    c.Valid = true;
    return c;
}

// A null b selects the single report, and comparison is then not read. Earlier content of lines is
// discarded.
void BuildResultText(const TOrvoResult& a, const TOrvoResult* b, const TOrvoComparison& comparison,
                     std::vector<std::string>& lines)
{
    lines.clear();
    lines.push_back(b ? "ORVO ANALYSER - COMPARISON OF TWO RESULTS" : "ORVO ANALYSER - RESULT");
    lines.push_back("Date: " + platform::FormatDateTime("yyyy-mm-dd hh:nn", platform::Now()));
    lines.emplace_back();
    if (!b)
        AddResultBlock(a, "", lines);
    else
    {
        AddResultBlock(a, "A  ", lines);
        lines.emplace_back();
        AddResultBlock(*b, "B  ", lines);
        lines.emplace_back();
        if (comparison.Valid)
        {
            lines.push_back("Difference A - B (piston, tilt and defocus removed): RMS " +
                            FormatDecimals(comparison.RmsNm, 1) + " nm, PV " + FormatDecimals(comparison.PvNm, 1) +
                            " nm");
            if (!comparison.Message.empty())
                lines.push_back("Note: " + comparison.Message);
        }
        else
            lines.push_back("Difference A - B: " + comparison.Message);
    }
    lines.emplace_back();
    lines.push_back("ZERNIKE MODES of the map [nm RMS] (ANSI order, circle polynomials, unit RMS; piston / tilt / "
                    "defocus depend on the alignment)");
    const framework::TDoubleVector& ca = a.Wft.Coefficients;
    if (!b)
    {
        lines.push_back(platform::Format("%4s %3s %3s  %-24s %10s", {"j", "n", "m", "mode", "value"}));
        for (size_t j = 0; j < ca.size(); ++j)
        {
            int32_t n = 0, m = 0;
            // The index alone determines the mode through j = (n(n + 2) + m) / 2: j = 4 gives n =
            // 2, m = 0, the defocus that kAlignmentTerms also lists as 4.
            framework::AnsiZernikeNM(int32_t(j), n, m);
            lines.push_back(
                platform::Format("%4d %3d %3d  %-24s %10s",
                                 {int32_t(j), n, m, framework::ZernikeTermName(n, m), FormatDecimals(ca[j], 2)}));
        }
        return;
    }
    const framework::TDoubleVector& cb = b->Wft.Coefficients;
    lines.push_back(platform::Format("%4s %3s %3s  %-24s %10s %10s %10s", {"j", "n", "m", "mode", "A", "B", "A - B"}));
    // Stops at the shorter list, so both columns have a value. The last column subtracts the raw
    // coefficients, so piston, tilt and defocus still appear here although the difference map has
    // them removed.
    for (size_t j = 0; j < std::min(ca.size(), cb.size()); ++j)
    {
        int32_t n = 0, m = 0;
        framework::AnsiZernikeNM(int32_t(j), n, m);
        lines.push_back(platform::Format("%4d %3d %3d  %-24s %10s %10s %10s",
                                         {int32_t(j), n, m, framework::ZernikeTermName(n, m), FormatDecimals(ca[j], 2),
                                          FormatDecimals(cb[j], 2), FormatDecimals(ca[j] - cb[j], 2)}));
    }
}

} // namespace suite
