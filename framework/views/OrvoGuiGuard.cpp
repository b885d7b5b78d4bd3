#include "framework/views/OrvoGuiGuard.h"

#include "framework/runtime/OrvoBatchGuard.h"

namespace framework
{

void RouteGuiExceptionsToBatchGuard(platform::TGuardedApplication& app)
{
    app.SetExceptionRoute(
        [](std::exception_ptr exception)
        {
            // Looked up at the time of the error: the guard is installed once the switches are read.
            if (TOrvoBatchGuard* guard = BatchGuard())
                guard->HandleException(exception);
            return false;
        });
}

} // namespace framework
