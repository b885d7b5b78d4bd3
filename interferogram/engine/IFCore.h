#pragma once
// The driver of an interferogram evaluation: loading each interferogram (or an imported `.wft`
// wavefront), the Fourier path from one image and the phase-shifting path from one series of
// frames to an unwrapped phase and a wavefront, the combination of all wavefronts and the optics
// figures of the combined one. The evaluator window calls the steps one at a time;
// AnalyseMeasurement runs them all in one call.
//
// The steps run on the caller's thread (the FFT service and the stages may use helper threads).
// AnalyseMeasurement loads the items of a Fourier measurement side by side and analyses them side
// by side, each with a share of the engine's threads, while the progress hook is still called on
// the caller's thread only. Each analysis step reports through IFCheckProgress
// (interferogram/model/IFProgress.h), so a stop asked for by the hook unwinds as EIFStopped; every
// other failure is reported in the records.

#include "interferogram/engine/IFOptics.h"
#include "interferogram/model/IFModel.h"
#include "interferogram/model/IFProgress.h"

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
                             TIFPhaseResult& phase, TIFWavefront& wavefront);
// Demodulates and unwraps again against a Zernike model of the first unwrapped phase.
void RefinePhase(TIFPhaseResult& phase, const TIFOptions& options);
// An imported wavefront taken as the finished wavefront error.
bool WavefrontFromWftItem(const TIFImageItem& item, const TIFOptions& options, TIFPhaseResult& phase,
                          TIFWavefront& wavefront);
// The item indices of each PSI series, in order of first appearance of the group numbers.
void GroupPsiItems(std::vector<std::vector<int32_t>>& groups, const TIFImageItems& items);
bool AnalyseInterferogramPSI(TIFImageItems& items, const std::vector<int32_t>& indices, const TIFOptics& optics,
                             const TIFOptions& options, TIFPhaseResult& phase, TIFWavefront& wavefront);
// Mean of the samples inside the outline's circle; 0 when there are none.
double MeanInsideCircle(const TDoubleImage& image, const TIFPupil& pupil);

// The whole evaluation of a measurement. Error is empty when a result was combined.
void AnalyseMeasurement(std::string& error, TIFMeasurement& measurement, TIFPhaseResults& phases,
                        std::vector<TIFWavefront>& wavefronts, TIFResult& result, TOpticsResult& optics);
// PSF, MTF and Strehl of a combined result (not Ok when the result is not).
void FinalOpticsResult(const TIFResult& result, const TIFOptics& optics, TOpticsResult& opticsResult);

} // namespace interferogram
