/*
 * Runs a system video device as a camera with two sides that meet in a shared, locked state. The
 * capture thread opens the backend, then loops: it applies pending control requests, reads a raw
 * frame and swaps it in as the newest one. The camera side posts numbered requests and takes the
 * newest frame by a second swap, converting it outside the lock. Connect must succeed before
 * exposures or video; Disconnect ends the thread, or lets it go if it hangs.
 */
#include "capture/devices/uSysCamera.h"

#include "capture/core/uTxtCore.h"
#include "capture/core/uTxtDrivers.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "platform/os/System.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace capture
{

namespace
{

constexpr size_t kCaptureStack = size_t(4) << 20;
// Also bounds how long a quiet device delays the loop's next look at control requests and at
// termination.
constexpr int32_t kReadTimeoutMs = 500;
// Counts failures in a row: a ReadFrame that returns without throwing, even with no frame, starts
// the count again. With a 100 ms pause after each of the first four, the fifth sets Failed.
constexpr int32_t kFailuresToGiveUp = 5;
constexpr int32_t kRetryPauseMs = 100;

// The enumerator's value is the index into the three-element Ctl arrays, so a control with a value
// above 2 needs larger arrays.
size_t Slot(TSysCtl ctl)
{
    return size_t(ctl);
}

} // namespace

// The counter is in nanoseconds; dividing by 1000000 gives milliseconds. Frame arrival and
// exposure end are both measured on this clock, so they can be compared directly.
uint64_t SysCamTick()
{
    return uint64_t(platform::MonotonicCounter() / 1000000);
}

// ---- TSysCaptureThread ----

std::shared_ptr<TSysCaptureThread> TSysCaptureThread::Start(std::shared_ptr<TSysCamBackend> backend,
                                                            std::string formatKey, platform::TThread& handle)
{
    auto self = std::make_shared<TSysCaptureThread>();
    self->Backend = std::move(backend);
    self->FormatKey = std::move(formatKey);
    // The thread holds its own reference: it may outlive the camera that started it.
    handle = platform::StartThread([self] { self->Execute(); }, kCaptureStack);
    return self;
}

// Only the newest request per control is kept: two gain changes between frames reach the device as
// one, with the second value. The returned number lets ImageReady tell whether that request has
// been handled.
int32_t TSysCaptureThread::RequestControl(TSysCtl ctl, int32_t value, bool automatic)
{
    std::lock_guard<std::mutex> lock(Lock);
    const size_t i = Slot(ctl);
    CtlValue[i] = value;
    CtlAuto[i] = automatic;
    return ++CtlRequest[i];
}

// Only asks the thread to end. It cuts the retry pause short, but a running ReadFrame or Open has
// to return by itself first.
void TSysCaptureThread::Terminate()
{
    std::lock_guard<std::mutex> lock(Lock);
    terminated_ = true;
    changed_.notify_all();
}

bool TSysCaptureThread::WaitReady(int32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(Lock);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return ready_; });
}

bool TSysCaptureThread::WaitFinished(int32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(Lock);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return finished_; });
}

// The flag stays set when a frame arrives before the wait begins, so that wake-up is not lost. It
// may also stand for a frame already taken, so callers check the frame state again afterwards.
void TSysCaptureThread::WaitFrame(int32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(Lock);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return frameSignal_ || finished_; });
    frameSignal_ = false; // an automatic-reset event
}

void TSysCaptureThread::Signal(bool& flag)
{
    std::lock_guard<std::mutex> lock(Lock);
    flag = true;
    changed_.notify_all();
}

// Falls back to the best format when the stored key matches none. On failure OpenError is made
// non-empty, because Connect recognises a failed opening by that text alone.
bool TSysCaptureThread::OpenBackend()
{
    try
    {
        Backend->Open();
        FormatIndex = SysCamFindFormat(Backend->Formats, FormatKey);
        if (FormatIndex < 0)
            FormatIndex = SysCamBestFormat(Backend->Formats);
        if (FormatIndex < 0)
            throw ESysCamError(utxtdrivers::rssyscamnoformat.Text);
        Backend->SetFormat(FormatIndex);
        return true;
    }
    catch (const std::exception& e)
    {
        OpenError = e.what();
        if (OpenError.empty())
            OpenError = utxtdrivers::rssyscamnotopen.Text;
    }
    // Opening may have failed halfway, so the backend is closed here; an error from Close must not
    // replace the one already stored.
    try
    {
        Backend->Close();
    }
    catch (const std::exception&)
    {
    }
    return false;
}

// Runs on the capture thread between reads. The request is copied under the lock, but the device
// call is made without it, so a slow driver does not block the camera side.
void TSysCaptureThread::ApplyControls()
{
    for (TSysCtl ctl : {TSysCtl::scExposure, TSysCtl::scGain, TSysCtl::scBrightness})
    {
        const size_t i = Slot(ctl);
        int32_t request, value;
        bool automatic;
        {
            std::lock_guard<std::mutex> lock(Lock);
            request = CtlRequest[i];
            value = CtlValue[i];
            automatic = CtlAuto[i];
            if (request == CtlApplied[i])
                continue;
        }
        try
        {
            Backend->SetControl(ctl, value, automatic);
        }
        catch (const std::exception& e)
        {
            std::lock_guard<std::mutex> lock(Lock);
            LogLines.push_back(e.what());
        }
        // A failed request counts as applied too, otherwise it would be retried before each frame
        // and ImageReady would keep waiting. The copied number is stored, not the current one: if
        // request 5 arrived while 4 was being set, 5 is still pending for the next pass.
        std::lock_guard<std::mutex> lock(Lock);
        CtlApplied[i] = request;
        CtlFrame[i] = FrameCount;
    }
}

void TSysCaptureThread::Execute()
{
    if (!OpenBackend())
    {
        std::lock_guard<std::mutex> lock(Lock);
        ready_ = true;
        finished_ = true;
        changed_.notify_all();
        return;
    }
    // A successful opening is announced only now, when the formats, ranges and FormatIndex that
    // Connect reads are filled in.
    Signal(ready_);
    int32_t failures = 0;
    while (!terminated_)
    {
        ApplyControls();
        bool got = false;
        try
        {
            got = Backend->ReadFrame(Work, kReadTimeoutMs);
            failures = 0;
        }
        catch (const std::exception& e)
        {
            ++failures;
            std::unique_lock<std::mutex> lock(Lock);
            ErrorText = e.what();
            if (failures >= kFailuresToGiveUp)
                Failed = true;
            if (Failed)
                break;
            // A pause that Terminate cuts short.
            changed_.wait_for(lock, std::chrono::milliseconds(kRetryPauseMs), [this] { return terminated_.load(); });
            continue;
        }
        if (got)
        {
            std::lock_guard<std::mutex> lock(Lock);
            // Work receives the previous Latest buffer for the next read. A frame nobody took is
            // thereby dropped, yet FrameCount still counts it.
            std::swap(Work, Latest);
            ++FrameCount;
            LastFrameTick = SysCamTick();
            LastFrameUtc = NowUtc();
            frameSignal_ = true;
            changed_.notify_all();
        }
    }
    // Flush and Close have separate handlers so that a failing Flush does not keep the device from
    // being closed.
    try
    {
        Backend->Flush();
    }
    catch (const std::exception&)
    {
    }
    try
    {
        Backend->Close();
    }
    catch (const std::exception&)
    {
    }
    Signal(finished_); // wakes a waiting reader too
}

// ---- TSysCamera ----

TSysCamera::TSysCamera(std::string deviceId, std::string displayName, std::string formatKey, bool mono,
                       TSysCamEnvironment environment)
    : DeviceId(std::move(deviceId)), DisplayName(std::move(displayName)), FormatKey(std::move(formatKey)), Mono(mono),
      env_(std::move(environment))
{
}

TSysCamera::~TSysCamera()
{
    Disconnect();
}

void TSysCamera::ApplyFrame()
{
    // Nothing goes to the device: the region is cut out of each frame while converting.
    Bin = 1;
}

std::string TSysCamera::Description()
{
    return platform::Format(utxtdrivers::rssystemcamera.Text,
                            {SysCamBackendName(), DisplayName.empty() ? DeviceId : DisplayName});
}

// Looks for the stored id first, then for the display name, which finds a device whose id has
// changed. With neither stored, the first device is taken. An unmatched id is still returned for a
// direct try, unless devices were listed and the name merely repeats the id; then the result is
// empty and Connect reports no camera.
std::string TSysCamera::FindDevice()
{
    std::string id = DeviceId;
    TSysCamDevices list;
    try
    {
        list = env_.EnumDevices();
    }
    catch (const std::exception&)
    {
        list.clear();
    }
    bool found = false;
    for (const TSysCamDevice& d : list)
        if (platform::SameText(d.Id, id))
        {
            found = true;
            if (DisplayName.empty())
                DisplayName = d.Name;
        }
    if (!found && !DisplayName.empty())
        for (const TSysCamDevice& d : list)
            if (platform::SameText(d.Name, DisplayName))
            {
                id = d.Id;
                found = true;
                break;
            }
    if (!found)
    {
        if (DeviceId.empty() && DisplayName.empty() && !list.empty())
        {
            id = list[0].Id;
            DisplayName = list[0].Name;
        }
        else if (!list.empty() && DisplayName == DeviceId)
            id.clear();
    }
    return id;
}

void TSysCamera::Connect()
{
    Disconnect();
    const std::string id = FindDevice();
    if (id.empty())
        throw ECameraError(utxtdrivers::rsnosystemcamera.Text);
    Backend = env_.CreateBackend(id);
    platform::TThread handle;
    std::shared_ptr<TSysCaptureThread> thread = TSysCaptureThread::Start(Backend, FormatKey, handle);
    if (!thread->WaitReady(env_.OpenTimeoutMs))
    {
        // The thread keeps the backend; it ends by itself once the device lets it go.
        thread->Terminate();
        handle.Detach();
        Backend.reset();
        throw ECameraError(utxtdrivers::rssyscamnoresponse.Text);
    }
    // The thread has already left Execute's opening branch here, so Join does not wait on the
    // device.
    if (!thread->OpenError.empty())
    {
        handle.Join();
        Backend.reset();
        throw ECameraError(thread->OpenError);
    }
    CaptureThread = thread;
    handle_ = std::move(handle);
    Format = Backend->Formats[size_t(thread->FormatIndex)];
    DeviceId = id;
    if (!Backend->FriendlyName.empty())
        DisplayName = Backend->FriendlyName;

    ResetInfo();
    Info.Name = DisplayName;
    Info.Description = SysCamFormatName(Format);
    Info.DriverInfo = SysCamBackendName();
    Info.SensorName = Format.FourCC;
    Info.CameraXSize = Format.Width;
    Info.CameraYSize = Format.Height;
    const TSysPix kind = SysCamPixelKind(Format.FourCC);
    Info.SensorType =
        Mono || kind == TSysPix::spGrey8 || kind == TSysPix::spGrey16 ? TSensorType::stMono : TSensorType::stColor;
    Info.MaxADU = kind == TSysPix::spGrey16 ? 65535 : 255;
    Caps.CanAbortExposure = true;
    Caps.CanVideo = true;
    Caps.MaxBinX = Caps.MaxBinY = 1;
    const TSysCtlRange& er = Backend->ExposureRange;
    if (er.Available)
    {
        Caps.ExposureMin = Backend->ControlToSeconds(er.Min);
        Caps.ExposureMax = Backend->ControlToSeconds(er.Max);
        // A backend whose larger control values mean shorter times would give the limits in
        // reverse order.
        if (Caps.ExposureMin > Caps.ExposureMax)
            std::swap(Caps.ExposureMin, Caps.ExposureMax);
    }
    else
    {
        Caps.ExposureMin = 0.001;
        Caps.ExposureMax = 60;
    }
    // Differs from ordinary control values, so the first ApplyExposure sends its request instead
    // of taking the exposure as already set.
    ExposureCtl = 2147483647;
    const TSysCtlRange& gr = Backend->GainRange;
    Caps.HasGain = gr.Available;
    Caps.GainMin = gr.Min;
    Caps.GainMax = gr.Max;
    Gain = gr.Default;
    const TSysCtlRange& br = Backend->BrightnessRange;
    Caps.HasOffset = br.Available;
    Caps.OffsetMin = br.Min;
    Caps.OffsetMax = br.Max;
    Offset = br.Default;
    // DoSetGain ignores the value unless CaptureThread and Caps.HasGain are set, so this has to
    // come after both.
    if (Caps.HasGain)
        SetGain(Gain);
    // A new capture thread starts its request and frame numbers at zero; numbers kept from an
    // earlier connection would make ImageReady and DoGetVideoFrame wait for counts not yet
    // reached.
    ExposureSeq = 0;
    StartFrameCount = 0;
    LastDelivered = 0;
    Bin = 1;
    ApplyBinning();
}

void TSysCamera::Disconnect()
{
    if (CaptureThread)
    {
        CaptureThread->Terminate();
        if (CaptureThread->WaitFinished(env_.StopTimeoutMs))
            handle_.Join();
        else
            handle_.Detach(); // still in a read: it frees itself and the backend when it ends
        CaptureThread.reset();
    }
    Backend.reset();
}

// Turns false once the thread has given up reading, although CaptureThread stays in place until
// Disconnect.
bool TSysCamera::Connected()
{
    if (!CaptureThread)
        return false;
    std::lock_guard<std::mutex> lock(CaptureThread->Lock);
    return !CaptureThread->Failed;
}

int32_t TSysCamera::DoSetGain(int32_t value)
{
    if (!CaptureThread || !Caps.HasGain)
        return Gain;
    CaptureThread->RequestControl(TSysCtl::scGain, value, false);
    return value;
}

int32_t TSysCamera::DoSetOffset(int32_t value)
{
    // The camera's offset is the device's brightness.
    if (!CaptureThread || !Caps.HasOffset)
        return Offset;
    CaptureThread->RequestControl(TSysCtl::scBrightness, value, false);
    return value;
}

TCameraStatus TSysCamera::GetCoolerStatus()
{
    return TCameraStatus{};
}

void TSysCamera::RequireThread() const
{
    if (!CaptureThread)
        throw ECameraError(utxtdrivers::rssyscamnotopen.Text);
}

void TSysCamera::ApplyExposure(double seconds)
{
    LastExposure = seconds;
    if (!CaptureThread || !Backend || !Backend->ExposureRange.Available)
        return;
    const TSysCtlRange& r = Backend->ExposureRange;
    const int32_t c = std::clamp(Backend->SecondsToControl(seconds), r.Min, r.Max);
    LastExposure = Backend->ControlToSeconds(c); // what the device will really use
    // An unchanged value sends no request, so ImageReady need not skip further frames for it.
    if (c != ExposureCtl)
    {
        ExposureCtl = c;
        ExposureSeq = CaptureThread->RequestControl(TSysCtl::scExposure, c, false);
    }
}

void TSysCamera::StartExposure(double seconds, bool)
{
    RequireThread();
    ApplyExposure(seconds);
    {
        std::lock_guard<std::mutex> lock(CaptureThread->Lock);
        StartFrameCount = CaptureThread->FrameCount;
    }
    // Uses the requested time, not the clamped one: 2.5 s ends 2500 ms from now, and a negative
    // time ends at once.
    ExposureEndTick = SysCamTick() + uint64_t(std::max<int64_t>(platform::Round(seconds * 1000), 0));
}

// Ready when the exposure request has been handled, enough frames have followed, the last one
// arrived after the exposure's end and it has not been taken yet.
bool TSysCamera::ImageReady()
{
    if (!CaptureThread)
        return false;
    TSysCaptureThread& t = *CaptureThread;
    std::lock_guard<std::mutex> lock(t.Lock);
    const size_t e = Slot(TSysCtl::scExposure);
    if (t.CtlApplied[e] < ExposureSeq)
        return false;
    // Example: started at count 10 and applied at count 12, need becomes 13. Frame 13 may have
    // been exposed partly with the old setting, so frame 14 is the first accepted.
    int64_t need = StartFrameCount;
    // The frame during which the change was applied is skipped as well.
    if (ExposureSeq > 0 && t.CtlFrame[e] + 1 > need)
        need = t.CtlFrame[e] + 1;
    return t.FrameCount > need && t.LastFrameTick >= ExposureEndTick && t.Latest.DataSize > 0;
}

TCameraState TSysCamera::ExposureState()
{
    if (!CaptureThread)
        return TCameraState::csIdle;
    {
        std::lock_guard<std::mutex> lock(CaptureThread->Lock);
        if (CaptureThread->Failed)
            return TCameraState::csError;
    }
    return SysCamTick() < ExposureEndTick ? TCameraState::csExposing : TCameraState::csIdle;
}

void TSysCamera::DoReadImage(TQVFrame& frame)
{
    RequireThread();
    CopyLatest(frame);
}

// The stream has been running since Connect, so only the exposure is set. DoGetVideoFrame does not
// wait for the change as ImageReady does; the next frames may still have the old exposure.
void TSysCamera::StartVideo(double seconds)
{
    RequireThread();
    ApplyExposure(seconds);
}

void TSysCamera::SetVideoExposure(double seconds)
{
    ApplyExposure(seconds);
}

// Shared by single exposures and video. Needs CaptureThread to be set, which both callers check
// through RequireThread.
void TSysCamera::CopyLatest(TQVFrame& frame)
{
    platform::TDateTime utc;
    {
        TSysCaptureThread& t = *CaptureThread;
        std::lock_guard<std::mutex> lock(t.Lock);
        std::swap(ConvBuf, t.Latest);
        // The buffer handed back holds an old frame; zero marks it as empty, so neither ImageReady
        // nor DoGetVideoFrame offers it again.
        t.Latest.DataSize = 0; // taken
        LastDelivered = t.FrameCount;
        utc = t.LastFrameUtc;
    }
    if (ConvBuf.DataSize <= 0)
        throw ECameraError(utxtcore::rscameradidnotdeliveraframe.Text);
    // The region was chosen for the connected format's size and could lie outside a frame of
    // another size.
    if (ConvBuf.Width != Format.Width || ConvBuf.Height != Format.Height)
        throw ECameraError(
            platform::Format(utxtdrivers::rscameraframesizechanged.Text, {ConvBuf.Width, ConvBuf.Height}));
    SysCamConvert(ConvBuf, Mono, {StartX, StartY, StartX + NumX, StartY + NumY}, frame);
    // TDateTime counts days, hence 86400000 ms per day. The arrival time less the exposure gives
    // the start: a 2 s frame is dated 2000 ms before it arrived.
    ExposureStartUtc = utc - double(platform::Round(LastExposure * 1000)) / 86400000.0;
    frame.BinX = frame.BinY = 1;
    frame.StartX = StartX;
    frame.StartY = StartY;
    frame.BayerOffsetX = frame.BayerOffsetY = 0;
    frame.DateObs = ExposureStartUtc;
}

bool TSysCamera::DoGetVideoFrame(TQVFrame& frame, int32_t timeoutMs)
{
    RequireThread();
    const uint64_t t0 = SysCamTick();
    TSysCaptureThread& t = *CaptureThread;
    for (;;)
    {
        bool have, failed;
        std::string error;
        {
            std::lock_guard<std::mutex> lock(t.Lock);
            have = t.FrameCount > LastDelivered && t.Latest.DataSize > 0;
            failed = t.Failed;
            error = failed ? t.ErrorText : std::string();
        }
        // Checked before the failure, so a good frame still waiting is delivered before the error
        // is raised.
        if (have)
        {
            CopyLatest(frame);
            return true;
        }
        if (failed)
            throw ECameraError(error);
        const uint64_t passed = SysCamTick() - t0;
        if (passed >= uint64_t(std::max(timeoutMs, 0)))
            return false;
        // Waits only for the time left: with 1000 ms allowed and 300 passed, 700 ms. The loop then
        // looks again, since a wake-up alone does not prove a new frame.
        t.WaitFrame(std::max<int32_t>(int32_t(uint64_t(timeoutMs) - passed), 1));
    }
}

// Moves the messages of failed control settings to the caller; clearing under the same lock means
// each is handed over once and none added meanwhile is lost.
void TSysCamera::DoTakeLog(std::vector<std::string>& lines)
{
    if (!CaptureThread)
        return;
    std::lock_guard<std::mutex> lock(CaptureThread->Lock);
    lines.insert(lines.end(), CaptureThread->LogLines.begin(), CaptureThread->LogLines.end());
    CaptureThread->LogLines.clear();
}

} // namespace capture
