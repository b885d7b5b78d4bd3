// The protocol PDF of a long measurement: 1000 text lines and 8 result pictures, the size an
// analyser writes after a full evaluation. The user waits for this after pressing "save".

#include "framework/runtime/OrvoProtocolExport.h"
#include "framework/runtime/tests/ProtocolTestPictures.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>

namespace
{

constexpr int kLines = 1000;
constexpr const char* kSuffixes[] = {"MAP", "PSF", "MTF", "PROFILE", "ZERN", "IGRAM", "PHASE", "3D"};

std::vector<std::string> ProtocolLines()
{
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; ++i)
        lines.push_back("Zernike term " + std::to_string(i) + ":\t" + std::to_string(i * 0.137) +
                        " nm  \xC2\xB1 0.4 nm  \xCE\xBB/" + std::to_string(i % 50 + 4) +
                        (i % 10 == 0 ? std::string(150, '-') : std::string()));
    return lines;
}

// Pictures made once; each export copies them as a writer would have written them.
struct TPictures
{
    orvo::testing::TTempDir Source;
    TPictures()
    {
        for (const char* s : kSuffixes)
            orvo_test::WritePng(Source / (std::string("src_") + s + ".png"), 1000, 800);
    }
};

// The local static is built on the first call and shared by both benchmarks, and its temporary
// folder lives until the program ends.
TPictures& Pictures()
{
    static TPictures pictures;
    return pictures;
}

void BM_WriteProtocolPdf(benchmark::State& state)
{
    orvo::testing::TTempDir out;
    const std::vector<std::string> lines = ProtocolLines();
    std::vector<std::string> pictures;
    // Paths and lines are prepared outside the timed loop, so the loop measures decoding, layout
    // and saving.
    for (const char* s : kSuffixes)
        pictures.push_back(Pictures().Source / (std::string("src_") + s + ".png"));
    std::string error;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            framework::WriteProtocolPdf(out / "run.pdf", "OrvoIF protocol", lines, pictures, error));
    // Each iteration replaces run.pdf, so this is the size of the last one.
    state.counters["pdf_kB"] = double(std::filesystem::file_size(out / "run.pdf")) / 1024;
}
BENCHMARK(BM_WriteProtocolPdf)->Unit(benchmark::kMillisecond);

void BM_SaveProtocolFile(benchmark::State& state)
{
    orvo::testing::TTempDir out;
    const std::vector<std::string> lines = ProtocolLines();
    // Runs inside the timed loop, so this benchmark also covers writing the text, copying the
    // pictures, reading the text back and searching the folder.
    const auto writer = [&](const std::string& textFile)
    {
        std::ofstream text(textFile, std::ios::binary);
        for (const auto& l : lines)
            text << l << "\r\n";
        // Drops the four characters of ".txt", the extension SaveProtocolFile gives the path.
        const std::string base = textFile.substr(0, textFile.size() - 4);
        // From the second iteration on the copies already exist, and without overwrite_existing
        // copy_file would throw.
        for (const char* s : kSuffixes)
            std::filesystem::copy_file(Pictures().Source / (std::string("src_") + s + ".png"), base + "_" + s + ".png",
                                       std::filesystem::copy_options::overwrite_existing);
    };
    std::string summary, error;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            framework::SaveProtocolFile(out / "run.pdf", "OrvoIF protocol", writer, summary, error));
}
BENCHMARK(BM_SaveProtocolFile)->Unit(benchmark::kMillisecond);

} // namespace
