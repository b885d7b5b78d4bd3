// Reading a 6248 x 4176 BITPIX 16 FITS file (the size of a 26-megapixel camera frame; compare
// fits_astropy_bench.py on the same file), and demosaicing a 24-megapixel mosaic by VNG and by
// bilinear interpolation. ORVO_FITS_BENCH_FILE names the file to read; without it a seeded one is
// written into the temporary folder and removed at the end.

#include "framework/image/FitsSimple.h"
#include "framework/image/OrvoDebayer.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace framework
{
namespace
{

// Times FITS loading and Bayer demosaicing, with inputs prepared once and shared by the benchmarks
// that use them. BenchFile picks or writes the file on its first call and hands the same name to
// both loading benchmarks. Mosaic24 does the same for an in-memory mosaic, which Demosaic24 runs
// through the method its two callers choose. Inputs are fetched before the timing loop, so
// building them stays out of the figures. Seeds are fixed, so the generated pixel values repeat
// from run to run.
constexpr int32_t kFitsWidth = 6248;
constexpr int32_t kFitsHeight = 4176;

// A FITS header is made of 80-character cards, so shorter text is filled with blanks and longer
// text is cut.
std::string Card(const std::string& text)
{
    return (text + std::string(80, ' ')).substr(0, 80);
}

// A camera-like frame: unsigned 16-bit samples stored with BZERO 32768.
void WriteBenchFile(const std::string& fileName)
{
    std::string header = Card("SIMPLE  =                    T") + Card("BITPIX  =                   16") +
                         Card("NAXIS   =                    2") + Card("NAXIS1  = " + std::to_string(kFitsWidth)) +
                         Card("NAXIS2  = " + std::to_string(kFitsHeight)) + Card("BZERO   =                32768") +
                         Card("BSCALE  =                    1") + Card("END");
    // Headers fill whole blocks of 2880 bytes. The eight cards take 640, so 2240 blanks follow;
    // the outer modulo adds nothing when the length already fits.
    header.append((2880 - header.size() % 2880) % 2880, ' ');
    std::string data(size_t(kFitsWidth) * kFitsHeight * 2, '\0');
    std::mt19937 gen(6248);
    for (size_t i = 0; i < data.size(); i += 2)
    {
        // Flipping the top bit subtracts 32768 in 16-bit arithmetic. A sample of 1000 (0x03E8)
        // becomes 0x83E8, which read as signed is -31768, and BZERO brings it back to 1000. The
        // samples run from 1000 to 5095.
        const uint16_t stored = uint16_t(gen() % 4096 + 1000) ^ 0x8000; // physical minus 32768, big-endian
        data[i] = char(stored >> 8);
        data[i + 1] = char(stored & 0xff);
    }
    // The data unit is filled up with zeros in the same way: 52183296 bytes leave 576 in the last
    // block, so 2304 are added.
    data.append((2880 - data.size() % 2880) % 2880, '\0');
    std::ofstream out(fileName, std::ios::binary);
    out << header << data;
}

const std::string& BenchFile()
{
    // As a function-local static, the object is built on the first call and destroyed at normal
    // program exit, which is when a generated file is removed.
    static struct TFile
    {
        std::string Name;
        bool Owned = false;
        TFile()
        {
            const char* given = std::getenv("ORVO_FITS_BENCH_FILE");
            // An unset or empty variable, or a name that does not exist, falls through to the
            // generated file without a message.
            if (given && *given && std::filesystem::exists(given))
            {
                Name = given;
                return;
            }
            std::random_device rd;
            Name = (std::filesystem::temp_directory_path() / ("orvo-fits-bench-" + std::to_string(rd()) + ".fits"))
                       .string();
            WriteBenchFile(Name);
            // Set only on the generating path, so the destructor leaves a file named by the user
            // alone.
            Owned = true;
        }
        ~TFile()
        {
            if (Owned)
                std::filesystem::remove(Name);
        }
    } file;
    return file.Name;
}

void BM_LoadFitsPlane_6248x4176_Bitpix16(benchmark::State& state)
{
    const std::string& file = BenchFile();
    for (auto _ : state)
    {
        TDoubleImage plane;
        TFitsHeader h;
        LoadFitsPlane(file, plane, h);
        benchmark::DoNotOptimize(plane.Data());
    }
    // The rates are computed from the constants and not from the loaded header, so they hold for a
    // supplied file only if it has this size and sample width.
    state.SetBytesProcessed(int64_t(state.iterations()) * kFitsWidth * kFitsHeight * 2);
    state.counters["Mpx/s"] =
        benchmark::Counter(double(state.iterations()) * kFitsWidth * kFitsHeight / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadFitsPlane_6248x4176_Bitpix16)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LoadFitsColour_Mono_6248x4176_Bitpix16(benchmark::State& state)
{
    const std::string& file = BenchFile();
    for (auto _ : state)
    {
        TFitsRGBImage rgb;
        TFitsHeader h;
        TFitsColorInfo info;
        LoadFitsColour(file, rgb, h, info);
        benchmark::DoNotOptimize(rgb.Blue.Data());
    }
}
BENCHMARK(BM_LoadFitsColour_Mono_6248x4176_Bitpix16)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// 6000 x 4000 samples of a smooth scene with noise, so that VNG's direction choice varies.
const TDoubleMatrix& Mosaic24()
{
    static const TDoubleMatrix mosaic = []
    {
        TDoubleMatrix m(4000, 6000);
        std::mt19937 gen(24);
        std::normal_distribution<double> noise(0.0, 20.0);
        // Tiles of 37 x 53 samples alternate between 2000 and 3500: x = 37, y = 0 gives 1 and so
        // 3500, while x = 37, y = 53 gives 2 % 2 = 0 and so 2000.
        for (int32_t y = 0; y < m.Height(); ++y)
            for (int32_t x = 0; x < m.Width(); ++x)
                m[y][x] = 2000.0 + 1500.0 * ((x / 37 + y / 53) % 2) + noise(gen);
        return m;
    }();
    return mosaic;
}

// Argument: the thread count (1: the single-thread routine).
void Demosaic24(benchmark::State& state, TOrvoDebayerMethod method)
{
    const TDoubleMatrix& m = Mosaic24();
    const auto threads = int32_t(state.range(0));
    for (auto _ : state)
    {
        TDoubleImage r, g, b;
        DemosaicBayer(m, "RGGB", 0, 0, method, r, g, b, threads);
        benchmark::DoNotOptimize(b.Data());
    }
    state.counters["Mpx/s"] =
        benchmark::Counter(double(state.iterations()) * double(m.Size()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_DemosaicVNG_24MP(benchmark::State& state)
{
    Demosaic24(state, TOrvoDebayerMethod::odmVNG);
}
// Wall-clock time is used because the main thread's CPU time would miss work done on other threads
// in the 8-thread run.
BENCHMARK(BM_DemosaicVNG_24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_DemosaicBilinear_24MP(benchmark::State& state)
{
    Demosaic24(state, TOrvoDebayerMethod::odmBilinear);
}
BENCHMARK(BM_DemosaicBilinear_24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace
} // namespace framework
