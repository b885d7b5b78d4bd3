#pragma once
// The simulator's Alpaca server: the simulated camera, mount, focuser and filter wheel behind one
// device lock, an HTTP server (TSkySimHttp: one thread per connection, a request deadline and
// bounded request sizes), the port lock file, and the router: management API, the Alpaca envelope
// of device calls, a status endpoint and three loopback-only control endpoints.
//
// Threads: the accept thread (started by Start, ended by Stop) and one thread per connection,
// which run Route in parallel up to the device lock. A camera call enters the lock through
// LockCamera; while the camera renders it has left the lock (RenderBegin, CameraBusy set) so that
// the other devices keep answering, and takes it back before it goes on (RenderEnd).
// RequestCount, the transaction counter, QuitRequested, UiRequest and LastActivity are atomics.
//
// An image download takes the shared frame under the lock and writes its answer (ImageBytes or
// JSON) from it after leaving the lock, streamed to the client, so that neither the other devices
// nor the other downloads wait behind it. The first download of an exposure puts the samples into
// the wire's column order once (strips of columns, the frame read row by row); every later
// download of that exposure shares them, and so the JSON text of the array (formatted on the kept
// threads), so that concurrent JSON downloads cost the formatting of one.
//
// The telescope, focuser and filter-wheel paths serve the active device of their kind: one handed
// in with SetExtMount / SetExtFocuser / SetExtWheel, else the simulated one.

#include "capture/devices/uSimDevices.h"
#include "skysim/engine/SkySimAlpaca.h"
#include "skysim/engine/SkySimHttp.h"
#include "skysim/engine/uSimCamera.h"
#include "skysim/engine/uSimDevices.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace skysim
{

// The simulator's axis rates in degrees per second (0.5, 1, 2, 8, 32, 128 and 720 × sidereal).
inline constexpr double SiderealDegPerS = 0.004178074166666667;
inline constexpr double SimAxisRateFactors[7] = {0.5, 1, 2, 8, 32, 128, 720};
// The index 0..6 of the simulator's axis rate nearest to |rate|; the lower index on a tie.
int32_t AxisRateIndex(double rate);
// The rate index for a mount: unchanged for the simulated mount (`rateNames` < 0), else scaled
// onto the real mount's `rateNames` axis rates so that the fastest maps onto its last.
int32_t MapAxisRate(double rate, int32_t rateNames);

struct TWireImage;

class TSkySimServer
{
public:
    // `bindAddress`: where the server listens ("0.0.0.0" in the program, 127.0.0.1 in tests).
    TSkySimServer(uint16_t port, std::string bindAddress = "0.0.0.0", TSimClock& clock = capture::SystemSimClock(),
                  TSimSkyState& state = SimSky());
    ~TSkySimServer();
    TSkySimServer(const TSkySimServer&) = delete;
    TSkySimServer& operator=(const TSkySimServer&) = delete;

    // False with LastError() when the port is used or cannot be opened.
    bool Start();
    void Stop();
    bool Running() const { return Http_ && Http_->Running(); }
    // The bounds of the HTTP connections (request deadline, sizes); they take effect at the next
    // Start.
    void SetHttpLimits(const THttpLimits& limits) { Limits_ = limits; }

    // The router (also what the HTTP handler calls).
    TAlpacaResponse Route(const TAlpacaRequest& request);

    uint16_t Port() const { return Port_; }
    std::string LastError() const;
    int64_t RequestCount() const { return RequestCount_; }
    bool QuitRequested() const { return QuitRequested_; }
    uint64_t LastActivity() const { return LastActivity_; }
    int32_t TakeUiRequest() { return UiRequest_.exchange(0); }
    bool IsClientConnected();

    // The device lock for the window and the preview.
    void Lock() { DeviceLock_.lock(); }
    void Unlock() { DeviceLock_.unlock(); }
    bool TryLock() { return DeviceLock_.try_lock(); }

    // The colour mode wanted for the camera; it takes effect at once while the camera is not
    // connected, else at the next connect by a client.
    void SetCameraColor(bool colour);
    bool ColorChangePending();

    // A device in place of the simulated one (not owned; nullptr gives the simulated one back).
    void SetExtMount(capture::TAstroMount* mount);
    void SetExtFocuser(capture::TAstroFocuser* focuser);
    void SetExtWheel(capture::TAstroFilterWheel* wheel);
    // The device a client reaches; call under the device lock.
    capture::TAstroMount& ActiveMount() { return ExtMount_ ? *ExtMount_ : SimMount_; }
    capture::TAstroFocuser& ActiveFocuser() { return ExtFocuser_ ? *ExtFocuser_ : SimFocuser_; }
    capture::TAstroFilterWheel& ActiveWheel() { return ExtWheel_ ? *ExtWheel_ : SimWheel_; }

    TSimCamera& Camera() { return *Camera_; }
    TSimMount& SimMount() { return SimMount_; }
    // The last image a client downloaded; true when it is newer than the caller's `sequence`.
    bool TakeServedFrame(uint64_t& msSince, int32_t& sequence, capture::TQVFrame& frame);

private:
    uint16_t Port_;
    std::string BindAddress_;
    TSimClock& Clock_;
    TSimSkyState& State_;
    THttpLimits Limits_;
    std::unique_ptr<TSkySimHttp> Http_;
    int LockHandle_ = -1;
    std::mutex DeviceLock_;
    std::atomic<bool> CameraBusy_{false};
    std::unique_ptr<TSimCamera> Camera_;
    bool RequestedColor_ = false;
    bool CameraColor_ = false;
    TSimMount SimMount_;
    capture::TSimFocuser SimFocuser_;
    capture::TSimFilterWheel SimWheel_;
    capture::TAstroMount* ExtMount_ = nullptr;
    capture::TAstroFocuser* ExtFocuser_ = nullptr;
    capture::TAstroFilterWheel* ExtWheel_ = nullptr;
    // The image of the current exposure, read once and then shared, never changed, by every
    // download of it (and by the preview as LastFrame_), so that an answer is written from it
    // outside the device lock and costs no copy per client.
    std::shared_ptr<const capture::TQVFrame> Frame_;
    // Frame_ with its samples in the order of the wire, made by the first download that needs them.
    std::shared_ptr<TWireImage> Wire_;
    bool ImageFetched_ = false;
    std::atomic<uint32_t> ServerTransactionCounter_{0};
    std::atomic<bool> QuitRequested_{false};
    std::atomic<int32_t> UiRequest_{0};
    std::atomic<uint64_t> LastActivity_{0};
    std::atomic<int64_t> RequestCount_{0};
    mutable std::mutex ErrorLock_;
    std::string LastError_;
    platform::TDateTime LastExposureStart_ = 0;
    double LastExposureDuration_ = 0;
    bool ClientConnected_[3] = {false, false, false};
    std::shared_ptr<const capture::TQVFrame> LastFrame_;
    int32_t LastFrameSeq_ = 0;
    uint64_t LastFrameTick_ = 0;

    uint32_t NextServerTransactionID() { return ++ServerTransactionCounter_; }
    void SetLastError(const std::string& text);
    // Enters the device lock; waits while the camera renders with the lock left.
    std::unique_lock<std::mutex> LockCamera();
    void CreateCamera(bool colour);
    bool CommonDeviceGet(const std::string& device, const std::string& member, std::string& value);
    bool CameraGet(const std::string& member, std::string& value);
    bool CameraPut(const std::string& member, const TAlpacaParams& params);
    bool TelescopeGet(const std::string& member, const TAlpacaParams& params, std::string& value);
    bool TelescopePut(const std::string& member, const TAlpacaParams& params);
    bool FocuserGet(const std::string& member, std::string& value);
    bool FocuserPut(const std::string& member, const TAlpacaParams& params);
    bool WheelGet(const std::string& member, std::string& value);
    bool WheelPut(const std::string& member, const TAlpacaParams& params);
    TAlpacaResponse CameraImageArray(const TAlpacaRequest& request, uint32_t clientId);
};

// True when a TCP connection to 127.0.0.1 on the port succeeds within 300 ms.
bool PortInUse(uint16_t port);
// A GET of /orvoskysim/status on 127.0.0.1 whose body names OrvoSkySim; false on any failure.
bool PingRunningInstance(uint16_t port);
// A GET of /orvoskysim/COMMAND ("quit", "setup", "minimize") on 127.0.0.1; true on status 200.
bool SendControlRequest(uint16_t port, const std::string& command);

} // namespace skysim
