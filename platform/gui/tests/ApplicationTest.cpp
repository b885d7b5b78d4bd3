// An exception that escapes an event handler is caught by the application object: its message
// is shown and the program goes on.

#include "platform/gui/Application.h"

#include "platform/classlib/Exception.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace platform;

namespace
{

std::vector<std::string> gShown;

// Answers every message box in the user's place and keeps its text.
TDialogAnswers RecordMessages()
{
    const auto other = [](QWidget*, const std::string&, const std::string& text)
    { gShown.push_back("other: " + text); };
    return {.Warn = other,
            .Error = [](QWidget*, const std::string&, const std::string& text) { gShown.push_back("error: " + text); },
            .Inform = other};
}

} // namespace

TEST(TGuardedApplicationTest, ThrowingHandlerShowsItsMessageAndTheProgramGoesOn)
{
    ASSERT_NE(dynamic_cast<TGuardedApplication*>(qApp), nullptr);
    gShown.clear();
    const TScopedDialogAnswers answers(RecordMessages());
    QPushButton button("Evaluate");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked,
                     [&]
                     {
                         ++clicks;
                         throw EInOutError("cannot read frame 3");
                     });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(gShown, (std::vector<std::string>{"error: cannot read frame 3", "error: cannot read frame 3"}));
}

TEST(TGuardedApplicationTest, AnInstalledRouteTakesTheExceptionInstead)
{
    auto* app = dynamic_cast<TGuardedApplication*>(qApp);
    ASSERT_NE(app, nullptr);
    gShown.clear();
    const TScopedDialogAnswers answers(RecordMessages());
    std::string routed;
    app->SetExceptionRoute(
        [&](std::exception_ptr e)
        {
            routed = ExceptionText(e);
            return true;
        });
    QPushButton button("Save");
    QObject::connect(&button, &QPushButton::clicked, [] { throw std::runtime_error("disk full"); });
    QTest::mouseClick(&button, Qt::LeftButton);
    app->SetExceptionRoute(nullptr);
    EXPECT_EQ(routed, "disk full");
    EXPECT_TRUE(gShown.empty());
}
