/*
 * Turns camera states into display texts and does the checking and arithmetic that the camera
 * drivers share. A setting goes from SetGain or SetOffset through ClampSetting to the driver's
 * hook, and the value the hook returns is what StampFrame later writes into frames. Binning and
 * ROI requests are fitted to Info and Caps, so these must be filled before SetBinning or SetFrame
 * is called; both end in ApplyFrame.
 */
#include "capture/devices/uCameraIntf.h"

#include "capture/core/uTxtCore.h"

#include <algorithm>

namespace capture
{

std::string CameraStateName(TCameraState state)
{
    switch (state)
    {
    case TCameraState::csIdle:
        return utxtcore::rsidle.Text;
    case TCameraState::csWaiting:
        return utxtcore::rswaiting.Text;
    case TCameraState::csExposing:
        return utxtcore::rsexposing.Text;
    case TCameraState::csReading:
        return utxtcore::rsreading.Text;
    case TCameraState::csDownload:
        return utxtcore::rsdownloading.Text;
    case TCameraState::csError:
        return utxtcore::rserror.Text;
    }
    return {};
}

TAstroCamera::TAstroCamera()
{
    ResetInfo();
}

void TAstroCamera::StartVideo(double)
{
    throw ECameraError(utxtcore::rscameradoesnotsupportvideostream.Text);
}

void TAstroCamera::ResetInfo()
{
    Info = TCameraInfo{};
    Caps = TCameraCaps{};
    // An empty record, then the few defaults that callers rely on.
    Info.PixelSizeX = Info.PixelSizeY = 0;
    Info.MaxADU = 65535;
    Caps.MaxBinX = 1;
    Caps.MaxBinY = 1;
    Caps.ExposureMin = 0.0001;
    Caps.ExposureMax = 3600;
    Bin = 1;
    // Forgetting the last warning lets a reversed range be logged again after a reset.
    FLastBoundsWarning.clear();
}

int32_t TAstroCamera::ClampSetting(int32_t value, int32_t lo, int32_t hi, const char* what)
{
    if (lo > hi)
    {
        // std::clamp with lo > hi is undefined; the range collapses to its lower bound instead.
        const std::string warning = Info.Name + ": the camera reports its " + what + " range reversed (" +
                                    std::to_string(lo) + " > " + std::to_string(hi) + "), using " + std::to_string(lo);
        // Only a repeat of the latest warning is dropped, so setting the same control again does
        // not fill the log.
        if (warning != FLastBoundsWarning)
        {
            FLog.push_back(warning);
            FLastBoundsWarning = warning;
        }
        return lo;
    }
    return std::clamp(value, lo, hi);
}

void TAstroCamera::SetGain(int32_t value)
{
    Gain = DoSetGain(ClampSetting(value, Caps.GainMin, Caps.GainMax, "gain"));
}

void TAstroCamera::SetOffset(int32_t value)
{
    Offset = DoSetOffset(ClampSetting(value, Caps.OffsetMin, Caps.OffsetMax, "offset"));
}

void TAstroCamera::StampFrame(TQVFrame& frame) const
{
    frame.Exposure = LastExposure;
    frame.Gain = Gain;
    frame.Offset = Offset;
}

void TAstroCamera::ReadImage(TQVFrame& frame)
{
    DoReadImage(frame);
    StampFrame(frame);
}

bool TAstroCamera::GetVideoFrame(TQVFrame& frame, int32_t timeoutMs)
{
    if (!DoGetVideoFrame(frame, timeoutMs))
        return false;
    StampFrame(frame);
    return true;
}

void TAstroCamera::TakeLog(std::vector<std::string>& lines)
{
    lines.insert(lines.end(), FLog.begin(), FLog.end());
    FLog.clear();
    DoTakeLog(lines);
}

void TAstroCamera::SetBinning(int32_t value)
{
    // The inner max keeps the limit at 1 or more even if MaxBinX is 0. The old ROI was counted in
    // the old binned pixels, so the full sensor replaces it: 4000 x 3000 at bin 3 gives 1333 x
    // 1000.
    Bin = std::min(std::max(value, 1), std::max(Caps.MaxBinX, 1));
    StartX = 0;
    StartY = 0;
    NumX = Info.CameraXSize / Bin;
    NumY = Info.CameraYSize / Bin;
    ApplyFrame();
}

void TAstroCamera::SetFrame(int32_t x, int32_t y, int32_t w, int32_t h)
{
    const int32_t bin = std::max(Bin, 1);
    const int32_t maxW = Info.CameraXSize / bin;
    const int32_t maxH = Info.CameraYSize / bin;
    x = std::max(x, 0);
    y = std::max(y, 0);
    // The size is limited first, because the origin is then moved to suit it: with maxW 2000, x
    // 1900 and w 400 become x 1600 and w 400.
    w = std::min(std::max(w, 1), maxW);
    h = std::min(std::max(h, 1), maxH);
    // 64-bit sums: a huge origin must not wrap around.
    if (int64_t(x) + w > maxW)
        x = maxW - w;
    if (int64_t(y) + h > maxH)
        y = maxH - h;
    StartX = x;
    StartY = y;
    NumX = w;
    NumY = h;
    ApplyFrame();
}

} // namespace capture
