// The program's entry points into the main window (the job of the suite controller, the set file
// of the command line) and job mode: the contract timer's ticks, the batch run of the job's set,
// the outputs (result.ini, status.ini, protocol.txt with its pictures, wavefront.wft), the
// outputs of each new result of a setup window, saving the set back into the job on close, the
// watch of the controller's process, and the reliability verdict and warnings of the result.
//
// Everything runs in the GUI thread. A batch job runs inside the first tick of tmContract and
// lets window messages through before and after its analysis, so that a later tick can see the
// controller gone and a close (SIGTERM) can ask for a stop; those ticks only watch.
#include "framework/app/OrvoJobRunner.h"
#include "framework/app/OrvoWindowFrame.h"
#include "framework/runtime/OrvoBatchGuard.h"
#include "framework/runtime/OrvoContract.h"
#include "platform/classlib/Exception.h"
#include "platform/os/Parallel.h"
#include "roddier/app/MainUnit.h"
#include "roddier/app/MainUnitSet.h"
#include "roddier/app/uAbout.h"
#include "roddier/multiplane/DiffractionSolver.h"
#include "roddier/shared/ResultsPicture.h"
#include "ronchi/shared/RonchiWft.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QStringList>
#include <cmath>

namespace roddier
{

void TMainForm::StartJob(const framework::TOrvoContract& contract)
{
    Contract = contract;
    UseJobFftThreads();
    if (StartJobHook)
    {
        StartJobHook(*this, contract);
        return;
    }
    std::string quietMarker;
    // Shows the window and starts the contract timer at 300 ms.
    framework::StartJob(this, tmContract, contract, Contract, quietMarker);
    // A batch job closed before it could finish counts as stopped.
    if (contract.Batch)
        ExitCode = framework::coStopped;
}

void TMainForm::UseJobFftThreads()
{
    // The set carries no FFT thread count: a job transforms on the machine's cores, and the
    // window's field shows that count in force like any other it holds.
    edFFTThreads->setText(QString::number(platform::ProcessorCountIn(1, 64)));
    ApplySolverGlobals();
}

void TMainForm::OpenSetByPath(const std::string& fileName)
{
    if (EvaluationBusy())
        return;
    // The set reader names the set only once it has opened.
    if (OpenSetHook)
        OpenSetHook(*this, fileName);
    else
    {
        SetFileName = fileName;
        SetStatus("Set file given: " + fileName);
    }
}

void TMainForm::OpenFiles(const std::vector<std::string>& files)
{
    const std::string setFile = RoddierSetFileArgument(files);
    if (!setFile.empty())
        OpenSetByPath(setFile);
}

void TMainForm::StartTestSet(const std::string&)
{
    // The program has no set test: the shell decides its start with "--test-set=" as one more
    // switch of the contract and never calls this.
}

// ---- the contract timer ---------------------------------------------------------------------------

bool TMainForm::OpenJobSet()
{
    std::string error;
    SetOpened = false;
    if (ReadSetFile(*this, Contract.JobFile, error))
    {
        SetOpened = !Contract.Batch;
        return true;
    }
    // The batch runner puts the reader's text into result.ini; a window shows it.
    if (Contract.Batch)
        throw platform::Exception(error);
    ShowMessageBox("Open set", error, TMsgDlgType::mtError);
    return false;
}

void TMainForm::ContractTimerTimer()
{
    framework::TJobTickHooks hooks;
    hooks.Module = RoddierProgramName;
    hooks.Version = AboutVersionText();
    hooks.Batch.OpenSet = [this] { return OpenJobSet(); };
    hooks.Batch.Analyse = [this] { return RunBatchAnalysis(); };
    hooks.Batch.WriteOutputs = [this](std::string& error) { return WriteJobFiles(error); };
    hooks.Batch.StopRequested = [this] { return ParentGone || CloseStopRequested; };
    hooks.Batch.FailureText = [this]
    { return BatchErrorText.empty() ? std::string("no wavefront result") : BatchErrorText; };
    hooks.BatchEnded = [this](int32_t outcome)
    {
        ExitCode = outcome;
        BatchRunning = false;
        DialogsOff = false;
        tmContract->stop();
        close();
    };
    hooks.ShowSetupPage = [this] { PageControl1->setCurrentWidget(TabInstrument); };
    hooks.SetStatus = [this](const std::string& status) { SetStatus(status); };
    hooks.ParentGone = [this]
    {
        if (ParentGone)
            return;
        ParentGone = true;
        // A running multi-plane reconstruction ends with "Calculation stopped by the user.".
        DiffractionStopFlag = true;
        if (!Contract.Batch)
        {
            tmContract->stop();
            close();
        }
    };
    if (!ContractStarted && Contract.Batch)
    {
        // Unattended from here on: refusals are kept, nobody is asked.
        DialogsOff = true;
        BatchErrorText.clear();
        BatchRunning = true;
    }
    framework::RunJobTick(Contract, tmContract, ContractStarted, SetOpened, hooks);
}

bool TMainForm::RunBatchAnalysis()
{
    // The controller is watched during the run, in the ticks that the analysis lets through.
    if (Contract.ParentPid > 0)
    {
        tmContract->setInterval(2000);
        tmContract->start();
    }
    QCoreApplication::processEvents();
    if (CloseStopRequested || ParentGone || framework::ContractStopRequested(Contract.OutDir))
        return false;
    JobAutoRun = true;
    DeferResultViews();
    try
    {
        switch (RememberedSetMethod(*this))
        {
        case TRoddierSetMethod::smPair:
            if (cbZarovnat->isChecked())
                actRegisterExecute();
            if (BatchErrorText.empty())
                actSolveResultExecute();
            break;
        case TRoddierSetMethod::smMultiFrame:
            MultiFrameClick();
            break;
        case TRoddierSetMethod::smFullFrame:
            FullFrameClick();
            break;
        case TRoddierSetMethod::smMultiPlane:
            MultiPlaneClick(RememberedSetTaskFile(*this));
            break;
        }
    }
    catch (const std::exception& e)
    {
        if (BatchErrorText.empty())
            BatchErrorText = e.what();
    }
    JobAutoRun = false;
    try
    {
        DrawDeferredViews();
    }
    catch (const std::exception& e)
    {
        if (BatchErrorText.empty())
            BatchErrorText = e.what();
    }
    // A stop asked for during the analysis (a close, a tick that found the controller gone).
    QCoreApplication::processEvents();
    tmContract->stop();
    if (CloseStopRequested || ParentGone || framework::ContractStopRequested(Contract.OutDir))
        return false;
    if (!BatchErrorText.empty() || !ResultValid)
        return false;
    if (!std::isfinite(Result.FilteredRms))
    {
        BatchErrorText = "the wavefront RMS is not a finite number";
        return false;
    }
    // The statistics the outputs would carry, found as the writer finds them: a failed analysis
    // (not outputs that could not be written) when they are not numbers.
    bool modal = false;
    const TWavefrontResult shown = SelectDisplayedMap(modal);
    double rms = 0, pv = 0;
    int32_t bad = 0, finite = 0;
    if (!JobMapStatistics(shown, modal, rms, pv, bad, finite))
    {
        NonFiniteRms = true;
        BatchErrorText = "the wavefront RMS / PV is not a finite number";
        return false;
    }
    return true;
}

bool TMainForm::JobMapStatistics(const TWavefrontResult& shown, bool modal, double& rms, double& pv, int32_t& bad,
                                 int32_t& finite) const
{
    // Without statistics of the map (no finite pupil pixel, no fitting mask) the result's own
    // values of the modes in use stand in.
    if (!MapStatistics(shown, modal, rms, pv, bad, finite))
    {
        rms = Result.FilteredRms;
        pv = Result.FilteredPv;
        bad = 0;
    }
    return std::isfinite(rms) && std::isfinite(pv);
}

void TMainForm::MultiFrameClick()
{
    if (EvaluationBusy())
        return;
    if (OpenMultiFrameHook)
        OpenMultiFrameHook(*this);
    else if (JobAutoRun && BatchErrorText.empty())
        BatchErrorText = "MultiFrame: the multi-frame analysis is not part of this build";
}

void TMainForm::FullFrameClick()
{
    if (EvaluationBusy())
        return;
    if (OpenFullFrameHook)
        OpenFullFrameHook(*this);
    else if (JobAutoRun && BatchErrorText.empty())
        BatchErrorText = "FullFrame: the field-star analysis is not part of this build";
}

void TMainForm::MultiPlaneClick(const std::string& taskFile)
{
    if (RunMultiPlaneHook)
        RunMultiPlaneHook(*this, taskFile);
    else if (JobAutoRun && BatchErrorText.empty())
        BatchErrorText = "Multi-plane: the multi-plane reconstruction is not part of this build";
}

// ---- outputs --------------------------------------------------------------------------------------

bool TMainForm::WriteJobOutputs(std::string& error)
{
    return framework::WriteJobOutputs(
        Contract.OutDir, [this](std::string& e) { return WriteJobFiles(e); }, error);
}

bool TMainForm::WriteJobFiles(std::string& error)
{
    const std::string& out = Contract.OutDir;
    if (!ResultValid)
        throw platform::Exception("no wavefront result");
    TRoddierInstrument instrument;
    int32_t sign = 1;
    std::string message;
    if (!ReadInstrument(instrument, sign, message))
        throw platform::Exception("instrument parameters: " + message);
    NonFiniteRms = false;
    ronchi::TDftFringeExportOptions header = ronchi::WftExportInfoFromMap(Result, instrument, Calibration);
    bool modal = false;
    const TWavefrontResult shown = SelectDisplayedMap(modal);
    header.UseModalMap = modal;
    double rms = 0, pv = 0;
    int32_t bad = 0, finite = 0;
    if (!JobMapStatistics(shown, modal, rms, pv, bad, finite))
    {
        NonFiniteRms = true;
        throw platform::Exception("the wavefront RMS / PV is not a finite number");
    }
    WriteResultFiles(out + "protocol.txt", out + "protocol");
    ronchi::WriteDftFringeWft(out + "wavefront.wft", shown, header);

    framework::TOrvoContractResult r =
        framework::AnalysedJobResult(RoddierProgramName, AboutVersionText(), Contract.JobFile);
    r.Reliability = ReliabilityGradeText(ReliabilityLevel);
    r.Warnings = CollectResultWarnings();
    if (const std::string note = NonFinitePixelNote(bad, finite); !note.empty())
        r.Warnings += (r.Warnings.empty() ? "" : " | ") + note;
    if (NonFiniteAboveLimit(bad, finite) && int32_t(ReliabilityLevel) > 1)
        r.Reliability = "LIMITED";
    if (ResultKind == TRoddierResultKind::rkMultiFrame && MultiFrameStats.UsedPairs > 1 &&
        MultiFrameStats.RmsSigmaNm > 0)
        r.RmsUncNm = MultiFrameStats.RmsSigmaNm;
    r.WavelengthNm = instrument.WavelengthNm;
    r.DiameterMm = instrument.ApertureMm;
    r.RmsNm = rms;
    r.PvNm = pv;
    r.Strehl = StrehlFromRms(rms, instrument.WavelengthNm);
    return framework::WriteContractResult(out, r, error);
}

void TMainForm::NotifyResultChanged()
{
    ++ResultCounter;
    WriteSetupOutputs();
}

void TMainForm::WriteSetupOutputs()
{
    if (!Contract.Active || Contract.Batch || Contract.OutDir.empty() || !ResultValid)
        return;
    const std::string counter = std::to_string(ResultCounter);
    if (counter == LastWrittenCounter)
        return;
    LastWrittenCounter = counter;
    framework::WriteSetupOutputs(
        Contract, [this](std::string& error) { return WriteJobFiles(error); },
        [this](const std::string& status) { SetStatus(status); });
}

void TMainForm::SetupCloseQuery(bool& canClose)
{
    canClose = true;
    if (!Contract.Setup || Contract.JobFile.empty() || !SetOpened)
        return;
    std::string error;
    if (WriteSetFile(*this, Contract.JobFile, error) || ParentGone)
        return;
    canClose =
        ShowMessageBox("Save set", "The set was not saved into the OrvoAnalyser job: " + error + "\r\nClose anyway?",
                       TMsgDlgType::mtWarning, TMsgDlgButtons::mbYesNo) == TModalResult::mrYes;
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (BatchRunning)
    {
        // A close while the batch runs (SIGTERM) is a stop request; the run ends and closes.
        CloseStopRequested = true;
        event->ignore();
        return;
    }
    if (PairRunning())
    {
        // The solve is stopped first; the window closes once it has ended.
        CloseAfterRun = true;
        btStopClick();
        event->ignore();
        return;
    }
    if (!StartJobHook)
        framework::EndJobBeforeFirstTick(framework::TEarlyCloseRule::ecResultStopped, Contract, tmContract,
                                         ContractStarted, RoddierProgramName, AboutVersionText(), ExitCode);
    if (Contract.Active && Contract.Setup)
    {
        bool canClose = true;
        SetupCloseQuery(canClose);
        if (!canClose)
        {
            event->ignore();
            return;
        }
    }
    event->accept();
}

// ---- reliability and warnings ------------------------------------------------------------------------

TResultFacts TMainForm::CurrentResultFacts() const
{
    if (ResultKind != TRoddierResultKind::rkPair)
    {
        TResultFacts f = OtherResultFacts;
        f.Kind = ResultKind;
        return f;
    }
    TResultFacts f;
    f.Kind = ResultKind;
    f.SolvedBySor = ResultSolvedBySor;
    f.SorResidual = ResultSorResidual;
    f.SmallDefocusWarning = SmallDefocusWarningText(Calibration);
    f.PairWarning = CausticsWarning;
    TRoddierInstrument instrument;
    int32_t sign = 1;
    std::string message;
    // An instrument that is not valid checks the headers against no pixel size and no binning.
    if (!ReadInstrument(instrument, sign, message))
        instrument.PixelSizeUm = instrument.Binning = 0;
    f.CalibrationWarnings =
        JoinHeaderWarnings(framework::FitsWarnings(IntraHeader, instrument.PixelSizeUm, instrument.Binning),
                           framework::FitsWarnings(ExtraHeader, instrument.PixelSizeUm, instrument.Binning));
    return f;
}

void TMainForm::FillReliabilityInput(TRoddierReliabilityInput& input) const
{
    FillReliabilityInputOf(CurrentResultFacts(), input);
}

std::string TMainForm::CollectResultWarnings() const
{
    return CollectResultWarningsOf(CurrentResultFacts());
}

void TMainForm::UpdateReliability()
{
    if (!ResultValid || ResultKind == TRoddierResultKind::rkNone)
    {
        ReliabilityText.clear();
        return;
    }
    TRoddierReliabilityInput input;
    FillReliabilityInput(input);
    ReliabilityLevel = BuildReliabilityVerdict(input, nullptr);
    ReliabilityText = ReliabilityShortText(input);
}

} // namespace roddier
