// Outside text (the settings file's camera list) read as cameras: the parser never throws or
// crashes, an accepted list holds only valid IDs, each once, with ports and numbers in range,
// and a refused one says why.

#include "capture/panels/core/uMultiCam.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace capture;
    const std::string text(reinterpret_cast<const char*>(data), size);
    TMultiCamSpecs specs;
    std::string error;
    const bool ok = ParseMultiCamSpecs(text, specs, error);
    if (ok != error.empty() || ok == specs.empty())
        std::abort();
    std::set<std::string> ids;
    for (const TMultiCamSpec& s : specs)
        if (!ValidCamId(s.Id) || !ids.insert(s.Id).second || s.Host.empty() || s.Port < 1 || s.Port > 65535 ||
            s.Device < 0)
            std::abort();
    return 0;
}
