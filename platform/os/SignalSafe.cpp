#include "platform/os/SignalSafe.h"

#include "platform/os/Threads.h"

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

// Reads a hexadecimal number at `p`, leaving `p` after it.
uintptr_t ParseHex(const char*& p)
{
    uintptr_t value = 0;
    for (;; ++p)
    {
        const char c = *p;
        if (c >= '0' && c <= '9')
            value = value * 16 + uintptr_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + uintptr_t(c - 'a' + 10);
        else
            return value;
    }
}

const char* SkipField(const char* p)
{
    while (*p && *p != ' ')
        ++p;
    while (*p == ' ')
        ++p;
    return p;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
struct TMapsLine
{
    uintptr_t Start = 0, End = 0, FileOffset = 0;
    bool Code = false;
    const char* Path = nullptr; // inside the line; nullptr for memory no file backs
};

bool ParseMapsLine(const char* line, TMapsLine& out)
{
    const char* p = line;
    out.Start = ParseHex(p);
    if (*p++ != '-')
        return false;
    out.End = ParseHex(p);
    if (*p++ != ' ' || p[0] == '\0' || p[1] == '\0')
        return false;
    out.Code = p[2] == 'x';
    p = SkipField(p);
    out.FileOffset = ParseHex(p);
    p = SkipField(SkipField(SkipField(p))); // offset, device, inode
    out.Path = *p == '/' ? p : nullptr;
    return true;
}

bool SameText(const char* a, const char* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

} // namespace

bool FindModuleOf(uintptr_t address, char* name, size_t capacity, uintptr_t& offset)
{
    if (capacity == 0)
        return false;
    name[0] = '\0';
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char chunk[2048];
    char line[PATH_MAX + 256];
    // The file mapped last from its beginning, and where its first mapping starts: a file's
    // first segment starts at address 0 of its own, so the offset of an address in the file's
    // address space (what its symbols and addr2line use) is the address minus that start,
    // wherever the linker put the code in the file. A small file's code may come from its first
    // page too, mapped again: only the file's first mapping sets the start.
    char basePath[PATH_MAX + 256];
    basePath[0] = '\0';
    uintptr_t base = 0;
    size_t length = 0;
    bool found = false;
    bool atEnd = false;
    while (!found && !atEnd)
    {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // The end of the file ends the last line too.
            atEnd = true;
            chunk[0] = '\n';
            n = 1;
        }
        for (ssize_t i = 0; i < n && !found; ++i)
        {
            if (chunk[i] != '\n')
            {
                if (length < sizeof line - 1)
                    line[length++] = chunk[i];
                continue;
            }
            line[length] = '\0';
            length = 0;
            TMapsLine m;
            if (!ParseMapsLine(line, m) || m.Path == nullptr)
                continue;
            if (m.FileOffset == 0 && !SameText(basePath, m.Path))
            {
                size_t k = 0;
                for (; m.Path[k] && k < sizeof basePath - 1; ++k)
                    basePath[k] = m.Path[k];
                basePath[k] = '\0';
                base = m.Start;
            }
            if (!m.Code || address < m.Start || address >= m.End)
                continue;
            offset = SameText(basePath, m.Path) ? address - base : address - m.Start + m.FileOffset;
            const char* fileName = m.Path;
            for (const char* q = m.Path; *q; ++q)
                if (*q == '/')
                    fileName = q + 1;
            size_t k = 0;
            while (fileName[k] && k < capacity - 1)
            {
                name[k] = fileName[k];
                ++k;
            }
            name[k] = '\0';
            found = true;
        }
    }
    close(fd);
    return found;
}

void InstallFaultHandler(TFaultHandler handler)
{
    gFaultHandler.store(handler);
    // The calling thread's own stack for the handler (threads from StartThread have one).
    EnsureAltSignalStack();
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
