/*
 * Fits mode coefficients, grating position and line photometry to the pixel intensities of one or
 * more Ronchigrams by damped least squares. BuildFitContext turns the observations into pixel
 * lists with precomputed slopes; SetPriorWeights and SetFreeParameters then fill in the weights
 * and flags that LevenbergMarquardt reads through the context. All functions share one flat
 * parameter vector: the modes, the common distance and angle, then one group per image. The
 * residual vector holds the pixels image by image, followed by three prior residuals per image.
 * EvaluateResiduals is the centre of it all, serving the solver, the trial costs and
 * ModeDiagnostics, while LineProfileResidual and ImageNoiseStats judge the fit of a single image.
 */
#include "ronchi/shared/RonchiFit.h"

#include "framework/image/shared/OrvoLinear.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace ronchi
{

namespace
{

// The block size is fixed and does not follow the number of threads, so the partial sums, and with
// them the rounding, are the same on any number of threads.
constexpr int32_t kBlockPixels = 1024;
constexpr int32_t kMaxHarmonics = 200;
// Harmonics of the line profile whose blur damping falls below this are dropped.
constexpr double kSmallestDamping = 1e-7;
constexpr double kSameDistance = 1e-9;
constexpr double kMaxRotation = 0.2617993877991494; // 15 degrees
constexpr double kPivotFloor = 1e-300;
constexpr double kLargest = std::numeric_limits<double>::max();

// The pixels of one image in blocks of at most kBlockPixels.
struct TBlock
{
    int32_t Image = 0;
    int32_t First = 0; // first pixel within the image
    int32_t Count = 0;
    // Unlike First, this counts the pixels of all earlier images too.
    int32_t Global = 0; // position of the first pixel in the residual vector
};

// What one block leaves for the merge: its free parameters (increasing), the upper triangle of
// its J^T J over them and its J^T r.
struct TBlockSums
{
    TIntArray Columns;
    TDoubleVector Jtj; // Columns.size()^2, row-major, upper triangle used
    TDoubleVector Jtr;
};

// The parameters of image i in the order of the model.
struct TImageValues
{
    double Offset, DeltaZ, DeltaPhi, Dark, Contrast, Gx, Gy, Gr, Blur, Duty, Veil;
};

TImageValues ImageValues(const TFitContext& c, const TParams& p, int32_t i)
{
    const double* v = p.data() + ImageParamBase(c, i);
    // Aggregate initialisation goes by position, so this list must keep the order of the members
    // of TImageValues.
    return {v[ipOffset],    v[ipDistance],  v[ipAngle], v[ipDark], v[ipContrast], v[ipGradientX],
            v[ipGradientY], v[ipGradientR], v[ipBlur],  v[ipDuty], v[ipVeil]};
}

std::vector<TBlock> CutBlocks(const TFitContext& c, int32_t onlyImage)
{
    // An image of 1500 pixels gives the blocks 0..1023 and 1024..1499, and the next image starts
    // at Global 1500.
    std::vector<TBlock> blocks;
    int32_t global = 0;
    for (int32_t i = 0; i < c.ImageCount; ++i)
    {
        const int32_t n = int32_t(c.Images[size_t(i)].Pixels.size());
        if (onlyImage < 0 || onlyImage == i)
            for (int32_t first = 0; first < n; first += kBlockPixels)
                blocks.push_back({i, first, std::min(kBlockPixels, n - first), global + first});
        // Advanced for images that are skipped as well, so a block has the same place in the
        // residual vector whether one image or all are evaluated.
        global += n;
    }
    return blocks;
}

// One block: residuals into their slice and, with the Jacobian, the block's normal equations.
void EvaluateBlock(const TFitContext& c, const TParams& p, const TBlock& b, bool withJacobian,
                   const TIntArray& freeIndex, TDoubleVector& residuals, TBlockSums& sums)
{
    const TImageData& img = c.Images[size_t(b.Image)];
    const TImageValues v = ImageValues(c, p, b.Image);
    const int32_t modes = c.ModeCount;
    const double f = c.FocalLength;
    const double k = c.PassFactor;
    // The entered distance, the shift common to all images and the image's own correction simply
    // add up; the angle below is built in the same way.
    const double z = img.Distance + p[size_t(CommonDistanceParam(c))] + v.DeltaZ;
    const double phi = img.NormalAngle + p[size_t(CommonAngleParam(c))] + v.DeltaPhi;
    const double cp = std::cos(phi);
    const double sp = std::sin(phi);
    const double nu = img.LinesPerMm;
    TLineProfileTable line;
    line.Prepare(v.Blur, v.Duty);

    // The free parameters this block touches, in increasing index, and where each one's
    // derivative is found in the pixel's derivative row.
    const int32_t base = ImageParamBase(c, b.Image);
    // A pixel depends on the modes, the two common parameters and its own image's group. Leaving
    // the groups of other images out keeps the block matrices small.
    TIntArray params; // parameter index of each local column
    if (withJacobian)
    {
        for (int32_t q = 0; q < modes + 2; ++q)
            if (freeIndex[size_t(q)] >= 0)
                params.push_back(q);
        for (int32_t q = base; q < base + ipCount; ++q)
            if (freeIndex[size_t(q)] >= 0)
                params.push_back(q);
        sums.Columns.clear();
        for (int32_t q : params)
            sums.Columns.push_back(freeIndex[size_t(q)]);
        const size_t l = params.size();
        sums.Jtj.assign(l * l, 0.0);
        sums.Jtr.assign(l, 0.0);
    }
    const size_t l = params.size();
    TDoubleVector row(l, 0.0);
    // Derivatives by every parameter kind of the pixel (all, then picked by params).
    TDoubleVector all(size_t(modes + 2 + ipCount), 0.0);

    for (int32_t j = b.First; j < b.First + b.Count; ++j)
    {
        const TPix& px = img.Pixels[size_t(j)];
        double sx = 0.0;
        double sy = 0.0;
        for (int32_t m = 0; m < modes; ++m)
        {
            const double a = p[size_t(m)];
            // Modes with coefficient 0 add nothing to the slopes, so their tables are not read.
            if (a == 0.0)
                continue;
            sx += a * img.SlopeX[size_t(m)][size_t(j)];
            sy += a * img.SlopeY[size_t(m)][size_t(j)];
        }
        // A pupil point reaches the grating plane through two parts: the defocus -(z / f) * X and
        // the slope times the lever k * (f + z). With f = 1000, z = -2, X = 50 and no slopes, tx
        // is 0.1; at phi = 0, offset 0 and 10 lines per mm that is a phase of 1, one full line.
        const double lever = k * (f + z);
        const double tx = -(z / f) * px.X - lever * sx;
        const double ty = -(z / f) * px.Y - lever * sy;
        const double u = cp * tx + sp * ty - v.Offset;
        const double phase = u * nu;
        // The mean of r^2 over the unit disc is 0.5, so subtracting it keeps the radial gradient
        // from acting as a change of the overall contrast on a full pupil.
        const double rr = px.U * px.U + px.V * px.V - 0.5;
        const double g = v.Gx * px.U + v.Gy * px.V + v.Gr * rr;
        double t = 0.0;
        double dtdp = 0.0;
        double dtds = 0.0;
        double dtdd = 0.0;
        if (withJacobian)
            line.Evaluate(phase, t, dtdp, dtds, dtdd);
        else
            t = line.Value(phase);
        // The gradient g changes the line contrast and, scaled by Veil, adds light that does not
        // depend on the lines.
        const double model = v.Dark + (v.Contrast + g) * t + v.Veil * g;
        const double r = model - px.Intensity;
        // Blocks write disjoint slices of the shared vector, so they need no lock.
        residuals[size_t(b.Global + j - b.First)] = r;
        if (!withJacobian || l == 0)
            continue;

        // The derivative of the model with respect to the position u across the lines. The
        // derivatives by modes, distance, angle and offset all pass through it by the chain rule.
        const double kk = (v.Contrast + g) * dtdp * nu;
        for (int32_t m = 0; m < modes; ++m)
            all[size_t(m)] =
                kk * (-lever) * (cp * img.SlopeX[size_t(m)][size_t(j)] + sp * img.SlopeY[size_t(m)][size_t(j)]);
        // z appears in both the defocus term and the lever, hence two parts. The common and the
        // image's own distance enter as a sum and so share this derivative; the same holds for
        // dphi and the two angles.
        const double dz = kk * (-(cp * px.X + sp * px.Y) / f - k * (cp * sx + sp * sy));
        const double dphi = kk * (-sp * tx + cp * ty);
        all[size_t(modes)] = dz;
        all[size_t(modes + 1)] = dphi;
        double* own = all.data() + modes + 2;
        own[ipOffset] = -kk;
        own[ipDistance] = dz;
        own[ipAngle] = dphi;
        own[ipDark] = 1.0;
        own[ipContrast] = t;
        own[ipGradientX] = (t + v.Veil) * px.U;
        own[ipGradientY] = (t + v.Veil) * px.V;
        own[ipGradientR] = (t + v.Veil) * rr;
        own[ipBlur] = (v.Contrast + g) * dtds;
        own[ipDuty] = (v.Contrast + g) * dtdd;
        own[ipVeil] = g;
        // Reduces the full derivative row to the free parameters: indices below modes + 2 are
        // shared, the others are relative to the image's group.
        for (size_t a = 0; a < l; ++a)
        {
            const int32_t q = params[a];
            row[a] = q < modes + 2 ? all[size_t(q)] : own[q - base];
        }
        for (size_t a = 0; a < l; ++a)
        {
            const double ja = row[a];
            if (ja == 0.0)
                continue;
            // The upper triangle is enough here, as EvaluateResiduals mirrors the matrix after the
            // merge.
            double* out = sums.Jtj.data() + a * l;
            for (size_t bcol = a; bcol < l; ++bcol)
                out[bcol] += ja * row[bcol];
            sums.Jtr[a] += ja * r;
        }
    }
}

// Adds one prior residual w (value_i - value_j) to the cost and, when its parameters are free,
// to the normal equations (j < 0: a prior on one parameter).
void AddPrior(double w, int32_t qi, int32_t qj, const TParams& p, const TIntArray& freeIndex, bool withJacobian,
              double& cost, double& residual, TDoubleMatrix& jtj, TDoubleVector& jtr)
{
    residual = 0.0;
    // A weight of 0, or a NaN, switches the prior off and leaves its residual at 0.
    if (!(w > 0))
        return;
    // Pulls a parameter towards 0, or two parameters towards each other. With w = 0.2 and a
    // difference of 0.1 the residual is 0.02 and the cost rises by 0.0004.
    residual = w * (p[size_t(qi)] - (qj >= 0 ? p[size_t(qj)] : 0.0));
    cost += residual * residual;
    if (!withJacobian)
        return;
    const int32_t ci = freeIndex[size_t(qi)];
    const int32_t cj = qj >= 0 ? freeIndex[size_t(qj)] : -1;
    if (ci >= 0)
    {
        jtj[ci][ci] += w * w;
        jtr[size_t(ci)] += w * residual;
    }
    if (cj >= 0)
    {
        jtj[cj][cj] += w * w;
        // The derivative of the residual is +w for the first parameter and -w for the second,
        // which gives the minus sign here and in the mixed matrix element.
        jtr[size_t(cj)] -= w * residual;
        if (ci >= 0)
        {
            // Upper triangle.
            const int32_t lo = std::min(ci, cj);
            // The mixed element has to go to the upper triangle, because the lower one is
            // overwritten when the matrix is mirrored.
            const int32_t hi = std::max(ci, cj);
            jtj[lo][hi] -= w * w;
        }
    }
}

double SignOf(const TFitContext& c, const TDoubleVector& signs, int32_t i)
{
    if (size_t(i) < signs.size() && (signs[size_t(i)] == 1.0 || signs[size_t(i)] == -1.0))
        return signs[size_t(i)];
    // A missing or malformed entry: the side of the entered distance.
    return c.Images[size_t(i)].Distance < 0 ? -1.0 : 1.0;
}

void ReportUnits(const TFitContext& c, int32_t iterations)
{
    // Progress is counted in images times iterations: 3 images and 10 iterations make 30 units.
    if (c.Progress != nullptr && iterations > 0)
        c.Progress->AddDone(c.ImageCount * iterations);
}

} // namespace

TRonchiFitOptions DefaultFitOptions()
{
    return TRonchiFitOptions{};
}

// ---- Line profile -----------------------------------------------------------------------------

void TLineProfileTable::Prepare(double sigma, double duty)
{
    // Builds the Fourier coefficients of a periodic open and closed line pattern with open
    // fraction duty, blurred by a Gaussian of sigma periods. They depend on blur and duty but not
    // on the phase, so one call serves a whole block; it must come before Evaluate or Value.
    sigma_ = sigma;
    duty_ = duty;
    e_.clear();
    sOverK_.clear();
    s_.clear();
    ks_.clear();
    c_.clear();
    for (int32_t k = 1; k <= kMaxHarmonics; ++k)
    {
        const double a = std::numbers::pi * k * sigma;
        const double e = std::exp(-2 * a * a);
        // The damping falls steadily with k, so the first small value ends the series. Sigma 0.1
        // keeps 9 harmonics (1.1e-7 at k = 9), and the smallest blur allowed by ClampParameters,
        // 0.02, keeps 45. A NaN sigma also stops here and leaves the tables empty.
        if (!(e >= kSmallestDamping))
            break;
        const double s = std::sin(k * std::numbers::pi * duty);
        e_.push_back(e);
        sOverK_.push_back(s / k);
        s_.push_back(s);
        ks_.push_back(k * s);
        c_.push_back(std::cos(k * std::numbers::pi * duty));
    }
}

// The harmonic sums of T and, with kDerivatives, of its three derivatives: out[0] .. out[3].
template <bool kDerivatives> void TLineProfileTable::Sums(double p, double* out) const
{
    // The profile has period 1: the fraction of the phase keeps the angle small, so that the
    // recurrence over 200 harmonics starts from an accurate cosine and sine.
    const double angle = 2 * std::numbers::pi * (p - std::floor(p));
    // One cosine and one sine per phase are enough; the higher harmonics follow by recurrence in
    // the loop.
    const double c1 = std::cos(angle);
    const double s1 = std::sin(angle);
    double ck = c1;
    double sk = s1;
    double sumT = 0.0;
    double sumP = 0.0;
    double sumS = 0.0;
    double sumD = 0.0;
    for (size_t h = 0; h < e_.size(); ++h)
    {
        const double e = e_[h];
        sumT += e * sOverK_[h] * ck;
        // Decided at compile time, so Value does not pay for the derivative sums; they stay 0 in
        // its output.
        if constexpr (kDerivatives)
        {
            sumP += e * s_[h] * sk;
            sumS += e * ks_[h] * ck;
            sumD += e * c_[h] * ck;
        }
        // cos and sin of the next harmonic by angle addition.
        const double cn = ck * c1 - sk * s1;
        sk = sk * c1 + ck * s1;
        ck = cn;
    }
    out[0] = sumT;
    out[1] = sumP;
    out[2] = sumS;
    out[3] = sumD;
}

void TLineProfileTable::Evaluate(double p, double& t, double& dtdp, double& dtds, double& dtdd) const
{
    double sums[4];
    Sums<true>(p, sums);
    // T = duty + (2 / pi) * sum of e_k * sin(pi k duty) / k * cos(2 pi k p). With no harmonics
    // left the profile is the constant duty, and whole-number phases lie at the centre of an open
    // line.
    t = duty_ + (2 / std::numbers::pi) * sums[0];
    // The term-by-term derivatives: by phase, the factor 2 pi k cancels the 1 / k; by sigma, the
    // factor comes from differentiating e_k; by duty, the cosine table replaces the sine. A change
    // to the series in Prepare must be carried through all of them.
    dtdp = -4 * sums[1];
    dtds = -8 * std::numbers::pi * sigma_ * sums[2];
    dtdd = 1 + 2 * sums[3];
}

double TLineProfileTable::Value(double p) const
{
    double sums[4];
    Sums<false>(p, sums);
    return duty_ + (2 / std::numbers::pi) * sums[0];
}

// ---- Context ----------------------------------------------------------------------------------

TFitContext BuildFitContext(const TRonchiObservations& observations, const TRonchiFitOptions& options)
{
    TFitContext c;
    // If the two mode lists differ in length, the surplus entries of the longer one are ignored.
    c.ModeCount = int32_t(std::min(options.ModeN.size(), options.ModeM.size()));
    c.ImageCount = int32_t(observations.size());
    c.FocalLength = options.Optics.FocalLength;
    c.PassFactor = PassFactor(options.Optics);
    c.Progress = options.Progress;
    const double half = options.Optics.Aperture / 2;
    for (const TRonchiObservation& o : observations)
    {
        TImageData d;
        // The mask alone defines the pupil; a mask larger than its image reads only the image.
        const int32_t rows = std::min(o.Mask.Height(), o.Image.Height());
        const int32_t cols = std::min(o.Mask.Width(), o.Image.Width());
        // Pixels are collected row by row. ImageNoiseStats numbers the mask pixels in the same
        // order, so its lists match this one only while both loops agree.
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t col = 0; col < cols; ++col)
                if (o.Mask[r][col] != 0)
                {
                    TPix px;
                    // U and V are in pupil radii, X and Y in the units of the aperture: with an
                    // aperture of 200, U = 0.5 becomes X = 50. The pupil radius must not be 0.
                    px.U = (col - o.Pupil.CenterX) / o.Pupil.Radius;
                    px.V = (r - o.Pupil.CenterY) / o.Pupil.Radius;
                    px.X = px.U * half;
                    px.Y = px.V * half;
                    px.Intensity = o.Image[r][col];
                    d.Pixels.push_back(px);
                }
        // The slopes depend on the pixel and the mode but not on any fitted parameter, so they are
        // computed once here and then merely scaled by the coefficients in each evaluation.
        d.SlopeX.assign(size_t(c.ModeCount), TDoubleVector(d.Pixels.size(), 0.0));
        d.SlopeY.assign(size_t(c.ModeCount), TDoubleVector(d.Pixels.size(), 0.0));
        for (int32_t m = 0; m < c.ModeCount; ++m)
            for (size_t j = 0; j < d.Pixels.size(); ++j)
            {
                double z = 0.0;
                double zu = 0.0;
                double zv = 0.0;
                ZernikeWithGradient(options.ModeN[size_t(m)], options.ModeM[size_t(m)], d.Pixels[j].U, d.Pixels[j].V, z,
                                    zu, zv);
                // Dividing by half the aperture turns the gradient per pupil radius into a
                // gradient per unit of X, by the chain rule.
                d.SlopeX[size_t(m)][j] = zu * 1e-6 / half;
                d.SlopeY[size_t(m)][j] = zv * 1e-6 / half;
            }
        d.LinesPerMm = o.Grating.LinesPerMm;
        d.Distance = o.Grating.Distance;
        // Angles are entered in degrees and handled in radians from here on.
        d.NormalAngle = o.Grating.NormalAngle * std::numbers::pi / 180;
        c.PixelCount += int32_t(d.Pixels.size());
        c.Images.push_back(std::move(d));
    }
    // Three prior slots are reserved for each image even when the weights are 0, so the layout
    // does not depend on the options.
    c.ResidualCount = c.PixelCount + 3 * c.ImageCount;
    c.SameDistanceOf.assign(size_t(c.ImageCount), -1);
    for (int32_t i = 0; i < c.ImageCount; ++i)
        for (int32_t j = 0; j < i; ++j)
            if (std::abs(c.Images[size_t(i)].Distance - c.Images[size_t(j)].Distance) <= kSameDistance)
            {
                // The search stops at the earliest match, so images at equal distances all refer
                // to the same one: distances 5, 5, 5 give -1, 0, 0. The value -1 means no partner.
                c.SameDistanceOf[size_t(i)] = j;
                break;
            }
    // No parameter is free until SetFreeParameters has run.
    c.Free.assign(size_t(ParamCount(c)), false);
    return c;
}

// Numbers the free parameters in increasing order and marks the fixed ones with -1: the flags
// true, false, true give 0, -1, 1 and a count of 2. The merge of the block matrices relies on this
// rising order.
TIntArray BuildFreeIndex(const TFitContext& context, int32_t& freeCount)
{
    const int32_t p = ParamCount(context);
    TIntArray index(size_t(p), -1);
    freeCount = 0;
    for (int32_t q = 0; q < p; ++q)
        if (size_t(q) < context.Free.size() && context.Free[size_t(q)])
            index[size_t(q)] = freeCount++;
    return index;
}

// ---- Residuals and normal equations -----------------------------------------------------------

double EvaluateResiduals(const TFitContext& context, const TParams& params, bool withJacobian,
                         const TIntArray& freeIndex, TDoubleVector& residuals, TDoubleMatrix& jtj, TDoubleVector& jtr,
                         int32_t onlyImage)
{
    const TFitContext& c = context;
    // The vector has its full length even for a single image; the slices of the other images then
    // stay 0.
    residuals.assign(size_t(c.ResidualCount), 0.0);
    const size_t count = size_t(ParamCount(c));
    // A short parameter vector reads as zeros; a short free index frees nothing.
    TParams padded;
    if (params.size() < count)
    {
        padded = params;
        padded.resize(count, 0.0);
    }
    const TParams& p = params.size() < count ? padded : params;
    const TIntArray none(withJacobian && freeIndex.size() < count ? count : 0, -1);
    const TIntArray& index = freeIndex.size() < count ? none : freeIndex;
    int32_t freeCount = 0;
    // The size of the system is recovered from the highest column number, so the index must be
    // numbered without gaps, as BuildFreeIndex does.
    for (int32_t col : index)
        freeCount = std::max(freeCount, col + 1);
    const std::vector<TBlock> blocks = CutBlocks(c, onlyImage);
    std::vector<TBlockSums> sums(withJacobian ? blocks.size() : 0);
    RonchiParallelFor(int32_t(blocks.size()),
                      [&](int32_t b, void*)
                      {
                          TBlockSums unused;
                          EvaluateBlock(c, p, blocks[size_t(b)], withJacobian, index, residuals,
                                        withJacobian ? sums[size_t(b)] : unused);
                      });

    // Everything from here runs on the calling thread in a fixed order, so the figures do not
    // depend on how the blocks were spread over threads.
    double cost = 0.0;
    for (const TBlock& b : blocks)
        for (int32_t j = 0; j < b.Count; ++j)
        {
            const double r = residuals[size_t(b.Global + j)];
            cost += r * r;
        }
    if (withJacobian)
    {
        jtj = TDoubleMatrix(freeCount, freeCount, 0.0);
        jtr.assign(size_t(freeCount), 0.0);
        for (const TBlockSums& s : sums)
        {
            const size_t l = s.Columns.size();
            for (size_t a = 0; a < l; ++a)
            {
                double* out = jtj[s.Columns[a]];
                // Local and global columns rise together, so an element of a block's upper
                // triangle also lands in the upper triangle of the whole matrix.
                for (size_t bcol = a; bcol < l; ++bcol)
                    out[s.Columns[bcol]] += s.Jtj[a * l + bcol];
                jtr[size_t(s.Columns[a])] += s.Jtr[a];
            }
        }
    }
    // The cost of a single image is made of its pixels alone; the priors join in when all images
    // are evaluated.
    if (onlyImage < 0)
    {
        for (int32_t i = 0; i < c.ImageCount; ++i)
        {
            const int32_t qz = ImageParamBase(c, i) + ipDistance;
            const int32_t qa = ImageParamBase(c, i) + ipAngle;
            double* prior = residuals.data() + c.PixelCount + 3 * i;
            // A prior on a fixed parameter still counts in the cost, so that the cost of an
            // evaluation with the Jacobian equals TrialCost at the same point.
            AddPrior(c.PositionWeight, qz, -1, p, index, withJacobian, cost, prior[0], jtj, jtr);
            AddPrior(c.AngleWeight, qa, -1, p, index, withJacobian, cost, prior[1], jtj, jtr);
            const int32_t same = c.SameDistanceOf[size_t(i)];
            if (same >= 0)
                AddPrior(c.SamePositionWeight, qz, ImageParamBase(c, same) + ipDistance, p, index, withJacobian, cost,
                         prior[2], jtj, jtr);
        }
    }
    if (withJacobian)
    {
        // The lower triangle is filled after the blocks and the priors are both in; doing it
        // earlier would lose the later additions.
        for (int32_t a = 0; a < freeCount; ++a)
            for (int32_t b = 0; b < a; ++b)
                jtj[a][b] = jtj[b][a];
        // The sign change turns J^T r into the right-hand side of the step equation, so callers
        // can add the solution to the parameters directly.
        for (double& v : jtr)
            v = -v;
    }
    return cost;
}

double PixelCost(const TFitContext& context, const TDoubleVector& residuals)
{
    double cost = 0.0;
    // The prior residuals stand after the pixels and are cut off by this limit.
    const size_t n = std::min(residuals.size(), size_t(std::max(context.PixelCount, 0)));
    for (size_t i = 0; i < n; ++i)
        cost += residuals[i] * residuals[i];
    return cost;
}

// The cost over all pixels and priors without the derivatives, which makes it the cheaper
// evaluation for testing a step.
double TrialCost(const TFitContext& context, const TParams& params)
{
    TDoubleVector residuals;
    TDoubleMatrix jtj;
    TDoubleVector jtr;
    return EvaluateResiduals(context, params, false, {}, residuals, jtj, jtr, -1);
}

double ImageCost(const TFitContext& context, const TParams& params, int32_t image)
{
    if (image < 0 || image >= context.ImageCount)
        return 0.0;
    TDoubleVector residuals;
    TDoubleMatrix jtj;
    TDoubleVector jtr;
    return EvaluateResiduals(context, params, false, {}, residuals, jtj, jtr, image);
}

// ---- Bounds -----------------------------------------------------------------------------------

void ClampParameters(const TFitContext& context, TParams& params, const TDoubleVector& signs)
{
    const TFitContext& c = context;
    if (params.size() < size_t(ParamCount(c)))
        params.resize(size_t(ParamCount(c)), 0.0);
    // The common shift moves every image, so the image nearest to focus limits it. Entered
    // distances of -2 and 5 allow own corrections of up to 0.6 and 1.5, and a common shift of up
    // to 0.6.
    double smallest = kLargest;
    for (int32_t i = 0; i < c.ImageCount; ++i)
    {
        double* v = params.data() + ImageParamBase(c, i);
        const double z = std::abs(c.Images[size_t(i)].Distance);
        smallest = std::min(smallest, z);
        v[ipBlur] = std::clamp(v[ipBlur], 0.02, 0.45);
        v[ipDuty] = std::clamp(v[ipDuty], 0.15, 0.85);
        v[ipVeil] = std::clamp(v[ipVeil], -0.9, 30.0);
        v[ipContrast] = std::max(v[ipContrast], 0.05);
        v[ipDistance] = std::clamp(v[ipDistance], -0.3 * z, 0.3 * z);
    }
    // Without images, smallest would still be the largest double; 0 forces the common shift to 0.
    if (c.ImageCount == 0)
        smallest = 0.0;
    double& dz = params[size_t(CommonDistanceParam(c))];
    dz = std::clamp(dz, -0.3 * smallest, 0.3 * smallest);
    for (int32_t i = 0; i < c.ImageCount; ++i)
    {
        // This follows the clamps because it needs the final common shift, and it may exceed the
        // 30 % limit. An image entered at 2 with sign -1 and no shifts gets d = -0.1 - 2 = -2.1,
        // so its distance becomes -0.1: on the requested side, at 5 % of the entered distance from
        // focus.
        double& d = params[size_t(ImageParamBase(c, i) + ipDistance)];
        const double zi = c.Images[size_t(i)].Distance;
        const double s = SignOf(c, signs, i);
        // No image may cross focus.
        if (s * (zi + dz + d) < 0.05 * std::abs(zi))
            d = s * 0.05 * std::abs(zi) - zi - dz;
    }
    double& rot = params[size_t(CommonAngleParam(c))];
    rot = std::clamp(rot, -kMaxRotation, kMaxRotation);
}

// ---- Linear solve -----------------------------------------------------------------------------

bool SolveRonchiSystem(const TDoubleMatrix& a, const TDoubleVector& b, TDoubleVector& x)
{
    const int32_t n = a.Height();
    x.clear();
    if (a.Width() != n || b.size() != size_t(n))
        return false;
    // The elimination works on copies. LevenbergMarquardt reuses the right-hand side for its next
    // attempt and ModeDiagnostics the same matrix for each column, so both inputs must survive the
    // call.
    TDoubleMatrix m = a.Clone();
    TDoubleVector r = b;
    x.assign(size_t(n), 0.0);
    if (framework::SolveLinearSystem<double>(m, r, n, kPivotFloor, x, true))
        return true;
    // A failed solve leaves x empty rather than partly filled.
    x.clear();
    return false;
}

// ---- Levenberg-Marquardt ----------------------------------------------------------------------

double LevenbergMarquardt(const TFitContext& context, TParams& params, int32_t maxIterations,
                          const TDoubleVector& signs, int32_t& iterations)
{
    const TFitContext& c = context;
    // A negative limit runs (and reports) no iteration.
    maxIterations = std::max(maxIterations, 0);
    int32_t freeCount = 0;
    const TIntArray freeIndex = BuildFreeIndex(c, freeCount);
    // The starting point is clamped first, so that the first cost belongs to a permitted point and
    // can be compared with the clamped trials.
    ClampParameters(c, params, signs);
    iterations = 0;
    // A stop before the first evaluation has no cost to offer and returns the largest double,
    // which loses any comparison with a real one.
    if (IsStopped(c.Progress))
    {
        ReportUnits(c, maxIterations);
        return kLargest;
    }
    TDoubleVector residuals;
    TDoubleMatrix jtj;
    TDoubleVector jtr;
    double cost = EvaluateResiduals(c, params, true, freeIndex, residuals, jtj, jtr, -1);
    double lambda = 0.001;
    while (iterations < maxIterations)
    {
        if (IsStopped(c.Progress))
            break;
        ++iterations;
        ReportUnits(c, 1);
        bool improved = false;
        // Each attempt solves the same equations with other damping. When nothing is free the loop
        // does not run, improved stays false and the fit ends after one iteration.
        for (int32_t attempt = 0; attempt < 12 && freeCount > 0; ++attempt)
        {
            TDoubleMatrix a = jtj.Clone();
            // Scaling the diagonal damps each parameter in proportion to its own sensitivity,
            // whatever its unit: 4 with lambda 0.001 becomes 4.004. The small constant keeps the
            // element of a parameter without influence above 0.
            for (int32_t q = 0; q < freeCount; ++q)
                a[q][q] = jtj[q][q] * (1 + lambda) + 1e-12;
            TDoubleVector step;
            if (!SolveRonchiSystem(a, jtr, step))
            {
                // A system without a solution gets ten times the damping and another attempt.
                lambda *= 10;
                continue;
            }
            TParams trial = params;
            for (size_t q = 0; q < freeIndex.size(); ++q)
                if (freeIndex[q] >= 0)
                    trial[q] += step[size_t(freeIndex[q])];
            // Clamped before the cost is taken, so the accepted cost belongs to exactly the
            // parameters that are kept.
            ClampParameters(c, trial, signs);
            const double trialCost = TrialCost(c, trial);
            // Strictly lower: an equal cost, or a NaN, is no improvement.
            if (trialCost < cost)
            {
                // A tiny gain is still accepted, but it ends the fit, since a relative gain of
                // 1e-10 or less counts as converged.
                improved = cost - trialCost > 1e-10 * cost;
                params = std::move(trial);
                // The normal equations must be rebuilt at the new point; a rejected trial leaves
                // them as they are for the next attempt.
                cost = EvaluateResiduals(c, params, true, freeIndex, residuals, jtj, jtr, -1);
                lambda = std::max(lambda / 3, 1e-9);
                break;
            }
            // More damping makes a shorter step closer to steepest descent, while success divides
            // lambda by 3 and moves back towards the Gauss-Newton step.
            lambda *= 4;
            if (lambda > 1e12)
                break;
        }
        if (!improved)
            break;
    }
    // Books the iterations that were not needed, so the total progress is the same however early
    // the fit ends.
    ReportUnits(c, maxIterations - iterations);
    return cost;
}

// ---- Mode diagnostics -------------------------------------------------------------------------

void ModeDiagnostics(const TFitContext& context, const TParams& params, TDoubleVector& inflation, TDoubleVector& sigma,
                     double& maxCorrelation, bool& inverseOk)
{
    const TFitContext& c = context;
    const int32_t modes = c.ModeCount;
    inflation.assign(size_t(modes), 0.0);
    sigma.assign(size_t(modes), 0.0);
    maxCorrelation = 0.0;
    int32_t f = 0;
    const TIntArray freeIndex = BuildFreeIndex(c, f);
    TDoubleVector residuals;
    TDoubleMatrix n;
    TDoubleVector jtr;
    EvaluateResiduals(c, params, true, freeIndex, residuals, n, jtr, -1);
    for (int32_t q = 0; q < f; ++q)
        n[q][q] = n[q][q] * 1.0000000001 + 1e-300;
    // The inverse column by column.
    TDoubleMatrix inv(f, f, 0.0);
    // With no free parameter there is nothing to invert, and the caller gets false.
    inverseOk = f > 0;
    for (int32_t col = 0; col < f && inverseOk; ++col)
    {
        // Solving for a unit vector gives one column of the inverse.
        TDoubleVector e(size_t(f), 0.0);
        e[size_t(col)] = 1.0;
        TDoubleVector x;
        if (!SolveRonchiSystem(n, e, x))
        {
            inverseOk = false;
            break;
        }
        for (int32_t row = 0; row < f; ++row)
            inv[row][col] = x[size_t(row)];
    }
    const double pixelCost = PixelCost(c, residuals);
    // The residual variance per degree of freedom, from the pixels without the priors. With as
    // many free parameters as pixels, or more, the plain cost is used to avoid dividing by zero or
    // less.
    const double s2 = f < c.PixelCount ? pixelCost / (c.PixelCount - f) : pixelCost;
    for (int32_t m = 0; m < modes; ++m)
    {
        const int32_t q = freeIndex[size_t(m)];
        if (q < 0)
            continue;
        if (!inverseOk)
        {
            // A failed inverse reports the largest inflation for each free mode; its sigma stays
            // 0, so inverseOk must be checked before sigma is read.
            inflation[size_t(m)] = kLargest;
            continue;
        }
        const double cmm = inv[q][q];
        // The product of the diagonal elements is about 1 for a mode that is independent of all
        // other free parameters. Two parameters with a correlation of 0.9 give 1 / (1 - 0.81),
        // about 5.3.
        inflation[size_t(m)] = std::abs(cmm * n[q][q]);
        sigma[size_t(m)] = std::sqrt(s2 * std::abs(cmm));
        if (!(cmm > 0))
            continue;
        // Compares the mode with every other free parameter, so a mode that trades off against the
        // grating distance or the contrast shows up too.
        for (int32_t o = 0; o < f; ++o)
            if (o != q && inv[o][o] > 0)
                maxCorrelation = std::max(maxCorrelation, std::abs(inv[q][o]) / std::sqrt(cmm * inv[o][o]));
    }
}

// ---- Priors and free parameters ---------------------------------------------------------------

void SetPriorWeights(TFitContext& context, const TParams& params, const TRonchiFitOptions& options)
{
    TDoubleVector residuals;
    TDoubleMatrix jtj;
    TDoubleVector jtr;
    EvaluateResiduals(context, params, false, {}, residuals, jtj, jtr, -1);
    // Uses the pixel residuals alone, so weights set by an earlier call do not feed back into the
    // new ones.
    const double rms = std::sqrt(PixelCost(context, residuals) / std::max(1, context.PixelCount));
    const double w = std::max(rms, 0.005);
    // A deviation of one tolerance then costs as much as one pixel with a typical residual: an RMS
    // of 0.02 and a tolerance of 0.1 give a weight of 0.2. The floor of 0.005 keeps the priors
    // from vanishing on a near-perfect fit.
    context.PositionWeight = options.PositionFree || !(options.PositionTol > 0) ? 0.0 : w / options.PositionTol;
    // Tying images at the same distance together has an effect of its own only when that tolerance
    // is tighter than the general one; otherwise its weight is 0.
    context.SamePositionWeight =
        context.PositionWeight > 0 && options.SamePositionTol > 0 && options.SamePositionTol < options.PositionTol
            ? w / options.SamePositionTol
            : 0.0;
    // The tolerance is given in degrees and the parameter is in radians.
    context.AngleWeight =
        options.AngleFree || !(options.AngleTol > 0) ? 0.0 : w / (options.AngleTol * std::numbers::pi / 180);
}

void SetFreeParameters(TFitContext& context, const TRonchiObservations& observations, const TRonchiFitOptions& options,
                       const std::vector<bool>& fitted, bool modesFree, bool photometryFree, bool geometryFree)
{
    TFitContext& c = context;
    c.Free.assign(size_t(ParamCount(c)), false);
    // A mode beyond the end of the fitted list counts as one to be fitted.
    for (int32_t m = 0; m < c.ModeCount; ++m)
        c.Free[size_t(m)] = modesFree && (size_t(m) >= fitted.size() || fitted[size_t(m)]);
    c.Free[size_t(CommonDistanceParam(c))] = geometryFree && options.FitCommonOffset && !options.PositionFree;
    c.Free[size_t(CommonAngleParam(c))] = geometryFree && options.FitCommonRotation && !options.AngleFree;
    // With a single image, its own distance and angle would have the same derivatives as the
    // common ones and could not be told apart, so the own corrections stay fixed.
    const bool several = c.ImageCount > 1;
    for (int32_t i = 0; i < c.ImageCount; ++i)
    {
        const size_t b = size_t(ImageParamBase(c, i));
        const bool veil = size_t(i) < observations.size() && observations[size_t(i)].VeilGradient;
        // Offset, dark level and contrast are free in every stage, whatever the flags say.
        c.Free[b + ipOffset] = true;
        c.Free[b + ipDark] = true;
        c.Free[b + ipContrast] = true;
        c.Free[b + ipDistance] = geometryFree && several && (options.PositionFree || options.PositionTol > 0);
        c.Free[b + ipAngle] = geometryFree && several && (options.AngleFree || options.AngleTol > 0);
        c.Free[b + ipBlur] = photometryFree && options.FitLineBlur;
        c.Free[b + ipDuty] = photometryFree && options.FitDuty;
        const bool gradient = photometryFree && options.FitContrastGradient;
        c.Free[b + ipGradientX] = gradient;
        c.Free[b + ipGradientY] = gradient;
        c.Free[b + ipGradientR] = gradient;
        // The derivative by the veil is the gradient g itself, so the veil can be determined only
        // together with the gradient.
        c.Free[b + ipVeil] = gradient && options.FitVeil && veil;
    }
}

// ---- Per-image fit diagnostics ----------------------------------------------------------------

void PixelPhaseAndContrast(const TFitContext& context, const TParams& params, int32_t image, int32_t pixel,
                           double& phase, double& contrast)
{
    // Repeats the geometry of EvaluateBlock for one pixel and must be kept in step with it. Image
    // and pixel have to be valid indices and params has to have its full length, as nothing is
    // checked here.
    const TFitContext& c = context;
    const TImageData& img = c.Images[size_t(image)];
    const TPix& px = img.Pixels[size_t(pixel)];
    const TImageValues v = ImageValues(c, params, image);
    const double z = img.Distance + params[size_t(CommonDistanceParam(c))] + v.DeltaZ;
    const double phi = img.NormalAngle + params[size_t(CommonAngleParam(c))] + v.DeltaPhi;
    double sx = 0.0;
    double sy = 0.0;
    for (int32_t m = 0; m < c.ModeCount; ++m)
    {
        const double a = params[size_t(m)];
        if (a == 0.0)
            continue;
        sx += a * img.SlopeX[size_t(m)][size_t(pixel)];
        sy += a * img.SlopeY[size_t(m)][size_t(pixel)];
    }
    const double lever = c.PassFactor * (c.FocalLength + z);
    const double tx = -(z / c.FocalLength) * px.X - lever * sx;
    const double ty = -(z / c.FocalLength) * px.Y - lever * sy;
    phase = (std::cos(phi) * tx + std::sin(phi) * ty - v.Offset) * img.LinesPerMm;
    const double g = v.Gx * px.U + v.Gy * px.V + v.Gr * (px.U * px.U + px.V * px.V - 0.5);
    contrast = v.Contrast + g;
}

// Averages the residuals by their position within a line period, subtracts that average and
// returns the RMS of the rest, so an error in the assumed line shape is not counted as noise.
// offset is the place of the image's first pixel in residuals. Both optional outputs are cleared
// first and stay empty when the input does not fit.
double LineProfileResidual(const TFitContext& context, const TParams& params, int32_t image, int32_t offset,
                           const TDoubleVector& residuals, TDoubleVector* phases, TDoubleVector* cleaned)
{
    if (phases)
        phases->clear();
    if (cleaned)
        cleaned->clear();
    if (image < 0 || image >= context.ImageCount)
        return 0.0;
    const int32_t h = int32_t(context.Images[size_t(image)].Pixels.size());
    if (h == 0 || offset < 0 || size_t(offset) + size_t(h) > residuals.size())
        return 0.0;
    constexpr int32_t kBins = 64;
    const size_t n = size_t(h);
    TDoubleVector p(n, 0.0);
    TDoubleVector contrast(n, 0.0);
    TIntArray bin(n, 0);
    double s[kBins] = {};
    double q[kBins] = {};
    for (int32_t j = 0; j < h; ++j)
    {
        PixelPhaseAndContrast(context, params, image, j, p[size_t(j)], contrast[size_t(j)]);
        const double fraction = p[size_t(j)] - std::floor(p[size_t(j)]);
        // A NaN phase lands in bin 0.
        const double raw = std::floor(fraction * kBins);
        // A tiny negative phase can round to a fraction of exactly 1 and so to bin 64; the limit
        // puts it into the last bin. A phase of 2.30 gives 19.2 and bin 19.
        const int32_t b = raw >= 0 ? int32_t(std::min(raw, double(kBins - 1))) : 0;
        bin[size_t(j)] = b;
        const double r = residuals[size_t(offset + j)];
        // The sums of a least-squares fit per bin: the profile value that best explains the
        // residuals as contrast times a common error is s / q, so pixels of low contrast carry
        // little weight.
        s[b] += r * contrast[size_t(j)];
        q[b] += contrast[size_t(j)] * contrast[size_t(j)];
    }
    double profile[kBins];
    // Empty bins, and bins with almost no contrast, get no correction.
    for (int32_t b = 0; b < kBins; ++b)
        profile[b] = q[b] > 1e-30 ? s[b] / q[b] : 0.0;
    double sum = 0.0;
    if (cleaned)
        cleaned->resize(size_t(h));
    for (int32_t j = 0; j < h; ++j)
    {
        const double r = residuals[size_t(offset + j)] - contrast[size_t(j)] * profile[bin[size_t(j)]];
        if (cleaned)
            (*cleaned)[size_t(j)] = r;
        sum += r * r;
    }
    if (phases)
        *phases = std::move(p);
    return std::sqrt(sum / h);
}

// Estimates the noise by comparing pixels along the grating lines, where the modelled phase hardly
// changes. The three lists must have one entry per mask pixel in row-major order. The results are
// zeroed first, so an early return leaves 0 for whatever was not reached.
void ImageNoiseStats(const TByteMask& mask, const TDoubleVector& phases, const TDoubleVector& cleaned,
                     const TDoubleVector& model, TRonchiImageFit& fit, double profileResidual)
{
    fit.NoiseAlongLines = 0.0;
    fit.NoiseStep = 0;
    fit.PhaseRange = 0.0;
    fit.Modulation = 0.0;
    fit.Structure = 0.0;
    if (phases.empty() || mask.Empty())
        return;
    // The list position of every mask pixel.
    const int32_t w = mask.Width();
    const int32_t hgt = mask.Height();
    framework::TArray2D<int32_t> at(hgt, w, -1);
    int32_t count = 0;
    for (int32_t r = 0; r < hgt; ++r)
        for (int32_t c = 0; c < w; ++c)
            if (mask[r][c] != 0)
                at[r][c] = count++;
    // A list of another length cannot be matched to the mask, and indexing it below would read
    // past its end.
    if (size_t(count) != phases.size() || cleaned.size() != phases.size() || model.size() != phases.size())
        return;
    auto index = [&](int32_t r, int32_t c) { return r >= 0 && r < hgt && c >= 0 && c < w ? at[r][c] : -1; };

    TDoubleVector dx(size_t(count), 0.0), dy(size_t(count), 0.0);
    std::vector<bool> hasDirection(size_t(count), false);
    double lo = phases[0];
    double hi = phases[0];
    for (int32_t r = 0; r < hgt; ++r)
        for (int32_t c = 0; c < w; ++c)
        {
            const int32_t j = at[r][c];
            if (j < 0)
                continue;
            const double pj = phases[size_t(j)];
            lo = std::min(lo, pj);
            hi = std::max(hi, pj);
            // Uses the central difference where both neighbours are in the mask, a one-sided one
            // at its edge and 0 for an isolated pixel.
            auto difference = [&](int32_t before, int32_t after)
            {
                if (before >= 0 && after >= 0)
                    return (phases[size_t(after)] - phases[size_t(before)]) / 2;
                if (after >= 0)
                    return phases[size_t(after)] - pj;
                if (before >= 0)
                    return pj - phases[size_t(before)];
                return 0.0;
            };
            const double gx = difference(index(r, c - 1), index(r, c + 1));
            const double gy = difference(index(r - 1, c), index(r + 1, c));
            const double h = std::sqrt(gx * gx + gy * gy);
            if (h > 1e-12)
            {
                // The line direction is the phase gradient turned by a right angle. For vertical
                // lines with gx = 0.1 and gy = 0 it is (0, 1), so the partner pixel lies further
                // down the same column.
                dx[size_t(j)] = -gy / h;
                dy[size_t(j)] = gx / h;
                hasDirection[size_t(j)] = true;
            }
        }
    fit.PhaseRange = hi - lo;
    double mean = 0.0;
    for (double m : model)
        mean += m;
    mean /= count;
    double var = 0.0;
    for (double m : model)
        var += (m - mean) * (m - mean);
    fit.Modulation = std::sqrt(var / count);

    double sigma[4] = {};
    const int32_t steps[4] = {1, 2, 4, 8};
    for (int32_t k = 0; k < 4; ++k)
    {
        TDoubleVector differences;
        for (int32_t r = 0; r < hgt; ++r)
            for (int32_t c = 0; c < w; ++c)
            {
                const int32_t j = at[r][c];
                if (j < 0 || !hasDirection[size_t(j)])
                    continue;
                // Rounded half to even, as the class library rounds.
                const int32_t pc = c + int32_t(std::nearbyint(steps[k] * dx[size_t(j)]));
                const int32_t pr = r + int32_t(std::nearbyint(steps[k] * dy[size_t(j)]));
                const int32_t partner = index(pr, pc);
                if (partner >= 0)
                    differences.push_back(std::abs(cleaned[size_t(partner)] - cleaned[size_t(j)]));
            }
        // Fewer than 100 pairs at any of the four steps ends the function with NoiseAlongLines and
        // Structure at 0, while PhaseRange and Modulation keep their values.
        if (differences.size() < 100)
            return;
        // The median absolute difference becomes a standard deviation by the factor 1.4826, and
        // the noise of a single pixel by dividing by sqrt(2).
        sigma[k] = 1.4826 * SelectMedian(differences, int32_t(differences.size())) / std::sqrt(2.0);
    }
    fit.NoiseAlongLines = sigma[0];
    // Noise shared by neighbouring pixels makes short steps read too low, so the first step after
    // which the estimate levels off is taken. Estimates of 1.0, 1.4, 1.5 and 1.6 fail at g = 0
    // (ratio 1.4) and pass at g = 1, giving 1.5 with step 4. If neither passes, the one-pixel
    // value stays and NoiseStep is 0.
    for (int32_t g = 0; g <= 1; ++g)
        if (sigma[g] > 0 && sigma[g + 1] > 0 && sigma[g + 1] / sigma[g] < 1.25 && sigma[g + 2] / sigma[g + 1] < 1.25)
        {
            fit.NoiseAlongLines = sigma[g + 1];
            fit.NoiseStep = steps[g + 1];
            break;
        }
    // Takes the noise out of the residual in quadrature and relates the rest to the modulation:
    // 0.05 with noise 0.03 leaves 0.04, and a modulation of 0.2 makes that 0.2. Noise above the
    // residual counts as no structure.
    if (fit.Modulation > 1e-12)
        fit.Structure =
            std::sqrt(std::max(0.0, profileResidual * profileResidual - fit.NoiseAlongLines * fit.NoiseAlongLines)) /
            fit.Modulation;
}

// Selection by repeated partitioning, without a full sort; it reorders values. For an even count
// it returns the upper of the two middle elements: 1, 2, 3, 4 give 3.
double SelectMedian(TDoubleVector& values, int32_t count)
{
    count = std::min(count, int32_t(values.size()));
    if (count < 1)
        return 0.0;
    const int32_t k = count / 2;
    int32_t l = 0;
    int32_t r = count - 1;
    while (l < r)
    {
        // The pivot is copied by value, because the swaps below may move the element it came from.
        const double x = values[size_t((l + r) / 2)];
        int32_t i = l;
        int32_t j = r;
        do
        {
            while (values[size_t(i)] < x)
                ++i;
            while (x < values[size_t(j)])
                --j;
            if (i <= j)
            {
                std::swap(values[size_t(i)], values[size_t(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        // Continues in the part that contains rank k. If k lies between j and i, both limits move
        // past each other and the loop ends, since that element is already in its final place.
        if (j < k)
            l = i;
        if (k < i)
            r = j;
    }
    return values[size_t(k)];
}

} // namespace ronchi
