/*
 * Inspects image and video files for a planetary stack and builds one stacked picture from the
 * usable ones. The files are read twice or three times: a measuring pass rates each frame that
 * loads, the best share is chosen, an optional pass rates sharpness per alignment point, and a
 * last pass adds the chosen frames to the stacker. One frame loader serves all passes, so the
 * common brightness range set after measuring affects the later ones only. Files that fail to load
 * cost a log line, not the whole stack. The inspection must come first, since its notes, usable
 * flags and frame counts decide what is read.
 */
#include "capture/stacking/uPlanetFiles.h"

#include "capture/devices/uFitsReader.h"
#include "capture/stacking/uMediaReader.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace capture
{

namespace uplanetfiles
{
// Placeholders are filled by position in the Format calls below, so a changed text must keep their
// number, order and kinds. Texts such as ", skipped" begin with their separator because they are
// appended to other text.
TResourceString rsskipped{"uplanetfiles.rsskipped", ", skipped"};
TResourceString rscalibrationframe{"uplanetfiles.rscalibrationframe", "calibration frame ("};
TResourceString rsnofile{"uplanetfiles.rsnofile", "Planetary stack: no file to stack."};
TResourceString rsframeerror{"uplanetfiles.rsframeerror", "%s, frame %d: %s"};
TResourceString rscalibrationsize{"uplanetfiles.rscalibrationsize",
                                  ": calibration size does not match, frames used uncalibrated"};
TResourceString rsinterruptedmeasuring{"uplanetfiles.rsinterruptedmeasuring",
                                       "Interrupted while measuring quality (%d of %d frames) – nothing is stacked."};
TResourceString rsnodisc{"uplanetfiles.rsnodisc", "Planetary stack: no disc was found in any of the %d frames."};
TResourceString rsmeasured{"uplanetfiles.rsmeasured",
                           "Measured %d frames from %d files%s; into the stack the best %d %% = %d frames."};
TResourceString rsnodiscd{"uplanetfiles.rsnodiscd", " (no disc %d)"};
TResourceString rsquality{"uplanetfiles.rsquality",
                          "Quality: best %.4g, worst accepted %.4g (%.0f %% of the best), worst measured %.4g."};
TResourceString rsreference{"uplanetfiles.rsreference", "Reference: "};
TResourceString rsreferenceframe{"uplanetfiles.rsreferenceframe", "Reference: %s, frame %d"};
TResourceString rsselectionperap{
    "uplanetfiles.rsselectionperap",
    "Selection per AP: each point uses its best %d %% of the selected frames (local sharpness of %d frames)."};
TResourceString rsselectionshare{"uplanetfiles.rsselectionshare",
                                 "Selection per AP: a frame contributes on average to %.0f %% of the points."};
TResourceString rsmultipoint{"uplanetfiles.rsmultipoint",
                             "Multi-point alignment: %d points of %d px, mean local shift %.2f px."};
TResourceString rsmultipointnone{
    "uplanetfiles.rsmultipointnone",
    "Multi-point alignment: the reference has no %d px points with structure entirely on the disc – "};
TResourceString rsmultipointnonetail{"uplanetfiles.rsmultipointnonetail", "only the whole disc aligned."};
TResourceString rsconverted{"uplanetfiles.rsconverted",
                            "%d frames with a lower bit depth converted to a common range (max. %d)."};
TResourceString rsinstack{"uplanetfiles.rsinstack",
                          "In stack: %d frames, rejected %d (no disc, different number of channels, not aligned)"};
TResourceString rsinterruptedafter{"uplanetfiles.rsinterruptedafter",
                                   "Interrupted after %d of %d frames – stacked only from those accepted so far."};

const std::vector<TResourceString*>& Table()
{
    static const std::vector<TResourceString*> table = {&rsskipped,
                                                        &rsnofile,
                                                        &rsframeerror,
                                                        &rscalibrationsize,
                                                        &rsinterruptedmeasuring,
                                                        &rsnodisc,
                                                        &rsmeasured,
                                                        &rsnodiscd,
                                                        &rsquality,
                                                        &rsreference,
                                                        &rsreferenceframe,
                                                        &rsselectionperap,
                                                        &rsselectionshare,
                                                        &rsmultipoint,
                                                        &rsmultipointnone,
                                                        &rsmultipointnonetail,
                                                        &rsconverted,
                                                        &rsinstack,
                                                        &rsinterruptedafter};
    return table;
}
} // namespace uplanetfiles

using namespace uplanetfiles;

namespace
{

// File indexes the caller's file list and Frame is 0-based within that file; the pair is enough to
// load the frame again, so no pixels are kept between passes.
struct TMeasured
{
    int32_t File = 0;
    int32_t Frame = 0;
    double Quality = 0;
};

// Frame loading of one stacking call: one reader stays open across frames of the same file.
class TFrameLoader
{
public:
    // Keeps references to the file list and the log, so both must outlive the loader. The
    // calibration is not owned and may be null.
    TFrameLoader(const TColorFileInfos& files, TCalibration* calibration, TFilesLog& log)
        : FFiles(files), FCalibration(calibration), FLog(log)
    {
    }

    // Returns false only when opening or reading raised an exception; a calibration that does not
    // fit still yields true.
    bool Load(int32_t file, int32_t index, TQVFrame& frame)
    {
        const std::string name = platform::ExtractFileName(FFiles[size_t(file)].FileName);
        try
        {
            // The second test catches a change of file, the first a reader dropped after an error.
            // Callers that ask in file order therefore open each file once per pass.
            if (!FReader || FReaderFile != file)
            {
                // The old reader goes first, so two files are never held open at once.
                FReader.reset();
                FReader = std::make_unique<TMediaReader>(FFiles[size_t(file)].FileName);
                FReaderFile = file;
            }
            FReader->ReadFrame(index, frame);
        }
        catch (const std::exception& e)
        {
            // A reader that has raised is not reused: the next call opens the file afresh, even
            // for the same file number. The log shows the frame 1-based.
            FReader.reset();
            FLog.push_back(platform::Format(rsframeerror.Text, {name, index + 1, std::string(e.what())}));
            return false;
        }
        // CommonMax stays 0 during measuring, so frames are rated in their own range. Later, with
        // CommonMax 65535, an 8-bit frame (MaxValue 255) gets k = 257 and a sample of 200 becomes
        // 51400. The cap at 65535 keeps samples above MaxValue from wrapping in 16 bits.
        if (CommonMax > 0 && frame.MaxValue != CommonMax)
        {
            const double k = double(CommonMax) / std::max(1, frame.MaxValue);
            for (size_t i = 0; i < frame.SampleCount(); ++i)
                frame.Pixels[i] = uint16_t(std::min(65535.0, std::nearbyint(frame.Pixels[i] * k)));
            frame.MaxValue = CommonMax;
            ++Conversions;
        }
        // Runs after the range conversion, so the calibration sees the converted samples and
        // MaxValue.
        if (FCalibration && !FCalibration->Apply(frame))
        {
            // Only the first mismatch of the whole call is logged, or a long video would repeat
            // the line for each frame.
            if (Mismatches++ == 0)
                FLog.push_back(name + rscalibrationsize.Text);
        }
        return true;
    }

    int32_t CommonMax = 0;
    int32_t Conversions = 0;
    int32_t Mismatches = 0;

private:
    const TColorFileInfos& FFiles;
    TCalibration* FCalibration;
    TFilesLog& FLog;
    std::unique_ptr<TMediaReader> FReader;
    int32_t FReaderFile = -1;
};

} // namespace

// An unreadable file raises out of the reader's constructor and the exception passes to the
// caller; Info then holds the file name but no size or frame count.
void InspectMediaFile(TColorFileInfo& Info, const std::string& FileName)
{
    Info = TColorFileInfo{};
    Info.FileName = FileName;
    Info.Fwhm = std::nan("");
    TMediaReader reader(FileName);
    Info.Width = reader.Width();
    Info.Height = reader.Height();
    Info.FrameCount = reader.FrameCount();
    Info.Description = reader.Description();
    if (reader.Kind() == TMediaKind::mkFits)
    {
        Info.Filter = ReadFitsHeaderText(FileName, "FILTER");
        Info.DateObs = ReadFitsHeaderText(FileName, "DATE-OBS");
        std::string exposure = ReadFitsHeaderText(FileName, "EXPTIME");
        if (platform::Trim(exposure).empty())
            exposure = ReadFitsHeaderText(FileName, "EXPOSURE");
        // FITS allows a Fortran exponent with D, which the number parser may not take: "1.5d+01"
        // becomes "1.5E+01", that is 15. Upper case first, so that one search finds both letters.
        exposure = platform::UpperCase(platform::Trim(exposure));
        if (const size_t d = exposure.find('D'); d != std::string::npos)
            exposure[d] = 'E';
        if (!platform::TryStrToFloat(exposure, Info.Exposure))
            Info.Exposure = 0;
        const std::string imageType = platform::Trim(ReadFitsHeaderText(FileName, "IMAGETYP"));
        // A match anywhere in the text counts, so "Master Dark" and "FLAT" are both caught. The
        // note makes the file unusable below and is shown when the stack skips it.
        const std::string lower = platform::LowerCase(imageType);
        if (lower.find("dark") != std::string::npos || lower.find("flat") != std::string::npos ||
            lower.find("bias") != std::string::npos)
            Info.Note = rscalibrationframe.Text + imageType + ")";
    }
    if (reader.Kind() == TMediaKind::mkSer)
    {
        // The time comes with the frame, so the first one is read just for its DateObs; without a
        // time, Info.DateObs stays as reset. In the format, nn is the minutes, as mm is the month.
        TQVFrame frame;
        reader.ReadFrame(0, frame);
        if (frame.DateObs > 0)
            Info.DateObs = platform::FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", frame.DateObs);
    }
    Info.Usable = Info.Note.empty();
}

// Returns false when there is nothing to stack, when measuring is interrupted, when no disc is
// found or when the stacker gives no picture. An interruption after measuring still delivers the
// stack made so far.
bool PlanetStackFromFiles(const TColorFileInfos& Files, const TPlanetSettings& Settings, TQVFrame& Result,
                          TFilesLog& Log, const TColorFilesProgress& Progress, TCalibration* Calibration)
{
    int64_t total64 = 0;
    for (const auto& f : Files)
    {
        // A noted file is logged as skipped; a file without a note that is not usable is left out
        // silently. A frame count of 0 counts as one frame, as in the measuring loop.
        if (!f.Note.empty())
            Log.push_back(platform::ExtractFileName(f.FileName) + ": " + f.Note + rsskipped.Text);
        else if (f.Usable)
            total64 += std::max(1, f.FrameCount);
    }
    // The cap at half the int32 range keeps 2 * T, the progress total, from overflowing.
    const int32_t T = int32_t(std::min<int64_t>(total64, INT32_MAX / 2));
    if (T == 0)
    {
        Log.push_back(rsnofile.Text);
        return false;
    }
    TPlanetSettings settings = Settings;
    // The best share is chosen here from the measured qualities, so the stacker must not drop
    // frames a second time.
    settings.BestPercent = 100;
    TPlanetStacker stacker(settings);
    stacker.SetRefFrames(1);
    TFrameLoader loader(Files, Calibration, Log);
    // Returns false when the caller wants to stop; without a callback the work runs to its end.
    // Progress runs to 2 * T: measuring takes the first half, all later passes the second.
    auto ask = [&](int64_t done, int32_t file)
    { return !Progress || Progress(int32_t(done), 2 * T, platform::ExtractFileName(Files[size_t(file)].FileName)); };

    // Measuring pass.
    std::vector<TMeasured> measured;
    int32_t done = 0, noDisc = 0, minMax = INT32_MAX, maxMax = 0;
    double worstMeasured = 1e300;
    bool stopped = false;
    TQVFrame frame;
    for (int32_t i = 0; i < int32_t(Files.size()) && !stopped; ++i)
    {
        // Noted files and the files the user unchecked stay out of the stack.
        if (!Files[size_t(i)].Note.empty() || !Files[size_t(i)].Usable)
            continue;
        for (int32_t j = 0; j < std::max(1, Files[size_t(i)].FrameCount); ++j)
        {
            if (!ask(done, i))
            {
                stopped = true;
                break;
            }
            ++done;
            if (!loader.Load(i, j, frame))
                continue;
            // Taken before the disc test, so a frame without a disc also counts towards the common
            // range.
            minMax = std::min(minMax, frame.MaxValue);
            maxMax = std::max(maxMax, frame.MaxValue);
            double q;
            if (stacker.MeasureFrameQuality(frame, q))
            {
                measured.push_back({i, j, q});
                worstMeasured = std::min(worstMeasured, q);
            }
            else
                ++noDisc;
        }
    }
    // The selection needs the qualities of all frames, so a partial measurement is thrown away.
    if (stopped)
    {
        Log.push_back(platform::Format(rsinterruptedmeasuring.Text, {done, T}));
        return false;
    }
    if (measured.empty())
    {
        Log.push_back(platform::Format(rsnodisc.Text, {T}));
        return false;
    }

    // Selection: the best share, best first (equal qualities keep their file order).
    const int32_t p = std::clamp(Settings.BestPercent, 1, 100);
    const int32_t m = int32_t(measured.size());
    // At least one frame is kept: 3 measured frames at 10 % give 0.3, rounded to 0 and raised to
    // 1. 200 frames at 15 % give 30.
    const int32_t keep = std::clamp(int32_t(std::nearbyint(double(m) * p / 100)), 1, m);
    std::stable_sort(measured.begin(), measured.end(),
                     [](const TMeasured& a, const TMeasured& b) { return a.Quality > b.Quality; });
    measured.resize(size_t(keep));
    const double best = measured.front().Quality, worst = measured.back().Quality;
    Log.push_back(
        platform::Format(rsmeasured.Text, {m, int64_t(Files.size()),
                                           noDisc > 0 ? platform::Format(rsnodiscd.Text, {noDisc}) : std::string(),
                                           Settings.BestPercent, keep}));
    // The floor of 1e-12 avoids a division by zero when the best quality is 0.
    Log.push_back(platform::Format(rsquality.Text, {best, worst, worst * 100 / std::max(best, 1e-12), worstMeasured}));
    const TMeasured& ref = measured.front();
    const std::string refName = platform::ExtractFileName(Files[size_t(ref.File)].FileName);
    if (std::max(1, Files[size_t(ref.File)].FrameCount) == 1)
        Log.push_back(rsreference.Text + refName);
    else
        Log.push_back(platform::Format(rsreferenceframe.Text, {refName, ref.Frame + 1}));
    // The best frame stays at the front as the reference; the others go back to file and frame
    // order, so the loader does not reopen files by turns and videos are read forwards.
    std::sort(measured.begin() + 1, measured.end(),
              [](const TMeasured& a, const TMeasured& b)
              { return a.File != b.File ? a.File < b.File : a.Frame < b.Frame; });
    if (minMax != maxMax)
        loader.CommonMax = maxMax;

    // At 100 % each point would use all frames, so a threshold is pointless, and with fewer than
    // three frames there is too little to choose from.
    const bool local =
        Settings.PointSize >= 1 && Settings.PointBestPercent >= 1 && Settings.PointBestPercent <= 99 && keep >= 3;
    const int32_t passes = local ? 2 : 1;
    int32_t added = 0, first = 0;
    if (local)
    {
        // The reference goes in before the points are counted and local sharpness is measured
        // against them; the stacking pass then starts at 1 so that it is not added twice.
        if (loader.Load(ref.File, ref.Frame, frame))
            stacker.AddFrame(frame);
        added = 1;
        first = 1;
        const int32_t n = stacker.PointCount();
        if (n > 0)
        {
            // One row per selected frame, one column per point: with n = 3, frame 2 and point 1
            // are at 2 * 3 + 1 = 7. Entries stay at -1 for the reference row and for frames that
            // could not be loaded or measured.
            std::vector<float> table(size_t(keep) * n, -1.0f);
            int32_t rows = 0;
            std::vector<float> row(static_cast<size_t>(n));
            for (int32_t k = 1; k < keep; ++k)
            {
                if (!ask(T + int64_t(k) * (T / (2 * keep)), measured[size_t(k)].File))
                {
                    stopped = true;
                    break;
                }
                if (!loader.Load(measured[size_t(k)].File, measured[size_t(k)].Frame, frame))
                    continue;
                if (stacker.MeasureLocalFrame(frame, row))
                {
                    std::copy(row.begin(), row.end(), table.begin() + size_t(k) * n);
                    ++rows;
                }
            }
            if (!stopped)
            {
                // Each point gets its own threshold from its column, skipping the negative
                // entries. A point without any measurement keeps -1.
                std::vector<float> thresholds(size_t(n), -1.0f), column;
                for (int32_t q = 0; q < n; ++q)
                {
                    column.clear();
                    for (int32_t k = 0; k < keep; ++k)
                        if (table[size_t(k) * n + q] >= 0)
                            column.push_back(table[size_t(k) * n + q]);
                    if (!column.empty())
                        thresholds[size_t(q)] =
                            PercentileThreshold(column.data(), int32_t(column.size()) - 1, Settings.PointBestPercent);
                }
                // Must come before the stacking pass, whose frames are to be judged by these
                // thresholds.
                stacker.SetPointThresholds(thresholds);
                Log.push_back(platform::Format(rsselectionperap.Text, {Settings.PointBestPercent, rows + 1}));
            }
        }
    }
    // Stacking pass.
    for (int32_t k = first; k < keep && !stopped; ++k)
    {
        // With T = 1000 and 100 frames kept, a single pass starts at 1000 and moves by 10. With
        // local selection, the sharpness pass runs from 1000 in steps of 5 and this one starts at
        // 1500.
        const int64_t at = int64_t(T) + int64_t(T) * (passes - 1) / 2 + int64_t(k) * (T / (passes * keep));
        if (!ask(at, measured[size_t(k)].File))
        {
            stopped = true;
            break;
        }
        if (loader.Load(measured[size_t(k)].File, measured[size_t(k)].Frame, frame))
            stacker.AddFrame(frame);
        // Counts frames worked through, including those that failed to load; it feeds only the
        // interruption message.
        ++added;
    }
    // Comes after the last AddFrame, since the result is taken from the preview at the end.
    stacker.RefreshPreview();
    double share;
    if (local && stacker.GetSelectionShare(share))
        Log.push_back(platform::Format(rsselectionshare.Text, {share}));
    if (Settings.PointSize > 0)
    {
        int32_t points;
        double shift;
        if (stacker.GetQualityStats(points, shift))
            Log.push_back(platform::Format(rsmultipoint.Text, {points, Settings.PointSize, shift}));
        else
            Log.push_back(platform::Format(rsmultipointnone.Text, {Settings.PointSize}) + rsmultipointnonetail.Text);
    }
    if (loader.Conversions > 0)
        Log.push_back(platform::Format(rsconverted.Text, {loader.Conversions, loader.CommonMax}));
    TStackStatus status;
    stacker.GetStatus(status);
    Log.push_back(platform::Format(rsinstack.Text, {status.Stacked, status.Rejected}));
    if (!stopped)
    {
        // Reports completion with an empty file name; the answer is ignored, as there is nothing
        // left to stop.
        if (Progress)
            Progress(2 * T, 2 * T, "");
    }
    else
        Log.push_back(platform::Format(rsinterruptedafter.Text, {added, keep}));
    return stacker.TakePreview(Result) && Result.Width >= 1;
}

} // namespace capture
