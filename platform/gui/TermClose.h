#pragma once
// The close request of the process tools (SIGTERM) as an ordinary close of the main window: the
// signal handler only writes a byte into a pipe, and a socket notifier in the GUI thread reads it
// and closes the window, so the close query and the settings are handled as for a user's close.

#include <QWidget>
#include <functional>
#include <memory>

namespace platform
{

// Installs the handler once per process; a later call moves the close to `mainForm`.
void CloseOnTermSignal(QWidget* mainForm);

// Stands in for a main window as the target of the SIGTERM close: marks the close as one that
// nobody attends (the window's close query then asks nothing), runs the window's own preparation
// (closing its modal boxes, say), then closes the window as usual. A refused close clears the mark.
class TTermCloseProxy : public QWidget
{
public:
    TTermCloseProxy(QWidget* form, bool& termCloseRequested, std::function<void()> beforeClose = {});

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* form_;
    bool& termCloseRequested_;
    std::function<void()> beforeClose_;
};

// Makes the proxy of `form` and points the SIGTERM close at it; the window keeps the proxy.
std::unique_ptr<TTermCloseProxy> CloseFormOnTermSignal(QWidget* form, bool& termCloseRequested,
                                                       std::function<void()> beforeClose = {});

} // namespace platform
