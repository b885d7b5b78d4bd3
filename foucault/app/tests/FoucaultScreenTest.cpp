// The OrvoFoucault window on a screen of 1366 x 768 (the offscreen platform's screen from a file):
// its design size is larger, and it opens with its frame and its bottom row on the screen.
#include "foucault/app/FoucaultMainFormUnit.h"
#include "framework/views/tests/LayoutAuditCheck.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <memory>

namespace
{

TEST(FoucaultWindowOnTheScreen, OpensWithItsFrameAndItsInsideOnTheAvailableArea)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(1366, 768)) << "the test's screen";
    orvo::testing::TTempDir dir;
    orvo::testing::TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
    foucault::TFoucaultMainForm form;
    form.show();
    QApplication::processEvents();
    const QRect frame = form.frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << frame.x() << ", " << frame.y() << ", " << frame.width() << " x "
                                      << frame.height();
    EXPECT_TRUE(area.contains(QRect(form.mapToGlobal(QPoint(0, 0)), form.size())));
    EXPECT_GE(form.width(), form.minimumWidth());
    const auto findings = framework::testing::AuditAtSizes(&form, "foucault_1366x768", {form.size()});
    EXPECT_TRUE(findings.empty()) << framework::testing::FindingsText(findings);
    form.Modified = false;
}

// On a screen whose panel takes 40 px above or below, and on a smaller screen, the frame is on
// the available area, not merely on the screen.
TEST(FoucaultWindowOnTheScreen, OpensWithItsFrameOnTheAreaAPanelLeaves)
{
    orvo::testing::TTempDir dir;
    orvo::testing::TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
    EXPECT_TRUE(platform::testing::StartsOnTheWorkArea([] { return std::make_unique<foucault::TFoucaultMainForm>(); }));
}

} // namespace
