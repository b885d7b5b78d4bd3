// The annular Zernike basis: a cold build of order 8 (45 modes) on a disc of about 125 000
// samples, and a cache hit, which hands out the cached basis without copying it. The numpy QR of
// the same design matrix, for comparison: zernike_qr_numpy.py beside this file.

#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierZernike.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace roddier;

const TByteMask& Disc()
{
    static const TByteMask mask = []
    {
        TByteMask m;
        MakeDiscMask(m, 400, 400, 199.5, 199.5, 199.5);
        return m;
    }();
    return mask;
}

void BM_ColdBasisOrder8(benchmark::State& state)
{
    TIntArray n, m;
    ZernikeModeLists(8, n, m);
    for (auto _ : state)
    {
        ClearZernikeBasisCache();
        TZernikeBasisPtr basis;
        int32_t failing = 0;
        GetZernikeBasis(400, 400, Disc(), n, m, basis, failing);
        benchmark::DoNotOptimize(basis);
    }
    state.counters["samples"] = CountMask(Disc());
}
BENCHMARK(BM_ColdBasisOrder8)->Unit(benchmark::kMillisecond);

void BM_CacheHitOrder8(benchmark::State& state)
{
    TIntArray n, m;
    ZernikeModeLists(8, n, m);
    TZernikeBasisPtr basis;
    int32_t failing = 0;
    ClearZernikeBasisCache();
    GetZernikeBasis(400, 400, Disc(), n, m, basis, failing);
    for (auto _ : state)
    {
        GetZernikeBasis(400, 400, Disc(), n, m, basis, failing);
        benchmark::DoNotOptimize(basis);
    }
}
BENCHMARK(BM_CacheHitOrder8)->Unit(benchmark::kMicrosecond);

void BM_FitOnCachedBasisOrder8(benchmark::State& state)
{
    TDoubleImage wf(400, 400, 0.0);
    for (int32_t y = 0; y < 400; ++y)
        for (int32_t x = 0; x < 400; ++x)
            wf[y][x] = 0.01 * (x - 200) * (y - 180);
    TZernikeCoefficientArray coefs;
    TDoubleImage modal, filtered;
    double a = 0, b = 0, c = 0, d = 0;
    FitAnnularZernike(wf, Disc(), 8, false, false, false, false, false, coefs, modal, filtered, a, b, c, d);
    for (auto _ : state)
    {
        FitAnnularZernike(wf, Disc(), 8, true, true, false, false, false, coefs, modal, filtered, a, b, c, d);
        benchmark::DoNotOptimize(coefs);
    }
}
BENCHMARK(BM_FitOnCachedBasisOrder8)->Unit(benchmark::kMillisecond);

} // namespace
