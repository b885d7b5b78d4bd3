// TfrmMain: the 25 ms main timer, the program's GUI main loop. It exchanges frames with the
// camera worker, drains the workers' logs, steps the long procedures and the panels and runs the
// actions that the command line queued once their devices are ready. Nothing in it blocks.
//
// A modal box reached from a step (a refusal, a question) runs the event loop, in which the timer
// fires again: such a tick is refused (the running one finishes first), and every queued request
// is cleared before it is acted on, so no request runs twice.

#include "capture/app/core/uMainTimerRules.h"
#include "capture/app/fMain.h"
#include "capture/app/fMainView.h"
#include "capture/panels/uDockPanels.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sequencer/ui/uGuidePanel.h"
#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/solve/uObjectCatalog.h"
#include "capture/sky/solve/uPlateSolve.h"
#include "capture/sky/solve/uSolutionOverlays.h"
#include "capture/sky/solve/uSolvePanelCore.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "platform/os/System.h"

#include <QPlainTextEdit>
#include <QTextCursor>

namespace capture
{

uint64_t TfrmMain::TickMs() const
{
    if (TickSource)
        return TickSource();
    return uint64_t(platform::MonotonicCounter() / 1000000);
}

void TfrmMain::TimerTick()
{
    if (ticking_ || destroyed_)
        return;
    ticking_ = true;
    struct TReset
    {
        bool& flag;
        ~TReset() { flag = false; }
    } reset{ticking_};
    ++TickCount;
    TimerTickBody();
}

void TfrmMain::AnnotationSolveTick(uint64_t now)
{
    // A live frame of the camera on screen, the solver idle, at most one solve in 20 s, and only
    // when the last solution no longer fits the frame or the mount's position.
    if (!AnnotationMode || !SolvePanel || !View || !CameraConnectedNow() || !CameraWorker->IsLive() ||
        StackViewShown() || View->Bitmap.Width <= 0 || SolvePanel->IsBusy() ||
        !IntervalPassed(now, LastAnnotationSolve, 20001))
        return;
    if (!View->Overlays)
        View->Overlays = std::make_unique<TSolutionOverlays>(SolvePanel->Core());
    if (!View->Overlays->NeedsNewSolution(View->Bitmap.Width, View->Bitmap.Height))
        return;
    LastAnnotationSolve = now;
    SolvePanel->Core().AutoSolveNext();
}

void TfrmMain::TimerTickBody()
{
    const uint64_t now = TickMs();

    // 1. Automatic annotation solve.
    AnnotationSolveTick(now);

    // 2. Camera worker.
    if (CameraWorker)
    {
        WorkerLog.clear();
        CameraWorker->DrainLog(WorkerLog);
        if (!WorkerLog.empty())
            AppendPanelLog(nullptr, WorkerLog);
        const TWorkerState state = CameraWorker->GetState();
        if (state == TWorkerState::wsConnected && !CameraConnected)
            OnCameraConnected();
        else if (state == TWorkerState::wsFailed)
        {
            OnCameraConnectFailed();
            return;
        }
        if (PendingWarmUp != TWarmAfter::waNone)
        {
            WarmUpTick();
            if (!CameraWorker)
                return;
        }
        TQVFrame* const given = LatestFrame.get();
        if (CameraWorker->TakeLatestFrame(LatestFrame))
        {
            if (DisplayedFrame == given)
                DisplayedFrame = LatestFrame.get();
            CameraFrameArrived();
            NewLiveFrame();
        }
        if (CameraWorker && CameraConnected)
        {
            const bool live = CameraWorker->IsLive();
            if (live != ShownLive)
            {
                if (!live)
                    StopCapture();
                UpdateConnectionUi();
            }
        }
    }

    // 3. Capture session: the metadata at most once a second, the progress on every tick.
    CaptureMetaTick();
    UpdateCaptureStatus();

    // 4. - 6. Calibration masters, colour stack, enhancement, stack preview.
    MasterTick();
    ColorStackTick();
    EnhanceTick();
    StackPreviewTick();

    // 7. Texts and enabled states every 200 ms.
    if (IntervalPassed(now, LastSlowRefresh, 200))
    {
        LastSlowRefresh = now;
        ++SlowRefreshCount;
        UpdateStatusBar();
        UpdateCalibrationUi();
        UpdateStackStatus();
        UpdateColorControls();
        UpdateSimMaskControls();
        SyncCompactControls();
        if (MountPanel)
            MountPanel->PollWorker();
        if (FilterPanel)
            FilterPanel->PollWorker();
        if (FocuserPanel)
            FocuserPanel->PollWorker();
        if (pnlTop)
            UpdateMenuStates();
        UpdateMenuButtons();
    }

    // 8. Every tick.
    if (SolvePanel)
        SolvePanel->Tick();
    if (GuidePanel)
        GuidePanel->RefreshStatus();
    SensorDialogTick();

    // 9. - 10. Stacks of files, the queued sensor analysis.
    FileStackDialogsTick();
    if (Queued.Sensor && CameraConnectedNow())
    {
        Queued.Sensor = false;
        OpenSensorAnalysis();
    }

    // 11. Sequence and watched devices.
    if (SequenceTick)
        SequenceTick();
    WatchDevices();

    // 12. The background plate solver's log lines, each with the time.
    if (WcsQueue)
    {
        std::vector<std::string> lines;
        WcsQueue->DrainLog(lines);
        for (const std::string& line : lines)
            AddLog(line);
    }

    // 13. Queued command-line actions.
    QueuedActionsTick();
}

void TfrmMain::QueuedActionsTick()
{
    if (!CameraConnectedNow())
        return;
    const bool solveIdle = SolvePanel && !SolvePanel->IsBusy();
    const bool mountConnected = MountPanel && MountPanel->IsConnected();
    TMountStatus mountStatus;
    const auto mountHasStatus = [&] { return MountPanel && MountPanel->GetMountStatus(mountStatus); };

    if (Queued.Stack && (!UseColorStack() || !Queued.AwaitWheel || (FilterPanel && FilterPanel->IsConnected())))
    {
        Queued.Stack = false;
        if (CapturePanel)
            PanelManager->ShowPanel(CapturePanel);
        StackClick();
    }
    if (Queued.Solve && solveIdle)
    {
        Queued.Solve = false;
        AddLog("Parameter -solve: solving the frame");
        SolvePanel->StartLiveSolve();
    }
    if (Queued.Polar && solveIdle && mountHasStatus())
    {
        Queued.Polar = false;
        AddLog("Parameter -polar: polar alignment");
        SolvePanel->StartPolarAlignment();
    }
    if (Queued.Center && mountConnected && SolvePanel && !SolvePanel->IsBusy())
    {
        Queued.Center = false;
        AddLog("Parameter -center: GoTo + centering");
        SolvePanel->GotoAndCenter(true, Queued.CenterRA, Queued.CenterDec);
    }
    if (!Queued.GotoName.empty() && mountConnected && mountHasStatus())
    {
        const std::string name = Queued.GotoName;
        const bool refine = Queued.Refine;
        Queued.GotoName.clear();
        Queued.Refine = false;
        TSkyObject object;
        const TObjectCatalog* catalog = ObjectCatalog();
        if (catalog && FindSkyObject(catalog, name, object))
        {
            double ra = object.RaHours, dec = object.DecDeg;
            PrecessJ2000ToNow(ra, dec);
            std::string description;
            DescribeSkyObject(description, object);
            AddLog("Parameter -goto: " + description);
            SetObjectName(object.Name);
            MountPanel->GoTo(ra, dec);
            if (refine)
            {
                AddLog("Parameter -refine: refining the position");
                MountPanel->RefinePosition();
            }
        }
        else
            AddLog("Parameter -goto: object not found: " + name);
    }
    if (!Queued.TargetName.empty() && mountConnected && SolvePanel && !SolvePanel->IsBusy())
    {
        const std::string name = Queued.TargetName;
        Queued.TargetName.clear();
        AddLog("Parameter -target: GoTo + centering on " + name);
        SolvePanel->CenterOnEnteredTarget(name);
    }
    if (!Queued.SequenceFile.empty())
    {
        TFocuserStatus focuser;
        const TAwaitedDevices devices{mountConnected, FilterPanel && FilterPanel->IsConnected(),
                                      FocuserPanel && FocuserPanel->GetFocuserStatus(focuser)};
        if (SequenceStartDue(Queued, TickMs(), devices))
        {
            const std::string file = Queued.SequenceFile;
            Queued.SequenceFile.clear();
            AddLog("Parameter -sequence: " + file);
            if (SequenceDockPanel)
                PanelManager->ShowPanel(SequenceDockPanel);
            std::string error = "the sequence panel is not available";
            if (!LoadAndStartSequence || !LoadAndStartSequence(file, error))
                AddLog("Sequence cannot be started: " + error);
        }
    }
    if (Queued.Autofocus && FocuserPanel && FocuserPanel->CanMove() && !FocuserPanel->AutofocusRunning())
    {
        Queued.Autofocus = false;
        AddLog("Parameter -autofocus: starting autofocus");
        FocuserPanel->StartAutofocus();
    }
}

} // namespace capture
