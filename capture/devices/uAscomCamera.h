#pragma once
// A camera driven through its ASCOM driver, chosen by ProgID: every camera operation mapped onto
// the driver's Camera members, reached late-bound, and the driver's ImageArray converted into the
// frame record. Single exposures only (no video stream). Used by one thread, which attaches
// itself for COM first.

#include "capture/devices/uAscomCom.h"
#include "capture/devices/uCameraIntf.h"

#include <string>
#include <vector>

namespace capture
{

class TAscomCamera : public TAscomDevice<TAstroCamera, ECameraError>
{
public:
    using TAscomDevice::TAscomDevice;

    void ApplyFrame() override;
    void Connect() override;
    void Disconnect() override;
    void SetReadoutMode(int32_t index) override;
    void SetCooler(bool on) override;
    void SetTargetTemperature(double celsius) override;
    TCameraStatus GetCoolerStatus() override;
    void StartExposure(double seconds, bool light) override;
    void AbortExposure() override;
    bool ImageReady() override;
    TCameraState ExposureState() override;

    // Optional properties: the default when the driver answers with an error of its own or a
    // value that does not convert; a lost driver still raises.
    bool GetBoolDef(const std::string& name, bool def);
    int32_t GetIntDef(const std::string& name, int32_t def);
    double GetFloatDef(const std::string& name, double def);
    std::string GetStrDef(const std::string& name, const std::string& def);
    std::vector<std::string> GetStrings(const std::string& name);

private:
    int32_t DoSetGain(int32_t value) override;
    int32_t DoSetOffset(int32_t value) override;
    void DoReadImage(TQVFrame& frame) override;
    void ReadDescription();
};

// The ImageArray conversion: an array of 2 or 3 dimensions (width, height[, planes]) of the
// driver's element type into interleaved 16-bit samples; raises ECameraError with the texts of
// the driver layer, or the frame's size error.
void ImageArrayToFrame(const OrvoSafeArray* array, TQVFrame& frame);

} // namespace capture
