// The capture control of the main window over the simulated camera: the capture section's fields
// and their settings, the start lines of each limit, SER files that ffprobe reads, FITS metadata
// of a connected mount and focuser, the snapshot, the camera settings of the sequencer and the
// autofocus run, the camera lock, the connection states' texts, the connection dialog and the
// three small dialogs.

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/fMain.h"
#include "capture/app/tests/fMainTestTicks.h"
#include "capture/app/fSmallDialogs.h"
#include "capture/app/tests/fMainTestCameras.h"
#include "capture/core/uIniFiles.h"
#include "capture/devices/uSimCamera.h"
#include "capture/devices/uSimDevices.h"
#include "capture/panels/fConnect.h"
#include "capture/panels/tests/ModalAnswer.h"
#include "capture/panels/uDockPanels.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/pipeline/uWaitPump.h"
#include "capture/toolkit/uExposureSpin.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uFlatStatus.h"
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
#include <QProgressBar>
#include <QSpinBox>
#include <QTest>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

using apptest::TickUntil;
using orvo::testing::RunTool;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using platform::testing::KeepShot;
using platform::testing::ProcessEventsUntil;

// Returns the matching files below a folder, sorted, because a directory iterator promises no
// order. A folder that does not exist gives an empty list; the iterator would throw.
std::vector<std::string> FilesIn(const std::string& folder, const std::string& extension)
{
    std::vector<std::string> files;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::u8path(folder), ec))
        return files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::u8path(folder)))
        if (e.path().extension() == extension)
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

using apptest::TParkedCamera;

// Behaves like the simulated monochrome camera except that connecting throws, which gives the
// worker a connection error without any hardware.
class TFailingCamera : public TSimCamera
{
public:
    explicit TFailingCamera(TSimClock& clock) : TSimCamera(false, clock) {}
    void Connect() override { throw std::runtime_error("no such camera"); }
};

// Like the fixture of the camera controls, but built around the simulated camera: ConnectSim
// brings a window to the state most tests start from, connected and with at least one frame
// received.
class Capture : public ::testing::Test
{
protected:
    void SetUp() override { SetScreenPixelsPerInch(96); }
    void TearDown() override { FinalizeSections(); }
    std::unique_ptr<TfrmMain> Make()
    {
        auto w = std::make_unique<TfrmMain>();
        w->Timer->stop();
        return w;
    }
    // The simulated camera on the virtual clock, connected and live.
    void ConnectSim(TfrmMain& w, bool colour = false)
    {
        // The camera gets the clock by reference and the worker a share in it, so the clock
        // outlives the camera even if the worker ends late.
        auto camera = std::make_unique<TSimCamera>(colour, Clock);
        TSimCamera* raw = camera.get();
        w.AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), SharedClock), raw);
        // The ASSERT macros return from the enclosing function, so they compile only in one that
        // returns void; that is why this helper hands nothing back.
        ASSERT_TRUE(TickUntil(w, [&] { return w.CameraConnected && w.NewFrames >= 1; }));
    }
    // Returns the whole log since the window was made, so a search in it also finds lines from
    // earlier steps of the same test.
    std::string Log(TfrmMain& w) { return w.memLog->toPlainText().toStdString(); }

    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    TScopedEnv NoTour{"ORVO_GUI_TOUR", nullptr};
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
    std::shared_ptr<TVirtualWaitClock> SharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    TVirtualWaitClock& Clock = *SharedClock;
};

// An empty result means that no command of this kind is waiting, which some cases below expect.
std::vector<TCamCommand> Of(TCameraWorker& worker, TCamCmdKind kind)
{
    std::vector<TCamCommand> found;
    for (const TCamCommand& c : worker.PendingCommands())
        if (c.Kind == kind)
            found.push_back(c);
    return found;
}

TEST_F(Capture, TheSectionsFieldsComeFromTheSettingsAndGoBack)
{
    {
        // The block closes the settings object before the window is made, so the window finds the
        // values already stored in the file.
        TQvIniFile ini(CaptureSettingsPath());
        ini.WriteInteger("Capture", "Format", 1);
        ini.WriteInteger("Capture", "LimitKind", 2);
        ini.WriteFloat("Capture", "LimitValue", 2.5);
        ini.WriteString("Capture", "Folder", Dir.File("caps"));
        ini.WriteString("Capture", "FileTemplate", "{target}_{exp}");
        ini.WriteString("Capture", "Target", "NGC 7000");
    }
    auto w = Make();
    EXPECT_EQ(w->cbFormat->currentText(), "SER (video)");
    EXPECT_EQ(w->cbLimit->currentText(), "time [s]");
    EXPECT_DOUBLE_EQ(w->seLimit->value(), 2.5);
    // The time limit takes one decimal. With the zero decimals of a frame count, the stored 2.5
    // would have been rounded.
    EXPECT_EQ(w->seLimit->decimals(), 1);
    EXPECT_EQ(w->edTarget->text(), "NGC 7000");
    // One stored target fills two fields, the one of the capture section and the one of the object
    // name.
    EXPECT_EQ(w->edObject->text(), "NGC 7000");
    EXPECT_EQ(w->lblCapStatus->text(), "Not capturing.");
    EXPECT_EQ(w->pbCapture->maximum(), 1000);
    // The limit value follows the limit kind.
    const struct
    {
        int kind;
        bool enabled;
        int decimals;
    } limits[] = {{0, false, 0}, {1, true, 0}, {2, true, 1}};
    for (const auto& l : limits)
    {
        w->cbLimit->setCurrentIndex(l.kind);
        EXPECT_EQ(w->seLimit->isEnabled(), l.enabled) << l.kind;
        EXPECT_EQ(w->seLimit->decimals(), l.decimals) << l.kind;
    }
    // Without a camera the settings still hold the fields; an empty name template is the default.
    w->edFileTpl->setText("  ");
    w->edFolder->setText("  " + QString::fromStdString(Dir.File("other")) + " ");
    // The blanks around the path are removed when the settings are read, not in the field.
    EXPECT_EQ(w->GetCaptureSettings().Folder, Dir.File("other"));
    w->edFolder->setText(QString::fromStdString(Dir.File("other")));
    TCaptureSettings s = w->GetCaptureSettings();
    EXPECT_EQ(s.Format, TCaptureFormat::cfSER);
    EXPECT_EQ(s.Limit, TCaptureLimit::clSeconds);
    // A template of blanks counts as empty and yields the default, so files never end up with a
    // blank name.
    EXPECT_EQ(s.NameTemplate, "{target}_{yymmdd}_{hhmm}");
    EXPECT_EQ(s.Folder, Dir.File("other"));
    EXPECT_EQ(s.MaxQueueMB, 1024);
    EXPECT_EQ(s.Meta.Object, "NGC 7000");
    // With nothing connected, the metadata stays empty and its flags false, so no header value is
    // made up for a missing device.
    EXPECT_TRUE(s.Meta.Instrument.empty());
    EXPECT_FALSE(s.Meta.HasRaDec);
    EXPECT_FALSE(s.Meta.HasFocuser);
    // The folder is stored when its editing ends; the rest with the window's settings.
    w->edFolderEditingDone();
    w->cbFormat->setCurrentIndex(0);
    w->SaveProgramSettings();
    const std::string cfg = orvo::testing::ReadTextFile(CaptureSettingsPath());
    EXPECT_NE(cfg.find("Folder=" + Dir.File("other")), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("Format=0"), std::string::npos) << cfg;
    // The limit kind still is the 2 left by the loop above, whereas Format has changed from the
    // stored 1 to 0.
    EXPECT_NE(cfg.find("LimitKind=2"), std::string::npos) << cfg;
}

// Starts and stops a session for each kind of limit, then lets a short video run to its own end,
// and finally ends an unlimited capture from the camera side.
TEST_F(Capture, EachLimitStartsWithItsLineAndSerFilesHoldTheFrames)
{
    auto w = Make();
    ConnectSim(*w);
    w->resize(1400, 900);
    w->show();
    QApplication::processEvents();
    KeepShot(w->CapturePanel->Content, "capture_panel_simulator");
    const struct
    {
        int format, limit;
        double value;
        const char* line;
    } starts[] = {
        {0, 2, 2.5, "Capture started (FITS (sequence), 2.5 s)"},
        {1, 1, 100, "Capture started (SER (video), 100 frames)"},
        {0, 0, 1, "Capture started (FITS (sequence), no limit)"},
    };
    for (const auto& c : starts)
    {
        w->edFolder->setText(QString::fromStdString(Dir.File("limits")));
        w->cbFormat->setCurrentIndex(c.format);
        w->cbLimit->setCurrentIndex(c.limit);
        w->seLimit->setValue(c.value);
        // The same call starts and stops: this one opens the session, the one further down ends it
        // before its limit matters.
        w->CaptureClick();
        ASSERT_TRUE(w->CaptureRunning());
        EXPECT_NE(Log(*w).find(c.line), std::string::npos) << Log(*w);
        // The fields are locked while the session runs.
        EXPECT_FALSE(w->cbFormat->isEnabled());
        EXPECT_FALSE(w->edFolder->isEnabled());
        EXPECT_FALSE(w->seLimit->isEnabled());
        EXPECT_EQ(w->btnCapture->Text(), "Stop");
        w->CaptureClick();
        EXPECT_FALSE(w->CaptureRunning());
        EXPECT_TRUE(w->cbFormat->isEnabled());
        EXPECT_EQ(w->btnCapture->Text(), "Capture");
        // Stopping puts the bar back to 0, so progress has to be read while a session is running.
        EXPECT_EQ(w->pbCapture->value(), 0);
    }

    // A SER video of 5 frames, with live view off at the start (the capture switches it on).
    w->LiveClick();
    ASSERT_FALSE(w->CameraWorker->IsLive());
    const std::string folder = Dir.File("ser \u00e4");
    // A non-ASCII letter in the folder checks the path handling of the SER writer and of ffprobe.
    w->edFolder->setText(QString::fromStdString(folder));
    w->edSubTpl->setText("");
    w->cbFormat->setCurrentIndex(1);
    w->cbLimit->setCurrentIndex(1);
    w->seLimit->setValue(5);
    w->CaptureClick();
    EXPECT_TRUE(w->CameraWorker->IsLive());
    int progress = 0;
    ASSERT_TRUE(TickUntil(*w,
                     [&]
                     {
                         // The largest value seen during the run is kept, because the bar may
                         // already be reset by the time the loop ends.
                         if (w->CaptureRunning())
                             progress = std::max(progress, w->pbCapture->value());
                         return !w->CaptureRunning();
                     }));
    EXPECT_GT(progress, 0);
    EXPECT_TRUE(w->lblCapStatus->text().startsWith("Done: 5 frames, ")) << w->lblCapStatus->text().toStdString();
    const std::vector<std::string> files = FilesIn(folder, ".ser");
    ASSERT_EQ(files.size(), 1u);
    // With -count_frames, ffprobe reads the stream and counts, so the 5 comes from the frames in
    // the file. The output is one line of width, height and count.
    const auto probe = RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=nb_read_frames,width,height", "-of", "csv=p=0", files[0]});
    ASSERT_EQ(probe.ExitCode, 0) << probe.Output;
    const std::string size = std::to_string(w->CamInfo.CameraXSize) + "," + std::to_string(w->CamInfo.CameraYSize);
    EXPECT_NE(probe.Output.find(size + ",5"), std::string::npos) << probe.Output;

    // Live view stopped by the camera side ends a running capture on the next tick.
    w->cbLimit->setCurrentIndex(0);
    w->cbFormat->setCurrentIndex(0);
    w->CaptureClick();
    ASSERT_TRUE(w->CaptureRunning());
    // Goes straight to the worker, past the window's button, as a stop on the camera side would;
    // the window learns of it on its next tick.
    w->CameraWorker->SetLive(false);
    w->TimerTick();
    EXPECT_FALSE(w->CaptureRunning());
    EXPECT_NE(Log(*w).find("Capture finished: "), std::string::npos);
    w->DisconnectCameraNow();
}

// Compares the header of one written frame with the positions that the mount and focuser panels
// reported before the capture.
TEST_F(Capture, FitsFilesCarryTheMountAndFocuserOnceConnected)
{
    auto w = Make();
    ConnectSim(*w);
    TManualSimClock sky;
    w->MountPanel->Connect(std::make_unique<TSimMount>(sky));
    w->FocuserPanel->Connect(std::make_unique<TSimFocuser>());
    // Filled by the polling below; the last values stay here and become the expected header
    // entries.
    TMountStatus ms;
    TFocuserStatus fs;
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            // The panels take over what their workers report when they are polled, so the loop
            // polls both until each has a status.
            w->MountPanel->PollWorker();
            w->FocuserPanel->PollWorker();
            return w->MountPanel->GetMountStatus(ms) && w->FocuserPanel->GetFocuserStatus(fs);
        },
        15000));
    const TCaptureSettings s = w->GetCaptureSettings();
    ASSERT_TRUE(s.Meta.HasRaDec);
    ASSERT_TRUE(s.Meta.HasSite);
    ASSERT_TRUE(s.Meta.HasFocuser);
    // The camera description uses CR LF line ends, and the text must match them exactly.
    EXPECT_NE(s.CameraText.find("Name=" + w->CamInfo.Name + "\r\nSensor="), std::string::npos);

    const std::string folder = Dir.File("sky");
    w->edFolder->setText(QString::fromStdString(folder));
    w->edTarget->setText("M 31");
    w->cbFormat->setCurrentIndex(0);
    w->cbLimit->setCurrentIndex(1);
    w->seLimit->setValue(1);
    w->CaptureClick();
    ASSERT_TRUE(TickUntil(*w, [&] { return !w->CaptureRunning(); }));
    const std::vector<std::string> files = FilesIn(folder, ".fits");
    ASSERT_EQ(files.size(), 1u) << Log(*w);
    const auto v = RunTool({"fitsverify", "-q", files[0]});
    EXPECT_EQ(v.ExitCode, 0) << v.Output;
    // The header holds the right ascension in degrees, the mount status in hours. Dividing by 15
    // makes them comparable: 150 degrees are 10 hours.
    const auto r = RunTool({"/usr/bin/python3", "-c",
                            "import sys; from astropy.io import fits; h = fits.getheader(sys.argv[1]); "
                            "print(h['OBJECT'], '|', '%.3f' % (h['RA'] / 15), '|', '%.3f' % h['DEC'], '|', "
                            "'%.3f' % h['SITELAT'], '|', '%.3f' % h['SITELONG'], '|', h['FOCUSPOS'])",
                            files[0]});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    char expected[200];
    // Formatted with the same three decimals as the script's output, so the two can be compared as
    // text without a tolerance.
    std::snprintf(expected, sizeof expected, "M 31 | %.3f | %.3f | %.3f | %.3f | %d", ms.RightAscension, ms.Declination,
                  s.Meta.SiteLatitude, s.Meta.SiteLongitude, fs.Position);
    EXPECT_NE(r.Output.find(expected), std::string::npos) << r.Output << " vs " << expected;
    // The devices are disconnected while the sky clock still exists: it is declared after the
    // window and would be destroyed before it.
    w->MountPanel->Disconnect();
    w->FocuserPanel->Disconnect();
    w->DisconnectCameraNow();
}

TEST_F(Capture, TheSnapshotSavesTheLatestFrameAndLogsAFailure)
{
    auto w = Make();
    // There is no frame to save without a camera, so the button stays disabled until one is
    // connected.
    EXPECT_FALSE(w->btnSnapshot->isEnabled());
    ConnectSim(*w);
    EXPECT_TRUE(w->btnSnapshot->isEnabled());
    const std::string folder = Dir.File("snap");
    w->edFolder->setText(QString::fromStdString(folder));
    // The target goes into the subfolder and into the file name, so the name set below is tried in
    // both places.
    w->edSubTpl->setText("{target}");
    w->edFileTpl->setText("{target}");
    w->edTarget->setText(".."); // a name that would climb out of the folder stays inside it
    w->SnapshotClick();
    // The search covers nothing but this folder, so finding exactly one file shows that the frame
    // was not written above it.
    const std::vector<std::string> files = FilesIn(folder, ".fits");
    ASSERT_EQ(files.size(), 1u) << Log(*w);
    EXPECT_NE(Log(*w).find("Frame saved: " + files[0]), std::string::npos) << Log(*w);
    const auto v = RunTool({"fitsverify", "-q", files[0]});
    EXPECT_EQ(v.ExitCode, 0) << v.Output;
    const std::string blocker = Dir.File("a-file");
    orvo::testing::WriteTextFile(blocker, "x");
    w->edFolder->setText(QString::fromStdString(blocker));
    w->SnapshotClick();
    EXPECT_NE(Log(*w).find("Saving the frame failed: "), std::string::npos) << Log(*w);
    // The failed snapshot must leave the file that stands in the way as it was.
    EXPECT_EQ(orvo::testing::ReadTextFile(blocker), "x");
    w->DisconnectCameraNow();
}

// Mixes both forms of control: the gain is a range with a field and a track, the offset a list of
// three names with the indexes 0 to 2.
TCameraCaps SettableCaps()
{
    TCameraCaps c;
    c.MaxBinX = c.MaxBinY = 2;
    c.ExposureMin = 0.001;
    c.ExposureMax = 100;
    c.HasGain = true;
    c.GainMin = 0;
    c.GainMax = 300;
    c.HasOffset = true;
    c.Offsets = {"low", "mid", "high"};
    return c;
}

// Checks which commands a change of several settings at once queues, and what the controls show
// afterwards. Each case gets a fresh camera, so the queue holds no commands from the case before.
TEST_F(Capture, CameraSettingsOfTheSequencerAndTheAutofocusRun)
{
    auto w = Make();
    // One promise per camera, the last one for the camera in use. Growing the vector moves the
    // promises, but their shared states move along, so futures handed out earlier stay valid.
    std::vector<std::promise<void>> releases;
    // A fresh parked camera (gain 100, offset item 0, binning 1): its queue holds only the
    // connection's exposure until the test acts.
    const auto attach = [&]
    {
        // The former camera is released before its worker is stopped. The first call finds no
        // worker and skips this.
        if (w->CameraWorker)
        {
            releases.back().set_value();
            w->DisconnectCameraNow();
        }
        releases.emplace_back();
        auto camera = std::make_unique<TParkedCamera>(Clock, releases.back().get_future().share());
        TParkedCamera* raw = camera.get();
        raw->Caps = SettableCaps();
        // The value the controls take over on connection, and so the one that the "keep" cases
        // have to leave in place.
        raw->Gain = 100;
        w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), SharedClock), raw);
        w->OnCameraConnected();
        return w->CameraWorker.get();
    };
    // Reduces the queue to one number for the table; -1 stands for no command, which no case uses
    // as a real value.
    const auto queued = [](TCameraWorker& worker, TCamCmdKind kind)
    {
        const auto found = Of(worker, kind);
        return found.empty() ? -1 : found[0].IntValue;
    };
    const struct
    {
        const char* name;
        // For the gain and the offset, -1 means leave as it is; for the binning it is 0, as a real
        // binning starts at 1.
        int gain, offset, binning;
        double exposure;
        double queuedExposure;
        int queuedGain, queuedOffset, queuedBinning; // -1: none queued
        int shownGain, shownOffset, shownBinning;
    } cases[] = {
        {"keep all", -1, -1, 0, 0.5, 0.5, -1, -1, -1, 100, 0, 1},
        {"below the minimum", -1, -1, 0, 0.0001, 0.001, -1, -1, -1, 100, 0, 1},
        {"the current gain", 100, -1, 1, 1, 1, -1, -1, -1, 100, 0, 1},
        {"new values", 200, 2, 2, 2, 2, 200, 2, 2, 200, 2, 2},
        {"beyond the lists", -1, 7, 4, 200, 100, -1, 7, 2, 100, 2, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TCameraWorker& worker = *attach();
        TCamControls& f = w->CamFull;
        w->ApplyCameraSettings(c.gain, c.offset, c.binning, c.exposure);
        EXPECT_DOUBLE_EQ(Of(worker, TCamCmdKind::ccExposure)[0].FloatValue, c.queuedExposure);
        // The controls must show the limited exposure as well, not the requested one, or they
        // would disagree with the camera.
        EXPECT_DOUBLE_EQ(w->ExposureFromControls(), c.queuedExposure);
        EXPECT_EQ(queued(worker, TCamCmdKind::ccGain), c.queuedGain);
        EXPECT_EQ(queued(worker, TCamCmdKind::ccOffset), c.queuedOffset);
        EXPECT_EQ(queued(worker, TCamCmdKind::ccBinning), c.queuedBinning);
        EXPECT_EQ(f.GainEdit->value(), c.shownGain);
        EXPECT_EQ(f.GainTrack->Position(), c.shownGain);
        EXPECT_EQ(f.OffsetList->currentIndex(), c.shownOffset);
        EXPECT_EQ(f.Binning->currentIndex() + 1, c.shownBinning);
    }

    // The autofocus run: exposure 0 keeps the exposure and changes only the binning; its end
    // brings the former binning back.
    TCameraWorker& worker = *attach();
    TCamControls& f = w->CamFull;
    // Remembered so that both ways of ending a run can be compared with the value before it.
    const double kept = w->ExposureFromControls();
    w->AutofocusExposure(2, true, 0);
    EXPECT_EQ(f.Binning->currentIndex(), 1);
    EXPECT_DOUBLE_EQ(w->ExposureFromControls(), kept);
    EXPECT_EQ(queued(worker, TCamCmdKind::ccBinning), 2);
    // The end of a run is marked by false; its binning and exposure are 0 here, and the values
    // that return are the ones from before the start.
    w->AutofocusExposure(0, false, 0);
    EXPECT_EQ(f.Binning->currentIndex(), 0);
    EXPECT_EQ(queued(worker, TCamCmdKind::ccBinning), 1);
    EXPECT_DOUBLE_EQ(w->ExposureFromControls(), kept);
    // With an exposure of its own, the run's exposure is used and the former one comes back.
    w->AutofocusExposure(1, true, 2);
    EXPECT_DOUBLE_EQ(w->ExposureFromControls(), 2);
    w->AutofocusExposure(0, false, 0);
    EXPECT_DOUBLE_EQ(w->ExposureFromControls(), kept);

    // The camera lock leaves the cooler alone.
    w->LockCameraControls(true);
    // The list also takes in the compact set: locking the full set alone would leave a second way
    // to change the gain or the binning.
    for (QWidget* control :
         std::initializer_list<QWidget*>{f.Exposure, f.ExposurePreset, f.LongExposure, f.GainEdit, f.GainTrack,
                                         f.OffsetList, f.Binning, w->CamCompact.GainEdit, w->CamCompact.Binning})
        EXPECT_FALSE(control->isEnabled());
    w->LockCameraControls(false);
    EXPECT_TRUE(f.GainEdit->isEnabled());
    EXPECT_TRUE(w->CamCompact.Binning->isEnabled());
    releases.back().set_value();
    w->DisconnectCameraNow();
}

TEST_F(Capture, ConnectionStatesShowTheirTexts)
{
    auto w = Make();
    // Puts all the texts and button states that depend on the connection into one string, so one
    // comparison covers them and a failure prints the whole state.
    const auto texts = [&]
    {
        return w->StatusBar->Panels[0].Text.toStdString() + " | " + w->lblCamStatus->text().toStdString() + " | " +
               w->btnConnectCam->Text().toStdString() + " | " + w->btnLive->Text().toStdString() + " | " +
               (w->btnLive->isEnabled() ? "live on" : "live off") + " | " +
               (w->btnCapture->isEnabled() ? "capture on" : "capture off");
    };
    EXPECT_EQ(texts(), "Disconnected | Not connected. | Connect Cam | Live | live off | capture off");
    std::promise<void> release;
    auto camera = std::make_unique<TParkedCamera>(Clock, release.get_future().share());
    TParkedCamera* raw = camera.get();
    w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), SharedClock), raw);
    // The camera is parked and no tick has run, so the window stays in this state for as long as
    // the check needs.
    EXPECT_EQ(texts(), "Connecting\u2026 | Connecting\u2026 | Disconnect Cam | Live | live off | capture off");
    release.set_value();
    w->DisconnectCameraNow();
    ConnectSim(*w);
    // "Connected" and the separator make 12 characters. The camera description that follows has
    // details of its own and is left out.
    EXPECT_EQ(texts().substr(0, 12), "Connected | ");
    EXPECT_NE(texts().find("| Disconnect Cam | Stop | live on | capture on"), std::string::npos) << texts();
    w->LiveClick();
    EXPECT_NE(texts().find("| Disconnect Cam | Live | live on | capture on"), std::string::npos) << texts();
    // The first frame's largest value corrects a MaxADU the driver reported wrongly.
    w->DriverMaxAdu = 65535;
    w->LatestFrame->MaxValue = 4095;
    w->CameraFrameArrived();
    EXPECT_NE(w->lblCamStatus->text().indexOf("MaxADU 4095 (12 bit)\n  (driver reports MaxADU 65535 \u2013 corrected "
                                              "from the data)"),
              -1)
        << w->lblCamStatus->text().toStdString();
    w->DisconnectCameraNow();
}

TEST_F(Capture, TheConnectionDialogConnectsTheColourSimulator)
{
    auto w = Make();
    // Installed before the click, because the click opens a modal dialog and does not return until
    // that dialog is closed.
    test::OnNextModal(
        [&](QWidget* modal)
        {
            auto* d = qobject_cast<TConnectDialog*>(modal);
            ASSERT_NE(d, nullptr);
            const int index = d->InterfaceCombo->findText("Built-in simulator");
            ASSERT_GE(index, 0);
            d->InterfaceCombo->setCurrentIndex(index);
            // Lets the dialog react to the changed interface before a simulator is chosen.
            QApplication::processEvents();
            // Entry 1 is the colour camera, which the sensor type checked after the connection
            // confirms.
            d->SimCombo->setCurrentIndex(1);
            QTest::mouseClick(d->OkButton, Qt::LeftButton);
        });
    QTest::mouseClick(w->btnConnect, Qt::LeftButton);
    ASSERT_NE(w->CameraWorker, nullptr);
    ASSERT_TRUE(TickUntil(*w, [&] { return w->CameraConnected && w->NewFrames >= 1; }));
    EXPECT_NE(w->CamInfo.SensorType, TSensorType::stMono);
    EXPECT_TRUE(w->CameraWorker->IsLive());
    // A second click on the toolbar's camera button disconnects.
    w->btnConnectCam->Click();
    // The worker is gone when the click returns; no tick is needed in between.
    EXPECT_EQ(w->CameraWorker, nullptr);
}

TEST_F(Capture, AFailedConnectionShowsItsBoxOnceWithTheTimerStopped)
{
    auto w = Make();
    // The one test that runs the window's timer itself, since it checks that the timer stands
    // still while the box is open.
    w->Timer->start();
    auto camera = std::make_unique<TFailingCamera>(Clock);
    TSimCamera* raw = camera.get();
    std::vector<std::string> boxes;
    // Starts as true, so the false expected at the end can only have been noted by the handler
    // while the box was up.
    bool timerActive = true;
    platform::TScopedDialogAnswers answers{platform::TDialogAnswers{
        .Choose = [&](QWidget*, const std::string& title, const std::string& text, const std::vector<int32_t>& results)
        {
            boxes.push_back(title + ": " + text);
            timerActive = w->Timer->isActive();
            return results.empty() ? 0 : results.front();
        }}};
    w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), SharedClock), raw);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !boxes.empty() && !w->CameraWorker; }, 30000));
    // Further ticks after the failure must not bring the box up again; the list below still has
    // one entry.
    for (int i = 0; i < 10; ++i)
        w->TimerTick();
    EXPECT_EQ(boxes,
              (std::vector<std::string>{"Connection: The camera could not be connected. Details are in the log."}));
    EXPECT_FALSE(timerActive);
    // The timer has to run again after the box, or the window would stop following its devices.
    EXPECT_TRUE(w->Timer->isActive());
    EXPECT_FALSE(w->CameraConnected);
}

TEST_F(Capture, TheSmallDialogs)
{
    // The about box grows for a long version instead of wrapping its title.
    TfrmAbout shortBox(nullptr);
    shortBox.lblTitle->setText("OrvoCapture 1.0");
    // The width is worked out from the title's text, so the layout has to be repeated after the
    // text has been changed.
    shortBox.LayoutLabels();
    TfrmAbout longBox(nullptr);
    longBox.lblTitle->setText("OrvoCapture 1.0.0-build-2026-12-28-with-a-very-long-suffix");
    longBox.LayoutLabels();
    EXPECT_GE(shortBox.width(), ScalePx(460));
    EXPECT_GT(longBox.width(), shortBox.width());
    EXPECT_GE(longBox.width(), longBox.lblTitle->geometry().right() + ScalePx(16));
    // A height of one line spacing shows that the long title stayed on a single line.
    EXPECT_EQ(longBox.lblTitle->height(), QFontMetrics(longBox.lblTitle->font()).lineSpacing());
    EXPECT_GE(longBox.btnOK->y(), longBox.lblWeb->geometry().bottom());
    std::string opened;
    TfrmAbout::OpenUrl = [&](const std::string& url) { opened = url; };
    // No placeholder address: the program has no page, so the box shows no link and opens nothing.
    EXPECT_TRUE(longBox.lblWeb->isHidden());
    EXPECT_EQ(longBox.lblWeb->text().toStdString(), "");
    QTest::mouseClick(longBox.lblWeb, Qt::LeftButton);
    // The handler is static and refers to a local of this test, so it must be taken back before
    // the test ends.
    TfrmAbout::OpenUrl = nullptr;
    EXPECT_EQ(opened, "");
    // ShowAbout opens the box modally; the prepared click on OK is what lets it return.
    test::OnNextModal([](QWidget* modal) { dynamic_cast<TfrmAbout*>(modal)->btnOK->Click(); });
    ShowAbout(nullptr, "2.0");

    // The park warning without a stop handler only closes.
    TfrmParkWarn warn(nullptr);
    warn.show();
    warn.StopClick();
    EXPECT_FALSE(warn.isVisible());

    // The filter prompt refuses Esc and the window's close.
    TfrmFilterPrompt prompt(nullptr);
    int go = 0, stop = 0;
    prompt.OnGo = [&](TfrmFilterPrompt*) { ++go; };
    prompt.OnStop = [&](TfrmFilterPrompt*) { ++stop; };
    // Filter 2 is shown under the name G, which the message during the capture repeats.
    prompt.Prompt(2);
    EXPECT_TRUE(prompt.isVisible());
    EXPECT_EQ(prompt.lblMessage->text(), "Turn the filter, select it and confirm.");
    EXPECT_EQ(prompt.SelectedFilterName(), "G");
    QTest::keyClick(&prompt, Qt::Key_Escape);
    EXPECT_TRUE(prompt.isVisible());
    // QWidget::close returns false when the window turns the request down. The prompt can be left
    // by its buttons only, so a sequence is not stranded by a closed window.
    EXPECT_FALSE(prompt.close());
    EXPECT_TRUE(prompt.isVisible());
    QTest::mouseClick(prompt.btnGo, Qt::LeftButton);
    EXPECT_EQ(go, 1);
    // Confirming twice would start the same filter again, so the button is disabled once the
    // capture runs.
    prompt.MarkCapturing();
    EXPECT_FALSE(prompt.btnGo->isEnabled());
    EXPECT_EQ(prompt.lblMessage->text(), "Capturing filter G\u2026");
    prompt.SetCounts("L 3 / R 2");
    EXPECT_EQ(prompt.lblCounts->text(), "L 3 / R 2");
    QTest::mouseClick(prompt.btnStop, Qt::LeftButton);
    EXPECT_EQ(stop, 1);
    // Hidden directly, because close is refused.
    prompt.hide();
}

} // namespace
} // namespace capture
