/*
 * Loads the first image of an XISF 1.0 file into planes of doubles and writes such planes back as
 * UInt16 or Float32. Both directions share one layout: a 16-byte preamble, an XML header, then the
 * sample block at the place the header names. A full read goes from the XML to the image
 * properties, the raw bytes, the decompression and at last the sample conversion, and each stage
 * relies on the checks of the one before. Reading helpers report faults of the content by false
 * and a text, while stream failures raise and are caught in the outer readers. The writer prepares
 * everything in memory, raises on failure and touches the disk last.
 */
#include "framework/image/OrvoXisf.h"

#include "framework/image/FitsSimple.h"
#include "framework/image/OrvoDebayer.h"
#include "framework/image/OrvoPictureLimit.h"
#include "framework/image/OrvoXisfCodecs.h"
#include "platform/classlib/Base64.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <pugixml.hpp>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace framework
{

namespace
{

// Worst-case expansion of the codecs, to refuse declared sizes that no data could produce: an
// LZ4 byte yields at most 255 output bytes, a deflate byte at most 1032 (plus zlib framing).
int64_t MaxDecodedSize(const std::string& codec, int64_t compressedSize)
{
    // Codecs other than zlib count as LZ4 here, which holds because DecompressXisfBlock has
    // already refused the rest. Dividing the limit instead of multiplying the size keeps the test
    // itself from overflowing. Ten LZ4 bytes give 2550.
    const int64_t ratio = codec == "zlib" ? 1032 : 255;
    return compressedSize > std::numeric_limits<int64_t>::max() / ratio ? std::numeric_limits<int64_t>::max()
                                                                        : compressedSize * ratio;
}

// ---- text helpers -------------------------------------------------------------------------

std::vector<std::string> SplitText(std::string_view text, char delimiter)
{
    // There is always at least one part: empty text gives one empty string, so callers may read
    // parts[0] unchecked. Adjacent delimiters give empty parts, so "a::b" splits into three.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t at = text.find(delimiter, start);
        if (at == std::string_view::npos)
        {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Callers pick a fallback that their next range check refuses, 0 for a dimension and -1 for a size
// or position, so unreadable numbers need no error path of their own.
int32_t TextToInt32(const std::string& text, int32_t fallback)
{
    int32_t value = 0;
    return platform::TryStrToInt(text, value) ? value : fallback;
}

int64_t TextToInt64(const std::string& text, int64_t fallback)
{
    int64_t value = 0;
    return platform::TryStrToInt64(text, value) ? value : fallback;
}

std::string Quoted(std::string_view text)
{
    std::string quoted(1, '"');
    quoted.append(text);
    quoted.push_back('"');
    return quoted;
}

// The order must follow TXisfSample, because ParseXisfSampleFormat casts the index of the matching
// name to that type.
const char* const kSampleNames[] = {"UInt8", "UInt16", "UInt32", "Float32", "Float64"};
// Indexed by the integer value of TXisfCodec when the compression attribute is written, so the
// order must follow that enumeration.
const char* const kCodecNames[] = {"", "zlib", "lz4", "lz4hc"};

constexpr char kSignature[] = "XISF0100";
constexpr size_t kSignatureSize = 8;
// Eight bytes of signature, four of little-endian XML length and four that are written as zero and
// ignored on reading.
constexpr size_t kPreambleSize = 16;
// Counts width x height x channels, not pixels: three channels leave room for 166666666 pixels.
constexpr int64_t kMaxSamples = 500000000;
// The largest uncompressed block is the largest accepted image: kMaxSamples samples of 8 bytes.
constexpr int64_t kMaxCompressedSize = kMaxSamples * 8;
constexpr const char* kXisfNamespace = "http://www.pixinsight.com/xisf";

// ---- file access --------------------------------------------------------------------------

// A file opened for reading whose failures raise, so that each reader's top turns them into
// its error text.
class TXisfInput
{
public:
    // The size is measured once here, and the bounds checks on header length and attachment
    // position depend on it. tellg gives -1 on failure, which the test for a negative size
    // catches.
    explicit TXisfInput(const std::string& fileName)
    {
        stream_.open(fileName, std::ios::binary);
        if (!stream_)
            throw platform::EInOutError("Cannot open file " + Quoted(fileName) + ": " + std::strerror(errno));
        stream_.seekg(0, std::ios::end);
        size_ = int64_t(stream_.tellg());
        stream_.seekg(0, std::ios::beg);
        if (!stream_ || size_ < 0)
            throw platform::EInOutError("Cannot read file " + Quoted(fileName));
    }

    int64_t Size() const { return size_; }

    // Up to count bytes; fewer at the end of the file.
    size_t ReadSome(void* buffer, size_t count)
    {
        stream_.read(static_cast<char*>(buffer), std::streamsize(count));
        const size_t got = size_t(stream_.gcount());
        // A short read sets the end-of-file and fail bits, and with those set every later read or
        // seek would fail too. After the clear, the returned count is the only sign of a failed
        // read, so callers must compare it.
        stream_.clear();
        return got;
    }

    void ReadExact(void* buffer, size_t count)
    {
        if (ReadSome(buffer, count) != count)
            throw platform::EInOutError("Stream read error");
    }

    void Seek(int64_t position)
    {
        stream_.seekg(std::streamoff(position), std::ios::beg);
        if (!stream_)
            throw platform::EInOutError("Stream read error");
    }

private:
    std::ifstream stream_;
    int64_t size_ = 0;
};

// ---- samples ------------------------------------------------------------------------------

template <class T> T LoadSample(const uint8_t* p, bool bigEndian)
{
    using U = std::conditional_t<
        sizeof(T) == 1, uint8_t,
        std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    // Built by shifts from single bytes, so neither the byte order of the machine nor the
    // alignment of p matters. The bytes 12 34 (hex) give 0x1234 as big-endian and 0x3412 as
    // little-endian. Floats are assembled as an integer of equal size and then reinterpreted bit
    // for bit.
    U bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        bits |= U(U(p[i]) << (8 * (bigEndian ? sizeof(T) - 1 - i : i)));
    return std::bit_cast<T>(bits);
}

// Nothing is bounds-checked here: raw must hold pixels x channels x sizeof(T) bytes and Planes
// must already have its full size, which ReadImageBlock ensures before the call. Values are not
// scaled, so a UInt16 sample of 65535 becomes 65535.0.
template <class T> void ConvertSamples(const std::vector<uint8_t>& raw, bool planar, bool bigEndian, TXisfImage& img)
{
    const size_t pixels = size_t(img.Width) * size_t(img.Height);
    const size_t channels = size_t(img.Channels);
    for (size_t c = 0; c < channels; ++c)
    {
        double* plane = img.Planes[c].Data();
        for (size_t i = 0; i < pixels; ++i)
        {
            // With 4 pixels and 3 channels, pixel 2 of channel 1 is sample 1 * 4 + 2 = 6 when
            // planar and 2 * 3 + 1 = 7 when the channels are interleaved.
            const size_t index = planar ? c * pixels + i : i * channels + c;
            plane[i] = double(LoadSample<T>(raw.data() + index * sizeof(T), bigEndian));
        }
    }
}

void ConvertXisfSamples(const std::vector<uint8_t>& raw, bool planar, bool bigEndian, TXisfImage& img)
{
    switch (img.SampleFormat)
    {
    case TXisfSample::xsUInt8:
        ConvertSamples<uint8_t>(raw, planar, bigEndian, img);
        break;
    case TXisfSample::xsUInt16:
        ConvertSamples<uint16_t>(raw, planar, bigEndian, img);
        break;
    case TXisfSample::xsUInt32:
        ConvertSamples<uint32_t>(raw, planar, bigEndian, img);
        break;
    case TXisfSample::xsFloat32:
        ConvertSamples<float>(raw, planar, bigEndian, img);
        break;
    case TXisfSample::xsFloat64:
        ConvertSamples<double>(raw, planar, bigEndian, img);
        break;
    }
}

// Every text node below the element, in document order (the DOM's text content). Walked without
// recursion, so deeply nested elements in a hostile header cannot exhaust the stack.
std::string TextContent(const pugi::xml_node& element)
{
    std::string text;
    pugi::xml_node node = element.first_child();
    while (node)
    {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            text += node.value();
        if (node.first_child())
        {
            node = node.first_child();
            continue;
        }
        // Climbs until some ancestor has a next sibling. The comparison with element comes first,
        // so the walk stops at the starting element and never strays into its siblings. For
        // <Data>ab<x>cd</x>ef</Data> the result is "abcdef".
        while (node != element && !node.next_sibling())
            node = node.parent();
        if (node == element)
            break;
        node = node.next_sibling();
    }
    return text;
}

int HexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// ---- reading ------------------------------------------------------------------------------

bool ParseGeometry(const std::string& geometry, TXisfImage& img, std::string& err)
{
    const std::vector<std::string> parts = SplitText(geometry, ':');
    if (parts.size() < 3)
    {
        err = "image geometry " + Quoted(geometry) + " not supported (2D images only)";
        return false;
    }
    if (parts.size() > 3)
    {
        err = "images with more than 2 dimensions are not supported";
        return false;
    }
    // A part that is not a number becomes 0 and is refused by the same test as a zero or negative
    // dimension.
    img.Width = TextToInt32(parts[0], 0);
    img.Height = TextToInt32(parts[1], 0);
    img.Channels = TextToInt32(parts[2], 0);
    if (img.Width <= 0 || img.Height <= 0 || img.Channels <= 0)
    {
        err = "bad image geometry";
        return false;
    }
    if (int64_t(img.Width) * img.Height * img.Channels > kMaxSamples)
    {
        err = "image too large (" + std::to_string(img.Width) + " x " + std::to_string(img.Height) + " x " +
              std::to_string(img.Channels) + ")";
        return false;
    }
    // An empty text means accepted. This second limit sees only width and height, whereas the one
    // above also counts the channels.
    err = PictureLimitError(img.Width, img.Height);
    return err.empty();
}

// Takes the upper bound and ignores the lower: "0:65535" gives 65535. A missing attribute, another
// number of parts, an unreadable number or a negative bound gives 0, so a SampleMax of 0 means
// that the file states no usable full scale.
double FloatSampleMax(const std::string& bounds)
{
    const std::vector<std::string> parts = SplitText(bounds, ':');
    if (parts.size() != 2)
        return 0;
    return std::max(0.0, XisfStrToFloat(parts[1], 0));
}

// Keywords become "NAME=value" lines in file order with the name in upper case. Duplicates are
// kept, and XisfPropertyValue later returns the first; of several ColorFilterArray elements the
// last one counts.
void ReadKeywordsAndPattern(const pugi::xml_node& image, TXisfImage& img)
{
    img.Keywords.clear();
    img.CfaPattern.clear();
    for (pugi::xml_node child = image.first_child(); child; child = child.next_sibling())
    {
        if (child.type() != pugi::node_element)
            continue;
        if (platform::SameText(child.name(), "FITSKeyword"))
        {
            const std::string value = ParseFitsValueField(XmlAttribute(child, "value"), false).Text;
            img.Keywords.push_back(platform::UpperCase(XmlAttribute(child, "name")) + "=" + value);
        }
        else if (platform::SameText(child.name(), "ColorFilterArray"))
            img.CfaPattern = platform::UpperCase(XmlAttribute(child, "pattern"));
    }
    // Has to follow the loop, since the lookup searches the keywords just collected. A
    // ColorFilterArray with a non-empty pattern takes precedence over the BAYERPAT keyword.
    if (img.CfaPattern.empty())
        img.CfaPattern = platform::UpperCase(XisfPropertyValue(img, "BAYERPAT"));
}

bool ReadAttachment(const std::string& fileName, const std::vector<std::string>& parts, std::vector<uint8_t>& data,
                    std::string& err, int64_t maxBytes)
{
    // The parts are "attachment", position and size. Unreadable numbers turn into -1 and fail the
    // range check below; in a file of 1000 bytes, position 900 with size 200 fails because only
    // 100 bytes remain.
    const int64_t position = TextToInt64(parts[1], -1);
    const int64_t size = TextToInt64(parts[2], -1);
    TXisfInput input(fileName);
    // Written so that no sum can overflow: position + size <= file size.
    if (position < 0 || size < 0 || position > input.Size() || size > input.Size() - position)
    {
        err = "data block outside the file";
        return false;
    }
    // A negative maxBytes means no limit. Otherwise a block that declares more than the caller
    // needs is read only up to that need; a shorter block is read as it is, and its length is left
    // for the caller to judge.
    const int64_t count = maxBytes >= 0 ? std::min(size, maxBytes) : size;
    data.assign(size_t(count), 0);
    input.Seek(position);
    input.ReadExact(data.data(), data.size());
    return true;
}

// One separately compressed piece of the data block, both sizes in bytes. The pieces lie back to
// back in the input, and their outputs are joined in the same order.
struct TSubBlock
{
    int64_t Compressed = 0;
    int64_t Uncompressed = 0;
};

// Parses and checks every sub-block before anything is allocated for the output.
bool ParseSubBlocks(const std::string& subBlocks, const std::string& codec, int64_t inputSize, int64_t size,
                    std::vector<TSubBlock>& blocks, std::string& err)
{
    // Without a subblocks attribute the whole block is treated as one piece: 500 input bytes that
    // unpack to 2000 become the entry "500,2000" and pass through the same checks.
    const std::vector<std::string> entries =
        subBlocks.empty() ? std::vector<std::string>{std::to_string(inputSize) + "," + std::to_string(size)}
                          : SplitText(subBlocks, ':');
    int64_t inPos = 0;
    int64_t outPos = 0;
    for (const std::string& entry : entries)
    {
        const std::vector<std::string> sizes = SplitText(entry, ',');
        if (sizes.size() < 2)
        {
            err = "bad subblocks";
            return false;
        }
        const TSubBlock block{TextToInt64(sizes[0], -1), TextToInt64(sizes[1], -1)};
        // Each size is compared with what is left, not added to the position first, so huge
        // declared values cannot overflow. It also keeps inPos and outPos within their totals for
        // the next round.
        if (block.Compressed < 0 || block.Uncompressed < 0 || block.Compressed > inputSize - inPos ||
            block.Uncompressed > size - outPos)
        {
            err = "bad subblock sizes";
            return false;
        }
        // Catches sizes that the codec could not reach before any memory is spent on them. An LZ4
        // entry "10,3000" is refused because 10 * 255 + 64 = 2614; the 64 bytes are slack for very
        // small blocks.
        if (block.Uncompressed > MaxDecodedSize(codec, block.Compressed) + 64)
        {
            err = codec == "zlib" ? "zlib data damaged" : "LZ4 data damaged";
            return false;
        }
        blocks.push_back(block);
        inPos += block.Compressed;
        outPos += block.Uncompressed;
    }
    // The outputs must add up exactly to the declared size. Input bytes left over after the last
    // piece are tolerated, as inPos is not compared with inputSize.
    if (outPos != size)
    {
        err = "decompressed size differs";
        return false;
    }
    return true;
}

bool ReadImageBlock(const std::string& fileName, TXisfImage& img, std::string& err)
{
    pugi::xml_document doc;
    int64_t headerEnd = 0;
    if (!ReadXisfXml(fileName, doc, headerEnd, err))
        return false;
    const pugi::xml_node image = FindXisfImageNode(doc);
    if (!image)
    {
        err = "the XISF file has no image";
        return false;
    }
    if (!ReadXisfImageProperties(image, img, err))
        return false;
    // At most 500000000 samples of 8 bytes: no overflow in 64 bits.
    const int64_t needed = int64_t(img.Width) * img.Height * img.Channels * XisfSampleSize(img.SampleFormat);
    std::vector<uint8_t> data;
    // Uncompressed data has a length known from the geometry, so no more than that is read. A
    // compressed length cannot be derived from it, so -1 asks for the whole block.
    if (!ReadXisfDataLocation(fileName, image, data, err, img.Compression.empty() ? needed : -1))
        return false;
    if (!DecompressXisfBlock(data, img.Compression, XmlAttribute(image, "subblocks"), needed, err))
        return false;
    // Matters for uncompressed data, which may come up short from an attachment or from inline
    // text; decompressed data already has exactly this length. ConvertSamples relies on this test.
    if (needed > int64_t(data.size()))
    {
        err = "XISF data block too short";
        return false;
    }
    // Only the value "Normal" selects interleaved channels, and an absent attribute means planar.
    // Likewise an absent byteOrder means little-endian. The writer emits neither attribute and
    // depends on both defaults.
    const bool planar = !platform::SameText(XmlAttribute(image, "pixelStorage"), "Normal");
    const bool bigEndian = platform::SameText(XmlAttribute(image, "byteOrder"), "big");
    // The planes take 8 bytes per sample, up to eight times the raw data, so they are allocated
    // only once the block has proved long enough.
    img.Planes.clear();
    img.Planes.resize(size_t(img.Channels));
    for (TDoubleImage& plane : img.Planes)
        NewDoubleImage(plane, img.Width, img.Height, 0.0);
    ConvertXisfSamples(data, planar, bigEndian, img);
    return true;
}

// ---- writing ------------------------------------------------------------------------------

void AppendLe16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void AppendLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint16_t ToUInt16Sample(double v)
{
    // The limits are applied before the cast because converting NaN or an out-of-range double to
    // an integer is undefined. A value such as 65534.6 passes both tests and rounds to 65535,
    // which still fits.
    if (std::isnan(v) || v <= 0)
        return 0;
    if (v >= 65535)
        return 65535;
    return uint16_t(platform::Round(v));
}

// Planar, little-endian raw samples.
std::vector<uint8_t> RawSamples(const std::vector<TDoubleImage>& planes, bool uint16)
{
    // Needs at least one plane, as planes[0] is read for the reservation; WriteXisfFile refuses an
    // empty list first. Whole planes follow one another, matching the planar layout that readers
    // assume without a pixelStorage attribute.
    std::vector<uint8_t> raw;
    raw.reserve(planes.size() * planes[0].Size() * (uint16 ? 2 : 4));
    for (const TDoubleImage& plane : planes)
    {
        for (const double v : plane.Values())
        {
            if (uint16)
                AppendLe16(raw, ToUInt16Sample(v));
            else
                AppendLe32(raw, std::bit_cast<uint32_t>(float(v)));
        }
    }
    return raw;
}

// Float data that is normalised to 0..1 says so with bounds "0:1". Data in other units (ADU)
// gets no bounds, so a reader does not take 1 as its full scale and call every sample saturated.
bool NormalisedSamples(const std::vector<TDoubleImage>& planes)
{
    for (const TDoubleImage& plane : planes)
    {
        for (const double v : plane.Values())
        {
            // Tested after narrowing because the narrowed value is what goes into the file:
            // 1.00000001 becomes exactly 1 and still counts as normalised. NaN and infinities do
            // not decide the matter.
            const float f = float(v);
            if (std::isfinite(f) && (f < 0 || f > 1))
                return false;
        }
    }
    return true;
}

std::string XmlAttr(std::string_view name, std::string_view value)
{
    // Appended piece by piece: the same text as the chain of operator+, which GCC 12 at -O3 takes
    // for an overlapping copy (-Wrestrict).
    std::string attr;
    // The 4 covers the space, the equals sign and two quotes. The value goes in unescaped, so free
    // text must pass through XmlEscape before it gets here.
    attr.reserve(name.size() + value.size() + 4);
    attr += ' ';
    attr += name;
    attr += "=\"";
    attr += value;
    attr += '"';
    return attr;
}

// What the header needs apart from the block position, which is still open while the header is
// being laid out. These values stay fixed while BuildHeader runs repeatedly.
struct THeaderParts
{
    std::string Geometry;
    std::string SampleFormat;
    std::string ColorSpace;
    bool Bounds01 = false;
    std::string Compression;
    // Bytes as stored in the file, so after compression; the uncompressed length stands inside
    // Compression.
    size_t DataSize = 0;
};

std::string BuildHeader(const THeaderParts& h, int64_t blockPosition, const std::vector<std::string>& keywords,
                        const std::string& cfaPattern)
{
    const std::string crlf = "\r\n";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + crlf;
    xml += "<xisf" + XmlAttr("version", "1.0") + XmlAttr("xmlns", kXisfNamespace) + ">" + crlf;
    xml += "<Image" + XmlAttr("geometry", h.Geometry) + XmlAttr("sampleFormat", h.SampleFormat) +
           XmlAttr("colorSpace", h.ColorSpace) +
           XmlAttr("location", "attachment:" + std::to_string(blockPosition) + ":" + std::to_string(h.DataSize));
    if (h.Bounds01)
        xml += XmlAttr("bounds", "0:1");
    if (!h.Compression.empty())
        xml += XmlAttr("compression", h.Compression);
    xml += ">" + crlf;
    for (const std::string& keyword : keywords)
    {
        // Splits at the first equals sign, so "NOTE=a=b" gives the name NOTE and the value "a=b".
        // Entries without one are dropped silently.
        const size_t eq = keyword.find('=');
        if (eq == std::string::npos)
            continue;
        xml += "<FITSKeyword" + XmlAttr("name", XmlEscape(platform::Trim(keyword.substr(0, eq)))) +
               XmlAttr("value", XmlEscape(platform::Trim(keyword.substr(eq + 1)))) + XmlAttr("comment", "") + "/>" +
               crlf;
    }
    // The cell is declared as 2 x 2 whatever the text, so cfaPattern is expected to describe such
    // a cell, for example RGGB.
    if (!cfaPattern.empty())
        xml += "<ColorFilterArray" + XmlAttr("pattern", XmlEscape(cfaPattern)) + XmlAttr("width", "2") +
               XmlAttr("height", "2") + "/>" + crlf;
    xml += "</Image>" + crlf;
    xml += "</xisf>" + crlf;
    return xml;
}

} // namespace

// ---- XISF helpers -------------------------------------------------------------------------

TXisfWriteOptions DefaultXisfWriteOptions()
{
    return TXisfWriteOptions{};
}

int32_t XisfSampleSize(TXisfSample Format)
{
    switch (Format)
    {
    case TXisfSample::xsUInt8:
        return 1;
    case TXisfSample::xsUInt16:
        return 2;
    case TXisfSample::xsUInt32:
        return 4;
    case TXisfSample::xsFloat32:
        return 4;
    case TXisfSample::xsFloat64:
        return 8;
    }
    return 1;
}

bool ParseXisfSampleFormat(std::string_view Text, TXisfSample& Format)
{
    // Format is left untouched when no name matches, so callers must test the result before using
    // it.
    for (size_t i = 0; i < std::size(kSampleNames); ++i)
    {
        if (platform::SameText(Text, kSampleNames[i]))
        {
            Format = TXisfSample(i);
            return true;
        }
    }
    return false;
}

double XisfStrToFloat(std::string_view Text, double Default)
{
    double value = 0;
    return platform::TryStrToFloat(platform::Trim(Text), value) ? value : Default;
}

std::string XisfPropertyValue(const TXisfImage& Img, std::string_view Name)
{
    // The first match wins. An absent keyword and one with an empty value both give an empty
    // string and cannot be told apart.
    for (const std::string& line : Img.Keywords)
    {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && platform::SameText(std::string_view(line).substr(0, eq), Name))
            return line.substr(eq + 1);
    }
    return {};
}

std::string XmlEscape(std::string_view Text)
{
    // The ampersand must go first. If it came later, the "&lt;" made from "<" would itself be
    // escaped to "&amp;lt;".
    std::string s = platform::ReplaceAll(Text, "&", "&amp;");
    s = platform::ReplaceAll(s, "<", "&lt;");
    s = platform::ReplaceAll(s, ">", "&gt;");
    return platform::ReplaceAll(s, "\"", "&quot;");
}

std::string XmlAttribute(const pugi::xml_node& Element, std::string_view Name)
{
    for (pugi::xml_attribute a = Element.first_attribute(); a; a = a.next_attribute())
    {
        // Attribute names must match exactly, case included, whereas element names go through
        // SameText. A missing attribute gives the same empty string as an empty one, and the
        // readers treat the two alike.
        if (Name == a.name())
            return platform::Trim(a.value());
    }
    return {};
}

pugi::xml_node FindChildElement(const pugi::xml_node& Element, std::string_view Name)
{
    // Looks at direct children only and returns a null node when none matches, which callers test
    // as a boolean.
    for (pugi::xml_node child = Element.first_child(); child; child = child.next_sibling())
    {
        if (child.type() == pugi::node_element && platform::SameText(child.name(), Name))
            return child;
    }
    return {};
}

// Takes the first Image element directly below the root; further images in the file are ignored.
pugi::xml_node FindXisfImageNode(const pugi::xml_document& Doc)
{
    const pugi::xml_node root = Doc.document_element();
    return root ? FindChildElement(root, "Image") : pugi::xml_node();
}

std::vector<uint8_t> HexToBytes(std::string_view Text)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(Text.size() / 2);
    // Holds the first digit of a pair, or -1 between pairs. Other characters are skipped, so line
    // breaks and blanks do no harm even inside a pair: "4a 4B" gives two bytes. A last digit
    // without a partner is dropped.
    int high = -1;
    for (const char ch : Text)
    {
        const int v = HexValue(ch);
        if (v < 0)
            continue;
        if (high < 0)
            high = v;
        else
        {
            bytes.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return bytes;
}

std::vector<uint8_t> DecodeXisfInline(std::string_view Text, std::string_view Encoding)
{
    // Any encoding other than "hex", including an absent one, is decoded as Base64.
    if (platform::SameText(Encoding, "hex"))
        return HexToBytes(Text);
    const std::string bytes = platform::DecodeBase64(Text);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// ---- XISF reader --------------------------------------------------------------------------

bool ReadXisfXml(const std::string& FileName, pugi::xml_document& Doc, int64_t& HeaderEnd, std::string& Err)
{
    TXisfInput input(FileName);
    char signature[kSignatureSize];
    // ReadSome is used instead of ReadExact so that a file shorter than the signature is reported
    // as not XISF and not as a read error.
    if (input.ReadSome(signature, kSignatureSize) < kSignatureSize ||
        std::memcmp(signature, kSignature, kSignatureSize) != 0)
    {
        Err = "not an XISF 1.0 file";
        return false;
    }
    // The first four bytes are the XML length. The other four are read only to bring the stream to
    // offset 16, where the XML begins.
    uint8_t words[8];
    input.ReadExact(words, sizeof words);
    const uint32_t length = LoadLe32(words);
    // Checked before the string is allocated, so a damaged length cannot ask for gigabytes: a file
    // of 1000 bytes can hold at most 984 bytes of XML.
    if (length == 0 || int64_t(length) > input.Size() - int64_t(kPreambleSize))
    {
        Err = "damaged XISF header";
        return false;
    }
    std::string xml(length, '\0');
    input.ReadExact(xml.data(), xml.size());
    // load_buffer works on a copy of its own, so the document stays valid after xml is destroyed.
    const pugi::xml_parse_result parsed =
        Doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
    {
        Err = std::string("XISF header: ") + parsed.description() + " at offset " + std::to_string(parsed.offset);
        return false;
    }
    HeaderEnd = int64_t(length) + int64_t(kPreambleSize);
    return true;
}

bool ReadXisfImageProperties(const pugi::xml_node& Image, TXisfImage& Img, std::string& Err)
{
    if (!ParseGeometry(XmlAttribute(Image, "geometry"), Img, Err))
        return false;
    const std::string format = XmlAttribute(Image, "sampleFormat");
    if (!ParseXisfSampleFormat(format, Img.SampleFormat))
    {
        Err = "unsupported sample format " + Quoted(format);
        return false;
    }
    Img.ColorSpace = XmlAttribute(Image, "colorSpace");
    if (Img.ColorSpace.empty())
        Img.ColorSpace = "Gray";
    // Kept as the raw attribute text, for example "zlib+sh:8000:2". DecompressXisfBlock takes it
    // apart later, and an empty text marks the block as uncompressed.
    Img.Compression = XmlAttribute(Image, "compression");
    // Integer formats have the largest value of their type as full scale. Floats have no natural
    // one and depend on the bounds attribute, with 0 when it is missing.
    switch (Img.SampleFormat)
    {
    case TXisfSample::xsUInt8:
        Img.SampleMax = 255;
        break;
    case TXisfSample::xsUInt16:
        Img.SampleMax = 65535;
        break;
    case TXisfSample::xsUInt32:
        Img.SampleMax = 4294967295.0;
        break;
    case TXisfSample::xsFloat32:
    case TXisfSample::xsFloat64:
        Img.SampleMax = FloatSampleMax(XmlAttribute(Image, "bounds"));
        break;
    }
    ReadKeywordsAndPattern(Image, Img);
    return true;
}

bool ReadXisfDataLocation(const std::string& FileName, const pugi::xml_node& Image, std::vector<uint8_t>& Data,
                          std::string& Err, int64_t MaxBytes)
{
    const std::string location = XmlAttribute(Image, "location");
    const std::vector<std::string> parts = SplitText(location, ':');
    if (parts.size() >= 3 && platform::SameText(parts[0], "attachment"))
        return ReadAttachment(FileName, parts, Data, Err, MaxBytes);
    // The encoding is the second part of the location and the text sits in the Image element
    // itself. MaxBytes is not applied to inline or embedded data, which is decoded whole.
    if (parts.size() >= 2 && platform::SameText(parts[0], "inline"))
    {
        Data = DecodeXisfInline(TextContent(Image), parts[1]);
        return true;
    }
    if (platform::SameText(parts[0], "embedded"))
    {
        const pugi::xml_node data = FindChildElement(Image, "Data");
        if (!data)
        {
            Err = "embedded data without <Data>";
            return false;
        }
        Data = DecodeXisfInline(TextContent(data), XmlAttribute(data, "encoding"));
        return true;
    }
    Err = "unsupported data location " + Quoted(location);
    return false;
}

bool DecompressXisfBlock(std::vector<uint8_t>& Data, const std::string& Compression, const std::string& SubBlocks,
                         int64_t GeometryBytes, std::string& Err)
{
    // Uncompressed data stays in Data as it is, and its length is not checked here.
    if (Compression.empty())
        return true;
    const std::vector<std::string> parts = SplitText(Compression, ':');
    if (parts.size() < 2)
    {
        Err = "bad compression " + Quoted(Compression);
        return false;
    }
    // The text has the form codec, optional "+sh", size, optional item size. "lz4+sh:8000:2" gives
    // the codec "lz4", shuffled, 8000 bytes after decoding, in items of 2 bytes; without the last
    // part the item size is 1.
    std::string codec = platform::LowerCase(parts[0]);
    const bool shuffled = codec.size() >= 3 && codec.compare(codec.size() - 3, 3, "+sh") == 0;
    if (shuffled)
        codec.resize(codec.size() - 3);
    const int64_t size = TextToInt64(parts[1], -1);
    const int32_t itemSize = parts.size() > 2 ? TextToInt32(parts[2], 1) : 1;
    if (size < 0 || size > kMaxCompressedSize)
    {
        Err = "bad compression size";
        return false;
    }
    if (codec != "zlib" && codec != "lz4" && codec != "lz4hc")
    {
        Err = "unsupported XISF compression " + Quoted(codec) + " (zlib, lz4 and lz4hc are read)";
        return false;
    }
    // The declared size decides the output allocation: it must be what the geometry needs.
    if (GeometryBytes >= 0 && size < GeometryBytes)
    {
        Err = "XISF data block too short";
        return false;
    }
    if (GeometryBytes >= 0 && size > GeometryBytes)
    {
        Err = "bad compression size";
        return false;
    }
    std::vector<TSubBlock> blocks;
    if (!ParseSubBlocks(SubBlocks, codec, int64_t(Data.size()), size, blocks, Err))
        return false;

    // The output is reserved (address space only) and filled as the data proves itself: zlib
    // output grows as it is inflated, an LZ4 block is measured before it is decoded. A damaged
    // block thus never costs the memory its header declares.
    std::vector<uint8_t> output;
    // ParseSubBlocks has proved that the outputs add up to size, so this one reservation covers
    // every resize below.
    output.reserve(size_t(size));
    size_t inPos = 0;
    for (const TSubBlock& block : blocks)
    {
        // Stays inside Data because the compressed sizes were checked against its length before
        // the loop.
        const uint8_t* in = Data.data() + inPos;
        const size_t outPos = output.size();
        if (codec == "zlib")
        {
            if (!ZlibInflateAppend(in, size_t(block.Compressed), output, size_t(block.Uncompressed)))
            {
                Err = "zlib data damaged";
                return false;
            }
        }
        else
        {
            // The measured length must equal the declared one exactly; only then is the output
            // enlarged and the piece decoded into its new tail.
            if (Lz4DecodedLength(in, size_t(block.Compressed), size_t(block.Uncompressed)) != block.Uncompressed)
            {
                Err = "LZ4 data damaged";
                return false;
            }
            output.resize(outPos + size_t(block.Uncompressed));
            if (!Lz4DecodeBytes(in, size_t(block.Compressed), output.data() + outPos, size_t(block.Uncompressed)))
            {
                Err = "LZ4 data damaged";
                return false;
            }
        }
        inPos += size_t(block.Compressed);
    }
    // Shuffling spans the complete block and not single pieces, so it is undone only after all of
    // them are joined. Data is replaced here at the end; after an earlier failure it still holds
    // the compressed bytes.
    if (shuffled)
        ByteUnshuffle(Data, output, itemSize);
    else
        Data = std::move(output);
    return true;
}

bool IsXisfFile(const std::string& FileName)
{
    // Looks at the signature only, so true does not promise a readable header. A missing file or
    // one under 8 bytes gives false.
    try
    {
        std::ifstream stream(FileName, std::ios::binary);
        char signature[kSignatureSize];
        if (!stream.read(signature, kSignatureSize))
            return false;
        return std::memcmp(signature, kSignature, kSignatureSize) == 0;
    }
    catch (...)
    {
        return false;
    }
}

bool ReadXisfHeader(const std::string& FileName, TXisfImage& Img, std::string& Err)
{
    // Results of an earlier call are cleared first. After a failure Img may hold the fields parsed
    // so far, so it is meaningful only when the result is true. Planes stays empty here even on
    // success.
    Img = TXisfImage{};
    Err.clear();
    try
    {
        pugi::xml_document doc;
        int64_t headerEnd = 0;
        if (!ReadXisfXml(FileName, doc, headerEnd, Err))
            return false;
        const pugi::xml_node image = FindXisfImageNode(doc);
        if (!image)
        {
            Err = "the XISF file has no image";
            return false;
        }
        return ReadXisfImageProperties(image, Img, Err);
    }
    catch (const std::exception& e)
    {
        Err = e.what();
        return false;
    }
}

bool ReadXisfImageBlock(const std::string& FileName, TXisfImage& Img, std::string& Err)
{
    Img = TXisfImage{};
    Err.clear();
    try
    {
        return ReadImageBlock(FileName, Img, Err);
    }
    catch (const std::exception& e)
    {
        // A fault of the file has its own text; a failing open or read names the file.
        Err = platform::ExtractFileName(FileName) + ": " + e.what();
        return false;
    }
}

// ---- XISF writer --------------------------------------------------------------------------

void WriteXisfFile(const std::string& FileName, const std::vector<TDoubleImage>& Planes,
                   const TXisfWriteOptions& Options, const std::vector<std::string>& Keywords)
{
    // All plane checks come before any output is made, so bad arguments leave an existing file
    // untouched. Equal sizes are required because the header states a single geometry for all
    // planes.
    if (Planes.empty())
        throw platform::Exception("no image planes");
    const int32_t width = Planes[0].Width();
    const int32_t height = Planes[0].Height();
    if (width <= 0 || height <= 0)
        throw platform::Exception("empty image plane");
    for (const TDoubleImage& plane : Planes)
    {
        if (plane.Width() != width || plane.Height() != height)
            throw platform::Exception("image planes differ in size");
    }
    // Every choice other than xsUInt16 is stored as Float32, and the item size used for shuffling
    // follows from the same flag.
    const bool uint16 = Options.Sample == TXisfSample::xsUInt16;
    const int32_t sampleSize = uint16 ? 2 : 4;
    std::vector<uint8_t> data = RawSamples(Planes, uint16);

    THeaderParts h;
    h.Geometry = std::to_string(width) + ":" + std::to_string(height) + ":" + std::to_string(Planes.size());
    h.SampleFormat = uint16 ? "UInt16" : "Float32";
    // One or two planes are labelled Gray, three or more RGB.
    h.ColorSpace = Planes.size() >= 3 ? "RGB" : "Gray";
    h.Bounds01 = Options.Sample == TXisfSample::xsFloat32 && NormalisedSamples(Planes);
    if (Options.Codec != TXisfCodec::xcNone)
    {
        // Taken before packing, because the compression attribute states the uncompressed length.
        // One UInt16 plane of 100 x 50 gives 10000 bytes and, with shuffling and zlib, the text
        // "zlib+sh:10000:2".
        const size_t rawSize = data.size();
        if (Options.Shuffle)
            ByteShuffle(data, data, sampleSize);
        std::vector<uint8_t> packed;
        // Both LZ4 choices use the same compressor and differ only in the name written to the
        // header. The result is one piece, so no subblocks attribute is needed.
        if (Options.Codec == TXisfCodec::xcZlib)
            ZlibCompressBytes(packed, data);
        else
            Lz4CompressBlock(packed, data);
        data = std::move(packed);
        h.Compression = std::string(kCodecNames[int(Options.Codec)]) + (Options.Shuffle ? "+sh:" : ":") +
                        std::to_string(rawSize) + (Options.Shuffle ? ":" + std::to_string(sampleSize) : "");
    }
    h.DataSize = data.size();

    // The header's own length decides where the data goes, and the position is part of the
    // header: grow the block in 4096-byte steps until it holds the header.
    constexpr int64_t kBlock = 4096;
    int64_t blockPosition = kBlock;
    std::string header;
    bool fits = false;
    // A header of 5000 bytes needs 5016 with the preamble, so the position moves from 4096 to 8192
    // and the text is built again. The rebuild is necessary because the position stands in the
    // text and its digits can change the length. When the loop ends with fits set, header names
    // the very position it was tested against.
    for (int build = 0; build < 4 && !fits; ++build)
    {
        header = BuildHeader(h, blockPosition, Keywords, Options.CfaPattern);
        const int64_t needed = int64_t(kPreambleSize) + int64_t(header.size());
        fits = needed <= blockPosition;
        if (!fits)
            blockPosition = (needed + kBlock - 1) / kBlock * kBlock;
    }
    if (!fits)
        throw platform::Exception("XISF header does not fit its block");

    std::vector<uint8_t> preamble(kSignature, kSignature + kSignatureSize);
    // Counts the XML alone, without the padding, since the reader hands exactly this many bytes to
    // the parser.
    AppendLe32(preamble, uint32_t(header.size()));
    AppendLe32(preamble, 0);
    // Fills the gap so that the data starts exactly at blockPosition. The unsigned subtraction
    // cannot wrap, because fits guarantees that preamble and header stay within that position.
    const std::string padding(size_t(blockPosition) - kPreambleSize - header.size(), '\0');

    // Written beside the target and put in its place when complete: a full disk or a killed
    // writer leaves the old master or the new one, never a cut file.
    platform::TDurableFile file(FileName);
    if (!file.IsOpen())
        throw platform::EInOutError("Cannot create file " + Quoted(FileName) + ": " + file.Error());
    // The order of the writes is the file layout. The chain stops at the first failure, so Commit
    // is reached only after every part has been written.
    if (!file.Write(preamble.data(), preamble.size()) || !file.Write(header) || !file.Write(padding) ||
        !file.Write(data.data(), data.size()) || !file.Commit())
        throw platform::EInOutError("Cannot write file " + Quoted(FileName) + ": " + file.Error());
}

} // namespace framework
