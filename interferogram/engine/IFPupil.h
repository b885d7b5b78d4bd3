#pragma once
// The mirror outline in an interferogram: the detection that combines the bright disc
// (IFPupilDisc) and the re-measured edges (IFPupilEdges) with a disc of high fringe amplitude, a
// rim placed on the brightness and the shadow of the central obstruction. This header gives the
// pupil's whole interface, its steps' included.
//
// Everything here is a pure function of its arguments on the caller's thread. Images are
// [row][column], x = column, y = row, pixel centres at integer coordinates. No routine raises:
// a failed stage keeps the previous estimate or gives an empty TIFPupil.

#include "interferogram/engine/IFPupilDisc.h"
#include "interferogram/engine/IFPupilEdges.h"
#include "interferogram/model/IFModel.h"

#include <cstdint>

namespace interferogram
{

// The mirror outline and the obstruction; empty when none is found. ObstructionHint is the
// optics' obstruction ratio (0 when not given).
TIFPupil DetectPupil(const TDoubleImage& img, double obstructionHint);
// Re-fits the rim of a known valid pupil on one frame; Valid when the fit succeeded and moved it.
TIFPupil TrackPupilInFrame(const TDoubleImage& img, const TIFPupil& pupil);

// The stages of the detection.
double EstimateFringePeriod(const TDoubleImage& img); // pixels of img, 0 for none
void BoxBlur3(const TDoubleImage& img, int32_t r, TDoubleImage& res);
void FringeBandPass(const TDoubleImage& i, const TDoubleImage& s, int32_t r, TDoubleImage& res);
void LocalRmsMap(const TDoubleImage& m, int32_t r, TDoubleImage& res);
TIFPupil FindFringeDisc(const TDoubleImage& m);
TIFPupil RefineRimOnBrightness(const TDoubleImage& s, const TIFPupil& start, double p, double& edgeContrast,
                               bool extrapolate, double hint);
bool SameCircle(const TIFPupil& a, const TIFPupil& b, double tol);
double DarkObstructionFromProfile(const TDoubleImage& s, const TIFPupil& p, double blur, double& outerLevel,
                                  double ratio);
double BlurredDiscRadius(double p, double x);
double ObstructionOnRays(const TDoubleImage& bp, const TIFPupil& p, double e, double level);

} // namespace interferogram
