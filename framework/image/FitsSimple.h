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
// caller adds the file name); the unit writes no FITS files and keeps no state.

#include "framework/image/shared/ImageTypes.h"

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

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

// ".fit", ".fits" or ".fts" in any case.
bool IsFitsFileName(const std::string& fileName);

// Tolerant header parse; leaves the stream at the start of the data. False for a short header,
// a missing END, missing or non-positive NAXIS1/NAXIS2 or an unsupported BITPIX.
bool ReadFitsHeader(std::istream& stream, TFitsHeader& h);
// The first image plane of the file; true or an exception (never false: callers need not test it).
bool LoadFitsPlane(const std::string& fileName, TDoubleImage& plane, TFitsHeader& h);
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

} // namespace framework
