#pragma once
// Helpers of the simulator's tests that start peers: a bounded poll, and the end of an OrvoSkySim
// program started by a test (--quit, a bounded wait, then a kill).

#include "platform/os/Process.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <string>
#include <thread>

namespace skysim::testing
{

// Polls `done` every `step` until it holds, at most `limit` (generous: the machine may be loaded).
template <typename F>
bool WaitFor(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(60),
             std::chrono::milliseconds step = std::chrono::milliseconds(20))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// Ends the program `program` on `port` when the test leaves without having ended it.
struct TQuitAtEnd
{
    platform::TChildProcess& Sim;
    std::string Program;
    int32_t Port;
    ~TQuitAtEnd()
    {
        if (!Sim.Ended() &&
            !(orvo::testing::RunTool({Program, "--quit", "--port", std::to_string(Port)}, {}, 60000).ExitCode == 0 &&
              Sim.WaitForEnd(60000)))
            Sim.Kill();
    }
};

} // namespace skysim::testing
