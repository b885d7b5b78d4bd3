/*
 * Gives tests their scratch folders, temporary environment variables, file helpers, a runner for
 * other programs and cached fixture folders. TTempDir and TScopedEnv make a change in the
 * constructor and undo it in the destructor. GeneratedDir remembers results and failures within
 * the process and otherwise calls MakeGeneratedDir, which runs a script through RunTool into a
 * temporary folder and then renames it to its final name. The finished folder stays on disk for
 * later runs, with a marker file to show that it is whole.
 */
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; RunTool copies the inherited variables from it.
extern char** environ;

namespace fs = std::filesystem;

namespace orvo::testing
{
namespace
{

// Makes every folder below `root` writable again so that it can be removed.
void MakeWritable(const fs::path& root)
{
    std::error_code ec;
    // The root comes first, as the iterator cannot open a folder it may not read. Further down, a
    // folder gets its rights before the increment enters it. Files need no change, since removing
    // one takes write access to its folder.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
}

std::string ProgramName()
{
    std::error_code ec;
    // On an error read_symlink returns an empty path, which leads to the fallback name.
    const std::string name = fs::read_symlink("/proc/self/exe", ec).filename().string();
    return name.empty() ? "test" : name;
}

} // namespace

const std::string& SourceDir()
{
    static const std::string dir = ORVO_TESTING_SOURCE_DIR;
    return dir;
}

const std::string& BinaryDir()
{
    static const std::string dir = ORVO_TESTING_BINARY_DIR;
    return dir;
}

const std::string& Python()
{
    static const std::string python = ORVO_TESTING_PYTHON;
    return python;
}

std::string SourcePath(const std::string& relative)
{
    return SourceDir() + "/" + relative;
}

std::string TestProgramDir()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

TTempDir::TTempDir()
{
    const fs::path base = fs::path(BinaryDir()) / "test-scratch";
    std::error_code ec;
    // An error is not looked at here, because mkdtemp then fails and throws.
    fs::create_directories(base, ec);
    std::string pattern = (base / (ProgramName() + "-XXXXXX")).string();
    // mkdtemp writes the unique name over the X's in `pattern` itself, so test programs running
    // side by side get separate folders.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a scratch folder below " + base.string());
    // The delimiter at the end lets callers append a file name directly.
    path_ = pattern + "/";
}

TTempDir::~TTempDir()
{
    std::error_code ec;
    // A folder that a test made read-only stops the first removal, so rights are restored and it
    // is tried once more. Errors are ignored, as a destructor must not throw.
    if (fs::remove_all(path_, ec) == static_cast<std::uintmax_t>(-1) || ec)
    {
        MakeWritable(path_);
        fs::remove_all(path_, ec);
    }
}

TScopedEnv::TScopedEnv(std::string name, const char* value) : name_(std::move(name))
{
    // The old value is copied because setenv may invalidate the pointer from getenv. `hadOld_`
    // keeps a variable that was set but empty apart from one that was not set.
    if (const char* old = std::getenv(name_.c_str()))
    {
        old_ = old;
        hadOld_ = true;
    }
    if (value)
        setenv(name_.c_str(), value, 1);
    else
        unsetenv(name_.c_str());
}

// Objects for the same name have to end in reverse order of their making, or an outer value is
// restored too early.
TScopedEnv::~TScopedEnv()
{
    if (hadOld_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

void WriteTextFile(const std::string& name, const std::string& text)
{
    std::ofstream(name, std::ios::binary) << text;
}

std::string ReadTextFile(const std::string& name)
{
    // A file that cannot be opened reads as "", just like an empty one; MakeGeneratedDir takes
    // that as a missing script.
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whole lines are compared, and the result keeps the order and the duplicates of `lines`: for the
// text "a\r\nb", the lines b, c, c give c, c.
std::vector<std::string> MissingLines(const std::string& text, const std::vector<std::string>& lines)
{
    std::set<std::string> present;
    for (size_t at = 0; at < text.size();)
    {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        present.insert(std::move(line));
        at = end + 1;
    }
    std::vector<std::string> missing;
    for (const std::string& line : lines)
        if (!present.count(line))
            missing.push_back(line);
    return missing;
}

std::string FileDigest(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    // An unreadable file gives "", while an empty one gives 16 digits.
    if (!in)
        return {};
    uint64_t hash = 14695981039346656037ull;
    // The cast keeps bytes above 0x7F from being sign-extended into the upper bits where char is
    // signed. The product wraps at 64 bits.
    for (std::istreambuf_iterator<char> at(in), end; at != end; ++at)
        hash = (hash ^ uint8_t(*at)) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

TToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeoutMs)
{
    TToolResult result;
    if (argv.empty())
        return result;
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the started program; the copies made by
    // dup2 as 1 and 2 stay open there, so both streams arrive mixed in Output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        result.Output = "cannot make a pipe for " + argv[0];
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // A process group of its own, so that the deadline also ends what the program started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    // A variable the caller gives replaces the inherited one: the child's getenv finds the first
    // entry of a name, so an inherited copy in front (such as the test's own configuration
    // folder) would win.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
    {
        const std::string entry = *e;
        const std::string name = nameOf(entry);
        if (std::none_of(env.begin(), env.end(), [&](const std::string& given) { return nameOf(given) == name; }))
            envText.push_back(entry);
    }
    envText.insert(envText.end(), env.begin(), env.end());
    // These pointers lead into `envText` and `argText`, so both have to be complete before the
    // pointers are taken and stay unchanged until the spawn.
    std::vector<char*> envp, args;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = argv;
    for (auto& a : argText)
        args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this process held the write end, read would not report the end of the output.
    close(pipeFds[1]);
    if (rc != 0)
    {
        close(pipeFds[0]);
        result.Output = "cannot start " + argv[0];
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    // The output is drained before waitpid, since a program that fills the pipe would block and
    // not exit.
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
        {
            result.TimedOut = true;
            // The negative number addresses the process group, whose id is the child's pid by the
            // setpgroup of 0 above.
            kill(-pid, SIGKILL);
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        // A timeout or an interrupting signal leads back to the top, where the remaining time is
        // worked out again.
        if (poll(&p, 1, int(left)) <= 0)
            continue;
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file comes once every holder of the write end has closed it, including processes
        // the program started itself.
        if (n <= 0)
            break;
        result.Output.append(buffer, size_t(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // An exit with 3 gives 3; a program killed at the deadline by SIGKILL, signal 9, gives 137.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

namespace
{

std::string MakeGeneratedDir(const std::string& generator, const std::vector<std::string>& args)
{
    const std::string script = SourcePath(generator);
    const std::string text = ReadTextFile(script);
    if (text.empty())
        throw std::runtime_error("fixture generator not found: " + script);
    // The script's text is part of the key, so an edited script gets a new folder. The zero byte
    // keeps the arguments "ab", "c" apart from "a", "bc".
    std::string key = text;
    for (const std::string& a : args)
        key += '\0' + a;
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(key));
    const fs::path base = fs::path(BinaryDir()) / "fixtures";
    const fs::path dir = base / (fs::path(generator).stem().string() + "-" + hash);
    if (fs::exists(dir / "complete"))
        return dir.string();
    fs::create_directories(base);
    // The pid keeps processes apart that build the same fixture at once, and the shared parent
    // folder lets the rename stay within one file system.
    const fs::path temp = dir.string() + ".tmp" + std::to_string(getpid());
    std::error_code ec;
    fs::remove_all(temp, ec);
    fs::create_directories(temp);
    std::vector<std::string> argv = {Python(), script, temp.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const TToolResult run = RunTool(argv, {}, 120000);
    if (run.ExitCode != 0)
    {
        fs::remove_all(temp, ec);
        throw std::runtime_error("fixture generator " + generator + " failed (exit " + std::to_string(run.ExitCode) +
                                 (run.TimedOut ? ", killed at its deadline" : "") + "): " + run.Output);
    }
    // The marker is written last, so a folder that has it was filled by a generator that
    // succeeded.
    WriteTextFile((temp / "complete").string(), "ok\n");
    fs::rename(temp, dir, ec); // fails harmlessly when another program was first
    if (ec)
        fs::remove_all(temp, ec);
    // Checked after either outcome: the folder may be this process's own or the one another
    // process put there first.
    if (!fs::exists(dir / "complete"))
        throw std::runtime_error("fixture folder missing: " + dir.string());
    return dir.string();
}

} // namespace

std::string GeneratedDir(const std::string& generator, const std::vector<std::string>& args)
{
    static std::mutex lock;
    // Failures are kept as well, so that a broken generator, which may take up to 120 seconds, is
    // not run again for each test that needs it.
    static std::map<std::vector<std::string>, std::string> made, failed;
    std::vector<std::string> key = args;
    key.insert(key.begin(), generator);
    // The lock is held while the generator runs, so a second thread asking for the same fixture
    // waits and then finds it in `made`.
    std::lock_guard<std::mutex> hold(lock);
    if (auto it = made.find(key); it != made.end())
        return it->second;
    if (auto it = failed.find(key); it != failed.end())
        throw std::runtime_error(it->second);
    try
    {
        // The right side is evaluated first, so a throw leaves no empty entry in `made`.
        return made[key] = MakeGeneratedDir(generator, args);
    }
    catch (const std::exception& e)
    {
        failed[key] = e.what();
        throw;
    }
}

} // namespace orvo::testing
