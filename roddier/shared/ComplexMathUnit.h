#pragma once
// Complex samples and in-place discrete Fourier transforms in double precision through FFTW 3, for
// the diffraction-model fit, the multi-plane solver and the Ronchigram analyser: a square 2-D
// transform on one shared cached buffer (whole, or the part a caller reads of an input that lies
// in a band of columns), a square 2-D transform of a whole image (which may run on
// the framework's GPU FFT), rectangular plans owned by the caller, a 1-D transform, the FFTW thread
// count and the import and export of FFTW wisdom (the Roddier program's file is
// "RoddierFFTW.wisdom").
//
// Conventions: forward sign -1, backward sign +1. FFT2D, the shared buffer and FFT1D scale the
// backward transform by 1 / n^2 (1 / n); rectangular plans do not scale at all.
//
// Locks. The unit lock guards the cached plans, the shared square buffer and the thread count.
// It is held by TFftwHold (or FftwLockEnter ... FftwLockLeave, thin wrappers of the same hold):
// only the outermost hold of a thread takes the lock, and every operation below run inside a
// hold of its own thread runs its body under that hold without locking again. So a caller of the
// shared buffer holds the lock around its whole sequence:
//     TFftwHold hold;                                  // or FftwLockEnter();
//     TComplexSample* b = AcquireFFT2DBuffer(n);       // plans may overwrite the buffer
//     ... fill b ...; ExecuteFFT2DBuffer(false); ... read b ...
//                                                      // ~TFftwHold or FftwLockLeave()
// Planning inside reaches the FFTW binding of framework/runtime, whose planner lock is taken
// after the unit lock, never before it, and which never calls back. The GPU route of FFT2D and
// FFTRectExecute take no lock (a rectangular plan belongs to one caller and is not used from two
// threads at once).

#include "framework/runtime/OrvoComplexImage.h"
#include "framework/runtime/OrvoFftw.h"
#include "platform/classlib/Exception.h"

#include <atomic>
#include <complex>
#include <cstdint>
#include <span>
#include <string>

namespace roddier
{

using TComplexSample = std::complex<double>;
using PComplexSample = TComplexSample*;
using framework::TComplexImage;

constexpr const char* kRoddierWisdomFileName = "RoddierFFTW.wisdom";

// Memory or a plan that FFTW could not provide.
class EOutOfMemory : public platform::Exception
{
public:
    using Exception::Exception;
};

// Whether FFT2D may use the GPU FFT, and whether it then needs double precision there.
enum class TComplexFFTGpu
{
    cfgOff,
    cfgFP64,
    cfgAny
};
inline std::atomic<TComplexFFTGpu> ComplexFFTGpuMode{TComplexFFTGpu::cfgOff};
inline std::atomic<int32_t> ComplexFFTGpuMinSamples{65536};

// A rectangular plan pair with its own buffer of Height rows of Width samples. The record owns
// both plans and the buffer: they are freed by FFTRectDestroy, by FFTRectCreate on the same
// record, and when the record goes. Move-only.
struct TFFTRectPlan
{
    int32_t Width = 0;
    int32_t Height = 0;
    framework::TFftwPlan Forward = nullptr;
    framework::TFftwPlan Backward = nullptr;
    PComplexSample Buffer = nullptr;

    TFFTRectPlan() = default;
    TFFTRectPlan(TFFTRectPlan&& other) noexcept;
    TFFTRectPlan& operator=(TFFTRectPlan&& other) noexcept;
    TFFTRectPlan(const TFFTRectPlan&) = delete;
    TFFTRectPlan& operator=(const TFFTRectPlan&) = delete;
    ~TFFTRectPlan();
};

// The unit lock for the life of the object (see the header comment).
class TFftwHold
{
public:
    TFftwHold();
    ~TFftwHold();
    TFftwHold(const TFftwHold&) = delete;
    TFftwHold& operator=(const TFftwHold&) = delete;
};
void FftwLockEnter();
void FftwLockLeave();

bool IsPowerOfTwo(int32_t n);
// Raises "FFT dimension must be positive." for n < 1 and "FFT dimension overflow." above 2^30.
int32_t NextPowerOfTwo(int32_t n);
// Height rows of Width samples; samples within the old bounds keep their values, new ones are 0.
// Raises "Negative complex image dimension.".
void NewComplexImage(TComplexImage& image, int32_t width, int32_t height);
double ComplexSqrMagnitude(TComplexSample z);
TComplexSample ComplexFromPolar(double r, double theta);
TComplexSample ComplexMul(TComplexSample a, TComplexSample b);

void FFT1D(std::span<TComplexSample> data, bool inverse);
// Square images only ("FFT2D requires a square grid for compatibility."); 0 or 1 rows: nothing.
void FFT2D(TComplexImage& image, bool inverse);
// The shared N x N buffer (row-major) with its plans; raises "FFT2D buffer requires N >= 2.".
PComplexSample AcquireFFT2DBuffer(int32_t n);
// Raises "FFT2D buffer not acquired." before any AcquireFFT2DBuffer.
void ExecuteFFT2DBuffer(bool inverse);

// The part of the shared buffer's forward transform that a caller reads, when the input's samples
// lie in a band of columns: the transforms of the band's columns, then those of the rows read
// alone. Where a pupil fills a fifth of the grid and the image read two thirds of it, that is a
// third of the whole transform's work. The rows not read hold the columns' transforms alone
// afterwards. The band and the rows may be widened to a few sizes per grid, whose plans are kept.
struct TFFTBufferWindow
{
    int32_t ColumnFirst = 0; // the input's samples lie in columns ColumnFirst .. + ColumnCount - 1
    int32_t ColumnCount = 0;
    int32_t RowFirst = 0; // the rows read: RowFirst .. + RowCount - 1, past row N - 1 on from row 0
    int32_t RowCount = 0;
};
// The shared buffer with the plans of the window as well (the planning may overwrite the buffer).
PComplexSample AcquireFFT2DBuffer(int32_t n, const TFFTBufferWindow& window);
// The forward transform of the window; the whole transform when the window is empty or was not
// acquired, or FFTW cannot plan it.
void ExecuteFFT2DBufferWindow(const TFFTBufferWindow& window);
// The size of the shared buffer (0 when none), for callers inside a hold.
int32_t FFT2DBufferSize();

void FFTRectCreate(int32_t width, int32_t height, TFFTRectPlan& plan);
void FFTRectExecute(const TFFTRectPlan& plan, bool inverse);
void FFTRectDestroy(TFFTRectPlan& plan);

bool InitFftwThreads();
// Clamped to 1 .. 64, 1 without thread support; a change drops the cached plans.
int32_t SetFftwThreads(int32_t n);
int32_t FftwThreadCount();
// False, never an exception, for a missing, empty, unreadable or unacceptable file.
bool ImportFftwWisdom(const std::string& fileName);
// FFTW's own text, through the durable write; False when it cannot be written.
bool ExportFftwWisdom(const std::string& fileName);

// For tests: the sizes of the cached plans (0 when none).
int32_t FFT1DCachedLength();

} // namespace roddier
