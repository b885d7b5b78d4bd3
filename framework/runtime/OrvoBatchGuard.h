#pragma once
// The crash report of unattended batch runs. An analyser started with --batch must never hang
// or vanish silently: on the first unhandled error it leaves exception.txt, a failed result.ini
// and a status.ini with phase "failed" in the job's output folder and ends with exit code 1, so
// that the controller sees a failed module.
//
// Unhandled errors reach the guard on three roads, all installed by InstallBatchGuard:
//   - a C++ exception that no handler catches, on any thread (the terminate handler);
//   - a fault signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), on any thread; this road writes
//     only with async-signal-safe calls from texts prepared at installation;
//   - a program's own last-chance handler (the GUI's event-loop catch) calling HandleException.
// A second error while one is being reported ends the process at once with exit code 1.

#include "framework/runtime/OrvoContract.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace framework
{

class TOrvoBatchGuard
{
public:
    std::string OutDir;     // the contract's output folder, with trailing delimiter
    std::string ModuleName; // the analyser's program name, for result.ini
    std::string JobFile;    // the contract's set file, result.ini's Set

    // Reports the exception (exception.txt, result.ini, status.ini) and ends the process with
    // exit code 1. The call stack at the time of the call is the recorded one.
    [[noreturn]] void HandleException(std::exception_ptr exception);
};

// When the contract is Active, Batch is set and OutDir is not empty: creates the guard (a second
// call reuses it), copies the folder, the module name and the set file into it and makes it the
// handler of unhandled errors; otherwise does nothing.
void InstallBatchGuard(const TOrvoContract& contract, const std::string& moduleName);
// The installed guard, or nullptr in interactive and setup runs.
TOrvoBatchGuard* BatchGuard();

// "unexpected error: <class name>: <message>" for an exception.
std::string ExceptionMessageLine(std::exception_ptr exception);
// "  $" + the address as 16 hexadecimal digits, then the module that holds it and the offset
// within it when the address lies in a loaded module.
std::string BackTraceLine(uintptr_t address);
// Writes exception.txt: the message line, then one back-trace line per address (the raising
// address first, then the recorded return addresses, innermost first), each ended by CR LF.
// Raises platform::EInOutError when the file cannot be written.
void WriteExceptionReport(const std::string& fileName, const std::string& message,
                          const std::vector<uintptr_t>& addresses);

} // namespace framework
