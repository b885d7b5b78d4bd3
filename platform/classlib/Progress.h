#pragma once
// The one shape in which an analysis tells where it is and learns that it should stop. An engine
// function takes a TProgressReport among its inputs and calls it between its steps; the caller
// (a window's worker run, a job, a test) decides what a report shows and when to stop. A stop
// unwinds as EStopped from the reporting step to the caller of the engine function.

#include "platform/classlib/Exception.h"

#include <functional>
#include <string>

namespace platform
{

// Stage: what the analysis does now, as a person reads it; fraction: how far the whole run is,
// 0..1. True asks the analysis to stop.
using TProgressReport = std::function<bool(const std::string& stage, double fraction)>;

// A stop asked for through a report; the message is "stopped".
class EStopped : public Exception
{
public:
    EStopped() : Exception("stopped") {}
};

// Calls `report` when it is set; raises EStopped when it asks to stop.
inline void CheckProgress(const TProgressReport& report, const std::string& stage, double fraction)
{
    if (report && report(stage, fraction))
        throw EStopped();
}

} // namespace platform
