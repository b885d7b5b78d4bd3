// The analysis picture limit in every loader: a file that declares 20000 x 20000 pixels is refused
// from its header, with its size and the limit, before a plane is allocated (a camera RAW file
// before its sensor data is unpacked); without the limit the same file meets only the format's own
// checks.

#include "framework/image/OrvoPictureLimit.h"

#include "framework/image/OrvoImageLoad.h"
#include "framework/image/tests/FitsTestTools.h"
#include "testing/OrvoTesting.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <zlib.h>

namespace framework
{
namespace
{

std::string Be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string Le(uint32_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += char(v >> (8 * i));
    return s;
}

std::string PngChunk(const std::string& type, const std::string& data)
{
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return Be32(uint32_t(data.size())) + body + Be32(uint32_t(crc));
}

// A PNG signature, its IHDR chunk and an empty IDAT chunk, without image data.
std::string PngHeader(uint32_t width, uint32_t height)
{
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           PngChunk("IHDR", Be32(width) + Be32(height) + std::string("\x08\x00\x00\x00\x00", 5)) + PngChunk("IDAT", "");
}

// A 24-bit BMP file and info header, without pixels.
std::string BmpHeader(uint32_t width, uint32_t height)
{
    return "BM" + Le(54, 4) + Le(0, 4) + Le(54, 4) + Le(40, 4) + Le(width, 4) + Le(height, 4) + Le(1, 2) + Le(24, 2) +
           Le(0, 4) + Le(0, 4) + Le(2835, 4) + Le(2835, 4) + Le(0, 4) + Le(0, 4);
}

// A little-endian DNG of one 16-bit CFA image (RGGB), whose strip lies beyond the file's end: LibRaw
// opens it with its declared size and fails only when it reads the sensor data.
std::string DngHeader(uint32_t width, uint32_t height)
{
    struct TTag
    {
        uint16_t Tag, Type;
        uint32_t Count;
        std::string Value; // at most 4 bytes, stored in the entry
    };
    const std::string model = "Orvotest";
    const uint32_t entries = 17, modelAt = 8 + 2 + entries * 12 + 4, dataAt = modelAt + uint32_t(model.size()) + 2;
    const TTag tags[] = {
        {254, 4, 1, Le(0, 4)},                      // NewSubfileType: the main image
        {256, 4, 1, Le(width, 4)},                  // ImageWidth
        {257, 4, 1, Le(height, 4)},                 // ImageLength
        {258, 3, 1, Le(16, 4)},                     // BitsPerSample
        {259, 3, 1, Le(1, 4)},                      // Compression: none
        {262, 3, 1, Le(32803, 4)},                  // PhotometricInterpretation: CFA
        {271, 2, uint32_t(model.size() + 1), Le(modelAt, 4)}, // Make
        {273, 4, 1, Le(dataAt, 4)},                 // StripOffsets
        {277, 3, 1, Le(1, 4)},                      // SamplesPerPixel
        {278, 4, 1, Le(height, 4)},                 // RowsPerStrip
        {279, 4, 1, Le(width * height * 2, 4)},     // StripByteCounts
        {33421, 3, 2, Le(2, 2) + Le(2, 2)},         // CFARepeatPatternDim
        {33422, 1, 4, std::string("\x00\x01\x01\x02", 4)}, // CFAPattern: RGGB
        {50706, 1, 4, std::string("\x01\x04\x00\x00", 4)}, // DNGVersion
        {50707, 1, 4, std::string("\x01\x01\x00\x00", 4)}, // DNGBackwardVersion
        {50708, 2, uint32_t(model.size() + 1), Le(modelAt, 4)}, // UniqueCameraModel
        {50717, 3, 1, Le(4095, 4)},                 // WhiteLevel
    };
    std::string dng = "II*" + std::string(1, '\0') + Le(8, 4) + Le(entries, 2);
    for (const TTag& t : tags)
        dng += Le(t.Tag, 2) + Le(t.Type, 2) + Le(t.Count, 4) + t.Value;
    return dng + Le(0, 4) + model + std::string(2, '\0') + std::string(4096, '\0');
}

// An XISF preamble and header, without the attached block.
std::string XisfHeader(uint32_t width, uint32_t height)
{
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xisf version=\"1.0\" "
                            "xmlns=\"http://www.pixinsight.com/xisf\"><Image geometry=\"" +
                            std::to_string(width) + ":" + std::to_string(height) +
                            ":1\" sampleFormat=\"UInt16\" colorSpace=\"Gray\" location=\"attachment:4096:" +
                            std::to_string(uint64_t(width) * height * 2) + "\"/></xisf>";
    return "XISF0100" + Le(uint32_t(xml.size()), 4) + Le(0, 4) + xml;
}

class PictureLimit : public ::testing::Test
{
protected:
    ~PictureLimit() override { SetAnalysisPictureLimit(0); }
    orvo::testing::TTempDir dir_;
};

TEST_F(PictureLimit, EveryFormatIsRefusedFromItsHeaderWithSizeAndLimit)
{
    const std::string refusal =
        "the picture has 20000 x 20000 pixels, more than the analysis can use (at most 160000000 pixels)";
    struct TCase
    {
        const char* file;
        std::string content;
    } cases[] = {
        {"zeros.png", PngHeader(20000, 20000)},
        {"zeros.bmp", BmpHeader(20000, 20000)},
        {"zeros.fits", fitstest::HeaderWithoutData(20000, 20000)},
        {"zeros.xisf", XisfHeader(20000, 20000)},
        {"zeros.dng", DngHeader(20000, 20000)},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string file = dir_.File(c.file);
        orvo::testing::WriteTextFile(file, c.content);
        TOrvoRawImage img;
        std::string msg;
        SetAnalysisPictureLimit(0);
        EXPECT_FALSE(LoadImageFile(file, img, msg));
        EXPECT_EQ(msg.find("more than the analysis can use"), std::string::npos) << msg;
        SetAnalysisPictureLimit(kAnalyserPictureLimit);
        EXPECT_FALSE(LoadImageFile(file, img, msg));
        EXPECT_NE(msg.find(refusal), std::string::npos) << msg;
    }
}

// A RAW file is refused from its header without being read whole: a 256 MiB file (sparse, so it
// costs no disk) whose header declares 20000 x 20000 pixels leaves the decoder helper far below
// the file's size. The peak is that of this test's children, the helpers it waited for.
TEST_F(PictureLimit, ARawFileIsRefusedWithoutBeingReadIntoMemory)
{
    constexpr std::uintmax_t kFileBytes = std::uintmax_t(256) << 20;
    constexpr long kHelperPeakLimitKiB = 64 * 1024;
    const std::string file = dir_.File("big.dng");
    orvo::testing::WriteTextFile(file, DngHeader(20000, 20000));
    std::filesystem::resize_file(file, kFileBytes);
    SetAnalysisPictureLimit(kAnalyserPictureLimit);
    TOrvoRawImage img;
    std::string msg;
    EXPECT_FALSE(LoadImageFile(file, img, msg));
    EXPECT_NE(msg.find("more than the analysis can use"), std::string::npos) << msg;
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_GT(children.ru_maxrss, 0);
    EXPECT_LT(children.ru_maxrss, kHelperPeakLimitKiB) << "peak of the decoder helper in KiB";
}

TEST_F(PictureLimit, TheLimitItselfIsTaken)
{
    SetAnalysisPictureLimit(100);
    EXPECT_EQ(PictureLimitError(10, 10), "");
    EXPECT_EQ(PictureLimitError(101, 1),
              "the picture has 101 x 1 pixels, more than the analysis can use (at most 100 pixels)");
    EXPECT_NE(PictureLimitError(11, 10), "");
    // Sides whose product would overflow are refused by the side alone.
    EXPECT_NE(PictureLimitError(int64_t(1) << 40, int64_t(1) << 40), "");
}

} // namespace
} // namespace framework
