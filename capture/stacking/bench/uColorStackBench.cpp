// ComposeColor of four 6 MP channels (3000 x 2000) of one star field: backgrounds, star detection
// on the reference channel, photometric scales and the LRGB composite.

#include "../tests/StarFieldFixture.h"
#include "capture/stacking/uColorStack.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace capture;
using namespace capture::testing;

void BM_ComposeColor6MP(benchmark::State& state)
{
    std::array<TQVFrame, 4> images;
    const double flux[] = {3, 0.5, 1, 2};
    for (size_t c = 0; c < 4; ++c)
    {
        TFieldParams spec;
        spec.Width = 3000;
        spec.Height = 2000;
        spec.Noise = 6;
        spec.Seed = uint32_t(c + 1);
        spec.Stars = RandomStars(400, 3000, 2000, 3, 2e4, 2e5, 1.6, 30, 22);
        for (auto& s : spec.Stars)
            s.Flux *= flux[c];
        images[c] = MakeStarField(spec);
    }
    TQVFrame dest;
    TComposeInfo info;
    for (auto _ : state)
        ComposeColor(images, {}, dest, info);
}
BENCHMARK(BM_ComposeColor6MP)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

} // namespace
