// The command line on the main window offscreen, in a temporary configuration folder: the tour's
// page walk, bad input logged without a box, and the queued actions run by the timer once their
// conditions hold, over the simulated camera, mount, filter wheel and focuser, the stand-in plate
// solver and a generated object catalogue.

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/fMain.h"
#include "capture/app/tests/fMainTestTicks.h"
#include "capture/devices/uSimDevices.h"
#include "capture/panels/fFileStack.h"
#include "capture/panels/uDockPanels.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/panels/uSensorDlg.h"
#include "capture/sky/solve/tests/FakeAstap.h"
#include "capture/sky/solve/uObjectCatalog.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/stacking/uStarDetect.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uFlatNight.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "suite/controller/OrvoMeasureSeq.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace capture
{
namespace
{

using apptest::TickUntil;
using orvo::testing::RunTool;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;
using platform::testing::KeepShot;
using platform::testing::ProcessEventsUntil;

// Records every box of the program (none may open on these roads) and answers it.
struct TBoxRecorder
{
    std::vector<std::string> Texts;
    platform::TScopedDialogAnswers Answers{platform::TDialogAnswers{
        .Choose = [this](QWidget*, const std::string& title, const std::string& text, const std::vector<int32_t>& r)
        {
            Texts.push_back(title + ": " + text);
            return r.empty() ? 0 : r.front();
        }}};
};

class CommandLine : public ::testing::Test
{
protected:
    void SetUp() override { SetScreenPixelsPerInch(96); }
    void TearDown() override
    {
        SetNightMode(false);
        ObjectCatalogPath.clear();
        FinalizeSections();
    }
    std::unique_ptr<TfrmMain> Make()
    {
        auto w = std::make_unique<TfrmMain>();
        w->Timer->stop(); // the tests tick the timer themselves
        return w;
    }
    static void Parse(TfrmMain& w, const std::vector<std::string>& args)
    {
        w.ArgumentSource = [args] { return args; };
        w.ParseCommandLine();
    }
    static std::string Log(const TfrmMain& w) { return w.memLog->toPlainText().toStdString(); }
    static bool Has(const TfrmMain& w, const std::string& text) { return Log(w).find(text) != std::string::npos; }
    static size_t Count(const TfrmMain& w, const std::string& text)
    {
        const std::string log = Log(w);
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    // A small 16-bit FITS frame with a few stars, written by astropy.
    static void WriteFits(const std::string& file)
    {
        const auto r = RunTool({"/usr/bin/python3", "-c",
                                "import sys, numpy as np; from astropy.io import fits\n"
                                "img = np.full((48, 64), 1000, np.uint16); img[10, 12] = img[30, 40] = 30000\n"
                                "h = fits.Header(); h['EXPTIME'] = 1.0; h['FILTER'] = 'L'\n"
                                "fits.PrimaryHDU(img, h).writeto(sys.argv[1])\n",
                                file});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }

    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    TScopedEnv NoTour{"ORVO_GUI_TOUR", nullptr};
};

TEST_F(CommandLine, TourPageSelectWalksTheVisiblePagesInChildOrder)
{
    auto w = Make();
    w->resize(1400, 900);
    const std::vector<std::string> paths = {"/Capture",         "/Tools",           "/Devices",
                                            "/Devices/Camera",  "/Devices/Mount",   "/Devices/Filter wheel",
                                            "/Devices/Focuser", "/Devices/Guiding", "/Astrometry",
                                            "/Sequence",        "/Stretch",         "/Enhance"};
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(w->TourPageSelect(int32_t(i)), paths[i]) << i;

    // The chosen page is shown with every page that encloses it.
    EXPECT_EQ(w->TourPageSelect(0), "/Capture");
    EXPECT_EQ(w->TourPageSelect(5), "/Devices/Filter wheel");
    EXPECT_EQ(w->pcDevices->ActiveIndex(), 2);
    auto* site = qobject_cast<TFlatPages*>(w->DevicesPanel->Frame->parentWidget()->parentWidget());
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->ActivePage(), w->DevicesPanel->Frame->parentWidget());

    // Beyond the last page: nothing is chosen and nothing changes.
    EXPECT_EQ(w->TourPageSelect(int32_t(paths.size())), "");
    EXPECT_EQ(w->TourPageSelect(-1), "");
    EXPECT_EQ(w->pcDevices->ActiveIndex(), 2);
    EXPECT_EQ(site->ActivePage(), w->DevicesPanel->Frame->parentWidget());

    // A hidden page is neither shown nor counted.
    w->pcDevices->SetPageVisible(4, false);
    EXPECT_EQ(w->TourPageSelect(7), "/Astrometry");
    EXPECT_EQ(w->TourPageSelect(int32_t(paths.size()) - 1), "");
}

// Bad input on the command line: each row's lines are logged, no box opens, the window runs on.
TEST_F(CommandLine, BadInputIsLoggedWithoutABox)
{
    std::filesystem::create_directories(Dir.File("a folder"));
    WriteTextFile(Dir.File("binary.tkseq"), std::string("\x00\x01\xff\xfe[Sequence]\x00Steps=\xff\n", 20));
    WriteTextFile(Dir.File("unreadable.tkseq"), "[Sequence]\nSteps=1\n");
    std::filesystem::permissions(Dir.File("unreadable.tkseq"), std::filesystem::perms::none);
    const bool root = geteuid() == 0; // root reads every file
    const std::string cwd = std::filesystem::current_path().string();
    struct TRow
    {
        std::vector<std::string> Args;
        std::vector<std::string> Lines;
        bool Skip = false;
    };
    const TRow rows[] = {
        {{"-connect", "sim", "-sequence", Dir.File("a folder")},
         {"Parameter -sequence: " + Dir.File("a folder"), "Sequence cannot be started: "}},
        {{"-connect", "sim", "-sequence", Dir.File("missing.tkseq")},
         {"Parameter -sequence: " + Dir.File("missing.tkseq"), "Sequence cannot be started: "}},
        {{"-connect", "sim", "-sequence=" + Dir.File("binary.tkseq")},
         {"Parameter -sequence: " + Dir.File("binary.tkseq"), "Sequence cannot be started: "}},
        {{"-connect", "sim", "-sequence", Dir.File("unreadable.tkseq")},
         {"Parameter -sequence: " + Dir.File("unreadable.tkseq"), "Sequence cannot be started: "},
         root},
        {{"-capturedir", "/proc/no such folder"}, {"Capture folder (parameter -capturedir): /proc/no such folder"}},
        {{"-capturedir", "rel/../elsewhere/"}, {"Capture folder (parameter -capturedir): " + cwd + "/elsewhere"}},
        {{"-connect", "alpaca:127.0.0.1:99999999"},
         {"Connecting: Alpaca 127.0.0.1:99999999, camera #0",
          "The camera of parameter -connect could not be connected. Details are in the log above."}},
        {{"-connect", "indi:127.0.0.1:1:a:b:c:d:e:f:g:h"},
         {"Connecting: INDI 127.0.0.1:1, \"a\"",
          "The camera of parameter -connect could not be connected. Details are in the log above."}},
        {{"-mount", "indi:127.0.0.1:1:a:b:c:d:e:f:g:h"},
         {"Mount: Connecting: INDI 127.0.0.1:1, \"a:b:c:d:e:f:g:h\"", "Mount: Connection failed: "}},
        {{"-center", "nan", "nan", "-goto"}, {"Invalid -center coordinates: nan nan"}},
        {{"-mount", "nonsense:1", "-connect", "nonsense"},
         {"Unknown parameter -mount: nonsense:1", "Unknown -connect parameter: nonsense"}},
    };
    for (const TRow& row : rows)
    {
        if (row.Skip)
            continue;
        SCOPED_TRACE(row.Args.back());
        TBoxRecorder boxes;
        auto w = Make();
        uint64_t now = 1000000;
        w->TickSource = [&] { return now; };
        Parse(*w, row.Args);
        const bool logged = TickUntil(*w,
                                      [&]
                                      {
                                          now += 100; // the sequence waits 1.5 s after the camera
                                          for (const std::string& line : row.Lines)
                                              if (!Has(*w, line))
                                                  return false;
                                          return true;
                                      });
        EXPECT_TRUE(logged) << Log(*w);
        EXPECT_TRUE(boxes.Texts.empty()) << boxes.Texts.front();
        for (int i = 0; i < 5; ++i, now += 250)
            w->TimerTick();
        EXPECT_TRUE(w->Queued.SequenceFile.empty());
        EXPECT_EQ(Count(*w, "Sequence cannot be started: "),
                  row.Lines.back() == "Sequence cannot be started: " ? 1u : 0u);
        w->DisconnectCameraNow();
        if (w->MountPanel->IsConnected())
            w->MountPanel->Disconnect();
    }
}

// The three stack-from-files switches open their dialogs on the first tick, without a camera.
TEST_F(CommandLine, StacksFromFilesOpenTheirDialogsAtOnce)
{
    for (const char* folder : {"colour", "mono"})
    {
        std::filesystem::create_directories(Dir.File(folder));
        WriteFits(Dir.File(std::string(folder) + "/f1.fits"));
        WriteFits(Dir.File(std::string(folder) + "/f2.fits"));
    }
    WriteFits(Dir.File("planet.fits"));
    auto w = Make();
    Parse(*w,
          {"-filestack", Dir.File("colour"), "-monostack", Dir.File("mono"), "-planetstack", Dir.File("planet.fits")});
    EXPECT_FALSE(w->FileStackDialog(TFileStackMode::fmColor)->isVisible());
    w->TimerTick();
    const std::pair<TFileStackMode, size_t> expected[] = {
        {TFileStackMode::fmColor, 2}, {TFileStackMode::fmMono, 2}, {TFileStackMode::fmPlanet, 1}};
    for (const auto& [mode, files] : expected)
    {
        TFileStackDlg* dialog = w->FileStackDialog(mode);
        ASSERT_NE(dialog, nullptr) << int(mode);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->Files.size(), files) << int(mode);
    }
    EXPECT_TRUE(w->Queued.ColorFilesFolder.empty());
    EXPECT_TRUE(w->Queued.MonoFilesFolder.empty());
    EXPECT_TRUE(w->Queued.PlanetFilesPath.empty());
    for (TFileStackMode mode : {TFileStackMode::fmColor, TFileStackMode::fmMono, TFileStackMode::fmPlanet})
        ASSERT_TRUE(TickUntil(*w, [&] { return !w->FileStackDialog(mode)->IsBusy(); }));
}

// "-sensor" and "-stack" wait for the connected camera; with the colour-filter stack in use and a
// wheel named, "-stack" also waits for the wheel.
TEST_F(CommandLine, SensorAndStackWaitForTheCameraAndTheAwaitedWheel)
{
    TBoxRecorder boxes;
    auto w = Make();
    w->chkStackColor->SetChecked(true);
    // The named wheel cannot connect (nothing listens on port 1): the stack waits for a wheel.
    Parse(*w, {"-stack", "-sensor", "-wheel", "indi:127.0.0.1:1:Wheel", "-connect", "sim"});
    EXPECT_TRUE(w->Queued.AwaitWheel);
    EXPECT_FALSE(w->SensorDlg);
    ASSERT_TRUE(TickUntil(*w, [&] { return w->CameraConnected; }));
    ASSERT_TRUE(TickUntil(*w, [&] { return w->SensorDlg && w->SensorDlg->isVisible(); }));
    EXPECT_FALSE(w->Queued.Sensor);
    ASSERT_TRUE(TickUntil(*w, [&] { return Has(*w, "Filter wheel: Connection failed: "); })) << Log(*w);
    for (int i = 0; i < 20; ++i)
        w->TimerTick();
    EXPECT_TRUE(w->Queued.Stack);
    EXPECT_FALSE(w->StackerExists());

    w->FilterPanel->Connect(std::make_unique<TSimFilterWheel>());
    ASSERT_TRUE(TickUntil(*w, [&] { return w->StackerExists(); })) << Log(*w);
    EXPECT_FALSE(w->Queued.Stack);
    EXPECT_TRUE(boxes.Texts.empty() || boxes.Texts.front().rfind("Filter", 0) == 0) << boxes.Texts.front();
    w->StopStack();
    w->DisconnectCameraNow();
    w->FilterPanel->Disconnect();
}

// The astrometry requests run one after another, each once the panel is idle again, in the order
// solve, polar alignment, centring, target; GoTo and autofocus run once their devices can.
TEST_F(CommandLine, QueuedActionsRunInTheirOrderOnceTheirConditionsHold)
{
    test::TFakeAstap astap;
    std::filesystem::create_directories(Dir.File("cat"));
    WriteTextFile(Dir.File("cat/deep_sky.csv"), "header\nsecond\n201173,-19408,M42/NGC1976,10,8,0\n");
    TBoxRecorder boxes;
    auto w = Make();
    w->SolvePanel->AstapPathEdit->setText(QString::fromStdString(astap.Program()));
    ObjectCatalogPath = Dir.File("cat/deep_sky.csv");
    // The devices first, so that the mount has its status before the camera connects: the order
    // of the astrometry actions is then the timer's alone.
    Parse(*w, {"-mount", "sim", "-focuser", "sim"});
    TMountStatus mount;
    TFocuserStatus focuser;
    ASSERT_TRUE(TickUntil(*w,
                          [&]
                          {
                              w->MountPanel->PollWorker();
                              w->FocuserPanel->PollWorker();
                              return w->MountPanel->GetMountStatus(mount) && w->FocuserPanel->GetFocuserStatus(focuser);
                          }));
    Parse(*w, {"-autofocus", "-target", "M42", "-goto", "M42", "-center", "05:35:17", "-05:23:28", "-polar", "-solve",
               "-connect", "sim"});
    EXPECT_TRUE(w->Queued.Solve && w->Queued.Polar && w->Queued.Center && w->Queued.Autofocus);
    EXPECT_EQ(w->Queued.GotoName, "M42");
    EXPECT_EQ(w->Queued.TargetName, "M42");

    const std::vector<std::string> chain = {"Parameter -solve: solving the frame", "Parameter -polar: polar alignment",
                                            "Parameter -center: GoTo + centering",
                                            "Parameter -target: GoTo + centering on M42"};
    std::vector<std::string> seen;
    bool gotoSeen = false, autofocusSeen = false;
    const bool done = TickUntil(
        *w,
        [&]
        {
            w->MountPanel->PollWorker();
            w->FocuserPanel->PollWorker();
            for (const std::string& line : chain)
                if (Has(*w, line) && std::find(seen.begin(), seen.end(), line) == seen.end())
                    seen.push_back(line);
            // Each astrometry action is ended as soon as it runs, so that the next can start.
            if (w->SolvePanel->IsBusy())
                w->SolvePanel->Abort("test");
            if (!gotoSeen && Has(*w, "Parameter -goto: "))
            {
                gotoSeen = true;
                w->MountPanel->StopMotion();
            }
            if (!autofocusSeen && w->FocuserPanel->AutofocusRunning())
            {
                autofocusSeen = true;
                w->FocuserPanel->AbortAutofocus("test");
            }
            return seen.size() == chain.size() && gotoSeen && autofocusSeen;
        },
        60000);
    EXPECT_TRUE(done) << Log(*w);
    EXPECT_EQ(seen, chain) << Log(*w);
    EXPECT_TRUE(Has(*w, "Parameter -autofocus: starting autofocus")) << Log(*w);
    EXPECT_NE(w->edObject->text().toStdString().find("M42"), std::string::npos)
        << w->edObject->text().toStdString() << "\n"
        << Log(*w);
    for (int i = 0; i < 20; ++i)
        w->TimerTick();
    for (const std::string& line : chain)
        EXPECT_EQ(Count(*w, line), 1u) << line;
    EXPECT_EQ(Count(*w, "Parameter -goto: "), 1u);
    EXPECT_EQ(Count(*w, "Parameter -autofocus: starting autofocus"), 1u);
    EXPECT_TRUE(boxes.Texts.empty()) << boxes.Texts.front();
    w->DisconnectCameraNow();
    w->MountPanel->Disconnect();
    w->FocuserPanel->Disconnect();
}

// "-connect sim": the simulated camera's live frames are shown (the preview changes from frame to
// frame and the shown frame holds its stars), and a capture with a frame limit writes that many
// FITS files with the camera's name, size and the exposure set.
TEST_F(CommandLine, ConnectSimShowsLiveFramesAndACaptureWritesItsFrameLimit)
{
    TBoxRecorder boxes;
    auto w = Make();
    w->resize(1200, 800);
    w->show();
    const std::string folder = Dir.File("captures");
    Parse(*w, {"-connect", "sim", "-capturedir", folder});
    ASSERT_TRUE(TickUntil(*w, [&] { return w->CameraConnected && w->NewFrames >= 2; })) << Log(*w);
    const QImage first = w->pbPreview->grab().toImage();
    const int32_t shown = w->NewFrames;
    ASSERT_TRUE(TickUntil(*w, [&] { return w->NewFrames >= shown + 2; }));
    const QImage second = w->pbPreview->grab().toImage();
    ASSERT_FALSE(first.isNull());
    EXPECT_NE(first, second);
    TStarStats stats;
    const TStarArray stars = DetectStars(*w->DisplayedFrame, stats, 500, 5.0);
    EXPECT_GE(stars.size(), 5u);
    // The window with a live frame by day and by night, kept as test artefacts.
    KeepShot(w.get(), "orvocapture-live-day");
    SetNightMode(true);
    ApplyThemeToForm(w.get());
    w->TimerTick();
    QApplication::processEvents();
    KeepShot(w.get(), "orvocapture-live-night");
    SetNightMode(false);
    ApplyThemeToForm(w.get());

    w->ApplyCameraSettings(-1, -1, 0, 0.2);
    ASSERT_TRUE(TickUntil(*w, [&] { return std::abs(w->LatestFrame->Exposure - 0.2) < 1e-9; }));
    w->edSubTpl->setText("");
    w->cbFormat->setCurrentIndex(0);
    w->cbLimit->setCurrentIndex(1);
    w->seLimit->setValue(3);
    w->CaptureClick();
    ASSERT_TRUE(w->CaptureRunning());
    ASSERT_TRUE(TickUntil(*w, [&] { return !w->CaptureRunning(); })) << Log(*w);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".fits")
            files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 3u) << Log(*w);
    const std::string expected = w->CamInfo.Name + "|" + std::to_string(w->CamInfo.CameraXSize) + "|" +
                                 std::to_string(w->CamInfo.CameraYSize) + "|0.2";
    for (const std::string& f : files)
    {
        const auto v = RunTool({"fitsverify", "-q", f});
        EXPECT_EQ(v.ExitCode, 0) << v.Output;
        const auto h = RunTool({"/usr/bin/python3", "-c",
                                "import sys; from astropy.io import fits; h = fits.open(sys.argv[1])[0]; "
                                "print('%s|%d|%d|%g' % (h.header['INSTRUME'], h.data.shape[1], h.data.shape[0], "
                                "h.header['EXPTIME']))",
                                f});
        ASSERT_EQ(h.ExitCode, 0) << h.Output;
        EXPECT_EQ(h.Output.substr(0, h.Output.find('\n')), expected) << f;
    }
    EXPECT_TRUE(boxes.Texts.empty()) << boxes.Texts.front();
    w->DisconnectCameraNow();
}

// The controller's road on the window: its one-step sequence runs from the command line to the
// end and no box opens on the way.
TEST_F(CommandLine, ControllersSequenceRunsWithoutABox)
{
    const std::string sequence = Dir.File("job/measure.tkseq");
    std::string error;
    ASSERT_TRUE(suite::WriteMeasureSequence(sequence, "Vega", 2, 0.1, error)) << error;
    TBoxRecorder boxes;
    auto w = Make();
    Parse(*w, {"-connect", "sim", "-sequence", sequence, "-capturedir", Dir.File("frames")});
    ASSERT_TRUE(TickUntil(
        *w, [&] { return Has(*w, "Sequence finished: 2 frames"); }, 60000))
        << Log(*w);
    EXPECT_TRUE(boxes.Texts.empty()) << boxes.Texts.front();
    EXPECT_TRUE(Has(*w, "Parameter -sequence: " + sequence));
    w->DisconnectCameraNow();
}

// The close request of SIGTERM does not wait on an open box: the box closes, then the window.
TEST_F(CommandLine, TermCloseEndsAnOpenBoxAndClosesTheWindow)
{
    auto w = Make();
    w->show();
    QWidget* proxy = nullptr;
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->objectName() == "TermCloseProxy")
            proxy = widget;
    ASSERT_NE(proxy, nullptr);
    bool boxShown = false;
    QTimer::singleShot(0, w.get(),
                       [&]
                       {
                           // Closed from inside the box's own event loop, as the signal pipe's
                           // notifier would.
                           QTimer::singleShot(50, proxy,
                                              [&]
                                              {
                                                  boxShown = QApplication::activeModalWidget() != nullptr;
                                                  proxy->close();
                                              });
                           FlatMessageDlg("Question", "Waiting for a person?", TMsgDlgType::mtConfirmation,
                                          mbYes | mbNo);
                       });
    // A box still open after the bound is closed here, so that a fault fails instead of hanging.
    bool leftOpen = false;
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout,
                     [&]
                     {
                         if (QWidget* modal = QApplication::activeModalWidget())
                         {
                             leftOpen = true;
                             modal->close();
                         }
                     });
    rescue.start(20000);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !w->isVisible(); }, 30000));
    EXPECT_FALSE(leftOpen);
    EXPECT_TRUE(boxShown);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// "-multicam" opens the multi-camera dialog once, after the window has shown.
TEST_F(CommandLine, MultiCamOpensItsDialogAtTheFirstShow)
{
    auto w = Make();
    Parse(*w, {"-multicam"});
    EXPECT_TRUE(w->MultiCamRequest);
    std::vector<std::string> opened;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout,
                     [&]
                     {
                         if (QWidget* modal = QApplication::activeModalWidget())
                         {
                             opened.push_back(modal->objectName().toStdString());
                             modal->close();
                         }
                     });
    closer.start(20);
    w->show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !opened.empty(); }, 30000));
    EXPECT_EQ(opened, std::vector<std::string>{"frmMultiCam"});
    EXPECT_FALSE(w->MultiCamRequest);
    w->hide();
    w->show();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(opened.size(), 1u);
}

} // namespace
} // namespace capture
