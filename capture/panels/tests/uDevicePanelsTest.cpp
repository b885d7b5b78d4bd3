// The device panel base with workers over the built-in simulators: the connection states and
// their texts and buttons, a second device while connected, a failing driver whose lines reach
// OnLog, the mirrored section copies following the connection, the section numbers and the
// "Dev_" keys in the settings file, destruction while a driver is still connecting.

#include "capture/panels/uDevicePanels.h"

#include "capture/devices/uSimDevices.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace capture
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::TTempDir;

// A panel with one mirrored section; ShowStatus only counts.
class TProbePanel : public TDevicePanelBase
{
public:
    TProbePanel(QWidget* host, QWidget* mirror) : TDevicePanelBase(nullptr, host, TDeviceKind::dkMount)
    {
        position = AddDeviceSection("Position info", mirror);
        plain = AddPlainSection("Guide pulse");
        UpdateControls();
    }
    int32_t shown = 0;
    QWidget* position = nullptr;
    QWidget* plain = nullptr;

protected:
    void ShowStatus() override { ++shown; }
};

// A simulated mount that reports its destruction, can fail or dawdle in Connect.
class TProbeMount : public TSimMount
{
public:
    explicit TProbeMount(std::atomic<int>* freed = nullptr, bool fail = false, int connectMs = 0)
        : freed_(freed), fail_(fail), connectMs_(connectMs)
    {
    }
    ~TProbeMount() override
    {
        if (freed_)
            ++*freed_;
    }
    void Connect() override
    {
        if (connectMs_)
            std::this_thread::sleep_for(std::chrono::milliseconds(connectMs_));
        if (fail_)
            throw std::runtime_error("no answer on the serial line");
        TSimMount::Connect();
    }

private:
    std::atomic<int>* freed_;
    bool fail_;
    int connectMs_;
};

class DevicePanels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FinalizeSections();
        SectionSettingsPath = dir.File("OrvoCapture.cfg");
        host.resize(260, 600);
        mirror.resize(260, 400);
        RegisterSectionHost(&host, "Mount");
        RegisterSectionHost(&mirror, "Capture");
    }
    void TearDown() override
    {
        FinalizeSections();
        SectionSettingsPath.clear();
    }

    // Polls like the main timer until the state leaves connecting (bounded).
    void PollUntilSettled(TDevicePanelBase& panel)
    {
        for (int i = 0; i < 400 && panel.Worker() && panel.Worker()->State() == TDevWorkerState::dsConnecting; ++i)
        {
            panel.PollWorker();
            QTest::qWait(10);
        }
        panel.PollWorker();
    }

    std::string Text(QLabel* l) { return l->text().toStdString(); }

    TTempDir dir;
    QWidget host, mirror;
};

TEST_F(DevicePanels, StatesTextsButtonsAndMirroredCopies)
{
    TProbePanel panel(&host, &mirror);
    std::vector<std::string> lines;
    int disconnects = 0;
    panel.OnLog = [&](TDevicePanelBase*, const std::vector<std::string>& l)
    { lines.insert(lines.end(), l.begin(), l.end()); };
    panel.OnDisconnect = [&](TDevicePanelBase*) { ++disconnects; };
    host.show();
    mirror.show();

    struct TExpect
    {
        const char* state;
        bool connectOn, disconnectOn, copyShown;
    };
    const auto check = [&](const TExpect& e)
    {
        SCOPED_TRACE(e.state);
        EXPECT_EQ(panel.ConnectButton()->isEnabled(), e.connectOn);
        EXPECT_EQ(panel.DisconnectButton()->isEnabled(), e.disconnectOn);
        ASSERT_EQ(panel.MirrorContents().size(), 1u);
        EXPECT_EQ(panel.MirrorContents()[0]->parentWidget()->isVisible(), e.copyShown);
        EXPECT_TRUE(panel.position->isVisible()); // the panel's own copy always shows
    };
    EXPECT_EQ(panel.SectionCopies, 2);
    EXPECT_EQ(Text(panel.StateLabel()), "Not connected.");
    check({"idle", true, false, false});
    EXPECT_FALSE(panel.IsConnected());

    auto first = std::make_unique<TProbeMount>();
    const std::string description = first->Description();
    panel.Connect(std::move(first));
    EXPECT_EQ(Text(panel.StateLabel()), "Connecting: " + description);
    check({"connecting", false, true, false});

    PollUntilSettled(panel);
    ASSERT_TRUE(panel.IsConnected());
    EXPECT_EQ(Text(panel.StateLabel()), panel.Info().Info.Name + "\r\n" + panel.Info().Info.Description);
    EXPECT_FALSE(panel.Info().Info.Name.empty());
    check({"connected", false, true, true});
    EXPECT_FALSE(lines.empty()); // the worker's connect lines reached OnLog
    EXPECT_GE(panel.shown, 1);
    platform::testing::KeepShot(&host, "device-panel-connected");

    // A second device while connected is freed at once; the connection stays.
    std::atomic<int> freed{0};
    TDeviceWorker* worker = panel.Worker();
    panel.Connect(std::make_unique<TProbeMount>(&freed));
    EXPECT_EQ(freed.load(), 1);
    EXPECT_EQ(panel.Worker(), worker);
    EXPECT_TRUE(panel.IsConnected());
    panel.ChooseAndConnect(); // with a worker nothing is chosen
    const int shownBefore = panel.shown;
    panel.PollWorker();
    EXPECT_EQ(panel.shown, shownBefore + 1);

    panel.DisconnectButton()->Click();
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(Text(panel.StateLabel()), "Not connected.");
    check({"after disconnect", true, false, false});
    panel.Disconnect(); // the shutdown's form raises no event
    EXPECT_EQ(disconnects, 1);
    platform::testing::KeepShot(&host, "device-panel-disconnected");
}

TEST_F(DevicePanels, FailedConnectionShowsTheTextAndHandsOverTheLines)
{
    TProbePanel panel(&host, nullptr);
    EXPECT_EQ(panel.SectionCopies, 1);
    EXPECT_TRUE(panel.MirrorContents().empty());
    std::vector<std::string> lines;
    panel.OnLog = [&](TDevicePanelBase*, const std::vector<std::string>& l)
    { lines.insert(lines.end(), l.begin(), l.end()); };
    std::atomic<int> freed{0};
    panel.Connect(std::make_unique<TProbeMount>(&freed, true));
    PollUntilSettled(panel);
    EXPECT_EQ(Text(panel.StateLabel()), "Connection failed – details in the log.");
    EXPECT_EQ(panel.Worker(), nullptr);
    EXPECT_FALSE(panel.IsConnected());
    EXPECT_TRUE(panel.ConnectButton()->isEnabled());
    EXPECT_FALSE(panel.DisconnectButton()->isEnabled());
    EXPECT_EQ(freed.load(), 1);
    bool named = false;
    for (const std::string& l : lines)
        named = named || l.find("no answer on the serial line") != std::string::npos;
    EXPECT_TRUE(named);
    EXPECT_EQ(panel.shown, 0);
}

TEST_F(DevicePanels, ChooserConnectsWhatItReturns)
{
    TProbePanel panel(&host, nullptr);
    int asked = 0;
    panel.Chooser = [&](QWidget*, TDeviceKind kind) -> std::unique_ptr<TAstroDevice>
    {
        ++asked;
        EXPECT_EQ(kind, TDeviceKind::dkMount);
        return asked == 1 ? nullptr : std::make_unique<TProbeMount>();
    };
    panel.ConnectButton()->Click(); // cancelled: still idle
    EXPECT_EQ(panel.Worker(), nullptr);
    panel.ConnectButton()->Click();
    EXPECT_NE(panel.Worker(), nullptr);
    EXPECT_EQ(asked, 2);
    PollUntilSettled(panel);
    EXPECT_TRUE(panel.IsConnected());
}

TEST_F(DevicePanels, SectionNumbersAndKeys)
{
    const int32_t start = DeviceSectionCounter;
    TProbePanel panel(&host, &mirror);
    // Connection section, the mirrored pair, the plain section: one thousand each.
    EXPECT_EQ(DeviceSectionCounter, start + 4000);
    EXPECT_EQ(panel.SectionNumber(), start + 4000);
    const auto outer = [](QWidget* content) { return qobject_cast<TSectionOuter*>(content->parentWidget()); };
    EXPECT_EQ(outer(panel.position)->FSortKey, start + 2000);
    EXPECT_EQ(outer(panel.MirrorContents()[0])->FSortKey, start + 3000);
    EXPECT_EQ(outer(panel.plain)->FSortKey, start + 4000);
    EXPECT_EQ(outer(panel.position)->FKey, "Dev_Position_info");
    EXPECT_EQ(outer(panel.MirrorContents()[0])->FKey, "Position_info");
    EXPECT_EQ(outer(panel.plain)->FKey, "Guide_pulse");

    outer(panel.position)->FSectionHeader->SetCollapsed(true);
    outer(panel.MirrorContents()[0])->FSectionHeader->SetCollapsed(true);
    std::string text = ReadTextFile(SectionSettingsPath);
    std::erase(text, '\r');
    EXPECT_NE(text.find("[Sections]"), std::string::npos);
    EXPECT_NE(text.find("Dev_Position_info=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPosition_info=1\n"), std::string::npos) << text;

    // A later panel continues the counter; its connection section is titled by the kind.
    TProbePanel second(&host, nullptr);
    EXPECT_EQ(DeviceSectionCounter, start + 7000);
}

TEST_F(DevicePanels, DestroyedWhileConnecting)
{
    std::atomic<int> freed{0};
    std::vector<std::string> lines;
    {
        TProbePanel panel(&host, &mirror);
        panel.OnLog = [&](TDevicePanelBase*, const std::vector<std::string>& l)
        { lines.insert(lines.end(), l.begin(), l.end()); };
        panel.Connect(std::make_unique<TProbeMount>(&freed, false, 300));
        panel.PollWorker();
        EXPECT_EQ(panel.Worker()->State(), TDevWorkerState::dsConnecting);
    }
    // The driver returned within the stop time-out, so the worker and its device are gone.
    EXPECT_EQ(freed.load(), 1);
}

} // namespace
} // namespace capture
