#pragma once
// The primary image of a FITS file (2880-byte blocks of 80-character header cards, then
// big-endian data) read into planes of doubles, by two readers of different strictness:
// - the plane reader (ReadFitsHeader, LoadFitsPlane): a tolerant header parser and the first
//   image plane, for mono images, mosaics, keywords and the exposure;
// - the colour reader (ParseFitsHeaderStream, DecodeFitsColour, LoadFitsColour): a strict header
//   parser that insists on a primary image with all mandatory keywords, and decodes mono, planar
//   RGB, interleaved RGB or a Bayer mosaic into three planes.
// Every declared size is checked against the geometry limits and the bytes the file really holds
// before any plane is allocated. Problems raise platform::Exception with a fixed message (the
// caller adds the file name); the unit keeps no state.
//
// It is also the one writer family of the suite's FITS files: the card writer (TFitsCardWriter),
// the block padding, the image data of BITPIX 8, 16, -32 and -64, and the one file writer
// (WriteFitsImage) that puts a finished header and its image into a file through the durable
// writer; a caller may give its own error texts.

#include "framework/image/shared/ImageTypes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <istream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace framework
{

struct TFitsHeader
{
    int32_t BitPix = 0;
    int32_t NAxis = 0;
    int32_t NAxis1 = 0; // width
    int32_t NAxis2 = 0; // height
    double BScale = 1.0;
    double BZero = 0.0;
    std::string ObjectName;
    std::string DateObs;
    std::string Filter;
    int32_t NAxis3 = 0;   // planes
    std::string BayerPat; // trimmed and upper-cased
    int32_t XBinning = 0;
    int32_t YBinning = 0;
    double XPixSz = 0.0; // micrometres
    double YPixSz = 0.0;
    std::string RowOrder;  // trimmed and upper-cased
    double Exposure = 0.0; // seconds, from EXPTIME or EXPOSURE
    bool HasBlank = false;
    int64_t Blank = 0;
};

enum class TFitsColorLayout
{
    fclAuto,
    fclMono,
    fclRGBPlanes,
    fclRGBInterleaved,
    fclBayer
};

struct TFitsColorOptions
{
    TFitsColorLayout Layout = TFitsColorLayout::fclAuto;
    std::string BayerPattern; // overrides the file's pattern when not empty
    int32_t BayerXOffset = 0; // combined with the file's offsets by exclusive or of the lowest bits
    int32_t BayerYOffset = 0;
};

struct TFitsColorInfo
{
    TFitsColorLayout Layout = TFitsColorLayout::fclAuto;
    int32_t Width = 0;        // NAXIS1
    int32_t Height = 0;       // NAXIS2
    int32_t Planes = 0;       // NAXIS3
    std::string BayerPattern; // BAYERPAT, CTYPE3, ROWORDER: trimmed and upper-cased
    std::string CType3;
    std::string RowOrder;
    int32_t BayerXOffset = 0; // XBAYROFF, YBAYROFF
    int32_t BayerYOffset = 0;
};

struct TFitsRGBImage
{
    TDoubleImage Red;
    TDoubleImage Green;
    TDoubleImage Blue;
};

// The value of a header card, by the one rule of every FITS keyword reader of the suite (FITS and
// XISF files): a value exists when column 9 holds "="; the value field (columns 10-80) is
// trimmed; a quoted string runs to the first quote that is not doubled, each doubled quote
// standing for one, and loses its trailing blanks (FITS padding) but keeps its leading ones; an
// unterminated string gives everything after its opening quote and is flagged; an unquoted value
// ends at the first "/" (the comment) and is trimmed.
struct TFitsValue
{
    bool HasValue = false;     // "=" in column 9
    bool Quoted = false;       // the value field starts with a quote
    bool Unterminated = false; // a quoted string without its closing quote
    std::string Text;
};

TFitsValue ParseFitsCard(std::string_view card);
// The value field alone (as XISF stores it, without a comment when cutComment is false).
TFitsValue ParseFitsValueField(std::string_view field, bool cutComment);

// Why a card-list read ended.
enum class TFitsCardsEnd
{
    fceEnd,        // the block with END was read; the stream is at the data
    fceShortBlock, // the stream ended inside a 2880-byte header block
    fceNoSimple    // the first card is not SIMPLE
};

// Reads whole 2880-byte header blocks into 80-character cards, up to and including the block
// that holds END (keyword compared in any letter case); `cards` holds every card read. Without
// `requireSimple` (a keyword list that takes what the blocks hold) any first card is read on.
TFitsCardsEnd ReadFitsCardList(std::istream& stream, std::vector<std::string>& cards, bool requireSimple = true);
// The value of the first card of `key` (case-insensitive) that has one ("=" in column 9), by the
// card rule above; empty when there is none.
std::string FitsCardListValue(const std::vector<std::string>& cards, std::string_view key);
// The data unit of `bytes` bytes at the stream position: read at once when the stream tells its
// length and holds them, else in pieces of 16 MiB, so that a forged header cannot make it
// allocate more than the stream holds. False when the stream has fewer bytes.
bool ReadFitsDataUnit(std::istream& stream, size_t bytes, std::vector<unsigned char>& data);

// ".fit", ".fits" or ".fts" in any case.
bool IsFitsFileName(const std::string& fileName);

// Tolerant header parse; leaves the stream at the start of the data. False for a short header,
// a missing END, missing or non-positive NAXIS1/NAXIS2 or an unsupported BITPIX.
bool ReadFitsHeader(std::istream& stream, TFitsHeader& h);
// The first image plane of the file; true or an exception (never false: callers need not test it).
bool LoadFitsPlane(const std::string& fileName, TDoubleImage& plane, TFitsHeader& h);

// The first image plane of a file read row block by row block, for work that needs a few rows of
// many frames at a time rather than whole planes: the same checks, values and row order
// (BOTTOM-UP files read top row first) as LoadFitsPlane. Problems raise platform::Exception as
// LoadFitsPlane does. Several threads may read from one reader at once.
class TFitsPlaneRows
{
public:
    explicit TFitsPlaneRows(const std::string& fileName);
    TFitsPlaneRows(const TFitsPlaneRows&) = delete;
    TFitsPlaneRows& operator=(const TFitsPlaneRows&) = delete;

    const TFitsHeader& Header() const { return header_; }
    int32_t Width() const { return header_.NAxis1; }
    int32_t Height() const { return header_.NAxis2; }
    // Rows first..first+count-1 of the plane (as LoadFitsPlane gives them) as doubles, row r at
    // dst + r * stride; `bytes` is the caller's scratch for the stored bytes.
    void ReadRows(int32_t first, int32_t count, double* dst, size_t stride, std::vector<uint8_t>& bytes);

private:
    TFitsHeader header_;
    std::ifstream stream_;
    std::mutex lock_; // the stream's position
    int64_t dataStart_ = 0;
    int64_t rowBytes_ = 0;
    bool bottomUp_ = false;
};

// The header's exposure in seconds; 0 when the file is not a readable FITS file.
double FitsExposureOf(const std::string& fileName);
// "FITS: W x H px, BITPIX=N" with the object, filter, date and row order when present.
std::string FitsInfoText(const TFitsHeader& h);
// The warnings for a FITS file that does not fit the analysis, joined by "; " (empty when none).
std::string FitsWarnings(const TFitsHeader& h, double pixelUm, double binning);

// DecodeFitsColour with the default options; true or an exception.
bool LoadFitsColour(const std::string& fileName, TFitsRGBImage& rgb, TFitsHeader& h, TFitsColorInfo& info);
// Strict read and colour decoding; true or an exception.
bool DecodeFitsColour(const std::string& fileName, TFitsRGBImage& rgb, TFitsHeader& h, TFitsColorInfo& info,
                      const TFitsColorOptions& options);
// Strict header parse, up to the end of the header's last block; raises on any violation.
void ParseFitsHeaderStream(std::istream& stream, TFitsHeader& h, TFitsColorInfo& info);
// One sample at the stream position, scaled by BSCALE and BZERO.
double ReadFitsSample(std::istream& stream, const TFitsHeader& h);

// The open dialogs' filter in the platform's form.
std::string ImageDialogFilter(const std::string& filter);

// --- writing ---------------------------------------------------------------------------------

inline constexpr size_t kFitsCardSize = 80;
inline constexpr size_t kFitsBlockSize = 2880;

// Pads `bytes` to whole 2880-byte blocks with `fill`: blanks after a header, zeros after data.
void PadFitsBlock(std::string& bytes, char fill);
// `text` cut or padded with blanks to one 80-character card.
std::string FitsCard(std::string_view text);
// The card of a number or logical already written as text: the keyword upper-cased and padded to
// 8 characters, "= ", the value right-aligned to column 30 (a longer one as it stands) and
// " / comment" when there is a comment.
std::string FitsValueCard(const std::string& key, const std::string& value, const std::string& comment);

// The header being built, card by card: the keyword upper-cased and padded to 8 characters, "= "
// in columns 9-10, numbers and logicals right-aligned to column 30, strings quoted with their
// quotes doubled, at least 8 characters between the quotes and at most 68 (never cutting a
// doubled quote in two), " / comment" after the value when there is a comment.
class TFitsCardWriter
{
public:
    virtual ~TFitsCardWriter() = default;
    void AddRaw(std::string_view text);
    void AddBool(const std::string& key, bool value, const std::string& comment);
    void AddInt(const std::string& key, int64_t value, const std::string& comment);
    // In the general format with 12 significant digits, ".0" added to a whole number.
    void AddFloat(const std::string& key, const std::string& comment, double value);
    virtual void AddString(const std::string& key, const std::string& value, const std::string& comment);
    // END and the padding to a whole 2880-byte block.
    void Finish();
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// The data of an image of `planes` planes of `pixels` samples each, planes one after the other,
// big-endian, padded with zeros to whole blocks; `sample(plane, i)` gives sample i of a plane:
// BITPIX 8 a byte, BITPIX 16 an unsigned value stored as value - 32768 (BZERO 32768), BITPIX -32
// a float, BITPIX -64 a double. StreamFitsData hands the bytes to `put(bytes, size)` in pieces of `chunkBytes` (the
// last smaller) as they are encoded, the zero padding last, and stops early when `put` answers
// false: a writer sends each piece to the file while the next is made and never holds the whole
// data unit. FitsData8, FitsData16 and FitsDataFloat collect the pieces into one string.
template <int BitPix, class F, class TPut>
void StreamFitsData(size_t planes, size_t pixels, F&& sample, TPut&& put, size_t chunkBytes = size_t(1) << 20)
{
    static_assert(BitPix == 8 || BitPix == 16 || BitPix == -32 || BitPix == -64);
    constexpr size_t kSize = BitPix == 8 ? 1 : BitPix == 16 ? 2 : BitPix == -32 ? 4 : 8;
    const size_t total = planes * pixels * kSize;
    std::vector<uint8_t> buffer(std::max<size_t>(kSize, std::min(total, chunkBytes / kSize * kSize)));
    const size_t perPiece = buffer.size() / kSize;
    for (size_t p = 0; p < planes; ++p)
        for (size_t i = 0; i < pixels;)
        {
            const size_t n = std::min(perPiece, pixels - i);
            uint8_t* o = buffer.data();
            for (const size_t end = i + n; i < end; ++i, o += kSize)
            {
                if constexpr (BitPix == 8)
                    o[0] = uint8_t(sample(p, i));
                else if constexpr (BitPix == 16)
                {
                    // v - 32768 as a big-endian two's complement: the top bit inverted, high byte first.
                    const uint16_t stored = uint16_t(uint16_t(sample(p, i)) ^ 0x8000u);
                    o[0] = uint8_t(stored >> 8);
                    o[1] = uint8_t(stored);
                }
                else if constexpr (BitPix == -64)
                {
                    const double v = double(sample(p, i));
                    uint64_t bits;
                    std::memcpy(&bits, &v, 8);
                    for (int b = 0; b < 8; ++b)
                        o[b] = uint8_t(bits >> (56 - 8 * b));
                }
                else
                {
                    const float v = float(sample(p, i));
                    uint32_t bits;
                    std::memcpy(&bits, &v, 4);
                    o[0] = uint8_t(bits >> 24);
                    o[1] = uint8_t(bits >> 16);
                    o[2] = uint8_t(bits >> 8);
                    o[3] = uint8_t(bits);
                }
            }
            if (!put(static_cast<const uint8_t*>(buffer.data()), n * kSize))
                return;
        }
    const size_t padding = (kFitsBlockSize - total % kFitsBlockSize) % kFitsBlockSize;
    if (padding > 0)
    {
        const std::vector<uint8_t> zeros(padding, 0);
        put(static_cast<const uint8_t*>(zeros.data()), padding);
    }
}

template <int BitPix, class F> std::string CollectFitsData(size_t planes, size_t pixels, F&& sample)
{
    std::string data;
    data.reserve(planes * pixels * size_t(BitPix < 0 ? -BitPix / 8 : BitPix / 8) + kFitsBlockSize);
    StreamFitsData<BitPix>(planes, pixels, sample,
                           [&](const uint8_t* bytes, size_t size)
                           {
                               data.append(reinterpret_cast<const char*>(bytes), size);
                               return true;
                           });
    return data;
}

template <class F> std::string FitsData8(size_t planes, size_t pixels, F&& sample)
{
    return CollectFitsData<8>(planes, pixels, sample);
}

template <class F> std::string FitsData16(size_t planes, size_t pixels, F&& sample)
{
    return CollectFitsData<16>(planes, pixels, sample);
}

template <class F> std::string FitsDataFloat(size_t planes, size_t pixels, F&& sample)
{
    return CollectFitsData<-32>(planes, pixels, sample);
}

// Raises platform::EInOutError "cannot write a FITS image of BITPIX <n>".
[[noreturn]] void ThrowFitsBitPixNotWritten(int32_t bitPix);

// Takes one piece of encoded bytes; false stops the encoding (the write failed).
using TFitsPut = std::function<bool(const uint8_t* bytes, size_t size)>;
// The message of a failed write, made from the durable writer's `reason`; `created` is false when
// the file could not be created. Empty: the reason as it stands.
using TFitsWriteErrorText = std::function<std::string(bool created, const std::string& reason)>;

// Writes `header` (whole blocks, as TFitsCardWriter::Finish leaves them) and then the data unit
// as `encode(put)` produces it piece by piece, through the durable replace: the file appears
// complete or not at all, and a failed write leaves the old one. The caller's thread encodes
// while a kept thread writes the pieces already made (at most four waiting), so the data unit is
// never held whole. The folder must exist. Raises platform::EInOutError with errorText's message.
void WriteFitsFile(const std::string& fileName, const std::string& header,
                   const std::function<void(const TFitsPut& put)>& encode, const TFitsWriteErrorText& errorText = {});

// The one FITS image file writer: `header`, then `planes` planes of `pixels` samples of BITPIX
// `bitPix` (8, 16, -32 or -64) encoded by StreamFitsData from `sample(plane, i)`, written by
// WriteFitsFile. Another BITPIX raises platform::EInOutError before anything is written.
template <class F>
void WriteFitsImage(const std::string& fileName, const std::string& header, int32_t bitPix, size_t planes,
                    size_t pixels, F&& sample, const TFitsWriteErrorText& errorText = {})
{
    if (bitPix != 8 && bitPix != 16 && bitPix != -32 && bitPix != -64)
        ThrowFitsBitPixNotWritten(bitPix);
    WriteFitsFile(
        fileName, header,
        [&](const TFitsPut& put)
        {
            if (bitPix == 8)
                StreamFitsData<8>(planes, pixels, sample, put);
            else if (bitPix == 16)
                StreamFitsData<16>(planes, pixels, sample, put);
            else if (bitPix == -32)
                StreamFitsData<-32>(planes, pixels, sample, put);
            else
                StreamFitsData<-64>(planes, pixels, sample, put);
        },
        errorText);
}

} // namespace framework
