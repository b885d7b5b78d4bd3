// Outside bytes as an ORVOSTARS1 file, queried with cones taken from the same bytes: the source
// must not crash, read outside a tile or allocate what the file does not back, and every star it
// returns must lie within its cone and magnitude limit. Inputs that start with the magic are
// written as they stand; shorter ones are spread over a valid-looking index first (a tile number
// and a count per 4 bytes), so that small inputs reach the tile reads too.

#include "platform/os/Files.h"
#include "skysim/engine/SkySimCatalogs.h"
#include "testing/OrvoFuzzScratch.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>

namespace
{

const std::string& FileName()
{
    static const std::string name = orvo::testing::FuzzScratch().Folder + "f.orvostars";
    return name;
}

void Put32(std::string& b, size_t at, int32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.compare(0, 10, skysim::OrvoStarsMagic) != 0)
    {
        std::string built(skysim::OrvoStarsHeaderSize, '\0');
        std::memcpy(built.data(), skysim::OrvoStarsMagic, 10);
        const size_t pairs = std::min<size_t>(size / 4, 16);
        int32_t total = 0;
        for (size_t i = 0; i < pairs; ++i)
        {
            const int32_t tile = (data[4 * i] | data[4 * i + 1] << 8) % 1476;
            const int32_t count = int8_t(data[4 * i + 2]) % 8;
            Put32(built, 20 + 4 * size_t(tile), count);
            total += count;
        }
        Put32(built, 16, total);
        built.append(bytes, std::min(size, 4 * pairs), std::string::npos);
        bytes = std::move(built);
    }
    platform::WriteWholeFile(FileName(), bytes);
    skysim::TSkyOrvoSource source(FileName());
    skysim::TOrvoDbStars stars;
    double cone[4] = {1.0, 0.5, 0.3, 12.0};
    if (size >= 8)
        for (int i = 0; i < 4; ++i)
            cone[i] = (data[size - 1 - i] - 128) / 20.0;
    const double r = std::fabs(cone[2]);
    source.QueryStars(stars, cone[0], cone[1], r, cone[3] * 3);
    for (const auto& s : stars)
    {
        const double c = std::sin(s.DecRad) * std::sin(cone[1]) +
                         std::cos(s.DecRad) * std::cos(cone[1]) * std::cos(s.RaRad - cone[0]);
        if (std::acos(std::clamp(c, -1.0, 1.0)) > std::min(r, std::numbers::pi / 2) + 1e-9 || s.Mag > cone[3] * 3)
            std::abort();
    }
    source.QueryStars(stars, 0, std::numbers::pi / 2, std::numbers::pi, 99);
    return 0;
}
