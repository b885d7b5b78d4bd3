/*
 * Carries out a sequence's orders on the main window's equipment and answers its questions about
 * it, through the camera worker, the capture sessions and the device panels. Where a panel or
 * device is absent, the answer is usually a neutral one such as false, -1 or NaN. A step and the
 * sequence options become capture settings, StartCapture hands out a session built from them, and
 * StopCapture ends and deletes it. Coordinates are exchanged in the equinox of date and converted
 * to J2000 for the plate solver. The window creates the host before the sequence panel that refers
 * to it and deletes the panel first.
 */
#include "capture/app/fMainSeqHost.h"

#include "capture/app/fMain.h"
#include "capture/panels/uDockPanels.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sequencer/ui/uGuidePanel.h"
#include "capture/sequencer/ui/uSequencePanel.h"
#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/solve/uPlateSolve.h"
#include "capture/sky/ui/uObjectPicker.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uExposureSpin.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

namespace capture
{

namespace
{

// Stands for "not known". Zero would be a valid temperature or coordinate, so callers must test
// with isfinite; comparing with NaN by equality never succeeds.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Folds only A to Z, independent of the locale. Bytes of other UTF-8 letters must match exactly:
// "ha" equals "HA", but an accented capital does not equal its small form.
bool SameIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The leading spaces indent the line under the sequence's own log entries.
std::string DroppedText(int64_t dropped)
{
    return platform::Format("  %d frames dropped (the disk could not keep up)", {dropped});
}

} // namespace

// Finds a filter by name or by its number as the user counts, from 1, and returns the index from
// 0. With slots L, R, G, B, "g" gives 2, "2" gives 1, and "5" or an unknown name gives -1.
int32_t SeqFilterIndex(const std::vector<std::string>& slotNames, const std::string& name)
{
    const std::string wanted = platform::Trim(name);
    // Names are tried before numbers, so a first slot that is itself named "3" is found as index 0
    // rather than read as the third slot. Among equal names the first slot wins.
    for (size_t i = 0; i < slotNames.size(); ++i)
        if (SameIgnoringAsciiCase(platform::Trim(slotNames[i]), wanted))
            return int32_t(i);
    int32_t n = 0;
    // At most nine digits are accepted, so the largest number is 999999999. That fits in 32 bits,
    // and stoi cannot throw.
    bool digits = !wanted.empty() && wanted.size() < 10;
    for (char c : wanted)
        digits = digits && c >= '0' && c <= '9';
    if (digits)
        n = std::stoi(wanted);
    // Text that is not a number leaves n at 0 and is refused here together with a typed "0".
    if (n >= 1 && n <= int32_t(slotNames.size()))
        return n - 1;
    return -1;
}

// Arcseconds per binned pixel; 206.265 is the number of arcseconds in a radian, scaled for
// micrometres over millimetres. A 3.76 µm pixel at binning 2 and 500 mm gives 206.265 * 3.76 * 2 /
// 500, about 3.10.
double SeqPixelScale(double pixelUm, int32_t binning, double focalMm)
{
    // Written as negated comparisons so that NaN is caught as well as zero and negative values.
    // The result 0 means the scale is not known.
    if (!(pixelUm > 0) || !(focalMm > 0))
        return 0;
    return 206.265 * pixelUm * std::max(binning, 1) / focalMm;
}

// The dither in guider pixels. An amount in arcseconds takes precedence when the guider's scale is
// known: 3 arcseconds at 1.5 arcseconds per pixel make 2 pixels. Otherwise the amount given in
// pixels is used.
double GuideDitherAmount(double pixels, double arcseconds, double guiderScale)
{
    if (arcseconds > 0 && guiderScale > 0)
        return arcseconds / guiderScale;
    return pixels;
}

// Returns an empty text when there is nothing to report. reportedDrops is the caller's memory
// between calls: totals of 3, 3 and 5 yield a report of 3, nothing, then a report of 2.
std::string CaptureTroubleText(const std::string& errorText, int64_t dropped, int64_t& reportedDrops)
{
    // A write error ends the session: it stands until the engine replaces the session. A drop
    // leaves the session writing, so each is reported once and the next frame may go on.
    if (!errorText.empty())
        return "  WRITE ERROR: " + errorText;
    if (dropped > reportedDrops)
    {
        const int64_t fresh = dropped - reportedDrops;
        reportedDrops = dropped;
        return DroppedText(fresh);
    }
    return {};
}

// ---- The window's side of the host ----

TCaptureSettings TMainSeqHost::SequenceCaptureSettings(const TSeqStep& step, const TSeqOptions& options)
{
    // Starts from the window's own capture settings, so the folder and the metadata not overridden
    // below are those the user has set there.
    TCaptureSettings s = Form.GetCaptureSettings();
    s.Format = TCaptureFormat::cfFITS;
    // The session gets no limit of its own; it runs until the sequence calls StopCapture.
    s.Limit = TCaptureLimit::clNone;
    s.LimitValue = 0;
    s.NameTemplate = options.FileTemplate;
    const std::string target = platform::Trim(options.Target);
    // A blank target keeps the object name from the window.
    if (!target.empty())
        s.Meta.Object = target;
    s.Meta.ImageType = SequenceStepTypeName(step.FrameType);
    // A dark or bias step is labelled with the step's filter whatever the window reports. Other
    // steps keep the window's filter name and use the step's only when that name is empty.
    const bool covered = step.FrameType == TSeqFrameType::sfDark || step.FrameType == TSeqFrameType::sfBias;
    if (covered || s.Meta.Filter.empty())
        s.Meta.Filter = step.Filter;
    return s;
}

void TMainSeqHost::Log(const std::string& text)
{
    Form.AddLog(text);
}

// Tells whether a sequence may start. The checks form a chain, so the user sees the first obstacle
// only, and an empty message is what marks success at the end.
bool TMainSeqHost::CheckCamera(std::string& message)
{
    message.clear();
    if (!Form.CameraConnectedNow())
        message = "Connect a camera.";
    else if (Form.CamFull.VideoStream && Form.CamFull.VideoStream->Checked())
        message = "Turn off the video stream in the Imaging section (the sequence captures single exposures).";
    else if (Form.CaptureRunning())
        message = "Capture is running \u2013 stop it first.";
    else
    {
        const std::string folder = Form.GetCaptureSettings().Folder;
        std::error_code ec;
        if (folder.empty())
            message = "Enter a folder for captures (Capture panel).";
        else
        {
            // The outcome of the creation is not used, as it also returns false for a folder that
            // already exists. Whether a folder is there afterwards is what decides. u8path is
            // needed because the path is UTF-8 text.
            std::filesystem::create_directories(std::filesystem::u8path(folder), ec);
            if (!std::filesystem::is_directory(std::filesystem::u8path(folder), ec))
                message = "The capture folder cannot be created: " + folder;
        }
    }
    if (!message.empty())
        return false;
    // Calibration does not prevent the start; the log just records that the saved frames will not
    // be raw.
    if (Form.Calibration && (Form.Calibration->HasDark() || Form.Calibration->HasFlat()))
        Log("Sequence: dark/flat calibration is on \u2013 calibrated frames are saved");
    return true;
}

bool TMainSeqHost::IsLooping()
{
    return Form.CameraWorker && Form.CameraWorker->IsLive();
}

void TMainSeqHost::StartLooping()
{
    if (!Form.CameraWorker)
        return;
    // The connection display is refreshed by hand, since live view was switched on here and not by
    // the window's own button.
    Form.CameraWorker->SetLive(true);
    Form.UpdateConnectionUi();
}

void TMainSeqHost::SetFrameCount(int32_t count)
{
    if (Form.CameraWorker)
        Form.CameraWorker->SetFrameCount(count);
}

// A gain or offset of -1 and a binning of 0 mean "leave as it is". Values the controls already
// show are turned into these markers: with a gain of 100 shown, a request for 100 is passed on as
// -1.
void TMainSeqHost::ApplyCamera(int32_t gain, int32_t offset, int32_t binning, double exposure)
{
    if (!Form.CameraWorker)
        return;
    const TCamControls& c = Form.CamFull;
    if (gain != -1 && c.GainEdit && c.GainEdit->value() == gain)
        gain = -1;
    if (offset != -1 && c.OffsetEdit && c.OffsetEdit->value() == offset)
        offset = -1;
    // The list index counts from 0 and the binning factor from 1, hence the 1 added.
    if (binning != 0 && c.Binning && c.Binning->currentIndex() + 1 == binning)
        binning = 0;
    // Exposure has no "unchanged" marker, so it is passed on each time, limited to the camera's
    // range.
    Form.ApplyCameraSettings(gain, offset, binning, ClampExposure(exposure));
}

// Limits of 0.001 and 600 turn 900 into 600 and 0 into 0.001. Without a camera worker the value is
// returned unchanged.
double TMainSeqHost::ClampExposure(double seconds)
{
    if (!Form.CameraWorker)
        return seconds;
    const double lo = Form.CamCaps.ExposureMin, hi = Form.CamCaps.ExposureMax;
    // An upper limit of 0 is taken as not given, so it does not cut the exposure to zero.
    if (hi > 0 && seconds > hi)
        seconds = hi;
    if (seconds < lo)
        seconds = lo;
    return seconds;
}

void TMainSeqHost::AddSink(TFrameSink* sink)
{
    if (Form.CameraWorker)
        Form.CameraWorker->AddSink(sink);
}

void TMainSeqHost::RemoveSink(TFrameSink* sink)
{
    if (Form.CameraWorker)
        Form.CameraWorker->RemoveSink(sink);
}

// Creates the solving queue on first need and keeps it for later captures until DestroySequencer
// drops it. The solver parameters are read from the panel at that one moment. False means frames
// are saved without WCS, which does not stop the capture.
bool TMainSeqHost::PrepareWcsQueue()
{
    if (Form.WcsQueue)
        return true;
    if (!Form.SolvePanel)
        return false;
    const std::string astap = Form.SolvePanel->AstapPath();
    if (!platform::FileExists(astap))
    {
        Log("Sequence: ASTAP not found (Astrometry panel) \u2013 WCS will not be written into the frames");
        return false;
    }
    TSolveParams params;
    Form.SolvePanel->GetSolveParams(params);
    Form.WcsQueue = std::make_unique<TWcsQueue>(params);
    return true;
}

// Returns a new session that the caller holds until it passes it to StopCapture, which deletes it.
// On failure the result is null and message gives the reason.
TCaptureSession* TMainSeqHost::StartCapture(const TSeqStep& step, const TSeqOptions& options, std::string& message)
{
    message.clear();
    const TCaptureSettings s = SequenceCaptureSettings(step, options);
    std::error_code ec;
    if (!s.Folder.empty())
        std::filesystem::create_directories(std::filesystem::u8path(s.Folder), ec);
    if (s.Folder.empty() || !std::filesystem::is_directory(std::filesystem::u8path(s.Folder), ec))
    {
        message = "folder cannot be created: " + s.Folder;
        return nullptr;
    }
    TFileWrittenEvent onWritten;
    // PrepareWcsQueue comes last in the condition, so the queue is created, or its absence logged,
    // only for light frames with solving turned on.
    if (options.SolveFrames && step.FrameType == TSeqFrameType::sfLight && PrepareWcsQueue())
    {
        // The callback captures the queue pointer and copies of the optics values, so it does not
        // read the window later. The queue must therefore outlive the sessions, which the order in
        // DestroySequencer ensures.
        TWcsQueue* queue = Form.WcsQueue.get();
        const double pixelUm =
            Form.CameraWorker ? Form.CamInfo.PixelSizeY > 0 ? Form.CamInfo.PixelSizeY : Form.CamInfo.PixelSizeX : 0;
        const double focal = Form.Settings.FocalLength;
        // The solver's field runs along the frame height, so it is the height and the vertical
        // binning that give it.
        onWritten = [queue, pixelUm, focal](const std::string& file, const TQVFrame& frame, const TFitsMeta& meta)
        {
            // NaN tells the queue that the frame carries no position.
            double ra = kNaN, dec = kNaN;
            if (meta.HasRaDec)
            {
                ra = meta.RaHours;
                dec = meta.DecDegrees;
                // The frame's metadata holds coordinates of date, while the solver is given J2000.
                PrecessNowToJ2000(ra, dec);
            }
            // Frame.Height counts binned rows, so the pixel size is multiplied by the binning.
            // 4000 rows of 3.76 µm at binning 1 are 15.04 mm, which at 500 mm is a field of about
            // 1.7 degrees. Without pixel size or focal length the field is passed as 0.
            const double field =
                pixelUm > 0 && focal > 0 ? FieldSizeDeg(frame.Height, pixelUm * std::max(frame.BinY, 1), focal) : 0;
            queue->Add(file, field, ra, dec);
        };
    }
    try
    {
        return new TCaptureSession(s, {}, std::move(onWritten));
    }
    catch (const std::exception& e)
    {
        // A session that cannot be constructed becomes a message, so no exception reaches the
        // sequence.
        message = e.what();
        return nullptr;
    }
}

void TMainSeqHost::UpdateCapture(TCaptureSession* session, const TSeqStep& step, const TSeqOptions& options)
{
    // Only the metadata is renewed. Folder, format and name template stay those the session was
    // started with.
    if (session)
        session->SetMeta(SequenceCaptureSettings(step, options).Meta);
}

// Ends the session, logs its result, deletes it and returns the number of frames written. The
// pointer must not be used afterwards.
int32_t TMainSeqHost::StopCapture(TCaptureSession* session)
{
    if (!session)
        return 0;
    TCaptureStats st;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Stop comes before the statistics are read, so the counts include what was still being
        // finished. The wait cursor covers this step because it can take noticeable time.
        session->Stop();
        st = session->GetStats();
        QApplication::restoreOverrideCursor();
    }
    // Logs the folder, not the file: "/data/m31/a.fits" becomes "/data/m31/". Without a slash,
    // npos plus 1 wraps to 0 and the text is empty.
    if (!st.LastFile.empty())
        Log("  " + st.LastFile.substr(0, st.LastFile.find_last_of('/') + 1));
    if (!st.ErrorText.empty())
        Log("  WRITE ERROR: " + st.ErrorText);
    // This is the total for the session, including drops that CaptureError has already reported.
    if (st.Dropped > 0)
        Log(DroppedText(st.Dropped));
    // The entry is keyed by address. A later session may be allocated at the same address and
    // would otherwise inherit the old count, hiding its first drops.
    reportedDrops_.erase(session);
    delete session;
    return int32_t(std::min<int64_t>(st.Written, std::numeric_limits<int32_t>::max()));
}

// A session seen for the first time gets a count of 0 from the map, so its first drops are
// reported in full.
std::string TMainSeqHost::CaptureError(TCaptureSession* session)
{
    if (!session)
        return {};
    const TCaptureStats st = session->GetStats();
    return CaptureTroubleText(st.ErrorText, st.Dropped, reportedDrops_[session]);
}

double TMainSeqHost::PixelScale()
{
    if (!Form.CameraWorker)
        return 0;
    // No selection gives index -1 and a factor of 0, which is raised to 1.
    const int32_t bin = Form.CamFull.Binning ? std::max(Form.CamFull.Binning->currentIndex() + 1, 1) : 1;
    return SeqPixelScale(Form.CamInfo.PixelSizeX, bin, Form.Settings.FocalLength);
}

// ---- Filter wheel and focuser ----

bool TMainSeqHost::WheelConnected()
{
    return Form.FilterPanel && Form.FilterPanel->IsConnected();
}

int32_t TMainSeqHost::FilterIndex(const std::string& name)
{
    std::vector<std::string> names;
    if (Form.FilterPanel)
        for (int32_t i = 0; i < Form.FilterPanel->FilterCount(); ++i)
            names.push_back(Form.FilterPanel->FilterName(i));
    // Without a filter panel the name list is empty, so even a number finds no slot and the result
    // is -1.
    return SeqFilterIndex(names, name);
}

void TMainSeqHost::SelectFilter(int32_t slot)
{
    if (Form.FilterPanel)
        Form.FilterPanel->SelectFilter(slot);
}

int32_t TMainSeqHost::CurrentFilter()
{
    return Form.FilterPanel ? Form.FilterPanel->CurrentFilterIndex() : -1;
}

bool TMainSeqHost::FocuserConnected()
{
    return Form.FocuserPanel && Form.FocuserPanel->IsConnected();
}

bool TMainSeqHost::FocuserMoving()
{
    TFocuserStatus s;
    // A status that cannot be read counts as not moving, so a caller waiting for the focuser does
    // not hang on a lost device.
    return Form.FocuserPanel && Form.FocuserPanel->GetFocuserStatus(s) && s.IsMoving;
}

double TMainSeqHost::FocuserTemperature()
{
    TFocuserStatus s;
    if (Form.FocuserPanel && Form.FocuserPanel->GetFocuserStatus(s))
        return s.Temperature;
    return kNaN;
}

bool TMainSeqHost::StartAutofocus()
{
    if (!Form.FocuserPanel || !Form.FocuserPanel->CanMove())
        return false;
    Form.FocuserPanel->StartAutofocus();
    // The panel is asked again after the start, because it can decline the request; true means the
    // autofocus is really under way.
    return Form.FocuserPanel->AutofocusRunning();
}

bool TMainSeqHost::AutofocusRunning()
{
    return Form.FocuserPanel && Form.FocuserPanel->AutofocusRunning();
}

bool TMainSeqHost::AutofocusSucceeded()
{
    return Form.FocuserPanel && Form.FocuserPanel->AutofocusSucceeded();
}

// ---- Mount ----

bool TMainSeqHost::MountConnected()
{
    return Form.MountPanel && Form.MountPanel->IsConnected();
}

// Both outputs are written even when the result is false, so callers must check the result before
// using them.
bool TMainSeqHost::MountPosition(double& raHours, double& decDeg)
{
    TMountStatus s;
    const bool ok = Form.MountPanel && Form.MountPanel->GetMountStatus(s);
    raHours = s.RightAscension;
    decDeg = s.Declination;
    return ok && std::isfinite(s.RightAscension) && std::isfinite(s.Declination);
}

bool TMainSeqHost::MountSlewing()
{
    TMountStatus s;
    return Form.MountPanel && Form.MountPanel->GetMountStatus(s) && s.Slewing;
}

void TMainSeqHost::SlewTo(double raHours, double decDeg)
{
    if (MountConnected())
        Form.MountPanel->Worker()->SlewTo(raHours, decDeg);
}

bool TMainSeqHost::CanPulseGuide()
{
    return MountConnected() && Form.MountPanel->GetMountCaps().CanPulseGuide;
}

// The rates are copied out in either case, but they count as usable only when both are above zero.
bool TMainSeqHost::GuideRates(double& raRate, double& decRate)
{
    const TMountCaps caps = Form.MountPanel ? Form.MountPanel->GetMountCaps() : TMountCaps{};
    raRate = caps.GuideRateRA;
    decRate = caps.GuideRateDec;
    return raRate > 0 && decRate > 0;
}

void TMainSeqHost::PulseGuide(TMoveDir direction, int32_t ms)
{
    if (MountConnected())
        Form.MountPanel->Worker()->PulseGuide(direction, ms);
}

bool TMainSeqHost::IsPulseGuiding()
{
    return MountConnected() && Form.MountPanel->Worker()->IsPulseGuiding();
}

// Looks the name up in the catalogue and returns coordinates of date. Blank names, a missing
// catalogue and unknown objects give false.
bool TMainSeqHost::ResolveObject(const std::string& name, double& raHours, double& decDeg)
{
    // Set first, so a failed lookup cannot leave the previous target's coordinates in the caller's
    // variables.
    raHours = decDeg = kNaN;
    const std::string query = platform::Trim(name);
    if (query.empty())
        return false;
    TObjectCatalog* catalog = ObjectCatalogFile();
    TSkyObject object;
    if (!catalog || !FindSkyObject(catalog, query, object))
        return false;
    raHours = object.RaHours;
    decDeg = object.DecDeg;
    // Catalogue positions are J2000. They are converted here, and StartCentering converts them
    // back for the solver.
    PrecessJ2000ToNow(raHours, decDeg);
    std::string text;
    DescribeSkyObject(text, object);
    Log("Sequence: target " + text);
    return true;
}

// Starts centering and returns at once; progress is read through CenteringBusy and the outcome
// through CenteringSucceeded. A solver that is already busy refuses the request.
bool TMainSeqHost::StartCentering(bool withGoto, double raHours, double decDeg)
{
    if (!Form.SolvePanel || Form.SolvePanel->IsBusy())
        return false;
    if (!platform::FileExists(Form.SolvePanel->AstapPath()))
    {
        Log("Sequence: ASTAP not found (Astrometry panel) \u2013 centering is not possible");
        return false;
    }
    PrecessNowToJ2000(raHours, decDeg);
    Form.SolvePanel->GotoAndCenter(withGoto, raHours, decDeg);
    // Being busy right after the call is the sign that the job was accepted.
    return Form.SolvePanel->IsBusy();
}

bool TMainSeqHost::CenteringBusy()
{
    return Form.SolvePanel && Form.SolvePanel->IsBusy();
}

bool TMainSeqHost::CenteringSucceeded()
{
    return Form.SolvePanel && Form.SolvePanel->Centering().Centred();
}

// Stops autofocus and solving before the mount, so neither is still working when the mount
// receives its abort command.
void TMainSeqHost::AbortAll()
{
    if (Form.FocuserPanel)
        Form.FocuserPanel->AbortAutofocus("sequence stopped");
    if (Form.SolvePanel)
        Form.SolvePanel->Abort("sequence stopped");
    if (MountConnected())
        Form.MountPanel->Worker()->Command(TDevCmdKind::dcAbort);
}

bool TMainSeqHost::SiteLocation(double& latitude, double& eastLongitude)
{
    // Cleared to NaN first, so without a mount the caller does not see old values.
    latitude = eastLongitude = kNaN;
    return MountConnected() && Form.MountPanel->GetSite(latitude, eastLongitude) && std::isfinite(latitude) &&
           std::isfinite(eastLongitude);
}

// The hour angle is sidereal time minus right ascension: 10 h and 8 h give 2 h, past the meridian.
// It is NaN whenever the result is false.
bool TMainSeqHost::MountHourAngle(double& hours)
{
    hours = kNaN;
    TMountStatus s;
    if (!Form.MountPanel || !Form.MountPanel->GetMountStatus(s) || !std::isfinite(s.RightAscension))
        return false;
    double lst = s.SiderealTime;
    // The mount's own sidereal time is preferred. If it gives none, the time is computed from the
    // computer's UTC and the site's east longitude, which then has to be known.
    if (!std::isfinite(lst))
    {
        double latitude = 0, longitude = 0;
        if (!SiteLocation(latitude, longitude))
            return false;
        lst = LocalSiderealTime(NowUtc(), longitude);
    }
    hours = HourAngle(s.RightAscension, lst);
    return true;
}

void TMainSeqHost::ParkMount()
{
    if (MountConnected() && Form.MountPanel->GetMountCaps().CanPark)
        Form.MountPanel->Worker()->Command(TDevCmdKind::dcPark);
    else
        Log("Sequence: the mount cannot park");
}

// A parked mount is released before tracking is requested, so the two commands must stay in this
// order. An unpark is sent only if the status says the mount is parked.
void TMainSeqHost::UnparkAndTrack()
{
    if (!MountConnected())
        return;
    TMountStatus s;
    if (Form.MountPanel->GetMountStatus(s) && s.AtPark)
        Form.MountPanel->Worker()->Command(TDevCmdKind::dcUnpark);
    if (Form.MountPanel->GetMountCaps().CanSetTracking)
        Form.MountPanel->Worker()->SetTracking(true);
}

void TMainSeqHost::StopTracking()
{
    if (!MountConnected() || !Form.MountPanel->GetMountCaps().CanSetTracking)
        return;
    TMountStatus s;
    // The command goes out only when the mount reports that it is tracking.
    if (Form.MountPanel->GetMountStatus(s) && s.Tracking)
        Form.MountPanel->Worker()->SetTracking(false);
}

TPierSide TMainSeqHost::PierSide()
{
    TMountStatus s;
    // The side is taken from the status only if the mount declares that it can report it;
    // otherwise the field could hold a value with no meaning.
    if (Form.MountPanel && Form.MountPanel->GetMountCaps().HasPierSide && Form.MountPanel->GetMountStatus(s))
        return s.PierSide;
    return TPierSide::psUnknown;
}

bool TMainSeqHost::IsAltAz()
{
    return Form.MountPanel && Form.MountPanel->IsAltAz();
}

// ---- Guider ----

bool TMainSeqHost::GuiderConnected()
{
    return Form.GuidePanel && Form.GuidePanel->IsConnected();
}

bool TMainSeqHost::IsGuiding()
{
    return Form.GuidePanel && Form.GuidePanel->IsGuiding();
}

bool TMainSeqHost::StartGuiding(std::string& message)
{
    // Without a guide panel the base class gives the answer and the message; GuideDither does the
    // same.
    if (!Form.GuidePanel)
        return TSeqHost::StartGuiding(message);
    return Form.GuidePanel->StartGuiding(message);
}

void TMainSeqHost::StopGuiding()
{
    if (Form.GuidePanel)
        Form.GuidePanel->StopGuiding();
}

bool TMainSeqHost::GuideDither(double pixels, double arcseconds, std::string& message)
{
    if (!Form.GuidePanel)
        return TSeqHost::GuideDither(pixels, arcseconds, message);
    // The guider's current image scale is fetched for each dither, since it is needed to turn
    // arcseconds into guider pixels.
    TPhd2Status s;
    Form.GuidePanel->Phd2Status(s);
    return Form.GuidePanel->Dither(GuideDitherAmount(pixels, arcseconds, s.PixelScale), message);
}

bool TMainSeqHost::GuideSettling()
{
    if (!Form.GuidePanel)
        return false;
    TPhd2Status s;
    Form.GuidePanel->Phd2Status(s);
    return s.Settling;
}

// The message is the guider's settle error and is filled in whether or not settling succeeded.
bool TMainSeqHost::GuideSettleResult(std::string& message)
{
    message.clear();
    if (!Form.GuidePanel)
        return false;
    TPhd2Status s;
    Form.GuidePanel->Phd2Status(s);
    message = s.SettleError;
    return s.SettleOk;
}

// ---- Cooling ----

bool TMainSeqHost::HasCooler()
{
    return Form.CameraConnectedNow() && Form.CamCaps.CanSetTemperature;
}

// Shows the new cooling state in the window and queues the commands for the camera. When switching
// off, the shown target temperature is left alone.
void TMainSeqHost::SetCooling(bool on, double setpoint)
{
    if (!HasCooler())
        return;
    // The flag is up while the controls are set, so the window does not treat these changes as the
    // user's. The commands are queued explicitly below instead.
    Form.SuppressCam = true;
    if (Form.CamFull.Cooler)
        Form.CamFull.Cooler->SetCheckedQuiet(on);
    if (on && Form.CamFull.TargetTemp)
        Form.CamFull.TargetTemp->setValue(setpoint);
    Form.SuppressCam = false;
    // The target is queued ahead of the switch, so the cooler starts out with the new setpoint.
    if (on)
        Form.CameraWorker->QueueFloatCommand(TCamCmdKind::ccTargetTemp, setpoint);
    Form.CameraWorker->QueueBoolCommand(TCamCmdKind::ccCoolerOn, on);
}

double TMainSeqHost::SensorTemperature()
{
    if (!Form.CameraWorker)
        return kNaN;
    return Form.CameraWorker->GetCoolerStatus().Temperature;
}

// ---- The window's sequence panel ----

void TfrmMain::BuildSequencePanel()
{
    // Creates the host and then the panel, which receives the host by reference. The hooks set
    // below let the rest of the window reach the sequencer without knowing the panel.
    if (!SequenceHost)
        return;
    SeqHost = new TMainSeqHost(*this);
    SequencePanel = new TSequencePanel(this, SequenceHost, *SeqHost);
    SequencePanel->OnGetFilterNames = [this](std::vector<std::string>& names) { SequenceFilterNames(names); };
    SequencePanel->OnAttention = [this] { SequenceShowRequest(); };
    SequencePanel->OnRunningChange = [this] { SequenceStateChanged(); };
    SequenceRunActive = [this] { return SequencePanel && SequencePanel->IsRunning(); };
    StopSequence = [this](const std::string& reason)
    {
        if (SequencePanel)
            SequencePanel->StopSequence(reason);
    };
    SequenceTick = [this]
    {
        if (SequencePanel)
            SequencePanel->Tick();
    };
    // Loads a sequence file and starts it only if loading succeeded. The error text comes from the
    // step that failed and stays empty if there is no panel.
    LoadAndStartSequence = [this](const std::string& file, std::string& error)
    {
        error.clear();
        return SequencePanel && SequencePanel->LoadSequenceFile(file, error, true) &&
               SequencePanel->StartSequence(error);
    };
}

void TfrmMain::DestroySequencer()
{
    // The hooks are cleared first, so nothing in the window calls into the panel while it is being
    // deleted.
    SequenceRunActive = nullptr;
    StopSequence = nullptr;
    SequenceTick = nullptr;
    LoadAndStartSequence = nullptr;
    // The panel's engine stops a run and frees its sessions while the queue and the host exist.
    delete SequencePanel;
    SequencePanel = nullptr;
    // Released after the panel, whose sessions may still hand files to the queue, and before the
    // host.
    WcsQueue.reset();
    delete SeqHost;
    SeqHost = nullptr;
}

void TfrmMain::LoadSequenceSettings(const platform::TMemIniFile& ini)
{
    if (SequencePanel)
        SequencePanel->LoadSettings(ini);
}

void TfrmMain::SaveSequenceSettings(platform::TMemIniFile& ini)
{
    if (SequencePanel)
        SequencePanel->SaveSettings(ini);
}

// Appends to the caller's vector without clearing it, and adds nothing while no wheel is
// connected.
void TfrmMain::SequenceFilterNames(std::vector<std::string>& names)
{
    if (FilterPanel && FilterPanel->IsConnected())
        for (int32_t i = 0; i < FilterPanel->FilterCount(); ++i)
            names.push_back(FilterPanel->FilterName(i));
}

// A pause, an error pause or a prompt of the run: the panel comes into view and the user hears it.
void TfrmMain::SequenceShowRequest()
{
    // Preview-only mode is left before the panel is shown, as the panel is to appear beside the
    // image again.
    SetPreviewOnly(false);
    if (PanelManager && SequenceDockPanel)
        PanelManager->ShowPanel(SequenceDockPanel);
    QApplication::beep();
}

void TfrmMain::SequenceStateChanged()
{
    // What the window allows depends on whether a sequence is running, so its controls are brought
    // up to date at each start and end.
    UpdateConnectionUi();
}

} // namespace capture
