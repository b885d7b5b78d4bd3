// Every writer of a set file or of a job's job.ini on a full disk: the write is cut by a file-size
// limit (in a forked child, so the test process is never limited), the writer reports an error that
// names the file, and the set saved before stays whole, with no stray file beside it.

#include "foucault/engine/FoucaultSet.h"
#include "interferogram/model/IFSet.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/os/tests/WriteFaults.h"
#include "roddier/shared/RoddierSetFile.h"
#include "ronchi/shared/RonchiImageSet.h"
#include "shartman/engine/SHSet.h"
#include "suite/job/OrvoJob.h"
#include "testing/OrvoTesting.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace suite
{
namespace
{

// Writes the set `file` with `images` images; false with the writer's error text.
using TSetWriter = std::function<bool(const std::string& file, int images, std::string& error)>;

// Runs a writer under a file-size limit in a child; answers its result and error text.
bool WriteUnderLimit(const TSetWriter& write, const std::string& file, int images, rlim_t limit, std::string& error)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return true;
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of ending the child
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        std::string text;
        bool ok = false;
        try
        {
            ok = write(file, images, text);
        }
        catch (const std::exception& e)
        {
            text = e.what();
        }
        const std::string answer = (ok ? "1" : "0") + text;
        [[maybe_unused]] const ssize_t n = ::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            answer.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    error = answer.empty() ? "child ended without an answer" : answer.substr(1);
    return !answer.empty() && answer[0] == '1';
}

std::string ImageName(const std::string& file, int i)
{
    return platform::ExtractFilePath(file) + "frame_with_a_long_name_" + std::to_string(i) + ".png";
}

bool WriteIFSet(const std::string& file, int images, std::string&)
{
    interferogram::TIFMeasurement m;
    interferogram::InitIFMeasurement(m);
    for (int i = 0; i < images; ++i)
    {
        interferogram::TIFImageItem item;
        item.File = ImageName(file, i);
        m.Items.push_back(item);
    }
    interferogram::SaveIFSet(m, file);
    return true;
}

bool WriteFoucaultSet(const std::string& file, int images, std::string&)
{
    foucault::TFoucaultMeasurement m = foucault::DefaultFoucaultMeasurement();
    for (int i = 0; i < images; ++i)
    {
        foucault::TFoucaultImageItem item;
        item.FileName = ImageName(file, i);
        m.Images.push_back(item);
    }
    foucault::SaveFoucaultSet(m, file);
    return true;
}

bool WriteRonchiSet(const std::string& file, int images, std::string&)
{
    ronchi::TRonchiImageSet set;
    for (int i = 0; i < images; ++i)
        set.AddImage(ImageName(file, i));
    set.SaveToFile(file);
    return true;
}

bool WriteSHSet(const std::string& file, int images, std::string&)
{
    shartman::TSHMeasurement m;
    shartman::InitMeasurement(m);
    for (int i = 0; i < images; ++i)
    {
        shartman::TSHImageItem item;
        item.FileName = ImageName(file, i);
        m.Images.push_back(item);
    }
    shartman::SaveSHSetFile(m, file);
    return true;
}

bool WriteRoddierSet(const std::string& file, int images, std::string& error)
{
    platform::TMemIniFile ini;
    ini.WriteString("Set", "Version", "1");
    ini.WriteInteger("Images", "Count", images);
    for (int i = 0; i < images; ++i)
        ini.WriteString("Image" + std::to_string(i + 1), "File", ImageName(file, i));
    return roddier::CommitSetFile(ini, file, error);
}

bool WriteJobIni(const std::string& file, int images, std::string& error)
{
    TOrvoJob job;
    job.Folder = platform::ExtractFilePath(file);
    job.Name = "full disk";
    for (int i = 0; i < images; ++i)
        job.AddImage(ImageName(file, i), {"Note=n" + std::to_string(i)});
    return job.Save(error);
}

TEST(SetWriters, AFullDiskLeavesTheSavedSetWholeAndSaysWhy)
{
    struct TCase
    {
        const char* name;
        TSetWriter write;
    };
    const TCase cases[] = {
        {"a.ifset", WriteIFSet}, {"a.foucaultset", WriteFoucaultSet}, {"a.ronchiset", WriteRonchiSet},
        {"a.shset", WriteSHSet}, {"a.roddierset", WriteRoddierSet},   {"job.ini", WriteJobIni},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const orvo::testing::TTempDir dir;
        const std::string file = dir.File(c.name);
        std::string error;
        ASSERT_TRUE(c.write(file, 2, error)) << error;
        const std::string before = orvo::testing::ReadTextFile(file);
        ASSERT_FALSE(before.empty());

        // Room for half of the old set, and the new one is larger still.
        EXPECT_FALSE(WriteUnderLimit(c.write, file, 8, rlim_t(before.size() / 2), error));
        EXPECT_NE(error.find(dir.Path()), std::string::npos) << error;
        EXPECT_EQ(orvo::testing::ReadTextFile(file), before);
        EXPECT_EQ(platform::testing::FolderEntries(dir.Path()), std::vector<std::string>{c.name});
    }
}

} // namespace
} // namespace suite
