/*
 * Runs one camera on a thread of its own: connects, takes single exposures or a video stream,
 * calibrates and hands out the frames, drives the cooler and disconnects. The window steers it
 * through a command queue, a live switch and a frame count, guarded by FStateLock and followed by
 * FWakeEvent, and RunLoop picks them up. A finished frame goes through PublishFrame to the sinks
 * and then, by buffer swap, to TakeLatestFrame. Cooler ramps have no timer and advance from
 * PollCooler. To end a worker, call StopAndWait first and Release second, because a hanging driver
 * call can keep the thread from ending.
 */
#include "capture/pipeline/uCameraWorker.h"

#include "capture/pipeline/uTxtProcess.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace capture
{

namespace tp = utxtprocess;

namespace
{

// Stands for "not known" or "not set" in the temperature fields. It compares unequal even to
// itself, so the cooler code has to test it with std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string MessageOf(const std::exception& e)
{
    return e.what();
}

// Limits an exposure to the camera's range even when the driver reports an absurd one.
double ClampExposure(double value, double lo, double hi, double previous)
{
    // A NaN or infinite request leaves the exposure as it was.
    if (!std::isfinite(value))
        return previous;
    if (std::isfinite(lo) && value < lo)
        value = lo;
    // A reported maximum of 0 counts as no limit: with hi = 0 a request for 5 s stays 5 s, with hi
    // = 2 it becomes 2 s.
    if (std::isfinite(hi) && hi > 0 && value > hi)
        value = hi;
    return value < 0 ? 0 : value;
}

// (whole seconds of the longest exposure + 60) in ms, bounded for drivers reporting nonsense.
int64_t IdleWaitLimitMs(double exposureMax)
{
    // A maximum of 3600.7 s gives (3600 + 60) * 1000 = 3,660,000 ms. A NaN or infinite one counts
    // as 1e7 s, whose milliseconds no longer fit 32 bits.
    double seconds = std::isfinite(exposureMax) ? std::trunc(std::clamp(exposureMax, 0.0, 1e7)) : 1e7;
    return int64_t(seconds + 60) * 1000;
}

bool CameraBusy(TCameraState state)
{
    return state == TCameraState::csWaiting || state == TCameraState::csExposing || state == TCameraState::csReading ||
           state == TCameraState::csDownload;
}

// Workers whose thread never ended; kept for the life of the process (never destroyed, so a
// driver call returning late still finds its worker and camera).
std::mutex& ParkedLock()
{
    // Held through a pointer, so no destructor runs for the mutex at process exit, when a parked
    // thread may still be inside the driver. The list below is kept the same way.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::vector<TCameraWorker*>& ParkedWorkers()
{
    static std::vector<TCameraWorker*>* list = new std::vector<TCameraWorker*>;
    return *list;
}

// Every text the worker's thread logs.
std::vector<const TResourceString*> LoggedTexts()
{
    // A text missing here still works, but Text then reads the shared resource entry from the
    // worker's thread instead of the worker's own copy. Add new log texts to this list.
    return {
        &tp::rsabortexposure,
        &tp::rscalibrationapplied,
        &tp::rscalibrationskipped,
        &tp::rscameradidnotdeliveraframetimeout,
        &tp::rscameradisconnected,
        &tp::rscamerareportsanerror,
        &tp::rscamerathreadinitializationfailed,
        &tp::rscaptureerror,
        &tp::rsconnectedsdxdpxs,
        &tp::rsconnecting,
        &tp::rsconnectionfailed,
        &tp::rscoolergradualchangefinished,
        &tp::rscoolertarget,
        &tp::rscoolerwarmedup,
        &tp::rscoolerwarmingup,
        &tp::rscoolerwarmingupcancelled,
        &tp::rsdisconnecting,
        &tp::rserror,
        &tp::rserrorreadingcamerastate,
        &tp::rsframe1fswaitingforcamera,
        &tp::rsliveviewstopped,
        &tp::rsretryingtheexposure,
        &tp::rssettingserror,
        &tp::rsstartingtheexposuretook,
        &tp::rsstoppingstream,
        &tp::rsthedriverdidnotrespondwithinds,
        &tp::rsvideostreamstarted,
        &tp::rsvideostreamstopped};
}

} // namespace

// Tells RunExposure whether a queued command is worth aborting a long exposure for. The kinds
// listed as false wait until the exposure is over; a newly added kind interrupts unless it is
// listed here.
bool CommandInterruptsExposure(TCamCmdKind kind)
{
    switch (kind)
    {
    case TCamCmdKind::ccExposure:
    case TCamCmdKind::ccCoolerOn:
    case TCamCmdKind::ccTargetTemp:
    case TCamCmdKind::ccUsbLimit:
    case TCamCmdKind::ccCoolRamp:
        return false;
    default:
        return true;
    }
}

// The shared_ptr made here shares no ownership: it points at the caller's clock without keeping it
// alive. That clock has to outlive the worker, a parked one included.
TCameraWorker::TCameraWorker(std::unique_ptr<TAstroCamera> camera, TWaitClock& clock)
    : TCameraWorker(std::move(camera), std::shared_ptr<TWaitClock>(std::shared_ptr<void>(), &clock))
{
}

// FClock refers to the object FClockOwner holds, so FClockOwner must stay declared before FClock
// in the class.
TCameraWorker::TCameraWorker(std::unique_ptr<TAstroCamera> camera, std::shared_ptr<TWaitClock> clock)
    : FClockOwner(std::move(clock)), FCamera(std::move(camera)), FClock(*FClockOwner), FWorkFrame(std::make_unique<TQVFrame>()),
      FLatestFrame(std::make_unique<TQVFrame>()), FTargetTemp(kNaN), FRampSetPoint(kNaN), FReportedTarget(kNaN)
{
    // The texts are copied before the thread starts and the list is not changed afterwards, so the
    // thread can read it without a lock and later changes to the entries do not reach it.
    for (const TResourceString* entry : LoggedTexts())
        FTexts.emplace_back(entry, entry->Text);
    // Comes last because Execute uses the members set up above as soon as the thread runs.
    FThread = platform::StartThread([this] { Execute(); }, kStackSize);
}

// Finds the copy by the address of the entry, not by its wording.
const std::string& TCameraWorker::Text(const TResourceString& entry) const
{
    for (const auto& [key, text] : FTexts)
        if (key == &entry)
            return text;
    return entry.Text;
}

// Joins without a time limit, so destroying a worker whose driver call hangs would block the
// caller. Release therefore destroys a worker only when FFinished is set.
TCameraWorker::~TCameraWorker()
{
    FTerminated = true;
    FWakeEvent.Set();
    FThread.Join();
}

// --- window side -------------------------------------------------------------------------------

bool TCameraWorker::StopAndWait()
{
    // The flag goes up before the event, so the thread finds it set when it wakes.
    FTerminated = true;
    FWakeEvent.Set();
    // The time-out counts this wait's own slices, not the clock's tick: on a clock that other
    // threads move too (a virtual one, whose every unended wait lets its whole time pass), their
    // waits would use up the driver's 15 s while it has had a few real milliseconds.
    constexpr int64_t kSliceMs = 10;
    for (int64_t waited = 0; !FFinished.IsSet(); waited += kSliceMs)
    {
        // On time-out the thread is still running and not joined. The worker must not be destroyed
        // then; Release parks it.
        if (waited >= kStopTimeoutMs)
        {
            Log(platform::Format(Text(tp::rsthedriverdidnotrespondwithinds), {kStopTimeoutMs / 1000}));
            return false;
        }
        FClock.WaitFor(FFinished, kSliceMs);
    }
    FThread.Join();
    return true;
}

// Takes the worker over and either destroys it or parks it. It does not ask the thread to stop, so
// StopAndWait has to be called before.
void TCameraWorker::Release(std::unique_ptr<TCameraWorker> worker)
{
    if (!worker)
        return;
    if (worker->FFinished.IsSet())
    {
        worker.reset();
        return;
    }
    {
        // PublishFrame holds this lock while it calls the sinks. Once the list is cleared, no sink
        // is in use or will be called again by this worker, and the caller may destroy them; the
        // calibration below is let go in the same way.
        std::lock_guard lock(worker->FSinkLock);
        worker->FSinks.clear();
    }
    {
        std::lock_guard lock(worker->FCalibrationUse);
        worker->FCalibration = nullptr;
    }
    worker->FThread.Detach();
    std::lock_guard lock(ParkedLock());
    ParkedWorkers().push_back(worker.release());
}

TWorkerState TCameraWorker::GetState()
{
    std::lock_guard lock(FStateLock);
    return FState;
}

TWorkerPhase TCameraWorker::GetPhase()
{
    std::lock_guard lock(FStateLock);
    return FPhase;
}

bool TCameraWorker::IsLive()
{
    std::lock_guard lock(FStateLock);
    return FLive;
}

// The event cuts short a Wait, so live view starts without sitting out the idle pause of 200 ms.
// Switching off during an exposure makes RunExposure abort it.
void TCameraWorker::SetLive(bool on)
{
    {
        std::lock_guard lock(FStateLock);
        FLive = on;
    }
    FWakeEvent.Set();
}

void TCameraWorker::QueueIntCommand(TCamCmdKind kind, int32_t value)
{
    TCamCommand c;
    c.Kind = kind;
    c.IntValue = value;
    QueueCommand(c);
}

void TCameraWorker::QueueFloatCommand(TCamCmdKind kind, double value)
{
    TCamCommand c;
    c.Kind = kind;
    c.FloatValue = value;
    QueueCommand(c);
}

void TCameraWorker::QueueBoolCommand(TCamCmdKind kind, bool value)
{
    TCamCommand c;
    c.Kind = kind;
    c.BoolValue = value;
    QueueCommand(c);
}

// The rectangle is given in pixels at binning `bin`, and x travels in IntValue. ApplyCommand
// converts it if the camera's binning differs by then; a bin of 0 or less means no conversion.
void TCameraWorker::QueueRoi(int32_t x, int32_t y, int32_t width, int32_t height, int32_t bin)
{
    TCamCommand c;
    c.Kind = TCamCmdKind::ccROI;
    c.IntValue = x;
    c.RoiY = y;
    c.RoiWidth = width;
    c.RoiHeight = height;
    c.RoiBin = bin;
    QueueCommand(c);
}

void TCameraWorker::QueueCoolRamp(bool warmUpBeforeOff, double ratePerMinute)
{
    TCamCommand c;
    c.Kind = TCamCmdKind::ccCoolRamp;
    c.BoolValue = warmUpBeforeOff;
    c.FloatValue = ratePerMinute;
    QueueCommand(c);
}

// Keeps at most one command of each kind, and the newest goes to the end. Queuing gain 10, a ROI
// and gain 20 leaves the ROI followed by gain 20, so a repeated command also changes its place in
// the order. Walking backwards keeps the remaining indices valid while erasing.
void TCameraWorker::QueueCommand(const TCamCommand& command)
{
    {
        std::lock_guard lock(FStateLock);
        for (size_t i = FCommands.size(); i-- > 0;)
            if (FCommands[i].Kind == command.Kind)
                FCommands.erase(FCommands.begin() + ptrdiff_t(i));
        FCommands.push_back(command);
    }
    FWakeEvent.Set();
}

// Commands the worker has already taken out for applying are no longer in this copy.
std::vector<TCamCommand> TCameraWorker::PendingCommands()
{
    std::lock_guard lock(FStateLock);
    return FCommands;
}

// -1 means no limit, and lower values are raised to it. 0 pauses single exposures while live view
// stays on.
void TCameraWorker::SetFrameCount(int32_t n)
{
    {
        std::lock_guard lock(FStateLock);
        FFramesRemaining = std::max(-1, n);
    }
    FWakeEvent.Set();
}

// The running exposure has already been taken off this number.
int32_t TCameraWorker::GetFrameCount()
{
    std::lock_guard lock(FStateLock);
    return FFramesRemaining;
}

// The sink is not owned. It has to stay alive until RemoveSink returns, its Consume returns false
// or the worker is released.
void TCameraWorker::AddSink(TFrameSink* sink)
{
    std::lock_guard lock(FSinkLock);
    if (sink && std::find(FSinks.begin(), FSinks.end(), sink) == FSinks.end())
        FSinks.push_back(sink);
}

// Waits for a PublishFrame that is handing out a frame, so after the return in another thread this
// sink is no longer being called.
void TCameraWorker::RemoveSink(TFrameSink* sink)
{
    std::lock_guard lock(FSinkLock);
    FSinks.erase(std::remove(FSinks.begin(), FSinks.end(), sink), FSinks.end());
}

// Swaps buffers instead of copying pixels: the caller's previous frame goes back to the worker for
// reuse, and FNewFrame keeps its old content from being delivered again. Frames not fetched in
// time are replaced by newer ones.
bool TCameraWorker::TakeLatestFrame(std::unique_ptr<TQVFrame>& frame)
{
    std::lock_guard lock(FFrameLock);
    if (!FNewFrame)
        return false;
    // A null pointer must not be swapped in: it would reach FWorkFrame with the next publish, and
    // the capture code dereferences that.
    if (!frame)
        frame = std::make_unique<TQVFrame>();
    std::swap(frame, FLatestFrame);
    FNewFrame = false;
    return true;
}

void TCameraWorker::DrainLog(std::vector<std::string>& lines)
{
    std::lock_guard lock(FStateLock);
    lines.insert(lines.end(), FLog.begin(), FLog.end());
    FLog.clear();
}

double TCameraWorker::WaitingSeconds()
{
    std::lock_guard lock(FStateLock);
    // While streaming, the phase is also wpWaitingImage, but StreamStep keeps the start tick at 0,
    // so 0 is returned.
    if (FPhase != TWorkerPhase::wpWaitingImage || FWaitStartTick == 0)
        return 0;
    return double(FClock.TickMs() - FWaitStartTick) / 1000.0;
}

double TCameraWorker::ExposureProgress()
{
    std::lock_guard lock(FStateLock);
    // The negated comparison also catches NaN, and a zero exposure is kept out of the division. A
    // 30 s exposure after 12 s gives 0.4.
    if (FPhase != TWorkerPhase::wpExposing || !(FExposureSeconds > 0))
        return 0;
    const double elapsed = double(FClock.TickMs() - FExposureStartTick) / 1000.0;
    return std::clamp(elapsed / FExposureSeconds, 0.0, 1.0);
}

TCameraStatus TCameraWorker::GetCoolerStatus()
{
    std::lock_guard lock(FStateLock);
    return FCoolerStatus;
}

// Phase and target are read under one lock, so they belong together. The target is the copy
// UpdateCoolPhase publishes, because FTargetTemp is used by the worker's thread without a lock; it
// is NaN until a target is set.
TCoolPhase TCameraWorker::GetCoolPhase(double& target)
{
    std::lock_guard lock(FStateLock);
    target = FReportedTarget;
    return FCoolPhase;
}

// The calibration is not owned. The lock is held during Apply, so once this returns the previous
// object is no longer in use and may be destroyed.
void TCameraWorker::SetCalibration(TCalibration* calibration)
{
    std::lock_guard lock(FCalibrationUse);
    FCalibration = calibration;
}

// --- worker thread -----------------------------------------------------------------------------

void TCameraWorker::Log(const std::string& text)
{
    // Takes FStateLock below, so the worker's methods let go of it before they log.
    const std::string line = platform::FormatDateTime("hh:nn:ss", platform::Now()) + "  " + text;
    std::lock_guard lock(FStateLock);
    FLog.push_back(line);
}

void TCameraWorker::SetState(TWorkerState state)
{
    std::lock_guard lock(FStateLock);
    FState = state;
}

void TCameraWorker::SetPhase(TWorkerPhase phase)
{
    std::lock_guard lock(FStateLock);
    FPhase = phase;
}

// Returns early when FWakeEvent is set, so callers check their conditions again instead of relying
// on the full time.
void TCameraWorker::Wait(int64_t ms)
{
    WaitEventPumping(FWakeEvent, ms, FPumpMessages, FClock);
}

// The camera is attached, connected, used, disconnected and detached in this one thread. FFinished
// must be set on each normal way out, since StopAndWait waits for it and Release decides by it.
void TCameraWorker::Execute()
{
    try
    {
        FCamera->AttachThread();
        FPumpMessages = FCamera->NeedsComThread();
    }
    catch (const std::exception& e)
    {
        Log(Text(tp::rscamerathreadinitializationfailed) + MessageOf(e));
        SetState(TWorkerState::wsFailed);
        FFinished.Set();
        return;
    }
    bool connected = false;
    try
    {
        Log(Text(tp::rsconnecting) + FCamera->Description());
        FCamera->Connect();
        const TCameraInfo& info = FCamera->Info;
        Log(platform::Format(Text(tp::rsconnectedsdxdpxs),
                             {info.Name, info.CameraXSize, info.CameraYSize, SensorTypeName(info.SensorType)}));
        // Polled before the state changes, so a window that sees wsConnected already finds the
        // first cooler reading if the driver gave one.
        PollCooler(true);
        SetState(TWorkerState::wsConnected);
        connected = true;
    }
    catch (const std::exception& e)
    {
        Log(Text(tp::rsconnectionfailed) + MessageOf(e));
        try
        {
            FCamera->Disconnect();
        }
        catch (const std::exception& e)
        {
            Log(Text(tp::rsdisconnecting) + MessageOf(e));
        }
        catch (...)
        {
            // Tidying up after the failed connection, which the log reports already.
        }
        SetState(TWorkerState::wsFailed);
    }
    if (connected)
    {
        try
        {
            RunLoop();
        }
        catch (const std::exception& e)
        {
            Log(Text(tp::rserror) + MessageOf(e));
        }
        Shutdown();
        SetState(TWorkerState::wsDisconnected);
    }
    try
    {
        FCamera->DetachThread();
    }
    catch (const std::exception& e)
    {
        Log(Text(tp::rserror) + MessageOf(e));
    }
    catch (...)
    {
        // The worker ends either way; a failure without a message has nothing to add to the log.
    }
    FFinished.Set();
}

void TCameraWorker::RunLoop()
{
    // One pass applies commands, polls the cooler and takes the driver's log, then does one piece
    // of work: an idle wait, a stream step or a single exposure. Capture errors end the pass, not
    // the loop.
    while (!FTerminated)
    {
        ProcessCommands();
        PollCooler(false);
        TakeDriverLog();
        if (!IsLive())
        {
            // Going idle clears the retry count and the frame rate, and a last tick of 0 keeps the
            // pause from being measured as a frame interval.
            FRetryCount = 0;
            StopStream();
            FFps = 0;
            FLastFrameTick = 0;
            Wait(200);
            continue;
        }
        try
        {
            // The stream takes no frame slots, so the frame count does not limit it.
            if (FStreamMode)
            {
                StreamStep();
                continue;
            }
            if (!TakeFrameSlot())
            {
                StopStream();
                SetPhase(TWorkerPhase::wpIdle);
                Wait(50);
                continue;
            }
            bool published = false;
            try
            {
                // Picks up commands that arrived during the cooler poll and log reading above, so
                // they apply to this exposure. The stream must end before a single exposure
                // starts.
                ProcessCommands();
                StopStream();
                published = RunExposure();
            }
            catch (...)
            {
                // The slot was taken before the exposure, so a failure returns it: a count of 5
                // goes to 4 and back to 5, and the count covers frames actually taken.
                GiveFrameSlotBack();
                throw;
            }
            // A frame clears the retries, so the limit of two applies to failures in a row. An
            // aborted exposure leaves them as they are.
            if (published)
                FRetryCount = 0;
            else
                GiveFrameSlotBack();
        }
        catch (const std::exception& e)
        {
            HandleCaptureError(MessageOf(e));
        }
    }
}

void TCameraWorker::Shutdown()
{
    try
    {
        StopStream();
    }
    catch (const std::exception& e)
    {
        Log(Text(tp::rserror) + MessageOf(e));
    }
    catch (...)
    {
        // The camera is disconnected next, which ends its stream too.
    }
    // Done before disconnecting, so what the driver reported so far stands in the log ahead of the
    // disconnect message.
    TakeDriverLog();
    try
    {
        FCamera->Disconnect();
        Log(Text(tp::rscameradisconnected));
    }
    catch (const std::exception& e)
    {
        Log(Text(tp::rsdisconnecting) + MessageOf(e));
    }
}

void TCameraWorker::TakeDriverLog()
{
    FDriverLog.clear();
    try
    {
        FCamera->TakeLog(FDriverLog);
    }
    catch (const std::exception& e)
    {
        Log(Text(tp::rserror) + MessageOf(e));
    }
    catch (...)
    {
        // Only the driver's collected lines are lost; the lines taken so far are logged below.
    }
    for (const std::string& line : FDriverLog)
        Log(line);
    FDriverLog.clear();
}

bool TCameraWorker::TakeFrameSlot()
{
    std::lock_guard lock(FStateLock);
    if (FFramesRemaining == 0)
        return false;
    if (FFramesRemaining > 0)
        --FFramesRemaining;
    return true;
}

void TCameraWorker::GiveFrameSlotBack()
{
    std::lock_guard lock(FStateLock);
    // 0 has to be included because the slot given back may have been the last one (1 to 0 and back
    // to 1). Negative means no limit and stays untouched.
    if (FFramesRemaining >= 0)
        ++FFramesRemaining;
}

// Decides between another try and the end of live view. With the camera still connected, the first
// two failures in a row raise the count to 1 and 2 and wait up to a second each; the third ends
// live view. Stream errors are not retried.
void TCameraWorker::HandleCaptureError(const std::string& message)
{
    SetPhase(TWorkerPhase::wpIdle);
    bool connected = false;
    try
    {
        connected = FCamera->Connected();
    }
    catch (...)
    {
        // A camera that cannot even say whether it is connected counts as disconnected: the
        // exposure is not retried, and the error that brought us here is logged below.
    }
    if (!FStreamMode && FRetryCount < 2 && connected)
    {
        ++FRetryCount;
        Log(Text(tp::rscaptureerror) + message + platform::Format(Text(tp::rsretryingtheexposure), {FRetryCount, 2}));
        Wait(1000);
        return;
    }
    FRetryCount = 0;
    Log(Text(tp::rscaptureerror) + message + Text(tp::rsliveviewstopped));
    {
        std::lock_guard lock(FStateLock);
        FLive = false;
    }
    try
    {
        StopStream();
    }
    catch (const std::exception& e)
    {
        Log(Text(tp::rserror) + MessageOf(e));
    }
    catch (...)
    {
        // Live view has stopped already (logged above); the stream ends with the next start.
    }
}

// --- commands ------------------------------------------------------------------------------------

void TCameraWorker::ProcessCommands()
{
    // The queue is swapped out under the lock and applied without it, so the window can go on
    // queuing during slow driver calls. Each command has its own catch, so a rejected setting does
    // not drop those after it.
    std::vector<TCamCommand> commands;
    {
        std::lock_guard lock(FStateLock);
        commands.swap(FCommands);
    }
    for (const TCamCommand& c : commands)
    {
        try
        {
            ApplyCommand(c);
        }
        catch (const std::exception& e)
        {
            Log(Text(tp::rssettingserror) + MessageOf(e));
        }
    }
}

void TCameraWorker::ApplyCommand(const TCamCommand& c)
{
    TAstroCamera& cam = *FCamera;
    switch (c.Kind)
    {
    case TCamCmdKind::ccExposure:
        // A running stream takes the new value at once; single exposures use it from the next
        // RunExposure on.
        FExposure = ClampExposure(c.FloatValue, cam.Caps.ExposureMin, cam.Caps.ExposureMax, FExposure);
        if (FStreaming)
            cam.SetVideoExposure(FExposure);
        break;
    case TCamCmdKind::ccGain:
        cam.SetGain(c.IntValue);
        break;
    case TCamCmdKind::ccOffset:
        cam.SetOffset(c.IntValue);
        break;
    case TCamCmdKind::ccReadoutMode:
        cam.SetReadoutMode(c.IntValue);
        break;
    case TCamCmdKind::ccUsbLimit:
        cam.SetUsbBandwidth(c.IntValue);
        break;
    case TCamCmdKind::ccBinning:
        cam.SetBinning(c.IntValue);
        break;
    case TCamCmdKind::ccROI:
    {
        int32_t x = c.IntValue, y = c.RoiY, w = c.RoiWidth, h = c.RoiHeight;
        const int32_t bin = std::max(1, cam.Bin);
        // The rectangle may have been chosen before a binning change that is applied first. From
        // bin 1 to bin 2, x = 100 and w = 640 become 50 and 320; fractions are cut off, and the
        // 64-bit product cannot overflow.
        if (c.RoiBin > 0 && c.RoiBin != bin)
        {
            x = int32_t(int64_t(x) * c.RoiBin / bin);
            y = int32_t(int64_t(y) * c.RoiBin / bin);
            w = int32_t(int64_t(w) * c.RoiBin / bin);
            h = int32_t(int64_t(h) * c.RoiBin / bin);
        }
        cam.SetFrame(x, y, w, h);
        break;
    }
    case TCamCmdKind::ccFullFrame:
        cam.ApplyBinning();
        break;
    case TCamCmdKind::ccCoolerOn:
        if (c.BoolValue)
            SwitchCoolerOn();
        else
            SwitchCoolerOff();
        break;
    case TCamCmdKind::ccTargetTemp:
        SetTarget(c.FloatValue);
        break;
    case TCamCmdKind::ccStreamMode:
        // Without video support the mode stays off. A stream that is running when the mode is
        // switched off is ended by the StopStream before the next exposure.
        FStreamMode = c.BoolValue && cam.Caps.CanVideo;
        break;
    // Nothing to apply: its presence in the queue makes RunExposure abort where it can, and the
    // loop then starts afresh.
    case TCamCmdKind::ccRestartExposure:
        break;
    case TCamCmdKind::ccCoolRamp:
        SetCoolRamp(c.BoolValue, c.FloatValue);
        break;
    }
}

bool TCameraWorker::QueueHoldsInterruption()
{
    std::lock_guard lock(FStateLock);
    return std::any_of(FCommands.begin(), FCommands.end(),
                       [](const TCamCommand& c) { return CommandInterruptsExposure(c.Kind); });
}

// --- exposures -----------------------------------------------------------------------------------

// Cameras that cannot abort finish what they run before a new exposure starts. False when the
// worker is stopped or live view is switched off meanwhile.
bool TCameraWorker::WaitUntilCameraIdle()
{
    const uint64_t start = Tick();
    const int64_t limit = IdleWaitLimitMs(FCamera->Caps.ExposureMax);
    for (;;)
    {
        TCameraState state;
        try
        {
            state = FCamera->ExposureState();
        }
        catch (...)
        {
            // When the state cannot be read, the wait is given up and StartExposure is left to
            // succeed or report the error.
            return true;
        }
        // Running out of time also returns true, so a driver that reports busy forever does not
        // hold up the worker: the exposure is tried anyway.
        if (!CameraBusy(state) || int64_t(Tick() - start) > limit)
            return true;
        if (FTerminated || !IsLive())
            return false;
        SetPhase(TWorkerPhase::wpWaitingImage);
        Wait(100);
    }
}

// A failing abort is logged and not passed on, so RunExposure can still rethrow the error that led
// here. Without abort support the camera runs on, and the next RunExposure waits for it first.
void TCameraWorker::AbortRunningExposure()
{
    if (FCamera->Caps.CanAbortExposure)
    {
        try
        {
            FCamera->AbortExposure();
        }
        catch (const std::exception& e)
        {
            Log(Text(tp::rsabortexposure) + MessageOf(e));
        }
    }
    SetPhase(TWorkerPhase::wpIdle);
}

// Takes one frame from start to publishing. True means a frame was read, even if publishing it
// failed; false means the exposure was given up on request; camera errors are thrown for RunLoop
// to handle.
bool TCameraWorker::RunExposure()
{
    const double e = FExposure;
    const bool canAbort = FCamera->Caps.CanAbortExposure;
    if (!canAbort && !WaitUntilCameraIdle())
        return false;
    // Taken before the driver call, so a slow start counts as exposure time; ImageReady still
    // decides when the frame is read.
    const uint64_t t0 = Tick();
    FCamera->StartExposure(e, true);
    const uint64_t took = Tick() - t0;
    if (took > 2000 && !FSlowStartWarned)
    {
        FSlowStartWarned = true;
        Log(platform::Format(Text(tp::rsstartingtheexposuretook), {double(took) / 1000.0}));
    }
    {
        std::lock_guard lock(FStateLock);
        FExposureStartTick = t0;
        FExposureSeconds = e;
        FWaitStartTick = 0;
        FPhase = TWorkerPhase::wpExposing;
    }
    bool waiting = false;
    uint64_t waitStart = 0;
    try
    {
        for (;;)
        {
            const double elapsed = double(Tick() - t0) / 1000.0;
            // Stopping and switching live view off end the exposure at any time. A queued command
            // does so only with more than 1 s left: in a 10 s exposure a new gain at 4 s aborts
            // it, while at 9.5 s the frame is finished and the gain applies to the next one.
            if (FTerminated || !IsLive() || (e - elapsed > 1 && canAbort && QueueHoldsInterruption()))
            {
                AbortRunningExposure();
                return false;
            }
            if (elapsed < e - 0.02)
            {
                // Sleeps in slices of at most 100 ms to notice requests, and stops about 20 ms
                // early to start polling. For 0.25 s the waits are about 100, 100 and 30 ms.
                const int64_t ms = std::clamp<int64_t>(platform::Round((e - elapsed) * 1000) - 20, 1, 100);
                Wait(ms);
                // The cooler is left alone in the last second, where a slow status call would
                // delay fetching the frame.
                if (e - elapsed > 1)
                    PollCooler(false);
                continue;
            }
            if (!waiting)
            {
                waiting = true;
                waitStart = Tick();
                std::lock_guard lock(FStateLock);
                FWaitStartTick = waitStart;
                FPhase = TWorkerPhase::wpWaitingImage;
            }
            if (FCamera->ImageReady())
            {
                const uint64_t tr = Tick();
                SetPhase(TWorkerPhase::wpDownloading);
                FCamera->ReadImage(*FWorkFrame);
                FWorkFrame->StartTick = t0;
                const uint64_t download = Tick() - tr;
                if (tr - waitStart > 5000 || download > 5000)
                    Log(platform::Format(Text(tp::rsframe1fswaitingforcamera),
                                         {e, double(tr - waitStart) / 1000.0, double(download) / 1000.0}));
                // The camera has delivered by now, so a failure while publishing is logged here
                // and not treated as a capture error, which would repeat the exposure.
                try
                {
                    PublishFrame();
                }
                catch (const std::exception& ex)
                {
                    Log(Text(tp::rserror) + MessageOf(ex));
                }
                SetPhase(TWorkerPhase::wpIdle);
                return true;
            }
            // Counted from the start of the exposure: a 10 s frame that is not ready is given up
            // after 70 s.
            if (elapsed > e + 60)
                throw ECameraError(Text(tp::rscameradidnotdeliveraframetimeout));
            if (FCamera->ExposureState() == TCameraState::csError)
                throw ECameraError(Text(tp::rscamerareportsanerror));
            const uint64_t waited = Tick() - waitStart;
            if (FPumpMessages)
                PumpMessages();
            // Polls quickly at first, for short delays to the frame, and slowly once it is late.
            // Sleep neither pumps messages nor reacts to FWakeEvent, hence the PumpMessages call
            // above.
            if (waited < 100)
                FClock.Sleep(2);
            else if (waited < 1000)
                FClock.Sleep(10);
            else
                Wait(50);
        }
    }
    catch (...)
    {
        AbortRunningExposure();
        throw;
    }
}

void TCameraWorker::StreamStep()
{
    if (!FStreaming)
    {
        FCamera->StartVideo(FExposure);
        // Set after StartVideo has returned, so a failed start leaves nothing for StopStream to
        // stop.
        FStreaming = true;
        FLastFrameTick = 0;
        FFps = 0;
        Log(Text(tp::rsvideostreamstarted));
    }
    {
        std::lock_guard lock(FStateLock);
        FWaitStartTick = 0;
        FPhase = TWorkerPhase::wpWaitingImage;
    }
    // No frame in this call is not an error: the step ends, and the loop looks at commands and
    // stop requests before trying again.
    if (FCamera->GetVideoFrame(*FWorkFrame, 100))
    {
        FWorkFrame->Exposure = FExposure;
        // The start is estimated backwards from the arrival: at tick 10000 with a 0.5 s exposure
        // it is 10000 - 500 - 150 = 9350. The signed type lets the result go below 0 before it is
        // limited.
        const int64_t start = int64_t(Tick()) - platform::Round(FExposure * 1000) - 150;
        FWorkFrame->StartTick = uint64_t(std::max<int64_t>(0, start));
        PublishFrame();
    }
    PollCooler(false);
}

void TCameraWorker::StopStream()
{
    if (!FStreaming)
        return;
    // Cleared before the driver call, so a StopVideo that fails is not called again by later
    // passes.
    FStreaming = false;
    try
    {
        FCamera->StopVideo();
        Log(Text(tp::rsvideostreamstopped));
    }
    catch (const std::exception& e)
    {
        Log(Text(tp::rsstoppingstream) + MessageOf(e));
    }
}

// A frame whose master was skipped would flow on looking calibrated: say so once when skipping
// starts and once when calibration works again.
void TCameraWorker::CalibrateWorkFrame()
{
    std::lock_guard lock(FCalibrationUse);
    if (!FCalibration)
        return;
    const bool ok = FCalibration->Apply(*FWorkFrame);
    if (!ok && !FCalibrationSkipped)
        Log(Text(tp::rscalibrationskipped));
    else if (ok && FCalibrationSkipped)
        Log(Text(tp::rscalibrationapplied));
    // Remembers the last outcome, so the results good, skipped, skipped, good log one line at the
    // second frame and one at the fourth.
    FCalibrationSkipped = !ok;
}

// Number, temperature and calibration are applied before the sinks see the frame, and the swap
// comes last, because after it the window may take the buffer.
void TCameraWorker::PublishFrame()
{
    if (FTerminated)
        return;
    ++FFrameCounter;
    FWorkFrame->FrameNumber = FFrameCounter;
    {
        std::lock_guard lock(FStateLock);
        // This is the reading of the last successful poll, not one made for this frame.
        FWorkFrame->Temperature = FCoolerStatus.Temperature;
    }
    CalibrateWorkFrame();
    {
        std::lock_guard lock(FSinkLock);
        // A sink that returns false is finished and drops out. Going backwards keeps the indices
        // valid, and the sink added last is called first. The sinks share one frame, so what one
        // changes the next one sees.
        for (size_t i = FSinks.size(); i-- > 0;)
            if (!FSinks[i]->Consume(*FWorkFrame))
                FSinks.erase(FSinks.begin() + ptrdiff_t(i));
    }
    {
        std::lock_guard lock(FFrameLock);
        std::swap(FWorkFrame, FLatestFrame);
        FNewFrame = true;
    }
    const uint64_t now = Tick();
    // 0 means there is no previous frame to measure from, and two frames within the same tick
    // would divide by zero.
    if (FLastFrameTick != 0 && FLastFrameTick < now)
    {
        const double rate = 1000.0 / double(now - FLastFrameTick);
        const double fps = FFps.load();
        // Smooths the rate: at 10 frames per second, a frame after 50 ms (a rate of 20) gives 0.8
        // * 10 + 0.2 * 20 = 12.
        FFps = fps == 0 ? rate : 0.8 * fps + 0.2 * rate;
    }
    FLastFrameTick = now;
}

// --- cooler --------------------------------------------------------------------------------------

TCameraStatus TCameraWorker::CoolerStatusCopy()
{
    std::lock_guard lock(FStateLock);
    return FCoolerStatus;
}

// Reads the cooler at most every 2 s unless forced, stores the status and moves a running ramp one
// step on. It is called from idle passes, long exposures and the stream, so ramps continue in all
// of them.
void TCameraWorker::PollCooler(bool force)
{
    const TCameraCaps& caps = FCamera->Caps;
    if (!caps.CanGetTemperature && !caps.CanSetTemperature)
        return;
    const uint64_t now = Tick();
    if (!force && now - FLastCoolerPoll < 2000)
        return;
    // Set before the driver call, so after a failure the unforced polls also keep their distance
    // of 2 s.
    FLastCoolerPoll = now;
    TCameraStatus status;
    try
    {
        status = FCamera->GetCoolerStatus();
    }
    catch (const std::exception& e)
    {
        // A lasting fault is logged once, until a poll succeeds again. The last good status stays
        // in place.
        if (!FCoolerErrorShown)
        {
            FCoolerErrorShown = true;
            Log(Text(tp::rserrorreadingcamerastate) + MessageOf(e));
        }
        return;
    }
    {
        std::lock_guard lock(FStateLock);
        FCoolerStatus = status;
    }
    FCoolerErrorShown = false;
    // A ramp step sends set points from the poll, outside any command: its driver errors are
    // reported like those of a cooler command and the loop goes on.
    try
    {
        RampStep(status);
    }
    catch (const std::exception& e)
    {
        Log(Text(tp::rssettingserror) + MessageOf(e));
    }
}

// Moves the set point towards the goal by rate times elapsed time, while keeping it from running
// more than 2 degrees ahead of the sensor. While warming it also decides when the cooler can be
// switched off.
void TCameraWorker::RampStep(const TCameraStatus& status)
{
    const double s = status.Temperature, p = status.CoolerPower;
    if (!status.CoolerOn)
    {
        FWarming = false;
        UpdateCoolPhase();
        return;
    }
    double goal, rate;
    if (FWarming)
    {
        // Warming heads for 20 degrees at the ramp rate, or at 2 degrees per minute when no ramp
        // is set.
        goal = 20;
        rate = FRampRate > 0 ? FRampRate : 2;
    }
    else
    {
        rate = FRampRate;
        goal = FTargetTemp;
        if (!(rate > 0) || std::isnan(goal) || std::isnan(FRampSetPoint) || goal == FRampSetPoint)
        {
            UpdateCoolPhase();
            return;
        }
    }
    // Reached with NaN only while warming, as the other branch has returned by then. Without a
    // sensor reading either, there is no starting point and the step is skipped.
    if (std::isnan(FRampSetPoint))
        FRampSetPoint = s;
    if (std::isnan(FRampSetPoint))
    {
        UpdateCoolPhase();
        return;
    }
    const uint64_t now = Tick();
    const double minutes = double(now - FRampTick) / 60000.0;
    // The early returns above do not update this tick, so the methods that start a ramp set it
    // themselves; otherwise the first step would cover the whole time since the last ramp.
    FRampTick = now;
    const double step = rate * minutes;
    double next;
    if (goal < FRampSetPoint)
    {
        // With set point 0, goal -10 and 2 degrees per minute, 2 s allow about -0.07. If the
        // sensor is still at 3, the limit s - 2 = 1 lies above the set point, and the outer min
        // holds it at 0 instead of raising it. Warming below is the mirror image.
        next = std::max(goal, FRampSetPoint - step);
        if (!std::isnan(s))
            next = std::min(FRampSetPoint, std::max(next, s - 2));
    }
    else
    {
        next = std::min(goal, FRampSetPoint + step);
        if (!std::isnan(s))
            next = std::max(FRampSetPoint, std::min(next, s + 2));
    }
    if (next != FRampSetPoint)
    {
        FCamera->SetTargetTemperature(next);
        // Recorded after the driver accepted it; if the call throws, the old value stays and the
        // next poll steps on from there.
        FRampSetPoint = next;
        // Exact comparison works because the last step takes the goal's own value from max or min.
        if (!FWarming && next == FTargetTemp)
            Log(platform::Format(Text(tp::rscoolergradualchangefinished), {FTargetTemp}));
    }
    if (FWarming)
    {
        bool ended = FRampSetPoint >= 20;
        // Low cooler power with the set point at or above the sensor means there is nothing left
        // to warm against. An unknown power or temperature does not end the warm-up here.
        if (!std::isnan(p) && p <= 5 && !std::isnan(s) && FRampSetPoint >= s)
            ended = true;
        if (std::isnan(s))
            FWarmLagTick = 0;
        else if (FRampSetPoint - s >= 1.7)
        {
            // Stepping stops 2 degrees ahead of the sensor, so a lasting gap of 1.7 or more shows
            // it no longer follows. In surroundings of 10 degrees the set point halts near 12, and
            // after a minute of that the warm-up ends without reaching 20.
            if (FWarmLagTick == 0)
                FWarmLagTick = now;
            else if (now - FWarmLagTick > 59999)
                ended = true;
        }
        else
            FWarmLagTick = 0;
        if (ended)
        {
            EndWarmUp(s);
            return;
        }
    }
    UpdateCoolPhase();
}

void TCameraWorker::EndWarmUp(double sensor)
{
    // Cleared before the forced poll below, which runs RampStep again; with warming still on, it
    // could end the warm-up a second time.
    FWarming = false;
    FCamera->SetCooler(false);
    // Forgotten, so that a later ramp does not start from the warm-up's end point.
    FRampSetPoint = kNaN;
    Log(platform::Format(Text(tp::rscoolerwarmedup), {sensor}));
    UpdateCoolPhase();
    PollCooler(true);
}

void TCameraWorker::SetTarget(double target)
{
    FTargetTemp = target;
    // During a warm-up the new target is only remembered, so it does not turn the set point back
    // down.
    if (FWarming)
    {
        UpdateCoolPhase();
        return;
    }
    const TCameraStatus status = CoolerStatusCopy();
    if (!(FRampRate > 0) || !status.CoolerOn)
    {
        FCamera->SetTargetTemperature(target);
        FRampSetPoint = target;
    }
    else
    {
        // Looks for a starting point in this order: the ramp's own set point, the one the driver
        // reports, the sensor temperature and last the target itself, which leaves nothing to
        // ramp.
        if (std::isnan(FRampSetPoint))
            FRampSetPoint = status.SetPoint;
        if (std::isnan(FRampSetPoint))
            FRampSetPoint = status.Temperature;
        if (std::isnan(FRampSetPoint))
            FRampSetPoint = target;
        FRampTick = Tick();
        if (FRampSetPoint != target)
            Log(platform::Format(Text(tp::rscoolertarget), {target, FRampRate}));
    }
    UpdateCoolPhase();
    PollCooler(true);
}

void TCameraWorker::SwitchCoolerOn()
{
    if (FWarming)
    {
        FWarming = false;
        Log(Text(tp::rscoolerwarmingupcancelled));
    }
    const TCameraStatus status = CoolerStatusCopy();
    const double s = status.Temperature;
    // Starts a ramp only when the target is more than 0.5 below the sensor. From 15 to -10 at 2
    // degrees per minute takes at least 12.5 minutes.
    if (FRampRate > 0 && !status.CoolerOn && !std::isnan(s) && !std::isnan(FTargetTemp) && FTargetTemp < s - 0.5)
    {
        FRampSetPoint = s;
        // Sent before the cooler is switched on, so it does not begin by pulling towards an older,
        // much colder set point.
        FCamera->SetTargetTemperature(s);
        FRampTick = Tick();
        Log(platform::Format(Text(tp::rscoolertarget), {FTargetTemp, FRampRate}));
    }
    FCamera->SetCooler(true);
    UpdateCoolPhase();
    PollCooler(true);
}

void TCameraWorker::SwitchCoolerOff()
{
    const TCameraStatus status = CoolerStatusCopy();
    const double s = status.Temperature, p = status.CoolerPower;
    // Warming up first makes sense only for a running cooler with a sensor known to be below 19.
    // An unknown power counts as cooling; a known power of 5 or less switches off at once.
    const bool warmUp = FWarmUpBeforeOff && status.CoolerOn && !std::isnan(s) && s < 19 && (std::isnan(p) || p > 5);
    if (warmUp)
    {
        // A second request to switch off leaves the running warm-up and its timing alone.
        if (!FWarming)
        {
            FWarming = true;
            FWarmLagTick = 0;
            if (std::isnan(FRampSetPoint))
                FRampSetPoint = status.SetPoint;
            // If the sensor never got near the set point, the warm-up starts at the sensor: set
            // point -10 with sensor 5 starts at 5, but with sensor -9 it starts at -10.
            if (std::isnan(FRampSetPoint) || FRampSetPoint < s - 2)
                FRampSetPoint = s;
            FRampTick = Tick();
            Log(platform::Format(Text(tp::rscoolerwarmingup), {FRampRate > 0 ? FRampRate : 2.0}));
        }
    }
    else
    {
        FWarming = false;
        FCamera->SetCooler(false);
    }
    UpdateCoolPhase();
    PollCooler(true);
}

void TCameraWorker::SetCoolRamp(bool warmUpBeforeOff, double rate)
{
    // Negative and NaN rates both become 0, which means no ramp.
    FRampRate = std::max(0.0, rate);
    FWarmUpBeforeOff = warmUpBeforeOff;
    // Turning the ramp off halfway sends the final target at once, since RampStep would no longer
    // move the set point there. A warm-up in progress is not disturbed.
    if (FRampRate == 0 && !FWarming && !std::isnan(FTargetTemp) && FTargetTemp != FRampSetPoint)
    {
        FCamera->SetTargetTemperature(FTargetTemp);
        FRampSetPoint = FTargetTemp;
    }
    UpdateCoolPhase();
}

// Publishes phase and target for the window, and has to be called after each change to the ramp
// fields, which themselves are used without a lock.
void TCameraWorker::UpdateCoolPhase()
{
    std::lock_guard lock(FStateLock);
    if (FWarming)
        FCoolPhase = TCoolPhase::cpWarming;
    else if (FRampRate > 0 && FCoolerStatus.CoolerOn && !std::isnan(FTargetTemp) && !std::isnan(FRampSetPoint) &&
             FTargetTemp != FRampSetPoint)
        FCoolPhase = TCoolPhase::cpRamp;
    else
        FCoolPhase = TCoolPhase::cpNone;
    FReportedTarget = FTargetTemp;
}

} // namespace capture
