#pragma once
// Star detection of one camera frame: the frame becomes a single-precision detection image (a
// Bayer frame binned 2 x 2, a colour frame averaged over its planes), its background and noise are
// estimated from about 50,000 sampled pixels, local maxima above background + sigma x noise become
// candidates, and the brightest well-separated candidates are measured (centroid, flux, HFR, FWHM,
// saturation). A second list holds isolated, unsaturated stars for alignment refinement and the
// focus figures.
//
// Threads: a detection keeps no state between calls and owns its buffers, so any number may run at
// once. Within a call the image fill, the candidate search and the batches of isolated-star
// measurements run in the band threads of ParallelForBands; everything else in the caller.

#include "capture/devices/uFrame.h"

#include <cstdint>
#include <vector>

namespace capture
{

// One detected star. Positions are full-frame pixels, 0 = centre of the first pixel. Its fields and
// their order are also the star record of the live-stack state file (six doubles, the flag, 7 bytes
// of padding there).
struct TStar
{
    double X = 0;
    double Y = 0;
    double Peak = 0; // peak pixel of the detection image minus the background
    double Flux = 0; // positive background-subtracted sum inside the final aperture
    double HFR = 0;  // flux-weighted mean distance from the centroid
    double FWHM = 0; // from the flux-weighted second moment
    bool Saturated = false;
};

using TStarArray = std::vector<TStar>;

struct TStarStats
{
    int32_t Candidates = 0;
    double HFR = 0;  // NaN when no star was measured
    double FWHM = 0; // NaN when no star was measured
    double Background = 0;
    double Noise = 0; // at least 0.5
    double BrightestPeak = 0;
};

// Search and measuring constants, shared with the tests that build fields around them.
inline constexpr int32_t kDetectBorder = 16;
inline constexpr int32_t kDetectRadius = 8;
inline constexpr int32_t kDetectCandidateCap = 200001;
inline constexpr double kDetectSaturation = 0.95; // of the frame's MaxValue

// The main list only: at most MaxStars stars, brightest first.
TStarArray DetectStars(const TQVFrame& Frame, TStarStats& Stats, int32_t MaxStars, double Sigma);

// The main list, plus at most MaxIsolated isolated unsaturated stars (brightest first), which also
// give the HFR and FWHM statistics.
TStarArray DetectStarLists(const TQVFrame& Frame, TStarStats& Stats, int32_t MaxStars, int32_t MaxIsolated,
                           TStarArray& Isolated, double Sigma);

// The element of rank Count div 2 (0-based) of the values in ascending order, by in-place
// selection; 0 for no values. The values are reordered.
float MedianOfSingles(float* Values, int64_t Count);

} // namespace capture
