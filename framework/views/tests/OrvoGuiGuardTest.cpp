// A handler that throws in a GUI program: in a batch run the batch guard reports it (exception
// report, failed result, exit code 1); in an interactive run the message is shown and the
// program goes on.

#include "framework/runtime/OrvoContract.h"
#include "framework/runtime/tests/RunTool.h"
#include "platform/os/Files.h"
#include "testing/OrvoTesting.h"

#include <gtest/gtest.h>

using orvo::testing::TTempDir;

TEST(OrvoGuiGuardTest, BatchRunHandsTheExceptionToTheBatchGuard)
{
    TTempDir tmp;
    const std::string out = tmp / "out/";
    const auto r = orvo_test::RunTool(
        {ORVO_GUI_GUARD_HELPER, "--job=" + tmp / "job/set.ini", "--out=" + out, "--batch"}, {}, 20000);
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_EQ(r.Output.find("message box"), std::string::npos) << r.Output;
    std::string report;
    ASSERT_TRUE(platform::ReadWholeFile(out + "exception.txt", report));
    EXPECT_EQ(report.rfind("unexpected error: ", 0), 0u) << report;
    EXPECT_NE(report.find("cannot read frame 3\r\n"), std::string::npos) << report;
    framework::TOrvoContractResult result;
    ASSERT_TRUE(framework::ReadContractResult(out, result));
    EXPECT_EQ(result.Status, "failed");
}

TEST(OrvoGuiGuardTest, InteractiveRunShowsTheMessageAndGoesOn)
{
    const auto r = orvo_test::RunTool({ORVO_GUI_GUARD_HELPER}, {}, 20000);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("message box: cannot read frame 3"), std::string::npos) << r.Output;
}
