// The shared helpers of the benchmark programs, run through the benchmark library itself.

#include "testing/OrvoBench.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Keeps what the library reports, aggregates included.
class TKeptReports : public benchmark::BenchmarkReporter
{
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override { Runs.insert(Runs.end(), runs.begin(), runs.end()); }

    std::vector<Run> Runs;
};

// A repeated benchmark whose first repetition fails and whose later ones would succeed (a job
// that failed once on a loaded machine): every repetition is reported failed with the first
// failure's message, and no statistics are made of them.
TEST(OrvoBench, ARepetitionAfterAFailedOneFailsWithItsMessage)
{
    int calls = 0;
    orvo::testing::TRepeatedRuns runs;
    benchmark::RegisterBenchmark("BM_FailsFirst",
                                 [&](benchmark::State& state)
                                 {
                                     if (!runs.Go(state))
                                         return;
                                     for (auto _ : state)
                                         if (++calls == 1)
                                             return runs.Fail(state, "the job failed");
                                 })
        ->Iterations(1)
        ->Repetitions(3);
    TKeptReports reports;
    benchmark::RunSpecifiedBenchmarks(&reports);

    EXPECT_EQ(calls, 1) << "the repetitions after the failure ran the benchmark";
    ASSERT_EQ(reports.Runs.size(), 3u);
    for (const auto& run : reports.Runs)
    {
        EXPECT_EQ(run.run_type, benchmark::BenchmarkReporter::Run::RT_Iteration) << run.aggregate_name;
        EXPECT_TRUE(run.error_occurred) << "repetition " << run.repetition_index;
        EXPECT_EQ(run.error_message, "the job failed");
    }
}

} // namespace
