#pragma once
// The running evaluator's version text, for the window title, the about box, the protocol and the
// job result. It sits below the window because the engine and the reports need it too.

#include <string>

namespace interferogram
{

// The build's version, trimmed; empty when it cannot be read (never raises).
std::string IFProgramVersion();

} // namespace interferogram
