// Every writer of a set file, of a job's job.ini and of the controller's settings: on a full disk (a file-size limit in a forked
// child, so the test process is never limited) the writer reports an error that names the file and
// the set saved before stays whole, with no stray file beside it; two programs saving the same set
// at once end with the content of a save that said it succeeded; a save through a symbolic link
// updates the set the link points to.

#include "foucault/engine/FoucaultSet.h"
#include "interferogram/model/IFSet.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/os/tests/WriteFaults.h"
#include "roddier/shared/RoddierSetFile.h"
#include "ronchi/shared/RonchiImageSet.h"
#include "shartman/engine/SHSet.h"
#include "suite/controller/OrvoSettings.h"
#include "suite/job/OrvoJob.h"
#include "testing/OrvoTesting.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace suite
{
namespace
{

// Writes the set `file` with `images` images whose names carry `tag`; false with the writer's
// error text.
using TSetWriter = std::function<bool(const std::string& file, int images, char tag, std::string& error)>;

// Runs a writer, a raise taken as a failure with its message.
bool Save(const TSetWriter& write, const std::string& file, int images, char tag, std::string& error)
{
    error.clear();
    try
    {
        return write(file, images, tag, error);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

struct TWriterChild
{
    pid_t pid = -1;
    int answer = -1; // the read end of the child's answer
};

// Forks a child that waits until the gate's write end is closed everywhere (when a gate is
// given), then runs the writer under a file-size limit of `limit` bytes and answers its result
// and error text.
TWriterChild StartWriter(const TSetWriter& write, const std::string& file, int images, char tag, rlim_t limit,
                         const int* gate = nullptr)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(fds[0]);
        if (gate)
        {
            ::close(gate[1]);
            char c;
            while (::read(gate[0], &c, 1) < 0 && errno == EINTR)
            {
            }
        }
        std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of ending the child
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        std::string text;
        const bool ok = Save(write, file, images, tag, text);
        const std::string answer = (ok ? "1" : "0") + text;
        [[maybe_unused]] const ssize_t n = ::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// The child's result and error text, once it has ended.
bool CollectAnswer(const TWriterChild& child, std::string& error)
{
    if (child.pid < 0)
    {
        error = "no child started";
        return false;
    }
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = ::read(child.answer, buffer, sizeof buffer)) != 0;)
        if (n > 0)
            answer.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    ::close(child.answer);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    error = answer.empty() ? "child ended without an answer" : answer.substr(1);
    return !answer.empty() && answer[0] == '1';
}

std::string ImageName(const std::string& file, int i, char tag)
{
    return platform::ExtractFilePath(file) + "frame_" + tag + "_with_a_long_name_" + std::to_string(i) + ".png";
}

// The tag of the images a set file holds: '?' for none, '*' for images of two saves.
char TagOf(const std::string& text)
{
    char found = '?';
    for (const char tag : {'o', 'a', 'b'})
        if (text.find(std::string("frame_") + tag + "_") != std::string::npos)
            found = found == '?' ? tag : '*';
    return found;
}

bool WriteIFSet(const std::string& file, int images, char tag, std::string&)
{
    interferogram::TIFMeasurement m;
    interferogram::InitIFMeasurement(m);
    for (int i = 0; i < images; ++i)
    {
        interferogram::TIFImageItem item;
        item.File = ImageName(file, i, tag);
        m.Items.push_back(item);
    }
    interferogram::SaveIFSet(m, file);
    return true;
}

bool WriteFoucaultSet(const std::string& file, int images, char tag, std::string&)
{
    foucault::TFoucaultMeasurement m = foucault::DefaultFoucaultMeasurement();
    for (int i = 0; i < images; ++i)
    {
        foucault::TFoucaultImageItem item;
        item.FileName = ImageName(file, i, tag);
        m.Images.push_back(item);
    }
    foucault::SaveFoucaultSet(m, file);
    return true;
}

bool WriteRonchiSet(const std::string& file, int images, char tag, std::string&)
{
    ronchi::TRonchiImageSet set;
    for (int i = 0; i < images; ++i)
        set.AddImage(ImageName(file, i, tag));
    set.SaveToFile(file);
    return true;
}

bool WriteSHSet(const std::string& file, int images, char tag, std::string&)
{
    shartman::TSHMeasurement m;
    shartman::InitMeasurement(m);
    for (int i = 0; i < images; ++i)
    {
        shartman::TSHImageItem item;
        item.FileName = ImageName(file, i, tag);
        m.Images.push_back(item);
    }
    shartman::SaveSHSetFile(m, file);
    return true;
}

bool WriteRoddierSet(const std::string& file, int images, char tag, std::string& error)
{
    platform::TMemIniFile ini;
    ini.WriteString("Set", "Version", "1");
    ini.WriteInteger("Images", "Count", images);
    for (int i = 0; i < images; ++i)
        ini.WriteString("Image" + std::to_string(i + 1), "File", ImageName(file, i, tag));
    return roddier::CommitSetFile(ini, file, error);
}

bool WriteJobIni(const std::string& file, int images, char tag, std::string& error)
{
    TOrvoJob job;
    job.Folder = platform::ExtractFilePath(file);
    job.Name = "full disk";
    for (int i = 0; i < images; ++i)
        job.AddImage(ImageName(file, i, tag), {"Note=n" + std::to_string(i)});
    return job.Save(error);
}

// The controller's settings, whose last job names the images.
bool WriteSettings(const std::string& file, int images, char tag, std::string& error)
{
    TOrvoSettings settings(file);
    for (int i = 0; i < images; ++i)
        settings.LastJob += ImageName(file, i, tag);
    return settings.Save(error);
}

struct TWriterCase
{
    const char* name;
    TSetWriter write;
};
const TWriterCase kWriters[] = {
    {"a.ifset", WriteIFSet}, {"a.foucaultset", WriteFoucaultSet}, {"a.ronchiset", WriteRonchiSet},
    {"a.shset", WriteSHSet}, {"a.roddierset", WriteRoddierSet},   {"job.ini", WriteJobIni},
    {"orvo.cfg", WriteSettings},
};

TEST(SetWriters, AFullDiskLeavesTheSavedSetWholeAndSaysWhy)
{
    for (const TWriterCase& c : kWriters)
    {
        SCOPED_TRACE(c.name);
        const orvo::testing::TTempDir dir;
        const std::string file = dir.File(c.name);
        std::string error;
        ASSERT_TRUE(Save(c.write, file, 2, 'o', error)) << error;
        const std::string before = orvo::testing::ReadTextFile(file);
        ASSERT_FALSE(before.empty());

        // Room for half of the old set, and the new one is larger still.
        EXPECT_FALSE(CollectAnswer(StartWriter(c.write, file, 8, 'a', rlim_t(before.size() / 2)), error));
        EXPECT_NE(error.find(dir.Path()), std::string::npos) << error;
        EXPECT_EQ(orvo::testing::ReadTextFile(file), before);
        EXPECT_EQ(platform::testing::FolderEntries(dir.Path()), std::vector<std::string>{c.name});
    }
}

// Two programs save the same set at the same moment, round after round: each save succeeds (the
// later one wins), and the file never holds the content of a save that reported a failure.
TEST(SetWriters, TwoProgramsSavingAtOnceKeepTheContentOfASaveThatSucceeded)
{
    constexpr int kRounds = 25;
    for (const TWriterCase& c : kWriters)
    {
        SCOPED_TRACE(c.name);
        const orvo::testing::TTempDir dir;
        const std::string file = dir.File(c.name);
        std::string error;
        ASSERT_TRUE(Save(c.write, file, 2, 'o', error)) << error;
        int lost = 0, failed = 0;
        std::string lastError;
        for (int round = 0; round < kRounds; ++round)
        {
            int gate[2];
            ASSERT_EQ(::pipe(gate), 0);
            const TWriterChild a = StartWriter(c.write, file, 2, 'a', RLIM_INFINITY, gate);
            const TWriterChild b = StartWriter(c.write, file, 2, 'b', RLIM_INFINITY, gate);
            ::close(gate[0]);
            ::close(gate[1]); // both start now
            std::string errorA, errorB;
            const bool savedA = CollectAnswer(a, errorA);
            const bool savedB = CollectAnswer(b, errorB);
            failed += int(!savedA) + int(!savedB);
            if (!savedA || !savedB)
                lastError = !savedA ? errorA : errorB;
            const char holds = TagOf(orvo::testing::ReadTextFile(file));
            const bool kept = holds == 'a' ? savedA : holds == 'b' ? savedB : holds == 'o' && !savedA && !savedB;
            lost += int(!kept);
        }
        EXPECT_EQ(lost, 0) << "rounds whose file holds a save that failed (or none)";
        EXPECT_EQ(failed, 0) << lastError;
        EXPECT_EQ(platform::testing::FolderEntries(dir.Path()), std::vector<std::string>{c.name});
    }
}

// A set saved through a symbolic link is written into the file the link points to, and the link
// stays; a link that loops fails the save with its reason and changes nothing.
TEST(SetWriters, ASaveThroughASymbolicLinkUpdatesTheSetItPointsTo)
{
    namespace fs = std::filesystem;
    for (const TWriterCase& c : kWriters)
    {
        SCOPED_TRACE(c.name);
        const orvo::testing::TTempDir dir;
        ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0755), 0);
        const std::string real = dir.File("real/") + c.name;
        const std::string link = dir.File(c.name);
        std::string error;
        ASSERT_TRUE(Save(c.write, real, 2, 'o', error)) << error;
        ASSERT_EQ(::symlink((std::string("real/") + c.name).c_str(), link.c_str()), 0);

        ASSERT_TRUE(Save(c.write, link, 2, 'b', error)) << error;
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(TagOf(orvo::testing::ReadTextFile(real)), 'b');
        EXPECT_EQ(platform::testing::FolderEntries(dir.File("real")), std::vector<std::string>{c.name});

        ASSERT_EQ(::mkdir(dir.File("loop").c_str(), 0755), 0);
        const std::string loop = dir.File("loop/") + c.name;
        const std::string other = loop + ".other";
        ASSERT_EQ(::symlink(other.c_str(), loop.c_str()), 0);
        ASSERT_EQ(::symlink(loop.c_str(), other.c_str()), 0);
        EXPECT_FALSE(Save(c.write, loop, 2, 'a', error));
        EXPECT_NE(error.find(loop), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(ELOOP)), std::string::npos) << error;
        EXPECT_TRUE(fs::is_symlink(loop));
        EXPECT_EQ(platform::testing::FolderEntries(dir.File("loop")),
                  (std::vector<std::string>{c.name, std::string(c.name) + ".other"}));
    }
}

} // namespace
} // namespace suite
