#pragma once
// The Roddier wavefront solver's common ground: the records of a reconstruction, the image
// arrays and their small utilities, the process-wide solver settings (taken from the environment
// once at start) and the diagnostics that every solve writes for the windows and reports.
//
// Images are addressed [y][x], y the row from the top; distances are in pixels, wavefront values
// in nm; NaN marks an undetermined value. No routine here modifies an input array of its caller.
//
// Threads: the settings are atomics (the main window writes them while a worker may solve).
// Solves and fits share the diagnostics, the Zernike basis cache and the profiler, so every
// public solver entry takes the solver lock once (TRoddierSolverHold) and runs its steps through
// the hold; the steps themselves take no lock. Two threads that solve at once therefore wait for
// each other. The diagnostics are written under the solver lock: read them on the thread that
// solved, or while holding the lock.

#include "framework/image/shared/ImageTypes.h"
#include "framework/image/shared/OrvoTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace roddier
{

using framework::TByteMask;
using framework::TDoubleImage;
using framework::TDoubleMatrix;
using framework::TDoubleVector;
using framework::TIntArray;
// One byte per element, so that threads may write neighbouring elements.
using TBoolArray = std::vector<uint8_t>;

// One annular Zernike mode of a fit, in the mode order n = 0, 1, ..., m = -n, -n + 2, ..., n.
struct TZernikeCoefficient
{
    int32_t N = 0;     // radial order
    int32_t M = 0;     // azimuthal frequency; > 0 cosine term, < 0 sine term
    std::string Name;  // ZernikeTermName(N, M)
    double Value = 0;  // nm: projection on the orthonormal mode (RMS of its contribution)
    bool Used = false; // the mode enters the filtered map
};
using TZernikeCoefficientArray = std::vector<TZernikeCoefficient>;

// The result of one Roddier reconstruction.
struct TWavefrontResult
{
    TDoubleImage Signal;      // curvature signal (dimensionless), zero outside the mask
    TDoubleImage Wavefront;   // raw SOR wavefront in nm, zero outside the mask
    TDoubleImage FilteredMap; // sum of the used modes in nm at the mask samples, zero elsewhere
    TByteMask Mask;           // the pupil mask the pair was solved on
    TZernikeCoefficientArray Coefficients;
    double ModalRms = 0;    // nm, over the mask samples, of all fitted modes but piston
    double ModalPv = 0;     // nm
    double FilteredRms = 0; // nm, of FilteredMap over the mask samples
    double FilteredPv = 0;  // nm
};

// Solver settings, read at every solve. InitRoddierCoreSettings applies the environment once at
// program start; the main window changes some of them at run time.
inline std::atomic<double> SorStopTolerance{0.0}; // relative SOR change that stops early; 0: never
inline std::atomic<bool> SORUseGPU{true};         // try the GPU SOR first
inline std::atomic<bool> SorEdgeFold{true};       // curvature signal with edge folding (else legacy)
inline std::atomic<bool> SorEdgeRobust{true};     // with folding: repair irregular edge sectors
inline std::atomic<bool> SorEdgeInner{true};      // with folding: fold the obstruction edge too
inline std::atomic<double> SorEdgeMargin{0.0};    // px of the outer fold zone; <= 0: automatic
inline std::atomic<bool> SorAutoOmega{true};      // relaxation factor optimal for the mask
inline std::atomic<double> SorOmegaMax{1.95};     // cap of the automatic relaxation factor
inline std::atomic<double> SorFixedOmega{0.0};    // > 0 overrides every other choice

// Solver diagnostics, written by every solve (under the solver lock).
inline std::string SorMethodText; // "CPU lexicographic SOR" or the GPU solve's description
inline std::string SorGpuMessage; // why the GPU SOR was not used; empty after a GPU solve
inline int32_t SorIterationsDone = 0;
inline double SorSweepChange = 0; // relative change at the last convergence check
inline double SorResidual = 0;    // relative residual of the discrete Poisson equation, or NaN
inline double SorSourceMean = 0;  // mean / RMS of the right-hand side, or NaN
inline double SorOmegaUsed = 0;   // relaxation factor after the clamp to 1 .. 1.995
inline std::string SorEdgeNote;   // the edge folding of the last signal; empty after legacy

// Applies RODDIER_SOR_EDGE, RODDIER_SOR_OMEGA and RODDIER_SOR_EDGE_INNER (a missing variable
// reads as empty). Runs once by itself when the program starts; a later call applies the
// environment of that moment on top of the settings in force.
void InitRoddierCoreSettings();
// The same over the three texts (the environment's values), for callers that have them at hand.
// A mode word that is no mode, an omega or a margin that is no number changes nothing.
void ApplyRoddierCoreSettings(std::string_view edge, std::string_view omega, std::string_view edgeInner);

// The solver lock, held for the whole of one public solve or fit. The hold is the proof that the
// lock is taken: routines that take a `const TRoddierSolverHold&` run unlocked inside it.
class TRoddierSolverHold
{
public:
    TRoddierSolverHold();
    TRoddierSolverHold(const TRoddierSolverHold&) = delete;
    TRoddierSolverHold& operator=(const TRoddierSolverHold&) = delete;

private:
    std::unique_lock<std::mutex> lock_;
};

// What one SOR solve left in the diagnostics, copied while its hold is held, so that the figures
// handed on are those of that solve and not those of a solve another thread ran after it.
struct TSorRunRecord
{
    std::string MethodText, GpuMessage, EdgeNote;
    int32_t IterationsDone = 0;
    double SweepChange = 0, Residual = 0, SourceMean = 0, OmegaUsed = 0;
};
TSorRunRecord SorRunRecord(const TRoddierSolverHold& hold);

// The pair solver: the input checks, the curvature signal of the edge mode in force, the SOR
// solve of Scale x signal (Scale: the calibration's MapScaleNm), the annular Zernike fit, and for
// a double pass (autocollimation) the halving. Takes the solver hold once; raises the checks'
// texts and those of the signal and the fit.
TWavefrontResult SolvePair(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask, double scale,
                           int32_t maxIterations, double omega, int32_t zernikeOrder, bool removeTilt,
                           bool removeDefocus, bool removeComa, bool removeAstigmatism, bool removeSpherical,
                           bool autocollimation);
// The same inside the caller's hold, so that the caller reads the solve's diagnostics (SorRunRecord)
// before another solve can overwrite them.
TWavefrontResult SolvePair(const TRoddierSolverHold& hold, const TDoubleImage& intra, const TDoubleImage& extra,
                           const TByteMask& mask, double scale, int32_t maxIterations, double omega,
                           int32_t zernikeOrder, bool removeTilt, bool removeDefocus, bool removeComa,
                           bool removeAstigmatism, bool removeSpherical, bool autocollimation);
// The checks and the signal alone (SorEdgeNote emptied after a legacy signal).
void ComputeCurvatureSignal(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                            TDoubleImage& signal);
void ComputeCurvatureSignal(const TRoddierSolverHold& hold, const TDoubleImage& intra, const TDoubleImage& extra,
                            const TByteMask& mask, TDoubleImage& signal);
// "The image is too small.", "The intra and extra images must have identical dimensions.", "The
// mask has an invalid height.", "The image or mask is not rectangular." (the last cannot happen
// with these array types: all rows of one array have one length; a mask of another width gives it).
void CheckPairInputs(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask);
// Halves both maps inside the mask, every coefficient and the four figures; Signal unchanged.
void HalveWavefrontResult(TWavefrontResult& result);
// exp(-(2 pi rms / lambda)^2) clamped to 0 .. 1; 0 for a wavelength <= 0.
double StrehlFromRms(double rmsNm, double wavelengthNm);

// Image utilities. Every array type of the unit is one contiguous block, so all rows of an
// image have the width of row 0.
template <class T> int32_t ImageHeight(const framework::TArray2D<T>& a)
{
    return a.Height();
}
template <class T> int32_t ImageWidth(const framework::TArray2D<T>& a)
{
    return a.Width();
}
// Height rows of Width elements, each `value`; the former content is dropped.
template <class T> void NewImage(framework::TArray2D<T>& img, int32_t width, int32_t height, T value)
{
    img.Assign(height, width, value);
}
// 1 where RInner^2 <= (x - CX)^2 + (y - CY)^2 <= ROuter^2. Raises "Invalid pupil-mask radii."
// unless ROuter > 0, RInner >= 0 and ROuter > RInner.
void MakeAnnularMask(TByteMask& mask, int32_t width, int32_t height, double cx, double cy, double rOuter,
                     double rInner);
void MakeDiscMask(TByteMask& mask, int32_t width, int32_t height, double cx, double cy, double r);
double CountMask(const TByteMask& mask);
// dst[H - 1 - y][W - 1 - x] = src[y][x].
void Rotate180(TDoubleImage& dst, const TDoubleImage& src);
// "n/a" for NaN and the infinities, else FormatFloat(pattern, value) ("0.0", "0.000", ...).
std::string FormatFloatOrNA(std::string_view pattern, double value);

} // namespace roddier
