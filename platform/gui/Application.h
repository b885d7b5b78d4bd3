#pragma once
// The application object of every GUI program. Its notify catches an exception that escapes any
// event handler, as the class library does, so that no handler can end the program by throwing:
// by default the message is shown in an error box; a program run unattended installs an
// exception route (the batch guard) that takes the exception instead. An exception that names a
// refused field (EFieldError) then brings that field in front with the focus.

#include <QApplication>
#include <exception>
#include <functional>
#include <string>

namespace platform
{

class TGuardedApplication : public QApplication
{
public:
    // Takes the exception and returns true when it dealt with it (or does not return).
    using TExceptionRoute = std::function<bool(std::exception_ptr exception)>;

    TGuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    void SetExceptionRoute(TExceptionRoute route) { route_ = std::move(route); }
    // What the guard does with an exception caught in `notify`.
    void HandleException(std::exception_ptr exception);

private:
    TExceptionRoute route_;
};

// The message of an exception as the error box shows it.
std::string ExceptionText(std::exception_ptr exception);

} // namespace platform
