#include "framework/runtime/OrvoFftw.h"

#include "framework/runtime/OrvoGpu.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Paths.h"
#include "platform/os/DynLib.h"
#include "platform/os/Files.h"
#include "platform/os/Process.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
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
using TFftwExecute = void (*)(TFftwPlan plan, double* in, double* out);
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
    TFftwPlanReal1D planR2C1D = nullptr;
    TFftwPlanReal1D planC2R1D = nullptr;
    TFftwExecute executeDft = nullptr;
    TFftwExecute executeR2C = nullptr;
    TFftwExecute executeC2R = nullptr;
    TFftwDestroyPlan destroyPlan = nullptr;
    TFftwInitThreads initThreads = nullptr;
    TFftwPlanWithNThreads planWithNThreads = nullptr;
    TFftwMakePlannerThreadSafe makePlannerThreadSafe = nullptr;
    TFftwImportWisdomFile importWisdomFile = nullptr;
    TFftwImportWisdomString importWisdomString = nullptr;
    TFftwExportWisdomString exportWisdomString = nullptr;
    TFftwForgetWisdom forgetWisdom = nullptr;
    std::string storeFolder; // the plan store's folder, once chosen (under the lock)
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
                       lib->Bind("fftw_plan_dft_r2c_1d", e.planR2C1D);
                       lib->Bind("fftw_plan_dft_c2r_1d", e.planC2R1D);
                       lib->Bind("fftw_execute_dft", e.executeDft);
                       lib->Bind("fftw_execute_dft_r2c", e.executeR2C);
                       lib->Bind("fftw_execute_dft_c2r", e.executeC2R);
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
// the configuration folder) with one wisdom file per transform, shared by every process of the
// machine that runs from there. FFTW_MEASURE picks its algorithm by timing trial runs, and
// algorithms round differently, so two processes measuring the same transform could give
// different last digits. A measured plan is therefore made once, written to the store, and every
// later plan of that transform, in this process or another, is rebuilt from its file alone: the
// same input gives the same numbers in every run, at the speed of a measured plan. The folder's
// name tells FFTW builds with and without threads apart, whose wisdom FFTW does not accept from
// each other.
std::string PlanStoreFolder(const TFftwBinding::TEntries& e)
{
    const std::string name = e.threadsOk ? "OrvoFftwPlans/" : "OrvoFftwPlans-single/";
    std::string base = ProgramDir();
    try
    {
        if (access(base.c_str(), W_OK) != 0)
            base = ConfigDir();
        std::filesystem::create_directories(base + name);
        return access((base + name).c_str(), W_OK) == 0 ? base + name : std::string();
    }
    catch (const std::exception&)
    {
        return {};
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

// Under the planner lock: the plan that `make` builds with `flags`. A measured plan comes from its
// store file, measured and written there when the file has none yet; an estimated plan is made from
// no wisdom at all, so that a measured plan of the same transform cannot stand in for it.
template <class TMake>
TFftwPlan PlanRepeatably(TFftwBinding::TEntries& e, const std::string& key, unsigned flags, TMake make)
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
        e.storeFolder = PlanStoreFolder(e);
        e.storeChosen = true;
    }
    if (e.storeFolder.empty())
    {
        RestoreSessionWisdom(e);
        return make(flags);
    }
    const std::string file = e.storeFolder + key;
    std::string text;
    const auto fromStore = [&]
    {
        text.clear();
        platform::ReadWholeFile(file, text);
        return PlannerWisdomIs(e, text);
    };
    TFftwPlan plan = fromStore() ? make(flags | kWisdomOnly) : nullptr;
    if (!plan)
    {
        // Another process may be measuring the same transform: the first to hold the lock
        // measures and writes, the others then find its plan.
        const platform::TFileUpdateLock lock(file);
        const bool accepted = fromStore();
        plan = make(flags | kWisdomOnly);
        if (!plan)
        {
            plan = make(flags);
            text = plan ? ExportWisdom(e) : std::string();
            if (plan && lock.Locked() && accepted)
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
    return PlanRepeatably(e, key, flags, [&](unsigned f) { return e.planDft2D(n0, n1, in, out, sign, f); });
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
    return PlanRepeatably(e, key, flags, [&](unsigned f) { return e.planDft1D(n, in, out, sign, f); });
}

TFftwPlan TFftwBinding::PlanDftR2C1D(int n, double* in, double* out, unsigned flags)
{
    if (!HasRealDft1D())
        return nullptr;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    UseThreads(e, 1);
    return PlanRepeatably(e, PlanKey(e, "r2c1d-" + std::to_string(n), in, out), flags,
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
    return PlanRepeatably(e, PlanKey(e, "c2r1d-" + std::to_string(n), in, out), flags,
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
