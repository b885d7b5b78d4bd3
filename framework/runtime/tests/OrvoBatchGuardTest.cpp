// The batch guard seen from the controller's side: the stand-in analyser (BatchGuardHelper.cpp)
// fails in several ways, and the files it leaves and its exit code are checked. The in-process
// cases cover the report writer and the message texts.

#include "framework/runtime/OrvoBatchGuard.h"

#include "OrvoVersion.h"
#include "platform/classlib/Exception.h"
#include "platform/os/tests/WriteFaults.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/resource.h>

using namespace framework;
using orvo::testing::RunTool;
using orvo::testing::TTempDir;

namespace
{

const std::string kHelper = ORVO_GUARD_HELPER;

std::vector<std::string> CrLfLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "text not ended by CR LF";
    return lines;
}

const std::regex kTraceLine(R"(  \$[0-9A-F]{16}(  \S.* \+ \$[0-9A-F]+)?)");

class BatchGuardRun : public ::testing::Test
{
protected:
    TTempDir tmp;
    std::string out = tmp / "out/";
    std::string job = tmp / "job/set.ini";

    // The unguarded runs crash on purpose: no core files from them.
    void SetUp() override
    {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
    }

    int Run(const std::string& crash, const std::vector<std::string>& switches)
    {
        std::vector<std::string> argv{kHelper};
        argv.insert(argv.end(), switches.begin(), switches.end());
        const auto r = RunTool(
            argv, {"ORVO_GUARD_CRASH=" + crash, std::string("ORVO_GUARD_LIBRARY=") + ORVO_GUARD_LIBRARY}, 20000);
        return r.ExitCode;
    }

    std::vector<std::string> Batch() const { return {"--job=" + job, "--out=" + out, "--batch"}; }

    // The three files as the controller reads them after a crash.
    void ExpectCrashReport(const std::string& firstLine, const std::string& raisingModule)
    {
        const std::vector<std::string> lines = CrLfLines(orvo::testing::ReadTextFile(out + "exception.txt"));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], firstLine);
        for (size_t i = 1; i < lines.size(); ++i)
            EXPECT_TRUE(std::regex_match(lines[i], kTraceLine)) << lines[i];
        if (!raisingModule.empty())
        {
            EXPECT_NE(lines[1].find("  " + raisingModule + " + $"), std::string::npos) << lines[1];
        }

        TOrvoContractResult result;
        EXPECT_TRUE(ReadContractResult(out, result));
        EXPECT_EQ(result.Status, "failed");
        EXPECT_EQ(result.Warnings, firstLine);
        EXPECT_EQ(result.Set, job);
        EXPECT_EQ(result.Module, "GuardHelper");
        EXPECT_EQ(result.Version, ORVO_VERSION_TEXT);
        EXPECT_TRUE(std::isnan(result.RmsNm));
        EXPECT_FALSE(std::filesystem::exists(out + "result.ini.tmp"));

        const std::string status = orvo::testing::ReadTextFile(out + "status.ini");
        EXPECT_NE(status.find("\r\nPhase=failed\r\n"), std::string::npos) << status;
        EXPECT_NE(status.find("\r\nPercent=100\r\n"), std::string::npos) << status;
        EXPECT_NE(status.find("\r\nError=" + firstLine + "\r\n"), std::string::npos) << status;
        EXPECT_TRUE(std::regex_search(status, std::regex(R"(\r\nTime=\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\r\n)"))) << status;
    }
};

} // namespace

TEST_F(BatchGuardRun, UncaughtExceptionIsReported)
{
    EXPECT_EQ(Run("throw", Batch()), 1);
    // The raising address lies in the helper itself, not in the C++ run time.
    ExpectCrashReport("unexpected error: EInOutError: cannot read frame 3", "orvo_batch_guard_helper");
    const std::vector<std::string> lines = CrLfLines(orvo::testing::ReadTextFile(out + "exception.txt"));
    ASSERT_GE(lines.size(), 3u) << "no recorded call stack";
    // The module offset names the throwing function when the helper's symbols resolve it.
    std::smatch offset;
    ASSERT_TRUE(std::regex_search(lines[1], offset, std::regex(R"(\+ \$([0-9A-F]+)$)")));
    const auto where = RunTool({"addr2line", "-f", "-C", "-e", kHelper, "0x" + offset[1].str()});
    EXPECT_NE(where.Output.find("FailInAnalysis"), std::string::npos) << where.Output;
}

TEST_F(BatchGuardRun, NullPointerWriteIsReported)
{
    EXPECT_EQ(Run("null", Batch()), 1);
    ExpectCrashReport("unexpected error: EAccessViolation: Access violation", "orvo_batch_guard_helper");
}

TEST_F(BatchGuardRun, ExceptionInAWorkerThreadIsReported)
{
    EXPECT_EQ(Run("thread", Batch()), 1);
    ExpectCrashReport("unexpected error: runtime_error: worker failed", "");
}

// Each thread from StartThread has its own signal stack: an overflow on a worker is reported
// (it used to kill the process silently with exit 139 and no files).
TEST_F(BatchGuardRun, StackOverflowOnAWorkerThreadIsReported)
{
    EXPECT_EQ(Run("overflow", Batch()), 1);
    ExpectCrashReport("unexpected error: EAccessViolation: Access violation", "orvo_batch_guard_helper");
}

// The module table is read at the crash: a fault inside a library loaded after the guard names
// that library and the offset of the faulting instruction in it.
TEST_F(BatchGuardRun, FaultInALibraryLoadedLaterNamesItsModule)
{
    EXPECT_EQ(Run("library", Batch()), 1);
    const std::string library = std::filesystem::path(ORVO_GUARD_LIBRARY).filename().string();
    ExpectCrashReport("unexpected error: EAccessViolation: Access violation", library);
    const std::vector<std::string> lines = CrLfLines(orvo::testing::ReadTextFile(out + "exception.txt"));
    std::smatch offset;
    ASSERT_TRUE(std::regex_search(lines.at(1), offset, std::regex(R"(\+ \$([0-9A-F]+)$)")));
    const auto where = RunTool({"addr2line", "-f", "-e", ORVO_GUARD_LIBRARY, "0x" + offset[1].str()});
    EXPECT_NE(where.Output.find("GuardLibraryFault"), std::string::npos) << where.Output;
}

TEST_F(BatchGuardRun, AbortIsReported)
{
    EXPECT_EQ(Run("abort", Batch()), 1);
    ExpectCrashReport("unexpected error: EAbort: Program aborted", "");
}

TEST_F(BatchGuardRun, OrderlyBatchRunLeavesNothing)
{
    std::filesystem::create_directories(out);
    EXPECT_EQ(Run("none", Batch()), 0);
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

TEST_F(BatchGuardRun, NotInstalledOutsideBatchRuns)
{
    std::filesystem::create_directories(out);
    const std::vector<std::vector<std::string>> runs{
        {"--job=" + job, "--out=" + out, "--setup"}, {}, {"--job=" + job, "--batch"}, // no output folder
    };
    for (const auto& switches : runs)
        for (const char* crash : {"throw", "null"})
        {
            const int code = Run(crash, switches);
            EXPECT_NE(code, 0) << crash;
            EXPECT_NE(code, 1) << crash << ": the guard's exit code without the guard";
            EXPECT_TRUE(std::filesystem::is_empty(out)) << crash;
        }
}

TEST(BatchGuard, MessageLines)
{
    EXPECT_EQ(ExceptionMessageLine(std::make_exception_ptr(platform::EConvertError("'x' is not a number"))),
              "unexpected error: EConvertError: 'x' is not a number");
    EXPECT_EQ(ExceptionMessageLine(std::make_exception_ptr(std::out_of_range("index 9"))),
              "unexpected error: out_of_range: index 9");
    EXPECT_EQ(ExceptionMessageLine(std::make_exception_ptr(42)), "unexpected error: int: ");
    EXPECT_EQ(ExceptionMessageLine(nullptr),
              "unexpected error: ETerminate: terminate called without an active exception");
}

TEST(BatchGuard, ReportFileAndTraceLines)
{
    TTempDir tmp;
    const uintptr_t inCode = reinterpret_cast<uintptr_t>(&ExceptionMessageLine);
    WriteExceptionReport(tmp / "exception.txt", "unexpected error: E: m", {inCode, 0x10});
    const std::vector<std::string> lines = CrLfLines(orvo::testing::ReadTextFile(tmp / "exception.txt"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "unexpected error: E: m");
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(  \$[0-9A-F]{16}  framework_runtime_orvobatchguard_test \+ \$[0-9A-F]+)")))
        << lines[1];
    EXPECT_EQ(lines[2], "  $0000000000000010"); // in no module
    EXPECT_EQ(BackTraceLine(0x10), "  $0000000000000010");

    // Replaced on each write; a folder that does not exist raises.
    WriteExceptionReport(tmp / "exception.txt", "second", {});
    EXPECT_EQ(orvo::testing::ReadTextFile(tmp / "exception.txt"), "second\r\n");
    EXPECT_THROW(WriteExceptionReport(tmp / "missing/exception.txt", "x", {}), platform::EInOutError);

    // A full disk raises and leaves the previous report whole.
    EXPECT_EQ(platform::testing::RunWithFileSizeLimit(4,
                                                      [&]
                                                      {
                                                          WriteExceptionReport(tmp / "exception.txt", "third", {});
                                                          return true;
                                                      }),
              1);
    EXPECT_EQ(orvo::testing::ReadTextFile(tmp / "exception.txt"), "second\r\n");
}

TEST(BatchGuard, InstallIgnoresInteractiveContracts)
{
    TOrvoContract contract;
    contract.Active = true;
    contract.Setup = true;
    contract.OutDir = "/nowhere/";
    InstallBatchGuard(contract, "X");
    EXPECT_EQ(BatchGuard(), nullptr);
    contract.Setup = false;
    contract.Batch = true;
    contract.OutDir.clear();
    InstallBatchGuard(contract, "X");
    EXPECT_EQ(BatchGuard(), nullptr);
}
