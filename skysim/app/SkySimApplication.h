#pragma once
// The program block of OrvoSkySim: a control command for the simulator already running on the
// configured port (--quit, --status), a second start that only wakes that simulator (setup or
// minimize), or the simulator itself with its main window.

#include <string>
#include <vector>

namespace skysim
{

// The switch as a whole argument, in any letter case.
bool HasSwitch(const std::vector<std::string>& args, const std::string& name);

// Exit codes: 0; 1 when --quit or --status found no simulator (or it refused); 2 when the server
// cannot start and the window is hidden.
int RunOrvoSkySim(int argc, char** argv);

} // namespace skysim
