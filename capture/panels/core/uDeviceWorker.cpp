/*
 * Runs one device on a thread of its own, so that slow driver calls do not hold up the window. The
 * window side puts commands into a queue and reads cached copies of the state; the worker thread
 * connects, then loops over waiting, running the queued commands and polling the device. Both
 * sides meet in the fields guarded by lock_, while the driver calls are made outside that lock. To
 * end, StopAndWait is called first and the worker then goes to ReleaseDeviceWorker, which destroys
 * it or, if its thread still hangs in the driver, keeps it for the rest of the program.
 */
#include "capture/panels/core/uDeviceWorker.h"

#include "capture/devices/uQhyCamera.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace capture
{

namespace
{

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Allocated once and never destroyed, so the mutex stays usable while static objects are torn down
// at exit.
std::mutex& AbandonedLock()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

// Never freed: the threads of these workers may still be inside a driver call.
std::vector<TDeviceWorker*>& Abandoned()
{
    static std::vector<TDeviceWorker*>* list = new std::vector<TDeviceWorker*>;
    return *list;
}

// An index outside 0..3 takes the nearest end, so the table is not read out of bounds.
const char* DirectionLetter(int32_t d)
{
    static const char* letters[] = {"S", "J", "V", "Z"};
    return letters[std::clamp(d, 0, 3)];
}

std::string Message(const std::exception& e)
{
    return e.what();
}

// NaN and infinity fail here. Right ascension is only tested for being finite, its range is not
// checked; declination must lie within -90..90.
bool PositionOk(double ra, double dec)
{
    return std::isfinite(ra) && std::isfinite(dec) && std::fabs(dec) <= 90;
}

} // namespace

// The shared pointer made here owns nothing, so the caller must keep the clock alive as long as
// the worker, including one that is left running after a timeout.
TDeviceWorker::TDeviceWorker(std::unique_ptr<TAstroDevice> device, TWaitClock& clock)
    : TDeviceWorker(std::move(device), std::shared_ptr<TWaitClock>(std::shared_ptr<void>(), &clock))
{
}

// The device must not be null, as its kind is read right here.
TDeviceWorker::TDeviceWorker(std::unique_ptr<TAstroDevice> device, std::shared_ptr<TWaitClock> clock)
    : clockOwner_(std::move(clock)), device_(std::move(device)), kind_(device_->DeviceKind()),
      kindName_(DeviceKindName(kind_)), clock_(*clockOwner_)
{
    // NaN and -1 stand for "not read yet" until the first successful poll replaces the status.
    mountStatus_.RightAscension = mountStatus_.Declination = kNaN;
    mountStatus_.Altitude = mountStatus_.Azimuth = mountStatus_.SiderealTime = kNaN;
    mountStatus_.TrackingRateIndex = -1;
    focuserStatus_.Temperature = kNaN;
    // Started last, because the thread uses the fields at once and must find them initialised.
    thread_ = platform::StartThread([this] { Execute(); }, kStackSize);
}

// Joins without a time limit, so a hung driver would block the caller here. That is why
// ReleaseDeviceWorker does not delete a worker whose thread has not finished.
TDeviceWorker::~TDeviceWorker()
{
    terminated_ = true;
    wake_.Set();
    thread_.Join();
}

// --- window side -------------------------------------------------------------------------------

bool TDeviceWorker::StopAndWait()
{
    // Queued before terminated_ is set: the loop looks at that flag only after running the
    // commands it took, so with the flag set first it could leave before the command was there.
    Command(TDevCmdKind::dcStopAll);
    terminated_ = true;
    wake_.Set();
    const uint64_t start = clock_.TickMs();
    // Waits in slices of 10 ms on the worker's own clock, up to kStopTimeoutMs. After a false
    // return the thread still uses this object, which must then go to ReleaseDeviceWorker and not
    // be deleted.
    while (!finished_.IsSet())
    {
        if (clock_.TickMs() - start >= uint64_t(kStopTimeoutMs))
        {
            Log(platform::Format("The driver did not respond within %d s \u2013 the device thread keeps running in "
                                 "the background (restart the program before connecting the device again)",
                                 {kStopTimeoutMs / 1000}));
            return false;
        }
        clock_.WaitFor(finished_, 10);
    }
    // finished_ is the last thing the thread sets, so this join has next to nothing left to wait
    // for.
    thread_.Join();
    return true;
}

void ReleaseDeviceWorker(std::unique_ptr<TDeviceWorker> worker)
{
    if (!worker)
        return;
    if (worker->finished_.IsSet())
    {
        worker.reset();
        return;
    }
    // The thread still works on the members of this object, so ownership is given up and the
    // object goes into the list instead of being destroyed.
    worker->thread_.Detach();
    std::lock_guard lock(AbandonedLock());
    Abandoned().push_back(worker.release());
}

// Nothing takes workers off the list, so the count can only grow, even if a hung thread ends
// later.
size_t AbandonedDeviceWorkers()
{
    std::lock_guard lock(AbandonedLock());
    return Abandoned().size();
}

TDevWorkerState TDeviceWorker::State()
{
    std::lock_guard lock(lock_);
    return state_;
}

// Appends the lines in order and empties the buffer, so each line is delivered once.
void TDeviceWorker::TakeLog(std::vector<std::string>& target)
{
    std::lock_guard lock(lock_);
    target.insert(target.end(), log_.begin(), log_.end());
    log_.clear();
}

// Before the first successful connection the result is false and the caller's copy stays as it
// was.
bool TDeviceWorker::InfoCopy(TDeviceInfoCopy& copy)
{
    std::lock_guard lock(lock_);
    if (hasInfo_)
        copy = info_;
    return hasInfo_;
}

bool TDeviceWorker::StateReadOk()
{
    std::lock_guard lock(lock_);
    return !readFailed_;
}

TMountStatus TDeviceWorker::MountStatus()
{
    std::lock_guard lock(lock_);
    return mountStatus_;
}

bool TDeviceWorker::ManualMotion()
{
    std::lock_guard lock(lock_);
    return manualMotion_;
}

// Returns the last polled position; requested is -1 when no change is outstanding.
int32_t TDeviceWorker::FilterState(int32_t& requested)
{
    std::lock_guard lock(lock_);
    requested = filterRequested_;
    return filterPos_;
}

TFocuserStatus TDeviceWorker::FocuserStatus()
{
    std::lock_guard lock(lock_);
    TFocuserStatus s = focuserStatus_;
    // The cached status may be older than a queued move, so the focuser counts as moving from
    // FocuserMoveTo until the driver call has returned or thrown.
    if (pendingMoves_ > 0)
        s.IsMoving = true;
    return s;
}

bool TDeviceWorker::IsPulseGuiding()
{
    std::lock_guard lock(lock_);
    // Three sources in turn: pulses still queued or being sent, the computed end of the last
    // pulse, and the mount's own flag from the last poll.
    if (pendingPulses_ > 0)
        return true;
    return clock_.TickMs() < pulseBusyUntil_ || mountStatus_.IsPulseGuiding;
}

void TDeviceWorker::Enqueue(const TDevCommand& command)
{
    {
        std::lock_guard lock(lock_);
        queue_.push_back(command);
    }
    // Signalled after the lock is released, so the woken thread does not run straight into it.
    wake_.Set();
}

// True only means that the command was queued. An error from the mount shows up later, in the log.
bool TDeviceWorker::SlewTo(double ra, double dec)
{
    if (!PositionOk(ra, dec))
        return false;
    TDevCommand c;
    c.Kind = TDevCmdKind::dcSlew;
    c.RA = ra;
    c.Dec = dec;
    Enqueue(c);
    return true;
}

bool TDeviceWorker::SyncTo(double ra, double dec)
{
    if (!PositionOk(ra, dec))
        return false;
    TDevCommand c;
    c.Kind = TDevCmdKind::dcSync;
    c.RA = ra;
    c.Dec = dec;
    Enqueue(c);
    return true;
}

void TDeviceWorker::MoveAxis(TMoveDir direction, bool start, int32_t rate)
{
    TDevCommand c;
    c.Kind = TDevCmdKind::dcMove;
    c.Arg1 = int32_t(direction);
    c.Arg2 = rate;
    c.Flag = start;
    Enqueue(c);
}

void TDeviceWorker::PulseGuide(TMoveDir direction, int32_t ms)
{
    {
        // Counted before the command is queued. The other way round the worker could finish the
        // pulse first, its decrement would stop at 0, and the late increment would leave the mount
        // guiding for good.
        std::lock_guard lock(lock_);
        ++pendingPulses_;
    }
    TDevCommand c;
    c.Kind = TDevCmdKind::dcPulse;
    c.Arg1 = int32_t(direction);
    c.Arg2 = ms;
    Enqueue(c);
}

void TDeviceWorker::SetTracking(bool on)
{
    TDevCommand c;
    c.Kind = TDevCmdKind::dcTracking;
    c.Flag = on;
    Enqueue(c);
}

void TDeviceWorker::SetTrackingRate(int32_t rate)
{
    TDevCommand c;
    c.Kind = TDevCmdKind::dcTrackRate;
    c.Arg1 = rate;
    Enqueue(c);
}

void TDeviceWorker::SelectFilter(int32_t slot)
{
    {
        // Recorded before queuing, so that a quick failure on the worker thread finds the request
        // it has to clear.
        std::lock_guard lock(lock_);
        filterRequested_ = slot;
    }
    TDevCommand c;
    c.Kind = TDevCmdKind::dcFilter;
    c.Arg1 = slot;
    Enqueue(c);
}

void TDeviceWorker::FocuserMoveTo(int32_t position)
{
    {
        // Raised before queuing for the same reason as the pulse count: a late increment would
        // never be taken back.
        std::lock_guard lock(lock_);
        ++pendingMoves_;
    }
    TDevCommand c;
    c.Kind = TDevCmdKind::dcFocusMove;
    c.Arg1 = position;
    Enqueue(c);
}

void TDeviceWorker::SetTempComp(bool on)
{
    TDevCommand c;
    c.Kind = TDevCmdKind::dcFocusTempComp;
    c.Flag = on;
    Enqueue(c);
}

void TDeviceWorker::Command(TDevCmdKind kind)
{
    TDevCommand c;
    c.Kind = kind;
    Enqueue(c);
}

// Takes lock_ itself, so call it without holding the lock, as the callers here do.
void TDeviceWorker::Log(const std::string& text)
{
    const std::string line =
        platform::FormatDateTime("hh:nn:ss", platform::Now()) + "  " + kindName_ + ": " + text;
    std::lock_guard lock(lock_);
    log_.push_back(line);
}

// --- worker thread -----------------------------------------------------------------------------

void TDeviceWorker::Execute()
{
    // An exception leaving a thread function would end the program, and finished_ would stay
    // unset; so everything is caught and turned into the failed state.
    try
    {
        Run();
    }
    catch (const std::exception& e)
    {
        Log("Thread error: " + Message(e));
        std::lock_guard lock(lock_);
        state_ = TDevWorkerState::dsFailed;
    }
    catch (...)
    {
        Log("Thread error: unknown error");
        std::lock_guard lock(lock_);
        state_ = TDevWorkerState::dsFailed;
    }
    finished_.Set();
}

void TDeviceWorker::Run()
{
    TAstroDevice& d = *device_;
    bool attached = false;
    bool pump = false;
    // Always: the disconnect and the detach, also after a failed connection.
    const auto cleanUp = [&]
    {
        // A failing disconnect is only logged, so the detach below still runs. The detach comes
        // last because the disconnect may need what AttachThread set up for this thread.
        try
        {
            if (d.Connected())
                d.Disconnect();
        }
        catch (const std::exception& e)
        {
            Log("Disconnecting: " + Message(e));
        }
        if (attached)
            d.DetachThread();
    };
    try
    {
        d.AttachThread();
        attached = true;
        pump = d.NeedsComThread();
        Log("Connecting: " + d.Description());
        d.Connect();
        Log("Connected: " + d.Info.Name);
        if (auto* wheel = dynamic_cast<TAstroFilterWheel*>(&d))
        {
            std::string names;
            for (int32_t i = 0; i < wheel->FilterCount(); ++i)
                names += (i ? ", " : "") + wheel->FilterName(i);
            Log(platform::Format("%d filters: %s", {wheel->FilterCount(), names}));
        }
        else if (auto* focuser = dynamic_cast<TAstroFocuser*>(&d))
        {
            const TFocuserCaps& c = focuser->Caps;
            Log(platform::Format(
                "%s, max. %d steps%s%s",
                {c.Absolute ? "absolute" : "relative", c.MaxStep,
                 std::isnan(c.StepSize) ? std::string() : platform::Format(", step %.2f \u00b5m", {c.StepSize}),
                 c.HasTemperature ? ", thermometer" : ""}));
        }
        // Read before the state becomes connected, so the window finds real values from the start.
        // A failed read is handled inside PollState and does not break the connection.
        PollState();
        TDeviceInfoCopy info;
        info.Kind = kind_;
        info.Info = d.Info;
        if (auto* mount = dynamic_cast<TAstroMount*>(&d))
            info.MountCaps = mount->Caps;
        if (auto* focuser = dynamic_cast<TAstroFocuser*>(&d))
            info.FocuserCaps = focuser->Caps;
        if (auto* wheel = dynamic_cast<TAstroFilterWheel*>(&d))
        {
            info.FilterNames = wheel->Names;
            info.FocusOffsets = wheel->FocusOffsets;
        }
        info.QhyWheel = dynamic_cast<TQhyFilterWheel*>(&d) != nullptr;
        // The info and the connected state are published under one lock: whoever sees dsConnected
        // also gets the info from InfoCopy.
        std::lock_guard lock(lock_);
        info_ = std::move(info);
        hasInfo_ = true;
        state_ = TDevWorkerState::dsConnected;
    }
    catch (const std::exception& e)
    {
        Log("Connection failed: " + Message(e));
        {
            std::lock_guard lock(lock_);
            // Set before the clean-up, so the window learns of the failure without waiting for the
            // disconnect. The thread then ends; there is no second attempt.
            state_ = TDevWorkerState::dsFailed;
        }
        cleanUp();
        return;
    }

    // Milliseconds between two state reads: 500 for a mount, 250 for a focuser, 300 for a filter
    // wheel.
    const int64_t period = kind_ == TDeviceKind::dkMount ? 500 : kind_ == TDeviceKind::dkFocuser ? 250 : 300;
    uint64_t lastRead = clock_.TickMs();
    for (;;)
    {
        // Returns on a new command or after kWaitMs; pump is set for devices that need a COM
        // thread, whose messages must be handled while waiting.
        WaitEventPumping(wake_, kWaitMs, pump, clock_);
        std::vector<TDevCommand> taken;
        {
            std::lock_guard lock(lock_);
            // Takes the whole queue at once, so the window can go on queuing while the driver
            // works. Commands that arrive meanwhile run in the next round.
            taken.swap(queue_);
        }
        for (const TDevCommand& c : taken)
        {
            // Each command has its own handler, so one that fails does not drop those behind it.
            try
            {
                RunCommand(c);
            }
            catch (const std::exception& e)
            {
                Log("Error: " + Message(e));
            }
        }
        if (terminated_)
            break;
        try
        {
            // A round with commands reads the state at once, so their effect shows without waiting
            // for the period. lastRead is taken after the read, so a slow driver still gets the
            // full pause between reads.
            if (!taken.empty() || clock_.TickMs() - lastRead >= uint64_t(period))
            {
                PollState();
                lastRead = clock_.TickMs();
            }
            pollLines_.clear();
            // Runs in every round, independent of the period; the lines the device hands back go
            // to the log.
            d.Poll(pollLines_);
            for (const std::string& line : pollLines_)
                Log(line);
        }
        catch (const std::exception& e)
        {
            Log("Error: " + Message(e));
        }
    }
    cleanUp();
}

// Reads the device first and takes the lock only to store the result, so a slow read does not
// block the window.
void TDeviceWorker::PollState()
{
    try
    {
        if (auto* mount = dynamic_cast<TAstroMount*>(device_.get()))
        {
            TMountStatus s = mount->ReadStatus();
            const bool moving = std::any_of(axisMoving_.begin(), axisMoving_.end(), [](bool b) { return b; });
            std::lock_guard lock(lock_);
            mountStatus_ = s;
            manualMotion_ = moving;
        }
        else if (auto* wheel = dynamic_cast<TAstroFilterWheel*>(device_.get()))
        {
            const int32_t pos = wheel->GetPosition();
            std::lock_guard lock(lock_);
            filterPos_ = pos;
            // The request is closed once the wheel reports the wanted slot: with 3 requested, any
            // other position keeps it open and position 3 resets it to -1.
            if (pos == filterRequested_)
                filterRequested_ = -1;
        }
        else if (auto* focuser = dynamic_cast<TAstroFocuser*>(device_.get()))
        {
            const TFocuserStatus s = focuser->ReadStatus();
            std::lock_guard lock(lock_);
            focuserStatus_ = s;
        }
    }
    catch (const std::exception& e)
    {
        bool first = false;
        {
            std::lock_guard lock(lock_);
            // Only the first failure of a series is logged: ten failed reads in a row give one
            // line, and the next good read gives one more. The old status stays in place
            // meanwhile.
            first = !readFailed_;
            readFailed_ = true;
        }
        if (first)
            Log("Error reading state: " + Message(e));
        return;
    }
    bool recovered = false;
    {
        std::lock_guard lock(lock_);
        recovered = readFailed_;
        readFailed_ = false;
    }
    if (recovered)
        Log("Reading state works again");
}

// Leaves a parked mount alone, and does nothing if the status cannot be read, so the GoTo or sync
// goes ahead. An error from SetTracking is passed on and cancels that command.
void TDeviceWorker::EnsureTracking(TAstroMount& mount)
{
    if (!mount.Caps.CanSetTracking)
        return;
    TMountStatus s;
    try
    {
        s = mount.ReadStatus();
    }
    catch (const std::exception&)
    {
        return;
    }
    if (!s.Tracking && !s.AtPark)
    {
        mount.SetTracking(true);
        Log("Tracking on");
    }
}

// Runs on the worker thread. Kinds that do not belong to the connected device are ignored; driver
// errors are left to the loop in Run, which logs them.
void TDeviceWorker::RunCommand(const TDevCommand& c)
{
    if (auto* mount = dynamic_cast<TAstroMount*>(device_.get()))
    {
        switch (c.Kind)
        {
        case TDevCmdKind::dcSlew:
            Log(platform::Format("GoTo RA %.4f h, Dec %.4f\u00b0", {c.RA, c.Dec}));
            EnsureTracking(*mount);
            mount->SlewTo(c.RA, c.Dec);
            break;
        case TDevCmdKind::dcSync:
            Log(platform::Format("Sync to RA %.4f h, Dec %.4f\u00b0", {c.RA, c.Dec}));
            EnsureTracking(*mount);
            mount->SyncTo(c.RA, c.Dec);
            break;
        case TDevCmdKind::dcAbort:
            // With the flags cleared, a stop for one direction that arrives later matches the
            // stored state and is not sent again.
            axisMoving_.fill(false);
            mount->AbortSlew();
            Log("Stopped");
            break;
        case TDevCmdKind::dcMove:
        {
            const int32_t d = std::clamp(c.Arg1, 0, 3);
            // Repeating the present state is dropped, so a direction that is already moving needs
            // a stop before a start with another rate takes effect.
            if (axisMoving_[size_t(d)] == c.Flag)
                break;
            axisMoving_[size_t(d)] = c.Flag;
            mount->MoveAxis(TMoveDir(d), c.Flag, c.Arg2);
            break;
        }
        case TDevCmdKind::dcPulse:
        {
            const int32_t d = std::clamp(c.Arg1, 0, 3);
            // Taken before the call, so a driver that blocks during the pulse does not lengthen
            // the busy time: a 500 ms pulse begun at tick 10000 counts as busy until 10500 plus
            // kPulseGraceMs.
            const uint64_t t0 = clock_.TickMs();
            try
            {
                mount->PulseGuide(TMoveDir(d), c.Arg2);
            }
            catch (...)
            {
                // The pulse that failed is no longer pending either.
                std::lock_guard lock(lock_);
                pendingPulses_ = std::max(0, pendingPulses_ - 1);
                throw;
            }
            Log(platform::Format("Pulse %s %d ms", {DirectionLetter(d), c.Arg2}));
            std::lock_guard lock(lock_);
            // A negative length counts as 0, since it would turn into a huge unsigned number. The
            // end time and the count change under one lock, so IsPulseGuiding sees no gap between
            // them.
            pulseBusyUntil_ = t0 + uint64_t(std::max(0, c.Arg2)) + kPulseGraceMs;
            pendingPulses_ = std::max(0, pendingPulses_ - 1);
            break;
        }
        case TDevCmdKind::dcTracking:
            mount->SetTracking(c.Flag);
            Log(c.Flag ? "Tracking on" : "Tracking off");
            break;
        case TDevCmdKind::dcTrackRate:
            mount->SetTrackingRate(c.Arg1);
            break;
        case TDevCmdKind::dcPark:
            Log("Parking\u2026");
            mount->Park();
            break;
        case TDevCmdKind::dcUnpark:
            mount->Unpark();
            Log("Unparked");
            break;
        case TDevCmdKind::dcHome:
            Log("Finding home\u2026");
            mount->FindHome();
            break;
        case TDevCmdKind::dcStopAll:
            // Stops only the directions started by MoveAxis; a running GoTo is not aborted here.
            for (size_t d = 0; d < axisMoving_.size(); ++d)
                if (axisMoving_[d])
                {
                    axisMoving_[d] = false;
                    mount->MoveAxis(TMoveDir(d), false, 0);
                }
            break;
        default:
            break;
        }
    }
    else if (auto* wheel = dynamic_cast<TAstroFilterWheel*>(device_.get()))
    {
        // The stop command is ignored too, so a turning wheel is left to finish.
        if (c.Kind != TDevCmdKind::dcFilter)
            return;
        // Slots count from 0 and the log from 1: slot 2 is reported as filter 3.
        Log(platform::Format("Filter %d (%s)", {c.Arg1 + 1, wheel->FilterName(c.Arg1)}));
        try
        {
            wheel->SetPosition(c.Arg1);
        }
        catch (...)
        {
            std::lock_guard lock(lock_);
            // Cleared only if it is still this request. If slot 2 fails after slot 4 was
            // requested, the 4 stays.
            if (filterRequested_ == c.Arg1)
                filterRequested_ = -1;
            throw;
        }
    }
    else if (auto* focuser = dynamic_cast<TAstroFocuser*>(device_.get()))
    {
        switch (c.Kind)
        {
        case TDevCmdKind::dcFocusMove:
        {
            try
            {
                focuser->MoveToPosition(c.Arg1);
            }
            catch (...)
            {
                std::lock_guard lock(lock_);
                // A failed move must be counted off as well, or FocuserStatus would report a
                // moving focuser for good.
                pendingMoves_ = std::max(0, pendingMoves_ - 1);
                throw;
            }
            std::lock_guard lock(lock_);
            pendingMoves_ = std::max(0, pendingMoves_ - 1);
            break;
        }
        case TDevCmdKind::dcFocusHalt:
            focuser->Halt();
            Log("Focuser stopped");
            break;
        case TDevCmdKind::dcFocusTempComp:
            focuser->SetTempComp(c.Flag);
            Log(c.Flag ? "Temperature compensation on" : "Temperature compensation off");
            break;
        case TDevCmdKind::dcStopAll:
        {
            bool moving = false;
            {
                // The flag is copied out so that the lock is not held during the driver's halt.
                std::lock_guard lock(lock_);
                moving = focuserStatus_.IsMoving;
            }
            if (moving && focuser->Caps.CanHalt)
                focuser->Halt();
            break;
        }
        default:
            break;
        }
    }
}

} // namespace capture
