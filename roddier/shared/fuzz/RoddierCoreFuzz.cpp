// libFuzzer target of the solver settings' reading of the environment: the bytes, split at the
// first two zero bytes, are the texts of RODDIER_SOR_EDGE, RODDIER_SOR_OMEGA and
// RODDIER_SOR_EDGE_INNER, applied both directly and through the environment. A crash, a sanitizer
// report, an escaping exception or a setting that is not finite afterwards is a finding.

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
    // The environment cannot hold a zero byte: the texts above end at the first one.
    setenv("RODDIER_SOR_EDGE", texts[0].c_str(), 1);
    setenv("RODDIER_SOR_OMEGA", texts[1].c_str(), 1);
    setenv("RODDIER_SOR_EDGE_INNER", texts[2].c_str(), 1);
    roddier::InitRoddierCoreSettings();
    if (!std::isfinite(roddier::SorEdgeMargin.load()) || !std::isfinite(roddier::SorFixedOmega.load()))
        std::abort();
    return 0;
}
