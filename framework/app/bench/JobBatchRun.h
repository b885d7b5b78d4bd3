#pragma once
// One batch job of an analyser as the suite controller starts it, timed for the job benchmarks:
// the seconds from the start of the process to its first status and to its end.

#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "platform/os/Process.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace framework::bench
{

// Runs `program --batch --job=SET --out=OUT` into a fresh `out`; with `stopFirst` the
// controller's stop file is there before the start, so the job ends right after its first status
// with the stop's code 4. A job still running after `timeoutSec` is killed. False when the job
// failed, ended with another code or wrote no status.
inline bool RunBatchJob(const std::string& program, const std::string& set, const std::string& out, bool stopFirst,
                        int timeoutSec, double& toStatus, double& toEnd)
{
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    if (stopFirst)
        platform::ReplaceFileContents(out + "stop", "");
    const auto start = std::chrono::steady_clock::now();
    const auto since = [start]
    { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    std::string error;
    auto child = platform::TChildProcess::Spawn(program, {"--batch", "--job=" + set, "--out=" + out}, "", error);
    if (!child)
        return false;
    toStatus = -1;
    for (;;)
    {
        // The status is looked for after the end is seen: a job that writes its status and ends
        // between two looks (a stopped job on a loaded machine) still has its status found.
        const bool ended = child->Ended();
        if (toStatus < 0 && platform::FileExists(out + "status.ini"))
            toStatus = since();
        if (ended)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (since() > timeoutSec)
        {
            child->Kill();
            child->WaitForEnd(5000);
            return false;
        }
    }
    toEnd = since();
    return child->ExitCode() == (stopFirst ? 4 : 0) && toStatus >= 0;
}

} // namespace framework::bench
