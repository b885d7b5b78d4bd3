/*
 * Finds the illuminated mirror as one bright disc. The image is smoothed and its background
 * flattened, the medians of the dark and bright samples set the levels, and the largest region
 * above the middle level gives a first centre and radius. Rays from that centre then look for the
 * rim from the outside inwards, and a robust circle fit through their crossings replaces the
 * estimate, twice over. A stage with too few samples or points ends the search with a result that
 * is not Valid.
 */
#include "interferogram/engine/IFPupilDisc.h"

#include "framework/image/shared/OrvoImageTools.h"
#include "framework/image/shared/OrvoTypes.h"
#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/IFPupilRays.h"
#include "platform/classlib/FloatText.h"
#include "platform/os/LargeBlocks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace interferogram
{

using namespace pupilrays;

namespace
{

constexpr double kPi = std::numbers::pi;

} // namespace

double MedianInPlace(TDoubleVector& values, int32_t count)
{
    // A count beyond the array is cut to its size, because the sort below takes an inclusive last
    // index.
    count = std::min<int32_t>(count, int32_t(values.size()));
    if (count <= 0)
        return std::numeric_limits<double>::quiet_NaN();
    framework::SortDoubles(values, 0, count - 1);
    if (count % 2 == 1)
        return values[count / 2];
    return 0.5 * (values[count / 2 - 1] + values[count / 2]);
}

void BoxMeanReplicate(const TDoubleImage& img, int32_t r, TDoubleImage& res)
{
    framework::BoxMeanReplicate(img, r, res, EngineThreads());
}

void BoxBlur(const TDoubleImage& img, int32_t r, TDoubleImage& res)
{
    framework::BoxBlur(img, r, res, EngineThreads());
}

double BilinearSample(const TDoubleImage& img, double x, double y)
{
    return TSampler(img)(x, y);
}

double OtsuThreshold(const TDoubleImage& img)
{
    return framework::OtsuThreshold(img, EngineThreads());
}

void RemoveBackgroundTilt(TDoubleImage& img, double threshold)
{
    const int32_t w = img.Width(), h = img.Height();
    // The stride leaves about 200000 samples for the fit: 4000 x 3000 pixels give sqrt(60) = 7.7,
    // so every 8th row and column is read.
    const int32_t s = int32_t(std::max<int64_t>(1, platform::Round(std::sqrt(double(w) * h / 200000.0))));
    const double xc = (w - 1) / 2.0, yc = (h - 1) / 2.0;
    double a[9] = {}, b[3] = {};
    int64_t used = 0;
    for (int32_t y = 0; y < h; y += s)
        for (int32_t x = 0; x < w; x += s)
        {
            const double v = img[y][x];
            // Written as a negation so that a NaN sample is skipped too instead of spoiling the
            // sums.
            if (!(v < threshold))
                continue;
            const double f[3] = {1.0, x - xc, y - yc};
            for (int i = 0; i < 3; ++i)
            {
                for (int k = 0; k < 3; ++k)
                    a[i * 3 + k] += f[i] * f[k];
                b[i] += f[i] * v;
            }
            ++used;
        }
    double coef[3];
    // With under 100 dark samples or a singular system the image stays as it was.
    if (used < 100 || !Solve3x3(a, b, coef))
        return;
    // coef[0], the level, is fitted but not subtracted. Since x and y count from the image centre,
    // the value there does not change.
    ParallelRanges(size_t(h), 0, 64,
                   [&](size_t y0, size_t y1)
                   {
                       for (auto y = int32_t(y0); y < int32_t(y1); ++y)
                       {
                           double* row = img[y];
                           const double dy = coef[2] * (y - yc);
                           for (int32_t x = 0; x < w; ++x)
                               row[x] -= coef[1] * (x - xc) + dy;
                       }
                   });
}

namespace
{

// The rim crossing of ray k of 720 from (cx, cy) for the bright disc: the distance where the
// ray, walked inwards from the image border or 1.5 r0 + 10, first rises above `te`, then placed
// at the middle level of the edge; NaN when the ray has none.
double BrightDiscRayEdge(const TDoubleImage& s, double cx, double cy, double r0, double te, int32_t k)
{
    const int32_t w = s.Width(), h = s.Height();
    double c, sn;
    RimRayDirection(k, c, sn);
    double len = 1.5 * r0 + 10;
    // The ray is cut where it leaves the image, since samples beyond the border would only repeat
    // clamped values.
    if (std::fabs(c) > 1e-9)
        len = std::min(len, c > 0 ? (w - 1 - cx) / c : -cx / c);
    if (std::fabs(sn) > 1e-9)
        len = std::min(len, sn > 0 ? (h - 1 - cy) / sn : -cy / sn);
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    // A ray has to start in the dark. One that is still bright at its outer end, as where the
    // image border cuts the disc, shows no rim and gives no point.
    if (!(len >= 0.5 * r0) || RaySample(s, cx, cy, c, sn, len) > te)
        return kNone;
    double j = -1;
    for (double pos = len; pos > 0.4 * r0; pos -= 0.5)
    {
        const double d = RaySample(s, cx, cy, c, sn, pos);
        if (d > te)
        {
            const double out = RaySample(s, cx, cy, c, sn, pos + 0.5);
            // Linear interpolation between the two samples around the threshold: te = 10, d = 14
            // and out = 6 put the crossing at pos + 0.25.
            j = pos + 0.5 * (d - te) / std::max(d - out, 1e-12);
            break;
        }
    }
    if (j < 0)
        return kNone;
    // The level just inside the rim. The samples 6 and 10 pixels in give a slope over 4 pixels,
    // and 1.5 times their difference carries it the 6 pixels out to the rim: 100 then 96 give 90.
    // The outer level b is found the same way from the other side.
    double a = RaySample(s, cx, cy, c, sn, j - 6);
    if (j - 10 > 0.3 * r0)
        a += 1.5 * (a - RaySample(s, cx, cy, c, sn, j - 10));
    double b = RaySample(s, cx, cy, c, sn, j + 6);
    if (j + 10 < len)
        b += 1.5 * (b - RaySample(s, cx, cy, c, sn, j + 10));
    // The crossing at `te` depends on the global levels; the middle of the local levels follows
    // uneven illumination. Without a drop from inside to outside the first crossing stands.
    if (a > b)
    {
        const double mid = (a + b) / 2;
        for (double pos = std::min(j + 6, len); pos > j - 6; pos -= 0.25)
        {
            const double d = RaySample(s, cx, cy, c, sn, pos);
            if (d > mid)
            {
                const double out = RaySample(s, cx, cy, c, sn, pos + 0.25);
                j = pos + 0.25 * (d - mid) / std::max(d - out, 1e-12);
                break;
            }
        }
    }
    return j;
}

} // namespace

TIFPupil FindBrightDisc(const TDoubleImage& img)
{
    TIFPupil result;
    const int32_t w = img.Width(), h = img.Height();
    if (w < 16 || h < 16)
        return result;
    TDoubleImage s;
    BoxMeanReplicate(img, 2, s);
    // The threshold is taken anew for the second round, because removing the first tilt changes
    // which samples count as background.
    for (int k = 0; k < 2; ++k)
        RemoveBackgroundTilt(s, OtsuThreshold(s));
    const double t = OtsuThreshold(s);

    // The medians of the dark and of the bright samples do not depend on each other: side by side.
    // Each side has room for the whole image from the block cache of the sample planes, so it
    // neither grows by copies nor touches fresh pages.
    using TSamples = std::vector<double, platform::TLargeBlockAllocator<double>>;
    TSamples dark, bright;
    double md = 0, mb = 0;
    const auto sideMedian = [&](TSamples& side, bool above, double& median)
    {
        side.reserve(s.Size());
        for (double v : s.Values())
            if (above ? v > t : v <= t)
                side.push_back(v);
        median = SelectMedian(side.data(), side.data() + side.size());
    };
    RunSideBySide([&] { sideMedian(dark, false, md); }, [&] { sideMedian(bright, true, mb); });
    if (dark.size() < 16 || bright.size() < 50)
        return result;
    if (!(md < mb))
        return result;
    const std::vector<int32_t> region = LargestRegionAbove(s, (md + mb) / 2);
    if (region.size() < 50)
        return result;
    double cx = 0, cy = 0;
    for (int32_t p : region)
    {
        cx += p % w;
        cy += p / w;
    }
    cx /= double(region.size());
    cy /= double(region.size());
    // The radius of a circle with the region's area: 31416 pixels give 100. Pixels missing from
    // the region make it too small, which the ray passes can correct.
    double r0 = std::sqrt(double(region.size()) / kPi);
    // A quarter of the way up from the dark level: medians of 20 and 100 give 40.
    const double te = md + 0.25 * (mb - md);

    TDoubleVector xs, ys;
    std::vector<double> edge(kRimRays);
    // The second pass casts its rays from the fitted centre, and its search limits follow the
    // fitted radius.
    for (int pass = 0; pass < 2; ++pass)
    {
        // The rays are independent: their crossings are found on the engine's threads and
        // gathered in the order of the rays.
        ParallelRanges(edge.size(), 0, 90,
                       [&](size_t k0, size_t k1)
                       {
                           for (size_t k = k0; k < k1; ++k)
                               edge[k] = BrightDiscRayEdge(s, cx, cy, r0, te, int32_t(k));
                       });
        RimRayPoints(edge, cx, cy, xs, ys);
        double fx, fy, fr;
        // A fit outside half to double the previous radius is refused. The result is still empty
        // here, so a failed second pass does not hand out the circle of the first.
        if (xs.size() < 90 || !RobustCircleFit(xs, ys, fx, fy, fr) || !(fr >= 0.5 * r0 && fr <= 2 * r0))
            return result;
        cx = fx;
        cy = fy;
        r0 = fr;
    }
    result.CX = cx;
    result.CY = cy;
    result.R = r0;
    result.Valid = r0 > 5;
    return result;
}

} // namespace interferogram
