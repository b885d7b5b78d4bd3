#include "platform/os/Process.h"

#include "platform/os/Threads.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace platform
{

namespace
{

// waitid's id type for a pidfd (linux/wait.h); glibc's headers do not name it.
constexpr idtype_t kIdPidfd = static_cast<idtype_t>(3);

// glibc 2.36 declares the pidfd calls without C linkage; the system calls are used directly.
int PidfdOpen(pid_t pid)
{
    return int(syscall(SYS_pidfd_open, pid, 0u));
}

int PidfdSendSignal(int pidfd, int signalNumber)
{
    return int(syscall(SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0u));
}

int64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// posix_spawn's attributes and file actions, released on every path out of Spawn.
struct TSpawnSetup
{
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    TSpawnSetup()
    {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~TSpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

} // namespace

std::unique_ptr<TChildProcess> TChildProcess::Spawn(const std::string& file, const std::vector<std::string>& args,
                                                    const std::string& workDir, std::string& error)
{
    return Spawn(file, args, workDir, TSpawnOptions{}, error);
}

std::unique_ptr<TChildProcess> TChildProcess::Spawn(const std::string& file, const std::vector<std::string>& args,
                                                    const std::string& workDir, const TSpawnOptions& options,
                                                    std::string& error)
{
    error.clear();
    // The pipe's read end is ours alone (close-on-exec) and never blocks the polling owner.
    int pipeFds[2] = {-1, -1};
    if (options.captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        error = "cannot start " + file + ": " + std::strerror(errno);
        return nullptr;
    }
    TSpawnSetup setup;
    // The child starts clean whatever this process ignores or blocks: a parent that ignores
    // SIGTERM must not make its children deaf to the close request.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&setup.attr, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&setup.attr, &signals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownProcessGroup)
    {
        posix_spawnattr_setpgroup(&setup.attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&setup.attr, flags);
    if (!workDir.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, workDir.c_str());
    if (options.captureOutput)
    {
        posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], 2);
    }
    // No handle of ours reaches the child, whether or not its opener asked for close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    std::vector<std::string> argvText;
    argvText.reserve(args.size() + 1);
    argvText.push_back(file);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // glibc's posix_spawn reports a failed exec (missing file, no execute permission, bad
    // format) as its result, so a start that fails never looks like a running child.
    const int rc = posix_spawn(&pid, file.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (pipeFds[1] >= 0)
        close(pipeFds[1]);
    if (rc != 0)
    {
        if (pipeFds[0] >= 0)
            close(pipeFds[0]);
        error = "cannot start " + file + ": " + std::strerror(rc);
        return nullptr;
    }
    if (pipeFds[0] >= 0)
        fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    // The id cannot be reused before we reap the child, so opening the pidfd now is race-free.
    const int pidfd = PidfdOpen(pid);
    return std::unique_ptr<TChildProcess>(new TChildProcess(int32_t(pid), pidfd, pipeFds[0], options.ownProcessGroup));
}

// The reaper only waits: a small stack is plenty.
constexpr size_t kReaperStackSize = 64 * 1024;

TChildProcess::~TChildProcess()
{
    if (outFd_ >= 0)
        close(outFd_);
    if (ended_ || Ended())
    {
        if (pidfd_ >= 0)
            close(pidfd_);
        return;
    }
    // Left running: reap it when it ends so that it never stays a zombie.
    try
    {
        StartThread(
            [pid = pid_, fd = pidfd_]
            {
                siginfo_t info{};
                if (fd >= 0)
                {
                    while (waitid(kIdPidfd, id_t(fd), &info, WEXITED) != 0 && errno == EINTR)
                    {
                    }
                    close(fd);
                }
                else
                {
                    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
                    {
                    }
                }
            },
            kReaperStackSize)
            .Detach();
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the child stays a zombie until this process ends.
    }
}

void TChildProcess::RecordEnd(int code, int status)
{
    ended_ = true;
    if (code == CLD_EXITED)
        exitCode_ = status;
    else if ((code == CLD_KILLED || code == CLD_DUMPED) && status == SIGKILL && killSent_)
        exitCode_ = 1;
    else if (code == CLD_KILLED || code == CLD_DUMPED)
        exitCode_ = 128 + status;
    else
        exitCode_ = -1;
}

bool TChildProcess::Ended()
{
    if (ended_)
        return true;
    siginfo_t info{};
    int rc;
    do
    {
        rc = pidfd_ >= 0 ? waitid(kIdPidfd, id_t(pidfd_), &info, WEXITED | WNOHANG)
                         : waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
    {
        // ECHILD: the child was reaped elsewhere (SIGCHLD ignored); it has ended all the same.
        if (errno == ECHILD)
            RecordEnd(0, 0);
        return ended_;
    }
    if (info.si_pid == 0)
        return false;
    RecordEnd(info.si_code, info.si_status);
    return true;
}

bool TChildProcess::WaitForEnd(int timeoutMs)
{
    const int64_t deadline = NowMs() + timeoutMs;
    while (!Ended())
    {
        const int64_t left = deadline - NowMs();
        if (left <= 0)
            return false;
        if (pidfd_ >= 0)
        {
            pollfd p{pidfd_, POLLIN, 0};
            poll(&p, 1, int(std::min<int64_t>(left, INT_MAX)));
        }
        else
        {
            usleep(useconds_t(std::min<int64_t>(left, 10) * 1000));
        }
    }
    return true;
}

size_t TChildProcess::ReadOutput(std::string& into, size_t maxBytes)
{
    if (outFd_ < 0 || outputEnded_ || maxBytes == 0)
        return 0;
    const size_t before = into.size();
    into.resize(before + maxBytes);
    ssize_t n;
    do
    {
        n = read(outFd_, into.data() + before, maxBytes);
    } while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
        outputEnded_ = true; // every writer has closed its end
    into.resize(before + size_t(n > 0 ? n : 0));
    return size_t(n > 0 ? n : 0);
}

bool TChildProcess::WaitForEndOrOutput(int timeoutMs)
{
    if (Ended())
        return true;
    pollfd p[2] = {{pidfd_, POLLIN, 0}, {outputEnded_ ? -1 : outFd_, POLLIN, 0}};
    if (pidfd_ >= 0)
    {
        int rc;
        do
        {
            rc = poll(p, 2, std::max(timeoutMs, 0));
        } while (rc < 0 && errno == EINTR);
    }
    else
    {
        usleep(useconds_t(std::clamp(timeoutMs, 0, 10) * 1000));
    }
    return Ended();
}

bool TChildProcess::Signal(int signalNumber)
{
    if (Ended())
        return false;
    if (pidfd_ >= 0)
        return PidfdSendSignal(pidfd_, signalNumber) == 0;
    return kill(pid_, signalNumber) == 0;
}

bool TChildProcess::RequestTerminate()
{
    return Signal(SIGTERM);
}

bool TChildProcess::Kill()
{
    // Only a signal that was sent makes the end our kill: a child that the kernel or someone
    // else had killed already keeps its own exit status.
    // The group goes first, while the unreaped leader still holds its id for the group; the
    // leader's end is then our kill even when it is gone before the pidfd signal below.
    if (ownGroup_ && !Ended())
    {
        killSent_ = true;
        kill(-pid_, SIGKILL);
        Signal(SIGKILL);
        return true;
    }
    if (!Signal(SIGKILL))
        return false;
    killSent_ = true;
    return true;
}

TProcessWatch::TProcessWatch(int32_t pid)
{
    if (pid > 0)
        pidfd_ = PidfdOpen(pid_t(pid));
}

TProcessWatch::~TProcessWatch()
{
    if (pidfd_ >= 0)
        close(pidfd_);
}

bool TProcessWatch::Alive() const
{
    if (pidfd_ < 0)
        return false;
    // A pidfd becomes readable when its process ends.
    pollfd p{pidfd_, POLLIN, 0};
    int rc;
    do
    {
        rc = poll(&p, 1, 0);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

bool ProcessExists(int32_t pid)
{
    if (pid <= 0)
        return false;
    if (kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // A zombie still answers kill(); its state letter in /proc tells that it has ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return true;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

std::string ProcessExecutable(int32_t pid, size_t maxLength)
{
    if (pid <= 0 || maxLength == 0)
        return {};
    // The kernel marks a program file that was deleted or replaced while it runs; the process
    // still runs that program, so the mark is not part of its path (unless a file is really named so).
    static constexpr std::string_view kDeleted = " (deleted)";
    // Room for the mark and one byte more: readlink truncates silently, and a cut path names
    // another file.
    std::string buffer(maxLength + kDeleted.size() + 1, '\0');
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || size_t(n) == buffer.size())
        return {};
    buffer.resize(size_t(n));
    if (buffer.size() > kDeleted.size() && buffer.ends_with(kDeleted) && access(buffer.c_str(), F_OK) != 0)
        buffer.resize(buffer.size() - kDeleted.size());
    if (buffer.size() > maxLength)
        return {};
    return buffer;
}

int OpenExclusiveLock(const std::string& fileName)
{
    const int fd = open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // flock belongs to this open file description: a second open, in this process or another,
    // is refused until this one is closed.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

void CloseExclusiveLock(int fd)
{
    if (fd >= 0)
        close(fd);
}

TFileUpdateLock::TFileUpdateLock(const std::string& fileName)
{
    for (;;)
    {
        // Read access is enough for flock, and lets a read-only file be locked.
        const int fd = open(fileName.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            break;
        int rc;
        while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR)
        {
        }
        struct stat held
        {
        };
        struct stat named
        {
        };
        if (rc != 0 || fstat(fd, &held) != 0)
        {
            const int code = errno;
            close(fd);
            errno = code;
            break;
        }
        // A writer that held the lock before us may have put a new file under the name: the lock
        // of the old one protects nothing then, so lock the new one.
        if (stat(fileName.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        {
            fd_ = fd;
            return;
        }
        close(fd);
    }
    error_ = "cannot lock " + fileName + ": " + std::strerror(errno);
}

TFileUpdateLock::~TFileUpdateLock()
{
    if (fd_ >= 0)
        close(fd_);
}

} // namespace platform
