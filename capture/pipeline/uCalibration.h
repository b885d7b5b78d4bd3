#pragma once
// TCalibration: dark and flat masters applied to camera frames in place. The camera worker calls
// Apply on every frame in its own thread while the window replaces masters, so every operation
// holds the one lock and a frame is calibrated wholly with the old or wholly with the new masters.
// A full-frame dark also calibrates sub-frames: the matching part is found by hot pixels, else by
// the sub-frame origins, and kept until the geometry or the dark changes.
//
// TFrameAverager: the frame sink that averages a number of live frames into a master.

#include "capture/devices/uFrame.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capture
{

// The first value whose running count exceeds half the sample count (all planes).
int32_t FrameMedian(const TQVFrame& frame);

struct THotPixels
{
    std::vector<int32_t> X;
    std::vector<int32_t> Y;
};

// At most `limit` pixels that stand out against their four neighbours of the same colour, taken
// evenly in scan order. One-plane frames only.
THotPixels FindHotPixels(const TQVFrame& frame, int32_t limit);

struct TDarkOffset
{
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Votes = 0;
    int32_t Expected = 0;
};

// Where `frame` lies inside the larger `dark`, from the hot pixels both share; false when the
// votes are not convincing.
bool MatchDarkOffset(const TQVFrame& dark, const TQVFrame& frame, TDarkOffset& offset);

class TCalibration
{
public:
    TCalibration() = default;
    TCalibration(const TCalibration&) = delete;
    TCalibration& operator=(const TCalibration&) = delete;

    void SetDark(const TQVFrame* frame, const std::string& fileName);
    void SetFlat(const TQVFrame* frame, const std::string& fileName);
    void SetUseDark(bool on);
    void SetUseFlat(bool on);
    bool HasDark();
    bool HasFlat();
    // A master is loaded and its switch is on.
    bool UsesDark();
    bool UsesFlat();
    std::string DarkFileName();
    std::string FlatFileName();
    // False when a loaded master did not fit the frame and was skipped.
    bool Apply(TQVFrame& frame);
    std::string StatusText();
    // An independent copy of masters and switches (not the crop cache) for another thread.
    std::unique_ptr<TCalibration> Clone();

private:
    std::mutex FLock;
    std::unique_ptr<TQVFrame> FDark;
    int32_t FDarkMedian = 0;
    std::vector<float> FFlatGain;
    int32_t FFlatWidth = 0;
    int32_t FFlatHeight = 0;
    int32_t FFlatPlanes = 0;
    bool FUseDark = true;
    bool FUseFlat = true;
    std::string FDarkFile;
    std::string FFlatFile;
    bool FMismatch = false;
    std::unique_ptr<TQVFrame> FCropFrame;
    bool FCropValid = false;
    bool FCropFound = false;
    int32_t FCropWidth = 0;
    int32_t FCropHeight = 0;
    int32_t FCropStartX = 0;
    int32_t FCropStartY = 0;
    int32_t FCropMedian = 0;
    std::string FCropInfo;

    void ClearCrop();
    // The cached or newly cut part of the dark under `frame`; nullptr when none fits.
    const TQVFrame* CropDarkForFrame(const TQVFrame& frame);
};

class TFrameAverager : public TFrameSink
{
public:
    explicit TFrameAverager(int32_t n);
    bool Consume(TQVFrame& frame) override;
    // The averaged master, or nullptr when nothing was added or the size changed.
    std::unique_ptr<TQVFrame> TakeMaster();
    bool Done();
    std::string ErrorText();

private:
    std::mutex FLock;
    std::vector<double> FSums;
    int32_t FCount = 0;
    int32_t FTarget = 1;
    TQVFrame FFirst;
    bool FDone = false;
    std::string FErrorText;
};

} // namespace capture
