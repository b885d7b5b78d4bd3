/*
 * Reads FITS images into planes of doubles and writes FITS files. There are two header readers:
 * ReadFitsHeader skips values it cannot parse and reports failure by its result, while
 * ParseFitsHeaderStream raises on them and serves the colour decoder. Both leave the stream at the
 * first data byte, and the plane readers depend on that position. Samples pass through ConvertRow,
 * which applies BSCALE and BZERO; blank samples are cleared after that, and rows are flipped last.
 * For output, TFitsCardWriter builds the header text, and WriteFitsFile lets one thread encode the
 * data while another writes it.
 */
#include "framework/image/FitsSimple.h"

#include "framework/image/OrvoDebayer.h"
#include "framework/image/OrvoPictureLimit.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string_view>
#include <vector>

namespace framework
{

namespace
{

constexpr int32_t kCardSize = int32_t(kFitsCardSize);
constexpr int64_t kBlockSize = int64_t(kFitsBlockSize);
// Data are read in chunks of whole rows of about this many bytes.
constexpr int64_t kChunkBytes = 1048576;
// Geometry limits: the planes of larger images would not fit in memory.
constexpr int64_t kMaxPixels = 500000000;
// Equal to 256 MiB. Rows are read whole, so this also bounds the read buffer when a single row is
// longer than a chunk.
constexpr int64_t kMaxRowBytes = 268435456;
// A third of kMaxRowBytes rounded down: 3 x 89478485 = 268435455, so an interleaved row with its
// three samples per pixel stays under the same limit.
constexpr int64_t kMaxInterleavedPlaneRowBytes = 89478485;

const char* const kNoImage = "The file does not contain a supported FITS header or image data.";
const char* const kNot2D = "The FITS file does not contain a 2D image (NAXIS < 2).";
const char* const kTooLarge = "The FITS image is too large for this application.";
const char* const kColourTooLarge = "The FITS color image is too large for this application.";
const char* const kRowTooLong = "The FITS image row is too long for this application.";
const char* const kDataEnd = "Unexpected end of FITS data.";
const char* const kHeaderEnd = "Unexpected end of FITS header.";
const char* const kNotPrimary = "Only an uncompressed primary FITS image is supported.";
const char* const kUnterminated = "Unterminated FITS string.";

// Marked noreturn so that functions such as CheckLayout can end a branch with it and need no
// return value there.
[[noreturn]] void Fail(const std::string& message)
{
    throw platform::Exception(message);
}

// Positive values are integer samples and negative ones floating point. Callers check this first,
// because ConvertRow has a case for these five only and the row size is used as a divisor.
bool IsSupportedBitPix(int32_t bitPix)
{
    return bitPix == 8 || bitPix == 16 || bitPix == 32 || bitPix == -32 || bitPix == -64;
}

int64_t BytesPerSample(int32_t bitPix)
{
    // Widened to 64 bits before abs, since the smallest 32-bit value has no positive counterpart.
    // BITPIX -64 gives 8.
    return std::abs(int64_t(bitPix)) / 8;
}

// --- streams ---

std::ifstream OpenFitsFile(const std::string& fileName)
{
    std::ifstream f(fileName, std::ios::binary);
    if (!f.is_open())
        throw platform::EInOutError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    return f;
}

bool ReadCard(std::istream& stream, char (&card)[kCardSize])
{
    stream.read(card, kCardSize);
    return stream.gcount() == kCardSize;
}

// Bytes from the stream position to its end (0 when the position is not known).
int64_t BytesLeft(std::istream& stream)
{
    // Cleared first, because tellg reports -1 on a stream whose last read failed. The position is
    // put back afterwards, so the caller can go on reading the data.
    stream.clear();
    const std::streamoff pos = stream.tellg();
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    stream.seekg(pos);
    if (pos < 0 || end < 0)
        return 0;
    return std::max<int64_t>(0, end - pos);
}

// Skips up to n bytes; a stream that ends first stays at its end (the size checks catch it).
void SkipBytes(std::istream& stream, int64_t n)
{
    if (n > 0)
        stream.ignore(n);
    // Running into the end sets the eof flag, and with it set the next read would fail at once.
    if (stream.eof())
        stream.clear();
}

// --- cards ---

std::string CardKeyword(std::string_view card)
{
    return platform::Trim(card.substr(0, 8));
}

// Only for values without quotes, where the first slash starts the comment: "12.5 / seconds" gives
// "12.5". A quoted string may contain slashes and is cut at its closing quote instead.
std::string CutComment(std::string_view s)
{
    const size_t slash = s.find('/');
    return platform::Trim(slash == std::string::npos ? s : s.substr(0, slash));
}

} // namespace

// Splits a value field into its text and two flags. Without an opening quote the text is the
// trimmed field, less its comment if asked; with one, the text runs to the closing quote and
// whatever follows is ignored.
TFitsValue ParseFitsValueField(std::string_view field, bool cutComment)
{
    TFitsValue v;
    const std::string s = platform::Trim(field);
    if (s.empty() || s[0] != '\'')
    {
        v.Text = cutComment ? CutComment(s) : s;
        return v;
    }
    v.Quoted = true;
    if (s.size() == 1)
    {
        // A lone quote opens a string that never closes; the tolerant readers keep it as it stands.
        v.Text = s;
        v.Unterminated = true;
        return v;
    }
    // Assumed until a single closing quote is found, so a loop that runs off the end leaves the
    // flag set.
    v.Unterminated = true;
    for (size_t i = 1; i < s.size(); ++i)
    {
        // A doubled quote stands for one quote in the text: the first is added and the increment
        // skips the second. 'O''Neil' therefore gives O'Neil.
        if (s[i] != '\'')
            v.Text += s[i];
        else if (i + 1 < s.size() && s[i + 1] == '\'')
            v.Text += s[i++];
        else
        {
            v.Unterminated = false;
            break;
        }
    }
    // Leading blanks of a FITS string are part of it, trailing ones are padding.
    v.Text = platform::TrimRight(v.Text);
    return v;
}

// A card without the "=" in column 9, such as COMMENT or END, gives an empty value, so the callers
// can pass any card here.
TFitsValue ParseFitsCard(std::string_view card)
{
    // "=" in column 9 is the value indicator; the standard puts a blank after it, but files whose
    // value follows the "=" directly are common and read the same way, from column 10.
    if (card.size() <= 9 || card[8] != '=')
        return {};
    TFitsValue v = ParseFitsValueField(card.substr(9), true);
    v.HasValue = true;
    return v;
}

namespace
{

// The tolerant value: an unterminated string gives everything after its opening quote.
std::string FitsCardValue(std::string_view card)
{
    return ParseFitsCard(card).Text;
}

// The strict value: an unterminated string raises.
std::string FitsCardValueStrict(std::string_view card)
{
    const TFitsValue v = ParseFitsCard(card);
    if (v.Unterminated)
        Fail(kUnterminated);
    return v.Text;
}

// Reals may carry Fortran exponents ("3.76D0").
bool FitsReal(const std::string& text, double& value)
{
    // The text is put in upper case before D is replaced, so "3.76d0" is read as 3.76E0 too.
    return platform::TryStrToFloat(platform::ReplaceAll(platform::UpperCase(text), "D", "E"), value);
}

std::string TrimUpper(const std::string& s)
{
    return platform::UpperCase(platform::Trim(s));
}

void ReadBlank(const std::string& value, TFitsHeader& h)
{
    // An unreadable BLANK switches the blank test off and resets the value, even if an earlier
    // card had set it.
    int64_t blank = 0;
    h.HasBlank = platform::TryStrToInt64(platform::Trim(value), blank);
    h.Blank = h.HasBlank ? blank : 0;
}

// EXPTIME always wins; EXPOSURE counts only while no exposure is known.
void ReadExposure(const std::string& keyword, const std::string& value, TFitsHeader& h)
{
    double seconds = 0.0;
    if (keyword == "EXPOSURE" && h.Exposure > 0)
        return;
    // Zero, negative and unreadable times leave the known exposure alone. EXPOSURE 30 and EXPTIME
    // 60 give 60 in either order.
    if (FitsReal(value, seconds) && seconds > 0)
        h.Exposure = seconds;
}

// Stores one card in the header. Unknown keywords are ignored, and a number that does not parse
// keeps the field's former value. When a keyword is repeated, the last readable card counts.
void ApplyTolerantCard(const std::string& keyword, const std::string& value, TFitsHeader& h)
{
    // The tables hold pointers into h, so they have to be built again for each call and cannot be
    // static.
    const struct
    {
        const char* name;
        int32_t* field;
    } integers[] = {{"BITPIX", &h.BitPix}, {"NAXIS", &h.NAxis},       {"NAXIS1", &h.NAxis1},    {"NAXIS2", &h.NAxis2},
                    {"NAXIS3", &h.NAxis3}, {"XBINNING", &h.XBinning}, {"YBINNING", &h.YBinning}};
    const struct
    {
        const char* name;
        double* field;
    } reals[] = {{"BSCALE", &h.BScale}, {"BZERO", &h.BZero}, {"XPIXSZ", &h.XPixSz}, {"YPIXSZ", &h.YPixSz}};

    for (const auto& item : integers)
    {
        int32_t n = 0;
        if (keyword == item.name)
        {
            if (platform::TryStrToInt(value, n))
                *item.field = n;
            return;
        }
    }
    for (const auto& item : reals)
    {
        double x = 0.0;
        if (keyword == item.name)
        {
            if (FitsReal(value, x))
                *item.field = x;
            return;
        }
    }
    if (keyword == "OBJECT")
        h.ObjectName = value;
    else if (keyword == "DATE-OBS")
        h.DateObs = value;
    else if (keyword == "FILTER")
        h.Filter = value;
    else if (keyword == "BLANK")
        ReadBlank(value, h);
    else if (keyword == "BAYERPAT")
        h.BayerPat = TrimUpper(value);
    else if (keyword == "ROWORDER")
        h.RowOrder = TrimUpper(value);
    else if (keyword == "EXPTIME" || keyword == "EXPOSURE")
        ReadExposure(keyword, value, h);
}

// Unlike the tolerant reader it raises and names the keyword. An empty value fails as well, so a
// mandatory card without a number is not taken for a default.
int32_t StrictInteger(const std::string& keyword, const std::string& value)
{
    int32_t n = 0;
    if (!platform::TryStrToInt(value, n))
        Fail("Invalid FITS integer: " + keyword);
    return n;
}

double StrictReal(const std::string& keyword, const std::string& value)
{
    double x = 0.0;
    if (!FitsReal(value, x))
        Fail("Invalid FITS number: " + keyword);
    return x;
}

// Mandatory keywords seen by the strict reader.
struct TSeenKeywords
{
    // Separate flags are needed because a value in the header structures does not tell whether a
    // card supplied it or it is the default.
    bool BitPix = false;
    bool NAxis = false;
    bool NAxis1 = false;
    bool NAxis2 = false;
    bool NAxis3 = false;
};

// The sizes go into info and not into h, because which axis is the width depends on the colour
// layout. CheckLayout copies them to h once the layout is known.
void ApplyStrictCard(const std::string& keyword, const std::string& value, TFitsHeader& h, TFitsColorInfo& info,
                     TSeenKeywords& seen)
{
    // The flag is set after the conversion, so a card that raises is not counted as seen.
    if (keyword == "BITPIX")
        h.BitPix = StrictInteger(keyword, value), seen.BitPix = true;
    else if (keyword == "NAXIS")
        h.NAxis = StrictInteger(keyword, value), seen.NAxis = true;
    else if (keyword == "NAXIS1")
        info.Width = StrictInteger(keyword, value), seen.NAxis1 = true;
    else if (keyword == "NAXIS2")
        info.Height = StrictInteger(keyword, value), seen.NAxis2 = true;
    else if (keyword == "NAXIS3")
        info.Planes = StrictInteger(keyword, value), seen.NAxis3 = true;
    else if (keyword == "XBAYROFF")
        info.BayerXOffset = StrictInteger(keyword, value);
    else if (keyword == "YBAYROFF")
        info.BayerYOffset = StrictInteger(keyword, value);
    else if (keyword == "BLANK")
        ReadBlank(value, h);
    else if (keyword == "BSCALE")
        h.BScale = StrictReal(keyword, value);
    else if (keyword == "BZERO")
        h.BZero = StrictReal(keyword, value);
    else if (keyword == "OBJECT")
        h.ObjectName = value;
    else if (keyword == "DATE-OBS")
        h.DateObs = value;
    else if (keyword == "FILTER")
        h.Filter = value;
    else if (keyword == "BAYERPAT")
        info.BayerPattern = TrimUpper(value);
    else if (keyword == "CTYPE3")
        info.CType3 = TrimUpper(value);
    else if (keyword == "ROWORDER")
        info.RowOrder = TrimUpper(value);
    else if (keyword == "EXPTIME" || keyword == "EXPOSURE")
        ReadExposure(keyword, value, h);
}

// Called after the END card, when all keywords have been read, so their order in the header does
// not matter here.
void CheckStrictHeader(const TFitsHeader& h, const TFitsColorInfo& info, const TSeenKeywords& seen)
{
    if (!seen.BitPix || !seen.NAxis || !seen.NAxis1 || !seen.NAxis2)
        Fail("Missing mandatory FITS image keywords.");
    if (h.NAxis != 2 && h.NAxis != 3)
        Fail("Color API supports only NAXIS=2 or NAXIS=3.");
    // A third axis is checked only when NAXIS says there is one; with NAXIS = 2 a stray NAXIS3
    // card is not held against the file.
    if (h.NAxis == 3 && (!seen.NAxis3 || info.Planes < 1))
        Fail("Invalid NAXIS3.");
    if (info.Width < 1 || info.Height < 1)
        Fail("Invalid FITS dimensions.");
    if (!IsSupportedBitPix(h.BitPix))
        Fail("Unsupported FITS BITPIX.");
}

// --- samples ---

// Big-endian samples of one BITPIX to doubles; the physical value is BZERO + BSCALE x stored,
// with the stored value unchanged when the scaling is the identity.
template <class Decode>
void ConvertSamples(const uint8_t* src, size_t count, size_t width, double* dst, const TFitsHeader& h, Decode decode)
{
    // Local copies: the planes are doubles too, so the compiler could not keep h's fields in registers.
    const double bzero = h.BZero;
    const double bscale = h.BScale;
    if (bscale == 1.0 && bzero == 0.0)
    {
        for (size_t i = 0; i < count; ++i)
            dst[i] = decode(src + i * width);
    }
    else
    {
        // Unsigned 16-bit data are commonly stored with BZERO = 32768 and BSCALE = 1: a stored
        // -32768 becomes 0 and a stored 32767 becomes 65535.
        for (size_t i = 0; i < count; ++i)
            dst[i] = bzero + bscale * decode(src + i * width);
    }
}

// Assembled byte by byte, so the result does not depend on the byte order of the machine. The
// bytes 3F 80 00 00 give 0x3F800000, which ConvertRow reads as 1.0 for BITPIX -32.
uint32_t LoadBE32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t LoadBE64(const uint8_t* p)
{
    return uint64_t(LoadBE32(p)) << 32 | LoadBE32(p + 4);
}

// Converts count samples, so dst needs room for that many doubles. FITS stores 8-bit samples
// unsigned and the wider integers signed, hence the different casts.
void ConvertRow(const uint8_t* src, size_t count, double* dst, const TFitsHeader& h)
{
    switch (h.BitPix)
    {
    case 8:
        ConvertSamples(src, count, 1, dst, h, [](const uint8_t* p) { return double(p[0]); });
        break;
    case 16:
        // The cast to int16_t restores the sign: the bytes FF FE form 0xFFFE, which is -2.
        ConvertSamples(src, count, 2, dst, h,
                       [](const uint8_t* p) { return double(int16_t(uint16_t(p[0] << 8 | p[1]))); });
        break;
    case 32:
        ConvertSamples(src, count, 4, dst, h, [](const uint8_t* p) { return double(int32_t(LoadBE32(p))); });
        break;
    case -32:
        ConvertSamples(src, count, 4, dst, h,
                       [](const uint8_t* p) { return double(std::bit_cast<float>(LoadBE32(p))); });
        break;
    case -64:
        ConvertSamples(src, count, 8, dst, h, [](const uint8_t* p) { return std::bit_cast<double>(LoadBE64(p)); });
        break;
    default:
        Fail("Unsupported FITS BITPIX.");
    }
}

// Reads `rows` rows of `rowBytes` bytes in chunks of about 1 MiB of whole rows and hands each
// row's stored bytes to `take(rowIndex, bytes)`.
template <class Take> void ReadRows(std::istream& stream, int32_t rows, int64_t rowBytes, Take take)
{
    // rowBytes must be above zero; the header checks on width and BITPIX see to that. Rows of 8192
    // bytes give 1048576 / 8192 = 128 rows per chunk, and a row longer than a chunk is read alone.
    const int64_t chunkRows = std::min<int64_t>(std::max<int64_t>(1, kChunkBytes / rowBytes), rows);
    std::vector<uint8_t> buffer(size_t(chunkRows * rowBytes));
    for (int64_t first = 0; first < rows; first += chunkRows)
    {
        // The last chunk may be shorter: 300 rows in chunks of 128 are read as 128, 128 and 44.
        const int64_t n = std::min<int64_t>(chunkRows, rows - first);
        stream.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(n * rowBytes));
        if (stream.gcount() != std::streamsize(n * rowBytes))
            Fail(kDataEnd);
        for (int64_t i = 0; i < n; ++i)
            take(int32_t(first + i), buffer.data() + i * rowBytes);
    }
}

// A blank integer sample reads as 0 (not NaN), so that sums over the plane stay finite.
// Clears the samples that hold the header's BLANK value (integer data only).
void ClearBlanks(const TFitsHeader& h, double* values, size_t count)
{
    // FITS defines BLANK for integer data only, so floating-point planes are left as they are.
    if (!h.HasBlank || h.BitPix <= 0)
        return;
    // The samples have been scaled by now, so the stored BLANK is put through the same formula.
    // BLANK -32768 with BZERO 100 and BSCALE 1 is looked for as -32668.
    const double blank = h.BZero + h.BScale * double(h.Blank);
    for (size_t i = 0; i < count; ++i)
        if (values[i] == blank)
            values[i] = 0.0;
}

void ApplyBlank(const TFitsHeader& h, TDoubleImage& plane)
{
    ClearBlanks(h, plane.Values().data(), plane.Values().size());
}

void CheckRowBytes(int64_t rowBytes)
{
    if (rowBytes > kMaxRowBytes)
        Fail(kRowTooLong);
}

// One plane of width x height samples at the stream position, blank samples cleared.
TDoubleImage ReadPlane(std::istream& stream, const TFitsHeader& h, int32_t width, int32_t height)
{
    // Checked before the plane and the read buffer are allocated.
    CheckRowBytes(BytesPerSample(h.BitPix) * width);
    TDoubleImage plane;
    NewDoubleImage(plane, width, height, 0.0);
    ReadRows(stream, height, BytesPerSample(h.BitPix) * width,
             [&](int32_t r, const uint8_t* bytes) { ConvertRow(bytes, size_t(width), plane[r], h); });
    ApplyBlank(h, plane);
    return plane;
}

// Samples stored pixel by pixel as R, G, B.
void ReadInterleaved(std::istream& stream, const TFitsHeader& h, int32_t width, int32_t height, TDoubleImage planes[3])
{
    // The width here is in pixels, and the limit applies to the bytes of one colour; the row read
    // below is three times as long.
    if (int64_t(width) * BytesPerSample(h.BitPix) > kMaxInterleavedPlaneRowBytes)
        Fail(kRowTooLong);
    for (int32_t c = 0; c < 3; ++c)
        NewDoubleImage(planes[c], width, height, 0.0);
    // Holds one stored row, which is converted as a whole and then dealt out to the planes. Pixel
    // 2, for example, takes the samples 6, 7 and 8.
    std::vector<double> samples(size_t(3) * size_t(width));
    ReadRows(stream, height, 3 * BytesPerSample(h.BitPix) * width,
             [&](int32_t r, const uint8_t* bytes)
             {
                 ConvertRow(bytes, samples.size(), samples.data(), h);
                 double* rows[3] = {planes[0][r], planes[1][r], planes[2][r]};
                 for (int32_t x = 0; x < width; ++x)
                 {
                     rows[0][x] = samples[3 * x];
                     rows[1][x] = samples[3 * x + 1];
                     rows[2][x] = samples[3 * x + 2];
                 }
             });
    for (int32_t c = 0; c < 3; ++c)
        ApplyBlank(h, planes[c]);
}

void FlipRows(TDoubleImage& plane)
{
    // Swaps rows from both ends towards the middle: with 5 rows, 0 with 4 and 1 with 3. The middle
    // row stays, and a plane of one row is left alone.
    for (int32_t top = 0, bottom = plane.Height() - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(plane[top], plane[top] + plane.Width(), plane[bottom]);
}

// --- colour decoding ---

TFitsColorLayout AutomaticLayout(const TFitsHeader& h, const TFitsColorInfo& info)
{
    // A Bayer pattern is considered only for a two-axis image. A cube with one or two planes
    // counts as mono, and its first plane is read.
    if (h.NAxis == 2)
        return info.BayerPattern.empty() ? TFitsColorLayout::fclMono : TFitsColorLayout::fclBayer;
    return info.Planes >= 3 ? TFitsColorLayout::fclRGBPlanes : TFitsColorLayout::fclMono;
}

// The image size and samples per pixel of the layout, after its checks.
int32_t CheckLayout(TFitsHeader& h, const TFitsColorInfo& info)
{
    // Right for all layouts but the interleaved one, which overwrites both values in its own case.
    h.NAxis1 = info.Width;
    h.NAxis2 = info.Height;
    switch (info.Layout)
    {
    case TFitsColorLayout::fclMono:
        return 1;
    case TFitsColorLayout::fclBayer:
        // A cube is accepted as a mosaic if it holds a single plane.
        if (h.NAxis != 2 && info.Planes != 1)
            Fail("Bayer requires a single image plane.");
        if (!IsBayerPatternName(info.BayerPattern))
            Fail("Missing or unsupported Bayer pattern.");
        if (h.NAxis1 < 2 || h.NAxis2 < 2)
            Fail("Bayer image must be at least 2x2 pixels.");
        return 1;
    case TFitsColorLayout::fclRGBPlanes:
        // More than three planes are allowed: FillPlanes reads the first three and leaves the rest
        // unread.
        if (h.NAxis != 3 || info.Planes < 3)
            Fail("Planar RGB requires NAXIS3 >= 3.");
        return 3;
    case TFitsColorLayout::fclRGBInterleaved:
        if (h.NAxis != 3 || info.Width != 3)
            Fail("Interleaved RGB requires NAXIS1=3.");
        // The first axis holds the colours, so the picture's size moves up by one axis. NAXIS1 =
        // 3, NAXIS2 = 640 and NAXIS3 = 480 describe a picture of 640 x 480.
        h.NAxis1 = info.Height;
        h.NAxis2 = info.Planes;
        return 3;
    default:
        Fail("Invalid FITS color layout.");
    }
}

void DecodeMosaic(const TDoubleImage& mosaic, const TFitsColorInfo& info, TDoubleImage planes[3])
{
    if (!DemosaicBayer(mosaic, info.BayerPattern, info.BayerXOffset, info.BayerYOffset, TOrvoDebayerMethod::odmBilinear,
                       planes[0], planes[1], planes[2], DemosaicThreadCount()))
        Fail("Bayer image is too small.");
}

void FillPlanes(std::istream& stream, const TFitsHeader& h, const TFitsColorInfo& info, TDoubleImage planes[3])
{
    const int32_t w = h.NAxis1;
    const int32_t ht = h.NAxis2;
    switch (info.Layout)
    {
    case TFitsColorLayout::fclMono:
        // The grey plane stands for all three colours. Separate planes are needed because
        // DecodeFitsColour flips each of them in place and then moves it to the caller.
        planes[0] = ReadPlane(stream, h, w, ht);
        planes[1] = planes[0].Clone();
        planes[2] = planes[0].Clone();
        break;
    case TFitsColorLayout::fclRGBPlanes:
        // The planes follow one another in the file, so each call starts where the one before it
        // stopped.
        for (int32_t c = 0; c < 3; ++c)
            planes[c] = ReadPlane(stream, h, w, ht);
        break;
    case TFitsColorLayout::fclRGBInterleaved:
        ReadInterleaved(stream, h, w, ht, planes);
        break;
    default:
        // What arrives here is the Bayer layout, since CheckLayout has already raised on fclAuto
        // and on unknown values.
        DecodeMosaic(ReadPlane(stream, h, w, ht), info, planes);
        break;
    }
}

} // namespace

bool IsFitsFileName(const std::string& fileName)
{
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(fileName));
    return ext == ".fit" || ext == ".fits" || ext == ".fts";
}

// Collects the cards of whole blocks, the END card and the blank ones after it included. With
// fceEnd the stream stands at the start of the data. With fceShortBlock the cards of the complete
// blocks before it remain in the list.
TFitsCardsEnd ReadFitsCardList(std::istream& stream, std::vector<std::string>& cards, bool requireSimple)
{
    cards.clear();
    std::string block(kFitsBlockSize, ' ');
    for (;;)
    {
        stream.read(block.data(), std::streamsize(kFitsBlockSize));
        if (size_t(stream.gcount()) != kFitsBlockSize)
            return TFitsCardsEnd::fceShortBlock;
        bool end = false;
        for (size_t i = 0; i < kFitsBlockSize; i += kFitsCardSize)
        {
            std::string card = block.substr(i, kFitsCardSize);
            // The list is empty only at the very first card, so later ones are not tested. The
            // whole first block has been consumed when this returns.
            if (requireSimple && cards.empty() && card.compare(0, 6, "SIMPLE") != 0)
                return TFitsCardsEnd::fceNoSimple;
            // The flag stays set through the rest of the block, because blank cards usually follow
            // END and would otherwise clear it.
            end = end || platform::SameText(CardKeyword(card), "END");
            cards.push_back(std::move(card));
        }
        if (end)
            return TFitsCardsEnd::fceEnd;
    }
}

// The first card with the key wins, unlike in ApplyTolerantCard, where a later one replaces it. An
// empty result can mean a missing key as well as an empty value.
std::string FitsCardListValue(const std::vector<std::string>& cards, std::string_view key)
{
    for (const std::string& card : cards)
        if (card.size() >= 9 && card[8] == '=' && platform::SameText(CardKeyword(card), key))
            return ParseFitsCard(card).Text;
    return {};
}

bool ReadFitsDataUnit(std::istream& stream, size_t bytes, std::vector<unsigned char>& data)
{
    // 16 MiB. When the length is unknown, memory grows with the bytes that really arrive, and a
    // wrong size in a header does not claim it all at once. 40 MiB are read as 16, 16 and 8.
    constexpr size_t kPiece = size_t(16) << 20;
    data.clear();
    // Whether the stream can tell its length: a stream that cannot is read in pieces.
    const std::istream::pos_type here = stream.tellg();
    // Stays at -1 while the length is unknown, which is different from 0 for a stream already at
    // its end.
    int64_t left = -1;
    if (here != std::istream::pos_type(-1))
    {
        stream.seekg(0, std::ios::end);
        const std::istream::pos_type end = stream.tellg();
        if (end != std::istream::pos_type(-1) && stream)
            left = int64_t(end - here);
        // A failed seek to the end leaves an error flag that would also block the way back.
        stream.clear();
        stream.seekg(here);
    }
    // Turned down before anything is allocated. After a false result the contents of data are not
    // a complete unit.
    if (left >= 0 && uint64_t(left) < bytes)
        return false;
    const size_t piece = left >= 0 ? std::max<size_t>(bytes, 1) : kPiece;
    while (data.size() < bytes)
    {
        const size_t n = std::min(piece, bytes - data.size());
        const size_t at = data.size();
        data.resize(at + n);
        stream.read(reinterpret_cast<char*>(data.data() + at), std::streamsize(n));
        if (size_t(stream.gcount()) != n)
            return false;
    }
    return true;
}

// Stops at END and gives false when the stream ends first, or when the size or BITPIX cannot be
// used. It neither asks for SIMPLE nor checks NAXIS; ReadPlaneHeader does the latter.
bool ReadFitsHeader(std::istream& stream, TFitsHeader& h)
{
    h = TFitsHeader{};
    char card[kCardSize];
    int64_t cards = 0;
    for (;;)
    {
        if (!ReadCard(stream, card))
            return false;
        ++cards;
        const std::string_view text(card, kCardSize);
        const std::string keyword = CardKeyword(text);
        if (keyword == "END")
            break;
        ApplyTolerantCard(keyword, FitsCardValue(text), h);
    }
    // The header fills whole blocks: 40 cards are 3200 bytes, 320 into the second block, so 2560
    // are skipped. The outer remainder turns a full block into 0 for 36 cards. The count assumes
    // that reading began at a block boundary.
    SkipBytes(stream, (kBlockSize - (kCardSize * cards) % kBlockSize) % kBlockSize);
    return h.NAxis1 >= 1 && h.NAxis2 >= 1 && IsSupportedBitPix(h.BitPix);
}

namespace
{

// Reads the header of the first image plane and checks that the whole plane is there to read.
void ReadPlaneHeader(std::istream& f, TFitsHeader& h)
{
    if (!ReadFitsHeader(f, h))
        Fail(kNoImage);
    if (h.NAxis < 2)
        Fail(kNot2D);
    // 64-bit products throughout: two 16-bit dimensions alone can wrap a 32-bit product to 0.
    const int64_t pixels = int64_t(h.NAxis1) * int64_t(h.NAxis2);
    CheckPictureLimit(h.NAxis1, h.NAxis2);
    if (pixels > kMaxPixels)
        Fail(kTooLarge);
    // Tested after the pixel limit, which keeps the product small, and before ReadPlane allocates
    // the image. Since 500000000 samples of 8 bytes exceed 32 bits, the sum is done in 64.
    if (BytesLeft(f) < pixels * BytesPerSample(h.BitPix))
        Fail(kDataEnd);
}

} // namespace

// Gives true or raises, so false does not occur.
bool LoadFitsPlane(const std::string& fileName, TDoubleImage& plane, TFitsHeader& h)
{
    std::ifstream f = OpenFitsFile(fileName);
    ReadPlaneHeader(f, h);
    // Read into a local image, so the caller's plane keeps its old contents if a row fails. The
    // header h has been overwritten by then.
    TDoubleImage result = ReadPlane(f, h, h.NAxis1, h.NAxis2);
    if (h.RowOrder == "BOTTOM-UP")
        FlipRows(result);
    plane = std::move(result);
    return true;
}

// Reads the header once and keeps the file open, so that ReadRows can later fetch blocks of rows
// in whatever order they are wanted.
TFitsPlaneRows::TFitsPlaneRows(const std::string& fileName) : stream_(OpenFitsFile(fileName))
{
    ReadPlaneHeader(stream_, header_);
    rowBytes_ = BytesPerSample(header_.BitPix) * header_.NAxis1;
    CheckRowBytes(rowBytes_);
    // The header reader has left the stream at the first data byte. Row positions are counted from
    // here.
    dataStart_ = int64_t(stream_.tellg());
    if (dataStart_ < 0)
        Fail(kDataEnd);
    bottomUp_ = header_.RowOrder == "BOTTOM-UP";
}

// Writes count rows to dst, with stride doubles from the start of one row to the next. The stored
// bytes go into the caller's buffer, so callers on several threads need one buffer each.
void TFitsPlaneRows::ReadRows(int32_t first, int32_t count, double* dst, size_t stride, std::vector<uint8_t>& bytes)
{
    if (first < 0 || count < 0 || int64_t(first) + count > header_.NAxis2)
        Fail(kDataEnd);
    if (count == 0)
        return;
    // The stored rows of a bottom-up file run the other way: the block is the mirrored one.
    const int64_t stored = bottomUp_ ? int64_t(header_.NAxis2) - first - count : first;
    const size_t size = size_t(count) * size_t(rowBytes_);
    bytes.resize(size);
    {
        // Seek and read must stay together, since the stream is shared. The conversion below works
        // on the caller's memory, so it runs after the lock is released.
        std::lock_guard<std::mutex> hold(lock_);
        // A read that ended too early leaves error flags, which would make this seek fail as well.
        stream_.clear();
        stream_.seekg(std::streamoff(dataStart_ + stored * rowBytes_));
        stream_.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
        if (size_t(stream_.gcount()) != size)
            Fail(kDataEnd);
    }
    for (int32_t r = 0; r < count; ++r)
    {
        double* row = dst + size_t(r) * stride;
        // The block was read in stored order, so its rows are taken from the end. With 100 rows,
        // first = 10 and count = 5, stored rows 85 to 89 are read, and r = 0 takes stored row 89,
        // which is 100 - 1 - 10.
        const int32_t from = bottomUp_ ? count - 1 - r : r;
        ConvertRow(bytes.data() + size_t(from) * size_t(rowBytes_), size_t(header_.NAxis1), row, header_);
        ClearBlanks(header_, row, size_t(header_.NAxis1));
    }
}

// The result 0.0 stands for an unknown exposure: no FITS extension, a header that cannot be used,
// or no positive time in it.
double FitsExposureOf(const std::string& fileName)
{
    try
    {
        TFitsHeader h;
        if (!IsFitsFileName(fileName))
            return 0.0;
        std::ifstream f = OpenFitsFile(fileName);
        return ReadFitsHeader(f, h) ? h.Exposure : 0.0;
    }
    catch (const std::exception&)
    {
        return 0.0;
    }
}

std::string FitsInfoText(const TFitsHeader& h)
{
    std::string s = "FITS: " + std::to_string(h.NAxis1) + " x " + std::to_string(h.NAxis2) +
                    " px, BITPIX=" + std::to_string(h.BitPix);
    if (!h.ObjectName.empty())
        s += ", OBJECT=" + h.ObjectName;
    if (!h.Filter.empty())
        s += ", FILTER=" + h.Filter;
    if (!h.DateObs.empty())
        s += ", DATE-OBS=" + h.DateObs;
    if (h.RowOrder == "BOTTOM-UP")
        s += ", ROWORDER=BOTTOM-UP (rows flipped)";
    else if (!h.RowOrder.empty())
        s += ", ROWORDER=" + h.RowOrder;
    return s;
}

namespace
{

bool Near(double a, double b)
{
    return std::abs(a - b) <= 0.01 * std::max(std::abs(a), std::abs(b));
}

} // namespace

// Returns the warnings joined by "; ", or an empty text if there are none. A pixel size or binning
// of zero or less counts as not entered and skips the checks that need it.
std::string FitsWarnings(const TFitsHeader& h, double pixelUm, double binning)
{
    std::vector<std::string> warnings;
    if (h.NAxis3 > 1)
        warnings.push_back("FITS has " + std::to_string(h.NAxis3) +
                           " planes, only the first one is analysed (colour FITS: use the chromatic analysis or a "
                           "mono/luminance file)");
    if (!h.BayerPat.empty())
        warnings.push_back("raw Bayer mosaic (BAYERPAT=" + h.BayerPat +
                           ") analysed as mono: the colour-filter pattern adds pixel-scale structure to the "
                           "curvature; debayer or bin 2x2 (and enter binning 2) before the analysis");
    // The header value is an integer and the entered one a double, so they are compared with a
    // small tolerance.
    if (binning > 0 && h.XBinning > 0 && std::abs(h.XBinning - binning) > 1e-6)
        warnings.push_back("header XBINNING=" + std::to_string(h.XBinning) + " differs from the entered binning " +
                           platform::FormatGeneral(binning, 3));
    if (h.XBinning > 0 && h.YBinning > 0 && h.XBinning != h.YBinning)
        warnings.push_back("non-square binning " + std::to_string(h.XBinning) + "x" + std::to_string(h.YBinning) +
                           " is not supported");
    // XPIXSZ may hold the pixel with or without binning, so both are accepted. For a pixel of 3.76
    // and binning 2, 3.76 and 7.52 pass, and 5.0 gives the warning.
    if (pixelUm > 0 && binning > 0 && h.XPixSz > 0 && !Near(h.XPixSz, pixelUm * binning) && !Near(h.XPixSz, pixelUm))
        warnings.push_back("header XPIXSZ=" + platform::FormatFixed(h.XPixSz, 3) +
                           " um matches neither the entered pixel " + platform::FormatFixed(pixelUm, 3) +
                           " um nor pixel x binning " + platform::FormatFixed(pixelUm * binning, 3) + " um");
    std::string joined;
    for (const std::string& w : warnings)
        joined += (joined.empty() ? "" : "; ") + w;
    return joined;
}

bool LoadFitsColour(const std::string& fileName, TFitsRGBImage& rgb, TFitsHeader& h, TFitsColorInfo& info)
{
    return DecodeFitsColour(fileName, rgb, h, info, TFitsColorOptions{});
}

bool DecodeFitsColour(const std::string& fileName, TFitsRGBImage& rgb, TFitsHeader& h, TFitsColorInfo& info,
                      const TFitsColorOptions& options)
{
    std::ifstream f = OpenFitsFile(fileName);
    ParseFitsHeaderStream(f, h, info);

    info.Layout = options.Layout;
    // Must come before the automatic layout is chosen: a pattern given by the caller makes a
    // two-axis image without BAYERPAT a Bayer one.
    if (!options.BayerPattern.empty())
        info.BayerPattern = TrimUpper(options.BayerPattern);
    // The pattern repeats every two pixels, so only odd or even matters. The caller's offset is
    // added to the header's: 1 and 1 cancel to 0, while 3 and 0 give 1.
    info.BayerXOffset = (info.BayerXOffset & 1) ^ (options.BayerXOffset & 1);
    info.BayerYOffset = (info.BayerYOffset & 1) ^ (options.BayerYOffset & 1);
    if (info.Layout == TFitsColorLayout::fclAuto)
        info.Layout = AutomaticLayout(h, info);

    // Has to run before the size is used, since it is what puts the width and height into h.
    const int32_t samplesPerPixel = CheckLayout(h, info);
    const int64_t pixels = int64_t(h.NAxis1) * int64_t(h.NAxis2);
    CheckPictureLimit(h.NAxis1, h.NAxis2);
    // The limit is divided and not the pixels multiplied: three samples per pixel allow 500000000
    // / 3 = 166666666 pixels.
    if (pixels > kMaxPixels / samplesPerPixel)
        Fail(kColourTooLarge);
    if (BytesLeft(f) < samplesPerPixel * pixels * BytesPerSample(h.BitPix))
        Fail(kDataEnd);

    // Filled locally, so rgb is untouched if reading or demosaicing raises. h and info have
    // already changed by then.
    TDoubleImage planes[3];
    FillPlanes(f, h, info, planes);
    // After demosaicing: the pattern and its offsets refer to the stored row order.
    if (info.RowOrder == "BOTTOM-UP")
    {
        for (TDoubleImage& plane : planes)
            FlipRows(plane);
    }
    rgb.Red = std::move(planes[0]);
    rgb.Green = std::move(planes[1]);
    rgb.Blue = std::move(planes[2]);
    return true;
}

void ParseFitsHeaderStream(std::istream& stream, TFitsHeader& h, TFitsColorInfo& info)
{
    h = TFitsHeader{};
    info = TFitsColorInfo{};
    TSeenKeywords seen;
    char card[kCardSize];
    for (bool first = true;; first = false)
    {
        if (!ReadCard(stream, card))
            Fail(kHeaderEnd);
        const std::string_view text(card, kCardSize);
        const std::string keyword = CardKeyword(text);
        // The value is parsed for each card, so a string without its closing quote raises even
        // under a keyword that is not used here.
        const std::string value = FitsCardValueStrict(text);
        // The primary header starts with SIMPLE = T. A header that begins with another card, as an
        // extension does, is turned away.
        if (first && (keyword != "SIMPLE" || value != "T"))
            Fail(kNotPrimary);
        if (keyword == "END")
            break;
        ApplyStrictCard(keyword, value, h, info, seen);
    }
    // ApplyStrictCard stores the row order in info alone. The copy makes it available to code that
    // sees only h, such as FitsInfoText.
    h.RowOrder = info.RowOrder;
    CheckStrictHeader(h, info, seen);

    const std::streamoff pos = stream.tellg();
    // Worked out from the stream position and not from a count of cards, so the header has to
    // begin at a block boundary of the stream. At position 3200 the padding is 2560.
    const int64_t padding = pos < 0 ? 0 : (kBlockSize - pos % kBlockSize) % kBlockSize;
    // Stricter than ReadFitsHeader, which accepts a file that ends within the padding.
    if (BytesLeft(stream) < padding)
        Fail("Truncated FITS header padding.");
    SkipBytes(stream, padding);
}

// Reads one sample and moves the stream past it. BSCALE and BZERO are applied, but BLANK is not,
// so a blank sample comes back as its scaled number.
double ReadFitsSample(std::istream& stream, const TFitsHeader& h)
{
    if (!IsSupportedBitPix(h.BitPix))
        Fail("Unsupported FITS BITPIX.");
    // Eight bytes hold the largest supported sample, BITPIX -64.
    uint8_t bytes[8];
    const auto n = std::streamsize(BytesPerSample(h.BitPix));
    stream.read(reinterpret_cast<char*>(bytes), n);
    if (stream.gcount() != n)
        Fail(kDataEnd);
    double value = 0.0;
    ConvertRow(bytes, 1, &value, h);
    return value;
}

std::string ImageDialogFilter(const std::string& filter)
{
    return PlatformDialogFilter(filter);
}

// --- writing ---------------------------------------------------------------------------------

void PadFitsBlock(std::string& bytes, char fill)
{
    // A text that already ends on a block boundary gets nothing more: 2880 bytes stay as they are,
    // and 3200 grow to 5760.
    const size_t rest = bytes.size() % kFitsBlockSize;
    if (rest != 0)
        bytes.append(kFitsBlockSize - rest, fill);
}

// Brings the text to exactly one card: longer text is cut without notice, shorter text is filled
// with blanks.
std::string FitsCard(std::string_view text)
{
    std::string card(text.substr(0, kFitsCardSize));
    card.resize(kFitsCardSize, ' ');
    return card;
}

namespace
{

// Gives the first ten columns of a value card: "gain" becomes "GAIN", four blanks and "= ". A key
// longer than eight characters is cut.
std::string KeyField(const std::string& key)
{
    std::string k = key.substr(0, 8);
    // The cast is needed because toupper is undefined for negative values, which a plain char may
    // have.
    for (char& c : k)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    k.resize(8, ' ');
    return k + "= ";
}

std::string CommentPart(const std::string& comment)
{
    return comment.empty() ? std::string() : " / " + comment;
}

// Puts the last character in column 30, the fixed position for numbers: ten columns of key and
// twenty of value. A longer value is kept whole and moves the comment to the right.
std::string RightAligned(const std::string& value)
{
    return value.size() >= 20 ? value : std::string(20 - value.size(), ' ') + value;
}

} // namespace

std::string FitsValueCard(const std::string& key, const std::string& value, const std::string& comment)
{
    // The comment stands last, so it is the first thing lost when the card is too long.
    return FitsCard(KeyField(key) + RightAligned(value) + CommentPart(comment));
}

void TFitsCardWriter::AddRaw(std::string_view text)
{
    text_ += FitsCard(text);
}

void TFitsCardWriter::AddBool(const std::string& key, bool value, const std::string& comment)
{
    // 10 columns of key and 19 blanks put the T or F in column 30, in line with the numbers.
    AddRaw(KeyField(key) + std::string(19, ' ') + (value ? "T" : "F") + CommentPart(comment));
}

void TFitsCardWriter::AddInt(const std::string& key, int64_t value, const std::string& comment)
{
    AddRaw(FitsValueCard(key, std::to_string(value), comment));
}

void TFitsCardWriter::AddFloat(const std::string& key, const std::string& comment, double value)
{
    std::string text = platform::FormatGeneral(value, 12);
    // Marks a whole number as a real one: 100 is written as 100.0. A text with a point or an
    // exponent is left alone.
    if (text.find('.') == std::string::npos && text.find('E') == std::string::npos)
        text += ".0";
    AddRaw(FitsValueCard(key, text, comment));
}

void TFitsCardWriter::AddString(const std::string& key, const std::string& value, const std::string& comment)
{
    std::string v;
    for (const char ch : value)
    {
        v += ch;
        if (ch == '\'')
            v += '\'';
    }
    // Padded to eight characters, the least that FITS asks for in a fixed-format string.
    // ParseFitsValueField trims these blanks again on reading.
    if (v.size() < 8)
        v.resize(8, ' ');
    // The key field takes 10 columns and the quotes 2, so 80 - 12 = 68 remain for the text, with
    // doubled quotes counted twice.
    if (v.size() > 68)
    {
        v.resize(68);
        // The cut can split a doubled quote, and the half left over would join the closing quote.
        // An odd run at the end shows this: 67 letters and a quote become 69 characters, are cut
        // to 68 with one quote at the end, and that one is dropped.
        size_t quotes = 0;
        while (quotes < v.size() && v[v.size() - 1 - quotes] == '\'')
            ++quotes;
        if (quotes % 2 == 1)
            v.pop_back();
    }
    AddRaw(KeyField(key) + "'" + v + "'" + CommentPart(comment));
}

// Must come last: a card added later would stand behind END and the padding.
void TFitsCardWriter::Finish()
{
    AddRaw("END");
    PadFitsBlock(text_, ' ');
}

void ThrowFitsBitPixNotWritten(int32_t bitPix)
{
    throw platform::EInOutError("cannot write a FITS image of BITPIX " + std::to_string(bitPix));
}

namespace
{

// The pieces between the encoding thread and the writing one: at most four waiting, and the
// spent ones kept for reuse.
struct TFitsPieces
{
    // Guards the queues and both flags. Changed is signalled after each change, and both threads
    // wait on it for different conditions.
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::vector<uint8_t>> Waiting, Spare;
    bool Encoded = false;
    bool Ok = true;

    // On the encoding thread: false once the writer has failed.
    bool Put(const uint8_t* bytes, size_t size)
    {
        std::vector<uint8_t> piece;
        {
            std::unique_lock guard(Lock);
            // Waits while four pieces are queued, so fast encoding cannot fill the memory. A
            // failed writer also wakes it, and the encoding can stop.
            Changed.wait(guard, [&] { return Waiting.size() < 4 || !Ok; });
            if (!Ok)
                return false;
            if (!Spare.empty())
            {
                piece = std::move(Spare.front());
                Spare.pop_front();
            }
        }
        // The bytes are copied, so the caller may reuse its buffer as soon as Put returns. This
        // happens outside the lock; the limit of four holds because a single thread adds pieces.
        piece.assign(bytes, bytes + size);
        {
            std::lock_guard guard(Lock);
            Waiting.push_back(std::move(piece));
        }
        Changed.notify_all();
        return true;
    }

    // Has to be called on every way out of the encoding, or WriteAll would wait for ever on an
    // empty queue.
    void EndEncoding()
    {
        {
            std::lock_guard guard(Lock);
            Encoded = true;
        }
        Changed.notify_all();
    }

    // On the writing thread, until the encoding has ended and every piece is written.
    void WriteAll(platform::TDurableFile& file)
    {
        for (;;)
        {
            std::vector<uint8_t> piece;
            {
                std::unique_lock guard(Lock);
                // Ends only when the queue is empty and the encoding is over, so pieces still
                // waiting at the end are written first.
                Changed.wait(guard, [&] { return !Waiting.empty() || Encoded; });
                if (Waiting.empty())
                    return;
                piece = std::move(Waiting.front());
                Waiting.pop_front();
            }
            // Read without the lock, because while both threads run only this one changes Ok.
            // After a failure it stays false, and the remaining pieces are taken from the queue
            // without being written.
            const bool written = Ok && file.Write(piece.data(), piece.size());
            {
                std::lock_guard guard(Lock);
                Ok = written;
                // The vector goes back with its memory, so Put can fill it again without a new
                // allocation when the pieces are of similar size.
                Spare.push_back(std::move(piece));
            }
            Changed.notify_all();
        }
    }
};

} // namespace

// Writes the header, then the data that encode hands over through put, and commits at the end.
// encode should stop when put gives false, since later pieces are not written.
void WriteFitsFile(const std::string& fileName, const std::string& header,
                   const std::function<void(const TFitsPut& put)>& encode, const TFitsWriteErrorText& errorText)
{
    // The flag tells the text maker whether the file had been opened when the error came. Without
    // a text maker the plain reason is raised.
    const auto fail = [&](bool created, const std::string& reason)
    { throw platform::EInOutError(errorText ? errorText(created, reason) : reason); };
    platform::TDurableFile file(fileName);
    if (!file.IsOpen())
        fail(false, file.Error());
    TFitsPieces pieces;
    // Written before the second thread starts. If it fails, Ok is already false and the first put
    // tells the encoder to stop.
    pieces.Ok = file.Write(header);
    const TFitsPut put = [&pieces](const uint8_t* bytes, size_t size) { return pieces.Put(bytes, size); };
    platform::RunConcurrently(2,
                              [&](int who)
                              {
                                  // Number 1 is the writing thread; the other one runs the
                                  // encoder.
                                  if (who == 1)
                                      return pieces.WriteAll(file);
                                  try
                                  {
                                      encode(put);
                                  }
                                  catch (...)
                                  {
                                      // The writer must be released before the exception goes on,
                                      // because it would otherwise wait for more pieces.
                                      pieces.EndEncoding();
                                      throw;
                                  }
                                  pieces.EndEncoding();
                              });
    // The commit is tried only if the header and all pieces were written.
    if (!pieces.Ok || !file.Commit())
        fail(true, file.Error());
}

} // namespace framework
