// libFuzzer target of the solver settings' reading of the environment: the bytes, split at the
// first two zero bytes, are the texts of RODDIER_SOR_EDGE, RODDIER_SOR_OMEGA and
// RODDIER_SOR_EDGE_INNER as InitRoddierCoreSettings passes them on. (Setting the real environment
// per input would grow the process without bound: the C library keeps every replaced value.)
// A crash, a sanitizer report, an escaping exception or a setting that is not finite afterwards is
// a finding.

#include "roddier/shared/RoddierCore.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string texts[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i)
    {
        const size_t end = i < 2 ? bytes.find('\0', start) : std::string::npos;
        texts[i] = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    roddier::ApplyRoddierCoreSettings(texts[0], texts[1], texts[2]);
    if (!std::isfinite(roddier::CurrentSolverSettings().SorEdgeMargin) ||
        !std::isfinite(roddier::CurrentSolverSettings().SorFixedOmega))
        std::abort();
    return 0;
}
