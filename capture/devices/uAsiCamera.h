#pragma once
// TAsiCamera: ZWO ASI cameras through the maker's library libASICamera2.so, loaded at run time.
// Single exposures, the library's video mode (the program's fastest live view), ROI with
// hardware binning, gain, offset, USB bandwidth, RAW16 / RAW8 and cooling. The camera-information
// (240 bytes) and control-capability (248 bytes) records are read at fixed offsets from zeroed
// byte buffers, never through a packed struct.

#include "capture/devices/uCameraIntf.h"
#include "capture/devices/uSdkLoader.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

inline constexpr size_t kAsiCameraInfoSize = 240;
inline constexpr size_t kAsiControlCapsSize = 248;
inline constexpr const char* kAsiLibraryName = "libASICamera2.so";

// SDK control numbers, by role.
enum TAsiControl : int32_t
{
    asiGain = 0,
    asiExposure = 1,
    asiOffset = 5,
    asiBandwidth = 6,
    asiTemperature = 8,
    asiCoolerPower = 15,
    asiTargetTemp = 16,
    asiCoolerOn = 17
};

struct TAsiCtl
{
    bool Present = false;
    bool Writable = false;
    int32_t MinVal = 0;
    int32_t MaxVal = 0;
    int32_t DefVal = 0;
};

// The camera-information record, decoded from the library's bytes.
struct TAsiCameraInfo
{
    std::string Name;
    int32_t CameraID = 0;
    int32_t MaxHeight = 0;
    int32_t MaxWidth = 0;
    bool IsColor = false;
    int32_t BayerPattern = 0;
    std::vector<int32_t> SupportedBins;  // up to the first value <= 0, at most 16
    std::vector<int32_t> SupportedTypes; // up to -1, at most 8
    double PixelSize = 0;
    bool IsCooler = false;
    float ElecPerADU = 0;
};
TAsiCameraInfo DecodeAsiCameraInfo(const uint8_t (&raw)[kAsiCameraInfoSize]);

// Loads the library once (under the unit's SDK lock) and binds its entry points.
void AsiLoadSdk();
// The full path of the loaded library; empty until then.
std::string AsiLibraryPath();
TNativeCamArray AsiEnumCameras();
// The text of an SDK error code.
std::string AsiErrorText(int32_t code);

class TAsiCamera : public TAstroCamera
{
public:
    explicit TAsiCamera(std::string id);
    ~TAsiCamera() override;

    std::string Id;
    int32_t CameraID = -1;
    bool Opened = false;
    bool VideoRunning = false;
    std::array<TAsiCtl, 32> Controls{};
    std::vector<int32_t> SupportedBins;
    bool Has16Bit = false;
    bool Has8Bit = false;
    bool IsASI120 = false;
    int32_t ImageType = 2;
    std::vector<uint8_t> Buffer;
    double TargetTemperature = std::nan("");
    TAsiCameraInfo CamInfo;

    void ApplyFrame() override;
    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return Opened; }
    void SetReadoutMode(int32_t index) override;
    void SetUsbBandwidth(int32_t value) override;
    void SetCooler(bool on) override;
    void SetTargetTemperature(double celsius) override;
    TCameraStatus GetCoolerStatus() override;
    void StartExposure(double seconds, bool light) override;
    void AbortExposure() override;
    bool ImageReady() override;
    TCameraState ExposureState() override;
    void StartVideo(double seconds) override;
    void StopVideo() override;
    void SetVideoExposure(double seconds) override;

private:
    int32_t DoSetGain(int32_t value) override;
    int32_t DoSetOffset(int32_t value) override;
    void DoReadImage(TQVFrame& frame) override;
    bool DoGetVideoFrame(TQVFrame& frame, int32_t timeoutMs) override;
    int32_t BytesPerPixel() const { return ImageType == 2 ? 2 : 1; }
    void ReadControls();
    int32_t GetControl(int32_t control, int32_t fallback);
    // Sends the value limited to the control's range; returns the value sent.
    int32_t SetControl(int32_t control, int32_t value);
    void SetExposure(double seconds);
    void FindCamera();
    void FillFrameInfo(TQVFrame& frame);
    void ConnectOpened();
};

} // namespace capture
