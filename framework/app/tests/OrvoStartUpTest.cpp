// The command-line decision of an analyser, without windows.
#include "framework/app/OrvoStartUp.h"

#include "framework/runtime/OrvoContract.h"

#include <gtest/gtest.h>

using namespace framework;

namespace
{

struct TStartCase
{
    const char* Name;
    std::vector<std::string> Args;
    TAnalyserStartMode Mode;
    bool ContractAsked;
};

class StartDecision : public ::testing::TestWithParam<TStartCase>
{
};

TEST_P(StartDecision, FollowsTheOrderTestSetJobFiles)
{
    const TStartCase& c = GetParam();
    const TAnalyserCommandLine line = ParseAnalyserCommandLine(c.Args);
    bool asked = false;
    const TAnalyserStartMode mode = DecideAnalyserStart(line,
                                                        [&]
                                                        {
                                                            asked = true;
                                                            return ParseContractArgs(c.Args).Active;
                                                        });
    EXPECT_EQ(mode, c.Mode);
    EXPECT_EQ(asked, c.ContractAsked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartDecision,
    ::testing::Values(
        TStartCase{"TestSetWinsOverJob",
                   {"--job=/tmp/j.ini", "--out=/tmp/o", "--test-set=a.ifset"},
                   TAnalyserStartMode::smTestSet,
                   false},
        TStartCase{"JobIgnoresFiles", {"--job=/tmp/j.ini", "--batch", "image.png"}, TAnalyserStartMode::smJob, true},
        TStartCase{"FilesWithoutJob", {"image.png", "b.ifset"}, TAnalyserStartMode::smOpenFiles, true},
        TStartCase{"NothingGiven", {}, TAnalyserStartMode::smPlain, true},
        TStartCase{"UnknownSwitchOnly", {"-x"}, TAnalyserStartMode::smPlain, true}),
    [](const ::testing::TestParamInfo<TStartCase>& info) { return std::string(info.param.Name); });

TEST(CommandLine, KeepsFilesInOrderAndTheLastTestSet)
{
    const TAnalyserCommandLine line = ParseAnalyserCommandLine(
        {"--test-set=first.ifset", "b.png", "", "-v", "a.fits", "--test-set=last.ifset;out;pr"});
    EXPECT_TRUE(line.HasTestSet);
    EXPECT_EQ(line.TestSet, "last.ifset;out;pr");
    EXPECT_EQ(line.Files, (std::vector<std::string>{"b.png", "a.fits"}));

    const TAnalyserCommandLine empty = ParseAnalyserCommandLine({"--test-set="});
    EXPECT_TRUE(empty.HasTestSet);
    EXPECT_EQ(empty.TestSet, "");
}

} // namespace
