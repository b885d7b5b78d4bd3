// The main window offscreen, in a temporary configuration folder: its construction seen through
// its objects and log, the main timer over a camera worker of the simulated camera, the settings
// file as the window loads and saves it, the close by SIGTERM, the GUI scale and the user guide.

#include "capture/app/fMain.h"

#include "capture/app/OrvoCapture.h"
#include "capture/app/core/uCaptureTextTables.h"
#include "capture/app/core/uCaptureStart.h"
#include "capture/app/fSmallDialogs.h"
#include "capture/core/uIniFiles.h"
#include "capture/core/uTxtCore.h"
#include "capture/core/uTxtDrivers.h"
#include "capture/core/uTxtIO.h"
#include "capture/core/uTxtSeq.h"
#include "capture/devices/uSimCamera.h"
#include "capture/devices/uSimDevices.h"
#include "capture/panels/uDevicePanels.h"
#include "capture/panels/uDockPanels.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/pipeline/uTxtProcess.h"
#include "capture/sequencer/ui/uGuidePanel.h"
#include "capture/sky/solve/uPlateSolve.h"
#include "capture/sky/solve/uTxtSolve.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/stacking/uCollimation.h"
#include "capture/stacking/uColorFilesJob.h"
#include "capture/stacking/uColorStack.h"
#include "capture/stacking/uLiveStack.h"
#include "capture/stacking/uMediaReader.h"
#include "capture/stacking/uPlanetFiles.h"
#include "capture/stacking/uPlanetStack.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/core/uTxtUI.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uFlatNight.h"
#include "capture/toolkit/uFlatStatus.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoGuiTour.h"
#include "framework/views/tests/LayoutAuditCheck.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/DrawnTexts.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/Process.h"
#include "platform/os/System.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextLayout>
#include <atomic>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace capture
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;
using platform::testing::KeepShot;
using platform::testing::ProcessEventsUntil;

QStringList LogLines(const TfrmMain& w)
{
    return w.memLog->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// Answers every box of the program (FlatMessageDlg) with its first button and records it.
struct TBoxRecorder
{
    std::vector<std::string> Titles;
    std::vector<std::string> Texts;
    platform::TScopedDialogAnswers Answers{
        platform::TDialogAnswers{.Choose = [this](QWidget*, const std::string& title, const std::string& text,
                                                  const std::vector<int32_t>& results)
                                 {
                                     Titles.push_back(title);
                                     Texts.push_back(text);
                                     return results.empty() ? 0 : results.front();
                                 }}};
};

class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetScreenPixelsPerInch(96);
        TfrmMain::ScreenWorkAreas = [this] { return Screens; };
    }
    void TearDown() override
    {
        TfrmMain::ScreenWorkAreas = {};
        SetNightMode(false);
        FinalizeSections();
    }
    std::string Cfg() const { return Dir.File("OrvoCapture.cfg"); }
    std::unique_ptr<TfrmMain> Make()
    {
        auto w = std::make_unique<TfrmMain>();
        w->Timer->stop(); // the tests tick the timer themselves
        return w;
    }

    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    TScopedEnv NoTour{"ORVO_GUI_TOUR", nullptr};
    std::vector<QRect> Screens{QRect(0, 0, 1600, 1000)};
};

TEST_F(MainWindow, FormCreateBuildsTheSevenPanelsDevicePagesAndLog)
{
    auto w = Make();
    struct TRow
    {
        const char* id;
        const char* title;
        TDockPlace place;
        int size;
    };
    const TRow rows[] = {{"Capture", "Capture", dpRight, 300},
                         {"Tools", "Tools", dpRight, 300},
                         {"Histogram", "Histogram and stretch", dpBottom, 300},
                         {"Devices", "Devices", dpRight, 300},
                         {"Solve", "Astrometry", dpRight, 300},
                         {"Sequence", "Sequence", dpRight, 300},
                         {"Log", "Log", dpBottom, 440}};
    ASSERT_EQ(w->PanelManager->PanelCount(), 7);
    for (int i = 0; i < 7; ++i)
    {
        const TToolPanel* p = w->PanelManager->PanelByIndex(i);
        EXPECT_EQ(p->Id, rows[i].id);
        EXPECT_EQ(p->Title.toStdString(), rows[i].title) << rows[i].id;
        EXPECT_EQ(p->DefaultPlace, rows[i].place) << rows[i].id;
        EXPECT_EQ(p->DefaultTileSize, ScalePx(rows[i].size)) << rows[i].id;
        EXPECT_TRUE(p->Visible) << rows[i].id;
    }
    // Section panels with their tags; the mirrors are handed to the device panels.
    EXPECT_EQ(w->ToolsSection->property("Tag").toInt(), 2);
    EXPECT_EQ(w->MountMirror->property("Tag").toInt(), 4);
    EXPECT_EQ(w->FocusMirror->property("Tag").toInt(), 5);
    EXPECT_EQ(SectionHostName(w->CaptureHost), "Capture");
    EXPECT_EQ(SectionHostName(w->SolveHost), "Solve");
    EXPECT_EQ(SectionHostName(w->SequenceHost), "Sequence");
    ASSERT_EQ(w->pcDevices->PageCount(), 5);
    const char* pages[] = {"Camera", "Mount", "Filter wheel", "Focuser", "Guiding"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(w->pcDevices->PageCaption(i).toStdString(), pages[i]);
    EXPECT_EQ(w->btnConnect->Text().toStdString(), "Connect\u2026");
    EXPECT_FALSE(w->btnDisconnect->isEnabled());
    EXPECT_EQ(w->lblCamStatus->text().toStdString(), "Not connected.");
    // The device panels with their kinds and events.
    EXPECT_EQ(w->MountPanel->Kind(), TDeviceKind::dkMount);
    EXPECT_EQ(w->FilterPanel->Kind(), TDeviceKind::dkFilterWheel);
    EXPECT_EQ(w->FocuserPanel->Kind(), TDeviceKind::dkFocuser);
    for (TDevicePanelBase* p : std::initializer_list<TDevicePanelBase*>{w->MountPanel, w->FilterPanel, w->FocuserPanel})
    {
        EXPECT_TRUE(p->OnLog);
        EXPECT_TRUE(p->OnDisconnect);
    }
    EXPECT_TRUE(w->MountPanel->OnObjectPicked);
    EXPECT_TRUE(w->GuidePanel->OnLog);
    EXPECT_TRUE(w->SolvePanel->Core().OnLog);
    // A panel's log line reaches the log as it is.
    w->MountPanel->OnLog(w->MountPanel, {"12:00:00  Mount: test line"});
    // Objects of the construction.
    EXPECT_EQ(w->DisplayedFrame, w->LatestFrame.get());
    EXPECT_TRUE(w->EnhanceJob && w->ViewUndo && w->FifthFrame && w->Calibration);
    EXPECT_EQ(w->ToolbarItems, SplitToolbarItems(kDefaultToolbarItems));
    EXPECT_EQ(w->Timer->interval(), 25);
    EXPECT_EQ(w->StatusBar->Panels.size(), 7u);
    EXPECT_EQ(w->memLog->font().pixelSize(), 15);
    EXPECT_TRUE(w->memLog->isReadOnly());

    const QStringList lines = LogLines(*w);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d  OrvoCapture ready\\. Connect a camera with the "
                                   "\"Connect\u2026\" button\\.$")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1].toStdString(), "12:00:00  Mount: test line");
    // Without ORVO_GUI_TOUR no dialog is registered.
    EXPECT_TRUE(framework::GuiTourRegistry().empty());

    w->showNormal();
    w->resize(1400, 900);
    QApplication::processEvents();
    // The histogram tile is wider than 560: the stretch strip stands at its right, 270 wide.
    EXPECT_GE(w->HistogramPanel->Content->width(), 560);
    EXPECT_EQ(platform::LayoutOf(w->pnlStretch).Align, platform::TAlign::alRight);
    EXPECT_EQ(w->pnlStretch->width(), 270);
    EXPECT_EQ(w->pnlStretch->height(), w->HistogramPanel->Content->height());
    KeepShot(w.get(), "orvocapture-main-day");
    // A narrow tile: the strip goes below the histogram.
    w->resize(900, 900);
    QApplication::processEvents();
    ASSERT_LT(w->HistogramPanel->Content->width(), 390);
    EXPECT_EQ(platform::LayoutOf(w->pnlStretch).Align, platform::TAlign::alBottom);
    EXPECT_EQ(w->pnlStretch->width(), w->HistogramPanel->Content->width());
    EXPECT_LE(w->pnlStretch->height(), w->HistogramPanel->Content->height());
    w->resize(1400, 900);
    QApplication::processEvents();
    SetNightMode(true);
    ApplyThemeToForm(w.get());
    QApplication::processEvents();
    KeepShot(w.get(), "orvocapture-main-night");
}

TEST_F(MainWindow, TourRegistersTheDialogsOnlyWhenAsked)
{
    TScopedEnv tour("ORVO_GUI_TOUR", Dir.File("tour.log").c_str());
    TScopedEnv audit("ORVO_LAYOUT_AUDIT", Dir.File("audit.log").c_str());
    auto w = Make();
    std::vector<std::string> names;
    for (const auto& e : framework::GuiTourRegistry())
        names.push_back(e.Name);
    for (const char* n :
         {"Settings", "About", "Connect", "MultiCam", "Toolbar", "FileStack", "Sensor", "ParkWarn", "FilterPrompt"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    // Each maker builds its dialog for the tour; the about box names the program's version.
    for (const auto& e : framework::GuiTourRegistry())
    {
        std::unique_ptr<QWidget> dialog(e.MakeM ? e.MakeM(w.get()) : e.Make(w.get()));
        ASSERT_NE(dialog, nullptr) << e.Name;
        if (e.Name == "About")
        {
            auto* about = dynamic_cast<TfrmAbout*>(dialog.get());
            ASSERT_NE(about, nullptr);
            EXPECT_EQ(about->lblTitle->text().toStdString(), "OrvoCapture " + framework::ProgramVersion());
        }
        if (e.Name == "ParkWarn")
        {
            EXPECT_NE(dynamic_cast<TfrmParkWarn*>(dialog.get()), nullptr);
        }
        if (e.Name == "FilterPrompt")
        {
            EXPECT_NE(dynamic_cast<TfrmFilterPrompt*>(dialog.get()), nullptr);
        }
    }
}

TEST(HistogramStrip, DocksByItsSize)
{
    SetScreenPixelsPerInch(96);
    GuiScalePercent = 100;
    FontFitPercent = 100;
    struct TCase
    {
        int w, h, needed, first;
        bool right;
        int size;
    };
    const TCase cases[] = {
        {560, 300, 150, 100, true, 270},  // wide enough on its own
        {559, 300, 150, 100, false, 150}, // narrower, and high enough for the strip
        {390, 249, 150, 100, true, 270},  // narrow but too low for the strip below
        {390, 250, 150, 100, false, 150}, // exactly high enough
        {389, 120, 150, 100, false, 100}, // too narrow for the right: at least the first page
        {300, 180, 150, 60, false, 130},  // at most the height minus 50
    };
    for (const TCase& c : cases)
    {
        const TStripDock d = HistogramStripDock(c.w, c.h, c.needed, c.first);
        EXPECT_EQ(d.Right, c.right) << c.w << " x " << c.h;
        EXPECT_EQ(d.Size, c.size) << c.w << " x " << c.h;
    }
}

// A simulated camera that raises when connecting, or reports what the settings file held when
// it was disconnected.
class TTestCamera : public TSimCamera
{
public:
    TTestCamera(TSimClock& clock, bool failConnect, std::string cfg, std::atomic<int>* savedAtDisconnect)
        : TSimCamera(false, clock), fail_(failConnect), cfg_(std::move(cfg)), saved_(savedAtDisconnect)
    {
    }
    void Connect() override
    {
        if (fail_)
            throw std::runtime_error("no camera on the test bus");
        TSimCamera::Connect();
    }
    void Disconnect() override
    {
        if (saved_)
            *saved_ = TQvMemIniFile(cfg_).ValueExists("Window", "Maximized") ? 1 : 0;
        TSimCamera::Disconnect();
    }

private:
    bool fail_;
    std::string cfg_;
    std::atomic<int>* saved_;
};

TEST_F(MainWindow, TimerExchangesFramesAndFollowsTheDisplayedBuffer)
{
    auto w = Make();
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
    const auto sharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    TVirtualWaitClock& clock = *sharedClock;
    w->AttachCameraWorker(
        std::make_unique<TCameraWorker>(std::make_unique<TTestCamera>(clock, false, Cfg(), nullptr), sharedClock));
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->TimerTick();
            return w->CameraConnected && w->NewFrames >= 2;
        },
        30000));
    EXPECT_TRUE(w->btnDisconnect->isEnabled());
    EXPECT_TRUE(w->ShownLive);
    EXPECT_EQ(w->DisplayedFrame, w->LatestFrame.get());
    // Exchanged, not copied: the buffer given away comes back later as another frame's holder.
    std::set<const TQVFrame*> buffers;
    const TQVFrame* stack = w->WorkFrames[2].get();
    w->DisplayedFrame = w->WorkFrames[2].get(); // a stack preview is shown
    const int before = w->NewFrames;
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->TimerTick();
            buffers.insert(w->LatestFrame.get());
            return w->NewFrames >= before + 4;
        },
        30000));
    EXPECT_EQ(w->DisplayedFrame, stack);
    EXPECT_LE(buffers.size(), 3u); // the window's, the worker's latest and work frames, cycled
    EXPECT_GE(buffers.size(), 2u);
    EXPECT_NE(w->LatestFrame->Width, 0);
    w->DisplayedFrame = w->LatestFrame.get();
    const int more = w->NewFrames;
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->TimerTick();
            return w->NewFrames > more;
        },
        30000));
    EXPECT_EQ(w->DisplayedFrame, w->LatestFrame.get());
    // The worker's log lines are in the log.
    EXPECT_TRUE(w->memLog->toPlainText().contains("Simulator")) << w->memLog->toPlainText().toStdString();
    w->DisconnectCameraNow();
    EXPECT_FALSE(w->CameraWorker);
    EXPECT_EQ(w->lblCamStatus->text().toStdString(), "Not connected.");
}

// The captions of the panels' flat check boxes that do not fit beside their box (the layout
// audit measures Qt's own controls only).
std::vector<std::string> CutFlatChecks(QWidget* window)
{
    std::vector<std::string> cut;
    for (TFlatCheck* check : window->findChildren<TFlatCheck*>())
    {
        const QFontMetrics metrics(check->font());
        const int32_t room = check->width() - check->TextLeft();
        const QSize needed =
            check->WrapsCaption()
                ? metrics.boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, check->Text()).size()
                : QSize(metrics.horizontalAdvance(check->Text()), metrics.height());
        if (!check->Text().isEmpty() && (needed.width() > room || needed.height() > check->height()))
            cut.push_back(check->objectName().toStdString() + " needs " + std::to_string(needed.width()) + " x " +
                          std::to_string(needed.height()) + " px, room " + std::to_string(room) + " x " +
                          std::to_string(check->height()) + ": \"" + check->Text().toStdString() + "\"");
    }
    return cut;
}

// The texts of the histogram panel and the log as shown, where the audit does not see them cut:
// the panel's title, its check boxes and the stretch readout each within the part of it that its
// panel shows, and the log's lines broken between words only.
std::vector<std::string> CutPanelTexts(TfrmMain& w)
{
    std::vector<std::string> cut;
    const auto check = [&cut](QWidget* control, const QString& text, int32_t left)
    {
        const int32_t needed = left + QFontMetrics(control->font()).horizontalAdvance(text);
        const int32_t shown = control->visibleRegion().boundingRect().right() + 1;
        if (needed > shown)
            cut.push_back("\"" + text.toStdString() + "\" needs " + std::to_string(needed) + " px, shown " +
                          std::to_string(shown));
    };
    for (QLabel* label : w.findChildren<QLabel*>())
        if (label->text() == "Histogram and stretch" && label->isVisible())
            check(label, label->text(), label->contentsRect().left());
    check(w.lblStretch, w.lblStretch->text(), w.lblStretch->contentsRect().left());
    for (TFlatCheck* box : {w.chkAuto, w.chkHistZoom})
        check(box, box->Text(), box->TextLeft());
    for (QTextBlock block = w.memLog->document()->begin(); block.isValid(); block = block.next())
    {
        const QString text = block.text();
        const QTextLayout* layout = block.layout();
        for (int32_t i = 0; layout && i + 1 < layout->lineCount(); ++i)
        {
            const int32_t end = layout->lineAt(i).textStart() + layout->lineAt(i).textLength();
            if (end > 0 && end < text.size() && !text[end - 1].isSpace() && !text[end].isSpace())
                cut.push_back("log line broken in a word: \"" + text.left(end).toStdString() + "\"");
        }
    }
    return cut;
}

// No caption cut, no control outside its panel and no overlap on any page, at the default size
// and maximised, before a camera is connected and with its frames shown; with frames, no text cut
// at 1000 x 640 and at the window's minimum either.
TEST_F(MainWindow, LayoutAuditFindsNothingBeforeAndWithFrames)
{
    using namespace framework::testing;
    auto w = Make();
    w->show();
    QApplication::processEvents();
    const std::vector<QSize> sizes = AuditSizes(w.get());
    auto findings = AuditAtSizes(w.get(), "capture_start", sizes);
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
    const std::vector<std::string> cut = CutFlatChecks(w.get());
    EXPECT_TRUE(cut.empty()) << FindingsText(cut);
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
    const auto sharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    TVirtualWaitClock& clock = *sharedClock;
    w->AttachCameraWorker(
        std::make_unique<TCameraWorker>(std::make_unique<TTestCamera>(clock, false, Cfg(), nullptr), sharedClock));
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->TimerTick();
            return w->CameraConnected && w->NewFrames >= 2;
        },
        30000));
    findings = AuditAtSizes(w.get(), "capture_frames", sizes);
    // On a smaller screen the panels are narrower: their texts (the histogram's line among them)
    // still whole, down to the window's smallest size.
    for (const std::string& cut :
         CutTexts(AuditAtSizes(w.get(), "capture_frames", SmallerSizes(w.get(), {QSize(1000, 640)}))))
        findings.push_back(cut);
    for (const QSize& size : SmallerSizes(w.get(), {QSize(1000, 640)}))
    {
        w->resize(size);
        QApplication::processEvents();
        for (const std::string& cut : CutPanelTexts(*w))
            findings.push_back(std::to_string(size.width()) + "x" + std::to_string(size.height()) + ": " + cut);
    }
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
    w->DisconnectCameraNow();
}

// The captions of the stretch strip's "Stretch" and "Enhance" pages, as shown, each whole in its
// control.
TEST_F(MainWindow, StretchAndEnhanceCaptionsAreShownWhole)
{
    auto w = Make();
    w->show();
    w->resize(1400, 900);
    QApplication::processEvents();
    struct TCaption
    {
        QWidget* control;
        const char* text;
    };
    const TCaption stretch[] = {{w->chkAuto, "Auto stretch"}, {w->chkHistZoom, "Histogram zoom"}};
    const TCaption enhance[] = {{w->lblSharp[0], "Sharpen fine"},
                                {w->lblSharp[1], "Sharpen medium"},
                                {w->lblSharp[2], "Sharpen coarse"},
                                {w->chkPlanetRGB, "align colors (dispersion)"},
                                {w->lblShiftR, "R shift X / Y [px]"},
                                {w->lblShiftB, "B shift X / Y [px]"},
                                {w->lblPlanetHalo, "Color halo [%]"}};
    const auto check = [&](int32_t page, const auto& captions)
    {
        w->pcStretch->SetActiveIndex(page);
        QApplication::processEvents();
        for (const TCaption& c : captions)
        {
            const auto* label = qobject_cast<QLabel*>(c.control);
            const QString shown = label ? label->text() : static_cast<TFlatCheck*>(c.control)->Text();
            EXPECT_EQ(shown.toStdString(), c.text) << c.control->objectName().toStdString();
            EXPECT_TRUE(c.control->isVisible()) << c.text;
            if (label)
            {
                EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(shown), label->contentsRect().width()) << c.text;
            }
        }
        const std::vector<std::string> cut = CutFlatChecks(w->pcStretch->Page(page));
        EXPECT_TRUE(cut.empty()) << framework::testing::FindingsText(cut);
    };
    check(0, stretch);
    check(2, enhance);
    KeepShot(w->findChild<QWidget*>("pnlEnhance"), "orvocapture-enhance-page");
}

// The panels keep their widths while the bar holds them all; in a narrower window the panels
// that would leave the last one less than its width are left out, and every text shown is whole,
// the sensor's state at the end included, whether or not the bar was painted since.
TEST_F(MainWindow, StatusPanelsShowWholeTextsAtEveryWidth)
{
    auto w = Make();
    w->show();
    QApplication::processEvents();
    const QStringList texts = {"Connected",
                               "25.0 fps",
                               "Frames: 12345",
                               "Waiting for frame 12 s",
                               "1920 \u00D7 1080 (bin 2), 100 ms",
                               "1919, 1079 = 65535/65535/65535",
                               "Sensor -10.0 \u00B0C (45 %) \u2192 -10.0 \u00B0C"};
    for (int width : {w->minimumWidth(), 796, 1040, 1920})
    {
        w->resize(width, 796);
        QApplication::processEvents();
        for (int i = 0; i < texts.size(); ++i)
            w->StatusBar->SetPanelText(size_t(i), texts[i]);
        const std::vector<platform::TDrawnText> drawn = platform::DrawnTexts(w->StatusBar);
        ASSERT_FALSE(drawn.empty()) << width;
        EXPECT_EQ(drawn.back().Text, texts.back()) << width;
        for (const platform::TDrawnText& t : drawn)
            EXPECT_LE(t.Needed.width(), t.Box.width() + 1) << width << ": " << t.Text.toStdString();
        if (w->StatusBar->width() >= 1100)
        {
            EXPECT_EQ(drawn.size(), 7u) << width;
        }
    }
}

TEST_F(MainWindow, FailedConnectionIsHandledOnceAndEndsTheTick)
{
    auto w = Make();
    TBoxRecorder boxes;
    uint64_t now = 100000;
    w->TickSource = [&] { return now; };
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
    const auto sharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    TVirtualWaitClock& clock = *sharedClock;
    w->AttachCameraWorker(
        std::make_unique<TCameraWorker>(std::make_unique<TTestCamera>(clock, true, Cfg(), nullptr), sharedClock));
    int slowBefore = 0;
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            slowBefore = w->SlowRefreshCount;
            now += 1000; // every tick would run its 200 ms block
            w->TimerTick();
            return !w->CameraWorker;
        },
        30000));
    EXPECT_EQ(w->SlowRefreshCount, slowBefore) << "the failing tick ran on after the failure step";
    ASSERT_EQ(boxes.Titles.size(), 1u);
    EXPECT_EQ(boxes.Titles[0], "Connection");
    EXPECT_EQ(boxes.Texts[0], "The camera could not be connected. Details are in the log.");
    EXPECT_TRUE(w->Timer->isActive()); // switched on again after the box
    w->Timer->stop();
    now += 1000;
    w->TimerTick();
    EXPECT_EQ(boxes.Titles.size(), 1u);
    EXPECT_FALSE(w->CameraConnected);
}

TEST_F(MainWindow, SlowBlockRunsEvery200Ms)
{
    auto w = Make();
    uint64_t now = 50000;
    w->TickSource = [&] { return now; };
    for (int i = 0; i < 40; ++i, now += 25)
        w->TimerTick();
    EXPECT_EQ(w->TickCount, 40);
    EXPECT_EQ(w->SlowRefreshCount, 5); // 50000, 50200, ..., 50800
}

TEST_F(MainWindow, CaptureMetadataAtMostOnceASecond)
{
    auto w = Make();
    uint64_t now = 70000;
    w->TickSource = [&] { return now; };
    TCaptureSettings settings = w->GetCaptureSettings();
    settings.Folder = Dir.File("frames");
    w->CaptureSession = std::make_unique<TCaptureSession>(settings, [&] { return now; });
    for (int i = 0; i < 100; ++i, now += 25) // 2,475 ms
        w->TimerTick();
    EXPECT_EQ(w->CaptureMetaUpdates, 3); // 70000, 71000, 72000
    EXPECT_EQ(w->SlowRefreshCount, 13);
    w->StopCapture();
    EXPECT_FALSE(w->CaptureRunning());
}

TEST_F(MainWindow, PlateSolverQueueLinesGoToTheLogWithTheTime)
{
    auto w = Make();
    TSolveParams params;
    params.AstapPath = Dir.File("no-astap");
    w->WcsQueue = std::make_unique<TWcsQueue>(params);
    w->WcsQueue->Add(Dir.File("light_0001.fits"), 0, std::nan(""), std::nan(""));
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->TimerTick();
            return w->memLog->toPlainText().contains("WCS: light_0001.fits");
        },
        30000));
    const QStringList lines = LogLines(*w);
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d  WCS: light_0001\\.fits \u2013 not solved")
                    .match(lines.last())
                    .hasMatch())
        << lines.last().toStdString();
}

TEST_F(MainWindow, ReentrantTickFromAModalBoxIsRefused)
{
    auto w = Make();
    int inner = -1;
    // A step that opens a box: the box's event loop fires the timer again.
    w->SequenceTick = [&]
    {
        const int before = w->TickCount;
        w->TimerTick();
        inner = w->TickCount - before;
    };
    w->TimerTick();
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(w->TickCount, 1);
}

// The queued sequence on an injected clock: with a mount awaited and none connected, it starts
// only after 20 s; the request is cleared before it is acted on, so a nested tick never starts it
// twice.
TEST_F(MainWindow, QueuedSequenceWaitsForTheDevicesOrTwentySeconds)
{
    auto w = Make();
    uint64_t now = 10000;
    w->TickSource = [&] { return now; };
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
    const auto sharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    TVirtualWaitClock& clock = *sharedClock;
    w->AttachCameraWorker(
        std::make_unique<TCameraWorker>(std::make_unique<TTestCamera>(clock, false, Cfg(), nullptr), sharedClock));
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->TimerTick();
            return w->CameraConnected;
        },
        30000));
    int starts = 0;
    w->LoadAndStartSequence = [&](const std::string& file, std::string& error)
    {
        ++starts;
        w->TimerTick(); // a box inside the start runs the event loop
        EXPECT_EQ(file, "/data/night.tkseq");
        error = "no target";
        return false;
    };
    w->Queued.SequenceFile = "/data/night.tkseq";
    w->Queued.AwaitMount = true;
    w->TimerTick(); // sees the file
    now += 1600;
    w->TimerTick();
    EXPECT_EQ(starts, 0); // the mount is awaited
    now += 18401;         // 20,001 ms after the first sight
    w->TimerTick();
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(w->Queued.SequenceFile.empty());
    const QString log = w->memLog->toPlainText();
    EXPECT_TRUE(log.contains("Parameter -sequence: /data/night.tkseq"));
    EXPECT_TRUE(log.contains("Sequence cannot be started: no target"));
    now += 30000;
    w->TimerTick();
    EXPECT_EQ(starts, 1);
    w->DisconnectCameraNow();
}

// "-goto" waits for a mount with a status; an unknown object is logged once and not retried.
TEST_F(MainWindow, QueuedGotoOfAnUnknownObjectIsLoggedOnce)
{
    auto w = Make();
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
    const auto sharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    TVirtualWaitClock& clock = *sharedClock;
    w->AttachCameraWorker(
        std::make_unique<TCameraWorker>(std::make_unique<TTestCamera>(clock, false, Cfg(), nullptr), sharedClock));
    w->Queued.GotoName = "No such object 4711";
    w->Queued.Refine = true;
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->TimerTick();
            return w->CameraConnected;
        },
        30000));
    EXPECT_EQ(w->Queued.GotoName, "No such object 4711"); // no mount yet
    w->MountPanel->Connect(std::make_unique<TSimMount>());
    uint64_t now = 1000000;
    w->TickSource = [&] { return now; };
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            now += 250;
            w->TimerTick();
            return w->Queued.GotoName.empty();
        },
        30000));
    for (int i = 0; i < 10; ++i, now += 250)
        w->TimerTick();
    EXPECT_EQ(w->memLog->toPlainText().count("Parameter -goto: object not found: No such object 4711"), 1);
    EXPECT_FALSE(w->memLog->toPlainText().contains("-refine"));
    EXPECT_FALSE(w->Queued.Refine);
    w->DisconnectCameraNow();
    w->MountPanel->Disconnect();
}

TEST_F(MainWindow, SettingsAreKeptOnTheNearestScreenAndSavedInTheNormalStateOnly)
{
    Screens = {QRect(0, 0, 1600, 1000), QRect(1600, 0, 1280, 1000)};
    WriteTextFile(Cfg(), "[Window]\r\nLeft=5000\r\nTop=-300\r\nWidth=2000\r\nHeight=700\r\nMaximized=0\r\n"
                         "[Toolbar]\r\nItems=disconnect,live\r\n[Layout]\r\nDevicesPage=2\r\nHistogramTab=9\r\n"
                         "[View]\r\nHistChannel=7\r\n[Planet]\r\nSharpen1=250\r\nShiftBX=-11\r\n");
    {
        auto w = Make();
        // Nearest to the second screen (1600..2880): shrunk to its width and moved inside.
        EXPECT_EQ(w->Settings.Place.Left, 1600);
        EXPECT_EQ(w->Settings.Place.Top, 0);
        EXPECT_EQ(w->Settings.Place.Width, 1280);
        EXPECT_EQ(w->Settings.Place.Height, 700);
        EXPECT_EQ(w->ToolbarItems, (std::vector<std::string>{"connectall", "|", "object", "live", "|", "m55", "m53"}));
        EXPECT_EQ(w->pcDevices->ActiveIndex(), 3);
        EXPECT_EQ(w->RememberedHistogramTab, 2);
        EXPECT_EQ(w->cbHistChan->currentIndex(), 3);
        EXPECT_EQ(w->tbSharp[1]->Position(), 100);
        EXPECT_EQ(w->seShiftBX->value(), -10);
        w->setGeometry(100, 120, 900, 600);
        w->SaveProgramSettings();
        const TQvMemIniFile ini(Cfg());
        EXPECT_EQ(ini.ReadInteger("Window", "Left", 0), 100);
        EXPECT_EQ(ini.ReadInteger("Window", "Width", 0), 900);
        EXPECT_FALSE(ini.ReadBool("Window", "Maximized", true));
        EXPECT_EQ(ini.ReadString("Toolbar", "Items", ""), "connectall,|,object,live,|,m55,m53");
        EXPECT_EQ(ini.ReadInteger("Toolbar", "Version", 0), 6);
        EXPECT_EQ(ini.ReadInteger("Layout", "DevicesTab", 0), 3);
        // The sliders write what they show: the stored values clamped to their ranges.
        EXPECT_EQ(ini.ReadInteger("Planet", "Sharpen1", 0), 100);
        EXPECT_EQ(ini.ReadFloat("Planet", "ShiftBX", 0), -10);
        // Maximized: the placement keeps its last normal values.
        w->show();
        w->showMaximized();
        QApplication::processEvents();
        w->SaveProgramSettings();
        const TQvMemIniFile after(Cfg());
        EXPECT_TRUE(after.ReadBool("Window", "Maximized", false));
        EXPECT_EQ(after.ReadInteger("Window", "Left", 0), 100);
        EXPECT_EQ(after.ReadInteger("Window", "Width", 0), 900);
    }
}

// The test program re-run as a second process that writes keys as the controller and the user
// would, one key at a time through the shared settings class.
constexpr const char* kWriterVar = "ORVO_CAPTURE_TEST_WRITER";
[[maybe_unused]] const bool gWriterMode = []
{
    const char* file = std::getenv(kWriterVar);
    if (!file)
        return false;
    TQvIniFile ini(file);
    ini.WriteString("Capture", "Folder", "/data/controller");
    ini.WriteInteger("View", "FocalLength", 1200);
    ini.WriteString("Foreign", "Key", "kept");
    std::_Exit(0);
}();

TEST_F(MainWindow, KeysOfOtherProgramsSurviveASave)
{
    auto w = Make();
    w->SolvePanel->AstapPathEdit->setText("/opt/astap/astap_cli");
    w->seFocal->setValue(800);
    std::string error;
    TScopedEnv writer(kWriterVar, Cfg().c_str());
    auto child = platform::TChildProcess::Spawn(orvo::testing::TestProgramDir() + "/capture_app_fmain_test",
                                                {"--gtest_list_tests"}, {}, error);
    ASSERT_TRUE(child) << error;
    ASSERT_TRUE(child->WaitForEnd(30000));
    ASSERT_EQ(child->ExitCode(), 0);
    w->SaveProgramSettings();
    const TQvMemIniFile ini(Cfg());
    // The capture section owns [Capture] and the preview section [View] FocalLength (which the
    // simulator reads): their fields are what the window writes.
    EXPECT_EQ(ini.ReadString("Capture", "Folder", ""), w->edFolder->text().toStdString());
    EXPECT_EQ(ini.ReadInteger("View", "FocalLength", 0), 800);
    EXPECT_EQ(ini.ReadString("Foreign", "Key", ""), "kept");
    EXPECT_EQ(ini.ReadString("Solve", "Astap", ""), "/opt/astap/astap_cli"); // what the simulator reads
    // The single-key write of the capture folder.
    w->SetCaptureFolder("/data/mine");
    w->SaveCaptureFolder();
    EXPECT_EQ(TQvMemIniFile(Cfg()).ReadString("Capture", "Folder", ""), "/data/mine");
}

TEST_F(MainWindow, BadSettingsFilesStartWithTheDefaults)
{
    std::string binary(4096, '\0');
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 131 + 7) & 0xFF);
    const std::string cases[] = {
        "",
        binary,
        "[Window]\nLeft=abc\nTop=1e400\nWidth=-\nHeight=\nMaximized=yes\n[View]\nGuiScale=abc\nZoomScale=nan\n",
        "[Window]\nLeft=1000000000\nTop=-1000000000\nWidth=1000000000\nHeight=1000000000\nMaximized=0\n",
    };
    for (const std::string& text : cases)
    {
        WriteTextFile(Cfg(), text);
        auto w = Make();
        EXPECT_EQ(GuiScalePercent, 100);
        const QRect g = w->geometry();
        EXPECT_GE(g.left(), 0);
        EXPECT_LE(g.right(), 1600);
        EXPECT_EQ(w->ToolbarItems, SplitToolbarItems(kDefaultToolbarItems));
    }
}

TEST_F(MainWindow, UnwritableConfigurationFolderIsReportedInTheLog)
{
    TTempDir other;
    const std::string blocked = other.File("file-not-folder");
    WriteTextFile(blocked, "x");
    TScopedEnv config("ORVO_CONFIG_DIR", (blocked + "/cfg").c_str());
    auto w = Make();
    EXPECT_TRUE(w->memLog->toPlainText().contains("Settings cannot be stored: "))
        << w->memLog->toPlainText().toStdString();
    w->SaveProgramSettings();
    EXPECT_TRUE(w->memLog->toPlainText().contains("Settings not saved: "));
}

// SIGTERM (the controller's stop) closes through the close query without a question, also while
// a sequence runs; the settings are in the file before the camera disconnects.
TEST_F(MainWindow, TermSignalClosesWithoutAQuestion)
{
    TBoxRecorder boxes;
    auto w = Make();
    w->show();
    std::atomic<int> savedAtDisconnect{-1};
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test. Each
    // wait lasts 2 ms for real: the stop's 15 s are then 3 s, time enough for a frame the worker
    // is making when the stop comes, also under a sanitizer that slows it tenfold.
    const auto sharedClock = std::make_shared<TVirtualWaitClock>(1000, 2000);
    TVirtualWaitClock& clock = *sharedClock;
    w->AttachCameraWorker(
        std::make_unique<TCameraWorker>(std::make_unique<TTestCamera>(clock, false, Cfg(), &savedAtDisconnect), sharedClock));
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->TimerTick();
            return w->CameraConnected;
        },
        30000));
    bool running = true;
    std::string stopReason;
    w->SequenceRunActive = [&] { return running; };
    w->StopSequence = [&](const std::string& reason)
    {
        running = false;
        stopReason = reason;
    };
    ::raise(SIGTERM);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !w->isVisible(); }, 20000));
    EXPECT_TRUE(boxes.Titles.empty());
    EXPECT_FALSE(running);
    EXPECT_EQ(stopReason, "camera disconnected");
    EXPECT_EQ(savedAtDisconnect.load(), 1) << w->memLog->toPlainText().toStdString();
    EXPECT_FALSE(w->CameraWorker);
    EXPECT_TRUE(w->memLog->toPlainText().contains("Sequence: the program was asked to close"));
}

TEST_F(MainWindow, UserCloseDuringASequenceAsksAndNoKeepsTheWindow)
{
    auto w = Make();
    w->show();
    w->SequenceRunActive = [] { return true; };
    std::vector<std::string> texts;
    platform::TScopedDialogAnswers no{platform::TDialogAnswers{
        .Choose = [&](QWidget*, const std::string& title, const std::string& text, const std::vector<int32_t>&)
        {
            texts.push_back(title + ": " + text);
            return int32_t(mrNo);
        }}};
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Exit: An imaging sequence is running. Really exit the program?");
    w->SequenceRunActive = {};
}

TEST_F(MainWindow, GuiScaleFromTheFileAndTheCommand)
{
    struct TCase
    {
        const char* stored;
        int scale;
    };
    for (const TCase& c : {TCase{"60", 75}, {"250", 200}, {"125", 125}})
    {
        WriteTextFile(Cfg(), std::string("[View]\r\nGuiScale=") + c.stored + "\r\n");
        auto w = Make();
        EXPECT_EQ(GuiScalePercent, c.scale) << c.stored;
        if (c.scale != 100)
        {
            EXPECT_EQ(w->font().pixelSize(), MulDiv(12, 96 * c.scale, 9600)) << c.stored;
        }
    }
    WriteTextFile(Cfg(), "");
    auto w = Make();
    struct TAnswer
    {
        const char* text;
        bool stored;
    };
    for (const TAnswer& a : {TAnswer{"74", false}, {"201", false}, {"120%", false}, {"", false}, {" 120 ", true}})
    {
        WriteTextFile(Cfg(), "");
        std::vector<std::string> boxes;
        std::string prompt;
        platform::TScopedDialogAnswers answers{platform::TDialogAnswers{
            .Choose =
                [&](QWidget*, const std::string&, const std::string& text, const std::vector<int32_t>& r)
            {
                boxes.push_back(text);
                return r.front();
            },
            .Input =
                [&](QWidget*, const std::string& title, const std::string& p, std::string& value)
            {
                prompt = title + ": " + p + " [" + value + "]";
                value = a.text;
                return true;
            }}};
        w->GuiScaleCommand();
        EXPECT_EQ(prompt, "GUI scale: Scale in percent (75\u2013200), applies after restarting the program: [100]");
        const int stored = TQvMemIniFile(Cfg()).ReadInteger("View", "GuiScale", -1);
        if (a.stored)
        {
            EXPECT_EQ(stored, 120);
            EXPECT_TRUE(boxes.empty());
            EXPECT_TRUE(
                w->memLog->toPlainText().contains("GUI scale 120 % \u2013 applies after restarting the program."));
        }
        else
        {
            EXPECT_EQ(stored, -1) << a.text;
            EXPECT_EQ(boxes, std::vector<std::string>{"Enter a whole number from 75 to 200."}) << a.text;
        }
    }
    EXPECT_EQ(GuiScalePercent, 100); // the running window keeps its scale
}

// The user guide: a fake xdg-open first on the search path records what is opened.
TEST_F(MainWindow, UserGuideOpensTheLocalizedManualOrSaysWhy)
{
    auto w = Make();
    const std::string help = framework::UserGuidePath("OrvoCapture");
    const std::string german = platform::ChangeFileExt(help, "") + "-de.pdf";
    std::filesystem::remove(help); // left by an earlier run that stopped half-way
    std::filesystem::remove(german);
    TTempDir bin;
    const std::string record = bin.File("opened.txt");
    WriteTextFile(bin.File("xdg-open"), "#!/bin/sh\necho \"$1\" >> '" + record + "'\n");
    std::filesystem::permissions(bin.File("xdg-open"), std::filesystem::perms::owner_all);
    TScopedEnv path("PATH", (bin.Path() + ":" + platform::GetEnv("PATH").value_or("/usr/bin")).c_str());
    TBoxRecorder boxes;
    // No manual: the box names the path.
    w->OpenUserGuide();
    ASSERT_EQ(boxes.Texts.size(), 1u);
    EXPECT_EQ(boxes.Titles[0], "User guide");
    EXPECT_EQ(boxes.Texts[0], "User guide not found:\r\n" + help);
    // The English manual; with German as language and no German manual, the English one.
    std::filesystem::create_directories(std::filesystem::path(help).parent_path());
    WriteTextFile(help, "%PDF-1.4\n");
    LoadTranslation("de");
    w->OpenUserGuide();
    WriteTextFile(german, "%PDF-1.4\n");
    w->OpenUserGuide();
    LoadTranslation("en");
    EXPECT_TRUE(ProcessEventsUntil([&] { return ReadTextFile(record).find("-de.pdf") != std::string::npos; }, 20000));
    const std::string opened = ReadTextFile(record);
    EXPECT_NE(opened.find(help + "\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find(german), std::string::npos) << opened;
    EXPECT_EQ(boxes.Texts.size(), 1u);
    // No opener: the second box.
    platform::TScopedDialogAnswers none{
        platform::TDialogAnswers{.OpenDocument = [](const std::string&) { return false; }}};
    w->OpenUserGuide();
    ASSERT_EQ(boxes.Texts.size(), 2u);
    EXPECT_EQ(boxes.Texts[1], "No program for opening PDF files is set up:\r\n" + help);
    std::filesystem::remove(help);
    std::filesystem::remove(german);
}

// A saved place above or beside the screen, or as high as the work area, comes back with the whole
// window on the work area: its frame and title bar too (here below a panel across the top of the
// screen). A tiny saved size gives the window's minimum, and the minimum never exceeds the screen.
TEST_F(MainWindow, ARestoredWindowHasItsFrameOnTheWorkAreaAndAMinimumSize)
{
    struct TCase
    {
        QRect area;
        const char* window;
    };
    const TCase cases[] = {
        {QRect(0, 40, 1600, 960), "Left=-500\r\nTop=-300\r\nWidth=900\r\nHeight=600"},
        {QRect(0, 40, 1600, 960), "Left=100\r\nTop=40\r\nWidth=900\r\nHeight=960"},
        {QRect(0, 40, 1600, 960), "Left=1550\r\nTop=950\r\nWidth=100\r\nHeight=100"},
        {QRect(0, 0, 700, 500), "Left=0\r\nTop=0\r\nWidth=100\r\nHeight=100"},
    };
    for (const TCase& c : cases)
    {
        Screens = {c.area};
        WriteTextFile(Cfg(), std::string("[Window]\r\n") + c.window + "\r\nMaximized=0\r\n");
        auto w = Make();
        w->show();
        QApplication::processEvents();
        const QRect frame = w->frameGeometry(), inner = w->geometry();
        ASSERT_LT(frame.top(), inner.top()) << "the window has a frame above its inside";
        EXPECT_TRUE(c.area.contains(frame)) << c.window << ": frame at " << frame.left() << ", " << frame.top() << ", "
                                            << frame.width() << " x " << frame.height();
        const int32_t usableWidth = std::min(ScalePx(800), c.area.width() - (frame.width() - inner.width()));
        const int32_t usableHeight = std::min(ScalePx(480), c.area.height() - (frame.height() - inner.height()));
        EXPECT_EQ(w->minimumWidth(), usableWidth) << c.window;
        EXPECT_EQ(w->minimumHeight(), usableHeight) << c.window;
        w->resize(100, 100);
        EXPECT_EQ(w->width(), usableWidth) << c.window;
        EXPECT_EQ(w->height(), usableHeight) << c.window;
    }
}

// PO text of one string: quotes, backslashes and line ends escaped, carriage returns dropped.
std::string PoQuoted(const std::string& text)
{
    std::string out = "\"";
    for (const char ch : text)
        switch (ch)
        {
        case '\r':
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += ch;
            break;
        default:
            out += ch;
        }
    return out + "\"";
}

// Every text table of the program reaches the translation: a language file that marks every English
// text of every table changes every entry of every table, and English comes back after it.
TEST(CaptureTexts, EveryTableReachesTheTranslation)
{
    RegisterCaptureTextTables();
    const std::pair<const char*, const std::vector<TResourceString*>*> tables[] = {
        {"utxtcore", &utxtcore::Table()},
        {"utxtio", &utxtio::Table()},
        {"utxtdrivers", &utxtdrivers::Table()},
        {"utxtui", &utxtui::Table()},
        {"utxtseq", &utxtseq::Table()},
        {"utxtprocess", &utxtprocess::Table()},
        {"collimation", &utxtprocess::CollimationTable()},
        {"utxtsolve", &utxtsolve::Table()},
        {"ulivestack", &ulivestack::Table()},
        {"ucolorstack", &ucolorstack::Table()},
        {"uplanetstack", &uplanetstack::Table()},
        {"uplanetfiles", &uplanetfiles::Table()},
        {"ucolorfilesjob", &ucolorfilesjob::Table()},
        {"umediareader", &umediareader::Table()},
    };
    struct TEntry
    {
        const char* table;
        TResourceString* entry;
        std::string english;
    };
    std::vector<TEntry> entries;
    std::set<std::string> written;
    std::string po = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n";
    for (const auto& [name, table] : tables)
        for (TResourceString* entry : *table)
        {
            // The PO file has line feeds only; the entries keep the program's line ends.
            const std::string english = entry->Text;
            if (english.empty())
                continue;
            entries.push_back({name, entry, english});
            if (written.insert(PoQuoted(english)).second)
                po += "msgid " + PoQuoted(english) + "\nmsgstr " + PoQuoted("[de] " + english) + "\n";
        }
    TTempDir dir;
    std::filesystem::create_directories(dir.File("languages"));
    WriteTextFile(dir.File("languages/OrvoCapture.de.po"), po);
    TTranslationPlace place;
    place.ProgramFolder = dir.Path();
    LoadTranslation("de", place);
    for (const TEntry& e : entries)
        EXPECT_EQ(e.entry->Text, "[de] " + e.english) << e.table << ": " << e.entry->Id;
    LoadTranslation("en", place);
    for (const TEntry& e : entries)
        EXPECT_EQ(e.entry->Text, e.english) << e.table << ": " << e.entry->Id;
}

} // namespace
} // namespace capture
