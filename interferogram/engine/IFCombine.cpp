/*
 * Merges the wavefronts of several interferograms into one result and judges how far it can be
 * trusted. CombineWavefronts brings the usable ones to a common grid and orientation, settles
 * their signs, drops outliers, separates the astigmatism of the stand, averages and fits.
 * AssessResult then derives the reported maps, figures and reliability from that average. The
 * order matters: each stage changes the entries or the result that the next one reads, and
 * warnings, notes and checks are gathered as text along the way.
 */
#include "interferogram/engine/IFCombine.h"

#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoZernike.h"
#include "framework/image/shared/OrvoTypes.h"
#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/IFOptics.h"
#include "interferogram/engine/IFWavefront.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace interferogram
{
namespace
{

using framework::TDoubleVector;

// Positions of the two astigmatism terms in a coefficient vector. The vectors of 6 used for the
// stand are just long enough to hold both.
constexpr int32_t kAstig45 = 3, kAstig0 = 5;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string F(double value, int32_t digits)
{
    return platform::FormatFixed(value, digits);
}

std::string IntText(int64_t value)
{
    return std::to_string(value);
}

// One valid wavefront on the common grid, in the frame of the optics.
struct TEntry
{
    // Index into the caller's items and wavefronts. It differs from the entry's own position as
    // soon as an invalid wavefront was skipped.
    int32_t Item = 0;
    std::string Name; // file name without folder
    TDoubleImage Map;
    TByteMask Mask;
    TDoubleVector Coefs;    // rotated
    TDoubleVector CoefsRaw; // before rotation
    // The part taken out of the wavefront earlier. It is carried along because a change of sign
    // has to apply to the complete wavefront.
    TDoubleImage Removed;
    TDoubleVector RemovedCoefs, RemovedCoefsRaw;
    // Cleared for an outlier. The entry stays in the list, so it is still reported but no longer
    // averaged.
    bool Used = true;
};

// A missing coefficient reads as 0, so vectors of different lengths can be compared and summed.
double Coef(const TDoubleVector& c, int32_t j)
{
    return j >= 0 && size_t(j) < c.size() ? c[size_t(j)] : 0.0;
}

// Fills the entry in the frame in which the wavefront was taken; Rotate must follow, as it is what
// sets Coefs and RemovedCoefs.
void Resample(TEntry& e, const TIFWavefront& w, int32_t n)
{
    TIFWavefront resampled;
    ResampleWavefront(resampled, w, n);
    e.Map = std::move(resampled.Map);
    e.Mask = std::move(resampled.Mask);
    e.CoefsRaw = std::move(resampled.Coefs);
    e.Removed = w.Removed.Clone();
    e.RemovedCoefsRaw = w.RemovedCoefs;
    // On the same grid the plain copy made above already fits the map.
    if (w.GridSize == n || w.Removed.Empty())
        return;
    // The removed part follows its wavefront onto the grid, over the wavefront's own mask.
    TIFWavefront part;
    // The removed part is dressed as a wavefront of its own, so the same resampling yields both
    // its map and its coefficients.
    part.Ok = true;
    part.GridSize = w.GridSize;
    part.Map = w.Removed.Clone();
    part.Mask = w.Mask.Clone();
    part.TermCount = w.TermCount;
    TIFWavefront partOut;
    ResampleWavefront(partOut, part, n);
    e.Removed = std::move(partOut.Map);
    e.RemovedCoefsRaw = std::move(partOut.Coefs);
}

// Turns maps, mask and coefficients together, so they keep describing the same surface. The raw
// coefficients stay unturned, because the stand's astigmatism is fixed in that frame.
void Rotate(TEntry& e, double angle)
{
    // Without a turn the samples stay exactly as they are, which UnchangedSingleFit relies on.
    if (angle == 0)
    {
        e.Coefs = e.CoefsRaw;
        e.RemovedCoefs = e.RemovedCoefsRaw;
        return;
    }
    TDoubleImage map;
    TByteMask mask, unused;
    framework::RotateWavefrontMap(map, e.Map, e.Mask, mask, angle);
    framework::RotateZernikeCoefficients(e.Coefs, e.CoefsRaw, angle);
    if (!e.Removed.Empty())
    {
        TDoubleImage removed;
        // Needs the mask from before the turn, so e.Map and e.Mask are replaced only at the end.
        // The mask that comes out here is not kept.
        framework::RotateWavefrontMap(removed, e.Removed, e.Mask, unused, angle);
        e.Removed = std::move(removed);
    }
    if (!e.RemovedCoefsRaw.empty())
        framework::RotateZernikeCoefficients(e.RemovedCoefs, e.RemovedCoefsRaw, angle);
    e.Map = std::move(map);
    e.Mask = std::move(mask);
}

struct TTerms
{
    // Length of the shortest coefficient vector among the entries, so a term below T exists in all
    // of them.
    int32_t T = 0;
    std::vector<bool> Removed;
    bool StandAstig = false;
    // Terms that describe the optics in the comparisons: not piston, not removed, and not the
    // astigmatism when the stand's is being separated.
    bool Counted(int32_t j) const
    {
        if (j <= 0)
            return false;
        // Removed has T flags; a term at or beyond T has none and counts.
        if (j < T && Removed[size_t(j)])
            return false;
        return !(StandAstig && (j == kAstig45 || j == kAstig0));
    }
};

// A cosine between the two vectors over the counted terms, without taking off a mean: (3, 4)
// against (-3, -4) gives -25 / 25 = -1. It returns 0, which reads as no evidence, when either side
// is all zero.
double CoefCorrelation(const TTerms& terms, const TDoubleVector& a, const TDoubleVector& b)
{
    double ab = 0, aa = 0, bb = 0;
    const size_t len = std::min(a.size(), b.size());
    for (size_t j = 0; j < len; ++j)
        if (terms.Counted(int32_t(j)))
        {
            ab += a[j] * b[j];
            aa += a[j] * a[j];
            bb += b[j] * b[j];
        }
    return aa == 0 || bb == 0 ? 0 : ab / std::sqrt(aa * bb);
}

// Puts the removed part back, since the sign is a property of the whole wavefront and not of what
// is left of it.
TDoubleVector FullCoefs(const TEntry& e, int32_t t)
{
    TDoubleVector c(size_t(t), 0.0);
    for (int32_t j = 0; j < t; ++j)
        c[size_t(j)] = Coef(e.Coefs, j) + Coef(e.RemovedCoefs, j);
    return c;
}

// The stored value is the full one less the removed part r, and r itself stays as it is. Inverting
// the full value gives -(c + r) - r = -c - 2r: with c = 10 and r = 4 the full 14 becomes -14 and
// is stored as -18.
void FlipCoefs(TDoubleVector& c, const TDoubleVector& removed)
{
    for (size_t j = 0; j < c.size(); ++j)
        c[j] = -c[j] - 2 * (j < removed.size() ? removed[j] : 0.0);
}

void Flip(TEntry& e)
{
    const TDoubleImage& r = e.Removed;
    // The removed map is used only when it matches the map in size; otherwise the map is simply
    // negated.
    const bool hasRemoved = !r.Empty() && r.Height() == e.Map.Height() && r.Width() == e.Map.Width();
    for (size_t i = 0; i < e.Map.Size(); ++i)
        e.Map.Data()[i] = -e.Map.Data()[i] - (hasRemoved ? 2 * r.Data()[i] : 0.0);
    // Both sets are inverted, because the stand fit reads the raw coefficients and the other
    // stages read the turned ones.
    FlipCoefs(e.Coefs, e.RemovedCoefs);
    FlipCoefs(e.CoefsRaw, e.RemovedCoefsRaw);
}

// Compares each wavefront with the running sum of those before it, taken with the signs chosen so
// far. The first entry sets the sign for the start, and the majority decides at the end.
void AgreeSigns(std::vector<TEntry>& entries, const TTerms& terms, TIFResult& result)
{
    const size_t n = entries.size();
    std::vector<bool> flip(n, false);
    TDoubleVector ref = FullCoefs(entries[0], terms.T);
    size_t flips = 0;
    for (size_t k = 1; k < n; ++k)
    {
        const TDoubleVector c = FullCoefs(entries[k], terms.T);
        // Only a clear opposition counts. A weak correlation, such as -0.3, leaves the sign alone.
        flip[k] = CoefCorrelation(terms, c, ref) < -0.5;
        flips += flip[k] ? 1 : 0;
        for (size_t j = 0; j < ref.size(); ++j)
            ref[j] += flip[k] ? -c[j] : c[j];
    }
    // If more than half would be inverted, the first entry was the odd one: with 3 of 5 marked,
    // the complement inverts the first and one other instead. A tie keeps the sign of the first.
    if (2 * flips > n)
        flip.flip();
    for (size_t k = 0; k < n; ++k)
        if (flip[k])
        {
            Flip(entries[k]);
            result.Warnings += entries[k].Name +
                               ": wavefront inverted to agree with the other interferograms (carrier in the opposite "
                               "direction) - check the sign of the result.\r\n";
        }
}

// Measures each wavefront's distance from the median wavefront, term by term. Medians keep a
// single bad one from pulling the centre or the limit towards itself.
void RejectOutliers(std::vector<TEntry>& entries, const TTerms& terms, TIFResult& result)
{
    const size_t n = entries.size();
    TDoubleVector med(size_t(terms.T), 0.0);
    for (int32_t j = 0; j < terms.T; ++j)
    {
        TDoubleVector values;
        for (const TEntry& e : entries)
            values.push_back(Coef(e.Coefs, j));
        med[size_t(j)] = framework::MedianOfDoubles(values);
    }
    TDoubleVector d(n, 0.0);
    for (size_t k = 0; k < n; ++k)
    {
        double s = 0;
        for (int32_t j = 0; j < terms.T; ++j)
            if (terms.Counted(j))
                s += std::pow(Coef(entries[k].Coefs, j) - med[size_t(j)], 2);
        d[k] = std::sqrt(s);
    }
    // 4.4478 is 3 x 1.4826, about three standard deviations estimated from the median. Distances
    // of 4, 5, 6, 7 and 40 nm have the median 6 and the limit 29.7, so the last is rejected. The
    // floor of 10 nm keeps a very close group from losing members over trifles.
    const double limit = std::max(10.0, 4.4478 * framework::MedianOfDoubles(d) + 3.0);
    // Rejects nothing unless at least three would remain, as two can't tell which of them is
    // wrong.
    if (std::count_if(d.begin(), d.end(), [&](double v) { return v <= limit; }) <= 2)
        return;
    for (size_t k = 0; k < n; ++k)
        if (d[k] > limit)
        {
            entries[k].Used = false;
            result.Rejected.push_back(entries[k].Item);
            result.Warnings += entries[k].Name + ": rejected - differs from the others by " + F(d[k], 1) +
                               " nm RMS (limit " + F(limit, 1) + " nm).\r\n";
        }
}

// (c, s): coefficients 5 and 3 of a unit (2,2) astigmatism turned by -rotation.
void UnitAstig(double rotationDeg, double& c, double& s)
{
    TDoubleVector unit(6, 0.0), turned;
    unit[kAstig0] = 1;
    // A turn by 90 deg reverses astigmatism, so it gives c = -1 and s = 0; at 0 deg c = 1 and s =
    // 0.
    framework::RotateZernikeCoefficients(turned, unit, -rotationDeg);
    c = Coef(turned, kAstig0);
    s = Coef(turned, kAstig45);
}

// Best separation found among all pairs of used entries: 0 and 90 deg give 1, 0 and 45 deg about
// 0.71, equal rotations 0.
double MaxRotationSpread(const std::vector<TEntry>& entries, const TIFImageItems& items)
{
    double spread = 0;
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t j = i + 1; j < entries.size(); ++j)
            if (entries[i].Used && entries[j].Used)
            {
                const double a = items[size_t(entries[i].Item)].RotationDeg,
                             b = items[size_t(entries[j].Item)].RotationDeg;
                // Astigmatism turns by twice the rotation, so a quarter turn reverses it: the
                // separation works best at 90 deg apart and not at all at 180.
                spread = std::max(spread, std::fabs(std::sin((a - b) * std::numbers::pi / 180)));
            }
    return spread;
}

// Fits stand and optics astigmatism; returns the stand's coefficients in the frame of the optics
// (averaged over the used wavefronts), empty when nothing was separated.
TDoubleVector SeparateStandAstig(const std::vector<TEntry>& entries, const TIFImageItems& items, int32_t m,
                                 TIFResult& result)
{
    // 0.5 is the sine of 30 deg, so some pair must differ by more than 30 and less than 150 deg.
    if (MaxRotationSpread(entries, items) <= 0.5)
    {
        result.Notes += "Astigmatism of the stand not separated: the rotations of the optics must differ (best by 90 "
                        "deg, e.g. 0 / 90 / 45 / 135 deg).\r\n";
        return {};
    }
    // Sums for the normal equations of a least squares fit with four unknowns: stand 0 and 45,
    // then optics 0 and 45.
    framework::TDoubleMatrix a;
    framework::NewZeroMatrix(a, 4, 4);
    TDoubleVector b(4, 0.0);
    struct TRow
    {
        double Design[4];
        double Value;
    };
    std::vector<TRow> rows;
    for (const TEntry& e : entries)
    {
        if (!e.Used)
            continue;
        double c = 0, s = 0;
        UnitAstig(items[size_t(e.Item)].RotationDeg, c, s);
        // Each wavefront gives two equations: the stand's part is the same in all of them, while
        // the optics' part turns with the rotation. If the raw 0 deg term is 30 at rotation 0 and
        // 10 at 90, stand + optics = 30 and stand - optics = 10, so the stand has 20 and the
        // optics 10.
        rows.push_back({{1, 0, c, -s}, Coef(e.CoefsRaw, kAstig0)});
        rows.push_back({{0, 1, s, c}, Coef(e.CoefsRaw, kAstig45)});
    }
    for (const TRow& row : rows)
        for (int i = 0; i < 4; ++i)
        {
            b[size_t(i)] += row.Design[i] * row.Value;
            for (int j = 0; j < 4; ++j)
                a[i][j] += row.Design[i] * row.Design[j];
        }
    TDoubleVector x;
    // A system that can't be solved leaves the result untouched, with nothing marked as fitted and
    // nothing subtracted.
    if (!framework::SolveLinearSystem(a, b, x))
        return {};
    result.StandAstigFitted = true;
    result.StandAstig0 = x[0];
    result.StandAstig45 = x[1];
    result.OpticsAstig0 = x[2];
    result.OpticsAstig45 = x[3];
    double ss = 0;
    for (const TRow& row : rows)
    {
        double fit = 0;
        for (int i = 0; i < 4; ++i)
            fit += row.Design[i] * x[size_t(i)];
        ss += (row.Value - fit) * (row.Value - fit);
    }
    // 2m equations less 4 unknowns. Two wavefronts are fitted exactly and leave nothing to judge
    // the fit by, hence NaN.
    result.StandFitResidual = m >= 3 ? std::sqrt(ss / (2.0 * m - 4)) : kNaN;
    TDoubleVector stand(6, 0.0), mean(6, 0.0), turned;
    stand[kAstig0] = x[0];
    stand[kAstig45] = x[1];
    for (const TEntry& e : entries)
        if (e.Used)
        {
            // The maps were turned into the frame of the optics, and the stand's share turned with
            // each. The mean of the turned shares is what the averaged map contains, so it can be
            // taken off once after averaging.
            framework::RotateZernikeCoefficients(turned, stand, items[size_t(e.Item)].RotationDeg);
            for (size_t j = 0; j < mean.size(); ++j)
                mean[j] += Coef(turned, int32_t(j)) / m;
        }
    // The angle of the coefficient pair is twice that of the axis, so it is halved: a pure 45 deg
    // term has atan2 = 90 and is shown as 45 deg.
    result.Notes += "Astigmatism of the stand / interferometer " + F(std::hypot(x[0], x[1]), 1) + " nm RMS at " +
                    F(std::atan2(x[1], x[0]) / 2 * 180 / std::numbers::pi, 0) + " deg subtracted (fit of " +
                    IntText(m) + " rotations; astigmatism of the optics " + F(std::hypot(x[2], x[3]), 1) +
                    " nm RMS).\r\n";
    return mean;
}

// The count m must be the number of used entries, as it is the divisor of each sum.
bool AverageMaps(const std::vector<TEntry>& entries, int32_t n, int32_t m, TIFWavefront& w)
{
    w.GridSize = n;
    w.Ok = true;
    w.Map.Assign(n, n, 0.0);
    w.Mask.Assign(n, n, 0);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            double sum = 0;
            bool all = true;
            for (const TEntry& e : entries)
                if (e.Used)
                {
                    const bool inside = r < e.Mask.Height() && c < e.Mask.Width() && e.Mask[r][c];
                    all = all && inside;
                    if (inside)
                        sum += e.Map[r][c];
                }
            // A pixel missing in one wavefront is dropped. Averaging the rest there would leave a
            // step where the masks end.
            if (all)
            {
                w.Map[r][c] = sum / m;
                w.Mask[r][c] = 1;
            }
        }
    return true;
}

// One wavefront used as it came, on its own grid and unturned, averages to its own samples on its
// own mask: its fit is the combined fit, and is taken instead of fitting the same samples again.
bool UnchangedSingleFit(const std::vector<TEntry>& entries, const std::vector<TIFWavefront>& wavefronts,
                        const TIFImageItems& items, TIFWavefront& w, bool nothingSubtracted)
{
    // One used entry means that there was just one entry: the sign agreement needs two, and a
    // rejection leaves at least three. The original coefficients therefore still have the right
    // sign.
    const auto used = std::find_if(entries.begin(), entries.end(), [](const TEntry& e) { return e.Used; });
    if (!nothingSubtracted || used == entries.end() ||
        std::count_if(entries.begin(), entries.end(), [](const TEntry& e) { return e.Used; }) != 1)
        return false;
    const TIFWavefront& own = wavefronts[size_t(used->Item)];
    // The number of terms must match too, or the copied coefficients would not be the fit that was
    // asked for.
    if (items[size_t(used->Item)].RotationDeg != 0 || own.GridSize != w.GridSize || own.TermCount != w.TermCount ||
        own.Coefs.size() != size_t(w.TermCount))
        return false;
    w.Coefs = own.Coefs;
    return true;
}

// Sample deviation divided by the root of the count: 1, 2 and 3 give sqrt(2 / 2 / 3) = 0.58. It
// needs at least two values, which the caller ensures.
double StdErrOfMean(const TDoubleVector& values)
{
    const double m = double(values.size());
    double mean = 0;
    for (double v : values)
        mean += v / m;
    double ss = 0;
    for (double v : values)
        ss += (v - mean) * (v - mean);
    return std::sqrt(ss / (m - 1) / m);
}

void ItemStatistics(const std::vector<TEntry>& entries, const TTerms& terms, int32_t m, TIFResult& result)
{
    // NaN marks a term without an estimate; all stay so with a single wavefront.
    result.CoefStdErr.assign(size_t(result.Wavefront.TermCount), kNaN);
    std::vector<TDoubleVector> coefs;
    for (const TEntry& e : entries)
    {
        // Works on a copy. With a central shadow the circle terms are no longer independent, so
        // the sum of squares below needs the annular ones.
        TDoubleVector c = e.Coefs, annular;
        if (framework::EstimateObstruction(e.Mask) > 0 && framework::ZernikeToAnnularCoefficients(c, e.Mask, annular))
            c = std::move(annular);
        double s = 0;
        // Starts at 1 to leave out piston. The root of the summed squares is the RMS of the terms
        // that remain.
        for (int32_t j = 1; j < std::min(int32_t(c.size()), terms.T); ++j)
            if (!terms.Removed[size_t(j)] && !(result.StandAstigFitted && (j == kAstig45 || j == kAstig0)))
                s += c[size_t(j)] * c[size_t(j)];
        result.ItemRmsNm.push_back(std::sqrt(s));
        coefs.push_back(std::move(c));
    }
    // The RMS per item is filled for rejected entries too, so the list stays in step with
    // ItemIndex; the errors below use just the used ones.
    if (m <= 1)
        return;
    for (int32_t j = 0; j < std::min(result.Wavefront.TermCount, terms.T); ++j)
    {
        // These coefficients still hold the stand's share, which changes with rotation. Their
        // scatter would not be an error of the optics, so the term stays NaN.
        if (result.StandAstigFitted && (j == kAstig45 || j == kAstig0))
            continue;
        TDoubleVector values;
        for (size_t k = 0; k < entries.size(); ++k)
            if (entries[k].Used)
                values.push_back(Coef(coefs[k], j));
        result.CoefStdErr[size_t(j)] = StdErrOfMean(values);
    }
    TDoubleVector rms;
    for (size_t k = 0; k < entries.size(); ++k)
        if (entries[k].Used)
            rms.push_back(result.ItemRmsNm[k]);
    result.RmsStdErr = StdErrOfMean(rms);
}

// Must run after AssessResult, which writes the reliability and the checks that are amended here.
void ReportUnevaluated(const TIFImageItems& items, const std::vector<TIFPhaseResult>& phases, TIFResult& result)
{
    int32_t count = 0;
    for (size_t i = 0; i < std::min(items.size(), phases.size()); ++i)
        if (items[i].Enabled && !phases[i].Error.empty())
        {
            ++count;
            result.Warnings +=
                platform::ExtractFileName(items[i].File) + ": not evaluated - " + phases[i].Error + "\r\n";
        }
    if (count == 0)
        return;
    // Lowers the level only from normal or high; a level that is already limited or low stays.
    if (result.Reliability == TIFReliability::irNormal || result.Reliability == TIFReliability::irHigh)
    {
        result.Reliability = TIFReliability::irLimited;
        result.Warnings += "Reliability LIMITED: " + IntText(count) + " interferogram(s) in use not evaluated.\r\n";
    }
    // Must match the text of AssessReliability exactly, or the report would claim that all passed
    // next to a failed check.
    if (result.Checks == "- all checks passed\r\n")
        result.Checks.clear();
    result.Checks += "- " + IntText(count) + " interferogram(s) in use not evaluated\r\n";
}

// ---- reliability ------------------------------------------------------------------------------

struct TFindings
{
    // Starts at the best level and can only go down. Add compares with <, so the values of
    // TIFReliability must be ordered from worst to best.
    TIFReliability Level = TIFReliability::irHigh;
    std::string Text;
    void Add(TIFReliability level, const std::string& text)
    {
        if (level < Level)
            Level = level;
        if (!text.empty())
            Text += "- " + text + "\r\n";
    }
};

int64_t MaskCount(const TByteMask& mask)
{
    return std::count_if(mask.Values().begin(), mask.Values().end(), [](uint8_t v) { return v != 0; });
}

void CheckPhase(const TIFPhaseResult& p, const TIFOptions& options, TFindings& f)
{
    using R = TIFReliability;
    // The 1 avoids a division by zero when the mask is empty.
    const double frac = double(p.UnwrapErrors) / double(std::max<int64_t>(1, MaskCount(p.Mask)));
    // For a single interferogram with refinement on, several regions are not held against the
    // result.
    if (p.Regions > 1 && (p.IsPSI || !options.Refine))
        f.Add(R::irLow, "the pupil falls apart into " + IntText(p.Regions) +
                            " regions unwrapped separately - their relative phase is not known (switch the refinement "
                            "on or fix the mask)");
    // The bands are tested from worst to mildest, so one finding is added at most: 150 errors in
    // 100000 pixels are 0.15 % and give limited.
    if (frac > 0.01)
        f.Add(R::irLow, "unwrapping errors in " + F(100 * frac, 1) + " % of the pupil");
    else if (frac > 0.001)
        f.Add(R::irLimited, "unwrapping errors in " + F(100 * frac, 2) + " % of the pupil");
    else if (p.UnwrapErrors > 0)
        f.Add(R::irNormal, IntText(p.UnwrapErrors) + " pixels at unwrapping discontinuities");
    if (!p.IsPSI && p.CarrierFringes < 4)
        f.Add(R::irLow,
              "only " + F(p.CarrierFringes, 1) + " carrier fringes across the pupil (at least 8 recommended)");
    else if (!p.IsPSI && p.CarrierFringes >= 4 && p.CarrierFringes < 8)
        f.Add(R::irLimited, F(p.CarrierFringes, 1) + " carrier fringes across the pupil (at least 8 recommended)");
    if (p.IsPSI)
    {
        if (p.FrameCount < 4)
            f.Add(R::irLimited, "only " + IntText(p.FrameCount) +
                                    " PSI frames (3-step PSI is sensitive to step errors and vibration)");
        // Scale and residual are looked at only when the estimate converged. NaN in either skips
        // its test and adds no finding.
        if (!p.StepsConverged)
            f.Add(R::irLimited, "the PSI steps could not be checked (estimate not converged)");
        else if (!std::isnan(p.StepScale) && std::fabs(p.StepScale - 1) > 0.1)
            f.Add(R::irLimited, "the phase shifter is miscalibrated: real steps " + F(100 * p.StepScale, 0) +
                                    " % of the entered ones");
        else if (!std::isnan(p.StepResidual) && p.StepResidual > 10)
            f.Add(R::irLimited, "irregular PSI steps (" + F(p.StepResidual, 1) + " deg RMS from the entered ones)");
        if (p.FrameShift > 3)
            f.Add(R::irLow, "the PSI frames are shifted by " + F(p.FrameShift, 1) + " px (camera or optics moved)");
        else if (p.FrameShift > 1)
            f.Add(R::irLimited, "the PSI frames are shifted by " + F(p.FrameShift, 1) + " px");
    }
    // The diameter over the number of fringes is the period in pixels: a radius of 300 with 250
    // fringes gives 2.4.
    if (!p.IsPSI && p.CarrierFringes > 0 && 2 * p.Radius / p.CarrierFringes < 3)
        f.Add(R::irLimited, "fringes too dense for the image resolution (period < 3 px)");
    const double noise = p.PhaseNoise;
    // One wave of path is 2 pi of phase, so 0.15 rad reads as lambda/42.
    const std::string noiseText = F(noise, 2) + " rad (lambda/" + F(2 * std::numbers::pi / noise, 0) + " OPD)";
    if (noise > 0.4)
        f.Add(R::irLow, "very noisy: phase noise " + noiseText);
    else if (noise > 0.15)
        f.Add(R::irLimited, "noisy: phase noise " + noiseText);
    const std::string leftOut =
        F(100 * p.LowContrastFraction, 0) + " % of the pupil without fringes (dust, shadow, low contrast) left out";
    if (p.LowContrastFraction > 0.3)
        f.Add(R::irLow, leftOut);
    else if (p.LowContrastFraction > 0.1)
        f.Add(R::irLimited, leftOut);
    // Written as a negation so that a NaN contrast also counts as very low.
    if (!(p.MeanContrast >= 0.08))
        f.Add(R::irLow, "very low fringe contrast " + F(p.MeanContrast, 2));
    else if (p.MeanContrast < 0.2)
        f.Add(R::irLimited, "low fringe contrast " + F(p.MeanContrast, 2));
    if (p.Saturated > 0.2)
        f.Add(R::irLow, F(100 * p.Saturated, 0) + " % of the pupil saturated");
    else if (p.Saturated > 0.02)
        f.Add(R::irLimited, F(100 * p.Saturated, 1) + " % of the pupil saturated");
}

// Collects the findings of all evaluated phases and of the scatter between wavefronts. The worst
// finding sets the level.
void AssessReliability(TIFResult& r, const std::vector<TIFPhaseResult>& phases, const TIFOptions& options)
{
    TFindings f;
    std::string advice;
    // A single measurement has nothing to be compared with, so it can't rise above normal. Only
    // the first kind that matches is named.
    if (r.UsedCount < 2)
    {
        const auto any = [&](auto pred) { return std::any_of(phases.begin(), phases.end(), pred); };
        if (any([](const TIFPhaseResult& p) { return p.Ok && p.IsImportedWft; }))
            f.Add(TIFReliability::irNormal,
                  "single imported wavefront (.wft) - the quality of its evaluation is not known");
        else if (any([](const TIFPhaseResult& p) { return p.Ok && p.IsPSI; }))
            f.Add(TIFReliability::irNormal,
                  "single PSI series (average several series with different rotation for HIGH)");
        else
            f.Add(TIFReliability::irNormal,
                  "single interferogram (average several interferograms with different carrier / rotation for HIGH)");
        advice = "Add interferograms taken at several rotations of the optics.";
    }
    // An imported wavefront has not gone through the fringe evaluation here, so the fringe checks
    // are not applied to it.
    for (const TIFPhaseResult& p : phases)
        if (p.Ok && !p.IsImportedWft)
            CheckPhase(p, options, f);
    if (r.UsedCount > 1)
    {
        double s = 0;
        for (size_t j = 1; j < r.CoefStdErr.size(); ++j)
            if (!(j < r.RemovedTerms.size() && r.RemovedTerms[j]) && !std::isnan(r.CoefStdErr[j]))
                s += r.CoefStdErr[j] * r.CoefStdErr[j];
        // Multiplying by the root of the count turns the error of the mean back into the scatter
        // of one wavefront: 6 nm from 4 wavefronts means 12 nm each. That is reported when the RMS
        // of the result is below 24 nm.
        const double scatter = std::sqrt(s) * std::sqrt(double(r.UsedCount));
        if (scatter > r.RmsNm / 2 && scatter > 10)
            f.Add(TIFReliability::irLimited, "interferograms disagree (scatter " + F(scatter, 1) + " nm RMS)");
    }
    r.Reliability = f.Level;
    r.Checks = f.Text.empty() ? std::string("- all checks passed\r\n") : f.Text;
    if (f.Level == TIFReliability::irLow || f.Level == TIFReliability::irLimited)
        r.Warnings += "Reliability " + IFReliabilityName(f.Level) + ": " +
                      platform::ReplaceAll(platform::Trim(platform::ReplaceAll(f.Text, "- ", "")), "\r\n", "; ") +
                      "\r\n";
    if (!advice.empty())
        r.Notes += advice + "\r\n";
}

// Finds how much conic error is in the map by a least squares fit of one shape, the change of the
// artificial null when the conic constant rises by 1.
void BestFitConic(TIFResult& r, const TIFOptics& optics)
{
    const TIFWavefront& w = r.Wavefront;
    TDoubleImage d, base, wcopy(w.Map);
    ArtificialNullMap(d, w.GridSize, w.Mask, optics.ConicTarget + 1, optics.RocMm, optics.DiameterMm);
    ArtificialNullMap(base, w.GridSize, w.Mask, optics.ConicTarget, optics.RocMm, optics.DiameterMm);
    for (size_t i = 0; i < d.Size(); ++i)
        d.Data()[i] -= base.Data()[i];
    // Piston, tilt and defocus come from the adjustment and not from the conic, so they are taken
    // out of both maps before the fit.
    const std::vector<int32_t> low = {0, 1, 2, 4};
    TDoubleVector unused;
    framework::RemoveZernikeTerms(d, w.Mask, low, unused);
    framework::RemoveZernikeTerms(wcopy, w.Mask, low, unused);
    double dw = 0, dd = 0;
    for (int32_t row = 0; row < w.GridSize; ++row)
        for (int32_t c = 0; c < w.GridSize; ++c)
            if (w.Mask[row][c])
            {
                dw += d[row][c] * wcopy[row][c];
                dd += d[row][c] * d[row][c];
            }
    // Written so that NaN also ends here; the conic then keeps the NaN set by AssessResult.
    if (!(dd > 0))
        return;
    // dw / dd is the share of the unit change found in the map: 0.05 with a target of -1 gives
    // -0.95.
    r.BestFitConic = optics.ConicTarget + dw / dd;
    if (std::isnan(r.BestFitConic))
        return;
    // The null grows with the fourth power of the diameter, so 1 % of radius makes about 4 %, the
    // 0.04 here.
    r.Notes += "Pupil outline: an error of 1 % of the pupil radius changes the best fit conic by " +
               F(0.04 * std::fabs(r.BestFitConic), 3) + " and the spherical term by " +
               F(0.04 * std::fabs(FitSphericalTerm(base, w.Mask)), 1) +
               " nm (artificial null ~ D^4) - check the outline.\r\n";
}

} // namespace

std::vector<int32_t> RemovedZernikeTerms(const TIFOptions& options)
{
    // Piston, both tilts and defocus are taken out whatever the options say.
    std::vector<int32_t> terms = {0, 1, 2, 4};
    if (options.RemoveAstig)
        terms.insert(terms.end(), {3, 5});
    if (options.RemoveComa)
        terms.insert(terms.end(), {7, 8});
    if (options.RemoveSpherical)
        terms.push_back(12);
    return terms;
}

// The combined map without the removed terms, its PV and RMS, and its PSF.
void EvaluatedMap(TIFResult& r, const std::vector<int32_t>& removed, const TIFOptics& optics, TOpticsResult& psf)
{
    const TIFWavefront& w = r.Wavefront;
    TDoubleVector unused;
    // Works on a copy, since the combined map is read by FitMaps at the same time.
    r.EvalMap = TDoubleImage(w.Map);
    framework::RemoveZernikeTerms(r.EvalMap, w.Mask, removed, unused);
    framework::MapPvRms(r.EvalMap, w.Mask, r.PvNm, r.RmsNm);
    ComputeOpticsResult(optics.WavelengthNm, r.EvalMap, w.Mask, psf);
}

// The residual of the fit, the fit without the removed terms, and the terms as reported.
void FitMaps(TIFResult& r, const std::vector<int32_t>& removed, const TIFOptions& options)
{
    const TIFWavefront& w = r.Wavefront;
    TDoubleVector unused;
    TDoubleImage fit;
    framework::RenderZernikeMap(fit, w.Coefs, w.GridSize, w.Mask, 0, EngineThreads());
    r.ResidualMap.Assign(w.GridSize, w.GridSize, 0.0);
    for (int32_t row = 0; row < w.GridSize; ++row)
        for (int32_t c = 0; c < w.GridSize; ++c)
            if (w.Mask[row][c])
                r.ResidualMap[row][c] = w.Map[row][c] - fit[row][c];
    double pv = 0;
    framework::MapPvRms(r.ResidualMap, w.Mask, pv, r.ResidualRmsNm);

    // The fit without the removed terms: the full fit less the few removed ones (rendering them
    // alone is far cheaper than rendering all the others again).
    TDoubleVector removedOnly(w.Coefs.size(), 0.0);
    // A removed term beyond the fitted order has no coefficient and is skipped.
    for (int32_t j : removed)
        if (size_t(j) < removedOnly.size())
            removedOnly[size_t(j)] = w.Coefs[size_t(j)];
    TDoubleImage removedMap;
    framework::RenderZernikeMap(removedMap, removedOnly, w.GridSize, w.Mask, 0, EngineThreads());
    for (size_t i = 0; i < fit.Size(); ++i)
        fit.Data()[i] -= removedMap.Data()[i];
    // The terms are removed again from the samples inside the mask, as for EvalMap, so the figures
    // of the fit and of the map can be compared.
    framework::RemoveZernikeTerms(fit, w.Mask, removed, unused);
    framework::MapPvRms(fit, w.Mask, r.FitPvNm, r.FitRmsNm);

    r.ReportCoefs = w.Coefs;
    r.ReportCoefErr = r.CoefStdErr;
    r.AnnularObstruction = 0;
    const double obstruction = framework::EstimateObstruction(w.Mask);
    TDoubleVector annular;
    // Shadows below 10 % of the diameter keep the circle terms.
    if (options.AnnularZernike && obstruction >= 0.1 &&
        framework::ZernikeToAnnularCoefficients(w.Coefs, w.Mask, annular))
    {
        r.ReportCoefs = std::move(annular);
        // The errors were estimated for the circle terms and do not belong to the annular ones.
        r.ReportCoefErr.clear();
        r.AnnularObstruction = obstruction;
    }
}

void AssessResult(TIFResult& r, const std::vector<TIFPhaseResult>& phases, const TIFOptics& optics,
                  const TIFOptions& options, TOpticsResult* evalOptics)
{
    // Cleared before the early return, so the caller never keeps figures of an earlier result.
    if (evalOptics)
        *evalOptics = TOpticsResult{};
    const TIFWavefront& w = r.Wavefront;
    if (!w.Ok)
        return;
    const std::vector<int32_t> removed = RemovedZernikeTerms(options);
    r.RemovedTerms.assign(size_t(w.TermCount), false);
    for (int32_t j : removed)
        if (j < w.TermCount)
            r.RemovedTerms[size_t(j)] = true;
    // The evaluated map with its optics figures, and the fitted and residual maps with the
    // reported terms, depend only on the combined wavefront: side by side.
    TOpticsResult psf;
    // The two jobs read the wavefront and write different fields of r. A field written by one must
    // not be touched by the other, or they race.
    RunSideBySide([&] { EvaluatedMap(r, removed, optics, psf); }, [&] { FitMaps(r, removed, options); });
    // exp(-(2 pi RMS / wavelength)^2): 45.2 nm at 632.8 nm gives 0.82. Without a wavelength it is
    // 0.
    r.StrehlMarechal =
        optics.WavelengthNm > 0
            ? std::clamp(std::exp(-std::pow(2 * std::numbers::pi * r.RmsNm / optics.WavelengthNm, 2)), 0.0, 1.0)
            : 0.0;
    r.Strehl = psf.Ok ? psf.Strehl : r.StrehlMarechal;
    if (!psf.Ok)
        r.Warnings += "PSF not computed: the Strehl ratio is the Marechal estimate.\r\n";
    if (evalOptics)
        *evalOptics = std::move(psf);

    // Reflection doubles an error of the surface in the wavefront, so the surface has half of it.
    r.SurfacePvNm = r.PvNm / 2;
    r.SurfaceRmsNm = r.RmsNm / 2;
    r.BestFitConic = kNaN;
    if (optics.ArtificialNull && optics.TestType == TIFTestType::ttCenterOfCurvature && optics.RocMm > 0)
        BestFitConic(r, optics);
    // Comes last because the scatter test needs RmsNm.
    AssessReliability(r, phases, options);
}

void CombineWavefronts(TIFResult& result, const TIFImageItems& items, const std::vector<TIFPhaseResult>& phases,
                       const std::vector<TIFWavefront>& wavefronts, const TIFOptics& optics, const TIFOptions& options,
                       TOpticsResult* evalOptics)
{
    if (evalOptics)
        *evalOptics = TOpticsResult{};
    // Starts afresh; NaN then marks the figures that a later stage may not be able to supply.
    result = TIFResult{};
    result.BestFitConic = kNaN;
    result.RmsStdErr = kNaN;
    result.StandFitResidual = kNaN;
    int32_t n = 0;
    std::vector<int32_t> valid;
    // A wavefront without its item, or whose map does not hold its grid, cannot take part.
    for (size_t k = 0; k < wavefronts.size() && k < items.size(); ++k)
    {
        const TIFWavefront& w = wavefronts[k];
        if (w.Ok && w.GridSize > 7 && w.Map.Height() == w.GridSize && w.Map.Width() == w.GridSize &&
            w.Mask.Height() == w.GridSize && w.Mask.Width() == w.GridSize)
        {
            valid.push_back(int32_t(k));
            // The finest grid wins, so no wavefront loses samples.
            n = std::max(n, w.GridSize);
        }
    }
    if (valid.empty())
        return;

    // Each wavefront is brought onto the common grid and turned on a thread of its own; the
    // stages inside keep the caller's thread count, so the entries are those made one by one.
    std::vector<TEntry> entries(valid.size());
    const int32_t threads = EngineThreads();
    // Each pass writes only entries[v] for its own v. Texts are added in the serial loop below,
    // which keeps their order the same from run to run.
    ParallelRanges(valid.size(), threads, 1,
                   [&](size_t begin, size_t end)
                   {
                       TEngineThreadBudget budget(threads);
                       for (size_t v = begin; v < end; ++v)
                       {
                           const auto k = size_t(valid[v]);
                           Resample(entries[v], wavefronts[k], n);
                           Rotate(entries[v], items[k].RotationDeg);
                       }
                   });
    for (size_t v = 0; v < valid.size(); ++v)
    {
        const int32_t k = valid[v];
        const TIFWavefront& w = wavefronts[size_t(k)];
        const TIFImageItem& item = items[size_t(k)];
        TEntry& e = entries[v];
        e.Item = k;
        e.Name = platform::ExtractFileName(item.File);
        if (!w.Notes.empty())
            result.Notes += e.Name + ": " + w.Notes;
        if (w.AutoInverted)
            result.Warnings += e.Name + ": wavefront inverted automatically (sign of the spherical term) - check.\r\n";
        if (item.Loaded && item.ChannelUsed == framework::TOrvoChannel::ocGreen && optics.WavelengthNm > 580)
            result.Warnings += e.Name + ": the fringes are green but the wavelength is " + F(optics.WavelengthNm, 1) +
                               " nm - check it (green laser 532 nm).\r\n";
        if (item.Loaded && item.ChannelUsed == framework::TOrvoChannel::ocRed && optics.WavelengthNm < 580)
            result.Warnings += e.Name + ": the fringes are red but the wavelength is " + F(optics.WavelengthNm, 1) +
                               " nm - check it (HeNe 632.8 nm, red diode 635 - 650 nm).\r\n";
    }

    TTerms terms;
    terms.T = std::numeric_limits<int32_t>::max();
    // T must be known before the sign and outlier stages, which size their vectors by it.
    for (const TEntry& e : entries)
        terms.T = std::min(terms.T, int32_t(e.Coefs.size()));
    terms.Removed.assign(size_t(terms.T), false);
    for (int32_t j : RemovedZernikeTerms(options))
        if (j < terms.T)
            terms.Removed[size_t(j)] = true;
    terms.StandAstig = options.RemoveStandAstig;

    // Signs come before outliers: a good wavefront that is merely inverted would otherwise lie far
    // from the median and be rejected.
    if (entries.size() > 1 && options.AutoSignAgreement)
        AgreeSigns(entries, terms, result);
    if (entries.size() > 3 && options.RejectOutliers)
        RejectOutliers(entries, terms, result);
    const auto m = int32_t(std::count_if(entries.begin(), entries.end(), [](const TEntry& e) { return e.Used; }));
    for (const TEntry& e : entries)
    {
        result.ItemIndex.push_back(e.Item);
        result.Used.push_back(e.Used);
        result.ItemRotationDeg.push_back(items[size_t(e.Item)].RotationDeg);
        result.ItemAstig0.push_back(Coef(e.CoefsRaw, kAstig0));
        result.ItemAstig45.push_back(Coef(e.CoefsRaw, kAstig45));
    }
    TDoubleVector stand;
    // Needs both astigmatism terms in all entries and at least two wavefronts. An empty vector
    // means that nothing is subtracted.
    if (kAstig0 < terms.T && m > 1 && options.RemoveStandAstig)
        stand = SeparateStandAstig(entries, items, m, result);

    result.UsedCount = m;
    TIFWavefront& w = result.Wavefront;
    AverageMaps(entries, n, m, w);
    if (!stand.empty())
    {
        TDoubleImage standMap;
        framework::RenderZernikeMap(standMap, stand, n, w.Mask, 0, EngineThreads());
        for (size_t i = 0; i < w.Map.Size(); ++i)
            w.Map.Data()[i] -= standMap.Data()[i];
    }
    // Has to be set before the next test, which compares it with the wavefront's own number of
    // terms.
    w.TermCount = framework::ZernikeTermsForOrder(std::clamp(options.ZernikeOrder, 2, 14));
    // The ready coefficients are tried first, and the fit runs only when they can't be reused.
    if (m == 0 || !(UnchangedSingleFit(entries, wavefronts, items, w, stand.empty()) ||
                    framework::FitZernikeOnMask(w.Map, w.Mask, w.TermCount, w.Coefs, EngineThreads())))
    {
        // AverageMaps had already set Ok, so it is taken back when there are no coefficients.
        w.Ok = false;
        return;
    }
    // Must precede AssessResult, which copies the errors for the report and uses them for the
    // scatter test.
    ItemStatistics(entries, terms, m, result);
    result.Ok = true;
    AssessResult(result, phases, optics, options, evalOptics);
    ReportUnevaluated(items, phases, result);
}

} // namespace interferogram
