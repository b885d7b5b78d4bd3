// The Alpaca envelope check and the typed conversions of Value over arbitrary answer bodies.

#include "capture/devices/uAlpacaClient.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

// Feeds the input to the envelope check as a response body, then tries each typed conversion on
// its Value member. EAlpacaError counts as a normal refusal; another exception type would escape
// and end the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace capture;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    try
    {
        // The input's length picks the HTTP status: 14 bytes give 400, 15 give 200.
        const nlohmann::json envelope = AlpacaCheckResponse(body, size % 7 == 0 ? 400 : 200, "member");
        const auto value = envelope.find("Value");
        if (value == envelope.end())
            return 0;
        // Each conversion has its own try, so one refusal does not keep the later ones from
        // running.
        const auto attempt = [&](auto convert)
        {
            try
            {
                convert(*value, "member");
            }
            catch (const EAlpacaError&)
            {
            }
        };
        attempt(AlpacaToBool);
        attempt(AlpacaToInt);
        attempt(AlpacaToDouble);
        attempt(AlpacaToString);
    }
    catch (const EAlpacaError&)
    {
    }
    return 0;
}
