#pragma once
// The real devices that take the place of the simulated ones: a worker thread per device through
// which every call on its driver passes, the wrappers the server holds in place of the simulated
// mount, focuser and filter wheel (they publish the real pointing, blur and band into the
// simulation), and helpers: the address of a server typed by the user, the simulated band of a
// filter name, the focuser steps that blur a star by one pixel.
//
// A driver that hangs never hangs the simulator: a command waits a bounded time for its answer
// ("the device does not respond"); every command has a sequence number, so a late answer is
// dropped and never taken for the next command's; while the worker is still inside a call that
// timed out, new commands fail at once. Freeing a wrapper waits a bounded time for the worker and
// then leaves a stuck thread detached (the device stays with that thread).

#include "capture/devices/uDeviceIntf.h"
#include "platform/os/Sockets.h"
#include "skysim/engine/uSimDevices.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace skysim
{

// "host:port", with or without a scheme ("http://") and a path; a bare IPv6 address in brackets
// stays whole. The port is `defaultPort` when none is given or it is no number; an empty host is
// "127.0.0.1".
void ParseHostPort(const std::string& address, int32_t defaultPort, std::string& host, int32_t& port);

// 0 luminance, 1 red, 2 green, 3 blue, 4 narrow band (the narrow-band names win).
int32_t FilterBand(const std::string& name);

// 4 × focal ratio × pixel size / step size, within 0.5 .. 100000; 50 when the step size is
// unknown or a value is not above 0.
double SuggestStepsPerPx(double stepSizeUm, double focalRatio, double pixelUm);

// The command routine of a wrapper, run in the worker's thread: the command and its arguments.
using TSkyExtOp = std::function<void(int32_t op, double a, double b, int32_t i, bool f)>;

struct TSkyExtTimes
{
    std::chrono::milliseconds Command{20000}; // a command's answer
    std::chrono::milliseconds Shutdown{2000}; // the worker's end when the wrapper is freed
};

class TSkyExtWorker
{
public:
    TSkyExtWorker(std::unique_ptr<capture::TAstroDevice> device, TSkyExtOp op, TSkyExtTimes times = {});
    ~TSkyExtWorker();
    TSkyExtWorker(const TSkyExtWorker&) = delete;
    TSkyExtWorker& operator=(const TSkyExtWorker&) = delete;

    // One command (1 connect, 2 disconnect, others to the wrapper's routine), waited for; raises
    // capture::EDeviceError with the driver's message, "the device is connecting" or "the device
    // does not respond".
    void RunCommand(int32_t op, int32_t i = 0, bool f = false, double a = 0, double b = 0);
    // The connect in the background; ConnectFinished tells when it is done and its error.
    void BeginConnect();
    bool ConnectFinished(std::string& message);
    bool Connected() const;
    // False when a stuck worker was left behind at the end (tests).
    bool EndedInTime() const { return EndedInTime_; }

    struct TShared; // what the worker's thread shares with its owner

private:
    std::shared_ptr<TShared> Shared_;
    TSkyExtTimes Times_;
    bool EndedInTime_ = true;
};

// The real mount in place of the simulated one. ReadStatus publishes its pointing into `state`.
class TSkyExtMount : public capture::TAstroMount
{
public:
    TSkyExtMount(std::unique_ptr<capture::TAstroMount> mount, TSimSkyState& state, TSimClock& clock,
                 TSkyExtTimes times = {});
    std::string Description() override { return Description_; }
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return Worker_.Connected(); }
    capture::TMountStatus ReadStatus() override;
    void SlewTo(double ra, double dec) override { Run(4, 0, false, ra, dec); }
    void SyncTo(double ra, double dec) override { Run(5, 0, false, ra, dec); }
    void AbortSlew() override { Run(6); }
    void MoveAxis(capture::TMoveDir dir, bool on, int32_t rateIndex) override;
    void PulseGuide(capture::TMoveDir dir, int32_t durationMs) override { Run(8, int32_t(dir), false, durationMs); }
    void SetTracking(bool on) override { Run(9, 0, on); }
    void SetTrackingRate(int32_t index) override { Run(10, index); }
    void Park() override { Run(11); }
    void Unpark() override { Run(12); }
    void FindHome() override { Run(13); }
    TSkyExtWorker& Worker() { return Worker_; }
    // After the background connect: the caps of the real mount.
    void FinishConnect();

private:
    capture::TAstroMount* Real_; // owned by the worker's thread
    TSimSkyState& State_;
    TSimClock& Clock_;
    std::string Description_;
    // Filled in the worker's thread; shared with it, so a stuck worker left behind writes into
    // memory that still exists.
    struct TCache;
    std::shared_ptr<TCache> Cache_;
    std::mutex CommandLock_;
    TSkyExtWorker Worker_;
    void Run(int32_t op, int32_t i = 0, bool f = false, double a = 0, double b = 0);
};

// The real focuser: its position blurs the simulated stars (|position - SharpPos| / StepsPerPx
// pixels).
class TSkyExtFocuser : public capture::TAstroFocuser
{
public:
    TSkyExtFocuser(std::unique_ptr<capture::TAstroFocuser> focuser, TSimSkyState& state, TSkyExtTimes times = {});
    std::string Description() override { return Description_; }
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return Worker_.Connected(); }
    void MoveTo(int32_t steps) override { Run(7, steps); }
    capture::TFocuserStatus ReadStatus() override;
    void Halt() override { Run(14); }
    void SetTempComp(bool on) override { Run(15, 0, on); }
    void UpdateDefocus(int32_t position);
    // After the background connect: the properties, the position and the sharp position.
    void FinishConnect();
    TSkyExtWorker& Worker() { return Worker_; }

    int32_t SharpPos = -1;
    double StepsPerPx = 0;
    int32_t CurrentPosition = 0;

private:
    capture::TAstroFocuser* Real_; // owned by the worker's thread
    TSimSkyState& State_;
    std::string Description_;
    struct TCache;
    std::shared_ptr<TCache> Cache_;
    std::mutex CommandLock_;
    TSkyExtWorker Worker_;
    void ApplyDefaults();
    void Run(int32_t op, int32_t i = 0, bool f = false);
};

// The real filter wheel: the name of its filter picks the simulated band.
class TSkyExtWheel : public capture::TAstroFilterWheel
{
public:
    TSkyExtWheel(std::unique_ptr<capture::TAstroFilterWheel> wheel, TSimSkyState& state, TSkyExtTimes times = {});
    std::string Description() override { return Description_; }
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return Worker_.Connected(); }
    int32_t GetPosition() override;
    void SetPosition(int32_t index) override;
    // After the background connect: the names and the band of the filter in place.
    void FinishConnect();
    TSkyExtWorker& Worker() { return Worker_; }

private:
    capture::TAstroFilterWheel* Real_; // owned by the worker's thread
    TSimSkyState& State_;
    std::string Description_;
    struct TCache;
    std::shared_ptr<TCache> Cache_;
    std::mutex CommandLock_;
    TSkyExtWorker Worker_;
    void SyncNames();
    void PublishBand();
};

// Device kinds: 1 mount, 2 filter wheel, 3 focuser. Connection kinds: 1 Alpaca ("host:port",
// 11111, device number), 2 INDI ("host:port", 7624, device name), 3 ASCOM (the driver's ProgID).
// Nullptr with `error` when the settings name no device.
std::unique_ptr<capture::TAstroDevice> CreateExtDevice(int32_t deviceKind, int32_t connectionKind,
                                                       const std::string& address, const std::string& device,
                                                       std::string& error);
// The wrapper of a real device, its connect started in the background; EDeviceError "unsupported
// device" for a camera.
std::unique_ptr<capture::TAstroDevice> WrapExtDevice(std::unique_ptr<capture::TAstroDevice> device, TSimSkyState& state,
                                                     TSimClock& clock, int32_t sharpPos = -1, double stepsPerPx = 0,
                                                     TSkyExtTimes times = {});
// True once the background connect of a wrapper has finished (its error in `message`, empty on
// success; then the wrapper is completed); true for anything that is not a wrapper.
bool PollExtConnect(capture::TAstroDevice& device, std::string& message);

// The devices of a kind the user can choose, each "address|device|name". Alpaca (1): discovery
// on `targets` (empty: this machine's broadcast addresses and 127.0.0.1) for 1500 ms, skipping
// this simulator (the own port at 127.0.0.1 or localhost), then the configured devices of each
// server, once per UniqueID; ASCOM (3): the installed drivers; INDI (2): none (typed by the
// user). Servers that cannot be asked are left out.
std::vector<std::string> ListExtDevices(int32_t deviceKind, int32_t connectionKind, int32_t ownPort,
                                        const std::vector<platform::TUdpEndpoint>& targets = {});

} // namespace skysim
