#include "framework/runtime/OrvoBatchGuard.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "platform/os/SignalSafe.h"
#include "platform/os/System.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>
#include <typeinfo>

namespace framework
{

namespace
{

constexpr const char* kExceptionFile = "exception.txt";
constexpr const char* kResultFile = "result.ini";
constexpr const char* kStatusFile = "status.ini";
constexpr const char* kTimeKey = "\r\nTime=";
constexpr size_t kTimeLength = 19; // yyyy-mm-dd hh:nn:ss
constexpr int kMaxFrames = 64;

// ---- modules and back-trace lines --------------------------------------------------------------

// Formatting into a fixed buffer with no allocation, so that the signal path can use it too.
struct TTextBuffer
{
    char* Data;
    size_t Capacity;
    size_t Length = 0;

    void Add(const char* text, size_t n)
    {
        for (size_t i = 0; i < n && Length < Capacity; ++i)
            Data[Length++] = text[i];
    }
    void Add(const char* text)
    {
        size_t n = 0;
        while (text[n])
            ++n;
        Add(text, n);
    }
    void AddHex(uintptr_t value, int minDigits)
    {
        char digits[2 * sizeof(uintptr_t)];
        int n = 0;
        do
        {
            digits[n++] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        } while (value != 0 || n < minDigits);
        while (n > 0)
            Add(&digits[--n], 1);
    }
};

// The module is looked up when the line is written, so a library loaded after the guard (FFTW,
// LibRaw, a GPU library) is named too.
void FormatBackTraceLine(TTextBuffer& out, uintptr_t address)
{
    out.Add("  $");
    out.AddHex(address, 16);
    char module[256];
    uintptr_t offset = 0;
    if (platform::FindModuleOf(address, module, sizeof module, offset))
    {
        out.Add("  ");
        out.Add(module);
        out.Add(" + $");
        out.AddHex(offset, 1);
    }
}

// "platform::EInOutError" is reported as EInOutError, as the class is named in our code.
std::string ClassName(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    if (name.find('<') == std::string::npos)
    {
        const size_t colons = name.rfind("::");
        if (colons != std::string::npos)
            name.erase(0, colons + 2);
    }
    return name;
}

// ---- the state shared with the signal path -------------------------------------------------------

// One fault signal with everything its report needs, composed at installation.
struct TSignalReport
{
    platform::TFault Fault = platform::TFault::AccessViolation;
    std::string MessageLine;
    std::string ResultText;
    std::string StatusText;
    size_t ResultTimeAt = std::string::npos; // where the "Time=" value starts, patched at the crash
    size_t StatusTimeAt = std::string::npos;
};

struct TCrashPlan
{
    std::string OutDir;
    std::string ExceptionFile;
    std::string ResultFile;
    std::string ResultTemp;
    std::string StatusFile;
    long UtcOffsetSeconds = 0;
    std::vector<TSignalReport> Reports;
};

struct TFaultSignal
{
    platform::TFault Fault;
    const char* ClassName;
    const char* Message;
};

constexpr TFaultSignal kFaultSignals[] = {
    {platform::TFault::AccessViolation, "EAccessViolation", "Access violation"},
    {platform::TFault::BusError, "EBusError", "Bus error"},
    {platform::TFault::ArithmeticError, "EMathError", "Arithmetic error"},
    {platform::TFault::IllegalInstruction, "EIllegalInstruction", "Illegal instruction"},
    {platform::TFault::Abort, "EAbort", "Program aborted"},
};

// Plans are never freed: a crash during the program's final clean-up must still find one.
std::atomic<TCrashPlan*> gPlan{nullptr};
// The thread reporting an error; 0 until the first one.
std::atomic<int32_t> gHandlingThread{0};
std::unique_ptr<TOrvoBatchGuard> gGuard;

static_assert(std::atomic<int32_t>::is_always_lock_free, "the signal path needs a lock-free flag");

// Claims the report for this thread. An error on the thread already reporting ends the process
// at once; an error on another thread waits for that report, which ends the process.
void ClaimHandling()
{
    const int32_t self = platform::CurrentThreadId();
    int32_t expected = 0;
    if (gHandlingThread.compare_exchange_strong(expected, self))
        return;
    if (expected == self)
        platform::ExitNow(1);
    platform::WaitForever();
}

// ---- the signal path: async-signal-safe calls only ------------------------------------------------

void PutDigits(char* at, long value, int digits)
{
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        at[i] = char('0' + value % 10);
}

// Local "yyyy-mm-dd hh:nn:ss" from the clock and the offset taken at installation (localtime
// is not async-signal-safe).
void FormatCrashTime(char* out, long utcOffset)
{
    const long long t = (long long)platform::UnixTimeNow() + utcOffset;
    long long days = t / 86400;
    long long secs = t % 86400;
    if (secs < 0)
        secs += 86400, --days;
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long day = long(doy - (153 * mp + 2) / 5 + 1);
    const long month = long(mp < 10 ? mp + 3 : mp - 9);
    const long year = long(yoe + era * 400 + (month <= 2));
    PutDigits(out, year, 4);
    out[4] = '-';
    PutDigits(out + 5, month, 2);
    out[7] = '-';
    PutDigits(out + 8, day, 2);
    out[10] = ' ';
    PutDigits(out + 11, long(secs / 3600), 2);
    out[13] = ':';
    PutDigits(out + 14, long(secs / 60 % 60), 2);
    out[16] = ':';
    PutDigits(out + 17, long(secs % 60), 2);
}

void OnFaultSignal(platform::TFault fault, uintptr_t address)
{
    ClaimHandling();
    TCrashPlan* plan = gPlan.load();
    TSignalReport* report = nullptr;
    if (plan)
        for (TSignalReport& r : plan->Reports)
            if (r.Fault == fault)
                report = &r;
    if (!report)
        platform::ExitNow(1);
    platform::CreateFolders(plan->OutDir.c_str());

    char text[1024];
    TTextBuffer out{text, sizeof text};
    out.Add(report->MessageLine.data(), report->MessageLine.size());
    out.Add("\r\n");
    FormatBackTraceLine(out, address);
    out.Add("\r\n");
    platform::WriteFileNow(plan->ExceptionFile.c_str(), text, out.Length, false);

    if (report->ResultTimeAt != std::string::npos)
        FormatCrashTime(report->ResultText.data() + report->ResultTimeAt, plan->UtcOffsetSeconds);
    // The same replace-in-one-move as the ordinary writer, so the controller never reads half a file.
    platform::WriteFileNow(plan->ResultTemp.c_str(), report->ResultText.data(), report->ResultText.size(), true);
    platform::RenameFile(plan->ResultTemp.c_str(), plan->ResultFile.c_str());

    if (report->StatusTimeAt != std::string::npos)
        FormatCrashTime(report->StatusText.data() + report->StatusTimeAt, plan->UtcOffsetSeconds);
    platform::WriteFileNow(plan->StatusFile.c_str(), report->StatusText.data(), report->StatusText.size(), false);
    platform::ExitNow(1);
}

// ---- installation --------------------------------------------------------------------------------

size_t TimeValueAt(const std::string& text)
{
    const size_t at = text.find(kTimeKey);
    if (at == std::string::npos || at + std::char_traits<char>::length(kTimeKey) + kTimeLength > text.size())
        return std::string::npos;
    return at + std::char_traits<char>::length(kTimeKey);
}

TOrvoContractResult FailedResult(const TOrvoBatchGuard& guard, const std::string& messageLine)
{
    TOrvoContractResult result = InitContractResult(guard.ModuleName, ProgramVersion());
    result.Status = "failed";
    result.Warnings = messageLine;
    result.Set = guard.JobFile;
    return result;
}

void PrepareCrashPlan(const TOrvoBatchGuard& guard)
{
    auto plan = std::make_unique<TCrashPlan>();
    plan->OutDir = guard.OutDir;
    plan->ExceptionFile = guard.OutDir + kExceptionFile;
    plan->ResultFile = guard.OutDir + kResultFile;
    plan->ResultTemp = plan->ResultFile + ".tmp";
    plan->StatusFile = guard.OutDir + kStatusFile;
    plan->UtcOffsetSeconds = platform::LocalUtcOffsetNow();
    for (const TFaultSignal& s : kFaultSignals)
    {
        TSignalReport r;
        r.Fault = s.Fault;
        r.MessageLine = std::string("unexpected error: ") + s.ClassName + ": " + s.Message;
        r.ResultText = ContractResultText(FailedResult(guard, r.MessageLine));
        r.StatusText = ContractStatusText("failed", 100, r.MessageLine);
        r.ResultTimeAt = TimeValueAt(r.ResultText);
        r.StatusTimeAt = TimeValueAt(r.StatusText);
        plan->Reports.push_back(std::move(r));
    }
    gPlan.store(plan.release()); // an earlier plan stays allocated on purpose
}

void OnTerminate()
{
    if (gGuard)
        gGuard->HandleException(std::current_exception());
    platform::ExitNow(1);
}

// The call stack recorded for an exception: when the exception is still being thrown (the
// terminate handler runs before any unwinding), the frames below the throw; otherwise the
// frames below the caller of HandleException.
[[gnu::noinline]] std::vector<uintptr_t> RecordedStack()
{
    void* frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    int first = n > 2 ? 2 : n; // this function and HandleException
    for (int i = 0; i < n; ++i)
    {
        // A return address after a call that never returns may lie past its function's end:
        // the byte before it belongs to the call.
        if (const char* symbol = platform::SymbolAt(uintptr_t(frames[i]) - 1))
        {
            const std::string_view name = symbol;
            if (name == "__cxa_throw" || name == "__cxa_rethrow" ||
                name == "_ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE")
                first = i + 1;
        }
    }
    std::vector<uintptr_t> addresses;
    for (int i = first; i < n; ++i)
        addresses.push_back(uintptr_t(frames[i]));
    return addresses;
}

[[noreturn]] void EndProcess()
{
    std::fflush(nullptr);
    // An orderly end runs the exit procedures; they must not run while the main thread is still
    // working, so an error on another thread ends without them.
    if (platform::CurrentThreadId() == platform::CurrentProcessId())
        std::exit(1);
    platform::ExitNow(1);
}

} // namespace

void TOrvoBatchGuard::HandleException(std::exception_ptr exception)
{
    const std::vector<uintptr_t> stack = RecordedStack();
    ClaimHandling();
    std::string line;
    try
    {
        line = ExceptionMessageLine(exception);
        platform::ForceDirectories(OutDir);
        WriteExceptionReport(OutDir + kExceptionFile, line, stack);
    }
    catch (...)
    {
        // The result and the status are still written.
    }
    try
    {
        std::string error;
        WriteContractResult(OutDir, FailedResult(*this, line), error);
        WriteContractStatus(OutDir, "failed", 100, line);
    }
    catch (...)
    {
        // Nothing more can be reported; the exit code still tells the controller.
    }
    EndProcess();
}

void InstallBatchGuard(const TOrvoContract& contract, const std::string& moduleName)
{
    if (!contract.Active || !contract.Batch || contract.OutDir.empty())
        return;
    if (!gGuard)
        gGuard = std::make_unique<TOrvoBatchGuard>();
    gGuard->OutDir = platform::IncludeTrailingPathDelimiter(contract.OutDir);
    gGuard->ModuleName = moduleName;
    gGuard->JobFile = contract.JobFile;
    PrepareCrashPlan(*gGuard);
    // Loads the unwinder now: its first use allocates, which a crashing process may not manage.
    void* warmUp[1];
    backtrace(warmUp, 1);
    std::set_terminate(OnTerminate);
    platform::InstallFaultHandler(OnFaultSignal);
}

TOrvoBatchGuard* BatchGuard()
{
    return gGuard.get();
}

std::string ExceptionMessageLine(std::exception_ptr exception)
{
    std::string className = "ETerminate";
    std::string message = "terminate called without an active exception";
    if (exception)
    {
        try
        {
            std::rethrow_exception(exception);
        }
        catch (const std::exception& e)
        {
            className = ClassName(typeid(e));
            message = e.what();
        }
        catch (...)
        {
            const std::type_info* type = abi::__cxa_current_exception_type();
            className = type ? ClassName(*type) : "unknown";
            message.clear();
        }
    }
    return "unexpected error: " + className + ": " + message;
}

std::string BackTraceLine(uintptr_t address)
{
    char text[512];
    TTextBuffer out{text, sizeof text};
    FormatBackTraceLine(out, address);
    return std::string(text, out.Length);
}

void WriteExceptionReport(const std::string& fileName, const std::string& message,
                          const std::vector<uintptr_t>& addresses)
{
    std::string text = message + "\r\n";
    for (uintptr_t address : addresses)
    {
        char line[512];
        TTextBuffer out{line, sizeof line};
        FormatBackTraceLine(out, address);
        text.append(line, out.Length);
        text += "\r\n";
    }
    std::string error;
    if (!platform::ReplaceFileContents(fileName, text, &error))
        throw platform::EInOutError(error);
}

} // namespace framework
