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

using interferogram::MedianInPlace;

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool IsColourChannel(TOrvoChannel c)
{
    return c == TOrvoChannel::ocRed || c == TOrvoChannel::ocGreen || c == TOrvoChannel::ocBlue;
}

void AddSingleNote(std::string& notes, const std::string& line)
{
    if (!notes.empty())
        notes += "\r\n";
    notes += line;
}

double Sign(double v)
{
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// A grey pupil pixel of one image: its knife offset w (erf units) and the variance of w.
struct TPixelOffsetContext
{
    const TDoubleImage* Smoothed;
    const TImageBackground* Background;
    const TLitModel* Lit;
    TPupil Pupil;
    double Gain;
};

bool PixelKnifeOffset(const TPixelOffsetContext& ctx, int32_t x, int32_t y, double& w, double& sigma2)
{
    const double u = (x - ctx.Pupil.X) / ctx.Pupil.R, v = -(y - ctx.Pupil.Y) / ctx.Pupil.R;
    const double L = LitModelAt(*ctx.Lit, u, v);
    const double c0 = ctx.Lit->Coef[0];
    if (!(L > 0.05 * c0))
        return false;
    const double a = (*ctx.Smoothed)[y][x] - BackgroundAt(*ctx.Background, x, y);
    const double lambda = a / L;
    if (!(lambda > 0.03 && lambda < 0.97))
        return false;
    w = InverseErf(2 * lambda - 1);
    const double noise = ctx.Background->Noise;
    const double variance = std::isnan(noise)
                                ? (0.01 * c0) * (0.01 * c0)
                                : noise * noise + (std::isfinite(ctx.Gain) ? ctx.Gain * std::max(0.0, a) : 0.0);
    const double s = std::max(0.001, std::sqrt(variance / 9) / L * std::sqrt(std::numbers::pi) * std::exp(w * w));
    sigma2 = s * s;
    return true;
}

struct TStoredPixel
{
    int32_t X, Y;
    double P;
    int32_t K;
    double T;
    double W;
    double Sigma2;
};

TDoubleImage Smooth3x3(const TDoubleImage& img)
{
    TDoubleImage out;
    interferogram::BoxMeanReplicate(img, 1, out);
    return out;
}

} // namespace

void EvaluateSingleFoucaultgram(TSingleImageResult& result, TFoucaultImageItems& items, int32_t index,
                                const TFoucaultMirror& mirror, const TCouderZones& zones,
                                const TImageSeriesOptions& options, const TOrvoCalibMasters& masters)
{
    // 1. Start.
    result = TSingleImageResult{};
    result.ImageIndex = index;
    result.KnifeSide = 1;
    result.ShadowWidth = result.ShadowWidthSigma = result.ResidualRms = kNaN;
    if (index < 0 || size_t(index) >= items.size())
    {
        result.Error = "Select the image to evaluate.";
        return;
    }
    TFoucaultImageItem& item = items[size_t(index)];
    result.KnifeMm = item.KnifeMm;
    // 2. The evaluated image.
    if (!item.Prepared)
    {
        std::string error;
        PrepareFoucaultImage(error, item, options.Channel, masters);
        if (!error.empty())
        {
            result.Error = error;
            return;
        }
    }
    const TOrvoChannel c = item.ChannelUsed;
    result.Bin = std::max(1, item.Bin);
    // 3. The other enabled images (errors ignored).
    const TOrvoChannel other = options.Channel == TOrvoChannel::ocAuto ? c : options.Channel;
    for (size_t j = 0; j < items.size(); ++j)
    {
        if (int32_t(j) == index || !items[j].Enabled)
            continue;
        std::string error;
        if (!items[j].Prepared || (IsColourChannel(c) && items[j].ChannelUsed != c))
            PrepareFoucaultImage(error, items[j], other, masters);
    }
    const TDoubleImage& img = item.Data;
    const int32_t W = img.Width(), H = img.Height();
    auto sameSize = [&](const TFoucaultImageItem& it)
    { return it.Enabled && it.Prepared && it.Data.Width() == W && it.Data.Height() == H; };
    // 4. Pupil.
    TPupil pupil;
    if (options.Pupil.Valid)
        pupil = PupilToBinned(options.Pupil, result.Bin);
    else
    {
        int32_t count = 0;
        for (const TFoucaultImageItem& it : items)
            count += sameSize(it) ? 1 : 0;
        if (count < 2)
            pupil = BrightDiscPupil(img);
        else
        {
            TDoubleImage m;
            MaxImageOfSeries(m, items);
            pupil = BrightDiscPupil(m);
        }
        result.PupilAuto = true;
    }
    if (!PupilUsable(pupil))
    {
        result.Error = "The pupil was not found - enter it by hand.";
        return;
    }
    result.Pupil = PupilFromBinned(pupil, result.Bin);
    const double xc = pupil.X, yc = pupil.Y, r = pupil.R, R = mirror.DiameterMm / 2;
    const double alpha = options.AxisDeg * std::numbers::pi / 180;
    const double f = mirror.Source == TFoucaultSource::fsFixed ? 1 : 2;
    // 5. Background.
    TImageBackground bg;
    FitImageBackground(img, pupil, bg);
    const double g = bg.Gain;
    // 6. Fully lit level.
    std::vector<const TDoubleImage*> frames{&img};
    std::vector<TImageBackground> backgrounds{bg};
    for (size_t j = 0; j < items.size() && frames.size() < 12; ++j)
        if (int32_t(j) != index && sameSize(items[j]))
        {
            frames.push_back(&items[j].Data);
            TImageBackground b;
            FitImageBackground(items[j].Data, pupil, b);
            backgrounds.push_back(b);
        }
    std::vector<TLitModel> single(frames.size());
    double lmax = 0;
    for (size_t k = 0; k < frames.size(); ++k)
    {
        single[k] = FitLitModel({frames[k]}, 0, {backgrounds[k]}, pupil, g);
        if (single[k].Valid)
            lmax = std::max(lmax, single[k].Coef[0]);
    }
    std::vector<const TDoubleImage*> out;
    std::vector<TImageBackground> outBgs;
    for (size_t k = 1; k < frames.size(); ++k)
        if (single[k].Valid && single[k].Coverage >= 0.9 && single[k].Coef[0] >= 0.95 * lmax)
        {
            out.push_back(frames[k]);
            outBgs.push_back(backgrounds[k]);
        }
    TLitModel lit;
    if (!out.empty())
    {
        lit = FitLitModel(out, int32_t(out.size()) - 1, outBgs, pupil, g);
        result.LitFromKnifeOut = true;
        result.LitFrames = int32_t(out.size());
    }
    else
    {
        lit = FitLitModel(frames, int32_t(frames.size()) - 1, backgrounds, pupil, g);
        result.LitFrames = int32_t(frames.size());
    }
    if (!lit.Valid)
    {
        result.Error = "The fully lit level of the pupil is not known: less than 8 % of the pupil is lit (add an "
                       "image with the knife out of the beam or move the knife).";
        return;
    }
    result.LitLevel = lit.Coef[0];
    result.LitCoverage = lit.Coverage;
    // 7. Radial range and nodes.
    if (zones.empty())
    {
        result.Error = "Fewer than 2 zones in the linear range of the knife.";
        return;
    }
    const double rmin = std::max(zones.front().InnerMm, 1.5 * R / r);
    const double rmax = std::min(zones.back().OuterMm, R * (1 - 1.5 / r));
    if (!(rmin < rmax))
    {
        result.Error = "The pupil is too small for the zones.";
        return;
    }
    const int32_t n = std::clamp(int32_t(platform::Round((rmax - rmin) / (3 * R / r))) + 1, 6, 48);
    const double delta = (rmax - rmin) / (n - 1);
    for (int32_t i = 0; i < n; ++i)
        result.NodeRadius.push_back(rmin + (rmax - rmin) * i / (n - 1));
    // 8. Smoothed image and the empty map.
    const TDoubleImage smoothed = Smooth3x3(img);
    result.Map = TDoubleImage(H, W, kNaN);
    // 9. Grey pixels.
    const TPixelOffsetContext ctx{&smoothed, &bg, &lit, pupil, g};
    std::vector<TStoredPixel> pixels;
    int32_t pupilPixels = 0;
    {
        const int32_t y0 = std::max(0, int32_t(std::floor(yc - r))), y1 = std::min(H - 1, int32_t(std::ceil(yc + r)));
        const int32_t x0 = std::max(0, int32_t(std::floor(xc - r))), x1 = std::min(W - 1, int32_t(std::ceil(xc + r)));
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x)
            {
                const double u = (x - xc) / r, v = -(y - yc) / r;
                const double rho = std::hypot(u, v) * R;
                if (rho > R)
                    continue;
                ++pupilPixels;
                double w, s2;
                if (rho < rmin || rho > rmax || !PixelKnifeOffset(ctx, x, y, w, s2))
                    continue;
                const double F = (rho - rmin) / delta;
                const int32_t k = std::min(n - 2, std::max(0, int32_t(F)));
                const double t = std::clamp(F - k, 0.0, 1.0);
                pixels.push_back({x, y, u * std::cos(alpha) + v * std::sin(alpha), k, t, w, s2});
            }
    }
    if (pupilPixels > 0)
        result.LinearFraction = double(pixels.size()) / pupilPixels;
    if (pixels.size() < 200)
    {
        result.Error = "Too few pixels in the linear range of the knife (grey part of the pupil).";
        return;
    }
    // 10. Active nodes.
    std::vector<int32_t> counts(size_t(n), 0);
    TDoubleVector nodeWeight(size_t(n), 0.0);
    for (const TStoredPixel& px : pixels)
    {
        if (!(std::abs(px.P) * R >= 0.15 * std::max(1e-9, rmin + (px.K + px.T) * delta)))
            continue;
        if (px.T < 0.75)
            ++counts[size_t(px.K)];
        if (px.T > 0.25)
            ++counts[size_t(px.K + 1)];
        nodeWeight[size_t(px.K)] += (px.P * (1 - px.T)) * (px.P * (1 - px.T)) / px.Sigma2;
        nodeWeight[size_t(px.K + 1)] += (px.P * px.T) * (px.P * px.T) / px.Sigma2;
    }
    std::vector<bool> active(size_t(n), false);
    int32_t activeCount = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        active[size_t(i)] = counts[size_t(i)] > 11 && nodeWeight[size_t(i)] > 0;
        activeCount += active[size_t(i)] ? 1 : 0;
    }
    if (activeCount < 2)
    {
        result.Error = "The shadow is outside the linear range of the knife in all zones (the knife is far from the "
                       "nulls) - move the knife or use a wider slit.";
        return;
    }
    // 11. Profile fit: offset and one slope per node, three robust passes.
    const int32_t U = n + 1;
    auto takes = [&](const TStoredPixel& px)
    { return (active[size_t(px.K)] || px.T == 1) && (active[size_t(px.K + 1)] || px.T == 0); };
    auto model = [&](const TStoredPixel& px, const std::vector<double>& x)
    { return x[0] + px.P * ((1 - px.T) * x[size_t(px.K + 1)] + px.T * x[size_t(px.K + 2)]); };
    std::vector<bool> inFit(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        inFit[i] = takes(pixels[i]);
    std::vector<double> coef, inverse;
    TDoubleVector residual(pixels.size(), kNaN);
    double chi2 = 1, clip = INFINITY;
    for (int pass = 0; pass < 3; ++pass)
    {
        std::vector<double> a(size_t(U * U), 0.0), rhs(size_t(U), 0.0);
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            if (!inFit[i])
                continue;
            const TStoredPixel& px = pixels[i];
            const double wt = 1 / px.Sigma2;
            double row[3] = {1, px.P * (1 - px.T), px.P * px.T};
            const int32_t col[3] = {0, px.K + 1, px.K + 2};
            for (int p = 0; p < 3; ++p)
            {
                for (int q = 0; q < 3; ++q)
                    a[size_t(col[p] * U + col[q])] += wt * row[p] * row[q];
                rhs[size_t(col[p])] += wt * row[p] * px.W;
            }
        }
        for (int32_t i = 0; i < n; ++i)
            if (!active[size_t(i)])
            {
                const int32_t ri = i + 1;
                for (int32_t q = 0; q < U; ++q)
                    a[size_t(ri * U + q)] = 0;
                a[size_t(ri * U + ri)] = 1;
                rhs[size_t(ri)] = 0;
            }
        if (!SolveGaussJordan(a, rhs, U, coef))
        {
            result.Error = "The fit of the single Foucaultgram is singular.";
            return;
        }
        inverse = a;
        TDoubleVector listed;
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            if (!takes(pixels[i]))
                continue;
            residual[i] = (pixels[i].W - model(pixels[i], coef)) / std::sqrt(pixels[i].Sigma2);
            if (pass == 0 || std::abs(residual[i]) <= clip)
                listed.push_back(std::abs(residual[i]));
        }
        if (listed.size() <= 99)
        {
            result.Error = "Too few pixels for the fit.";
            return;
        }
        double ss = 0;
        for (double v : listed)
            ss += v * v;
        const double dof = double(listed.size()) - U;
        chi2 = ss / (dof > 0 ? dof : 1);
        clip = std::max(3.0, 7.413 * MedianInPlace(listed, int32_t(listed.size())));
        for (size_t i = 0; i < pixels.size(); ++i)
            inFit[i] = takes(pixels[i]) && std::abs(residual[i]) <= clip;
    }
    auto slope = [&](int32_t i) { return coef[size_t(i + 1)]; };
    // 12. Shadow width and knife side.
    double width = 0, widthSigma = 0;
    int32_t side = 0;
    if (options.SingleCalib == TSingleCalibration::scManual)
    {
        width = std::max(1e-4, options.SingleWidthUm * 0.001);
        const double q = mirror.ReadingsIncreaseAway ? 1 : -1;
        TDoubleVector xs, ys;
        for (int32_t i = 0; i < n; ++i)
            if (active[size_t(i)])
            {
                xs.push_back(q * TargetReading(mirror, result.NodeRadius[size_t(i)]));
                ys.push_back(slope(i));
            }
        if (xs.size() > 2)
        {
            bool defined = false;
            const double corr = Correlation(xs, ys, defined);
            if (defined && std::abs(corr) >= 0.5)
                side = int32_t(Sign(corr));
        }
        if (side == 0 || std::abs(mirror.ConicTarget) < 0.2)
        {
            result.Error = "With the entered shadow width the side of the knife is not known (the trend of the "
                           "readings is not clear) - use the automatic calibration (another image at a different "
                           "knife reading).";
            return;
        }
        result.CalibImages = 0;
        AddSingleNote(result.Notes, platform::Format("Calibration: shadow width %.1f um entered, side of the knife "
                                                     "from the trend of the target conic.",
                                                     {width * 1000}));
    }
    else
    {
        std::vector<size_t> candidates;
        for (size_t j = 0; j < items.size(); ++j)
            if (int32_t(j) != index && sameSize(items[j]) && std::abs(items[j].KnifeMm - item.KnifeMm) > 1e-6)
                candidates.push_back(j);
        std::stable_sort(
            candidates.begin(), candidates.end(),
            [&](size_t a, size_t b)
            { return std::abs(items[a].KnifeMm - item.KnifeMm) < std::abs(items[b].KnifeMm - item.KnifeMm); });
        if (candidates.size() > 4)
            candidates.resize(4);
        TDoubleVector widths, weights;
        std::vector<int32_t> sides;
        for (size_t j : candidates)
        {
            TImageBackground b2;
            FitImageBackground(items[j].Data, pupil, b2);
            const TDoubleImage s2 = Smooth3x3(items[j].Data);
            const TPixelOffsetContext c2{&s2, &b2, &lit, pupil, g};
            double sk = 0, skl = 0, skll = 0, sku = 0, sklu = 0;
            int32_t count = 0;
            for (const TStoredPixel& px : pixels)
            {
                double w2, v2;
                if (!PixelKnifeOffset(c2, px.X, px.Y, w2, v2))
                    continue;
                const double kappa = 1 / (px.Sigma2 + v2), L = px.P * R, du = w2 - px.W;
                sk += kappa;
                skl += kappa * L;
                skll += kappa * L * L;
                sku += kappa * du;
                sklu += kappa * L * du;
                ++count;
            }
            const double det = sk * skll - skl * skl;
            if (count < 200 || !(det > 0))
                continue;
            const double J = (sk * sklu - skl * sku) / det;
            const double dz = items[j].KnifeMm - item.KnifeMm;
            if (std::abs(J) < 1e-12)
                continue;
            widths.push_back(f * std::abs(dz) / (mirror.RocMm * std::abs(J)));
            sides.push_back(int32_t(-Sign(dz) * Sign(J)));
            weights.push_back(count);
        }
        if (widths.empty())
        {
            result.Error = "Automatic calibration: no other enabled image at a different knife reading with the "
                           "shadow over the same part of the pupil - add one or enter the shadow width.";
            return;
        }
        double sw = 0, swx = 0, swxx = 0;
        int32_t sideSum = 0;
        for (size_t i = 0; i < widths.size(); ++i)
        {
            sw += weights[i];
            swx += weights[i] * widths[i];
            swxx += weights[i] * widths[i] * widths[i];
            sideSum += sides[i];
        }
        width = swx / sw;
        widthSigma = widths.size() == 1
                         ? 0.05 * width
                         : std::sqrt(std::max(0.0, swxx / sw - width * width) / double(widths.size() - 1));
        side = sideSum != 0 ? int32_t(Sign(sideSum)) : sides[0];
        result.CalibImages = int32_t(widths.size());
        AddSingleNote(result.Notes, platform::Format("Calibration: shadow width %.1f +- %.1f um from %d image(s) at "
                                                     "known knife steps.",
                                                     {width * 1000, widthSigma * 1000, result.CalibImages}));
    }
    // 13. Readings.
    result.ShadowWidth = width;
    result.ShadowWidthSigma = widthSigma;
    result.KnifeSide = side;
    const double beta = mirror.RocMm * width / (f * R) * side;
    const double phi = std::sqrt(std::max(1.0, chi2));
    auto C = [&](int32_t i, int32_t j) { return inverse[size_t((i + 1) * U + (j + 1))]; };
    for (int32_t i = 0; i < n; ++i)
    {
        const bool on = active[size_t(i)];
        result.NodeReading.push_back(on ? item.KnifeMm + beta * slope(i) : kNaN);
        result.NodeSigma.push_back(on ? std::abs(beta) * std::sqrt(std::max(0.0, C(i, i))) * phi : kNaN);
    }
    for (const TCouderZone& zone : zones)
    {
        const double h = ZoneCentre(mirror, zone);
        const double F = std::clamp((h - rmin) / delta, 0.0, double(n - 1));
        const int32_t k = std::min(n - 2, int32_t(F));
        const double t = F - k;
        if ((active[size_t(k)] || t >= 1) && (active[size_t(k + 1)] || t <= 0))
        {
            result.ZoneReading.push_back(item.KnifeMm + beta * ((1 - t) * slope(k) + t * slope(k + 1)));
            result.ZoneSigma.push_back(std::abs(beta) *
                                       std::sqrt(std::max(0.0, (1 - t) * (1 - t) * C(k, k) + t * t * C(k + 1, k + 1) +
                                                                   2 * t * (1 - t) * C(k, k + 1))) *
                                       phi);
            result.ZoneNote.push_back(platform::Format("nodes %d-%d", {k + 1, k + 2}));
            ++result.ZonesInRange;
        }
        else
        {
            result.ZoneReading.push_back(kNaN);
            result.ZoneSigma.push_back(kNaN);
            result.ZoneNote.push_back("shadow saturated (outside the linear range of the knife)");
        }
    }
    {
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
                const double extra = (result.ZoneReading[z] - mean) * widthSigma / width;
                result.ZoneSigma[z] = std::sqrt(result.ZoneSigma[z] * result.ZoneSigma[z] + extra * extra);
            }
    }
    double ss = 0;
    int32_t sn = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
    {
        const TStoredPixel& px = pixels[i];
        result.Map[px.Y][px.X] = (px.W - coef[0]) * width * 1000;
        if (std::isfinite(residual[i]) && std::abs(residual[i]) <= clip)
        {
            const double d = px.W - model(px, coef);
            ss += d * d;
            ++sn;
        }
    }
    result.ResidualRms = sn > 0 ? std::sqrt(ss / sn) * width * 1000 : kNaN;
    // 14. Notes.
    AddSingleNote(result.Notes,
                  platform::Format("Pixels in the linear range of the knife: %.0f %% of the pupil, profile "
                                   "nodes %d of %d; fit residual %.2f um RMS (transverse ray position).",
                                   {100 * result.LinearFraction, activeCount, n, result.ResidualRms}));
    if (result.LitFromKnifeOut)
        AddSingleNote(result.Notes, platform::Format("Fully lit level: smooth model (%d terms) of %d frame(s) with the "
                                                     "knife out of the beam.",
                                                     {lit.Terms, result.LitFrames}));
    else
        AddSingleNote(
            result.Notes,
            platform::Format("Fully lit level: smooth model (%d terms) of the lit pixels of %d image(s), "
                             "covering %.0f %% of the pupil (a frame with the knife out of the beam is better).",
                             {lit.Terms, result.LitFrames, 100 * lit.Coverage}));
    if (result.Bin > 1)
        AddSingleNote(result.Notes, platform::Format("Image binned %dx%d.", {result.Bin, result.Bin}));
    const int32_t zoneCount = int32_t(zones.size());
    if (result.ZonesInRange < zoneCount)
        AddSingleNote(result.Notes, platform::Format("%d of %d zones outside the linear range of the knife - move the "
                                                     "knife, use a wider slit (shadow width) or evaluate the series.",
                                                     {zoneCount - result.ZonesInRange, zoneCount}));
    // 15. Verdict.
    result.Valid = result.ZonesInRange >= 2;
    if (!result.Valid)
        result.Error = "Fewer than 2 zones in the linear range of the knife.";
}

void EvaluateSingleFoucaultgram(TSingleImageResult& result, TFoucaultImageItems& items, int32_t index,
                                const TFoucaultMirror& mirror, const TCouderZones& zones,
                                const TImageSeriesOptions& options)
{
    EvaluateSingleFoucaultgram(result, items, index, mirror, zones, options, TOrvoCalibMasters{});
}

} // namespace foucault
