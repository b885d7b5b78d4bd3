// The command-line decision of an analyser, without windows.
#include "framework/app/OrvoStartUp.h"

#include "framework/runtime/OrvoContract.h"

#include <gtest/gtest.h>

using namespace framework;

namespace
{

// One row of the decision table: the arguments, the start mode they must give, and whether the
// decision had to ask the contract to reach it.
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
    // Starts false and is set inside the callback, so the test can tell a decision made without
    // the contract from one that consulted it. Only the set test is expected to be settled without
    // asking.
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

// Files keep their order on the command line, while an empty argument and the switch "-v" are
// dropped. Of two set switches the later replaces the earlier, and its text is kept whole,
// semicolons included.
TEST(CommandLine, KeepsFilesInOrderAndTheLastTestSet)
{
    const TAnalyserCommandLine line = ParseAnalyserCommandLine(
        {"--test-set=first.ifset", "b.png", "", "-v", "a.fits", "--test-set=last.ifset;out;pr"});
    EXPECT_TRUE(line.HasTestSet);
    EXPECT_EQ(line.TestSet, "last.ifset;out;pr");
    EXPECT_EQ(line.Files, (std::vector<std::string>{"b.png", "a.fits"}));

    // An empty text still counts as given. HasTestSet is what tells "--test-set=" from no switch
    // at all, since TestSet is empty in both cases.
    const TAnalyserCommandLine empty = ParseAnalyserCommandLine({"--test-set="});
    EXPECT_TRUE(empty.HasTestSet);
    EXPECT_EQ(empty.TestSet, "");
}

// A program's own rules: an empty "--test-set=" as a plain start, and a second self-test switch
// ranked after the set test and before the job.
TEST(CommandLine, ProgramRulesForEmptyTextsAndASecondTest)
{
    const TAnalyserStartRules rules{.EmptyTestSetRuns = false, .TestSwitch = "--pair="};
    // The same rules must go to the parser and to the decision, because both take them as an
    // argument.
    const auto decide = [&](const std::vector<std::string>& args, const TAnalyserStartRules& r)
    {
        return DecideAnalyserStart(
            ParseAnalyserCommandLine(args, r), [&] { return ParseContractArgs(args).Active; }, r);
    };
    EXPECT_EQ(decide({"--test-set="}, {}), TAnalyserStartMode::smTestSet);
    EXPECT_EQ(decide({"--test-set="}, rules), TAnalyserStartMode::smPlain);
    // With the empty set test ignored, the remaining arguments decide, so the picture is opened.
    EXPECT_EQ(decide({"--test-set=", "a.png"}, rules), TAnalyserStartMode::smOpenFiles);
    EXPECT_EQ(decide({"--pair=a;b", "--job=/tmp/j.ini", "c.png"}, rules), TAnalyserStartMode::smTest);
    EXPECT_EQ(decide({"--pair=a;b", "--test-set=s"}, rules), TAnalyserStartMode::smTestSet);
    // An empty "--pair=" does not count as a test either, and the job behind it is taken.
    EXPECT_EQ(decide({"--pair=", "--job=/tmp/j.ini"}, rules), TAnalyserStartMode::smJob);
    // Without the switch in the rules, it is one more switch of the contract.
    EXPECT_EQ(decide({"--pair=a;b"}, {}), TAnalyserStartMode::smPlain);
    EXPECT_EQ(ParseAnalyserCommandLine({"--pair=a;b", "--pair=c"}, rules).Test, "c");
    // A program without the set test decides as if the switch were not given.
    const TAnalyserStartRules noTestSet{.TestSetSwitch = false};
    // With the set test switched off, "--test-set=s" is passed over and the decision falls through
    // to the job, then to the files, then to a plain start.
    EXPECT_EQ(decide({"--test-set=s", "--job=/tmp/j.ini"}, noTestSet), TAnalyserStartMode::smJob);
    EXPECT_EQ(decide({"--test-set=s", "a.roddierset"}, noTestSet), TAnalyserStartMode::smOpenFiles);
    EXPECT_EQ(decide({"--test-set=s"}, noTestSet), TAnalyserStartMode::smPlain);
}

} // namespace
