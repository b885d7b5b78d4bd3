#pragma once
// The sub-pixel re-measurement of a pupil's edges at full resolution, the second step of the
// pupil detection: radial edge profiles around candidate centres, searches over centre and
// radius at several scales, and the rim and the shadow of the central obstruction re-fitted.
//
// Pure functions of their arguments on the caller's thread (the searches spread their candidates
// over the engine's threads). Images are [row][column], x = column, y = row. No routine raises:
// a failed search keeps the previous estimate.

#include "framework/image/shared/OrvoImageTools.h"
#include "interferogram/model/IFModel.h"

#include <cstdint>

namespace interferogram
{

struct TPupilEdgeFit
{
    bool Found = false;
    double X = 0; // centre, pixels of the searched image
    double Y = 0;
    double R = 0;
    double Score = -1.7976931348623157e308; // best trimmed-mean gradient
    double Prominence = 0;                  // Score / median |profile| of the winning centre
};

// Polarity +1: bright inside, dark outside (the rim); -1: the shadow of the obstruction.
double TrimmedMean20(TDoubleVector& values, int32_t count);
bool RadialEdgeProfile(const TDoubleImage& img, int32_t samples, int32_t polarity, int32_t rays, TDoubleVector& profile,
                       double cx, double cy, double rInner);
TPupilEdgeFit EdgeSearch(const TDoubleImage& img, int32_t polarity, int32_t rays, double x0, double y0, double rMin,
                         double rMax, double range, double step);
// Half: the half-size image for the first, widest search, or empty.
TPupilEdgeFit EdgeSearchMultiScale(const TDoubleImage& img, const TDoubleImage& half, int32_t polarity, double x0,
                                   double y0, double rMin, double rMax, double range);
// Re-measures the rim and (when expected) the shadow of a valid pupil on the full-resolution image.
TIFPupil RefineEdges(const TDoubleImage& img, const TIFPupil& pupil, double obstructionHint);

// The smoothed image the edges are measured on, and its half-size copy: they depend on the image
// alone, so pupil detection makes them while it looks for the outline.
struct TEdgeImages
{
    int32_t F = 1; // bin factor of S against the image
    TDoubleImage S, Half;
};
TEdgeImages MakeEdgeImages(const TDoubleImage& img);
// RefineEdges on edge images made before.
TIFPupil RefineEdgesOn(const TEdgeImages& images, const TIFPupil& pupil, double obstructionHint);

} // namespace interferogram
