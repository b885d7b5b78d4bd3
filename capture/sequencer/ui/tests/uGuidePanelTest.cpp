// The guide panel offscreen: the four buttons for each guider status, the state label's texts and
// colours, the equipment and RMS labels, [Guide] with the spins' clamps (what is sent afterwards
// read from the stand-in server's log), the refusals of StartGuiding, StopGuiding swallowing
// errors, the warning box after the connect time-out, and the chart by pixel probes.
#include "capture/sequencer/ui/uGuidePanel.h"

#include "capture/core/uIniFiles.h"
#include "capture/sequencer/tests/FakePhd2Server.h"
#include "capture/sequencer/uGuideText.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace capture;
using capture::test::TFakePhd2Server;

namespace
{

// Arms a 5 ms poll for a modal window and hands the first one found to act. It must be called
// before the action that opens the box, because that action blocks in the box's own event loop,
// where this timer still fires. The act has to close the box, or the blocked call does not return.
void OnNextModal(std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout,
                     [timer, act]
                     {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (!modal)
                             return;
                         // Stopped before act runs, since act may process events and a live timer
                         // would then call it a second time. deleteLater is used because the timer
                         // is still emitting its own signal here.
                         timer->stop();
                         timer->deleteLater();
                         act(modal);
                     });
    timer->start();
}

// findChildren searches recursively, so a message is found however deeply the box nests its
// labels.
QString AllLabelText(QWidget* w)
{
    QString text;
    for (QLabel* l : w->findChildren<QLabel*>())
        text += l->text() + "\n";
    return text;
}

class GuidePanelWindow : public ::testing::Test
{
protected:
    GuidePanelWindow()
    {
        side_.resize(ScalePx(320), ScalePx(600));
        RegisterSectionHost(&side_, "GuideSide");
        panel_ = std::make_unique<TGuidePanel>(nullptr, &side_);
        panel_->OnLog = [this](TGuidePanel*, const std::vector<std::string>& lines)
        { log_.insert(log_.end(), lines.begin(), lines.end()); };
        side_.show();
    }
    ~GuidePanelWindow() override
    {
        // The panel goes first, while its parent widget and the section registration still exist.
        // Night mode is reset here because it is shared state that would otherwise carry over into
        // the next test, even after a failed assertion.
        panel_.reset();
        SetNightMode(false);
        FinalizeSections();
    }
    // Puts the client into a state without a server: connected, the answers to its first poll
    // (equipment, scale) and the events given.
    void Feed(bool equipment, double scale, const std::vector<std::string>& events)
    {
        TPhd2Client& c = panel_->Client();
        c.SetConnectedForTesting();
        c.Poll();
        // Poll issues two requests with consecutive ids, and the forged answers must carry the
        // same ids: 1 and 2 on the first call, 3 and 4 on the second. Numbering goes on across
        // Disconnect, so lastId_ is not reset either.
        c.HandleLine(std::string("{\"result\":") + (equipment ? "true" : "false") +
                     ",\"id\":" + std::to_string(lastId_ + 1) + "}");
        c.HandleLine("{\"result\":" + std::to_string(scale) + ",\"id\":" + std::to_string(lastId_ + 2) + "}");
        lastId_ += 2;
        for (const std::string& e : events)
            c.HandleLine(e);
        panel_->RefreshStatus();
    }
    // Declared before panel_, so it also outlives the panel in the implicit member destruction.
    QWidget side_;
    std::unique_ptr<TGuidePanel> panel_;
    std::vector<std::string> log_;
    // The last request id the client has used. A test that sends a request of its own between two
    // Feed calls must advance it, or the next forged answers carry the wrong ids.
    int lastId_ = 0;
};

// Looks the colour up at the time of the call, so the result follows the night mode then in force.
QColor Role(TThemeColor role)
{
    return platform::ColorToQColor(ThemeColor(role));
}

} // namespace

TEST_F(GuidePanelWindow, ButtonsForEachStatus)
{
    struct TCase
    {
        const char* name;
        bool connected, equipment;
        const char* appState; // event line or nullptr
        const char* connectText;
        const char* equipmentText;
        // The expected enabled states; fieldsOn stands for both the computer edit and the port
        // spin, which can be changed only while disconnected.
        bool equipmentOn, startOn, stopOn, fieldsOn;
    };
    const TCase cases[] = {
        {"disconnected", false, false, nullptr, "Connect PHD2", "Connect equipment", false, false, false, true},
        {"no equipment", true, false, R"({"Event":"AppState","State":"Stopped"})", "Disconnect PHD2",
         "Connect equipment", true, false, false, false},
        {"stopped", true, true, R"({"Event":"AppState","State":"Stopped"})", "Disconnect PHD2", "Disconnect equipment",
         true, true, false, false},
        {"looping", true, true, R"({"Event":"LoopingExposures"})", "Disconnect PHD2", "Disconnect equipment", true,
         true, true, false},
        {"guiding", true, true, R"({"Event":"StartGuiding"})", "Disconnect PHD2", "Disconnect equipment", true, false,
         true, false},
        {"star lost", true, true, R"({"Event":"StarLost","Status":"x"})", "Disconnect PHD2", "Disconnect equipment",
         true, false, true, false},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row starts from a dropped connection, so the status of the row before cannot leak
        // in. The first row skips Feed and stays in this state.
        panel_->Client().Disconnect();
        if (c.connected)
            Feed(c.equipment, 0, c.appState ? std::vector<std::string>{c.appState} : std::vector<std::string>{});
        panel_->RefreshStatus();
        EXPECT_EQ(panel_->ConnectButton->Text().toStdString(), c.connectText);
        EXPECT_EQ(panel_->EquipmentButton->Text().toStdString(), c.equipmentText);
        EXPECT_EQ(panel_->EquipmentButton->isEnabled(), c.equipmentOn);
        EXPECT_EQ(panel_->StartButton->isEnabled(), c.startOn);
        EXPECT_EQ(panel_->StopButton->isEnabled(), c.stopOn);
        EXPECT_EQ(panel_->ComputerEdit->isEnabled(), c.fieldsOn);
        EXPECT_EQ(panel_->PortSpin->isEnabled(), c.fieldsOn);
    }
}

TEST_F(GuidePanelWindow, StateLabelTextsAndColours)
{
    struct TCase
    {
        std::vector<std::string> events;
        bool settling;
        const char* text;
        TThemeColor colour;
    };
    // The last row gives a state name the panel has no text of its own for; it is expected to
    // appear unchanged.
    const TCase cases[] = {
        {{R"({"Event":"AppState","State":"Stopped"})"}, false, "stopped", tcText},
        {{R"({"Event":"AppState","State":"Selected"})"}, false, "star selected", tcText},
        {{R"({"Event":"StartCalibration"})"}, false, "calibrating\u2026", tcText},
        {{R"({"Event":"StartGuiding"})"}, false, "guiding", tcOk},
        {{R"({"Event":"StartGuiding"})"}, true, "guiding, settling\u2026", tcOk},
        {{R"({"Event":"StarLost","Status":"x"})"}, false, "star lost!", tcErr},
        {{R"({"Event":"Paused"})"}, false, "paused", tcText},
        {{R"({"Event":"LoopingExposures"})"}, false, "looping exposures", tcText},
        {{R"({"Event":"AppState","State":"Dreaming"})"}, false, "Dreaming", tcText},
    };
    for (const bool night : {false, true})
    {
        // Set before the labels are refreshed, so that both the label's palette and the expected
        // Role colour come from the same theme.
        SetNightMode(night);
        for (const TCase& c : cases)
        {
            SCOPED_TRACE(c.text);
            panel_->Client().Disconnect();
            Feed(true, 0, c.events);
            if (c.settling)
            {
                // Asking for guiding puts the client into settling without any answer from a
                // server. The request uses up one id, hence the step of lastId_ that keeps the
                // next row's Feed in line.
                panel_->Client().Guide(1, 1, 10, false);
                ++lastId_;
            }
            panel_->RefreshStatus();
            EXPECT_EQ(panel_->StateLabel->text().toStdString(), c.text);
            EXPECT_EQ(panel_->StateLabel->palette().color(QPalette::WindowText), Role(c.colour));
        }
    }
    SetNightMode(false);
    panel_->Client().Disconnect();
    panel_->RefreshStatus();
    EXPECT_EQ(panel_->StateLabel->text().toStdString(), "not connected");
    EXPECT_EQ(panel_->EquipmentLabel->text().toStdString(), "\u2013");
}

TEST_F(GuidePanelWindow, EquipmentAndRmsLabels)
{
    std::vector<std::string> steps;
    // The samples alternate between plus and minus the same value, so their mean is zero and the
    // RMS equals the amplitude: 0.4 px in RA and 0.3 px in Dec. At a scale of 2.0 that reads 0.80
    // and 0.60 arc seconds.
    for (int i = 0; i < 50; ++i)
        steps.push_back(std::string(R"({"Event":"GuideStep","RADistanceRaw":)") + (i % 2 ? "0.4" : "-0.4") +
                        R"(,"DECDistanceRaw":)" + (i % 2 ? "0.3" : "-0.3") + "}");
    Feed(true, 2.0, {});
    EXPECT_EQ(panel_->EquipmentLabel->text().toStdString(), "connected");
    // Connected but without guide steps there is nothing to average, so a dash is shown instead of
    // zero.
    EXPECT_EQ(panel_->RmsLabel->text().toStdString(), "\u2013");
    for (const auto& s : steps)
        panel_->Client().HandleLine(s);
    panel_->RefreshStatus();
    EXPECT_EQ(panel_->RmsLabel->text().toStdString(), "RA 0.80\u2033, Dec 0.60\u2033");
    panel_->Client().Disconnect();
    // A scale of 0 means no usable scale, so the same samples are now shown in pixels.
    Feed(false, 0, steps);
    EXPECT_EQ(panel_->EquipmentLabel->text().toStdString(), "not connected");
    EXPECT_EQ(panel_->RmsLabel->text().toStdString(), "RA 0.40 px, Dec 0.30 px");
}

TEST_F(GuidePanelWindow, SettingsWithClampsAndWhatIsSent)
{
    TFakePhd2Server server;
    capture::TQvMemIniFile ini;
    // Every settle value lies outside its spin's range: 50 is cut to 20, -3 raised to 0 and 1000
    // cut to 600. The host has blanks around it that must be gone when it is saved again.
    ini.SetText("[Guide]\nHost=  127.0.0.1  \nPort=" + std::to_string(server.Port()) +
                "\nSettlePixels=50\nSettleTime=-3\nSettleTimeout=1000\n");
    panel_->LoadSettings(ini);
    EXPECT_DOUBLE_EQ(panel_->DistanceSpin->value(), 20);
    EXPECT_DOUBLE_EQ(panel_->TimeSpin->value(), 0);
    EXPECT_DOUBLE_EQ(panel_->LimitSpin->value(), 600);
    EXPECT_EQ(panel_->PortSpin->value(), server.Port());
    capture::TQvMemIniFile bad;
    bad.SetText("[Guide]\nPort=70000\nSettlePixels=abc\n");
    // A second panel takes the bad file, so the first keeps its working port. A number out of
    // range is clamped (70000 to 65535), while text that is no number gives the default of 1.5.
    TGuidePanel other(nullptr, &side_);
    other.LoadSettings(bad);
    EXPECT_EQ(other.PortSpin->value(), 65535);
    EXPECT_DOUBLE_EQ(other.DistanceSpin->value(), 1.5);

    QTest::mouseClick(panel_->ConnectButton, Qt::LeftButton);
    ASSERT_TRUE(panel_->IsConnected());
    // The two lines are the requests of the first poll, which take ids 1 and 2.
    ASSERT_TRUE(server.WaitLines(2));
    // The start button stays disabled until the answers have been taken in, so the status is
    // refreshed until then, for at most 500 rounds of 2 ms, about one second.
    for (int i = 0; i < 500 && !panel_->StartButton->isEnabled(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        panel_->RefreshStatus();
    }
    ASSERT_TRUE(panel_->StartButton->isEnabled());
    QTest::mouseClick(panel_->StartButton, Qt::LeftButton);
    ASSERT_TRUE(server.WaitLines(3));
    // Index 2 and id 3 follow from the two poll requests before it. The settle values are the
    // clamped ones from the spins, not those of the file.
    EXPECT_EQ(server.Lines()[2], "{\"method\":\"guide\",\"params\":{\"settle\":{\"pixels\":20.000,\"time\":0.000,"
                                 "\"timeout\":600.000},\"recalibrate\":false},\"id\":3}");
    std::string message;
    // The dither request takes its amount from the caller but its settle values from the same
    // spins as guiding.
    ASSERT_TRUE(panel_->Dither(4.5, message)) << message;
    ASSERT_TRUE(server.WaitLines(4));
    EXPECT_EQ(server.Lines()[3], "{\"method\":\"dither\",\"params\":{\"amount\":4.500,\"raOnly\":false,\"settle\":"
                                 "{\"pixels\":20.000,\"time\":0.000,\"timeout\":600.000}},\"id\":4}");
    capture::TQvMemIniFile out;
    panel_->SaveSettings(out);
    EXPECT_EQ(out.ReadString("Guide", "Host", ""), "127.0.0.1");
    EXPECT_EQ(out.ReadInteger("Guide", "Port", 0), server.Port());
    EXPECT_DOUBLE_EQ(out.ReadFloat("Guide", "SettlePixels", 0), 20);
    EXPECT_DOUBLE_EQ(out.ReadFloat("Guide", "SettleTimeout", 0), 600);
    platform::testing::KeepShot(&side_, "guide-panel-connected-day");
    SetNightMode(true);
    panel_->RefreshStatus();
    platform::testing::KeepShot(&side_, "guide-panel-connected-night");
}

TEST_F(GuidePanelWindow, StartGuidingRefusalsAndStopSwallowingErrors)
{
    std::string message;
    EXPECT_FALSE(panel_->StartGuiding(message));
    EXPECT_EQ(message, "not connected");
    QTest::mouseClick(panel_->StartButton, Qt::LeftButton); // disabled: nothing happens
    // Calls the handler directly, past the disabled button, to show that it reports the refusal in
    // the log and not just through the button state.
    panel_->StartGuidingClick();
    EXPECT_EQ(log_.back(), "PHD2: not connected");
    // Connected now, but with the equipment answer false, which reaches the second refusal.
    Feed(false, 0, {});
    EXPECT_FALSE(panel_->StartGuiding(message));
    EXPECT_EQ(message, "PHD2 equipment is not connected");
    EXPECT_FALSE(panel_->IsGuiding());

    // A guider that vanished: the stop goes on without an error.
    panel_->Client().Disconnect();
    TFakePhd2Server server;
    panel_->Client().Connect("127.0.0.1", server.Port(), 1000);
    server.Stop();
    // Repeated because a write to a connection the peer has closed can still succeed at first; the
    // error may surface only on a later call.
    for (int i = 0; i < 50; ++i)
        EXPECT_NO_THROW(panel_->StopGuiding());
}

TEST_F(GuidePanelWindow, ConnectFailureShowsTheWarningBox)
{
    // Listening on port 0 lets the system choose a free port. The listener is not kept, so the
    // number is used as one where nobody answers.
    int32_t closedPort = 0;
    {
        std::string error;
        closedPort = platform::TTcpListener::ListenLoopback(0, error)->Port();
    }
    panel_->ComputerEdit->setText(" 127.0.0.1 ");
    panel_->PortSpin->setValue(closedPort);
    QString boxText, boxTitle;
    OnNextModal(
        [&](QWidget* modal)
        {
            boxTitle = modal->windowTitle();
            boxText = AllLabelText(modal);
            platform::testing::KeepShot(modal, "guide-panel-connect-failure");
            // Accepting the box ends its event loop, which lets the mouse click below return.
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->accept();
        });
    const auto t0 = std::chrono::steady_clock::now();
    QTest::mouseClick(panel_->ConnectButton, Qt::LeftButton);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The time covers the failed connection attempt and the handling of the box, so it bounds how
    // long the panel may block the window.
    EXPECT_LT(s, 3.5);
    EXPECT_EQ(boxTitle.toStdString(), "PHD2");
    const std::string expected = "PHD2 at 127.0.0.1:" + std::to_string(closedPort) +
                                 " does not respond.\nFirst start PHD2 and enable its server (Tools \u2192 Enable "
                                 "Server), then connect again.";
    EXPECT_NE(boxText.toStdString().find(expected), std::string::npos) << boxText.toStdString();
    ASSERT_EQ(log_.size(), 1u);
    // rfind with position 0 tests for a prefix; whatever reason follows in the log line is left
    // open.
    EXPECT_EQ(log_[0].rfind("PHD2 127.0.0.1:" + std::to_string(closedPort) + " not available", 0), 0u) << log_[0];
    EXPECT_FALSE(panel_->IsConnected());
    EXPECT_EQ(panel_->ConnectButton->Text().toStdString(), "Connect PHD2");
}

// Paints the chart into an image and reads single pixels back at the places the GuideChart
// functions compute, checking those functions against the formulas written out here.
TEST_F(GuidePanelWindow, ChartByPixelProbes)
{
    struct TCase
    {
        std::vector<std::pair<double, double>> samples;
    };
    const TCase cases[] = {
        {{{0.5, -0.5}, {1.0, -1.0}, {0.25, 0.75}}}, // below 2 px: the span stays 2
        {{{3.0, -4.0}, {-6.0, 2.0}, {1.0, 1.0}, {0.0, 0.0}, {5.0, -5.0}}},
    };
    for (const TCase& c : cases)
    {
        panel_->Client().Disconnect();
        std::vector<std::string> events{R"({"Event":"StartGuiding"})"};
        for (const auto& [ra, dec] : c.samples)
            events.push_back("{\"Event\":\"GuideStep\",\"RADistanceRaw\":" + std::to_string(ra) +
                             ",\"DECDistanceRaw\":" + std::to_string(dec) + "}");
        Feed(true, 0, events);
        const int32_t w = 240, h = 80;
        QImage image(w, h, QImage::Format_RGB32);
        {
            // The inner block ends the painter before the image is read.
            QPainter painter(&image);
            panel_->PaintChart(painter, w, h);
        }
        const TPhd2Samples samples = panel_->Client().GetSamples(120);
        const int32_t n = int32_t(samples.size());
        const double k = GuideChartScale(samples, h);
        // The span is the largest deviation but at least 2 px. With h = 80 the first case gives
        // (40 - 2) / 2 = 19 pixels per unit; the second, whose largest value is 6, gives 38 / 6,
        // about 6.33.
        double m = 2;
        for (const auto& [ra, dec] : c.samples)
            m = std::max({m, std::fabs(ra), std::fabs(dec)});
        EXPECT_DOUBLE_EQ(k, (h * 0.5 - 2) / m);
        // The newest sample sits at the right edge; the chart fills from the right.
        EXPECT_EQ(GuideChartX(n - 1, n, w), w - 1);
        for (int32_t i = 0; i < n; ++i)
        {
            const int32_t x = GuideChartX(i, n, w);
            const int32_t yRa = GuideChartY(samples[i].RA, k, h), yDec = GuideChartY(samples[i].Dec, k, h);
            // The width is divided into 120 fixed places whatever the number of samples. With
            // three samples and w = 240, the newest lands at 119 * 239 / 119 = 239 and the oldest
            // at 117 * 239 / 119 = 234, rounded down.
            EXPECT_EQ(x, (i - n + 120) * (w - 1) / 119);
            // The Dec colour is expected at every Dec point, so it wins where the curves meet. RA
            // is therefore probed just at the newest sample, and only if the two points differ in
            // height.
            if (i == n - 1 && yRa != yDec)
            {
                EXPECT_EQ(QColor(image.pixel(x, yRa)), Role(tcAccent)) << "RA sample " << i;
            }
            EXPECT_EQ(QColor(image.pixel(x, yDec)), Role(tcBusy)) << "Dec sample " << i;
        }
        // With at most five samples the curves start near x = 230, so the left edge shows the bare
        // background, and at half height the zero line.
        EXPECT_EQ(QColor(image.pixel(2, 5)), Role(tcPanel));
        EXPECT_EQ(QColor(image.pixel(2, h / 2)), Role(tcHint));
        platform::testing::KeepShot(image, "guide-chart-" + std::to_string(n));
    }
}
