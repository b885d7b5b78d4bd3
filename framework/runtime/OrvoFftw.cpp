#include "framework/runtime/OrvoFftw.h"

#include "framework/runtime/OrvoGpu.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/os/DynLib.h"
#include "platform/classlib/Paths.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

} // namespace

TFftwPlan TFftwBinding::PlanDft2D(int n0, int n1, double* in, double* out, int sign, unsigned flags, int threads)
{
    if (!Available())
        return nullptr;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    UseThreads(e, threads);
    return e.planDft2D(n0, n1, in, out, sign, flags);
}

TFftwPlan TFftwBinding::PlanDft1D(int n, double* in, double* out, int sign, unsigned flags, int threads)
{
    if (!HasDft1D())
        return nullptr;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    UseThreads(e, threads);
    return e.planDft1D(n, in, out, sign, flags);
}

TFftwPlan TFftwBinding::PlanDftR2C1D(int n, double* in, double* out, unsigned flags)
{
    if (!HasRealDft1D())
        return nullptr;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    UseThreads(e, 1);
    return e.planR2C1D(n, in, out, flags);
}

TFftwPlan TFftwBinding::PlanDftC2R1D(int n, double* in, double* out, unsigned flags)
{
    if (!HasRealDft1D())
        return nullptr;
    TEntries& e = E();
    std::lock_guard hold(e.planner);
    TGpuFpuGuard guard;
    UseThreads(e, 1);
    return e.planC2R1D(n, in, out, flags);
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
