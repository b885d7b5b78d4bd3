// A planetary stack from a recorded video: a 2000-frame 640 x 480 8-bit SER file of the capture
// writer through PlanetStackFromFiles keeping the best 25 %, beside its I/O floor, the file's bytes
// read twice (the stack reads every frame in its measuring pass and the kept ones again).
// The file is written once per run into a scratch folder under the build tree.

#include "capture/pipeline/uSerWriter.h"
#include "capture/stacking/tests/PlanetFixture.h"
#include "capture/stacking/uPlanetFiles.h"
#include "testing/OrvoBench.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <fstream>
#include <memory>
#include <vector>

namespace
{

using namespace capture;
using namespace capture::testing;

constexpr int32_t kFrames = 2000;

struct TSerFile
{
    orvo::testing::TTempDir Dir;
    std::string Name;
    TColorFileInfo Info;
};

// Sixteen generated frames in turn: seeing, blur and noise differ from frame to frame, and
// rendering all 2000 would cost far more than the stack.
const TSerFile& SerFile()
{
    static const std::unique_ptr<TSerFile> file = []
    {
        auto made = std::make_unique<TSerFile>();
        TPlanetParams spec;
        spec.Width = 640;
        spec.Height = 480;
        spec.DiscX = 320;
        spec.DiscY = 240;
        spec.Radius = 120;
        spec.MaxValue = 255;
        spec.Level = 200;
        spec.Sky = 8;
        spec.Noise = 3;
        spec.Seeing = 1.2;
        spec.SeeingScale = 160;
        const TPlanetSequence seq(spec);
        std::vector<TQVFrame> frames;
        for (int32_t i = 0; i < 16; ++i)
            frames.push_back(seq.Frame(i));
        made->Name = made->Dir.File("jupiter.ser");
        TSerWriter writer(made->Name, frames[0], "", "", "");
        for (int32_t i = 0; i < kFrames; ++i)
            writer.AddFrame(frames[size_t(i) % frames.size()]);
        writer.Close();
        InspectMediaFile(made->Info, made->Name);
        return made;
    }();
    return *file;
}

void BM_PlanetStackSer2000Keep25(benchmark::State& state)
{
    static orvo::testing::TRepeatedRuns runs;
    if (!runs.Go(state))
        return;
    const TSerFile& file = SerFile();
    TPlanetSettings settings;
    settings.BestPercent = 25;
    int64_t frames = 0;
    for (auto _ : state)
    {
        TQVFrame result;
        TFilesLog log;
        if (!PlanetStackFromFiles({file.Info}, settings, result, log, nullptr, nullptr))
        {
            return runs.Fail(state, log.empty() ? "no stack" : log.back());
        }
        frames += file.Info.FrameCount;
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlanetStackSer2000Keep25)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

// The I/O floor: the whole file twice, in frame-sized reads.
void BM_PlanetSerBytesTwice(benchmark::State& state)
{
    const TSerFile& file = SerFile();
    std::vector<char> buffer(size_t(640) * 480);
    int64_t bytes = 0;
    for (auto _ : state)
        for (int32_t pass = 0; pass < 2; ++pass)
        {
            std::ifstream in(file.Name, std::ios::binary);
            while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
            {
                bytes += in.gcount();
                benchmark::DoNotOptimize(buffer.data());
            }
        }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PlanetSerBytesTwice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

} // namespace

BENCHMARK_MAIN();
