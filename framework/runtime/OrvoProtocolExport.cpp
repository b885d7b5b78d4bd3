/*
 * Runs a protocol writer callback, reads the text it produced back, finds the pictures it left
 * beside that text and lays both out as an A4 PDF through libharu. Text becomes plain ASCII before
 * it reaches a page, and PNG files are decoded to raw RGB before they are embedded. The layout
 * class keeps the current page, the text position and the picture row between calls, so the title
 * has to come first, then lines, then pictures, then the save. libharu failures are recorded by a
 * callback and turned into exceptions at checkpoints, while a failure to write the PDF comes back
 * as false with a message.
 */
#include "framework/runtime/OrvoProtocolExport.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <hpdf.h>
#include <memory>
#include <png.h>
#include <system_error>

namespace framework
{

namespace
{

// Page geometry in millimetres, origin at the top left, y growing downwards.
constexpr double kPageWidthMm = 210.0;
constexpr double kPageHeightMm = 297.0;
constexpr double kLeftMm = 15.0;
constexpr double kFooterYMm = 289.0;
constexpr double kTopYMm = 15.0;
constexpr double kLinePitchMm = 3.55;
constexpr double kLastBaselineMm = 278.0;
constexpr size_t kWrapChars = 106;
constexpr double kPictureBoxWidthMm = 180.0;
// Two boxes share a page: the second caption sits at 19 + 119.5 + 10 = 148.5 mm and its picture
// may reach 148.5 + 3 + 119.5 = 271 mm, still above the footer. A larger box or gap has to keep
// that sum below kFooterYMm.
constexpr double kPictureBoxHeightMm = 119.5;
constexpr double kPictureTopMm = 19.0;
constexpr double kPictureGapMm = 10.0;
constexpr double kPointsPerMm = 72.0 / 25.4;

// Pictures come from our own views; anything far larger is not one of them and would only make
// the decoder allocate without bound.
constexpr uint32_t kMaxPictureSide = 20000;
// Applies in addition to the side limit: 8000 x 4000 passes with 32,000,000 pixels, 8000 x 5000
// does not. At the limit the RGBA buffer alone takes 128 MiB.
constexpr uint64_t kMaxPicturePixels = 32ull * 1024 * 1024;

constexpr const char* kFooterDatePattern = "yyyy\"-\"mm\"-\"dd hh\":\"nn";

// ---- transliteration ----------------------------------------------------------------------

struct TTransliteration
{
    // Sixteen bits are enough because TransliteratePdfText handles code points above 0xFFFF before
    // it consults the table.
    uint16_t Unit;
    const char* Ascii;
};

// The replacements of the characters outside printable ASCII that protocols use.
// clang-format off
constexpr TTransliteration kTransliterations[] = {
    {0x0009, "    "}, {0x00B0, " deg"}, {0x00B1, "+/-"}, {0x00B2, "^2"},
    {0x00B3, "^3"}, {0x00B5, "u"}, {0x03BC, "u"}, {0x00D7, "x"},
    {0x00DF, "ss"}, {0x00C1, "A"}, {0x00C4, "A"}, {0x00E1, "a"},
    {0x00E4, "a"}, {0x00C9, "E"}, {0x011A, "E"}, {0x00E9, "e"},
    {0x011B, "e"}, {0x00CD, "I"}, {0x00ED, "i"}, {0x00D3, "O"},
    {0x00D6, "O"}, {0x00F3, "o"}, {0x00F6, "o"}, {0x00DA, "U"},
    {0x00DC, "U"}, {0x016E, "U"}, {0x00FA, "u"}, {0x00FC, "u"},
    {0x016F, "u"}, {0x00DD, "Y"}, {0x00FD, "y"}, {0x010C, "C"},
    {0x010D, "c"}, {0x010E, "D"}, {0x010F, "d"}, {0x0147, "N"},
    {0x0148, "n"}, {0x0158, "R"}, {0x0159, "r"}, {0x0160, "S"},
    {0x0161, "s"}, {0x0164, "T"}, {0x0165, "t"}, {0x017D, "Z"},
    {0x017E, "z"}, {0x0394, "Delta"}, {0x03B4, "delta"}, {0x03BB, "lambda"},
    {0x03C0, "pi"}, {0x03C3, "sigma"}, {0x03C6, "phi"}, {0x2013, "-"},
    {0x2014, "-"}, {0x2212, "-"}, {0x2018, "'"}, {0x2019, "'"},
    {0x201C, "\""}, {0x201D, "\""}, {0x2026, "..."}, {0x2248, "~"},
    {0x2264, "<="}, {0x2265, ">="},
};
// clang-format on

const char* TransliterateUnit(uint32_t u)
{
    for (const TTransliteration& t : kTransliterations)
        if (t.Unit == u)
            return t.Ascii;
    // Also reached by control characters without an entry, such as a line feed, and by the 0xFFFD
    // that stands for malformed input.
    return "?";
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i. An invalid or
// truncated sequence yields 0xFFFD for its first byte only, so the rest is decoded afresh.
uint32_t NextCodePoint(std::string_view s, size_t& i)
{
    // The caller guarantees i < s.size(). Example: C2 B1 has the lead bits 0x02, and (0x02 << 6) |
    // 0x31 gives 0xB1, which the table prints as "+/-".
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t length = 0;
    uint32_t cp = 0;
    if (lead < 0x80)
    {
        ++i;
        return lead;
    }
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, cp = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, cp = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, cp = lead & 0x07;
    // The length stays 0 for stray continuation bytes and for leads that valid UTF-8 never uses
    // (C0, C1, F5 and above). The size test must precede the loop below, which reads s[i + k]
    // without a check of its own.
    if (length == 0 || i + length > s.size())
    {
        ++i;
        return 0xFFFD;
    }
    for (size_t k = 1; k < length; ++k)
    {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
        {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Indexed by sequence length; the first two entries are padding. It rejects overlong forms: E0
    // 80 80 decodes to 0, below the 0x800 that three bytes must at least encode. The test after it
    // also refuses surrogates and values beyond the Unicode range.
    const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

// ---- files -----------------------------------------------------------------------------------

// Modification time of a file as a local TDateTime, like the Now() it is compared with.
double LocalModifiedTime(const platform::TFileInfo& info)
{
    std::time_t seconds = static_cast<std::time_t>(info.mtimeSeconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    // Adding the zone offset before the conversion shifts the result to local wall-clock time; at
    // UTC+1 that is 3600 seconds. The offset is the one in force at the file's own time, so
    // daylight saving follows the file and not the present day.
    const double unixSeconds = double(info.mtimeSeconds) + info.mtimeNanoseconds / 1e9 + double(local.tm_gmtoff);
    return platform::UnixToDateTime(unixSeconds);
}

// Both comparisons are case-sensitive. The length test has to come first: for a name shorter than
// four characters entry.size() - kSuffix.size() would wrap around. With the prefix "run_",
// "run_MAP.png" matches, and so does "run_.png" with nothing in between.
bool IsPictureOf(const std::string& entry, const std::string& prefix)
{
    static const std::string kSuffix = ".png";
    return entry.size() >= prefix.size() + kSuffix.size() && entry.compare(0, prefix.size(), prefix) == 0 &&
           entry.compare(entry.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

// ---- pictures --------------------------------------------------------------------------------

struct TRgbPicture
{
    uint32_t Width = 0;
    uint32_t Height = 0;
    std::vector<uint8_t> Rgb; // 3 bytes per pixel, rows top to bottom, no alpha
};

// Decodes a PNG file and drops its alpha channel (the PDF holds the colours only).
TRgbPicture DecodePng(const std::string& fileName)
{
    png_image image{};
    // libpng's simplified reader needs a zeroed structure with the version set before the first
    // call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, fileName.c_str()))
        throw platform::EInOutError("cannot read picture " + fileName + ": " + image.message);
    // Releases the decoder state on each way out from here, including the size exception and a
    // failed allocation.
    std::unique_ptr<png_image, void (*)(png_image*)> guard(&image, png_image_free);
    // Only the header has been read at this point, so an oversized picture is refused before any
    // pixel buffer is allocated. The product is taken in 64 bits because two 32-bit sides could
    // overflow.
    if (image.width > kMaxPictureSide || image.height > kMaxPictureSide ||
        uint64_t(image.width) * image.height > kMaxPicturePixels)
        throw platform::EInOutError("picture too large: " + fileName + " (" + std::to_string(image.width) + " x " +
                                    std::to_string(image.height) + ")");
    // The format must be set before PNG_IMAGE_SIZE, which computes the buffer size from it.
    // Reading RGBA and dropping the fourth byte keeps the stored colours, whereas an RGB read
    // would make libpng blend transparent pixels with a background.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        throw platform::EInOutError("cannot read picture " + fileName + ": " + image.message);
    TRgbPicture picture;
    picture.Width = image.width;
    picture.Height = image.height;
    const size_t pixels = size_t(image.width) * image.height;
    picture.Rgb.resize(pixels * 3);
    for (size_t p = 0; p < pixels; ++p)
        std::memcpy(&picture.Rgb[p * 3], &rgba[p * 4], 3);
    return picture;
}

// ---- the PDF document ------------------------------------------------------------------------

// libharu reports errors through a callback; it must not throw through the C library, so the
// callback only records the first error and every step checks it.
struct TPdfError
{
    // HPDF_OK means that nothing has been recorded since the last reset.
    HPDF_STATUS Code = HPDF_OK;
    HPDF_STATUS Detail = 0;
};

// Later errors are ignored until error_ is cleared, so the exception names the first failure and
// not one that followed from it.
void RecordPdfError(HPDF_STATUS code, HPDF_STATUS detail, void* userData)
{
    auto* error = static_cast<TPdfError*>(userData);
    if (error->Code == HPDF_OK)
    {
        error->Code = code;
        error->Detail = detail;
    }
}

std::string HexCode(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Positions are kept in millimetres from the top left and converted only at the libharu calls.
// WriteTitle must run before BodyLine: y_ starts at the top margin, so TextLine by itself would
// not open the first page and page_ would still be null. Methods that raise do so through Check.
class TPdfLayout
{
public:
    explicit TPdfLayout(const std::string& title) : title_(TransliteratePdfText(title))
    {
        // libharu keeps the address of error_ and hands it to the callback, so this object must
        // stay where it is for as long as doc_ lives.
        doc_ = HPDF_New(RecordPdfError, &error_);
        if (!doc_)
            throw platform::EInOutError("cannot create the PDF document");
        HPDF_SetCompressionMode(doc_, HPDF_COMP_ALL);
        HPDF_SetInfoAttr(doc_, HPDF_INFO_TITLE, title_.c_str());
        HPDF_SetInfoAttr(doc_, HPDF_INFO_PRODUCER, "OrvoAnalyser");
        HPDF_SetInfoDateAttr(doc_, HPDF_INFO_CREATION_DATE, NowAsPdfDate());
        helvetica_ = HPDF_GetFont(doc_, "Helvetica", nullptr);
        helveticaBold_ = HPDF_GetFont(doc_, "Helvetica-Bold", nullptr);
        courier_ = HPDF_GetFont(doc_, "Courier", nullptr);
        // One check covers all the calls above, since the callback keeps the first error of the
        // series.
        Check("creating the PDF document");
    }
    ~TPdfLayout() { HPDF_Free(doc_); }
    // A copy would free the same document twice, and its error_ would not be the one libharu
    // reports to.
    TPdfLayout(const TPdfLayout&) = delete;
    TPdfLayout& operator=(const TPdfLayout&) = delete;

    void WriteTitle()
    {
        NewPage();
        y_ += 6;
        Text(helveticaBold_, 14, kLeftMm, y_, title_);
        y_ += 4;
        y_ += 2;
    }

    // One body line: a new page when it would pass the last baseline.
    void TextLine(const std::string& text)
    {
        // y_ is the baseline of the previous line. A fresh page takes 74 lines, as 15 + 74 * 3.55
        // = 277.7; the first page takes 70, because the title leaves y_ at 27.
        if (y_ + kLinePitchMm > kLastBaselineMm)
            NewPage();
        y_ += kLinePitchMm;
        if (!text.empty())
            Text(courier_, 8, kLeftMm, y_, text);
    }

    void BodyLine(const std::string& line)
    {
        // Wrapping happens after transliteration, because one character can become several, such
        // as lambda, and the limit counts printed characters.
        std::string rest = TransliteratePdfText(platform::TrimRight(line));
        // The body runs at least once, so an empty line still moves the position down.
        // Continuations are indented by two spaces that count towards the width: 250 characters
        // print as 106, then 2 + 104, then 2 + 40.
        do
        {
            const size_t take = std::min(rest.size(), kWrapChars);
            TextLine(rest.substr(0, take));
            rest.erase(0, take);
            if (!rest.empty())
                rest.insert(0, "  ");
        } while (!rest.empty());
    }

    void Picture(const std::string& fileName)
    {
        if (!platform::FileExists(fileName))
            return;
        const TRgbPicture picture = DecodePng(fileName);
        if (picture.Width <= 1 || picture.Height <= 1)
            return;
        HPDF_Image image =
            HPDF_LoadRawImageFromMem(doc_, picture.Rgb.data(), picture.Width, picture.Height, HPDF_CS_DEVICE_RGB, 8);
        Check("adding picture " + fileName);
        // Two rows fit on a page, numbered 0 and 1. The page is opened only after the picture has
        // been decoded and accepted, so a skipped picture leaves no blank page.
        if (row_ > 1)
        {
            NewPage();
            row_ = 0;
        }
        double w = kPictureBoxWidthMm;
        double h = kPictureBoxWidthMm * picture.Height / picture.Width;
        // The picture is first fitted to the box width, then to its height if it is still too
        // tall. For 1000 x 800 the height would be 144 mm, so it becomes 119.5 mm high and 149.375
        // mm wide, and centring puts its left edge at 30.3125 mm.
        if (h > kPictureBoxHeightMm)
        {
            h = kPictureBoxHeightMm;
            w = kPictureBoxHeightMm * picture.Width / picture.Height;
        }
        const double y = kPictureTopMm + row_ * (kPictureBoxHeightMm + kPictureGapMm);
        Text(helveticaBold_, 9, kLeftMm, y, TransliteratePdfText(Caption(fileName)));
        const double left = kLeftMm + (kPictureBoxWidthMm - w) / 2;
        // libharu places an image by its lower left corner, hence the height is added to the top
        // position before the flip in PdfY. The 3 mm separate the picture from the caption
        // baseline.
        HPDF_Page_DrawImage(page_, image, Pt(left), PdfY(y + 3 + h), Pt(w), Pt(h));
        Check("drawing picture " + fileName);
        ++row_;
    }

    // Renders the document into memory and hands it to the durable writer, so that a failed or
    // killed save leaves the previous PDF (or nothing) and never a partial or temporary file.
    // False with `error` when the file cannot be written; errors of the PDF library raise.
    bool Save(const std::string& pdfFile, std::string& error)
    {
        // Rendering comes before any folder or file is touched, so an error of the library leaves
        // the disk as it was. The reset moves the read position back to the start for the loop
        // below.
        HPDF_SaveToStream(doc_);
        Check("rendering " + pdfFile);
        HPDF_ResetStream(doc_);
        Check("rendering " + pdfFile);
        const std::string folder = platform::ExtractFileDir(platform::ExpandFileName(pdfFile));
        if (!folder.empty() && !platform::ForceDirectories(folder))
        {
            error = "cannot create folder " + folder;
            return false;
        }
        platform::TDurableFile file(pdfFile);
        std::vector<HPDF_BYTE> buffer(1 << 16);
        for (;;)
        {
            // Holds the capacity on the way in and the number of bytes read on the way out, so it
            // has to be set again for each piece.
            HPDF_UINT32 size = HPDF_UINT32(buffer.size());
            const HPDF_STATUS status = HPDF_ReadFromStream(doc_, buffer.data(), &size);
            if (status != HPDF_OK && status != HPDF_STREAM_EOF)
                Check("rendering " + pdfFile);
            // Written before the end-of-stream test, because the last read can deliver bytes
            // together with HPDF_STREAM_EOF.
            if (size > 0 && !file.Write(buffer.data(), size))
                break;
            if (status == HPDF_STREAM_EOF)
                break;
        }
        error_ = {};
        HPDF_ResetError(doc_); // the end of the stream counts as an error of the library
        if (file.IsOpen() && file.Commit())
            return true;
        error = file.Error();
        return false;
    }

    int PageNumber() const { return pageNumber_; }

private:
    static double Pt(double mm) { return mm * kPointsPerMm; }
    // PDF coordinates grow upwards from the bottom edge: the footer at 289 mm lies (297 - 289) *
    // 72 / 25.4 = 22.7 pt above it.
    static double PdfY(double mm) { return (kPageHeightMm - mm) * kPointsPerMm; }

    // Keeps what follows the last underscore: "run_MAP.png" gives "MAP". A name without an
    // underscore is used whole, without its extension.
    static std::string Caption(const std::string& fileName)
    {
        std::string caption = platform::ChangeFileExt(platform::ExtractFileName(fileName), "");
        const size_t underscore = caption.rfind('_');
        if (underscore != std::string::npos)
            caption.erase(0, underscore + 1);
        return caption;
    }

    static HPDF_Date NowAsPdfDate()
    {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        HPDF_Date date{};
        date.year = local.tm_year + 1900;
        date.month = local.tm_mon + 1;
        date.day = local.tm_mday;
        date.hour = local.tm_hour;
        date.minutes = local.tm_min;
        // tm_sec can be 60 in a leap second, while a PDF date allows at most 59.
        date.seconds = std::min(local.tm_sec, 59);
        const long offset = local.tm_gmtoff;
        // The sign is stored apart from the amount, hence labs below: -12600 seconds become '-', 3
        // hours and 30 minutes.
        date.ind = offset > 0 ? '+' : offset < 0 ? '-' : 'Z';
        date.off_hour = int(std::labs(offset) / 3600);
        date.off_minutes = int(std::labs(offset) % 3600 / 60);
        return date;
    }

    // Makes the new page current and draws its footer at once, so the number must be raised first.
    // row_ is left alone; Picture resets it itself.
    void NewPage()
    {
        page_ = HPDF_AddPage(doc_);
        HPDF_Page_SetWidth(page_, static_cast<HPDF_REAL>(Pt(kPageWidthMm)));
        HPDF_Page_SetHeight(page_, static_cast<HPDF_REAL>(Pt(kPageHeightMm)));
        ++pageNumber_;
        const std::string footer = title_ + "  -  page " + std::to_string(pageNumber_) + "  -  " +
                                   platform::FormatDateTime(kFooterDatePattern, platform::Now());
        HPDF_Page_SetRGBFill(page_, 0x60 / 255.0f, 0x60 / 255.0f, 0x60 / 255.0f);
        Text(helvetica_, 7, kLeftMm, kFooterYMm, footer);
        // The fill colour belongs to the page state, so without this the body text and captions
        // would come out in the footer's grey.
        HPDF_Page_SetRGBFill(page_, 0, 0, 0);
        Check("adding a page");
        y_ = kTopYMm;
    }

    // yMm is the baseline. The text must already be transliterated, as its bytes go to the font
    // unchanged. Errors are not checked here but stay in error_ until the next Check, at the
    // latest the one in Save.
    void Text(HPDF_Font font, double size, double xMm, double yMm, const std::string& text)
    {
        HPDF_Page_BeginText(page_);
        HPDF_Page_SetFontAndSize(page_, font, static_cast<HPDF_REAL>(size));
        HPDF_Page_TextOut(page_, static_cast<HPDF_REAL>(Pt(xMm)), static_cast<HPDF_REAL>(PdfY(yMm)), text.c_str());
        HPDF_Page_EndText(page_);
    }

    void Check(const std::string& what)
    {
        if (error_.Code == HPDF_OK)
            return;
        // Copied out first because both error states are cleared before the throw; a stale code
        // would otherwise make the next Check fail again.
        const TPdfError error = error_;
        error_ = {};
        HPDF_ResetError(doc_);
        throw platform::EInOutError("PDF error " + HexCode(error.Code) + " (detail " + std::to_string(error.Detail) +
                                    ") while " + what);
    }

    TPdfError error_;
    HPDF_Doc doc_ = nullptr;
    HPDF_Page page_ = nullptr;
    HPDF_Font helvetica_ = nullptr;
    HPDF_Font helveticaBold_ = nullptr;
    HPDF_Font courier_ = nullptr;
    std::string title_;
    int pageNumber_ = 0;
    double y_ = kTopYMm;
    int row_ = 2; // the first picture always opens a new page
};

} // namespace

std::string TransliteratePdfText(std::string_view s)
{
    std::string out;
    // Only a starting size: the result can be longer than the input, as the two bytes of a lambda
    // become six characters.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size())
    {
        const uint32_t cp = NextCodePoint(s, i);
        if (cp >= 0x20 && cp <= 0x7E)
            out += static_cast<char>(cp);
        else if (cp > 0xFFFF)
            out += "??"; // both halves of the surrogate pair
        else
            out += TransliterateUnit(cp);
    }
    return out;
}

void CollectProtocolPictures(const std::string& textFile, std::vector<std::string>& list, platform::TDateTime startTime)
{
    list.clear();
    const std::string expanded = platform::ExpandFileName(textFile);
    const std::string folder = platform::ExtractFilePath(expanded);
    // The base is compared as plain text: "*", "?" or "[" in it are ordinary characters.
    const std::string prefix = platform::ChangeFileExt(platform::ExtractFileName(expanded), "") + "_";
    // Error codes rather than exceptions: a folder that cannot be read, or stops being readable,
    // just ends the list.
    std::error_code error;
    // An empty folder is searched as "." here, while the paths built below keep the empty prefix.
    for (std::filesystem::directory_iterator entry(folder.empty() ? "." : folder, error), end; !error && entry != end;
         entry.increment(error))
    {
        const std::string name = entry->path().filename().string();
        if (!IsPictureOf(name, prefix))
            continue;
        const std::string path = folder + name;
        const platform::TFileInfo info = platform::QueryFileInfo(path);
        if (!info.exists || info.isDirectory)
            continue;
        // TDateTime counts days, so 2.0 / 86400.0 is two seconds. File systems may store times
        // more coarsely than the clock, and a picture written right after the start could
        // otherwise look older than it.
        if (startTime <= 0 || LocalModifiedTime(info) >= startTime - 2.0 / 86400.0)
            list.push_back(path);
    }
    // The string list's default order ignores case; equal names then keep a fixed order.
    std::sort(list.begin(), list.end(),
              [](const std::string& a, const std::string& b)
              {
                  const int c = platform::CompareText(a, b);
                  // Names that differ only in case compare equal above; the plain comparison
                  // orders them, so the result does not depend on the directory order.
                  return c != 0 ? c < 0 : a < b;
              });
}

bool WriteProtocolPdf(const std::string& pdfFile, const std::string& title, const std::vector<std::string>& lines,
                      const std::vector<std::string>& pictures, std::string& errorText)
{
    errorText.clear();
    TPdfLayout pdf(title);
    pdf.WriteTitle();
    for (const std::string& line : lines)
        pdf.BodyLine(line);
    for (const std::string& picture : pictures)
        pdf.Picture(picture);
    return pdf.Save(pdfFile, errorText);
}

bool SaveProtocolFile(const std::string& fileName, const std::string& title, const TProtocolWriter& writer,
                      std::string& summary, std::string& errorText)
{
    summary.clear();
    errorText.clear();
    const std::string pdfFile = platform::ChangeFileExt(fileName, ".pdf");
    const std::string textFile = platform::ChangeFileExt(fileName, ".txt");
    // Taken before the writer runs, so that pictures left by an earlier export under the same name
    // are filtered out by their age.
    const platform::TDateTime startTime = platform::Now();
    writer(textFile);
    std::vector<std::string> lines;
    // Reading the file back means the PDF shows what was really written to disk. If it cannot be
    // read, the exception leaves before any PDF work starts.
    if (!LoadUtf8Lines(textFile, lines))
        throw platform::EInOutError("cannot read " + textFile);
    // A byte-order mark is no text: it would print as a question mark.
    if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0)
        lines[0].erase(0, 3);
    std::vector<std::string> pictures;
    CollectProtocolPictures(textFile, pictures, startTime);
    const bool ok = WriteProtocolPdf(pdfFile, title, lines, pictures, errorText);
    if (ok)
        summary = textFile + " + " + platform::ExtractFileName(pdfFile) + " (+ pictures)";
    return ok;
}

} // namespace framework
