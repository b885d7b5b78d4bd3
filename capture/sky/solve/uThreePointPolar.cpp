/*
 * Finds where a mount's rotation axis points from three plate-solved frames taken at different RA
 * angles, then shows its distance from the celestial pole and an arrow for turning the bolts. It
 * has no loop of its own: it hooks into the callbacks of TSolvePanelCore, and every step ends by
 * asking the core for a slew or a frame, by waiting for the user or by finishing the run. Solved
 * frames enter through PolarStep and failed ones through PolarNotSolved. Directions are kept as
 * horizontal vectors, so that turns of the altitude and azimuth bolts are plain rotations. After
 * the third point the same path repeats for each new frame until the user finishes.
 */
#include "capture/sky/solve/uThreePointPolar.h"

#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>

namespace capture
{

namespace
{

const char* const kTitle = "Polar alignment";
const char* const kDash = "\u2013";
// Degrees above the horizon, the limit for the lowest of the three points when the start position
// is chosen automatically.
constexpr double kMinStartAltitude = 20;
constexpr int32_t kArrowStars = 60;
constexpr double kArrowStarSigma = 8;

} // namespace

// Puts its own handlers in front of those already set on the core and passes on what does not
// belong to polar mode. The owner therefore has to set its handlers first, because a later
// assignment would replace these. The lambdas hold this pointer, so the object must exist for as
// long as the core can call them.
TThreePointPolar::TThreePointPolar(TSolvePanelCore& core) : core_(core)
{
    auto solved = std::move(core_.OnProcedureSolved);
    core_.OnProcedureSolved = [this, solved](const TSolveResult& solution)
    {
        if (core_.Mode() == TSolveMode::smPolar)
            PolarStep(solution);
        else if (solved)
            solved(solution);
    };
    auto failed = std::move(core_.OnProcedureNotSolved);
    core_.OnProcedureNotSolved = [this, failed](const TSolveResult& solution)
    {
        if (core_.Mode() == TSolveMode::smPolar)
            return PolarNotSolved(solution);
        // Without an earlier handler the answer is false, which lets the core end the run with its
        // own text.
        return failed ? failed(solution) : false;
    };
    auto frame = std::move(core_.OnFrameForSolve);
    core_.OnFrameForSolve = [this, frame](const TQVFrame& f)
    {
        // The stars are kept for the arrow; outside polar mode nobody needs them.
        stars_.clear();
        if (core_.Mode() == TSolveMode::smPolar)
        {
            TStarStats stats;
            // Detection runs before the solve starts, so when the solution arrives stars_ belongs
            // to the same frame and its pixels can be converted with that solution.
            stars_ = DetectStars(f, stats, kArrowStars, kArrowStarSigma);
        }
        if (frame)
            frame(f);
    };
}

bool TThreePointPolar::Warn(const std::string& text)
{
    if (core_.OnWarning)
        core_.OnWarning(kTitle, text);
    return false;
}

void TThreePointPolar::SetLabelAndStatus(const std::string& text)
{
    readout_.Label = text;
    core_.ShowStatus(text);
}

// ---------------------------------------------------------------------------------------------
// Starting and the buttons

void TThreePointPolar::StartClick()
{
    // One button serves both purposes, and finishing is possible at any step of the run.
    if (core_.Mode() == TSolveMode::smPolar)
        core_.FinishProcedure("Polar alignment finished.");
    else
        StartPolarAlignment();
}

// Runs every check before EnterMode, so a refusal leaves the core idle. After that it either slews
// to a chosen start position or takes point 1 where the mount stands; the later points are driven
// from PolarStep.
void TThreePointPolar::StartPolarAlignment()
{
    if (core_.IsBusy())
        return;
    const TSolveSettings& set = core_.Settings;
    ISolveMount* mount = core_.Mount();
    const bool manual = set.PolarManualRA;
    TMountStatus status;
    const bool hasStatus = mount && mount->GetMountStatus(status);
    if (!hasStatus && !manual)
    {
        Warn("Connect the mount, or turn on manual RA rotation.");
        return;
    }
    // Asked separately from hasStatus: a manual run may have a connected mount whose status has
    // not been read yet, and an alt-az mount must be refused then too.
    const bool connected = mount && mount->IsConnected();
    if (connected && mount->IsAltAz())
    {
        Warn("Polar alignment is meant for an equatorial mount, the mount works in alt-az mode (Devices \u203a Mount "
             "\u203a Mount type).");
        return;
    }
    const TMountCaps caps = connected ? mount->GetMountCaps() : TMountCaps{};
    double lat = caps.SiteLatitude, lon = caps.SiteLongitude;
    // Latitude and longitude are replaced as a pair, so that a value from the mount is not mixed
    // with one from the settings.
    if (manual && (!hasStatus || std::isnan(lat) || std::isnan(lon)))
    {
        lat = set.SiteLat;
        lon = set.SiteLon;
    }
    if (std::isnan(lat) || std::isnan(lon))
    {
        Warn("The mount does not report the site location \u2013 set it in the mount driver.");
        return;
    }
    // With a chosen start position the run unparks the mount itself further down. Starting from
    // the current position gives no slew to lead it away from park, so the user has to do it.
    if (hasStatus && status.AtPark && !manual && (set.PolarStart == 0 || !caps.CanSlew))
    {
        Warn("The mount is parked \u2013 unpark it and point above the horizon.");
        return;
    }
    if (!core_.CheckAstapProgram(true))
        return;

    // Site, refraction and manual mode are copied for the whole run. Changing the settings midway
    // would otherwise mix vectors computed under different assumptions.
    lat_ = lat;
    lon_ = lon;
    refraction_ = set.PolarRefraction;
    manual_ = manual;
    waitingForUser_ = false;
    const double step = set.PolarStep;
    TPaStart kind = TPaStart(std::clamp(set.PolarStart, 0, 4));
    // A chosen position needs a slew, so these cases fall back to the current one. Any other kind
    // therefore implies a valid status and a non-null mount, which the code below relies on.
    if (!hasStatus || manual || !caps.CanSlew)
        kind = TPaStart::psCurrent;
    const double lst = hasStatus && std::isfinite(status.SiderealTime)
                           ? status.SiderealTime
                           : LocalSiderealTime(core_.Clock().UtcNow(), lon_);
    double ha0 = 0, dec0 = 0, lowest = 0;
    if (kind != TPaStart::psCurrent)
    {
        if (!ChoosePolarStart(kind, ha0, dec0, direction_, lowest, lat_, step, kMinStartAltitude, lst))
        {
            Warn(platform::Format("There is no start position with all three points above %d\u00b0 without a meridian "
                                  "flip. Choose another start position or a smaller RA step.",
                                  {int32_t(kMinStartAltitude)}));
            return;
        }
    }
    else if (set.PolarDirection == 1)
        direction_ = 1;
    else if (set.PolarDirection == 2)
        direction_ = -1;
    else if (manual)
        direction_ = 1;
    else
    {
        // Towards the meridian when two steps and a quarter hour fit before it, else away.
        const double h = HourAngle(status.RightAscension, lst);
        // Hours: two 30° steps take 2 * 30 / 15 = 4 h, so the limit is 4.25 h. At h = 5 the
        // direction is 1, RA grows and the hour angle falls to 3 and then 1, short of the
        // meridian. At h = 3 the direction is -1 and the hour angle grows to 5 and 7. The status
        // is valid here because a run without one is manual and was handled above.
        if (std::fabs(h) >= 2 * step / 15 + 0.25)
            direction_ = h > 0 ? 1 : -1;
        else
            direction_ = h < 0 ? 1 : -1;
    }

    pointsDone_ = 0;
    retries_ = 0;
    starSet_ = starPicked_ = false;
    correctionValid_ = false;
    adjusting_ = false;
    arrowActive_ = false;
    // From here the core is busy and its callbacks are routed to this class, so each later failure
    // has to leave through FinishProcedure and not by a plain return.
    core_.EnterMode(TSolveMode::smPolar);
    readout_.Altitude = readout_.Azimuth = readout_.Total = kDash;
    readout_.Label = "Point 1/3: frame\u2026";
    core_.LogLine(platform::Format("polar alignment: step %.0f\u00b0 %s, latitude %.4f\u00b0",
                                   {step, direction_ > 0 ? "to the east" : "to the west", lat_}));
    const bool chosen = kind != TPaStart::psCurrent;
    // The commands are queued, so their order matters: unpark, then tracking, then the slew.
    if (chosen && status.AtPark)
    {
        core_.LogLine("unparking the mount");
        mount->Command(TMountCommand::dcUnpark);
    }
    if (hasStatus && !status.Tracking && caps.CanSetTracking)
        mount->SetTracking(true);
    if (chosen)
    {
        core_.LogLine(platform::Format("polar alignment: slewing to the start position, hour angle %.2f h, Dec "
                                       "%.0f\u00b0 (lowest point %.0f\u00b0 above the horizon)",
                                       {ha0, dec0, lowest}));
        core_.ShowStatus("Polar alignment: slewing to the start position\u2026");
        // RA is sidereal time minus hour angle, which can be negative (2 h - 3 h = -1 h), hence
        // NormHours.
        if (!core_.BeginSlew(TSolveMode::smPolar, NormHours(lst - ha0), dec0))
            core_.FinishProcedure("The mount did not accept the slew.");
    }
    else
    {
        core_.ShowStatus("Polar alignment \u2013 point 1/3");
        // Settle is in seconds and the wait in milliseconds: 2 s becomes 2000. A frame begun
        // earlier could still show the mount moving.
        core_.WaitForNextFrame(platform::Round(set.Settle * 1000));
    }
}

// Continues a manual run after the user has turned the RA axis. The flag is cleared first, so a
// second click does not start another wait.
void TThreePointPolar::NextPointClick()
{
    if (!waitingForUser_ || core_.Mode() != TSolveMode::smPolar)
        return;
    waitingForUser_ = false;
    readout_.Label = platform::Format("Point %d/3: frame\u2026", {pointsDone_ + 1});
    core_.WaitForNextFrame(platform::Round(core_.Settings.Settle * 1000));
}

// ---------------------------------------------------------------------------------------------
// Solved frames

TVec3 TThreePointPolar::Measured(double raJ2000, double decJ2000, platform::TDateTime utc) const
{
    // Solutions are in J2000 while the horizontal conversion needs coordinates of the date, so
    // precession comes first. Refraction comes last and gives the apparent direction; ToPixel
    // undoes the same steps in reverse order.
    double ra = raJ2000, dec = decJ2000;
    Precess(ra, dec, kJ2000, JulianDateFromDateTime(utc));
    const TVec3 v = HorizontalVector(ra, dec, utc, lat_, lon_);
    return refraction_ ? RefractVector(v) : v;
}

// Has two phases. Until adjusting_ is set, each solution is stored as one of the three points and
// the next one is arranged. Afterwards each solution is compared with point 3 to see how far the
// bolts have moved the axis.
void TThreePointPolar::PolarStep(const TSolveResult& solution)
{
    const platform::TDateTime when = core_.SolveTime();
    const TVec3 v = Measured(solution.RA, solution.Dec, when);
    const double step = core_.Settings.PolarStep;
    if (!adjusting_)
    {
        // The retry limit counts for each point separately.
        retries_ = 0;
        // The index stays within 0 to 2, because the third point either switches to adjusting or
        // ends the run.
        points_[pointsDone_] = v;
        pointTimes_[pointsDone_] = when;
        ++pointsDone_;
        if (pointsDone_ == 3)
        {
            // This is the angle on the sky, which shrinks towards the pole. Two 30° steps at Dec
            // 60° give about 29°, since sin(sep / 2) = cos 60° * sin 30° = 0.25. Below 2° the
            // circle through the points is too short to give an axis.
            const double sep = AngleBetween(points_[0], points_[2]) * kRadToDeg;
            const TVec3 axis = AxisFromThreePoints(points_[0], points_[1], points_[2], lat_);
            // Points on one great circle (or all the same) span no plane: no axis either.
            if (sep < 2 || Dot3(axis, axis) == 0)
            {
                core_.FinishProcedure(platform::Format(
                    "The points are only %.1f\u00b0 apart \u2013 did the mount not rotate? Polar alignment finished.",
                    {sep}));
                return;
            }
            // Stays the axis as it was at point 3; later frames turn a copy of it and do not
            // accumulate changes here.
            axis_ = axis;
            adjusting_ = true;
            // Must come before the log line, which prints the readout texts it fills.
            ShowPolarError(axis_, v, solution);
            core_.LogLine(platform::Format("mount axis determined: altitude error %s, azimuth %s, total %s",
                                           {readout_.Altitude, readout_.Azimuth, readout_.Total}));
            readout_.Label = "Adjust the altitude and azimuth bolts, the error is measured continuously; click a star "
                             "in the preview to move the arrow to it. Done = Finish.";
            core_.ShowStatus("Polar alignment \u2013 adjusting");
            core_.WaitForNextFrame(0);
        }
        else if (manual_)
        {
            // No frame is requested here; the run rests in polar mode until NextPointClick.
            waitingForUser_ = true;
            SetLabelAndStatus(platform::Format("Point %d/3 done \u2013 rotate RA by %.0f\u00b0 and press Next point.",
                                               {pointsDone_, step}));
        }
        else
        {
            ISolveMount* mount = core_.Mount();
            TMountStatus status;
            if (!mount || !mount->GetMountStatus(status))
            {
                core_.FinishProcedure("Mount disconnected.");
                return;
            }
            SetLabelAndStatus(
                platform::Format("Point %d/3 done \u2013 rotating RA by %.0f\u00b0\u2026", {pointsDone_, step}));
            // The slew is relative to the reported position and keeps Dec, so that only the RA
            // axis turns and the points lie on a circle around it. A step of 30° is 2 h; from RA 1
            // h with direction -1 the sum is -1 h before NormHours.
            if (!core_.BeginSlew(TSolveMode::smPolar, NormHours(status.RightAscension + direction_ * step / 15),
                                 status.Declination))
                core_.FinishProcedure("The mount did not accept the slew.");
        }
        return;
    }

    double ra = 0, dec = 0;
    // If no mount position was readable at the frame, a manual run is assumed to be tracking and
    // any other run is not.
    const bool tracked = core_.MountAtFrame(ra, dec) ? core_.MountTrackingAtFrame() : manual_;
    // Tracking since the third point turned the view about the old axis: undo it, so that only
    // the user's turn of the bolts is left between point 3 and this frame.
    const TVec3 w = tracked ? UndoSiderealRotation(v, axis_, (when - pointTimes_[2]) * 86400, lat_) : v;
    // The bolts turn the whole mount, so the turn that carries point 3 to w also carries the old
    // axis to its present place. This holds only while the mount is not moved in RA or Dec, apart
    // from tracking, after the third point.
    double a = 0, b = 0;
    SolveAltAzAdjust(points_[2], w, a, b);
    ShowPolarError(AltAzAdjust(axis_, a, b), v, solution);
    core_.ShowStatus(platform::Format("Polar alignment \u2013 error %s (frame solved in %.1f s)",
                                      {readout_.Total, solution.Seconds}));
    core_.WaitForNextFrame(0);
}

// Returns true on every path, even after finishing, so that the core does not replace the text
// with its own.
bool TThreePointPolar::PolarNotSolved(const TSolveResult& solution)
{
    const std::string again = "Not solved (" + solution.Message + ") \u2013 trying the next frame";
    // While the bolts are being turned a blurred frame is to be expected, so failures are not
    // counted and the run goes on.
    if (adjusting_)
    {
        core_.ShowStatus(again);
        core_.WaitForNextFrame(0);
        return true;
    }
    // Two retries: the first and second failure at a point ask for another frame, the third in a
    // row ends the run.
    if (retries_ < 2)
    {
        ++retries_;
        core_.LogLine(again);
        core_.ShowStatus(again);
        core_.WaitForNextFrame(0);
        return true;
    }
    core_.FinishProcedure(platform::Format("Not solved: %s (%.1f s)", {solution.Message, solution.Seconds}) + " " +
                          "Too few stars in the field? Use a longer exposure or a higher gain, or another start "
                          "position.");
    return true;
}

// ---------------------------------------------------------------------------------------------
// The error and the arrow

bool TThreePointPolar::ToPixel(const TSolveResult& s, const TVec3& t, platform::TDateTime utc, double& x,
                               double& y) const
{
    // The inverse of Measured for the same time: remove refraction, go back to RA and Dec of the
    // date, then to J2000, which the solution works in.
    const TVec3 seen = refraction_ ? UnrefractVector(t) : t;
    double ra = 0, dec = 0;
    HorizontalVectorToRaDec(seen, ra, dec, utc, lat_, lon_);
    Precess(ra, dec, JulianDateFromDateTime(utc), kJ2000);
    return SolutionSkyToPixel(s, ra, dec, x, y);
}

void TThreePointPolar::ShowPolarError(const TVec3& axis, const TVec3& v, const TSolveResult& solution)
{
    // The axis comes from refracted vectors when refraction is on, so the pole has to be refracted
    // too or the altitude error would be off by the refraction at the pole.
    const TVec3 pole = refraction_ ? RefractVector(PoleVector(lat_)) : PoleVector(lat_);
    const TPolarError e = AxisError(axis, pole);
    readout_.Altitude = platform::Format("%.1f\u2032", {std::fabs(e.AltErr)}) +
                        (e.AltErr >= 0 ? " \u2013 axis high, lower it" : " \u2013 axis low, raise it");
    // The meaning of the sign swaps in the southern hemisphere: AzErr = 3 reads as east at
    // latitude 50 and as west at latitude -30.
    readout_.Azimuth =
        platform::Format("%.1f\u2032", {std::fabs(e.AzErr)}) +
        ((e.AzErr >= 0) == (lat_ >= 0) ? " \u2013 axis east, turn it west" : " \u2013 axis west, turn it east");
    readout_.Total = platform::Format("%.1f\u2032", {e.TotalErr});
    // Compared before rounding, so 0.97 is shown as 1.0 and still counts as plOk. Exactly 1 is
    // plBusy and exactly 5 is plErr.
    readout_.TotalLevel = e.TotalErr < 1   ? TPolarLevel::plOk
                          : e.TotalErr < 5 ? TPolarLevel::plBusy
                                           : TPolarLevel::plErr;
    // The turn that would bring the axis onto the pole. It is kept so that a star picked between
    // frames can get its arrow at once.
    SolveAltAzAdjust(axis, pole, corrA_, corrB_);
    correctionValid_ = true;

    // The sky point that will be in the frame centre once the axis is corrected.
    arrowActive_ = false;
    double x = 0, y = 0;
    if (core_.Settings.PolarArrow && solution.Width > 0 &&
        ToPixel(solution, AltAzAdjust(v, corrA_, corrB_), core_.SolveTime(), x, y))
    {
        // This arrow ends in the frame centre, which is (1000 - 1) / 2 = 499.5 for a width of
        // 1000. It is the fallback: UpdateArrowStar overwrites it when a usable star is found.
        arrowActive_ = true;
        arrow_[0] = x;
        arrow_[1] = y;
        arrow_[2] = (solution.Width - 1) / 2.0;
        arrow_[3] = (solution.Height - 1) / 2.0;
    }
    UpdateArrowStar(solution);
}

// Moves the arrow to a star that is easy to follow in the preview. It keeps the current star while
// that stays in view and otherwise chooses a new one; each early return leaves the arrow as it
// was.
void TThreePointPolar::UpdateArrowStar(const TSolveResult& s)
{
    if (!correctionValid_ || !core_.Settings.PolarArrow || s.Width <= 0)
        return;
    // Four percent of the shorter side, 80 pixels for a 3000 x 2000 frame.
    const double margin = 0.04 * std::min(s.Width, s.Height);
    auto inside = [&](double x, double y, double m)
    { return x >= m && y >= m && x <= s.Width - 1 - m && y <= s.Height - 1 - m; };
    double sx = 0, sy = 0;
    // A star picked by the user is dropped too once it gets this close to the edge, and the
    // automatic choice takes over.
    if (starSet_ && !(SolutionSkyToPixel(s, starRA_, starDec_, sx, sy) && inside(sx, sy, margin)))
        starSet_ = starPicked_ = false;
    if (!starSet_)
    {
        if (stars_.empty())
            return;
        std::vector<double> peaks;
        for (const auto& st : stars_)
            peaks.push_back(st.Peak);
        std::sort(peaks.begin(), peaks.end());
        // The lower bound of the brightest quarter or so: with 10 stars the index is 9 * 3 / 4 =
        // 6, which leaves the top four. A single star gives index 0.
        const double threshold = peaks[(peaks.size() - 1) * 3 / 4];
        const double cx = (s.Width - 1) / 2.0, cy = (s.Height - 1) / 2.0;
        const TStar* best = nullptr;
        double bestD = 0;
        for (const auto& st : stars_)
        {
            // A new star needs twice the margin that keeps an old one, so that a small shift does
            // not drop it in the next frame.
            if (st.Saturated || st.Peak < threshold || !inside(st.X, st.Y, 2 * margin))
                continue;
            const double d = std::hypot(st.X - cx, st.Y - cy);
            if (!best || d < bestD)
            {
                best = &st;
                bestD = d;
            }
        }
        if (!best)
            return; // the centre arrow stays
        // Stored as a sky position and not as a pixel, so that the solution of each later frame
        // can find the same star again.
        SolutionPixelToSky(s, best->X, best->Y, starRA_, starDec_);
        starSet_ = true;
        starPicked_ = false;
    }
    if (!SolutionSkyToPixel(s, starRA_, starDec_, sx, sy))
        return;
    const platform::TDateTime when = core_.SolveTime();
    // Where the star will stand in this frame once the mount is turned by the correction.
    const TVec3 t = AltAzAdjustInverse(Measured(starRA_, starDec_, when), corrA_, corrB_);
    // The frame turns with the mount while the star stays in place, hence the inverse turn: t is
    // the direction that this frame shows at the pixel the star will move to.
    double ex = 0, ey = 0;
    if (ToPixel(s, t, when, ex, ey))
    {
        arrowActive_ = true;
        arrow_[0] = sx;
        arrow_[1] = sy;
        arrow_[2] = ex;
        arrow_[3] = ey;
    }
}

// Tells whether a star can be picked, which needs the axis and a solution. Whether there is an
// arrow to draw is answered by GetPolarArrow.
bool TThreePointPolar::PolarArrowActive() const
{
    return core_.Mode() == TSolveMode::smPolar && adjusting_ && core_.HasSolution();
}

// Takes a pixel of the last solved frame. The clicked point itself is used, without snapping to a
// detected star, and the arrow is redrawn from the stored correction without waiting for a frame.
void TThreePointPolar::PolarPickStar(double x, double y)
{
    if (!PolarArrowActive())
        return;
    SolutionPixelToSky(core_.Solution(), x, y, starRA_, starDec_);
    starSet_ = starPicked_ = true;
    core_.LogLine(platform::Format("polar alignment: star for the arrow %s %s (J2000)",
                                   {FormatRA(starRA_), FormatDec(starDec_)}));
    UpdateArrowStar(core_.Solution());
}

bool TThreePointPolar::GetPolarArrow(double& x1, double& y1, double& x2, double& y2) const
{
    // The mode is checked as well because arrowActive_ is not cleared when a run ends. On false
    // the outputs are left untouched.
    if (!arrowActive_ || core_.Mode() != TSolveMode::smPolar || !core_.Settings.PolarArrow)
        return false;
    x1 = arrow_[0];
    y1 = arrow_[1];
    x2 = arrow_[2];
    y2 = arrow_[3];
    return true;
}

// ---------------------------------------------------------------------------------------------
// Controls

const TPolarReadout& TThreePointPolar::Readout()
{
    // Recomputed on every read, so changes in the mount, the settings or the core need no
    // notification here.
    UpdateEnabling();
    return readout_;
}

void TThreePointPolar::UpdateEnabling()
{
    const TSolveSettings& set = core_.Settings;
    const bool running = core_.Mode() == TSolveMode::smPolar;
    const bool idle = !core_.IsBusy();
    ISolveMount* mount = core_.Mount();
    const bool canSlew = mount && mount->IsConnected() && mount->GetMountCaps().CanSlew;
    TPolarReadout& r = readout_;
    // Stays enabled during a run because the same button finishes it. Without a mount that can
    // slew, a start needs manual rotation.
    r.StartEnabled = running || (idle && (canSlew || set.PolarManualRA));
    r.StartCaption = running ? "Finish polar alignment" : "Start polar alignment";
    r.NextEnabled = running && waitingForUser_;
    r.OptionsEnabled = !running;
    r.SiteEnabled = set.PolarManualRA && !running;
    r.StartPositionEnabled = !set.PolarManualRA && !running;
    // A chosen start position brings its own direction from ChoosePolarStart, so the choice
    // matters only for a manual run or the current position.
    r.DirectionEnabled = !running && (set.PolarManualRA || set.PolarStart == 0);
    // The mount has arrived at the next point: its frame is awaited.
    if (running && !adjusting_ && !waitingForUser_ && core_.Step() == TSolveStep::ssWaitFrame)
        r.Label = platform::Format("Point %d/3: frame\u2026", {pointsDone_ + 1});
}

} // namespace capture
