/*
 * Points the mount at a J2000 target and repeats solve and correction until the frame centre is
 * close enough. The public entries all lead to GotoAndCenter, which stores the target, readies the
 * mount and starts the panel's state machine in mode smCenter. The solution of each frame then
 * comes back through OnProcedureSolved to CenterStep, which finishes or starts the next slew.
 * Coordinates are J2000 in the target and the solution and are precessed just before they go to
 * the mount.
 */
#include "capture/sky/solve/uGotoCenter.h"

#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/Format.h"

#include <algorithm>

namespace capture
{

namespace
{

const char* const kGotoTitle = "GoTo + center";

} // namespace

TGotoCenter::TGotoCenter(TSolvePanelCore& core) : core_(core)
{
    // Until the window sets its own lookup, names are searched in the shared catalog; with no
    // catalog loaded FindSkyObject still finds planets and the Moon.
    OnFindObject = [](const std::string& name, TSkyObject& object)
    { return FindSkyObject(ObjectCatalog(), name, object); };
    // The handler set before is kept and called for the other modes, so several procedures can
    // share one core. The new handler captures this object, which must therefore live as long as
    // the core reports solutions.
    auto previous = std::move(core_.OnProcedureSolved);
    core_.OnProcedureSolved = [this, previous](const TSolveResult& solution)
    {
        if (core_.Mode() == TSolveMode::smCenter)
            CenterStep(solution);
        else if (previous)
            previous(solution);
    };
}

TCenterEnabling TGotoCenter::Enabling() const
{
    ISolveMount* mount = core_.Mount();
    const bool connected = mount && mount->IsConnected();
    TCenterEnabling e;
    e.FromSolution = core_.HasSolution();
    e.FromMount = connected;
    // The test of connected comes first because it also covers a null mount; GetMountCaps is
    // reached only with a real one.
    e.GotoCenter = connected && !core_.IsBusy() && mount->GetMountCaps().CanSlew;
    return e;
}

void TGotoCenter::SetTargetFields(double ra, double dec)
{
    // The fields hold text, and GotoCenterClick parses it again, so a target set here is used at
    // the precision the formatting keeps.
    core_.Settings.TargetRA = FormatRAPlain(ra);
    core_.Settings.TargetDec = FormatDecPlain(dec);
}

void TGotoCenter::PickerObjectSelected(const TSkyObject& object)
{
    SetTargetFields(object.RaHours, object.DecDeg);
    if (OnTargetSelected)
        OnTargetSelected(object);
}

bool TGotoCenter::PickerSiteLocation(double& latitudeDeg, double& eastLongitudeDeg)
{
    ISolveMount* mount = core_.Mount();
    if (!mount || !mount->IsConnected())
        return false;
    const TMountCaps caps = mount->GetMountCaps();
    latitudeDeg = caps.SiteLatitude;
    eastLongitudeDeg = caps.SiteLongitude;
    // A mount may be connected and still not know its site; a non-finite latitude or longitude
    // then gives false, and the two outputs must not be used.
    return std::isfinite(latitudeDeg) && std::isfinite(eastLongitudeDeg);
}

void TGotoCenter::FromSolutionClick()
{
    if (core_.HasSolution())
        SetTargetFields(core_.Solution().RA, core_.Solution().Dec);
}

void TGotoCenter::FromMountClick()
{
    ISolveMount* mount = core_.Mount();
    TMountStatus status;
    if (!mount || !mount->GetMountStatus(status))
        return;
    double ra = status.RightAscension, dec = status.Declination;
    if (!std::isfinite(ra) || !std::isfinite(dec))
        return;
    // The mount reports coordinates of date while the target fields are J2000; without this step
    // the target would be off by the precession since 2000.
    core_.PrecessToJ2000(ra, dec);
    SetTargetFields(ra, dec);
}

void TGotoCenter::GotoCenterClick()
{
    double ra = 0, dec = 0;
    if (ParseRA(core_.Settings.TargetRA, ra) && ParseDec(core_.Settings.TargetDec, dec))
        GotoAndCenter(true, ra, dec);
    else if (core_.OnWarning)
        core_.OnWarning(kGotoTitle, "Enter valid target coordinates (J2000), e.g. 18 53 35 and +33 01 45.");
}

bool TGotoCenter::CenterOnEnteredTarget(const std::string& name)
{
    // A running centring keeps its target: nothing is started, and the caller learns so.
    if (core_.IsBusy())
        return false;
    TSkyObject object;
    double ra = 0, dec = 0;
    if (OnFindObject && OnFindObject(name, object))
    {
        PickerObjectSelected(object);
        // The target is read back from the fields just filled, so a search by name goes to the
        // same rounded position as a press of the button.
        if (ParseRA(core_.Settings.TargetRA, ra) && ParseDec(core_.Settings.TargetDec, dec))
        {
            core_.LogLine("target " + name + ": " + FormatRA(ra) + " " + FormatDec(dec) + " (J2000)");
            GotoAndCenter(true, ra, dec);
            // True means that the object was found and handed on. GotoAndCenter makes its own
            // checks of mount and solver and reports a refusal through OnWarning.
            return true;
        }
    }
    core_.LogLine("object \"" + name + "\" not found in the catalog");
    return false;
}

void TGotoCenter::GotoAndCenter(bool slewFirst, double raJ2000, double decJ2000)
{
    if (core_.IsBusy())
        return;
    ISolveMount* mount = core_.Mount();
    if (!mount || !mount->IsConnected() || !mount->GetMountCaps().CanSlew)
    {
        if (core_.OnWarning)
            core_.OnWarning(kGotoTitle, "Connect a mount with GoTo.");
        return;
    }
    // Checked before any command goes out, so the mount does not move when its frames could not be
    // solved afterwards.
    if (!core_.CheckAstapProgram(true))
        return;
    targetRA_ = raJ2000;
    targetDec_ = decJ2000;
    SetTargetFields(raJ2000, decJ2000);
    centred_ = false;
    iteration_ = 0;

    // Unpark and tracking go to the mount's queue before the slew, so they run first.
    TMountStatus status;
    const bool hasStatus = mount->GetMountStatus(status);
    if (hasStatus && status.AtPark)
    {
        core_.LogLine("unparking the mount");
        mount->Command(TMountCommand::dcUnpark);
    }
    // When the status cannot be read, tracking is switched on anyway: on a target that drifts, the
    // frames would not converge.
    if (mount->GetMountCaps().CanSetTracking && (!hasStatus || !status.Tracking))
        mount->SetTracking(true);

    double raNow = raJ2000, decNow = decJ2000;
    core_.PrecessToDate(raNow, decNow);
    const std::string where =
        platform::Format("target %s %s (J2000) = %s %s (JNow)",
                         {FormatRA(raJ2000), FormatDec(decJ2000), FormatRA(raNow), FormatDec(decNow)});
    bool started = false;
    if (slewFirst)
    {
        core_.LogLine("GoTo + centering: " + where);
        core_.ShowStatus("GoTo to the target\u2026");
        started = core_.BeginSlew(TSolveMode::smCenter, raNow, decNow);
    }
    else
    {
        core_.LogLine("position refinement: " + where);
        core_.ShowStatus("Refining the position\u2026");
        // Without the first slew the run only waits for a frame where the mount already points;
        // CenterStep then corrects from there.
        started = core_.BeginWait(TSolveMode::smCenter);
    }
    if (!started)
        core_.LogLine("The mount did not accept the slew.");
}

void TGotoCenter::CenterStep(const TSolveResult& solution)
{
    // The separation is in degrees, so times 60 gives arcminutes, the unit of CenterTolerance.
    const double deviation = AngularSeparationDeg(solution.RA, solution.Dec, targetRA_, targetDec_) * 60;
    core_.LogLine(
        platform::Format("centering %d: the target is %.2f\u2032 from the center", {iteration_ + 1, deviation}));
    if (deviation <= core_.Settings.CenterTolerance)
    {
        centred_ = true;
        core_.FinishProcedure(
            platform::Format("Centered: deviation %.2f\u2032 (%d\u00d7 GoTo).", {deviation, iteration_ + 1}));
        return;
    }
    // The tolerance is tested first, so the last attempt can still succeed. With CenterIterations
    // = 3, iteration_ is 0, 1 and 2 at the three solutions; the third gives 2 + 1 >= 3 and ends
    // the run after two corrections.
    if (iteration_ + 1 >= core_.Settings.CenterIterations)
    {
        core_.FinishProcedure(platform::Format("Not centered even after %d attempts (deviation %.2f\u2032).",
                                               {iteration_ + 1, deviation}));
        return;
    }
    ++iteration_;
    ISolveMount* mount = core_.Mount();
    if (!mount || !mount->IsConnected())
    {
        core_.FinishProcedure("Mount disconnected.");
        return;
    }
    const TMountCaps caps = mount->GetMountCaps();
    double raNow = targetRA_, decNow = targetDec_;
    core_.PrecessToDate(raNow, decNow);
    // The frame centre is brought to the date as well, because it is synced to the mount or
    // compared with the mount's own position.
    double centreRA = solution.RA, centreDec = solution.Dec;
    core_.PrecessToDate(centreRA, centreDec);
    double slewRA = raNow, slewDec = decNow;
    double mountRA = 0, mountDec = 0;
    if (caps.CanSync)
    {
        // The mount then believes it points where the frame shows, and the GoTo lands on target.
        mount->SyncTo(centreRA, centreDec);
        core_.ShowStatus(
            platform::Format("Deviation %.1f\u2032 \u2013 Sync and GoTo (%d)\u2026", {deviation, iteration_ + 1}));
    }
    else if (core_.MountAtFrame(mountRA, mountDec))
    {
        core_.ShowStatus(platform::Format("Deviation %.1f\u2032 \u2013 GoTo with correction (%d)\u2026",
                                          {deviation, iteration_ + 1}));
        // Aim off by the mount's own error: where it reported minus where it really pointed.
        slewRA = NormHours(raNow + (mountRA - centreRA));
        // Example: target 45.0°, mount reported 45.3°, frame shows 45.1°; the mount reads 0.2° too
        // high, so it is sent to 45.2°. Close to a pole the sum can pass 90° and is limited, while
        // right ascension wraps at 24 h.
        slewDec = std::clamp(decNow + (mountDec - centreDec), -90.0, 90.0);
    }
    else
    {
        core_.FinishProcedure("The mount cannot Sync and its position is unknown.");
        return;
    }
    if (!core_.BeginSlew(TSolveMode::smCenter, slewRA, slewDec))
        core_.FinishProcedure("The mount did not accept the slew.");
}

} // namespace capture
