// Job results and their comparison: the listing order, the figures of a loaded map against numpy
// on the same 256 x 256 map, the comparison's difference against numpy's least-squares removal of
// piston, tilt and defocus, the comparison's refusals and notes, and the report text.

#include "suite/controller/OrvoResult.h"

#include "platform/classlib/Paths.h"
#include "suite/controller/tests/OrvoResultFixture.h"
#include "testing/CommaLocale.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace suite
{
namespace
{

using testing::TResultJobCase;
using testing::WriteResultJob;

template <typename T> void WriteRaw(const std::string& file, const framework::TArray2D<T>& a)
{
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(a.Data()), std::streamsize(a.Size() * sizeof(T)));
}

// The coefficients need an overload of their own because a vector has data() and size() where the
// array has Data() and Size(). Their number is not in the file either; CaseLine passes it on.
void WriteRaw(const std::string& file, const framework::TDoubleVector& v)
{
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(double)));
}

// Runs the numpy oracle on the cases written into `dir` and answers "NAME KEY" -> value.
std::map<std::string, double> RunOracle(const orvo::testing::TTempDir& dir, const std::string& cases)
{
    // The oracle gets nothing but the folder, so the raw maps named by the cases have to be in
    // `dir` before this function is called.
    orvo::testing::WriteTextFile(dir / "cases.txt", cases);
    const auto run = orvo::testing::RunTool(
        {orvo::testing::Python(), orvo::testing::SourcePath("suite/controller/tests/result_oracle.py"), dir.Path()}, {},
        60000);
    // ASSERT_ macros return without a value and do not compile in a function that answers a map. A
    // failed run is therefore recorded here and the reading goes on; callers must check that a key
    // is there before they use it.
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    std::map<std::string, double> values;
    // The answer is read as triples of name, key and number, separated by white space. Reading
    // stops at the first triple whose third word is no number, and a repeated name and key
    // replaces the earlier value.
    std::istringstream in(orvo::testing::ReadTextFile(dir / "oracle.txt"));
    std::string name, key;
    double v = 0;
    while (in >> name >> key >> v)
        values[name + " " + key] = v;
    return values;
}

// Builds one "map" line for the oracle: name, side, the three obstruction figures and the number
// of coefficients. Only the height is given, so the map has to be square, and the name must hold
// no blank or the fields would shift.
std::string CaseLine(const std::string& name, const TOrvoResult& r)
{
    const framework::TOrvoWftData& w = r.Wft;
    std::ostringstream s;
    // 17 significant digits bring a double back bit for bit. With the stream's default of 6 the
    // oracle would work with a slightly different obstruction.
    s.precision(17);
    s << "map " << name << " " << w.Map.Height() << " " << w.Obstruction << " " << w.ObstructionX << " "
      << w.ObstructionY << " " << w.Coefficients.size() << "\n";
    return s.str();
}

// The three files carry `name` in front, which has to be the same name that CaseLine gets for this
// result. The map written is the loaded one, not the .wft file, so numpy judges the figures on
// identical samples and a reading error would not show here.
void DumpMap(const orvo::testing::TTempDir& dir, const std::string& name, const TOrvoResult& r)
{
    WriteRaw(dir / (name + "_map.f64"), r.Wft.Map);
    WriteRaw(dir / (name + "_mask.u8"), r.Wft.Mask);
    WriteRaw(dir / (name + "_coefs.f64"), r.Wft.Coefficients);
}

// A failed load is recorded with the folder and the reason, and the result is still returned.
// Tests that go on to use its map should look at Valid first.
TOrvoResult Load(const std::string& folder)
{
    TOrvoResult r;
    std::string error;
    EXPECT_TRUE(LoadJobResult(folder, r, error)) << folder << ": " << error;
    return r;
}

// Removes the "Lambda" line of a plain .wft file, so that the reader finds no wavelength.
void DropWftLambda(const std::string& file)
{
    // Only lines that begin with "Lambda" go; rfind with position 0 tests the start of the line
    // and nothing further along. A CR at the end of a kept line survives, since getline takes off
    // just the LF that is added again.
    std::istringstream in(orvo::testing::ReadTextFile(file));
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("Lambda", 0) != 0)
            out += line + "\n";
    orvo::testing::WriteTextFile(file, out);
}

// The folder names are chosen against the expected order: by name it would be a, b, c, d, by time
// it is c (11:00), b (10:00), d (the day before) and a (no time). A listing that kept the
// directory's order or sorted by name would fail.
TEST(ListResultJobs, NewestFirstEmptyTimeLastAndJobsWithoutMapLeftOut)
{
    orvo::testing::TTempDir dir;
    auto job = [&](const std::string& folder, const std::string& time)
    {
        TResultJobCase c;
        c.Folder = folder;
        c.Time = time;
        c.MapSize = 32;
        return WriteResultJob(dir.Path(), c);
    };
    const std::string at10 = job("b-ten", "2026-03-01 10:00:00");
    const std::string untimed = job("a-untimed", "");
    const std::string at11 = job("c-eleven", "2026-03-01 11:00:00");
    const std::string earlier = job("d-earlier", "2026-02-28 23:59:59");
    // There are two ways to be without a map: here the job's entry is empty, and in the next job
    // the entry names a file that was never written. Both have to stay out of the list.
    TResultJobCase noWft;
    noWft.Folder = "e-nowft";
    noWft.WftEntry = "";
    WriteResultJob(dir.Path(), noWft);
    TResultJobCase deleted;
    deleted.Folder = "f-deleted";
    deleted.WriteMap = false;
    WriteResultJob(dir.Path(), deleted);
    // Entries that are no jobs at all: a file, a folder without job.ini, and many of both.
    orvo::testing::WriteTextFile(dir / "Jobs/notes.txt", "x");
    std::filesystem::create_directories(dir / "Jobs/empty");
    // The junk lies directly in Jobs, beside the job folders, so the listing has to step over
    // 10000 entries that are not folders.
    for (int i = 0; i < 10000; ++i)
        std::ofstream(dir / ("Jobs/junk" + std::to_string(i) + ".dat"));

    // The list starts with an entry of its own, which must be gone afterwards: the function
    // replaces the content and does not append.
    std::vector<std::string> list = {"left over"};
    ListResultJobs(dir.Path(), list);
    EXPECT_EQ(list, (std::vector<std::string>{at11, at10, earlier, untimed}));

    // A data folder without jobs gives an empty list; the folder may lack its delimiter.
    ListResultJobs(dir / "nothing", list);
    // The list still held the four jobs of the call before, so being empty also shows that a
    // missing folder clears it.
    EXPECT_TRUE(list.empty());
    ListResultJobs(platform::ExcludeTrailingPathDelimiter(dir.Path()), list);
    EXPECT_EQ(list.size(), 4u);
}

// Two jobs are listed, one of them with an oversized line. The damaged one keeps the fixture's
// time of 10:00 and the other gets 09:00, which fixes the damaged job at index 0 for the checks
// below.
TEST(ListResultJobs, ReadsOnlyTheNameAndTheResultWithALimitPerLine)
{
    orvo::testing::TTempDir dir;
    TResultJobCase c;
    c.Folder = "damaged";
    const std::string damaged = WriteResultJob(dir.Path(), c);
    c.Folder = "fine";
    c.Name = "Newton 8\"";
    c.Time = "2026-03-01 09:00:00";
    const std::string fine = WriteResultJob(dir.Path(), c);
    // A name of 50 MB in the damaged job: its line is passed over, the rest of the file is read.
    const std::string ini = orvo::testing::ReadTextFile(damaged + "job.ini");
    const size_t name = ini.find("Name=Mirror");
    // The offset is used for cutting the text further down. With npos the cuts would still run,
    // but build a file that tests something else, so the test ends here.
    ASSERT_NE(name, std::string::npos);
    // "Name=Mirror" is 11 characters long, so the tail begins at name + 11 with the line's own
    // ending. 50 << 20 makes 52,428,800 letters.
    orvo::testing::WriteTextFile(damaged + "job.ini",
                                 ini.substr(0, name) + "Name=" + std::string(50 << 20, 'n') + ini.substr(name + 11));

    std::vector<TOrvoJobSummary> list;
    ListResultJobs(dir.Path(), list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Folder, damaged);
    // The name is given up as a whole, not cut to the limit, while the RmsNm entry of the same
    // file is still found.
    EXPECT_EQ(list[0].Name, "");
    EXPECT_EQ(list[0].ResultValue("RmsNm"), "25.5");
    EXPECT_EQ(list[1].Folder, fine);
    EXPECT_EQ(list[1].Name, "Newton 8\"");
    // The job file holds a path relative to the job folder; ResultPath puts the folder in front.
    EXPECT_EQ(list[1].ResultPath("Wft"), fine + "out/OrvoIF/wavefront.wft");
    // A line at the limit (with its CR) is still read.
    orvo::testing::WriteTextFile(damaged + "job.ini", ini.substr(0, name) +
                                                          "Name=" + std::string(kJobListLineLimit - 6, 'n') +
                                                          ini.substr(name + 11));
    // "Name=" takes 5 characters and the CR 1, so limit - 6 letters fill the line exactly to the
    // limit. One letter more would make it a line that is passed over.
    ListResultJobs(dir.Path(), list);
    EXPECT_EQ(list[0].Name, std::string(kJobListLineLimit - 6, 'n'));
}

// Two jobs are written, loaded, dumped and given to the oracle in one run. The figures from the
// job file (RmsNm, PvNm, Strehl) and those calculated from the map (MapRmsNm, MapPvNm, FitRmsNm)
// are separate and are checked separately.
TEST(LoadJobResult, MapFiguresAgreeWithNumpy)
{
    orvo::testing::TTempDir dir;
    // A: piston, tilt, defocus, coma and spherical on a pupil with an off-centre obstruction.
    TResultJobCase a;
    a.Folder = "a";
    // Each pair is the mode's index in ANSI order and its amount in nm RMS, so {4, 30.0} is 30 nm
    // of defocus.
    a.Terms = {{0, 50.0}, {1, 15.0}, {4, 30.0}, {7, 10.0}, {12, 20.0}};
    a.Obstruction = 0.3;
    a.ObstructionX = 0.05;
    // B: no wavelength in the file (the profile's is used), astigmatism and trefoil.
    TResultJobCase b;
    b.Folder = "b";
    b.Terms = {{3, -25.0}, {9, 12.0}};
    // The file is written in waves of 632.8 nm but read with 550 nm, so the heights shrink by 550
    // / 632.8 = 0.869. The two terms give hypot(25, 12) = 27.73 nm, and 24.10 nm is what the fit
    // should find.
    b.Profile.WavelengthNm = 550.0;
    // Three ways for a figure to be unusable: RmsNm is no number, 1e999 is beyond the range of a
    // double, and PvNm is not given at all. Each has to come out as NaN.
    b.Values = {{"RmsNm", "garbage"}, {"Strehl", "1e999"}};
    const std::string fa = WriteResultJob(dir.Path(), a);
    const std::string fb = WriteResultJob(dir.Path(), b);
    DropWftLambda(fb + "out/OrvoIF/wavefront.wft");

    const TOrvoResult ra = Load(fa);
    const TOrvoResult rb = Load(fb);
    // Without this stop, the checks below would go through maps that were never filled.
    ASSERT_TRUE(ra.Valid && rb.Valid);
    EXPECT_EQ(ra.Folder, fa);
    EXPECT_EQ(ra.Name, "Mirror");
    EXPECT_EQ(ra.Module, "OrvoIF");
    EXPECT_EQ(ra.Time, "2026-03-01 10:00:00");
    EXPECT_EQ(ra.WftPath, fa + "out/OrvoIF/wavefront.wft");
    EXPECT_EQ(ra.ProtocolPath, fa + "out/OrvoIF/protocol.txt");
    EXPECT_DOUBLE_EQ(ra.RmsNm, 25.5);
    EXPECT_DOUBLE_EQ(ra.PvNm, 120.25);
    EXPECT_DOUBLE_EQ(ra.Strehl, 0.912);
    EXPECT_TRUE(std::isnan(rb.RmsNm));
    EXPECT_TRUE(std::isnan(rb.PvNm));
    EXPECT_TRUE(std::isnan(rb.Strehl));
    EXPECT_NEAR(ra.LambdaNm, 632.8, 1e-9);
    EXPECT_DOUBLE_EQ(rb.LambdaNm, 550.0);
    ASSERT_EQ(ra.Wft.Map.Height(), 256);
    // 28 modes are the full set up to radial order 6, as 7 * 8 / 2 = 28.
    ASSERT_EQ(ra.Wft.Coefficients.size(), 28u);
    EXPECT_TRUE(ra.Optics.Valid);
    // The pupil is aberrated, so the peak has to lie strictly between nothing and the perfect 1.
    EXPECT_GT(ra.Optics.PeakStrehl, 0.0);
    EXPECT_LT(ra.Optics.PeakStrehl, 1.0);

    DumpMap(dir, "a", ra);
    DumpMap(dir, "b", rb);
    const auto oracle = RunOracle(dir, CaseLine("a", ra) + CaseLine("b", rb));
    // The first pair spells out its type; the plain braces of the second can then be converted to
    // it.
    for (const auto& [name, r] : {std::pair<std::string, const TOrvoResult*>{"a", &ra}, {"b", &rb}})
    {
        // at() throws on a missing key. This check turns an oracle that failed or stopped early
        // into a readable failure.
        ASSERT_TRUE(oracle.count(name + " MapRmsNm")) << name;
        EXPECT_NEAR(r->MapRmsNm, oracle.at(name + " MapRmsNm"), 1e-6) << name;
        EXPECT_NEAR(r->MapPvNm, oracle.at(name + " MapPvNm"), 1e-6) << name;
        EXPECT_NEAR(r->FitRmsNm, oracle.at(name + " FitRmsNm"), 1e-6) << name;
    }
    // The truth: unit-RMS terms on the unobstructed pupil add in quadrature (piston left out); B's
    // file lost its wavelength, so its samples in waves of 632.8 nm are read as waves of 550 nm.
    EXPECT_NEAR(rb.FitRmsNm, std::hypot(25.0, 12.0) * 550.0 / 632.8, 0.3);
}

// Each way of failing has its exact text. The jobs are written partly before and partly inside the
// table, so all of them are on disk when the loop starts.
TEST(LoadJobResult, ErrorTexts)
{
    orvo::testing::TTempDir dir;
    TResultJobCase noWft;
    noWft.Folder = "nowft";
    noWft.WftEntry = "";
    TResultJobCase deleted;
    deleted.Folder = "deleted";
    deleted.WriteMap = false;
    TResultJobCase truncated;
    truncated.Folder = "truncated";
    truncated.MapSize = 64;
    TResultJobCase tiny;
    tiny.Folder = "tiny";
    tiny.MapSize = 2;
    TResultJobCase outside;
    outside.Folder = "outside";
    // The entry is an absolute path to a file that does exist. The refusal therefore comes from
    // the content and not from a missing map, which would give the "evaluate it first" text.
    outside.WftEntry = dir / "elsewhere.txt";
    outside.WriteMap = false;
    orvo::testing::WriteTextFile(outside.WftEntry, "not a map\n");
    const std::string fTruncated = WriteResultJob(dir.Path(), truncated);
    const std::string wft = fTruncated + "out/OrvoIF/wavefront.wft";
    const std::string text = orvo::testing::ReadTextFile(wft);
    // The first third is kept, so the beginning of the file is intact and the samples run out.
    // That is told apart from a file that is no map at all by the "(size)" in the text.
    orvo::testing::WriteTextFile(wft, text.substr(0, text.size() / 3));

    const std::string kNoMap = "the job has no map (.wft) - evaluate it first";
    const struct
    {
        std::string Folder;
        std::string Error;
    } cases[] = {
        {WriteResultJob(dir.Path(), noWft), kNoMap},
        {WriteResultJob(dir.Path(), deleted), kNoMap},
        {fTruncated, "not a .wft file (size)"},
        {WriteResultJob(dir.Path(), tiny), "not a .wft file (size)"},
        {WriteResultJob(dir.Path(), outside), "not a .wft file"},
        {dir / "Jobs/gone/", "no job.ini in " + dir / "Jobs/gone/"},
    };
    for (const auto& c : cases)
    {
        TOrvoResult r;
        // Valid is set beforehand, so a load that fails without resetting it is caught below.
        r.Valid = true;
        std::string error;
        EXPECT_FALSE(LoadJobResult(c.Folder, r, error)) << c.Folder;
        EXPECT_EQ(error, c.Error) << c.Folder;
        EXPECT_FALSE(r.Valid) << c.Folder;
    }
}

TEST(CompareResults, DifferenceWithoutAlignmentTermsAgreesWithNumpy)
{
    orvo::testing::TTempDir dir;
    TResultJobCase a;
    a.Folder = "a";
    // Term 6 is 10 nm in both jobs and cancels in the difference. Term 4 differs by 15 nm, but it
    // is defocus and is fitted away.
    a.Terms = {{4, 30.0}, {6, 10.0}, {12, 20.0}};
    TResultJobCase b = a;
    b.Folder = "b";
    // The figure changed by known terms; piston, tilts and defocus changed by the alignment. B
    // also comes from a smaller file: both are compared on the common reading grid.
    b.Terms = {{0, 40.0}, {1, 25.0}, {2, -12.0}, {4, 45.0}, {6, 10.0}, {8, 7.0}, {12, 5.0}};
    b.MapSize = 200;
    // C: the same as B behind an obstruction, so that only the annulus is common.
    TResultJobCase c = b;
    c.Folder = "c";
    // C is a copy of B and has its 200 pixels, so the size is set back.
    c.MapSize = 256;
    c.Obstruction = 0.25;
    const TOrvoResult ra = Load(WriteResultJob(dir.Path(), a));
    const TOrvoResult rb = Load(WriteResultJob(dir.Path(), b));
    const TOrvoResult rc = Load(WriteResultJob(dir.Path(), c));
    const TOrvoComparison ab = CompareResults(ra, rb);
    const TOrvoComparison ac = CompareResults(ra, rc);
    ASSERT_TRUE(ab.Valid) << ab.Message;
    ASSERT_TRUE(ac.Valid) << ac.Message;
    EXPECT_EQ(ab.Message, "");

    // Both maps go out with their masks, not the finished difference. The oracle has to subtract
    // and fit by itself, which makes it an independent check of CompareResults.
    for (const auto& [name, other] : {std::pair<std::string, const TOrvoResult*>{"ab", &rb}, {"ac", &rc}})
    {
        WriteRaw(dir / (name + "_a.f64"), ra.Wft.Map);
        WriteRaw(dir / (name + "_amask.u8"), ra.Wft.Mask);
        WriteRaw(dir / (name + "_b.f64"), other->Wft.Map);
        WriteRaw(dir / (name + "_bmask.u8"), other->Wft.Mask);
    }
    const auto oracle = RunOracle(dir, "diff ab 256\ndiff ac 256\n");
    for (const auto& [name, cmp] : {std::pair<std::string, const TOrvoComparison*>{"ab", &ab}, {"ac", &ac}})
    {
        ASSERT_TRUE(oracle.count(name + " RmsNm")) << name;
        EXPECT_NEAR(cmp->RmsNm, oracle.at(name + " RmsNm"), 0.05) << name;
        EXPECT_NEAR(cmp->PvNm, oracle.at(name + " PvNm"), 0.05) << name;
    }
    // The truth: what remains is -7 nm of coma and 15 nm of spherical aberration, 16.55 nm RMS on
    // the unit disc; the reader leaves out the outermost 1.5 file pixels, and on that smaller disc
    // the two terms less their tilt and defocus parts have 15.80 nm RMS (numpy, radius
    // 1 - 1.5 / 127.5). Nothing of the alignment is left.
    EXPECT_NEAR(ab.RmsNm, 15.80, 0.3);
    // A mask holds 0 or 1 per pixel, so the sum of its bytes is the number of pixels in the pupil.
    const auto count = [](const framework::TByteMask& m)
    {
        int64_t n = 0;
        for (int32_t r = 0; r < m.Height(); ++r)
            for (int32_t col = 0; col < m.Width(); ++col)
                n += m[r][col];
        return n;
    };
    EXPECT_GT(count(ab.Mask), count(ra.Wft.Mask) * 0.98);
    // An obstruction of 0.25 of the diameter hides 0.25 * 0.25 = 6.25 % of the area. About 93.75 %
    // remain common, below the limit of 95 %, while without obstruction hardly anything may be
    // lost.
    EXPECT_LT(count(ac.Mask), count(ra.Wft.Mask) * 0.95);
}

// Makes a valid result in memory, without a job folder. The figure is the same for each call (3 nm
// of tilt, 8 nm of defocus, 2 nm of coma) whatever the wavelength, so any two of equal size have a
// difference of zero.
TOrvoResult Synthetic(int32_t n, double lambda, const framework::TByteMask* mask = nullptr)
{
    TOrvoResult r;
    r.Valid = true;
    r.LambdaNm = lambda;
    r.Wft.GridSize = n;
    // The mask has to be in place before the map is rendered, as the rendering takes it as input.
    // A mask handed in is cloned, which leaves the caller's own untouched.
    r.Wft.Mask = mask ? mask->Clone() : FullPupilMask(n, 0, 0, 0);
    framework::RenderZernikeMap(r.Wft.Map, {0.0, 3.0, 0.0, 0.0, 8.0, 0.0, 0.0, 2.0}, n, r.Wft.Mask, 0);
    return r;
}

TEST(CompareResults, EdgeCases)
{
    framework::TByteMask left(64, 64, 0), right(64, 64, 0);
    // Two pupils that share 49 pixels.
    for (int32_t r = 0; r < 7; ++r)
        for (int32_t c = 0; c < 20; ++c)
        {
            left[r][c] = 1;
            // The left pupil covers columns 0 to 19 and the right one 13 to 32. Columns 13 to 19
            // are common, 7 of them in 7 rows, which makes the 49.
            right[r][c + 13] = 1;
        }
    TOrvoResult invalid = Synthetic(64, 632.8);
    invalid.Valid = false;
    // A difference in wavelength is only a note: 100.8 nm apart gives the message, 0.4 nm gives
    // none, and both comparisons stay valid. Two maps of 7 pixels are refused with the text for
    // different sizes although they are equal.
    const struct
    {
        const char* What;
        TOrvoResult A, B;
        bool Valid;
        std::string Message;
    } cases[] = {
        {"the same result twice", Synthetic(64, 632.8), Synthetic(64, 632.8), true, ""},
        {"two wavelengths", Synthetic(64, 632.8), Synthetic(64, 532.0), true,
         "different wavelengths 632.8 / 532.0 nm (maps in nm are compared)"},
        {"wavelengths within 0.5 nm", Synthetic(64, 632.8), Synthetic(64, 633.2), true, ""},
        {"different sizes", Synthetic(64, 632.8), Synthetic(48, 632.8), false, "maps of different size"},
        {"too small maps", Synthetic(7, 632.8), Synthetic(7, 632.8), false, "maps of different size"},
        {"too little overlap", Synthetic(64, 632.8, &left), Synthetic(64, 632.8, &right), false,
         "the pupils do not overlap"},
        {"an invalid result", Synthetic(64, 632.8), std::move(invalid), false, "two valid results are needed"},
    };
    for (const auto& c : cases)
    {
        const TOrvoComparison r = CompareResults(c.A, c.B);
        EXPECT_EQ(r.Valid, c.Valid) << c.What;
        EXPECT_EQ(r.Message, c.Message) << c.What;
        if (c.Valid)
        {
            EXPECT_EQ(r.DiffMap.Height(), 64) << c.What;
            // Both maps carry the same figure: nothing remains.
            EXPECT_NEAR(r.RmsNm, 0.0, 1e-9) << c.What;
            EXPECT_NEAR(r.PvNm, 0.0, 1e-9) << c.What;
        }
        else
        {
            // A refused comparison answers NaN and not 0, since 0 would read as two identical
            // mirrors.
            EXPECT_TRUE(std::isnan(r.RmsNm)) << c.What;
            EXPECT_TRUE(std::isnan(r.PvNm)) << c.What;
        }
    }
}

// Fills a result by hand with figures whose printed form is known. Optics is left alone, hence the
// "-" for the PSF Strehl in the expected texts.
TOrvoResult ReportResult(const std::string& name, double rms)
{
    TOrvoResult r;
    r.Valid = true;
    r.Folder = "/data/Jobs/" + name + "/";
    r.Name = name;
    r.Module = "OrvoIF";
    r.Time = "2026-03-01 10:00:00";
    r.Profile.Name = "Newton 200";
    r.Profile.DiameterMm = 203.2;
    r.Profile.FocalMm = 1200;
    r.Profile.ConicTarget = -1;
    r.Profile.ObstructionRatio = 0.22;
    r.Profile.WavelengthNm = 632.8;
    r.Profile.TestType = TOrvoTestType::ottCenterOfCurvature;
    r.WftPath = r.Folder + "out/OrvoIF/wavefront.wft";
    r.RmsNm = rms;
    // 101.25 lies exactly between two printed values and has to become 101.3, so halves go away
    // from zero and not to the even digit.
    r.PvNm = 101.25;
    r.Strehl = 0.9125;
    r.LambdaNm = 632.8;
    r.MapRmsNm = 21.04;
    r.MapPvNm = 98.76;
    r.FitRmsNm = 20.55;
    // Five coefficients give five rows in the table. The "28 modes" of the fit line stays the same
    // whatever their number.
    r.Wft.Coefficients = {1.5, -2.25, 0.004, 12.345, -7.5};
    return r;
}

// The lines after the Date line.
std::vector<std::string> Report(const TOrvoResult& a, const TOrvoResult* b, const TOrvoComparison& c)
{
    std::vector<std::string> lines;
    BuildResultText(a, b, c, lines);
    EXPECT_GE(lines.size(), 2u);
    // The date comes from the clock, so only its label and length are checked. The line is then
    // removed, which lets the tests compare the whole remaining text; their indices are one lower
    // than in the real report from there on.
    EXPECT_EQ(lines[1].rfind("Date: ", 0), 0u);
    EXPECT_EQ(lines[1].size(), std::string("Date: yyyy-mm-dd hh:nn").size());
    lines.erase(lines.begin() + 1);
    return lines;
}

TEST(BuildResultText, OneResult)
{
    TOrvoResult a = ReportResult("Mirror A", kResultNaN);
    // With a protocol path the Files line lists both names after their common folder. In the
    // comparison test it is left empty and only the map is listed.
    a.ProtocolPath = a.Folder + "out/OrvoIF/protocol.txt";
    const std::vector<std::string> expected = {
        "ORVO ANALYSER - RESULT",
        "",
        "Job:          Mirror A",
        "Folder:       /data/Jobs/Mirror A",
        "Module:       OrvoIF, evaluated 2026-03-01 10:00:00",
        "Optics:       Newton 200, D 203.2 mm, f 1200.0 mm, ROC 2400.0 mm, conic -1.000, obstruction 22.0 %, 632.8 nm, "
        "centre of curvature",
        "Protocol:     RMS - nm, PV 101.3 nm, Strehl 0.913",
        "Map:          RMS 21.0 nm, PV 98.8 nm, Strehl (PSF) -, lambda 632.8 nm (map without the outermost 1.5 px)",
        "Zernike fit:  RMS 20.6 nm (28 modes without piston on the whole pupil)",
        "Files:        out/OrvoIF/: wavefront.wft, protocol.txt",
        "",
        "ZERNIKE MODES of the map [nm RMS] (ANSI order, circle polynomials, unit RMS; piston / tilt / defocus depend "
        "on "
        "the alignment)",
        "   j   n   m  mode                          value",
        "   0   0   0  Piston                         1.50",
        "   1   1  -1  Tilt Y                        -2.25",
        "   2   1   1  Tilt X                         0.00",
        "   3   2  -2  Astigmatism 45 deg            12.35",
        "   4   2   0  Defocus                       -7.50",
    };
    EXPECT_EQ(Report(a, nullptr, {}), expected);
}

TEST(BuildResultText, Comparison)
{
    const TOrvoResult a = ReportResult("A", 20.0);
    TOrvoResult b = ReportResult("B", 30.0);
    b.Module = "OrvoRonchi";
    b.WftPath = b.Folder + "out/OrvoRonchi/wavefront.wft";
    // B has three coefficients against five in A, and the table ends with the shorter list. The
    // differences use the unrounded values: 0.004 - 1.0 = -0.996 is printed as -1.00.
    b.Wft.Coefficients = {0.5, 1.0, 1.0};
    TOrvoComparison c;
    // The comparison is made up here and does not follow from a and b. The test thus covers the
    // text alone, and the note is printed although both results have 632.8 nm.
    c.Valid = true;
    c.RmsNm = 4.25;
    c.PvNm = 20.05;
    c.Message = "different wavelengths 632.8 / 532.0 nm (maps in nm are compared)";
    const std::vector<std::string> expected = {
        "ORVO ANALYSER - COMPARISON OF TWO RESULTS",
        "",
        "A  Job:          A",
        "A  Folder:       /data/Jobs/A",
        "A  Module:       OrvoIF, evaluated 2026-03-01 10:00:00",
        "A  Optics:       Newton 200, D 203.2 mm, f 1200.0 mm, ROC 2400.0 mm, conic -1.000, obstruction 22.0 %, 632.8 "
        "nm, centre of curvature",
        "A  Protocol:     RMS 20.0 nm, PV 101.3 nm, Strehl 0.913",
        "A  Map:          RMS 21.0 nm, PV 98.8 nm, Strehl (PSF) -, lambda 632.8 nm (map without the outermost 1.5 px)",
        "A  Zernike fit:  RMS 20.6 nm (28 modes without piston on the whole pupil)",
        "A  Files:        out/OrvoIF/: wavefront.wft",
        "",
        "B  Job:          B",
        "B  Folder:       /data/Jobs/B",
        "B  Module:       OrvoRonchi, evaluated 2026-03-01 10:00:00",
        "B  Optics:       Newton 200, D 203.2 mm, f 1200.0 mm, ROC 2400.0 mm, conic -1.000, obstruction 22.0 %, 632.8 "
        "nm, centre of curvature",
        "B  Protocol:     RMS 30.0 nm, PV 101.3 nm, Strehl 0.913",
        "B  Map:          RMS 21.0 nm, PV 98.8 nm, Strehl (PSF) -, lambda 632.8 nm (map without the outermost 1.5 px)",
        "B  Zernike fit:  RMS 20.6 nm (28 modes without piston on the whole pupil)",
        "B  Files:        out/OrvoRonchi/: wavefront.wft",
        "",
        "Difference A - B (piston, tilt and defocus removed): RMS 4.3 nm, PV 20.1 nm",
        "Note: different wavelengths 632.8 / 532.0 nm (maps in nm are compared)",
        "",
        "ZERNIKE MODES of the map [nm RMS] (ANSI order, circle polynomials, unit RMS; piston / tilt / defocus depend "
        "on "
        "the alignment)",
        "   j   n   m  mode                              A          B      A - B",
        "   0   0   0  Piston                         1.50       0.50       1.00",
        "   1   1  -1  Tilt Y                        -2.25       1.00      -3.25",
        "   2   1   1  Tilt X                         0.00       1.00      -1.00",
    };
    EXPECT_EQ(Report(a, &b, c), expected);

    // A failed comparison names its reason in the difference line and adds no note.
    c.Valid = false;
    c.Message = "maps of different size";
    const std::vector<std::string> failed = Report(a, &b, c);
    EXPECT_EQ(failed[20], "Difference A - B: maps of different size");
    EXPECT_EQ(failed[21], "");
}

TEST(FormatDecimals, PointWhateverTheLocale)
{
    orvo::testing::TCommaLocale comma;
    // Where the comma locale cannot be set, the checks would pass without proving anything, so the
    // test is reported as skipped.
    if (!comma.Active())
        GTEST_SKIP() << "no German locale (the locales package) on this machine";
    const struct
    {
        // Besides the decimal point the rows fix the rounding (2.5 with no decimals becomes 3) and
        // the dash for NaN.
        double X;
        int32_t Decimals;
        const char* Text;
    } cases[] = {{632.8, 1, "632.8"},  {-1.0, 3, "-1.000"}, {0.9125, 3, "0.913"},
                 {12.345, 2, "12.35"}, {2.5, 0, "3"},       {kResultNaN, 2, "-"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatDecimals(c.X, c.Decimals), c.Text) << c.X;
}

} // namespace
} // namespace suite
