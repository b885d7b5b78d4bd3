/*
 * Turns a camera frame into screen pixels in three stages: counting the samples per value,
 * deriving stretch settings from those counts, and mapping each pixel through 8-bit tables built
 * from the settings. ComputeHistogram feeds the automatic stretch, the white balance and the
 * channel offsets; BuildRgbLut folds their results into one table per colour, and RenderFrame then
 * does little more than look samples up. The histogram passed to AutoWhiteBalance must come from
 * the same frame, as its medians and limits are applied to that frame's samples. Heavy loops are
 * split over threads into ranges that write separate memory, and the scratch buffers are kept per
 * calling thread between frames.
 */
#include "capture/pipeline/uStretch.h"

#include "capture/pipeline/uParallel.h"
#include "framework/image/shared/OrvoMedian.h"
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
                // Parity is taken in sensor coordinates, so a cropped frame keeps the right
                // colours. With StartX 1 and the other terms 0, row 0 reads green, red and row 1
                // reads blue, green, because the crop begins one column into the pattern.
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
    return count <= 0 ? 0 : int32_t(framework::HistogramRank(full, uint64_t(count / 2), full.size() - 1));
}

// Shared by the overall and the per-channel stretch: the caller supplies matching counts, total
// and median. Without samples the result is the identity setting (0, 1, 0.5); Offset stays 0 in
// either case.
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
    // This is the median absolute deviation when `centre` is the median, found without sorting.
    // Counts 1, 2, 5, 1, 1 (total 10) around value 2 start with 5 inside, which is not more than
    // half; one step to each side makes 8, so the spread is 1. `centre` must be a valid index.
    const int32_t high = int32_t(full.size()) - 1;
    int32_t i = centre, j = centre;
    int64_t inside = full[size_t(centre)];
    while (inside <= count / 2 && (i > 0 || j < high))
    {
        // Both sides grow in the same step so that the window stays symmetric; once one side
        // reaches its end, only the other goes on, which is why the larger distance is returned.
        if (i > 0)
            inside += full[size_t(--i)];
        if (j < high)
            inside += full[size_t(++j)];
    }
    return std::max(centre - i, j - centre);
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

// Counts every sample at full resolution first and derives bins, sums and extremes from the
// counts, so the second part costs time by level and not by pixel. An empty or short frame leaves
// zeroed counts, Count 0 and Min at INT32_MAX, so Count has to be looked at before Min is used.
void ComputeHistogram(const TQVFrame& frame, THistogram& h)
{
    // The count arrays keep their memory from the last frame.
    std::vector<uint32_t> full = std::move(h.Full);
    std::array<std::vector<uint32_t>, 3> channelFull = std::move(h.ChannelFull);
    h = THistogram{};
    h.Full = std::move(full);
    h.ChannelFull = std::move(channelFull);
    // At least 1, because callers divide by it.
    h.MaxADU = std::max(1, frame.MaxValue);
    h.ChannelMin.fill(INT32_MAX);
    h.ChannelMax.fill(0);
    h.Min = INT32_MAX;
    int shift = 0;
    // Finds the smallest shift that brings the white level into 256 bins: 4095 gives 4, 65535
    // gives 8. A level of 1000 gives 2, so only bins 0 to 250 can fill.
    while ((h.MaxADU >> shift) > 255)
        ++shift;
    const bool threePlanes = frame.Planes == 3;
    const bool bayer = frame.IsBayer();
    h.Channels = threePlanes || bayer ? 3 : 1;
    // One entry more than the white level, since the white level itself is a valid index.
    const size_t levels = size_t(h.MaxADU) + 1;
    const int64_t pixels = int64_t(frame.Width) * frame.Height;
    const bool empty = pixels <= 0 || frame.Pixels.size() < frame.SampleCount();
    const int32_t rows = empty ? 0 : frame.Height;
    const int64_t rowSamples = empty ? 0 : int64_t(frame.SampleCount()) / frame.Height;
    const int32_t workers = ParallelRowWorkers(rows, rowSamples);
    // One worker counts straight into the histogram; several count into slots of their own,
    // summed afterwards (counts add up the same in any order).
    h.Full.assign(levels, 0u);
    for (auto& c : h.ChannelFull)
        if (h.Channels == 3)
            c.assign(levels, 0u);
        else
            c.clear();
    if (empty)
        return;
    const size_t slotSize = levels * size_t(h.Channels);
    // Kept per calling thread; named through a reference, since inside the bodies the name of a
    // thread_local would mean the worker's own.
    thread_local std::vector<uint32_t> keptSlots;
    std::vector<uint32_t>& slotMemory = keptSlots;
    // Marks the slots that have been zeroed in this call. It holds char and not bool because
    // vector<bool> packs several flags into one byte, which workers could not set at the same
    // time.
    std::vector<char> used(size_t(workers), 0);
    // The single worker's arrays were zeroed by assign above. Marking them used also keeps the
    // fill below away from them: it clears a whole slot in one run, while the channel arrays are
    // separate vectors of `levels` entries each.
    if (workers == 1)
        used[0] = 1;
    else if (slotMemory.size() < slotSize * size_t(workers))
        slotMemory.resize(slotSize * size_t(workers));
    // A slot holds its channels one after the other. With 4096 levels and 3 channels a slot has
    // 12288 entries, and channel 2 of slot 1 starts at 12288 + 8192 = 20480.
    const auto channelArray = [&](int32_t slot, int32_t c)
    {
        if (workers == 1)
            return h.Channels == 3 ? h.ChannelFull[size_t(c)].data() : h.Full.data();
        return slotMemory.data() + size_t(slot) * slotSize + size_t(c) * levels;
    };

    const uint32_t maxAdu = uint32_t(h.MaxADU);
    const uint16_t* s = frame.Pixels.data();
    const int32_t w = frame.Width;
    const TBayerSites sites(frame);
    ParallelRows(rows, rowSamples,
                 [&](int32_t first, int32_t last, int32_t slot)
                 {
                     // Slot memory still holds the counts of an earlier frame, so it is cleared by
                     // the worker that first uses it; later ranges of the same slot must add to
                     // it, not clear it again.
                     if (!used[size_t(slot)])
                     {
                         std::fill_n(channelArray(slot, 0), slotSize, 0u);
                         used[size_t(slot)] = 1;
                     }
                     if (threePlanes)
                     {
                         uint32_t* r = channelArray(slot, 0);
                         uint32_t* g = channelArray(slot, 1);
                         uint32_t* b = channelArray(slot, 2);
                         const uint16_t* p = s + int64_t(first) * w * 3;
                         const uint16_t* end = s + int64_t(last + 1) * w * 3;
                         for (; p < end; p += 3)
                         {
                             // Samples above the white level are counted at the white level;
                             // without the limit they would index past the array.
                             ++r[std::min<uint32_t>(p[0], maxAdu)];
                             ++g[std::min<uint32_t>(p[1], maxAdu)];
                             ++b[std::min<uint32_t>(p[2], maxAdu)];
                         }
                     }
                     else if (bayer)
                         for (int32_t y = first; y <= last; ++y)
                         {
                             // Along a row only two colours alternate, so the array is chosen once
                             // per row for even and odd columns instead of once per sample.
                             uint32_t* even = channelArray(slot, sites.At(0, y));
                             uint32_t* odd = channelArray(slot, sites.At(1, y));
                             const uint16_t* row = s + int64_t(y) * w;
                             int32_t x = 0;
                             for (; x + 1 < w; x += 2)
                             {
                                 ++even[std::min<uint32_t>(row[x], maxAdu)];
                                 ++odd[std::min<uint32_t>(row[x + 1], maxAdu)];
                             }
                             if (x < w)
                                 ++even[std::min<uint32_t>(row[x], maxAdu)];
                         }
                     else
                     {
                         // `rowSamples` covers all planes of a row, so a frame with another plane
                         // count is counted as one channel.
                         uint32_t* counts = channelArray(slot, 0);
                         const uint16_t* p = s + int64_t(first) * rowSamples;
                         const uint16_t* end = s + int64_t(last + 1) * rowSamples;
                         for (; p < end; ++p)
                             ++counts[std::min<uint32_t>(*p, maxAdu)];
                     }
                 });

    // The slots summed into the channels' arrays, the channels into the overall one.
    std::vector<const uint32_t*> taken;
    // With one worker the list stays empty: the counts are already in place and only the sum into
    // the overall array below remains to be done.
    if (workers > 1)
        for (int32_t k = 0; k < workers; ++k)
            if (used[size_t(k)])
                taken.push_back(slotMemory.data() + size_t(k) * slotSize);
    // Work is divided by level here, 4096 levels per block: 65536 levels make 16 blocks. Each
    // block writes only its own range of levels, so the additions need no lock.
    const int32_t levelBlocks = int32_t((levels + 4095) / 4096);
    ParallelRows(levelBlocks, 4096 * int64_t(std::max<size_t>(1, taken.size())) * h.Channels,
                 [&](int32_t first, int32_t last, int32_t)
                 {
                     const size_t lo = size_t(first) * 4096, hi = std::min(levels, size_t(last + 1) * 4096);
                     for (int32_t c = 0; c < h.Channels; ++c)
                     {
                         uint32_t* out = h.Channels == 3 ? h.ChannelFull[size_t(c)].data() : h.Full.data();
                         for (const uint32_t* slot : taken)
                         {
                             const uint32_t* in = slot + size_t(c) * levels;
                             for (size_t v = lo; v < hi; ++v)
                                 out[v] += in[v];
                         }
                     }
                     // Has to follow the channel loop, as it reads the channel totals of this
                     // block after the slots have been added.
                     if (h.Channels == 3)
                         for (size_t v = lo; v < hi; ++v)
                             h.Full[v] = h.ChannelFull[0][v] + h.ChannelFull[1][v] + h.ChannelFull[2][v];
                 });

    // Coarse bins, sums and extremes from the counts.
    int64_t sum = 0;
    for (int32_t c = 0; c < h.Channels; ++c)
    {
        const uint32_t* counts = h.Channels == 3 ? h.ChannelFull[size_t(c)].data() : h.Full.data();
        std::array<int32_t, 256>& bins = h.Bins[size_t(c)];
        int64_t channelCount = 0, channelSum = 0;
        // These start values leave the overall extremes alone when a channel has no samples, as
        // can happen with a raw frame one pixel wide.
        int32_t lo = INT32_MAX, hi = -1;
        for (size_t v = 0; v < levels; ++v)
        {
            const uint32_t n = counts[v];
            if (n == 0)
                continue;
            // The largest v is the white level, and the shift was chosen so that it lands in bin
            // 255 or below.
            bins[v >> shift] += int32_t(n);
            channelCount += n;
            channelSum += int64_t(v) * n;
            lo = std::min(lo, int32_t(v));
            hi = int32_t(v);
        }
        sum += channelSum;
        h.Min = std::min(h.Min, lo);
        h.Max = std::max(h.Max, hi);
        // A one-channel frame leaves the per-channel count and sum at 0; its figures are in Count,
        // Min, Max and Mean only.
        if (h.Channels == 3 && channelCount > 0)
        {
            h.ChannelCount[size_t(c)] = channelCount;
            h.ChannelSum[size_t(c)] = channelSum;
            h.ChannelMin[size_t(c)] = lo;
            h.ChannelMax[size_t(c)] = hi;
        }
    }
    h.Count = threePlanes ? pixels * 3 : bayer ? pixels : int64_t(frame.SampleCount());
    h.Mean = double(sum) / double(h.Count);
}

int32_t HistogramMedian(const THistogram& h)
{
    return MedianOf(h.Full, h.Count);
}

// Returns 0 for a one-channel histogram, a channel outside 0 to 2 or a channel without samples, so
// 0 can also mean that there is no median.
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

// Falls back to the overall stretch when the channel has no counts of its own, so callers can ask
// for three channels on a mono frame as well.
TStretchParams AutoStretchChannel(const THistogram& h, int32_t channel, double targetBackground, double shadowsClip)
{
    if (h.Channels != 3 || channel < 0 || channel > 2 || h.ChannelCount[size_t(channel)] == 0)
        return AutoStretch(h, targetBackground, shadowsClip);
    return StretchFrom(h.ChannelFull[size_t(channel)], h.ChannelCount[size_t(channel)], h.MaxADU,
                       HistogramChannelMedian(h, channel), targetBackground, shadowsClip);
}

// Moves the background of each channel to that of green by replacing Offset and nothing else.
// Medians 300, 500, 400 with a white level of 1000 give offsets 0.2, 0 and 0.1. An offset already
// in `levels` is overwritten, not added to, so repeating the call changes nothing.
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

// Takes the channel medians as the background and compares how far bright pixels rise above it in
// each colour. The result maps every channel's background to that of green and scales its signal
// to match green, whose own factor is 1. Frames without colour or smaller than one 2 x 2 cell get
// the identity levels.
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
    // The factor 1.4826 turns a median absolute deviation into the standard deviation of normally
    // distributed noise. The minimum of 1 keeps the lower limit at least 10 levels above the
    // median when the background is perfectly flat.
    const double sigma = std::max(1.0, 1.4826 * SpreadAround(h.ChannelFull[1], h.ChannelCount[1], median[1]));
    const double lowLimit = median[1] + 10 * sigma;
    // Values near the white level are left out because a clipped colour no longer shows its true
    // ratio to the others.
    const double highLimit = double(platform::Round(0.95 * h.MaxADU));

    std::array<double, 3> sums{};
    int64_t samples = 0;
    auto take = [&](double r, double g, double b)
    {
        // Green alone decides whether a pixel is bright enough, but all three colours must stay
        // below the upper limit, as one clipped colour is enough to distort the ratios.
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
        // Steps by whole cells, so every cell yields one red, two green and one blue sample; an
        // odd last row or column is left out.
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
                // The two green samples were added up in v[1], hence the half.
                take(v[0], v[1] / 2, v[2]);
            }
    }
    // With fewer than 30 pixels the factors stay 1 and only the backgrounds are aligned. A colour
    // whose sum is not positive also keeps 1, which avoids a division by zero or a negative gain.
    // Sums of 1000 in red and 2000 in green give red a factor of 2.
    if (samples >= 30 && sums[1] > 0)
        for (int32_t c = 0; c < 3; ++c)
            if (sums[size_t(c)] > 0)
                factor[size_t(c)] = std::clamp(sums[1] / sums[size_t(c)], 0.05, 20.0);
    for (int32_t c = 0; c < 3; ++c)
    {
        TStretchParams& p = levels[size_t(c)];
        // A span of 1 / factor multiplies the signal by the factor, and Black is placed so that
        // the channel's median comes out at green's. With medians 200 and 300, factor 2 and white
        // level 1000, Black is 0.05 and White 0.55: input 0.2 becomes 0.15 / 0.5 = 0.3. Black may
        // be negative.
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

// Each entry passes through the channel's levels first and the master stretch second, so the
// colours are balanced before the common curve is applied. The master's Offset is not read.
void BuildRgbLut(const TStretchParams& master, const TColorLevels& levels, int32_t whiteLevel, TRgbLUT& luts)
{
    const int32_t l = std::max(1, whiteLevel);
    // The lower limit keeps the division defined when White is at or below Black; the stretch then
    // becomes almost a step.
    const double masterSpan = std::max(1e-6, master.White - master.Black);
    for (TByteLUT& t : luts)
        t.resize(size_t(l) + 1);
    // Entries are independent: blocks of them on several threads for deep white levels (two
    // transfers and a rounding cost about what a few dozen pixels do).
    constexpr int32_t kBlock = 1024;
    // The tables have l + 1 entries, so a white level of 1024 needs a second block for its last
    // entry, while 1023 fits into one.
    const int32_t blocks = l / kBlock + 1;
    ParallelRows(3 * blocks, 32 * kBlock,
                 [&](int32_t first, int32_t last, int32_t)
                 {
                     for (int32_t b = first; b <= last; ++b)
                     {
                         // Blocks are numbered through all three tables. With 4 blocks per table,
                         // block 6 is block 2 of green and fills entries 2048 to 3071.
                         const int32_t c = b / blocks, from = (b % blocks) * kBlock;
                         const TStretchParams& p = levels[size_t(c)];
                         const double span = std::max(1e-6, p.White - p.Black);
                         TByteLUT& t = luts[size_t(c)];
                         for (int32_t j = from, end = std::min(l, from + kBlock - 1); j <= end; ++j)
                         {
                             const double x = double(j) / l;
                             const double y = StretchMtf(p.Midtone, (x + p.Offset - p.Black) / span);
                             const double z = StretchMtf(master.Midtone, (y - master.Black) / masterSpan);
                             // The cast to a byte relies on the transfer returning values from 0
                             // to 1.
                             t[size_t(j)] = uint8_t(platform::Round(255 * z));
                         }
                     }
                 });
}

// Identity levels leave only the master stretch in effect, so the three tables come out equal and
// the first one serves.
void BuildLut(const TStretchParams& params, int32_t whiteLevel, TByteLUT& table)
{
    TRgbLUT luts;
    BuildRgbLut(params, DefaultColorLevels(), whiteLevel, luts);
    table = std::move(luts[0]);
}

namespace
{

// The three tables widened to every 16-bit sample (a sample past a table's end takes its last
// entry, an empty table gives 0), so that the pixel loops index without a test.
void WidenTables(const TRgbLUT& luts, std::vector<uint8_t>& wide)
{
    constexpr size_t kSamples = 65536;
    wide.resize(3 * kSamples);
    for (size_t c = 0; c < 3; ++c)
    {
        const TByteLUT& t = luts[c];
        uint8_t* out = wide.data() + c * kSamples;
        const size_t n = std::min(t.size(), kSamples);
        std::copy_n(t.data(), n, out);
        std::fill(out + n, out + kSamples, t.empty() ? uint8_t(0) : t[n - 1]);
    }
}

} // namespace

// Picks one of three paths: three planes through their own tables, raw Bayer as a 2 x 2 colour
// preview, and grey for the rest, including raw frames with the preview off or with a side below
// 2. A frame that cannot be drawn, or an empty red table, leaves the bitmap as it was.
void RenderFrame(const TQVFrame& frame, const TRgbLUT& luts, bool bayerPreview, TBitmap32& bitmap)
{
    if (frame.Width <= 0 || frame.Height <= 0 || luts[0].empty() || frame.Pixels.size() < frame.SampleCount())
        return;
    const int32_t w = frame.Width, hgt = frame.Height;
    bitmap.Width = w;
    bitmap.Height = hgt;
    // Every pixel is written below; the buffer keeps its memory from the last frame.
    bitmap.Pixels.resize(size_t(w) * size_t(hgt));
    thread_local std::vector<uint8_t> keptTables;
    std::vector<uint8_t>& tables = keptTables; // the caller's, also inside the row bodies
    // Has to run before the row loops, which index the tables with unchecked 16-bit samples. The
    // tables lie in the order red, green, blue, 65536 entries each.
    WidenTables(luts, tables);
    const uint8_t* red = tables.data();
    const uint8_t* green = red + 65536;
    const uint8_t* blue = green + 65536;
    const int32_t rs = bitmap.RedShift, gs = bitmap.GreenShift, bs = bitmap.BlueShift;
    const uint32_t alpha = bitmap.AlphaShift >= 0 ? 255u << bitmap.AlphaShift : 0u;
    const auto pack = [=](uint8_t r, uint8_t g, uint8_t b)
    { return (uint32_t(r) << rs) | (uint32_t(g) << gs) | (uint32_t(b) << bs) | alpha; };
    const uint16_t* s = frame.Pixels.data();
    uint32_t* out = bitmap.Pixels.data();
    if (frame.Planes == 3)
    {
        ParallelRows(hgt, int64_t(w) * 3,
                     [&](int32_t first, int32_t last, int32_t)
                     {
                         const int64_t end = int64_t(last + 1) * w;
                         for (int64_t i = int64_t(first) * w; i < end; ++i)
                             out[i] = pack(red[s[i * 3]], green[s[i * 3 + 1]], blue[s[i * 3 + 2]]);
                     });
        return;
    }
    if (frame.IsBayer() && bayerPreview && w >= 2 && hgt >= 2)
    {
        // 2 x 2 cells from the top left; an odd last column or row takes the cell moved back by
        // one, which overlaps its neighbour and wins. Every cell holds one red, two green and one
        // blue sample, so the means are the red, half the green pair and the blue.
        const TBayerSites sites(frame);
        // Draws one output row from the cells that start at row y and reads row y + 1 too, so y
        // must be at most hgt - 2.
        const auto cellRow = [&](int32_t y, uint32_t* o)
        {
            const uint16_t* row[2] = {s + int64_t(y) * w, s + int64_t(y + 1) * w};
            // The cell at an odd x (the last one of an odd width): colours by their sites.
            const auto cellWord = [&](int32_t x)
            {
                uint32_t sum[3] = {0, 0, 0};
                for (int32_t dy = 0; dy < 2; ++dy)
                    for (int32_t dx = 0; dx < 2; ++dx)
                        sum[sites.At(x + dx, y + dy)] += row[dy][x + dx];
                // Two 16-bit greens add up to at most 131070, and half of that is 65535, the last
                // entry of the table.
                return pack(red[sum[0]], green[sum[1] >> 1], blue[sum[2]]);
            };
            // The positions of the colours in an even cell, as offsets into the two rows.
            const uint16_t* pr = nullptr;
            const uint16_t* pb = nullptr;
            const uint16_t* pg[2] = {};
            int32_t greens = 0;
            for (int32_t dy = 0; dy < 2; ++dy)
                for (int32_t dx = 0; dx < 2; ++dx)
                {
                    // The conditional yields a reference to the pointer to be set, and `greens`
                    // advances only at a green site. As a cell has exactly two of them, pg is
                    // filled and not overrun. The pointers stay valid for the whole row because x
                    // moves in steps of 2, which keeps the parity.
                    const int32_t c = sites.At(dx, y + dy);
                    const uint16_t* p = row[dy] + dx;
                    (c == 0 ? pr : c == 2 ? pb : pg[greens++]) = p;
                }
            int32_t x = 0;
            for (; x + 1 < w; x += 2)
            {
                const uint32_t word = pack(red[pr[x]], green[(uint32_t(pg[0][x]) + pg[1][x]) >> 1], blue[pb[x]]);
                o[x] = word;
                o[x + 1] = word;
            }
            // With a width of 5 the loop fills columns 0 to 3, then the cell at column 3 rewrites
            // column 3 and fills column 4.
            if (x < w)
                o[w - 2] = o[w - 1] = cellWord(w - 2);
        };
        // Output row r shows cell row r rounded down to even, the last two rows the last cell row.
        const auto cellOf = [hgt](int32_t r) { return r >= hgt - 2 ? hgt - 2 : r & ~1; };
        // With 5 rows the cell rows are 0, 0, 2, 3, 3; with 4 rows they are 0, 0, 2, 2.
        ParallelRows(hgt, w,
                     [&](int32_t first, int32_t last, int32_t)
                     {
                         for (int32_t r = first; r <= last; ++r)
                         {
                             uint32_t* o = out + int64_t(r) * w;
                             // The row above is copied only when it belongs to the same range. At
                             // the start of a range it may be in another worker's hands and not
                             // yet written, so the cells are computed again.
                             if (r > first && cellOf(r) == cellOf(r - 1))
                                 std::copy_n(o - w, w, o);
                             else
                                 cellRow(cellOf(r), o);
                         }
                     });
        return;
    }
    // One plane (or any other layout): grey through the green table, first plane only, one
    // lookup of the whole pixel word per sample.
    thread_local std::vector<uint32_t> keptGrey;
    std::vector<uint32_t>& grey = keptGrey;
    grey.resize(65536);
    for (size_t v = 0; v < grey.size(); ++v)
        grey[v] = pack(green[v], green[v], green[v]);
    const uint32_t* words = grey.data();
    // With several planes per pixel the samples are interleaved, so the index advances by the
    // plane count to stay on the first one.
    const int32_t step = std::max(1, frame.Planes);
    ParallelRows(hgt, w,
                 [&](int32_t first, int32_t last, int32_t)
                 {
                     const int64_t end = int64_t(last + 1) * w;
                     if (step == 1)
                         for (int64_t i = int64_t(first) * w; i < end; ++i)
                             out[i] = words[s[i]];
                     else
                         for (int64_t i = int64_t(first) * w; i < end; ++i)
                             out[i] = words[s[i * step]];
                 });
}

// Works in place and sets alpha afresh from AlphaShift. With the default shifts, red 10, green
// 200, blue 30 becomes 0xFFC80000. A second pass gives the same picture.
void DesaturateBitmap(TBitmap32& bitmap)
{
    constexpr int64_t kBlock = 16384;
    const int64_t n = int64_t(bitmap.Pixels.size());
    uint32_t* pixels = bitmap.Pixels.data();
    const int32_t rs = bitmap.RedShift, gs = bitmap.GreenShift, bs = bitmap.BlueShift;
    const uint32_t alpha = bitmap.AlphaShift >= 0 ? 255u << bitmap.AlphaShift : 0u;
    // Rounded up so that a partial last block is included: 40000 pixels make 3 blocks, the last
    // with 7232. An empty bitmap gives no blocks.
    ParallelRows(int32_t((n + kBlock - 1) / kBlock), kBlock,
                 [&](int32_t first, int32_t last, int32_t)
                 {
                     const int64_t end = std::min(n, int64_t(last + 1) * kBlock);
                     for (int64_t i = int64_t(first) * kBlock; i < end; ++i)
                     {
                         const uint32_t p = pixels[i];
                         const uint8_t r = uint8_t(p >> rs), g = uint8_t(p >> gs), b = uint8_t(p >> bs);
                         pixels[i] = (uint32_t(std::max({r, g, b})) << rs) | alpha;
                     }
                 });
}

// Returns false, with the destination untouched, when the rectangle reaches outside the source; an
// empty one returns true and also leaves the destination as it was. The two bitmaps must be
// different objects, because the destination's size is changed before the source is read.
bool CopyBitmapRect(const TBitmap32& source, TBitmap32& destination, int32_t x, int32_t y, int32_t width,
                    int32_t height)
{
    if (width <= 0 || height <= 0)
        return true;
    if (x < 0 || y < 0 || x + width > source.Width || y + height > source.Height)
        return false;
    destination.Width = width;
    destination.Height = height;
    // The pixel words are copied unchanged, so the destination must take over the source's colour
    // positions to be read correctly.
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
