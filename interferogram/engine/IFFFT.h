#pragma once
// The 2-D FFT service of the interferogram engine: the one place where complex arrays are
// transformed. Behind TryComplexFFT2D it picks one of three back ends:
//   1. FFTW 3, bound at run time from libfftw3.so.3 (threads from libfftw3_threads.so.3), with
//      plan pairs cached per (width, height, threads) and the planner's wisdom kept in
//      <config folder>/<program>/fftw-wisdom.txt between runs;
//   2. the built-in radix-2 transform, rows then columns, each pass dealt out over worker threads
//      (powers of two only), when FFTW is off, missing or fails;
//   3. the GPU compute library (framework/runtime/OrvoGpu.h) for large arrays, kept or dropped per
//      array shape after one warm-up and one timed comparison against the CPU.
// The same per-shape choice decides where the band-limited projection (Gerchberg iteration) runs.
//
// Conventions on every back end: forward X[k][l] = sum x[y][x]·exp(-2πi(k·y/H + l·x/W)), not
// normalised; inverse with exp(+2πi…) and 1/(W·H). Zero frequency at [0][0], natural order.
//
// Threads: the service is called from the engine's one analysing thread. It starts the built-in
// transform's workers for one pass at a time, FFTW starts its own threads when its thread support
// is bound, and the copies of large arrays into and out of FFTW's buffer are spread over helper
// threads that live for one copy. Each calling thread keeps its FFTW buffer (up to 64 MB) between
// transforms. The FFTW lock guards loading, the plan cache and wisdom export; plan execution
// runs outside it. The shape table has its own lock. The settings below are read without a lock:
// set them before the first transform.

#include "framework/image/shared/ImageTypes.h"
#include "platform/classlib/Exception.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace interferogram
{

using framework::TByteMask;
using framework::TDoubleImage;

// A complex array as two planes of equal size; element (y, x) = Re[y][x] + i·Im[y][x].
struct TComplexImage
{
    TDoubleImage Re;
    TDoubleImage Im;

    TComplexImage() = default;
    explicit TComplexImage(const TComplexImage&) = default;
    TComplexImage(TComplexImage&&) noexcept = default;
    TComplexImage& operator=(const TComplexImage&) = default;
    TComplexImage& operator=(TComplexImage&&) noexcept = default;

    int32_t Width() const { return Re.Width(); }
    int32_t Height() const { return Re.Height(); }
};

// Raised by ComplexFFT2D (and through it by CpuBandLimitedProject).
class EIFFFTError : public platform::Exception
{
public:
    using Exception::Exception;
};

// Module settings; a host may change them before the first transform.
extern std::atomic<bool> UseFFTW;
extern std::atomic<bool> UseGPU;
extern std::atomic<int32_t> GPUMinPixels;
extern std::atomic<double> ProjectSkipRatio;
// Wisdom file instead of the default; read under the FFTW lock when FFTW is loaded or planned.
extern std::string WisdomFileOverride;

// --- array helpers ---------------------------------------------------------------------------

void ComplexImageCreate(TComplexImage& c, int32_t width, int32_t height);
// c becomes width x height zeros with src placed at (offsetX, offsetY); the part outside is dropped.
void EmbedRealImage(TComplexImage& c, const TDoubleImage& src, int32_t width, int32_t height, int32_t offsetX,
                    int32_t offsetY);
void CopyComplexImage(TComplexImage& dest, const TComplexImage& src);
// Moves the zero frequency from [0][0] to [H div 2][W div 2].
void ShiftQuadrants(TDoubleImage& m);
void ShiftComplexQuadrants(TComplexImage& c);
void PowerSpectrum(TDoubleImage& p, const TComplexImage& c);

// --- size rules ------------------------------------------------------------------------------

int32_t CeilPowerOfTwo(int32_t n);
bool IsPowerOfTwo(int32_t n);
// The smallest power of two >= n, or with FFTW (and n > 64) the smallest of those and of 4, 5, 6
// or 7 times a power of two: 65 -> 80, 100 -> 112, 1025 -> 1280.
int32_t GoodFFTSize(int32_t n);
// Logical processors at start-up, clamped to 1..16.
int32_t DefaultFFTThreads();
// The thread count a transform of width x height runs with when `threads` is asked for:
// <= 0 means DefaultFFTThreads, and arrays below 16384 elements always use one thread.
int32_t EffectiveFFTThreads(int32_t width, int32_t height, int32_t threads);

// --- transforms ------------------------------------------------------------------------------

// Loads FFTW on the first call; true when its five required entry points are bound.
bool FFTWAvailable();
// Transforms c in place by the route of the service; false (c unchanged) when no route can.
bool TryComplexFFT2D(TComplexImage& c, bool inverse, int32_t threads);
// TryComplexFFT2D with the default threads; EIFFFTError "FFT of W x H failed" when it cannot.
void ComplexFFT2D(TComplexImage& c, bool inverse);
// The CPU route alone: FFTW, else the built-in transform for powers of two.
bool CpuComplexFFT2D(TComplexImage& c, bool inverse, int32_t threads);
// One line for reports, e.g. "FFTW 3 (libfftw3.so.3), threads" or "own radix-2 FFT".
std::string FFTBackendText();
// The wisdom file in use (may create the program's data folder); empty when none can be had.
std::string FFTWisdomFileName();

// The (width, height, threads) of every cached FFTW plan pair, in cache order.
struct TPlanKey
{
    int32_t Width;
    int32_t Height;
    int32_t Threads;
};
std::vector<TPlanKey> FFTWPlanCacheKeys();

// --- built-in transform ----------------------------------------------------------------------

// Elements 0..high of re and im in place; high + 1 must be a power of two (a platform::Exception
// names the length otherwise). Inverse lines are scaled by 1/N.
void RadixTwoFFT1D(double* re, double* im, int32_t high, bool inverse);
// Rows (or columns) start, start + step, ... of c.
void FFTWorkerPass(TComplexImage& c, bool columns, bool inverse, int32_t start, int32_t step);

// One worker of a pass; it starts in its constructor and is joined by WaitFor (or on destruction).
class TFFTWorker
{
public:
    TFFTWorker(TComplexImage& c, bool columns, bool inverse, int32_t start, int32_t step);
    ~TFFTWorker();
    TFFTWorker(const TFFTWorker&) = delete;
    TFFTWorker& operator=(const TFFTWorker&) = delete;

    void WaitFor();
    // The fatal exception of the worker, or null.
    std::exception_ptr FatalException() const { return fatal_; }

private:
    void Execute();

    TComplexImage& Data;
    bool Columns;
    bool Inverse;
    int32_t Start;
    int32_t Step;
    std::exception_ptr fatal_;
    std::thread thread_;
};

// One complete pass with `count` workers; a worker's failure is raised afterwards as
// platform::Exception "FFT: <message>".
void RunFFTPass(TComplexImage& c, bool columns, bool inverse, int32_t count);

// --- GPU route and band-limited projection ---------------------------------------------------

// One entry of the shape table. Projection entries have a negated Width.
struct TFFTShapeTiming
{
    int32_t Width = 0;
    int32_t Height = 0;
    bool Inverse = false;
    int32_t State = 0; // 0 untried, 1 GPU works but not timed, 2 GPU chosen, 3 CPU chosen
    double Ratio = 0;  // GPU time / CPU time, 0 until measured
};

int32_t GetShapeState(int32_t width, int32_t height, bool inverse);
void SetShapeState(int32_t width, int32_t height, bool inverse, int32_t state);
double GetShapeRatio(int32_t width, int32_t height, bool inverse);
void SetShapeRatio(int32_t width, int32_t height, bool inverse, double ratio);

// 2·W·H doubles, element (y, x) at 2(y·W + x) (real) and 2(y·W + x) + 1 (imaginary).
using TGpuBuffer = std::vector<double>;
void PackGpuBuffer(const TComplexImage& c, TGpuBuffer& b);
void UnpackGpuBuffer(const TGpuBuffer& b, TComplexImage& c);

// The transform route for large arrays (falls back to CpuComplexFFT2D).
bool TimedGpuFFT2D(TComplexImage& c, bool inverse, int32_t threads);

// Flags of the projection: bit 0 real-valued field, bit 1 end with the filtered field.
// Iterations <= 0 do nothing. Weights cover at least C; the mask is clipped to C and Known.
void BandLimitedProject(TComplexImage& c, const TDoubleImage& weights, const TComplexImage& known,
                        const TByteMask& mask, int32_t iterations, int32_t flags);
void CpuBandLimitedProject(TComplexImage& c, const TDoubleImage& weights, const TComplexImage& known,
                           const TByteMask& mask, int32_t iterations, int32_t flags);
// False leaves c unchanged.
bool GpuBandLimitedProject(TComplexImage& c, const TDoubleImage& weights, const TComplexImage& known,
                           const TByteMask& mask, int32_t iterations, int32_t flags);

} // namespace interferogram
