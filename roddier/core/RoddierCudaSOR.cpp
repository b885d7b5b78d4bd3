/*
 * Connects the SOR solver's GPU entry to the solve function in the loaded GPU library.
 * InstallGpuSor registers a callback; each request goes through SolveSorOnGpu, which checks that
 * the GPU may be used, binds the extension and runs it. The binding is cached and belongs to the
 * loaded library, so ResetSorExtension must accompany an unload.
 */
#include "roddier/core/RoddierCudaSOR.h"

#include "framework/runtime/OrvoGpu.h"
#include "platform/os/DynLib.h"
#include "roddier/core/RoddierCudaBackend.h"
#include "roddier/shared/RoddierSor.h"

#include <cstring>
#include <mutex>

namespace roddier
{
namespace
{

struct TSorBinding
{
    const platform::TDynLib* Library = nullptr;
    TRoddierSorAbi Abi = nullptr;
    TRoddierSorSolve Solve = nullptr;
};

// Used from the thread that runs the pair solver; the lock only keeps a test's reset safe.
std::mutex bindingLock;
TSorBinding binding;

} // namespace

bool BindSorExtension(const platform::TDynLib* library, std::string& msg)
{
    msg.clear();
    if (library == nullptr || !library->Loaded())
    {
        msg = "No GPU library is loaded.";
        return false;
    }
    const std::lock_guard<std::mutex> hold(bindingLock);
    if (binding.Library == library && binding.Solve != nullptr)
        return true;
    // Emptied before the attempt, so a failed one leaves no older functions behind.
    binding = TSorBinding{};
    TRoddierSorAbi abi = nullptr;
    TRoddierSorSolve solve = nullptr;
    const bool both = library->Bind("roddier_sor_abi", abi) && library->Bind("roddier_sor_solve", solve);
    if (both)
    {
        int32_t version = 0;
        {
            const framework::TGpuFpuGuard guard;
            version = abi();
        }
        if (version == 1)
        {
            binding = {library, abi, solve};
            return true;
        }
        msg = "Unsupported SOR extension ABI";
        return false;
    }
    msg = "GPU library has no SOR extension";
    return false;
}

// phi goes straight to the library and counts only on True; iterations and residual stay 0 on
// False.
bool SolveSorOnGpu(int32_t width, int32_t height, const double* rhs, const uint8_t* mask, int32_t maxIterations,
                   int32_t checkEvery, double* phi, int32_t& iterations, double rhsScale, double omega,
                   double stopTolerance, double& residual, std::string& msg)
{
    iterations = 0;
    residual = 0;
    if (!GpuReadyForUse(msg))
        return false;
    if (!BindSorExtension(GpuLibraryHandle(), msg))
        return false;
    // Copied under the lock but called outside it, so a long solve does not block the binding.
    TRoddierSorSolve solve = nullptr;
    {
        const std::lock_guard<std::mutex> hold(bindingLock);
        solve = binding.Solve;
    }
    char buffer[1024] = {};
    int32_t done = 0;
    double finalResidual = 0;
    int32_t code = 0;
    {
        const framework::TGpuFpuGuard guard;
        code = solve(width, height, rhs, mask, maxIterations, checkEvery, phi, &done, rhsScale, omega, stopTolerance,
                     &finalResidual, buffer, int32_t(sizeof buffer));
    }
    msg.assign(buffer, strnlen(buffer, sizeof buffer));
    // Success is exactly 1 here, unlike the context calls, where any non-zero code will do.
    if (code != 1)
        return false;
    iterations = done;
    residual = finalResidual;
    return true;
}

void ResetSorExtension()
{
    const std::lock_guard<std::mutex> hold(bindingLock);
    binding = TSorBinding{};
}

// The fallback is named only while a GPU library is loaded; otherwise MethodText stands alone.
std::string SorBackendText(const TSorRunRecord& run)
{
    const std::string fallback = SorSolveStatus(run).CpuFallbackText;
    if (fallback.empty() || !GpuLibraryLoaded())
        return run.MethodText;
    return run.MethodText + " (CPU fallback: " + fallback + ")";
}

void InstallGpuSor()
{
    SetSorGpuEntry(
        [](const TSorGpuRequest& request, TSorGpuReply& reply)
        {
            // The factors are widened before multiplying: 50000 by 50000 is 2500000000, beyond
            // int32_t.
            reply.Result.assign(size_t(request.Width) * size_t(request.Height), 0.0);
            const bool ok =
                SolveSorOnGpu(request.Width, request.Height, request.Signal->data(), request.Mask->data(),
                              request.MaxIterations, request.CheckInterval, reply.Result.data(), reply.Iterations,
                              request.Scale, request.Omega, request.StopTolerance, reply.Residual, reply.Message);
            // Filled only on success, so a failed reply does not name a GPU for work it did not
            // finish.
            if (ok)
            {
                reply.KindName = GpuBackendKindName();
                reply.PrecisionText = GpuPrecisionText();
            }
            return ok;
        });
}

} // namespace roddier
