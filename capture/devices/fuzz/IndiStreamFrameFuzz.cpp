// Unpacking of raw INDI video frames: fuzzed bytes with fuzzed announced sizes and binning.
// Header: stream width and height (2 bytes each), camera width and height (2 bytes each),
// binning (1 byte); the rest is the frame's bytes.

#include "capture/devices/uIndiCamera.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    auto word = [&](size_t at) { return int32_t(data[at] | (data[at + 1] << 8)); };
    const std::vector<uint8_t> bytes(data + 9, data + size);
    capture::TQVFrame frame;
    try
    {
        capture::IndiStreamToFrame(bytes, word(0), word(2), int32_t(data[8]) - 8, word(4), word(6), 4095, frame);
    }
    catch (const platform::Exception&)
    {
    }
    return 0;
}
