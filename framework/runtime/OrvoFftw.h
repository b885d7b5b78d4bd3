#pragma once
// The one FFTW binding of the process. FFTW 3 (double precision) is bound at run time from
// libfftw3.so.3, its thread entries from libfftw3_threads.so.3 (where Debian ships them), each
// looked for in the program folder first, then through the system's search; both libraries stay
// loaded until the process ends. Every unit that plans (the interferogram FFT service, the
// Roddier and Ronchi complex-math unit) plans through this binding, so FFTW is loaded once and
// its planner is serialised by one lock.
//
// Locks: the planner lock is a leaf. Every planner entry below (planning, destroying plans, the
// thread count, wisdom) takes it for its own duration and calls nothing of its callers; callers
// may hold their own locks around these calls (their lock first, then this one) but never call
// an entry with the planner lock held. Execution (ExecuteDft, ExecuteR2C, ExecuteC2R) is
// thread-safe and takes no lock, as FFTW documents; so are Malloc and Free.
//
// A missing library or entry point is no error: Available() answers false and the callers use
// their own transform or say what is missing (LoadError()).
//
// Measured plans (kFftwMeasure) are made once per plan store and kept there, one wisdom file per
// transform in OrvoFftwPlans/ beside the program, shared by the programs of that folder (in the
// user's configuration folder where the program folder cannot be written): two program folders
// are two stores, whose plans of one transform may differ. Every later plan of the transform is
// rebuilt from its file, so the algorithm, and with it the rounding, is the same in every run of
// the programs of one store. A new transform is measured several times and the fastest of its
// plans is kept, since the plan stored is the plan of every later run. Only a regular file of
// bounded size is read from the store; anything else in its place is replaced, never followed.

#include <cstddef>
#include <string>

namespace framework
{

struct TFftwPlanData;
using TFftwPlan = TFftwPlanData*;
// FFTW_MEASURE: the first process of a plan store to plan a transform measures it, every plan of
// it is rebuilt from the store (OrvoFftw.cpp), so its results are the same in every run.
constexpr unsigned kFftwMeasure = 0;
// FFTW_ESTIMATE: a plan chosen without trial runs, from no wisdom; making it leaves the arrays
// untouched.
constexpr unsigned kFftwEstimate = 1u << 6;
constexpr const char* kFftwLibraryName = "libfftw3.so.3";
constexpr const char* kFftwThreadsLibraryName = "libfftw3_threads.so.3";

class TFftwBinding
{
public:
    // Loads the libraries on the first call (any thread); true when the required entries
    // (fftw_malloc, fftw_free, fftw_plan_dft_2d, fftw_execute_dft, fftw_destroy_plan) are bound.
    bool Available();
    // "" when available, else which library or entry point is missing.
    std::string LoadError();
    // FFTW's threads were initialised (fftw_init_threads answered non-zero).
    bool ThreadsAvailable();
    bool HasDft1D();
    bool HasDftMany();
    bool HasRealDft1D();
    bool HasWisdomFiles();
    bool HasWisdomStrings();

    // Planner entries (the planner lock). `threads` is the FFTW thread count the plan is made
    // with (ignored without thread support). A null plan means FFTW could not plan.
    TFftwPlan PlanDft2D(int n0, int n1, double* in, double* out, int sign, unsigned flags, int threads);
    TFftwPlan PlanDft1D(int n, double* in, double* out, int sign, unsigned flags, int threads = 1);
    // `howmany` transforms of length n, sample k of transform m at in[k stride + m dist] (complex
    // samples), written to out at the same places.
    TFftwPlan PlanDftMany(int n, int howmany, double* in, double* out, int stride, int dist, int sign, unsigned flags,
                          int threads = 1);
    TFftwPlan PlanDftR2C1D(int n, double* in, double* out, unsigned flags);
    TFftwPlan PlanDftC2R1D(int n, double* in, double* out, unsigned flags);
    // Nothing for a null plan.
    void DestroyPlan(TFftwPlan plan);
    // Wisdom: false when FFTW (or the entry) is missing or refuses the text or file. An imported
    // text stays in the process's exports but informs no plan: measured plans come from the plan
    // store, estimated ones from no wisdom, so that results never depend on what was imported.
    bool ImportWisdomFromFile(const std::string& fileName);
    bool ImportWisdomFromString(const std::string& text);
    // Empty when FFTW (or the entry) is missing.
    std::string ExportWisdomToString();

    // Thread-safe, no lock.
    void ExecuteDft(TFftwPlan plan, double* in, double* out);
    void ExecuteR2C(TFftwPlan plan, double* in, double* out);
    void ExecuteC2R(TFftwPlan plan, double* in, double* out);
    // FFTW's aligned allocation (nullptr when FFTW is missing or the memory is not there).
    void* Malloc(size_t bytes);
    void Free(void* block);

    struct TEntries; // the bound entry points (OrvoFftw.cpp)

private:
    friend TFftwBinding& Fftw();
    TFftwBinding() = default;
    void Load();
    TEntries& E();
};

// The binding (never destroyed: plans of other units' caches may be destroyed at exit).
TFftwBinding& Fftw();

} // namespace framework
