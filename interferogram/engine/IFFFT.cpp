#include "interferogram/engine/IFFFT.h"

#include "framework/image/shared/OrvoTypes.h"
#include "framework/runtime/OrvoFftw.h"
#include "framework/runtime/OrvoGpu.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <system_error>
#include <thread>

namespace interferogram
{

std::atomic<bool> UseFFTW{true};
std::atomic<bool> UseGPU{true};
std::atomic<int32_t> GPUMinPixels{65536};
std::atomic<double> ProjectSkipRatio{1.5};
std::atomic<int32_t> FFTThreadLimit{0};
std::string WisdomFileOverride;

namespace
{

constexpr const char* kWisdomFile = "fftw-wisdom.txt";
// Arrays below this many elements never start threads.
constexpr int64_t kThreadedMinPixels = 16384;

using framework::kFftwMeasure;
using framework::TFftwPlan;

struct TPlanEntry
{
    int32_t Width;
    int32_t Height;
    int32_t Threads;
    TFftwPlan Forward;
    TFftwPlan Backward;
};

// The service's part of FFTW: its plan caches and wisdom file. The binding itself (libraries,
// entry points, the planner lock) is framework::Fftw(); the cache lock below is taken before the
// planner lock, never after it. The plans are destroyed when the module is finalised.
struct TFftwModule
{
    std::mutex lock;
    std::atomic<bool> initialised{false};
    bool ok = false;
    bool threadsOk = false;
    std::vector<TPlanEntry> cache;
    std::vector<TPlanEntry> lineCache;     // line plans (Height 1, one thread)
    std::vector<TPlanEntry> realLineCache; // real line plans: Forward r2c, Backward c2r

    ~TFftwModule()
    {
        // ReleaseFFTWPlans
        std::lock_guard<std::mutex> hold(lock);
        if (ok)
        {
            framework::TGpuFpuGuard guard;
            for (const auto* list : {&cache, &lineCache, &realLineCache})
                for (const auto& e : *list)
                {
                    framework::Fftw().DestroyPlan(e.Forward);
                    framework::Fftw().DestroyPlan(e.Backward);
                }
        }
        cache.clear();
        lineCache.clear();
        realLineCache.clear();
        WisdomFileOverride.clear();
    }
};

TFftwModule& Fftw()
{
    static TFftwModule module;
    return module;
}

struct TShapeTable
{
    std::mutex lock;
    std::vector<TFFTShapeTiming> entries;
};

TShapeTable& Shapes()
{
    static TShapeTable table;
    return table;
}

// Runs under the shape-table lock.
TFFTShapeTiming& ShapeEntry(int32_t width, int32_t height, bool inverse)
{
    auto& entries = Shapes().entries;
    for (auto& e : entries)
        if (e.Width == width && e.Height == height && e.Inverse == inverse)
            return e;
    TFFTShapeTiming e;
    e.Width = width;
    e.Height = height;
    e.Inverse = inverse;
    entries.push_back(e);
    return entries.back();
}

// Runs under the FFTW lock. An unusable configuration folder only means no wisdom.
std::string WisdomFileNameLocked()
{
    if (!WisdomFileOverride.empty())
        return WisdomFileOverride;
    try
    {
        const std::string path = framework::ProgramDataDir("") + kWisdomFile;
        framework::CopyLegacyFile(path, {framework::ProgramDir() + kWisdomFile});
        return path;
    }
    catch (const std::exception&)
    {
        return "";
    }
}

void LoadFFTW()
{
    TFftwModule& m = Fftw();
    if (m.initialised.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> hold(m.lock);
    if (m.initialised.load(std::memory_order_relaxed))
        return;

    framework::TFftwBinding& fftw = framework::Fftw();
    m.ok = fftw.Available();
    m.threadsOk = m.ok && fftw.ThreadsAvailable();
    if (m.ok && fftw.HasWisdomFiles())
    {
        const std::string wisdom = WisdomFileNameLocked();
        if (!wisdom.empty() && platform::FileExists(wisdom))
            fftw.ImportWisdomFromFile(wisdom); // a damaged file only costs planning time
    }
    m.initialised.store(true, std::memory_order_release);
}

// Runs under the FFTW lock. The wisdom text is collected in memory and replaces the old file as
// a whole, so that another program of the suite loading FFTW at that moment never reads half a
// file and a failed write leaves the old one. Failures are ignored: they only cost planning time
// on the next start.
void ExportWisdomLocked()
{
    const std::string wisdom = WisdomFileNameLocked();
    if (wisdom.empty())
        return;
    const std::string text = framework::Fftw().ExportWisdomToString();
    if (!text.empty())
        platform::ReplaceFileContents(wisdom, text);
}

// Keeps a pair of plans just made in `cache` (and the wisdom learnt for them), or destroys the
// one that was made when FFTW could not plan both; the caller holds the module's lock.
bool KeepPlans(std::vector<TPlanEntry>& cache, const TPlanEntry& entry)
{
    if (!entry.Forward || !entry.Backward)
    {
        framework::Fftw().DestroyPlan(entry.Forward);
        framework::Fftw().DestroyPlan(entry.Backward);
        return false;
    }
    if (framework::Fftw().HasWisdomStrings())
        ExportWisdomLocked();
    cache.push_back(entry);
    return true;
}

bool FFTWPlanFor(int32_t width, int32_t height, int32_t threads, TFftwPlan& forward, TFftwPlan& backward)
{
    TFftwModule& m = Fftw();
    std::lock_guard<std::mutex> hold(m.lock);
    for (const auto& e : m.cache)
        if (e.Width == width && e.Height == height && e.Threads == threads)
        {
            forward = e.Forward;
            backward = e.Backward;
            return true;
        }

    framework::TFftwBinding& fftw = framework::Fftw();
    framework::TGpuFpuGuard guard;
    auto* scratch = static_cast<double*>(fftw.Malloc(size_t(width) * size_t(height) * 16));
    if (!scratch)
        return false;
    forward = fftw.PlanDft2D(height, width, scratch, scratch, -1, kFftwMeasure, threads);
    backward = fftw.PlanDft2D(height, width, scratch, scratch, +1, kFftwMeasure, threads);
    fftw.Free(scratch);
    return KeepPlans(m.cache, {width, height, threads, forward, backward});
}

// The single-threaded plan pair of lines of n elements; false when FFTW cannot plan it. The
// threads of a line pass are the caller's: each runs the plan on its own line.
bool FFTWLinePlanFor(int32_t n, TFftwPlan& forward, TFftwPlan& backward)
{
    TFftwModule& m = Fftw();
    std::lock_guard<std::mutex> hold(m.lock);
    framework::TFftwBinding& fftw = framework::Fftw();
    if (!fftw.HasDft1D())
        return false;
    for (const auto& e : m.lineCache)
        if (e.Width == n)
        {
            forward = e.Forward;
            backward = e.Backward;
            return true;
        }

    framework::TGpuFpuGuard guard;
    auto* scratch = static_cast<double*>(fftw.Malloc(size_t(n) * 16));
    if (!scratch)
        return false;
    forward = fftw.PlanDft1D(n, scratch, scratch, -1, kFftwMeasure, 1);
    backward = fftw.PlanDft1D(n, scratch, scratch, +1, kFftwMeasure, 1);
    fftw.Free(scratch);
    return KeepPlans(m.lineCache, {n, 1, 1, forward, backward});
}

// The single-threaded real line plans of n samples (r2c forward, c2r backward, out of place:
// n doubles and n / 2 + 1 complex elements); false when FFTW cannot plan them.
bool FFTWRealLinePlanFor(int32_t n, TFftwPlan& forward, TFftwPlan& backward)
{
    TFftwModule& m = Fftw();
    std::lock_guard<std::mutex> hold(m.lock);
    framework::TFftwBinding& fftw = framework::Fftw();
    if (!fftw.HasRealDft1D())
        return false;
    for (const auto& e : m.realLineCache)
        if (e.Width == n)
        {
            forward = e.Forward;
            backward = e.Backward;
            return true;
        }

    framework::TGpuFpuGuard guard;
    auto* real = static_cast<double*>(fftw.Malloc(size_t(n) * 8));
    auto* half = static_cast<double*>(fftw.Malloc((size_t(n) / 2 + 1) * 16));
    if (!real || !half)
    {
        fftw.Free(real);
        fftw.Free(half);
        return false;
    }
    forward = fftw.PlanDftR2C1D(n, real, half, kFftwMeasure);
    backward = fftw.PlanDftC2R1D(n, half, real, kFftwMeasure);
    fftw.Free(real);
    fftw.Free(half);
    return KeepPlans(m.realLineCache, {n, 1, 1, forward, backward});
}

// The scaling of an inverse transform is memory-bound: one thread would make it a large part of
// the time of a transform that FFTW runs on several. A band is never shorter than kMinBand
// elements, below which starting a thread costs more than it saves.
constexpr size_t kMinBand = 65536;

bool FFTWTransform2D(TComplexImage& c, bool inverse, int32_t threads)
{
    const int32_t w = c.Width(), h = c.Height();
    TFftwPlan forward = nullptr, backward = nullptr;
    if (!FFTWPlanFor(w, h, threads, forward, backward))
        return false;
    double* data = c.Doubles();
    {
        framework::TGpuFpuGuard guard;
        framework::Fftw().ExecuteDft(inverse ? backward : forward, data, data);
    }
    if (inverse)
    {
        const double s = 1.0 / (double(w) * double(h));
        ParallelRanges(2 * c.Size(), threads, kMinBand,
                       [=](size_t begin, size_t end)
                       {
                           for (size_t i = begin; i < end; ++i)
                               data[i] *= s;
                       });
    }
    return true;
}

bool ValidShape(const TComplexImage& c)
{
    return !c.Empty();
}

bool RunGpuFft(int32_t w, int32_t h, bool inverse, double* data)
{
    std::string errorText; // not shown: a failure only moves the shape to the CPU
    return framework::GpuFft2D(w, h, inverse, data, errorText);
}

std::string ShapeText(int32_t w, int32_t h)
{
    return std::to_string(w) + " x " + std::to_string(h);
}

} // namespace

// --- array helpers ---------------------------------------------------------------------------

void ComplexImageCreate(TComplexImage& c, int32_t width, int32_t height)
{
    c.Assign(height, width);
}

void EmbedRealImage(TComplexImage& c, const TDoubleImage& src, int32_t width, int32_t height, int32_t offsetX,
                    int32_t offsetY)
{
    ComplexImageCreate(c, width, height);
    const int32_t y0 = std::max(0, -offsetY), y1 = std::min(src.Height(), height - offsetY);
    const int32_t x0 = std::max(0, -offsetX), x1 = std::min(src.Width(), width - offsetX);
    for (int32_t y = y0; y < y1; ++y)
    {
        TComplex* target = c[y + offsetY] + offsetX;
        const double* source = src[y];
        for (int32_t x = x0; x < x1; ++x)
            target[x] = TComplex(source[x], 0.0);
    }
}

void CopyComplexImage(TComplexImage& dest, const TComplexImage& src)
{
    dest = src.Clone();
}

void ComplexFromPlanes(TComplexImage& c, const TDoubleImage& re, const TDoubleImage& im)
{
    const bool noIm = im.Empty();
    if (!noIm && (im.Width() != re.Width() || im.Height() != re.Height()))
    {
        c.Clear();
        return;
    }
    c.Assign(re.Height(), re.Width());
    const double* r = re.Data();
    const double* i = noIm ? nullptr : im.Data();
    TComplex* out = c.Data();
    for (size_t k = 0, n = c.Size(); k < n; ++k)
        out[k] = TComplex(r[k], i ? i[k] : 0.0);
}

void PlanesFromComplex(const TComplexImage& c, TDoubleImage& re, TDoubleImage& im)
{
    re.Assign(c.Height(), c.Width());
    im.Assign(c.Height(), c.Width());
    const TComplex* in = c.Data();
    double* r = re.Data();
    double* i = im.Data();
    for (size_t k = 0, n = c.Size(); k < n; ++k)
    {
        r[k] = in[k].real();
        i[k] = in[k].imag();
    }
}

void RealPlane(const TComplexImage& c, TDoubleImage& re)
{
    re.Assign(c.Height(), c.Width());
    const TComplex* in = c.Data();
    double* r = re.Data();
    for (size_t k = 0, n = c.Size(); k < n; ++k)
        r[k] = in[k].real();
}

namespace
{

template <class T> void ShiftArray(T& m)
{
    const int32_t h = m.Height(), w = m.Width();
    if (h == 0 || w == 0)
        return;
    T shifted(h, w);
    for (int32_t y = 0; y < h; ++y)
    {
        auto* target = shifted[(y + h / 2) % h];
        const auto* source = m[y];
        const int32_t split = w - w / 2; // source columns [0, split) go to [w / 2, w)
        std::copy(source, source + split, target + w / 2);
        std::copy(source + split, source + w, target);
    }
    m = std::move(shifted);
}

} // namespace

void ShiftQuadrants(TDoubleImage& m)
{
    ShiftArray(m);
}

void ShiftComplexQuadrants(TComplexImage& c)
{
    ShiftArray(c);
}

void PowerSpectrum(TDoubleImage& p, const TComplexImage& c)
{
    const int32_t h = c.Height(), w = c.Width();
    p.Assign(h, w, 0.0);
    const TComplex* in = c.Data();
    double* out = p.Data();
    for (size_t k = 0, n = c.Size(); k < n; ++k)
        out[k] = in[k].real() * in[k].real() + in[k].imag() * in[k].imag();
}

void ParallelRanges(size_t n, int32_t threads, size_t minBand, const std::function<void(size_t, size_t)>& fn)
{
    if (threads <= 0)
        threads = EngineThreads();
    const size_t bands = std::min(size_t(std::max(threads, 1)), std::max(n / std::max<size_t>(minBand, 1), size_t(1)));
    if (bands <= 1)
    {
        fn(size_t(0), n);
        return;
    }
    const size_t band = (n + bands - 1) / bands;
    platform::ParallelChunks(0, int64_t(n) - 1, int64_t(band), int32_t((n + band - 1) / band),
                             [&](int64_t lo, int64_t hi) { fn(size_t(lo), size_t(hi) + 1); });
}

void RunSideBySide(const std::function<void()>& a, const std::function<void()>& b)
{
    platform::RunSideBySide(a, b, EngineThreads());
}

// --- size rules ------------------------------------------------------------------------------

int32_t CeilPowerOfTwo(int32_t n)
{
    if (n > (int32_t(1) << 30))
        throw EIFFFTError("no power of two >= " + std::to_string(n) + " fits a 32-bit size");
    int32_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

bool IsPowerOfTwo(int32_t n)
{
    return n >= 1 && (n & (n - 1)) == 0;
}

int32_t GoodFFTSize(int32_t n)
{
    int32_t p = CeilPowerOfTwo(n);
    if (!UseFFTW || !FFTWAvailable() || n <= 64)
        return p;
    for (int64_t b = 1; 4 * b <= p; b *= 2)
        for (int64_t m = 4; m <= 7; ++m)
            if (b * m >= n && b * m < p)
                p = int32_t(b * m);
    return p;
}

int32_t DefaultFFTThreads()
{
    static const int32_t threads = platform::ProcessorCountIn(1, 16);
    return threads;
}

int32_t EngineThreads()
{
    return platform::ThreadBudget(FFTThreadLimit > 0 ? FFTThreadLimit.load() : DefaultFFTThreads());
}

int32_t EffectiveFFTThreads(int32_t width, int32_t height, int32_t threads)
{
    if (threads <= 0)
        threads = EngineThreads();
    if (int64_t(width) * height < kThreadedMinPixels)
        threads = 1;
    return threads;
}

// --- transforms ------------------------------------------------------------------------------

bool FFTWAvailable()
{
    LoadFFTW();
    return Fftw().ok;
}

bool TryComplexFFT2D(TComplexImage& c, bool inverse, int32_t threads)
{
    if (!ValidShape(c))
        return false;
    const int32_t w = c.Width(), h = c.Height();
    threads = EffectiveFFTThreads(w, h, threads);
    if (UseGPU && int64_t(w) * h >= GPUMinPixels)
        return TimedGpuFFT2D(c, inverse, threads);
    return CpuComplexFFT2D(c, inverse, threads);
}

void ComplexFFT2D(TComplexImage& c, bool inverse)
{
    if (!TryComplexFFT2D(c, inverse, 0))
        throw EIFFFTError("FFT of " + ShapeText(c.Width(), c.Height()) + " failed");
}

bool CpuComplexFFT2D(TComplexImage& c, bool inverse, int32_t threads)
{
    if (!ValidShape(c))
        return false;
    const int32_t w = c.Width(), h = c.Height();
    threads = std::max(threads, 1);
    if (UseFFTW && FFTWAvailable() && FFTWTransform2D(c, inverse, threads))
        return true;
    if (!IsPowerOfTwo(w) || !IsPowerOfTwo(h))
        return false;
    RunFFTPass(c, false, inverse, std::min(threads, h));
    RunFFTPass(c, true, inverse, std::min(threads, w));
    return true;
}

std::string FFTBackendText()
{
    std::string text;
    if (UseGPU && framework::GpuFftAvailable())
        text = framework::GpuStatusText() + " (large arrays), ";
    if (UseFFTW && FFTWAvailable())
        text += std::string("FFTW 3 (") + framework::kFftwLibraryName + ")" + (Fftw().threadsOk ? ", threads" : "");
    else
        text += "own radix-2 FFT";
    return text;
}

std::string FFTWisdomFileName()
{
    std::lock_guard<std::mutex> hold(Fftw().lock);
    return WisdomFileNameLocked();
}

std::vector<TPlanKey> FFTWPlanCacheKeys()
{
    TFftwModule& m = Fftw();
    std::lock_guard<std::mutex> hold(m.lock);
    std::vector<TPlanKey> keys;
    for (const auto& e : m.cache)
        keys.push_back({e.Width, e.Height, e.Threads});
    return keys;
}

// --- built-in transform ----------------------------------------------------------------------

namespace
{

// The line transform over elements re[i·Stride], im[i·Stride]: Stride 1 for two separate arrays,
// 2 for interleaved complex elements. The arithmetic is the same for both.
template <size_t Stride> void RadixTwoLine(double* re, double* im, int32_t high, bool inverse)
{
    const int32_t n = high + 1;
    if (n < 2)
        return;
    if (!IsPowerOfTwo(n))
        throw platform::Exception("line length " + std::to_string(n) + " is not a power of two");

    for (int32_t i = 0, j = 0; i < n - 1; ++i)
    {
        if (i < j)
        {
            std::swap(re[i * Stride], re[j * Stride]);
            std::swap(im[i * Stride], im[j * Stride]);
        }
        int32_t m = n / 2;
        while (m >= 1 && m <= j)
        {
            j -= m;
            m /= 2;
        }
        j += m;
    }

    for (int32_t half = 1; half < n; half *= 2)
    {
        const double theta = (inverse ? std::numbers::pi : -std::numbers::pi) / half;
        const double c = std::cos(theta), s = std::sin(theta);
        for (int32_t k = 0; k < n; k += 2 * half)
        {
            double wr = 1.0, wi = 0.0;
            for (int32_t j = 0; j < half; ++j)
            {
                const int32_t a = k + j, b = k + j + half;
                const double tr = re[b * Stride] * wr - im[b * Stride] * wi;
                const double ti = re[b * Stride] * wi + im[b * Stride] * wr;
                re[b * Stride] = re[a * Stride] - tr;
                im[b * Stride] = im[a * Stride] - ti;
                re[a * Stride] += tr;
                im[a * Stride] += ti;
                // Recomputing the twiddle every 64 steps bounds the drift of the recurrence.
                if (j % 64 == 63)
                {
                    wr = std::cos((j + 1) * theta);
                    wi = std::sin((j + 1) * theta);
                }
                else
                {
                    const double t = wr * c - wi * s;
                    wi = wr * s + wi * c;
                    wr = t;
                }
            }
        }
    }

    if (inverse)
    {
        const double scale = 1.0 / n;
        for (int32_t i = 0; i < n; ++i)
        {
            re[i * Stride] *= scale;
            im[i * Stride] *= scale;
        }
    }
}

} // namespace

void RadixTwoFFT1D(double* re, double* im, int32_t high, bool inverse)
{
    RadixTwoLine<1>(re, im, high, inverse);
}

void RadixTwoFFT1D(TComplex* line, int32_t high, bool inverse)
{
    double* d = reinterpret_cast<double*>(line);
    RadixTwoLine<2>(d, d + 1, high, inverse);
}

void FFTWorkerPass(TComplexImage& c, bool columns, bool inverse, int32_t start, int32_t step)
{
    const int32_t h = c.Height(), w = c.Width();
    if (!columns)
    {
        for (int32_t r = start; r < h; r += step)
            RadixTwoFFT1D(c[r], w - 1, inverse);
        return;
    }
    std::vector<TComplex> line(static_cast<size_t>(h));
    for (int32_t col = start; col < w; col += step)
    {
        for (int32_t y = 0; y < h; ++y)
            line[y] = c[y][col];
        RadixTwoFFT1D(line.data(), h - 1, inverse);
        for (int32_t y = 0; y < h; ++y)
            c[y][col] = line[y];
    }
}

namespace
{

// The message of a pass worker's failure.
std::string FailureText(const std::exception_ptr& failure)
{
    try
    {
        std::rethrow_exception(failure);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "error in an FFT thread";
    }
}

} // namespace

void RunFFTPass(TComplexImage& c, bool columns, bool inverse, int32_t count)
{
    if (count <= 1)
    {
        FFTWorkerPass(c, columns, inverse, 0, 1);
        return;
    }
    // Worker i takes lines i, i + count, ...; each one runs to its end, and the failure of the
    // lowest-numbered failing worker is the one raised.
    std::vector<std::exception_ptr> failures(static_cast<size_t>(count));
    platform::ParallelChunks(0, count - 1, 1, count,
                             [&](int64_t i, int64_t)
                             {
                                 try
                                 {
                                     FFTWorkerPass(c, columns, inverse, int32_t(i), count);
                                 }
                                 catch (...)
                                 {
                                     failures[size_t(i)] = std::current_exception();
                                 }
                             });
    for (const std::exception_ptr& failure : failures)
        if (failure)
            throw platform::Exception("FFT: " + FailureText(failure));
}

// --- GPU route -------------------------------------------------------------------------------

int32_t GetShapeState(int32_t width, int32_t height, bool inverse)
{
    std::lock_guard<std::mutex> hold(Shapes().lock);
    return ShapeEntry(width, height, inverse).State;
}

void SetShapeState(int32_t width, int32_t height, bool inverse, int32_t state)
{
    std::lock_guard<std::mutex> hold(Shapes().lock);
    ShapeEntry(width, height, inverse).State = state;
}

double GetShapeRatio(int32_t width, int32_t height, bool inverse)
{
    std::lock_guard<std::mutex> hold(Shapes().lock);
    return ShapeEntry(width, height, inverse).Ratio;
}

void SetShapeRatio(int32_t width, int32_t height, bool inverse, double ratio)
{
    std::lock_guard<std::mutex> hold(Shapes().lock);
    ShapeEntry(width, height, inverse).Ratio = ratio;
}

void PackGpuBuffer(const TComplexImage& c, TGpuBuffer& b)
{
    b.assign(c.Doubles(), c.Doubles() + 2 * c.Size());
}

void UnpackGpuBuffer(const TGpuBuffer& b, TComplexImage& c)
{
    const size_t n = std::min(2 * c.Size(), b.size());
    std::copy(b.data(), b.data() + n, c.Doubles());
}

bool TimedGpuFFT2D(TComplexImage& c, bool inverse, int32_t threads)
{
    if (!ValidShape(c))
        return false;
    const int32_t w = c.Width(), h = c.Height();
    if (!framework::GpuFftAvailable() || !framework::GpuFftSupported(w) || !framework::GpuFftSupported(h))
        return CpuComplexFFT2D(c, inverse, threads);

    TGpuBuffer buffer;
    switch (GetShapeState(w, h, inverse))
    {
    case 0: // warm-up: both routes; the CPU result is kept unless only the GPU could do it
    {
        PackGpuBuffer(c, buffer);
        const bool gpuOk = RunGpuFft(w, h, inverse, buffer.data());
        const bool cpuOk = CpuComplexFFT2D(c, inverse, threads);
        if (gpuOk && !cpuOk)
        {
            UnpackGpuBuffer(buffer, c);
            SetShapeState(w, h, inverse, 2);
            return true;
        }
        SetShapeState(w, h, inverse, gpuOk ? 1 : 3);
        return cpuOk;
    }
    case 2: // the array itself is the library's buffer
        if (RunGpuFft(w, h, inverse, c.Doubles()))
            return true;
        SetShapeState(w, h, inverse, 3);
        return CpuComplexFFT2D(c, inverse, threads);
    case 3:
        return CpuComplexFFT2D(c, inverse, threads);
    default: // 1: both routes timed; the faster one is fixed for the process
    {
        PackGpuBuffer(c, buffer);
        double t0 = framework::MsSinceStart();
        const bool gpuOk = RunGpuFft(w, h, inverse, buffer.data());
        const double tGpu = framework::MsSinceStart() - t0;
        t0 = framework::MsSinceStart();
        const bool cpuOk = CpuComplexFFT2D(c, inverse, threads);
        const double tCpu = framework::MsSinceStart() - t0;
        const int32_t state = (gpuOk && cpuOk && tGpu < tCpu) ? 2 : 3;
        SetShapeState(w, h, inverse, state);
        if (gpuOk && cpuOk)
            SetShapeRatio(w, h, inverse, tGpu / std::max(tCpu, 0.01));
        if (framework::GpuTraceEnabled())
            framework::WriteGpuTraceLine("IFFFT " + ShapeText(w, h) + (inverse ? " inverse" : "") + ": GPU " +
                                         platform::FormatFixed(tGpu, 1) + " ms, CPU " + platform::FormatFixed(tCpu, 1) +
                                         " ms -> " + (state == 2 ? "GPU" : "CPU"));
        return cpuOk;
    }
    }
}

// --- band-limited projection -----------------------------------------------------------------

void CpuBandLimitedProject(TComplexImage& c, const TDoubleImage& weights, const TComplexImage& known,
                           const TByteMask& mask, int32_t iterations, int32_t flags)
{
    if (iterations <= 0)
        return;
    const int32_t h = c.Height(), w = c.Width();
    if (weights.Height() < h || weights.Width() < w)
        throw EIFFFTError("band-limited projection: weights of " + ShapeText(weights.Width(), weights.Height()) +
                          " do not cover the field of " + ShapeText(w, h));
    // The mask never reaches outside the field or the known samples.
    const int32_t mh = std::min({mask.Height(), h, known.Height()});
    const int32_t mw = std::min({mask.Width(), w, known.Width()});
    // The passes between the transforms read and write the whole field: spread over the
    // transform's threads, in bands of rows.
    const int32_t threads = EffectiveFFTThreads(w, h, 0);
    const size_t minRows = std::max<size_t>(1, kMinBand / size_t(std::max(w, 1)));
    for (int32_t i = 1; i <= iterations; ++i)
    {
        ComplexFFT2D(c, false);
        ParallelRanges(size_t(h), threads, minRows,
                       [&](size_t y0, size_t y1)
                       {
                           for (size_t y = y0; y < y1; ++y)
                           {
                               const double* wr = weights[int32_t(y)];
                               double* row = reinterpret_cast<double*>(c[int32_t(y)]);
                               for (int32_t x = 0; x < w; ++x)
                               {
                                   row[2 * x] *= wr[x];
                                   row[2 * x + 1] *= wr[x];
                               }
                           }
                       });
        ComplexFFT2D(c, true);
        if ((flags & 2) && i == iterations)
            break;
        ParallelRanges(size_t(h), threads, minRows,
                       [&](size_t y0, size_t y1)
                       {
                           for (int32_t y = int32_t(y0); y < int32_t(y1); ++y)
                           {
                               TComplex* row = c[y];
                               if (flags & 1)
                               {
                                   double* d = reinterpret_cast<double*>(row);
                                   for (int32_t x = 0; x < w; ++x)
                                       d[2 * x + 1] = 0.0;
                               }
                               if (y >= mh)
                                   continue;
                               const uint8_t* m = mask[y];
                               const TComplex* k = known[y];
                               for (int32_t x = 0; x < mw; ++x)
                                   if (m[x] != 0)
                                       row[x] = k[x];
                           }
                       });
    }
}

namespace
{

// Line transforms of one length: FFTW's line plans, else the built-in radix-2 transform (powers
// of two only). The inverse is normalised by 1/n on both, so a row pass and a column pass give
// the 1/(W·H) of the 2-D inverse.
class TLineTransform
{
public:
    explicit TLineTransform(int32_t n) : n_(n)
    {
        if (UseFFTW && FFTWAvailable() && FFTWLinePlanFor(n, forward_, backward_))
            ok_ = true;
        else
        {
            forward_ = backward_ = nullptr;
            ok_ = IsPowerOfTwo(n);
        }
    }

    bool Ok() const { return ok_; }

    // Real lines (FFTW only): the forward transform of n real samples gives the elements 0 .. n/2
    // (the others are their conjugates), the inverse takes those and gives n real samples.
    bool PlanReal()
    {
        if (forward_ && FFTWRealLinePlanFor(n_, realForward_, realBackward_))
            return true;
        realForward_ = realBackward_ = nullptr;
        return false;
    }
    void RunRealForward(double* samples, TComplex* half) const
    {
        framework::Fftw().ExecuteR2C(realForward_, samples, reinterpret_cast<double*>(half));
    }
    // Destroys half.
    void RunRealInverse(TComplex* half, double* samples) const
    {
        framework::Fftw().ExecuteC2R(realBackward_, reinterpret_cast<double*>(half), samples);
        const double s = 1.0 / double(n_);
        for (int32_t i = 0; i < n_; ++i)
            samples[i] *= s;
    }

    // Call inside a TGpuFpuGuard (held once per band of lines, not per line).
    void Run(TComplex* line, bool inverse) const
    {
        if (!forward_)
        {
            RadixTwoFFT1D(line, n_ - 1, inverse);
            return;
        }
        auto* d = reinterpret_cast<double*>(line);
        framework::Fftw().ExecuteDft(inverse ? backward_ : forward_, d, d);
        if (inverse)
        {
            const double s = 1.0 / double(n_);
            for (int32_t i = 0; i < 2 * n_; ++i)
                d[i] *= s;
        }
    }

private:
    int32_t n_;
    TFftwPlan forward_ = nullptr;
    TFftwPlan backward_ = nullptr;
    TFftwPlan realForward_ = nullptr;
    TFftwPlan realBackward_ = nullptr;
    bool ok_ = false;
};

using TLine = std::vector<TComplex, TComplexAllocator<TComplex>>;

// One line buffer of n elements for each member of a team of the engine's threads that passes
// over the h rows of a corner (a member gets at least eight rows).
std::vector<TLine> TeamLines(int32_t n, int32_t h)
{
    const int32_t workers = std::clamp(EffectiveFFTThreads(n, n, 0), 1, std::max(1, h / 8));
    return std::vector<TLine>(size_t(workers), TLine(size_t(n)));
}

// The frequency rows and columns (natural order) where the weights are not zero.
void KeptFrequencies(const TDoubleImage& weights, std::vector<int32_t>& rows, std::vector<int32_t>& cols)
{
    const int32_t n = weights.Height(), w = weights.Width();
    std::vector<uint8_t> used(size_t(w), 0);
    rows.clear();
    cols.clear();
    for (int32_t v = 0; v < n; ++v)
    {
        bool any = false;
        const double* g = weights[v];
        for (int32_t u = 0; u < w; ++u)
            if (g[u] != 0.0)
            {
                any = true;
                used[size_t(u)] = 1;
            }
        if (any)
            rows.push_back(v);
    }
    for (int32_t u = 0; u < w; ++u)
        if (used[size_t(u)])
            cols.push_back(u);
}

} // namespace

namespace
{

// The filtered spectrum of the last iteration on the kept frequencies: Band[m][k] at row Rows[m]
// and column Cols[k] of the grid (zero elsewhere).
struct TKeptBand
{
    std::vector<int32_t> Rows, Cols;
    TComplexImage Band;
};

// The spectrum of `value` at the masked samples of the corner (h x w of the n x n grid), on the
// frequencies rows x cols alone: row transforms kept at the columns, then column transforms kept
// at the rows, rows and columns in bands over a team of the engine's threads.
template <class TValue>
bool ForwardOnBand(TComplexImage& band, int32_t n, const std::vector<int32_t>& rows, const std::vector<int32_t>& cols,
                   const TByteMask& mask, int32_t h, int32_t w, const TValue& value)
{
    const TLineTransform line(n);
    if (!line.Ok())
        return false;
    const auto nv = int32_t(rows.size()), nu = int32_t(cols.size());
    band.Assign(nv, nu);
    TComplexImage partial(h, nu);
    std::vector<TLine> lines = TeamLines(n, h);
    const auto workers = int32_t(lines.size());
    RunTeam(workers,
            [&](int32_t id, std::barrier<>& sync)
            {
                framework::TGpuFpuGuard guard;
                TLine& lb = lines[size_t(id)];
                for (int32_t y = int32_t(int64_t(h) * id / workers); y < int32_t(int64_t(h) * (id + 1) / workers); ++y)
                {
                    std::fill(lb.begin(), lb.end(), TComplex());
                    const uint8_t* mk = mask[y];
                    for (int32_t x = 0; x < w; ++x)
                        if (mk[x] != 0)
                            lb[size_t(x)] = value(y, x);
                    line.Run(lb.data(), false);
                    for (int32_t k = 0; k < nu; ++k)
                        partial[y][k] = lb[size_t(cols[size_t(k)])];
                }
                sync.arrive_and_wait();
                for (int32_t k = int32_t(int64_t(nu) * id / workers); k < int32_t(int64_t(nu) * (id + 1) / workers);
                     ++k)
                {
                    std::fill(lb.begin(), lb.end(), TComplex());
                    for (int32_t y = 0; y < h; ++y)
                        lb[size_t(y)] = partial[y][k];
                    line.Run(lb.data(), false);
                    for (int32_t m = 0; m < nv; ++m)
                        band[m][k] = lb[size_t(rows[size_t(m)])];
                }
            });
    return true;
}

// d modulo n, in 0 .. n - 1.
int32_t Wrap(int32_t d, int32_t n)
{
    return ((d % n) + n) % n;
}

// A frequency index of the n-point grid as a signed frequency.
int32_t SignedFrequency(int32_t i, int32_t n)
{
    return i <= n / 2 ? i : i - n;
}

// The iteration of ProjectCornerBand on the kept frequencies alone. The field of an iteration is
// the inverse of the band S, and the spectrum of its masked samples is S convolved with the
// spectrum M of the mask: S <- G (S + B - (M * S) / n^2), B the spectrum of the known samples.
// The convolution runs on a small grid of L x L frequencies (the band and its differences fit
// without wrapping), two transforms of that grid per iteration instead of the corner's rows and
// kept columns. False, with nothing done, when the band is too spread out for that to pay.
bool ConvolvedBandIterations(TComplexImage& result, TKeptBand& kept, const TDoubleImage& g, int32_t n,
                             const TComplexImage& known, const TByteMask& mask, int32_t h, int32_t w,
                             int32_t iterations)
{
    const std::vector<int32_t>& rows = kept.Rows;
    const std::vector<int32_t>& cols = kept.Cols;
    const auto nv = int32_t(rows.size()), nu = int32_t(cols.size());
    const auto span = [n](const std::vector<int32_t>& lines, int32_t& low)
    {
        low = SignedFrequency(lines.front(), n);
        int32_t high = low;
        for (const int32_t i : lines)
        {
            low = std::min(low, SignedFrequency(i, n));
            high = std::max(high, SignedFrequency(i, n));
        }
        return high - low + 1;
    };
    int32_t lowV = 0, lowU = 0;
    const int32_t spanV = span(rows, lowV), spanU = span(cols, lowU);
    const auto gridSize = [](int32_t length) { return GoodFFTSize(2 * length - 1); };
    const int32_t lv = gridSize(spanV), lu = gridSize(spanU);
    // Per iteration: two transforms of the small grid, against transforms of lines of n for the
    // rows of the corner and for the kept columns there and back.
    const double points = double(lv) * lu;
    if (2 * points * std::log2(points) >= (double(h) + 2.0 * nu) * n * std::log2(double(n)))
        return false;

    // The mask's spectrum at the differences of two kept frequencies, divided by n^2 (the inverse
    // transform's factor), as the kernel of the convolution on the small grid.
    std::vector<int32_t> diffRows, diffCols;
    for (int32_t d = -(spanV - 1); d <= spanV - 1; ++d)
        diffRows.push_back(Wrap(d, n));
    for (int32_t d = -(spanU - 1); d <= spanU - 1; ++d)
        diffCols.push_back(Wrap(d, n));
    TComplexImage maskSpectrum, b;
    if (!ForwardOnBand(maskSpectrum, n, diffRows, diffCols, mask, h, w,
                       [](int32_t, int32_t) { return TComplex(1.0); }) ||
        !ForwardOnBand(b, n, rows, cols, mask, h, w, [&known](int32_t y, int32_t x) { return known[y][x]; }))
        return false;
    const double scale = 1.0 / (double(n) * double(n));
    TComplexImage kernel(lv, lu);
    for (int32_t dv = -(spanV - 1); dv <= spanV - 1; ++dv)
        for (int32_t du = -(spanU - 1); du <= spanU - 1; ++du)
            kernel[Wrap(dv, lv)][Wrap(du, lu)] = maskSpectrum[dv + spanV - 1][du + spanU - 1] * scale;
    if (!TryComplexFFT2D(kernel, false, 1))
        return false;

    // The band's place on the small grid.
    std::vector<int32_t> rowAt(static_cast<size_t>(nv)), colAt(static_cast<size_t>(nu));
    for (int32_t m = 0; m < nv; ++m)
        rowAt[size_t(m)] = SignedFrequency(rows[size_t(m)], n) - lowV;
    for (int32_t k = 0; k < nu; ++k)
        colAt[size_t(k)] = SignedFrequency(cols[size_t(k)], n) - lowU;
    TComplexImage& band = kept.Band;
    band.Assign(nv, nu);
    TComplexImage update = b.Clone();
    TComplexImage grid(lv, lu);
    for (int32_t i = 1; i <= iterations; ++i)
    {
        for (int32_t m = 0; m < nv; ++m)
            for (int32_t k = 0; k < nu; ++k)
                band[m][k] = g[m][k] * (band[m][k] + update[m][k]);
        if (i == iterations)
            break;
        grid.Fill(TComplex());
        for (int32_t m = 0; m < nv; ++m)
            for (int32_t k = 0; k < nu; ++k)
                grid[rowAt[size_t(m)]][colAt[size_t(k)]] = band[m][k];
        if (!TryComplexFFT2D(grid, false, 1))
            return false;
        for (int32_t y = 0; y < lv; ++y)
            for (int32_t x = 0; x < lu; ++x)
                grid[y][x] *= kernel[y][x];
        if (!TryComplexFFT2D(grid, true, 1))
            return false;
        for (int32_t m = 0; m < nv; ++m)
            for (int32_t k = 0; k < nu; ++k)
                update[m][k] = b[m][k] - grid[rowAt[size_t(m)]][colAt[size_t(k)]];
    }
    return InverseOnCorner(result, n, rows, cols, band, h, w);
}

// The iteration of ProjectCornerBand. Real: the field is real (its imaginary part is dropped
// before the known samples are put back), as flag 1 of BandLimitedProject asks.
bool CornerBandIterations(TComplexImage& result, TKeptBand& kept, const TDoubleImage& weights,
                          const TComplexImage& known, const TByteMask& mask, int32_t iterations, bool real)
{
    const int32_t n = weights.Height();
    const int32_t h = std::min(known.Height(), mask.Height()), w = std::min(known.Width(), mask.Width());
    if (iterations <= 0 || n <= 0 || weights.Width() != n || h <= 0 || w <= 0 || h > n || w > n)
        return false;
    TLineTransform line(n);
    if (!line.Ok())
        return false;

    std::vector<int32_t>& rows = kept.Rows;
    std::vector<int32_t>& cols = kept.Cols;
    KeptFrequencies(weights, rows, cols);
    result.Assign(h, w);
    kept.Band.Clear();
    if (rows.empty())
        return true; // the weights keep nothing: the filtered field is zero
    const auto nv = int32_t(rows.size()), nu = int32_t(cols.size());
    // band: the filtered spectrum S on the kept rows and columns (the spectrum of the filtered
    // field, which is zero elsewhere); partial: the corner's rows transformed at the kept columns.
    TDoubleImage g(nv, nu, 0.0);
    for (int32_t m = 0; m < nv; ++m)
        for (int32_t k = 0; k < nu; ++k)
            g[m][k] = weights[rows[size_t(m)]][cols[size_t(k)]];
    if (!real && ConvolvedBandIterations(result, kept, g, n, known, mask, h, w, iterations))
        return true;
    kept.Band.Assign(nv, nu);
    TComplexImage& band = kept.Band;
    TComplexImage partial(h, nu);

    // One team of workers for the whole iteration, meeting at a barrier between the passes: a
    // pass is a few milliseconds, so starting threads per pass would cost as much as it saves.
    std::vector<TLine> lines = TeamLines(n, h);
    const auto workers = int32_t(lines.size());
    // A real field has real rows: they take the real line transforms, half the work of complex
    // ones (the kept columns above n/2 are the conjugates of those below).
    const bool realLines = real && line.PlanReal();
    std::vector<std::vector<double, TComplexAllocator<double>>> samples;
    if (realLines)
        for (int32_t k = 0; k < workers; ++k)
            samples.emplace_back(size_t(n));
    const int32_t halfLength = n / 2 + 1;
    const auto part = [](int32_t count, int32_t id, int32_t parts)
    {
        return std::pair<int32_t, int32_t>(int32_t(int64_t(count) * id / parts),
                                           int32_t(int64_t(count) * (id + 1) / parts));
    };
    // Row pass: the inverse rows of the last filtered spectrum give the filtered field on the
    // corner (unless first); then the next field differs from it only at the known samples, and
    // the rows of that difference are transformed (unless last).
    const auto rowPass = [&](TLine& lb, int32_t id, bool first, bool last)
    {
        const auto [y0, y1] = part(h, id, workers);
        for (int32_t y = y0; y < y1; ++y)
        {
            TComplex* z = result[y];
            if (realLines)
            {
                double* rb = samples[size_t(id)].data();
                if (!first)
                {
                    std::fill(lb.begin(), lb.begin() + halfLength, TComplex());
                    for (int32_t k = 0; k < nu; ++k)
                        if (cols[size_t(k)] < halfLength)
                            lb[size_t(cols[size_t(k)])] = partial[y][k];
                    line.RunRealInverse(lb.data(), rb);
                    for (int32_t x = 0; x < w; ++x)
                        z[x] = TComplex(rb[x]);
                }
                if (last)
                    continue;
                std::fill(rb, rb + n, 0.0);
                const uint8_t* mk = mask[y];
                const TComplex* kn = known[y];
                for (int32_t x = 0; x < w; ++x)
                    if (mk[x] != 0)
                        rb[x] = kn[x].real() - z[x].real();
                line.RunRealForward(rb, lb.data());
                for (int32_t k = 0; k < nu; ++k)
                {
                    const int32_t u = cols[size_t(k)];
                    partial[y][k] = u < halfLength ? lb[size_t(u)] : std::conj(lb[size_t(n - u)]);
                }
                continue;
            }
            if (!first)
            {
                std::fill(lb.begin(), lb.end(), TComplex());
                for (int32_t k = 0; k < nu; ++k)
                    lb[size_t(cols[size_t(k)])] = partial[y][k];
                line.Run(lb.data(), true);
                std::copy_n(lb.begin(), w, z);
            }
            if (last)
                continue;
            std::fill(lb.begin(), lb.end(), TComplex());
            const uint8_t* mk = mask[y];
            const TComplex* kn = known[y];
            for (int32_t x = 0; x < w; ++x)
                if (mk[x] != 0)
                    lb[size_t(x)] = real ? TComplex(kn[x].real() - z[x].real()) : kn[x] - z[x];
            line.Run(lb.data(), false);
            for (int32_t k = 0; k < nu; ++k)
                partial[y][k] = lb[size_t(cols[size_t(k)])];
        }
    };
    // Column pass: each kept column is transformed, filtered (S = G (S + update)) and transformed
    // back to the corner's rows.
    const auto columnPass = [&](TLine& lb, int32_t id)
    {
        const auto [k0, k1] = part(nu, id, workers);
        for (int32_t k = k0; k < k1; ++k)
        {
            std::fill(lb.begin(), lb.end(), TComplex());
            for (int32_t y = 0; y < h; ++y)
                lb[size_t(y)] = partial[y][k];
            line.Run(lb.data(), false);
            for (int32_t m = 0; m < nv; ++m)
                band[m][k] = g[m][k] * (band[m][k] + lb[size_t(rows[size_t(m)])]);
            std::fill(lb.begin(), lb.end(), TComplex());
            for (int32_t m = 0; m < nv; ++m)
                lb[size_t(rows[size_t(m)])] = band[m][k];
            line.Run(lb.data(), true);
            for (int32_t y = 0; y < h; ++y)
                partial[y][k] = lb[size_t(y)];
        }
    };
    RunTeam(workers,
            [&](int32_t id, std::barrier<>& sync)
            {
                framework::TGpuFpuGuard guard;
                TLine& lb = lines[size_t(id)];
                rowPass(lb, id, true, false);
                sync.arrive_and_wait();
                for (int32_t i = 1; i <= iterations; ++i)
                {
                    columnPass(lb, id);
                    sync.arrive_and_wait();
                    rowPass(lb, id, false, i == iterations);
                    sync.arrive_and_wait();
                }
            });
    return true;
}

} // namespace

bool InverseOnCorner(TComplexImage& result, int32_t n, const std::vector<int32_t>& rows,
                     const std::vector<int32_t>& cols, const TComplexImage& band, int32_t h, int32_t w)
{
    const auto nv = int32_t(rows.size()), nu = int32_t(cols.size());
    if (n <= 0 || h <= 0 || w <= 0 || h > n || w > n || band.Height() != nv || band.Width() != nu)
        return false;
    const auto inGrid = [n](int32_t i) { return i >= 0 && i < n; };
    if (!std::all_of(rows.begin(), rows.end(), inGrid) || !std::all_of(cols.begin(), cols.end(), inGrid))
        return false;
    const TLineTransform line(n);
    if (!line.Ok())
        return false;
    result.Assign(h, w);
    if (nv == 0 || nu == 0)
        return true;
    TComplexImage partial(h, nu);
    std::vector<TLine> lines = TeamLines(n, h);
    const auto workers = int32_t(lines.size());
    RunTeam(workers,
            [&](int32_t id, std::barrier<>& sync)
            {
                framework::TGpuFpuGuard guard;
                TLine& lb = lines[size_t(id)];
                // Columns: the kept rows of each kept column, back to the corner's rows.
                for (int32_t k = int32_t(int64_t(nu) * id / workers); k < int32_t(int64_t(nu) * (id + 1) / workers);
                     ++k)
                {
                    std::fill(lb.begin(), lb.end(), TComplex());
                    for (int32_t m = 0; m < nv; ++m)
                        lb[size_t(rows[size_t(m)])] += band[m][k];
                    line.Run(lb.data(), true);
                    for (int32_t y = 0; y < h; ++y)
                        partial[y][k] = lb[size_t(y)];
                }
                sync.arrive_and_wait();
                // Rows: the kept columns of each corner row, back to the corner's columns.
                for (int32_t y = int32_t(int64_t(h) * id / workers); y < int32_t(int64_t(h) * (id + 1) / workers); ++y)
                {
                    std::fill(lb.begin(), lb.end(), TComplex());
                    for (int32_t k = 0; k < nu; ++k)
                        lb[size_t(cols[size_t(k)])] += partial[y][k];
                    line.Run(lb.data(), true);
                    std::copy_n(lb.begin(), w, result[y]);
                }
            });
    return true;
}

bool ProjectCornerBand(TComplexImage& result, const TDoubleImage& weights, const TComplexImage& known,
                       const TByteMask& mask, int32_t iterations)
{
    TComplexImage filtered;
    TKeptBand kept;
    if (!CornerBandIterations(filtered, kept, weights, known, mask, iterations, false))
        return false;
    result = std::move(filtered);
    return true;
}

bool ProjectCornerBandSpectrum(TComplexImage& spectrum, const TDoubleImage& weights, const TComplexImage& known,
                               const TByteMask& mask, int32_t iterations)
{
    TComplexImage filtered;
    TKeptBand kept;
    if (!CornerBandIterations(filtered, kept, weights, known, mask, iterations, true))
        return false;
    // The final field is the (real) filtered field with the known samples put back: its spectrum
    // is the filtered spectrum plus the transform of the difference at the known samples. An
    // array of the grid's size passed in is reused (a fresh one costs more than the filling).
    const int32_t n = weights.Height(), h = filtered.Height(), w = filtered.Width();
    TComplexImage field = std::move(spectrum);
    if (field.Height() == n && field.Width() == n)
        field.Fill(TComplex());
    else
        field.Assign(n, n);
    for (int32_t y = 0; y < h; ++y)
    {
        const uint8_t* mk = mask[y];
        const TComplex* kn = known[y];
        const TComplex* z = filtered[y];
        TComplex* out = field[y];
        for (int32_t x = 0; x < w; ++x)
            if (mk[x] != 0)
                out[x] = kn[x].real() - z[x].real();
    }
    ComplexFFT2D(field, false);
    for (size_t m = 0; m < kept.Rows.size(); ++m)
        for (size_t k = 0; k < kept.Cols.size(); ++k)
            field[kept.Rows[m]][kept.Cols[k]] += kept.Band[int32_t(m)][int32_t(k)];
    spectrum = std::move(field);
    return true;
}

bool GpuBandLimitedProject(TComplexImage& c, const TDoubleImage& weights, const TComplexImage& known,
                           const TByteMask& mask, int32_t iterations, int32_t flags)
{
    const int32_t h = c.Height(), w = c.Width();
    if (!ValidShape(c) || weights.Height() < h || weights.Width() < w)
        return false;
    std::vector<double> weightsBuf(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        std::copy(weights[y], weights[y] + w, weightsBuf.begin() + size_t(y) * w);
    std::vector<double> knownBuf(2 * size_t(w) * size_t(h), 0.0);
    std::vector<uint8_t> maskBuf(size_t(w) * size_t(h), 0);
    const int32_t mh = std::min({mask.Height(), h, known.Height()});
    const int32_t mw = std::min({mask.Width(), w, known.Width()});
    for (int32_t y = 0; y < mh; ++y)
        for (int32_t x = 0; x < mw; ++x)
            if (mask[y][x] != 0)
            {
                const size_t i = size_t(y) * w + x;
                maskBuf[i] = 1;
                knownBuf[2 * i] = known.Re(y, x);
                knownBuf[2 * i + 1] = known.Im(y, x);
            }
    std::string errorText; // not shown: a failure only moves the shape to the CPU
    // The field is the library's buffer: it writes the field only when the projection succeeds.
    return framework::GpuFftProject(w, h, iterations, flags, c.Doubles(), weightsBuf.data(), knownBuf.data(),
                                    maskBuf.data(), errorText);
}

void BandLimitedProject(TComplexImage& c, const TDoubleImage& weights, const TComplexImage& known,
                        const TByteMask& mask, int32_t iterations, int32_t flags)
{
    if (iterations <= 0)
        return;
    const int32_t h = c.Height(), w = c.Width();
    // A field the CPU route cannot take (an empty one) is refused there, with its error.
    if (!UseGPU || !ValidShape(c) || int64_t(w) * h < GPUMinPixels || !framework::GpuProjectAvailable() ||
        !framework::GpuFftSupported(w) || !framework::GpuFftSupported(h))
    {
        CpuBandLimitedProject(c, weights, known, mask, iterations, flags);
        return;
    }

    int32_t p = GetShapeState(-w, h, false);
    if (p == 0 || p == 1)
    {
        // The projection waits until the plain transforms of its shape are decided.
        const int32_t f = GetShapeState(w, h, false);
        const double ratio = GetShapeRatio(w, h, false);
        if (f == 0 || f == 1)
        {
            if (p == 0)
            {
                CpuBandLimitedProject(c, weights, known, mask, iterations, flags);
                return;
            }
        }
        else if (f == 3 && ProjectSkipRatio > 0 && ratio >= ProjectSkipRatio)
        {
            SetShapeState(-w, h, false, 3);
            if (framework::GpuTraceEnabled())
                framework::WriteGpuTraceLine("IFFFT project " + ShapeText(w, h) + ": FFT GPU / CPU " +
                                             platform::FormatFixed(ratio, 2) + " -> CPU (not measured)");
            p = 3;
        }
    }

    switch (p)
    {
    case 0: // warm-up on a copy with one iteration; the CPU result is kept
    {
        TComplexImage copy;
        CopyComplexImage(copy, c);
        const bool ok = GpuBandLimitedProject(copy, weights, known, mask, 1, flags);
        CpuBandLimitedProject(c, weights, known, mask, iterations, flags);
        SetShapeState(-w, h, false, ok ? 1 : 3);
        return;
    }
    case 1: // timing: at most two GPU iterations, extrapolated to the full count
    {
        TComplexImage copy;
        CopyComplexImage(copy, c);
        const int32_t n = std::min(iterations, 2);
        double t0 = framework::MsSinceStart();
        const bool ok = GpuBandLimitedProject(copy, weights, known, mask, n, flags);
        const double tGpu = (framework::MsSinceStart() - t0) * iterations / n;
        t0 = framework::MsSinceStart();
        CpuBandLimitedProject(c, weights, known, mask, iterations, flags);
        const double tCpu = framework::MsSinceStart() - t0;
        const int32_t state = (ok && tGpu < tCpu) ? 2 : 3;
        SetShapeState(-w, h, false, state);
        if (framework::GpuTraceEnabled())
            framework::WriteGpuTraceLine("IFFFT project " + ShapeText(w, h) + " x " + std::to_string(iterations) +
                                         ": GPU " + platform::FormatFixed(tGpu, 1) + " ms, CPU " +
                                         platform::FormatFixed(tCpu, 1) + " ms -> " + (state == 2 ? "GPU" : "CPU"));
        return;
    }
    case 2:
        if (!GpuBandLimitedProject(c, weights, known, mask, iterations, flags))
        {
            SetShapeState(-w, h, false, 3);
            CpuBandLimitedProject(c, weights, known, mask, iterations, flags);
        }
        return;
    default:
        CpuBandLimitedProject(c, weights, known, mask, iterations, flags);
        return;
    }
}

} // namespace interferogram
