#pragma once
// The results of evaluated jobs: which jobs of the data folder have a wavefront map (newest
// result first), one job's result (the values the analyser stored, its .wft map read at 256 x 256
// with 28 Zernike terms, and what follows from the map: RMS and PV with piston removed, the RMS of
// the fitted Zernike surface over the whole pupil, PSF, MTF and Strehl ratio), the comparison of
// two results by the difference of their maps with piston, tilt and defocus removed (the terms
// that depend on the alignment of the test, not on the optics), and the report text of one result
// or of a comparison. No state: each call makes and frees its own job object and matrices.
// Failures come back as texts; nothing is shown here.

#include "foucault/shared/OrvoOptics.h"
#include "framework/image/OrvoWft.h"
#include "suite/controller/shared/OrvoProfiles.h"
#include "suite/job/OrvoJob.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace suite
{

inline constexpr double kResultNaN = std::numeric_limits<double>::quiet_NaN();

// The grid every map is read at, so that loading, the PSF and the comparison cost the same for any
// stored map size, and the Zernike order fitted on reading (28 terms).
inline constexpr int32_t kResultGridSize = 256;
inline constexpr int32_t kResultZernikeOrder = 6;

struct TOrvoResult
{
    bool Valid = false;
    std::string Folder; // with a trailing delimiter
    std::string Name;
    std::string Module;
    std::string Time; // "yyyy-mm-dd hh:nn:ss", the end of the analyser run
    TOrvoProfile Profile;
    std::string WftPath;
    std::string ProtocolPath; // '' when the job has none
    double RmsNm = kResultNaN;
    double PvNm = kResultNaN;
    double Strehl = kResultNaN;
    framework::TOrvoWftData Wft;
    double LambdaNm = kResultNaN;
    double MapRmsNm = kResultNaN;
    double MapPvNm = kResultNaN;
    double FitRmsNm = kResultNaN;
    foucault::TOpticsResult Optics;
};

struct TOrvoComparison
{
    bool Valid = false;
    framework::TDoubleImage DiffMap; // A - B in nm inside both pupils, 0 elsewhere
    framework::TByteMask Mask;       // 1 inside both pupils
    double RmsNm = kResultNaN;
    double PvNm = kResultNaN;
    std::string Message; // the reason of a failure, or a note on a valid comparison
};

// The jobs below <dataFolder>/Jobs/ that have a map file, newest [Result] Time first, jobs
// without a time last, each with what the list shows of it (ReadJobSummary: the images and the
// rest of job.ini are not read). Jobs whose job.ini cannot be read are passed over.
void ListResultJobs(const std::string& dataFolder, std::vector<TOrvoJobSummary>& list);
// The same as the jobs' folders (with a trailing delimiter).
void ListResultJobs(const std::string& dataFolder, std::vector<std::string>& list);

// The job's result with its map figures; false with the reason ("the job has no map (.wft) -
// evaluate it first", the job's or the map reader's error text).
bool LoadJobResult(const std::string& folder, TOrvoResult& result, std::string& error);

// The full-pupil mask of an N x N grid: the unit circle without the obstruction (ratio and centre
// in pupil radii) on the single-precision cell centres.
// The map figures of a result whose Wft is read: MapRmsNm and MapPvNm over the map's mask with
// piston removed, FitRmsNm of the Zernike surface without piston over the full pupil.
void ComputeMapFigures(TOrvoResult& result);

framework::TByteMask FullPupilMask(int32_t n, double obstruction, double obstructionX, double obstructionY);

TOrvoComparison CompareResults(const TOrvoResult& a, const TOrvoResult& b);

// The report of A alone (b null) or of the comparison of A and B; replaces `lines`.
void BuildResultText(const TOrvoResult& a, const TOrvoResult* b, const TOrvoComparison& comparison,
                     std::vector<std::string>& lines);

// Fixed notation with `decimals` decimals and "." whatever the locale; "-" for NaN (and for the
// infinities, which no report can use either).
std::string FormatDecimals(double x, int32_t decimals);

// "single pass", "autocollimation", "centre of curvature".
std::string TestTypeReportText(TOrvoTestType type);

} // namespace suite
