#pragma once
// TSysCamera: a webcam or any other video capture device of the operating system as an
// astronomical camera. Live video and exposures both come from the running stream; exposure,
// gain and brightness (the camera's offset) are the device's controls; the region of interest is
// cut out of each frame while converting; frames are 8-bit colour or mono (16-bit grey kept).
//
// Threads:
// - the camera worker calls the camera's operations;
// - TSysCaptureThread, one per connection, alone calls the backend: it opens it, chooses the
//   format, applies control requests between frames and keeps the newest raw frame.
// They meet in the capture thread's state, under its lock; frames change hands by exchanging
// buffers, never by copying pixels under the lock. The state and the backend are shared between
// the camera and the thread, so a thread abandoned after a time-out (a hung device) keeps what
// it uses alive and never touches the camera, which may be gone.

#include "capture/devices/uCameraIntf.h"
#include "capture/devices/uSysCamBase.h"
#include "platform/classlib/DateTime.h"
#include "platform/os/Threads.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capture
{

// Where the camera finds its devices and backends, and how long it waits; tests put fakes and
// short limits here.
struct TSysCamEnvironment
{
    std::function<TSysCamDevices()> EnumDevices = SysCamEnumDevices;
    std::function<std::unique_ptr<TSysCamBackend>(const std::string&)> CreateBackend = SysCamCreateBackend;
    int32_t OpenTimeoutMs = 15000; // for the thread to finish opening
    int32_t StopTimeoutMs = 5000;  // for the thread to end at Disconnect
};

class TSysCaptureThread
{
public:
    // Starts the thread (4 MiB stack); `handle` receives it. The thread holds the returned
    // object and the backend until it ends.
    static std::shared_ptr<TSysCaptureThread> Start(std::shared_ptr<TSysCamBackend> backend, std::string formatKey,
                                                    platform::TThread& handle);

    // Stores a control request; returns its number.
    int32_t RequestControl(TSysCtl ctl, int32_t value, bool automatic);
    void Terminate();
    // Waits until opening is over; false when it did not end within the time.
    bool WaitReady(int32_t timeoutMs);
    // Waits until the thread has left its loop; false when it did not within the time.
    bool WaitFinished(int32_t timeoutMs);
    // Waits for a new frame or the end of the thread.
    void WaitFrame(int32_t timeoutMs);

    std::shared_ptr<TSysCamBackend> Backend;
    std::string FormatKey;
    int32_t FormatIndex = -1;
    std::string OpenError; // written before the ready signal, read after it

    std::mutex Lock; // guards everything below
    TSysFrameBuf Latest;
    TSysFrameBuf Work;
    int64_t FrameCount = 0;
    uint64_t LastFrameTick = 0;
    platform::TDateTime LastFrameUtc = 0;
    std::array<int32_t, 3> CtlValue{};
    std::array<bool, 3> CtlAuto{};
    std::array<int32_t, 3> CtlRequest{};
    std::array<int32_t, 3> CtlApplied{};
    std::array<int64_t, 3> CtlFrame{};
    bool Failed = false;
    std::string ErrorText;
    std::vector<std::string> LogLines;

private:
    void Execute();
    bool OpenBackend();
    void ApplyControls();
    void Signal(bool& flag);

    std::atomic<bool> terminated_{false};
    std::condition_variable changed_; // with Lock: ready, frame, finished, terminated
    bool ready_ = false;
    bool frameSignal_ = false;
    bool finished_ = false;
};

class TSysCamera : public TAstroCamera
{
public:
    TSysCamera(std::string deviceId, std::string displayName, std::string formatKey, bool mono,
               TSysCamEnvironment environment = {});
    ~TSysCamera() override;

    std::string DeviceId;
    std::string DisplayName;
    std::string FormatKey;
    bool Mono = false;
    std::shared_ptr<TSysCamBackend> Backend;
    std::shared_ptr<TSysCaptureThread> CaptureThread;
    TSysCamFormat Format;
    TSysFrameBuf ConvBuf;
    int32_t ExposureCtl = 2147483647;
    uint64_t ExposureEndTick = 0;
    int64_t StartFrameCount = 0;
    int32_t ExposureSeq = 0;
    int64_t LastDelivered = 0;

    void ApplyFrame() override;
    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override;
    void SetReadoutMode(int32_t) override {}
    void SetUsbBandwidth(int32_t) override {}
    void SetCooler(bool) override {}
    void SetTargetTemperature(double) override {}
    TCameraStatus GetCoolerStatus() override;
    void StartExposure(double seconds, bool light) override;
    void AbortExposure() override {}
    bool ImageReady() override;
    TCameraState ExposureState() override;
    void StartVideo(double seconds) override;
    void StopVideo() override {}
    void SetVideoExposure(double seconds) override;

private:
    int32_t DoSetGain(int32_t value) override;
    int32_t DoSetOffset(int32_t value) override;
    void DoReadImage(TQVFrame& frame) override;
    bool DoGetVideoFrame(TQVFrame& frame, int32_t timeoutMs) override;
    void DoTakeLog(std::vector<std::string>& lines) override;
    void ApplyExposure(double seconds);
    void CopyLatest(TQVFrame& frame);
    void RequireThread() const;
    std::string FindDevice();

    TSysCamEnvironment env_;
    platform::TThread handle_;
};

// The millisecond tick of the capture code (monotonic).
uint64_t SysCamTick();

} // namespace capture
