// Outside text as a device spec for each kind: reading it never throws or crashes, and every
// accepted spec names a class of its kind and a port the text could give.

#include "capture/panels/core/uDeviceSpec.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace capture;
    const std::string spec(reinterpret_cast<const char*>(data), size);
    for (int32_t kind = -1; kind <= 4; ++kind)
    {
        TDeviceSpec s;
        const bool ok = ParseDeviceSpec(kind, spec, s);
        if (ok && (kind < 1 || kind > 3 || s.ClassName.empty() || int32_t(s.Kind) != kind))
            std::abort();
        if (ok && s.Text.size() > spec.size() && s.ClassName != "TQhyFilterWheel")
            std::abort();
    }
    return 0;
}
