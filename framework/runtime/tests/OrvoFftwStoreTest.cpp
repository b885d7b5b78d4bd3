// The FFTW binding's plan store as the processes of a machine meet it: a store file damaged in
// each way a folder can hold one, a store folder that cannot be written, and a process stopped
// while it holds a transform's lock. Every run is a child process started from a hard link of
// this program in a scratch folder, so that the store beside the program is the scratch folder's
// own; the child plans one measured transform and ends.

#include "framework/runtime/OrvoFftw.h"
#include "platform/os/DynLib.h"
#include "platform/os/Process.h"
#include "platform/os/System.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using orvo::testing::TTempDir;

constexpr const char* kChildMode = "ORVO_FFTW_STORE_CHILD";            // "plan" or "hold"
constexpr const char* kChildExport = "ORVO_FFTW_STORE_EXPORT";         // file for the child's exported wisdom
constexpr const char* kChildHold = "ORVO_FFTW_STORE_HOLD";             // the store file the holder locks
constexpr const char* kChildNoOverride = "ORVO_FFTW_STORE_OWNER_ONLY"; // file permissions bind even root
constexpr int kLineSize = 256;                                         // the transform the children plan

struct TEntryId
{
    bool regular = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime = 0;
    bool operator==(const TEntryId&) const = default;
};

TEntryId EntryOf(const std::string& name)
{
    struct stat st
    {
    };
    if (lstat(name.c_str(), &st) != 0)
        return {};
    return {S_ISREG(st.st_mode), st.st_dev, st.st_ino, st.st_size,
            int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// A scratch folder with this program linked into it, and the store file of the children's
// transform once a first child has planned it in an empty store.
class TStoreFolder
{
public:
    TStoreFolder()
    {
        program_ = dir_ / "store_child";
        const std::string self = platform::ExecutablePath();
        if (link(self.c_str(), program_.c_str()) != 0)
            fs::copy_file(self, program_);
    }

    const TTempDir& Dir() const { return dir_; }
    const std::string& Program() const { return program_; }

    // Runs one planning child; its output when it failed, "" when it planned.
    std::string Plan(const std::vector<std::string>& env = {}, int timeoutMs = 60000) const
    {
        std::vector<std::string> all = {std::string(kChildMode) + "=plan"};
        all.insert(all.end(), env.begin(), env.end());
        const auto run = orvo::testing::RunTool({program_, "--gtest_filter=OrvoFftwStoreChild.*"}, all, timeoutMs);
        if (run.TimedOut)
            return "the child did not end within " + std::to_string(timeoutMs / 1000) + " s:\n" + run.Output;
        if (run.ExitCode != 0 || run.Output.find("[  PASSED  ] 1 test") == std::string::npos)
            return "the child failed (" + std::to_string(run.ExitCode) + "):\n" + run.Output;
        return {};
    }

    // The store's only file after a first child planned in an empty store.
    std::string StoreFile()
    {
        if (!storeFile_.empty())
            return storeFile_;
        const std::string failure = Plan();
        EXPECT_EQ(failure, "");
        std::vector<std::string> entries;
        for (const auto& folder : fs::directory_iterator(dir_.Folder()))
            if (folder.is_directory() && folder.path().filename().string().starts_with("OrvoFftwPlans"))
                for (const auto& entry : fs::directory_iterator(folder.path()))
                    entries.push_back(entry.path().string());
        EXPECT_EQ(entries.size(), 1u);
        storeFile_ = entries.empty() ? std::string() : entries.front();
        return storeFile_;
    }

private:
    TTempDir dir_;
    std::string program_;
    std::string storeFile_;
};

// Without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH the permissions of files bind a root process
// as they bind any user (the tests may run as root).
void DropFileOverrides()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    syscall(SYS_capset, &header, data);
}

// The measured wisdom of two in-place forward lines, kLineSize and twice that, as one text: a
// store file holding it rebuilds the first line's plan and brings the second's entries along.
std::string WisdomOfTwoLines()
{
    framework::TFftwBinding& fftw = framework::Fftw();
    if (!fftw.ThreadsAvailable()) // FFTW loaded and its threads initialised, as in the children
        return {};
    platform::TDynLib lib;
    void* (*plan)(int, double*, double*, int, unsigned) = nullptr;
    void (*destroy)(void*) = nullptr;
    void (*forget)() = nullptr;
    char* (*exportText)() = nullptr;
    if (!lib.Load(framework::kFftwLibraryName) || !lib.Bind("fftw_plan_dft_1d", plan) ||
        !lib.Bind("fftw_destroy_plan", destroy) || !lib.Bind("fftw_forget_wisdom", forget) ||
        !lib.Bind("fftw_export_wisdom_to_string", exportText))
        return {};
    auto* buffer = static_cast<double*>(fftw.Malloc(2 * kLineSize * 16));
    forget();
    destroy(plan(kLineSize, buffer, buffer, -1, framework::kFftwMeasure));
    destroy(plan(2 * kLineSize, buffer, buffer, -1, framework::kFftwMeasure));
    char* text = exportText();
    std::string result = text ? text : "";
    std::free(text);
    forget();
    fftw.Free(buffer);
    return result;
}

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

char ProcessState(pid_t pid)
{
    const std::string stat = orvo::testing::ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

} // namespace

// Each damage is followed by one planning run and then a second one: after the first the store
// file is a regular file again that holds a plan, what a link in its place pointed to is
// untouched, and the second run finds its plan there and leaves the file as it is (a file that
// is rewritten on every run is measured again on every run).
TEST(OrvoFftwStore, DamagedStoreFileIsReplacedWithoutFollowingIt)
{
    TStoreFolder store;
    const std::string file = store.StoreFile();
    ASSERT_FALSE(file.empty());
    const std::string good = orvo::testing::ReadTextFile(file);
    ASSERT_FALSE(good.empty());
    const std::string outside = store.Dir() / "outside";

    struct TCase
    {
        const char* name;
        std::function<void()> damage;
    };
    using orvo::testing::WriteTextFile;
    const TCase cases[] = {
        {"truncated", [&] { WriteTextFile(file, good.substr(0, good.size() / 2)); }},
        {"garbage", [&] { WriteTextFile(file, "(not fftw wisdom\n\x01\x02\x03"); }},
        {"empty", [&] { WriteTextFile(file, ""); }},
        {"a folder", [&] { fs::create_directory(file); }},
        {"a folder with a file in it",
         [&]
         {
             fs::create_directory(file);
             WriteTextFile(file + "/x", good);
         }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }},
        {"a huge sparse file",
         [&]
         {
             WriteTextFile(file, good);
             ASSERT_EQ(truncate(file.c_str(), off_t(8) << 30), 0);
         }},
        {"a link to an empty outside file",
         [&]
         {
             WriteTextFile(outside, "");
             fs::create_symlink(outside, file);
         }},
        {"a link to an outside file with the wisdom",
         [&]
         {
             WriteTextFile(outside, good);
             fs::create_symlink(outside, file);
         }},
        {"a dangling link", [&] { fs::create_symlink(outside, file); }},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(outside);
        fs::remove_all(file);
        c.damage();
        const std::string outsideBefore = fs::exists(outside) ? orvo::testing::FileDigest(outside) : "";
        EXPECT_EQ(store.Plan(), "");
        const TEntryId repaired = EntryOf(file);
        EXPECT_TRUE(repaired.regular);
        if (repaired.regular && repaired.size < (1 << 20))
        {
            EXPECT_TRUE(framework::Fftw().ImportWisdomFromString(orvo::testing::ReadTextFile(file)))
                << "the store file holds no plan";
        }
        EXPECT_EQ(fs::exists(outside) ? orvo::testing::FileDigest(outside) : "", outsideBefore);
        EXPECT_EQ(store.Plan(), "");
        EXPECT_TRUE(EntryOf(file) == repaired) << "the store file was written again by a run that should have read it";
    }
}

// A store folder that cannot be written is still read: its file (the wisdom of two lines) gives
// the plan, and the child's exported wisdom carries the second line's entries that only the file
// holds, where a plan measured anew would not.
TEST(OrvoFftwStore, ReadOnlyStoreIsRead)
{
    TStoreFolder store;
    const std::string file = store.StoreFile();
    ASSERT_FALSE(file.empty());
    const std::string two = WisdomOfTwoLines();
    ASSERT_FALSE(two.empty());
    orvo::testing::WriteTextFile(file, two);
    const std::string folder = fs::path(file).parent_path().string();
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const std::string exported = store.Dir() / "exported.wisdom";
    const std::string failure =
        store.Plan({std::string(kChildNoOverride) + "=1", std::string(kChildExport) + "=" + exported});
    chmod(folder.c_str(), 0755);
    ASSERT_EQ(failure, "");
    EXPECT_EQ(orvo::testing::MissingLines(orvo::testing::ReadTextFile(exported), LinesOf(two)),
              std::vector<std::string>{});
    EXPECT_EQ(orvo::testing::ReadTextFile(file), two);
}

// A process stopped (SIGSTOP) while it holds the lock of the transform another process must
// measure: the other plans without the store after a bounded wait instead of waiting for ever.
// The store's processes take turns on a transform by an exclusive flock on its file.
TEST(OrvoFftwStore, StoppedHolderOfTheLockDoesNotBlockOthers)
{
    TStoreFolder store;
    const std::string file = store.StoreFile();
    ASSERT_FALSE(file.empty());
    fs::remove(file);

    std::unique_ptr<platform::TChildProcess> holder;
    {
        const orvo::testing::TScopedEnv mode(kChildMode, "hold");
        const orvo::testing::TScopedEnv hold(kChildHold, file.c_str());
        std::string error;
        holder = platform::TChildProcess::Spawn(store.Program(), {"--gtest_filter=OrvoFftwStoreChild.*"}, "", error);
        ASSERT_TRUE(holder) << error;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ProcessState(holder->Pid()) != 'T' && !holder->Ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ProcessState(holder->Pid()), 'T') << "the holder did not stop with the lock";

    EXPECT_EQ(store.Plan({}, 120000), "");

    holder->Kill();
    EXPECT_TRUE(holder->WaitForEnd(10000));
}

// The children: "plan" plans one measured line (and writes its exported wisdom when asked);
// "hold" locks the given store file and stops itself.
TEST(OrvoFftwStoreChild, Plans)
{
    const char* mode = std::getenv(kChildMode);
    if (!mode)
        GTEST_SKIP() << "run by the OrvoFftwStore tests";
    if (std::string(mode) == "hold")
    {
        const int fd = open(std::getenv(kChildHold), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        raise(SIGSTOP);
        return;
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A store that reads without bound fails here at once instead of filling the machine's memory.
    const rlimit memory{1ull << 30, 1ull << 30};
    setrlimit(RLIMIT_AS, &memory);
#endif
    if (std::getenv(kChildNoOverride))
        DropFileOverrides();
    framework::TFftwBinding& fftw = framework::Fftw();
    ASSERT_TRUE(fftw.Available()) << fftw.LoadError();
    auto* buffer = static_cast<double*>(fftw.Malloc(kLineSize * 16));
    ASSERT_NE(buffer, nullptr);
    framework::TFftwPlan plan = fftw.PlanDft1D(kLineSize, buffer, buffer, -1, framework::kFftwMeasure, 1);
    EXPECT_NE(plan, nullptr);
    fftw.DestroyPlan(plan);
    fftw.Free(buffer);
    if (const char* exported = std::getenv(kChildExport))
        orvo::testing::WriteTextFile(exported, fftw.ExportWisdomToString());
}
