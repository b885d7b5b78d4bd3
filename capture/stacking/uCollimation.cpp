/*
 * Measures telescope alignment and focus from a star picture: two circles fitted to a defocused
 * star, or straight spikes fitted to a star seen through a mask. Each analysis turns the frame
 * into a float luminance image, smooths it with box means, estimates the sky level and its noise,
 * and sets its thresholds from those two numbers. The defocused path then goes from a bright blob
 * to edge scans and circle fits. The mask paths share one spike finder, whose lines stay relative
 * to the brightest spot until a set has been evaluated. The analyses reset their result first,
 * return false with a message at the first failed check, and set Ok last.
 */
#include "capture/stacking/uCollimation.h"

#include "capture/pipeline/uParallel.h"
#include "framework/image/shared/OrvoCircleFit.h"
#include "framework/image/shared/OrvoMedian.h"
#include "framework/image/shared/OrvoSampling.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace capture
{

namespace utxtprocess
{
TResourceString rsnoframe{"utxtprocess.rsnoframe", "no frame"};
TResourceString rsstarisnotbrightenough{"utxtprocess.rsstarisnotbrightenough", "star is not bright enough"};
TResourceString rsstarisneartheframeedge{"utxtprocess.rsstarisneartheframeedge", "star is near the frame edge"};
TResourceString rsstarisnotdefocusedenough{"utxtprocess.rsstarisnotdefocusedenough", "star is not defocused enough"};
TResourceString rstheouteredgecouldnotbe{"utxtprocess.rstheouteredgecouldnotbe",
                                         "the outer edge could not be measured"};
TResourceString rssecondaryshadowisnotvisibledefocus{"utxtprocess.rssecondaryshadowisnotvisibledefocus",
                                                     "secondary shadow is not visible, defocus more"};
TResourceString rsthesecondaryshadowcouldnotbe{"utxtprocess.rsthesecondaryshadowcouldnotbe",
                                               "the secondary shadow could not be measured"};
TResourceString rssecondaryshadowhasanimplausiblesize{"utxtprocess.rssecondaryshadowhasanimplausiblesize",
                                                      "secondary shadow has an implausible size"};
TResourceString rsdiffractionspikesarenotvisible{"utxtprocess.rsdiffractionspikesarenotvisible",
                                                 "diffraction spikes are not visible"};
TResourceString rsthreespikesarenotvisibleis{"utxtprocess.rsthreespikesarenotvisibleis",
                                             "three spikes are not visible, is the mask on?"};
// DetectSpikes fills %d with the number of spikes it was asked for, so a replacement text has to
// keep one integer placeholder. The three-spike case uses the text above, which has none.
TResourceString rsnotalldspikesarevisible{"utxtprocess.rsnotalldspikesarevisible",
                                          "not all %d spikes are visible, is the mask on?"};
TResourceString rsthespikescouldnotbefitted{"utxtprocess.rsthespikescouldnotbefitted",
                                            "the spikes could not be fitted"};
TResourceString rstheouterspikesareparallel{"utxtprocess.rstheouterspikesareparallel", "the outer spikes are parallel"};
TResourceString rsthespikesdonotformthe{"utxtprocess.rsthespikesdonotformthe",
                                        "the spikes do not form the three sets of the mask"};
TResourceString rsthespikesetsdonotmatch{"utxtprocess.rsthespikesetsdonotmatch",
                                         "the spike sets do not match a mask rotated by 120\u00b0"};

// Hands out addresses, not copies, so whoever walks the table reaches the very objects whose Text
// is read when an analysis fails. The table is filled by hand: a new message needs an entry here
// too.
const std::vector<TResourceString*>& CollimationTable()
{
    static const std::vector<TResourceString*> table = {&rsnoframe,
                                                        &rsstarisnotbrightenough,
                                                        &rsstarisneartheframeedge,
                                                        &rsstarisnotdefocusedenough,
                                                        &rstheouteredgecouldnotbe,
                                                        &rssecondaryshadowisnotvisibledefocus,
                                                        &rsthesecondaryshadowcouldnotbe,
                                                        &rssecondaryshadowhasanimplausiblesize,
                                                        &rsdiffractionspikesarenotvisible,
                                                        &rsthreespikesarenotvisibleis,
                                                        &rsnotalldspikesarevisible,
                                                        &rsthespikescouldnotbefitted,
                                                        &rstheouterspikesareparallel,
                                                        &rsthespikesdonotformthe,
                                                        &rsthespikesetsdonotmatch};
    return table;
}
} // namespace utxtprocess

namespace collimation
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
// Rows of at least this many image rows per band thread.
constexpr int32_t kMinRowBand = 64;

// A frame whose sample array is shorter than its size says holds no usable picture.
bool HasPicture(const TQVFrame& frame)
{
    return frame.Width > 0 && frame.Height > 0 && frame.Pixels.size() >= frame.SampleCount();
}

// Brings an angle into 0 <= a < 180, the range of an undirected line: -30 becomes 150 and 190
// becomes 10.
double Fold180(double deg)
{
    double a = std::fmod(deg, 180.0);
    if (a < 0)
        a += 180;
    // A tiny negative remainder such as -1e-20 rounds to exactly 180 when 180 is added; returning
    // 0 keeps the upper end out of the range.
    return a >= 180 ? 0 : a;
}

} // namespace

// Expects a frame that has passed HasPicture, because the samples are read without further bounds
// checks. Values keep the scale of the 16-bit input, so the thresholds further down are in sample
// units.
TImg FrameToLuminance(const TQVFrame& frame)
{
    TImg img;
    img.Width = frame.Width;
    img.Height = frame.Height;
    const size_t w = size_t(frame.Width), h = size_t(frame.Height);
    img.Data.resize(w * h);
    const uint16_t* px = frame.Pixels.data();
    if (frame.Planes == 3)
    {
        ParallelForBands(
            0, frame.Height - 1,
            [&](int32_t from, int32_t to, int32_t)
            {
                // Both ends of a band are inclusive, hence to + 1. Bands write separate parts of
                // img.Data and need no lock.
                for (size_t i = size_t(from) * w; i < size_t(to + 1) * w; ++i)
                    img.Data[i] = float((double(px[3 * i]) + px[3 * i + 1] + px[3 * i + 2]) / 3.0);
            },
            kMinRowBand);
    }
    else if (frame.IsBayer())
    {
        // Same-size 2 x 2 box mean: removes the colour mosaic; the last row and column repeat.
        for (size_t y = 0; y < h; ++y)
        {
            // Any 2 x 2 block of the mosaic holds one complete colour cell, so neighbouring
            // outputs mix the colours in equal shares. At the last row r1 equals r0, which keeps
            // the read inside the buffer.
            const uint16_t* r0 = px + y * w;
            const uint16_t* r1 = px + std::min(y + 1, h - 1) * w;
            float* out = img.Data.data() + y * w;
            for (size_t x = 0; x < w; ++x)
            {
                const size_t x1 = std::min(x + 1, w - 1);
                out[x] = float((uint32_t(r0[x]) + r0[x1] + r1[x] + r1[x1]) * 0.25);
            }
        }
    }
    else
    {
        for (size_t i = 0; i < w * h; ++i)
            img.Data[i] = float(px[i]);
    }
    return img;
}

namespace
{

// Summed-area table of an image in doubles, (Width + 1) x (Height + 1) with a zero first row,
// streamed row by row: only the last rows that a box needs are kept, so a box mean of a 26 MP
// frame needs a few rows of table instead of 200 MB. Row i is row i - 1 plus the running sums of
// image row i - 1, the same numbers as a whole table.
class TSatRows
{
public:
    // Table rows count the image rows from `base` on: a band of rows starts its own table a radius
    // above its first row. The box sums are the same (exactly so for integer samples).
    TSatRows(const TImg& image, int32_t maxRadius, int32_t base = 0)
        : img_(image), stride_(size_t(image.Width) + 1), keep_(2 * maxRadius + 2), ring_(stride_ * size_t(keep_)),
          base_(base), next_(base)
    {
    }

    // Makes table rows up to `last` (at most Height) available.
    void AdvanceTo(int32_t last)
    {
        // Rows are built strictly downwards, each from the one above, so a caller has to move down
        // the image: rows that have left the ring cannot be had again.
        while (next_ <= last)
        {
            double* row = Slot(next_);
            // The row at base_ plays the part of the zero first row. Box sums are differences of
            // two table rows, so whatever lies above the base would cancel anyway.
            if (next_ == base_)
                std::fill(row, row + stride_, 0.0);
            else
            {
                const double* above = Slot(next_ - 1);
                const float* in = img_.Data.data() + size_t(next_ - 1) * img_.Width;
                double run = 0;
                row[0] = 0;
                for (int32_t x = 0; x < img_.Width; ++x)
                {
                    run += in[x];
                    row[x + 1] = above[x + 1] + run;
                }
            }
            ++next_;
        }
    }

    // Box means of half width r (at most the maximum radius) of image row y, columns xa..xb. The
    // column sums of the box's rows come first; away from the left and right borders the divisor
    // is the full box.
    void MeanRow(int32_t r, int32_t y, int32_t xa, int32_t xb, float* out)
    {
        // The result for column x goes to out[x], so out must point to the start of a full image
        // row even when xa is above 0. Near the top and bottom the box is cut at the image and the
        // divisor uses the rows that are left.
        const int32_t w = img_.Width, h = img_.Height;
        const int32_t y0 = std::max(0, y - r), y1 = std::min(h, y + r + 1);
        AdvanceTo(y1);
        const double* s0 = Slot(y0);
        const double* s1 = Slot(y1);
        const int32_t c0 = std::max(0, xa - r), c1 = std::min(w, xb + r + 1);
        cols_.resize(stride_);
        double* d = cols_.data();
        for (int32_t x = c0; x <= c1; ++x)
            d[x] = s1[x] - s0[x];
        const double rows = y1 - y0;
        // Columns ia..ib have the whole box inside the image. With w = 10 and r = 2 they are 2..7:
        // column 7 reads d[10] and d[5], the last entry and the one five columns before it.
        const int32_t ia = std::max(xa, r), ib = std::min(xb, w - r - 1);
        auto edge = [&](int32_t x)
        {
            const int32_t x0 = std::max(0, x - r), x1 = std::min(w, x + r + 1);
            out[x] = float((d[x1] - d[x0]) / (double(x1 - x0) * rows));
        };
        for (int32_t x = xa; x <= std::min(xb, ia - 1); ++x)
            edge(x);
        const double full = double(2 * r + 1) * rows;
        for (int32_t x = ia; x <= ib; ++x)
            out[x] = float((d[x + r + 1] - d[x - r]) / full);
        // In an image narrower than the box ib falls below ia; this loop and the left one may then
        // compute a column twice, with the same value, but leave none out.
        for (int32_t x = std::max(xa, ib + 1); x <= xb; ++x)
            edge(x);
    }

private:
    // Table row numbers map to ring slots by remainder, so a new row overwrites the one keep_ rows
    // above it.
    double* Slot(int32_t row) { return ring_.data() + size_t(row % keep_) * stride_; }

    const TImg& img_;
    size_t stride_;
    // A box of half width r around row y needs table rows y - r to y + r + 1, which is 2r + 2
    // rows: 14 for r = 6.
    int32_t keep_;
    std::vector<double> ring_;
    std::vector<double> cols_;
    int32_t base_;
    int32_t next_;
};

TImg BlankLike(const TImg& image)
{
    TImg out;
    out.Width = image.Width;
    out.Height = image.Height;
    out.Data.resize(image.Data.size());
    return out;
}

// Box means of half widths r1 and r2 (r2 = 0: none) of the whole image, bands of rows in parallel.
void BoxMeans(const TImg& image, int32_t r1, TImg& out1, int32_t r2, TImg* out2)
{
    // The outputs are replaced before the image is read, so neither may be the input image itself.
    out1 = BlankLike(image);
    if (out2)
        *out2 = BlankLike(image);
    const int32_t rmax = std::max(r1, r2);
    const size_t w = size_t(image.Width);
    ParallelForBands(
        0, image.Height - 1,
        [&](int32_t from, int32_t to, int32_t)
        {
            // Every band has its own table, started rmax rows above its first row so that the
            // first box is complete. Both radii can share it because the ring is sized for the
            // larger one and y moves down for both together.
            TSatRows sat(image, rmax, std::max(0, from - rmax));
            for (int32_t y = from; y <= to; ++y)
            {
                sat.MeanRow(r1, y, 0, image.Width - 1, out1.Data.data() + y * w);
                if (out2)
                    sat.MeanRow(r2, y, 0, image.Width - 1, out2->Data.data() + y * w);
            }
        },
        kMinRowBand);
}

} // namespace

TImg BoxMean(const TImg& image, int32_t r)
{
    TImg out;
    BoxMeans(image, r, out, 0, nullptr);
    return out;
}

// Uses the median as sky level and the median absolute deviation as noise; 1.4826 turns the latter
// into a standard deviation for normally distributed noise. Stars hardly move either, as long as
// they cover well under half of the samples.
void EstimateBackground(const TImg& image, double& bg, double& sigma)
{
    const size_t n = image.Data.size();
    // Keeps the cost nearly independent of the frame size: 26,000,000 pixels give a step of 1299
    // and 20,015 samples. Small images are used whole, with a step of 1.
    const size_t step = std::max<size_t>(1, n / 20011);
    const size_t count = n / step;
    std::vector<float> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = image.Data[i * step];
    // Only the middle element of the sorted samples is used: a selection gives the same value.
    bg = framework::SelectUpperMedian(s.data(), s.data() + count, 0.0f);
    std::vector<double> dev(count);
    for (size_t i = 0; i < count; ++i)
        dev[i] = std::fabs(double(image.Data[i * step]) - bg);
    // The floor of 0.5 keeps sigma positive on a flat picture, where every deviation is 0. Without
    // it the 10 sigma brightness tests would pass with no star at all.
    sigma = std::max(0.5, 1.4826 * framework::SelectUpperMedian(dev.data(), dev.data() + count, 0.0));
}

// Returns NaN outside the area where all four neighbours exist; ScanEdge takes that as "no sample"
// and goes on along its ray.
double BilinearSample(const TImg& image, double x, double y)
{
    // Written as negated comparisons so that a NaN coordinate fails them too and never reaches the
    // integer conversion below.
    if (!(x >= 0) || !(y >= 0) || x >= image.Width - 1 || y >= image.Height - 1)
        return std::numeric_limits<double>::quiet_NaN();
    const int32_t ix = int32_t(x), iy = int32_t(y);
    const double fx = x - ix, fy = y - iy;
    const float* p = image.Data.data() + size_t(iy) * image.Width + ix;
    const float* q = p + image.Width;
    return framework::BilinearBlend(p[0], p[1], q[0], q[1], fx, fy);
}

// Leaves fit untouched on failure. The reference point should lie near the circle; it changes the
// precision of the fit, not which circle is meant.
bool FitCircle(const double* xs, const double* ys, int32_t n, double refX, double refY, TCircleFit& fit)
{
    if (n < framework::kCircleRuleGaussJordan.MinPoints)
        return false;
    // Relative to the reference point, so that the normal equations keep their precision far
    // from the origin.
    std::vector<double> us(static_cast<size_t>(n)), vs(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
    {
        us[size_t(i)] = xs[i] - refX;
        vs[size_t(i)] = ys[i] - refY;
    }
    framework::TFittedCircle c;
    if (!framework::FitCircleAlgebraic(us, vs, std::vector<uint8_t>(size_t(n), 1), framework::kCircleRuleGaussJordan,
                                       c))
        return false;
    fit.CX = c.CenterX + refX;
    fit.CY = c.CenterY + refY;
    fit.R = c.Radius;
    fit.N = n;
    return true;
}

// Fits, drops the points that lie far from the circle and fits again, up to four times. The
// vectors come by value because they are compacted on the way, and a dropped point does not return
// in a later pass.
bool FitCircleRobust(std::vector<double> xs, std::vector<double> ys, double refX, double refY, TCircleFit& fit)
{
    if (!FitCircle(xs.data(), ys.data(), int32_t(xs.size()), refX, refY, fit))
        return false;
    std::vector<double> res, sorted;
    for (int pass = 0; pass < 4; ++pass)
    {
        const size_t n = xs.size();
        res.resize(n);
        for (size_t i = 0; i < n; ++i)
            res[i] = std::fabs(std::hypot(xs[i] - fit.CX, ys[i] - fit.CY) - fit.R);
        // The selection may reorder its input, while res has to stay in step with xs and ys, so it
        // works on a copy.
        sorted = res;
        // 4.4478 is 3 x 1.4826, a three sigma limit taken from the median residual. A median of
        // 0.3 pixels gives a limit of 1.33; one of 0.05 would give 0.22, and the floor of 0.5
        // stops a very good fit from throwing away sound points.
        const double limit =
            std::max(0.5, 4.4478 * framework::SelectUpperMedian(sorted.data(), sorted.data() + n, 0.0));
        size_t kept = 0;
        for (size_t i = 0; i < n; ++i)
            if (res[i] <= limit)
            {
                xs[kept] = xs[i];
                ys[kept] = ys[i];
                ++kept;
            }
        // Nothing was dropped, so the circle already belongs to exactly these points and another
        // pass would repeat it.
        if (kept == n)
            return true;
        xs.resize(kept);
        ys.resize(kept);
        if (!FitCircle(xs.data(), ys.data(), int32_t(kept), refX, refY, fit))
            return false;
    }
    return true;
}

// A line has no forward end: directions (1, 0) and (-1, 0) both give 0 degrees.
double LineAngleDeg(const TBahtinovLine& line)
{
    return Fold180(std::atan2(line.DirY, line.DirX) * 180 / kPi);
}

// Signed difference of two undirected lines, in the range above -90 up to and including 90. Lines
// at 175 and 5 degrees differ by -10, not by 170.
double AngleDiffDeg(double a, double b)
{
    double d = std::fmod(a - b, 180.0);
    if (d > 90)
        d -= 180;
    else if (d <= -90)
        d += 180;
    return d;
}

// Picks one of the two normals by a fixed rule: y positive, or x positive when y is 0. The sign of
// a focus error measured along it therefore does not depend on which way a fit happened to point
// the line.
void LineNormal(const TBahtinovLine& line, double& nx, double& ny)
{
    nx = -line.DirY;
    ny = line.DirX;
    if (ny < 0 || (ny == 0 && nx < 0))
    {
        nx = -nx;
        ny = -ny;
    }
}

// Intersects the two outer spikes and measures how far that point lies from the middle spike along
// (nx, ny), which has to be the unit normal of the middle line; its sign decides the sign of the
// error. All lines must share one coordinate origin. Lines, MiddleAngle and Spread are filled even
// when the outer spikes turn out parallel.
bool EvaluateMaskSet(const TBahtinovLine& outer1, const TBahtinovLine& middle, const TBahtinovLine& outer2, double nx,
                     double ny, TBahtinovSet& set, std::string& msg)
{
    set.Lines = {outer1, middle, outer2};
    set.MiddleAngle = LineAngleDeg(middle);
    set.Spread = std::fabs(AngleDiffDeg(LineAngleDeg(outer2), LineAngleDeg(outer1)));
    // For unit directions this is the sine of the angle between the outer spikes, and 0 means that
    // they have no single crossing. The negated test below also catches NaN.
    const double t = outer1.DirX * outer2.DirY - outer1.DirY * outer2.DirX;
    if (!(std::fabs(t) >= 1e-6))
    {
        msg = utxtprocess::rstheouterspikesareparallel.Text;
        return false;
    }
    // Example: outer spikes through (0, 0) along (0.6, 0.8) and through (6, 0) along (-0.6, 0.8)
    // give t = 0.96 and u = 4.8 / 0.96 = 5, so they cross at (3, 4). A vertical middle spike
    // through (2, 0) with normal (1, 0) then has a focus error of 1.
    const double u = ((outer2.X - outer1.X) * outer2.DirY - (outer2.Y - outer1.Y) * outer2.DirX) / t;
    set.CrossX = outer1.X + u * outer1.DirX;
    set.CrossY = outer1.Y + u * outer1.DirY;
    set.FocusError = (set.CrossX - middle.X) * nx + (set.CrossY - middle.Y) * ny;
    return true;
}

namespace
{

// Edge radius scan along 180 directions, inwards from r0 (true) or outwards up to rmax (false);
// the crossings into the level T are fitted with a robust circle about (cx, cy).
bool ScanEdge(const TImg& s, double cx, double cy, double r, double level, bool inward, TCircleFit& fit)
{
    // A ray adds at most one point, its first step from below the level to at or above it, so both
    // scan directions have to start on the dark side. Rays without a crossing add nothing, and too
    // few points make the fit fail. The centre and radius come by value, which lets callers pass
    // members of the same circle that fit overwrites.
    std::vector<double> xs, ys;
    xs.reserve(180);
    ys.reserve(180);
    for (int j = 0; j < 180; ++j)
    {
        const double th = 2 * kPi * j / 180, c = std::cos(th), sn = std::sin(th);
        // With NaN as the previous value, neither the first sample of a ray nor the first one
        // after leaving the image can count as a crossing.
        double p = std::numeric_limits<double>::quiet_NaN();
        for (double g = inward ? r : 0.5; inward ? g > 1 : g < r; g += inward ? -0.5 : 0.5)
        {
            const double v = BilinearSample(s, cx + g * c, cy + g * sn);
            if (!std::isnan(v) && !std::isnan(p) && v >= level && p < level)
            {
                // Interpolates between the last two samples, half a pixel apart. With level 100, p
                // = 90, v = 110 and g = 20 the edge lies at 20.25 going inwards, where p was taken
                // at 20.5, and at 19.75 going outwards. The divisor cannot be 0, since p < level
                // <= v.
                const double edge = inward ? g + 0.5 * (level - v) / (p - v) : g - 0.5 * (v - level) / (v - p);
                xs.push_back(cx + edge * c);
                ys.push_back(cy + edge * sn);
                break;
            }
            p = v;
        }
    }
    return FitCircleRobust(std::move(xs), std::move(ys), cx, cy, fit);
}

// Rounds to the nearest integer, ties to even, for |v| < 2^51: adding and removing 1.5 x 2^52 leaves
// the rounding to the hardware's default mode, without a library call in the projection's loop.
inline double RoundHalfEven(double v)
{
    // At this size doubles are spaced exactly 1 apart, and the factor 1.5 keeps that true for
    // negative v as well. 2.5 becomes 2 and 3.5 becomes 4. A build that lets the compiler reorder
    // floating-point sums would cancel the constant and lose the rounding.
    constexpr double kShift = 6755399441055744.0;
    return (v + kShift) - kShift;
}

// Returns false so that a check can set the message and leave in a single statement.
bool Fail(std::string& msg, const TResourceString& text)
{
    msg = text.Text;
    return false;
}

float MaxOf(const TImg& img)
{
    float m = -std::numeric_limits<float>::infinity();
    for (float v : img.Data)
        m = std::max(m, v);
    return m;
}

// The bounds are inclusive pixel coordinates.
struct TComponent
{
    std::vector<int32_t> Pixels; // indices into the image
    int32_t MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
};

// Largest 4-connected component of the pixels at or above `level` (the first found on ties).
TComponent LargestComponent(const TImg& img, double level)
{
    const int32_t w = img.Width, h = img.Height;
    std::vector<uint8_t> seen(size_t(w) * h, 0);
    TComponent best, cur;
    // An explicit stack takes the place of recursion, whose depth could reach the number of pixels
    // in the blob.
    std::vector<int32_t> stack;
    for (int32_t start = 0; start < w * h; ++start)
    {
        if (seen[start] || !(img.Data[start] >= level))
            continue;
        cur.Pixels.clear();
        cur.MinX = cur.MinY = std::numeric_limits<int32_t>::max();
        cur.MaxX = cur.MaxY = -1;
        seen[start] = 1;
        stack.assign(1, start);
        while (!stack.empty())
        {
            const int32_t i = stack.back();
            stack.pop_back();
            cur.Pixels.push_back(i);
            const int32_t x = i % w, y = i / w;
            cur.MinX = std::min(cur.MinX, x);
            cur.MaxX = std::max(cur.MaxX, x);
            cur.MinY = std::min(cur.MinY, y);
            cur.MaxY = std::max(cur.MaxY, y);
            // Neighbours outside the image become -1. The x tests also stop a step from the end of
            // one row to the start of the next, which are adjacent as indices.
            const int32_t next[4] = {x > 0 ? i - 1 : -1, x < w - 1 ? i + 1 : -1, y > 0 ? i - w : -1,
                                     y < h - 1 ? i + w : -1};
            for (int32_t k : next)
                if (k >= 0 && !seen[k] && img.Data[k] >= level)
                {
                    // Marked when pushed, not when popped, so a pixel that touches several members
                    // enters the stack once.
                    seen[k] = 1;
                    stack.push_back(k);
                }
        }
        // The strict comparison keeps the earlier component on equal size. Swapping avoids copying
        // the pixel list; cur is cleared before its next use.
        if (cur.Pixels.size() > best.Pixels.size())
            std::swap(best, cur);
    }
    return best;
}

// The spike pixels of a mask image and the centre they are relative to.
struct TSpikeSearch
{
    double CX = 0, CY = 0, Radius = 0;
    // Points and lines are relative to (CX, CY), while the centre itself is in image coordinates.
    TPtArr Points;
    TLineArr Lines;
};

// Valid as a distance in pixels only while the line's direction has length 1.
double PerpDistance(const TPt& p, const TBahtinovLine& l)
{
    return std::fabs((p.X - l.X) * l.DirY - (p.Y - l.Y) * l.DirX);
}

// Refits the line four times to the points near it, each pass choosing points around the line of
// the pass before. The fit is the weighted principal axis through the centroid, so vertical spikes
// need no special case: with sxx and sxy at 0, phi is 90 degrees.
bool RefineSpikeLine(const TPtArr& pts, TBahtinovLine& line, const TLineArr& others)
{
    for (int pass = 0; pass < 4; ++pass)
    {
        double sw = 0, sx = 0, sy = 0;
        std::vector<const TPt*> use;
        for (const TPt& p : pts)
        {
            if (PerpDistance(p, line) > 3)
                continue;
            // Points close to another spike are left out. Around the crossings it is unclear which
            // spike they belong to, and they would pull the line towards its neighbour.
            bool clear = true;
            for (const TBahtinovLine& o : others)
                if (PerpDistance(p, o) < 4)
                {
                    clear = false;
                    break;
                }
            if (!clear)
                continue;
            use.push_back(&p);
            sw += p.W;
            sx += p.W * double(p.X);
            sy += p.W * double(p.Y);
        }
        // No usable point is left; going on would divide by zero.
        if (!(sw > 0))
            return false;
        const double mx = sx / sw, my = sy / sw;
        double sxx = 0, syy = 0, sxy = 0;
        for (const TPt* p : use)
        {
            const double dx = p->X - mx, dy = p->Y - my;
            sxx += p->W * dx * dx;
            syy += p->W * dy * dy;
            sxy += p->W * dx * dy;
        }
        const double phi = 0.5 * std::atan2(2 * sxy, sxx - syy);
        line.X = mx;
        line.Y = my;
        line.DirX = std::cos(phi);
        line.DirY = std::sin(phi);
    }
    return true;
}

// Collects the spike points around the brightest spot, with the threshold raised until at most
// 40,000 remain.
void CollectSpikePoints(const TImg& lum, const TImg& s2, double bg, double sigma, double m, int32_t cx, int32_t cy,
                        int32_t r, TPtArr& pts)
{
    const int32_t y0 = std::max(0, cy - r), y1 = std::min(lum.Height - 1, cy + r);
    const int32_t x0 = std::max(0, cx - r), x1 = std::min(lum.Width - 1, cx + r);
    int64_t k = 0;
    // Counts the smoothed pixels above half of the peak height and treats their number as the area
    // of a disc. With k = 314 the disc radius is about 10, so points within rc = 16 of the centre
    // are ignored: the glowing core has no direction and would feed every angle. The radius is at
    // least 6.
    const double core = bg + 0.5 * (m - bg);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            if (s2.Data[size_t(y) * s2.Width + x] > core)
                ++k;
    const float rc = std::max(6.0f, 1.6f * std::sqrt(float(k) / float(kPi)));
    constexpr size_t kMaxPoints = 40000;
    double t = bg + 3 * sigma;
    for (;;)
    {
        pts.clear();
        bool full = false;
        for (int32_t y = y0; y <= y1 && !full; ++y)
        {
            const float* row = lum.Data.data() + size_t(y) * lum.Width;
            const double dy = y - cy;
            for (int32_t x = x0; x <= x1; ++x)
            {
                const float v = row[x];
                if (!(v >= t))
                    continue;
                const double dx = x - cx, d = std::sqrt(dx * dx + dy * dy);
                // The outer limit makes the search area round. A square one would give diagonal
                // spikes more length, and so more weight, than horizontal ones.
                if (d < rc || d > r)
                    continue;
                // Tested before the push, so exactly 40,000 points are accepted and one more
                // starts a new round.
                if (pts.size() == kMaxPoints)
                {
                    full = true;
                    break;
                }
                // The square root keeps a few bright pixels from outweighing a long faint spike.
                // Its argument is positive because v >= t > bg.
                pts.push_back({float(dx), float(dy), float(std::sqrt(v - bg))});
            }
        }
        if (!full)
            return;
        // Raises the height above the sky by half each round: with sigma 4 it runs 12, 18, 27. It
        // grows without limit, so the loop ends once few enough samples reach it.
        t = bg + 1.5 * (t - bg);
    }
}

bool DetectSpikes(const TQVFrame& frame, int32_t n, TSpikeSearch& out, std::string& msg)
{
    if (!HasPicture(frame) || frame.Width <= 63 || frame.Height <= 63)
        return Fail(msg, utxtprocess::rsnoframe);
    const TImg lum = FrameToLuminance(frame);
    // The 5 x 5 mean lets a single hot pixel count for one twenty-fifth, so the brightest spot is
    // a star rather than a defect.
    const TImg s2 = BoxMean(lum, 2);
    double bg = 0, sigma = 0;
    EstimateBackground(lum, bg, sigma);
    size_t best = 0;
    for (size_t i = 1; i < s2.Data.size(); ++i)
        if (s2.Data[i] > s2.Data[best])
            best = i;
    const double m = s2.Data[best];
    if (!(m - bg >= 10 * sigma))
        return Fail(msg, utxtprocess::rsstarisnotbrightenough);
    const int32_t cx = int32_t(best % size_t(lum.Width)), cy = int32_t(best / size_t(lum.Width));
    // Set before the later checks, so the centre reaches the caller even when the spikes are not
    // found.
    out.CX = cx;
    out.CY = cy;
    const int32_t r = std::min(400, std::min(frame.Width, frame.Height) / 2);
    out.Radius = r;
    CollectSpikePoints(lum, s2, bg, sigma, m, cx, cy, r, out.Points);
    const TPtArr& pts = out.Points;
    if (pts.size() < size_t(10 * n))
        return Fail(msg, utxtprocess::rsdiffractionspikesarenotvisible);

    // Angular projection over 360 half-degree steps.
    const int32_t bins = 2 * int32_t(platform::Round(float(1.5f * float(r)))) + 3, half = bins / 2;
    // Both arrays are indexed by the half-degree step of a line's normal: the strongest summed
    // weight at that angle and the signed distance of that line from the centre, in pixels.
    double peak[360];
    int32_t offset[360];
    // Every angle is independent: bands of angles run in parallel, each with its own histogram.
    ParallelForBands(
        0, 359,
        [&](int32_t from, int32_t to, int32_t)
        {
            std::vector<float> hist(static_cast<size_t>(bins));
            for (int32_t a = from; a <= to; ++a)
            {
                // This is the direction of the normal, not of the spike. Projected on the normal,
                // all points of a straight spike land in about the same bin: at a = 0 a vertical
                // spike 5 pixels right of the centre gathers in bin half + 5 and gives offset 5.
                const double th = kPi * a / 360;
                const float c = float(std::cos(th)), s = float(std::sin(th));
                std::fill(hist.begin(), hist.end(), 0.0f);
                for (const TPt& p : pts)
                {
                    const int32_t b = int32_t(RoundHalfEven(p.X * c + p.Y * s)) + half;
                    if (b >= 0 && b < bins)
                        hist[size_t(b)] += p.W;
                }
                float top = 0;
                int32_t at = 0;
                for (int32_t b = 1; b <= bins - 2; ++b)
                {
                    // Three neighbouring bins are added so that a spike lying between two bins, or
                    // slightly turned against the half-degree grid, keeps its full weight.
                    const float sum = hist[size_t(b - 1)] + hist[size_t(b)] + hist[size_t(b + 1)];
                    if (sum > top)
                    {
                        top = sum;
                        at = b;
                    }
                }
                peak[a] = top;
                offset[a] = at - half;
            }
        },
        24);

    // The n strongest angles, each excluding 4 degrees on either side.
    bool excluded[360] = {};
    std::vector<int32_t> chosen;
    for (int32_t i = 0; i < n; ++i)
    {
        int32_t pick = -1;
        for (int32_t a = 0; a < 360; ++a)
            if (!excluded[a] && peak[a] > 0 && (pick < 0 || peak[a] > peak[pick]))
                pick = a;
        if (pick < 0)
            return Fail(msg, utxtprocess::rsdiffractionspikesarenotvisible);
        chosen.push_back(pick);
        // Steps 359 and 0 are neighbours, since a line turned by 180 degrees is the same line.
        // Choosing step 3 therefore excludes 355..359 as well as 0..11. Without the exclusion one
        // broad spike would be picked several times.
        for (int32_t d = -8; d <= 8; ++d)
            excluded[(pick + d + 360) % 360] = true;
    }
    double sorted[360];
    std::copy(peak, peak + 360, sorted);
    // Picks come in falling order of strength, so the last one is the weakest. It has to stand out
    // from the typical angle, whose median is taken from a copy because peak is indexed by angle
    // and must keep its order.
    if (peak[chosen.back()] < 1.5 * framework::SelectUpperMedian(sorted, sorted + 360, 0.0))
    {
        msg = n == 3 ? utxtprocess::rsthreespikesarenotvisibleis.Text
                     : platform::Format(utxtprocess::rsnotalldspikesarevisible.Text, {n});
        return false;
    }
    for (int32_t a : chosen)
    {
        const double th = kPi * a / 360;
        // Starts the line at the foot of the perpendicular from the centre, with the normal turned
        // by 90 degrees as its unit direction.
        out.Lines.push_back({offset[a] * std::cos(th), offset[a] * std::sin(th), -std::sin(th), std::cos(th), peak[a]});
    }
    for (size_t i = 0; i < out.Lines.size(); ++i)
    {
        // Gathered anew for each line, so lines already refined in this loop take part in their
        // improved position.
        TLineArr others;
        for (size_t j = 0; j < out.Lines.size(); ++j)
            if (j != i)
                others.push_back(out.Lines[j]);
        if (!RefineSpikeLine(pts, out.Lines[i], others))
            return Fail(msg, utxtprocess::rsthespikescouldnotbefitted);
    }
    return true;
}

void ToImage(TBahtinovLine& l, double cx, double cy)
{
    l.X += cx;
    l.Y += cy;
}

// Moves positions only: angles, spread and focus error do not change when the whole set is
// shifted.
void SetToImage(TBahtinovSet& set, double cx, double cy)
{
    for (TBahtinovLine& l : set.Lines)
        ToImage(l, cx, cy);
    set.CrossX += cx;
    set.CrossY += cy;
}

} // namespace

} // namespace collimation

using namespace collimation;

// Finds the bright disc as a blob, fits its outer edge from outside, looks for the dark spot
// within it and fits the edge of that spot from inside. Each step uses the circle of the one
// before, so the order is fixed. A false return can leave Outer already filled.
bool AnalyseDefocusedStar(const TQVFrame& frame, TDefocusResult& result)
{
    result = TDefocusResult{};
    std::string& msg = result.Msg;
    if (!HasPicture(frame) || frame.Width <= 31 || frame.Height <= 31)
        return Fail(msg, utxtprocess::rsnoframe);
    const TImg lum = FrameToLuminance(frame);
    TImg s1, s6;
    // s1 is smoothed lightly and keeps the edges sharp enough to measure; s6 is smoothed strongly
    // and serves to find the star as one connected blob.
    BoxMeans(lum, 1, s1, 6, &s6);
    double bg = 0, sigma = 0;
    EstimateBackground(s1, bg, sigma);
    const double m1 = MaxOf(s1);
    if (!(m1 - bg >= 10 * sigma))
        return Fail(msg, utxtprocess::rsstarisnotbrightenough);

    const TComponent disc = [&] { return LargestComponent(s6, bg + 0.25 * (MaxOf(s6) - bg)); }();
    // A disc that touches the border is cut off, and its edge could not be fitted evenly. An empty
    // component has zero bounds and is turned away here too.
    if (!(disc.MinX > 1 && disc.MinY > 1 && disc.MaxX < frame.Width - 2 && disc.MaxY < frame.Height - 2))
        return Fail(msg, utxtprocess::rsstarisneartheframeedge);
    // Half of the longer side. The strong smoothing can widen the blob by up to 6 pixels on each
    // side, so that much is taken off before asking for a radius of at least 8.
    const double h = std::max(disc.MaxY - disc.MinY, disc.MaxX - disc.MinX) / 2.0;
    if (h - 6 < 8)
        return Fail(msg, utxtprocess::rsstarisnotdefocusedenough);

    // Averages the pixels at or above a quarter of the peak height, which leaves the dark shadow
    // out of the ring's brightness. The edge level is halfway between sky and ring: 500 for a sky
    // of 100 and a ring mean of 900.
    double sum = 0;
    int64_t count = 0;
    const double bright = bg + 0.25 * (m1 - bg);
    for (int32_t i : disc.Pixels)
        if (s1.Data[size_t(i)] >= bright)
        {
            sum += s1.Data[size_t(i)];
            ++count;
        }
    if (count == 0)
        return Fail(msg, utxtprocess::rsstarisnotbrightenough);
    const double level = bg + 0.5 * (sum / double(count) - bg);

    TCircleFit& outer = result.Outer;
    // Starts at the middle of the bounding box and well outside the disc, so that each ray comes
    // in from the dark sky.
    if (!ScanEdge(s1, (disc.MinX + disc.MaxX) / 2.0, (disc.MinY + disc.MaxY) / 2.0, 1.5 * h, level, true, outer))
        return Fail(msg, utxtprocess::rstheouteredgecouldnotbe);
    // Scans again from the fitted centre: the box middle may be off, and rays from a better centre
    // cross the edge more squarely.
    for (int i = 0; i < 2; ++i)
        if (!ScanEdge(s1, outer.CX, outer.CY, 1.3 * outer.R, level, true, outer))
            return Fail(msg, utxtprocess::rstheouteredgecouldnotbe);

    // The darkest smoothed spot inside 0.7 of the ring radius.
    const double xo = outer.CX, yo = outer.CY, r = outer.R;
    const int32_t ya = std::max(0, int32_t(yo - 0.7 * r)), yb = std::min(frame.Height - 1, int32_t(yo + 0.7 * r));
    const int32_t xa = std::max(0, int32_t(xo - 0.7 * r)), xb = std::min(frame.Width - 1, int32_t(xo + 0.7 * r));
    // Only the searched window of the shadow's smoothed image is computed.
    const int32_t rs = int32_t(std::max<int64_t>(2, platform::Round(r * 0.125)));
    // The rows outside the searched window stay uncomputed, so sr may be read within xa..xb and
    // ya..yb only.
    TImg sr = BlankLike(lum);
    TSatRows srSat(lum, rs, std::max(0, ya - rs));
    for (int32_t y = ya; y <= yb; ++y)
        srSat.MeanRow(rs, y, xa, xb, sr.Data.data() + size_t(y) * sr.Width);
    float darkest = std::numeric_limits<float>::infinity();
    int32_t dx = -1, dy = -1;
    for (int32_t y = ya; y <= yb; ++y)
        for (int32_t x = xa; x <= xb; ++x)
        {
            const float v = sr.Data[size_t(y) * sr.Width + x];
            // Staying within 0.7 of the radius keeps the outer fall-off towards the sky from
            // winning as the darkest spot.
            if (std::hypot(x - xo, y - yo) < 0.7 * r && v < darkest)
            {
                darkest = v;
                dx = x;
                dy = y;
            }
        }
    // A smallest value above the edge level means that nothing inside is dark enough to be crossed
    // by the next scan.
    if (dx < 0 || darkest > level)
        return Fail(msg, utxtprocess::rssecondaryshadowisnotvisibledefocus);

    TCircleFit& inner = result.Inner;
    // Scans outwards from the dark spot, because the shadow's edge is the rise from dark to ring.
    // The two repeats centre the rays on the fitted shadow.
    if (!ScanEdge(s1, dx, dy, r, level, false, inner))
        return Fail(msg, utxtprocess::rsthesecondaryshadowcouldnotbe);
    for (int i = 0; i < 2; ++i)
        if (!ScanEdge(s1, inner.CX, inner.CY, r, level, false, inner))
            return Fail(msg, utxtprocess::rsthesecondaryshadowcouldnotbe);
    if (inner.R < 2 || inner.R > 0.9 * r)
        return Fail(msg, utxtprocess::rssecondaryshadowhasanimplausiblesize);

    // The vector from the centre of the outer circle to that of the shadow. DX = 3, DY = 4 and r =
    // 100 give an offset of 5 pixels and 5 percent; a shadow radius of 25 gives a ratio of 0.25.
    result.DX = inner.CX - outer.CX;
    result.DY = inner.CY - outer.CY;
    result.Offset = std::hypot(result.DX, result.DY);
    result.OffsetPct = 100 * result.Offset / r;
    result.Ratio = inner.R / r;
    result.Ok = true;
    return true;
}

namespace
{

// Resets a mask result, finds its n spikes and fills the centre and window radius, which stay
// set when the spikes are not found.
template <class TResult> bool FindMaskSpikes(const TQVFrame& frame, int32_t n, TResult& result, TLineArr& lines)
{
    result = TResult{};
    TSpikeSearch search;
    const bool found = DetectSpikes(frame, n, search, result.Msg);
    result.CX = search.CX;
    result.CY = search.CY;
    result.Radius = search.Radius;
    lines = std::move(search.Lines);
    return found;
}

} // namespace

bool AnalyseBahtinov(const TQVFrame& frame, TBahtinovResult& result)
{
    // Lines stay relative to the centre through the evaluation, and SetToImage shifts them just
    // before they are stored.
    TLineArr lines;
    if (!FindMaskSpikes(frame, 3, result, lines))
        return false;
    // The largest cyclic gap of the sorted angles lies between the outer spikes.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const TBahtinovLine& a, const TBahtinovLine& b) { return LineAngleDeg(a) < LineAngleDeg(b); });
    // Example: angles 5, 25 and 165 have gaps of 20, 140 and 20 degrees, the last one across 180.
    // The largest starts at index 1, so mid is 0: the 5 degree spike lies between those at 165 and
    // 25.
    int32_t gapAt = 0;
    double largest = -1;
    for (int32_t i = 0; i < 3; ++i)
    {
        double gap = LineAngleDeg(lines[size_t((i + 1) % 3)]) - LineAngleDeg(lines[size_t(i)]);
        if (gap < 0)
            gap += 180;
        if (gap > largest)
        {
            largest = gap;
            gapAt = i;
        }
    }
    const int32_t mid = (gapAt + 2) % 3;
    double nx = 0, ny = 0;
    LineNormal(lines[size_t(mid)], nx, ny);
    TBahtinovSet set;
    if (!EvaluateMaskSet(lines[size_t((mid + 1) % 3)], lines[size_t(mid)], lines[size_t((mid + 2) % 3)], nx, ny, set,
                         result.Msg))
        return false;
    SetToImage(set, result.CX, result.CY);
    result.Lines = set.Lines;
    result.CrossX = set.CrossX;
    result.CrossY = set.CrossY;
    result.FocusError = set.FocusError;
    // The angle between the outer spikes that contains the middle one, 40 in the example above.
    // Unlike the set's own Spread, which is folded to at most 90, it can exceed 90.
    result.Spread = 180 - largest;
    result.Ok = true;
    return true;
}

bool AnalyseTriBahtinov(const TQVFrame& frame, TTriBahtinovResult& result)
{
    TLineArr lines;
    if (!FindMaskSpikes(frame, 9, result, lines))
        return false;
    for (size_t i = 1; i < lines.size(); ++i) // stable insertion sort by angle
        for (size_t j = i; j > 0 && LineAngleDeg(lines[j]) < LineAngleDeg(lines[j - 1]); --j)
            std::swap(lines[j], lines[j - 1]);
    // Positions from 9 on continue the sorted list one half turn further, so a run that passes 180
    // degrees still has rising angles.
    auto angleAt = [&](int32_t pos) { return LineAngleDeg(lines[size_t(pos % 9)]) + (pos >= 9 ? 180 : 0); };
    // Nine sorted angles can be cut into runs of three in three ways, and the narrowest total
    // wins. For 0, 15, 45, 60, 75, 105, 120, 135, 165 the totals are 135, 135 and 90, so the cut
    // starts at index 2 and the last run is 165, 0, 15.
    int32_t g = 0;
    double bestSum = std::numeric_limits<double>::infinity();
    for (int32_t off = 0; off < 3; ++off)
    {
        double sum = 0;
        for (int32_t k = 0; k < 3; ++k)
            sum += angleAt(3 * k + off + 2) - angleAt(3 * k + off);
        if (sum < bestSum)
        {
            bestSum = sum;
            g = off;
        }
    }
    struct TGroup
    {
        // Points into lines, whose order must not change from here on; sorting the groups moves
        // just the pointers.
        const TBahtinovLine* L[3];
        double Middle;
    };
    std::array<TGroup, 3> groups{};
    for (int32_t k = 0; k < 3; ++k)
    {
        TGroup& grp = groups[size_t(k)];
        for (int32_t i = 0; i < 3; ++i)
            grp.L[i] = &lines[size_t((3 * k + g + i) % 9)];
        // The folded difference also handles a run across 180: 165 and 15 degrees span 30.
        const double span = std::fabs(AngleDiffDeg(LineAngleDeg(*grp.L[2]), LineAngleDeg(*grp.L[0])));
        if (span < 8 || span > 75)
            return Fail(result.Msg, utxtprocess::rsthespikesdonotformthe);
        grp.Middle = LineAngleDeg(*grp.L[1]);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const TGroup& a, const TGroup& b) { return a.Middle < b.Middle; });
    double rnx = 0, rny = 0;
    LineNormal(*groups[0].L[1], rnx, rny);
    // The normal of the set with the smallest middle angle becomes the reference for the other
    // two.
    const double ref = std::atan2(rny, rnx) * 180 / kPi;
    bool taken[3] = {};
    for (size_t k = 0; k < 3; ++k)
    {
        const TGroup& grp = groups[k];
        int32_t p = 0;
        double dev = std::numeric_limits<double>::infinity();
        for (int32_t q = 0; q < 3; ++q)
        {
            // Compares undirected normals, so the directions 0, 120 and 240 from the reference act
            // like 0, 120 and 60. With middles at 0, 60 and 120 the reference is 90; the second
            // set matches q = 2 and the third q = 1.
            const double d = std::fabs(AngleDiffDeg(grp.Middle + 90, ref + 120 * q));
            if (d < dev)
            {
                dev = d;
                p = q;
            }
        }
        // Two sets may not claim the same direction, or the three errors would not describe three
        // sides of the mask.
        if (taken[p] || dev > 20)
            return Fail(result.Msg, utxtprocess::rsthespikesetsdonotmatch);
        taken[p] = true;
        // Turns each normal towards its matched direction, so the three point about 120 degrees
        // apart. LineNormal's own sign rule would not ensure that, and errors with mixed signs
        // could not be averaged.
        double nx = -grp.L[1]->DirY, ny = grp.L[1]->DirX;
        const double want = (ref + 120 * p) * kPi / 180;
        if (nx * std::cos(want) + ny * std::sin(want) < 0)
        {
            nx = -nx;
            ny = -ny;
        }
        TBahtinovSet& set = result.Sets[k];
        if (!EvaluateMaskSet(*grp.L[0], *grp.L[1], *grp.L[2], nx, ny, set, result.Msg))
            return false;
        SetToImage(set, result.CX, result.CY);
    }
    // Unit normals 120 degrees apart add up to zero, so a shift common to all three crossings
    // cancels in the mean and shows in the deviations. Errors of 2, 3 and 4 give a mean of 3 and
    // deviations of -1, 0 and 1.
    result.MeanError = (result.Sets[0].FocusError + result.Sets[1].FocusError + result.Sets[2].FocusError) / 3;
    for (size_t k = 0; k < 3; ++k)
        result.Deviation[k] = result.Sets[k].FocusError - result.MeanError;
    result.Ok = true;
    return true;
}

} // namespace capture
