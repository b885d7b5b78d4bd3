// The live-stack state reader over arbitrary bytes: every damaged file must end in the reader's
// error (never a crash, an overrun or an allocation larger than the file).

#include "capture/stacking/uLiveStack.h"
#include "platform/classlib/Exception.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    capture::TStackState state;
    try
    {
        capture::DecodeStackState(bytes, state);
    }
    catch (const platform::Exception&)
    {
    }
    return 0;
}
