// The codecs of XISF data blocks: our LZ4 block codec, the byte shuffling of multi-byte samples
// (SSE2 where the processor has it) and zlib through the system library. The XISF reader and
// writer in OrvoXisf.cpp call them.

#include "framework/image/OrvoXisfCodecs.h"

#include "framework/image/OrvoXisf.h"
#include "platform/classlib/Exception.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace framework
{

namespace
{

// ---- LZ4 ----------------------------------------------------------------------------------

constexpr size_t kLz4HashEntries = 16384;
constexpr uint32_t kLz4HashMultiplier = 2654435761u;
constexpr size_t kLz4MaxOffset = 65535;
// No match starts within the last 11 bytes and none reaches into the last 5.
constexpr size_t kLz4MatchStartMargin = 12;
constexpr size_t kLz4LastLiterals = 5;

void PutLz4Length(std::vector<uint8_t>& out, size_t remainder)
{
    while (remainder >= 255)
    {
        out.push_back(255);
        remainder -= 255;
    }
    out.push_back(uint8_t(remainder));
}

// One sequence: token, literal count extension, literals, and for matchLength > 0 the offset
// and the match length extension.
void PutLz4Sequence(std::vector<uint8_t>& out, const uint8_t* literals, size_t literalCount, size_t offset,
                    size_t matchLength)
{
    uint8_t token = literalCount < 15 ? uint8_t(literalCount << 4) : 0xF0;
    if (matchLength > 0)
        token |= matchLength < 19 ? uint8_t(matchLength - 4) : 15;
    out.push_back(token);
    if (literalCount >= 15)
        PutLz4Length(out, literalCount - 15);
    out.insert(out.end(), literals, literals + literalCount);
    if (matchLength == 0)
        return;
    out.push_back(uint8_t(offset & 0xFF));
    out.push_back(uint8_t(offset >> 8));
    if (matchLength >= 19)
        PutLz4Length(out, matchLength - 19);
}

// Adds the extension bytes of a length whose nibble was 15; false when the input ends first.
bool ReadLz4Length(const uint8_t*& p, const uint8_t* end, size_t& length)
{
    for (;;)
    {
        if (p == end)
            return false;
        const uint8_t b = *p++;
        length += b;
        if (b != 255)
            return true;
    }
}

// out[i] = out[i - distance] for i in [0, length), so an overlapping match repeats its pattern.
// Exact: writes nothing past the match (the tail of the block).
void CopyLz4Match(uint8_t* out, size_t distance, size_t length)
{
    const uint8_t* src = out - distance;
    if (distance >= length)
    {
        std::memcpy(out, src, length);
        return;
    }
    if (distance == 1)
    {
        std::memset(out, src[0], length);
        return;
    }
    // Each chunk of `distance` bytes reads only bytes written before it.
    size_t done = 0;
    while (done < length)
    {
        const size_t chunk = std::min(distance, length - done);
        std::memcpy(out + done, src + done, chunk);
        done += chunk;
    }
}

// The wide copies below may write up to 31 bytes past what they must; callers keep that much
// room in the output. The copies a sequence makes are forced inline: a call per match costs
// more than the copy. Each chunk reads only bytes written before it, so overlapping matches
// repeat their pattern as the format defines.
// Copies `length` bytes (rounded up to a whole step) in steps of Step bytes. One step never
// overlaps itself: its source lies Step or more bytes back (or in the input).
template <size_t Step> inline void CopySteps(uint8_t* out, const uint8_t* src, size_t length)
{
    uint8_t* const stop = out + length;
    do
    {
        std::memcpy(out, src, Step);
        out += Step;
        src += Step;
    } while (out < stop);
}

uint64_t LoadLe64(const uint8_t* p)
{
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(&v, p, 8);
    else
        for (size_t i = 0; i < 8; ++i)
            v |= uint64_t(p[i]) << (8 * i);
    return v;
}

void StoreLe64(uint8_t* p, uint64_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(p, &v, 8);
    else
        for (size_t i = 0; i < 8; ++i)
            p[i] = uint8_t(v >> (8 * i));
}

// A match at a distance d of 1..7 repeats its d source bytes. They are spread over a 64-bit word
// in registers (byte i = source byte i mod d), and every 8-byte chunk of the match is that word
// turned to its phase (8 j mod d), so no load reads output this match has just stored: such a
// load, half over a store in flight, would wait for the store to finish.
struct TLz4NearTable
{
    uint64_t spread[8];  // d copies of the low byte lanes: 1 + 2^(8d) + 2^(16d) + ...
    uint8_t right[8][8]; // for chunk j, whose phase is q = (8 j) mod d: 8 q
    uint8_t left[8][8];  // 8 (d - q)
    uint64_t high[8][8]; // the lanes 8 - q .. 7 that the left shift supplies (none for q = 0)
};

constexpr TLz4NearTable kLz4Near = []
{
    TLz4NearTable t{};
    for (unsigned d = 1; d < 8; ++d)
    {
        for (unsigned k = 0; k * d < 8; ++k)
            t.spread[d] |= uint64_t(1) << (8 * d * k);
        for (unsigned j = 0; j < 8; ++j)
        {
            const unsigned q = (8 * j) % d;
            t.right[d][j] = uint8_t(8 * q);
            t.left[d][j] = uint8_t(8 * (d - q));
            t.high[d][j] = q == 0 ? 0 : ~uint64_t(0) << (8 * (8 - q));
        }
    }
    return t;
}();

// The pattern word of a match at distance 1..7: reads the 8 bytes from out - distance, of which
// only the first `distance` (already written) count.
inline uint64_t Lz4NearPattern(const uint8_t* out, size_t distance)
{
    const uint64_t source = LoadLe64(out - distance) & (~uint64_t(0) >> (8 * (8 - distance)));
    return source * kLz4Near.spread[distance];
}

// Chunk j (j < 8) of the pattern, bytes 8 j .. 8 j + 7 of the match.
inline uint64_t Lz4NearChunk(uint64_t pattern, size_t distance, size_t j)
{
    return (pattern >> kLz4Near.right[distance][j]) |
           ((pattern << kLz4Near.left[distance][j]) & kLz4Near.high[distance][j]);
}

// A short match (at most 18 bytes) at a distance of 1..7: three chunks, 24 bytes written.
[[gnu::always_inline]] inline void CopyLz4NearShort(uint8_t* out, size_t distance)
{
    const uint64_t pattern = Lz4NearPattern(out, distance);
    StoreLe64(out, pattern);
    StoreLe64(out + 8, Lz4NearChunk(pattern, distance, 1));
    StoreLe64(out + 16, Lz4NearChunk(pattern, distance, 2));
}

// Any match at a distance of 1..7, in 8-byte chunks (at most length + 7 bytes written; 1, 2 and 4
// at most length + 31). The chunks' phases repeat every `distance` chunks, so k counts chunks
// modulo the distance.
[[gnu::always_inline]] inline void CopyLz4Near(uint8_t* out, size_t distance, size_t length)
{
    const uint64_t pattern = Lz4NearPattern(out, distance);
    if ((distance & (distance - 1)) == 0)
    {
        // Distances 1, 2 and 4 (runs in shuffled samples): every chunk is the pattern itself,
        // stored 32 bytes a step (at most length + 31 bytes).
#if defined(__SSE2__)
        const __m128i wide = _mm_set1_epi64x(int64_t(pattern));
        for (size_t i = 0; i < length; i += 32)
        {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), wide);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), wide);
        }
#else
        for (size_t i = 0; i < length; i += 8)
            StoreLe64(out + i, pattern);
#endif
        return;
    }
    size_t k = 0;
    for (size_t i = 0; i < length; i += 8)
    {
        StoreLe64(out + i, Lz4NearChunk(pattern, distance, k));
        k = k + 1 == distance ? 0 : k + 1;
    }
}

// A match with at least length + 32 bytes of room after it in the output.
[[gnu::always_inline]] inline void CopyLz4MatchWide(uint8_t* out, size_t distance, size_t length)
{
    if (distance >= 32)
        CopySteps<32>(out, out - distance, length);
    else if (distance >= 16)
        CopySteps<16>(out, out - distance, length);
    else if (distance >= 8)
        CopySteps<8>(out, out - distance, length);
    else
        CopyLz4Near(out, distance, length);
}

} // namespace

// ---- LZ4 block codec --------------------------------------------------------------------------

void Lz4CompressBlock(std::vector<uint8_t>& Out, const std::vector<uint8_t>& Data)
{
    const size_t n = Data.size();
    const uint8_t* d = Data.data();
    std::vector<uint8_t> out;
    out.reserve(n / 2 + 64);
    std::vector<int64_t> table(kLz4HashEntries, -1);
    size_t k = 0;
    size_t anchor = 0;
    while (k + kLz4MatchStartMargin <= n)
    {
        const uint32_t v = LoadLe32(d + k);
        const uint32_t h = (v * kLz4HashMultiplier) >> 18;
        const int64_t c = table[h];
        table[h] = int64_t(k);
        if (c >= 0 && k - size_t(c) <= kLz4MaxOffset && LoadLe32(d + c) == v)
        {
            size_t length = 4;
            while (k + length < n - kLz4LastLiterals && d[size_t(c) + length] == d[k + length])
                ++length;
            PutLz4Sequence(out, d + anchor, k - anchor, k - size_t(c), length);
            k += length;
            anchor = k;
        }
        else
            ++k;
    }
    PutLz4Sequence(out, d + anchor, n - anchor, 0, 0);
    Out = std::move(out);
}

namespace
{

// Margins of the fast loop: while a sequence starts with this much input and output left, its
// short literals and short match move in fixed chunks without a bounds test per chunk, and one
// test per longer run covers all of its chunks and their overshoot.
constexpr size_t kLz4FastInput = 32;
constexpr size_t kLz4FastOutput = 64;
// Literal runs up to this length are copied as one fixed 64-byte block (no loop to mispredict);
// longer ones in 64-byte steps inside the room the run's test gave: for the runs of a few
// kilobytes of incompressible samples this beats memcpy, whose call and alignment work cost about
// 8 % there.
constexpr size_t kLz4BlockLiterals = 64;

// The tail of a block, sequence by sequence with every copy exact or checked for room.
bool Lz4DecodeTail(const uint8_t* p, const uint8_t* const end, uint8_t* const out, size_t o, const size_t outSize)
{
    while (p < end)
    {
        const uint8_t token = *p++;
        size_t literals = token >> 4;
        if (literals == 15 && !ReadLz4Length(p, end, literals))
            return false;
        if (size_t(end - p) < literals || outSize - o < literals)
            return false;
        if (literals > 0)
            std::memcpy(out + o, p, literals);
        p += literals;
        o += literals;
        if (p == end)
            break;
        if (end - p < 2)
            return false;
        const size_t distance = size_t(p[0]) | size_t(p[1]) << 8;
        p += 2;
        if (distance == 0 || distance > o)
            return false;
        size_t length = token & 15;
        if (length == 15 && !ReadLz4Length(p, end, length))
            return false;
        length += 4;
        if (outSize - o < length)
            return false;
        if (outSize - o >= length + 32)
            CopyLz4MatchWide(out + o, distance, length);
        else
            CopyLz4Match(out + o, distance, length);
        o += length;
    }
    return o == outSize;
}

// The match of a sequence in the fast loop, its offset at `offset`, its output at `match`. True
// with p and o moved past the sequence; false when the block is damaged (`damaged` set) or the
// match is too long for the margins (p and o left at the sequence's token for the checked tail).
[[gnu::always_inline]] inline bool Lz4FastMatch(unsigned token, const uint8_t* offset, uint8_t* match,
                                                const uint8_t*& p, uint8_t*& o, const uint8_t* end, uint8_t* out,
                                                uint8_t* oend, bool& damaged)
{
    const size_t distance = size_t(offset[0]) | size_t(offset[1]) << 8;
    // One test for both a distance of 0 and one before the start of the output.
    if (distance - 1 >= size_t(match - out))
    {
        damaged = true;
        return false;
    }
    size_t length = token & 15;
    const uint8_t* const from = match - distance;
    if (length < 15)
    {
        // At most 18 bytes: 8 + 8 + 2 at distances of 8 and more, each chunk reading only
        // bytes already written. Stores no wider than the match keep later matches' loads,
        // which read this region soon after, from straddling a wide store in flight.
        if (distance >= 8)
        {
            std::memcpy(match, from, 8);
            std::memcpy(match + 8, from + 8, 8);
            std::memcpy(match + 16, from + 16, 2);
        }
        else
            CopyLz4NearShort(match, distance);
        p = offset + 2;
        o = match + length + 4;
        return true;
    }
    const uint8_t* q = offset + 2;
    if (!ReadLz4Length(q, end, length))
    {
        damaged = true;
        return false;
    }
    length += 4;
    if (length + 32 > size_t(oend - match))
        return false;
    CopyLz4MatchWide(match, distance, length);
    p = q;
    o = match + length;
    return true;
}

// A whole sequence in the fast loop, as Lz4FastMatch.
[[gnu::always_inline]] inline bool Lz4FastSequence(unsigned token, const uint8_t*& p, uint8_t*& o, const uint8_t* end,
                                                   uint8_t* out, uint8_t* oend, bool& damaged)
{
    size_t literals = token >> 4;
    const uint8_t* offset;
    if (literals < 15)
    {
        std::memcpy(o, p + 1, 16);
        offset = p + 1 + literals;
    }
    else
    {
        const uint8_t* q = p + 1;
        if (!ReadLz4Length(q, end, literals))
        {
            damaged = true;
            return false;
        }
        // Room for the 64-byte block and the offset after the literals, and 64 output bytes
        // after them for a short match.
        if (literals + 64 > size_t(end - q) || literals + 64 > size_t(oend - o))
            return false;
        if (literals <= kLz4BlockLiterals)
            std::memcpy(o, q, kLz4BlockLiterals);
        else
            CopySteps<64>(o, q, literals);
        offset = q + literals;
    }
    return Lz4FastMatch(token, offset, o + literals, p, o, end, out, oend, damaged);
}

} // namespace

bool Lz4DecodeBytes(const uint8_t* src, size_t count, uint8_t* out, size_t outSize)
{
    if (count == 0)
        return false;
    const uint8_t* p = src;
    const uint8_t* const end = src + count;
    uint8_t* o = out;
    uint8_t* const oend = out + outSize;
    bool damaged = false;
    // Every sequence of the fast loop starts with kLz4FastInput bytes of input and kLz4FastOutput
    // bytes of output left. Short literals (< 15) then have 16 bytes to read and write, and a
    // match of the same sequence is never the block's last literals, so its offset can be read.
    // A run too long for its margin leaves p and o at that sequence's token for the checked tail.
    if (count >= kLz4FastInput && outSize >= kLz4FastOutput)
    {
        const uint8_t* const pLimit = end - kLz4FastInput;
        uint8_t* const oLimit = oend - kLz4FastOutput;
        unsigned previous = 0xF0; // the last token, or any token with literals
        while (p <= pLimit && o <= oLimit)
        {
            const unsigned token = *p;
            if ((previous | token) >= 16)
            {
                if (!Lz4FastSequence(token, p, o, end, out, oend, damaged))
                    break;
                previous = token;
                continue;
            }
            // The second sequence in a row without literals (text, the high bytes of shuffled
            // samples). While such sequences last, the next token lies 3 bytes on and its read
            // need not wait for this token's value, which a literal count would make it do.
            // Entering only after two of them keeps data whose literal counts are often but
            // randomly 0 (noisy samples) on the general path, without mispredicted switches.
            bool going;
            do
                going = Lz4FastMatch(*p, p + 1, o, p, o, end, out, oend, damaged);
            while (going && p <= pLimit && o <= oLimit && *p < 16);
            if (!going)
                break;
            previous = 0xF0;
        }
        if (damaged)
            return false;
    }
    return Lz4DecodeTail(p, end, out, size_t(o - out), outSize);
}

// The exact output length of an LZ4 block, walked without writing anything: the same checks as
// Lz4DecodeBytes (every length inside the input, every match inside what came before it), so a
// block that passes decodes completely. -1 for a malformed block or one longer than `limit`.
int64_t Lz4DecodedLength(const uint8_t* src, size_t count, size_t limit)
{
    if (count == 0)
        return -1;
    const uint8_t* p = src;
    const uint8_t* const end = src + count;
    size_t o = 0;
    while (p < end)
    {
        const uint8_t token = *p++;
        size_t literals = token >> 4;
        if (literals == 15 && !ReadLz4Length(p, end, literals))
            return -1;
        if (size_t(end - p) < literals || limit - o < literals)
            return -1;
        p += literals;
        o += literals;
        if (p == end)
            break;
        if (end - p < 2)
            return -1;
        const size_t distance = size_t(p[0]) | size_t(p[1]) << 8;
        p += 2;
        if (distance == 0 || distance > o)
            return -1;
        size_t length = token & 15;
        if (length == 15 && !ReadLz4Length(p, end, length))
            return -1;
        length += 4;
        if (limit - o < length)
            return -1;
        o += length;
    }
    return int64_t(o);
}

// Inflates a zlib stream onto the end of `out`, which grows in steps as data arrives, so a
// stream that ends early has cost only what it produced; true when exactly `expected` bytes came.
bool ZlibInflateAppend(const uint8_t* data, size_t count, std::vector<uint8_t>& out, size_t expected)
{
    if (expected == 0)
        return true;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return false;
    constexpr size_t kSlice = size_t(1) << 30; // zlib counts in 32 bits
    constexpr size_t kFirstStep = size_t(1) << 20;
    const size_t start = out.size();
    size_t fed = 0;
    size_t produced = 0;
    int rc = Z_OK;
    while (produced < expected && rc == Z_OK)
    {
        if (zs.avail_in == 0 && fed < count)
        {
            zs.next_in = const_cast<Bytef*>(data + fed);
            zs.avail_in = uInt(std::min(kSlice, count - fed));
            fed += zs.avail_in;
        }
        if (out.size() == start + produced)
        {
            const size_t step = std::min({expected - produced, std::max(kFirstStep, produced), kSlice});
            out.resize(out.size() + step);
        }
        zs.next_out = out.data() + start + produced;
        zs.avail_out = uInt(out.size() - start - produced);
        const uInt before = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        produced += before - zs.avail_out;
        if (before == zs.avail_out && zs.avail_in == 0 && fed == count)
            break; // no input left and nothing produced
    }
    inflateEnd(&zs);
    out.resize(start + produced);
    return produced == expected;
}

bool Lz4DecompressBlock(const std::vector<uint8_t>& Src, int32_t Pos, int32_t Count, std::vector<uint8_t>& Out,
                        int32_t OutSize)
{
    if (OutSize > 0 && Out.size() < size_t(OutSize))
        Out.resize(size_t(OutSize));
    if (Count <= 0 || Pos < 0 || OutSize < 0 || int64_t(Pos) + Count > int64_t(Src.size()))
        return false;
    return Lz4DecodeBytes(Src.data() + Pos, size_t(Count), Out.data(), size_t(OutSize));
}

// ---- byte shuffling -------------------------------------------------------------------------

namespace
{

// Shuffle and unshuffle with the item size known to the compiler (the common 2, 4 and 8), so the
// inner loop over an item's bytes unrolls and the outer one vectorises.
#if defined(__SSE2__)
// The even and the odd bytes of the 32 bytes a, b.
void SplitBytes(__m128i a, __m128i b, __m128i& even, __m128i& odd)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}

// 16 items at a time, split into their N byte streams by rounds of even/odd separation.
template <size_t N> size_t ShuffleBlocks(const uint8_t* src, uint8_t* out, size_t items)
{
    const auto load = [src](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)); };
    const auto store = [out, items](size_t j, size_t k, __m128i v)
    { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * items + k), v); };
    // The low 8 bytes of v to stream j, the high 8 to stream i.
    const auto storeHalves = [out, items](size_t j, size_t i, size_t k, __m128i v)
    {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j * items + k), v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i * items + k), _mm_unpackhi_epi64(v, v));
    };
    size_t k = 0;
    for (; k + 16 <= items; k += 16)
    {
        const size_t at = N * k;
        if constexpr (N == 2)
        {
            __m128i s0, s1;
            SplitBytes(load(at), load(at + 16), s0, s1);
            store(0, k, s0);
            store(1, k, s1);
        }
        else if constexpr (N == 4)
        {
            __m128i e0, o0, e1, o1, s[4];
            SplitBytes(load(at), load(at + 16), e0, o0);      // bytes 0, 2 / 1, 3 of items 0-7
            SplitBytes(load(at + 32), load(at + 48), e1, o1); // the same of items 8-15
            SplitBytes(e0, e1, s[0], s[2]);
            SplitBytes(o0, o1, s[1], s[3]);
            for (size_t j = 0; j < 4; ++j)
                store(j, k, s[j]);
        }
        else
        {
            // Two rounds of 8 items each: 8 bytes per stream and round, few registers live, so
            // nothing spills (16 blocks at once would need 16 registers and SSE2 has no more).
            for (size_t half = 0; half < 2; ++half)
            {
                const size_t from = at + 64 * half;
                __m128i e01, o01, e23, o23, ee, eo, oe, oo, s02, s46, s13, s57;
                SplitBytes(load(from), load(from + 16), e01, o01);      // bytes 0 2 4 6 / 1 3 5 7
                SplitBytes(load(from + 32), load(from + 48), e23, o23); // the same of items 4-7
                SplitBytes(e01, e23, ee, eo);                           // bytes 0 4 / 2 6
                SplitBytes(o01, o23, oe, oo);                           // bytes 1 5 / 3 7
                SplitBytes(ee, eo, s02, s46);                           // streams 0 | 2 and 4 | 6 in the halves of each
                SplitBytes(oe, oo, s13, s57);                           // streams 1 | 3 and 5 | 7
                const size_t to = k + 8 * half;
                storeHalves(0, 2, to, s02);
                storeHalves(4, 6, to, s46);
                storeHalves(1, 3, to, s13);
                storeHalves(5, 7, to, s57);
            }
        }
    }
    return k;
}
#else
template <size_t N> size_t ShuffleBlocks(const uint8_t*, uint8_t*, size_t)
{
    return 0;
}
#endif

template <size_t N> void ShuffleItems(const uint8_t* src, uint8_t* out, size_t items)
{
    for (size_t k = ShuffleBlocks<N>(src, out, items); k < items; ++k)
        for (size_t j = 0; j < N; ++j)
            out[j * items + k] = src[k * N + j];
}

template <size_t N> void UnshuffleScalar(const uint8_t* src, uint8_t* out, size_t items, size_t from)
{
    for (size_t k = from; k < items; ++k)
        for (size_t j = 0; j < N; ++j)
            out[k * N + j] = src[j * items + k];
}

#if defined(__SSE2__)
// 16 items at a time: the N streams' next 16 bytes are interleaved by rounds of byte, word and
// double-word unpacking (every x86-64 processor has SSE2).
template <size_t N> size_t UnshuffleBlocks(const uint8_t* src, uint8_t* out, size_t items)
{
    const auto load = [src, items](size_t j, size_t k)
    { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j * items + k)); };
    const auto loadHalf = [src, items](size_t j, size_t k)
    { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + j * items + k)); };
    const auto store = [out](size_t at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v); };
    size_t k = 0;
    for (; k + 16 <= items; k += 16)
    {
        if constexpr (N == 2)
        {
            const __m128i a = load(0, k), b = load(1, k);
            store(2 * k, _mm_unpacklo_epi8(a, b));
            store(2 * k + 16, _mm_unpackhi_epi8(a, b));
        }
        else if constexpr (N == 4)
        {
            const __m128i a = load(0, k), b = load(1, k), c = load(2, k), d = load(3, k);
            const __m128i abLo = _mm_unpacklo_epi8(a, b), abHi = _mm_unpackhi_epi8(a, b);
            const __m128i cdLo = _mm_unpacklo_epi8(c, d), cdHi = _mm_unpackhi_epi8(c, d);
            store(4 * k, _mm_unpacklo_epi16(abLo, cdLo));
            store(4 * k + 16, _mm_unpackhi_epi16(abLo, cdLo));
            store(4 * k + 32, _mm_unpacklo_epi16(abHi, cdHi));
            store(4 * k + 48, _mm_unpackhi_epi16(abHi, cdHi));
        }
        else
        {
            // Two rounds of 8 items: 8-byte loads keep few registers live (16 streams' blocks at
            // once would spill, SSE2 has 16 registers).
            for (size_t half = 0; half < 2; ++half)
            {
                const size_t at = k + 8 * half;
                const __m128i p01 = _mm_unpacklo_epi8(loadHalf(0, at), loadHalf(1, at));
                const __m128i p23 = _mm_unpacklo_epi8(loadHalf(2, at), loadHalf(3, at));
                const __m128i p45 = _mm_unpacklo_epi8(loadHalf(4, at), loadHalf(5, at));
                const __m128i p67 = _mm_unpacklo_epi8(loadHalf(6, at), loadHalf(7, at));
                const __m128i q0 = _mm_unpacklo_epi16(p01, p23), q1 = _mm_unpackhi_epi16(p01, p23);
                const __m128i q2 = _mm_unpacklo_epi16(p45, p67), q3 = _mm_unpackhi_epi16(p45, p67);
                store(8 * at, _mm_unpacklo_epi32(q0, q2));
                store(8 * at + 16, _mm_unpackhi_epi32(q0, q2));
                store(8 * at + 32, _mm_unpacklo_epi32(q1, q3));
                store(8 * at + 48, _mm_unpackhi_epi32(q1, q3));
            }
        }
    }
    return k;
}
#else
template <size_t N> size_t UnshuffleBlocks(const uint8_t*, uint8_t*, size_t)
{
    return 0;
}
#endif

template <size_t N> void UnshuffleItems(const uint8_t* src, uint8_t* out, size_t items)
{
    UnshuffleScalar<N>(src, out, items, UnshuffleBlocks<N>(src, out, items));
}

void ShuffleAny(const uint8_t* src, uint8_t* out, size_t items, size_t item)
{
    for (size_t k = 0; k < items; ++k)
        for (size_t j = 0; j < item; ++j)
            out[j * items + k] = src[k * item + j];
}

void UnshuffleAny(const uint8_t* src, uint8_t* out, size_t items, size_t item)
{
    for (size_t k = 0; k < items; ++k)
        for (size_t j = 0; j < item; ++j)
            out[k * item + j] = src[j * items + k];
}

} // namespace

namespace
{

// Runs a byte permutation of whole items from Src into Out; the bytes after the last whole item
// stay as they are. Out's own storage is reused when it is not the source, so repeated calls
// on buffers of one size neither allocate nor clear memory first.
template <class Permute>
void PermuteItems(std::vector<uint8_t>& Out, const std::vector<uint8_t>& Src, size_t item, Permute permute)
{
    const size_t whole = Src.size() / item * item;
    const auto run = [&](uint8_t* out)
    {
        permute(Src.data(), out, Src.size() / item);
        std::copy(Src.begin() + std::ptrdiff_t(whole), Src.end(), out + whole);
    };
    if (&Out == &Src)
    {
        std::vector<uint8_t> out(Src.size());
        run(out.data());
        Out = std::move(out);
        return;
    }
    Out.resize(Src.size());
    run(Out.data());
}

} // namespace

void ByteShuffle(std::vector<uint8_t>& Out, const std::vector<uint8_t>& Src, int32_t ItemSize)
{
    if (ItemSize <= 1 || Src.empty())
    {
        Out = Src;
        return;
    }
    const size_t item = size_t(ItemSize);
    // Item by item: the reads run forward, the writes go to `item` forward streams.
    PermuteItems(Out, Src, item,
                 [item](const uint8_t* src, uint8_t* out, size_t items)
                 {
                     switch (item)
                     {
                     case 2:
                         return ShuffleItems<2>(src, out, items);
                     case 4:
                         return ShuffleItems<4>(src, out, items);
                     case 8:
                         return ShuffleItems<8>(src, out, items);
                     default:
                         return ShuffleAny(src, out, items, item);
                     }
                 });
}

void ByteUnshuffle(std::vector<uint8_t>& Out, const std::vector<uint8_t>& Src, int32_t ItemSize)
{
    if (ItemSize <= 1 || Src.empty())
    {
        Out = Src;
        return;
    }
    const size_t item = size_t(ItemSize);
    PermuteItems(Out, Src, item,
                 [item](const uint8_t* src, uint8_t* out, size_t items)
                 {
                     switch (item)
                     {
                     case 2:
                         return UnshuffleItems<2>(src, out, items);
                     case 4:
                         return UnshuffleItems<4>(src, out, items);
                     case 8:
                         return UnshuffleItems<8>(src, out, items);
                     default:
                         return UnshuffleAny(src, out, items, item);
                     }
                 });
}

// ---- zlib -----------------------------------------------------------------------------------

void ZlibCompressBytes(std::vector<uint8_t>& Out, const std::vector<uint8_t>& Data)
{
    uLongf length = compressBound(uLong(Data.size()));
    std::vector<uint8_t> out(length);
    const int rc = compress2(out.data(), &length, Data.data(), uLong(Data.size()), Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK)
        throw platform::Exception(std::string("zlib compression failed: ") + zError(rc));
    out.resize(length);
    Out = std::move(out);
}

bool ZlibInflateBytes(const uint8_t* data, size_t count, uint8_t* out, size_t outSize)
{
    if (outSize == 0)
        return true;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return false;
    // zlib counts in 32 bits: feed and drain in slices.
    constexpr size_t kSlice = size_t(1) << 30;
    size_t fed = 0;
    size_t produced = 0;
    for (;;)
    {
        if (zs.avail_in == 0 && fed < count)
        {
            zs.next_in = const_cast<Bytef*>(data + fed);
            zs.avail_in = uInt(std::min(kSlice, count - fed));
            fed += zs.avail_in;
        }
        zs.next_out = out + produced;
        zs.avail_out = uInt(std::min(kSlice, outSize - produced));
        const uInt before = zs.avail_out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        produced += before - zs.avail_out;
        if (produced == outSize || rc != Z_OK)
            break;
    }
    inflateEnd(&zs);
    return produced == outSize;
}

bool ZlibDecompressBytes(const std::vector<uint8_t>& Data, int32_t Size, std::vector<uint8_t>& Out)
{
    if (Size < 0)
        return false;
    Out.assign(size_t(Size), 0);
    try
    {
        return ZlibInflateBytes(Data.data(), Data.size(), Out.data(), Out.size());
    }
    catch (...)
    {
        return false;
    }
}

} // namespace framework
