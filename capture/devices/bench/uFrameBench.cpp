// Frame copies and checks against their floors, and the FITS frame reader against the
// framework's FITS reader on the same 26-megapixel file.

#include "capture/devices/uFitsReader.h"
#include "capture/devices/uFrame.h"
#include "framework/image/FitsSimple.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace
{

using namespace capture;

TQVFrame MakeFrame(int32_t w, int32_t h)
{
    TQVFrame f;
    f.SetSize(w, h, 1);
    for (size_t i = 0; i < f.Pixels.size(); ++i)
        f.Pixels[i] = uint16_t((i * 2654435761u) >> 20); // below 4096
    return f;
}

void BM_Assign(benchmark::State& state)
{
    const TQVFrame src = MakeFrame(4656, 3520);
    TQVFrame dst;
    // The first Assign gives dst its size before the clock runs, so the loop measures copying into
    // a frame that is already large enough.
    dst.Assign(src);
    for (auto _ : state)
    {
        dst.Assign(src);
        benchmark::DoNotOptimize(dst.Pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * src.ByteSize());
}

// Moves the same number of bytes as BM_Assign between frames of the same size; the difference
// between the two is what Assign costs beyond the raw copy.
void BM_MemcpyFloor(benchmark::State& state)
{
    const TQVFrame src = MakeFrame(4656, 3520);
    TQVFrame dst;
    dst.Assign(src);
    for (auto _ : state)
    {
        std::memcpy(dst.Pixels.data(), src.Pixels.data(), size_t(src.ByteSize()));
        benchmark::DoNotOptimize(dst.Pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * src.ByteSize());
}

// Runs with three side lengths to show whether the cost depends on the pixel count: a swap of
// buffers takes the same time at 64 as at 4096, a copy does not.
void BM_Exchange(benchmark::State& state)
{
    const int32_t side = int32_t(state.range(0));
    TQVFrame a = MakeFrame(side, side), b = MakeFrame(side, side);
    for (auto _ : state)
    {
        a.Exchange(b);
        benchmark::DoNotOptimize(a.Pixels.data());
    }
}

void BM_SetMaxValueChecked(benchmark::State& state)
{
    TQVFrame f = MakeFrame(4656, 3520);
    for (auto _ : state)
    {
        int32_t declared = 4095; // no sample above it: the whole frame is read
        benchmark::DoNotOptimize(f.SetMaxValueChecked(declared));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f.ByteSize());
}

// Visits every sample with the standard algorithm. The result is dereferenced directly, which
// needs a frame that is not empty.
void BM_PlainMaxScan(benchmark::State& state)
{
    TQVFrame f = MakeFrame(4656, 3520);
    for (auto _ : state)
        benchmark::DoNotOptimize(*std::max_element(f.Pixels.begin(), f.Pixels.end()));
    state.SetBytesProcessed(int64_t(state.iterations()) * f.ByteSize());
}

// A 6248 x 4176 BITPIX 16 file (BZERO 32768), written once beside the benchmark.
const std::string& BigFits()
{
    static const std::string bytes = []
    {
        const int32_t w = 6248, h = 4176;
        std::string header;
        for (std::string c :
             {std::string("SIMPLE  =                    T"), std::string("BITPIX  =                   16"),
              std::string("NAXIS   =                    2"), std::string("NAXIS1  =                 6248"),
              std::string("NAXIS2  =                 4176"), std::string("BZERO   =                32768"),
              std::string("BSCALE  =                    1"), std::string("END")})
        {
            // A FITS header is made of 80-character cards without line ends, so each text is
            // padded with spaces. The eight cards take 640 bytes, and the header is then filled up
            // to one 2880-byte block.
            c.resize(80, ' ');
            header += c;
        }
        header.resize(2880, ' ');
        std::string data(size_t(w) * h * 2, '\0');
        for (size_t i = 0; i < size_t(w) * h; ++i)
        {
            // BITPIX 16 is signed, and BZERO 32768 shifts it to the unsigned range. Flipping the
            // top bit does the same as subtracting 32768: sample 0 is stored as 0x8000, which is
            // -32768, and reading adds 32768 to get 0 again.
            const uint16_t v = uint16_t(((i * 2654435761u) >> 16) ^ 0x8000);
            // FITS stores the high byte first, so the bytes are written one by one and do not
            // depend on the machine's byte order.
            data[2 * i] = char(v >> 8);
            data[2 * i + 1] = char(v & 0xFF);
        }
        // Rounds the data up to whole 2880-byte blocks: 52,183,296 bytes of samples become 18,120
        // blocks, or 52,185,600 bytes.
        data.resize((data.size() + 2879) / 2880 * 2880, '\0');
        return header + data;
    }();
    return bytes;
}

void BM_ReadFitsFrameFromMemory(benchmark::State& state)
{
    TQVFrame f;
    for (auto _ : state)
    {
        // A stream is used up by one read, so each pass makes a new one. Its copy of the bytes is
        // part of the time, and BM_StreamCopyFloor shows how large that part is.
        std::istringstream s(BigFits());
        ReadFitsFrame(s, f);
        benchmark::DoNotOptimize(f.Pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BigFits().size()));
}

// The same bytes as a string stream with no reader at all: the cost of the stream copy itself.
void BM_StreamCopyFloor(benchmark::State& state)
{
    std::string out(BigFits().size(), '\0');
    for (auto _ : state)
    {
        std::istringstream s(BigFits());
        s.read(out.data(), std::streamsize(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BigFits().size()));
}

// Loads the file into a plane of doubles, while BM_ReadFitsFrameFromFile fills a 16-bit frame from
// identical bytes. Writing and removing the file happen outside the timed loop.
void BM_FrameworkLoadFitsPlane(benchmark::State& state)
{
    const std::string file = (std::filesystem::temp_directory_path() / "orvo-bench-frame.fits").string();
    platform::WriteWholeFile(file, BigFits());
    framework::TDoubleImage plane;
    framework::TFitsHeader h;
    for (auto _ : state)
    {
        framework::LoadFitsPlane(file, plane, h);
        benchmark::DoNotOptimize(plane.Data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BigFits().size()));
    std::filesystem::remove(file);
}

void BM_ReadFitsFrameFromFile(benchmark::State& state)
{
    // Uses a different name from BM_FrameworkLoadFitsPlane, so neither benchmark can overwrite or
    // remove the other's file.
    const std::string file = (std::filesystem::temp_directory_path() / "orvo-bench-frame2.fits").string();
    platform::WriteWholeFile(file, BigFits());
    TQVFrame f;
    for (auto _ : state)
    {
        LoadImageFrame(file, f);
        benchmark::DoNotOptimize(f.Pixels.data());
    }
    // Counts the file's bytes, header and padding included, and not the frame's, so the rates of
    // the FITS benchmarks can be compared directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BigFits().size()));
    std::filesystem::remove(file);
}

BENCHMARK(BM_Assign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMillisecond);
// The arguments are side lengths, so 4096 means 16,777,216 samples in each frame. No unit is set,
// which leaves the library's default of nanoseconds.
BENCHMARK(BM_Exchange)->Arg(64)->Arg(1024)->Arg(4096);
BENCHMARK(BM_SetMaxValueChecked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainMaxScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFitsFrameFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamCopyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFitsFrameFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameworkLoadFitsPlane)->Unit(benchmark::kMillisecond);

} // namespace
