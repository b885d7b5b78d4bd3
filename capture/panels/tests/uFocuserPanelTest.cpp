// The focuser panel through its worker: the built-in simulated focuser (position, state and
// temperature texts, quick step presses adding up from the pending target, the clamp at the
// maximum step, Move, STOP, temperature compensation, the target ranges), a relative focuser,
// indiserver's focuser simulator, the [Focuser] settings and profile keys with their clamps,
// and the controls during an autofocus run with its chart.

#include "capture/panels/uFocuserPanel.h"

#include "ModalAnswer.h"
#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/devices/uSimDevices.h"
#include "capture/panels/core/uDeviceAddress.h"
#include "capture/panels/core/uFocusRules.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/FloatText.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>

namespace capture
{
namespace
{

// The simulated focuser with a record of the calls that reach it; optionally relative.
class TRecordingFocuser : public TSimFocuser
{
public:
    // The call list and its mutex belong to the fixture and are only borrowed here, so they must
    // outlive the focuser.
    TRecordingFocuser(std::vector<std::string>* calls, std::mutex* lock, bool relative, TSimClock& clock)
        : TSimFocuser(clock), calls_(calls), lock_(lock), relative_(relative)
    {
    }
    void Connect() override
    {
        // The base class connects first, so that the relative capabilities set below are the ones
        // that remain. A maximum step of 0 goes with a focuser that has no absolute range.
        TSimFocuser::Connect();
        if (relative_)
        {
            Caps.Absolute = false;
            Caps.MaxStep = 0;
            Caps.MaxIncrement = 100000;
        }
    }
    void MoveTo(int32_t steps) override
    {
        // The call is noted before it is passed on, so a move is already on record when its effect
        // can be seen.
        Note("move " + std::to_string(steps));
        TSimFocuser::MoveTo(steps);
    }
    void Halt() override
    {
        Note("halt");
        TSimFocuser::Halt();
    }
    void SetTempComp(bool on) override
    {
        Note(on ? "comp on" : "comp off");
        TSimFocuser::SetTempComp(on);
    }

private:
    // Driver calls arrive from the panel's worker while the test reads the list, so each access
    // takes the lock.
    void Note(const std::string& s)
    {
        std::lock_guard g(*lock_);
        calls_->push_back(s);
    }
    std::vector<std::string>* calls_;
    std::mutex* lock_;
    bool relative_;
};

// Holds a focuser panel with a copy in each of two hosts, a virtual clock shared by the panel and
// the simulated focuser, and the records of log lines and driver calls. Tests press the panel's
// controls, wait with Until, and compare the labels with the calls that reached the driver.
class FocuserPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FinalizeSections();
        host.resize(280, 1000);
        mirror.resize(280, 400);
        RegisterSectionHost(&host, "Devices");
        RegisterSectionHost(&mirror, "Capture");
        // Set before the panel is built, which is when the second copy is created.
        FocusMirrorHost = &mirror;
        panel = std::make_unique<TFocuserPanel>(nullptr, &host, clock);
        panel->OnLog = [this](TDevicePanelBase*, const std::vector<std::string>& l)
        { log.insert(log.end(), l.begin(), l.end()); };
    }
    void TearDown() override
    {
        // The panel has to go here and not with the other members: log, calls and lock are
        // declared after it and would be destroyed first, while its focuser still points to them.
        panel.reset();
        FocusMirrorHost = nullptr;
        FinalizeSections();
    }
    void ConnectSim(bool relative = false)
    {
        panel->Connect(std::make_unique<TRecordingFocuser>(&calls, &lock, relative, clock));
        // The text "stopped" appears with the first status, so after this wait the position and
        // ranges can be read.
        ASSERT_TRUE(Until([&] { return panel->IsConnected() && Text(panel->StateLabel) == "stopped"; }));
    }
    template <class F> bool Until(F done, int ms = 15000)
    {
        // The limit runs in real time although the focuser travels in virtual time. At 100 ms for
        // each 5 ms of waiting, 15 s allow about 300 s of travel.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
        {
            panel->PollWorker();
            if (done())
                return true;
            QTest::qWait(5);
        }
        // A last poll after the deadline picks up what the worker delivered during the final wait.
        panel->PollWorker();
        return done();
    }
    // Keeps only the entries that begin with "move ", in the order they reached the driver, so
    // "halt" and "comp on" don't disturb a comparison of targets.
    std::vector<std::string> Moves()
    {
        std::lock_guard g(lock);
        std::vector<std::string> m;
        for (const std::string& c : calls)
            if (c.rfind("move ", 0) == 0)
                m.push_back(c);
        return m;
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard g(lock);
        // Returns a copy made under the lock, so the caller can look at it while the worker goes
        // on adding calls.
        return calls;
    }
    static std::string Text(const QLabel* l) { return l->text().toStdString(); }
    int32_t Position()
    {
        TFocuserStatus s;
        // EXPECT is used because ASSERT can't be used in a function that returns a value; a failed
        // query is reported and the test goes on.
        EXPECT_TRUE(panel->GetFocuserStatus(s));
        return s.Position;
    }

    // The worker's waits move this clock on (100 ms of it per 5 ms), and the simulated focuser
    // travels on it.
    TVirtualWaitClock clock{1000, 5000};
    QWidget host, mirror;
    std::unique_ptr<TFocuserPanel> panel;
    // Of these two, only calls is filled through the lock; log is filled by the panel's OnLog
    // callback.
    std::vector<std::string> log, calls;
    std::mutex lock;
};

TEST_F(FocuserPanel, SimulatedFocuserTextsStepsClampAndStop)
{
    ASSERT_EQ(panel->Copies.size(), 2u);
    EXPECT_EQ(Text(panel->PositionLabel), "–");
    EXPECT_FALSE(panel->Copies[0].Move->isEnabled());
    EXPECT_FALSE(panel->AfButton->isEnabled());
    platform::testing::KeepShot(&host, "focuser-panel-disconnected");
    ConnectSim();
    EXPECT_EQ(Text(panel->PositionLabel), "25000 / 50000");
    EXPECT_EQ(Text(panel->Copies[1].Position), "25000 / 50000");
    EXPECT_EQ(panel->StateLabel->palette().color(QPalette::WindowText), platform::ColorToQColor(ThemeColor(tcOk)));
    EXPECT_TRUE(panel->TempLabel->text().endsWith(" °C")) << Text(panel->TempLabel);
    EXPECT_EQ(panel->Copies[0].Target->minimum(), 0);
    EXPECT_EQ(panel->Copies[1].Target->maximum(), 50000);
    // The target spin starts at the current position, so pressing Move right after connecting
    // would ask for no travel.
    EXPECT_EQ(panel->Copies[1].Target->value(), 25000);
    EXPECT_TRUE(panel->TempCompCheck->isEnabled());

    // Quick presses while the focuser moves add up from the commanded target.
    panel->Copies[1].SmallStep->setValue(20); // mirrored; the first copy's sizes count
    panel->Copies[0].LargeStep->setValue(2000);
    EXPECT_EQ(panel->Copies[1].LargeStep->value(), 2000);
    // Button 3 moves out by the large step, button 2 out by the small one and button 1 in by the
    // small one.
    panel->Copies[0].Step[3]->Click();
    // The later presses must fall within the move, or they would add to a resting position and not
    // to the pending target.
    ASSERT_TRUE(Until([&] { return Text(panel->StateLabel) == "moving…"; }));
    EXPECT_EQ(panel->StateLabel->palette().color(QPalette::WindowText), platform::ColorToQColor(ThemeColor(tcBusy)));
    panel->Copies[1].Step[2]->Click();
    panel->Copies[0].Step[1]->Click();
    panel->Copies[0].Step[2]->Click();
    // 25000 + 2000 gives 27000, then + 20, - 20 and + 20 end at 27020. The target is known at
    // once, without a poll.
    EXPECT_EQ(panel->PendingTarget(), 27020);
    // Both conditions are needed: the position alone could match while the focuser is still
    // passing through, and "stopped" alone says nothing about where.
    ASSERT_TRUE(Until([&] { return Text(panel->StateLabel) == "stopped" && Position() == 27020; }));
    // Each press reaches the driver as its own absolute target, and none are merged or dropped,
    // even though the second and fourth are equal.
    EXPECT_EQ(Moves(), (std::vector<std::string>{"move 27000", "move 27020", "move 27000", "move 27020"}));

    // "»" 10 steps below the maximum goes exactly to the maximum.
    panel->MoveTo(49990);
    ASSERT_TRUE(Until([&] { return Text(panel->StateLabel) == "stopped" && Position() == 49990; }, 20000));
    panel->Copies[0].LargeStep->setValue(200);
    // 49990 + 200 would be 50190, so the target is cut to 50000.
    panel->Copies[0].Step[3]->Click();
    EXPECT_EQ(panel->PendingTarget(), 50000);
    ASSERT_TRUE(Until([&] { return Text(panel->StateLabel) == "stopped" && Position() == 50000; }));
    // A direct move is clamped in the same way as a step press.
    panel->MoveTo(60000);
    EXPECT_EQ(panel->PendingTarget(), 50000);

    // Move to the target spin; STOP halts on the way.
    panel->Copies[1].Target->setValue(30000);
    panel->Copies[1].Move->Click();
    ASSERT_TRUE(Until([&] { return Text(panel->StateLabel) == "moving…"; }));
    panel->Copies[0].Stop->Click();
    // The halt reaches the driver through the worker, so it has to be waited for after the click.
    ASSERT_TRUE(Until([&] { return Calls().back() == "halt"; }));
    ASSERT_TRUE(Until([&] { return Text(panel->StateLabel) == "stopped"; }));
    // The move ran down from 50000, so a position above 30000 shows that it ended before the
    // target.
    EXPECT_GT(Position(), 30000);

    // Temperature compensation from the check reaches the driver and the check follows the status.
    panel->TempCompCheck->Click();
    ASSERT_TRUE(Until([&] { return Calls().back() == "comp on"; }));
    platform::testing::KeepShot(&host, "focuser-panel-connected");
    SetNightMode(true);
    platform::testing::KeepShot(&host, "focuser-panel-connected-night");
    // Night mode would otherwise carry over into the next test.
    SetNightMode(false);
    panel->Disconnect();
    EXPECT_EQ(Text(panel->PositionLabel), "–");
    EXPECT_EQ(Text(panel->Copies[0].Position), "–");
}

TEST_F(FocuserPanel, RelativeFocuserAndMoveBy)
{
    ConnectSim(true);
    EXPECT_EQ(Text(panel->PositionLabel), "25000 (relative)");
    // A relative focuser has no fixed end points, so the spin gets a wide range on both sides of
    // zero in place of 0 to the maximum step.
    EXPECT_EQ(panel->Copies[0].Target->minimum(), -10000000);
    EXPECT_EQ(panel->Copies[0].Target->maximum(), 10000000);
    panel->MoveBy(-300);
    // 25000 - 300 gives 24700; the clamp at 0 and the maximum step does not apply here.
    EXPECT_EQ(panel->PendingTarget(), 24700);
    // A move by zero leaves the pending target as it is.
    panel->MoveBy(0);
    EXPECT_EQ(panel->PendingTarget(), 24700);
    ASSERT_TRUE(Until([&] { return Text(panel->StateLabel) == "stopped" && Position() == 24700; }));
}

TEST_F(FocuserPanel, IndiFocuserSimulator)
{
    capture::testing::TIndiServerProcess server({"indi_simulator_focus"});
    ASSERT_TRUE(server.Running()) << server.Error();
    // indiserver runs on its own time: a panel on the real clock in a fresh host.
    panel.reset();
    // The old sections are cleared before the new host is registered, as in SetUp.
    FinalizeSections();
    QWidget realHost;
    realHost.resize(280, 1000);
    RegisterSectionHost(&realHost, "Devices");
    // Without a mirror host the panel has no second copy, so only Copies[0] is used below.
    FocusMirrorHost = nullptr;
    // No clock is passed, so the panel runs in real time like the server.
    panel = std::make_unique<TFocuserPanel>(nullptr, &realHost);
    panel->Connect(
        CreateDeviceFromAddress(3, "indi:127.0.0.1:" + std::to_string(server.Port()) + ":Focuser Simulator"));
    ASSERT_TRUE(Until([&] { return panel->IsConnected() && Text(panel->StateLabel) == "stopped"; }));
    const TFocuserCaps caps = panel->Info().FocuserCaps;
    const int32_t start = Position();
    // The travel range comes from the driver, so the expected text is built from its capabilities
    // and not written out.
    EXPECT_EQ(Text(panel->PositionLabel), FocuserPositionText(caps, start));
    panel->Copies[0].Step[2]->Click(); // out by the small step
    // No settings were loaded, so the small step has its default of 20.
    ASSERT_TRUE(Until([&] { return Text(panel->StateLabel) == "stopped" && Position() == start + 20; }))
        << Text(panel->PositionLabel);
    // The target is absolute: from start + 20 the focuser travels another 100 steps.
    panel->Copies[0].Target->setValue(start + 120);
    panel->Copies[0].Move->Click();
    ASSERT_TRUE(Until([&] { return Text(panel->StateLabel) == "stopped" && Position() == start + 120; }))
        << Text(panel->PositionLabel);
    panel->Disconnect();
    // The host is a local widget and is gone before TearDown runs, so the panel must be destroyed
    // here first.
    panel.reset();
    server.Stop();
}

TEST_F(FocuserPanel, SettingsAndProfileKeysWithClamps)
{
    orvo::testing::TTempDir dir;
    struct TCase
    {
        const char *key, *value;
        int32_t expected;
        // A pointer to member lets one table name the spin box that each key should fill.
        QSpinBox* TFocuserPanel::*spin;
    };
    // Values outside a range land on its nearest end, such as 1 point on 2 and 11 points on 10.
    // Text that is not a number gives 0 for the binning.
    const TCase cases[] = {
        {"AfStep", "0", 1, &TFocuserPanel::AfStep},
        {"AfStep", "2500000", 1000000, &TFocuserPanel::AfStep},
        {"AfPoints", "1", 2, &TFocuserPanel::AfPoints},
        {"AfPoints", "11", 10, &TFocuserPanel::AfPoints},
        {"AfFrames", "0", 1, &TFocuserPanel::AfFrames},
        {"AfFrames", "99", 10, &TFocuserPanel::AfFrames},
        {"AfBacklash", "-5", 0, &TFocuserPanel::AfBacklash},
        {"AfBin", "9", 4, &TFocuserPanel::AfBin},
        {"AfBin", "x", 0, &TFocuserPanel::AfBin},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        platform::TMemIniFile ini(dir.File("in.cfg"));
        ini.WriteString("Focuser", c.key, c.value);
        panel->LoadSettings(ini);
        // unique_ptr has no ->* operator, so the panel is dereferenced before the member pointer
        // is applied.
        EXPECT_EQ(((*panel).*(c.spin))->value(), c.expected);
    }
    platform::TMemIniFile ini(dir.File("in.cfg"));
    // The large step is stored under the key "BigStep".
    ini.SetText("[Focuser]\nSmallStep=0\nBigStep=5000000\nAfExposure=900\nFilterOffsets=1\n");
    panel->LoadSettings(ini);
    EXPECT_EQ(panel->Copies[1].SmallStep->value(), 1);
    EXPECT_EQ(panel->Copies[1].LargeStep->value(), 1000000);
    // The exposure is cut from 900 to its upper limit of 600.
    EXPECT_EQ(panel->AfExposure->value(), 600);
    EXPECT_TRUE(panel->UseFilterOffsets());
    platform::TMemIniFile out(dir.File("out.cfg"));
    panel->SaveSettings(out);
    // Saving writes the clamped value and not the 0 that was loaded. The fallback of -1 would show
    // up if the key were missing.
    EXPECT_EQ(out.ReadInteger("Focuser", "SmallStep", -1), 1);
    // The table above had set this to 10, but a later load without the key brought it to 4:
    // LoadSettings puts an absent key back to its default, while LoadFromProfile keeps the present
    // value.
    EXPECT_EQ(out.ReadInteger("Focuser", "AfPoints", -1), 4);
    EXPECT_TRUE(out.ReadBool("Focuser", "FilterOffsets", false));

    // A profile without "Focuser.AfStep" changes nothing; with it, the keys present are read.
    platform::TMemIniFile profile(dir.File("p.cfg"));
    profile.SetText("[P]\nFocuser.SmallStep=77\nFocuser.AfPoints=6\n");
    // "Focuser.AfStep" decides whether the profile holds focuser settings at all, so the 77 and
    // the 6 are ignored here.
    panel->LoadFromProfile(profile, "P");
    EXPECT_EQ(panel->Copies[0].SmallStep->value(), 1);
    EXPECT_EQ(panel->AfPoints->value(), 4);
    profile.SetText("[P]\nFocuser.AfStep=250\nFocuser.AfPoints=6\nFocuser.FilterOffsets=0\n");
    panel->LoadFromProfile(profile, "P");
    EXPECT_EQ(panel->AfStep->value(), 250);
    EXPECT_EQ(panel->AfPoints->value(), 6);
    EXPECT_EQ(panel->Copies[0].SmallStep->value(), 1); // absent: kept
    EXPECT_FALSE(panel->UseFilterOffsets());
    platform::TMemIniFile saved(dir.File("q.cfg"));
    panel->SaveToProfile(saved, "Q");
    // All nine keys must be written. "Focuser.AfStep" matters most, because a profile without it
    // would be skipped on loading.
    for (const char* key :
         {"Focuser.SmallStep", "Focuser.BigStep", "Focuser.AfStep", "Focuser.AfPoints", "Focuser.AfFrames",
          "Focuser.AfBacklash", "Focuser.AfExposure", "Focuser.AfBin", "Focuser.FilterOffsets"})
        EXPECT_TRUE(saved.ValueExists("Q", key)) << key;
    EXPECT_EQ(saved.ReadInteger("Q", "Focuser.AfStep", -1), 250);
}

TEST_F(FocuserPanel, ControlsDuringARunAndItsChart)
{
    ConnectSim();
    // Without a camera the run refuses with its box and nothing starts.
    bool ready = false;
    // The callback reads the flag by reference, so changing it later lets the same button start a
    // run.
    panel->OnCanAutofocus = [&](TFocuserPanel*) { return ready; };
    QString title, text;
    // The answer is prepared before the click, because the message box holds the click until it is
    // closed.
    test::AnswerBox(title, text);
    panel->AfButton->Click();
    EXPECT_EQ(title, "Autofocus");
    EXPECT_NE(text.indexOf("Autofocus needs a connected camera (live view is started) and stars in the field."), -1)
        << text.toStdString();
    EXPECT_FALSE(panel->AutofocusRunning());
    ready = true;
    std::vector<std::string> camera;
    // Each camera request is kept as binning and on or off, such as "2 on"; the last argument is
    // left out of the record.
    panel->OnSetAfCamera = [&](TFocuserPanel*, int32_t bin, bool on, double)
    { camera.push_back(std::to_string(bin) + (on ? " on" : " off")); };
    panel->AfBin->setValue(2);
    panel->AfButton->Click();
    // The run starts within the click, so no polling is needed before the checks below.
    ASSERT_TRUE(panel->AutofocusRunning());
    EXPECT_EQ(camera, std::vector<std::string>{"2 on"});
    EXPECT_EQ(panel->AfButton->Text(), "Abort autofocus");
    for (TFlatButton* b : panel->Copies[1].Step)
        EXPECT_FALSE(b->isEnabled());
    EXPECT_FALSE(panel->Copies[0].Move->isEnabled());
    EXPECT_FALSE(panel->Copies[0].Target->isEnabled());
    EXPECT_FALSE(panel->AfStep->isEnabled());
    EXPECT_FALSE(panel->AfExposure->isEnabled());
    EXPECT_FALSE(panel->TempCompCheck->isEnabled());
    // STOP has to work during a run, and the autofocus button stays enabled because it now serves
    // as the abort button.
    EXPECT_TRUE(panel->Copies[0].Stop->isEnabled());
    EXPECT_TRUE(panel->AfButton->isEnabled());
    panel->MoveBy(100); // ignored during a run
    // The run begins by moving to its first position; measuring has to wait for the arrival.
    EXPECT_EQ(panel->Run().Phase(), TAfPhase::afMoving);

    // Three points of a V measured through the frame intake, then the chart shows them.
    TQVFrame frame;
    for (int point = 0; point < 3; ++point)
    {
        // Frames are fed only in the measuring phase, after the focuser has reached the next
        // position.
        ASSERT_TRUE(Until([&] { return panel->Run().Phase() == TAfPhase::afMeasure; }, 20000));
        // Two frames complete a point, so six frames give the three points checked below.
        for (int f = 0; f < 2; ++f)
        {
            // The frame is stamped from the panel's own virtual clock; a real time would not be
            // comparable with the times of the run.
            frame.StartTick = clock.TickMs();
            // The measured values are 2.5, 2.0 and 2.5, a V with its lowest point in the middle.
            panel->AfMeasureFrame(frame, 30, 2.0 + 0.5 * std::abs(point - 1));
        }
    }
    EXPECT_EQ(panel->Run().Points().size(), 3u);
    // The run may be measuring or already past the point at this moment, so both texts are
    // accepted.
    EXPECT_TRUE(panel->AfStatus->text().startsWith("Measuring position") ||
                panel->AfStatus->text().startsWith("Position"))
        << panel->AfStatus->text().toStdString();
    host.show();
    platform::testing::KeepShot(panel->AfChart, "focuser-autofocus-chart");
    const QImage shot = panel->AfChart->grab().toImage();
    // The layout is worked out with the same size and scale as the drawn chart, so its coordinates
    // can be used as pixels in the grabbed image.
    const TAfChart c = panel->Run().Chart(panel->AfChart->width(), panel->AfChart->height(), ScalePx(100));
    ASSERT_EQ(c.Points.size(), 3u);
    // The middle of the second point must have the marker colour, which shows that the points were
    // really painted.
    EXPECT_EQ(shot.pixelColor(c.Points[1].X, c.Points[1].Y), platform::ColorToQColor(ThemeColor(tcBusy)));

    // The user aborts: back to the start, the camera gets its own settings back.
    panel->AfButton->Click();
    // The camera is released within the click, before the focuser has travelled back. "0 off" is
    // the request that ends the autofocus settings.
    EXPECT_EQ(camera, (std::vector<std::string>{"2 on", "0 off"}));
    EXPECT_EQ(panel->AfStatus->text().toStdString(),
              "Autofocus aborted (by the user). Returning to the starting position.");
    bool logged = false;
    // The message is searched for within each line, so whatever stands before or after it in the
    // log does not matter.
    for (const std::string& l : log)
        logged = logged || l.find("  Autofocus: Autofocus aborted (by the user).") != std::string::npos;
    EXPECT_TRUE(logged);
    // An aborted run still counts as running until the focuser is back, so the controls stay
    // locked on the way.
    ASSERT_TRUE(Until([&] { return !panel->AutofocusRunning(); }, 20000));
    // 25000 is the position at which the run was started.
    EXPECT_TRUE(Until([&] { return Position() == 25000 && Text(panel->StateLabel) == "stopped"; }));
    EXPECT_TRUE(panel->Copies[0].Move->isEnabled());

    // A disconnect during a run ends it.
    panel->AfButton->Click();
    ASSERT_TRUE(panel->AutofocusRunning());
    // A disconnect can't send the focuser back to the start, so the run ends at once, without a
    // poll.
    panel->Disconnect();
    EXPECT_FALSE(panel->AutofocusRunning());
    EXPECT_EQ(panel->AfStatus->text().toStdString(), "Autofocus aborted – focuser disconnected.");
    // The camera must be released on this path too, or it would keep the autofocus settings.
    EXPECT_EQ(camera.back(), "0 off");
}

} // namespace
} // namespace capture
