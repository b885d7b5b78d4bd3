#pragma once
// Matrix and list types, the seedable random generator, point-decimal number texts, small
// dense linear algebra, sorting, medians and sampled percentiles, and image binning.
// All routines are re-entrant and keep no state between calls.

#include "framework/image/shared/ImageTypes.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framework
{

// The same layout as TDoubleImage: the two may stand for each other.
using TDoubleMatrix = TDoubleImage;
using TIntArray = std::vector<int32_t>;
using TStringArray = std::vector<std::string>;

struct TOrvoRandom
{
    uint64_t State = 0;
};

// Creation and size. Note the argument orders: NewDoubleMatrix takes width first,
// NewZeroMatrix rows first.
void NewDoubleMatrix(TDoubleImage& m, int32_t width, int32_t height, double value);
void NewZeroMatrix(TDoubleMatrix& m, int32_t rows, int32_t cols);
inline int32_t MatrixWidth(const TDoubleImage& m)
{
    return m.Width();
}
inline int32_t MatrixHeight(const TDoubleImage& m)
{
    return m.Height();
}

// Numbers and text.
std::string FloatToFixedStr(double value, int32_t digits);
bool TryStrToFloatDot(std::string_view s, double& value);
double StrToFloatDotDef(std::string_view s, double def);
// A set value read as a number: its default when missing or empty; also its default, with
// "Section/Key" added to `replaced`, when the value is there but is not a finite number.
double ReadSetNumber(std::string_view value, const std::string& section, const std::string& key, double def,
                     std::vector<std::string>& replaced);
// The warning that names the set values read as their defaults because they were not numbers;
// empty when there were none.
std::string ReplacedValuesWarning(const std::vector<std::string>& replaced);

// Linear algebra: false (and an empty result) for an empty, mis-sized or singular system.
bool SolveLinearSystem(const TDoubleMatrix& a, const TDoubleVector& b, TDoubleVector& x);
bool InvertMatrix(const TDoubleMatrix& a, TDoubleMatrix& inv);

// Sorting and statistics. The sorts order a[l..r] ascending in place; NaN gives no defined order.
void SortDoubleRange(std::span<double> a, int32_t l, int32_t r);
void QuickSortDoubles(std::span<double> a, int32_t l, int32_t r);
void SortDoubles(std::span<double> a, int32_t l, int32_t r);
double MedianOfDoubles(const TDoubleVector& a);                    // NaN for no data
double ImagePercentile(const TDoubleImage& image, double percent); // 0 for no finite data
double ImageMaxValue(const TDoubleImage& image);

// Binning.
int32_t BinFactor(int32_t width, int32_t height, int32_t maxSize);
// F <= 1 moves or copies the image unchanged; otherwise the mean of each F x F block.
TDoubleImage BinImage(const TDoubleImage& image, int32_t f);
// The same; F <= 1 hands the image back without copying it.
TDoubleImage BinImage(TDoubleImage&& image, int32_t f);

// Miscellaneous functions.
double GaussianFactor(double x, double period);
double ErfApprox(double x);
void RandomSeed(TOrvoRandom& r, uint64_t seed);
double RandomNext(TOrvoRandom& r);
double RandomGauss(TOrvoRandom& r);

} // namespace framework
