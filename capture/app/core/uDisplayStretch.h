#pragma once
// The display stretch of the preview without a window: the view state (master stretch, channel
// levels, the auto and balance checks, the colour-correction mode), its text for the undo stack and
// the restore from it, the automatic stretch and colour levels, the stretch and shift labels, and
// the render of a frame into the preview bitmap. Nothing here changes frame data.

#include "capture/devices/uFrame.h"
#include "capture/pipeline/uStretch.h"

#include <cstdint>
#include <string>

namespace capture
{

enum TBalanceMode : int32_t
{
    bmBackground = 0,
    bmStar = 1,
    bmOff = 2
};

struct TDisplayState
{
    TStretchParams Master = DefaultStretchParams();
    TColorLevels Levels = DefaultColorLevels();
    bool Auto = false;
    bool Balance = false;
    int32_t BalanceMode = bmStar;
    int32_t EditedChannel = 0; // 0 master, 1..3 R, G, B
    // The enhancement controls' value (see EnhanceStateValue); empty when they do not exist.
    std::string Enh;
};

// Lines "s=", "l0=".."l2=" (black;midtone;white;shift at %.10g), "auto=", "bal=", "balm=", and
// "enh=" when the state has an enhancement value.
std::string ViewStateText(const TDisplayState& state);
// Restores a state from such a text. A stretch with fewer than four numbers (or a number that is
// not finite) restores the default stretch for that entry; unknown lines are ignored; a text
// without "enh" leaves the enhancement value empty.
void RestoreViewState(const std::string& text, TDisplayState& state);

// The automatic master stretch: of the green channel (moved by its shift) when colour levels are
// in play, else of the whole histogram.
TStretchParams ComputeAutoStretch(const TDisplayState& state, const THistogram& histogram);
// The channel levels of the colour-correction mode; default levels with "Off" or a mono frame.
TColorLevels ComputeColorLevels(const TDisplayState& state, const TQVFrame* frame, const THistogram& histogram);
// The stretch that the histogram edits: the master for channel 0, else that channel's levels.
TStretchParams EditedStretch(const TDisplayState& state);
void SetEditedStretch(TDisplayState& state, const TStretchParams& params);

// "B %.4f  M %.4f  W %.3f" of the edited stretch.
std::string StretchLabelText(const TDisplayState& state);
// "Shift R %d  G %d  B %d ADU" (the shifts times the full scale, rounded).
std::string ShiftLabelText(const TDisplayState& state, const THistogram& histogram);

struct TRenderOptions
{
    bool Debayer = false;  // "Preview debayer"
    bool Bilinear = false; // its quality: bilinear instead of the fast 2 x 2 preview
    bool NightRed = false;
};

// Renders a frame with the state into the bitmap (levels only for a 3-channel histogram). `work`
// holds the bilinear debayer of a Bayer frame. False (bitmap untouched) for an empty frame.
bool RenderPreviewBitmap(const TQVFrame& frame, const TDisplayState& state, const THistogram& histogram,
                         const TRenderOptions& options, TQVFrame& work, TRgbLUT& luts, TBitmap32& bitmap);

} // namespace capture
