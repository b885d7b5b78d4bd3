// Ten 2048 x 2048 interferograms analysed through the window offscreen (Analyze in quiet mode,
// with its progress reports and redraws) against the engine's one-call driver on the same set,
// one 1024 x 1024 interferogram through the window, and the redraws of the result and phase tabs
// after a run.

#include "interferogram/app/IFMainFormUnit.h"
#include "interferogram/app/bench/IFBenchApp.h"
#include "interferogram/engine/IFCore.h"
#include "interferogram/engine/tests/IFFringeFixture.h"
#include "interferogram/model/IFSet.h"
#include "platform/classlib/Format.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace interferogram;

namespace
{

constexpr int32_t kItems = 10;
constexpr int32_t kSide = 2048;

using ifbench::App;

// The set: one mirror seen through ten carriers of different direction, each with its own noise.
const TIFMeasurement& Set()
{
    static const TIFMeasurement set = []
    {
        TIFMeasurement m;
        InitIFMeasurement(m);
        m.Optics.TestType = TIFTestType::ttSinglePass;
        m.Optics.WavelengthNm = 632.8;
        m.Optics.ArtificialNull = false;
        for (int32_t i = 0; i < kItems; ++i)
        {
            if_fixture::TFringeParams p;
            p.Width = p.Height = kSide;
            p.CX = 1023.4;
            p.CY = 1024.7;
            p.R = 880;
            p.Fringes = 60;
            p.FringeAngle = 0.3 * i;
            p.ZernikeWaves = if_fixture::StandardMirrorTerms();
            p.Mean = 20000;
            p.Background = 800;
            p.Contrast = 0.75;
            p.Noise = 0.01;
            p.Seed = uint64_t(100 + i);
            TIFImageItem item = InitIFImageItem(platform::Format("igram%d.fits", {i + 1}));
            item.Image = if_fixture::MakeFringes(p).Image.Clone();
            item.Loaded = true;
            m.Items.push_back(std::move(item));
        }
        return m;
    }();
    return set;
}

TIFMeasurement CopyOfSet()
{
    const TIFMeasurement& set = Set();
    TIFMeasurement m;
    m.Optics = set.Optics;
    m.Options = set.Options;
    for (const TIFImageItem& item : set.Items)
    {
        TIFImageItem copy = InitIFImageItem(item.File);
        copy.Image = item.Image.Clone();
        copy.Loaded = true;
        m.Items.push_back(std::move(copy));
    }
    return m;
}

// The transforms are planned on their first use in a process; one untimed item beforehand keeps
// that out of whichever benchmark runs first.
void PlanTransforms()
{
    static const bool planned = []
    {
        TIFMeasurement m = CopyOfSet();
        TIFPhaseResult phase;
        TIFWavefront wavefront;
        AnalyseInterferogramFFT(m.Items[0], m.Optics, m.Options, phase, wavefront);
        return true;
    }();
    (void)planned;
}

std::unique_ptr<TIFMainForm> WindowWithSet()
{
    PlanTransforms();
    App();
    auto form = std::make_unique<TIFMainForm>();
    form->FQuietMarker = "bench";
    form->show();
    QApplication::processEvents();
    form->FMeas = CopyOfSet();
    form->SetToControls();
    form->SizeItemArrays();
    form->MarkAllDirty();
    return form;
}

void BM_WindowAnalyzeTen2048(benchmark::State& state)
{
    int64_t reports = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<TIFMainForm> form = WindowWithSet();
        // Count the engine's progress reports the window answers.
        form->OnProgressShown = [&reports] { ++reports; };
        state.ResumeTiming();
        const bool ok = form->RunAnalysis(true);
        state.PauseTiming();
        if (!ok || form->FResult.UsedCount != kItems)
            state.SkipWithError(form->StatusText().c_str());
        // Equal to the engine's figure when both did the same work.
        state.counters["rms_nm"] = form->FResult.RmsNm;
        form.reset();
        state.ResumeTiming();
    }
    state.counters["reports"] = benchmark::Counter(double(reports), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WindowAnalyzeTen2048)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_EngineAnalyzeTen2048(benchmark::State& state)
{
    App();
    PlanTransforms();
    for (auto _ : state)
    {
        state.PauseTiming();
        TIFMeasurement m = CopyOfSet();
        TIFPhaseResults phases;
        std::vector<TIFWavefront> wavefronts;
        TIFResult result;
        TOpticsResult optics;
        std::string error;
        state.ResumeTiming();
        AnalyseMeasurement(error, m, phases, wavefronts, result, optics);
        if (!error.empty() || result.UsedCount != kItems)
            state.SkipWithError(error.c_str());
        state.counters["rms_nm"] = result.RmsNm;
    }
}
BENCHMARK(BM_EngineAnalyzeTen2048)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One 1024 x 1024 interferogram through the window, as a user's Analyze runs it.
void BM_WindowAnalyzeOne1024(benchmark::State& state)
{
    PlanTransforms();
    App();
    if_fixture::TFringeParams p;
    p.Width = p.Height = 1024;
    p.CX = 511.6;
    p.CY = 512.3;
    p.R = 440;
    p.Fringes = 30;
    p.FringeAngle = 0.4;
    p.ZernikeWaves = if_fixture::StandardMirrorTerms();
    p.Mean = 20000;
    p.Background = 800;
    p.Contrast = 0.75;
    p.Noise = 0.01;
    p.Seed = 7;
    static const TDoubleImage image = if_fixture::MakeFringes(p).Image.Clone();
    auto form = std::make_unique<TIFMainForm>();
    form->FQuietMarker = "bench";
    form->show();
    QApplication::processEvents();
    TIFMeasurement m;
    m.Optics = Set().Optics;
    m.Options = Set().Options;
    TIFImageItem item = InitIFImageItem("igram1024.fits");
    item.Image = image.Clone();
    item.Loaded = true;
    m.Items.push_back(std::move(item));
    form->FMeas = std::move(m);
    form->SetToControls();
    // The first run plans the transforms of this size; the timed runs analyse the changed item.
    form->SizeItemArrays();
    form->MarkAllDirty();
    form->RunAnalysis(true);
    for (auto _ : state)
    {
        form->MarkAllDirty();
        if (!form->RunAnalysis(true))
            state.SkipWithError(form->StatusText().c_str());
    }
    state.counters["rms_nm"] = form->FResult.RmsNm;
}
BENCHMARK(BM_WindowAnalyzeOne1024)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

// A window that analysed the set, showing the given page; a failed run skips the benchmark.
std::unique_ptr<TIFMainForm> AnalysedWindow(benchmark::State& state, QWidget* TIFMainForm::*page)
{
    std::unique_ptr<TIFMainForm> form = WindowWithSet();
    form->PageMain->setCurrentWidget(form.get()->*page);
    QApplication::processEvents();
    if (!form->RunAnalysis(true))
        state.SkipWithError(form->StatusText().c_str());
    return form;
}

// Every picture and text of the result and average tabs drawn again from the records.
void BM_RedrawResultTab(benchmark::State& state)
{
    std::unique_ptr<TIFMainForm> form = AnalysedWindow(state, &TIFMainForm::tsResult);
    for (auto _ : state)
        form->UpdateResultView();
}
BENCHMARK(BM_RedrawResultTab)->Unit(benchmark::kMillisecond)->UseRealTime();

// The phase tab of the first interferogram drawn again: spectrum crop, wrapped phase, contrast and
// unwrapped phase.
void BM_RedrawPhaseTab(benchmark::State& state)
{
    std::unique_ptr<TIFMainForm> form = AnalysedWindow(state, &TIFMainForm::tsPhase);
    for (auto _ : state)
        form->UpdatePhaseView();
}
BENCHMARK(BM_RedrawPhaseTab)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
