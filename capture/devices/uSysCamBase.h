#pragma once
// What the system-camera driver (webcams and other video capture devices of the operating system)
// needs whatever the capture interface: the abstract capture backend, the records of devices,
// video formats, controls and raw frames, the naming, sorting and choice of formats, the pixel
// kinds of FourCC names, and the conversion of one raw frame (packed RGB, YUV 4:2:2, NV12, 8- and
// 16-bit grey, MJPG) into a TQVFrame. Also the facade the connection dialog calls (is a backend
// there, its name, the device list, a quick probe of a device, its settings dialog).
//
// The routines hold no state; SysCamConvert runs in the caller's thread on a buffer the caller
// owns. A backend object is used by one thread at a time.

#include "capture/devices/uFrame.h"
#include "platform/classlib/Exception.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace capture
{

enum class TSysPix : int32_t
{
    spNone = 0,
    spBGRX = 1,
    spBGR24 = 2,
    spRGB24 = 3,
    spYUYV = 4,
    spUYVY = 5,
    spNV12 = 6,
    spGrey8 = 7,
    spGrey16 = 8,
    spMJPG = 9
};

enum class TSysCtl : int32_t
{
    scExposure = 0,
    scGain = 1,
    scBrightness = 2
};

struct TSysCamDevice
{
    std::string Name;
    std::string Id;
};
using TSysCamDevices = std::vector<TSysCamDevice>;

struct TSysCamFormat
{
    int32_t Width = 0;
    int32_t Height = 0;
    std::string FourCC;
    double Fps = 0; // 0: unknown
    int32_t MediaTypeIndex = 0;
};
using TSysCamFormats = std::vector<TSysCamFormat>;

struct TSysCtlRange
{
    bool Available = false; // reported with Max > Min
    int32_t Min = 0;
    int32_t Max = 0;
    int32_t Step = 1;
    int32_t Default = 0;
    bool CanAuto = false;
};

// One raw frame. For spNV12, Height rows of Y and then Height div 2 rows of interleaved U V, all
// with the same stride. Data is reused from frame to frame; DataSize 0 marks an empty buffer.
struct TSysFrameBuf
{
    TSysPix Kind = TSysPix::spNone;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Stride = 0;
    int32_t DataSize = 0;
    std::vector<uint8_t> Data;
};

struct TSysCamProbe
{
    TSysCamFormats Formats;
    bool HasExposure = false;
    bool HasGain = false;
    bool HasBrightness = false;
};

// Right and bottom exclusive.
struct TSysRect
{
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

class ESysCamError : public platform::Exception
{
public:
    using Exception::Exception;
};

// A platform's capture interface. The capture thread calls Open, SetFormat, then SetControl and
// ReadFrame repeatedly, and at the end Flush and Close.
class TSysCamBackend
{
public:
    explicit TSysCamBackend(std::string deviceId) : DeviceId(std::move(deviceId)) {}
    virtual ~TSysCamBackend() = default;
    TSysCamBackend(const TSysCamBackend&) = delete;
    TSysCamBackend& operator=(const TSysCamBackend&) = delete;

    std::string DeviceId;
    std::string FriendlyName;
    TSysCamFormats Formats; // sorted, never empty after Open
    TSysCtlRange ExposureRange;
    TSysCtlRange GainRange;
    TSysCtlRange BrightnessRange;

    // Raises ESysCamError on failure.
    virtual void Open() = 0;
    // Safe when not open.
    virtual void Close() = 0;
    virtual void SetFormat(int32_t index) = 0;
    virtual void Flush() = 0;
    // False when no frame came within the time-out; raises on a device error.
    virtual bool ReadFrame(TSysFrameBuf& buf, int32_t timeoutMs) = 0;
    // Limited to the range; nothing for an unavailable control.
    virtual void SetControl(TSysCtl ctl, int32_t value, bool automatic) = 0;
    virtual int32_t SecondsToControl(double seconds) = 0;
    virtual double ControlToSeconds(int32_t value) = 0;
};

std::string SysCamFormatName(const TSysCamFormat& f);
std::string SysCamFormatKey(const TSysCamFormat& f);
int32_t SysCamFindFormat(const TSysCamFormats& formats, const std::string& key);
bool SysCamBetterFormat(const TSysCamFormat& a, const TSysCamFormat& b);
int32_t SysCamBestFormat(const TSysCamFormats& formats);
void SysCamSortFormats(TSysCamFormats& formats);
TSysPix SysCamPixelKind(const std::string& fourCC);
// Raises ESysCamError with the texts of utxtdrivers; a damaged JPEG raises the reader's error.
void SysCamConvert(const TSysFrameBuf& raw, bool mono, const TSysRect& region, TQVFrame& frame);
void SysCamDecodeMjpg(const TSysFrameBuf& raw, bool mono, const TSysRect& region, TQVFrame& frame);

// The facade over this platform's backend.
std::unique_ptr<TSysCamBackend> SysCamCreateBackend(const std::string& deviceId);
bool SysCamAvailable();
std::string SysCamBackendName();
TSysCamDevices SysCamEnumDevices();
TSysCamProbe SysCamQueryCaps(const std::string& deviceId);
TSysCamFormats SysCamListFormats(const std::string& deviceId);
bool SysCamSettingsAvailable();
bool SysCamSettingsDialog(const std::string& deviceId, const std::string& caption, void* ownerWindow);

} // namespace capture
