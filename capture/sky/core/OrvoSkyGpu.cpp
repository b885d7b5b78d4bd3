/*
 * Decides, mode by mode, whether stars are drawn by the optional GPU library, and makes the call
 * into it. A renderer asks ShouldUseGpu, draws with GpuRenderStars or on its own CPU path, and
 * hands the time taken to RecordGpuTiming, which feeds the next decision. The library object, its
 * entry point and the timing table live in one function-local object under one mutex.
 */
#include "capture/sky/core/OrvoSkyGpu.h"

#include "platform/classlib/Format.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace capture
{

std::atomic<bool> SkyGpuEnabled{true};
std::atomic<double> SkyGpuMinWork{2000000.0};
std::atomic<bool> SkyGpuForce{false};

namespace
{

struct TSkyGpuModule
{
    std::mutex lock;
    std::unique_ptr<framework::TOrvoGpuLibrary> library;
    TKssRenderStars render = nullptr;
    std::array<TSkyGpuTiming, SkyGpuModes> timing{};
};

// The function-local static is built on first use, and the language makes that construction
// thread-safe.
TSkyGpuModule& Module()
{
    static TSkyGpuModule module;
    return module;
}

bool SwitchesOn()
{
    return SkyGpuEnabled && framework::GpuEnabled;
}

// The bound entry point, loading the library on the first call; null when there is none.
TKssRenderStars BoundRender()
{
    // This call takes and releases the same lock, so it has to come before the lock below; the
    // mutex is not recursive.
    SkyGpuLibrary();
    TSkyGpuModule& m = Module();
    std::lock_guard<std::mutex> hold(m.lock);
    return m.render;
}

} // namespace

framework::TOrvoGpuLibrary& SkyGpuLibrary()
{
    TSkyGpuModule& m = Module();
    std::lock_guard<std::mutex> hold(m.lock);
    // Loading is tried once. After a failed load the object stays, so later calls skip this block
    // and render remains null. The object is not replaced either, which keeps the returned
    // reference valid after the lock is gone.
    if (!m.library)
    {
        m.library =
            std::make_unique<framework::TOrvoGpuLibrary>("orvo_skysim_gpu", "kss_abi_version", 1, "kss_self_test");
        if (m.library->Load())
            m.render = reinterpret_cast<TKssRenderStars>(m.library->Proc("kss_render_stars"));
    }
    return *m.library;
}

bool SkyGpuAvailable()
{
    if (!SwitchesOn())
        return false;
    framework::TOrvoGpuLibrary& library = SkyGpuLibrary();
    return library.Kind() != framework::TOrvoGpuKind::ogkNone && BoundRender() != nullptr;
}

std::string SkyGpuStatusText()
{
    if (!SwitchesOn())
        return "CPU (GPU off in the settings)";
    return SkyGpuLibrary().Status();
}

bool ShouldUseGpu(int32_t mode, double work)
{
    if (mode < 0 || mode >= SkyGpuModes)
        return false;
    if (SkyGpuForce)
        return SkyGpuAvailable();
    // The negated comparison also turns away a NaN work. SkyGpuAvailable locks the module itself
    // and must run before the lock below.
    if (!(work >= SkyGpuMinWork) || !SkyGpuAvailable())
        return false;
    TSkyGpuModule& m = Module();
    std::lock_guard<std::mutex> hold(m.lock);
    const TSkyGpuTiming& t = m.timing[size_t(mode)];
    // A CPU figure of 0 keeps the frame on the CPU so that it gets measured; the next qualifying
    // frame finds no GPU figure and goes to the GPU.
    if (t.Failed || t.CpuMsPerWork == 0.0)
        return false;
    if (t.GpuMsPerWork == 0.0)
        return true;
    return t.GpuMsPerWork < t.CpuMsPerWork;
}

bool GpuRenderStars(int32_t width, int32_t height, std::vector<float>& image, int32_t starCount, const double* stars,
                    int32_t mode, const double* kernelCells, double twoSigma2, double alpha2, double beta,
                    double radius, double kernelStep, int32_t kernelSize)
{
    if (width <= 0 || height <= 0 || image.size() < size_t(width) * size_t(height) || starCount < 0)
        return false;
    if (!SkyGpuAvailable())
        return false;
    const TKssRenderStars render = BoundRender();
    int32_t result = -1;
    {
        framework::TGpuFpuGuard guard;
        try
        {
            // The library takes kernelSize straight after kernelCells, while this function takes
            // it last.
            result = render(width, height, image.data(), starCount, stars, mode, kernelCells, kernelSize, twoSigma2,
                            alpha2, beta, radius, kernelStep);
        }
        catch (...)
        {
            result = -1; // a library that raises counts as a failed call
        }
    }
    if (result != 0 && mode >= 0 && mode < SkyGpuModes)
    {
        TSkyGpuModule& m = Module();
        std::lock_guard<std::mutex> hold(m.lock);
        m.timing[size_t(mode)].Failed = true;
    }
    return result == 0;
}

void RecordGpuTiming(int32_t mode, bool onGpu, double work, double ms)
{
    if (mode < 0 || mode >= SkyGpuModes || !(work >= SkyGpuMinWork))
        return;
    {
        TSkyGpuModule& m = Module();
        std::lock_guard<std::mutex> hold(m.lock);
        TSkyGpuTiming& t = m.timing[size_t(mode)];
        // The floor keeps a measured 0 ms from being stored as 0, which would read as not
        // measured.
        const double perWork = std::max(ms / work, 1e-12);
        if (onGpu)
            t.GpuMsPerWork = perWork;
        else if (t.CpuMsPerWork == 0.0)
            t.CpuMsPerWork = perWork; // the first CPU measurement stays in force
    }
    if (framework::GpuTraceEnabled())
        framework::WriteGpuTraceLine(
            platform::Format("OrvoSkyGpu psf %d: %s %.1f ms (work %.3g)", {mode, onGpu ? "GPU" : "CPU", ms, work}));
}

TSkyGpuTiming SkyGpuTimingOf(int32_t mode)
{
    TSkyGpuModule& m = Module();
    std::lock_guard<std::mutex> hold(m.lock);
    return mode >= 0 && mode < SkyGpuModes ? m.timing[size_t(mode)] : TSkyGpuTiming{};
}

void ResetSkyGpuTiming()
{
    TSkyGpuModule& m = Module();
    std::lock_guard<std::mutex> hold(m.lock);
    // This also clears the Failed marks, so modes that were given up may try the GPU again.
    m.timing = {};
}

} // namespace capture
