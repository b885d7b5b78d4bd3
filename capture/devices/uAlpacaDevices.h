#pragma once
// The accessories of an Alpaca server: mount ("telescope"), filter wheel ("filterwheel") and
// focuser ("focuser"), each owning one TAlpacaDevice. Connect sends Connected=true, then reads
// the description and capabilities; optional members fall back to their defaults on any
// EAlpacaError (device errors, HTTP statuses and unusable answers alike), while network failures
// are raised. The mount converts coordinates of the date to J2000 for mounts that use J2000 and
// shares the rate and direction logic of uMountCommon. Used by the device worker, one thread at
// a time.

#include "capture/devices/uAlpacaClient.h"
#include "capture/devices/uDeviceIntf.h"

#include <cstdint>
#include <memory>
#include <string>

namespace capture
{

// "Name=value" for the mount's numbers: the general float form with a point.
std::string FloatParam(const std::string& name, double value);

class TAlpacaMount : public TAstroMount
{
public:
    TAlpacaMount(const std::string& host, int32_t port, int32_t deviceNumber);
    ~TAlpacaMount() override;

    std::string Host;
    int32_t Port = 0;
    int32_t DeviceNumber = 0;
    std::unique_ptr<TAlpacaDevice> Device;
    bool ConnectedFlag = false;
    TMountRates Rates;

    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return ConnectedFlag; }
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

private:
    TAlpacaDevice& Dev();
    void ReadRates();
};

class TAlpacaFilterWheel : public TAstroFilterWheel
{
public:
    TAlpacaFilterWheel(const std::string& host, int32_t port, int32_t deviceNumber);
    ~TAlpacaFilterWheel() override;

    std::string Host;
    int32_t Port = 0;
    int32_t DeviceNumber = 0;
    std::unique_ptr<TAlpacaDevice> Device;
    bool ConnectedFlag = false;

    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return ConnectedFlag; }
    int32_t GetPosition() override;
    void SetPosition(int32_t index) override;

private:
    TAlpacaDevice& Dev();
};

class TAlpacaFocuser : public TAstroFocuser
{
public:
    TAlpacaFocuser(const std::string& host, int32_t port, int32_t deviceNumber);
    ~TAlpacaFocuser() override;

    std::string Host;
    int32_t Port = 0;
    int32_t DeviceNumber = 0;
    std::unique_ptr<TAlpacaDevice> Device;
    bool ConnectedFlag = false;

    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return ConnectedFlag; }
    void MoveTo(int32_t steps) override;
    TFocuserStatus ReadStatus() override;
    void Halt() override;
    void SetTempComp(bool on) override;

private:
    TAlpacaDevice& Dev();
};

} // namespace capture
