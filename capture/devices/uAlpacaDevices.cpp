/*
 * Drives a telescope mount, a filter wheel and a focuser over the Alpaca HTTP protocol. Connect
 * replaces the client, sends the connect request and fills Info and Caps; later calls consult
 * those cached capabilities to decide which requests are worth sending. Operations reach the
 * client through Dev(), which raises while no client exists. Reads pass either straight through,
 * so that a failure raises, or through the Or helpers, which swap an EAlpacaError for a default.
 * Mount coordinates are converted at the edge: on the way out in SlewTo and SyncTo, on the way
 * back in ReadStatus.
 */
#include "capture/devices/uAlpacaDevices.h"

#include "capture/core/uTxtDrivers.h"
#include "capture/devices/uMountCommon.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace capture
{

using nlohmann::json;

namespace
{

// `read()`, or `def` on any EAlpacaError: the accessories' rule for optional members.
template <class T, class Read> T Or(Read read, T def)
{
    // T is taken from `def`, so the default also fixes the type of the result. Exceptions of other
    // types pass through, which keeps a broken connection from being taken for a missing member.
    try
    {
        return read();
    }
    catch (const EAlpacaError&)
    {
        return def;
    }
}

// The text also prefixes the "not connected" error in Require, so a message tells which of several
// devices it concerns.
std::string Describe(const std::string& host, int32_t port, int32_t number)
{
    return platform::Format(utxtdrivers::rsalpacasdd.Text, {host, port, number});
}

// The common beginning of Connect: a fresh client; the caller then sends Connected=true.
void OpenDevice(std::unique_ptr<TAlpacaDevice>& device, bool& connected, const std::string& host, int32_t port,
                const char* type, int32_t number)
{
    connected = false; // until the new connect request has gone through
    // The old client goes before the new one is built: if construction throws, the pointer is
    // empty and Require reports the device as not connected.
    device.reset();
    device = std::make_unique<TAlpacaDevice>(host, port, type, number);
}

// Disconnect of every accessory: Connected=false with its failures ignored.
void CloseQuietly(TAlpacaDevice* device)
{
    // The pointer is only borrowed. The owner keeps the client object after Disconnect, and the
    // next Connect replaces it.
    if (!device)
        return;
    try
    {
        device->PutBool("connected", "Connected", false);
    }
    catch (...)
    {
        // The server may be gone; the device is given up either way.
    }
}

// Tests that a client exists, not that the connection is up: ConnectedFlag is not consulted here.
TAlpacaDevice& Require(const std::unique_ptr<TAlpacaDevice>& device, const std::string& description)
{
    // Operations before Connect would otherwise reach a missing client.
    if (!device)
        throw EDeviceError(description + ": not connected");
    return *device;
}

// Callers pass NaN as `def` where a missing value must stay distinguishable from a real 0, as for
// the site's latitude.
double Number(TAlpacaDevice& d, const char* member, double def)
{
    return Or([&] { return d.GetDouble(member); }, def);
}

int32_t Integer(TAlpacaDevice& d, const char* member, int32_t def)
{
    return Or([&] { return d.GetInt(member); }, def);
}

bool Flag(TAlpacaDevice& d, const char* member, bool def)
{
    return Or([&] { return d.GetBool(member); }, def);
}

std::string Text(TAlpacaDevice& d, const char* member, const std::string& def)
{
    return Or([&] { return d.GetString(member); }, def);
}

// Without `withDescription` the Description and InterfaceVersion fields are left untouched, and
// two requests are saved.
void ReadInfo(TAlpacaDevice& d, TDeviceInfo& info, const char* defaultName, bool withDescription)
{
    info.Name = Text(d, "name", defaultName);
    if (withDescription)
        info.Description = Text(d, "description", "");
    info.DriverInfo = Text(d, "driverinfo", "");
    info.DriverVersion = Text(d, "driverversion", "");
    if (withDescription)
        info.InterfaceVersion = Integer(d, "interfaceversion", 1);
}

// The elements of an array Value as integers; raises EAlpacaError for an element of another type.
std::vector<int32_t> IntegerList(const json& value, const std::string& member)
{
    // A Value that is not an array gives an empty list without an error. One bad element discards
    // the whole list where the caller wraps this in Or: 0, "x", 2 ends as an empty list, not as 0
    // and 2.
    std::vector<int32_t> list;
    if (value.is_array())
        for (const json& e : value)
            list.push_back(AlpacaToInt(e, member));
    return list;
}

// A missing field counts as 0. An EAlpacaError from the conversion is left to the Or in ReadRates,
// which then drops the complete list of ranges.
double RangeEnd(const json& range, const char* field)
{
    const auto it = range.find(field);
    return it == range.end() ? 0 : AlpacaToDouble(*it, "axisrates");
}

} // namespace

std::string FloatParam(const std::string& name, double value)
{
    return AlpacaFloatParam(name, value);
}

// --- Mount -------------------------------------------------------------------------------------

TAlpacaMount::TAlpacaMount(const std::string& host, int32_t port, int32_t deviceNumber)
    : Host(host), Port(port), DeviceNumber(deviceNumber)
{
}

TAlpacaMount::~TAlpacaMount() = default;

std::string TAlpacaMount::Description()
{
    return Describe(Host, Port, DeviceNumber);
}

TAlpacaDevice& TAlpacaMount::Dev()
{
    return Require(Device, Description());
}

// The order matters: old capabilities are reset first so that none survive from an earlier mount,
// then the link is made, then the members are queried. ReadRates comes last because it depends on
// Caps.CanMoveAxis and may clear it.
void TAlpacaMount::Connect()
{
    OpenDevice(Device, ConnectedFlag, Host, Port, "telescope", DeviceNumber);
    ResetMountCaps();
    TAlpacaDevice& d = *Device;
    // Not wrapped in Or: a refusal raises from here while ConnectedFlag is still false.
    d.PutBool("connected", "Connected", true);
    ConnectedFlag = true;

    ReadInfo(d, Info, "Alpaca mount", true);
    Caps.CanSlew = Flag(d, "canslewasync", false);
    Caps.CanSync = Flag(d, "cansync", false);
    // Not queried but derived: a mount that slews asynchronously is taken to be able to stop.
    Caps.CanAbortSlew = Caps.CanSlew;
    Caps.CanPark = Flag(d, "canpark", false);
    Caps.CanUnpark = Flag(d, "canunpark", false);
    Caps.CanFindHome = Flag(d, "canfindhome", false);
    Caps.CanSetTracking = Flag(d, "cansettracking", false);
    Caps.CanPulseGuide = Flag(d, "canpulseguide", false);
    if (Caps.CanPulseGuide)
    {
        Caps.GuideRateRA = PositiveOrNaN(Number(d, "guideraterightascension", std::nan("")));
        Caps.GuideRateDec = PositiveOrNaN(Number(d, "guideratedeclination", std::nan("")));
    }
    // This member needs an axis parameter, so Flag cannot be used; the lambda follows the same
    // rule of false on an EAlpacaError.
    const auto canMoveAxis = [&d](const char* axis)
    { return Or([&] { return AlpacaToBool(d.GetValue("canmoveaxis", axis), "canmoveaxis"); }, false); };
    const bool axis0 = canMoveAxis("Axis=0");
    const bool axis1 = canMoveAxis("Axis=1");
    // Both axes are required, since one capability flag covers motion in all directions and
    // AbortSlew stops axis 0 and axis 1 alike.
    Caps.CanMoveAxis = axis0 && axis1;
    Caps.SiteLatitude = Number(d, "sitelatitude", std::nan(""));
    Caps.SiteLongitude = Number(d, "sitelongitude", std::nan(""));
    // A trial read: if altitude fails now, ReadStatus reports NaN for altitude and azimuth without
    // asking again on each poll.
    Caps.CanReadAltAz = !std::isnan(Number(d, "altitude", std::nan("")));
    // The default is -2 because -1 is a legitimate answer, the protocol's code for an unknown
    // side. A mount answering -1 therefore still counts as reporting its pier side.
    Caps.HasPierSide = Integer(d, "sideofpier", -2) != -2;
    // Code 2 is J2000 in the ASCOM numbering. A mount that does not answer gets 1 and so is
    // treated as not using J2000.
    Caps.UsesJ2000 = Integer(d, "equatorialsystem", 1) == 2;
    // Code 0 is alt-azimuth, so the default has to be something else; -1 makes a silent mount
    // count as not alt-azimuth.
    Caps.IsAltAz = Integer(d, "alignmentmode", -1) == 0;
    ReadRates();
}

// Collects the server's tracking rate codes and the speed ranges of the axes, and lets
// BuildMountRates turn both into the tables in Rates. A failure of either query leaves just that
// list empty.
void TAlpacaMount::ReadRates()
{
    TAlpacaDevice& d = *Device;
    const std::vector<int32_t> codes =
        Or([&] { return IntegerList(d.GetValue("trackingrates"), "trackingrates"); }, std::vector<int32_t>());
    std::vector<TRateRange> ranges;
    if (Caps.CanMoveAxis)
        ranges = Or(
            [&]
            {
                std::vector<TRateRange> list;
                // Only axis 0 is asked; its ranges serve for both axes.
                const json value = d.GetValue("axisrates", "Axis=0");
                if (value.is_array())
                    for (const json& e : value)
                        if (e.is_object())
                            list.push_back({RangeEnd(e, "Minimum"), RangeEnd(e, "Maximum")});
                return list;
            },
            std::vector<TRateRange>());
    BuildMountRates(Rates, codes, ranges);
    Caps.TrackingRateNames = Rates.TrackingNames;
    Caps.AxisRateNames = Rates.AxisRateNames;
    // Without a single usable speed there is nothing to move with, so the capability is withdrawn.
    // AbortSlew then leaves out the axis stops too.
    if (Caps.AxisRateNames.empty())
        Caps.CanMoveAxis = false;
}

void TAlpacaMount::Disconnect()
{
    CloseQuietly(Device.get());
    ConnectedFlag = false;
}

// Right ascension and declination are mandatory, and a failure to read them fails the whole
// status. The other members fall back to NaN, false or a code of -1, so one unsupported member
// does not spoil a poll.
TMountStatus TAlpacaMount::ReadStatus()
{
    TAlpacaDevice& d = Dev();
    TMountStatus s{};
    s.RightAscension = d.GetDouble("rightascension");
    s.Declination = d.GetDouble("declination");
    // Converts both values in place, so it has to follow both reads.
    FromMountCoords(s.RightAscension, s.Declination);
    s.Altitude = Caps.CanReadAltAz ? Number(d, "altitude", std::nan("")) : std::nan("");
    s.Azimuth = Caps.CanReadAltAz ? Number(d, "azimuth", std::nan("")) : std::nan("");
    s.SiderealTime = Number(d, "siderealtime", std::nan(""));
    s.Slewing = Flag(d, "slewing", false);
    s.Tracking = Flag(d, "tracking", false);
    // Members the mount lacks are not requested; the field keeps its value from the initialisation
    // of `s`.
    if (Caps.CanPark)
        s.AtPark = Flag(d, "atpark", false);
    if (Caps.CanFindHome)
        s.AtHome = Flag(d, "athome", false);
    if (Caps.HasPierSide)
        s.PierSide = PierSideFromAscom(Integer(d, "sideofpier", -1));
    s.TrackingRateIndex = IndexOfRateCode(Rates.TrackingCodes, Integer(d, "trackingrate", -1));
    if (Caps.CanPulseGuide)
        s.IsPulseGuiding = Flag(d, "ispulseguiding", false);
    return s;
}

// The parameters are copies that ToMountCoords overwrites. The command is the asynchronous one, so
// progress has to be followed through Slewing in ReadStatus.
void TAlpacaMount::SlewTo(double ra, double dec)
{
    TAlpacaDevice& d = Dev();
    ToMountCoords(ra, dec);
    d.PutCommand("slewtocoordinatesasync", FloatParam("RightAscension", ra) + "&" + FloatParam("Declination", dec));
}

// Needs the same conversion as SlewTo, otherwise the sync point and later targets would be in
// different coordinate systems.
void TAlpacaMount::SyncTo(double ra, double dec)
{
    TAlpacaDevice& d = Dev();
    ToMountCoords(ra, dec);
    d.PutCommand("synctocoordinates", FloatParam("RightAscension", ra) + "&" + FloatParam("Declination", dec));
}

void TAlpacaMount::AbortSlew()
{
    // Outside the collecting lambda, so a mount that was never connected raises at once.
    TAlpacaDevice& d = Dev();
    std::string error;
    // Every stop request is sent; the first failure is the one reported.
    const auto attempt = [&](const std::string& member, const std::string& params)
    {
        try
        {
            d.PutCommand(member, params);
        }
        catch (const std::exception& e)
        {
            if (error.empty())
                error = e.what();
        }
    };
    attempt("abortslew", "");
    // A motion started by MoveAxis is ended by rate 0. With CanMoveAxis the requests are
    // abortslew, then "Axis=0&Rate=0", then "Axis=1&Rate=0", whether or not an earlier one failed.
    if (Caps.CanMoveAxis)
        for (int32_t axis = 0; axis <= 1; ++axis)
            attempt("moveaxis", platform::Format("Axis=%d&Rate=0", {axis}));
    // Just the text survives: whatever type the first failure had, callers see an EDeviceError.
    if (!error.empty())
        throw EDeviceError(error);
}

void TAlpacaMount::MoveAxis(TMoveDir dir, bool on, int32_t rateIndex)
{
    TAlpacaDevice& d = Dev();
    TPierSide pierSide = TPierSide::psUnknown;
    // The pier side is passed on for north and south only, so east and west save the request. It
    // is read anew each time because the side can change between two moves.
    if (Caps.HasPierSide && (dir == TMoveDir::mdNorth || dir == TMoveDir::mdSouth))
        pierSide = PierSideFromAscom(Integer(d, "sideofpier", -1));
    int32_t axis = 0;
    double rate = 0;
    // Picks the axis and the signed rate from the tables built at connection; both variables are
    // outputs.
    AxisMotion(Rates, dir, on, rateIndex, pierSide, axis, rate);
    d.PutCommand("moveaxis", platform::Format("Axis=%d&", {axis}) + FloatParam("Rate", rate));
}

void TAlpacaMount::PulseGuide(TMoveDir dir, int32_t durationMs)
{
    // Checked before Dev(), so an unsupported mount is refused without a request.
    if (!Caps.CanPulseGuide)
        throw EDeviceError(utxtdrivers::rsmountdoesnotsupportpulseguiding.Text);
    // The enumerator's number is sent as the direction, so the values of TMoveDir must stay equal
    // to the protocol's direction codes.
    Dev().PutCommand("pulseguide", platform::Format("Direction=%d&Duration=%d", {int32_t(dir), durationMs}));
}

void TAlpacaMount::SetTracking(bool on)
{
    Dev().PutBool("tracking", "Tracking", on);
}

void TAlpacaMount::SetTrackingRate(int32_t index)
{
    // An index outside the table is ignored without a request or an error. What goes out is the
    // server's code, not the index: if TrackingCodes holds 0 and 2, index 1 sends 2.
    if (index >= 0 && size_t(index) < Rates.TrackingCodes.size())
        Dev().PutInt("trackingrate", "TrackingRate", Rates.TrackingCodes[size_t(index)]);
}

void TAlpacaMount::Park()
{
    Dev().PutCommand("park");
}

void TAlpacaMount::Unpark()
{
    Dev().PutCommand("unpark");
}

void TAlpacaMount::FindHome()
{
    Dev().PutCommand("findhome");
}

// --- Filter wheel ------------------------------------------------------------------------------

TAlpacaFilterWheel::TAlpacaFilterWheel(const std::string& host, int32_t port, int32_t deviceNumber)
    : Host(host), Port(port), DeviceNumber(deviceNumber)
{
}

TAlpacaFilterWheel::~TAlpacaFilterWheel() = default;

std::string TAlpacaFilterWheel::Description()
{
    return Describe(Host, Port, DeviceNumber);
}

TAlpacaDevice& TAlpacaFilterWheel::Dev()
{
    return Require(Device, Description());
}

// The names are mandatory, since they define the slots: a failure there raises. Focus offsets are
// optional and end up empty.
void TAlpacaFilterWheel::Connect()
{
    OpenDevice(Device, ConnectedFlag, Host, Port, "filterwheel", DeviceNumber);
    TAlpacaDevice& d = *Device;
    d.PutBool("connected", "Connected", true);
    ConnectedFlag = true;
    ReadInfo(d, Info, "Alpaca filter wheel", false);
    Names = d.GetStringArray("names");
    FocusOffsets = Or([&] { return IntegerList(d.GetValue("focusoffsets"), "focusoffsets"); }, std::vector<int32_t>());
    // Blank names get a number counted from 1 while positions count from 0: in "L", " ", "R" the
    // entry at index 1 is named with the number 2.
    for (size_t i = 0; i < Names.size(); ++i)
        if (platform::Trim(Names[i]).empty())
            Names[i] = platform::Format(utxtdrivers::rsfilternumber.Text, {int32_t(i + 1)});
}

void TAlpacaFilterWheel::Disconnect()
{
    CloseQuietly(Device.get());
    ConnectedFlag = false;
}

// The answer is passed on unchanged, including the -1 by which the protocol says that the wheel is
// still turning.
int32_t TAlpacaFilterWheel::GetPosition()
{
    return Dev().GetInt("position");
}

// The index counts from 0 like Names; no range check is made here.
void TAlpacaFilterWheel::SetPosition(int32_t index)
{
    Dev().PutInt("position", "Position", index);
}

// --- Focuser -----------------------------------------------------------------------------------

TAlpacaFocuser::TAlpacaFocuser(const std::string& host, int32_t port, int32_t deviceNumber)
    : Host(host), Port(port), DeviceNumber(deviceNumber)
{
}

TAlpacaFocuser::~TAlpacaFocuser() = default;

std::string TAlpacaFocuser::Description()
{
    return Describe(Host, Port, DeviceNumber);
}

TAlpacaDevice& TAlpacaFocuser::Dev()
{
    return Require(Device, Description());
}

// The kind of focuser and its largest step are mandatory because positions cannot be interpreted
// without them. The remaining members have defaults; the largest single move falls back to the
// full travel in MaxStep.
void TAlpacaFocuser::Connect()
{
    OpenDevice(Device, ConnectedFlag, Host, Port, "focuser", DeviceNumber);
    ResetFocuserCaps();
    TAlpacaDevice& d = *Device;
    d.PutBool("connected", "Connected", true);
    ConnectedFlag = true;
    ReadInfo(d, Info, "Alpaca focuser", true);
    Caps.Absolute = d.GetBool("absolute");
    Caps.MaxStep = d.GetInt("maxstep");
    Caps.MaxIncrement = Integer(d, "maxincrement", Caps.MaxStep);
    Caps.StepSize = Number(d, "stepsize", std::nan(""));
    // A trial read whose value is dropped: only whether it succeeds matters.
    Caps.HasTemperature = Or(
        [&]
        {
            d.GetDouble("temperature");
            return true;
        },
        false);
    Caps.TempCompAvailable = Flag(d, "tempcompavailable", false);
    // Set without asking the server, so a focuser that refuses to halt shows it by an error from
    // Halt.
    Caps.CanHalt = true;
    // A relative focuser is not asked for its position; ReadStatus reports the Position member
    // instead, which starts from 0 here.
    if (!Caps.Absolute)
        Position = 0;
}

void TAlpacaFocuser::Disconnect()
{
    CloseQuietly(Device.get());
    ConnectedFlag = false;
}

void TAlpacaFocuser::MoveTo(int32_t steps)
{
    Dev().PutInt("move", "Position", steps);
}

// Position (for an absolute focuser) and the moving flag raise on failure, because a default could
// pass for a finished move. The temperature merely becomes NaN.
TFocuserStatus TAlpacaFocuser::ReadStatus()
{
    TAlpacaDevice& d = Dev();
    TFocuserStatus s;
    s.Position = Caps.Absolute ? d.GetInt("position") : Position;
    s.IsMoving = d.GetBool("ismoving");
    s.Temperature = Caps.HasTemperature ? Number(d, "temperature", std::nan("")) : std::nan("");
    if (Caps.TempCompAvailable)
        s.TempComp = Flag(d, "tempcomp", false);
    return s;
}

void TAlpacaFocuser::Halt()
{
    Dev().PutCommand("halt");
}

void TAlpacaFocuser::SetTempComp(bool on)
{
    Dev().PutBool("tempcomp", "TempComp", on);
}

} // namespace capture
