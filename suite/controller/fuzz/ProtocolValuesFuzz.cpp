// Arbitrary text as a protocol: its lines through ReadProtocolValues, and every position of the
// first line through ParseLeadingNumber. Nothing may crash; the key lines stay within their
// limit and never begin with "#"; a number found is finite.

#include "platform/classlib/Strings.h"
#include "suite/controller/OrvoRunResult.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    suite::TOrvoRunResult result;
    suite::ReadProtocolValues(platform::SplitLines(text), result);
    if (result.KeyLines.size() > suite::kMaxKeyLines)
        std::abort();
    for (const std::string& line : result.KeyLines)
        if (line.empty() || line[0] == '#')
            std::abort();
    for (double v : {result.RmsNm, result.PvNm, result.Strehl})
        if (std::isinf(v))
            std::abort();
    const std::string first = text.substr(0, std::min<size_t>(text.size(), 256));
    for (size_t start = 0; start <= first.size() + 1; ++start)
    {
        double v = 0;
        if (suite::ParseLeadingNumber(first, start, v) && !std::isfinite(v))
            std::abort();
    }
    return 0;
}
