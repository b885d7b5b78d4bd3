#pragma once
// The evaluation of one INTRA/EXTRA pair: from the solver inputs and the instrument to the
// wavefront, its calibration and the calculation report. The checks of the disc, the mask and the
// calibration, the solve by SOR (with the optional forward correction) or by the diffraction
// model, the astigmatism, caustics and reliability notes, and the artificial-star correction.
//
// Threads: runs on any thread. The input is the one record of the settings the evaluation uses
// (taken when it starts); the result carries the solve's figures, taken under the solver's hold,
// so nobody needs the solver's process-wide last-run values afterwards.

#include "platform/classlib/Progress.h"
#include "roddier/core/PairEvaluationText.h"
#include "roddier/core/RoddierCore_Advanced.h"
#include "roddier/shared/InstrumentCalibration.h"
#include "roddier/shared/RoddierCore.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace roddier
{

// The diffraction-model solve of the pair (the multi-frame side's pair kernel in the program);
// the options are the input's DM options with the evaluation's report, the settings the
// evaluation's record.
using TPairKernelSolve = std::function<void(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                                            const TRoddierCalibration& calibration, const TAdvancedOptions& options,
                                            const TRoddierSolverSettings& settings, TWavefrontResult& result,
                                            TAdvancedDiagnostics& diagnostics)>;

struct TPairEvaluationInput
{
    TDoubleImage Intra, Extra; // the solver inputs: the registered crops or the centred images
    TRoddierInstrument Instrument;
    int32_t DefocusSign = 1;
    double DiscDiameterPx = 0;
    double Obstruction = 0;      // fraction of the aperture
    bool DefocusDerived = false; // the defocus is the one derived from the disc, not one given
    // The solver options' validation message, raised where the options are used; empty: valid.
    std::string OptionsError;
    int32_t SorIterations = 0;
    int32_t ZernikeOrder = 0;
    bool RemoveTilt = false, RemoveDefocus = false, RemoveComa = false, RemoveAstigmatism = false,
         RemoveSpherical = false;
    bool Autocollimation = false;
    int32_t ModeIndex = 0;            // 0 SOR (TIE), 1 DM (diffraction model)
    int32_t SorForwardIterations = 0; // forward-correction steps after the SOR
    // The solver settings of the evaluation: the SOR solve and its forward correction, or the DM
    // solve, and the report's setting texts read this one copy.
    TRoddierSolverSettings Settings = CurrentSolverSettings();
    TAdvancedOptions Dm;              // the DM options (also of the forward correction)
    TPairKernelSolve SolveKernel;     // the DM solve
    TScaleTextInput Scale;            // the first block of the report
    bool CompensateStar = false;      // the artificial-star correction
    double StarDistanceM = 0;
    platform::TProgressReport Report;
};

struct TPairEvaluationResult
{
    // A refusal or a failure: the caption and text of its message box; empty: none.
    std::string ErrorCaption, Error;
    // Known once the mask was made (also with a later refusal).
    std::optional<std::string> CausticsWarning;
    // The SOR ran: its iteration count, back end and the rest of its figures.
    bool SorRan = false;
    int32_t SorIterations = 0;
    std::string SorBackend;
    TSorRunRecord Sor;
    // The DM solve started (its diagnostics are those of this run) and ended.
    bool DmStarted = false, DmDone = false;
    TAdvancedDiagnostics Dm;
    // The result is complete: it replaces the previous one (also when a later step failed).
    bool Stored = false;
    TWavefrontResult Wavefront;
    TRoddierCalibration Calibration;
    std::string Source, Backend, Report;
    // The artificial-star line, when the correction was asked for.
    std::optional<std::string> FiniteDistanceText;
    bool Done = false; // every step ran
};

// The checks of the disc diameter (> 4 px) and the obstruction fraction (0 to < 0.95): false with
// the refusal in `out`.
bool CheckPairDisc(double discDiameterPx, double obstruction, TPairEvaluationResult& out);
// Raises platform::EStopped when a report asks to stop; every other failure is in the result.
TPairEvaluationResult EvaluatePair(const TPairEvaluationInput& in);

// What the evaluation of a pair holds at its peak for each pixel of one of its pictures: the two
// images, their registered and calibrated copies and the wavefront maps, which have the pictures'
// resolution (measured: 3.6 GB for a batch job on a pair of 4000 x 4000 pictures).
constexpr int64_t kPairBytesPerPixel = 224;
// Empty when a pair of width x height pictures can be evaluated in `machineBytes` of memory (or the
// memory is unknown, 0); otherwise "the picture has W x H pixels: a pair of them needs about N GB,
// more than the M GB of this machine".
std::string PairMemoryError(int64_t width, int64_t height, int64_t machineBytes);

} // namespace roddier
