#pragma once
// The one answer of every window to a value that the user typed and a command refused: after the
// one message, the field is in front (its page shown, the scroll boxes around it scrolled to it)
// with the focus and its text selected, so that what the user types next replaces the refused text.

#include "platform/classlib/Exception.h"

#include <QPointer>
#include <QWidget>
#include <string>

namespace platform
{

// Brings the field in front: every tab page and stacked page it lies on is made current, every
// scroll area around it scrolled to it; then it takes the focus and its whole text is selected.
// Nothing for a null field.
void FocusField(QWidget* field);

// For a window's destructor: the widget that has the window's focus is cut off from the window's
// handlers. A window deleted while shown takes the focus away only in QWidget's destructor, when the
// window's own members have gone, and an edit the user had typed in would report its editing done
// into them.
void ReleaseFocusedField(QWidget* window);

// A refusal of a typed value that names its field. The guarded application shows the message as
// it shows every exception of a handler, and then brings the field in front (FocusField).
class EFieldError : public Exception
{
public:
    EFieldError(std::string message, QWidget* field) : Exception(std::move(message)), field_(field) {}
    // Null once the field has gone.
    QWidget* Field() const { return field_.data(); }

private:
    QPointer<QWidget> field_;
};

// The field of an exception that names one (EFieldError), else null.
QWidget* RefusedField(std::exception_ptr exception);

} // namespace platform
