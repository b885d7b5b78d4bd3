#pragma once
// What every offscreen GUI test shares: the application object (created once, before the first
// test, on the offscreen platform) and screenshots kept as artefacts in the build tree.

#include <QImage>
#include <QLineEdit>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

// Readable rectangles and sizes in failure messages.
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}
inline void PrintTo(const QSize& s, std::ostream* os)
{
    *os << s.width() << " x " << s.height();
}

namespace platform::testing
{

// Message boxes never block a test: the environment's answerer fails the test with the box's
// text. A test that expects a box answers it with a platform::TScopedDialogAnswers of its own.

// <build>/test-shots/<name>.png; the folder is created on first use.
std::string ShotPath(const std::string& name);
// Renders the widget with grab() into ShotPath(name); fails the test when it cannot.
void KeepShot(QWidget* widget, const std::string& name);
// Writes an image (a picture the test drew) into ShotPath(name).
void KeepShot(const QImage& image, const std::string& name);

// Runs the event loop until `done` holds or `timeoutMs` has passed; returns `done()`. For what a
// timer or another thread brings about: a loaded machine may take much longer than the timer's
// interval, so tests wait for the outcome instead of for a time.
bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// After the one message for a refused value, as the user meets it: the field has the focus with
// the refused text selected, and a key typed next lands in it and replaces that text (the key "5"
// is typed where the application sends keys, leaving "5" in the field). The field's window must be
// the active one.
::testing::AssertionResult FieldTakesTheNextKey(QLineEdit* field, const std::string& refused);

// A program's window made by `make` and shown on stand-in work areas (a 1366 x 768 screen with a
// 40 px panel above or below, a small 1024 x 600 screen) has its frame inside the area once shown:
// a minimum larger than the area yields to it. A window that starts maximised is the window
// manager's, which fits it to the area: it is brought back to its normal size, as a user does,
// and that place is checked.
::testing::AssertionResult StartsOnTheWorkArea(const std::function<std::unique_ptr<QWidget>()>& make);

} // namespace platform::testing
