#pragma once
// TAstroCamera: the abstract camera that the camera program and the simulator talk to. Every
// driver derives from it. The base holds the connected camera's description and capabilities, the
// binning and region of interest (binned pixels), the gain, offset, readout mode and USB setting,
// and the last exposure's duration and start; it does the binning and ROI arithmetic and gives
// harmless defaults for the optional operations.
//
// The settings that every driver shares are checked once here: SetGain and SetOffset clamp to
// the range the driver reported (a device that reports its bounds reversed gets the lower bound
// GainMin / OffsetMin, and the log says so) and call the driver's private hook with the value
// in range; ReadImage and GetVideoFrame stamp the frame with the exposure, gain and offset in
// effect after the driver has filled it.
//
// Calling order: construct, AttachThread (in the camera worker's thread), Connect, settings,
// exposures (StartExposure, poll ImageReady or ExposureState, ReadImage) or a video stream,
// GetCoolerStatus and TakeLog between them, then Disconnect, DetachThread, destruction. One
// thread uses a camera at a time.

#include "capture/devices/uFrame.h"
#include "platform/classlib/Exception.h"

#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

enum class TCameraState : int32_t
{
    csIdle = 0,
    csWaiting = 1,
    csExposing = 2,
    csReading = 3,
    csDownload = 4,
    csError = 5
};

std::string CameraStateName(TCameraState state);

struct TCameraInfo
{
    std::string Name;
    std::string Description;
    std::string DriverInfo;
    std::string DriverVersion;
    std::string SensorName;
    int32_t InterfaceVersion = 0;
    int32_t CameraXSize = 0; // unbinned pixels
    int32_t CameraYSize = 0;
    double PixelSizeX = 0; // micrometres
    double PixelSizeY = 0;
    TSensorType SensorType = TSensorType::stMono;
    int32_t BayerOffsetX = 0;
    int32_t BayerOffsetY = 0;
    int32_t MaxADU = 65535;
    double ElectronsPerADU = 0;
    double FullWellCapacity = 0;
};

struct TCameraCaps
{
    bool CanAbortExposure = false;
    bool CanStopExposure = false;
    bool CanAsymmetricBin = false;
    int32_t MaxBinX = 1;
    int32_t MaxBinY = 1;
    double ExposureMin = 0.0001;
    double ExposureMax = 3600;
    bool HasGain = false;
    bool GainIsIndex = false;
    int32_t GainMin = 0;
    int32_t GainMax = 0;
    std::vector<std::string> Gains;
    bool HasOffset = false;
    bool OffsetIsIndex = false;
    int32_t OffsetMin = 0;
    int32_t OffsetMax = 0;
    std::vector<std::string> Offsets;
    std::vector<std::string> ReadoutModes;
    bool CanGetTemperature = false;
    bool CanSetTemperature = false;
    bool CanGetCoolerPower = false;
    bool CanVideo = false;
    bool HasUsbBandwidth = false;
    int32_t UsbMin = 0;
    int32_t UsbMax = 0;
    bool UsbHigherIsFaster = false;
};

struct TCameraStatus
{
    double Temperature = std::nan("");
    bool CoolerOn = false;
    double CoolerPower = std::nan(""); // percent
    double SetPoint = std::nan("");
};

class ECameraError : public platform::Exception
{
public:
    using Exception::Exception;
};

class TAstroCamera
{
public:
    TAstroCamera();
    virtual ~TAstroCamera() = default;
    TAstroCamera(const TAstroCamera&) = delete;
    TAstroCamera& operator=(const TAstroCamera&) = delete;

    TCameraInfo Info;
    TCameraCaps Caps;
    int32_t Bin = 1;
    int32_t StartX = 0;
    int32_t StartY = 0;
    int32_t NumX = 0;
    int32_t NumY = 0;
    int32_t Gain = 0;
    int32_t Offset = 0;
    int32_t ReadoutMode = 0;
    int32_t UsbBandwidth = 0;
    double LastExposure = 0;
    double ExposureStartUtc = 0;

    // Sends Bin, StartX, StartY, NumX, NumY to the camera.
    virtual void ApplyFrame() = 0;
    virtual void AttachThread() {}
    virtual void DetachThread() {}
    virtual bool NeedsComThread() { return false; }
    virtual std::string Description() = 0;
    virtual void Connect() = 0;
    // Safe when not connected, also after a failed Connect.
    virtual void Disconnect() = 0;
    virtual bool Connected() = 0;
    // Gain := value clamped to GainMin..GainMax, then sent by the driver.
    void SetGain(int32_t value);
    // Offset := value clamped to OffsetMin..OffsetMax, then sent by the driver.
    void SetOffset(int32_t value);
    virtual void SetReadoutMode(int32_t index) = 0;
    virtual void SetUsbBandwidth(int32_t) {}
    virtual void SetCooler(bool on) = 0;
    virtual void SetTargetTemperature(double celsius) = 0;
    virtual TCameraStatus GetCoolerStatus() = 0;
    // Light false: a dark frame with the shutter closed.
    virtual void StartExposure(double seconds, bool light) = 0;
    virtual void AbortExposure() = 0;
    virtual bool ImageReady() = 0;
    virtual TCameraState ExposureState() = 0;
    // The exposed frame, stamped with LastExposure, Gain and Offset.
    void ReadImage(TQVFrame& frame);
    virtual void StartVideo(double seconds);
    virtual void StopVideo() {}
    virtual void SetVideoExposure(double) {}
    // The next video frame within `timeoutMs`, stamped like ReadImage; false when none came.
    bool GetVideoFrame(TQVFrame& frame, int32_t timeoutMs);
    // Appends the messages collected since the last call: the base's own, then the driver's.
    void TakeLog(std::vector<std::string>& lines);

    // Binning limited to 1..MaxBinX; the ROI becomes the whole binned sensor.
    void SetBinning(int32_t value);
    // ROI in binned pixels, moved back inside the sensor keeping its size.
    void SetFrame(int32_t x, int32_t y, int32_t w, int32_t h);
    void ApplyBinning() { SetBinning(Bin); }
    void ResetInfo();

private:
    // The driver's halves of SetGain and SetOffset: send the value (already in range) and give
    // back the value the camera now uses (the current Gain or Offset when it has no such control).
    virtual int32_t DoSetGain(int32_t value) = 0;
    virtual int32_t DoSetOffset(int32_t value) = 0;
    virtual void DoReadImage(TQVFrame& frame) = 0;
    virtual bool DoGetVideoFrame(TQVFrame&, int32_t) { return false; }
    // Drivers with threads of their own append their collected messages.
    virtual void DoTakeLog(std::vector<std::string>&) {}

    int32_t ClampSetting(int32_t value, int32_t lo, int32_t hi, const char* what);
    void StampFrame(TQVFrame& frame) const;

    std::vector<std::string> FLog;
    std::string FLastBoundsWarning;
};

} // namespace capture
