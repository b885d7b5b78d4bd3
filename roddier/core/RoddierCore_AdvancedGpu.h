#pragma once
// The GPU path of the DM fit: the memory estimate and check, the one GPU context kept between fits
// (reused when the geometry is the same, under its own lock), the preparation of a context with
// the model tables, images, pupil pixels, modes and start map, and the GPU optimisation. Nothing
// here raises: every failure answers False with the reason, and the fit continues on the CPU.

#include "roddier/core/RoddierCore_AdvancedFit.h"
#include "roddier/core/RoddierCudaBackend.h"

#include <cstdint>
#include <memory>
#include <string>

namespace roddier
{

// 4 N^2 b + samples (12 + 4 b) + 5 A b + 2 A S^2 (16 + 2 b) + P (8 + M b) bytes in MiB, b = 8 for
// FP64 in use, else 4; A = W x H, S = max(1, Subsamples).
double EstimateGpuMemoryMiB(const TSimContext& ctx, int32_t modes, int32_t pupilPixels);
// True when the fit may go to the GPU; fills GpuEstimateMiB, GpuFreeMiB and GpuTotalMiB
// (RODDIER_GPU_FREE_MB caps the free memory). Releases the cached context once before refusing
// with "not enough free GPU memory: DM needs about %.0f MiB, free %.0f of %.0f MiB".
bool CheckGpuMemory(const TSimContext& ctx, int32_t modes, int32_t pupilPixels, TAdvancedDiagnostics& d,
                    std::string& reason);

// The cached context when its scalars match the simulation context (else freed); matched tells
// that the pupil geometry arrays are equal too. The cache is empty afterwards.
std::unique_ptr<TRoddierCudaContext> TakeCachedGpuContext(const TSimContext& ctx, bool& matched);
// Moves the context into the cache with the simulation context's key (or frees it when reuse is
// not allowed).
void StoreCachedGpuContext(std::unique_ptr<TRoddierCudaContext>& context, const TSimContext& ctx);
void ReleaseCachedGpuContext();
bool CachedGpuContextHeld();
void SetContextReuse(bool on);
// The switch is on and RODDIER_CUDA_NO_CONTEXT_REUSE is not "1". The switch is the policy of the
// process's one cache, so it is read from the current settings record, not from a fit's copy: a
// fit that ends after the switch went off must not put its context back.
bool ContextReuseAllowed();
bool CudaContextReuseEnabled();

// A context ready for the optimisation (taken from the cache or created, the geometry uploaded
// when new or different, then the plane tables, images, pupil pixels, modes and start map). False
// with the reason; the context is then freed.
bool PrepareGpuContext(const TSimContext& ctx, const TIntArray& px, const TIntArray& py, const TModes& modes,
                       const TDoubleImage& startMap, const TDoubleImage& observedIntra,
                       const TDoubleImage& observedExtra, std::unique_ptr<TRoddierCudaContext>& context,
                       std::string& reason, bool& reused, bool& matched);
// The options record of the fit for the library.
TRoddierCudaOptimizeOptions GpuOptimizeOptions(const TAdvancedOptions& options);
// cuda_optimize and the download of the final map into `map`; the search's values from the
// result record. False with the context's error text.
bool RunGpuOptimization(TRoddierCudaContext& context, const TAdvancedOptions& options, TDoubleImage& map,
                        TSearchObjective& start, TSearchObjective& final, int32_t& passes, int32_t& evaluations,
                        std::string& reason);

} // namespace roddier
