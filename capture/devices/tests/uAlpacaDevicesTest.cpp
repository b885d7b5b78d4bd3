// The Alpaca mount, filter wheel and focuser against the fake server: the default rule,
// capabilities, coordinates in the mount's epoch and the requests each operation sends.

#include "capture/devices/uAlpacaDevices.h"

#include "capture/devices/tests/AlpacaFakeServer.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/NetworkError.h"
#include "testing/CommaLocale.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace capture
{
namespace
{

using nlohmann::json;
using test::TFakeAlpacaServer;
using test::TFakeAnswer;

// The caller's parameters of a logged request (the text before ClientID).
std::string Params(const test::TFakeRequest& r)
{
    // The query reads like "Axis=0&ClientID=7&...": ClientID is found at 7, and cutting at 6 drops
    // the joining ampersand too, leaving "Axis=0". At position 0 there are no caller parameters
    // and ids - 1 would wrap round, so that case is answered apart. Without any ClientID the whole
    // query comes back.
    const size_t ids = r.Query.find("ClientID=");
    return ids == 0 ? std::string() : r.Query.substr(0, ids - 1);
}

// A missing parameter gives NaN, which fails every EXPECT_NEAR, EXPECT_LT and EXPECT_GT, so a
// request lacking it cannot pass by accident. std::stod stops at the next ampersand but follows
// the C locale's decimal separator, so this helper suits only tests that run with a decimal point.
double ParamValue(const test::TFakeRequest& r, const std::string& name)
{
    const size_t at = r.Query.find(name + "=");
    return at == std::string::npos ? std::nan("") : std::stod(r.Query.substr(at + name.size() + 1));
}

// The server is declared before the devices because their initialisers call fake.Port(), and so it
// is also destroyed after them. The constructor body runs once the devices exist, so the answers
// are in place before a test calls Connect but not while the devices are being built.
class AlpacaDevices : public ::testing::Test
{
protected:
    AlpacaDevices()
    {
        fake.SetValues("telescope", test::FakeTelescopeValues());
        fake.SetValues("filterwheel", test::FakeFilterWheelValues());
        fake.SetValues("focuser", test::FakeFocuserValues());
    }
    std::string LastParams(const std::string& member)
    {
        const auto r = fake.Requests(member);
        return r.empty() ? "<none>" : Params(r.back());
    }
    TFakeAlpacaServer fake;
    TAlpacaMount mount{"127.0.0.1", fake.Port(), 0};
    TAlpacaFilterWheel wheel{"127.0.0.1", fake.Port(), 0};
    TAlpacaFocuser focuser{"127.0.0.1", fake.Port(), 0};
};

// Any EAlpacaError of a defaulted read gives the default; a dropped connection is raised.
TEST_F(AlpacaDevices, DefaultRule)
{
    // Four ways for a read to fail: an Alpaca error number, an HTTP error status, JSON cut off in
    // the middle, and well-formed JSON holding a value of the wrong type.
    const TFakeAnswer failures[] = {TFakeAnswer::Error(1024, "not implemented"), TFakeAnswer::Http(400, "bad"),
                                    TFakeAnswer::Raw("{\"Value\":"), TFakeAnswer::Val("text")};
    const struct
    {
        // Each row pairs a member with a check that holds only if its default was taken. One
        // member may feed several fields: a failed canslewasync turns off both slewing and
        // aborting.
        const char* member;
        std::function<bool(const TAlpacaMount&)> defaulted;
    } members[] = {
        {"name", [](const TAlpacaMount& m) { return m.Info.Name == "Alpaca mount"; }},
        {"interfaceversion", [](const TAlpacaMount& m) { return m.Info.InterfaceVersion == 1; }},
        {"canpark", [](const TAlpacaMount& m) { return !m.Caps.CanPark; }},
        {"canslewasync", [](const TAlpacaMount& m) { return !m.Caps.CanSlew && !m.Caps.CanAbortSlew; }},
        {"guideraterightascension", [](const TAlpacaMount& m) { return std::isnan(m.Caps.GuideRateRA); }},
        {"sitelatitude", [](const TAlpacaMount& m) { return std::isnan(m.Caps.SiteLatitude); }},
        {"altitude", [](const TAlpacaMount& m) { return !m.Caps.CanReadAltAz; }},
        {"sideofpier", [](const TAlpacaMount& m) { return !m.Caps.HasPierSide; }},
        {"alignmentmode", [](const TAlpacaMount& m) { return !m.Caps.IsAltAz; }},
        {"trackingrates", [](const TAlpacaMount& m) { return m.Rates.TrackingCodes == std::vector<int32_t>{0}; }},
    };
    for (const auto& m : members)
        for (const auto& failure : failures)
        {
            if (std::string(m.member) == "name" && failure.Kind == TFakeAnswer::TKind::Value)
                continue; // a text is a name
            // A fresh server and mount for each pair keep exactly one member failing at a time, so
            // no earlier failure can be the cause of a default.
            TFakeAlpacaServer f;
            f.SetValues("telescope", test::FakeTelescopeValues());
            f.Set("telescope", m.member, failure);
            TAlpacaMount mnt("127.0.0.1", f.Port(), 0);
            mnt.Connect();
            EXPECT_TRUE(m.defaulted(mnt)) << m.member << " answering " << failure.Text;
        }
    // The same member was defaulted in the table above, so the difference here comes from the kind
    // of failure and not from the member.
    fake.Set("telescope", "sitelatitude", TFakeAnswer::Drop());
    EXPECT_THROW(mount.Connect(), platform::ENetworkError);
    // The good answer is restored so that Connect gets through; the failing rightascension must
    // then surface in ReadStatus, not in Connect.
    fake.Set("telescope", "sitelatitude", TFakeAnswer::Val(48.5));
    fake.Set("telescope", "rightascension", TFakeAnswer::Error(1024, "no")); // required
    mount.Connect();
    EXPECT_THROW(mount.ReadStatus(), EAlpacaError);
}

TEST_F(AlpacaDevices, MountCapabilitiesAndRates)
{
    mount.Connect();
    EXPECT_EQ(LastParams("connected"), "Connected=true");
    EXPECT_EQ(mount.Description(), "Alpaca 127.0.0.1:" + std::to_string(fake.Port()) + " #0");
    EXPECT_TRUE(mount.Caps.CanMoveAxis);
    EXPECT_TRUE(mount.Caps.CanPulseGuide);
    EXPECT_DOUBLE_EQ(mount.Caps.GuideRateRA, 0.002);
    EXPECT_EQ(mount.Caps.TrackingRateNames.size(), 3u);
    EXPECT_EQ(mount.Caps.AxisRateNames.size(), 7u);
    const auto canMove = fake.Requests("canmoveaxis");
    // An ASSERT, since the next lines index both elements and would read past the end of a shorter
    // list.
    ASSERT_EQ(canMove.size(), 2u);
    EXPECT_EQ(Params(canMove[0]), "Axis=0");
    EXPECT_EQ(Params(canMove[1]), "Axis=1");
    EXPECT_EQ(LastParams("axisrates"), "Axis=0");

    const struct
    {
        const char* name;
        // A key may carry a query: "canmoveaxis?Axis=1" changes the answer for axis 1 and leaves
        // axis 0 movable.
        std::vector<std::pair<std::string, TFakeAnswer>> answers;
        bool canMoveAxis;
        size_t rateNames;
        // Zero shows that the rates are not even asked for once an axis cannot move. Otherwise one
        // request, for axis 0, serves both axes.
        size_t rateRequests;
    } cases[] = {
        {"axis 0 only", {{"canmoveaxis?Axis=1", TFakeAnswer::Val(false)}}, false, 7, 0},
        {"axis rates fail", {{"axisrates", TFakeAnswer::Error(1024, "no")}}, true, 7, 1},
        {"axis rates of the wrong type", {{"axisrates", TFakeAnswer::Val({{{"Minimum", "a"}}})}}, true, 7, 1},
        {"no axis rates", {{"axisrates", TFakeAnswer::Val(json::array())}}, true, 7, 1},
        // A range of 0..0 snaps every rate to 0: no manual motion.
        {"rates without bounds", {{"axisrates", TFakeAnswer::Val(json::array({json::object(), 5}))}}, false, 0, 1},
        {"slow axes",
         {{"axisrates", TFakeAnswer::Val(json::array({{{"Minimum", 0}, {"Maximum", 0.01}}}))}},
         true,
         3,
         1},
    };
    // A failed, mistyped or empty rate list keeps motion and all 7 rate names. A list that was
    // read does limit them: a maximum of 0.01 leaves 3 names, and entries without bounds leave
    // none and switch motion off.
    for (const auto& c : cases)
    {
        TFakeAlpacaServer f;
        f.SetValues("telescope", test::FakeTelescopeValues());
        for (const auto& [member, answer] : c.answers)
            f.Set("telescope", member, answer);
        TAlpacaMount m("127.0.0.1", f.Port(), 0);
        m.Connect();
        EXPECT_EQ(m.Caps.CanMoveAxis, c.canMoveAxis) << c.name;
        EXPECT_EQ(m.Caps.AxisRateNames.size(), c.rateNames) << c.name;
        EXPECT_EQ(f.Requests("axisrates").size(), c.rateRequests) << c.name;
    }
}

TEST_F(AlpacaDevices, J2000MountGetsJ2000Coordinates)
{
    fake.Set("telescope", "equatorialsystem", TFakeAnswer::Val(2));
    mount.Connect();
    ASSERT_TRUE(mount.Caps.UsesJ2000);
    const double ra = 5.5, dec = -10.25;
    mount.SlewTo(ra, dec);
    // One time serves both the slew before it and the sync after it, as precession over that gap
    // is far below the tolerance.
    const double jdNow = JulianDateFromDateTime(NowUtc());
    mount.SyncTo(ra, dec);
    for (const char* member : {"slewtocoordinatesasync", "synctocoordinates"})
    {
        // Precess overwrites its arguments, so each pass starts from fresh copies.
        double ra2000 = ra, dec2000 = dec;
        Precess(ra2000, dec2000, jdNow, 2451545.0);
        const auto r = fake.Requests(member).at(0);
        // Right ascension is in hours and declination in degrees, so both tolerances are one
        // arcsecond: 1/3600 degree, divided by 15 for hours.
        EXPECT_NEAR(ParamValue(r, "RightAscension"), ra2000, 1.0 / 3600 / 15) << member;
        EXPECT_NEAR(ParamValue(r, "Declination"), dec2000, 1.0 / 3600) << member;
        // Guards against coordinates sent unchanged. 1e-3 hour is 3.6 seconds of time, little more
        // than a year of precession at about 3 seconds a year.
        EXPECT_GT(std::fabs(ParamValue(r, "RightAscension") - ra), 1e-3) << "not precessed";
    }
    // The status is of the date.
    const TMountStatus s = mount.ReadStatus();
    // The opposite direction: the fake's 5.5 and -10.25 are now taken as J2000 values and must
    // come back precessed to today.
    double raDate = 5.5, decDate = -10.25;
    Precess(raDate, decDate, 2451545.0, JulianDateFromDateTime(NowUtc()));
    EXPECT_NEAR(s.RightAscension, raDate, 1.0 / 3600 / 15);
    EXPECT_NEAR(s.Declination, decDate, 1.0 / 3600);
}

TEST_F(AlpacaDevices, SlewUnderACommaLocaleSendsPoints)
{
    mount.Connect();
    orvo::testing::TCommaLocale locale;
    // Without an active comma locale the test would pass while proving nothing, so it stops here.
    ASSERT_TRUE(locale.Active()) << "de_DE.UTF-8 could not be compiled with localedef";
    mount.SlewTo(5.5, -10.25);
    const auto r = fake.Requests("slewtocoordinatesasync").at(0);
    // The raw text is compared because a comma, as in "5,5", must show up. The transaction number
    // matches the device's current one only while the slew is its latest request.
    EXPECT_EQ(r.Query, "RightAscension=5.5&Declination=-10.25&ClientID=" + std::to_string(mount.Device->ClientID) +
                           "&ClientTransactionID=" + std::to_string(mount.Device->TransactionID));
}

TEST_F(AlpacaDevices, MountOperationsSendTheirRequests)
{
    fake.Set("telescope", "sideofpier", TFakeAnswer::Val(1)); // west
    mount.Connect();
    mount.MoveAxis(TMoveDir::mdNorth, true, 1);
    const auto move = fake.Requests("moveaxis").back();
    EXPECT_EQ(Params(move).substr(0, 7), "Axis=1&");
    EXPECT_LT(ParamValue(move, "Rate"), 0);
    // Releasing a direction is sent as a move at rate 0 on the same axis, here axis 0 for east.
    mount.MoveAxis(TMoveDir::mdEast, false, 1);
    EXPECT_EQ(LastParams("moveaxis"), "Axis=0&Rate=0");

    fake.ClearLog();
    // The mount has three tracking rates, so 5 and -1 are out of range. Both are ignored without
    // an error or a request, which the freshly cleared log proves.
    mount.SetTrackingRate(5);
    mount.SetTrackingRate(-1);
    EXPECT_TRUE(fake.Log().empty());
    mount.SetTrackingRate(2);
    EXPECT_EQ(LastParams("trackingrate"), "TrackingRate=2");
    mount.SetTracking(false);
    EXPECT_EQ(LastParams("tracking"), "Tracking=false");
    mount.PulseGuide(TMoveDir::mdEast, 500);
    EXPECT_EQ(LastParams("pulseguide"), "Direction=2&Duration=500");

    fake.ClearLog();
    // The PUTs above do not alter what the fake answers: tracking was just switched off and rate 2
    // chosen, yet the status still reads true and index 0. The log was cleared so that the 12
    // requests belong to this one status.
    const TMountStatus s = mount.ReadStatus();
    EXPECT_EQ(s.PierSide, TPierSide::psWest);
    EXPECT_DOUBLE_EQ(s.RightAscension, 5.5);
    EXPECT_DOUBLE_EQ(s.Altitude, 45);
    EXPECT_TRUE(s.Tracking);
    EXPECT_EQ(s.TrackingRateIndex, 0);
    EXPECT_EQ(fake.Log().size(), 12u);

    TFakeAlpacaServer other;
    other.SetValues("telescope", test::FakeTelescopeValues());
    other.Set("telescope", "canpulseguide", TFakeAnswer::Val(false));
    TAlpacaMount noGuide("127.0.0.1", other.Port(), 0);
    noGuide.Connect();
    try
    {
        noGuide.PulseGuide(TMoveDir::mdNorth, 100);
        ADD_FAILURE() << "no error";
    }
    catch (const EDeviceError& e)
    {
        EXPECT_STREQ(e.what(), "Mount does not support pulse guiding");
    }
}

TEST_F(AlpacaDevices, AbortSendsEveryStopAndReportsTheFirstFailure)
{
    mount.Connect();
    // Clearing the requests made by Connect lets the call list be compared whole and puts the stop
    // of axis 1 at index 2.
    fake.ClearLog();
    fake.SetPut("telescope", "abortslew", TFakeAnswer::Drop());
    try
    {
        // The dropped first request must not keep the two axis stops from being sent; the error is
        // raised only after them and starts with the server's address and port.
        mount.AbortSlew();
        ADD_FAILURE() << "no error";
    }
    catch (const EDeviceError& e)
    {
        EXPECT_EQ(std::string(e.what()).find("127.0.0.1:" + std::to_string(fake.Port()) + ": "), 0u) << e.what();
    }
    const std::vector<std::string> calls = {"PUT abortslew", "PUT moveaxis", "PUT moveaxis"};
    EXPECT_EQ(fake.Calls(), calls);
    EXPECT_EQ(Params(fake.Log()[2]), "Axis=1&Rate=0");
}

// Park, unpark and findhome wait longer than the device's own time-out; other PUTs do not.
TEST_F(AlpacaDevices, SlowPutsGetTheLongTimeout)
{
    mount.Connect();
    // The answers below take 300 against a time-out of 150, so a PUT succeeds only if it waits
    // longer than the device's own setting.
    mount.Device->SetTimeout(150);
    for (const char* member : {"park", "unpark", "findhome"})
        fake.SetPut("telescope", member, TFakeAnswer::Val(nullptr).After(300));
    fake.SetPut("telescope", "tracking", TFakeAnswer::Val(nullptr).After(300));
    mount.Park();
    mount.Unpark();
    mount.FindHome();
    // The longer wait must not stick: the setting is unchanged, and the equally slow tracking PUT
    // fails after it.
    EXPECT_EQ(mount.Device->GetTimeout(), 150);
    EXPECT_THROW(mount.SetTracking(true), platform::ENetworkError);
}

TEST(AlpacaMount, DisconnectAfterTheServerHasGone)
{
    // An optional lets the server be destroyed in mid-test while the mount lives on, which the
    // fixture's member order does not allow.
    std::optional<TFakeAlpacaServer> fake(std::in_place);
    fake->SetValues("telescope", test::FakeTelescopeValues());
    TAlpacaMount mount("127.0.0.1", fake->Port(), 0);
    mount.Connect();
    fake.reset();
    EXPECT_NO_THROW(mount.Disconnect());
    EXPECT_FALSE(mount.Connected());
}

TEST_F(AlpacaDevices, FilterWheel)
{
    wheel.Connect();
    EXPECT_EQ(wheel.Names, (std::vector<std::string>{"L", "Filter 2", "R"}));
    EXPECT_EQ(wheel.FocusOffsets, (std::vector<int32_t>{0, 10, -5}));
    EXPECT_EQ(wheel.Info.Name, "Fake wheel");
    EXPECT_TRUE(fake.Requests("description").empty());
    EXPECT_EQ(wheel.GetPosition(), 1);
    wheel.SetPosition(2);
    EXPECT_EQ(LastParams("position"), "Position=2");

    // Focus offsets are optional, and one bad element discards the whole list: {1, "x"} does not
    // leave the 1. On the first pass the three offsets of the earlier Connect must vanish as well.
    for (const TFakeAnswer& failure : {TFakeAnswer::Error(1024, "no"), TFakeAnswer::Val({1, "x"})})
    {
        fake.Set("filterwheel", "focusoffsets", failure);
        wheel.Connect();
        EXPECT_TRUE(wheel.FocusOffsets.empty());
    }
    // Names are required, unlike offsets, so their error leaves Connect. Disconnect still tells
    // the server afterwards.
    fake.Set("filterwheel", "names", TFakeAnswer::Error(1024, "no"));
    EXPECT_THROW(wheel.Connect(), EAlpacaError);
    wheel.Disconnect();
    EXPECT_EQ(LastParams("connected"), "Connected=false");
}

TEST_F(AlpacaDevices, Focuser)
{
    focuser.Connect();
    EXPECT_TRUE(focuser.Caps.Absolute);
    EXPECT_EQ(focuser.Caps.MaxIncrement, 5000);
    EXPECT_TRUE(focuser.Caps.HasTemperature);
    EXPECT_TRUE(focuser.Caps.CanHalt);
    TFocuserStatus s = focuser.ReadStatus();
    EXPECT_EQ(s.Position, 25000);
    EXPECT_DOUBLE_EQ(s.Temperature, 12.5);
    EXPECT_TRUE(s.TempComp);
    focuser.MoveTo(100);
    EXPECT_EQ(LastParams("move"), "Position=100");
    focuser.Halt();
    // Halt has no parameters to compare, so the call itself is checked.
    EXPECT_EQ(fake.Calls().back(), "PUT halt");
    focuser.SetTempComp(true);
    EXPECT_EQ(LastParams("tempcomp"), "TempComp=true");

    // Reconnecting must replace the earlier capabilities: 5000 becomes the default 50000, and the
    // temperature is marked as unavailable.
    fake.Remove("focuser", "maxincrement");
    fake.Set("focuser", "temperature", TFakeAnswer::Error(1024, "no"));
    fake.Set("focuser", "absolute", TFakeAnswer::Val(false));
    focuser.Connect();
    EXPECT_EQ(focuser.Caps.MaxIncrement, 50000);
    EXPECT_FALSE(focuser.Caps.HasTemperature);
    EXPECT_EQ(focuser.Position, 0);
    focuser.Position = 123; // a relative focuser keeps its position in the program
    // Position and temperature were requested earlier in this test, so only a cleared log can show
    // that ReadStatus asks for neither.
    fake.ClearLog();
    s = focuser.ReadStatus();
    EXPECT_EQ(s.Position, 123);
    EXPECT_TRUE(std::isnan(s.Temperature));
    EXPECT_TRUE(fake.Requests("position").empty());
    EXPECT_TRUE(fake.Requests("temperature").empty());

    fake.Set("focuser", "temperature", TFakeAnswer::Drop());
    EXPECT_THROW(focuser.Connect(), platform::ENetworkError);
}

} // namespace
} // namespace capture
