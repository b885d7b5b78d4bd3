// ReadPoFile on arbitrary bytes: any input gives tables, never a crash.
#include "capture/toolkit/core/uLang.h"

#include <cstddef>
#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    capture::TPoTable table, reverse;
    capture::ReadPoFile(in, table, &reverse);
    for (const auto& [key, value] : table)
        if (key.empty() || value.empty())
            __builtin_trap();
    return 0;
}
