#include "platform/os/SignalSafe.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform
{

namespace
{

constexpr struct
{
    int Signal;
    TFault Fault;
} kFaultSignals[] = {
    {SIGSEGV, TFault::AccessViolation},   {SIGBUS, TFault::BusError}, {SIGFPE, TFault::ArithmeticError},
    {SIGILL, TFault::IllegalInstruction}, {SIGABRT, TFault::Abort},
};

std::atomic<TFaultHandler> gFaultHandler{nullptr};
// The installing thread's stack for the handler, so that a stack overflow can be reported.
alignas(16) char gAltStack[64 * 1024];

static_assert(std::atomic<TFaultHandler>::is_always_lock_free, "the signal path needs a lock-free handler");

uintptr_t FaultAddress(const siginfo_t* info, void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    if (uc)
        return uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (uc)
        return uintptr_t(uc->uc_mcontext.pc);
#else
    (void)uc;
#endif
    return uintptr_t(info ? info->si_addr : nullptr);
}

void OnFaultSignal(int signalNumber, siginfo_t* info, void* context)
{
    const TFaultHandler handler = gFaultHandler.load();
    if (handler)
        for (const auto& s : kFaultSignals)
            if (s.Signal == signalNumber)
                handler(s.Fault, FaultAddress(info, context));
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

void InstallFaultHandler(TFaultHandler handler)
{
    gFaultHandler.store(handler);
    stack_t stack{};
    stack.ss_sp = gAltStack;
    stack.ss_size = sizeof gAltStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action
    {
    };
    action.sa_sigaction = OnFaultSignal;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER: a fault inside the handler re-enters it, which the handler can then end.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    for (const auto& s : kFaultSignals)
        sigaction(s.Signal, &action, nullptr);
}

bool WriteFileNow(const char* name, const char* data, size_t size, bool flush)
{
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, data, size);
    if (flush)
        ok = fsync(fd) == 0 && ok;
    return close(fd) == 0 && ok;
}

void CreateFolders(const char* path)
{
    char folder[PATH_MAX];
    size_t n = 0;
    while (n < sizeof folder - 1 && path[n] != '\0')
    {
        folder[n] = path[n];
        ++n;
    }
    folder[n] = '\0';
    for (size_t i = 1; i < n; ++i)
        if (folder[i] == '/')
        {
            folder[i] = '\0';
            mkdir(folder, 0755);
            folder[i] = '/';
        }
    mkdir(folder, 0755);
}

bool RenameFile(const char* source, const char* target)
{
    return rename(source, target) == 0;
}

void ExitNow(int exitCode)
{
    _exit(exitCode);
}

void WaitForever()
{
    for (;;)
        pause();
}

int32_t CurrentThreadId()
{
    return int32_t(syscall(SYS_gettid));
}

int64_t UnixTimeNow()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec);
}

long LocalUtcOffsetNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

const char* SymbolAt(uintptr_t address)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(address), &info) == 0)
        return nullptr;
    return info.dli_sname;
}

} // namespace platform
