// libFuzzer target of every Roddier setting read from the environment texts: the bytes, split at
// the first six zero bytes, are the texts of RODDIER_SOR_EDGE, RODDIER_SOR_OMEGA,
// RODDIER_SOR_EDGE_INNER (the solver settings) and RODDIER_DM_PIXEL_SUBSAMPLES,
// RODDIER_SOR_FORWARD, RODDIER_SOR_FORWARD_FORCE, RODDIER_SOR_FORWARD_BLUR (the DM fit's), as
// the two initialisations pass them on. A crash, a sanitizer report, an escaping exception or a
// setting outside its range afterwards is a finding.

#include "roddier/core/RoddierCore_Advanced.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string texts[7];
    size_t start = 0;
    for (int i = 0; i < 7; ++i)
    {
        const size_t end = i < 6 ? bytes.find('\0', start) : std::string::npos;
        texts[i] = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    roddier::ApplyRoddierCoreSettings(texts[0], texts[1], texts[2]);
    roddier::ApplyAdvancedSettings(texts[3], texts[4], texts[5], texts[6]);
    if (!std::isfinite(roddier::CurrentSolverSettings().SorEdgeMargin) ||
        !std::isfinite(roddier::CurrentSolverSettings().SorFixedOmega))
        std::abort();
    const int32_t s = roddier::CurrentSolverSettings().PixelSubsamples,
                  f = roddier::CurrentSolverSettings().SorForwardIterations;
    const double blur = roddier::CurrentSolverSettings().SorForwardBlur;
    if (s < 1 || s > 8 || f < 0 || f > 20 || !std::isfinite(blur) || (blur < 0 && blur != -1))
        std::abort();
    return 0;
}
