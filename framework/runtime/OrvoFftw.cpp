#include "framework/runtime/OrvoFftw.h"

#include "framework/runtime/OrvoGpu.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/os/DynLib.h"
#include "platform/os/Files.h"
#include "platform/os/Process.h"
#include "platform/classlib/Paths.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unistd.h>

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
    std::string planStore; // the plan store's file name, once chosen (under the lock)
    int currentThreads = 0; // the count last given to fftw_plan_with_nthreads (under the lock)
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

// The plan store: FFTW wisdom kept beside the program (or, where the program folder cannot be
// written, in the configuration folder), shared by every process of the machine that runs from
// there. FFTW_MEASURE picks its algorithm by timing trial runs, and algorithms round differently,
// so two processes measuring the same transform could give different last digits. A measured plan
// is therefore made once, written to the store, and every later plan of that transform, in this
// process or another, is rebuilt from the store: the same input gives the same numbers in every
// run, at the speed of a measured plan. Its name tells FFTW builds with and without threads apart,
// whose wisdom FFTW does not accept from each other.
std::string PlanStoreName(const TFftwBinding::TEntries& e)
{
    const std::string name = e.threadsOk ? "OrvoFftwPlans.wisdom" : "OrvoFftwPlans-single.wisdom";
    const std::string dir = ProgramDir();
    if (access(dir.c_str(), W_OK) == 0)
        return dir + name;
    try
    {
        const std::string config = ConfigDir();
        std::filesystem::create_directories(config);
        return config + name;
    }
    catch (const std::exception&)
    {
        return {};
    }
}

// Under the planner lock: the planner's wisdom becomes the store's alone, whatever an imported
// wisdom file or an estimated plan left in it. False when the store is there but FFTW refuses it
// (another FFTW's), so that it is not overwritten.
bool LoadPlanStore(TFftwBinding::TEntries& e)
{
    e.forgetWisdom();
    std::string text;
    if (!platform::ReadWholeFile(e.planStore, text) || text.empty())
        return true;
    return e.importWisdomString(text.c_str()) != 0;
}

// Under the planner lock: the plan that `make` builds with `flags`, for a measured plan from the
// store (measured and added to it when it is not there yet). An estimated plan is made from no
// wisdom at all, so that a measured plan of the same transform cannot stand in for it.
template <class TMake>
TFftwPlan PlanRepeatably(TFftwBinding::TEntries& e, unsigned flags, TMake make)
{
    if (!e.forgetWisdom || !e.importWisdomString || !e.exportWisdomString)
        return make(flags);
    if (flags & kFftwEstimate)
    {
        e.forgetWisdom();
        return make(flags);
    }
    if (e.planStore.empty())
        e.planStore = PlanStoreName(e);
    if (e.planStore.empty())
        return make(flags);
    if (LoadPlanStore(e))
        if (TFftwPlan plan = make(flags | kWisdomOnly))
            return plan;
    // Another process may be measuring the same transform: the first to hold the lock measures
    // and writes, the others then find its plan.
    const platform::TFileUpdateLock lock(e.planStore);
    const bool accepted = LoadPlanStore(e);
    if (TFftwPlan plan = make(flags | kWisdomOnly))
        return plan;
    TFftwPlan plan = make(flags);
    if (plan && lock.Locked() && accepted)
        if (char* text = e.exportWisdomString())
        {
            platform::ReplaceFileContents(e.planStore, text);
            // FFTW allocates the text with malloc and leaves it to the caller.
            std::free(text);
        }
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
    return PlanRepeatably(e, flags, [&](unsigned f) { return e.planDft2D(n0, n1, in, out, sign, f); });
}

TFftwPlan TFftwBinding::PlanDft1D(int n, double* in, double* out, int sign, unsigned flags, int threads)
{
    if (!HasDft1D())
        return nullptr;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    UseThreads(e, threads);
    return PlanRepeatably(e, flags, [&](unsigned f) { return e.planDft1D(n, in, out, sign, f); });
}

TFftwPlan TFftwBinding::PlanDftR2C1D(int n, double* in, double* out, unsigned flags)
{
    if (!HasRealDft1D())
        return nullptr;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    UseThreads(e, 1);
    return PlanRepeatably(e, flags, [&](unsigned f) { return e.planR2C1D(n, in, out, f); });
}

TFftwPlan TFftwBinding::PlanDftC2R1D(int n, double* in, double* out, unsigned flags)
{
    if (!HasRealDft1D())
        return nullptr;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    UseThreads(e, 1);
    return PlanRepeatably(e, flags, [&](unsigned f) { return e.planC2R1D(n, in, out, f); });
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
    return e.importWisdomFile(fileName.c_str()) != 0;
}

bool TFftwBinding::ImportWisdomFromString(const std::string& text)
{
    if (!Available() || !E().importWisdomString)
        return false;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    return e.importWisdomString(text.c_str()) != 0;
}

std::string TFftwBinding::ExportWisdomToString()
{
    if (!Available() || !E().exportWisdomString)
        return {};
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    char* text = e.exportWisdomString();
    if (!text)
        return {};
    std::string result(text);
    // FFTW allocates the text with malloc and leaves it to the caller.
    std::free(text);
    return result;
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
