#pragma once
// The diffraction-model (DM) fit's common ground: its option and diagnostics records, the
// process-wide unit settings taken from the environment at start, the input checks, the plane
// defocus, and the choice of the FFT grid and pupil step with the geometry group of the
// diagnostics. The forward model is in RoddierCore_AdvancedModel.h.

#include "platform/classlib/Progress.h"
#include "roddier/shared/InstrumentCalibration.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierPupilGeometry.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace roddier
{

enum class TAdvancedGridProfile : int32_t
{
    agpPrecise,
    agpFast
};
enum class TAdvancedOptimizer : int32_t
{
    aoFixedStep,
    aoAdaptiveParabolic
};
enum class TAdvancedPairKernel : int32_t
{
    apkDM,
    apkMultiPlane
};

// A plain record copied by value; the member initialisers are the defaults.
struct TAdvancedOptions
{
    int32_t SorIterations = 2500; // seed SOR and each forward-correction solve
    double SorOmega = 1.65;       // SOR relaxation
    int32_t ZernikeOrder = 4;     // radial order of the fit and of the DM modes, 2 .. 20
    int32_t MaxPasses = 3;        // passes of the DM search, >= 1
    double InitialStep = 10.0;    // nm RMS of an orthonormal mode
    double MinStep = 1.0;         // nm RMS; > 0 and not above InitialStep
    int32_t ManualGrid = 0;       // FFT grid set by the user; 0 = automatic
    bool IncludeDefocus = false;  // the DM modes include Z(2,0)
    bool Autocollimation = false; // double pass: the result is halved
    bool RemoveTilt = true;       // term switches of the annular Zernike fit
    bool RemoveDefocus = true;
    bool RemoveComa = true;
    bool RemoveAstigmatism = false;
    bool RemoveSpherical = false;
    int32_t DefocusSign = 1;     // < 0: -1, else +1
    double IntraDefocusMm = 0.0; // 0: the calibration defocus
    double ExtraDefocusMm = 0.0;
    double IntraScale = 1.0; // loaded-image pixels per map pixel
    double ExtraScale = 1.0;
    // The fractions of a pixel at which the registration resampled each image by its cubic
    // (TPupilMappingResult); the model resamples its images alike. 0: the image was copied.
    double IntraResampleX = 0.0;
    double IntraResampleY = 0.0;
    double ExtraResampleX = 0.0;
    double ExtraResampleY = 0.0;
    TAdvancedGridProfile GridProfile = TAdvancedGridProfile::agpPrecise;
    TAdvancedOptimizer Optimizer = TAdvancedOptimizer::aoFixedStep;
    TAdvancedPairKernel PairKernel = TAdvancedPairKernel::apkDM; // not read by the DM fit
    // Told before each mode step of the DM search; a stop raises platform::EStopped. Empty: none.
    platform::TProgressReport Report;
};

// Filled by the fit, its grid choice, its GPU path and its forward correction; all zero and empty
// until then (the fit sets its own start values).
struct TAdvancedDiagnostics
{
    double StartObjective = 0;
    double FinalObjective = 0;
    double StartIntra = 0;
    double StartExtra = 0;
    double FinalIntra = 0;
    double FinalExtra = 0;
    int32_t GridSize = 0;
    int32_t Passes = 0;
    int32_t Evaluations = 0;
    bool Improved = false;
    std::string StatusText; // the summary of the solve
    std::string KernelText; // note of the multi-plane pair kernel
    std::string Warnings;   // warnings of the solve, joined by "; "
    std::string GridText;   // note on the grid of the solve (empty: nothing to note)
    std::string KeptText;   // why the SOR result was kept (empty when the fit replaced it)
    double IntraDefocusMm = 0;
    double ExtraDefocusMm = 0;
    double IntraSignedDefocusMm = 0;
    double ExtraSignedDefocusMm = 0;
    // A defocus derived from the disc that the fit matched to the images' disc edges (0: none), and
    // the model's disc at the matched defocus when it is not the pair's mask.
    double DerivedDefocusMm = 0;
    // The seeing blur of the model's INTRA and EXTRA images, px (0: sharp).
    double BlurIntraPx = 0;
    double BlurExtraPx = 0;
    // The background taken from the INTRA and EXTRA images (their units): beside the model of the
    // search's start when the fit searched, else of the images alone.
    double BackgroundIntra = 0;
    double BackgroundExtra = 0;
    double ModelDiscRadiusPx = 0;
    int32_t ModelMapPixels = 0;
    double SorMs = 0;
    double SetupMs = 0;
    double BasisMs = 0;
    double ObjectiveMs = 0;
    double SearchMs = 0;
    double FinishMs = 0;
    double TotalMs = 0;
    int64_t FftCount = 0;
    int32_t LargestFftGrid = 0;
    int32_t PreciseGrid = 0;
    std::string ProfileText;
    bool FastFallback = false;
    std::string OptimizerText;
    int32_t SorIterationsDone = 0;
    // Why the seed's SOR fell back from the GPU to the processor (empty: no fallback), taken in
    // the seed's hold: the published record may be another solve's by the time the fit ends.
    std::string SorCpuFallbackText;
    std::string BackendText;
    bool ContextReused = false;
    bool GeometryValid = false;
    int32_t MapWidth = 0;
    int32_t MapHeight = 0;
    double CameraPixelUm = 0;
    double Binning = 0;
    double EffectivePixelUm = 0;
    double IntraScale = 0;
    double ExtraScale = 0;
    double DiscRadiusPx = 0;
    int32_t ActiveMapPixels = 0;
    double ApertureMm = 0;
    double PupilStepMm = 0;
    double SamplesAcross = 0;
    int32_t ActiveSamples = 0;
    double MapPxPerSample = 0;
    double DetectorStepUm = 0;
    double IntraFftPerMapPx = 0;
    double ExtraFftPerMapPx = 0;
    std::string RequestedText;
    int32_t RadialOrder = 0;
    bool DefocusIncluded = false;
    int32_t ModeCount = 0;
    int32_t ZernikeCount = 0;
    double SorResidual = 0;
    double SorSourceMean = 0;
    double SorSweepChange = 0;
    double SorOmegaUsed = 0;
    int32_t PixelSubsamples = 0;
    double GpuEstimateMiB = 0;
    double GpuFreeMiB = 0;
    double GpuTotalMiB = 0;
    double GpuContextMiB = 0;
    double GpuFftWorkMiB = 0;
    std::string ForwardText;
    double ForwardMs = 0;
    // The solver settings the fit ran with, for the texts that describe its solves afterwards
    // (the current record may have changed since).
    TRoddierSolverSettings Settings;
};

// The unit's settings (PixelSubsamples, SorForwardIterations, SorForwardForce, SorForwardBlur,
// GpuContextReuse) are fields of the solver settings record (RoddierCore.h), set from the
// environment when the program starts (InitAdvancedSettings). The two counters are statistics of
// the process's GPU context cache, counted by every fit, not settings of one.
inline std::atomic<int32_t> GpuContextsCreated{0};
inline std::atomic<int32_t> GpuContextsReused{0};

void GpuContextCounts(int32_t& created, int32_t& reused);
// Applies the four variables (a missing one reads as empty) to the current settings record. Runs
// once by itself when the program starts.
void InitAdvancedSettings();
// The same over the four texts: an integer that is no number gives the initial value (2, 0), a
// blur that is no number or negative -1.
void ApplyAdvancedSettings(std::string_view subsamples, std::string_view forward, std::string_view force,
                           std::string_view blur);

TAdvancedOptions DefaultAdvancedOptions();
// The fractions of a pixel at which the mapping resampled the pair, into the options' resampling.
void TakeMappingResampling(TAdvancedOptions& options, const TPupilMappingResult& mapping);
// The plane's defocus in mm: d, or the calibration's when d = 0. Raises "Plane defocus must be a
// finite non-negative magnitude; use zero for calibration fallback." and "Resolved plane defocus
// must be finite and greater than zero.".
double ResolvePlaneDefocus(double planeDefocusMm, double calibrationDefocusMm);
// Raises the first violated rule's message: the instrument's own, "Invalid advanced input
// dimensions.", "Nonrectangular image or mask.", the plane defocus messages, "Resolved nonzero
// defocus and pupil mask required.", "Invalid normalized image sampling scale.", "Zernike order
// must be 2 through 20.", "Invalid advanced optimization options." and the memory message.
void ValidateAdvancedInput(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                           const TRoddierInstrument& instrument, const TRoddierCalibration& calibration,
                           const TAdvancedOptions& options);

constexpr int32_t DmMaxZernikeOrder = 20;
constexpr int32_t DmAutoGridLimit = 2048;
constexpr int32_t DmManualGridLimit = 4096;

// The FFT grid N, the precise grid, the pupil step (mm) and the profile used. Never raises: an
// empty message means the grid may be used.
void ChooseFFTGrid(std::string& message, int32_t width, int32_t height, const TRoddierInstrument& instrument,
                   const TRoddierCalibration& calibration, const TAdvancedOptions& options, int32_t& n,
                   int32_t& preciseGrid, double& pupilStepMm, std::string& profileText, bool& fastFallback);
std::string CheckFFTGrid(int32_t width, int32_t height, const TRoddierInstrument& instrument,
                         const TRoddierCalibration& calibration, const TAdvancedOptions& options);
// The geometry group of the diagnostics.
void FillGridDiagnostics(TAdvancedDiagnostics& d, int32_t width, int32_t height, int32_t maskPixels,
                         int32_t modelSamples, int32_t n, const TRoddierInstrument& instrument,
                         const TRoddierCalibration& calibration, double pupilStepMm, const TAdvancedOptions& options);

} // namespace roddier
