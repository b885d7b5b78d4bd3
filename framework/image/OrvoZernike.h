#pragma once
// Zernike polynomials of the whole suite: ANSI (OSA) and Fringe numbering, term names and labels,
// evaluation of the unit-RMS normalised terms and their gradients, least-squares fits of sampled
// wavefronts, ANSI <-> Fringe coefficient sets and an orthonormal basis over the pupil cells of a
// map (Gram-Schmidt).
//
// Coefficients inside the suite are ANSI-ordered and unit-RMS normalised; Fringe numbers and the
// unnormalised Fringe coefficients exist only for display and export. Angles are measured from +x
// towards -y (theta = atan2(-y, x)) for pupil coordinates with x to the right and y upwards.
// No routine raises; every routine is re-entrant.

#include "framework/image/shared/OrvoTypes.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace framework
{

// Terms j = 0 .. 119 (radial orders 0 .. 14); any other index is "no term".
constexpr int32_t ZernikeMaxOrder = 14;
constexpr int32_t ZernikeMaxTerms = 120;

struct TZernikeTerm
{
    int32_t N = 0;
    int32_t M = 0;
    int32_t AbsM = 0;
    double Norm = 1.0;     // sqrt(N + 1) for M = 0, sqrt(2(N + 1)) otherwise
    int32_t CoefCount = 0; // (N - AbsM) / 2 + 1
    std::array<int32_t, 8> Powers{};
    std::array<double, 8> Coefs{};
};

using TZernikeTermTable = std::array<TZernikeTerm, ZernikeMaxTerms>;

// Builds the table (done once, before first use, by ZernikeTermTable()).
void InitZernikeTable(TZernikeTermTable& table);
// The process-wide read-only term table.
const TZernikeTermTable& ZernikeTermTable();

// Counting and numbering.
int32_t ZernikeCount(int32_t n);
int32_t ZernikeTermsForOrder(int32_t n);
int32_t ZernikeOrderForCount(int32_t count);
int32_t AnsiZernikeIndex(int32_t n, int32_t m);
void AnsiZernikeNM(int32_t j, int32_t& n, int32_t& m);
bool FringeZernikeNM(int32_t k, int32_t& n, int32_t& m);
int32_t FringeZernikeIndex(int32_t n, int32_t m);

// Names.
std::string ZernikeTermName(int32_t n, int32_t m);
std::string ZernikeIndexName(int32_t j);
std::string ZernikeLabel(int32_t j, bool useFringe);

// Evaluation.
double ZernikeValue(int32_t j, double x, double y);
double ZernikeNormFactor(int32_t j);
double ZernikeSum(const TDoubleVector& coefs, int32_t first, double x, double y);
void ZernikeGradient(int32_t j, double x, double y, double& dx, double& dy);

// Least-squares fits, solved by Householder QR of the sample rows (accurate on narrow annuli
// and with many terms, where the normal equations lose digits). False (and Coefs empty) for an
// empty or out-of-range term list, too few samples, a rank-deficient system (a term listed
// twice), or a solution that is not finite (a sample holding NaN or an infinity).
// Threads: large sample sets are reduced in up to that many parts at once (the result differs
// only by rounding).
bool FitZernikeSamples(const TDoubleVector& xs, const TDoubleVector& ys, const TDoubleVector& values,
                       std::span<const int32_t> terms, TDoubleVector& coefs, int32_t threads = 1);
bool FitZernikeTerms(const TDoubleVector& xs, const TDoubleVector& ys, const TDoubleVector& values, int32_t termCount,
                     TDoubleVector& coefs, int32_t threads = 1);

// Conversion between ANSI unit-RMS and Fringe (unnormalised, angle atan2(y, x)) coefficients.
TDoubleVector AnsiToFringeCoefficients(const TDoubleVector& ansi);
TDoubleVector FringeToAnsiCoefficients(const TDoubleVector& fringe, int32_t count);

// Orthonormal basis over the pupil cells of a mask.
struct TZAnnularBasis
{
    bool Valid = false;
    int32_t TermCount = 0;
    int32_t PixelCount = 0;
    TIntArray PixelX;        // column of every pupil cell, row-major order
    TIntArray PixelY;        // row of every pupil cell
    TDoubleMatrix Basis;     // TermCount x PixelCount, (1/PixelCount) sum B_l B_c = delta_lc
    TDoubleMatrix Transform; // TermCount x TermCount: annular coefficient l of Zernike term m
};

bool BuildAnnularBasis(const TByteMask& mask, int32_t termCount, TZAnnularBasis& b);
bool BuildAnnularBasisAt(const TByteMask& mask, int32_t termCount, TZAnnularBasis& b, double cx, double cy,
                         double radius);
TDoubleVector AnnularProjectMap(const TZAnnularBasis& b, const TDoubleMatrix& map);
TDoubleVector AnnularBasisApply(const TZAnnularBasis& b, const TDoubleVector& coefs);
// A term l counts as removed when l < removed.size() and removed[l] is set.
void AnnularSurface(const TZAnnularBasis& b, const TDoubleVector& coefs, const std::vector<bool>& removed,
                    TDoubleMatrix& map);
void AnnularRemoveTerms(const TZAnnularBasis& b, TDoubleMatrix& map, const std::vector<bool>& removed);

} // namespace framework
