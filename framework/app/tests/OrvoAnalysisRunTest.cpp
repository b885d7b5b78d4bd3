// The worker run of an analyser window: reports shown on the GUI thread in order, a stop asked
// by the window or by the report's answer ending the engine, failures of the work and of the
// display coming back to the window, a second start refused, and a window that goes while the
// worker waits for it.
#include "framework/app/OrvoAnalysisRun.h"

#include <QApplication>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using framework::TAnalysisRun;
using platform::EStopped;
using platform::TProgressReport;

namespace
{

// An engine of five steps that reports before each.
void FiveSteps(const TProgressReport& report, std::atomic<int>& done)
{
    for (int step = 0; step < 5; ++step)
    {
        platform::CheckProgress(report, "step " + std::to_string(step), step / 5.0);
        ++done;
    }
}

struct TOutcome
{
    bool Called = false;
    std::string Failure; // what() of the failure, "" for none
    bool Stopped = false;
};

TAnalysisRun::TDone Record(TOutcome& outcome)
{
    return [&outcome](std::exception_ptr failure)
    {
        outcome.Called = true;
        if (!failure)
            return;
        try
        {
            std::rethrow_exception(failure);
        }
        catch (const EStopped&)
        {
            outcome.Stopped = true;
        }
        catch (const std::exception& e)
        {
            outcome.Failure = e.what();
        }
    };
}

} // namespace

TEST(AnalysisRun, ShowsEveryReportOnTheGuiThreadAndEndsOnce)
{
    TAnalysisRun run;
    std::atomic<int> done{0};
    std::vector<std::string> shown;
    const auto gui = std::this_thread::get_id();
    bool offThread = false;
    TOutcome outcome;
    ASSERT_TRUE(run.Start([&](const TProgressReport& report) { FiveSteps(report, done); },
                          [&](const std::string& stage, double)
                          {
                              offThread = offThread || std::this_thread::get_id() != gui;
                              shown.push_back(stage);
                              return false;
                          },
                          Record(outcome)));
    EXPECT_TRUE(run.Busy());
    EXPECT_FALSE(run.Start([](const TProgressReport&) {}, nullptr, nullptr)) << "a second run while one runs";
    run.Wait();
    EXPECT_FALSE(run.Busy());
    EXPECT_TRUE(outcome.Called);
    EXPECT_EQ(outcome.Failure, "");
    EXPECT_FALSE(outcome.Stopped);
    EXPECT_EQ(done, 5);
    EXPECT_FALSE(offThread);
    EXPECT_EQ(shown, (std::vector<std::string>{"step 0", "step 1", "step 2", "step 3", "step 4"}));
}

TEST(AnalysisRun, StopsAtTheNextReport)
{
    struct TCase
    {
        const char* Name;
        bool ByRequest; // the window's stop button, else the display's answer
    };
    for (const TCase& c : {TCase{"request", true}, TCase{"answer", false}})
    {
        SCOPED_TRACE(c.Name);
        TAnalysisRun run;
        std::atomic<int> done{0};
        TOutcome outcome;
        int reports = 0;
        run.Start([&](const TProgressReport& report) { FiveSteps(report, done); },
                  [&](const std::string&, double)
                  {
                      if (++reports == 2 && c.ByRequest)
                          run.RequestStop();
                      return !c.ByRequest && reports == 2;
                  },
                  Record(outcome));
        run.Wait();
        EXPECT_TRUE(outcome.Stopped);
        EXPECT_EQ(done, 1) << "the second report ends the run";
        EXPECT_EQ(reports, 2);
    }
}

TEST(AnalysisRun, FailuresOfTheWorkAndOfTheDisplayReachTheWindow)
{
    for (const bool inDisplay : {false, true})
    {
        SCOPED_TRACE(inDisplay ? "display" : "work");
        TAnalysisRun run;
        TOutcome outcome;
        run.Start(
            [&](const TProgressReport& report)
            {
                platform::CheckProgress(report, "read", 0);
                if (!inDisplay)
                    throw std::runtime_error("the picture is empty");
            },
            [&](const std::string&, double) -> bool
            {
                if (inDisplay)
                    throw std::runtime_error("no room to draw");
                return false;
            },
            Record(outcome));
        run.Wait();
        EXPECT_EQ(outcome.Failure, inDisplay ? "no room to draw" : "the picture is empty");
        // The run can start again after a failure.
        TOutcome again;
        EXPECT_TRUE(run.Start([](const TProgressReport&) {}, nullptr, Record(again)));
        run.Wait();
        EXPECT_TRUE(again.Called);
    }
}

// An engine that counts its work instead of reporting it: the window looks at the count on the
// GUI thread at the run's pace and stops the engine through a flag of its own; a look that raises
// ends the run with that raise, through the stop its next report is answered with.
TEST(AnalysisRun, LooksAtACountingEngineOnTheGuiThreadAndALookThatRaisesEndsTheRun)
{
    for (const bool raises : {false, true})
    {
        SCOPED_TRACE(raises ? "raises" : "stops");
        TAnalysisRun run;
        std::atomic<int> counted{0};
        std::atomic<bool> engineStop{false};
        TOutcome outcome;
        const auto gui = std::this_thread::get_id();
        bool offThread = false;
        std::vector<int> looks;
        run.Start(
            [&](const TProgressReport& report)
            {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!engineStop && std::chrono::steady_clock::now() < end)
                {
                    ++counted;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (counted % 20 == 0)
                        platform::CheckProgress(report, "counting", 0);
                }
            },
            [](const std::string&, double) { return false; }, Record(outcome),
            [&]
            {
                offThread = offThread || std::this_thread::get_id() != gui;
                looks.push_back(counted);
                if (looks.size() == 3)
                {
                    if (raises)
                        throw std::runtime_error("the look failed");
                    engineStop = true;
                }
            },
            10);
        run.Wait();
        EXPECT_TRUE(outcome.Called);
        EXPECT_FALSE(offThread);
        // A raise ends the looks; after the engine's stop one may come before the work has ended.
        if (raises)
            ASSERT_EQ(looks.size(), 3u);
        else
            ASSERT_GE(looks.size(), 3u);
        EXPECT_LT(looks.front(), looks.back()) << "each look sees the count of its time";
        EXPECT_EQ(outcome.Failure, raises ? "the look failed" : "");
        EXPECT_FALSE(outcome.Stopped);
    }
}

TEST(AnalysisRun, AWindowThatGoesEndsTheWaitingWorkerWithoutCallingBack)
{
    std::atomic<bool> reached{false};
    std::atomic<bool> stopSeen{false};
    TOutcome outcome;
    {
        TAnalysisRun run;
        run.Start(
            [&](const TProgressReport& report)
            {
                reached = true;
                // Nobody polls (no event loop runs), so this report waits until the window goes.
                stopSeen = report("waiting", 0.5);
            },
            [](const std::string&, double) { return false; }, Record(outcome));
        while (!reached)
            std::this_thread::yield();
    }
    EXPECT_TRUE(stopSeen);
    EXPECT_FALSE(outcome.Called);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
