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

TEST(SkySimWindowOnTheScreen, OpensWithItsFrameAndStatusBarOnTheAvailableArea)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(1366, 768)) << "the test's screen";
    ot::TTempDir temp;
    ot::TScopedEnv config{"ORVO_CONFIG_DIR", temp.Path().c_str()};
    ot::TScopedEnv bind{"ORVO_SKYSIM_BIND", "127.0.0.1"};
    ot::TScopedEnv udp{"ORVO_SKYSIM_DISCOVERY_PORT", std::to_string(platform::FreeLoopbackUdpPort()).c_str()};
    capture::TManualSimClock clock;
    skysim::TSimSkyState state;
    skysim::TSkySimFormOptions options;
    options.Args = {"--port", std::to_string(platform::FreeLoopbackPort())};
    options.Clock = &clock;
    options.State = &state;
    skysim::TSkySimForm form(options);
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
    ot::TTempDir temp;
    ot::TScopedEnv config{"ORVO_CONFIG_DIR", temp.Path().c_str()};
    ot::TScopedEnv bind{"ORVO_SKYSIM_BIND", "127.0.0.1"};
    ot::TScopedEnv udp{"ORVO_SKYSIM_DISCOVERY_PORT", std::to_string(platform::FreeLoopbackUdpPort()).c_str()};
    capture::TManualSimClock clock;
    skysim::TSimSkyState state;
    EXPECT_TRUE(platform::testing::StartsOnTheWorkArea(
        [&]
        {
            skysim::TSkySimFormOptions options;
            options.Args = {"--port", std::to_string(platform::FreeLoopbackPort())};
            options.Clock = &clock;
            options.State = &state;
            return std::make_unique<skysim::TSkySimForm>(options);
        }));
}

} // namespace
