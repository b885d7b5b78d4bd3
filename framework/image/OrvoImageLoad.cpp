/*
 * Turns image files into planes of doubles with a saturation level and a one-line description,
 * then offers the steps that follow: picking a channel, subtracting a dark frame and replacing hot
 * pixels. LoadImageFile checks that the file exists and tries XISF, camera raw, FITS and the
 * raster formats in that order; DeclaredImageSize and LoadMosaicImage keep the same order. Mosaic
 * data passes through EffectivePattern, which folds the load options and cell offsets into four
 * letters, and then DemosaicOrMono, which yields three planes or one. Faults below arrive either
 * as false with a message or as an exception, and LoadImageFile turns both into false with a
 * message.
 */
#include "framework/image/OrvoImageLoad.h"

#include "framework/image/FitsSimple.h"
#include "framework/image/ImageLoadDecoders.h"
#include "framework/image/OrvoRaw.h"
#include "framework/image/OrvoXisf.h"
#include "framework/image/shared/OrvoMedian.h"
#include "framework/image/shared/OrvoTypes.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

namespace framework
{

// Shared by the loaders and read several times in one load: for the FITS route, for the pattern,
// for the demosaicing and for the Info text. Set it before a load and leave it alone until the
// load returns, or Info may name another method than the one that ran.
TOrvoLoadOptions LoadOptions;

// ---- TOrvoCaptureImage --------------------------------------------------------------------

void TOrvoCaptureImage::SetSize(int32_t width, int32_t height)
{
    // Negative sizes become 0 here, since the conversion to size_t below would turn them into
    // enormous counts.
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    // Widened before multiplying: 50000 x 50000 is 2.5 billion, more than int32_t holds.
    const size_t n = size_t(width_) * size_t(height_);
    RedPlane.assign(n, 0);
    GreenPlane.assign(n, 0);
    BluePlane.assign(n, 0);
    // The index plane still has the old dimensions; without it the next SetInternalPixel allocates
    // one of the new size. The palette is left as it was.
    DropIndexPlane();
}

void TOrvoCaptureImage::SetInternalColor(int32_t x, int32_t y, const TFPColor& colour)
{
    const size_t i = Index(x, y);
    RedPlane[i] = colour.Red;
    GreenPlane[i] = colour.Green;
    BluePlane[i] = colour.Blue;
}

TFPColor TOrvoCaptureImage::GetInternalColor(int32_t x, int32_t y) const
{
    const size_t i = Index(x, y);
    // The fourth component has no plane: SetInternalColor drops it, and it reads back as 0xFFFF
    // whatever was set.
    return {RedPlane[i], GreenPlane[i], BluePlane[i], 0xFFFF};
}

void TOrvoCaptureImage::SetInternalPixel(int32_t x, int32_t y, int32_t index)
{
    // Allocated on the first index written, so a picture filled through SetInternalColor carries
    // no index plane. Pixels not yet written hold index 0.
    if (IndexPlane.empty())
        IndexPlane.assign(size_t(width_) * size_t(height_), 0);
    IndexPlane[Index(x, y)] = index;
}

int32_t TOrvoCaptureImage::GetInternalPixel(int32_t x, int32_t y) const
{
    return IndexPlane.empty() ? 0 : IndexPlane[Index(x, y)];
}

void TOrvoCaptureImage::DropIndexPlane()
{
    IndexPlane.clear();
    // clear() alone keeps the capacity; this asks for the memory, four bytes a pixel, to be given
    // back.
    IndexPlane.shrink_to_fit();
}

namespace
{

using namespace imageload;

// A raster format's reader and its header's size reader.
struct TRasterFormat
{
    void (*Read)(const std::string&, TOrvoCaptureImage&) = nullptr;
    TPictureSize (*Size)(const std::string&) = nullptr;
};

// By lower-cased extension; both null for an extension no raster reader takes.
TRasterFormat RasterFormatFor(const std::string& ext)
{
    // The comparisons are exact, so the extension must arrive with its dot and in lower case;
    // LoadImageFile and DeclaredImageSize lower it first.
    if (ext == ".png")
        return {ReadPng, ReadPngSize};
    if (ext == ".tif" || ext == ".tiff")
        return {ReadTiff, ReadTiffSize};
    if (ext == ".jpg" || ext == ".jpeg")
        return {ReadJpeg, ReadJpegSize};
    if (ext == ".bmp")
        return {ReadBmp, ReadBmpSize};
    return {};
}

// Every index becomes its palette colour (black beyond the palette); the index plane is dropped.
void ResolvePalette(TOrvoCaptureImage& img)
{
    if (!img.HasIndexPlane())
        return;
    // With indices but no palette there is nothing to look up: the colour planes stay as the
    // reader left them and just the indices go.
    if (!img.Palette.empty())
    {
        const auto count = int32_t(img.Palette.size());
        for (int32_t y = 0; y < img.Height(); ++y)
            for (int32_t x = 0; x < img.Width(); ++x)
            {
                const int32_t index = img.GetInternalPixel(x, y);
                const TFPColor black{0, 0, 0, 0xFFFF};
                // The signed test also catches negative indices: with 16 palette entries, both -1
                // and 16 give black.
                img.SetInternalColor(x, y, index >= 0 && index < count ? img.Palette[size_t(index)] : black);
            }
    }
    img.DropIndexPlane();
}

std::string BareName(const std::string& fileName)
{
    return platform::ExtractFileName(fileName);
}

std::string SizeText(int32_t v)
{
    return std::to_string(v);
}

// The class library's general float format, as Format's %g writes it.
std::string GeneralText(double v)
{
    return platform::FormatGeneral(v, 15);
}

bool TooSmall(const TOrvoRawImage& img)
{
    // Testing red is enough, because a mono image keeps its single plane there and a colour image
    // has planes of equal size. An image left without planes fails here too.
    return MatrixWidth(img.Red) < 16 || MatrixHeight(img.Red) < 16;
}

// The value of the first NAME=value line whose name equals `name` ignoring case ("" when none).
std::string ListValue(const std::vector<std::string>& list, const std::string& name)
{
    for (const auto& line : list)
    {
        const size_t eq = line.find('=');
        // The name ends at the first '=', so a value may itself contain one: "A=b=c" yields "b=c".
        // A matching line with an empty value ends the search as well.
        if (eq != std::string::npos && platform::SameText(std::string_view(line).substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return {};
}

// Position of the first NAME=value line with that name, or -1. Unlike ListValue it tells a keyword
// with an empty value from a missing one, which ReadXisfKeywords relies on.
int ListIndexOfName(const std::vector<std::string>& list, const std::string& name)
{
    for (size_t i = 0; i < list.size(); ++i)
    {
        const size_t eq = list[i].find('=');
        if (eq != std::string::npos && platform::SameText(std::string_view(list[i]).substr(0, eq), name))
            return int(i);
    }
    return -1;
}

bool ReadXisfKeywords(const std::string& fileName, std::vector<std::string>& list)
{
    TXisfImage x;
    std::string err;
    if (!ReadXisfHeader(fileName, x, err))
        return false;
    // The sizes from the image header go in first, so that the duplicate test below drops keywords
    // of the same name stored in the file.
    list.push_back("NAXIS1=" + std::to_string(x.Width));
    list.push_back("NAXIS2=" + std::to_string(x.Height));
    if (x.Channels > 1)
        list.push_back("NAXIS3=" + std::to_string(x.Channels));
    for (const auto& line : x.Keywords)
    {
        const size_t eq = line.find('=');
        const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
        // The first line of a name wins, ignoring case. Lines without '=' are not found by
        // ListIndexOfName, so repeated ones are kept.
        if (ListIndexOfName(list, name) < 0)
            list.push_back(line);
    }
    // The colour-filter pattern of the image stands in when BAYERPAT is missing or blank; a
    // keyword with a value takes precedence.
    if (!x.CfaPattern.empty() && ListValue(list, "BAYERPAT").empty())
    {
        const int at = ListIndexOfName(list, "BAYERPAT");
        // A blank BAYERPAT line is overwritten in place. Appending a second line would not help,
        // as ListValue stops at the first match.
        if (at >= 0)
            list[size_t(at)] = "BAYERPAT=" + x.CfaPattern;
        else
            list.push_back("BAYERPAT=" + x.CfaPattern);
    }
    return true;
}

bool ReadFitsKeywords(const std::string& fileName, std::vector<std::string>& list)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return false;
    std::vector<std::string> cards;
    ReadFitsCardList(in, cards, false);
    for (const std::string& card : cards)
    {
        // A FITS card holds its keyword in the first eight columns, padded with blanks.
        const std::string name = platform::Trim(card.substr(0, 8));
        // Success means that END was reached. A card list without it returns false, though the
        // keywords gathered so far stay in the list.
        if (name == "END")
            return true;
        const TFitsValue value = ParseFitsCard(card);
        if (!name.empty() && value.HasValue)
            list.push_back(name + "=" + value.Text);
    }
    return false;
}

void ResetOutputs(TOrvoRawImage& img, std::string& msg)
{
    // Callers may reuse an image, so planes, flags and text of an earlier load are dropped before
    // anything can fail.
    img = TOrvoRawImage{};
    msg.clear();
}

// The loaders' first test: a folder or a missing file is named as such.
bool IsImageFileThere(const std::string& fileName, std::string& msg)
{
    if (platform::DirectoryExists(fileName))
    {
        msg = fileName + " is a folder, not an image file";
        return false;
    }
    if (!platform::FileExists(fileName))
    {
        msg = "File not found: " + fileName;
        return false;
    }
    return true;
}

// The header's size in each format, in LoadImageFile's order of formats; raises with the fault.
TPictureSize DeclaredImageSize(const std::string& fileName)
{
    // Readers that report through a text have it rethrown as an exception, so that ReadImageSize
    // handles every fault in one place.
    std::string err;
    if (IsXisfFile(fileName))
    {
        TXisfImage x;
        if (!ReadXisfHeader(fileName, x, err))
            throw platform::Exception(err);
        return {x.Width, x.Height};
    }
    if (IsRawFileName(fileName))
    {
        TOrvoCameraRaw raw;
        if (!ReadRawHeader(fileName, raw, err))
            throw platform::Exception(err);
        return {raw.Width, raw.Height};
    }
    if (IsFitsFileName(fileName))
    {
        std::ifstream in(fileName, std::ios::binary);
        TFitsHeader h;
        // The stream is tested first, so a file that cannot be opened ends in the same message as
        // a bad header.
        if (!in || !ReadFitsHeader(in, h))
            throw platform::Exception("not a FITS image");
        return {h.NAxis1, h.NAxis2};
    }
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(fileName));
    const TRasterFormat format = RasterFormatFor(ext);
    if (format.Size == nullptr)
        throw platform::Exception("Unsupported image format " + ext + ".");
    return format.Size(fileName);
}

} // namespace

// ---- loading ------------------------------------------------------------------------------

bool LoadImageFile(const std::string& fileName, TOrvoRawImage& img, std::string& msg)
{
    ResetOutputs(img, msg);
    if (!IsImageFileThere(fileName, msg))
        return false;
    try
    {
        const std::string ext = platform::LowerCase(platform::ExtractFileExt(fileName));
        if (IsXisfFile(fileName))
            return LoadXisfImage(fileName, img, msg);
        if (IsRawFileName(fileName))
            return LoadRawImage(fileName, img, msg);
        if (IsFitsFileName(fileName))
        {
            // The default options leave the Bayer decision to LoadFitsColourImage. A forced
            // pattern, forced mono or VNG needs LoadFitsBayerImage, which applies the options
            // itself.
            const bool changed = LoadOptions.BayerMode != TOrvoBayerMode::obmAuto ||
                                 LoadOptions.DebayerMethod != TOrvoDebayerMethod::odmBilinear;
            // The short circuit saves an extra pass over the header under default options. Files
            // with three or more planes are already colour and keep the ordinary route.
            if (changed && ImageIsSinglePlane(fileName))
                return LoadFitsBayerImage(fileName, img, msg);
            return LoadFitsColourImage(fileName, img, msg);
        }
        return LoadRasterImage(fileName, ext, img, msg);
    }
    catch (const std::exception& e)
    {
        // An exception can strike when some planes are already filled, so the image is emptied. A
        // loader that returns false itself, for instance for a small image, may leave planes
        // behind; callers must go by the result.
        img = TOrvoRawImage{};
        msg = BareName(fileName) + ": " + platform::ExceptionMessage(e);
        return false;
    }
}

bool ReadImageSize(const std::string& fileName, int64_t& width, int64_t& height, std::string& msg)
{
    width = height = 0;
    msg.clear();
    if (!IsImageFileThere(fileName, msg))
        return false;
    try
    {
        const TPictureSize size = DeclaredImageSize(fileName);
        // Assigned after the header was read without a fault, so a failure leaves both sizes 0.
        width = size.Width;
        height = size.Height;
        return true;
    }
    catch (const std::exception& e)
    {
        msg = BareName(fileName) + ": " + platform::ExceptionMessage(e);
        return false;
    }
}

// Decodes into 16-bit words, then one scan decides two things for the whole picture, whether it
// has colour and whether it needs 16 bits, and the words are converted to match. Extension and
// minimum side come from the caller; decoder exceptions become a message here.
bool LoadRasterImage(const std::string& fileName, const std::string& ext, TOrvoRawImage& img, std::string& msg,
                     int32_t minimumSide)
{
    ResetOutputs(img, msg);
    const auto reader = RasterFormatFor(ext).Read;
    if (reader == nullptr)
    {
        msg = "Unsupported image format " + ext + ".";
        return false;
    }
    TOrvoCaptureImage pic;
    try
    {
        reader(fileName, pic);
    }
    catch (const std::exception& e)
    {
        msg = "Cannot read " + BareName(fileName) + ": " + platform::ExceptionMessage(e);
        return false;
    }
    ResolvePalette(pic);
    const int32_t w = pic.Width(), h = pic.Height();
    if (w < minimumSide || h < minimumSide)
    {
        msg = "The image is too small.";
        return false;
    }
    // JPEG and BMP are taken as 8-bit whatever their words hold; for PNG and TIFF the samples
    // decide.
    const bool eightBitFormat = ext != ".png" && ext != ".tif" && ext != ".tiff";
    bool colour = false, sixteen = false;
    const size_t n = size_t(w) * size_t(h);
    for (size_t i = 0; i < n; ++i)
    {
        const uint16_t r = pic.RedPlane[i], g = pic.GreenPlane[i], b = pic.BluePlane[i];
        if (!colour && (g != r || b != g))
            colour = true;
        // An 8-bit sample b widened by repeating its byte is b * 257: 200 becomes 51400, which
        // leaves no remainder. A single sample with a remainder makes the whole picture 16-bit.
        if (!eightBitFormat && !sixteen && (r % 257 != 0 || g % 257 != 0 || b % 257 != 0))
            sixteen = true;
        // Stops once neither answer can change. A grey picture is scanned to its end, as grey is
        // proved only by the last pixel.
        if (colour && (sixteen || eightBitFormat))
            break;
    }
    img.SaturationLevel = sixteen ? 65535 : 255;
    img.IsColour = colour;
    auto value = [&](uint16_t word) {
        // For 8-bit formats the high byte gives whole numbers, 51455 >> 8 being 200. In the last
        // case each word is a multiple of 257, so the division is exact too: 51400 / 257 is 200.
        return eightBitFormat ? double(word >> 8) : sixteen ? double(word) : word / 257.0;
    };
    auto plane = [&](const std::vector<uint16_t>& words, TDoubleImage& out)
    {
        // Assign takes rows before columns, and the samples run row by row like the words.
        out.Assign(h, w);
        double* p = out.Data();
        for (size_t i = 0; i < n; ++i)
            p[i] = value(words[i]);
    };
    plane(pic.RedPlane, img.Red);
    if (colour)
    {
        plane(pic.GreenPlane, img.Green);
        plane(pic.BluePlane, img.Blue);
    }
    // A reader was found, so the extension has a dot and at least three letters: ".tif" gives
    // "TIF" and ".jpeg" gives "JPEG".
    const std::string kind = platform::UpperCase(ext.substr(1, 4));
    img.Info = kind + " " + SizeText(w) + "x" + SizeText(h) + ", " + (colour ? "colour" : "mono") + ", " +
               (sixteen ? "16" : "8") + " bit";
    return true;
}

double FitsSaturationLevel(const TFitsHeader& header)
{
    // A scale of 0 would collapse every stored value onto BZERO, so it counts as 1.
    const double scale = header.BScale == 0 ? 1 : header.BScale;
    double level = 0;
    switch (header.BitPix)
    {
    case 8:
        level = header.BZero + scale * 255;
        break;
    case 16:
        // The largest signed sample, scaled: with BZERO 32768 and scale 1 the level is 65535, the
        // usual way of storing unsigned 16-bit data.
        level = header.BZero + scale * 32767;
        break;
    case 32:
        level = header.BZero + scale * 2147483647.0;
        break;
    default:
        // Other depths, floating-point samples among them, have no full-scale value to derive. The
        // 0 means unknown, and SubtractDarkFrame then applies no limit.
        level = 0;
    }
    return level > 0 ? level : 0;
}

bool LoadFitsColourImage(const std::string& fileName, TOrvoRawImage& img, std::string& msg)
{
    ResetOutputs(img, msg);
    TDoubleImage plane;
    TFitsHeader header;
    LoadFitsPlane(fileName, plane, header); // true or an exception
    const int32_t n3 = header.NAxis3;
    // Two planes count as mono whatever the pattern says; fewer than two are mono unless BAYERPAT
    // names a known pattern; three or more are colour. Trimming is needed because
    // IsBayerPatternName does not trim.
    const bool mono = n3 == 2 || (n3 < 2 && !IsBayerPatternName(platform::UpperCase(platform::Trim(header.BayerPat))));
    if (mono)
        img.Red = std::move(plane);
    else
    {
        // Emptied first so that this plane and the three colour planes are not held together.
        plane.Clear(); // the colour reader reads the file again
        TFitsRGBImage rgb;
        TFitsColorInfo info;
        LoadFitsColour(fileName, rgb, header, info); // true or an exception
        img.Red = std::move(rgb.Red);
        img.Green = std::move(rgb.Green);
        img.Blue = std::move(rgb.Blue);
        img.IsColour = true;
    }
    // Taken from the header most recently read; in the colour case LoadFitsColour has filled it
    // again.
    img.SaturationLevel = FitsSaturationLevel(header);
    if (TooSmall(img))
    {
        msg = "The image is too small.";
        return false;
    }
    img.Info = "FITS " + FitsInfoText(header);
    return true;
}

bool ReadFitsMosaic(const std::string& fileName, TDoubleImage& plane, std::string& pattern, int32_t& xOff,
                    int32_t& yOff, TFitsHeader& header, std::string& /*msg: the FITS reader raises instead*/)
{
    plane.Clear();
    pattern.clear();
    xOff = yOff = 0;
    LoadFitsPlane(fileName, plane, header); // true or an exception
    pattern = platform::UpperCase(header.BayerPat);
    // Without a pattern the offsets have nothing to shift, so the second pass over the header is
    // skipped.
    if (pattern.empty())
        return true;
    std::vector<std::string> keywords;
    ReadImageKeywords(fileName, keywords);
    // A missing or unreadable offset comes back as 0 from KeywordValueToFloat.
    xOff = int32_t(platform::Round(KeywordValueToFloat(ListValue(keywords, "XBAYROFF"))));
    // For BOTTOM-UP rows this offset is then replaced by the parity of height + offset - 1. With
    // offset 0, 1080 rows give 1, which swaps the two rows of the cell, while 1081 rows give 0,
    // because the first and last row then have the same parity.
    yOff = int32_t(platform::Round(KeywordValueToFloat(ListValue(keywords, "YBAYROFF"))));
    // Only the parities matter; 64-bit sums keep any offset the header may claim from overflowing.
    if (platform::SameText(header.RowOrder, "BOTTOM-UP"))
        yOff = int32_t((int64_t(plane.Height()) + yOff - 1) & 1);
    // The lowest bit is right for negative offsets as well: -1 & 1 is 1.
    xOff &= 1;
    yOff &= 1;
    return true;
}

void ResolveBayerPattern(std::string& pat, const std::string& filePattern, int32_t& xOff, int32_t& yOff)
{
    switch (LoadOptions.BayerMode)
    {
    case TOrvoBayerMode::obmMono:
        // An empty pattern means mono from here on: OffsetBayerPattern passes it through and
        // DemosaicOrMono keeps the single plane.
        pat.clear();
        return;
    case TOrvoBayerMode::obmAuto:
        // A name outside the four known patterns is treated like none, so the image stays mono.
        pat = IsBayerPatternName(filePattern) ? platform::UpperCase(filePattern) : std::string();
        return;
    default:
        pat = BayerModePattern(LoadOptions.BayerMode);
        // A forced pattern describes the cell at pixel (0, 0) as it stands, so the shifts from the
        // file must not move it again.
        xOff = yOff = 0;
        return;
    }
}

void OffsetBayerPattern(std::string& pat, const std::string& pattern, int32_t xOff, int32_t yOff)
{
    // The result is cleared before the source is read, so the two arguments must be different
    // strings.
    pat.clear();
    if (pattern.empty())
        return;
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t j = 0; j < 2; ++j)
        {
            // Exclusive or on the lowest bit adds modulo 2. RGGB with xOff 1 and yOff 0 picks
            // letters 1, 0, 3, 2 counted from 0, which gives GRBG.
            const size_t k = size_t(2 * ((yOff ^ i) & 1) + ((xOff ^ j) & 1));
            pat += k < pattern.size() ? pattern[k] : 'G';
        }
}

void DemosaicOrMono(TDoubleImage&& mosaic, const std::string& pattern, TOrvoRawImage& img)
{
    if (!pattern.empty())
    {
        img.Red.Clear();
        img.Green.Clear();
        img.Blue.Clear();
        // The offsets are 0 because the pattern already contains the shift; passing them again
        // would undo it.
        if (DemosaicBayer(mosaic, pattern, 0, 0, LoadOptions.DebayerMethod, img.Red, img.Green, img.Blue,
                          DemosaicThreadCount()))
        {
            img.IsColour = true;
            return;
        }
    }
    // Reached with an empty pattern, or when DemosaicBayer refuses, for example for a single row.
    // It takes the mosaic as const, so the samples are still whole and can be moved.
    img.Red = std::move(mosaic);
    img.Green.Clear();
    img.Blue.Clear();
    img.IsColour = false;
}

namespace
{

// ResolveBayerPattern, then OffsetBayerPattern: the pattern to demosaic with offsets 0.
std::string EffectivePattern(const std::string& filePattern, int32_t xOff, int32_t yOff)
{
    // The offsets are this function's own copies: a forced mode zeroes them for the second call
    // without touching the caller's.
    std::string resolved, effective;
    ResolveBayerPattern(resolved, filePattern, xOff, yOff);
    OffsetBayerPattern(effective, resolved, xOff, yOff);
    return effective;
}

} // namespace

bool LoadFitsBayerImage(const std::string& fileName, TOrvoRawImage& img, std::string& msg)
{
    ResetOutputs(img, msg);
    TDoubleImage mosaic;
    std::string filePattern;
    int32_t xOff = 0, yOff = 0;
    TFitsHeader header;
    if (!ReadFitsMosaic(fileName, mosaic, filePattern, xOff, yOff, header, msg))
        return false;
    img.SaturationLevel = FitsSaturationLevel(header);
    DemosaicOrMono(std::move(mosaic), EffectivePattern(filePattern, xOff, yOff), img);
    img.Info = "FITS " + FitsInfoText(header);
    // DemosaicOrMono sets the flag only after successful demosaicing, so a mono result does not
    // name a method.
    if (img.IsColour)
        img.Info += ", debayer " + DebayerMethodName(LoadOptions.DebayerMethod);
    if (TooSmall(img))
    {
        msg = "The image is too small.";
        return false;
    }
    return true;
}

bool LoadXisfImage(const std::string& fileName, TOrvoRawImage& img, std::string& msg)
{
    ResetOutputs(img, msg);
    TXisfImage x;
    if (!ReadXisfImageBlock(fileName, x, msg))
        return false;
    img.SaturationLevel = x.SampleMax;
    // One or two channels: the first plane is treated as a mosaic or as mono. From three channels
    // on, the first three planes become red, green and blue and further ones are dropped. With no
    // planes at all, the size test below reports the image.
    if (x.Channels < 3 && !x.Planes.empty())
        DemosaicOrMono(std::move(x.Planes[0]), EffectivePattern(x.CfaPattern, 0, 0), img);
    else if (x.Planes.size() >= 3)
    {
        img.Red = std::move(x.Planes[0]);
        img.Green = std::move(x.Planes[1]);
        img.Blue = std::move(x.Planes[2]);
        img.IsColour = true;
    }
    img.Info = "XISF " + SizeText(x.Width) + " x " + SizeText(x.Height) + ", " + SizeText(x.Channels) + " channel(s)";
    // Keeps the part before the first colon, or the whole text when there is none.
    if (!x.Compression.empty())
        img.Info += ", " + x.Compression.substr(0, x.Compression.find(':'));
    if (!x.CfaPattern.empty())
        img.Info += ", CFA " + x.CfaPattern;
    if (TooSmall(img))
    {
        msg = "The image is too small.";
        return false;
    }
    return true;
}

bool LoadRawImage(const std::string& fileName, TOrvoRawImage& img, std::string& msg)
{
    ResetOutputs(img, msg);
    TOrvoCameraRaw raw;
    if (!LibRawDecode(fileName, raw, msg))
        return false;
    img.SaturationLevel = raw.WhiteLevel;
    // Moving the planes out leaves the size, camera and pattern fields of raw intact for the Info
    // text below.
    if (raw.IsBayer)
        DemosaicOrMono(std::move(raw.Mosaic), EffectivePattern(raw.Pattern, 0, 0), img);
    else
    {
        img.Red = std::move(raw.Red);
        img.Green = std::move(raw.Green);
        img.Blue = std::move(raw.Blue);
        img.IsColour = true;
    }
    img.Info = "RAW " + raw.Camera + " " + SizeText(raw.Width) + " x " + SizeText(raw.Height);
    // This is the pattern of the file, which can differ from the one used when the options force
    // another.
    if (raw.IsBayer)
        img.Info += " " + raw.Pattern;
    // NaN marks an exposure the file does not give; its part of the text is then left out. ISO
    // works the same way.
    if (!std::isnan(raw.Exposure))
        img.Info += ", " + GeneralText(raw.Exposure) + " s";
    if (!std::isnan(raw.Iso))
        img.Info += ", ISO " + GeneralText(raw.Iso);
    if (TooSmall(img))
    {
        msg = "The image is too small.";
        return false;
    }
    return true;
}

// Delivers the plane before demosaicing together with the pattern for offsets 0, empty for mono.
// Colour input is refused. Exceptions of the FITS reader pass through to the caller; those of the
// raster formats are caught inside LoadImageFile.
bool LoadMosaicImage(const std::string& fileName, TDoubleImage& mosaic, std::string& pattern, double& saturationLevel,
                     std::string& msg)
{
    mosaic.Clear();
    pattern.clear();
    saturationLevel = 0;
    msg.clear();
    std::string filePattern;
    int32_t xOff = 0, yOff = 0;
    const std::string name = BareName(fileName);
    if (IsXisfFile(fileName))
    {
        TXisfImage x;
        if (!ReadXisfImageBlock(fileName, x, msg))
            return false;
        if (x.Channels >= 3 || x.Planes.empty())
        {
            msg = name + ": colour image (3 channels)";
            return false;
        }
        mosaic = std::move(x.Planes[0]);
        filePattern = x.CfaPattern;
        saturationLevel = x.SampleMax;
    }
    else if (IsRawFileName(fileName))
    {
        TOrvoCameraRaw raw;
        if (!LibRawDecode(fileName, raw, msg))
            return false;
        if (!raw.IsBayer)
        {
            msg = name + ": not a Bayer sensor";
            return false;
        }
        mosaic = std::move(raw.Mosaic);
        filePattern = raw.Pattern;
        saturationLevel = raw.WhiteLevel;
    }
    else if (IsFitsFileName(fileName))
    {
        TFitsHeader header;
        if (!ReadFitsMosaic(fileName, mosaic, filePattern, xOff, yOff, header, msg))
            return false;
        // NAXIS3 is known only after the plane was read, so the plane is dropped again on refusal.
        if (header.NAxis3 >= 3)
        {
            mosaic.Clear();
            msg = name + ": colour planes";
            return false;
        }
        saturationLevel = FitsSaturationLevel(header);
    }
    else
    {
        TOrvoRawImage img;
        // The other formats have been ruled out above, so this ends in the raster reader and
        // filePattern stays empty.
        if (!LoadImageFile(fileName, img, msg))
            return false;
        if (img.IsColour)
        {
            msg = name + ": colour image";
            return false;
        }
        mosaic = std::move(img.Red);
        saturationLevel = img.SaturationLevel;
    }
    // Under obmAuto a grey raster image gets an empty pattern; with a forced mode such as obmRGGB
    // it gets that pattern too.
    pattern = EffectivePattern(filePattern, xOff, yOff);
    return true;
}

bool ReadImageKeywords(const std::string& fileName, std::vector<std::string>& list)
{
    list.clear();
    if (IsXisfFile(fileName))
        return ReadXisfKeywords(fileName, list);
    if (IsFitsFileName(fileName))
        return ReadFitsKeywords(fileName, list);
    // Raw and raster files have no keyword list here; false with an empty list tells the caller
    // so.
    return false;
}

double KeywordValueToFloat(const std::string& text)
{
    std::string t = platform::Trim(text);
    // A leading plus sign is removed, so "+12.5" is parsed as "12.5".
    if (!t.empty() && t[0] == '+')
        t.erase(0, 1);
    double v = 0;
    if (platform::TryStrToFloat(t, v))
        return v;
    // "30." is a number to FITS writers and to the class library alike.
    if (t.size() > 1 && t.back() == '.' && platform::TryStrToFloat(t.substr(0, t.size() - 1), v))
        return v;
    // Text that is no number gives 0, the same as a missing keyword, so callers cannot tell these
    // from a true zero.
    return 0;
}

double ImageExposure(const std::string& fileName)
{
    if (IsRawFileName(fileName))
    {
        const double e = RawExposure(fileName);
        // Unknown exposure is 0 for callers, whichever format it came from.
        return std::isnan(e) ? 0 : e;
    }
    std::vector<std::string> list;
    if (!ReadImageKeywords(fileName, list))
        return 0;
    double e = KeywordValueToFloat(ListValue(list, "EXPTIME"));
    // EXPOSURE steps in when EXPTIME is missing, unreadable or not positive.
    if (e <= 0)
        e = KeywordValueToFloat(ListValue(list, "EXPOSURE"));
    return e;
}

bool ImageIsSinglePlane(const std::string& fileName)
{
    std::vector<std::string> list;
    if (!ReadImageKeywords(fileName, list))
        return false;
    int32_t n3 = 1;
    if (!platform::TryStrToInt(platform::Trim(ListValue(list, "NAXIS3")), n3))
        n3 = 1;
    // Two planes count as single, in line with LoadFitsColourImage. False is also the answer for
    // files without keywords, so it does not prove colour.
    return n3 <= 2;
}

std::string ImageFileFilter()
{
    // Pairs of a title and its patterns, split by '|', with ';' between patterns. A new extension
    // belongs both in the first group and in that of its format.
    return "Images|*.fits;*.fit;*.fts;*.xisf;*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.cr2;*.cr3;*.nef;*.arw;*.dng;"
           "*.orf;*.rw2;*.raf;*.pef;*.srw|FITS|*.fits;*.fit;*.fts|XISF|*.xisf|RAW|*.cr2;*.cr3;*.crw;*.nef;*.nrw;"
           "*.arw;*.dng;*.orf;*.rw2;*.raf;*.pef;*.srw|All files|*";
}

// ---- channel extraction and corrections ---------------------------------------------------

std::string ChannelName(TOrvoChannel channel)
{
    switch (channel)
    {
    case TOrvoChannel::ocAuto:
        return "auto";
    case TOrvoChannel::ocLuminance:
        return "luminance";
    case TOrvoChannel::ocRed:
        return "red";
    case TOrvoChannel::ocGreen:
        return "green";
    case TOrvoChannel::ocBlue:
        return "blue";
    }
    return "?";
}

namespace
{

const TDoubleImage& ColourPlane(const TOrvoRawImage& img, TOrvoChannel c)
{
    // Any channel other than green or blue falls to red, so auto and luminance have to be resolved
    // before the call.
    return c == TOrvoChannel::ocGreen ? img.Green : c == TOrvoChannel::ocBlue ? img.Blue : img.Red;
}

// The colour plane with the largest 5 % .. 99.5 % spread; ties go to red, then green.
TOrvoChannel WidestPlane(const TOrvoRawImage& img)
{
    TOrvoChannel used = TOrvoChannel::ocGreen;
    // Below any real spread, so that even a flat plane with spread 0 is taken over the starting
    // value.
    double best = -1;
    for (TOrvoChannel c : {TOrvoChannel::ocRed, TOrvoChannel::ocGreen, TOrvoChannel::ocBlue})
    {
        const TDoubleImage& p = ColourPlane(img, c);
        // Percentiles instead of minimum and maximum keep a few hot or dead pixels from deciding
        // the choice.
        const double spread = ImagePercentile(p, 99.5) - ImagePercentile(p, 5);
        if (spread > best)
        {
            used = c;
            best = spread;
        }
    }
    return used;
}

} // namespace

bool ExtractChannel(const TOrvoRawImage& img, TOrvoChannel channel, TDoubleImage& plane, TOrvoChannel& used)
{
    // Cleared before the image is read, so plane must not be one of the image's own planes.
    plane.Clear();
    used = channel;
    if (MatrixWidth(img.Red) == 0)
        return false;
    // A mono image has one plane to give, so the request is ignored and used reports luminance.
    if (!img.IsColour)
    {
        plane = img.Red.Clone();
        used = TOrvoChannel::ocLuminance;
        return true;
    }
    if (channel == TOrvoChannel::ocAuto)
        used = WidestPlane(img);
    if (used == TOrvoChannel::ocLuminance)
    {
        const int32_t w = MatrixWidth(img.Red), h = MatrixHeight(img.Red);
        plane.Assign(h, w);
        // The weights add up to 1, so the result stays on the scale of the planes: 100, 200 and 50
        // give 29.9 + 117.4 + 5.7 = 153. Green and blue must have the size of red.
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c)
                plane[r][c] = 0.299 * img.Red[r][c] + 0.587 * img.Green[r][c] + 0.114 * img.Blue[r][c];
        return true;
    }
    plane = ColourPlane(img, used).Clone();
    return true;
}

// Same result as the copying form, but the chosen plane is moved, which spares a full-size copy.
// The image's planes are empty afterwards on every path, failure included; its other fields stay.
bool ExtractChannel(TOrvoRawImage&& img, TOrvoChannel channel, TDoubleImage& plane, TOrvoChannel& used)
{
    const auto release = [&img]
    {
        img.Red.Clear();
        img.Green.Clear();
        img.Blue.Clear();
    };
    if (MatrixWidth(img.Red) == 0 || (img.IsColour && channel == TOrvoChannel::ocLuminance))
    {
        // An empty image, or a plane computed from all three: the copying form, then the free.
        const bool ok = ExtractChannel(static_cast<const TOrvoRawImage&>(img), channel, plane, used);
        release();
        return ok;
    }
    used = channel;
    if (!img.IsColour)
        used = TOrvoChannel::ocLuminance;
    else if (channel == TOrvoChannel::ocAuto)
        used = WidestPlane(img);
    plane.Clear();
    // The conditional selects one of the image's planes itself, not a copy, and std::move then
    // applies to that plane.
    plane = std::move(!img.IsColour || used == TOrvoChannel::ocRed ? img.Red
                      : used == TOrvoChannel::ocGreen              ? img.Green
                                                                   : img.Blue);
    release();
    return true;
}

bool SubtractDarkFrame(TDoubleImage& image, const TDoubleImage& dark, std::string& msg, double saturation)
{
    msg.clear();
    // Two empty images have equal sizes, so emptiness is tested separately; it ends in the same
    // message.
    if (MatrixWidth(image) != MatrixWidth(dark) || MatrixHeight(image) != MatrixHeight(dark) || image.Empty())
    {
        msg = "the dark frame has a different size (" + SizeText(MatrixWidth(dark)) + " x " +
              SizeText(MatrixHeight(dark)) + ", image " + SizeText(MatrixWidth(image)) + " x " +
              SizeText(MatrixHeight(image)) + ")";
        return false;
    }
    // The median of the dark is added back, so only deviations from its usual level are removed.
    // With median 100, a pixel of 1200 over a dark value of 300 becomes 1000, and over a dark
    // value of 100 it stays 1200.
    const double pedestal = ImagePercentile(dark, 50);
    // Samples at or above 99.5 % of saturation are left alone, so clipped pixels still look
    // clipped: for 65535 the limit is about 65207. Without a known level there is no limit.
    const double limit = saturation > 0 ? 0.995 * saturation : std::numeric_limits<double>::infinity();
    double* v = image.Data();
    const double* d = dark.Data();
    // Results below 0 are raised to 0. A NaN in the image fails the comparison and stays as it is.
    for (size_t i = 0, n = image.Size(); i < n; ++i)
        if (v[i] < limit)
            v[i] = std::max(0.0, v[i] - d[i] + pedestal);
    return true;
}

namespace
{

// Calls take(|image[r][c + 1] - image[r][c]|) for the neighbouring differences of the sample
// grid (every `step` rows and columns), row by row.
template <class F> void ForEachNeighbourDifference(const TDoubleImage& image, int32_t step, F&& take)
{
    const int32_t h = image.Height(), w = image.Width();
    for (int32_t r = 0; r < h; r += step)
    {
        const double* row = image[r];
        // The step thins out the sample positions, but each difference is between direct
        // neighbours. Stopping before w - 1 keeps c + 1 inside the row.
        for (int32_t c = 0; c < w - 1; c += step)
            take(std::fabs(row[c + 1] - row[c]));
    }
}

// Sample k of the ascending order of the differences that are numbers (k below their count),
// without holding all of them: a strided sub-sample brackets the rank, a second pass counts the
// differences below the bracket and keeps those inside it, and only those are selected. When the
// bracket misses, all of them are selected. The result is the sorted order's element either
// way; a list of every difference (and a scratch of its size) took fresh pages for each image,
// which cost more than the selection.
double DifferenceRank(const TDoubleImage& image, int32_t step, size_t numbers, size_t k)
{
    constexpr size_t kStride = 8;
    TDoubleVector sub, scratch;
    size_t i = 0;
    ForEachNeighbourDifference(image, step,
                               [&](double v)
                               {
                                   // v == v is false for NaN, and the counter then stays put, so
                                   // the stride counts numbers only.
                                   if (v == v && i++ % kStride == 0)
                                       sub.push_back(v);
                               });
    const size_t m = sub.size(), km = k / kStride;
    // The bracket widens with the square root of the sub-sample. For 200 000 differences and k =
    // 100 000, m is 25 000, km 12 500 and the margin 324, so ranks 12 176 to 12 824 bracket the
    // wanted one.
    const auto margin = size_t(2 * std::sqrt(double(m)) + 8);
    const size_t loRank = km > margin ? km - margin : 0, hiRank = std::min(m - 1, km + margin);
    const double hi = framework::SelectRank(sub.data(), sub.data() + m, hiRank, scratch);
    // Searches only the part before hiRank, relying on the first selection having put the smaller
    // elements there. That part must not be empty: HotPixelSigma calls with at least 9 numbers, so
    // the sub-sample has two or more and hiRank is at least 1.
    const double lo = framework::SelectRank(sub.data(), sub.data() + hiRank, loRank, scratch);
    size_t below = 0;
    sub.clear();
    ForEachNeighbourDifference(image, step,
                               [&](double v)
                               {
                                   // NaN fails these comparisons and enters neither the count nor
                                   // the list.
                                   below += v < lo ? 1 : 0;
                                   if (v >= lo && v <= hi)
                                       sub.push_back(v);
                               });
    // The bracket holds rank k if fewer than k + 1 differences lie below it and the kept ones
    // reach past k. Elements equal to lo or hi are kept, so ties do not shift the rank.
    if (below <= k && k < below + sub.size())
        return framework::SelectRank(sub.data(), sub.data() + sub.size(), k - below, scratch);
    sub.clear();
    sub.reserve(numbers);
    ForEachNeighbourDifference(image, step,
                               [&](double v)
                               {
                                   if (v == v)
                                       sub.push_back(v);
                               });
    return framework::SelectRank(sub.data(), sub.data() + sub.size(), k, scratch);
}

// The robust noise of neighbouring differences (sampled on about 200 000 pixels); 0 with fewer
// than 16 differences.
double HotPixelSigma(const TDoubleImage& image, bool& enough)
{
    const int32_t h = image.Height(), w = image.Width();
    // An image of 6000 x 4000 gives the square root of 120, rounded to 11, and so about 198 000
    // samples. Small images use step 1.
    const int32_t step = int32_t(std::max<int64_t>(1, platform::Round(std::sqrt(double(w) * double(h) / 200000))));
    size_t count = 0, numbers = 0;
    ForEachNeighbourDifference(image, step,
                               [&](double v)
                               {
                                   ++count;
                                   numbers += v == v ? 1 : 0;
                               });
    enough = count >= 16;
    if (!enough)
        return 0;
    // The element at count div 2 of the order with NaN last.
    const size_t middle = count / 2;
    const double m =
        middle < numbers ? DifferenceRank(image, step, numbers, middle) : std::numeric_limits<double>::quiet_NaN();
    // 1.4826 turns the median of absolute values into a standard deviation for normal noise, and
    // the root of 2 allows for a difference carrying the noise of two pixels. A median of 10 gives
    // about 10.5.
    const double sigma = 1.4826 * m / 1.4142135623730951;
    // A flat image has median 0; the tiny value keeps the threshold above 0 for a positive k. NaN
    // passes through, and then no pixel exceeds the threshold.
    return sigma <= 0 ? 1e-9 : sigma;
}

// A replacement waiting to be written once the scan is over.
struct THotPixel
{
    int32_t Row, Column;
    double Value;
};

} // namespace

// Replaces isolated bright pixels by the median of their neighbours and returns how many. The
// threshold is k times the noise from HotPixelSigma; images under 3 x 3 or with too few
// differences stay unchanged and return 0.
int32_t RemoveHotPixels(TDoubleImage& image, double k)
{
    const int32_t h = image.Height(), w = image.Width();
    if (h < 3 || w < 3)
        return 0;
    bool enough = false;
    const double t = k * HotPixelSigma(image, enough);
    if (!enough)
        return 0;
    // Replacements are collected and written at the end, so every decision sees the input.
    std::vector<THotPixel> hot;
    // Kept outside the loops so that the median calls can share its memory.
    std::vector<double> scratch;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
        {
            const double v = image[r][c];
            // A cheap first test on the row: a pixel that does not clear both side neighbours by t
            // cannot clear the brightest of the eight either, so most work is avoided without
            // changing the outcome.
            const bool left = c == 0 || v - image[r][c - 1] > t;
            const bool right = c == w - 1 || v - image[r][c + 1] > t;
            if (!left || !right)
                continue;
            std::array<double, 8> n;
            size_t count = 0;
            for (int32_t dr = -1; dr <= 1; ++dr)
                for (int32_t dc = -1; dc <= 1; ++dc)
                    if (dr != 0 || dc != 0)
                        n[count++] = image[std::clamp(r + dr, 0, h - 1)][std::clamp(c + dc, 0, w - 1)];
            const auto [mn, mx] = std::minmax_element(n.begin(), n.end());
            // The second condition spares stars, whose light spreads to neighbours. With t = 50, a
            // pixel of 1000 among values from 100 to 150 rises 850, more than 0.8 * 900 = 720, and
            // is replaced; with one neighbour at 400 it rises just 600 and stays.
            if (v - *mx > t && v - *mx > 0.8 * (v - *mn))
                hot.push_back({r, c, SelectMedianNaNLast(n.data(), n.data() + n.size(), 0.0, scratch)});
        }
    for (const THotPixel& p : hot)
        image[p.Row][p.Column] = p.Value;
    return int32_t(hot.size());
}

} // namespace framework
