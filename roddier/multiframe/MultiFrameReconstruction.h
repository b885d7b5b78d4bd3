#pragma once
// The per-pair reconstruction of the multi-frame analysis, first part: the disc diameter of a
// frame of a pair (entered, measured by the solver's disc measurement, or a threshold estimate),
// the harmonic mean of two defocus values, and the pupil mask centred on a mapped pair. Errors
// raise platform::Exception with the texts the analysis reports for the pair.

#include "roddier/multiframe/MultiFramePairing.h"
#include "roddier/multiframe/MultiFrameUnit.h"

#include <string>

namespace roddier
{

// Twice the largest distance from the weighted centroid of the pixels at or above 15 % of the
// peak over the border background; 0 for images below 16 x 16, no peak, no weight or fewer than
// 30 such pixels.
double ThresholdDiscDiameter(const TDoubleImage& image);
// The entered diameter times `scale`, else the measured one (not scaled: a mapped image already
// carries the scale), else the threshold estimate; each must exceed 4 px.
double PairDiscDiameter(const TRoddierFrame& frame, const TDoubleImage& image, double obstruction, double scale,
                        TDiameterSource& source, double& sigma);
// 2 a b / (a + b) when both are positive, else the larger of the two.
double HarmonicDefocus(double a, double b);
// The annulus of outer radius diameter / 2 and inner radius that times the obstruction about the
// image's middle; `radius` and `count` (set samples) with it.
void BuildCentredPupilMask(const TDoubleImage& image, double diameter, double obstruction, TByteMask& mask,
                           double& radius, double& count);

// D x pixel size x binning / 1000 x focal length / aperture; 0 when D or any of those four is 0
// or less.
double DiscDerivedDefocus(const TRoddierInstrument& instrument, double diameterPx);
// The frame's defocus, else the instrument's, else the one derived from the diameter, else 0.
double ResolveDefocus(const TRoddierFrame& frame, const TRoddierInstrument& instrument, double diameterPx,
                      TDefocusSource& source);

// What the pairs of one analysis share: the first-pair rule of two analysis warnings.
struct TPairAnalysisState
{
    bool SmallDefocusWarned = false;
    bool CausticsWarned = false;
};

// The pair record as the pairing leaves it: frame indices and kind, both checks NaN and
// consistent, scales 1, the registration method of the options, everything else zero or empty.
TRoddierPairResult PreparePairRecord(const TFramePairIndex& index, const TMultiFrameOptions& options);
// Reconstructs one prepared pair inside its own error guard: any error rejects the pair (Failed,
// not Accepted, the message as the reason) and keeps what was filled before it. `pairIndex` counts
// from 0 in the pair list; analysis warnings are appended to `warnings`. The pair is solved with
// the solver settings of an analysis that took its record before (by default the current one).
void ReconstructPair(const TRoddierFrameArray& frames, const TRoddierInstrument& instrument, int32_t defocusSign,
                     const TMultiFrameOptions& options, double obstruction, const std::string& signCheckText,
                     TRoddierPairResult& pair, int32_t pairIndex, TPairAnalysisState& state, std::string& warnings,
                     const TRoddierSolverSettings& settings = CurrentSolverSettings());

} // namespace roddier
