/*
 * Puts a guard round Qt's event delivery: notify hands whatever a receiver throws to
 * HandleException, which offers it to the installed route first and otherwise shows its text in an
 * error box. ExceptionText supplies that text.
 */
#include "platform/gui/Application.h"

#include "platform/classlib/Exception.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/FieldFocus.h"

namespace platform
{

TGuardedApplication::TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TGuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try
    {
        return QApplication::notify(receiver, event);
    }
    catch (...)
    {
        HandleException(std::current_exception());
        // False tells Qt that the event was not processed.
        return false;
    }
}

void TGuardedApplication::HandleException(std::exception_ptr exception)
{
    if (route_ && route_(exception))
        return;
    ShowMessageBox(TMessageKind::mtError, applicationName().toStdString(), ExceptionText(exception), activeWindow());
    // A refused value: after its message the user mends it where it was typed.
    FocusField(RefusedField(exception));
}

std::string ExceptionText(std::exception_ptr exception)
{
    // Rethrowing lets the handlers sort the exception by type; the pointer must not be null.
    try
    {
        std::rethrow_exception(exception);
    }
    catch (const std::exception& e)
    {
        return ExceptionMessage(e);
    }
    catch (...)
    {
        return "unknown exception";
    }
}

} // namespace platform
