#pragma once
// The program block of OrvoIF: reads the command line, creates the application and the main
// window, starts the self-test, the job or the files asked for and runs the message loop.

namespace interferogram
{

int RunOrvoIF(int argc, char** argv);

} // namespace interferogram
