// Stacking against Debian's `siril-cli` `stack`, both from 16-bit FITS frames on disk to a 32-bit
// float FITS result: Siril's own reported execution time of the stack command (it reads the
// frames, stacks and writes the result) against ours for the same steps (StackFitsFiles, which
// reads the frames block by block as it combines them, then SaveFloatFits; with
// ORVO_SIRIL_WHOLE_FRAMES=1 LoadFitsPlane of every frame and StackImages), each in a process of
// its own so that the peak resident memory of each side is its own. Mean, median, sigma clipping
// and winsorized sigma clipping (kappa 3 and 3, no normalisation on either side), on 1 and 8
// threads, for 25 frames of 2000 x 1500 (BM_StackAgainstSiril) and 20 frames of 4656 x 3520
// (BM_StackAgainstSirilLarge, several minutes: leave it out with --benchmark_filter=-Large).
//
// Each benchmark runs the pair ORVO_SIRIL_PAIRS times (default 3), Siril and ours in turn, and
// reports the medians: ours_ms (and its load, stack and write parts), siril_ms, ratio (median of
// the pairs' ratios), the peak resident memory of both processes against the input frames as
// doubles, and the agreement of the two results on Siril's scale (ours / 65535): max_diff and
// the pixels that differ by more than 1e-6.
//
// The frames (a seeded star field, noise of its own per frame and a few hot pixels per frame) are
// written once into `siril-frames-WxHxN` beside this program and reused. Skips with a message
// when siril-cli is not on the search path.

#include "framework/image/FitsSimple.h"
#include "platform/os/Files.h"
#include "platform/os/Parallel.h"
#include "platform/os/System.h"
#include "services/OrvoParallel.h"
#include "services/OrvoStack.h"
#include "services/tests/StarFieldFixtures.h"
#include "testing/OrvoMemory.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{

using namespace suite;
using framework::TDoubleMatrix;
using Clock = std::chrono::steady_clock;

std::string gSelf;

struct TSize
{
    int32_t Width, Height, Frames;
};
constexpr TSize kSizes[] = {{2000, 1500, 25}, {4656, 3520, 20}};

double Median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A 16-bit FITS frame (BZERO 32768) through the durable writer.
void WriteFrame16(const std::string& file, const TDoubleMatrix& img)
{
    framework::TFitsCardWriter cards;
    cards.AddBool("SIMPLE", true, "");
    cards.AddInt("BITPIX", 16, "");
    cards.AddInt("NAXIS", 2, "");
    cards.AddInt("NAXIS1", img.Width(), "");
    cards.AddInt("NAXIS2", img.Height(), "");
    cards.AddInt("BZERO", 32768, "");
    cards.AddInt("BSCALE", 1, "");
    cards.Finish();
    const double* src = img.Data();
    const std::string data = framework::FitsData16(1, img.Size(), [src](size_t, size_t i) { return src[i]; });
    platform::TDurableFile f(file);
    if (!f.IsOpen() || !f.Write(cards.Text()) || !f.Write(data) || !f.Commit())
        throw std::runtime_error("cannot write " + file + ": " + f.Error());
}

std::string FrameName(const std::string& dir, int32_t i)
{
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.fit", i + 1);
    return dir + "/" + name;
}

// The frames of one size, written once beside this program.
std::string FrameDir(const TSize& s)
{
    const std::string dir = std::filesystem::path(gSelf).parent_path().string() + "/siril-frames-" +
                            std::to_string(s.Width) + "x" + std::to_string(s.Height) + "x" + std::to_string(s.Frames);
    if (std::filesystem::exists(dir + "/complete"))
        return dir;
    std::filesystem::create_directories(dir);
    testing::TFieldParams f;
    f.Width = s.Width;
    f.Height = s.Height;
    f.Background = 2000;
    f.Noise = 0;
    const TDoubleMatrix sky = testing::RenderField(f, testing::RandomStars(f, 400, 2.5, 30, 40, 11));
    platform::ParallelChunks(0, s.Frames - 1, 1, platform::ProcessorCount(),
                             [&](int64_t lo, int64_t hi)
                             {
                                 for (int64_t i = lo; i <= hi; ++i)
                                 {
                                     TDoubleMatrix img = sky.Clone();
                                     framework::TOrvoRandom rnd;
                                     framework::RandomSeed(rnd, uint64_t(1000 + i));
                                     for (double& v : img.Values())
                                         v += 30 * framework::RandomGauss(rnd) + 5 * double(i);
                                     // Hot pixels and cosmic-ray hits: about 0.1 % of each frame.
                                     const size_t hits = img.Size() / 1000;
                                     for (size_t k = 0; k < hits; ++k)
                                     {
                                         const auto at = size_t(framework::RandomNext(rnd) * double(img.Size()));
                                         img.Values()[std::min(at, img.Size() - 1)] +=
                                             3000 + 20000 * framework::RandomNext(rnd);
                                     }
                                     for (double& v : img.Values())
                                         v = std::clamp(std::nearbyint(v), 0.0, 65535.0);
                                     WriteFrame16(FrameName(dir, int32_t(i)), img);
                                 }
                             });
    orvo::testing::WriteTextFile(dir + "/complete", "");
    return dir;
}

struct TMethod
{
    TOrvoStackMethod Ours;
    const char* Siril; // the stack command's method and rejection arguments
};

TMethod MethodOf(int64_t m)
{
    switch (m)
    {
    case 1:
        return {TOrvoStackMethod::osmMean, "rej n"};
    case 2:
        return {TOrvoStackMethod::osmMedian, "median"};
    case 3:
        return {TOrvoStackMethod::osmSigmaClip, "rej s 3 3"};
    default:
        return {TOrvoStackMethod::osmWinsorized, "rej w 3 3"};
    }
}

// The child of our side: stacks the files block by block (StackFitsFiles) and writes the result;
// prints its time and peak memory. With ORVO_SIRIL_WHOLE_FRAMES=1 it loads every frame whole
// first and stacks the planes (StackImages), for comparison.
int OursChild(const std::string& dir, int32_t frames, int32_t method, int32_t threads, const std::string& out)
{
    SetParallelProcessorCount(threads);
    const bool whole = std::getenv("ORVO_SIRIL_WHOLE_FRAMES") && std::atoi(std::getenv("ORVO_SIRIL_WHOLE_FRAMES")) != 0;
    const auto t0 = Clock::now();
    std::vector<std::string> files;
    for (int32_t i = 0; i < frames; ++i)
        files.push_back(FrameName(dir, i));
    std::vector<TDoubleMatrix> images(whole ? static_cast<size_t>(frames) : 0);
    if (whole)
        platform::ParallelChunks(0, frames - 1, 1, threads,
                                 [&](int64_t lo, int64_t hi)
                                 {
                                     for (int64_t i = lo; i <= hi; ++i)
                                     {
                                         framework::TFitsHeader h;
                                         framework::LoadFitsPlane(files[size_t(i)], images[size_t(i)], h);
                                     }
                                 });
    const auto loaded = Clock::now();
    TOrvoStackOptions o = DefaultStackOptions();
    o.Method = MethodOf(method).Ours;
    o.Norm = TOrvoStackNorm::osnNone;
    TOrvoStackResult r;
    std::string error;
    const auto stack = [&] { return whole ? StackImages(images, o, r, error) : StackFitsFiles(files, o, r, error); };
    if (!stack())
    {
        std::printf("error=%s\n", error.c_str());
        return 1;
    }
    const auto stacked = Clock::now();
    SaveFloatFits(out, r.Image, {});
    const auto end = Clock::now();
    // Further stacks of the same frames, warm (ORVO_SIRIL_STACK_REPEAT).
    double warm = std::chrono::duration<double, std::milli>(stacked - loaded).count();
    for (int32_t i = std::getenv("ORVO_SIRIL_STACK_REPEAT") ? std::atoi(std::getenv("ORVO_SIRIL_STACK_REPEAT")) : 0;
         i > 0; --i)
    {
        const auto t = Clock::now();
        stack();
        warm = std::min(warm, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    // The peak of this program's own memory: getrusage's would keep the peak of the process
    // before it started this program.
    std::printf("ours_ms=%.3f\nload_ms=%.3f\nstack_ms=%.3f\nwrite_ms=%.3f\npeak_rss_kib=%ld\nstack_warm_ms=%.3f\n",
                ms(end - t0), ms(loaded - t0), ms(stacked - loaded), ms(end - stacked),
                long(orvo::testing::PeakResidentBytes() / 1024), warm);
    return 0;
}

// The child that runs another program and prints its output and peak memory.
int MeasuredChild(const std::vector<std::string>& argv)
{
    const auto r = orvo::testing::RunTool(argv, {}, 1800000);
    std::fputs(r.Output.c_str(), stdout);
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    std::printf("\npeak_rss_kib=%ld\n", long(u.ru_maxrss));
    return r.ExitCode;
}

double NumberAfter(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? NAN : std::atof(text.c_str() + at + key.size());
}

// Siril's "Execution time: 1.23 s." (or "456.7 ms.", "1 min 2.3 s.") of its first command line
// that reports one, in ms.
double SirilMs(const std::string& output)
{
    const std::string key = "log: Execution time: ";
    const size_t at = output.find(key);
    if (at == std::string::npos)
        return NAN;
    const std::string line = output.substr(at + key.size(), output.find('\n', at) - at - key.size());
    double ms = 0;
    size_t pos = 0;
    while (pos < line.size())
    {
        char* end = nullptr;
        const double v = std::strtod(line.c_str() + pos, &end);
        if (end == line.c_str() + pos)
            break;
        pos = size_t(end - line.c_str());
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        const std::string unit = line.substr(pos, line.find_first_of(" .", pos) - pos);
        ms += unit == "ms" ? v : unit == "s" ? v * 1000 : unit == "min" ? v * 60000 : unit == "h" ? v * 3600000 : 0;
        pos += unit.size();
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '.'))
            ++pos;
    }
    return ms;
}

void StackAgainstSiril(benchmark::State& state, const TSize& size)
{
    if (platform::FindOnSearchPath("siril-cli").empty())
        return state.SkipWithError(
            "siril-cli is not on the search path (Debian package siril): nothing to compare with");
    const int64_t method = state.range(0), threads = state.range(1);
    const std::string dir = FrameDir(size);
    orvo::testing::TTempDir out;
    const std::string script = out / "stack.ssf";
    orvo::testing::WriteTextFile(script, "requires 1.0.0\nsetcpu " + std::to_string(threads) + "\ncd " + dir +
                                             "\nstack frame_ " + MethodOf(method).Siril +
                                             " -nonorm -out=" + out.Path() + "siril\nclose\n");
    const char* pairsText = std::getenv("ORVO_SIRIL_PAIRS");
    const int32_t pairs = std::max(1, pairsText ? std::atoi(pairsText) : 3);
    std::vector<double> ours, siril, ratios, oursRss, sirilRss, load, stack, write;
    for (auto _ : state)
    {
        for (int32_t p = 0; p < pairs; ++p)
        {
            const auto s = orvo::testing::RunTool({gSelf, "--measured", "siril-cli", "-s", script}, {}, 1800000);
            const double sMs = SirilMs(s.Output);
            if (s.ExitCode != 0 || std::isnan(sMs))
                return state.SkipWithError(("siril-cli failed: " + s.Output.substr(0, 2000)).c_str());
            const auto o = orvo::testing::RunTool({gSelf, "--ours", dir, std::to_string(size.Frames),
                                                   std::to_string(method), std::to_string(threads), out / "ours.fits"},
                                                  {}, 1800000);
            const double oMs = NumberAfter(o.Output, "ours_ms=");
            if (o.ExitCode != 0 || std::isnan(oMs))
                return state.SkipWithError(("our stacking failed: " + o.Output).c_str());
            siril.push_back(sMs);
            ours.push_back(oMs);
            ratios.push_back(oMs / sMs);
            sirilRss.push_back(NumberAfter(s.Output, "peak_rss_kib=") / 1024);
            oursRss.push_back(NumberAfter(o.Output, "peak_rss_kib=") / 1024);
            load.push_back(NumberAfter(o.Output, "load_ms="));
            stack.push_back(NumberAfter(o.Output, "stack_ms="));
            write.push_back(NumberAfter(o.Output, "write_ms="));
        }
        state.SetIterationTime(Median(ours) / 1000);
    }

    // Agreement on Siril's scale: it stacks 16-bit frames as floats of 0..1.
    TDoubleMatrix a, b;
    framework::TFitsHeader h;
    framework::LoadFitsPlane(out / "ours.fits", a, h);
    const std::string sirilFile = std::filesystem::exists(out / "siril.fit") ? out / "siril.fit" : out / "siril.fits";
    framework::LoadFitsPlane(sirilFile, b, h);
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return state.SkipWithError("the two results differ in size");
    double maxDiff = 0;
    int64_t differing = 0;
    for (size_t i = 0; i < a.Size(); ++i)
    {
        const double d = std::abs(a.Data()[i] / 65535.0 - b.Data()[i]);
        maxDiff = std::max(maxDiff, d);
        differing += d > 1e-6 ? 1 : 0;
    }
    const double frameMiB = double(size.Width) * size.Height * 8 / 1048576.0;
    state.counters["ours_ms"] = Median(ours);
    state.counters["siril_ms"] = Median(siril);
    state.counters["ratio"] = Median(ratios);
    state.counters["ours_load_ms"] = Median(load);
    state.counters["ours_stack_ms"] = Median(stack);
    state.counters["ours_write_ms"] = Median(write);
    state.counters["max_diff"] = maxDiff;
    state.counters["pixels_off"] = double(differing);
    state.counters["input_MiB"] = frameMiB * size.Frames;
    state.counters["ours_rss_MiB"] = Median(oursRss);
    state.counters["siril_rss_MiB"] = Median(sirilRss);
    // Our peak beyond the three result planes (and the input frames when loaded whole), in frames
    // per thread.
    const bool whole = std::getenv("ORVO_SIRIL_WHOLE_FRAMES") && std::atoi(std::getenv("ORVO_SIRIL_WHOLE_FRAMES")) != 0;
    state.counters["extra_frames_per_thread"] =
        (Median(oursRss) - frameMiB * ((whole ? size.Frames : 0) + 3)) / frameMiB / double(threads);
}

void BM_StackAgainstSiril(benchmark::State& state)
{
    StackAgainstSiril(state, kSizes[0]);
}
void BM_StackAgainstSirilLarge(benchmark::State& state)
{
    StackAgainstSiril(state, kSizes[1]);
}

void Arguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"method", "threads"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    for (const int64_t threads : {8, 1})
        for (const int64_t method : {3, 1, 2, 4})
            b->Args({method, threads});
}
BENCHMARK(BM_StackAgainstSiril)->Apply(Arguments);
BENCHMARK(BM_StackAgainstSirilLarge)->Apply(Arguments);

} // namespace

int main(int argc, char** argv)
{
    gSelf = std::filesystem::canonical("/proc/self/exe").string();
    if (argc == 7 && std::string(argv[1]) == "--ours")
        return OursChild(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argv[6]);
    if (argc > 2 && std::string(argv[1]) == "--measured")
        return MeasuredChild(std::vector<std::string>(argv + 2, argv + argc));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
