// The run of one analysis on the thread of the shell's worker run: the analysis runs on the
// calling thread (it starts none of its own), its status texts come as reports, an answer of
// stop stops it, a report that raises ends it with that raise, and a look at its progress shows
// the engine's counters. A stand-in fit waits for the stop, so that no test waits on the optimiser.
#include "ronchi/app/RonchiAnalysisRun.h"

#include "platform/classlib/Exception.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace ronchi
{
namespace
{

// A fit that starts a stage of 10 units, does 4 and waits (bounded) for the stop.
bool WaitForStop(TRonchiObservations&, const std::vector<bool>&, const TRonchiFitOptions& o, TRonchiFitResult&, double&,
                 std::string& error)
{
    o.Progress->BeginStage("Fit of 0 Ronchigram(s)", 0);
    o.Progress->AddTotal(10);
    o.Progress->AddDone(4);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!IsStopped(o.Progress) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    error = "stopped";
    return false;
}

TEST(RonchiAnalysisRun, RunsOnTheCallersThreadAndAStopAnswerToItsStatusStopsIt)
{
    TRonchiProgress progress;
    TRonchiWorker worker;
    worker.FitOptions.Progress = &progress;
    worker.Validate = true;
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id fitThread;
    worker.Fit = [&](TRonchiObservations& obs, const std::vector<bool>& unknown, const TRonchiFitOptions& o,
                     TRonchiFitResult& r, double& ratio, std::string& error)
    {
        fitThread = std::this_thread::get_id();
        return WaitForStop(obs, unknown, o, r, ratio, error);
    };
    std::vector<TRonchiRunNews> seen;
    RunRonchiWorker(worker,
                    [&](const TRonchiRunNews& news)
                    {
                        EXPECT_EQ(std::this_thread::get_id(), caller);
                        seen.push_back(news);
                        return true; // stop at the first status text
                    });
    EXPECT_EQ(fitThread, caller);
    ASSERT_EQ(seen.size(), 1u) << "stopped in the fit: no validation text";
    EXPECT_TRUE(seen[0].Status);
    EXPECT_EQ(seen[0].Stage, "Fitting 0 Ronchigram(s) ...");
    EXPECT_EQ(seen[0].Fraction(), 0);
    EXPECT_TRUE(progress.StopRequested());
    // Stopped in the fit: no result and no validation.
    EXPECT_TRUE(worker.Stopped);
    EXPECT_FALSE(worker.Succeeded);
    EXPECT_FALSE(worker.Validate);
    EXPECT_EQ(worker.ErrorText, "stopped");
    // The look at the progress shows the stage the fit began, with its share done.
    const TRonchiRunNews look = LookAtProgress(&progress);
    EXPECT_FALSE(look.Status);
    EXPECT_EQ(look.Stage, "Fit of 0 Ronchigram(s)");
    EXPECT_DOUBLE_EQ(look.Fraction(), 0.4);
    EXPECT_TRUE(look.StopRequested);
    EXPECT_EQ(LookAtProgress(nullptr).Stage, "");
}

TEST(RonchiAnalysisRun, AReportThatRaisesEndsTheAnalysisWithIt)
{
    TRonchiProgress progress;
    TRonchiWorker worker;
    worker.FitOptions.Progress = &progress;
    int fits = 0;
    worker.Fit = [&](TRonchiObservations&, const std::vector<bool>&, const TRonchiFitOptions&, TRonchiFitResult&,
                     double&, std::string&)
    {
        ++fits;
        return true;
    };
    try
    {
        RunRonchiWorker(worker, [](const TRonchiRunNews&) -> bool { throw platform::Exception("the window has gone"); });
        FAIL() << "no raise";
    }
    catch (const platform::Exception& e)
    {
        EXPECT_STREQ(e.what(), "the window has gone");
    }
    EXPECT_EQ(fits, 0) << "the raise came with the first status text, before the fit";
}

} // namespace
} // namespace ronchi
