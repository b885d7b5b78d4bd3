/*
 * Writes frames as PNG through libpng or as TIFF with a header laid out by hand. An export first
 * checks the frame and any tables it uses, then prepares the pixels, and opens the target last, so
 * refused input touches no file. The stretched and annotated pictures pass through StretchToBytes,
 * while the linear PNG and the TIFF take the 16-bit samples directly. Both file writers fill a
 * platform::TDurableFile and call Commit as the final step; an exception before that leaves the
 * target as it was.
 */
#include "capture/pipeline/uImageExport.h"

#include "capture/sky/core/OrvoAnnotate.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <unistd.h>
#include <vector>

namespace capture
{

namespace
{

void CheckFrame(const TQVFrame& frame)
{
    if (frame.Width < 1 || frame.Height < 1)
        throw platform::Exception("Empty frame");
    if (frame.Planes != 1 && frame.Planes != 3)
        throw platform::Exception(platform::Format("Unsupported number of channels: %d", {frame.Planes}));
    // A frame whose sample memory is shorter than its size would be read past its end.
    if (frame.Pixels.size() < frame.SampleCount())
        throw platform::Exception(
            platform::Format("Frame holds %d samples, fewer than its size needs", {int64_t(frame.Pixels.size())}));
}

// One-plane frames use the green table alone; the other tables then need not be filled.
void CheckLuts(const TQVFrame& frame, const TRgbLUT& luts)
{
    if (luts[0].empty())
        throw platform::Exception("Stretch LUT is missing");
    const bool colour = frame.Planes == 3;
    for (int c = 0; c < 3; ++c)
        if ((colour || c == 1) && luts[size_t(c)].empty())
            throw platform::Exception("Stretch LUT is missing");
}

uint8_t Lookup(const TByteLUT& table, uint16_t sample)
{
    // Tables may be shorter than the sample range: with 256 entries, sample 300 takes entry 255.
    // An empty table would make size() - 1 wrap round to a huge number, so CheckLuts has to run
    // first.
    return table[std::min<size_t>(sample, table.size() - 1)];
}

// Fills `out` with 8-bit values through the tables: grey (one per pixel) for one-plane frames
// unless `forceRgb`, else red, green and blue per pixel.
void StretchToBytes(const TQVFrame& frame, const TRgbLUT& luts, bool forceRgb, std::vector<uint8_t>& out)
{
    const size_t pixels = size_t(frame.Width) * size_t(frame.Height);
    const uint16_t* s = frame.Pixels.data();
    if (frame.Planes == 3)
    {
        out.resize(pixels * 3);
        for (size_t i = 0; i < pixels * 3; i += 3)
        {
            out[i] = Lookup(luts[0], s[i]);
            out[i + 1] = Lookup(luts[1], s[i + 1]);
            out[i + 2] = Lookup(luts[2], s[i + 2]);
        }
        return;
    }
    const TByteLUT& green = luts[1];
    if (!forceRgb)
    {
        out.resize(pixels);
        for (size_t i = 0; i < pixels; ++i)
            out[i] = Lookup(green, s[i]);
        return;
    }
    out.resize(pixels * 3);
    // Equal red, green and blue keep the pixel grey, but leave room for coloured marks to be drawn
    // over it.
    for (size_t i = 0; i < pixels; ++i)
        std::memset(&out[i * 3], Lookup(green, s[i]), 3);
}

// Encodes with libpng's simplified writer into the durable file's descriptor: a duplicate
// descriptor goes to a stdio stream so closing the stream leaves the file open for the commit.
void WritePng(const std::string& fileName, int32_t width, int32_t height, uint32_t format, const void* pixels)
{
    platform::TDurableFile file(fileName);
    if (!file.IsOpen())
        throw platform::EInOutError(file.Error());
    const int fd = dup(file.Descriptor());
    FILE* stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (stream == nullptr)
    {
        // errno is saved at once, because close and the building of the message may change it.
        const int err = errno;
        if (fd >= 0)
            close(fd);
        throw platform::EInOutError("cannot write " + fileName + ": " + std::strerror(err));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = format;
    // The first 0 keeps the linear formats at 16 bits instead of converting them to 8, the second
    // says that rows are packed without padding, and the null is the colour map, which none of the
    // formats used here has. No buffer length is passed, so `pixels` must match width, height and
    // format exactly.
    const bool encoded = png_image_write_to_stdio(&image, stream, 0, pixels, 0, nullptr) != 0;
    const std::string message = encoded ? std::string() : std::string(image.message);
    png_image_free(&image);
    // Closing pushes out the bytes still buffered in the stream, so it must come before Commit,
    // and its result must be checked: a full disk may show up only here.
    const bool flushed = std::fclose(stream) == 0;
    if (!encoded)
        throw platform::EInOutError("cannot write " + fileName + ": " + message);
    if (!flushed)
        throw platform::EInOutError("cannot write " + fileName + ": " + std::strerror(errno));
    if (!file.Commit())
        throw platform::EInOutError(file.Error());
}

// Low byte first, whatever the host order; bits above the lowest 16 are dropped.
void PutU16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

constexpr uint16_t kShort = 3, kLong = 4, kRational = 5;
// Offsets follow from the layout: 8 bytes of file header, 2 of entry count and 14 entries of 12
// bytes end at 178, and the 4-byte link to the next directory ends at 182. Three 16-bit depths and
// two spare zero bytes reach 190, then two 8-byte rationals reach 206, where the samples start.
// Another entry would move all of these by 12.
constexpr uint32_t kBitsOffset = 182, kXResOffset = 190, kYResOffset = 198, kDataOffset = 206;

std::vector<uint8_t> TiffHeader(const TQVFrame& frame, uint32_t dataBytes)
{
    std::vector<uint8_t> h(kDataOffset, 0);
    // "II" declares little-endian numbers, matching PutU16 and PutU32; 42 is the TIFF mark, and
    // the directory starts at byte 8.
    h[0] = 'I';
    h[1] = 'I';
    PutU16(&h[2], 42);
    PutU32(&h[4], 8);
    PutU16(&h[8], 14);
    const bool colour = frame.Planes == 3;
    struct TEntry
    {
        uint16_t Tag, Type;
        uint32_t Count, Value;
    };
    // TIFF wants the tags in ascending order. The whole picture is one strip, so tag 278 repeats
    // the height and 279 holds all the sample bytes. Tag 258 holds 16 itself for one plane, but
    // three depths need 6 bytes and don't fit the 4-byte value field, so for colour it holds their
    // offset.
    const TEntry entries[14] = {
        {254, kLong, 1, 0},
        {256, kLong, 1, uint32_t(frame.Width)},
        {257, kLong, 1, uint32_t(frame.Height)},
        {258, kShort, colour ? 3u : 1u, colour ? kBitsOffset : 16u},
        {259, kShort, 1, 1},
        {262, kShort, 1, colour ? 2u : 1u},
        {273, kLong, 1, kDataOffset},
        {277, kShort, 1, uint32_t(frame.Planes)},
        {278, kLong, 1, uint32_t(frame.Height)},
        {279, kLong, 1, dataBytes},
        {282, kRational, 1, kXResOffset},
        {283, kRational, 1, kYResOffset},
        {284, kShort, 1, 1},
        {296, kShort, 1, 2},
    };
    uint8_t* p = &h[10];
    for (const TEntry& e : entries)
    {
        PutU16(p, e.Tag);
        PutU16(p + 2, e.Type);
        PutU32(p + 4, e.Count);
        // A single SHORT sits in the first two bytes of the value field, the rest zero.
        if (e.Type == kShort && e.Count == 1)
            PutU16(p + 8, e.Value);
        else
            PutU32(p + 8, e.Value);
        p += 12;
    }
    // A zero link ends the list: the file has one picture.
    PutU32(&h[178], 0);
    // Written for grey frames too, where no entry points here.
    PutU16(&h[182], 16);
    PutU16(&h[184], 16);
    PutU16(&h[186], 16);
    PutU32(&h[kXResOffset], 72);
    PutU32(&h[kXResOffset + 4], 1);
    PutU32(&h[kYResOffset], 72);
    PutU32(&h[kYResOffset + 4], 1);
    return h;
}

} // namespace

void ExportPngStretched(const TQVFrame& frame, const TRgbLUT& luts, const std::string& fileName)
{
    CheckFrame(frame);
    CheckLuts(frame, luts);
    std::vector<uint8_t> bytes;
    // Without forceRgb a one-plane frame yields one byte per pixel, which has to agree with the
    // format chosen in the next call.
    StretchToBytes(frame, luts, false, bytes);
    WritePng(fileName, frame.Width, frame.Height, frame.Planes == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY, bytes.data());
}

void ExportPngOneLut(const TQVFrame& frame, const TByteLUT& table, const std::string& fileName)
{
    ExportPngStretched(frame, TRgbLUT{table, table, table}, fileName);
}

void ExportPngLinear(const TQVFrame& frame, const std::string& fileName)
{
    CheckFrame(frame);
    // The linear formats of the encoder take the samples as they are, 16 bits per channel.
    WritePng(fileName, frame.Width, frame.Height, frame.Planes == 3 ? PNG_FORMAT_LINEAR_RGB : PNG_FORMAT_LINEAR_Y,
             frame.Pixels.data());
}

int32_t ExportPngAnnotated(const TQVFrame& frame, const TRgbLUT& luts, const TOrvoSkyWcs& solution,
                           const TOrvoDsos& dsos, bool asTiff, const std::string& fileName)
{
    CheckFrame(frame);
    CheckLuts(frame, luts);
    std::vector<uint8_t> rgb;
    // RGB is forced because the marks are drawn in colour even on a grey frame.
    StretchToBytes(frame, luts, true, rgb);
    TOrvoAnnotations list;
    BuildAnnotations(list, solution, frame.Width, frame.Height, dsos, 60, 6);
    DrawAnnotations(rgb.data(), int64_t(rgb.size()) - 1, frame.Width, frame.Height, list, 255, 210, 60, 0);
    if (asTiff)
    {
        TQVFrame picture;
        picture.SetSize(frame.Width, frame.Height, 3);
        picture.MaxValue = 65535;
        picture.SensorType = TSensorType::stColor;
        // 257 spreads 0..255 over the full 16 bits: 0 stays 0, 128 becomes 32896 and 255 becomes
        // 65535. The TIFF therefore still has at most 256 levels per channel.
        for (size_t i = 0; i < rgb.size(); ++i)
            picture.Pixels[i] = uint16_t(rgb[i] * 257);
        ExportTiff(picture, fileName);
    }
    else
        WritePng(fileName, frame.Width, frame.Height, PNG_FORMAT_RGB, rgb.data());
    return int32_t(list.size());
}

void ExportTiff(const TQVFrame& frame, const std::string& fileName)
{
    CheckFrame(frame);
    // Computed in 64 bits, since the TIFF byte count has only 32 and the product could wrap
    // unnoticed. A 40000 x 30000 frame needs 2.4 billion bytes with one plane and passes; with
    // three it needs 7.2 billion and is refused.
    const uint64_t dataBytes = uint64_t(frame.Width) * uint64_t(frame.Planes) * uint64_t(frame.Height) * 2;
    if (dataBytes > 4294967280ull)
        throw platform::Exception("Frame is too large for TIFF");
    platform::TDurableFile file(fileName);
    if (!file.IsOpen())
        throw platform::EInOutError(file.Error());
    const std::vector<uint8_t> header = TiffHeader(frame, uint32_t(dataBytes));
    bool ok = file.Write(header.data(), header.size());
    // Samples go out a row at a time, least significant byte first whatever the host order.
    const size_t rowSamples = size_t(frame.Width) * size_t(frame.Planes);
    std::vector<uint8_t> row(rowSamples * 2);
    const uint16_t* s = frame.Pixels.data();
    // The first failed write clears `ok` and ends the loop.
    for (int32_t y = 0; ok && y < frame.Height; ++y, s += rowSamples)
    {
        for (size_t i = 0; i < rowSamples; ++i)
            PutU16(&row[i * 2], s[i]);
        ok = file.Write(row.data(), row.size());
    }
    // Commit is skipped after a failed write, so a partial picture doesn't replace the target.
    if (!ok || !file.Commit())
        throw platform::EInOutError(file.Error());
}

} // namespace capture
