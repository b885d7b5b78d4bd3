// The controller's main window offscreen: start-up, the Modules page with real child processes,
// the menu map, advanced mode, the sky simulator item, the status bar and every way of closing.

#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/tests/LayoutAuditCheck.h"
#include "platform/classlib/IniFiles.h"
#include "platform/gui/DrawnTexts.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/tests/WriteFaults.h"
#include "suite/controller/OrvoRunResult.h"
#include "suite/controller/tests/OrvoResultFixture.h"
#include "suite/controller/ui/tests/OrvoMainFormFixture.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace suite::testing
{
namespace
{

using platform::TDialogAnswer;

// The last log line that reports a start.
std::string LastStart(const std::vector<std::string>& log)
{
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->find(" started (pid ") != std::string::npos)
            return *it;
    return {};
}

std::string ArgsOf(const std::string& file)
{
    return orvo::testing::ReadTextFile(file);
}

TEST_F(MainFormTest, FirstStartTakesOverTheFormerFileAndMigratesNames)
{
    InstallAll();
    orvo::testing::WriteTextFile(dir_ / "config/OrvoAnalyser.ini",
                                 "[General]\nVersion=1\n[Last]\nModule=Kelvaro\n[Modules]\nBellmora=" +
                                     dir_ / "bin/OrvoIF\n");
    TOrvoMainForm& form = MakeForm();
    EXPECT_TRUE(std::filesystem::exists(ConfigFile()));
    EXPECT_EQ(form.windowTitle().toStdString(), "Orvo Analyser " + framework::ProgramVersion());
    EXPECT_EQ(form.Settings().LastModule, "OrvoRoddier");
    EXPECT_EQ(form.Settings().Modules, std::vector<std::string>{"OrvoIF=" + dir_ / "bin/OrvoIF"});
    EXPECT_EQ(form.SelectedModule(), int32_t(TOrvoModuleId::omRoddier));
    EXPECT_EQ(form.lvModules->topLevelItem(2)->text(4).toStdString(), "settings");
    const std::vector<std::string> log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(),
              "OrvoAnalyser " + framework::ProgramVersion() + " (" + framework::PlatformText() + "), 6 modules");
    EXPECT_EQ(form.PageMain->currentWidget(), form.tsJobs);
    EXPECT_EQ(form.StatusPanel0->text().toStdString(),
              "Version " + framework::ProgramVersion() + ", " + framework::PlatformText());
}

TEST_F(MainFormTest, StatusBarNamesTheDataFolderAndTheLoadNote)
{
    WriteConfig("garbage \x01\x02 without sections\n");
    TOrvoMainForm& form = MakeForm();
    EXPECT_EQ(form.StatusPanel1->toolTip().toStdString(), "Data folder: " + form.Settings().DataDir +
                                                           " (will be created with the first job)" +
                                                           "; settings file without version, defaults used");
    // A new job on the Jobs page creates the data folder; the start's note is no longer shown.
    form.JobFrame->edJobName->setText("Mirror A");
    form.JobFrame->btJobNew->click();
    ASSERT_NE(form.JobFrame->Job(), nullptr);
    EXPECT_EQ(form.StatusPanel1->toolTip().toStdString(), "Data folder: " + form.Settings().DataDir);
    form_.reset();
    std::filesystem::create_directories(dir_ / "data");
    WriteConfig("[General]\nVersion=1\n[Paths]\nDataDir=" + dir_ / "data" + "\n");
    TOrvoMainForm& second = MakeForm();
    EXPECT_EQ(second.StatusPanel1->toolTip().toStdString(), "Data folder: " + dir_ / "data/");
}

// A save of the job that the disk does not take (full, stood in for by a file-size limit) is said
// in the status bar with its reason until a save succeeds (the panel's whole text is its hint: a
// narrow window shortens what the panel shows).
TEST_F(MainFormTest, AJobTheDiskDidNotTakeIsSaidInTheStatusBarUntilSaved)
{
    TOrvoMainForm& form = MakeForm();
    form.JobFrame->edJobName->setText("Mirror A");
    form.JobFrame->btJobNew->click();
    ASSERT_NE(form.JobFrame->Job(), nullptr);
    const std::string plain = "Data folder: " + form.Settings().DataDir;
    EXPECT_EQ(form.StatusPanel1->toolTip().toStdString(), plain);
    {
        const platform::testing::TScopedFileSizeLimit full(64);
        ASSERT_TRUE(full.Set());
        form.JobFrame->btJobSave->click();
    }
    ASSERT_FALSE(asked_.empty());
    const std::string prefix = "error|Job|The job was not saved: ";
    ASSERT_EQ(asked_.back().rfind(prefix, 0), 0u) << asked_.back();
    const std::string error = asked_.back().substr(prefix.size());
    const std::string folder = form.JobFrame->Job()->Folder;
    ASSERT_EQ(error.rfind("cannot write " + folder + "job.ini: ", 0), 0u) << error;
    EXPECT_EQ(form.StatusPanel1->toolTip().toStdString(),
              "Job not saved: cannot write job.ini: " + error.substr(("cannot write " + folder + "job.ini: ").size()) +
                  "; " + plain);
    EXPECT_EQ(form.JobFrame->lbJobFolder->text().toStdString().rfind("not saved - ", 0), 0u);
    form.show();
    platform::testing::KeepShot(&form, "controller_job_not_saved");
    form.JobFrame->btJobSave->click();
    EXPECT_EQ(form.StatusPanel1->toolTip().toStdString(), plain);
}

TEST(MainFormPlacement, StoredPlacementRules)
{
    struct Case
    {
        TOrvoWindowPos stored;
        QRect area;
        bool applies;
        QRect bounds;
    };
    const QRect hd(0, 0, 1920, 1080);
    const Case cases[] = {
        {{true, 10, 10, 640, 390, false, 0}, hd, false, {}},
        {{true, 10, 10, 641, 390, false, 0}, hd, true, {10, 10, 641, 390}},
        {{true, 10, 10, 640, 390, true, 0}, hd, true, {10, 10, 640, 390}},
        {{false, 10, 10, 900, 700, false, 0}, hd, false, {}},
        {{true, 1820, 10, 900, 700, false, 0}, hd, false, {}},
        {{true, 1819, 10, 900, 700, false, 0}, hd, true, {1819, 10, 900, 700}},
        {{true, -799, 10, 900, 700, false, 0}, hd, true, {-799, 10, 900, 700}},
        {{true, -800, 10, 900, 700, false, 0}, hd, false, {}},
        {{true, 10, -11, 900, 700, false, 0}, hd, false, {}},
        {{true, 10, -10, 900, 700, false, 0}, hd, true, {10, -10, 900, 700}},
        {{true, 10, 1030, 900, 700, false, 0}, hd, false, {}},
        {{true, 10, 10, 3000, 2000, false, 0}, hd, true, {10, 10, 1920, 1080}},
        {{true, 0, 0, 900, 700, false, 0}, QRect(0, 0, 0, 0), false, {}},
    };
    for (const Case& c : cases)
    {
        QRect bounds;
        const bool applies = PlacementApplies(c.stored, c.area, bounds);
        EXPECT_EQ(applies, c.applies) << c.stored.Left << "," << c.stored.Top << " " << c.stored.Width << "x"
                                      << c.stored.Height;
        if (applies)
        {
            EXPECT_EQ(bounds, c.bounds) << c.stored.Left << "," << c.stored.Top;
        }
    }
}

TEST_F(MainFormTest, PlacementIsRestoredAndSavedOnClose)
{
    WriteConfig("[General]\nVersion=1\n[Window]\nLeft=100\nTop=50\nWidth=900\nHeight=600\nActivePage=3\n");
    TOrvoMainForm& form = MakeForm();
    EXPECT_EQ(form.geometry(), QRect(100, 50, 900, 600));
    EXPECT_EQ(form.PageMain->currentWidget(), form.tsJobs);
    form.PageMain->setCurrentWidget(form.tsModules);
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(asked_.empty());
    const platform::TMemIniFile ini(ConfigFile());
    EXPECT_EQ(ini.ReadInteger("Window", "Width", 0), 900);
    EXPECT_EQ(ini.ReadInteger("Window", "Height", 0), 600);
    EXPECT_EQ(ini.ReadInteger("Window", "ActivePage", 0), 3);
    EXPECT_EQ(ini.ReadString("Last", "Module", ""), "OrvoCapture");

    // A stored window whose left edge lies beyond the work area's right edge minus 100 stays
    // centred.
    form_.reset();
    WriteConfig("[General]\nVersion=1\n[Window]\nLeft=1900\nTop=50\nWidth=900\nHeight=600\n");
    workArea_ = QRect(0, 0, 1600, 900);
    TOrvoMainForm& centred = MakeForm();
    EXPECT_EQ(centred.geometry().topLeft(), QPoint((1600 - 1320) / 2, (900 - 720) / 2));
}

// On a 1366 x 768 screen with a 40 px panel, and on a smaller screen, the window starts with its
// frame on the available area: at its design size, and where it was stored filling that area (the
// stored place is the frame's).
TEST_F(MainFormTest, StartsWithItsFrameOnTheAvailableArea)
{
    struct TCase
    {
        QRect area;
        std::string stored;
    };
    const TCase cases[] = {
        {QRect(0, 40, 1366, 728), ""},
        {QRect(0, 40, 1366, 728), "[Window]\nLeft=0\nTop=40\nWidth=1366\nHeight=728\n"},
        {QRect(0, 0, 1280, 700), ""},
    };
    for (const TCase& c : cases)
    {
        form_.reset();
        WriteConfig("[General]\nVersion=1\n" + c.stored);
        workArea_ = c.area;
        TOrvoMainForm& form = MakeForm();
        form.show();
        QApplication::processEvents();
        EXPECT_TRUE(c.area.contains(form.frameGeometry()))
            << ::testing::PrintToString(c.area) << " " << c.stored << ": the frame at "
            << ::testing::PrintToString(form.frameGeometry());
    }
}

TEST_F(MainFormTest, CommandLineReachesItsHooksAndNeverStartsTheCheck)
{
    WriteConfig("[General]\nVersion=1\n[Update]\nCheckAtStart=1\n");
    TOrvoMainFormOptions options = Options();
    options.Args = {"--test-results=" + dir_ / "results", "--test-results=/other"};
    TOrvoMainForm& form = MakeForm(options);
    std::string selfTestFolder;
    form.ResultsFrame->OnSelfTest = [&](const std::string& folder)
    {
        selfTestFolder = folder;
        return 7;
    };
    form.show();
    EXPECT_EQ(selfTestFolder, dir_ / "results");
    EXPECT_EQ(form.TestResult(), 7);
    EXPECT_EQ(form.PageMain->currentWidget(), form.tsResults);
    EXPECT_FALSE(form.UpdateCheckRunning());
    form_.reset();

    orvo::testing::WriteTextFile(dir_ / "map.wft", "x");
    options = Options();
    options.Args = {dir_ / "map.wft"};
    std::string opened;
    options.OpenInViewer = [&](const std::string& file) { opened = file; };
    TOrvoMainForm& viewer = MakeForm(options);
    viewer.show();
    EXPECT_EQ(opened, dir_ / "map.wft");
    EXPECT_EQ(viewer.PageMain->currentWidget(), viewer.tsImages);
    EXPECT_FALSE(viewer.UpdateCheckRunning());
    form_.reset();

    // From a store package neither update item is offered and nothing is checked.
    options = Options();
    options.StorePackaged = true;
    TOrvoMainForm& packaged = MakeForm(options);
    packaged.show();
    EXPECT_FALSE(packaged.mnUpdateCheck->isEnabled());
    EXPECT_FALSE(packaged.mnUpdateAtStart->isEnabled());
    EXPECT_TRUE(packaged.mnUpdateAtStart->isChecked());
    EXPECT_FALSE(packaged.UpdateCheckRunning());
    form_.reset();

    // Without parameters the check at start runs, silently: a curl that cannot run is a log line.
    TOrvoMainForm& plain = MakeForm();
    plain.show();
    EXPECT_TRUE(WaitFor([&] { return !plain.UpdateCheckRunning(); }));
    const std::vector<std::string> log = Log();
    EXPECT_EQ(log.back().rfind("Check for updates: curl not available: ", 0), 0u) << log.back();
    EXPECT_TRUE(asked_.empty());
}

TEST_F(MainFormTest, ModuleRowsButtonsAndNotes)
{
    for (const char* name : {"orvocapture", "OrvoRonchi", "OrvoIF", "OrvoFoucault"})
        Install(dir_ / (std::string("bin/") + name));
    Install(dir_ / "chosen/OrvoRoddier");
    WriteConfig("[General]\nVersion=1\n[Modules]\nOrvoRoddier=" + dir_.Path() +
                "chosen/OrvoRoddier\nOrvoFoucault=" + dir_ / "gone/OrvoFoucault\n");
    TOrvoMainForm& form = MakeForm();
    ASSERT_EQ(form.lvModules->topLevelItemCount(), 6);
    const std::vector<std::vector<std::string>> rows = {
        {"OrvoCapture (capture)", "capture", "ready", "bundled", dir_ / "bin/orvocapture"},
        {"OrvoRonchi (Ronchi test)", "analysis", "ready", "bundled", dir_ / "bin/OrvoRonchi"},
        {"OrvoIF (interferograms)", "analysis", "ready", "bundled", dir_ / "bin/OrvoIF"},
        {"OrvoSHartman (Shack-Hartmann)", "analysis", "not found", "-", "not found"},
        {"OrvoFoucault (Foucault test)", "analysis", "ready", "bundled", dir_ / "bin/OrvoFoucault"},
        {"OrvoRoddier (Roddier test)", "analysis", "ready", "settings", dir_ / "chosen/OrvoRoddier"},
    };
    for (int r = 0; r < 6; ++r)
    {
        QTreeWidgetItem* item = form.lvModules->topLevelItem(r);
        const int columns[] = {0, 1, 2, 4, 5};
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(item->text(columns[c]).toStdString(), rows[size_t(r)][size_t(c)]) << r << "," << c;
    }
    struct Case
    {
        TOrvoModuleId id;
        bool start, files, automatic;
        std::string note;
    };
    const Case cases[] = {
        {TOrvoModuleId::omOrvoCapture, true, false, false,
         "Command line: -profile NAME, -connect CAMERA, -sequence FILE, -live ..."},
        {TOrvoModuleId::omIF, true, true, false,
         "Command line: image files or a set (.ifset); batch: --test-set=\"set;outDir\" or --job=set --out=folder "
         "--batch"},
        {TOrvoModuleId::omSH, false, false, false, "not found"},
        {TOrvoModuleId::omFoucault, true, true, true,
         "path from the settings not found: " + dir_ / "gone/OrvoFoucault"},
        {TOrvoModuleId::omRoddier, true, true, true,
         "Command line: a set (.roddierset); batch: --job=set --out=folder --batch"},
    };
    for (const Case& c : cases)
    {
        Select(c.id);
        const int row = int(c.id);
        EXPECT_EQ(form.btModStart->isEnabled(), c.start) << row;
        EXPECT_EQ(form.btModStartFiles->isEnabled(), c.files) << row;
        EXPECT_FALSE(form.btModClose->isEnabled()) << row;
        EXPECT_FALSE(form.btModKill->isEnabled()) << row;
        EXPECT_TRUE(form.btModLocate->isEnabled()) << row;
        EXPECT_EQ(form.btModAuto->isEnabled(), c.automatic) << row;
        EXPECT_EQ(form.lbModuleNote->text().toStdString(), c.note) << row;
    }
    form.lvModules->clearSelection();
    for (QPushButton* b :
         {form.btModStart, form.btModStartFiles, form.btModClose, form.btModKill, form.btModLocate, form.btModAuto})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_TRUE(form.lbModuleNote->text().isEmpty());
    // Double click on a row whose Start is disabled starts nothing.
    Select(TOrvoModuleId::omSH);
    form.lvModulesDblClick();
    EXPECT_EQ(form.Runner().RunningCount(), 0);
    EXPECT_TRUE(asked_.empty());
}

// No caption cut, no control outside its panel and no overlap on any page, at the default size
// and maximised, with the module list filled.
TEST_F(MainFormTest, LayoutAuditFindsNothingWithTheModulesListed)
{
    using namespace framework::testing;
    InstallAll();
    TOrvoMainForm& form = MakeForm();
    form.show();
    QApplication::processEvents();
    const auto findings = AuditAtSizes(&form, "controller_modules", AuditSizes(&form));
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
}

// What the window shows after runs, on a first start (no settings file yet): the job page's
// one-line result, the Results list with its jobs and a chosen result's map with its colour
// bar, PSF and MTF, the Modules log with a failed run's long line (reached by its scroll bar) and
// the status bar with the start's note, whole at the default size and maximised, and their texts
// whole at 1000 x 620 and at the smallest size.
TEST_F(MainFormTest, LayoutAuditFindsNothingWithResultsShown)
{
    using namespace framework::testing;
    InstallAll();
    TOrvoMainForm& form = MakeForm();
    ASSERT_FALSE(form.Settings().LoadNote.empty());
    const std::string data = form.Settings().DataDir;
    WriteResultJob(data, {.Folder = "261230-1500-mirror", .Name = "261230-1500-mirror", .Module = "OrvoIF",
                          .Time = "2026-12-30 15:00:00",
                          .Values = {{"RmsNm", "50.8"}, {"PvNm", "286.4"}, {"Strehl", "0.77"}}});
    WriteResultJob(data, {.Folder = "261230-1512-secondary", .Name = "261230-1512-secondary",
                          .Module = "OrvoRoddier", .Time = "2026-12-30 15:12:41",
                          .Values = {{"RmsNm", "128.25"}, {"PvNm", "612.0"}, {"Strehl", "0.31"}}});
    TOrvoRunResult run;
    run.Ok = true;
    run.RmsNm = 50.8;
    run.PvNm = 286.4;
    run.Strehl = 0.77;
    run.Reliability = "good";
    form.JobFrame->ShowStateLine("Done: " + RunResultSummary(run));
    form.AddLog("OrvoRoddier: Failed (exit code 3): " + RunResultSummary(run) +
                " - the previous result kept (outputs in " + data + "/Jobs/261230-1512-secondary/out/OrvoRoddier)" +
                " - the job was not saved: cannot write " + data + "/Jobs/261230-1512-secondary/job.ini");
    form.show();
    QApplication::processEvents();
    // A result chosen in the list: its map with its colour bar, its PSF and its MTF are drawn.
    form.PageMain->setCurrentWidget(form.tsResults);
    QApplication::processEvents();
    ASSERT_EQ(form.ResultsFrame->lvResults->topLevelItemCount(), 2);
    form.ResultsFrame->lvResults->setCurrentItem(form.ResultsFrame->lvResults->topLevelItem(0));
    QApplication::processEvents();
    ASSERT_FALSE(platform::DrawnTexts(form.ResultsFrame->imgRes2).empty());
    // The report text and the Modules log keep each line on one line with both scroll bars shown:
    // the failed run's line, wider than the log, is read by scrolling sideways.
    const auto linesWhole = [&](QWidget* page, QPlainTextEdit* box)
    {
        form.PageMain->setCurrentWidget(page);
        QApplication::processEvents();
        const std::string name = box->objectName().toStdString();
        EXPECT_TRUE(box->horizontalScrollBar()->isVisible()) << name;
        EXPECT_TRUE(box->verticalScrollBar()->isVisible()) << name;
        for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next())
            EXPECT_LE(block.layout()->lineCount(), 1) << name << ": " << block.text().toStdString();
    };
    linesWhole(form.tsResults, form.ResultsFrame->mmResText);
    linesWhole(form.tsModules, form.mmLog);
    EXPECT_GT(form.mmLog->horizontalScrollBar()->maximum(), 0) << "the failed run's line is wider than the log";
    form.PageMain->setCurrentWidget(form.tsJobs);
    auto findings = AuditAtSizes(&form, "controller_results", AuditSizes(&form));
    for (const std::string& f :
         CutTexts(AuditAtSizes(&form, "controller_results", SmallerSizes(&form, {QSize(1000, 620)}))))
        findings.push_back(f);
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
}

// The Jobs page grows with the window: maximised its image list takes the width, and at the
// default size and maximised every column of the list that starts in view shows its whole text,
// the Use column with its longest word of all.
TEST_F(MainFormTest, JobsPageGrowsWithTheWindowAndShowsItsImageColumns)
{
    using namespace framework::testing;
    TOrvoMainForm& form = MakeForm();
    form.show();
    QApplication::processEvents();
    TJobFrame* frame = form.JobFrame;
    frame->btJobNew->click();
    ASSERT_TRUE(frame->Job());
    for (const TOrvoImageUse use : {TOrvoImageUse::oiuUsed, TOrvoImageUse::oiuRejectedManual,
                                    TOrvoImageUse::oiuRejectedQuality, TOrvoImageUse::oiuReference})
    {
        TOrvoJobImage image;
        image.File = "frame_" + std::to_string(frame->Job()->Images.size() + 1) + ".fits";
        image.Use = use;
        frame->Job()->Images.push_back(image);
    }
    frame->ShowImages();
    const QSize designed = frame->size();
    const auto findings = AuditAtSizes(&form, "controller_jobs_images", AuditSizes(&form));
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
    for (const QSize& size : AuditSizes(&form))
    {
        form.resize(size);
        QApplication::processEvents();
        const auto* area = frame->parentWidget();
        EXPECT_GE(frame->width(), std::max(designed.width(), area->width())) << size.width();
        EXPECT_GE(frame->height(), std::max(designed.height(), area->height())) << size.width();
        EXPECT_GT(frame->lvJobImages->width(), 420 + (frame->width() - designed.width()) - 2) << size.width();
    }
}

// A window smaller than the job page scrolls it: from the default size down to the smallest, every
// control of the page can be brought into sight on the page, the buttons that evaluate and
// capture first of all.
TEST_F(MainFormTest, JobsPageScrollsInASmallWindow)
{
    TOrvoMainForm& form = MakeForm();
    form.show();
    form.PageMain->setCurrentWidget(form.tsJobs);
    TJobFrame* frame = form.JobFrame;
    for (const QSize size : {form.size(), QSize(990, 640), QSize(800, 500), form.minimumSize()})
    {
        form.resize(size);
        QApplication::processEvents();
        platform::testing::KeepShot(&form, "controller_jobs_" + std::to_string(size.width()) + "x" +
                                               std::to_string(size.height()));
        for (QWidget* control : std::initializer_list<QWidget*>{frame->btRunBatch, frame->btCaptureStart,
                                                                frame->btMeasure, frame->mmJobResult,
                                                                frame->imgJobMap, frame->edJobName})
        {
            // Scrolled as a user would: the control's top left corner to the view's.
            QRect view = form.tsJobs->rect();
            for (QWidget* w = control->parentWidget(); w && w != form.tsJobs; w = w->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(w))
                {
                    const QPoint at = control->mapTo(area->widget(), QPoint(0, 0));
                    area->horizontalScrollBar()->setValue(at.x());
                    area->verticalScrollBar()->setValue(at.y());
                    view = QRect(area->viewport()->mapTo(form.tsJobs, QPoint(0, 0)), area->viewport()->size());
                }
            QApplication::processEvents();
            const QRect shown(control->mapTo(form.tsJobs, QPoint(0, 0)), control->size());
            EXPECT_TRUE(view.contains(shown))
                << control->objectName().toStdString() << " at " << size.width() << " x " << size.height()
                << " lies at " << ::testing::PrintToString(shown) << " outside the view "
                << ::testing::PrintToString(view);
        }
    }
}

TEST_F(MainFormTest, StartCloseAndEndModules)
{
    InstallAll();
    TOrvoMainForm& form = MakeForm();
    Select(TOrvoModuleId::omIF);
    const std::string out = dir_ / "args.bin";
    form.edArgs->setText(QString::fromStdString("args \"" + out + "\" plain \"two words\" \"say \"\"hi\"\"\" \"\""));
    const auto ended = [&]
    {
        // The poll notices the end (and logs it); the state is only read here.
        form.tmPollTimer();
        const framework::TOrvoProcState state = form.Runner().Process(2).State();
        return state != framework::TOrvoProcState::psRunning && state != framework::TOrvoProcState::psClosing;
    };
    form.btModStart->click();
    ASSERT_TRUE(WaitFor(ended));
    EXPECT_TRUE(ArgsOf(out) == std::string("plain\0two words\0say \"hi\"\0\0", 26)) << ArgsOf(out);
    EXPECT_EQ(LastStart(Log()), "OrvoIF (interferograms) started (pid " +
                                    std::to_string(form.Runner().Process(2).Pid()) + "): " + dir_.Path() +
                                    "bin/OrvoIF args " + out + " plain \"two words\" \"say \"\"hi\"\"\" \"\"");
    // An unbalanced quote and a very long text are arguments like any other.
    form.edArgs->setText(QString::fromStdString("args \"" + out + "\" \"open " + std::string(10000, 'x')));
    form.btModStart->click();
    ASSERT_TRUE(WaitFor(ended));
    EXPECT_TRUE(ArgsOf(out) == "open " + std::string(10000, 'x') + std::string(1, '\0')) << ArgsOf(out).size();

    // Start with files: the filter with the set first, the last image folder, the files in order.
    std::filesystem::create_directories(dir_ / "images");
    form.Settings().LastImageDir = dir_ / "images/";
    openAnswer_ = {dir_ / "images/a.fits", dir_ / "images/b.fits"};
    form.btModStartFiles->click();
    ASSERT_FALSE(asked_.empty());
    EXPECT_EQ(asked_.back().rfind("open|Files for the module|Set (*.ifset)|*.ifset|Images (FITS, XISF, PNG, TIFF, "
                                  "JPEG, BMP, RAW)|*.fits;",
                                  0),
              0u)
        << asked_.back();
    EXPECT_NE(asked_.back().find("|All files|*|" + dir_.Path() + "images/"), std::string::npos) << asked_.back();
    EXPECT_EQ(form.Settings().LastImageDir, dir_ / "images/");
    ASSERT_TRUE(WaitFor(ended));
    EXPECT_NE(LastStart(Log()).find(": " + dir_.Path() + "bin/OrvoIF " + dir_.Path() + "images/a.fits " + dir_.Path() +
                                    "images/b.fits"),
              std::string::npos)
        << LastStart(Log());

    // Close with the settings' limit, and the row follows the poll.
    const std::string ready = dir_ / "ready";
    form.edArgs->setText(QString::fromStdString("honour " + ready));
    form.btModStart->click();
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready); }));
    EXPECT_TRUE(form.btModClose->isEnabled());
    EXPECT_FALSE(form.btModStart->isEnabled());
    form.btModCloseClick();
    EXPECT_TRUE(LogHas("OrvoIF (interferograms): SIGTERM sent (1), killed after 10 s"));
    ASSERT_TRUE(WaitFor(ended));
    EXPECT_EQ(Log().back(), "OrvoIF (interferograms) ended (exit code 0)");
    EXPECT_EQ(form.lvModules->topLevelItem(2)->text(2).toStdString(), "ended (code 0)");
    EXPECT_TRUE(form.btModStart->isEnabled());

    // End now asks first; No leaves it running.
    std::filesystem::remove(ready);
    form.edArgs->setText(QString::fromStdString("ignore " + ready));
    form.btModStart->click();
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready); }));
    askAnswers_ = {TDialogAnswer::daNo, TDialogAnswer::daYes};
    form.btModKill->click();
    EXPECT_EQ(asked_.back(),
              "ask|End now|End OrvoIF (interferograms) at once?\r\nUnsaved data in the module are lost.");
    EXPECT_TRUE(form.Runner().Running(2));
    form.btModKill->click();
    EXPECT_FALSE(form.Runner().Running(2));
    EXPECT_EQ(Log().back(), "OrvoIF (interferograms): killed");
    EXPECT_EQ(form.lvModules->topLevelItem(2)->text(2).toStdString(), "killed");

    // A program that cannot start is reported by the Start box.
    std::filesystem::remove(dir_ / "bin/OrvoIF");
    form.btModStart->click();
    EXPECT_EQ(asked_.back().rfind("error|Start|OrvoIF (interferograms): ", 0), 0u) << asked_.back();
    EXPECT_EQ(form.lvModules->topLevelItem(2)->text(2).toStdString(), "start failed");
}

TEST_F(MainFormTest, ChooseExeAutomaticAndSearchAgain)
{
    InstallAll();
    orvo::testing::WriteTextFile(dir_ / "plain.txt", "no program");
    std::filesystem::create_directories(dir_ / "folder");
    const std::string chosen = Install(dir_ / "other/OrvoIF");
    TOrvoMainForm& form = MakeForm();
    Select(TOrvoModuleId::omIF);
    for (const std::string& bad : {dir_ / "plain.txt", dir_ / "folder"})
    {
        openAnswer_ = {bad};
        form.btModLocate->click();
        EXPECT_EQ(asked_.back(), "error|Choose exe|Not an executable file:\r\n" + bad);
    }
    openAnswer_ = {chosen};
    form.btModLocate->click();
    EXPECT_NE(
        asked_[asked_.size() - 1].find("open|Executable of the module|OrvoIF (interferograms) (OrvoIF)|OrvoIF|All "
                                       "files|*|" +
                                       dir_.Path() + "bin/"),
        std::string::npos)
        << asked_.back();
    EXPECT_EQ(form.Settings().Modules, std::vector<std::string>{"OrvoIF=" + chosen});
    EXPECT_EQ(platform::TMemIniFile(ConfigFile()).ReadString("Modules", "OrvoIF", ""), chosen);
    EXPECT_EQ(Log().back(), "OrvoIF (interferograms): executable chosen " + chosen + " (version " +
                                form.Runner().Info(2).Version + ")");
    EXPECT_EQ(form.lvModules->topLevelItem(2)->text(4).toStdString(), "settings");
    EXPECT_TRUE(form.btModAuto->isEnabled());

    form.btModAuto->click();
    EXPECT_TRUE(form.Settings().Modules.empty());
    EXPECT_EQ(Log().back(), "OrvoIF (interferograms): automatic search - bundled " + dir_.Path() + "bin/OrvoIF");
    EXPECT_FALSE(form.btModAuto->isEnabled());

    std::filesystem::remove(dir_ / "bin/OrvoRonchi");
    form.btModRefresh->click();
    EXPECT_EQ(Log().back(), "modules searched again");
    EXPECT_EQ(form.lvModules->topLevelItem(1)->text(2).toStdString(), "not found");
    EXPECT_EQ(form.SelectedModule(), 2);
}

// The Version column once the shown window has settled, and after a program was rebuilt with a
// new version of the same size, "Search again" shows the new one.
TEST_F(MainFormTest, ModuleVersionsInTheShownListFollowTheirPrograms)
{
    const auto writeProgram = [this](const char* name, const std::string& version, int second)
    {
        const std::string path = dir_ / (std::string("bin/") + name);
        orvo::testing::WriteTextFile(path, "#!/bin/sh\n# \x01OrvoFileVersion=" + version + "\x01\nexit 0\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::hours(1) + std::chrono::seconds(second));
    };
    writeProgram("OrvoRonchi", "2.4.1", 0);
    writeProgram("OrvoIF", "2.4.2", 0);
    TOrvoMainForm& form = MakeForm();
    form.show();
    QApplication::processEvents();
    const auto versions = [&form]
    {
        std::vector<std::string> shown;
        for (int r = 0; r < form.lvModules->topLevelItemCount(); ++r)
            shown.push_back(form.lvModules->topLevelItem(r)->text(3).toStdString());
        return shown;
    };
    EXPECT_EQ(versions(), (std::vector<std::string>{"", "2.4.1", "2.4.2", "", "", ""}));
    writeProgram("OrvoIF", "2.4.3", 1);
    form.btModRefresh->click();
    EXPECT_EQ(versions(), (std::vector<std::string>{"", "2.4.1", "2.4.3", "", "", ""}));
}

TEST_F(MainFormTest, MenuItemsFollowTheirButtons)
{
    InstallAll();
    TOrvoMainForm& form = MakeForm();
    EXPECT_EQ(form.mnModStart->toolTip(), form.btModStart->toolTip());
    EXPECT_EQ(form.mnModRefresh->toolTip().toStdString(), "Search all modules again");
    Select(TOrvoModuleId::omSH);
    std::filesystem::remove(dir_ / "bin/OrvoSHartman");
    form.btModRefreshClick();
    Select(TOrvoModuleId::omSH);
    form.tmPollTimer();
    EXPECT_FALSE(form.mnModStart->isEnabled());
    EXPECT_TRUE(form.mnModLocate->isEnabled());
    Select(TOrvoModuleId::omIF);
    emit form.mnModules->aboutToShow();
    EXPECT_TRUE(form.mnModStart->isEnabled());

    // A button disabled since the last poll makes its item do nothing.
    Select(TOrvoModuleId::omSH);
    form.PageMain->setCurrentWidget(form.tsJobs);
    form.mnModStart->trigger();
    EXPECT_EQ(form.PageMain->currentWidget(), form.tsJobs);
    EXPECT_EQ(form.Runner().RunningCount(), 0);
    // An enabled one switches to its page first; switching to Results refreshes the results.
    form.mnModRefresh->trigger();
    EXPECT_EQ(form.PageMain->currentWidget(), form.tsModules);
    EXPECT_EQ(Log().back(), "modules searched again");
    int refreshed = 0;
    form.ResultsFrame->OnRefresh = [&] { ++refreshed; };
    form.PageMain->setCurrentWidget(form.tsResults);
    EXPECT_EQ(refreshed, 1);

    // Evaluate (batch) from the Modules page: with its button disabled (no job) nothing happens;
    // enabled, the Jobs page comes first and the button runs: the window's set adapters write the
    // job's set.
    form.PageMain->setCurrentWidget(form.tsModules);
    form.tmPollTimer();
    EXPECT_FALSE(form.mnRunBatch->isEnabled());
    form.mnRunBatch->trigger();
    EXPECT_EQ(form.PageMain->currentWidget(), form.tsModules);
    form.JobFrame->btJobNew->click();
    orvo::testing::WriteTextFile(dir_ / "a.png", "a");
    openAnswer_ = {dir_ / "a.png"};
    form.JobFrame->btImgAdd->click();
    form.JobFrame->cbJobModule->setCurrentIndex(1);
    form.PageMain->setCurrentWidget(form.tsModules);
    form.tmPollTimer();
    EXPECT_TRUE(form.mnRunBatch->isEnabled());
    form.mnRunBatch->trigger();
    EXPECT_EQ(form.PageMain->currentWidget(), form.tsJobs);
    ASSERT_NE(form.JobFrame->Job(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(form.JobFrame->Job()->SetsDir() + "job.ifset"));
    // "Measure" follows its button on the job page.
    form.tmPollTimer();
    EXPECT_EQ(form.mnMeasure->isEnabled(), form.JobFrame->btMeasure->isEnabled());
    EXPECT_EQ(form.mnMeasure->toolTip(), form.JobFrame->btMeasure->toolTip());
    EXPECT_EQ(form.mnJobNew->toolTip(), form.JobFrame->btJobNew->toolTip());

    struct Shortcut
    {
        QAction* item;
        const char* keys;
    };
    const Shortcut shortcuts[] = {{form.mnJobNew, "Ctrl+N"},   {form.mnJobOpen, "Ctrl+O"}, {form.mnJobSave, "Ctrl+S"},
                                  {form.mnResPrint, "Ctrl+P"}, {form.mnRunBatch, "F9"},    {form.mnUserGuide, "F1"},
                                  {form.mnJobFromSet, ""},     {form.mnExit, ""}};
    for (const Shortcut& s : shortcuts)
        EXPECT_EQ(s.item->shortcut().toString().toStdString(), s.keys) << s.item->objectName().toStdString();
}

TEST_F(MainFormTest, AdvancedModeSkySimulatorAndUserGuide)
{
    TOrvoMainForm& form = MakeForm();
    EXPECT_TRUE(form.mnAdvanced->isChecked());
    EXPECT_TRUE(form.JobFrame->Advanced());
    form.mnAdvanced->trigger();
    EXPECT_FALSE(form.Settings().Advanced);
    EXPECT_FALSE(form.JobFrame->Advanced());
    EXPECT_FALSE(platform::TMemIniFile(ConfigFile()).ReadBool("View", "Advanced", true));
    EXPECT_TRUE(asked_.empty());

    form.mnSkySim->trigger();
    EXPECT_EQ(asked_.back(), "error|OrvoSkySim|The sky simulator cannot be started: OrvoSkySim not found beside " +
                                 dir_.Path() + "sim/");
    const std::string sim = Install(dir_ / "sim/OrvoSkySim");
    form.mnSkySim->trigger();
    EXPECT_EQ(Log().back(), "Sky simulator OrvoSkySim: started minimized (" + sim + ")");
    // The fake simulator ends by itself at once (an unknown first argument).
    for (int32_t pid : SkySimProcessIds())
        EXPECT_TRUE(WaitFor([&] { return !framework::ProcessAlive(pid); })) << pid;

    asked_.clear();
    form.mnUserGuide->trigger();
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_.back(), "error|User guide|User guide not found:\r\n" + framework::UserGuidePath("OrvoAnalyser"));
}

TEST_F(MainFormTest, ExitWithoutModulesAsksNothingAndBusyRefuses)
{
    InstallAll();
    TOrvoMainForm& form = MakeForm();
    form.JobFrame->SetBusy(true);
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(asked_.empty());
    form.JobFrame->SetBusy(false);
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(asked_.empty());
    EXPECT_TRUE(std::filesystem::exists(ConfigFile()));
}

// The GUI tour of the program itself over the window's pages and its registered dialogs, in plain
// and in advanced mode: every step is audited and nothing is found; the tour ends the program.
// The folders have short names, as a user's have: a long scratch path is cut in any label.
TEST(MainFormTour, GuiTourOverThePagesAndDialogsFindsNothing)
{
    char pattern[] = "/tmp/oaXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    for (bool advanced : {false, true})
    {
        const std::string name = advanced ? "advanced" : "plain";
        const std::string tourLog = root + "/tour-" + name + ".log", auditLog = root + "/audit-" + name + ".log";
        std::filesystem::create_directories(root + "/c");
        orvo::testing::WriteTextFile(root + "/c/OrvoAnalyser.cfg",
                                     "[General]\nVersion=1\n[Paths]\nDataDir=" + root + "/d\n[View]\nAdvanced=" +
                                         (advanced ? "1" : "0") + "\n[Update]\nCheckAtStart=0\n");
        const auto run = orvo::testing::RunTool({ORVO_ANALYSER_PROGRAM},
                                                {"ORVO_CONFIG_DIR=" + root + "/c", "XDG_DOCUMENTS_DIR=" + root + "/d",
                                                 "ORVO_GUI_TOUR=" + tourLog, "ORVO_LAYOUT_AUDIT=" + auditLog,
                                                 "ORVO_GUI_TOUR_MS=150", "QT_QPA_PLATFORM=offscreen"},
                                                120000);
        EXPECT_FALSE(run.TimedOut) << name;
        EXPECT_EQ(run.ExitCode, 0) << name << ": " << run.Output;
        const std::string steps = orvo::testing::ReadTextFile(tourLog);
        for (const char* page : {"Jobs", "Results", "Viewer", "Modules", "Settings", "About"})
            EXPECT_NE(steps.find(page), std::string::npos) << page << "\n" << steps;
        EXPECT_NE(steps.find(" end"), std::string::npos) << steps;
        EXPECT_EQ(orvo::testing::ReadTextFile(auditLog), "0 finding(s)\n") << name;
    }
    std::filesystem::remove_all(root);
}

class MainFormExitTest : public MainFormTest
{
protected:
    void StartWaiting(TOrvoMainForm& form, TOrvoModuleId id, const std::string& mode)
    {
        const std::string ready = dir_ / ("ready" + std::to_string(int(id)));
        std::string error;
        ASSERT_TRUE(form.Runner().Start(uint32_t(id), {mode, ready}, error)) << error;
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready); }));
    }
};

TEST_F(MainFormExitTest, ModulesLeftRunningWhenTheSettingsSaySo)
{
    InstallAll();
    WriteConfig("[General]\nVersion=1\n[Process]\nCloseModulesOnExit=0\n");
    TOrvoMainForm& form = MakeForm();
    StartWaiting(form, TOrvoModuleId::omIF, "honour");
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(asked_.empty());
    EXPECT_EQ(Log().back(), "modules left running: OrvoIF (interferograms)");
    EXPECT_TRUE(form.Runner().Running(2));
}

TEST_F(MainFormExitTest, YesClosesTheAnalysersButNeverEndsTheCameraProgram)
{
    InstallAll();
    WriteConfig("[General]\nVersion=1\n[Process]\nCloseTimeoutSec=2\n");
    TOrvoMainFormOptions options = Options();
    // Each look at the clock moves it on by half a second, so the wait runs out at once.
    options.TickMs = [this]
    {
        skewMs_ += 500;
        return framework::ProcessTickMs() + skewMs_;
    };
    TOrvoMainForm& form = MakeForm(options);
    StartWaiting(form, TOrvoModuleId::omOrvoCapture, "ignore");
    StartWaiting(form, TOrvoModuleId::omIF, "ignore");
    StartWaiting(form, TOrvoModuleId::omRonchi, "honour");

    askAnswers_ = {TDialogAnswer::daCancel, TDialogAnswer::daYes};
    EXPECT_FALSE(form.close());
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(
        asked_[0],
        "ask|Exit|Running modules: OrvoCapture (capture), OrvoRonchi (Ronchi test), OrvoIF (interferograms).\r\n\r\n"
        "Yes - close them (a module not ended within 2 s is ended; unsaved data in it are lost; OrvoCapture is "
        "only asked to close, it is never ended - a running sequence would be lost)\r\nNo - leave them running (a "
        "module evaluating a job of OrvoAnalyser ends anyway - its result is not taken over; OrvoCapture keeps "
        "running)\r\nCancel - do not exit");
    EXPECT_EQ(form.Runner().RunningCount(), 3);

    EXPECT_TRUE(form.close());
    EXPECT_TRUE(LogHas("OrvoCapture (capture): close requested (1), not killed"));
    EXPECT_TRUE(LogHas("OrvoRonchi (Ronchi test): SIGTERM sent (1), killed after 2 s"));
    EXPECT_TRUE(LogHas("OrvoIF (interferograms): SIGTERM sent (1), killed after 2 s"));
    EXPECT_FALSE(form.Runner().Running(1));
    EXPECT_FALSE(form.Runner().Running(2));
    EXPECT_TRUE(form.Runner().Running(0));
    EXPECT_EQ(Log().back(), "OrvoCapture left running (it was asked to close; a running sequence asks first)");
}

TEST_F(MainFormExitTest, NoLeavesEveryModuleRunning)
{
    InstallAll();
    TOrvoMainForm& form = MakeForm();
    StartWaiting(form, TOrvoModuleId::omOrvoCapture, "honour");
    StartWaiting(form, TOrvoModuleId::omFoucault, "honour");
    askAnswers_ = {TDialogAnswer::daNo};
    EXPECT_TRUE(form.close());
    EXPECT_EQ(form.Runner().RunningCount(), 2);
}

TEST_F(MainFormExitTest, TermSignalClosesWithTheSafeAnswer)
{
    InstallAll();
    TOrvoMainForm& form = MakeForm();
    form.show();
    StartWaiting(form, TOrvoModuleId::omIF, "honour");
    ::raise(SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return !form.isVisible(); }));
    EXPECT_TRUE(asked_.empty());
    EXPECT_EQ(Log().back(), "modules left running: OrvoIF (interferograms)");
    EXPECT_TRUE(form.Runner().Running(2));
    EXPECT_TRUE(std::filesystem::exists(ConfigFile()));
}

// A number typed wrong in the profile is said once, in the box of the command that reads it, given
// from its menu on another page; after OK the Jobs page is in front, scrolled to the field, which
// has the focus with its text selected, so that the next key replaces it; nothing was written.
TEST_F(MainFormTest, ABadNumberIsSaidOnceAndItsFieldTakesTheNextKey)
{
    InstallAll();
    TOrvoMainForm& form = MakeForm();
    form.show();
    form.resize(form.minimumSize());
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    TJobFrame& f = *form.JobFrame;
    form.PageMain->setCurrentWidget(form.tsJobs);
    f.btJobNew->click();
    ASSERT_NE(f.Job(), nullptr);
    orvo::testing::WriteTextFile(dir_ / "a.png", "a");
    openAnswer_ = {dir_ / "a.png"};
    f.btImgAdd->click();
    f.cbJobModule->setCurrentIndex(1);
    const std::string ini = f.Job()->Folder + "job.ini";
    const std::string saved = orvo::testing::ReadTextFile(ini);
    auto* scroll = form.tsJobs->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    const struct
    {
        QLineEdit* Field;
        QAction* Command;
        const char* Box;
    } cases[] = {
        {f.edDiameter, form.mnJobSave, "error|Job|Profile: diameter: not a number"},
        {f.edWave, form.mnRunBatch, "error|Job|Profile: wavelength: not a number"},
        {f.edPixel, form.mnJobNew, "error|New job|Profile: pixel: not a number"},
        {f.edObstruction, form.mnProfileSave, "error|Profile|Not saved: obstruction: not a number"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Box);
        const QString good = c.Field->text();
        form.PageMain->setCurrentWidget(form.tsJobs);
        c.Field->setFocus();
        c.Field->clear();
        QTest::keyClicks(c.Field, "2x0");
        // The page left scrolled to its far corner, the field out of view.
        scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        form.PageMain->setCurrentWidget(form.tsModules);
        form.tmPollTimer();
        ASSERT_TRUE(c.Command->isEnabled());
        asked_.clear();
        c.Command->trigger();
        EXPECT_EQ(asked_, std::vector<std::string>{c.Box});
        EXPECT_EQ(form.PageMain->currentWidget(), form.tsJobs);
        const QRect view(scroll->viewport()->mapTo(&form, QPoint(0, 0)), scroll->viewport()->size());
        EXPECT_TRUE(view.contains(QRect(c.Field->mapTo(&form, QPoint(0, 0)), c.Field->size())));
        EXPECT_TRUE(platform::testing::FieldTakesTheNextKey(c.Field, "2x0"));
        EXPECT_EQ(orvo::testing::ReadTextFile(ini), saved);
        c.Field->setText(good);
    }
    EXPECT_NE(f.RunState().RunKind, TOrvoRunKind::rkBatch);
}

} // namespace
} // namespace suite::testing
