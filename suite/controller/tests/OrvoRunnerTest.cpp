// The module runner with real child processes: the process-control test child, installed under
// the modules' Linux names and found through the settings' module list or the program folder.
// Deadlines run on an injected tick, so no test waits for a time limit; every child is ended
// with a bounded wait when its test ends.

#include "suite/controller/OrvoRunner.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Process.h"
#include "testing/OrvoTesting.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace suite
{
namespace
{

using orvo::testing::TTempDir;

constexpr uint32_t kCapture = uint32_t(TOrvoModuleId::omOrvoCapture);
constexpr uint32_t kRonchi = uint32_t(TOrvoModuleId::omRonchi);
constexpr uint32_t kIF = uint32_t(TOrvoModuleId::omIF);
constexpr uint32_t kSH = uint32_t(TOrvoModuleId::omSH);
constexpr uint32_t kRoddier = uint32_t(TOrvoModuleId::omRoddier);

// Tests the condition before looking at the clock, so even a slow machine evaluates it at least
// once, and returns false once the limit has passed. The limit runs on the real steady clock, not
// on the runner's injected tick, so moving skewMs_ does not shorten the wait. The condition may
// have side effects: callers poll the runner in it, and it is not called again after its first
// true.
template <class Pred> bool WaitFor(Pred pred, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// True when no process (not even a zombie) has the id any more.
bool Gone(int32_t pid)
{
    // Signal 0 delivers nothing and just tests the id. A zombie still owns its id, so the call
    // succeeds until the child has been reaped; checking for ESRCH also keeps a refusal for lack
    // of permission from counting as gone.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Fixture with one runner over a temporary tree of module programs. SetUp installs the programs
// and points the runner's locator, log and clock at the fixture, but locates nothing; a test calls
// LocateAll with modules_ before it can start anything. Log lines gather in log_, so tests compare
// exact texts and counts, often after clearing the start lines first.
class OrvoRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both folders must exist before Install, as copy_file creates no parent folders.
        std::filesystem::create_directories(dir_ / "bin");
        std::filesystem::create_directories(dir_ / "settings path");
        // Each module found in its own way: the camera program, the Ronchi and Roddier analysers
        // through the settings (one path with a blank), the interferogram analyser beside us.
        Install(dir_ / "settings path/orvocapture");
        Install(dir_ / "settings path/OrvoRonchi");
        Install(dir_ / "settings path/OrvoRoddier");
        Install(dir_ / "bin/OrvoIF");
        runner_.Locator().ProgramDir = dir_ / "bin/";
        // This folder is not created, so nothing can be found under it.
        runner_.Locator().InstallRoot = dir_ / "root/";
        // With the PATH search off, a module installed on the test machine cannot turn an expected
        // "not found" into a hit.
        runner_.Locator().UsePath = false;
        runner_.OnLog = [this](const std::string& msg) { log_.push_back(msg); };
        // Real ticks plus an offset: a test moves the runner past a deadline by raising skewMs_,
        // while real time still runs underneath.
        runner_.TickMs = [this] { return framework::ProcessTickMs() + skewMs_; };
        // The entries differ on purpose: names in other case, blanks around a path, a program that
        // does not exist, and the camera program listed twice. OrvoIF and the Foucault module have
        // no entry. The / binds tighter than the +, so the name is put before the finished path
        // and the trailing blanks belong to the entry's value.
        modules_ = {
            "orvocapture=" + dir_ / "settings path/orvocapture", "OrvoRonchi=  " + dir_ / "settings path/OrvoRonchi  ",
            "ORVORODDIER=" + dir_ / "settings path/OrvoRoddier", "OrvoSHartman=" + dir_ / "nowhere/OrvoSHartman",
            "OrvoCapture=" + dir_ / "settings path/orvocapture"};
    }

    void TearDown() override
    {
        // The callback writes into log_, which is declared after the runner and so destroyed
        // before it. Clearing it first means that ending the remaining children logs nothing more.
        runner_.OnLog = nullptr;
        runner_.KillAll();
    }

    // Throws when the target exists, so a path can be installed once per test.
    void Install(const std::string& path) { std::filesystem::copy_file(ORVO_TEST_CHILD, path); }

    // Starts a waiting mode ("honour" or "ignore") and waits until the child has set it up.
    int32_t StartWaiting(uint32_t slot, const std::string& mode)
    {
        // Slot and mode make the marker's name. Starting the same slot in the same mode twice
        // within a test would find the old marker and return before the new child is ready.
        const std::string ready = dir_ / ("ready" + std::to_string(slot) + mode);
        std::string error;
        // EXPECT rather than ASSERT, because the fatal form needs a function that returns void.
        EXPECT_TRUE(runner_.Start(slot, {mode, ready}, error)) << error;
        // Without this wait a SIGTERM could reach an "ignore" child before it has set up its
        // handling, and the default action would end it.
        EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(ready); })) << mode;
        return runner_.Process(slot).Pid();
    }

    // Polls on each round, so the end is noticed and logged in here; a test that counts log lines
    // has to expect that line afterwards.
    bool PollUntilEnded(uint32_t slot)
    {
        return WaitFor(
            [&]
            {
                runner_.Poll();
                return !runner_.Running(slot);
            });
    }

    // Declared first and so destroyed last, after the runner whose programs lie in it.
    TTempDir dir_;
    TOrvoRunner runner_;
    std::vector<std::string> log_;
    std::vector<std::string> modules_;
    uint64_t skewMs_ = 0;
};

// A refused start is reported through the error text alone and leaves no log line. Info holds the
// bare reason, "not searched yet", and Start puts the module's name and caption before it.
TEST_F(OrvoRunnerTest, StartBeforeLocatingIsRefused)
{
    std::string error;
    EXPECT_FALSE(runner_.Start(kRonchi, {"exit", "0"}, error));
    EXPECT_EQ(error, "OrvoRonchi (Ronchi test): not searched yet");
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(runner_.Info(kRonchi).Error, "not searched yet");
    EXPECT_EQ(runner_.Info(kRonchi).FoundBy, TOrvoFoundBy::ofNone);
    EXPECT_EQ(runner_.StateText(kRonchi), "not found");
    // A slot number outside the module table throws instead of returning an empty entry.
    EXPECT_THROW(runner_.Info(6), platform::Exception);
}

TEST_F(OrvoRunnerTest, LocateAllTakesTrimmedPathsByProgramName)
{
    runner_.LocateAll(&modules_);
    struct Case
    {
        uint32_t slot;
        std::string exe;
        TOrvoFoundBy foundBy;
        std::string error;
        std::string state;
    };
    // One row per module. OrvoSHartman has a settings path that leads nowhere, so its error names
    // that path; Foucault has no entry and no program, so its error is the bare "not found".
    const Case cases[] = {
        {kCapture, dir_ / "settings path/orvocapture", TOrvoFoundBy::ofSettings, "", "ready"},
        {kRonchi, dir_ / "settings path/OrvoRonchi", TOrvoFoundBy::ofSettings, "", "ready"},
        {kIF, dir_ / "bin/OrvoIF", TOrvoFoundBy::ofBundled, "", "ready"},
        {kSH, "", TOrvoFoundBy::ofNone, "path from the settings not found: " + dir_ / "nowhere/OrvoSHartman",
         "not found"},
        {uint32_t(TOrvoModuleId::omFoucault), "", TOrvoFoundBy::ofNone, "not found", "not found"},
        {kRoddier, dir_ / "settings path/OrvoRoddier", TOrvoFoundBy::ofSettings, "", "ready"},
    };
    for (const Case& c : cases)
    {
        const TOrvoModuleInfo info = runner_.Info(c.slot);
        EXPECT_EQ(info.ExePath, c.exe) << c.slot;
        EXPECT_EQ(info.FoundBy, c.foundBy) << c.slot;
        EXPECT_EQ(info.Error, c.error) << c.slot;
        EXPECT_EQ(runner_.StateText(c.slot), c.state) << c.slot;
        EXPECT_EQ(info.Def.Caption, ModuleTable(TOrvoModuleId(c.slot)).Caption);
    }
    std::string error;
    // The refusal is the located error with the module's name and caption in front, so the user
    // sees the missing path when starting too.
    EXPECT_FALSE(runner_.Start(kSH, {}, error));
    EXPECT_EQ(error,
              "OrvoSHartman (Shack-Hartmann): path from the settings not found: " + dir_ / "nowhere/OrvoSHartman");

    // Without a list every module is searched without a settings path.
    runner_.LocateAll(nullptr);
    // A new search replaces the earlier result: the Ronchi path found a moment ago is gone, while
    // OrvoIF is found again beside the program.
    EXPECT_EQ(runner_.Info(kRonchi).ExePath, "");
    EXPECT_EQ(runner_.Info(kIF).ExePath, dir_ / "bin/OrvoIF");
    // Locating a single module with a given path counts as found by the settings, just as an entry
    // of the list does.
    runner_.Locate(kRonchi, dir_ / "settings path/OrvoRonchi");
    EXPECT_EQ(runner_.Info(kRonchi).FoundBy, TOrvoFoundBy::ofSettings);
    EXPECT_TRUE(log_.empty()) << "locating logs nothing";
}

TEST_F(OrvoRunnerTest, StartLogsTheQuotedCommand)
{
    runner_.LocateAll(&modules_);
    const std::string out = dir_ / "args.bin";
    std::string error;
    // The arguments cover a blank and an empty string, the two cases that need quotes in the log.
    ASSERT_TRUE(runner_.Start(kIF, {"args", out, "with blank", "bare", ""}, error, dir_.Path())) << error;
    EXPECT_EQ(error, "");
    const int32_t pid = runner_.Process(kIF).Pid();
    // No poll has run since the start, so the log holds the start line alone even if the child has
    // already ended.
    ASSERT_EQ(log_.size(), 1u);
    // Quotes appear in the log text only where a word has a blank or is empty: bare stays bare,
    // the empty argument becomes "".
    EXPECT_EQ(log_[0], "OrvoIF (interferograms) started (pid " + std::to_string(pid) + "): " + dir_ / "bin/OrvoIF" +
                           " args " + out + " \"with blank\" bare \"\"");
    ASSERT_TRUE(PollUntilEnded(kIF));
    // The child writes the arguments after the file name, each closed by a zero byte: 10 + 1, 4 +
    // 1 and 0 + 1 make 17. The length is given because a plain literal would stop at the first
    // zero.
    EXPECT_EQ(orvo::testing::ReadTextFile(out), std::string("with blank\0bare\0\0", 17)) << "passed exactly";

    // A program path with a blank is quoted too.
    log_.clear();
    ASSERT_TRUE(runner_.Start(kRonchi, {"exit", "0"}, error)) << error;
    EXPECT_EQ(log_.at(0), "OrvoRonchi (Ronchi test) started (pid " + std::to_string(runner_.Process(kRonchi).Pid()) +
                              "): \"" + dir_ / "settings path/OrvoRonchi" + "\" exit 0");
    ASSERT_TRUE(PollUntilEnded(kRonchi));
}

// The refusal must leave the running child alone: same pid, same state, and no log line for the
// attempt.
TEST_F(OrvoRunnerTest, SecondStartOfARunningModuleIsRefused)
{
    runner_.LocateAll(&modules_);
    const int32_t pid = StartWaiting(kRonchi, "honour");
    const size_t logged = log_.size();
    std::string error;
    EXPECT_FALSE(runner_.Start(kRonchi, {"exit", "0"}, error));
    EXPECT_EQ(error, "OrvoRonchi (Ronchi test) is already running (pid " + std::to_string(pid) + ")");
    EXPECT_EQ(log_.size(), logged);
    EXPECT_EQ(runner_.Process(kRonchi).Pid(), pid);
    EXPECT_EQ(runner_.StateText(kRonchi), "running (pid " + std::to_string(pid) + ")");
}

TEST_F(OrvoRunnerTest, CloseWithALimitEndsInTimeOrIsKilledAtTheDeadline)
{
    runner_.LocateAll(&modules_);

    // A program that honours the request ends by itself; its end is logged once.
    StartWaiting(kRonchi, "honour");
    log_.clear();
    runner_.Close(kRonchi, 5000);
    // Close sends the request and returns; the end is logged by a later poll, so one line is
    // expected here.
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "OrvoRonchi (Ronchi test): SIGTERM sent (1), killed after 5 s");
    ASSERT_TRUE(PollUntilEnded(kRonchi));
    // Further polls of an ended module must not log its end again.
    runner_.Poll();
    runner_.Poll();
    EXPECT_EQ(log_, (std::vector<std::string>{log_[0], "OrvoRonchi (Ronchi test) ended (exit code 0)"}));
    EXPECT_EQ(runner_.StateText(kRonchi), "ended (code 0)");

    // One that ignores it is killed by the first poll after the deadline.
    const int32_t pid = StartWaiting(kRoddier, "ignore");
    log_.clear();
    runner_.Close(kRoddier, 10000);
    EXPECT_EQ(log_.at(0), "OrvoRoddier (Roddier test): SIGTERM sent (1), killed after 10 s");
    EXPECT_EQ(runner_.StateText(kRoddier), "closing (pid " + std::to_string(pid) + ")");
    // The deadline lies 10000 ms after Close. An offset of 9000 leaves about a second of real time
    // for the poll to run before it; 10001 is past it however fast the test runs.
    skewMs_ = 9000;
    EXPECT_FALSE(runner_.Poll()) << "before the deadline";
    EXPECT_TRUE(runner_.Running(kRoddier));
    skewMs_ = 10001;
    // Poll returns true when a module's end was noticed in that round. Here the same call kills
    // the child and reaps it, so no second poll is needed before Gone holds.
    EXPECT_TRUE(runner_.Poll());
    EXPECT_FALSE(runner_.Running(kRoddier));
    EXPECT_EQ(log_.back(), "OrvoRoddier (Roddier test) killed after the time limit");
    EXPECT_EQ(log_.size(), 2u);
    EXPECT_EQ(runner_.StateText(kRoddier), "killed");
    EXPECT_TRUE(Gone(pid)) << "reaped, no zombie";
    EXPECT_FALSE(runner_.Poll());
}

// A limit of 0 means no deadline, and the log line says so. The module stays in the closing state
// until it ends by itself or Kill is called.
TEST_F(OrvoRunnerTest, CloseWithoutALimitIsNeverKilled)
{
    runner_.LocateAll(&modules_);
    const int32_t pid = StartWaiting(kCapture, "ignore");
    log_.clear();
    runner_.Close(kCapture, 0);
    EXPECT_EQ(log_, (std::vector<std::string>{"OrvoCapture (capture): close requested (1), not killed"}));
    // 2^40 ms is about 35 years, so a deadline computed from the 0 would have passed long ago.
    skewMs_ = uint64_t(1) << 40;
    EXPECT_FALSE(runner_.Poll());
    EXPECT_TRUE(runner_.Running(kCapture));
    EXPECT_EQ(runner_.StateText(kCapture), "closing (pid " + std::to_string(pid) + ")");

    // Kill acts at once and has reaped the child when it returns. Its log text lacks "after the
    // time limit", which tells a direct kill from one by deadline.
    runner_.Kill(kCapture);
    EXPECT_EQ(log_.back(), "OrvoCapture (capture): killed");
    EXPECT_EQ(runner_.StateText(kCapture), "killed");
    EXPECT_TRUE(Gone(pid)) << "reaped, no zombie";
    const size_t logged = log_.size();
    // On a module that has ended, Poll, Kill and Close do nothing and stay silent, so callers need
    // not check Running first.
    runner_.Poll();
    runner_.Kill(kCapture);
    runner_.Close(kCapture, 1000);
    EXPECT_EQ(log_.size(), logged) << "nothing to close or kill, nothing logged";
}

TEST_F(OrvoRunnerTest, KillingAModuleEndsTheHelpersItStarted)
{
    runner_.LocateAll(&modules_);
    const std::string pids = dir_ / "helper.pid";
    const std::string ready = dir_ / "family.ready";
    std::string error;
    ASSERT_TRUE(runner_.Start(kCapture, {"family", pids, ready}, error)) << error;
    // The helper's pid file is read only after this marker has appeared, so the child must have
    // written it by then.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready); }));
    const int32_t helper = std::stoi(orvo::testing::ReadTextFile(pids));
    // If the module shared the test's process group, a kill sent to the group would end the test
    // program as well.
    ASSERT_NE(::getpgid(helper), ::getpgid(0)) << "the module leads a group of its own";
    // A group id equal to the module's pid makes the module the leader, so one signal to that
    // group reaches its helpers.
    EXPECT_EQ(::getpgid(helper), runner_.Process(kCapture).Pid());

    runner_.Kill(kCapture);
    EXPECT_FALSE(runner_.Running(kCapture));
    // The helper is the module's child, not ours, so we cannot reap it; its id may linger for a
    // moment after the kill, hence the wait.
    EXPECT_TRUE(WaitFor([&] { return !platform::ProcessExists(helper); })) << "the helper ends with the module";
}

TEST_F(OrvoRunnerTest, ProgramEndingByItselfIsLoggedOnce)
{
    runner_.LocateAll(&modules_);
    std::string error;
    ASSERT_TRUE(runner_.Start(kRonchi, {"exit", "3"}, error)) << error;
    // Stops at the first poll that returns true, which is the one that logs the end; the three
    // polls after it must find nothing new.
    ASSERT_TRUE(WaitFor([&] { return runner_.Poll(); }));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(runner_.Poll());
    EXPECT_EQ(log_.back(), "OrvoRonchi (Ronchi test) ended (exit code 3)");
    // The start line and the end line.
    EXPECT_EQ(log_.size(), 2u);
    EXPECT_EQ(runner_.StateText(kRonchi), "ended (code 3)");

    // A new start reuses the slot.
    ASSERT_TRUE(runner_.Start(kRonchi, {"exit", "4"}, error)) << error;
    ASSERT_TRUE(PollUntilEnded(kRonchi));
    // The new exit code replaces the 3 of the first run.
    EXPECT_EQ(runner_.StateText(kRonchi), "ended (code 4)");
}

TEST_F(OrvoRunnerTest, FailedStartIsLoggedAndShown)
{
    runner_.LocateAll(&modules_);
    // The program was found by the search and vanishes afterwards, so Start has to check the file
    // again. Unlike a refusal for a module that was not found, this failure is logged and has a
    // state text of its own.
    std::filesystem::remove(dir_ / "bin/OrvoIF");
    std::string error;
    EXPECT_FALSE(runner_.Start(kIF, {}, error));
    EXPECT_EQ(error, "OrvoIF (interferograms): not an executable file: " + dir_ / "bin/OrvoIF");
    EXPECT_EQ(log_, (std::vector<std::string>{"start failed: " + error}));
    EXPECT_EQ(runner_.StateText(kIF), "start failed");
}

TEST_F(OrvoRunnerTest, AllRunningModules)
{
    runner_.LocateAll(&modules_);
    EXPECT_EQ(runner_.RunningNames(), "");
    EXPECT_EQ(runner_.RunningCount(), 0);
    // Started in the opposite order to the one expected below: names and log lines follow the
    // module order, not the order of starting.
    StartWaiting(kRoddier, "honour");
    StartWaiting(kCapture, "honour");
    EXPECT_EQ(runner_.RunningNames(), "OrvoCapture (capture), OrvoRoddier (Roddier test)");
    EXPECT_EQ(runner_.RunningCount(), 2);
    log_.clear();
    // Returns how many modules were asked to close; with nothing running it is 0, as checked
    // further down.
    EXPECT_EQ(runner_.CloseAll(3000), 2);
    EXPECT_EQ(log_, (std::vector<std::string>{"OrvoCapture (capture): SIGTERM sent (1), killed after 3 s",
                                              "OrvoRoddier (Roddier test): SIGTERM sent (1), killed after 3 s"}));
    ASSERT_TRUE(PollUntilEnded(kCapture));
    ASSERT_TRUE(PollUntilEnded(kRoddier));
    EXPECT_EQ(runner_.RunningCount(), 0);
    EXPECT_EQ(runner_.CloseAll(3000), 0);

    // These two ignore SIGTERM, so they can be gone only through the hard kill. No poll follows
    // KillAll: the children are already reaped when it returns.
    const int32_t a = StartWaiting(kRonchi, "ignore");
    const int32_t b = StartWaiting(kIF, "ignore");
    log_.clear();
    runner_.KillAll();
    EXPECT_EQ(log_, (std::vector<std::string>{"OrvoRonchi (Ronchi test): killed", "OrvoIF (interferograms): killed"}));
    EXPECT_EQ(runner_.RunningCount(), 0);
    EXPECT_TRUE(Gone(a));
    EXPECT_TRUE(Gone(b));
}

} // namespace
} // namespace suite
