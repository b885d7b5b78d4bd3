// Accessory interfaces and the mount helpers: manual-motion rates, snapping, axis motion,
// tracking names, pier sides, focuser steps, filter lookups and the mount's coordinate epochs.

#include "capture/devices/uDeviceIntf.h"

#include "capture/devices/uMountCommon.h"
#include "capture/sky/core/uAstroCalc.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{

using namespace capture;

// The lengths are checked first because the loop indexes both lists, and names must be as long as
// rates. A failed ASSERT leaves only this helper; the calling test goes on.
void ExpectRates(const TMountRates& r, const std::vector<double>& rates, const std::vector<std::string>& names)
{
    ASSERT_EQ(r.AxisRates.size(), rates.size());
    ASSERT_EQ(r.AxisRateNames, names);
    for (size_t i = 0; i < rates.size(); ++i)
        EXPECT_NEAR(r.AxisRates[i], rates[i], 1e-12) << names[i];
}

TEST(MountRates, BuildFromRanges)
{
    const double s = kSiderealRateDegPerS;
    TMountRates r;
    BuildMountRates(r, {}, {});
    EXPECT_EQ(r.TrackingCodes, std::vector<int32_t>{0});
    EXPECT_EQ(r.TrackingNames, std::vector<std::string>{"sidereal"});
    // Without ranges the standard steps are used unfiltered, and without tracking codes the list
    // falls back to sidereal alone.
    ExpectRates(r, {0.5 * s, s, 2 * s, 8 * s, 32 * s, 128 * s, 720 * s},
                {"0.5×", "1×", "2×", "8×", "32×", "128×", "720×"});

    BuildMountRates(r, {0, 1, 2, 3, 7}, {{0, 2}});
    EXPECT_EQ(r.TrackingNames, (std::vector<std::string>{"sidereal", "lunar", "solar", "King", "rate 7"}));
    // 720× is about 3.0°/s and lies above the limit of 2, so the limit itself takes its place as
    // the fastest entry. A code without a name, 7, is listed by its number.
    ExpectRates(r, {0.5 * s, s, 2 * s, 8 * s, 32 * s, 128 * s, 2.0},
                {"0.5×", "1×", "2×", "8×", "32×", "128×", "max (2.0°/s)"});

    // No standard step falls inside: 2× is about 0.0084 and 8× about 0.033. Only the two ends
    // remain, and the lower is labelled by its multiple, 0.01 / 0.00418 = 2.4.
    BuildMountRates(r, {}, {{0.01, 0.02}});
    ExpectRates(r, {0.01, 0.02}, {"2.4×", "max (0.0°/s)"});

    BuildMountRatesFromMax(r, {}, 2);
    EXPECT_EQ(r.AxisRates.back(), 2.0);
    // A maximum of 0 means that no limit is known, so the seven standard rates come back.
    BuildMountRatesFromMax(r, {}, 0);
    EXPECT_EQ(r.AxisRates.size(), 7u);
    // A range that reaches 720x exactly needs no "max" entry.
    BuildMountRates(r, {}, {{0, 720 * s}});
    EXPECT_EQ(r.AxisRateNames.back(), "720×");
}

TEST(MountRates, SnapTiesTakeTheFirstEndMet)
{
    // The gap between 2 and 4 is what the ties are about. Rates inside a range stay as they are
    // and others go to the nearest end, so 0.5 gives 1 and 6 gives 5. 2.0002 is kept although it
    // is just outside, so the range check has a small tolerance.
    const std::vector<TRateRange> ranges = {{1, 2}, {4, 5}};
    struct Case
    {
        double rate, snapped;
    } const cases[] = {{1.5, 1.5}, {0.5, 1}, {3, 2}, {6, 5}, {1.99999, 1.99999}, {2.0002, 2.0002}, {4.5, 4.5}};
    for (const auto& c : cases)
        EXPECT_EQ(SnapToRateRanges(c.rate, ranges), c.snapped) << c.rate;
    EXPECT_EQ(SnapToRateRanges(7, {}), 7);
    // 3 lies 1 from both 2 (first range's Max) and 4 (second range's Min): the first met wins.
    EXPECT_EQ(SnapToRateRanges(3, {{4, 5}, {1, 2}}), 4);
    // Min before Max of the same range: a point range 0..0 against 1..1.
    EXPECT_EQ(SnapToRateRanges(0.5, {{0, 1}}), 0.5);
    EXPECT_EQ(SnapToRateRanges(2, {{3, 1}}), 3); // Min 3 and Max 1 are both 1 away: Min first
}

TEST(MountRates, AxisMotionDirections)
{
    TMountRates r;
    r.AxisRates = {0.1, 0.5};
    // Axis 0 is right ascension and axis 1 declination. North and south swap sign when the pier
    // side is west, and an unknown side counts as east. East and west keep their sign on both
    // sides.
    struct Case
    {
        TMoveDir dir;
        TPierSide side;
        int32_t axis;
        double rate;
    } const cases[] = {
        {TMoveDir::mdNorth, TPierSide::psEast, 1, 0.5},     {TMoveDir::mdNorth, TPierSide::psWest, 1, -0.5},
        {TMoveDir::mdSouth, TPierSide::psEast, 1, -0.5},    {TMoveDir::mdSouth, TPierSide::psWest, 1, 0.5},
        {TMoveDir::mdSouth, TPierSide::psUnknown, 1, -0.5}, {TMoveDir::mdEast, TPierSide::psWest, 0, -0.5},
        {TMoveDir::mdEast, TPierSide::psEast, 0, -0.5},     {TMoveDir::mdWest, TPierSide::psWest, 0, 0.5},
    };
    for (const auto& c : cases)
        for (const bool on : {true, false})
        {
            // Start values that no case expects, so an output left unset is noticed.
            int32_t axis = -1;
            double rate = 99;
            AxisMotion(r, c.dir, on, 1, c.side, axis, rate);
            EXPECT_EQ(axis, c.axis);
            // Stopping gives rate 0 but still names the axis; otherwise the caller could not tell
            // which one to stop.
            EXPECT_EQ(rate, on ? c.rate : 0.0) << int(c.dir) << " " << int(c.side);
        }
    int32_t axis = 0;
    double rate = 0;
    // The rate index is limited to the list: 99 takes the last rate, 0.5, and -4 the first, 0.1.
    AxisMotion(r, TMoveDir::mdWest, true, 99, TPierSide::psEast, axis, rate);
    EXPECT_EQ(rate, 0.5);
    AxisMotion(r, TMoveDir::mdWest, true, -4, TPierSide::psEast, axis, rate);
    EXPECT_EQ(rate, 0.1);
    try
    {
        AxisMotion(TMountRates{}, TMoveDir::mdWest, true, 0, TPierSide::psEast, axis, rate);
        ADD_FAILURE() << "no rates accepted";
    }
    catch (const EDeviceError& e)
    {
        EXPECT_EQ(e.Message(), "Mount does not support manual motion (MoveAxis)");
    }
}

TEST(MountRates, NamesCodesAndSides)
{
    EXPECT_EQ(TrackingRateName(3), "King");
    EXPECT_EQ(TrackingRateName(-2), "rate -2");
    // With a repeated code the first position counts.
    EXPECT_EQ(IndexOfRateCode({5, 2, 2}, 2), 1);
    EXPECT_EQ(IndexOfRateCode({5, 2}, 9), -1);
    EXPECT_EQ(PierSideFromAscom(0), TPierSide::psEast);
    EXPECT_EQ(PierSideFromAscom(1), TPierSide::psWest);
    EXPECT_EQ(PierSideFromAscom(-1), TPierSide::psUnknown);
    // Only 0 and 1 name a side; any other number a driver might return is treated as unknown.
    EXPECT_EQ(PierSideFromAscom(2), TPierSide::psUnknown);
    EXPECT_EQ(PierSideName(TPierSide::psUnknown), "–");
    EXPECT_EQ(PierSideName(TPierSide::psWest), "west");
    EXPECT_EQ(DeviceKindName(TDeviceKind::dkFilterWheel), "Filter wheel");
    EXPECT_EQ(DeviceKindName(TDeviceKind::dkCamera), "Camera");
    EXPECT_TRUE(std::isnan(PositiveOrNaN(0)));
    EXPECT_TRUE(std::isnan(PositiveOrNaN(-1)));
    // NaN compares false with everything, so the check has to be written so that it comes out as
    // NaN too.
    EXPECT_TRUE(std::isnan(PositiveOrNaN(std::nan(""))));
    EXPECT_EQ(PositiveOrNaN(0.004), 0.004);
}

// Records what the base class sends to MoveTo. It does not touch Position itself, so changes to
// that field seen in the test are the work of MoveToPosition.
class TTestFocuser : public TAstroFocuser
{
public:
    std::string Description() override { return "focuser"; }
    void Connect() override {}
    void Disconnect() override {}
    bool Connected() override { return true; }
    void MoveTo(int32_t steps) override { moves.push_back(steps); }
    TFocuserStatus ReadStatus() override { return {}; }
    void Halt() override {}
    void SetTempComp(bool) override {}
    std::vector<int32_t> moves;
};

TEST(Focuser, ClampAndRelativeSteps)
{
    TTestFocuser f;
    EXPECT_TRUE(std::isnan(f.Caps.StepSize));
    EXPECT_EQ(f.DeviceKind(), TDeviceKind::dkFocuser);
    // A relative focuser gets distances, each limited to MaxIncrement, and Position adds up what
    // was really sent. From 0 to 1000 sends 300; from 300 to -1000 would need -1300, sends -300
    // and ends at 0.
    f.Caps.MaxIncrement = 300;
    f.MoveToPosition(1000);
    EXPECT_EQ(f.moves, std::vector<int32_t>{300});
    EXPECT_EQ(f.Position, 300);
    f.MoveToPosition(-1000);
    EXPECT_EQ(f.moves.back(), -300);
    EXPECT_EQ(f.Position, 0);
    f.MoveToPosition(0);
    EXPECT_EQ(f.moves.size(), 2u); // already there
    // Zero means no limit on a single move.
    f.Caps.MaxIncrement = 0;
    f.Position = 2147483000;
    // The distance is -4294966000. Computed in 32 bits it would wrap to +1296 and move the focuser
    // the wrong way, so it needs a wider type before it is cut to the range.
    f.MoveToPosition(-2147483000); // the distance does not fit 32 bits
    EXPECT_LT(f.moves.back(), 0);
    // Without absolute positioning, zero is only where counting began, so negative positions are
    // allowed.
    EXPECT_EQ(f.ClampPosition(-5), -5);

    f.Caps.Absolute = true;
    f.Caps.MaxStep = 10000;
    EXPECT_EQ(f.ClampPosition(-5), 0);
    EXPECT_EQ(f.ClampPosition(20000), 10000);
    // An absolute focuser gets the target itself, limited to 0 .. MaxStep, and not a distance.
    f.MoveToPosition(20000);
    EXPECT_EQ(f.moves.back(), 10000);
    // Without a known MaxStep there is no range to limit to, and even the lower end at 0 is
    // dropped.
    f.Caps.MaxStep = 0;
    EXPECT_EQ(f.ClampPosition(-5), -5);
    f.ResetFocuserCaps();
    EXPECT_EQ(f.Position, 0);
    EXPECT_FALSE(f.Caps.Absolute);
}

// Supplies only what the abstract base demands; the lookups tested below are the base class's own.
class TTestWheel : public TAstroFilterWheel
{
public:
    std::string Description() override { return "wheel"; }
    void Connect() override {}
    void Disconnect() override {}
    bool Connected() override { return true; }
    int32_t GetPosition() override { return 0; }
    void SetPosition(int32_t) override {}
};

TEST(FilterWheel, NamesAndOffsets)
{
    TTestWheel w;
    w.Names = {"L", "R", "G"};
    // One offset fewer than there are names, so filter 2 has none and must read as 0.
    w.FocusOffsets = {0, 0};
    EXPECT_EQ(w.FilterCount(), 3);
    EXPECT_EQ(w.FilterName(1), "R");
    EXPECT_EQ(w.FilterName(3), "");
    EXPECT_EQ(w.FilterName(-1), "");
    // Offsets that are all zero count as none at all.
    EXPECT_FALSE(w.HasFocusOffsets());
    w.FocusOffsets = {0, -40};
    EXPECT_TRUE(w.HasFocusOffsets());
    EXPECT_EQ(w.FocusOffset(1), -40);
    EXPECT_EQ(w.FocusOffset(2), 0);
    EXPECT_EQ(w.DeviceKind(), TDeviceKind::dkFilterWheel);
}

class TTestMount : public TAstroMount
{
public:
    std::string Description() override { return "mount"; }
    void Connect() override {}
    void Disconnect() override {}
    bool Connected() override { return true; }
    TMountStatus ReadStatus() override { return {}; }
    void SlewTo(double, double) override {}
    void SyncTo(double, double) override {}
    void AbortSlew() override {}
    void MoveAxis(TMoveDir, bool, int32_t) override {}
    void PulseGuide(TMoveDir, int32_t) override {}
    void SetTracking(bool) override {}
    void SetTrackingRate(int32_t) override {}
    void Park() override {}
    void Unpark() override {}
    void FindHome() override {}
};

TEST(Mount, CoordinatesOfTheMountsEpoch)
{
    TTestMount m;
    EXPECT_TRUE(std::isnan(m.Caps.SiteLatitude));
    EXPECT_TRUE(std::isnan(m.Caps.GuideRateDec));
    EXPECT_EQ(m.DeviceKind(), TDeviceKind::dkMount);
    double ra = 5.5, dec = 20;
    m.FromMountCoords(ra, dec);
    m.ToMountCoords(ra, dec);
    EXPECT_EQ(ra, 5.5); // of the date already: untouched
    EXPECT_EQ(dec, 20);

    m.Caps.UsesJ2000 = true;
    // The expected values come from the same precession to the present moment, so the test holds
    // on whatever day it runs.
    double pra = 5.5, pdec = 20;
    PrecessJ2000ToNow(pra, pdec);
    m.FromMountCoords(ra, dec);
    EXPECT_NEAR(ra, pra, 1e-9); // the same clock to within the call's microseconds
    EXPECT_NEAR(dec, pdec, 1e-9);
    m.ToMountCoords(ra, dec);
    // The tolerance is wider than above because the errors of both conversions add up.
    EXPECT_NEAR(ra, 5.5, 1e-8);
    EXPECT_NEAR(dec, 20, 1e-8);
    double nra = std::nan(""), ndec = 10;
    // UsesJ2000 is still on here. One NaN is enough for the pair to be skipped, so the valid
    // declination is not precessed either.
    m.FromMountCoords(nra, ndec);
    EXPECT_EQ(ndec, 10); // NaN coordinates are left alone
}

} // namespace
