/*
 * Turns SIGTERM into an ordinary close in the GUI thread. The signal handler writes a byte to a
 * pipe, a notifier on the read end wakes the event loop, and the current target is closed there.
 * With TTermCloseProxy as the target, a hook runs first and a flag is set while the real form
 * closes.
 */
#include "platform/gui/TermClose.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform
{

namespace
{

int termPipe[2] = {-1, -1};
// Turns null when the widget is destroyed, so a later signal closes nothing.
QPointer<QWidget> termTarget;

void OnTermSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; a full pipe already holds a pending close.
    [[maybe_unused]] const ssize_t written = ::write(termPipe[1], &byte, 1);
}

} // namespace

void CloseOnTermSignal(QWidget* mainForm)
{
    termTarget = mainForm;
    // The pipe and handler are set up once; later calls only change the target.
    if (termPipe[0] >= 0)
        return;
    // O_NONBLOCK keeps the signal handler from waiting on a full pipe and lets the read loop end
    // once the pipe is empty.
    if (::pipe2(termPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     []
                     {
                         char buffer[64];
                         // Emptying the pipe merges several waiting signals into one close.
                         while (::read(termPipe[0], buffer, sizeof buffer) > 0)
                         {
                         }
                         if (termTarget)
                             termTarget->close();
                     });
    struct sigaction action = {};
    action.sa_handler = OnTermSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

TTermCloseProxy::TTermCloseProxy(QWidget* form, bool& termCloseRequested, std::function<void()> beforeClose)
    : form_(form), termCloseRequested_(termCloseRequested), beforeClose_(std::move(beforeClose))
{
    setObjectName("TermCloseProxy");
}

void TTermCloseProxy::closeEvent(QCloseEvent* event)
{
    if (beforeClose_)
        beforeClose_();
    // Set before close() so that the form's close handling can see it, and taken back when the
    // form refuses.
    termCloseRequested_ = true;
    if (!form_->close())
        termCloseRequested_ = false;
    event->accept();
}

std::unique_ptr<TTermCloseProxy> CloseFormOnTermSignal(QWidget* form, bool& termCloseRequested,
                                                       std::function<void()> beforeClose)
{
    // The caller must keep the proxy: once it is destroyed, the signal has no target. The form and
    // the flag must outlive it.
    auto proxy = std::make_unique<TTermCloseProxy>(form, termCloseRequested, std::move(beforeClose));
    CloseOnTermSignal(proxy.get());
    return proxy;
}

} // namespace platform
