// The INDI camera against the real CCD simulator on loopback: reading a received frame
// (queue, FITS) against the FITS reader alone on the same bytes, and the video frame rate.

#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/devices/uFitsReader.h"
#include "capture/devices/uIndiCamera.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <sstream>
#include <thread>

namespace
{

using namespace capture;

struct TSimulator
{
    TSimulator() : Server({"indi_simulator_ccd"}), Camera("127.0.0.1", Server.Port(), "CCD Simulator")
    {
        Camera.Connect();
    }
    ~TSimulator() { Camera.Disconnect(); }
    capture::testing::TIndiServerProcess Server;
    TIndiCamera Camera;
};

TSimulator& Simulator()
{
    static TSimulator simulator;
    return simulator;
}

// The simulator's shortest exposure is 0.01 s; a bounded wait, so a lost frame ends the run.
void WaitImage(TIndiCamera& camera)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!camera.ImageReady())
    {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("no frame from the simulator");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Exposure in the simulator is not timed; ReadImage of the queued 2.6 MB BLOB is.
void BM_ReadImage(benchmark::State& state)
{
    TIndiCamera& camera = Simulator().Camera;
    TQVFrame frame;
    for (auto _ : state)
    {
        state.PauseTiming();
        camera.StartExposure(0.1, true);
        WaitImage(camera);
        state.ResumeTiming();
        camera.ReadImage(frame);
    }
    state.counters["width"] = frame.Width;
}
BENCHMARK(BM_ReadImage)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ReadFitsFrameAlone(benchmark::State& state)
{
    TIndiCamera& camera = Simulator().Camera;
    camera.StartExposure(0.1, true);
    WaitImage(camera);
    TIndiBlob blob;
    camera.ImageClient().TakeBlob(camera.Device, blob, false);
    camera.Exposing = false;
    const std::string bytes(blob.Data.begin(), blob.Data.end());
    TQVFrame frame;
    for (auto _ : state)
    {
        std::istringstream stream(bytes);
        ReadFitsFrame(stream, frame);
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_ReadFitsFrameAlone)->Unit(benchmark::kMillisecond);

void BM_VideoFrameRate(benchmark::State& state)
{
    TIndiCamera& camera = Simulator().Camera;
    camera.StartVideo(0.001);
    TQVFrame frame;
    int64_t frames = 0;
    for (auto _ : state)
        frames += camera.GetVideoFrame(frame, 5000) ? 1 : 0;
    camera.StopVideo();
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["dropped_by_queue"] = double(camera.ImageClient().GetDroppedStreamFrames());
}
BENCHMARK(BM_VideoFrameRate)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

} // namespace
