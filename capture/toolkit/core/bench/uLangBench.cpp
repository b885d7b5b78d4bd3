// Start-up cost of a translation: a PO file of 2,000 entries read and every text table rewritten.
#include "capture/toolkit/core/uLang.h"
#include "platform/classlib/Paths.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>

namespace
{

void BM_LoadTranslation2000(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    platform::ForceDirectories(dir / "languages");
    std::string po = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n";
    po += "\n#: utxtcore.rscamera\nmsgid \"Camera\"\nmsgstr \"Kamera\"\n";
    // Each entry has a msgid split over two lines and an escaped line break on both sides, so
    // joining and unescaping are part of the measured work.
    for (int i = 0; i < 2000; ++i)
        po += "\n#: unit.rstext" + std::to_string(i) + "\nmsgid \"\"\n\"English text number " + std::to_string(i) +
              " of the program,\\n\"\n\"over two lines\"\nmsgstr \"Deutscher Text Nummer " + std::to_string(i) +
              " des Programms,\\nzweizeilig\"\n";
    orvo::testing::WriteTextFile(dir / "languages/OrvoCapture.de.po", po);
    capture::TTranslationPlace place;
    place.ProgramFolder = dir.Path();
    for (auto _ : state)
        capture::LoadTranslation("de", place);
    // The 2,000 generated entries plus Camera; the header is not counted.
    state.counters["entries"] = 2001;
    // The text tables are global and outlive this function, so English is put back for whatever
    // runs next in the process.
    capture::LoadTranslation("en", place);
}
BENCHMARK(BM_LoadTranslation2000)->Unit(benchmark::kMillisecond);

} // namespace
