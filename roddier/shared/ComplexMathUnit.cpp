/*
 * Runs in-place complex Fourier transforms through FFTW, with a GPU route for square images when
 * the mode asks for it. Square and 1D transforms keep one size each, with its two plans and its
 * buffer, in a single state guarded by a lock that one thread may take repeatedly; another size
 * replaces the cached one. Measured planning overwrites the buffer it plans on, so the square
 * buffer is used in the order acquire, fill, execute, read, with a TFftwHold kept over the whole
 * sequence if other threads use the unit. Rectangular plans own their buffers and share only the
 * lock and the thread count. The FFTW routes for square and 1D data divide an inverse result by
 * its sample count, while rectangular plans leave it unscaled.
 */
#include "roddier/shared/ComplexMathUnit.h"

#include "framework/runtime/OrvoGpu.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

namespace roddier
{

namespace
{

using framework::Fftw;
using framework::kFftwMeasure;
using framework::TFftwPlan;

// Wisdom texts are a few kB per plan; a file far beyond that is not FFTW's.
constexpr uintmax_t kMaxWisdomBytes = 64u << 20;

// The cached plans of the unit, guarded by the unit lock.
struct TUnitState
{
    TFftwPlan SquareForward = nullptr;
    TFftwPlan SquareBackward = nullptr;
    PComplexSample SquareBuffer = nullptr;
    // Size of the cached square, 0 when nothing is cached. It is set last, after both plans and
    // the buffer exist, so a non-zero size means that all three can be used.
    int32_t SquareSize = 0;
    TFftwPlan LineForward = nullptr;
    TFftwPlan LineBackward = nullptr;
    PComplexSample LineBuffer = nullptr;
    int32_t LineLength = 0;
    // The count is built into a plan when it is made, so changing it requires dropping the cached
    // plans.
    int32_t Threads = 1;
    // The plans of the square buffer's windows (TFFTBufferWindow), by the count of transforms: the
    // columns' passes measured, the rows' estimated (their estimate is as fast as a measured plan,
    // and making it leaves the buffer as it is, so that it can be made while the buffer is full).
    std::map<int32_t, TFftwPlan> ColumnPasses;
    std::map<int32_t, TFftwPlan> RowPasses;

    // The maps are keyed by the transform count alone, not by the grid size. They must therefore
    // be emptied whenever the square buffer goes, or a later grid would find plans with the wrong
    // length and stride.
    void ReleaseWindows()
    {
        for (auto* passes : {&ColumnPasses, &RowPasses})
        {
            for (const auto& [count, plan] : *passes)
                Fftw().DestroyPlan(plan);
            passes->clear();
        }
    }
    void ReleaseSquare()
    {
        // Goes first because the window plans were made on the square buffer that is freed below.
        ReleaseWindows();
        Fftw().DestroyPlan(SquareForward);
        Fftw().DestroyPlan(SquareBackward);
        Fftw().Free(SquareBuffer);
        SquareForward = SquareBackward = nullptr;
        SquareBuffer = nullptr;
        SquareSize = 0;
    }
    void ReleaseLine()
    {
        Fftw().DestroyPlan(LineForward);
        Fftw().DestroyPlan(LineBackward);
        Fftw().Free(LineBuffer);
        LineForward = LineBackward = nullptr;
        LineBuffer = nullptr;
        LineLength = 0;
    }
    // The unit's finalisation.
    ~TUnitState()
    {
        ReleaseSquare();
        ReleaseLine();
    }
};

std::mutex unitMutex;
// Nesting depth of the current thread. Only the step from 0 to 1 locks the mutex and only the step
// back to 0 unlocks it, so a function holding the lock can call another that takes it too.
thread_local int holdDepth = 0;

// Built on first use. Callers hold the lock while they read or change what it returns.
TUnitState& State()
{
    static TUnitState state;
    return state;
}

void EnterHold()
{
    if (holdDepth++ == 0)
        unitMutex.lock();
}

void LeaveHold()
{
    // A leave without a matching enter on this thread is ignored; unlocking a mutex the thread
    // does not own would be undefined behaviour.
    if (holdDepth == 0)
        return;
    if (--holdDepth == 0)
        unitMutex.unlock();
}

void RequireFftw()
{
    if (!Fftw().Available())
        throw platform::Exception("FFTW is not available: " + Fftw().LoadError() + ".");
}

// n x n x 16 bytes, or 0 when that does not fit in memory at all.
size_t SquareBytes(int64_t width, int64_t height)
{
    // Computed in double so that the product cannot wrap around: a wrapped size would allocate a
    // small buffer for a large grid. For 4096 x 4096 it gives 268435456 bytes, which is 256 MiB.
    const double bytes = double(width) * double(height) * 16.0;
    return bytes < double(std::numeric_limits<size_t>::max() / 2) ? size_t(bytes) : 0;
}

PComplexSample AllocateSamples(size_t bytes)
{
    // A size of 0 stands for "does not fit" and becomes null, so callers report it the same way as
    // a failed allocation.
    return bytes == 0 ? nullptr : static_cast<PComplexSample>(Fftw().Malloc(bytes));
}

double* Doubles(PComplexSample p)
{
    // A sample is its real part followed by its imaginary part, the interleaved layout FFTW works
    // on.
    return reinterpret_cast<double*>(p);
}

// Under the hold.
void EnsureSquarePlan(TUnitState& s, int32_t n)
{
    if (n == s.SquareSize)
        return;
    // The old buffer is freed before the new one is allocated, so two large grids are never held
    // at once. If a later step throws, the cache stays empty with size 0 and the next call plans
    // afresh.
    s.ReleaseSquare();
    const size_t bytes = SquareBytes(n, n);
    PComplexSample buffer = AllocateSamples(bytes);
    if (!buffer)
        throw EOutOfMemory(platform::Format("FFTW 2D buffer allocation failed (%d x %d, %.0f MiB).",
                                            {n, n, double(n) * double(n) * 16.0 / 1048576.0}));
    // Measuring runs trial transforms on the buffer and destroys its contents. Both directions are
    // planned here, before a caller gets the buffer to fill, so neither execution has to plan
    // later.
    TFftwPlan forward = Fftw().PlanDft2D(n, n, Doubles(buffer), Doubles(buffer), -1, kFftwMeasure, s.Threads);
    TFftwPlan backward = Fftw().PlanDft2D(n, n, Doubles(buffer), Doubles(buffer), +1, kFftwMeasure, s.Threads);
    if (!forward || !backward)
    {
        Fftw().DestroyPlan(forward);
        Fftw().DestroyPlan(backward);
        Fftw().Free(buffer);
        throw EOutOfMemory(platform::Format("FFTW 2D plan creation failed (%d x %d).", {n, n}));
    }
    s.SquareForward = forward;
    s.SquareBackward = backward;
    s.SquareBuffer = buffer;
    s.SquareSize = n;
}

// Count is in samples, hence twice as many doubles.
void Scale(PComplexSample data, size_t count, double factor)
{
    double* d = Doubles(data);
    for (size_t i = 0; i < 2 * count; ++i)
        d[i] *= factor;
}

void CheckSquare(const TComplexImage& image)
{
    if (image.Width() != image.Height())
        throw platform::Exception("FFT2D requires a square grid for compatibility.");
}

// The FFTW route: in place on the image, whose alignment is the buffer's (64 bytes), so the cached
// plans run on it directly.
void FFT2DFftw(TComplexImage& image, bool inverse)
{
    CheckSquare(image);
    const int32_t n = image.Height();
    // The transform of a single sample is the sample itself, so neither FFTW nor the lock is
    // needed.
    if (n <= 1)
        return;
    RequireFftw();
    const TFftwHold hold;
    TUnitState& s = State();
    EnsureSquarePlan(s, n);
    Fftw().ExecuteDft(inverse ? s.SquareBackward : s.SquareForward, image.Doubles(), image.Doubles());
    // FFTW leaves its transforms unscaled: forward then backward multiplies the data by n * n. For
    // n = 4 the factor here is 1/16, which makes the round trip return the input.
    if (inverse)
        Scale(image.Data(), image.Size(), 1.0 / (double(n) * double(n)));
}

} // namespace

TFftwHold::TFftwHold()
{
    EnterHold();
}

TFftwHold::~TFftwHold()
{
    LeaveHold();
}

// Takes the same counted hold as TFftwHold, so the two can be nested. Each enter needs its leave
// on the same thread, because the depth is kept per thread.
void FftwLockEnter()
{
    EnterHold();
}

void FftwLockLeave()
{
    LeaveHold();
}

// Takes over the plans and the buffer and leaves the source empty, so that its destructor finds
// nothing to free.
TFFTRectPlan::TFFTRectPlan(TFFTRectPlan&& other) noexcept
    : Width(std::exchange(other.Width, 0)), Height(std::exchange(other.Height, 0)),
      Forward(std::exchange(other.Forward, nullptr)), Backward(std::exchange(other.Backward, nullptr)),
      Buffer(std::exchange(other.Buffer, nullptr))
{
}

TFFTRectPlan& TFFTRectPlan::operator=(TFFTRectPlan&& other) noexcept
{
    // Moving a plan onto itself must not reach the destroy below, which would free the very
    // handles about to be taken over.
    if (this != &other)
    {
        FFTRectDestroy(*this);
        Width = std::exchange(other.Width, 0);
        Height = std::exchange(other.Height, 0);
        Forward = std::exchange(other.Forward, nullptr);
        Backward = std::exchange(other.Backward, nullptr);
        Buffer = std::exchange(other.Buffer, nullptr);
    }
    return *this;
}

TFFTRectPlan::~TFFTRectPlan()
{
    FFTRectDestroy(*this);
}

bool IsPowerOfTwo(int32_t n)
{
    // Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
    // The first test excludes 0 and negative numbers.
    return n > 0 && (n & (n - 1)) == 0;
}

int32_t NextPowerOfTwo(int32_t n)
{
    if (n < 1)
        throw platform::Exception("FFT dimension must be positive.");
    int32_t p = 1;
    while (p < n)
    {
        // Stops before the doubling would overflow int32_t. The largest result is 2^30 =
        // 1073741824; a larger n throws. Smaller examples: 1000 gives 1024, and 1024 gives itself.
        if (p > 1073741823)
            throw platform::Exception("FFT dimension overflow.");
        p *= 2;
    }
    return p;
}

// Resizes the image and keeps the samples of the top left corner that both sizes share. The new
// image is complete before it replaces the old one, so a failed allocation leaves the caller's
// image as it was. Note that TComplexImage takes the height first.
void NewComplexImage(TComplexImage& image, int32_t width, int32_t height)
{
    if (width < 0 || height < 0)
        throw platform::Exception("Negative complex image dimension.");
    TComplexImage out(height, width);
    const int32_t h = std::min(height, image.Height());
    const int32_t w = std::min(width, image.Width());
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(image[y], w, out[y]);
    image = std::move(out);
}

double ComplexSqrMagnitude(TComplexSample z)
{
    return z.real() * z.real() + z.imag() * z.imag();
}

TComplexSample ComplexFromPolar(double r, double theta)
{
    return {r * std::cos(theta), r * std::sin(theta)};
}

TComplexSample ComplexMul(TComplexSample a, TComplexSample b)
{
    // Written out: std::complex's operator* takes care of infinities in ways FFT users do not want.
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Works through the cached line buffer rather than on the caller's span, whose alignment need not
// match the one the plans were made for. One length is cached, so alternating between two lengths
// plans again on every change.
void FFT1D(std::span<TComplexSample> data, bool inverse)
{
    const size_t n = data.size();
    if (n <= 1)
        return;
    if (n > size_t(std::numeric_limits<int>::max()))
        throw platform::Exception("FFT dimension overflow.");
    RequireFftw();
    {
        const TFftwHold hold;
        TUnitState& s = State();
        if (int32_t(n) != s.LineLength)
        {
            s.ReleaseLine();
            PComplexSample buffer = AllocateSamples(SquareBytes(int64_t(n), 1));
            if (!buffer)
                throw EOutOfMemory("FFTW 1D buffer allocation failed.");
            TFftwPlan forward = Fftw().PlanDft1D(int(n), Doubles(buffer), Doubles(buffer), -1, kFftwMeasure, s.Threads);
            TFftwPlan backward =
                Fftw().PlanDft1D(int(n), Doubles(buffer), Doubles(buffer), +1, kFftwMeasure, s.Threads);
            if (!forward || !backward)
            {
                Fftw().DestroyPlan(forward);
                Fftw().DestroyPlan(backward);
                Fftw().Free(buffer);
                throw EOutOfMemory("FFTW 1D plan creation failed.");
            }
            s.LineForward = forward;
            s.LineBackward = backward;
            s.LineBuffer = buffer;
            s.LineLength = int32_t(n);
        }
        // Copied only now, since making the plans above would have overwritten the samples.
        std::copy(data.begin(), data.end(), s.LineBuffer);
        Fftw().ExecuteDft(inverse ? s.LineBackward : s.LineForward, Doubles(s.LineBuffer), Doubles(s.LineBuffer));
        std::copy_n(s.LineBuffer, n, data.begin());
    }
    // Outside the hold, as it touches only the caller's data.
    if (inverse)
        Scale(data.data(), n, 1.0 / double(n));
}

// Asks GpuFftDecision which route to take and reports timed runs back through GpuFftRecord. Images
// of height 1 or less go straight to the FFTW route, which still checks that they are square.
void FFT2D(TComplexImage& image, bool inverse)
{
    if (ComplexFFTGpuMode == TComplexFFTGpu::cfgOff || image.Height() <= 1)
    {
        FFT2DFftw(image, inverse);
        return;
    }
    CheckSquare(image);
    const int32_t n = image.Height();
    using framework::TOrvoGpuFFTStep;
    const TOrvoGpuFFTStep step =
        framework::GpuFftDecision(n, n, inverse, ComplexFFTGpuMode == TComplexFFTGpu::cfgFP64, ComplexFFTGpuMinSamples);
    if (step == TOrvoGpuFFTStep::ofsCpu)
    {
        FFT2DFftw(image, inverse);
        return;
    }
    // Here the FFTW route both delivers the result and supplies a CPU time. The measured time
    // includes planning if this size is not cached yet.
    if (step == TOrvoGpuFFTStep::ofsTimeCpu)
    {
        const double start = framework::MsSinceStart();
        FFT2DFftw(image, inverse);
        framework::GpuFftRecord(n, n, inverse, step, true, framework::MsSinceStart() - start);
        return;
    }
    // A private copy: a failed GPU run or the discarded warm-up leaves the image untouched.
    TComplexImage copy = image.Clone();
    std::string errorText;
    const double start = framework::MsSinceStart();
    const bool ok = framework::GpuFft2D(n, n, inverse, copy.Doubles(), errorText);
    framework::GpuFftRecord(n, n, inverse, step, ok, framework::MsSinceStart() - start);
    // A warm-up run is recorded, but its output is dropped and FFTW computes the result from the
    // unchanged image, just as after a failed GPU run.
    if (ok && step != TOrvoGpuFFTStep::ofsWarm)
        image = std::move(copy);
    else
        FFT2DFftw(image, inverse);
}

// The unit owns the returned buffer. The pointer lasts until another size is acquired or
// transformed by the FFTW route, or the thread count changes. The buffer is not cleared: it holds
// leftovers of planning or of earlier use, so the caller has to write all n * n samples.
PComplexSample AcquireFFT2DBuffer(int32_t n)
{
    if (n < 2)
        throw platform::Exception("FFT2D buffer requires N >= 2.");
    RequireFftw();
    const TFftwHold hold;
    TUnitState& s = State();
    EnsureSquarePlan(s, n);
    return s.SquareBuffer;
}

void ExecuteFFT2DBuffer(bool inverse)
{
    const TFftwHold hold;
    TUnitState& s = State();
    if (s.SquareSize < 2)
        throw platform::Exception("FFT2D buffer not acquired.");
    Fftw().ExecuteDft(inverse ? s.SquareBackward : s.SquareForward, Doubles(s.SquareBuffer), Doubles(s.SquareBuffer));
    if (inverse)
        Scale(s.SquareBuffer, size_t(s.SquareSize) * size_t(s.SquareSize),
              1.0 / (double(s.SquareSize) * double(s.SquareSize)));
}

namespace
{

// A window's extent in the grid: counts widened to a multiple of n / 32 (so that a grid has few
// plans), bands kept inside the grid. Empty when the window is.
struct TWindowExtent
{
    int32_t ColumnFirst = 0, ColumnCount = 0, RowFirst = 0, RowCount = 0;
};

// Turns a requested window into one that plans can be shared for. With n = 1024 the step is 32, so
// 100 columns become 128; a band starting at 950 is then moved back to 896 to end at the grid's
// edge, and still covers the requested columns that lie inside the grid.
TWindowExtent ExtentOf(const TFFTBufferWindow& window, int32_t n)
{
    if (window.ColumnCount <= 0 || window.RowCount <= 0 || n < 2)
        return {};
    const int32_t step = std::max(1, n / 32);
    const auto widened = [&](int32_t count) { return std::min(n, (std::min(count, n) + step - 1) / step * step); };
    TWindowExtent e;
    e.ColumnCount = widened(window.ColumnCount);
    e.ColumnFirst = std::clamp(window.ColumnFirst, 0, n - e.ColumnCount);
    e.RowCount = widened(window.RowCount);
    // Rows wrap around instead of being clamped, and negative starts are allowed: with n = 1024,
    // -10 becomes 1014.
    e.RowFirst = ((window.RowFirst % n) + n) % n;
    return e;
}

// Under the hold: the plan of `count` transforms of the square buffer's columns (measured, made
// only where the caller may have the buffer overwritten) or rows (estimated), kept in `passes`.
// A columns' plan is made on the first columns and runs on any band, as every complex sample has
// the same alignment; a rows' plan likewise on any run of rows.
TFftwPlan WindowPass(TUnitState& s, bool columns, int32_t count, bool mayPlan)
{
    std::map<int32_t, TFftwPlan>& passes = columns ? s.ColumnPasses : s.RowPasses;
    if (const auto found = passes.find(count); found != passes.end())
        return found->second;
    // Measuring now would destroy a filled buffer. Null tells the caller to run the full transform
    // instead.
    if (columns && !mayPlan)
        return nullptr;
    const int32_t n = s.SquareSize;
    // A column's samples lie n apart and neighbouring columns 1 apart; for rows it is the reverse.
    // The sign -1 makes these plans forward only.
    TFftwPlan plan =
        Fftw().PlanDftMany(n, count, Doubles(s.SquareBuffer), Doubles(s.SquareBuffer), columns ? n : 1, columns ? 1 : n,
                           -1, columns ? kFftwMeasure : framework::kFftwEstimate, s.Threads);
    if (plan)
        passes[count] = plan;
    return plan;
}

} // namespace

// Also prepares the measured column plan while the buffer may still be overwritten. If that plan
// cannot be made, nothing is reported here and ExecuteFFT2DBufferWindow falls back to the full
// transform.
PComplexSample AcquireFFT2DBuffer(int32_t n, const TFFTBufferWindow& window)
{
    const TFftwHold hold;
    PComplexSample buffer = AcquireFFT2DBuffer(n);
    TUnitState& s = State();
    const TWindowExtent e = ExtentOf(window, n);
    if (e.ColumnCount > 0)
        WindowPass(s, true, e.ColumnCount, true);
    return buffer;
}

// Forward transform that computes only the window's rows: first the columns of the band over their
// full height, then the chosen rows over their full width. The result equals the full transform in
// those rows only if the columns outside the band are zero, because they skip the first pass. The
// other rows are left half transformed and must not be read.
void ExecuteFFT2DBufferWindow(const TFFTBufferWindow& window)
{
    const TFftwHold hold;
    TUnitState& s = State();
    if (s.SquareSize < 2)
        throw platform::Exception("FFT2D buffer not acquired.");
    const int32_t n = s.SquareSize;
    const TWindowExtent e = ExtentOf(window, n);
    // The rows read, in at most two runs: from RowFirst to the last row, then on from row 0.
    const int32_t firstRun = std::min(e.RowCount, n - e.RowFirst), secondRun = e.RowCount - firstRun;
    // With n = 1024, RowFirst = 1014 and RowCount = 128, the runs are 10 rows from 1014 and 118
    // rows from 0. Plans are all obtained before any is executed, so the fallback below still
    // finds the input untouched.
    TFftwPlan columns = e.ColumnCount > 0 ? WindowPass(s, true, e.ColumnCount, false) : nullptr;
    TFftwPlan rowsFirst = columns ? WindowPass(s, false, firstRun, true) : nullptr;
    TFftwPlan rowsSecond = columns && secondRun > 0 ? WindowPass(s, false, secondRun, true) : nullptr;
    if (!columns || !rowsFirst || (secondRun > 0 && !rowsSecond))
    {
        // Reached for an empty window, or when a plan is lacking, for example because the buffer
        // was acquired without this window. The full transform also gives the window's rows, only
        // with more work.
        ExecuteFFT2DBuffer(false);
        return;
    }
    PComplexSample b = s.SquareBuffer;
    Fftw().ExecuteDft(columns, Doubles(b + e.ColumnFirst), Doubles(b + e.ColumnFirst));
    Fftw().ExecuteDft(rowsFirst, Doubles(b + size_t(e.RowFirst) * size_t(n)),
                      Doubles(b + size_t(e.RowFirst) * size_t(n)));
    if (rowsSecond)
        Fftw().ExecuteDft(rowsSecond, Doubles(b), Doubles(b));
}

// Returns 0 when no square is cached.
int32_t FFT2DBufferSize()
{
    const TFftwHold hold;
    return State().SquareSize;
}

int32_t FFT1DCachedLength()
{
    const TFftwHold hold;
    return State().LineLength;
}

void FFTRectCreate(int32_t width, int32_t height, TFFTRectPlan& plan)
{
    // Clearing the record frees what it still holds.
    FFTRectDestroy(plan);
    if (width < 2 || height < 2)
        throw platform::Exception("FFTRectCreate: size must be >= 2");
    RequireFftw();
    const TFftwHold hold;
    PComplexSample buffer = AllocateSamples(SquareBytes(width, height));
    if (!buffer)
        throw EOutOfMemory("FFTRectCreate: buffer allocation failed");
    const int32_t threads = State().Threads;
    // FFTW takes the slowest dimension first, so the buffer is laid out as height rows of width
    // samples.
    TFftwPlan forward = Fftw().PlanDft2D(height, width, Doubles(buffer), Doubles(buffer), -1, kFftwMeasure, threads);
    TFftwPlan backward = Fftw().PlanDft2D(height, width, Doubles(buffer), Doubles(buffer), +1, kFftwMeasure, threads);
    if (!forward || !backward)
    {
        Fftw().DestroyPlan(forward);
        Fftw().DestroyPlan(backward);
        Fftw().Free(buffer);
        throw EOutOfMemory(platform::Format("FFTRectCreate: plan creation failed (%d x %d)", {width, height}));
    }
    // Filled in only after everything succeeded; a throw above leaves the plan empty. The thread
    // count it was made with stays, whatever SetFftwThreads does later.
    plan.Width = width;
    plan.Height = height;
    plan.Forward = forward;
    plan.Backward = backward;
    plan.Buffer = buffer;
}

// Takes no lock, as it runs on the plan's own buffer; two threads must therefore not execute the
// same plan at once. The inverse is not scaled: after a round trip on 4 x 2 samples the caller has
// to divide by 8.
void FFTRectExecute(const TFFTRectPlan& plan, bool inverse)
{
    if (!plan.Buffer)
        throw platform::Exception("FFTRectExecute: plan not created");
    Fftw().ExecuteDft(inverse ? plan.Backward : plan.Forward, Doubles(plan.Buffer), Doubles(plan.Buffer));
}

void FFTRectDestroy(TFFTRectPlan& plan)
{
    // An empty or moved-from plan skips the lock, and since the fields are cleared below, a
    // repeated call frees nothing twice.
    if (plan.Forward || plan.Backward || plan.Buffer)
    {
        const TFftwHold hold;
        Fftw().DestroyPlan(plan.Forward);
        Fftw().DestroyPlan(plan.Backward);
        Fftw().Free(plan.Buffer);
    }
    plan.Width = plan.Height = 0;
    plan.Forward = plan.Backward = nullptr;
    plan.Buffer = nullptr;
}

bool InitFftwThreads()
{
    // The binding tries once: it looks for fftw_init_threads and fftw_plan_with_nthreads in
    // libfftw3_threads.so.3, where Debian ships them.
    return Fftw().ThreadsAvailable();
}

// Returns the count in effect, which may differ from the request: 0 gives 1, 100 gives 64, and
// more than 1 falls back to 1 without FFTW's thread support. A change frees the square buffer, so
// pointers from AcquireFFT2DBuffer become invalid.
int32_t SetFftwThreads(int32_t n)
{
    n = std::clamp(n, 1, 64);
    const TFftwHold hold;
    TUnitState& s = State();
    if (n > 1 && !InitFftwThreads())
        n = 1;
    if (n != s.Threads)
    {
        s.Threads = n;
        // The next transform plans again with the new count.
        s.ReleaseLine();
        s.ReleaseSquare();
    }
    return s.Threads;
}

int32_t FftwThreadCount()
{
    const TFftwHold hold;
    return State().Threads;
}

// Wisdom helps only plans made after the import, so it belongs before the first transform. A
// missing, empty, oversized or unreadable file gives false rather than an exception.
bool ImportFftwWisdom(const std::string& fileName)
{
    if (!platform::FileExists(fileName))
        return false;
    try
    {
        // FFTW keeps wisdom in global planner data, so no other thread may be planning through
        // this unit meanwhile.
        const TFftwHold hold;
        if (!Fftw().HasWisdomStrings())
            return false;
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(fileName, error);
        if (error || size == 0 || size > kMaxWisdomBytes)
            return false;
        std::string text;
        if (!platform::ReadWholeFile(fileName, text) || text.empty())
            return false;
        // FFTW reads a C string: a zero byte would hide the rest of the file.
        if (text.find('\0') != std::string::npos)
            return false;
        return Fftw().ImportWisdomFromString(text);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Saves what the planner has gathered so far, so it is of use after plans have been made. Like the
// import, it turns exceptions into false.
bool ExportFftwWisdom(const std::string& fileName)
{
    try
    {
        const TFftwHold hold;
        if (!Fftw().HasWisdomStrings())
            return false;
        const std::string text = Fftw().ExportWisdomToString();
        if (text.empty())
            return false;
        return platform::ReplaceFileContents(fileName, text);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace roddier
