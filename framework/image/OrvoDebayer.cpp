#include "framework/image/OrvoDebayer.h"

#include "platform/classlib/Strings.h"
#include "platform/os/Parallel.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

namespace framework
{

namespace
{

constexpr std::array<const char*, 4> kPatternNames = {"RGGB", "BGGR", "GRBG", "GBRG"};
constexpr std::array<const char*, 6> kBayerModeNames = {"auto", "mono", "RGGB", "BGGR", "GRBG", "GBRG"};

// The eight VNG directions: column step a, row step b (rows grow downwards).
constexpr int32_t kDirectionCount = 8;
constexpr std::array<int32_t, kDirectionCount> kDirA = {0, 1, 0, -1, 1, 1, -1, -1};
constexpr std::array<int32_t, kDirectionCount> kDirB = {-1, 0, 1, 0, -1, 1, 1, -1};

// VNG reads up to three pixels away from the centre.
constexpr int32_t kVngMargin = 3;

// Index of a pixel's letter in the pattern. The lowest bits are added separately so that
// large offsets cannot overflow.
int32_t PatternIndex(int32_t xOff, int32_t yOff, int32_t x, int32_t y)
{
    const int32_t row = ((y & 1) + (yOff & 1)) & 1;
    const int32_t col = ((x & 1) + (xOff & 1)) & 1;
    return 2 * row + col;
}

// Colours of the 2 x 2 cell under the offsets, indexed 2 * (y and 1) + (x and 1).
std::array<uint8_t, 4> PatternCell(const std::string& pattern, int32_t xOff, int32_t yOff)
{
    std::array<uint8_t, 4> cell{};
    for (int32_t i = 0; i < 4; ++i)
        cell[size_t(i)] = uint8_t(BayerColourAt(pattern, xOff, yOff, i & 1, i >> 1));
    return cell;
}

// The colour of every pixel, computed once before the pass.
TByteMask BuildColourMap(const std::array<uint8_t, 4>& cell, int32_t w, int32_t h)
{
    TByteMask map(h, w, 0);
    for (int32_t y = 0; y < h; ++y)
    {
        uint8_t* row = map[y];
        for (int32_t x = 0; x < w; ++x)
            row[x] = cell[size_t(2 * (y & 1) + (x & 1))];
    }
    return map;
}

// The samples of each colour in a 3 x 3 block, as offsets from the pixel in row-major order (the
// order in which they are summed).
struct TColourBlock
{
    int32_t Count[3] = {0, 0, 0};
    ptrdiff_t Offset[3][9] = {};
};

// Away from the edges a pixel's blocks depend only on its place in the 2 x 2 cell: block 0 is
// centred on the pixel, block 1 + d on its neighbour in VNG direction d.
struct TBlockPlan
{
    TColourBlock Block[4][1 + kDirectionCount];
};

TBlockPlan BuildBlockPlan(const std::array<uint8_t, 4>& cell, ptrdiff_t stride)
{
    TBlockPlan plan;
    for (int32_t parity = 0; parity < 4; ++parity)
    {
        for (int32_t s = 0; s <= kDirectionCount; ++s)
        {
            const int32_t a = s == 0 ? 0 : kDirA[size_t(s - 1)];
            const int32_t b = s == 0 ? 0 : kDirB[size_t(s - 1)];
            TColourBlock& block = plan.Block[parity][s];
            for (int32_t r = -1; r <= 1; ++r)
            {
                for (int32_t c = -1; c <= 1; ++c)
                {
                    const int32_t dx = a + c;
                    const int32_t dy = b + r;
                    const int32_t colour = cell[size_t(2 * (((parity >> 1) + dy) & 1) + (((parity & 1) + dx) & 1))];
                    block.Offset[colour][block.Count[colour]++] = dy * stride + dx;
                }
            }
        }
    }
    return plan;
}

// Bilinear interpolation at (x, y): the mean of each colour over the 3 x 3 neighbourhood clipped
// to the image, the pixel itself included; the pixel's own colour, and a colour without any sample
// nearby, keep the pixel's value.
void BilinearPixel(const TDoubleMatrix& m, const TByteMask& colours, int32_t x, int32_t y, double out[3])
{
    const int32_t w = m.Width();
    const int32_t h = m.Height();
    double sum[3] = {0.0, 0.0, 0.0};
    int32_t count[3] = {0, 0, 0};
    const int32_t r0 = std::max(0, y - 1);
    const int32_t r1 = std::min(h - 1, y + 1);
    const int32_t c0 = std::max(0, x - 1);
    const int32_t c1 = std::min(w - 1, x + 1);
    for (int32_t r = r0; r <= r1; ++r)
    {
        const double* row = m[r];
        const uint8_t* colourRow = colours[r];
        for (int32_t c = c0; c <= c1; ++c)
        {
            sum[colourRow[c]] += row[c];
            ++count[colourRow[c]];
        }
    }
    const double v = m[y][x];
    const int32_t own = colours[y][x];
    for (int32_t c = 0; c < 3; ++c)
        out[c] = (c == own || count[c] == 0) ? v : sum[c] / count[c];
}

// The same away from the edges, where the block is whole and holds every colour.
void BilinearInterior(const double* p, const TColourBlock& block, int32_t own, double out[3])
{
    for (int32_t c = 0; c < 3; ++c)
    {
        if (c == own)
        {
            out[c] = *p;
            continue;
        }
        double sum = 0.0;
        for (int32_t i = 0; i < block.Count[c]; ++i)
            sum += p[block.Offset[c][i]];
        out[c] = sum / block.Count[c];
    }
}

// Gradient of direction (A, B) at the pixel p points to; `stride` is the row length. M(r, c) is
// the sample r rows below and c columns right of the centre; every colour enters alike.
template <int32_t A, int32_t B> double VngGradient(const double* p, ptrdiff_t stride)
{
    const auto M = [p, stride](int32_t r, int32_t c) { return p[r * stride + c]; };
    return std::abs(M(B, A) - M(-B, -A)) + std::abs(M(2 * B, 2 * A) - M(0, 0)) +
           0.5 * (std::abs(M(A + B, A - B) - M(A - B, -A - B)) + std::abs(M(B - A, A + B) - M(-A - B, B - A))) +
           0.5 * (std::abs(M(2 * B + A, 2 * A - B) - M(A, -B)) + std::abs(M(2 * B - A, 2 * A + B) - M(-A, B)));
}

// VNG at a pixel at least three pixels from every edge: the directions whose gradient does not
// exceed the threshold each contribute the colour means of the 3 x 3 block around their neighbour
// (with the centre sample seeded into its own colour); the missing colours are the centre value
// plus the mean colour difference over those directions. `blocks` are the pixel's plan entries.
void VngPixel(const double* p, ptrdiff_t stride, const TColourBlock* blocks, int32_t own, double out[3])
{
    const double v = *p;
    // In the order of the direction table: north, east, south, west, then the diagonals.
    const double g[kDirectionCount] = {VngGradient<0, -1>(p, stride), VngGradient<1, 0>(p, stride),
                                       VngGradient<0, 1>(p, stride),  VngGradient<-1, 0>(p, stride),
                                       VngGradient<1, -1>(p, stride), VngGradient<1, 1>(p, stride),
                                       VngGradient<-1, 1>(p, stride), VngGradient<-1, -1>(p, stride)};
    double lo = 1e300;
    double hi = -1e300;
    for (double gradient : g)
    {
        if (gradient < lo)
            lo = gradient;
        if (gradient > hi)
            hi = gradient;
    }
    const double threshold = 1.5 * lo + 0.5 * (hi - lo);

    double acc[3] = {0.0, 0.0, 0.0};
    int32_t n = 0;
    for (int32_t d = 0; d < kDirectionCount; ++d)
    {
        if (g[d] > threshold) // NaN gradients are not greater, so some direction always counts
            continue;
        ++n;
        const TColourBlock& block = blocks[1 + d];
        for (int32_t c = 0; c < 3; ++c)
        {
            double sum = c == own ? v : 0.0;
            const int32_t count = block.Count[c] + (c == own ? 1 : 0);
            for (int32_t i = 0; i < block.Count[c]; ++i)
                sum += p[block.Offset[c][i]];
            if (count > 0)
                acc[c] += sum / count;
        }
    }
    for (int32_t c = 0; c < 3; ++c)
        out[c] = (c == own || n == 0) ? v : v + (acc[c] - acc[own]) / n;
}

} // namespace

void NewDoubleImage(TDoubleImage& p, int32_t width, int32_t height, double value)
{
    p.Assign(height, width, value);
}

int32_t DoubleImageWidth(const TDoubleImage& p)
{
    return p.Height() > 0 ? p.Width() : 0;
}

int32_t DoubleImageHeight(const TDoubleImage& p)
{
    return p.Height();
}

bool IsBayerPatternName(const std::string& name)
{
    const std::string upper = platform::UpperCase(name);
    return std::any_of(kPatternNames.begin(), kPatternNames.end(), [&](const char* p) { return upper == p; });
}

std::string BayerModePattern(TOrvoBayerMode mode)
{
    const auto i = size_t(mode);
    return i < kBayerModeNames.size() ? kBayerModeNames[i] : kBayerModeNames[0];
}

TOrvoBayerMode BayerModeFromName(const std::string& name)
{
    for (size_t i = 0; i < kBayerModeNames.size(); ++i)
    {
        if (platform::SameText(name, kBayerModeNames[i]))
            return TOrvoBayerMode(i);
    }
    return TOrvoBayerMode::obmAuto;
}

std::string DebayerMethodName(TOrvoDebayerMethod method)
{
    return method == TOrvoDebayerMethod::odmVNG ? "VNG" : "bilinear";
}

TOrvoDebayerMethod DebayerMethodFromName(const std::string& name)
{
    return platform::SameText(name, "VNG") ? TOrvoDebayerMethod::odmVNG : TOrvoDebayerMethod::odmBilinear;
}

int32_t BayerLetterColour(char letter)
{
    if (letter == 'R' || letter == 'r')
        return kBayerRed;
    if (letter == 'B' || letter == 'b')
        return kBayerBlue;
    return kBayerGreen;
}

int32_t BayerColourAt(const std::string& pattern, int32_t xOff, int32_t yOff, int32_t x, int32_t y)
{
    const auto i = size_t(PatternIndex(xOff, yOff, x, y));
    return i < pattern.size() ? BayerLetterColour(pattern[i]) : kBayerGreen;
}

void MosaicFromPlanes(TDoubleMatrix& mosaic, const TDoubleMatrix& red, const TDoubleMatrix& green,
                      const TDoubleMatrix& blue, const std::string& pattern, int32_t xOff, int32_t yOff)
{
    const int32_t w = red.Width();
    const int32_t h = red.Height();
    mosaic.Assign(h, w, 0.0);
    const TDoubleMatrix* planes[3] = {&red, &green, &blue};
    for (int32_t y = 0; y < h; ++y)
    {
        for (int32_t x = 0; x < w; ++x)
        {
            const TDoubleMatrix& source = *planes[BayerColourAt(pattern, xOff, yOff, x, y)];
            if (y < source.Height() && x < source.Width())
                mosaic[y][x] = source[y][x];
        }
    }
}

namespace
{

// Rows y0 .. y1 - 1 of the planes; every row reads only the mosaic and writes only its own row,
// so bands of rows can run on separate threads with the same result.
void DemosaicRows(const TDoubleMatrix& mosaic, const TByteMask& colours, const TBlockPlan& plan, int32_t margin,
                  int32_t y0, int32_t y1, TDoubleImage (&planes)[3])
{
    const int32_t w = mosaic.Width();
    const int32_t h = mosaic.Height();
    double out[3];
    for (int32_t y = y0; y < y1; ++y)
    {
        const bool innerRow = y >= margin && y <= h - 1 - margin;
        const double* mosaicRow = mosaic[y];
        const uint8_t* colourRow = colours[y];
        double* rows[3] = {planes[0][y], planes[1][y], planes[2][y]};
        for (int32_t x = 0; x < w; ++x)
        {
            const TColourBlock* blocks = plan.Block[2 * (y & 1) + (x & 1)];
            if (!innerRow || x < margin || x > w - 1 - margin)
                BilinearPixel(mosaic, colours, x, y, out);
            else if (margin == kVngMargin)
                VngPixel(mosaicRow + x, w, blocks, colourRow[x], out);
            else
                BilinearInterior(mosaicRow + x, blocks[0], colourRow[x], out);
            rows[0][x] = out[0];
            rows[1][x] = out[1];
            rows[2][x] = out[2];
        }
    }
}

// Below this many samples a band is not worth a thread.
constexpr int64_t kMinBandSamples = 1 << 14;

} // namespace

bool DemosaicBayer(const TDoubleMatrix& mosaic, const std::string& pattern, int32_t xOff, int32_t yOff,
                   TOrvoDebayerMethod method, TDoubleImage& red, TDoubleImage& green, TDoubleImage& blue,
                   int32_t threads)
{
    red.Clear();
    green.Clear();
    blue.Clear();
    const int32_t w = MatrixWidth(mosaic);
    const int32_t h = MatrixHeight(mosaic);
    if (!IsBayerPatternName(pattern) || w < 2 || h < 2)
        return false;

    const std::array<uint8_t, 4> cell = PatternCell(pattern, xOff, yOff);
    const TByteMask colours = BuildColourMap(cell, w, h);
    const TBlockPlan plan = BuildBlockPlan(cell, w);
    TDoubleImage planes[3];
    for (TDoubleImage& plane : planes)
        NewDoubleImage(plane, w, h, 0.0);

    const int32_t margin = method == TOrvoDebayerMethod::odmVNG ? kVngMargin : 1;
    const int64_t bySize = std::max<int64_t>(1, int64_t(w) * h / kMinBandSamples);
    const int32_t bands = int32_t(std::clamp<int64_t>(std::min<int64_t>(threads, bySize), 1, h));
    // Band b holds rows h * b / bands .. h * (b + 1) / bands - 1; the caller's thread takes band 0,
    // kept threads the others.
    platform::RunConcurrently(bands,
                              [&](int b)
                              {
                                  const int32_t y0 = int32_t(int64_t(h) * b / bands);
                                  const int32_t y1 = int32_t(int64_t(h) * (b + 1) / bands);
                                  DemosaicRows(mosaic, colours, plan, margin, y0, y1, planes);
                              });
    red = std::move(planes[0]);
    green = std::move(planes[1]);
    blue = std::move(planes[2]);
    return true;
}

int32_t DemosaicThreadCount()
{
    return platform::ProcessorCountIn(1, 64);
}

} // namespace framework
