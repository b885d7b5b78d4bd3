// The controller settings: the file's keys in their write order and back, the load notes, the
// clamps and texts of a hand-edited file, and saving through a temporary file that replaces the
// old one whole or not at all.

#include "suite/controller/OrvoSettings.h"

#include "framework/image/OrvoImageLoad.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/tests/WriteFaults.h"
#include "testing/OrvoTesting.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace suite
{
namespace
{

using framework::TOrvoBayerMode;
using framework::TOrvoDebayerMethod;
using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// Builds the expected file text with the CR LF line ends that Save writes. An empty string in the
// list stands for the blank line between two sections.
std::string CrLf(const std::vector<std::string>& lines)
{
    return platform::JoinLines(lines, "\r\n");
}

// Keeps the image loader's process-wide options as they were before the test.
class OrvoSettingsTest : public ::testing::Test
{
protected:
    // Needed because Load and ApplyImageOptions both write to the global framework::LoadOptions.
    // Without the restore, a Bayer mode such as GBRG set by one test would still be active in the
    // tests that run after it in the same process.
    void TearDown() override { framework::LoadOptions = saved_; }

private:
    // A copy by value, taken while the fixture is constructed. gtest builds a new fixture for each
    // test, so the copy is made before the test body can change the options.
    framework::TOrvoLoadOptions saved_ = framework::LoadOptions;
};

// Fills one object, saves it and compares the whole file as text, which fixes the section order,
// key order and number formats. A second object then loads the same file, so the values it shows
// can only come from the file or from the defaults.
TEST_F(OrvoSettingsTest, EveryKeyIsWrittenInOrderAndReadBack)
{
    TTempDir dir;
    // The cfg folder has not been created at this point, so Save has to make it before it can
    // write the file.
    TOrvoSettings s(dir / "cfg/OrvoAnalyser.cfg");
    // The closing slash matters for the comparison after the load: a loaded DataDir is normalized
    // to end with one, while LastImageDir comes back without one, just as it was set.
    s.DataDir = dir / "data/";
    s.LastImageDir = "/img/last dir";
    s.LastJob = "Job 7";
    // Only the first two entries reach the file. An entry with nothing before the equals sign and
    // one with no equals sign are left out on saving, so the list read back has two lines instead
    // of four. Blanks inside a path survive.
    s.Modules = {"OrvoRonchi=/opt/ronchi/OrvoRonchi", "OrvoIF=/path with blanks/OrvoIF", "=skipped", "no equals"};
    // In order: Valid, Left, Top, Width, Height, Maximized, ActivePage. Valid has no key of its
    // own in the file; it decides whether the placement keys are written.
    s.Window = {true, 10, 20, 800, 600, true, 2};
    s.LastProfile = "Newton 200";
    s.LastModule = "OrvoIF";
    s.LastPreset = "p";
    s.LastBatch = true;
    s.CaptureDir = "/cap";
    s.CaptureArgs = "-live -profile=x";
    s.CaptureWatch = true;
    // Differs from the default of 10, so a value lost on the way would show up as 10 after the
    // load. Channel 2 against 5, Stretch 1 against 0 and BatchTimeoutMin 0 against 60 work the
    // same way.
    s.CloseTimeoutSec = 30;
    s.CloseModulesOnExit = false;
    s.Advanced = false;
    s.Channel = 2;
    s.Stretch = 1;
    s.HotPixels = true;
    s.Linked = false;
    s.CheckAtStart = true;
    s.BatchTimeoutMin = 0;
    // The two image options are stored as the texts GBRG and VNG, not as enum numbers.
    s.BayerMode = TOrvoBayerMode::obmGBRG;
    s.DebayerMethod = TOrvoDebayerMethod::odmVNG;
    // A successful Save must clear text left over from an earlier failure, so the string starts
    // non-empty.
    std::string error = "stale";
    ASSERT_TRUE(s.Save(error)) << error;
    EXPECT_EQ(error, "");
    // The temporary file sits beside the target under the same name plus .tmp, and must be gone
    // once it has replaced the target.
    EXPECT_FALSE(platform::FileExists(s.FileName + ".tmp"));

    // The second [Process] write joins the first section.
    EXPECT_EQ(ReadTextFile(s.FileName), CrLf({"[General]",
                                              "Version=1",
                                              "",
                                              "[Paths]",
                                              "DataDir=" + dir / "data/",
                                              "LastImageDir=/img/last dir",
                                              "LastJob=Job 7",
                                              "",
                                              "[Modules]",
                                              "OrvoRonchi=/opt/ronchi/OrvoRonchi",
                                              "OrvoIF=/path with blanks/OrvoIF",
                                              "",
                                              "[Window]",
                                              "Left=10",
                                              "Top=20",
                                              "Width=800",
                                              "Height=600",
                                              "Maximized=1",
                                              "ActivePage=2",
                                              "",
                                              "[Last]",
                                              "Profile=Newton 200",
                                              "Module=OrvoIF",
                                              "Preset=p",
                                              "Batch=1",
                                              "",
                                              "[Capture]",
                                              "Dir=/cap",
                                              "Args=-live -profile=x",
                                              "Watch=1",
                                              "",
                                              "[Process]",
                                              "CloseTimeoutSec=30",
                                              "CloseModulesOnExit=0",
                                              "BatchTimeoutMin=0",
                                              "",
                                              "[View]",
                                              "Advanced=0",
                                              "",
                                              "[Viewer]",
                                              "Channel=2",
                                              "Stretch=1",
                                              "HotPixels=1",
                                              "Linked=0",
                                              "",
                                              "[Update]",
                                              "CheckAtStart=1",
                                              "",
                                              "[Images]",
                                              "Bayer=GBRG",
                                              "Debayer=VNG"}));

    // Puts the global options back to their defaults, so that finding GBRG and VNG in them further
    // down proves that Load put them there.
    framework::LoadOptions = {};
    TOrvoSettings r(s.FileName);
    ASSERT_TRUE(r.Load()) << r.LoadNote;
    EXPECT_EQ(r.LoadNote, "");
    EXPECT_EQ(r.DataDir, s.DataDir);
    EXPECT_EQ(r.LastImageDir, s.LastImageDir);
    EXPECT_EQ(r.LastJob, s.LastJob);
    EXPECT_EQ(r.Modules,
              (std::vector<std::string>{"OrvoRonchi=/opt/ronchi/OrvoRonchi", "OrvoIF=/path with blanks/OrvoIF"}));
    // Worked out from the size that was read: 800 by 600 is above the accepted minimum of 200 by
    // 150.
    EXPECT_TRUE(r.Window.Valid);
    EXPECT_EQ(r.Window.Left, 10);
    EXPECT_EQ(r.Window.Top, 20);
    EXPECT_EQ(r.Window.Width, 800);
    EXPECT_EQ(r.Window.Height, 600);
    EXPECT_TRUE(r.Window.Maximized);
    EXPECT_EQ(r.Window.ActivePage, 2);
    EXPECT_EQ(r.LastProfile, s.LastProfile);
    EXPECT_EQ(r.LastModule, s.LastModule);
    EXPECT_EQ(r.LastPreset, s.LastPreset);
    EXPECT_TRUE(r.LastBatch);
    EXPECT_EQ(r.CaptureDir, s.CaptureDir);
    EXPECT_EQ(r.CaptureArgs, s.CaptureArgs);
    EXPECT_TRUE(r.CaptureWatch);
    EXPECT_EQ(r.CloseTimeoutSec, 30);
    EXPECT_FALSE(r.CloseModulesOnExit);
    EXPECT_FALSE(r.Advanced);
    EXPECT_EQ(r.Channel, 2);
    EXPECT_EQ(r.Stretch, 1);
    EXPECT_TRUE(r.HotPixels);
    EXPECT_FALSE(r.Linked);
    EXPECT_TRUE(r.CheckAtStart);
    EXPECT_EQ(r.BatchTimeoutMin, 0);
    EXPECT_EQ(r.BayerMode, TOrvoBayerMode::obmGBRG);
    EXPECT_EQ(r.DebayerMethod, TOrvoDebayerMethod::odmVNG);
    EXPECT_EQ(framework::LoadOptions.BayerMode, TOrvoBayerMode::obmGBRG) << "a load applies the image options";
    EXPECT_EQ(framework::LoadOptions.DebayerMethod, TOrvoDebayerMethod::odmVNG);

    // Without a valid placement only ActivePage is written.
    r.Window.Valid = false;
    ASSERT_TRUE(r.Save(error)) << error;
    const std::string text = ReadTextFile(r.FileName);
    // The search text runs from the section header straight to ActivePage and on to the next
    // section, so a leftover Left, Top, Width, Height or Maximized line in between would make it
    // fail.
    EXPECT_NE(text.find("[Window]\r\nActivePage=2\r\n\r\n[Last]"), std::string::npos) << text;
}

// Each case makes Load return false with its own note. The object is filled with other values
// first, to show that a failed load resets the settings instead of leaving them as they were.
TEST_F(OrvoSettingsTest, LoadNotesGiveTheDefaults)
{
    TTempDir dir;
    // A folder bearing the settings file's name exists but cannot be read as a file, which gives
    // the third kind of note, with the system's reason inside it.
    std::filesystem::create_directories(dir / "folder.cfg/sub");
    // Holds a timeout of 99, which is within range, and a DataDir. Both must be ignored because
    // the version is missing, so the checks below expect 10 and the default folder.
    WriteTextFile(dir / "noversion.cfg", "[General]\r\nOther=1\r\n[Process]\r\nCloseTimeoutSec=99\r\n"
                                         "[Paths]\r\nDataDir=/x\r\n");
    // Version 0 counts as no version at all, so Channel=1 is not taken over and the default 5 is
    // expected.
    WriteTextFile(dir / "version0.cfg", "[General]\r\nVersion=0\r\n[Viewer]\r\nChannel=1\r\n");
    struct Case
    {
        std::string file;
        std::string note;
    };
    const Case cases[] = {
        {dir / "missing.cfg", "settings file not found, defaults used"},
        {dir / "noversion.cfg", "settings file without version, defaults used"},
        {dir / "version0.cfg", "settings file without version, defaults used"},
        {dir / "folder.cfg", "settings file cannot be read (cannot read " + dir / "folder.cfg: Is a directory), "
                                                                                  "defaults used"},
    };
    for (const Case& c : cases)
    {
        TOrvoSettings s(c.file);
        // These three values must not outlive the failed load: 77 becomes 10, the module list
        // becomes empty and the old note is replaced.
        s.CloseTimeoutSec = 77;
        s.Modules = {"a=b"};
        s.LoadNote = "old";
        EXPECT_FALSE(s.Load()) << c.file;
        EXPECT_EQ(s.LoadNote, c.note);
        // The reset to defaults must spare the file name, or a later Save would not know its
        // target.
        EXPECT_EQ(s.FileName, c.file);
        EXPECT_EQ(s.CloseTimeoutSec, 10) << c.file;
        EXPECT_EQ(s.Channel, 5) << c.file;
        EXPECT_TRUE(s.Modules.empty()) << c.file;
        EXPECT_EQ(s.DataDir, DefaultDataDir()) << c.file;
    }
}

// Each row writes a small file, loads it and compares one setting as text. Numbers outside their
// range fall back to the default and are not moved to the nearest limit: a CloseTimeoutSec of 601
// gives 10, not 600.
TEST_F(OrvoSettingsTest, HandEditedValuesTable)
{
    TTempDir dir;
    // A relative DataDir is resolved against the working directory of the process, so "rel" is
    // expected as this path followed by "rel/".
    const std::string cwd = platform::IncludeTrailingPathDelimiter(std::filesystem::current_path().string());
    using Get = std::function<std::string(const TOrvoSettings&)>;
    // Accepts 1 to 600. Zero, negative numbers, words and a number too long for an integer all
    // give 10.
    const Get timeout = [](const TOrvoSettings& s) { return std::to_string(s.CloseTimeoutSec); };
    // When a section is repeated in another letter case, the first value of a key wins: Channel=1
    // followed by Channel=3 under [VIEWER] reads as 1. Zero is a valid channel, while -1 gives 5.
    const Get channel = [](const TOrvoSettings& s) { return std::to_string(s.Channel); };
    const Get stretch = [](const TOrvoSettings& s) { return std::to_string(s.Stretch); };
    // Accepts 0 to 1440, both ends included; -5 and 1441 give 60. Unlike the close timeout, zero
    // is kept.
    const Get batch = [](const TOrvoSettings& s) { return std::to_string(s.BatchTimeoutMin); };
    // Both sides must reach their minimum: 200 by 150 passes, 199 by 600 and 800 by 149 do not. A
    // missing Width also makes the placement invalid.
    const Get valid = [](const TOrvoSettings& s) { return std::string(s.Window.Valid ? "valid" : "not valid"); };
    const Get page = [](const TOrvoSettings& s) { return std::to_string(s.Window.ActivePage); };
    // Letter case is ignored on reading, so rggb comes back as RGGB. An unknown or empty pattern
    // means auto.
    const Get bayer = [](const TOrvoSettings& s) { return framework::BayerModePattern(s.BayerMode); };
    const Get debayer = [](const TOrvoSettings& s) { return framework::DebayerMethodName(s.DebayerMethod); };
    // Blanks around the path are trimmed, dot-dot steps are resolved and a closing slash is added,
    // so "a/../b/" becomes "b/". A path of blanks alone counts as unset and gives the default
    // folder.
    const Get data = [](const TOrvoSettings& s) { return s.DataDir; };
    // The brackets show where each entry starts and ends, so a stray blank or two entries run
    // together would be visible in the compared text.
    const Get modules = [](const TOrvoSettings& s)
    {
        std::string all;
        for (const auto& line : s.Modules)
            all += "<" + line + ">";
        return all;
    };
    struct Case
    {
        std::string body; // the file after [General] Version=1
        Get get;
        std::string expected;
    };
    const Case cases[] = {
        {"[Process]\nCloseTimeoutSec=0", timeout, "10"},
        {"[Process]\nCloseTimeoutSec=601", timeout, "10"},
        {"[Process]\nCloseTimeoutSec=600", timeout, "600"},
        {"[Process]\nCloseTimeoutSec=1", timeout, "1"},
        {"[Process]\nCloseTimeoutSec=-5", timeout, "10"},
        {"[Process]\nCloseTimeoutSec=ten", timeout, "10"},
        {"[Process]\nCloseTimeoutSec=99999999999999999999", timeout, "10"},
        {"[Viewer]\nChannel=-1", channel, "5"},
        {"[Viewer]\nChannel=0", channel, "0"},
        {"[Viewer]\nStretch=2", stretch, "0"},
        {"[Process]\nBatchTimeoutMin=1441", batch, "60"},
        {"[Process]\nBatchTimeoutMin=-5", batch, "60"},
        {"[Process]\nBatchTimeoutMin=0", batch, "0"},
        {"[Process]\nBatchTimeoutMin=1440", batch, "1440"},
        {"[Window]\nWidth=199\nHeight=600", valid, "not valid"},
        {"[Window]\nWidth=200\nHeight=150", valid, "valid"},
        {"[Window]\nWidth=800\nHeight=149", valid, "not valid"},
        {"[Window]\nLeft=1\nHeight=600", valid, "not valid"},
        {"[Window]\nActivePage=-3", page, "0"},
        {"[Images]\nBayer=rggb", bayer, "RGGB"},
        {"[Images]\nBayer=Mono", bayer, "mono"},
        {"[Images]\nBayer=RGB", bayer, "auto"},
        {"[Images]\nBayer=", bayer, "auto"},
        {"[Images]\nDebayer=vng", debayer, "VNG"},
        {"[Images]\nDebayer=AHD", debayer, "bilinear"},
        {"[Paths]\nDataDir=   " + dir / "data" + "   ", data, dir / "data/"},
        {"[Paths]\nDataDir=" + dir / "a/../b/", data, dir / "b/"},
        {"[Paths]\nDataDir=rel", data, cwd + "rel/"},
        {"[Paths]\nDataDir=  ", data, DefaultDataDir()},
        // A section written twice merges; a key without "=" is no line; a line with an empty name
        // is read as it stands (saving skips it); a path keeps its blanks.
        {"[Modules]\nOrvoIF=/a b/OrvoIF\njunk\n=/empty/name\n[Viewer]\nChannel=1\n[modules]\nOrvoRonchi = /r ", modules,
         "<OrvoIF=/a b/OrvoIF><=/empty/name><OrvoRonchi=/r>"},
        {"[Viewer]\nChannel=1\n[VIEWER]\nChannel=3", channel, "1"},
    };
    for (const Case& c : cases)
    {
        // The same file is overwritten for each row, and a new settings object is made to read it,
        // so nothing carries over between rows. The bodies use plain LF, which Load must accept as
        // well as the CR LF that Save writes.
        WriteTextFile(dir / "s.cfg", "[General]\nVersion=1\n" + c.body + "\n");
        TOrvoSettings s(dir / "s.cfg");
        // An unusable value is not a failed load: Load still returns true, and only that setting
        // falls back.
        EXPECT_TRUE(s.Load()) << c.body << ": " << s.LoadNote;
        EXPECT_EQ(c.get(s), c.expected) << c.body;
    }
}

TEST_F(OrvoSettingsTest, FoldersAndImageOptions)
{
    TTempDir dir;
    // Must be set before the settings object below is constructed, because the constructor already
    // fills DataDir from the default folder.
    const TScopedEnv docs("XDG_DOCUMENTS_DIR", (dir / "Docs").c_str());
    EXPECT_EQ(DefaultDataDir(), dir / "Docs/OrvoAnalyser/");
    EXPECT_EQ(DefaultDataDir(), framework::SuiteDocumentsDir());
    TOrvoSettings s(dir / "x.cfg");
    EXPECT_EQ(s.DataDir, dir / "Docs/OrvoAnalyser/");
    EXPECT_EQ(s.JobsDir(), dir / "Docs/OrvoAnalyser/Jobs/");
    // Assigned without a closing slash, to show that JobsDir adds the separator itself and follows
    // the current DataDir.
    s.DataDir = "/data";
    EXPECT_EQ(s.JobsDir(), "/data/Jobs/");
    // Empty and blank input stays empty; it must not turn into "/" or the working directory.
    EXPECT_EQ(NormalizeFolder(""), "");
    EXPECT_EQ(NormalizeFolder(" \t "), "");
    EXPECT_EQ(NormalizeFolder(" /a/./b "), "/a/b/");

    s.BayerMode = TOrvoBayerMode::obmBGGR;
    s.DebayerMethod = TOrvoDebayerMethod::odmVNG;
    // No file is loaded here, so this call alone has to carry the two fields into the loader's
    // global options.
    s.ApplyImageOptions();
    EXPECT_EQ(framework::LoadOptions.BayerMode, TOrvoBayerMode::obmBGGR);
    EXPECT_EQ(framework::LoadOptions.DebayerMethod, TOrvoDebayerMethod::odmVNG);
}

// Makes Save fail in three different ways and checks what is left on disk each time, then ends
// with a case that must succeed.
TEST_F(OrvoSettingsTest, SaveFailuresKeepTheOldFile)
{
    TTempDir dir;
    const std::string oldText = "[General]\r\nVersion=1\r\n[Paths]\r\nLastJob=old\r\n";

    // A non-empty folder where the file should be: the writer cannot replace it.
    std::filesystem::create_directories(dir / "busy.cfg/inner");
    TOrvoSettings busy(dir / "busy.cfg");
    std::string error;
    EXPECT_FALSE(busy.Save(error));
    // A starts-with test: rfind from position 0 can only match at the front. The system's reason
    // after the colon is left open. The slash operator binds before the plus, so the colon and
    // blank are simply joined on with the file name.
    EXPECT_EQ(error.rfind("cannot write " + dir / "busy.cfg: ", 0), 0u) << error;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "busy.cfg/inner"));

    // A full disk, stood in for by a file-size limit: the old bytes stay, no temporary is left.
    WriteTextFile(dir / "full.cfg", oldText);
    TOrvoSettings full(dir / "full.cfg");
    // Makes the new text far longer than the 200 bytes allowed below, so the write has to break
    // off partway.
    full.LastJob = std::string(4000, 'j');
    EXPECT_EQ(platform::testing::RunWithFileSizeLimit(200, [&] { return full.Save(error); }), 1);
    EXPECT_EQ(ReadTextFile(dir / "full.cfg"), oldText);
    // Lists the whole folder, so a leftover .tmp file from either failed save would appear here.
    // It has to run before the next step adds the file "plain".
    EXPECT_EQ(platform::testing::FolderEntries(dir.Path()), (std::vector<std::string>{"busy.cfg", "full.cfg"}));

    // A folder that cannot be created: a file stands where the folder should be.
    WriteTextFile(dir / "plain", "x");
    TOrvoSettings nested(dir / "plain/sub/s.cfg");
    EXPECT_FALSE(nested.Save(error));
    // The message names the folder, not the settings file, since the save stops before any file is
    // opened.
    EXPECT_EQ(error, "cannot create the folder " + dir / "plain/sub");

    // The missing folder is made.
    TOrvoSettings fresh(dir / "new/deeper/s.cfg");
    EXPECT_TRUE(fresh.Save(error)) << error;
    EXPECT_TRUE(platform::FileExists(dir / "new/deeper/s.cfg"));
}

} // namespace
} // namespace suite
