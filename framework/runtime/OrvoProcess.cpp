/*
 * Starts, watches and stops one child process per object, and offers helpers for command lines,
 * process ids, and instance and lock files. Start spawns the child, RequestClose asks it to end
 * and sets a deadline, and Poll, called repeatedly, kills it once that deadline has passed. The
 * end of the child is noticed only inside Running, which Start, RequestClose, Kill and Poll call
 * first, so State can lag behind until one of them is called. The instance file functions share
 * one parser for the stored id, and ParentProcessAlive keeps its watch in a program-wide object
 * behind a mutex.
 */
#include "framework/runtime/OrvoProcess.h"

#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/Process.h"
#include "platform/os/System.h"

#include <charconv>
#include <mutex>

namespace framework
{

namespace
{

bool NeedsQuotes(const std::string& argument)
{
    // An empty argument needs quotes because SplitCommandLine would otherwise drop it.
    return argument.empty() || argument.find_first_of(" \t\"") != std::string::npos;
}

// The first line of a file as a process id; 0 when the file is missing, unreadable or does not
// start with a decimal number.
int32_t ReadInstancePid(const std::string& instanceFile)
{
    std::string content;
    if (!platform::FileExists(instanceFile) || !platform::ReadWholeFile(instanceFile, content))
        return 0;
    const std::vector<std::string> lines = platform::SplitLines(content);
    if (lines.empty())
        return 0;
    const std::string text = platform::Trim(lines[0]);
    int32_t pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // The whole trimmed line must be the number: "12x" gives 0, and so does a value too large for
    // 32 bits. A negative number gets through, so callers test the sign or compare with their own
    // id.
    if (ec != std::errc() || end != text.data() + text.size())
        return 0;
    return pid;
}

bool CreateFolderOf(const std::string& fileName)
{
    const std::string folder = platform::ExtractFileDir(platform::ExpandFileName(fileName));
    // An empty folder part leaves nothing to create and counts as success.
    return folder.empty() || platform::ForceDirectories(folder);
}

// The watched parent of ParentProcessAlive: one per program.
struct TParentWatch
{
    // Guards the other fields. Pid starts at 0, an id ParentProcessAlive rejects, so the first
    // accepted id creates Watch before it is used.
    std::mutex Lock;
    int32_t Pid = 0;
    std::unique_ptr<platform::TProcessWatch> Watch;
    // Set once the id was seen dead without a watch: a later process that got the id is not
    // the parent.
    bool Dead = false;
};

TParentWatch& ParentWatch()
{
    static TParentWatch watch;
    return watch;
}

} // namespace

// ---- TOrvoProcess ------------------------------------------------------------------------------

TOrvoProcess::TOrvoProcess() = default;

// Defaulted here rather than in the header, where TChildProcess is only declared: unique_ptr needs
// the complete type to delete it.
TOrvoProcess::~TOrvoProcess() = default;

bool TOrvoProcess::Start(const std::string& path, const std::vector<std::string>& args, const std::string& workDir)
{
    errorText_.clear();
    if (Running())
    {
        errorText_ = "the process is already running";
        return false;
    }
    // Running has returned false by now, so this drops the handle of an earlier run; a refused
    // second start leaves the running child's fields untouched.
    process_.reset();
    args_ = args;
    path_ = path;
    pid_ = 0;
    exitCode_ = 0;
    closeDeadline_ = 0;
    windowsAsked_ = 0;
    const std::string executable = ExecutablePath(path_);
    if (!IsExecutableFile(executable))
    {
        errorText_ = "not an executable file: " + executable;
        state_ = TOrvoProcState::psFailed;
        return false;
    }
    // The child changes folder before the program is loaded, so a relative path must be made
    // absolute against our folder first.
    const std::string file = platform::ExpandFileName(executable);
    // Taken from the absolute path, so a bare program name still yields a folder.
    const std::string folder = workDir.empty() ? platform::ExtractFileDir(file) : workDir;
    // Arguments go to the child exactly as given: there is no command line to quote for.
    std::string error;
    platform::TSpawnOptions options;
    options.ownProcessGroup = ownGroup_;
    process_ = platform::TChildProcess::Spawn(file, args_, folder, options, error);
    if (!process_)
    {
        errorText_ = error;
        state_ = TOrvoProcState::psFailed;
        return false;
    }
    pid_ = process_->Pid();
    startTime_ = platform::Now();
    state_ = TOrvoProcState::psRunning;
    return true;
}

bool TOrvoProcess::Running()
{
    if (state_ != TOrvoProcState::psRunning && state_ != TOrvoProcState::psClosing)
        return false;
    if (process_ && !process_->Ended())
        return true;
    // Asks for psExited, but SetState may record psKilled instead.
    SetState(TOrvoProcState::psExited);
    return false;
}

void TOrvoProcess::SetState(TOrvoProcState state)
{
    if (process_)
        exitCode_ = process_->ExitCode();
    // A closing state with deadline 0 is the mark Kill leaves. If its wait times out, the end is
    // noticed later by Running and still counts as killed.
    if (state == TOrvoProcState::psExited && state_ == TOrvoProcState::psClosing && closeDeadline_ == 0)
        state = TOrvoProcState::psKilled;
    state_ = state;
}

int32_t TOrvoProcess::RequestClose(int32_t timeoutMs)
{
    if (!Running())
        return 0;
    windowsAsked_ = process_->RequestTerminate() ? 1 : 0;
    if (state_ == TOrvoProcState::psRunning)
    {
        // Only the first request sets the deadline; a repeated one sends the signal again but does
        // not postpone the kill. At tick 5000 with a time-out of 2000, Poll kills from tick 7000
        // on.
        state_ = TOrvoProcState::psClosing;
        closeDeadline_ = timeoutMs > 0 ? ProcessTickMs() + uint64_t(timeoutMs) : kNoCloseDeadline;
        // 0 is reserved for a kill under way, so a sum that wraps round to 0 is moved to 1.
        if (closeDeadline_ == 0)
            closeDeadline_ = 1;
    }
    return windowsAsked_;
}

void TOrvoProcess::Kill()
{
    if (!Running())
        return;
    closeDeadline_ = 0;
    state_ = TOrvoProcState::psClosing;
    process_->Kill();
    if (process_->WaitForEnd(3000))
        SetState(TOrvoProcState::psKilled);
}

bool TOrvoProcess::Poll()
{
    const TOrvoProcState before = state_;
    // Running comes first so that a child that has already ended is not killed. The test for 0
    // keeps later polls from repeating a kill whose wait timed out. Such a kill leaves psClosing
    // in place, so Poll returns true only when the end is seen.
    if (Running() && state_ == TOrvoProcState::psClosing && closeDeadline_ != 0 && ProcessTickMs() >= closeDeadline_)
        Kill();
    return state_ != before;
}

// ---- free functions ----------------------------------------------------------------------------

uint64_t ProcessTickMs()
{
    // The inner division is done in integers, so the frequency must be at least 1000. With 1000000
    // counts a second the divisor is 1000, and a count of 5000000 gives 5000 ms.
    return uint64_t(platform::MonotonicCounter() / (platform::kMonotonicFrequency / 1000));
}

std::string ExecutablePath(const std::string& programPath)
{
    return programPath;
}

bool IsExecutableFile(const std::string& programPath)
{
    const std::string file = ExecutablePath(programPath);
    if (file.empty())
        return false;
    const platform::TFileInfo info = platform::QueryFileInfo(file);
    return info.exists && !info.isDirectory;
}

void SplitCommandLine(const std::string& commandLine, std::vector<std::string>& list)
{
    list.clear();
    std::string current;
    bool inQuotes = false;
    // Tells an empty quoted argument from no argument at all: a "" "b""c" gives a, an empty string
    // and b"c, while a run of blanks adds nothing.
    bool present = false;
    for (size_t i = 0; i < commandLine.size(); ++i)
    {
        const char c = commandLine[i];
        if (c == '"')
        {
            if (inQuotes && i + 1 < commandLine.size() && commandLine[i + 1] == '"')
            {
                current += '"';
                ++i;
            }
            else
            {
                inQuotes = !inQuotes;
            }
            present = true;
        }
        else if ((c == ' ' || c == '\t') && !inQuotes)
        {
            if (present)
                list.push_back(current);
            current.clear();
            present = false;
        }
        else
        {
            current += c;
            present = true;
        }
    }
    // Also stores the text after an unclosed quote, which runs to the end of the line.
    if (present)
        list.push_back(current);
}

std::string QuoteArgument(const std::string& argument)
{
    if (!NeedsQuotes(argument))
        return argument;
    // SplitCommandLine reverses this: say "hi" becomes "say ""hi""" and splits back into the one
    // argument.
    return "\"" + platform::ReplaceAll(argument, "\"", "\"\"") + "\"";
}

std::string QuoteArgumentNoQuotes(const std::string& argument)
{
    if (!NeedsQuotes(argument))
        return argument;
    // The removed quotes cannot be recovered: a "b" becomes "a b".
    return "\"" + platform::ReplaceAll(argument, "\"", "") + "\"";
}

bool ProcessAlive(int32_t pid)
{
    return pid > 0 && platform::ProcessExists(pid);
}

bool ParentProcessAlive(int32_t pid)
{
    if (pid <= 0)
        return false;
    TParentWatch& parent = ParentWatch();
    std::lock_guard lock(parent.Lock);
    // Only one id is remembered. A different id replaces the watch and clears Dead, so callers
    // should keep to one parent.
    if (pid != parent.Pid)
    {
        parent.Pid = pid;
        parent.Watch = std::make_unique<platform::TProcessWatch>(pid);
        parent.Dead = false;
    }
    if (parent.Watch->Valid())
        return parent.Watch->Alive();
    // Without a valid watch only the id can be checked, so the first failed check is final for
    // this id.
    if (!parent.Dead && !ProcessAlive(pid))
        parent.Dead = true;
    return !parent.Dead;
}

std::string ProcessImagePath(int32_t pid)
{
    return platform::ProcessExecutable(pid, 1024);
}

bool OtherInstanceRunning(const std::string& instanceFile, const std::string& programName, int32_t& pid)
{
    pid = ReadInstancePid(instanceFile);
    // A leftover file may hold an id that this very process has since been given, so our own id
    // does not count as another instance.
    if (pid <= 0 || pid == platform::CurrentProcessId() || !ProcessAlive(pid))
        return false;
    const std::string image = ProcessImagePath(pid);
    if (image.empty())
        return true; // cannot be read: taken as the same program
    // Rejects a leftover id that now belongs to a different program; pid still reports it.
    return platform::SameText(platform::ChangeFileExt(platform::ExtractFileName(image), ""), programName);
}

bool WriteInstanceFile(const std::string& instanceFile)
{
    if (instanceFile.empty() || !CreateFolderOf(instanceFile))
        return false;
    // Replaced in one move, so that a reader never sees a partial id.
    return platform::ReplaceFileContents(instanceFile, std::to_string(platform::CurrentProcessId()) + "\r\n");
}

void RemoveInstanceFile(const std::string& instanceFile)
{
    // Leaves the file alone if another instance has since written its own id there.
    if (ReadInstancePid(instanceFile) == platform::CurrentProcessId())
        platform::DeleteFile(instanceFile);
}

int OpenLockFile(const std::string& lockFile)
{
    // An empty name or a folder that cannot be created gives the same -1 as a lock held elsewhere.
    if (lockFile.empty() || !CreateFolderOf(lockFile))
        return -1;
    return platform::OpenExclusiveLock(lockFile);
}

void CloseLockFile(int handle)
{
    platform::CloseExclusiveLock(handle);
}

} // namespace framework
