// The frame reader over astropy's FITS files and the framework's XISF fixtures
// (make_frame_fixtures.py), from files and memory streams; its refusals on damaged input.

#include "capture/devices/uFitsReader.h"

#include "framework/image/tests/FitsTestTools.h"
#include "platform/os/Files.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace
{

using namespace capture;
namespace fitstest = framework::fitstest;

// One line of manifest.tsv: a fixture's file name followed by the values the reader must give for
// it. The sensor is stored as the number of its TSensorType, so renumbering that enum breaks the
// comparison in ExpectFrame.
struct TManifestRow
{
    std::string name;
    int32_t w, h, planes, maxValue, sensor, box, boy, binX, binY;
    double exposure;
    int32_t gain, offset;
    double temperature;
};

class FitsReader : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Generated once per build tree; a failing generator fails these tests only.
        folder_ = orvo::testing::GeneratedDir("capture/devices/tests/make_frame_fixtures.py") + "/";
        // A manifest that cannot be opened leaves rows_ empty; the row count check in
        // FixturesToExactSamplesAndMetadata turns that into a failure.
        std::ifstream in(File("manifest.tsv"));
        std::string line;
        while (std::getline(in, line))
        {
            std::istringstream ss(line);
            TManifestRow r;
            std::string t;
            // Fields are split at white space, so the order here must match the generator's and a
            // name cannot contain a space. The temperature goes through text because stream
            // extraction into a double cannot be relied on to accept "nan".
            ss >> r.name >> r.w >> r.h >> r.planes >> r.maxValue >> r.sensor >> r.box >> r.boy >> r.binX >> r.binY >>
                r.exposure >> r.gain >> r.offset >> t;
            // std::stod throws on empty text, so a blank line or one with fewer than 14 fields
            // ends the suite's setup with an exception.
            r.temperature = t == "nan" ? std::nan("") : std::stod(t);
            rows_.push_back(r);
        }
    }
    static std::string File(const std::string& name) { return folder_ + name; }
    static std::string Bytes(const std::string& name)
    {
        // ASSERT macros need a void function, hence EXPECT here. After a failed read the caller
        // still gets a string, and its own comparisons go on with that.
        std::string s;
        EXPECT_TRUE(platform::ReadWholeFile(File(name), s)) << name;
        return s;
    }

    // A failed ASSERT leaves this helper but not the test that called it, so the loop over the
    // fixtures goes on to the next one.
    static void ExpectFrame(const TQVFrame& f, const TManifestRow& r)
    {
        ASSERT_EQ(f.Width, r.w) << r.name;
        ASSERT_EQ(f.Height, r.h) << r.name;
        ASSERT_EQ(f.Planes, r.planes) << r.name;
        const std::string expect = Bytes(r.name + ".expect");
        // Two bytes per sample. This must hold before the loop, which indexes expect up to 2 *
        // SampleCount() - 1.
        ASSERT_EQ(expect.size(), f.SampleCount() * 2) << r.name;
        for (size_t i = 0; i < f.SampleCount(); ++i)
        {
            // The .expect files are little-endian: bytes 0x34 0x12 give 0x1234. Without the
            // uint8_t casts a signed char such as 0x80 would extend its sign and fill the high
            // byte with ones.
            const uint16_t e = uint16_t(uint8_t(expect[2 * i]) | (uint8_t(expect[2 * i + 1]) << 8));
            // ASSERT stops at the first wrong sample, so a shifted image gives one message instead
            // of one per pixel.
            ASSERT_EQ(f.Pixels[i], e) << r.name << " sample " << i;
        }
        EXPECT_EQ(f.MaxValue, r.maxValue) << r.name;
        EXPECT_EQ(int(f.SensorType), r.sensor) << r.name;
        EXPECT_EQ(f.BayerOffsetX, r.box) << r.name;
        EXPECT_EQ(f.BayerOffsetY, r.boy) << r.name;
        EXPECT_EQ(f.BinX, r.binX) << r.name;
        EXPECT_EQ(f.BinY, r.binY) << r.name;
        EXPECT_EQ(f.Exposure, r.exposure) << r.name;
        EXPECT_EQ(f.Gain, r.gain) << r.name;
        EXPECT_EQ(f.Offset, r.offset) << r.name;
        // NaN stands for "no temperature" and is not equal to itself, so EXPECT_EQ would fail even
        // when both sides are NaN.
        if (std::isnan(r.temperature))
            EXPECT_TRUE(std::isnan(f.Temperature)) << r.name;
        else
            EXPECT_EQ(f.Temperature, r.temperature) << r.name;
        EXPECT_EQ(f.StartX, 0);
        EXPECT_EQ(f.StartY, 0);
    }

    // Shared by the tests of this suite and filled once in SetUpTestSuite, before the first of
    // them runs. The tests treat the rows as read-only.
    static inline std::string folder_;
    static inline std::vector<TManifestRow> rows_;
};

// A stream that cannot seek or tell its length, as a socket reader would be.
class TPipeBuf : public std::streambuf
{
public:
    explicit TPipeBuf(std::string data) : data_(std::move(data))
    {
        // The whole string is the get area, so reading past it reaches the base class's underflow,
        // which reports end of file. The pointers refer to data_, so it must not change
        // afterwards, and a copied object would still point into the first one's string.
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

protected:
    // A position of -1 is the stream library's sign of failure: tellg returns -1 and seekg sets
    // failbit. A reader that relies on either to learn the length fails on this buffer.
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }

private:
    std::string data_;
};

TEST_F(FitsReader, FixturesToExactSamplesAndMetadata)
{
    // Without a fixed count an empty or shortened manifest would let the loop pass with nothing
    // tested. A fixture added to the generator must be counted here.
    ASSERT_EQ(rows_.size(), 13u);
    for (const auto& r : rows_)
    {
        const bool fits = r.name.ends_with(".fits");
        const std::string file = File(r.name);
        TQVFrame f;
        // Marker values set before loading, to show which of these fields the loader overwrites
        // and which it leaves alone.
        f.DateObs = 123.0;
        f.FrameNumber = 9;
        f.ExtraCards = "kept";
        LoadImageFrame(file, f);
        ExpectFrame(f, r);
        // XISF fixtures go through the file path alone, since ReadFitsFrame below takes FITS
        // bytes. Their loader does overwrite DateObs: the marker 123.0 becomes 0.
        if (!fits)
        {
            EXPECT_EQ(f.DateObs, 0) << r.name;
            continue;
        }
        EXPECT_EQ(f.DateObs, 123.0); // not the reader's to change
        EXPECT_EQ(f.FrameNumber, 9);
        EXPECT_EQ(f.ExtraCards, "kept");
        // The INDI camera's form: the same bytes from memory, seekable or not.
        std::istringstream mem(Bytes(r.name));
        // A new frame for each way of reading, so a value left from the previous read cannot hide
        // one that was not set.
        TQVFrame m;
        ReadFitsFrame(mem, m);
        ExpectFrame(m, r);
        TPipeBuf buf(Bytes(r.name));
        std::istream pipe(&buf);
        TQVFrame p;
        ReadFitsFrame(pipe, p);
        ExpectFrame(p, r);
    }
}

TEST_F(FitsReader, HeaderTextFilterAndNames)
{
    // The key is given in lower case on purpose: keywords match without regard to case.
    EXPECT_EQ(ReadFitsHeaderText(File("u16.fits"), "observer"), "O'Neil");
    EXPECT_EQ(ReadFitsHeaderText(File("u16.fits"), "EXPTIME"), "0.5");
    EXPECT_EQ(ReadFitsHeaderText(File("u16.fits"), "BAYERPAT"), "GBRG");
    EXPECT_EQ(ReadFitsHeaderText(File("u16.fits"), "NOSUCH"), "");
    // Unlike LoadImageFrame, which throws for a missing file, the header lookup answers with an
    // empty string, the same as for an absent keyword.
    EXPECT_EQ(ReadFitsHeaderText(File("missing.fits"), "EXPTIME"), "");
    EXPECT_EQ(ReadFitsHeaderText(File("x_u32.xisf"), "EXPOSURE"), ""); // not a FITS file
    const std::string noEnd = File("noend.fits");
    // The first card is 30 characters plus 50 spaces, exactly 80, so EXPTIME begins at offset 80,
    // where the second card must start.
    std::string text = "SIMPLE  =                    T" + std::string(50, ' ') + "EXPTIME =                  4.5";
    text.resize(2880 + 1000, ' '); // no END, the second block cut short
    ASSERT_TRUE(platform::WriteWholeFile(noEnd, text));
    EXPECT_EQ(ReadFitsHeaderText(noEnd, "EXPTIME"), "4.5");
    // The text comes back as written, with its Fortran exponent D; turning it into a number is the
    // job of ParseFitsFloat.
    EXPECT_EQ(ReadFitsHeaderText(File("f64bottom.fits"), "EXPTIME"), "1.5D+00");
    EXPECT_EQ(FitsXisfRawFilter("All files|*.*"),
              "FITS, XISF, RAW|*.fits;*.fit;*.fts;*.xisf;*.cr2;*.cr3;*.crw;*.nef;*.nrw;*.arw;*.dng;*.orf;*.rw2;*.raf;"
              "*.pef;*.srw|All files|*.*");
    for (const char* yes : {"a.xisf", "b.XISF", "c.cr2", "d.nef", "e.dng"})
        EXPECT_TRUE(IsXisfOrRaw(yes)) << yes;
    // Plain FITS is excluded, and the last extension decides: "d.xisf.bak" is a .bak file and
    // "xisf" has no extension at all.
    for (const char* no : {"a.fits", "b.fit", "c.png", "xisf", "d.xisf.bak"})
        EXPECT_FALSE(IsXisfOrRaw(no)) << no;
}

TEST(FitsValues, CardsAndNumbers)
{
    auto card = [](std::string s)
    {
        s.resize(80, ' ');
        return s;
    };
    // The cards cover trailing blanks inside quotes, comments after a slash, doubled quotes, a
    // quote never closed and a keyword without "=". NOEQUAL yields 18 because the card lacking the
    // sign is passed over. OBJECT occurs twice, in different case, and the first card wins.
    const std::vector<std::string> cards = {
        card("SIMPLE  =                    T"),
        card("OBJECT  = 'M 31  ' / the galaxy"),
        card("QUOTED  = 'it''s ''x'''"),
        card("OPEN    = 'no end   "),
        card("NUMBER  =   42 / answer"),
        card("NOEQUAL   17"),
        card("NOEQUAL =   18"),
        card("EMPTY   ="),
        card("object  = 'second'"),
    };
    struct Case
    {
        const char* key;
        const char* value;
    } const cases[] = {{"OBJECT", "M 31"}, {"object", "M 31"}, {"QUOTED", "it's 'x'"}, {"OPEN", "no end"},
                       {"NUMBER", "42"},   {"NOEQUAL", "18"},  {"EMPTY", ""},          {"MISSING", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(FitsHeaderValue(cards, c.key), c.value) << c.key;
    // The whole text must be a number, otherwise the default, here -1, comes back. "1.5d2" is 1.5
    // times 100, so 150, while " 3" is refused for its leading space.
    struct Num
    {
        const char* text;
        double value;
    } const nums[] = {{"1.5D+00", 1.5}, {"1.5d2", 150}, {"-2.5E-1", -0.25}, {"7", 7},  {"", -1},
                      {"abc", -1},      {"1,5", -1},    {"1D2D3", -1},      {" 3", -1}};
    for (const auto& n : nums)
        EXPECT_EQ(ParseFitsFloat(n.text, -1), n.value) << n.text;
}

// A FITS file from cards and data bytes, each part padded to whole blocks.
std::string MakeFits(const std::vector<std::string>& cards, const std::string& data, bool end = true)
{
    std::string h;
    for (std::string c : cards)
    {
        c.resize(80, ' ');
        h += c;
    }
    if (end)
        h += "END" + std::string(77, ' ');
    // Rounds up to a multiple of 2880: six cards are 480 bytes and (480 + 2879) / 2880 = 1 block.
    // Headers are padded with spaces, data with zeros. Empty data stays empty, because 2879 / 2880
    // is 0.
    h.resize((h.size() + 2879) / 2880 * 2880, ' ');
    std::string d = data;
    d.resize((d.size() + 2879) / 2880 * 2880, '\0');
    return h + d;
}

// Axis lengths are passed as text so that a case can declare one that is not a number or does not
// fit in 32 bits.
std::vector<std::string> Header(int bitpix, int naxis, const std::string& n1, const std::string& n2,
                                const std::string& n3 = "")
{
    std::vector<std::string> c = {"SIMPLE  =                    T", "BITPIX  = " + std::to_string(bitpix),
                                  "NAXIS   = " + std::to_string(naxis), "NAXIS1  = " + n1, "NAXIS2  = " + n2};
    if (!n3.empty())
        c.push_back("NAXIS3  = " + n3);
    return c;
}

// Returns the message of the refusal, or "read" on success. An exception of another type is not
// caught here and fails the test that called it.
std::string ErrorOf(const std::string& bytes, bool seekable)
{
    TQVFrame f;
    f.SetSize(2, 2, 1);
    f.Pixels[3] = 7;
    try
    {
        if (seekable)
        {
            std::istringstream s(bytes);
            ReadFitsFrame(s, f);
        }
        else
        {
            TPipeBuf buf(bytes);
            std::istream s(&buf);
            ReadFitsFrame(s, f);
        }
    }
    catch (const EFitsError& e)
    {
        // A refused file leaves the frame as it was.
        EXPECT_EQ(f.Width, 2);
        EXPECT_EQ(f.Pixels[3], 7);
        return e.Message();
    }
    return "read";
}

TEST(FitsRefusals, DamagedAndHostileInput)
{
    // 4 x 3 samples of 2 bytes are 24 data bytes after one header block of 2880. The cases below
    // cut this file: 2880 + 23 is one byte short, and 1000 ends inside the header.
    const std::string ok = MakeFits(Header(16, 2, "4", "3"), std::string(24, '\1'));
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* error;
    } const cases[] = {
        {"readable", ok, "read"},
        {"naxis3 2", MakeFits(Header(16, 3, "4", "3", "2"), std::string(48, '\0')),
         "FITS: unsupported dimensions (NAXIS=3, 4x3x2)"},
        {"bitpix 64", MakeFits(Header(64, 2, "4", "3"), std::string(96, '\0')), "FITS: unsupported BITPIX 64"},
        {"bitpix 12", MakeFits(Header(12, 2, "4", "3"), ""), "FITS: unsupported BITPIX 12"},
        {"no bitpix", MakeFits({"SIMPLE  =                    T", "NAXIS   = 2", "NAXIS1  = 4", "NAXIS2  = 3"}, ""),
         "FITS: unsupported BITPIX 0"},
        {"not fits", std::string(4000, 'x'), "FITS: SIMPLE is missing (not a FITS file)"},
        {"empty", "", "FITS: incomplete header"},
        {"short header", ok.substr(0, 1000), "FITS: incomplete header"},
        {"no end", MakeFits(Header(16, 2, "4", "3"), "", false), "FITS: incomplete header"},
        {"short data", ok.substr(0, 2880 + 23), "FITS: incomplete data"},
        {"no data", ok.substr(0, 2880), "FITS: incomplete data"},
        {"3.2 GB declared", MakeFits(Header(-64, 2, "20000", "20000"), std::string(100, '\0')),
         "FITS: incomplete data"},
        {"above the limit", MakeFits(Header(8, 2, "100000", "100000"), ""),
         "FITS: unsupported dimensions (NAXIS=2, 100000x100000x1)"},
        {"32-bit overflow", MakeFits(Header(8, 3, "2147483647", "2147483647", "3"), ""),
         "FITS: unsupported dimensions (NAXIS=3, 2147483647x2147483647x3)"},
        {"beyond int32", MakeFits(Header(8, 2, "4294967297", "1"), ""),
         "FITS: unsupported dimensions (NAXIS=2, 0x1x1)"},
        {"text axis", MakeFits(Header(16, 2, "'four'", "3"), ""), "FITS: unsupported dimensions (NAXIS=2, 0x3x1)"},
        {"no equals",
         MakeFits({"SIMPLE  =                    T", "BITPIX  = 16", "NAXIS   = 2", "NAXIS1    4", "NAXIS2  = 3"}, ""),
         "FITS: unsupported dimensions (NAXIS=2, 0x3x1)"},
        {"naxis 1", MakeFits(Header(16, 1, "4", "1"), ""), "FITS: unsupported dimensions (NAXIS=1, 4x1x1)"},
        {"negative", MakeFits(Header(16, 2, "-4", "3"), ""), "FITS: unsupported dimensions (NAXIS=2, -4x3x1)"},
    };
    // Both stream kinds must give the same message, so a refusal cannot depend on knowing the
    // length. 20000 x 20000 doubles declare 3.2 GB and pass the size check, failing on the data
    // instead. 4294967297 is 2^32 + 1: cut to 32 bits it would pass as 1, but it is reported as 0.
    for (const auto& c : cases)
        for (const bool seekable : {true, false})
            EXPECT_EQ(ErrorOf(c.bytes, seekable), c.error) << c.what << (seekable ? "" : " (pipe)");
}

// Unusable metadata does not refuse a file: the frame is still read, and a bad value falls back to
// its default or is limited to the field's range.
TEST(FitsRefusals, ValuesThatAreNotNumbers)
{
    std::vector<std::string> cards = Header(16, 2, "2", "1");
    cards.push_back("BZERO   = 'x'");
    cards.push_back("EXPTIME = 'soon'");
    cards.push_back("GAIN    = 1E300");
    cards.push_back("XBINNING= -3");
    cards.push_back("CCD-TEMP= cold");
    cards.push_back("BAYERPAT= 'RGGB");
    // Big-endian samples 0x0005 and 0xFFFF, that is 5 and -1. The brace list keeps the leading
    // zero byte, at which a string literal would have ended.
    std::string data = {'\0', '\5', '\xff', '\xff'};
    std::istringstream s(MakeFits(cards, data));
    TQVFrame f;
    ReadFitsFrame(s, f);
    EXPECT_EQ(f.Pixels[0], 5);
    EXPECT_EQ(f.Pixels[1], 0); // -1 without BZERO
    EXPECT_EQ(f.Exposure, 0);
    // 1E300 is beyond int32 and is limited to its largest value; converting it directly would be
    // undefined behaviour.
    EXPECT_EQ(f.Gain, 2147483647);
    EXPECT_EQ(f.BinX, 1);
    EXPECT_TRUE(std::isnan(f.Temperature));
    EXPECT_EQ(f.SensorType, TSensorType::stRGGB); // an unterminated quote still names the pattern
}

TEST(FitsRefusals, MissingFile)
{
    TQVFrame f;
    // A missing FITS file must give the specific I/O error, while for XISF the test asks for no
    // more than the general exception type.
    EXPECT_THROW(LoadImageFrame("/nonexistent/orvo.fits", f), platform::EInOutError);
    EXPECT_THROW(LoadImageFrame("/nonexistent/orvo.xisf", f), platform::Exception);
}

} // namespace
