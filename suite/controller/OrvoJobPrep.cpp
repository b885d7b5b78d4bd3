/*
 * Prepares a job's images by measuring and scoring them, rejecting the weaker ones, stacking
 * groups, looking for calibration masters and choosing among cameras, with the results written
 * into the job passed in. Scores, keeping and references are worked out separately for each group
 * of images with the same Side. KeepBestImages uses the scores already in the job, so
 * EvaluateJobQuality has to run first. Scoring, keeping and toggling end with ChooseReferences,
 * because each can change which image is the best of its group. An image that cannot be read or a
 * stack that cannot be made is logged and passed over, and the progress and log hooks may be
 * empty.
 */
#include "suite/controller/OrvoJobPrep.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "services/OrvoCalibLib.h"
#include "services/OrvoFrameQuality.h"
#include "suite/job/OrvoMultiCamera.h"

#include <cmath>
#include <exception>
#include <set>

namespace suite
{

namespace
{

std::string SideKey(const TOrvoJob& job, int32_t index)
{
    // Lower case makes "INTRA" and "intra" one group.
    return platform::LowerCase(job.GetImageExtra(index, "Side"));
}

bool Usable(TOrvoImageUse use)
{
    return use == TOrvoImageUse::oiuUsed || use == TOrvoImageUse::oiuReference;
}

bool OutOfKeeping(TOrvoImageUse use)
{
    // Not the opposite of Usable: an image rejected by quality is in neither set, which lets
    // KeepBestImages take it back later.
    return use == TOrvoImageUse::oiuRejectedManual || use == TOrvoImageUse::oiuStacked;
}

std::string Joined(const std::vector<std::string>& ids)
{
    std::string text;
    for (const std::string& id : ids)
        text += (text.empty() ? "" : ", ") + id;
    return text;
}

// The quality of a frame at its file's full scale. Without one (0) nothing can be called
// saturated: the saturation is unknown rather than none, and the score takes nothing off.
TOrvoFrameQuality MeasureJobFrame(const TDoubleMatrix& plane, double fullScale)
{
    TOrvoFrameQuality q = MeasureFrameQuality(plane, fullScale);
    // Written as a negated comparison so that a NaN full scale also counts as unknown.
    if (!(fullScale > 0))
        q.Sat = std::nan("");
    return q;
}

} // namespace

// ---- side groups and references ------------------------------------------------------------

std::vector<int32_t> SideGroup(const TOrvoJob& job, int32_t index)
{
    std::vector<int32_t> group;
    // An index outside the list gives an empty group; a valid one gives a group that contains at
    // least itself, in ascending order.
    if (index < 0 || size_t(index) >= job.Images.size())
        return group;
    const std::string key = SideKey(job, index);
    for (int32_t i = 0; i < int32_t(job.Images.size()); ++i)
        if (SideKey(job, i) == key)
            group.push_back(i);
    return group;
}

std::vector<std::vector<int32_t>> SideGroups(const TOrvoJob& job)
{
    std::vector<std::vector<int32_t>> groups;
    std::set<std::string> seen;
    // The first image with a new key opens its group, so each image lands in exactly one group and
    // the groups follow the list. Sides intra, extra, INTRA give {0, 2} and {1}.
    for (int32_t i = 0; i < int32_t(job.Images.size()); ++i)
        if (seen.insert(SideKey(job, i)).second)
            groups.push_back(SideGroup(job, i));
    return groups;
}

void ChooseReferences(TOrvoJob& job)
{
    for (const std::vector<int32_t>& group : SideGroups(job))
    {
        int32_t best = -1;
        for (const int32_t i : group)
        {
            TOrvoJobImage& image = job.Images[size_t(i)];
            // The old reference steps back first and competes like the others, so at most one
            // reference is left in the group.
            if (image.Use == TOrvoImageUse::oiuReference)
                image.Use = TOrvoImageUse::oiuUsed;
            if (image.Use != TOrvoImageUse::oiuUsed || std::isnan(image.Quality.Score))
                continue;
            // The strict comparison leaves a tie with the earlier image: of the scores 0.8, 0.9,
            // 0.9 the second image wins.
            if (best < 0 || image.Quality.Score > job.Images[size_t(best)].Quality.Score)
                best = i;
        }
        // A group without a used and scored image ends with no reference, even if it had one
        // before.
        if (best >= 0)
            job.Images[size_t(best)].Use = TOrvoImageUse::oiuReference;
    }
}

// ---- quality ---------------------------------------------------------------------------------

TOrvoQualityCounts EvaluateJobQuality(TOrvoJob& job, const TOrvoPrepProgress& progress, const TOrvoPrepLog& log)
{
    TOrvoQualityCounts counts;
    const int32_t n = int32_t(job.Images.size());
    for (int32_t i = 0; i < n; ++i)
    {
        TOrvoJobImage& image = job.Images[size_t(i)];
        // Reset before loading, so an image that can no longer be read does not carry an older
        // measurement into the scoring.
        image.Quality = DefaultFrameQuality();
        TDoubleMatrix plane;
        double fullScale = 0, exposure = 0;
        std::string error;
        if (!LoadJobImage(job, i, plane, fullScale, exposure, error, true))
        {
            ++counts.Unreadable;
            if (log)
                log(platform::Format("quality: image %d - %s", {i + 1, error}));
        }
        else
        {
            image.Quality = MeasureJobFrame(plane, fullScale);
            ++counts.Measured;
        }
        if (progress)
            progress(platform::Format("quality %d / %d", {i + 1, n}));
    }
    for (const std::vector<int32_t>& group : SideGroups(job))
    {
        TOrvoFrameQualities qualities;
        for (const int32_t i : group)
            qualities.push_back(job.Images[size_t(i)].Quality);
        // Gets one group at a time, so that the frames of one side are not scored together with
        // those of another. The scores go back by position, which relies on the list keeping its
        // order.
        ScoreFrames(qualities);
        for (size_t k = 0; k < group.size(); ++k)
            job.Images[size_t(group[k])].Quality.Score = qualities[k].Score;
    }
    // Has to follow the scoring, since the highest score decides.
    ChooseReferences(job);
    return counts;
}

std::string QualityLogText(const TOrvoQualityCounts& counts)
{
    // The two counts are separate: of 10 images with 2 unreadable the line says 8 evaluated, 2 not
    // readable.
    const std::string extra =
        counts.Unreadable > 0 ? platform::Format(", %d not readable", {counts.Unreadable}) : std::string();
    return platform::Format("quality of %d image(s) evaluated%s", {counts.Measured, extra});
}

bool KeepBestImages(TOrvoJob& job, int32_t percent, int32_t& rejected, int32_t& evaluated)
{
    rejected = 0;
    evaluated = 0;
    for (const TOrvoJobImage& image : job.Images)
        if (image.Quality.Valid && !std::isnan(image.Quality.Score))
            ++evaluated;
    // Without a single score there is nothing to choose by, and the job is left unchanged.
    if (evaluated == 0)
        return false;
    for (const std::vector<int32_t>& group : SideGroups(job))
    {
        TOrvoFrameQualities copies;
        for (const int32_t i : group)
        {
            copies.push_back(job.Images[size_t(i)].Quality);
            // Blanks the score in the copy only, so the selection has none for images rejected by
            // hand or in a stack, while the job still shows it.
            if (OutOfKeeping(job.Images[size_t(i)].Use))
                copies.back().Score = std::nan("");
        }
        TOrvoKeepFlags keep;
        SelectBestFrames(keep, copies, double(percent));
        for (size_t k = 0; k < group.size(); ++k)
        {
            TOrvoJobImage& image = job.Images[size_t(group[k])];
            // Images without a score keep their use: they are neither rejected nor taken back.
            if (OutOfKeeping(image.Use) || std::isnan(image.Quality.Score))
                continue;
            // Works both ways: a call with a higher percentage returns images that an earlier call
            // rejected by quality.
            if (!keep[k])
            {
                image.Use = TOrvoImageUse::oiuRejectedQuality;
                // Counts the images this selection leaves out, including those already rejected by
                // quality before the call.
                ++rejected;
            }
            else if (image.Use == TOrvoImageUse::oiuRejectedQuality)
                image.Use = TOrvoImageUse::oiuUsed;
        }
    }
    // The former reference may just have been rejected, or a returned image may score higher.
    ChooseReferences(job);
    return true;
}

std::string KeepLogText(int32_t percent, int32_t rejected, int32_t evaluated)
{
    return platform::Format("best %d %% kept (in each group by Side): %d of %d evaluated image(s) rejected by quality",
                            {percent, rejected, evaluated});
}

void ToggleImageUse(TOrvoJob& job, const std::vector<int32_t>& indices)
{
    std::set<int32_t> done;
    for (const int32_t i : indices)
    {
        // An index listed twice is toggled once; a second toggle would undo the first. Indices
        // outside the list are ignored.
        if (i < 0 || size_t(i) >= job.Images.size() || !done.insert(i).second)
            continue;
        TOrvoJobImage& image = job.Images[size_t(i)];
        // Any kind of rejected image, and one in a stack, returns to used. A reference is rejected
        // like any used image, and ChooseReferences then picks a successor.
        image.Use = Usable(image.Use) ? TOrvoImageUse::oiuRejectedManual : TOrvoImageUse::oiuUsed;
    }
    ChooseReferences(job);
}

// ---- stacking --------------------------------------------------------------------------------

TOrvoIndexLists StackableGroups(const TOrvoJob& job)
{
    TOrvoIndexLists all, groups;
    JobStackGroups(all, job);
    // A single image is nothing to stack. Moving the lists is fine because the full set is dropped
    // on return.
    for (TOrvoIndexList& g : all)
        if (g.size() >= 2)
            groups.push_back(std::move(g));
    return groups;
}

TOrvoStackOptions JobStackOptions(int32_t methodRow, bool maskTrails)
{
    TOrvoStackOptions options = DefaultStackOptions();
    // The row number is the method's numeric value, so the rows must keep the enum's order. No
    // selection (-1) or a row above 5 means automatic.
    options.Method = methodRow >= 0 && methodRow <= 5 ? TOrvoStackMethod(methodRow) : TOrvoStackMethod::osmAuto;
    options.MaskTrails = maskTrails;
    return options;
}

std::string StackQuestionText(const TOrvoIndexLists& groups, const std::string& methodText)
{
    std::string sizes;
    for (const TOrvoIndexList& g : groups)
        sizes += (sizes.empty() ? "" : ", ") + std::to_string(g.size());
    return platform::Format("Stack %d group(s) of images (%s) by %s? The stacks are added to the job and replace "
                            "their images in the set (Use / reject returns them).",
                            {int32_t(groups.size()), sizes, methodText});
}

// The groups hold image indices, so they must come from the job as it stands at the call. Returns
// the number of stacks made, which is lower than the number of groups when some fail.
int32_t StackJobImages(TOrvoJob& job, const TOrvoIndexLists& groups, const TOrvoStackOptions& options, bool roddierMode,
                       const TOrvoPrepProgress& progress, const TOrvoPrepLog& log)
{
    int32_t made = 0;
    const int32_t count = int32_t(groups.size());
    for (int32_t k = 0; k < count; ++k)
    {
        if (progress)
            progress(platform::Format("stack %d / %d", {k + 1, count}));
        TOrvoGroupStack stack;
        std::string error;
        // Stays false when the call throws, so an exception and a reported error take the same
        // path below.
        bool ok = false;
        try
        {
            ok = StackJobGroup(job, groups[size_t(k)], options, TOrvoStackAlign::osaAuto, roddierMode, stack, error);
        }
        catch (const std::exception& e)
        {
            // A stack folder or file that cannot be written fails this group only.
            error = e.what();
        }
        if (!ok)
        {
            if (log)
                log(platform::Format("stack of group %d not made: %s", {k + 1, error}));
            continue;
        }
        const int32_t added = AddGroupStackImage(job, stack.Indices, stack.FileName);
        // A full scale of 0 marks the saturation of the stack as unknown. The image is reached by
        // its index because adding it may have moved the list's elements.
        job.Images[size_t(added)].Quality = MeasureJobFrame(stack.Result.Image, 0);
        ++made;
        if (log)
            log(platform::Format("stack %s: %s", {platform::ExtractFileName(stack.FileName), stack.Note}));
    }
    return made;
}

// ---- calibration -----------------------------------------------------------------------------

std::string CalibrationQuestionText(const TOrvoJob& job)
{
    return "The job has calibration masters:\r\n" + job.CalibInfo +
           "\r\n\r\nFind the calibration frames again, or remove the calibration of the job?";
}

void RemoveJobCalibration(TOrvoJob& job)
{
    // Clears only the job's record of the masters; no file is deleted here.
    job.CalibMasters = {};
    job.CalibInfo.clear();
}

int32_t CalibrationReference(const TOrvoJob& job)
{
    // The first image in use stands for the job. When all are rejected, or there are none, the
    // result is 0, so a caller must check for an empty list before using it as an index.
    for (size_t i = 0; i < job.Images.size(); ++i)
        if (Usable(job.Images[i].Use))
            return int32_t(i);
    return 0;
}

bool FindJobCalibration(TOrvoJob& job, const std::string& dataDir, const TOrvoPrepLog& log, std::string& info)
{
    info.clear();
    const int32_t ref = CalibrationReference(job);
    const std::string refPath = job.Images.empty() ? std::string() : job.ImageFullPath(ref);
    TOrvoCalibMasterFiles masters;
    bool ok = false;
    try
    {
        // The job folder is joined without a delimiter and therefore has to end with one, while
        // the data folder gets one if it lacks it.
        ok = PrepareCalibration(job.SourceDir, refPath, job.Folder + "masters",
                                platform::IncludeTrailingPathDelimiter(dataDir) + "Masters", masters, info);
    }
    catch (const std::exception& e)
    {
        // Added on a line of its own after whatever the search had already reported, so the log
        // shows both.
        info += (info.empty() ? "" : "\r\n") + std::string(e.what());
        ok = false;
    }
    for (const std::string& line : platform::SplitLines(info))
        if (log)
            log("calibration: " + line);
    // The job changes only on success: a failed search leaves its earlier masters and their
    // description in place.
    if (ok)
    {
        job.CalibMasters = masters;
        job.CalibInfo = info;
    }
    return ok;
}

// ---- cameras ---------------------------------------------------------------------------------

std::vector<std::string> CameraChoices(const std::vector<std::string>& ids)
{
    // The row order is what ApplyCameraChoice decodes: first the ordered pairs, then the single
    // cameras, then all. Cameras A, B, C give pairs in rows 0 to 5, single cameras in 6 to 8 and
    // all in row 9.
    std::vector<std::string> choices;
    for (const std::string& a : ids)
        for (const std::string& b : ids)
            if (a != b)
                choices.push_back(platform::Format("OrvoRoddier pairs: INTRA = %s, EXTRA = %s", {a, b}));
    for (const std::string& id : ids)
        choices.push_back("Only the camera " + id);
    choices.push_back("All cameras");
    return choices;
}

std::string CameraPrompt(const std::vector<std::string>& ids)
{
    return platform::Format("%d camera(s): %s. Frames with the same MCSEQ were exposed at the same moment.",
                            {int32_t(ids.size()), Joined(ids)});
}

TOrvoCameraOutcome ApplyCameraChoice(TOrvoJob& job, const std::vector<std::string>& ids, int32_t choice,
                                     std::string& logLine, std::string& error)
{
    logLine.clear();
    error.clear();
    const int32_t n = int32_t(ids.size());
    // Matches the rows of CameraChoices only if ids is the same list and names no camera twice,
    // since equal names make no pair there.
    const int32_t pairs = n * (n - 1);
    if (choice < 0 || choice > pairs + n)
    {
        error = "no such camera choice";
        return TOrvoCameraOutcome::ocFailed;
    }
    if (choice == pairs + n)
    {
        // The empty id asks for the images of all cameras.
        SelectCameraImages(job, "");
        logLine = "cameras: the images of all cameras are used";
        return TOrvoCameraOutcome::ocAll;
    }
    if (choice >= pairs)
    {
        // With three cameras there are 6 pairs, so choice 7 is ids[1].
        const std::string& id = ids[size_t(choice - pairs)];
        const int32_t count = SelectCameraImages(job, id);
        logLine = platform::Format("cameras: only %s (%d image(s)), the others rejected by hand", {id, count});
        return TOrvoCameraOutcome::ocOnly;
    }
    // The ordered pairs in the order CameraChoices lists them.
    int32_t row = 0;
    std::string a, b;
    // The row advances only for two different cameras, because the && skips the count otherwise.
    // For A, B, C the pairs run AB, AC, BA, BC, so choice 3 gives a = B and b = C.
    for (const std::string& x : ids)
        for (const std::string& y : ids)
            if (x != y && row++ == choice)
            {
                a = x;
                b = y;
            }
    int32_t paired = 0, unpaired = 0;
    // On failure the error text comes from the pairing and the log line stays empty.
    if (!PairIntraExtra(job, a, b, paired, unpaired, error))
        return TOrvoCameraOutcome::ocFailed;
    logLine = platform::Format("cameras: %d INTRA / EXTRA pair(s) %s / %s by MCSEQ, %d image(s) without a partner",
                               {paired, a, b, unpaired});
    return TOrvoCameraOutcome::ocPaired;
}

} // namespace suite
