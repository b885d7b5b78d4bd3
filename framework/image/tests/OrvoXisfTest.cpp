// XISF reader and writer. The reader is checked against files that gen_xisf_fixtures.py writes
// from the format's description (every location, sample format, byte order, codec, sub-blocks
// and error text); the writer by round trips and by the exact bytes of a small file.

#include "framework/image/OrvoXisf.h"

#include "framework/image/tests/ImageFixtures.h"
#include "platform/classlib/Exception.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace framework;
namespace fs = std::filesystem;

namespace
{

// A file that cannot be opened gives an empty string rather than an error, so a missing file shows
// up later as a size or content mismatch. Binary mode keeps the CR LF pairs and zero bytes of the
// files as they are.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// std::getline reports no last field when the text ends with the delimiter, so that field is added
// by hand: "a:b:" gives "a", "b" and "". Manifest rows rely on this, because a row without
// keywords ends in a tab and must still count 11 fields. Empty text gives no parts at all.
std::vector<std::string> Split(const std::string& text, char delimiter)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, delimiter))
        parts.push_back(part);
    if (!text.empty() && text.back() == delimiter)
        parts.emplace_back();
    return parts;
}

using orvo::testing::TTempDir;

// Builds the bytes by shifting, lowest first, so the result does not depend on the machine's byte
// order: 4096 (0x1000) becomes 00 10 00 00.
std::string Le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char(v >> (8 * i));
    return s;
}

// Takes width first, while the TDoubleImage constructor takes height first. Samples lie between
// offset - scale and offset + scale and are mostly fractions, so rounding gets exercised. The
// squared y makes neighbouring rows differ by more than a constant shift, which exposes swapped
// rows or axes.
TDoubleImage Plane(int32_t width, int32_t height, double scale, double offset)
{
    TDoubleImage plane(height, width);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            plane[y][x] = offset + scale * std::sin(0.37 * x + 0.11 * y * y);
    return plane;
}

// The data block of a written file: its location attribute says where.
std::string DataBlock(const std::string& file)
{
    // 21 is the length of the searched text, so the substring runs from the first digit to the
    // closing quote. For "4096:8" the two parts are the block's start in the file and its stored
    // length in bytes.
    const size_t at = file.find("location=\"attachment:");
    const std::vector<std::string> parts = Split(file.substr(at + 21, file.find('"', at + 21) - at - 21), ':');
    return file.substr(std::stoul(parts[0]), std::stoul(parts[1]));
}

} // namespace

// ---- the generated fixtures ---------------------------------------------------------------

class XisfFixtures : public ::testing::Test
{
protected:
    // The fixtures are generated once for the whole suite and the tests only read them. The folder
    // is stored in dir_ before the tool runs, so teardown still deletes it when the assertion on
    // the exit code fails.
    static void SetUpTestSuite()
    {
        dir_ = new TTempDir();
        const auto run = orvo::testing::RunTool(
            {orvo::testing::Python(), orvo::testing::SourcePath("framework/image/tests/gen_xisf_fixtures.py"),
             dir_->Path(), ORVO_XISF_LZ4_TOOL},
            {}, 120000);
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    // One row of the manifest. `name` is the common stem of the .xisf file and its .truth file.
    // `expect` is "ok" for a readable file and otherwise the error text, where a final '*' means
    // that only the text before it is compared.
    struct TCase
    {
        std::string name, expect, format, cfa, colorSpace, compression;
        int32_t width = 0, height = 0, channels = 0;
        double sampleMax = 0;
        std::vector<std::string> keywords;
        std::string File() const { return (dir_->Folder() / (name + ".xisf")).string(); }
    };

    static std::vector<TCase> Cases()
    {
        std::vector<TCase> cases;
        std::istringstream manifest(ReadBytes(dir_->Folder() / "manifest.tsv"));
        std::string line;
        while (std::getline(manifest, line))
        {
            // Columns are name, expect, width, height, channels, format, sampleMax, cfa,
            // colorSpace, compression, keywords. A row with another field count is reported and
            // skipped, so the remaining rows still get checked. Rows that expect an error need
            // numeric columns too, since std::stoi and std::stod throw on empty text.
            const std::vector<std::string> f = Split(line, '\t');
            EXPECT_EQ(f.size(), 11u) << line;
            if (f.size() != 11)
                continue;
            TCase c;
            c.name = f[0];
            c.expect = f[1];
            c.format = f[5];
            c.cfa = f[7];
            c.colorSpace = f[8];
            c.compression = f[9];
            c.width = std::stoi(f[2]);
            c.height = std::stoi(f[3]);
            c.channels = std::stoi(f[4]);
            c.sampleMax = std::stod(f[6]);
            // Keywords are separated by the ASCII unit separator, because the tab already divides
            // the columns.
            if (!f[10].empty())
                c.keywords = Split(f[10], '\x1f');
            cases.push_back(c);
        }
        return cases;
    }

    // The truth file holds raw 8-byte doubles in the machine's byte order, all samples of the
    // first plane, then the second and so on. The comparing test walks them with one running index
    // over all planes.
    static std::vector<double> Truth(const TCase& c)
    {
        const std::string bytes = ReadBytes(dir_->Folder() / (c.name + ".truth"));
        std::vector<double> values(bytes.size() / 8);
        std::memcpy(values.data(), bytes.data(), values.size() * 8);
        return values;
    }

    // Used for both the full read and the header read, which must therefore fill these fields
    // alike. The expected format goes through the parser under test, whose names and values
    // TextHelpers checks on their own. A failing ASSERT here leaves only this helper, and the
    // calling test goes on.
    static void ExpectProperties(const TCase& c, const TXisfImage& img)
    {
        EXPECT_EQ(img.Width, c.width);
        EXPECT_EQ(img.Height, c.height);
        EXPECT_EQ(img.Channels, c.channels);
        TXisfSample format{};
        ASSERT_TRUE(ParseXisfSampleFormat(c.format, format));
        EXPECT_EQ(img.SampleFormat, format);
        EXPECT_EQ(img.SampleMax, c.sampleMax);
        EXPECT_EQ(img.CfaPattern, c.cfa);
        EXPECT_EQ(img.ColorSpace, c.colorSpace);
        EXPECT_EQ(img.Compression, c.compression);
        EXPECT_EQ(img.Keywords, c.keywords);
    }

    static TTempDir* dir_;
};

TTempDir* XisfFixtures::dir_ = nullptr;

TEST_F(XisfFixtures, ReadsEveryLocationFormatByteOrderAndCodec)
{
    int readable = 0;
    for (const TCase& c : Cases())
    {
        if (c.expect != "ok")
            continue;
        ++readable;
        SCOPED_TRACE(c.name);
        TXisfImage img;
        std::string err;
        ASSERT_TRUE(ReadXisfImageBlock(c.File(), img, err)) << err;
        EXPECT_TRUE(err.empty());
        ExpectProperties(c, img);
        const std::vector<double> truth = Truth(c);
        ASSERT_EQ(img.Planes.size(), size_t(c.channels));
        // The cast comes first so that the whole product is computed in size_t and cannot overflow
        // int32_t.
        ASSERT_EQ(truth.size(), size_t(c.width) * c.height * c.channels);
        size_t i = 0;
        for (const TDoubleImage& plane : img.Planes)
        {
            ASSERT_EQ(plane.Width(), c.width);
            ASSERT_EQ(plane.Height(), c.height);
            // Samples must be equal to the last bit of value, with no tolerance. The index is
            // advanced inside the comparison, so the failure message subtracts 1 to name the
            // sample that differed.
            for (const double v : plane.Values())
                ASSERT_EQ(v, truth[i++]) << "sample " << i - 1;
        }

        TXisfImage header;
        ASSERT_TRUE(ReadXisfHeader(c.File(), header, err)) << err;
        ExpectProperties(c, header);
        EXPECT_TRUE(header.Planes.empty());
        EXPECT_TRUE(IsXisfFile(c.File()));
    }
    // Guards against a loop that checked nothing: an empty or missing manifest gives no cases, and
    // the test would otherwise pass.
    EXPECT_GE(readable, 40);
}

// A fault of the file gives its bare text; only an exception inside (a read that fails) is
// prefixed with the file's name.
TEST_F(XisfFixtures, RefusesBadFilesWithTheirExactFault)
{
    int refused = 0;
    for (const TCase& c : Cases())
    {
        if (c.expect == "ok")
            continue;
        ++refused;
        SCOPED_TRACE(c.name);
        TXisfImage img;
        std::string err;
        EXPECT_FALSE(ReadXisfImageBlock(c.File(), img, err));
        EXPECT_TRUE(img.Planes.empty());
        const std::string& expected = c.expect;
        // With a final '*' both texts are cut to the length before it. An expectation of "Cannot
        // open*" would compare 11 characters and ignore the rest of the message.
        if (expected.back() == '*')
            EXPECT_EQ(err.substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1)) << err;
        else
            EXPECT_EQ(err, expected);
    }
    EXPECT_GE(refused, 40);
    // Headers that declare up to 2 GB of samples must be refused before that memory is taken.
    rusage usage{};
    // ru_maxrss is the highest value the process has reached so far, in KiB on Linux, so the limit
    // is 400 MiB. It also includes whatever ran earlier in the same process, not just the loop
    // above.
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 400L * 1024) << "peak resident size in KiB";
}

// The header reader gives the bare texts; faults in the data block do not concern it.
TEST_F(XisfFixtures, HeaderReaderStopsAtTheProperties)
{
    // The last three rows are files whose fault is in the data block, so their headers read
    // without error. The geometry in err_too_large is 500,020,000 samples, while the 20000 x 20000
    // image of a later test gets past this check and fails only in its data.
    const struct
    {
        const char* name;
        bool ok;
        const char* err;
    } cases[] = {
        {"err_short", false, "not an XISF 1.0 file"},
        {"err_preamble_cut", false, "Stream read error"},
        {"err_no_image", false, "the XISF file has no image"},
        {"err_too_large", false, "image too large (20000 x 25001 x 1)"},
        {"err_format", false, "unsupported sample format \"Int16\""},
        {"err_limit_short", true, ""},
        {"err_zlib_damaged", true, ""},
        {"err_outside_position", true, ""},
    };
    for (const auto& c : cases)
    {
        TXisfImage img;
        std::string err;
        EXPECT_EQ(ReadXisfHeader((dir_->Folder() / (std::string(c.name) + ".xisf")).string(), img, err), c.ok)
            << c.name;
        EXPECT_EQ(err, c.err) << c.name;
    }
    // The answer rests on the signature, not on a usable header: err_preamble_cut is recognised
    // here although ReadXisfHeader fails on it in the table above. The signature's letter case
    // matters.
    EXPECT_FALSE(IsXisfFile((dir_->Folder() / "err_signature_case.xisf").string()));
    EXPECT_FALSE(IsXisfFile((dir_->Folder() / "err_short.xisf").string()));
    EXPECT_TRUE(IsXisfFile((dir_->Folder() / "err_preamble_cut.xisf").string()));
}

// ---- reader details ------------------------------------------------------------------------

TEST(XisfReader, MissingFileNamesTheFile)
{
    TTempDir dir;
    const std::string missing = (dir.Folder() / "missing.xisf").string();
    EXPECT_FALSE(IsXisfFile(missing));
    EXPECT_FALSE(IsXisfFile(dir.Folder().string())) << "a folder";
    TXisfImage img;
    std::string err;
    EXPECT_FALSE(ReadXisfImageBlock(missing, img, err));
    // rfind with position 0 tests for a prefix, so whatever follows the quoted path may vary. The
    // full reader puts the file's name in front of the message and the header reader does not. The
    // second call must also replace the text left in err by the first.
    EXPECT_EQ(err.rfind("missing.xisf: Cannot open file \"" + missing + "\"", 0), 0u) << err;
    EXPECT_FALSE(ReadXisfHeader(missing, img, err));
    EXPECT_EQ(err.rfind("Cannot open file", 0), 0u) << err;
}

TEST(XisfReader, TextHelpers)
{
    TXisfImage img;
    // The list covers the lookup rules: names match in any case, the first match wins over the
    // later "OBJECT=second", and the value starts after the first '=', so "EXPTIME=30=31" gives
    // "30=31". An entry without '=' yields the same empty text as an empty value.
    img.Keywords = {"NOEQUALS", "Object=M 42", "OBJECT=second", "GAIN=", "EXPTIME=30=31"};
    EXPECT_EQ(XisfPropertyValue(img, "object"), "M 42");
    EXPECT_EQ(XisfPropertyValue(img, "EXPTIME"), "30=31");
    EXPECT_EQ(XisfPropertyValue(img, "GAIN"), "");
    EXPECT_EQ(XisfPropertyValue(img, "NOEQUALS"), "");

    // Text that already looks escaped is escaped again, so "&amp;" becomes "&amp;amp;" and reading
    // it back restores the original characters.
    EXPECT_EQ(XmlEscape("a&b<c>\"d\"&amp;"), "a&amp;b&lt;c&gt;&quot;d&quot;&amp;amp;");
    // White space between digits is skipped, and a last digit without a partner is dropped instead
    // of becoming a byte.
    EXPECT_EQ(HexToBytes("0a Ff\n1"), (std::vector<uint8_t>{0x0A, 0xFF}));
    // Base64 text is accepted without its '=' padding: six characters give four bytes here.
    EXPECT_EQ(DecodeXisfInline("AAEC/w", "base64"), (std::vector<uint8_t>{0x00, 0x01, 0x02, 0xFF}));
    EXPECT_EQ(DecodeXisfInline(" AAEC\r\n/w==", ""), (std::vector<uint8_t>{0x00, 0x01, 0x02, 0xFF}));
    EXPECT_EQ(DecodeXisfInline("0001", "HEX"), (std::vector<uint8_t>{0x00, 0x01}));

    EXPECT_EQ(XisfStrToFloat(" 2.5 ", 7), 2.5);
    // The fallback is returned for a decimal comma as well as for empty text, while blanks around
    // a number are allowed.
    EXPECT_EQ(XisfStrToFloat("2,5", 7), 7);
    EXPECT_EQ(XisfStrToFloat("", -1), -1);

    const struct
    {
        TXisfSample format;
        const char* name;
        int32_t size;
    } formats[] = {{TXisfSample::xsUInt8, "UInt8", 1},
                   {TXisfSample::xsUInt16, "UInt16", 2},
                   {TXisfSample::xsUInt32, "UInt32", 4},
                   {TXisfSample::xsFloat32, "Float32", 4},
                   {TXisfSample::xsFloat64, "Float64", 8}};
    for (const auto& f : formats)
    {
        TXisfSample parsed{};
        EXPECT_TRUE(ParseXisfSampleFormat(f.name, parsed));
        EXPECT_EQ(parsed, f.format);
        EXPECT_EQ(XisfSampleSize(f.format), f.size);
    }
    // Fixed attribute values are compared ignoring ASCII case.
    TXisfSample parsed{};
    EXPECT_TRUE(ParseXisfSampleFormat("float32", parsed));
    EXPECT_EQ(parsed, TXisfSample::xsFloat32);
    EXPECT_TRUE(ParseXisfSampleFormat("UINT8", parsed));
    EXPECT_EQ(parsed, TXisfSample::xsUInt8);
    EXPECT_FALSE(ParseXisfSampleFormat("Int8", parsed));
    // Unlike the number parser, the format parser does not trim blanks.
    EXPECT_FALSE(ParseXisfSampleFormat("UInt16 ", parsed));
}

// ---- writer --------------------------------------------------------------------------------

// The 2 x 2 UInt16 example: header block padded to 4096 bytes, then the 8 data bytes.
TEST(XisfWriter, SmallUInt16FileHasTheExactLayout)
{
    TTempDir dir;
    const fs::path file = dir.Folder() / "small.xisf";
    TDoubleImage plane(2, 2);
    plane[0][0] = 1;
    plane[0][1] = 2;
    plane[1][0] = 258;
    plane[1][1] = 65535;
    TXisfWriteOptions options = DefaultXisfWriteOptions();
    options.Sample = TXisfSample::xsUInt16;
    std::vector<TDoubleImage> planes;
    planes.push_back(plane.Clone());
    WriteXisfFile(file.string(), planes, options, {});

    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                               "<xisf version=\"1.0\" xmlns=\"http://www.pixinsight.com/xisf\">\r\n"
                               "<Image geometry=\"2:2:1\" sampleFormat=\"UInt16\" colorSpace=\"Gray\" "
                               "location=\"attachment:4096:8\">\r\n"
                               "</Image>\r\n"
                               "</xisf>\r\n";
    // The preamble is 16 bytes: the 8-byte signature, the header's length and a zero field. The
    // length counts the XML text alone, without the preamble or the zero padding that follows.
    std::string expected = "XISF0100" + Le32(uint32_t(header.size())) + Le32(0) + header;
    expected.resize(4096, '\0');
    // The count of 8 is needed because the literal contains zero bytes, at which a plain C string
    // would end. 258 is 0x0102 and appears as 02 01, which pins the little-endian order.
    expected += std::string("\x01\x00\x02\x00\x02\x01\xFF\xFF", 8);
    const std::string written = ReadBytes(file);
    EXPECT_EQ(written.size(), 4096u + 8u);
    EXPECT_EQ(written, expected);
}

TEST(XisfWriter, EveryFormatAndCodecReadsBackExactly)
{
    TTempDir dir;
    std::vector<TDoubleImage> planes;
    // Each plane has 37 * 23 = 851 samples, 2553 in all, so the uncompressed sizes below are 5106
    // bytes for UInt16 and 10212 for Float32. The second plane rounds to 0 or 1 as UInt16, and the
    // third runs from about -1050 to 950, so its negative samples exercise the lower clamp.
    planes.push_back(Plane(37, 23, 20000, 30000));
    planes.push_back(Plane(37, 23, 0.25, 0.5));
    planes.push_back(Plane(37, 23, 1000, -50));
    planes[0][0][0] = 2.5; // ties to even
    planes[0][0][1] = 3.5;
    planes[0][0][2] = -1;    // clamped
    planes[0][0][3] = 70000; // clamped
    planes[0][0][4] = std::numeric_limits<double>::quiet_NaN();

    // The attribute reads codec, "+sh" when shuffled, uncompressed size and, when shuffled, the
    // item size. Shuffling without a codec leaves no trace, as the first row shows. The Float64
    // row expects 2553 * 4 bytes, not 2553 * 8.
    const struct
    {
        TXisfSample sample;
        TXisfCodec codec;
        bool shuffle;
        const char* compression;
    } cases[] = {
        {TXisfSample::xsUInt16, TXisfCodec::xcNone, true, ""},
        {TXisfSample::xsUInt16, TXisfCodec::xcZlib, false, "zlib:5106"},
        {TXisfSample::xsUInt16, TXisfCodec::xcZlib, true, "zlib+sh:5106:2"},
        {TXisfSample::xsUInt16, TXisfCodec::xcLz4, false, "lz4:5106"},
        {TXisfSample::xsUInt16, TXisfCodec::xcLz4Hc, true, "lz4hc+sh:5106:2"},
        {TXisfSample::xsFloat32, TXisfCodec::xcNone, false, ""},
        {TXisfSample::xsFloat32, TXisfCodec::xcZlib, true, "zlib+sh:10212:4"},
        {TXisfSample::xsFloat32, TXisfCodec::xcLz4, true, "lz4+sh:10212:4"},
        {TXisfSample::xsFloat32, TXisfCodec::xcLz4Hc, false, "lz4hc:10212"},
        {TXisfSample::xsFloat64, TXisfCodec::xcLz4, false, "lz4:10212"}, // written as Float32
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.compression);
        const std::string file = (dir.Folder() / "out.xisf").string();
        TXisfWriteOptions options{c.sample, c.codec, c.shuffle, "GRBG"};
        WriteXisfFile(file, planes, options, {"EXPTIME=12.5", "OBJECT=M 42"});
        TXisfImage img;
        std::string err;
        ASSERT_TRUE(ReadXisfImageBlock(file, img, err)) << err;
        const bool uint16 = c.sample == TXisfSample::xsUInt16;
        EXPECT_EQ(img.SampleFormat, uint16 ? TXisfSample::xsUInt16 : TXisfSample::xsFloat32);
        EXPECT_EQ(img.ColorSpace, "RGB");
        EXPECT_EQ(img.Compression, c.compression);
        EXPECT_EQ(img.CfaPattern, "GRBG");
        EXPECT_EQ(img.Keywords, (std::vector<std::string>{"EXPTIME=12.5", "OBJECT=M 42"}));
        EXPECT_EQ(img.SampleMax, uint16 ? 65535.0 : 0.0) << "ADU data carries no full scale";
        ASSERT_EQ(img.Planes.size(), 3u);
        for (size_t p = 0; p < 3; ++p)
        {
            for (size_t i = 0; i < planes[p].Size(); ++i)
            {
                const double v = planes[p].Values()[i];
                double expected = 0;
                // NaN has to be handled before std::clamp, which would pass it through.
                // std::nearbyint rounds halves to even in the default rounding mode.
                if (uint16)
                    expected = std::isnan(v) ? 0 : std::clamp(std::nearbyint(v), 0.0, 65535.0);
                else
                    expected = double(float(v));
                const double got = img.Planes[p].Values()[i];
                // NaN never equals itself, so ASSERT_EQ would fail even on a correct result.
                if (std::isnan(expected))
                    ASSERT_TRUE(std::isnan(got)) << "plane " << p << " sample " << i;
                else
                    ASSERT_EQ(got, expected) << "plane " << p << " sample " << i;
            }
        }
        // The special samples are checked again against fixed numbers, so a mistake in the formula
        // above cannot hide the same mistake in the writer.
        if (uint16)
        {
            EXPECT_EQ(img.Planes[0][0][0], 2);
            EXPECT_EQ(img.Planes[0][0][1], 4);
            EXPECT_EQ(img.Planes[0][0][2], 0);
            EXPECT_EQ(img.Planes[0][0][3], 65535);
            EXPECT_EQ(img.Planes[0][0][4], 0);
        }
    }
}

// Float32 files said "0:1" whatever they held, so ADU data read back as saturated everywhere.
TEST(XisfWriter, Float32BoundsFollowTheData)
{
    TTempDir dir;
    const std::string file = (dir.Folder() / "f.xisf").string();
    // By scale and offset, the three planes lie within 0 to 1, 9000 to 15000, and -0.1 to 0.9. The
    // last shows that a minimum just below zero is enough to drop the bounds. The reader then
    // reports a SampleMax of 0, meaning that no full scale is known.
    const struct
    {
        const char* what;
        double scale, offset;
        bool bounds01;
    } cases[] = {
        {"normalised data", 0.5, 0.5, true},
        {"ADU data", 3000, 12000, false},
        {"slightly negative", 0.5, 0.4, false},
    };
    for (const auto& c : cases)
    {
        std::vector<TDoubleImage> planes;
        planes.push_back(Plane(20, 20, c.scale, c.offset));
        WriteXisfFile(file, planes, DefaultXisfWriteOptions(), {});
        const std::string bytes = ReadBytes(file);
        EXPECT_EQ(bytes.find("bounds=\"0:1\"") != std::string::npos, c.bounds01) << c.what;
        TXisfImage img;
        std::string err;
        ASSERT_TRUE(ReadXisfImageBlock(file, img, err)) << err;
        EXPECT_EQ(img.SampleMax, c.bounds01 ? 1.0 : 0.0) << c.what;
        for (size_t i = 0; i < planes[0].Size(); ++i)
            ASSERT_EQ(img.Planes[0].Values()[i], double(float(planes[0].Values()[i]))) << c.what;
    }
}

TEST(XisfWriter, Lz4HcWritesTheSameDataAsLz4)
{
    TTempDir dir;
    std::vector<TDoubleImage> planes;
    planes.push_back(Plane(64, 40, 20000, 30000));
    TXisfWriteOptions options{TXisfSample::xsUInt16, TXisfCodec::xcLz4, true, ""};
    WriteXisfFile((dir.Folder() / "a.xisf").string(), planes, options, {});
    options.Codec = TXisfCodec::xcLz4Hc;
    WriteXisfFile((dir.Folder() / "b.xisf").string(), planes, options, {});
    const std::string a = ReadBytes(dir.Folder() / "a.xisf");
    const std::string b = ReadBytes(dir.Folder() / "b.xisf");
    // Only the data blocks are compared, since the headers differ in the codec name. The
    // uncompressed size is 64 * 40 * 2 = 5120 bytes, and a block smaller than that shows that
    // compression took place.
    EXPECT_EQ(DataBlock(a), DataBlock(b));
    EXPECT_NE(b.find("compression=\"lz4hc+sh:5120:2\""), std::string::npos);
    EXPECT_LT(DataBlock(a).size(), 5120u);
}

TEST(XisfWriter, KeywordsAreEscapedAndALongHeaderMovesTheData)
{
    TTempDir dir;
    const std::string file = (dir.Folder() / "k.xisf").string();
    std::vector<TDoubleImage> planes;
    planes.push_back(Plane(16, 16, 100, 200));
    // Covers a name and value with blanks to trim, an entry without '=' that is dropped, an entry
    // with an empty name and one with an empty value. The last two are kept, so 3 of these 4 and
    // the 120 history lines give the 123 keywords expected after reading.
    std::vector<std::string> keywords = {" NOTE = a<b & \"c\" > d ", "no equals sign", "=orphan", "X="};
    for (int i = 0; i < 120; ++i)
        keywords.push_back("HISTORY" + std::to_string(i) + "=step " + std::to_string(i) + " of a long history");
    TXisfWriteOptions options{TXisfSample::xsUInt16, TXisfCodec::xcZlib, false, "rg<gb"};
    WriteXisfFile(file, planes, options, keywords);

    const std::string bytes = ReadBytes(file);
    EXPECT_NE(bytes.find("<FITSKeyword name=\"NOTE\" value=\"a&lt;b &amp; &quot;c&quot; &gt; d\" comment=\"\"/>\r\n"),
              std::string::npos);
    EXPECT_NE(bytes.find("<FITSKeyword name=\"\" value=\"orphan\" comment=\"\"/>"), std::string::npos);
    EXPECT_NE(bytes.find("<ColorFilterArray pattern=\"rg&lt;gb\" width=\"2\" height=\"2\"/>"), std::string::npos);
    EXPECT_EQ(bytes.find("no equals sign"), std::string::npos);
    uint32_t headerLength = 0;
    std::memcpy(&headerLength, bytes.data() + 8, 4);
    ASSERT_GT(headerLength + 16, 4096u);
    // Rounds the end of the header, preamble included, up to a multiple of 4096. A header of 5000
    // bytes ends at 5016 and puts the data at 8192; one ending exactly at 4096 would add no
    // further padding.
    const size_t position = (headerLength + 16 + 4095) / 4096 * 4096;
    EXPECT_NE(bytes.find("location=\"attachment:" + std::to_string(position) + ":"), std::string::npos);
    EXPECT_TRUE(std::all_of(bytes.begin() + 16 + headerLength, bytes.begin() + std::ptrdiff_t(position),
                            [](char ch) { return ch == '\0'; }));

    TXisfImage img;
    std::string err;
    ASSERT_TRUE(ReadXisfImageBlock(file, img, err)) << err;
    ASSERT_EQ(img.Keywords.size(), 123u);
    EXPECT_EQ(img.Keywords[0], "NOTE=a<b & \"c\" > d");
    EXPECT_EQ(img.Keywords[1], "=orphan");
    EXPECT_EQ(img.Keywords[2], "X=");
    // The pattern is stored as given, in lower case and escaped, and the reader returns it
    // unescaped and in upper case.
    EXPECT_EQ(img.CfaPattern, "RG<GB");
    EXPECT_EQ(img.Planes[0][3][4], std::nearbyint(planes[0][3][4]));
}

TEST(XisfWriter, RaisesOnBadPlanesAndFileErrors)
{
    TTempDir dir;
    const std::string file = (dir.Folder() / "w.xisf").string();
    // Turns the raised exception into its text so that each fault is a single comparison. A write
    // that raises nothing gives "(no exception)", which matches no expectation. Exceptions of
    // other types leave the lambda and fail the test.
    const auto message = [&](const std::vector<TDoubleImage>& planes, const std::string& name) -> std::string
    {
        try
        {
            WriteXisfFile(name, planes, DefaultXisfWriteOptions(), {});
        }
        catch (const platform::Exception& e)
        {
            return e.what();
        }
        return "(no exception)";
    };
    EXPECT_EQ(message({}, file), "no image planes");
    std::vector<TDoubleImage> mixed;
    mixed.push_back(Plane(8, 8, 1, 0));
    mixed.push_back(Plane(8, 7, 1, 0));
    EXPECT_EQ(message(mixed, file), "image planes differ in size");
    // The vector holds one default-constructed image, so the list itself is not empty and the
    // fault must be found in the plane.
    std::vector<TDoubleImage> empty(1);
    EXPECT_EQ(message(empty, file), "empty image plane");
    std::vector<TDoubleImage> one;
    one.push_back(Plane(8, 8, 1, 0));
    const std::string folderless = (dir.Folder() / "no" / "such" / "folder.xisf").string();
    EXPECT_EQ(message(one, folderless).rfind("Cannot create file \"" + folderless + "\"", 0), 0u);
}

// ---- hostile blocks and interrupted writes ---------------------------------------------------

namespace
{

// A one-image file with a hand-made header: `attributes` of the Image element, the data block
// attached at 4096.
std::string HandMadeXisf(const std::string& attributes, const std::string& data)
{
    // The attributes go in unescaped and unchecked, so they can declare sizes that the data does
    // not have, while the location always carries the data's real length. The header must stay
    // within 4080 bytes, because the resize to 4096 would otherwise cut it.
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xisf version=\"1.0\" "
                               "xmlns=\"http://www.pixinsight.com/xisf\"><Image " +
                               attributes + " location=\"attachment:4096:" + std::to_string(data.size()) +
                               "\"/></xisf>";
    std::string file = "XISF0100" + Le32(uint32_t(header.size())) + Le32(0) + header;
    file.resize(4096, '\0');
    return file + data;
}

std::string Deflated(const std::string& raw)
{
    // `length` goes in as the room available, the worst case for this input, and comes out as the
    // bytes used, to which the string is then cut.
    uLongf length = compressBound(uLong(raw.size()));
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 9);
    out.resize(length);
    return out;
}

} // namespace

// A small file that declares a 400 MB block its data cannot fill is refused for what it holds:
// the output grows with the inflated data, and an LZ4 block is measured before it is decoded.
TEST(XisfReader, ADamagedBlockCostsWhatItHoldsNotWhatItDeclares)
{
    TTempDir dir;
    constexpr uint32_t kDeclared = 400000000;
    // zlib: 1 MiB of zeros, then enough stray bytes that the codec's ratio allows the declared size.
    const std::string zlibData = Deflated(std::string(1 << 20, '\0')) + std::string(400000, '\x5a');
    // LZ4: one literal and one long match that ends 95 bytes short of the declared size.
    std::string lz4Data = std::string("\x1f\x00\x01\x00", 4) + std::string(1568627, '\xff') + std::string(1, '\0');
    const struct
    {
        const char* codec;
        const std::string& data;
        const char* fault;
    } cases[] = {{"zlib", zlibData, "zlib data damaged"}, {"lz4", lz4Data, "LZ4 data damaged"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.codec);
        const std::string file = (dir.Folder() / (std::string(c.codec) + ".xisf")).string();
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before it is read.
        std::ofstream(file, std::ios::binary)
            << HandMadeXisf("geometry=\"20000:20000:1\" sampleFormat=\"UInt8\" "
                            "compression=\"" +
                                std::string(c.codec) + ":" + std::to_string(kDeclared) + "\"",
                            c.data);
        // Each codec gets its own child, so the peak measured is that of a single read. The
        // lambda's result becomes the exit code, with 0 only if the read is refused with the
        // expected text.
        const test::TChildRun run = test::RunInChild(
            [&]
            {
                TXisfImage img;
                std::string err;
                return !ReadXisfImageBlock(file, img, err) && err == c.fault ? 0 : 1;
            });
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_LT(run.PeakMiB, 100) << "peak resident size";
    }
}

// A full disk (a file-size limit) or a writer killed at any moment leaves the old master or the
// complete new one, never a cut file.
TEST(XisfWriter, AFailedOrKilledWriteLeavesTheOldFileOrTheNewOne)
{
    TTempDir dir;
    const std::string target = (dir.Folder() / "master.xisf").string();
    std::vector<TDoubleImage> small, large;
    small.push_back(Plane(16, 16, 1, 0));
    large.push_back(Plane(160, 125, 1, 0)); // 80 000 bytes of Float32
    WriteXisfFile(target, small, DefaultXisfWriteOptions(), {"OBJECT='old'"});
    const std::string old = ReadBytes(target);

    const test::TChildRun limited = test::RunInChild(
        [&]
        {
            // By default SIGXFSZ ends the process. When it is ignored, a write past the limit
            // fails with an error that the writer can report as an exception.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{20000, 20000};
            // The limit is set in the child because it applies to the whole process and would
            // affect the parent's later writes. At 20,000 bytes it stops the 80,000-byte image
            // partway through.
            setrlimit(RLIMIT_FSIZE, &limit);
            try
            {
                WriteXisfFile(target, large, DefaultXisfWriteOptions(), {});
            }
            catch (const platform::Exception&)
            {
                return 0;
            }
            return 1;
        });
    EXPECT_EQ(limited.ExitCode, 0) << "the write under a 20000-byte limit must raise";
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing two whole binary files.
    EXPECT_TRUE(ReadBytes(target) == old) << "the old master must stay as it was";

    const std::string newer = (dir.Folder() / "newer.xisf").string();
    // Written with the same planes, options and keywords as the child's loop below, so its bytes
    // are the reference for a finished write. This needs the writer to produce the same bytes each
    // time.
    WriteXisfFile(newer, large, DefaultXisfWriteOptions(), {"OBJECT='old'"});
    const std::string complete = ReadBytes(newer);
    for (int round = 0; round < 12; ++round)
    {
        // Empties the stdio buffers before the fork, so the child holds no copy of pending output
        // that it could print a second time.
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            // The child keeps rewriting the target until it is killed, so the signal can land at
            // any stage of a write.
            for (;;)
                WriteXisfFile(target, large, DefaultXisfWriteOptions(), {"OBJECT='old'"});
        }
        // The wait grows from 1,000 to 17,500 microseconds over the 12 rounds, which spreads the
        // kills over different moments. SIGKILL cannot be caught, so the writer gets no chance to
        // clean up.
        usleep(useconds_t(1000 + 1500 * round));
        kill(pid, SIGKILL);
        // Waits until the child is really gone, so nothing can change the target while it is read,
        // and no zombie process remains.
        waitpid(pid, nullptr, 0);
        const std::string now = ReadBytes(target);
        // The old content may survive the early rounds. Once a write has completed, later rounds
        // can find only the complete new file, because nothing restores the old one.
        EXPECT_TRUE(now == old || now == complete) << "round " << round << ": " << now.size() << " bytes";
        TXisfImage img;
        std::string err;
        EXPECT_TRUE(ReadXisfImageBlock(target, img, err)) << err;
    }
}
