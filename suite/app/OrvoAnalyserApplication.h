#pragma once
// The program block of the suite controller: the shared start routine with the controller's
// main window, which examines its own command line when it is first shown.

namespace suite
{

int RunOrvoAnalyser(int argc, char** argv);

} // namespace suite
