#pragma once
// Support of the test programs: where the source and build trees are (compiled in, so a test
// program runs the same from ctest, a debugger or an IDE), scratch folders, fixture generators
// that run once per build tree, and outside programs run without a shell and with a deadline.

#include <filesystem>
#include <string>
#include <vector>

namespace orvo::testing
{

// The source tree, the build tree and Debian's interpreter (the one that sees the python3-*
// packages), without a trailing delimiter.
const std::string& SourceDir();
const std::string& BinaryDir();
const std::string& Python();
// A file of the source tree by its path below the root ("framework/image/tests/x.py").
std::string SourcePath(const std::string& relative);
// The folder of the running test program, without a trailing delimiter.
std::string TestProgramDir();

// A unique folder below the build tree for one test, removed with everything in it at the end
// (also when the test made it read-only).
class TTempDir
{
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    // The folder, with a trailing delimiter.
    const std::string& Path() const { return path_; }
    // The same as a path object, for callers that build paths with operator/.
    std::filesystem::path Folder() const { return std::filesystem::path(path_).parent_path(); }
    std::string File(const std::string& name) const { return path_ + name; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Sets an environment variable (or removes it, for nullptr) for the life of the object and puts
// the old value back.
class TScopedEnv
{
public:
    TScopedEnv(std::string name, const char* value);
    ~TScopedEnv();
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

// Whole-file helpers for fixtures: bytes in, bytes out, no line-end translation.
void WriteTextFile(const std::string& name, const std::string& text);
std::string ReadTextFile(const std::string& name);
// The 64-bit FNV-1a hash of a file's bytes in 16 hex digits ("" when it cannot be read): for
// tests that pin the exact bytes a writer produces without keeping the file beside them.
std::string FileDigest(const std::string& name);
// The expected lines that `text` lacks (a line ends at LF or CR LF, the last one also at the
// text's end): for golden texts, the lines that have a reason of their own asserted beside them.
std::vector<std::string> MissingLines(const std::string& text, const std::vector<std::string>& lines);

struct TToolResult
{
    int ExitCode = -1;     // -1 when it could not be started, 128 + signal when a signal ended it
    bool TimedOut = false; // the deadline passed and the program was killed
    std::string Output;    // stdout and stderr together
};

// Runs a program (looked up on the search path when `argv[0]` has no "/") without a shell, with
// `env` entries ("NAME=value") added to this process's environment. A program still running at
// the deadline is killed with its whole process group.
TToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                    int timeoutMs = 30000);

// The output folder of a fixture generator (a Python script, by its path below the source root),
// run as `python script FOLDER ARGS...` once per build tree, script text and arguments; parallel
// test programs each generate into a folder of their own and the first rename wins. A generator
// that fails throws std::runtime_error with its output, so only the tests that need it fail (the
// failure is remembered: the generator is not run again by the same program).
std::string GeneratedDir(const std::string& generator, const std::vector<std::string>& args = {});

} // namespace orvo::testing
