#pragma once
// Fault injection for tests of file writers: a full disk stood in for by a file-size limit, and
// a writer killed by SIGKILL at varying moments. Both run the writer in a forked child, so the
// test process itself is never limited or killed.

#include <algorithm>
#include <csignal>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform::testing
{

// Runs `body` in a forked child under a file-size limit of `limit` bytes. Answers 0 when `body`
// returned true, 1 when it returned false or threw, -1 when the child ended otherwise.
inline int RunWithFileSizeLimit(rlim_t limit, const std::function<bool()>& body)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of killing the child
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        bool ok = false;
        try
        {
            ok = body();
        }
        catch (...)
        {
            ok = false;
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A full disk for the test process itself, for writers that cannot run in a child (a window and
// its threads): a file-size limit of `limit` bytes while the object lives, SIGXFSZ ignored so
// that the write fails with EFBIG instead of ending the process. The former limit comes back at
// the end of the scope.
class TScopedFileSizeLimit
{
public:
    explicit TScopedFileSizeLimit(rlim_t limit)
    {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit small = old_;
        small.rlim_cur = limit;
        set_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~TScopedFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }
    TScopedFileSizeLimit(const TScopedFileSizeLimit&) = delete;
    TScopedFileSizeLimit& operator=(const TScopedFileSizeLimit&) = delete;
    bool Set() const { return set_; }

private:
    rlimit old_{};
    bool set_ = false;
};

// `runs` times: forks a child that calls `writeOnce` over and over, kills it with SIGKILL after
// a delay that grows with the run (so the kill lands at ever other moments of the write), reaps
// it and calls `check(run)`. Exceptions inside the child are ignored; it just writes again.
inline void KillWriterInLoop(int runs, const std::function<void()>& writeOnce, const std::function<void(int)>& check,
                             useconds_t firstDelay = 500, useconds_t step = 300)
{
    for (int run = 0; run < runs; ++run)
    {
        const pid_t pid = fork();
        if (pid == 0)
        {
            for (;;)
            {
                try
                {
                    writeOnce();
                }
                catch (...)
                {
                }
            }
        }
        usleep(firstDelay + step * useconds_t(run));
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
        check(run);
    }
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace platform::testing
