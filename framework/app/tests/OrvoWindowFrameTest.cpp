// The window frame every analyser window is built on, driven as a window is: the control frame
// around the pages, the close's save question answered Yes, No and Cancel through the dialog
// service, a setup job's close with its set, the window's ends of a job and its result, the GUI
// self-test, the user guide, the SIGTERM close through the process's own signal, and a close
// before a batch job's first tick under each program's rule.
#include "framework/app/OrvoWindowFrame.h"

#include "framework/app/OrvoJobRunner.h"
#include "framework/runtime/OrvoContract.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/TermClose.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QCloseEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace framework;
using namespace orvo::testing;

namespace
{

// A main window whose close query answers as the test says and records what it saw.
class TClosingWindow : public QWidget
{
public:
    // CloseFormOnTermSignal is handed this variable itself, so the mark it sets is visible to
    // closeEvent while the close runs.
    bool TermCloseRequested = false;
    bool Refuse = false;
    std::vector<bool> QueriesSeenAsTermClose;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Recorded at the time of the query, because the mark is cleared again after a refused
        // close and could not be read afterwards.
        QueriesSeenAsTermClose.push_back(TermCloseRequested);
        if (Refuse)
            event->ignore();
        else
            event->accept();
    }
};

TEST(ControlFrame, ToolbarStatusAndPagesFillTheClientInTheWindowsOrder)
{
    QMainWindow window;
    std::vector<std::string> order;
    QPushButton* tool = nullptr;
    const TControlFrame frame = MakeControlFrame(
        &window, "PageMain", {1280, 800, 36, 24},
        [&](QWidget* toolbar)
        {
            // Each builder looks for the part that comes after it. Finding none proves that the
            // toolbar is filled before the status panel exists, and the status panel before the
            // pages exist.
            EXPECT_EQ(window.findChild<QWidget*>("PanelStatus"), nullptr);
            order.push_back("toolbar");
            // The row starts at x 42 and y 5 with tools 26 high. "New" is 64 wide, so the next
            // tool starts at 42 + 64 + 4 = 110.
            TToolRow tools(toolbar, 42, 5, 26);
            tools.Add("btNew", "New", 64);
            tool = tools.AddBold("btAnalyze", "Analyze", 90);
        },
        [&](QWidget*)
        {
            EXPECT_EQ(window.findChild<QTabWidget*>("PageMain"), nullptr);
            order.push_back("status");
        });
    EXPECT_EQ(order, (std::vector<std::string>{"toolbar", "status"}));
    EXPECT_EQ(window.centralWidget(), frame.Client);
    EXPECT_EQ(frame.Client->objectName(), "ClientArea");
    EXPECT_EQ(frame.Toolbar->objectName(), "PanelToolbar");
    EXPECT_EQ(frame.Status->objectName(), "PanelStatus");
    EXPECT_EQ(frame.Pages->objectName(), "PageMain");
    // The three parts fill 1280 x 800 without a gap: the toolbar takes rows 0 to 35, the status
    // panel starts at 800 - 24 = 776, and the pages get the 800 - 36 - 24 = 740 rows between them.
    EXPECT_EQ(frame.Toolbar->geometry(), QRect(0, 0, 1280, 36));
    EXPECT_EQ(frame.Status->geometry(), QRect(0, 776, 1280, 24));
    EXPECT_EQ(frame.Pages->geometry(), QRect(0, 36, 1280, 740));
    EXPECT_EQ(platform::LayoutOf(frame.Toolbar).Align, platform::TAlign::alTop);
    EXPECT_EQ(platform::LayoutOf(frame.Status).Align, platform::TAlign::alBottom);
    EXPECT_EQ(platform::LayoutOf(frame.Pages).Align, platform::TAlign::alClient);
    // The tools stand side by side with a gap of 4; the window's own button is bold.
    EXPECT_EQ(tool->geometry(), QRect(42 + 64 + 4, 5, 90, 26));
    EXPECT_TRUE(tool->font().bold());
    EXPECT_EQ(AddFramePage(frame.Pages, "tsMirror", "Mirror and mask")->objectName(), "tsMirror");
    EXPECT_EQ(frame.Pages->tabText(0), "Mirror and mask");
}

// One answer to the save question with its consequences. For No and Cancel the value of Saves has
// no effect, since the save must not run at all; SaveCalls = 0 checks that.
struct TSaveCase
{
    const char* Name;
    platform::TDialogAnswer Answer;
    bool Saves;        // what the window's save answers
    bool Closes;       // the close goes on
    int32_t SaveCalls; // how often the save ran
};

class SaveQuestion : public ::testing::TestWithParam<TSaveCase>
{
};

TEST_P(SaveQuestion, YesSavesNoClosesCancelKeepsTheWindow)
{
    const TSaveCase& c = GetParam();
    std::vector<std::string> asked;
    platform::TDialogAnswers answers;
    // Stands in for the message box, so the test runs without a user. It also checks the kind of
    // question: no warning, and with a Cancel button.
    answers.Ask = [&](QWidget*, const std::string& title, const std::string& text, bool warning, bool cancel)
    {
        asked.push_back(title + ": " + text);
        EXPECT_FALSE(warning);
        EXPECT_TRUE(cancel);
        return c.Answer;
    };
    platform::TScopedDialogAnswers scoped(answers);
    QWidget window;
    int32_t saveCalls = 0;
    const bool closes = AskSaveChanges(&window, "OrvoTest", "The set was changed. Save it?",
                                       [&]
                                       {
                                           ++saveCalls;
                                           return c.Saves;
                                       });
    EXPECT_EQ(closes, c.Closes);
    EXPECT_EQ(saveCalls, c.SaveCalls);
    // Comparing the whole list also proves that the question came up exactly once.
    EXPECT_EQ(asked, std::vector<std::string>{"OrvoTest: The set was changed. Save it?"});
}

INSTANTIATE_TEST_SUITE_P(Answers, SaveQuestion,
                         ::testing::Values(TSaveCase{"YesSaved", platform::TDialogAnswer::daYes, true, true, 1},
                                           // The user cancelled the save dialog, or the save failed: the window stays.
                                           TSaveCase{"YesNotSaved", platform::TDialogAnswer::daYes, false, false, 1},
                                           TSaveCase{"No", platform::TDialogAnswer::daNo, true, true, 0},
                                           TSaveCase{"Cancel", platform::TDialogAnswer::daCancel, true, false, 0}),
                         [](const ::testing::TestParamInfo<TSaveCase>& info) { return std::string(info.param.Name); });

// The close goes through without a question when either flag is true. With both false, the answer
// to the warning decides.
TEST(SetupJobClose, TheSetSavedOrNobodyThereClosesElseTheWarningDecides)
{
    std::vector<std::string> asked;
    // The callback captures this by reference, so the assignment further down changes the next
    // answer without installing the dialog service again.
    platform::TDialogAnswer answer = platform::TDialogAnswer::daNo;
    platform::TDialogAnswers answers;
    answers.Ask = [&](QWidget*, const std::string& title, const std::string& text, bool warning, bool cancel)
    {
        asked.push_back(title + ": " + text);
        EXPECT_TRUE(warning);
        EXPECT_FALSE(cancel);
        return answer;
    };
    platform::TScopedDialogAnswers scoped(answers);
    QWidget window;
    EXPECT_TRUE(CloseWithJobSet(&window, true, false));
    EXPECT_TRUE(CloseWithJobSet(&window, false, true));
    // Checked before the third call, because that call adds the first question to the list.
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(CloseWithJobSet(&window, false, false));
    answer = platform::TDialogAnswer::daYes;
    EXPECT_TRUE(CloseWithJobSet(&window, false, false));
    const std::string question =
        "Save set: The set was not saved into the OrvoAnalyser job.\r\nClose anyway (the changes are lost)?";
    EXPECT_EQ(asked, (std::vector<std::string>{question, question}));
}

// Both hooks close the window, but they report through different variables: the batch end through
// the exit code and the modified flag, the controller's end through parentGone and the stopped
// timer.
TEST(WindowJobEnds, ABatchEndKeepsTheOutcomeAndTheControllersEndStopsTheTick)
{
    TClosingWindow window;
    QTimer tick;
    // Starts with another outcome than the one reported below, so the check sees that the hook
    // wrote it.
    int32_t exitCode = coStopped;
    bool modified = true, parentGone = false;
    TJobTickHooks hooks;
    // The hooks write to these variables after this call has returned, so the variables have to
    // live as long as the hooks are used.
    SetWindowJobEnds(hooks, &window, &tick, exitCode, modified, parentGone);

    window.show();
    hooks.BatchEnded(coAnalysisFailed);
    EXPECT_EQ(exitCode, coAnalysisFailed);
    EXPECT_FALSE(modified);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(parentGone);

    // Shown again because the batch end has closed the window. Without this the visibility check
    // below would prove nothing.
    window.show();
    tick.start(1000);
    hooks.ParentGone();
    EXPECT_TRUE(parentGone);
    EXPECT_FALSE(tick.isActive());
    EXPECT_FALSE(window.isVisible());
    // One close query for each of the two ends, so neither of them hid the window without going
    // through its close event.
    EXPECT_EQ(window.QueriesSeenAsTermClose.size(), 2u);
}

TEST(WindowJobResult, AnAnalysedJobsResultNamesTheSetAndTheTwoFiles)
{
    TTempDir dir;
    TOrvoContractResult result = AnalysedJobResult("OrvoTest", "1.0", dir.File("job.set"));
    // 12.5 has an exact binary form, so the trip through the text file can give it back unchanged.
    result.RmsNm = 12.5;
    std::string error;
    ASSERT_TRUE(WriteContractResult(dir.File(""), result, error)) << error;
    TOrvoContractResult read;
    ASSERT_TRUE(ReadContractResult(dir.File(""), read));
    EXPECT_EQ(read.Module, "OrvoTest");
    EXPECT_EQ(read.Version, "1.0");
    EXPECT_EQ(read.Status, "ok");
    // The set comes back with its full path, while the two output files are bare names.
    EXPECT_EQ(read.Set, dir.File("job.set"));
    EXPECT_EQ(read.Wft, "wavefront.wft");
    EXPECT_EQ(read.Protocol, "protocol.txt");
    EXPECT_DOUBLE_EQ(read.RmsNm, 12.5);
}

// Runs the self-test once with a good outcome and once with a failed one. The window, the timer
// and the flags are new in each round, so nothing carries over from the first.
TEST(WindowSelfTest, TheStepsOutcomeBecomesTheExitCodeAndTheLogEndsWithTheWindowsState)
{
    TTempDir dir;
    for (const int32_t stepOutcome : {int32_t(coDone), int32_t(coAnalysisFailed)})
    {
        TClosingWindow window;
        window.show();
        QPushButton protocol, analyze;
        // One button enabled and one disabled, so that the log has to show both True and False.
        analyze.setEnabled(false);
        QTimer tick;
        tick.start(1000);
        // The value -1 shows that the run itself sets the code: inside the steps it must already
        // be coDone, and a step that fails then overwrites it.
        int32_t exitCode = -1;
        bool modified = true;
        std::string outDir;
        // The text holds the set and the output folder, separated by semicolons. The folder is
        // given without a final slash and comes back from the parsed text with one.
        TWindowSelfTest test{"set.ifs;" + dir.File("out") + ";", "orvotest-", "status.txt"};
        test.Steps = [&](const TTestSetText& text, std::vector<std::string>& log)
        {
            EXPECT_EQ(exitCode, coDone);
            outDir = text.OutDir;
            log.push_back("step");
            exitCode = stepOutcome;
        };
        test.Finish = [&](std::vector<std::string>& log) {
            LogWindowState(log, "Ready.", {{"protocol", &protocol}, {"save calibration", &analyze}});
        };
        RunWindowSelfTest(&window, &tick, test, exitCode, modified);

        EXPECT_EQ(exitCode, stepOutcome);
        EXPECT_FALSE(modified);
        EXPECT_FALSE(tick.isActive());
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(outDir, dir.File("out") + "/");
        const std::string log = ReadTextFile(outDir + "status.txt");
        // A search and not a comparison of the whole log, so other lines may stand before or after
        // this passage. The step's own line must come directly before the window's state.
        EXPECT_NE(log.find("step\r\nReady.\r\nbuttons: protocol True, save calibration False\r\n"), std::string::npos)
            << log;
    }
}

TEST(UserGuide, AMissingGuideIsNamedWithTheProgramsLineBreak)
{
    // The installation root has no guides: the locator finds none.
    const std::string path = UserGuidePath("OrvoNoSuchProgram");
    // The precondition of the test: if a guide existed at this path, the calls below would not
    // take the error branch.
    ASSERT_FALSE(platform::FileExists(path));
    std::vector<std::string> errors;
    platform::TDialogAnswers answers;
    answers.Error = [&](QWidget*, const std::string& title, const std::string& text)
    { errors.push_back(title + ": " + text); };
    platform::TScopedDialogAnswers scoped(answers);
    QWidget window;
    OpenUserGuide(&window, "OrvoNoSuchProgram");
    // The first call relies on the default line break, which is "\r\n"; this one passes its own.
    OpenUserGuide(&window, "OrvoNoSuchProgram", "\n");
    EXPECT_EQ(errors, (std::vector<std::string>{"User guide: User guide not found:\r\n" + path,
                                                "User guide: User guide not found:\n" + path}));
}

TEST(UserGuide, AGuideNoProgramOpensIsNamedByItsPath)
{
    const std::string path = UserGuidePath("OrvoNoViewerProgram");
    ASSERT_TRUE(platform::ForceDirectories(platform::ExtractFilePath(path)));
    // The guide must exist, or OpenUserGuide would report it as not found before it tried to open
    // it.
    orvo::testing::WriteTextFile(path, "%PDF-1.4\n");
    std::vector<std::string> errors, opened;
    platform::TDialogAnswers answers;
    answers.Error = [&](QWidget*, const std::string& title, const std::string& text)
    { errors.push_back(title + ": " + text); };
    answers.OpenDocument = [&](const std::string& file)
    {
        opened.push_back(file);
        // False tells the caller that no program took the document, which leads to the message
        // with the path.
        return false;
    };
    platform::TScopedDialogAnswers scoped(answers);
    QWidget window;
    OpenUserGuide(&window, "OrvoNoViewerProgram");
    OpenUserGuide(&window, "OrvoNoViewerProgram", "\n");
    // Removed here because the guide lies under the installation root and not in a TTempDir, so
    // nothing else in this test would clear it away.
    platform::DeleteFile(path);
    EXPECT_EQ(opened, (std::vector<std::string>{path, path}));
    EXPECT_EQ(errors,
              (std::vector<std::string>{
                  "User guide: PDF extension not associated.\r\nOpen the user guide with a PDF viewer: " + path,
                  "User guide: PDF extension not associated.\nOpen the user guide with a PDF viewer: " + path}));
}

// Sends a real SIGTERM to the test process twice. The window refuses the first close and accepts
// the second, which shows what happens to the mark in both cases.
TEST(TermClose, SigtermClosesTheWindowAsACloseNobodyAttends)
{
    TClosingWindow window;
    window.show();
    int32_t prepared = 0;
    auto proxy = platform::CloseFormOnTermSignal(&window, window.TermCloseRequested, [&] { ++prepared; });
    EXPECT_EQ(proxy->objectName(), "TermCloseProxy");

    // A refused close leaves the window open and the mark cleared, so a later close of the user's
    // own asks again.
    window.Refuse = true;
    std::raise(SIGTERM);
    // The close arrives through the event loop and not inside raise, so events have to be
    // processed until the query is recorded. ASSERT stops the test here, since the next line reads
    // that entry.
    ASSERT_TRUE(platform::testing::ProcessEventsUntil([&] { return window.QueriesSeenAsTermClose.size() == 1; }));
    EXPECT_TRUE(window.QueriesSeenAsTermClose[0]);
    EXPECT_FALSE(window.TermCloseRequested);
    EXPECT_TRUE(window.isVisible());

    window.Refuse = false;
    std::raise(SIGTERM);
    ASSERT_TRUE(platform::testing::ProcessEventsUntil([&] { return window.QueriesSeenAsTermClose.size() == 2; }));
    EXPECT_TRUE(window.QueriesSeenAsTermClose[1]);
    // After an accepted close the mark stays set, unlike after the refused one above.
    EXPECT_TRUE(window.TermCloseRequested);
    EXPECT_FALSE(window.isVisible());
    // The preparation ran once for each signal, for the refused close too.
    EXPECT_EQ(prepared, 2);
    platform::CloseOnTermSignal(nullptr);
}

struct TEarlyCloseCase
{
    const char* Name;
    TEarlyCloseRule Rule;
    bool ResultWritten; // status.ini and result.ini say stopped
};

// Google Test builds a new fixture for each test and parameter, so exitCode starts at 0, started
// at false, and the folder is a new one.
class EarlyClose : public ::testing::TestWithParam<TEarlyCloseCase>
{
protected:
    TTempDir dir;
    QWidget window;
    QTimer tick;
    TOrvoContract kept;
    std::string quietMarker;
    int32_t exitCode = 0;
    bool started = false;

    // The two contracts differ only in the last switch, so a difference in behaviour comes from
    // batch against setup.
    TOrvoContract Contract(bool batch)
    {
        std::vector<std::string> args = {"--job=" + dir.File("job.set"), "--out=" + dir.File("out")};
        args.push_back(batch ? "--batch" : "--setup");
        return ParseContractArgs(args);
    }
};

TEST_P(EarlyClose, BeforeTheFirstTickTheJobEndsStoppedWithTheProgramsRule)
{
    const TEarlyCloseCase& c = GetParam();
    const TOrvoContract contract = Contract(true);
    StartWindowJob(c.Rule, &window, &tick, contract, kept, quietMarker, exitCode);
    EXPECT_TRUE(tick.isActive());
    EXPECT_EQ(quietMarker, "--batch");
    // No events are processed between the start of the timer and this close, so the first tick
    // cannot have run.
    window.close();
    // Works on the contract that StartWindowJob stored in kept. The files are then looked for in
    // the folder of the original, which shows that the output path was carried over.
    EndJobBeforeFirstTick(c.Rule, kept, &tick, started, "OrvoTest", "1.0", exitCode);

    EXPECT_EQ(exitCode, coStopped);
    // When the result is written, the call also sets started. The next test shows that a started
    // job is left alone, so a repeated call would not write again.
    EXPECT_EQ(started, c.ResultWritten);
    // The timer is stopped only under the rule that writes the result; under ecExitCodeOnly it is
    // still running after the call.
    EXPECT_EQ(tick.isActive(), !c.ResultWritten);
    EXPECT_EQ(std::filesystem::exists(contract.OutDir + "result.ini"), c.ResultWritten);
    EXPECT_EQ(std::filesystem::exists(contract.OutDir + "status.ini"), c.ResultWritten);
    if (c.ResultWritten)
    {
        TOrvoContractResult result;
        ASSERT_TRUE(ReadContractResult(contract.OutDir, result));
        EXPECT_EQ(result.Status, "stopped");
        EXPECT_EQ(result.Module, "OrvoTest");
        // Looks for the value with its equals sign, so the test does not depend on the name of the
        // key.
        EXPECT_NE(ReadTextFile(contract.OutDir + "status.ini").find("=stopped"), std::string::npos);
    }
    // Nothing but the contract's two files: no output half-written.
    if (std::filesystem::exists(contract.OutDir))
        for (const auto& entry : std::filesystem::directory_iterator(contract.OutDir))
        {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "result.ini" || name == "status.ini") << name;
        }
}

// Covers the two reasons to do nothing: the job has begun, or it is not a batch job.
TEST_P(EarlyClose, AfterTheFirstTickOrOutsideABatchJobNothingIsWritten)
{
    const TEarlyCloseCase& c = GetParam();
    // Set by hand in place of a first tick. With a batch contract and this flag, neither files nor
    // an exit code may result.
    started = true;
    EndJobBeforeFirstTick(c.Rule, Contract(true), &tick, started, "OrvoTest", "1.0", exitCode);
    // Cleared so that the second half rests on the setup contract alone and not on the flag.
    started = false;
    const TOrvoContract setup = Contract(false);
    StartWindowJob(c.Rule, &window, &tick, setup, kept, quietMarker, exitCode);
    window.close();
    EndJobBeforeFirstTick(c.Rule, setup, &tick, started, "OrvoTest", "1.0", exitCode);
    // Still the fixture's starting value, so neither of the two calls turned the outcome into
    // coStopped.
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(started);
    EXPECT_FALSE(std::filesystem::exists(setup.OutDir + "result.ini"));
    EXPECT_FALSE(std::filesystem::exists(setup.OutDir + "status.ini"));
}

INSTANTIATE_TEST_SUITE_P(Rules, EarlyClose,
                         ::testing::Values(TEarlyCloseCase{"ExitCodeOnly", TEarlyCloseRule::ecExitCodeOnly, false},
                                           TEarlyCloseCase{"ResultStopped", TEarlyCloseRule::ecResultStopped, true}),
                         [](const ::testing::TestParamInfo<TEarlyCloseCase>& info)
                         { return std::string(info.param.Name); });

} // namespace
