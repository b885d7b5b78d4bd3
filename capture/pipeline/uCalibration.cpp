/*
 * Corrects frames in place with a master dark and a master flat, and averages frames into such
 * masters. TFrameAverager sums frames into one master; TCalibration keeps a copy of a dark and
 * turns a flat into a gain per sample. Apply then subtracts the dark, adds its median back and
 * multiplies by the gain. For a frame smaller than the dark, the matching part is found by
 * comparing hot pixels, or by the frame origins, and cached until the frame geometry or the dark
 * changes. Public methods of both classes take FLock; private helpers expect it to be held.
 */
#include "capture/pipeline/uCalibration.h"

#include "capture/pipeline/uTxtProcess.h"
#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>

namespace capture
{

namespace
{

// First value whose running count exceeds half of `total`; 0 for no samples.
int32_t HistogramMedian(const std::vector<int64_t>& hist, int64_t total)
{
    // For samples 10, 20, 30 and 100, half the total is 2 and the running count first exceeds it
    // at the third sample, giving 30.
    return int32_t(framework::HistogramRank(hist, uint64_t(total / 2), 0));
}

// Flat channel of a sample: RGB planes, the four cells of a raw colour-filter pattern, or one.
int32_t FlatChannelCount(const TQVFrame& flat)
{
    if (flat.Planes == 3)
        return 3;
    if (flat.IsBayer())
        return 4;
    return 1;
}

// The raw cell counts from the frame's own top left corner: with width 5, index 7 is row 1, column
// 2, hence cell 2. Which colour a cell holds does not matter, only that its samples are grouped
// together.
int32_t FlatChannel(int32_t channels, size_t index, int32_t width)
{
    if (channels == 3)
        return int32_t(index % 3);
    if (channels == 4)
    {
        const size_t row = index / size_t(width), col = index % size_t(width);
        return int32_t(2 * (row & 1) + (col & 1));
    }
    return 0;
}

// The part of `dark` at (dx, dy) of the frame's size, with the dark's metadata and the origin moved.
std::unique_ptr<TQVFrame> CropFrame(const TQVFrame& dark, const TQVFrame& frame, int32_t dx, int32_t dy)
{
    auto crop = std::make_unique<TQVFrame>();
    crop->SetSize(frame.Width, frame.Height, dark.Planes);
    crop->AssignInfo(dark);
    crop->MaxValue = dark.MaxValue;
    // Set after AssignInfo, so that the moved origin is the one that stays.
    crop->StartX = dark.StartX + dx;
    crop->StartY = dark.StartY + dy;
    const size_t rowSamples = size_t(frame.Width) * size_t(dark.Planes);
    for (int32_t y = 0; y < frame.Height; ++y)
    {
        // No bounds are checked here: the caller guarantees that the frame's size at (dx, dy) lies
        // inside the dark. With a one-plane dark 100 wide and offset (3, 2), the first row starts
        // at sample 203.
        const uint16_t* src = dark.Pixels.data() + (size_t(y + dy) * size_t(dark.Width) + size_t(dx)) * dark.Planes;
        std::copy(src, src + rowSamples, crop->Pixels.data() + size_t(y) * rowSamples);
    }
    return crop;
}

// Nearest integer, ties to even, for 0 <= v < 2^51: adding 2^52 leaves no fraction bits, so the
// default rounding mode does the rounding. Unlike nearbyint this stays in the vector loop.
inline double RoundHalfEven(double v)
{
    constexpr double kShift = 4503599627370496.0; // 2^52
    // 2.5 becomes 2 and 3.5 becomes 4. The two operations must stay in this order; a build that
    // lets the compiler reorder floating-point arithmetic could cancel them and leave v unrounded.
    return (v + kShift) - kShift;
}

// One pass per frame; one loop per combination of masters, so each stays branch-free and vectorises.
template <bool WithDark, bool WithFlat>
void CalibrateSamples(uint16_t* px, size_t n, const uint16_t* dark, double pedestal, const float* flat, double maxValue)
{
    for (size_t i = 0; i < n; ++i)
    {
        double v = px[i];
        // Adding the pedestal keeps the background level and leaves room for noise below the dark:
        // 500 with dark 120 and pedestal 100 becomes 480.
        if constexpr (WithDark)
            v = v - double(dark[i]) + pedestal;
        if constexpr (WithFlat)
            v = v * double(flat[i]);
        // Limiting comes before rounding, because RoundHalfEven needs a value that is not negative
        // and the cast needs one that fits 16 bits.
        v = std::min(std::max(v, 0.0), maxValue);
        px[i] = uint16_t(int32_t(RoundHalfEven(v)));
    }
}

// How far a pixel stands above the mean of its four neighbours at distance s: 900 among 100, 102,
// 98 and 101 gives 800. The pixel must be at least s away from every border, or the neighbours are
// read outside the row or the buffer.
int32_t Excess(const uint16_t* p, int32_t x, int32_t y, int32_t w, int32_t s)
{
    const uint16_t* c = p + size_t(y) * size_t(w) + size_t(x);
    const int32_t sum = int32_t(c[-s]) + c[s] + c[-ptrdiff_t(s) * w] + c[ptrdiff_t(s) * w];
    return int32_t(*c) - sum / 4;
}

} // namespace

// Planes are not separated: all samples go into one histogram. A frame without samples gives 0.
int32_t FrameMedian(const TQVFrame& frame)
{
    std::vector<int64_t> hist(65536, 0);
    const size_t n = frame.SampleCount();
    for (size_t i = 0; i < n; ++i)
        ++hist[frame.Pixels[i]];
    return HistogramMedian(hist, int64_t(n));
}

// Returns at most `limit` positions, in row order, of pixels that stand out from their neighbours.
// The first pass counts the excesses to choose a threshold, the second collects the pixels that
// reach it. The result is empty for several planes, a limit below 1 or a frame without inner
// pixels.
THotPixels FindHotPixels(const TQVFrame& frame, int32_t limit)
{
    THotPixels hot;
    if (frame.Planes != 1 || limit < 1)
        return hot;
    // In a raw mosaic the nearest pixel of the same colour is two away; direct neighbours would
    // make colour differences look like hot pixels.
    const int32_t s = frame.IsBayer() ? 2 : 1;
    const int32_t w = frame.Width, h = frame.Height;
    if (w <= 2 * s || h <= 2 * s)
        return hot;
    const uint16_t* p = frame.Pixels.data();
    std::vector<int64_t> hist(65536, 0);
    for (int32_t y = s; y <= h - 1 - s; ++y)
        for (int32_t x = s; x <= w - 1 - s; ++x)
        {
            const int32_t e = Excess(p, x, y, w, s);
            if (e > 0)
                ++hist[e];
        }
    // Lower the threshold while the pixels above it stay within the limit.
    int64_t sum = 0;
    int32_t bin = 65535;
    int32_t lastAdded = -1;
    // With limit 3 and counts of 1 at 900, 2 at 500 and 5 at 400, the loop stops before 400, since
    // 8 would exceed the limit: threshold 401, count 3. Bin 1 is never included.
    while (bin > 1 && sum + hist[bin] <= limit)
    {
        sum += hist[bin];
        lastAdded = bin;
        --bin;
    }
    int32_t threshold;
    int64_t count;
    // Even the highest bin alone holds more than the limit. It is used anyway, and the stride
    // below thins it out.
    if (lastAdded < 0)
    {
        threshold = bin;
        count = hist[bin];
    }
    else
    {
        threshold = lastAdded;
        count = sum;
    }
    if (count == 0)
        return hot;
    // Rounded up, so that the picks spread over the whole frame instead of filling up from the
    // top: 2500 candidates with limit 1000 give stride 3 and 834 pixels.
    const int64_t stride = std::max<int64_t>(1, (count + limit - 1) / limit);
    int64_t candidate = 0;
    for (int32_t y = s; y <= h - 1 - s; ++y)
        for (int32_t x = s; x <= w - 1 - s; ++x)
        {
            if (Excess(p, x, y, w, s) < threshold)
                continue;
            if (candidate % stride == 0 && int64_t(hot.X.size()) < limit)
            {
                hot.X.push_back(x);
                hot.Y.push_back(y);
            }
            ++candidate;
        }
    return hot;
}

// Finds where the frame lies inside the dark by voting: each pair of a dark and a frame hot pixel
// proposes the offset that would bring them together. The true offset collects many votes, chance
// pairs scatter. `offset` is also filled when the vote is rejected, so only a true result makes it
// usable.
bool MatchDarkOffset(const TQVFrame& dark, const TQVFrame& frame, TDarkOffset& offset)
{
    const int32_t rx = dark.Width - frame.Width, ry = dark.Height - frame.Height;
    if (rx < 0 || ry < 0 || dark.Planes != 1 || frame.Planes != 1)
        return false;
    const THotPixels darkHot = FindHotPixels(dark, 1000);
    const THotPixels frameHot = FindHotPixels(frame, 3000);
    std::vector<int64_t> codes;
    for (size_t i = 0; i < darkHot.X.size(); ++i)
        for (size_t j = 0; j < frameHot.X.size(); ++j)
        {
            const int32_t dx = darkHot.X[i] - frameHot.X[j], dy = darkHot.Y[i] - frameHot.Y[j];
            // One number per offset, unique because dx never exceeds rx: with rx 4, offset (3, 2)
            // becomes 13, and 13 % 5 and 13 / 5 give it back.
            if (dx >= 0 && dx <= rx && dy >= 0 && dy <= ry)
                codes.push_back(int64_t(dx) + int64_t(dy) * (rx + 1));
        }
    if (codes.empty())
        return false;
    // Sorting puts equal offsets side by side, so the votes are run lengths and no table of all
    // offsets is needed.
    std::sort(codes.begin(), codes.end());
    int64_t best = 0, second = 0, bestCode = codes[0];
    for (size_t i = 0; i < codes.size();)
    {
        size_t j = i;
        while (j < codes.size() && codes[j] == codes[i])
            ++j;
        const int64_t run = int64_t(j - i);
        // On a tie the lower code stays best and the other becomes second, which the threefold
        // margin below then rejects.
        if (run > best)
        {
            second = best;
            best = run;
            bestCode = codes[i];
        }
        else if (run > second)
            second = run;
        i = j;
    }
    offset.X = int32_t(bestCode % (rx + 1));
    offset.Y = int32_t(bestCode / (rx + 1));
    offset.Votes = int32_t(best);
    // Counts the dark's hot pixels that fall where FindHotPixels searches the frame. It is only
    // reported next to the votes and plays no part in the decision.
    const int32_t m = frame.IsBayer() ? 2 : 1;
    int32_t expected = 0;
    for (size_t i = 0; i < darkHot.X.size(); ++i)
    {
        const int32_t x = darkHot.X[i] - offset.X, y = darkHot.Y[i] - offset.Y;
        if (x >= m && x < frame.Width - m && y >= m && y < frame.Height - m)
            ++expected;
    }
    offset.Expected = expected;
    // Ten times the votes an offset would get if the pairs were spread evenly: 200 pairs over 10 x
    // 10 offsets demand 20. With fewer than ten possible offsets this exceeds the number of pairs,
    // so the vote cannot succeed.
    const double chance = 10.0 * double(codes.size()) / (double(rx + 1) * double(ry + 1));
    return best >= 8 && best >= 3 * second && double(best) >= chance;
}

// Frees the cropped dark, so a pointer obtained from CropDarkForFrame ends here. The stored
// geometry and median may stay, as they are read only once a new crop has set them.
void TCalibration::ClearCrop()
{
    FCropFrame.reset();
    FCropValid = false;
    FCropFound = false;
    FCropInfo.clear();
}

// Keeps its own copy, with the median computed once for use as pedestal; null removes the dark.
// The crop is dropped because it was cut from the previous dark.
void TCalibration::SetDark(const TQVFrame* frame, const std::string& fileName)
{
    std::lock_guard lock(FLock);
    FDark.reset();
    FDarkFile.clear();
    FDarkMedian = 0;
    if (frame)
    {
        FDark = std::make_unique<TQVFrame>();
        FDark->Assign(*frame);
        FDarkMedian = FrameMedian(*FDark);
        FDarkFile = fileName;
    }
    FMismatch = false;
    ClearCrop();
}

// Stores gains instead of the flat: the channel's median divided by the sample, so 16000 under a
// median of 20000 gives 1.25. Separate medians per channel keep the colour of the flat's light out
// of the gains. Null removes the flat.
void TCalibration::SetFlat(const TQVFrame* frame, const std::string& fileName)
{
    std::lock_guard lock(FLock);
    FFlatGain.clear();
    FFlatFile.clear();
    FFlatWidth = FFlatHeight = FFlatPlanes = 0;
    FMismatch = false;
    if (!frame)
        return;
    const int32_t channels = FlatChannelCount(*frame);
    const size_t n = frame->SampleCount();
    std::vector<std::vector<int64_t>> hist(channels, std::vector<int64_t>(65536, 0));
    std::vector<int64_t> counts(channels, 0);
    for (size_t i = 0; i < n; ++i)
    {
        const int32_t c = FlatChannel(channels, i, frame->Width);
        ++hist[c][frame->Pixels[i]];
        ++counts[c];
    }
    std::vector<double> median(channels, 1.0);
    // A median of at least 1 avoids dividing by zero for a black channel.
    for (int32_t c = 0; c < channels; ++c)
        if (counts[c] > 0)
            median[c] = std::max(1, HistogramMedian(hist[c], counts[c]));
    FFlatGain.resize(n);
    for (size_t i = 0; i < n; ++i)
    {
        // The floor limits the gain to 20, also for a sample of 0.
        const double ratio = std::max(0.05, frame->Pixels[i] / median[FlatChannel(channels, i, frame->Width)]);
        FFlatGain[i] = float(1.0 / ratio);
    }
    FFlatWidth = frame->Width;
    FFlatHeight = frame->Height;
    FFlatPlanes = frame->Planes;
    FFlatFile = fileName;
}

// Only the switch changes; the dark stays loaded, so HasDark can be true while UsesDark is false.
void TCalibration::SetUseDark(bool on)
{
    std::lock_guard lock(FLock);
    FUseDark = on;
}

void TCalibration::SetUseFlat(bool on)
{
    std::lock_guard lock(FLock);
    FUseFlat = on;
}

bool TCalibration::HasDark()
{
    std::lock_guard lock(FLock);
    return FDark != nullptr;
}

bool TCalibration::HasFlat()
{
    std::lock_guard lock(FLock);
    return !FFlatGain.empty();
}

bool TCalibration::UsesDark()
{
    std::lock_guard lock(FLock);
    return FUseDark && FDark != nullptr;
}

bool TCalibration::UsesFlat()
{
    std::lock_guard lock(FLock);
    return FUseFlat && !FFlatGain.empty();
}

std::string TCalibration::DarkFileName()
{
    std::lock_guard lock(FLock);
    return FDarkFile;
}

std::string TCalibration::FlatFileName()
{
    std::lock_guard lock(FLock);
    return FFlatFile;
}

// Needs FDark to be set. Returns null if no part of the dark fits; otherwise the crop still
// belongs to this object.
const TQVFrame* TCalibration::CropDarkForFrame(const TQVFrame& frame)
{
    if (FCropValid && FCropWidth == frame.Width && FCropHeight == frame.Height && FCropStartX == frame.StartX &&
        FCropStartY == frame.StartY)
        return FCropFound ? FCropFrame.get() : nullptr;
    ClearCrop();
    // Marked valid before the checks, so a failure is remembered too and the costly search is not
    // repeated for every frame of the same geometry.
    FCropValid = true;
    FCropWidth = frame.Width;
    FCropHeight = frame.Height;
    FCropStartX = frame.StartX;
    FCropStartY = frame.StartY;
    const TQVFrame& dark = *FDark;
    if (dark.Planes != frame.Planes || dark.Width < frame.Width || dark.Height < frame.Height ||
        dark.BinX != frame.BinX || dark.BinY != frame.BinY)
        return nullptr;
    TDarkOffset offset;
    bool valid = MatchDarkOffset(dark, frame, offset);
    if (valid)
        FCropInfo = platform::Format(utxtprocess::rshotpixelsdofd.Text, {offset.Votes, offset.Expected});
    else
    {
        // Without a clear vote the origins decide: a frame at (300, 200) and a dark at (100, 50)
        // give offset (200, 150), accepted only if the whole frame lies inside the dark.
        offset.X = frame.StartX - dark.StartX;
        offset.Y = frame.StartY - dark.StartY;
        valid = offset.X >= 0 && offset.Y >= 0 && offset.X + frame.Width <= dark.Width &&
                offset.Y + frame.Height <= dark.Height;
        if (valid)
            FCropInfo = utxtprocess::rsbytheframeroiposition.Text;
    }
    if (!valid)
    {
        FCropInfo.clear();
        return nullptr;
    }
    FCropFrame = CropFrame(dark, frame, offset.X, offset.Y);
    // The pedestal must be the median of the part subtracted, whose level can differ from that of
    // the whole dark.
    FCropMedian = FrameMedian(*FCropFrame);
    FCropInfo = platform::Format(utxtprocess::rscroppedtodxdfromxdydspedestald.Text,
                                 {frame.Width, frame.Height, offset.X, offset.Y, FCropInfo, FCropMedian});
    FCropFound = true;
    return FCropFrame.get();
}

// Returns false if a wanted master does not fit; the other one is still applied. The lock is held
// through the sample loop because `dark` and `flat` point into members that SetDark or SetFlat
// would replace.
bool TCalibration::Apply(TQVFrame& frame)
{
    std::lock_guard lock(FLock);
    const bool wantDark = FUseDark && FDark;
    const bool wantFlat = FUseFlat && !FFlatGain.empty();
    if (!wantDark && !wantFlat)
        return true;
    bool result = true;
    const uint16_t* dark = nullptr;
    double pedestal = 0;
    if (wantDark)
    {
        if (FDark->Width == frame.Width && FDark->Height == frame.Height && FDark->Planes == frame.Planes)
        {
            dark = FDark->Pixels.data();
            pedestal = FDarkMedian;
        }
        else if (const TQVFrame* crop = CropDarkForFrame(frame))
        {
            dark = crop->Pixels.data();
            pedestal = FCropMedian;
        }
        else
            result = false;
    }
    const float* flat = nullptr;
    if (wantFlat)
    {
        // Unlike the dark, a flat is never cropped: its size must match exactly.
        if (FFlatWidth == frame.Width && FFlatHeight == frame.Height && FFlatPlanes == frame.Planes)
            flat = FFlatGain.data();
        else
            result = false;
    }
    FMismatch = !result;
    const size_t n = frame.SampleCount();
    uint16_t* px = frame.Pixels.data();
    if (dark && flat)
        CalibrateSamples<true, true>(px, n, dark, pedestal, flat, frame.MaxValue);
    else if (dark)
        CalibrateSamples<true, false>(px, n, dark, pedestal, flat, frame.MaxValue);
    else if (flat)
        CalibrateSamples<false, true>(px, n, dark, pedestal, flat, frame.MaxValue);
    else
        CalibrateSamples<false, false>(px, n, dark, pedestal, flat, frame.MaxValue);
    return result;
}

std::string TCalibration::StatusText()
{
    std::lock_guard lock(FLock);
    std::string text;
    if (FDark)
    {
        text = utxtprocess::rsdark.Text + FDarkFile + platform::Format(utxtprocess::rspedestald.Text, {FDarkMedian});
        if (FCropFound && !FCropInfo.empty())
            text += "\r\n  " + FCropInfo;
    }
    else
        text = utxtprocess::rsdarknone.Text;
    text += "\r\n";
    text += FFlatGain.empty() ? utxtprocess::rsflatnone.Text : utxtprocess::rsflat.Text + FFlatFile;
    if (FMismatch)
        text += "\r\n" + utxtprocess::rsframesizedoesnotmatchthecalibration.Text;
    return text;
}

// The crop and the mismatch flag are not copied; the clone works them out in its own Apply. Its
// dark is a separate copy, so both objects can be used and changed independently.
std::unique_ptr<TCalibration> TCalibration::Clone()
{
    std::lock_guard lock(FLock);
    auto copy = std::make_unique<TCalibration>();
    if (FDark)
    {
        copy->FDark = std::make_unique<TQVFrame>();
        copy->FDark->Assign(*FDark);
    }
    copy->FDarkMedian = FDarkMedian;
    copy->FDarkFile = FDarkFile;
    copy->FFlatGain = FFlatGain;
    copy->FFlatWidth = FFlatWidth;
    copy->FFlatHeight = FFlatHeight;
    copy->FFlatPlanes = FFlatPlanes;
    copy->FFlatFile = FFlatFile;
    copy->FUseDark = FUseDark;
    copy->FUseFlat = FUseFlat;
    return copy;
}

TFrameAverager::TFrameAverager(int32_t n) : FTarget(std::max(1, n)) {}

// True means that more frames are wanted. With a target of 3 the calls return true, true, false,
// so false also marks normal completion; ErrorText tells a size change apart.
bool TFrameAverager::Consume(TQVFrame& frame)
{
    std::lock_guard lock(FLock);
    if (FDone)
        return false;
    if (FCount == 0)
    {
        FSums.assign(frame.SampleCount(), 0.0);
        FFirst.Assign(frame);
    }
    else if (frame.Width != FFirst.Width || frame.Height != FFirst.Height || frame.Planes != FFirst.Planes)
    {
        FErrorText = utxtprocess::rsframesizechangedduringcreation.Text;
        FDone = true;
        return false;
    }
    const uint16_t* px = frame.Pixels.data();
    // Sums of 16-bit samples are whole numbers far below 2^53 for any 32-bit frame count, so the
    // doubles stay exact.
    for (size_t i = 0; i < FSums.size(); ++i)
        FSums[i] += px[i];
    ++FCount;
    FDone = FCount >= FTarget;
    return !FDone;
}

// Can be called before the target is reached and then averages the frames so far. The sums are
// kept, so a further call builds another master. Null without frames or after a size change.
std::unique_ptr<TQVFrame> TFrameAverager::TakeMaster()
{
    std::lock_guard lock(FLock);
    if (FCount == 0 || !FErrorText.empty())
        return nullptr;
    auto master = std::make_unique<TQVFrame>();
    master->Assign(FFirst);
    for (size_t i = 0; i < FSums.size(); ++i)
        master->Pixels[i] = uint16_t(std::min<double>(65535, std::nearbyint(FSums[i] / FCount)));
    // The master carries the number of averaged frames as its frame number.
    master->FrameNumber = FCount;
    return master;
}

// Also true after a size change, so it does not by itself promise a master.
bool TFrameAverager::Done()
{
    std::lock_guard lock(FLock);
    return FDone;
}

std::string TFrameAverager::ErrorText()
{
    std::lock_guard lock(FLock);
    return FErrorText;
}

} // namespace capture
