// FITS reading. The files come from make_fits_fixtures.py (astropy for the valid ones, raw bytes for
// the damaged ones), generated once per build folder; each reads back to the generator's samples
// and header values, and every damaged file gives its exact message. Card-level rules are checked
// on headers built in memory.

#include "framework/image/FitsSimple.h"

#include "framework/image/OrvoDebayer.h"
#include "framework/image/tests/FitsTestTools.h"
#include "platform/classlib/Exception.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>

namespace framework
{
namespace
{

namespace fs = std::filesystem;
using fitstest::PlanesFrom;
using fitstest::ReadDoubles;

// --- the generated fixtures ---

// The fixture folder of this generator version below the build folder.
std::string FixtureDir()
{
    // Called again for each path that is built, which relies on the same folder coming back every
    // time.
    return orvo::testing::GeneratedDir("framework/image/tests/make_fits_fixtures.py");
}

std::string Fixture(const std::string& name)
{
    return FixtureDir() + "/" + name + ".fits";
}

struct TFixture
{
    // Base name shared by the .fits file, its .expect.txt and its .f64 samples.
    std::string Name;
    bool Verify = false;
    // Keys begin with the reader they belong to: "plane.", "colour." or "info.". An error key
    // holds the exact message expected; without one the reader must succeed.
    std::map<std::string, std::string> Expect;
    const std::string* Find(const std::string& key) const
    {
        // The pointer leads into the map and stays valid as long as the fixture itself; null means
        // that the key was not given.
        const auto it = Expect.find(key);
        return it == Expect.end() ? nullptr : &it->second;
    }
};

std::vector<TFixture> Fixtures()
{
    std::vector<TFixture> list;
    std::ifstream in(FixtureDir() + "/fixtures.txt");
    TFixture f;
    int verify = 0;
    // Stops at the first line that is not a name and a number. A missing list gives no fixtures,
    // which the count check in the first fixture test reports.
    while (in >> f.Name >> verify)
    {
        f.Verify = verify == 1;
        // f is reused for each line, so the previous fixture's keys must be removed or they would
        // leak into this one.
        f.Expect.clear();
        std::ifstream e(FixtureDir() + "/" + f.Name + ".expect.txt");
        std::string line;
        while (std::getline(e, line))
        {
            // Splits at the first equals sign only, because values may contain one:
            // "colour.error=Interleaved RGB requires NAXIS1=3." keeps its message whole.
            const size_t eq = line.find('=');
            f.Expect[line.substr(0, eq)] = line.substr(eq + 1);
        }
        list.push_back(f);
    }
    return list;
}

// --- comparing ---

// The header fields as name and value; numbers are compared as numbers, texts exactly.
struct TField
{
    std::string Name;
    // Decides which of the two values below counts; the other keeps an empty or zero filler.
    bool IsText = false;
    std::string Text;
    double Number = 0.0;
};

// The names must match the keys of the expectation files after their prefix, since ExpectFields
// looks each one up and fails when it is absent.
std::vector<TField> HeaderFields(const TFitsHeader& h)
{
    const auto num = [](const char* n, double v) { return TField{n, false, "", v}; };
    const auto text = [](const char* n, const std::string& v) { return TField{n, true, v, 0.0}; };
    return {num("BitPix", h.BitPix),      num("NAxis", h.NAxis),
            num("NAxis1", h.NAxis1),      num("NAxis2", h.NAxis2),
            num("NAxis3", h.NAxis3),      num("BScale", h.BScale),
            num("BZero", h.BZero),        text("ObjectName", h.ObjectName),
            text("DateObs", h.DateObs),   text("Filter", h.Filter),
            text("BayerPat", h.BayerPat), num("XBinning", h.XBinning),
            num("YBinning", h.YBinning),  num("XPixSz", h.XPixSz),
            num("YPixSz", h.YPixSz),      text("RowOrder", h.RowOrder),
            num("Exposure", h.Exposure),  num("HasBlank", h.HasBlank),
            num("Blank", double(h.Blank))};
}

// Indexed by the numeric value of TFitsColorLayout, so the order must follow the enumeration.
// ParseOptions uses the same table in the other direction.
const char* const kLayoutNames[] = {"fclAuto", "fclMono", "fclRGBPlanes", "fclRGBInterleaved", "fclBayer"};

std::vector<TField> InfoFields(const TFitsColorInfo& i)
{
    const auto num = [](const char* n, double v) { return TField{n, false, "", v}; };
    const auto text = [](const char* n, const std::string& v) { return TField{n, true, v, 0.0}; };
    return {text("Layout", kLayoutNames[int(i.Layout)]),
            num("Width", i.Width),
            num("Height", i.Height),
            num("Planes", i.Planes),
            text("BayerPattern", i.BayerPattern),
            text("CType3", i.CType3),
            text("RowOrder", i.RowOrder),
            num("BayerXOffset", i.BayerXOffset),
            num("BayerYOffset", i.BayerYOffset)};
}

// Driven by the fields the code returns, so a new entry in HeaderFields or InfoFields needs a key
// in every fixture that loads. The assertion leaves only this helper; the calling test goes on.
void ExpectFields(const TFixture& f, const std::string& prefix, const std::vector<TField>& fields)
{
    for (const TField& field : fields)
    {
        const std::string* expected = f.Find(prefix + field.Name);
        ASSERT_NE(expected, nullptr) << f.Name << ": no " << prefix << field.Name;
        if (field.IsText)
            EXPECT_EQ(field.Text, *expected) << f.Name << " " << prefix << field.Name;
        else
            EXPECT_EQ(field.Number, std::stod(*expected)) << f.Name << " " << prefix << field.Name;
    }
}

// Asserts on the first difference, so a wrong plane gives one message and not one for each pixel.
// The comparison is exact, and a NaN sample would never match.
void ExpectPlane(const TDoubleImage& got, const TDoubleImage& want, const std::string& what)
{
    ASSERT_EQ(got.Width(), want.Width()) << what;
    ASSERT_EQ(got.Height(), want.Height()) << what;
    for (int32_t y = 0; y < want.Height(); ++y)
        for (int32_t x = 0; x < want.Width(); ++x)
            ASSERT_EQ(got[y][x], want[y][x]) << what << " at " << x << "," << y;
}

std::vector<TDoubleImage> ExpectedPlanes(const TFixture& f, const std::string& reader, int32_t w, int32_t h,
                                         int32_t count)
{
    // The samples lie beside the fixture, one file per reader, such as "bitpix16.plane.f64".
    return PlanesFrom(ReadDoubles(FixtureDir() + "/" + f.Name + "." + reader + ".f64"), w, h, count);
}

// The message of the exception a call raises; empty when it returns.
template <class Call> std::string ErrorOf(Call call)
{
    // Lets one comparison cover both outcomes: an expected empty text demands success, any other
    // text demands a failure with just that message. Exceptions not derived from std::exception
    // pass through.
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

// Reads layout, pattern and the two offsets, as in "fclBayer,RGGB,1,0". The pattern may be empty,
// but both offsets must be there, because std::stoi throws on an empty text. An unknown layout
// name leaves the default.
TFitsColorOptions ParseOptions(const std::string& text)
{
    std::istringstream in(text);
    std::string layout, pattern, xOff, yOff;
    std::getline(in, layout, ',');
    std::getline(in, pattern, ',');
    std::getline(in, xOff, ',');
    std::getline(in, yOff, ',');
    TFitsColorOptions o;
    for (int i = 0; i < 5; ++i)
        if (layout == kLayoutNames[i])
            o.Layout = TFitsColorLayout(i);
    o.BayerPattern = pattern;
    o.BayerXOffset = std::stoi(xOff);
    o.BayerYOffset = std::stoi(yOff);
    return o;
}

// --- fixtures ---

TEST(FitsSimpleFixtures, PlaneReaderGivesTheStoredSamplesOrTheExactMessage)
{
    const std::vector<TFixture> fixtures = Fixtures();
    // An empty or shortened list would let the loops over it pass without testing much.
    ASSERT_GT(fixtures.size(), 40u);
    for (const TFixture& f : fixtures)
    {
        SCOPED_TRACE(f.Name);
        // The value "skip" excludes a fixture from the plane and row readers; the colour test
        // still runs it.
        const std::string* error = f.Find("plane.error");
        if (error && *error == "skip")
            continue;
        TDoubleImage plane;
        TFitsHeader h;
        // The loader returns true or throws, so the inner check guards the return value and the
        // outer one the message.
        EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(LoadFitsPlane(Fixture(f.Name), plane, h)); }), error ? *error : "");
        if (error)
            continue;
        ExpectFields(f, "plane.", HeaderFields(h));
        ExpectPlane(plane, ExpectedPlanes(f, "plane", h.NAxis1, h.NAxis2, 1)[0], f.Name + " plane");
    }
}

// The row reader gives the plane reader's rows (block by block, in any order) or its message.
TEST(FitsSimpleFixtures, RowReaderGivesThePlaneReadersRowsOrItsMessage)
{
    for (const TFixture& f : Fixtures())
    {
        SCOPED_TRACE(f.Name);
        const std::string* error = f.Find("plane.error");
        if (error && *error == "skip")
            continue;
        std::unique_ptr<TFitsPlaneRows> rows;
        // The constructor raises the header and size errors, so they must come before any row is
        // read. The pointer lets the object outlive the lambda.
        EXPECT_EQ(ErrorOf([&] { rows = std::make_unique<TFitsPlaneRows>(Fixture(f.Name)); }), error ? *error : "");
        if (error)
            continue;
        ASSERT_TRUE(rows);
        const int32_t w = rows->Width(), h = rows->Height();
        const std::vector<TDoubleImage> want = ExpectedPlanes(f, "plane", w, h, 1);
        TDoubleImage got;
        // Filled with -1 so that a row the reader leaves out stands out in the comparison.
        NewDoubleImage(got, w, h, -1.0);
        std::vector<uint8_t> bytes;
        // Blocks of 3 rows from the bottom up, the last one (at the top) short.
        for (int32_t last = h - 1; last >= 0; last -= 3)
        {
            // With 7 rows the blocks are rows 4 to 6, then 1 to 3, then row 0 alone.
            const int32_t first = std::max(0, last - 2);
            // The byte buffer is passed to each call again, so the reader has to cope with the
            // contents and size left by the previous block.
            rows->ReadRows(first, last - first + 1, got[first], size_t(w), bytes);
        }
        ExpectPlane(got, want[0], f.Name + " rows");
        // Row h - 1 exists but the one after it does not, so the request must fail rather than
        // return one row.
        EXPECT_EQ(ErrorOf([&] { rows->ReadRows(h - 1, 2, got[0], size_t(w), bytes); }), "Unexpected end of FITS data.");
    }
}

TEST(FitsSimpleFixtures, ColourReaderGivesThePlanesOrTheExactMessage)
{
    for (const TFixture& f : Fixtures())
    {
        SCOPED_TRACE(f.Name);
        const std::string* error = f.Find("colour.error");
        TFitsRGBImage rgb;
        TFitsHeader h;
        TFitsColorInfo info;
        // The options are parsed before the decode, so every fixture has to give them, the damaged
        // ones included.
        const TFitsColorOptions options = ParseOptions(*f.Find("colour.options"));
        EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(DecodeFitsColour(Fixture(f.Name), rgb, h, info, options)); }),
                  error ? *error : "");
        if (error)
            continue;
        ExpectFields(f, "colour.", HeaderFields(h));
        ExpectFields(f, "info.", InfoFields(info));
        // Three planes are expected whatever the layout of the file.
        const std::vector<TDoubleImage> want = ExpectedPlanes(f, "colour", h.NAxis1, h.NAxis2, 3);
        ExpectPlane(rgb.Red, want[0], f.Name + " red");
        ExpectPlane(rgb.Green, want[1], f.Name + " green");
        ExpectPlane(rgb.Blue, want[2], f.Name + " blue");
    }
}

TEST(FitsSimpleFixtures, FitsverifyAcceptsEveryValidFixture)
{
    int32_t checked = 0;
    for (const TFixture& f : Fixtures())
    {
        if (!f.Verify)
            continue;
        // An outside judge of the fixtures: if the generator wrote an invalid file, the readers
        // would be tested against the wrong thing.
        EXPECT_EQ(fitstest::Run({"fitsverify", "-q", Fixture(f.Name)}, 60), 0) << f.Name;
        ++checked;
    }
    // Makes sure that the flags were really set and the loop did not skip everything.
    EXPECT_GT(checked, 20);
}

TEST(FitsSimpleFixtures, HeaderOf36CardsSkipsNoPaddingAnd37CardsSkip2800Bytes)
{
    // 36 cards of 80 bytes fill one block of 2880 exactly. A 37th makes 2960 bytes, so the data
    // start at 5760 after 2800 bytes of padding.
    for (const auto& [name, dataStart] : {std::pair{"header-36", 2880}, std::pair{"header-37", 5760}})
    {
        std::ifstream tolerant(Fixture(name), std::ios::binary);
        TFitsHeader h;
        ASSERT_TRUE(ReadFitsHeader(tolerant, h));
        // The stream has to stop at the first data byte, because reading single samples goes on
        // from the current position.
        EXPECT_EQ(tolerant.tellg(), dataStart) << name;

        std::ifstream strict(Fixture(name), std::ios::binary);
        TFitsColorInfo info;
        ParseFitsHeaderStream(strict, h, info);
        EXPECT_EQ(strict.tellg(), dataStart) << name;
    }
}

TEST(FitsSimpleFixtures, ColourOptionsForceLayoutsPatternsAndOffsets)
{
    // Returns the message, empty on success; the image and the layout details come back through
    // the references.
    const auto decode = [](const std::string& name, TFitsColorOptions o, TFitsRGBImage& rgb, TFitsColorInfo& info)
    {
        TFitsHeader h;
        return ErrorOf([&] { DecodeFitsColour(Fixture(name), rgb, h, info, o); });
    };
    // A forced layout must still fit the shape of the file and is refused with a message of its
    // own. A pattern of three letters counts as unsupported, and a number outside the enumeration
    // is caught as well.
    const struct
    {
        const char* file;
        TFitsColorLayout layout;
        const char* pattern;
        const char* message;
    } failures[] = {
        {"bitpix16", TFitsColorLayout::fclRGBPlanes, "", "Planar RGB requires NAXIS3 >= 3."},
        {"naxis3-2", TFitsColorLayout::fclRGBPlanes, "", "Planar RGB requires NAXIS3 >= 3."},
        {"bitpix16", TFitsColorLayout::fclRGBInterleaved, "", "Interleaved RGB requires NAXIS1=3."},
        {"planar-rgb", TFitsColorLayout::fclBayer, "RGGB", "Bayer requires a single image plane."},
        {"bitpix16", TFitsColorLayout::fclBayer, "", "Missing or unsupported Bayer pattern."},
        {"bitpix16", TFitsColorLayout::fclBayer, "RGB", "Missing or unsupported Bayer pattern."},
        {"bitpix16", TFitsColorLayout(17), "", "Invalid FITS color layout."},
    };
    for (const auto& c : failures)
    {
        TFitsRGBImage rgb;
        TFitsColorInfo info;
        EXPECT_EQ(decode(c.file, {c.layout, c.pattern, 0, 0}, rgb, info), c.message) << c.file;
    }

    // A forced mosaic with the options' pattern (trimmed, upper-cased) on a single plane of NAXIS = 3,
    // and the options' offsets combined with the file's by exclusive or.
    const struct
    {
        const char* file;
        TFitsColorOptions options;
        const char* pattern;
        int32_t xOff, yOff;
    } mosaics[] = {
        {"naxis3-1", {TFitsColorLayout::fclBayer, " gbrg ", 0, 0}, "GBRG", 0, 0},
        {"bayer-lower-xoff", {TFitsColorLayout::fclAuto, "", 1, 0}, "RGGB", 0, 0},
        {"bayer-lower-xoff", {TFitsColorLayout::fclAuto, "", 3, 1}, "RGGB", 0, 1},
        {"bayer-rggb", {TFitsColorLayout::fclAuto, "bggr", 0, 1}, "BGGR", 0, 1},
    };
    for (const auto& c : mosaics)
    {
        TFitsRGBImage rgb;
        TFitsColorInfo info;
        ASSERT_EQ(decode(c.file, c.options, rgb, info), "") << c.file;
        EXPECT_EQ(info.Layout, TFitsColorLayout::fclBayer);
        EXPECT_EQ(info.BayerPattern, c.pattern);
        EXPECT_EQ(info.BayerXOffset, c.xOff);
        EXPECT_EQ(info.BayerYOffset, c.yOff);
        // The expected colours are made here from the plane reader's samples and the bilinear
        // demosaic, so this ties the colour reader to those two and not to stored values.
        TDoubleImage mosaic, r, g, b;
        TFitsHeader h;
        ASSERT_TRUE(LoadFitsPlane(Fixture(c.file), mosaic, h));
        ASSERT_TRUE(DemosaicBayer(mosaic, c.pattern, c.xOff, c.yOff, TOrvoDebayerMethod::odmBilinear, r, g, b));
        ExpectPlane(rgb.Red, r, std::string(c.file) + " red");
        ExpectPlane(rgb.Green, g, std::string(c.file) + " green");
        ExpectPlane(rgb.Blue, b, std::string(c.file) + " blue");
    }
}

TEST(FitsSimpleFixtures, ExposureMissingFilesAndSingleSamples)
{
    EXPECT_EQ(FitsExposureOf(Fixture("bitpix16")), 10.0);
    EXPECT_EQ(FitsExposureOf(Fixture("bitpix-32")), 30.0);
    // Files that are not FITS or do not exist give an exposure of 0 and no exception.
    EXPECT_EQ(FitsExposureOf(Fixture("not-fits")), 0.0);
    EXPECT_EQ(FitsExposureOf(FixtureDir() + "/bitpix16.expect.txt"), 0.0);
    EXPECT_EQ(FitsExposureOf(FixtureDir() + "/missing.fits"), 0.0);

    const std::string missing = FixtureDir() + "/missing.fits";
    TDoubleImage plane;
    TFitsHeader h;
    try
    {
        LoadFitsPlane(missing, plane, h);
        // Recorded without leaving the test, so the checks on single samples below still run.
        ADD_FAILURE() << "no exception for a missing file";
    }
    catch (const platform::EInOutError& e)
    {
        // The path must be part of the message, or the user could not tell which file failed.
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }

    std::ifstream f(Fixture("scaled-blank"), std::ios::binary);
    // Leaves the stream at the first sample; each call of ReadFitsSample below then takes the next
    // one.
    ASSERT_TRUE(ReadFitsHeader(f, h));
    TDoubleImage stored;
    ASSERT_TRUE(LoadFitsPlane(Fixture("scaled-blank"), stored, h));
    for (int32_t i = 0; i < 2 * h.NAxis1; ++i)
    {
        const double v = ReadFitsSample(f, h);
        // Samples come row by row, so index i lies in row i / width at column i % width.
        const double plane = stored[i / h.NAxis1][i % h.NAxis1];
        EXPECT_TRUE(v == plane || (plane == 0.0 && v == 98.0)) << i; // single samples keep their blank value
    }
    f.seekg(0, std::ios::end);
    EXPECT_EQ(ErrorOf([&] { ReadFitsSample(f, h); }), "Unexpected end of FITS data.");
}

// --- cards in memory ---

std::string Header(const std::vector<std::string>& cards)
{
    // Builds header bytes from card texts: each is padded or cut to 80 characters, then END
    // follows and blanks fill the last block.
    std::string s;
    for (std::string c : cards)
        s += c.append(80 - std::min<size_t>(80, c.size()), ' ').substr(0, 80);
    s += std::string("END").append(77, ' ');
    // The outer remainder adds nothing to a block that is already full. Five cards and END make
    // 480 bytes, so 2400 blanks follow.
    s.append((2880 - s.size() % 2880) % 2880, ' ');
    return s;
}

// The least that describes an image, 4 x 3 samples of 16 bits; the card tests add their own cards
// after these.
const std::vector<std::string> kImage = {"SIMPLE  =                    T", "BITPIX  =                   16",
                                         "NAXIS   =                    2", "NAXIS1  =                    4",
                                         "NAXIS2  =                    3"};

std::vector<std::string> With(std::vector<std::string> cards)
{
    // The basic cards go in front because SIMPLE has to be the first card of a header.
    cards.insert(cards.begin(), kImage.begin(), kImage.end());
    return cards;
}

// This reader skips values it cannot use and reports only through its result, so a successful read
// is expected for all the cards passed here.
TFitsHeader Tolerant(const std::vector<std::string>& cards)
{
    std::istringstream in(Header(With(cards)));
    TFitsHeader h;
    EXPECT_TRUE(ReadFitsHeader(in, h));
    return h;
}

// This reader throws on a malformed value, so callers that expect an error wrap it in ErrorOf. The
// layout details are copied out only when asked for.
TFitsHeader Strict(const std::vector<std::string>& cards, TFitsColorInfo* info = nullptr)
{
    std::istringstream in(Header(With(cards)));
    TFitsHeader h;
    TFitsColorInfo i;
    ParseFitsHeaderStream(in, h, i);
    if (info)
        *info = i;
    return h;
}

TEST(FitsSimpleCards, QuotedTextsInBothReaders)
{
    EXPECT_EQ(Tolerant({"OBJECT  = 'M 42    ' / target"}).ObjectName, "M 42"); // padding, not text
    EXPECT_EQ(Strict({"OBJECT  = 'M 42    ' / target"}).ObjectName, "M 42");
    EXPECT_EQ(Tolerant({"OBJECT  = 'it''s'"}).ObjectName, "it's");
    EXPECT_EQ(Strict({"OBJECT  = 'it''s'"}).ObjectName, "it's");
    // A slash starts the comment only outside the quotes; in the unquoted text of the next check
    // it ends the value.
    EXPECT_EQ(Tolerant({"OBJECT  = 'a/b' / comment"}).ObjectName, "a/b");
    EXPECT_EQ(Tolerant({"OBJECT  = plain text / comment"}).ObjectName, "plain text");
    // The tolerant reader takes an open string to the end of the card, while the strict one
    // refuses it.
    EXPECT_EQ(Tolerant({"OBJECT  = 'open end"}).ObjectName, "open end");
    EXPECT_EQ(ErrorOf([] { Strict({"OBJECT  = 'open end"}); }), "Unterminated FITS string.");
    // The strict reader checks the quoting even on a card whose value the header does not keep.
    EXPECT_EQ(ErrorOf([] { Strict({"HISTORY = '"}); }), "Unterminated FITS string.");
    // When a key is repeated, the last card wins in the header.
    EXPECT_EQ(Tolerant({"FILTER  =  'L'", "FILTER  = 'Ha'"}).Filter, "Ha");
    // Without an equals sign after the key the card has no value, whatever text follows.
    EXPECT_EQ(Tolerant({"OBJECT  'no equals sign'"}).ObjectName, "");
    // Pattern and row order are trimmed and upper-cased, unlike the object name, so later
    // comparisons can be exact.
    EXPECT_EQ(Tolerant({"BAYERPAT= ' gbrg '", "ROWORDER= 'bottom-up'"}).BayerPat, "GBRG");
    EXPECT_EQ(Tolerant({"ROWORDER= ' bottom-up '"}).RowOrder, "BOTTOM-UP");
}

TEST(FitsSimpleCards, NumbersExposureAndBlank)
{
    // FITS allows D as the exponent letter, so 1.5d1 has to read as 15.
    const TFitsHeader h = Tolerant({"XPIXSZ  = 3.76D0", "YPIXSZ  = 1.5d1", "BSCALE  = 'x'", "XBINNING= 2.0",
                                    "YBINNING= 2 / binned", "BLANK   = -32768"});
    EXPECT_EQ(h.XPixSz, 3.76);
    EXPECT_EQ(h.YPixSz, 15.0);
    EXPECT_EQ(h.BScale, 1.0); // not a real: ignored
    EXPECT_EQ(h.XBinning, 0); // not an integer: ignored
    EXPECT_EQ(h.YBinning, 2);
    EXPECT_TRUE(h.HasBlank);
    EXPECT_EQ(h.Blank, -32768);
    EXPECT_FALSE(Tolerant({"BLANK   = 1.5"}).HasBlank);
    // Beyond the range of 32 bits, so the blank value must be held in a wider integer.
    EXPECT_EQ(Tolerant({"BLANK   = 9000000000"}).Blank, 9000000000);

    // A positive EXPTIME wins over EXPOSURE in either card order; a zero falls back to EXPOSURE.
    // Negative or unreadable times count as 0, and here even the strict reader does not throw.
    const struct
    {
        std::vector<std::string> cards;
        double exposure;
    } exposures[] = {{{"EXPOSURE= 30", "EXPTIME = 10"}, 10.0},
                     {{"EXPTIME = 10", "EXPOSURE= 30"}, 10.0},
                     {{"EXPTIME = 0", "EXPOSURE= 30"}, 30.0},
                     {{"EXPTIME = -5"}, 0.0},
                     {{"EXPTIME = 'long'"}, 0.0}};
    for (const auto& e : exposures)
    {
        EXPECT_EQ(Tolerant(e.cards).Exposure, e.exposure) << e.cards[0];
        EXPECT_EQ(Strict(e.cards).Exposure, e.exposure) << e.cards[0];
    }

    EXPECT_EQ(ErrorOf([] { Strict({"BZERO   = 3.2.1"}); }), "Invalid FITS number: BZERO");
    EXPECT_EQ(Strict({"BZERO   = 3.2D1"}).BZero, 32.0);
    // Integer keys must be written as integers: 2.0 is refused although its value is whole.
    EXPECT_EQ(ErrorOf([] { Strict({"NAXIS3  = 2.0"}); }), "Invalid FITS integer: NAXIS3");
    EXPECT_EQ(ErrorOf([] { Strict({"YBAYROFF= 'one'"}); }), "Invalid FITS integer: YBAYROFF");
    TFitsColorInfo info;
    // The colour keys land in the info structure, trimmed and upper-cased, and an unknown key is
    // passed over without an error.
    Strict({"XBAYROFF= 1", "YBAYROFF= 0", "CTYPE3  = ' rgb'", "BAYERPAT= 'rggb'", "UNKNOWN = 'ignored'"}, &info);
    EXPECT_EQ(info.BayerXOffset, 1);
    EXPECT_EQ(info.CType3, "RGB");
    EXPECT_EQ(info.BayerPattern, "RGGB");
    EXPECT_EQ(info.Width, 4);
    EXPECT_EQ(info.Height, 3);
}

TEST(FitsSimpleCards, TolerantHeaderVerdicts)
{
    // BITPIX must be a supported depth, and both axes must be present and above zero. SIMPLE is
    // not required by this reader, and a blank before the key does no harm.
    const struct
    {
        std::vector<std::string> cards;
        bool ok;
    } cases[] = {{kImage, true},
                 {{"BITPIX  = 64", "NAXIS1  = 4", "NAXIS2  = 3"}, false},
                 {{"BITPIX  = -32", "NAXIS1  = 4"}, false},
                 {{"BITPIX  = 8", "NAXIS1  = 4", "NAXIS2  = 0"}, false},
                 {{" BITPIX = 8", "NAXIS1  = 1", "NAXIS2  = 1"}, true}};
    for (const auto& c : cases)
    {
        std::istringstream in(Header(c.cards));
        TFitsHeader h;
        EXPECT_EQ(ReadFitsHeader(in, h), c.ok) << c.cards[0];
    }
    // Cut in the middle of the END card: all the image cards were read, but a header without its
    // end is still refused.
    std::istringstream shortHeader(Header(kImage).substr(0, 5 * 80 + 40));
    TFitsHeader h;
    EXPECT_FALSE(ReadFitsHeader(shortHeader, h));
}

// The card-list reader: whole blocks up to the one with END, and why it stopped otherwise; the
// value lookup by the card rule; the data unit from a stream that tells its length and from one
// that cannot (read in pieces), short in both.
TEST(FitsSimpleCards, CardListAndDataUnit)
{
    // Five image cards, 40 comments, two exposure cards and END make 48, which spill into a second
    // block.
    std::vector<std::string> many = kImage;
    for (int i = 0; i < 40; ++i)
        many.push_back("COMMENT filler " + std::to_string(i));
    many.push_back("exptime = 2.5 / seconds");
    many.push_back("EXPTIME = 9");
    // Counts go by whole blocks of 36 cards, with END and the blank padding included: 48 cards
    // give 72. A stream cut in its second block keeps the 36 of the first, and one that does not
    // open with SIMPLE gives none.
    const struct
    {
        std::string bytes;
        TFitsCardsEnd end;
        size_t cards;
    } cases[] = {{Header(kImage), TFitsCardsEnd::fceEnd, 36},
                 {Header(many), TFitsCardsEnd::fceEnd, 72},
                 {Header(many).substr(0, 2880 + 100), TFitsCardsEnd::fceShortBlock, 36},
                 {Header({"NAXIS   = 2"}).substr(0), TFitsCardsEnd::fceNoSimple, 0},
                 {"", TFitsCardsEnd::fceShortBlock, 0}};
    for (const auto& c : cases)
    {
        std::istringstream in(c.bytes);
        std::vector<std::string> cards;
        EXPECT_EQ(ReadFitsCardList(in, cards), c.end) << c.bytes.size();
        EXPECT_EQ(cards.size(), c.cards);
        if (c.end == TFitsCardsEnd::fceEnd)
        {
            // Right after the last header block, where the data unit begins.
            EXPECT_EQ(in.tellg(), std::streamoff(c.bytes.size()));
        }
    }
    std::istringstream in(Header(many));
    std::vector<std::string> cards;
    ASSERT_EQ(ReadFitsCardList(in, cards), TFitsCardsEnd::fceEnd);
    // Here the first of two cards wins, whereas the header readers keep the last one.
    EXPECT_EQ(FitsCardListValue(cards, "EXPTIME"), "2.5"); // the first card of the key, any case
    EXPECT_EQ(FitsCardListValue(cards, "naxis1"), "4");
    EXPECT_EQ(FitsCardListValue(cards, "COMMENT"), "");

    // A stream that cannot tell its length (no seeking) gets its data in pieces all the same.
    struct TNoSeek : std::stringbuf
    {
        using std::stringbuf::stringbuf;
        // Both tellg and seekg go through this call, so refusing it hides the length while plain
        // reading still works.
        pos_type seekoff(off_type, std::ios::seekdir, std::ios::openmode) override { return pos_type(-1); }
    };
    const std::string data = "0123456789";
    for (const bool seekable : {true, false})
    {
        SCOPED_TRACE(seekable);
        TNoSeek noSeek(data);
        std::stringbuf plain(data);
        // The cast gives both branches the same pointer type, which the conditional operator
        // needs.
        std::istream stream(seekable ? static_cast<std::streambuf*>(&plain) : &noSeek);
        std::vector<unsigned char> unit;
        // Takes 6 of the 10 bytes, so the request for 5 that follows finds too few in either kind
        // of stream.
        ASSERT_TRUE(ReadFitsDataUnit(stream, 6, unit));
        EXPECT_EQ(std::string(unit.begin(), unit.end()), "012345");
        EXPECT_FALSE(ReadFitsDataUnit(stream, 5, unit)); // four bytes left
    }
}

// --- texts ---

// The one image file writer, for every BITPIX it writes: fitsverify accepts the file and astropy
// reads the samples back; another BITPIX and a missing folder raise, with the caller's texts.
TEST(FitsSimpleWriter, EveryBitPixPassesFitsverifyAndAstropy)
{
    const orvo::testing::TTempDir dir;
    // All values fit in an unsigned byte, so the same set serves each BITPIX.
    const double samples[6] = {0, 1, 200, 255, 17, 3};
    for (const int32_t bitPix : {8, 16, -32, -64})
    {
        SCOPED_TRACE(bitPix);
        TFitsCardWriter header;
        header.AddBool("SIMPLE", true, "");
        header.AddInt("BITPIX", bitPix, "");
        header.AddInt("NAXIS", 2, "");
        header.AddInt("NAXIS1", 3, "");
        header.AddInt("NAXIS2", 2, "");
        // 16-bit FITS samples are signed, so the offset shifts the range: the sample 200 is stored
        // as 200 - 32768 = -32568, and astropy adds the offset back.
        if (bitPix == 16)
            header.AddFloat("BZERO", "", 32768);
        header.Finish();
        // Adding 100 keeps a minus sign out of the name: -32 becomes b68.
        const std::string file = dir / ("b" + std::to_string(bitPix + 100) + ".fits");
        // The -64 samples carry what a float cannot.
        const double fine = bitPix == -64 ? 1e-12 : 0;
        // The callback supplies each sample on demand. With -64 bits sample 1 is 1.000000000001,
        // which a detour through float would flatten to 1.
        WriteFitsImage(file, header.Text(), bitPix, 1, 6, [&](size_t, size_t i) { return samples[i] + fine * double(i); });
        // One block for the header and one for the data, since even 6 samples of 8 bytes are
        // padded to a full block.
        EXPECT_EQ(fs::file_size(file), 2u * kFitsBlockSize);
        EXPECT_EQ(fitstest::Run({"fitsverify", "-q", "-e", file}, 60), 0);
        // Python's repr prints enough digits to read the same double back, so the comparison below
        // can be exact.
        const auto read = orvo::testing::RunTool(
            {orvo::testing::Python(), "-c",
             "import sys\nfrom astropy.io import fits\nd = fits.getdata(sys.argv[1])\n"
             "print(' '.join(repr(float(v)) for v in d.ravel()))",
             file});
        ASSERT_EQ(read.ExitCode, 0) << read.Output;
        std::istringstream back(read.Output);
        for (size_t i = 0; i < 6; ++i)
        {
            // When the output ends early the variable keeps -1, which is not among the samples.
            double v = -1;
            back >> v;
            EXPECT_EQ(v, samples[i] + fine * double(i)) << i;
        }
    }

    TFitsCardWriter header;
    header.AddBool("SIMPLE", true, "");
    header.Finish();
    EXPECT_THROW(WriteFitsImage(dir / "x.fits", header.Text(), 32, 1, 1, [](size_t, size_t) { return 0; }),
                 platform::EInOutError);
    // The unsupported BITPIX must be noticed before the file is created, so that no stub is left
    // behind.
    EXPECT_FALSE(fs::exists(dir / "x.fits"));
    // Replaces the standard message; the flag tells whether the file had been created when the
    // error came up.
    const auto text = [](bool created, const std::string&) { return std::string(created ? "write" : "create"); };
    try
    {
        // The folder does not exist, so the failure comes at creation and the text must be
        // "create".
        WriteFitsImage(dir / "no/such/x.fits", header.Text(), 8, 1, 1, [](size_t, size_t) { return 0; }, text);
        FAIL() << "no exception";
    }
    catch (const platform::EInOutError& e)
    {
        EXPECT_STREQ(e.what(), "create");
    }
}

TEST(FitsSimpleTexts, InfoTextAndWarnings)
{
    TFitsHeader h;
    h.NAxis1 = 6248;
    h.NAxis2 = 4176;
    h.BitPix = 16;
    // Empty header fields leave no trace in the text; each one that is set adds a part of its own.
    EXPECT_EQ(FitsInfoText(h), "FITS: 6248 x 4176 px, BITPIX=16");
    h.ObjectName = "M 42";
    h.Filter = "Ha";
    h.DateObs = "2026-12-21";
    h.RowOrder = "BOTTOM-UP";
    EXPECT_EQ(FitsInfoText(h),
              "FITS: 6248 x 4176 px, BITPIX=16, OBJECT=M 42, FILTER=Ha, DATE-OBS=2026-12-21, ROWORDER=BOTTOM-UP "
              "(rows flipped)");
    // Only the bottom-up order adds the remark about flipped rows.
    h.RowOrder = "TOP-DOWN";
    EXPECT_EQ(FitsInfoText(h), "FITS: 6248 x 4176 px, BITPIX=16, OBJECT=M 42, FILTER=Ha, DATE-OBS=2026-12-21, "
                               "ROWORDER=TOP-DOWN");

    TFitsHeader w;
    // A default header carries neither binning nor pixel size, so there is nothing to compare and
    // no warning.
    EXPECT_EQ(FitsWarnings(w, 3.76, 1), "");
    w.XBinning = 2;
    w.YBinning = 2;
    // The entered binning is compared with a small tolerance, so rounding in the input raises no
    // warning.
    EXPECT_EQ(FitsWarnings(w, 3.76, 2.0000001), "");
    w.XPixSz = 7.52;
    // The header may give the binned pixel size: 3.76 x 2 = 7.52 matches.
    EXPECT_EQ(FitsWarnings(w, 3.76, 2), "");
    // The same header with binning 1 disagrees twice, and the warnings are joined by a semicolon.
    EXPECT_EQ(FitsWarnings(w, 3.76, 1), "header XBINNING=2 differs from the entered binning 1; header XPIXSZ=7.520 um "
                                        "matches neither the entered pixel 3.760 um nor pixel x binning 3.760 um");
    w.NAxis3 = 3;
    w.BayerPat = "RGGB";
    w.YBinning = 1;
    w.XPixSz = 5.0;
    // All warnings at once, in fixed order. The pixel check compares 5.0 with 3.76 and with 3.76 x
    // 1.5 = 5.64, and neither matches.
    EXPECT_EQ(FitsWarnings(w, 3.76, 1.5),
              "FITS has 3 planes, only the first one is analysed (colour FITS: use the chromatic analysis or a "
              "mono/luminance file); raw Bayer mosaic (BAYERPAT=RGGB) analysed as mono: the colour-filter pattern "
              "adds pixel-scale structure to the curvature; debayer or bin 2x2 (and enter binning 2) before the "
              "analysis; header XBINNING=2 differs from the entered binning 1.5; non-square binning 2x1 is not "
              "supported; header XPIXSZ=5.000 um matches neither the entered pixel 3.760 um nor pixel x binning "
              "5.640 um");
    // Without an entered pixel size there is nothing to compare XPIXSZ with, so that warning stays
    // away while others may remain.
    EXPECT_EQ(FitsWarnings(w, 0, 0).find("XPIXSZ"), std::string::npos);
}

TEST(FitsSimpleTexts, FitsFileNames)
{
    for (const char* name : {"a.fit", "a.FITS", "/x/y.Fts", "a.b.fits"})
        EXPECT_TRUE(IsFitsFileName(name)) << name;
    // Only the last extension of the file name counts: a folder called x.fits, a bare "fits"
    // without a dot or a further .gz does not qualify.
    for (const char* name : {"a.fits.gz", "a.xisf", "fits", "a.fitsx", "/x.fits/y"})
        EXPECT_FALSE(IsFitsFileName(name)) << name;
}

} // namespace
} // namespace framework
