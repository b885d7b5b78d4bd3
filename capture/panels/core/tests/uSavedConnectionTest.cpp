// Saved connections over a settings file checked as text: the defaults of a fresh file, the
// two-level Host and Port defaults, the suffixed sections per kind, what is written for each
// interface code, and the factories' classes per code and kind (with the INDI load-configuration
// flag and every null case). Nothing here connects.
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
#include "testing/OrvoTesting.h"

#include <functional>
#include <gtest/gtest.h>

using namespace capture;

namespace
{

// The kind must be set before LoadConnection runs, because the kind decides which sections are
// read. A new TSavedConnection is built on each call, so nothing from an earlier load can hide a
// missing default.
TSavedConnection Loaded(const platform::TMemIniFile& ini, TDeviceKind kind)
{
    TSavedConnection c;
    c.Kind = kind;
    LoadConnection(ini, c);
    return c;
}

// The file as text with its line ends as LF (the writer ends lines with CR LF).
std::string FileText(const std::string& path)
{
    std::string text = orvo::testing::ReadTextFile(path);
    // With the carriage returns gone, an expected fragment can span several lines and be written
    // with a plain \n.
    std::erase(text, '\r');
    return text;
}

// A plain substring search. A fragment that holds a section header and its keys therefore also
// checks their order and that no other key stands between them.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// The suffix comes from the number of the kind: 0 is the camera and gets none, 1 to 3 get Mount,
// Wheel and Focuser. A number outside that range, here 4 and -1, gives back the bare section name.
TEST(SavedConnection, SuffixesAndFreshDefaults)
{
    EXPECT_EQ(AddDeviceSuffix("Connect", 0), "Connect");
    EXPECT_EQ(AddDeviceSuffix("Alpaca", 1), "Alpaca.Mount");
    EXPECT_EQ(AddDeviceSuffix("INDI", 2), "INDI.Wheel");
    EXPECT_EQ(AddDeviceSuffix("ASCOM", 3), "ASCOM.Focuser");
    EXPECT_EQ(AddDeviceSuffix("Connect", 4), "Connect");
    EXPECT_EQ(AddDeviceSuffix("Connect", -1), "Connect");
    // The settings are empty and in memory, so each value checked in the loop is a default and not
    // something read.
    platform::TMemIniFile ini;
    struct TCase
    {
        TDeviceKind kind;
        const char* indiDevice;
    };
    // The INDI device name is the one default that differs between the four kinds; the other
    // values are expected to be the same for all of them.
    for (const TCase& k :
         {TCase{TDeviceKind::dkCamera, "CCD Simulator"}, TCase{TDeviceKind::dkMount, "Telescope Simulator"},
          TCase{TDeviceKind::dkFilterWheel, "Filter Simulator"}, TCase{TDeviceKind::dkFocuser, "Focuser Simulator"}})
    {
        const TSavedConnection c = Loaded(ini, k.kind);
        EXPECT_EQ(c.Interface, icAlpaca);
        EXPECT_EQ(c.AlpacaHost, "127.0.0.1");
        EXPECT_EQ(c.AlpacaPort, 11111);
        EXPECT_EQ(c.AlpacaDevice, 0);
        EXPECT_EQ(c.IndiHost, "localhost");
        EXPECT_EQ(c.IndiPort, 7624);
        EXPECT_EQ(c.IndiDevice, k.indiDevice);
        EXPECT_TRUE(c.IndiLoadConfig);
        EXPECT_EQ(c.SavedQhyCfw, "L,R,G,B,Ha,OIII,SII");
        EXPECT_TRUE(c.SavedProgId.empty());
    }
}

// The camera's sections carry no suffix and also serve as the defaults of the other kinds. The
// test saves a camera, loads a mount that has no section yet, changes and saves the mount, and
// then checks that neither the camera nor a kind still unsaved was touched by it.
TEST(SavedConnection, TwoLevelDefaultsThenIndependentKinds)
{
    orvo::testing::TTempDir dir;
    platform::TIniFile ini(dir / "OrvoCapture.cfg");
    TSavedConnection camera = Loaded(ini, TDeviceKind::dkCamera);
    // The blanks here, and the tab and line break in the INDI host below, must be gone by the time
    // the mount reads the values back.
    camera.AlpacaHost = "  192.168.1.20 ";
    camera.AlpacaPort = 11112;
    camera.IndiHost = "\tobservatory\n";
    camera.IndiPort = 7625;
    SaveConnection(ini, camera);
    // No suffixed section exists at this point, so the mount's hosts and ports come from what the
    // camera has just saved: port 11112 instead of the built-in 11111, and 7625 instead of 7624.
    TSavedConnection mount = Loaded(ini, TDeviceKind::dkMount);
    EXPECT_EQ(mount.AlpacaHost, "192.168.1.20");
    EXPECT_EQ(mount.AlpacaPort, 11112);
    EXPECT_EQ(mount.IndiHost, "observatory");
    EXPECT_EQ(mount.IndiPort, 7625);
    // Only the host is changed. The inherited port 11112 is still expected in [Alpaca.Mount]
    // below, because saving writes the complete section and from then on the mount has its own
    // copy.
    mount.AlpacaHost = "10.0.0.9";
    mount.Interface = icIndi;
    SaveConnection(ini, mount);
    const std::string text = FileText(dir / "OrvoCapture.cfg");
    EXPECT_TRUE(Contains(text, "[Alpaca]\nHost=192.168.1.20\nPort=11112\nDevice=0\n")) << text;
    EXPECT_TRUE(Contains(text, "[Alpaca.Mount]\nHost=10.0.0.9\nPort=11112\nDevice=0\n")) << text;
    // The interface code is stored as a number; icIndi is written as 4. The Alpaca section of the
    // mount is written all the same, although another interface is chosen.
    EXPECT_TRUE(Contains(text, "[Connect.Mount]\nInterface=4\n")) << text;
    EXPECT_TRUE(Contains(text, "[INDI.Mount]\nHost=observatory\nPort=7625\nDevice=Telescope Simulator\nLoadConfig=1\n"))
        << text;
    // The camera was saved with the Alpaca code and the mount with the INDI code, and neither of
    // them may create the vendor or system camera sections.
    EXPECT_FALSE(Contains(text, "[Native]"));
    EXPECT_FALSE(Contains(text, "[System]"));
    // The camera keeps its own server.
    EXPECT_EQ(Loaded(ini, TDeviceKind::dkCamera).AlpacaHost, "192.168.1.20");
    EXPECT_EQ(Loaded(ini, TDeviceKind::dkFocuser).AlpacaHost, "192.168.1.20");
}

// Each row starts from the same old file, loads it, sets a code, optionally makes a choice as a
// dialog would, saves, and then looks for fragments that must or must not be in the file.
TEST(SavedConnection, WhatIsWrittenPerCode)
{
    struct TCase
    {
        const char* name;
        TDeviceKind kind;
        int32_t code;
        // May be left empty; such a row saves what was loaded, with only the interface code
        // changed.
        std::function<void(TSavedConnection&)> set;
        std::vector<std::string> present, absent;
    };
    // The rows work in pairs. A camera saved as ASI replaces old-key but leaves qhy-old alone,
    // while one saved as Alpaca leaves both. A wheel with the QHY code stores its filter names,
    // trimmed from " L,R,G " to "L,R,G", while a mount with the same code stores nothing but its
    // interface number 6 and its own connection sections.
    const TCase cases[] = {
        {"camera Alpaca leaves the vendor keys", TDeviceKind::dkCamera, icAlpaca, {}, {"[Native]\nASI=old-key\n"}, {}},
        {"camera ASI",
         TDeviceKind::dkCamera,
         icAsi,
         [](TSavedConnection& c) { c.SelectedNativeKey = "ZWO ASI183MM#1"; },
         {"ASI=ZWO ASI183MM#1", "QHY=qhy-old"},
         {"old-key"}},
        {"camera QHY without a selection keeps the saved id", TDeviceKind::dkCamera, icQhy, {}, {"QHY=qhy-old"}, {}},
        {"camera system",
         TDeviceKind::dkCamera,
         icSystem,
         [](TSavedConnection& c)
         {
             c.SelectedSysId = "/dev/video2";
             c.SelectedSysName = "USB Camera";
             c.HasFormatList = true;
             c.SelectedSysFormat = "";
             c.SysMono = true;
         },
         {"[System]\nCamera=/dev/video2\nName=USB Camera\nFormat=\nMono=1\n"},
         {}},
        {"wheel QHY",
         TDeviceKind::dkFilterWheel,
         icQhy,
         [](TSavedConnection& c) { c.FilterNamesText = " L,R,G "; },
         {"QHYCFW=L,R,G\n"},
         {"[System]"}},
        {"mount never writes Native or System",
         TDeviceKind::dkMount,
         icQhy,
         [](TSavedConnection& c) { c.FilterNamesText = "X"; },
         {"[Connect.Mount]\nInterface=6\n"},
         {"QHYCFW=", "[System]"}},
        {"ProgID written when chosen",
         TDeviceKind::dkFocuser,
         icAscom,
         [](TSavedConnection& c) { c.SelectedProgId = "Test.Focuser"; },
         {"[ASCOM.Focuser]\nProgID=Test.Focuser\n"},
         {}},
        {"ProgID never erased", TDeviceKind::dkCamera, icAscom, {}, {"[ASCOM]\nProgID=Old.Camera\n"}, {}},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        orvo::testing::TTempDir dir;
        // The old values are needed to tell a key that was left alone from one that was rewritten
        // or erased; in an empty file both would look alike.
        orvo::testing::WriteTextFile(dir / "s.cfg", "[ASCOM]\nProgID=Old.Camera\n[Native]\nASI=old-key\nQHY=qhy-old\n");
        platform::TIniFile ini(dir / "s.cfg");
        TSavedConnection conn = Loaded(ini, c.kind);
        // The code is set after loading, since loading fills Interface from the settings.
        conn.Interface = c.code;
        // Calling an empty std::function throws std::bad_function_call, so rows without a choice
        // must skip the call.
        if (c.set)
            c.set(conn);
        SaveConnection(ini, conn);
        const std::string text = FileText(dir / "s.cfg");
        for (const std::string& p : c.present)
            EXPECT_TRUE(Contains(text, p)) << p << "\n" << text;
        for (const std::string& a : c.absent)
            EXPECT_FALSE(Contains(text, a)) << a << "\n" << text;
    }
}

// Cameras come from CreateCameraOfKind and the other three kinds from CreateDevicesOfKind. Both
// return an owning pointer, which is null when the code does not exist for the kind or when an
// ASCOM driver has not been chosen.
TEST(SavedConnection, FactoriesPerCodeAndKind)
{
    // Builds the connection from nothing but kind, code and the optional change, so no settings
    // file plays a part. The returned temporary lives until the end of the full expression, which
    // is long enough for a dynamic_cast on get().
    const auto camera = [](int32_t code, std::function<void(TSavedConnection&)> set = {})
    {
        TSavedConnection c;
        c.Kind = TDeviceKind::dkCamera;
        c.Interface = code;
        if (set)
            set(c);
        return CreateCameraOfKind(c);
    };
    EXPECT_TRUE(dynamic_cast<TSimCamera*>(camera(icSimulator).get()));
    EXPECT_TRUE(dynamic_cast<TSimCamera*>(camera(icSimulatorColour).get()));
    EXPECT_TRUE(dynamic_cast<TAlpacaCamera*>(camera(icAlpaca).get()));
    // ASCOM needs a chosen ProgID. Without one there is no object; the next check picks X.Camera
    // and gets one.
    EXPECT_EQ(camera(icAscom), nullptr);
    EXPECT_TRUE(
        dynamic_cast<TAscomCamera*>(camera(icAscom, [](TSavedConnection& c) { c.SelectedProgId = "X.Camera"; }).get()));
    // Kept in a variable because two statements look at the same object. The first is an ASSERT,
    // since the second dereferences the result of the cast.
    auto indi = camera(icIndi, [](TSavedConnection& c) { c.IndiLoadConfig = false; });
    ASSERT_TRUE(dynamic_cast<TIndiCamera*>(indi.get()));
    EXPECT_FALSE(dynamic_cast<TIndiCamera*>(indi.get())->LoadConfig);
    EXPECT_TRUE(dynamic_cast<TAsiCamera*>(camera(icAsi).get()));
    EXPECT_TRUE(dynamic_cast<TQhyCamera*>(camera(icQhy).get()));
    EXPECT_TRUE(dynamic_cast<TSysCamera*>(camera(icSystem).get()));
    for (int32_t bad : {-5, -1, 8, 99})
        EXPECT_EQ(camera(bad), nullptr) << bad;

    struct TCase
    {
        int32_t code;
        TDeviceKind kind;
        std::function<bool(TAstroDevice*)> is; // nullptr: no object
    };
    // The sample pointer is null and is never dereferenced; only its type is used. For example,
    // of((TSimMount*)nullptr) gives a check that a device is a TSimMount.
    const auto of = [](auto* sample)
    { return [](TAstroDevice* d) { return dynamic_cast<decltype(sample)>(d) != nullptr; }; };
    // The last two rows pass the camera kind with codes that are valid for cameras; this factory
    // still returns null for them.
    const TCase cases[] = {
        {icSimulator, TDeviceKind::dkMount, of((TSimMount*)nullptr)},
        {icSimulator, TDeviceKind::dkFilterWheel, of((TSimFilterWheel*)nullptr)},
        {icSimulator, TDeviceKind::dkFocuser, of((TSimFocuser*)nullptr)},
        {icAlpaca, TDeviceKind::dkMount, of((TAlpacaMount*)nullptr)},
        {icAlpaca, TDeviceKind::dkFilterWheel, of((TAlpacaFilterWheel*)nullptr)},
        {icAlpaca, TDeviceKind::dkFocuser, of((TAlpacaFocuser*)nullptr)},
        {icAscom, TDeviceKind::dkMount, nullptr}, // no ProgID chosen
        {icIndi, TDeviceKind::dkMount, of((TIndiMount*)nullptr)},
        {icIndi, TDeviceKind::dkFilterWheel, of((TIndiFilterWheel*)nullptr)},
        {icIndi, TDeviceKind::dkFocuser, of((TIndiFocuser*)nullptr)},
        {icQhy, TDeviceKind::dkFilterWheel, of((TQhyFilterWheel*)nullptr)},
        {icQhy, TDeviceKind::dkMount, nullptr},
        {icQhy, TDeviceKind::dkFocuser, nullptr},
        {icSimulatorColour, TDeviceKind::dkMount, nullptr},
        {icAsi, TDeviceKind::dkFilterWheel, nullptr},
        {icSystem, TDeviceKind::dkFocuser, nullptr},
        {-5, TDeviceKind::dkMount, nullptr},
        {99, TDeviceKind::dkMount, nullptr},
        {icSimulator, TDeviceKind::dkCamera, nullptr},
        {icAlpaca, TDeviceKind::dkCamera, nullptr},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.code) + " / " + std::to_string(int(c.kind)));
        TSavedConnection conn;
        conn.Kind = c.kind;
        conn.Interface = c.code;
        conn.IndiLoadConfig = false;
        const std::unique_ptr<TAstroDevice> d = CreateDevicesOfKind(conn);
        // An empty check marks a row that expects null. The loop must go on to the next row here,
        // because everything below dereferences the device.
        if (!c.is)
        {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(c.is(d.get()));
        EXPECT_FALSE(d->Connected());
        // Stays false for classes that are not INDI, so the check after the casts can only fail
        // for one of the three INDI classes.
        bool loadConfig = false;
        if (auto* m = dynamic_cast<TIndiMount*>(d.get()))
            loadConfig = m->LoadConfig;
        if (auto* w = dynamic_cast<TIndiFilterWheel*>(d.get()))
            loadConfig = w->LoadConfig;
        if (auto* f = dynamic_cast<TIndiFocuser*>(d.get()))
            loadConfig = f->LoadConfig;
        EXPECT_FALSE(loadConfig); // the INDI classes take the dialog's choice
    }
    // The counterpart of the ASCOM row without a ProgID in the table: with one chosen, the focuser
    // object is created.
    TSavedConnection ascom;
    ascom.Kind = TDeviceKind::dkFocuser;
    ascom.Interface = icAscom;
    ascom.SelectedProgId = "X.Focuser";
    EXPECT_TRUE(dynamic_cast<TAscomFocuser*>(CreateDevicesOfKind(ascom).get()));
}

// Here the connection is taken from the settings text alone, with no selection made in code: codes
// 5 and 3 have to give the ASI and ASCOM cameras, and the ASCOM one gets by with the saved ProgID.
TEST(SavedConnection, SavedCameraAndDeviceWithoutAsking)
{
    struct TCase
    {
        const char* file;
        TDeviceKind kind;
        std::function<bool(TAstroDevice*)> is;
    };
    platform::TMemIniFile asi;
    asi.SetText("[Connect]\nInterface=5\n");
    auto cam = CreateSavedCamera(asi);
    ASSERT_TRUE(dynamic_cast<TAsiCamera*>(cam.get())); // an empty key fails only when connecting
    platform::TMemIniFile ascom;
    ascom.SetText("[Connect]\nInterface=3\n[ASCOM]\nProgID=Saved.Camera\n");
    EXPECT_TRUE(dynamic_cast<TAscomCamera*>(CreateSavedCamera(ascom).get()));
    // None of these codes gives a mount. 5 and 6 are the ASI and QHY codes, which are valid for
    // other kinds, while -5 and 99 are not valid for any.
    for (const char* code : {"6", "7", "1", "5", "-5", "99"})
    {
        platform::TMemIniFile ini;
        ini.SetText(std::string("[Connect.Mount]\nInterface=") + code + "\n");
        EXPECT_EQ(CreateSavedDevice(ini, TDeviceKind::dkMount), nullptr) << code;
    }
    platform::TMemIniFile indi;
    // Blanks around host and device name are dropped on the way to the object, and the port is
    // held to its upper limit, so 70000 arrives as 65535.
    indi.SetText(
        "[Connect.Wheel]\nInterface=4\n[INDI.Wheel]\nHost= indi.local \nPort=70000\nDevice= Wheel A \nLoadConfig=0\n");
    auto wheel = CreateSavedDevice(indi, TDeviceKind::dkFilterWheel);
    // The raw pointer only looks into the object; wheel keeps the ownership and has to outlive it.
    auto* w = dynamic_cast<TIndiFilterWheel*>(wheel.get());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Host, "indi.local");
    EXPECT_EQ(w->Port, 65535);
    EXPECT_EQ(w->Device, "Wheel A");
    EXPECT_FALSE(w->LoadConfig);
}

TEST(SavedConnection, BadSettingsStayWellFormed)
{
    orvo::testing::TTempDir dir;
    orvo::testing::WriteTextFile(dir / "s.cfg",
                                 "[Connect.Focuser]\nInterface=-5\n[Alpaca.Focuser]\nPort=0\nDevice=500\n");
    platform::TIniFile ini(dir / "s.cfg");
    TSavedConnection c = Loaded(ini, TDeviceKind::dkFocuser);
    // An unknown interface code is kept as it was read, whereas numbers with a range are pulled to
    // its nearest end: port 0 becomes 1 and device 500 becomes 99. The unknown code then shows up
    // as a null device from the factory.
    EXPECT_EQ(c.Interface, -5);
    EXPECT_EQ(c.AlpacaPort, 1);
    EXPECT_EQ(c.AlpacaDevice, 99);
    EXPECT_EQ(CreateDevicesOfKind(c), nullptr);
    // A line break inside a value would otherwise start a new line in the settings file, and the
    // rest of the name would be read as something else.
    c.IndiDevice = "Focuser\nwith a break\r\nand more";
    c.IndiHost = "host with blanks ";
    SaveConnection(ini, c);
    const std::string text = FileText(dir / "s.cfg");
    EXPECT_TRUE(Contains(text, "Host=host with blanks\n")) << text;
    // The device name with line breaks is stored on one line.
    size_t deviceLines = 0;
    // The leading line break in the search text makes sure that only keys at the start of a line
    // are counted, not the same letters inside a value.
    for (size_t p = text.find("\nDevice="); p != std::string::npos; p = text.find("\nDevice=", p + 1))
        ++deviceLines;
    EXPECT_EQ(deviceLines, 2u) << text; // [Alpaca.Focuser] and [INDI.Focuser]
    EXPECT_FALSE(Contains(text, "\nwith a break")) << text;
    const TSavedConnection again = Loaded(ini, TDeviceKind::dkFocuser);
    EXPECT_EQ(again.IndiDevice.find('\n'), std::string::npos);
    // The text after the break must survive on the same line, so the name is joined and not cut
    // off at the first break.
    EXPECT_NE(again.IndiDevice.find("with a break"), std::string::npos);
}
