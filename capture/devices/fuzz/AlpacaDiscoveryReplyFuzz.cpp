// Discovery replies of any bytes: a port within 1..65535 or nothing, never a crash.

#include "capture/devices/uAlpacaDiscovery.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A datagram is at most 1023 bytes when it arrives.
    const std::string_view reply(reinterpret_cast<const char*>(data), size < 1023 ? size : 1023);
    const int32_t port = capture::ParseDiscoveryReply(reply);
    if (port < 0 || port > 65535)
        std::abort();
    return 0;
}
