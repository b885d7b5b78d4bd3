#pragma once
// TQVFrame: the one in-memory picture of the camera program. Drivers fill it, the FITS reader
// loads files into it, the camera worker calibrates it and hands it to every TFrameSink, writers
// save it and the display shows it. A size, one flat array of 16-bit samples (pixel-interleaved
// planes, top row first) and the capture metadata for the FITS header.
//
// The sample array only grows: a frame is reused for every exposure and reallocates only when a
// larger size comes. It comes from the large-plane allocator (huge pages, fewer page faults on the
// first touch). A frame has no lock: one thread uses it at a time.

#include "platform/os/LargeBlocks.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

enum class TSensorType : int32_t
{
    stMono = 0,
    stColor = 1,
    stRGGB = 2, // every one-plane colour-filter frame; the phase comes from the Bayer offsets
    stCMYG = 3,
    stCMYG2 = 4,
    stLRGB = 5
};

std::string SensorTypeName(TSensorType t);

using TFramePixels = std::vector<uint16_t, platform::TLargeBlockAllocator<uint16_t>>;

class TQVFrame
{
public:
    static constexpr int64_t kMaxSamples = 500000000;

    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Planes = 1;
    TFramePixels Pixels; // may be longer than Width x Height x Planes
    int32_t MaxValue = 65535;
    TSensorType SensorType = TSensorType::stMono;
    int32_t BayerOffsetX = 0;
    int32_t BayerOffsetY = 0;
    int32_t BinX = 1;
    int32_t BinY = 1;
    int32_t StartX = 0;
    int32_t StartY = 0;
    double Exposure = 0;
    int32_t Gain = 0;
    int32_t Offset = 0;
    double Temperature = std::nan("");
    double DateObs = 0;
    int64_t FrameNumber = 0;
    uint64_t StartTick = 0;
    std::string ExtraCards; // complete 80-character cards

    // Raises platform::Exception "frame size W x H x P not supported" for a size below 1 or above
    // 500,000,000 samples, and then changes nothing.
    void SetSize(int32_t w, int32_t h, int32_t p);
    int32_t PixelCount() const { return Width * Height; }
    int64_t ByteSize() const { return int64_t(Width) * Height * Planes * 2; }
    // Meaningful samples.
    size_t SampleCount() const { return size_t(Width) * size_t(Height) * size_t(Planes); }
    bool IsBayer() const { return Planes == 1 && SensorType == TSensorType::stRGGB; }
    int32_t BayerPhaseX() const { return (StartX + BayerOffsetX) & 1; }
    int32_t BayerPhaseY() const { return (StartY + BayerOffsetY) & 1; }
    // No picture any more (width and height 0); the sample memory stays for the next frame.
    void Empty()
    {
        Width = 0;
        Height = 0;
    }
    // Deep copy of size, samples and metadata.
    void Assign(const TQVFrame& source);
    void AssignInfo(const TQVFrame& source);
    // Swaps samples and size with `other` without copying, then takes over its metadata.
    void Exchange(TQVFrame& other);
    // Sets MaxValue from the driver's declared white level, raising the declaration to 65535 (and
    // returning true) when a sample exceeds it.
    bool SetMaxValueChecked(int32_t& declaredMax);
};

// "RGGB", "GRBG", "GBRG" or "BGGR" for a pattern phase (row parity, column parity).
std::string BayerPatternName(int32_t phaseY, int32_t phaseX);

// A consumer of finished frames. Consume returns false to be dropped from the caller's list; the
// frame is reused as soon as Consume returns, so a sink copies what it keeps.
class TFrameSink
{
public:
    virtual ~TFrameSink() = default;
    virtual bool Consume(TQVFrame& frame) = 0;
};

} // namespace capture
