#pragma once
// Post-processing of a stacked image for display and saving, without touching the raw stack:
// wavelet sharpening in three scales (fine, medium, coarse), sub-pixel alignment of the red and
// blue channels onto green (minimum sum of squared differences, plus a manual shift), and
// suppression of colour halos around bright objects. All work runs on float planes, rows in
// parallel bands of at least 64 rows.

#include "capture/devices/uFrame.h"

#include <array>
#include <cstdint>

namespace capture
{

struct TEnhanceSettings
{
    std::array<double, 3> Sharpen{0, 0, 0}; // gains of the fine, medium and coarse scale; 0 = off
    bool AutoAlign = false;                 // measure and correct the red and blue offsets
    int32_t HaloPct = 0;                    // colour-halo suppression strength in percent
    // Manual shifts in pixels: positive x moves the channel's picture right, positive y down.
    double ShiftRX = 0, ShiftRY = 0, ShiftBX = 0, ShiftBY = 0;
};

// Measured offsets of red and blue against green; all 0 unless Ok.
struct TRGBShift
{
    bool Ok = false;
    double RX = 0, RY = 0, BX = 0, BY = 0;
};

bool EnhanceIsActive(const TEnhanceSettings& settings);
// Frames this large are enhanced in the background job instead of the GUI thread.
bool IsLargeFrame(const TQVFrame& frame);

// EnhanceFrame when anything is active; else the destination becomes a copy of the source.
TRGBShift ApplyEnhancement(const TQVFrame& source, TQVFrame& destination, const TEnhanceSettings& settings);
TRGBShift EnhanceFrame(const TQVFrame& source, TQVFrame& destination, const TEnhanceSettings& settings);
TRGBShift EnhanceFrameWith(const TQVFrame& source, TQVFrame& destination, const double* gains, int32_t gainCount,
                           bool autoAlign, int32_t haloPct);

// In place: plane + sum of gain(s) x detail(s) for the scales up to `highestScale`.
void WaveletSharpen(float* plane, int32_t width, int32_t height, const double* gains, int32_t highestScale);
// One B3-spline smoothing level with taps `step` apart, mirrored at the borders.
void AtrousSmooth(const float* source, float* temporary, float* destination, int32_t width, int32_t height,
                  int32_t step);
// Offset with A(x + dx, y + dy) ~ B(x, y) within +-10 px; false for planes under 40 x 40, dark
// planes and a best match at the edge of the search.
bool MeasureShiftSsd(const float* a, const float* b, int32_t width, int32_t height, double& dx, double& dy);
// In place: each pixel becomes the plane sampled at (x + dx, y + dy), bilinear.
void ShiftPlane(float* plane, int32_t width, int32_t height, double dx, double dy);
bool AlignRGB(float* r, const float* g, float* b, int32_t width, int32_t height, TRGBShift& shift);
void AlignAndShift(float* r, const float* g, float* b, int32_t width, int32_t height, const TEnhanceSettings& settings,
                   TRGBShift& shift);
bool RemoveColorHalo(float* r, const float* g, float* b, int32_t width, int32_t height, double strength);
float BorderMedian(const float* plane, int32_t width, int32_t height);

} // namespace capture
