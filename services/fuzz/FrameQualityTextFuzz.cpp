// The quality text of a job image comes from a job file, which is outside input: any bytes must
// read without a crash, and what is read must write and read back to the same text.

#include "services/shared/OrvoFrameQualityText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const suite::TOrvoFrameQuality q = suite::FrameQualityFromText(text);
    const std::string written = suite::FrameQualityToText(q);
    if (q.Valid && suite::FrameQualityToText(suite::FrameQualityFromText(written)) != written)
        std::abort();
    return 0;
}
