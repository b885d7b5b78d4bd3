// The main window's stack costs: the longest main-timer tick while a 12 MP file result is being
// enhanced in the background job (goal at most 40 ms: the tick never waits for the job); Save FITS
// of a 24 MP float live stack from the window against the stacker's float FITS writer alone (the
// window's overhead); frames stacked per second of the simulated camera at its full size against
// the camera's own rate.

#include "capture/app/bench/fMainBenchSupport.h"
#include "capture/app/fMain.h"
#include "capture/devices/uSimCamera.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/stacking/uColorFilesJob.h"
#include "capture/stacking/uEnhanceJob.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "platform/os/Files.h"

#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using namespace capture;
using capture::bench::App;
using capture::bench::TBenchFolder;

namespace
{

using TClock = std::chrono::steady_clock;

TBenchFolder& Folder()
{
    static TBenchFolder folder("fmainstack");
    return folder;
}

std::unique_ptr<TfrmMain> MakeWindow()
{
    App();
    // Creating the folder also sets ORVO_CONFIG_DIR, so this comes before the window is
    // constructed. The folder is a function static: the benchmarks share it, and it is removed at
    // the program's end.
    Folder();
    auto w = std::make_unique<TfrmMain>();
    w->Timer->stop();
    w->SetCaptureFolder(Folder().Path + "captures");
    w->Settings.FileTemplate = "";
    return w;
}

// Fills the frame with repeatable noise: the seed is fixed and the unsigned arithmetic wraps. The
// shift by 22 keeps the top 10 bits, 0 to 1023, so samples lie between 1000 and 2023; the first
// one is 1000 + 242 = 1242.
void Fill(TQVFrame& f, int32_t width, int32_t height)
{
    f.SetSize(width, height, 1);
    f.Exposure = 1;
    uint32_t s = 1;
    for (size_t i = 0; i < f.SampleCount(); ++i)
    {
        s = s * 1664525u + 1013904223u;
        f.Pixels[i] = uint16_t(1000 + (s >> 22));
    }
}

double Ms(TClock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_TimerTickDuringLargeEnhancement(benchmark::State& state)
{
    auto w = MakeWindow();
    TQVFrame frame;
    Fill(frame, 4000, 3000);
    w->tbSharp[0]->SetPosition(20);
    w->TakeFilesResult(frame, TFileStackMode::fmMono, "");
    double longest = 0;
    int64_t ticksWhileBusy = 0;
    int32_t position = 20;
    for (auto _ : state)
    {
        // Keep the job busy: a new setting whenever the previous result was collected.
        if (w->EnhanceJobIdle() && !w->EnhancePending)
            w->tbSharp[0]->SetPosition(position = position == 20 ? 30 : 20);
        // Read before the tick, so a tick during which the job ends still counts as a busy one.
        const bool busy = w->EnhanceJob->Busy();
        const auto t0 = TClock::now();
        w->TimerTick();
        const double ms = Ms(TClock::now() - t0);
        if (busy)
        {
            ++ticksWhileBusy;
            longest = std::max(longest, ms);
        }
        // This pause is part of the time the benchmark reports, so the tick's cost has to be read
        // from longest_tick_ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    state.counters["longest_tick_ms"] = longest;
    state.counters["ticks_while_busy"] = double(ticksWhileBusy);
    // The job can still be running after the last tick; it is waited for before frame and w are
    // destroyed.
    w->WaitForEnhance();
}
BENCHMARK(BM_TimerTickDuringLargeEnhancement)->Iterations(400)->Unit(benchmark::kMillisecond);

// A 24 MP live stack of one frame (no alignment, so no stars are needed).
std::unique_ptr<TLiveStacker> Stack24()
{
    TStackSettings s;
    s.Align = TStackAlign::saNone;
    s.MinStars = 3;
    auto stacker = std::make_unique<TLiveStacker>(s);
    stacker->RequestReset();
    TQVFrame frame;
    Fill(frame, 6000, 4000);
    stacker->Consume(frame);
    TStackStatus status;
    // Polls for at most 600 x 50 ms = 30 s until the frame is counted as stacked. The stacker is
    // returned in either case.
    for (int i = 0; i < 600 && status.Stacked < 1; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stacker->GetStatus(status);
    }
    return stacker;
}

void RemoveFits(const std::string& folder)
{
    std::error_code error;
    // The error code overload does not throw, so a failed removal does not end the benchmark.
    std::filesystem::remove_all(folder, error);
}

void BM_SaveStackFromWindow(benchmark::State& state)
{
    auto w = MakeWindow();
    w->Stacker = Stack24();
    // No timer tick runs in this benchmark, so the preview gets its size and exposure by hand,
    // matching the 6000 x 4000 stack.
    w->StackPreview.SetSize(6000, 4000, 1);
    w->StackPreview.Exposure = 1;
    for (auto _ : state)
    {
        w->StackSaveClick();
        state.PauseTiming();
        // Removed with the timing paused, so files do not pile up from one save to the next and
        // the removal is not counted.
        RemoveFits(w->Settings.Folder);
        state.ResumeTiming();
    }
    w->Stacker.reset();
}
BENCHMARK(BM_SaveStackFromWindow)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SaveStackWriterAlone(benchmark::State& state)
{
    auto stacker = Stack24();
    const std::string folder = Folder().Path + "alone/";
    for (auto _ : state)
    {
        // Needed in each iteration, since RemoveFits deletes the folder together with the file.
        std::filesystem::create_directories(folder);
        stacker->SaveFits(folder + "stack.fits", TFitsMeta{});
        state.PauseTiming();
        RemoveFits(folder);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveStackWriterAlone)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_LiveStackFramesPerSecond(benchmark::State& state)
{
    auto w = MakeWindow();
    auto camera = std::make_unique<TSimCamera>(false);
    TSimCamera* raw = camera.get();
    w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera)), raw);
    // Unlike a plain wait, this keeps events and ticks going about every 25 ms. done is asked
    // before each pass; one that always returns false simply runs the window for the given time.
    const auto until = [&](const std::function<bool()>& done, double seconds)
    {
        const auto end = TClock::now() + std::chrono::duration<double>(seconds);
        while (!done() && TClock::now() < end)
        {
            QCoreApplication::processEvents();
            w->TimerTick();
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    };
    until([&] { return w->CameraConnected; }, 30);
    w->StackClick();
    double stackedRate = 0, cameraRate = 0;
    for (auto _ : state)
    {
        TStackStatus s0, s1;
        until([&] { return false; }, 2); // the reference is taken
        w->Stacker->GetStatus(s0);
        const auto t0 = TClock::now();
        until([&] { return false; }, 8);
        w->Stacker->GetStatus(s1);
        // The measured time is used instead of the nominal 8 s, because the last pass can run past
        // the end.
        const double seconds = std::chrono::duration<double>(TClock::now() - t0).count();
        // Rejected frames count too, since the stacker has handled them as well. From 10 stacked
        // and 0 rejected to 48 and 2 in 8 s gives 40 / 8 = 5 frames per second.
        stackedRate = (s1.Stacked + s1.Rejected - s0.Stacked - s0.Rejected) / seconds;
        cameraRate = w->CameraWorker->Fps();
    }
    state.counters["stacked_fps"] = stackedRate;
    state.counters["camera_fps"] = cameraRate;
    w->StopStack();
    w->DisconnectCameraNow();
}
// The single iteration lasts at least 10 s by its two fixed waits, so the result is in the two
// rate counters and not in the reported time.
BENCHMARK(BM_LiveStackFramesPerSecond)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
