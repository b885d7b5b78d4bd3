// One overlay redraw while a pupil circle is dragged over a 1600 x 1200 picture: the copy of the
// picture taken at the press, the circle, the cross and the values drawn over it and the result
// handed to the control (what every mouse move of a drag costs).

#include "foucault/shared/ui/OrvoPupilEdit.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

using namespace foucault;

namespace
{

QApplication& App()
{
    return orvo::testing::BenchApp();
}

void BM_OverlayRedraw1600x1200(benchmark::State& state)
{
    App();
    framework::TImage image;
    image.resize(1600, 1200);
    QImage picture(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, 90));
    image.Picture().Assign(picture);
    framework::TImageZoomSet set;
    framework::TImageZoomer* zoomer = set.AddImage(&image, true, 8);
    TPupilEditor editor(zoomer);
    editor.CanEdit = [] { return true; };
    editor.GetPupil = [](TPupilCircle& c)
    {
        c = {800, 600, 500, true};
        return true;
    };
    editor.MapScreenToImage = editor.MapImageToScreen = [](double ax, double ay, double& bx, double& by)
    {
        bx = ax;
        by = ay;
    };
    editor.MouseEvent(zoomer, framework::TZoomMouseKind::zmDown, framework::TMouseButton::mbLeft, 0, 1300, 600);
    int x = 1300;
    for (auto _ : state)
    {
        x = x == 1300 ? 1301 : 1300;
        editor.MouseEvent(zoomer, framework::TZoomMouseKind::zmMove, framework::TMouseButton::mbLeft, 0, x, 600);
    }
    editor.MouseEvent(zoomer, framework::TZoomMouseKind::zmUp, framework::TMouseButton::mbLeft, 0, x, 600);
}
BENCHMARK(BM_OverlayRedraw1600x1200)->Unit(benchmark::kMillisecond);

} // namespace
