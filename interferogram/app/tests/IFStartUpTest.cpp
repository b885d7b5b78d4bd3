// The command-line decision of OrvoIF, without windows.
#include "interferogram/app/IFStartUp.h"

#include "framework/runtime/OrvoContract.h"

#include <gtest/gtest.h>

using namespace interferogram;

namespace
{

struct TStartCase
{
    const char* Name;
    std::vector<std::string> Args;
    TIFStartMode Mode;
    bool ContractAsked;
};

class StartDecision : public ::testing::TestWithParam<TStartCase>
{
};

TEST_P(StartDecision, FollowsTheOrderTestSetJobFiles)
{
    const TStartCase& c = GetParam();
    const TIFCommandLine line = ParseIFCommandLine(c.Args);
    bool asked = false;
    const TIFStartMode mode = DecideIFStart(line,
                                            [&]
                                            {
                                                asked = true;
                                                return framework::ParseContractArgs(c.Args).Active;
                                            });
    EXPECT_EQ(mode, c.Mode);
    EXPECT_EQ(asked, c.ContractAsked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartDecision,
    ::testing::Values(TStartCase{"TestSetWinsOverJob",
                                 {"--job=/tmp/j.ini", "--out=/tmp/o", "--test-set=a.ifset"},
                                 TIFStartMode::smTestSet,
                                 false},
                      TStartCase{
                          "JobIgnoresFiles", {"--job=/tmp/j.ini", "--batch", "image.png"}, TIFStartMode::smJob, true},
                      TStartCase{"FilesWithoutJob", {"image.png", "b.ifset"}, TIFStartMode::smOpenFiles, true},
                      TStartCase{"NothingGiven", {}, TIFStartMode::smPlain, true},
                      TStartCase{"UnknownSwitchOnly", {"-x"}, TIFStartMode::smPlain, true}),
    [](const ::testing::TestParamInfo<TStartCase>& info) { return std::string(info.param.Name); });

TEST(CommandLine, KeepsFilesInOrderAndTheLastTestSet)
{
    const TIFCommandLine line =
        ParseIFCommandLine({"--test-set=first.ifset", "b.png", "", "-v", "a.fits", "--test-set=last.ifset;out;pr"});
    EXPECT_TRUE(line.HasTestSet);
    EXPECT_EQ(line.TestSet, "last.ifset;out;pr");
    EXPECT_EQ(line.Files, (std::vector<std::string>{"b.png", "a.fits"}));

    const TIFCommandLine empty = ParseIFCommandLine({"--test-set="});
    EXPECT_TRUE(empty.HasTestSet);
    EXPECT_EQ(empty.TestSet, "");
}

} // namespace
