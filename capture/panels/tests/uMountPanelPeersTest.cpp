// The mount panel with real peers: indiserver's telescope simulator through the panel's worker
// (its tracking-rate names, the state colours, a guide pulse, a server that dies during a slew), astropy's altitude for
// the below-horizon question and numpy's field rotation, and a centring run of the astrometry panel that steers the
// simulated mount through this panel while the stand-in solver answers from where the simulated optics truly point.

#include "ModalAnswer.h"
#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/devices/uSimDevices.h"
#include "capture/panels/core/uDeviceAddress.h"
#include "capture/panels/uMountPanel.h"
#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/solve/tests/FakeAstap.h"
#include "capture/sky/solve/uPlateSolve.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Graphics.h"
#include "testing/OrvoTesting.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace capture
{
namespace
{

// The reference value the oracle script prints for `args`.
double Oracle(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{orvo::testing::Python(),
                                  orvo::testing::SourcePath("capture/panels/tests/mount_oracle.py")};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = orvo::testing::RunTool(argv, {}, 60000);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    double v = NAN;
    EXPECT_TRUE(platform::TryStrToFloat(platform::Trim(r.Output), v)) << r.Output;
    return v;
}

std::string Num(double v)
{
    return platform::FormatGeneral(v, 17);
}

QColor LabelColour(const QLabel* l)
{
    return l->palette().color(QPalette::WindowText);
}

QColor Theme(TThemeColor c)
{
    return platform::ColorToQColor(ThemeColor(c));
}

// Answers the next message box with the button whose caption starts with `caption`, keeping its texts.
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
            for (QAbstractButton* b : modal->findChildren<QAbstractButton*>())
                if (QString(b->text()).remove('&').startsWith(caption, Qt::CaseInsensitive))
                {
                    b->click();
                    return;
                }
            ADD_FAILURE() << "no button " << caption.toStdString();
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->reject();
        });
}

class MountPanelPeers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FinalizeSections();
        host.resize(280, 1100);
        RegisterSectionHost(&host, "Mount");
        MountMirrorHost = nullptr;
    }
    void TearDown() override
    {
        panel.reset();
        FinalizeSections();
    }
    // Polls like the main timer until the condition holds (bounded by real time: the machine is
    // loaded and indiserver's simulator answers at its own pace).
    template <class F> bool Until(F done, int ms = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
        {
            panel->PollWorker();
            if (done())
                return true;
            QTest::qWait(10);
        }
        panel->PollWorker();
        return done();
    }
    std::string Value(size_t i) { return panel->Values[i]->text().toStdString(); }

    QWidget host;
    std::unique_ptr<TMountPanel> panel;
};

TEST_F(MountPanelPeers, IndiTelescopeSimulator)
{
    capture::testing::TIndiServerProcess server({"indi_simulator_telescope"});
    ASSERT_TRUE(server.Running()) << server.Error();
    panel = std::make_unique<TMountPanel>(nullptr, &host);
    panel->Connect(
        CreateDeviceFromAddress(1, "indi:127.0.0.1:" + std::to_string(server.Port()) + ":Telescope Simulator"));
    ASSERT_TRUE(Until([&] { return panel->IsConnected(); }));
    const TMountCaps caps = panel->GetMountCaps();

    // The kinds follow the simulator's own rate names, each the first name of its kind.
    const std::array<int32_t, 4> kinds = RatesOfKinds(caps.TrackingRateNames);
    EXPECT_EQ(panel->RateOfKind(), kinds);
    ASSERT_GE(kinds[0], 0);
    EXPECT_EQ(ClassifyTrackRate(caps.TrackingRateNames[size_t(kinds[0])]), int32_t(TTrackKind::tkSidereal));
    EXPECT_EQ(panel->TrackRateCombo->count(), int(caps.TrackingRateNames.size()));

    panel->Worker()->Command(TDevCmdKind::dcUnpark);
    ASSERT_TRUE(Until([&] { return Value(5) != "parked" && Value(5) != "–"; })) << Value(5);
    if (!panel->TrackCheck->isChecked())
        panel->TrackCheck->click();
    ASSERT_TRUE(Until([&] { return Value(5) == "tracking"; })) << Value(5);
    EXPECT_EQ(LabelColour(panel->Values[5]), Theme(TThemeColor::tcOk));
    EXPECT_TRUE(panel->Copies[0].TrackingLabel->text().startsWith("Tracking: ")) << Value(5);
    EXPECT_EQ(panel->GuideRateLabel->text().toStdString(),
              GuideRateText(true, caps.CanPulseGuide, caps.GuideRateRA, caps.GuideRateDec));

    // A north pulse of 3 s moves the declination by about the guide rate times its length.
    ASSERT_TRUE(caps.CanPulseGuide);
    ASSERT_TRUE(std::isfinite(caps.GuideRateDec));
    TMountStatus before;
    ASSERT_TRUE(Until([&] { return panel->GetMountStatus(before); }));
    panel->PulseLength->setValue(3000);
    ASSERT_TRUE(panel->Pulse[0]->isEnabled());
    panel->Pulse[0]->Click();
    EXPECT_TRUE(Until([&] { return panel->Worker()->IsPulseGuiding(); }, 5000));
    ASSERT_TRUE(Until([&] { return !panel->Worker()->IsPulseGuiding(); }));
    // indiserver's simulator reports the position at its own pace: wait (bounded) for the report
    // that shows the move, then check its size.
    TMountStatus after;
    const double expected = caps.GuideRateDec * 3.0;
    const auto moved = [&] { return std::fabs(after.Declination - before.Declination); };
    Until([&] { return panel->GetMountStatus(after) && moved() >= 0.65 * expected; }, 10000);
    ASSERT_TRUE(panel->GetMountStatus(after));
    EXPECT_NEAR(moved(), expected, 0.35 * expected) << "guide rate " << caps.GuideRateDec << " deg/s";

    // STOP while slewing: the simulator reports it stopped.
    const double dec = std::clamp(after.Declination + 20, -80.0, 80.0);
    panel->GoTo(after.RightAscension, dec);
    ASSERT_TRUE(Until([&] { return Value(5) == "slewing…"; })) << Value(5);
    EXPECT_EQ(LabelColour(panel->Values[5]), Theme(TThemeColor::tcBusy));
    panel->Copies[0].Stop->Click();
    EXPECT_TRUE(Until([&] { return Value(5) != "slewing…"; })) << Value(5);

    // The server dies during a slew: the panel keeps polling without a crash, and the disconnect
    // returns to idle.
    panel->GoTo(after.RightAscension, std::clamp(after.Declination - 20, -80.0, 80.0));
    ASSERT_TRUE(Until([&] { return Value(5) == "slewing…"; })) << Value(5);
    server.Kill();
    Until([] { return false; }, 1500);
    panel->Disconnect();
    EXPECT_FALSE(panel->IsConnected());
    EXPECT_EQ(panel->StateLabel()->text(), "Not connected.");
    EXPECT_EQ(Value(0), "–");
}

TEST_F(MountPanelPeers, HorizonQuestionAltitudeAndFieldRotationAgainstAstropy)
{
    panel = std::make_unique<TMountPanel>(nullptr, &host);
    panel->Connect(std::make_unique<TSimMount>());
    ASSERT_TRUE(Until([&] { return panel->IsConnected(); }));
    panel->Worker()->Command(TDevCmdKind::dcUnpark);
    ASSERT_TRUE(Until([&] { return Value(5) != "parked" && Value(5) != "–"; }));
    TMountStatus s;
    ASSERT_TRUE(panel->GetMountStatus(s));

    // A target of the date 9 h west of the meridian, low in the south: below the horizon.
    const double ra = NormHours(s.SiderealTime - 9), dec = -30;
    panel->Copies[0].RaEdit->setText(QString::fromStdString(FormatRAPlain(ra)));
    panel->Copies[0].DecEdit->setText(QString::fromStdString(FormatDecPlain(dec)));
    double raField = 0, decField = 0;
    ASSERT_TRUE(ParseRA(panel->Copies[0].RaEdit->text().toStdString(), raField));
    ASSERT_TRUE(ParseDec(panel->Copies[0].DecEdit->text().toStdString(), decField));
    QString text;
    AnswerWith("No", &text);
    const double utc = SystemSimClock().UtcNow();
    panel->Copies[0].GoTo->Click();
    const int at = text.indexOf("altitude ");
    ASSERT_NE(at, -1) << text.toStdString();
    double shown = 0;
    ASSERT_TRUE(platform::TryStrToFloat(text.mid(at + 9, text.indexOf("°", at) - at - 9).toStdString(), shown))
        << text.toStdString();
    const double truth =
        Oracle({"altitude", Num(kSimLatitude), Num(kSimLongitude), Num(utc + 2415018.5), Num(raField), Num(decField)});
    ASSERT_LT(truth, 0);
    // The text rounds to 0.1°; mean sidereal time and a position without nutation and aberration
    // stay within a few hundredths of a degree of astropy's.
    EXPECT_NEAR(shown, truth, 0.1);

    // Alt-az by choice: the label's rate is numpy's for the status it was written from.
    panel->TypeCombo->setCurrentIndex(2);
    ASSERT_TRUE(Until([&] { return panel->Values[6]->text().endsWith("°/min"); })) << Value(6);
    ASSERT_TRUE(panel->GetMountStatus(s));
    const double rate = Oracle({"rotation", Num(s.Altitude), Num(s.Azimuth), Num(kSimLatitude)});
    double label = 0;
    ASSERT_TRUE(platform::TryStrToFloat(Value(6).substr(0, Value(6).find("°")), label)) << Value(6);
    EXPECT_NEAR(label, rate, 0.0006);
}

// The stand-in solver's answer for the frame taken now: the simulated optics' true direction
// (of the date, turned to J2000 for the clock's date) as the WCS of a 200 × 150 frame.
void WriteTruePointing(TSimClock& clock)
{
    double ra = SimMountRA.load(), dec = SimMountDec.load();
    Precess(ra, dec, JulianDateFromDateTime(clock.UtcNow()), kJ2000);
    const double s = 20.0 / 3600;
    const std::string ini = "PLTSOLVD=T\nCRPIX1=100.5\nCRPIX2=75.5\nCRVAL1=" + Num(ra * 15) + "\nCRVAL2=" + Num(dec) +
                            "\nCD1_1=" + Num(-s) + "\nCD1_2=0\nCD2_1=0\nCD2_2=" + Num(-s) + "\n";
    orvo::testing::WriteTextFile(SolveTempFolder() + "solve.fits.case", nlohmann::json{{"ini", ini}}.dump());
}

TEST_F(MountPanelPeers, SolvePanelCentresTheSimulatedMountThroughThisPanel)
{
    TVirtualWaitClock clock(1000, 5000);
    capture::test::TFakeAstap astap;
    QWidget side;
    side.resize(ScalePx(300), ScalePx(900));
    RegisterSectionHost(&side, "SolveSide");
    panel = std::make_unique<TMountPanel>(nullptr, &host, clock);
    panel->Connect(std::make_unique<TSimMount>(clock));
    ASSERT_TRUE(Until([&] { return panel->IsConnected() && Value(5) == "parked"; }));
    auto solve = std::make_unique<TSolvePanel>(nullptr, &side, panel.get(), nullptr, clock);
    solve->AstapPathEdit->setText(QString::fromStdString(astap.Program()));
    solve->SettleSpin->setValue(1);
    solve->AccuracySpin->setValue(0.5);

    // A target well up in the west; the simulated mount starts parked with a pointing error of
    // some 3', which only a sync removes.
    TMountStatus s;
    ASSERT_TRUE(panel->GetMountStatus(s));
    double ra = NormHours(s.SiderealTime - 1.5), dec = 40;
    Precess(ra, dec, JulianDateFromDateTime(clock.UtcNow()), kJ2000);
    solve->GotoAndCenter(true, ra, dec);
    ASSERT_TRUE(solve->IsBusy()) << solve->StatusLabel->text().toStdString();
    int32_t frames = 0;
    for (int i = 0; i < 20000 && solve->IsBusy(); ++i)
    {
        clock.Advance(250);
        panel->PollWorker();
        solve->Tick();
        if (solve->WaitingForFrame())
        {
            TQVFrame f;
            f.SetSize(200, 150, 1);
            std::fill(f.Pixels.begin(), f.Pixels.begin() + f.SampleCount(), uint16_t(1000));
            f.StartTick = clock.TickMs();
            f.Exposure = 0.5;
            WriteTruePointing(clock);
            solve->SolveFrame(f);
            frames += solve->Core().Step() == TSolveStep::ssSolving;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    panel->PollWorker();
    const std::string status = solve->StatusLabel->text().toStdString();
    EXPECT_FALSE(solve->IsBusy()) << status;
    EXPECT_TRUE(solve->Centering().Centred()) << status;
    EXPECT_GE(frames, 2) << status; // a solve, the sync and the corrected slew, then the check
    double trueRA = SimMountRA.load(), trueDec = SimMountDec.load();
    Precess(trueRA, trueDec, JulianDateFromDateTime(clock.UtcNow()), kJ2000);
    EXPECT_LT(AngularSeparationDeg(trueRA, trueDec, ra, dec) * 60, 0.5) << status;
    solve.reset();
    panel->Disconnect();
}

} // namespace
} // namespace capture
