// Outside text through the star-list helpers: separator detection, field splitting, number and
// sexagesimal parsing and the row rules, with the import options taken from the first bytes.
// A parsed row must satisfy the row rules: RA in [0, 2 pi), |Dec| <= pi / 2, magnitude in
// -30 .. 32, colour NaN or below 10 in size.

#include "skysim/engine/SkySimCatalogs.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    skysim::TSkyImportSpec spec;
    spec.RaCol = data[0] % 6;
    spec.DecCol = data[1] % 6;
    spec.MagCol = (data[0] >> 4) % 6;
    spec.ColourCol = (data[1] >> 4) % 6;
    spec.RaUnit = skysim::TSkyRaUnit(data[2] % 3);
    spec.DecUnit = skysim::TSkyDecUnit(data[3] % 2);
    const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
    size_t start = 0;
    while (start <= text.size())
    {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        for (char sep : {skysim::DetectSeparator(line), char(0), ','})
        {
            const auto fields = skysim::SplitFields(line, sep);
            double v = 0;
            for (const auto& f : fields)
            {
                skysim::ParseNumberText(f, v);
                skysim::ParseSexagesimal(f, v);
            }
            skysim::TOrvoDbStar star;
            if (skysim::ParseStarRow(fields, spec, star))
            {
                if (!(star.RaRad >= 0 && star.RaRad < 2 * std::numbers::pi) ||
                    !(std::fabs(star.DecRad) <= std::numbers::pi / 2 + 1e-12) || !(star.Mag >= -30 && star.Mag <= 32) ||
                    !(std::isnan(star.Colour) || std::fabs(star.Colour) < 10))
                    std::abort();
                skysim::StarToRecord(star);
            }
        }
        start = end + 1;
    }
    return 0;
}
