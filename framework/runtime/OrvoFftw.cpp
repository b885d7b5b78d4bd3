#include "framework/runtime/OrvoFftw.h"

#include "framework/runtime/OrvoGpu.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Paths.h"
#include "platform/os/DynLib.h"
#include "platform/os/Files.h"
#include "platform/os/Process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace framework
{

namespace
{

// FFTW's public entry points, declared from its documented C interface. A plan is an opaque
// pointer; fftw_complex is a pair of doubles, so interleaved double buffers are passed.
using TFftwMalloc = void* (*)(size_t);
using TFftwFree = void (*)(void*);
using TFftwPlanDft2D = TFftwPlan (*)(int n0, int n1, double* in, double* out, int sign, unsigned flags);
using TFftwPlanDft1D = TFftwPlan (*)(int n, double* in, double* out, int sign, unsigned flags);
using TFftwPlanReal1D = TFftwPlan (*)(int n, double* in, double* out, unsigned flags);
using TFftwPlanManyDft = TFftwPlan (*)(int rank, const int* n, int howmany, double* in, const int* inembed, int istride,
                                       int idist, double* out, const int* onembed, int ostride, int odist, int sign,
                                       unsigned flags);
using TFftwExecute = void (*)(TFftwPlan plan, double* in, double* out);
using TFftwExecutePlan = void (*)(TFftwPlan plan);
using TFftwDestroyPlan = void (*)(TFftwPlan plan);
using TFftwInitThreads = int (*)();
using TFftwPlanWithNThreads = void (*)(int threads);
using TFftwMakePlannerThreadSafe = void (*)();
using TFftwImportWisdomFile = int (*)(const char* fileName);
using TFftwImportWisdomString = int (*)(const char* text);
using TFftwExportWisdomString = char* (*)();
using TFftwForgetWisdom = void (*)();

// FFTW's planner flags beyond FFTW_MEASURE (0): a plan only from wisdom, and a plan by estimate.
constexpr unsigned kWisdomOnly = 1u << 21;

// Loads a library from the program folder first, else through the system's search. It stays loaded
// for the rest of the process: the bound entry points are used up to exit.
const platform::TDynLib* LoadFromProgramDirOrSystem(const char* name)
{
    platform::TDynLib lib;
    const std::string local = ProgramDir() + name;
    TGpuFpuGuard guard;
    if (platform::FileExists(local))
        lib.Load(local);
    if (!lib.Loaded())
        lib.Load(name);
    return lib.Loaded() ? &platform::KeepLoadedForProcess(std::move(lib)) : nullptr;
}

} // namespace

struct TFftwBinding::TEntries
{
    std::once_flag loadOnce;
    std::mutex planner; // the planner lock
    bool ok = false;
    bool threadsOk = false;
    std::string error;
    TFftwMalloc malloc_ = nullptr;
    TFftwFree free_ = nullptr;
    TFftwPlanDft2D planDft2D = nullptr;
    TFftwPlanDft1D planDft1D = nullptr;
    TFftwPlanManyDft planManyDft = nullptr;
    TFftwPlanReal1D planR2C1D = nullptr;
    TFftwPlanReal1D planC2R1D = nullptr;
    TFftwExecute executeDft = nullptr;
    TFftwExecute executeR2C = nullptr;
    TFftwExecute executeC2R = nullptr;
    TFftwExecutePlan executePlan = nullptr;
    TFftwDestroyPlan destroyPlan = nullptr;
    TFftwInitThreads initThreads = nullptr;
    TFftwPlanWithNThreads planWithNThreads = nullptr;
    TFftwMakePlannerThreadSafe makePlannerThreadSafe = nullptr;
    TFftwImportWisdomFile importWisdomFile = nullptr;
    TFftwImportWisdomString importWisdomString = nullptr;
    TFftwExportWisdomString exportWisdomString = nullptr;
    TFftwForgetWisdom forgetWisdom = nullptr;
    std::string storeFolder; // the plan store's folder, once chosen (under the lock)
    bool storeWritable = false;
    bool storeChosen = false;
    std::vector<std::string> importedWisdom;         // texts the process imported (under the lock)
    std::map<std::string, std::string> learntWisdom; // the store's text of each plan made (under the lock)
    int currentThreads = 0;                          // the count last given to fftw_plan_with_nthreads (under the lock)
};

TFftwBinding& Fftw()
{
    // Never destroyed: other units' caches destroy their plans in their own static destructors.
    static TFftwBinding* binding = new TFftwBinding();
    return *binding;
}

TFftwBinding::TEntries& TFftwBinding::E()
{
    static TEntries* entries = new TEntries();
    return *entries;
}

void TFftwBinding::Load()
{
    TEntries& e = E();
    std::call_once(e.loadOnce,
                   [&e]
                   {
                       const platform::TDynLib* lib = LoadFromProgramDirOrSystem(kFftwLibraryName);
                       if (!lib)
                       {
                           e.error = std::string(kFftwLibraryName) + " not found";
                           return;
                       }
                       lib->Bind("fftw_malloc", e.malloc_);
                       lib->Bind("fftw_free", e.free_);
                       lib->Bind("fftw_plan_dft_2d", e.planDft2D);
                       lib->Bind("fftw_plan_dft_1d", e.planDft1D);
                       lib->Bind("fftw_plan_many_dft", e.planManyDft);
                       lib->Bind("fftw_plan_dft_r2c_1d", e.planR2C1D);
                       lib->Bind("fftw_plan_dft_c2r_1d", e.planC2R1D);
                       lib->Bind("fftw_execute_dft", e.executeDft);
                       lib->Bind("fftw_execute_dft_r2c", e.executeR2C);
                       lib->Bind("fftw_execute_dft_c2r", e.executeC2R);
                       lib->Bind("fftw_execute", e.executePlan);
                       lib->Bind("fftw_destroy_plan", e.destroyPlan);
                       lib->Bind("fftw_import_wisdom_from_filename", e.importWisdomFile);
                       lib->Bind("fftw_import_wisdom_from_string", e.importWisdomString);
                       lib->Bind("fftw_export_wisdom_to_string", e.exportWisdomString);
                       lib->Bind("fftw_forget_wisdom", e.forgetWisdom);
                       e.ok = e.malloc_ && e.free_ && e.planDft2D && e.executeDft && e.destroyPlan;
                       if (!e.ok)
                       {
                           e.error = std::string(kFftwLibraryName) + " lacks a required entry point";
                           return;
                       }
                       // The thread entry points live in a library of their own on Linux; a library built with
                       // them inside answers too.
                       const platform::TDynLib* threads = LoadFromProgramDirOrSystem(kFftwThreadsLibraryName);
                       const platform::TDynLib* source = threads ? threads : lib;
                       source->Bind("fftw_init_threads", e.initThreads);
                       source->Bind("fftw_plan_with_nthreads", e.planWithNThreads);
                       source->Bind("fftw_make_planner_thread_safe", e.makePlannerThreadSafe);
                       TGpuFpuGuard guard;
                       if (e.initThreads && e.planWithNThreads)
                           e.threadsOk = e.initThreads() != 0;
                       if (e.makePlannerThreadSafe)
                           e.makePlannerThreadSafe();
                       e.currentThreads = 1;
                   });
}

bool TFftwBinding::Available()
{
    Load();
    return E().ok;
}

std::string TFftwBinding::LoadError()
{
    Load();
    return E().error;
}

bool TFftwBinding::ThreadsAvailable()
{
    Load();
    return E().threadsOk;
}

bool TFftwBinding::HasDft1D()
{
    return Available() && E().planDft1D;
}

bool TFftwBinding::HasDftMany()
{
    return Available() && E().planManyDft;
}

bool TFftwBinding::HasRealDft1D()
{
    const TEntries& e = E();
    return Available() && e.planR2C1D && e.planC2R1D && e.executeR2C && e.executeC2R;
}

bool TFftwBinding::HasWisdomFiles()
{
    return Available() && E().importWisdomFile;
}

bool TFftwBinding::HasWisdomStrings()
{
    return Available() && E().importWisdomString && E().exportWisdomString;
}

namespace
{

// Under the planner lock: the thread count of the next plan.
void UseThreads(TFftwBinding::TEntries& e, int threads)
{
    if (!e.threadsOk)
        return;
    threads = threads < 1 ? 1 : threads;
    if (threads != e.currentThreads)
    {
        e.planWithNThreads(threads);
        e.currentThreads = threads;
    }
}

// Under the planner lock: the planner's wisdom as FFTW writes it (empty when it gives none).
std::string ExportWisdom(TFftwBinding::TEntries& e)
{
    char* text = e.exportWisdomString();
    if (!text)
        return {};
    std::string result(text);
    // FFTW allocates the text with malloc and leaves it to the caller.
    std::free(text);
    return result;
}

// The plan store: a folder beside the program (or, where the program folder cannot be written, in
// the configuration folder) with one wisdom file per transform, shared by every process that runs
// a program from that folder (or, in the configuration folder, by the user's processes).
// FFTW_MEASURE picks its algorithm by timing trial runs, and algorithms round differently, so two
// processes measuring the same transform could give different last digits. A measured plan is
// therefore made once, written to the store, and every plan of that transform, in this process or
// another, is rebuilt from its file alone: the same input gives the same numbers in every run, at
// the speed of a measured plan. The folder's name tells FFTW builds with and without threads
// apart, whose wisdom FFTW does not accept from each other. A folder that cannot be written is
// still read; its missing plans are measured for the process alone.
void ChoosePlanStore(TFftwBinding::TEntries& e)
{
    const std::string name = e.threadsOk ? "OrvoFftwPlans/" : "OrvoFftwPlans-single/";
    e.storeFolder.clear();
    e.storeWritable = false;
    try
    {
        std::string base = ProgramDir();
        if (access(base.c_str(), W_OK) != 0)
            base = ConfigDir();
        std::error_code ignored;
        std::filesystem::create_directories(base + name, ignored);
        if (!platform::DirectoryExists(base + name))
            return;
        e.storeFolder = base + name;
        e.storeWritable = access(e.storeFolder.c_str(), W_OK) == 0;
    }
    catch (const std::exception&)
    {
        e.storeFolder.clear();
    }
}

// The store's file of one transform: its kind and sizes, FFTW's thread count, whether it runs in
// place, and the arrays' offsets from the 16-byte alignment that FFTW tells its problems apart by
// (a finer offset would split one problem of FFTW's into two files measured apart).
std::string PlanKey(const TFftwBinding::TEntries& e, const std::string& kind, const double* in, const double* out)
{
    const auto offset = [](const double* p) { return std::to_string(reinterpret_cast<uintptr_t>(p) % 16); };
    return kind + "-t" + std::to_string(e.threadsOk ? e.currentThreads : 1) +
           (in == out ? "-inplace" : "-a" + offset(out)) + "-a" + offset(in) + ".wisdom";
}

// A transform's wisdom is a few kilobytes; a larger file is no store file of ours.
constexpr off_t kMaxStoreFileBytes = 1 << 20;

// A store file is read only when it is a regular file of bounded size: a FIFO would block the
// reader, a link could lead to a device that never ends (/dev/zero) or to a file of somebody
// else's, a folder cannot be read. The entry is looked at before it is opened, and opened
// without following a link and without waiting, so that nothing it stands for is ever touched.
// False, with `text` empty, for a missing file and for anything that is not read.
bool ReadStoreFile(const std::string& file, std::string& text)
{
    text.clear();
    struct stat named
    {
    };
    if (lstat(file.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_size > kMaxStoreFileBytes)
        return false;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat opened
    {
    };
    ssize_t n = -1;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode))
    {
        char buffer[16384];
        while (text.size() <= size_t(kMaxStoreFileBytes))
        {
            n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            text.append(buffer, size_t(n));
        }
    }
    close(fd);
    const bool ok = n == 0 && text.size() <= size_t(kMaxStoreFileBytes);
    if (!ok)
        text.clear();
    return ok;
}

// Removes what stands in place of a store file when it is no regular file: a link itself (never
// what it points to), a FIFO, a folder with what it holds (the name is the store's own).
void RemoveForeignEntry(const std::string& file)
{
    struct stat named
    {
    };
    if (lstat(file.c_str(), &named) != 0 || S_ISREG(named.st_mode))
        return;
    std::error_code ignored;
    if (S_ISDIR(named.st_mode))
        std::filesystem::remove_all(file, ignored);
    else
        std::filesystem::remove(file, ignored);
}

// The CPU time (clock ticks) a process has used; -1 when it cannot be read.
int64_t ProcessCpuTicks(int64_t pid)
{
    std::string stat;
    if (pid <= 0 || !platform::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat))
        return -1;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    int64_t utime = -1, stime = -1;
    for (int k = 0; k < 13 && fields >> field; ++k)
    {
        if (k == 11)
            utime = std::atoll(field.c_str());
        if (k == 12)
            stime = std::atoll(field.c_str());
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// The process that holds an flock on the file open as `fd` (from /proc/locks); 0 when unknown.
int64_t FlockHolder(int fd)
{
    struct stat st
    {
    };
    std::string locks;
    if (fstat(fd, &st) != 0 || !platform::ReadWholeFile("/proc/locks", locks))
        return 0;
    char device[32];
    std::snprintf(device, sizeof device, "%02x:%02x:", major(st.st_dev), minor(st.st_dev));
    const std::string inode = ":" + std::to_string(st.st_ino);
    int64_t byInode = 0;
    std::istringstream lines(locks);
    for (std::string line; std::getline(lines, line);)
    {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters' lines have "->".
        std::istringstream words(line);
        std::string number, kind, mode, access, pid, id;
        if (line.find("->") != std::string::npos || !(words >> number >> kind >> mode >> access >> pid >> id) ||
            kind != "FLOCK" || !id.ends_with(inode))
            continue;
        if (id == device + std::to_string(st.st_ino))
            return std::atoll(pid.c_str());
        byInode = std::atoll(pid.c_str()); // file systems that show another device than stat()
    }
    return byInode;
}

// How long a process waits for another that measures the same transform: as long as the holder
// of the lock is working, up to kLockWaitLimit, but not beyond kLockIdleLimit in which it used no
// CPU time (a process that was stopped or hangs would otherwise block every other for ever).
constexpr auto kLockWaitLimit = std::chrono::seconds(120);
constexpr auto kLockIdleLimit = std::chrono::seconds(5);

bool WaitForFlock(int fd)
{
    using TClock = std::chrono::steady_clock;
    const auto start = TClock::now();
    auto lastWork = start, lastLook = start - std::chrono::seconds(1);
    int64_t holder = 0, holderTicks = -1;
    for (;;)
    {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        const auto now = TClock::now();
        if (now - start > kLockWaitLimit)
            return false;
        if (now - lastLook >= std::chrono::milliseconds(250))
        {
            lastLook = now;
            const int64_t pid = FlockHolder(fd);
            const int64_t ticks = ProcessCpuTicks(pid);
            if (pid != holder || ticks != holderTicks || ticks < 0)
                lastWork = now;
            holder = pid;
            holderTicks = ticks;
            if (now - lastWork > kLockIdleLimit)
                return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The exclusive lock of one transform's store file, by which the store's processes take turns in
// measuring it: an flock on the file itself, which is created empty when missing. Whatever stands
// in its place that is no regular file is removed first. The lock is taken on the file that has
// the name once it is held, as a writer may have renamed a new file over it in the meantime. Not
// locked when the file cannot be made or its holder does not let go in time.
class TStoreLock
{
public:
    explicit TStoreLock(const std::string& file)
    {
        for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt)
        {
            RemoveForeignEntry(file);
            const int fd = open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
            if (fd < 0)
                return;
            struct stat held
            {
            };
            struct stat named
            {
            };
            if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || !WaitForFlock(fd))
            {
                close(fd);
                return;
            }
            if (lstat(file.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
                fd_ = fd;
            else
                close(fd);
        }
    }
    ~TStoreLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    TStoreLock(const TStoreLock&) = delete;
    TStoreLock& operator=(const TStoreLock&) = delete;
    bool Locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Under the planner lock: the planner's wisdom becomes the text alone. False when FFTW refuses a
// text that is not empty (another FFTW's).
bool PlannerWisdomIs(TFftwBinding::TEntries& e, const std::string& text)
{
    e.forgetWisdom();
    return text.empty() || e.importWisdomString(text.c_str()) != 0;
}

// Under the planner lock: the wisdom the process imported and learnt, back in the planner (which
// plans from one store file at a time) before an export, so that the export carries all of it.
void RestoreSessionWisdom(TFftwBinding::TEntries& e)
{
    e.forgetWisdom();
    for (const std::string& text : e.importedWisdom)
        e.importWisdomString(text.c_str());
    for (const auto& [key, text] : e.learntWisdom)
        e.importWisdomString(text.c_str());
}

// The input array of a transform being planned, cleared before its candidate plans are timed
// (FFTW times its trial runs on a cleared input, too: arbitrary data may hold values that are
// slow to compute with).
struct TTrialInput
{
    double* data;
    size_t doubles;
};

// A new transform's plan is measured several times, each from no wisdom, and the candidates are
// timed in turns on the same arrays: FFTW_MEASURE times its trial runs within a moment, so one
// measurement, made while the machine is busy, may choose a plan that is slower than another
// measurement's by a tenth or more, and the store would keep it for every later run.
constexpr int kMeasurements = 3;
constexpr int kTimingRounds = 5;
constexpr auto kTimingBudget = std::chrono::seconds(3); // after two rounds, more rounds only within it

struct TCandidate
{
    TFftwPlan plan;
    std::string wisdom;
    double seconds = 1e300; // the fastest of its timed runs
};

// Under the planner lock: times the candidates in turns and answers the index of the fastest.
size_t FastestCandidate(TFftwBinding::TEntries& e, std::vector<TCandidate>& candidates, const TTrialInput& input)
{
    using TClock = std::chrono::steady_clock;
    if (candidates.size() < 2 || !e.executePlan)
        return 0;
    std::fill(input.data, input.data + input.doubles, 0.0);
    const auto start = TClock::now();
    for (int round = 0; round < kTimingRounds && (round < 2 || TClock::now() - start < kTimingBudget); ++round)
        for (TCandidate& c : candidates)
        {
            const auto t0 = TClock::now();
            e.executePlan(c.plan);
            c.seconds = std::min(c.seconds, std::chrono::duration<double>(TClock::now() - t0).count());
        }
    size_t best = 0;
    for (size_t k = 1; k < candidates.size(); ++k)
        if (candidates[k].seconds < candidates[best].seconds)
            best = k;
    return best;
}

// Under the planner lock: the plan of a transform the store does not hold yet, the fastest of
// several measurements, with the wisdom it is rebuilt from in `text`. The plan answered is
// rebuilt from that text as every later one is, so the first run computes as the later ones do.
template <class TMake>
TFftwPlan MeasureForStore(TFftwBinding::TEntries& e, unsigned flags, const TTrialInput& input, TMake make,
                          std::string& text)
{
    std::vector<TCandidate> candidates;
    for (int k = 0; k < kMeasurements; ++k)
    {
        e.forgetWisdom();
        TFftwPlan plan = make(flags);
        if (!plan)
            break;
        std::string wisdom = ExportWisdom(e);
        const bool seen =
            std::any_of(candidates.begin(), candidates.end(), [&](const TCandidate& c) { return c.wisdom == wisdom; });
        if (seen)
            e.destroyPlan(plan);
        else
            candidates.push_back({plan, std::move(wisdom)});
    }
    if (candidates.empty())
        return nullptr;
    const size_t best = FastestCandidate(e, candidates, input);
    text = candidates[best].wisdom;
    TFftwPlan plan = PlannerWisdomIs(e, text) ? make(flags | kWisdomOnly) : nullptr;
    for (size_t k = 0; k < candidates.size(); ++k)
        if (k != best || plan)
            e.destroyPlan(candidates[k].plan);
    return plan ? plan : candidates[best].plan;
}

// Under the planner lock: the store's plan of the transform when its file holds one.
template <class TMake>
TFftwPlan PlanFromStoreFile(TFftwBinding::TEntries& e, const std::string& file, unsigned flags, TMake make,
                            std::string& text)
{
    if (!ReadStoreFile(file, text) || text.empty() || !PlannerWisdomIs(e, text))
        return nullptr;
    return make(flags | kWisdomOnly);
}

// Under the planner lock: the plan that `make` builds with `flags`. A measured plan comes from its
// store file, measured and written there when the file has none yet, or holds something that is
// no plan of this FFTW; an estimated plan is made from no wisdom at all, so that a measured plan
// of the same transform cannot stand in for it.
template <class TMake>
TFftwPlan PlanRepeatably(TFftwBinding::TEntries& e, const std::string& key, unsigned flags, const TTrialInput& input,
                         TMake make)
{
    if (!e.forgetWisdom || !e.importWisdomString || !e.exportWisdomString)
        return make(flags);
    if (flags & kFftwEstimate)
    {
        e.forgetWisdom();
        return make(flags);
    }
    if (!e.storeChosen)
    {
        ChoosePlanStore(e);
        e.storeChosen = true;
    }
    if (e.storeFolder.empty())
    {
        RestoreSessionWisdom(e);
        return make(flags);
    }
    const std::string file = e.storeFolder + key;
    std::string text;
    TFftwPlan plan = PlanFromStoreFile(e, file, flags, make, text);
    if (!plan)
    {
        // Another process may be measuring the same transform: the first to hold the lock
        // measures and writes, the others then find its plan. Without the lock (a store that
        // cannot be written, a holder that does not let go) the plan is measured for this
        // process alone.
        std::optional<TStoreLock> lock;
        if (e.storeWritable)
            lock.emplace(file);
        if (lock && lock->Locked())
            plan = PlanFromStoreFile(e, file, flags, make, text);
        if (!plan)
        {
            plan = MeasureForStore(e, flags, input, make, text);
            if (plan && lock && lock->Locked())
                platform::ReplaceFileContents(file, text);
        }
    }
    if (plan)
        e.learntWisdom[key] = text;
    return plan;
}

} // namespace

TFftwPlan TFftwBinding::PlanDft2D(int n0, int n1, double* in, double* out, int sign, unsigned flags, int threads)
{
    if (!Available())
        return nullptr;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    UseThreads(e, threads);
    const std::string key = PlanKey(
        e, "dft2d-" + std::to_string(n0) + "x" + std::to_string(n1) + (sign < 0 ? "-forward" : "-backward"), in, out);
    return PlanRepeatably(e, key, flags, {in, 2 * size_t(n0) * size_t(n1)},
                          [&](unsigned f) { return e.planDft2D(n0, n1, in, out, sign, f); });
}

TFftwPlan TFftwBinding::PlanDft1D(int n, double* in, double* out, int sign, unsigned flags, int threads)
{
    if (!HasDft1D())
        return nullptr;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    UseThreads(e, threads);
    const std::string key = PlanKey(e, "dft1d-" + std::to_string(n) + (sign < 0 ? "-forward" : "-backward"), in, out);
    return PlanRepeatably(e, key, flags, {in, 2 * size_t(n)},
                          [&](unsigned f) { return e.planDft1D(n, in, out, sign, f); });
}

TFftwPlan TFftwBinding::PlanDftMany(int n, int howmany, double* in, double* out, int stride, int dist, int sign,
                                    unsigned flags, int threads)
{
    if (!HasDftMany())
        return nullptr;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    UseThreads(e, threads);
    const std::string key =
        PlanKey(e,
                "dftmany-" + std::to_string(n) + "x" + std::to_string(howmany) + "-s" + std::to_string(stride) + "-d" +
                    std::to_string(dist) + (sign < 0 ? "-forward" : "-backward"),
                in, out);
    // The transforms reach from the first sample to the last one's: (n - 1) stride + (howmany - 1) dist.
    const size_t extent = size_t(n - 1) * size_t(stride) + size_t(howmany - 1) * size_t(dist) + 1;
    return PlanRepeatably(e, key, flags, {in, 2 * extent},
                          [&](unsigned f)
                          {
                              const int length[1] = {n};
                              return e.planManyDft(1, length, howmany, in, nullptr, stride, dist, out, nullptr, stride,
                                                   dist, sign, f);
                          });
}

TFftwPlan TFftwBinding::PlanDftR2C1D(int n, double* in, double* out, unsigned flags)
{
    if (!HasRealDft1D())
        return nullptr;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    UseThreads(e, 1);
    return PlanRepeatably(e, PlanKey(e, "r2c1d-" + std::to_string(n), in, out), flags, {in, size_t(n)},
                          [&](unsigned f) { return e.planR2C1D(n, in, out, f); });
}

TFftwPlan TFftwBinding::PlanDftC2R1D(int n, double* in, double* out, unsigned flags)
{
    if (!HasRealDft1D())
        return nullptr;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    UseThreads(e, 1);
    return PlanRepeatably(e, PlanKey(e, "c2r1d-" + std::to_string(n), in, out), flags, {in, 2 * (size_t(n) / 2 + 1)},
                          [&](unsigned f) { return e.planC2R1D(n, in, out, f); });
}

void TFftwBinding::DestroyPlan(TFftwPlan plan)
{
    if (!plan || !Available())
        return;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    e.destroyPlan(plan);
}

bool TFftwBinding::ImportWisdomFromFile(const std::string& fileName)
{
    if (!HasWisdomFiles())
        return false;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    if (e.importWisdomFile(fileName.c_str()) == 0)
        return false;
    // Kept for the exports of this process; plans are made from the plan store.
    std::string text;
    if (platform::ReadWholeFile(fileName, text))
        e.importedWisdom.push_back(std::move(text));
    return true;
}

bool TFftwBinding::ImportWisdomFromString(const std::string& text)
{
    if (!Available() || !E().importWisdomString)
        return false;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    if (e.importWisdomString(text.c_str()) == 0)
        return false;
    // Kept for the exports of this process; plans are made from the plan store.
    e.importedWisdom.push_back(text);
    return true;
}

std::string TFftwBinding::ExportWisdomToString()
{
    if (!Available() || !E().exportWisdomString)
        return {};
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    if (e.forgetWisdom && e.importWisdomString)
        RestoreSessionWisdom(e);
    return ExportWisdom(e);
}

void TFftwBinding::ExecuteDft(TFftwPlan plan, double* in, double* out)
{
    E().executeDft(plan, in, out);
}

void TFftwBinding::ExecuteR2C(TFftwPlan plan, double* in, double* out)
{
    E().executeR2C(plan, in, out);
}

void TFftwBinding::ExecuteC2R(TFftwPlan plan, double* in, double* out)
{
    E().executeC2R(plan, in, out);
}

void* TFftwBinding::Malloc(size_t bytes)
{
    return Available() ? E().malloc_(bytes) : nullptr;
}

void TFftwBinding::Free(void* block)
{
    if (block && Available())
        E().free_(block);
}

} // namespace framework
