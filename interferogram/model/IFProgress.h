#pragma once
// The one progress and stop mechanism of the interferogram engine. Analysis steps report where
// they are through IFCheckProgress; the evaluator window installs the hook, whose calls reach the
// window through a queued, thread-safe route, shows the progress and answers True when the user
// or the job controller asked to stop. The stop then unwinds as
// EIFStopped from the reporting step to the caller of the engine; every other failure stays in
// the result records.
//
// The hook is read and called on the analysing thread only (the engine runs entirely on it), so
// no lock guards it: set and clear it from that thread, or before the analysis starts.

#include "platform/classlib/Exception.h"

#include <functional>
#include <string>

namespace interferogram
{

// Phase: the name of the current step; Fraction: its position 0..1 within the analysis of one
// item. True asks the engine to stop.
using TIFProgressHook = std::function<bool(const std::string& phase, double fraction)>;

// A stop asked for through the hook; the message is "stopped".
class EIFStopped : public platform::Exception
{
public:
    EIFStopped() : Exception("stopped") {}
};

// The process-wide hook, empty by default.
extern TIFProgressHook IFProgressHook;

// Calls the hook when one is set; raises EIFStopped when it answers True.
void IFCheckProgress(const std::string& phase, double fraction);

} // namespace interferogram
