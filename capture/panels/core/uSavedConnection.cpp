/*
 * Moves a device connection between the settings file, the dialog's selections and a device
 * object. LoadConnection fills the saved values, the accessors choose between a selection and its
 * saved value, and both SaveConnection and the factories go through those accessors, so what is
 * stored and what is built agree. `Kind` must be set before loading or saving, since it decides
 * which sections are used. CreateSavedCamera and CreateSavedDevice run the whole path without a
 * dialog.
 */
#include "capture/panels/core/uSavedConnection.h"

#include "capture/devices/uAlpacaCamera.h"
#include "capture/devices/uAlpacaDevices.h"
#include "capture/devices/uAscomCamera.h"
#include "capture/devices/uAscomDevices.h"
#include "capture/devices/uAsiCamera.h"
#include "capture/devices/uIndiCamera.h"
#include "capture/devices/uIndiDevices.h"
#include "capture/devices/uQhyCamera.h"
#include "capture/devices/uSimCamera.h"
#include "capture/devices/uSimDevices.h"
#include "capture/devices/uSysCamera.h"
#include "platform/classlib/Strings.h"

#include <algorithm>

namespace capture
{

using platform::Trim;

// Any interface other than icAsi gets the saved QHY key, so the result means something only for
// the two vendor codes; the callers here check the code first.
std::string TSavedConnection::NativeKey() const
{
    if (!SelectedNativeKey.empty())
        return SelectedNativeKey;
    return Interface == icAsi ? SavedAsi : SavedQhy;
}

// Text of blanks alone counts as empty and brings back the saved names.
std::string TSavedConnection::FilterNames() const
{
    const std::string t = Trim(FilterNamesText);
    return t.empty() ? SavedQhyCfw : t;
}

std::string TSavedConnection::SysId() const
{
    return SelectedSysId.empty() ? SavedSysCamera : SelectedSysId;
}

// Tests the selected ID and not the name, so that ID and name come from the same source. A
// selected camera without a name yields an empty name and not that of the saved camera.
std::string TSavedConnection::SysName() const
{
    return SelectedSysId.empty() ? SavedSysName : SelectedSysName;
}

// An empty selection is a real choice here, automatic, so emptiness cannot signal "nothing
// chosen"; the flag does.
std::string TSavedConnection::SysFormat() const
{
    return HasFormatList ? SelectedSysFormat : SavedSysFormat;
}

// The suffixes are part of the section names in existing settings files; changing one would make
// the saved connections of that kind unreachable.
std::string AddDeviceSuffix(const std::string& name, int32_t kind)
{
    switch (kind)
    {
    case 1:
        return name + ".Mount";
    case 2:
        return name + ".Wheel";
    case 3:
        return name + ".Focuser";
    default:
        return name;
    }
}

// For a mount "Alpaca" becomes "Alpaca.Mount"; for a camera it stays "Alpaca". The cast ties the
// numbers in AddDeviceSuffix to the order of TDeviceKind.
std::string ConnectionSection(const TSavedConnection& c, const std::string& name)
{
    return AddDeviceSuffix(name, int32_t(c.Kind));
}

std::string DefaultIndiDevice(TDeviceKind kind)
{
    switch (kind)
    {
    case TDeviceKind::dkMount:
        return "Telescope Simulator";
    case TDeviceKind::dkFilterWheel:
        return "Filter Simulator";
    case TDeviceKind::dkFocuser:
        return "Focuser Simulator";
    default:
        return "CCD Simulator";
    }
}

// Host and port are looked up first in the kind's own section, then in the plain one, then in the
// built-in default, so a mount without an entry follows the camera's server. The device number has
// no such middle step. The interface code is taken as it stands; an unknown one makes the
// factories return null.
void LoadConnection(const platform::TMemIniFile& ini, TSavedConnection& c)
{
    const auto sec = [&](const char* name) { return ConnectionSection(c, name); };
    c.Interface = ini.ReadInteger(sec("Connect"), "Interface", icAlpaca);
    c.AlpacaHost = ini.ReadString(sec("Alpaca"), "Host", ini.ReadString("Alpaca", "Host", "127.0.0.1"));
    // The clamp applies to whichever level supplied the value: 70000 becomes 65535 and 0 becomes
    // 1.
    c.AlpacaPort =
        std::clamp(ini.ReadInteger(sec("Alpaca"), "Port", ini.ReadInteger("Alpaca", "Port", 11111)), 1, 65535);
    c.AlpacaDevice = std::clamp(ini.ReadInteger(sec("Alpaca"), "Device", 0), 0, 99);
    // Fills only the saved ProgID. ProgId() returns the selected one, so a caller without a dialog
    // has to copy it across.
    c.SavedProgId = ini.ReadString(sec("ASCOM"), "ProgID", "");
    c.IndiHost = ini.ReadString(sec("INDI"), "Host", ini.ReadString("INDI", "Host", "localhost"));
    c.IndiPort = std::clamp(ini.ReadInteger(sec("INDI"), "Port", ini.ReadInteger("INDI", "Port", 7624)), 1, 65535);
    c.IndiDevice = ini.ReadString(sec("INDI"), "Device", DefaultIndiDevice(c.Kind));
    c.IndiLoadConfig = ini.ReadBool(sec("INDI"), "LoadConfig", true);
    // From here on the sections have no kind suffix, so every kind reads the same vendor and
    // system values.
    c.SavedAsi = ini.ReadString("Native", "ASI", "");
    c.SavedQhy = ini.ReadString("Native", "QHY", "");
    c.SavedQhyCfw = QhyCfwNames(ini);
    c.SavedSysCamera = ini.ReadString("System", "Camera", "");
    c.SavedSysName = ini.ReadString("System", "Name", "");
    c.SavedSysFormat = ini.ReadString("System", "Format", "");
    c.SysMono = ini.ReadBool("System", "Mono", false);
}

std::string QhyCfwNames(const platform::TMemIniFile& ini)
{
    return ini.ReadString("Native", "QHYCFW", "L,R,G,B,Ha,OIII,SII");
}

// Once a mount is saved, its own section holds host and port, and later changes to the camera's
// server no longer reach it.
void SaveConnection(platform::TMemIniFile& ini, const TSavedConnection& c)
{
    const auto sec = [&](const char* name) { return ConnectionSection(c, name); };
    const int32_t code = c.Interface;
    ini.WriteInteger(sec("Connect"), "Interface", code);
    ini.WriteString(sec("Alpaca"), "Host", Trim(c.AlpacaHost));
    ini.WriteInteger(sec("Alpaca"), "Port", c.AlpacaPort);
    ini.WriteInteger(sec("Alpaca"), "Device", c.AlpacaDevice);
    // Without a selection the stored ProgID stays as it was and is not overwritten with an empty
    // one.
    if (!c.ProgId().empty())
        ini.WriteString(sec("ASCOM"), "ProgID", c.ProgId());
    ini.WriteString(sec("INDI"), "Host", Trim(c.IndiHost));
    ini.WriteInteger(sec("INDI"), "Port", c.IndiPort);
    ini.WriteString(sec("INDI"), "Device", Trim(c.IndiDevice));
    ini.WriteBool(sec("INDI"), "LoadConfig", c.IndiLoadConfig);
    // The code test also makes NativeKey() fall back to the right vendor's key. Saving under
    // another interface leaves the stored keys alone, so switching back finds them again.
    if (c.Kind == TDeviceKind::dkCamera && code == icAsi)
        ini.WriteString("Native", "ASI", c.NativeKey());
    if (c.Kind == TDeviceKind::dkCamera && code == icQhy)
        ini.WriteString("Native", "QHY", c.NativeKey());
    if (c.Kind == TDeviceKind::dkFilterWheel && code == icQhy)
        ini.WriteString("Native", "QHYCFW", c.FilterNames());
    // The four values describe one camera and are written together, so the file does not pair one
    // camera's ID with another's format.
    if (c.Kind == TDeviceKind::dkCamera && code == icSystem)
    {
        ini.WriteString("System", "Camera", c.SysId());
        ini.WriteString("System", "Name", c.SysName());
        ini.WriteString("System", "Format", c.SysFormat());
        ini.WriteBool("System", "Mono", c.SysMono);
    }
}

// Goes by the interface code alone and does not look at `Kind`; the caller has to know that a
// camera is wanted.
std::unique_ptr<TAstroCamera> CreateCameraOfKind(const TSavedConnection& c)
{
    switch (c.Interface)
    {
    case icSimulator:
    case icSimulatorColour:
        return std::make_unique<TSimCamera>(c.Interface == icSimulatorColour);
    case icAlpaca:
        return std::make_unique<TAlpacaCamera>(Trim(c.AlpacaHost), c.AlpacaPort, c.AlpacaDevice);
    case icAscom:
        if (c.ProgId().empty())
            return nullptr;
        return std::make_unique<TAscomCamera>(c.ProgId());
    case icIndi:
    {
        auto cam = std::make_unique<TIndiCamera>(Trim(c.IndiHost), c.IndiPort, Trim(c.IndiDevice));
        // Set on the new object before it is handed out, so the value is in place when the caller
        // connects.
        cam->LoadConfig = c.IndiLoadConfig;
        return cam;
    }
    case icAsi:
        return std::make_unique<TAsiCamera>(c.NativeKey());
    case icQhy:
        return std::make_unique<TQhyCamera>(c.NativeKey());
    case icSystem:
        return std::make_unique<TSysCamera>(c.SysId(), c.SysName(), c.SysFormat(), c.SysMono);
    default:
        return nullptr;
    }
}

namespace
{

// Picks one of three classes by kind and builds it from the same arguments. All three branches are
// compiled, so each class must accept that argument list. A camera kind gives null.
template <class TMount, class TWheel, class TFocuser, class... A>
std::unique_ptr<TAstroDevice> OfKind(TDeviceKind kind, A&&... args)
{
    switch (kind)
    {
    case TDeviceKind::dkMount:
        return std::make_unique<TMount>(args...);
    case TDeviceKind::dkFilterWheel:
        return std::make_unique<TWheel>(args...);
    case TDeviceKind::dkFocuser:
        return std::make_unique<TFocuser>(args...);
    default:
        return nullptr;
    }
}

} // namespace

// The colour simulator, ASI and system camera codes have no devices of these kinds and fall to the
// default, which gives null.
std::unique_ptr<TAstroDevice> CreateDevicesOfKind(const TSavedConnection& c)
{
    if (c.Kind == TDeviceKind::dkCamera)
        return nullptr;
    const std::string indiHost = Trim(c.IndiHost), indiDevice = Trim(c.IndiDevice);
    switch (c.Interface)
    {
    case icSimulator:
        return OfKind<TSimMount, TSimFilterWheel, TSimFocuser>(c.Kind);
    case icAlpaca:
        return OfKind<TAlpacaMount, TAlpacaFilterWheel, TAlpacaFocuser>(c.Kind, Trim(c.AlpacaHost), c.AlpacaPort,
                                                                        c.AlpacaDevice);
    case icAscom:
        if (c.ProgId().empty())
            return nullptr;
        return OfKind<TAscomMount, TAscomFilterWheel, TAscomFocuser>(c.Kind, c.ProgId());
    case icIndi:
    {
        std::unique_ptr<TAstroDevice> d =
            OfKind<TIndiMount, TIndiFilterWheel, TIndiFocuser>(c.Kind, indiHost, c.IndiPort, indiDevice);
        // The pointer is of the base type, so each cast asks for one concrete class and yields
        // null for the others; the object's own class gets the flag.
        if (auto* m = dynamic_cast<TIndiMount*>(d.get()))
            m->LoadConfig = c.IndiLoadConfig;
        if (auto* w = dynamic_cast<TIndiFilterWheel*>(d.get()))
            w->LoadConfig = c.IndiLoadConfig;
        if (auto* f = dynamic_cast<TIndiFocuser*>(d.get()))
            f->LoadConfig = c.IndiLoadConfig;
        return d;
    }
    case icQhy:
        if (c.Kind == TDeviceKind::dkFilterWheel)
            return std::make_unique<TQhyFilterWheel>(c.FilterNames());
        return nullptr;
    default:
        return nullptr;
    }
}

// The dialog's selections stay empty here, so the accessors return the saved values. Only ProgId()
// has no fallback and needs the copy below.
std::unique_ptr<TAstroCamera> CreateSavedCamera(const platform::TMemIniFile& ini)
{
    TSavedConnection c;
    c.Kind = TDeviceKind::dkCamera;
    LoadConnection(ini, c);
    c.SelectedProgId = c.SavedProgId; // a dialog never shown keeps the saved driver selected
    return CreateCameraOfKind(c);
}

std::unique_ptr<TAstroDevice> CreateSavedDevice(const platform::TMemIniFile& ini, TDeviceKind kind)
{
    TSavedConnection c;
    // Has to come before LoadConnection, which builds its section names from the kind; with the
    // default kind it would read the camera's sections.
    c.Kind = kind;
    LoadConnection(ini, c);
    c.SelectedProgId = c.SavedProgId;
    return CreateDevicesOfKind(c);
}

} // namespace capture
