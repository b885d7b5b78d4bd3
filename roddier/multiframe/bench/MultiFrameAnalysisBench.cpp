// The multi-frame analysis against the bare pair solver: one pair reconstructed with SOR against
// SolvePair on the same mapped pair, the pairing of 1000 frames from their records, the DM kernel
// and the joint multi-plane kernel on one pair, the combination of 50 pairs of 301 x 301 maps, and an analysis of 10
// pairs against 10 bare solves. The pairs are synthetic defocused discs with an astigmatic intensity pattern.

#include "roddier/multiframe/DiffractionPairKernel.h"
#include "roddier/multiframe/MultiFrameAnalysis.h"
#include "roddier/multiframe/MultiFrameCombination.h"
#include "roddier/multiframe/MultiFrameReconstruction.h"
#include "roddier/multiframe/MultiFrameSorStart.h"
#include "roddier/shared/RoddierZernike.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>

namespace
{

using namespace roddier;

// Disc repeats the 200, 1000 and 3.76 as literals. A change here has to be made there too, or the
// synthetic discs no longer have the size that this geometry gives for the frames' defocus.
const TRoddierInstrument kInstrument{200, 1000, 3.76, 1, 550, 0};

// A disc of the radius that 1.6 mm of defocus gives (42.6 px) with a cos 2 theta pattern of sign
// `s` (INTRA +1, EXTRA -1) and a little noise.
TDoubleImage Disc(int32_t size, double s, uint32_t seed)
{
    // The generator is seeded per call, so a given seed gives the same image in every run and
    // timings stay comparable.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 3);
    // The radius is 200 * 1.6 / 2000 = 0.16 mm, over 3.76 um pixels 42.55 px. For size 112 the
    // centre lies between pixels at 55.5, so the disc covers about 12.9 to 98.1 and keeps some 13
    // px of background on each side.
    const double r0 = 200 * 1.6 / 2000 * 1000 / 3.76, c = (size - 1) / 2.0;
    TDoubleImage img(size, size, 0.0);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
        {
            const double r = std::hypot(x - c, y - c) / r0, t = std::atan2(y - c, x - c);
            // The pattern grows with r squared and reaches 5 % at the rim: for s = +1 the disc
            // part is 1050 on the x axis and 950 on the y axis, and for s = -1 the two are
            // exchanged. The background of 20 and the noise are added inside and outside the disc.
            img[y][x] = 20 + noise(rng) + (r <= 1 ? 1000 * (1 + s * 0.05 * r * r * std::cos(2 * t)) : 0);
        }
    return img;
}

// INTRA frames take the even indices and EXTRA frames the odd ones, so pair i consists of frames
// 2i and 2i + 1. The benchmarks that build pair records by hand depend on this order.
TRoddierFrameArray Frames(int32_t pairs)
{
    TRoddierFrameArray frames;
    for (int32_t i = 0; i < 2 * pairs; ++i)
    {
        TRoddierFrame f;
        f.Kind = i % 2 ? TRoddierFrameKind::rfkExtra : TRoddierFrameKind::rfkIntra;
        // The fields assigned after this call cannot be overwritten by it, so image and defocus
        // belong below it.
        InitRoddierFrame(f);
        // The seed is the frame index plus one: noise differs between frames, while the first pair
        // is the same for any number of pairs.
        f.Image = Disc(112, i % 2 ? -1 : 1, uint32_t(i + 1));
        f.DefocusMm = 1.6;
        AppendRoddierFrame(frames, f);
    }
    return frames;
}

// Shared by the reconstruction, the analysis and the bare solves, so that both sides of each
// comparison run with the same order and iteration limit.
TMultiFrameOptions Options()
{
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    o.ZernikeOrder = 6;
    o.Iterations = 1000;
    return o;
}

void BM_ReconstructPairSor(benchmark::State& state)
{
    const TRoddierFrameArray frames = Frames(1);
    const TMultiFrameOptions o = Options();
    for (auto _ : state)
    {
        // ReconstructPair writes its results into the record, so each pass starts from a new one.
        // Preparing it is part of the measured time.
        TRoddierPairResult pair = PreparePairRecord({0, 1, TPairKind::pkSymmetric}, o);
        TPairAnalysisState st;
        std::string warnings;
        ReconstructPair(frames, kInstrument, 1, o, 0, "", pair, 0, st, warnings);
        benchmark::DoNotOptimize(pair.RmsNm);
    }
}
BENCHMARK(BM_ReconstructPairSor)->Unit(benchmark::kMillisecond);

// SolvePair alone on the mapped pair, mask and calibration that the reconstruction made.
void BM_SolvePairOnTheMappedPair(benchmark::State& state)
{
    const TRoddierFrameArray frames = Frames(1);
    const TMultiFrameOptions o = Options();
    TRoddierPairResult pair = PreparePairRecord({0, 1, TPairKind::pkSymmetric}, o);
    TPairAnalysisState st;
    std::string warnings;
    // Runs once, outside the timed loop, to fill the mapping, mask and calibration that SolvePair
    // takes as input.
    ReconstructPair(frames, kInstrument, 1, o, 0, "", pair, 0, st, warnings);
    for (auto _ : state)
    {
        const TWavefrontResult r =
            SolvePair(pair.Mapping.Intra, pair.Mapping.Extra, pair.Wavefront.Mask, pair.Calibration.MapScaleNm,
                      o.Iterations, o.SORRelaxation, o.ZernikeOrder, true, true, true, false, false, false);
        benchmark::DoNotOptimize(r.FilteredRms);
    }
}
BENCHMARK(BM_SolvePairOnTheMappedPair)->Unit(benchmark::kMillisecond);

void BM_PairFrames1000(benchmark::State& state)
{
    std::mt19937 rng(1000);
    // Hundredths of a millimetre from 0.50 to 2.00 give 151 possible values for 500 frames of each
    // kind, so equal defocus values are certain to occur.
    std::uniform_int_distribution<int> grid(50, 200);
    TRoddierFrameArray frames;
    for (int32_t f = 0; f < 1000; ++f)
    {
        TRoddierFrame fr;
        fr.Kind = f % 2 ? TRoddierFrameKind::rfkExtra : TRoddierFrameKind::rfkIntra;
        InitRoddierFrame(fr);
        fr.DefocusMm = grid(rng) / 100.0;
        // These frames carry no image; the pairing is timed on the records alone.
        frames.push_back(fr);
    }
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    o.PairingMode = TPairingMode::pmAllowAsymmetric;
    for (auto _ : state)
    {
        TFramePairIndexArray pairs;
        TUnpairedFrameArray unpaired;
        std::string warnings;
        // BM_PairKeys1000 draws the same defocus values from the same seed, so its time can be set
        // against this one.
        PairFrames(frames, kInstrument, o, 0, pairs, unpaired, warnings);
        benchmark::DoNotOptimize(pairs.data());
    }
}
BENCHMARK(BM_PairFrames1000)->Unit(benchmark::kMillisecond);

// The DM kernel on one mapped pair (the joint multi-plane kernel needs the multi-plane fit).
void BM_DmKernel(benchmark::State& state)
{
    const TRoddierFrameArray frames = Frames(1);
    const TMultiFrameOptions o = Options();
    TRoddierPairResult pair = PreparePairRecord({0, 1, TPairKind::pkSymmetric}, o);
    TPairAnalysisState st;
    std::string warnings;
    ReconstructPair(frames, kInstrument, 1, o, 0, "", pair, 0, st, warnings);
    // The kernel has its own options: order 4 here, while the order 6 of Options() applies only to
    // the reconstruction that prepares the pair.
    TAdvancedOptions dm = DefaultAdvancedOptions();
    dm.ZernikeOrder = 4;
    dm.SorIterations = 1000;
    for (auto _ : state)
    {
        TWavefrontResult r;
        TAdvancedDiagnostics d;
        SolvePairKernel(r, pair.Mapping.Intra, pair.Mapping.Extra, pair.Wavefront.Mask, kInstrument, pair.Calibration,
                        dm, InitPairRawImages(), d);
        benchmark::DoNotOptimize(r.FilteredRms);
    }
}
// The fixed count replaces the library's own choice of repetitions, so the reported time is the
// mean of just two passes.
BENCHMARK(BM_DmKernel)->Unit(benchmark::kMillisecond)->Iterations(2);

// The joint multi-plane kernel on the same mapped pair; the RMS difference of its coefficients
// against the DM kernel's (nm) is a counter.
void BM_MpKernel(benchmark::State& state)
{
    // Has to precede the solves: the multi-plane kernel throws when no joint fit is installed.
    InstallMultiFrameHooks();
    const TRoddierFrameArray frames = Frames(1);
    const TMultiFrameOptions o = Options();
    TRoddierPairResult pair = PreparePairRecord({0, 1, TPairKind::pkSymmetric}, o);
    TPairAnalysisState st;
    std::string warnings;
    ReconstructPair(frames, kInstrument, 1, o, 0, "", pair, 0, st, warnings);
    TAdvancedOptions dm = DefaultAdvancedOptions();
    dm.ZernikeOrder = 4;
    dm.SorIterations = 1000;
    TWavefrontResult reference;
    TAdvancedDiagnostics d;
    SolvePairKernel(reference, pair.Mapping.Intra, pair.Mapping.Extra, pair.Wavefront.Mask, kInstrument,
                    pair.Calibration, dm, InitPairRawImages(), d);
    // A copy of the DM options, so that the two solves differ in the kernel alone.
    TAdvancedOptions mp = dm;
    mp.PairKernel = TAdvancedPairKernel::apkMultiPlane;
    // Declared outside the loop because the comparison below reads its coefficients.
    TWavefrontResult r;
    for (auto _ : state)
    {
        SolvePairKernel(r, pair.Mapping.Intra, pair.Mapping.Extra, pair.Wavefront.Mask, kInstrument, pair.Calibration,
                        mp, InitPairRawImages(), d);
        benchmark::DoNotOptimize(r.FilteredRms);
    }
    // Terms are matched by N and M, not by position, and a term found in one list only adds
    // nothing. N >= 2 leaves out piston and tilt. The result is the root of the summed squares
    // without division by the count: differences of 3 and 4 nm give 5 nm.
    double sum = 0;
    for (const TZernikeCoefficient& a : r.Coefficients)
        for (const TZernikeCoefficient& b : reference.Coefficients)
            if (a.N == b.N && a.M == b.M && a.N >= 2)
                sum += (a.Value - b.Value) * (a.Value - b.Value);
    state.counters["rms_difference_to_DM_nm"] = std::sqrt(sum);
    // The reference solve used the same diagnostics object, so this is read after the loop.
    state.counters["evaluations"] = d.Evaluations;
}
BENCHMARK(BM_MpKernel)->Unit(benchmark::kMillisecond)->Iterations(1);

// 50 pairs of 301 x 301 maps (disc radius 140 px) with coefficients up to order 8.
void BM_CombinePairs50(benchmark::State& state)
{
    std::mt19937 rng(50);
    std::normal_distribution<double> g(0, 2);
    TRoddierPairResultArray pairs;
    for (int32_t i = 0; i < 50; ++i)
    {
        TRoddierPairResult p;
        MakeDiscMask(p.Wavefront.Mask, 301, 301, 150, 150, 140);
        TDoubleImage zero(301, 301, 0.0), modal, filtered;
        double a = 0, b = 0, c = 0, d = 0;
        // Fitting a zero map serves to create the list of terms up to order 8; the loop below
        // replaces their values.
        FitAnnularZernike(zero, p.Wavefront.Mask, 8, false, false, false, false, false, p.Wavefront.Coefficients, modal,
                          filtered, a, b, c, d);
        for (TZernikeCoefficient& z : p.Wavefront.Coefficients)
            z.Value = (z.N == 2 && z.M == 2 ? 40 : 0) + g(rng);
        p.Wavefront.Wavefront = zero.Clone();
        // The order matters: the coefficients must be drawn before the map is rebuilt from them,
        // and the rebuilt map then replaces the zero wavefront.
        RebuildFilteredMap(p.Wavefront, false, false, false, false, false);
        p.Wavefront.Wavefront = p.Wavefront.FilteredMap.Clone();
        p.Wavefront.Signal = zero.Clone();
        p.Calibration.DiscRadiusPx = 140;
        // No reconstruction has judged these pairs, so acceptance, disc radius and RMS are set by
        // hand. The 40 nm is the nominal astigmatism, not a value computed from the map.
        p.Accepted = true;
        p.RmsNm = 40;
        pairs.push_back(std::move(p));
    }
    const TMultiFrameOptions o = DefaultMultiFrameOptions();
    for (auto _ : state)
    {
        TWavefrontResult combined;
        TMultiFrameStatistics s;
        CombinePairs(pairs, o, combined, s, 0, 550);
        benchmark::DoNotOptimize(s.RmsNm);
    }
}
BENCHMARK(BM_CombinePairs50)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_AnalyzeMultiFrame10(benchmark::State& state)
{
    const TRoddierFrameArray frames = Frames(10);
    const TMultiFrameOptions o = Options();
    for (auto _ : state)
    {
        TRoddierPairResultArray pairs;
        TWavefrontResult combined;
        TMultiFrameStatistics s;
        // The time covers the whole analysis of the ten pairs, to be compared with BM_SolvePair10,
        // which uses the same frames and options.
        AnalyzeMultiFrame(frames, kInstrument, 1, o, 0, 0, pairs, combined, s);
        benchmark::DoNotOptimize(s.RmsNm);
    }
}
BENCHMARK(BM_AnalyzeMultiFrame10)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SolvePair10(benchmark::State& state)
{
    const TRoddierFrameArray frames = Frames(10);
    const TMultiFrameOptions o = Options();
    TRoddierPairResultArray prepared;
    for (int32_t i = 0; i < 10; ++i)
    {
        // For i = 3 this names frames 6 and 7, one INTRA and one EXTRA.
        prepared.push_back(PreparePairRecord({2 * i, 2 * i + 1, TPairKind::pkSymmetric}, o));
        TPairAnalysisState st;
        std::string warnings;
        // The reference from back() is used before the next push_back, which may move the records.
        ReconstructPair(frames, kInstrument, 1, o, 0, "", prepared.back(), i, st, warnings);
    }
    // One pass solves all ten pairs, so the reported time is for ten solves, not for one.
    for (auto _ : state)
        for (const TRoddierPairResult& p : prepared)
        {
            const TWavefrontResult r =
                SolvePair(p.Mapping.Intra, p.Mapping.Extra, p.Wavefront.Mask, p.Calibration.MapScaleNm, o.Iterations,
                          o.SORRelaxation, o.ZernikeOrder, true, true, true, false, false, false);
            benchmark::DoNotOptimize(r.FilteredRms);
        }
}
BENCHMARK(BM_SolvePair10)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
