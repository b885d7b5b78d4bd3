#pragma once
// Device addresses: the short texts the command line uses to name a mount, filter wheel or focuser
// ("sim", "alpaca:host:port[:n]", "ascom:ProgID", "qhycfw[:names]", "indi:host:port:device"),
// read into a record first so that an address can be checked without constructing a device; and
// the camera addresses of "-connect" ("sim", "simcolor", "ascom:", "asi[:name]", "qhy[:id]",
// "sys[:name]", "indi:host:port:device", "alpaca:host:port[:n]"), read into a saved connection.

#include "capture/devices/uCameraIntf.h"
#include "capture/devices/uDeviceIntf.h"

#include <cstdint>
#include <memory>
#include <string>

namespace capture
{

struct TDeviceAddress
{
    TDeviceKind Kind = TDeviceKind::dkMount;
    int32_t Interface = -1; // the saved connections' interface code (icSimulator, icAlpaca, ...)
    std::string ClassName;  // the device class the address builds, e.g. "TAlpacaMount"
    std::string Host;
    int32_t Port = 0;
    int32_t DeviceNumber = 0;
    std::string Text; // the ASCOM ProgID, the QHY wheel's filter names or the INDI device name
};

// Reads an address for kind 1 (mount), 2 (filter wheel) or 3 (focuser); false when it names no
// device of the kind. Prefixes are compared without regard to ASCII case.
bool ParseDeviceAddress(int32_t kind, const std::string& address, TDeviceAddress& out);
// The unconnected device of an address, or null; the caller owns it. Never throws for a bad address.
std::unique_ptr<TAstroDevice> CreateDeviceFromAddress(int32_t kind, const std::string& address);

struct TSavedConnection;
// Reads a camera address into a camera connection (interface code and its parameters); false when
// it names no camera. The camera grammar differs from the devices' where the Alpaca address has
// five or more parts (the device number is the last part) and where the INDI address has five or
// more (the fifth part and beyond are dropped).
bool ParseCameraAddress(const std::string& address, TSavedConnection& out);
// The unconnected camera of an address, or null; the caller owns it. Never throws for a bad address.
std::unique_ptr<TAstroCamera> CreateCameraFromAddress(const std::string& address);

} // namespace capture
