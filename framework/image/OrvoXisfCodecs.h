#pragma once
// What the XISF reader takes from the codecs beyond their public entry points in OrvoXisf.h.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace framework
{

inline uint32_t LoadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The exact output length of an LZ4 block, walked without writing anything: the same checks as
// Lz4DecodeBytes, so a block that passes decodes completely. -1 for a malformed block or one
// longer than `limit`.
int64_t Lz4DecodedLength(const uint8_t* src, size_t count, size_t limit);
// Inflates a zlib stream onto the end of `out`; true when it gave exactly `expected` bytes.
bool ZlibInflateAppend(const uint8_t* data, size_t count, std::vector<uint8_t>& out, size_t expected);

} // namespace framework
