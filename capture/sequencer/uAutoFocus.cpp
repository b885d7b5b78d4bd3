/*
 * Turns measured focus points into the position of best focus. Fit takes the lowest valid HFR as
 * the centre, marks the points to use in a mask and hands both to FitVCurveMasked, which solves
 * for the parabola. ValueAt then gives the residuals by which Fit drops an outlier and fits again.
 * The points are only read, and no state outlasts a call: the mask carries the selection and
 * TVCurveFit carries the result.
 */
#include "capture/sequencer/uAutoFocus.h"

#include "capture/core/uTxtSeq.h"
#include "framework/image/shared/OrvoLinear.h"
#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace capture
{

double TVCurveFit::ValueAt(double position) const
{
    if (!Valid)
        return std::numeric_limits<double>::quiet_NaN();
    const double t = (position - Offset) / Scale;
    // Near focus the fitted square can dip below zero; the clamp gives HFR 0 there instead of NaN.
    return std::sqrt(std::max(A * t * t + B * t + C, 0.0));
}

bool FocusPointValid(const TFocusPoint& p)
{
    return std::isfinite(p.HFR) && p.HFR > 0;
}

int32_t CountValidFocusPoints(const TFocusPoints& points)
{
    return int32_t(std::count_if(points.begin(), points.end(), FocusPointValid));
}

int32_t VCurveBestIndex(const TFocusPoints& points)
{
    int32_t best = -1;
    // The strict comparison keeps the first of several equal minima.
    for (size_t i = 0; i < points.size(); ++i)
        if (FocusPointValid(points[i]) && (best < 0 || points[i].HFR < points[size_t(best)].HFR))
            best = int32_t(i);
    return best;
}

void VCurveSideCounts(const TFocusPoints& points, int32_t& left, int32_t& right)
{
    left = right = 0;
    const int32_t b = VCurveBestIndex(points);
    if (b < 0)
        return;
    // Points at the best position itself, repeats included, count on neither side.
    for (const TFocusPoint& p : points)
        if (FocusPointValid(p))
        {
            if (p.Position < points[size_t(b)].Position)
                ++left;
            else if (p.Position > points[size_t(b)].Position)
                ++right;
        }
}

bool VCurveSolve3x3(double m[3][3], double r[3], double x[3])
{
    return framework::SolveLinearSystem<double>(m, r, 3, 1e-12, x);
}

double VCurveMedian(std::vector<double> values)
{
    return values.empty() ? 0 : framework::SelectMedian(values.data(), values.data() + values.size());
}

bool FitVCurveMasked(const TFocusPoints& points, const TUseMask& mask, TVCurveFit& fit)
{
    fit = TVCurveFit{};
    int32_t n = 0;
    double pmin = 0, pmax = 0;
    for (size_t i = 0; i < points.size() && i < mask.size(); ++i)
        if (mask[i])
        {
            const double p = points[i].Position;
            pmin = n == 0 ? p : std::min(pmin, p);
            pmax = n == 0 ? p : std::max(pmax, p);
            ++n;
        }
    fit.PointsUsed = n;
    if (n < 4)
    {
        fit.Error = platform::Format(utxtseq::rstoofewpoints.Text, {n});
        return false;
    }
    fit.Offset = (pmin + pmax) / 2;
    // Maps the used range to -1..1: positions 4000 to 6000 give Offset 5000 and Scale 1000. This
    // keeps sums up to the fourth power near 1, in line with the fixed pivot limit. The floor of 1
    // avoids dividing by zero when all positions are equal.
    fit.Scale = std::max((pmax - pmin) / 2, 1.0);
    double s[5] = {0, 0, 0, 0, 0}, r0 = 0, r1 = 0, r2 = 0, ySum = 0;
    for (size_t i = 0; i < points.size() && i < mask.size(); ++i)
        if (mask[i])
        {
            const double y = points[i].HFR;
            const double t = (points[i].Position - fit.Offset) / fit.Scale;
            // The mask must leave out points without a star, because an HFR of 0 would give an
            // infinite weight.
            const double w = 1 / (y * y);
            double tk = w;
            // s[k] collects w * t^k, since tk starts at w and gains one factor t per step.
            for (double& sk : s)
            {
                sk += tk;
                tk *= t;
            }
            r2 += w * y * y * t * t;
            r1 += w * y * y * t;
            r0 += w * y * y;
            ySum += y;
        }
    double m[3][3] = {{s[4], s[3], s[2]}, {s[3], s[2], s[1]}, {s[2], s[1], s[0]}};
    double rhs[3] = {r2, r1, r0};
    double x[3] = {0, 0, 0};
    if (!VCurveSolve3x3(m, rhs, x))
    {
        fit.Error = utxtseq::rssingular.Text;
        return false;
    }
    fit.A = x[0];
    fit.B = x[1];
    fit.C = x[2];
    // Written as a negation so that a NaN is refused too.
    if (!(fit.A > 0))
    {
        fit.Error = utxtseq::rsnominimum.Text;
        return false;
    }
    // The vertex lies at t = -B / (2A). With A = 4, B = -2, Offset 5000 and Scale 1000, t is 0.25
    // and the position 5250.
    fit.MinPosition = fit.Offset - fit.B / (2 * fit.A) * fit.Scale;
    fit.MinHFR = std::sqrt(std::max(fit.C - fit.B * fit.B / (4 * fit.A), 0.0));
    // Must be set before the loop below, as ValueAt returns NaN for an invalid fit.
    fit.Valid = true;
    const double mean = ySum / n;
    double ssRes = 0, ssTot = 0;
    for (size_t i = 0; i < points.size() && i < mask.size(); ++i)
        if (mask[i])
        {
            const double y = points[i].HFR;
            ssRes += (y - fit.ValueAt(points[i].Position)) * (y - fit.ValueAt(points[i].Position));
            ssTot += (y - mean) * (y - mean);
        }
    fit.R2 = ssTot > 0 ? 1 - ssRes / ssTot : 0;
    return true;
}

void TVCurveFit::Fit(TVCurveFit& fit, const TFocusPoints& points)
{
    const int32_t best = VCurveBestIndex(points);
    if (best < 0)
    {
        fit = TVCurveFit{};
        fit.Error = utxtseq::rsnomeasuredpoint.Text;
        return;
    }
    const size_t n = points.size();
    const double bestHfr = points[size_t(best)].HFR;
    const double bestPos = points[size_t(best)].Position;
    TUseMask mask(n, false);
    int32_t used = 0;
    for (size_t i = 0; i < n; ++i)
        if (FocusPointValid(points[i]) && points[i].HFR <= 2.2 * bestHfr)
        {
            mask[i] = true;
            ++used;
        }
    // Too few points near focus: the HFR limit is given up and every valid point is used.
    if (used < 5)
        for (size_t i = 0; i < n; ++i)
            mask[i] = FocusPointValid(points[i]);

    double e = 0, f = 0;
    for (size_t i = 0; i < n; ++i)
        if (mask[i])
        {
            e = std::max(e, bestPos - points[i].Position);
            f = std::max(f, points[i].Position - bestPos);
        }
    // With arms of 400 and 800 steps g is 600, so the longer arm loses its points beyond 600. A
    // best point at either end makes the shorter arm 0 and nothing is trimmed.
    const double g = 1.5 * std::min(e, f);
    if (std::min(e, f) > 0 && std::max(e, f) > g)
    {
        int32_t inside = 0;
        for (size_t i = 0; i < n; ++i)
            if (mask[i] && std::fabs(points[i].Position - bestPos) <= g)
                ++inside;
        if (inside > 4)
            for (size_t i = 0; i < n; ++i)
                if (std::fabs(points[i].Position - bestPos) > g)
                    mask[i] = false;
    }

    FitVCurveMasked(points, mask, fit);
    int32_t rejected = -1;
    // Needing more than five points leaves at least five for the refit.
    for (int removal = 0; removal < 2 && fit.Valid && fit.PointsUsed > 5; ++removal)
    {
        std::vector<double> residuals;
        double worst = -1;
        size_t worstIndex = 0;
        for (size_t i = 0; i < n; ++i)
            if (mask[i])
            {
                const double res = std::fabs(points[i].HFR - fit.ValueAt(points[i].Position));
                residuals.push_back(res);
                if (res > worst)
                {
                    worst = res;
                    worstIndex = i;
                }
            }
        // 1.4826 times the median absolute residual estimates the standard deviation of normal
        // noise, hardly moved by the outlier itself. The floor of 0.02 stops a nearly perfect fit
        // from losing good points: residuals up to 0.06 always stay.
        const double sigma = 1.4826 * VCurveMedian(residuals);
        if (worst <= 3 * std::max(sigma, 0.02))
            break;
        mask[worstIndex] = false;
        // A separate result, so that a failed refit leaves the previous valid fit in place.
        TVCurveFit refit;
        if (!FitVCurveMasked(points, mask, refit))
            break;
        fit = std::move(refit);
        // After two removals only the index of the second is kept.
        rejected = int32_t(worstIndex);
    }
    fit.Rejected = rejected;
}

} // namespace capture
