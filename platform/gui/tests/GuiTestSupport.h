#pragma once
// What every offscreen GUI test shares: the application object (created once, before the first
// test, on the offscreen platform) and screenshots kept as artefacts in the build tree.

#include <QImage>
#include <QRect>
#include <QWidget>
#include <ostream>
#include <string>

// Readable rectangles in failure messages.
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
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

} // namespace platform::testing
