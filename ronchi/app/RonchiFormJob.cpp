// The unattended runs of the OrvoRonchi window: jobs of the suite controller (batch and
// interactive) on the analysers' job tick, the set self-test on its frame and the picture-pair
// self-test. Each runs from tmTest once the window is shown; the analysis runs on the shell's
// worker run while the window waits with its messages pumped.
#include "framework/app/OrvoJobRunner.h"
#include "framework/app/OrvoWindowFrame.h"
#include "framework/runtime/OrvoContract.h"
#include "framework/runtime/OrvoPlatform.h"
#include "interferogram/model/IFVersion.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/FormParts.h"
#include "platform/os/Files.h"
#include "roddier/shared/RoddierCore.h"
#include "ronchi/app/RonchiAnalysisFormUnit.h"
#include "ronchi/shared/RonchiWft.h"

#include <QApplication>
#include <algorithm>

namespace ronchi
{

using namespace platform::formparts;

namespace
{

constexpr const char* TestFolderPrefix = "orvoronchi-test-";
// Batch jobs and the picture-pair test write their joined progress log under this name; the set
// test hands the name to its frame.
constexpr const char* ProgressFile = "ronchi_gui_progress.txt";

// Items are positional, so empty ones are kept: "a.png;;out" gives three items with an empty one
// in the middle, and an empty text gives one empty item.
std::vector<std::string> SplitItems(const std::string& text)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (;;)
    {
        const size_t at = text.find(';', start);
        items.push_back(platform::Trim(text.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return items;
}

// A position past the end reads as an empty text, so a short list can be read at fixed positions
// without a size check at each use.
std::string Item(const std::vector<std::string>& items, size_t index)
{
    return index < items.size() ? items[index] : std::string();
}

// The result stays within 0 to 2 because RunPairTest casts it to TRonchiFocusSide. The fraction is
// cut off and larger numbers are clamped: "1.9" gives 1 and "7" gives 2. Text that is no number
// gives 0.
int32_t SideItem(const std::string& text)
{
    double v = 0;
    if (!TryEditFloat(text, v))
        return 0;
    return std::clamp(int32_t(v), 0, 2);
}

// The last line ends with CR LF like the others, and an empty list gives an empty text.
std::string JoinLog(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

} // namespace

// ---- start ------------------------------------------------------------------------------------------

void TRonchiAnalysisForm::StartTest(const std::string& text)
{
    // This only arms the timer. The test itself starts from TestTimerTimer at the first tick, half
    // a second later, when the event loop is running.
    StartCalls.push_back("StartTest " + text);
    TestItems = SplitItems(text);
    TestRun = true;
    SetMode = false;
    tmTest->setInterval(500);
    tmTest->start();
}

// StartTest is reused for the timer and the flags, then its items and mode are replaced. The order
// matters: StartTest("") leaves one empty item and clears SetMode. No tick can fall in between, as
// the timer fires from the event loop.
void TRonchiAnalysisForm::StartTestItems(const std::vector<std::string>& items)
{
    StartTest("");
    TestItems = items;
    SetMode = true;
}

void TRonchiAnalysisForm::StartTestSet(const std::string& text)
{
    StartCalls.push_back("StartTestSet " + text);
    // The items are kept here as well because RunSetTest reads the stop time from them, while the
    // frame call below gets the whole text.
    TestItems = SplitItems(text);
    TestRun = true;
    SetMode = true;
    framework::StartTestSet(this, tmTest, text, quietMarker_);
}

void TRonchiAnalysisForm::StartJob(const framework::TOrvoContract& contract)
{
    StartCalls.push_back("StartJob");
    StartContract(contract);
}

void TRonchiAnalysisForm::StartContract(const framework::TOrvoContract& contract)
{
    if (contract.Batch)
    {
        TestRun = true;
        SetMode = true;
        // A batch job closed before it could finish counts as stopped.
        ExitCode = framework::coStopped;
    }
    // On each tick TestTimerTimer looks at the member Contract passed here to tell a job from a
    // self-test.
    framework::StartJob(this, tmTest, contract, Contract, quietMarker_);
}

void TRonchiAnalysisForm::OpenFiles(const std::vector<std::string>& files)
{
    StartCalls.push_back("OpenFiles");
    AddImageFiles(files);
}

void TRonchiAnalysisForm::TestTimerTimer()
{
    // An analysis waits with messages pumped, so the timer can fire again inside a running flow.
    // The flag drops such nested ticks, which would otherwise start a second job or test on top of
    // the first.
    if (flowActive_)
        return;
    // A job's ticks run the job and then watch its controller.
    if (Contract.Active)
    {
        RunJob();
        return;
    }
    // A self-test runs once, so its timer stops before the work begins. A job returns above with
    // the timer still running, since later ticks watch its controller.
    tmTest->stop();
    flowActive_ = true;
    try
    {
        if (SetMode)
            RunSetTest();
        else
            RunPairTest();
    }
    catch (...)
    {
        // The flag is cleared on the error path too; left set, it would make each later tick
        // return at once.
        flowActive_ = false;
        throw;
    }
    flowActive_ = false;
}

void TRonchiAnalysisForm::WaitForRun()
{
    Run->Wait();
}

// Takes the same path as a click on the button, then waits, so the caller can read HasResult and
// the status text right after the return.
void TRonchiAnalysisForm::AnalyseForTest()
{
    btAnalyzeClick();
    WaitForRun();
}

// ---- jobs ---------------------------------------------------------------------------------------------

bool TRonchiAnalysisForm::WriteJobResults(std::string& error)
{
    error.clear();
    // File names are appended to this text directly, so the folder must already end with a path
    // delimiter.
    const std::string& out = Contract.OutDir;
    WriteProtocolFiles(out + "protocol.txt");
    ExportRonchiWft(out + "wavefront.wft", FitResult, Optics);
    // The result record comes after the protocol and the wavefront. If either of those throws, no
    // record is written, so a record is not left beside outputs that failed.
    framework::TOrvoContractResult r =
        framework::AnalysedJobResult(RonchiProgramName, interferogram::IFProgramVersion(), Contract.JobFile);
    r.Reliability = RonchiReliabilityName(ResultReliability(FitResult, Validated, ValidationResult));
    r.Warnings = FitResult.Warnings;
    r.WavelengthNm = Optics.Wavelength;
    r.DiameterMm = Optics.Aperture;
    r.RmsNm = FitResult.Wavefront.FilteredRms;
    r.PvNm = FitResult.Wavefront.FilteredPv;
    // Without a positive wavelength the Strehl field keeps the value it had from
    // AnalysedJobResult.
    if (Optics.Wavelength > 0)
        r.Strehl = roddier::StrehlFromRms(r.RmsNm, Optics.Wavelength);
    return framework::WriteContractResult(out, r, error);
}

// Fills the hooks for one tick and hands them to RunJobTick. Two of them hold a reference to the
// local flag below, so the hooks must not be used after this method has returned.
void TRonchiAnalysisForm::RunJob()
{
    // Whether the job got as far as opening its set.
    bool opened = false;
    framework::TJobTickHooks hooks;
    hooks.Module = RonchiProgramName;
    hooks.Version = interferogram::IFProgramVersion();
    hooks.Batch.OpenSet = [this, &opened]
    {
        opened = true;
        if (!Contract.Batch)
        {
            // An interactive job's set is added as the user adds one; it is saved back on close.
            AddImageFiles({Contract.JobFile});
            return !SetFileName.empty();
        }
        OpenSetFile(Contract.JobFile);
        // The open is judged by the set's name: it counts as successful when the window now holds
        // exactly the job's file. The interactive branch above accepts a set name that is merely
        // not empty.
        return SetFileName == Contract.JobFile;
    };
    hooks.Batch.Analyse = [this]
    {
        // Checked before the fit so that the images at fault are named in the status line, which
        // FailureText then passes on as the reason.
        if (!AllUsedImagesAnalysed(ImageSet))
        {
            SetStatus("Images of the set not analysed:" + UnanalysedImagesText(ImageSet));
            return false;
        }
        // A close asked for before this point ends the job without starting a fit.
        if (closeRequested_)
            return false;
        AnalyseForTest();
        return HasResult;
    };
    hooks.Batch.WriteOutputs = [this](std::string& error)
    {
        // The window's status line says why the outputs are missing, as after an interactive run.
        const std::string failure = " Outputs for OrvoAnalyser not written: ";
        // Both ways of failing leave the reason in the status line: an exception is noted and
        // passed on, a plain false is noted with the error text that WriteJobResults filled in.
        try
        {
            if (WriteJobResults(error))
                return true;
        }
        catch (const std::exception& e)
        {
            SetStatus(StatusText() + failure + e.what());
            throw;
        }
        SetStatus(StatusText() + failure + error);
        return false;
    };
    // A stop can come from the window's close, the worker run or the progress object. The last may
    // not exist, hence the null check.
    hooks.Batch.StopRequested = [this]
    { return closeRequested_ || Run->StopRequested() || (Progress && Progress->StopRequested()); };
    hooks.Batch.FailureText = [this] { return StatusText(); };
    hooks.Batch.AnalysingBeforeOpen = true;
    hooks.Batch.OpenFailureText = [this] { return StatusText(); };
    hooks.BatchEnded = [this, &opened](int32_t outcome)
    {
        ExitCode = outcome;
        // If the set was not opened yet, the status line has nothing to say about the stop, so a
        // text is supplied. It must be set before the log below takes the status as its last line.
        if (outcome == framework::coStopped && !opened)
            SetStatus("Stopped by OrvoAnalyser before the start.");
        if (!ProgressLog.empty() && !Contract.OutDir.empty())
        {
            ProgressLog.push_back(StatusText());
            // A job is done only with all its files: a progress log the disk had no room for
            // fails it as outputs not written.
            std::string error;
            // The write stands first in the condition so that the log is written whatever the
            // outcome was. Only a job that was done is turned into a failure by it; a stopped or
            // failed job keeps its own code.
            if (!platform::ReplaceFileContents(Contract.OutDir + ProgressFile, JoinLog(ProgressLog), &error) &&
                ExitCode == framework::coDone)
            {
                ExitCode = framework::coOutputsNotWritten;
                framework::WriteContractStatus(Contract.OutDir, "failed", 100, error);
            }
        }
        FinishScriptedRun();
    };
    hooks.ShowSetupPage = [this] { PageResults->setCurrentWidget(tsInput); };
    hooks.SetStatus = [this](const std::string& status) { SetStatus(status); };
    hooks.ParentGone = [this]
    {
        ParentEnded = true;
        // A running analysis refuses the close and stops: the next tick closes again.
        if (close())
            tmTest->stop();
    };
    // While a batch job runs, a close asks it to stop instead of closing the window.
    const bool batchRun = Contract.Batch && !JobStarted;
    // batchRun was read before the tick because JobStarted is passed to RunJobTick and may change
    // there. The flow flag is thus held for the tick that runs the job and not for those that only
    // watch afterwards.
    if (batchRun)
    {
        TestOutDir = Contract.OutDir;
        flowActive_ = true;
    }
    try
    {
        framework::RunJobTick(Contract, tmTest, JobStarted, SaveSetOnClose, hooks);
    }
    catch (...)
    {
        flowActive_ = false;
        throw;
    }
    if (batchRun)
        flowActive_ = false;
}

void TRonchiAnalysisForm::FinishScriptedRun()
{
    tmTest->stop();
    // The close is queued so that it arrives after the tick handler has returned and flowActive_
    // is cleared. Called directly, it would run while the flow still counts as active.
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

// ---- self-tests -------------------------------------------------------------------------------------------

void TRonchiAnalysisForm::SetTestSteps(const std::string& setFile)
{
    if (setFile.empty())
    {
        SetStatus(StatusText() + " (test: images not loaded)");
        ExitCode = framework::coSetNotOpened;
        return;
    }
    OpenSetFile(setFile);
    // The pictures are saved before the images are checked, so a set that fails the check still
    // leaves them in the output folder.
    SaveControlPicture(tsInput, TestOutDir + "ronchi_gui_input.png");
    SaveControlPicture(tsGeometry, TestOutDir + "ronchi_gui_geometry.png");
    if (AllUsedImagesAnalysed(ImageSet))
    {
        // Set before the analysis, so that a code assigned while it runs is not overwritten with
        // success.
        ExitCode = 0;
        AnalyseForTest();
        return;
    }
    // Tells a set that opened but has images without analysis (coAnalysisFailed) from one that did
    // not open or is empty (coSetNotOpened).
    if (SetFileName == setFile && ImageSet.Count() > 0)
    {
        ExitCode = framework::coAnalysisFailed;
        SetStatus("Images of the set not analysed:" + UnanalysedImagesText(ImageSet));
    }
    else
    {
        SetStatus(StatusText() + " (test: images not loaded)");
        ExitCode = framework::coSetNotOpened;
    }
}

void TRonchiAnalysisForm::RunSetTest()
{
    double stopAfter = 0;
    // The fourth item is optional: when it is missing, no number, zero or negative,
    // StopAfterSeconds keeps its value.
    if (TryEditFloat(Item(TestItems, 3), stopAfter) && stopAfter > 0)
        StopAfterSeconds = stopAfter;
    framework::TSelfTestHooks hooks;
    hooks.SetStatus = [this](const std::string& status) { SetStatus(status); };
    hooks.Run = [this](const framework::TTestSetText& test, std::vector<std::string>&, int32_t& outcome)
    {
        TestOutDir = test.OutDir;
        PrinterName = test.PrinterName;
        // The outcome travels both ways: the frame's value becomes ExitCode, SetTestSteps may
        // change it, and the result goes back to the frame, which returns the final code below.
        ExitCode = outcome;
        SetTestSteps(test.SetFile);
        outcome = ExitCode;
    };
    hooks.Finish = [this](std::vector<std::string>& log)
    {
        // The progress lines go in front of what the frame has logged, and the final status closes
        // the log.
        log.insert(log.begin(), ProgressLog.begin(), ProgressLog.end());
        log.push_back(StatusText());
    };
    ExitCode = framework::RunSelfTestFrame(quietMarker_, TestFolderPrefix, ProgressFile, hooks);
    FinishScriptedRun();
}

void TRonchiAnalysisForm::RunPairTest()
{
    // Items by position: 0 and 1 pictures, 2 output folder, 3 text for the lines box, 4 grating
    // turn, 5 and 6 sides of focus, 7 validation, 8 printer.
    std::string out = Item(TestItems, 2);
    try
    {
        // An empty item gives a private temporary folder. A given one is made absolute and ends
        // with a delimiter, as file names are appended to it directly.
        TestOutDir = out.empty() ? framework::CreatePrivateTempFolder(TestFolderPrefix)
                                 : platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(out));
        if (!platform::ForceDirectories(TestOutDir))
            throw platform::EInOutError("cannot create " + TestOutDir);
    }
    catch (const std::exception& e)
    {
        SetStatus(e.what());
        ExitCode = framework::coSetNotOpened;
        FinishScriptedRun();
        return;
    }
    PrinterName = Item(TestItems, 8);
    try
    {
        if (!Item(TestItems, 3).empty())
            edLines->setText(Q(Item(TestItems, 3)));
        cbValidate->setChecked(Item(TestItems, 7) == "1");
        std::vector<std::string> files;
        for (size_t i : {size_t(0), size_t(1)})
            if (!Item(TestItems, i).empty())
                files.push_back(Item(TestItems, i));
        AddImageFiles(files);
        // Sides and turn are assigned by position, so they are applied only when the set holds
        // exactly two images.
        if (ImageSet.Count() == 2)
        {
            for (int32_t i = 0; i < 2; ++i)
            {
                TRonchiImageEntry& e = ImageSet.Images[size_t(i)];
                e.Side = TRonchiFocusSide(SideItem(Item(TestItems, size_t(5 + i))));
                // A side that comes out as unknown must not count as entered by the user.
                e.SideEntered = e.Side != TRonchiFocusSide::rsUnknown;
            }
            // The second picture is taken as turned by 90 degrees unless item 4 is "1", which
            // means the same grating direction as the first.
            ImageSet.Images[1].GratingTurnDeg = Item(TestItems, 4) == "1" ? 0 : 90;
            ImageSet.Images[1].Orientation = TRonchiOrientationMode::romAuto;
            SelectedImage = 0;
            // The entries were changed directly, so the views are refreshed before the pictures
            // below are saved.
            RefreshImageViews();
        }
        SaveControlPicture(tsInput, TestOutDir + "ronchi_gui_input.png");
        SaveControlPicture(tsGeometry, TestOutDir + "ronchi_gui_geometry.png");
        if (AllUsedImagesAnalysed(ImageSet))
        {
            ExitCode = 0;
            AnalyseForTest();
        }
        else
        {
            SetStatus(StatusText() + " (test: images not loaded)");
            ExitCode = framework::coSetNotOpened;
        }
    }
    catch (const std::exception& e)
    {
        SetStatus(e.what());
        // An exception must not end as success, but an error code that is already set is more
        // exact and stays.
        if (ExitCode == 0)
            ExitCode = framework::coAnalysisFailed;
    }
    ProgressLog.push_back(StatusText());
    platform::ReplaceFileContents(TestOutDir + ProgressFile, JoinLog(ProgressLog));
    FinishScriptedRun();
}

} // namespace ronchi
