#include "foucault/engine/FoucaultSeries.h"

#include "interferogram/engine/IFPupil.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"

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

double MedianOf(TDoubleVector values)
{
    return MedianInPlace(values, int32_t(values.size()));
}

int32_t RoundInt(double v)
{
    return int32_t(platform::Round(v));
}

struct TGeometry
{
    double Xc = 0, Yc = 0, Rpx = 0, R = 0;
    double Alpha = 0, Beta = 0;

    double Rho(int32_t x, int32_t y) const { return std::hypot(x - Xc, y - Yc) / Rpx * R; }
    double Theta(int32_t x, int32_t y) const { return std::atan2(-(y - Yc), x - Xc); }
};

TGeometry GeometryOf(const TPupil& pupil, const TFoucaultMirror& mirror, const TImageSeriesOptions& options)
{
    TGeometry g;
    g.Xc = pupil.X;
    g.Yc = pupil.Y;
    g.Rpx = pupil.R;
    g.R = mirror.DiameterMm / 2;
    g.Alpha = options.AxisDeg * std::numbers::pi / 180;
    g.Beta = std::clamp(options.HalfAngleDeg, 3.0, 85.0) * std::numbers::pi / 180;
    return g;
}

// Which window a pixel of direction theta belongs to: 1 right, -1 left, 0 none.
int32_t WindowSide(const TGeometry& g, double theta)
{
    if (AngleDistance(theta, g.Alpha) <= g.Beta)
        return 1;
    if (AngleDistance(theta, g.Alpha + std::numbers::pi) <= g.Beta)
        return -1;
    return 0;
}

struct TBox
{
    int32_t X0, X1, Y0, Y1;
};

TBox ScanBox(const TGeometry& g, int32_t w, int32_t h)
{
    return {std::max(0, int32_t(std::floor(g.Xc - g.Rpx - 1))), std::min(w - 1, int32_t(std::ceil(g.Xc + g.Rpx + 1))),
            std::max(0, int32_t(std::floor(g.Yc - g.Rpx - 1))), std::min(h - 1, int32_t(std::ceil(g.Yc + g.Rpx + 1)))};
}

double Clamp(double v, double lo, double hi)
{
    return std::min(hi, std::max(lo, v));
}

// Mean of (image - background) over the listed pixels.
double WindowMean(const TDoubleImage& img, const TImageBackground& bg, const std::vector<int32_t>& pixels,
                  int32_t count, int32_t w)
{
    double sum = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t x = pixels[size_t(i)] % w, y = pixels[size_t(i)] / w;
        sum += img[y][x] - BackgroundAt(bg, x, y);
    }
    return count > 0 ? sum / count : kNaN;
}

void AddSeriesNote(std::string& notes, const std::string& line)
{
    if (!notes.empty())
        notes += "\r\n";
    notes += line;
}

} // namespace

void ZoneWindowLimits(const TFoucaultMirror& mirror, const TCouderZones& zones, const TImageSeriesOptions& options,
                      double pupilRadiusPx, TDoubleVector& a, TDoubleVector& b)
{
    const double R = mirror.DiameterMm / 2;
    a.assign(zones.size(), 0.0);
    b.assign(zones.size(), 0.0);
    for (size_t k = 0; k < zones.size(); ++k)
    {
        a[k] = zones[k].InnerMm;
        b[k] = zones[k].OuterMm;
        if (options.BandRel > 0)
        {
            const double c = ZoneCentre(mirror, zones[k]);
            const double w = std::max(options.BandRel * R, R / pupilRadiusPx);
            a[k] = std::max(zones[k].InnerMm, c - w);
            b[k] = std::min(zones[k].OuterMm, c + w);
        }
    }
}

namespace
{

// The window pixels of every zone and, when `rings` is not empty, of every profile ring (ring k
// of nb covers 0.2 R + k 0.78 R / nb), in one pass over the pupil's bounding box.
void BuildWindowLists(int32_t width, int32_t height, const TGeometry& g, const TDoubleVector& a, const TDoubleVector& b,
                      std::vector<TZonePixels>& windows, std::vector<TZonePixels>& rings)
{
    const int32_t nb = int32_t(rings.size());
    const TBox box = ScanBox(g, width, height);
    for (int32_t y = box.Y0; y <= box.Y1; ++y)
        for (int32_t x = box.X0; x <= box.X1; ++x)
        {
            const double rho = g.Rho(x, y);
            if (rho > g.R)
                continue;
            const int32_t side = WindowSide(g, g.Theta(x, y));
            if (side == 0)
                continue;
            const int32_t index = x + y * width;
            auto add = [&](TZonePixels& list)
            {
                side > 0 ? AppendPixelIndex(list.Right, list.RightCount, index)
                         : AppendPixelIndex(list.Left, list.LeftCount, index);
            };
            if (nb > 0)
            {
                const int32_t ring = int32_t(std::floor((rho / g.R - 0.2) / 0.78 * nb));
                if (ring >= 0 && ring < nb)
                    add(rings[size_t(ring)]);
            }
            for (size_t k = 0; k < windows.size(); ++k)
                if (a[k] <= rho && rho < b[k])
                {
                    add(windows[k]);
                    break;
                }
        }
}

} // namespace

std::vector<TZonePixels> ZoneWindowPixels(int32_t width, int32_t height, const TPupil& pupil,
                                          const TFoucaultMirror& mirror, const TCouderZones& zones,
                                          const TImageSeriesOptions& options)
{
    std::vector<TZonePixels> out(zones.size()), noRings;
    if (!(pupil.R > 0) || width <= 0 || height <= 0)
        return out;
    TDoubleVector a, b;
    ZoneWindowLimits(mirror, zones, options, pupil.R, a, b);
    BuildWindowLists(width, height, GeometryOf(pupil, mirror, options), a, b, out, noRings);
    return out;
}

double Correlation(const TDoubleVector& xs, const TDoubleVector& ys, bool& defined)
{
    defined = false;
    const size_t n = std::min(xs.size(), ys.size());
    if (n == 0)
        return 0;
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i)
    {
        mx += xs[i];
        my += ys[i];
    }
    mx /= double(n);
    my /= double(n);
    double sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i)
    {
        sxx += (xs[i] - mx) * (xs[i] - mx);
        syy += (ys[i] - my) * (ys[i] - my);
        sxy += (xs[i] - mx) * (ys[i] - my);
    }
    if (!(sxx > 0 && syy > 0))
        return 0;
    defined = true;
    return sxy / std::sqrt(sxx * syy);
}

void EvaluateFoucaultSeries(TImageSeriesResult& result, TFoucaultImageItems& items, const TFoucaultMirror& mirror,
                            const TCouderZones& zones, const TImageSeriesOptions& options,
                            const TOrvoCalibMasters& masters)
{
    result = TImageSeriesResult{};
    // 1. Preparation.
    for (TFoucaultImageItem& item : items)
        if (item.Enabled && !item.Prepared)
        {
            std::string error;
            PrepareFoucaultImage(error, item, options.Channel, masters);
            if (!error.empty())
            {
                result.Error = error;
                return;
            }
        }
    // 2. One channel for the whole series.
    if (options.Channel == TOrvoChannel::ocAuto)
    {
        const TOrvoChannel order[] = {TOrvoChannel::ocLuminance, TOrvoChannel::ocRed, TOrvoChannel::ocGreen,
                                      TOrvoChannel::ocBlue};
        int32_t counts[4] = {0, 0, 0, 0};
        for (const TFoucaultImageItem& item : items)
            if (item.Enabled && item.Prepared)
                for (int c = 0; c < 4; ++c)
                    counts[c] += item.ChannelUsed == order[c] ? 1 : 0;
        int best = 0;
        for (int c = 1; c < 4; ++c)
            if (counts[c] > counts[best])
                best = c;
        if (best > 0)
            for (TFoucaultImageItem& item : items)
                if (item.Enabled && item.Prepared && item.ChannelUsed != order[best])
                {
                    std::string error;
                    PrepareFoucaultImage(error, item, order[best], masters);
                    if (!error.empty())
                    {
                        result.Error = error;
                        return;
                    }
                }
    }
    // 3. Enough images.
    std::vector<int32_t> used;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].Enabled && items[i].Prepared)
            used.push_back(int32_t(i));
    if (used.size() < 3)
    {
        result.Error = "At least 3 images (knife positions) are needed.";
        return;
    }
    // 4. One size.
    TDoubleImage M;
    MaxImageOfSeries(M, items);
    const int32_t W = M.Width(), H = M.Height();
    for (int32_t i : used)
        if (items[size_t(i)].Data.Width() != W || items[size_t(i)].Data.Height() != H)
        {
            result.Error = "All images of the series must have the same size (" +
                           platform::ExtractFileName(items[size_t(i)].FileName) + ").";
            return;
        }
    // 5. Pupil.
    result.Bin = SeriesBinFactor(items);
    TPupil pupil;
    if (options.Pupil.Valid)
        pupil = PupilToBinned(options.Pupil, result.Bin);
    else
    {
        pupil = BrightDiscPupil(M);
        result.PupilAuto = true;
    }
    if (!PupilUsable(pupil))
    {
        result.Error = "The pupil was not found - enter it by hand.";
        return;
    }
    result.Pupil = PupilFromBinned(pupil, result.Bin);
    const TGeometry g = GeometryOf(pupil, mirror, options);
    const size_t Z = zones.size();

    // 6 - 8. Window pixels and profile rings in one pass.
    TDoubleVector za, zb;
    ZoneWindowLimits(mirror, zones, options, pupil.R, za, zb);
    const int32_t nb = std::clamp(RoundInt(0.78 * pupil.R * 0.5), 4, 40);
    std::vector<TZonePixels> windows(Z), rings(static_cast<size_t>(nb));
    BuildWindowLists(W, H, g, za, zb, windows, rings);
    // 9. Images in knife order (a stable insertion sort).
    for (size_t i = 1; i < used.size(); ++i)
    {
        const int32_t v = used[i];
        size_t j = i;
        while (j > 0 && items[size_t(used[j - 1])].KnifeMm > items[size_t(v)].KnifeMm)
        {
            used[j] = used[j - 1];
            --j;
        }
        used[j] = v;
    }
    const size_t N = used.size();
    for (int32_t i : used)
    {
        result.KnifeMm.push_back(items[size_t(i)].KnifeMm);
        result.ImageIndex.push_back(i);
    }
    result.Zones.resize(Z);
    for (TZoneImageData& z : result.Zones)
    {
        z.Contrast.assign(N, kNaN);
        z.ContrastSigma.assign(N, kNaN);
        z.Null = z.NullSigma = kNaN;
    }
    auto image = [&](size_t j) -> const TDoubleImage& { return items[size_t(used[j])].Data; };

    // 10. Backgrounds and image statistics.
    std::vector<TImageBackground> bgs(N);
    TDoubleVector gains, levels, noises, grads;
    for (size_t j = 0; j < N; ++j)
    {
        FitImageBackground(image(j), pupil, bgs[j]);
        result.StripeImages += bgs[j].StripesRemoved ? 1 : 0;
        if (std::isfinite(bgs[j].Gain))
            gains.push_back(bgs[j].Gain);
        levels.push_back(bgs[j].Level);
        if (std::isfinite(bgs[j].Noise))
            noises.push_back(bgs[j].Noise);
    }
    const double gain = MedianOf(gains);
    result.Background = MedianOf(levels);
    {
        // Every sample inside 0.7 r is taken: a cap estimated from the disc area could drop the
        // last samples in scan order and bias the median.
        TDoubleVector samples;
        const double r7 = 0.7 * pupil.R;
        const int32_t y0 = std::max(0, int32_t(std::floor(g.Yc - r7))),
                      y1 = std::min(H - 1, int32_t(std::ceil(g.Yc + r7)));
        const int32_t x0 = std::max(0, int32_t(std::floor(g.Xc - r7))),
                      x1 = std::min(W - 1, int32_t(std::ceil(g.Xc + r7)));
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x)
            {
                const double dx = x - g.Xc, dy = y - g.Yc;
                if (dx * dx + dy * dy < r7 * r7 && std::isfinite(M[y][x]))
                    samples.push_back(M[y][x]);
            }
        result.Signal = MedianOf(std::move(samples)) - result.Background;
    }
    if (result.Signal > 0)
    {
        for (const TImageBackground& bg : bgs)
            grads.push_back(2 * pupil.R * std::hypot(bg.GradX, bg.GradY));
        result.Gradient = MedianOf(grads) / result.Signal;
        const double m = MedianOf(noises);
        result.Noise = noises.empty()
                           ? kNaN
                           : std::sqrt(m * m + (std::isfinite(gain) ? gain * result.Signal : 0.0)) / result.Signal;
    }
    else
        result.Gradient = result.Noise = kNaN;

    // 11. Contrasts.
    auto windowVariance = [&](size_t j, double m)
    {
        const double noise = bgs[j].Noise;
        if (std::isnan(noise))
            return kNaN;
        return noise * noise + (std::isfinite(gain) ? gain * std::max(0.0, m) : 0.0);
    };
    std::vector<bool> stopped(Z, false);
    for (size_t k = 0; k < Z; ++k)
    {
        const TZonePixels& w = windows[k];
        if (w.LeftCount < 3 || w.RightCount < 3)
        {
            result.Zones[k].Status = "too few pixels in the zone windows";
            stopped[k] = true;
            continue;
        }
        for (size_t j = 0; j < N; ++j)
        {
            const double il = WindowMean(image(j), bgs[j], w.Left, w.LeftCount, W);
            const double ir = WindowMean(image(j), bgs[j], w.Right, w.RightCount, W);
            const double s = il + ir;
            const double varL = windowVariance(j, il) / w.LeftCount, varR = windowVariance(j, ir) / w.RightCount;
            if (std::isnan(varL) || std::isnan(varR))
            {
                if (s > 1e-6)
                    result.Zones[k].Contrast[j] = Clamp((ir - il) / s, -1, 1);
            }
            else if (s > std::max(1e-6, 3 * std::sqrt(varL + varR)))
            {
                result.Zones[k].Contrast[j] = Clamp((ir - il) / s, -1, 1);
                result.Zones[k].ContrastSigma[j] = 2 / (s * s) * std::sqrt(il * il * varR + ir * ir * varL);
            }
        }
    }
    // 12. Sign of the contrast against the knife reading.
    {
        double sum = 0;
        for (size_t k = 0; k < Z; ++k)
        {
            TDoubleVector xs, ys;
            for (size_t j = 0; j < N; ++j)
                if (std::isfinite(result.Zones[k].Contrast[j]))
                {
                    xs.push_back(result.KnifeMm[j]);
                    ys.push_back(result.Zones[k].Contrast[j]);
                }
            if (xs.size() < 3)
                continue;
            bool defined = false;
            const double r = Correlation(xs, ys, defined);
            if (defined)
                sum += r;
        }
        result.Sign = sum < 0 ? -1 : 1;
    }
    // 13. Lateral knife position of each image from the profile rings.
    TDoubleVector estimates(N, kNaN);
    {
        std::vector<TDoubleVector> mL(static_cast<size_t>(nb)), mR(static_cast<size_t>(nb));
        TDoubleVector levelL(static_cast<size_t>(nb), kNaN), levelR(static_cast<size_t>(nb), kNaN);
        std::vector<bool> usable(static_cast<size_t>(nb), false);
        for (int32_t q = 0; q < nb; ++q)
        {
            const TZonePixels& r = rings[size_t(q)];
            if (r.LeftCount < 3 || r.RightCount < 3)
                continue;
            usable[size_t(q)] = true;
            double maxL = 0, maxR = 0, dmin = 0, dmax = 0;
            for (size_t j = 0; j < N; ++j)
            {
                const double l = WindowMean(image(j), bgs[j], r.Left, r.LeftCount, W);
                const double rr = WindowMean(image(j), bgs[j], r.Right, r.RightCount, W);
                mL[size_t(q)].push_back(l);
                mR[size_t(q)].push_back(rr);
                maxL = std::max(maxL, l);
                maxR = std::max(maxR, rr);
                if (l + rr > 1e-9)
                {
                    const double d = (rr - l) / (l + rr);
                    dmin = std::min(dmin, d);
                    dmax = std::max(dmax, d);
                }
            }
            if (dmin <= -0.95 && maxL > 0)
                levelL[size_t(q)] = maxL;
            if (dmax >= 0.95 && maxR > 0)
                levelR[size_t(q)] = maxR;
        }
        TDoubleVector ratios;
        for (int32_t q = 0; q < nb; ++q)
            if (std::isfinite(levelL[size_t(q)]) && std::isfinite(levelR[size_t(q)]))
                ratios.push_back(levelR[size_t(q)] / levelL[size_t(q)]);
        if (!ratios.empty())
        {
            const double ratio = MedianOf(ratios);
            for (int32_t q = 0; q < nb; ++q)
            {
                if (std::isfinite(levelR[size_t(q)]) && !std::isfinite(levelL[size_t(q)]))
                    levelL[size_t(q)] = levelR[size_t(q)] / ratio;
                else if (std::isfinite(levelL[size_t(q)]) && !std::isfinite(levelR[size_t(q)]))
                    levelR[size_t(q)] = levelL[size_t(q)] * ratio;
            }
        }
        for (size_t j = 0; j < N; ++j)
        {
            TDoubleVector values;
            for (int32_t q = 0; q < nb; ++q)
            {
                if (!usable[size_t(q)] || !std::isfinite(levelL[size_t(q)]) || !std::isfinite(levelR[size_t(q)]))
                    continue;
                const double fl = mL[size_t(q)][j] / levelL[size_t(q)], fr = mR[size_t(q)][j] / levelR[size_t(q)];
                if (!(fl >= 0.08 && fl <= 0.92 && fr >= 0.08 && fr <= 0.92))
                    continue;
                values.push_back(0.5 * (InverseErfFixed(2 * fr - 1) + InverseErfFixed(2 * fl - 1)));
            }
            if (values.size() >= 2)
                estimates[j] = Clamp(MedianOf(std::move(values)), -2, 2);
        }
        TDoubleVector finite;
        for (double e : estimates)
            if (std::isfinite(e))
                finite.push_back(e);
        result.LateralCount = int32_t(finite.size());
        result.Lateral.assign(N, 0.0);
        if (result.LateralCount >= 2 && !options.NoLateralCorrection)
        {
            const double fill = MedianOf(finite);
            for (size_t j = 0; j < N; ++j)
                result.Lateral[j] = std::isfinite(estimates[j]) ? estimates[j] : fill;
        }
        result.ShadowWidth = result.LateralScatter = kNaN;
    }
    // 14. Nulls.
    TDoubleVector widthSamples;
    for (size_t k = 0; k < Z; ++k)
    {
        if (stopped[k])
            continue;
        TZoneImageData& zd = result.Zones[k];
        std::vector<size_t> list;
        for (size_t j = 0; j < N; ++j)
            if (std::isfinite(zd.Contrast[j]))
                list.push_back(j);
        const size_t n = list.size();
        if (n < 2)
        {
            zd.Status = "too few images with light in the windows";
            continue;
        }
        TDoubleVector d(n), sig(n), sc(n), kn(n), lat(n);
        for (size_t i = 0; i < n; ++i)
        {
            d[i] = zd.Contrast[list[i]];
            const double cs = zd.ContrastSigma[list[i]];
            sig[i] = std::isnan(cs) ? 0.01 : std::max(cs, 1e-4);
            sc[i] = result.Sign * d[i] / sig[i];
            kn[i] = result.KnifeMm[list[i]];
            lat[i] = result.Lateral[list[i]];
        }
        int64_t G = -1;
        double best = -INFINITY;
        for (size_t split = 0; split + 1 < n; ++split)
        {
            if (!(kn[split + 1] > kn[split]))
                continue;
            double score = 0;
            for (size_t i = 0; i < n; ++i)
                score += (i > split ? 1 : -1) * Clamp(sc[i], -4, 4);
            if (score > best)
            {
                best = score;
                G = int64_t(split);
            }
        }
        if (G < 0)
        {
            zd.Status = "no null in the knife range";
            continue;
        }
        const size_t g0 = size_t(G);
        double lo = INFINITY, hi = -INFINITY;
        for (size_t i = 0; i <= g0; ++i)
            lo = std::min(lo, sc[i]);
        for (size_t i = g0 + 1; i < n; ++i)
            hi = std::max(hi, sc[i]);
        if (!(lo <= -2 && hi >= 2))
        {
            zd.Status = lo > 0 || hi < 0 ? "no null in the knife range" : "null not significant (noise)";
            continue;
        }
        size_t I = g0, J = g0 + 1;
        while (I > 0 && int64_t(I) > G - 3 && std::abs(d[I - 1]) < 0.95)
            --I;
        while (J < n - 1 && int64_t(J) < G + 4 && std::abs(d[J + 1]) < 0.95)
            ++J;
        TDoubleVector u(n, kNaN), w(n, 0.0);
        double sw = 0, swz = 0, swu = 0;
        for (size_t i = I; i <= J; ++i)
        {
            u[i] = InverseKnifeContrast(Clamp(d[i], -0.98, 0.98), lat[i]);
            const double slope = (KnifeContrast(u[i] + 1e-4, lat[i]) - KnifeContrast(u[i] - 1e-4, lat[i])) / 2e-4;
            const double e = sig[i] / std::max(0.001, slope);
            w[i] = 1 / (e * e);
            sw += w[i];
            swz += w[i] * kn[i];
            swu += w[i] * u[i];
        }
        const double zbar = swz / sw, ubar = swu / sw;
        double szz = 0, szu = 0;
        for (size_t i = I; i <= J; ++i)
        {
            szz += w[i] * (kn[i] - zbar) * (kn[i] - zbar);
            szu += w[i] * (kn[i] - zbar) * (u[i] - ubar);
        }
        if (!(szz > 0) || !(std::abs(szu) >= 1e-300))
            continue;
        const double b = szu / szz, a = ubar - b * zbar;
        double z0 = -a / b;
        double chi2 = 0;
        for (size_t i = I; i <= J; ++i)
            chi2 += w[i] * (u[i] - a - b * kn[i]) * (u[i] - a - b * kn[i]);
        if (!(b * result.Sign > 0 && kn[I] <= z0 && z0 <= kn[J]))
        {
            z0 = kn[g0] + (kn[g0 + 1] - kn[g0]) * u[g0] / (u[g0] - u[g0 + 1]);
            if (!std::isfinite(z0) || z0 < kn[g0] || z0 > kn[g0 + 1])
                z0 = (kn[g0] + kn[g0 + 1]) / 2;
        }
        const int32_t nfit = int32_t(J - I + 1);
        zd.Null = z0;
        zd.NullSigma = std::sqrt(1 / sw + (z0 - zbar) * (z0 - zbar) / szz) / std::abs(b);
        if (nfit >= 3)
            zd.NullSigma *= std::sqrt(std::max(1.0, chi2 / (nfit - 2)));
        if (std::abs(b) > 1e-9)
        {
            const double f = mirror.Source == TFoucaultSource::fsFixed ? 1 : 2;
            widthSamples.push_back(f * ZoneCentre(mirror, zones[k]) / (mirror.RocMm * std::abs(b)));
        }
        double sumSigma = 0;
        int32_t finiteSigma = 0;
        for (size_t i = I; i <= J; ++i)
            if (std::isfinite(zd.ContrastSigma[list[i]]))
            {
                sumSigma += zd.ContrastSigma[list[i]];
                ++finiteSigma;
            }
        zd.Status = finiteSigma > 0 ? platform::Format("%d points, sigma d %.3f", {nfit, sumSigma / finiteSigma})
                                    : platform::Format("%d points", {nfit});
        ++result.NullCount;
    }
    // 15. Window-width correction.
    if (!options.NoWidthCorrection && result.NullCount >= 2)
    {
        TDoubleVector n0(Z), corr(Z, 0.0), t(Z);
        int32_t finite = 0;
        for (size_t k = 0; k < Z; ++k)
        {
            n0[k] = result.Zones[k].Null;
            const double c = ZoneCentre(mirror, zones[k]) / g.R;
            t[k] = c * c;
            finite += std::isfinite(n0[k]) ? 1 : 0;
        }
        const bool parabola = finite >= 4;
        bool solved = true;
        for (int pass = 0; pass < 2 && solved; ++pass)
        {
            double A[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, B[3] = {0, 0, 0}, X[3];
            for (size_t k = 0; k < Z; ++k)
                if (std::isfinite(n0[k]))
                {
                    const double f[3] = {1, t[k], t[k] * t[k]};
                    for (int p = 0; p < 3; ++p)
                    {
                        for (int q = 0; q < 3; ++q)
                            A[p * 3 + q] += f[p] * f[q];
                        B[p] += f[p] * (n0[k] - corr[k]);
                    }
                }
            if (!parabola)
            {
                A[2] = A[5] = A[6] = A[7] = 0;
                A[8] = 1;
                B[2] = 0;
            }
            if (!interferogram::Solve3x3(A, B, X))
            {
                solved = false;
                break;
            }
            auto curve = [&](double tt) { return X[0] + X[1] * tt + X[2] * tt * tt; };
            for (size_t k = 0; k < Z; ++k)
            {
                if (!std::isfinite(n0[k]))
                    continue;
                const double v = curve(t[k]);
                double sg = 0, sgq = 0;
                for (const std::vector<int32_t>* list : {&windows[k].Left, &windows[k].Right})
                {
                    const int32_t count = list == &windows[k].Left ? windows[k].LeftCount : windows[k].RightCount;
                    for (int32_t i = 0; i < count; ++i)
                    {
                        const int32_t x = (*list)[size_t(i)] % W, y = (*list)[size_t(i)] / W;
                        const double rho = g.Rho(x, y);
                        const double gamma = rho * std::abs(std::cos(g.Theta(x, y) - g.Alpha));
                        sg += gamma;
                        sgq += gamma * (curve((rho / g.R) * (rho / g.R)) - v);
                    }
                }
                if (sg > 0)
                    corr[k] = sgq / sg;
            }
        }
        if (solved)
        {
            for (size_t k = 0; k < Z; ++k)
                if (std::isfinite(n0[k]))
                {
                    result.Zones[k].Null = n0[k] - corr[k];
                    result.MaxWidthCorrection = std::max(result.MaxWidthCorrection, std::abs(corr[k]));
                }
        }
    }
    // 16. Shadow width and the scatter of the lateral position.
    if (!widthSamples.empty())
        result.ShadowWidth = MedianOf(widthSamples);
    if (result.LateralCount >= 2 && std::isfinite(result.ShadowWidth))
    {
        double mean = 0;
        int32_t ne = 0;
        for (double e : estimates)
            if (std::isfinite(e))
            {
                mean += e;
                ++ne;
            }
        mean /= ne;
        double ss = 0;
        for (double e : estimates)
            if (std::isfinite(e))
                ss += (e - mean) * (e - mean);
        result.LateralScatter = std::sqrt(ss / std::max(1, ne - 1)) * result.ShadowWidth * 1000;
    }
    // 17. Notes.
    const int32_t images = int32_t(N), zoneCount = int32_t(Z);
    if (result.MaxWidthCorrection > 0.0005)
        AddSeriesNote(result.Notes,
                      platform::Format("Nulls corrected for the radial width of the windows (up to %.4f mm).",
                                       {result.MaxWidthCorrection}));
    if (std::isfinite(result.LateralScatter))
        AddSeriesNote(
            result.Notes,
            platform::Format("Lateral knife position: scatter %.1f um RMS (shadow width %.0f um, estimated in "
                             "%d of %d images) - %s.",
                             {result.LateralScatter, result.ShadowWidth * 1000, result.LateralCount, images,
                              options.NoLateralCorrection ? "not corrected" : "corrected"}));
    if (result.Bin > 1)
        AddSeriesNote(result.Notes,
                      platform::Format("Images binned %dx%d (larger side above %d px) - less noise, faster.",
                                       {result.Bin, result.Bin, 1600}));
    if (std::isfinite(result.Noise) && result.Noise > 0)
    {
        std::string line = platform::Format("Pixel noise %.1f %% of the pupil signal (SNR %.0f per pixel)",
                                            {100 * result.Noise, 1 / result.Noise});
        if (result.Noise > 0.2)
            line += " - very noisy images: average more frames or bin";
        else if (result.Noise > 0.05)
            line += " - noisy images";
        AddSeriesNote(result.Notes, line + ".");
    }
    if (result.Signal > 0 && result.Background > 0.3 * result.Signal)
        AddSeriesNote(result.Notes,
                      platform::Format("Low contrast: background (stray light) %.0f %% of the pupil signal - "
                                       "subtracted from the ring around the pupil.",
                                       {100 * result.Background / result.Signal}));
    if (std::isfinite(result.Gradient) && result.Gradient > 0.02)
        AddSeriesNote(result.Notes,
                      platform::Format("Background gradient %.0f %% of the signal over the pupil - removed "
                                       "(plane).",
                                       {100 * result.Gradient}));
    if (result.StripeImages > 0)
        AddSeriesNote(result.Notes, platform::Format("Column / row stripes of the camera removed in %d of %d images (a "
                                                     "dark frame removes them better).",
                                                     {result.StripeImages, images}));
    if (result.NullCount < zoneCount)
        AddSeriesNote(result.Notes, platform::Format("%d of %d zones without a null - extend the knife range or check "
                                                     "the noise.",
                                                     {zoneCount - result.NullCount, zoneCount}));
    // 18. Verdict.
    result.Valid = result.NullCount >= 2;
    if (!result.Valid)
        result.Error = "The null was found in fewer than 2 zones.";
}

void EvaluateFoucaultSeries(TImageSeriesResult& result, TFoucaultImageItems& items, const TFoucaultMirror& mirror,
                            const TCouderZones& zones, const TImageSeriesOptions& options)
{
    EvaluateFoucaultSeries(result, items, mirror, zones, options, TOrvoCalibMasters{});
}

} // namespace foucault
