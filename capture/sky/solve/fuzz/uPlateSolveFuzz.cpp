// Outside bytes as the solver's result file and as a deep_sky.csv. Nothing may crash; a result
// that counts as solved must carry finite numbers, a scale above 0 and a rotation in [0, 360),
// and every catalogue entry its key text.

#include "capture/sky/solve/uObjectCatalog.h"
#include "capture/sky/solve/uPlateSolve.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace capture;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    TSolveResult r;
    ParseAstapResultText(bytes, 101, 81, r);
    if (r.Solved)
    {
        if (!(r.ScaleArcsec > 0) || !(r.RotationDeg >= 0 && r.RotationDeg < 360) || !std::isfinite(r.RA) ||
            !std::isfinite(r.Dec) || !(r.RA >= 0 && r.RA < 24))
            std::abort();
        double x = 0, y = 0;
        if (SolutionSkyToPixel(r, r.RA, r.Dec, x, y) && (!std::isfinite(x) || !std::isfinite(y)))
            std::abort();
    }
    else if (r.Message.empty())
        std::abort();

    TObjectCatalog catalog;
    catalog.LoadText(bytes, "deep_sky.csv");
    if (catalog.Keys.size() != catalog.Items.size())
        std::abort();
    for (const std::string& k : catalog.Keys)
        if (k.size() < 2 || k.front() != '|' || k.back() != '|')
            std::abort();
    std::vector<TSkyObject> results;
    catalog.Search(results, bytes.substr(0, 40), 40);
    if (results.size() > 40)
        std::abort();
    return 0;
}
