/*
 * Drives mounts, filter wheels and focusers through late-bound calls on their ASCOM driver
 * objects. Each Connect creates the driver, switches it on and then records what it can do in Caps
 * and Info, and the later commands and status reads consult those records to decide which members
 * to touch, so Connect has to come first. Reads a device cannot work without let their exception
 * through, while optional ones fall back to a default. Disconnect switches the device off quietly
 * and drops the driver object.
 */
#include "capture/devices/uAscomDevices.h"

#include "capture/core/uTxtDrivers.h"
#include "capture/devices/uMountCommon.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"

#include <cmath>

namespace capture
{

using namespace platform::com;

namespace
{

// A property read that yields `def` on any exception whatever its kind (the accessories' rule
// for optional reads).
template <class T, class Convert> T ReadOr(const TOleVariant& driver, const std::string& name, T def, Convert convert)
{
    // The conversion sits inside the try as well, so a value of an unusable type yields the
    // default just like a missing property.
    try
    {
        TOleVariant v;
        AscomGet(v, driver, name);
        return convert(v);
    }
    catch (...)
    {
        return def;
    }
}

bool BoolOr(const TOleVariant& d, const std::string& n, bool def)
{
    return ReadOr(d, n, def, [](const TOleVariant& v) { return v.ToBool(); });
}

int32_t IntOr(const TOleVariant& d, const std::string& n, int32_t def)
{
    return ReadOr(d, n, def, [](const TOleVariant& v) { return v.ToInt32(); });
}

double FloatOr(const TOleVariant& d, const std::string& n, double def)
{
    return ReadOr(d, n, def, [](const TOleVariant& v) { return v.ToDouble(); });
}

std::string StrOr(const TOleVariant& d, const std::string& n, const std::string& def)
{
    return ReadOr(d, n, def, [](const TOleVariant& v) { return v.ToString(); });
}

void Put(const TOleVariant& driver, const std::string& name, const TOleVariant& value)
{
    AscomPut(driver, name, value);
}

// Disconnect's rule for every accessory: the put's errors are ignored.
void PutQuietly(const TOleVariant& driver, const std::string& name, bool value)
{
    // A device that no longer answers must not keep Disconnect from clearing its flag and
    // releasing the driver.
    try
    {
        AscomPut(driver, name, TOleVariant::FromBool(value));
    }
    catch (...)
    {
    }
}

} // namespace

// Creation failures become EDeviceError here, whereas the calls made on the driver afterwards
// raise EAscomError.
void AscomCreateDriver(TOleVariant& driver, const std::string& progId)
{
    std::string error;
    if (!AscomTryCreateDriver(driver, progId, error))
        throw EDeviceError(error);
}

// Fetches the items as variants, because rate ranges are objects that must be queried further. If
// an item fails midway the exception leaves the list at full length, with the remaining entries
// empty.
void AscomCollectionItems(TOleVariantArray& items, const TOleVariant& collection)
{
    items.clear();
    TOleVariant count;
    AscomGet(count, collection, "Count");
    const int32_t n = count.ToInt32();
    if (n <= 0)
        return;
    // Some collections count from 0 and others from 1, so Item(0) is tried first and any failure
    // selects base 1. With a Count of 3, the loop then asks for 1, 2 and 3.
    int64_t base = 0;
    try
    {
        TOleVariant probe;
        AscomCall(probe, collection, "Item", {TOleVariant::FromInt32(0)});
    }
    catch (...)
    {
        base = 1;
    }
    items.resize(size_t(n));
    // The sum is 64-bit, so adding the base cannot overflow.
    for (int32_t i = 0; i < n; ++i)
        AscomCall(items[size_t(i)], collection, "Item", {TOleVariant::FromInt64(i + base)});
}

// --- Mount -------------------------------------------------------------------------------------

bool TAscomMount::GetBoolDef(const std::string& name, bool def)
{
    return BoolOr(Driver, name, def);
}

int32_t TAscomMount::GetIntDef(const std::string& name, int32_t def)
{
    return IntOr(Driver, name, def);
}

double TAscomMount::GetFloatDef(const std::string& name, double def)
{
    return FloatOr(Driver, name, def);
}

std::string TAscomMount::GetStrDef(const std::string& name, const std::string& def)
{
    return StrOr(Driver, name, def);
}

void TAscomMount::Call(const std::string& name, const std::vector<TOleVariant>& args)
{
    TOleVariant ignored;
    AscomCall(ignored, Driver, name, args);
}

void TAscomMount::Connect()
{
    // Old capabilities are dropped before anything can fail, so a failed reconnect does not leave
    // those of the previous session behind.
    ResetMountCaps();
    Driver.Clear();
    AscomCreateDriver(Driver, ProgID);
    Put(Driver, "Connected", TOleVariant::FromBool(true));
    // Set only once the driver accepted the put, because Disconnect sends its own put only when
    // this flag is set. From here on the remaining reads are optional and fall back to defaults.
    IsConnected = true;

    Info.Name = GetStrDef("Name", ProgID);
    Info.Description = GetStrDef("Description", "");
    Info.DriverInfo = GetStrDef("DriverInfo", "");
    Info.DriverVersion = GetStrDef("DriverVersion", "");
    Info.InterfaceVersion = GetIntDef("InterfaceVersion", 1);

    // SlewTo uses the asynchronous slew, so that capability is the one asked for, and aborting is
    // offered exactly when such a slew is.
    Caps.CanSlew = Caps.CanAbortSlew = GetBoolDef("CanSlewAsync", false);
    Caps.CanSync = GetBoolDef("CanSync", false);
    Caps.CanPark = GetBoolDef("CanPark", false);
    Caps.CanUnpark = GetBoolDef("CanUnpark", false);
    Caps.CanFindHome = GetBoolDef("CanFindHome", false);
    Caps.CanSetTracking = GetBoolDef("CanSetTracking", false);
    Caps.CanPulseGuide = GetBoolDef("CanPulseGuide", false);
    if (Caps.CanPulseGuide)
    {
        Caps.GuideRateRA = PositiveOrNaN(GetFloatDef("GuideRateRightAscension", std::nan("")));
        Caps.GuideRateDec = PositiveOrNaN(GetFloatDef("GuideRateDeclination", std::nan("")));
    }
    const auto canMoveAxis = [this](int32_t axis)
    {
        try
        {
            TOleVariant r;
            AscomCall(r, Driver, "CanMoveAxis", {TOleVariant::FromInt32(axis)});
            return r.ToBool();
        }
        catch (...)
        {
            return false;
        }
    };
    // Both axes must be movable, since the direction commands and AbortSlew address axis 0 as well
    // as axis 1.
    Caps.CanMoveAxis = canMoveAxis(0) && canMoveAxis(1);
    Caps.SiteLatitude = GetFloatDef("SiteLatitude", std::nan(""));
    Caps.SiteLongitude = GetFloatDef("SiteLongitude", std::nan(""));
    // NaN marks an unreadable altitude; ReadStatus then skips both horizontal coordinates instead
    // of failing on them at each poll.
    Caps.CanReadAltAz = !std::isnan(GetFloatDef("Altitude", std::nan("")));
    // The default -2 lies outside the ASCOM pier side values, so a driver answering -1 for an
    // unknown side still counts as having the property.
    Caps.HasPierSide = GetIntDef("SideOfPier", -2) != -2;
    Caps.UsesJ2000 = GetIntDef("EquatorialSystem", 1) == 2;
    Caps.IsAltAz = GetIntDef("AlignmentMode", -1) == 0;
    // Must follow the capability reads: it depends on CanMoveAxis and may withdraw it.
    ReadRates();
}

// Tracking rates and axis rates are read independently, so a failure in one does not lose the
// other. Neither failure reaches Connect.
void TAscomMount::ReadRates()
{
    std::vector<int32_t> codes;
    try
    {
        TOleVariant rates;
        AscomGet(rates, Driver, "TrackingRates");
        TOleVariantArray items;
        AscomCollectionItems(items, rates);
        // Sized only after the whole collection arrived: if fetching it fails, the list stays
        // empty, and if converting the second of three codes fails, the list is the first code, 0,
        // 0.
        codes.assign(items.size(), 0);
        for (size_t i = 0; i < items.size(); ++i)
            codes[i] = items[i].ToInt32();
    }
    catch (...)
    {
        // The codes read so far stay; the rest stay 0.
    }
    std::vector<TRateRange> ranges;
    if (Caps.CanMoveAxis)
    {
        try
        {
            TOleVariant axisRates;
            // Only axis 0 is queried, and its ranges serve for both axes.
            AscomCall(axisRates, Driver, "AxisRates", {TOleVariant::FromInt32(0)});
            TOleVariantArray items;
            AscomCollectionItems(items, axisRates);
            for (const auto& item : items)
            {
                TOleVariant lo, hi;
                AscomGet(lo, item, "Minimum");
                AscomGet(hi, item, "Maximum");
                ranges.push_back({lo.ToDouble(), hi.ToDouble()});
            }
        }
        catch (...)
        {
            // A partial list of ranges is discarded, unlike the partial tracking codes above.
            ranges.clear();
        }
    }
    BuildMountRates(Rates, codes, ranges);
    Caps.TrackingRateNames = Rates.TrackingNames;
    Caps.AxisRateNames = Rates.AxisRateNames;
    // Without a selectable rate there is nothing to move with, so the capability is withdrawn, and
    // AbortSlew then leaves out its MoveAxis calls.
    if (Caps.AxisRateNames.empty())
        Caps.CanMoveAxis = false;
}

void TAscomMount::Disconnect()
{
    if (IsConnected)
        PutQuietly(Driver, "Connected", false);
    IsConnected = false;
    Driver.Clear();
}

// Right ascension and declination are mandatory, and a failure there raises, which is how a poll
// notices a lost mount. Everything after them degrades to NaN, false or a default code.
TMountStatus TAscomMount::ReadStatus()
{
    TMountStatus s{};
    TOleVariant v;
    AscomGet(v, Driver, "RightAscension");
    s.RightAscension = v.ToDouble();
    AscomGet(v, Driver, "Declination");
    s.Declination = v.ToDouble();
    FromMountCoords(s.RightAscension, s.Declination);
    s.Altitude = Caps.CanReadAltAz ? GetFloatDef("Altitude", std::nan("")) : std::nan("");
    s.Azimuth = Caps.CanReadAltAz ? GetFloatDef("Azimuth", std::nan("")) : std::nan("");
    s.SiderealTime = GetFloatDef("SiderealTime", std::nan(""));
    s.Slewing = GetBoolDef("Slewing", false);
    s.Tracking = GetBoolDef("Tracking", false);
    // The capability is tested first, so drivers that cannot park are not asked for AtPark on
    // every poll; the home and pulse guiding flags work alike.
    s.AtPark = Caps.CanPark && GetBoolDef("AtPark", false);
    s.AtHome = Caps.CanFindHome && GetBoolDef("AtHome", false);
    if (Caps.HasPierSide)
        s.PierSide = PierSideFromAscom(GetIntDef("SideOfPier", -1));
    // The driver reports a rate code, while callers work with a position in the list of codes that
    // SetTrackingRate accepts.
    s.TrackingRateIndex = IndexOfRateCode(Rates.TrackingCodes, GetIntDef("TrackingRate", -1));
    s.IsPulseGuiding = Caps.CanPulseGuide && GetBoolDef("IsPulseGuiding", false);
    return s;
}

void TAscomMount::SlewTo(double ra, double dec)
{
    // The coordinates are by-value parameters, so converting them to the mount's system leaves the
    // caller's values alone. ReadStatus applies the opposite conversion.
    ToMountCoords(ra, dec);
    Call("SlewToCoordinatesAsync", {TOleVariant::FromDouble(ra), TOleVariant::FromDouble(dec)});
}

void TAscomMount::SyncTo(double ra, double dec)
{
    ToMountCoords(ra, dec);
    Call("SyncToCoordinates", {TOleVariant::FromDouble(ra), TOleVariant::FromDouble(dec)});
}

// Tries every way of stopping before reporting anything: a failed AbortSlew must not prevent the
// axes from being stopped. The first failure is raised at the end, even if the later attempts
// succeeded.
void TAscomMount::AbortSlew()
{
    std::string firstFailure;
    const auto attempt = [&](const std::string& name, const std::vector<TOleVariant>& args)
    {
        try
        {
            Call(name, args);
        }
        catch (const std::exception& e)
        {
            if (firstFailure.empty())
                firstFailure = e.what();
        }
    };
    attempt("AbortSlew", {});
    // A rate of 0 ends a motion started by MoveAxis.
    if (Caps.CanMoveAxis)
        for (int32_t axis = 0; axis <= 1; ++axis)
            attempt("MoveAxis", {TOleVariant::FromInt32(axis), TOleVariant::FromDouble(0.0)});
    if (!firstFailure.empty())
        throw EDeviceError(firstFailure);
}

void TAscomMount::MoveAxis(TMoveDir dir, bool on, int32_t rateIndex)
{
    // The side is read afresh for each north or south move, as it can change when the mount
    // crosses the meridian. For other directions it stays unknown and costs no driver call.
    TPierSide pierSide = TPierSide::psUnknown;
    if (Caps.HasPierSide && (dir == TMoveDir::mdNorth || dir == TMoveDir::mdSouth))
        pierSide = PierSideFromAscom(GetIntDef("SideOfPier", -1));
    int32_t axis = 0;
    double rate = 0;
    AxisMotion(Rates, dir, on, rateIndex, pierSide, axis, rate);
    Call("MoveAxis", {TOleVariant::FromInt32(axis), TOleVariant::FromDouble(rate)});
}

void TAscomMount::PulseGuide(TMoveDir dir, int32_t durationMs)
{
    if (!Caps.CanPulseGuide)
        throw EDeviceError(utxtdrivers::rsmountdoesnotsupportpulseguiding.Text);
    // The direction's numeric value goes straight to the driver, so renumbering TMoveDir would
    // change which way the mount is guided.
    Call("PulseGuide", {TOleVariant::FromInt32(int32_t(dir)), TOleVariant::FromInt32(durationMs)});
}

void TAscomMount::SetTracking(bool on)
{
    Put(Driver, "Tracking", TOleVariant::FromBool(on));
}

void TAscomMount::SetTrackingRate(int32_t index)
{
    // An index outside the list is silently ignored. If the codes are 0, 2 and 3, index 1 sends 2.
    if (index >= 0 && size_t(index) < Rates.TrackingCodes.size())
        Put(Driver, "TrackingRate", TOleVariant::FromInt32(Rates.TrackingCodes[size_t(index)]));
}

void TAscomMount::Park()
{
    Call("Park", {});
}

void TAscomMount::Unpark()
{
    Call("Unpark", {});
}

void TAscomMount::FindHome()
{
    Call("FindHome", {});
}

// --- Filter wheel ------------------------------------------------------------------------------

void TAscomFilterWheel::Connect()
{
    Driver.Clear();
    AscomCreateDriver(Driver, ProgID);
    Put(Driver, "Connected", TOleVariant::FromBool(true));
    IsConnected = true;
    Info.Name = StrOr(Driver, "Name", ProgID);
    Info.DriverInfo = StrOr(Driver, "DriverInfo", "");
    Info.DriverVersion = StrOr(Driver, "DriverVersion", "");

    TOleVariant names;
    // Names are mandatory and a failure raises out of Connect, while focus offsets are optional
    // and may stay empty.
    AscomGet(names, Driver, "Names");
    AscomToStrings(Names, names);

    FocusOffsets.clear();
    try
    {
        TOleVariant offsets;
        AscomGet(offsets, Driver, "FocusOffsets");
        if (const OrvoSafeArray* a = offsets.Array())
        {
            const int32_t low = ArrayLowBound(*a, 1);
            const int32_t high = ArrayHighBound(*a, 1);
            // The size is worked out in 64 bits, so extreme bounds cannot overflow: bounds 0 to 4
            // give 5 entries, and an empty array with bounds 0 to -1 gives none. Filling with 0
            // first is what gives unconverted entries their value.
            FocusOffsets.assign(size_t(std::max<int64_t>(0, int64_t(high) - low + 1)), 0);
            for (int64_t i = low; i <= high; ++i)
                FocusOffsets[size_t(i - low)] = ArrayElement(*a, {int32_t(i)}).ToInt32();
        }
    }
    catch (...)
    {
        // Offsets not yet converted stay 0.
    }
    // Blank names are replaced by a numbered one counting from 1, so the entry at index 0 becomes
    // filter 1.
    for (size_t i = 0; i < Names.size(); ++i)
        if (platform::Trim(Names[i]).empty())
            Names[i] = platform::Format(utxtdrivers::rsfilternumber.Text, {int32_t(i + 1)});
}

void TAscomFilterWheel::Disconnect()
{
    if (IsConnected)
        PutQuietly(Driver, "Connected", false);
    IsConnected = false;
    Driver.Clear();
}

int32_t TAscomFilterWheel::GetPosition()
{
    // The driver's number is passed on unchanged; ASCOM wheels answer -1 while they are turning.
    TOleVariant v;
    AscomGet(v, Driver, "Position");
    return v.ToInt32();
}

void TAscomFilterWheel::SetPosition(int32_t index)
{
    Put(Driver, "Position", TOleVariant::FromInt32(index));
}

// --- Focuser -----------------------------------------------------------------------------------

void TAscomFocuser::Connect()
{
    ResetFocuserCaps();
    Driver.Clear();
    AscomCreateDriver(Driver, ProgID);
    UsesLink = false;
    TempCompSuspended = false;
    try
    {
        Put(Driver, "Connected", TOleVariant::FromBool(true));
    }
    catch (const EAscomError& e)
    {
        // Only a missing member leads to the fallback. Any other error, such as a device that is
        // switched off, is passed on as it is.
        if (e.ErrorCode != kAscomNotImplemented)
            throw;
        // Focusers of the first interface connect through Link.
        UsesLink = true;
        Put(Driver, "Link", TOleVariant::FromBool(true));
    }
    IsConnected = true;
    Info.Name = StrOr(Driver, "Name", ProgID);
    Info.Description = StrOr(Driver, "Description", "");
    Info.DriverInfo = StrOr(Driver, "DriverInfo", "");
    Info.DriverVersion = StrOr(Driver, "DriverVersion", "");
    Info.InterfaceVersion = IntOr(Driver, "InterfaceVersion", 1);
    TOleVariant v;
    // Absolute and MaxStep are needed for every move, so their errors are not caught. IsConnected
    // is already true by then, which lets Disconnect still switch the device off after such a
    // failure.
    AscomGet(v, Driver, "Absolute");
    Caps.Absolute = v.ToBool();
    AscomGet(v, Driver, "MaxStep");
    Caps.MaxStep = v.ToInt32();
    Caps.MaxIncrement = IntOr(Driver, "MaxIncrement", Caps.MaxStep);
    Caps.StepSize = FloatOr(Driver, "StepSize", std::nan(""));
    // The converter ignores the value: the read succeeding at all is what proves there is a
    // sensor.
    Caps.HasTemperature = ReadOr(Driver, "Temperature", false, [](const TOleVariant&) { return true; });
    Caps.TempCompAvailable = BoolOr(Driver, "TempCompAvailable", false);
    Caps.CanHalt = true;
}

void TAscomFocuser::Disconnect()
{
    if (IsConnected)
        PutQuietly(Driver, UsesLink ? "Link" : "Connected", false);
    IsConnected = false;
    Driver.Clear();
}

// Starts the move and returns. If compensation had to be switched off for it, ReadStatus switches
// it on again once the focuser has stopped, so status must be polled after a move.
void TAscomFocuser::MoveTo(int32_t steps)
{
    if (Info.InterfaceVersion < 3 && Caps.TempCompAvailable)
    {
        // Drivers before interface 3 refuse a move while compensating.
        try
        {
            TOleVariant on;
            AscomGet(on, Driver, "TempComp");
            if (on.ToBool())
            {
                Put(Driver, "TempComp", TOleVariant::FromBool(false));
                // Set only after the put succeeded. A second move during the first finds
                // compensation already off and leaves the flag set, so the restoration is not
                // forgotten.
                TempCompSuspended = true;
            }
        }
        catch (...)
        {
        }
    }
    TOleVariant ignored;
    AscomCall(ignored, Driver, "Move", {TOleVariant::FromInt32(steps)});
}

TFocuserStatus TAscomFocuser::ReadStatus()
{
    TFocuserStatus s;
    TOleVariant v;
    if (Caps.Absolute)
    {
        AscomGet(v, Driver, "Position");
        s.Position = v.ToInt32();
    }
    else
        s.Position = Position;
    // Read before the compensation block, which relies on it to avoid switching compensation on
    // during a move.
    AscomGet(v, Driver, "IsMoving");
    s.IsMoving = v.ToBool();
    s.Temperature = Caps.HasTemperature ? FloatOr(Driver, "Temperature", std::nan("")) : std::nan("");
    if (Caps.TempCompAvailable)
    {
        try
        {
            if (TempCompSuspended && !s.IsMoving)
            {
                // Cleared before the put, so a driver that refuses is asked once and not again at
                // every poll.
                TempCompSuspended = false;
                Put(Driver, "TempComp", TOleVariant::FromBool(true));
            }
            AscomGet(v, Driver, "TempComp");
            s.TempComp = v.ToBool();
        }
        catch (...)
        {
        }
    }
    return s;
}

void TAscomFocuser::Halt()
{
    TOleVariant ignored;
    AscomCall(ignored, Driver, "Halt", {});
}

void TAscomFocuser::SetTempComp(bool on)
{
    // An explicit choice replaces any pending restoration; otherwise the next status read could
    // switch compensation back on after the user turned it off.
    TempCompSuspended = false;
    Put(Driver, "TempComp", TOleVariant::FromBool(on));
}

} // namespace capture
