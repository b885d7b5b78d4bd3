// The engine's sky conditions in a virtual night against astropy: the start waits until the Sun
// sets below its limit or the target rises above its own, the lights end at dawn (only while the
// Sun rises) and when the target sets, and the engine's visibility of a target agrees with
// astropy's altitude. Site 50° N 14° E, the night of 2025-12-09; a target at RA 7 h, Dec +20°
// (J2000) that rises in the evening and sets after dawn.
#include "capture/sequencer/tests/FakeSeqHost.h"
#include "capture/sequencer/uSeqEngine.h"
#include "capture/sky/core/uAstroCalc.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

using namespace capture;
using capture::test::TFakeSeqHost;

namespace
{

constexpr double kLat = 50, kLon = 14, kRa = 7, kDec = 20;
constexpr double kSampleStart = 46000.625; // 15:00 UTC
constexpr double kSpanMin = 1080, kStepMin = 1;

struct TSample
{
    double Day, Sun, Target;
};

// astropy's altitudes, sampled once for the whole program.
const std::vector<TSample>& Oracle()
{
    static const std::vector<TSample> samples = []
    {
        char args[5][32];
        std::snprintf(args[0], sizeof args[0], "%.0f", kLat);
        std::snprintf(args[1], sizeof args[1], "%.0f", kLon);
        std::snprintf(args[2], sizeof args[2], "%.6f", kSampleStart);
        std::snprintf(args[3], sizeof args[3], "%.0f", kSpanMin);
        std::snprintf(args[4], sizeof args[4], "%.0f", kStepMin);
        const auto r = orvo::testing::RunTool({orvo::testing::Python(),
                                               orvo::testing::SourcePath("capture/sequencer/tests/sky_oracle.py"),
                                               args[0], args[1], "7", "20", args[2], args[3], args[4]},
                                              {}, 60000);
        std::vector<TSample> out;
        std::istringstream in(r.Output);
        std::string line;
        while (std::getline(in, line))
        {
            TSample s{};
            if (std::sscanf(line.c_str(), "%lf %lf %lf", &s.Day, &s.Sun, &s.Target) == 3)
                out.push_back(s);
        }
        return out;
    }();
    return samples;
}

// The first moment after `from` at which the chosen altitude crosses `limit` in the given
// direction, interpolated between samples; NaN when it does not.
double Crossing(bool sun, double limit, bool rising, double from)
{
    const auto& s = Oracle();
    for (size_t i = 1; i < s.size(); ++i)
    {
        if (s[i].Day <= from)
            continue;
        const double a = sun ? s[i - 1].Sun : s[i - 1].Target;
        const double b = sun ? s[i].Sun : s[i].Target;
        if (rising ? (a < limit && b >= limit) : (a >= limit && b < limit))
            return s[i - 1].Day + (s[i].Day - s[i - 1].Day) * (limit - a) / (b - a);
    }
    return std::nan("");
}

double OracleTargetAltitude(double day)
{
    const auto& s = Oracle();
    const size_t i = size_t(std::llround((day - kSampleStart) * 1440 / kStepMin));
    return i < s.size() ? s[i].Target : std::nan("");
}

struct TNight
{
    orvo::testing::TTempDir dir;
    TVirtualWaitClock clock;
    TFakeSeqHost host{clock, dir.Path()};
    TSeqEngine engine{host};

    explicit TNight(double utcStart)
    {
        host.UtcStart = utcStart;
        host.Latitude = kLat;
        host.Longitude = kLon;
        host.MountOn = true;
        double ra = kRa, dec = kDec;
        PrecessJ2000ToNow(ra, dec); // the mount reports positions of the date
        host.Ra = host.TargetRa = ra;
        host.Dec = host.TargetDec = dec;
    }
    // Ticks once a virtual second until the predicate holds; the moment (UTC) it first held.
    double RunUntil(const std::function<bool()>& done, int64_t maxMs)
    {
        for (int64_t t = 0; t < maxMs; t += 1000)
        {
            engine.Tick();
            if (done())
                return host.NowUtc();
            host.Advance(1000, 250);
        }
        return std::nan("");
    }
};

TSeqStep Lights(double exposure, int32_t count)
{
    TSeqStep s = DefaultSeqStep();
    s.FrameType = TSeqFrameType::sfLight;
    s.Exposure = exposure;
    s.Count = count;
    return s;
}

TSequence BaseSequence(bool withTarget)
{
    TSequence seq;
    seq.Options.ConfirmTypeChange = false;
    seq.Steps = {Lights(60, 400)};
    if (withTarget)
    {
        TSeqTarget t = DefaultSeqTarget();
        t.CoordRA = "07 00 00";
        t.CoordDec = "+20 00 00";
        t.MinAlt = 0;
        seq.Targets = {t};
    }
    return seq;
}

constexpr double kMinute = 1.0 / 1440;

} // namespace

TEST(SeqEngineSky, OracleCoversTheNight)
{
    ASSERT_EQ(Oracle().size(), size_t(kSpanMin / kStepMin) + 1);
}

TEST(SeqEngineSky, StartWaitsForTheSunOrTheTarget)
{
    ASSERT_FALSE(Oracle().empty());
    struct TCase
    {
        const char* name;
        double utcStart;
        bool sun;
        bool withTarget;
    };
    const TCase cases[] = {
        {"Sun below -12", 46000.625, true, false},
        {"target above 30 (target list)", 46000.75, false, true},
        {"target above 30 (mount position)", 46000.75, false, false},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TNight night(c.utcStart);
        TSequence seq = BaseSequence(c.withTarget);
        seq.Steps[0].Count = 2;
        if (c.sun)
        {
            seq.Options.StartSunOn = true;
            seq.Options.StartSunAlt = -12;
        }
        else
        {
            seq.Options.StartTgtOn = true;
            seq.Options.StartTgtAlt = 30;
        }
        std::string message;
        ASSERT_TRUE(night.engine.Start(seq, message)) << message;
        night.engine.Tick();
        // The reason names the altitude now, to a tenth of a degree.
        const std::string& status = night.engine.StatusText;
        double shown = std::nan("");
        const char* prefix = c.sun ? "Waiting for start: Sun " : "Waiting for start: target at altitude ";
        ASSERT_EQ(status.rfind(prefix, 0), 0u) << status;
        std::sscanf(status.c_str() + std::strlen(prefix), "%lf", &shown);
        const double expectedNow = c.sun ? Oracle()[0].Sun : OracleTargetAltitude(c.utcStart);
        EXPECT_NEAR(shown, expectedNow, 0.1) << status;

        const double started =
            night.RunUntil([&] { return night.engine.Phase != TSeqPhase::spWaitStart; }, 8 * 3600000);
        const double expected = Crossing(c.sun, c.sun ? -12 : 30, !c.sun, c.utcStart);
        ASSERT_FALSE(std::isnan(expected));
        EXPECT_NEAR((started - expected) / kMinute, 0, 1.0) << "start at " << started;
    }
}

TEST(SeqEngineSky, LightsEndAtDawnAndWhenTheTargetSets)
{
    struct TCase
    {
        const char* name;
        double utcStart;
        bool sun;
        const char* logged;
    };
    const TCase cases[] = {
        {"dawn", 46001.17, true, "Sequence: light frames finished – dawn (Sun -1"},
        {"target setting", 46001.17, false, "Sequence: light frames finished – target dropped to "},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TNight night(c.utcStart);
        TSequence seq = BaseSequence(false);
        if (c.sun)
        {
            seq.Options.StopSunOn = true;
            seq.Options.StopSunAlt = -12;
        }
        else
        {
            seq.Options.StopTgtOn = true;
            seq.Options.StopTgtAlt = 30;
        }
        std::string message;
        ASSERT_TRUE(night.engine.Start(seq, message)) << message;
        const double ended = night.RunUntil([&] { return night.engine.LightsFinished; }, 4 * 3600000);
        const double expected = Crossing(c.sun, c.sun ? -12 : 30, c.sun, c.utcStart);
        ASSERT_FALSE(std::isnan(expected));
        // Checked between frames: at most one frame and its overhead late.
        EXPECT_GE((ended - expected) / kMinute, -0.5);
        EXPECT_LE((ended - expected) / kMinute, 1.5);
        bool found = false;
        for (const std::string& l : night.host.Logs)
            found = found || l.rfind(c.logged, 0) == 0;
        EXPECT_TRUE(found) << c.logged;
    }
}

TEST(SeqEngineSky, SunAboveTheLimitInTheEveningDoesNotEndTheRun)
{
    TNight night(46000.625); // Sun at -0.5° and setting
    TSequence seq = BaseSequence(false);
    seq.Steps[0].Count = 10;
    seq.Options.StopSunOn = true;
    seq.Options.StopSunAlt = -6;
    std::string message;
    ASSERT_TRUE(night.engine.Start(seq, message)) << message;
    ASSERT_FALSE(std::isnan(night.RunUntil([&] { return !night.engine.IsActive(); }, 3600000)));
    EXPECT_FALSE(night.engine.LightsFinished);
    EXPECT_EQ(night.engine.FramesDone, 10);
}

TEST(SeqEngineSky, TargetUpAgreesWithAstropy)
{
    TNight night(kSampleStart);
    TSequence seq = BaseSequence(true);
    seq.Targets[0].MinAlt = 30;
    std::string message;
    ASSERT_TRUE(night.engine.Start(seq, message)) << message;
    int32_t compared = 0, up = 0;
    for (const TSample& s : Oracle())
    {
        if (std::fabs(s.Target - 30) < 0.05)
            continue; // closer to the limit than the two computations agree
        const bool engineUp = night.engine.TargetUp(0, s.Day, s.Day + 1.0 / 24);
        EXPECT_EQ(engineUp, s.Target >= 30) << "at " << s.Day << ", astropy " << s.Target;
        ++compared;
        up += engineUp;
    }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(up, 300);
    EXPECT_LT(up, compared - 300);
}
