#pragma once
// QHY cameras and the filter wheel on a QHY camera's wheel port, through the maker's library
// libqhyccd.so loaded at run time. A single exposure runs in a thread of its own because the
// library's read call blocks until the frame has arrived.
//
// Locks: the loader lock (loading), the unit lock (active camera, stream-mode changes, the wheel)
// and one SDK lock per camera (every library call on its handle), always unit before SDK. Each
// operation takes its locks once at the top and calls inner steps that expect them held; none is
// re-entered. The cooler poll and the wheel's status read only try the SDK lock, so they never
// wait for a frame download.

#include "capture/devices/uCameraIntf.h"
#include "capture/devices/uDeviceIntf.h"
#include "capture/devices/uSdkLoader.h"
#include "platform/os/Threads.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capture
{

inline constexpr const char* kQhyLibraryName = "libqhyccd.so";

// Millisecond ticks and sleeps of the QHY driver; tests put a virtual clock in place.
class TQhyClock
{
public:
    virtual ~TQhyClock() = default;
    virtual uint64_t Tick() = 0;
    virtual void Sleep(uint32_t ms) = 0;
};
// Null puts the system clock back.
void QhySetClock(TQhyClock* clock);
TQhyClock& QhyClock();

// The SDK log level (0 none) and folder, set from the settings before any camera is listed.
void QhySetLogging(int32_t level, const std::string& folder);
void QhyLoadSdk();
std::string QhyLibraryPath();
TNativeCamArray QhyEnumCameras();

class TQhyCamera;
void QhySetActiveCamera(TQhyCamera* camera, bool active);
TQhyCamera* QhyActiveCameraNow();

class TQhyExpThread
{
public:
    TQhyExpThread(TQhyCamera& owner, double seconds);
    ~TQhyExpThread();
    void Join();

    TQhyCamera& Owner;
    double Seconds;
    uint64_t EndTick;
    std::atomic<bool> Abort{false};
    std::atomic<bool> Finished{false};
    bool Failed = false;
    bool ReadDirectly = false;
    uint32_t StartCode = 0;
    int32_t ReadMs = 0;
    std::string ErrorText;
    uint32_t FrameWidth = 0, FrameHeight = 0, FrameBpp = 0, FrameChannels = 0;

private:
    void Execute();
    void Run();
    platform::TThread thread_;
};

class TQhyCamera : public TAstroCamera
{
public:
    explicit TQhyCamera(std::string cameraId);
    ~TQhyCamera() override;

    std::string CameraId;
    std::atomic<void*> Handle{nullptr};
    bool LiveActive = false;
    std::atomic<bool> Reading{false};
    std::unique_ptr<TQhyExpThread> ExpThread;
    bool IsColor = false;
    int32_t Bits = 16;
    int32_t ChipBpp = 0;
    bool EightBitOnly = false;
    int32_t SdkReadMode = 0;
    std::vector<int32_t> ModeReadMode;
    std::vector<bool> ModeIs8Bit;
    std::vector<uint8_t> Buffer;
    double Exposure = 0.1;
    double TargetTemperature = std::nan("");
    bool CoolerOn = false;
    TCameraStatus Status;
    int32_t LastWidth = 0, LastHeight = 0, LastBpp = 0;
    std::vector<std::string> LogLines;
    uint8_t StreamMode = 0;
    std::mutex SdkLock;
    double AppliedExposureUs = -1;
    bool ModeLogged = false;
    bool CfwPlugged = false;
    int32_t Qhy5Adc8 = -1;

    void ApplyFrame() override;
    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return Handle != nullptr; }
    void SetReadoutMode(int32_t index) override;
    void SetUsbBandwidth(int32_t value) override;
    void SetCooler(bool on) override;
    void SetTargetTemperature(double celsius) override;
    TCameraStatus GetCoolerStatus() override;
    void StartExposure(double seconds, bool light) override;
    void AbortExposure() override;
    bool ImageReady() override;
    TCameraState ExposureState() override;
    void StartVideo(double seconds) override;
    void StopVideo() override;
    void SetVideoExposure(double seconds) override;

    void* RequireHandle();
    bool HasControl(int32_t control);
    double GetParam(int32_t control);

private:
    int32_t DoSetGain(int32_t value) override;
    int32_t DoSetOffset(int32_t value) override;
    void DoReadImage(TQVFrame& frame) override;
    bool DoGetVideoFrame(TQVFrame& frame, int32_t timeoutMs) override;
    void DoTakeLog(std::vector<std::string>& lines) override;
    friend class TQhyExpThread;
    void SetParam(int32_t control, double value);
    void AddLog(const std::string& text) { LogLines.push_back(text); }
    void OpenHandle(uint8_t mode);
    void ReadChipInfo();
    void ReadCaps();
    void AddReadoutMode(const std::string& name, int32_t mode, bool eightBit);
    void ApplyBitDepth();
    // The steps below expect the SDK lock held (and the unit lock, for ReopenLocked).
    void ApplyFrameLocked();
    void EnsureBufferLocked();
    void ReopenLocked(uint8_t mode);
    void RefreshRanges();
    void ApplySettings();
    void ApplyUsbTraffic();
    void StopExposureThread();
    void FillFrameInfo(TQVFrame& frame);
    bool ReadRange(int32_t control, double& min, double& max);
};

class TQhyFilterWheel : public TAstroFilterWheel
{
public:
    explicit TQhyFilterWheel(const std::string& names);

    bool IsConnected = false;
    int32_t TargetSlot = -1;
    uint64_t MoveStartTick = 0;
    int32_t CachedPosition = -1;
    std::vector<std::string> ConfiguredNames;

    std::string Description() override;
    void Connect() override;
    void Disconnect() override { IsConnected = false; }
    bool Connected() override;
    int32_t GetPosition() override;
    void SetPosition(int32_t index) override;

private:
    // The wheel's slot from its status text; expects the unit and the camera's SDK lock held.
    bool ReadPosition(int32_t& slot);
};

} // namespace capture
