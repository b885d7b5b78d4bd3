#pragma once
// The camera program's start: former settings taken over on the first start, the application
// object, the interface language, one copy per user (the instance file and its lock in the data
// folder), the main window and the message loop.

namespace capture
{

// The whole program: returns the process's exit code.
int ProgramMain(int argc, char** argv);
// The part after the application object exists: the single-instance decision, the window and the
// message loop, then the instance file removed and the lock released (also after an error).
// Ends without a window, after the already-running box, when another copy runs.
int RunCaptureProgram();

} // namespace capture
