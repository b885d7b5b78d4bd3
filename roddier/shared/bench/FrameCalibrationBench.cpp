// The frame calibration at camera sizes: the median master of 15 16-bit FITS frames (time, and
// the peak resident memory of the process afterwards), and the application of dark, bias and flat
// masters to one image against CorrectPlane alone. Arg: megapixels (4: 2048 x 2048, 24: 6000 x
// 4000). The frames are written once into a private scratch folder and removed at the end. The
// numpy median of the same stack: frame_median_numpy.py beside this file.

#include "framework/image/FitsSimple.h"
#include "framework/image/OrvoCalibration.h"
#include "framework/runtime/OrvoPlatform.h"
#include "roddier/shared/FrameCalibration.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace
{

using namespace roddier;

std::pair<int32_t, int32_t> SizeOf(int64_t megapixels)
{
    return megapixels >= 24 ? std::pair{6000, 4000} : std::pair{2048, 2048};
}

// A 16-bit frame: a level with a gradient and seeded noise.
void WriteFrame(const std::string& name, int32_t w, int32_t h, double level, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 20);
    framework::TFitsCardWriter cards;
    cards.AddBool("SIMPLE", true, "");
    cards.AddInt("BITPIX", 16, "");
    cards.AddInt("NAXIS", 2, "");
    cards.AddInt("NAXIS1", w, "");
    cards.AddInt("NAXIS2", h, "");
    cards.AddInt("BZERO", 32768, "");
    cards.AddInt("BSCALE", 1, "");
    cards.AddFloat("EXPTIME", "", 10.0);
    cards.Finish();
    const size_t pixels = size_t(w) * size_t(h);
    const std::string data = framework::FitsData16(
        1, pixels,
        [&](size_t, size_t i) { return std::clamp(level + 0.001 * double(i % size_t(w)) + noise(rng), 0.0, 65535.0); });
    std::ofstream out(name, std::ios::binary);
    out << cards.Text() << data;
}

struct TScratch
{
    std::string Dir;
    std::map<int64_t, std::vector<std::string>> Frames;
    TScratch() : Dir(framework::CreatePrivateTempFolder("roddier-calibration-bench-")) {}
    ~TScratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    const std::vector<std::string>& FramesOf(int64_t megapixels)
    {
        auto& files = Frames[megapixels];
        if (files.empty())
        {
            const auto [w, h] = SizeOf(megapixels);
            for (int k = 0; k < 15; ++k)
            {
                files.push_back(Dir + "dark" + std::to_string(megapixels) + "_" + std::to_string(k) + ".fits");
                WriteFrame(files.back(), w, h, 1000 + 10 * k, uint32_t(k + 1));
            }
        }
        return files;
    }
};

TScratch& Scratch()
{
    static TScratch scratch;
    return scratch;
}

double PeakResidentMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void BM_MedianMaster15(benchmark::State& state)
{
    TFrameCalibrationSettings s;
    s[TCalibrationFrameKind::cfkDark] = Scratch().FramesOf(state.range(0));
    std::string text;
    for (auto _ : state)
    {
        BuildMasterFrames(text, s);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
    state.counters["peak_rss_mb"] = PeakResidentMb();
    state.SetLabel(text.substr(0, text.find('\r')));
}
BENCHMARK(BM_MedianMaster15)->Arg(4)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(1);

// Dark (one file), bias (one file) and flat (one file) applied to a copy of a frame, the masters
// built before the timing; against CorrectPlane with the same three planes.
void BM_ApplyMasters(benchmark::State& state)
{
    const std::vector<std::string>& files = Scratch().FramesOf(state.range(0));
    TFrameCalibrationSettings s;
    s[TCalibrationFrameKind::cfkDark] = {files[0]};
    s[TCalibrationFrameKind::cfkBias] = {files[1]};
    s[TCalibrationFrameKind::cfkFlat] = {files[2]};
    SetCalibrationSettings(s);
    TDoubleImage image;
    framework::TFitsHeader h;
    framework::LoadFitsPlane(files[3], image, h);
    std::string text;
    TDoubleImage work = image.Clone();
    CalibrateMonoImage(text, work, true, 10); // builds the masters
    for (auto _ : state)
    {
        state.PauseTiming();
        work = image.Clone();
        state.ResumeTiming();
        CalibrateMonoImage(text, work, true, 10);
        benchmark::DoNotOptimize(work.Data());
        benchmark::ClobberMemory();
    }
    SetCalibrationSettings({});
}
BENCHMARK(BM_ApplyMasters)->Arg(4)->Arg(24)->Unit(benchmark::kMillisecond);

void BM_CorrectPlaneAlone(benchmark::State& state)
{
    const std::vector<std::string>& files = Scratch().FramesOf(state.range(0));
    TDoubleImage image, d, t, f;
    framework::TFitsHeader h;
    framework::LoadFitsPlane(files[3], image, h);
    framework::LoadFitsPlane(files[1], d, h);
    framework::LoadFitsPlane(files[0], t, h);
    framework::LoadFitsPlane(files[2], f, h);
    TDoubleImage work;
    for (auto _ : state)
    {
        state.PauseTiming();
        work = image.Clone();
        state.ResumeTiming();
        framework::CorrectPlane(work, d, t, f, 1.0);
        benchmark::DoNotOptimize(work.Data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CorrectPlaneAlone)->Arg(4)->Arg(24)->Unit(benchmark::kMillisecond);

} // namespace
