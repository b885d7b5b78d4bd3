/*
 * Sets up the application that the GUI tests share and gives them helpers for screenshots,
 * waiting, keyboard focus and window placement. A global test environment creates the application
 * before the first test and destroys it after the last, with a bottom layer of dialog answers that
 * turns unexpected message boxes into test failures. The focus and placement helpers return an
 * assertion result whose text says what was found instead.
 */
#include "GuiTestSupport.h"

#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/WidgetShot.h"
#include "platform/gui/WindowPlace.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace platform::testing
{

namespace
{

// Qt keeps references to the argument count and vector for as long as the application lives, so
// they have static storage.
int gArgc = 1;
char gArg0[] = "orvo-gui-test";
char* gArgv[] = {gArg0, nullptr};

class TGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Never a display server: the tests run on the offscreen platform, with a fixed locale.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Has to precede the application object, which takes up the locale when it is built; the
        // final 0 keeps a value already set.
        setenv("LC_ALL", "C", 0);
        app_ = std::make_unique<TGuardedApplication>(gArgc, gArgv);
        const auto unexpected = [](QWidget*, const std::string& title, const std::string& text)
        { ADD_FAILURE() << "message box \"" << title << "\": " << text; };
        // A test that expects a message puts its own answers on top, so only messages nobody
        // planned for arrive here.
        unexpected_ = std::make_unique<TScopedDialogAnswers>(
            TDialogAnswers{.Warn = unexpected, .Error = unexpected, .Inform = unexpected});
    }
    void TearDown() override
    {
        // Reverse order of creation: the answers end while the application still exists.
        unexpected_.reset();
        app_.reset();
    }

private:
    std::unique_ptr<TGuardedApplication> app_;
    std::unique_ptr<TScopedDialogAnswers> unexpected_;
};

// Registered during static initialisation, before the tests run; GoogleTest owns the object and
// deletes it.
[[maybe_unused]] ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

} // namespace

std::string ShotPath(const std::string& name)
{
    const char* root = std::getenv("ORVO_BINARY_DIR");
    // Run by hand outside ctest: the shots go to the temporary folder, never into the sources.
    const std::filesystem::path folder =
        root ? std::filesystem::path(root) / "test-shots" : std::filesystem::temp_directory_path() / "orvo-test-shots";
    // Creates missing folders too and does nothing when they already exist, so callers can write
    // at once.
    std::filesystem::create_directories(folder);
    return (folder / (name + ".png")).string();
}

void KeepShot(QWidget* widget, const std::string& name)
{
    EXPECT_TRUE(SaveWidgetPng(widget, ShotPath(name))) << name;
}

void KeepShot(const QImage& image, const std::string& name)
{
    EXPECT_TRUE(image.save(QString::fromStdString(ShotPath(name)), "PNG")) << name;
}

// The condition is tested before the clock, so one that already holds returns without processing
// events, and it gets a last test when the time is up.
bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done())
    {
        if (clock.elapsed() >= timeoutMs)
            return done();
        QTest::qWait(10);
    }
    return true;
}

::testing::AssertionResult FieldTakesTheNextKey(QLineEdit* field, const std::string& refused)
{
    const std::string name = field->objectName().toStdString();
    if (!ProcessEventsUntil([&] { return field->hasFocus(); }, 5000))
    {
        const QWidget* focus = QApplication::focusWidget();
        return ::testing::AssertionFailure()
               << name << " has no focus; the focus is on "
               << (focus != nullptr ? "\"" + focus->objectName().toStdString() + "\"" : std::string("no widget"));
    }
    if (field->selectedText().toStdString() != refused)
        return ::testing::AssertionFailure()
               << name << ": \"" << field->selectedText().toStdString() << "\" selected, not \"" << refused << "\"";
    // The key goes to whatever has the focus, as a user's would. It replaces the selected text,
    // leaving just "5"; without the selection the refused text would still be there.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_5);
    if (field->text() != "5")
        return ::testing::AssertionFailure()
               << name << " reads \"" << field->text().toStdString() << "\" after the key 5";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult StartsOnTheWorkArea(const std::function<std::unique_ptr<QWidget>()>& make)
{
    const QRect areas[] = {QRect(0, 40, 1366, 728), QRect(0, 0, 1366, 728), QRect(0, 0, 1024, 600)};
    std::string faults;
    for (const QRect& area : areas)
    {
        // Must exist before the window is made, because a window may place itself while it is
        // being constructed.
        const TScopedWorkAreas standIn({area});
        const std::unique_ptr<QWidget> window = make();
        window->show();
        QApplication::processEvents();
        // A maximized window is brought back to its normal size, since that is the frame to be
        // checked.
        if (window->isMaximized())
        {
            window->showNormal();
            QApplication::processEvents();
        }
        const QRect frame = window->frameGeometry();
        // Faults are collected rather than returned at once, so one run reports all the areas that
        // fail.
        if (!area.contains(frame))
        {
            std::ostringstream text;
            text << "on the area " << ::testing::PrintToString(area) << " the frame is at "
                 << ::testing::PrintToString(frame) << "; ";
            faults += text.str();
        }
    }
    if (faults.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << faults;
}

} // namespace platform::testing
