// Collimation analyses on seeded frames with a known truth (CollimationFixture.h): the shadow
// offset of defocused stars in mono, RGB and Bayer, the focus errors of Bahtinov and tri-Bahtinov
// patterns with their signs, then one made image for every failure text, and bad frames.

#include "capture/stacking/uCollimation.h"

#include "capture/stacking/tests/CollimationFixture.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace
{

using namespace capture;
using namespace capture::test;

const char* ColourName(TStarColour c)
{
    return c == TStarColour::Mono ? "mono" : c == TStarColour::Rgb ? "RGB" : "Bayer";
}

TEST(Collimation, DefocusedStarGivesShadowOffsetAndSize)
{
    struct TCase
    {
        TStarColour Colour;
        TDefocusTruth Truth;
        uint32_t Seed;
    };
    const TCase cases[] = {
        {TStarColour::Mono, {128, 120, 60, 22, 0, 0}, 1},
        {TStarColour::Mono, {130.3, 121.6, 60, 22, 2.3, -1.7}, 2},
        {TStarColour::Mono, {100.5, 140.25, 45, 20, -4.6, 3.2}, 3},
        {TStarColour::Rgb, {127.7, 118.2, 55, 18, -3.1, 0.8}, 4},
        {TStarColour::Bayer, {126.4, 129.9, 58, 24, 1.4, 2.6}, 5},
        {TStarColour::Bayer, {131.0, 124.0, 50, 15, -0.6, -3.9}, 6},
    };
    for (const TCase& c : cases)
    {
        const TDefocusTruth& t = c.Truth;
        SCOPED_TRACE(::testing::Message() << ColourName(c.Colour) << " shadow " << t.DX << ", " << t.DY);
        const TQVFrame frame = MakeDefocusedStar(256, 256, t, c.Colour, {1000, 20, c.Seed});
        TDefocusResult r;
        ASSERT_TRUE(AnalyseDefocusedStar(frame, r)) << r.Msg;
        EXPECT_TRUE(r.Ok);
        EXPECT_EQ(r.Msg, "");
        EXPECT_NEAR(r.DX, t.DX, 0.1);
        EXPECT_NEAR(r.DY, t.DY, 0.1);
        EXPECT_NEAR(r.Ratio, t.Ri / t.Ro, 0.01);
        EXPECT_NEAR(r.Outer.R, t.Ro, 0.5);
        // The Bayer box mean moves every feature half a pixel towards the upper left.
        const double shift = c.Colour == TStarColour::Bayer ? -0.5 : 0.0;
        EXPECT_NEAR(r.Outer.CX, t.CX + shift, 0.1);
        EXPECT_NEAR(r.Outer.CY, t.CY + shift, 0.1);
        EXPECT_NEAR(r.Offset, std::hypot(r.DX, r.DY), 1e-12);
        EXPECT_NEAR(r.OffsetPct, 100 * r.Offset / r.Outer.R, 1e-12);
        EXPECT_GT(r.Outer.N, 150);
        EXPECT_GT(r.Inner.N, 150);
    }
}

TEST(Collimation, BahtinovFocusErrorAndItsSign)
{
    struct TCase
    {
        double Middle, Spread, Error;
        uint32_t Seed;
    };
    // Horizontal middle spike with the crossing below it (growing y): positive.
    const TCase cases[] = {{0, 30, 2.5, 1},   {0, 30, -1.8, 2},  {0, 24, 0, 3},        {37, 30, 3.3, 4},
                           {90, 36, -2.2, 5}, {128, 28, 1.1, 6}, {163.5, 30, -4.0, 7}, {12, 20, 0.6, 8}};
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "middle " << c.Middle << " error " << c.Error);
        const double cx = 300.4, cy = 250.7;
        const TQVFrame frame =
            MakeSpikeStar(640, 512, cx, cy, BahtinovSpikes(cx, cy, c.Middle, c.Spread, c.Error), {1000, 15, c.Seed});
        TBahtinovResult r;
        ASSERT_TRUE(AnalyseBahtinov(frame, r)) << r.Msg;
        EXPECT_NEAR(r.FocusError, c.Error, 0.1);
        EXPECT_NEAR(r.Spread, c.Spread, 0.5);
        EXPECT_NEAR(r.CrossX, cx, 0.5);
        EXPECT_NEAR(r.CrossY, cy, 0.5);
        EXPECT_NEAR(std::fabs(collimation::AngleDiffDeg(collimation::LineAngleDeg(r.Lines[1]), c.Middle)), 0, 0.2);
        EXPECT_EQ(r.CX, std::floor(r.CX));
        EXPECT_EQ(r.Radius, 256);
    }
    // Broad, long spikes light about 45,000 pixels of the window: the raised threshold keeps the
    // brightest and the pattern is still measured, less closely (points near the other spikes
    // are left out of each fit, and broad spikes lose more of them).
    std::vector<TSpikeLine> broad = BahtinovSpikes(500, 500, 70, 30, -1.3, 20000, 400);
    for (TSpikeLine& l : broad)
        l.Sigma = 3;
    TBahtinovResult r;
    ASSERT_TRUE(AnalyseBahtinov(MakeSpikeStar(1000, 1000, 500, 500, broad, {1000, 15, 9}), r)) << r.Msg;
    EXPECT_NEAR(r.FocusError, -1.3, 0.3);
    EXPECT_EQ(r.Radius, 400);
}

TEST(Collimation, TriBahtinovSetsAndDeviations)
{
    struct TCase
    {
        double Rotation, Spread;
        double Errors[3];
        uint32_t Seed;
    };
    const TCase cases[] = {{10, 30, {1.5, -0.8, 0.3}, 1},
                           {0, 26, {0, 0, 0}, 2},
                           {47, 30, {-2.0, 2.4, 1.0}, 3},
                           {25, 34, {3.0, 3.0, 3.0}, 4}};
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "rotation " << c.Rotation);
        const double cx = 400.2, cy = 380.6;
        const TQVFrame frame = MakeSpikeStar(
            800, 760, cx, cy, TriBahtinovSpikes(cx, cy, c.Rotation, c.Spread, c.Errors), {1000, 15, c.Seed});
        TTriBahtinovResult r;
        ASSERT_TRUE(AnalyseTriBahtinov(frame, r)) << r.Msg;
        const double mean = (c.Errors[0] + c.Errors[1] + c.Errors[2]) / 3;
        EXPECT_NEAR(r.MeanError, mean, 0.1);
        // Sets come ordered by their middle angle: rotation, rotation + 60 (set 2), + 120 (set 1).
        const int order[3] = {0, 2, 1};
        for (int i = 0; i < 3; ++i)
        {
            const int k = order[i];
            SCOPED_TRACE(::testing::Message() << "set " << k);
            EXPECT_NEAR(r.Sets[i].MiddleAngle, std::fmod(c.Rotation + 120 * k, 180.0), 0.3);
            EXPECT_NEAR(r.Sets[i].FocusError, c.Errors[k], 0.1);
            EXPECT_NEAR(r.Deviation[i], c.Errors[k] - mean, 0.1);
            EXPECT_NEAR(r.Sets[i].Spread, c.Spread, 0.5);
            EXPECT_NEAR(r.Sets[i].CrossX, cx, 0.5);
            EXPECT_NEAR(r.Sets[i].CrossY, cy, 0.5);
        }
    }
}

// Spikes of one line set at the given angles, all crossing at (cx, cy).
std::vector<TSpikeLine> SpikesAt(double cx, double cy, std::initializer_list<double> angles, double halfLength = 300)
{
    std::vector<TSpikeLine> spikes;
    for (double a : angles)
        spikes.push_back({cx, cy, a, halfLength, 3000});
    return spikes;
}

// A Bahtinov pattern whose middle spike passes through the crossing.
std::vector<TSpikeLine> Sets(double cx, double cy, std::initializer_list<double> middles, double spread = 20)
{
    std::vector<TSpikeLine> spikes;
    for (double m : middles)
        for (const TSpikeLine& l : BahtinovSpikes(cx, cy, m, spread, 0))
            spikes.push_back(l);
    return spikes;
}

TEST(Collimation, EveryFailureTextHasAnImage)
{
    enum TKind
    {
        kDefocus,
        kBahtinov,
        kTri
    };
    struct TCase
    {
        const char* What;
        TKind Kind;
        TQVFrame Frame;
        std::string Text;
    };
    const TNoise noisy{1000, 15, 7}, clean{1000, 0, 7};
    TQVFrame hotPixel = MakeDefocusedStar(160, 160, {80, 80, 40, 0, 0, 0}, TStarColour::Mono, noisy, 400);
    hotPixel.Pixels[size_t(80 + 30) * 160 + 80] = 65535;
    // Only an arc of the pupil is lit, and the darkest spot lies on the far side of it: seen from
    // there no edge is within the ring's radius.
    TQVFrame farArc = MakeFrame(200, 200, TStarColour::Mono);
    Render(farArc, TStarColour::Mono, noisy,
           [](int32_t x, int32_t y)
           {
               const double dx = x - 100.0, dy = y - 100.0, d = std::hypot(dx, dy);
               if (d < 50 && d >= 44 && std::fabs(std::atan2(dy, dx)) < M_PI / 3)
                   return 20000.0;
               if (std::hypot(dx + 30, dy) < 8)
                   return 0.0;
               return d < 44 ? 2000.0 : 0.0;
           });
    std::vector<TCase> cases;
    auto add = [&](const char* what, TKind kind, TQVFrame frame, const TResourceString& text) {
        cases.push_back({what, kind, std::move(frame), text.Text});
    };
    using namespace capture::utxtprocess;
    add("empty", kDefocus, TQVFrame{}, rsnoframe);
    add("31 wide", kDefocus, MakeDefocusedStar(31, 64, {15, 32, 12, 4, 0, 0}, TStarColour::Mono, noisy), rsnoframe);
    add("31 high", kDefocus, MakeDefocusedStar(64, 31, {32, 15, 12, 4, 0, 0}, TStarColour::Mono, noisy), rsnoframe);
    add("32 x 32 blank", kDefocus, MakeDefocusedStar(32, 32, {}, TStarColour::Mono, noisy), rsstarisnotbrightenough);
    add("blank", kDefocus, MakeDefocusedStar(128, 128, {}, TStarColour::Mono, noisy), rsstarisnotbrightenough);
    add("at the edge", kDefocus, MakeDefocusedStar(160, 160, {42, 80, 40, 14, 0, 0}, TStarColour::Mono, noisy),
        rsstarisneartheframeedge);
    add("focused", kDefocus, MakeDefocusedStar(128, 128, {64, 64, 5, 0, 0, 0}, TStarColour::Mono, noisy),
        rsstarisnotdefocusedenough);
    add("hot pixel on a faint disc", kDefocus, hotPixel, rstheouteredgecouldnotbe);
    add("no obstruction", kDefocus, MakeDefocusedStar(160, 160, {80, 80, 50, 0, 0, 0}, TStarColour::Mono, noisy),
        rssecondaryshadowisnotvisibledefocus);
    add("lit arc far from the darkest spot", kDefocus, farArc, rsthesecondaryshadowcouldnotbe);
    add("shadow nearly as large as the disc", kDefocus,
        MakeDefocusedStar(160, 160, {80, 80, 50, 47, 0, 0}, TStarColour::Mono, noisy),
        rssecondaryshadowhasanimplausiblesize);
    add("63 wide", kBahtinov, MakeSpikeStar(63, 128, 31, 64, {}, noisy), rsnoframe);
    add("63 high", kTri, MakeSpikeStar(128, 63, 64, 31, {}, noisy), rsnoframe);
    add("64 x 64 blank", kBahtinov, MakeSpikeStar(64, 64, 32, 32, {}, noisy, 0), rsstarisnotbrightenough);
    add("blank", kBahtinov, MakeSpikeStar(128, 128, 64, 64, {}, noisy, 0), rsstarisnotbrightenough);
    add("blank", kTri, MakeSpikeStar(128, 128, 64, 64, {}, noisy, 0), rsstarisnotbrightenough);
    add("sharp star, no spikes", kBahtinov, MakeSpikeStar(256, 256, 128, 128, {}, clean, 30000, 1.0),
        rsdiffractionspikesarenotvisible);
    // A wide halo gives every angle of the projection the same strong peak, so a missing spike
    // stands out against the median.
    add("two spikes on a halo", kBahtinov,
        MakeSpikeStar(400, 400, 200, 200, SpikesAt(200, 200, {10, 80}), noisy, 3000, 60), rsthreespikesarenotvisibleis);
    add("two sets of a tri-Bahtinov on a halo", kTri,
        MakeSpikeStar(600, 600, 300, 300, Sets(300, 300, {10, 130}), noisy, 3000, 60), rsnotalldspikesarevisible);
    // Each spike lies within 4 px of its neighbour over its whole length.
    add("short spikes 5 degrees apart", kBahtinov,
        MakeSpikeStar(256, 256, 128, 128,
                      {{128, 128, 40, 22, 3000, 0.5}, {128, 128, 45, 22, 3000, 0.5}, {128, 128, 120, 22, 3000, 0.5}},
                      clean, 30000, 1.0),
        rsthespikescouldnotbefitted);
    add("eight close spikes and one apart", kTri,
        MakeSpikeStar(600, 600, 300, 300, SpikesAt(300, 300, {0, 5, 10, 15, 20, 25, 30, 35, 107}), noisy),
        rsthespikesdonotformthe);
    add("sets 90 degrees apart", kTri, MakeSpikeStar(600, 600, 300, 300, Sets(300, 300, {0, 90, 135}), noisy),
        rsthespikesetsdonotmatch);
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.What);
        std::string msg;
        bool ok = true;
        if (c.Kind == kDefocus)
        {
            TDefocusResult r;
            ok = AnalyseDefocusedStar(c.Frame, r);
            msg = r.Msg;
            EXPECT_EQ(ok, r.Ok);
        }
        else if (c.Kind == kBahtinov)
        {
            TBahtinovResult r;
            ok = AnalyseBahtinov(c.Frame, r);
            msg = r.Msg;
        }
        else
        {
            TTriBahtinovResult r;
            ok = AnalyseTriBahtinov(c.Frame, r);
            msg = r.Msg;
        }
        EXPECT_FALSE(ok);
        if (c.Text.find("%d") != std::string::npos)
            EXPECT_EQ(msg, "not all 9 spikes are visible, is the mask on?");
        else
            EXPECT_EQ(msg, c.Text);
    }
}

TEST(Collimation, ParallelOuterSpikesAreRefused)
{
    // Fitted spikes come out exactly parallel only from degenerate pictures, so the set evaluation
    // is checked on its own: parallel outer lines, then a crossing on the normal's side.
    const TBahtinovLine a{0, -5, 1, 0, 1}, mid{0, 0, 1, 0, 1}, b{0, 5, -1, 0, 1};
    TBahtinovSet set;
    std::string msg;
    EXPECT_FALSE(collimation::EvaluateMaskSet(a, mid, b, 0, 1, set, msg));
    EXPECT_EQ(msg, utxtprocess::rstheouterspikesareparallel.Text);
    const double c = std::cos(0.3), s = std::sin(0.3);
    const TBahtinovLine o1{4, 2, c, s, 1}, o2{4, 2, c, -s, 1};
    msg.clear();
    ASSERT_TRUE(collimation::EvaluateMaskSet(o1, mid, o2, 0, 1, set, msg));
    EXPECT_NEAR(set.CrossX, 4, 1e-12);
    EXPECT_NEAR(set.FocusError, 2, 1e-12);
    EXPECT_NEAR(set.Spread, 2 * 0.3 * 180 / M_PI, 1e-9);
    EXPECT_EQ(msg, "");
}

TEST(Collimation, BadFramesEndWithATextAndNoCrash)
{
    const TNoise noisy{1000, 15, 9};
    TQVFrame saturated = MakeFrame(200, 200, TStarColour::Mono);
    std::fill(saturated.Pixels.begin(), saturated.Pixels.end(), uint16_t(65535));
    TQVFrame oneRow = MakeFrame(4000, 1, TStarColour::Mono);
    TQVFrame cut = MakeDefocusedStar(160, 160, {80, 80, 40, 14, 0, 0}, TStarColour::Mono, noisy);
    cut.Pixels.resize(100); // a size that its samples do not fill
    // Two defocused stars: the larger disc is measured.
    TQVFrame two = MakeDefocusedStar(300, 200, {80, 100, 50, 18, 1.5, -2.0}, TStarColour::Mono, noisy);
    const TQVFrame small = MakeDefocusedStar(300, 200, {230, 100, 30, 10, 0, 0}, TStarColour::Mono, noisy);
    for (size_t i = 0; i < two.SampleCount(); ++i)
        two.Pixels[i] = uint16_t(std::min(65535, int(two.Pixels[i]) + int(small.Pixels[i]) - 1000));
    struct TCase
    {
        const char* What;
        const TQVFrame* Frame;
        std::string Defocus, Mask;
    };
    using namespace capture::utxtprocess;
    const TCase cases[] = {
        {"saturated", &saturated, rsstarisnotbrightenough.Text, rsstarisnotbrightenough.Text},
        {"one row", &oneRow, rsnoframe.Text, rsnoframe.Text},
        {"samples missing", &cut, rsnoframe.Text, rsnoframe.Text},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.What);
        TDefocusResult d;
        TBahtinovResult b;
        TTriBahtinovResult t;
        EXPECT_FALSE(AnalyseDefocusedStar(*c.Frame, d));
        EXPECT_EQ(d.Msg, c.Defocus);
        EXPECT_FALSE(AnalyseBahtinov(*c.Frame, b));
        EXPECT_EQ(b.Msg, c.Mask);
        EXPECT_FALSE(AnalyseTriBahtinov(*c.Frame, t));
        EXPECT_EQ(t.Msg, c.Mask);
    }
    TDefocusResult d;
    ASSERT_TRUE(AnalyseDefocusedStar(two, d)) << d.Msg;
    EXPECT_NEAR(d.Outer.R, 50, 0.5);
    EXPECT_NEAR(d.DX, 1.5, 0.1);
    EXPECT_NEAR(d.DY, -2.0, 0.1);
    // A second, fainter star beside a Bahtinov pattern leaves the pattern's centre and error alone.
    std::vector<TSpikeLine> spikes = BahtinovSpikes(250, 250, 20, 30, 1.5);
    TQVFrame pair = MakeSpikeStar(500, 500, 250, 250, spikes, noisy);
    const TQVFrame other = MakeSpikeStar(500, 500, 420, 90, {}, {0, 0, 1}, 8000, 2.0);
    for (size_t i = 0; i < pair.SampleCount(); ++i)
        pair.Pixels[i] = uint16_t(std::min(65535, int(pair.Pixels[i]) + int(other.Pixels[i])));
    TBahtinovResult b;
    ASSERT_TRUE(AnalyseBahtinov(pair, b)) << b.Msg;
    EXPECT_EQ(b.CX, 250);
    EXPECT_EQ(b.CY, 250);
    EXPECT_NEAR(b.FocusError, 1.5, 0.1);
    // A result record is reset by the next call.
    TDefocusResult reused = d;
    EXPECT_FALSE(AnalyseDefocusedStar(saturated, reused));
    EXPECT_EQ(reused.Outer.R, 0);
    EXPECT_EQ(reused.DX, 0);
}

} // namespace
