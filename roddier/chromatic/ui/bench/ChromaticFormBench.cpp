// The chromatic window: its Analyze on a generated colour pair (the files reloaded, the analysis,
// the summary, table and memo filled) against the engine alone on the same files (decoding and
// the analysis), and the load of a 26-megapixel colour FITS pair (decoding and the independence
// check of both images); and, for the analyses end to end, the field-star window's scripted run
// against its engine calls on the same star field.

#include "framework/image/FitsSimple.h"
#include "roddier/chromatic/ui/ChromaticFormUnit.h"
#include "roddier/field/FullFrameTables.h"
#include "roddier/field/ui/FullFrameFormUnit.h"
#include "testing/OrvoTesting.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

namespace
{

using namespace roddier;
namespace ot = orvo::testing;

// The window benchmarks call this before they build a form, because Qt cannot create a widget
// without a QApplication. The engine benchmarks do without it.
QApplication& App()
{
    return orvo::testing::BenchApp();
}

const std::string& PairDir()
{
    // The static is filled on the first call, so the generator is asked once per process and later
    // calls return the stored path.
    static const std::string dir = ot::GeneratedDir("roddier/chromatic/tests/chromatic_pair_gen.py");
    return dir;
}

// Both chromatic benchmarks take these options, so the window and the engine solve the same
// problem and their times can be compared.
TChromaticSolverOptions Options()
{
    TChromaticSolverOptions o = DefaultChromaticOptions();
    o.RotateExtra = false; // the generator's EXTRA is in pupil orientation
    return o;
}

void BM_WindowAnalyze(benchmark::State& state)
{
    App();
    TChromaticForm f;
    // Aperture, focal length and pixel size must equal those set in BM_EngineDecodeAndAnalyze;
    // changing one side alone would make the two times describe different work.
    f.SetInstrument(Options(), 100, 800, 4, 1, 0);
    f.LoadPairFiles(PairDir() + "/intra.fits", PairDir() + "/extra.fits");
    for (auto _ : state)
    {
        f.btAnalyzeClick();
        // Without this check an analysis that stops early would be reported as a fast one.
        if (!f.Result().Valid)
            state.SkipWithError("the analysis failed");
    }
}
BENCHMARK(BM_WindowAnalyze)->Unit(benchmark::kMillisecond);

void BM_EngineDecodeAndAnalyze(benchmark::State& state)
{
    TChromaticInput input = DefaultChromaticInput();
    input.ApertureMm = 100;
    input.FocalLengthMm = 800;
    input.PixelSizeUm = 4;
    input.Solver = Options();
    for (auto _ : state)
    {
        // Images and result are built anew in each pass, so every pass pays for allocation and
        // decoding. The header and info are shared by both decodes, the second overwriting the
        // first.
        TFitsRGBImage intra, extra;
        framework::TFitsHeader h;
        framework::TFitsColorInfo info;
        framework::DecodeFitsColour(PairDir() + "/intra.fits", intra, h, info, {});
        framework::DecodeFitsColour(PairDir() + "/extra.fits", extra, h, info, {});
        TChromaticResult r;
        AnalyzeChromatic(intra, extra, input, r, nullptr);
        benchmark::DoNotOptimize(r.RC);
    }
}
BENCHMARK(BM_EngineDecodeAndAnalyze)->Unit(benchmark::kMillisecond);

// A 16-bit colour cube of 6240 x 4160 x 3 with independent noise in every plane.
void WriteColourCube(const std::string& file, uint32_t seed)
{
    // 6240 x 4160 is 25,958,400 pixels; three planes of two bytes make about 156 MB per file.
    const int32_t w = 6240, h = 4160;
    // With BZERO 32768 a stored -31768 reads back as 1000, the FITS way of keeping unsigned 16-bit
    // values in signed integers.
    std::string bytes =
        framework::FitsValueCard("SIMPLE", "T", "") + framework::FitsValueCard("BITPIX", "16", "") +
        framework::FitsValueCard("NAXIS", "3", "") + framework::FitsValueCard("NAXIS1", std::to_string(w), "") +
        framework::FitsValueCard("NAXIS2", std::to_string(h), "") + framework::FitsValueCard("NAXIS3", "3", "") +
        framework::FitsValueCard("BZERO", "32768", "") + framework::FitsCard("END");
    // FITS data starts on a 2880-byte boundary, so the header has to be filled up with spaces
    // before the pixels are appended.
    framework::PadFitsBlock(bytes, ' ');
    // One random sequence runs on through all three planes, so no plane repeats another; a colour
    // image whose planes are copies is refused on loading. The fixed seed gives the same file in
    // every run.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(1000, 20);
    bytes += framework::FitsData16(3, size_t(w) * size_t(h), [&](size_t, size_t) { return noise(rng); });
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void BM_LoadColourPair26MP(benchmark::State& state)
{
    App();
    ot::TTempDir tmp;
    WriteColourCube(tmp / "intra.fits", 1);
    WriteColourCube(tmp / "extra.fits", 2);
    TChromaticForm f;
    for (auto _ : state)
        f.LoadPairFiles(tmp / "intra.fits", tmp / "extra.fits");
    state.counters["megapixels"] = double(f.IntraImage().Red.Width()) * f.IntraImage().Red.Height() / 1e6;
}
// The pass count is fixed at three instead of being chosen by the library; each pass reads two
// files of about 156 MB.
BENCHMARK(BM_LoadColourPair26MP)->Unit(benchmark::kMillisecond)->Iterations(3);

// The star field of the analyses' end-to-end test.
const std::string& FieldDir()
{
    // Three columns by two rows give six stars, the number that MaxStars=6 and the
    // PreselectFieldStars call below both ask for.
    static const std::string dir = ot::GeneratedDir("roddier/field/tests/field_gen.py",
                                                    {"--cols", "3", "--rows", "2", "--width", "720", "--height", "480",
                                                     "--astig-nm", "40", "--coma-nm", "20", "--seed", "21"});
    return dir;
}

const TRoddierInstrument kFieldInstrument{200, 1000, 3.76, 1, 550, 1.0};

TMultiFrameOptions FieldSettings()
{
    TMultiFrameOptions s = DefaultMultiFrameOptions();
    s.RemoveComa = false;
    s.ZernikeOrder = 4;
    s.Iterations = 1000;
    return s;
}

void BM_FieldWindowScripted(benchmark::State& state)
{
    App();
    const std::vector<std::string> options = {"MaxStars=6"};
    for (auto _ : state)
    {
        // A new window is built in every pass, so its construction is part of the measured time.
        TFullFrameForm f(nullptr, kFieldInstrument, 1, FieldSettings(), 0);
        f.StartScripted(FieldDir() + "/intra.fits", FieldDir() + "/extra.fits", &options);
        // RunScripted is called directly, so the run needs no modal loop.
        f.RunScripted();
        if (!f.HasResults)
            state.SkipWithError(f.FirstError.c_str());
    }
}
BENCHMARK(BM_FieldWindowScripted)->Unit(benchmark::kMillisecond);

void BM_FieldEngine(benchmark::State& state)
{
    for (auto _ : state)
    {
        TDoubleImage intra, extra;
        framework::TFitsHeader h;
        framework::LoadFitsPlane(FieldDir() + "/intra.fits", intra, h);
        framework::LoadFitsPlane(FieldDir() + "/extra.fits", extra, h);
        // The same detection options go to both detections and to the matching.
        const TFullFrameDetectionOptions d = DefaultFullFrameDetectionOptions();
        TFullFrameDetectionArray di, de;
        DetectFieldStars(intra, d, di);
        DetectFieldStars(extra, d, de);
        TFullFrameStarArray stars;
        double dx = 0, dy = 0;
        MatchFieldStars(di, de, intra.Width(), intra.Height(), d, stars, dx, dy);
        PreselectFieldStars(stars, 6, 0, intra.Width(), intra.Height());
        TWavefrontResult field;
        TRoddierCalibration cal;
        TFullFrameStatistics st;
        SolveFieldStars(intra, extra, stars, kFieldInstrument, 1, AnalysisOptionsFromSettings(FieldSettings(), false),
                        field, cal, 0, st);
        benchmark::DoNotOptimize(st.MeanRmsNm);
    }
}
BENCHMARK(BM_FieldEngine)->Unit(benchmark::kMillisecond);

} // namespace
