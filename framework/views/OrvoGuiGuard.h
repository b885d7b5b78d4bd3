#pragma once
// The road of the GUI's last-chance handler into the batch guard: in a batch run, an exception
// that escapes an event handler is reported by the guard (exception report, failed result,
// exit code 1) instead of being shown in a message box that nobody would close.

#include "platform/gui/Application.h"

namespace framework
{

// Routes the application's caught exceptions to the installed batch guard; without one (an
// interactive run) they are shown as before.
void RouteGuiExceptionsToBatchGuard(platform::TGuardedApplication& app);

} // namespace framework
