// Opening and saving a multi-frame set of 500 frames (image sections, frame list, merge with the
// old file, durable replace), beside reading and writing the same INI text alone.
#include "platform/os/Files.h"
#include "roddier/shared/RoddierSetFile.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <stdexcept>

namespace
{

// Builds a set on disk through the same calls that are timed, then measures opening it, saving it
// and handling its bare text. Each benchmark owns a fixture, whose setup lies outside the timing
// loop. BENCHMARK_MAIN defines main, so this source needs a program of its own.
constexpr int kFrames = 500;

// The constructor saves once, so the file exists before a benchmark opens it, and timed saves
// replace an existing set. dir must stay declared before file, whose initialiser uses it.
struct TSetFixture
{
    orvo::testing::TTempDir dir;
    std::string file = dir / "frames.roddierset";
    std::vector<std::string> frames;
    TSetFixture()
    {
        for (int i = 0; i < kFrames; ++i)
        {
            const std::string image = dir / ("f" + std::to_string(i) + ".fits");
            orvo::testing::WriteTextFile(image, "SIMPLE");
            // Three list lines per frame, 1500 in all. Frames 0 (INTRA) and 1 (EXTRA) both get
            // PAIR 1; frame 499 gets PAIR 250.
            frames.push_back((i % 2 ? "EXTRA " : "INTRA ") + image);
            frames.push_back("DEFOCUS 1.5");
            frames.push_back("PAIR " + std::to_string(i / 2 + 1));
        }
        Save();
    }
    void Save()
    {
        // A fresh INI on each call, so nothing carries over in memory between saves.
        platform::TMemIniFile ini;
        ini.WriteString("Set", "Method", "multiframe");
        roddier::WriteMultiFrameImages(ini, dir.Path(), frames);
        std::string error;
        if (!roddier::CommitSetFile(ini, file, error))
            throw std::runtime_error(error);
    }
};

void BM_OpenMultiFrameSet(benchmark::State& state)
{
    TSetFixture f;
    for (auto _ : state)
    {
        // Constructed inside the loop so that loading the file counts in the time.
        const platform::TMemIniFile ini(f.file);
        std::vector<std::string> list;
        std::string error;
        benchmark::DoNotOptimize(roddier::ReadMultiFrameImageList(ini, f.dir.Path(), list, error));
    }
}

void BM_SaveMultiFrameSet(benchmark::State& state)
{
    TSetFixture f;
    for (auto _ : state)
        f.Save();
}

void BM_IniTextAlone(benchmark::State& state)
{
    TSetFixture f;
    // Read once, untimed; the loop parses this text and writes it to a separate copy, leaving the
    // set itself unchanged.
    const std::string text = orvo::testing::ReadTextFile(f.file);
    const std::string copy = f.dir / "copy.ini";
    for (auto _ : state)
    {
        platform::TMemIniFile ini;
        ini.SetText(text);
        benchmark::DoNotOptimize(platform::ReplaceFileContents(copy, ini.GetText()));
    }
}

} // namespace

BENCHMARK(BM_OpenMultiFrameSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveMultiFrameSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniTextAlone)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
