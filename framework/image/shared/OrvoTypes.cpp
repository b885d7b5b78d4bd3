#include "framework/image/shared/OrvoTypes.h"

#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace framework
{

namespace
{

constexpr double kTwoPi = 6.283185307179586;
// A pivot at or below this fraction of the largest element of A counts as zero.
constexpr double kPivotEpsilon = 1e-14;
// ImagePercentile keeps about this many samples whatever the image size.
constexpr double kPercentileSamples = 200000.0;

constexpr uint64_t kSeedMix = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kZeroStateReplacement = 88172645463325252ull; // 0x0139408DCBBF7A44
constexpr uint64_t kXorshiftMultiplier = 0x2545F4914F6CDD1Dull;

bool IsFinite(double v)
{
    return std::isfinite(v);
}

// Largest |a[i][j]| over the n x n top-left block; false when an element is NaN or infinite,
// since elimination would then report garbage as a solution.
bool FiniteAbsMax(const TDoubleMatrix& a, int32_t n, double& amax)
{
    amax = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const double* row = a[i];
        for (int32_t j = 0; j < n; ++j)
        {
            if (!IsFinite(row[j]))
                return false;
            amax = std::max(amax, std::abs(row[j]));
        }
    }
    return true;
}

// Row r >= k with the largest |m[r][k]|; a later row wins only when strictly larger.
int32_t PivotRow(const TDoubleMatrix& m, int32_t n, int32_t k)
{
    int32_t p = k;
    double best = std::abs(m[k][k]);
    for (int32_t r = k + 1; r < n; ++r)
    {
        const double v = std::abs(m[r][k]);
        if (v > best)
        {
            best = v;
            p = r;
        }
    }
    return p;
}

void SwapRows(TDoubleMatrix& m, int32_t p, int32_t k)
{
    if (p != k)
        std::swap_ranges(m[p], m[p] + m.Width(), m[k]);
}

bool AllFinite(std::span<const double> values)
{
    return std::all_of(values.begin(), values.end(), IsFinite);
}

// Hoare partition around the middle value; the recursion takes the smaller part and the loop
// the larger one, so the stack depth stays logarithmic even on adverse input.
void QuickSortRange(double* a, int32_t l, int32_t r)
{
    while (l < r)
    {
        const double pivot = a[l + (r - l) / 2];
        int32_t i = l;
        int32_t j = r;
        do
        {
            while (a[i] < pivot)
                ++i;
            while (a[j] > pivot)
                --j;
            if (i <= j)
            {
                std::swap(a[i], a[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - l < r - i)
        {
            QuickSortRange(a, l, j);
            l = i;
        }
        else
        {
            QuickSortRange(a, i, r);
            r = j;
        }
    }
}

// Sum of the F x F block whose top-left sample is (row, col), rows outer as the block is read.
double BlockSum(const TDoubleImage& image, int32_t row, int32_t col, int32_t f)
{
    double sum = 0;
    for (int32_t a = 0; a < f; ++a)
    {
        const double* line = image[row + a] + col;
        for (int32_t b = 0; b < f; ++b)
            sum += line[b];
    }
    return sum;
}

} // namespace

void NewDoubleMatrix(TDoubleImage& m, int32_t width, int32_t height, double value)
{
    m.Assign(height, width, value);
}

void NewZeroMatrix(TDoubleMatrix& m, int32_t rows, int32_t cols)
{
    m.Assign(rows, cols, 0.0);
}

// NaN and the infinities read "Nan", "+Inf", "-Inf"; large magnitudes are written out in full.
std::string FloatToFixedStr(double value, int32_t digits)
{
    return platform::FormatFixed(value, digits);
}

// On failure `value` is left as it was.
bool TryStrToFloatDot(std::string_view s, double& value)
{
    // Users and older files may write a decimal comma.
    std::string text = platform::Trim(s);
    std::replace(text.begin(), text.end(), ',', '.');
    if (text.empty())
        return false;

    double parsed = 0;
    if (!platform::TryStrToFloat(text, parsed) || !IsFinite(parsed))
        return false;
    value = parsed;
    return true;
}

double StrToFloatDotDef(std::string_view s, double def)
{
    double value = def;
    return TryStrToFloatDot(s, value) ? value : def;
}

double ReadSetNumber(std::string_view value, const std::string& section, const std::string& key, double def,
                     std::vector<std::string>& replaced)
{
    if (platform::Trim(value).empty())
        return def;
    double parsed = def;
    if (TryStrToFloatDot(value, parsed))
        return parsed;
    replaced.push_back(section + "/" + key);
    return def;
}

std::string ReplacedValuesWarning(const std::vector<std::string>& replaced)
{
    if (replaced.empty())
        return {};
    std::string keys;
    for (const std::string& key : replaced)
        keys += (keys.empty() ? "" : ", ") + key;
    return "Set values that are not numbers were replaced by their defaults: " + keys + ".";
}

bool SolveLinearSystem(const TDoubleMatrix& a, const TDoubleVector& b, TDoubleVector& x)
{
    x.clear();
    const auto n = static_cast<int32_t>(b.size());
    // A narrower A would be read past its rows; extra columns are ignored.
    if (n == 0 || a.Height() != n || a.Width() < n || !AllFinite(b))
        return false;

    double amax = 0;
    if (!FiniteAbsMax(a, n, amax) || amax <= 0)
        return false;

    TDoubleMatrix m;
    NewZeroMatrix(m, n, n + 1);
    for (int32_t i = 0; i < n; ++i)
    {
        std::copy_n(a[i], n, m[i]);
        m[i][n] = b[size_t(i)];
    }

    const double threshold = kPivotEpsilon * amax;
    for (int32_t k = 0; k < n; ++k)
    {
        const int32_t p = PivotRow(m, n, k);
        if (std::abs(m[p][k]) <= threshold)
            return false;
        SwapRows(m, p, k);
        const double* pivotRow = m[k];
        for (int32_t r = k + 1; r < n; ++r)
        {
            double* row = m[r];
            const double f = row[k] / pivotRow[k];
            if (f != 0)
            {
                for (int32_t c = k; c <= n; ++c)
                    row[c] -= f * pivotRow[c];
            }
        }
    }

    TDoubleVector result(size_t(n), 0.0);
    for (int32_t j = n - 1; j >= 0; --j)
    {
        const double* row = m[j];
        double sum = 0;
        for (int32_t c = j + 1; c < n; ++c)
            sum += row[c] * result[size_t(c)];
        result[size_t(j)] = (row[n] - sum) / row[j];
    }
    // Finite input can still overflow on extreme scales; such a result is no solution.
    if (!AllFinite(result))
        return false;
    x = std::move(result);
    return true;
}

bool InvertMatrix(const TDoubleMatrix& a, TDoubleMatrix& inv)
{
    inv.Clear();
    const int32_t n = a.Height();
    if (n == 0 || a.Width() < n)
        return false;

    double amax = 0;
    if (!FiniteAbsMax(a, n, amax) || amax <= 0)
        return false;

    const int32_t w = 2 * n;
    TDoubleMatrix m;
    NewZeroMatrix(m, n, w);
    for (int32_t i = 0; i < n; ++i)
    {
        std::copy_n(a[i], n, m[i]);
        m[i][n + i] = 1.0;
    }

    const double threshold = kPivotEpsilon * amax;
    for (int32_t k = 0; k < n; ++k)
    {
        const int32_t p = PivotRow(m, n, k);
        if (std::abs(m[p][k]) <= threshold)
            return false;
        SwapRows(m, p, k);

        double* pivotRow = m[k];
        const double pivot = pivotRow[k];
        for (int32_t c = 0; c < w; ++c)
            pivotRow[c] /= pivot;

        for (int32_t r = 0; r < n; ++r)
        {
            double* row = m[r];
            const double f = row[k];
            if (r == k || f == 0)
                continue;
            for (int32_t c = 0; c < w; ++c)
                row[c] -= f * pivotRow[c];
        }
    }

    TDoubleMatrix result;
    NewZeroMatrix(result, n, n);
    for (int32_t i = 0; i < n; ++i)
        std::copy_n(m[i] + n, n, result[i]);
    if (!AllFinite(result.Values()))
        return false;
    inv = std::move(result);
    return true;
}

void SortDoubleRange(std::span<double> a, int32_t l, int32_t r)
{
    // Indices outside the array would be written through; keep the range inside it.
    if (a.empty())
        return;
    l = std::max(l, 0);
    r = static_cast<int32_t>(std::min<int64_t>(r, static_cast<int64_t>(a.size()) - 1));
    QuickSortRange(a.data(), l, r);
}

void QuickSortDoubles(std::span<double> a, int32_t l, int32_t r)
{
    SortDoubleRange(a, l, r);
}

void SortDoubles(std::span<double> a, int32_t l, int32_t r)
{
    QuickSortDoubles(a, l, r);
}

double MedianOfDoubles(const TDoubleVector& a)
{
    if (a.empty())
        return std::numeric_limits<double>::quiet_NaN();
    TDoubleVector sorted(a);
    // Samples that are all numbers take the shared selection (the same value as the sort);
    // with NaN among them the result is the sort's own, as it always was.
    if (std::none_of(sorted.begin(), sorted.end(), [](double v) { return std::isnan(v); }))
        return SelectMedian(sorted.data(), sorted.data() + sorted.size());
    const auto n = static_cast<int32_t>(sorted.size());
    SortDoubles(sorted, 0, n - 1);
    const size_t mid = size_t(n / 2);
    if (n % 2 == 1)
        return sorted[mid];
    return (sorted[mid - 1] + sorted[mid]) / 2;
}

double ImagePercentile(const TDoubleImage& image, double percent)
{
    const int32_t h = image.Height();
    const int32_t w = image.Width();
    if (h == 0 || w == 0)
        return 0;

    const double area = double(w) * double(h);
    const auto step = static_cast<int32_t>(std::max<int64_t>(1, platform::Round(std::sqrt(area / kPercentileSamples))));

    TDoubleVector samples;
    samples.reserve(size_t((h + step - 1) / step) * size_t((w + step - 1) / step));
    for (int32_t r = 0; r < h; r += step)
    {
        const double* row = image[r];
        for (int32_t c = 0; c < w; c += step)
        {
            if (IsFinite(row[c]))
                samples.push_back(row[c]);
        }
    }
    if (samples.empty())
        return 0;
    if (std::isnan(percent))
        return std::numeric_limits<double>::quiet_NaN();

    // The samples are finite, so the order is total and the selected element is the sorted one.
    TDoubleVector scratch;
    return SelectPercentile(samples.data(), samples.data() + samples.size(), percent, 0.0, scratch);
}

double ImageMaxValue(const TDoubleImage& image)
{
    double best = 0;
    for (const double v : image.Values())
    {
        if (v > best)
            best = v;
    }
    return best;
}

int32_t BinFactor(int32_t width, int32_t height, int32_t maxSize)
{
    if (maxSize < 16)
        return 1;
    // The smallest f with ceil(m / f) <= maxSize is ceil(m / maxSize): the same answer as
    // trying f = 1, 2, 3, ... without the loop.
    const int64_t m = std::max(width, height);
    if (m <= maxSize)
        return 1;
    return static_cast<int32_t>((m + maxSize - 1) / maxSize);
}

TDoubleImage BinImage(const TDoubleImage& image, int32_t f)
{
    if (f <= 1)
        return image.Clone();
    const int32_t hb = image.Height() / f;
    const int32_t wb = image.Width() / f;
    TDoubleImage result;
    NewDoubleMatrix(result, wb, hb, 0.0);
    const double scale = 1.0 / (double(f) * double(f));
    for (int32_t i = 0; i < hb; ++i)
    {
        double* out = result[i];
        for (int32_t j = 0; j < wb; ++j)
            out[j] = BlockSum(image, i * f, j * f, f) * scale;
    }
    return result;
}

TDoubleImage BinImage(TDoubleImage&& image, int32_t f)
{
    if (f <= 1)
        return std::move(image);
    return BinImage(static_cast<const TDoubleImage&>(image), f);
}

double GaussianFactor(double x, double period)
{
    if (!(period > 0))
        return 0;
    const double t = kTwoPi * x / period;
    return std::clamp(std::exp(-(t * t)), 0.0, 1.0);
}

double ErfApprox(double x)
{
    if (std::abs(x) < 2)
    {
        // Maclaurin series: converges fast and stays accurate to a few ulps on (-2, 2).
        const double x2 = x * x;
        double term = x;
        double sum = x;
        for (int32_t n = 1; n <= 81; ++n)
        {
            term = -term * x2 / n;
            sum = sum + term / (2 * n + 1);
            if (std::abs(term) < 1e-17)
                break;
        }
        return 1.1283791670955126 * sum;
    }
    // Rational approximation (absolute error below 1.5e-7) for the tails, and for NaN.
    const double ax = std::abs(x);
    const double t = 1 / (1 + 0.3275911 * ax);
    const double y =
        1 - t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) *
                std::exp(-x * x);
    return x < 0 ? -y : y;
}

void RandomSeed(TOrvoRandom& r, uint64_t seed)
{
    r.State = seed ^ kSeedMix;
    if (r.State == 0)
        r.State = kZeroStateReplacement;
}

double RandomNext(TOrvoRandom& r)
{
    // xorshift maps only 0 to 0: a generator that was never seeded would return 0 for ever
    // (and RandomGauss would never finish), so it starts from the seeding fallback state.
    uint64_t x = r.State != 0 ? r.State : kZeroStateReplacement;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    r.State = x;
    return double((x * kXorshiftMultiplier) >> 11) * 0x1.0p-53;
}

double RandomGauss(TOrvoRandom& r)
{
    double u1 = RandomNext(r);
    while (u1 <= 1e-300)
        u1 = RandomNext(r);
    const double u2 = RandomNext(r);
    return std::sqrt(-2 * std::log(u1)) * std::cos(kTwoPi * u2);
}

} // namespace framework
