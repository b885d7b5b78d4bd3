// The test-support library: scratch folders, the compiled-in environment, running tools with a
// deadline and fixture generators that fail one test instead of the program.

#include "testing/OrvoTesting.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace orvo::testing
{
namespace
{

namespace fs = std::filesystem;

int CountLines(const std::string& file)
{
    std::ifstream in(file);
    int lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

TEST(OrvoTesting, TempDirIsUniqueInTheBuildTreeAndRemovedEvenWhenReadOnly)
{
    std::string kept;
    {
        TTempDir a, b;
        EXPECT_NE(a.Path(), b.Path());
        EXPECT_EQ(a.Path().back(), '/');
        EXPECT_EQ(a.Path().rfind(BinaryDir() + "/", 0), 0u) << a.Path();
        EXPECT_EQ(a.Folder().string() + "/", a.Path());
        EXPECT_EQ(a / "x", a.File("x"));
        fs::create_directories(a / "sub/deeper");
        WriteTextFile(a / "sub/deeper/f", "1");
        chmod((a / "sub/deeper").c_str(), 0500);
        chmod((a / "sub").c_str(), 0500);
        kept = a.Path();
    }
    EXPECT_FALSE(fs::exists(kept));
}

// Each test process has configuration folders of its own in the build tree, which the programs
// it starts inherit: no test reads or writes the user's settings.
TEST(OrvoTesting, EveryTestProcessHasAPrivateConfigurationFolder)
{
    const std::string root = BinaryDir() + "/test-config/testing_orvotesting_test-";
    for (const char* name : {"ORVO_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
    {
        ASSERT_NE(std::getenv(name), nullptr) << name;
        EXPECT_EQ(std::string(std::getenv(name)).rfind(root, 0), 0u) << name << "=" << std::getenv(name);
    }
    const std::string own = fs::path(std::getenv("ORVO_CONFIG_DIR")).parent_path();
    EXPECT_TRUE(fs::is_directory(own));
    const auto child = RunTool({"/bin/sh", "-c", "echo \"$ORVO_CONFIG_DIR\""});
    EXPECT_EQ(child.Output, std::string(std::getenv("ORVO_CONFIG_DIR")) + "\n");
    // Another run of a test program gets another folder, and removes it when it ends.
    const auto other = RunTool({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=OrvoTesting.PrintsItsConfigurationFolder"},
                               {"ORVO_TESTING_PRINT_CONFIG=1"});
    const auto at = other.Output.find("config=");
    ASSERT_NE(at, std::string::npos) << other.Output;
    const std::string otherDir = other.Output.substr(at + 7, other.Output.find('\n', at) - at - 7);
    EXPECT_EQ(otherDir.rfind(root, 0), 0u) << otherDir;
    EXPECT_NE(fs::path(otherDir).parent_path(), own);
    EXPECT_FALSE(fs::exists(fs::path(otherDir).parent_path())) << otherDir;
}

TEST(OrvoTesting, PrintsItsConfigurationFolder)
{
    if (!std::getenv("ORVO_TESTING_PRINT_CONFIG"))
        GTEST_SKIP() << "started by EveryTestProcessHasAPrivateConfigurationFolder";
    fs::create_directories(std::getenv("ORVO_CONFIG_DIR"));
    std::printf("config=%s\n", std::getenv("ORVO_CONFIG_DIR"));
}

TEST(OrvoTesting, EnvironmentIsCompiledIntoTheProgram)
{
    EXPECT_TRUE(fs::exists(SourcePath("testing/OrvoTesting.h")));
    EXPECT_TRUE(fs::exists(BinaryDir() + "/CMakeCache.txt"));
    EXPECT_EQ(Python(), "/usr/bin/python3");
    ASSERT_NE(std::getenv("ORVO_SOURCE_DIR"), nullptr);
    EXPECT_EQ(std::getenv("ORVO_SOURCE_DIR"), SourceDir());
    ASSERT_NE(std::getenv("ORVO_TESTING_PROBE"), nullptr);
    EXPECT_STREQ(std::getenv("ORVO_TESTING_PROBE"), "two words \"quoted\"");
    ASSERT_NE(std::getenv("ORVO_TESTING_EMPTY"), nullptr);
    EXPECT_STREQ(std::getenv("ORVO_TESTING_EMPTY"), "");
}

TEST(OrvoTesting, ScopedEnvPutsTheOldValueBack)
{
    setenv("ORVO_TESTING_SCOPED", "old", 1);
    {
        TScopedEnv changed("ORVO_TESTING_SCOPED", "new");
        EXPECT_STREQ(std::getenv("ORVO_TESTING_SCOPED"), "new");
        TScopedEnv removed("ORVO_TESTING_SCOPED", nullptr);
        EXPECT_EQ(std::getenv("ORVO_TESTING_SCOPED"), nullptr);
    }
    EXPECT_STREQ(std::getenv("ORVO_TESTING_SCOPED"), "old");
    unsetenv("ORVO_TESTING_SCOPED");
}

TEST(OrvoTesting, RunToolCapturesOutputAndExitCodes)
{
    const auto ok = RunTool({"sh", "-c", "echo out; echo err >&2; echo \"$ORVO_TESTING_EXTRA\"; exit 4"},
                            {"ORVO_TESTING_EXTRA=extra value"});
    EXPECT_EQ(ok.ExitCode, 4);
    EXPECT_FALSE(ok.TimedOut);
    EXPECT_EQ(ok.Output, "out\nerr\nextra value\n");
    // A given variable replaces the inherited one (the test's own configuration folder).
    const auto replaced = RunTool({"sh", "-c", "echo \"$ORVO_CONFIG_DIR\"; env | grep -c '^ORVO_CONFIG_DIR='"},
                                  {"ORVO_CONFIG_DIR=/given/"});
    EXPECT_EQ(replaced.Output, "/given/\n1\n");

    EXPECT_EQ(RunTool({"sh", "-c", "kill -TERM $$"}).ExitCode, 128 + SIGTERM);
    const auto missing = RunTool({"orvo-no-such-program"});
    EXPECT_NE(missing.ExitCode, 0);
}

// A program still running at the deadline is killed with what it started.
TEST(OrvoTesting, RunToolKillsTheProcessGroupAtTheDeadline)
{
    const auto r = RunTool({"sh", "-c", "sleep 30 & echo $!; wait"}, {}, 300);
    EXPECT_TRUE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 128 + SIGKILL);
    const pid_t sleeper = std::atoi(r.Output.c_str());
    ASSERT_GT(sleeper, 0) << r.Output;
    // The orphaned sleeper is reaped by init; it must be gone or a zombie within a bounded wait.
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i)
    {
        std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
        std::string pid, name, state;
        ended = !(stat >> pid >> name >> state) || state == "Z";
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "the program's child outlived the deadline";
}

TEST(OrvoTesting, GeneratedDirRunsOnceAndAFailureFailsOnlyItsCallers)
{
    TTempDir scratch;
    const std::string counter = scratch / "runs";
    const std::string dir = GeneratedDir("testing/tests/fixture_generator.py", {counter});
    EXPECT_EQ(ReadTextFile(dir + "/a.txt"), "fixture\n");
    EXPECT_TRUE(fs::exists(dir + "/complete"));
    EXPECT_EQ(GeneratedDir("testing/tests/fixture_generator.py", {counter}), dir);
    EXPECT_EQ(CountLines(counter), 1);
    fs::remove_all(dir); // made for this run only (the counter file is in its key)

    const std::string failCounter = scratch / "failures";
    for (int call = 0; call < 2; ++call)
    {
        try
        {
            GeneratedDir("testing/tests/fixture_generator.py", {failCounter, "fail"});
            ADD_FAILURE() << "a failing generator gave a folder";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE(std::string(e.what()).find("fixture_generator.py failed (exit 3)"), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("broken on purpose"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(CountLines(failCounter), 1) << "a failed generator is not run again";
    EXPECT_THROW(GeneratedDir("testing/tests/no_such_generator.py"), std::runtime_error);
}

// A line counts whole, ended by LF, CR LF or the text's end; a part of a line is no line.
TEST(OrvoTesting, MissingLinesAreTheExpectedLinesTheTextLacks)
{
    const std::string text = "first\r\nsecond line\nlast";
    EXPECT_EQ(MissingLines(text, {"first", "second line", "last"}), std::vector<std::string>{});
    EXPECT_EQ(MissingLines(text, {"second", "first\r", "last", "absent"}),
              (std::vector<std::string>{"second", "first\r", "absent"}));
    EXPECT_EQ(MissingLines("", {""}), std::vector<std::string>{""});
}

// The thread sanitizer's suppressions name only libraries that are not built with it: a report
// with our own code in it is mended, never suppressed.
TEST(OrvoTesting, ThreadSanitizerSuppressionsNameOnlyLibraries)
{
    std::ifstream in(SourcePath("testing/tsan.supp"));
    ASSERT_TRUE(in.good());
    const std::regex library(R"(^(race|called_from_lib|mutex|deadlock|signal|thread):lib[A-Za-z0-9_+.-]+\.so$)");
    int entries = 0;
    for (std::string line; std::getline(in, line);)
    {
        if (line.empty() || line[0] == '#')
            continue;
        ++entries;
        EXPECT_TRUE(std::regex_match(line, library)) << line;
    }
    EXPECT_GT(entries, 0);
}

} // namespace
} // namespace orvo::testing
