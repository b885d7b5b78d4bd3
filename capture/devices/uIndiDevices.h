#pragma once
// The INDI accessories: mount, filter wheel and focuser, each over one INDI connection of its
// own, through the standard INDI telescope, filter-wheel and focuser properties, and the connect
// procedure they share. Each is used by the device worker thread only; its client has its own
// reader thread. Disconnect closes the TCP connection and leaves the driver connected on the
// server.

#include "capture/devices/uDeviceIntf.h"
#include "capture/devices/uIndiClient.h"

#include <memory>

namespace capture
{

// Connects `client` and the device's driver, then waits for the first of `required` to be
// defined; raises EDeviceError naming the device and `kindName`.
void IndiConnectDevice(TIndiClient& client, const std::string& host, int32_t port, const std::string& device,
                       const std::string& kindName, bool loadConfig, const std::vector<std::string>& required);

class TIndiMount : public TAstroMount
{
public:
    TIndiMount(const std::string& host, int32_t port, const std::string& device);
    ~TIndiMount() override;

    std::string Host;
    int32_t Port = 0;
    std::string Device;
    std::unique_ptr<TIndiClient> Client;
    bool IsOpen = false;
    bool LoadConfig = true;
    std::string CoordProp;
    std::string HomeElem;
    bool HasLst = false;

    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return IsOpen; }
    void Poll(std::vector<std::string>& lines) override;
    TMountStatus ReadStatus() override;
    void SlewTo(double ra, double dec) override;
    void SyncTo(double ra, double dec) override;
    void AbortSlew() override;
    void MoveAxis(TMoveDir dir, bool on, int32_t rateIndex) override;
    void PulseGuide(TMoveDir dir, int32_t durationMs) override;
    void SetTracking(bool on) override;
    void SetTrackingRate(int32_t index) override;
    void Park() override;
    void Unpark() override;
    void FindHome() override;

    void CheckConnection();
    double GetNum(const std::string& property, const std::string& element, double defaultValue);
    bool IsSwitchOn(const std::string& property, const std::string& element);
    bool DetectAltAz();

private:
    bool IsBusy(const std::string& property);
};

class TIndiFilterWheel : public TAstroFilterWheel
{
public:
    TIndiFilterWheel(const std::string& host, int32_t port, const std::string& device);
    ~TIndiFilterWheel() override;

    std::string Host;
    int32_t Port = 0;
    std::string Device;
    std::unique_ptr<TIndiClient> Client;
    bool IsOpen = false;
    bool LoadConfig = true;
    int32_t SlotBase = 0;

    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return IsOpen; }
    void Poll(std::vector<std::string>& lines) override;
    int32_t GetPosition() override;
    void SetPosition(int32_t index) override;
    void CheckConnection();
};

class TIndiFocuser : public TAstroFocuser
{
public:
    TIndiFocuser(const std::string& host, int32_t port, const std::string& device);
    ~TIndiFocuser() override;

    std::string Host;
    int32_t Port = 0;
    std::string Device;
    std::unique_ptr<TIndiClient> Client;
    bool IsOpen = false;
    bool LoadConfig = true;

    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return IsOpen; }
    void Poll(std::vector<std::string>& lines) override;
    void MoveTo(int32_t steps) override;
    TFocuserStatus ReadStatus() override;
    void Halt() override;
    void SetTempComp(bool on) override;
    void CheckConnection();
};

} // namespace capture
