#include "interferogram/engine/IFPupilRays.h"

#include "framework/image/shared/OrvoMedian.h"

namespace interferogram::pupilrays
{

double RaySample(const TDoubleImage& img, double cx, double cy, double c, double s, double t)
{
    return TSampler(img).Ray(cx, cy, c, s, t);
}

void RimRayPoints(const std::vector<double>& edges, double cx, double cy, TDoubleVector& xs, TDoubleVector& ys)
{
    xs.clear();
    ys.clear();
    for (size_t k = 0; k < edges.size(); ++k)
    {
        const double edge = edges[k];
        if (std::isnan(edge))
            continue;
        double c, s;
        RimRayDirection(int32_t(k), c, s);
        xs.push_back(cx + edge * c);
        ys.push_back(cy + edge * s);
    }
}

// The regions are joined from the runs of bright pixels along the rows (a run touches the runs
// of the row above that share a column), which visits each pixel once instead of queueing it.
std::vector<int32_t> LargestRegionAbove(const TDoubleImage& img, double level)
{
    struct TRun
    {
        int32_t Y, X0, X1; // columns X0 .. X1 of row Y
    };
    const int32_t w = img.Width(), h = img.Height();
    std::vector<TRun> runs;
    std::vector<int32_t> parent; // of each run; a root is the first run of its region
    const auto root = [&](int32_t k)
    {
        while (parent[size_t(k)] != k)
        {
            parent[size_t(k)] = parent[size_t(parent[size_t(k)])];
            k = parent[size_t(k)];
        }
        return k;
    };
    size_t above = 0; // the first run of the row above
    for (int32_t y = 0; y < h; ++y)
    {
        const double* v = img[y];
        const size_t first = runs.size();
        for (int32_t x = 0; x < w; ++x)
        {
            if (!(v[x] > level))
                continue;
            const int32_t x0 = x;
            while (x + 1 < w && v[x + 1] > level)
                ++x;
            const auto k = int32_t(runs.size());
            runs.push_back({y, x0, x});
            parent.push_back(k);
            // The runs of the row above that share a column with this one.
            while (above < first && runs[above].X1 < x0)
                ++above;
            for (size_t a = above; a < first && runs[a].X0 <= x; ++a)
            {
                if (runs[a].Y != y - 1)
                    continue;
                const int32_t ra = root(int32_t(a)), rk = root(k);
                if (ra != rk)
                    parent[size_t(std::max(ra, rk))] = std::min(ra, rk);
            }
        }
        // The next row looks at the runs of this one only.
        above = first;
    }
    std::vector<size_t> size(runs.size(), 0);
    for (size_t k = 0; k < runs.size(); ++k)
        size[size_t(root(int32_t(k)))] += size_t(runs[k].X1 - runs[k].X0 + 1);
    size_t bestCount = 0;
    int32_t best = -1;
    for (size_t k = 0; k < runs.size(); ++k)
        if (size[k] > bestCount)
        {
            bestCount = size[k];
            best = int32_t(k);
        }
    std::vector<int32_t> region;
    region.reserve(bestCount);
    for (size_t k = 0; k < runs.size() && best >= 0; ++k)
        if (root(int32_t(k)) == best)
            for (int32_t x = runs[k].X0; x <= runs[k].X1; ++x)
                region.push_back(runs[k].Y * w + x);
    return region;
}

double SelectMedian(double* first, double* last)
{
    return framework::SelectMedian(first, last);
}

double SelectMedian(TDoubleVector& values)
{
    return SelectMedian(values.data(), values.data() + values.size());
}

} // namespace interferogram::pupilrays
