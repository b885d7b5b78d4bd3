// The run part of the job page's poll with a run active (the scripted analyser waiting in an
// interactive run), and the controller's own time around a batch of the real OrvoIF: from
// Evaluate to the started process, and from the process's end to the result in job.ini.
#include "framework/runtime/OrvoProcess.h"
#include "platform/classlib/Paths.h"
#include "suite/controller/OrvoJobRuns.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Ctx holds plain pointers to Job, Runner and Settings of the same object, so a copied or moved
// TBenchJob would still point into the old one. Dir must stay the first member, since the
// initialiser of Settings uses it.
struct TBenchJob
{
    orvo::testing::TTempDir Dir;
    suite::TOrvoSettings Settings{Dir / "OrvoAnalyser.cfg"};
    suite::TOrvoRunner Runner;
    suite::TOrvoJob Job;
    suite::TOrvoRunState State;
    suite::TOrvoRunContext Ctx;

    explicit TBenchJob(const std::string& exe)
    {
        Settings.DataDir = Dir / "data/";
        Settings.BatchTimeoutMin = 0;
        // The search folders lie in the scratch folder and the path search is off, so that the
        // program named in Modules is used and not one installed on the machine. All this has to
        // be set before LocateAll.
        Runner.Locator().ProgramDir = Dir / "bin/";
        Runner.Locator().InstallRoot = Dir / "root/";
        Runner.Locator().DevRoot = Dir / "dev/";
        Runner.Locator().UsePath = false;
        Settings.Modules = {"OrvoIF=" + exe};
        Runner.LocateAll(&Settings.Modules);
        std::string error;
        Job.CreateFolder(Settings.DataDir, "bench", error);
        Job.Save(error);
        Ctx.Job = &Job;
        Ctx.Runner = &Runner;
        Ctx.Settings = &Settings;
        Ctx.ProcessId = int32_t(::getpid());
    }
    // The body runs before the members are destroyed, so the children are killed while the job and
    // its scratch folder still exist.
    ~TBenchJob() { Runner.KillAll(); }
};

void BM_PollRunWithAnInteractiveRun(benchmark::State& state)
{
    orvo::testing::TTempDir bin;
    fs::create_directories(bin / "m");
    const std::string exe = bin / "m/OrvoIF";
    fs::copy_file(ORVO_FAKE_ANALYSER, exe);
    std::ofstream(bin / "m/script.ini") << "saveset=0\n";
    TBenchJob b(exe);
    // Stands in for the real set writer: a minimal set file is enough here, and the polls do not
    // depend on the set adapters.
    b.Ctx.Sets.WriteJobModuleSet = [](suite::TOrvoJob& job, suite::TOrvoModuleId, std::string& setPath, std::string&)
    {
        setPath = job.SetsDir() + "job.ifset";
        std::ofstream(setPath) << "[Images]\r\nCount=0\r\n";
        return true;
    };
    // The run is started once, outside the timing; b.State carries it, so the loop polls the same
    // run each time.
    if (!suite::OpenInModule(b.Ctx, b.State, true, suite::TOrvoModuleId::omIF, false))
    {
        state.SkipWithError("the run did not start");
        return;
    }
    for (auto _ : state)
        suite::PollRun(b.Ctx, b.State);
    b.Runner.Kill(2);
}
BENCHMARK(BM_PollRunWithAnInteractiveRun)->Unit(benchmark::kMicrosecond);

void BM_ControllerTimeAroundAnOrvoIFBatch(benchmark::State& state)
{
    orvo::testing::TTempDir fixture;
    orvo::testing::TScopedEnv config("ORVO_CONFIG_DIR", (fixture / "config").c_str());
    // The child processes inherit both variables, so they must be set before the fixture tool and
    // the analyser start. The offscreen platform lets a Qt program run without a display.
    orvo::testing::TScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    fs::create_directories(fixture / "config");
    const auto made = orvo::testing::RunTool({ORVO_IF_FIXTURE, "single", fixture.Path(), "job.ifset"});
    if (made.ExitCode != 0)
    {
        state.SkipWithError("the fixture was not made");
        return;
    }
    double before = 0, after = 0, analyser = 0;
    for (auto _ : state)
    {
        // Each batch gets a fresh job and runner. Setting them up lies outside t0 to t3, so it
        // adds to the benchmark's own time but not to the counters.
        TBenchJob b(ORVO_IF_PROGRAM);
        b.Ctx.Sets.WriteJobModuleSet =
            [&](suite::TOrvoJob& job, suite::TOrvoModuleId, std::string& setPath, std::string&)
        {
            for (const char* name : {"job.ifset", "igram_0.png"})
                fs::copy_file(fixture / name, job.SetsDir() + name, fs::copy_options::overwrite_existing);
            setPath = job.SetsDir() + "job.ifset";
            return true;
        };
        const auto t0 = Clock::now();
        suite::StartBatch(b.Ctx, b.State, true, suite::TOrvoModuleId::omIF);
        const auto t1 = Clock::now();
        // Only the process is watched here and PollRun is not called, so that collecting the
        // result falls wholly between t2 and t3. The 1 ms sleep can make the end be seen a little
        // late, which counts as analyser time. If no process runs, the loop ends at once and the
        // check of the job state below reports it.
        while (b.Runner.Process(2).State() == framework::TOrvoProcState::psRunning &&
               const_cast<framework::TOrvoProcess&>(b.Runner.Process(2)).Running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t2 = Clock::now();
        suite::PollRun(b.Ctx, b.State);
        const auto t3 = Clock::now();
        if (b.Job.State != "done")
            state.SkipWithError("the batch failed");
        before += std::chrono::duration<double, std::milli>(t1 - t0).count();
        after += std::chrono::duration<double, std::milli>(t3 - t2).count();
        analyser += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    // The sums become means per batch, here over 3 iterations; controller_ms is start_ms plus
    // collect_ms and leaves out the analyser's own run.
    const double n = double(state.iterations());
    state.counters["start_ms"] = before / n;
    state.counters["collect_ms"] = after / n;
    state.counters["controller_ms"] = (before + after) / n;
    state.counters["orvoif_ms"] = analyser / n;
}
BENCHMARK(BM_ControllerTimeAroundAnOrvoIFBatch)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
