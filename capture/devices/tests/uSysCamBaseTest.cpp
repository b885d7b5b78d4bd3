// The system camera's pixel formats: FourCC names, the YUV formulas, the layouts of each kind,
// region and size checks, format naming, choice and sorting; frames that ffmpeg wrote in each
// layout against ffmpeg's own conversion, and MJPG frames against djpeg.

#include "capture/devices/uSysCamBase.h"

#include "testing/OrvoTesting.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace
{

using namespace capture;

// Builds a frame as a backend would hand it over. DataSize comes from the vector's real length, so
// a test that wants the two to disagree changes one of them afterwards.
TSysFrameBuf MakeBuf(TSysPix kind, int32_t w, int32_t h, int32_t stride, std::vector<uint8_t> data)
{
    TSysFrameBuf b;
    b.Kind = kind;
    b.Width = w;
    b.Height = h;
    b.Stride = stride;
    // Read the size before the move below, which leaves the source vector empty.
    b.DataSize = int32_t(data.size());
    b.Data = std::move(data);
    return b;
}

TSysRect Full(const TSysFrameBuf& b)
{
    return {0, 0, b.Width, b.Height};
}

// Turns a conversion into a string that can be compared: empty for success, the message for an
// ESysCamError. Another exception type passes through and fails the test.
std::string ErrorOf(const TSysFrameBuf& b, const TSysRect& r, bool mono = false)
{
    TQVFrame f;
    try
    {
        SysCamConvert(b, mono, r, f);
    }
    catch (const ESysCamError& e)
    {
        return e.what();
    }
    return {};
}

// A file that cannot be opened gives an empty vector and no error, so callers have to check the
// size or contents before they trust a comparison.
std::vector<uint8_t> ReadBytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SysCamPixelKind, NamesTrimmedAndUpperCased)
{
    // RGB3 and RGB24 are not synonyms: the first has red in the lowest byte, the second blue.
    // Names that are known but not supported, such as H264 and NV21, give spNone just as an empty
    // name does.
    const std::pair<const char*, TSysPix> cases[] = {
        {" yuy2 ", TSysPix::spYUYV},   {"H264", TSysPix::spNone},  {"Y16", TSysPix::spGrey16},
        {"\tmjpg\r", TSysPix::spMJPG}, {"RGB3", TSysPix::spRGB24}, {"RGB24", TSysPix::spBGR24},
        {"bgr4", TSysPix::spBGRX},     {"NV12", TSysPix::spNV12},  {"GREY", TSysPix::spGrey8},
        {"UYVY", TSysPix::spUYVY},     {"NV21", TSysPix::spNone},  {"", TSysPix::spNone}};
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(SysCamPixelKind(name), kind) << "'" << name << "'";
}

TEST(SysCamConvert, YuvFormulasColourAndGrey)
{
    // Values from the BT.601 limited-range integer formulas.
    struct Case
    {
        uint8_t y, u, v;
        uint16_t r, g, b, grey;
    } const cases[] = {{16, 128, 128, 0, 0, 0, 0},
                       {235, 128, 128, 255, 255, 255, 255},
                       {128, 128, 128, 130, 130, 130, 130},
                       {81, 90, 240, 255, 0, 0, 76}};
    for (const Case& c : cases)
    {
        // Two pixels are the smallest YUYV group, so one colour fills four bytes: Y, U, Y, V.
        const TSysFrameBuf b = MakeBuf(TSysPix::spYUYV, 2, 1, 4, {c.y, c.u, c.y, c.v});
        TQVFrame colour, grey;
        SysCamConvert(b, false, Full(b), colour);
        SysCamConvert(b, true, Full(b), grey);
        // An assertion that stops the test, because the checks below index the second and third
        // value of the first pixel.
        ASSERT_EQ(colour.Planes, 3);
        EXPECT_EQ(colour.SensorType, TSensorType::stColor);
        EXPECT_EQ(grey.SensorType, TSensorType::stMono);
        EXPECT_EQ(colour.Pixels[0], c.r) << int(c.y) << "," << int(c.u) << "," << int(c.v);
        EXPECT_EQ(colour.Pixels[1], c.g) << int(c.y);
        EXPECT_EQ(colour.Pixels[2], c.b) << int(c.y);
        // Grey is scaled from Y alone, not weighted from the converted RGB. For Y = 81 it is (298
        // * 65 + 128) shr 8 = 76, while weighting the clamped red of 255 by 77 would give 77.
        EXPECT_EQ(grey.Pixels[0], c.grey) << int(c.y);
        EXPECT_EQ(colour.MaxValue, 255);
    }
}

TEST(SysCamConvert, PackedAndPlanarLayouts)
{
    // YUYV and UYVY: the odd pixel takes the second Y of its group, sharing U and V.
    for (TSysPix kind : {TSysPix::spYUYV, TSysPix::spUYVY})
    {
        const std::vector<uint8_t> yuyv = {16, 128, 235, 128, 128, 128, 16, 128};
        const std::vector<uint8_t> uyvy = {128, 16, 128, 235, 128, 128, 128, 16};
        const TSysFrameBuf b = MakeBuf(kind, 4, 1, 8, kind == TSysPix::spYUYV ? yuyv : uyvy);
        TQVFrame f;
        SysCamConvert(b, true, Full(b), f);
        EXPECT_EQ(std::vector<uint16_t>(f.Pixels.begin(), f.Pixels.begin() + 4),
                  (std::vector<uint16_t>{0, 255, 130, 0}));
        // Right and bottom are exclusive, so this region holds x = 1 and x = 2. It starts on the
        // second pixel of one group and ends on the first of the next, which catches code that
        // assumes an even left edge.
        SysCamConvert(b, true, {1, 0, 3, 1}, f);
        EXPECT_EQ(f.Width, 2);
        EXPECT_EQ(f.Pixels[0], 255);
        EXPECT_EQ(f.Pixels[1], 130);
    }
    // NV12 4 x 2 with stride 6: the chroma pair of x = 3 is the one at bytes 2 and 3.
    std::vector<uint8_t> nv12 = {128, 128, 128, 128, 0, 0, 128, 128, 128, 128, 0, 0, 128, 128, 90, 240, 0, 0};
    // The last two bytes of each 6-byte row are padding. The chroma row therefore starts at byte
    // 12, after two luma rows of 6, and not at 8.
    const TSysFrameBuf b = MakeBuf(TSysPix::spNV12, 4, 2, 6, nv12);
    TQVFrame f;
    SysCamConvert(b, false, Full(b), f);
    EXPECT_EQ(f.Pixels[0], 130); // neutral chroma
    // Colour pixels are interleaved and the output has no row padding: (1 * 4 + 3) * 3 = 21 is the
    // red value of x = 3, y = 1.
    const size_t x3y1 = (1 * 4 + 3) * 3;
    EXPECT_EQ(f.Pixels[x3y1], 255);    // (128, 90, 240): red clamped
    EXPECT_EQ(f.Pixels[x3y1 + 2], 54); // (33376 - 19608 + 128) shr 8
    // Packed RGB kinds and 16-bit grey.
    const TSysFrameBuf bgrx = MakeBuf(TSysPix::spBGRX, 1, 1, 4, {10, 20, 30, 99});
    SysCamConvert(bgrx, false, Full(bgrx), f);
    // The bytes are stored blue, green, red and a filler; the 99 must not show up in the result.
    EXPECT_EQ((std::vector<uint16_t>{f.Pixels[0], f.Pixels[1], f.Pixels[2]}), (std::vector<uint16_t>{30, 20, 10}));
    SysCamConvert(bgrx, true, Full(bgrx), f);
    // The weights add up to 256, so the shift by 8 keeps the scale: 2310 + 3000 + 290 + 128 =
    // 5728, which gives 22.
    EXPECT_EQ(f.Pixels[0], (77 * 30 + 150 * 20 + 29 * 10 + 128) >> 8);
    // Samples are little-endian, low byte first. Colour is requested here, yet a grey source still
    // yields one plane, and the values keep their full 16 bits.
    const TSysFrameBuf g16 = MakeBuf(TSysPix::spGrey16, 2, 1, 4, {0x34, 0x12, 0xFF, 0xFF});
    SysCamConvert(g16, false, Full(g16), f);
    EXPECT_EQ(f.MaxValue, 65535);
    EXPECT_EQ(f.Planes, 1);
    EXPECT_EQ(f.Pixels[0], 0x1234);
    EXPECT_EQ(f.Pixels[1], 0xFFFF);
    const TSysFrameBuf g8 = MakeBuf(TSysPix::spGrey8, 2, 1, 2, {7, 250});
    SysCamConvert(g8, false, Full(g8), f);
    EXPECT_EQ(f.MaxValue, 255);
    EXPECT_EQ(f.Pixels[1], 250);
}

TEST(SysCamConvert, RegionAndSizeChecks)
{
    const std::string region = "System camera: invalid frame region", incomplete = "System camera: incomplete frame";
    const TSysFrameBuf exact = MakeBuf(TSysPix::spYUYV, 640, 480, 1280, std::vector<uint8_t>(1280 * 480, 128));
    EXPECT_EQ(ErrorOf(exact, Full(exact)), "");
    // Each bad region breaks one rule: right edge one past the width, negative left, left equal to
    // right (empty), bottom one past the height.
    EXPECT_EQ(ErrorOf(exact, {0, 0, 641, 480}), region);
    EXPECT_EQ(ErrorOf(exact, {-1, 0, 10, 10}), region);
    EXPECT_EQ(ErrorOf(exact, {5, 5, 5, 10}), region);
    EXPECT_EQ(ErrorOf(exact, {0, 10, 10, 481}), region);
    TSysFrameBuf shortBy1 = MakeBuf(TSysPix::spYUYV, 640, 480, 1280, std::vector<uint8_t>(1280 * 480 - 1, 128));
    EXPECT_EQ(ErrorOf(shortBy1, Full(shortBy1)), incomplete);
    // Strides that would read past the data: none, negative, less than one row; a DataSize
    // beyond the array.
    for (int32_t stride : {0, -1280, 1279})
    {
        // With strides 0 and -1280 the product of stride and height is not positive and would fit
        // into 100 bytes, so the stride has to be checked by itself. 1279 is one byte less than a
        // row of 640 * 2.
        TSysFrameBuf b = MakeBuf(TSysPix::spYUYV, 640, 480, stride, std::vector<uint8_t>(100, 128));
        EXPECT_EQ(ErrorOf(b, Full(b)), incomplete) << stride;
    }
    TSysFrameBuf lying = MakeBuf(TSysPix::spGrey8, 4, 4, 4, std::vector<uint8_t>(8));
    // DataSize claims the 16 bytes that 4 x 4 needs while the array holds 8; the check must use
    // the smaller of the two.
    lying.DataSize = 16;
    EXPECT_EQ(ErrorOf(lying, Full(lying)), incomplete);
    // NV12 needs its chroma rows too.
    TSysFrameBuf nv = MakeBuf(TSysPix::spNV12, 4, 4, 4, std::vector<uint8_t>(16));
    EXPECT_EQ(ErrorOf(nv, Full(nv)), incomplete);
    nv.Data.resize(24);
    nv.DataSize = 24;
    EXPECT_EQ(ErrorOf(nv, Full(nv)), "");
    // An odd height's last luma row has a chroma row of its own; an odd width a whole chroma pair.
    TSysFrameBuf odd = MakeBuf(TSysPix::spNV12, 4, 3, 4, std::vector<uint8_t>(16));
    EXPECT_EQ(ErrorOf(odd, Full(odd)), incomplete);
    odd.Data.resize(20);
    odd.DataSize = 20;
    EXPECT_EQ(ErrorOf(odd, Full(odd)), "");
    // Width 3 needs two chroma pairs, 4 bytes, after 6 bytes of luma. 9 bytes would cut the V of
    // the last pair.
    TSysFrameBuf narrow = MakeBuf(TSysPix::spNV12, 3, 2, 3, std::vector<uint8_t>(9));
    EXPECT_EQ(ErrorOf(narrow, Full(narrow)), incomplete);
    TSysFrameBuf none = MakeBuf(TSysPix::spNone, 2, 2, 4, std::vector<uint8_t>(8));
    EXPECT_EQ(ErrorOf(none, Full(none)), "System camera: unsupported pixel format");
}

TEST(SysCamFormats, NamesKeysChoiceAndOrder)
{
    TSysCamFormat f{1920, 1080, "MJPG", 30, 0};
    EXPECT_EQ(SysCamFormatName(f), "1920 × 1080   MJPG   30 fps");
    EXPECT_EQ(SysCamFormatKey(f), "1920x1080 MJPG");
    // A rate of 0 means unknown and is left out of the name.
    f.Fps = 0;
    EXPECT_EQ(SysCamFormatName(f), "1920 × 1080   MJPG");

    TSysCamFormats two = {{1920, 1080, "MJPG", 30, 0}, {1920, 1080, "YUY2", 5, 1}};
    EXPECT_EQ(SysCamBestFormat(two), 0); // rates differ by more than 0.5
    two[1].Fps = 30;
    EXPECT_EQ(SysCamBestFormat(two), 1); // uncompressed wins at equal size and rate
    EXPECT_EQ(SysCamBestFormat({}), -1);
    // The key carries no rate, and the lookup ignores case, in the size separator as well as in
    // the format name.
    EXPECT_EQ(SysCamFindFormat(two, "1920X1080 yuy2"), 1);
    EXPECT_EQ(SysCamFindFormat(two, "640x480 YUY2"), -1);

    TSysCamFormats list = {
        {640, 480, "YUY2", 30, 0}, {1280, 720, "MJPG", 30, 1}, {640, 480, "MJPG", 30, 2}, {640, 480, "MJPG", 15, 3}};
    SysCamSortFormats(list);
    std::vector<int32_t> order;
    for (const auto& x : list)
        order.push_back(x.MediaTypeIndex);
    // The larger size comes first, then the format name, then the faster rate. YUY2 at 30 fps
    // still follows MJPG at 15, so the name outranks the rate. MediaTypeIndex moves with its entry
    // and shows the order.
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3, 0}));
}

class SysCamFfmpegFrames : public ::testing::Test
{
protected:
    static std::string Dir()
    {
        // A function-local static, so the directory is requested once, on first use, and shared by
        // the tests of this fixture.
        static const std::string dir = orvo::testing::GeneratedDir("capture/devices/tests/make_syscam_fixtures.py");
        return dir;
    }
    // Must match the size of the generated pictures; the reference size and the PPM header below
    // are checked against it.
    static constexpr int32_t W = 64, H = 48;
};

TEST_F(SysCamFfmpegFrames, EveryLayoutMatchesFfmpeg)
{
    struct Case
    {
        const char* file;
        TSysPix kind;
        // Gives the stride of the first plane, which is why NV12 has 1 although its chroma adds
        // half as much data again.
        int32_t bytesPerPixel;
        const char* reference; // ffmpeg's RGB of the frame; exact when tolerance is 0
        // Largest difference allowed per channel value. The RGB kinds just reorder bytes, so they
        // must match the source exactly.
        int tolerance;
    } const cases[] = {{"yuyv422", TSysPix::spYUYV, 2, "ref.yuyv422.rgb24", 2},
                       {"uyvy422", TSysPix::spUYVY, 2, "ref.uyvy422.rgb24", 2},
                       {"nv12", TSysPix::spNV12, 1, "ref.nv12.rgb24", 2},
                       {"rgb24", TSysPix::spRGB24, 3, "source.rgb24", 0},
                       {"bgr24", TSysPix::spBGR24, 3, "source.rgb24", 0},
                       {"bgr0", TSysPix::spBGRX, 4, "source.rgb24", 0}};
    for (const Case& c : cases)
    {
        const TSysFrameBuf b = MakeBuf(c.kind, W, H, W * c.bytesPerPixel, ReadBytes(Dir() + "/pattern." + c.file));
        const std::vector<uint8_t> ref = ReadBytes(Dir() + "/" + c.reference);
        // Without this an empty reference would skip the loop below, leave worst at 0 and pass.
        ASSERT_EQ(ref.size(), size_t(W * H * 3)) << c.file;
        TQVFrame f;
        SysCamConvert(b, false, Full(b), f);
        int worst = 0;
        for (size_t i = 0; i < ref.size(); ++i)
            worst = std::max(worst, std::abs(int(f.Pixels[i]) - int(ref[i])));
        EXPECT_LE(worst, c.tolerance) << c.file;
    }
    // Grey layouts keep their values.
    const std::vector<uint8_t> grey = ReadBytes(Dir() + "/pattern.gray");
    TQVFrame f;
    SysCamConvert(MakeBuf(TSysPix::spGrey8, W, H, W, grey), false, {0, 0, W, H}, f);
    EXPECT_TRUE(std::equal(grey.begin(), grey.end(), f.Pixels.begin()));
    const std::vector<uint8_t> g16 = ReadBytes(Dir() + "/pattern.gray16le");
    SysCamConvert(MakeBuf(TSysPix::spGrey16, W, H, 2 * W, g16), false, {0, 0, W, H}, f);
    for (size_t i = 0; i < size_t(W * H); ++i)
        ASSERT_EQ(f.Pixels[i], g16[2 * i] | (g16[2 * i + 1] << 8)) << i;
}

TEST_F(SysCamFfmpegFrames, MjpgWithAndWithoutTablesMatchesDjpeg)
{
    const std::vector<uint8_t> ppm = ReadBytes(Dir() + "/pattern.ppm");
    // The pixels begin right after these 13 bytes, and the offsets below depend on that.
    const std::string header = "P6\n64 48\n255\n";
    ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + long(header.size())), header);
    for (const char* file : {"stripped.jpg", "pattern.jpg"})
    {
        // Compressed data has no rows, so a stride of 0 is accepted here, unlike for the raw
        // kinds.
        const TSysFrameBuf b = MakeBuf(TSysPix::spMJPG, W, H, 0, ReadBytes(Dir() + "/" + file));
        TQVFrame f;
        SysCamConvert(b, false, {0, 0, W, H}, f);
        ASSERT_EQ(f.Planes, 3);
        EXPECT_EQ(f.SensorType, TSensorType::stColor);
        EXPECT_EQ(f.MaxValue, 255);
        EXPECT_TRUE(std::equal(ppm.begin() + long(header.size()), ppm.end(), f.Pixels.begin())) << file;
        SysCamConvert(b, true, {10, 10, 20, 20}, f);
        EXPECT_EQ(f.SensorType, TSensorType::stMono);
        // Pixel (10, 10) of the reference: 13 + 650 * 3 = 1963. It is the first pixel of the
        // region converted above.
        const size_t i = header.size() + (10 * 64 + 10) * 3;
        EXPECT_EQ(f.Pixels[0], (77 * ppm[i] + 150 * ppm[i + 1] + 29 * ppm[i + 2] + 128) >> 8);
    }
    // The stream holds a 64 x 48 picture while the format says 80 x 48.
    TSysFrameBuf b = MakeBuf(TSysPix::spMJPG, 80, 48, 0, ReadBytes(Dir() + "/stripped.jpg"));
    EXPECT_EQ(ErrorOf(b, {0, 0, 80, 48}), "MJPG: the frame size does not match the format");
    // A cut stream is the reader's error, never an exit.
    b.DataSize /= 2;
    TQVFrame f;
    EXPECT_THROW(SysCamConvert(b, false, {0, 0, 64, 48}, f), platform::Exception);
    b.DataSize = 3;
    EXPECT_THROW(SysCamConvert(b, false, {0, 0, 64, 48}, f), platform::Exception);
}

} // namespace
