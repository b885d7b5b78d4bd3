#pragma once
// How each of the four device kinds was last connected, as the settings file keeps it: the
// interface code and the parameters of every interface, with the two-level defaults of the
// servers' host and port; the selections of the connection dialog (which fall back to the saved
// values when the dialog's lists hold none); and the factories that turn a connection into a
// device object of the device layer, without connecting it.

#include "capture/devices/uCameraIntf.h"
#include "capture/devices/uDeviceIntf.h"
#include "platform/classlib/IniFiles.h"

#include <cstdint>
#include <memory>
#include <string>

namespace capture
{

// Interface codes of the "Interface" key.
enum : int32_t
{
    icSimulator = 0,
    icSimulatorColour = 1,
    icAlpaca = 2,
    icAscom = 3,
    icIndi = 4,
    icAsi = 5,
    icQhy = 6,
    icSystem = 7
};

struct TSavedConnection
{
    TDeviceKind Kind = TDeviceKind::dkCamera;
    int32_t Interface = icAlpaca;
    // Alpaca
    std::string AlpacaHost = "127.0.0.1";
    int32_t AlpacaPort = 11111;
    int32_t AlpacaDevice = 0;
    // ASCOM: the saved ProgID, and the one chosen in the dialog (empty: none chosen)
    std::string SavedProgId;
    std::string SelectedProgId;
    // INDI
    std::string IndiHost = "localhost";
    int32_t IndiPort = 7624;
    std::string IndiDevice;
    bool IndiLoadConfig = true;
    // Vendor cameras and the QHY wheel: the saved identities and the dialog's choice
    std::string SavedAsi, SavedQhy;
    std::string SavedQhyCfw = "L,R,G,B,Ha,OIII,SII";
    std::string SelectedNativeKey; // empty: no valid selection in the dialog's list
    std::string FilterNamesText;   // the dialog's combo text; empty: the saved names
    // System camera
    std::string SavedSysCamera, SavedSysName, SavedSysFormat;
    bool SysMono = false;
    std::string SelectedSysId, SelectedSysName; // empty: no selection
    bool HasFormatList = false;                 // the dialog filled its format list
    std::string SelectedSysFormat;              // empty: automatic (when the list exists)

    // The values the factories and SaveConnection use, falling back to the saved ones.
    std::string ProgId() const { return SelectedProgId; }
    std::string NativeKey() const;
    std::string FilterNames() const;
    std::string SysId() const;
    std::string SysName() const;
    std::string SysFormat() const;
};

// name + ".Mount", ".Wheel" or ".Focuser" for the kinds 1..3; the camera and any other value
// add nothing.
std::string AddDeviceSuffix(const std::string& name, int32_t kind);
std::string ConnectionSection(const TSavedConnection& c, const std::string& name);
// The INDI device the kind starts with when none was saved.
std::string DefaultIndiDevice(TDeviceKind kind);

// Reads every key of the kind's connection (whatever interface is selected); ports and device
// numbers are clamped to the ranges of the dialog's spins.
void LoadConnection(const platform::TMemIniFile& ini, TSavedConnection& c);
// The names of the QHY camera-port wheel's slots, [Native] QHYCFW ("L,R,G,B,Ha,OIII,SII" when absent).
std::string QhyCfwNames(const platform::TMemIniFile& ini);
// Writes the connection: the interface, Alpaca and INDI always; the ProgID only when one is
// chosen; the vendor and system-camera identities only for their codes and kinds.
void SaveConnection(platform::TMemIniFile& ini, const TSavedConnection& c);

// The camera, or the mount, filter wheel or focuser, of the connection's interface code; null
// when the code builds nothing for the kind. Nothing is connected.
std::unique_ptr<TAstroCamera> CreateCameraOfKind(const TSavedConnection& c);
std::unique_ptr<TAstroDevice> CreateDevicesOfKind(const TSavedConnection& c);
// The saved camera or device of a settings file, never showing or searching anything.
std::unique_ptr<TAstroCamera> CreateSavedCamera(const platform::TMemIniFile& ini);
std::unique_ptr<TAstroDevice> CreateSavedDevice(const platform::TMemIniFile& ini, TDeviceKind kind);

} // namespace capture
