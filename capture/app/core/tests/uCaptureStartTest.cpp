// The first-start take-over of former settings over temporary configuration trees (contents
// compared byte for byte), and the single-instance rules on damaged instance and lock files.

#include "capture/app/core/uCaptureStart.h"

#include "framework/runtime/OrvoProcess.h"
#include "platform/os/System.h"
#include "testing/OrvoTesting.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace capture
{
namespace
{

namespace fs = std::filesystem;
using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// root/OrvoAnalyser is the configuration folder; its siblings hold the former folders; the
// class library's default file lies below root/xdg.
class Migration : public ::testing::Test
{
protected:
    // The path ends with its delimiter, which is why the helpers below append names to it
    // directly.
    std::string Root() const { return Dir.Path(); }
    std::string Cfg() const { return Root() + "OrvoAnalyser/OrvoCapture.cfg"; }
    std::string Data(const std::string& name) const { return Root() + "OrvoAnalyser/OrvoCapture/" + name; }
    void Put(const std::string& relative, const std::string& content)
    {
        fs::create_directories(fs::path(Root() + relative).parent_path());
        WriteTextFile(Root() + relative, content);
    }
    // Maps the name of each entry directly in the data folder to its contents. A missing folder
    // gives an empty map, the same as an empty one; without the check the iterator would throw.
    std::map<std::string, std::string> DataFiles() const
    {
        std::map<std::string, std::string> files;
        if (fs::exists(Data("")))
            for (const auto& e : fs::directory_iterator(Data("")))
                files[e.path().filename().string()] = ReadTextFile(e.path().string());
        return files;
    }

    // Has to stay ahead of the two environment members: members are initialised in the order of
    // declaration, and both build their values from this path.
    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", (Dir.Path() + "OrvoAnalyser").c_str()};
    TScopedEnv Xdg{"XDG_CONFIG_HOME", (Dir.Path() + "xdg").c_str()};
};

// The length is given because the text holds a NUL: built from the pointer alone, the string would
// end after 21 of its 24 bytes. The last bytes are no valid text, so a copy that converts or trims
// would show.
const std::string kDefault = std::string("[View]\r\nLanguage=de\r\n\0\x01\xff", 24);
const std::string kTarvimok = "[Capture]\nFolder=/old\n";
const std::string kPellodine = std::string("[Window]\r\nLeft=3\r\n\x80", 19);

TEST_F(Migration, DefaultFileOfTheClassLibrary)
{
    EXPECT_EQ(DefaultUserConfigFile(), Root() + "xdg/OrvoCapture/OrvoCapture.cfg");
}

// The table fixes the order of the sources: an existing settings file stops everything, then the
// default file is taken alone, then Tarvimok with its data files, then the Pellodine settings
// file. In the second case a.txt is therefore left behind, while in the fifth b.txt is copied
// although the settings come from Pellodine.
TEST_F(Migration, CasesOverConfigurationTrees)
{
    struct TCase
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // relative to the root
        std::string expectedCfg;                                // "" = no settings file
        std::map<std::string, std::string> expectedData;
    };
    const std::vector<TCase> cases = {
        {"nothing anywhere", {}, "", {}},
        {"default file and Tarvimok: only the default file",
         {{"xdg/OrvoCapture/OrvoCapture.cfg", kDefault}, {"Tarvimok/Tarvimok.cfg", kTarvimok}, {"Tarvimok/a.txt", "A"}},
         kDefault,
         {}},
        {"Tarvimok with its settings file in capitals",
         {{"Tarvimok/TARVIMOK.CFG", kTarvimok}, {"Tarvimok/stars.dat", std::string("\0\1\2", 3)}},
         kTarvimok,
         {{"stars.dat", std::string("\0\1\2", 3)}}},
        {"a Tarvimok file that exists in the data folder stays",
         {{"Tarvimok/Tarvimok.cfg", kTarvimok},
          {"Tarvimok/profiles.ini", "old"},
          {"OrvoAnalyser/OrvoCapture/profiles.ini", "new"},
          {"Tarvimok/sub/deep.txt", "skipped"}},
         kTarvimok,
         {{"profiles.ini", "new"}}},
        {"Tarvimok without its settings file, then Pellodine.cfg",
         {{"Tarvimok/b.txt", "B"}, {"Pellodine/Pellodine.cfg", kPellodine}},
         kPellodine,
         {{"b.txt", "B"}}},
        {"settings file present: nothing is copied",
         {{"OrvoAnalyser/OrvoCapture.cfg", "mine"},
          {"xdg/OrvoCapture/OrvoCapture.cfg", kDefault},
          {"Tarvimok/c.txt", "C"},
          {"Pellodine/Pellodine.cfg", kPellodine}},
         "mine",
         {}},
    };
    for (const TCase& c : cases)
    {
        // All cases share one fixture, so the tree is emptied before each. The environment
        // variables keep pointing at the same paths, and the configuration folder is absent unless
        // a case puts a file there, so the migration has to make it.
        fs::remove_all(Root());
        fs::create_directories(Root());
        for (const auto& [relative, content] : c.files)
            Put(relative, content);
        MigrateOldSettings();
        if (c.expectedCfg.empty())
        {
            EXPECT_FALSE(fs::exists(Cfg())) << c.name;
        }
        else
        {
            EXPECT_EQ(ReadTextFile(Cfg()), c.expectedCfg) << c.name;
        }
        EXPECT_EQ(DataFiles(), c.expectedData) << c.name;
        // Once the settings file exists, a later start copies nothing more.
        if (c.expectedCfg.empty())
            continue;
        // A new file in the former folder would be copied if the migration ran again. The case
        // without a settings file is left out above because there the copy would be right.
        Put("Tarvimok/later.txt", "L");
        MigrateOldSettings();
        EXPECT_EQ(DataFiles(), c.expectedData) << c.name;
    }
}

TEST_F(Migration, UnreadableFormerFileIsSkipped)
{
    // Putting a file below this path turns OrvoCapture.cfg itself into a folder, so the first
    // source exists but cannot be read as a file. The search must go on to Pellodine instead of
    // ending there.
    Put("xdg/OrvoCapture/OrvoCapture.cfg/inside", "a folder, not a file");
    Put("Pellodine/Pellodine.cfg", kPellodine);
    MigrateOldSettings();
    EXPECT_EQ(ReadTextFile(Cfg()), kPellodine);
}

TEST(CaptureFiles, NamesInTheConfigurationFolder)
{
    TTempDir dir;
    TScopedEnv config("ORVO_CONFIG_DIR", dir.Path().c_str());
    EXPECT_EQ(CaptureSettingsPath(), dir.Path() + "OrvoCapture.cfg");
    EXPECT_EQ(CaptureInstanceFile(), dir.Path() + "OrvoCapture/instance.pid");
    // Nothing in this test makes the folder, so the calls above must have done it.
    EXPECT_TRUE(fs::is_directory(dir.Path() + "OrvoCapture"));
    EXPECT_EQ(CaptureLockFile(CaptureInstanceFile()), dir.Path() + "OrvoCapture/instance.pid.lock");
    EXPECT_EQ(CaptureConfigError(), "");
    // A configuration folder that cannot be made: the names stay, the reason is kept.
    WriteTextFile(dir.File("plain"), "x");
    TScopedEnv blocked("ORVO_CONFIG_DIR", dir.File("plain/cfg").c_str());
    // The parent of this folder is a plain file, so creating it fails whatever rights the user
    // has. The path is still returned, and the failure shows only in CaptureConfigError.
    EXPECT_EQ(CaptureSettingsPath(), dir.File("plain/cfg/OrvoCapture.cfg"));
    EXPECT_NE(CaptureConfigError(), "");
}

TEST(SingleInstance, DamagedInstanceFilesNameNoRunningCopy)
{
    TTempDir dir;
    const std::string file = dir.File("instance.pid");
    const std::string own = std::to_string(platform::CurrentProcessId());
    struct TCase
    {
        const char* name;
        std::string content; // empty name: a folder in its place
    };
    // The huge number does not fit even 64 bits. The own id stands for a stale file whose number
    // was given out again, to this very process. The dead id fits an int32_t but lies above the
    // highest process id Linux hands out.
    const TCase cases[] = {{"garbage", "\x01zz\xff\r\n"},
                           {"huge number", "99999999999999999999\r\n"},
                           {"negative", "-5\r\n"},
                           {"own id", own + "\r\n"},
                           {"dead id", "2147483646\r\n"}};
    for (const TCase& c : cases)
    {
        WriteTextFile(file, c.content);
        int32_t pid = -1;
        EXPECT_FALSE(CaptureInstanceRunning(file, pid)) << c.name;
    }
    fs::remove(file);
    // The file has to be removed first, as a folder cannot be made over it. Starting pid at -1
    // shows that the call itself sets it to 0.
    fs::create_directories(file);
    int32_t pid = -1;
    EXPECT_FALSE(CaptureInstanceRunning(file, pid));
    EXPECT_EQ(pid, 0);
    // A lock file that is a folder cannot be held: taken for another copy's lock.
    const std::string lock = dir.File("lockdir.lock");
    fs::create_directories(lock);
    // -1 means the lock is not held by this process.
    EXPECT_EQ(framework::OpenLockFile(lock), -1);
}

TEST(SingleInstance, NameOfTheProcessFromItsExecutableElseItsCommandName)
{
    struct TCase
    {
        const char* image;
        const char* comm;
        bool same;
    };
    // The folder and the letter case of the executable do not count. The command name is looked at
    // only when the executable is empty, and with both empty the answer is the cautious one: a
    // copy is taken to be running.
    const TCase cases[] = {
        {"/usr/bin/orvocapture", "", true},
        {"/opt/suite/OrvoCapture", "", true},
        {"/usr/bin/bash", "orvocapture", false}, // the executable decides when it can be read
        {"", "orvocapture", true},               // another user's copy
        {"", "bash", false},                     // another user's process that got the old id
        {"", "", true},                          // nothing readable: taken for a running copy
    };
    for (const TCase& c : cases)
        EXPECT_EQ(InstanceNameMatches(c.image, c.comm), c.same) << c.image << " / " << c.comm;
    // Linux keeps at most 15 characters of a command name, so the file name of the test program is
    // cut to that length before comparing.
    EXPECT_EQ(ProcessCommandName(platform::CurrentProcessId()),
              fs::path(platform::ExecutablePath()).filename().string().substr(0, 15));
    // No process can be looked up under id 0, and the result is an empty name, not an error.
    EXPECT_EQ(ProcessCommandName(0), "");
}

TEST(SingleInstance, AlreadyRunningText)
{
    EXPECT_EQ(AlreadyRunningText(4711), "OrvoCapture is already running (process 4711). The camera can be used by one "
                                        "OrvoCapture only - use the running one.");
}

} // namespace
} // namespace capture
