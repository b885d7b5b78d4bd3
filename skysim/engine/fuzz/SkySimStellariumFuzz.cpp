// Outside bytes as a Stellarium catalogue file in a folder of its own: the opener must refuse
// what its header, zone table and size do not back without allocating for it, and a query of an
// accepted file must read only inside the file and return stars within the cone.

#include "platform/os/Files.h"
#include "skysim/engine/SkySimCatalogs.h"
#include "testing/OrvoFuzzScratch.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& folder = orvo::testing::FuzzScratch().Folder;
    platform::WriteWholeFile(folder + "stars_0_0v0_8.cat", std::string(reinterpret_cast<const char*>(data), size));
    skysim::TSkyStellariumSource source(folder);
    if (!source.IsReady())
        return 0;
    source.Clock = [] { return 46174.0; };
    skysim::TOrvoDbStars stars;
    const double ra = size > 0 ? data[0] / 40.0 : 0, dec = size > 1 ? (data[1] - 128) / 80.0 : 0;
    for (double r : {0.01, 0.5, std::numbers::pi})
    {
        source.QueryStars(stars, ra, dec, r, 25);
        for (const auto& s : stars)
        {
            const double c =
                std::sin(s.DecRad) * std::sin(dec) + std::cos(s.DecRad) * std::cos(dec) * std::cos(s.RaRad - ra);
            if (std::acos(std::clamp(c, -1.0, 1.0)) > r + 1e-9 || s.Mag > 25)
                std::abort();
        }
    }
    return 0;
}
