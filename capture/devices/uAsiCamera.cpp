/*
 * Drives cameras through a vendor library bound at run time: one shared table of entry points is
 * filled under a lock, and camera objects call through it with the numeric id found at connect.
 * Connecting loads the library, matches a model name and ordinal to a camera, opens it, reads its
 * controls and derives the capabilities from them. ApplyFrame settles geometry and transfer buffer
 * together, and both single exposures and video read into that buffer before it is copied to a
 * frame. Camera calls therefore need a successful Connect first.
 */
#include "capture/devices/uAsiCamera.h"

#include "capture/core/uTxtDrivers.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace capture
{

namespace
{

using namespace utxtdrivers;

// Entry points, declared from the library's documented calling conventions. `long` is the C long
// of the platform, as the library's value and length arguments are.
struct TAsiApi
{
    int (*GetNumOfConnectedCameras)() = nullptr;
    int (*GetCameraProperty)(uint8_t* info, int index) = nullptr;
    int (*OpenCamera)(int id) = nullptr;
    int (*InitCamera)(int id) = nullptr;
    int (*CloseCamera)(int id) = nullptr;
    int (*GetNumOfControls)(int id, int* count) = nullptr;
    int (*GetControlCaps)(int id, int index, uint8_t* caps) = nullptr;
    int (*GetControlValue)(int id, int control, long* value, int* isAuto) = nullptr;
    int (*SetControlValue)(int id, int control, long value, int isAuto) = nullptr;
    int (*SetROIFormat)(int id, int width, int height, int bin, int imageType) = nullptr;
    int (*SetStartPos)(int id, int x, int y) = nullptr;
    int (*StartVideoCapture)(int id) = nullptr;
    int (*StopVideoCapture)(int id) = nullptr;
    int (*GetVideoData)(int id, uint8_t* buffer, long size, int waitMs) = nullptr;
    int (*StartExposure)(int id, int isDark) = nullptr;
    int (*StopExposure)(int id) = nullptr;
    int (*GetExpStatus)(int id, int* status) = nullptr;
    int (*GetDataAfterExp)(int id, uint8_t* buffer, long size) = nullptr;
    const char* (*GetSDKVersion)() = nullptr;
    int (*DisableDarkSubtract)(int id) = nullptr; // optional
};

// Shared by all camera objects and filled by AsiLoadSdk, which has to return before anything is
// called through it.
TAsiApi Api;
std::mutex SdkLock;
bool Loaded = false;
std::string LibraryPath;

// The one GetVideoData code that means "no frame yet" instead of a failure; it matches entry 11 of
// the table in AsiErrorText.
constexpr int kAsiTimeout = 11;
// Two bytes for each sample of the largest frame; ApplyFrame checks a region against it before
// allocating.
constexpr int64_t kMaxBufferBytes = TQVFrame::kMaxSamples * 2;

// Copies the bytes because a position in a byte buffer need not be aligned for an int32_t. The
// caller keeps offset + 4 within the record.
int32_t ReadInt(const uint8_t* raw, size_t offset)
{
    int32_t v;
    std::memcpy(&v, raw + offset, 4);
    return v;
}

void AsiCheck(int code, const TResourceString& step)
{
    if (code != 0)
        throw ECameraError(platform::Format(rsasierror.Text, {step.Text, AsiErrorText(code)}));
}

} // namespace

TAsiCameraInfo DecodeAsiCameraInfo(const uint8_t (&raw)[kAsiCameraInfoSize])
{
    TAsiCameraInfo info;
    info.Name = platform::Trim(SdkBoundedText(reinterpret_cast<const char*>(raw), 64));
    info.CameraID = ReadInt(raw, 64);
    info.MaxHeight = ReadInt(raw, 68);
    info.MaxWidth = ReadInt(raw, 72);
    info.IsColor = ReadInt(raw, 76) != 0;
    info.BayerPattern = ReadInt(raw, 80);
    // Sixteen four-byte slots fill bytes 84 to 147, so the image types begin at 148. Slots 1, 2,
    // 4, 0 give three bins.
    for (int i = 0; i < 16; ++i)
    {
        const int32_t b = ReadInt(raw, 84 + 4 * i);
        if (b <= 0)
            break;
        info.SupportedBins.push_back(b);
    }
    // Zero is a real type here (8-bit raw), so this list ends at -1 and not at zero as the bins
    // do.
    for (int i = 0; i < 8; ++i)
    {
        const int32_t t = ReadInt(raw, 148 + 4 * i);
        if (t == -1)
            break;
        info.SupportedTypes.push_back(t);
    }
    // The types end at byte 180; a double is aligned to 8, which puts this one at 184.
    std::memcpy(&info.PixelSize, raw + 184, 8);
    info.IsCooler = ReadInt(raw, 200) != 0;
    std::memcpy(&info.ElecPerADU, raw + 212, 4);
    return info;
}

// The code is the index into the table, so the entries must stay in the library's numeric order.
// Code 8, which ApplyFrame also raises by itself, gives the invalid-size text; anything outside 0
// to 16 is shown as a number.
std::string AsiErrorText(int32_t code)
{
    static const TResourceString* texts[] = {&rsasiok,
                                             &rsasiinvalidindex,
                                             &rsasiinvalidid,
                                             &rsasiinvalidcontrol,
                                             &rsasicameraclosed,
                                             &rsasicameraremoved,
                                             &rsasiinvalidpath,
                                             &rsasiinvalidfileformat,
                                             &rsasiinvalidsize,
                                             &rsasiinvalidimgtype,
                                             &rsasioutofboundary,
                                             &rsasitimeout,
                                             &rsasiinvalidsequence,
                                             &rsasibuffertoosmall,
                                             &rsasivideomodeactive,
                                             &rsasiexposureinprogress,
                                             &rsasigeneralerror};
    if (code >= 0 && code <= 16)
        return texts[code]->Text;
    return rsasicode.Text + std::to_string(code);
}

void AsiLoadSdk()
{
    std::lock_guard lock(SdkLock);
    if (Loaded)
        return;
    LibraryPath.clear();
    const platform::TDynLib* lib = SdkFindAndLoad(kAsiLibraryName, SdkVendorFolder(TSdkVendor::sdkAsi), LibraryPath);
    if (!lib)
        throw ECameraError(SdkNotFoundText(kAsiLibraryName));
    // Bound into a local and copied to Api only at the end, so an exception part-way leaves Api
    // and Loaded as they were and a later call tries again.
    TAsiApi api;
    const std::string n = kAsiLibraryName;
    SdkRequire(*lib, n, "ASIGetNumOfConnectedCameras", api.GetNumOfConnectedCameras);
    SdkRequire(*lib, n, "ASIGetCameraProperty", api.GetCameraProperty);
    SdkRequire(*lib, n, "ASIOpenCamera", api.OpenCamera);
    SdkRequire(*lib, n, "ASIInitCamera", api.InitCamera);
    SdkRequire(*lib, n, "ASICloseCamera", api.CloseCamera);
    SdkRequire(*lib, n, "ASIGetNumOfControls", api.GetNumOfControls);
    SdkRequire(*lib, n, "ASIGetControlCaps", api.GetControlCaps);
    SdkRequire(*lib, n, "ASIGetControlValue", api.GetControlValue);
    SdkRequire(*lib, n, "ASISetControlValue", api.SetControlValue);
    SdkRequire(*lib, n, "ASISetROIFormat", api.SetROIFormat);
    SdkRequire(*lib, n, "ASISetStartPos", api.SetStartPos);
    SdkRequire(*lib, n, "ASIStartVideoCapture", api.StartVideoCapture);
    SdkRequire(*lib, n, "ASIStopVideoCapture", api.StopVideoCapture);
    SdkRequire(*lib, n, "ASIGetVideoData", api.GetVideoData);
    SdkRequire(*lib, n, "ASIStartExposure", api.StartExposure);
    SdkRequire(*lib, n, "ASIStopExposure", api.StopExposure);
    SdkRequire(*lib, n, "ASIGetExpStatus", api.GetExpStatus);
    SdkRequire(*lib, n, "ASIGetDataAfterExp", api.GetDataAfterExp);
    SdkRequire(*lib, n, "ASIGetSDKVersion", api.GetSDKVersion);
    // Not required: the pointer may stay null, and ConnectOpened tests it before calling.
    lib->Bind("ASIDisableDarkSubtract", api.DisableDarkSubtract);
    Api = api;
    Loaded = true;
}

std::string AsiLibraryPath()
{
    std::lock_guard lock(SdkLock);
    return LibraryPath;
}

// Builds ids that FindCamera can take apart again. Two cameras of model M get the ids "M" and
// "M#2", with captions "M" and "M #2".
TNativeCamArray AsiEnumCameras()
{
    TNativeCamArray result;
    AsiLoadSdk();
    const int n = Api.GetNumOfConnectedCameras();
    for (int i = 0; i < n; ++i)
    {
        uint8_t raw[kAsiCameraInfoSize] = {};
        // An unreadable camera takes no ordinal; FindCamera skips in the same way, so the two
        // counts agree.
        if (Api.GetCameraProperty(raw, i) != 0)
            continue;
        const std::string model = DecodeAsiCameraInfo(raw).Name;
        int ordinal = 1;
        // The prefix test includes " #", so a longer model name that merely begins with this one
        // is not counted as a duplicate.
        for (const TNativeCam& e : result)
            if (e.Caption == model || e.Caption.rfind(model + " #", 0) == 0)
                ++ordinal;
        if (ordinal == 1)
            result.push_back({model, model});
        else
            result.push_back({model + "#" + std::to_string(ordinal), model + " #" + std::to_string(ordinal)});
    }
    return result;
}

TAsiCamera::TAsiCamera(std::string id) : Id(std::move(id)) {}

TAsiCamera::~TAsiCamera() = default;

std::string TAsiCamera::Description()
{
    return "ZWO SDK " + Id;
}

// Turns Id into a filled CamInfo, or throws when no camera matches. An empty Id takes the first
// camera listed.
void TAsiCamera::FindCamera()
{
    const TNativeCamArray list = AsiEnumCameras();
    if (list.empty())
        throw ECameraError(rsnozwocamerafound.Text);
    const TNativeCam* entry = Id.empty() ? &list.front() : nullptr;
    if (!entry)
        for (const TNativeCam& e : list)
            if (platform::SameText(e.Id, Id))
                entry = &e;
    if (!entry)
        throw ECameraError(rszwocameranotfound.Text + Id);
    // Taken from the list entry and not from Id: the lookup ignores case, while the name
    // comparison below is exact.
    std::string model = entry->Id;
    int ordinal = 1;
    // "M#2" splits into model M and ordinal 2. No "#", or a tail that is not wholly a number,
    // means the first of that model.
    if (const size_t hash = model.find('#'); hash != std::string::npos)
    {
        const std::string tail = model.substr(hash + 1);
        model = model.substr(0, hash);
        char* end = nullptr;
        const long v = std::strtol(tail.c_str(), &end, 10);
        ordinal = (!tail.empty() && *end == 0) ? int(v) : 1;
    }
    // The SDK's order may have changed since the list was made: count that model's cameras anew.
    const int n = Api.GetNumOfConnectedCameras();
    int count = 0;
    for (int i = 0; i < n; ++i)
    {
        uint8_t raw[kAsiCameraInfoSize] = {};
        if (Api.GetCameraProperty(raw, i) != 0)
            continue;
        TAsiCameraInfo info = DecodeAsiCameraInfo(raw);
        // The count rises only when the name matches. With cameras A, M, M and ordinal 2, the one
        // at index 2 is chosen.
        if (info.Name == model && ++count == ordinal)
        {
            CamInfo = std::move(info);
            return;
        }
    }
    throw ECameraError(rszwocameranotfound.Text + Id);
}

void TAsiCamera::Connect()
{
    ResetInfo();
    AsiLoadSdk();
    FindCamera();
    CameraID = CamInfo.CameraID;
    AsiCheck(Api.OpenCamera(CameraID), rsopening);
    Opened = true;
    // A failure after opening closes the camera and resets the flags, so the object is left
    // disconnected and the exception goes on to the caller.
    try
    {
        ConnectOpened();
    }
    catch (...)
    {
        Api.CloseCamera(CameraID);
        Opened = false;
        VideoRunning = false;
        throw;
    }
}

// Order matters: the camera is initialised before its controls are read, and the capabilities come
// from those controls. Binning is applied last, when sensor size, bins and image type are known.
void TAsiCamera::ConnectOpened()
{
    AsiCheck(Api.InitCamera(CameraID), rsinitialization);
    if (Api.DisableDarkSubtract)
        Api.DisableDarkSubtract(CameraID);
    ReadControls();
    const std::string& name = CamInfo.Name;
    Info.Name = name;
    Info.Description = "ZWO " + name;
    Info.SensorName = name;
    Info.DriverInfo = "ZWO SDK";
    const char* version = Api.GetSDKVersion();
    Info.DriverVersion = version ? SdkBoundedText(version, 256) : std::string();
    Info.CameraXSize = CamInfo.MaxWidth;
    Info.CameraYSize = CamInfo.MaxHeight;
    Info.PixelSizeX = Info.PixelSizeY = CamInfo.PixelSize;
    Info.ElectronsPerADU = CamInfo.ElecPerADU;
    // The full 16-bit scale, whatever the readout mode; FillFrameInfo passes 255 for 8-bit frames.
    Info.MaxADU = 65535;
    if (CamInfo.IsColor)
    {
        // Indexed by the pattern number, each row gives the shift that brings the mosaic to RGGB;
        // pattern 1 is shifted by one pixel both ways. A number outside 0 to 3 uses row 0.
        static const int32_t offsets[4][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
        const int p = (CamInfo.BayerPattern >= 0 && CamInfo.BayerPattern <= 3) ? CamInfo.BayerPattern : 0;
        Info.SensorType = TSensorType::stRGGB;
        Info.BayerOffsetX = offsets[p][0];
        Info.BayerOffsetY = offsets[p][1];
    }
    else
        Info.SensorType = TSensorType::stMono;
    IsASI120 = name.find("ASI120") != std::string::npos;
    SupportedBins = CamInfo.SupportedBins;
    for (int32_t b : SupportedBins)
        Caps.MaxBinX = std::max(Caps.MaxBinX, b);
    // SetROIFormat takes a single bin for both axes.
    Caps.MaxBinY = Caps.MaxBinX;
    Has16Bit =
        std::find(CamInfo.SupportedTypes.begin(), CamInfo.SupportedTypes.end(), 2) != CamInfo.SupportedTypes.end();
    Has8Bit =
        std::find(CamInfo.SupportedTypes.begin(), CamInfo.SupportedTypes.end(), 0) != CamInfo.SupportedTypes.end();
    // Only raw types 2 (16-bit) and 0 (8-bit) can be read out here, so a camera with neither is
    // refused.
    if (!Has16Bit && !Has8Bit)
        throw ECameraError(rszwonoraw.Text);
    ImageType = Has16Bit ? 2 : 0;
    // Offered only when there is a choice. The order is fixed by SetReadoutMode, where index 0 is
    // 16-bit and 1 is 8-bit.
    if (Has16Bit && Has8Bit)
        Caps.ReadoutModes = {rsreadmode16bit.Text, rsreadmode8bit.Text};

    Caps.CanAbortExposure = true;
    Caps.CanStopExposure = false;
    Caps.CanVideo = true;
    const TAsiCtl& exp = Controls[asiExposure];
    if (exp.Present)
    {
        // The control counts microseconds. A minimum of 32 becomes about 0.000032 s, and a
        // reported 0 is raised to 1 so that the shortest exposure is never zero.
        Caps.ExposureMin = double(float(std::max(exp.MinVal, 1)) / 1000000.0f);
        Caps.ExposureMax = double(float(exp.MaxVal) / 1000000.0f);
    }
    const TAsiCtl& gain = Controls[asiGain];
    Caps.HasGain = gain.Present && gain.Writable;
    Caps.GainMin = gain.MinVal;
    Caps.GainMax = gain.MaxVal;
    const TAsiCtl& offset = Controls[asiOffset];
    Caps.HasOffset = offset.Present && offset.Writable;
    Caps.OffsetMin = offset.MinVal;
    Caps.OffsetMax = offset.MaxVal;
    Caps.CanGetTemperature = Controls[asiTemperature].Present;
    Caps.CanSetTemperature = CamInfo.IsCooler && Controls[asiCoolerOn].Present;
    Caps.CanGetCoolerPower = Controls[asiCoolerPower].Present;
    const TAsiCtl& usb = Controls[asiBandwidth];
    // A range of one value leaves nothing to adjust, so it counts as having no bandwidth control.
    Caps.HasUsbBandwidth = usb.Present && usb.Writable && usb.MinVal < usb.MaxVal;
    if (Caps.HasUsbBandwidth)
    {
        Caps.UsbMin = usb.MinVal;
        Caps.UsbMax = usb.MaxVal;
        Caps.UsbHigherIsFaster = true;
        UsbBandwidth = GetControl(asiBandwidth, usb.DefVal);
    }
    Gain = GetControl(asiGain, gain.DefVal);
    Offset = GetControl(asiOffset, offset.DefVal);
    Bin = 1;
    ApplyBinning();
}

// Video is stopped before the camera is closed. Return codes are ignored so that closing goes
// ahead regardless, and a second call does nothing.
void TAsiCamera::Disconnect()
{
    if (!Opened)
        return;
    if (VideoRunning)
    {
        Api.StopVideoCapture(CameraID);
        VideoRunning = false;
    }
    Api.CloseCamera(CameraID);
    Opened = false;
}

void TAsiCamera::ReadControls()
{
    // Clears the entries of an earlier connection, so a control missing now is not taken as
    // present.
    Controls = {};
    int count = 0;
    AsiCheck(Api.GetNumOfControls(CameraID, &count), rsnumberofcontrols);
    for (int i = 0; i < count; ++i)
    {
        uint8_t caps[kAsiControlCapsSize] = {};
        if (Api.GetControlCaps(CameraID, i, caps) != 0)
            continue;
        const int32_t type = ReadInt(caps, 212);
        // The control number is the index into the 32 slots, so others must be dropped before
        // indexing.
        if (type < 0 || type > 31)
            continue;
        TAsiCtl& c = Controls[size_t(type)];
        c.Present = true;
        c.Writable = ReadInt(caps, 208) != 0;
        c.MaxVal = ReadInt(caps, 192);
        c.MinVal = ReadInt(caps, 196);
        c.DefVal = ReadInt(caps, 200);
    }
}

// The fallback covers both a missing control and a failed read. Callers that must tell a missing
// control from a value test Present first, as GetCoolerStatus does.
int32_t TAsiCamera::GetControl(int32_t control, int32_t fallback)
{
    if (!Controls[size_t(control)].Present)
        return fallback;
    long value = 0;
    int isAuto = 0;
    if (Api.GetControlValue(CameraID, control, &value, &isAuto) != 0)
        return fallback;
    return int32_t(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

// A missing control is no error: the value comes back unchanged and nothing is sent. Otherwise 700
// against a range of 0 to 600 sends and returns 600. The final 0 in the call selects manual, not
// automatic, control.
int32_t TAsiCamera::SetControl(int32_t control, int32_t value)
{
    const TAsiCtl& c = Controls[size_t(control)];
    if (!c.Present)
        return value;
    value = std::min(std::max(value, c.MinVal), c.MaxVal);
    AsiCheck(Api.SetControlValue(CameraID, control, value, 0), rssetting);
    return value;
}

void TAsiCamera::SetExposure(double seconds)
{
    double us = seconds * 1000000.0;
    if (Controls[asiExposure].Present)
        us = std::min(us, double(Controls[asiExposure].MaxVal));
    // Limits the value before the integer conversion, which is undefined for a double out of
    // range. 0.5 s is 500000; the 32-bit ceiling is about 2147 s.
    us = std::clamp(us, double(INT32_MIN), double(INT32_MAX));
    SetControl(asiExposure, int32_t(platform::Round(us)));
}

// Fits the requested bin, size and origin to what the camera accepts, then stores the adjusted
// values back in the object. Image type must be set beforehand, since it decides the buffer size.
void TAsiCamera::ApplyFrame()
{
    int32_t bin = std::max(Bin, 1);
    // Picks the largest supported bin not above the request: asking for 3 with bins 1, 2 and 4
    // gives 2.
    int32_t eff = 1;
    for (int32_t b : SupportedBins)
        if (b <= bin)
            eff = std::max(eff, b);
    // Keeps the same sensor area under the new bin: 400 pixels at bin 3 cover 1200 sensor pixels,
    // hence 600 at bin 2. The 64-bit products cannot overflow.
    if (eff != bin)
    {
        NumX = int32_t(int64_t(NumX) * bin / eff);
        NumY = int32_t(int64_t(NumY) * bin / eff);
        StartX = int32_t(int64_t(bin) * StartX / eff);
        StartY = int32_t(int64_t(bin) * StartY / eff);
    }
    Bin = bin = eff;
    // Width goes down to a multiple of 8 and height to an even number: 1003 x 777 becomes 1000 x
    // 776.
    int32_t w = std::max(NumX / 8 * 8, 8);
    int32_t h = std::max(NumY / 2 * 2, 2);
    // For this model the height drops in steps of two until the pixel count divides by 1024: 1000
    // x 776 becomes 1000 x 768.
    if (IsASI120)
        while (h > 2 && (int64_t(w) * h) % 1024 != 0)
            h -= 2;
    // The binned sensor size is rounded the same way, so the limit keeps the multiples: 1304
    // pixels at bin 2 are 652, limited to 648.
    w = std::min(w, Info.CameraXSize / bin / 8 * 8);
    h = std::min(h, Info.CameraYSize / bin / 2 * 2);
    // Moves the origin back until the window fits on the sensor, and never below zero.
    int32_t x = std::max(std::min(StartX, Info.CameraXSize / bin - w), 0);
    int32_t y = std::max(std::min(StartY, Info.CameraYSize / bin - h), 0);
    // An even origin keeps the colour mosaic in phase, so the Bayer offsets set at connect still
    // hold.
    if (Info.SensorType == TSensorType::stRGGB)
    {
        x &= ~1;
        y &= ~1;
    }
    // A sensor size from the library that no frame record can hold is refused before allocating.
    if (int64_t(std::max(w, 0)) * std::max(h, 0) * BytesPerPixel() > kMaxBufferBytes)
        AsiCheck(8, rsroi);
    // The region is changed with video stopped. VideoRunning stays set meanwhile, and the stream
    // is started again on success and on failure.
    const bool wasRunning = VideoRunning;
    if (wasRunning)
        AsiCheck(Api.StopVideoCapture(CameraID), rsstoppingvideo);
    auto restart = [&]
    {
        if (wasRunning)
            AsiCheck(Api.StartVideoCapture(CameraID), rsstartingvideo);
    };
    try
    {
        // The format must precede the start position, because the library re-centres the window
        // when the format is set.
        AsiCheck(Api.SetROIFormat(CameraID, w, h, bin, ImageType), rsroi);
        // Size and buffer follow only once the camera has accepted the format, so that later reads
        // ask for the size it delivers. The origin is likewise stored after its own call succeeds.
        NumX = w;
        NumY = h;
        Buffer.assign(size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * size_t(BytesPerPixel()), 0);
        AsiCheck(Api.SetStartPos(CameraID, x, y), rsroistart);
        StartX = x;
        StartY = y;
    }
    catch (...)
    {
        // A failed restart is swallowed here so that the caller sees the error that caused it.
        try
        {
            restart();
        }
        catch (...)
        {
        }
        throw;
    }
    restart();
}

int32_t TAsiCamera::DoSetGain(int32_t value)
{
    // The value the camera answers with is what it uses, so that is what frames report.
    return SetControl(asiGain, value);
}

// Returns the offset after limiting, or the value as given when the camera has no such control.
int32_t TAsiCamera::DoSetOffset(int32_t value)
{
    return SetControl(asiOffset, value);
}

// Does nothing unless the camera has both depths. ApplyFrame must follow the type change, since
// the bytes per pixel and so the buffer size change with it.
void TAsiCamera::SetReadoutMode(int32_t index)
{
    if (!Has16Bit || !Has8Bit)
        return;
    index = std::clamp(index, 0, 1);
    ReadoutMode = index;
    ImageType = index == 0 ? 2 : 0;
    ApplyFrame();
}

void TAsiCamera::SetUsbBandwidth(int32_t value)
{
    if (!Caps.HasUsbBandwidth)
        return;
    UsbBandwidth = std::clamp(value, Caps.UsbMin, Caps.UsbMax);
    SetControl(asiBandwidth, UsbBandwidth);
}

void TAsiCamera::SetCooler(bool on)
{
    SetControl(asiCoolerOn, on ? 1 : 0);
}

// The request is kept as given, while the control gets whole degrees: -10.4 is sent as -10. A
// value that is not finite is stored but not sent.
void TAsiCamera::SetTargetTemperature(double celsius)
{
    TargetTemperature = celsius;
    if (std::isfinite(celsius))
        SetControl(asiTargetTemp, int32_t(platform::Round(std::clamp(celsius, -1000.0, 1000.0))));
}

TCameraStatus TAsiCamera::GetCoolerStatus()
{
    TCameraStatus s;
    // The sensor reports tenths of a degree, so -105 reads as -10.5. NaN marks a missing reading.
    s.Temperature = Controls[asiTemperature].Present ? GetControl(asiTemperature, 0) / 10.0 : std::nan("");
    s.CoolerOn = GetControl(asiCoolerOn, 0) != 0;
    s.CoolerPower = Controls[asiCoolerPower].Present ? double(GetControl(asiCoolerPower, 0)) : std::nan("");
    s.SetPoint = Controls[asiTargetTemp].Present ? double(GetControl(asiTargetTemp, 0)) : TargetTemperature;
    return s;
}

void TAsiCamera::StartExposure(double seconds, bool light)
{
    SetExposure(seconds);
    LastExposure = seconds;
    ExposureStartUtc = NowUtc();
    // The library's flag means "dark", the opposite of light.
    AsiCheck(Api.StartExposure(CameraID, light ? 0 : 1), rsexposurestart);
}

void TAsiCamera::AbortExposure()
{
    AsiCheck(Api.StopExposure(CameraID), rsexposureabort);
}

// Status 2 means the exposure has finished with data. A failed query gives false here and shows up
// as csError in ExposureState.
bool TAsiCamera::ImageReady()
{
    int status = 0;
    return Api.GetExpStatus(CameraID, &status) == 0 && status == 2;
}

TCameraState TAsiCamera::ExposureState()
{
    int status = 0;
    if (Api.GetExpStatus(CameraID, &status) != 0)
        return TCameraState::csError;
    if (status == 1)
        return TCameraState::csExposing;
    if (status == 3)
        return TCameraState::csError;
    // Covers both waiting and finished; ImageReady tells the two apart.
    return TCameraState::csIdle;
}

void TAsiCamera::FillFrameInfo(TQVFrame& frame)
{
    SdkFillFrameInfo(*this, ImageType == 2 ? 65535 : 255, frame);
}

// Buffer, NumX and NumY were set together by ApplyFrame, so the size requested matches the frame
// being unpacked.
void TAsiCamera::DoReadImage(TQVFrame& frame)
{
    AsiCheck(Api.GetDataAfterExp(CameraID, Buffer.data(), long(Buffer.size())), rsreadingframe);
    SdkBufferToFrame(Buffer.data(), NumX, NumY, BytesPerPixel(), frame);
    FillFrameInfo(frame);
}

void TAsiCamera::StartVideo(double seconds)
{
    SetExposure(seconds);
    LastExposure = seconds;
    AsiCheck(Api.StartVideoCapture(CameraID), rsstartingvideo);
    // Set only after a successful start, so ApplyFrame and Disconnect never try to stop a stream
    // that did not begin.
    VideoRunning = true;
}

void TAsiCamera::StopVideo()
{
    if (!VideoRunning)
        return;
    // Cleared before the call, so a failing stop is reported once and not repeated by Disconnect.
    VideoRunning = false;
    AsiCheck(Api.StopVideoCapture(CameraID), rsstoppingvideo);
}

// Changes the exposure without stopping the stream; the new length is used for frame start times
// from here on.
void TAsiCamera::SetVideoExposure(double seconds)
{
    SetExposure(seconds);
    LastExposure = seconds;
}

// A timeout returns false with the frame untouched; other non-zero codes throw.
bool TAsiCamera::DoGetVideoFrame(TQVFrame& frame, int32_t timeoutMs)
{
    const int r = Api.GetVideoData(CameraID, Buffer.data(), long(Buffer.size()), timeoutMs);
    if (r == kAsiTimeout)
        return false;
    AsiCheck(r, rsreadingvideo);
    // Video frames carry no start time here, so it is reckoned back from arrival. Times are in
    // days: 2 s is 2000 / 86400000, about 0.000023.
    ExposureStartUtc = NowUtc() - double(platform::Round(LastExposure * 1000.0)) / 86400000.0;
    SdkBufferToFrame(Buffer.data(), NumX, NumY, BytesPerPixel(), frame);
    FillFrameInfo(frame);
    return true;
}

} // namespace capture
