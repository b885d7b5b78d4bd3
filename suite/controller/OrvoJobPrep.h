#pragma once
// The preparation of a job's images before a module gets them: every image graded by its stars
// and scored within its group of the same side of focus, the best part of each group kept, images
// taken in and out of use by hand, groups of images with equal settings of the method stacked
// into one image, calibration masters found for the job, and the cameras of a synchronised
// sequence chosen. Only the job's bookkeeping changes (use, quality, extras, masters, stack
// images): no image file is ever written to.
//
// Plain functions over the job; the job page calls them from its GUI thread and shows their
// results. The long ones (grading, stacking) report each image through a progress hook, which
// the page uses to show the count and to let window messages through.

#include "suite/job/OrvoJob.h"
#include "suite/job/OrvoJobStack.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace suite
{

// The images whose lower-case Side extra equals that of the image (list order); images without
// a Side form one group.
std::vector<int32_t> SideGroup(const TOrvoJob& job, int32_t index);
// Every side group once, in the order their first image comes up.
std::vector<std::vector<int32_t>> SideGroups(const TOrvoJob& job);
// In every side group: references become used, then the used image with the highest known score
// becomes the reference (the first one on equal scores).
void ChooseReferences(TOrvoJob& job);

using TOrvoPrepLog = std::function<void(const std::string& text)>;
// A long operation's progress text (the page shows it and lets window messages through).
using TOrvoPrepProgress = std::function<void(const std::string& text)>;

struct TOrvoQualityCounts
{
    int32_t Measured = 0;
    int32_t Unreadable = 0;
};

// Grades every image (an unreadable one keeps the invalid quality and is logged), scores each side
// group and chooses the references.
TOrvoQualityCounts EvaluateJobQuality(TOrvoJob& job, const TOrvoPrepProgress& progress, const TOrvoPrepLog& log);
// "quality of %d image(s) evaluated" with ", %d not readable" when some were.
std::string QualityLogText(const TOrvoQualityCounts& counts);

// Keeps the best `percent` of every side group by score (hand-rejected and stacked images take no
// part) and rejects the rest by quality; false when no image has a score yet.
bool KeepBestImages(TOrvoJob& job, int32_t percent, int32_t& rejected, int32_t& evaluated);
std::string KeepLogText(int32_t percent, int32_t rejected, int32_t evaluated);

// Use / reject by hand: rejected or stacked images become used, used ones and references rejected
// by hand (each index once, in the order given); then the references are chosen again.
void ToggleImageUse(TOrvoJob& job, const std::vector<int32_t>& indices);

// The groups of at least 2 used images with equal settings of the method.
TOrvoIndexLists StackableGroups(const TOrvoJob& job);
// The stack settings of the method row (0 auto .. 5 ESD; others auto) and the trail mask.
TOrvoStackOptions JobStackOptions(int32_t methodRow, bool maskTrails);
std::string StackQuestionText(const TOrvoIndexLists& groups, const std::string& methodText);
// Stacks every group (a group that fails is logged and skipped), adds each stack to the job and
// grades it; the number of stacks made.
int32_t StackJobImages(TOrvoJob& job, const TOrvoIndexLists& groups, const TOrvoStackOptions& options, bool roddierMode,
                       const TOrvoPrepProgress& progress, const TOrvoPrepLog& log);

// The three-button question when the job has masters.
std::string CalibrationQuestionText(const TOrvoJob& job);
void RemoveJobCalibration(TOrvoJob& job);
// The first used image (0 when none).
int32_t CalibrationReference(const TOrvoJob& job);
// Finds or builds the masters of the job; every line of the search's text is logged with
// "calibration: ". The job's masters change only on success; `info` holds the search's text.
bool FindJobCalibration(TOrvoJob& job, const std::string& dataDir, const TOrvoPrepLog& log, std::string& info);

// The camera choices in their order: every ordered pair of two different ids, every id alone,
// then all cameras.
std::vector<std::string> CameraChoices(const std::vector<std::string>& ids);
std::string CameraPrompt(const std::vector<std::string>& ids);

enum class TOrvoCameraOutcome
{
    ocAll,
    ocOnly,
    ocPaired,
    ocFailed
};

// Applies the choice of row `choice` of CameraChoices(ids); the log line, or the error to show.
TOrvoCameraOutcome ApplyCameraChoice(TOrvoJob& job, const std::vector<std::string>& ids, int32_t choice,
                                     std::string& logLine, std::string& error);

} // namespace suite
