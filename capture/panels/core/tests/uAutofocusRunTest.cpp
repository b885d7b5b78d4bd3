// The autofocus run on a virtual tick against a scripted focuser and scripted measurements: the
// rows near both range ends and the refusals, frames without stars or time stamps or exposed
// while moving, the extensions up and down, a fit minimum outside the measured range, the
// verification and the texts of every way a run ends, and the chart's mapping.

#include "capture/panels/core/uAutofocusRun.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace capture
{
namespace
{

// A focuser that takes `MoveTicks` ticks per move and then stands at its target; it can also
// never arrive (Stuck) or report motion for ever.
class TScriptedFocuser : public IAfFocuser
{
public:
    TFocuserCaps caps;
    TFocuserStatus status;
    bool connected = true;
    int32_t MoveTicks = 3;
    bool Stuck = false; // stops short of the target
    // Takes precedence over the countdown in Step(), so the position stays put and even a halt is
    // undone at the next step.
    bool MovingForEver = false;
    // Moves, halts and compensation switches share one list, so a test can check their order too.
    std::vector<std::string> Calls;

    TScriptedFocuser()
    {
        caps.Absolute = true;
        caps.MaxStep = 100000;
        status.Position = 5000;
    }
    bool Connected() override { return connected; }
    TFocuserStatus Status() override { return status; }
    const TFocuserCaps& Caps() override { return caps; }
    // Only notes the target. The position stays the old one until Step() has counted the move
    // down, so with MoveTicks = 3 the third step after this call arrives.
    void MoveTo(int32_t p) override
    {
        Calls.push_back("move " + std::to_string(p));
        target_ = p;
        left_ = MoveTicks;
        status.IsMoving = true;
    }
    // The position does not change: it jumps only on arrival, so a halted move leaves the focuser
    // where it started from.
    void Halt() override
    {
        Calls.push_back("halt");
        left_ = 0;
        status.IsMoving = false;
    }
    void SetTempComp(bool on) override
    {
        Calls.push_back(on ? "comp on" : "comp off");
        status.TempComp = on;
    }
    void Step()
    {
        if (MovingForEver)
        {
            status.IsMoving = true;
            return;
        }
        // The first test keeps a resting focuser from counting below zero, so each move arrives
        // once.
        if (left_ > 0 && --left_ == 0)
        {
            status.IsMoving = false;
            // A stuck focuser sent to 4600 reports 4599 and no motion, which the run can only tell
            // from the position.
            status.Position = Stuck ? target_ - 1 : target_;
        }
    }
    std::vector<int32_t> Moves() const
    {
        // Picks the targets out of the call list in order: "move 4600" gives 4600, while halts and
        // compensation calls are skipped.
        std::vector<int32_t> m;
        for (const std::string& c : Calls)
            if (c.rfind("move ", 0) == 0)
                m.push_back(std::stoi(c.substr(5)));
        return m;
    }

private:
    int32_t target_ = 0, left_ = 0;
};

// The run, its focuser and the camera: every 100 ms a tick; in the measuring phase a frame
// whose HFR follows the V sqrt(h0² + (k (p − best))²) of the focuser's position.
struct TRig
{
    // Must stay above the run, which is built with a reference to it; members are initialised in
    // this order.
    TScriptedFocuser focuser;
    TAutofocusRun run{focuser};
    int64_t now = 1000;
    // With these values the HFR is 2 at 5000 and sqrt(4 + 16) = 4.47 at 5400.
    double best = 5000, h0 = 2.0, k = 0.01;
    int32_t stars = 40;
    bool timed = true;
    // Set by tests that send frames themselves, or that want the camera to stay silent.
    bool noFrames = false;
    std::vector<std::string> log, camera;
    std::string status, result;
    // Counts only the frames sent by Step(), not those a test passes to the run directly.
    int32_t frames = 0;

    TRig()
    {
        // The callbacks hold the address of this rig, so it must not be copied or moved. Log lines
        // and camera calls are collected, while status and result keep just the latest text.
        run.OnLog = [this](const std::string& t) { log.push_back(t); };
        run.OnStatus = [this](const std::string& t) { status = t; };
        run.OnResult = [this](const std::string& t) { result = t; };
        // One entry reads "2 on 2.5": binning, switched on or off, exposure. Giving the camera its
        // own settings back reads "0 off 0".
        run.OnSetAfCamera = [this](int32_t bin, bool on, double exp)
        { camera.push_back(std::to_string(bin) + (on ? " on " : " off ") + platform::FormatGeneral(exp, 15)); };
    }
    double Hfr(int32_t p) const { return std::sqrt(h0 * h0 + std::pow(k * (p - best), 2)); }
    TAfStartResult Start(TAfParams params = {}) { return run.Start(params, true, now); }
    void Step()
    {
        // The order matters: the focuser moves first, so the tick already sees an arrival, and the
        // frame comes last, so the step that enters the measuring phase also delivers its first
        // frame.
        now += 100;
        focuser.Step();
        run.Tick(now);
        if (run.Phase() == TAfPhase::afMeasure && !noFrames)
        {
            ++frames;
            // A time stamp of 0 marks an untimed frame. Without stars there is no HFR to report,
            // hence NAN.
            run.Frame(timed ? uint64_t(now) : 0, stars, stars ? Hfr(focuser.status.Position) : NAN, now);
        }
    }
    // Runs until the run is idle (bounded).
    void Finish(int maxSteps = 100000)
    {
        // The bound keeps a run that does not end from hanging the test; the checks after it then
        // fail.
        for (int i = 0; i < maxSteps && run.Running(); ++i)
            Step();
    }
    bool Logged(const std::string& text) const
    {
        for (const std::string& l : log)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST(AutofocusRun, RowsAndRefusals)
{
    struct TCase
    {
        // An empty row means that the start must be refused with the given text.
        int32_t start, maxStep;
        bool absolute, moving, camera;
        std::vector<int32_t> row;
        const char* refusal;
    };
    // The row is four points of 100 steps on each side of the start, cut at the range ends. From
    // 150 the points below would be 50, -50, -150 and -250: the first outside becomes 0 and the
    // rest are dropped, leaving seven points. Start 0 gets no second point at 0. From 100 with a
    // maximum of 200 only 0, 100 and 200 would remain, too few to start. The relative focuser has
    // no such limits and goes negative.
    const TCase cases[] = {
        {5000, 100000, true, false, true, {4600, 4700, 4800, 4900, 5000, 5100, 5200, 5300, 5400}, ""},
        {150, 100000, true, false, true, {0, 50, 150, 250, 350, 450, 550}, ""},
        {20, 100000, true, false, true, {0, 20, 120, 220, 320, 420}, ""},
        {0, 100000, true, false, true, {0, 100, 200, 300, 400}, ""},
        {100,
         200,
         true,
         false,
         true,
         {},
         "The focuser is too close to the end of its range \u2013 move it or reduce the step."},
        {-50, 0, false, false, true, {-450, -350, -250, -150, -50, 50, 150, 250, 350}, ""}, // relative
        {5000, 100000, true, true, true, {}, "The focuser is moving \u2013 wait until it stops."},
        {5000,
         100000,
         true,
         false,
         false,
         {},
         "Autofocus needs a connected camera (live view is started) and stars in the field."},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.start);
        TRig rig;
        rig.focuser.caps.Absolute = c.absolute;
        rig.focuser.caps.MaxStep = c.maxStep;
        rig.focuser.status.Position = c.start;
        rig.focuser.status.IsMoving = c.moving;
        const TAfStartResult r = rig.run.Start(TAfParams{}, c.camera, rig.now);
        EXPECT_EQ(r.Started, c.row.size() > 0);
        EXPECT_EQ(r.Text, c.refusal);
        // Only the refusal for lack of range is flagged as a warning; a moving focuser or a
        // missing camera is not.
        EXPECT_EQ(r.Warning, std::string(c.refusal).find("too close") != std::string::npos);
        if (!r.Started)
        {
            // A refused start must leave the focuser alone, down to its temperature compensation.
            EXPECT_TRUE(rig.focuser.Calls.empty());
            continue;
        }
        EXPECT_EQ(rig.run.Row(), c.row);
        rig.Step();
        rig.Step(); // the backlash position first, then the first point
        // Eight steps in all: enough for the three ticks of the first move and the start of the
        // second.
        for (int i = 0; i < 6; ++i)
            rig.Step();
        ASSERT_GE(rig.focuser.Moves().size(), 2u);
        // The first point is approached from 100 steps below, 4500 for 4600. On the absolute
        // focuser this stops at 0, so a row starting at 0 sends two moves to 0; the relative one
        // goes from -550 to -450.
        EXPECT_EQ(rig.focuser.Moves()[0], c.absolute && c.maxStep ? std::max(c.row[0] - 100, 0) : c.row[0] - 100);
        EXPECT_EQ(rig.focuser.Moves()[1], c.row[0]);
    }
}

TEST(AutofocusRun, SuccessfulRunWithVerificationAndTheCamera)
{
    TRig rig;
    // Lies between the points 5000 and 5100, so hitting it within one step takes the fitted curve
    // and not just the best point.
    rig.best = 5040;
    // On before the run, so that there is something to switch off and restore.
    rig.focuser.status.TempComp = true;
    TAfParams p;
    p.Exposure = 2.5;
    p.Binning = 2;
    ASSERT_TRUE(rig.Start(p).Started);
    // The camera is set by Start() itself, before the first tick.
    EXPECT_EQ(rig.camera, std::vector<std::string>{"2 on 2.5"});
    EXPECT_EQ(rig.log.front(), "start at position 5000, 9 points of 100 steps, 2 frames per point, backlash 100");
    rig.Finish();
    EXPECT_TRUE(rig.run.Succeeded());
    EXPECT_EQ(rig.run.Extensions(), 0);
    EXPECT_NEAR(rig.run.FinalPosition(), 5040, 1);
    EXPECT_NEAR(rig.run.VerificationHFR(), rig.h0, 0.01);
    ASSERT_TRUE(rig.run.Fit().Valid);
    // Built from the run's own numbers, so this checks the wording and the rounding; the values
    // are checked above.
    const std::string done =
        platform::Format("Done: position %d, HFR %.2f px (curve %.2f, R\u00b2 %.2f)",
                         {rig.run.FinalPosition(), rig.run.VerificationHFR(), rig.run.Fit().MinHFR, rig.run.Fit().R2});
    EXPECT_EQ(rig.result, done);
    // The log adds the way from the start, about 40 steps here.
    EXPECT_EQ(rig.log.back(), done + platform::Format("; shift by %d steps", {rig.run.FinalPosition() - 5000}));
    EXPECT_EQ(rig.camera, (std::vector<std::string>{"2 on 2.5", "0 off 0"}));
    // The final position through the backlash position; compensation off for the run and back on.
    const std::vector<int32_t> m = rig.focuser.Moves();
    ASSERT_GE(m.size(), 2u);
    // The last approach comes from below, like the measured row, so the backlash is taken up in
    // the same direction.
    EXPECT_EQ(m[m.size() - 2], rig.run.FinalPosition() - 100);
    EXPECT_EQ(m.back(), rig.run.FinalPosition());
    EXPECT_EQ(rig.focuser.Calls.front(), "comp off");
    // Last of all calls: compensation must not come back before the final move has been sent.
    EXPECT_EQ(rig.focuser.Calls.back(), "comp on");
    EXPECT_TRUE(rig.Logged("V-curve: minimum at position "));
}

TEST(AutofocusRun, FramesWithoutStarsTimestampsOrExposedWhileMoving)
{
    // Without stars: a point ends after F + 3 frames, and three empty points or more fail the run.
    {
        TRig rig;
        rig.stars = 0;
        ASSERT_TRUE(rig.Start().Started);
        rig.Finish();
        EXPECT_TRUE(rig.Logged("position 4600: no stars"));
        // Nine points of F + 3 = 5 frames; the failed run takes no verification frames.
        EXPECT_EQ(rig.frames, 9 * 5);
        EXPECT_EQ(rig.status, "Autofocus failed: too few measured points (are there stars in the field?). "
                              "Returning to the starting position.");
        const std::vector<int32_t> m = rig.focuser.Moves();
        // The return also uses the backlash: 5000 - 100, then 5000.
        EXPECT_EQ((std::vector<int32_t>(m.end() - 2, m.end())), (std::vector<int32_t>{4900, 5000}));
        EXPECT_FALSE(rig.run.Succeeded());
    }
    // Untimed frames: the first after each arrival is ignored.
    {
        TRig rig;
        rig.timed = false;
        ASSERT_TRUE(rig.Start().Started);
        rig.Finish();
        EXPECT_TRUE(rig.run.Succeeded());
        EXPECT_EQ(rig.frames, 10 * 3); // 9 points and the verification, 2 used + 1 ignored each
    }
    // Frames exposed before the measurement began are not used; a run without any frame ends
    // after 2 minutes.
    {
        TRig rig;
        ASSERT_TRUE(rig.Start().Started);
        while (rig.run.Phase() != TAfPhase::afMeasure)
            rig.Step();
        // Stamped 500 ms before the step that began the measurement. If these two frames counted,
        // they would complete a point of two frames, and the list of points would not be empty.
        rig.run.Frame(uint64_t(rig.now - 500), 40, 1.0, rig.now);
        rig.run.Frame(uint64_t(rig.now - 500), 40, 1.0, rig.now);
        EXPECT_EQ(rig.run.Phase(), TAfPhase::afMeasure);
        EXPECT_TRUE(rig.run.Points().empty());
        rig.noFrames = true;
        // 1200 steps of 100 ms are exactly 2 minutes, which is still allowed; the next step goes
        // over.
        for (int i = 0; i < 1200; ++i)
            rig.Step();
        EXPECT_EQ(rig.run.Phase(), TAfPhase::afMeasure);
        rig.Step();
        EXPECT_EQ(rig.status,
                  "Autofocus failed: 2 minutes without a frame from the camera. Returning to the starting position.");
        rig.Finish();
        EXPECT_EQ(rig.focuser.status.Position, 5000);
    }
}

TEST(AutofocusRun, ExtensionsAndAMinimumOutsideTheRange)
{
    struct TCase
    {
        double best;
        int32_t maxStep;
        int32_t extensions;
        bool backlashBeforeExtension;
        const char* line;
    };
    // The first row covers 4600 to 5400. Minima at 5500 and 4500 need one extension. The one at
    // 9000 stays out of reach after the limit of three. With a range ending at 5400 nothing can be
    // added above, so the run takes the best measured point.
    const TCase cases[] = {
        {5500, 100000, 1, false, "the minimum is close to the upper end \u2013 adding points higher"},
        {4500, 100000, 1, true, "the minimum is close to the lower end \u2013 adding points lower"},
        {9000, 100000, 3, false, "the minimum is close to the upper end \u2013 adding points higher"},
        {6500, 5400, 0, false, "using the position with the smallest HFR"},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.best);
        TRig rig;
        rig.best = c.best;
        rig.focuser.caps.MaxStep = c.maxStep;
        ASSERT_TRUE(rig.Start().Started);
        rig.Finish();
        EXPECT_EQ(rig.run.Extensions(), c.extensions);
        EXPECT_TRUE(rig.Logged(c.line));
        // Nine points and at most three extensions of four, 21 together.
        EXPECT_LE(rig.run.Points().size(), size_t(9 + 3 * 4));
        // After the ninth point the first move of the extension: through the backlash only downwards.
        const std::vector<int32_t> m = rig.focuser.Moves();
        ASSERT_GT(m.size(), 11u);
        if (c.extensions > 0)
        {
            const int32_t first = rig.run.Points()[9].Position;
            // Move 0 went to the backlash position and moves 1 to 9 to the points. Going up, the
            // focuser already comes from below and needs no detour; going down, it must first pass
            // the new point by 100 steps.
            EXPECT_EQ(m[10], c.backlashBeforeExtension ? first - 100 : first);
        }
        if (c.maxStep == 5400)
        {
            // The HFR still falls at the range end, so 5400 is the smallest measured, and the
            // result leaves out the curve that was not valid.
            EXPECT_EQ(rig.run.FinalPosition(), 5400);
            EXPECT_FALSE(rig.run.Fit().Valid);
            EXPECT_EQ(rig.result.find("(curve"), std::string::npos) << rig.result;
        }
        else if (c.extensions < 3)
        {
            // Left out for the minimum at 9000, which three extensions cannot reach.
            EXPECT_NEAR(rig.run.FinalPosition(), c.best, 2);
        }
        EXPECT_TRUE(rig.run.Succeeded());
    }
}

TEST(AutofocusRun, AbortStopTimeoutsAndDisconnect)
{
    // Abort while measuring: back to the start through the backlash position.
    {
        TRig rig;
        TAfParams p;
        p.Exposure = 1;
        ASSERT_TRUE(rig.Start(p).Started);
        for (int i = 0; i < 30; ++i)
            rig.Step();
        rig.run.Abort("by the user");
        EXPECT_EQ(rig.status, "Autofocus aborted (by the user). Returning to the starting position.");
        // The camera is given back at the abort, not after the return.
        EXPECT_EQ(rig.camera.back(), "0 off 0");
        rig.Finish();
        const std::vector<int32_t> m = rig.focuser.Moves();
        EXPECT_EQ((std::vector<int32_t>(m.end() - 2, m.end())), (std::vector<int32_t>{4900, 5000}));
    }
    // Abort during the return: halted, "Return interrupted.".
    {
        TRig rig;
        ASSERT_TRUE(rig.Start().Started);
        for (int i = 0; i < 30; ++i)
            rig.Step();
        rig.run.Abort("by the user");
        // One step sends the first return move, which takes three ticks, so the second abort finds
        // the focuser moving.
        rig.Step();
        ASSERT_TRUE(rig.focuser.status.IsMoving);
        rig.run.Abort("live view stopped");
        EXPECT_EQ(rig.status, "Return interrupted.");
        EXPECT_EQ(rig.focuser.Calls.back(), "halt");
        EXPECT_FALSE(rig.run.Running());
    }
    // STOP: no return.
    {
        TRig rig;
        ASSERT_TRUE(rig.Start().Started);
        for (int i = 0; i < 30; ++i)
            rig.Step();
        // An equal count afterwards shows that STOP sends no move back to the start.
        const size_t moves = rig.focuser.Moves().size();
        rig.run.Stop();
        EXPECT_EQ(rig.status, "Autofocus aborted (STOP).");
        rig.Finish();
        EXPECT_EQ(rig.focuser.Moves().size(), moves);
    }
    // A focuser that stops short settles after 3 s; one that reports motion for ever ends the run.
    {
        TRig rig;
        rig.focuser.Stuck = true;
        ASSERT_TRUE(rig.Start().Started);
        rig.Finish();
        EXPECT_TRUE(rig.run.Succeeded());
        TRig forever;
        forever.focuser.MovingForEver = true;
        ASSERT_TRUE(forever.Start().Started);
        // 5000 steps are 500 s of virtual time, well past the limit of 2 minutes.
        forever.Finish(5000);
        EXPECT_FALSE(forever.run.Running());
        EXPECT_EQ(forever.status, "Autofocus failed: the focuser did not stop moving within 2 minutes.");
    }
    // The focuser disconnects: the run ends, the camera gets its own settings back.
    {
        TRig rig;
        TAfParams p;
        p.Binning = 2;
        ASSERT_TRUE(rig.Start(p).Started);
        rig.Step();
        // The focuser already reports itself as gone when the run is told, so ending the run must
        // not depend on it.
        rig.focuser.connected = false;
        rig.run.FocuserLost();
        EXPECT_EQ(rig.status, "Autofocus aborted \u2013 focuser disconnected.");
        EXPECT_EQ(rig.camera, (std::vector<std::string>{"2 on 0", "0 off 0"}));
        EXPECT_FALSE(rig.run.Running());
    }
}

TEST(AutofocusRun, BadMeasurementsCountAsNoStars)
{
    struct TCase
    {
        double hfr;
        int32_t stars;
    };
    // Four unusable HFR values with stars present, and a good HFR without stars.
    for (const TCase c : {TCase{NAN, 40}, TCase{0, 40}, TCase{-1, 40}, TCase{2.0, 0}, TCase{INFINITY, 40}})
    {
        TRig rig;
        rig.noFrames = true;
        ASSERT_TRUE(rig.Start().Started);
        while (rig.run.Phase() != TAfPhase::afMeasure)
            rig.Step();
        // Five frames are the F + 3 after which a point without a usable measurement is closed.
        for (int i = 0; i < 5; ++i)
            rig.run.Frame(uint64_t(rig.now), c.stars, c.hfr, rig.now);
        ASSERT_EQ(rig.run.Points().size(), 1u) << c.hfr;
        // The empty point stays in the list with NAN, so its position is not lost.
        EXPECT_TRUE(std::isnan(rig.run.Points()[0].HFR)) << c.hfr;
    }
}

TEST(AutofocusRun, ChartMapping)
{
    TRig rig;
    // Asked for before any start, the chart must report that it has no points.
    TAfChart empty = rig.run.Chart(300, 160);
    EXPECT_FALSE(empty.HasPoints);
    rig.best = 5040;
    ASSERT_TRUE(rig.Start().Started);
    rig.Finish();
    const TAfChart c = rig.run.Chart(300, 160);
    ASSERT_TRUE(c.HasPoints);
    // In 300 x 160 pixels the margins are 34 left, 8 right, 8 top and 18 bottom, leaving the 258 x
    // 134 used below.
    EXPECT_EQ(c.Left, 34);
    EXPECT_EQ(c.Right, 292);
    EXPECT_EQ(c.Top, 8);
    EXPECT_EQ(c.Bottom, 142);
    EXPECT_EQ(c.XLow, 4600);
    EXPECT_EQ(c.XHigh, 5400);
    double lo = 1e9, hi = 0;
    for (const TFocusPoint& p : rig.run.Points())
    {
        lo = std::min(lo, p.HFR);
        hi = std::max(hi, p.HFR);
    }
    // The curve's minimum can lie below all measured points and must still fit in.
    lo = std::min(lo, rig.run.Fit().MinHFR);
    // A tenth of the span, but at least 0.02, so that a flat row still gets some height. With HFR
    // from about 2.0 to 4.83 the margin is 0.28 and the axis runs from about 1.72 to 5.11.
    const double margin = 0.1 * std::max(hi - lo, 0.2);
    EXPECT_DOUBLE_EQ(c.YLow, std::max(0.0, lo - margin));
    EXPECT_DOUBLE_EQ(c.YHigh, hi + margin);
    ASSERT_EQ(c.Points.size(), rig.run.Points().size());
    const TFocusPoint& p0 = rig.run.Points()[0];
    // The row spans 800 steps over 258 pixels: 4600 falls on 34, and 5000 on 34 + 129 = 163.
    EXPECT_EQ(c.Points[0].X, 34 + platform::Round((p0.Position - 4600) / 800.0 * 258));
    // Subtracted from the bottom, as pixel rows count downwards and a larger HFR belongs higher
    // up.
    EXPECT_EQ(c.Points[0].Y, 142 - platform::Round((p0.HFR - c.YLow) / (c.YHigh - c.YLow) * 134));
    // 81 points make 80 equal pieces, with the first and last on the plot's edges.
    EXPECT_EQ(c.Curve.size(), 81u);
    EXPECT_EQ(c.Curve.front().X, 34);
    EXPECT_EQ(c.Curve.back().X, 292);
    for (const TAfChartPoint& q : c.Curve)
    {
        // The curve must stay inside the plot, even where it rises above the axis range.
        EXPECT_GE(q.Y, c.Top);
        EXPECT_LE(q.Y, c.Bottom);
    }
    EXPECT_TRUE(c.FinalLine);
    // A final position of 5040 gives 440 / 800 x 258 = 141.9, so the line stands at 34 + 142 =
    // 176.
    EXPECT_EQ(c.FinalX, 34 + platform::Round((rig.run.FinalPosition() - 4600) / 800.0 * 258));
}

} // namespace
} // namespace capture
