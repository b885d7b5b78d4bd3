#pragma once
// The few system calls that a crash report needs, most of them written from a fault-signal
// handler. A function marked "safe to call from a signal handler" uses async-signal-safe calls
// only, allocates nothing and works on buffers the caller prepared beforehand. The others are
// for preparing the report while the process is still sound.

#include <cstddef>
#include <cstdint>

namespace platform
{

// The fault signals a crash handler receives.
enum class TFault
{
    AccessViolation,    // SIGSEGV
    BusError,           // SIGBUS
    ArithmeticError,    // SIGFPE
    IllegalInstruction, // SIGILL
    Abort,              // SIGABRT
};

// Receives the fault and the address of the faulting instruction (the faulting data address where
// the machine's instruction pointer is unknown). It runs inside the signal handler, so it must
// keep to the functions marked safe below, and it is expected to end the process: if it returns,
// the signal's default action is restored and the signal raised again.
using TFaultHandler = void (*)(TFault fault, uintptr_t address);

// Makes `handler` the handler of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT for every thread.
// The calling thread gets an alternate signal stack of its own (EnsureAltSignalStack), so that
// its stack overflowing still reaches the handler, as on every thread from StartThread. The signal is not blocked while
// the handler runs: a fault inside the handler enters it again. A second call replaces the handler.
void InstallFaultHandler(TFaultHandler handler);

// Creates (or truncates) the file, writes the whole buffer and, when `flush` is set, flushes the
// data to the disk before closing. False when the file cannot be opened or fully written.
// Safe to call from a signal handler.
bool WriteFileNow(const char* name, const char* data, size_t size, bool flush);

// Creates the folder and every missing parent (mode 0755 before the file-creation mask); a path
// longer than PATH_MAX - 1 is cut there. Errors are ignored: the files written next report them.
// Safe to call from a signal handler.
void CreateFolders(const char* path);

// Renames source over target, replacing it in one step. False on failure.
// Safe to call from a signal handler.
bool RenameFile(const char* source, const char* target);

// Ends the process at once with the exit code, without exit procedures or stream flushing.
// Safe to call from a signal handler.
[[noreturn]] void ExitNow(int exitCode);

// Suspends the calling thread until the process ends (a signal that returns resumes the wait).
// Safe to call from a signal handler.
[[noreturn]] void WaitForever();

// The system's id of the calling thread; the main thread's id is the process id.
// Safe to call from a signal handler.
int32_t CurrentThreadId();

// Seconds since 1970-01-01 UTC from the real-time clock.
// Safe to call from a signal handler.
int64_t UnixTimeNow();

// The local time zone's offset from UTC now, in seconds (east positive). Reads the time-zone
// database: not for a signal handler.
long LocalUtcOffsetNow();

// The loaded file whose code holds the address, read from /proc/self/maps at the moment of the
// call, so that a library loaded at any time is found: its file name without folder goes into
// `name` (cut to `capacity` - 1 characters, always ended by NUL) and the address's offset in the
// file's own address space (its symbols' addresses) into `offset`. False when no file's code
// holds the address.
// Safe to call from a signal handler.
bool FindModuleOf(uintptr_t address, char* name, size_t capacity, uintptr_t& offset);

// The name of the exported symbol whose code holds the address, or nullptr when none is known.
// The text belongs to the loaded module. Not for a signal handler.
const char* SymbolAt(uintptr_t address);

} // namespace platform
