/*
 * Loads FITS, XISF and camera raw images into a TQVFrame of 16-bit samples, with the colour planes
 * interleaved pixel by pixel. LoadImageFrame picks the path by file name: FITS goes through the
 * header cards, the data unit and FillSamples, while the other formats are decoded into planes of
 * doubles that FillFrameFromPlanes converts. Each path sizes and fills the frame first and then
 * sets its metadata and Bayer layout. Failures are raised as exceptions, whereas a number in the
 * metadata that cannot be parsed falls back to a default.
 */
#include "capture/devices/uFitsReader.h"

#include "capture/core/uTxtIO.h"
#include "framework/image/FitsSimple.h"
#include "framework/image/OrvoRaw.h"
#include "framework/image/OrvoXisf.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace capture
{
namespace
{

// Header cards up to the block with END, read by the suite's FITS reader; raises this unit's
// texts on a short block or a missing SIMPLE.
std::vector<std::string> ReadHeaderCards(std::istream& stream)
{
    std::vector<std::string> cards;
    switch (framework::ReadFitsCardList(stream, cards))
    {
    case framework::TFitsCardsEnd::fceShortBlock:
        throw EFitsError(utxtio::rsfitsincompleteheader.Text);
    case framework::TFitsCardsEnd::fceNoSimple:
        throw EFitsError(utxtio::rsfitssimpleismissingnota.Text);
    case framework::TFitsCardsEnd::fceEnd:
        break;
    }
    return cards;
}

int32_t IntValue(const std::vector<std::string>& cards, std::string_view key, int32_t def)
{
    int32_t v = 0;
    return platform::TryStrToInt(FitsHeaderValue(cards, key), v) ? v : def;
}

int32_t RoundToInt(double v)
{
    // NaN and infinities become 0. Other values are clamped before the cast, since casting a
    // double outside the int32_t range is undefined.
    if (!std::isfinite(v))
        return 0;
    return static_cast<int32_t>(std::nearbyint(std::clamp(v, double(INT32_MIN), double(INT32_MAX))));
}

double FloatValue(const std::vector<std::string>& cards, std::string_view key, double def)
{
    return ParseFitsFloat(FitsHeaderValue(cards, key), def);
}

// The whole data unit, or EFitsError "incomplete data" before allocating more than is there.
std::vector<unsigned char> ReadDataUnit(std::istream& stream, size_t bytes)
{
    std::vector<unsigned char> data;
    if (!framework::ReadFitsDataUnit(stream, bytes, data))
        throw EFitsError(utxtio::rsfitsincompletedata.Text);
    return data;
}

// Assembles the bytes in an unsigned integer of the same size, most significant first, and then
// reinterprets the bits as T, so the result does not depend on the machine's byte order. The bytes
// 3F 80 00 00 give 1.0 as a float.
template <class T> T BigEndian(const unsigned char* p)
{
    using U = std::conditional_t<
        sizeof(T) == 1, uint8_t,
        std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    U u = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        u = static_cast<U>((u << 8) | p[i]);
    return std::bit_cast<T>(u);
}

double Element(const unsigned char* p, int32_t bitpix)
{
    switch (bitpix)
    {
    case 8:
        return p[0];
    case 16:
        return BigEndian<int16_t>(p);
    case 32:
        return BigEndian<int32_t>(p);
    case -32:
        return BigEndian<float>(p);
    // This branch is for -64; ReadFitsFrame has already rejected the values of BITPIX that have no
    // case here.
    default:
        return BigEndian<double>(p);
    }
}

uint16_t ToSample(double v)
{
    // Written as a negated comparison because NaN fails every comparison and so ends up here too.
    if (!(v > 0))
        return 0; // NaN, infinities below and negatives
    if (v >= 65535)
        return 65535;
    return static_cast<uint16_t>(std::nearbyint(v));
}

// Converts the raw data unit into frame.Pixels. The frame must already have its final size, and
// data must hold width x height x planes elements of the given BITPIX.
void FillSamples(TQVFrame& frame, const std::vector<unsigned char>& data, int32_t bitpix, double bzero, double bscale,
                 bool bottomUp)
{
    const int32_t w = frame.Width, h = frame.Height, planes = frame.Planes;
    const size_t elem = size_t(std::abs(bitpix) / 8);
    const size_t n = size_t(w) * size_t(h) * size_t(planes);
    const bool isFloat = bitpix < 0;
    double fmax = 65535;
    if (isFloat)
    {
        // Floating-point data needs a first pass for its largest finite value, because the header
        // fields read here do not tell whether the samples run from 0 to 1 or are already in ADU.
        fmax = 0;
        for (size_t i = 0; i < n; ++i)
        {
            const double v = Element(&data[i * elem], bitpix) * bscale + bzero;
            if (std::isfinite(v) && v > fmax)
                fmax = v;
        }
    }
    // Float data with no value above 1 is stretched to the 16-bit range: 0.8 becomes 52428. Float
    // data with a larger maximum keeps its values, and integer data is never stretched.
    const double factor = isFloat && fmax <= 1 ? 65535.0 : 1.0;
    // The usual unsigned 16-bit camera file needs no arithmetic: flip the sign bit.
    const bool unsigned16 = bitpix == 16 && bscale == 1 && bzero == 32768;
    uint16_t* out = frame.Pixels.data();
    size_t i = 0;
    for (int32_t p = 0; p < planes; ++p)
        for (int32_t y = 0; y < h; ++y)
        {
            const size_t row = size_t(bottomUp ? h - 1 - y : y);
            // The file stores whole planes one after another, while the frame keeps the planes of
            // a pixel together. The pointer therefore starts at the plane's own slot and steps by
            // the plane count: in row 0 of a three-plane image, x 2 of plane 1 goes to index 7.
            uint16_t* dst = out + row * size_t(w) * size_t(planes) + size_t(p);
            for (int32_t x = 0; x < w; ++x, ++i, dst += planes)
            {
                const unsigned char* src = &data[i * elem];
                if (unsigned16)
                {
                    *dst = static_cast<uint16_t>(((uint16_t(src[0]) << 8) | src[1]) ^ 0x8000);
                    continue;
                }
                double v = Element(src, bitpix) * bscale + bzero;
                // An infinite value would otherwise saturate at 65535; here it becomes 0 like NaN.
                if (!std::isfinite(v))
                    v = 0;
                *dst = ToSample(v * factor);
            }
        }
}

// Expresses each of the four patterns as RGGB plus an offset of 0 or 1 in x and y. Any other text,
// including an empty one, makes the frame mono and leaves its Bayer offsets as they were, so
// callers zero them first.
void SetBayer(TQVFrame& frame, const std::string& pattern, int64_t extraX, int64_t extraY)
{
    const std::string p = platform::UpperCase(pattern);
    if (p != "RGGB" && p != "GRBG" && p != "GBRG" && p != "BGGR")
    {
        frame.SensorType = TSensorType::stMono;
        return;
    }
    const int64_t x = (p == "GRBG" || p == "BGGR") ? 1 : 0;
    const int64_t y = (p == "GBRG" || p == "BGGR") ? 1 : 0;
    frame.SensorType = TSensorType::stRGGB;
    // Only the parity matters because the pattern repeats every two pixels: GRBG has x 1, and with
    // an extra offset of 1 the sum 2 gives 0. The 64-bit sum cannot overflow, and the mask also
    // gives 0 or 1 for negative offsets.
    frame.BayerOffsetX = int32_t((extraX + x) & 1);
    frame.BayerOffsetY = int32_t((extraY + y) & 1);
}

// Clears the metadata left from an earlier image in a reused frame. It must run before the loaders
// store the file's values, or it would wipe them.
void ResetFrameInfo(TQVFrame& frame)
{
    frame.BinX = frame.BinY = 1;
    frame.StartX = frame.StartY = 0;
    frame.BayerOffsetX = frame.BayerOffsetY = 0;
    frame.Exposure = 0;
    frame.Gain = frame.Offset = 0;
    frame.Temperature = std::nan("");
    frame.DateObs = 0;
    frame.FrameNumber = 0;
}

// Interleaves the planes into the frame, multiplying by scale before ToSample rounds and limits
// the result. The list must not be empty; sizes are compared before SetSize, so a mismatch leaves
// the frame untouched.
void FillFrameFromPlanes(TQVFrame& frame, const std::vector<const framework::TDoubleImage*>& planes, double scale)
{
    const int32_t w = planes.front()->Width(), h = planes.front()->Height();
    const int32_t count = static_cast<int32_t>(planes.size());
    for (const auto* p : planes)
        if (p->Width() != w || p->Height() != h)
            throw platform::Exception("image planes of different sizes");
    frame.SetSize(w, h, count);
    uint16_t* out = frame.Pixels.data();
    for (int32_t c = 0; c < count; ++c)
        for (int32_t y = 0; y < h; ++y)
        {
            const double* row = (*planes[size_t(c)])[y];
            for (int32_t x = 0; x < w; ++x)
                out[(size_t(y) * size_t(w) + size_t(x)) * size_t(count) + size_t(c)] = ToSample(row[x] * scale);
        }
}

// Tries the names in order and returns the first value that parses, so an unreadable EXPTIME still
// lets EXPOSURE be used. Spaces are removed from the text beforehand.
double FindXisfFloat(const framework::TXisfImage& image, std::initializer_list<const char*> names, double def)
{
    for (const char* name : names)
    {
        std::string v = framework::XisfPropertyValue(image, name);
        v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
        double d = 0;
        if (platform::TryStrToFloat(v, d))
            return d;
    }
    return def;
}

bool HasExtension(const std::string& fileName, std::string_view ext)
{
    return platform::SameText(platform::ExtractFileExt(fileName), ext);
}

} // namespace

std::string FitsHeaderValue(const std::vector<std::string>& cards, std::string_view key)
{
    return framework::FitsCardListValue(cards, key);
}

double ParseFitsFloat(std::string_view text, double def)
{
    std::string s = platform::UpperCase(text);
    // FITS allows D as the exponent letter of a double: 1.5D+03 is read as 1.5E+03, which is 1500.
    // The upper-casing above covers a small d as well.
    const size_t d = s.find('D');
    if (d != std::string::npos)
        s[d] = 'E';
    double v = 0;
    return platform::TryStrToFloat(s, v) ? v : def;
}

void ReadFitsFrame(std::istream& stream, TQVFrame& frame)
{
    const std::vector<std::string> cards = ReadHeaderCards(stream);
    const int32_t bitpix = IntValue(cards, "BITPIX", 0);
    const int32_t naxis = IntValue(cards, "NAXIS", 0);
    const int32_t naxis1 = IntValue(cards, "NAXIS1", 0);
    const int32_t naxis2 = IntValue(cards, "NAXIS2", 0);
    const int32_t naxis3 = naxis == 3 ? IntValue(cards, "NAXIS3", 1) : 1;
    // The order of the tests matters: naxis3 is known to be 1 or 3 before it divides the limit.
    // Dividing the limit, with a 64-bit product on the other side, keeps huge axis values from
    // overflowing the check.
    if ((naxis != 2 && naxis != 3) || naxis1 < 1 || naxis2 < 1 || (naxis3 != 1 && naxis3 != 3) ||
        int64_t(naxis1) * naxis2 > TQVFrame::kMaxSamples / naxis3)
        throw EFitsError(
            platform::Format(utxtio::rsfitsunsupporteddimensionsnaxisddx.Text, {naxis, naxis1, naxis2, naxis3}));
    if (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != -32 && bitpix != -64)
        throw EFitsError(platform::Format(utxtio::rsfitsunsupportedbitpixd.Text, {bitpix}));
    const double bzero = FloatValue(cards, "BZERO", 0);
    const double bscale = FloatValue(cards, "BSCALE", 1);
    const bool bottomUp = platform::SameText(FitsHeaderValue(cards, "ROWORDER"), "BOTTOM-UP");
    const size_t bytes = size_t(naxis1) * size_t(naxis2) * size_t(naxis3) * size_t(std::abs(bitpix) / 8);
    // The data is read in full before the frame is resized, so a file that is cut short raises its
    // error with the caller's frame unchanged.
    const std::vector<unsigned char> data = ReadDataUnit(stream, bytes);

    frame.SetSize(naxis1, naxis2, naxis3);
    FillSamples(frame, data, bitpix, bzero, bscale, bottomUp);

    // 8-bit samples are not stretched to 16 bits, so their white level stays 255.
    frame.MaxValue = bitpix == 8 ? 255 : 65535;
    frame.BinX = std::max(IntValue(cards, "XBINNING", 1), 1);
    frame.BinY = std::max(IntValue(cards, "YBINNING", 1), 1);
    frame.StartX = frame.StartY = 0;
    frame.BayerOffsetX = frame.BayerOffsetY = 0;
    const std::string exptime = FitsHeaderValue(cards, "EXPTIME");
    // EXPOSURE is consulted only when EXPTIME is empty; an EXPTIME that is present but unreadable
    // gives 0.
    frame.Exposure = ParseFitsFloat(exptime.empty() ? FitsHeaderValue(cards, "EXPOSURE") : exptime, 0);
    frame.Gain = RoundToInt(FloatValue(cards, "GAIN", 0));
    frame.Offset = RoundToInt(FloatValue(cards, "OFFSET", 0));
    frame.Temperature = FloatValue(cards, "CCD-TEMP", std::nan(""));
    if (naxis3 == 3)
        frame.SensorType = TSensorType::stColor;
    else
        SetBayer(frame, FitsHeaderValue(cards, "BAYERPAT"), IntValue(cards, "XBAYROFF", 0),
                 IntValue(cards, "YBAYROFF", 0));
}

void LoadImageFrame(const std::string& fileName, TQVFrame& frame)
{
    if (IsXisfOrRaw(fileName))
    {
        LoadXisfOrRawFrame(fileName, frame);
        return;
    }
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw platform::EInOutError("cannot open " + fileName + ": " + std::strerror(errno));
    ReadFitsFrame(in, frame);
}

std::string ReadFitsHeaderText(const std::string& fileName, const std::string& key)
{
    std::ifstream in(fileName, std::ios::binary);
    // A file that is no FITS file has no header to look through (the reader stops at its first
    // card), and a cut header still offers the cards of its whole blocks.
    std::vector<std::string> cards;
    framework::ReadFitsCardList(in, cards);
    return FitsHeaderValue(cards, key);
}

bool IsXisfOrRaw(const std::string& fileName)
{
    return HasExtension(fileName, ".xisf") || framework::IsRawFileName(fileName);
}

std::string RawImageExtensions()
{
    return "*.xisf;*.cr2;*.cr3;*.crw;*.nef;*.nrw;*.arw;*.dng;*.orf;*.rw2;*.raf;*.pef;*.srw";
}

// The tail follows a bar, so it has to be complete label and mask pairs itself.
std::string FitsXisfRawFilter(const std::string& tail)
{
    return "FITS, XISF, RAW|*.fits;*.fit;*.fts;" + RawImageExtensions() + "|" + tail;
}

void LoadXisfOrRawFrame(const std::string& fileName, TQVFrame& frame)
{
    if (HasExtension(fileName, ".xisf"))
        LoadXisfFrame(fileName, frame);
    else
        LoadRawFrame(fileName, frame);
}

void LoadXisfFrame(const std::string& fileName, TQVFrame& frame)
{
    framework::TXisfImage image;
    std::string error;
    if (!framework::ReadXisfImageBlock(fileName, image, error))
        throw platform::Exception(error);
    if (image.Planes.empty())
        throw platform::Exception("no image planes");
    // Integer samples of 8 and 16 bits keep their values. 32-bit ones are scaled so that
    // 4294967295 becomes 65535, and the remaining formats so that SampleMax does; without a
    // positive SampleMax a range of 0 to 1 is assumed.
    double scale = 1;
    switch (image.SampleFormat)
    {
    case framework::TXisfSample::xsUInt8:
    case framework::TXisfSample::xsUInt16:
        break;
    case framework::TXisfSample::xsUInt32:
        scale = 65535.0 / 4294967295.0;
        break;
    default:
        scale = image.SampleMax > 0 ? 65535.0 / image.SampleMax : 65535.0;
    }
    std::vector<const framework::TDoubleImage*> planes{&image.Planes[0]};
    // Colour needs three channels and three planes; otherwise only the first plane is used, as
    // mono or Bayer data.
    const bool colour = image.Channels >= 3 && image.Planes.size() >= 3;
    if (colour)
        planes = {&image.Planes[0], &image.Planes[1], &image.Planes[2]};
    FillFrameFromPlanes(frame, planes, scale);
    ResetFrameInfo(frame);
    frame.MaxValue = image.SampleFormat == framework::TXisfSample::xsUInt8 ? 255 : 65535;
    frame.BinX = std::max(RoundToInt(FindXisfFloat(image, {"XBINNING"}, 1)), 1);
    // Without its own YBINNING the vertical binning follows the horizontal one just read.
    frame.BinY = std::max(RoundToInt(FindXisfFloat(image, {"YBINNING"}, frame.BinX)), 1);
    frame.Exposure = FindXisfFloat(image, {"EXPTIME", "EXPOSURE"}, 0);
    frame.Gain = RoundToInt(FindXisfFloat(image, {"GAIN"}, 0));
    frame.Offset = RoundToInt(FindXisfFloat(image, {"OFFSET"}, 0));
    frame.Temperature = FindXisfFloat(image, {"CCD-TEMP"}, std::nan(""));
    if (colour)
        frame.SensorType = TSensorType::stColor;
    else
        SetBayer(frame, image.CfaPattern, 0, 0);
}

void LoadRawFrame(const std::string& fileName, TQVFrame& frame)
{
    framework::TOrvoCameraRaw raw;
    std::string error;
    if (!framework::LibRawDecode(fileName, raw, error))
        throw platform::Exception(error);
    // A Bayer file supplies one undemosaiced plane, and other files supply three colour planes;
    // neither is rescaled.
    if (raw.IsBayer)
        FillFrameFromPlanes(frame, {&raw.Mosaic}, 1);
    else
        FillFrameFromPlanes(frame, {&raw.Red, &raw.Green, &raw.Blue}, 1);
    ResetFrameInfo(frame);
    // The decoder's white level becomes the frame's maximum, held within 255 to 65535; a NaN
    // rounds to 0 and so gives 255.
    frame.MaxValue = std::clamp(RoundToInt(raw.WhiteLevel), 255, 65535);
    if (!std::isnan(raw.Exposure))
        frame.Exposure = raw.Exposure;
    // The ISO value is stored as the gain; when it is NaN, the 0 from ResetFrameInfo stays.
    if (!std::isnan(raw.Iso))
        frame.Gain = RoundToInt(raw.Iso);
    if (raw.IsBayer)
        SetBayer(frame, raw.Pattern, 0, 0);
    else
        frame.SensorType = TSensorType::stColor;
}

} // namespace capture
