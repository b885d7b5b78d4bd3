// Outside text as a device address for each kind: reading it never throws or crashes, and every
// accepted address names a class of its kind and a port the text could give.

#include "capture/panels/core/uDeviceAddress.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace capture;
    const std::string address(reinterpret_cast<const char*>(data), size);
    for (int32_t kind = -1; kind <= 4; ++kind)
    {
        TDeviceAddress s;
        const bool ok = ParseDeviceAddress(kind, address, s);
        if (ok && (kind < 1 || kind > 3 || s.ClassName.empty() || int32_t(s.Kind) != kind))
            std::abort();
        if (ok && s.Text.size() > address.size() && s.ClassName != "TQhyFilterWheel")
            std::abort();
    }
    return 0;
}
