#pragma once
// Starting, watching and stopping the suite's programs as separate processes, and the instance
// and lock files of the programs that refuse a second copy of themselves.
//
// A program is started without a shell with its arguments passed exactly; the close request is
// SIGTERM (every suite program turns it into an ordinary close of its main window) and the kill
// is SIGKILL. Processes are watched through pidfds, so a reused process id is never taken for
// the process that was started. TOrvoProcess is used from one thread (the controller's GUI
// thread and its timer); the free functions may be called from any thread.

#include "platform/classlib/DateTime.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace platform
{
class TChildProcess;
}

namespace framework
{

enum class TOrvoProcState
{
    psIdle, // not started
    psRunning,
    psClosing, // asked to close or being killed
    psExited,  // ended by itself or after a close request
    psKilled,  // ended by being killed
    psFailed   // the start failed
};

// CloseDeadline value of a close request without a time-out.
inline constexpr uint64_t kNoCloseDeadline = std::numeric_limits<uint64_t>::max();

class TOrvoProcess
{
public:
    TOrvoProcess();
    // A program still running is left running (and reaped once it ends).
    virtual ~TOrvoProcess();
    TOrvoProcess(const TOrvoProcess&) = delete;
    TOrvoProcess& operator=(const TOrvoProcess&) = delete;

    // Starts the program without waiting; `workDir` empty means the executable's folder. False
    // with ErrorText set when the program is already running or the start fails.
    bool Start(const std::string& path, const std::vector<std::string>& args, const std::string& workDir);
    // From the next Start on, the program leads a process group of its own and Kill ends the
    // whole group, so that helpers it started do not outlive it.
    void SetOwnProcessGroup(bool own) { ownGroup_ = own; }
    // True while the program runs (psRunning or psClosing); notices its end.
    bool Running();
    // Sends the close request and starts the close deadline (`timeoutMs` 0 = none); the number
    // of processes asked (1, or 0 when the program is not running).
    int32_t RequestClose(int32_t timeoutMs);
    // Kills the program (exit code 1) and waits up to 3000 ms for its end.
    void Kill();
    // Kills a closing program whose deadline has passed; true when the state changed.
    bool Poll();
    void SetState(TOrvoProcState state);

    TOrvoProcState State() const { return state_; }
    const std::string& Path() const { return path_; }
    const std::vector<std::string>& Args() const { return args_; }
    int32_t Pid() const { return pid_; }
    int32_t ExitCode() const { return exitCode_; }
    const std::string& ErrorText() const { return errorText_; }
    platform::TDateTime StartTime() const { return startTime_; }
    // Milliseconds of the monotonic tick: 0 = a kill is under way (or no close asked),
    // kNoCloseDeadline = asked to close without a deadline, else the tick after which Poll kills.
    uint64_t CloseDeadline() const { return closeDeadline_; }
    int32_t WindowsAsked() const { return windowsAsked_; }

private:
    std::unique_ptr<platform::TChildProcess> process_;
    TOrvoProcState state_ = TOrvoProcState::psIdle;
    std::string path_;
    std::vector<std::string> args_;
    int32_t pid_ = 0;
    int32_t exitCode_ = 0;
    std::string errorText_;
    platform::TDateTime startTime_ = 0;
    uint64_t closeDeadline_ = 0;
    int32_t windowsAsked_ = 0;
    bool ownGroup_ = false;
};

// The monotonic tick in milliseconds that CloseDeadline is measured in.
uint64_t ProcessTickMs();

// The file to run for a program path (a macOS bundle's inner executable there; elsewhere the
// path unchanged).
std::string ExecutablePath(const std::string& programPath);
// True when ExecutablePath of the path is not empty, exists and is not a folder.
bool IsExecutableFile(const std::string& programPath);

// Splits a command-line text into arguments: double quotes group (a doubled quote inside quotes
// is one quote), blanks and tabs outside quotes separate.
void SplitCommandLine(const std::string& commandLine, std::vector<std::string>& list);
// The argument for a command-line text: quoted, inner quotes doubled, when it is empty or holds
// a blank, a tab or a double quote.
std::string QuoteArgument(const std::string& argument);
// The same for a parameter list that is quoted again later: inner quotes removed.
std::string QuoteArgumentNoQuotes(const std::string& argument);

// True when a process with the id exists and has not ended.
bool ProcessAlive(int32_t pid);
// Liveness of a watched process (one per program, normally the controller): the process is
// opened once per id and answered for through that handle, so a reused id does not keep it alive.
bool ParentProcessAlive(int32_t pid);
// Full path of the process's executable (at most 1024 characters); empty when unknown.
std::string ProcessImagePath(int32_t pid);

// True when the instance file names a live process other than this one that runs the program
// `programName` (its executable's name without extension, ASCII case-blind); `pid` is the id
// read from the file, 0 when none.
bool OtherInstanceRunning(const std::string& instanceFile, const std::string& programName, int32_t& pid);
// Writes this process's id (followed by CR LF) as the file's only line; false on any error.
bool WriteInstanceFile(const std::string& instanceFile);
// Deletes the file when its first line is this process's id; errors are ignored.
void RemoveInstanceFile(const std::string& instanceFile);
// Creates the folder and the file when missing and takes the file's exclusive lock; the handle,
// or -1 when another process (or another open) holds it. Child processes do not inherit it.
int OpenLockFile(const std::string& lockFile);
void CloseLockFile(int handle);

} // namespace framework
