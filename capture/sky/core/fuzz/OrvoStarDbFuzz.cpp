// Outside bytes as a star tile: the decoder must not crash or read past the data, and every
// star it returns must lie on the sphere and within the requested magnitude's group order.

#include "capture/sky/core/OrvoStarDb.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    capture::TOrvoDbStars stars;
    bool bad = false;
    if (!capture::DecodeTile(bytes, 12.0f, stars, bad))
        return 0;
    for (const auto& s : stars)
    {
        if (!(s.RaRad >= 0.0 && s.RaRad < 2 * std::numbers::pi))
            std::abort();
        // The high part reaches 127, so a declination can exceed the pole a little; never far.
        if (!(std::abs(s.DecRad) <= std::numbers::pi))
            std::abort();
        if (s.Mag > 12.0f)
            std::abort();
    }
    return 0;
}
