#pragma once
// TV4L2CamBackend: the system-camera backend of Linux. Video capture nodes of V4L2 become
// TSysCamBackend devices: the card text names them, the /dev/v4l/by-id link (or the node) opens
// them. Each (pixel format, frame size) the driver lists is one format, at the rate of its fastest
// interval; MJPG frames stay compressed for SysCamConvert, other layouts are copied packed (row
// padding dropped). Exposure (100 µs units), gain and brightness are the driver's controls.
//
// Used by one thread at a time (the capture thread after Connect). The device's calls go through
// the IV4L2Sys given to the constructor, shared, so that an abandoned thread keeps it alive.

#include "capture/devices/uSysCamBase.h"
#include "platform/media/V4L2Device.h"

#include <memory>

namespace capture
{

class TV4L2CamBackend : public TSysCamBackend
{
public:
    explicit TV4L2CamBackend(std::string deviceId, std::shared_ptr<platform::IV4L2Sys> sys = platform::SystemV4L2());
    ~TV4L2CamBackend() override;

    // The capture nodes; nodes that cannot be opened or do not capture video are left out.
    static TSysCamDevices EnumDevices(platform::IV4L2Sys& sys);

    void Open() override;
    void Close() override;
    void SetFormat(int32_t index) override;
    void Flush() override;
    bool ReadFrame(TSysFrameBuf& buf, int32_t timeoutMs) override;
    void SetControl(TSysCtl ctl, int32_t value, bool automatic) override;
    int32_t SecondsToControl(double seconds) override;
    double ControlToSeconds(int32_t value) override;

    // The layout of the delivered frames, after SetFormat.
    TSysPix Kind = TSysPix::spNone;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Stride = 0;   // the driver's bytes per line
    int32_t DataRows = 0; // Height, or Height + Height div 2 for NV12
    int32_t RowBytes = 0; // one packed row of the output buffer

private:
    struct TNative
    {
        uint32_t PixelFormat = 0;
        uint32_t Width = 0;
        uint32_t Height = 0;
    };
    void ReadFormats();
    void ReadControlRanges();
    const TSysCtlRange& Range(TSysCtl ctl) const;

    platform::TV4L2Device device_;
    std::vector<TNative> native_; // indexed by MediaTypeIndex
    bool exposureAuto_ = false;   // the device has an automatic exposure mode
    bool gainAuto_ = false;
    bool streaming_ = false;
};

} // namespace capture
