// Frames per second the camera worker sustains from a 1080p camera streaming at 300 frames per
// second into three copying sinks (real clock, real thread).
#include "capture/pipeline/uCameraWorker.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>

using namespace capture;

namespace
{

// Implements only the streaming path. CanVideo is set and each DoGetVideoFrame call yields a
// frame, while the single-exposure calls are empty and ImageReady stays false, so a worker outside
// stream mode would get nothing from it.
class TStreamingCamera : public TAstroCamera
{
public:
    TStreamingCamera()
    {
        Info.Name = "stream";
        Info.CameraXSize = 1920;
        Info.CameraYSize = 1080;
        Caps.CanVideo = true;
        NumX = 1920;
        NumY = 1080;
    }
    void ApplyFrame() override {}
    std::string Description() override { return "stream"; }
    void Connect() override {}
    void Disconnect() override {}
    bool Connected() override { return true; }
    int32_t DoSetGain(int32_t v) override { return v; }
    int32_t DoSetOffset(int32_t v) override { return v; }
    void SetReadoutMode(int32_t) override {}
    void SetCooler(bool) override {}
    void SetTargetTemperature(double) override {}
    TCameraStatus GetCoolerStatus() override { return {}; }
    void StartExposure(double, bool) override {}
    void AbortExposure() override {}
    bool ImageReady() override { return false; }
    TCameraState ExposureState() override { return TCameraState::csIdle; }
    void DoReadImage(TQVFrame&) override {}
    void StartVideo(double) override {}
    // Paces delivery at 300 frames per second, as a driver's frame queue would.
    bool DoGetVideoFrame(TQVFrame& frame, int32_t) override
    {
        const auto now = std::chrono::steady_clock::now();
        // Restarts the schedule on the first call, when Next is still zero, and after a lag of
        // more than 20 ms. A smaller lag is caught up instead, because sleep_until returns at once
        // for a time already past.
        if (Next.time_since_epoch().count() == 0 || Next < now - std::chrono::milliseconds(20))
            Next = now;
        std::this_thread::sleep_until(Next);
        // Steps from the planned time rather than from now, so that late wake-ups do not add up.
        Next += std::chrono::microseconds(3333);
        frame.SetSize(NumX, NumY, 1);
        // Touches one sample only, which keeps the cost of making a picture out of the measured
        // rate.
        frame.Pixels[0] = uint16_t(Count++);
        return true;
    }

private:
    std::chrono::steady_clock::time_point Next{};
    uint32_t Count = 0;
};

class TCountingCopySink : public TFrameSink
{
public:
    bool Consume(TQVFrame& frame) override
    {
        Copy.Assign(frame);
        ++Frames;
        return true;
    }
    TQVFrame Copy;
    // Atomic because the worker's thread counts while the benchmark's thread reads.
    std::atomic<int64_t> Frames{0};
};

void BM_WorkerStream1080pAt300FpsThreeSinks(benchmark::State& state)
{
    double fps = 0;
    for (auto _ : state)
    {
        TCameraWorker worker(std::make_unique<TStreamingCamera>());
        TCountingCopySink sinks[3];
        for (auto& s : sinks)
            worker.AddSink(&s);
        worker.QueueBoolCommand(TCamCmdKind::ccStreamMode, true);
        worker.SetLive(true);
        // Connecting and starting the stream fall into this wait, and the count taken after it
        // leaves their frames out.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int64_t before = sinks[0].Frames;
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int64_t frames = sinks[0].Frames - before;
        // Divides by the measured time, since sleep_for may last longer than the second asked for.
        fps = double(frames) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The sinks are declared after the worker and so destroyed before it; the worker has to
        // stop calling them first.
        worker.StopAndWait();
    }
    state.counters["fps"] = fps;
}
BENCHMARK(BM_WorkerStream1080pAt300FpsThreeSinks)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
