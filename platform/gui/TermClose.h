#pragma once
// The close request of the process tools (SIGTERM) as an ordinary close of the main window: the
// signal handler only writes a byte into a pipe, and a socket notifier in the GUI thread reads it
// and closes the window, so the close query and the settings are handled as for a user's close.

#include <QWidget>

namespace platform
{

// Installs the handler once per process; a later call moves the close to `mainForm`.
void CloseOnTermSignal(QWidget* mainForm);

} // namespace platform
