// The planetary stacker's frame thread and its controls: start and stop, the frame queue, reset,
// settings, status and preview, the per-frame steps in order (ProcessFrame) and the stack's FITS
// file. The image analysis the steps call (disc, quality, alignment points, accumulation) is in
// uPlanetStack.cpp.

#include "capture/pipeline/uDebayer.h"
#include "capture/pipeline/uParallel.h"
#include "capture/stacking/uPlanetStack.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace capture
{

namespace
{

constexpr size_t kThreadStack = 4u << 20;

} // namespace

// Nothing else can reach the object until the thread starts, so Reset may run here without
// FStackLock. The thread has to be started last, because ThreadLoop reads the pool, the settings
// and the stack state from its first pass.
TPlanetStacker::TPlanetStacker(const TPlanetSettings& Settings, const IStackClock& Clock) : FClock(Clock)
{
    FPool = std::make_unique<TPlanetBandPool>(MaxBandThreads() - 1);
    FSettings = Settings;
    FPreview.Empty();
    Reset();
    FThread = platform::StartThread([this] { ThreadLoop(); }, kThreadStack);
}

// FTerminated is set before the wake-up so that the woken loop sees it at once. Join lets a frame
// already in work finish and keeps the members alive until the thread has left them; a frame still
// waiting in the queue is dropped.
TPlanetStacker::~TPlanetStacker()
{
    FTerminated = true;
    WakeUp();
    FThread.Join();
}

// The flag stays set until WaitWake takes it, so a wake-up sent while the thread is busy is not
// lost. Several wake-ups in a row merge into one, which is enough because at most one frame waits.
void TPlanetStacker::WakeUp()
{
    {
        std::lock_guard<std::mutex> g(FWakeLock);
        FWake = true;
    }
    FWakeCond.notify_one();
}

void TPlanetStacker::WaitWake(int64_t ms)
{
    std::unique_lock<std::mutex> g(FWakeLock);
    FWakeCond.wait_for(g, std::chrono::milliseconds(ms), [this] { return FWake; });
    FWake = false; // auto-reset
}

// The lock order is FStackLock first, then FFrameLock, here and in every method that holds both;
// the reverse order could deadlock. FStackLock is held while a frame is processed and a preview
// built, FFrameLock only for short copies, so Consume need not wait for the analysis.
void TPlanetStacker::ThreadLoop()
{
    while (!FTerminated)
    {
        // The timeout also serves work that comes without a wake-up: AddFrame only sets FDirty,
        // and a preview held back by the tick test below has to be tried again even if no new
        // frame arrives.
        WaitWake(100);
        if (FTerminated)
            break;
        bool took = false;
        std::lock_guard<std::mutex> stack(FStackLock);
        {
            std::lock_guard<std::mutex> g(FFrameLock);
            if (FPending)
            {
                // Swapping hands over the pixel buffers without copying them, and the old work
                // buffer becomes the next one Consume fills.
                std::swap(FPendingFrame, FWorkFrame);
                FPending = false;
                took = true;
            }
        }
        if (took)
            ProcessFrame(FWorkFrame);
        bool dirty;
        {
            std::lock_guard<std::mutex> g(FFrameLock);
            dirty = FDirty;
        }
        // The pause runs from the end of the last preview, since BuildPreview sets the tick when
        // it finishes. Previews therefore start at least 250 ms after the previous one was done.
        if (dirty && FClock.NowMs() - FLastPreviewTick > 249)
            BuildPreview();
    }
}

// The stack state back to "no reference"; the caller holds FStackLock (or is the constructor).
void TPlanetStacker::Reset()
{
    // The settings and FRefFrames survive a reset. So do the crop, grid and disc numbers, which is
    // why readers must test FRefSet or FStackedCount before they use them.
    FRefSet = false;
    FLocalDone = false;
    FUseWeights = false;
    FPointsX = FPointsY = 0;
    FUsablePoints = 0;
    FAlignedPoints = 0;
    FShiftSum = 0;
    FShiftSamples = 0;
    FPointHistory.clear();
    FPointHistoryCount = 0;
    FPointThreshold.clear();
    FFixedThresholds = false;
    FSelectionSum = 0;
    FSelectionCount = 0;
    FCandidateCount = 0;
    FCandidateQuality = -1;
    FStackedCount = 0;
    FTemplate.clear();
    FSum.clear();
    FWeight.clear();
    FQualityRing.clear();
    FQualityCount = 0;
    FBestQuality = 0;
    std::lock_guard<std::mutex> g(FFrameLock);
    FRebuildPoints = false;
    FChannelShift = TRGBShift{};
    FStatus = TStackStatus{};
    // NaN keeps these fields from reading as a measured width of 0.
    FStatus.Fwhm = std::nan("");
    FStatus.RefFwhm = std::nan("");
}

// The queue holds one frame and the newest wins: a frame that arrives before the last was taken
// replaces it and counts as dropped. The result is true in each case, also for an empty frame,
// which is ignored.
bool TPlanetStacker::Consume(TQVFrame& Frame)
{
    if (Frame.Width < 1 || Frame.Height < 1)
        return true;
    {
        std::lock_guard<std::mutex> g(FFrameLock);
        if (FPending)
            ++FStatus.Dropped;
        FPendingFrame.Assign(Frame);
        FPending = true;
    }
    WakeUp();
    return true;
}

bool TPlanetStacker::FrameWaiting()
{
    std::lock_guard<std::mutex> g(FFrameLock);
    return FPending;
}

// Holding FStackLock waits out a frame in work. The waiting frame is discarded too, as it would
// otherwise become the first candidate of the new stack.
void TPlanetStacker::RequestReset()
{
    std::lock_guard<std::mutex> stack(FStackLock);
    Reset();
    std::lock_guard<std::mutex> g(FFrameLock);
    FPending = false;
    FPreviewReady = false;
    FDirty = false;
    FPreview.Empty();
}

// Each preview is handed out once. FPreview itself keeps its pixels afterwards, because SaveFits
// still reads them.
bool TPlanetStacker::TakePreview(TQVFrame& Dest)
{
    std::lock_guard<std::mutex> g(FFrameLock);
    if (!FPreviewReady || FPreview.Width <= 0)
        return false;
    Dest.Assign(FPreview);
    FPreviewReady = false;
    return true;
}

void TPlanetStacker::GetStatus(TStackStatus& Status)
{
    std::lock_guard<std::mutex> g(FFrameLock);
    Status = FStatus;
}

bool TPlanetStacker::LoadState(const std::string&, std::string& ErrorText)
{
    ErrorText = uplanetstack::rsplanetarystackstateisnotsaved.Text;
    return false;
}

// Only a new point size asks for a new grid. FDirty makes the thread redraw the preview with the
// new settings even when no frame follows.
void TPlanetStacker::ApplySettings(const TPlanetSettings& Settings)
{
    {
        std::lock_guard<std::mutex> g(FFrameLock);
        if (Settings.PointSize != FSettings.PointSize)
            FRebuildPoints = true;
        FSettings = Settings;
        FDirty = true;
    }
    WakeUp();
}

// Takes no lock, so it answers while a frame is being processed. With no samples the mean shift is
// 0, not a division by zero.
bool TPlanetStacker::GetQualityStats(int32_t& Points, double& MeanShift) const
{
    Points = FUsablePoints.load();
    const int64_t n = FShiftSamples.load();
    MeanShift = n > 0 ? FShiftSum.load() / double(n) : 0;
    return Points > 0;
}

int32_t TPlanetStacker::PointCount()
{
    std::lock_guard<std::mutex> stack(FStackLock);
    return FRefSet ? FPointsX * FPointsY : 0;
}

void TPlanetStacker::SetRefFrames(int32_t Count)
{
    std::lock_guard<std::mutex> stack(FStackLock);
    FRefFrames = Count;
}

// One lock covers the whole copy, so all the numbers belong to the same moment. Where RefSet is
// false, the crop and disc values may be left from an earlier stack.
TPlanetStacker::TGeometry TPlanetStacker::Geometry()
{
    std::lock_guard<std::mutex> stack(FStackLock);
    TGeometry g;
    g.RefSet = FRefSet;
    g.CropW = FCropW;
    g.CropH = FCropH;
    g.CropX = FCropX;
    g.CropY = FCropY;
    g.PointSize = FPointSize;
    g.PointStep = FPointStep;
    g.PointsX = FPointsX;
    g.PointsY = FPointsY;
    g.SearchRadius = FSearchRadius;
    g.UsablePoints = FUsablePoints;
    g.StackedCount = FStackedCount;
    g.DiscX = FDiscX;
    g.DiscY = FDiscY;
    g.DiscRX = FDiscRX;
    g.DiscRY = FDiscRY;
    return g;
}

std::vector<float> TPlanetStacker::Average()
{
    std::lock_guard<std::mutex> stack(FStackLock);
    std::vector<float> out(FSum.size());
    const int32_t p = std::max(1, FRefPlanes);
    for (size_t k = 0; k < out.size(); ++k)
    {
        // FSum interleaves the planes, while FWeight has one entry per pixel. With 3 planes,
        // out[7] is plane 1 of pixel 2 and uses FWeight[2]. A pixel that no frame has reached has
        // weight 0 and gives 0.
        const float w = FWeight[k / p];
        out[k] = w > 0 ? float(FSum[k] / w) : 0.0f;
    }
    return out;
}

// MakeGrey leaves its result in the object and FindDisc works on it, so the two must run in this
// order and under FStackLock, or they would disturb a frame in work.
bool TPlanetStacker::FindDiscOf(const TQVFrame& Frame, TPlanetDisc& Disc)
{
    std::lock_guard<std::mutex> stack(FStackLock);
    return MakeGrey(Prepared(Frame)) && FindDisc(Disc);
}

// A Bayer frame is demosaiced into FRgbFrame, which stands for it from then on.
const TQVFrame& TPlanetStacker::Prepared(const TQVFrame& Frame)
{
    if (!Frame.IsBayer())
        return Frame;
    DebayerBilinear(Frame, FRgbFrame);
    return FRgbFrame;
}

void TPlanetStacker::Reject()
{
    std::lock_guard<std::mutex> g(FFrameLock);
    ++FStatus.Rejected;
}

void TPlanetStacker::RejectWeighted(double q)
{
    std::lock_guard<std::mutex> g(FFrameLock);
    ++FStatus.Rejected;
    FStatus.Weight = q / std::max(FBestQuality, 1e-12);
}

// Runs with FStackLock held by the caller. Until a reference exists, frames only compete to become
// it; after that each frame must pass the plane count, the quality ring, the template match and,
// if enabled, the point selection before it is added.
void TPlanetStacker::ProcessFrame(const TQVFrame& Frame)
{
    FLocalDone = false;
    FUseWeights = false;
    // The destructor clears the per-frame flags on every return path, so no frame sees the local
    // results of another.
    struct TEnd
    {
        TPlanetStacker& S;
        ~TEnd()
        {
            S.FLocalDone = false;
            S.FUseWeights = false;
        }
    } end{*this};
    const TQVFrame& f = Prepared(Frame);
    if (!MakeGrey(f))
        return;
    TPlanetDisc disc;
    if (!FindDisc(disc))
        return Reject();
    const double q = Quality(disc);
    if (FQualityRing.empty())
        FQualityRing.assign(kRingSize, 0);
    // The ring is overwritten in a circle and includes the current frame before RingThreshold is
    // asked, so a frame is judged against a set it belongs to.
    FQualityRing[FQualityCount % kRingSize] = float(q);
    ++FQualityCount;
    FBestQuality = std::max(FBestQuality, q);
    if (!FRefSet)
    {
        // FCandidateQuality starts at -1, so a first quality of 0 is still accepted. On a tie the
        // earlier frame stays.
        if (q > FCandidateQuality)
        {
            FCandidate.Assign(f);
            FCandDisc = disc;
            FCandThreshold = disc.Threshold;
            FCandidateQuality = q;
        }
        // Only frames with a disc get this far and count. A FRefFrames of 0 acts as 1: the first
        // such frame becomes the reference.
        if (++FCandidateCount < std::max(1, FRefFrames))
            return;
        // The grey image still belongs to the latest frame, which need not be the best one, so it
        // is made again from the candidate before SetReference.
        MakeGrey(FCandidate);
        SetReference(FCandDisc);
        AddAt(FCandidate, FCropX, FCropY);
        std::lock_guard<std::mutex> g(FFrameLock);
        FStatus.Stacked = 1;
        FStatus.TotalExposure = FCandidate.Exposure;
        FStatus.Weight = 1;
        FDirty = true;
        return;
    }
    if (f.Planes != FRefPlanes)
        return Reject();
    int32_t bestPercent, pointBest, pointSize;
    bool rebuild;
    {
        std::lock_guard<std::mutex> g(FFrameLock);
        bestPercent = FSettings.BestPercent;
        pointBest = FSettings.PointBestPercent;
        pointSize = FSettings.PointSize;
        rebuild = FRebuildPoints;
        FRebuildPoints = false;
    }
    // The ring stores floats, so q is compared as a float. As a double it could lie just below its
    // own rounded copy and be rejected for that alone.
    if (RingThreshold(bestPercent) > float(q))
        return RejectWeighted(q);
    double x, y;
    if (!TemplateMatch(disc, x, y))
        return Reject();
    if (rebuild)
    {
        BuildGrid(pointSize);
        // The shift figures were gathered on the old points, so the mean starts again with the new
        // grid.
        FShiftSum = 0;
        FShiftSamples = 0;
        FAlignedPoints = 0;
    }
    LocalAlign(x, y);
    // Only 1 to 99 percent selects point by point; 0 and 100 take the frame whole.
    if (FPointsX * FPointsY > 0 && pointBest > 0 && pointBest < 100)
    {
        if (!LocalSelection(pointBest))
            return RejectWeighted(q);
        FUseWeights = true;
    }
    AddAt(f, x, y);
    std::lock_guard<std::mutex> g(FFrameLock);
    FStatus.Stacked += 1;
    FStatus.Pairs = FAlignedPoints;
    FStatus.TotalExposure += f.Exposure;
    // The shift is relative to the reference crop, so a frame lying exactly like the reference
    // gives 0.
    FStatus.TX = x - FCropX;
    FStatus.TY = y - FCropY;
    // The share of the best quality so far: q 0.6 with a best of 0.8 gives 0.75. The tiny lower
    // limit prevents a division by zero.
    FStatus.Weight = q / std::max(FBestQuality, 1e-12);
    FDirty = true;
}

void TPlanetStacker::BuildPreview()
{
    // After a reset the crop size is still the old one while FSum is empty; the count test keeps
    // the loops below from reading it.
    if (FStackedCount <= 0 || FCropW <= 0)
        return;
    TPlanetSettings s;
    {
        std::lock_guard<std::mutex> g(FFrameLock);
        s = FSettings;
        // Cleared before the work, in the same lock as the settings copy. Settings that change
        // during the build set it again and so get a preview of their own.
        FDirty = false;
    }
    const int32_t P = FRefPlanes, n = FCropW * FCropH;
    // Stretches the reference's range to 16 bits: with FRefMax 4095, a sum of 8190 at weight 2
    // averages 4095 and becomes 65535.
    const double scale = 65535.0 / FRefMax;
    std::vector<std::vector<float>> planes(P, std::vector<float>(n));
    for (int32_t k = 0; k < n; ++k)
        for (int32_t p = 0; p < P; ++p)
            planes[p][k] = FWeight[k] > 0 ? float(FSum[size_t(k) * P + p] * (scale / FWeight[k])) : 0.0f;
    TQVFrame preview;
    preview.SetSize(FCropW, FCropH, P);
    preview.AssignInfo(FRefInfo);
    preview.MaxValue = 65535;
    if (P == 3)
        preview.SensorType = TSensorType::stColor;
    TRGBShift shift;
    if (P == 3)
    {
        if (s.FixDispersion)
            AlignRGB(planes[0].data(), planes[1].data(), planes[2].data(), FCropW, FCropH, shift);
        if (s.HaloPercent > 0)
            RemoveColorHalo(planes[0].data(), planes[1].data(), planes[2].data(), FCropW, FCropH,
                            s.HaloPercent / 100.0);
    }
    for (int32_t p = 0; p < P; ++p)
    {
        WaveletSharpen(planes[p].data(), FCropW, FCropH, s.Sharpen.data(), 2);
        for (int32_t k = 0; k < n; ++k)
            preview.Pixels[size_t(k) * P + p] = uint16_t(std::clamp(std::nearbyint(planes[p][k]), 0.0f, 65535.0f));
    }
    {
        std::lock_guard<std::mutex> g(FFrameLock);
        FPreview.Assign(preview);
        FChannelShift = shift;
        FPreviewReady = true;
    }
    FLastPreviewTick = FClock.NowMs();
}

// Writes the unsharpened average as floats and, if the settings enhance the image, the last
// preview as a second file. FStackLock is held throughout, so the stack cannot change during the
// write.
bool TPlanetStacker::SaveFits(const std::string& FileName, const TFitsMeta& Meta)
{
    std::lock_guard<std::mutex> stack(FStackLock);
    if (FStackedCount < 1)
        return false;
    const int32_t P = FRefPlanes;
    std::vector<float> data(FSum.size());
    for (size_t k = 0; k < data.size(); ++k)
    {
        const float w = FWeight[k / P];
        data[k] = w > 0 ? float(FSum[k] / w) : 0.0f;
    }
    double total;
    TPlanetSettings s;
    {
        std::lock_guard<std::mutex> g(FFrameLock);
        total = FStatus.TotalExposure;
        s = FSettings;
    }
    SaveFitsFloat(FileName, FCropW, FCropH, P, data.data(), FRefInfo, Meta, total, FStackedCount);
    const bool enhanced = s.Sharpen[0] != 0 || s.Sharpen[1] != 0 || s.Sharpen[2] != 0 ||
                          (P == 3 && (s.FixDispersion || s.HaloPercent > 0));
    if (enhanced)
    {
        TQVFrame sharp;
        {
            std::lock_guard<std::mutex> g(FFrameLock);
            // With no preview built yet the copy stays empty and only the first file is written.
            if (FPreview.Width > 0)
                sharp.Assign(FPreview);
        }
        if (sharp.Width > 0)
        {
            const size_t slash = FileName.find_last_of('/');
            const size_t dot = FileName.find_last_of('.');
            // A dot counts as an extension only after the last slash: "/data/jup.fits" gives
            // "/data/jup_sharp.fits", while "/data.v1/jup" keeps its full name and gives
            // "/data.v1/jup_sharp.fits".
            const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                         ? FileName.substr(0, dot)
                                         : FileName;
            // The qualifier is needed because the plain name would find this member function
            // instead of the free one.
            capture::SaveFits(stem + "_sharp.fits", sharp, Meta);
        }
    }
    return true;
}

bool TPlanetStacker::MeasureFrameQuality(const TQVFrame& Frame, double& Quality_)
{
    std::lock_guard<std::mutex> stack(FStackLock);
    Quality_ = 0;
    const TQVFrame& f = Prepared(Frame);
    TPlanetDisc disc;
    if (!MakeGrey(f) || !FindDisc(disc))
        return false;
    Quality_ = Quality(disc);
    return true;
}

// Measures each point's quality without adding the frame. It needs a reference, and Qualities must
// already hold at least PointCount() entries; entries beyond that stay as they are.
bool TPlanetStacker::MeasureLocalFrame(const TQVFrame& Frame, std::vector<float>& Qualities)
{
    std::lock_guard<std::mutex> stack(FStackLock);
    const int32_t n = FPointsX * FPointsY;
    if (!FRefSet || n == 0 || int32_t(Qualities.size()) < n)
        return false;
    const TQVFrame& f = Prepared(Frame);
    if (f.Planes != FRefPlanes || !MakeGrey(f))
        return false;
    TPlanetDisc disc;
    if (!FindDisc(disc))
        return false;
    Quality(disc);
    double x, y;
    if (!TemplateMatch(disc, x, y))
        return false;
    // LocalAlign changes these running figures, so they are saved and put back; a mere measurement
    // must not alter what GetQualityStats reports.
    const double shiftSum = FShiftSum;
    const int64_t samples = FShiftSamples;
    const int32_t aligned = FAlignedPoints;
    LocalAlign(x, y);
    LocalQuality();
    std::copy(FLocalQuality.begin(), FLocalQuality.begin() + n, Qualities.begin());
    FShiftSum = shiftSum;
    FShiftSamples = samples;
    FAlignedPoints = aligned;
    FLocalDone = false;
    return true;
}

// A list that does not fit the current grid is ignored. Reset drops the thresholds, so they have
// to be set again for a new stack.
void TPlanetStacker::SetPointThresholds(const std::vector<float>& Thresholds)
{
    std::lock_guard<std::mutex> stack(FStackLock);
    if (int32_t(Thresholds.size()) != FPointsX * FPointsY)
        return;
    FPointThreshold = Thresholds;
    FFixedThresholds = true;
}

// Processes the frame on the caller's thread, past the queue, so no frame is dropped for a newer
// one.
void TPlanetStacker::AddFrame(const TQVFrame& Frame)
{
    std::lock_guard<std::mutex> stack(FStackLock);
    ProcessFrame(Frame);
}

void TPlanetStacker::RefreshPreview()
{
    std::lock_guard<std::mutex> stack(FStackLock);
    BuildPreview();
}

bool TPlanetStacker::GetSelectionShare(double& Percent)
{
    std::lock_guard<std::mutex> stack(FStackLock);
    if (FSelectionCount == 0)
    {
        Percent = 0;
        return false;
    }
    // The mean share as a percentage: a sum of 1.2 over 4 frames gives 30.
    Percent = 100 * FSelectionSum / FSelectionCount;
    return true;
}

TRGBShift TPlanetStacker::GetChannelShifts()
{
    std::lock_guard<std::mutex> g(FFrameLock);
    return FChannelShift;
}

} // namespace capture
