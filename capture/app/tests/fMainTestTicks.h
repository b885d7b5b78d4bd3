#pragma once
// The main window's loop as the tests drive it: the 25 ms timer's step run by hand between the
// pending events.

#include "capture/app/fMain.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <functional>

namespace capture::apptest
{

// Runs the window's timer step and the pending events until `done` holds; false after `ms`.
inline bool TickUntil(TfrmMain& w, const std::function<bool()>& done, int ms = 60000)
{
    return platform::testing::ProcessEventsUntil(
        [&]
        {
            w.TimerTick();
            return done();
        },
        ms);
}

} // namespace capture::apptest
