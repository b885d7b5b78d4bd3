#pragma once
// Measurement of one image against the reference, lenslet by lenslet. The image becomes a spot
// field; free detection gives the global shift (the median displacement of the detected spots
// from their nearest reference spots) and a seed; the search then grows breadth first over the
// reference lattice from the seed, predicting every lenslet's spot from the displacements of its
// measured lattice neighbours, centroiding it there and accepting it by flux and distance.
// Neighbours that lock onto the same spot are both dropped at the end.
//
// The lattice-cell lookup is held by the number of reference spots (a sorted table of the cells
// that exist), not by their index range, so a reference with far-apart indices costs no more
// memory than a compact one. All routines are re-entrant.

#include "shartman/engine/SHCalibration.h"
#include "shartman/engine/SHTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace shartman
{

// One reference lenslet in one image; same index as the reference spot.
struct TSHMeasSpot
{
    bool Valid = false; // measured and accepted
    bool Found = false; // a spot was centroided at the predicted place
    double X = 0;
    double Y = 0;
    double DX = 0; // X - reference X, for accepted spots
    double DY = 0;
    double Flux = 0;
    double Peak = 0;
    bool Saturated = false;
};

using TSHMeasSpots = std::vector<TSHMeasSpot>;

struct TSHMeasureInfo
{
    int32_t DetectedCount = 0;  // spots found by free detection
    int32_t ValidCount = 0;     // accepted lenslets
    int32_t SaturatedCount = 0; // accepted lenslets with a saturated spot
    double MedianDX = 0;        // median displacement of the detected spots matched to a reference spot
    double MedianDY = 0;
    double MaxDeviation = 0; // largest distance of an accepted displacement from their median, pitches
    double Background = 0;
    double Noise = 0;
    double MedianFlux = 0; // of the detected spots
};

struct TSHImageEval
{
    bool Ok = false;
    std::string Message; // empty when Ok
    TSHMeasSpots Spots;
    TSHMeasureInfo Info;
};

using TSHImageEvals = std::vector<TSHImageEval>;

// "image WxH differs from the reference RWxRH" when a picture of width x height cannot be measured
// against the reference (one that carries its image size); empty otherwise.
std::string SizeAgainstReference(int64_t width, int64_t height, const TSHReference& ref);
void EvaluateImage(TSHImageEval& eval, const TDoubleImage& image, const TSHReference& ref, const TSHOptions& options,
                   double saturationLevel);
void MeasureSpots(TSHMeasSpots& spots, const TDoubleImage& image, const TSHSpots& refSpots, const TSpotOptions& options,
                  TSHMeasureInfo& info, double saturationLevel, double pitch);

} // namespace shartman
