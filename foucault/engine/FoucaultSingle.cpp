/*
 * Turns one knife-edge image into a reading per Couder zone by fitting how far the knife covers
 * the light at each partly shaded pixel. EvaluateSingleFoucaultgram runs numbered steps in a fixed
 * order on one shared TSingleWork. Brightness becomes a knife offset in erf units, a slope profile
 * over radius is fitted to the offsets, and the shadow width scales the slopes to millimetres of
 * knife travel. That width is entered by hand or measured against other images at different knife
 * readings. A step that fails stores its text in the result and ends the evaluation.
 */
#include "foucault/engine/FoucaultSeries.h"
#include "interferogram/engine/IFPupil.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace foucault
{

namespace
{

// Stands for "not known" in readings, sigmas, residuals and map pixels, so later loops test with
// isfinite instead of comparing values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// False for ocAuto and for each channel other than the three colours; PrepareOtherImages then
// keeps an already prepared image whatever channel it was made in.
bool IsColourChannel(TOrvoChannel c)
{
    return c == TOrvoChannel::ocRed || c == TOrvoChannel::ocGreen || c == TOrvoChannel::ocBlue;
}

void AddSingleNote(std::string& notes, const std::string& line)
{
    // The line break goes before a new line only when there is text already, so the notes neither
    // start nor end with an empty line.
    if (!notes.empty())
        notes += "\r\n";
    notes += line;
}

double Sign(double v)
{
    // Zero gives 0, and so does NaN, because both comparisons fail for it.
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// A grey pupil pixel of one image: its knife offset w (erf units) and the variance of w.
struct TPixelOffsetContext
{
    // The three pointers are borrowed: the image, background and lit model must outlive the
    // context.
    const TDoubleImage* Smoothed;
    const TImageBackground* Background;
    const TLitModel* Lit;
    TPupil Pupil;
    double Gain;
};

// Divides the background-corrected brightness by the fully lit level at the same place and inverts
// the erf-shaped edge of the shadow. Returns false, with w and sigma2 unset, where the pixel is
// too dark, too bright or has no usable lit level. It serves both the evaluated image and the
// calibration images, so their offsets can be subtracted.
bool PixelKnifeOffset(const TPixelOffsetContext& ctx, int32_t x, int32_t y, double& w, double& sigma2)
{
    // Pupil coordinates run from -1 to 1; v is negated because image rows count downwards.
    const double u = (x - ctx.Pupil.X) / ctx.Pupil.R, v = -(y - ctx.Pupil.Y) / ctx.Pupil.R;
    const double L = LitModelAt(*ctx.Lit, u, v);
    const double c0 = ctx.Lit->Coef[0];
    // Written as a negated comparison so that a NaN level is rejected too; a level under 5 % of
    // the central coefficient would make the division below meaningless.
    if (!(L > 0.05 * c0))
        return false;
    const double a = (*ctx.Smoothed)[y][x] - BackgroundAt(*ctx.Background, x, y);
    const double lambda = a / L;
    // Near 0 and 1 the inverse erf runs off to infinity. The limits keep w within about -1.33 to
    // 1.33; a half-lit pixel, lambda 0.5, gives w = 0.
    if (!(lambda > 0.03 && lambda < 0.97))
        return false;
    w = InverseErf(2 * lambda - 1);
    const double noise = ctx.Background->Noise;
    // Without a noise estimate 1 % of the lit level is taken as noise. Otherwise the signal adds
    // gain times brightness, with a negative brightness counted as zero.
    const double variance = std::isnan(noise)
                                ? (0.01 * c0) * (0.01 * c0)
                                : noise * noise + (std::isfinite(ctx.Gain) ? ctx.Gain * std::max(0.0, a) : 0.0);
    // Carries the brightness error over to w: the derivative of w by lambda is sqrt(pi) * exp(w *
    // w), so pixels near the limits weigh less. The division by 9 reflects the mean of 3x3 pixels.
    // The floor of 0.001 keeps sigma2 above zero, since the fit divides by it.
    const double s = std::max(0.001, std::sqrt(variance / 9) / L * std::sqrt(std::numbers::pi) * std::exp(w * w));
    sigma2 = s * s;
    return true;
}

struct TStoredPixel
{
    // Position in the binned image, kept so that the calibration images and the map can be
    // addressed at the same pixel.
    int32_t X, Y;
    // Distance from the pupil centre along the axis direction, in pupil radii and with sign.
    double P;
    // Lower of the two nodes around the pixel's radius, 0 to N - 2, so K + 1 is a valid node as
    // well.
    int32_t K;
    // Share of node K + 1, from 0 to 1; node K has the share 1 - T.
    double T;
    double W;
    double Sigma2;
};

TDoubleImage Smooth3x3(const TDoubleImage& img)
{
    // A radius of 1 gives the 3x3 window that the noise estimate in PixelKnifeOffset counts on;
    // changing one means changing the other.
    TDoubleImage out;
    interferogram::BoxMeanReplicate(img, 1, out);
    return out;
}

// What the steps of one single-Foucaultgram evaluation share: the inputs, the result and the
// working data.
struct TSingleWork
{
    // The members from here to Report are filled by position in EvaluateSingleFoucaultgram, so
    // their order must match the braces there.
    TSingleImageResult& Result;
    TFoucaultImageItems& Items;
    int32_t Index;
    const TFoucaultMirror& Mirror;
    const TCouderZones& Zones;
    const TImageSeriesOptions& Options;
    const TOrvoCalibMasters& Masters;
    const platform::TProgressReport& Report;

    // Points into Items, so that vector must not grow or shrink during the evaluation.
    TFoucaultImageItem* Item = nullptr; // the evaluated image
    int32_t W = 0, H = 0;
    TPupil Pupil{}; // working pupil, binned pixels
    // R is the mirror radius in mm, Alpha the axis angle in radians; F is 1 for a fixed source and
    // 2 otherwise.
    double R = 0, Alpha = 0, F = 2;
    TImageBackground Bg{};
    double Gain = 0;
    TLitModel Lit{};
    double Rmin = 0, Rmax = 0, Delta = 0;
    int32_t N = 0; // profile nodes
    TDoubleImage Smoothed{};
    std::vector<TStoredPixel> Pixels{};
    int32_t PupilPixels = 0;
    // Nodes with enough pixels to carry a slope; the others are held at zero in the fit and
    // reported as NaN.
    std::vector<bool> Active{};
    int32_t ActiveCount = 0;
    int32_t U = 0; // unknowns of the profile fit
    // Coef[0] is the common offset and Coef[i + 1] the slope of node i. Inverse has U x U entries
    // stored by rows in the same numbering, and gives the variances of the slopes.
    std::vector<double> Coef{}, Inverse{};
    TDoubleVector Residual{};
    // Clip is the largest residual accepted, in sigmas of the pixel. It starts infinite and is
    // renewed after each pass of the fit.
    double Chi2 = 1, Clip = INFINITY;
    double Width = 0, WidthSigma = 0;
    // Direction of the knife, 1 or -1; 0 means not yet determined.
    int32_t Side = 0;

    const TDoubleImage& Img() const { return Item->Data; }
    bool SameSize(const TFoucaultImageItem& it) const
    {
        // W and H must be set first, which happens at the end of PrepareOtherImages. An image that
        // failed to prepare or has another binned size drops out here, so pixels can be addressed
        // by the same indices in all images used together.
        return it.Enabled && it.Prepared && it.Data.Width() == W && it.Data.Height() == H;
    }
    // A pixel takes part in the fit when each node with a share in it is active.
    bool Takes(const TStoredPixel& px) const
    {
        // At T exactly 0 or 1 one node has no share, so its being inactive does not exclude the
        // pixel.
        return (Active[size_t(px.K)] || px.T == 1) && (Active[size_t(px.K + 1)] || px.T == 0);
    }
    double Model(const TStoredPixel& px, const std::vector<double>& x) const
    {
        // Linear interpolation between two node slopes, times the distance P, plus the common
        // offset. With offset 0.1, P 0.5, T 0.25 and slopes 0.4 and 0.8 it gives 0.1 + 0.5 * 0.5 =
        // 0.35.
        return x[0] + px.P * ((1 - px.T) * x[size_t(px.K + 1)] + px.T * x[size_t(px.K + 2)]);
    }
    double Slope(int32_t i) const { return Coef[size_t(i + 1)]; }
    // Covariance of the slopes of nodes i and j before scaling by chi-square; the + 1 skips the
    // offset.
    double C(int32_t i, int32_t j) const { return Inverse[size_t((i + 1) * U + (j + 1))]; }
};

void ReportSingle(const TSingleWork& w, const char* stage, double fraction)
{
    platform::CheckProgress(w.Report, stage, fraction);
}

bool Fail(TSingleWork& w, const std::string& error)
{
    // Returning false lets a step end with "return Fail(...)".
    w.Result.Error = error;
    return false;
}

// 1. Start: the result cleared, the image chosen.
bool StartSingle(TSingleWork& w)
{
    TSingleImageResult& result = w.Result;
    // Also empties the node and zone lists, which later steps only append to.
    result = TSingleImageResult{};
    result.ImageIndex = w.Index;
    result.KnifeSide = 1;
    result.ShadowWidth = result.ShadowWidthSigma = result.ResidualRms = kNaN;
    if (w.Index < 0 || size_t(w.Index) >= w.Items.size())
        return Fail(w, "Select the image to evaluate.");
    w.Item = &w.Items[size_t(w.Index)];
    result.KnifeMm = w.Item->KnifeMm;
    return true;
}

// 2. The evaluated image prepared.
bool PrepareEvaluatedImage(TSingleWork& w)
{
    ReportSingle(w, "Preparing the Foucaultgram", 0);
    if (!w.Item->Prepared)
    {
        // Preparation reports failure through the text alone; an empty text means success.
        std::string error;
        PrepareFoucaultImage(error, *w.Item, w.Options.Channel, w.Masters);
        if (!error.empty())
            return Fail(w, error);
    }
    w.Result.Bin = std::max(1, w.Item->Bin);
    return true;
}

// 3. The other enabled images prepared in the same channel (errors ignored).
void PrepareOtherImages(TSingleWork& w)
{
    const TOrvoChannel c = w.Item->ChannelUsed;
    // With automatic choice the others follow the channel the evaluated image ended up with, so
    // that brightness levels from different frames are comparable.
    const TOrvoChannel other = w.Options.Channel == TOrvoChannel::ocAuto ? c : w.Options.Channel;
    for (size_t j = 0; j < w.Items.size(); ++j)
    {
        if (int32_t(j) == w.Index || !w.Items[j].Enabled)
            continue;
        ReportSingle(w, "Preparing the Foucaultgrams", 0.3 * double(j) / double(w.Items.size()));
        // The text is dropped on purpose: an image that cannot be prepared is left out by SameSize
        // and does not stop the evaluation.
        std::string error;
        if (!w.Items[j].Prepared || (IsColourChannel(c) && w.Items[j].ChannelUsed != c))
            PrepareFoucaultImage(error, w.Items[j], other, w.Masters);
    }
    // Read only now, after the evaluated image is prepared, since binning and channel decide its
    // size.
    w.W = w.Img().Width();
    w.H = w.Img().Height();
}

// 4. Pupil: the entered one, or the bright disc of the image (of the maximum image when more
// images of its size are in use).
bool FindSinglePupil(TSingleWork& w)
{
    TSingleImageResult& result = w.Result;
    if (w.Options.Pupil.Valid)
        w.Pupil = PupilToBinned(w.Options.Pupil, result.Bin);
    else
    {
        // The evaluated image is counted itself when it is enabled, so 2 means at least one more
        // frame of the same size.
        int32_t count = 0;
        for (const TFoucaultImageItem& it : w.Items)
            count += w.SameSize(it) ? 1 : 0;
        if (count < 2)
            w.Pupil = BrightDiscPupil(w.Img());
        else
        {
            TDoubleImage m;
            MaxImageOfSeries(m, w.Items);
            w.Pupil = BrightDiscPupil(m);
        }
        result.PupilAuto = true;
    }
    if (!PupilUsable(w.Pupil))
        return Fail(w, "The pupil was not found - enter it by hand.");
    // Stored in unbinned pixels, while the steps below go on with the binned pupil.
    result.Pupil = PupilFromBinned(w.Pupil, result.Bin);
    w.R = w.Mirror.DiameterMm / 2;
    w.Alpha = w.Options.AxisDeg * std::numbers::pi / 180;
    w.F = w.Mirror.Source == TFoucaultSource::fsFixed ? 1 : 2;
    return true;
}

// 5. Background of the evaluated image.
void FitSingleBackground(TSingleWork& w)
{
    ReportSingle(w, "Fitting the background", 0.35);
    FitImageBackground(w.Img(), w.Pupil, w.Bg);
    w.Gain = w.Bg.Gain;
}

// 6. Fully lit level: from the frames with the knife out of the beam, else from all frames.
bool FitFullyLitLevel(TSingleWork& w)
{
    TSingleImageResult& result = w.Result;
    ReportSingle(w, "Fitting the fully lit level", 0.4);
    // The evaluated image is entry 0 in both lists, and frames[k] belongs to backgrounds[k]
    // throughout. At most 11 others join it.
    std::vector<const TDoubleImage*> frames{&w.Img()};
    std::vector<TImageBackground> backgrounds{w.Bg};
    for (size_t j = 0; j < w.Items.size() && frames.size() < 12; ++j)
        if (int32_t(j) != w.Index && w.SameSize(w.Items[j]))
        {
            frames.push_back(&w.Items[j].Data);
            TImageBackground b;
            FitImageBackground(w.Items[j].Data, w.Pupil, b);
            backgrounds.push_back(b);
        }
    std::vector<TLitModel> single(frames.size());
    // Highest central level among the single fits; it is the yardstick for a frame without shadow.
    double lmax = 0;
    for (size_t k = 0; k < frames.size(); ++k)
    {
        ReportSingle(w, "Fitting the fully lit level", 0.4 + 0.1 * double(k) / double(frames.size()));
        single[k] = FitLitModel({frames[k]}, 0, {backgrounds[k]}, w.Pupil, w.Gain);
        if (single[k].Valid)
            lmax = std::max(lmax, single[k].Coef[0]);
    }
    std::vector<const TDoubleImage*> out;
    std::vector<TImageBackground> outBgs;
    // Starts at 1, so the evaluated image never counts as a knife-out frame. A frame qualifies
    // when its lit pixels cover 90 % of the pupil and its level is within 5 % of the highest: with
    // lmax 1000 it needs 950 or more.
    for (size_t k = 1; k < frames.size(); ++k)
        if (single[k].Valid && single[k].Coverage >= 0.9 && single[k].Coef[0] >= 0.95 * lmax)
        {
            out.push_back(frames[k]);
            outBgs.push_back(backgrounds[k]);
        }
    if (!out.empty())
    {
        w.Lit = FitLitModel(out, int32_t(out.size()) - 1, outBgs, w.Pupil, w.Gain);
        result.LitFromKnifeOut = true;
        result.LitFrames = int32_t(out.size());
    }
    else
    {
        // Without such a frame the model rests on the lit parts of the shaded images, the
        // evaluated one included.
        w.Lit = FitLitModel(frames, int32_t(frames.size()) - 1, backgrounds, w.Pupil, w.Gain);
        result.LitFrames = int32_t(frames.size());
    }
    if (!w.Lit.Valid)
        return Fail(w, "The fully lit level of the pupil is not known: less than 8 % of the pupil is lit (add an "
                       "image with the knife out of the beam or move the knife).");
    result.LitLevel = w.Lit.Coef[0];
    result.LitCoverage = w.Lit.Coverage;
    return true;
}

// 7. Radial range and nodes.
bool PlaceProfileNodes(TSingleWork& w)
{
    if (w.Zones.empty())
        return Fail(w, "Fewer than 2 zones in the linear range of the knife.");
    const double R = w.R, r = w.Pupil.R;
    // Keeps 1.5 binned pixels away from the centre and from the rim. The zones must run from the
    // centre outwards, as the first gives the inner limit and the last the outer one.
    w.Rmin = std::max(w.Zones.front().InnerMm, 1.5 * R / r);
    w.Rmax = std::min(w.Zones.back().OuterMm, R * (1 - 1.5 / r));
    if (!(w.Rmin < w.Rmax))
        return Fail(w, "The pupil is too small for the zones.");
    // About one node per 3 binned pixels of radius, but 6 to 48. With R = 100 mm, r = 100 pixels
    // and a range of 10 to 98 mm, 88 / 3 rounds to 29, which gives 30 nodes 3.03 mm apart.
    w.N = std::clamp(int32_t(platform::Round((w.Rmax - w.Rmin) / (3 * R / r))) + 1, 6, 48);
    w.Delta = (w.Rmax - w.Rmin) / (w.N - 1);
    for (int32_t i = 0; i < w.N; ++i)
        w.Result.NodeRadius.push_back(w.Rmin + (w.Rmax - w.Rmin) * i / (w.N - 1));
    return true;
}

// 8. Smoothed image and the empty map.
void SmoothImage(TSingleWork& w)
{
    ReportSingle(w, "Smoothing the image", 0.55);
    w.Smoothed = Smooth3x3(w.Img());
    // Pixels that DrawRayMap does not reach keep NaN.
    w.Result.Map = TDoubleImage(w.H, w.W, kNaN);
}

// 9. Grey pixels of the pupil in the radial range with their knife offsets.
bool CollectGreyPixels(TSingleWork& w)
{
    TSingleImageResult& result = w.Result;
    const double xc = w.Pupil.X, yc = w.Pupil.Y, r = w.Pupil.R, R = w.R;
    const TPixelOffsetContext ctx{&w.Smoothed, &w.Bg, &w.Lit, w.Pupil, w.Gain};
    // The box around the pupil is cut to the image, so a pupil that reaches over the border is
    // allowed.
    const int32_t y0 = std::max(0, int32_t(std::floor(yc - r))), y1 = std::min(w.H - 1, int32_t(std::ceil(yc + r)));
    const int32_t x0 = std::max(0, int32_t(std::floor(xc - r))), x1 = std::min(w.W - 1, int32_t(std::ceil(xc + r)));
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
        {
            const double u = (x - xc) / r, v = -(y - yc) / r;
            const double rho = std::hypot(u, v) * R;
            if (rho > R)
                continue;
            // Counted before the radial and grey tests, so LinearFraction refers to the whole
            // pupil inside the image.
            ++w.PupilPixels;
            double wu, s2;
            if (rho < w.Rmin || rho > w.Rmax || !PixelKnifeOffset(ctx, x, y, wu, s2))
                continue;
            const double F = (rho - w.Rmin) / w.Delta;
            // The cap at N - 2 puts a pixel at Rmax into the last interval with t = 1 instead of a
            // node beyond the end. With Rmin 10 and Delta 3, a radius of 44.5 gives F = 11.5,
            // hence k = 11 and t = 0.5.
            const int32_t k = std::min(w.N - 2, std::max(0, int32_t(F)));
            const double t = std::clamp(F - k, 0.0, 1.0);
            w.Pixels.push_back({x, y, u * std::cos(w.Alpha) + v * std::sin(w.Alpha), k, t, wu, s2});
        }
    if (w.PupilPixels > 0)
        result.LinearFraction = double(w.Pixels.size()) / w.PupilPixels;
    return w.Pixels.size() >= 200 ||
           Fail(w, "Too few pixels in the linear range of the knife (grey part of the pupil).");
}

// 10. Active nodes.
bool FindActiveNodes(TSingleWork& w)
{
    const size_t n = size_t(w.N);
    std::vector<int32_t> counts(n, 0);
    TDoubleVector nodeWeight(n, 0.0);
    for (const TStoredPixel& px : w.Pixels)
    {
        // Pixels close to the line through the centre across the axis say almost nothing about a
        // slope, because P multiplies it. At a radius of 40 mm those within 6 mm of that line are
        // not counted, though they still enter the fit and help to fix the offset.
        if (!(std::abs(px.P) * w.R >= 0.15 * std::max(1e-9, w.Rmin + (px.K + px.T) * w.Delta)))
            continue;
        // A pixel in the middle half of the interval counts for both nodes, one near a node only
        // for that node.
        if (px.T < 0.75)
            ++counts[size_t(px.K)];
        if (px.T > 0.25)
            ++counts[size_t(px.K + 1)];
        nodeWeight[size_t(px.K)] += (px.P * (1 - px.T)) * (px.P * (1 - px.T)) / px.Sigma2;
        nodeWeight[size_t(px.K + 1)] += (px.P * px.T) * (px.P * px.T) / px.Sigma2;
    }
    w.Active.assign(n, false);
    for (size_t i = 0; i < n; ++i)
    {
        // At least 12 pixels; the weight is the node's term on the diagonal of the fit's matrix
        // and must be positive for the slope to be determined.
        w.Active[i] = counts[i] > 11 && nodeWeight[i] > 0;
        w.ActiveCount += w.Active[i] ? 1 : 0;
    }
    return w.ActiveCount >= 2 ||
           Fail(w, "The shadow is outside the linear range of the knife in all zones (the knife is far from the "
                   "nulls) - move the knife or use a wider slit.");
}

// One weighted least-squares pass of the profile fit over the pixels in the fit; false when the
// system is singular.
bool SolveProfilePass(TSingleWork& w, const std::vector<bool>& inFit)
{
    const int32_t U = w.U;
    std::vector<double> a(size_t(U * U), 0.0), rhs(size_t(U), 0.0);
    for (size_t i = 0; i < w.Pixels.size(); ++i)
    {
        if (!inFit[i])
            continue;
        const TStoredPixel& px = w.Pixels[i];
        const double wt = 1 / px.Sigma2;
        // Each pixel touches three unknowns only: the offset and the slopes of its two nodes.
        double row[3] = {1, px.P * (1 - px.T), px.P * px.T};
        const int32_t col[3] = {0, px.K + 1, px.K + 2};
        for (int p = 0; p < 3; ++p)
        {
            for (int q = 0; q < 3; ++q)
                a[size_t(col[p] * U + col[q])] += wt * row[p] * row[q];
            rhs[size_t(col[p])] += wt * row[p] * px.W;
        }
    }
    // Must follow the summation. An inactive node gets the equation "slope = 0", which keeps the
    // matrix solvable. Its column holds only zeros by then, since Takes admits no pixel with a
    // share in it.
    for (int32_t i = 0; i < w.N; ++i)
        if (!w.Active[size_t(i)])
        {
            const int32_t ri = i + 1;
            for (int32_t q = 0; q < U; ++q)
                a[size_t(ri * U + q)] = 0;
            a[size_t(ri * U + ri)] = 1;
            rhs[size_t(ri)] = 0;
        }
    if (!SolveGaussJordan(a, rhs, U, w.Coef))
        return false;
    // The solver works in place, and what it leaves in the matrix is used as the inverse.
    w.Inverse = a;
    return true;
}

// 11. Profile fit: offset and one slope per node, three robust passes.
bool FitSlopeProfile(TSingleWork& w)
{
    w.U = w.N + 1;
    std::vector<bool> inFit(w.Pixels.size());
    for (size_t i = 0; i < w.Pixels.size(); ++i)
        inFit[i] = w.Takes(w.Pixels[i]);
    // Pixels with a share in an inactive node keep NaN, which DrawRayMap uses to leave them out.
    w.Residual.assign(w.Pixels.size(), kNaN);
    for (int pass = 0; pass < 3; ++pass)
    {
        ReportSingle(w, "Fitting the slope profile", 0.6 + 0.1 * pass);
        if (!SolveProfilePass(w, inFit))
            return Fail(w, "The fit of the single Foucaultgram is singular.");
        TDoubleVector listed;
        for (size_t i = 0; i < w.Pixels.size(); ++i)
        {
            if (!w.Takes(w.Pixels[i]))
                continue;
            // Computed for clipped pixels as well, so one rejected in an earlier pass can return
            // when the fit has moved.
            w.Residual[i] = (w.Pixels[i].W - w.Model(w.Pixels[i], w.Coef)) / std::sqrt(w.Pixels[i].Sigma2);
            if (pass == 0 || std::abs(w.Residual[i]) <= w.Clip)
                listed.push_back(std::abs(w.Residual[i]));
        }
        if (listed.size() <= 99)
            return Fail(w, "Too few pixels for the fit.");
        double ss = 0;
        for (double v : listed)
            ss += v * v;
        const double dof = double(listed.size()) - w.U;
        w.Chi2 = ss / (dof > 0 ? dof : 1);
        // Follows the typical scatter but never goes below 3: a median of 0.3 gives 2.2 and so 3,
        // a median of 0.8 gives 5.9. The value from the last pass also selects the pixels of the
        // residual RMS.
        w.Clip = std::max(3.0, 7.413 * framework::MedianOfDoubles(listed));
        for (size_t i = 0; i < w.Pixels.size(); ++i)
            inFit[i] = w.Takes(w.Pixels[i]) && std::abs(w.Residual[i]) <= w.Clip;
    }
    return true;
}

// 12, scManual: the entered shadow width; the side of the knife from the trend of the target.
bool CalibrateByEnteredWidth(TSingleWork& w)
{
    TSingleImageResult& result = w.Result;
    // Micrometres to millimetres, with 0.1 um as the least width so that later divisions by it are
    // defined. WidthSigma stays 0, so an entered width adds nothing to the zone sigmas.
    w.Width = std::max(1e-4, w.Options.SingleWidthUm * 0.001);
    const double q = w.Mirror.ReadingsIncreaseAway ? 1 : -1;
    TDoubleVector xs, ys;
    for (int32_t i = 0; i < w.N; ++i)
        if (w.Active[size_t(i)])
        {
            // Readings are the knife position plus slope times a factor with the sign of Side, so
            // the sign of the correlation between target readings and slopes is the side itself.
            xs.push_back(q * TargetReading(w.Mirror, result.NodeRadius[size_t(i)]));
            ys.push_back(w.Slope(i));
        }
    if (xs.size() > 2)
    {
        bool defined = false;
        const double corr = Correlation(xs, ys, defined);
        if (defined && std::abs(corr) >= 0.5)
            w.Side = int32_t(Sign(corr));
    }
    // A target conic near zero has hardly any trend over the radius, so even a strong correlation
    // is not accepted as evidence.
    if (w.Side == 0 || std::abs(w.Mirror.ConicTarget) < 0.2)
        return Fail(w, "With the entered shadow width the side of the knife is not known (the trend of the "
                       "readings is not clear) - use the automatic calibration (another image at a different "
                       "knife reading).");
    result.CalibImages = 0;
    AddSingleNote(result.Notes, platform::Format("Calibration: shadow width %.1f um entered, side of the knife "
                                                 "from the trend of the target conic.",
                                                 {w.Width * 1000}));
    return true;
}

// The calibration images: the other enabled images of the size at another knife reading, the
// nearest 4 first.
std::vector<size_t> CalibrationCandidates(const TSingleWork& w)
{
    const TFoucaultImageItems& items = w.Items;
    const double knife = w.Item->KnifeMm;
    std::vector<size_t> candidates;
    // An equal knife reading gives no step to calibrate with. The evaluated image's own shadow
    // must differ from the candidate's by a known knife travel.
    for (size_t j = 0; j < items.size(); ++j)
        if (int32_t(j) != w.Index && w.SameSize(items[j]) && std::abs(items[j].KnifeMm - knife) > 1e-6)
            candidates.push_back(j);
    // Small steps come first because more pixels stay grey in both images; equal distances keep
    // the order of the list.
    std::stable_sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b)
                     { return std::abs(items[a].KnifeMm - knife) < std::abs(items[b].KnifeMm - knife); });
    if (candidates.size() > 4)
        candidates.resize(4);
    return candidates;
}

struct TWidthSamples
{
    // Entry i of the three lists belongs to the same calibration image.
    TDoubleVector Widths, Weights;
    std::vector<int32_t> Sides;
};

// One calibration image: the shift of the knife offsets against the pixels' distance across the
// axis gives a shadow width and a side.
void MeasureWidthAgainst(const TSingleWork& w, size_t j, TWidthSamples& s)
{
    const TFoucaultImageItem& other = w.Items[j];
    TImageBackground b2;
    FitImageBackground(other.Data, w.Pupil, b2);
    const TDoubleImage s2 = Smooth3x3(other.Data);
    // The lit model, pupil and gain are those of the evaluated image; only background and pixels
    // come from the other one.
    const TPixelOffsetContext c2{&s2, &b2, &w.Lit, w.Pupil, w.Gain};
    double sk = 0, skl = 0, skll = 0, sku = 0, sklu = 0;
    int32_t count = 0;
    for (const TStoredPixel& px : w.Pixels)
    {
        double w2, v2;
        if (!PixelKnifeOffset(c2, px.X, px.Y, w2, v2))
            continue;
        // Weight from the variances of both offsets, distance in mm on the mirror, and change of
        // the offset between the images.
        const double kappa = 1 / (px.Sigma2 + v2), L = px.P * w.R, du = w2 - px.W;
        sk += kappa;
        skl += kappa * L;
        skll += kappa * L * L;
        sku += kappa * du;
        sklu += kappa * L * du;
        ++count;
    }
    const double det = sk * skll - skl * skl;
    if (count < 200 || !(det > 0))
        return;
    // Slope of a weighted straight line of du over L. The line has a free intercept, so a sideways
    // shift of the knife between the images does not enter the width.
    const double J = (sk * sklu - skl * sku) / det;
    const double dz = other.KnifeMm - w.Item->KnifeMm;
    if (std::abs(J) < 1e-12)
        return;
    // A knife step dz moves the ray at distance L by F * dz * L / RocMm, which equals the width
    // times J * L. With F 2, dz 0.1 mm, RocMm 2000 and J 0.005 per mm the width is 0.02 mm.
    s.Widths.push_back(w.F * std::abs(dz) / (w.Mirror.RocMm * std::abs(J)));
    // Moving the knife towards higher readings lowers the fitted slopes when the side is 1, hence
    // the minus sign.
    s.Sides.push_back(int32_t(-Sign(dz) * Sign(J)));
    s.Weights.push_back(count);
}

// 12, scAuto: the shadow width and side from other images at known knife steps.
bool CalibrateByKnifeSteps(TSingleWork& w)
{
    TSingleImageResult& result = w.Result;
    TWidthSamples s;
    for (size_t j : CalibrationCandidates(w))
    {
        ReportSingle(w, "Calibrating the shadow width", 0.9);
        MeasureWidthAgainst(w, j, s);
    }
    if (s.Widths.empty())
        return Fail(w, "Automatic calibration: no other enabled image at a different knife reading with the "
                       "shadow over the same part of the pupil - add one or enter the shadow width.");
    double sw = 0, swx = 0, swxx = 0;
    int32_t sideSum = 0;
    for (size_t i = 0; i < s.Widths.size(); ++i)
    {
        sw += s.Weights[i];
        swx += s.Weights[i] * s.Widths[i];
        swxx += s.Weights[i] * s.Widths[i] * s.Widths[i];
        sideSum += s.Sides[i];
    }
    w.Width = swx / sw;
    // One image shows no scatter, so 5 % is assumed. With more, it is the error of the mean:
    // widths of 20 and 22 um with equal weights give 21 +- 1 um.
    w.WidthSigma = s.Widths.size() == 1
                       ? 0.05 * w.Width
                       : std::sqrt(std::max(0.0, swxx / sw - w.Width * w.Width) / double(s.Widths.size() - 1));
    // Each image has one vote whatever its pixel count; on a tie the usable image with the nearest
    // knife reading decides.
    w.Side = sideSum != 0 ? int32_t(Sign(sideSum)) : s.Sides[0];
    result.CalibImages = int32_t(s.Widths.size());
    AddSingleNote(result.Notes, platform::Format("Calibration: shadow width %.1f +- %.1f um from %d image(s) at "
                                                 "known knife steps.",
                                                 {w.Width * 1000, w.WidthSigma * 1000, result.CalibImages}));
    return true;
}

// 12. Shadow width and knife side.
bool CalibrateShadowWidth(TSingleWork& w)
{
    return w.Options.SingleCalib == TSingleCalibration::scManual ? CalibrateByEnteredWidth(w)
                                                                  : CalibrateByKnifeSteps(w);
}

// 13, zones: the reading of every zone between its two nodes, and the width's uncertainty added.
void ReadZones(TSingleWork& w, double beta, double phi)
{
    TSingleImageResult& result = w.Result;
    const int32_t n = w.N;
    for (const TCouderZone& zone : w.Zones)
    {
        const double h = ZoneCentre(w.Mirror, zone);
        // A zone centre outside the node range takes the value of the end node; nothing is
        // extrapolated.
        const double F = std::clamp((h - w.Rmin) / w.Delta, 0.0, double(n - 1));
        const int32_t k = std::min(n - 2, int32_t(F));
        const double t = F - k;
        // As in Takes, an inactive node matters only when it has a share in the result.
        if ((w.Active[size_t(k)] || t >= 1) && (w.Active[size_t(k + 1)] || t <= 0))
        {
            result.ZoneReading.push_back(w.Item->KnifeMm + beta * ((1 - t) * w.Slope(k) + t * w.Slope(k + 1)));
            // Neighbouring slopes are correlated, so the covariance term is needed besides the two
            // variances; rounding below zero is cut off before the root.
            result.ZoneSigma.push_back(std::abs(beta) *
                                       std::sqrt(std::max(0.0, (1 - t) * (1 - t) * w.C(k, k) +
                                                                   t * t * w.C(k + 1, k + 1) +
                                                                   2 * t * (1 - t) * w.C(k, k + 1))) *
                                       phi);
            result.ZoneNote.push_back(platform::Format("nodes %d-%d", {k + 1, k + 2}));
            ++result.ZonesInRange;
        }
        else
        {
            // Saturated zones get entries too, which keeps the three lists in step with Zones.
            result.ZoneReading.push_back(kNaN);
            result.ZoneSigma.push_back(kNaN);
            result.ZoneNote.push_back("shadow saturated (outside the linear range of the knife)");
        }
    }
    double mean = 0;
    int32_t count = 0;
    for (double v : result.ZoneReading)
        if (std::isfinite(v))
        {
            mean += v;
            ++count;
        }
    if (count > 0)
        mean /= count;
    for (size_t z = 0; z < result.ZoneReading.size(); ++z)
        if (std::isfinite(result.ZoneReading[z]))
        {
            // A wrong width stretches the readings about the knife, so it changes their
            // differences in proportion. A zone 0.5 mm from the mean with a 5 % width error gets
            // 0.025 mm added in quadrature.
            const double extra = (result.ZoneReading[z] - mean) * w.WidthSigma / w.Width;
            result.ZoneSigma[z] = std::sqrt(result.ZoneSigma[z] * result.ZoneSigma[z] + extra * extra);
        }
}

// 13, map: the transverse ray position of every stored pixel and the fit residual.
void DrawRayMap(TSingleWork& w)
{
    TSingleImageResult& result = w.Result;
    double ss = 0;
    int32_t sn = 0;
    for (size_t i = 0; i < w.Pixels.size(); ++i)
    {
        const TStoredPixel& px = w.Pixels[i];
        // Micrometres from the fitted common offset: an offset of 0.5 at a width of 0.02 mm gives
        // 10. Pixels rejected by the fit are drawn as well.
        result.Map[px.Y][px.X] = (px.W - w.Coef[0]) * w.Width * 1000;
        if (std::isfinite(w.Residual[i]) && std::abs(w.Residual[i]) <= w.Clip)
        {
            // Not divided by the pixel's sigma, unlike Residual, so the RMS can be turned into
            // micrometres.
            const double d = px.W - w.Model(px, w.Coef);
            ss += d * d;
            ++sn;
        }
    }
    result.ResidualRms = sn > 0 ? std::sqrt(ss / sn) * w.Width * 1000 : kNaN;
}

// 13. Readings of the nodes and zones, and the map.
void ComputeReadings(TSingleWork& w)
{
    TSingleImageResult& result = w.Result;
    result.ShadowWidth = w.Width;
    result.ShadowWidthSigma = w.WidthSigma;
    result.KnifeSide = w.Side;
    // Millimetres of knife travel per unit of slope, with the sign of the side. RocMm 2000, width
    // 0.02, F 2 and R 100 give 0.2, so a slope of 0.5 reads 0.1 mm from the knife position.
    const double beta = w.Mirror.RocMm * w.Width / (w.F * w.R) * w.Side;
    // Scatter above the expected noise widens the sigmas; scatter below it does not narrow them.
    const double phi = std::sqrt(std::max(1.0, w.Chi2));
    for (int32_t i = 0; i < w.N; ++i)
    {
        const bool on = w.Active[size_t(i)];
        result.NodeReading.push_back(on ? w.Item->KnifeMm + beta * w.Slope(i) : kNaN);
        result.NodeSigma.push_back(on ? std::abs(beta) * std::sqrt(std::max(0.0, w.C(i, i))) * phi : kNaN);
    }
    ReadZones(w, beta, phi);
    DrawRayMap(w);
}

// 14. Notes.
void WriteSingleNotes(TSingleWork& w)
{
    TSingleImageResult& result = w.Result;
    AddSingleNote(result.Notes,
                  platform::Format("Pixels in the linear range of the knife: %.0f %% of the pupil, profile "
                                   "nodes %d of %d; fit residual %.2f um RMS (transverse ray position).",
                                   {100 * result.LinearFraction, w.ActiveCount, w.N, result.ResidualRms}));
    if (result.LitFromKnifeOut)
        AddSingleNote(result.Notes, platform::Format("Fully lit level: smooth model (%d terms) of %d frame(s) with the "
                                                     "knife out of the beam.",
                                                     {w.Lit.Terms, result.LitFrames}));
    else
        AddSingleNote(
            result.Notes,
            platform::Format("Fully lit level: smooth model (%d terms) of the lit pixels of %d image(s), "
                             "covering %.0f %% of the pupil (a frame with the knife out of the beam is better).",
                             {w.Lit.Terms, result.LitFrames, 100 * w.Lit.Coverage}));
    if (result.Bin > 1)
        AddSingleNote(result.Notes, platform::Format("Image binned %dx%d.", {result.Bin, result.Bin}));
    const int32_t zoneCount = int32_t(w.Zones.size());
    if (result.ZonesInRange < zoneCount)
        AddSingleNote(result.Notes, platform::Format("%d of %d zones outside the linear range of the knife - move the "
                                                     "knife, use a wider slit (shadow width) or evaluate the series.",
                                                     {zoneCount - result.ZonesInRange, zoneCount}));
}

// 15. Verdict.
void GiveSingleVerdict(TSingleWork& w)
{
    // Readings, notes and map stay in the result even when it is not valid.
    w.Result.Valid = w.Result.ZonesInRange >= 2;
    if (!w.Result.Valid)
        w.Result.Error = "Fewer than 2 zones in the linear range of the knife.";
}

} // namespace

// The order is binding, as each step reads what earlier ones stored in the work. The images in
// input.Items are prepared in place and stay so afterwards.
void EvaluateSingleFoucaultgram(TSingleImageResult& result, TImageEvaluation& input)
{
    TSingleWork w{result,        input.Items,   input.SingleImage, input.Mirror,
                  input.Zones,   input.Options, input.Masters,     input.Report};
    if (!StartSingle(w) || !PrepareEvaluatedImage(w))
        return;
    PrepareOtherImages(w);
    if (!FindSinglePupil(w))
        return;
    FitSingleBackground(w);
    if (!FitFullyLitLevel(w) || !PlaceProfileNodes(w))
        return;
    SmoothImage(w);
    if (!CollectGreyPixels(w) || !FindActiveNodes(w) || !FitSlopeProfile(w) || !CalibrateShadowWidth(w))
        return;
    ComputeReadings(w);
    WriteSingleNotes(w);
    GiveSingleVerdict(w);
    ReportSingle(w, "Single Foucaultgram evaluated", 1);
}

// Wraps the separate arguments into one input, with the null as its progress report, and lets
// EvaluateOnItems run the evaluation on the caller's items.
void EvaluateSingleFoucaultgram(TSingleImageResult& result, TFoucaultImageItems& items, int32_t index,
                                const TFoucaultMirror& mirror, const TCouderZones& zones,
                                const TImageSeriesOptions& options, const TOrvoCalibMasters& masters)
{
    EvaluateOnItems(items, {{}, mirror, zones, options, masters, index, nullptr},
                    [&result](TImageEvaluation& input) { EvaluateSingleFoucaultgram(result, input); });
}

void EvaluateSingleFoucaultgram(TSingleImageResult& result, TFoucaultImageItems& items, int32_t index,
                                const TFoucaultMirror& mirror, const TCouderZones& zones,
                                const TImageSeriesOptions& options)
{
    // Default-constructed calibration masters are passed on.
    EvaluateSingleFoucaultgram(result, items, index, mirror, zones, options, TOrvoCalibMasters{});
}

} // namespace foucault
