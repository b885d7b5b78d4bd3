/*
 * Tests the sensor analysis dialog and its helpers for parsing gains and formatting results,
 * without a camera. A fake host stands in for the main window and records what the dialog asks of
 * it: live mode, frame count, sinks and log text. No frames arrive, so a run does not advance by
 * itself; tests call the click handlers, write the engine's state, counters or results directly,
 * then call Refresh or UpdateButtons to bring the controls in line. Theme, screen scale and last
 * folder are globals shared between tests, so whatever a test changes has to be put back.
 */
#include "capture/panels/uSensorDlg.h"

#include "capture/toolkit/uFileDlg.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatNight.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Exception.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/CommaLocale.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::TTempDir;

// The main window as the analysis sees it: a camera that is always there, frames never come.
class TFakeHost : public TSensorHost
{
public:
    // Time stands still at 1000 ms unless a test changes Now, so nothing that waits for this clock
    // can expire on its own.
    uint64_t NowMs() override { return Now; }
    void Log(const std::string& text) override { Logged.push_back(text); }
    bool CanStart(std::string& message) override
    {
        // An empty Refusal means the start is allowed; any other text both refuses it and becomes
        // the message shown to the user.
        message = Refusal;
        return Refusal.empty();
    }
    bool IsLive() override { return Live; }
    void StartLive() override { Live = true; }
    void SetFrameCount(int32_t n) override { FrameCount = n; }
    void ApplySettings(int32_t, double) override {}
    double ClampExposure(double seconds) override { return seconds; }
    // Only the balance is kept: 1 during a run and 0 afterwards shows that the dialog took its
    // sink back.
    void AddSink(TFrameSink*) override { ++Sinks; }
    void RemoveSink(TFrameSink*) override { --Sinks; }

    uint64_t Now = 1000;
    std::string Refusal;
    bool Live = false;
    int32_t FrameCount = -1;
    int32_t Sinks = 0;
    std::vector<std::string> Logged;
};

// Runs `act` on the next modal window once it shows.
void WhenModal(std::function<void(QDialog*)> act)
{
    // Arm this before the call that opens the dialog, because that call does not return until the
    // dialog is closed. The timer then fires inside the dialog's own event loop. It stops before
    // `act` runs so that the action happens once, and it is freed with deleteLater because its own
    // signal is still being delivered.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout,
                     [timer, act]
                     {
                         if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                         {
                             timer->stop();
                             timer->deleteLater();
                             act(dialog);
                         }
                     });
    timer->start();
}

TSensorResult OkResult(int32_t gain)
{
    TSensorResult r;
    r.Gain = gain;
    r.Ok = true;
    r.EPerAdu = 1.2345;
    r.ReadNoiseE = 3.456;
    r.ReadNoiseAdu = 2.8;
    r.FullWellE = 50123.4;
    r.DynamicRangeEv = 13.84;
    r.OffsetAdu = 512.26;
    r.R2 = 0.99876;
    r.SaturationAdu = 65000;
    return r;
}

class SensorDialog : public ::testing::Test
{
protected:
    void SetUp() override { SetNightMode(true); }
    void TearDown() override
    {
        // Both are globals that would otherwise leak into the next test.
        SetNightMode(false);
        LastFolder.clear();
    }
    // Dialogs are locals of the test bodies, so they are destroyed before the host they refer to.
    TFakeHost host;
};

TEST(SensorGains, ParsingTable)
{
    struct TCase
    {
        std::string Text;
        bool Ok;
        TGainList Gains;
    };
    const TCase cases[] = {
        {"0, 100;200 300", true, {0, 100, 200, 300}},
        {"1,,2 ;; 3", true, {1, 2, 3}},
        {"", true, {}},
        {" , ", true, {}},
        {"+7", true, {7}},
        {"-5", false, {}},
        {"1.5", false, {}},
        {"abc", false, {}},
        {"10x", false, {}},
        {"$10", false, {}},
        {"99999999999", false, {}},
        {"1\t2", false, {}}, // a tab is no separator
    };
    for (const TCase& c : cases)
    {
        // The 42 must be gone in each case. A rejected text has to leave an empty list too, not
        // the previous gains or the part read before the error.
        TGainList gains = {42};
        EXPECT_EQ(ParseGains(c.Text, gains), c.Ok) << c.Text;
        EXPECT_EQ(gains, c.Gains) << c.Text;
    }
    // The text ends in a comma after 9999. That last separator adds no entry, so exactly 10000
    // gains come back.
    std::string many;
    for (int i = 0; i < 10000; ++i)
        many += std::to_string(i) + ",";
    TGainList gains;
    ASSERT_TRUE(ParseGains(many, gains));
    EXPECT_EQ(gains.size(), 10000u);
    EXPECT_EQ(gains.back(), 9999);
}

TEST(SensorGains, ResultTableLines)
{
    // The screen uses the user's decimal comma: a German numeric locale, compiled for this test.
    const orvo::testing::TCommaLocale comma;
    ASSERT_TRUE(comma.Active()) << "de_DE.UTF-8 could not be compiled with localedef";
    // Four results give four lines: the header, gains 100 and -1 with figures, and gain 200 with
    // its message in place of figures. Gain 200 is listed although it failed because it has a
    // saturation value.
    TSensorResults results = {OkResult(100), OkResult(-1), TSensorResult{}, TSensorResult{}};
    results[2].Gain = 200;
    results[2].Msg = "Too few usable curve points.";
    results[2].SaturationAdu = 60000;
    results[3].Gain = 300; // failed before its saturation pair: not listed
    results[3].Msg = "not measured";
    const QStringList lines = SensorResultTable(results).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0],
              QString::fromUtf8("  gain   e-/ADU  noise e-  noise ADU  full well e-  DR [EV]  offset    R\xC2\xB2"));
    EXPECT_EQ(lines[1].toStdString(),
              std::string("   100    1,235    3,46     2,80         50123     13,8   512,3  0,999"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("    -1    1,235")));
    EXPECT_EQ(lines[3], QStringLiteral("   200  Too few usable curve points."));
}

// On a denser screen or with a GUI zoom the layout is scaled once: every control keeps its place
// inside the dialog, and the dialog its size.
TEST_F(SensorDialog, LayoutIsScaledOnceForTheScreen)
{
    struct TCase
    {
        int32_t Ppi, Gui;
    };
    // Covers the screen density alone, the zoom alone and both together. Unscaled, the result memo
    // ends at 12 + 576 = 588 of 600 across and 148 + 190 = 338 of 350 down, so 12 pixels stay free
    // at the right and bottom edges.
    for (const TCase& c : {TCase{96, 100}, TCase{144, 100}, TCase{96, 150}, TCase{120, 125}})
    {
        SetScreenPixelsPerInch(c.Ppi);
        // Both settings must be in place before the dialog is built, since the layout under test
        // is the one it has straight after construction.
        GuiScalePercent = c.Gui;
        {
            TSensorDlg dlg(nullptr, host);
            const std::string where = std::to_string(c.Ppi) + " ppi, " + std::to_string(c.Gui) + " %";
            EXPECT_EQ(dlg.size(), QSize(ScalePx(600), ScalePx(350))) << where;
            EXPECT_EQ(dlg.btnStart->geometry(), QRect(ScalePx(12), ScalePx(46), ScalePx(100), ScalePx(28))) << where;
            EXPECT_EQ(dlg.memRes->geometry(), QRect(ScalePx(12), ScalePx(148), ScalePx(576), ScalePx(190))) << where;
            EXPECT_TRUE(dlg.rect().contains(dlg.memRes->geometry())) << where;
        }
        // The inner block has already destroyed the dialog, so the defaults return with no window
        // left that was laid out for the other scale.
        SetScreenPixelsPerInch(96);
        GuiScalePercent = 100;
    }
}

TEST_F(SensorDialog, ButtonsFollowTheEngineState)
{
    TSensorDlg dlg(nullptr, host);
    struct TCase
    {
        TSensorState State;
        bool Results;
        bool Start, Go, Stop, Csv, Busy;
    };
    // The two seDone rows differ only in having results, which shows that the CSV button needs
    // both a finished run and something to save. In sePaused there are results, yet the button
    // stays off.
    const TCase cases[] = {
        {TSensorState::seIdle, false, true, false, false, false, false},
        {TSensorState::seRunning, false, false, false, true, false, false},
        {TSensorState::seWaitUser, false, false, true, true, false, true},
        {TSensorState::sePaused, true, false, true, true, false, true},
        {TSensorState::seDone, true, true, false, false, true, false},
        {TSensorState::seDone, false, true, false, false, false, false},
    };
    for (const TCase& c : cases)
    {
        dlg.Engine->State = c.State;
        // Makes a list of one result or none; the buttons depend on whether it is empty.
        dlg.Engine->Results.assign(c.Results ? 1 : 0, OkResult(0));
        dlg.UpdateButtons();
        const int state = int(c.State);
        EXPECT_EQ(dlg.btnStart->isEnabled(), c.Start) << state;
        EXPECT_EQ(dlg.edGains->isEnabled(), c.Start) << state;
        EXPECT_EQ(dlg.btnGo->isEnabled(), c.Go) << state;
        EXPECT_EQ(dlg.btnStop->isEnabled(), c.Stop) << state;
        EXPECT_EQ(dlg.btnCsv->isEnabled(), c.Csv) << state;
        EXPECT_EQ(ControlFontColor(dlg.lblState), ThemeColor(c.Busy ? tcBusy : tcText)) << state;
    }
    // The states were written by hand with no run behind them, so the engine goes back to idle
    // before the dialog is destroyed.
    dlg.Engine->State = TSensorState::seIdle;
}

TEST_F(SensorDialog, StartPromptContinueAndStop)
{
    // A second window takes the focus after the dialog is shown. Without it the dialog could
    // already be active, and the later check would not prove that the prompt raised it.
    QWidget other;
    other.show();
    TSensorDlg dlg(nullptr, host);
    dlg.show();
    other.activateWindow();
    QApplication::processEvents();
    dlg.edGains->setText(QStringLiteral("0, 100"));
    dlg.StartClick();
    ASSERT_TRUE(dlg.IsRunning());
    // One entry per requested gain exists from the start, before anything is measured, so the size
    // of this list does not tell how many gains are done.
    EXPECT_EQ(dlg.Engine->Results.size(), 2u);
    EXPECT_TRUE(host.Live);
    EXPECT_EQ(host.Sinks, 1);
    dlg.Refresh();
    EXPECT_EQ(dlg.lblState->text().toStdString(), dlg.Engine->Status);
    EXPECT_TRUE(dlg.btnGo->isEnabled());
    EXPECT_FALSE(dlg.btnCsv->isEnabled());
    // Activation is delivered through the event queue, so it has to be processed before the active
    // window is checked.
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &dlg) << "the prompt brings the dialog to the front";
    ApplyThemeToForm(&dlg);
    platform::testing::KeepShot(&dlg, "sensor-dialog-night");

    dlg.GoClick();
    EXPECT_EQ(dlg.Engine->State, TSensorState::seRunning);
    EXPECT_FALSE(dlg.btnGo->isEnabled());
    dlg.Engine->FramesDone = 23;
    dlg.Refresh();
    EXPECT_EQ(dlg.pbRun->value(), 500);
    dlg.StopClick();
    EXPECT_FALSE(dlg.IsRunning());
    EXPECT_EQ(host.FrameCount, -1) << "endless live frames again";
    EXPECT_EQ(host.Sinks, 0);
    EXPECT_FALSE(dlg.btnCsv->isEnabled()) << "no CSV after a stop";
    EXPECT_TRUE(dlg.btnStart->isEnabled());
}

TEST_F(SensorDialog, WrongGainsAndARefusedStartAreReported)
{
    TSensorDlg dlg(nullptr, host);
    std::string text, title;
    // While this object lives, message boxes are answered by the lambda instead of being shown. It
    // writes to `title` and `text`, which are therefore declared before it.
    const platform::TScopedDialogAnswers answers(
        {.Choose = [&](QWidget*, const std::string& boxTitle, const std::string& boxText, const std::vector<int32_t>&)
         {
             title = boxTitle;
             text = boxText;
             return int32_t(mrOk);
         }});
    dlg.edGains->setText(QStringLiteral("0, 1.5"));
    dlg.StartClick();
    EXPECT_EQ(title, "Sensor analysis");
    EXPECT_EQ(text, "Enter the gains as whole numbers separated by a comma or a space.");
    EXPECT_FALSE(dlg.IsRunning());

    host.Refusal = "Connect a camera first.";
    // An empty field is valid input, so the start gets past the gain check and reaches the host's
    // refusal.
    dlg.edGains->setText(QString());
    dlg.StartClick();
    EXPECT_EQ(text, "Connect a camera first.");
    EXPECT_FALSE(dlg.IsRunning());
    EXPECT_EQ(host.Sinks, 0);
}

TEST_F(SensorDialog, TheTableListsMeasuredGainsAndTheCsvIsSavedThroughTheOwnDialog)
{
    TTempDir dir;
    // The save dialog opens in this folder, which is why the bare name typed below ends up in the
    // temporary directory.
    LastFolder = dir.Path();
    TSensorDlg dlg(nullptr, host);
    dlg.StartClick(); // an empty field measures the camera's gain
    ASSERT_EQ(dlg.Engine->Results.size(), 1u);
    EXPECT_EQ(dlg.Engine->Results[0].Gain, -1);
    dlg.Refresh();
    EXPECT_TRUE(dlg.memRes->toPlainText().isEmpty()) << "nothing measured yet";
    // Replaces the pending entry with a finished one, as no frames come to measure it. The table
    // then has two lines, the header and the row for gain -1.
    dlg.Engine->Results[0] = OkResult(-1);
    dlg.Refresh();
    EXPECT_EQ(dlg.ShownCount, 1);
    EXPECT_EQ(dlg.memRes->toPlainText().split('\n').size(), 2);
    EXPECT_TRUE(dlg.memRes->toPlainText().split('\n')[1].startsWith(QStringLiteral("    -1")));

    // Closing during the run stops it and keeps what was measured.
    dlg.show();
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.IsRunning());
    EXPECT_EQ(host.FrameCount, -1);
    EXPECT_EQ(dlg.memRes->toPlainText().split('\n').size(), 2);

    // Closing ended the run early, and CSV export is offered only in the done state, so that state
    // is set by hand.
    dlg.Engine->State = TSensorState::seDone;
    dlg.UpdateButtons();
    ASSERT_TRUE(dlg.btnCsv->isEnabled());
    WhenModal(
        [](QDialog* form)
        {
            auto* name = form->findChild<QLineEdit*>(QStringLiteral("NameEdit"));
            EXPECT_EQ(name->text(), QStringLiteral("sensor_analysis.csv"));
            EXPECT_EQ(form->windowTitle(), QStringLiteral("Save analysis results"));
            name->setText(QStringLiteral("night"));
            // Qt emits textEdited for typing but not for setText, so the signal is sent by hand to
            // let the dialog react as it would to a user. The name has no extension; the file is
            // still written as night.csv.
            emit name->textEdited(name->text());
            form->findChild<TFlatButton*>(QStringLiteral("OkButton"))->Click();
        });
    dlg.btnCsv->Click();
    const std::string csv = ReadTextFile(dir / "night.csv");
    EXPECT_EQ(csv, BuildSensorCsv(dlg.Engine->Results));
    EXPECT_NE(csv.find("-1"), std::string::npos);

    // A file that cannot be written is reported by the file error.
    WhenModal(
        [&](QDialog* form)
        {
            auto* name = form->findChild<QLineEdit*>(QStringLiteral("NameEdit"));
            // The parent folders do not exist in the temporary directory, so creating the file
            // fails.
            name->setText(QString::fromStdString(dir / "missing/folder/x.csv"));
            emit name->textEdited(name->text());
            form->findChild<TFlatButton*>(QStringLiteral("OkButton"))->Click();
        });
    EXPECT_THROW(dlg.CsvClick(), platform::EInOutError);

    SetNightMode(false);
    ApplyThemeToControl(&dlg, NightPalette);
    dlg.show();
    platform::testing::KeepShot(&dlg, "sensor-dialog-day");
}

} // namespace
} // namespace capture
