#include "capture/pipeline/uStretch.h"

#include "framework/image/shared/OrvoStf.h"
#include "platform/classlib/FloatText.h"

#include <algorithm>
#include <climits>
#include <span>

namespace capture
{

namespace
{

// Colour index (0 red, 1 green, 2 blue) of each site of a raw frame, by row and column parity.
struct TBayerSites
{
    int32_t Colour[2][2];
    explicit TBayerSites(const TQVFrame& f)
    {
        for (int py = 0; py < 2; ++py)
            for (int px = 0; px < 2; ++px)
            {
                const int ey = (f.StartY + py + f.BayerOffsetY) & 1;
                const int ex = (f.StartX + px + f.BayerOffsetX) & 1;
                Colour[py][px] = ey == 0 && ex == 0 ? 0 : ey == 1 && ex == 1 ? 2 : 1;
            }
    }
    int32_t At(int32_t x, int32_t y) const { return Colour[y & 1][x & 1]; }
};

// The first value at which the running count exceeds half the total; 0 when empty.
int32_t MedianOf(const std::vector<uint32_t>& full, int64_t count)
{
    if (count <= 0)
        return 0;
    int64_t running = 0;
    for (size_t v = 0; v < full.size(); ++v)
    {
        running += full[v];
        if (running > count / 2)
            return int32_t(v);
    }
    return int32_t(full.size()) - 1;
}

TStretchParams StretchFrom(const std::vector<uint32_t>& full, int64_t count, int32_t maxAdu, int32_t median,
                           double targetBackground, double shadowsClip)
{
    TStretchParams p;
    if (count <= 0)
        return p;
    const framework::TOrvoStf stf =
        framework::AutoStretchParams(std::span<const uint32_t>(full), int32_t(full.size()) - 1, count, maxAdu, median,
                                     targetBackground, shadowsClip);
    p.Black = stf.Shadows;
    p.White = stf.Highlights;
    p.Midtone = stf.Midtones;
    return p;
}

// Larger distance from `centre` to the ends of the smallest symmetric window that holds more
// than half of `count` samples (or covers the whole histogram).
int32_t SpreadAround(const std::vector<uint32_t>& full, int64_t count, int32_t centre)
{
    const int32_t high = int32_t(full.size()) - 1;
    int32_t i = centre, j = centre;
    int64_t inside = full[size_t(centre)];
    while (inside <= count / 2 && (i > 0 || j < high))
    {
        if (i > 0)
            inside += full[size_t(--i)];
        if (j < high)
            inside += full[size_t(++j)];
    }
    return std::max(centre - i, j - centre);
}

uint32_t PackPixel(const TBitmap32& b, uint8_t r, uint8_t g, uint8_t bl)
{
    uint32_t w = (uint32_t(r) << b.RedShift) | (uint32_t(g) << b.GreenShift) | (uint32_t(bl) << b.BlueShift);
    if (b.AlphaShift >= 0)
        w |= 255u << b.AlphaShift;
    return w;
}

} // namespace

TStretchParams DefaultStretchParams()
{
    return {};
}

TColorLevels DefaultColorLevels()
{
    return {TStretchParams{}, TStretchParams{}, TStretchParams{}};
}

void ComputeHistogram(const TQVFrame& frame, THistogram& h)
{
    h = THistogram{};
    h.MaxADU = std::max(1, frame.MaxValue);
    h.Full.assign(size_t(h.MaxADU) + 1, 0u);
    h.ChannelMin.fill(INT32_MAX);
    h.ChannelMax.fill(0);
    h.Min = INT32_MAX;
    int shift = 0;
    while ((h.MaxADU >> shift) > 255)
        ++shift;
    const bool threePlanes = frame.Planes == 3;
    const bool bayer = frame.IsBayer();
    h.Channels = threePlanes || bayer ? 3 : 1;
    if (h.Channels == 3)
        for (auto& c : h.ChannelFull)
            c.assign(size_t(h.MaxADU) + 1, 0u);
    const int64_t pixels = int64_t(frame.Width) * frame.Height;
    if (pixels <= 0 || frame.Pixels.size() < frame.SampleCount())
        return;
    const uint32_t maxAdu = uint32_t(h.MaxADU);
    int64_t sum = 0, count = 0;
    uint32_t lo = UINT32_MAX, hi = 0;
    auto add = [&](int32_t c, uint32_t v)
    {
        v = std::min(v, maxAdu);
        ++h.Bins[size_t(c)][v >> shift];
        ++h.Full[v];
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        if (h.Channels == 3)
        {
            ++h.ChannelFull[size_t(c)][v];
            ++h.ChannelCount[size_t(c)];
            h.ChannelSum[size_t(c)] += v;
            h.ChannelMin[size_t(c)] = std::min(h.ChannelMin[size_t(c)], int32_t(v));
            h.ChannelMax[size_t(c)] = std::max(h.ChannelMax[size_t(c)], int32_t(v));
        }
    };
    const uint16_t* s = frame.Pixels.data();
    if (threePlanes)
    {
        for (int64_t i = 0; i < pixels; ++i)
            for (int32_t c = 0; c < 3; ++c)
                add(c, s[i * 3 + c]);
        count = pixels * 3;
    }
    else if (bayer)
    {
        const TBayerSites sites(frame);
        for (int32_t y = 0; y < frame.Height; ++y)
            for (int32_t x = 0; x < frame.Width; ++x)
                add(sites.At(x, y), s[int64_t(y) * frame.Width + x]);
        count = pixels;
    }
    else
    {
        const int64_t n = int64_t(frame.SampleCount());
        for (int64_t i = 0; i < n; ++i)
            add(0, s[i]);
        count = n;
    }
    h.Count = count;
    h.Min = int32_t(lo);
    h.Max = int32_t(hi);
    h.Mean = double(sum) / double(count);
}

int32_t HistogramMedian(const THistogram& h)
{
    return MedianOf(h.Full, h.Count);
}

int32_t HistogramChannelMedian(const THistogram& h, int32_t channel)
{
    if (h.Channels != 3 || channel < 0 || channel > 2 || h.ChannelCount[size_t(channel)] == 0)
        return 0;
    return MedianOf(h.ChannelFull[size_t(channel)], h.ChannelCount[size_t(channel)]);
}

TStretchParams AutoStretch(const THistogram& h, double targetBackground, double shadowsClip)
{
    return StretchFrom(h.Full, h.Count, h.MaxADU, HistogramMedian(h), targetBackground, shadowsClip);
}

TStretchParams AutoStretchChannel(const THistogram& h, int32_t channel, double targetBackground, double shadowsClip)
{
    if (h.Channels != 3 || channel < 0 || channel > 2 || h.ChannelCount[size_t(channel)] == 0)
        return AutoStretch(h, targetBackground, shadowsClip);
    return StretchFrom(h.ChannelFull[size_t(channel)], h.ChannelCount[size_t(channel)], h.MaxADU,
                       HistogramChannelMedian(h, channel), targetBackground, shadowsClip);
}

TColorLevels ChannelOffsetsFromHistogram(const THistogram& h, const TColorLevels& levels)
{
    TColorLevels out = levels;
    if (h.Channels != 3)
        return out;
    const double white = std::max(1, h.MaxADU);
    const int32_t green = HistogramChannelMedian(h, 1);
    for (int32_t c = 0; c < 3; ++c)
        out[size_t(c)].Offset = double(green - HistogramChannelMedian(h, c)) / white;
    return out;
}

TColorLevels AutoWhiteBalance(const TQVFrame& frame, const THistogram& h)
{
    TColorLevels levels = DefaultColorLevels();
    if (h.Channels != 3 || frame.Width < 2 || frame.Height < 2 || frame.Pixels.size() < frame.SampleCount() ||
        h.ChannelFull[1].empty())
        return levels;
    std::array<int32_t, 3> median{};
    std::array<double, 3> factor{1, 1, 1};
    for (int32_t c = 0; c < 3; ++c)
        median[size_t(c)] = HistogramChannelMedian(h, c);
    const double sigma = std::max(1.0, 1.4826 * SpreadAround(h.ChannelFull[1], h.ChannelCount[1], median[1]));
    const double lowLimit = median[1] + 10 * sigma;
    const double highLimit = double(platform::Round(0.95 * h.MaxADU));

    std::array<double, 3> sums{};
    int64_t samples = 0;
    auto take = [&](double r, double g, double b)
    {
        if (g > lowLimit && r < highLimit && g < highLimit && b < highLimit)
        {
            sums[0] += r - median[0];
            sums[1] += g - median[1];
            sums[2] += b - median[2];
            ++samples;
        }
    };
    const uint16_t* s = frame.Pixels.data();
    const int32_t w = frame.Width;
    if (frame.Planes == 3)
    {
        const int64_t n = int64_t(w) * frame.Height;
        for (int64_t i = 0; i < n; ++i)
            take(s[i * 3], s[i * 3 + 1], s[i * 3 + 2]);
    }
    else
    {
        const TBayerSites sites(frame);
        for (int32_t y = 0; y + 1 < frame.Height; y += 2)
            for (int32_t x = 0; x + 1 < w; x += 2)
            {
                double v[3] = {0, 0, 0};
                for (int32_t dy = 0; dy < 2; ++dy)
                    for (int32_t dx = 0; dx < 2; ++dx)
                    {
                        const int32_t c = sites.At(x + dx, y + dy);
                        v[c] += std::min<int32_t>(s[int64_t(y + dy) * w + x + dx], h.MaxADU);
                    }
                take(v[0], v[1] / 2, v[2]);
            }
    }
    if (samples >= 30 && sums[1] > 0)
        for (int32_t c = 0; c < 3; ++c)
            if (sums[size_t(c)] > 0)
                factor[size_t(c)] = std::clamp(sums[1] / sums[size_t(c)], 0.05, 20.0);
    for (int32_t c = 0; c < 3; ++c)
    {
        TStretchParams& p = levels[size_t(c)];
        p.Black = (median[size_t(c)] - median[1] / factor[size_t(c)]) / h.MaxADU;
        p.White = p.Black + 1 / factor[size_t(c)];
        p.Midtone = 0.5;
    }
    return levels;
}

double StretchMtf(double midtone, double x)
{
    return framework::MidtonesTransfer(midtone, x);
}

void BuildRgbLut(const TStretchParams& master, const TColorLevels& levels, int32_t whiteLevel, TRgbLUT& luts)
{
    const int32_t l = std::max(1, whiteLevel);
    const double masterSpan = std::max(1e-6, master.White - master.Black);
    for (int32_t c = 0; c < 3; ++c)
    {
        const TStretchParams& p = levels[size_t(c)];
        const double span = std::max(1e-6, p.White - p.Black);
        TByteLUT& t = luts[size_t(c)];
        t.resize(size_t(l) + 1);
        for (int32_t j = 0; j <= l; ++j)
        {
            const double x = double(j) / l;
            const double y = StretchMtf(p.Midtone, (x + p.Offset - p.Black) / span);
            const double z = StretchMtf(master.Midtone, (y - master.Black) / masterSpan);
            t[size_t(j)] = uint8_t(platform::Round(255 * z));
        }
    }
}

void BuildLut(const TStretchParams& params, int32_t whiteLevel, TByteLUT& table)
{
    TRgbLUT luts;
    BuildRgbLut(params, DefaultColorLevels(), whiteLevel, luts);
    table = std::move(luts[0]);
}

void RenderFrame(const TQVFrame& frame, const TRgbLUT& luts, bool bayerPreview, TBitmap32& bitmap)
{
    if (frame.Width <= 0 || frame.Height <= 0 || luts[0].empty() || frame.Pixels.size() < frame.SampleCount())
        return;
    const int32_t w = frame.Width, hgt = frame.Height;
    bitmap.Width = w;
    bitmap.Height = hgt;
    bitmap.Pixels.assign(size_t(w) * size_t(hgt), 0u);
    // Every table is indexed up to its own last entry; a shorter table clamps harder.
    const std::array<uint32_t, 3> last = {uint32_t(luts[0].size()) - 1,
                                          uint32_t(luts[1].empty() ? 0 : luts[1].size() - 1),
                                          uint32_t(luts[2].empty() ? 0 : luts[2].size() - 1)};
    auto look = [&](int32_t c, uint32_t v) -> uint8_t
    {
        const TByteLUT& t = luts[size_t(c)];
        return t.empty() ? 0 : t[std::min(v, last[size_t(c)])];
    };
    const uint16_t* s = frame.Pixels.data();
    uint32_t* out = bitmap.Pixels.data();
    if (frame.Planes == 3)
    {
        const int64_t n = int64_t(w) * hgt;
        for (int64_t i = 0; i < n; ++i)
            out[i] = PackPixel(bitmap, look(0, s[i * 3]), look(1, s[i * 3 + 1]), look(2, s[i * 3 + 2]));
        return;
    }
    if (frame.IsBayer() && bayerPreview && w >= 2 && hgt >= 2)
    {
        const TBayerSites sites(frame);
        for (int32_t cy = 0; cy < hgt; cy += 2)
        {
            const int32_t y = std::min(cy, hgt - 2);
            for (int32_t cx = 0; cx < w; cx += 2)
            {
                const int32_t x = std::min(cx, w - 2);
                uint32_t sum[3] = {0, 0, 0}, n[3] = {0, 0, 0};
                for (int32_t dy = 0; dy < 2; ++dy)
                    for (int32_t dx = 0; dx < 2; ++dx)
                    {
                        const int32_t c = sites.At(x + dx, y + dy);
                        sum[c] += s[int64_t(y + dy) * w + x + dx];
                        ++n[c];
                    }
                const uint32_t word = PackPixel(bitmap, look(0, n[0] ? sum[0] / n[0] : 0),
                                                look(1, n[1] ? sum[1] / n[1] : 0), look(2, n[2] ? sum[2] / n[2] : 0));
                for (int32_t dy = 0; dy < 2; ++dy)
                    for (int32_t dx = 0; dx < 2; ++dx)
                        out[int64_t(y + dy) * w + x + dx] = word;
            }
        }
        return;
    }
    // One plane (or any other layout): grey through the green table, first plane only.
    const int32_t step = std::max(1, frame.Planes);
    const int64_t n = int64_t(w) * hgt;
    for (int64_t i = 0; i < n; ++i)
    {
        const uint8_t g = look(1, s[i * step]);
        out[i] = PackPixel(bitmap, g, g, g);
    }
}

void DesaturateBitmap(TBitmap32& bitmap)
{
    for (uint32_t& p : bitmap.Pixels)
    {
        const uint8_t r = uint8_t(p >> bitmap.RedShift), g = uint8_t(p >> bitmap.GreenShift),
                      b = uint8_t(p >> bitmap.BlueShift);
        p = PackPixel(bitmap, std::max({r, g, b}), 0, 0);
    }
}

bool CopyBitmapRect(const TBitmap32& source, TBitmap32& destination, int32_t x, int32_t y, int32_t width,
                    int32_t height)
{
    if (width <= 0 || height <= 0)
        return true;
    if (x < 0 || y < 0 || x + width > source.Width || y + height > source.Height)
        return false;
    destination.Width = width;
    destination.Height = height;
    destination.RedShift = source.RedShift;
    destination.GreenShift = source.GreenShift;
    destination.BlueShift = source.BlueShift;
    destination.AlphaShift = source.AlphaShift;
    destination.Pixels.resize(size_t(width) * size_t(height));
    for (int32_t r = 0; r < height; ++r)
        std::copy_n(source.Pixels.data() + int64_t(y + r) * source.Width + x, width,
                    destination.Pixels.data() + int64_t(r) * width);
    return true;
}

} // namespace capture
