// The camera controls of the main window: built from the camera's capabilities, each change
// queued as one command in the camera worker, the compact copy mirrored both ways, the status
// texts, and a capture of the simulated camera into FITS files that fitsverify and astropy read.

#include "capture/app/fMain.h"
#include "capture/app/tests/fMainTestCameras.h"
#include "capture/devices/uSimCamera.h"
#include "capture/panels/uDockPanels.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/pipeline/uWaitPump.h"
#include "capture/toolkit/uExposureSpin.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uFlatStatus.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

using orvo::testing::RunTool;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using platform::testing::KeepShot;
using platform::testing::ProcessEventsUntil;

using apptest::TParkedCamera;

// Every window here runs against a configuration directory of its own and a virtual clock. A test
// either parks a camera, so that the commands the window queues stay pending and can be read back,
// or connects the simulated one and drives the ticks by hand.
class CameraControls : public ::testing::Test
{
protected:
    // Pins the scale, so the sizes the tests compare do not depend on the screen of the machine
    // that runs them.
    void SetUp() override { SetScreenPixelsPerInch(96); }
    void TearDown() override { FinalizeSections(); }
    std::unique_ptr<TfrmMain> Make()
    {
        auto w = std::make_unique<TfrmMain>();
        // With the timer stopped, the window's periodic work happens only where a test calls
        // TimerTick, so pumping events between two checks cannot change the state under test.
        w->Timer->stop();
        return w;
    }
    // Attaches a parked camera with these capabilities and builds the controls as a connection does.
    TParkedCamera* Park(TfrmMain& w, const TCameraInfo& info, const TCameraCaps& caps)
    {
        // A promise hands out its future once; a second get_future throws std::future_error. Park
        // can therefore be called once per test, and a test that needs another camera brings its
        // own promise.
        auto camera = std::make_unique<TParkedCamera>(Clock, Release.get_future().share());
        // The pointer is taken before the move, because the worker owns the camera from then on.
        // It stays usable only as long as that worker keeps the camera.
        TParkedCamera* raw = camera.get();
        // The description and the capabilities are filled in before the worker gets the camera,
        // while no other code can be reading them.
        raw->Info = info;
        raw->Caps = caps;
        w.AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), SharedClock), raw);
        // Called directly instead of waiting for the worker to report the connection: the parked
        // camera holds the worker back, and that is what keeps the queue readable through
        // PendingCommands.
        w.OnCameraConnected();
        return raw;
    }
    void Unpark(TfrmMain& w)
    {
        // The camera is let go before the disconnect, so the worker being stopped is not still
        // waiting for this promise. The flag then tells the destructor that the promise is spent,
        // since a second set_value would throw.
        Release.set_value();
        released_ = true;
        w.DisconnectCameraNow();
    }
    // Covers a test that left early at a failed ASSERT, before Unpark. The camera waits on a
    // shared future, which stays valid although the window, a local of the test body, is already
    // gone. Without the flag a second set_value would throw out of a destructor and end the
    // program.
    ~CameraControls() override
    {
        if (!released_)
            Release.set_value();
    }

    TTempDir Dir;
    // Must stay below Dir, whose path it reads: members are built in declaration order. They are
    // destroyed in reverse, so the override ends while the directory object still exists.
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    TScopedEnv NoTour{"ORVO_GUI_TOUR", nullptr};
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
    std::shared_ptr<TVirtualWaitClock> SharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    // A plain reference into the shared clock for calls that take one; it has to be declared after
    // SharedClock, which it dereferences.
    TVirtualWaitClock& Clock = *SharedClock;
    std::promise<void> Release;
    bool released_ = false;
};

// Copies the pending commands of one kind in queue order. The tests read element 0 after several
// changes of the same control and expect the newest value, so they rest on a new command replacing
// the pending one of its kind: gain 300 followed by 42 leaves 42 at the front.
std::vector<TCamCommand> Of(TCameraWorker& worker, TCamCmdKind kind)
{
    std::vector<TCamCommand> found;
    for (const TCamCommand& c : worker.PendingCommands())
        if (c.Kind == kind)
            found.push_back(c);
    return found;
}

// A camera with every optional row switched on. Gains stays empty, so the gain appears as a number
// field with a track and not as a list.
TCameraCaps FullCaps()
{
    TCameraCaps c;
    c.MaxBinX = c.MaxBinY = 4;
    c.ExposureMin = 0.000032;
    c.ExposureMax = 2000;
    c.HasGain = true;
    c.GainMin = 0;
    c.GainMax = 570;
    c.HasOffset = true;
    c.OffsetMin = 0;
    c.OffsetMax = 80;
    c.ReadoutModes = {"Normal", "High speed"};
    c.CanGetTemperature = c.CanSetTemperature = c.CanGetCoolerPower = true;
    c.CanVideo = true;
    c.HasUsbBandwidth = true;
    c.UsbMin = 40;
    c.UsbMax = 100;
    c.UsbHigherIsFaster = true;
    return c;
}

// Runs four cameras through a connection and a disconnection, each with a new window, and compares
// which controls exist. A control the camera has no use for is expected to be a null pointer, not
// a hidden widget.
TEST_F(CameraControls, CapabilitiesDecideTheRowsRangesAndSections)
{
    struct TCase
    {
        const char* name;
        TCameraCaps caps;
        // The expected outcome, not input. A true cooler already implies the temperature reading,
        // so temperatureOnly marks a camera that reports its temperature but cannot regulate it.
        bool gainList, gainField, readout, usb, video, cooler, temperatureOnly;
        int binnings, presets;
    };
    TCameraCaps listed;
    listed.HasGain = true;
    // Named gains win over a numeric range: this camera gets the list, and neither the field nor
    // the track is built.
    listed.Gains = {"Low", "High"};
    listed.HasOffset = true;
    listed.OffsetMin = 10; // reversed range
    listed.OffsetMax = 2;
    // A maximum of 0 must still give one entry, binning 1, because the binning box is expected for
    // every camera.
    listed.MaxBinX = 0;
    listed.ExposureMin = 1;
    listed.ExposureMax = 3600;
    listed.CanGetTemperature = true;
    TCameraCaps bad;
    // An implausible maximum is cut: 100 gives 16 entries in the binning box, not 100.
    bad.MaxBinX = 100;
    bad.ExposureMin = 10;
    bad.ExposureMax = 1; // minimum above maximum
    bad.HasGain = true;
    // A range of one value, 5 to 5, still counts as a numeric gain, so the field and the track are
    // both built.
    bad.GainMin = 5;
    bad.GainMax = 5;
    // The columns follow TCase. The last two numbers count box entries: "listed" begins at 1 s and
    // is left with 14 presets against 24 for the full camera, and "bad", with its exposure limits
    // the wrong way round, keeps a single one.
    const TCase cases[] = {
        {"full", FullCaps(), false, true, true, true, true, true, false, 4, 24},
        {"simple", TCameraCaps{}, false, false, false, false, false, false, false, 1, 24},
        {"listed", listed, true, false, false, false, false, false, true, 1, 14},
        {"bad", bad, false, true, false, false, false, false, false, 16, 1},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto w = Make();
        // One promise per round, as the fixture's own can serve one camera only. It is declared
        // after the window and so destroyed first: if an ASSERT leaves the test early, the waiting
        // future becomes ready with broken_promise before the window is taken down.
        std::promise<void> release;
        auto camera = std::make_unique<TParkedCamera>(Clock, release.get_future().share());
        TParkedCamera* raw = camera.get();
        raw->Info.Name = c.name;
        raw->Caps = c.caps;
        w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), SharedClock), raw);
        w->OnCameraConnected();
        // Both sets are built from the same capabilities, so the same expectations hold for the
        // full page and for the compact copy.
        for (const TCamControls* set : {&w->CamFull, &w->CamCompact})
        {
            EXPECT_EQ(set->GainList != nullptr, c.gainList);
            EXPECT_EQ(set->GainEdit != nullptr, c.gainField);
            EXPECT_EQ(set->GainTrack != nullptr, c.gainField);
            EXPECT_EQ(set->ReadoutMode != nullptr, c.readout);
            EXPECT_EQ(set->VideoStream != nullptr, c.video);
            EXPECT_EQ(set->Cooler != nullptr, c.cooler);
            EXPECT_EQ(set->Temperature != nullptr, c.cooler || c.temperatureOnly);
            // The second section exists as soon as there is a temperature to show, with or without
            // a cooler.
            EXPECT_EQ(set->Sections.size(), c.cooler || c.temperatureOnly ? 2u : 1u);
            ASSERT_NE(set->Binning, nullptr);
            EXPECT_EQ(set->Binning->count(), c.binnings);
            EXPECT_EQ(set->ExposurePreset->count(), c.presets);
        }
        // The USB limit and the warm-up check belong to the window itself and have no counterpart
        // in the compact set, so they are checked once, outside the loop.
        EXPECT_EQ(w->seUsbLimit != nullptr, c.usb);
        EXPECT_EQ(w->chkWarmBeforeOff != nullptr, c.cooler);
        if (c.gainField)
        {
            EXPECT_GE(w->CamFull.GainTrack->Position(), w->CamFull.GainEdit->minimum());
        }
        if (std::string(c.name) == "listed")
        {
            // The camera reported 10 to 2. The limits are swapped, because a spin box given a
            // minimum above its maximum would not offer the values between them.
            EXPECT_EQ(w->CamFull.OffsetEdit->minimum(), 2);
            EXPECT_EQ(w->CamFull.OffsetEdit->maximum(), 10);
            EXPECT_GE(w->CamFull.OffsetTrack->Position(), 2);
        }
        if (std::string(c.name) == "full" || std::string(c.name) == "simple")
        {
            w->pcDevices->SetActiveIndex(0);
            w->resize(1400, 900);
            w->show();
            // Lets the layout and the first paint happen, so that the pictures show the finished
            // page.
            QApplication::processEvents();
            KeepShot(w.get(), std::string("camera_page_") + c.name);
            KeepShot(w->CapturePanel->Content, std::string("capture_panel_") + c.name);
        }
        release.set_value();
        w->DisconnectCameraNow();
        // Disconnecting clears the control pointers in both sets. Code that keeps one of them
        // across a disconnect would hold a widget that is no longer part of the window.
        EXPECT_EQ(w->CamFull.Binning, nullptr);
        EXPECT_TRUE(w->CamCompact.Sections.empty());
    }
}

// Changes one control after another on a parked camera and reads the pending queue after each
// step, so the order matters: later expectations build on the values left by earlier steps.
TEST_F(CameraControls, EachChangeQueuesItsCommandAndTheCompactSetMirrors)
{
    auto w = Make();
    TCameraInfo info;
    info.Name = "Test cam";
    info.SensorName = "IMX000";
    info.CameraXSize = 640;
    info.CameraYSize = 480;
    info.PixelSizeX = 3.76;
    info.MaxADU = 4095;
    Park(*w, info, FullCaps());
    TCameraWorker& worker = *w->CameraWorker;
    // The bit depth is derived from the largest value: 4095 is 2^12 - 1, hence 12 bit. The names
    // and sizes come from the description given above.
    EXPECT_EQ(w->lblCamStatus->text().toStdString(),
              "Test cam\nSensor: IMX000\n640 \u00d7 480 px, 3.76 \u00b5m\nMono, MaxADU 4095 (12 bit)");
    // The connection queued the saved exposure (0.1 s) and the cooler ramp.
    ASSERT_EQ(Of(worker, TCamCmdKind::ccExposure).size(), 1u);
    EXPECT_DOUBLE_EQ(Of(worker, TCamCmdKind::ccExposure)[0].FloatValue, 0.1);
    EXPECT_EQ(Of(worker, TCamCmdKind::ccCoolRamp).size(), 1u);
    // 0.1 s lies below one second, so the field works in milliseconds and shows 100, while the
    // queued command stays in seconds.
    EXPECT_EQ(w->CamFull.ExposureCaption->text(), "Exposure [ms]");
    EXPECT_DOUBLE_EQ(w->CamFull.Exposure->value(), 100);
    EXPECT_EQ(w->CamFull.ExposurePreset->currentText(), "100 ms");
    EXPECT_EQ(w->CamCompact.ExposurePreset->currentText(), "100 ms");

    TCamControls& f = w->CamFull;
    TCamControls& m = w->CamCompact;
    // Setting the field also moves the track. The size check below makes sure that this echo does
    // not leave a second gain command in the queue.
    f.GainEdit->setValue(300);
    ASSERT_EQ(Of(worker, TCamCmdKind::ccGain).size(), 1u);
    EXPECT_EQ(Of(worker, TCamCmdKind::ccGain)[0].IntValue, 300);
    EXPECT_EQ(f.GainTrack->Position(), 300);
    // The box starts at binning 1, so the command carries the index plus one: index 1 sends 2. The
    // readout mode below sends its index unchanged.
    f.Binning->setCurrentIndex(1);
    EXPECT_EQ(Of(worker, TCamCmdKind::ccBinning)[0].IntValue, 2);
    f.ReadoutMode->setCurrentIndex(1);
    EXPECT_EQ(Of(worker, TCamCmdKind::ccReadoutMode)[0].IntValue, 1);
    // The opposite direction to the gain step: here the track is moved, and the number field has
    // to follow.
    f.OffsetTrack->SetPosition(12);
    EXPECT_EQ(Of(worker, TCamCmdKind::ccOffset)[0].IntValue, 12);
    EXPECT_EQ(f.OffsetEdit->value(), 12);
    f.TargetTemp->setValue(-15);
    EXPECT_DOUBLE_EQ(Of(worker, TCamCmdKind::ccTargetTemp)[0].FloatValue, -15);
    f.Cooler->SetChecked(true);
    EXPECT_TRUE(Of(worker, TCamCmdKind::ccCoolerOn)[0].BoolValue);
    // The live mode switch queues the stream mode and says which mode live view now runs in.
    f.VideoStream->Click();
    ASSERT_TRUE(f.VideoStream->Checked());
    EXPECT_TRUE(Of(worker, TCamCmdKind::ccStreamMode)[0].BoolValue);
    EXPECT_TRUE(w->memLog->toPlainText().endsWith("Live view: video stream (capture receives the stream frames)"))
        << w->memLog->toPlainText().toStdString();
    // The second click leaves a false at the front of the queue, so the pending request to switch
    // the stream on has been replaced and the camera would not receive both.
    f.VideoStream->Click();
    EXPECT_FALSE(Of(worker, TCamCmdKind::ccStreamMode)[0].BoolValue);
    EXPECT_TRUE(w->memLog->toPlainText().endsWith("Live view: repeated exposures"))
        << w->memLog->toPlainText().toStdString();

    // Exposure presets switch the unit at 1 s; the LE check changes the unit only.
    const struct
    {
        const char* preset;
        double seconds, field;
        const char* caption;
    } presets[] = {{"2 s", 2, 2, "Exposure [s]"}, {"5 ms", 0.005, 5, "Exposure [ms]"}};
    for (const auto& p : presets)
    {
        // The command is always compared in seconds and the field in its displayed unit: "5 ms"
        // queues 0.005 and shows 5, while "2 s" queues 2 and shows 2.
        f.ExposurePreset->setCurrentIndex(f.ExposurePreset->findText(p.preset));
        EXPECT_DOUBLE_EQ(Of(worker, TCamCmdKind::ccExposure)[0].FloatValue, p.seconds) << p.preset;
        EXPECT_DOUBLE_EQ(f.Exposure->value(), p.field) << p.preset;
        EXPECT_EQ(f.ExposureCaption->text().toStdString(), p.caption);
        EXPECT_EQ(m.ExposureCaption->text().toStdString(), p.caption);
    }
    // Coming from 5 ms, the check turns the field to seconds, so it reads 0.005, and the exposure
    // sent to the camera remains what it was.
    f.LongExposure->SetChecked(true);
    EXPECT_DOUBLE_EQ(f.Exposure->value(), 0.005);
    EXPECT_DOUBLE_EQ(Of(worker, TCamCmdKind::ccExposure)[0].FloatValue, 0.005);
    f.LongExposure->SetChecked(false);
    f.Exposure->setValue(250);
    EXPECT_DOUBLE_EQ(Of(worker, TCamCmdKind::ccExposure)[0].FloatValue, 0.25);
    // 250 ms matches no preset, so the box shows no selection instead of a preset that no longer
    // applies.
    EXPECT_EQ(f.ExposurePreset->currentIndex(), -1);

    // The compact set hands its edits to the full set; the sync copies back, sparing a focused field.
    m.GainEdit->setValue(42);
    EXPECT_EQ(f.GainEdit->value(), 42);
    EXPECT_EQ(Of(worker, TCamCmdKind::ccGain)[0].IntValue, 42);
    m.Binning->setCurrentIndex(3);
    EXPECT_EQ(f.Binning->currentIndex(), 3);
    EXPECT_EQ(Of(worker, TCamCmdKind::ccBinning)[0].IntValue, 4);
    // Edits in the compact set reach the full set at once, whereas the way back is checked after
    // an explicit SyncCompactControls.
    f.GainEdit->setValue(77);
    w->SyncCompactControls();
    EXPECT_EQ(m.GainEdit->value(), 77);
    EXPECT_EQ(m.GainTrack->Position(), 77);
    w->show();
    m.Exposure->setFocus();
    QApplication::processEvents();
    // Whether a window really receives the keyboard focus depends on the platform the test runs
    // on, so the check is made only when it did.
    if (m.Exposure->hasFocus())
    {
        f.Exposure->setValue(500);
        w->SyncCompactControls();
        // The compact field still shows the 250 it got from the earlier sync. Overwriting it with
        // 500 would replace the text under the user's hands while typing.
        EXPECT_DOUBLE_EQ(m.Exposure->value(), 250);
    }

    Unpark(*w);
    EXPECT_EQ(w->lblCamStatus->text().toStdString(), "Not connected.");
}

// The camera name becomes a key in an INI file, where an equals sign, a closing bracket or a line
// break would spoil the line. "Cam=1]\nrev" is therefore stored as "Cam_1)_rev": the first and the
// last turn into underscores, the bracket into a parenthesis.
TEST_F(CameraControls, UsbValueIsKeptUnderTheCleanedCameraName)
{
    auto w = Make();
    TCameraInfo info;
    info.Name = "Cam=1]\nrev";
    Park(*w, info, FullCaps());
    w->seUsbLimit->setValue(55);
    EXPECT_EQ(Of(*w->CameraWorker, TCamCmdKind::ccUsbLimit)[0].IntValue, 55);
    Unpark(*w);
    const std::string cfg = orvo::testing::ReadTextFile(Dir.File("OrvoCapture.cfg"));
    EXPECT_NE(cfg.find("USB Cam_1)_rev=55"), std::string::npos) << cfg;
    // The next connection of that camera takes the value back and queues it.
    std::promise<void> again;
    auto camera = std::make_unique<TParkedCamera>(Clock, again.get_future().share());
    TParkedCamera* raw = camera.get();
    raw->Info = info;
    raw->Caps = FullCaps();
    w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), SharedClock), raw);
    w->OnCameraConnected();
    EXPECT_EQ(w->seUsbLimit->value(), 55);
    // Showing the stored value is not enough: it also has to be queued, or the newly connected
    // camera would run with a limit that differs from the displayed one.
    EXPECT_EQ(Of(*w->CameraWorker, TCamCmdKind::ccUsbLimit)[0].IntValue, 55);
    again.set_value();
    w->DisconnectCameraNow();
}

// The room a text needs in a control's font, wrapped at `wrapWidth` when that is above 0.
QSize TextNeeds(const QWidget* w, const QString& text, int32_t wrapWidth)
{
    const QFontMetrics fm(w->font());
    const int32_t flags = Qt::AlignLeft | Qt::AlignTop | (wrapWidth > 0 ? Qt::TextWordWrap : 0);
    // The box is 100000 high, and just as wide without wrapping, so the measured size is what the
    // text wants and not what a frame cuts it to. Line breaks in the text still count.
    return fm.boundingRect(QRect(0, 0, wrapWidth > 0 ? wrapWidth : 100000, 100000), flags, text).size();
}

// Every text the simulated camera brings up fits the place it is painted in: the status bar's
// cells (text rectangle as the bar paints it), the camera description under the Connect
// buttons and the warm-up check of the cooling section.
TEST_F(CameraControls, SimulatedCameraTextsFitTheirPlaces)
{
    auto w = Make();
    // The status bar's cells take 1030 pixels before the last one, which takes the rest.
    w->resize(1280, 800);
    w->show();
    w->ShowDevicePage(0);
    // The camera works with a reference to this clock while the worker shares its ownership, so
    // the clock lives at least as long as a worker that is still running.
    const auto sharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    auto camera = std::make_unique<TSimCamera>(false, *sharedClock);
    TSimCamera* raw = camera.get();
    w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), sharedClock), raw);
    // The timer is stopped, so the ticks that take over the connection and the frames are made
    // here. The first frame is awaited because some texts exist only after it.
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->TimerTick();
            return w->CameraConnected && w->NewFrames >= 1;
        },
        30000));
    w->UpdateStatusBar();
    QApplication::processEvents();
    KeepShot(w.get(), "capture_camera_texts");

    // The cells have fixed widths; the last takes the rest of the bar, which the offscreen
    // screen (800 pixels) leaves it only in a wider window.
    const TStatusBar& bar = *w->StatusBar;
    int32_t x = 0;
    for (size_t i = 0; i < bar.Panels.size(); ++i)
    {
        const bool last = i + 1 == bar.Panels.size();
        // With too little room left for the last cell there is nothing sensible to measure, so the
        // loop ends before it.
        if (last && bar.width() - x < ScalePx(160))
            break;
        const int32_t width = last ? bar.width() - x : bar.Panels[i].Width;
        // The bar paints its text inside scaled margins of 4 and 2, which are not available to the
        // text.
        const int32_t room = width - ScalePx(4) - ScalePx(2);
        const QString& text = bar.Panels[i].Text;
        EXPECT_LE(TextNeeds(&bar, text, 0).width(), room)
            << "status cell " << i << ": " << text.toStdString() << " in a bar " << bar.width() << " wide";
        x += width;
    }
    // Guards the loop above: an empty cell would fit any width and prove nothing.
    EXPECT_EQ(bar.Panels[2].Text.isEmpty(), false);

    QLabel* info = w->lblCamStatus;
    ASSERT_TRUE(info->text().contains("SIM-IMX290")) << info->text().toStdString();
    const QRect room = info->contentsRect();
    const QSize needs = TextNeeds(info, info->text(), info->wordWrap() ? room.width() : 0);
    EXPECT_LE(needs.width(), room.width()) << info->text().toStdString();
    EXPECT_LE(needs.height(), room.height()) << info->text().toStdString();
    // The section below starts under the whole description.
    EXPECT_LE(info->geometry().bottom(), info->parentWidget()->height());

    TFlatCheck* warm = w->chkWarmBeforeOff;
    ASSERT_NE(warm, nullptr);
    EXPECT_TRUE(warm->isVisible()) << "the cooling section shows its controls";
    EXPECT_EQ(warm->Text(), "before switching off");
    const int32_t textRoom = warm->width() - warm->TextLeft();
    // A caption that wraps can fail only in its height, one on a single line only in its width, so
    // each form is measured in its own direction.
    if (warm->WrapsCaption())
        EXPECT_LE(TextNeeds(warm, warm->Text(), textRoom).height(), warm->height());
    else
        EXPECT_LE(TextNeeds(warm, warm->Text(), 0).width(), textRoom) << "the check's caption is cut";
    EXPECT_LE(warm->geometry().right(), warm->parentWidget()->width());
    w->DisconnectCameraNow();
}

// Follows one connection from "Connecting" to "Disconnected" and takes two frames to disk on the
// way. The refused folders come after the successful capture, since they need a live camera to get
// as far as the folder check.
TEST_F(CameraControls, SimulatedCameraCapturesFitsFilesAndReportsItsState)
{
    auto w = Make();
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
    const auto sharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    TVirtualWaitClock& clock = *sharedClock;
    auto camera = std::make_unique<TSimCamera>(false, clock);
    TSimCamera* raw = camera.get();
    w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), sharedClock), raw);
    // No tick has run yet, so the window cannot have noticed the connection, and the texts of the
    // intermediate state can be read reliably.
    w->UpdateConnectionUi();
    EXPECT_EQ(w->StatusBar->Panels[0].Text.toStdString(), "Connecting\u2026");
    EXPECT_EQ(w->lblCamStatus->text().toStdString(), "Connecting\u2026");
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->TimerTick();
            return w->CameraConnected && w->NewFrames >= 1;
        },
        30000));
    EXPECT_EQ(w->StatusBar->Panels[0].Text.toStdString(), "Connected");
    EXPECT_NE(w->lblCamStatus->text().indexOf("bit)"), -1) << w->lblCamStatus->text().toStdString();
    EXPECT_TRUE(w->btnCapStart->isEnabled());
    w->UpdateStatusBar();
    // Live view runs free: the worker's −1 reads as words, not as a count.
    ASSERT_TRUE(w->CameraWorker->IsLive());
    EXPECT_EQ(w->StatusBar->Panels[2].Text.toStdString(), "Frames: \u221e");
    EXPECT_TRUE(w->StatusBar->Panels[4].Text.contains(" \u00d7 ")) << w->StatusBar->Panels[4].Text.toStdString();

    // The umlaut and the space in the name check that the path survives the way from the field to
    // the file system and to the external tools.
    const std::string folder = Dir.File("captures \u00fc");
    w->edFolder->setText(QString::fromStdString(folder));
    w->edFileTpl->setText("");
    w->cbLimit->setCurrentIndex(1);
    w->seLimit->setValue(2);
    // The blanks are kept while the text is mirrored into the other field and dropped on the way
    // into the file: the header read below holds "M 42".
    w->edObject->setText("  M 42 ");
    EXPECT_EQ(w->edTarget->text(), "  M 42 ");
    w->CaptureClick();
    ASSERT_TRUE(w->CaptureRunning());
    EXPECT_EQ(w->btnCapStart->Text().toStdString(), "\u25a0 Stop capture");
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->TimerTick();
            return !w->CaptureRunning();
        },
        30000));
    const QString log = w->memLog->toPlainText();
    EXPECT_TRUE(log.contains("Capture started (FITS (sequence), 2 frames)")) << log.toStdString();
    EXPECT_TRUE(log.contains("Capture finished: 2 frames written")) << log.toStdString();
    EXPECT_TRUE(w->lblCapStatus->text().startsWith("Done: 2 frames, ")) << w->lblCapStatus->text().toStdString();
    EXPECT_EQ(w->btnCapStart->Text().toStdString(), "\u25b6 Start capture");
    std::vector<std::string> files;
    // Searched recursively, because the name templates may place the files in subfolders. The path
    // is UTF-8, hence u8path.
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::u8path(folder)))
        if (e.path().extension() == ".fits" || e.path().extension() == ".fit")
            files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& file : files)
    {
        const auto v = RunTool({"fitsverify", "-q", file});
        EXPECT_EQ(v.ExitCode, 0) << v.Output;
    }
    const auto r = RunTool({"/usr/bin/python3", "-c",
                            "import sys; from astropy.io import fits; h = fits.getheader(sys.argv[1]); "
                            "print(h['INSTRUME'], '|', h['OBJECT'], '|', h['IMAGETYP'], '|', h['EXPTIME'], '|', "
                            "'FOCTEMP' in h)",
                            files[0]});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // No focuser is connected, so FOCTEMP must be absent rather than hold an invented value. The
    // exposure is the default of 0.1 s.
    EXPECT_NE(r.Output.find("| M 42 | Light Frame | 0.1 | False"), std::string::npos) << r.Output;

    // A capture folder that is a file is refused with its box, and nothing starts.
    const std::string blocker = Dir.File("plain-file");
    orvo::testing::WriteTextFile(blocker, "x");
    w->edFolder->setText(QString::fromStdString(blocker));
    std::vector<std::string> texts;
    // Answers the message boxes with their first choice and notes the text; without it the modal
    // box would wait for a user. It stays in force to the end of the test.
    platform::TScopedDialogAnswers answers{platform::TDialogAnswers{
        .Choose = [&](QWidget*, const std::string&, const std::string& text, const std::vector<int32_t>& results)
        {
            texts.push_back(text);
            return results.empty() ? 0 : results.front();
        }}};
    w->StartCapture();
    EXPECT_FALSE(w->CaptureRunning());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "The folder cannot be created: " + blocker);
    // A folder of blanks counts as none, and it gets a message of its own before any directory is
    // created.
    w->edFolder->setText("  ");
    w->StartCapture();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "Enter a folder for captures.");

    w->LiveClick();
    EXPECT_FALSE(w->ShownLive);
    w->LiveClick();
    EXPECT_TRUE(w->ShownLive);
    w->DisconnectCameraNow();
    EXPECT_EQ(w->StatusBar->Panels[0].Text.toStdString(), "Disconnected");
    EXPECT_TRUE(w->StatusBar->Panels[1].Text.isEmpty());
}

} // namespace
} // namespace capture
