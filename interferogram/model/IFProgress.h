#pragma once
// The stop of the interferogram engine. An engine call takes a platform::TProgressReport among its
// inputs and reports where it is through it; when the report answers True the stop unwinds as
// EIFStopped (platform::EStopped, "stopped") from the reporting step to the caller of the engine;
// every other failure stays in the result records.

#include "platform/classlib/Progress.h"

namespace interferogram
{

using EIFStopped = platform::EStopped;

} // namespace interferogram
