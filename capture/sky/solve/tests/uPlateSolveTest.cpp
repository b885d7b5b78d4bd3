// Plate solving: the solver's argument list, its result file, the gnomonic conversion against
// astropy, the run of the stand-in solver (results, failures, time limit, stop, console), the
// private scratch folder, the program search and the background WCS queue.

#include "capture/sky/solve/uPlateSolve.h"

#include "capture/devices/uFitsReader.h"
#include "capture/sky/solve/tests/FakeAstap.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "platform/os/Process.h"
#include "testing/CommaLocale.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace
{

using namespace capture;
using capture::test::TFakeAstap;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;
using Args = std::vector<std::string>;

// Handed to the queue as a coordinate, this stands for an unknown position. One NaN of the pair is
// enough to drop the hint.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Right ascension is in hours, declination in degrees. The program path is a dummy that is enough
// for building argument lists; tests that start a process must replace AstapPath first.
TSolveParams Params(double field, double radius, bool hint, double ra, double dec, int32_t down, bool update)
{
    TSolveParams p;
    p.AstapPath = "/x/astap_cli";
    p.FieldDeg = field;
    p.RadiusDeg = radius;
    p.HasPosition = hint;
    p.RA = ra;
    p.Dec = dec;
    p.Downsample = down;
    p.Update = update;
    return p;
}

// Joining with blanks loses the borders between arguments, so a list whose paths contain blanks
// has to be checked element by element instead.
std::string Joined(const Args& args)
{
    std::string s;
    for (const auto& a : args)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

TEST(AstapArgs, ExactListForEachOption)
{
    struct Case
    {
        TSolveParams params;
        const char* base;
        // The solver takes the distance from the south pole, which is 90 + Dec: 22.01 gives 112.01
        // and -89.5 gives 0.5. With a hint, a radius of 0 or -4 falls back to 30; without one the
        // radius is 180 whatever was set. The half in 12.25 goes up to 12.3, where printf's usual
        // rounding of exact ties to even would print 12.2. A zero downsample leaves out -z, an
        // empty base leaves out -o.
        const char* expected;
    } const cases[] = {
        {Params(1.2345678, 0, true, 5.5, 22.01, 2, false), "/t/solve",
         "-f IMG -fov 1.2346 -ra 5.500000 -spd 112.010000 -r 30.0 -z 2 -o /t/solve"},
        {Params(0, 30, false, 0, 0, 0, false), "/t/solve", "-f IMG -fov 0 -r 180.0 -o /t/solve"},
        {Params(0.5, -4, true, 1, 2, 0, false), "", "-f IMG -fov 0.5000 -ra 1.000000 -spd 92.000000 -r 30.0"},
        {Params(2, 12.25, false, 3, 4, 0, true), "b", "-f IMG -fov 2.0000 -r 180.0 -update -o b"},
        {Params(2, 12.25, true, 0, -89.5, 4, true), "b",
         "-f IMG -fov 2.0000 -ra 0.000000 -spd 0.500000 -r 12.3 -z 4 -update -o b"},
    };
    for (const auto& c : cases)
    {
        const Args args = BuildAstapArgs(c.params, "IMG", c.base);
        EXPECT_EQ(Joined(args), c.expected);
    }
    // One argument per string, blanks and all: the process gets an argument vector, no shell.
    const Args spaced = BuildAstapArgs(Params(1, 0, false, 0, 0, 0, false), "/a b/c d.fits", "/t u/solve");
    // Element 1 is the value that follows -f, and the output base comes last because -o closes the
    // list.
    EXPECT_EQ(spaced[1], "/a b/c d.fits");
    EXPECT_EQ(spaced.back(), "/t u/solve");

    // Under a locale with a decimal comma, locale-aware formatting would write 1,2346, which the
    // solver could not read as a number. The first case is built again and must come out the same.
    orvo::testing::TCommaLocale comma;
    ASSERT_TRUE(comma.Active()) << "de_DE.UTF-8 could not be compiled with localedef";
    EXPECT_EQ(Joined(BuildAstapArgs(cases[0].params, "IMG", cases[0].base)), cases[0].expected);
}

// The result file as the solver writes it; only the keys that matter, in any letter case.
struct TIniCase
{
    const char* text;
    // Also decides whether the test appends the reference point and matrix, without which
    // PLTSOLVD=T alone does not count as solved.
    bool solved;
    const char* message;
};

TEST(AstapResult, SolvedSpellingsMessagesAndIncompleteResults)
{
    // A complete solution with a matrix that can be inverted: its determinant is -1E-4 * 1E-4 =
    // -1E-8.
    const std::string cd = "CRPIX1=1\nCRPIX2=1\nCRVAL1=10\nCRVAL2=20\nCD1_1=-1E-4\nCD1_2=0\nCD2_1=0\nCD2_2=1E-4\n";
    // Only the single letter T counts as solved, in either case and with blanks or a carriage
    // return around it; TRUE does not. For an unsolved file the text comes from ERROR first, then
    // from WARNING, and a blank value falls through to the default text.
    const TIniCase cases[] = {
        {"PLTSOLVD=T\n", true, ""},
        {"PLTSOLVD=t\r\n", true, ""},
        {"pltsolvd=  T \t\r\n", true, ""},
        {"PLTSOLVD=TRUE\n", false, "No solution found"},
        {"PLTSOLVD=F\nERROR= No stars detected \nWARNING=w\n", false, "No stars detected"},
        {"PLTSOLVD=\nWARNING= low quality \n", false, "low quality"},
        {"WARNING=\n", false, "No solution found"},
    };
    TTempDir dir;
    const std::string ini = dir / "r.ini";
    for (const auto& c : cases)
    {
        WriteTextFile(ini, std::string(c.text) + (c.solved ? cd : std::string()));
        TSolveResult r;
        // The return value tells whether the file could be read, not whether the field was solved,
        // so it is true for the unsolved rows too.
        ASSERT_TRUE(ParseAstapResult(ini, 0, 0, r)) << c.text;
        EXPECT_EQ(r.Solved, c.solved) << c.text;
        EXPECT_EQ(r.Message, c.message) << c.text;
    }

    // Values that are missing, not numbers or not finite, a singular matrix, junk: unsolved.
    const char* incomplete[] = {
        "PLTSOLVD=T\nCRPIX1=1\nCRPIX2=1\nCRVAL1=10\nCRVAL2=20\nCD1_1=-1E-4\nCD1_2=0\nCD2_1=0\n",
        "PLTSOLVD=T\nCRPIX1=1\nCRPIX2=1\nCRVAL1=10\nCRVAL2=20\nCD1_1=-1E-4\nCD1_2=0\nCD2_1=0\nCD2_2=nan\n",
        "PLTSOLVD=T\nCRPIX1=inf\nCRPIX2=1\nCRVAL1=10\nCRVAL2=20\nCD1_1=-1E-4\nCD1_2=0\nCD2_1=0\nCD2_2=1E-4\n",
        "PLTSOLVD=T\nCRPIX1=1\nCRPIX2=1\nCRVAL1=1e999\nCRVAL2=20\nCD1_1=-1E-4\nCD1_2=0\nCD2_1=0\nCD2_2=1E-4\n",
        "PLTSOLVD=T\nCRPIX1=1\nCRPIX2=1\nCRVAL1=1,5\nCRVAL2=20\nCD1_1=-1E-4\nCD1_2=0\nCD2_1=0\nCD2_2=1E-4\n",
        "PLTSOLVD=T\nCRPIX1=1\nCRPIX2=1\nCRVAL1=10\nCRVAL2=20\nCD1_1=1E-4\nCD1_2=2E-4\nCD2_1=1E-4\nCD2_2=2E-4\n",
        "PLTSOLVD=T\nCRPIX1=1\nCRPIX2=1\nCRVAL1=10\nCRVAL2=20\nCD1_1=1E200\nCD1_2=0\nCD2_1=0\nCD2_2=1E200\n",
    };
    // In order: CD2_2 missing, nan, inf, 1e999 overflowing a double, a decimal comma, a
    // determinant of 1E-4 * 2E-4 - 2E-4 * 1E-4 = 0, and one of 1E200 * 1E200 that overflows to
    // infinity. The message names the CD matrix even where another key is at fault.
    for (const char* text : incomplete)
    {
        WriteTextFile(ini, text);
        TSolveResult r;
        ASSERT_TRUE(ParseAstapResult(ini, 10, 10, r));
        EXPECT_FALSE(r.Solved) << text;
        EXPECT_EQ(r.Message, "Incomplete ASTAP result (CD matrix missing)") << text;
    }

    // Ten megabytes after a valid first line: the parser must get through binary data with very
    // long lines and zero bytes without crashing or finding a solution in it.
    std::string junk = "PLTSOLVD=T\n";
    junk.resize(10 * 1024 * 1024);
    uint32_t state = 1;
    // The first line is 11 characters long including its line feed, so filling from index 11 keeps
    // PLTSOLVD=T intact.
    for (size_t i = 11; i < junk.size(); ++i)
    {
        // A linear congruential generator with a fixed seed, so each run sees the same bytes. The
        // unsigned product wraps modulo 2^32 by definition, and the top byte is used because the
        // low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        junk[i] = char(state >> 24);
    }
    WriteTextFile(ini, junk);
    TSolveResult r;
    ASSERT_TRUE(ParseAstapResult(ini, 10, 10, r));
    EXPECT_FALSE(r.Solved);

    // The result object is reused on purpose: the width changes from 10 to 5 although the file is
    // missing, so the parser has to fill in the size before it gives up.
    EXPECT_FALSE(ParseAstapResult(dir / "missing.ini", 5, 6, r));
    EXPECT_FALSE(r.Solved);
    EXPECT_EQ(r.Width, 5);
    EXPECT_TRUE(std::isnan(r.RA));
}

TEST(AstapResult, RotationMirrorScaleAndCentre)
{
    // Degrees per pixel; 2.5e-4 * 3600 gives the 0.9 arcseconds expected below.
    const double s = 2.5e-4;
    struct Case
    {
        double cd11, cd12, cd21, cd22;
        double rotation;
        // Mirrored goes with a negative determinant: the first row has (-s)(-s) > 0 and is not
        // mirrored, the second has s(-s) < 0 and is. The quarter turns have zeros on the diagonal,
        // so a scale or angle taken from the diagonal alone would fail there.
        bool mirrored;
    } const cases[] = {
        {-s, 0, 0, -s, 0, false}, {s, 0, 0, -s, 0, true},        {-s, 0, 0, s, 180, true}, {0, s, -s, 0, 270, false},
        {0, -s, s, 0, 90, false}, {-s, -1e-20, 0, -s, 0, false}, // a hair below 360 wraps into the range, never 360
                                                                 // itself
    };
    TTempDir dir;
    const std::string ini = dir / "r.ini";
    for (const auto& c : cases)
    {
        std::ostringstream text;
        // Seventeen significant digits bring a double through text and back unchanged.
        text.precision(17);
        text << "PLTSOLVD=T\nCRPIX1=51\nCRPIX2=51\nCRVAL1=120\nCRVAL2=-30\nCD1_1=" << c.cd11 << "\nCD1_2=" << c.cd12
             << "\nCD2_1=" << c.cd21 << "\nCD2_2=" << c.cd22 << "\n";
        WriteTextFile(ini, text.str());
        TSolveResult r;
        // Pixels count from 1 in CRPIX, so the middle of 101 pixels is (101 + 1) / 2 = 51. CRVAL1
        // is in degrees and RA in hours: 120 / 15 = 8.
        ASSERT_TRUE(ParseAstapResult(ini, 101, 101, r));
        ASSERT_TRUE(r.Solved) << r.Message;
        EXPECT_NEAR(r.RotationDeg, c.rotation, 1e-9) << text.str();
        EXPECT_LT(r.RotationDeg, 360.0);
        EXPECT_EQ(r.Mirrored, c.mirrored) << text.str();
        EXPECT_NEAR(r.ScaleArcsec, 0.9, 1e-12);
        // 101 x 101 with the reference pixel at 51/51: the centre is the reference point.
        EXPECT_NEAR(r.RA, 8.0, 1e-12);
        EXPECT_NEAR(r.Dec, -30.0, 1e-12);
    }
    // Without an image size the centre is the reference point whatever CRPIX says.
    WriteTextFile(ini, "PLTSOLVD=T\nCRPIX1=900\nCRPIX2=-4\nCRVAL1=300\nCRVAL2=45\nCD1_1=-1E-4\nCD1_2=0\nCD2_1=0\n"
                       "CD2_2=1E-4\n");
    TSolveResult r;
    // One zero dimension is enough to count as no size, even with a height of 600. The RA is 300 /
    // 15 = 20 hours.
    ASSERT_TRUE(ParseAstapResult(ini, 0, 600, r));
    EXPECT_DOUBLE_EQ(r.RA, 20.0);
    EXPECT_DOUBLE_EQ(r.Dec, 45.0);
}

TEST(SolutionProjection, MatchesAstropyAndRoundTrips)
{
    const std::string dir = orvo::testing::GeneratedDir("capture/sky/solve/tests/gen_wcs_oracle.py");
    std::ifstream in(dir + "/wcs_oracle.txt");
    int rows = 0;
    double f[12];
    // A row holds CRPIX, CRVAL and the four CD values, then the pixel counted from 0 and its
    // expected sky position, both coordinates in degrees. Reading stops at the first row that is
    // short or not numeric.
    while (in >> f[0] >> f[1] >> f[2] >> f[3] >> f[4] >> f[5] >> f[6] >> f[7] >> f[8] >> f[9] >> f[10] >> f[11])
    {
        TSolveResult s;
        s.CRPIX1 = f[0];
        s.CRPIX2 = f[1];
        s.CRVAL1 = f[2];
        s.CRVAL2 = f[3];
        s.CD1_1 = f[4];
        s.CD1_2 = f[5];
        s.CD2_1 = f[6];
        s.CD2_2 = f[7];
        double ra = 0, dec = 0;
        SolutionPixelToSky(s, f[8], f[9], ra, dec);
        ASSERT_GE(ra, 0.0);
        ASSERT_LT(ra, 24.0);
        // The remainder brings the difference into -180 to 180 degrees, so 359.9999 against 0.0001
        // counts as 0.0002 apart. The cosine below turns it into a distance on the sky: at
        // declination 60 a degree of RA is only half a degree wide.
        const double dra = std::remainder(ra * 15 - f[10], 360.0);
        EXPECT_NEAR(dra * std::cos(f[11] * M_PI / 180), 0, 1e-9) << "row " << rows;
        EXPECT_NEAR(dec, f[11], 1e-9) << "row " << rows;
        double x = 0, y = 0;
        // The way back starts from the reference position, not from the values just computed, so
        // errors of the two directions cannot cancel out.
        ASSERT_TRUE(SolutionSkyToPixel(s, f[10] / 15, f[11], x, y)) << "row " << rows;
        EXPECT_NEAR(x, f[8], 1e-6) << "row " << rows;
        EXPECT_NEAR(y, f[9], 1e-6) << "row " << rows;
        ++rows;
    }
    // Without this count an empty or truncated table would pass, because the loop would check few
    // rows or none.
    EXPECT_EQ(rows, 100);
}

TEST(SolutionProjection, WrapsAtZeroHoursAndRefusesTheFarSide)
{
    TSolveResult s;
    s.CRPIX1 = 100;
    s.CRPIX2 = 100;
    s.CRVAL1 = 0;
    s.CRVAL2 = 10;
    s.CD1_1 = -1e-3;
    s.CD2_2 = 1e-3;
    double ra = 0, dec = 0;
    // East is left with a negative CD1_1, so one pixel right of the reference is west of 0 h.
    SolutionPixelToSky(s, 100, 99, ra, dec);
    // One pixel is 0.001 degrees, or about 0.00007 hours at declination 10, so the expected value
    // is near 23.99993 and not a small negative number.
    EXPECT_GT(ra, 23.99);
    EXPECT_LT(ra, 24.0);
    double x = 0, y = 0;
    EXPECT_TRUE(SolutionSkyToPixel(s, 0, 10, x, y));
    // CRPIX counts from 1 and the pixel coordinates of these functions from 0, so reference pixel
    // 100 comes back as 99.
    EXPECT_DOUBLE_EQ(x, 99);
    EXPECT_DOUBLE_EQ(y, 99);
    EXPECT_FALSE(SolutionSkyToPixel(s, 12, -10, x, y)); // the antipode
    EXPECT_TRUE(std::isnan(x) && std::isnan(y));
    // The cosine of the distance is sin(10) * sin(-10) + 0 = -0.03, which is about 91.7 degrees.
    // The gnomonic projection has no image for points 90 degrees or more from its centre.
    EXPECT_FALSE(SolutionSkyToPixel(s, 6, -10, x, y)); // more than 90 degrees away
    // This makes the determinant zero. A singular matrix has no inverse, so even the reference
    // point itself is refused.
    s.CD1_1 = 0;
    EXPECT_FALSE(SolutionSkyToPixel(s, 0, 10, x, y));
}

TEST(PlateSolveSetup, FieldScaleProgramSearchAndPrivateFolder)
{
    // 206.265 * 3.76 µm / 600 mm gives the arcseconds per pixel; 3000 such pixels divided by 3600
    // are the 1.0772 degrees below. Sizes that are zero or negative give 0, the value the argument
    // list writes as -fov 0.
    EXPECT_NEAR(PixelScaleArcsec(3.76, 600), 1.2925928, 1e-7);
    EXPECT_NEAR(FieldSizeDeg(3000, 3.76, 600), 1.0772, 5e-5);
    EXPECT_EQ(FieldSizeDeg(3000, 0, 600), 0);
    EXPECT_EQ(FieldSizeDeg(0, 3.76, 600), 0);
    EXPECT_EQ(PixelScaleArcsec(3.76, -1), 0);

    TTempDir dir;
    std::filesystem::create_directories(dir / "bin1");
    std::filesystem::create_directories(dir / "bin2");
    std::filesystem::create_directories(dir / "opt");
    for (const char* name : {"bin1/astap", "bin2/astap_cli", "opt/astap"})
    {
        WriteTextFile(dir / name, "#!/bin/sh\n");
        std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
    }
    // The slash binds tighter than the plus, so this joins two complete folder paths with the
    // colon at the end of the first.
    TScopedEnv path("PATH", (dir / "bin1:" + dir / "bin2").c_str());
    // The given candidates come before the search path: opt/astap_cli does not exist, and
    // opt/astap is taken although bin2 holds an astap_cli.
    EXPECT_EQ(FindAstapProgram({dir / "opt/astap_cli", dir / "opt/astap"}), dir / "opt/astap");
    // astap_cli anywhere on the search path wins over astap before it.
    EXPECT_EQ(FindAstapProgram({dir / "none"}), dir / "bin2/astap_cli");
    TScopedEnv empty("PATH", (dir / "opt-none").c_str());
    EXPECT_EQ(FindAstapProgram({}), "");

    // The scratch folder: below the runtime folder, this user's only, unique, removed on demand.
    std::filesystem::create_directories(dir / "run");
    // The folder name is kept until it is removed. A folder left by earlier code in this process
    // would be returned again and the new XDG_RUNTIME_DIR would have no effect.
    RemoveSolveTempFolder();
    TScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").c_str());
    const std::string folder = SolveTempFolder();
    // A search backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the name differs from one folder to the next.
    EXPECT_EQ(folder.rfind(dir / "run/OrvoCapture-", 0), 0u) << folder;
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(SolveTempFolder(), folder);
    // The struct keyword is needed because stat is also the name of the function called below.
    struct stat st
    {
    };
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Removal has to work on a folder that still has files in it.
    WriteTextFile(folder + "solve.fits", "x");
    RemoveSolveTempFolder();
    EXPECT_FALSE(std::filesystem::exists(folder));
    const std::string again = SolveTempFolder();
    EXPECT_NE(again, folder);
    RemoveSolveTempFolder();

    // Without a runtime folder the configuration folder holds it.
    TScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    TScopedEnv config("ORVO_CONFIG_DIR", (dir / "cfg").c_str());
    // The folder was removed just before, so this call chooses its place anew from the changed
    // environment.
    EXPECT_EQ(SolveTempFolder().rfind(dir / "cfg/OrvoCapture-", 0), 0u);
    RemoveSolveTempFolder();
}

TEST(PlateSolveSetup, SolveFitsCarriesTheHintsAndPassesFitsverify)
{
    TTempDir dir;
    TQVFrame frame;
    frame.SetSize(64, 48, 1);
    for (size_t i = 0; i < frame.SampleCount(); ++i)
        frame.Pixels[i] = uint16_t(i * 13);
    frame.Exposure = 2;
    frame.DateObs = 47000.25;
    // Nobody creates the sub folder here, so saving has to do it.
    const std::string name = dir / "sub/solve.fits";
    SaveSolveFits(name, frame, true, 3.76, 600, 5.5, -22.25);
    EXPECT_EQ(ParseFitsFloat(ReadFitsHeaderText(name, "XPIXSZ"), 0), 3.76);
    EXPECT_EQ(ParseFitsFloat(ReadFitsHeaderText(name, "YPIXSZ"), 0), 3.76);
    EXPECT_EQ(ParseFitsFloat(ReadFitsHeaderText(name, "FOCALLEN"), 0), 600);
    // The header holds RA in degrees: 5.5 hours * 15 = 82.5. Dec is stored as it was given.
    EXPECT_EQ(ParseFitsFloat(ReadFitsHeaderText(name, "RA"), 0), 82.5);
    EXPECT_EQ(ParseFitsFloat(ReadFitsHeaderText(name, "DEC"), 0), -22.25);
    const auto verify = orvo::testing::RunTool({"fitsverify", "-q", name});
    EXPECT_EQ(verify.ExitCode, 0) << verify.Output;

    const std::string bare = dir / "bare.fits";
    // The position is passed but its flag is false, so no RA may appear in the header.
    SaveSolveFits(bare, frame, false, 0, 0, 5.5, -22.25);
    // The whole files, data and padding included, as the writer has always made them.
    EXPECT_EQ(orvo::testing::FileDigest(name), "191548c06743d8dc");
    // The digests cover each byte, so any change to header cards, their order or the padding shows
    // up here. They depend on the pixel pattern, exposure and date set above.
    EXPECT_EQ(orvo::testing::FileDigest(bare), "61c0442c5b842fc8");
    EXPECT_TRUE(ReadFitsHeaderText(bare, "RA").empty());
}

// ---------------------------------------------------------------------------------------------
// Runs of the stand-in solver

std::unique_ptr<TSolveJob> RunJob(const TSolveParams& p, const std::string& image, const std::string& base,
                                  int32_t w = 0, int32_t h = 0, bool del = false)
{
    // The job starts working on construction; there is no separate start call.
    auto job = std::make_unique<TSolveJob>(p, image, base, w, h, del);
    // Waits up to 3000 * 5 ms = 15 seconds, so a hanging job fails the test instead of blocking
    // it.
    for (int i = 0; i < 3000 && !job->Finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The ASSERT macros return without a value and do not compile in a function that returns one.
    // A job that ran out of time is therefore still handed back.
    EXPECT_TRUE(job->Finished());
    return job;
}

TEST(SolveJob, SolvedRunWithItsArgumentsFolderAndFiles)
{
    TFakeAstap astap;
    TSolveParams p = Params(1.5, 10, true, 5.5, -5.25, 2, false);
    p.AstapPath = astap.Program();
    const std::string image = astap.Scratch("my frame.fits");
    WriteTextFile(image, "fits");
    const std::string base = astap.Scratch("out/solve");
    std::filesystem::create_directories(astap.Scratch("out"));
    WriteTextFile(base + ".ini", "PLTSOLVD=F\n"); // an old result is never read
    auto job = RunJob(p, image, base, 100, 80);
    const TSolveResult& r = job->Result();
    EXPECT_TRUE(r.Solved) << r.Message;
    EXPECT_EQ(r.Message, "");
    EXPECT_NEAR(r.ScaleArcsec, 0.9, 1e-12);
    EXPECT_EQ(r.Width, 100);
    EXPECT_GT(r.Seconds, 0);
    ASSERT_EQ(astap.Calls().size(), 1u);
    const auto call = astap.Calls()[0];
    // The process must receive exactly the built list, with the blank in the image name still
    // inside one argument.
    EXPECT_EQ(call.Args, BuildAstapArgs(p, image, base));
    // The solver runs in the folder of its own program. The folder text ends in a slash, which is
    // cut off for the comparison.
    EXPECT_EQ(call.Cwd, platform::ExcludeTrailingPathDelimiter(astap.Folder()));
    // Finished must mean that the process is gone, not only that its result has been read.
    EXPECT_FALSE(platform::ProcessExists(call.Pid));
    EXPECT_TRUE(platform::FileExists(base + ".wcs"));
    EXPECT_TRUE(platform::FileExists(image));

    // With the delete flag the image and both result files go; without a base the image's name
    // without extension is the base.
    auto del = RunJob(p, image, "", 0, 0, true);
    EXPECT_TRUE(del->Result().Solved);
    EXPECT_EQ(del->OutputBase(), astap.Scratch("my frame"));
    EXPECT_FALSE(platform::FileExists(image));
    EXPECT_FALSE(platform::FileExists(astap.Scratch("my frame.ini")));
    EXPECT_FALSE(platform::FileExists(astap.Scratch("my frame.wcs")));
}

TEST(SolveJob, FailuresEndInTheirTexts)
{
    TFakeAstap astap;
    const std::string image = astap.Scratch("f.fits");
    WriteTextFile(image, "fits");
    TSolveParams p = Params(0, 0, false, 0, 0, 0, false);

    struct Case
    {
        std::string program;
        std::string caseJson;
        std::string message;
    };
    const std::string notExec = astap.Scratch("astap_noexec");
    WriteTextFile(notExec, "#!/bin/sh\n");
    // The first four rows fail before a solver runs: empty path, a folder, a missing file and a
    // file that cannot be executed. In the others the result file decides; an exit code of 3 does
    // not change the message of the row before it.
    const Case cases[] = {
        {"", "", "ASTAP not found: "},
        {astap.Folder(), "", "ASTAP not found: " + astap.Folder()},
        {astap.Scratch("no such/astap_cli"), "", "ASTAP not found: " + astap.Scratch("no such/astap_cli")},
        {notExec, "", "Cannot start ASTAP: "},
        {astap.Program(), R"({"ini": null})", "ASTAP did not create a result (s.ini)"},
        {astap.Program(), R"({"ini": "PLTSOLVD=F\nERROR=Not enough stars.\n"})", "Not enough stars."},
        {astap.Program(), R"({"ini": "PLTSOLVD=T\nCRPIX1=1\n"})", "Incomplete ASTAP result (CD matrix missing)"},
        {astap.Program(), R"({"ini": "PLTSOLVD=T\nCRPIX1=1\n", "exit": 3})",
         "Incomplete ASTAP result (CD matrix missing)"},
    };
    for (const auto& c : cases)
    {
        // An empty entry still writes an empty case, so settings of the previous row do not carry
        // over.
        astap.SetCase(c.caseJson.empty() ? "{}" : c.caseJson);
        p.AstapPath = c.program;
        auto job = RunJob(p, image, astap.Scratch("s"));
        EXPECT_FALSE(job->Result().Solved) << c.message;
        // Only the beginning is compared, because the text after "Cannot start ASTAP: " depends on
        // the system.
        EXPECT_EQ(job->Result().Message.substr(0, c.message.size()), c.message);
    }
}

TEST(SolveJob, TimeLimitStopAndConsoleLeaveNoProcess)
{
    TFakeAstap astap;
    const std::string image = astap.Scratch("f.fits");
    WriteTextFile(image, "fits");
    TSolveParams p = Params(0, 0, false, 0, 0, 0, false);
    p.AstapPath = astap.Program();

    // Past the time limit: killed right after it, with the daemon it left behind.
    astap.SetCase(R"({"sleep": 30, "daemon": true})");
    p.TimeoutSec = 1;
    auto timed = RunJob(p, image, astap.Scratch("t"));
    EXPECT_EQ(timed->Result().Message, "Timeout of 1 s exceeded");
    EXPECT_GE(timed->Result().Seconds, 1.0);
    // The solver would sleep for 30 seconds, so an end within half a second after the limit shows
    // that it was killed.
    EXPECT_LT(timed->Result().Seconds, 1.5);
    ASSERT_EQ(astap.Calls().size(), 1u);
    EXPECT_FALSE(platform::ProcessExists(astap.Calls()[0].Pid));
    const int32_t daemon = std::stoi(orvo::testing::ReadTextFile(astap.Scratch("t.daemon")));
    // The daemon is not a child of this process, so after the kill it may stay visible until the
    // system has cleared it away. The loop allows it one second.
    for (int i = 0; i < 200 && platform::ProcessExists(daemon); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(platform::ProcessExists(daemon));

    // A stop request (the owner frees the job) kills a running solver at once.
    p.TimeoutSec = 0;
    const auto before = std::chrono::steady_clock::now();
    {
        // Waiting for the second recorded call makes sure that the solver is running when the
        // block ends; otherwise the destructor might stop a job that had not started its process
        // yet.
        TSolveJob job(p, image, astap.Scratch("u"), 0, 0, false);
        for (int i = 0; i < 400 && astap.Calls().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The case still sleeps for 30 seconds, so this short time is possible only if freeing the job
    // ended the run.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    ASSERT_EQ(astap.Calls().size(), 2u);
    for (int i = 0; i < 200 && platform::ProcessExists(astap.Calls()[1].Pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(platform::ProcessExists(astap.Calls()[1].Pid));

    TSolveJob stopped(p, image, astap.Scratch("v"), 0, 0, false);
    // The stop comes directly after construction, so it may arrive before or after the process
    // starts. Both must end with the same message, which is why the calls are not counted here.
    stopped.Terminate();
    for (int i = 0; i < 2000 && !stopped.Finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Fatal on purpose: the result may be read only once the job has finished.
    ASSERT_TRUE(stopped.Finished());
    EXPECT_EQ(stopped.Result().Message, "Interrupted");

    // Megabytes of console output never block the solver; its lines reach the job, last one
    // included, also when a helper keeps the console open after the solver ended.
    astap.SetCase(R"({"output": "first\r\n", "output_bytes": 3000000, "tail": "\nline a\nline b\r\nline c\n",)"
                  R"( "daemon": true})");
    // Three megabytes are far more than a pipe holds, so a job that read the console only after
    // the exit would leave the solver stuck in its write.
    auto talkative = RunJob(p, image, astap.Scratch("w"));
    EXPECT_TRUE(talkative->Result().Solved) << talkative->Result().Message;
    const auto& out = talkative->Output();
    // The checks below index back from the end by up to three and would run out of bounds on a
    // shorter list.
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[0], "first");
    EXPECT_EQ(out[out.size() - 3], "line a");
    EXPECT_EQ(out[out.size() - 2], "line b");
    EXPECT_EQ(out.back(), "line c");
    // The daemon inherits the console, so waiting for its end of file would take as long as the
    // daemon lives. The job has to stop reading soon after the solver itself has ended.
    EXPECT_LT(talkative->Result().Seconds, 2.5);
}

TEST(WcsQueue, SolvesInOrderWithEachFilesHintsAndDropsWaitingFiles)
{
    TFakeAstap astap;
    TSolveParams p = Params(1.25, 15, true, 1, 2, 0, false);
    p.AstapPath = astap.Program();
    std::vector<std::string> files;
    for (const char* name : {"a.fits", "b.fits", "c.fits"})
    {
        files.push_back(astap.Scratch(name));
        WriteTextFile(files.back(), "fits");
    }
    // Ties a result to this one image, so the middle file fails while its neighbours are solved.
    TFakeAstap::SetCaseOf(files[1], {{"ini", "PLTSOLVD=F\nERROR=No stars.\n"}});
    std::vector<std::string> log;
    {
        TWcsQueue queue(p);
        // A field of 0 or -1 falls back to the 1.25 degrees of the parameters. A missing
        // coordinate does not fall back to their position of 1 h and 2 degrees: it switches the
        // hint off and the search covers 180 degrees.
        queue.Add(files[0], 0, kNaN, kNaN);
        queue.Add(files[1], 2.5, 3.5, -40);
        queue.Add(files[2], -1, 7, kNaN);
        // Not exactly three, because the worker may already be done with the first file.
        EXPECT_GE(queue.PendingCount(), 2);
        for (int i = 0; i < 1000 && queue.PendingCount() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The running file has to count as pending too. If it did not, the log could be drained
        // before the last file had added its line.
        EXPECT_EQ(queue.PendingCount(), 0);
        queue.DrainLog(log);
        std::vector<std::string> none;
        // Draining takes the lines out, so a second call finds nothing.
        queue.DrainLog(none);
        EXPECT_TRUE(none.empty());
    }
    ASSERT_EQ(log.size(), 3u);
    // The solving time follows in the text and varies, so only the part before it is compared.
    EXPECT_EQ(log[0].rfind("WCS: a.fits \u2013 solved in ", 0), 0u) << log[0];
    EXPECT_EQ(log[1], "WCS: b.fits \u2013 not solved (No stars.)");
    EXPECT_EQ(log[2].rfind("WCS: c.fits \u2013 solved in ", 0), 0u) << log[2];
    const auto calls = astap.Calls();
    ASSERT_EQ(calls.size(), 3u);
    // The queue is already freed, yet this must return the folder it used, so the queue may not
    // remove the scratch folder itself.
    const std::string folder = SolveTempFolder();
    // The queue adds -update although the parameters have it off, and numbers its output bases
    // from 1 so that files do not share results.
    EXPECT_EQ(Joined(calls[0].Args), "-f " + files[0] + " -fov 1.2500 -r 180.0 -update -o " + folder + "wcs1");
    EXPECT_EQ(Joined(calls[1].Args),
              "-f " + files[1] + " -fov 2.5000 -ra 3.500000 -spd 50.000000 -r 15.0 -update -o " + folder + "wcs2");
    EXPECT_EQ(Joined(calls[2].Args), "-f " + files[2] + " -fov 1.2500 -r 180.0 -update -o " + folder + "wcs3");
    // Only the result files are deleted after each solve; the folder stays for the next one.
    for (const char* n : {"wcs1.ini", "wcs1.wcs", "wcs3.ini"})
        EXPECT_FALSE(platform::FileExists(folder + n)) << n;

    // Freed while three files wait: the running one is stopped, the others are never solved.
    TFakeAstap slow;
    slow.SetCase(R"({"sleep": 30})");
    p.AstapPath = slow.Program();
    {
        TWcsQueue queue(p);
        for (const auto& f : files)
            queue.Add(f, 0, kNaN, kNaN);
        // The queue may be freed only after the first solver has started, or there would be no
        // running process to stop.
        for (int i = 0; i < 400 && slow.Calls().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto slowCalls = slow.Calls();
    // Exactly one call proves that the destructor dropped the two waiting files instead of working
    // through them.
    ASSERT_EQ(slowCalls.size(), 1u);
    for (int i = 0; i < 200 && platform::ProcessExists(slowCalls[0].Pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(platform::ProcessExists(slowCalls[0].Pid));
}

} // namespace
