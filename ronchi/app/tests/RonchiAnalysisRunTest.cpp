// The run of one analysis off the GUI thread: the analysis' status texts and the looks at its
// progress reach the reporting thread one at a time, an answer of stop stops the analysis, and a
// report that raises stops it, waits for its end and raises again. A stand-in fit waits for the
// stop, so that no test waits on the optimiser.
#include "ronchi/app/RonchiAnalysisRun.h"

#include "platform/classlib/Exception.h"

#include <algorithm>
#include <atomic>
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

TEST(RonchiAnalysisRun, StatusTextsAndProgressComeAsReportsAndAStopAnswerStopsTheAnalysis)
{
    TRonchiProgress progress;
    TRonchiWorker worker;
    worker.FitOptions.Progress = &progress;
    worker.Validate = true;
    worker.Fit = WaitForStop;
    std::vector<TRonchiRunNews> seen;
    int32_t looks = 0;
    const std::thread::id reporter = std::this_thread::get_id();
    RunRonchiWorker(
        worker,
        [&](const TRonchiRunNews& news)
        {
            EXPECT_EQ(std::this_thread::get_id(), reporter);
            seen.push_back(news);
            // The third look at the started stage answers stop.
            return !news.Status && news.Total == 10 && ++looks == 3;
        },
        5);
    // The stop ends the fit at its next look at the flag: a later look may come before that.
    EXPECT_GE(looks, 3);
    // Looks before the analysis has begun its stage show none; the status text comes first.
    const auto first = std::find_if(seen.begin(), seen.end(), [](auto& n) { return !n.Stage.empty(); });
    ASSERT_NE(first, seen.end());
    EXPECT_TRUE(first->Status);
    EXPECT_EQ(first->Stage, "Fitting 0 Ronchigram(s) ...");
    EXPECT_EQ(first->Fraction(), 0);
    const auto tick = std::find_if(seen.begin(), seen.end(), [](auto& n) { return n.Total == 10; });
    ASSERT_NE(tick, seen.end());
    EXPECT_FALSE(tick->Status);
    EXPECT_EQ(tick->Stage, "Fit of 0 Ronchigram(s)");
    EXPECT_DOUBLE_EQ(tick->Fraction(), 0.4);
    EXPECT_TRUE(progress.StopRequested());
    // Stopped in the fit: no result and no validation.
    EXPECT_TRUE(worker.Stopped);
    EXPECT_FALSE(worker.Succeeded);
    EXPECT_FALSE(worker.Validate);
    EXPECT_EQ(worker.ErrorText, "stopped");
}

TEST(RonchiAnalysisRun, AReportThatRaisesStopsTheAnalysisAndIsRaisedAfterItsEnd)
{
    TRonchiProgress progress;
    TRonchiWorker worker;
    worker.FitOptions.Progress = &progress;
    std::atomic<bool> fitEnded{false};
    worker.Fit = [&](TRonchiObservations& obs, const std::vector<bool>& unknown, const TRonchiFitOptions& o,
                     TRonchiFitResult& r, double& ratio, std::string& error)
    {
        const bool ok = WaitForStop(obs, unknown, o, r, ratio, error);
        fitEnded = true;
        return ok;
    };
    try
    {
        RunRonchiWorker(
            worker,
            [](const TRonchiRunNews& news)
            {
                if (!news.Status)
                    throw platform::Exception("the window has gone");
                return false;
            },
            5);
        FAIL() << "no raise";
    }
    catch (const platform::Exception& e)
    {
        EXPECT_STREQ(e.what(), "the window has gone");
    }
    EXPECT_TRUE(fitEnded);
    EXPECT_TRUE(worker.Stopped);
}

} // namespace
} // namespace ronchi
