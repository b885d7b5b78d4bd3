// The main window's keys of OrvoCapture.cfg: every key with its default and its clamp, the
// toolbar list's update steps, the work-area rule, the GUI-scale answers, the localized manual and
// the queued sequence's start rule. Expected values are the ranges and defaults of the settings
// file's tables.

#include "capture/app/core/uMainSettings.h"

#include "capture/app/core/uMainTimerRules.h"
#include "capture/core/uIniFiles.h"
#include "testing/OrvoTesting.h"

#include <gtest/gtest.h>

namespace capture
{
namespace
{

using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// Loads a file text, saves the record with every group written, and answers the saved text of a key.
std::string RoundTrip(const std::string& text, const char* section, const char* key)
{
    TQvMemIniFile in;
    in.SetText(text);
    // The place passed in is the fallback for the window keys; the "absent" column of the table
    // below repeats it as 10, 20, 800 and 600.
    const TMainSettings s = ReadMainSettings(in, {10, 20, 800, 600});
    TQvMemIniFile out;
    // The camera group is switched on by hand; the other flags keep their defaults, under which
    // the keys of the table below are written.
    TSettingsScope all;
    all.CameraControls = true;
    // The two writers fill the same file, so a caller can ask for a key without knowing which half
    // stores it.
    WriteMainSettingsHead(out, s, all);
    WriteMainSettingsTail(out, s, all);
    // The marker tells a key that was not written from one written empty, as Target is by default.
    return out.ReadString(section, key, "<absent>");
}

// A row drives two round trips: one from an empty file and one from a file that holds only this
// key.
struct TKeyCase
{
    const char* section;
    const char* key;
    const char* absent; // saved when the file lacks the key
    const char* in;     // a stored value (out of range, malformed or with a comma) ...
    const char* out;    // ... and what is saved after loading it
};

// Out-of-range numbers are clamped, unreadable ones give the default. A whole number does not
// accept an exponent, so Width "1e3" falls back to 800, while LimitValue "2e6" is read and clamped
// to 1000000. A decimal comma is accepted: "0,25" becomes 0.25. The FileTemplate row stores no
// NameVersion, so its old template is replaced by the current default. The toolbar and name
// versions are saved as the current ones whatever was loaded.
const TKeyCase kKeys[] = {
    {"Window", "Left", "10", "-1000000000", "-1000000000"},
    {"Window", "Top", "20", "1000000000", "1000000000"},
    {"Window", "Width", "800", "1e3", "800"},
    {"Window", "Height", "600", "700", "700"},
    {"Window", "Maximized", "1", "0", "0"},
    {"Toolbar", "Version", "6", "2", "6"},
    {"View", "NightMode", "0", "1", "1"},
    {"View", "NightRedPreview", "1", "0", "0"},
    {"View", "Advanced", "1", "0", "0"},
    {"View", "Annotate", "0", "1", "1"},
    {"View", "HistChannel", "0", "7", "3"},
    {"View", "ColorBalance", "0", "yes", "0"},
    {"View", "BalanceMethod", "1", "5", "2"},
    {"View", "Debayer", "1", "0", "0"},
    {"View", "ZoomScale", "0", "0.01", "0.02"},
    {"View", "Reticle", "0", "9", "3"},
    {"View", "ReticleX", "0.5", "0,25", "0.25"},
    {"View", "ReticleY", "0.5", "-1", "0"},
    {"View", "ReticleR", "0.4", "0", "0.01"},
    {"View", "FocalLength", "0", "30000", "20000"},
    {"Layout", "DevicesTab", "0", "-3", "0"},
    {"Layout", "HistogramTab", "0", "2", "2"},
    {"Capture", "Target", "", "M 42", "M 42"},
    {"Capture", "Format", "0", "3", "1"},
    {"Capture", "LimitKind", "1", "5", "2"},
    {"Capture", "LimitValue", "100", "2e6", "1000000"},
    {"Capture", "SubfolderTemplate", "{date}\\{target}", "{target}", "{target}"},
    {"Capture", "FileTemplate", "{target}_{yymmdd}_{hhmm}", "{target}_{time}", "{target}_{yymmdd}_{hhmm}"},
    {"Capture", "NameVersion", "2", "1", "2"},
    {"Capture", "Exposure", "0.1", "2.5", "2.5"},
    {"Capture", "ExposureLE", "0", "1", "1"},
    {"Stack", "Align", "1", "3", "2"},
    {"Stack", "MaxFWHM", "1.5", "25", "20"},
    {"Stack", "MinStars", "8", "1", "3"},
    {"Stack", "MaxShift", "0", "9999", "5000"},
    {"Stack", "SigmaClip", "1", "0", "0"},
    {"Stack", "SigmaK", "3", "1", "1.5"},
    {"Stack", "NormalizeBg", "1", "0", "0"},
    {"Stack", "Gradient", "0", "4", "3"},
    {"Stack", "Weighting", "0", "3", "2"},
    {"Stack", "Drizzle", "0", "2", "1"},
    {"Stack", "Color", "0", "1", "1"},
    {"Stack", "ColorR", "1", "0.05", "0.1"},
    {"Stack", "ColorB", "1", "20", "10"},
    {"Collim", "InvertSign", "0", "1", "1"},
    {"Planet", "Enabled", "0", "1", "1"},
    {"Planet", "KeepPct", "30", "0", "1"},
    {"Planet", "AP", "0", "1", "1"},
    {"Planet", "APSize", "32", "300", "256"},
    {"Planet", "LocalPct", "100", "0", "1"},
    {"Planet", "Sharpen0", "0", "101", "100"},
    {"Planet", "Sharpen1", "0", "-5", "0"},
    {"Planet", "Sharpen2", "0", "50", "50"},
    {"Planet", "RGBAlign", "0", "1", "1"},
    {"Planet", "HaloPct", "0", "200", "100"},
    {"Planet", "ShiftRX", "0", "-11", "-10"},
    {"Planet", "ShiftRY", "0", "1,5", "1.5"},
    {"Planet", "ShiftBX", "0", "abc", "0"},
    {"Planet", "ShiftBY", "0", "10.5", "10"},
};

TEST(MainSettings, EveryKeyWithItsDefaultAndClamp)
{
    for (const TKeyCase& c : kKeys)
    {
        EXPECT_EQ(RoundTrip("", c.section, c.key), c.absent) << c.section << " " << c.key << " absent";
        // This text uses CRLF and the ones below a bare LF, so both line ends have to be read.
        const std::string text = std::string("[") + c.section + "]\r\n" + c.key + "=" + c.in + "\r\n";
        EXPECT_EQ(RoundTrip(text, c.section, c.key), c.out) << c.section << " " << c.key << "=" << c.in;
    }
    // Keys whose default depends on another key.
    EXPECT_EQ(RoundTrip("[Stack]\nColorAuto=0\n", "View", "BalanceMethod"), "0");
    // DevicesPage is consulted when DevicesTab is missing, and its numbering differs: page 2
    // becomes tab 3.
    EXPECT_EQ(RoundTrip("[Layout]\nDevicesPage=2\n", "Layout", "DevicesTab"), "3");
    // A stored exposure of 3 switches the missing ExposureLE on, whereas the default exposure of
    // 0.1 leaves it at 0.
    EXPECT_EQ(RoundTrip("[Capture]\nExposure=3\n", "Capture", "ExposureLE"), "1");
    // The same template was replaced in the table; NameVersion=2 beside it marks it as current, so
    // it is kept.
    EXPECT_EQ(RoundTrip("[Capture]\nFileTemplate={target}_{time}\nNameVersion=2\n", "Capture", "FileTemplate"),
              "{target}_{time}");
    // These are the upper ends of ranges whose lower ends are in the table. The default zoom of 0
    // lies outside 0.02 to 32 and is still kept when the key is absent.
    EXPECT_EQ(RoundTrip("[View]\nZoomScale=100\n", "View", "ZoomScale"), "32");
    EXPECT_EQ(RoundTrip("[View]\nReticleR=5\n", "View", "ReticleR"), "3");
    // Read only: never written.
    EXPECT_EQ(RoundTrip("[Stack]\nColorAuto=1\n", "Stack", "ColorAuto"), "<absent>");
    // DevicesPage is carried over into DevicesTab on loading and not saved under its old name.
    EXPECT_EQ(RoundTrip("[Layout]\nDevicesPage=1\n", "Layout", "DevicesPage"), "<absent>");
    // The session flags are read here (written by the session feature).
    TQvMemIniFile session;
    session.SetText("[Session]\nCamera=1\nFocuser=1\n");
    const TMainSettings s = ReadMainSettings(session, {});
    EXPECT_TRUE(s.SessionCamera && s.SessionFocuser);
    // Flags missing from the section read as false.
    EXPECT_FALSE(s.SessionMount || s.SessionWheel);
}

TEST(MainSettings, CaptureFolderDefaultIsThePicturesFolder)
{
    {
        // The inner block ends the override before the second half sets its own; the environment
        // belongs to the whole process, so a leftover would leak into other tests.
        TScopedEnv pictures("XDG_PICTURES_DIR", "/srv/pics");
        EXPECT_EQ(RoundTrip("", "Capture", "Folder"), "/srv/pics/OrvoCapture");
    }
    // Unsetting the variable forces the fallback, which is the Pictures folder below HOME.
    TScopedEnv pictures("XDG_PICTURES_DIR", nullptr);
    TScopedEnv home("HOME", "/home/obs");
    EXPECT_EQ(RoundTrip("", "Capture", "Folder"), "/home/obs/Pictures/OrvoCapture");
}

TEST(MainSettings, ScopeLeavesGroupsWithoutControlsAlone)
{
    TQvMemIniFile ini;
    ini.SetText("[Capture]\nFolder=/kept\nExposure=7\n[Window]\nLeft=5\n[View]\nFocalLength=900\n");
    const TMainSettings s = ReadMainSettings(ini, {});
    // The copy differs from the file in each group under test, so a group written despite its flag
    // would show up as a changed value.
    TMainSettings changed = s;
    changed.Folder = "/other";
    changed.Exposure = 1;
    changed.Place.Left = 99;
    changed.FocalLength = 1;
    // A flag that is off means the window has no control to take the value from, so the stored key
    // must survive the save untouched.
    TSettingsScope scope;
    scope.NormalState = false;
    scope.CameraControls = false;
    scope.CaptureControls = false;
    scope.StackControls = false;
    scope.FocalControl = false;
    WriteMainSettingsHead(ini, changed, scope);
    WriteMainSettingsTail(ini, changed, scope);
    EXPECT_EQ(ini.ReadString("Capture", "Folder", ""), "/kept");
    EXPECT_EQ(ini.ReadString("Capture", "Exposure", ""), "7");
    EXPECT_EQ(ini.ReadString("Window", "Left", ""), "5");
    EXPECT_EQ(ini.ReadString("View", "FocalLength", ""), "900");
    // The file had no Stack section, and a skipped group must not add its defaults either.
    EXPECT_FALSE(ini.ValueExists("Stack", "Align"));
}

TEST(MainSettings, ToolbarItemStepsFromEachVersion)
{
    struct TCase
    {
        const char* file; // [Toolbar] keys
        std::vector<std::string> items;
    };
    // The stored version decides which steps run, and later steps see the result of earlier ones.
    // In the first case "disconnect" gives way to "connectall", "|", "object", and "|", "m55",
    // "m53" are appended. From version 4 "stack" is placed right behind "capture", or added there
    // if missing. From version 5 the first "connect" goes and a second one stays. Version 6 and
    // the higher 9 are left as stored.
    const TCase cases[] = {
        // Version absent: all five steps.
        {"Items=disconnect,live", {"connectall", "|", "object", "live", "|", "m55", "m53"}},
        {"Items=live\nVersion=2", {"connectall", "|", "object", "live"}},
        {"Items=disconnectall,connectall,live,disconnect\nVersion=3", {"connectall", "|", "object", "live"}},
        {"Items=stack,live\nVersion=4", {"stack", "live"}}, // no "capture": "stack" stays
        {"Items=stack,live,capture,x\nVersion=4", {"live", "capture", "stack", "x"}},
        {"Items=live,capture\nVersion=4", {"live", "capture", "stack"}},
        {"Items=connect,live,connect\nVersion=5", {"live", "connect"}},
        {"Items=connect,live\nVersion=6", {"connect", "live"}},
        {"Items=live , zoom\nVersion=6", {"live ", " zoom"}}, // inner blanks belong to the item
        {"Items=a,,b\nVersion=9", {"a", "", "b"}},
        {"Items=\nVersion=1", {"connectall", "|", "object", "", "|", "m55", "m53"}},
        {"Version=1", SplitToolbarItems(kDefaultToolbarItems)}, // "Items" absent: no step
    };
    for (const TCase& c : cases)
    {
        TQvMemIniFile ini;
        ini.SetText(std::string("[Toolbar]\n") + c.file + "\n");
        // The list is brought up to date while reading, so the caller gets the new items without
        // saving first.
        EXPECT_EQ(ReadMainSettings(ini, {}).ToolbarItems, c.items) << c.file;
    }
}

TEST(MainSettings, WindowIsKeptInsideTheWorkArea)
{
    struct TCase
    {
        TWindowPlace in;
        TWorkArea area;
        TWindowPlace out;
    };
    // The area is left, top, right, bottom, so {1920, 0, 3200, 1024} is 1280 wide. A window too
    // far right is moved to 1920 - 800 = 1120, and one too large is cut to the area. The last row
    // uses the extremes the settings file can hold: left plus width is 2000000000, which still
    // fits into 32 bits.
    const TCase cases[] = {
        {{100, 100, 800, 600}, {0, 0, 1920, 1040}, {100, 100, 800, 600}},
        {{3000, 100, 800, 600}, {0, 0, 1920, 1040}, {1120, 100, 800, 600}},
        {{-500, -50, 800, 600}, {0, 0, 1920, 1040}, {0, 0, 800, 600}},
        {{0, 0, 2500, 1200}, {1920, 0, 3200, 1024}, {1920, 0, 1280, 1024}},
        {{1000000000, -1000000000, 1000000000, 1000000000}, {0, 0, 1600, 1000}, {0, 0, 1600, 1000}},
    };
    for (const TCase& c : cases)
    {
        const TWindowPlace p = KeepOnWorkArea(c.in, c.area);
        EXPECT_EQ(p.Left, c.out.Left) << c.in.Left;
        EXPECT_EQ(p.Top, c.out.Top) << c.in.Left;
        EXPECT_EQ(p.Width, c.out.Width) << c.in.Left;
        EXPECT_EQ(p.Height, c.out.Height) << c.in.Left;
    }
}

TEST(MainSettings, BadFilesGiveTheDefaults)
{
    TTempDir dir;
    const std::string file = dir.File("OrvoCapture.cfg");
    std::string binary(65536, '\0');
    // The bytes look random but are computed from the index, so a failure repeats. They include
    // zeros and control characters.
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 2654435761u) >> 13);
    // Here the sections and keys are valid and only the values are unreadable, which reaches the
    // parsing of each value; the other texts hardly get that far.
    std::string malformed;
    for (const TKeyCase& c : kKeys)
        malformed += std::string("[") + c.section + "]\n" + c.key + "=\x01\xff garbage\n";
    // The 50 MiB text is one line without a section or an equals sign.
    const std::string texts[] = {"", binary, std::string(50 * 1024 * 1024, 'x'), malformed};
    for (const std::string& text : texts)
    {
        WriteTextFile(file, text);
        const TQvMemIniFile ini(file);
        const TMainSettings s = ReadMainSettings(ini, {1, 2, 3, 4});
        EXPECT_EQ(s.HistChannel, 0);
        EXPECT_EQ(s.ZoomScale, 0);
        EXPECT_EQ(s.ReticleR, 0.4);
        EXPECT_EQ(s.StackMinStars, 8);
        EXPECT_EQ(ReadGuiScale(ini), 100);
        // The width comes from the place passed in, since no text holds a readable one.
        EXPECT_EQ(s.Place.Width, 3);
    }
    // A toolbar list of 100,000 items is brought up to date in one pass.
    std::string items;
    // Half of the items have to be removed. Erasing them one by one from a vector would shift the
    // rest each time and take quadratic time.
    for (int i = 0; i < 100000; ++i)
        items += i % 2 ? "disconnect," : "live,";
    TQvMemIniFile ini;
    ini.SetText("[Toolbar]\nItems=" + items + "capture\n");
    const TMainSettings s = ReadMainSettings(ini, {});
    // 50,000 "live", "capture", the appended four, "connectall", "|", "object" and "stack".
    ASSERT_EQ(s.ToolbarItems.size(), 50000u + 1 + 3 + 4);
    // The connect group takes the place of the first "disconnect", which was at index 1, so the
    // first "live" stays in front. Without any "disconnect" the group goes to the start, as the
    // cases above show.
    EXPECT_EQ(s.ToolbarItems[0], "live");
    EXPECT_EQ(s.ToolbarItems[1], "connectall");
    EXPECT_EQ(s.ToolbarItems[2], "|");
    EXPECT_EQ(s.ToolbarItems[3], "object");
}

TEST(MainSettings, GuiScaleStoredAndAnswered)
{
    struct TStored
    {
        const char* value;
        int32_t scale;
    };
    // A stored value is always turned into a usable scale: numbers are clamped to 75 to 200, and
    // text or an empty value gives 100.
    for (const TStored& c : {TStored{"60", 75}, {"250", 200}, {"120", 120}, {"abc", 100}, {"", 100}})
    {
        TQvMemIniFile ini;
        ini.SetText(std::string("[View]\nGuiScale=") + c.value + "\n");
        EXPECT_EQ(ReadGuiScale(ini), c.scale) << c.value;
    }
    struct TAnswer
    {
        const char* text;
        bool ok;
        int32_t value;
    };
    // A typed answer is refused where a stored value would be clamped: 74 and 201 fail instead of
    // becoming 75 and 200. Blanks around the number are accepted, but a percent sign, an exponent
    // or the four digits of "0100" are not.
    for (const TAnswer& a : {TAnswer{"74", false, 0},
                             {"201", false, 0},
                             {"120%", false, 0},
                             {"", false, 0},
                             {" 120 ", true, 120},
                             {"75", true, 75},
                             {"200", true, 200},
                             {"-80", false, 0},
                             {"1e2", false, 0},
                             {"0100", false, 0}})
    {
        int32_t v = 0;
        EXPECT_EQ(ParseGuiScaleAnswer(a.text, v), a.ok) << a.text;
        // The output is compared only after success, so the test sets no rule for its content
        // after a refusal.
        if (a.ok)
        {
            EXPECT_EQ(v, a.value) << a.text;
        }
    }
}

TEST(MainSettings, LocalizedManualWhenItExists)
{
    TTempDir dir;
    const std::string en = dir.File("OrvoCapture-UserGuide.pdf");
    WriteTextFile(en, "%PDF");
    // This check has to come before the German file is written, because it shows the fallback to
    // the given path.
    EXPECT_EQ(LocalizedGuidePath(en, "de"), en);
    WriteTextFile(dir.File("OrvoCapture-UserGuide-de.pdf"), "%PDF");
    EXPECT_EQ(LocalizedGuidePath(en, "de"), dir.File("OrvoCapture-UserGuide-de.pdf"));
    // English and an empty language use the plain name, with no suffixed file needed.
    EXPECT_EQ(LocalizedGuidePath(en, "en"), en);
    EXPECT_EQ(LocalizedGuidePath(en, ""), en);
    EXPECT_EQ(LocalizedGuidePath(en, "cs"), en);
}

TEST(MainTimerRules, QueuedSequenceStartsWhenReadyOrAfterTwentySeconds)
{
    struct TCase
    {
        bool awaitMount, awaitWheel, awaitFocuser;
        TAwaitedDevices devices;
        uint64_t after; // ms after the first sight
        bool due;
    };
    // Both limits are exclusive. With nothing to await the sequence is due at 1501 ms but not at
    // 1500, and with devices missing at 20001 ms but not at 20000. Before that every awaited
    // device must be ready: two out of three are not enough at 5000 ms.
    const TCase cases[] = {
        {false, false, false, {}, 1500, false},
        {false, false, false, {}, 1501, true},
        {true, false, false, {}, 1501, false},
        {true, false, false, {true, false, false}, 1501, true},
        {true, true, true, {true, true, false}, 5000, false},
        {true, true, true, {true, true, true}, 5000, true},
        {true, true, true, {}, 20000, false},
        {true, true, true, {}, 20001, true},
    };
    for (const TCase& c : cases)
    {
        // Each case needs a fresh record, because the rule keeps the time of the first sight in
        // it.
        TQueuedActions q;
        q.SequenceFile = "a.tkseq";
        q.AwaitMount = c.awaitMount;
        q.AwaitWheel = c.awaitWheel;
        q.AwaitFocuser = c.awaitFocuser;
        // Adding 1500 wraps the tick round to 499. The unsigned difference is still 1500, whereas
        // comparing the two ticks directly would give the wrong answer.
        const uint64_t start = UINT64_MAX - 1000; // the tick wraps in between
        // The first call only starts the clock, so it answers false even when the devices are
        // already there.
        EXPECT_FALSE(SequenceStartDue(q, start, c.devices));
        EXPECT_EQ(SequenceStartDue(q, start + c.after, c.devices), c.due) << c.after;
    }
    TQueuedActions none;
    EXPECT_FALSE(SequenceStartDue(none, 100000, {}));
}

} // namespace
} // namespace capture
