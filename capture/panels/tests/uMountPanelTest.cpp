// The mount panel against the built-in simulated mount through its worker: the value labels and
// state texts, the tracking kinds from the driver's rate names, the programmatic GoTo of a parked
// mount, manual motion (one start and one stop per press, the N/S reversal, the release safety,
// STOP), the below-horizon question, the guide-rate texts, the [Mount] settings with clamps, the
// buttons that reach the driver (Current, Sync, pulses, home, park and its pending check), a
// picked object precessed into both copies, night screenshots and a disconnect during a slew.

#include "capture/panels/uMountPanel.h"

#include "ModalAnswer.h"
#include "capture/devices/uSimDevices.h"
#include "capture/panels/core/uDeviceWorker.h"
#include "capture/pipeline/uWaitPump.h"
#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/ui/uObjectPicker.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>
#include <mutex>

namespace capture
{
namespace
{

// The simulated mount with a record of the calls that reach the driver.
class TRecordingMount : public TSimMount
{
public:
    explicit TRecordingMount(std::vector<std::string>* calls, std::mutex* lock) : calls_(calls), lock_(lock) {}
    void MoveAxis(TMoveDir dir, bool on, int32_t rate) override
    {
        Note("move " + std::to_string(int(dir)) + (on ? " on" : " off"));
        TSimMount::MoveAxis(dir, on, rate);
    }
    void AbortSlew() override
    {
        Note("abort");
        TSimMount::AbortSlew();
    }
    void SetTracking(bool on) override
    {
        Note(on ? "track on" : "track off");
        TSimMount::SetTracking(on);
    }
    void Unpark() override
    {
        Note("unpark");
        TSimMount::Unpark();
    }
    void SlewTo(double ra, double dec) override
    {
        Note("slew");
        TSimMount::SlewTo(ra, dec);
    }
    void SyncTo(double ra, double dec) override
    {
        Note("sync " + FormatRAPlain(ra) + " " + FormatDecPlain(dec));
        TSimMount::SyncTo(ra, dec);
    }
    void Park() override
    {
        Note("park");
        TSimMount::Park();
    }
    void FindHome() override
    {
        Note("home");
        TSimMount::FindHome();
    }
    void PulseGuide(TMoveDir dir, int32_t ms) override
    {
        Note("pulse " + std::to_string(int(dir)) + " " + std::to_string(ms));
        TSimMount::PulseGuide(dir, ms);
    }

private:
    void Note(const std::string& s)
    {
        std::lock_guard g(*lock_);
        calls_->push_back(s);
    }
    std::vector<std::string>* calls_;
    std::mutex* lock_;
};

// Answers the next message box with the button whose caption starts with `caption`.
void AnswerWith(const QString& caption, QString* text = nullptr)
{
    test::OnNextModal(
        [caption, text](QWidget* modal)
        {
            if (text)
                for (QLabel* l : modal->findChildren<QLabel*>())
                    *text += l->text() + "\n";
            for (TFlatButton* b : modal->findChildren<TFlatButton*>())
                if (QString(b->Text()).remove('&').startsWith(caption, Qt::CaseInsensitive))
                {
                    b->Click();
                    return;
                }
            // The day-mode box is the platform's message box.
            for (QAbstractButton* b : modal->findChildren<QAbstractButton*>())
                if (QString(b->text()).remove('&').startsWith(caption, Qt::CaseInsensitive))
                {
                    b->click();
                    return;
                }
            ADD_FAILURE() << "no button " << caption.toStdString();
            for (TFlatButton* b : modal->findChildren<TFlatButton*>())
                ADD_FAILURE() << b->Text().toStdString();
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->reject();
        });
}

class MountPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FinalizeSections();
        host.resize(280, 900);
        mirror.resize(280, 600);
        RegisterSectionHost(&host, "Mount");
        RegisterSectionHost(&mirror, "Capture");
        MountMirrorHost = &mirror;
        panel = std::make_unique<TMountPanel>(nullptr, &host, clock);
        panel->LeftButtonDown = [this] { return leftDown; };
        panel->OnLog = [this](TDevicePanelBase*, const std::vector<std::string>& l)
        { log.insert(log.end(), l.begin(), l.end()); };
    }
    void TearDown() override
    {
        panel.reset();
        MountMirrorHost = nullptr;
        FinalizeSections();
    }
    void ConnectSim()
    {
        panel->Connect(std::make_unique<TRecordingMount>(&calls, &lock));
        Until([&] { return panel->IsConnected(); });
        ASSERT_TRUE(panel->IsConnected());
    }
    // Polls like the main timer until the condition holds (bounded, about 4 s).
    template <class F> void Until(F done)
    {
        for (int i = 0; i < 400 && !done(); ++i)
        {
            panel->PollWorker();
            QTest::qWait(10);
        }
        panel->PollWorker();
    }
    // Lets `ms` of the worker's clock pass, polling like the main timer: a command the panel had
    // sent by then has reached the driver (bounded in real time).
    void Pass(int64_t ms)
    {
        const uint64_t until = clock.TickMs() + uint64_t(ms);
        Until([&] { return clock.TickMs() >= until; });
        ASSERT_GE(clock.TickMs(), until);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard g(lock);
        return calls;
    }
    void ClearCalls()
    {
        std::lock_guard g(lock);
        calls.clear();
    }
    std::string Value(size_t i) { return panel->Values[i]->text().toStdString(); }

    // The worker's waits move this clock on (100 ms of it per 5 ms); the simulated mount keeps
    // the real one.
    TVirtualWaitClock clock{1000, 5000};
    QWidget host, mirror;
    std::unique_ptr<TMountPanel> panel;
    std::vector<std::string> log, calls;
    std::mutex lock;
    bool leftDown = true;
};

TEST_F(MountPanel, ConnectedValuesKindsAndProgrammaticGoTo)
{
    EXPECT_EQ(panel->GuideRateLabel->text().toStdString(), "–");
    for (QLabel* v : panel->Values)
        EXPECT_EQ(v->text().toStdString(), "–");
    ASSERT_EQ(panel->Copies.size(), 2u);
    ConnectSim();
    Until([&] { return Value(5) == "parked"; });
    EXPECT_EQ(Value(5), "parked");
    EXPECT_NE(Value(0), "–");
    EXPECT_NE(Value(1), "–");
    EXPECT_NE(Value(2), "–");
    EXPECT_NE(Value(3).find(" / "), std::string::npos);
    EXPECT_EQ(Value(6), "equatorial");
    EXPECT_EQ(panel->RateOfKind(), (std::array<int32_t, 4>{0, 2, 1, -1})); // sidereal, lunar, solar
    EXPECT_EQ(panel->GuideRateLabel->text().toStdString(),
              GuideRateText(true, true, panel->Info().MountCaps.GuideRateRA, panel->Info().MountCaps.GuideRateDec));
    EXPECT_TRUE(panel->Copies[0].Park->isChecked());
    EXPECT_TRUE(panel->Copies[1].Park->isChecked());
    EXPECT_FALSE(panel->Copies[0].GoTo->isEnabled()); // parked
    EXPECT_TRUE(panel->UnparkBtn->isEnabled());
    EXPECT_TRUE(mirror.findChildren<QLineEdit*>().front()->isVisible() || !mirror.isVisible());

    ClearCalls();
    panel->GoTo(5.5, 20.0);
    Until([&] { return Calls().size() >= 3; });
    EXPECT_EQ(Calls(), (std::vector<std::string>{"unpark", "track on", "slew"}));
    EXPECT_EQ(panel->Copies[1].RaEdit->text().toStdString(), FormatRAPlain(5.5));
    EXPECT_EQ(panel->Copies[1].DecEdit->text().toStdString(), FormatDecPlain(20.0));
    Until([&] { return Value(5) != "parked" && !panel->Copies[0].Park->isChecked(); });
    EXPECT_TRUE(panel->Copies[0].GoTo->isEnabled());
    platform::testing::KeepShot(&host, "mount-panel-connected");

    panel->Disconnect();
    for (QLabel* v : panel->Values)
        EXPECT_EQ(v->text().toStdString(), "–");
    EXPECT_EQ(panel->GuideRateLabel->text().toStdString(), "–");
    EXPECT_FALSE(panel->Copies[0].Park->isChecked());
    EXPECT_EQ(panel->Copies[0].TrackingLabel->text().toStdString(), "Tracking: –");
    platform::testing::KeepShot(&host, "mount-panel-disconnected");
}

TEST_F(MountPanel, ManualMotionReversalReleaseSafetyAndStop)
{
    ConnectSim();
    panel->Worker()->Command(TDevCmdKind::dcUnpark);
    Until([&] { return Value(5) != "parked" && Value(5) != "–"; });
    host.show();
    panel->Copies[1].ReverseNS->setChecked(true); // mirrored into the first copy
    EXPECT_TRUE(panel->Copies[0].ReverseNS->isChecked());
    ClearCalls();
    TFlatButton* north = panel->Copies[0].Dir[0];
    ASSERT_TRUE(north->isEnabled());
    QTest::mousePress(north, Qt::LeftButton);
    QTest::mouseRelease(north, Qt::LeftButton);
    Until([&] { return Calls().size() >= 2; });
    EXPECT_EQ(Calls(), (std::vector<std::string>{"move 1 on", "move 1 off"})); // north reversed to south

    // Released outside the button: the next tick stops the motion.
    ClearCalls();
    QTest::mousePress(panel->Copies[0].Dir[2], Qt::LeftButton);
    leftDown = false;
    Until([&] { return Calls().size() >= 2; });
    EXPECT_EQ(Calls(), (std::vector<std::string>{"move 2 on", "move 2 off"}));
    leftDown = true;

    // STOP aborts without a stop command of its own.
    ClearCalls();
    panel->MotionDown(3);
    panel->Copies[0].Stop->Click();
    Until([&] { return Calls().size() >= 2; });
    EXPECT_EQ(Calls(), (std::vector<std::string>{"move 3 on", "abort"}));
    panel->MotionUp(); // nothing left to stop
    Pass(3 * TDeviceWorker::kWaitMs);
    EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(MountPanel, BelowHorizonAsksAndBadFieldsWarn)
{
    ConnectSim();
    panel->Worker()->Command(TDevCmdKind::dcUnpark);
    Until([&] { return Value(5) != "parked" && Value(5) != "–"; });
    const double lat = panel->Info().MountCaps.SiteLatitude;
    // A declination that never rises at the site.
    const double dec = lat >= 0 ? -(90 - lat) - 10 : (90 + lat) + 10;
    panel->Copies[0].RaEdit->setText("05 00 00");
    panel->Copies[0].DecEdit->setText(QString::fromStdString(FormatDecPlain(dec)));
    EXPECT_EQ(panel->Copies[1].DecEdit->text(), panel->Copies[0].DecEdit->text());
    ClearCalls();
    QString text;
    AnswerWith("No", &text);
    panel->Copies[0].GoTo->Click();
    EXPECT_NE(text.indexOf("below the horizon"), -1) << text.toStdString();
    Pass(3 * TDeviceWorker::kWaitMs);
    EXPECT_TRUE(Calls().empty());
    AnswerWith("Yes");
    panel->Copies[0].GoTo->Click();
    Until([&] { return !Calls().empty() && Calls().back() == "slew"; });
    ASSERT_FALSE(Calls().empty());
    EXPECT_EQ(Calls().back(), "slew"); // the worker's own tracking step may come first
    for (const std::string& c : Calls())
        EXPECT_NE(c, "unpark");

    text.clear();
    panel->Copies[0].RaEdit->setText(QString(10000, 'x'));
    AnswerWith("OK", &text);
    panel->Copies[0].GoTo->Click();
    EXPECT_NE(text.indexOf("Invalid right ascension"), -1);
    panel->Copies[0].RaEdit->setText("05 00 00");
    panel->Copies[0].DecEdit->setText("north");
    text.clear();
    AnswerWith("OK", &text);
    panel->Copies[0].Sync->Click();
    EXPECT_NE(text.indexOf("Invalid declination: \"north\""), -1);
}

TEST_F(MountPanel, SettingsWithClamps)
{
    orvo::testing::TTempDir dir;
    struct TCase
    {
        const char* type;
        int32_t mountType;
    };
    for (const TCase c : {TCase{"9", 2}, TCase{"-3", 0}, TCase{"1", 1}, TCase{"x", 0}})
    {
        platform::TMemIniFile ini(dir.File("in.cfg"));
        ini.WriteString("Mount", "Type", c.type);
        ini.WriteString("Mount", "ReverseEW", "1");
        ini.WriteString("Mount", "GotoRA", "12 00 00");
        panel->LoadSettings(ini);
        EXPECT_EQ(panel->MountType, c.mountType) << c.type;
        EXPECT_EQ(panel->TypeCombo->currentIndex(), c.mountType);
        EXPECT_TRUE(panel->Copies[1].ReverseEW->isChecked());
        EXPECT_EQ(panel->Copies[1].RaEdit->text(), "12 00 00");
    }
    platform::TMemIniFile out(dir.File("out.cfg"));
    panel->SaveSettings(out);
    EXPECT_EQ(out.ReadInteger("Mount", "Type", -1), 0);
    EXPECT_TRUE(out.ReadBool("Mount", "ReverseEW", false));
    EXPECT_FALSE(out.ReadBool("Mount", "ReverseNS", true));
    EXPECT_EQ(out.ReadInteger("Mount", "MoveRate", -1), 3);
    EXPECT_EQ(out.ReadString("Mount", "GotoRA", ""), "12 00 00");

    // Alt-az by choice with an equatorial driver: the note and the field-rotation rate.
    panel->TypeCombo->setCurrentIndex(2);
    ConnectSim();
    bool noted = false;
    for (const std::string& l : log)
        noted = noted || l.find("Mount: Mount in alt-az mode") != std::string::npos;
    EXPECT_TRUE(noted);
    Until([&] { return panel->Values[6]->text().endsWith("°/min"); });
    EXPECT_TRUE(panel->Values[6]->text().endsWith("°/min")) << Value(6);

    // Profile keys: only the keys present are set; a move rate outside the list is kept, not selected.
    struct TProfileCase
    {
        const char* text;
        bool ns, ew;
        int32_t selected, saved;
    };
    const int32_t count = panel->Copies[0].MoveRate->count();
    ASSERT_GT(count, 2);
    panel->Copies[0].ReverseEW->setChecked(false);
    const TProfileCase cases[] = {
        {"[P]\nMount.MoveRate=1\n", false, false, 1, 1},
        {"[P]\nMount.ReverseNS=1\nMount.MoveRate=500\n", true, false, 1, 500},
        {"[P]\nMount.ReverseEW=1\n", true, true, 1, 500},
        {"[P]\nMount.MoveRate=2\nMount.ReverseNS=0\n", false, true, 2, 2},
    };
    for (const TProfileCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        orvo::testing::WriteTextFile(dir.File("p.cfg"), c.text);
        platform::TMemIniFile profile(dir.File("p.cfg"));
        panel->LoadFromProfile(profile, "P");
        EXPECT_EQ(panel->Copies[1].ReverseNS->isChecked(), c.ns);
        EXPECT_EQ(panel->Copies[1].ReverseEW->isChecked(), c.ew);
        EXPECT_EQ(panel->Copies[1].MoveRate->currentIndex(), c.selected);
        EXPECT_EQ(panel->SavedMoveRate(), c.saved);
    }
    platform::TMemIniFile saved(dir.File("q.cfg"));
    panel->SaveToProfile(saved, "Q");
    EXPECT_EQ(saved.ReadInteger("Q", "Mount.MoveRate", -1), 2);
    EXPECT_TRUE(saved.ReadBool("Q", "Mount.ReverseEW", false));
    EXPECT_FALSE(saved.ReadBool("Q", "Mount.ReverseNS", true));
}

TEST_F(MountPanel, ButtonsReachTheDriver)
{
    ConnectSim();
    Until([&] { return Value(5) == "parked"; });
    // Unpark, then the park check: Cancel sets it back and sends nothing; OK parks, and the check
    // stays set while the status still shows the mount unparked.
    ClearCalls();
    panel->UnparkBtn->Click();
    Until([&] { return Value(5) != "parked" && !panel->Copies[0].Park->isChecked(); });
    EXPECT_EQ(Calls(), std::vector<std::string>{"unpark"});
    ClearCalls();
    AnswerWith("Cancel");
    panel->Copies[1].Park->click();
    EXPECT_FALSE(panel->Copies[0].Park->isChecked());
    EXPECT_FALSE(panel->ParkPending.Pending);
    Pass(3 * TDeviceWorker::kWaitMs);
    EXPECT_TRUE(Calls().empty());

    // "Current" takes the mount's position; Sync asks first and syncs on OK.
    panel->Copies[0].Current->Click();
    TMountStatus s;
    ASSERT_TRUE(panel->GetMountStatus(s));
    EXPECT_EQ(panel->Copies[1].RaEdit->text().toStdString(), FormatRAPlain(s.RightAscension));
    panel->Copies[0].RaEdit->setText("06 00 00");
    panel->Copies[0].DecEdit->setText("+20 00 00");
    QString text;
    AnswerWith("OK", &text);
    panel->Copies[0].Sync->Click();
    EXPECT_NE(text.indexOf("Set the mount position to RA 06h 00m 00.0s, Dec +20° 00′ 00″?"), -1) << text.toStdString();
    Until([&] { return !Calls().empty() && Calls().back().rfind("sync", 0) == 0; });
    ASSERT_FALSE(Calls().empty());
    EXPECT_EQ(Calls().back(), "sync 06 00 00.0 +20 00 00"); // the worker's own tracking step may come first

    // A guide pulse of the spin's length per button; home.
    ClearCalls();
    panel->PulseLength->setValue(300);
    panel->Pulse[2]->Click();
    panel->HomeBtn->Click();
    Until([&] { return Calls().size() >= 2; });
    const std::vector<std::string> calls = Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ((std::vector<std::string>(calls.begin(), calls.begin() + 2)),
              (std::vector<std::string>{"pulse 2 300", "home"})); // the simulator's home unparks itself
    // Home slews to the park position: STOP ends it.
    Until([&] { return Value(5) == "slewing…"; });
    panel->Copies[0].Stop->Click();
    Until([&] { return !panel->Worker()->IsPulseGuiding() && Value(5) != "slewing…"; });
    EXPECT_EQ(Calls().back(), "abort");

    // Park from the check: pending while the status still shows the mount unparked on its way,
    // the checks kept set; STOP ends the pending, and the checks follow the status again.
    ClearCalls();
    AnswerWith("OK");
    panel->Copies[0].Park->click();
    EXPECT_TRUE(panel->ParkPending.Pending);
    EXPECT_TRUE(panel->Copies[1].Park->isChecked());
    Until([&] { return !Calls().empty() && Value(5) == "slewing…"; });
    EXPECT_EQ(Calls(), std::vector<std::string>{"park"});
    EXPECT_TRUE(panel->ParkPending.Pending);
    EXPECT_TRUE(panel->Copies[0].Park->isChecked());
    EXPECT_TRUE(panel->ParkBtn->isEnabled()); // not parked yet
    panel->StopMotion();
    EXPECT_FALSE(panel->ParkPending.Pending);
    Until([&] { return !panel->Copies[0].Park->isChecked(); });
    EXPECT_FALSE(panel->Copies[1].Park->isChecked());
}

TEST_F(MountPanel, PickedObjectPrecessedIntoBothCopies)
{
    ConnectSim();
    std::vector<std::string> picked;
    panel->OnObjectPicked = [&](TMountPanel*, const TSkyObject& o) { picked.push_back(o.Name); };
    TSkyObject m42;
    m42.Name = "M 42 / NGC 1976";
    m42.RaHours = 5.5881;
    m42.DecDeg = -5.3911;
    panel->Copies[1].Picker->SelectObject(m42);
    EXPECT_EQ(picked, std::vector<std::string>{"M 42 / NGC 1976"});
    double ra = m42.RaHours, dec = m42.DecDeg, raField = 0, decField = 0;
    PrecessJ2000ToNow(ra, dec);
    ASSERT_TRUE(ParseRA(panel->Copies[0].RaEdit->text().toStdString(), raField));
    ASSERT_TRUE(ParseDec(panel->Copies[0].DecEdit->text().toStdString(), decField));
    EXPECT_EQ(panel->Copies[0].RaEdit->text(), panel->Copies[1].RaEdit->text());
    EXPECT_LT(AngularSeparationDeg(ra, dec, raField, decField) * 3600, 1.0);
    EXPECT_GT(AngularSeparationDeg(m42.RaHours, m42.DecDeg, raField, decField) * 60, 5.0); // truly precessed
    // The picker asks the panel for the site: the simulated mount's.
    double lat = 0, lon = 0;
    EXPECT_TRUE(panel->Copies[0].Picker->OnSiteQuery(lat, lon));
    EXPECT_EQ(lat, kSimLatitude);
    Until([&] { return SiteLat == kSimLatitude; });
    EXPECT_EQ(SiteLon, kSimLongitude); // published for the object search

    host.show();
    QApplication::setActiveWindow(&host);
    panel->FocusObjectSearch();
    EXPECT_TRUE(panel->Copies[0].Picker->SearchBox->hasFocus() ||
                panel->Copies[0].Picker->SearchBox->lineEdit()->hasFocus());
}

TEST_F(MountPanel, NightShotsAndADisconnectDuringASlew)
{
    SetNightMode(true);
    platform::testing::KeepShot(&host, "mount-panel-disconnected-night");
    ConnectSim();
    panel->Worker()->Command(TDevCmdKind::dcUnpark);
    Until([&] { return Value(5) != "parked" && Value(5) != "–"; });
    platform::testing::KeepShot(&host, "mount-panel-connected-night");
    SetNightMode(false);
    TMountStatus s;
    ASSERT_TRUE(panel->GetMountStatus(s));
    panel->GoTo(NormHours(s.RightAscension + 3), 60);
    Until([&] { return Value(5) == "slewing…"; });
    EXPECT_EQ(Value(5), "slewing…");
    panel->Disconnect();
    EXPECT_FALSE(panel->IsConnected());
    EXPECT_EQ(Value(5), "–");
    EXPECT_FALSE(panel->Copies[0].GoTo->isEnabled());
    panel->GoTo(1, 1); // nothing to steer: no crash, nothing queued
    panel->StopMotion();
}

} // namespace
} // namespace capture
