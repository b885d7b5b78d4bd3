// The devices as one session in the main window: the saved session, "Connect all" with its
// debounce and its choice by the number of connected devices, the saved connections of the
// simulators, disconnect-all with the park of the mount and its warning, STOP, the start-up
// connections, the QHY wheel on the camera port, the warm-up of a cooled camera and the icon of
// STOP.

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/fMain.h"
#include "capture/app/fSmallDialogs.h"
#include "capture/core/uIniFiles.h"
#include "capture/devices/tests/FakeQhyControl.h"
#include "capture/devices/uQhyCamera.h"
#include "capture/devices/uSimCamera.h"
#include "capture/devices/uSimDevices.h"
#include "capture/panels/core/uSavedConnection.h"
#include "capture/panels/fConnect.h"
#include "capture/panels/tests/ModalAnswer.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/pipeline/uWaitPump.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/Process.h"
#include "platform/os/Sockets.h"
#include "skysim/engine/tests/SkySimTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using platform::testing::KeepShot;
using platform::testing::ProcessEventsUntil;

// A simulator clock the test moves; the device workers read it from their threads.
class TSteppedSimClock : public TSimClock
{
public:
    // Both readings come from the one counter, so tick and date cannot drift apart, and neither
    // moves until the test calls Advance.
    uint64_t TickMs() override { return tick_.load(); }
    // The date counts in days: 86400000 ms make one, so advancing by 3600000 ms moves the date by
    // 1/24 day, one hour.
    platform::TDateTime UtcNow() override { return 46000.5 + double(tick_.load()) / 86400000.0; }
    void Advance(uint64_t ms) { tick_ += ms; }

private:
    // Atomic because the test thread adds to it while the worker threads read it.
    std::atomic<uint64_t> tick_{1000};
};

// Gives each test its own settings directory, a window driven by hand and two clocks: Now for the
// window's timing and SimClock for the simulated mount. Windows are locals of the test bodies, so
// they are gone before the fixture's members, which their callbacks and the mount refer to.
class Devices : public ::testing::Test
{
protected:
    // A set resolution keeps sizes derived from it independent of the screen the tests run on.
    void SetUp() override { SetScreenPixelsPerInch(96); }
    // Runs after the test body, when the windows held by its local pointers have already been
    // destroyed.
    void TearDown() override { FinalizeSections(); }
    std::unique_ptr<TfrmMain> Make()
    {
        auto w = std::make_unique<TfrmMain>();
        // With the timer stopped, periodic work happens only where a test calls TimerTick,
        // WatchDevices or PollWorker itself. A background tick could otherwise finish a step
        // between two checks.
        w->Timer->stop();
        w->TickSource = [this] { return Now; };
        // An empty argument list keeps the test program's own command line out of the start-up
        // logic. Tests about arguments replace this source after Make.
        w->ArgumentSource = [] { return std::vector<std::string>{}; };
        return w;
    }
    std::string Log(TfrmMain& w) { return w.memLog->toPlainText().toStdString(); }
    // Searches the whole log since the window was made, so a line written earlier in the same test
    // matches too. Tests with several cases make a new window for each.
    bool Has(TfrmMain& w, const std::string& line) { return Log(w).find(line) != std::string::npos; }
    // Polls the panels (the timer's 200 ms block does so) until the condition holds.
    bool Until(TfrmMain& w, const std::function<bool()>& done, int ms = 15000)
    {
        // The limit is real time, unlike Now and SimClock. Only the three accessory panels are
        // polled; a test that waits for the camera has to call TimerTick inside its condition.
        return ProcessEventsUntil(
            [&]
            {
                // The list's type is spelled out because the three panel pointers have different
                // types, from which a plain braced list could not deduce one.
                for (TDevicePanelBase* p :
                     std::initializer_list<TDevicePanelBase*>{w.MountPanel, w.FilterPanel, w.FocuserPanel})
                    p->PollWorker();
                return done();
            },
            ms);
    }
    // Writes straight to the settings file, without a window. It saves connections only and no
    // session flags, a difference the first test relies on.
    static void SaveSimConnections(bool colourCamera)
    {
        TQvMemIniFile ini(CaptureSettingsPath());
        for (TDeviceKind kind :
             {TDeviceKind::dkCamera, TDeviceKind::dkMount, TDeviceKind::dkFilterWheel, TDeviceKind::dkFocuser})
        {
            TSavedConnection c;
            c.Kind = kind;
            // Only the camera can become the colour simulator; the mount, wheel and focuser get
            // the plain one whatever the argument says.
            c.Interface = kind == TDeviceKind::dkCamera && colourCamera ? icSimulatorColour : icSimulator;
            SaveConnection(ini, c);
        }
        ini.UpdateFile();
    }
    // A simulated mount on the test's clock, connected, unparked and moved away from its park
    // position, tracking.
    void ConnectMovingMount(TfrmMain& w)
    {
        // The helper returns void because the ASSERT macros need that; a failed one leaves the
        // helper. The mount gets the fixture's clock, so it moves only as far as the test advances
        // it.
        w.MountPanel->Connect(std::make_unique<TSimMount>(SimClock));
        ASSERT_TRUE(Until(w, [&] { return w.MountPanel->IsConnected(); }));
        w.MountPanel->Worker()->Command(TDevCmdKind::dcUnpark);
        w.MountPanel->Worker()->SetTracking(true);
        TMountStatus s;
        // The commands run on the worker's thread, so the slew waits until a polled status shows
        // the mount unparked and tracking. That status also supplies the right ascension used
        // next.
        ASSERT_TRUE(Until(w, [&] { return w.MountPanel->GetMountStatus(s) && !s.AtPark && s.Tracking; }));
        // Keeps the current right ascension and changes only the declination.
        w.MountPanel->Worker()->SlewTo(s.RightAscension, 20);
        ASSERT_TRUE(Until(w,
                          [&]
                          {
                              // Each pass gives the mount one more simulated second. Checking only
                              // that it is not slewing could succeed before the worker has begun
                              // the slew, hence the declination check as well. Afterwards the
                              // clock stands still again, so a later park stays unfinished until a
                              // test advances it.
                              SimClock.Advance(1000);
                              return w.MountPanel->GetMountStatus(s) && !s.Slewing && std::abs(s.Declination - 20) < 1;
                          }));
    }

    // Must stay declared before Config, which takes its path while being constructed; members are
    // initialised in order of declaration.
    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    TScopedEnv NoTour{"ORVO_GUI_TOUR", nullptr};
    // The window's time in milliseconds. It changes only when a test adds to it, which makes the
    // limits of the debounce, the countdown and the park exact.
    uint64_t Now = 100000;
    // Separate from Now, so the warning's countdown can run out while the mount has not moved at
    // all, or the mount can arrive without time passing for the window.
    TSteppedSimClock SimClock;
};

TEST_F(Devices, SessionIsSavedAndConnectAllActsOnceChoosingByTheConnectedCount)
{
    // The simulators are saved, but no session is. Saved connections alone must not make "Connect
    // all" connect anything.
    SaveSimConnections(false);
    auto w = Make();
    // Without a saved session the connection dialog opens (cancelled here).
    bool dialogSeen = false;
    // The answer has to be registered before the click, because a modal dialog keeps
    // AllToggleClick from returning until it is closed.
    test::OnNextModal(
        [&](QWidget* modal)
        {
            dialogSeen = qobject_cast<TConnectDialog*>(modal) != nullptr;
            qobject_cast<QDialog*>(modal)->reject();
        });
    w->AllToggleClick();
    EXPECT_TRUE(dialogSeen);
    EXPECT_TRUE(Has(*w, "Connect all: the last session is not saved \u2013 select a camera"));
    EXPECT_EQ(w->CameraWorker, nullptr);

    w->Session[TfrmMain::sdCamera] = w->Session[TfrmMain::sdMount] = true;
    w->Session[TfrmMain::sdWheel] = w->Session[TfrmMain::sdFocuser] = true;
    w->SaveSession();
    std::string text = ReadTextFile(CaptureSettingsPath());
    // Carriage returns are dropped so that the search across several lines works with either kind
    // of line ending.
    std::erase(text, '\r');
    EXPECT_NE(text.find("[Session]\nCamera=1\nMount=1\nWheel=1\nFocuser=1\n"), std::string::npos) << text;

    // Moves 2000 ms past the first click, beyond the 1.5 s in which another click is ignored.
    Now += 2000;
    w->AllToggleClick(); // connects the saved simulators
    // The worker exists as soon as the click returns, while the connection itself completes later
    // and is seen only through polling.
    ASSERT_NE(w->CameraWorker, nullptr);
    ASSERT_TRUE(Until(*w,
                      [&]
                      {
                          // The camera's connected state is taken over in TimerTick; the three
                          // panels are polled by Until itself.
                          w->TimerTick();
                          return w->CameraConnected && w->MountPanel->IsConnected() && w->FilterPanel->IsConnected() &&
                                 w->FocuserPanel->IsConnected();
                      }));
    EXPECT_EQ(w->ConnectedCount(), 4);
    // Brings the button's caption and the state of STOP up to date, which the stopped timer does
    // not do.
    w->WatchDevices();
    EXPECT_EQ(w->btnConnectAll->Text().toStdString(), "Disconnect all");
    EXPECT_TRUE(w->btnStopMount->isEnabled());

    Now += 1000; // within 1.5 s of the last click: nothing happens
    w->AllToggleClick();
    EXPECT_EQ(w->ConnectedCount(), 4);
    // The last click that acted was at 102000, the ignored one at 103000, and this one comes at
    // 103600. 1600 ms after the first of these is enough, so an ignored click does not restart the
    // debounce; counted from it, only 600 ms would have passed.
    Now += 600;
    // A parked mount needs no wait, so all four workers are gone when the call returns. The test
    // of the moving mount covers the delayed way.
    w->AllToggleClick(); // disconnects all; the simulated mount starts parked
    EXPECT_EQ(w->CameraWorker, nullptr);
    EXPECT_FALSE(w->MountPanel->Worker());
    EXPECT_FALSE(w->FilterPanel->Worker());
    EXPECT_FALSE(w->FocuserPanel->Worker());
    // Disconnect-all leaves the session as it was.
    EXPECT_TRUE(w->Session[TfrmMain::sdMount] && w->Session[TfrmMain::sdCamera]);

    // With only the camera connected, "Connect all" connects the rest of the session.
    w->ConnectCamera(std::make_unique<TSimCamera>(true));
    Now += 2000;
    w->AllToggleClick();
    // One connected device out of a session of four makes the button connect again, where four
    // made it disconnect.
    EXPECT_NE(w->MountPanel->Worker(), nullptr);
    ASSERT_TRUE(Until(*w, [&] { return w->MountPanel->IsConnected() && w->FocuserPanel->IsConnected(); }));
    // A user disconnect removes its device from the session.
    w->MountPanel->UserDisconnect();
    EXPECT_FALSE(w->Session[TfrmMain::sdMount]);
    EXPECT_NE(ReadTextFile(CaptureSettingsPath()).find("Mount=0"), std::string::npos);
    w->DisconnectCameraClick();
    EXPECT_FALSE(w->Session[TfrmMain::sdCamera]);
}

TEST_F(Devices, SavedDevicesThatCannotBeMadeAreLoggedAndSkipped)
{
    {
        // The block ends before the window is made, so the window finds the settings complete. One
        // record is reused for the three devices, with only its kind and interface changed.
        TQvMemIniFile ini(CaptureSettingsPath());
        TSavedConnection c;
        c.Kind = TDeviceKind::dkCamera;
        c.Interface = icAscom; // no ASCOM on this system, no ProgID
        SaveConnection(ini, c);
        c.Kind = TDeviceKind::dkFocuser;
        c.Interface = icSimulator;
        SaveConnection(ini, c);
        c.Kind = TDeviceKind::dkMount;
        c.Interface = icAscom;
        SaveConnection(ini, c);
        ini.UpdateFile();
    }
    auto w = Make();
    // Two devices that cannot be made are asked for together with one that can. Neither may keep
    // the focuser from connecting, and no camera worker may be left behind.
    w->ConnectSessionDevices(true, true, false, true);
    EXPECT_TRUE(Has(*w, "Connect all: the saved camera is not available"));
    EXPECT_TRUE(Has(*w, "Connect all: saved device is not available \u2013 " + DeviceKindName(TDeviceKind::dkMount)));
    EXPECT_NE(w->FocuserPanel->Worker(), nullptr);
    EXPECT_EQ(w->CameraWorker, nullptr);
    w->FocuserPanel->Disconnect();
}

TEST_F(Devices, DisconnectAllParksTheMountWarnsAndDisconnectsOnceParked)
{
    auto w = Make();
    ConnectMovingMount(*w);
    // With an unparked mount this only starts the park and sets ParkPendingFlag. The mount is
    // disconnected later, by the WatchDevices pass that finds it parked.
    w->DisconnectAll();
    EXPECT_TRUE(Has(*w, "Disconnect all: parking the mount\u2026"));
    EXPECT_TRUE(w->ParkPendingFlag);
    ASSERT_NE(w->ParkWarn, nullptr);
    EXPECT_TRUE(w->ParkWarn->isVisible());
    EXPECT_EQ(w->ParkWarn->windowTitle().toStdString(), "Mount is starting to move");
    // The seconds left of 8000 ms are rounded up: 999 leaves 7001 ms and shows 8 s, 1000 leaves
    // 7000 and shows 7 s, 3500 leaves 4500 and shows 5 s, and 7999 leaves 1 ms and still shows 1
    // s. The window therefore never announces 0 s while it is open.
    const struct
    {
        uint64_t after;
        const char* seconds;
    } countdown[] = {{0, "8 s"}, {999, "8 s"}, {1000, "7 s"}, {3500, "5 s"}, {7999, "1 s"}};
    // Each case sets Now from this fixed start; adding the offsets to Now itself would sum them
    // up.
    const uint64_t start = Now;
    for (const auto& c : countdown)
    {
        Now = start + c.after;
        w->WatchDevices();
        ASSERT_TRUE(w->ParkWarn->isVisible()) << c.after;
        EXPECT_NE(w->ParkWarn->lblMessage->text().toStdString().find(std::string("The window closes in ") + c.seconds +
                                                                     ", parking continues."),
                  std::string::npos)
            << c.after << ": " << w->ParkWarn->lblMessage->text().toStdString();
    }
    // 59 is the length of the expected sentence. Only this opening is compared, since the
    // countdown that also stands in the label changes.
    EXPECT_EQ(w->ParkWarn->lblMessage->text().toStdString().substr(0, 59),
              "The mount is not parked and is moving to the park position.");
    // The button stays disabled as long as the park is pending, so it can start neither a second
    // disconnect nor a new connection.
    EXPECT_FALSE(w->btnConnectAll->isEnabled());
    EXPECT_EQ(w->btnConnectAll->Text().toStdString(), "Disconnect all");
    // At exactly 8000 ms nothing is left and the warning closes. That ends only the message: the
    // park stays pending and the mount connected.
    Now = start + 8000;
    w->WatchDevices();
    EXPECT_FALSE(w->ParkWarn->isVisible());
    EXPECT_TRUE(w->ParkPendingFlag);
    EXPECT_TRUE(w->MountPanel->IsConnected());

    SimClock.Advance(3600000); // the simulated mount reaches its park position
    TMountStatus s;
    // The worker has to read the new position and the panel has to poll it before WatchDevices can
    // see the mount as parked.
    ASSERT_TRUE(Until(*w, [&] { return w->MountPanel->GetMountStatus(s) && s.AtPark; }));
    w->WatchDevices();
    EXPECT_TRUE(Has(*w, "Disconnect all: mount parked"));
    EXPECT_FALSE(w->ParkPendingFlag);
    EXPECT_EQ(w->MountPanel->Worker(), nullptr);
    // The previous pass disconnected the mount; the buttons are checked after another one, which
    // starts with the mount already gone.
    w->WatchDevices();
    EXPECT_TRUE(w->btnConnectAll->isEnabled());
    EXPECT_EQ(w->btnConnectAll->Text().toStdString(), "Connect all");
    EXPECT_FALSE(w->btnStopMount->isEnabled());
    EXPECT_TRUE(w->Session[TfrmMain::sdMount]); // disconnect-all keeps the session
}

TEST_F(Devices, AParkThatNeverEndsIsGivenUpAfterFiveMinutes)
{
    auto w = Make();
    ConnectMovingMount(*w);
    w->DisconnectAll();
    ASSERT_TRUE(w->ParkPendingFlag);
    // The limit must be exceeded, not just reached: at 300000 ms the park is still pending, and
    // one millisecond more gives it up. SimClock is not advanced here, so the mount cannot arrive
    // meanwhile.
    Now += 300000;
    w->WatchDevices();
    EXPECT_TRUE(w->ParkPendingFlag);
    Now += 1;
    w->WatchDevices();
    EXPECT_FALSE(w->ParkPendingFlag);
    EXPECT_TRUE(Has(*w, "Disconnect all: the mount did not reach the park position \u2013 it stays connected"));
    // Giving up clears only the pending flag. The mount was not seen parked, so it is kept
    // connected.
    EXPECT_TRUE(w->MountPanel->IsConnected());
    w->MountPanel->Disconnect();
}

TEST_F(Devices, StopDuringTheParkLeavesTheMountConnectedWithTrackingOff)
{
    auto w = Make();
    ConnectMovingMount(*w);
    w->DisconnectAll();
    ASSERT_TRUE(w->ParkWarn && w->ParkWarn->isVisible());
    // STOP on the warning closes it first, then stops the mount.
    bool visibleAtStop = true;
    // Takes the place of the window's own handler, to record whether the warning is still visible
    // at that moment, and then stops the mount itself. The flag starts as true, so the check below
    // also fails if the handler is not called.
    w->ParkWarn->OnStop = [&](TfrmParkWarn* form)
    {
        visibleAtStop = form->isVisible();
        w->EmergencyStop();
    };
    QTest::mouseClick(w->ParkWarn->btnStop, Qt::LeftButton);
    EXPECT_FALSE(visibleAtStop);
    EXPECT_TRUE(Has(*w, "EMERGENCY STOP OF THE MOUNT"));
    EXPECT_TRUE(Has(*w, "Disconnect all: parking interrupted, the mount stays connected"));
    EXPECT_FALSE(w->ParkPendingFlag);
    TMountStatus s;
    // STOP ends the slew and the tracking without any advance of SimClock. The mount stays where
    // it was, which is why it is not at its park position afterwards.
    ASSERT_TRUE(Until(*w, [&] { return w->MountPanel->GetMountStatus(s) && !s.Tracking && !s.Slewing; }));
    EXPECT_TRUE(w->MountPanel->IsConnected());
    EXPECT_FALSE(s.AtPark);
    w->MountPanel->Disconnect();
    // Without a connected mount STOP does nothing.
    const std::string before = Log(*w);
    // The log is taken after the disconnect and compared as a whole, so any new line would show,
    // not just the emergency message.
    w->EmergencyStop();
    EXPECT_EQ(Log(*w), before);
}

TEST_F(Devices, StartupConnectsWhatTheSettingsAskUnlessTheCommandLineNamesDevices)
{
    SaveSimConnections(true);
    // Saved connections exist in all three cases. The last one has AutoConnect on and still
    // connects nothing, because the arguments name a device; the capitals show that the option's
    // case does not matter.
    const struct
    {
        const char* name;
        bool autoConnect;
        std::vector<std::string> args;
        bool camera, focuser;
    } cases[] = {
        {"off", false, {}, false, false},
        {"on", true, {}, true, true},
        {"command line", true, {"-CONNECT", "sim"}, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto w = Make();
        {
            // Written after the window is made, which shows that the start-up reads the settings
            // when it is called and not in the constructor. The file is shared by the cases, so
            // each writes its own AutoConnect.
            TQvIniFile ini(CaptureSettingsPath());
            ini.WriteBool("Startup", "AutoConnect", c.autoConnect);
            ini.WriteBool("Startup", "Camera", true);
            ini.WriteBool("Startup", "Focuser", true);
            ini.WriteString("Startup", "Profile", "Night 1");
        }
        w->ArgumentSource = [&] { return c.args; };
        w->StartupAutoConnect();
        // Only the existence of the workers is checked, right after the call; whether they reach a
        // connection does not matter here.
        EXPECT_EQ(w->CameraWorker != nullptr, c.camera);
        EXPECT_EQ(w->FocuserPanel->Worker() != nullptr, c.focuser);
        // The mount has a saved connection too, but the start-up settings do not ask for it, so it
        // is left alone.
        EXPECT_EQ(w->MountPanel->Worker(), nullptr);
        EXPECT_EQ(Has(*w, "Startup: connecting the devices from the program settings\u2026"), c.camera);
        // No profile feature knows the start-up profile.
        w->ApplyStartupProfile();
        EXPECT_TRUE(Has(*w, "Startup profile does not exist: Night 1"));
        w->DisconnectCameraNow();
        w->FocuserPanel->Disconnect();
        TQvIniFile(CaptureSettingsPath()).WriteBool("Startup", "AutoConnect", false); // the next window's start
    }
    // A "-profile" on the command line keeps the start-up profile unapplied (the profiles' own
    // tests apply a start-up profile that exists).
    auto w = Make();
    w->ArgumentSource = [] { return std::vector<std::string>{"-Profile", "x"}; };
    const QString before = w->memLog->toPlainText();
    w->ApplyStartupProfile();
    EXPECT_EQ(w->memLog->toPlainText(), before);
}

TEST_F(Devices, TheQhyWheelOnTheCameraPortComesAndGoesWithItsCamera)
{
    // Set before any camera is created, so that the SDK is looked for in the directory of the fake
    // one.
    TScopedEnv sdk("QV_SDK_DIR", (orvo::testing::TestProgramDir() + "/fake_qhy").c_str());
    FakeQhyReset();
    FakeQhyAddCamera("QHY268M-1a2b", "QHY268M");
    FakeQhySetControl(44, 0, 0, 16, 5);
    FakeQhySetCfw(true, "0");
    {
        TQvIniFile ini(CaptureSettingsPath());
        ini.WriteString("Native", "QHYCFW", "L,R,G");
    }
    auto w = Make();
    // The wait also ends when the worker disappears, so a failed connection does not use up the 30
    // seconds. True therefore means only that the attempt is over, and CameraConnected tells how
    // it ended.
    const auto connect = [&]
    {
        w->ConnectCamera(std::make_unique<TQhyCamera>("QHY268M-1a2b"));
        return ProcessEventsUntil(
            [&]
            {
                w->TimerTick();
                return w->CameraConnected || !w->CameraWorker;
            },
            30000);
    };
    ASSERT_TRUE(connect());
    ASSERT_TRUE(w->CameraConnected) << Log(*w);
    EXPECT_TRUE(Has(*w, "QHY: connecting the filter wheel on the camera CFW port"));
    // The test never connects this wheel itself; the window does so once the camera is connected.
    ASSERT_TRUE(Until(*w, [&] { return w->FilterPanel->IsConnected(); })) << Log(*w);
    EXPECT_TRUE(w->FilterPanel->Info().QhyWheel);
    EXPECT_EQ(w->FilterPanel->FilterName(0), "L");
    w->DisconnectCameraNow();
    EXPECT_TRUE(Has(*w, "QHY: disconnecting the filter wheel on the camera CFW port"));
    EXPECT_EQ(w->FilterPanel->Worker(), nullptr);

    // A wheel of its own already in the panel stays; the log says how to use the port's wheel.
    w->FilterPanel->Connect(std::make_unique<TSimFilterWheel>());
    // The panel is already occupied by the simulated wheel, so the port's wheel must not replace
    // it; the window only writes its hint to the log.
    ASSERT_TRUE(connect());
    EXPECT_TRUE(Has(*w, "QHY: the camera has a filter wheel on its CFW port; with the camera on the native SDK"));
    ASSERT_TRUE(Until(*w, [&] { return w->FilterPanel->IsConnected(); }));
    EXPECT_FALSE(w->FilterPanel->Info().QhyWheel);
    w->DisconnectCameraNow();
    // Disconnecting the camera takes away only a wheel that runs over its port. This one has its
    // own connection and keeps its worker.
    EXPECT_NE(w->FilterPanel->Worker(), nullptr);
    w->FilterPanel->Disconnect();
}

TEST_F(Devices, TheStopGlyphIsARedOctagonWithAWhiteBar)
{
    const QImage glyph = TfrmMain::MakeStopGlyph();
    ASSERT_EQ(glyph.width(), 22);
    ASSERT_EQ(glyph.height(), 22);
    const QColor red(208, 0, 0);
    // The samples pin down the edges: the corners up to (2,2) are cut off, while (6,1) already
    // belongs to the octagon's top edge. The bar is white at x 4 to 17 in rows 10 and 11, and red
    // again at x 3 and in rows 8 and 13.
    const struct
    {
        int x, y;
        QColor colour;
    } pixels[] = {
        {0, 0, Qt::transparent},
        {21, 21, Qt::transparent},
        {2, 2, Qt::transparent},
        {11, 1, red},
        {1, 11, red},
        {11, 5, red},
        {11, 16, red},
        {4, 11, Qt::white},
        {11, 11, Qt::white},
        {17, 10, Qt::white},
        {3, 11, red},
        {11, 8, red},
        {11, 13, red},
        {6, 1, red},
    };
    for (const auto& p : pixels)
        EXPECT_EQ(glyph.pixelColor(p.x, p.y), p.colour) << p.x << "," << p.y;
    // It is STOP's icon, and a new tint of the list (night mode) leaves it as it is.
    auto w = Make();
    TIconList* images = w->btnStopMount->Images();
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(w->btnStopMount->ImageIndex(), 0);
    EXPECT_EQ(images->Image(0), glyph);
    // The error colour of the night palette would visibly change a glyph that follows the list's
    // tint, so an equal image shows that this one keeps its own colours.
    images->SetColor(NightPalette[tcErr]);
    EXPECT_EQ(images->Image(0), glyph);
}

TEST_F(Devices, WarmUpHoldsTheDisconnectOrCloseUntilTheCoolerIsOff)
{
    for (TWarmAfter action : {TWarmAfter::waDisconnect, TWarmAfter::waDisconnectAll, TWarmAfter::waClose})
    {
        SCOPED_TRACE(int(action));
        auto w = Make();
        // The closing case is recognised by the window becoming invisible, which says something
        // only if it was visible before.
        w->show();
        // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
        const auto sharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
        TVirtualWaitClock& clock = *sharedClock;
        auto camera = std::make_unique<TSimCamera>(false, clock);
        // Taken before the camera is moved into the worker, which owns it from then on; the
        // pointer is valid only as long as the camera lives.
        TSimCamera* raw = camera.get();
        // The worker is attached directly instead of through ConnectCamera, so that camera and
        // worker run on the same virtual clock.
        w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), sharedClock), raw);
        const auto tickUntil = [&](const std::function<bool()>& done)
        {
            return ProcessEventsUntil(
                [&]
                {
                    w->TimerTick();
                    return done();
                },
                30000);
        };
        ASSERT_TRUE(tickUntil([&] { return w->CameraConnected; }));
        w->LiveClick(); // an idle worker lets the virtual time run fast
        ASSERT_NE(w->chkWarmBeforeOff, nullptr);
        // A warm sensor, or no ticked check, goes at once.
        EXPECT_FALSE(w->StartWarmUp(action));
        w->seCoolRate->setValue(20);
        w->chkWarmBeforeOff->SetChecked(true);
        // StartWarmUp returning false means there is nothing to wait for and the caller may go on
        // at once. Ticking the box is not enough for a warm-up while the cooler is off.
        EXPECT_FALSE(w->StartWarmUp(action)); // the cooler is off
        w->CamFull.Cooler->SetChecked(true);
        // Waits until the sensor is really cold; just after switching the cooler on there would be
        // nothing to warm up.
        ASSERT_TRUE(tickUntil([&] { return w->CameraWorker->GetCoolerStatus().Temperature < 0; }));

        if (action == TWarmAfter::waDisconnect)
            w->DisconnectCameraClick();
        else if (action == TWarmAfter::waDisconnectAll)
            w->DisconnectAll();
        else
            EXPECT_FALSE(w->close());
        // The request only starts the warm-up: the camera stays connected, PendingWarmUp remembers
        // what to do afterwards, and the cooler's box is cleared straight away.
        EXPECT_NE(w->CameraWorker, nullptr);
        EXPECT_EQ(w->PendingWarmUp, action);
        EXPECT_FALSE(w->CamFull.Cooler->Checked());
        EXPECT_TRUE(Has(*w, action == TWarmAfter::waClose
                                ? "Warming up the camera before closing the program \u2013 close again to quit at once"
                                : "Warming up the camera before disconnecting \u2013 disconnect again to disconnect "
                                  "at once"));
        // TimerTick carries out the remembered action when the warm-up is over. The two
        // disconnects show it by the missing worker, closing by the hidden window, whose worker
        // may still exist.
        ASSERT_TRUE(tickUntil([&] { return !w->CameraWorker || (action == TWarmAfter::waClose && !w->isVisible()); }));
        EXPECT_EQ(w->PendingWarmUp, TWarmAfter::waNone);
        // The action resumed by the program must not count as a second request from the user,
        // which would log this line.
        EXPECT_FALSE(Has(*w, "Warming up skipped"));
        EXPECT_TRUE(action != TWarmAfter::waClose || !w->isVisible());
        // Releases a camera worker that closing the window may have left, before the next round
        // makes a new window.
        w->DisconnectCameraNow();
    }
}

TEST_F(Devices, ASecondRequestSkipsTheWarmUp)
{
    auto w = Make();
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
    const auto sharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    TVirtualWaitClock& clock = *sharedClock;
    auto camera = std::make_unique<TSimCamera>(false, clock);
    TSimCamera* raw = camera.get();
    w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), sharedClock), raw);
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->TimerTick();
            return w->CameraConnected;
        },
        30000));
    w->LiveClick();
    w->chkWarmBeforeOff->SetChecked(true);
    w->CamFull.Cooler->SetChecked(true);
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->TimerTick();
            // 10 degrees is cold enough for this test, which needs the warm-up only to begin and
            // not to run its course.
            return w->CameraWorker->GetCoolerStatus().Temperature < 10;
        },
        30000));
    w->DisconnectCameraClick();
    ASSERT_NE(w->CameraWorker, nullptr);
    // While a warm-up is pending, the same click drops the wait and disconnects at once, so the
    // worker is gone when it returns.
    w->DisconnectCameraClick();
    EXPECT_TRUE(Has(*w, "Warming up skipped"));
    EXPECT_EQ(w->CameraWorker, nullptr);
    EXPECT_EQ(w->PendingWarmUp, TWarmAfter::waNone);
}

// ---- The accessories' connection from the window ----

// Answers the next connection dialog: `fill` sets its controls, then "Connect" or "Cancel" is
// clicked; `seen` tells whether a connection dialog of that kind opened at all.
void AnswerConnection(bool& seen, TDeviceKind kind, std::function<void(TConnectDialog&)> fill, bool connect = true)
{
    // Cleared on each call, so that a dialog seen earlier cannot make a later check pass.
    seen = false;
    test::OnNextModal(
        [&seen, kind, fill, connect](QWidget* modal)
        {
            auto* d = qobject_cast<TConnectDialog*>(modal);
            if (!d)
            {
                // Some other dialog is closed as well, since an open modal one would block the
                // test; the flag then stays false.
                qobject_cast<QDialog*>(modal)->reject();
                return;
            }
            seen = d->Kind() == kind;
            fill(*d);
            // Lets the dialog react to the controls just set before its button is clicked.
            QApplication::processEvents();
            QTest::mouseClick(connect ? d->OkButton : d->CancelButton, Qt::LeftButton);
        });
}

void ChooseInterface(TConnectDialog& d, const char* caption)
{
    const int index = d.InterfaceCombo->findText(caption);
    // findText gives -1 for a caption that is not in the list, and selecting that index would
    // clear the choice.
    ASSERT_GE(index, 0) << caption;
    d.InterfaceCombo->setCurrentIndex(index);
}

// The status texts a connected panel shows: the state label, and the kind's own readout.
std::string StatusTexts(TfrmMain& w, TDevicePanelBase* p)
{
    std::string own;
    if (p == w.MountPanel)
        own = w.MountPanel->Values[0]->text().toStdString();
    else if (p == w.FilterPanel)
        own = w.FilterPanel->Copies[0].State->text().toStdString();
    else
        own = w.FocuserPanel->PositionLabel->text().toStdString();
    // A readout without a value yet shows an en dash, so callers wait until this joined text
    // contains none. That takes longer than IsConnected, which can be true before the first status
    // arrives.
    return p->StateLabel()->text().toStdString() + " | " + own;
}

TSavedConnection SavedOf(TDeviceKind kind)
{
    // Reads the file anew on each call, so it shows what was really saved and not what a window
    // holds in memory. The kind is set before loading, as it tells which connection is wanted.
    const TQvMemIniFile ini(CaptureSettingsPath());
    TSavedConnection c;
    c.Kind = kind;
    LoadConnection(ini, c);
    return c;
}

TDevicePanelBase* PanelOf(TfrmMain& w, TDeviceKind kind)
{
    if (kind == TDeviceKind::dkMount)
        return w.MountPanel;
    if (kind == TDeviceKind::dkFilterWheel)
        return w.FilterPanel;
    return w.FocuserPanel;
}

// The number is the tag of the menu item that connects; the next one, tag + 1, disconnects. The
// device page follows from it as (tag - 10) / 2: 12 gives 1, 14 gives 2 and 16 gives 3.
constexpr std::pair<int32_t, TDeviceKind> kAccessories[] = {
    {12, TDeviceKind::dkMount}, {14, TDeviceKind::dkFilterWheel}, {16, TDeviceKind::dkFocuser}};

// Each accessory through the Devices menu and through its panel's "Connect…" button: the dialog
// of its kind opens, the built-in simulator chosen there connects, the panel shows its state and
// the connection is saved; "… – disconnect" ends it. A cancelled dialog changes nothing.
TEST_F(Devices, TheAccessoriesConnectTheSimulatorFromTheMenuAndTheirPanels)
{
    auto w = Make();
    for (const auto& [tag, kind] : kAccessories)
    {
        TDevicePanelBase* p = PanelOf(*w, kind);
        SCOPED_TRACE(tag);
        bool seen = false;
        AnswerConnection(
            seen, kind, [](TConnectDialog&) {}, false);
        w->MenuItemOfTag(tag)->trigger();
        EXPECT_TRUE(seen);
        EXPECT_EQ(p->Worker(), nullptr);
        EXPECT_EQ(p->StateLabel()->text().toStdString(), "Not connected.");
        // Not even the section's name may appear in the file: a cancelled dialog saves nothing.
        EXPECT_EQ(ReadTextFile(CaptureSettingsPath()).find(ConnectionSection(SavedOf(kind), "Connect")),
                  std::string::npos);

        AnswerConnection(seen, kind, [](TConnectDialog& d) { ChooseInterface(d, "Built-in simulator"); });
        w->MenuItemOfTag(tag)->trigger();
        ASSERT_TRUE(seen);
        EXPECT_EQ(w->pcDevices->ActiveIndex(), (tag - 10) / 2);
        ASSERT_TRUE(
            Until(*w, [&] { return p->IsConnected() && StatusTexts(*w, p).find("\u2013") == std::string::npos; }))
            << StatusTexts(*w, p) << "\n"
            << Log(*w);
        EXPECT_NE(p->StateLabel()->text().indexOf("Simulat", 0, Qt::CaseInsensitive), -1) << StatusTexts(*w, p);
        EXPECT_EQ(SavedOf(kind).Interface, icSimulator);
        // Refreshes the menu by hand. A connected device offers only its disconnect item, so a
        // second connection cannot be started from the menu.
        w->UpdateMenuStates();
        EXPECT_FALSE(w->MenuItemOfTag(tag)->isEnabled());
        EXPECT_TRUE(w->MenuItemOfTag(tag + 1)->isEnabled());
        w->MenuItemOfTag(tag + 1)->trigger();
        EXPECT_EQ(p->Worker(), nullptr);
        EXPECT_EQ(p->StateLabel()->text().toStdString(), "Not connected.");

        // The panel's own button opens the same dialog with the saved choice.
        AnswerConnection(seen, kind, [](TConnectDialog&) {});
        p->ConnectButton()->Click();
        ASSERT_TRUE(seen);
        ASSERT_TRUE(Until(*w, [&] { return p->IsConnected(); })) << Log(*w);
        p->DisconnectButton()->Click();
        EXPECT_EQ(p->Worker(), nullptr);
    }
}

// OrvoSkySim on 127.0.0.1 as the Alpaca mount, filter wheel and focuser, typed into the dialogs
// opened from the menu; a port where nothing answers fails with the reason in the log and on the
// panel, and leaves nothing half connected.
TEST_F(Devices, TheAccessoriesConnectOrvoSkySimOverAlpaca)
{
    // The variables must be set before the program is started, because a child process receives
    // its environment at that moment.
    TScopedEnv bind("ORVO_SKYSIM_BIND", "127.0.0.1");
    // Free ports for discovery and for the server keep the test apart from another simulator
    // running on the same machine.
    const int32_t udpPort = platform::FreeLoopbackUdpPort();
    TScopedEnv udp("ORVO_SKYSIM_DISCOVERY_PORT", std::to_string(udpPort).c_str());
    const int32_t port = platform::FreeLoopbackPort();
    std::string error;
    auto sim = platform::TChildProcess::Spawn(ORVO_SKYSIM_PROGRAM, {"--hidden", "--port", std::to_string(port)},
                                              Dir.Path(), error);
    ASSERT_TRUE(sim) << error;
    // Declared after the process and before the window. Destruction runs backwards, so the window
    // goes first, then the simulator is told to quit while its process object still exists, even
    // when an ASSERT ends the test early.
    skysim::testing::TQuitAtEnd quitAtEnd{*sim, ORVO_SKYSIM_PROGRAM, port};
    // A started process does not listen yet; a dialog answered too early would fail to connect.
    // Each attempt waits up to 200 ms.
    ASSERT_TRUE(skysim::testing::WaitFor(
        [&]
        {
            std::string why;
            return platform::TTcpSocket::Connect("127.0.0.1", port, 200, why) != nullptr;
        }));

    auto w = Make();
    const auto alpaca = [](int32_t p)
    {
        // Returns a filler that holds the port by value, so the same steps serve the working port
        // and the closed one.
        return [p](TConnectDialog& d)
        {
            ChooseInterface(d, "ASCOM Alpaca (network / localhost)");
            d.HostEdit->setText("127.0.0.1");
            d.PortSpin->setValue(p);
            d.DeviceSpin->setValue(0);
        };
    };
    for (const auto& [tag, kind] : kAccessories)
    {
        TDevicePanelBase* p = PanelOf(*w, kind);
        SCOPED_TRACE(tag);
        bool seen = false;
        AnswerConnection(seen, kind, alpaca(port));
        w->MenuItemOfTag(tag)->trigger();
        ASSERT_TRUE(seen);
        ASSERT_TRUE(Until(
            *w, [&] { return p->IsConnected() && StatusTexts(*w, p).find("\u2013") == std::string::npos; }, 30000))
            << StatusTexts(*w, p) << "\n"
            << Log(*w);
        // The name on the panel tells the external simulator from the built-in one.
        EXPECT_TRUE(p->StateLabel()->text().startsWith("OrvoSkySim")) << StatusTexts(*w, p);
        const TSavedConnection saved = SavedOf(kind);
        EXPECT_EQ(saved.Interface, icAlpaca);
        EXPECT_EQ(saved.AlpacaHost, "127.0.0.1");
        EXPECT_EQ(saved.AlpacaPort, port);
    }
    for (const auto& [tag, kind] : kAccessories)
        w->MenuItemOfTag(tag + 1)->trigger();

    // Nothing listens on this port: the failure, its reason from the worker, an idle panel.
    const int32_t closed = platform::FreeLoopbackPort();
    bool seen = false;
    AnswerConnection(seen, TDeviceKind::dkFocuser, alpaca(closed));
    w->FocuserPanel->ConnectButton()->Click();
    ASSERT_TRUE(seen);
    // The failure comes from the worker's thread. The panel learns of it when polled and then
    // drops the worker, which is what this waits for.
    ASSERT_TRUE(Until(
        *w, [&] { return !w->FocuserPanel->Worker(); }, 30000))
        << Log(*w);
    EXPECT_FALSE(w->FocuserPanel->IsConnected());
    EXPECT_EQ(w->FocuserPanel->TDevicePanelBase::StateLabel()->text().toStdString(),
              "Connection failed \u2013 details in the log.");
    EXPECT_TRUE(w->FocuserPanel->ConnectButton()->isEnabled());
    EXPECT_FALSE(w->FocuserPanel->DisconnectButton()->isEnabled());
    EXPECT_TRUE(Has(*w, "Focuser: ")) << Log(*w);
    // The port number in the log shows that the worker's own reason got through, not just a
    // general message.
    EXPECT_TRUE(Has(*w, std::to_string(closed))) << Log(*w);
}

// "Filter names…" of the wheel on the QHY camera's port stores the names: the wheel reconnects
// with them, and a new window names the port's wheel so; a cancelled prompt keeps them.
TEST_F(Devices, TheCameraPortWheelsNamesAreStoredAndReadBackAfterARestart)
{
    TScopedEnv sdk("QV_SDK_DIR", (orvo::testing::TestProgramDir() + "/fake_qhy").c_str());
    FakeQhyReset();
    FakeQhyAddCamera("QHY268M-1a2b", "QHY268M");
    FakeQhySetControl(44, 0, 0, 16, 5);
    FakeQhySetCfw(true, "0");
    const auto open = [&](TfrmMain& w)
    {
        w.ConnectCamera(std::make_unique<TQhyCamera>("QHY268M-1a2b"));
        // The steps depend on each other: the first wait may also end with a failed camera, so
        // CameraConnected is checked before waiting for the wheel, which would otherwise use up
        // its whole limit.
        return ProcessEventsUntil(
                   [&]
                   {
                       w.TimerTick();
                       return w.CameraConnected || !w.CameraWorker;
                   },
                   30000) &&
               w.CameraConnected && Until(w, [&] { return w.FilterPanel->IsConnected(); });
    };
    {
        // The first window lives only in this block. The second one stands for the program after a
        // restart and can know the names only from the settings file.
        auto w = Make();
        ASSERT_TRUE(open(*w)) << Log(*w);
        EXPECT_EQ(w->FilterPanel->FilterName(0), "L");
        std::string shown;
        platform::TScopedDialogAnswers answers{platform::TDialogAnswers{
            .Input = [&](QWidget*, const std::string& title, const std::string& prompt, std::string& value)
            {
                EXPECT_EQ(title, "Filter names\u2026");
                EXPECT_EQ(prompt, "Filter names in wheel order, separated by commas:");
                shown = value;
                // The blanks around the names are dropped on saving: the second prompt below
                // starts with "Ha,OIII,SII".
                value = "  Ha,OIII,SII ";
                return true;
            }}};
        w->FilterPanel->NamesButton->Click();
        // No names have been saved yet, so the prompt offers the seven default ones.
        EXPECT_EQ(shown, "L,R,G,B,Ha,OIII,SII");
        ASSERT_TRUE(Until(*w, [&] { return w->FilterPanel->IsConnected(); })) << Log(*w);
        EXPECT_EQ(w->FilterPanel->FilterName(0), "Ha");
        EXPECT_EQ(w->FilterPanel->FilterName(2), "SII");
        w->DisconnectCameraNow();
    }
    auto w = Make();
    ASSERT_TRUE(open(*w)) << Log(*w);
    EXPECT_EQ(w->FilterPanel->FilterName(0), "Ha");
    EXPECT_EQ(w->FilterPanel->FilterName(1), "OIII");
    // Stays in force until the test ends. Returning false stands for a cancelled prompt, after
    // which the names must be the same and the wheel must not reconnect; the connection is
    // therefore checked at once, without waiting.
    platform::TScopedDialogAnswers cancel{
        platform::TDialogAnswers{.Input = [&](QWidget*, const std::string&, const std::string&, std::string& value)
                                 {
                                     EXPECT_EQ(value, "Ha,OIII,SII");
                                     return false;
                                 }}};
    w->FilterPanel->NamesButton->Click();
    EXPECT_TRUE(w->FilterPanel->IsConnected());
    EXPECT_EQ(w->QhyWheelFilterNames(), "Ha,OIII,SII");
    w->DisconnectCameraNow();
}

} // namespace
} // namespace capture
