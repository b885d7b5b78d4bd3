/*
 * Finds a GPU library, binds its exports into one process-wide record, tests it, and wraps its
 * context calls. The first query that needs the library runs the search under the load lock, and
 * its outcome, good or bad, is kept until ResetGpuBackend. ActiveGpuKind combines the forced-CPU
 * switch, availability and missing FP64, and the names and texts rest on it. Helpers that take the
 * TBackend record expect the lock to be held, except LastErrorUnlocked. A context needs a
 * successful CreateContext before its uploads and Optimize.
 */
#include "roddier/core/RoddierCudaBackend.h"

#include "framework/runtime/OrvoGpu.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/DynLib.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace roddier
{
namespace
{

// The required exports are bound whenever a load succeeded, so they may be called untested; the
// optional ones need a null test before use.
struct TExports
{
    TCudaGetAbiVersion GetAbiVersion = nullptr;
    TCudaIsAvailable IsAvailable = nullptr;
    TCudaSelfTest SelfTest = nullptr;
    TCudaGetLastError GetLastError = nullptr;
    TCudaCreateContext CreateContext = nullptr;
    TCudaDestroyContext DestroyContext = nullptr;
    TCudaSetPupilGeometry SetPupilGeometry = nullptr;
    TCudaSetPlaneParams SetPlaneParams = nullptr;
    TCudaSetObservedImages SetObservedImages = nullptr;
    TCudaSetActivePixels SetActivePixels = nullptr;
    TCudaUploadModes UploadModes = nullptr;
    TCudaSetWavefront SetWavefront = nullptr;
    TCudaGetWavefront GetWavefront = nullptr;
    TCudaEvaluate EvaluateCurrent = nullptr;
    TCudaEvaluate EvaluateTrialOffset = nullptr;
    TCudaEvaluate ApplyModeOffset = nullptr;
    TCudaOptimize Optimize = nullptr;
    // Optional.
    TCudaGetPrecisionSupport GetPrecisionSupport = nullptr;
    TCudaSetPrecision SetPrecision = nullptr;
    TCudaGetPrecision GetPrecision = nullptr;
    TCudaSetPixelSubsamples SetPixelSubsamples = nullptr;
    TCudaGetMemoryInfo GetMemoryInfo = nullptr;
    TCudaGetContextMemory GetContextMemory = nullptr;
};

// Exports is also read without Lock by the context calls, so the library must not be reset while
// one of them runs.
struct TBackend
{
    std::mutex Lock; // the load lock
    // Set before the search starts, so a failed search is remembered too and later queries repeat
    // Error instead of searching again.
    bool Tried = false;
    TRoddierGpuKind Kind = TRoddierGpuKind::rgkNone;
    std::string Path;
    std::string Error;
    platform::TDynLib Library;
    TExports Exports;
};

TBackend& Backend()
{
    static TBackend* backend = new TBackend; // never destroyed: entry points may be in use at exit
    return *backend;
}

// Atomic because EffectiveGpuPrecision and GpuPrecisionSetting read it without the load lock.
std::atomic<TRoddierGpuPrecision> precisionSetting{TRoddierGpuPrecision::rgpFP32};

// Read afresh on each call. Only the exact text "1" counts; "true" or "01" do not force the CPU.
bool ForceCpu()
{
    const char* v = std::getenv("RODDIER_FORCE_CPU");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// A text the library wrote into a buffer of `size` bytes: up to its zero, or cut at the end.
std::string BufferText(const char* buffer, size_t size)
{
    return std::string(buffer, strnlen(buffer, size));
}

// The table is emptied with the unload because its pointers lead into code that is no longer
// mapped; null tests elsewhere then see that nothing is bound.
void UnloadGpuLibrary(TBackend& b)
{
    const framework::TGpuFpuGuard guard;
    b.Library.Unload();
    b.Exports = TExports{};
}

// On failure msg names the export, and the && chain in BindCudaExports stops there, so only the
// first missing one is reported.
template <class F> bool BindRequired(const platform::TDynLib& lib, const char* name, F& fn, std::string& msg)
{
    if (lib.Bind(name, fn))
        return true;
    msg = std::string("Missing CUDA export: ") + name;
    return false;
}

// Takes no lock, since BindCudaExports calls it while the load lock is held and std::mutex is not
// recursive. The buffer starts zeroed, so an unbound GetLastError gives the fallback text.
std::string LastErrorUnlocked(const TBackend& b, void* context)
{
    char buffer[512] = {};
    if (b.Exports.GetLastError)
    {
        const framework::TGpuFpuGuard guard;
        b.Exports.GetLastError(context, buffer, int32_t(sizeof buffer));
    }
    const std::string text = BufferText(buffer, sizeof buffer);
    return text.empty() ? "Unknown CUDA backend error." : text;
}

// Binds the exports of the freshly loaded library and runs its self test; False with msg.
bool BindCudaExports(TBackend& b, std::string& msg)
{
    const platform::TDynLib& lib = b.Library;
    TExports& e = b.Exports;
    if (!(BindRequired(lib, "cuda_get_abi_version", e.GetAbiVersion, msg) &&
          BindRequired(lib, "cuda_is_available", e.IsAvailable, msg) &&
          BindRequired(lib, "cuda_self_test", e.SelfTest, msg) &&
          BindRequired(lib, "cuda_get_last_error", e.GetLastError, msg) &&
          BindRequired(lib, "cuda_create_context", e.CreateContext, msg) &&
          BindRequired(lib, "cuda_destroy_context", e.DestroyContext, msg) &&
          BindRequired(lib, "cuda_set_pupil_geometry", e.SetPupilGeometry, msg) &&
          BindRequired(lib, "cuda_set_plane_params", e.SetPlaneParams, msg) &&
          BindRequired(lib, "cuda_set_observed_images", e.SetObservedImages, msg) &&
          BindRequired(lib, "cuda_set_active_pixels", e.SetActivePixels, msg) &&
          BindRequired(lib, "cuda_upload_modes", e.UploadModes, msg) &&
          BindRequired(lib, "cuda_set_wavefront", e.SetWavefront, msg) &&
          BindRequired(lib, "cuda_get_wavefront", e.GetWavefront, msg) &&
          BindRequired(lib, "cuda_evaluate_current", e.EvaluateCurrent, msg) &&
          BindRequired(lib, "cuda_evaluate_trial_offset", e.EvaluateTrialOffset, msg) &&
          BindRequired(lib, "cuda_apply_mode_offset", e.ApplyModeOffset, msg) &&
          BindRequired(lib, "cuda_optimize", e.Optimize, msg)))
        return false;
    // Checked before the other exports are called, because another ABI could have different
    // parameters behind the same names.
    if (e.GetAbiVersion() != 2)
    {
        msg = "Unsupported Roddier CUDA ABI version.";
        return false;
    }
    // Bound into locals first: with only one or two of the three found, none reaches the table and
    // the library counts as FP64 only.
    TCudaGetPrecisionSupport support = nullptr;
    TCudaSetPrecision set = nullptr;
    TCudaGetPrecision get = nullptr;
    // The precision exports count only as a set of three.
    if (lib.Bind("cuda_get_precision_support", support) && lib.Bind("cuda_set_precision", set) &&
        lib.Bind("cuda_get_precision", get))
    {
        e.GetPrecisionSupport = support;
        e.SetPrecision = set;
        e.GetPrecision = get;
    }
    // A miss here does not fail the load; SetPixelSubsamples, GpuMemoryInfo and ContextMemory test
    // their pointer and answer False.
    lib.Bind("cuda_set_pixel_subsamples", e.SetPixelSubsamples);
    lib.Bind("cuda_get_memory_info", e.GetMemoryInfo);
    lib.Bind("cuda_get_context_memory", e.GetContextMemory);

    // The text and memory size are discarded; only the return code decides, with 0 as failure. No
    // context exists yet, so the error is asked for with nullptr.
    char buffer[256] = {};
    double memory = 0;
    if (e.SelfTest(buffer, int32_t(sizeof buffer), &memory) == 0)
    {
        msg = LastErrorUnlocked(b, nullptr);
        return false;
    }
    return true;
}

// On False the library is unloaded again and msg holds the reason; an exception while binding ends
// the same way. The guard stands at the top so that it also spans the library's start-up code run
// by Load.
bool LoadGpuLibrary(TBackend& b, const std::string& fileName, std::string& msg)
{
    const framework::TGpuFpuGuard guard;
    msg.clear();
    if (!b.Library.Load(fileName))
    {
        msg = "library not found or not loadable: " + fileName + " (" + platform::Trim(b.Library.Error()) + ")";
        return false;
    }
    bool ok = false;
    try
    {
        ok = BindCudaExports(b, msg);
    }
    catch (const std::exception& e)
    {
        msg = e.what();
    }
    catch (...)
    {
        msg = "Unknown CUDA backend error.";
    }
    if (!ok)
        UnloadGpuLibrary(b);
    return ok;
}

// The result is 0 without a library, 1 (FP64) without the precision exports, else the library's
// answer cut to the two known bits: 7 becomes 3.
TRoddierGpuPrecisions LibraryPrecisionSupport(const TBackend& b)
{
    if (!b.Library.Loaded())
        return 0;
    if (!b.Exports.GetPrecisionSupport)
        return PrecisionBit(TRoddierGpuPrecision::rgpFP64);
    const framework::TGpuFpuGuard guard;
    return TRoddierGpuPrecisions(b.Exports.GetPrecisionSupport()) & 3u;
}

// Sends 1 for FP32, 0 for FP64. FP32 needs both the stored setting and the library's support: with
// FP32 stored and support 1, the library gets 0.
void ApplyPrecisionUnlocked(const TBackend& b)
{
    if (!b.Library.Loaded() || !b.Exports.SetPrecision)
        return;
    const bool fp32 = precisionSetting == TRoddierGpuPrecision::rgpFP32 &&
                      (LibraryPrecisionSupport(b) & PrecisionBit(TRoddierGpuPrecision::rgpFP32)) != 0;
    const framework::TGpuFpuGuard guard;
    b.Exports.SetPrecision(fp32 ? 1 : 0);
}

// A non-empty RODDIER_CUDA_LIBRARY decides alone: if that file fails, the program folder is not
// searched. Otherwise CUDA is tried before Vulkan, and a CUDA library that loads but fails its
// self test also leads on to Vulkan.
void BindCudaBackend(TBackend& b)
{
    b.Tried = true;
    b.Kind = TRoddierGpuKind::rgkNone;
    b.Path.clear();
    b.Error.clear();
    const char* env = std::getenv("RODDIER_CUDA_LIBRARY");
    std::string msg;
    if (env != nullptr && *env != 0)
    {
        if (LoadGpuLibrary(b, env, msg))
        {
            b.Kind = GpuKindFromFileName(platform::ExtractFileName(env));
            b.Path = env;
        }
        else
            b.Error = "RODDIER_CUDA_LIBRARY: " + msg;
        return;
    }
    // An absolute path in the program folder (or its "dll" subfolder): never the working folder.
    const std::string folder = framework::GpuLibraryFolder();
    std::string cudaMsg, vulkanMsg;
    if (LoadGpuLibrary(b, folder + "libroddier_cuda.so", cudaMsg))
    {
        b.Kind = TRoddierGpuKind::rgkCuda;
        b.Path = folder + "libroddier_cuda.so";
    }
    else if (LoadGpuLibrary(b, folder + "libroddier_vulcan.so", vulkanMsg))
    {
        b.Kind = TRoddierGpuKind::rgkVulkan;
        b.Path = folder + "libroddier_vulcan.so";
    }
    else
        b.Error = "no GPU backend (CUDA: " + cudaMsg + "; Vulkan: " + vulkanMsg + ")";
}

bool AvailableUnlocked(TBackend& b, std::string& msg)
{
    if (!b.Tried)
    {
        BindCudaBackend(b);
        // A setting stored before the library was loaded reaches it here.
        ApplyPrecisionUnlocked(b);
    }
    msg.clear();
    if (b.Kind != TRoddierGpuKind::rgkNone && b.Library.Loaded())
        return true;
    msg = b.Error;
    return false;
}

} // namespace

TRoddierGpuKind GpuKindFromFileName(const std::string& fileName)
{
    return platform::LowerCase(fileName).find("vulcan") != std::string::npos ? TRoddierGpuKind::rgkVulkan
                                                                             : TRoddierGpuKind::rgkCuda;
}

bool RoddierGpuAvailable(std::string& msg)
{
    TBackend& b = Backend();
    const std::lock_guard<std::mutex> hold(b.Lock);
    return AvailableUnlocked(b, msg);
}

// The address is that of a member of the never-destroyed record, so it stays the same over a reset
// and reload; an unchanged pointer does not prove that functions bound from it still hold.
const platform::TDynLib* GpuLibraryHandle()
{
    std::string msg;
    if (!RoddierGpuAvailable(msg))
        return nullptr;
    return &Backend().Library;
}

bool GpuLibraryLoaded()
{
    TBackend& b = Backend();
    const std::lock_guard<std::mutex> hold(b.Lock);
    return b.Library.Loaded();
}

std::string GpuLibraryPath()
{
    TBackend& b = Backend();
    const std::lock_guard<std::mutex> hold(b.Lock);
    return b.Library.Loaded() ? b.Path : std::string();
}

// p is written only on True; an unset or unknown text leaves it alone. The three FP32 spellings
// all give rgpFP32.
bool ReadGpuPrecisionEnv(TRoddierGpuPrecision& p)
{
    const char* v = std::getenv("RODDIER_GPU_PRECISION");
    const std::string text = platform::LowerCase(v ? v : "");
    if (text == "fp64")
        p = TRoddierGpuPrecision::rgpFP64;
    else if (text == "fp32" || text == "fp32acc" || text == "fp32naive")
        p = TRoddierGpuPrecision::rgpFP32;
    else
        return false;
    return true;
}

// The environment wins over the stored setting: "fp64" with rgpFP32 stored gives FP64, while an
// unknown "fp16" leaves the stored value in force.
TRoddierGpuPrecision EffectiveGpuPrecision()
{
    TRoddierGpuPrecision p = TRoddierGpuPrecision::rgpFP32;
    return ReadGpuPrecisionEnv(p) ? p : precisionSetting.load();
}

TRoddierGpuPrecision GpuPrecisionSetting()
{
    return precisionSetting;
}

// Storing and applying share one lock, so a load in another thread cannot end with the older
// value. Without a loaded library the value is only stored; no load is started.
void SetGpuPrecisionSetting(TRoddierGpuPrecision p)
{
    TBackend& b = Backend();
    const std::lock_guard<std::mutex> hold(b.Lock);
    precisionSetting = p;
    ApplyPrecisionUnlocked(b);
}

TRoddierGpuPrecisions GpuPrecisionSupport()
{
    if (ForceCpu())
        return 0;
    TBackend& b = Backend();
    const std::lock_guard<std::mutex> hold(b.Lock);
    std::string msg;
    if (!AvailableUnlocked(b, msg))
        return 0;
    return LibraryPrecisionSupport(b);
}

// Support 2 (FP32 only) with FP64 wanted gives True, support 3 gives False. Support 0 means no
// usable GPU and also gives False, so availability must be tested separately.
bool GpuFp64Missing()
{
    const TRoddierGpuPrecisions support = GpuPrecisionSupport();
    return support != 0 && EffectiveGpuPrecision() == TRoddierGpuPrecision::rgpFP64 &&
           (support & PrecisionBit(TRoddierGpuPrecision::rgpFP64)) == 0;
}

// The forced CPU is tested first so that no library is loaded for nothing. The lock comes after
// the two queries because they take it themselves.
TRoddierGpuKind ActiveGpuKind()
{
    if (ForceCpu())
        return TRoddierGpuKind::rgkNone;
    std::string msg;
    if (!RoddierGpuAvailable(msg) || GpuFp64Missing())
        return TRoddierGpuKind::rgkNone;
    TBackend& b = Backend();
    const std::lock_guard<std::mutex> hold(b.Lock);
    return b.Kind;
}

std::string GpuBackendKindName()
{
    switch (ActiveGpuKind())
    {
    case TRoddierGpuKind::rgkCuda:
        return "CUDA";
    case TRoddierGpuKind::rgkVulkan:
        return "Vulkan";
    default:
        return "CPU";
    }
}

int32_t GpuPrecisionInUse()
{
    if (ActiveGpuKind() == TRoddierGpuKind::rgkNone)
        return -1;
    TBackend& b = Backend();
    const std::lock_guard<std::mutex> hold(b.Lock);
    if (!b.Exports.GetPrecision)
        return 0;
    const framework::TGpuFpuGuard guard;
    return b.Exports.GetPrecision();
}

// Both -1 (CPU) and 0 (no precision exports) fall to the default, since FP64 is used in either
// case.
std::string GpuPrecisionText()
{
    switch (GpuPrecisionInUse())
    {
    case 1:
        return "FP32";
    case 2:
        return "FP32ACC";
    case 3:
        return "FP32NAIVE";
    default:
        return "FP64";
    }
}

std::string GpuBackendStatusText()
{
    switch (ActiveGpuKind())
    {
    case TRoddierGpuKind::rgkCuda:
        return "GPU (CUDA), " + GpuPrecisionText();
    case TRoddierGpuKind::rgkVulkan:
        return "GPU (Vulkan), " + GpuPrecisionText();
    default:
        return "CPU (libfftw3), FP64";
    }
}

// Makes the same tests as ActiveGpuKind, in the same order, but tells which one failed; msg is
// empty on True.
bool GpuReadyForUse(std::string& msg)
{
    msg.clear();
    if (ForceCpu())
    {
        msg = "RODDIER_FORCE_CPU=1";
        return false;
    }
    if (!RoddierGpuAvailable(msg))
        return false;
    if (GpuFp64Missing())
    {
        msg = "the GPU has no FP64 (GPU precision FP32 would use it)";
        return false;
    }
    return true;
}

// Runs the library's test again on each call, this time keeping the device name and memory size.
// GpuReadyForUse has already ensured that the export is bound.
bool GpuSelfTest(std::string& deviceName, double& memoryGB, std::string& msg)
{
    deviceName.clear();
    memoryGB = 0;
    if (!GpuReadyForUse(msg))
        return false;
    TBackend& b = Backend();
    char buffer[256] = {};
    int32_t ok = 0;
    {
        const framework::TGpuFpuGuard guard;
        ok = b.Exports.SelfTest(buffer, int32_t(sizeof buffer), &memoryGB);
    }
    if (ok == 0)
    {
        msg = CudaLastErrorText(nullptr);
        return false;
    }
    deviceName = BufferText(buffer, sizeof buffer);
    return true;
}

// Asks only for availability, so it also answers while the CPU is forced or FP64 is missing. A
// free value of -1 means unknown, as opposed to 0 MiB free.
bool GpuMemoryInfo(double& freeMiB, double& totalMiB)
{
    freeMiB = -1;
    totalMiB = 0;
    std::string msg;
    if (!RoddierGpuAvailable(msg) || !Backend().Exports.GetMemoryInfo)
        return false;
    const framework::TGpuFpuGuard guard;
    return Backend().Exports.GetMemoryInfo(&freeMiB, &totalMiB) != 0;
}

std::string CudaLastErrorText(void* context)
{
    return LastErrorUnlocked(Backend(), context);
}

// Destroy contexts first: their handles belong to the library being unloaded, and afterwards
// DestroyContext finds no export and only drops the handle. The SOR binding is kept elsewhere, so
// ResetSorExtension has to go with this call. The precision setting survives.
void ResetGpuBackend()
{
    TBackend& b = Backend();
    const std::lock_guard<std::mutex> hold(b.Lock);
    UnloadGpuLibrary(b);
    b.Tried = false;
    b.Kind = TRoddierGpuKind::rgkNone;
    b.Path.clear();
    b.Error.clear();
}

TRoddierCudaContext::~TRoddierCudaContext()
{
    DestroyContext();
}

// Any non-zero code is success and clears LastError. A failure reads like "Upload modes: "
// followed by the library's text.
bool TRoddierCudaContext::Check(int32_t code, const char* text)
{
    if (code != 0)
    {
        LastError.clear();
        return true;
    }
    LastError = std::string(text) + ": " + CudaLastErrorText(Handle);
    return false;
}

// An earlier context is freed first, so the object holds at most one handle, and none after a
// failure. Forced CPU and missing FP64 are not tested here; that is left to the caller through
// GpuReadyForUse.
bool TRoddierCudaContext::CreateContext(int32_t gridN, int32_t width, int32_t height, int32_t sampleCount,
                                        double wavelengthNm)
{
    DestroyContext();
    std::string msg;
    if (!RoddierGpuAvailable(msg))
    {
        LastError = msg;
        return false;
    }
    {
        const framework::TGpuFpuGuard guard;
        Handle = Backend().Exports.CreateContext(gridN, width, height, sampleCount, wavelengthNm);
    }
    if (Handle == nullptr)
    {
        LastError = "Create CUDA context: " + CudaLastErrorText(nullptr);
        return false;
    }
    LastError.clear();
    return true;
}

void TRoddierCudaContext::DestroyContext()
{
    if (Handle == nullptr)
        return;
    if (Backend().Exports.DestroyContext)
    {
        const framework::TGpuFpuGuard guard;
        Backend().Exports.DestroyContext(Handle);
    }
    Handle = nullptr;
}

// Written out because this export is optional, while the macro below calls its export without a
// null test.
bool TRoddierCudaContext::SetPixelSubsamples(int32_t n)
{
    if (!Backend().Exports.SetPixelSubsamples)
    {
        LastError = "GPU library without pixel integration (cuda_set_pixel_subsamples)";
        return false;
    }
    int32_t code = 0;
    {
        const framework::TGpuFpuGuard guard;
        code = Backend().Exports.SetPixelSubsamples(Handle, n);
    }
    return Check(code, "Set pixel subsamples");
}

// Declares code and returns, so it must be the last statement of a method. The inner block ends
// the guard before Check fetches any error text under its own. Neither the handle nor the export
// is tested.
#define RODDIER_CONTEXT_CALL(export_, text, ...)                                                                       \
    int32_t code = 0;                                                                                                  \
    {                                                                                                                  \
        const framework::TGpuFpuGuard guard;                                                                           \
        code = Backend().Exports.export_(Handle, __VA_ARGS__);                                                         \
    }                                                                                                                  \
    return Check(code, text)

bool TRoddierCudaContext::UploadPupilGeometry(const int32_t* gridIndex, const int32_t* mapX0, const int32_t* mapY0,
                                              const double* mapFracX, const double* mapFracY)
{
    RODDIER_CONTEXT_CALL(SetPupilGeometry, "Upload pupil geometry", gridIndex, mapX0, mapY0, mapFracX, mapFracY);
}

bool TRoddierCudaContext::UploadPlaneParams(int32_t plane, const double* defocusPhase, const int32_t* index00,
                                            const int32_t* index10, const int32_t* index01, const int32_t* index11,
                                            const double* fracX, const double* fracY)
{
    RODDIER_CONTEXT_CALL(SetPlaneParams, "Upload plane parameters", plane, defocusPhase, index00, index10, index01,
                         index11, fracX, fracY);
}

bool TRoddierCudaContext::UploadObservedImages(const double* intra, const double* extra)
{
    RODDIER_CONTEXT_CALL(SetObservedImages, "Upload observed images", intra, extra);
}

bool TRoddierCudaContext::UploadActivePixels(int32_t count, const int32_t* px, const int32_t* py)
{
    RODDIER_CONTEXT_CALL(SetActivePixels, "Upload active pixels", count, px, py);
}

bool TRoddierCudaContext::UploadModes(int32_t count, const double* modes)
{
    RODDIER_CONTEXT_CALL(UploadModes, "Upload modes", count, modes);
}

bool TRoddierCudaContext::UploadWavefront(const double* wavefront)
{
    RODDIER_CONTEXT_CALL(SetWavefront, "Upload wavefront", wavefront);
}

bool TRoddierCudaContext::DownloadWavefront(double* wavefront)
{
    RODDIER_CONTEXT_CALL(GetWavefront, "Download wavefront", wavefront);
}

bool TRoddierCudaContext::Optimize(const TRoddierCudaOptimizeOptions& options, TRoddierCudaOptimizeResult& result)
{
    TRoddierCudaOptimizeOptions o = options;
    o.Size = 80;
    // Cleared first so that a reused result keeps nothing of an earlier run; Size must follow, as
    // the clearing would reset it.
    result = TRoddierCudaOptimizeResult{};
    result.Size = 144;
    RODDIER_CONTEXT_CALL(Optimize, "Optimize wavefront", &o, &result);
}

#undef RODDIER_CONTEXT_CALL

// Both values are 0 without a context or the export. LastError is not touched, so an earlier error
// stays readable.
bool TRoddierCudaContext::ContextMemory(double& contextMiB, double& fftWorkMiB)
{
    contextMiB = fftWorkMiB = 0;
    if (Handle == nullptr || !Backend().Exports.GetContextMemory)
        return false;
    const framework::TGpuFpuGuard guard;
    return Backend().Exports.GetContextMemory(Handle, &contextMiB, &fftWorkMiB) != 0;
}

} // namespace roddier
