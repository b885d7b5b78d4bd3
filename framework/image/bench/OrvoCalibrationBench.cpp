// Peak memory and time of a calibration-master build from 10 darks and 10 flats of 24 megapixels
// (6000 x 4000, BITPIX 16 FITS written into a scratch folder and removed at the end):
//   - FramesAsDoubles: every frame of a list held as doubles, as LoadCalibFrames and
//     CombineCalibImages hold them (the straightforward build);
//   - UpdateCalibMasters: the build of OrvoCalibration, frames held compactly;
//   - NumpyMedian: numpy.median(axis=0) over the same 10 darks as a float64 stack
//     (calib_numpy_median.py, for comparison).
// Each build runs in a child process of its own so that its peak RSS is its own. The masters of
// the two builds are hashed and must be identical (counter "identical" = 1).

#include "framework/image/OrvoCalibration.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace framework
{
namespace
{

// Compares two ways of building calibration masters, and a numpy median, by time and peak memory.
// Stack writes the input frames once, in the parent, and the benchmarks share its file lists.
// RunInChild forks, runs one build and sends a TChildResult back through a pipe; Report turns that
// into the manual iteration time and counters. The two builds are tied together by g_reference:
// FramesAsDoubles stores its hash there and CalibMasters compares against it, so FramesAsDoubles
// has to run first.
constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int kFrames = 10;

std::string Card(const std::string& text)
{
    return (text + std::string(80, ' ')).substr(0, 80);
}

// Writes one frame as signed 16-bit big-endian samples. The seed fixes the noise, so a frame has
// the same content in each run.
void WriteFrame(const std::string& fileName, bool flat, uint32_t seed)
{
    std::string header = Card("SIMPLE  =                    T") + Card("BITPIX  =                   16") +
                         Card("NAXIS   =                    2") +
                         Card("NAXIS1  =                 " + std::to_string(kWidth)) +
                         Card("NAXIS2  =                 " + std::to_string(kHeight)) +
                         Card("BZERO   =                32768") + Card("BSCALE  =                    1") +
                         Card(std::string("EXPTIME =                 ") + (flat ? "1.0" : "60.0")) + Card("END");
    // Nine cards make 720 bytes, so 2160 blanks complete the 2880-byte header block.
    header.append((2880 - header.size() % 2880) % 2880, ' ');
    std::string data(size_t(kWidth) * kHeight * 2, '\0');
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0, flat ? 60 : 8);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
        {
            // Offsets from the centre as fractions of the frame, from -0.5 up to just under 0.5. A
            // flat thus falls from 30500 at the centre to 30000 * 0.8 + 500 = 24500 in the corner,
            // and a dark rises from 500 to about 506 across a row.
            const double dx = (x - kWidth / 2.0) / kWidth, dy = (y - kHeight / 2.0) / kHeight;
            const double base = flat ? 500 + 30000 * (1 - 0.4 * (dx * dx + dy * dy)) : 500 + 0.001 * x;
            // Clamping comes before the shift so that the result fits int16_t. The cast drops the
            // fraction towards zero: 499.7 - 32768 = -32268.3 is stored as -32268 and reads back
            // as 500.
            const auto stored = int16_t(std::clamp(base + noise(gen), 0.0, 65535.0) - 32768);
            const size_t i = (size_t(y) * kWidth + x) * 2;
            data[i] = char(uint16_t(stored) >> 8);
            data[i + 1] = char(uint16_t(stored) & 0xFF);
        }
    std::string block = header + data;
    // The header is already a whole number of blocks, so padding the total pads the data: 48000000
    // bytes leave 1920 over, and 960 zeros follow.
    block.append((2880 - block.size() % 2880) % 2880, '\0');
    std::ofstream(fileName, std::ios::binary).write(block.data(), std::streamsize(block.size()));
}

// Owns the scratch folder and the lists of files in it. Scratch must stay declared before Dir,
// because members are initialised in declaration order and Dir is taken from it.
struct TStack
{
    orvo::testing::TTempDir Scratch;
    std::filesystem::path Dir = Scratch.Folder();
    TOrvoCalibFiles Files;
    TStack()
    {
        for (int i = 0; i < kFrames; ++i)
        {
            const std::string dark = (Dir / ("dark" + std::to_string(i) + ".fits")).string();
            const std::string flat = (Dir / ("flat" + std::to_string(i) + ".fits")).string();
            // Seeds 100 to 109 for darks and 200 to 209 for flats give each frame its own noise.
            WriteFrame(dark, false, 100 + i);
            WriteFrame(flat, true, 200 + i);
            Files[TOrvoCalibKind::ockDark].push_back(dark);
            Files[TOrvoCalibKind::ockFlat].push_back(flat);
        }
    }
};

// The callers evaluate Stack().Files before RunInChild forks, so the frames are written in the
// parent and outside the child's timing.
TStack& Stack()
{
    static TStack stack;
    return stack;
}

// Folds the raw bytes of the planes into h, so even a difference in the last bit of one double
// changes the input. Passing an earlier result as h chains several images into one value.
uint64_t Hash(const TOrvoRawImage& img, uint64_t h)
{
    for (int32_t p = 0; p < ImagePlaneCount(img); ++p)
    {
        const TDoubleImage& plane = ImagePlane(img, p);
        const auto* bytes = reinterpret_cast<const unsigned char*>(plane.Data());
        for (size_t i = 0; i < plane.Size() * sizeof(double); ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
    }
    return h;
}

// Every frame of a list held as doubles: LoadCalibFrames, each flat normalised by its own level,
// CombineCalibImages, NormaliseFlat.
uint64_t BuildWithFramesAsDoubles(const TOrvoCalibFiles& files)
{
    std::vector<TOrvoRawImage> frames;
    double exposure = 0;
    TOrvoRawImage dark, flat;
    std::string text;
    LoadCalibFrames(files, TOrvoCalibKind::ockDark, frames, exposure);
    CombineCalibImages(frames, dark, text);
    // Destroys the dark frames before the flats are loaded, so the two lists are not held
    // together.
    frames.clear();
    LoadCalibFrames(files, TOrvoCalibKind::ockFlat, frames, exposure);
    for (auto& f : frames)
    {
        // The level is taken before the loop starts changing the values. Only Red is scaled, as
        // the frames written here have a single plane.
        const double level = SampledMedianLevel(f.Red);
        for (double& v : f.Red.Values())
            v /= level;
    }
    CombineCalibImages(frames, flat, text);
    frames.clear();
    NormaliseFlat(flat.Red);
    // The dark is hashed first and its result starts the flat's hash. BuildWithUpdateCalibMasters
    // must keep the same order and start value, or equal masters would give different hashes.
    return Hash(flat, Hash(dark, 14695981039346656037ull));
}

uint64_t BuildWithUpdateCalibMasters(const TOrvoCalibFiles& files)
{
    TOrvoCalibMasters m;
    std::string message;
    UpdateCalibMasters(files, m, message);
    return Hash(m.Flat, Hash(m.Dark, 14695981039346656037ull));
}

// Crosses the pipe as raw bytes, so it must stay trivially copyable: no strings, containers or
// pointers.
struct TChildResult
{
    uint64_t Hash = 0;
    long PeakKb = 0;
    double Seconds = 0;
};

TChildResult RunInChild(uint64_t (*build)(const TOrvoCalibFiles&), const TOrvoCalibFiles& files)
{
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
        // The clock starts inside the child, which leaves the cost of the fork out of the result.
        const auto start = std::chrono::steady_clock::now();
        TChildResult r;
        r.Hash = build(files);
        r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Read after the build, so it covers the build's peak. Linux gives this value in
        // kilobytes, hence the division by 1024 in Report.
        r.PeakKb = usage.ru_maxrss;
        if (write(fds[1], &r, sizeof r) != ssize_t(sizeof r))
            _exit(2);
        // _exit skips static destructors. A normal exit would destroy the child's copy of the
        // TStack, whose scratch folder the parent still needs.
        _exit(0);
    }
    // The parent must drop its own write end: otherwise a child that dies without writing would
    // leave read waiting for ever, since the pipe would still have a writer.
    close(fds[1]);
    TChildResult r;
    // The struct is small enough for a pipe to pass in one piece, so a short read means that the
    // child sent no result. It then becomes all zeros.
    if (read(fds[0], &r, sizeof r) != ssize_t(sizeof r))
        r = TChildResult{};
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return r;
}

// Hash of the last FramesAsDoubles run, with 0 for none. If CalibMasters is run alone through a
// filter, "identical" is therefore 0 for lack of a reference.
uint64_t g_reference = 0;

void Report(benchmark::State& state, const TChildResult& r)
{
    state.SetIterationTime(r.Seconds);
    state.counters["peak_rss_MB"] = double(r.PeakKb) / 1024;
    // Size of one frame as doubles, 192000000 / 1048576 = about 183 MB, as a scale for the peak:
    // ten such frames need about 1831 MB.
    state.counters["frame_MB"] = double(kWidth) * kHeight * 8 / 1048576;
}

void FramesAsDoubles(benchmark::State& state)
{
    for (auto _ : state)
    {
        const TChildResult r = RunInChild(BuildWithFramesAsDoubles, Stack().Files);
        g_reference = r.Hash;
        Report(state, r);
    }
}

void CalibMasters(benchmark::State& state)
{
    for (auto _ : state)
    {
        const TChildResult r = RunInChild(BuildWithUpdateCalibMasters, Stack().Files);
        Report(state, r);
        state.counters["identical"] = g_reference != 0 && r.Hash == g_reference ? 1 : 0;
    }
}

void NumpyMedian(benchmark::State& state)
{
    std::vector<std::string> argv = {orvo::testing::Python(),
                                     orvo::testing::SourcePath("framework/image/bench/calib_numpy_median.py")};
    for (const auto& f : Stack().Files[TOrvoCalibKind::ockDark])
        argv.push_back(f);
    for (auto _ : state)
    {
        const auto run = orvo::testing::RunTool(argv, {}, 300000);
        double seconds = 0, peakMb = 0;
        // The script must print two numbers, seconds and peak megabytes. Its own time is reported,
        // not the duration of the RunTool call.
        if (run.ExitCode != 0 || std::sscanf(run.Output.c_str(), "%lf %lf", &seconds, &peakMb) != 2)
            state.SkipWithError("calib_numpy_median.py failed");
        state.SetIterationTime(seconds);
        state.counters["peak_rss_MB"] = peakMb;
    }
}

// Benchmarks run in registration order by default, so this line must stay ahead of CalibMasters
// for g_reference to be set.
BENCHMARK(FramesAsDoubles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CalibMasters)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(NumpyMedian)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace framework
