// A stand-in analyser for the batch-guard tests: it parses the job switches like an analyser,
// installs the guard, then fails the way ORVO_GUARD_CRASH says:
//   throw   an exception escapes main
//   null    a null pointer is written through
//   thread  an exception escapes a worker thread
//   abort   std::abort
//   none    ends normally with 0

#include "framework/runtime/OrvoBatchGuard.h"
#include "platform/classlib/Exception.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

int* volatile gNowhere = nullptr;

[[gnu::noinline]] void FailInAnalysis()
{
    throw platform::EInOutError("cannot read frame 3");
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
        std::thread([] { throw std::runtime_error("worker failed"); }).join();
    if (mode == "abort")
        std::abort();
    return 0;
}
