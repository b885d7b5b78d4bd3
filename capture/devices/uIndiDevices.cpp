/*
 * Drives a telescope mount, a filter wheel and a focuser through an INDI server, each object
 * holding a TIndiClient of its own. Connect builds a fresh client, lets IndiConnectDevice bring
 * the driver up, then fills the capabilities from the properties found in the client's store.
 * Commands first run CheckConnection, then send new property values and return without waiting for
 * the hardware to finish. Progress comes back through the client's reader thread, which updates
 * the store that the status methods query. Connect therefore has to succeed before a command or
 * status call is made.
 */
#include "capture/devices/uIndiDevices.h"

#include "capture/core/uTxtDrivers.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace capture
{

using namespace utxtdrivers;

namespace
{

constexpr int32_t kConnectTimeoutMs = 5000;
// Degrees per second of one sidereal rate: 360 degrees per sidereal day of 86164.0905 s.
constexpr double kSiderealDegPerSec = 0.004178074166666667;

// Turns a number from the server into an int32_t without undefined behaviour: a cast from NaN,
// infinity or an out-of-range double has no defined result in C++. NaN and infinity give 0, and
// 3000000000 gives 2147483647.
int32_t RoundInt(double v)
{
    if (!std::isfinite(v))
        return 0;
    return int32_t(platform::Round(std::max(-2147483648.0, std::min(2147483647.0, v))));
}

std::string DeviceDescription(const std::string& host, int32_t port, const std::string& device)
{
    return platform::Format(rsindicameradescription.Text, {host, port, device});
}

// The connection and the driver must still be there; shared by the three accessories.
void CheckDevice(const std::unique_ptr<TIndiClient>& client, bool isOpen, const std::string& device)
{
    // The null test comes first, so calling a method before the first Connect ends in an
    // EDeviceError and not in a null dereference.
    if (!client || !client->IsConnected())
        throw EDeviceError(rsindiconnectionlost.Text);
    // A live TCP connection is not enough: another client or the driver itself can disconnect the
    // device while the server stays reachable. This is tested only once Connect has marked the
    // object open.
    if (isOpen && !client->DeviceConnected(device))
        throw EDeviceError(platform::Format(rsindidevicedisconnected.Text, {device}));
}

void ReadDriverInfo(TIndiClient& client, const std::string& device, TDeviceInfo& info)
{
    info.Name = device;
    // DRIVER_INFO is treated as optional, so the results of both queries are ignored and a driver
    // without it still connects.
    client.GetText(device, "DRIVER_INFO", "DRIVER_NAME", info.DriverInfo);
    client.GetText(device, "DRIVER_INFO", "DRIVER_VERSION", info.DriverVersion);
}

} // namespace

// Brings a device from nothing to usable, raising EDeviceError when a step fails. The names in
// required are alternatives: one of them is enough, and the first also appears in the error text.
// An empty list finds nothing and so raises the error. The caller owns the client and must pass a
// new, unconnected one.
void IndiConnectDevice(TIndiClient& client, const std::string& host, int32_t port, const std::string& device,
                       const std::string& kindName, bool loadConfig, const std::vector<std::string>& required)
{
    client.Connect(host, port, kConnectTimeoutMs);
    client.GetProperties(device);
    // A driver defines CONNECTION even before its hardware is connected, so its absence means that
    // the server does not run this device.
    if (!client.WaitProperty(device, "CONNECTION", 5000))
        throw EDeviceError(platform::Format(rsindidevicenotonserver.Text, {device}) + rsindiisitsdriverrunning.Text);
    bool connectedByUs = false;
    if (!client.DeviceConnected(device))
    {
        client.SendSwitches(device, "CONNECTION", {"CONNECT"});
        // Connecting makes the driver open its hardware, which can take long, hence 30 s here
        // against 5 s for a plain definition.
        if (!client.WaitDeviceConnected(device, 30000))
            throw EDeviceError(platform::Format(rsindicouldnotconnectdevice.Text, {device}));
        connectedByUs = true;
    }
    // Drivers commonly define their working properties only after the device is connected, so the
    // definitions are requested a second time.
    client.GetProperties(device);
    bool found = false;
    // The first alternative gets the full 5 s. By then the others have had the same time to
    // arrive, so 300 ms is enough for each. A mount that has only EQUATORIAL_COORD is thus
    // recognised after about 5 s, and one with neither property fails after about 5.3 s.
    for (size_t i = 0; i < required.size() && !found; ++i)
        found = client.WaitProperty(device, required[i], i == 0 ? 5000 : 300);
    if (!found)
        throw EDeviceError(platform::Format(rsindidoesnotdefine.Text,
                                            {device, required.empty() ? std::string() : required[0], kindName}));
    // Definitions arrive one after another on the reader thread. The callers test for optional
    // properties right after this function, and one that is still on its way would be recorded as
    // a missing capability.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The saved configuration is loaded only when this call connected the device. If it was
    // connected already, another program may be using it, and its current settings stay as they
    // are.
    if (connectedByUs && loadConfig && client.HasElement(device, "CONFIG_PROCESS", "CONFIG_LOAD"))
    {
        client.SendSwitches(device, "CONFIG_PROCESS", {"CONFIG_LOAD"});
        // The result is ignored: a configuration that takes longer than 3 s does not make the
        // connection fail.
        client.WaitNotBusy(device, "CONFIG_PROCESS", 3000);
    }
    // These devices need no images, so the server is told not to send BLOBs over this connection.
    client.EnableBLOB(device, "Never");
}

// ---------------------------------------------------------------------------------------------
// Mount

TIndiMount::TIndiMount(const std::string& host, int32_t port, const std::string& device)
    : Host(host), Port(port), Device(device)
{
}

TIndiMount::~TIndiMount() = default;

std::string TIndiMount::Description()
{
    return DeviceDescription(Host, Port, Device);
}

// The client object stays allocated until the next Connect replaces it, so Poll can still be
// called on it and CheckConnection reports the lost connection.
void TIndiMount::Disconnect()
{
    IsOpen = false;
    if (Client)
        Client->Disconnect();
}

// Does not check the connection, so collecting messages raises no error of its own after the link
// is gone.
void TIndiMount::Poll(std::vector<std::string>& lines)
{
    if (Client)
        Client->TakeMessages(lines);
}

void TIndiMount::CheckConnection()
{
    CheckDevice(Client, IsOpen, Device);
}

// Gives defaultValue when the device, property or element is unknown. Callers pass NaN where 0
// would be a valid reading, such as a declination. Client is not tested here, so it must exist
// already; CheckConnection or Connect sees to that.
double TIndiMount::GetNum(const std::string& property, const std::string& element, double defaultValue)
{
    double v = 0;
    return Client->GetNumber(Device, property, element, v) ? v : defaultValue;
}

// An unknown switch counts as off, so callers need no separate test for the property.
bool TIndiMount::IsSwitchOn(const std::string& property, const std::string& element)
{
    bool on = false;
    return Client->GetSwitch(Device, property, element, on) && on;
}

bool TIndiMount::IsBusy(const std::string& property)
{
    TIndiState state;
    // The state variable has no initial value; it is compared only after GetState has returned
    // true, so the order of the two operands matters.
    return Client->GetState(Device, property, state) && state == TIndiState::isBusy;
}

// Tries three property names for the mount type, as drivers differ here. Such a property lists
// every type the driver knows, so a matching name counts only when its switch is also on.
bool TIndiMount::DetectAltAz()
{
    for (const char* property : {"MOUNT_TYPE", "TELESCOPE_MOUNT_TYPE", "MOUNT_ALIGNMENT"})
        for (const std::string& name : Client->GetElementNames(Device, property))
        {
            // Removing underscores and case lets one search cover the spellings: "ALT_AZ", "AltAz"
            // and "MOUNT_ALTAZ" all contain "ALTAZ" afterwards.
            const std::string folded = platform::UpperCase(platform::ReplaceAll(name, "_", ""));
            if (folded.find("ALTAZ") != std::string::npos && IsSwitchOn(property, name))
                return true;
        }
    return false;
}

void TIndiMount::Connect()
{
    ResetMountCaps();
    IsOpen = false;
    // A new client starts with an empty store, so no property of an earlier session can be taken
    // for a current capability.
    Client = std::make_unique<TIndiClient>();
    IndiConnectDevice(*Client, Host, Port, Device, rsindikindmount.Text, LoadConfig,
                      {"EQUATORIAL_EOD_COORD", "EQUATORIAL_COORD"});
    // The first property holds coordinates of the epoch of date, the second J2000 ones. When both
    // are defined the epoch of date wins, and from here on reading, slewing and syncing all use
    // the chosen property.
    CoordProp = Client->HasProperty(Device, "EQUATORIAL_EOD_COORD") ? "EQUATORIAL_EOD_COORD" : "EQUATORIAL_COORD";
    Caps.UsesJ2000 = CoordProp == "EQUATORIAL_COORD";
    IsOpen = true;
    ReadDriverInfo(*Client, Device, Info);

    // Drivers name the homing switch differently. The first match in this order is kept for
    // FindHome; an empty string means that the mount cannot home.
    HomeElem.clear();
    for (const char* e : {"GO", "FIND", "TELESCOPE_HOME_GO", "TELESCOPE_HOME_FIND"})
        if (Client->HasElement(Device, "TELESCOPE_HOME", e))
        {
            HomeElem = e;
            break;
        }
    // The permission is "ro", "wo" or "rw", so a "w" in it means that the coordinates can be set.
    // A read-only mount can be followed but neither slewed nor synced.
    Caps.CanSlew = Client->GetPerm(Device, CoordProp).find('w') != std::string::npos;
    Caps.CanSync = Caps.CanSlew && Client->HasElement(Device, "ON_COORD_SET", "SYNC");
    Caps.CanAbortSlew = Client->HasProperty(Device, "TELESCOPE_ABORT_MOTION");
    Caps.CanPark = Client->HasElement(Device, "TELESCOPE_PARK", "PARK");
    Caps.CanUnpark = Client->HasElement(Device, "TELESCOPE_PARK", "UNPARK");
    Caps.CanFindHome = !HomeElem.empty();
    Caps.CanSetTracking = Client->HasProperty(Device, "TELESCOPE_TRACK_STATE");
    Caps.CanMoveAxis =
        Client->HasProperty(Device, "TELESCOPE_MOTION_NS") && Client->HasProperty(Device, "TELESCOPE_MOTION_WE");
    Caps.CanPulseGuide = Client->HasProperty(Device, "TELESCOPE_TIMED_GUIDE_NS") &&
                         Client->HasProperty(Device, "TELESCOPE_TIMED_GUIDE_WE");
    // INDI gives the guide rate as a multiple of the sidereal rate, whereas Caps takes degrees per
    // second: 0.5 becomes about 0.002089. A missing element stays NaN through the multiplication.
    Caps.GuideRateRA = PositiveOrNaN(GetNum("GUIDE_RATE", "GUIDE_RATE_WE", std::nan("")) * kSiderealDegPerSec);
    Caps.GuideRateDec = PositiveOrNaN(GetNum("GUIDE_RATE", "GUIDE_RATE_NS", std::nan("")) * kSiderealDegPerSec);
    // The position in this list is the index that SetTrackingRate sends and ReadStatus reports, so
    // the order of the elements must be kept. Without the property one name stands in, and
    // ReadStatus then reports index 0.
    Caps.TrackingRateNames = Client->GetElementLabels(Device, "TELESCOPE_TRACK_MODE");
    if (Caps.TrackingRateNames.empty())
        Caps.TrackingRateNames = {"sidereal"};
    Caps.AxisRateNames = Client->GetElementLabels(Device, "TELESCOPE_SLEW_RATE");
    if (Caps.AxisRateNames.empty() && Caps.CanMoveAxis)
        Caps.AxisRateNames = {rsindiaxisratedefault.Text};
    Caps.CanReadAltAz = Client->HasProperty(Device, "HORIZONTAL_COORD");
    Caps.HasPierSide = Client->HasProperty(Device, "TELESCOPE_PIER_SIDE");
    Caps.SiteLatitude = GetNum("GEOGRAPHIC_COORD", "LAT", std::nan(""));
    Caps.SiteLongitude = GetNum("GEOGRAPHIC_COORD", "LONG", std::nan(""));
    // INDI counts longitude from 0 to 360 degrees eastward; this brings it to -180..180, so 289.5
    // becomes -70.5. NaN fails the comparison and stays NaN.
    if (Caps.SiteLongitude > 180)
        Caps.SiteLongitude -= 360;
    Caps.IsAltAz = DetectAltAz();
    HasLst = Client->HasProperty(Device, "TIME_LST");
}

// Asks the server for nothing: the values are the latest ones in the store, so frequent calls cost
// no network traffic. Readings that the driver does not define come out as NaN.
TMountStatus TIndiMount::ReadStatus()
{
    CheckConnection();
    TMountStatus s{};
    const double nan = std::nan("");
    s.RightAscension = GetNum(CoordProp, "RA", nan);
    s.Declination = GetNum(CoordProp, "DEC", nan);
    FromMountCoords(s.RightAscension, s.Declination);
    s.Altitude = GetNum("HORIZONTAL_COORD", "ALT", nan);
    s.Azimuth = GetNum("HORIZONTAL_COORD", "AZ", nan);
    // The mount's own sidereal time is preferred. Otherwise it is computed from this computer's
    // clock and the site longitude, and without a longitude it is unknown.
    if (HasLst)
        s.SiderealTime = GetNum("TIME_LST", "LST", nan);
    else if (!std::isnan(Caps.SiteLongitude))
        s.SiderealTime = LocalSiderealTime(NowUtc(), Caps.SiteLongitude);
    else
        s.SiderealTime = nan;
    // PARK is already on while the mount is still travelling to its park position, when the
    // property is busy; only the finished state counts as parked.
    s.AtPark = IsSwitchOn("TELESCOPE_PARK", "PARK") && !IsBusy("TELESCOPE_PARK");
    TIndiState coordState;
    const bool known = Client->GetState(Device, CoordProp, coordState);
    // Without a tracking switch the state of the coordinates has to do: Ok is read as tracking
    // unless the mount is parked, and Busy as slewing.
    if (Caps.CanSetTracking)
        s.Tracking = IsSwitchOn("TELESCOPE_TRACK_STATE", "TRACK_ON");
    else
        s.Tracking = known && coordState == TIndiState::isOk && !s.AtPark;
    s.Slewing = known && coordState == TIndiState::isBusy;
    s.PierSide = IsSwitchOn("TELESCOPE_PIER_SIDE", "PIER_EAST")   ? TPierSide::psEast
                 : IsSwitchOn("TELESCOPE_PIER_SIDE", "PIER_WEST") ? TPierSide::psWest
                                                                  : TPierSide::psUnknown;
    s.TrackingRateIndex = Client->GetOnIndex(Device, "TELESCOPE_TRACK_MODE");
    // GetOnIndex gives -1 when the property is missing or no switch is on. With a single rate in
    // the list there is no doubt which one applies.
    if (s.TrackingRateIndex < 0 && Caps.TrackingRateNames.size() == 1)
        s.TrackingRateIndex = 0;
    if (Caps.CanPulseGuide)
        s.IsPulseGuiding = IsBusy("TELESCOPE_TIMED_GUIDE_NS") || IsBusy("TELESCOPE_TIMED_GUIDE_WE");
    s.AtHome = false;
    return s;
}

void TIndiMount::SlewTo(double ra, double dec)
{
    CheckConnection();
    // ON_COORD_SET decides what the driver does with the next coordinates, so it has to be sent
    // before them. TRACK is preferred because the mount then follows the target after arriving;
    // SLEW is the fallback.
    if (Client->HasElement(Device, "ON_COORD_SET", "TRACK"))
        Client->SendSwitches(Device, "ON_COORD_SET", {"TRACK"});
    else if (Client->HasElement(Device, "ON_COORD_SET", "SLEW"))
        Client->SendSwitches(Device, "ON_COORD_SET", {"SLEW"});
    ToMountCoords(ra, dec);
    // Both coordinates go in one message, so the driver gets the target as a pair and does not
    // start towards a mix of new and old values.
    Client->SendNumbers(Device, CoordProp, {"RA", "DEC"}, {ra, dec});
}

void TIndiMount::SyncTo(double ra, double dec)
{
    CheckConnection();
    if (!Client->HasElement(Device, "ON_COORD_SET", "SYNC"))
        throw EDeviceError(rsindimountnosync.Text);
    Client->SendSwitches(Device, "ON_COORD_SET", {"SYNC"});
    ToMountCoords(ra, dec);
    Client->SendNumbers(Device, CoordProp, {"RA", "DEC"}, {ra, dec});
    // Gives the driver up to 3 s to finish with the sync before the mode changes again. The result
    // is ignored, so the mode is restored even after a timeout.
    Client->WaitNotBusy(Device, CoordProp, 3000);
    // Leaving SYNC selected would turn the next coordinates sent by another client into a sync
    // instead of a slew.
    if (Client->HasElement(Device, "ON_COORD_SET", "TRACK"))
        Client->SendSwitches(Device, "ON_COORD_SET", {"TRACK"});
}

void TIndiMount::AbortSlew()
{
    CheckConnection();
    std::string firstError;
    // Runs one stop command and keeps only the first error, so a failure in one does not keep the
    // remaining ones from being sent. The error is raised after all have been tried.
    auto attempt = [&](const char* property, const std::vector<std::string>& on)
    {
        try
        {
            Client->SendSwitches(Device, property, on);
        }
        catch (const std::exception& e)
        {
            if (firstError.empty())
                firstError = e.what();
        }
    };
    if (Caps.CanMoveAxis)
    {
        // An empty list names no switch to turn on, which releases both directions of the axis.
        attempt("TELESCOPE_MOTION_NS", {});
        attempt("TELESCOPE_MOTION_WE", {});
    }
    if (Caps.CanAbortSlew)
        attempt("TELESCOPE_ABORT_MOTION", {"ABORT"});
    if (!firstError.empty())
        throw EDeviceError(firstError);
}

void TIndiMount::MoveAxis(TMoveDir dir, bool on, int32_t rateIndex)
{
    CheckConnection();
    if (!Caps.CanMoveAxis)
        throw EDeviceError(rsindimountnomoveaxis.Text);
    const bool ns = dir == TMoveDir::mdNorth || dir == TMoveDir::mdSouth;
    const std::string property = ns ? "TELESCOPE_MOTION_NS" : "TELESCOPE_MOTION_WE";
    const char* element = dir == TMoveDir::mdNorth   ? "MOTION_NORTH"
                          : dir == TMoveDir::mdSouth ? "MOTION_SOUTH"
                          : dir == TMoveDir::mdEast  ? "MOTION_EAST"
                                                     : "MOTION_WEST";
    // Stopping releases the whole axis, so mdNorth and mdSouth have the same effect here. The slew
    // rate is left alone.
    if (!on)
    {
        Client->SendSwitches(Device, property, {});
        return;
    }
    // The rate goes out before the motion, so the axis starts at the chosen speed. It is sent only
    // when it differs from the one in the store.
    if (Client->HasProperty(Device, "TELESCOPE_SLEW_RATE") &&
        Client->GetOnIndex(Device, "TELESCOPE_SLEW_RATE") != rateIndex)
        Client->SendSwitchIndex(Device, "TELESCOPE_SLEW_RATE", rateIndex);
    Client->SendSwitches(Device, property, {element});
}

void TIndiMount::PulseGuide(TMoveDir dir, int32_t durationMs)
{
    CheckConnection();
    if (!Caps.CanPulseGuide)
        throw EDeviceError(rsindimountnopulseguide.Text);
    // Converted first because the braced lists below hold doubles, and C++ rejects an int32_t
    // variable there as a narrowing conversion.
    const double ms = durationMs;
    // Each message sets both directions of the axis, the opposite one to 0, so no earlier duration
    // remains in it. A 250 ms pulse east sends W = 0 and E = 250. The call returns at once;
    // ReadStatus shows the pulse as long as the property is busy.
    switch (dir)
    {
    case TMoveDir::mdNorth:
        Client->SendNumbers(Device, "TELESCOPE_TIMED_GUIDE_NS", {"TIMED_GUIDE_N", "TIMED_GUIDE_S"}, {ms, 0});
        break;
    case TMoveDir::mdSouth:
        Client->SendNumbers(Device, "TELESCOPE_TIMED_GUIDE_NS", {"TIMED_GUIDE_N", "TIMED_GUIDE_S"}, {0, ms});
        break;
    case TMoveDir::mdWest:
        Client->SendNumbers(Device, "TELESCOPE_TIMED_GUIDE_WE", {"TIMED_GUIDE_W", "TIMED_GUIDE_E"}, {ms, 0});
        break;
    case TMoveDir::mdEast:
        Client->SendNumbers(Device, "TELESCOPE_TIMED_GUIDE_WE", {"TIMED_GUIDE_W", "TIMED_GUIDE_E"}, {0, ms});
        break;
    }
}

void TIndiMount::SetTracking(bool on)
{
    CheckConnection();
    if (!Caps.CanSetTracking)
        throw EDeviceError(rsindimountnotracking.Text);
    Client->SendSwitches(Device, "TELESCOPE_TRACK_STATE", {on ? "TRACK_ON" : "TRACK_OFF"});
}

void TIndiMount::SetTrackingRate(int32_t index)
{
    CheckConnection();
    if (Client->HasProperty(Device, "TELESCOPE_TRACK_MODE"))
        Client->SendSwitchIndex(Device, "TELESCOPE_TRACK_MODE", index);
}

// Returns once the request is sent; ReadStatus reports AtPark when the driver has finished.
void TIndiMount::Park()
{
    CheckConnection();
    Client->SendSwitches(Device, "TELESCOPE_PARK", {"PARK"});
}

void TIndiMount::Unpark()
{
    CheckConnection();
    Client->SendSwitches(Device, "TELESCOPE_PARK", {"UNPARK"});
}

void TIndiMount::FindHome()
{
    CheckConnection();
    if (HomeElem.empty())
        throw EDeviceError(rsindimountnohome.Text);
    Client->SendSwitches(Device, "TELESCOPE_HOME", {HomeElem});
}

// ---------------------------------------------------------------------------------------------
// Filter wheel

TIndiFilterWheel::TIndiFilterWheel(const std::string& host, int32_t port, const std::string& device)
    : Host(host), Port(port), Device(device)
{
}

TIndiFilterWheel::~TIndiFilterWheel() = default;

std::string TIndiFilterWheel::Description()
{
    return DeviceDescription(Host, Port, Device);
}

void TIndiFilterWheel::Disconnect()
{
    IsOpen = false;
    if (Client)
        Client->Disconnect();
}

void TIndiFilterWheel::Poll(std::vector<std::string>& lines)
{
    if (Client)
        Client->TakeMessages(lines);
}

void TIndiFilterWheel::CheckConnection()
{
    CheckDevice(Client, IsOpen, Device);
}

void TIndiFilterWheel::Connect()
{
    IsOpen = false;
    Client = std::make_unique<TIndiClient>();
    IndiConnectDevice(*Client, Host, Port, Device, rsindikindfilterwheel.Text, LoadConfig, {"FILTER_SLOT"});
    // Names are optional, so the result of the wait is ignored; slots without one get a default
    // name below.
    Client->WaitProperty(Device, "FILTER_NAME", 1000);
    IsOpen = true;
    ReadDriverInfo(*Client, Device, Info);
    double min = 0, max = 0;
    if (!Client->GetNumberRange(Device, "FILTER_SLOT", "FILTER_SLOT_VALUE", min, max))
        throw EDeviceError(rsindinofilterslotvalue.Text);
    // The lowest slot number becomes the base that converts between driver slots and the
    // zero-based positions used by callers. A range of 1..8 gives base 1 and 8 slots. The count is
    // computed in 64 bits because the difference of two extreme 32-bit limits would overflow, and
    // it is at least 1.
    SlotBase = RoundInt(min);
    // A driver's range sizes the name list: a wheel of more than a thousand slots is none.
    const int32_t count = std::clamp<int64_t>(int64_t(RoundInt(max)) - SlotBase + 1, 1, 1000);
    Names.clear();
    FocusOffsets.clear();
    // The name elements are numbered from 1 whatever SlotBase is, so FILTER_SLOT_NAME_1 belongs to
    // position 0.
    for (int32_t i = 1; i <= count; ++i)
    {
        std::string name;
        if (!Client->GetText(Device, "FILTER_NAME", platform::Format("FILTER_SLOT_NAME_%d", {i}), name) ||
            platform::Trim(name).empty())
            name = platform::Format(rsindifilterdefaultname.Text, {i});
        Names.push_back(name);
    }
}

int32_t TIndiFilterWheel::GetPosition()
{
    CheckConnection();
    TIndiState state;
    double v = 0;
    // While the wheel turns, the slot value need not be the filter in the light path, so a busy
    // wheel gives -1, as does an unknown value. Otherwise slot 3 with base 1 is position 2.
    if ((Client->GetState(Device, "FILTER_SLOT", state) && state == TIndiState::isBusy) ||
        !Client->GetNumber(Device, "FILTER_SLOT", "FILTER_SLOT_VALUE", v))
        return -1;
    return RoundInt(v) - SlotBase;
}

void TIndiFilterWheel::SetPosition(int32_t index)
{
    CheckConnection();
    // Positions run from 0 to FilterCount() - 1, but the message counts from 1 as users do. The
    // addition is done in 64 bits so that the largest index cannot overflow.
    if (index < 0 || index >= FilterCount())
        throw EDeviceError(platform::Format(rsindiinvalidfilterposition.Text, {int64_t(index) + 1}));
    Client->SendNumber(Device, "FILTER_SLOT", "FILTER_SLOT_VALUE", double(index) + SlotBase);
}

// ---------------------------------------------------------------------------------------------
// Focuser

TIndiFocuser::TIndiFocuser(const std::string& host, int32_t port, const std::string& device)
    : Host(host), Port(port), Device(device)
{
}

TIndiFocuser::~TIndiFocuser() = default;

std::string TIndiFocuser::Description()
{
    return DeviceDescription(Host, Port, Device);
}

void TIndiFocuser::Disconnect()
{
    IsOpen = false;
    if (Client)
        Client->Disconnect();
}

void TIndiFocuser::Poll(std::vector<std::string>& lines)
{
    if (Client)
        Client->TakeMessages(lines);
}

void TIndiFocuser::CheckConnection()
{
    CheckDevice(Client, IsOpen, Device);
}

void TIndiFocuser::Connect()
{
    ResetFocuserCaps();
    IsOpen = false;
    Client = std::make_unique<TIndiClient>();
    IndiConnectDevice(*Client, Host, Port, Device, rsindikindfocuser.Text, LoadConfig,
                      {"ABS_FOCUS_POSITION", "REL_FOCUS_POSITION"});
    IsOpen = true;
    ReadDriverInfo(*Client, Device, Info);
    Caps.Absolute = Client->HasProperty(Device, "ABS_FOCUS_POSITION");
    double v = 0, min = 0, max = 0;
    // Read first and copied to relMax, because the query for the absolute range below reuses min
    // and max.
    const bool relRange = Client->GetNumberRange(Device, "REL_FOCUS_POSITION", "FOCUS_RELATIVE_POSITION", min, max);
    const double relMax = max;
    // The sources are tried from the most specific to a plain default: the driver's stated
    // maximum, the absolute range, the relative range, then 100000.
    if (Client->GetNumber(Device, "FOCUS_MAX", "FOCUS_MAX_VALUE", v) && v > 0)
        Caps.MaxStep = RoundInt(v);
    // A definition without min and max reads as the range 0..0, which is no range at all.
    else if (Caps.Absolute &&
             Client->GetNumberRange(Device, "ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", min, max) && max > 0)
        Caps.MaxStep = RoundInt(max);
    else if (relRange && relMax > 0)
        Caps.MaxStep = RoundInt(relMax);
    else
        Caps.MaxStep = 100000;
    Caps.MaxIncrement = Caps.MaxStep;
    // A relative focuser can have a shorter limit for one move than for its travel: FOCUS_MAX
    // 50000 with a relative range up to 5000 gives MaxStep 50000 and MaxIncrement 5000.
    if (!Caps.Absolute && relRange && relMax > 0)
        Caps.MaxIncrement = RoundInt(relMax);
    // None of the properties read here gives the size of a step, so it is marked as unknown.
    Caps.StepSize = std::nan("");
    Caps.HasTemperature = Client->HasProperty(Device, "FOCUS_TEMPERATURE");
    Caps.TempCompAvailable = false;
    Caps.CanHalt = Client->HasProperty(Device, "FOCUS_ABORT_MOTION");
}

TFocuserStatus TIndiFocuser::ReadStatus()
{
    CheckConnection();
    TFocuserStatus s{};
    TIndiState state;
    // Only an absolute focuser reports its position through the server; for a relative one the
    // Position member is passed on instead.
    if (Caps.Absolute)
    {
        double v = 0;
        s.Position = Client->GetNumber(Device, "ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", v) ? RoundInt(v) : 0;
        s.IsMoving = Client->GetState(Device, "ABS_FOCUS_POSITION", state) && state == TIndiState::isBusy;
    }
    else
        s.Position = Position;
    // Also tested for an absolute focuser, since a move started through the relative property may
    // show as busy only there.
    if (!s.IsMoving)
        s.IsMoving = Client->GetState(Device, "REL_FOCUS_POSITION", state) && state == TIndiState::isBusy;
    double t = 0;
    s.Temperature =
        Caps.HasTemperature && Client->GetNumber(Device, "FOCUS_TEMPERATURE", "TEMPERATURE", t) ? t : std::nan("");
    s.TempComp = false;
    return s;
}

// The meaning of steps depends on the focuser: a target position when it is absolute, a signed
// distance when it is relative.
void TIndiFocuser::MoveTo(int32_t steps)
{
    CheckConnection();
    if (Caps.Absolute)
    {
        Client->SendNumber(Device, "ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", steps);
        return;
    }
    // The relative property takes only a distance, so the sign goes into the direction switch, and
    // first, because the number starts the move. For -200 this sends FOCUS_INWARD and then 200; 0
    // counts as outward.
    if (Client->HasProperty(Device, "FOCUS_MOTION"))
        Client->SendSwitches(Device, "FOCUS_MOTION", {steps < 0 ? "FOCUS_INWARD" : "FOCUS_OUTWARD"});
    Client->SendNumber(Device, "REL_FOCUS_POSITION", "FOCUS_RELATIVE_POSITION", std::fabs(double(steps)));
}

void TIndiFocuser::Halt()
{
    CheckConnection();
    // A focuser without an abort property ignores the call silently; callers can tell from
    // Caps.CanHalt.
    if (Caps.CanHalt)
        Client->SendSwitches(Device, "FOCUS_ABORT_MOTION", {"ABORT"});
}

// Raises the error for both on and off, in line with TempCompAvailable, which Connect sets to
// false.
void TIndiFocuser::SetTempComp(bool)
{
    throw EDeviceError(rsinditempcompnotsupported.Text);
}

} // namespace capture
