/*
 * Estimates whether a fit's arrays go into GPU memory, readies a context for it, runs the search
 * there and brings back the map and its figures. The steps build on one another: CheckGpuMemory,
 * PrepareGpuContext, RunGpuOptimization, then StoreCachedGpuContext to keep the context for a
 * later fit. The shared state is one process-wide cache slot behind a mutex. A context belongs
 * either to that slot or to the fit that took it, so the lock is not held during uploads or the
 * search. The key stored beside the context decides whether it can be taken again and whether its
 * pupil geometry is still valid.
 */
#include "roddier/core/RoddierCore_AdvancedGpu.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace roddier
{
namespace
{

// What a cached context was set up for. The scalars decide whether it can be reused at all, the
// arrays only whether the pupil geometry must be uploaded again. StoreCachedGpuContext fills this
// by position, so the order of the fields matters.
struct TCacheKey
{
    int32_t GridN = 0, Width = 0, Height = 0, SampleCount = 0, Precision = 0, Subsamples = 0;
    double WavelengthNm = 0;
    TIntArray GridIndex, MapX0, MapY0;
    TDoubleVector MapFracX, MapFracY;
};

struct TCache
{
    std::mutex Lock;
    std::unique_ptr<TRoddierCudaContext> Context;
    TCacheKey Key;
};

TCache& Cache()
{
    static TCache* cache = new TCache; // never destroyed: its context belongs to a library kept loaded
    return *cache;
}

// Free and total GPU memory with the RODDIER_GPU_FREE_MB cap; False when the query fails.
bool QueryMemory(double& freeMiB, double& totalMiB)
{
    if (!GpuMemoryInfo(freeMiB, totalMiB))
        return false;
    const char* cap = std::getenv("RODDIER_GPU_FREE_MB");
    double limit = -1;
    // An unreadable or negative cap is ignored, while a cap of 0 leaves no free memory. The total
    // is not capped.
    if (cap != nullptr && platform::TryStrToFloat(cap, limit) && limit >= 0)
        freeMiB = std::min(std::max(freeMiB, 0.0), limit);
    return true;
}

std::vector<double> Flatten(const TDoubleImage& m)
{
    return std::vector<double>(m.Data(), m.Data() + m.Size());
}

template <class T> const T* First(const std::vector<T>& v)
{
    // data() of an empty vector need not be null, so the empty case is made a definite null
    // pointer.
    return v.empty() ? nullptr : v.data();
}

} // namespace

double EstimateGpuMemoryMiB(const TSimContext& ctx, int32_t modes, int32_t pupilPixels)
{
    const double b = GpuPrecisionInUse() == 0 ? 8 : 4;
    // Held as doubles so that the products below cannot overflow 32-bit integers. With N = 2048
    // and b = 8 the grid term alone is 4 x 2048 x 2048 x 8 bytes = 128 MiB.
    const double n = ctx.GridN, a = double(ctx.Width) * double(ctx.Height), s = std::max(1, ctx.Subsamples);
    const double bytes = 4 * n * n * b + ctx.SampleCount * (12 + 4 * b) + 5 * a * b + 2 * a * s * s * (16 + 2 * b) +
                         pupilPixels * (8 + modes * b);
    return bytes / 1048576.0;
}

bool CheckGpuMemory(const TSimContext& ctx, int32_t modes, int32_t pupilPixels, TAdvancedDiagnostics& d,
                    std::string& reason)
{
    reason.clear();
    d.GpuEstimateMiB = EstimateGpuMemoryMiB(ctx, modes, pupilPixels);
    double freeMiB = -1, totalMiB = 0;
    // Unknown memory does not refuse the fit; the free and total figures in the diagnostics then
    // stay as they were.
    if (!QueryMemory(freeMiB, totalMiB))
        return true;
    d.GpuFreeMiB = freeMiB;
    d.GpuTotalMiB = totalMiB;
    // A tenth of the free memory is kept in reserve. An estimate of 950 MiB against 1000 free
    // exceeds 900, so the cached context is released and the memory read again; if 1100 are then
    // free, the limit is 990 and the fit goes ahead.
    if (freeMiB >= 0 && d.GpuEstimateMiB > 0.9 * freeMiB)
    {
        ReleaseCachedGpuContext();
        if (!QueryMemory(freeMiB, totalMiB))
            freeMiB = -1;
        d.GpuFreeMiB = freeMiB;
        d.GpuTotalMiB = totalMiB;
        if (freeMiB >= 0 && d.GpuEstimateMiB > 0.9 * freeMiB)
        {
            reason = platform::Format("not enough free GPU memory: DM needs about %.0f MiB, free %.0f of %.0f MiB",
                                      {d.GpuEstimateMiB, freeMiB, totalMiB});
            return false;
        }
    }
    return true;
}

bool ContextReuseAllowed()
{
    // Read at each call, so a change takes effect without a restart. Only the exact text "1"
    // forbids reuse.
    const char* v = std::getenv("RODDIER_CUDA_NO_CONTEXT_REUSE");
    return CurrentSolverSettings().GpuContextReuse && !(v != nullptr && std::strcmp(v, "1") == 0);
}

bool CudaContextReuseEnabled()
{
    return ContextReuseAllowed();
}

void SetContextReuse(bool on)
{
    ChangeSolverSettings([on](TRoddierSolverSettings& s) { s.GpuContextReuse = on; });
    if (!on)
        ReleaseCachedGpuContext();
}

void ReleaseCachedGpuContext()
{
    TCache& c = Cache();
    // The mutex is not recursive: code that already holds it must reset the slot directly, as
    // TakeCachedGpuContext does, and not call this function.
    const std::lock_guard<std::mutex> hold(c.Lock);
    c.Context.reset();
    c.Key = TCacheKey{};
}

bool CachedGpuContextHeld()
{
    TCache& c = Cache();
    const std::lock_guard<std::mutex> hold(c.Lock);
    // A context taken by a running fit does not count as held, and the answer can be out of date
    // once the lock is released.
    return c.Context != nullptr;
}

std::unique_ptr<TRoddierCudaContext> TakeCachedGpuContext(const TSimContext& ctx, bool& matched)
{
    matched = false;
    TCache& c = Cache();
    const std::lock_guard<std::mutex> hold(c.Lock);
    if (!c.Context || !ContextReuseAllowed())
    {
        c.Context.reset();
        return nullptr;
    }
    const TCacheKey& k = c.Key;
    // Subsamples is compared as at least 1, the way it was stored, so settings of 0 and 1 share a
    // context.
    if (k.GridN != ctx.GridN || k.Width != ctx.Width || k.Height != ctx.Height || k.SampleCount != ctx.SampleCount ||
        k.WavelengthNm != ctx.WavelengthNm || k.Precision != GpuPrecisionInUse() ||
        k.Subsamples != std::max(1, ctx.Subsamples))
    {
        c.Context.reset();
        return nullptr;
    }
    // Exact, element by element: any difference in the tables costs a geometry upload but not the
    // context.
    matched = k.GridIndex == ctx.GridIndex && k.MapX0 == ctx.MapX0 && k.MapY0 == ctx.MapY0 &&
              k.MapFracX == ctx.MapFracX && k.MapFracY == ctx.MapFracY;
    // The move empties the slot, so a second fit starting meanwhile finds nothing and creates its
    // own context. The old key may stay, since it is not read while the slot is empty.
    return std::move(c.Context);
}

void StoreCachedGpuContext(std::unique_ptr<TRoddierCudaContext>& context, const TSimContext& ctx)
{
    if (!context)
        return;
    if (!ContextReuseAllowed())
    {
        context.reset();
        return;
    }
    TCache& c = Cache();
    const int32_t precision = GpuPrecisionInUse();
    const std::lock_guard<std::mutex> hold(c.Lock);
    // Frees a context another fit stored in the meantime: the last one stored stays. The caller's
    // pointer is null afterwards.
    c.Context = std::move(context);
    c.Key = {ctx.GridN,        ctx.Width,     ctx.Height, ctx.SampleCount, precision,    std::max(1, ctx.Subsamples),
             ctx.WavelengthNm, ctx.GridIndex, ctx.MapX0,  ctx.MapY0,       ctx.MapFracX, ctx.MapFracY};
}

bool PrepareGpuContext(const TSimContext& ctx, const TIntArray& px, const TIntArray& py, const TModes& modes,
                       const TDoubleImage& startMap, const TDoubleImage& observedIntra,
                       const TDoubleImage& observedExtra, std::unique_ptr<TRoddierCudaContext>& context,
                       std::string& reason, bool& reused, bool& matched)
{
    reason.clear();
    context = TakeCachedGpuContext(ctx, matched);
    reused = context != nullptr;
    if (!context)
        context = std::make_unique<TRoddierCudaContext>();
    TRoddierCudaContext& g = *context;
    try
    {
        bool ok = true;
        if (!reused)
        {
            ok = g.CreateContext(ctx.GridN, ctx.Width, ctx.Height, ctx.SampleCount, ctx.WavelengthNm);
            // A reused context needs neither call, because the key already required equal sizes,
            // wavelength and subsamples.
            if (ok && std::max(1, ctx.Subsamples) > 1)
                ok = g.SetPixelSubsamples(std::max(1, ctx.Subsamples));
        }
        if (ok && (!reused || !matched))
            ok = g.UploadPupilGeometry(First(ctx.GridIndex), First(ctx.MapX0), First(ctx.MapY0), First(ctx.MapFracX),
                                       First(ctx.MapFracY));
        // Uploaded for reused contexts too: the key does not cover the planes' defocus and
        // detector tables, which can change between fits.
        for (int32_t plane = 0; ok && plane < 2; ++plane)
        {
            const TSimPlane& p = ctx.Planes[plane];
            ok = g.UploadPlaneParams(plane, First(p.DefocusPhase), First(p.Index00), First(p.Index10), First(p.Index01),
                                     First(p.Index11), First(p.FracX), First(p.FracY));
        }
        if (ok)
        {
            const std::vector<double> intra = Flatten(observedIntra), extra = Flatten(observedExtra);
            ok = g.UploadObservedImages(First(intra), First(extra));
        }
        if (ok)
            ok = g.UploadActivePixels(int32_t(px.size()), First(px), First(py));
        if (ok)
        {
            std::vector<double> values;
            values.reserve(modes.size() * px.size());
            // Mode after mode, with the pixels in the order of px and py just uploaded. With 1000
            // pixels, pixel 5 of mode 2 (both from 0) is value 2005.
            for (const TMode& m : modes)
                for (size_t i = 0; i < px.size(); ++i)
                    values.push_back(m.Map[py[i]][px[i]]);
            ok = g.UploadModes(int32_t(modes.size()), First(values));
        }
        if (ok)
        {
            const std::vector<double> start = Flatten(startMap);
            ok = g.UploadWavefront(First(start));
        }
        if (!ok)
            reason = g.LastError;
    }
    catch (const std::exception& e)
    {
        reason = *e.what() ? e.what() : g.LastError;
    }
    // Error text left in the context counts as a failure even when the calls reported success.
    if (!reason.empty() || !g.LastError.empty())
    {
        if (reason.empty())
            reason = g.LastError;
        // The reason is copied first because g refers into the context freed here. A partly filled
        // context thus cannot reach the cache.
        context.reset();
        return false;
    }
    if (reused)
        ++GpuContextsReused;
    else
        ++GpuContextsCreated;
    return true;
}

TRoddierCudaOptimizeOptions GpuOptimizeOptions(const TAdvancedOptions& options)
{
    TRoddierCudaOptimizeOptions o;
    o.Adaptive = options.Optimizer == TAdvancedOptimizer::aoAdaptiveParabolic ? 1 : 0;
    o.Passes = options.MaxPasses;
    o.StartStep = options.InitialStep;
    o.MinStep = options.MinStep;
    return o;
}

bool RunGpuOptimization(TRoddierCudaContext& context, const TAdvancedOptions& options, TDoubleImage& map,
                        TSearchObjective& start, TSearchObjective& final, int32_t& passes, int32_t& evaluations,
                        std::string& reason)
{
    reason.clear();
    TRoddierCudaOptimizeResult result;
    // The download goes to a buffer of the map's size, so a failure leaves the caller's map and
    // figures unchanged. The context stays with the caller either way.
    std::vector<double> downloaded(map.Size(), 0.0);
    if (!context.Optimize(GpuOptimizeOptions(options), result) || !context.DownloadWavefront(downloaded.data()))
    {
        reason = context.LastError;
        return false;
    }
    start = {result.StartObjective, result.StartIntra, result.StartExtra};
    final = {result.FinalObjective, result.FinalIntra, result.FinalExtra};
    passes = result.PassesDone;
    evaluations = result.Evaluations;
    std::copy(downloaded.begin(), downloaded.end(), map.Data());
    return true;
}

} // namespace roddier
