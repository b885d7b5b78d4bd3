/*
 * Drives a camera and the filter wheel on its port through a library bound at run time into one
 * function table. Connect opens a handle and reads the capabilities; StartExposure then hands the
 * frame to a TQhyExpThread, which reads into the camera's Buffer, and DoReadImage converts that
 * buffer. Video reopens the handle in stream mode 1 and polls for frames. The wheel has no handle
 * of its own and borrows that of the registered active camera. QhyUnitLock guards that
 * registration, SdkLock keeps exposure, cooler and wheel calls apart; where both are held,
 * QhyUnitLock is taken first.
 */
#include "capture/devices/uQhyCamera.h"

#include "capture/core/uTxtDrivers.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "platform/os/System.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace capture
{

namespace
{

using namespace utxtdrivers;
using THandle = void*;

// Entry points, declared from the library's documented calling conventions.
struct TQhyApi
{
    uint32_t (*InitQHYCCDResource)() = nullptr;
    uint32_t (*ScanQHYCCD)() = nullptr;
    uint32_t (*GetQHYCCDId)(uint32_t index, char* id) = nullptr;
    uint32_t (*GetQHYCCDModel)(char* id, char* model) = nullptr;
    THandle (*OpenQHYCCD)(char* id) = nullptr;
    uint32_t (*CloseQHYCCD)(THandle h) = nullptr;
    uint32_t (*SetQHYCCDStreamMode)(THandle h, uint8_t mode) = nullptr;
    uint32_t (*InitQHYCCD)(THandle h) = nullptr;
    uint32_t (*IsQHYCCDControlAvailable)(THandle h, int control) = nullptr;
    uint32_t (*SetQHYCCDParam)(THandle h, int control, double value) = nullptr;
    double (*GetQHYCCDParam)(THandle h, int control) = nullptr;
    uint32_t (*GetQHYCCDParamMinMaxStep)(THandle h, int control, double* min, double* max, double* step) = nullptr;
    uint32_t (*SetQHYCCDResolution)(THandle h, uint32_t x, uint32_t y, uint32_t w, uint32_t hgt) = nullptr;
    uint32_t (*SetQHYCCDBinMode)(THandle h, uint32_t bx, uint32_t by) = nullptr;
    uint32_t (*SetQHYCCDBitsMode)(THandle h, uint32_t bits) = nullptr;
    uint32_t (*GetQHYCCDMemLength)(THandle h) = nullptr;
    uint32_t (*ExpQHYCCDSingleFrame)(THandle h) = nullptr;
    uint32_t (*GetQHYCCDSingleFrame)(THandle h, uint32_t* w, uint32_t* hgt, uint32_t* bpp, uint32_t* channels,
                                     uint8_t* buffer) = nullptr;
    uint32_t (*CancelQHYCCDExposingAndReadout)(THandle h) = nullptr;
    uint32_t (*BeginQHYCCDLive)(THandle h) = nullptr;
    uint32_t (*GetQHYCCDLiveFrame)(THandle h, uint32_t* w, uint32_t* hgt, uint32_t* bpp, uint32_t* channels,
                                   uint8_t* buffer) = nullptr;
    uint32_t (*StopQHYCCDLive)(THandle h) = nullptr;
    uint32_t (*GetQHYCCDChipInfo)(THandle h, double* chipW, double* chipH, uint32_t* imageW, uint32_t* imageH,
                                  double* pixelW, double* pixelH, uint32_t* bpp) = nullptr;
    uint32_t (*SetQHYCCDDebayerOnOff)(THandle h, bool on) = nullptr;
    uint32_t (*SetQHYCCDSingleFrameTimeOut)(THandle h, uint32_t ms) = nullptr;
    uint32_t (*GetQHYCCDNumberOfReadModes)(THandle h, uint32_t* count) = nullptr;
    uint32_t (*GetQHYCCDReadModeName)(THandle h, uint32_t mode, char* name) = nullptr;
    uint32_t (*SetQHYCCDReadMode)(THandle h, uint32_t mode) = nullptr;
    uint32_t (*SendOrder2QHYCCDCFW)(THandle h, char* order, uint32_t length) = nullptr;
    uint32_t (*GetQHYCCDCFWStatus)(THandle h, char* status) = nullptr;
    uint32_t (*IsQHYCCDCFWPlugged)(THandle h) = nullptr;
    // optional
    void (*EnableQHYCCDLogFile)(bool on) = nullptr;
    void (*SetQHYCCDLogLevel)(uint8_t level) = nullptr;
    void (*SetQHYCCDLogPath)(char* folder) = nullptr;
    uint32_t (*ReleaseQHYCCDResource)() = nullptr;
};

TQhyApi Api;
// Guards Loaded, LibraryPath and the two log settings, and makes concurrent first calls of
// QhyLoadSdk load the library once.
std::mutex QhyLoaderLock;
// Guards QhyActiveCamera. The wheel keeps it locked for as long as it uses the camera, and the
// camera needs it to deregister, so the camera cannot go away in the middle of a wheel command.
std::mutex QhyUnitLock;
bool Loaded = false;
std::string LibraryPath;
int32_t QhyLogLevel = 0;
std::string QhyLogFolder;
TQhyCamera* QhyActiveCamera = nullptr;

// Codes from here up count as failures where the library's answer is more than a plain yes or no:
// the start of an exposure and the buffer length.
constexpr uint32_t kFailure = 0xFFFFFF00u;
constexpr int64_t kMaxBufferBytes = TQVFrame::kMaxSamples * 2;

// Releases the library's resources when the program ends.
struct TQhyUnitEnd
{
    // UnitEnd is defined after the lock, the table and the strings, so it is destroyed before them
    // and may still use them here.
    ~TQhyUnitEnd()
    {
        std::lock_guard lock(QhyLoaderLock);
        if (Loaded && Api.ReleaseQHYCCDResource)
            Api.ReleaseQHYCCDResource();
        LibraryPath.clear();
        QhyLogFolder.clear();
    }
} UnitEnd;

class TSystemClock : public TQhyClock
{
public:
    // Ticks are milliseconds: the callers add and compare amounts such as seconds * 1000 or 15000.
    uint64_t Tick() override { return uint64_t(platform::MonotonicCounter() / 1000000); }
    void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TSystemClock SystemClock;
// Holds a borrowed pointer: a clock given to QhySetClock must live as long as a thread or a wait
// may use it.
std::atomic<TQhyClock*> Clock{&SystemClock};

// Treats every nonzero code as an error and names the failed step in the text. It does not suit
// ExpQHYCCDSingleFrame, where some nonzero codes are good starts.
void QhyCheck(uint32_t code, const std::string& step)
{
    if (code != 0)
        throw ECameraError(platform::Format(rsqhyerror.Text, {step, code}));
}

// The library's parameter read; its "no value" answer becomes NaN.
double ParamValue(double v)
{
    // 4294967295.0 is 0xFFFFFFFF read as a double. The NaN can be told from a real reading later,
    // and ToInt turns it into 0.
    return v >= 4294967295.0 ? std::nan("") : v;
}

int32_t ToInt(double v)
{
    if (!std::isfinite(v))
        return 0;
    // Clamping comes before the cast because converting a double outside the int32_t range is
    // undefined behaviour.
    return int32_t(platform::Round(std::clamp(v, double(INT32_MIN), double(INT32_MAX))));
}

int32_t ToInt(uint32_t v)
{
    return int32_t(std::min<uint32_t>(v, uint32_t(INT32_MAX)));
}

// The library takes plain char pointers, so the text is copied into a writable, zero-terminated
// buffer that the caller keeps alive during the call.
std::vector<char> CText(const std::string& s)
{
    std::vector<char> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// Whether a frame of the size the library reports fits into the buffer it was read into.
bool FrameFits(uint32_t w, uint32_t h, uint32_t bpp, size_t bufferSize)
{
    // The product is formed in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and seem to fit.
    // A 4000 x 3000 frame at 16 bits needs 24,000,000 bytes.
    const uint64_t bytes = uint64_t(w) * h * (bpp > 8 ? 2 : 1);
    return w >= 1 && h >= 1 && bytes <= bufferSize && uint64_t(w) * h <= uint64_t(TQVFrame::kMaxSamples);
}

} // namespace

void QhySetClock(TQhyClock* clock)
{
    Clock = clock ? clock : &SystemClock;
}

TQhyClock& QhyClock()
{
    return *Clock.load();
}

void QhySetLogging(int32_t level, const std::string& folder)
{
    // The settings are just stored. QhyLoadSdk reads them while it loads the library, so a call
    // after a successful load changes nothing.
    std::lock_guard lock(QhyLoaderLock);
    QhyLogLevel = level;
    QhyLogFolder = folder;
}

void QhyLoadSdk()
{
    std::lock_guard lock(QhyLoaderLock);
    if (Loaded)
        return;
    LibraryPath.clear();
    const platform::TDynLib* lib = SdkFindAndLoad(kQhyLibraryName, SdkVendorFolder(TSdkVendor::sdkQhy), LibraryPath);
    if (!lib)
        throw ECameraError(SdkNotFoundText(kQhyLibraryName));
    // The functions are bound into a local table first, so an exception halfway leaves Api as it
    // was.
    TQhyApi a;
    const std::string n = kQhyLibraryName;
// The macro makes the symbol's text and the field from the same word, so the two cannot drift
// apart.
#define QHY_REQUIRE(NAME) SdkRequire(*lib, n, #NAME, a.NAME)
    QHY_REQUIRE(InitQHYCCDResource);
    QHY_REQUIRE(ScanQHYCCD);
    QHY_REQUIRE(GetQHYCCDId);
    QHY_REQUIRE(GetQHYCCDModel);
    QHY_REQUIRE(OpenQHYCCD);
    QHY_REQUIRE(CloseQHYCCD);
    QHY_REQUIRE(SetQHYCCDStreamMode);
    QHY_REQUIRE(InitQHYCCD);
    QHY_REQUIRE(IsQHYCCDControlAvailable);
    QHY_REQUIRE(SetQHYCCDParam);
    QHY_REQUIRE(GetQHYCCDParam);
    QHY_REQUIRE(GetQHYCCDParamMinMaxStep);
    QHY_REQUIRE(SetQHYCCDResolution);
    QHY_REQUIRE(SetQHYCCDBinMode);
    QHY_REQUIRE(SetQHYCCDBitsMode);
    QHY_REQUIRE(GetQHYCCDMemLength);
    QHY_REQUIRE(ExpQHYCCDSingleFrame);
    QHY_REQUIRE(GetQHYCCDSingleFrame);
    QHY_REQUIRE(CancelQHYCCDExposingAndReadout);
    QHY_REQUIRE(BeginQHYCCDLive);
    QHY_REQUIRE(GetQHYCCDLiveFrame);
    QHY_REQUIRE(StopQHYCCDLive);
    QHY_REQUIRE(GetQHYCCDChipInfo);
    QHY_REQUIRE(SetQHYCCDDebayerOnOff);
    QHY_REQUIRE(SetQHYCCDSingleFrameTimeOut);
    QHY_REQUIRE(GetQHYCCDNumberOfReadModes);
    QHY_REQUIRE(GetQHYCCDReadModeName);
    QHY_REQUIRE(SetQHYCCDReadMode);
    QHY_REQUIRE(SendOrder2QHYCCDCFW);
    QHY_REQUIRE(GetQHYCCDCFWStatus);
    QHY_REQUIRE(IsQHYCCDCFWPlugged);
#undef QHY_REQUIRE
    // These four may be missing from a library. Their pointers then stay null, which is why each
    // call of them is preceded by a test.
    lib->Bind("EnableQHYCCDLogFile", a.EnableQHYCCDLogFile);
    lib->Bind("SetQHYCCDLogLevel", a.SetQHYCCDLogLevel);
    lib->Bind("SetQHYCCDLogPath", a.SetQHYCCDLogPath);
    lib->Bind("ReleaseQHYCCDResource", a.ReleaseQHYCCDResource);
    Api = a;
    // Logging is set up before InitQHYCCDResource so that it is already in force while the library
    // initializes.
    if (QhyLogLevel > 0)
    {
        if (Api.SetQHYCCDLogPath && !QhyLogFolder.empty())
        {
            std::vector<char> folder = CText(QhyLogFolder);
            Api.SetQHYCCDLogPath(folder.data());
        }
        if (Api.SetQHYCCDLogLevel)
            Api.SetQHYCCDLogLevel(uint8_t(std::min(QhyLogLevel, 255)));
        if (Api.EnableQHYCCDLogFile)
            Api.EnableQHYCCDLogFile(true);
    }
    if (Api.InitQHYCCDResource() != 0)
        throw ECameraError(rsqhysdkinitfailed.Text);
    // Set last, so that after a failed initialization the next call tries the whole load again
    // instead of returning early.
    Loaded = true;
}

std::string QhyLibraryPath()
{
    std::lock_guard lock(QhyLoaderLock);
    return LibraryPath;
}

TNativeCamArray QhyEnumCameras()
{
    TNativeCamArray result;
    QhyLoadSdk();
    const uint32_t n = Api.ScanQHYCCD();
    // Both 0 and 0xFFFFFFFF lead to an empty list; without the second test the error code would be
    // taken for a count of cameras.
    if (n == 0 || n == 0xFFFFFFFFu)
        return result;
    for (uint32_t i = 0; i < n && i < 256; ++i)
    {
        char id[96] = {};
        if (Api.GetQHYCCDId(i, id) != 0)
            continue;
        const std::string idText = SdkBoundedText(id, sizeof id);
        char model[96] = {};
        std::vector<char> idArg = CText(idText);
        std::string modelText;
        if (Api.GetQHYCCDModel(idArg.data(), model) == 0)
            modelText = SdkBoundedText(model, sizeof model);
        // The caption joins model and id, so model "M" with id "M-1" shows as "M (M-1)"; without a
        // model name the id stands alone.
        result.push_back({idText, modelText.empty() ? idText : modelText + " (" + idText + ")"});
    }
    return result;
}

void QhySetActiveCamera(TQhyCamera* camera, bool active)
{
    std::lock_guard lock(QhyUnitLock);
    if (active)
        QhyActiveCamera = camera;
    else if (QhyActiveCamera == camera)
        QhyActiveCamera = nullptr;
}

TQhyCamera* QhyActiveCameraNow()
{
    std::lock_guard lock(QhyUnitLock);
    return QhyActiveCamera;
}

// ---------------------------------------------------------------------------------------------
// The exposure thread

TQhyExpThread::TQhyExpThread(TQhyCamera& owner, double seconds)
    : Owner(owner), Seconds(seconds),
      EndTick(QhyClock().Tick() + uint64_t(std::max<int64_t>(platform::Round(seconds * 1000.0), 0)))
{
    // The thread starts in the constructor's body, when EndTick and the other members are
    // initialized, because Run uses them at once. EndTick counts from construction: 1.5 seconds
    // gives the current tick plus 1500.
    thread_ = platform::StartThread([this] { Run(); }, 4 * 1024 * 1024);
}

TQhyExpThread::~TQhyExpThread()
{
    Join();
}

void TQhyExpThread::Join()
{
    thread_.Join();
}

// Keeps library and buffer errors from leaving the thread by storing them as Failed and ErrorText.
// Finished is set after those two, because StopExposureThread waits for it and ImageReady looks at
// Failed only once it is set.
void TQhyExpThread::Run()
{
    try
    {
        Execute();
    }
    catch (const std::exception& e)
    {
        // The exception may have come while Reading was set; left on, it would make later state
        // queries and cancels act as if a read were running.
        Owner.Reading = false;
        Failed = true;
        ErrorText = e.what();
    }
    Finished = true;
}

void TQhyExpThread::Execute()
{
    TQhyClock& clock = QhyClock();
    const THandle h = Owner.Handle;
    {
        std::lock_guard lock(Owner.SdkLock);
        StartCode = Api.ExpQHYCCDSingleFrame(h);
    }
    // A nonzero code below kFailure is still a good start, so QhyCheck is not used here. Of these
    // codes, 0x2001 means that the read may begin at once, without waiting for the end of the
    // exposure.
    if (StartCode >= kFailure)
    {
        Failed = true;
        ErrorText = rsqhyexpstartfailed.Text + platform::Format(" (0x%x)", {StartCode});
        return;
    }
    if (StartCode == 0x2000)
        clock.Sleep(200);
    ReadDirectly = StartCode == 0x2001;
    // Most of the exposure passes without the SDK lock, so the cooler poll and the wheel can talk
    // to the camera; the lock is taken 500 ms before the end and held through the read.
    if (!ReadDirectly)
        while (clock.Tick() + 500 < EndTick && !Abort)
            clock.Sleep(5);
    // For a 10 second exposure the lock is free for about 9.5 seconds. One of 500 ms or less skips
    // the first loop and waits under the lock from here.
    std::unique_lock lock(Owner.SdkLock);
    if (!ReadDirectly)
        while (clock.Tick() < EndTick && !Abort)
            clock.Sleep(5);
    // Failed need not be set here: Abort is raised by StopExposureThread, which discards this
    // object as soon as the thread has finished.
    if (Abort)
    {
        Api.CancelQHYCCDExposingAndReadout(h);
        return;
    }
    // Tells StopExposureThread that the blocking read is under way and that it has to send the
    // cancel itself, since this thread cannot look at Abort until the call returns.
    Owner.Reading = true;
    const uint64_t t0 = clock.Tick();
    const uint32_t r =
        Api.GetQHYCCDSingleFrame(h, &FrameWidth, &FrameHeight, &FrameBpp, &FrameChannels, Owner.Buffer.data());
    // Measured from the later of the read's start and the planned end, so a direct read that spans
    // the exposure does not count it as read time. The signed arithmetic allows a read that
    // returns before EndTick.
    ReadMs = int32_t(int64_t(clock.Tick()) - int64_t(std::max(t0, EndTick)));
    Owner.Reading = false;
    lock.unlock();
    // A size the buffer cannot hold is a failed read, not a copy past its end.
    if (Abort || r != 0 || !FrameFits(FrameWidth, FrameHeight, FrameBpp, Owner.Buffer.size()))
    {
        Failed = true;
        ErrorText = rsqhyreadfailed.Text;
    }
}

// ---------------------------------------------------------------------------------------------
// The camera

TQhyCamera::TQhyCamera(std::string cameraId) : CameraId(std::move(cameraId))
{
    // -1 stands for "not known yet"; ApplyUsbTraffic sends the value only when it is 0 or more.
    UsbBandwidth = -1;
}

TQhyCamera::~TQhyCamera()
{
    // The camera is deregistered first so the wheel can no longer reach it. The thread must end
    // before the members go, because it works on this object's buffer and lock.
    QhySetActiveCamera(this, false);
    StopExposureThread();
}

std::string TQhyCamera::Description()
{
    return "QHY SDK " + CameraId;
}

void* TQhyCamera::RequireHandle()
{
    void* h = Handle;
    if (!h)
        throw ECameraError(rsqhydisconnected.Text);
    return h;
}

// Code 0 means available. The colour control answers with a pattern code instead, so ReadCaps asks
// for that one directly.
bool TQhyCamera::HasControl(int32_t control)
{
    return Api.IsQHYCCDControlAvailable(Handle, control) == 0;
}

double TQhyCamera::GetParam(int32_t control)
{
    return ParamValue(Api.GetQHYCCDParam(Handle, control));
}

// Takes SdkLock itself, so it may wait for a frame read to end. Methods that run with the lock
// held, such as ApplySettings, call the library directly instead.
void TQhyCamera::SetParam(int32_t control, double value)
{
    void* h = RequireHandle();
    std::lock_guard lock(SdkLock);
    QhyCheck(Api.SetQHYCCDParam(h, control, value), rssetting.Text);
}

bool TQhyCamera::ReadRange(int32_t control, double& min, double& max)
{
    double step = 0;
    // Zeroed first, so a caller that ignores a failed read sees an empty range and not stale
    // values.
    min = max = 0;
    return Api.GetQHYCCDParamMinMaxStep(Handle, control, &min, &max, &step) == 0;
}

void TQhyCamera::Connect()
{
    ResetInfo();
    const TNativeCamArray list = QhyEnumCameras();
    if (list.empty())
        throw ECameraError(rsnoqhycamerafound.Text);
    // An empty CameraId takes the first camera found. Its id is stored below, so later reopens
    // address the same one.
    const TNativeCam* entry = CameraId.empty() ? &list.front() : nullptr;
    for (const TNativeCam& e : list)
        if (!entry && e.Id == CameraId)
            entry = &e;
    if (!entry)
        throw ECameraError(rsqhycameranotfound.Text + CameraId);
    CameraId = entry->Id;
    const std::string caption = entry->Caption;
    SdkReadMode = 0;
    StreamMode = 0;
    ModeLogged = false;
    Qhy5Adc8 = -1;
    // Opening gets three attempts, with a pause of 1.5 seconds and a new scan between them. The
    // third failure is passed on to the caller.
    for (int attempt = 1;; ++attempt)
    {
        try
        {
            OpenHandle(0);
            break;
        }
        catch (const std::exception& e)
        {
            if (attempt == 3)
                throw;
            AddLog(platform::Format(rsqhyopenretry.Text, {attempt, e.what()}));
            QhyClock().Sleep(1500);
            QhyEnumCameras();
        }
    }
    Info.Name = Info.Description = Info.SensorName = caption;
    Info.DriverInfo = "QHY SDK";
    Info.MaxADU = 65535;
    // If a capability or setting cannot be read or applied, the handle is closed again, so a
    // failed Connect leaves the object disconnected.
    try
    {
        ReadChipInfo();
        ReadCaps();
        ApplyBitDepth();
        Bin = 1;
        ApplyBinning();
    }
    catch (...)
    {
        Api.CloseQHYCCD(Handle);
        Handle = nullptr;
        throw;
    }
    CfwPlugged = Api.IsQHYCCDCFWPlugged(Handle) == 0;
    if (CfwPlugged)
        AddLog(rsqhycfwdetected.Text);
    // Registered last, so the wheel finds only a camera whose setup is complete.
    QhySetActiveCamera(this, true);
}

void TQhyCamera::OpenHandle(uint8_t mode)
{
    // A new handle knows nothing of the previous exposure time. -1 matches no real value, so
    // StartExposure sends the time again.
    AppliedExposureUs = -1;
    std::vector<char> id = CText(CameraId);
    void* h = Api.OpenQHYCCD(id.data());
    if (!h)
        throw ECameraError(rsqhycannotopen.Text + CameraId + ")");
    Handle = h;
    try
    {
        // The library wants the read mode and the stream mode before InitQHYCCD. This is why
        // changing either goes through ReopenLocked and not through a single call on the open
        // handle.
        Api.SetQHYCCDReadMode(h, uint32_t(SdkReadMode));
        QhyCheck(Api.SetQHYCCDStreamMode(h, mode), rscapturemode.Text);
        QhyCheck(Api.InitQHYCCD(h), rsinitialization.Text);
        if (HasControl(37))
            Api.SetQHYCCDParam(h, 37, 1);
        // Frames are wanted as raw sensor data; the colour pattern is passed on through Info
        // instead.
        Api.SetQHYCCDDebayerOnOff(h, false);
    }
    catch (...)
    {
        Api.CloseQHYCCD(h);
        Handle = nullptr;
        throw;
    }
}

void TQhyCamera::ReadChipInfo()
{
    double chipW = 0, chipH = 0, pixelW = 0, pixelH = 0;
    uint32_t imageW = 0, imageH = 0, bpp = 0;
    QhyCheck(Api.GetQHYCCDChipInfo(Handle, &chipW, &chipH, &imageW, &imageH, &pixelW, &pixelH, &bpp), rschipinfo.Text);
    Info.CameraXSize = ToInt(imageW);
    Info.CameraYSize = ToInt(imageH);
    Info.PixelSizeX = pixelW;
    Info.PixelSizeY = pixelH;
    ChipBpp = ToInt(bpp);
}

// The three lists share one index, and SetReadoutMode looks up the library's mode and the bit
// depth by it. They must grow together.
void TQhyCamera::AddReadoutMode(const std::string& name, int32_t mode, bool eightBit)
{
    Caps.ReadoutModes.push_back(name);
    ModeReadMode.push_back(mode);
    ModeIs8Bit.push_back(eightBit);
}

void TQhyCamera::ReadCaps()
{
    const uint32_t c = Api.IsQHYCCDControlAvailable(Handle, 20);
    IsColor = c >= 1 && c <= 4;
    if (IsColor)
    {
        // Gives the shift of the RGGB pattern by the library's code: 1 is x 0, y 1 and 4 is no
        // shift. Row 0 just fills the table, since IsColor requires a code from 1 to 4.
        static const int32_t offsets[5][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 0}};
        Info.SensorType = TSensorType::stRGGB;
        Info.BayerOffsetX = offsets[c][0];
        Info.BayerOffsetY = offsets[c][1];
    }
    else
        Info.SensorType = TSensorType::stMono;
    Caps.MaxBinX = 1;
    // Binning 2, 3 and 4 are controls 22, 23 and 24; the highest one available sets the maximum.
    for (int32_t b = 2; b <= 4; ++b)
        if (HasControl(20 + b))
            Caps.MaxBinX = b;
    Caps.MaxBinY = Caps.MaxBinX;
    Caps.CanAbortExposure = true;
    Caps.CanVideo = HasControl(58);
    double min, max;
    if (ReadRange(8, min, max))
    {
        // The library counts exposure in microseconds, Caps in seconds. The lower limit is raised
        // to at least 1 microsecond, so it is not zero.
        Caps.ExposureMin = std::max(min, 1.0) / 1000000.0;
        Caps.ExposureMax = max / 1000000.0;
    }
    Caps.HasGain = HasControl(6) && ReadRange(6, min, max);
    if (Caps.HasGain)
    {
        Caps.GainMin = ToInt(min);
        Caps.GainMax = ToInt(max);
        Gain = ToInt(GetParam(6));
    }
    Caps.HasOffset = HasControl(7) && ReadRange(7, min, max);
    if (Caps.HasOffset)
    {
        Caps.OffsetMin = ToInt(min);
        Caps.OffsetMax = ToInt(max);
        Offset = ToInt(GetParam(7));
    }
    // A range with a single value leaves nothing to adjust and is not offered as a setting.
    Caps.HasUsbBandwidth = HasControl(12) && ReadRange(12, min, max) && max > min;
    if (Caps.HasUsbBandwidth)
    {
        Caps.UsbMin = ToInt(min);
        Caps.UsbMax = ToInt(max);
        Caps.UsbHigherIsFaster = false;
        const double usb = GetParam(12);
        UsbBandwidth = std::isnan(usb) ? Caps.UsbMin : ToInt(usb);
    }
    Caps.CanGetTemperature = HasControl(14);
    Caps.CanSetTemperature = HasControl(18);
    Caps.CanGetCoolerPower = HasControl(15);
    EightBitOnly = ChipBpp <= 8 && !HasControl(10) && !HasControl(35);
    if (EightBitOnly)
    {
        Bits = 8;
        Info.MaxADU = 255;
        AddLog(rsqhy8bitonly.Text);
    }
    const bool offer8 = HasControl(34) && !EightBitOnly;
    Caps.ReadoutModes.clear();
    ModeReadMode.clear();
    ModeIs8Bit.clear();
    uint32_t n = 0;
    if (Api.GetQHYCCDNumberOfReadModes(Handle, &n) != 0)
        n = 0;
    if (n > 1)
    {
        // With 8 bit on offer, each library mode takes two entries: index 2 is mode 1 at full
        // depth and index 3 is mode 1 at 8 bit. Without it, index and mode agree.
        for (uint32_t m = 0; m < n && m < 64; ++m)
        {
            char name[256] = {};
            const std::string text = Api.GetQHYCCDReadModeName(Handle, m, name) == 0 ? SdkBoundedText(name, sizeof name)
                                                                                     : "Mode " + std::to_string(m);
            AddReadoutMode(text, int32_t(m), EightBitOnly);
            if (offer8)
                AddReadoutMode(text + ", 8 bit", int32_t(m), true);
        }
    }
    else if (offer8)
    {
        AddReadoutMode(rsreadmode16bit.Text, 0, false);
        AddReadoutMode(rsreadmode8bit.Text, 0, true);
    }
}

void TQhyCamera::ApplyBitDepth()
{
    void* h = Handle;
    if (EightBitOnly)
    {
        Api.SetQHYCCDBitsMode(h, 8);
        return;
    }
    // Qhy5Adc8 stays -1 on cameras that do not get here, and other methods use its sign to
    // recognise those that do. Otherwise it holds the converter setting last sent, so a change is
    // logged once.
    if (HasControl(50))
    {
        const bool low = Bits <= 8;
        if (!low && HasControl(9))
            Api.SetQHYCCDParam(h, 9, 0);
        Api.SetQHYCCDParam(h, 50, low ? 1 : 0);
        if (int32_t(low) != Qhy5Adc8)
        {
            Qhy5Adc8 = low;
            AddLog(low ? rsqhy5adc8.Text : rsqhy5adc12.Text);
        }
    }
    Api.SetQHYCCDParam(h, 10, Bits);
    QhyCheck(Api.SetQHYCCDBitsMode(h, uint32_t(Bits)), rsbitdepth.Text);
}

void TQhyCamera::ApplyFrame()
{
    // The thread must be stopped before SdkLock is taken: it may need the lock to finish, and
    // waiting for it while holding the lock would never end.
    StopExposureThread();
    RequireHandle();
    std::lock_guard lock(SdkLock);
    ApplyFrameLocked();
}

// Expects SdkLock to be held. It adjusts the region to what the library accepts, sends binning and
// region, and writes the adjusted values back, so NumX and the others describe the frame really
// set.
void TQhyCamera::ApplyFrameLocked()
{
    int32_t w = NumX, h = NumY, x = StartX, y = StartY;
    // Clearing the lowest bit rounds down to even: 1001 becomes 1000, while 1 becomes 0 and is
    // lifted to 2.
    auto evenAtLeast2 = [](int32_t v) { return std::max(v & ~1, 2); };
    const int32_t bin = std::max(Bin, 1);
    if (IsColor)
    {
        w = evenAtLeast2(w);
        h = evenAtLeast2(h);
        // An even start keeps the colour pattern in phase; an odd one would shift it against the
        // Bayer offsets in Info.
        x &= ~1;
        y &= ~1;
    }
    else
    {
        // A mono frame at full width may stay odd, and only smaller ones are rounded: with a
        // sensor 1001 wide, 1001 stays and 501 becomes 500.
        if (w < Info.CameraXSize / bin)
            w = evenAtLeast2(w);
        if (h < Info.CameraYSize / bin)
            h = evenAtLeast2(h);
    }
    x = std::max(x, 0);
    y = std::max(y, 0);
    void* hd = RequireHandle();
    const bool wasLive = LiveActive;
    // A running stream is paused while binning and region change, and resumed once the buffer has
    // the right size.
    if (wasLive)
        QhyCheck(Api.StopQHYCCDLive(hd), rsstoppingvideo.Text);
    if (Qhy5Adc8 >= 0 && StreamMode == 0)
        Api.CancelQHYCCDExposingAndReadout(hd);
    QhyCheck(Api.SetQHYCCDBinMode(hd, uint32_t(Bin), uint32_t(Bin)), "binning");
    QhyCheck(Api.SetQHYCCDResolution(hd, uint32_t(x), uint32_t(y), uint32_t(std::max(w, 0)), uint32_t(std::max(h, 0))),
             rsroi.Text);
    NumX = w;
    NumY = h;
    StartX = x;
    StartY = y;
    // Asked for after the new size is set, so the library's answer belongs to the frames that
    // follow.
    EnsureBufferLocked();
    if (wasLive)
        QhyCheck(Api.BeginQHYCCDLive(hd), rsstartingvideo.Text);
}

// Needs SdkLock, because the exposure thread reads into Buffer under it and a resize could move
// the memory. The buffer only grows.
void TQhyCamera::EnsureBufferLocked()
{
    int64_t n = Api.GetQHYCCDMemLength(Handle);
    // A zero, a failure code or an oversized answer falls back to the whole sensor at two bytes a
    // pixel, for example 4000 x 3000 x 2 = 24,000,000.
    if (n == 0 || n >= int64_t(kFailure) || n > kMaxBufferBytes)
        n = int64_t(std::max(Info.CameraXSize, 0)) * std::max(Info.CameraYSize, 0) * 2;
    // A sensor size no frame record can hold is refused before allocating.
    if (n > kMaxBufferBytes)
        throw ECameraError(rsqhyreadfailed.Text);
    if (Buffer.size() < size_t(n))
        Buffer.resize(size_t(n));
}

// Callers hold both locks, so neither the wheel nor a poll meets the closed handle. If opening
// fails, Handle stays null and the camera counts as disconnected. Callers set the frame again
// afterwards with ApplyFrameLocked.
void TQhyCamera::ReopenLocked(uint8_t mode)
{
    Api.CloseQHYCCD(Handle);
    Handle = nullptr;
    OpenHandle(mode);
    // Must precede ApplySettings, where ApplyUsbTraffic chooses its value by stream mode.
    StreamMode = mode;
    ReadChipInfo();
    RefreshRanges();
    ApplySettings();
}

void TQhyCamera::RefreshRanges()
{
    double min, max;
    if (ReadRange(8, min, max))
    {
        Caps.ExposureMin = std::max(min, 1.0) / 1000000.0;
        Caps.ExposureMax = max / 1000000.0;
    }
    if (Caps.HasGain && ReadRange(6, min, max))
    {
        Caps.GainMin = ToInt(min);
        Caps.GainMax = ToInt(max);
        // std::clamp needs a lower bound no greater than the upper one; the inner max guarantees
        // that even for a reversed range.
        Gain = std::clamp(Gain, Caps.GainMin, std::max(Caps.GainMin, Caps.GainMax));
    }
    if (Caps.HasOffset && ReadRange(7, min, max))
    {
        Caps.OffsetMin = ToInt(min);
        Caps.OffsetMax = ToInt(max);
        Offset = std::clamp(Offset, Caps.OffsetMin, std::max(Caps.OffsetMin, Caps.OffsetMax));
    }
}

void TQhyCamera::ApplySettings()
{
    void* h = Handle;
    ApplyBitDepth();
    if (Caps.HasGain)
        Api.SetQHYCCDParam(h, 6, Gain);
    if (Caps.HasOffset)
        Api.SetQHYCCDParam(h, 7, Offset);
    AppliedExposureUs = Exposure * 1000000.0;
    Api.SetQHYCCDParam(h, 8, AppliedExposureUs);
    // The library may wait for the exposure plus 60 seconds: 10 seconds gives 70000 ms. Very long
    // times are capped at the largest 32-bit value.
    Api.SetQHYCCDSingleFrameTimeOut(
        h, uint32_t(std::clamp<int64_t>(platform::Round(Exposure * 1000.0) + 60000, 0, int64_t(UINT32_MAX))));
    if (CoolerOn && !std::isnan(TargetTemperature))
        Api.SetQHYCCDParam(h, 18, TargetTemperature);
    ApplyUsbTraffic();
}

void TQhyCamera::ApplyUsbTraffic()
{
    void* h = Handle;
    if (!HasControl(12))
        return;
    // Video sends the lowest value, the fastest one here, without touching UsbBandwidth. The
    // user's choice therefore returns when StopVideo reopens the camera in single-frame mode.
    if (StreamMode == 1)
    {
        double min, max;
        if (ReadRange(12, min, max) && Api.SetQHYCCDParam(h, 12, min) == 0)
            AddLog(platform::Format(rsqhyusbvideo.Text, {min, min, max}));
    }
    else if (Caps.HasUsbBandwidth && UsbBandwidth >= 0)
        Api.SetQHYCCDParam(h, 12, UsbBandwidth);
}

void TQhyCamera::Disconnect()
{
    // Deregistering waits for a wheel command in progress, so no such command holds the handle
    // when it is closed below. A repeated call ends at the null handle.
    QhySetActiveCamera(this, false);
    StopExposureThread();
    void* h = Handle;
    if (!h)
        return;
    std::lock_guard lock(SdkLock);
    if (LiveActive)
    {
        Api.StopQHYCCDLive(h);
        LiveActive = false;
    }
    Api.CloseQHYCCD(h);
    Handle = nullptr;
}

int32_t TQhyCamera::DoSetGain(int32_t value)
{
    SetParam(6, value);
    return value;
}

int32_t TQhyCamera::DoSetOffset(int32_t value)
{
    SetParam(7, value);
    return value;
}

void TQhyCamera::SetReadoutMode(int32_t index)
{
    // Also the way out for a camera with no list of modes: every index is then ignored.
    if (index < 0 || size_t(index) >= ModeReadMode.size())
        return;
    StopExposureThread();
    RequireHandle();
    std::lock_guard unitLock(QhyUnitLock);
    std::lock_guard sdkLock(SdkLock);
    ReadoutMode = index;
    Bits = ModeIs8Bit[size_t(index)] ? 8 : 16;
    const bool wasLive = LiveActive;
    // When neither the library's mode nor the converter setting changes, the bit depth can be set
    // on the open handle. Otherwise the camera is reopened, which costs far more.
    if (ModeReadMode[size_t(index)] == SdkReadMode && (Qhy5Adc8 < 0 || int32_t(Bits <= 8) == Qhy5Adc8))
    {
        if (wasLive)
            QhyCheck(Api.StopQHYCCDLive(Handle), rsstoppingvideo.Text);
        ApplyBitDepth();
        EnsureBufferLocked();
        if (wasLive)
            QhyCheck(Api.BeginQHYCCDLive(Handle), rsstartingvideo.Text);
        return;
    }
    const int32_t oldX = Info.CameraXSize, oldY = Info.CameraYSize;
    if (wasLive)
        QhyCheck(Api.StopQHYCCDLive(Handle), rsstoppingvideo.Text);
    SdkReadMode = ModeReadMode[size_t(index)];
    ReopenLocked(wasLive ? 1 : 0);
    // The new handle is not streaming yet. Cleared here, the flag keeps ApplyFrameLocked from
    // stopping a stream that does not exist; it is set again after the start below.
    LiveActive = false;
    if (Info.CameraXSize != oldX || Info.CameraYSize != oldY)
    {
        // The ROI returns to the whole sensor, as SetBinning would set it.
        Bin = std::min(std::max(Bin, 1), std::max(Caps.MaxBinX, 1));
        StartX = StartY = 0;
        NumX = Info.CameraXSize / Bin;
        NumY = Info.CameraYSize / Bin;
    }
    ApplyFrameLocked();
    if (wasLive)
    {
        QhyCheck(Api.BeginQHYCCDLive(Handle), rsstartingvideo.Text);
        LiveActive = true;
    }
}

void TQhyCamera::SetUsbBandwidth(int32_t value)
{
    if (!Caps.HasUsbBandwidth)
        return;
    value = std::clamp(value, Caps.UsbMin, Caps.UsbMax);
    if (value == UsbBandwidth)
        return;
    UsbBandwidth = value;
    // During video the value is just remembered, since the stream runs at the minimum;
    // ApplyUsbTraffic sends it later.
    if (StreamMode == 0)
        SetParam(12, value);
    AddLog(platform::Format(rsqhyusbsingle.Text, {value}));
}

void TQhyCamera::SetCooler(bool on)
{
    if (!Caps.CanSetTemperature)
        return;
    CoolerOn = on;
    if (on)
    {
        // Cooling without a chosen target starts at 0 degrees Celsius, since NaN must not reach
        // the library.
        if (std::isnan(TargetTemperature))
            TargetTemperature = 0;
        SetParam(18, TargetTemperature);
    }
    else
        SetParam(16, 0);
}

void TQhyCamera::SetTargetTemperature(double celsius)
{
    TargetTemperature = celsius;
    if (CoolerOn && Caps.CanSetTemperature)
        SetParam(18, celsius);
}

TCameraStatus TQhyCamera::GetCoolerStatus()
{
    void* h = Handle;
    // Never waits: while a frame is read the previous readings stand.
    if (h && SdkLock.try_lock())
    {
        std::lock_guard lock(SdkLock, std::adopt_lock);
        if (Caps.CanGetTemperature)
            Status.Temperature = GetParam(14);
        // The library reports power from 0 to 255: 51 becomes 20 percent.
        if (Caps.CanGetCoolerPower)
            Status.CoolerPower = GetParam(15) / 255.0 * 100.0;
        if (CoolerOn && !std::isnan(TargetTemperature))
            Api.SetQHYCCDParam(h, 18, TargetTemperature);
    }
    Status.CoolerOn = CoolerOn;
    Status.SetPoint = TargetTemperature;
    return Status;
}

void TQhyCamera::StartExposure(double seconds, bool /*light*/)
{
    StopExposureThread();
    void* h = RequireHandle();
    Exposure = LastExposure = seconds;
    const double us = seconds * 1000000.0;
    // The time is sent only when it differs from the one the open handle has. It is recorded after
    // SetParam succeeds, so a failed call is repeated next time.
    if (us != AppliedExposureUs)
    {
        SetParam(8, us);
        AppliedExposureUs = us;
        std::lock_guard lock(SdkLock);
        Api.SetQHYCCDSingleFrameTimeOut(
            h, uint32_t(std::clamp<int64_t>(platform::Round(seconds * 1000.0) + 60000, 0, int64_t(UINT32_MAX))));
    }
    {
        std::lock_guard lock(SdkLock);
        // Done before the thread exists, because the thread takes the buffer's address and size as
        // they are.
        EnsureBufferLocked();
    }
    ExposureStartUtc = NowUtc();
    ExpThread = std::make_unique<TQhyExpThread>(*this, seconds);
}

// Ends a running exposure and discards its result. It must be called without SdkLock, which the
// thread may still need in order to finish.
void TQhyCamera::StopExposureThread()
{
    if (!ExpThread)
        return;
    if (!ExpThread->Finished)
    {
        ExpThread->Abort = true;
        bool cancelSent = false;
        // Before the read, the thread sees Abort and cancels by itself. During the read, this loop
        // sends the cancel, once, and then waits for the call to return.
        while (!ExpThread->Finished)
        {
            // The thread holds the SDK lock while it reads: the cancel goes without it.
            if (Reading && !cancelSent)
            {
                Api.CancelQHYCCDExposingAndReadout(Handle);
                cancelSent = true;
            }
            QhyClock().Sleep(5);
        }
    }
    ExpThread->Join();
    ExpThread.reset();
}

void TQhyCamera::AbortExposure()
{
    StopExposureThread();
}

bool TQhyCamera::ImageReady()
{
    return ExpThread && ExpThread->Finished && !ExpThread->Failed;
}

TCameraState TQhyCamera::ExposureState()
{
    if (!ExpThread)
        return TCameraState::csIdle;
    if (ExpThread->Finished)
        return ExpThread->Failed ? TCameraState::csError : TCameraState::csIdle;
    // A direct read sets Reading while the exposure is still running, so the planned end must have
    // passed too before this counts as a download.
    if (Reading && QhyClock().Tick() >= ExpThread->EndTick)
        return TCameraState::csDownload;
    return TCameraState::csExposing;
}

void TQhyCamera::FillFrameInfo(TQVFrame& frame)
{
    // The white level follows LastBpp, which the callers set from the current frame before they
    // call this.
    SdkFillFrameInfo(*this, LastBpp > 8 ? 65535 : 255, frame);
}

void TQhyCamera::DoReadImage(TQVFrame& frame)
{
    if (!ExpThread)
        throw ECameraError(rsqhynoframe.Text);
    // Waits for the result if the exposure is still running. Taking the thread out of ExpThread
    // then returns the camera to idle, even when a failure is thrown below.
    ExpThread->Join();
    std::unique_ptr<TQhyExpThread> t = std::move(ExpThread);
    if (t->Failed)
        throw ECameraError(t->ErrorText);
    if (!ModeLogged)
    {
        ModeLogged = true;
        AddLog(t->ReadDirectly ? rsqhyreaddirectly.Text : platform::Format(rsqhyreadafter.Text, {t->StartCode}));
    }
    LastWidth = ToInt(t->FrameWidth);
    LastHeight = ToInt(t->FrameHeight);
    LastBpp = ToInt(t->FrameBpp);
    // Reports a read that took over 3 seconds more than the exposure time: after a 2 second
    // exposure, more than 5000 ms.
    if (t->ReadMs > LastExposure * 1000.0 + 3000.0)
        AddLog(platform::Format(rsqhyslowread.Text, {t->ReadMs / 1000.0}));
    t.reset();
    SdkBufferToFrame(Buffer.data(), LastWidth, LastHeight, LastBpp > 8 ? 2 : 1, frame);
    FillFrameInfo(frame);
}

void TQhyCamera::StartVideo(double seconds)
{
    StopExposureThread();
    RequireHandle();
    Exposure = LastExposure = seconds;
    std::lock_guard unitLock(QhyUnitLock);
    std::lock_guard sdkLock(SdkLock);
    ReopenLocked(1);
    // Nothing streams on the new handle yet, so ApplyFrameLocked must not try to stop it. The flag
    // is set only after the start has succeeded.
    LiveActive = false;
    ApplyFrameLocked();
    QhyCheck(Api.BeginQHYCCDLive(Handle), rsstartingvideo.Text);
    LiveActive = true;
}

void TQhyCamera::StopVideo()
{
    if (!LiveActive)
        return;
    std::lock_guard unitLock(QhyUnitLock);
    std::lock_guard sdkLock(SdkLock);
    // Cleared before the reopen, so that ApplyFrameLocked does not start the stream again.
    LiveActive = false;
    Api.StopQHYCCDLive(Handle);
    ReopenLocked(0);
    ApplyFrameLocked();
}

void TQhyCamera::SetVideoExposure(double seconds)
{
    Exposure = LastExposure = seconds;
    SetParam(8, seconds * 1000000.0);
    AppliedExposureUs = seconds * 1000000.0;
}

bool TQhyCamera::DoGetVideoFrame(TQVFrame& frame, int32_t timeoutMs)
{
    void* h = RequireHandle();
    TQhyClock& clock = QhyClock();
    // A negative timeout counts as 0, which still allows one attempt because the deadline is
    // tested after the call.
    const uint64_t deadline = clock.Tick() + uint64_t(std::max(timeoutMs, 0));
    for (;;)
    {
        {
            // The lock is taken anew for each attempt and is free during the pause, so the cooler
            // poll and the wheel get their turn.
            std::lock_guard lock(SdkLock);
            uint32_t w = 0, hgt = 0, bpp = 0, channels = 0;
            if (Api.GetQHYCCDLiveFrame(h, &w, &hgt, &bpp, &channels, Buffer.data()) == 0)
            {
                if (!FrameFits(w, hgt, bpp, Buffer.size()))
                    throw ECameraError(rsqhyreadfailed.Text);
                LastBpp = ToInt(bpp);
                // The start is estimated as now less the exposure time. The divisor is the
                // milliseconds in a day, as the time is counted in days.
                ExposureStartUtc = NowUtc() - double(platform::Round(LastExposure * 1000.0)) / 86400000.0;
                SdkBufferToFrame(Buffer.data(), ToInt(w), ToInt(hgt), bpp > 8 ? 2 : 1, frame);
                FillFrameInfo(frame);
                return true;
            }
        }
        clock.Sleep(1);
        if (clock.Tick() >= deadline)
            return false;
    }
}

void TQhyCamera::DoTakeLog(std::vector<std::string>& lines)
{
    lines.insert(lines.end(), LogLines.begin(), LogLines.end());
    LogLines.clear();
}

// ---------------------------------------------------------------------------------------------
// The filter wheel on the camera's port

TQhyFilterWheel::TQhyFilterWheel(const std::string& names)
{
    const std::string text = platform::Trim(names);
    if (text.empty())
        return;
    std::string part;
    for (char c : text)
    {
        if (c == ',' || c == ';')
        {
            ConfiguredNames.push_back(part);
            part.clear();
        }
        else
            part += c;
    }
    // The last part has no separator after it and is added here. "L,R,,B" gives four parts;
    // Connect replaces the empty third one with a numbered name.
    ConfiguredNames.push_back(part);
}

std::string TQhyFilterWheel::Description()
{
    return rsqhycfwdescription.Text;
}

bool TQhyFilterWheel::Connected()
{
    std::lock_guard lock(QhyUnitLock);
    return QhyActiveCamera && IsConnected;
}

// Expects QhyUnitLock to be held, and the camera's SdkLock when there is a camera. The first
// character is read as a hex digit, so '3' is slot 3 and 'b' is slot 11; other characters give
// false and -1.
bool TQhyFilterWheel::ReadPosition(int32_t& slot)
{
    slot = -1;
    TQhyCamera* cam = QhyActiveCamera;
    if (!cam || !cam->Handle)
        throw EDeviceError(rsqhydisconnected.Text);
    char status[64] = {};
    if (Api.GetQHYCCDCFWStatus(cam->Handle, status) != 0)
        return false;
    const char c = char(std::toupper(static_cast<unsigned char>(status[0])));
    if (c >= '0' && c <= '9')
        slot = c - '0';
    else if (c >= 'A' && c <= 'F')
        slot = c - 'A' + 10;
    return slot >= 0;
}

void TQhyFilterWheel::Connect()
{
    QhyLoadSdk();
    TQhyClock& clock = QhyClock();
    const uint64_t start = clock.Tick();
    // Gives a camera that is connecting at the same time up to 15 seconds to register. No lock is
    // held during the wait, or the camera could not register.
    while (!QhyActiveCameraNow() && clock.Tick() - start < 15000)
        clock.Sleep(200);
    std::lock_guard unitLock(QhyUnitLock);
    TQhyCamera* cam = QhyActiveCamera;
    if (!cam || !cam->Handle)
        throw EDeviceError(rsqhycfwnocamera.Text);
    double slots;
    {
        std::lock_guard sdkLock(cam->SdkLock);
        if (Api.IsQHYCCDCFWPlugged(cam->Handle) != 0)
            throw EDeviceError(rsqhycfwnowheel.Text);
        slots = ParamValue(Api.GetQHYCCDParam(cam->Handle, 44));
    }
    // A missing or implausible slot count, outside 2 to 16, is replaced by 7.
    const int32_t count = (std::isnan(slots) || slots < 2 || slots > 16) ? 7 : int32_t(platform::Round(slots));
    Info.Name = "QHY CFW (" + cam->Info.Name + ")";
    Info.DriverInfo = "QHY SDK";
    Info.InterfaceVersion = 2;
    Names.clear();
    for (int32_t i = 0; i < count; ++i)
    {
        const std::string name = size_t(i) < ConfiguredNames.size() ? platform::Trim(ConfiguredNames[size_t(i)]) : "";
        Names.push_back(name.empty() ? platform::Format(rsfilternumber.Text, {i + 1}) : name);
    }
    FocusOffsets.clear();
    {
        std::lock_guard sdkLock(cam->SdkLock);
        int32_t slot;
        if (ReadPosition(slot))
            CachedPosition = slot;
    }
    TargetSlot = -1;
    IsConnected = true;
}

// Returns the slot, or -1 while the wheel moves or its position cannot be read. It does not wait
// for SdkLock, so polling goes on during a download.
int32_t TQhyFilterWheel::GetPosition()
{
    TQhyClock& clock = QhyClock();
    bool busy = false, read = false;
    int32_t slot = -1;
    {
        std::lock_guard unitLock(QhyUnitLock);
        TQhyCamera* cam = QhyActiveCamera;
        if (cam)
        {
            std::unique_lock sdkLock(cam->SdkLock, std::try_to_lock);
            if (sdkLock.owns_lock())
                read = ReadPosition(slot);
            else
                busy = true;
        }
        else
            read = ReadPosition(slot); // raises: the camera is gone
    }
    // While the camera is busy the wheel cannot be asked: a pending move still counts as moving,
    // otherwise the last known slot stands.
    if (busy)
        return TargetSlot >= 0 ? -1 : CachedPosition;
    if (TargetSlot >= 0)
    {
        const uint64_t since = clock.Tick() - MoveStartTick;
        // A match is accepted only 300 ms after the command, so a position read right after
        // sending does not end the move early.
        if (read && slot == TargetSlot && since >= 300)
        {
            TargetSlot = -1;
            CachedPosition = slot;
            return slot;
        }
        if (since > 60000)
        {
            TargetSlot = -1;
            throw EDeviceError(rsqhycfwnotreached.Text);
        }
        return -1;
    }
    if (read)
    {
        CachedPosition = slot;
        return slot;
    }
    return -1;
}

void TQhyFilterWheel::SetPosition(int32_t index)
{
    if (index < 0 || size_t(index) >= Names.size())
        throw EDeviceError(platform::Format(rsinvalidfilterposition.Text, {index + 1}));
    // One hex digit, the counterpart of ReadPosition: index 3 becomes '3' and 11 becomes 'B'.
    char command[2] = {char(index < 10 ? '0' + index : 'A' + index - 10), 0};
    TQhyClock& clock = QhyClock();
    const uint64_t t0 = clock.Tick();
    for (;;)
    {
        bool sent = false;
        {
            std::lock_guard unitLock(QhyUnitLock);
            TQhyCamera* cam = QhyActiveCamera;
            if (!cam || !cam->Handle)
                throw EDeviceError(rsqhydisconnected.Text);
            // A command is never dropped: it polls for the SDK lock through a download, and after
            // a minute waits for it.
            std::unique_lock sdkLock(cam->SdkLock, std::defer_lock);
            if (clock.Tick() - t0 >= 60000)
                sdkLock.lock();
            else
                sdkLock.try_lock();
            if (sdkLock.owns_lock())
            {
                if (Api.SendOrder2QHYCCDCFW(cam->Handle, command, 1) != 0)
                    throw EDeviceError(rsqhycfwcommandfailed.Text);
                sent = true;
            }
        }
        if (sent)
            break;
        // Both locks are released by now, so the camera can finish its read or disconnect between
        // attempts.
        clock.Sleep(20);
    }
    // Set only once the command was accepted. From here GetPosition reports a move until the slot
    // is reached or a minute has passed.
    TargetSlot = index;
    MoveStartTick = clock.Tick();
}

} // namespace capture
