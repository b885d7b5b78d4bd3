/*
 * Merges the accepted pair results into one wavefront on a common grid and derives the figures for
 * scatter, noise and agreement between the pairs. CombinePairs runs the steps in a fixed order
 * over a shared TCombination and the statistics record; later steps read what earlier ones left
 * there, such as the normalised weights, the Student factor and the SEM of the modes. Zernike
 * coefficients are combined mode by mode as a weighted mean or median, whereas the maps are
 * combined pixel by pixel as a weighted mean in either case. Weights and deviations are written
 * back into the caller's pairs. Figures that need at least two pairs are NaN when there is just
 * one.
 */
#include "roddier/multiframe/MultiFrameCombination.h"

#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "roddier/core/WavefrontMapsUnit.h"
#include "roddier/multiframe/MultiFramePairing.h"
#include "roddier/multiframe/MultiFrameReconstruction.h"
#include "roddier/shared/RoddierZernike.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace roddier
{

// Equal values keep their input order, which makes the result repeatable. The values must not
// contain NaN, since the comparison would then be no valid ordering.
void SortIndexedValues(TIndexedValueArray& values)
{
    std::stable_sort(values.begin(), values.end(),
                     [](const TIndexedValue& a, const TIndexedValue& b) { return a.Value < b.Value; });
}

// An empty list gives 0, not NaN, so callers for whom "no value" differs from zero have to test
// for it themselves.
double MedianOfValues(const std::vector<double>& values)
{
    if (values.empty())
        return 0;
    // Selecting and sorting both reorder the data, so they work on a copy and the caller's list
    // keeps its order.
    std::vector<double> v = values;
    // Numbers take the shared selection (the sort's value); with NaN the sort's result stays.
    if (std::none_of(v.begin(), v.end(), [](double x) { return std::isnan(x); }))
        return framework::SelectMedian(v.data(), v.data() + v.size());
    std::sort(v.begin(), v.end());
    // An even count takes the mean of the two middle values: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The SD is that of a sample (divisor n - 1) and the SEM is SD / sqrt(n). The values 2, 4, 6 give
// mean 4, SD 2, SEM 1.155 and median 4. An empty list leaves the six outputs at 0, and a single
// value gives SD and SEM 0.
void DescribeValues(const std::vector<double>& values, double& mean, double& sd, double& sem, double& median,
                    double& minimum, double& maximum)
{
    mean = sd = sem = median = minimum = maximum = 0;
    const size_t n = values.size();
    if (n == 0)
        return;
    double sum = 0;
    minimum = maximum = values[0];
    for (double v : values)
    {
        sum += v;
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
    }
    mean = sum / double(n);
    // The divisor n - 1 would be zero for a single value.
    if (n > 1)
    {
        double ss = 0;
        for (double v : values)
            ss += (v - mean) * (v - mean);
        sd = std::sqrt(ss / double(n - 1));
    }
    sem = sd / std::sqrt(double(n));
    median = MedianOfValues(values);
}

// The factor for a two-sided 95% interval with df degrees of freedom; below 1 there is none and
// the result is NaN. The table starts at df = 1, so df = 4 reads index 3 and gives 2.776.
double StudentT975(int32_t df)
{
    static constexpr double kTable[30] = {12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
                                          2.201,  2.179, 2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086,
                                          2.080,  2.074, 2.069, 2.064, 2.060, 2.056, 2.052, 2.048, 2.045, 2.042};
    if (df < 1)
        return kMfNaN;
    if (df <= 30)
        return kTable[df - 1];
    // Beyond the table the normal quantile z is corrected by a series in 1/df: for df = 40 it is
    // 1.9600 + 0.0593 + 0.0018 = 2.021. n is a double, so 96 * n * n cannot overflow as an integer
    // product could.
    const double z = 1.959964, n = df;
    return z + (z * z * z + z) / (4 * n) + (5 * std::pow(z, 5) + 16 * z * z * z + 3 * z) / (96 * n * n);
}

// The 95% point of the chi-square distribution, NaN below one degree of freedom.
double ChiSquare95(int32_t df)
{
    static constexpr double kTable[10] = {3.841, 5.991, 7.815, 9.488, 11.070, 12.592, 14.067, 15.507, 16.919, 18.307};
    if (df < 1)
        return kMfNaN;
    if (df <= 10)
        return kTable[df - 1];
    // The Wilson-Hilferty approximation takes the cube root of chi^2 / df as normal, with mean 1 -
    // a and variance a. For df = 20, a = 0.0111 and the result is 20 x 1.1623^3 = 31.40.
    const double a = 2.0 / (9.0 * df);
    return df * std::pow(1 - a + 1.644854 * std::sqrt(a), 3);
}

// Combines the first n values; an n that is not positive or exceeds one of the lists gives NaN.
// The weights need not sum to one, because both branches relate to their total, and LeaveOneOut
// relies on this when it drops a pair from normalised weights.
double WeightedCombine(const std::vector<double>& x, const std::vector<double>& w, int32_t n, bool median)
{
    if (n <= 0 || size_t(n) > x.size() || size_t(n) > w.size())
        return kMfNaN;
    double total = 0;
    bool equal = true;
    for (int32_t i = 0; i < n; ++i)
    {
        // The equality test is relative for large weights and absolute below 1, so rounding in
        // computed weights does not count as a difference.
        total += w[size_t(i)];
        if (std::fabs(w[size_t(i)] - w[0]) > 1e-12 * std::max(1.0, std::fabs(w[0])))
            equal = false;
    }
    if (!median)
    {
        // Written as a negation so that a NaN total is caught along with zero and negative ones.
        if (!(total > 0))
            return kMfNaN;
        double s = 0;
        for (int32_t i = 0; i < n; ++i)
            s += w[size_t(i)] * x[size_t(i)];
        return s / total;
    }
    // With equal weights the plain median is the weighted one, and this path avoids comparing
    // rounded cumulative sums with one half.
    if (equal)
        return MedianOfValues(std::vector<double>(x.begin(), x.begin() + n));
    TIndexedValueArray sorted;
    for (int32_t i = 0; i < n; ++i)
        sorted.push_back({x[size_t(i)], i});
    SortIndexedValues(sorted);
    double cumulative = 0;
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        // The weights are added up in order of value until half the total is reached. Values 1, 2,
        // 3 with weights 1, 1, 2 hit exactly half (2 of 4) at the value 2, so the result is the
        // midpoint 2.5; with weights 1, 1, 3 half is 2.5, first passed at the value 3. The
        // tolerance keeps an exact hit from being missed through rounding.
        cumulative += w[size_t(sorted[i].Index)];
        if (std::fabs(cumulative - total / 2) <= 1e-12 * total)
            return i + 1 < sorted.size() ? (sorted[i].Value + sorted[i + 1].Value) / 2 : sorted[i].Value;
        if (cumulative > total / 2)
            return sorted[i].Value;
    }
    // Reached when no cumulative weight passes half the total, as happens with a NaN among unequal
    // weights.
    return sorted.back().Value;
}

// Reads a pair's map at a pixel of the reference grid. The offset from the grid centre is
// expressed in reference radii and scaled to the pair's disc radius, so discs of different size
// overlay. With radii 100 and 50 and widths 201 and 101, x = 150 lies 0.5 radius from the centre
// and maps to u = 50 + 25 = 75. On false the value is 0 and must not be used.
bool SamplePairMap(const TRoddierPairResult& pair, const TDoubleImage& map, double x, double y, int32_t gridWidth,
                   int32_t gridHeight, double referenceRadius, double& value)
{
    value = 0;
    const int32_t w = map.Width(), h = map.Height();
    const double rp = pair.Calibration.DiscRadiusPx;
    if (w < 2 || h < 2 || !(referenceRadius > 0) || !(rp > 0))
        return false;
    const double u = (w - 1) / 2.0 + (x - (gridWidth - 1) / 2.0) / referenceRadius * rp;
    const double v = (h - 1) / 2.0 + (y - (gridHeight - 1) / 2.0) / referenceRadius * rp;
    // The negated comparisons also reject NaN, which must not reach the conversion to integer
    // below.
    if (!(u >= 0) || !(v >= 0) || u > w - 1 || v > h - 1)
        return false;
    const TByteMask& mask = pair.Wavefront.Mask;
    // The map is read through the mask of the pair's wavefront. If the sizes differ no corner
    // counts, and the sample is reported as missing.
    const bool maskFits = mask.Width() == w && mask.Height() == h;
    const int32_t u0 = int32_t(std::floor(u)), v0 = int32_t(std::floor(v));
    const double fu = u - u0, fv = v - v0;
    double sw = 0, s = 0;
    for (int32_t dy = 0; dy < 2; ++dy)
        for (int32_t dx = 0; dx < 2; ++dx)
        {
            // On the last column or row the neighbour would lie outside the map; its weight is 0
            // there, and the clamp keeps the index valid.
            const int32_t c = std::min(u0 + dx, w - 1), r = std::min(v0 + dy, h - 1);
            const double weight = (dx ? fu : 1 - fu) * (dy ? fv : 1 - fv);
            // Corners outside the mask are left out instead of being read as zero, which would
            // pull the values at the rim towards zero.
            if (weight > 0 && maskFits && mask[r][c])
            {
                sw += weight;
                s += weight * map[r][c];
            }
        }
    // At least a quarter of the bilinear weight must lie inside the mask, and the sum is then
    // divided by that share. Midway between four pixels each has weight 0.25, so one valid corner
    // is just enough and its value is returned unchanged.
    if (sw < 0.25)
        return false;
    value = s / sw;
    return true;
}

// The index of the first coefficient with this (N, M), or -1. Callers match modes through it and
// not by position, so coefficient lists may differ in order.
int32_t FindMode(const TZernikeCoefficientArray& coefficients, int32_t n, int32_t m)
{
    for (size_t k = 0; k < coefficients.size(); ++k)
        if (coefficients[k].N == n && coefficients[k].M == m)
            return int32_t(k);
    return -1;
}

// Puts the given values in place of the template's coefficients and rebuilds the filtered map from
// them. Given the differences of two coefficient sets it yields the RMS of the difference map,
// which is how the pair deviations are measured. Surplus values are ignored, and coefficients
// without a value keep that of the template.
double CoefficientMapRms(const TWavefrontResult& templ, const std::vector<double>& values, bool removeTilt,
                         bool removeDefocus, bool removeComa, bool removeAstigmatism, bool removeSpherical, double& pv)
{
    TWavefrontResult r;
    // The images are cloned so that the rebuild works on images of its own and the template can
    // serve the next call.
    r.Mask = templ.Mask.Clone();
    r.Wavefront = templ.Wavefront.Clone();
    r.Coefficients = templ.Coefficients;
    for (size_t k = 0; k < r.Coefficients.size() && k < values.size(); ++k)
        r.Coefficients[k].Value = values[k];
    RebuildFilteredMap(r, removeTilt, removeDefocus, removeComa, removeAstigmatism, removeSpherical);
    pv = r.FilteredPv;
    return r.FilteredRms;
}

// Piston is named in any case; with tilt and coma selected the text is "piston, tilt, coma".
std::string RemovedModesText(const TMultiFrameOptions& o)
{
    std::string text = "piston";
    if (o.RemoveTilt)
        text += ", tilt";
    if (o.RemoveDefocus)
        text += ", defocus";
    if (o.RemoveComa)
        text += ", coma";
    if (o.RemoveAstigmatism)
        text += ", astigmatism";
    if (o.RemoveSpherical)
        text += ", spherical";
    return text;
}

namespace
{

// The combination's working state: the used pairs, the value matrix and the template.
struct TCombination
{
    // A reference to the caller's options, which must outlive this object.
    const TMultiFrameOptions& Options;
    std::vector<int32_t> Used; // indices into the pair array
    // C[j][k] is the value of reference mode k in the j-th used pair. Rows follow Used, not the
    // pair array.
    std::vector<std::vector<double>> C;
    // Supplies mask, map size and mode list to CoefficientMapRms; its coefficient values are
    // replaced there.
    TWavefrontResult Template;
    // The number of reference modes, and so the length of each row of C.
    size_t Modes = 0;
    // Not owned. Pair() hands out a mutable reference even from a const object, and through it the
    // steps write weights and deviations into the caller's array.
    TRoddierPairResultArray* Pairs = nullptr;

    // The j-th used pair.
    TRoddierPairResult& Pair(size_t j) const { return (*Pairs)[size_t(Used[j])]; }

    // The RMS in nm of the map between a pair's coefficients and a combination. The removal
    // options apply, so a difference in a removed mode such as tilt does not count against the
    // pair.
    double Deviation(const std::vector<double>& row, const std::vector<double>& combined) const
    {
        std::vector<double> d(Modes);
        for (size_t k = 0; k < Modes; ++k)
            d[k] = row[k] - combined[k];
        double pv = 0;
        return CoefficientMapRms(Template, d, Options.RemoveTilt, Options.RemoveDefocus, Options.RemoveComa,
                                 Options.RemoveAstigmatism, Options.RemoveSpherical, pv);
    }

    // The combination of the used pairs without pair j, by the same mean or median as the final
    // one. With a single used pair nothing is left and the values are NaN, so callers ask for it
    // with two or more pairs.
    std::vector<double> LeaveOneOut(size_t j, const std::vector<double>& weights) const
    {
        std::vector<double> out(Modes);
        for (size_t k = 0; k < Modes; ++k)
        {
            std::vector<double> x, w;
            for (size_t i = 0; i < Used.size(); ++i)
                if (i != j)
                {
                    x.push_back(C[i][k]);
                    w.push_back(weights[i]);
                }
            out[k] = WeightedCombine(x, w, int32_t(x.size()), Options.UseMedian);
        }
        return out;
    }
};

// The residual maps (raw minus the fitted modes) of the used pairs against each other and the
// refit of the combined raw map on the reference mask.
void ResidualMapStatistics(const TRoddierPairResultArray& pairs, const std::vector<int32_t>& used,
                           const std::vector<double>& weights, const TWavefrontResult& combined, int32_t order,
                           TMultiFrameStatistics& s, double rr)
{
    // The figures are set to NaN first, so that the early returns below leave them undetermined
    // instead of at zero.
    s.ResidualPairRmsNm = s.ResidualMapRmsNm = s.ResidualExpectedNm = s.ResidualCorrelation = kMfNaN;
    s.BasisMaxDeviationNm = kMfNaN;
    s.BasisMaxDeviationMode.clear();
    const TByteMask& mask = combined.Mask;
    const int32_t gw = mask.Width(), gh = mask.Height();
    if (used.empty() || gw == 0 || gh == 0)
        return;
    // The pixels inside the reference mask as flat row-by-row indices; index % gw gives back x and
    // index / gw gives y.
    std::vector<size_t> samples;
    for (size_t i = 0; i < mask.Size(); ++i)
        if (mask.Data()[i])
            samples.push_back(i);
    const size_t n = used.size();
    std::vector<double> r(n);
    std::vector<std::vector<double>> values(n, std::vector<double>(samples.size(), 0));
    // Coverage is kept apart from the values, because 0 is a valid residual and cannot mark a
    // missing sample.
    std::vector<std::vector<uint8_t>> has(n, std::vector<uint8_t>(samples.size(), 0));
    for (size_t j = 0; j < n; ++j)
    {
        const TRoddierPairResult& p = pairs[size_t(used[j])];
        TDoubleImage residual;
        std::string error;
        double pv = 0;
        // One pair whose residual map cannot be built or measured leaves the whole set
        // undetermined, since the weighted sums below need a figure from each used pair.
        if (!BuildWavefrontMap(p.Wavefront, TWavefrontMapKind::wmkResidual, residual, error) ||
            !MaskedMapMetrics(residual, p.Wavefront.Mask, r[j], pv))
            return;
        for (size_t t = 0; t < samples.size(); ++t)
        {
            double v = 0;
            if (SamplePairMap(p, residual, double(samples[t] % size_t(gw)), double(samples[t] / size_t(gw)), gw, gh, rr,
                              v))
            {
                values[j][t] = v;
                has[j][t] = 1;
            }
        }
    }
    // The weights sum to one here, so sum becomes the weighted mean square of the pair residuals
    // and s2 the sum of the squared weights.
    double s2 = 0, sum = 0;
    for (size_t j = 0; j < n; ++j)
    {
        sum += weights[j] * r[j] * r[j];
        s2 += weights[j] * weights[j];
    }
    s.ResidualPairRmsNm = std::sqrt(sum);
    // The RMS that the averaged residual map would have if the pair residuals were independent.
    // Four equal pairs give s2 = 0.25 and thus half the pair RMS; a measured map RMS well above
    // this points to structure the pairs have in common.
    s.ResidualExpectedNm = s.ResidualPairRmsNm * std::sqrt(s2);
    double m1 = 0, m2 = 0;
    int64_t count = 0;
    for (size_t t = 0; t < samples.size(); ++t)
    {
        double sw = 0, sv = 0;
        for (size_t j = 0; j < n; ++j)
            if (has[j][t])
            {
                sw += weights[j];
                sv += weights[j] * values[j][t];
            }
        // Where some pairs do not cover the pixel, the mean is taken over the weights of those
        // that do.
        if (sw > 0)
        {
            const double v = sv / sw;
            m1 += v;
            m2 += v * v;
            ++count;
        }
    }
    if (count > 0)
    {
        m1 /= double(count);
        // The RMS about the mean, from mean square minus squared mean. Rounding can make that
        // difference slightly negative, hence the lower limit of 0 before the root.
        s.ResidualMapRmsNm = std::sqrt(std::max(0.0, m2 / double(count) - m1 * m1));
    }
    // The mean Pearson correlation over the pairings of used pairs: near 0 for independent
    // residuals, near 1 for shared ones. With one used pair there is no pairing and the figure
    // stays NaN.
    double corrSum = 0;
    int32_t corrCount = 0;
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b)
        {
            // One pass: the sums of the values, their squares and products over the common samples.
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            int64_t k = 0;
            for (size_t t = 0; t < samples.size(); ++t)
                if (has[a][t] && has[b][t])
                {
                    const double va = values[a][t], vb = values[b][t];
                    sa += va;
                    sb += vb;
                    saa += va * va;
                    sbb += vb * vb;
                    sab += va * vb;
                    ++k;
                }
            // A correlation over 15 or fewer common samples says too little and is left out of the
            // mean.
            if (k <= 15)
                continue;
            const double kk = double(k);
            // Turns the raw sums into sums about the mean, since the sum of (a - mean)^2 equals
            // the sum of a^2 minus (sum of a)^2 / k. This spares a second pass over the samples.
            saa -= sa * sa / kk;
            sbb -= sb * sb / kk;
            sab -= sa * sb / kk;
            // A residual map that is constant over the common samples has no variance, and the
            // division would fail.
            if (saa > 0 && sbb > 0)
            {
                corrSum += sab / std::sqrt(saa * sbb);
                ++corrCount;
            }
        }
    if (corrCount > 0)
        s.ResidualCorrelation = corrSum / corrCount;
    try
    {
        // Fits the combined raw map afresh with no mode removed and compares the result with the
        // combined coefficients. The two differ when averaging the maps and combining the
        // coefficients do not lead to the same modes, for example through the median or uneven
        // coverage.
        TZernikeCoefficientArray refit;
        TDoubleImage modal, filtered;
        double a = 0, b = 0, c = 0, d = 0;
        FitAnnularZernike(combined.Wavefront, combined.Mask, order, false, false, false, false, false, refit, modal,
                          filtered, a, b, c, d);
        // The search for the maximum has to start from 0, because no deviation compares greater
        // than NaN.
        s.BasisMaxDeviationNm = 0;
        for (const TZernikeCoefficient& z : combined.Coefficients)
        {
            if (!z.Used)
                continue;
            const int32_t k = FindMode(refit, z.N, z.M);
            if (k < 0)
                continue;
            const double dev = std::fabs(refit[size_t(k)].Value - z.Value);
            // The test for an empty name records a mode even if the largest deviation is exactly
            // 0.
            if (dev > s.BasisMaxDeviationNm || s.BasisMaxDeviationMode.empty())
            {
                s.BasisMaxDeviationNm = dev;
                s.BasisMaxDeviationMode = z.Name;
            }
        }
    }
    catch (const std::exception&)
    {
        // A reference mask too small for the refit leaves the basis figures undetermined.
        s.BasisMaxDeviationNm = kMfNaN;
        s.BasisMaxDeviationMode.clear();
    }
}

// The values of mode k across the used pairs, in the order of the rows, so that they line up with
// the weights.
std::vector<double> Column(const std::vector<std::vector<double>>& c, size_t k)
{
    std::vector<double> x;
    for (const std::vector<double>& row : c)
        x.push_back(row[k]);
    return x;
}

} // namespace

namespace
{

// 1. The accepted pairs; every pair's weight and deviations are reset.
void SelectAcceptedPairs(TCombination& cb)
{
    TRoddierPairResultArray& pairs = *cb.Pairs;
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        TRoddierPairResult& p = pairs[i];
        // The reset also covers rejected pairs, which otherwise could keep a weight or deviation
        // from an earlier combination.
        p.Weight = 0;
        p.WeightDeviationNm = p.LeaveOneOutNm = p.DeviationNm = kMfNaN;
        if (p.Accepted)
            cb.Used.push_back(int32_t(i));
    }
    // The later steps read the first used pair and divide by the number of pairs, so they depend
    // on at least one being present.
    if (cb.Used.empty())
        throw platform::Exception("No valid image pair remains after quality control.");
}

// 2. The reference grid: the largest map, the median disc radius, the centred pupil mask. Returns that radius.
double BuildReferenceGrid(TCombination& cb, TWavefrontResult& combined, TMultiFrameStatistics& s, double obstruction)
{
    const size_t n = cb.Used.size();
    int32_t gw = 0, gh = 0;
    std::vector<double> radii;
    for (size_t j = 0; j < n; ++j)
    {
        gw = std::max(gw, cb.Pair(j).Wavefront.Wavefront.Width());
        gh = std::max(gh, cb.Pair(j).Wavefront.Wavefront.Height());
        radii.push_back(cb.Pair(j).Calibration.DiscRadiusPx);
    }
    // The median keeps one badly measured disc from setting the scale: radii of 98, 100 and 140
    // give 100.
    const double rr = MedianOfValues(radii);
    combined = TWavefrontResult{};
    // Assign takes the height before the width.
    combined.Wavefront.Assign(gh, gw, 0.0);
    combined.Signal.Assign(gh, gw, 0.0);
    double radius = 0, maskCount = 0;
    BuildCentredPupilMask(combined.Wavefront, 2 * rr, obstruction, combined.Mask, radius, maskCount);
    s.ReferenceRadiusPx = rr;
    s.GridWidth = gw;
    s.GridHeight = gh;
    return rr;
}

// 3. The reference modes and the value matrix: each used pair's coefficient of each mode.
void CollectModeValues(TCombination& cb, TWavefrontResult& combined)
{
    const size_t n = cb.Used.size();
    // The first used pair determines which modes exist and in what order. Its values are
    // placeholders until CombineModes overwrites them.
    combined.Coefficients = cb.Pair(0).Wavefront.Coefficients;
    cb.Modes = combined.Coefficients.size();
    cb.C.assign(n, std::vector<double>(cb.Modes, 0));
    for (size_t j = 0; j < n; ++j)
        for (size_t k = 0; k < cb.Modes; ++k)
        {
            const TZernikeCoefficient& z = combined.Coefficients[k];
            const int32_t at = FindMode(cb.Pair(j).Wavefront.Coefficients, z.N, z.M);
            // A missing mode ends the whole combination, because taking it as 0 would distort mean
            // and scatter. The message counts pairs from 1 in the full pair array, rejected ones
            // included.
            if (at < 0)
                throw platform::Exception(
                    platform::Format("Pair %d has no Zernike mode (%d,%d).", {cb.Used[j] + 1, z.N, z.M}));
            cb.C[j][k] = cb.Pair(j).Wavefront.Coefficients[size_t(at)].Value;
        }
    // The template gets images of its own. At this point the combined wavefront is still the zero
    // map, as CombineMaps runs later.
    cb.Template.Mask = combined.Mask.Clone();
    cb.Template.Wavefront = combined.Wavefront.Clone();
    cb.Template.Coefficients = combined.Coefficients;
}

// 4. The weights: equal, or 1/r^2 of the leave-one-out deviations.
std::vector<double> PairWeights(TCombination& cb, TMultiFrameStatistics& s)
{
    const TMultiFrameOptions& options = cb.Options;
    const size_t n = cb.Used.size();
    std::vector<double> w(n, 1.0);
    s.WeightingText = "equal weights";
    if (options.CombineWeighting == TCombineWeighting::cwResidual)
    {
        // With two pairs the others are just the one other pair, so both deviations are the same
        // and the weights would come out equal anyway.
        if (n >= 3)
        {
            std::vector<double> r(n);
            for (size_t j = 0; j < n; ++j)
            {
                // The deviation is taken against an equal-weight combination of the others: the
                // weights do not depend on themselves, and a pair does not pull the reference
                // towards its own values.
                r[j] = cb.Deviation(cb.C[j], cb.LeaveOneOut(j, std::vector<double>(n, 1.0)));
                cb.Pair(j).WeightDeviationNm = r[j];
            }
            // The floor stops a pair that happens to agree very well from dominating. Deviations
            // 1, 4 and 6 have the median 4 and the floor 2, so the first counts as 2 and its
            // weight is 4 times that of the second, not 16 times. The limit 1e-6 avoids a division
            // by zero when the pairs agree exactly.
            const double floor = std::max(0.5 * MedianOfValues(r), 1e-6);
            for (size_t j = 0; j < n; ++j)
            {
                const double rj = std::isfinite(r[j]) ? std::max(r[j], floor) : floor;
                w[j] = 1 / (rj * rj);
            }
            s.WeightingText = "weights 1/r^2, r = leave-one-out deviation of the pair from the equal-weight "
                              "combination of the others (floor 0.5 x median r)";
        }
        else
            s.WeightingText = "equal weights (residual weights need >= 3 pairs)";
    }
    return w;
}

// 5. The weights normalised to a sum of one; their sum of squares gives the effective pair count. Returns
// whether they are all equal.
bool NormaliseWeights(TCombination& cb, std::vector<double>& w, TMultiFrameStatistics& s, double& s2)
{
    const TMultiFrameOptions& options = cb.Options;
    const size_t n = cb.Used.size();
    // The weights are changed in place and also stored in the pairs. The caller passes s2 as 0,
    // since the squares are added to it.
    double total = 0;
    for (double v : w)
        total += v;
    bool equal = true;
    for (size_t j = 0; j < n; ++j)
    {
        w[j] /= total;
        cb.Pair(j).Weight = w[j];
        s2 += w[j] * w[j];
        if (std::fabs(w[j] - w[0]) > 1e-12)
            equal = false;
    }
    // The number of equally weighted pairs that would average as well: weights 0.5, 0.25 and 0.25
    // give s2 = 0.375 and 2.67 effective pairs, whereas three equal ones give 3.
    s.EffectivePairs = 1 / s2;
    s.WeightingText = (options.UseMedian ? "weighted median; " : "weighted mean; ") + s.WeightingText;
    // The intervals rest on n - 1 degrees of freedom. For one pair the factor is NaN, and the code
    // that builds intervals tests for that.
    s.StudentT = n >= 2 ? StudentT975(int32_t(n) - 1) : kMfNaN;
    return equal;
}

// 6. Per mode: the statistics of its values and the combined value. Returns the combined values.
std::vector<double> CombineModes(const TCombination& cb, const std::vector<double>& w, double s2, bool equal,
                                 TWavefrontResult& combined, TMultiFrameStatistics& s)
{
    const TMultiFrameOptions& options = cb.Options;
    const size_t n = cb.Used.size();
    s.Coefficients.resize(cb.Modes);
    std::vector<double> combinedValues(cb.Modes);
    for (size_t k = 0; k < cb.Modes; ++k)
    {
        TCoefficientStatistics& c = s.Coefficients[k];
        const std::vector<double> x = Column(cb.C, k);
        // These are the unweighted figures. Median, minimum and maximum stay so; mean, SD and SEM
        // are replaced below when the weights differ.
        DescribeValues(x, c.Mean, c.SD, c.SEM, c.Median, c.Min, c.Max);
        if (!equal)
        {
            double mean = 0;
            for (size_t j = 0; j < n; ++j)
                mean += w[j] * x[j];
            double ss = 0;
            for (size_t j = 0; j < n; ++j)
                ss += w[j] * (x[j] - mean) * (x[j] - mean);
            c.Mean = mean;
            // The weighted counterpart of the sample SD. For equal weights 1/n, 1 - s2 is (n - 1)
            // / n and the usual divisor n - 1 comes back. If one pair holds practically the whole
            // weight, 1 - s2 vanishes and the SD is set to 0. The SEM factor sqrt(s2) likewise
            // becomes 1 / sqrt(n) for equal weights.
            c.SD = 1 - s2 > 1e-12 ? std::sqrt(ss / (1 - s2)) : 0;
            c.SEM = c.SD * std::sqrt(s2);
        }
        // The combined value can differ from c.Mean: with UseMedian it is the weighted median,
        // while Mean remains a mean.
        c.Combined = WeightedCombine(x, w, int32_t(n), options.UseMedian);
        combinedValues[k] = c.Combined;
        combined.Coefficients[k].Value = c.Combined;
        c.N = combined.Coefficients[k].N;
        c.M = combined.Coefficients[k].M;
        c.Name = combined.Coefficients[k].Name;
        c.Pairs = int32_t(n);
        c.CI95 = std::isnan(s.StudentT) ? kMfNaN : s.StudentT * c.SEM;
    }
    return combinedValues;
}

// 7. The maps on the reference grid: the weighted mean of the pairs that cover each pixel.
void CombineMaps(TCombination& cb, const std::vector<double>& w, double rr, TWavefrontResult& combined,
                 TMultiFrameStatistics& s)
{
    const size_t n = cb.Used.size();
    const int32_t gw = s.GridWidth, gh = s.GridHeight;
    int64_t inside = 0, uncovered = 0;
    for (int32_t y = 0; y < gh; ++y)
        for (int32_t x = 0; x < gw; ++x)
        {
            // Pixels outside the reference mask keep the 0 they were assigned with the grid.
            if (!combined.Mask[y][x])
                continue;
            ++inside;
            double sw = 0, sv = 0, swSignal = 0, svSignal = 0;
            size_t given = 0;
            for (size_t j = 0; j < n; ++j)
            {
                double v = 0;
                if (SamplePairMap(cb.Pair(j), cb.Pair(j).Wavefront.Wavefront, x, y, gw, gh, rr, v))
                {
                    sw += w[j];
                    sv += w[j] * v;
                    ++given;
                }
                // The signal is sampled on its own and has its own weight sum, because its map may
                // cover a pixel that the wavefront misses, or the reverse.
                if (SamplePairMap(cb.Pair(j), cb.Pair(j).Wavefront.Signal, x, y, gw, gh, rr, v))
                {
                    swSignal += w[j];
                    svSignal += w[j] * v;
                }
            }
            // Dividing by the weights of the contributing pairs keeps the level right under
            // partial coverage; a pixel that no pair covers stays 0.
            if (sw > 0)
                combined.Wavefront[y][x] = sv / sw;
            if (swSignal > 0)
                combined.Signal[y][x] = svSignal / swSignal;
            // Counts pixels that lack at least one pair, not just those without any. If 200 of
            // 10000 pixels inside the mask miss one pair, the fraction is 0.02.
            if (given < n)
                ++uncovered;
        }
    s.UncoveredFraction = inside > 0 ? double(uncovered) / double(inside) : kMfNaN;
}

// 8. The modal and the filtered maps and what is read from them.
void FilteredMaps(const TCombination& cb, const std::vector<double>& combinedValues, TWavefrontResult& combined,
                  TMultiFrameStatistics& s, double wavelengthNm)
{
    const TMultiFrameOptions& options = cb.Options;
    {
        // The map with no mode group removed is built on a copy with its own mask and wavefront,
        // to obtain the modal RMS and PV before the real filtering is applied to the combined
        // result.
        TWavefrontResult all = combined;
        all.Mask = combined.Mask.Clone();
        all.Wavefront = combined.Wavefront.Clone();
        RebuildFilteredMap(all, false, false, false, false, false);
        combined.ModalRms = s.ModalRmsNm = all.FilteredRms;
        combined.ModalPv = s.ModalPvNm = all.FilteredPv;
    }
    RebuildFilteredMap(combined, options.RemoveTilt, options.RemoveDefocus, options.RemoveComa,
                       options.RemoveAstigmatism, options.RemoveSpherical);
    // The Used flags are read after the rebuild with the chosen removal options. NoiseBias later
    // sums over the modes marked here, so it has to follow this step.
    for (size_t k = 0; k < cb.Modes; ++k)
        s.Coefficients[k].Used = combined.Coefficients[k].Used;
    s.RmsNm = combined.FilteredRms;
    s.PvNm = combined.FilteredPv;
    s.Strehl = StrehlFromRms(s.RmsNm, wavelengthNm);
    double lowPv = 0;
    // Here tilt and defocus are removed and the other groups kept whatever the options say, which
    // makes this figure comparable between analyses with different removal settings.
    s.LowOrderRmsNm = CoefficientMapRms(cb.Template, combinedValues, true, true, false, false, false, lowPv);
    s.LowOrderStrehl = StrehlFromRms(s.LowOrderRmsNm, wavelengthNm);
}

// 9. The noise bias of the RMS and its uncertainty.
void NoiseBias(const TCombination& cb, TMultiFrameStatistics& s)
{
    const TMultiFrameOptions& options = cb.Options;
    const size_t n = cb.Used.size();
    s.NoiseBiasNm2 = s.RmsCorrectedNm = s.RmsSigmaNm = s.RmsCI95Nm = s.PairNoiseBiasNm2 = s.PairRmsCorrectedNm = kMfNaN;
    // The noise is estimated from the scatter between pairs, so a single pair leaves these figures
    // at NaN.
    if (n >= 2)
    {
        double a = 0, b = 0, q = 0;
        for (const TCoefficientStatistics& c : s.Coefficients)
            if (c.Used)
            {
                // Scatter in the coefficients raises the squared RMS on average by the sum of
                // their variances: SEM^2 for the combined map, SD^2 for one pair. q prepares the
                // error propagation of the RMS.
                a += c.SEM * c.SEM;
                b += c.SD * c.SD;
                q += (c.Combined * c.SEM) * (c.Combined * c.SEM);
            }
        // The larger variance of a median applies to the combined values. b describes single
        // pairs, which are not the result of a median, and is left alone.
        if (options.UseMedian)
        {
            a *= std::numbers::pi / 2;
            q *= std::numbers::pi / 2;
        }
        s.NoiseBiasNm2 = a;
        s.PairNoiseBiasNm2 = b;
        // The bias is subtracted from the squares: an RMS of 10 nm with a bias of 36 nm^2 gives
        // sqrt(100 - 36) = 8 nm. If the bias exceeds the squared RMS, the result is 0.
        s.RmsCorrectedNm = std::sqrt(std::max(0.0, s.RmsNm * s.RmsNm - a));
        // The propagated error is divided by the RMS, so a vanishing RMS leaves sigma and interval
        // at NaN.
        if (s.RmsNm > 1e-12)
        {
            s.RmsSigmaNm = std::sqrt(q) / s.RmsNm;
            if (!std::isnan(s.StudentT))
                s.RmsCI95Nm = s.StudentT * s.RmsSigmaNm;
        }
    }
}

// 11. Each pair's deviation from the combination and the leave-one-out repeatability.
void PairDeviations(TCombination& cb, const std::vector<double>& w, const std::vector<double>& combinedValues,
                    TMultiFrameStatistics& s)
{
    const size_t n = cb.Used.size();
    s.RepeatabilityNm = s.CombinedMapUncertaintyNm = kMfNaN;
    double loo2 = 0;
    for (size_t j = 0; j < n; ++j)
    {
        // This deviation is against a combination that contains the pair itself and so tends to
        // look too small; the leave-one-out figure below compares with the others alone.
        cb.Pair(j).DeviationNm = cb.Deviation(cb.C[j], combinedValues);
        if (n >= 2)
        {
            cb.Pair(j).LeaveOneOutNm = cb.Deviation(cb.C[j], cb.LeaveOneOut(j, w));
            loo2 += cb.Pair(j).LeaveOneOutNm * cb.Pair(j).LeaveOneOutNm;
        }
    }
    if (n >= 2)
    {
        // For equal weights the difference between a pair and the mean of the others has n / (n -
        // 1) times the variance of one pair, and the factor (n - 1) / n undoes that. Two pairs
        // whose maps differ by 10 nm both have a leave-one-out value of 10, which gives 10 /
        // sqrt(2) = 7.07 nm, the sample SD.
        s.RepeatabilityNm = std::sqrt((loo2 / double(n)) * double(n - 1) / double(n));
        // Averaging reduces the scatter of one pair by the root of the effective pair count, so
        // uneven weights gain less than equal ones.
        s.CombinedMapUncertaintyNm = s.RepeatabilityNm / std::sqrt(s.EffectivePairs);
    }
}

// 13. Descriptive pair statistics.
void PairStatistics(TCombination& cb, TMultiFrameStatistics& s)
{
    const size_t n = cb.Used.size();
    std::vector<double> rms, pv, strehl, corr, defocus, disc;
    double rms2 = 0;
    s.DiscDerivedPairs = 0;
    s.Backends.clear();
    for (size_t j = 0; j < n; ++j)
    {
        const TRoddierPairResult& p = cb.Pair(j);
        rms.push_back(p.RmsNm);
        rms2 += p.RmsNm * p.RmsNm;
        pv.push_back(p.PvNm);
        strehl.push_back(p.Strehl);
        // Only registered pairs contribute a correlation, so this list can be shorter than the
        // others.
        if (p.Registered)
            corr.push_back(p.Correlation);
        defocus.push_back(p.EffectiveDefocusMm);
        disc.push_back(p.MeanDiscPx);
        if (!p.MechanicalDefocus)
            ++s.DiscDerivedPairs;
        // Both texts are wrapped in the separator so that whole names are compared: with "AB"
        // already listed, "A" is still added, while a second "AB" is not.
        if (!p.Backend.empty() && ("; " + s.Backends + "; ").find("; " + p.Backend + "; ") == std::string::npos)
            AppendMessage(s.Backends, p.Backend);
    }
    // These variables take the outputs of DescribeValues that the statistics record does not keep,
    // and are overwritten from call to call.
    double median = 0, lo = 0, hi = 0, sd = 0, sem = 0;
    DescribeValues(rms, s.PairRmsMean, s.PairRmsSD, s.PairRmsSEM, median, lo, hi);
    s.PairRmsCI95 = std::isnan(s.StudentT) ? kMfNaN : s.StudentT * s.PairRmsSEM;
    // The mean square of the pair RMS values minus the noise of a single pair, with 0 as the lower
    // limit. It needs the bias from NoiseBias, which is NaN for one pair.
    if (!std::isnan(s.PairNoiseBiasNm2))
        s.PairRmsCorrectedNm = std::sqrt(std::max(0.0, rms2 / double(n) - s.PairNoiseBiasNm2));
    DescribeValues(pv, s.PairPvMean, s.PairPvSD, s.PairPvSEM, median, lo, hi);
    DescribeValues(strehl, s.PairStrehlMean, s.PairStrehlSD, sem, median, lo, hi);
    // For an empty list DescribeValues would return 0, which reads as a measured lack of
    // correlation, so NaN is set instead.
    s.RegisteredPairs = int32_t(corr.size());
    if (corr.empty())
        s.CorrelationMean = s.CorrelationMin = kMfNaN;
    else
        DescribeValues(corr, s.CorrelationMean, sd, sem, median, s.CorrelationMin, hi);
    DescribeValues(defocus, s.DefocusMeanMm, s.DefocusSDMm, sem, median, lo, hi);
    DescribeValues(disc, s.DiscMeanPx, s.DiscSDPx, sem, median, lo, hi);
}

} // namespace

// The pairs' results combined on one reference grid: the numbered steps of the combination.
void CombinePairs(TRoddierPairResultArray& pairs, const TMultiFrameOptions& options, TWavefrontResult& combined,
                  TMultiFrameStatistics& s, double obstruction, double wavelengthNm)
{
    // The initialisers follow the order in which TCombination declares its members, so a member
    // inserted there has to be inserted here too.
    TCombination cb{options, {}, {}, {}, 0, &pairs};
    SelectAcceptedPairs(cb);
    const double rr = BuildReferenceGrid(cb, combined, s, obstruction);
    CollectModeValues(cb, combined);
    // Not const, because NormaliseWeights scales the weights in place. From there on the steps
    // work with weights that sum to one.
    std::vector<double> w = PairWeights(cb, s);
    double s2 = 0;
    const bool equal = NormaliseWeights(cb, w, s, s2);
    const std::vector<double> combinedValues = CombineModes(cb, w, s2, equal, combined, s);
    CombineMaps(cb, w, rr, combined, s);
    FilteredMaps(cb, combinedValues, combined, s, wavelengthNm);
    NoiseBias(cb, s);
    // 10.
    s.RemovedModes = RemovedModesText(options);
    s.WavefrontKind = options.AutoCollimation ? "single-pass wavefront (autocollimation: measured double-pass map "
                                                "multiplied by 0.5 once per pair)"
                                              : "single-pass wavefront (direct, no autocollimation correction)";
    PairDeviations(cb, w, combinedValues, s);
    // 12.
    int32_t order = 0;
    // The highest radial order among the combined modes, so that the refit in
    // ResidualMapStatistics spans the same orders.
    for (const TZernikeCoefficient& z : combined.Coefficients)
        order = std::max(order, z.N);
    // This step needs the combined raw map from CombineMaps, the final coefficients and the
    // normalised weights.
    ResidualMapStatistics(pairs, cb.Used, w, combined, order, s, rr);
    // Depends on the Student factor from NormaliseWeights and on the single-pair bias from
    // NoiseBias.
    PairStatistics(cb, s);
}

} // namespace roddier
