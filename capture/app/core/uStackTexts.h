#pragma once
// The texts and small decisions of the main window's stacks without a window: the status lines of
// a running or idle stack, the start line of a planetary stack, the names of saved stacks, the
// titles of the stacks of files, the colour sequence planned from the filter wheel's names, the
// channel counts of the filter prompt and the enhancement part of the view-state text.

#include "capture/stacking/uColorFilesJob.h"
#include "capture/stacking/uColorStack.h"
#include "capture/stacking/uEnhance.h"
#include "capture/stacking/uLiveStack.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

// What the status of a running stack is made of besides the stacker's own status record.
struct TStackStatusInput
{
    bool Planet = false;
    TStackStatus Status;
    // Planetary stacker's alignment-point figures (used when Points > 0).
    int32_t Points = 0;
    double MeanShift = 0;
    // The option controls as they are now.
    int32_t Weighting = 0;
    bool SigmaClip = false;
    bool Normalize = false;
    int32_t GradientDegree = 0;
    // The last enhancement result (its colours line when aligned).
    TRGBShift Shift;
};

// The lines of the status label of a running stack, in their order.
std::vector<std::string> RunningStackLines(const TStackStatusInput& in);
// The idle text: "Stack not running." and, with a result of a stack from files, its line.
std::string IdleStackText(bool hasFileResult, const std::string& title, int32_t width, int32_t height);
// "Planet stack started: ..." with the options of the Planets section.
std::string PlanetStartLine(int32_t keepPct, bool pointsOn, int32_t pointSize, int32_t bestPerPoint);

// The exposure part of a stack name: "0.###" with a point, then "s".
std::string ExposureNamePart(double seconds);
// The object part: the object name, or "Capture" when it is empty.
std::string ObjectNamePart(const std::string& object);
// "(object)_stack_(n)x(exposure)_(time)", made safe for a file name.
std::string LiveStackFileName(const std::string& object, int32_t frames, double exposure, const std::string& time);
// "(object)_stack_(n)x_(time)" for the proposed export name, made safe.
std::string LiveStackExportName(const std::string& object, int32_t frames, const std::string& time);
// "(object)_(base)_(time)" of a stack from files, made safe.
std::string FileStackFileName(const std::string& object, const std::string& base, const std::string& time);

std::string FileStackTitle(TFileStackMode mode);
std::string FileStackBaseName(TFileStackMode mode, const std::string& name);
// The filter card of a saved stack from files.
std::string FileStackFilter(TFileStackMode mode, const std::string& name);

// The automatic filter sequence of a wheel: the lowest slot of each channel, in the order L, R, G,
// B; Ok only when R, G and B each have a slot.
struct TColorSequence
{
    bool Ok = false;
    std::vector<int32_t> Slots;
    std::vector<TColorChannel> Channels;
    TColorChannelSet Set;
    std::string Name; // "LRGB", "RGB"
};
TColorSequence PlanColorSequence(const std::vector<std::string>& filterNames);

// "L 3   R 2   G 2   B 1" of the four channels' frame counts.
std::string ColorCountsText(const std::array<int32_t, 4>& counts);
// The channel asked for after a frame of the channel at `index` (0..3): R -> G -> B -> R, L -> R.
int32_t NextPromptChannel(int32_t index);

// The "enh" value of the view-state text: the three sharpening positions, the halo position, the
// alignment check (1/0) and the four shifts.
std::string EnhanceStateValue(const std::array<int32_t, 3>& sharpen, int32_t halo, bool align, double rx, double ry,
                              double bx, double by);

// The enhancement settings from the control values; values out of their ranges (a settings file,
// NaN) are clamped to them.
TEnhanceSettings EnhanceSettingsOf(const std::array<int32_t, 3>& sharpen, int32_t halo, bool align, double rx,
                                   double ry, double bx, double by);

// The extension of an export by the save dialog's filter entry (1..5), whatever was typed.
std::string ExportExtension(int32_t filterIndex);
// The file name with its extension replaced by `extension`.
std::string ReplaceExtension(const std::string& fileName, const std::string& extension);

// The log line "Live stack stopped: ..." of a status record.
std::string StackStoppedLine(const TStackStatus& status);

} // namespace capture
