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
// Threads: the service is called from the engine's one analysing thread (and may be called from
// several at once). The built-in transform's passes and the scaling of a large inverse run on the
// kept threads of platform/os/Parallel.h (no thread is started or ended per pass); FFTW starts its
// own threads when its thread support is bound. FFTW runs in place on the caller's array: plans are
// made once per shape on a scratch array of the same alignment and executed on every array of
// that shape. The FFTW lock guards loading, the plan cache and wisdom export; plan execution runs
// outside it. The shape table has its own lock. The settings below are read without a lock: set
// them before the first transform.

#include "framework/image/shared/ImageTypes.h"
#include "framework/runtime/OrvoComplexImage.h"
#include "interferogram/model/IFModel.h"
#include "platform/classlib/Exception.h"
#include "platform/os/LargeBlocks.h"
#include "platform/os/Parallel.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <complex>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace interferogram
{

using framework::kComplexAlignment;
using framework::TByteMask;
using framework::TComplex;
using framework::TComplexAllocator;
using framework::TComplexImage;
using framework::TDoubleImage;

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
// Threads of a transform asked for with 0 threads (ComplexFFT2D and every engine stage above it);
// 0 = DefaultFFTThreads. For hosts that share the machine, and for benchmarks.
extern std::atomic<int32_t> FFTThreadLimit;
// Wisdom file instead of the default; read under the FFTW lock when FFTW is loaded or planned.
extern std::string WisdomFileOverride;

// --- array helpers ---------------------------------------------------------------------------

void ComplexImageCreate(TComplexImage& c, int32_t width, int32_t height);
// c becomes width x height zeros with src placed at (offsetX, offsetY); the part outside is dropped.
void EmbedRealImage(TComplexImage& c, const TDoubleImage& src, int32_t width, int32_t height, int32_t offsetX,
                    int32_t offsetY);
void CopyComplexImage(TComplexImage& dest, const TComplexImage& src);
// Packing between a complex array and two real planes, for callers that keep planes. Re and Im
// of different sizes give an empty array; an empty Im plane means zero imaginary parts.
void ComplexFromPlanes(TComplexImage& c, const TDoubleImage& re, const TDoubleImage& im);
void PlanesFromComplex(const TComplexImage& c, TDoubleImage& re, TDoubleImage& im);
// The real parts alone.
void RealPlane(const TComplexImage& c, TDoubleImage& re);
// Moves the zero frequency from [0][0] to [H div 2][W div 2].
void ShiftQuadrants(TDoubleImage& m);
void ShiftComplexQuadrants(TComplexImage& c);
void PowerSpectrum(TDoubleImage& p, const TComplexImage& c);

// Runs fn(begin, end) over [0, n) in up to `threads` contiguous bands (0: EngineThreads), on the
// calling thread and kept threads; no band is shorter than minBand. For the memory-bound passes
// over arrays beside the transforms.
void ParallelRanges(size_t n, int32_t threads, size_t minBand, const std::function<void(size_t, size_t)>& fn);
// The team of platform/os: body(id, barrier) on `workers` threads at once, id 0 on the calling
// thread, meeting at the barrier between the phases of one job. The body must not raise.
using platform::RunTeam;

// Runs a and b at once, a on the calling thread and b on a helper with the caller's thread
// budget, and returns when both have ended; an exception of either is raised here (a's first).
// With one engine thread, or when no helper can start, a then b on the calling thread. For
// independent stages whose results do not depend on the order.
void RunSideBySide(const std::function<void()>& a, const std::function<void()>& b);

// --- size rules ------------------------------------------------------------------------------

int32_t CeilPowerOfTwo(int32_t n);
bool IsPowerOfTwo(int32_t n);
// The smallest power of two >= n, or with FFTW (and n > 64) the smallest of those and of 4, 5, 6
// or 7 times a power of two: 65 -> 80, 100 -> 112, 1025 -> 1280.
int32_t GoodFFTSize(int32_t n);
// Logical processors at start-up, clamped to 1..16.
int32_t DefaultFFTThreads();
// The thread count a transform of width x height runs with when `threads` is asked for:
// <= 0 means FFTThreadLimit (DefaultFFTThreads when that is 0), and arrays below 16384 elements
// always use one thread.
int32_t EffectiveFFTThreads(int32_t width, int32_t height, int32_t threads);
// The threads of the engine's other parallel passes (fits, maps): the calling thread's budget
// (TEngineThreadBudget), else FFTThreadLimit, or DefaultFFTThreads when that is 0.
int32_t EngineThreads();

// While it lives, the calling thread's transforms and passes asked for with 0 threads use
// `threads` (EngineThreads, EffectiveFFTThreads, ParallelRanges): for a driver that runs several
// analyses at once and gives each a share of the machine. 0 or less keeps the default.
using TEngineThreadBudget = platform::TThreadBudget;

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
// The same on interleaved elements 0..high of a complex line, with the same arithmetic.
void RadixTwoFFT1D(TComplex* line, int32_t high, bool inverse);
// Rows (or columns) start, start + step, ... of c.
void FFTWorkerPass(TComplexImage& c, bool columns, bool inverse, int32_t start, int32_t step);

// One complete pass with `count` workers on the kept threads of platform::ParallelChunks,
// worker i taking lines i, i + count, ...; a worker's failure is raised after the pass as
// platform::Exception "FFT: <message>" (the lowest-numbered failing worker's).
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

// 2·W·H doubles, element (y, x) at 2(y·W + x) (real) and 2(y·W + x) + 1 (imaginary): the layout
// of TComplexImage itself, which the GPU route uses directly. A buffer is only needed where the
// GPU works on a copy (the warm-up and timing runs).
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
// The projection of BandLimitedProject with flag 2 for a field that starts as Known at the Mask
// samples and 0 elsewhere, on an N x N grid (N = the weights' size) whose known samples all lie in
// the corner of the mask's size. Only the frequency rows and columns the weights keep and only the
// corner's rows are transformed, so a filter that keeps a small band costs a few hundred line
// transforms per iteration instead of two transforms of the whole grid; the result is the same up
// to rounding. Result: the filtered field of the last iteration on the corner. False (result
// unchanged) when the sizes do not fit or no line transform of length N is available.
bool ProjectCornerBand(TComplexImage& result, const TDoubleImage& weights, const TComplexImage& known,
                       const TByteMask& mask, int32_t iterations);
// The inverse transform of an N x N spectrum that is zero outside the given rows and columns,
// on the corner of h x w samples only: Band[m][k] is the spectrum at row Rows[m], column Cols[k]
// (indices in natural order, each row and column listed once). Same scaling as the 2-D inverse.
// False (result unchanged) when the sizes do not fit or no line transform of length N exists.
bool InverseOnCorner(TComplexImage& result, int32_t n, const std::vector<int32_t>& rows,
                     const std::vector<int32_t>& cols, const TComplexImage& band, int32_t h, int32_t w);
// The same for a real field, as BandLimitedProject with flag 1 (real-valued field) followed by
// a forward transform: Spectrum is the N x N transform of the field after the last iteration
// (the filtered field with the known samples put back); an N x N Spectrum passed in is reused as
// the array (its contents are replaced), and stays as it was on False. The weights must be point-symmetric
// (W(-u, -v) = W(u, v)), so that a real field stays real; Known's imaginary parts are ignored.
bool ProjectCornerBandSpectrum(TComplexImage& spectrum, const TDoubleImage& weights, const TComplexImage& known,
                               const TByteMask& mask, int32_t iterations);
// False leaves c unchanged.
bool GpuBandLimitedProject(TComplexImage& c, const TDoubleImage& weights, const TComplexImage& known,
                           const TByteMask& mask, int32_t iterations, int32_t flags);

} // namespace interferogram
