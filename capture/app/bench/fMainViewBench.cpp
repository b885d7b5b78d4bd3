// The main window's display costs against the 25 ms tick: the histogram painter at width 800 with
// zoom on a 16-bit frame, the preview painter of a 26 MP frame at fit, 100 % and 400 % (the
// visible part only), and one histogram drag step, throttled (marker, labels and histogram
// repaint) and with the preview render of a 6000 x 4000 Bayer frame that follows every 40 ms.

#include "capture/app/fMain.h"
#include "capture/app/fMainView.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "platform/os/Files.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

using namespace capture;

namespace
{

// Time that moves only when the benchmark says so.
class TStepClock : public TWaitClock
{
public:
    uint64_t Now = 1000;
    uint64_t TickMs() override { return Now; }
    platform::TDateTime UtcNow() override { return 0; }
    bool WaitFor(TWaitEvent&, int64_t) override { return false; }
    void Sleep(int64_t) override {}
};

// The window over a configuration folder of this program alone, removed at the end.
struct TBenchWindow
{
    std::string Folder;
    std::unique_ptr<TfrmMain> W;
    TBenchWindow()
    {
        orvo::testing::BenchApp();
        Folder = platform::CreateUniqueFolder(std::filesystem::temp_directory_path().string() +
                                              "/orvo-fmainview-bench-XXXXXX");
        setenv("ORVO_CONFIG_DIR", Folder.c_str(), 1);
        W = std::make_unique<TfrmMain>();
        W->Timer->stop();
        W->setGeometry(0, 0, 1600, 1000);
        W->show();
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
    }
    ~TBenchWindow()
    {
        W.reset();
        FinalizeSections();
        std::error_code error;
        std::filesystem::remove_all(Folder, error);
    }
    void Show(int32_t width, int32_t height, bool bayer)
    {
        TQVFrame& f = *W->LatestFrame;
        f.SetSize(width, height, 1);
        f.MaxValue = 65535;
        f.SensorType = bayer ? TSensorType::stRGGB : TSensorType::stMono;
        std::mt19937 rng(5);
        for (size_t i = 0; i < f.SampleCount(); ++i)
            f.Pixels[i] = uint16_t(800 + rng() % 400 + ((rng() % 5000 == 0) ? 40000 : 0));
        W->ShowFrame(&f);
    }
};

void BM_HistPaint800Zoom(benchmark::State& state)
{
    TBenchWindow b;
    b.Show(3000, 2000, state.range(0) != 0);
    b.W->chkHistZoom->SetChecked(true);
    QImage img(800, 160, QImage::Format_RGB32);
    for (auto _ : state)
        b.W->HistPaintTo(img);
}
BENCHMARK(BM_HistPaint800Zoom)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PreviewPaint26MP(benchmark::State& state)
{
    TBenchWindow b;
    b.Show(6240, 4160, false);
    // A paint box of a large monitor (the offscreen screen is smaller than the window).
    ResizeBox(b.W->View->Geometry, 1600, 1000);
    b.W->SetZoom(-1, -1, double(state.range(0)));
    QImage img(1600, 1000, QImage::Format_RGB32);
    for (auto _ : state)
        b.W->PreviewPaintTo(img);
    state.SetLabel(std::to_string(img.width()) + " x " + std::to_string(img.height()) + " box");
}
BENCHMARK(BM_PreviewPaint26MP)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// One mouse move of a black-marker drag and the histogram repaint it asks for; with the argument 1
// every step is 40 ms after the last and renders the preview too.
void BM_HistDragStep(benchmark::State& state)
{
    TBenchWindow b;
    b.Show(6000, 4000, true);
    TStepClock clock;
    b.W->View->Clock = &clock;
    QImage img(b.W->pbHistogram->size(), QImage::Format_RGB32);
    b.W->HistPaintTo(img);
    b.W->HistMouseDown(HistMarkerColumn(*b.W->View, b.W->pbHistogram->width(), 0), 20, Qt::LeftButton);
    b.W->HistMouseMove(1, 20); // the first step of a drag renders
    int x = 0;
    for (auto _ : state)
    {
        clock.Now += state.range(0) ? 40 : 0;
        x = (x + 1) % 40;
        b.W->HistMouseMove(x, 20);
        b.W->HistPaintTo(img);
    }
    b.W->HistMouseUp();
}
BENCHMARK(BM_HistDragStep)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistDragStep)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
