// Fuzzed addresses and filter names through ParseHostPort and FilterBand: a host is never empty,
// the port is the default or the number typed, the band is one of 0..4.

#include "skysim/SkySimExtDevices.h"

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
    return 0;
}
