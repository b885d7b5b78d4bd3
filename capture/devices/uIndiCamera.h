#pragma once
// TIndiCamera: one camera device of an INDI server, through the standard INDI CCD properties.
//
// Two connections to the server: the control connection (Client) receives every property and no
// BLOBs, the image connection (BlobClient) only the BLOBs, so images of many megabytes never hold
// up property updates. When the image connection cannot be set up, the main chip's images come
// over the control connection. Frames arrive as FITS; video frames as raw ".stream" BLOBs.
//
// Used by the camera worker thread only; each client has its own reader thread, whose store and
// queue are read here through the client's locked operations.

#include "capture/devices/uCameraIntf.h"
#include "capture/devices/uIndiClient.h"

#include <memory>

namespace capture
{

class TIndiCamera : public TAstroCamera
{
public:
    TIndiCamera(const std::string& host, int32_t port, const std::string& device);
    ~TIndiCamera() override;

    std::string Host;
    int32_t Port = 0;
    std::string Device;
    std::string BlobName = "CCD1";
    std::unique_ptr<TIndiClient> Client;
    std::unique_ptr<TIndiClient> BlobClient;
    bool IsOpen = false;
    bool ConnectedByUs = false;
    std::string GainProp, GainElem;
    std::string OffsetProp, OffsetElem;
    std::string IsoProp;
    bool Exposing = false;
    uint64_t ReadyTick = 0;
    bool LoadConfig = true;

    void ApplyFrame() override;
    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override;
    void SetReadoutMode(int32_t) override {}
    void SetUsbBandwidth(int32_t) override {}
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

    void CheckConnection();
    bool SwitchOn(const std::string& property, const std::string& element);
    bool SwitchOnFirst(const std::string& property, const std::vector<std::string>& elements);
    double GetNum(const std::string& property, const std::string& element, double defaultValue);
    void ReadCameraInfo();
    void SelectRawCaptureFormat();
    // The client that receives the images: the image connection, else the control one.
    TIndiClient& ImageClient() { return BlobClient ? *BlobClient : *Client; }

private:
    int32_t DoSetGain(int32_t value) override;
    int32_t DoSetOffset(int32_t value) override;
    void DoReadImage(TQVFrame& frame) override;
    bool DoGetVideoFrame(TQVFrame& frame, int32_t timeoutMs) override;
    void DoTakeLog(std::vector<std::string>& lines) override;
    bool Has(const std::string& property, const std::string& element);
};

// A raw ".stream" BLOB into a frame: the frame's size from the stream sub-frame (`streamWidth`,
// `streamHeight` in unbinned pixels, 0 when unknown) or the camera's binned frame, then 1 byte
// (8-bit), 2 bytes (little-endian 16-bit) or 3 to 4 bytes (colour) per pixel. Raises
// ECameraError when the bytes fit no size or depth; allocates no more than the bytes describe.
void IndiStreamToFrame(const std::vector<uint8_t>& data, double streamWidth, double streamHeight, int32_t bin,
                       int32_t numX, int32_t numY, int32_t maxAdu, TQVFrame& frame);

} // namespace capture
