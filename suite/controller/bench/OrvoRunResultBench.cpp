// Reading the results of a run whose protocol has 10,000 lines, with and without result.ini.

#include "framework/runtime/OrvoContract.h"
#include "suite/controller/OrvoRunResult.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>

namespace
{

// The argument chooses the case: 0 leaves only the protocol and the map file in the folder, 1 adds
// the contract result with the same RMS of 12.34.
void BM_ReadRunResult(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    std::string protocol;
    for (int i = 0; i < 10000; ++i)
        protocol += "Zone " + std::to_string(i) + ": reading " + std::to_string(i * 0.37) + " mm, RMS part " +
                    std::to_string(i % 17) + "\n";
    // The two result lines come last, behind 10,000 zone lines that also contain the word RMS, so
    // a search from the top has to pass all of them.
    protocol += "Wavefront RMS: 12.34 nm\nStrehl (Marechal) 0.91\n";
    orvo::testing::WriteTextFile(dir / "protocol.txt", protocol);
    orvo::testing::WriteTextFile(dir / "wavefront.wft", "x");
    if (state.range(0))
    {
        framework::TOrvoContractResult r = framework::InitContractResult("OrvoIF", "1");
        r.Status = "ok";
        r.RmsNm = 12.34;
        r.Wft = "wavefront.wft";
        r.Protocol = "protocol.txt";
        std::string error;
        framework::WriteContractResult(dir.Path(), r, error);
    }
    suite::TOrvoRunResult result;
    for (auto _ : state)
    {
        suite::ReadRunResult(result, dir.Path());
        benchmark::DoNotOptimize(result.RmsNm);
    }
    // 10,000 zone lines plus the two result lines; change it together with the protocol above.
    state.counters["lines"] = 10002;
}
BENCHMARK(BM_ReadRunResult)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
