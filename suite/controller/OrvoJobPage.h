#pragma once
// The rules of the job page that need no window: the profile fields read from their texts and
// shown as texts, the image list's order, row texts and count line, the sort order a header
// click gives, and which buttons are enabled in which state. The frame (suite/controller/ui)
// calls these and only moves texts in and out of its controls.

#include "suite/job/OrvoJob.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace suite
{

// The seven number edits in the order diameter, focal length, ROC, conic, obstruction [%],
// wavelength, pixel. An empty ROC or pixel field stands for 0 (twice the focal length, unknown).
using TProfileFieldTexts = std::array<std::string, 7>;

// The page's profile: false with the first error ("wavelength: not a number", or the profile's
// own check). `channel` is the selected channel row's text ('' when none).
bool ReadProfileFields(const std::string& name, const TProfileFieldTexts& fields, int32_t testTypeIndex,
                       const std::string& channel, TOrvoProfile& profile, std::string& error);
TProfileFieldTexts ProfileFieldTexts(const TOrvoProfile& profile);
// The field (0 diameter .. 6 pixel) an error of ReadProfileFields names by its first words, for
// the user to be taken to it; -1 when it names none.
int32_t ProfileFieldOfError(const std::string& error);

// The column a header click sorts by (-1 = list order) and its direction.
void NextImageSort(int32_t clicked, int32_t& sortColumn, bool& descending);
// The image indices in the list's order.
std::vector<int32_t> ImageSortOrder(const TOrvoJob& job, int32_t sortColumn, bool descending);
// The eleven texts of an image's row.
std::array<std::string, 11> ImageRowTexts(const TOrvoJob& job, int32_t index);
std::string ImageCountText(const TOrvoJob& job);
// The preview's caption: "#" + number, the score when known, "  REJECTED" or "  IN A STACK".
std::string PreviewCaption(const TOrvoJob& job, int32_t index);
std::string ImageStateText(TOrvoImageState state);
std::string ImageUseListText(TOrvoImageUse use);

// The page's state for its buttons.
struct TJobPageState
{
    bool Job = false;
    bool Busy = false;
    bool Run = false;   // a module run is active
    bool Batch = false; // the active run is a batch
    bool Measuring = false;
    int32_t Images = 0;
};

struct TJobButtons
{
    bool JobSave, ImgAdd, ImgRemove, ImgQuality, ImgStack, RunOpen, RunBatch, RunTakeOver, Measure, MeasureCount,
        JobNew, CaptureStart, Module;
    const char* RunBatchCaption;
    const char* MeasureCaption;
};

TJobButtons JobButtons(const TJobPageState& s);

} // namespace suite
