// The job folder and job.ini: folder names on an injected clock, the file against golden files
// written from its key table, reading back, the tolerance of the reader, the image folder
// operations and the file checks, and saving whole or not at all.

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "testing/OrvoTesting.h"
#include "platform/os/tests/WriteFaults.h"
#include "suite/job/OrvoJob.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace suite
{
namespace
{

using platform::EncodeDateTime;
using orvo::testing::ReadTextFile;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// Writes a fixture file, making its folders.
void WriteFixture(const std::string& path, const std::string& text)
{
    // Folders that already exist are no error here, so a test can write the same fixture again in
    // place, as CheckImagesBySizeAndTime does with src/a.fits.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteTextFile(path, text);
}

// The expected text is read from the source tree and not produced by the code under test, so a
// change to the written format fails until the data file is changed too.
std::string Golden(const std::string& name)
{
    return ReadTextFile(orvo::testing::SourcePath("suite/job/tests/data/" + name));
}

// The job of job_full.ini.
TOrvoJob FullJob(const std::string& folder)
{
    TOrvoJob job;
    // The folder differs from test to test while the golden text is fixed, so the job's own folder
    // must not appear in JobIniText.
    job.Folder = folder;
    job.Name = "Newton 200";
    job.Created = EncodeDateTime(2026, 12, 20, 14, 25, 37, 0);
    job.Module = "OrvoRoddier";
    job.SetModule = "OrvoRoddier";
    job.Preset = "night 1";
    job.State = "done";
    job.Profile.Name = "Newton";
    job.Profile.ObstructionRatio = 0.2;
    job.Profile.TestType = TOrvoTestType::ottSinglePass;
    job.Profile.PixelUm = 3.76;
    job.Profile.Channel = "green";
    job.SourceDir = "/data/lights/";
    // None of the three image files exists on disk, which is why the round-trip test finds each of
    // them oisMissing after Load.
    TOrvoJobImage a;
    a.File = "intra_001.fits";
    a.Size = 1234;
    a.TimeUtc = EncodeDateTime(2026, 12, 20, 13, 0, 5, 0);
    // Entries without "=" or with it first are not written, nor one under the image's own keys.
    a.Extras = {"Side=intra", "PairId=1", "=first", "noequals", "File=clash", "use=clash"};
    TOrvoJobImage b;
    b.File = "sub/extra_001.fits";
    b.Size = 2048;
    b.TimeUtc = EncodeDateTime(2026, 12, 20, 13, 0, 9, 0);
    b.Use = TOrvoImageUse::oiuReference;
    b.Quality.Valid = true;
    b.Quality.Stars = 12;
    b.Quality.Hfr = 2.5;
    b.Quality.Fwhm = 3.25;
    b.Extras = {"Side=extra"};
    TOrvoJobImage c;
    c.File = "/other/x.fits";
    // This image keeps the defaults for size, time, quality and extras, and its absolute path lies
    // outside SourceDir, so the sparse form of an image section is covered beside the two filled
    // ones.
    c.Use = TOrvoImageUse::oiuRejectedManual;
    job.Images = {a, b, c};
    // The position in this list carries meaning: the two empty slots in the middle have to come
    // back as empty slots, or the bias would move up from the fourth place.
    job.CalibMasters = {"/m/dark.fits", "", "", "/m/bias.fits"};
    // A line break inside a value has to survive a file made of lines. ExpectSameJob compares this
    // string directly, so both the CR and the LF must return.
    job.CalibInfo = "line one\r\nline two";
    // The pair with the empty key is left out on writing, so four entries go in and three come
    // back.
    job.Results = {
        {"Module", "OrvoRoddier"}, {"RmsNm", "12.5"}, {"", "skipped"}, {"Wft", "out/OrvoRoddier/wavefront.wft"}};
    job.SetSections = {{"Optics", {{"Method", "multiframe"}, {"Pairs", "2"}}}, {"Calibration", {{"Dark1", "/x"}}}};
    return job;
}

// The text comparison covers whatever is written. The fields after it show which one differs, and
// Folder is compared on its own because the text does not hold it. Extras and Results are left to
// the text, since the writer drops some entries of FullJob and the lists themselves differ in
// length.
void ExpectSameJob(const TOrvoJob& a, const TOrvoJob& b)
{
    EXPECT_EQ(a.JobIniText(), b.JobIniText());
    EXPECT_EQ(a.Folder, b.Folder);
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Created, b.Created);
    EXPECT_EQ(a.CalibInfo, b.CalibInfo);
    // The sizes must match before the loop indexes both lists. A failed ASSERT returns from this
    // helper only, and the calling test goes on.
    ASSERT_EQ(a.Images.size(), b.Images.size());
    for (size_t i = 0; i < a.Images.size(); ++i)
    {
        EXPECT_EQ(a.Images[i].File, b.Images[i].File) << i;
        EXPECT_EQ(a.Images[i].Size, b.Images[i].Size) << i;
        EXPECT_EQ(a.Images[i].TimeUtc, b.Images[i].TimeUtc) << i;
        EXPECT_EQ(a.Images[i].Use, b.Images[i].Use) << i;
        // Quality is compared in its written form, so two records count as equal when they would
        // be saved alike.
        EXPECT_EQ(FrameQualityToText(a.Images[i].Quality), FrameQualityToText(b.Images[i].Quality)) << i;
    }
}

TEST(OrvoJobFolder, FolderNamesOnAnInjectedClock)
{
    // With 59 seconds on the clock the name still ends in 1425: seconds are cut off, not rounded
    // up to 1426.
    const platform::TDateTime t = EncodeDateTime(2026, 12, 20, 14, 25, 59, 0);
    EXPECT_EQ(NewJobFolderName(t, ""), "261220-1425");
    EXPECT_EQ(NewJobFolderName(t, "  \t"), "261220-1425");
    // Outer blanks are trimmed first, then characters unfit for a folder name become one
    // underscore each, so " a/b:c " gives a_b_c. A label of blanks only adds nothing, not even the
    // hyphen.
    EXPECT_EQ(NewJobFolderName(t, " a/b:c "), "261220-1425-a_b_c");
    EXPECT_EQ(NewJobFolderName(EncodeDateTime(2031, 1, 2, 3, 4, 0, 0), "***"), "310102-0304-___");

    TTempDir dir;
    TOrvoJob job;
    job.Clock = [t] { return t; };
    // Starting from a leftover message shows that a successful call clears it.
    std::string error = "stale";
    ASSERT_TRUE(job.CreateFolder(dir / "data", " a/b:c ", error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(job.Folder, dir / "data/Jobs/261220-1425-a_b_c/");
    // Only the folder name is cleaned; Name keeps the label as typed, blanks included.
    EXPECT_EQ(job.Name, " a/b:c ");
    EXPECT_EQ(job.Created, t);
    EXPECT_TRUE(platform::DirectoryExists(job.Folder + "sets"));
    EXPECT_TRUE(platform::DirectoryExists(job.Folder + "out"));
    EXPECT_FALSE(std::filesystem::exists(job.JobIniPath())) << "the caller saves";
    // The clock stands still, so the same minute and label collide with the first folder and the
    // names go on with -2 and -3. The label without outer blanks and the data folder with a
    // trailing slash must lead to the same place.
    for (const char* suffix : {"-2", "-3"})
    {
        TOrvoJob again;
        again.Clock = job.Clock;
        ASSERT_TRUE(again.CreateFolder(dir / "data/", "a/b:c", error)) << error;
        EXPECT_EQ(again.Folder, dir / "data/Jobs/261220-1425-a_b_c" + suffix + "/");
    }
    // No suffix is added here: the folders above only begin with 261220-1425, and the plain name
    // itself is still free.
    TOrvoJob blank;
    blank.Clock = job.Clock;
    ASSERT_TRUE(blank.CreateFolder(dir / "data", "", error));
    EXPECT_EQ(blank.Folder, dir / "data/Jobs/261220-1425/");

    // A regular file in the place of the data folder makes creation fail whatever rights the test
    // runs with.
    WriteTextFile(dir / "file", "x");
    TOrvoJob failing;
    failing.Clock = job.Clock;
    EXPECT_FALSE(failing.CreateFolder(dir / "file", "x", error));
    EXPECT_EQ(error, "cannot create the job folder " + dir / "file/Jobs/261220-1425-x/");

    EXPECT_EQ(job.JobIniPath(), job.Folder + "job.ini");
    EXPECT_EQ(job.SetsDir(), job.Folder + "sets/");
    // The slash in the module name becomes an underscore, so the output stays one level below out/
    // instead of opening a nested folder.
    EXPECT_EQ(job.ModuleOutDir("Orvo/IF"), job.Folder + "out/Orvo_IF/");
    // A job without a folder gives an empty path, not a bare job.ini that would resolve against
    // the current directory.
    EXPECT_EQ(TOrvoJob().JobIniPath(), "");
}

TEST(OrvoJobIni, WrittenAsTheGoldenFilesAndReadBack)
{
    TTempDir dir;
    const TOrvoJob job = FullJob(dir / "job/");
    EXPECT_EQ(job.JobIniText(), Golden("job_full.ini"));
    std::string error;
    ASSERT_TRUE(job.Save(error)) << error;
    EXPECT_EQ(ReadTextFile(dir / "job/job.ini"), Golden("job_full.ini"));
    // Saving goes through a temporary file beside job.ini, and nothing of it may remain after
    // success.
    EXPECT_FALSE(std::filesystem::exists(dir / "job/job.ini.tmp"));

    TOrvoJob back;
    // Load has to replace what the object held: the old name and the nine blank images must not
    // mix with the three that are read.
    back.Name = "stale";
    back.Images.resize(9);
    // The folder is passed without its trailing slash, and ExpectSameJob still wants "job/" in
    // Folder, so Load has to add it.
    ASSERT_TRUE(back.Load(dir / "job", error)) << error;
    ExpectSameJob(back, job);
    EXPECT_EQ(back.Images[0].Extras, (std::vector<std::string>{"Side=intra", "PairId=1"}));
    EXPECT_EQ(back.CalibMasters, job.CalibMasters);
    EXPECT_EQ(back.Results,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Module", "OrvoRoddier"}, {"RmsNm", "12.5"}, {"Wft", "out/OrvoRoddier/wavefront.wft"}}));
    ASSERT_EQ(back.SetSections.size(), 2u);
    EXPECT_EQ(back.SetSections[0].Name, "Optics");
    EXPECT_EQ(back.SetSections[0].Values, job.SetSections[0].Values);
    EXPECT_EQ(back.Profile.Channel, "green");
    EXPECT_EQ(back.Profile.PixelUm, 3.76);
    // The key is stored as Wft and found as wft, so the lookup ignores case. A relative value is
    // joined to the job folder, even one that is no path, like the module name on the next line.
    EXPECT_EQ(back.ResultPath("wft"), dir / "job/out/OrvoRoddier/wavefront.wft");
    EXPECT_EQ(back.ResultPath("module"), dir / "job/OrvoRoddier");
    EXPECT_EQ(back.ResultPath("missing"), "");
    for (const TOrvoJobImage& image : back.Images)
        EXPECT_EQ(image.State, TOrvoImageState::oisMissing) << "checked on load";

    // A job of defaults writes every always-written key, also when empty, and Created 0 as ''.
    TOrvoJob empty;
    empty.Folder = dir / "empty/";
    EXPECT_EQ(empty.JobIniText(), Golden("job_empty.ini"));
    ASSERT_TRUE(empty.Save(error)) << error;
    TOrvoJob emptyBack;
    ASSERT_TRUE(emptyBack.Load(dir / "empty/", error)) << error;
    ExpectSameJob(emptyBack, empty);
    // Created 0 means no date; it is written as an empty value and must read back as 0, not as
    // some real day.
    EXPECT_EQ(emptyBack.Created, 0);
}

TEST(OrvoJobIni, HandEditedFile)
{
    TTempDir dir;
    // CR LF, keys and sections in other cases, quoted values, a byte-order mark.
    WriteTextFile(dir / "job.ini", "\xEF\xBB\xBF[JOB]\r\nname=\"Quoted name\"\r\nCREATED=2026-12-20 14:25:07\r\n"
                                   "module=OrvoIF\r\n\r\n[images]\r\nsourcedir=/src\r\ncount=1\r\n"
                                   "[IMAGE1]\r\nfile=\"a b.fits\"\r\nSIZE=12\r\nuse=REFERENCE\r\nside=INTRA\r\n"
                                   "[set.Optics]\r\nKey=\"v\"\r\n");
    TOrvoJob job;
    std::string error;
    ASSERT_TRUE(job.Load(dir.Path(), error)) << error;
    EXPECT_EQ(job.Name, "\"Quoted name\"") << "quotes are kept";
    EXPECT_EQ(job.Created, EncodeDateTime(2026, 12, 20, 14, 25, 7, 0));
    EXPECT_EQ(job.Module, "OrvoIF");
    // The trailing slash is added on reading, so later code can join SourceDir and a file name
    // directly.
    EXPECT_EQ(job.SourceDir, "/src/");
    ASSERT_EQ(job.Images.size(), 1u);
    EXPECT_EQ(job.Images[0].File, "\"a b.fits\"");
    EXPECT_EQ(job.Images[0].Size, 12);
    EXPECT_EQ(job.Images[0].Use, TOrvoImageUse::oiuReference);
    // Keys the image section does not know itself are kept as extras with their spelling
    // unchanged, while file, SIZE and use are recognised in any case and do not show up here.
    // GetImageExtra then finds the entry without regard to case.
    EXPECT_EQ(job.Images[0].Extras, std::vector<std::string>{"side=INTRA"});
    EXPECT_EQ(job.GetImageExtra(0, "Side"), "INTRA");
    ASSERT_EQ(job.SetSections.size(), 1u);
    EXPECT_EQ(job.SetSections[0].Name, "Optics");
    EXPECT_EQ(job.SetSections[0].Values[0].second, "\"v\"");
    EXPECT_EQ(job.SetModule, "OrvoIF") << "set sections without SetModule come from Module";
    EXPECT_EQ(job.State, "new");
}

TEST(OrvoJobIni, ReadingToleranceTable)
{
    using Check = std::function<std::string(const TOrvoJob&)>;
    // Each check turns one aspect of a loaded job into a string, so a single table can cover
    // fields of different types. Count works as an upper limit on image numbers: -3 and x give no
    // images, and with Count=1 an [Image2] section is ignored.
    const Check images = [](const TOrvoJob& j) { return std::to_string(j.Images.size()); };
    const Check extras = [](const TOrvoJob& j)
    {
        // The angle brackets make the borders between entries visible, and at(0) throws if no
        // image was read instead of reading past the list.
        std::string all;
        for (const auto& e : j.Images.at(0).Extras)
            all += "<" + e + ">";
        return all;
    };
    // Use is read without regard to case; an empty or unknown word falls back to "used" and the
    // image is kept.
    const Check use = [](const TOrvoJob& j) { return ImageUseText(j.Images.at(0).Use); };
    // -1 stands for an unknown size and is the result for a missing key, for text and for a number
    // beyond 64 bits. A plain -7 passes through unchanged, and a leading $ marks hexadecimal, so
    // $10 gives 16.
    const Check size = [](const TOrvoJob& j) { return std::to_string(j.Images.at(0).Size); };
    // First and last file together show the order. Gaps in the numbering are skipped, and images
    // are sorted by number, not by place in the file: [Image2000000000] stands before [Image02],
    // yet b.fits comes first.
    const Check file = [](const TOrvoJob& j) { return j.Images.at(0).File + "|" + j.Images.back().File; };
    // A refused date becomes 0, which prints as an empty string. Digits must stand at their fixed
    // places, but the separators may differ and text after the seconds is ignored, so
    // 2026/12/20T14.25.07 is accepted. The calendar is checked: 29 February passes in 2024 and not
    // in 2025.
    const Check created = [](const TOrvoJob& j) { return JobDateTimeText(j.Created); };
    // An explicit SetModule wins. Without one, Module is taken over only if the file has a set
    // section; with neither, the value stays empty.
    const Check setModule = [](const TOrvoJob& j) { return j.SetModule; };
    const Check name = [](const TOrvoJob& j) { return j.Name; };
    // One bad number leaves only its own field empty, so Stars=3 survives beside Hfr=x.
    const Check quality = [](const TOrvoJob& j) { return FrameQualityToText(j.Images.at(0).Quality); };
    // A focal length that is no number, or too large for a double like 1e999, leaves the default
    // of 1000. The test type ignores case but must match as a whole, so "coc x" falls back to
    // autocollimation.
    const Check profile = [](const TOrvoJob& j)
    { return j.Profile.Name + "|" + FloatToIniStr(j.Profile.FocalMm) + "|" + TestTypeToText(j.Profile.TestType); };
    struct Case
    {
        std::string text;
        Check check;
        std::string expected;
    };
    // The text ends inside [Image1], so a row can append further keys to that image. A row that
    // appends a second [Image1] shows that the first section wins. The rows with Count=2147483647
    // further down demand that Load does not step through or reserve room for that many images.
    const std::string one = "[Images]\nCount=1\n[Image1]\nFile=a.fits\n";
    const Case cases[] = {
        {"[Images]\nCount=-3\n[Image1]\nFile=a.fits", images, "0"},
        {"[Images]\nCount=x\n[Image1]\nFile=a.fits", images, "0"},
        {"[Images]\nCount=2147483647\n[Image1]\nFile=a.fits\n[Image2]\nFile=b.fits", images, "2"},
        {"[Images]\nCount=3\n[Image1]\nFile=a.fits\n[Image3]\nFile=c.fits", file, "a.fits|c.fits"},
        {"[Images]\nCount=3\n[Image1]\nFile=a.fits\n[Image3]\nFile=c.fits", images, "2"},
        {"[Images]\nCount=2147483647\n[Image2000000000]\nFile=z.fits\n[Image02]\nFile=b.fits", file, "b.fits|z.fits"},
        {"[Images]\nCount=1\n[Image1]\nFile=a.fits\n[Image2]\nFile=b.fits", images, "1"},
        {one + "Time=2026-01-01 00:00:00\nSide=INTRA\nsize=5\nQUALITY=\nWeird Key = v = w", extras,
         "<Side=INTRA><Weird Key=v = w>"},
        {one + "Use=bogus", use, "used"},
        {one + "Use=Rejected-Manual", use, "rejected-manual"},
        {one + "Use=", use, "used"},
        {one + "Size=abc", size, "-1"},
        {one + "Size=99999999999999999999", size, "-1"},
        {one + "Size=-7", size, "-7"},
        {one + "Size=$10", size, "16"},
        {one, size, "-1"},
        {one + "Quality=Stars=3;Hfr=x", quality, "Stars=3;Hfr=;Fwhm=;Ecc=;Sharp=;Bg=;Noise=;Peak=;Sat=;Score="},
        {one + "[Image1]\nFile=again.fits\nSide=x", file, "a.fits|a.fits"},
        {"[Job]\nCreated=2026-12-20 14:25", created, ""},
        {"[Job]\nCreated=2026-12-20 14:25:07", created, "2026-12-20 14:25:07"},
        {"[Job]\nCreated=2026/12/20T14.25.07 and more", created, "2026-12-20 14:25:07"},
        {"[Job]\nCreated=2026-13-20 14:25:07", created, ""},
        {"[Job]\nCreated=2025-02-29 14:25:07", created, ""},
        {"[Job]\nCreated=2024-02-29 23:59:59", created, "2024-02-29 23:59:59"},
        {"[Job]\nCreated=2026-12-20 24:00:00", created, ""},
        {"[Job]\nCreated=garbage garbage garbage", created, ""},
        {"[Job]\nCreated=20x6-12-20 14:25:07", created, ""},
        {"[Job]\nModule=OrvoIF\n[Set.Optics]\nA=1", setModule, "OrvoIF"},
        {"[Job]\nModule=OrvoIF\nSetModule=OrvoRonchi\n[Set.Optics]\nA=1", setModule, "OrvoRonchi"},
        {"[Job]\nModule=OrvoIF", setModule, ""},
        {"[Job]\nName=" + std::string(100000, 'n'), name, std::string(100000, 'n')},
        {"[Profile]\nName=P\nFocalMm=abc\nTestType=COC", profile, "P|1000|coc"},
        {"[Profile]\nFocalMm=1e999\nTestType=coc x", profile, "Default|1000|autocollimation"},
    };
    TTempDir dir;
    for (const Case& c : cases)
    {
        // The added line end closes rows whose last line has none. Each row overwrites the same
        // job.ini, so nothing carries over from the row before.
        WriteTextFile(dir / "job.ini", c.text + "\n");
        TOrvoJob job;
        std::string error;
        ASSERT_TRUE(job.Load(dir.Path(), error)) << c.text << ": " << error;
        // The message is shortened because one row holds a name of 100000 characters.
        EXPECT_EQ(c.check(job), c.expected) << c.text.substr(0, 200);
    }

    struct DateRow
    {
        std::string text;
        platform::TDateTime expected;
    };
    // These rows call the parser directly. One digit of seconds makes the text 18 characters
    // instead of 19, and a blank in place of a digit, as in "- 1", is refused. Year 0 and day 0
    // give 0 as well, while the last second of the year 9999 is still valid.
    const DateRow dates[] = {
        {"2026-12-20 14:25:07", EncodeDateTime(2026, 12, 20, 14, 25, 7, 0)},
        {"2026-12-20 14:25:0", 0},
        {"0000-01-01 00:00:00", 0},
        {"9999-12-31 23:59:59", EncodeDateTime(9999, 12, 31, 23, 59, 59, 0)},
        {"2026-12-20 14:60:00", 0},
        {"2026-12-20 14:25:60", 0},
        {"2026-12-00 14:25:07", 0},
        {"2026- 1-20 14:25:07", 0},
        {"", 0},
    };
    for (const DateRow& d : dates)
        EXPECT_EQ(ParseJobDateTime(d.text), d.expected) << d.text;

    TOrvoJob missing;
    std::string error;
    EXPECT_FALSE(missing.Load(dir / "nowhere", error));
    EXPECT_EQ(error, "no job.ini in " + dir / "nowhere/");
    // Folder is set even though loading failed, so the caller can still tell where the job was
    // looked for.
    EXPECT_EQ(missing.Folder, dir / "nowhere/");
}

TEST(OrvoJobIni, FileCutAtEveryLine)
{
    TTempDir dir;
    const std::string full = Golden("job_full.ini");
    size_t images = 0;
    // Each pass keeps one more whole line, as if writing had stopped there. Every such beginning
    // must still load without an error, with fewer images at worst.
    for (size_t end = full.find('\n'); end != std::string::npos; end = full.find('\n', end + 1))
    {
        const std::string cut = full.substr(0, end + 1);
        WriteTextFile(dir / "job.ini", cut);
        TOrvoJob job;
        std::string error;
        ASSERT_TRUE(job.Load(dir.Path(), error)) << error;
        EXPECT_GE(job.Images.size(), images) << "images only grow as the file does";
        EXPECT_LE(job.Images.size(), 3u);
        images = job.Images.size();
        // Count alone must not create images: as long as the second section has not begun, at most
        // the first image may appear.
        if (cut.find("[Image2]") == std::string::npos)
        {
            EXPECT_LE(job.Images.size(), 1u) << cut.size();
        }
    }
    // The last cut ends at the file's final line break, so this also proves that the loop reached
    // the complete text.
    EXPECT_EQ(images, 3u);
}

// Sets a file's modification time to `seconds` since 1970 plus `nanoseconds`.
void SetFileTime(const std::string& path, int64_t seconds, long nanoseconds)
{
    // The first entry is the access time and the second the modification time; both are set alike.
    // The nanoseconds have to lie between 0 and 999999999, so a time before a whole second is
    // given as the earlier second plus a positive fraction.
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(OrvoJobImages, CheckImagesBySizeAndTime)
{
    TTempDir dir;
    WriteFixture(dir / "src/a.fits", "12345");
    WriteFixture(dir / "src/b.fits", "12345");
    const int64_t t0 = 1800000000;
    // The times must be set before AddImage, which records each file's size and time as the state
    // that later checks compare with.
    SetFileTime(dir / "src/a.fits", t0, 0);
    SetFileTime(dir / "src/b.fits", t0, 0);
    TOrvoJob job;
    job.AddImage(dir / "src/a.fits", {});
    job.AddImage(dir / "src/b.fits", {});
    job.AddImage(dir / "src/gone.fits", {});
    // Size -1 marks the size as unknown, so the second image can only be judged by its time.
    job.Images[1].Size = -1;
    EXPECT_EQ(job.CheckImages(), 1);
    EXPECT_EQ(job.Images[2].State, TOrvoImageState::oisMissing);

    struct Row
    {
        int64_t seconds;
        long nanoseconds;
        TOrvoImageState state;
    };
    // The offsets from the recorded time are +2.5, -1.5, +2.6, -2.6 and almost +1 seconds. The 2.6
    // second ones count as changed and the others do not, so the fraction of a second takes part
    // in the comparison.
    const Row rows[] = {
        {t0 + 2, 500000000, TOrvoImageState::oisOk},      {t0 - 2, -500000000 + 1000000000, TOrvoImageState::oisOk},
        {t0 + 2, 600000000, TOrvoImageState::oisChanged}, {t0 - 3, 400000000, TOrvoImageState::oisChanged},
        {t0, 999999999, TOrvoImageState::oisOk},
    };
    for (const Row& r : rows)
    {
        SetFileTime(dir / "src/a.fits", r.seconds, r.nanoseconds);
        SetFileTime(dir / "src/b.fits", r.seconds, r.nanoseconds);
        job.CheckImages();
        EXPECT_EQ(job.Images[0].State, r.state) << r.seconds - t0 << "." << r.nanoseconds;
        EXPECT_EQ(job.Images[1].State, r.state) << "size unknown, judged by time: " << r.seconds - t0;
    }
    SetFileTime(dir / "src/a.fits", t0, 0);
    SetFileTime(dir / "src/b.fits", t0, 0);
    WriteFixture(dir / "src/a.fits", "123456");
    WriteFixture(dir / "src/b.fits", "123456");
    // Rewriting the files also moved their times. Putting them back leaves the size, now 6 bytes
    // instead of 5, as the only difference.
    SetFileTime(dir / "src/a.fits", t0, 0);
    SetFileTime(dir / "src/b.fits", t0, 0);
    job.CheckImages();
    EXPECT_EQ(job.Images[0].State, TOrvoImageState::oisChanged) << "size";
    EXPECT_EQ(job.Images[1].State, TOrvoImageState::oisOk) << "size -1 is not compared";
    // Time 0 means unknown, as size -1 does. With neither known, a shift of 1000 seconds is not
    // seen as a change.
    job.Images[0].TimeUtc = 0;
    job.Images[0].Size = -1;
    SetFileTime(dir / "src/a.fits", t0 + 1000, 0);
    job.CheckImages();
    EXPECT_EQ(job.Images[0].State, TOrvoImageState::oisOk) << "nothing known, nothing changed";
}

TEST(OrvoJobImages, RemapRebaseAndRelativePaths)
{
    TTempDir dir;
    for (const char* f : {"old/a.fits", "old/sub/b.fits", "new/a.fits", "new/sub/b.fits", "half/a.fits", "abs/c.fits"})
        WriteFixture(dir / f, "x");
    TOrvoJob job;
    // The first image added fixes SourceDir to its own folder. Files below that folder are stored
    // relative to it, and those elsewhere keep their full path.
    job.AddImage(dir / "old/a.fits", {});
    job.AddImage(dir / "old/sub/b.fits", {});
    job.AddImage(dir / "abs/c.fits", {});
    EXPECT_EQ(job.Images[1].File, "sub/b.fits");
    EXPECT_EQ(job.Images[2].File, dir / "abs/c.fits");

    // All or nothing.
    int32_t missing = -1;
    // The folder "half" holds a.fits but not sub/b.fits, so one image is missing and SourceDir
    // stays as it was. The image with an absolute path does not take part in the count.
    EXPECT_FALSE(job.RemapImages(dir / "half", missing));
    EXPECT_EQ(missing, 1);
    EXPECT_EQ(job.SourceDir, dir / "old/");
    EXPECT_FALSE(job.RemapImages(dir / "NEW", missing)) << "folder names compare with case";
    EXPECT_EQ(missing, 2);
    // The folder x does not exist, so the path can only work if "x/.." is resolved as text before
    // the disk is asked.
    ASSERT_TRUE(job.RemapImages(dir / "x/../new", missing));
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(job.SourceDir, dir / "new/");
    EXPECT_EQ(job.ImageFullPath(1), dir / "new/sub/b.fits");
    EXPECT_EQ(job.Images[0].State, TOrvoImageState::oisOk);

    // Rebasing keeps each full path and only splits it anew: a.fits lies above the new source
    // folder and turns absolute, and b.fits loses its "sub/".
    job.RebaseImages(dir / "new/sub");
    EXPECT_EQ(job.SourceDir, dir / "new/sub/");
    EXPECT_EQ(job.Images[0].File, dir / "new/a.fits");
    EXPECT_EQ(job.Images[1].File, "b.fits");
    EXPECT_EQ(job.Images[2].File, dir / "abs/c.fits");
    // With the common parent as source folder even c.fits, absolute until now, becomes relative.
    job.RebaseImages(dir.Path());
    EXPECT_EQ(job.Images[0].File, "new/a.fits");
    EXPECT_EQ(job.Images[2].File, "abs/c.fits");
    job.RebaseImages(platform::UpperCase(dir.Path()));
    EXPECT_EQ(job.Images[0].File, dir / "new/a.fits") << "a prefix in other case is another folder";

    job.Folder = dir / "job/";
    EXPECT_EQ(job.RelativeToJob(dir / "job/out/x.wft"), "out/x.wft");
    EXPECT_EQ(job.RelativeToJob(dir / "job/sub/../y.wft"), "y.wft");
    EXPECT_EQ(job.RelativeToJob(dir / "JOB/out/x.wft"), dir / "JOB/out/x.wft");
    // "jobs" begins with the letters of "job" but is another folder, so the comparison has to end
    // at the slash.
    EXPECT_EQ(job.RelativeToJob(dir / "jobs/x.wft"), dir / "jobs/x.wft");
    EXPECT_EQ(job.RelativeToJob(""), "");
    job.Folder.clear();
    // With no job folder there is nothing to be relative to, and the path comes back unchanged.
    EXPECT_EQ(job.RelativeToJob(dir / "job/x"), dir / "job/x");
}

TEST(OrvoJobSave, WholeOrNotAtAll)
{
    TTempDir dir;
    TOrvoJob job = FullJob(dir / "job/");
    std::string error;
    ASSERT_TRUE(job.Save(error)) << error;
    const std::string old = ReadTextFile(dir / "job/job.ini");

    // A full disk, stood in for by a file-size limit.
    job.Name = std::string(20000, 'N');
    // The name alone takes 20000 characters against a limit of 500, so the write cannot finish.
    // The old job.ini must stay intact and the partial temporary file must be gone.
    EXPECT_EQ(platform::testing::RunWithFileSizeLimit(500, [&] { return job.Save(error); }), 1);
    EXPECT_EQ(ReadTextFile(dir / "job/job.ini"), old);
    EXPECT_EQ(platform::testing::FolderEntries(dir / "job"), std::vector<std::string>{"job.ini"});

    // A writer killed at any moment leaves the old file or the new one, whole.
    const std::string bigger = job.JobIniText();
    // Both texts are accepted because the moment of the kill is not fixed, and once a run has got
    // through, the new text is the one on disk. Any third content would mean a file written in
    // place.
    platform::testing::KillWriterInLoop(
        12, [&] { job.Save(error); },
        [&](int run)
        {
            const std::string now = ReadTextFile(dir / "job/job.ini");
            EXPECT_TRUE(now == old || now == bigger) << "run " << run << ": " << now.size() << " bytes";
        });

    // The replace fails: a non-empty folder stands where job.ini should be.
    TOrvoJob blocked = FullJob(dir / "blocked/");
    // A rename cannot replace a folder that has content, so the failure comes at the last step,
    // after the new text has been written.
    std::filesystem::create_directories(dir / "blocked/job.ini/inner");
    EXPECT_FALSE(blocked.Save(error));
    // Only the beginning of the message is compared, since the reason after the colon comes from
    // the system. The listing that follows shows that the temporary file was removed here too.
    EXPECT_EQ(error.rfind("cannot write " + dir / "blocked/job.ini: ", 0), 0u) << error;
    EXPECT_EQ(platform::testing::FolderEntries(dir / "blocked"), std::vector<std::string>{"job.ini"});

    // Saving after the folder was deleted makes it again.
    std::filesystem::remove_all(dir / "job");
    ASSERT_TRUE(job.Save(error)) << error;
    EXPECT_EQ(ReadTextFile(dir / "job/job.ini"), bigger);

    TOrvoJob none;
    EXPECT_FALSE(none.Save(error));
    EXPECT_EQ(error, "the job has no folder");
}

} // namespace
} // namespace suite
