// FITS writer: every kind of file passes fitsverify and reads back in astropy with the same
// samples and cards; the headers equal those built by fits_header_reference.py from the card
// tables; card texts at their edges; failed writes leave the old target.

#include "capture/pipeline/uFitsWriter.h"

#include "platform/classlib/DateTime.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "testing/OrvoTesting.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace capture;
using orvo::testing::ReadTextFile;
using orvo::testing::RunTool;

// Writes FITS files from synthetic frames and float stacks into temporary folders, then checks
// them from outside with fitsverify, with the Python script named here, and by looking at raw
// bytes. MakeFrame and FullMeta supply fixed samples and metadata, and the expected sums, cards
// and JSON are built from the same values, so a change in either helper has to be carried into the
// tests and their digests. Cards and CardOf read a header back without a FITS library. The failure
// tests put an older file at the target first and check that its text survives and that no
// temporary stays beside it.
const std::string kReference = orvo::testing::SourcePath("capture/pipeline/tests/fits_header_reference.py");

// Samples follow a fixed formula, so digests and sums repeat from run to run. With maxValue 255,
// sample 1 is 40503 % 256 = 55. For the limits used here maxValue + 1 is a power of two and the
// multiplier is odd, so no value repeats within the first maxValue + 1 samples.
TQVFrame MakeFrame(int32_t w, int32_t h, int32_t planes, int32_t maxValue, TSensorType type)
{
    TQVFrame f;
    f.SetSize(w, h, planes);
    f.MaxValue = maxValue;
    f.SensorType = type;
    for (size_t i = 0; i < f.SampleCount(); ++i)
        f.Pixels[i] = uint16_t((i * 40503u) % uint32_t(maxValue + 1));
    f.Exposure = 30;
    f.Temperature = -10.257;
    f.DateObs = platform::EncodeDateTime(2026, 12, 27, 6, 9, 5, 123);
    f.Gain = 120;
    f.Offset = 30;
    f.FrameNumber = 42;
    return f;
}

// The texts and numbers are picked to need work from the writer: accents to fold, a quote to
// double, coordinates to turn into sexagesimal text. The JSON in the byte-for-byte test repeats
// these values by hand.
TFitsMeta FullMeta()
{
    TFitsMeta m;
    m.Instrument = "Sim camera";
    m.Object = "Měsíc";
    m.Observer = "O'Brien";
    m.Telescope = "Newton 200/1000";
    m.PixelSizeX = m.PixelSizeY = 3.76;
    m.FocalLength = 1000.04;
    m.Filter = "L";
    m.HasRaDec = true;
    m.RaHours = 5.58814;
    m.DecDegrees = -5.39111;
    m.HasSite = true;
    m.SiteLatitude = 50.08804;
    m.SiteLongitude = 14.42076;
    m.HasFocuser = true;
    m.FocuserPosition = 12345;
    m.FocuserTemp = 4.25;
    return m;
}

// Cuts the file into 80-byte cards and stops after END, which is kept as the last element. Without
// that stop the padding and the samples would be returned as cards too.
std::vector<std::string> Cards(const std::string& file)
{
    const std::string text = ReadTextFile(file);
    std::vector<std::string> cards;
    for (size_t at = 0; at + 80 <= text.size(); at += 80)
    {
        cards.push_back(text.substr(at, 80));
        if (cards.back().rfind("END ", 0) == 0)
            break;
    }
    return cards;
}

// The key is padded to the full 8 columns before comparing, so "BZERO" cannot match a longer
// keyword that starts the same way. The first match wins, and an empty string means that the
// header has no such card.
std::string CardOf(const std::string& file, const std::string& key)
{
    for (const std::string& c : Cards(file))
        if (c.compare(0, 8, (key + "        ").substr(0, 8)) == 0)
            return c;
    return {};
}

// "sums": [...] as Python prints a list of floats.
std::string PlaneSums(const std::vector<double>& sums)
{
    std::string text = "\"sums\": [";
    for (size_t i = 0; i < sums.size(); ++i)
    {
        // The match is textual, so a whole number needs Python's form: "1234" becomes "1234.0",
        // while "206.25" stays as it is.
        std::string v = platform::FloatToStr(sums[i]);
        if (v.find('.') == std::string::npos)
            v += ".0";
        text += (i ? ", " : "") + v;
    }
    return text + "]";
}

// Asks for both the exit code and the OK text, so a run that ends with 0 but does not report
// success still fails.
void ExpectVerified(const std::string& file)
{
    const auto r = RunTool({"fitsverify", "-q", file});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("verification OK"), std::string::npos) << r.Output;
}

TEST(FitsWriter, EveryKindPassesFitsverifyAndAstropy)
{
    orvo::testing::TTempDir dir;
    struct TCase
    {
        const char* Name;
        int32_t Planes, Max;
        TSensorType Type;
        // Two ways of shifting the mosaic are covered: GRBG comes from an odd StartX with zero
        // offsets, GBRG and BGGR from the offsets alone.
        int32_t StartX, BayerX, BayerY;
        // Null where no BAYERPAT text is looked for.
        const char* Pattern;
    } cases[] = {{"mono8", 1, 255, TSensorType::stMono, 0, 0, 0, nullptr},
                 {"mono16", 1, 65535, TSensorType::stMono, 0, 0, 0, nullptr},
                 {"rggb", 1, 4095, TSensorType::stRGGB, 0, 0, 0, "RGGB"},
                 {"grbg", 1, 4095, TSensorType::stRGGB, 1, 0, 0, "GRBG"},
                 {"gbrg", 1, 4095, TSensorType::stRGGB, 0, 0, 1, "GBRG"},
                 {"bggr", 1, 4095, TSensorType::stRGGB, 0, 1, 1, "BGGR"},
                 {"rgb", 3, 65535, TSensorType::stColor, 0, 0, 0, nullptr}};
    // Written first, then checked by one fitsverify and one astropy run; the expected text of
    // each file's line follows from the samples.
    std::vector<std::string> files;
    std::vector<std::vector<std::string>> expected;
    for (const TCase& c : cases)
    {
        TQVFrame f = MakeFrame(13, 7, c.Planes, c.Max, c.Type);
        f.StartX = c.StartX;
        f.BayerOffsetX = c.BayerX;
        f.BayerOffsetY = c.BayerY;
        f.ExtraCards = "OBSNOTE = 'extra card one'";
        // ExtraCards is a run of 80-byte cards, so the text is filled with spaces to one whole
        // card.
        f.ExtraCards.resize(80, ' ');
        TFitsMeta m = FullMeta();
        // A string card has 80 - 10 - 2 = 68 columns between its quotes. The cut comes before the
        // final quote character, so the expected text is 68 x's.
        m.Object = std::string(200, 'x') + "'"; // long: cut to 68
        files.push_back(dir / (std::string(c.Name) + ".fits"));
        SaveFits(files.back(), f, m);
        std::vector<double> sums(size_t(c.Planes), 0.0);
        for (size_t i = 0; i < 13 * 7; ++i)
            for (size_t p = 0; p < size_t(c.Planes); ++p)
            {
                // Samples of a pixel lie side by side: in the RGB frame pixel 2 has its planes at
                // indexes 6, 7 and 8.
                const uint16_t v = f.Pixels[i * size_t(c.Planes) + p];
                sums[p] += c.Max <= 255 ? std::min<uint16_t>(v, 255) : v; // astropy applies BZERO
            }
        expected.push_back({PlaneSums(sums), "\"OBJECT\": \"" + std::string(68, 'x') + "\"",
                            "\"DATE-OBS\": \"2026-12-27T06:09:05.123\"", "\"OBSERVER\": \"O'Brien\""});
        if (c.StartX == 0)
            expected.back().push_back("\"OBSNOTE\": \"extra card one\"");
        if (c.Pattern)
            expected.back().push_back(std::string("\"BAYERPAT\": \"") + c.Pattern + "\"");
    }
    // Float stacks of one and three planes, interleaved in memory, planes in order in the file.
    for (const int32_t planes : {1, 3})
    {
        // Steps of 0.25 are exact in binary, so the sums carry no rounding and can be compared as
        // text. One plane of 55 samples gives 1485 x 0.25 - 165 = 206.25.
        std::vector<float> data(size_t(11 * 5 * planes));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = float(i) * 0.25f - 3;
        files.push_back(dir / ("stack" + std::to_string(planes) + ".fits"));
        // The frame passed here is 2 x 2 while the size arguments say 11 x 5; the expected shape
        // shows that the arguments decide the size of the image.
        SaveFitsFloat(files.back(), 11, 5, planes, data.data(), MakeFrame(2, 2, 1, 65535, TSensorType::stMono),
                      FullMeta(), 3600.0004, 120);
        std::vector<double> sums(size_t(planes), 0.0);
        for (size_t i = 0; i < data.size(); ++i)
            sums[i % size_t(planes)] += data[i];
        // numpy lists the axes slowest first: plane, row, column.
        expected.push_back({PlaneSums(sums), "\"STACKCNT\": 120", "\"TOTALEXP\": 3600.0",
                            planes == 3 ? "\"shape\": [3, 5, 11]" : "\"shape\": [5, 11]"});
    }

    std::vector<std::string> verify = {"fitsverify", "-q"};
    verify.insert(verify.end(), files.begin(), files.end());
    const auto v = RunTool(verify);
    EXPECT_EQ(v.ExitCode, 0) << v.Output;
    // One run covers the whole list, so the OK lines are counted; a file that was skipped would
    // leave the count short.
    size_t ok = 0;
    for (size_t at = v.Output.find("verification OK"); at != std::string::npos;
         at = v.Output.find("verification OK", at + 1))
        ++ok;
    EXPECT_EQ(ok, files.size()) << v.Output;

    // The script prints one line for each file in argument order, which is what pairs lines[k]
    // with files[k] and expected[k] below.
    std::vector<std::string> read = {"/usr/bin/python3", kReference, "read"};
    read.insert(read.end(), files.begin(), files.end());
    const auto r = RunTool(read);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.Output.size();)
    {
        const size_t end = r.Output.find('\n', at);
        // The last line may come without a newline: the rest of the text is then taken and the
        // loop ends.
        lines.push_back(r.Output.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? r.Output.size() : end + 1;
    }
    // Must stop the test on a mismatch, because the loop below indexes lines by file number.
    ASSERT_EQ(lines.size(), files.size()) << r.Output;
    for (size_t k = 0; k < files.size(); ++k)
        for (const std::string& part : expected[k])
            EXPECT_NE(lines[k].find(part), std::string::npos) << files[k] << ": " << part << "\n" << lines[k];
}

TEST(FitsWriter, HeadersEqualTheReferenceByteForByte)
{
    orvo::testing::TTempDir dir;
    // Mirrors MakeFrame and FullMeta. The sexagesimal texts follow from the decimals: 5.58814 h is
    // 5 h 35.2884 min, so 05 35 17.3, and 5.39111 degrees is 5 degrees 23.4666', so 23' 28".
    const std::string common = R"("width": 13, "height": 7, "exposure": 30, "bin": 2, "pixel": 3.76, "focal": 1000.04,
      "gain": 120, "offset": 30, "object": "Měsíc", "filter": "L", "ra": 5.58814, "dec": -5.39111,
      "ra_text": "05 35 17.3", "dec_text": "-05 23 28", "lat": 50.08804, "lon": 14.42076, "focus": 12345,
      "foctemp": 4.25, "camera": "Sim camera", "date": "2026-12-27T06:09:05.123")";
    TQVFrame f = MakeFrame(13, 7, 1, 4095, TSensorType::stRGGB);
    f.BinX = f.BinY = 2;
    // "HISTORY one" has 11 characters, and 69 spaces bring it to 80, so the second card starts on
    // a card boundary. That last card is left unpadded on purpose of the check: it still has to
    // come out as a card of its own.
    f.ExtraCards = std::string("HISTORY one") + std::string(69, ' ') + "HISTORY two";
    SaveFits(dir / "frame.fits", f, FullMeta());
    // The frame's temperature of -10.257 is expected with two decimals, as -10.26.
    const std::string frameJson = "{" + common +
                                  R"(, "planes": 1, "max": 4095, "temp": -10.26, "bayer": "RGGB",
      "telescope": "Newton 200/1000", "observer": "O'Brien", "frameno": 42, "extra": ["HISTORY one", "HISTORY two"]})";
    auto r = RunTool({"/usr/bin/python3", kReference, "header", "frame", frameJson, dir / "frame.hdr"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const std::string expected = ReadTextFile(dir / "frame.hdr");
    // Compares as many bytes as the reference header has; the samples after it are covered by the
    // digests below.
    EXPECT_EQ(ReadTextFile(dir / "frame.fits").substr(0, expected.size()), expected);

    // The temporary vector lives until the end of the full expression, so its data() stays valid
    // during the call.
    SaveFitsFloat(dir / "stack.fits", 13, 7, 3, std::vector<float>(13 * 7 * 3, 1.5f).data(), f, FullMeta(), 3600.0004,
                  120);
    const std::string stackJson = "{" + common + R"(, "planes": 3, "count": 120, "total": 3600.0004})";
    r = RunTool({"/usr/bin/python3", kReference, "header", "stack", stackJson, dir / "stack.hdr"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const std::string stackHeader = ReadTextFile(dir / "stack.hdr");
    EXPECT_EQ(ReadTextFile(dir / "stack.fits").substr(0, stackHeader.size()), stackHeader);
    // The whole files, data and padding included, as the writer has always made them.
    EXPECT_EQ(orvo::testing::FileDigest(dir / "frame.fits"), "bc80485de502d348");
    EXPECT_EQ(orvo::testing::FileDigest(dir / "stack.fits"), "0df1226765fdfdfe");
}

TEST(FitsWriter, CardTexts)
{
    struct TCase
    {
        // Accented letters with a plain form are folded, and a text shorter than 8 characters is
        // filled to 8 inside the quotes. "Ö" turns into two underscores, one for each UTF-8 byte,
        // and control characters into one each. A quote is written doubled and must fit as a pair:
        // after 67 x's it would need columns 68 and 69, so it is dropped, while after 66 x's the
        // pair fills the 68 columns exactly.
        std::string Value, Card;
    } strings[] = {{"Měsíc", "OBJECT  = 'Mesic   '"},
                   {"Ö", "OBJECT  = '__      '"},
                   {"a\tb\x01", "OBJECT  = 'a_b_    '"},
                   {std::string(67, 'x') + "'", "OBJECT  = '" + std::string(67, 'x') + "'"},
                   {std::string(66, 'x') + "'", "OBJECT  = '" + std::string(66, 'x') + "'''"}};
    for (const TCase& c : strings)
    {
        TCardList list;
        // The keyword is given in lower case and has to come out in capitals.
        list.AddString("object", c.Value, "");
        EXPECT_EQ(list.Text().size(), 80u);
        EXPECT_EQ(list.Text().substr(0, c.Card.size()), c.Card) << c.Value;
        // The last non-blank character is the closing quote, so an empty comment must not leave a
        // " /" behind.
        EXPECT_EQ(list.Text().find_last_not_of(' '), c.Card.size() - 1) << c.Value;
    }
    TCardList reals;
    // The comment stands before the value here, unlike in the other Add calls.
    reals.AddFloat("EXPTIME", "", 30);
    reals.AddFloat("EXPTIME", "", 0.001);
    reals.AddBool("SIMPLE", false, "x");
    reals.AddInt("NAXIS1", -5, "width");
    // Values end in column 30, and a whole real keeps a decimal point so that it still reads as a
    // real. Card n starts at byte 80 x n.
    EXPECT_EQ(reals.Text().substr(0, 30), "EXPTIME =                 30.0");
    EXPECT_EQ(reals.Text().substr(80, 30), "EXPTIME =                0.001");
    EXPECT_EQ(reals.Text().substr(160, 34), "SIMPLE  =                    F / x");
    EXPECT_EQ(reals.Text().substr(240, 38), "NAXIS1  =                   -5 / width");

    // 35 cards and END fill one block without padding.
    TCardList full;
    for (int i = 0; i < 35; ++i)
        full.AddInt("N", i, "");
    // 36 cards of 80 bytes are exactly 2880, the FITS block size, so Finish must not add another
    // block.
    full.Finish();
    EXPECT_EQ(full.Text().size(), 2880u);
    EXPECT_EQ(full.Text().substr(35 * 80, 3), "END");
}

TEST(FitsWriter, SamplesBitDepthAndUnknownTime)
{
    orvo::testing::TTempDir dir;
    TQVFrame f = MakeFrame(3, 1, 1, 65535, TSensorType::stMono);
    // The ends and the middle of the 16-bit range, where the offset of 32768 and the byte order
    // show up clearly.
    f.Pixels[0] = 0;
    f.Pixels[1] = 65535;
    f.Pixels[2] = 32768;
    f.DateObs = 0; // frames from files and videos: the time is unknown
    // NaN stands for an unknown temperature, and like the zero date it must leave its card out.
    f.Temperature = std::nan("");
    SaveFits(dir / "a.fits", f, TFitsMeta{});
    const std::string text = ReadTextFile(dir / "a.fits");
    // One header block and one data block: the 6 bytes of samples are padded to 2880.
    EXPECT_EQ(text.size(), 2u * 2880);
    // Stored as sample - 32768, high byte first: 0 becomes 8000, 65535 becomes 7FFF and 32768
    // becomes 0000.
    EXPECT_EQ(text.substr(2880, 6), std::string("\x80\x00\x7f\xff\x00\x00", 6));
    EXPECT_EQ(CardOf(dir / "a.fits", "DATE-OBS"), "");
    EXPECT_EQ(CardOf(dir / "a.fits", "CCD-TEMP"), "");
    EXPECT_NE(CardOf(dir / "a.fits", "IMAGETYP").find("'Light Frame'"), std::string::npos);
    ExpectVerified(dir / "a.fits");

    // 256 is the first white level that does not fit a byte, so 16 bits are needed; 255 below is
    // the last that does.
    f.MaxValue = 256;
    SaveFits(dir / "b.fits", f, TFitsMeta{});
    EXPECT_NE(CardOf(dir / "b.fits", "BITPIX").find(" 16 "), std::string::npos);
    f.MaxValue = 255;
    SaveFits(dir / "b.fits", f, TFitsMeta{});
    EXPECT_NE(CardOf(dir / "b.fits", "BITPIX").find(" 8 "), std::string::npos);
    EXPECT_EQ(CardOf(dir / "b.fits", "BZERO"), "");
    // 8-bit samples are unsigned and clamped, not cut to their low byte: 32768 becomes 255, where
    // its low byte would be 0.
    EXPECT_EQ(ReadTextFile(dir / "b.fits").substr(2880, 3), std::string("\x00\xff\xff", 3));
    EXPECT_EQ(orvo::testing::FileDigest(dir / "b.fits"), "0a60623349766206");
}

// Files of this process cannot grow beyond `bytes` while it lives: writes fail part-way (EFBIG).
class TFileSizeLimit
{
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        // By default SIGXFSZ ends the process; with the signal ignored, the write call returns an
        // error that the writer can report.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        // Lowers the soft limit and leaves the hard one, so the destructor can raise it again
        // without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit()
    {
        // The limit goes back first, so the signal stays ignored for as long as the low limit
        // holds.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST(FitsWriter, AWriteThatFailsPartWayKeepsTheOldTarget)
{
    orvo::testing::TTempDir dir;
    const std::string target = dir / "keep.fits";
    orvo::testing::WriteTextFile(target, "old");
    {
        // 10000 lets the header through and stops the write among the samples. The limit holds for
        // the whole process, hence the inner block that ends it before the checks.
        const TFileSizeLimit limit(10000); // the file needs 2880 + 20000 bytes and more
        EXPECT_THROW(SaveFits(target, MakeFrame(100, 100, 1, 65535, TSensorType::stMono), TFitsMeta{}),
                     platform::EInOutError);
    }
    EXPECT_EQ(ReadTextFile(target), "old");
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Folder()))
    {
        ++files;
        EXPECT_EQ(e.path().filename(), "keep.fits");
    }
    // The name check alone would pass for an empty folder; the count shows that the old file is
    // there and that it is alone.
    EXPECT_EQ(files, 1u);
}

TEST(FitsWriter, FailuresLeaveTheOldTarget)
{
    orvo::testing::TTempDir dir;
    const std::string target = dir / "keep.fits";
    orvo::testing::WriteTextFile(target, "old");
    TQVFrame empty;
    EXPECT_THROW(SaveFits(target, empty, TFitsMeta{}), platform::EInOutError);
    TQVFrame twoPlanes;
    // Two planes are neither mono nor colour, so the writer refuses the frame.
    twoPlanes.SetSize(4, 4, 2);
    EXPECT_THROW(SaveFits(target, twoPlanes, TFitsMeta{}), platform::EInOutError);
    EXPECT_EQ(ReadTextFile(target), "old");

    // A folder that cannot be created: the message names it.
    orvo::testing::WriteTextFile(dir / "plain", "");
    // Written out instead of EXPECT_THROW because the message is inspected too. "plain" is a
    // regular file, so no folder can be made below it.
    try
    {
        SaveFits(dir / "plain/sub/x.fits", MakeFrame(2, 2, 1, 255, TSensorType::stMono), TFitsMeta{});
        FAIL() << "no exception";
    }
    catch (const platform::EInOutError& e)
    {
        EXPECT_NE(std::string(e.what()).find("plain"), std::string::npos) << e.what();
    }

    // Missing parent folders are made; an unwritable folder keeps its old file and gets no ".tmp".
    SaveFits(dir / "new/deeper/x.fits", MakeFrame(2, 2, 1, 255, TSensorType::stMono), TFitsMeta{});
    EXPECT_TRUE(std::filesystem::exists(dir / "new/deeper/x.fits"));
    // Root is not held back by the permission bits, so the write would succeed and the check would
    // mean nothing.
    if (geteuid() != 0)
    {
        ASSERT_EQ(chmod((dir / "new/deeper").c_str(), 0555), 0);
        EXPECT_THROW(SaveFits(dir / "new/deeper/x.fits", MakeFrame(9, 9, 1, 255, TSensorType::stMono), TFitsMeta{}),
                     platform::EInOutError);
        // Write permission comes back so that the temporary folder can be removed afterwards.
        chmod((dir / "new/deeper").c_str(), 0755);
    }
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "new/deeper"))
    {
        ++files;
        EXPECT_EQ(e.path().extension(), ".fits");
    }
    EXPECT_EQ(files, 1u);
}

} // namespace
