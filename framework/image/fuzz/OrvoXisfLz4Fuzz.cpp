// libFuzzer target: the LZ4 block decoder on arbitrary blocks, and the compressor's round trip.
// Input: 3 bytes of output size (little-endian, taken modulo 256 KiB), then the block; a block that
// liblz4 decodes too must give its bytes. Every input is also compressed with our compressor and
// must come back unchanged from our decoder and from liblz4; the byte shuffle must invert for
// every item size.

#include "framework/image/OrvoXisf.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <lz4.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using Bytes = std::vector<uint8_t>;
    if (size >= 3)
    {
        const int32_t outSize = int32_t(data[0] | data[1] << 8 | data[2] << 16) % (1 << 18);
        const Bytes block(data + 3, data + size);
        Bytes out;
        const bool ok = framework::Lz4DecompressBlock(block, 0, int32_t(block.size()), out, outSize);
        if (out.size() < size_t(outSize))
            std::abort();
        // liblz4 as the peer: a block that both decoders accept gives both the same bytes.
        if (ok && !block.empty())
        {
            Bytes peer(size_t(outSize) + 1);
            const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                              reinterpret_cast<char*>(peer.data()), int(block.size()), outSize);
            if (n == outSize && !std::equal(out.begin(), out.begin() + outSize, peer.begin()))
                std::abort();
        }
    }

    const Bytes input(data, data + size);
    Bytes packed;
    framework::Lz4CompressBlock(packed, input);
    Bytes ours;
    if (!framework::Lz4DecompressBlock(packed, 0, int32_t(packed.size()), ours, int32_t(size)) || ours != input)
        std::abort();
    Bytes peer(size + 1);
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                                      reinterpret_cast<char*>(peer.data()), int(packed.size()), int(size));
    if (n != int(size) || !std::equal(input.begin(), input.end(), peer.begin()))
        std::abort();

    const int32_t item = size > 0 ? int32_t(data[0] % 9) : 2;
    Bytes shuffled;
    Bytes back;
    framework::ByteShuffle(shuffled, input, item);
    framework::ByteUnshuffle(back, shuffled, item);
    if (back != input)
        std::abort();
    return 0;
}
