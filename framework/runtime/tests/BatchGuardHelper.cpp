// A stand-in analyser for the batch-guard tests: it parses the job switches like an analyser,
// installs the guard, then fails the way ORVO_GUARD_CRASH says:
//   throw   an exception escapes main
//   null    a null pointer is written through
//   thread    an exception escapes a worker thread
//   overflow  the stack of a worker thread overflows
//   library   a null pointer is written through inside a library loaded after the guard
//             (ORVO_GUARD_LIBRARY names it)
//   abort     std::abort
//   none    ends normally with 0

#include "framework/runtime/OrvoBatchGuard.h"
#include "platform/classlib/Exception.h"
#include "platform/os/DynLib.h"
#include "platform/os/Threads.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

int* volatile gNowhere = nullptr;

[[gnu::noinline]] void FailInAnalysis()
{
    throw platform::EInOutError("cannot read frame 3");
}

// Deep enough for any stack; the volatile buffer keeps every frame alive.
[[gnu::noinline]] int Recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    return depth > 1 << 30 ? frame[0] : Recurse(depth + 1) + frame[0];
}

void FaultInLibrary()
{
    const char* name = std::getenv("ORVO_GUARD_LIBRARY");
    platform::TDynLib library;
    void (*fault)() = nullptr;
    if (!name || !library.Load(name) || !library.Bind("GuardLibraryFault", fault))
        std::exit(3);
    fault();
}

} // namespace

// In a sanitizer build the faults must reach the guard, as they do in a plain build: AddressSanitizer
// leaves the fault signals alone (its own handler would report and exit first).
extern "C" const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    framework::InstallBatchGuard(framework::ParseContractArgs(args), "GuardHelper");
    const char* crash = std::getenv("ORVO_GUARD_CRASH");
    const std::string mode = crash ? crash : "none";
    if (mode == "throw")
        FailInAnalysis();
    if (mode == "null")
        *gNowhere = 1;
    if (mode == "thread")
        platform::StartThread([] { throw std::runtime_error("worker failed"); }).Join();
    if (mode == "overflow")
        platform::StartThread([] { Recurse(0); }, 256 * 1024).Join();
    if (mode == "library")
        FaultInLibrary();
    if (mode == "abort")
        std::abort();
    return 0;
}
