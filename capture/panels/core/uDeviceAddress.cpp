/*
 * Turns the short text address of a device or camera into the object it names, in two steps. The
 * parse functions only take the text apart: the prefix picks the interface, and the
 * colon-separated parts fill a record or a saved connection. The create functions run the matching
 * parser first, give up with null when it refuses, and hand the result to the factory shared with
 * the saved connections. Nothing is kept between calls, so the order of calls is free.
 */
#include "capture/panels/core/uDeviceAddress.h"

#include "capture/panels/core/uSavedConnection.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"

#include <vector>

namespace capture
{

namespace
{

// The size test comes first, so an address shorter than the prefix is refused and the comparison
// sees equal lengths.
bool PrefixIs(const std::string& address, std::string_view prefix)
{
    return address.size() >= prefix.size() &&
           platform::SameText(std::string_view(address).substr(0, prefix.size()), prefix);
}

// Splits at ":"; with maxParts > 0 the last part keeps the rest of the text whole.
std::vector<std::string> SplitColons(const std::string& s, size_t maxParts = 0)
{
    // Empty parts are kept, so the indexes stay fixed: "alpaca::11111" gives "alpaca", "" and
    // "11111". With maxParts 4, "indi:pi:7624:CCD:2" ends in the part "CCD:2"; without a limit it
    // gives five parts.
    std::vector<std::string> parts;
    size_t start = 0;
    while (true)
    {
        const size_t colon = s.find(':', start);
        if (colon == std::string::npos || (maxParts > 0 && parts.size() + 1 == maxParts))
        {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, colon - start));
        start = colon + 1;
    }
}

int32_t IntOr(const std::string& text, int32_t fallback)
{
    int32_t v = 0;
    return platform::TryIniStrToInt(text, v) ? v : fallback;
}

const char* ClassOf(TDeviceKind kind, const char* mount, const char* wheel, const char* focuser)
{
    return kind == TDeviceKind::dkMount ? mount : kind == TDeviceKind::dkFilterWheel ? wheel : focuser;
}

} // namespace

bool ParseDeviceAddress(int32_t kind, const std::string& address, TDeviceAddress& out)
{
    // Cleared first, so nothing of an earlier address survives. After a false return Kind may
    // already be set, so the record counts only when the result is true.
    out = TDeviceAddress{};
    if (kind < 1 || kind > 3)
        return false;
    out.Kind = static_cast<TDeviceKind>(kind);
    if (address.size() == 3 && platform::SameText(address, "sim"))
    {
        out.Interface = icSimulator;
        out.ClassName = ClassOf(out.Kind, "TSimMount", "TSimFilterWheel", "TSimFocuser");
        return true;
    }
    if (PrefixIs(address, "alpaca:"))
    {
        const std::vector<std::string> parts = SplitColons(address);
        // Host and port must both be present as parts; a port that does not read as a number
        // becomes 11111, and the device number may be left out.
        if (parts.size() < 3)
            return false;
        out.Interface = icAlpaca;
        out.ClassName = ClassOf(out.Kind, "TAlpacaMount", "TAlpacaFilterWheel", "TAlpacaFocuser");
        out.Host = parts[1];
        out.Port = IntOr(parts[2], 11111);
        out.DeviceNumber = parts.size() > 3 ? IntOr(parts[3], 0) : 0;
        return true;
    }
    if (PrefixIs(address, "ascom:"))
    {
        out.Interface = icAscom;
        out.ClassName = ClassOf(out.Kind, "TAscomMount", "TAscomFilterWheel", "TAscomFocuser");
        out.Text = address.substr(6);
        return true;
    }
    // This prefix has no colon because the bare word is valid too. "qhycfw" and "qhycfw:" (7
    // characters) get the default filter names, "qhycfw:L,R" gives "L,R".
    if (PrefixIs(address, "qhycfw"))
    {
        if (out.Kind != TDeviceKind::dkFilterWheel)
            return false;
        out.Interface = icQhy;
        out.ClassName = "TQhyFilterWheel";
        // The seventh character (normally ":") separates the names and is not read.
        out.Text = address.size() > 7 ? address.substr(7) : "L,R,G,B,Ha,OIII,SII";
        return true;
    }
    if (PrefixIs(address, "indi:"))
    {
        // The limit of four keeps colons inside the INDI device name.
        const std::vector<std::string> parts = SplitColons(address, 4);
        if (parts.size() < 4)
            return false;
        out.Interface = icIndi;
        out.ClassName = ClassOf(out.Kind, "TIndiMount", "TIndiFilterWheel", "TIndiFocuser");
        out.Host = parts[1];
        out.Port = IntOr(parts[2], 7624);
        out.Text = parts[3];
        return true;
    }
    return false;
}

std::unique_ptr<TAstroDevice> CreateDeviceFromAddress(int32_t kind, const std::string& address)
{
    TDeviceAddress s;
    if (!ParseDeviceAddress(kind, address, s))
        return nullptr;
    // The saved connections' factory builds the device, so both paths construct alike.
    TSavedConnection c;
    c.Kind = s.Kind;
    c.Interface = s.Interface;
    switch (s.Interface)
    {
    case icAlpaca:
        c.AlpacaHost = s.Host;
        c.AlpacaPort = s.Port;
        c.AlpacaDevice = s.DeviceNumber;
        break;
    case icAscom:
        c.SelectedProgId = s.Text;
        break;
    case icQhy:
        c.FilterNamesText = s.Text;
        break;
    case icIndi:
        c.IndiHost = s.Host;
        c.IndiPort = s.Port;
        c.IndiDevice = s.Text;
        break;
    // The simulator needs no parameters beyond kind and interface.
    default:
        break;
    }
    return CreateDevicesOfKind(c);
}

bool ParseCameraAddress(const std::string& address, TSavedConnection& out)
{
    out = TSavedConnection{};
    out.Kind = TDeviceKind::dkCamera;
    // "asi", "qhy" and "sys" stand alone or carry a name after their ":".
    const auto named = [&](std::string_view prefix, int32_t code, std::string& into) {
        // Accepts the bare three letters or the letters plus ":", so "asix" matches neither. "asi"
        // and "asi:" leave the name empty, "asi:Cam" gives "Cam". The connection is written only
        // after a match, which lets the calls below be tried one after another.
        if (!(address.size() == 3 && platform::SameText(address, prefix)) && !PrefixIs(address, std::string(prefix) + ":"))
            return false;
        out.Interface = code;
        into = address.size() > 4 ? address.substr(4) : std::string();
        return true;
    };
    if (platform::SameText(address, "sim") || platform::SameText(address, "simcolor"))
    {
        // Only two texts get here, so the length tells them apart: 3 characters for "sim", 8 for
        // "simcolor".
        out.Interface = address.size() == 3 ? icSimulator : icSimulatorColour;
        return true;
    }
    if (PrefixIs(address, "ascom:"))
    {
        out.Interface = icAscom;
        out.SelectedProgId = address.substr(6);
        // A bare "ascom:" names no camera and is refused.
        return !out.SelectedProgId.empty();
    }
    if (named("asi", icAsi, out.SelectedNativeKey) || named("qhy", icQhy, out.SelectedNativeKey))
        return true;
    if (named("sys", icSystem, out.SelectedSysId))
    {
        // The name is the device id and the display name; no format is asked for; colour.
        out.SelectedSysName = out.SelectedSysId;
        out.HasFormatList = true;
        out.SysMono = false;
        return true;
    }
    if (PrefixIs(address, "indi:"))
    {
        std::vector<std::string> parts = SplitColons(address);
        if (parts.size() < 4)
            return false;
        out.Interface = icIndi;
        out.IndiHost = parts[1];
        out.IndiPort = IntOr(parts[2], 7624);
        out.IndiDevice = parts[3];
        return true;
    }
    if (PrefixIs(address, "alpaca:"))
    {
        const std::vector<std::string> parts = SplitColons(address);
        if (parts.size() < 3)
            return false;
        out.Interface = icAlpaca;
        out.AlpacaHost = parts[1];
        out.AlpacaPort = IntOr(parts[2], 11111);
        // With "alpaca:pi:11111:0:2" this takes 2, where the device parser takes the fourth part,
        // 0.
        out.AlpacaDevice = parts.size() > 3 ? IntOr(parts.back(), 0) : 0;
        return true;
    }
    return false;
}

std::unique_ptr<TAstroCamera> CreateCameraFromAddress(const std::string& address)
{
    TSavedConnection c;
    if (!ParseCameraAddress(address, c))
        return nullptr;
    return CreateCameraOfKind(c);
}

} // namespace capture
