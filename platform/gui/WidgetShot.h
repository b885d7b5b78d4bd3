#pragma once
// A picture of a widget or form as it is drawn (QWidget::grab), written as a PNG file: the tests
// keep such screenshots of what they drew in the build tree.

#include <QWidget>
#include <string>

namespace platform
{

// Renders `widget` (also when it was never shown) and writes it to `fileName` as PNG through
// the durable writer. False when the picture is empty or the file cannot be written.
bool SaveWidgetPng(QWidget* widget, const std::string& fileName);

} // namespace platform
