/*
 * Picks, names and orders the video formats a camera offers and turns its raw frames into TQVFrame
 * pictures. SysCamConvert checks the region and the buffer, then passes each row to the converter
 * for its pixel kind; MJPG frames go through SysCamDecodeMjpg and the JPEG reader instead. The row
 * converters share one running output pointer, so the samples come out packed. The functions at
 * the end create and query the V4L2 backend for their callers.
 */
#include "capture/devices/uSysCamBase.h"

#include "capture/core/uTxtDrivers.h"
#include "capture/devices/uSysCamV4L2.h"
#include "framework/image/OrvoImageLoad.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace capture
{

namespace
{

// The standard Huffman tables of the JPEG standard (luminance and chrominance, DC and AC) as one
// DHT segment: webcams leave them out of their MJPG frames and decoders must supply them.
constexpr uint8_t kStandardDht[] = {
    0xFF, 0xC4, 0x01, 0xA2,
    // DC luminance
    0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    // AC luminance
    0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31,
    0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15,
    0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77,
    0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
    // DC chrominance
    0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    // AC chrominance
    0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77, 0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06,
    0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23,
    0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53,
    0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8,
    0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9,
    0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
// The length field 0x01A2 is 418: its own two bytes, 29 for each DC and 179 for each AC table. The
// marker adds 2, so a lost table byte stops the build.
static_assert(sizeof(kStandardDht) == 420);

int64_t PixelCount(const TSysCamFormat& f)
{
    return int64_t(f.Width) * int64_t(f.Height);
}

inline uint16_t Clamp255(int32_t v)
{
    return uint16_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The weights add up to 256, so no clamp is needed: white gives (255 * 256 + 128) >> 8 = 255.
inline uint16_t Luma(int32_t r, int32_t g, int32_t b)
{
    return uint16_t((77 * r + 150 * g + 29 * b + 128) >> 8);
}

// Stretches limited-range luma, where 16 is black and 235 white: 235 gives (298 * 219 + 128) >> 8
// = 255. Luma outside that range overshoots, 0 giving -19, hence the clamp.
inline uint16_t YuvToGrey(int32_t y)
{
    return Clamp255((298 * (y - 16) + 128) >> 8);
}

// Bytes of one packed row of a kind; 0 for kinds without a row layout.
int64_t RowBytesOf(TSysPix kind, int32_t width)
{
    // Odd widths are rounded up to whole chroma groups: 5 pixels take 12 bytes as YUYV and 6 as an
    // NV12 row. SysCamConvert treats a result of 0 as an unsupported format.
    switch (kind)
    {
    case TSysPix::spBGRX:
        return int64_t(width) * 4;
    case TSysPix::spBGR24:
    case TSysPix::spRGB24:
        return int64_t(width) * 3;
    case TSysPix::spYUYV:
    case TSysPix::spUYVY:
    case TSysPix::spGrey16:
        // 4:2:2 groups hold two pixels: an odd width still needs its last whole group.
        return kind == TSysPix::spGrey16 ? int64_t(width) * 2 : (int64_t(width) + 1) / 2 * 4;
    case TSysPix::spNV12:
        return (int64_t(width) + 1) / 2 * 2; // the chroma pair of an odd last pixel
    case TSysPix::spGrey8:
        return width;
    default:
        return 0;
    }
}

// `out` is taken by reference and left just past the last sample written, so the next row carries
// on without a gap. The YUV row converters do the same.
void ConvertRgbRow(const uint8_t* row, TSysPix kind, bool grey, int32_t left, int32_t right, uint16_t*& out)
{
    const int32_t bpp = kind == TSysPix::spBGRX ? 4 : 3;
    const int32_t ri = kind == TSysPix::spRGB24 ? 0 : 2, bi = 2 - ri;
    for (int32_t x = left; x < right; ++x)
    {
        const uint8_t* p = row + size_t(x) * size_t(bpp);
        const int32_t r = p[ri], g = p[1], b = p[bi];
        if (grey)
            *out++ = Luma(r, g, b);
        else
        {
            out[0] = uint16_t(r);
            out[1] = uint16_t(g);
            out[2] = uint16_t(b);
            out += 3;
        }
    }
}

// ITU-R BT.601 limited range, integer form (the shifts are arithmetic on negative values too):
// one pixel from its luma and the chroma terms its group shares.
inline void YuvTermsToRgb(int32_t y, int32_t rv, int32_t gv, int32_t bv, uint16_t* out)
{
    // The rounding 128 is already inside rv, gv and bv. With neutral chroma (U and V at 128) each
    // term is just 128, and all three channels equal YuvToGrey(y).
    const int32_t c = 298 * (y - 16);
    out[0] = Clamp255((c + rv) >> 8);
    out[1] = Clamp255((c + gv) >> 8);
    out[2] = Clamp255((c + bv) >> 8);
}

// Colour rows go a chroma pair at a time: both pixels of a group share its U and V terms.
void ConvertPackedYuvRow(const uint8_t* row, bool uyvy, bool grey, int32_t left, int32_t right, uint16_t*& out)
{
    // Four bytes hold two pixels: Y U Y V, or U Y V Y when uyvy is set. In both orders the second
    // luma lies two bytes after the first.
    const int32_t y0 = uyvy ? 1 : 0, ui = uyvy ? 0 : 1, vi = uyvy ? 2 : 3;
    if (grey)
    {
        for (int32_t x = left; x < right; ++x)
            *out++ = YuvToGrey(row[size_t(x / 2) * 4 + size_t(y0 + 2 * (x & 1))]);
        return;
    }
    for (int32_t x = left; x < right;)
    {
        const uint8_t* g = row + size_t(x / 2) * 4;
        const int32_t d = g[ui] - 128, e = g[vi] - 128;
        const int32_t rv = 409 * e + 128, gv = -100 * d - 208 * e + 128, bv = 516 * d + 128;
        // A pair needs an even x with its partner inside the region. With left 1 and right 5,
        // pixel 1 goes alone, 2 and 3 together, and 4 alone.
        if ((x & 1) == 0 && x + 1 < right)
        {
            YuvTermsToRgb(g[y0], rv, gv, bv, out);
            YuvTermsToRgb(g[y0 + 2], rv, gv, bv, out + 3);
            out += 6;
            x += 2;
        }
        else
        {
            YuvTermsToRgb(g[y0 + 2 * (x & 1)], rv, gv, bv, out);
            out += 3;
            ++x;
        }
    }
}

void ConvertNv12Row(const uint8_t* row, const uint8_t* chroma, bool grey, int32_t left, int32_t right, uint16_t*& out)
{
    if (grey)
    {
        for (int32_t x = left; x < right; ++x)
            *out++ = YuvToGrey(row[x]);
        return;
    }
    for (int32_t x = left; x < right;)
    {
        // Clearing the lowest bit finds the U byte of the pair, with V after it: pixels 4 and 5
        // both read chroma bytes 4 and 5.
        const uint8_t* c = chroma + (x & ~1);
        const int32_t d = c[0] - 128, e = c[1] - 128;
        const int32_t rv = 409 * e + 128, gv = -100 * d - 208 * e + 128, bv = 516 * d + 128;
        if ((x & 1) == 0 && x + 1 < right)
        {
            YuvTermsToRgb(row[x], rv, gv, bv, out);
            YuvTermsToRgb(row[x + 1], rv, gv, bv, out + 3);
            out += 6;
            x += 2;
        }
        else
        {
            YuvTermsToRgb(row[x], rv, gv, bv, out);
            out += 3;
            ++x;
        }
    }
}

// The frame as the JPEG reader should see it: with the standard tables put in when the camera
// left them out. `stream` is reused from call to call.
const uint8_t* MjpgStream(const TSysFrameBuf& raw, std::vector<uint8_t>& stream, size_t& size)
{
    // The returned pointer aims either into raw.Data or into `stream`, so both must stay unchanged
    // while it is in use.
    const uint8_t* d = raw.Data.data();
    const size_t n = size_t(raw.DataSize);
    bool tables = false, scan = false;
    size_t p = 2;
    while (p + 4 <= n && d[p] == 0xFF)
    {
        const uint8_t marker = d[p + 1];
        if (marker == 0xC4)
            tables = true;
        // Entropy-coded data follows the scan header and cannot be walked by segment lengths, so
        // the search ends here.
        if (marker == 0xDA)
        {
            scan = true;
            break;
        }
        // The big-endian length counts itself but not the marker, hence the extra 2: a length of
        // 67 moves p on by 69. Even a length of 0 still moves it forward.
        p += 256 * size_t(d[p + 2]) + d[p + 3] + 2;
    }
    if (tables || !scan)
    {
        size = n;
        return d;
    }
    // Reaching a scan header takes at least six bytes, so n - 2 below cannot wrap. The tables go
    // in right after the two SOI bytes, ahead of the scan that needs them.
    stream.resize(n + sizeof(kStandardDht));
    std::memcpy(stream.data(), d, 2);
    std::memcpy(stream.data() + 2, kStandardDht, sizeof(kStandardDht));
    std::memcpy(stream.data() + 2 + sizeof(kStandardDht), d + 2, n - 2);
    size = stream.size();
    return stream.data();
}

} // namespace

std::string SysCamFormatName(const TSysCamFormat& f)
{
    std::string s = platform::Format("%d × %d   %s", {f.Width, f.Height, f.FourCC});
    if (f.Fps > 0)
        s += platform::Format("   %.0f fps", {f.Fps});
    return s;
}

std::string SysCamFormatKey(const TSysCamFormat& f)
{
    // The rate is left out on purpose of matching: 640x480 YUYV at 15 and at 30 fps share one key,
    // which the V4L2 backend's ReadFormats uses to merge them.
    return platform::Format("%dx%d %s", {f.Width, f.Height, f.FourCC});
}

int32_t SysCamFindFormat(const TSysCamFormats& formats, const std::string& key)
{
    for (size_t i = 0; i < formats.size(); ++i)
        if (platform::SameText(SysCamFormatKey(formats[i]), key))
            return int32_t(i);
    return -1;
}

// Size decides first, then rate, then lack of compression. At equal size MJPG at 30 fps beats YUYV
// at 10, but YUYV at 29.97 counts as equally fast and wins.
bool SysCamBetterFormat(const TSysCamFormat& a, const TSysCamFormat& b)
{
    const int64_t pa = PixelCount(a), pb = PixelCount(b);
    if (pa != pb)
        return pa > pb;
    // The tolerance does not chain: 30 ties with 29.6 and 29.6 with 29.2, yet 30 beats 29.2. That
    // rules this comparison out as an order for std::sort.
    if (std::fabs(a.Fps - b.Fps) > 0.5)
        return a.Fps > b.Fps;
    return SysCamPixelKind(a.FourCC) != TSysPix::spMJPG && SysCamPixelKind(b.FourCC) == TSysPix::spMJPG;
}

int32_t SysCamBestFormat(const TSysCamFormats& formats)
{
    if (formats.empty())
        return -1;
    int32_t best = 0;
    for (size_t i = 1; i < formats.size(); ++i)
        if (SysCamBetterFormat(formats[i], formats[size_t(best)]))
            best = int32_t(i);
    return best;
}

void SysCamSortFormats(TSysCamFormats& formats)
{
    // Stable: equal size and FourCC (different rates) keep the backend's order.
    auto before = [](const TSysCamFormat& a, const TSysCamFormat& b)
    {
        const int64_t pa = PixelCount(a), pb = PixelCount(b);
        return pa > pb || (pa == pb && platform::CompareText(a.FourCC, b.FourCC) < 0);
    };
    // Neighbours are swapped only when the later one strictly belongs first, which keeps equals in
    // order. MediaTypeIndex moves with its entry and still leads to the backend's own record.
    for (size_t i = 1; i < formats.size(); ++i)
        for (size_t j = i; j > 0 && before(formats[j], formats[j - 1]); --j)
            std::swap(formats[j], formats[j - 1]);
}

TSysPix SysCamPixelKind(const std::string& fourCC)
{
    struct TName
    {
        const char* Name;
        TSysPix Kind;
    };
    static constexpr TName kNames[] = {
        {"RGB32", TSysPix::spBGRX},  {"BGRA", TSysPix::spBGRX},  {"BGRX", TSysPix::spBGRX},  {"BGR4", TSysPix::spBGRX},
        {"RGB24", TSysPix::spBGR24}, {"BGR3", TSysPix::spBGR24}, {"RGB3", TSysPix::spRGB24}, {"YUY2", TSysPix::spYUYV},
        {"YUYV", TSysPix::spYUYV},   {"YUNV", TSysPix::spYUYV},  {"V422", TSysPix::spYUYV},  {"YUVS", TSysPix::spYUYV},
        {"UYVY", TSysPix::spUYVY},   {"Y422", TSysPix::spUYVY},  {"UYNV", TSysPix::spUYVY},  {"2VUY", TSysPix::spUYVY},
        {"NV12", TSysPix::spNV12},   {"420V", TSysPix::spNV12},  {"420F", TSysPix::spNV12},  {"GREY", TSysPix::spGrey8},
        {"Y800", TSysPix::spGrey8},  {"Y8", TSysPix::spGrey8},   {"L8", TSysPix::spGrey8},   {"GRAY", TSysPix::spGrey8},
        {"Y16", TSysPix::spGrey16},  {"L16", TSysPix::spGrey16}, {"MJPG", TSysPix::spMJPG},  {"JPEG", TSysPix::spMJPG},
        {"DMB1", TSysPix::spMJPG}};
    // Trimming lets space-padded codes such as "Y16 " match. The comparison is made in capitals,
    // so new table entries must be written in capitals too.
    const std::string name = platform::UpperCase(platform::Trim(fourCC));
    for (const TName& n : kNames)
        if (name == n.Name)
            return n.Kind;
    return TSysPix::spNone;
}

void SysCamConvert(const TSysFrameBuf& raw, bool mono, const TSysRect& region, TQVFrame& frame)
{
    const int32_t w = region.Right - region.Left, h = region.Bottom - region.Top;
    // Checked ahead of the MJPG branch because SysCamDecodeMjpg relies on it. Passing also means
    // that raw.Width and raw.Height are at least 1.
    if (w < 1 || h < 1 || region.Left < 0 || region.Top < 0 || region.Right > raw.Width || region.Bottom > raw.Height)
        throw ESysCamError(utxtdrivers::rssyscaminvalidregion.Text);
    // Set on every call, as a reused frame may still hold the 65535 of a 16-bit grey picture.
    frame.MaxValue = 255;
    // Compressed frames have no rows, and the V4L2 backend gives them stride 0, so they must leave
    // before the stride check.
    if (raw.Kind == TSysPix::spMJPG)
    {
        SysCamDecodeMjpg(raw, mono, region, frame);
        frame.SensorType = mono ? TSensorType::stMono : TSensorType::stColor;
        return;
    }
    // Every row the conversion may touch must lie inside the valid data, and the valid data
    // inside the buffer: a stride below one row, or a size beyond the array, reads past its end.
    // An odd NV12 height still has a chroma row for its last luma row.
    const int64_t rows = raw.Kind == TSysPix::spNV12 ? int64_t(raw.Height) + (raw.Height + 1) / 2 : raw.Height;
    const int64_t rowBytes = RowBytesOf(raw.Kind, raw.Width);
    // Once the stride passes, the product is at least 1, so a zero or negative DataSize fails
    // before its cast to size_t. A tight 640 x 480 NV12 frame needs 640 * 720 = 460800 bytes.
    if (raw.Stride < rowBytes || raw.Stride < 1 || int64_t(raw.Stride) * rows > raw.DataSize ||
        size_t(raw.DataSize) > raw.Data.size())
        throw ESysCamError(utxtdrivers::rssyscamincompleteframe.Text);
    if (rowBytes == 0)
        throw ESysCamError(utxtdrivers::rssyscamunsupportedformat.Text);

    const bool grey = mono || raw.Kind == TSysPix::spGrey8 || raw.Kind == TSysPix::spGrey16;
    frame.SetSize(w, h, grey ? 1 : 3);
    frame.SensorType = grey ? TSensorType::stMono : TSensorType::stColor;
    if (raw.Kind == TSysPix::spGrey16)
        frame.MaxValue = 65535;
    uint16_t* out = frame.Pixels.data();
    const uint8_t* data = raw.Data.data();
    for (int32_t y = region.Top; y < region.Bottom; ++y)
    {
        const uint8_t* row = data + size_t(raw.Stride) * size_t(y);
        switch (raw.Kind)
        {
        case TSysPix::spBGRX:
        case TSysPix::spBGR24:
        case TSysPix::spRGB24:
            ConvertRgbRow(row, raw.Kind, grey, region.Left, region.Right, out);
            break;
        case TSysPix::spYUYV:
        case TSysPix::spUYVY:
            ConvertPackedYuvRow(row, raw.Kind == TSysPix::spUYVY, grey, region.Left, region.Right, out);
            break;
        case TSysPix::spNV12:
            // Chroma rows follow the luma rows and each serves two of them: with 480 luma rows,
            // rows 10 and 11 both use row 485.
            ConvertNv12Row(row, data + size_t(raw.Stride) * size_t(raw.Height + y / 2), grey, region.Left, region.Right,
                           out);
            break;
        case TSysPix::spGrey8:
            for (int32_t x = region.Left; x < region.Right; ++x)
                *out++ = row[x];
            break;
        case TSysPix::spGrey16:
            // Low byte first: 0x34, 0x12 becomes 0x1234.
            for (int32_t x = region.Left; x < region.Right; ++x)
                *out++ = uint16_t(row[2 * size_t(x)] | (row[2 * size_t(x) + 1] << 8));
            break;
        default:
            throw ESysCamError(utxtdrivers::rssyscamunsupportedformat.Text);
        }
    }
}

// A direct caller must itself rule out negative or empty regions and set MaxValue and SensorType;
// SysCamConvert does both.
void SysCamDecodeMjpg(const TSysFrameBuf& raw, bool mono, const TSysRect& region, TQVFrame& frame)
{
    if (raw.DataSize < 1 || size_t(raw.DataSize) > raw.Data.size())
        throw ESysCamError(utxtdrivers::rssyscamincompleteframe.Text);
    // Reused by each thread's conversions, so steady video does not allocate per frame.
    thread_local std::vector<uint8_t> stream;
    thread_local framework::TOrvoCaptureImage picture;
    size_t size = 0;
    const uint8_t* jpeg = MjpgStream(raw, stream, size);
    framework::ReadJpegMemory(jpeg, size, picture);
    // The decoded size may differ from raw.Width and raw.Height, so the region is checked again
    // before it is used to index the planes.
    if (picture.Width() < region.Right || picture.Height() < region.Bottom)
        throw ESysCamError(utxtdrivers::rsmjpgframesize.Text);
    const int32_t w = region.Right - region.Left, h = region.Bottom - region.Top;
    frame.SetSize(w, h, mono ? 1 : 3);
    uint16_t* out = frame.Pixels.data();
    const size_t pw = size_t(picture.Width());
    for (int32_t y = region.Top; y < region.Bottom; ++y)
        for (int32_t x = region.Left; x < region.Right; ++x)
        {
            const size_t i = size_t(y) * pw + size_t(x);
            // The shift brings 16-bit plane values into the 0 to 255 of MaxValue: 65535 becomes
            // 255.
            const int32_t r = picture.RedPlane[i] >> 8, g = picture.GreenPlane[i] >> 8, b = picture.BluePlane[i] >> 8;
            if (mono)
                *out++ = Luma(r, g, b);
            else
            {
                out[0] = uint16_t(r);
                out[1] = uint16_t(g);
                out[2] = uint16_t(b);
                out += 3;
            }
        }
}

// ---- the facade over Linux's backend (V4L2) ----

std::unique_ptr<TSysCamBackend> SysCamCreateBackend(const std::string& deviceId)
{
    return std::make_unique<TV4L2CamBackend>(deviceId);
}

bool SysCamAvailable()
{
    // Tells that a backend is built in, not that a camera is connected.
    return true;
}

std::string SysCamBackendName()
{
    return "V4L2";
}

TSysCamDevices SysCamEnumDevices()
{
    return TV4L2CamBackend::EnumDevices(*platform::SystemV4L2());
}

TSysCamProbe SysCamQueryCaps(const std::string& deviceId)
{
    // The backend closes in its destructor, also when Open raised.
    std::unique_ptr<TSysCamBackend> b = SysCamCreateBackend(deviceId);
    // Open fills the formats and ranges copied below. No format is set, so no stream is started,
    // and an error from Open goes on to the caller.
    b->Open();
    TSysCamProbe p;
    p.Formats = b->Formats;
    p.HasExposure = b->ExposureRange.Available;
    p.HasGain = b->GainRange.Available;
    p.HasBrightness = b->BrightnessRange.Available;
    b->Close();
    return p;
}

TSysCamFormats SysCamListFormats(const std::string& deviceId)
{
    return SysCamQueryCaps(deviceId).Formats;
}

// V4L2 has no property pages of its own: the connection dialog shows no settings button.
bool SysCamSettingsAvailable()
{
    return false;
}

bool SysCamSettingsDialog(const std::string&, const std::string&, void*)
{
    return false;
}

} // namespace capture
