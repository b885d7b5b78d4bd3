// ReadFitsFrame over arbitrary bytes from a memory stream, as INDI servers send them.

#include "capture/devices/uFitsReader.h"

#include <cstddef>
#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    capture::TQVFrame frame;
    try
    {
        capture::ReadFitsFrame(stream, frame);
    }
    catch (const platform::Exception&)
    {
    }
    return 0;
}
