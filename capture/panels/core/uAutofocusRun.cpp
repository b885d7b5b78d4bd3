/*
 * Runs an autofocus as a state machine driven from outside: Tick moves the focuser and watches the
 * timeouts, and Frame delivers the star radius of each camera image. Start lays out a rising row
 * of positions around the current one; each position is reached through Move and Tick, measured
 * through Frame, and closed by PointDone. After the last one Evaluate either adds points on one
 * side or picks the best position, which is approached and measured once more before Finish. The
 * calls share phase_, after_ and queue_, so Tick and Frame must use the same millisecond clock and
 * should not run at the same time. Chart turns the collected points and the fitted curve into
 * pixel coordinates.
 */
#include "capture/panels/core/uAutofocusRun.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace capture
{

namespace
{

// Stands for "not measured" in a point's HFR and in verifyHfr_. It compares unequal to everything,
// itself included, so test it with isnan or isfinite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double Mean(const std::vector<double>& v)
{
    // A point without a usable frame gives NaN and not 0, which would look like a perfect focus.
    if (v.empty())
        return kNaN;
    double sum = 0;
    for (double x : v)
        sum += x;
    return sum / double(v.size());
}

} // namespace

int32_t ClampFocuserPosition(const TFocuserCaps& caps, int32_t target)
{
    // Only an absolute focuser with a known travel has limits: with MaxStep 10000, a target of
    // 12000 becomes 10000 and -50 becomes 0. A relative focuser or a MaxStep of 0 passes the
    // target through, which also keeps std::clamp from getting an upper limit below the lower one.
    if (caps.Absolute && caps.MaxStep > 0)
        return std::clamp(target, 0, caps.MaxStep);
    return target;
}

void TAutofocusRun::Log(const std::string& text)
{
    if (OnLog)
        OnLog(text);
}

void TAutofocusRun::Status(const std::string& text)
{
    // The same text is not reported twice in a row; Log has no such filter.
    if (text == status_)
        return;
    status_ = text;
    if (OnStatus)
        OnStatus(text);
}

void TAutofocusRun::Changed()
{
    if (OnChanged)
        OnChanged();
}

// All refusals come before the first change to the focuser or the camera, so a refused start
// leaves both as they were. Started is set only on the last path.
TAfStartResult TAutofocusRun::Start(const TAfParams& params, bool cameraReady, int64_t now)
{
    (void)now;
    TAfStartResult r;
    if (Running() || !focuser_.Connected())
        return r;
    const TFocuserStatus st = focuser_.Status();
    if (st.IsMoving)
    {
        r.Text = "The focuser is moving \u2013 wait until it stops.";
        return r;
    }
    if (!cameraReady)
    {
        r.Text = "Autofocus needs a connected camera (live view is started) and stars in the field.";
        return r;
    }
    params_ = params;
    params_.PointsPerSide = std::max(params_.PointsPerSide, 0);
    params_.FramesPerPoint = std::max(params_.FramesPerPoint, 1);
    start_ = st.Position;
    std::vector<int32_t> row;
    for (int32_t i = -params_.PointsPerSide; i <= params_.PointsPerSide; ++i)
    {
        // Computed in 64 bits, because the start position plus several steps could overflow 32
        // bits.
        const int64_t wanted = int64_t(start_) + int64_t(i) * params_.PointStep;
        const int32_t p = Clamp(int32_t(std::clamp<int64_t>(wanted, INT32_MIN, INT32_MAX)));
        // Positions cut off at the end of the travel fall together and are kept once, so the row
        // strictly rises. Start 150, step 100 and 4 points per side give 0, 50, 150, 250, 350,
        // 450, 550: seven points instead of nine.
        if (row.empty() || p > row.back())
            row.push_back(p);
    }
    // Fewer than two points per side, or a step of 0, also ends here, since such a row cannot
    // reach five positions.
    if (row.size() < 5)
    {
        r.Warning = true;
        r.Text = "The focuser is too close to the end of its range \u2013 move it or reduce the step.";
        return r;
    }
    row_ = row;
    // Temperature compensation would move the focuser during the measurement. Its state is
    // remembered so that it can be switched on again after the run.
    compWasOn_ = st.TempComp;
    if (compWasOn_)
        focuser_.SetTempComp(false);
    points_.clear();
    fit_ = TVCurveFit{};
    extensions_ = 0;
    final_ = -1;
    verifyHfr_ = kNaN;
    rowIndex_ = 0;
    succeeded_ = false;
    if (OnResult)
        OnResult("");
    Log(platform::Format("start at position %d, %d points of %d steps, %d frames per point, backlash %d",
                         {start_, int32_t(row_.size()), params_.PointStep, params_.FramesPerPoint, params_.Backlash}));
    if ((params_.Exposure > 0 || params_.Binning > 0) && OnSetAfCamera)
    {
        OnSetAfCamera(params_.Binning, true, params_.Exposure);
        // Remembers that the camera must get its own settings back, which Finish and FocuserLost
        // see to.
        cameraSwitched_ = true;
    }
    Status("Moving to the first point\u2026");
    // Only the first point takes up the backlash. The points after it in the row lie higher, so
    // the drive keeps turning the same way.
    Move(row_[0], true, TAfAfterMove::amMeasure);
    Changed();
    r.Started = true;
    return r;
}

// Only plans the move; Tick sends the commands. With backlash 80 and target 5000 the queue holds
// 4920 and then 5000, so the last stretch is driven upwards. What follows after settling is given
// by after.
void TAutofocusRun::Move(int32_t target, bool withBacklash, TAfAfterMove after)
{
    queue_.clear();
    if (withBacklash && params_.Backlash > 0)
        queue_.push_back(int32_t(std::max<int64_t>(int64_t(target) - params_.Backlash, INT32_MIN)));
    queue_.push_back(target);
    after_ = after;
    inProgress_ = false;
    phase_ = TAfPhase::afMoving;
}

void TAutofocusRun::StartMeasure(int64_t now)
{
    phase_ = TAfPhase::afMeasure;
    // Frames exposed before this moment are rejected in Frame. lastFrame_ starts here too, so the
    // frame timeout runs from the beginning of the measurement.
    measureStart_ = lastFrame_ = now;
    samples_.clear();
    framesSeen_ = untimed_ = mostStars_ = 0;
    if (after_ == TAfAfterMove::amVerify)
        Status(platform::Format("Check measurement at position %d\u2026", {target_}));
    else
        Status(platform::Format("Measuring position %d (point %d)\u2026", {target_, int32_t(points_.size()) + 1}));
}

void TAutofocusRun::Tick(int64_t now)
{
    switch (phase_)
    {
    case TAfPhase::afIdle:
        return;
    case TAfPhase::afMoving:
        if (inProgress_)
        {
            const TFocuserStatus st = focuser_.Status();
            // Counted from the command for the current position, so each leg of a move with
            // backlash has its own time limit.
            if (now - moveStarted_ > kMoveTimeoutMs)
            {
                // A focuser that reports motion for ever would hold the run here without end.
                focuser_.Halt();
                Finish("Autofocus failed: the focuser did not stop moving within 2 minutes.", false);
                return;
            }
            if (st.IsMoving)
            {
                lastMoving_ = now;
                return;
            }
            const int64_t still = now - lastMoving_;
            // A focuser that never reports its target (or keeps reporting motion) is taken as
            // settled after 3 s.
            if (still < kSettleMs || !(!focuser_.Caps().Absolute || st.Position == target_ || still >= kStuckMs))
                return;
            inProgress_ = false;
            if (!queue_.empty())
                return; // the next tick commands the next position
            if (after_ == TAfAfterMove::amIdle)
            {
                phase_ = TAfPhase::afIdle;
                // Reached after the return to the start; compensation stays off until the focuser
                // has settled there.
                if (compWasOn_)
                {
                    focuser_.SetTempComp(true);
                    compWasOn_ = false;
                }
                Changed();
            }
            else
                StartMeasure(now);
        }
        else if (!queue_.empty())
        {
            // Clamped again, because the backlash position from Move was only held to the 32-bit
            // range and may lie below the focuser's travel.
            target_ = Clamp(queue_.front());
            queue_.erase(queue_.begin());
            focuser_.MoveTo(target_);
            inProgress_ = true;
            // lastMoving_ is set along with the command, so the settle time must pass even if the
            // focuser has not yet reported motion.
            moveStarted_ = lastMoving_ = now;
        }
        return;
    case TAfPhase::afMeasure:
        if (now - lastFrame_ > kFrameTimeoutMs)
            Finish("Autofocus failed: 2 minutes without a frame from the camera. Returning to the starting position.",
                   true);
        return;
    }
}

// Collects frames for the current position until there are enough samples or the frame limit is
// reached. A rejected frame does not renew lastFrame_, so a stream of unusable early frames still
// runs into the timeout.
void TAutofocusRun::Frame(uint64_t startTick, int32_t stars, double hfr, int64_t now)
{
    if (phase_ != TAfPhase::afMeasure)
        return;
    if (startTick == 0)
    {
        // Without a time stamp the first frame may have been exposed while the focuser moved.
        if (untimed_++ == 0)
            return;
    }
    else if (int64_t(startTick) < measureStart_)
        return; // exposed while the focuser moved
    lastFrame_ = now;
    ++framesSeen_;
    // A radius that is not positive is no measurement either.
    const bool measured = std::isfinite(hfr) && hfr > 0;
    // A frame with fewer than three stars counts as seen but its radius is not averaged.
    if (measured && stars >= 3)
    {
        samples_.push_back(hfr);
        mostStars_ = std::max(mostStars_, stars);
    }
    if (!measured)
        Status(platform::Format("Position %d: frame %d \u2013 no stars", {target_, framesSeen_}));
    else
        Status(platform::Format("Position %d: frame %d/%d, HFR %.2f px, stars %d",
                                {target_, int32_t(samples_.size()), params_.FramesPerPoint, hfr, stars}));
    // The three extra frames keep a position without stars from holding up the run. With 3 frames
    // per point, it ends after 3 samples or at the latest after 6 frames, with the mean of
    // whatever was collected.
    if (int32_t(samples_.size()) >= params_.FramesPerPoint || framesSeen_ >= params_.FramesPerPoint + 3)
        PointDone(Mean(samples_));
}

void TAutofocusRun::PointDone(double mean)
{
    // The check measurement does not join the curve; it only reports the result. Even without
    // stars the run counts as done, because the position was already chosen from the earlier
    // points.
    if (after_ == TAfAfterMove::amVerify)
    {
        verifyHfr_ = mean;
        std::string text = std::isnan(mean) ? platform::Format("Done: position %d (HFR not measured)", {final_})
                                            : platform::Format("Done: position %d, HFR %.2f px", {final_, mean});
        if (fit_.Valid)
            text += platform::Format(" (curve %.2f, R\u00b2 %.2f)", {fit_.MinHFR, fit_.R2});
        if (OnResult)
            OnResult(text);
        // Set before Finish, so that the callbacks from there already see the success.
        succeeded_ = true;
        Finish(text + platform::Format("; shift by %d steps", {final_ - start_}), false);
        return;
    }
    // Points without stars are stored as well; Evaluate counts and uses only the valid ones.
    points_.push_back({target_, mean, mostStars_});
    if (std::isnan(mean))
        Log(platform::Format("position %d: no stars", {target_}));
    else
        Log(platform::Format("position %d: HFR %.2f px (%d frames)", {target_, mean, int32_t(samples_.size())}));
    Changed();
    ++rowIndex_;
    if (rowIndex_ >= row_.size())
        Evaluate();
    else
        Move(row_[rowIndex_], false, TAfAfterMove::amMeasure);
}

// Called when a row is complete, and again after each added row. points_ keeps growing over the
// rows, so every evaluation sees all measurements so far.
void TAutofocusRun::Evaluate()
{
    if (CountValidFocusPoints(points_) < 3)
    {
        Finish("Autofocus failed: too few measured points (are there stars in the field?). Returning to the "
               "starting position.",
               true);
        return;
    }
    const int32_t best = VCurveBestIndex(points_);
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (const TFocusPoint& p : points_)
        if (FocusPointValid(p))
        {
            lo = std::min(lo, p.Position);
            hi = std::max(hi, p.Position);
        }
    int32_t left = 0, right = 0;
    VCurveSideCounts(points_, left, right);
    const int32_t n = params_.PointsPerSide, step = params_.PointStep;
    // The number of points wanted on each side of the best one: 2 for two points per side, 3 for
    // four or five.
    const int32_t need = std::max(2, n / 2 + 1);
    // The limit makes sure that the run ends even if the minimum keeps lying at the edge.
    if (extensions_ < kMaxExtensions)
    {
        std::vector<int32_t> row;
        // With 4 points per side, step 100 and a highest valid point of 5400, a right count of 1
        // is below 3 and adds 5500 to 5800. If the end of the travel leaves no higher position,
        // the row stays empty and the fit uses the points at hand.
        if (right < need)
        {
            for (int32_t i = 1; i <= n; ++i)
            {
                const int32_t p =
                    Clamp(int32_t(std::clamp<int64_t>(int64_t(hi) + int64_t(i) * step, INT32_MIN, INT32_MAX)));
                if (p > hi && (row.empty() || p > row.back()))
                    row.push_back(p);
            }
            if (!row.empty())
            {
                ++extensions_;
                Log("the minimum is close to the upper end \u2013 adding points higher");
                row_ = row;
                rowIndex_ = 0;
                Move(row_[0], false, TAfAfterMove::amMeasure);
                return;
            }
        }
        else if (left < need)
        {
            // Counts downwards so that the row rises again: from 4600 with step 100 come 4200,
            // 4300, 4400 and 4500. The first of them lies below the measured points, hence the
            // move with backlash.
            for (int32_t i = n; i >= 1; --i)
            {
                const int32_t p =
                    Clamp(int32_t(std::clamp<int64_t>(int64_t(lo) - int64_t(i) * step, INT32_MIN, INT32_MAX)));
                if (p < lo && (row.empty() || p > row.back()))
                    row.push_back(p);
            }
            if (!row.empty())
            {
                ++extensions_;
                Log("the minimum is close to the lower end \u2013 adding points lower");
                row_ = row;
                rowIndex_ = 0;
                Move(row_[0], true, TAfAfterMove::amMeasure);
                return;
            }
        }
    }
    TVCurveFit::Fit(fit_, points_);
    // A minimum outside the measured positions would be a guess beyond the data, so it is not
    // used.
    if (fit_.Valid && fit_.MinPosition >= lo && fit_.MinPosition <= hi)
    {
        final_ = int32_t(platform::Round(fit_.MinPosition));
        Log(platform::Format("V-curve: minimum at position %d, HFR %.2f px, R\u00b2 %.3f, points %d",
                             {final_, fit_.MinHFR, fit_.R2, fit_.PointsUsed}));
    }
    else
    {
        final_ = points_[size_t(best)].Position;
        if (fit_.Valid)
            Log(platform::Format("curve minimum (%.0f) outside the measured range \u2013 using the position with "
                                 "the smallest HFR %d",
                                 {fit_.MinPosition, final_}));
        else
            Log("fitting failed (" + fit_.Error + ") \u2013 using the position with the smallest HFR " +
                std::to_string(final_));
        // The curve was not used, so Chart must not draw it and PointDone must not quote its
        // values.
        fit_.Valid = false;
    }
    if (!focuser_.Caps().Absolute)
        Log("relative focuser \u2013 the position is counted from connecting");
    Changed();
    Status(platform::Format("Moving to the best position %d\u2026", {final_}));
    Move(final_, true, TAfAfterMove::amVerify);
}

// The common end of a run. Phase and camera are put right before the texts go out; a return to the
// start then sets the phase to moving again, and Tick switches compensation back on once it is
// there. Without a return this happens here at once.
void TAutofocusRun::Finish(const std::string& text, bool returnToStart)
{
    phase_ = TAfPhase::afIdle;
    if (cameraSwitched_)
    {
        // Cleared before the callback, so that a nested call cannot restore the camera twice.
        cameraSwitched_ = false;
        if (OnSetAfCamera)
            OnSetAfCamera(0, false, 0);
    }
    Log(text);
    Status(text);
    if (returnToStart && focuser_.Connected())
        Move(start_, true, TAfAfterMove::amIdle);
    else if (compWasOn_ && focuser_.Connected())
    {
        focuser_.SetTempComp(true);
        compWasOn_ = false;
    }
    Changed();
}

void TAutofocusRun::Abort(const std::string& reason)
{
    if (!Running())
        return;
    if (focuser_.Connected() && focuser_.Status().IsMoving)
        focuser_.Halt();
    // The run is already over and only the way back is being driven. Going through Finish would
    // start the same return again.
    if (phase_ == TAfPhase::afMoving && after_ == TAfAfterMove::amIdle)
    {
        phase_ = TAfPhase::afIdle;
        Status("Return interrupted.");
        Changed();
        return;
    }
    Finish("Autofocus aborted (" + reason + "). Returning to the starting position.", true);
}

// Unlike Abort, this ends the run without a move back to the start.
void TAutofocusRun::Stop()
{
    if (Running())
        Finish("Autofocus aborted (STOP).", false);
}

// Does not go through Finish, since there is no focuser left to command; the camera still gets its
// settings back.
void TAutofocusRun::FocuserLost()
{
    if (!Running())
        return;
    phase_ = TAfPhase::afIdle;
    queue_.clear();
    if (cameraSwitched_)
    {
        cameraSwitched_ = false;
        if (OnSetAfCamera)
            OnSetAfCamera(0, false, 0);
    }
    Status("Autofocus aborted \u2013 focuser disconnected.");
    Changed();
}

TAfChart TAutofocusRun::Chart(int32_t width, int32_t height, int32_t scale100) const
{
    // Scales a length by a percentage: 34 at 150 gives 51.
    const auto s = [scale100](int32_t v) { return int32_t(platform::Round(double(v) * scale100 / 100.0)); };
    TAfChart c;
    c.Left = s(34);
    c.Right = width - s(8);
    c.Top = s(8);
    c.Bottom = height - s(18);
    c.HasPoints = CountValidFocusPoints(points_) > 0;
    // Without a valid point there is no axis range, so only the plot frame is filled in.
    if (!c.HasPoints)
        return c;
    c.XLow = c.YLow = std::numeric_limits<double>::infinity();
    c.XHigh = c.YHigh = -std::numeric_limits<double>::infinity();
    for (const TFocusPoint& p : points_)
    {
        c.XLow = std::min(c.XLow, double(p.Position));
        c.XHigh = std::max(c.XHigh, double(p.Position));
        // A position without a measurement widens the horizontal axis but has no influence on the
        // vertical one, and gets no mark.
        if (std::isfinite(p.HFR))
        {
            c.YLow = std::min(c.YLow, p.HFR);
            c.YHigh = std::max(c.YHigh, p.HFR);
        }
    }
    if (fit_.Valid)
        c.YLow = std::min(c.YLow, fit_.MinHFR);
    // With a single position the width would be zero, and mapX would divide by it.
    if (c.XHigh - c.XLow < 1)
    {
        c.XLow -= 1;
        c.XHigh += 1;
    }
    // A tenth of the range, but at least 0.02, so equal radii do not give a zero height. Values
    // from 2 to 4 give an axis from 1.8 to 4.2.
    const double margin = 0.1 * std::max(c.YHigh - c.YLow, 0.2);
    c.YLow = std::max(0.0, c.YLow - margin);
    c.YHigh += margin;
    const auto mapX = [&](double x)
    { return c.Left + int32_t(platform::Round((x - c.XLow) / (c.XHigh - c.XLow) * (c.Right - c.Left))); };
    // Pixel rows count downwards, so the smallest radius lies near Bottom.
    const auto mapY = [&](double y)
    { return c.Bottom - int32_t(platform::Round((y - c.YLow) / (c.YHigh - c.YLow) * (c.Bottom - c.Top))); };
    if (fit_.Valid)
        for (int32_t i = 0; i <= 80; ++i)
        {
            const double x = c.XLow + (c.XHigh - c.XLow) * i / 80.0, v = fit_.ValueAt(x);
            if (!std::isfinite(v))
                continue;
            // Clamped to the plot area (before the mapping, so that a steep arm cannot overflow).
            c.Curve.push_back({mapX(x), mapY(std::clamp(v, c.YLow, c.YHigh))});
        }
    // final_ is -1 until Evaluate has chosen a position, so no line is drawn before that.
    if (final_ >= 0 && final_ >= c.XLow && final_ <= c.XHigh)
    {
        c.FinalLine = true;
        c.FinalX = mapX(final_);
    }
    for (const TFocusPoint& p : points_)
        if (std::isfinite(p.HFR))
            c.Points.push_back({mapX(p.Position), mapY(p.HFR)});
    return c;
}

} // namespace capture
