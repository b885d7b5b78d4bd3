#pragma once
// The accessories driven through their ASCOM drivers: mount (Telescope), filter wheel and
// focuser, each created with its driver's ProgID and used by the device worker thread, which
// attaches itself for COM first. The sky simulator's pass-through uses the same classes.

#include "capture/devices/uAscomCom.h"
#include "capture/devices/uDeviceIntf.h"

#include <string>
#include <vector>

namespace capture
{

using TOleVariantArray = std::vector<TOleVariant>;

// Creates the driver object; raises EDeviceError with the creation failure's text.
void AscomCreateDriver(TOleVariant& driver, const std::string& progId);
// The items of an ASCOM collection, 0- or 1-based (probed with Item(0)).
void AscomCollectionItems(TOleVariantArray& items, const TOleVariant& collection);

class TAscomMount : public TAscomDevice<TAstroMount, EDeviceError>
{
public:
    using TAscomDevice::TAscomDevice;

    TMountRates Rates;

    void Connect() override;
    void Disconnect() override;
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

    // Optional properties: the default on any exception.
    bool GetBoolDef(const std::string& name, bool def);
    int32_t GetIntDef(const std::string& name, int32_t def);
    double GetFloatDef(const std::string& name, double def);
    std::string GetStrDef(const std::string& name, const std::string& def);

private:
    void ReadRates();
    void Call(const std::string& name, const std::vector<TOleVariant>& args);
};

class TAscomFilterWheel : public TAscomDevice<TAstroFilterWheel, EDeviceError>
{
public:
    using TAscomDevice::TAscomDevice;

    void Connect() override;
    void Disconnect() override;
    int32_t GetPosition() override;
    void SetPosition(int32_t index) override;
};

class TAscomFocuser : public TAscomDevice<TAstroFocuser, EDeviceError>
{
public:
    using TAscomDevice::TAscomDevice;

    bool UsesLink = false;          // connected through the old Link property
    bool TempCompSuspended = false; // compensation was switched off for a move

    void Connect() override;
    void Disconnect() override;
    void MoveTo(int32_t steps) override;
    TFocuserStatus ReadStatus() override;
    void Halt() override;
    void SetTempComp(bool on) override;
};

} // namespace capture
