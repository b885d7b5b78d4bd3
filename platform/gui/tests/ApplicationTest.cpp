// An exception that escapes an event handler is caught by the application object: its message
// is shown and the program goes on.

#include "platform/gui/Application.h"

#include "platform/classlib/Exception.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/FieldFocus.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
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

// A handler that refuses a typed value names its field: after the one message the field is in
// front wherever it lies (a page of a page not shown, below the visible part of a scroll box),
// with the focus and its text selected, so that the user's next key lands in it.
TEST(TGuardedApplicationTest, ARefusedFieldIsBroughtInFrontAfterItsMessage)
{
    gShown.clear();
    const TScopedDialogAnswers answers(RecordMessages());
    QWidget window;
    window.resize(400, 300);
    auto* pages = new QTabWidget(&window);
    pages->setGeometry(0, 0, 400, 260);
    auto* front = new QLineEdit(pages);
    pages->addTab(front, "Front");
    auto* inner = new QTabWidget;
    pages->addTab(inner, "Setup");
    inner->addTab(new QWidget, "Optics");
    auto* scroll = new QScrollArea;
    auto* content = new QWidget;
    content->resize(360, 2000);
    auto* deep = new QLineEdit(content);
    deep->setGeometry(10, 1800, 100, 24);
    scroll->setWidget(content);
    inner->addTab(scroll, "Analysis");
    auto* stack = new QStackedWidget;
    stack->addWidget(new QWidget);
    auto* stacked = new QLineEdit(stack);
    stack->addWidget(stacked);
    inner->addTab(stack, "Series");
    QPushButton button("Analyze", &window);
    button.setGeometry(0, 264, 100, 30);
    QLineEdit* refused = nullptr;
    QObject::connect(&button, &QPushButton::clicked,
                     [&] { throw EFieldError("Aperture: \"2x0\" is not a number.", refused); });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (QLineEdit* field : {deep, stacked, front})
    {
        refused = field;
        pages->setCurrentIndex(field == front ? 1 : 0);
        inner->setCurrentIndex(0);
        stack->setCurrentIndex(0);
        field->setText("2x0");
        button.setFocus();
        gShown.clear();
        QTest::mouseClick(&button, Qt::LeftButton);
        EXPECT_EQ(gShown, std::vector<std::string>{"error: Aperture: \"2x0\" is not a number."});
        EXPECT_TRUE(field->isVisible());
        EXPECT_FALSE(field->visibleRegion().isEmpty());
        EXPECT_TRUE(platform::testing::FieldTakesTheNextKey(field, "2x0"));
    }
    // A field that has gone before the message was shown: the message alone.
    QPushButton closing("Close", &window);
    QObject::connect(&closing, &QPushButton::clicked,
                     [&]
                     {
                         auto* gone = new QLineEdit(&window);
                         EFieldError error("Aperture: \"2x0\" is not a number.", gone);
                         delete gone;
                         throw error;
                     });
    gShown.clear();
    QTest::mouseClick(&closing, Qt::LeftButton);
    EXPECT_EQ(gShown, std::vector<std::string>{"error: Aperture: \"2x0\" is not a number."});
}
