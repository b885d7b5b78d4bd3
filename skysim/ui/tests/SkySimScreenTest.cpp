// The simulator's window on a screen of 1366 x 768 (the offscreen platform's screen from a file):
// its design size is larger, and it opens with its frame and its status bar on the screen.

#include "framework/views/tests/LayoutAuditCheck.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/Sockets.h"
#include "skysim/ui/SkySimMainForm.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <gtest/gtest.h>
#include <memory>

namespace
{

namespace ot = orvo::testing;

// A simulator of its own: its settings in a scratch folder, served on loopback ports of its own,
// on a manual clock.
struct TSimulatorSetUp
{
    ot::TTempDir Temp;
    ot::TScopedEnv Config{"ORVO_CONFIG_DIR", Temp.Path().c_str()};
    ot::TScopedEnv Bind{"ORVO_SKYSIM_BIND", "127.0.0.1"};
    ot::TScopedEnv Udp{"ORVO_SKYSIM_DISCOVERY_PORT", std::to_string(platform::FreeLoopbackUdpPort()).c_str()};
    capture::TManualSimClock Clock;
    skysim::TSimSkyState State;

    // The options of a window on a free port.
    skysim::TSkySimFormOptions Options()
    {
        skysim::TSkySimFormOptions options;
        options.Args = {"--port", std::to_string(platform::FreeLoopbackPort())};
        options.Clock = &Clock;
        options.State = &State;
        return options;
    }
};

TEST(SkySimWindowOnTheScreen, OpensWithItsFrameAndStatusBarOnTheAvailableArea)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(1366, 768)) << "the test's screen";
    TSimulatorSetUp setUp;
    skysim::TSkySimForm form(setUp.Options());
    form.show();
    QApplication::processEvents();
    const QRect frame = form.frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << frame.x() << ", " << frame.y() << ", " << frame.width() << " x "
                                      << frame.height();
    const auto* status = form.findChild<QStatusBar*>("sbStatus");
    ASSERT_TRUE(status);
    EXPECT_TRUE(area.contains(QRect(status->mapToGlobal(QPoint(0, 0)), status->size())));
    const auto findings = framework::testing::AuditAtSizes(&form, "skysim_1366x768", {form.size()});
    EXPECT_TRUE(findings.empty()) << framework::testing::FindingsText(findings);
}

// On a screen whose panel takes 40 px above or below, and on a smaller screen, the frame is on
// the available area, not merely on the screen.
TEST(SkySimWindowOnTheScreen, OpensWithItsFrameOnTheAreaAPanelLeaves)
{
    TSimulatorSetUp setUp;
    EXPECT_TRUE(platform::testing::StartsOnTheWorkArea(
        [&] { return std::make_unique<skysim::TSkySimForm>(setUp.Options()); }));
}

} // namespace
