#pragma once
// TDeviceWorker: the thread that owns one mount, filter wheel or focuser while it is connected.
// It connects the device, runs the commands the window queues strictly in order, reads the
// device's state periodically into a cached copy and keeps log lines for the window. The window
// never calls the device: it queues commands and reads copies, so a slow or hung driver cannot
// freeze it.
//
// Lock: one per worker, guarding the queue, the log lines, the state, the cached values, the
// counters, the pulse's busy-until tick and the requested filter. It is never held during a
// device call. The four axis-motion flags and the read-failed flag belong to the worker thread
// (the read-failed flag is copied out under the lock).
//
// A driver call that never returns keeps the thread alive: StopAndWait gives up after 15 s and
// ReleaseDeviceWorker parks such a worker (with its device) for the rest of the process, so a
// late return never touches freed memory. The clock is shared with the worker when the caller's
// own may end before a parked thread does (the system clock is never destroyed), and the worker
// logs its device's kind from a copy taken when it is made, not from the program's text table.

#include "capture/devices/uDeviceIntf.h"
#include "capture/pipeline/uWaitPump.h"
#include "platform/os/Threads.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capture
{

enum class TDevCmdKind : int32_t
{
    dcSlew,
    dcSync,
    dcAbort,
    dcMove,
    dcPulse,
    dcTracking,
    dcTrackRate,
    dcPark,
    dcUnpark,
    dcHome,
    dcFilter,
    dcFocusMove,
    dcFocusHalt,
    dcFocusTempComp,
    dcStopAll
};

struct TDevCommand
{
    TDevCmdKind Kind = TDevCmdKind::dcSlew;
    int32_t Arg1 = 0; // direction, filter slot, focuser position, tracking-rate number
    int32_t Arg2 = 0; // pulse length in ms, axis rate
    double RA = 0;    // hours
    double Dec = 0;   // degrees
    bool Flag = false;
};

// What the panels show of a connected device, copied once so that the window never reads the
// device object that the worker thread owns.
struct TDeviceInfoCopy
{
    TDeviceKind Kind = TDeviceKind::dkMount;
    TDeviceInfo Info;
    TMountCaps MountCaps;
    TFocuserCaps FocuserCaps;
    std::vector<std::string> FilterNames;
    std::vector<int32_t> FocusOffsets; // may be shorter than FilterNames
    bool QhyWheel = false;             // the QHY wheel on the camera port (names set by the user)
};

enum class TDevWorkerState : int32_t
{
    dsConnecting,
    dsConnected,
    dsFailed
};

class TDeviceWorker
{
public:
    static constexpr size_t kStackSize = 4 * 1024 * 1024;
    static constexpr int32_t kStopTimeoutMs = 15000;
    static constexpr int32_t kWaitMs = 100;
    static constexpr int32_t kPulseGraceMs = 600;

    // Takes the device and starts the thread at once. Waits, poll periods and the pulse's
    // busy-until run on `clock`.
    explicit TDeviceWorker(std::unique_ptr<TAstroDevice> device, TWaitClock& clock = SystemWaitClock());
    TDeviceWorker(std::unique_ptr<TAstroDevice> device, std::shared_ptr<TWaitClock> clock);
    ~TDeviceWorker();
    TDeviceWorker(const TDeviceWorker&) = delete;
    TDeviceWorker& operator=(const TDeviceWorker&) = delete;

    // Queues the stop, ends the thread and waits up to 15 s of the clock; false (with a log
    // line) when the driver does not return.
    bool StopAndWait();

    TDevWorkerState State();
    void TakeLog(std::vector<std::string>& target);
    bool StateReadOk();
    TMountStatus MountStatus();
    // True while this worker holds a manual axis motion started.
    bool ManualMotion();
    int32_t FilterState(int32_t& requested);
    TFocuserStatus FocuserStatus();
    bool IsPulseGuiding();
    TDeviceKind Kind() const { return kind_; }

    // Queueing; SlewTo and SyncTo queue nothing (and answer false) for a position that is not
    // finite or a Dec beyond ±90°.
    bool SlewTo(double ra, double dec);
    bool SyncTo(double ra, double dec);
    void MoveAxis(TMoveDir direction, bool start, int32_t rate);
    void PulseGuide(TMoveDir direction, int32_t ms);
    void SetTracking(bool on);
    void SetTrackingRate(int32_t rate);
    void SelectFilter(int32_t slot);
    void FocuserMoveTo(int32_t position);
    void SetTempComp(bool on);
    void Command(TDevCmdKind kind);
    void Enqueue(const TDevCommand& command);

    // The device's information and capabilities as connecting left them, copied by the worker
    // thread before it reports dsConnected; false before that.
    bool InfoCopy(TDeviceInfoCopy& copy);

private:
    friend void ReleaseDeviceWorker(std::unique_ptr<TDeviceWorker> worker);
    void Execute();
    void Run();
    void Log(const std::string& text);
    void PollState();
    void RunCommand(const TDevCommand& c);
    void EnsureTracking(TAstroMount& mount);

    // Declared before the device, which may use the clock until it is destroyed.
    std::shared_ptr<TWaitClock> clockOwner_;
    std::unique_ptr<TAstroDevice> device_;
    TDeviceKind kind_;
    const std::string kindName_;
    TWaitClock& clock_;
    TWaitEvent wake_;
    TWaitEvent finished_{true};
    std::mutex lock_;
    std::vector<std::string> log_;
    std::vector<std::string> pollLines_;
    std::vector<TDevCommand> queue_;
    TDevWorkerState state_ = TDevWorkerState::dsConnecting;
    TMountStatus mountStatus_;
    bool manualMotion_ = false;
    int32_t filterPos_ = -1, filterRequested_ = -1;
    TFocuserStatus focuserStatus_;
    TDeviceInfoCopy info_;
    bool hasInfo_ = false;
    bool readFailed_ = false;
    std::array<bool, 4> axisMoving_{};
    int32_t pendingMoves_ = 0, pendingPulses_ = 0;
    uint64_t pulseBusyUntil_ = 0;
    std::atomic<bool> terminated_{false};
    platform::TThread thread_;
};

// Frees a worker whose thread has ended; parks one whose thread still runs (detached, never
// freed, reachable from a process-wide list).
void ReleaseDeviceWorker(std::unique_ptr<TDeviceWorker> worker);
// The workers parked so far (for tests and the leak checker).
size_t AbandonedDeviceWorkers();

} // namespace capture
