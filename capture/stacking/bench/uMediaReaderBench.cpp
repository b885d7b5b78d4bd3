// Full sequential reads through TMediaReader of 1080p files (H.264 MP4, MJPEG AVI, raw AVI, 16-bit
// SER), each beside its yardstick: `ffmpeg -i FILE -f null -` decoding the same video, and the
// plain read of the SER file's bytes.

#include "capture/stacking/uMediaReader.h"
#include "testing/OrvoBench.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <fstream>
#include <vector>

namespace
{

using namespace capture;

// The static asks for the generated folder on the first call only; later calls just append the
// name.
std::string BenchFile(const std::string& name)
{
    static const std::string dir = orvo::testing::GeneratedDir("capture/stacking/bench/make_media_bench.py");
    return dir + "/" + name;
}

// Opening the file is timed with the reading, since each iteration builds a new reader, much as
// each ffmpeg run opens its input afresh.
void ReadAll(benchmark::State& state, const std::string& name)
{
    const std::string file = BenchFile(name);
    TQVFrame frame;
    int64_t frames = 0;
    for (auto _ : state)
    {
        TMediaReader reader(file);
        for (int32_t i = 0; i < reader.FrameCount(); ++i)
            reader.ReadFrame(i, frame);
        // Summed over all iterations, because the rate counter divides the total by the total
        // time.
        frames += reader.FrameCount();
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

// Each iteration is a whole ffmpeg process, so its start counts too. The caller owns `runs`, which
// must outlive a single call.
void FfmpegNull(benchmark::State& state, const std::string& name, orvo::testing::TRepeatedRuns& runs)
{
    if (!runs.Go(state))
        return;
    const std::string file = BenchFile(name);
    for (auto _ : state)
    {
        // With -v error the output holds only error messages, which become the failure text;
        // -nostdin keeps ffmpeg off the terminal's input.
        const auto r = orvo::testing::RunTool({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-f", "null", "-"});
        if (r.ExitCode != 0)
            return runs.Fail(state, r.Output);
    }
}

void BM_ReaderH264Mp4(benchmark::State& s)
{
    ReadAll(s, "h264.mp4");
}
void BM_FfmpegH264Mp4(benchmark::State& s)
{
    // Static because every repetition calls this function anew, and the state has to carry over
    // between them.
    static orvo::testing::TRepeatedRuns runs;
    FfmpegNull(s, "h264.mp4", runs);
}
void BM_ReaderMjpegAvi(benchmark::State& s)
{
    ReadAll(s, "mjpeg.avi");
}
void BM_FfmpegMjpegAvi(benchmark::State& s)
{
    static orvo::testing::TRepeatedRuns runs;
    FfmpegNull(s, "mjpeg.avi", runs);
}
void BM_ReaderRawAvi(benchmark::State& s)
{
    ReadAll(s, "raw.avi");
}
void BM_FfmpegRawAvi(benchmark::State& s)
{
    static orvo::testing::TRepeatedRuns runs;
    FfmpegNull(s, "raw.avi", runs);
}
void BM_ReaderSer16(benchmark::State& s)
{
    ReadAll(s, "mono16.ser");
}

// The yardstick of the SER read: the file's bytes in frame-sized reads.
void BM_BytesSer16(benchmark::State& state)
{
    const std::string file = BenchFile("mono16.ser");
    // One 1080p frame of 16-bit mono samples: 1920 * 1080 * 2 = 4147200 bytes.
    std::vector<char> buffer(size_t(1920) * 1080 * 2);
    for (auto _ : state)
    {
        std::ifstream in(file, std::ios::binary);
        // A short read at the end of the file sets the fail state and ends the loop; its bytes
        // still land in the buffer.
        while (in.read(buffer.data(), std::streamsize(buffer.size())))
            benchmark::DoNotOptimize(buffer.data());
    }
}

// Each reader benchmark is registered just before its yardstick, so the two stand together in the
// report.
BENCHMARK(BM_ReaderH264Mp4)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_FfmpegH264Mp4)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ReaderMjpegAvi)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_FfmpegMjpegAvi)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ReaderRawAvi)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_FfmpegRawAvi)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ReaderSer16)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_BytesSer16)->Unit(benchmark::kMillisecond)->Repetitions(3);

} // namespace
