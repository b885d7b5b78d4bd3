// The main window's costs: start to the first shown window (goal at most 1 s), an idle tick of
// the main timer (goal at most 0.5 ms), and SaveProgramSettings into a file that holds 20
// settings profiles and a 200-step sequence, batched in one locked write (goal at most 100 ms)
// against the same keys written one TQvIniFile write each; live view of the simulated camera
// (full sensor): one main-timer tick with the status bar and the compact controls' sync running
// (p99 goal below 25 ms) and the frames shown per second against the worker's rate, for the full
// sensor and a 1920 x 1080 region; StopCapture's wait with a full queue against the writer's rate;
// start with "-connect sim" to the first frame shown in the preview.

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/bench/fMainBenchSupport.h"
#include "capture/app/fMain.h"
#include "capture/core/uIniFiles.h"
#include "capture/devices/uSimCamera.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/pipeline/uCaptureSession.h"
#include "capture/toolkit/uTheme.h"
#include "platform/os/Files.h"

#include <QApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace capture;
using capture::bench::App;
using capture::bench::TBenchFolder;

namespace
{

const std::string& ConfigFolder()
{
    static const TBenchFolder folder("fmain");
    return folder.Path;
}

// 20 profiles of 30 keys and a sequence of 200 steps of 15 keys, as the other features write them.
std::string LargeSettingsText()
{
    TQvMemIniFile ini;
    for (int p = 1; p <= 20; ++p)
        for (int k = 0; k < 30; ++k)
            ini.WriteString("Profile.Night" + std::to_string(p), "Key" + std::to_string(k),
                            "value " + std::to_string(k));
    ini.WriteInteger("Sequence", "Steps", 200);
    for (int s = 1; s <= 200; ++s)
        for (int k = 0; k < 15; ++k)
            ini.WriteString("Sequence.Step" + std::to_string(s), "Field" + std::to_string(k), std::to_string(s * k));
    return ini.GetText();
}

void BM_StartToFirstShownWindow(benchmark::State& state)
{
    App();
    ConfigFolder();
    for (auto _ : state)
    {
        auto w = std::make_unique<TfrmMain>();
        w->show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(w->isVisible());
        state.PauseTiming();
        w.reset();
        FinalizeSections();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToFirstShownWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_IdleTimerTick(benchmark::State& state)
{
    App();
    ConfigFolder();
    TfrmMain w;
    w.Timer->stop();
    uint64_t now = 1000000;
    w.TickSource = [&] { return now; };
    for (auto _ : state)
    {
        now += 25;
        w.TimerTick();
    }
    FinalizeSections();
}
BENCHMARK(BM_IdleTimerTick)->Unit(benchmark::kMicrosecond);

void BM_SaveProgramSettingsBatched(benchmark::State& state)
{
    App();
    const std::string cfg = ConfigFolder() + "OrvoCapture.cfg";
    platform::WriteWholeFile(cfg, LargeSettingsText());
    TfrmMain w;
    w.Timer->stop();
    for (auto _ : state)
        w.SaveProgramSettings();
    state.counters["file_kB"] = double(std::filesystem::file_size(cfg)) / 1024;
    FinalizeSections();
}
BENCHMARK(BM_SaveProgramSettingsBatched)->Unit(benchmark::kMillisecond);

void BM_SaveProgramSettingsPerKey(benchmark::State& state)
{
    App();
    const std::string cfg = ConfigFolder() + "OrvoCapture.cfg";
    // The keys one save writes: those of a save into an empty file.
    std::vector<std::tuple<std::string, std::string, std::string>> keys;
    {
        std::filesystem::remove(cfg);
        TfrmMain w;
        w.Timer->stop();
        w.SaveProgramSettings();
        const TQvMemIniFile saved(cfg);
        for (const std::string& section : saved.ReadSections())
            for (const std::string& key : saved.ReadSection(section))
                keys.emplace_back(section, key, saved.ReadString(section, key, ""));
        FinalizeSections();
    }
    platform::WriteWholeFile(cfg, LargeSettingsText());
    for (auto _ : state)
        for (const auto& [section, key, value] : keys)
        {
            TQvIniFile ini(cfg);
            ini.WriteString(section, key, value);
        }
    state.counters["keys"] = double(keys.size());
}
BENCHMARK(BM_SaveProgramSettingsPerKey)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LiveViewTimerTick(benchmark::State& state)
{
    App();
    ConfigFolder();
    TfrmMain w;
    w.Timer->stop();
    w.ConnectCamera(std::make_unique<TSimCamera>(false));
    using TClock = std::chrono::steady_clock;
    const TClock::time_point deadline = TClock::now() + std::chrono::seconds(30);
    while (!w.CameraConnected && TClock::now() < deadline)
    {
        w.TimerTick();
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Argument 1: a 1920 x 1080 region of the sensor instead of the full frame.
    if (state.range(0) == 1 && w.CameraWorker)
        w.CameraWorker->QueueRoi(0, 0, 1920, 1080, 1);
    std::vector<double> ticks;
    const int firstFrames = w.NewFrames;
    const TClock::time_point start = TClock::now();
    for (auto _ : state)
    {
        const TClock::time_point t0 = TClock::now();
        w.TimerTick();
        ticks.push_back(std::chrono::duration<double, std::milli>(TClock::now() - t0).count());
        state.PauseTiming();
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        state.ResumeTiming();
    }
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    std::sort(ticks.begin(), ticks.end());
    if (!ticks.empty())
        state.counters["tick_p99_ms"] = ticks[std::min(ticks.size() - 1, ticks.size() * 99 / 100)];
    state.counters["shown_fps"] = (w.NewFrames - firstFrames) / std::max(1e-9, seconds);
    state.counters["worker_fps"] = w.CameraWorker ? w.CameraWorker->Fps() : 0;
    w.DisconnectCameraNow();
    FinalizeSections();
}
BENCHMARK(BM_LiveViewTimerTick)->Unit(benchmark::kMillisecond)->Iterations(200)->Arg(0)->Arg(1);

// StopCapture with a full queue: 40 full-sensor frames handed to the session at once, then the
// window's stop, which waits until the writer has written them all; the writer's own rate is the
// frames it wrote per second of that wait.
void BM_StopCaptureWithAFullQueue(benchmark::State& state)
{
    App();
    const std::string folder = ConfigFolder() + "stop-capture/";
    TfrmMain w;
    w.Timer->stop();
    TQVFrame frame;
    frame.SetSize(TSimCamera::kSensorWidth, TSimCamera::kSensorHeight, 1);
    for (size_t i = 0; i < frame.SampleCount(); ++i)
        frame.Pixels[i] = uint16_t((i * 2654435761u) >> 20);
    frame.Exposure = 0.01;
    constexpr int kFrames = 40;
    double waited = 0, written = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        TCaptureSettings settings;
        settings.Format = TCaptureFormat::cfFITS;
        settings.Folder = folder;
        settings.NameTemplate = "f";
        settings.MaxQueueMB = 1024;
        w.CaptureSession = std::make_unique<TCaptureSession>(settings);
        for (int i = 0; i < kFrames; ++i)
        {
            TQVFrame copy;
            copy.Assign(frame);
            copy.FrameNumber = i + 1;
            w.CaptureSession->Consume(copy);
        }
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        w.StopCapture();
        waited += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        written += kFrames;
    }
    state.counters["wait_ms_per_stop"] = 1000 * waited / std::max<double>(1, double(state.iterations()));
    state.counters["writer_fps"] = written / std::max(1e-9, waited);
    state.counters["queued_frames"] = kFrames;
    FinalizeSections();
}
BENCHMARK(BM_StopCaptureWithAFullQueue)->Unit(benchmark::kMillisecond)->Iterations(3);

// The start as "-connect sim" makes it: the window built, the command line read, the window
// shown, then the main timer running until the first frame of the simulated camera is shown.
void BM_StartToFirstShownFrameWithConnectSim(benchmark::State& state)
{
    App();
    ConfigFolder();
    using TClock = std::chrono::steady_clock;
    double toWindow = 0;
    for (auto _ : state)
    {
        const TClock::time_point t0 = TClock::now();
        auto w = std::make_unique<TfrmMain>();
        w->ArgumentSource = [] { return std::vector<std::string>{"-connect", "sim"}; };
        w->ParseCommandLine();
        w->show();
        QApplication::processEvents();
        toWindow += std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
        const TClock::time_point deadline = TClock::now() + std::chrono::seconds(30);
        while (w->NewFrames == 0 && TClock::now() < deadline)
        {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (w->NewFrames == 0)
            state.SkipWithError("no frame was shown within 30 s");
        state.PauseTiming();
        w->DisconnectCameraNow();
        w.reset();
        FinalizeSections();
        state.ResumeTiming();
    }
    state.counters["to_window_ms"] = toWindow / std::max<double>(1, double(state.iterations()));
}
BENCHMARK(BM_StartToFirstShownFrameWithConnectSim)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
