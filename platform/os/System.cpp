/*
 * Answers questions about the process and the machine by asking the kernel or the C library afresh
 * on each call, with no state kept here. A refused query gives an empty value or 0. The
 * environment readers walk the live environment, so no other thread may change it meanwhile.
 * IgnoreFileSizeSignal alone changes the process.
 */
#include "platform/os/System.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace platform
{

std::string ExecutablePath()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

int64_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? int64_t(pages) * int64_t(size) : 0;
}

std::optional<std::string> GetEnv(const std::string& name)
{
    const char* v = std::getenv(name.c_str());
    if (!v)
        return std::nullopt;
    return std::string(v);
}

std::vector<std::string> EnvironmentNames()
{
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e)
    {
        const std::string entry(*e);
        // "A=b=c" gives "A"; an entry without '=' is kept whole, since npos as the length takes
        // everything.
        names.push_back(entry.substr(0, entry.find('=')));
    }
    return names;
}

int64_t MonotonicCounter()
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    return int64_t(ts.tv_sec) * kMonotonicFrequency + ts.tv_nsec;
}

int32_t CurrentProcessId()
{
    return int32_t(getpid());
}

std::string FindOnSearchPath(const std::string& name)
{
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // `<=` lets an empty last entry count: for "/bin:" the second round starts at 5, the size, and
    // tries the current folder.
    while (start <= dirs.size())
    {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        // An empty entry of PATH means the current folder.
        std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(".");
        if (candidate.back() != '/')
            candidate += '/';
        candidate += name;
        struct stat st
        {
        };
        // X_OK on a folder only means it may be entered, so the regular-file test keeps a folder
        // called `name` from matching.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

void IgnoreFileSizeSignal()
{
    struct sigaction action
    {
    };
    // An ignored signal stays ignored across fork and exec, so programs started later inherit
    // this.
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}

} // namespace platform
