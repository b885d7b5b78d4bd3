// The INDI mount, filter wheel and focuser against scripted peers on 127.0.0.1, for what the
// simulators do not do.

#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/devices/uIndiDevices.h"
#include "capture/sky/core/uAstroCalc.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace capture;
using capture::testing::TScriptedIndiServer;

namespace
{

// Runs the action and returns the text of the exception it throws, or an empty string if it
// returns normally. Comparing the result with an expected message therefore also fails when
// nothing was thrown. Only exceptions derived from std::exception are turned into text; others
// pass through to the caller.
std::string ErrorOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

// The switch is already On, so a case that starts with this definition presents a device that is
// connected from the outset.
const char* kConnection = "<defSwitchVector device=\"Dev\" name=\"CONNECTION\" state=\"Ok\" rule=\"OneOfMany\">"
                          "<defSwitch name=\"CONNECT\">On</defSwitch></defSwitchVector>\n";

// One scripted peer and the checks made against it. Defs is the XML the peer sends, and Check
// receives the port on which that peer listens.
struct TFakeCase
{
    const char* Name;
    std::string Defs;
    std::function<void(int32_t port)> Check;
    // Filled by the case's own thread and read only after that thread has been joined, so it needs
    // no lock. Empty means that Check ended without an exception; failed EXPECTs are reported to
    // gtest directly.
    std::string Failure;
};

} // namespace

// Every case waits out some of the connect procedure's time-outs (a first required property
// that never comes costs 5 s), so the cases run side by side.
TEST(IndiDevicesFake, CasesTheSimulatorsDoNotShow)
{
    std::vector<TFakeCase> cases;
    cases.push_back({"J2000 coordinates only",
                     std::string(kConnection) +
                         "<defNumberVector device=\"Dev\" name=\"EQUATORIAL_COORD\" perm=\"rw\" state=\"Ok\">"
                         "<defNumber name=\"RA\">10</defNumber><defNumber name=\"DEC\">20</defNumber></defNumberVector>"
                         "<defNumberVector device=\"Dev\" name=\"GEOGRAPHIC_COORD\"><defNumber name=\"LAT\">50"
                         "</defNumber><defNumber name=\"LONG\">350</defNumber></defNumberVector>"
                         "<defSwitchVector device=\"Dev\" name=\"MOUNT_TYPE\"><defSwitch name=\"EQ\">Off</defSwitch>"
                         "<defSwitch name=\"ALT_AZ\">On</defSwitch></defSwitchVector>",
                     [](int32_t port)
                     {
                         TIndiMount mount("127.0.0.1", port, "Dev");
                         mount.Connect();
                         EXPECT_TRUE(mount.Caps.UsesJ2000);
                         EXPECT_TRUE(mount.Caps.CanSlew);
                         // INDI counts longitude eastwards from 0 to 360, while Caps holds it
                         // signed: 350 becomes 350 - 360 = -10.
                         EXPECT_DOUBLE_EQ(mount.Caps.SiteLongitude, -10);
                         EXPECT_TRUE(mount.Caps.IsAltAz);
                         const TMountStatus s = mount.ReadStatus();
                         // The peer reports J2000 values, but the status must give coordinates of
                         // the current date, so the expected pair is precessed the same way before
                         // comparing.
                         double ra = 10, dec = 20;
                         PrecessJ2000ToNow(ra, dec);
                         EXPECT_NEAR(s.RightAscension, ra, 1e-9);
                         EXPECT_NEAR(s.Declination, dec, 1e-9);
                         EXPECT_TRUE(s.Tracking); // no track state: coordinates Ok and not parked
                         // The clock is read again here, a little later than inside ReadStatus,
                         // hence the wide tolerance.
                         EXPECT_NEAR(s.SiderealTime, LocalSiderealTime(NowUtc(), -10), 0.01);
                         // SlewTo takes coordinates of date. The precessed pair must be converted
                         // back for a J2000-only driver, so the property should end up at 10 and
                         // 20 again, within the rounding of the round trip.
                         mount.SlewTo(ra, dec);
                         double sentRa = 0, sentDec = 0;
                         mount.Client->GetNumber("Dev", "EQUATORIAL_COORD", "RA", sentRa);
                         mount.Client->GetNumber("Dev", "EQUATORIAL_COORD", "DEC", sentDec);
                         EXPECT_NEAR(sentRa, 10, 1e-6);
                         EXPECT_NEAR(sentDec, 20, 1e-6);
                         // Without a track state, tracking is inferred from the coordinate
                         // property being Ok. The slew makes it busy and the script sends no
                         // reply, so it stays busy.
                         EXPECT_FALSE(mount.ReadStatus().Tracking); // busy now
                     },
                     {}});
    cases.push_back({"read-only coordinates",
                     std::string(kConnection) +
                         "<defNumberVector device=\"Dev\" name=\"EQUATORIAL_EOD_COORD\" perm=\"ro\">"
                         "<defNumber name=\"RA\">1</defNumber><defNumber name=\"DEC\">2</defNumber></defNumberVector>"
                         "<defSwitchVector device=\"Dev\" name=\"ON_COORD_SET\"><defSwitch name=\"SYNC\">Off"
                         "</defSwitch></defSwitchVector>",
                     [](int32_t port)
                     {
                         TIndiMount mount("127.0.0.1", port, "Dev");
                         mount.Connect();
                         EXPECT_FALSE(mount.Caps.CanSlew);
                         // The SYNC switch exists, but a sync also has to write the coordinates,
                         // which are read-only here.
                         EXPECT_FALSE(mount.Caps.CanSync);
                         // NaN stands for a guide rate the driver does not offer, which keeps it
                         // distinct from a real rate of 0.
                         EXPECT_TRUE(std::isnan(mount.Caps.GuideRateRA));
                         EXPECT_EQ(mount.Caps.TrackingRateNames, std::vector<std::string>{"sidereal"});
                         // An unsupported command must throw with a readable message rather than
                         // be silently dropped.
                         EXPECT_EQ(ErrorOf([&] { mount.MoveAxis(TMoveDir::mdEast, true, 0); }),
                                   "Mount does not support manual motion");
                         EXPECT_EQ(ErrorOf([&] { mount.SetTracking(true); }), "Mount cannot turn tracking on / off");
                         EXPECT_EQ(ErrorOf([&] { mount.PulseGuide(TMoveDir::mdEast, 10); }),
                                   "Mount does not support pulse guiding");
                     },
                     {}});
    cases.push_back({"relative focuser",
                     std::string(kConnection) +
                         "<defNumberVector device=\"Dev\" name=\"REL_FOCUS_POSITION\" perm=\"rw\">"
                         "<defNumber name=\"FOCUS_RELATIVE_POSITION\" min=\"0\" max=\"5000\">0</defNumber>"
                         "</defNumberVector><defSwitchVector device=\"Dev\" name=\"FOCUS_MOTION\" rule=\"OneOfMany\">"
                         "<defSwitch name=\"FOCUS_INWARD\">Off</defSwitch><defSwitch name=\"FOCUS_OUTWARD\">On"
                         "</defSwitch></defSwitchVector>",
                     [](int32_t port)
                     {
                         TIndiFocuser focuser("127.0.0.1", port, "Dev");
                         focuser.Connect();
                         EXPECT_FALSE(focuser.Caps.Absolute);
                         EXPECT_EQ(focuser.Caps.MaxStep, 5000);
                         // For a relative focuser the argument is a signed offset. The property
                         // accepts only 0 to 5000, so -150 is split into a direction, inward, and
                         // a distance of 150. The script starts with outward On, so the switch has
                         // to change.
                         focuser.MoveTo(-150);
                         bool inward = false;
                         focuser.Client->GetSwitch("Dev", "FOCUS_MOTION", "FOCUS_INWARD", inward);
                         EXPECT_TRUE(inward);
                         double sent = 0;
                         focuser.Client->GetNumber("Dev", "REL_FOCUS_POSITION", "FOCUS_RELATIVE_POSITION", sent);
                         EXPECT_EQ(sent, 150);
                     },
                     {}});
    cases.push_back({"focuser without ranges",
                     std::string(kConnection) +
                         "<defNumberVector device=\"Dev\" name=\"ABS_FOCUS_POSITION\" perm=\"rw\">"
                         "<defNumber name=\"FOCUS_ABSOLUTE_POSITION\">0</defNumber></defNumberVector>",
                     [](int32_t port)
                     {
                         TIndiFocuser focuser("127.0.0.1", port, "Dev");
                         focuser.Connect();
                         // The definition has no max attribute, so the focuser falls back to a
                         // default travel.
                         EXPECT_EQ(focuser.Caps.MaxStep, 100000);
                     },
                     {}});
    cases.push_back(
        {"filter names",
         std::string(kConnection) +
             "<defNumberVector device=\"Dev\" name=\"FILTER_SLOT\" perm=\"rw\"><defNumber "
             "name=\"FILTER_SLOT_VALUE\" min=\"1\" max=\"5\">1</defNumber></defNumberVector>"
             "<defTextVector device=\"Dev\" name=\"FILTER_NAME\"><defText name=\"FILTER_SLOT_NAME_1\">L"
             "</defText><defText name=\"FILTER_SLOT_NAME_3\"> </defText></defTextVector>",
         [](int32_t port)
         {
             TIndiFilterWheel wheel("127.0.0.1", port, "Dev");
             wheel.Connect();
             // The slot maximum of 5 sets the length of the list. Slot 1 has a name, slot 3 only a
             // blank, and the rest none, so all but the first get a numbered name.
             EXPECT_EQ(wheel.Names, (std::vector<std::string>{"L", "Filter 2", "Filter 3", "Filter 4", "Filter 5"}));
             // Positions count from 0 while INDI slots count from 1, so slot 1 reads as 0 and
             // position 4 below means slot 5.
             EXPECT_EQ(wheel.GetPosition(), 0);
             wheel.SetPosition(4);
             EXPECT_EQ(wheel.GetPosition(), -1); // busy until the driver answers
         },
         {}});
    // kConnection is left out on purpose: the only device announced is "Other", so the wait for
    // "Dev" has to run out.
    cases.push_back({"device not on the server",
                     "<defSwitchVector device=\"Other\" name=\"CONNECTION\"/>",
                     [](int32_t port)
                     {
                         TIndiFocuser focuser("127.0.0.1", port, "Dev");
                         EXPECT_EQ(ErrorOf([&] { focuser.Connect(); }),
                                   "INDI: device \"Dev\" is not on the server (CONNECTION missing). Is its driver "
                                   "running in indiserver?");
                         // Disconnect must be harmless after a failed Connect, and a later read
                         // must report the lost connection.
                         focuser.Disconnect();
                         EXPECT_EQ(ErrorOf([&] { focuser.ReadStatus(); }), "INDI: connection to the server was lost");
                     },
                     {}});
    std::vector<platform::TThread> threads;
    // Each thread keeps a reference to its element, so the vector must not grow once the first
    // thread has started.
    for (TFakeCase& c : cases)
        threads.push_back(platform::StartThread(
            [&c]
            {
                // Every case has its own server and port, so equal device names do not clash. It
                // is declared outside Check and thus outlives the device objects created there.
                TScriptedIndiServer server;
                server.Write(c.Defs);
                // The exception is stored rather than reported here, so that the main thread can
                // show it with the case name.
                c.Failure = ErrorOf([&] { c.Check(server.Port()); });
            },
            1024 * 1024));
    // All threads must finish before Failure is read and before cases is destroyed.
    for (auto& t : threads)
        t.Join();
    for (const TFakeCase& c : cases)
        EXPECT_EQ(c.Failure, "") << c.Name;
}
