#pragma once
// Child processes, process watches and single-instance locks with POSIX.
//
// A child is started without a shell (posix_spawn with the exact argument vector) and watched
// through a pidfd, so that neither a signal nor a liveness test can reach another process that
// later got the same id. Ended children are reaped here; a child still running when its
// TChildProcess is destroyed is reaped by a small detached thread once it ends.
//
// Each object is meant for one thread at a time; the free functions may be called from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform
{

// How a child is started beyond its argument vector.
struct TSpawnOptions
{
    // Standard output and standard error go into one pipe that ReadOutput drains, so that a
    // talkative child never blocks on a full console.
    bool captureOutput = false;
    // The child leads a process group of its own, and Kill() ends the whole group, so that
    // helpers the child started do not outlive it.
    bool ownProcessGroup = false;
};

class TChildProcess
{
public:
    // Starts `file` with argv = {file, args...} exactly as given (no shell, no quoting), in
    // `workDir` (the caller's folder when empty), with default signal dispositions, an empty
    // signal mask and no descriptor beyond 0, 1 and 2. Answers nullptr with `error` set when the
    // start fails, including a file that cannot be executed.
    static std::unique_ptr<TChildProcess> Spawn(const std::string& file, const std::vector<std::string>& args,
                                                const std::string& workDir, std::string& error);
    static std::unique_ptr<TChildProcess> Spawn(const std::string& file, const std::vector<std::string>& args,
                                                const std::string& workDir, const TSpawnOptions& options,
                                                std::string& error);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    int32_t Pid() const { return pid_; }
    // True once the child has ended (it is then reaped); never waits.
    bool Ended();
    // Waits up to `timeoutMs` for the end; true when the child has ended.
    bool WaitForEnd(int timeoutMs);
    // Captured output: appends what can be read now, at most `maxBytes`, without waiting.
    // Answers the number of bytes appended (0 when nothing is waiting, at the end of the output
    // or without captureOutput).
    size_t ReadOutput(std::string& into, size_t maxBytes);
    // Waits up to `timeoutMs` until the child ends or captured output is waiting; true when the
    // child has ended.
    bool WaitForEndOrOutput(int timeoutMs);
    // SIGTERM, the close request; false when the signal could not be sent (the child has ended).
    bool RequestTerminate();
    // SIGKILL; false when the signal could not be sent.
    bool Kill();
    // After the end: the exit status; 1 when the child ended by the SIGKILL of Kill() (the exit
    // code a kill gives); 128 + the signal number when another signal ended it; -1 when the
    // status was lost (someone else reaped the child). 0 while running.
    int32_t ExitCode() const { return exitCode_; }

private:
    TChildProcess(int32_t pid, int pidfd, int outFd, bool ownGroup)
        : pid_(pid), pidfd_(pidfd), outFd_(outFd), ownGroup_(ownGroup)
    {
    }
    bool Signal(int signalNumber);
    void RecordEnd(int code, int status);

    int32_t pid_ = 0;
    int pidfd_ = -1;
    int outFd_ = -1;
    bool ownGroup_ = false;
    bool outputEnded_ = false;
    bool ended_ = false;
    bool killSent_ = false;
    int32_t exitCode_ = 0;
};

// A watch on any process by id, through a pidfd opened once: it keeps answering for the process
// that had the id when the watch was opened, even after the id is reused.
class TProcessWatch
{
public:
    explicit TProcessWatch(int32_t pid);
    ~TProcessWatch();
    TProcessWatch(const TProcessWatch&) = delete;
    TProcessWatch& operator=(const TProcessWatch&) = delete;

    // False when the process could not be opened (it does not exist or may not be watched).
    bool Valid() const { return pidfd_ >= 0; }
    // True while the watched process has not ended; false for an invalid watch.
    bool Alive() const;

private:
    int pidfd_ = -1;
};

// True when a process with the id exists and has not ended (a zombie has ended).
bool ProcessExists(int32_t pid);
// The full path of the process's executable (at most `maxLength` characters); empty when the id
// is 0 or less, the process cannot be queried or the path is longer. A program file deleted or
// replaced while the process runs is still named by its path.
std::string ProcessExecutable(int32_t pid, size_t maxLength = 1024);

// Opens (creating when missing) and locks a file exclusively with flock; the descriptor is
// close-on-exec, so children do not inherit the lock. -1 when another open holds the lock or the
// file cannot be opened.
int OpenExclusiveLock(const std::string& fileName);
// Releases and closes a descriptor of OpenExclusiveLock; -1 is ignored.
void CloseExclusiveLock(int fd);

// An exclusive flock on a file that its writers replace by a rename (TDurableFile), for a
// read-change-write of the file by several objects or programs. Waits for the lock; the lock is
// taken on the file that has the name once it is held, so a writer that replaced the file in
// the meantime is never missed. The file is created empty when missing. Released by the
// destructor.
class TFileUpdateLock
{
public:
    explicit TFileUpdateLock(const std::string& fileName);
    ~TFileUpdateLock();
    TFileUpdateLock(const TFileUpdateLock&) = delete;
    TFileUpdateLock& operator=(const TFileUpdateLock&) = delete;

    bool Locked() const { return fd_ >= 0; }
    // "cannot lock NAME: reason" when not locked.
    const std::string& Error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

} // namespace platform
