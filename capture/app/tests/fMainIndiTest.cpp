// The main window against the real indiserver with its simulator drivers (127.0.0.1 only): the
// saved INDI connections of all four kinds connected as a session, live frames of the CCD
// simulator, and disconnect-all parking the telescope simulator before it lets it go.

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/fMain.h"
#include "capture/app/fSmallDialogs.h"
#include "capture/core/uIniFiles.h"
#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/panels/core/uSavedConnection.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <cmath>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using platform::testing::ProcessEventsUntil;

// The drivers answer in real time, so the waits have real time limits, while the window itself is
// given a clock that stands still and is ticked by hand.
TEST(MainWindowIndi, SessionOfTheSimulatorsConnectsAndDisconnectAllParksTheTelescope)
{
    SetScreenPixelsPerInch(96);
    TTempDir dir;
    TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
    TScopedEnv noTour{"ORVO_GUI_TOUR", nullptr};
    capture::testing::TIndiServerProcess server(capture::testing::SimulatorDrivers());
    ASSERT_TRUE(server.Running()) << server.Error();
    {
        // The block ends with the four connections written to disk before the window is built,
        // because the session is connected from the saved settings and not from objects handed
        // over here.
        TQvMemIniFile ini(CaptureSettingsPath());
        const std::pair<TDeviceKind, const char*> devices[] = {{TDeviceKind::dkCamera, "CCD Simulator"},
                                                               {TDeviceKind::dkMount, "Telescope Simulator"},
                                                               {TDeviceKind::dkFilterWheel, "Filter Simulator"},
                                                               {TDeviceKind::dkFocuser, "Focuser Simulator"}};
        for (const auto& [kind, name] : devices)
        {
            TSavedConnection c;
            c.Kind = kind;
            c.Interface = icIndi;
            c.IndiHost = "127.0.0.1";
            c.IndiPort = server.Port();
            c.IndiDevice = name;
            c.IndiLoadConfig = false;
            SaveConnection(ini, c);
        }
        ini.UpdateFile();
    }
    // The value is not advanced anywhere in the test, so what the window reads through TickSource
    // stays at 50000 however long the drivers take.
    uint64_t now = 50000;
    {
        auto w = std::make_unique<TfrmMain>();
        w->Timer->stop();
        w->TickSource = [&] { return now; };
        const auto log = [&] { return w->memLog->toPlainText().toStdString(); };
        // One pass ticks the window, then polls the three panel workers, then asks the condition,
        // so done judges the state after fresh results were taken over. A false return means that
        // ms ran out first.
        const auto until = [&](const std::function<bool()>& done, int ms)
        {
            return ProcessEventsUntil(
                [&]
                {
                    w->TimerTick();
                    for (TDevicePanelBase* p :
                         std::initializer_list<TDevicePanelBase*>{w->MountPanel, w->FilterPanel, w->FocuserPanel})
                        p->PollWorker();
                    return done();
                },
                ms);
        };
        w->ConnectSessionDevices(true, true, true, true);
        ASSERT_TRUE(until(
            [&]
            {
                return w->CameraConnected && w->NewFrames >= 2 && w->MountPanel->IsConnected() &&
                       w->FilterPanel->IsConnected() && w->FocuserPanel->IsConnected();
            },
            60000))
            << log();
        EXPECT_EQ(w->LatestFrame->Width, 1280);
        EXPECT_EQ(w->LatestFrame->Height, 1024);
        EXPECT_EQ(w->ConnectedCount(), 4);
        // The watch puts every connected kind into the saved session.
        w->WatchDevices();
        EXPECT_TRUE(w->Session[0] && w->Session[1] && w->Session[2] && w->Session[3]);

        // The telescope is unparked (and so not at its park position as far as the window knows).
        w->MountPanel->Worker()->Command(TDevCmdKind::dcUnpark);
        TMountStatus s;
        ASSERT_TRUE(until([&] { return w->MountPanel->GetMountStatus(s) && !s.AtPark; }, 30000));

        w->DisconnectAll();
        // Camera, filter wheel and focuser are let go inside the call. The mount must stay
        // connected to carry out the parking, so its worker outlives DisconnectAll and goes in a
        // later pass of until.
        EXPECT_EQ(w->CameraWorker, nullptr);
        EXPECT_EQ(w->FilterPanel->Worker(), nullptr);
        EXPECT_EQ(w->FocuserPanel->Worker(), nullptr);
        ASSERT_TRUE(w->ParkPendingFlag) << log();
        EXPECT_TRUE(w->MountPanel->IsConnected());
        ASSERT_TRUE(w->ParkWarn && w->ParkWarn->isVisible());
        EXPECT_NE(w->ParkWarn->lblMessage->text().indexOf("The window closes in 8 s"), -1);
        // The vanished worker marks the end of the parking; the messages and the cleared flag are
        // checked after it, since before that they may not be there yet.
        ASSERT_TRUE(until([&] { return w->MountPanel->Worker() == nullptr; }, 120000)) << log();
        EXPECT_NE(log().find("Disconnect all: parking the mount\u2026"), std::string::npos);
        EXPECT_NE(log().find("Disconnect all: mount parked"), std::string::npos) << log();
        EXPECT_FALSE(w->ParkPendingFlag);
        // The entry put in by WatchDevices survives: Disconnect all lets the device go but does
        // not take it out of the session.
        EXPECT_TRUE(w->Session[1]);
    }
    // The window is destroyed at the end of the block above, so it is torn down while the server
    // still runs.
    server.Stop();
}

} // namespace
} // namespace capture
