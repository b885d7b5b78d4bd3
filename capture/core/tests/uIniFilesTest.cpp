// Settings files: floats read with a point or a comma, written with a point under any locale,
// device names with line ends kept on one line, durable writes.

#include "capture/core/uIniFiles.h"

#include "platform/classlib/Exception.h"
#include "platform/os/Files.h"
#include "platform/os/Process.h"
#include "testing/CommaLocale.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using namespace capture;

// The fallback -7 marks a refused text. `1,5` fails as it stands, then succeeds as `1.5`;
// `1.234,5` holds a point, so its comma is never replaced; `1,2,3` turns into `1.2.3` and fails
// again. Not-a-number, infinity and the overflowing `1e999` are refused as well.
TEST(IniFiles, ParseIniFloat)
{
    struct Case
    {
        const char* text;
        double value;
    } const cases[] = {{"1.5", 1.5}, {"1,5", 1.5}, {" \t2.25 \r", 2.25}, {"1.234,5", -7},   {"1,234.5", -7},
                       {"word", -7}, {"", -7},     {"1e-3", 0.001},      {"-3,25E2", -325}, {"1,2,3", -7},
                       {"nan", -7},  {"inf", -7},  {"1e999", -7},        {"+0,5", 0.5},     {"1.", 1.0},
                       {",5", 0.5}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseIniFloat(c.text, -7), c.value) << "'" << c.text << "'";
}

TEST(IniFiles, CommaLocaleWritesAPointAndReadsBack)
{
    // Must be in force before the first write: number formatting that follows the locale would
    // then put a comma into the file.
    orvo::testing::TCommaLocale locale;
    ASSERT_TRUE(locale.Active()) << "de_DE.UTF-8 could not be compiled with localedef";
    orvo::testing::TTempDir dir;
    const std::string name = dir / "OrvoCapture.cfg";
    {
        TQvIniFile ini(name);
        // 0.125 and -12.5 are exact in binary, so the values read back can be compared for
        // equality.
        ini.WriteFloat("Camera", "Exposure", 0.125);
        ini.WriteFloat("Camera", "Temp", -12.5);
    }
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFile(name, text));
    EXPECT_NE(text.find("Exposure=0.125"), std::string::npos) << text;
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    TQvIniFile again(name);
    EXPECT_EQ(again.ReadFloat("Camera", "Exposure", 0), 0.125);
    // Section and key are found in any case.
    EXPECT_EQ(again.ReadFloat("camera", "TEMP", 0), -12.5);
    EXPECT_EQ(again.ReadFloat("Camera", "Missing", 3.5), 3.5);
}

TEST(IniFiles, ReadsCommasFromOtherWriters)
{
    orvo::testing::TTempDir dir;
    const std::string name = dir / "old.cfg";
    // Written as raw text, because the ini classes themselves would not put a comma into a float.
    ASSERT_TRUE(platform::WriteWholeFile(name, "[Mount]\r\nLat=48,25\r\nLon= 11.5 \r\nBad=1.234,5\r\n"));
    for (int kind = 0; kind < 2; ++kind)
    {
        // Held by the base class, so the calls below reach the comma-aware ReadFloat only while it
        // stays a virtual override in both classes.
        std::unique_ptr<platform::TMemIniFile> ini;
        if (kind == 0)
            ini = std::make_unique<TQvIniFile>(name);
        else
            ini = std::make_unique<TQvMemIniFile>(name);
        // Through the base class too: the read is the overriding one.
        EXPECT_EQ(ini->ReadFloat("Mount", "Lat", 0), 48.25);
        EXPECT_EQ(ini->ReadFloat("Mount", "Lon", 0), 11.5);
        // Point and comma together are refused, so the caller's default comes back and not 1.234
        // or 1234.5.
        EXPECT_EQ(ini->ReadFloat("Mount", "Bad", -1), -1);
    }
}

TEST(IniFiles, ServerNamesStayOnOneLine)
{
    orvo::testing::TTempDir dir;
    const std::string name = dir / "devices.cfg";
    {
        TQvIniFile ini(name);
        // Written as it is, this value would start a section [Evil] when the file is read again.
        // Each line end must become a single blank, which keeps the rest as plain text of the
        // Camera key.
        ini.WriteString("INDI", "Camera", "CCD Simulator\r\n[Evil]\r\nKey=1");
        // A bracket inside a value is no section header and is kept unchanged.
        ini.WriteString("INDI", "Mount", "Telescope ] Simulator");
    }
    TQvIniFile ini(name);
    EXPECT_FALSE(ini.SectionExists("Evil"));
    EXPECT_EQ(ini.ReadString("INDI", "Camera", ""), "CCD Simulator [Evil] Key=1");
    EXPECT_EQ(ini.ReadString("INDI", "Mount", ""), "Telescope ] Simulator");
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"INDI"});
}

TEST(IniFiles, MemoryFileWritesOnUpdateOnly)
{
    orvo::testing::TTempDir dir;
    const std::string name = dir / "mem.cfg";
    // The file does not exist yet, which is no error: the object starts empty.
    TQvMemIniFile ini(name);
    ini.WriteFloat("A", "x", 1.5);
    EXPECT_FALSE(platform::QueryFileInfo(name).exists);
    ini.UpdateFile();
    // This class writes through, so `last` below sees the erased section and the deleted key
    // although `back` is still open and UpdateFile was not called.
    TQvIniFile back(name);
    EXPECT_EQ(back.ReadFloat("A", "x", 0), 1.5);
    back.EraseSection("A");
    back.WriteInteger("B", "n", 3);
    back.DeleteKey("B", "n");
    TQvMemIniFile last(name);
    EXPECT_FALSE(last.SectionExists("A"));
    EXPECT_FALSE(last.ValueExists("B", "n"));
    // A folder that does not exist: the write fails with a text naming the file.
    TQvMemIniFile nowhere(dir / "missing/x.cfg");
    nowhere.WriteString("A", "b", "c");
    EXPECT_THROW(nowhere.UpdateFile(), platform::EInOutError);
}

// The camera program's settings file is written by several objects at once (theme, language,
// file-stack dialog): each write re-reads the file, so no object rewrites it from a stale copy.
TEST(IniFiles, TwoObjectsOnOneFileKeepEveryKey)
{
    orvo::testing::TTempDir dir;
    const std::string name = dir / "OrvoCapture.cfg";
    // Both objects are created before the file exists, so each starts with an empty copy. Writing
    // from that copy would drop the other one's keys in every round.
    TQvIniFile theme(name);
    TQvIniFile language(name);
    for (int i = 0; i < 5; ++i)
    {
        theme.WriteInteger("Theme", "Key" + std::to_string(i), i);
        language.WriteFloat("Language", "Key" + std::to_string(i), i + 0.5);
    }
    // One of the five Theme keys goes, which leaves the 4 expected below. Erasing a section that
    // does not exist must not disturb the others.
    theme.DeleteKey("Theme", "Key0");
    language.EraseSection("Nothing");
    const TQvIniFile now(name);
    EXPECT_EQ(now.ReadSection("Theme").size(), 4u);
    EXPECT_EQ(now.ReadSection("Language").size(), 5u);
    EXPECT_EQ(now.ReadFloat("Language", "Key4", 0), 4.5);
    EXPECT_EQ(language.ReadInteger("Theme", "Key4", 0), 4); // read the file at its last write
}

// Runs `body` in a child process and waits for it; the child's exit code is 1 when it threw.
pid_t StartChild(const std::function<void()>& body)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        int failed = 0;
        try
        {
            body();
        }
        catch (...)
        {
            failed = 1;
        }
        // Leaves the child at once. Returning would let it carry on with the rest of the test and
        // destroy its copies of the parent's local objects.
        _exit(failed);
    }
    return pid;
}

void ExpectChildSucceeded(pid_t pid)
{
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code has a meaning only after a normal exit; a child ended by a signal fails the
    // first half.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(IniFiles, TwoProcessesWritingInALoopLoseNoKey)
{
    orvo::testing::TTempDir dir;
    const std::string name = dir / "OrvoCapture.cfg";
    constexpr int kKeys = 40;
    // Both children are started before either is waited for, so that their loops overlap. Each
    // opens the file in its own process, and only the lock on the file keeps them apart.
    std::vector<pid_t> children;
    for (std::string who : {"P1", "P2"})
        children.push_back(StartChild(
            [&, who]
            {
                TQvIniFile ini(name);
                for (int i = 0; i < kKeys; ++i)
                    ini.WriteFloat(who, "Key" + std::to_string(i), i * 0.25);
            }));
    for (pid_t pid : children)
        ExpectChildSucceeded(pid);
    const TQvIniFile now(name);
    for (const char* who : {"P1", "P2"})
    {
        EXPECT_EQ(now.ReadSection(who).size(), size_t(kKeys)) << who;
        // The last key of each loop holds 39 * 0.25 = 9.75.
        EXPECT_EQ(now.ReadFloat(who, "Key39", 0), 9.75) << who;
    }
}

// Another program holds the file's lock while it changes the file: our write waits for it and
// keeps the other program's key.
TEST(IniFiles, FileLockedByAnotherProcessIsWaitedFor)
{
    orvo::testing::TTempDir dir;
    const std::string name = dir / "OrvoCapture.cfg";
    // The child creates this file once it holds the lock; it tells the parent when to start its
    // own write.
    const std::string ready = dir / "locked";
    const pid_t child = StartChild(
        [&]
        {
            // Held until the end of the body, so it covers reading, changing and replacing the
            // file.
            const platform::TFileUpdateLock lock(name);
            // The exception becomes exit code 1, which ExpectChildSucceeded reports in the parent.
            if (!lock.Locked())
                throw platform::EInOutError(lock.Error());
            platform::TMemIniFile ini(name);
            ini.WriteString("Other", "Key", "kept");
            platform::WriteWholeFile(ready, "1");
            // Gives the parent time to run into the lock. The child's copy was read before our key
            // existed, so a write that did not wait would be overwritten by the UpdateFile below.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            ini.UpdateFile();
        });
    // The limit keeps the test from hanging when the child fails before it can signal.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!platform::QueryFileInfo(ready).exists && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    TQvIniFile ini(name);
    // Waits until the child is done, then re-reads the file and adds its key to the child's.
    ini.WriteString("Ours", "Key", "written");
    ExpectChildSucceeded(child);
    const TQvIniFile now(name);
    EXPECT_EQ(now.ReadString("Other", "Key", ""), "kept");
    EXPECT_EQ(now.ReadString("Ours", "Key", ""), "written");
}

} // namespace
