// The mount panel's rules as tables: tracking-rate names to kinds (the simulators' lists and
// the mixed cases), the state and tracking texts, the pressed tracking kinds, the guide-rate
// and position texts, the field rotation against its formula, the direction reversal and the
// park request's time-out.
#include "capture/panels/core/uMountRules.h"

#include "capture/sky/core/uAstroCalc.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace capture;

namespace
{

// NaN and infinity feed the text functions below, which must answer them with a dash, a sentence
// or a shorter text instead of printing "nan" or "inf".
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The rate is an index into the driver's own list of names, not a tracking kind; fields without a
// parameter keep the defaults of TMountStatus.
TMountStatus Status(bool parked, bool slewing, bool tracking, int32_t rate = 0, bool home = false)
{
    TMountStatus s;
    s.AtPark = parked;
    s.Slewing = slewing;
    s.Tracking = tracking;
    s.TrackingRateIndex = rate;
    s.AtHome = home;
    return s;
}

} // namespace

TEST(MountRules, TrackingRateNamesToKinds)
{
    struct TCase
    {
        std::vector<std::string> names;
        // Indexed by kind: 0 sidereal, 1 solar, 2 lunar, 3 off. Each element is the position of
        // the matching name in the list, or -1 when there is none. Off has no name to match, so
        // the last element stays -1.
        std::array<int32_t, 4> rates;
    };
    // The first row shows the crossing: Lunar stands at position 1 and Solar at 2, which gives {0,
    // 2, 1, -1}. Case does not matter, "King" belongs to no kind, and empty or invalid UTF-8 names
    // match nothing.
    const TCase cases[] = {
        {{"Sidereal", "Lunar", "Solar", "King"}, {0, 2, 1, -1}},
        {{"King", "SIDEREAL", "sidereal (fast)"}, {1, -1, -1, -1}},
        // the INDI telescope simulator's and the built-in simulator's lists
        {{"TRACK_SIDEREAL", "TRACK_SOLAR", "TRACK_LUNAR", "TRACK_CUSTOM"}, {0, 1, 2, -1}},
        {{"Sidereal", "Lunar", "Solar"}, {0, 2, 1, -1}},
        {{"Hvězdná", "Sluneční", "Měsíční"}, {0, 1, 2, -1}},
        {{}, {-1, -1, -1, -1}},
        {{"", "\xff\xfe", "custom"}, {-1, -1, -1, -1}},
    };
    // The empty list has no first name to print, hence the check before names[0].
    for (const TCase& c : cases)
        EXPECT_EQ(RatesOfKinds(c.names), c.rates) << (c.names.empty() ? "" : c.names[0]);

    // A name that occurs twice takes its first position: 700 wins over 999.
    std::vector<std::string> many(1000, "custom");
    many[700] = "Lunar";
    many[999] = "Lunar";
    EXPECT_EQ(RatesOfKinds(many), (std::array<int32_t, 4>{-1, -1, 700, -1}));
}

TEST(MountRules, StateTrackingAndPressedKinds)
{
    struct TCase
    {
        TMountStatus s;
        bool manual, pulse;
        std::string state;
        TStateColour colour;
        std::string tracking;
        // Same kind order as the rates above, so the last flag is the "off" key.
        std::array<bool, 4> pressed;
    };
    // Lunar comes before Solar here, so rate index and kind differ: rate 2 is Solar and must press
    // key 1. A mix-up of the two would show.
    const std::vector<std::string> names = {"Sidereal", "Lunar", "Solar"};
    const std::array<int32_t, 4> kinds = RatesOfKinds(names);
    // The rows also fix the precedence: parked, slewing and manual motion each win over a set
    // tracking flag, and a parked mount counts as "off" even while it reports tracking. Rates -1
    // and 3 lie outside the list: the text falls back to "on" and no key is pressed. For -1 this
    // matters because the kinds table marks "no such rate" with -1 too, and a bare comparison
    // would press "off".
    const TCase cases[] = {
        {Status(true, false, true, 0), false, false, "parked", TStateColour::scOk, "off", {false, false, false, true}},
        {Status(false, true, true, 2),
         false,
         false,
         "slewing…",
         TStateColour::scBusy,
         "Solar",
         {false, true, false, false}},
        {Status(false, false, true, 1),
         true,
         false,
         "manual motion",
         TStateColour::scBusy,
         "Lunar",
         {false, false, true, false}},
        {Status(false, false, false),
         false,
         true,
         "guide pulse",
         TStateColour::scText,
         "off",
         {false, false, false, true}},
        {Status(false, false, true, 0),
         false,
         false,
         "tracking",
         TStateColour::scOk,
         "Sidereal",
         {true, false, false, false}},
        {Status(false, false, true, -1),
         false,
         false,
         "tracking",
         TStateColour::scOk,
         "on",
         {false, false, false, false}},
        {Status(false, false, true, 3),
         false,
         false,
         "tracking",
         TStateColour::scOk,
         "on",
         {false, false, false, false}},
        {Status(false, false, false, 0, true),
         false,
         false,
         "stopped (not tracking), home position",
         TStateColour::scText,
         "off",
         {false, false, false, true}},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.state);
        const TStateText t = MountStateText(c.s, c.manual, c.pulse);
        EXPECT_EQ(t.Text, c.state);
        EXPECT_EQ(t.Colour, c.colour);
        EXPECT_EQ(TrackingText(c.s, names), c.tracking);
        EXPECT_EQ(PressedTrackKinds(c.s, kinds), c.pressed);
    }
}

TEST(MountRules, ValueTexts)
{
    // The first flag decides before the second, and both before the numbers; one non-finite rate
    // of the two is enough to drop the whole text.
    EXPECT_EQ(GuideRateText(false, true, 0.002, 0.002), "–");
    EXPECT_EQ(GuideRateText(true, false, 0.002, 0.002), "the mount does not support it");
    EXPECT_EQ(GuideRateText(true, true, kNaN, 0.002), "the driver does not report it");
    EXPECT_EQ(GuideRateText(true, true, 0.002, kInf), "the driver does not report it");
    EXPECT_EQ(GuideRateText(true, true, 0.5 * 0.004178074166666667, 0.004178074166666667),
              "RA 0.50×, Dec 1.00× sidereal");
    EXPECT_EQ(AltAzText(kNaN, 10), "–");
    EXPECT_EQ(AltAzText(45.126, 180.5), "45.13° / 180.50°");
    EXPECT_NE(AltAzText(1e308, -1e308).find("° / "), std::string::npos); // huge values print, nothing breaks
    EXPECT_EQ(SiderealHaText(kNaN, 5), "–");
    // Without a usable right ascension the sidereal time still stands, only the hour angle is left
    // out.
    EXPECT_EQ(SiderealHaText(6.0, kNaN), FormatRA(6.0));
    EXPECT_EQ(SiderealHaText(6.0, 5.0), FormatRA(6.0) + " / +1.00 h");
    // The hour angle is sidereal time minus right ascension, wrapped around 24 h: 1 - 23 = -22
    // becomes +2.00, while 6 - 8.5 = -2.50 stays negative.
    EXPECT_EQ(SiderealHaText(1.0, 23.0), FormatRA(1.0) + " / +2.00 h");
    EXPECT_EQ(SiderealHaText(6.0, 8.5), FormatRA(6.0) + " / -2.50 h");
    EXPECT_EQ(ClampMountType(-4), 0);
    EXPECT_EQ(ClampMountType(1), 1);
    EXPECT_EQ(ClampMountType(9), 2);
    EXPECT_EQ(MountTypeNote(false, false), "");
    EXPECT_EQ(MountTypeNote(false, true), "The driver reports an alt-az mount, the mount type is set to equatorial");
    // Only the first 31 characters are compared, so the rest of the note may be reworded freely.
    EXPECT_EQ(MountTypeNote(true, false).substr(0, 31), "Mount in alt-az mode: no meridi");
}

TEST(MountRules, FieldRotation)
{
    EXPECT_EQ(FieldRotationText(false, true, 50, 30, 10), "equatorial");
    EXPECT_EQ(FieldRotationText(true, false, 50, 30, 10), "alt-az");
    // The rate divides by the cosine of the altitude and grows without bound towards the zenith,
    // so no number is shown at 89.7°; at 89° in the table below it still is.
    EXPECT_EQ(FieldRotationText(true, true, 50, 89.7, 10), "alt-az");   // near the zenith
    EXPECT_EQ(FieldRotationText(true, true, 50, 30, 90), "0.000°/min"); // due east
    EXPECT_EQ(FieldRotationText(true, true, kNaN, 30, 90), "alt-az");
    struct TCase
    {
        double lat, alt, az;
    };
    // Covers both signs: the first row gives 0.183°/min, the second, with cos 200° negative,
    // -0.391°/min.
    for (const TCase c : {TCase{50, 30, 10}, TCase{-33.9, 60, 200}, TCase{0, 10, 0}, TCase{78, 89, 359}})
    {
        const double d = 0.017453292519943295;
        const double want = 0.25068445 * std::cos(c.lat * d) * std::cos(c.az * d) / std::cos(c.alt * d);
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.3f°/min", want);
        EXPECT_EQ(FieldRotationText(true, true, c.lat, c.alt, c.az), buf);
    }
}

TEST(MountRules, DirectionReversal)
{
    struct TCase
    {
        int32_t dir;
        bool ns, ew;
        int32_t effective;
    };
    // Directions 0 and 1 swap under the first flag, 2 and 3 under the second. A flag of the other
    // axis changes nothing: {2, true, false} stays 2.
    const TCase cases[] = {{0, false, false, 0}, {0, true, false, 1}, {1, true, false, 0},
                           {2, true, false, 2},  {2, false, true, 3}, {3, false, true, 2},
                           {3, true, true, 2},   {1, true, true, 0},  {0, false, true, 0}};
    for (const TCase& c : cases)
        EXPECT_EQ(EffectiveDirection(c.dir, c.ns, c.ew), c.effective) << c.dir << c.ns << c.ew;
}

TEST(MountRules, ParkRequestEndsOnArrivalOrAfterFiveMinutes)
{
    TParkPending p;
    // Nothing was started yet, so nothing is pending, although the mount is not parked.
    EXPECT_FALSE(p.Update(true, false, 0));
    p.Start(1000);
    EXPECT_TRUE(p.Update(true, false, 1000 + 60000));
    EXPECT_TRUE(p.Update(true, false, 1000 + 300000)); // exactly five minutes: still pending
    EXPECT_FALSE(p.Update(true, false, 1000 + 300001));
    // A request that timed out can be started again and counts from its new start time.
    p.Start(5000);
    EXPECT_FALSE(p.Update(true, true, 6000)); // the mount reports parked
    p.Start(5000);
    p.End(); // STOP or a disconnect
    EXPECT_FALSE(p.Pending);
}
