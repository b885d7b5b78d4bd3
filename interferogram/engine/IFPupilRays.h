#pragma once
// The ray walks and regions that the steps of the pupil detection share: plausibility and
// rounding of circle numbers, the bilinear sampler of the ray walks, the largest bright region
// and the selection median. Pure functions on the caller's thread; images are [row][column],
// x = column, y = row.

#include "framework/image/shared/DoublePair.h"
#include "interferogram/model/IFModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace interferogram::pupilrays
{

// A circle whose numbers the ray walks can step through: finite, with a radius and centre within
// ten million pixels (beyond that a step of a quarter pixel would not move a position).
inline bool PlausibleCircle(double cx, double cy, double r)
{
    return std::isfinite(cx) && std::isfinite(cy) && r > 0 && r < 1e7 && std::fabs(cx) < 1e7 && std::fabs(cy) < 1e7;
}

// std::nearbyint in the default rounding mode (to nearest, ties to even), without its call:
// adding and removing 2^52 leaves the integer part. Larger magnitudes are whole already.
inline double NearestEven(double v)
{
    constexpr double kShift = 4503599627370496.0; // 2^52
    if (!(std::fabs(v) < kShift))
        return v;
    return v >= 0 ? (v + kShift) - kShift : -((-v + kShift) - kShift);
}

// The integer nearest below v, clamped to lo..hi (NaN gives lo).
inline int32_t ClampedFloor(double v, int32_t lo, int32_t hi)
{
    return v > lo ? int32_t(std::min(std::floor(v), double(hi))) : lo;
}

inline bool Inside(const TDoubleImage& img, double x, double y)
{
    return x >= 0 && y >= 0 && x <= img.Width() - 1 && y <= img.Height() - 1;
}

using framework::Load2;
using framework::Store2;
using framework::TDouble2;

// BilinearSample with the image's numbers fetched once: the ray walks read millions of samples,
// and a call per sample that looks up the row pointers twice cost a fifth of the detection.
class TSampler
{
public:
    explicit TSampler(const TDoubleImage& img)
        : data_(img.Data()), w_(img.Width()), h_(img.Height()), xMax_(w_ - 1.000001), yMax_(h_ - 1.000001)
    {
    }
    double operator()(double x, double y) const
    {
        if (w_ == 0 || h_ == 0)
            return 0;
        // Written so that a NaN position reads the first pixel instead of indexing anywhere.
        x = x > 0 ? std::min(x, xMax_) : 0.0;
        y = y > 0 ? std::min(y, yMax_) : 0.0;
        if (x < 0)
            x = 0; // images of one column or row
        if (y < 0)
            y = 0;
        const int32_t x0 = int32_t(x), y0 = int32_t(y);
        const int32_t x1 = std::min(x0 + 1, w_ - 1), y1 = std::min(y0 + 1, h_ - 1);
        const double fx = x - x0, fy = y - y0;
        const double* r0 = data_ + size_t(y0) * size_t(w_);
        const double* r1 = data_ + size_t(y1) * size_t(w_);
        const double top = r0[x0] + fx * (r0[x1] - r0[x0]);
        const double bottom = r1[x0] + fx * (r1[x1] - r1[x0]);
        return top + fy * (bottom - top);
    }
    // The sample along a ray from (cx, cy) in direction (c, s) at distance t.
    double Ray(double cx, double cy, double c, double s, double t) const { return (*this)(cx + t * c, cy + t * s); }
    // Whether (x, y) lies where the clamps of operator() change nothing: above 0 and below the
    // last column and row by more than a millionth, so that the right and lower neighbours exist.
    bool Interior(double x, double y) const { return x > 0 && x <= xMax_ && y > 0 && y <= yMax_; }
    // v[k] = Ray(cx, cy, c, s, t0 + 0.5 k) for k < n, all Interior: two samples at a time.
    void InteriorRay(double cx, double cy, double c, double s, double t0, int32_t n, double* v) const
    {
        typedef int32_t TIntPair __attribute__((vector_size(8)));
        const TDouble2 cx2 = {cx, cx}, cy2 = {cy, cy}, c2 = {c, c}, s2 = {s, s};
        int32_t k = 0;
        for (; k + 2 <= n; k += 2)
        {
            const TDouble2 t = {t0 + 0.5 * k, t0 + 0.5 * (k + 1)};
            const TDouble2 x = cx2 + t * c2, y = cy2 + t * s2;
            const TIntPair xi = __builtin_convertvector(x, TIntPair), yi = __builtin_convertvector(y, TIntPair);
            const TDouble2 fx = x - __builtin_convertvector(xi, TDouble2);
            const TDouble2 fy = y - __builtin_convertvector(yi, TDouble2);
            const double* p = data_ + size_t(yi[0]) * size_t(w_) + xi[0];
            const double* q = data_ + size_t(yi[1]) * size_t(w_) + xi[1];
            const TDouble2 a = {p[0], q[0]}, b = {p[1], q[1]}, d = {p[w_], q[w_]}, e = {p[w_ + 1], q[w_ + 1]};
            const TDouble2 top = a + fx * (b - a);
            const TDouble2 bottom = d + fx * (e - d);
            const TDouble2 r = top + fy * (bottom - top);
            v[k] = r[0];
            v[k + 1] = r[1];
        }
        for (; k < n; ++k)
        {
            const double t = t0 + 0.5 * k;
            v[k] = InteriorAt(cx + t * c, cy + t * s);
        }
    }
    // Operator() at an Interior position, without the clamps.
    double InteriorAt(double x, double y) const
    {
        const int32_t x0 = int32_t(x), y0 = int32_t(y);
        const double fx = x - x0, fy = y - y0;
        const double* r0 = data_ + size_t(y0) * size_t(w_) + x0;
        const double* r1 = r0 + w_;
        const double top = r0[0] + fx * (r0[1] - r0[0]);
        const double bottom = r1[0] + fx * (r1[1] - r1[0]);
        return top + fy * (bottom - top);
    }

private:
    const double* data_;
    int32_t w_, h_;
    double xMax_, yMax_;
};

// The rim searches walk 720 rays from a centre, ray k at the angle k * 2 pi / 720.
constexpr int32_t kRimRays = 720;

// The direction (c, s) of rim ray k.
inline void RimRayDirection(int32_t k, double& c, double& s)
{
    const double angle = k * 2 * std::numbers::pi / kRimRays;
    c = std::cos(angle);
    s = std::sin(angle);
}

// The points where the rim rays from (cx, cy) cross the rim, at the distances `edges` (one for
// each ray, NaN where a ray found none), in the order of the rays.
void RimRayPoints(const std::vector<double>& edges, double cx, double cy, TDoubleVector& xs, TDoubleVector& ys);

// The sample along a ray from (cx, cy) in direction (c, s) at distance t.
double RaySample(const TDoubleImage& img, double cx, double cy, double c, double s, double t);

// The pixel indices, in row-major order, of the largest 4-connected region of pixels above
// `level`; of regions of equal size the one whose first pixel comes first in row-major order.
std::vector<int32_t> LargestRegionAbove(const TDoubleImage& img, double level);

// The median of MedianInPlace by selection instead of a full sort (the same value), for the
// large sample sets of the detection; the order of the values afterwards is unspecified.
double SelectMedian(double* first, double* last);
double SelectMedian(TDoubleVector& values);

} // namespace interferogram::pupilrays
