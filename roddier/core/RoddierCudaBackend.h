#pragma once
// The Roddier GPU library's back end: finding, loading and checking the library once per
// process, the GPU precision, the texts that name the back end in use, the library's self test,
// and one GPU context of the diffraction-model fit. A missing, old or broken library never raises:
// the answer is False with the reason, and the callers run on the CPU. Every call into the library,
// loading and unloading included, runs under TGpuFpuGuard (all floating-point exceptions masked,
// the caller's environment restored afterwards, also when the call raises).
//
// Threads: the load lock serialises the one-time load, SetGpuPrecisionSetting and the reset; it is
// not held during context calls. A context is used by one thread at a time.

#include "roddier/core/RoddierGpuLibrary.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace platform
{
class TDynLib;
}

namespace roddier
{

enum class TRoddierGpuKind
{
    rgkNone,
    rgkCuda,
    rgkVulkan
};

enum class TRoddierGpuPrecision
{
    rgpFP64,
    rgpFP32
};
// Bit 0 rgpFP64, bit 1 rgpFP32.
using TRoddierGpuPrecisions = uint32_t;
constexpr TRoddierGpuPrecisions PrecisionBit(TRoddierGpuPrecision p)
{
    return p == TRoddierGpuPrecision::rgpFP64 ? 1u : 2u;
}

// Loads the library on the first call; True when a back end is loaded, else msg is the load error.
bool RoddierGpuAvailable(std::string& msg);
// The loaded library when available (loading it first), else nullptr.
const platform::TDynLib* GpuLibraryHandle();
bool GpuLibraryLoaded();
std::string GpuLibraryPath();
TRoddierGpuKind ActiveGpuKind();
// "CUDA", "Vulkan" or "CPU".
std::string GpuBackendKindName();
// -1 without an active back end, 0 without the precision exports, else the library's answer.
int32_t GpuPrecisionInUse();
// 1 "FP32", 2 "FP32ACC", 3 "FP32NAIVE", else "FP64".
std::string GpuPrecisionText();
// "GPU (CUDA), FP32" and the like; "CPU (libfftw3), FP64" without an active GPU.
std::string GpuBackendStatusText();
// RODDIER_GPU_PRECISION: "fp64", or "fp32" / "fp32acc" / "fp32naive", in any case.
bool ReadGpuPrecisionEnv(TRoddierGpuPrecision& p);
TRoddierGpuPrecision EffectiveGpuPrecision();
// Stores the application's choice (default rgpFP32) and applies it to the loaded library.
void SetGpuPrecisionSetting(TRoddierGpuPrecision p);
TRoddierGpuPrecision GpuPrecisionSetting();
TRoddierGpuPrecisions GpuPrecisionSupport();
bool GpuFp64Missing();
// The checks every GPU user makes first: not forced onto the CPU ("RODDIER_FORCE_CPU=1"), the
// library available (its load message), double precision not missing ("the GPU has no FP64
// (GPU precision FP32 would use it)").
bool GpuReadyForUse(std::string& msg);
bool GpuSelfTest(std::string& deviceName, double& memoryGB, std::string& msg);
bool GpuMemoryInfo(double& freeMiB, double& totalMiB);
// The library's last error text for a context (nullptr: outside a context); "Unknown CUDA backend
// error." when it has none.
std::string CudaLastErrorText(void* context);
// Unloads the library and forgets the outcome of the load (the next call loads again).
void ResetGpuBackend();
// The kind a library file name gives: rgkVulkan when it contains "vulcan" (any case).
TRoddierGpuKind GpuKindFromFileName(const std::string& fileName);

// One GPU context of the diffraction-model fit; owned by its creator.
class TRoddierCudaContext
{
public:
    TRoddierCudaContext() = default;
    ~TRoddierCudaContext();
    TRoddierCudaContext(const TRoddierCudaContext&) = delete;
    TRoddierCudaContext& operator=(const TRoddierCudaContext&) = delete;

    void* Handle = nullptr;
    std::string LastError;

    bool CreateContext(int32_t gridN, int32_t width, int32_t height, int32_t sampleCount, double wavelengthNm);
    void DestroyContext();
    bool SetPixelSubsamples(int32_t n);
    bool UploadPupilGeometry(const int32_t* gridIndex, const int32_t* mapX0, const int32_t* mapY0,
                             const double* mapFracX, const double* mapFracY);
    bool UploadPlaneParams(int32_t plane, const double* defocusPhase, const int32_t* index00, const int32_t* index10,
                           const int32_t* index01, const int32_t* index11, const double* fracX, const double* fracY);
    bool UploadObservedImages(const double* intra, const double* extra);
    bool UploadActivePixels(int32_t count, const int32_t* px, const int32_t* py);
    bool UploadModes(int32_t count, const double* modes);
    bool UploadWavefront(const double* wavefront);
    bool DownloadWavefront(double* wavefront);
    bool Optimize(const TRoddierCudaOptimizeOptions& options, TRoddierCudaOptimizeResult& result);
    bool ContextMemory(double& contextMiB, double& fftWorkMiB);

private:
    bool Check(int32_t code, const char* text);
};

} // namespace roddier
