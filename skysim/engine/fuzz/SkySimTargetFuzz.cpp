// Fuzzed GoTo texts through the target resolver (coordinates, bodies; no catalogue): a found
// target always lies on the sky (0 <= RA < 24 h, |Dec| <= 90) with a label.

#include "skysim/engine/SkySimTarget.h"

#include <cmath>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const skysim::TResolvedTarget t = skysim::ResolveTarget(text, 2461000.5, 50, 15);
    if (t.Found && (!(t.RaHours >= 0 && t.RaHours < 24) || !(std::fabs(t.DecDeg) <= 90) || t.Label.empty()))
        std::abort();
    return 0;
}
