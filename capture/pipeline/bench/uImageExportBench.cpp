// Picture export of a 26 MP frame: the annotated PNG (stretch, marks, encoding and the durable
// write) and the 16-bit TIFF.

#include "capture/pipeline/uImageExport.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{

using namespace capture;

// 26 MP: 6248 x 4176, a noisy sky with a gradient so the encoder sees a realistic picture.
constexpr int32_t kW = 6248, kH = 4176;

TQVFrame MakeFrame()
{
    TQVFrame f;
    f.SetSize(kW, kH, 1);
    f.SensorType = TSensorType::stMono;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
        {
            const size_t i = size_t(y) * kW + size_t(x);
            f.Pixels[i] = uint16_t(1000 + y / 8 + ((i * 2654435761u) >> 26));
        }
    return f;
}

// 1" per pixel around RA 150, Dec 30, with 100 galaxies of 1' to 10' spread over the field.
void MakeSky(TOrvoSkyWcs& wcs, TOrvoDsos& dsos)
{
    wcs.Crpix1 = kW / 2.0;
    wcs.Crpix2 = kH / 2.0;
    wcs.Crval1 = 150;
    wcs.Crval2 = 30;
    wcs.Cd11 = -1.0 / 3600;
    wcs.Cd22 = 1.0 / 3600;
    for (int i = 0; i < 100; ++i)
    {
        TOrvoDso d;
        d.Name = "NGC " + std::to_string(i + 1);
        d.Ra = (150 + ((i % 10) - 4.5) * 0.15) * M_PI / 180;
        d.Dec = (30 + ((i / 10) - 4.5) * 0.1) * M_PI / 180;
        d.Major = 1 + i % 10;
        d.Minor = d.Major / 2;
        d.Pa = i * 17 % 180;
        d.Mag = 12;
        dsos.push_back(d);
    }
}

void BM_ExportPngAnnotated26MP(benchmark::State& state)
{
    const TQVFrame f = MakeFrame();
    TRgbLUT luts;
    for (TByteLUT& t : luts)
    {
        t.resize(65536);
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = uint8_t(std::min<size_t>(255, i > 1000 ? (i - 1000) / 4 : 0));
    }
    TOrvoSkyWcs wcs;
    TOrvoDsos dsos;
    MakeSky(wcs, dsos);
    orvo::testing::TTempDir dir;
    int32_t drawn = 0;
    for (auto _ : state)
        drawn = ExportPngAnnotated(f, luts, wcs, dsos, false, dir.File("a.png"));
    state.counters["drawn"] = drawn;
}
BENCHMARK(BM_ExportPngAnnotated26MP)->Unit(benchmark::kMillisecond);

void BM_ExportTiff26MP(benchmark::State& state)
{
    const TQVFrame f = MakeFrame();
    orvo::testing::TTempDir dir;
    for (auto _ : state)
        ExportTiff(f, dir.File("a.tif"));
}
BENCHMARK(BM_ExportTiff26MP)->Unit(benchmark::kMillisecond);

} // namespace
