#pragma once
// The driver of an interferogram evaluation: loading each interferogram (or an imported `.wft`
// wavefront), the Fourier path from one image and the phase-shifting path from one series of
// frames to an unwrapped phase and a wavefront, the combination of all wavefronts and the optics
// figures of the combined one. AnalyseMeasurement runs them all in one call; its form with a
// TIFRun is the evaluator window's run (the changed items only, with the window's progress
// steps), which the window calls on its worker run.
//
// The steps run on the caller's thread (the FFT service and the stages may use helper threads).
// The plain AnalyseMeasurement loads the items of a Fourier measurement side by side and analyses
// them side by side, each with a share of the engine's threads, while the caller's progress report
// is still called on the caller's thread only. Each analysis step reports through the
// platform::TProgressReport the call is given (none: nobody watches), so a stop asked for by the
// report unwinds as EIFStopped (platform::EStopped); every other failure is reported in the records.

#include "interferogram/engine/IFOptics.h"
#include "interferogram/model/IFModel.h"
#include "interferogram/model/IFProgress.h"
#include "platform/classlib/Progress.h"

#include <cstdint>
#include <string>
#include <vector>

namespace interferogram
{

using TIFPhaseResults = std::vector<TIFPhaseResult>;

// True when the name ends in ".wft" in any letter case.
bool IsWftFile(const std::string& fileName);
// Loads and prepares one item (image: channel, calibration, hot pixels; `.wft`: the wavefront).
// Error is empty on success and otherwise also in the item's Error.
void LoadInterferogram(std::string& error, TIFImageItem& item, TOrvoChannel channel, const TOrvoCalibMasters& masters);
void LoadInterferogramDefault(std::string& error, TIFImageItem& item, TOrvoChannel channel);
void ImportWftItem(std::string& error, TIFImageItem& item);

// The Fourier path of one item; True when Wavefront holds a result.
bool AnalyseInterferogramFFT(TIFImageItem& item, const TIFOptics& optics, const TIFOptions& options,
                             TIFPhaseResult& phase, TIFWavefront& wavefront,
                             const platform::TProgressReport& report = {});
// Demodulates and unwraps again against a Zernike model of the first unwrapped phase.
void RefinePhase(TIFPhaseResult& phase, const TIFOptions& options);
// An imported wavefront taken as the finished wavefront error.
bool WavefrontFromWftItem(const TIFImageItem& item, const TIFOptions& options, TIFPhaseResult& phase,
                          TIFWavefront& wavefront);
// The item indices of each PSI series, in order of first appearance of the group numbers.
void GroupPsiItems(std::vector<std::vector<int32_t>>& groups, const TIFImageItems& items);
bool AnalyseInterferogramPSI(TIFImageItems& items, const std::vector<int32_t>& indices, const TIFOptics& optics,
                             const TIFOptions& options, TIFPhaseResult& phase, TIFWavefront& wavefront,
                             const platform::TProgressReport& report = {});
// Mean of the samples inside the outline's circle; 0 when there are none.
double MeanInsideCircle(const TDoubleImage& image, const TIFPupil& pupil);

// The whole evaluation of a measurement. Error is empty when a result was combined.
void AnalyseMeasurement(std::string& error, TIFMeasurement& measurement, TIFPhaseResults& phases,
                        std::vector<TIFWavefront>& wavefronts, TIFResult& result, TOpticsResult& optics,
                        const platform::TProgressReport& report = {});

// A run of the evaluator window: only the items that changed since the last run are analysed,
// one after the other with all the engine's threads (or side by side, ItemsSideBySide), each item
// (or PSI series) with its share of the progress and a text that names it. A stop ends the run
// and keeps the previous result; a failure stays with its item.
struct TIFRun
{
    // The calibration the items are loaded with; the caller has prepared it.
    TOrvoCalibMasters Masters;
    // Where the run reports (on the caller's thread); none: nobody watches.
    platform::TProgressReport Progress;
    // One flag per item, set for the items to analyse. After the run it is cleared for each item
    // analysed (also a failed one) and left set for the items a stop left unanalysed; a stop in
    // a PSI run sets them all.
    std::vector<bool> Changed;
    // The phases and wavefronts of the items, one per item; those not analysed are kept.
    TIFPhaseResults Phases;
    std::vector<TIFWavefront> Wavefronts;
    // The combined result (unchanged after a stop).
    TIFResult Result;
    TOpticsResult Optics;
    bool Stopped = false;
    // The changed Fourier items may be analysed side by side, as the plain AnalyseMeasurement
    // does (for a run nobody watches): each ends as it would one after the other, but their
    // progress reports reach Progress interleaved.
    bool ItemsSideBySide = false;
    // The Fourier items whose analysis failed.
    int32_t Failed = 0;
};

// The evaluator window's run of a measurement. Its Progress receives the step's text with
// the phase ("Interferogram 2 of 3 (b.fits): Unwrapping", "PSI series 1 of 2 (5 frames): PSI
// phase") and the position 0..1 within the whole run.
void AnalyseMeasurement(TIFMeasurement& measurement, TIFRun& run);

// Combines the analysed wavefronts of a measurement, leaving out the disabled items and those
// still changed, with the PSF, MTF and Strehl of the combined result.
void CombineAnalysedItems(const TIFMeasurement& measurement, const TIFPhaseResults& phases,
                          const std::vector<TIFWavefront>& wavefronts, const std::vector<bool>& changed,
                          TIFResult& result, TOpticsResult& optics);
// PSF, MTF and Strehl of a combined result (not Ok when the result is not).
void FinalOpticsResult(const TIFResult& result, const TIFOptics& optics, TOpticsResult& opticsResult);

} // namespace interferogram
