// Drawing and zooming a 24-megapixel frame, a 1024 x 1024 wavefront map with its colour bar and
// the automatic stretch of a 24-megapixel plane.

#include "framework/image/shared/OrvoStf.h"
#include "framework/views/OrvoDraw.h"
#include "framework/views/OrvoProtocolFormUnit.h"
#include "framework/views/OrvoZoom.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

using namespace framework;

namespace
{

QApplication& App()
{
    return orvo::testing::BenchApp();
}

// A 6000 x 4000 frame: sky with a gradient, noise and stars.
const TDoubleImage& Frame24()
{
    // Built on the first call and kept for the whole process, 24 million doubles or about 192 MB.
    // The benchmarks fetch it before their timed loops, so the cost of filling it stays out of the
    // figures.
    static const TDoubleImage frame = []
    {
        // Rows come first: 4000 high, 6000 wide.
        TDoubleImage f(4000, 6000);
        uint32_t seed = 12345;
        for (int r = 0; r < f.Height(); ++r)
            for (int c = 0; c < f.Width(); ++c)
            {
                // A linear congruential generator with a fixed start, wrapping modulo 2^32, so
                // every run measures the same pixels.
                seed = seed * 1664525u + 1013904223u;
                // The gradient adds 0 to about 300 across a row, and the top eight bits (0 to 255)
                // add 0 to 51 of noise, so the sky lies between 1000 and about 1351.
                double v = 1000 + 0.05 * c + (seed >> 24) * 0.2;
                // The low 16 bits run through all 65536 values before they repeat, so exactly one
                // pixel in 65536 becomes a star: 366 or 367 in the frame, each a single pixel.
                if ((seed & 0xFFFF) == 7)
                    v += 30000;
                f[r][c] = v;
            }
        return f;
    }();
    return frame;
}

void BM_DrawImage24MpInto1200x800(benchmark::State& state)
{
    App();
    TImage target;
    target.resize(1200, 800);
    const TDoubleImage& frame = Frame24();
    for (auto _ : state)
        DrawGrayOverlay(&target, frame, "frame", {}, false, state.range(0) != 0, 0.5, 99.5, 1, 0, 0);
}
// Registers two runs, the flag taken from state.range(0) being false in the first and true in the
// second.
BENCHMARK(BM_DrawImage24MpInto1200x800)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The zoomed view drawn straight from the data, as a zoomer's redraw event does.
void BM_ZoomedRedrawFromData(benchmark::State& state)
{
    App();
    TImage target;
    target.resize(1200, 800);
    const TDoubleImage& frame = Frame24();
    double scale, x0, y0;
    ImageMatrixLayout(&target, frame.Width(), frame.Height(), scale, x0, y0);
    for (auto _ : state)
        DrawGrayOverlay(&target, frame, "frame", {}, false, true, 0.5, 99.5, 4, 600, 400);
}
BENCHMARK(BM_ZoomedRedrawFromData)->Unit(benchmark::kMillisecond);

// The zoomer's own rendering of its 24-megapixel source picture after a wheel notch.
void BM_ZoomerRedraw24Mp(benchmark::State& state)
{
    App();
    TImage target;
    target.resize(1200, 800);
    target.SetStretch(true);
    target.SetProportional(true);
    QImage picture(6000, 4000, QImage::Format_RGB32);
    picture.fill(Qt::darkGray);
    TImageZoomer zoomer(&target, nullptr, 16);
    zoomer.SetPicture(picture);
    // Zooms in before timing starts, so that both positions of the loop below show a zoomed view.
    zoomer.ZoomAt(600, 400, 4);
    double steps = 1;
    for (auto _ : state)
    {
        zoomer.ZoomAt(600, 400, steps);
        // Alternating +1 and -1 swings the view between two neighbouring zoom levels. With a
        // constant sign the zoom would run up to its limit of 16 and the later iterations would
        // measure something else.
        steps = -steps;
    }
}
BENCHMARK(BM_ZoomerRedraw24Mp)->Unit(benchmark::kMillisecond);

void BM_WavefrontMap1024WithColourBar(benchmark::State& state)
{
    App();
    TImage target;
    target.resize(1100, 1100);
    const int n = 1024;
    TDoubleImage map(n, n);
    TByteMask mask(n, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
        {
            // Coordinates of pixel centres on a square from -1 to 1, with y pointing up: column 0
            // gives 0.5 / 1024 * 2 - 1 = -0.999, and row 0 gives y = +0.999.
            const double x = (c + 0.5) / n * 2 - 1, y = 1 - (r + 0.5) / n * 2;
            const double rho2 = x * x + y * y;
            // Only the unit disc is valid; the corners, where rho2 comes close to 2, are masked
            // out.
            mask[r][c] = rho2 <= 1;
            // Defocus plus a little astigmatism: about -120 at the centre, and between 100 and 140
            // along the rim.
            map[r][c] = 120 * (2 * rho2 - 1) + 40 * x * y;
        }
    for (auto _ : state)
        DrawMapWithScale(&target, map, mask, "Wavefront", TMapPalette::mpJet, "nm", false);
}
BENCHMARK(BM_WavefrontMap1024WithColourBar)->Unit(benchmark::kMillisecond);

void BM_AutoStretch24Mp(benchmark::State& state)
{
    const TDoubleImage& frame = Frame24();
    const auto values = frame.Values();
    double lo = values[0], hi = values[0];
    // The range is found once, outside the timed loop, so only the stretch itself is measured.
    for (const double v : values)
        lo = std::min(lo, v), hi = std::max(hi, v);
    for (auto _ : state)
        benchmark::DoNotOptimize(AutoStretchSamples(values, lo, hi, 0.25, -2.8));
}
BENCHMARK(BM_AutoStretch24Mp)->Unit(benchmark::kMillisecond);

// The print layout of a protocol of 22 pages with eight pictures, into a PDF file.
void BM_PrintProtocol20Pages(benchmark::State& state)
{
    App();
    std::string text = "Protocol\r\n\r\nZernike\tValue\tUnit\r\n";
    for (int i = 0; i < 1450; ++i)
        text += "Z" + std::to_string(i) + "\t" + std::to_string(i * 0.001) + "\twaves\tline of the protocol table\r\n";
    // Sized in full before the loop, because the list below keeps pointers to the elements;
    // growing the vector afterwards would leave them dangling.
    std::vector<platform::TPicture> pictures(8);
    const TProtocolPictureKind kinds[8] = {TProtocolPictureKind::ppkMap,    TProtocolPictureKind::ppkPSF,
                                           TProtocolPictureKind::ppkMTF,    TProtocolPictureKind::ppkProfile,
                                           TProtocolPictureKind::ppkGraph2, TProtocolPictureKind::ppkImage,
                                           TProtocolPictureKind::ppkImage,  TProtocolPictureKind::ppkImage};
    TProtocolPictures list;
    for (int i = 0; i < 8; ++i)
    {
        QImage image(800, 600, QImage::Format_RGB32);
        image.fill(QColor(30 * i, 90, 160));
        pictures[size_t(i)].Assign(image);
        list.push_back({kinds[i], "picture " + std::to_string(i), &pictures[size_t(i)]});
    }
    TProtocolHeader header;
    header.Info = "Version 2.1.0; bench";
    header.Results = "RMS 0.045 waves\r\nStrehl 0.923";
    // The process id keeps benchmark processes running at the same time from writing to the same
    // file.
    const std::string file = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                             "/orvo-bench-protocol-" + std::to_string(getpid()) + ".pdf";
    // Each iteration prints to the same path. A non-empty result counts as a failure and marks the
    // run as skipped.
    for (auto _ : state)
        if (!PrintProtocolOn(nullptr, text, header, list, "", file).empty())
            state.SkipWithError("printing failed");
    std::remove(file.c_str());
}
BENCHMARK(BM_PrintProtocol20Pages)->Unit(benchmark::kMillisecond);

} // namespace
