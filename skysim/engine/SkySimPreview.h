#pragma once
// The small colour picture of what the simulated camera sees, for the main window: the last frame
// a client downloaded, or, when no client has taken a frame for 15 s and the window allows it, an
// exposure of the preview's own camera. Every picture is stretched for display (median and MAD
// range, asinh), reduced to at most 1200 pixels across and handed over as RGB bytes under a lock.
//
// Threads: one thread of its own, polling every 250 ms (a stop is noticed within 20 ms). It
// touches the simulated devices only under the server's device lock, and its own camera leaves
// that lock while it renders and while the exposure time passes, so that clients are served
// meanwhile. Active, ExposureS and IsColor are written by the window and read by the thread; a
// preview starts inactive, since its thread runs before the window could say otherwise.

#include "capture/devices/uCameraIntf.h"
#include "platform/os/Threads.h"
#include "skysim/engine/SkySimServer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace skysim
{

// The display range of `values` (the first n): the median m of every max(1, n / 20000)-th
// sample and sigma = max(0.5, 1.4826 × their median absolute deviation); lo = m - 1.5 sigma,
// hi = m + 40 sigma. With n <= 0: 0 and 1.
void PreviewDisplayRange(const std::vector<double>& values, double& lo, double& hi);
// A frame as display bytes (red, green, blue, rows top down): a raw Bayer frame as a half-size
// colour picture by its phase, three planes as colour, one plane as grey; each channel stretched
// by its own display range. Width 0 for an empty frame.
void PreviewFrameToRgb(const capture::TQVFrame& frame, int32_t& width, int32_t& height, std::vector<uint8_t>& rgb);
// Block averaging of a picture wider than `maxWidth` by k = ceil(width / maxWidth); the factor
// used (1 when nothing was reduced).
int32_t PreviewReduce(std::vector<uint8_t>& rgb, int32_t& width, int32_t& height, int32_t maxWidth = 1200);

class TSkySimPreview
{
public:
    // The own camera; a simulated camera of the server's sky by default.
    using TCameraFactory = std::function<std::unique_ptr<capture::TAstroCamera>(bool isColor)>;

    // Starts the thread at once.
    TSkySimPreview(TSkySimServer& server, TSimSkyState& state = SimSky(), TSimClock& clock = capture::SystemSimClock(),
                   TCameraFactory factory = {});
    // Stops the thread and frees the own camera under the device lock.
    ~TSkySimPreview();
    TSkySimPreview(const TSkySimPreview&) = delete;
    TSkySimPreview& operator=(const TSkySimPreview&) = delete;

    // True when there is a picture whose sequence differs from `sequence` (then updated and the
    // bytes copied into `rgb`, else `rgb` is emptied); the size, origin and scale always.
    bool TakeImage(int32_t& sequence, int32_t& width, int32_t& height, std::vector<uint8_t>& rgb, bool& fromClient,
                   int32_t& scale);
    // The message of the last failed own exposure, empty after a success.
    std::string StatusText();
    // The key of the own camera in use ("width height pixel colour"), empty without one.
    std::string CameraKey();
    // Passes of the thread's loop so far (tests).
    int64_t Passes() const { return Passes_; }

    // Own exposures allowed (client frames are shown either way).
    std::atomic<bool> Active{false};
    std::atomic<double> ExposureS{1.0};
    std::atomic<bool> IsColor{false};

private:
    TSkySimServer& Server_;
    TSimSkyState& State_;
    TSimClock& Clock_;
    TCameraFactory Factory_;
    std::unique_ptr<capture::TAstroCamera> Camera_;
    std::string CameraKey_;
    capture::TQVFrame Frame_;
    int32_t ClientSequence_ = 0;
    std::mutex Lock_; // the picture fields and the status text
    std::vector<uint8_t> Rgb_;
    int32_t Width_ = 0, Height_ = 0, Sequence_ = 0, Scale_ = 1;
    bool FromClient_ = false;
    std::string StatusText_;
    std::mutex WaitLock_;
    std::condition_variable Wake_;
    bool Stop_ = false;
    std::atomic<int64_t> Passes_{0};
    platform::TThread Thread_;

    void Execute();
    // Waits `ms` of real time, false when stopped meanwhile.
    bool Pause(int32_t ms);
    bool Stopping();
    bool OwnExposure();
    void Publish(bool fromClient);
    void SetStatus(const std::string& text);
};

} // namespace skysim
