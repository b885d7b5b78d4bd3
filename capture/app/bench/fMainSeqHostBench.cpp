// A sequence through the main window's host on the simulated camera with 0.1 s exposures: the
// engine's own FrameOverhead (goal below 0.1 s) and the wall time per written frame, against a
// plain capture session of the window at the same exposure.

#include "capture/app/bench/fMainBenchSupport.h"
#include "capture/app/fMain.h"
#include "capture/app/fMainSeqHost.h"
#include "capture/devices/uSimCamera.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sequencer/ui/uSequencePanel.h"
#include "capture/toolkit/uTheme.h"
#include "platform/os/Files.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace capture;
using capture::bench::App;
using capture::bench::TBenchFolder;

namespace
{

// The sequence step's Count, the plain capture's LimitValue and the divisor of the wall time are
// this one number, so the per-frame figures of both benchmarks stay comparable.
constexpr int32_t kFrames = 20;

// Window stops the main timer, so the window only advances through the ticks made here. Each pass
// runs one tick and the pending Qt events before it asks done, without sleeping in between. The
// limit is checked between passes, so a long tick can overrun it.
template <class F> bool TickUntil(TfrmMain& w, F done, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        w.TimerTick();
        QApplication::processEvents();
        if (done())
            return true;
    }
    return false;
}

// A window with the simulated camera exposing 0.1 s frames of a small region.
std::unique_ptr<TfrmMain> Window(const std::string& folder)
{
    auto w = std::make_unique<TfrmMain>();
    w->Timer->stop();
    w->SetCaptureFolder(folder);
    auto camera = std::make_unique<TSimCamera>(false);
    // Taken before the move below, which leaves camera empty.
    TSimCamera* raw = camera.get();
    w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera)), raw);
    // Gives null when the camera has not connected within 30 s; both benchmarks then skip
    // themselves.
    if (!TickUntil(
            *w, [&] { return w->CameraConnected; }, 30))
        return nullptr;
    w->CameraWorker->QueueRoi(600, 300, 320, 240, 1);
    // The same 0.1 s as step.Exposure in the sequence benchmark. The plain capture sets no
    // exposure of its own and relies on this one.
    w->CameraWorker->QueueFloatCommand(TCamCmdKind::ccExposure, 0.1);
    return w;
}

// Each iteration overwrites overhead and perFrame, so both counters show the last run, not a mean
// over the iterations.
void BM_SequenceFramesThroughTheHost(benchmark::State& state)
{
    App();
    // Declared before w, so on the early returns too the window is destroyed first and its folder
    // removed afterwards.
    TBenchFolder folder("seqhost");
    auto w = Window(folder.Path + "seq");
    if (!w)
    {
        state.SkipWithError("no camera");
        return;
    }
    double overhead = 0, perFrame = 0;
    for (auto _ : state)
    {
        TSequencePanel& panel = *w->SequencePanel;
        TSeqStep step = DefaultSeqStep();
        step.Exposure = 0.1;
        step.Count = kFrames;
        // Replaces the step list instead of adding to it, so the second iteration again takes 20
        // frames and not 40.
        panel.Sequence().Steps = {step};
        panel.OptionsToControls();
        panel.RefreshSteps(0);
        std::string message;
        if (!panel.StartSequence(message))
        {
            state.SkipWithError(message.c_str());
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        if (!TickUntil(
                *w, [&] { return panel.Engine().State == TSeqState::ssDone; }, 120))
        {
            state.SkipWithError("the run did not end");
            return;
        }
        perFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kFrames;
        overhead = panel.Engine().FrameOverhead;
        // With UseManualTime the reported time is the value given here: 0.15 s per frame would be
        // reported as 3 s for the run. Preparing the step and starting the sequence stay outside
        // it.
        state.SetIterationTime(perFrame * kFrames);
    }
    state.counters["FrameOverhead_s"] = overhead;
    state.counters["wall_s_per_frame"] = perFrame;
    w->DisconnectCameraNow();
    w.reset();
    FinalizeSections();
}
BENCHMARK(BM_SequenceFramesThroughTheHost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PlainCaptureSession(benchmark::State& state)
{
    App();
    TBenchFolder folder("seqhost");
    auto w = Window(folder.Path + "plain");
    if (!w)
    {
        state.SkipWithError("no camera");
        return;
    }
    double perFrame = 0;
    for (auto _ : state)
    {
        // The capture has to end through this limit, as nothing in the loop stops it.
        w->Settings.LimitKind = 1;
        w->Settings.LimitValue = kFrames;
        const auto start = std::chrono::steady_clock::now();
        w->StartCapture();
        // CaptureRunning is asked once before the wait, because a capture that never started would
        // otherwise look finished after the first tick and give a time near zero.
        if (!w->CaptureRunning() || !TickUntil(
                                        *w, [&] { return !w->CaptureRunning(); }, 120))
        {
            state.SkipWithError("the capture did not end");
            return;
        }
        perFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kFrames;
        state.SetIterationTime(perFrame * kFrames);
    }
    state.counters["wall_s_per_frame"] = perFrame;
    w->DisconnectCameraNow();
    w.reset();
    FinalizeSections();
}
BENCHMARK(BM_PlainCaptureSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
