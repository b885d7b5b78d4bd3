/*
 * Judges reconstructed pairs in three passes that all work on the same pair array. The first pass
 * numbers the defocus groups, and both later passes select by that number, so it has to run first.
 * The outlier pass clears Accepted on deviating pairs, and the drift pass reads only pairs that
 * are still accepted, so its means depend on the rejections before it. Each rejected pair stays in
 * the array with a RejectionReason, and messages for the whole run collect in warnings.
 */
#include "roddier/multiframe/MultiFrameGroups.h"

#include "platform/classlib/Format.h"
#include "roddier/multiframe/MultiFrameCombination.h"
#include "roddier/multiframe/MultiFramePairing.h"

#include <algorithm>
#include <cmath>

namespace roddier
{

// Pairs without a positive effective defocus get group 0 and take no part in the sorting; the
// others are numbered from 1 in order of defocus. The index stored with each value leads back to
// the pair, so the array itself keeps its order.
int32_t AssignDefocusGroups(TRoddierPairResultArray& pairs, double toleranceMm)
{
    TIndexedValueArray sorted;
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        if (pairs[i].EffectiveDefocusMm > 0)
            sorted.push_back({pairs[i].EffectiveDefocusMm, int32_t(i)});
        else
            pairs[i].Group = 0;
    }
    SortIndexedValues(sorted);
    // The floor of 1e-6 mm keeps a zero or negative tolerance from splitting values that differ
    // only by rounding.
    const double gap = std::max(toleranceMm, 1e-6);
    int32_t group = 0;
    for (size_t k = 0; k < sorted.size(); ++k)
    {
        // Each value is compared with its neighbour, not with the start of the group, which needs
        // the sorted order. With a tolerance of 0.05, the values 1.00, 1.04 and 1.08 form one
        // group although its ends are 0.08 apart; 1.20 would open the next.
        if (k == 0 || sorted[k].Value - sorted[k - 1].Value > gap)
            ++group;
        pairs[size_t(sorted[k].Index)].Group = group;
    }
    return group;
}

// Median and deviations of a group are fixed before its first rejection, so the result does not
// depend on the order of the pairs. A limit of zero or less switches the test off.
void RejectOutliers(TRoddierPairResultArray& pairs, const TMultiFrameOptions& options, std::string& warnings)
{
    if (options.RobustSigmaLimit <= 0)
        return;
    int32_t last = 0;
    for (const TRoddierPairResult& p : pairs)
        last = std::max(last, p.Group);
    // Starts at 0, so the pairs without defocus are tested as a group of their own.
    for (int32_t g = 0; g <= last; ++g)
    {
        std::vector<size_t> members;
        std::vector<double> rms;
        for (size_t i = 0; i < pairs.size(); ++i)
            if (pairs[i].Accepted && pairs[i].Group == g)
            {
                members.push_back(i);
                rms.push_back(pairs[i].RmsNm);
            }
        const int32_t k = int32_t(members.size());
        if (k == 2)
            AppendMessage(warnings, platform::Format("defocus group %d: 2 pairs, no outlier test", {g}));
        // Two values lie equally far from their median, so neither can be called the outlier; from
        // three on the test can tell them apart.
        if (k < 3)
            continue;
        const double med = MedianOfValues(rms);
        std::vector<double> dev;
        for (double v : rms)
            dev.push_back(std::fabs(v - med));
        // The factor 1.4826 scales the median absolute deviation to the standard deviation of
        // normally distributed values. RMS values 10, 11, 12, 13 and 30 have median 12 and
        // deviations 2, 1, 0, 1 and 18, so sigma is 1.4826.
        const double sigma = 1.4826 * MedianOfValues(dev);
        for (size_t j = 0; j < members.size(); ++j)
        {
            const double d = dev[j];
            // A sigma near zero means that at least half the values practically coincide, and then
            // nothing is rejected. Below 5 pairs the deviation must also exceed a share of the
            // median: for 10, 11 and 13 with limit 1 and share 0.25, the deviation 2 passes 1.48
            // but not 2.75, so the pair stays. The negated form also keeps a pair whose comparison
            // involves NaN.
            if (!(sigma > 1e-12 && d > options.RobustSigmaLimit * sigma &&
                  (k >= 5 || d > options.RobustMinRelativeDeviation * std::fabs(med))))
                continue;
            // dev, rms and members run in parallel, so index j names the same pair in all three.
            TRoddierPairResult& p = pairs[members[j]];
            p.Accepted = false;
            p.RejectionReason =
                k >= 5 ? platform::Format("RMS %.3f nm outside %.1f sigma (MAD) of defocus group %d (median %.3f nm, "
                                          "%d pairs).",
                                          {p.RmsNm, options.RobustSigmaLimit, g, med, k})
                       : platform::Format(
                             "RMS %.3f nm outside %.1f sigma (MAD) and %.0f %% of the median of defocus "
                             "group %d (median %.3f nm, %d pairs).",
                             {p.RmsNm, options.RobustSigmaLimit, 100 * options.RobustMinRelativeDeviation, g, med, k});
        }
    }
}

// Compares the mean of each coefficient between the groups against the scatter within them. When
// drift is found and only consistent groups may be combined, it withdraws the accepted pairs of
// every other group.
void TestGroupDrift(TRoddierPairResultArray& pairs, const TMultiFrameOptions& options, TMultiFrameStatistics& s,
                    double wavelengthNm, std::string& warnings)
{
    // 1.
    s.Groups.clear();
    s.Drift = false;
    s.DriftText.clear();
    s.CombinedGroup = 0;
    // Without a positive option the tolerance is a hundredth of the wavelength, for example 5.5 nm
    // at 550 nm.
    const double tolerance = options.GroupDriftToleranceNm > 0 ? options.GroupDriftToleranceNm : wavelengthNm / 100;
    s.DriftToleranceNm = tolerance;
    const TRoddierPairResult* first = nullptr;
    std::vector<int32_t> numbers;
    for (const TRoddierPairResult& p : pairs)
        if (p.Accepted)
        {
            if (!first)
                first = &p;
            if (std::find(numbers.begin(), numbers.end(), p.Group) == numbers.end())
                numbers.push_back(p.Group);
        }
    if (!first)
        return;
    // 2.
    const TZernikeCoefficientArray reference = first->Wavefront.Coefficients;
    // numbers, values and s.Groups share the index g from here on.
    std::sort(numbers.begin(), numbers.end());
    s.GroupCount = int32_t(numbers.size());
    // 3. Per group; values[g][k] holds the group's accepted values of mode k.
    std::vector<std::vector<std::vector<double>>> values(numbers.size(),
                                                         std::vector<std::vector<double>>(reference.size()));
    for (size_t g = 0; g < numbers.size(); ++g)
    {
        TDefocusGroupStatistics gs;
        gs.Group = numbers[g];
        gs.Combined = true;
        std::vector<double> rms;
        double defocus = 0;
        for (const TRoddierPairResult& p : pairs)
        {
            if (p.Group != numbers[g])
                continue;
            ++gs.Pairs;
            if (!p.Accepted)
                continue;
            ++gs.Used;
            defocus += p.EffectiveDefocusMm;
            rms.push_back(p.RmsNm);
            for (size_t k = 0; k < reference.size(); ++k)
                if (const int32_t at = FindMode(p.Wavefront.Coefficients, reference[k].N, reference[k].M); at >= 0)
                    values[g][k].push_back(p.Wavefront.Coefficients[size_t(at)].Value);
        }
        // Used is at least 1, because numbers holds only groups with an accepted pair.
        gs.DefocusMm = defocus / gs.Used;
        double sd = 0, sem = 0, lo = 0, hi = 0;
        DescribeValues(rms, gs.RmsMean, gs.RmsSD, sem, gs.RmsMedian, lo, hi);
        (void)sd;
        for (size_t k = 0; k < reference.size(); ++k)
        {
            double sum = 0;
            for (double v : values[g][k])
                sum += v;
            // NaN marks a mode that no accepted pair of the group has; the isfinite tests below
            // leave such a group out.
            gs.CoefficientMeans.push_back(values[g][k].empty() ? kMfNaN : sum / double(values[g][k].size()));
        }
        s.Groups.push_back(gs);
    }
    // A single group has nothing to be compared with, so its statistics stand without a verdict
    // text.
    if (numbers.size() < 2)
        return;
    // 4. The test of every reference mode.
    s.Coefficients.assign(reference.size(), TCoefficientStatistics{});
    std::string list;
    for (size_t k = 0; k < reference.size(); ++k)
    {
        TCoefficientStatistics& c = s.Coefficients[k];
        c.N = reference[k].N;
        c.M = reference[k].M;
        c.Name = reference[k].Name;
        c.ChiSquare = c.ChiSquareCritical = kMfNaN;
        c.Drift = false;
        // Piston, the tilts and the defocus term are not tested, but their spread is still
        // recorded.
        c.DriftTested = !(c.N < 2 || (c.N == 2 && c.M == 0));
        double lo = 0, hi = 0;
        bool any = false;
        for (const TDefocusGroupStatistics& g : s.Groups)
            if (std::isfinite(g.CoefficientMeans[k]))
            {
                lo = any ? std::min(lo, g.CoefficientMeans[k]) : g.CoefficientMeans[k];
                hi = any ? std::max(hi, g.CoefficientMeans[k]) : g.CoefficientMeans[k];
                any = true;
            }
        c.GroupSpreadNm = hi - lo;
        if (!c.DriftTested)
            continue;
        double ss = 0;
        int32_t df = 0;
        for (size_t g = 0; g < numbers.size(); ++g)
        {
            for (double v : values[g][k])
                ss += (v - s.Groups[g].CoefficientMeans[k]) * (v - s.Groups[g].CoefficientMeans[k]);
            // A group with n values adds n - 1 degrees of freedom: groups of 3, 2 and 1 values
            // give 3.
            if (values[g][k].size() > 1)
                df += int32_t(values[g][k].size()) - 1;
        }
        if (df > 0 && ss > 0)
        {
            const double s2 = ss / df;
            double sw = 0, swm = 0;
            for (const TDefocusGroupStatistics& g : s.Groups)
                if (std::isfinite(g.CoefficientMeans[k]))
                {
                    sw += g.Used / s2;
                    swm += g.Used / s2 * g.CoefficientMeans[k];
                }
            const double mu = swm / sw;
            double chi2 = 0;
            for (const TDefocusGroupStatistics& g : s.Groups)
                if (std::isfinite(g.CoefficientMeans[k]))
                    chi2 += g.Used * (g.CoefficientMeans[k] - mu) * (g.CoefficientMeans[k] - mu) / s2;
            c.ChiSquare = chi2;
            c.ChiSquareCritical = ChiSquare95(int32_t(numbers.size()) - 1);
            // Drift has to be both statistically significant and larger than the tolerance. Two
            // groups of 3 pairs with means 10 and 16 nm and a variance of 4 give mu = 13 and
            // chi-square 13.5, above the 3.84 for one degree of freedom; the spread of 6 nm then
            // counts with a tolerance of 5.5 nm but not with 7.
            c.Drift = chi2 > c.ChiSquareCritical && c.GroupSpreadNm > tolerance;
        }
        else
            c.Drift = c.GroupSpreadNm > tolerance;
        if (c.Drift)
        {
            s.Drift = true;
            AppendMessage(list, platform::Format("Z(%d,%d) spread %.2f nm", {c.N, c.M, c.GroupSpreadNm}));
        }
    }
    // 5., 6. The verdict.
    if (!s.Drift)
    {
        s.DriftText = platform::Format("no systematic dependence on defocus (%d groups, tolerance %.2f nm)",
                                       {int32_t(numbers.size()), tolerance});
        return;
    }
    s.DriftText = "coefficients depend on defocus: " + list +
                  " - model error warning (diffraction, geometry or defocus calibration)";
    AppendMessage(warnings, s.DriftText);
    if (options.GroupCombination != TGroupCombination::gcConsistentGroupsOnly)
    {
        AppendMessage(warnings, "all defocus groups combined despite the drift (option)");
        return;
    }
    // The group with the most accepted pairs wins, and on a tie the one with the larger mean
    // defocus.
    size_t chosen = 0;
    for (size_t g = 1; g < s.Groups.size(); ++g)
        if (s.Groups[g].Used > s.Groups[chosen].Used ||
            (s.Groups[g].Used == s.Groups[chosen].Used && s.Groups[g].DefocusMm > s.Groups[chosen].DefocusMm))
            chosen = g;
    const TDefocusGroupStatistics& keep = s.Groups[chosen];
    s.CombinedGroup = keep.Group;
    for (TDefocusGroupStatistics& g : s.Groups)
        g.Combined = g.Group == keep.Group;
    // Pairs rejected earlier keep their first reason.
    for (TRoddierPairResult& p : pairs)
        if (p.Accepted && p.Group != keep.Group)
        {
            p.Accepted = false;
            p.RejectionReason =
                platform::Format("Defocus group %d excluded: coefficients drift between defocus groups; "
                                 "only group %d (%.4f mm) combined.",
                                 {p.Group, keep.Group, keep.DefocusMm});
        }
    AppendMessage(warnings, platform::Format("only defocus group %d (%.4f mm) combined", {keep.Group, keep.DefocusMm}));
}

} // namespace roddier
