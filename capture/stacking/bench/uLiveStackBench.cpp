// Star detection of a 26 MP frame on 1, 7 and all bands against sep.extract on the same image (in
// this run, timed inside Python: best of three); the live stacker per frame from detection to the
// preview at 6 and 26 MP; a degree-3 gradient fit of a 26 MP float stack; SaveState and LoadState of
// a 6 MP stack against dd copying the same bytes.

#include "capture/pipeline/uParallel.h"
#include "capture/stacking/tests/StarFieldFixture.h"
#include "capture/stacking/uGradientModel.h"
#include "capture/stacking/uLiveStack.h"
#include "capture/stacking/uStarDetect.h"
#include "platform/os/Threads.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace
{

using namespace capture;
using namespace capture::testing;

TFieldParams Field(int32_t w, int32_t h, uint32_t seed, const TStackTransform& t = {})
{
    TFieldParams spec;
    spec.Width = w;
    spec.Height = h;
    spec.Noise = 12;
    spec.Seed = seed;
    spec.T = t;
    // About 80 stars per megapixel, as a rich Milky Way field at a short focal length.
    spec.Stars = RandomStars(int32_t(int64_t(w) * h / 12500), w, h, 77, 3e3, 5e5, 1.8, 24, 12);
    return spec;
}

const TQVFrame& Frame(int32_t w, int32_t h, uint32_t seed, const TStackTransform& t = {})
{
    static std::map<std::tuple<int32_t, int32_t, uint32_t>, TQVFrame> cache;
    auto key = std::make_tuple(w, h, seed);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, MakeStarField(Field(w, h, seed, t))).first;
    return it->second;
}

// Holds `calls` band loops open in helper threads, so that the loops of the measured code share the
// processor budget with them (each gets budget / (calls + 1) bands).
class TBandBudget
{
public:
    explicit TBandBudget(int32_t calls)
    {
        for (int32_t i = 0; i < calls; ++i)
            threads_.push_back(platform::StartThread(
                [this]
                {
                    ParallelForBands(
                        0, 0,
                        [this](int32_t, int32_t, int32_t)
                        {
                            std::unique_lock<std::mutex> g(lock_);
                            ++entered_;
                            changed_.notify_all();
                            changed_.wait(g, [this] { return release_; });
                        },
                        1);
                }));
        std::unique_lock<std::mutex> g(lock_);
        changed_.wait(g, [&] { return entered_ == calls; });
    }
    ~TBandBudget()
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            release_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_)
            t.Join();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int32_t entered_ = 0;
    bool release_ = false;
    std::vector<platform::TThread> threads_;
};

constexpr int32_t kW26 = 6224, kH26 = 4168;

// Argument: the band loops held open beside the detection (0: the whole budget).
void BM_DetectStarLists26MP(benchmark::State& state)
{
    const TQVFrame& f = Frame(kW26, kH26, 1);
    const int32_t others = int32_t(state.range(0)) < 0 ? MaxBandThreads() : int32_t(state.range(0));
    TBandBudget budget(others);
    TStarStats stats;
    TStarArray iso, stars;
    const std::clock_t cpu0 = std::clock();
    for (auto _ : state)
        stars = DetectStarLists(f, stats, 100, 3000, iso, 6);
    state.counters["cpu_ms_all_threads"] =
        double(std::clock() - cpu0) * 1000.0 / CLOCKS_PER_SEC / double(state.iterations());
    state.counters["bands"] = std::max(1, MaxBandThreads() / (others + 1));
    state.counters["candidates"] = stats.Candidates;
    state.counters["isolated"] = double(iso.size());
}
BENCHMARK(BM_DetectStarLists26MP)->Arg(-1)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// sep.extract on the same detection image, at the same threshold in noise units.
void BM_SepExtract26MP(benchmark::State& state)
{
    const TQVFrame& f = Frame(kW26, kH26, 1);
    TStarStats stats;
    DetectStars(f, stats, 1, 6);
    orvo::testing::TTempDir dir;
    std::string bytes(size_t(f.Width) * size_t(f.Height) * 4, '\0');
    for (size_t i = 0; i < size_t(f.Width) * size_t(f.Height); ++i)
    {
        const float v = f.Pixels[i];
        std::memcpy(bytes.data() + i * 4, &v, 4);
    }
    orvo::testing::WriteTextFile(dir / "image.f32", bytes);
    for (auto _ : state)
    {
        const auto r = orvo::testing::RunTool({orvo::testing::Python(),
                                               orvo::testing::SourcePath("capture/stacking/tests/sep_oracle.py"),
                                               dir / "image.f32", std::to_string(f.Width), std::to_string(f.Height),
                                               std::to_string(stats.Background), std::to_string(stats.Noise), "6", "3"},
                                              {}, 300000);
        double seconds = 0;
        int objects = 0;
        if (r.ExitCode != 0 || std::sscanf(r.Output.c_str(), "seconds %lf objects %d", &seconds, &objects) != 2)
        {
            state.SkipWithError(r.Output.c_str());
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["objects"] = objects;
    }
}
BENCHMARK(BM_SepExtract26MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// One frame through the live stacker: detection, alignment, accumulation with rejection, preview.
void BM_LiveStackerFrame(benchmark::State& state)
{
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    TStackSettings set;
    set.Align = TStackAlign::saRotation;
    set.Reject = true;
    set.Kappa = 3;
    set.Weighting = 2;
    TLiveStacker s(set);
    s.RequestReset();
    TQVFrame ref = Frame(w, h, 1);
    TQVFrame next = Frame(w, h, 2, {1, 0, 3.3, -2.1});
    auto feed = [&](TQVFrame& f)
    {
        s.Consume(f);
        while (!s.IsIdle())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    feed(ref);
    // The process's processor time over all threads: on a loaded shared machine the wall time
    // says more about the neighbours than about the stacker.
    const std::clock_t cpu0 = std::clock();
    for (auto _ : state)
        feed(next);
    state.counters["cpu_ms_all_threads"] =
        double(std::clock() - cpu0) * 1000.0 / CLOCKS_PER_SEC / double(state.iterations());
    TStackStatus st;
    s.GetStatus(st);
    state.counters["stacked"] = st.Stacked;
    state.counters["pairs"] = st.Pairs;
}
BENCHMARK(BM_LiveStackerFrame)->Args({3000, 2000})->Args({kW26, kH26})->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_GradientFit26MP(benchmark::State& state)
{
    const TQVFrame& f = Frame(kW26, kH26, 1);
    std::vector<float> img(f.Pixels.begin(), f.Pixels.begin() + ptrdiff_t(f.SampleCount()));
    const std::vector<float> weights(img.size(), 1.0f);
    TGradientModel m;
    for (auto _ : state)
        benchmark::DoNotOptimize(m = FitGradientModel(img.data(), weights, kW26, kH26, 1, 3));
    state.counters["tiles_used"] = m.TilesUsed;
}
BENCHMARK(BM_GradientFit26MP)->Unit(benchmark::kMillisecond)->Iterations(5);

struct TStateFixture
{
    orvo::testing::TTempDir Dir;
    std::unique_ptr<TLiveStacker> Stacker;
    std::string File;

    TStateFixture()
    {
        TStackSettings set;
        set.Align = TStackAlign::saRotation;
        Stacker = std::make_unique<TLiveStacker>(set);
        Stacker->RequestReset();
        TQVFrame f = Frame(3000, 2000, 1);
        Stacker->Consume(f);
        while (!Stacker->IsIdle())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        File = Dir / "stack.qvstack";
        Stacker->SaveState(File);
    }
};

TStateFixture& StateFixture()
{
    static TStateFixture f;
    return f;
}

void BM_SaveState6MP(benchmark::State& state)
{
    TStateFixture& f = StateFixture();
    for (auto _ : state)
        f.Stacker->SaveState(f.File);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(f.File)));
}
BENCHMARK(BM_SaveState6MP)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadState6MP(benchmark::State& state)
{
    TStateFixture& f = StateFixture();
    TStackSettings set;
    TLiveStacker s(set);
    std::string error;
    for (auto _ : state)
        if (!s.LoadState(f.File, error))
            state.SkipWithError(error.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(f.File)));
}
BENCHMARK(BM_LoadState6MP)->Unit(benchmark::kMillisecond)->Iterations(5);

// dd copying the state file with a flush to the disk, as SaveState's durable replacement does.
void BM_DdStateFile6MP(benchmark::State& state)
{
    TStateFixture& f = StateFixture();
    for (auto _ : state)
    {
        const auto r = orvo::testing::RunTool(
            {"dd", "if=" + f.File, "of=" + (f.Dir / "copy.qvstack"), "bs=4M", "conv=fsync", "status=none"});
        if (r.ExitCode != 0)
            state.SkipWithError(r.Output.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(f.File)));
}
BENCHMARK(BM_DdStateFile6MP)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
