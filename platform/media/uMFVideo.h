#pragma once
// TMFVideo: a compressed video file (MP4, M4V, MOV, MKV, WMV, compressed AVI) decoded frame by
// frame and in any order through FFmpeg (libavformat demuxes, libavcodec decodes, libswscale
// turns the pictures into 32-bit rows). Frames come out as top-down rows of Width x 4 bytes, each
// pixel blue, green, red and an unused byte.
//
// Steps of Create: the file is opened and its first video stream chosen; the frame index is
// built from the demuxer's packets without decoding (or assumed from a frame-count hint), sorted
// by presentation time; then the file is opened again with a decoder for reading.
//
// Reading: sequential reads never seek; a jump of up to 50 frames forward decodes through the
// frames in between; a backward jump or a longer one seeks. A frame past the real end of a
// stream (a hint that overstated the count) gives the last decoded frame.
//
// One thread uses an object at a time. The decoder may run threads of its own inside libavcodec.

#include "platform/classlib/Exception.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform
{

// No decoder of the system can turn the video into RGB.
class EMFNoDecoder : public Exception
{
public:
    using Exception::Exception;
};

class TMFVideo
{
public:
    // FrameCountHint < 1: the frames are counted from the file's packets; n >= 1: n frames are
    // assumed, frame i at the stream start + i x the frame duration. Raises Exception (or
    // EMFNoDecoder) with the texts of the unit.
    TMFVideo(const std::string& fileName, int32_t frameCountHint);
    ~TMFVideo();
    TMFVideo(const TMFVideo&) = delete;
    TMFVideo& operator=(const TMFVideo&) = delete;

    // Fills Buffer (resized when its length differs) with frame Index (0-based).
    void ReadFrame(int32_t index, std::vector<uint8_t>& buffer);

    const std::string& FileName() const { return fileName_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t FrameCount() const { return int32_t(times_.size()); }
    // The compressed format's name ("H264", "MJPEG"); "?" when unknown.
    const std::string& SubtypeName() const { return subtypeName_; }
    // In 100-ns units; 400,000 (25 frames per second) when the file gives no frame rate.
    int64_t FrameDuration() const { return frameDuration_; }
    // Presentation time of every frame in 100-ns units, ascending.
    const std::vector<int64_t>& Times() const { return times_; }
    // Seeks made since Create (how the reading rules can be observed).
    int32_t SeekCount() const { return seekCount_; }

private:
    struct TDecoder;

    void Index(int32_t frameCountHint);
    void Configure();
    bool ReadSample(std::vector<uint8_t>& buffer, int64_t& time);
    void Seek(int32_t index);

    std::string fileName_;
    std::unique_ptr<TDecoder> decoder_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<int64_t> times_;
    int32_t position_ = -1;
    int64_t frameDuration_ = 400000;
    std::string subtypeName_ = "?";
    std::vector<uint8_t> last_;
    bool haveLast_ = false;
    int32_t seekCount_ = 0;
};

// FFmpeg is linked in: always true.
bool MFVideoAvailable();

// The frame duration in 100-ns units of a frame rate num/den, rounded as the reader does (single
// precision, halves to even); `fallback` when either is 0.
int64_t FrameDurationOfRate(int32_t num, int32_t den, int64_t fallback = 400000);

} // namespace platform
