// Suite services on 24-megapixel frames (4656 x 3520):
//   - MeasureFrameQuality of a frame with about 300 stars;
//   - WarpImage with a rotation on 1 and 8 threads, against scipy.ndimage.affine_transform(order=3)
//     on the same frame (scipy_warp_bench.py, manual time);
//   - MatchStars of two 100-star lists.

#include "services/OrvoFrameQuality.h"
#include "services/OrvoParallel.h"
#include "services/OrvoRegister.h"
#include "services/tests/StarFieldFixtures.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

using namespace suite;

constexpr int32_t kWidth = 4656;
constexpr int32_t kHeight = 3520;
// A turn of 0.02 radians (1.15 degrees) with a scale of 1.001, plus a shift. WarpImage and the
// Python script get the same numbers, so that their times can be compared.
const TOrvoSimilarity kRotation{std::cos(0.02) * 1.001, std::sin(0.02) * 1.001, -35.5, 22.25, false};

const framework::TDoubleMatrix& Frame()
{
    // Rendered once, on first use and before the timing loops; the fixed seeds give the same stars
    // in every run.
    static const framework::TDoubleMatrix frame = []
    {
        testing::TFieldParams f;
        f.Width = kWidth;
        f.Height = kHeight;
        f.Seed = 42;
        return testing::RenderField(f, testing::RandomStars(f, 300, 2.5, 50, 40, 7));
    }();
    return frame;
}

void BM_MeasureFrameQuality(benchmark::State& state)
{
    const auto& frame = Frame();
    // The setting outlasts this function, so it is put back to 0 after the loop and doesn't carry
    // over to later benchmarks.
    SetParallelProcessorCount(int32_t(state.range(0)));
    TOrvoFrameQuality q;
    for (auto _ : state)
    {
        q = MeasureFrameQuality(frame, 0);
        benchmark::DoNotOptimize(q.Hfr);
    }
    SetParallelProcessorCount(0);
    state.counters["stars"] = q.Stars;
}
BENCHMARK(BM_MeasureFrameQuality)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarpImage(benchmark::State& state)
{
    const auto& frame = Frame();
    SetParallelProcessorCount(int32_t(state.range(0)));
    framework::TDoubleMatrix out;
    for (auto _ : state)
    {
        WarpImage(out, frame, kRotation, kWidth, kHeight);
        benchmark::DoNotOptimize(out.Data());
    }
    SetParallelProcessorCount(0);
}
BENCHMARK(BM_WarpImage)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScipyAffineTransformOrder3(benchmark::State& state)
{
    const auto& frame = Frame();
    // The process id keeps the folders of simultaneous runs apart.
    const std::string dir = std::filesystem::temp_directory_path() / ("orvo-warp-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/frame.bin";
    {
        // The inner block closes the stream, and so flushes it, before the script opens the file.
        // The layout is one text line with height and width, then raw doubles in the machine's
        // byte order.
        std::ofstream out(file, std::ios::binary);
        out << kHeight << ' ' << kWidth << '\n';
        out.write(reinterpret_cast<const char*>(frame.Data()), std::streamsize(frame.Size() * sizeof(double)));
    }
    const char* source = std::getenv("ORVO_SOURCE_DIR");
    const std::string script = std::string(source ? source : ORVO_SOURCE_ROOT) + "/services/bench/scipy_warp_bench.py";
    // Four numbers of at most 24 characters, each with a space, need 101 bytes with the
    // terminator; 17 significant digits carry a double over exactly.
    char args[256];
    std::snprintf(args, sizeof args, " %.17g %.17g %.17g %.17g", kRotation.A, kRotation.B, kRotation.Dx, kRotation.Dy);
    // The quotes keep paths with spaces in one piece.
    const std::string command = "/usr/bin/python3 '" + script + "' '" + file + "'" + args;
    for (auto _ : state)
    {
        FILE* pipe = popen(command.c_str(), "r");
        double seconds = -1;
        // A failed start and output that isn't a number both end as -1, which the test below turns
        // into an error.
        if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1)
            seconds = -1;
        if (pipe)
            pclose(pipe);
        if (seconds < 0)
        {
            state.SkipWithError("scipy_warp_bench.py failed");
            break;
        }
        // Reports the seconds that the script prints, not the time this loop spends on the child
        // process.
        state.SetIterationTime(seconds);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ScipyAffineTransformOrder3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MatchStars(benchmark::State& state)
{
    framework::TOrvoRandom rnd;
    framework::RandomSeed(rnd, 5);
    TOrvoStarMeasures ref, frame;
    for (int32_t i = 0; i < 100; ++i)
    {
        const double x = 50 + 4500 * framework::RandomNext(rnd), y = 50 + 3400 * framework::RandomNext(rnd);
        ref.push_back({x, y, 1000, 2, 4.7, 0.1, 500});
        // The inverse places the star where kRotation maps it back onto its partner in ref. The
        // Gaussian error of 0.1 pixel added below keeps the match from being exact.
        const TOrvoPoint p = SimilarityInverse(kRotation, {x, y});
        frame.push_back(
            {p.X + 0.1 * framework::RandomGauss(rnd), p.Y + 0.1 * framework::RandomGauss(rnd), 1000, 2, 4.7, 0.1, 500});
    }
    TOrvoRegResult r;
    for (auto _ : state)
    {
        MatchStars(r, ref, frame, false, 2);
        benchmark::DoNotOptimize(r.Matched);
    }
    // Checks the last pass, which stands for all, as the input doesn't change between them.
    if (!r.Ok)
        state.SkipWithError(r.Message.c_str());
}
BENCHMARK(BM_MatchStars)->Unit(benchmark::kMillisecond);

} // namespace
