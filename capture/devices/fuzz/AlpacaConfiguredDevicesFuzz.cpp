// Answers of the configureddevices query: any JSON text, devices listed with and without a type
// filter, members of every type.

#include "capture/devices/uAlpacaClient.h"
#include "capture/devices/uAlpacaDiscovery.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace capture;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
    if (answer.is_discarded())
        return 0;
    try
    {
        const auto all = ConfiguredDevicesFromJson(answer, "127.0.0.1", 11111, "server", "");
        const auto cameras = ConfiguredDevicesFromJson(answer, "127.0.0.1", 11111, "server", "camera");
        if (cameras.size() > all.size())
            std::abort();
    }
    catch (const EAlpacaError&)
    {
    }
    return 0;
}
