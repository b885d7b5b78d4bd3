// XISF codecs: our LZ4 decoder against liblz4's LZ4_decompress_safe on the very same blocks
// (ours and liblz4's), the compressors, the byte shuffle, and a whole compressed file read.
// Data: 16-bit samples of a smooth 2048 x 2048 frame with sensor noise, as a camera writes them,
// and plain text-like data; throughput is counted in decoded bytes.

#include "framework/image/OrvoXisf.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <lz4.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace framework;
using Bytes = std::vector<uint8_t>;

namespace
{

// Measures LZ4 coding, byte shuffling and whole-file reading on fixed synthetic data. Data builds
// three byte sets once and hands out references, and OurBlock and LibLz4Block compress a set with
// one library or the other. The decoder benchmarks can therefore run on the same block, and they
// share SetUpLabels for their figures. The shuffle benchmarks are read against two plain copies,
// and the file benchmark writes its own temporary file and removes it. Byte sets and decoder input
// are ready before the timing loops start.
constexpr int kSide = 2048;

// The fixed seed makes each call return the same frame, so the plain and shuffled sets hold the
// same samples. The scene lies between 500 and 3500 before noise.
TDoubleImage Frame()
{
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 12);
    TDoubleImage plane(kSide, kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            plane[y][x] = 2000 + 1500 * std::sin(x * 0.01) * std::cos(y * 0.013) + noise(rng);
    return plane;
}

Bytes FrameBytes(bool shuffled)
{
    const TDoubleImage plane = Frame();
    Bytes raw;
    raw.reserve(plane.Size() * 2);
    for (const double v : plane.Values())
    {
        // Negative values are raised to 0 before rounding, since they do not fit the unsigned
        // type. The low byte goes first: 3000 (0x0BB8) is stored as B8 0B.
        const uint16_t s = uint16_t(std::lround(std::max(0.0, v)));
        raw.push_back(uint8_t(s));
        raw.push_back(uint8_t(s >> 8));
    }
    // raw is both output and input here, so ByteShuffle has to accept the same buffer for the two.
    if (shuffled)
        ByteShuffle(raw, raw, 2);
    return raw;
}

Bytes TextBytes()
{
    static const char* const kWords[] = {"mirror ", "fringe ", "zernike ", "pupil ", "wavefront ", "\r\n"};
    std::mt19937 rng(3);
    Bytes b;
    // Whole words are appended until 8 MiB is reached, so the set can run up to 9 bytes over. The
    // frame sets are exactly 2048 * 2048 * 2 = 8 MiB, which keeps the three comparable.
    while (b.size() < (8u << 20))
    {
        const std::string w = kWords[rng() % 6];
        b.insert(b.end(), w.begin(), w.end());
    }
    return b;
}

// The first call builds all three sets, whichever is asked for, so callers must fetch their data
// before the timing loop. Values other than 0 and 1 give the text.
const Bytes& Data(int which)
{
    static const Bytes samples = FrameBytes(false);
    static const Bytes shuffled = FrameBytes(true);
    static const Bytes text = TextBytes();
    return which == 0 ? samples : which == 1 ? shuffled : text;
}

const char* DataName(int which)
{
    return which == 0 ? "samples" : which == 1 ? "shuffled samples" : "text";
}

Bytes OurBlock(const Bytes& data)
{
    Bytes block;
    Lz4CompressBlock(block, data);
    return block;
}

Bytes LibLz4Block(const Bytes& data)
{
    // The bound is the worst-case compressed size, so the compressor cannot run out of room; the
    // block is then cut to the length really used.
    Bytes block(size_t(LZ4_compressBound(int(data.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(data.data()),
                                       reinterpret_cast<char*>(block.data()), int(data.size()), int(block.size()));
    block.resize(size_t(n));
    return block;
}

// Arguments: data set (0 samples, 1 shuffled samples, 2 text), block maker (0 ours, 1 liblz4).
void SetUpLabels(benchmark::State& state, const Bytes& data, const Bytes& block)
{
    // Must be called after the loop, when the iteration count is final. It reads range(1), so it
    // suits only benchmarks registered with two arguments; the compressors have one and set their
    // own labels.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["ratio"] = double(data.size()) / double(block.size());
    state.SetLabel(std::string(DataName(int(state.range(0)))) + (state.range(1) ? ", liblz4 block" : ", our block"));
}

void BM_Lz4Decode_Ours(benchmark::State& state)
{
    const Bytes& data = Data(int(state.range(0)));
    const Bytes block = state.range(1) ? LibLz4Block(data) : OurBlock(data);
    Bytes out;
    for (auto _ : state)
    {
        if (!Lz4DecompressBlock(block, 0, int32_t(block.size()), out, int32_t(data.size())))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    SetUpLabels(state, data, block);
}

void BM_Lz4Decode_LibLz4(benchmark::State& state)
{
    const Bytes& data = Data(int(state.range(0)));
    const Bytes block = state.range(1) ? LibLz4Block(data) : OurBlock(data);
    // liblz4 writes into memory supplied by the caller, so the buffer needs its full size
    // beforehand.
    Bytes out(data.size());
    for (auto _ : state)
    {
        // The function returns the number of decoded bytes, or a negative value for a malformed
        // block, so one comparison catches both an error and a short result.
        if (LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                                int(block.size()), int(out.size())) != int(data.size()))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    SetUpLabels(state, data, block);
}

// Both decoders in turn on the same block, each decode timed on its own and the one that goes
// first alternating, so both meet the same machine load and cache state. The counter
// ours_per_liblz4 is the median over iterations of our time divided by liblz4's.
void BM_Lz4Decode_OursPerLibLz4(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const Bytes& data = Data(int(state.range(0)));
    const Bytes block = state.range(1) ? LibLz4Block(data) : OurBlock(data);
    // Both buffers get their full size up front, so neither decoder starts with an empty one.
    Bytes ours(data.size());
    Bytes peer(data.size());
    const auto decodeOurs = [&]
    {
        if (!Lz4DecompressBlock(block, 0, int32_t(block.size()), ours, int32_t(data.size())))
            state.SkipWithError("decode failed");
    };
    const auto decodePeer = [&]
    {
        if (LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(peer.data()),
                                int(block.size()), int(peer.size())) != int(data.size()))
            state.SkipWithError("decode failed");
    };
    std::vector<double> ratios;
    for (auto _ : state)
    {
        // The number of ratios so far serves as the iteration counter: liblz4 goes first in the
        // first pass, ours in the second, and so on.
        const bool oursFirst = ratios.size() % 2 == 1;
        const Clock::time_point t0 = Clock::now();
        oursFirst ? decodeOurs() : decodePeer();
        const Clock::time_point t1 = Clock::now();
        oursFirst ? decodePeer() : decodeOurs();
        const Clock::time_point t2 = Clock::now();
        const double first = std::chrono::duration<double>(t1 - t0).count();
        const double second = std::chrono::duration<double>(t2 - t1).count();
        // Keeps our time on top whichever ran first: with 3 ms for ours and 2 ms for liblz4,
        // either order gives 1.5. Values below 1 mean that ours was faster.
        ratios.push_back(oursFirst ? first / second : second / first);
        benchmark::DoNotOptimize(ours.data());
        benchmark::DoNotOptimize(peer.data());
    }
    std::sort(ratios.begin(), ratios.end());
    // With an even count this takes the upper of the two middle values: of four ratios, the third
    // smallest.
    state.counters["ours_per_liblz4"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    SetUpLabels(state, data, block);
    // Replaces the figure set by SetUpLabels, because each pass here decodes the data twice. It
    // must stay after that call.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()) * 2);
}

void BM_Lz4Compress_Ours(benchmark::State& state)
{
    const Bytes& data = Data(int(state.range(0)));
    Bytes block;
    for (auto _ : state)
    {
        Lz4CompressBlock(block, data);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["ratio"] = double(data.size()) / double(block.size());
    state.SetLabel(DataName(int(state.range(0))));
}

void BM_Lz4Compress_LibLz4(benchmark::State& state)
{
    const Bytes& data = Data(int(state.range(0)));
    Bytes block;
    for (auto _ : state)
    {
        // LibLz4Block creates and zero-fills a worst-case buffer on each call, so that cost is
        // part of this time.
        block = LibLz4Block(data);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["ratio"] = double(data.size()) / double(block.size());
    state.SetLabel(DataName(int(state.range(0))));
}

void BM_ByteUnshuffle(benchmark::State& state)
{
    // This set was shuffled for 2-byte items. With item sizes 4 and 8 the output is not the
    // original frame, but the amount of data is the same and only speed is measured.
    const Bytes& data = Data(1);
    Bytes out;
    for (auto _ : state)
    {
        ByteUnshuffle(out, data, int32_t(state.range(0)));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_ByteShuffle(benchmark::State& state)
{
    const Bytes& data = Data(0);
    Bytes out;
    for (auto _ : state)
    {
        ByteShuffle(out, data, int32_t(state.range(0)));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// The yardstick of the two above: a copy of the same size into a new buffer.
void BM_MemcpySameSize(benchmark::State& state)
{
    const Bytes& data = Data(1);
    for (auto _ : state)
    {
        // Created inside the loop, so allocation and zero-filling count as well as the copy.
        Bytes out(data.size());
        std::memcpy(out.data(), data.data(), data.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// The memory floor of the unshuffle's access pattern without its byte work: the same bytes
// read as N forward streams, 16 bytes from each in turn, and written as one.
void BM_CopyFromStreams(benchmark::State& state)
{
    const Bytes& data = Data(1);
    const size_t streams = size_t(state.range(0));
    // Length of one stream. With two streams of 4194304 bytes, the first round copies bytes 0 to
    // 15 and then 4194304 to 4194319 into output bytes 0 to 31. The registered counts 1, 2, 4 and
    // 8 give runs that are multiples of 16, so no tail is left uncopied.
    const size_t run = data.size() / streams;
    Bytes out(data.size());
    for (auto _ : state)
    {
        uint8_t* o = out.data();
        for (size_t k = 0; k + 16 <= run; k += 16)
            for (size_t j = 0; j < streams; ++j, o += 16)
                std::memcpy(o, data.data() + j * run + k, 16);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// A 2048 x 2048 UInt16 frame written and read back as lz4+sh, zlib+sh or uncompressed.
void BM_ReadXisfImageBlock(benchmark::State& state)
{
    const TXisfCodec codec = TXisfCodec(state.range(0));
    // The process id keeps benchmark processes running at the same time from sharing a file.
    const std::string file =
        (std::filesystem::temp_directory_path() / ("orvo-xisf-bench-" + std::to_string(::getpid()) + ".xisf")).string();
    std::vector<TDoubleImage> planes;
    planes.push_back(Frame());
    // Shuffling is switched on only together with a codec, so xcNone stores plain samples.
    WriteXisfFile(file, planes, TXisfWriteOptions{TXisfSample::xsUInt16, codec, codec != TXisfCodec::xcNone, ""}, {});
    TXisfImage img;
    std::string err;
    for (auto _ : state)
    {
        if (!ReadXisfImageBlock(file, img, err))
            state.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(img.Planes.data());
    }
    // Counts decoded bytes, 8388608 per pass for each codec, so rates stay comparable although the
    // file sizes differ.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 2);
    state.counters["file_MB"] = double(std::filesystem::file_size(file)) / 1e6;
    std::remove(file.c_str());
}

} // namespace

// The product gives six runs per decoder: three data sets, each with a block from either
// compressor.
BENCHMARK(BM_Lz4Decode_Ours)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz4Decode_LibLz4)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz4Decode_OursPerLibLz4)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz4Compress_Ours)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz4Compress_LibLz4)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteUnshuffle)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteShuffle)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFromStreams)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySameSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXisfImageBlock)
    ->Arg(int(TXisfCodec::xcNone))
    ->Arg(int(TXisfCodec::xcZlib))
    ->Arg(int(TXisfCodec::xcLz4))
    ->Unit(benchmark::kMillisecond);
