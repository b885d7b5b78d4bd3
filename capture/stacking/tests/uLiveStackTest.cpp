// The stacker base objects and the live stacker on seeded star-field sequences: the gate and the
// shared reference with real threads and a virtual clock, alignment of shifts, turns and a meridian
// flip, the rejection rules and their texts, noise of the stack, pixel rejection, drop accumulation,
// the float FITS result (fitsverify, astropy), and the state file (layout read by an independent
// Python reader, resume equal to an uninterrupted run, damaged files).

#include "capture/stacking/uLiveStack.h"

#include "StarFieldFixture.h"
#include "platform/classlib/Exception.h"
#include "platform/os/Files.h"
#include "platform/os/Threads.h"
#include "testing/OrvoTesting.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <thread>

namespace
{

using namespace capture;
using namespace capture::testing;
using orvo::testing::TTempDir;

// Time that stands still until a test moves it, so a gate timeout happens exactly where the test
// wants it. The value is atomic because the threads waiting at the gate can read it while the test
// thread advances it.
class TVirtualClock final : public IStackClock
{
public:
    int64_t NowMs() const override { return now_.load(); }
    void Advance(int64_t ms) { now_ += ms; }

private:
    std::atomic<int64_t> now_{1000};
};

// A clock that runs 100,000 times faster than the wall clock: two minutes pass in about 1 ms.
class TFastClock final : public IStackClock
{
public:
    int64_t NowMs() const override
    {
        // One real microsecond counts as 100 virtual milliseconds, so one real millisecond (1000
        // us) reads as 100,000 ms. The value moves in steps of 100.
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
                   .count() *
               100;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Polls about once per millisecond on the real clock, whatever clock the stacker uses. The
// predicate runs before the deadline check, so it is called at least once, and it is not called
// again after it has returned true. Callers rely on that when they pass TakePreview, which hands
// out a preview once.
template <class Pred> bool WaitFor(Pred pred, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The function returns void because ASSERT_TRUE needs that. A failed assertion leaves just this
// helper: the calling test goes on and reads whatever state the stacker has then.
void WaitIdle(TLiveStacker& s)
{
    ASSERT_TRUE(WaitFor([&] { return s.IsIdle(); })) << "the stack thread did not finish";
}

// Hands in one frame and waits until it is processed, so that the status belongs to this frame and
// no frame is dropped for arriving too early. The frame is a copy, which lets tests feed the same
// one again. It does not suit members of a gate: it would wait for one channel before the other
// channel has its frame.
TStackStatus Feed(TLiveStacker& s, TQVFrame f)
{
    s.Consume(f);
    WaitIdle(s);
    TStackStatus st;
    s.GetStatus(st);
    return st;
}

// ---- gate and shared reference ------------------------------------------------------------------

struct TMembers
{
    // The threads capture this object, so it has to stay in place and be joined before it is
    // destroyed. Results has its full size from the start: each thread writes its own element and
    // nothing is reallocated under it. The elements are read after Join; Finished is atomic and
    // may be read while the threads run.
    std::vector<platform::TThread> Threads;
    std::vector<int> Results;
    std::atomic<int> Finished{0};

    // -1 marks a member that has not come back from the gate, distinct from the verdicts 0 and 1.
    explicit TMembers(size_t n) : Results(n, -1) {}
    void Start(TStackGate& gate, size_t i, bool ok)
    {
        // The gate is captured by reference and must outlive the threads; index and vote are
        // copied, because the caller's values may be gone when the thread starts.
        Threads.push_back(platform::StartThread(
            [this, &gate, i, ok]
            {
                Results[i] = gate.Done(ok) ? 1 : 0;
                ++Finished;
            }));
    }
    void Join()
    {
        for (auto& t : Threads)
            t.Join();
    }
};

TEST(StackGate, MembersReturnTogetherWithOneVerdict)
{
    struct Case
    {
        const char* name;
        bool third; // the verdict of the last member
        int want;
    };
    for (const Case& c : {Case{"all succeed", true, 1}, Case{"one fails", false, 0}})
    {
        SCOPED_TRACE(c.name);
        // Nobody advances this clock, so the third member and not a timeout must be what releases
        // the gate.
        TVirtualClock clock;
        TStackGate gate(clock);
        gate.Arm(3);
        TMembers m(3);
        m.Start(gate, 0, true);
        m.Start(gate, 1, true);
        // Gives the two threads time to reach the gate. On a slow machine Finished is still 0, so
        // a late start cannot make the check fail wrongly.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(m.Finished.load(), 0) << "the first two wait for the third";
        EXPECT_TRUE(gate.Busy());
        m.Start(gate, 2, c.third);
        m.Join();
        // The verdict is shared: in the second case the first two members voted true and still get
        // 0, because the third voted false.
        EXPECT_EQ(m.Results, std::vector<int>(3, c.want));
        EXPECT_FALSE(gate.Busy());
    }
}

TEST(StackGate, MissingMemberTimesOutAndCancelReleases)
{
    TVirtualClock clock;
    TStackGate gate(clock);
    gate.Arm(3);
    {
        TMembers m(2);
        m.Start(gate, 0, true);
        m.Start(gate, 1, true);
        // Both threads should be waiting at the gate before the clock moves.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // One virtual second short of the limit. The real sleep after it gives the waiting threads
        // the chance to look at the new time and, if the limit were applied too early, to leave.
        clock.Advance(TStackGate::kWaitMs - 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        EXPECT_EQ(m.Finished.load(), 0) << "still inside the two minutes";
        // Now kWaitMs + 1000 ms have passed since the cycle was armed. The clock does not move by
        // itself, so Join returns only if the waiting threads notice this jump.
        clock.Advance(2000);
        m.Join();
        // Both members voted true, yet a cycle whose third member never came ends with 0 for those
        // that did come.
        EXPECT_EQ(m.Results, std::vector<int>(2, 0));
    }
    EXPECT_FALSE(gate.Busy());
    gate.Arm(2); // a fresh cycle
    {
        TMembers m(2);
        m.Start(gate, 0, true);
        m.Start(gate, 1, true);
        m.Join();
        EXPECT_EQ(m.Results, std::vector<int>(2, 1));
    }
    // This cycle also lacks its third member, but the clock is left alone: Cancel alone has to
    // release the two waiting threads, with the verdict 0.
    gate.Arm(3);
    {
        TMembers m(2);
        m.Start(gate, 0, true);
        m.Start(gate, 1, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gate.Cancel();
        m.Join();
        EXPECT_EQ(m.Results, std::vector<int>(2, 0));
    }
}

// Exchange returns false when the caller's stars became the reference and true when an earlier
// caller's were there already. In both cases the two output lists hold the reference that is valid
// afterwards.
TEST(StackSharedRef, FirstCallerBecomesTheReference)
{
    TStackSharedRef ref;
    // The X values 1, 7 and 20 tell the lists apart in the checks below.
    const TStarArray a = {{1, 2, 3, 4, 5, 6, false}}, ai = {{7, 8, 9, 10, 11, 12, false}};
    const TStarArray b = {{20, 30, 1, 1, 1, 1, true}};
    TStarArray rs, ri;
    EXPECT_FALSE(ref.Exchange(a, ai, 640, 480, rs, ri));
    EXPECT_EQ(rs.size(), 1u);
    EXPECT_EQ(ref.Width(), 640);
    // The second caller's stars and its 100 x 100 size are ignored: it gets back X = 1 and X = 7
    // from the first caller, and the width stays 640.
    EXPECT_TRUE(ref.Exchange(b, {}, 100, 100, rs, ri));
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].X, 1);
    ASSERT_EQ(ri.size(), 1u);
    EXPECT_EQ(ri[0].X, 7);
    EXPECT_EQ(ref.Width(), 640);
    // After Clear the next caller is the first again, so the list b that was passed over before
    // now becomes the reference.
    ref.Clear();
    EXPECT_FALSE(ref.Exchange(b, {}, 100, 100, rs, ri));
    EXPECT_EQ(rs[0].X, 20);
}

// ---- live stacker -------------------------------------------------------------------------------

constexpr int32_t kW = 600, kH = 400;
constexpr int32_t kSmallW = 400, kSmallH = 300;

// The star list uses the fixed seed 99, so frames of one size share the same sky whatever seed is
// passed; the argument goes to the frame's own seed. Tests depend on this when they align Sky(2)
// to Sky(1) or take Sky(1).Stars as the true positions.
TFieldParams Sky(uint32_t seed, const TStackTransform& t = {}, int32_t w = kW, int32_t h = kH)
{
    TFieldParams spec;
    spec.Width = w;
    spec.Height = h;
    spec.Noise = 8;
    spec.Seed = seed;
    spec.T = t;
    // The number of stars follows the area: 70 for 600 x 400, and 70 * 120000 / 240000 = 35 for
    // 400 x 300. The 64-bit factor keeps the product from overflowing for larger frames.
    spec.Stars = RandomStars(int32_t(70 * int64_t(w) * h / (kW * kH)), w, h, 99, 1.5e4, 3e5, 1.6, 24, 20);
    return spec;
}

// The common base of the tests. Options that are not set here keep the defaults of TStackSettings,
// and a test switches on what it examines.
TStackSettings Settings(TStackAlign align)
{
    TStackSettings s;
    s.Align = align;
    s.Kappa = 3;
    s.OutputScale = 1;
    return s;
}

// The result holds for kW x kH frames, whose centre is (299.5, 199.5). The translation is taken at
// the origin and not at the centre, so it can be large: a turn of 180 degrees with tx = 2.4 gives
// 299.5 + 299.5 + 2.4 = 601.4.
TStackTransform Turn(double degrees, double tx, double ty)
{
    const double r = degrees * M_PI / 180;
    // A turn about the frame centre followed by the shift.
    const double a = std::cos(r), b = std::sin(r), cx = (kW - 1) / 2.0, cy = (kH - 1) / 2.0;
    return {a, b, cx - (a * cx - b * cy) + tx, cy - (b * cx + a * cy) + ty};
}

TEST(LiveStacker, RecoversShiftsTurnsAndAMeridianFlip)
{
    struct Case
    {
        const char* name;
        TStackAlign align;
        TStackTransform t;
    };
    const Case cases[] = {{"shift", TStackAlign::saTranslation, {1, 0, 12.3, -7.6}},
                          {"turn", TStackAlign::saRotation, Turn(1.5, 5.2, 3.1)},
                          {"meridian flip", TStackAlign::saRotation, Turn(180, 2.4, -1.7)},
                          // Too far turned for the offset vote: only the triangle matcher's similarity,
                          // turned round into reference-to-frame form, finds it.
                          {"large turn", TStackAlign::saRotation, Turn(25, 40.5, -22.25)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TLiveStacker s(Settings(c.align));
        s.RequestReset();
        TStackStatus st = Feed(s, MakeStarField(Sky(1)));
        ASSERT_EQ(st.Stacked, 1) << st.Text;
        // The same stars with another noise seed, moved by the known transform, which the status
        // must then report.
        st = Feed(s, MakeStarField(Sky(2, c.t)));
        ASSERT_EQ(st.Stacked, 2) << st.Text;
        EXPECT_NEAR(st.TX, c.t.TX, 0.05);
        EXPECT_NEAR(st.TY, c.t.TY, 0.05);
        const double turn = st.Rotation - std::atan2(c.t.B, c.t.A) * 180 / M_PI;
        // Angles are compared modulo a full circle. For the meridian flip the expected value is
        // +180, and a measured -179.999 differs from it by -359.999; the remainder turns that into
        // 0.001.
        EXPECT_NEAR(std::remainder(turn, 360.0), 0, 0.01) << st.Rotation;
        EXPECT_NEAR(st.Scale, 1, 1e-3);
        // rfind with start position 0 matches at the beginning only, so this is a prefix test that
        // leaves the number of matches open.
        EXPECT_EQ(st.Text.rfind("OK, matches ", 0), 0u) << st.Text;
        EXPECT_GT(st.Pairs, 20);
    }
}

// A frame with a colour mosaic goes in and a stack of three planes comes out. The unequal plane
// gains make neighbouring mosaic pixels differ in brightness, and the alignment has to cope with
// that.
TEST(LiveStacker, BayerFramesStackInColour)
{
    TLiveStacker s(Settings(TStackAlign::saTranslation));
    s.RequestReset();
    TFieldParams spec = Sky(1);
    spec.Bayer = true;
    spec.PlaneGain[0] = 0.7;
    spec.PlaneGain[2] = 0.5;
    for (TFieldStar& star : spec.Stars)
        star.Sigma = 2.2; // binned 2 x 2 for detection: still a few detection pixels wide
    ASSERT_EQ(Feed(s, MakeStarField(spec)).Stacked, 1);
    spec.Seed = 2;
    spec.T = {1, 0, 6.5, -4.25};
    const TStackStatus st = Feed(s, MakeStarField(spec));
    ASSERT_EQ(st.Stacked, 2) << st.Text;
    EXPECT_EQ(st.Planes, 3);
    // The tolerance is twice that of the mono test. Detection works on the 2 x 2 binned picture,
    // where the shift of 6.5 pixels is just 3.25 detection pixels.
    EXPECT_NEAR(st.TX, 6.5, 0.1);
    EXPECT_NEAR(st.TY, -4.25, 0.1);
    TQVFrame preview;
    ASSERT_TRUE(s.TakePreview(preview));
    EXPECT_EQ(preview.Planes, 3);
    EXPECT_EQ(preview.SensorType, TSensorType::stColor);
    EXPECT_EQ(preview.FrameNumber, 2);
}

// Each block has its own stacker, and the exact texts are compared because they are what the
// status reports about a frame.
TEST(LiveStacker, FrameRulesAndTheirTexts)
{
    {
        SCOPED_TRACE("too few stars, then the reference");
        TLiveStacker s(Settings(TStackAlign::saRotation));
        s.RequestReset();
        // The stack thread carries out the reset, so the status is read after it has finished.
        WaitIdle(s);
        TStackStatus st;
        s.GetStatus(st);
        EXPECT_EQ(st.Text, "Waiting for the reference frame");
        TFieldParams few = Sky(1);
        few.Stars.resize(2);
        st = Feed(s, MakeStarField(few));
        EXPECT_EQ(st.Text, "Rejected: too few stars (2)");
        EXPECT_EQ(st.Rejected, 1);
        // A rejected frame does not become the reference. The frame fed next takes that place, and
        // until then there is no preview.
        EXPECT_EQ(st.Stacked, 0);
        TQVFrame preview;
        EXPECT_FALSE(s.TakePreview(preview));
        st = Feed(s, MakeStarField(Sky(2)));
        EXPECT_EQ(st.Stacked, 1);
        // The reference frame has nothing to be matched with and reports its own star count, here
        // the 70 stars that Sky places in a full-size frame.
        EXPECT_EQ(st.Text, "OK, matches 70");
        EXPECT_TRUE(s.TakePreview(preview));
        EXPECT_EQ(preview.Width, kW);
        // A preview is handed out once; the next one needs a new rendering.
        EXPECT_FALSE(s.TakePreview(preview)) << "nothing new";
    }
    {
        SCOPED_TRACE("no alignment");
        TLiveStacker s(Settings(TStackAlign::saNone));
        s.RequestReset();
        TFieldParams empty = Sky(1);
        empty.Stars.clear();
        // Without alignment no stars are needed, so even an empty sky can be the reference.
        EXPECT_EQ(Feed(s, MakeStarField(empty)).Text, "OK, no alignment");
        const TStackStatus st = Feed(s, MakeStarField(Sky(2, {1, 0, 30, 0})));
        EXPECT_EQ(st.Stacked, 2);
        // The 30 pixel shift of the second frame is neither measured nor a reason to reject it.
        EXPECT_EQ(st.TX, 0);
    }
    {
        SCOPED_TRACE("frame size, reset, shift limit, FWHM limit");
        TStackSettings set = Settings(TStackAlign::saTranslation);
        set.MaxShift = 10;
        set.FwhmLimit = 2;
        TLiveStacker s(set);
        s.RequestReset();
        EXPECT_EQ(Feed(s, MakeStarField(Sky(1))).Stacked, 1);
        // The reference fixes width and number of planes. The narrower frame and the one with
        // three planes break this in different ways and get the same text.
        TFieldParams other = Sky(2);
        other.Width = 500;
        EXPECT_EQ(Feed(s, MakeStarField(other)).Text,
                  "Rejected: frame size differs from the reference (reset the stack)");
        TFieldParams colour = Sky(2);
        colour.Planes = 3;
        EXPECT_EQ(Feed(s, MakeStarField(colour)).Text,
                  "Rejected: frame size differs from the reference (reset the stack)");
        EXPECT_EQ(Feed(s, MakeStarField(Sky(3, {1, 0, 1, 1}))).Stacked, 2);
        // The limit counts from the last accepted frame at (1, 1), which gives 30 px. Counted from
        // the reference it would be the length of (31, 1), about 31 px. The rejected place is
        // remembered for the next frame.
        EXPECT_EQ(Feed(s, MakeStarField(Sky(4, {1, 0, 31, 1}))).Text, "Rejected: shift 30 px > 10 px");
        // The second frame at the new place agrees with the first: accepted, the new shift origin.
        TStackStatus st = Feed(s, MakeStarField(Sky(5, {1, 0, 31.4, 1.2})));
        // (31.4, 1.2) is still about 30 px from the last accepted frame but just 0.45 px from the
        // rejected one. Two frames that agree mean that the telescope really moved, not that one
        // alignment went wrong.
        EXPECT_EQ(st.Stacked, 3) << st.Text;
        // Measured from the new origin (31.4, 1.2) this shift is about 0.6 px. From the old origin
        // it would be 31 px and rejected.
        EXPECT_EQ(Feed(s, MakeStarField(Sky(6, {1, 0, 32, 1}))).Stacked, 4);

        const double refFwhm = st.RefFwhm;
        // Same place as the last accepted frame, so the star width is what decides.
        TFieldParams blurred = Sky(7, {1, 0, 32, 1});
        // 2.2 times the width lies above the limit of 2 times the reference.
        for (TFieldStar& star : blurred.Stars)
            star.Sigma *= 2.2;
        st = Feed(s, MakeStarField(blurred));
        EXPECT_EQ(st.Stacked, 4);
        EXPECT_EQ(st.Text.rfind("Rejected: FWHM ", 0), 0u) << st.Text;
        EXPECT_NE(st.Text.find(" > 2.0 \xC3\x97 reference"), std::string::npos) << st.Text;
        // Undoes the factor 2.2 first, so the stars are 1.8 times their original width and not 1.8
        // times the blurred one. That is below the limit, and the measured FWHM must lie between
        // 1.5 and 2 times the reference.
        for (TFieldStar& star : blurred.Stars)
            star.Sigma = star.Sigma / 2.2 * 1.8;
        st = Feed(s, MakeStarField(blurred));
        EXPECT_EQ(st.Stacked, 5) << st.Text;
        EXPECT_LT(st.Fwhm, 2 * refFwhm);
        EXPECT_GT(st.Fwhm, 1.5 * refFwhm);

        // No preview has been taken from this stacker yet, so one is waiting here. The reset has
        // to discard it together with the stack.
        s.RequestReset();
        WaitIdle(s);
        TQVFrame preview;
        EXPECT_FALSE(s.TakePreview(preview));
        st = Feed(s, MakeStarField(other));
        EXPECT_EQ(st.Stacked, 1) << "after the reset the new size is the reference";
        EXPECT_EQ(st.Width, 500);
        EXPECT_TRUE(s.TakePreview(preview));
    }
    {
        SCOPED_TRACE("an error while processing");
        TStackSettings set = Settings(TStackAlign::saNone);
        // A size factor of 1000 asks for 600000 x 400000 pixels. The error is raised on the stack
        // thread and must end as a status text and one rejected frame, with the thread still
        // running.
        set.OutputScale = 1000;
        TLiveStacker s(set);
        s.RequestReset();
        const TStackStatus st = Feed(s, MakeStarField(Sky(1)));
        EXPECT_EQ(st.Text, "Error: frame size 600000 x 400000 x 1 not supported");
        EXPECT_EQ(st.Rejected, 1);
        TQVFrame none = MakeStarField(Sky(2));
        none.Empty();
        EXPECT_TRUE(s.Consume(none)) << "a frame without a picture is passed over";
        // There is no wait before this check: a frame without a picture does not reach the thread,
        // and the counters stay as they were.
        EXPECT_TRUE(s.IsIdle());
        TStackStatus after;
        s.GetStatus(after);
        EXPECT_EQ(after.Rejected, 1);
        EXPECT_EQ(after.Stacked, 0);
    }
}

// Frames at the edge of what star detection can handle must give a normal rejection with the right
// count, whether they are tiny, of one single value or completely saturated.
TEST(LiveStacker, FramesWithoutUsableStars)
{
    auto flat = [](int32_t w, int32_t h, uint16_t v)
    {
        TQVFrame f;
        f.SetSize(w, h, 1);
        // Filled up to SampleCount, the part of the pixel buffer that belongs to the frame.
        std::fill(f.Pixels.begin(), f.Pixels.begin() + ptrdiff_t(f.SampleCount()), v);
        return f;
    };
    TFieldParams one = Sky(4);
    one.Stars.resize(1);
    struct Case
    {
        const char* name;
        TQVFrame frame;
        const char* text;
    };
    Case cases[] = {{"15 px", flat(15, 15, 900), "Rejected: too few stars (0)"},
                    {"flat", flat(200, 100, 900), "Rejected: too few stars (0)"},
                    {"fully saturated", flat(200, 100, 65535), "Rejected: too few stars (0)"},
                    {"one star", MakeStarField(one), "Rejected: too few stars (1)"}};
    // One stacker serves all four cases. None of the frames is accepted, so none becomes a
    // reference against which the next one could fail for its size.
    TLiveStacker s(Settings(TStackAlign::saRotation));
    s.RequestReset();
    for (Case& c : cases)
        EXPECT_EQ(Feed(s, c.frame).Text, c.text) << c.name;
    // Without alignment a 15-pixel frame is a picture like any other.
    TLiveStacker n(Settings(TStackAlign::saNone));
    n.RequestReset();
    const TStackStatus st = Feed(n, cases[0].frame);
    EXPECT_EQ(st.Stacked, 1);
    EXPECT_EQ(st.Width, 15);
}

TEST(LiveStacker, ChannelsShareOneReferenceAndOneGate)
{
    TFieldParams otherSky = Sky(3);
    // Another star seed than the 99 in Sky: a field of the same density in which no true match
    // exists.
    otherSky.Stars = RandomStars(70, kW, kH, 1234, 1.5e4, 3e5, 1.6, 24, 20);
    {
        SCOPED_TRACE("shared reference");
        // Declared before the stackers and so destroyed after them, because they are given its
        // address. The gate further down is placed in the same way.
        TStackSharedRef ref;
        TLiveStacker a(Settings(TStackAlign::saRotation)), b(Settings(TStackAlign::saRotation)),
            c(Settings(TStackAlign::saRotation));
        for (TLiveStacker* s : {&a, &b, &c})
        {
            s->SetSharedRef(&ref);
            s->RequestReset();
        }
        // Channel a comes first and its stars become the reference for all three. The order of
        // these calls decides that.
        EXPECT_EQ(Feed(a, MakeStarField(Sky(1))).Stacked, 1);
        const TStackStatus st = Feed(b, MakeStarField(Sky(2, {1, 0, 4.4, -3.3})));
        // This is the first frame of channel b, but it already has a shift: it was aligned to the
        // stars of channel a instead of becoming a reference itself.
        EXPECT_EQ(st.Stacked, 1) << st.Text;
        EXPECT_NEAR(st.TX, 4.4, 0.05);
        EXPECT_NEAR(st.TY, -3.3, 0.05);
        TStarArray fromA, fromB;
        a.CopyReferenceStars(fromA);
        b.CopyReferenceStars(fromB);
        ASSERT_FALSE(fromB.empty());
        EXPECT_EQ(fromA[0].X, fromB[0].X) << "the channel aligns to the shared stars";
        // A first frame that does not fit the shared reference has its own text, different from
        // the one for a later frame that does not fit the channel's own stack, which the next
        // block checks.
        const std::string text = Feed(c, MakeStarField(otherSky)).Text;
        EXPECT_EQ(text.rfind("Rejected: alignment to the reference failed (matches ", 0), 0u) << text;
    }
    {
        SCOPED_TRACE("alignment failure");
        TLiveStacker s(Settings(TStackAlign::saRotation));
        s.RequestReset();
        Feed(s, MakeStarField(Sky(1)));
        const std::string text = Feed(s, MakeStarField(otherSky)).Text;
        EXPECT_EQ(text.rfind("Rejected: alignment failed (matches ", 0), 0u) << text;
    }
    {
        SCOPED_TRACE("gate");
        TStackGate gate;
        TLiveStacker l(Settings(TStackAlign::saRotation)), r(Settings(TStackAlign::saRotation));
        for (TLiveStacker* s : {&l, &r})
        {
            s->SetGate(&gate);
            s->RequestReset();
        }
        // The resets are finished before the gate is armed, so that the armed cycle contains the
        // two frames and nothing else.
        WaitIdle(l);
        WaitIdle(r);
        TFieldParams few = Sky(2);
        few.Stars.resize(2);
        gate.Arm(2);
        TQVFrame good = MakeStarField(Sky(1)), bad = MakeStarField(few);
        // Both frames are handed in before either channel is waited for. The thread of l stays at
        // the gate until r has voted, so waiting for l first would not end normally.
        l.Consume(good);
        r.Consume(bad);
        WaitIdle(l);
        WaitIdle(r);
        TStackStatus ls, rs;
        l.GetStatus(ls);
        r.GetStatus(rs);
        // The frame of l was good but is given up because its partner failed, so that the channels
        // keep the same number of frames. The channel at fault shows its own reason instead.
        EXPECT_EQ(ls.Text, "Rejected: incomplete filter sequence");
        EXPECT_EQ(ls.Stacked, 0);
        EXPECT_EQ(rs.Text, "Rejected: too few stars (2)");
        // The next complete sequence is stacked, the left channel's frame as its new reference.
        gate.Arm(2);
        TQVFrame good2 = MakeStarField(Sky(5));
        l.Consume(good);
        r.Consume(good2);
        WaitIdle(l);
        WaitIdle(r);
        l.GetStatus(ls);
        r.GetStatus(rs);
        EXPECT_EQ(ls.Stacked, 1) << ls.Text;
        EXPECT_EQ(rs.Stacked, 1) << rs.Text;
    }
}

// Consume does not wait for the stack thread. How many frames are dropped depends on timing, so
// the test asks for at least one and checks the sum: stacked, rejected and dropped frames must add
// up to the six handed in.
TEST(LiveStacker, FramesArrivingFasterThanProcessedAreDropped)
{
    TLiveStacker s(Settings(TStackAlign::saRotation));
    s.RequestReset();
    std::vector<TQVFrame> frames;
    for (uint32_t i = 0; i < 6; ++i)
        frames.push_back(MakeStarField(Sky(i + 1, {1, 0, 0.5 * i, 0})));
    // Handed in back to back: the thread is still on one frame while the next ones replace each other.
    for (TQVFrame& f : frames)
        s.Consume(f);
    WaitIdle(s);
    TStackStatus st;
    s.GetStatus(st);
    EXPECT_GE(st.Dropped, 1);
    EXPECT_EQ(st.Stacked + st.Rejected + st.Dropped, 6);
    // A reset while frames wait: the waiting frame is discarded and the next one is the reference.
    s.Consume(frames[0]);
    s.RequestReset();
    s.Consume(frames[1]);
    WaitIdle(s);
    s.GetStatus(st);
    EXPECT_EQ(st.Stacked, 1);
    // At least one frame was dropped before the reset, so 0 shows that the reset also clears the
    // counters.
    EXPECT_EQ(st.Dropped, 0);
}

// The mean of the stack arrays in a state file, read at the documented offsets.
std::vector<float> StackMean(TLiveStacker& s, const TTempDir& dir)
{
    // The state file holds the mean as floats. The preview has whole-number pixels and would hide
    // part of the small noise values the tests measure.
    const std::string name = dir / "mean.qvstack";
    EXPECT_TRUE(s.SaveState(name));
    TStackState st;
    DecodeStackState(orvo::testing::ReadTextFile(name), st);
    return st.Mean;
}

// Standard deviation of a single plane as the root of mean square minus squared mean. The border
// is left out on all four sides, and both dimensions must be larger than twice the border, or
// there is no pixel to divide by.
double Deviation(const std::vector<float>& v, int32_t w, int32_t h, int32_t border)
{
    double sum = 0, sq = 0;
    int64_t n = 0;
    for (int32_t y = border; y < h - border; ++y)
        for (int32_t x = border; x < w - border; ++x)
        {
            const double a = v[size_t(y) * size_t(w) + size_t(x)];
            sum += a;
            sq += a * a;
            ++n;
        }
    const double mean = sum / double(n);
    return std::sqrt(sq / double(n) - mean * mean);
}

// A starless frame has nothing but sky and noise, so the deviation over the picture is the noise
// of the stack.
TEST(LiveStacker, StackNoiseFallsWithTheSquareRootOfTheFrames)
{
    TTempDir dir;
    TLiveStacker s(Settings(TStackAlign::saNone));
    s.RequestReset();
    TFieldParams spec = Sky(1, {}, kSmallW, kSmallH);
    spec.Stars.clear();
    spec.Noise = 20;
    const std::pair<int32_t, int32_t> checks[] = {{1, 1}, {4, 4}, {16, 16}};
    int32_t fed = 0;
    for (const auto& [n, _] : checks)
    {
        // The stack keeps growing between the checks: 1, then 3 more, then 12 more frames. Saving
        // the state for a measurement must therefore leave the running stack unchanged.
        while (fed < n)
        {
            // Each frame needs its own noise. With a repeated seed the noise would be the same
            // picture every time and would not average out.
            spec.Seed = uint32_t(100 + fed);
            Feed(s, MakeStarField(spec));
            ++fed;
        }
        const double sigma = Deviation(StackMean(s, dir), kSmallW, kSmallH, 2);
        // The expected values are 20, 10 and 5, each with a tolerance of one tenth; for 16 frames
        // that is 5 +/- 0.5.
        EXPECT_NEAR(sigma, 20 / std::sqrt(double(n)), 0.1 * 20 / std::sqrt(double(n))) << n << " frames";
    }
}

TEST(LiveStacker, PixelRejectionRemovesTrailsAndHotPixels)
{
    const std::vector<std::pair<int32_t, int32_t>> hot2 = {{50, 60}, {300, 250}, {451, 333}};
    const std::vector<std::pair<int32_t, int32_t>> hot7 = {{70, 300}, {500, 100}, {222, 111}};
    const TFieldTrail trail{20, 30, 580, 370, 1.2, 3000};
    // Both runs get the same ten frames with the same seeds, so a difference between the results
    // comes from the rejection switch alone.
    auto run = [&](bool reject, std::vector<int32_t>& rejectedPerFrame)
    {
        TStackSettings set = Settings(TStackAlign::saNone);
        set.Reject = reject;
        TLiveStacker s(set);
        s.RequestReset();
        for (uint32_t i = 0; i < 10; ++i)
        {
            TFieldParams spec = Sky(200 + i);
            spec.Stars.clear();
            spec.Noise = 15;
            // Frame 2 is the third one, too early for rejection; frame 7 has seven samples before
            // it at each pixel.
            if (i == 2)
                spec.HotPixels = hot2;
            if (i == 7)
                spec.HotPixels = hot7;
            if (i == 7)
                spec.Trails = {trail};
            rejectedPerFrame.push_back(Feed(s, MakeStarField(spec)).RejectedPixels);
        }
        TTempDir dir;
        return StackMean(s, dir);
    };
    std::vector<int32_t> withCounts, withoutCounts;
    const std::vector<float> with = run(true, withCounts), without = run(false, withoutCounts);
    // Frames 0 to 3 bring a pixel to at most four samples.
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(withCounts[size_t(i)], 0) << "no pixel is rejected before it has 5 samples";
    // The trail covers far more pixels than the three hot ones, so most of this count comes from
    // the trail.
    EXPECT_GT(withCounts[7], 500);
    EXPECT_LT(withCounts[8], 200); // the few noise outliers of a clean frame
    EXPECT_EQ(withoutCounts[7], 0);
    // Along the trail's core and on the hot pixels of frame 7 the stack keeps the sky.
    for (int32_t k = 0; k <= 100; ++k)
    {
        const int32_t x = int32_t(std::lround(20 + 5.6 * k)), y = int32_t(std::lround(30 + 3.4 * k));
        const size_t i = size_t(y) * kW + size_t(x);
        EXPECT_NEAR(with[i], 1000, 30) << x << " " << y;
        // One frame in ten contributes a tenth of its excess. A mean above 1150 over a sky of 1000
        // thus means more than 1500 units of trail light in frame 7.
        EXPECT_GT(without[i], 1150) << x << " " << y;
    }
    // Frame 2's hot pixels came with 3 samples and stay; frame 7's are rejected.
    for (const auto& [x, y] : hot2)
    {
        const size_t i = size_t(y) * kW + size_t(x);
        // One sample of 60000 among ten gives 1000 + 5900 = 6900, with rejection as well. It also
        // shows that the normal samples after frame 2 were kept: had they been rejected, the mean
        // would have stayed at 1000 + 59000 / 3, about 20667.
        EXPECT_NEAR(with[i], 1000 + (60000 - 1000) / 10.0, 30);
        EXPECT_NEAR(without[i], 1000 + (60000 - 1000) / 10.0, 30);
    }
    for (const auto& [x, y] : hot7)
    {
        const size_t i = size_t(y) * kW + size_t(x);
        // The same disturbance at frame 7 leaves no trace with rejection and 6900 without it.
        EXPECT_NEAR(with[i], 1000, 30);
        EXPECT_NEAR(without[i], 1000 + (60000 - 1000) / 10.0, 30);
    }
}

TEST(LiveStacker, WeightsAndBackgroundNormalisation)
{
    TTempDir dir;
    TStackSettings set = Settings(TStackAlign::saTranslation);
    set.Weighting = 2;
    set.Normalize = true;
    TLiveStacker s(set);
    s.RequestReset();
    TFieldParams spec = Sky(1);
    // The first frame is the measure for the later ones, so its weight is 1 by definition.
    ASSERT_EQ(Feed(s, MakeStarField(spec)).Weight, 1);
    // Twice the noise: a quarter of the weight; 200 brighter sky: normalised away.
    spec.Seed = 2;
    // The reference has noise 8, so the weight should be near (8 / 16) squared = 0.25. The bounds
    // are wide because the noise estimates are coarse.
    spec.Noise = 16;
    spec.Sky = 1200;
    TStackStatus st = Feed(s, MakeStarField(spec));
    ASSERT_EQ(st.Stacked, 2) << st.Text;
    // (reference noise / noise) squared, the noises from whole-number MADs of the two frames.
    EXPECT_GT(st.Weight, 0.18);
    EXPECT_LT(st.Weight, 0.32);
    EXPECT_NEAR(st.BackgroundOffset, 200, 2);
    const std::vector<float> mean = StackMean(s, dir);
    double sum = 0;
    for (int32_t x = 0; x < kW; ++x)
        sum += mean[size_t(5) * kW + size_t(x)];
    // Without normalisation the brighter frame, at a weight of 0.25, would lift the sky to (1000 +
    // 0.25 * 1200) / 1.25 = 1040.
    EXPECT_NEAR(sum / kW, 1000, 3);
    // Wider stars weigh less as well: (reference FWHM / FWHM) squared.
    spec.Seed = 3;
    // Noise and sky go back to the values of the reference, so that the star width alone lowers
    // the weight. With 1.5 times the width it should come to about 1 / 2.25 = 0.44.
    spec.Noise = 8;
    spec.Sky = 1000;
    for (TFieldStar& star : spec.Stars)
        star.Sigma *= 1.5;
    st = Feed(s, MakeStarField(spec));
    ASSERT_EQ(st.Stacked, 3) << st.Text;
    EXPECT_NEAR(st.Weight, std::pow(st.RefFwhm / st.Fwhm, 2), 0.05);
    EXPECT_LT(st.Weight, 0.6);
}

// The gradient fit is applied to what leaves the stacker, the preview and the FITS file. The test
// changes the degree after the frames are stacked and checks both outputs.
TEST(LiveStacker, GradientRemovalInThePreviewAndTheSavedStack)
{
    TTempDir dir;
    TStackSettings set = Settings(TStackAlign::saTranslation);
    TLiveStacker s(set);
    s.RequestReset();
    TFieldParams spec = Sky(1);
    spec.GradX = 0.5; // 300 units across the frame
    Feed(s, MakeStarField(spec));
    spec.Seed = 2;
    spec.T = {1, 0, 1.5, 0.5};
    TStackStatus st = Feed(s, MakeStarField(spec));
    ASSERT_EQ(st.Stacked, 2);
    // No tiles: with the default settings no gradient is fitted, and the preview still shows the
    // slope.
    EXPECT_EQ(st.GradientTiles, 0);
    TQVFrame preview;
    ASSERT_TRUE(s.TakePreview(preview));
    // Medians of two columns near the edges: stars do not move them.
    auto edgeStep = [](const TQVFrame& f)
    {
        // Signed 32-bit values, so that the difference of the medians can be negative. Of the 320
        // rows the element with index 160 is taken, which nth_element puts in place without
        // sorting the rest.
        std::vector<int32_t> left, right;
        for (int32_t y = 40; y < 360; ++y)
        {
            left.push_back(f.Pixels[size_t(y) * size_t(f.Width) + 30]);
            right.push_back(f.Pixels[size_t(y) * size_t(f.Width) + size_t(f.Width) - 30]);
        }
        std::nth_element(left.begin(), left.begin() + 160, left.end());
        std::nth_element(right.begin(), right.begin() + 160, right.end());
        return double(right[160] - left[160]);
    };
    // The columns are number 30 and number 570, 540 apart, so a slope of 0.5 per pixel gives 270.
    EXPECT_NEAR(edgeStep(preview), 0.5 * (kW - 60), 30);

    // A new degree re-renders the preview without a new frame.
    set.GradientDegree = 1;
    s.ApplySettings(set);
    // The rendering happens on the stack thread after ApplySettings has returned, so the preview
    // is polled for. The earlier preview was already taken, so the first one that arrives here is
    // the new one.
    ASSERT_TRUE(WaitFor([&] { return s.TakePreview(preview); }));
    s.GetStatus(st);
    EXPECT_GT(st.GradientTiles, 40);
    // With nine tiles across, the outer centres are 600 - 66.7 = 533.3 pixels apart, which makes a
    // range of about 267.
    EXPECT_NEAR(st.GradientRange, 0.5 * (kW - kW / 9.0), 30); // between the outer tile centres
    EXPECT_NEAR(edgeStep(preview), 0, 10);

    ASSERT_TRUE(s.SaveFits(dir / "flat.fits", {}));
    const auto r = orvo::testing::RunTool(
        {orvo::testing::Python(), "-c",
         "import sys, numpy; from astropy.io import fits; d = fits.open(sys.argv[1])[0].data; "
         "print(round(float(numpy.median(d[40:360, -40:-20]) - numpy.median(d[40:360, 20:40]))))",
         dir / "flat.fits"});
    // Has to come before the conversion below: std::stoi throws on an error message from Python.
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_LT(std::abs(std::stoi(r.Output)), 10) << r.Output;
}

TEST(LiveStacker, DropAccumulationDoublesTheSize)
{
    TStackSettings set = Settings(TStackAlign::saTranslation);
    set.OutputScale = 2;
    TLiveStacker s(set);
    s.RequestReset();
    Feed(s, MakeStarField(Sky(1)));
    const TStackStatus st = Feed(s, MakeStarField(Sky(2, {1, 0, 3.5, -2.25})));
    ASSERT_EQ(st.Stacked, 2) << st.Text;
    EXPECT_EQ(st.Width, 2 * kW);
    EXPECT_EQ(st.Height, 2 * kH);
    // The shift is still given in pixels of the incoming frame, not in the doubled ones of the
    // output.
    EXPECT_NEAR(st.TX, 3.5, 0.05);
    TQVFrame preview;
    ASSERT_TRUE(s.TakePreview(preview));
    EXPECT_EQ(preview.Width, 2 * kW);
    EXPECT_EQ(preview.Height, 2 * kH);
    // The stars of the enlarged stack sit at (2x + 0.5, 2y + 0.5) of their reference position.
    TStarStats stats;
    const TStarArray found = DetectStars(preview, stats, 20, 6);
    const std::vector<TFieldStar> truth = Sky(1).Stars;
    // A pixel at x = 100 covers the output pixels 200 and 201, whose middle is 200.5. Detection
    // finds a limited number of stars in the preview, so the test counts those that lie within
    // 0.15 pixel of a true place.
    int32_t matched = 0;
    for (const TStar& f : found)
        for (const TFieldStar& t : truth)
            if (std::hypot(f.X - (2 * t.X + 0.5), f.Y - (2 * t.Y + 0.5)) < 0.15)
                ++matched;
    EXPECT_GE(matched, 15);

    // Holes (no drop reached them) take the mean of the covered pixels within two rows and columns:
    // a state with an uncovered block shows it filled at its rim and untouched inside.
    TTempDir dir;
    ASSERT_TRUE(s.SaveState(dir / "s.qvstack"));
    TStackState state;
    DecodeStackState(orvo::testing::ReadTextFile(dir / "s.qvstack"), state);
    std::string bytes = orvo::testing::ReadTextFile(dir / "s.qvstack");
    // The file has 154 bytes up to the stars, then 56 bytes per star, then the float arrays in the
    // order mean, M2, count, weight sum.
    const size_t meanAt = 154 + 56 * state.Stars.size();
    const size_t pixels = size_t(state.Width) * size_t(state.Height);
    // Skips mean and M2, one array each for the single plane of this stack, and the counts. With
    // three planes the first two would be three times as long.
    const size_t weightAt = meanAt + 4 * pixels * 2 + 4 * pixels;
    // memcpy, because the float's place in the byte string need not be aligned.
    auto setFloat = [&](size_t at, float v) { std::memcpy(bytes.data() + at, &v, 4); };
    for (int32_t y = 100; y < 110; ++y)
        for (int32_t x = 100; x < 110; ++x)
        {
            const size_t i = size_t(y) * size_t(state.Width) + size_t(x);
            // The mean is cleared along with the weight, so a hole that is not filled shows as 0
            // in the preview.
            setFloat(meanAt + 4 * i, 0);
            setFloat(weightAt + 4 * i, 0);
        }
    orvo::testing::WriteTextFile(dir / "holes.qvstack", bytes);
    // The same settings as the saved stack, size factor 2 included.
    TLiveStacker t(set);
    std::string error;
    ASSERT_TRUE(t.LoadState(dir / "holes.qvstack", error)) << error;
    ASSERT_TRUE(t.TakePreview(preview));
    auto at = [&](int32_t x, int32_t y) { return preview.Pixels[size_t(y) * size_t(preview.Width) + size_t(x)]; };
    // The block spans 100 to 109. From (100, 100) and (101, 108) the covered column 99 is at most
    // two away, so they are filled with sky. From (104, 105) the nearest covered pixel is five
    // away, so it stays 0.
    EXPECT_NEAR(at(100, 100), 1000, 20);
    EXPECT_NEAR(at(101, 108), 1000, 20);
    EXPECT_EQ(at(104, 105), 0);
}

TEST(LiveStacker, SavesAFloatFitsStack)
{
    TTempDir dir;
    TLiveStacker s(Settings(TStackAlign::saRotation));
    s.RequestReset();
    WaitIdle(s);
    // With nothing stacked both saves return false and must not leave an empty file behind.
    EXPECT_FALSE(s.SaveFits(dir / "empty.fits", {}));
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.fits"));
    EXPECT_FALSE(s.SaveState(dir / "empty.qvstack"));
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.qvstack"));
    TFieldParams spec = Sky(1);
    spec.Sky = 5; // noise below zero is written as 0
    // Two frames of 30 s give the 60.0 that astropy reads from TOTALEXP.
    spec.Exposure = 30;
    Feed(s, MakeStarField(spec));
    spec.Seed = 2;
    spec.T = {1, 0, 2.5, 1.5};
    ASSERT_EQ(Feed(s, MakeStarField(spec)).Stacked, 2);
    TFitsMeta meta;
    meta.Object = "M 31";
    ASSERT_TRUE(s.SaveFits(dir / "stack.fits", meta));
    const auto verify = orvo::testing::RunTool({"fitsverify", "-q", dir / "stack.fits"});
    EXPECT_EQ(verify.ExitCode, 0) << verify.Output;
    EXPECT_NE(verify.Output.find("OK"), std::string::npos) << verify.Output;
    const auto astropy = orvo::testing::RunTool(
        {orvo::testing::Python(), "-c",
         "import sys; from astropy.io import fits; h = fits.open(sys.argv[1])[0]; "
         "print(h.header['BITPIX'], h.header['STACKCNT'], h.header['TOTALEXP'], h.data.shape, h.data.min() >= 0)",
         dir / "stack.fits"});
    EXPECT_EQ(astropy.ExitCode, 0) << astropy.Output;
    // BITPIX -32 is the FITS code for 32-bit floats. astropy gives the shape as rows first, so a
    // 600 x 400 stack reads (400, 600).
    EXPECT_EQ(astropy.Output, "-32 2 60.0 (400, 600) True\n");
}

// ---- state file ---------------------------------------------------------------------------------

TStackSettings FullSettings()
{
    TStackSettings set = Settings(TStackAlign::saRotation);
    set.Reject = true;
    set.Normalize = true;
    set.Weighting = 2;
    return set;
}

// Frame i of a slowly drifting night. For i = 5 the turn is 1 degree, the shift (6.5, -3.5) and
// the sky 1025. The same i must give the same frame each time, because the resume test compares
// results byte for byte.
TFieldParams Sequence(uint32_t i, int32_t planes)
{
    // A smaller field keeps the state files small; the turn is about the origin.
    const double r = 0.2 * i * M_PI / 180;
    TFieldParams spec = Sky(10 + i, {std::cos(r), std::sin(r), 1.3 * i, -0.7 * i}, kSmallW, kSmallH);
    spec.Planes = planes;
    spec.PlaneGain[1] = 0.8;
    spec.PlaneGain[2] = 0.6;
    spec.Sky = 1000 + 5 * i;
    spec.Exposure = 20;
    return spec;
}

TEST(LiveStackState, ResumedStackContinuesLikeAnUninterruptedOne)
{
    for (int32_t planes : {1, 3})
    {
        SCOPED_TRACE(planes);
        TTempDir dir;
        TLiveStacker whole(FullSettings());
        whole.RequestReset();
        for (uint32_t i = 0; i < 6; ++i)
            ASSERT_EQ(Feed(whole, MakeStarField(Sequence(i, planes))).Stacked, int32_t(i + 1));

        TLiveStacker first(FullSettings());
        first.RequestReset();
        // Stops after four of the six frames. The resumed stacker gets frames 4 and 5, the same
        // ones that whole received last.
        for (uint32_t i = 0; i < 4; ++i)
            Feed(first, MakeStarField(Sequence(i, planes)));
        ASSERT_TRUE(first.SaveState(dir / "night.qvstack"));
        TLiveStacker resumed(FullSettings());
        std::string error;
        ASSERT_TRUE(resumed.LoadState(dir / "night.qvstack", error)) << error;
        TStackStatus st;
        resumed.GetStatus(st);
        EXPECT_EQ(st.Text, "Resuming from the saved state (4 frames)");
        EXPECT_EQ(st.Stacked, 4);
        EXPECT_EQ(st.Planes, planes);
        TQVFrame preview;
        EXPECT_TRUE(resumed.TakePreview(preview));
        for (uint32_t i = 4; i < 6; ++i)
            Feed(resumed, MakeStarField(Sequence(i, planes)));

        // Compared exactly and not within a tolerance: what the file restores has to be the
        // full-precision state.
        EXPECT_EQ(resumed.Transform(), whole.Transform());
        ASSERT_TRUE(whole.SaveState(dir / "whole.qvstack"));
        ASSERT_TRUE(resumed.SaveState(dir / "resumed.qvstack"));
        // A plain comparison inside EXPECT_TRUE, so that a difference does not print two binary
        // files. The bytes can be equal only if the file holds nothing that depends on the run,
        // such as the time of saving.
        EXPECT_TRUE(orvo::testing::ReadTextFile(dir / "whole.qvstack") ==
                    orvo::testing::ReadTextFile(dir / "resumed.qvstack"))
            << "the stacks differ";
        TStackStatus a, b;
        whole.GetStatus(a);
        resumed.GetStatus(b);
        EXPECT_EQ(a.TX, b.TX);
        EXPECT_EQ(a.Rotation, b.Rotation);
        EXPECT_EQ(a.Text, b.Text);
    }
}

// The reader prints lines of a key followed by values. Values of a repeated key are appended, and
// a key without values gets no entry. A failed run gives an incomplete map, which the checks then
// notice through Num.
std::map<std::string, std::vector<std::string>> ReadWithPython(const std::string& file, int* exitCode = nullptr)
{
    const auto r = orvo::testing::RunTool(
        {orvo::testing::Python(), orvo::testing::SourcePath("capture/stacking/tests/state_reader.py"), file});
    if (exitCode)
        *exitCode = r.ExitCode;
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream in(r.Output);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string key, w;
        words >> key;
        while (words >> w)
            out[key].push_back(w);
    }
    return out;
}

// A missing value becomes NaN, which equals nothing, so the comparison fails with a message
// instead of an access past the end.
double Num(const std::vector<std::string>& v, size_t i)
{
    return i < v.size() ? std::stod(v[i]) : std::nan("");
}

TEST(LiveStackState, LayoutReadByAnIndependentReader)
{
    for (int32_t planes : {1, 3})
    {
        SCOPED_TRACE(planes);
        TTempDir dir;
        TLiveStacker s(FullSettings());
        s.RequestReset();
        for (uint32_t i = 0; i < 3; ++i)
            Feed(s, MakeStarField(Sequence(i, planes)));
        TStackStatus st;
        s.GetStatus(st);
        ASSERT_TRUE(s.SaveState(dir / "a.qvstack"));
        TStarArray ref, iso;
        s.CopyReferenceStars(ref);
        s.CopyReferenceIsolated(iso);
        ASSERT_GE(iso.size(), 20u);
        const std::string bytes = orvo::testing::ReadTextFile(dir / "a.qvstack");
        TStackState decoded;
        DecodeStackState(bytes, decoded);

        auto py = ReadWithPython(dir / "a.qvstack");
        EXPECT_EQ(py["size"], (std::vector<std::string>{"400", "300", std::to_string(planes), "1"}));
        EXPECT_EQ(Num(py["counters"], 0), 3);
        // Three frames with an exposure of 20 each.
        EXPECT_EQ(Num(py["counters"], 2), 60);
        // Exact equality: the value must come through the file and the reader's printed text
        // without rounding.
        EXPECT_EQ(Num(py["counters"], 3), st.RefFwhm);
        EXPECT_EQ(Num(py["transform"], 2), st.TX);
        EXPECT_EQ(Num(py["transform"], 3), st.TY);
        EXPECT_EQ(Num(py["reference"], 0), 20);
        EXPECT_EQ(Num(py["stars"], 0), double(ref.size()));
        EXPECT_EQ(Num(py["stars"], 1), ref[0].X);
        EXPECT_EQ(Num(py["stars"], 4), ref[0].Flux);
        EXPECT_EQ(Num(py["stars"], 6), ref[0].FWHM);
        EXPECT_EQ(Num(py["background"], 1), decoded.RefBackground[1]);
        double sums[4] = {0, 0, 0, 0};
        const std::vector<float>* arrays[4] = {&decoded.Mean, &decoded.M2, &decoded.Count, &decoded.WeightSum};
        for (int32_t k = 0; k < 4; ++k)
        {
            for (float v : *arrays[k])
                sums[k] += v;
            // The tolerance is relative, because the order of adding changes the last digits of
            // such long sums.
            EXPECT_NEAR(Num(py["sums"], size_t(k)), sums[k], 1e-9 * std::fabs(sums[k])) << "array " << k;
        }
        EXPECT_EQ(decoded.Mean.size(), size_t(kSmallW * kSmallH * planes));
        EXPECT_EQ(Num(py["isolated"], 0), double(iso.size()));
        // Mean and M2 are stored per plane, count and weight sum once for all planes. One plane
        // makes 4 arrays or 1,920,000 bytes, three planes make 8 arrays or 3,840,000. After them
        // come the 4-byte number of isolated stars and 56 bytes for each.
        EXPECT_EQ(bytes.size(),
                  154 + 56 * ref.size() + 4 * size_t(kSmallW * kSmallH) * (2 * planes + 2) + 4 + 56 * iso.size());

        // Cut after the weight sums: loaded with an empty isolated list.
        const std::string cut = bytes.substr(0, bytes.size() - 4 - 56 * iso.size());
        orvo::testing::WriteTextFile(dir / "cut.qvstack", cut);
        // The reader reports -1 when the file ends before the isolated list, which differs from a
        // list with 0 entries.
        EXPECT_EQ(Num(ReadWithPython(dir / "cut.qvstack")["isolated"], 0), -1);
        TLiveStacker t(FullSettings());
        std::string error;
        ASSERT_TRUE(t.LoadState(dir / "cut.qvstack", error)) << error;
        TStarArray loadedIso, loadedRef;
        t.CopyReferenceIsolated(loadedIso);
        t.CopyReferenceStars(loadedRef);
        EXPECT_TRUE(loadedIso.empty());
        ASSERT_EQ(loadedRef.size(), ref.size());
        EXPECT_EQ(loadedRef[3].Y, ref[3].Y);
        EXPECT_EQ(loadedRef[3].Saturated, ref[3].Saturated);
        // The next frame aligns without refinement.
        const TStackStatus next = Feed(t, MakeStarField(Sequence(3, planes)));
        EXPECT_EQ(next.Stacked, 4) << next.Text;
        // The refinement pairs come from the isolated list, which is empty here, so the frame is
        // stacked on the first alignment alone.
        EXPECT_EQ(next.Pairs, 0);
    }
}

// Works on a copy, so the good file's bytes can be used for the next case. The four bytes at the
// offset must lie inside the string.
std::string Put32(std::string bytes, size_t at, int32_t v)
{
    std::memcpy(bytes.data() + at, &v, 4);
    return bytes;
}

TEST(LiveStackState, DamagedFilesLeaveAnEmptyStack)
{
    TTempDir dir;
    TLiveStacker s(FullSettings());
    s.RequestReset();
    Feed(s, MakeStarField(Sequence(0, 1)));
    ASSERT_TRUE(s.SaveState(dir / "good.qvstack"));
    const std::string good = orvo::testing::ReadTextFile(dir / "good.qvstack");
    TStackState st;
    DecodeStackState(good, st);
    const size_t arraysAt = 154 + 56 * st.Stars.size();
    // Four arrays of 4 * 400 * 300 bytes for the single plane; here the number of isolated stars
    // begins.
    const size_t tailAt = arraysAt + size_t(4) * kSmallW * kSmallH * 4;

    // Cut anywhere in the header, the stars and the arrays: the read-error text, never a crash.
    std::vector<size_t> cuts;
    // Starts at 6, the length of the magic, because a shorter file gets another error text. Each
    // length up to the first 8 bytes of the arrays is tried.
    for (size_t n = 6; n <= arraysAt + 8; ++n)
        cuts.push_back(n);
    // The middle of the file, one byte before the end of the arrays, and two bytes into the number
    // of isolated stars.
    for (size_t n : {tailAt / 2, tailAt - 1, tailAt + 2})
        cuts.push_back(n);
    for (size_t n : cuts)
    {
        try
        {
            DecodeStackState(good.substr(0, n), st);
            // Only the cut at tailAt + 2 may get here: the isolated list is optional, so a damaged
            // one does not stop the reading.
            EXPECT_GE(n, tailAt) << "a file cut at " << n << " was read";
        }
        catch (const platform::EInOutError& e)
        {
            EXPECT_STREQ(e.what(), "Stream read error") << n;
        }
    }

    struct Case
    {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // The offsets are 6 for the width, 10 for the height, 14 for the planes, 18 for the size
    // factor and 150 for the number of stars. The huge values have to be refused before memory is
    // requested for them: 0x7fffffff stars of 56 bytes would be about 120 GB.
    const Case cases[] = {
        {"wrong magic", "QVSTK2" + good.substr(6), "file is not a saved stack state"},
        {"shorter than the magic", "QVS", "file is not a saved stack state"},
        {"two planes", Put32(good, 14, 2), "Stream read error"},
        {"negative width", Put32(good, 6, -600), "Stream read error"},
        {"huge height", Put32(good, 10, 0x7fffffff), "Stream read error"},
        {"huge star count", Put32(good, 150, 0x7fffffff), "Stream read error"},
        {"negative star count", Put32(good, 150, -1), "Stream read error"},
        {"size factor 0", Put32(good, 18, 0), "Stream read error"},
        {"cut in the counts", good.substr(0, 5000), "Stream read error"},
    };
    // One stacker goes through all cases, so a failed load must also leave it fit for the next
    // one.
    TLiveStacker t(FullSettings());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        orvo::testing::WriteTextFile(dir / "bad.qvstack", c.bytes);
        std::string error;
        EXPECT_FALSE(t.LoadState(dir / "bad.qvstack", error));
        EXPECT_EQ(error, c.error);
        TStackStatus status;
        t.GetStatus(status);
        EXPECT_EQ(status.Stacked, 0);
        EXPECT_EQ(status.Text, "Waiting for the reference frame");
        TQVFrame preview;
        EXPECT_FALSE(t.TakePreview(preview));
        // Nothing was loaded, so there is nothing to save.
        EXPECT_FALSE(t.SaveState(dir / "none.qvstack"));
    }
    // A huge isolated count only drops the optional list.
    std::string bigM = Put32(good, tailAt, 0x7fffffff);
    DecodeStackState(bigM, st);
    EXPECT_TRUE(st.Isolated.empty());
    std::string error;
    // A file that cannot be opened gives an error text that names it, unlike the fixed texts for
    // damaged content.
    EXPECT_FALSE(t.LoadState(dir / "missing.qvstack", error));
    EXPECT_NE(error.find("missing.qvstack"), std::string::npos) << error;
}

TEST(LiveStackState, AFailedSaveKeepsTheLastGoodState)
{
    TTempDir dir;
    TLiveStacker s(FullSettings());
    s.RequestReset();
    Feed(s, MakeStarField(Sequence(0, 1)));
    const std::string name = dir / "night.qvstack";
    ASSERT_TRUE(s.SaveState(name));
    const std::string good = orvo::testing::ReadTextFile(name);
    // The stack now differs from the saved file, so a save that touched the old file would show in
    // the comparison at the end.
    Feed(s, MakeStarField(Sequence(1, 1)));
    // A file-size limit below the state's size makes the write fail part way, as a full disk does.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when the limit is passed. With the signal ignored, the
    // write returns an error that the code can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so the old value can be set again afterwards without special
    // rights.
    small.rlim_cur = good.size() / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool raised = false;
    try
    {
        s.SaveState(name);
    }
    catch (const platform::EInOutError& e)
    {
        raised = true;
        EXPECT_NE(std::string(e.what()).find("night.qvstack"), std::string::npos) << e.what();
    }
    // Limit and signal handling apply to the whole process and are restored before the checks, so
    // that later output and tests are not affected.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(raised);
    EXPECT_TRUE(orvo::testing::ReadTextFile(name) == good) << "the last good state was damaged";
    int32_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Folder()))
        ++files;
    // Only night.qvstack may be there, whether the new state was first written under another name
    // or not.
    EXPECT_EQ(files, 1) << "a temporary file was left behind";
}

TEST(LiveStackState, LoadThatDoesNotFinishInTime)
{
    TTempDir dir;
    {
        TLiveStacker s(FullSettings());
        s.RequestReset();
        Feed(s, MakeStarField(Sequence(0, 1)));
        ASSERT_TRUE(s.SaveState(dir / "good.qvstack"));
    }
    // The stack thread waits at the gate of a colour sequence (on a clock that stands still) while
    // the load waits on a clock that runs fast.
    TVirtualClock gateClock;
    TStackGate gate(gateClock);
    // Armed for two members, but just one stacker takes part, so its thread stays in the gate
    // until the gate is cancelled.
    gate.Arm(2);
    TFastClock fast;
    // The gate was given its own clock, so this fast one shortens the stacker's waiting in
    // LoadState and leaves the gate alone.
    TLiveStacker s(FullSettings(), fast);
    s.SetGate(&gate);
    s.RequestReset();
    TQVFrame f = MakeStarField(Sequence(0, 1));
    s.Consume(f);
    // Give the thread time to take the frame and reach the gate (a load would discard a waiting
    // frame instead).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Confirms that the thread is held at the gate; otherwise the load could succeed and the
    // timeout would not be tested.
    ASSERT_FALSE(s.IsIdle());
    std::string error;
    // The time limit ends the caller's waiting, not the load itself: the request stays with the
    // stack thread.
    EXPECT_FALSE(s.LoadState(dir / "good.qvstack", error));
    EXPECT_EQ(error, "loading did not finish in time");
    // Without this the thread would stay at the gate, because gateClock does not move.
    gate.Cancel();
    // The thread goes on: the frame is rejected by the gate and the load completes later.
    ASSERT_TRUE(WaitFor(
        [&]
        {
            TStackStatus st;
            s.GetStatus(st);
            return st.Text == "Resuming from the saved state (1 frames)";
        }));
}

} // namespace
