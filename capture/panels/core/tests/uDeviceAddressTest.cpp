// Device addresses as one table: the record each address reads into (class, host, port, number, text)
// and the device class CreateDeviceFromAddress builds from it, with every address that builds nothing;
// the camera addresses of "-connect" likewise.
#include "capture/panels/core/uDeviceAddress.h"

#include "capture/devices/uAlpacaCamera.h"
#include "capture/devices/uAlpacaDevices.h"
#include "capture/devices/uAscomDevices.h"
#include "capture/devices/uIndiCamera.h"
#include "capture/devices/uIndiDevices.h"
#include "capture/devices/uQhyCamera.h"
#include "capture/devices/uSimCamera.h"
#include "capture/devices/uSimDevices.h"
#include "capture/panels/core/uSavedConnection.h"

#include <gtest/gtest.h>
#include <typeinfo>

using namespace capture;

namespace
{

// Runs each address through two entry points, the parser that fills a record and the factory that
// builds an object, and requires them to agree on whether the address is accepted. The object's
// class is found by casting and compared with the name the row expects, as is the name in the
// record. Record fields are compared only for accepted addresses. The camera table works the same
// way, but checks only the fields of the saved connection that belong to the row's interface. The
// tests never call Connect on what they build.
struct TAddressCase
{
    // 1 builds a mount, 2 a filter wheel, 3 a focuser; the rows with 0, 4 and -1 show that other
    // numbers are refused even when the address itself is good.
    int32_t kind;
    std::string address;
    std::string cls; // empty: no device
    std::string host;
    // An unreadable port falls back to the protocol's default: "alpaca:host:abc" gives 11111 and
    // "INDI:h:x:Wheel" gives 7624. A missing port part is different: "alpaca:host" builds nothing.
    int32_t port;
    int32_t number;
    // What follows the prefix for ascom, the filter names for qhycfw, the device name for indi.
    // Later colons belong to the text, so "AsCoM:A:B" gives "A:B".
    std::string text;
};

// The class name of a device object, for comparison with the record's.
std::string ClassOfDevice(TAstroDevice* d)
{
    // dynamic_cast of a null pointer gives null, so a missing device falls through the whole chain
    // to the last line.
    if (dynamic_cast<TSimMount*>(d))
        return "TSimMount";
    if (dynamic_cast<TSimFilterWheel*>(d))
        return "TSimFilterWheel";
    if (dynamic_cast<TSimFocuser*>(d))
        return "TSimFocuser";
    if (dynamic_cast<TAlpacaMount*>(d))
        return "TAlpacaMount";
    if (dynamic_cast<TAlpacaFilterWheel*>(d))
        return "TAlpacaFilterWheel";
    if (dynamic_cast<TAlpacaFocuser*>(d))
        return "TAlpacaFocuser";
    if (dynamic_cast<TAscomMount*>(d))
        return "TAscomMount";
    if (dynamic_cast<TAscomFilterWheel*>(d))
        return "TAscomFilterWheel";
    if (dynamic_cast<TAscomFocuser*>(d))
        return "TAscomFocuser";
    if (dynamic_cast<TQhyFilterWheel*>(d))
        return "TQhyFilterWheel";
    if (dynamic_cast<TIndiMount*>(d))
        return "TIndiMount";
    if (dynamic_cast<TIndiFilterWheel*>(d))
        return "TIndiFilterWheel";
    if (dynamic_cast<TIndiFocuser*>(d))
        return "TIndiFocuser";
    // A class missing from the chain yields the compiler's own type name, which makes the
    // comparison fail with a hint of what was built. The null test must stay: typeid of a
    // dereferenced null pointer throws.
    return d ? typeid(*d).name() : "";
}

} // namespace

TEST(DeviceAddress, AddressesReadIntoRecordsAndBuildTheirClass)
{
    // The names a qhycfw address gets when it lists none, with or without the trailing colon.
    const std::string defNames = "L,R,G,B,Ha,OIII,SII";
    // Prefixes match in any letter case, but nothing is trimmed or matched in part: " sim" and
    // "sims" are refused. The kind counts too, since "qhycfw" is good for a wheel and refused for
    // a mount or a focuser.
    const TAddressCase cases[] = {
        {1, "sim", "TSimMount", "", 0, 0, ""},
        {2, "SIM", "TSimFilterWheel", "", 0, 0, ""},
        {3, "Sim", "TSimFocuser", "", 0, 0, ""},
        {1, "sims", "", "", 0, 0, ""},
        {1, " sim", "", "", 0, 0, ""},
        {1, "alpaca:host", "", "", 0, 0, ""},
        {1, "alpaca:host:abc", "TAlpacaMount", "host", 11111, 0, ""},
        {2, "ALPACA:10.0.0.2:11112:2", "TAlpacaFilterWheel", "10.0.0.2", 11112, 2, ""},
        {3, "Alpaca::32323:x", "TAlpacaFocuser", "", 32323, 0, ""},
        {1, "ascom:Sim.Telescope", "TAscomMount", "", 0, 0, "Sim.Telescope"},
        {3, "AsCoM:A:B", "TAscomFocuser", "", 0, 0, "A:B"},
        {2, "qhycfw", "TQhyFilterWheel", "", 0, 0, defNames},
        {2, "qhycfw:", "TQhyFilterWheel", "", 0, 0, defNames},
        {2, "QHYCFW:L,R,G,B", "TQhyFilterWheel", "", 0, 0, "L,R,G,B"},
        {2, "qhycfw#Ha,OIII", "TQhyFilterWheel", "", 0, 0, "Ha,OIII"},
        {1, "qhycfw", "", "", 0, 0, ""},
        {3, "qhycfw:L", "", "", 0, 0, ""},
        {1, "indi:localhost:7625:Telescope Simulator", "TIndiMount", "localhost", 7625, 0, "Telescope Simulator"},
        {2, "INDI:h:x:Wheel", "TIndiFilterWheel", "h", 7624, 0, "Wheel"},
        {3, "indi:h:7624:Focuser:A:B", "TIndiFocuser", "h", 7624, 0, "Focuser:A:B"},
        {1, "indi:h:7624", "", "", 0, 0, ""},
        {1, "", "", "", 0, 0, ""},
        {1, "usb:1", "", "", 0, 0, ""},
        {0, "sim", "", "", 0, 0, ""},
        {4, "sim", "", "", 0, 0, ""},
        {-1, "alpaca:h:1", "", "", 0, 0, ""},
    };
    for (const TAddressCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.kind) + " '" + c.address + "'");
        // A fresh record for each row, so that no field can pass on a value left by the row
        // before.
        TDeviceAddress s;
        const bool ok = ParseDeviceAddress(c.kind, c.address, s);
        std::unique_ptr<TAstroDevice> d = CreateDeviceFromAddress(c.kind, c.address);
        EXPECT_EQ(ok, !c.cls.empty());
        EXPECT_EQ(ClassOfDevice(d.get()), c.cls);
        if (!ok)
            continue;
        EXPECT_EQ(s.ClassName, c.cls);
        // Ties the numeric values of the record's enum to the kind numbers that callers pass in.
        EXPECT_EQ(static_cast<int32_t>(s.Kind), c.kind);
        EXPECT_EQ(s.Host, c.host);
        EXPECT_EQ(s.Port, c.port);
        EXPECT_EQ(s.DeviceNumber, c.number);
        EXPECT_EQ(s.Text, c.text);
    }
}

TEST(DeviceAddress, IndiDevicesLoadTheirConfiguration)
{
    std::unique_ptr<TAstroDevice> d = CreateDeviceFromAddress(1, "indi:127.0.0.1:7624:Telescope Simulator");
    auto* m = dynamic_cast<TIndiMount*>(d.get());
    // Stops here on a wrong class, because the next line dereferences the pointer.
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->LoadConfig);
}

namespace
{

struct TCameraCase
{
    std::string address;
    int32_t code; // -1: no camera
    std::string host;
    int32_t port;
    int32_t number;
    std::string text; // ProgID, vendor id, system camera or INDI device
};

} // namespace

TEST(DeviceAddress, CameraAddressesOfConnect)
{
    // A bare "asi" is accepted with an empty text, while "ascom:" without a ProgID and
    // "indi:h:7624" without a device name are refused.
    const TCameraCase cases[] = {
        {"sim", icSimulator, "", 0, 0, ""},
        {"SimColor", icSimulatorColour, "", 0, 0, ""},
        {"simcolour", -1, "", 0, 0, ""},
        {"ascom:ASCOM.Simulator.Camera", icAscom, "", 0, 0, "ASCOM.Simulator.Camera"},
        {"ascom:", -1, "", 0, 0, ""},
        {"asi", icAsi, "", 0, 0, ""},
        {"ASI:ZWO ASI294MC Pro", icAsi, "", 0, 0, "ZWO ASI294MC Pro"},
        {"asix", -1, "", 0, 0, ""},
        {"qhy:QHY183M-1234", icQhy, "", 0, 0, "QHY183M-1234"},
        {"sys:/dev/video0", icSystem, "", 0, 0, "/dev/video0"},
        {"indi:127.0.0.1:7624:CCD Simulator", icIndi, "127.0.0.1", 7624, 0, "CCD Simulator"},
        // The camera drops a fifth part and beyond (the devices keep them in the name).
        {"indi:h:x:CCD:A:B:C:D:E:F", icIndi, "h", 7624, 0, "CCD"},
        {"indi:h:7624", -1, "", 0, 0, ""},
        {"alpaca:127.0.0.1:11111", icAlpaca, "127.0.0.1", 11111, 0, ""},
        {"alpaca:h:p:3", icAlpaca, "h", 11111, 3, ""},
        // With five parts the camera number is the last part (the devices read the fourth).
        {"alpaca:h:32323:1:2", icAlpaca, "h", 32323, 2, ""},
        {"alpaca:h:1:x", icAlpaca, "h", 1, 0, ""},
        {"alpaca:host", -1, "", 0, 0, ""},
        {"", -1, "", 0, 0, ""},
        {"webcam", -1, "", 0, 0, ""},
    };
    for (const TCameraCase& c : cases)
    {
        SCOPED_TRACE("'" + c.address + "'");
        TSavedConnection s;
        const bool ok = ParseCameraAddress(c.address, s);
        std::unique_ptr<TAstroCamera> cam = CreateCameraFromAddress(c.address);
        // -1 marks a refused address, so the interface codes in the table must be zero or greater.
        EXPECT_EQ(ok, c.code >= 0);
        EXPECT_EQ(cam != nullptr, ok);
        if (!ok)
            continue;
        EXPECT_EQ(s.Interface, c.code);
        // Each interface keeps its data in its own fields of the saved connection, so a row's
        // host, port, number or text is compared only where its interface uses it.
        switch (c.code)
        {
        case icAlpaca:
            EXPECT_EQ(s.AlpacaHost, c.host);
            EXPECT_EQ(s.AlpacaPort, c.port);
            EXPECT_EQ(s.AlpacaDevice, c.number);
            EXPECT_TRUE(dynamic_cast<TAlpacaCamera*>(cam.get()));
            break;
        case icIndi:
            EXPECT_EQ(s.IndiHost, c.host);
            EXPECT_EQ(s.IndiPort, c.port);
            EXPECT_EQ(s.IndiDevice, c.text);
            EXPECT_TRUE(dynamic_cast<TIndiCamera*>(cam.get()));
            break;
        case icAscom:
            EXPECT_EQ(s.ProgId(), c.text);
            break;
        case icAsi:
        case icQhy:
            EXPECT_EQ(s.NativeKey(), c.text);
            break;
        case icSystem:
            EXPECT_EQ(s.SysId(), c.text);
            // The address carries a single text for a system camera, which has to serve as both id
            // and name; format and mono keep their neutral values.
            EXPECT_EQ(s.SysName(), c.text);
            EXPECT_EQ(s.SysFormat(), "");
            EXPECT_FALSE(s.SysMono);
            break;
        // Both simulator codes arrive here and share one class; the Interface check above is what
        // tells colour from mono.
        default:
            EXPECT_TRUE(dynamic_cast<TSimCamera*>(cam.get()));
        }
    }
}
