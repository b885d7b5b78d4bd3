#pragma once
// Display stretch of camera frames: histogram and statistics of a frame, automatic stretch
// settings (master and per colour channel), automatic white balance and background
// neutralisation, 8-bit lookup tables built from them, and rendering of a frame into a 32-bit
// screen buffer through those tables (colour, raw Bayer with an optional quick 2 x 2 colour
// preview, and mono). No GUI type: the buffer names the positions of its colours itself.

#include "capture/devices/uFrame.h"

#include <array>
#include <cstdint>
#include <vector>

namespace capture
{

// All four in units of the white level (0 .. 1). Offset is added to a channel's input before
// its black point; the master stretch ignores it.
struct TStretchParams
{
    double Black = 0;
    double White = 1;
    double Midtone = 0.5;
    double Offset = 0;
};

TStretchParams DefaultStretchParams();

using TColorLevels = std::array<TStretchParams, 3>; // red, green, blue
TColorLevels DefaultColorLevels();

using TByteLUT = std::vector<uint8_t>; // indexed by sample value 0 .. white level
using TRgbLUT = std::array<TByteLUT, 3>;

struct THistogram
{
    int32_t Channels = 1; // 3 for colour and raw Bayer frames
    std::array<std::array<int32_t, 256>, 3> Bins{};
    std::vector<uint32_t> Full;
    std::array<std::vector<uint32_t>, 3> ChannelFull; // only with 3 channels
    std::array<int64_t, 3> ChannelCount{};
    std::array<int64_t, 3> ChannelSum{};
    std::array<int32_t, 3> ChannelMin{};
    std::array<int32_t, 3> ChannelMax{};
    int32_t MaxADU = 1;
    int64_t Count = 0;
    int32_t Min = 0;
    int32_t Max = 0;
    double Mean = 0;
};

// A 32-bit pixel buffer; the shifts give the bit position of each colour byte in a pixel word.
// AlphaShift below 0: the buffer has no alpha, that byte is left 0.
struct TBitmap32
{
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint32_t> Pixels;
    int32_t RedShift = 16;
    int32_t GreenShift = 8;
    int32_t BlueShift = 0;
    int32_t AlphaShift = 24;
};

void ComputeHistogram(const TQVFrame& frame, THistogram& histogram);
int32_t HistogramMedian(const THistogram& histogram);
int32_t HistogramChannelMedian(const THistogram& histogram, int32_t channel);

TStretchParams AutoStretch(const THistogram& histogram, double targetBackground, double shadowsClip);
TStretchParams AutoStretchChannel(const THistogram& histogram, int32_t channel, double targetBackground,
                                  double shadowsClip);

TColorLevels AutoWhiteBalance(const TQVFrame& frame, const THistogram& histogram);
TColorLevels ChannelOffsetsFromHistogram(const THistogram& histogram, const TColorLevels& levels);

double StretchMtf(double midtone, double x);
void BuildRgbLut(const TStretchParams& master, const TColorLevels& levels, int32_t whiteLevel, TRgbLUT& luts);
void BuildLut(const TStretchParams& params, int32_t whiteLevel, TByteLUT& table);

void RenderFrame(const TQVFrame& frame, const TRgbLUT& luts, bool bayerPreview, TBitmap32& bitmap);
// The red-only night picture: max(R, G, B) in red, green and blue 0.
void DesaturateBitmap(TBitmap32& bitmap);
// Makes `destination` width x height and copies that rectangle of `source`, which must lie inside
// it. An empty rectangle copies nothing.
bool CopyBitmapRect(const TBitmap32& source, TBitmap32& destination, int32_t x, int32_t y, int32_t width,
                    int32_t height);

} // namespace capture
