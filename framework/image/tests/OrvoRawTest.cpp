// Camera RAW decoding through the real LibRaw (Debian's libraw20) on synthetic DNG files of
// make_image_fixtures.py, checked against the generator's mosaic, against LibRaw's own tools
// (raw-identify -v for the metadata, dcraw_emu for the processed planes), and the binding's
// failure texts with a missing and with incomplete stand-in libraries.
//
// ctest runs every TEST in a process of its own, so each test sees a fresh, unbound library state.

#include "framework/image/OrvoRaw.h"

#include "framework/image/OrvoImageLoad.h"
#include "framework/image/RawDecoderProcess.h"
#include "framework/image/tests/ImageFixtures.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace framework
{
namespace
{

using test::Fixture;

// The cases fix three rules: upper and lower case match alike, only the text after the last dot of
// the file name counts, and a dot in a directory name does not. So "f.cr2.png" and "dir.cr2/file"
// are not RAW names, and neither is "g.raw", whose extension is not among those accepted.
TEST(OrvoRaw, RecognisesRawNamesByLowerCasedExtension)
{
    const struct
    {
        const char* name;
        bool raw;
    } cases[] = {{"a.cr2", true},        {"A.CR2", true},         {"/x/y.Nef", true},   {"shot.dng", true},
                 {"b.iiq", true},        {"c.x3f", true},         {"d.3fr", true},      {"e.tif", false},
                 {"noextension", false}, {"dir.cr2/file", false}, {"f.cr2.png", false}, {"g.raw", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsRawFileName(c.name), c.raw) << c.name;
}

TEST(OrvoRaw, FilterColourAndCharacterHelpers)
{
    // 0x94949494 is LibRaw's RGGB filter word: R G / G B, both greens index 1.
    EXPECT_EQ(LibRawFilterColour(0x94949494u, 0, 0), 0);
    // The filter word holds two bits per cell, lowest bits first. Its low byte 0x94 is binary 10
    // 01 01 00, which read from the right gives 0, 1, 1, 2: red, green, green, blue for the four
    // cells of the first two rows.
    EXPECT_EQ(LibRawFilterColour(0x94949494u, 0, 1), 1);
    EXPECT_EQ(LibRawFilterColour(0x94949494u, 1, 0), 1);
    EXPECT_EQ(LibRawFilterColour(0x94949494u, 1, 1), 2);
    EXPECT_EQ(LibRawFilterColour(0x94949494u, 2, 2), 0); // the cell repeats
    const char chars[8] = {' ', 'a', 'b', ' ', '\0', 'z', 'z', 'z'};
    // Leading and trailing blanks are dropped and the text stops at the first zero byte, so the
    // three z after it must not show up.
    EXPECT_EQ(LibRawCharsToString(chars, 8), "ab");
    // The length also bounds a text without a terminator inside it: 3 of the 6 characters are
    // taken.
    EXPECT_EQ(LibRawCharsToString("abcdef", 3), "abc");
    EXPECT_EQ(LibRawCharsToString(nullptr, 3), "");
}

// The lines of raw-identify -v that we compare with.
struct TIdentify
{
    std::string Camera, Pattern;
    // A line that is missing from the tool's output leaves its field at zero or empty, so the
    // comparison with the decoded value fails instead of passing unnoticed.
    double Iso = 0, Shutter = 0;
    int Width = 0, Height = 0;
};

// Runs the tool on the file and picks the values out of its printed text by line prefix. A failing
// exit code is reported with the whole output, but parsing goes on, so the caller's comparisons
// may fail as well.
TIdentify Identify(const std::string& file)
{
    const auto run = orvo::testing::RunTool({"raw-identify", "-v", file});
    const std::string& out = run.Output;
    EXPECT_EQ(run.ExitCode, 0) << out;
    TIdentify id;
    std::istringstream lines(out);
    std::string line;
    // Returns what follows the key if the current line starts with it, otherwise an empty string.
    // The lambda holds the line by reference, so it sees each new line that getline reads.
    auto after = [&line](const char* key)
    { return line.rfind(key, 0) == 0 ? line.substr(strlen(key)) : std::string(); };
    while (std::getline(lines, line))
    {
        // The camera name ends before " ID: "; without that mark the whole rest of the line is
        // kept. A shutter printed as a fraction is turned round, so "1/50" becomes 1.0 / 50 =
        // 0.02, while "30" is read as 30 seconds. Of the filter pattern only the first four
        // letters are kept, one 2 x 2 cell.
        if (auto v = after("Camera: "); !v.empty())
            id.Camera = v.substr(0, v.find(" ID: "));
        else if (auto v = after("ISO speed: "); !v.empty())
            id.Iso = std::atof(v.c_str());
        else if (auto v = after("Shutter: "); !v.empty())
            id.Shutter = v.rfind("1/", 0) == 0 ? 1.0 / std::atof(v.c_str() + 2) : std::atof(v.c_str());
        else if (auto v = after("Image size: "); !v.empty())
            std::sscanf(v.c_str(), " %d x %d", &id.Width, &id.Height);
        else if (auto v = after("Filter pattern: "); !v.empty())
            id.Pattern = v.substr(0, 4);
    }
    return id;
}

TEST(OrvoRaw, BindsDebianLibRawAndDescribesIt)
{
    ASSERT_TRUE(LoadLibRaw());
    // Loading again when the library is already bound must report success too.
    EXPECT_TRUE(LoadLibRaw());
    std::string text;
    ASSERT_TRUE(LibRawDescription(text));
    // The patch number is left open, so each 0.20 release is accepted here.
    EXPECT_NE(text.find("libraw.so.20 (LibRaw 0.20."), std::string::npos) << text;
    EXPECT_EQ(text.back(), ')');
}

// Takes each of the four Bayer layouts through the full decode, the external tool, the header-only
// read and the exposure query, which must all agree on the same file.
TEST(OrvoRaw, BayerDngDecodesAsMosaicAndAgreesWithRawIdentify)
{
    for (const std::string pattern : {"RGGB", "BGGR", "GRBG", "GBRG"})
    {
        SCOPED_TRACE(pattern);
        std::string lower = pattern;
        // The fixture names carry the pattern in lower case: RGGB is read from bayer_rggb.dng.
        for (auto& ch : lower)
            ch = char(std::tolower(ch));
        const std::string file = Fixture("bayer_" + lower + ".dng");
        TOrvoCameraRaw raw;
        std::string err;
        ASSERT_TRUE(LibRawDecode(file, raw, err)) << err;
        EXPECT_TRUE(err.empty());
        EXPECT_TRUE(raw.IsBayer);
        EXPECT_EQ(raw.Pattern, pattern);
        EXPECT_EQ(raw.WhiteLevel, 4095);
        EXPECT_EQ(raw.Exposure, double(1.0f / 50)); // LibRaw keeps the shutter as a float
        EXPECT_EQ(raw.Iso, 400);
        EXPECT_EQ(raw.Camera, "Orvotest Sim CFA");
        // A Bayer file fills the mosaic only; the three colour planes belong to files that are not
        // Bayer.
        EXPECT_TRUE(raw.Red.Empty() && raw.Green.Empty() && raw.Blue.Empty());

        const test::TTruth truth = test::ReadTruth(file + ".truth.u16");
        // The sizes are asserted, not just expected, because the loop below indexes the mosaic by
        // the truth's size and would read outside a smaller one.
        ASSERT_EQ(raw.Width, truth.Width);
        ASSERT_EQ(raw.Height, truth.Height);
        ASSERT_EQ(raw.Mosaic.Width(), truth.Width);
        ASSERT_EQ(raw.Mosaic.Height(), truth.Height);
        // Differing cells are counted and checked once, so a wrong decode gives one failure and
        // not one for each pixel.
        int differing = 0;
        for (int y = 0; y < truth.Height; ++y)
            for (int x = 0; x < truth.Width; ++x)
                differing += raw.Mosaic[y][x] != truth.At(y, x);
        EXPECT_EQ(differing, 0);

        const TIdentify id = Identify(file);
        EXPECT_EQ(id.Camera, raw.Camera);
        EXPECT_EQ(id.Iso, raw.Iso);
        // The tool's shutter has been through printed text, so it is compared with a tolerance,
        // while the decoded value above must match exactly.
        EXPECT_NEAR(id.Shutter, raw.Exposure, 1e-6);
        EXPECT_EQ(id.Width, raw.Width);
        EXPECT_EQ(id.Height, raw.Height);
        EXPECT_EQ(id.Pattern, raw.Pattern);

        // The header read gives the same description as the full decode but leaves the mosaic
        // empty, so callers must not expect pixels from it.
        TOrvoCameraRaw header;
        ASSERT_TRUE(ReadRawHeader(file, header, err)) << err;
        EXPECT_TRUE(header.IsBayer);
        EXPECT_EQ(header.Pattern, pattern);
        EXPECT_EQ(header.Width, raw.Width);
        EXPECT_EQ(header.Height, raw.Height);
        EXPECT_EQ(header.Camera, raw.Camera);
        EXPECT_TRUE(header.Mosaic.Empty());
        EXPECT_EQ(RawExposure(file), double(1.0f / 50));
    }
}

// A DNG that already has three colours per pixel has no mosaic to return: the decoder delivers
// red, green and blue planes on a 16-bit scale, hence the white level of 65535.
TEST(OrvoRaw, LinearDngComesBackAsLibRawsProcessedPlanes)
{
    const std::string file = Fixture("linear_rgb.dng");
    TOrvoCameraRaw raw;
    std::string err;
    ASSERT_TRUE(LibRawDecode(file, raw, err)) << err;
    EXPECT_FALSE(raw.IsBayer);
    EXPECT_TRUE(raw.Mosaic.Empty());
    EXPECT_EQ(raw.WhiteLevel, 65535);
    EXPECT_EQ(raw.Exposure, 30);
    EXPECT_EQ(raw.Iso, 1600);
    EXPECT_EQ(raw.Camera, "Orvotest Linear");

    // dcraw_emu -4 -o 0 -r 1 1 1 1: the same LibRaw processing, written by LibRaw's own tool.
    const test::TTruth oracle = test::ReadPpm(file + ".oracle.ppm");
    ASSERT_EQ(raw.Width, oracle.Width);
    ASSERT_EQ(raw.Height, oracle.Height);
    // The order of the planes matches the channel index p of the PPM file.
    const TDoubleImage* planes[3] = {&raw.Red, &raw.Green, &raw.Blue};
    int differing = 0;
    double sum = 0;
    for (int p = 0; p < 3; ++p)
    {
        ASSERT_EQ(planes[p]->Width(), oracle.Width);
        ASSERT_EQ(planes[p]->Height(), oracle.Height);
        for (int y = 0; y < oracle.Height; ++y)
            for (int x = 0; x < oracle.Width; ++x)
            {
                differing += (*planes[p])[y][x] != oracle.At(y, x, p);
                sum += (*planes[p])[y][x];
            }
    }
    EXPECT_EQ(differing, 0);
    // Black planes would agree with a black reference, so the sum shows that there was an image to
    // compare.
    EXPECT_GT(sum, 0);

    const TIdentify id = Identify(file);
    EXPECT_EQ(id.Camera, raw.Camera);
    EXPECT_EQ(id.Iso, raw.Iso);
    // Equality works here, unlike for 1/50 s, because 30 survives both printing and single
    // precision unchanged.
    EXPECT_EQ(id.Shutter, raw.Exposure);
    TOrvoCameraRaw header;
    ASSERT_TRUE(ReadRawHeader(file, header, err)) << err;
    EXPECT_FALSE(header.IsBayer);
    EXPECT_EQ(header.Pattern, "");
}

// A shutter or ISO of zero in the file means the value is not known and is reported as NaN. NaN is
// unequal even to itself, so callers have to test it with std::isnan, as done here.
TEST(OrvoRaw, ZeroShutterAndIsoStayNaNAndNamesAreTrimmed)
{
    const std::string file = Fixture("no_shutter.dng");
    TOrvoCameraRaw raw;
    std::string err;
    ASSERT_TRUE(LibRawDecode(file, raw, err)) << err;
    EXPECT_TRUE(std::isnan(raw.Exposure));
    EXPECT_TRUE(std::isnan(raw.Iso));
    EXPECT_EQ(raw.Camera, "Orvotest Dark");
    EXPECT_TRUE(std::isnan(RawExposure(file)));
}

// LibRaw runs in the decoder helper: a helper that crashes or hangs on a file becomes that file's
// error, and the program reads the next file as before.
TEST(OrvoRaw, ACrashingOrHangingDecoderCostsOnlyThatFile)
{
    // The library has to bind first, so that the errors below can only come from the helper.
    ASSERT_TRUE(LoadLibRaw());
    test::TScratchDir dir;
    const std::string crash = dir.File("crash.dng"), hang = dir.File("hang.dng");
    std::filesystem::copy_file(Fixture("bayer_rggb.dng"), crash);
    std::filesystem::copy_file(Fixture("bayer_rggb.dng"), hang);
    // Puts the real helper back when the test is left by any return, including a failed ASSERT.
    // The explicit reset further down does the same earlier, and doing it twice does no harm.
    struct TRestore
    {
        ~TRestore() { rawdecoder::SetRawDecoderHelper("", 0); }
    } restore;
    // The time limit is in milliseconds and comes back in the error text for the hanging file.
    rawdecoder::SetRawDecoderHelper(ORVO_RAW_DECODER_STANDIN, 300);

    TOrvoCameraRaw raw;
    std::string err;
    EXPECT_FALSE(LibRawDecode(crash, raw, err));
    // Signal 6 is SIGABRT on Linux. The text names the file without its directory.
    EXPECT_EQ(err, "the RAW decoder crashed on crash.dng (signal 6)");
    EXPECT_TRUE(raw.Mosaic.Empty());
    EXPECT_FALSE(ReadRawHeader(hang, raw, err));
    EXPECT_EQ(err, "the RAW decoder did not finish hang.dng in time (300 ms)");
    // The exposure query has no error text, so a crash shows there only as NaN.
    EXPECT_TRUE(std::isnan(RawExposure(crash)));
    TOrvoRawImage img;
    std::string msg;
    EXPECT_FALSE(LoadImageFile(crash, img, msg));
    // The general loader passes the decoder's text on inside its own message, so the check looks
    // for a part and not for the whole.
    EXPECT_NE(msg.find("the RAW decoder crashed on crash.dng"), std::string::npos) << msg;

    rawdecoder::SetRawDecoderHelper("", 0);
    EXPECT_TRUE(LoadImageFile(crash, img, msg)) << msg; // the real helper reads the same file
    EXPECT_TRUE(LibRawDecode(Fixture("bayer_gbrg.dng"), raw, err)) << err;
    EXPECT_EQ(raw.Pattern, "GBRG");
}

// Separates the sources of an error: an empty file gets a text without the "LibRaw:" prefix, a
// file the library rejects gets the library's text behind that prefix, and a missing file gets a
// text that holds its name.
TEST(OrvoRaw, BadFilesGiveTheReadersTexts)
{
    TOrvoCameraRaw raw;
    std::string err;
    EXPECT_FALSE(LibRawDecode(Fixture("empty.cr2"), raw, err));
    EXPECT_EQ(err, "empty file");
    EXPECT_FALSE(LibRawDecode(Fixture("text.nef"), raw, err));
    EXPECT_EQ(err, "LibRaw: Unsupported file format or not RAW file");
    EXPECT_FALSE(ReadRawHeader(Fixture("text.nef"), raw, err));
    EXPECT_EQ(err, "LibRaw: Unsupported file format or not RAW file");
    EXPECT_FALSE(LibRawDecode(Fixture("missing.cr2"), raw, err));
    EXPECT_NE(err.find("missing.cr2"), std::string::npos) << err;
    EXPECT_TRUE(std::isnan(RawExposure(Fixture("text.nef"))));
    EXPECT_TRUE(std::isnan(RawExposure(Fixture("missing.cr2"))));
    // A name that is not a RAW name is not even opened.
    EXPECT_TRUE(std::isnan(RawExposure(Fixture("bayer_rggb.dng.truth.u16"))));
}

TEST(OrvoRaw, WithoutLibRawEveryOperationNamesThePlacesSearched)
{
    test::TScratchDir dir;
    const std::vector<std::string> candidates = {dir.File("dll/libraw.so.20"), dir.File("libraw.so.20")};
    // This must be the first binding attempt of the process, since its outcome stands for the rest
    // of the run.
    EXPECT_FALSE(LoadLibRawFrom(candidates));
    // The places are listed in the order in which they were tried.
    const std::string expected = "LibRaw not found (" + candidates[0] + ", " + candidates[1] + ")";
    TOrvoCameraRaw raw;
    std::string err;
    EXPECT_FALSE(LibRawDecode(Fixture("bayer_rggb.dng"), raw, err));
    EXPECT_EQ(err, expected);
    EXPECT_FALSE(ReadRawHeader(Fixture("bayer_rggb.dng"), raw, err));
    EXPECT_EQ(err, expected);
    EXPECT_TRUE(std::isnan(RawExposure(Fixture("bayer_rggb.dng"))));
    std::string text;
    // On failure the description parameter receives the reason, the same text that the decode and
    // header calls give.
    EXPECT_FALSE(LibRawDescription(text));
    EXPECT_EQ(text, expected);
    // Binding is tried once per run: the real library is not searched for afterwards.
    EXPECT_FALSE(LoadLibRaw());
}

// The stand-in libraries are built into fake-libraw/ beside the test program.
std::string FakeLibRaw(const std::string& variant)
{
    const std::string name = test::TestProgramDir() + "/fake-libraw/liborvo_fake_libraw_" + variant + ".so";
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
    return name;
}

TEST(OrvoRaw, LibraryWithoutAnEntryPointIsUnloadedForTheRun)
{
    const std::string fake = FakeLibRaw("incomplete");
    test::TScratchDir dir;
    // The first candidate does not exist, so the search goes on to the second. That one loads but
    // lacks a function, and the error then names the function and not the places searched.
    EXPECT_FALSE(LoadLibRawFrom({dir.File("libraw.so.20"), fake}));
    std::string text;
    EXPECT_FALSE(LibRawDescription(text));
    EXPECT_EQ(text, "LibRaw without libraw_set_user_mul");
    TOrvoCameraRaw raw;
    std::string err;
    EXPECT_FALSE(LibRawDecode(Fixture("bayer_rggb.dng"), raw, err));
    EXPECT_EQ(err, "LibRaw without libraw_set_user_mul");
    EXPECT_FALSE(LoadLibRaw());
    // No library is bound, so there is nothing to translate an error code and the text is empty.
    EXPECT_EQ(LibRawErrorText(-2), "");
}

TEST(OrvoRaw, LibraryOfAnotherVersionIsRefusedBeforeItsStructuresAreRead)
{
    EXPECT_FALSE(LoadLibRawFrom({FakeLibRaw("other_version")}));
    std::string text;
    EXPECT_FALSE(LibRawDescription(text));
    // rfind with position 0 tests for a prefix. The patch digit after "0.20." is left out of the
    // comparison, so the test does not depend on which patch release the program was built with.
    EXPECT_EQ(text.rfind("LibRaw 0.21.1-Release does not match the LibRaw 0.20.", 0), 0u) << text;
    EXPECT_NE(text.find(" data layout this program was built for"), std::string::npos) << text;
    TOrvoCameraRaw raw;
    std::string err;
    EXPECT_FALSE(LibRawDecode(Fixture("bayer_rggb.dng"), raw, err));
    EXPECT_EQ(err, text);
}

} // namespace
} // namespace framework
