/*
 * Turns a camera frame or a float stack into a FITS file: a header built card by card, then the
 * samples, which framework::WriteFitsImage fetches through a callback. SaveFits and SaveFitsFloat
 * follow the same path: check the size, fill a TCardList, call Finish, make the target folder,
 * write. The helpers in the unnamed namespace add the cards both kinds of file have in common.
 * Cards are added in the order of the calls, so moving a call moves its card. The size checks come
 * before anything touches the disk.
 */
#include "capture/pipeline/uFitsWriter.h"

#include "capture/sky/core/uAstroCalc.h"
#include "framework/image/FitsSimple.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace capture
{

namespace
{

// Rounded to n decimals: x / 10^-n rounded half to even, multiplied back.
double RoundTo(double x, int n)
{
    // With n = 2, 7.5249 becomes 752.49, is rounded to 752 and divided back to 7.52.
    const double f = std::pow(10.0, n);
    return double(platform::Round(x * f)) / f;
}

// An empty text gives no card, and the Has flags guard the numbers, because 0 is a real value for
// a right ascension, a latitude or a focuser position and can't mark a missing one.
void AddCommonTail(TCardList& c, const TQVFrame& f, const TFitsMeta& m)
{
    if (!m.Object.empty())
        c.AddString("OBJECT", m.Object, "");
    if (!m.Filter.empty())
        c.AddString("FILTER", m.Filter, "filter");
    if (m.HasRaDec)
    {
        // RaHours is in hours and the RA card in degrees, 15 to the hour: 5.5 h is written as
        // 82.5. OBJCTRA below takes the hours unchanged.
        c.AddFloat("RA", "[deg] telescope RA (JNow)", RoundTo(m.RaHours * 15, 5));
        c.AddFloat("DEC", "[deg] telescope Dec (JNow)", RoundTo(m.DecDegrees, 5));
        c.AddString("OBJCTRA", FormatRAPlain(m.RaHours), "[h m s] telescope RA");
        c.AddString("OBJCTDEC", FormatDecPlain(m.DecDegrees), "[d m s] telescope Dec");
    }
    if (m.HasSite)
    {
        c.AddFloat("SITELAT", "[deg] site latitude", RoundTo(m.SiteLatitude, 5));
        c.AddFloat("SITELONG", "[deg] site longitude, east positive", RoundTo(m.SiteLongitude, 5));
    }
    if (m.HasFocuser)
    {
        c.AddInt("FOCUSPOS", m.FocuserPosition, "[step] focuser position");
        // NaN means the temperature is unknown; the position is still written.
        if (!std::isnan(m.FocuserTemp))
            c.AddFloat("FOCTEMP", "[degC] focuser temperature", RoundTo(m.FocuserTemp, 2));
    }
    if (!m.Instrument.empty())
        c.AddString("INSTRUME", m.Instrument, "camera");
    (void)f;
}

void AddAxes(TCardList& c, int32_t width, int32_t height, int32_t planes)
{
    // FITS wants the NAXISn cards directly after NAXIS and in rising order. The last axis varies
    // slowest, so NAXIS3 = 3 describes three whole planes one behind the other, which is how both
    // writers deliver the samples.
    c.AddInt("NAXIS", planes == 3 ? 3 : 2, "");
    c.AddInt("NAXIS1", width, "width");
    c.AddInt("NAXIS2", height, "height");
    if (planes == 3)
        c.AddInt("NAXIS3", 3, "RGB planes");
    c.AddBool("EXTEND", true, "");
}

void AddPixelSize(TCardList& c, const TQVFrame& f, const TFitsMeta& m, const std::string& comment)
{
    if (m.PixelSizeX > 0)
    {
        // The size in the metadata is that of a single sensor pixel, so it grows with the binning:
        // 3.76 um at binning 2 is written as 7.52.
        c.AddFloat("XPIXSZ", comment, RoundTo(m.PixelSizeX * f.BinX, 4));
        c.AddFloat("YPIXSZ", comment, RoundTo(m.PixelSizeY * f.BinY, 4));
    }
    if (m.FocalLength > 0)
        c.AddFloat("FOCALLEN", "[mm] telescope focal length", RoundTo(m.FocalLength, 1));
}

// A frame whose time is unknown (DateObs 0: frames read from files and videos) has no DATE-OBS,
// rather than one in 1899.
void AddDate(TCardList& c, const TQVFrame& f, const std::string& comment)
{
    if (f.DateObs != 0)
        c.AddString("DATE-OBS", FormatFitsDate(f.DateObs), comment);
}

// Makes the folder of a file about to be written (a capture sequence names new folders).
void MakeFolderOf(const std::string& fileName)
{
    // A bare file name has no parent folder and needs nothing made.
    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    if (!folder.empty())
    {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // The error code decides, not the return value: create_directories also returns false when
        // the folder already exists, which is no failure here.
        if (ec)
            throw platform::EInOutError("cannot create folder " + folder.string() + ": " + ec.message());
    }
}

void CheckSize(int32_t width, int32_t height, int32_t planes)
{
    if (width < 1 || height < 1 || (planes != 1 && planes != 3))
        throw platform::EInOutError(
            platform::Format("cannot write a FITS image of %d x %d x %d", {width, height, planes}));
}

} // namespace

void TCardList::AddString(const std::string& key, const std::string& value, const std::string& comment)
{
    // The base class is named explicitly, since a plain AddString would call this override again
    // without end.
    TFitsCardWriter::AddString(key, FitsAscii(value), comment.empty() ? comment : FitsAscii(comment));
}

std::string FormatFitsDate(double time)
{
    // The quoted T is a literal letter, and minutes are "nn" because "mm" is the month.
    return platform::FormatDateTime("yyyy-mm-dd'T'hh:nn:ss.zzz", time);
}

std::string FitsAscii(const std::string& text)
{
    // Entry i here pairs with character i of kPlain, so both must keep the same length and order.
    // The letters are strings because each takes more than one byte in UTF-8.
    static const char* const kLetters[30] = {"á", "č", "ď", "é", "ě", "í", "ň", "ó", "ř", "š", "ť", "ú", "ů", "ý", "ž",
                                             "Á", "Č", "Ď", "É", "Ě", "Í", "Ň", "Ó", "Ř", "Š", "Ť", "Ú", "Ů", "Ý", "Ž"};
    static const char kPlain[] = "acdeeinorstuuyzACDEEINORSTUUYZ";
    std::string s = text;
    for (int i = 0; i < 30; ++i)
    {
        const std::string from = kLetters[i];
        // A match shrinks to one plain character, so the search goes on right behind it.
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
            s.replace(at, from.size(), 1, kPlain[i]);
    }
    // Runs after the folding, or the accented letters would be lost here too. It works on bytes,
    // so a two-byte UTF-8 letter outside the table, such as "ö", becomes "__".
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
            c = '_';
    return s;
}

void SaveFits(const std::string& fileName, const TQVFrame& f, const TFitsMeta& m)
{
    CheckSize(f.Width, f.Height, f.Planes);
    // The sample callback below indexes without a bounds test and relies on this.
    if (f.Pixels.size() < f.SampleCount())
        throw platform::EInOutError("cannot write a FITS image: the frame has fewer samples than its size");
    // The declared MaxValue picks the depth; the samples themselves are not scanned.
    const bool eight = f.MaxValue <= 255;
    TCardList c;
    c.AddBool("SIMPLE", true, "file conforms to FITS standard");
    c.AddInt("BITPIX", eight ? 8 : 16, eight ? "unsigned 8-bit" : "16-bit, unsigned via BZERO");
    AddAxes(c, f.Width, f.Height, f.Planes);
    if (!eight)
    {
        // 16-bit FITS integers are signed, so readers add 32768 to the stored number: -32768 reads
        // as 0 and 32767 as 65535.
        c.AddInt("BZERO", 32768, "offset data range to that of unsigned short");
        c.AddInt("BSCALE", 1, "");
    }
    c.AddString("ROWORDER", "TOP-DOWN", "order of the rows in the image array");
    AddDate(c, f, "UTC start of exposure");
    c.AddFloat("EXPTIME", "[s] exposure time", f.Exposure);
    c.AddFloat("EXPOSURE", "[s] exposure time", f.Exposure);
    if (!std::isnan(f.Temperature))
        c.AddFloat("CCD-TEMP", "[C] sensor temperature", RoundTo(f.Temperature, 2));
    c.AddInt("XBINNING", f.BinX, "");
    c.AddInt("YBINNING", f.BinY, "");
    AddPixelSize(c, f, m, "[um] pixel size incl. binning");
    c.AddInt("XORGSUBF", f.StartX, "subframe origin X");
    c.AddInt("YORGSUBF", f.StartY, "subframe origin Y");
    c.AddInt("GAIN", f.Gain, "camera gain setting");
    c.AddInt("OFFSET", f.Offset, "camera offset setting");
    if (f.IsBayer())
    {
        // The pattern name already includes the phase of the first pixel, so both offsets are 0;
        // any other value would make a reader shift the pattern a second time.
        c.AddString("BAYERPAT", BayerPatternName(f.BayerPhaseY(), f.BayerPhaseX()), "CFA pattern at (0,0)");
        c.AddInt("XBAYROFF", 0, "");
        c.AddInt("YBAYROFF", 0, "");
    }
    c.AddString("IMAGETYP", m.ImageType.empty() ? std::string("Light Frame") : m.ImageType, "");
    AddCommonTail(c, f, m);
    if (!m.Telescope.empty())
        c.AddString("TELESCOP", m.Telescope, "");
    if (!m.Observer.empty())
        c.AddString("OBSERVER", m.Observer, "");
    c.AddInt("FRAMENO", f.FrameNumber, "frame number in session");
    // A FITS card is 80 characters, so the text is cut in steps of 80: 240 bytes give three cards.
    // They are copied unfolded, and left out when the frame starts away from the sensor origin.
    if (!f.ExtraCards.empty() && f.StartX == 0 && f.StartY == 0)
        for (size_t at = 0; at < f.ExtraCards.size(); at += 80)
            c.AddRaw(f.ExtraCards.substr(at, 80));
    c.AddString("SWCREATE", "OrvoCapture", "software");
    c.Finish();

    // Planes one after the other, rows top-down, big-endian.
    const size_t pixels = size_t(f.Width) * size_t(f.Height), planes = size_t(f.Planes);
    const uint16_t* s = f.Pixels.data();
    // Frame samples are interleaved while the file holds planes. With three planes, pixel 2 of
    // plane 1 is s[2 * 3 + 1], or s[7].
    const auto sample = [s, planes](size_t p, size_t i) { return s[i * planes + p]; };
    MakeFolderOf(fileName);
    // Samples above 255 saturate; cut to a byte, 256 would turn into 0.
    if (eight)
        framework::WriteFitsImage(fileName, c.Text(), 8, planes, pixels,
                                  [&](size_t p, size_t i) { return std::min<uint16_t>(sample(p, i), 255); });
    else
        framework::WriteFitsImage(fileName, c.Text(), 16, planes, pixels, sample);
}

// The picture comes from `values` and the size arguments, while `f` supplies header values alone.
// The pointer carries no length, so the caller must guarantee width * height * planes floats.
void SaveFitsFloat(const std::string& fileName, int32_t width, int32_t height, int32_t planes, const float* values,
                   const TQVFrame& f, const TFitsMeta& m, double totalExposure, int32_t stackCount)
{
    CheckSize(width, height, planes);
    TCardList c;
    c.AddBool("SIMPLE", true, "file conforms to FITS standard");
    c.AddInt("BITPIX", -32, "IEEE single precision float");
    AddAxes(c, width, height, planes);
    c.AddString("ROWORDER", "TOP-DOWN", "order of the rows in the image array");
    AddDate(c, f, "UTC start of first exposure");
    c.AddFloat("EXPTIME", "[s] single sub exposure", f.Exposure);
    c.AddInt("STACKCNT", stackCount, "number of stacked frames");
    // The total comes from the caller and is not computed from the other two cards. For 120 frames
    // of 10 s one expects EXPTIME 10, STACKCNT 120 and TOTALEXP 1200.
    c.AddFloat("TOTALEXP", "[s] total integration", RoundTo(totalExposure, 3));
    c.AddInt("XBINNING", f.BinX, "");
    c.AddInt("YBINNING", f.BinY, "");
    AddPixelSize(c, f, m, "[um]");
    c.AddInt("GAIN", f.Gain, "");
    c.AddInt("OFFSET", f.Offset, "");
    c.AddString("IMAGETYP", "Light Frame", "");
    AddCommonTail(c, f, m);
    c.AddString("SWCREATE", "OrvoCapture live stack", "software");
    c.Finish();

    const size_t pixels = size_t(width) * size_t(height), np = size_t(planes);
    MakeFolderOf(fileName);
    framework::WriteFitsImage(fileName, c.Text(), -32, np, pixels,
                              [values, np](size_t p, size_t i) { return values[i * np + p]; });
}

} // namespace capture
