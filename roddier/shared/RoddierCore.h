#pragma once
// The Roddier wavefront solver's common ground: the records of a reconstruction, the image
// arrays and their small utilities, the process-wide solver settings (taken from the environment
// once at start) and the diagnostics record that every solve writes for the windows and reports.
//
// Images are addressed [y][x], y the row from the top; distances are in pixels, wavefront values
// in nm; NaN marks an undetermined value. No routine here modifies an input array of its caller.
//
// Threads: the settings are one record behind a lock of its own (the main window writes it while
// a worker may solve); every solve reads the copy its hold took at the start.
// Solves and fits share the Zernike basis cache and the profiler, so every public solver entry
// takes the solver lock once (TRoddierSolverHold) and runs its steps through the hold; the steps
// themselves take no lock. Two threads that solve at once therefore wait for each other. The
// diagnostics of a solve go into the record its hold carries (SorRunRecord).

#include "framework/image/shared/ImageTypes.h"
#include "framework/image/shared/OrvoTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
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

// The solver settings, one record copied by value; the member initialisers are the start values.
// The process keeps one current record: InitRoddierCoreSettings and InitAdvancedSettings apply the
// environment to it when the program starts, and the main window writes it at run time. A solve
// or a fit takes a copy once at its start and reads only that copy, so that a change made while
// it runs applies from the next solve on and never mixes two settings in one result.
struct TRoddierSolverSettings
{
    double SorStopTolerance = 0.0; // relative SOR change that stops early; 0: never
    bool SORUseGPU = true;         // try the GPU SOR first
    bool SorEdgeFold = true;       // curvature signal with edge folding (else legacy)
    bool SorEdgeRobust = true;     // with folding: repair irregular edge sectors
    bool SorEdgeInner = true;      // with folding: fold the obstruction edge too
    double SorEdgeMargin = 0.0;    // px of the outer fold zone; <= 0: automatic
    bool SorAutoOmega = true;      // relaxation factor optimal for the mask
    double SorOmegaMax = 1.95;     // cap of the automatic relaxation factor
    double SorFixedOmega = 0.0;    // > 0 overrides every other choice
    // The diffraction-model fit's (RoddierCore_Advanced.h).
    int32_t PixelSubsamples = 2;      // RODDIER_DM_PIXEL_SUBSAMPLES, 1 .. 8
    int32_t SorForwardIterations = 0; // RODDIER_SOR_FORWARD, 0 .. 20
    bool SorForwardForce = false;     // RODDIER_SOR_FORWARD_FORCE is "1"
    double SorForwardBlur = -1.0;     // RODDIER_SOR_FORWARD_BLUR; -1: the blur is fitted
    bool GpuContextReuse = true;      // the GPU context of one fit may serve the next
};
// A copy of the current record, taken under its lock (never the solver lock: the window does not
// wait for a solve).
TRoddierSolverSettings CurrentSolverSettings();
// Replaces the current record; the solves that run keep their copy.
void SetSolverSettings(const TRoddierSolverSettings& settings);
// Changes some fields of the current record in one step under its lock (`change` edits the record
// in place and must not call back into these functions).
void ChangeSolverSettings(const std::function<void(TRoddierSolverSettings&)>& change);

// Applies RODDIER_SOR_EDGE, RODDIER_SOR_OMEGA and RODDIER_SOR_EDGE_INNER (a missing variable
// reads as empty). Runs once by itself when the program starts; a later call applies the
// environment of that moment on top of the settings in force.
void InitRoddierCoreSettings();
// The same over the three texts (the environment's values), for callers that have them at hand.
// A mode word that is no mode, an omega or a margin that is no number changes nothing.
void ApplyRoddierCoreSettings(std::string_view edge, std::string_view omega, std::string_view edgeInner);

// The solver diagnostics of one solve: what it did, written into the record its hold carries.
struct TSorRunRecord
{
    std::string MethodText; // "CPU lexicographic SOR" or the GPU solve's description
    std::string GpuMessage; // why the GPU SOR was not used; empty after a GPU solve
    std::string EdgeNote;   // the edge folding of the last signal; empty after legacy
    int32_t IterationsDone = 0;
    double SweepChange = 0; // relative change at the last convergence check
    double Residual = 0;    // relative residual of the discrete Poisson equation, or NaN
    double SourceMean = 0;  // mean / RMS of the right-hand side, or NaN
    double OmegaUsed = 0;   // relaxation factor after the clamp to 1 .. 1.995
};

// The solver lock, held for the whole of one public solve or fit. The hold is the proof that the
// lock is taken: routines that take a `const TRoddierSolverHold&` run unlocked inside it.
// The hold also carries the settings of the solves inside it: the current record by default, or
// the record of a fit that took its copy before.
class TRoddierSolverHold
{
public:
    explicit TRoddierSolverHold(const TRoddierSolverSettings& settings = CurrentSolverSettings());
    TRoddierSolverHold(const TRoddierSolverHold&) = delete;
    TRoddierSolverHold& operator=(const TRoddierSolverHold&) = delete;
    const TRoddierSolverSettings& Settings() const { return settings_; }
    // The diagnostics the steps inside the hold write (a later solve in the hold overwrites them).
    TSorRunRecord& Run() const { return run_; }

private:
    std::unique_lock<std::mutex> lock_;
    TRoddierSolverSettings settings_;
    mutable TSorRunRecord run_; // the steps get the hold as const: the proof of the lock
};

TSorRunRecord SorRunRecord(const TRoddierSolverHold& hold);
// The record of the last solve whose caller published it (the pair solver that takes its own hold,
// the fit's seed solve): for the windows and reports that show the solver's last figures after an
// analysis ran. A caller that needs the figures of its own solve takes them in its hold instead.
void PublishSorRunRecord(const TRoddierSolverHold& hold);
TSorRunRecord LastSorRunRecord();

// The pair solver: the input checks, the curvature signal of the hold's edge mode, the SOR
// solve of Scale x signal (Scale: the calibration's MapScaleNm), the annular Zernike fit, and for
// a double pass (autocollimation) the halving. Takes the solver hold once with the current
// settings and publishes its diagnostics (LastSorRunRecord); raises the checks' texts and those
// of the signal and the fit.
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
// The checks and the signal alone (the run record's EdgeNote emptied after a legacy signal).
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
