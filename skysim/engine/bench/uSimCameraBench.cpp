// The simulated camera's frames: a 1936 x 1096 frame with 2,000 catalogue stars against the sensor
// model alone on the same frame, and a 9576 x 6388 frame (time; peak memory as the process's
// maximum resident size, a counter).

#include "capture/sky/core/OrvoSkySensor.h"
#include "platform/os/Parallel.h"
#include "skysim/engine/uSimCamera.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <numbers>
#include <random>
#include <sys/resource.h>

namespace
{

using namespace skysim;

// A source of a fixed star list around the view.
class TListSource : public TSkyStarSource
{
public:
    TOrvoDbStars Stars;
    bool IsReady() const override { return true; }
    int32_t QueryStars(TOrvoDbStars& stars, double, double, double, double) override
    {
        stars = Stars;
        Complete_ = true;
        return int32_t(stars.size());
    }
};

struct TRig
{
    capture::TManualSimClock Clock;
    TSimSkyState State;
    TSimCamera Camera{false, Clock, State};
    capture::TQVFrame Frame;

    TRig(int32_t w, int32_t h, int32_t stars)
    {
        State.SensorWidth = w;
        State.SensorHeight = h;
        State.ShowDso = State.ShowBodies = false;
        State.SatRate = 0;
        PublishRealPointing(State, Clock, false, false, SimLocalSiderealTime(Clock), 45.0, 50, 15);
        Camera.Connect();
        const capture::TOrvoSkyView view = Camera.BuildSkyView();
        auto source = std::make_unique<TListSource>();
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(0, 1);
        for (int32_t k = 0; k < stars; ++k)
        {
            double ra = 0, dec = 0;
            capture::PixelToSky(view, u(rng) * view.Width, u(rng) * view.Height, ra, dec);
            source->Stars.push_back({ra, dec, float(8 + 8 * u(rng)), 0.6f});
        }
        Camera.SetStarSourceForTest(std::move(source), "2|");
        State.SetStarSource(2, "");
    }
    void Frame1()
    {
        Camera.StartExposure(2, true);
        Clock.Advance(2001);
        // The pointing of a real mount stays current.
        PublishRealPointing(State, Clock, false, false, State.MountRaHours, State.MountDecDeg, 50, 15);
        Camera.ImageReady();
        Camera.ReadImage(Frame);
    }
};

// The argument: the threads the stars and the sensor model may use (the frame is the same).
void BM_Frame1936x1096With2000Stars(benchmark::State& state)
{
    platform::SetProcessorCount(int32_t(state.range(0)));
    TRig rig(1936, 1096, 2000);
    rig.Frame1();
    for (auto _ : state)
        rig.Frame1();
    platform::SetProcessorCount(0);
}
BENCHMARK(BM_Frame1936x1096With2000Stars)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(8)->UseRealTime();

void BM_SensorModelAlone1936x1096(benchmark::State& state)
{
    platform::SetProcessorCount(int32_t(state.range(0)));
    const capture::TOrvoSensor sensor = capture::DefaultSensor();
    const capture::TOrvoSensorFrame frame = capture::MakeSensorFrame(1936, 1096, 1, 0, 0);
    std::vector<float> electrons(size_t(1936) * 1096, 50.0f), adu;
    capture::TOrvoSensorCache cache;
    uint32_t seed = 1;
    for (auto _ : state)
        capture::SimulateSensorFrame(sensor, frame, electrons, seed++, adu, cache, 2.0);
    platform::SetProcessorCount(0);
}
BENCHMARK(BM_SensorModelAlone1936x1096)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(8)->UseRealTime();

void BM_Frame9576x6388(benchmark::State& state)
{
    TRig rig(9576, 6388, 2000);
    rig.Frame1(); // the sensor and flat maps of this size, built once per camera
    for (auto _ : state)
        rig.Frame1();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_Frame9576x6388)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
