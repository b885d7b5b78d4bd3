// Fuzzed datagrams through the discovery request rule, checked against a plain reading of it:
// answered exactly when the first 16 bytes, ASCII-lower-cased, are "alpacadiscovery1" (only the
// first 255 bytes of a datagram are ever read).

#include "skysim/engine/SkySimDiscovery.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t n = std::min(size, skysim::DiscoveryMaxRequest);
    std::string lower(reinterpret_cast<const char*>(data), n);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    const bool expected = lower.rfind("alpacadiscovery1", 0) == 0;
    if (skysim::IsDiscoveryRequest(data, n) != expected)
        std::abort();
    if (skysim::DiscoveryAnswer(uint16_t(n)) != "{\"AlpacaPort\":" + std::to_string(n) + "}")
        std::abort();
    return 0;
}
