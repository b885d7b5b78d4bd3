#pragma once
// Alignment of an image onto a reference by their stars: similar triangles give candidate star
// pairs, a similarity transform (scale, rotation, shift, optionally mirrored) is chosen from
// them and refined by least squares, and the image is resampled bicubically into the
// reference's geometry on several threads.

#include "services/OrvoFrameQuality.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace suite
{

struct TOrvoPoint
{
    double X = 0;
    double Y = 0;
};

using TOrvoPoints = std::vector<TOrvoPoint>;

// Maps (x, y) to (A x - B y + Dx, B x + A y + Dy), with y replaced by -y first when Mirrored.
struct TOrvoSimilarity
{
    double A = 1;
    double B = 0;
    double Dx = 0;
    double Dy = 0;
    bool Mirrored = false;
};

struct TOrvoRegResult
{
    bool Ok = false;
    TOrvoSimilarity Transform; // image to reference
    int32_t Matched = 0;
    double Rms = 0; // pixels
    std::string Message;
};

// Finds up to 100 stars in each image and matches them (MatchStarsTryBoth).
void RegisterImages(TOrvoRegResult& Result, const TDoubleMatrix& Ref, const TDoubleMatrix& Image, double Tolerance);

// A plain match first; a mirrored one only when that fails. Tolerance 0 or less means 2 pixels.
void MatchStarsTryBoth(TOrvoRegResult& Result, const TOrvoStarMeasures& RefStars, const TOrvoStarMeasures& FrameStars,
                       double Tolerance);

void MatchStars(TOrvoRegResult& Result, const TOrvoStarMeasures& RefStars, const TOrvoStarMeasures& FrameStars,
                bool Mirrored, double Tolerance);

// Target gets Width x Height pixels in the reference geometry; NaN where the source has none.
void WarpImage(TDoubleMatrix& Target, const TDoubleMatrix& Source, const TOrvoSimilarity& Transform, int32_t Width,
               int32_t Height);

// Least squares of a similarity without mirroring; false (T the identity) for fewer than two
// points or points that all coincide.
bool FitSimilarity(const TOrvoPoints& From, const TOrvoPoints& To, TOrvoSimilarity& T);

TOrvoPoint SimilarityApply(const TOrvoSimilarity& T, TOrvoPoint P);
// (NaN, NaN) when the transform has no inverse.
TOrvoPoint SimilarityInverse(const TOrvoSimilarity& T, TOrvoPoint P);
double SimilarityScale(const TOrvoSimilarity& T);
// The direction of the vector (X, Y) in degrees; of (A, B) it is a transform's rotation.
double VectorAngleDeg(double X, double Y);

// The pairs (i, j) of candidate-pair indices that the model search tries, in order, for n
// candidate pairs: every unordered pair for up to 20, else 400 draws of a fixed generator
// (skipping i = j), so that every run and machine tries the same models.
std::vector<std::pair<int32_t, int32_t>> ModelTrialPairs(int32_t n);

// Cubic-convolution interpolation (a = -0.5) with the border repeated; NaN outside half a pixel
// beyond the image.
double SampleBicubic(const TDoubleMatrix& Img, double X, double Y);

} // namespace suite
