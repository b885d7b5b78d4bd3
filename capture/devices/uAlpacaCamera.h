#pragma once
// TAlpacaCamera: the camera of an Alpaca server (device type "camera"), reached through one
// TAlpacaDevice. Connect sends Connected=true, then reads the description and capabilities,
// giving defaults for the members a driver does not implement, and sends the full frame at
// binning 1. Exposures poll imageready or camerastate; ReadImage downloads "imagearray" in the
// ImageBytes or JSON form straight into the frame's sample array. No video stream.
//
// The defaulted reads fall back only on errors the camera reports (error number above 0) and
// on HTTP error statuses (-1); an unusable answer (-3) or a lost network is raised.

#include "capture/devices/uAlpacaClient.h"
#include "capture/devices/uCameraIntf.h"

#include <cstdint>
#include <memory>
#include <string>

namespace capture
{

class TAlpacaCamera : public TAstroCamera
{
public:
    TAlpacaCamera(const std::string& host, int32_t port, int32_t cameraNumber);
    ~TAlpacaCamera() override;

    std::string Host;
    int32_t Port = 0;
    int32_t CameraNumber = 0;
    std::unique_ptr<TAlpacaDevice> Device;
    bool ConnectedFlag = false;
    TAlpacaImage Image;
    int64_t LastDownloadMs = 0;

    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return ConnectedFlag; }
    void ApplyFrame() override;
    void SetReadoutMode(int32_t index) override;
    void SetCooler(bool on) override;
    void SetTargetTemperature(double celsius) override;
    TCameraStatus GetCoolerStatus() override;
    void StartExposure(double seconds, bool light) override;
    void AbortExposure() override;
    bool ImageReady() override;
    TCameraState ExposureState() override;

private:
    int32_t DoSetGain(int32_t value) override;
    int32_t DoSetOffset(int32_t value) override;
    void DoReadImage(TQVFrame& frame) override;
    TAlpacaDevice& Dev();
    void ReadGain();
    void ReadOffset();
};

// The camera's rule for a defaulted read: true for device errors and HTTP error statuses.
bool AlpacaCameraTakesDefault(const EAlpacaError& e);

} // namespace capture
