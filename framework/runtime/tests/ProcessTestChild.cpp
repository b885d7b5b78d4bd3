// A small program that the process-control tests start. Its first argument picks the behaviour:
//   args OUT ARG...       writes the remaining arguments to OUT, each followed by a NUL byte
//   cwd OUT               writes its working folder to OUT
//   exit CODE             ends with CODE
//   honour READY          ends with 0 on SIGTERM, like a program closing its window
//   ignore READY          ignores SIGTERM
//   lock FILE READY       holds FILE's single-instance lock until SIGTERM
//   family PIDS READY     starts a helper that ignores SIGTERM, writes its id to PIDS and waits
//                         like "ignore"
// READY is created once the behaviour is in place, so a test never signals too early. Every mode
// that waits ends by itself after 30 s, so that no child outlives a broken test for long.

#include "framework/runtime/OrvoProcess.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

volatile sig_atomic_t gTerm = 0;

void OnTerm(int)
{
    gTerm = 1;
}

void Ready(const char* file)
{
    std::ofstream(file) << "ready";
}

int WaitForTerm()
{
    for (int i = 0; i < 3000 && !gTerm; ++i)
        usleep(10000);
    return gTerm ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if (mode == "args" && argc >= 3)
    {
        std::ofstream out(argv[2], std::ios::binary);
        for (int i = 3; i < argc; ++i)
            out << argv[i] << '\0';
        return 0;
    }
    if (mode == "cwd" && argc == 3)
    {
        char folder[4096];
        std::ofstream(argv[2], std::ios::binary) << (getcwd(folder, sizeof folder) ? folder : "?");
        return 0;
    }
    if (mode == "exit" && argc == 3)
        return std::atoi(argv[2]);
    if (mode == "honour" && argc == 3)
    {
        std::signal(SIGTERM, OnTerm);
        Ready(argv[2]);
        return WaitForTerm();
    }
    if (mode == "ignore" && argc == 3)
    {
        std::signal(SIGTERM, SIG_IGN);
        Ready(argv[2]);
        WaitForTerm();
        return 3;
    }
    if (mode == "lock" && argc == 4)
    {
        std::signal(SIGTERM, OnTerm);
        const int handle = framework::OpenLockFile(argv[2]);
        if (handle < 0)
            return 4;
        Ready(argv[3]);
        const int rc = WaitForTerm();
        framework::CloseLockFile(handle);
        return rc;
    }
    if (mode == "family" && argc == 4)
    {
        std::signal(SIGTERM, SIG_IGN);
        const pid_t helper = fork();
        if (helper == 0)
        {
            WaitForTerm();
            _exit(3);
        }
        std::ofstream(argv[2]) << helper;
        Ready(argv[3]);
        WaitForTerm();
        return 3;
    }
    return 2;
}
