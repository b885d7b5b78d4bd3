// LZ4 block codec, byte shuffling and zlib wrappers of the XISF unit, checked against the byte
// examples of the format and against liblz4 and zlib as peers.

#include "framework/image/OrvoXisf.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

using namespace framework;
using Bytes = std::vector<uint8_t>;

namespace
{

Bytes Zeros(size_t n)
{
    return Bytes(n, 0);
}

Bytes RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = uint8_t(rng());
    return b;
}

// Text-like data with many repeats at short and long distances.
Bytes Repetitive(size_t n, uint32_t seed)
{
    static const char* const kWords[] = {"mirror ", "fringe ", "zernike ", "pupil ", "wavefront ", "\r\n", "  "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n)
    {
        const std::string w = kWords[rng() % 7];
        b.insert(b.end(), w.begin(), w.end());
    }
    b.resize(n);
    return b;
}

// 16-bit samples of a smooth image with noise: what the XISF writer compresses.
Bytes SampleLike(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (size_t i = 0; i + 1 < n; i += 2)
    {
        const uint16_t v = uint16_t(1000 + (i / 2) % 300 + rng() % 4);
        b[i] = uint8_t(v);
        b[i + 1] = uint8_t(v >> 8);
    }
    return b;
}

// Repeats at exactly the largest distance a match may reach, and one beyond it.
Bytes FarRepeats(size_t distance)
{
    Bytes head = RandomBytes(64, 7);
    Bytes b = head;
    // Zeros between them: one long match, so no position of the gap displaces the head's entry.
    b.insert(b.end(), distance - head.size(), 0);
    b.insert(b.end(), head.begin(), head.end());
    const Bytes tail = RandomBytes(40, 9);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

struct TDataSet
{
    std::string name;
    Bytes data;
};

// Runs of every period 1..9 and of lengths 4..40, between random bytes: the matches of short
// distance, overlapping their own output, at every length.
Bytes PeriodicRuns(uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b;
    for (size_t period = 1; period <= 9; ++period)
        for (size_t length = 4; length <= 40; ++length)
        {
            for (size_t i = 0; i < 6; ++i)
                b.push_back(uint8_t(rng()));
            const size_t start = b.size();
            for (size_t i = 0; i < period; ++i)
                b.push_back(uint8_t(rng()));
            for (size_t i = 0; i < length; ++i)
                b.push_back(b[start + i % period]);
        }
    b.resize(b.size() + 16, 0x55);
    return b;
}

std::vector<TDataSet> DataSets()
{
    std::vector<TDataSet> sets = {
        {"empty", {}},
        {"one byte", {42}},
        {"zeros 13", Zeros(13)},
        {"zeros 64k+300", Zeros(65536 + 300)},
        {"random 1M", RandomBytes(1 << 20, 1)},
        {"random 100", RandomBytes(100, 2)},
        {"repetitive 300k", Repetitive(300000, 3)},
        {"samples 256k", SampleLike(256 * 1024, 4)},
        {"repeat at 65535", FarRepeats(65535)},
        {"repeat at 65536", FarRepeats(65536)},
        {"periodic runs", PeriodicRuns(6)},
    };
    for (size_t n = 2; n <= 40; ++n)
        sets.push_back({"repetitive " + std::to_string(n), Repetitive(n, uint32_t(n))});
    return sets;
}

Bytes Compress(const Bytes& data)
{
    Bytes out;
    Lz4CompressBlock(out, data);
    return out;
}

Bytes LibLz4Compress(const Bytes& data, int level)
{
    Bytes out(size_t(LZ4_compressBound(int(data.size()))));
    // liblz4's HC path reads through the source pointer even for an empty input.
    static const char kNothing = 0;
    const char* src = data.empty() ? &kNothing : reinterpret_cast<const char*>(data.data());
    char* dst = reinterpret_cast<char*>(out.data());
    const int n = level == 0 ? LZ4_compress_default(src, dst, int(data.size()), int(out.size()))
                             : LZ4_compress_HC(src, dst, int(data.size()), int(out.size()), level);
    out.resize(size_t(n > 0 ? n : 0));
    return out;
}

// Hand-made blocks: one sequence (token, extensions, literals, offset), or the last literals.
void PutLength(Bytes& block, size_t remainder)
{
    for (; remainder >= 255; remainder -= 255)
        block.push_back(255);
    block.push_back(uint8_t(remainder));
}

void PutSequence(Bytes& block, const Bytes& literals, size_t distance, size_t length)
{
    const size_t lit = literals.size();
    block.push_back(uint8_t((lit < 15 ? lit : 15) << 4 | (length - 4 < 15 ? length - 4 : 15)));
    if (lit >= 15)
        PutLength(block, lit - 15);
    block.insert(block.end(), literals.begin(), literals.end());
    block.push_back(uint8_t(distance));
    block.push_back(uint8_t(distance >> 8));
    if (length - 4 >= 15)
        PutLength(block, length - 19);
}

void PutLastLiterals(Bytes& block, const Bytes& literals)
{
    const size_t lit = literals.size();
    block.push_back(uint8_t((lit < 15 ? lit : 15) << 4));
    if (lit >= 15)
        PutLength(block, lit - 15);
    block.insert(block.end(), literals.begin(), literals.end());
}

} // namespace

// The byte examples of the block format.
TEST(XisfLz4Compress, WritesTheFormatsByteExamples)
{
    Bytes twelve = {'a', 'b', 'c', 'd', 'e', 'f', 'a', 'b', 'c', 'd', 'e', 'f'};
    Bytes twelveBlock = {0xC0};
    twelveBlock.insert(twelveBlock.end(), twelve.begin(), twelve.end());
    const Bytes literals270 = RandomBytes(270, 11);
    Bytes block270 = {0xF0, 0xFF, 0x00};
    block270.insert(block270.end(), literals270.begin(), literals270.end());

    const struct
    {
        const char* what;
        Bytes input;
        Bytes block;
    } cases[] = {
        {"empty input", {}, {0x00}},
        {"12 bytes stay literals", twelve, twelveBlock},
        {"16 zeros", Zeros(16), {0x16, 0x00, 0x01, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"100 zeros", Zeros(100), {0x1F, 0x00, 0x01, 0x00, 0x4B, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"270 literals", literals270, block270},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Compress(c.input), c.block) << c.what;
        Bytes decoded(c.input.size() + 1, 0xEE);
        EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(c.block.data()),
                                      reinterpret_cast<char*>(decoded.data()), int(c.block.size()),
                                      int(c.input.size())),
                  int(c.input.size()))
            << c.what;
        decoded.resize(c.input.size());
        EXPECT_EQ(decoded, c.input) << c.what;
    }
}

// Every block we write decodes with liblz4 to the original, and with our decoder too.
TEST(XisfLz4Compress, LibLz4DecodesEveryBlock)
{
    for (const TDataSet& set : DataSets())
    {
        const Bytes block = Compress(set.data);
        Bytes decoded(set.data.size());
        const int n =
            LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(decoded.data()),
                                int(block.size()), int(decoded.size()));
        ASSERT_EQ(n, int(set.data.size())) << set.name;
        EXPECT_EQ(decoded, set.data) << set.name;

        Bytes ours;
        ASSERT_TRUE(Lz4DecompressBlock(block, 0, int32_t(block.size()), ours, int32_t(set.data.size()))) << set.name;
        EXPECT_EQ(ours, set.data) << set.name;
        // Worst case of the format for incompressible data: n + n/255 + 16.
        EXPECT_LE(block.size(), set.data.size() + set.data.size() / 255 + 16) << set.name;
    }
    // A repeat 65535 bytes back is found, one 65536 back is out of reach.
    EXPECT_LT(Compress(FarRepeats(65535)).size(), Compress(FarRepeats(65536)).size());
}

// We decode liblz4's fast and high-compression blocks, also when they sit inside a larger array.
TEST(XisfLz4Decompress, DecodesLibLz4Blocks)
{
    for (const TDataSet& set : DataSets())
    {
        for (const int level : {0, LZ4HC_CLEVEL_DEFAULT, LZ4HC_CLEVEL_MAX})
        {
            const Bytes block = LibLz4Compress(set.data, level);
            ASSERT_FALSE(block.empty()) << set.name;
            Bytes framed = {0xAA, 0xBB, 0xCC};
            framed.insert(framed.end(), block.begin(), block.end());
            framed.push_back(0xDD);
            Bytes out;
            ASSERT_TRUE(Lz4DecompressBlock(framed, 3, int32_t(block.size()), out, int32_t(set.data.size())))
                << set.name << " level " << level;
            EXPECT_EQ(out, set.data) << set.name << " level " << level;
        }
    }
}

TEST(XisfLz4Decompress, RefusesMalformedBlocks)
{
    const struct
    {
        const char* what;
        Bytes block;
        int32_t outSize;
        bool ok;
        Bytes expected;
    } cases[] = {
        {"literals only", {0x30, 'x', 'y', 'z'}, 3, true, {'x', 'y', 'z'}},
        {"ends right after a match", {0x12, 'a', 0x01, 0x00}, 7, true, {'a', 'a', 'a', 'a', 'a', 'a', 'a'}},
        {"overlapping match repeats its pattern",
         {0x24, 'a', 'b', 0x02, 0x00, 0x00},
         10,
         true,
         {'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b'}},
        {"literal count 15 + 0",
         []
         {
             Bytes b = {0xF0, 0x00};
             b.insert(b.end(), 15, 'q');
             return b;
         }(),
         15, true, Bytes(15, 'q')},
        {"offset 0", {0x10, 'a', 0x00, 0x00}, 5, false, {}},
        {"offset before the output start", {0x10, 'a', 0x02, 0x00}, 5, false, {}},
        {"one offset byte", {0x10, 'a', 0x01}, 5, false, {}},
        {"literals past the input", {0x50, 'a', 'b'}, 5, false, {}},
        {"literal extension missing", {0xF0}, 15, false, {}},
        {"literal extension of 255 then nothing", {0xF0, 0xFF}, 300, false, {}},
        {"match extension missing", {0x1F, 'a', 0x01, 0x00}, 30, false, {}},
        {"output larger than OutSize", {0x40, 'a', 'b', 'c', 'd'}, 3, false, {}},
        {"match larger than OutSize", {0x14, 'a', 0x01, 0x00}, 6, false, {}},
        {"fewer bytes than OutSize", {0x20, 'a', 'b'}, 3, false, {}},
    };
    for (const auto& c : cases)
    {
        Bytes out;
        EXPECT_EQ(Lz4DecompressBlock(c.block, 0, int32_t(c.block.size()), out, c.outSize), c.ok) << c.what;
        EXPECT_EQ(out.size(), size_t(c.outSize)) << c.what;
        if (c.ok)
        {
            EXPECT_EQ(out, c.expected) << c.what;
        }
    }
}

// Blocks no compressor here writes: long runs of matches without literals at every distance up
// to 40 and beyond (each next token read ahead, near distances spread in registers), and literal
// runs around 64 bytes (one fixed block or memcpy). liblz4 decodes the same blocks as the oracle.
TEST(XisfLz4Decompress, DecodesMatchRunsAndLiteralRunsAsLibLz4Does)
{
    std::mt19937 rng(21);
    Bytes block;
    PutSequence(block, RandomBytes(40, 22), 40, 4);
    size_t produced = 44;
    const size_t lengths[] = {4, 5, 8, 11, 17, 18, 19, 20, 24, 33, 64, 70, 200, 1000};
    uint32_t seed = 100;
    for (size_t distance = 1; distance <= 40; ++distance)
        for (const size_t length : lengths)
        {
            // Fresh bytes first, so that no match copies a uniform run; then two sequences
            // without literals, the second of them a match of the distance and length tested.
            PutSequence(block, RandomBytes(8, seed++), 9 + rng() % 30, 4);
            PutSequence(block, {}, 37, 5);
            PutSequence(block, {}, distance, length);
            produced += 8 + 4 + 5 + length;
        }
    PutLastLiterals(block, RandomBytes(40, 23));

    Bytes expected(1 << 20);
    const int n =
        LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(expected.data()),
                            int(block.size()), int(expected.size()));
    ASSERT_GT(n, int(produced));
    expected.resize(size_t(n));
    Bytes ours;
    ASSERT_TRUE(Lz4DecompressBlock(block, 0, int32_t(block.size()), ours, n));
    EXPECT_EQ(ours, expected);
}

// Damaged blocks whose fault lies where plenty of input and output remain, after a valid start
// with two sequences without literals, so the fast paths must refuse them (the cases above are
// all short and reach only the block's careful tail). Each OutSize is what the block would
// give if its fault went unnoticed, so only the fault's own test can refuse it.
TEST(XisfLz4Decompress, RefusesMalformedBlocksAwayFromTheirEnds)
{
    Bytes start;
    PutSequence(start, RandomBytes(20, 31), 20, 8);
    PutSequence(start, {}, 5, 6);
    PutSequence(start, {}, 9, 7);
    const int32_t started = 41;
    Bytes last;
    PutLastLiterals(last, RandomBytes(100, 32));
    const auto join = [](std::initializer_list<Bytes> parts)
    {
        Bytes b;
        for (const Bytes& part : parts)
            b.insert(b.end(), part.begin(), part.end());
        return b;
    };
    const Bytes ones(60, 0xFF);
    const struct
    {
        const char* what;
        Bytes block;
        int32_t outSize;
    } cases[] = {
        {"offset 0 after matches without literals", join({start, {0x00, 0x00, 0x00}, last}), started + 4 + 100},
        {"offset past the start after matches without literals", join({start, {0x00, 42, 0x00}, last}),
         started + 4 + 100},
        {"offset 0 after literals", join({start, {0x30, 'a', 'b', 'c', 0x00, 0x00}, last}), started + 3 + 4 + 100},
        {"offset past the start after literals", join({start, {0x30, 'a', 'b', 'c', 45, 0x00}, last}),
         started + 3 + 4 + 100},
        {"match extension runs to the end of the input", join({start, {0x0F, 0x01, 0x00}, ones}), 100000},
        {"literal extension runs to the end of the input", join({start, {0xF0}, ones}), 100000},
        {"literals past the input", join({start, {0xF0, 200}, RandomBytes(150, 33)}), started + 215},
        {"match past OutSize", join({start, {0x0F, 0x01, 0x00, 0xFF, 0xFF}, last}), 300},
        {"fewer bytes than OutSize", join({start, last}), started + 100 + 1},
    };
    for (const auto& c : cases)
    {
        Bytes out;
        EXPECT_FALSE(Lz4DecompressBlock(c.block, 0, int32_t(c.block.size()), out, c.outSize)) << c.what;
        EXPECT_EQ(out.size(), size_t(c.outSize)) << c.what;
    }
    // The valid start with its last literals decodes.
    const Bytes valid = join({start, last});
    Bytes out;
    EXPECT_TRUE(Lz4DecompressBlock(valid, 0, int32_t(valid.size()), out, started + 100));
}

TEST(XisfLz4Decompress, ChecksItsRangeArguments)
{
    const Bytes block = {0x00};
    Bytes out;
    EXPECT_FALSE(Lz4DecompressBlock(block, 0, 0, out, 0)) << "Count 0 is refused even for OutSize 0";
    EXPECT_TRUE(Lz4DecompressBlock(block, 0, 1, out, 0));
    EXPECT_FALSE(Lz4DecompressBlock(block, 0, 2, out, 0)) << "range past the end";
    EXPECT_FALSE(Lz4DecompressBlock(block, 1, 1, out, 0)) << "range past the end";
    EXPECT_FALSE(Lz4DecompressBlock(block, -1, 1, out, 0));
    EXPECT_FALSE(Lz4DecompressBlock(block, 0, 1, out, -1));

    // A longer Out keeps its length and its bytes after OutSize.
    const Bytes literal = {0x10, 'z'};
    Bytes longer(5, '#');
    EXPECT_TRUE(Lz4DecompressBlock(literal, 0, 2, longer, 1));
    EXPECT_EQ(longer, (Bytes{'z', '#', '#', '#', '#'}));
}

// Item sizes 1, 2, 4, 8 with lengths that are not multiples of the item size.
TEST(XisfByteShuffle, GroupsBytesByIndexAndKeepsTheTail)
{
    const struct
    {
        int32_t item;
        Bytes src;
        Bytes shuffled;
    } cases[] = {
        {2, {0, 1, 2, 3, 4}, {0, 2, 1, 3, 4}},
        {4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 4, 1, 5, 2, 6, 3, 7, 8, 9}},
        {8,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 16}},
        {8, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
        {1, {5, 6, 7}, {5, 6, 7}},
        {0, {5, 6, 7}, {5, 6, 7}},
        {4, {}, {}},
    };
    for (const auto& c : cases)
    {
        Bytes out = {99};
        ByteShuffle(out, c.src, c.item);
        EXPECT_EQ(out, c.shuffled) << "item " << c.item << ", " << c.src.size() << " bytes";
        Bytes back;
        ByteUnshuffle(back, c.shuffled, c.item);
        EXPECT_EQ(back, c.src) << "item " << c.item << ", " << c.src.size() << " bytes";
    }
    for (const int32_t item : {1, 2, 4, 8})
    {
        for (const size_t n : {1u, 3u, 7u, 9u, 15u, 17u, 1001u, 4099u})
        {
            const Bytes src = RandomBytes(n, uint32_t(n * 10 + item));
            Bytes shuffled;
            Bytes back;
            ByteShuffle(shuffled, src, item);
            // By the definition: byte j of item k goes to j * items + k, the tail stays.
            Bytes expected = src;
            const size_t items = n / size_t(item);
            for (size_t k = 0; k < items; ++k)
                for (size_t j = 0; j < size_t(item); ++j)
                    expected[j * items + k] = src[k * size_t(item) + j];
            EXPECT_EQ(shuffled, expected) << "item " << item << ", " << n << " bytes";
            ByteUnshuffle(back, shuffled, item);
            EXPECT_EQ(back, src) << "item " << item << ", " << n << " bytes";
            // Into a buffer of another call, longer than the result.
            Bytes reused(n + 50, 7);
            ByteUnshuffle(reused, shuffled, item);
            EXPECT_EQ(reused, src) << "item " << item << ", " << n << " bytes, reused buffer";
            // In place, as the writer calls it.
            Bytes inPlace = src;
            ByteShuffle(inPlace, inPlace, item);
            EXPECT_EQ(inPlace, shuffled) << "item " << item << ", " << n << " bytes";
        }
    }
}

TEST(XisfZlib, CompressesForZlibAndInflatesExactSizes)
{
    const Bytes data = Repetitive(50000, 5);
    Bytes packed;
    ZlibCompressBytes(packed, data);
    ASSERT_GE(packed.size(), 6u);
    EXPECT_EQ(packed[0] & 0x0F, 8) << "RFC 1950 header, deflate";

    uLongf length = uLongf(data.size());
    Bytes peer(data.size());
    ASSERT_EQ(uncompress(peer.data(), &length, packed.data(), uLong(packed.size())), Z_OK);
    EXPECT_EQ(peer, data);

    Bytes out;
    EXPECT_TRUE(ZlibDecompressBytes(packed, int32_t(data.size()), out));
    EXPECT_EQ(out, data);
    EXPECT_TRUE(ZlibDecompressBytes(packed, 1000, out)) << "bytes beyond Size are ignored";
    EXPECT_EQ(out, Bytes(data.begin(), data.begin() + 1000));
    EXPECT_FALSE(ZlibDecompressBytes(packed, int32_t(data.size()) + 1, out)) << "the stream ends first";
    EXPECT_EQ(out.size(), data.size() + 1);

    Bytes damaged = packed;
    damaged[2] ^= 0xFF;
    damaged[damaged.size() / 2] ^= 0xFF;
    EXPECT_FALSE(ZlibDecompressBytes(damaged, int32_t(data.size()), out));
    EXPECT_FALSE(ZlibDecompressBytes(Bytes(packed.begin(), packed.begin() + 10), int32_t(data.size()), out));
    EXPECT_FALSE(ZlibDecompressBytes(Bytes{1, 2, 3, 4}, 10, out));

    Bytes empty;
    ZlibCompressBytes(packed, empty);
    EXPECT_TRUE(ZlibDecompressBytes(packed, 0, out));
    EXPECT_TRUE(out.empty());
}
