// The controller's own share of a batch of the real OrvoIF driven from the main window: the
// Evaluate button up to the started process, and the poll that sees the process end up to the
// result in job.ini and on the page. The analyser's run between them (and the wait for the next
// tick of the poll timer) is counted apart.
#include "framework/runtime/OrvoProcess.h"
#include "platform/gui/Dialogs.h"
#include "suite/controller/ui/OrvoMainFormUnit.h"
#include "suite/controller/ui/bench/OffscreenBenchApp.h"
#include "testing/OrvoTesting.h"

#include <QTest>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <thread>

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void BM_ControllerShareOfABatchFromTheButton(benchmark::State& state)
{
    suite::bench::OffscreenApp();
    orvo::testing::TTempDir dir;
    fs::create_directories(dir / "config");
    orvo::testing::TScopedEnv config("ORVO_CONFIG_DIR", (dir / "config").c_str());
    orvo::testing::TScopedEnv documents("XDG_DOCUMENTS_DIR", (dir / "docs").c_str());
    const auto made = orvo::testing::RunTool({ORVO_IF_FIXTURE, "single", dir / "fixture", "job.ifset"});
    if (made.ExitCode != 0)
    {
        state.SkipWithError("the fixture was not made");
        return;
    }
    platform::TScopedDialogAnswers answers(platform::TDialogAnswers{.OpenFiles = [&](QWidget*, platform::TOpenDialog& d)
                                                                    {
                                                                        d.FileName = dir / "fixture/job.ifset";
                                                                        d.Files = {d.FileName};
                                                                        return true;
                                                                    }});
    suite::TOrvoMainFormOptions options;
    options.SetupLocator = [&dir](suite::TOrvoModuleLocator& locator)
    {
        locator.ProgramDir = dir / "bin/";
        locator.InstallRoot = dir / "root/";
        locator.DevRoot = dir / "dev/";
        locator.UsePath = false;
    };
    suite::TOrvoMainForm form(std::move(options));
    form.Settings().Modules = {std::string("OrvoIF=") + ORVO_IF_PROGRAM};
    form.Settings().BatchTimeoutMin = 0;
    form.Runner().LocateAll(&form.Settings().Modules);
    form.FillModuleList();
    form.show();
    form.PageMain->setCurrentWidget(form.tsJobs);
    form.mnJobFromSet->trigger();
    suite::TJobFrame& page = *form.JobFrame;
    if (!page.Job())
    {
        state.SkipWithError("no job from the set");
        return;
    }
    page.cbJobModule->setCurrentIndex(1);
    const uint32_t row = uint32_t(suite::TOrvoModuleId::omIF);
    double start = 0, collect = 0, analyser = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        QTest::mouseClick(page.btRunBatch, Qt::LeftButton);
        const auto t1 = Clock::now();
        // The analyser's run; the page's poll is not given a chance meanwhile.
        while (const_cast<framework::TOrvoProcess&>(form.Runner().Process(row)).Running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t2 = Clock::now();
        page.PollStep();
        QApplication::processEvents();
        const auto t3 = Clock::now();
        if (page.Job()->State != "done")
        {
            state.SkipWithError("the batch failed");
            return;
        }
        start += Ms(t0, t1);
        analyser += Ms(t1, t2);
        collect += Ms(t2, t3);
    }
    const double n = double(state.iterations());
    state.counters["start_ms"] = start / n;
    state.counters["collect_ms"] = collect / n;
    state.counters["controller_ms"] = (start + collect) / n;
    state.counters["orvoif_ms"] = analyser / n;
    form.Runner().KillAll();
}
BENCHMARK(BM_ControllerShareOfABatchFromTheButton)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
