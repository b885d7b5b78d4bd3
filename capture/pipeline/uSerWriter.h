#pragma once
// SER video files (version 3 layout, as planetary-imaging tools read them): a 178-byte header,
// the frames one after the other, and a trailer of one time stamp per frame. The file is created
// under its own name with the first frame and frames are appended as they come; Close() writes
// the trailer and patches the frame count into the header. A capture can run for hours, so the
// file never depends on Close() alone: about once a second the writer puts the frames so far on
// the disk and counts in the header the most frames whose trailer of time stamps fits into the
// frames already written behind them; the frame bytes that this trailer covers are kept in
// memory and put back at the next update and at Close(). Frames written later thus go behind the
// trailer, and a crash, a kill or a power cut leaves a video that every SER reader opens with all
// the frames up to about a second before and their time stamps; the frames after them follow in
// the file but are not counted.
//
// The header's LittleEndian field is 0 while 16-bit samples are stored low byte first, as the
// files of the camera program always were; readers that honour the flag swap the samples.

#include "capture/devices/uFrame.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace platform
{
class TRecordingFile;
}

namespace capture
{

class TSerWriter
{
public:
    // Creates the folder with its missing parents and the file, and writes the header filled
    // from `first` (which is not written yet). Raises platform::EInOutError.
    TSerWriter(const std::string& fileName, const TQVFrame& first, const std::string& observer,
               const std::string& instrument, const std::string& telescope);
    // Closes the file when Close() was not called; errors are then lost (call Close()).
    ~TSerWriter();
    TSerWriter(const TSerWriter&) = delete;
    TSerWriter& operator=(const TSerWriter&) = delete;

    // Appends a frame; the new frame count. Raises "SER: frame has a different size or format"
    // for a frame that does not match, and the file's write errors.
    int32_t AddFrame(const TQVFrame& frame);
    // Same size, planes, colour ID and bytes per sample as the file.
    bool Matches(const TQVFrame& frame) const;
    // Trailer, frame count and the flush to the disk. Raises platform::EInOutError; once only.
    void Close();
    const std::string& FileName() const { return fileName_; }
    int32_t FrameCount() const { return frameCount_; }

    // Header helpers, shared with readers and tests.
    static int32_t ColorId(const TQVFrame& frame);
    static int32_t PixelDepth(int32_t maxValue);
    // 100-ns ticks since 0001-01-01 of a date-time (days since 1899-12-30).
    static int64_t TimeStamp(double time);

private:
    // Frames on the disk, trailer inside the frames behind the counted ones, count in the header
    // (see the top); `bytes` is the frame just written.
    void UpdateCount();
    void PutTrailer(std::vector<uint8_t>& trailer, size_t count) const;
    // Keeps the start of the frame just written, as far as a later trailer may cover it.
    void KeepRecent(const uint8_t* bytes);
    int64_t FrameEnd(int64_t count) const;

    std::unique_ptr<platform::TRecordingFile> file_;
    int64_t lastUpdate_ = 0; // monotonic ns of the last count update
    std::vector<uint8_t> header_;
    std::vector<int64_t> timeStamps_;
    int32_t frameCount_ = 0;
    int32_t counted_ = 0;                       // the count in the header on the disk
    std::vector<uint8_t> covered_;              // frame bytes under the header count's trailer
    std::deque<std::vector<uint8_t>> recent_;   // starts of the last frames, newest last
    int32_t width_ = 0, height_ = 0, planes_ = 0, bytesPerSample_ = 1, colorId_ = 0;
    std::vector<uint8_t> buffer_;
    std::string fileName_;
};

} // namespace capture
