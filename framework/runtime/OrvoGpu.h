#pragma once
// Binding of the optional GPU compute library (liborvo_gpu_cuda.so / liborvo_gpu_vulkan.so).
//
// The library ships beside the programs and is not part of the suite. TOrvoGpuLibrary finds it in
// the program folder (or its "dll" subfolder when that exists), loads it only after its ABI
// version and its self test pass, and then hands out its kx_ entry points. Everything here is
// silent on failure: the caller gets false (or ofsCpu) and runs its CPU code, and the reason is
// left in Status / ErrorText. Every call into the library runs with all floating-point
// exceptions masked and the caller's floating-point environment restored afterwards.
//
// Thread contract: GpuLibrary, GpuDoublePrecision, GpuFftDecision and GpuFftRecord serialise on
// the unit lock, Load additionally on the instance's own lock. The kx_ calls themselves take no
// lock; the FFT service calls them from one thread at a time.

#include <atomic>
#include <cfenv>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform
{
class TDynLib;
}

namespace framework
{

// Which build of the library is loaded.
enum class TOrvoGpuKind
{
    ogkNone,
    ogkCuda,
    ogkVulkan
};

// The step a caller runs for one FFT: a new shape goes warm-up, GPU timing, CPU timing, and then
// keeps the faster route.
enum class TOrvoGpuFFTStep
{
    ofsCpu,
    ofsGpu,
    ofsWarm,
    ofsTimeGpu,
    ofsTimeCpu
};

// One GPU library of the suite, identified by its base name; loaded at most once.
class TOrvoGpuLibrary
{
public:
    TOrvoGpuLibrary(std::string baseName, std::string abiExport, int32_t abiVersion, std::string selfTestExport);
    // The library stays loaded: entry points taken from it may still be in use at exit.
    ~TOrvoGpuLibrary();
    TOrvoGpuLibrary(const TOrvoGpuLibrary&) = delete;
    TOrvoGpuLibrary& operator=(const TOrvoGpuLibrary&) = delete;

    // Loads the library on the first call only; true when a build is loaded.
    bool Load();
    // The export of that name when a library is loaded, else nullptr.
    void* Proc(const std::string& name) const;

    const std::string& BaseName() const { return baseName_; }
    const std::string& AbiExport() const { return abiExport_; }
    int32_t AbiVersion() const { return abiVersion_; }
    const std::string& SelfTestExport() const { return selfTestExport_; }
    TOrvoGpuKind Kind() const;
    std::string DeviceName() const;
    // "CPU" before loading; "GPU: <device>" or "CPU (<reason>)" afterwards.
    std::string Status() const;
    bool Attempted() const;

private:
    bool TryLoad(const std::string& file, TOrvoGpuKind build, std::string& reasons);

    std::string baseName_;
    std::string abiExport_;
    int32_t abiVersion_;
    const platform::TDynLib* handle_ = nullptr; // kept loaded for the process (KeepLoadedForProcess)
    TOrvoGpuKind kind_ = TOrvoGpuKind::ogkNone;
    std::string deviceName_;
    std::string status_ = "CPU";
    bool attempted_ = false;
    mutable std::mutex lock_;
    std::string selfTestExport_;
};

// The folder GPU libraries are loaded from, with a trailing delimiter: the program folder, or its
// "dll" subfolder when that exists (then the only place searched). A library there finds its own
// dependencies through its run path; Linux has no process-wide search folder to set.
std::string GpuLibraryFolder();

// Setting: the GPU may be used at all.
extern std::atomic<bool> GpuEnabled;

// The process-wide FFT library ("orvo_gpu"), loaded and bound on first use.
TOrvoGpuLibrary& GpuLibrary();

// Trace lines of the GPU and FFT routes, written to standard error only when ORVO_GPU_TRACE is
// set and not empty; each line goes out in one write, so lines of several threads do not mix.
bool GpuTraceEnabled();
void WriteGpuTraceLine(const std::string& line);

bool GpuFftAvailable();
std::string GpuStatusText();
bool GpuFftSupported(int32_t n);
// Empty when kx_last_error is not bound.
std::string GpuLastError();
// kx_fft2d on `data` (width·height interleaved complex doubles, row by row), in place.
bool GpuFft2D(int32_t width, int32_t height, bool inverse, double* data, std::string& errorText);
bool GpuProjectAvailable();
bool GpuFftProject(int32_t width, int32_t height, int32_t iterations, int32_t flags, double* data,
                   const double* weights, const double* known, const uint8_t* mask, std::string& errorText);
bool GpuDoublePrecision();
TOrvoGpuFFTStep GpuFftDecision(int32_t width, int32_t height, bool inverse, bool needDouble, int32_t minPixels);
void GpuFftRecord(int32_t width, int32_t height, bool inverse, TOrvoGpuFFTStep step, bool ok, double ms);

// The floating-point environment saved by GpuMaskFpuExceptions.
struct TGpuFpuMask
{
    std::fenv_t Env;
};

// Masks every floating-point exception of the calling thread; returns the previous environment.
TGpuFpuMask GpuMaskFpuExceptions();
// Drops the flags raised since the mask, then restores the saved environment.
void GpuRestoreFpuExceptions(const TGpuFpuMask& mask);

// Masks on construction, restores on destruction: wraps one call into a loaded library.
class TGpuFpuGuard
{
public:
    TGpuFpuGuard() : mask_(GpuMaskFpuExceptions()) {}
    ~TGpuFpuGuard() { GpuRestoreFpuExceptions(mask_); }
    TGpuFpuGuard(const TGpuFpuGuard&) = delete;
    TGpuFpuGuard& operator=(const TGpuFpuGuard&) = delete;

private:
    TGpuFpuMask mask_;
};

} // namespace framework
