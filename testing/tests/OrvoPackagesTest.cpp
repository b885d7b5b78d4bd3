// Every outside program that the suite or its tests start comes from a Debian package that
// `./orvo` installs (its PACKAGES list, what those depend on, or the base system), so a machine
// that happens to have a program from elsewhere cannot hide a missing package. The programs are
// the quoted names and paths given first to one of the calls that run or find a program
// (RunTool({"fitsverify", ...}), FindOnSearchPath("curl"), Python's run(["ffprobe", ...])) and
// found on this machine; shell scripts are not read. A word given to any other call (an HTTP
// method "GET" to a test's request helper) is no program, even where some package installs a
// file of that name, and a program the suite only uses when it is there is not required.
#include "testing/OrvoTesting.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using orvo::testing::RunTool;
using orvo::testing::SourceDir;


// The calls of the suite, its tests and their scripts that start a program or look one up.
const std::set<std::string> kStarters = {
    "RunTool", "Run",     "run",          "Spawn",  "Start",       "StartOutside", "start", "startDetached",
    "execute", "execvp",  "execlp",       "popen",  "system",      "Popen",        "check_output", "check_call",
    "FindOnSearchPath",
};

// Programs the suite uses when they are there and does without otherwise.
const std::map<std::string, std::string> kOptional = {
    {"xdg-open", "the desktop's opener; Qt's own opener stands in"},
    {"siril-cli", "a benchmark's peer; the benchmark is skipped without it"},
};

// Programs that a program of the suite's peers starts in turn.
const std::map<std::string, std::vector<std::string>> kStartedInTurn = {
    {"xvfb-run", {"xauth", "Xvfb"}},
};

std::string Trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    const auto e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The package names of the PACKAGES=( ... ) array in ./orvo.
std::set<std::string> OrvoPackages()
{
    std::ifstream in(SourceDir() + "/orvo");
    std::set<std::string> names;
    bool inside = false;
    for (std::string line; std::getline(in, line);)
    {
        line = line.substr(0, line.find('#'));
        if (!inside && line.rfind("PACKAGES=(", 0) == 0)
        {
            inside = true;
            line = line.substr(10);
        }
        if (!inside)
            continue;
        const auto close = line.find(')');
        std::istringstream words(line.substr(0, close));
        for (std::string w; words >> w;)
            names.insert(w);
        if (close != std::string::npos)
            break;
    }
    return names;
}

struct TInstalled
{
    std::set<std::string> Base;                              // essential or required: in every root
    std::map<std::string, std::vector<std::string>> Depends; // every alternative of each dependency
};

// "libc6 (>= 2.34), python3:any | python3-minimal" -> libc6 python3 python3-minimal
std::vector<std::string> PackageNames(const std::string& depends)
{
    std::vector<std::string> names;
    std::regex sep("[,|]");
    for (std::sregex_token_iterator it(depends.begin(), depends.end(), sep, -1), end; it != end; ++it)
    {
        std::string name = Trimmed(*it);
        name = name.substr(0, name.find_first_of(" (:"));
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

TInstalled InstalledPackages()
{
    const auto run = RunTool({"dpkg-query", "-W", "-f=${Package}\t${Essential}\t${Priority}\t${Pre-Depends}, ${Depends}\n"});
    TInstalled installed;
    std::istringstream lines(run.Output);
    for (std::string line; std::getline(lines, line);)
    {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string f; std::getline(in, f, '\t');)
            fields.push_back(f);
        if (fields.size() < 4)
            continue;
        if (fields[1] == "yes" || fields[2] == "required")
            installed.Base.insert(fields[0]);
        installed.Depends[fields[0]] = PackageNames(fields[3]);
    }
    return installed;
}

// The listed packages, the base system and everything they depend on.
std::set<std::string> Provided(const std::set<std::string>& listed, const TInstalled& installed)
{
    std::vector<std::string> todo(listed.begin(), listed.end());
    todo.insert(todo.end(), installed.Base.begin(), installed.Base.end());
    std::set<std::string> seen;
    while (!todo.empty())
    {
        const std::string name = todo.back();
        todo.pop_back();
        if (!seen.insert(name).second)
            continue;
        if (const auto it = installed.Depends.find(name); it != installed.Depends.end())
            todo.insert(todo.end(), it->second.begin(), it->second.end());
    }
    return seen;
}

bool IsProgram(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program file a source literal names: an absolute path into a program folder, or a bare
// name found in one; empty for anything else.
std::string ProgramPath(const std::string& literal)
{
    static const std::vector<std::string> dirs = {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"};
    if (literal.find('/') != std::string::npos)
    {
        for (const auto& d : dirs)
            if (literal.rfind(d, 0) == 0 && IsProgram(literal))
                return literal;
        return {};
    }
    for (const auto& d : dirs)
        if (IsProgram(d + literal))
            return d + literal;
    return {};
}

bool IsScanned(const fs::path& p)
{
    const std::string ext = p.extension().string();
    const std::string name = p.filename().string();
    return ext == ".cpp" || ext == ".h" || ext == ".py" || ext == ".sh" || name == "orvo" || name == "run";
}

// Whether the literal at `at` starts a program: the argument of a call that runs or finds one,
// alone or as the first element of an argument list (`({` or `([`).
bool StartsAProgram(const std::string& text, size_t at)
{
    size_t i = at;
    const auto skipBlanks = [&]
    {
        while (i > 0 && std::isspace(static_cast<unsigned char>(text[i - 1])))
            --i;
    };
    skipBlanks();
    if (i > 0 && (text[i - 1] == '{' || text[i - 1] == '['))
    {
        --i;
        skipBlanks();
    }
    if (i == 0 || text[i - 1] != '(')
        return false;
    size_t start = i - 1;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_'))
        --start;
    return kStarters.count(text.substr(start, i - 1 - start)) > 0;
}

// The words between double quotes that could be a program's name or path, where a program is
// started with them; the optional programs are left out.
std::vector<std::string> ProgramWords(const std::string& text)
{
    const auto isWordChar = [](char c)
    { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '+' || c == '/' || c == '-'; };
    std::vector<std::string> words;
    for (std::size_t open = text.find('"'); open != std::string::npos;)
    {
        std::size_t end = open + 1;
        while (end < text.size() && isWordChar(text[end]))
            ++end;
        if (end < text.size() && text[end] == '"' && end > open + 1)
        {
            const std::string word = text.substr(open + 1, end - open - 1);
            if (StartsAProgram(text, open) && !kOptional.count(fs::path(word).filename().string()))
                words.push_back(word);
            open = text.find('"', end + 1);
        }
        else
            open = text.find('"', end);
    }
    return words;
}

// program path -> the first source file that names it
std::map<std::string, std::string> ProgramsNamedInSources()
{
    std::map<std::string, std::string> found;
    const fs::path root = SourceDir();
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name.rfind("build", 0) == 0 || (name[0] == '.' && name != ".ci")))
        {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || !IsScanned(it->path()))
            continue;
        const std::string text = orvo::testing::ReadTextFile(it->path());
        for (const std::string& word : ProgramWords(text))
        {
            const std::string path = ProgramPath(word);
            if (path.empty())
                continue;
            found.emplace(path, fs::relative(it->path(), root).string());
            if (const auto turn = kStartedInTurn.find(word); turn != kStartedInTurn.end())
                for (const auto& inner : turn->second)
                    if (const auto innerPath = ProgramPath(inner); !innerPath.empty())
                        found.emplace(innerPath, word + " (" + found[path] + ")");
        }
    }
    return found;
}

// The places a program file may be known to dpkg by: its path, the other side of the merged
// /usr, and the target of a link.
std::vector<std::string> DpkgNames(const std::string& path)
{
    return {path, path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path, fs::weakly_canonical(path).string()};
}

// path -> owning package, for every path that some package holds (one query for all of them).
std::map<std::string, std::string> PackagesHolding(const std::set<std::string>& paths)
{
    std::vector<std::string> argv = {"dpkg-query", "-S"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    const auto run = RunTool(argv);
    std::map<std::string, std::string> owners;
    std::istringstream lines(run.Output);
    for (std::string line; std::getline(lines, line);)
    {
        const auto colon = line.find(": ");
        if (colon == std::string::npos || line.rfind("diversion", 0) == 0 || line.rfind("dpkg-query", 0) == 0)
            continue;
        owners.emplace(line.substr(colon + 2), line.substr(0, line.find_first_of(",:")));
    }
    return owners;
}

TEST(OrvoPackages, EveryStartedProgramComesFromAListedPackage)
{
    if (RunTool({"dpkg-query", "--version"}).ExitCode != 0)
        GTEST_SKIP() << "not a Debian machine";
    const std::set<std::string> listed = OrvoPackages();
    ASSERT_TRUE(listed.count("g++")) << "PACKAGES of ./orvo";
    const std::set<std::string> provided = Provided(listed, InstalledPackages());

    const auto programs = ProgramsNamedInSources();
    EXPECT_TRUE(programs.count("/usr/bin/curl") || !IsProgram("/usr/bin/curl")) << "the update check's curl";
    std::set<std::string> names;
    for (const auto& entry : programs)
        for (const auto& name : DpkgNames(entry.first))
            names.insert(name);
    const auto owners = PackagesHolding(names);
    for (const auto& [path, source] : programs)
    {
        std::string package;
        for (const auto& name : DpkgNames(path))
            if (const auto it = owners.find(name); package.empty() && it != owners.end())
                package = it->second;
        if (package.empty())
        {
            ADD_FAILURE() << path << " (named in " << source << ") belongs to no Debian package";
            continue;
        }
        EXPECT_TRUE(provided.count(package)) << path << " (named in " << source << ") comes from the package "
                                             << package << ", which ./orvo does not install: add it to PACKAGES";
    }
}

// The scan's own parts: a dependency list is read into its package names.
TEST(OrvoPackages, DependencyListsAreReadIntoNames)
{
    EXPECT_EQ(PackageNames("libc6 (>= 2.34), python3:any | python3-minimal (<< 3.12),  zlib1g"),
              (std::vector<std::string>{"libc6", "python3", "python3-minimal", "zlib1g"}));
    EXPECT_TRUE(PackageNames(", ").empty());
    EXPECT_EQ(ProgramWords(R"(RunTool({"fitsverify", "-q"}); Find("time"); FindOnSearchPath( "curl");)"
                           R"( "two words" {"red", "ex"} run(["ffprobe", "x"]) Spawn("/usr/bin/python3"))"
                           R"( Call("GET", "/api"); call("HEAD"); StartRequest("POST"); FindOnSearchPath("xdg-open"))"
                           R"( Start("/usr/bin/xdg-open"); subprocess.check_output(["pdftotext", "-"]))"),
              (std::vector<std::string>{"fitsverify", "curl", "ffprobe", "/usr/bin/python3", "pdftotext"}));
}

} // namespace
