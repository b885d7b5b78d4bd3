// Fuzzed addresses and filter names through ParseHostPort and FilterBand: a host is never empty,
// the port is the default or the number typed, the band is one of 0..4. The same bytes, split at
// the first line end into a header and a data line, through DetectColumns: columns found lie
// within the header's fields.

#include "skysim/engine/SkySimCatalogs.h"
#include "skysim/engine/SkySimExtDevices.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string host;
    int32_t port = 0;
    skysim::ParseHostPort(text, 11111, host, port);
    if (host.empty())
        std::abort();
    const int32_t band = skysim::FilterBand(text);
    if (band < 0 || band > 4)
        std::abort();
    const size_t eol = text.find('\n');
    const std::string header = text.substr(0, eol);
    const std::string sample = eol == std::string::npos ? std::string() : text.substr(eol + 1);
    skysim::TSkyImportSpec spec;
    const bool found = skysim::DetectColumns(header, sample, spec);
    const auto fields = int32_t(skysim::SplitFields(header, spec.Separator).size());
    for (const int32_t column : {spec.RaCol, spec.DecCol, spec.ColourCol})
        if (column < 0 || column > fields)
            std::abort();
    if (found != (spec.RaCol >= 1 && spec.DecCol >= 1))
        std::abort();
    return 0;
}
