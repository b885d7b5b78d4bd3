// The preview of a 6000 x 4000 interferogram with its outline, at zoom 1 and after one wheel
// notch, beside the grey-image drawing alone; and the start-up of the window to its first showing.

#include "framework/views/OrvoDraw.h"
#include "interferogram/app/IFMainFormUnit.h"
#include "interferogram/app/bench/IFBenchApp.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace interferogram;

namespace
{

using ifbench::App;

// Rows come first in the constructor, so this is 4000 rows of 6000 columns. The disc of radius
// 1800 about column 3000, row 2000 stays 200 pixels clear of the top and bottom edges. Inside it
// the values run from 500 to 3500, outside they are a flat 100. Since (0.8, 0.6) is a unit vector,
// the fringe period is 2 pi / 0.05, about 126 pixels.
TDoubleImage Interferogram24()
{
    TDoubleImage f(4000, 6000);
    for (int r = 0; r < f.Height(); ++r)
        for (int c = 0; c < f.Width(); ++c)
        {
            const bool inside = std::hypot(c - 3000.0, r - 2000.0) < 1800;
            f[r][c] = inside ? 2000 + 1500 * std::cos((c * 0.8 + r * 0.6) * 0.05) : 100;
        }
    return f;
}

std::unique_ptr<TIFMainForm> FormWithItem()
{
    auto form = std::make_unique<TIFMainForm>();
    form->FQuietMarker = "bench";
    form->show();
    form->PageMain->setCurrentWidget(form->tsImages);
    // Handles the pending show and layout events before the item is added, since the benchmarks
    // read the size of the preview control afterwards.
    QApplication::processEvents();
    TIFImageItem item = InitIFImageItem("bench.fits");
    item.Image = Interferogram24();
    item.Loaded = true;
    // Same centre and radius as the disc drawn by Interferogram24, so the outline lies on its
    // edge.
    item.Pupil = TIFPupil{true, 3000, 2000, 1800, 0.3, 0.02, 0, false};
    form->FMeas.Items.push_back(std::move(item));
    // The item went straight into FMeas, so the per-item arrays are sized here before it is
    // selected.
    form->SizeItemArrays();
    form->FSelected = 0;
    return form;
}

void BM_RenderPreviewZoom1(benchmark::State& state)
{
    App();
    auto form = FormWithItem();
    for (auto _ : state)
        form->RenderPreview(1, 0, 0);
}
BENCHMARK(BM_RenderPreviewZoom1)->Unit(benchmark::kMillisecond);

void BM_RenderPreviewOneWheelStep(benchmark::State& state)
{
    App();
    auto form = FormWithItem();
    form->RenderPreview(1, 0, 0);
    framework::TImageZoomer* z = form->ZoomerOf(form->ImagePreview);
    // One step at the middle of the control; the loop then draws with the zoom and centre the
    // zoomer holds afterwards.
    z->ZoomAt(form->ImagePreview->width() / 2, form->ImagePreview->height() / 2, 1);
    for (auto _ : state)
        form->RenderPreview(z->Zoom, z->CenterX, z->CenterY);
}
BENCHMARK(BM_RenderPreviewOneWheelStep)->Unit(benchmark::kMillisecond);

// The grey-image drawing alone into a control of the preview's size.
void BM_GrayOverlayAlone(benchmark::State& state)
{
    App();
    auto form = FormWithItem();
    platform::TImage target;
    target.resize(form->ImagePreview->size());
    const TDoubleImage& image = form->FMeas.Items[0].Image;
    // Arg(0) draws at zoom 1, Arg(1) at 1.25.
    const double zoom = state.range(0) ? 1.25 : 1;
    for (auto _ : state)
        framework::DrawGrayOverlay(&target, image, "bench.fits", {}, false, false, 0.5, 99.8, zoom,
                                   target.width() / 2.0, target.height() / 2.0);
}
BENCHMARK(BM_GrayOverlayAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_StartUpToShownWindow(benchmark::State& state)
{
    App();
    for (auto _ : state)
    {
        // Built and destroyed inside the timed loop, so each iteration also includes the window's
        // destruction; the application is made before it and is not counted.
        TIFMainForm form;
        form.FQuietMarker = "bench";
        form.show();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_StartUpToShownWindow)->Unit(benchmark::kMillisecond);

} // namespace
