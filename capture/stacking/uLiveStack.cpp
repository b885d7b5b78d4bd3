/*
 * Stacks camera frames live on a worker thread and renders a preview after each accepted one.
 * Consume leaves a frame in a single slot; the worker detects stars, aligns the frame to the
 * reference, weights it and adds it to running means, from which RenderPreview and SaveFits build
 * their pictures. FLock guards the slot, requests, settings, status and preview, FDataLock the
 * reference and the accumulators; where both are held, FDataLock comes first. TStackSharedRef lets
 * several stackers align to one star list, and TStackGate admits their frames only as a complete
 * set.
 */
#include "capture/stacking/uLiveStack.h"

#include "capture/pipeline/uDebayer.h"
#include "capture/pipeline/uParallel.h"
#include "capture/stacking/uLiveStackAlign.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/os/Files.h"
#include "services/OrvoRegister.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace capture
{

namespace ulivestack
{
TResourceString rswaitingforthereferenceframe{"ulivestack.rswaitingforthereferenceframe",
                                              "Waiting for the reference frame"};
TResourceString rsokmatchesd{"ulivestack.rsokmatchesd", "OK, matches %d"};
TResourceString rsoknoalignment{"ulivestack.rsoknoalignment", "OK, no alignment"};
TResourceString rsrejected{"ulivestack.rsrejected", "Rejected: "};
TResourceString rserror{"ulivestack.rserror", "Error: "};
TResourceString rsframesizediffersfromthereference{"ulivestack.rsframesizediffersfromthereference",
                                                   "frame size differs from the reference (reset the stack)"};
TResourceString rstoofewstarsd{"ulivestack.rstoofewstarsd", "too few stars (%d)"};
TResourceString rsalignmenttothereferencefailed{"ulivestack.rsalignmenttothereferencefailed",
                                                "alignment to the reference failed (matches %d)"};
TResourceString rsfwhmreference{"ulivestack.rsfwhmreference", "FWHM %.2f > %.1f \xC3\x97 reference"};
TResourceString rsalignmentfailedmatchesd{"ulivestack.rsalignmentfailedmatchesd", "alignment failed (matches %d)"};
TResourceString rsshiftpx{"ulivestack.rsshiftpx", "shift %.0f px > %d px"};
TResourceString rsincompletefiltersequence{"ulivestack.rsincompletefiltersequence", "incomplete filter sequence"};
TResourceString rsfileisnotasavedstackstate{"ulivestack.rsfileisnotasavedstackstate",
                                            "file is not a saved stack state"};
TResourceString rsloadingdidnotfinishintime{"ulivestack.rsloadingdidnotfinishintime", "loading did not finish in time"};
TResourceString rsresumingfromthesavedstate{"ulivestack.rsresumingfromthesavedstate",
                                            "Resuming from the saved state (%d frames)"};
TResourceString rsstreamreaderror{"ulivestack.rsstreamreaderror", "Stream read error"};

const std::vector<TResourceString*>& Table()
{
    static const std::vector<TResourceString*> table = {&rswaitingforthereferenceframe,
                                                        &rsokmatchesd,
                                                        &rsoknoalignment,
                                                        &rsrejected,
                                                        &rserror,
                                                        &rsframesizediffersfromthereference,
                                                        &rstoofewstarsd,
                                                        &rsalignmenttothereferencefailed,
                                                        &rsfwhmreference,
                                                        &rsalignmentfailedmatchesd,
                                                        &rsshiftpx,
                                                        &rsincompletefiltersequence,
                                                        &rsfileisnotasavedstackstate,
                                                        &rsloadingdidnotfinishintime,
                                                        &rsresumingfromthesavedstate,
                                                        &rsstreamreaderror};
    return table;
}
} // namespace ulivestack

namespace
{

using ulivestackalign::Apply;
using ulivestackalign::TPt;

constexpr double kRadToDeg = 57.29577951308232;
constexpr size_t kThreadStack = 4u << 20;
constexpr int64_t kWaitSliceMs = 50;
constexpr int32_t kMainStars = 100;
constexpr int32_t kIsolatedStars = 3000;
constexpr double kDetectSigma = 6;
constexpr int64_t kGradientCacheMs = 2000;

class TSystemClock final : public IStackClock
{
public:
    // A steady clock, so a change of the system time cannot disturb the deadlines; only
    // differences between two readings have a meaning.
    int64_t NowMs() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

bool IsNumber(double v)
{
    return std::isfinite(v);
}

// The median FWHM of the unsaturated stars among the first 40 when there are more than two.
double FrameFwhm(const TStarArray& stars, const TStarStats& stats)
{
    std::vector<double> v;
    for (size_t i = 0; i < stars.size() && i < 40; ++i)
        if (!stars[i].Saturated)
            v.push_back(stars[i].FWHM);
    // Two stars or fewer are too few for a median, so the detector's overall figure is used.
    if (v.size() <= 2)
        return stats.FWHM;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Background (histogram median) and noise (1.4826 x MAD) of one plane, every third row and column.
void PlaneBackground(const TQVFrame& f, int32_t plane, double& bg, double& noise)
{
    // One bin per 16-bit value gives the median by counting, without sorting the samples.
    std::vector<uint32_t> hist(65536, 0);
    int64_t n = 0;
    const size_t P = size_t(f.Planes);
    for (int32_t y = 0; y < f.Height; y += 3)
    {
        const uint16_t* row = f.Pixels.data() + size_t(y) * size_t(f.Width) * P + size_t(plane);
        for (int32_t x = 0; x < f.Width; x += 3)
        {
            ++hist[row[size_t(x) * P]];
            ++n;
        }
    }
    // Rank of the lower median: 9 samples give rank 5, 10 samples also rank 5.
    const int64_t half = (n + 1) / 2;
    auto rankValue = [&](const std::vector<uint32_t>& h)
    {
        int64_t cum = 0;
        for (int32_t v = 0; v < 65536; ++v)
        {
            cum += h[size_t(v)];
            if (cum >= half)
                return v;
        }
        return 65535;
    };
    const int32_t b = rankValue(hist);
    std::vector<uint32_t> dev(65536, 0);
    // Folds the histogram around the median: with a median of 100, the values 97 and 103 both land
    // in bin 3. The median of the folded histogram is the MAD.
    for (int32_t v = 0; v < 65536; ++v)
        dev[size_t(std::abs(v - b))] += hist[size_t(v)];
    const int32_t mad = rankValue(dev);
    bg = b;
    // The floor of 0.5 keeps the noise at 0.74 or more, so a flat frame does not give a noise of
    // zero.
    noise = 1.4826 * std::max(double(mad), 0.5);
}

} // namespace

const IStackClock& SystemStackClock()
{
    // Lives until the program ends, so a stacker can hold on to the reference.
    static const TSystemClock clock;
    return clock;
}

// ---- shared reference ----------------------------------------------------------------------------

void TStackSharedRef::Clear()
{
    std::lock_guard<std::mutex> g(FLock);
    // An empty star list is the mark for no reference, so the next Exchange with stars sets a new
    // one along with its size.
    FStars.clear();
    FIsolated.clear();
}

void TStackSharedRef::CopyData(const TStarArray& Stars, const TStarArray& Isolated)
{
    std::lock_guard<std::mutex> g(FLock);
    FStars = Stars;
    FIsolated = Isolated;
}

bool TStackSharedRef::Exchange(const TStarArray& Stars, const TStarArray& Isolated, int32_t Width, int32_t Height,
                               TStarArray& RefStars, TStarArray& RefIsolated)
{
    // Test and store happen under one lock, so when several stackers arrive together one sets the
    // reference and the others receive it. True means that the returned stars came from an earlier
    // caller.
    std::lock_guard<std::mutex> g(FLock);
    if (!FStars.empty())
    {
        RefStars = FStars;
        RefIsolated = FIsolated;
        return true;
    }
    FStars = Stars;
    FIsolated = Isolated;
    FWidth = Width;
    FHeight = Height;
    RefStars = Stars;
    RefIsolated = Isolated;
    return false;
}

int32_t TStackSharedRef::Width() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FWidth;
}

int32_t TStackSharedRef::Height() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FHeight;
}

// ---- gate ----------------------------------------------------------------------------------------

void TStackGate::Arm(int32_t Count)
{
    std::lock_guard<std::mutex> g(FLock);
    // Count is the number of Done calls expected for this round.
    FPending = Count;
    FArmed = true;
    FEvent = false;
}

bool TStackGate::Busy()
{
    std::lock_guard<std::mutex> g(FLock);
    // Threads still inside Done keep the gate busy, so that a new round is not armed under them.
    return FPending > 0 || FWaiting > 0;
}

bool TStackGate::Done(bool Ok)
{
    // Each participant reports once and then blocks until the last report, a Cancel or the
    // timeout. One failure disarms the gate for the whole round but still counts as a report, so
    // the others are released without waiting for the timeout, and they get false.
    std::unique_lock<std::mutex> g(FLock);
    if (!Ok)
        FArmed = false;
    if (FPending > 0)
    {
        --FPending;
        if (FPending == 0)
        {
            FEvent = true;
            FChanged.notify_all();
        }
    }
    ++FWaiting;
    // The wait is cut into slices so that a virtual clock's time is noticed as well.
    const int64_t deadline = FClock.NowMs() + kWaitMs;
    // The last participant finds the event already set and does not wait.
    bool signalled = FEvent;
    while (!signalled)
    {
        const int64_t left = deadline - FClock.NowMs();
        if (left <= 0)
            break;
        FChanged.wait_for(g, std::chrono::milliseconds(std::min(left, kWaitSliceMs)));
        signalled = FEvent;
    }
    --FWaiting;
    const bool result = signalled && FArmed;
    // After a timeout the missing reports would keep the gate busy for good; the last thread to
    // leave clears them.
    if (FWaiting == 0)
        FPending = 0;
    return result;
}

void TStackGate::Cancel()
{
    std::lock_guard<std::mutex> g(FLock);
    FArmed = false;
    FPending = 0;
    // The event stays set until the next Arm, so waiting threads leave with false and late ones do
    // not block.
    FEvent = true;
    FChanged.notify_all();
}

// ---- live stacker --------------------------------------------------------------------------------

struct TLiveStacker::TJob
{
    // Not owned; points at the work frame, which must stay unchanged during accumulation.
    const TQVFrame* Frame = nullptr;
    // Maps positions in the reference picture to positions in this frame, not the other way round.
    TStackTransform T;
    std::array<float, 3> Offset{};
    // Smallest variance per plane that the rejection test assumes.
    std::array<float, 3> Floor{};
    bool Reject = false;
    float Kappa2 = 1;
    float Weight = 1;
};

TLiveStacker::TLiveStacker(const TStackSettings& Settings, const IStackClock& Clock) : FClock(Clock)
{
    FSettings = Settings;
    // ApplySettings enforces the same minimum of 3 stars.
    FSettings.MinStars = std::max(3, FSettings.MinStars);
    FPreview.Empty();
    // Started last, because the loop reads the settings and flags at once.
    FThread = platform::StartThread([this] { ThreadLoop(); }, kThreadStack);
}

TLiveStacker::~TLiveStacker()
{
    // Set before the wake-up, as the worker tests it right after waiting. A frame in progress is
    // completed first.
    FTerminated = true;
    WakeUp();
    FThread.Join();
}

void TLiveStacker::WakeUp()
{
    {
        std::lock_guard<std::mutex> g(FWakeLock);
        FWake = true;
    }
    FWakeCond.notify_one();
}

bool TLiveStacker::WaitWake(int64_t ms)
{
    std::unique_lock<std::mutex> g(FWakeLock);
    // The flag remembers a wake-up that arrives while the worker is busy, so the next wait returns
    // at once. Several wake-ups merge into one, which is enough because the loop looks at every
    // request flag.
    const bool woken = FWakeCond.wait_for(g, std::chrono::milliseconds(ms), [this] { return FWake; });
    FWake = false; // auto-reset
    return woken;
}

bool TLiveStacker::Consume(TQVFrame& Frame)
{
    // A frame of width 0 holds no picture: there is nothing to copy or stack.
    if (Frame.Width < 1 || Frame.Height < 1)
        return true;
    {
        std::lock_guard<std::mutex> g(FLock);
        // There is one slot and no queue: a newer frame replaces one the worker has not taken yet,
        // and the replaced frame counts as dropped.
        if (FHasPending)
            ++FStatus.Dropped;
        FPendingFrame.Assign(Frame);
        FHasPending = true;
    }
    WakeUp();
    return true;
}

void TLiveStacker::RequestReset()
{
    {
        std::lock_guard<std::mutex> g(FLock);
        FResetPending = true;
        // A frame from before the reset must not become the new reference, so the waiting one is
        // thrown away.
        FHasPending = false;
    }
    WakeUp();
}

void TLiveStacker::ApplySettings(const TStackSettings& Settings)
{
    {
        std::lock_guard<std::mutex> g(FLock);
        // A changed gradient degree alters the picture of the existing stack, so the preview is
        // rendered again without waiting for a frame. The other settings act on later frames, and
        // the output scale at the next reference.
        if (Settings.GradientDegree != FSettings.GradientDegree)
            FRerender = true;
        FSettings = Settings;
        FSettings.MinStars = std::max(3, FSettings.MinStars);
    }
    WakeUp();
}

bool TLiveStacker::TakePreview(TQVFrame& Dest)
{
    std::lock_guard<std::mutex> g(FLock);
    if (!FPreviewReady || FPreview.Width <= 0)
        return false;
    Dest.Assign(FPreview);
    // Each rendered preview is handed out once; later calls return false until a new one is ready.
    FPreviewReady = false;
    return true;
}

void TLiveStacker::GetStatus(TStackStatus& Status)
{
    std::lock_guard<std::mutex> g(FLock);
    Status = FStatus;
}

bool TLiveStacker::IsIdle()
{
    std::lock_guard<std::mutex> g(FLock);
    return !FHasPending && !FBusy && !FResetPending && !FLoadPending;
}

void TLiveStacker::CopyReferenceStars(TStarArray& Stars)
{
    std::lock_guard<std::mutex> g(FDataLock);
    Stars = FRefStars;
}

void TLiveStacker::CopyReferenceIsolated(TStarArray& Stars)
{
    std::lock_guard<std::mutex> g(FDataLock);
    Stars = FRefIsolated;
}

TStackTransform TLiveStacker::Transform()
{
    std::lock_guard<std::mutex> g(FDataLock);
    return FTransform;
}

void TLiveStacker::ThreadLoop()
{
    while (!FTerminated)
    {
        // The timeout makes the loop look at the request flags five times a second even without a
        // wake-up.
        WaitWake(200);
        if (FTerminated)
            break;
        bool reset = false, rerender = false, took = false;
        std::string load;
        {
            std::lock_guard<std::mutex> g(FLock);
            reset = FResetPending;
            FResetPending = false;
            rerender = FRerender;
            FRerender = false;
            if (FHasPending)
            {
                // Swapping the buffers instead of copying keeps the lock short and returns the old
                // buffer to the slot for reuse.
                FCurrent.Exchange(FPendingFrame);
                FHasPending = false;
                took = true;
            }
            // Set in the same locked section that empties the slot, so IsIdle cannot see a gap
            // between the frame being taken and being processed.
            if (took || reset)
                FBusy = true;
        }
        // The reset comes before the frame: RequestReset emptied the slot, so a frame taken in the
        // same round arrived afterwards and becomes the new reference.
        if (reset)
            Reset();
        {
            // The path is fetched after the reset, so a state loaded in this round is not wiped by
            // it.
            std::lock_guard<std::mutex> g(FLock);
            load.swap(FLoadPath);
        }
        if (!load.empty())
            DoLoadState(load);
        if (!took && rerender && FHaveRef)
        {
            int32_t stacked;
            {
                std::lock_guard<std::mutex> g(FLock);
                stacked = FStatus.Stacked;
            }
            if (stacked > 0)
                RenderPreview();
        }
        if (took)
        {
            FGateReported = false;
            try
            {
                ProcessFrame();
            }
            catch (const std::exception& e)
            {
                // A failing frame is shown and counted as rejected, and the thread goes on with
                // the next one.
                std::lock_guard<std::mutex> g(FLock);
                FStatus.Text = ulivestack::rserror.Text + e.what();
                ++FStatus.Rejected;
            }
            // An exception before the frame reached the gate would leave the other participants
            // waiting for the timeout, so the failure is reported here.
            if (FGate && !FGateReported)
                FGate->Done(false);
        }
        if (took || reset)
        {
            std::lock_guard<std::mutex> g(FLock);
            FBusy = false;
        }
    }
}

void TLiveStacker::Reset()
{
    // This alone makes the next frame the reference; the size and scale keep their old values
    // until StartReference replaces them.
    FHaveRef = false;
    FHaveGradient = false;
    FGradient = TGradientModel{};
    {
        std::lock_guard<std::mutex> g(FDataLock);
        FRefStars.clear();
        FRefIsolated.clear();
        // Swapping with a temporary vector gives the memory back, which clear() would not do.
        std::vector<float>().swap(FMean);
        std::vector<float>().swap(FM2);
        std::vector<float>().swap(FCount);
        std::vector<float>().swap(FWeightSum);
        FTransform = TStackTransform{};
    }
    std::lock_guard<std::mutex> g(FLock);
    FStatus = TStackStatus{};
    FStatus.Text = ulivestack::rswaitingforthereferenceframe.Text;
    FPreview.Empty();
    FPreviewReady = false;
}

void TLiveStacker::RejectFrame(const std::string& reason)
{
    {
        std::lock_guard<std::mutex> g(FLock);
        ++FStatus.Rejected;
        FStatus.Text = ulivestack::rsrejected.Text + reason;
    }
    // One report per frame: a second one would use up the count of another participant. The flag
    // also covers a rejection after the gate itself has refused the set.
    if (FGate && !FGateReported)
    {
        FGateReported = true;
        FGate->Done(false);
    }
}

// One frame through the stack: stars, checks against the reference, alignment, weighting, accumulation.
void TLiveStacker::ProcessFrame()
{
    TStackSettings s;
    double refFwhm;
    {
        // One snapshot of the settings serves the whole frame, so a change made meanwhile cannot
        // mix two sets.
        std::lock_guard<std::mutex> g(FLock);
        s = FSettings;
        refFwhm = FStatus.RefFwhm;
    }
    TStarStats stats;
    TStarArray isolated;
    // Must run before the exchange below, which takes the pixels out of the current frame.
    const TStarArray stars = DetectStarLists(FCurrent, stats, kMainStars, kIsolatedStars, isolated, kDetectSigma);
    const double fwhm = FrameFwhm(stars, stats);
    if (FCurrent.IsBayer())
        DebayerBilinear(FCurrent, FWork);
    else
        FWork.Exchange(FCurrent); // no copy: only FCurrent's metadata is read from here on
    const int32_t W = FWork.Width, H = FWork.Height, P = FWork.Planes;
    const int32_t scale = FScale;
    if (W < 1 || H < 1)
        throw platform::Exception(platform::Format("frame size %d x %d x %d not supported", {W, H, P}));

    // The stack has the scaled size, so a 1000-pixel wide frame fits a 2000-pixel stack at scale
    // 2. The scale is the one the stack was started with, not the current setting; the products
    // are 64-bit to avoid overflow.
    if (FHaveRef && (int64_t(W) * scale != FWidth || int64_t(H) * scale != FHeight || P != FPlanes))
        return RejectFrame(ulivestack::rsframesizediffersfromthereference.Text);
    const bool aligned = s.Align != TStackAlign::saNone;
    if (aligned && int32_t(stars.size()) < s.MinStars)
        return RejectFrame(platform::Format(ulivestack::rstoofewstarsd.Text, {int32_t(stars.size())}));

    const bool isRef = !FHaveRef;
    TStackTransform T;
    // A frame that founds its own reference reports its star count as matches; an alignment
    // overwrites the value.
    int32_t matches = int32_t(stars.size());
    int32_t pairs = 0;
    const std::string reason = isRef ? TakeReference(s, stars, isolated, T, matches, pairs)
                                     : AlignToReference(s, stars, isolated, fwhm, refFwhm, T, matches, pairs);
    if (!reason.empty())
        return RejectFrame(reason);
    if (isRef)
    {
        // Allocates the accumulators and must precede PrepareJob, which records the reference
        // background.
        StartReference(s, T);
        std::lock_guard<std::mutex> g(FLock);
        FStatus.RefFwhm = fwhm;
        refFwhm = fwhm;
    }

    // The gate is passed before anything is accumulated, so an incomplete set leaves no trace in
    // the means of the stackers that were ready.
    if (FGate)
    {
        FGateReported = true;
        if (!FGate->Done(true))
        {
            // The reference is withdrawn as well, and the next frame starts the stack again.
            if (isRef)
                FHaveRef = false;
            return RejectFrame(ulivestack::rsincompletefiltersequence.Text);
        }
    }

    TJob job;
    job.Frame = &FWork;
    job.T = T;
    std::array<double, 3> bg{};
    const double w = PrepareJob(s, isRef, fwhm, refFwhm, job, bg);

    int32_t rejected = 0;
    int64_t tested = 0;
    {
        // Held for the whole frame, so SaveFits sees the stack either before or after it, not half
        // updated.
        std::lock_guard<std::mutex> g(FDataLock);
        // At scale 1 each stack pixel is interpolated from the frame and tested for outliers. At
        // larger scales the frame pixels are spread over the finer grid instead, without
        // rejection.
        if (FScale < 2)
            AccumulateReject(job, rejected, tested);
        else
            AccumulateDrops(job, tested);
    }

    {
        std::lock_guard<std::mutex> g(FLock);
        ++FStatus.Stacked;
        FStatus.TotalExposure += FCurrent.Exposure;
        FStatus.TX = T.TX;
        FStatus.TY = T.TY;
        // A and B are the cosine and sine of the rotation times the scale: A = 0.9998 and B =
        // 0.0175 give about 1 degree and a scale of about 1.
        FStatus.Rotation = std::atan2(T.B, T.A) * kRadToDeg;
        FStatus.Scale = std::hypot(T.A, T.B);
        FStatus.Pairs = pairs;
        FStatus.Fwhm = fwhm;
        FStatus.Weight = w;
        FStatus.RejectedPixels = rejected;
        // The share refers to the stack pixels this frame covers, not to the whole stack; a frame
        // that covers none gives 0.
        FStatus.RejectedPercent = tested < 1 ? 0 : rejected * 100.0 / double(tested);
        FStatus.RejectedPixelsTotal += rejected;
        FStatus.BackgroundOffset = bg[0] - FRefBackground[0];
        FStatus.Text =
            aligned ? platform::Format(ulivestack::rsokmatchesd.Text, {matches}) : ulivestack::rsoknoalignment.Text;
        FStatus.Width = FWidth;
        FStatus.Height = FHeight;
        FStatus.Planes = FPlanes;
    }
    // Called with no lock held, because it takes FLock itself.
    RenderPreview();
}

// The first frame: with a reference shared between cameras it is aligned to that one's stars, else its own
// stars become the reference. Empty, or the reason the frame is refused.
std::string TLiveStacker::TakeReference(const TStackSettings& s, const TStarArray& stars, const TStarArray& isolated,
                                        TStackTransform& T, int32_t& matches, int32_t& pairs)
{
    const int32_t W = FWork.Width, H = FWork.Height;
    if (s.Align != TStackAlign::saNone && FSharedRef)
    {
        TStarArray refStars, refIsolated;
        // False means that this frame's stars have just become the shared reference; then no
        // alignment follows and T keeps its default.
        const bool shared = FSharedRef->Exchange(stars, isolated, W, H, refStars, refIsolated);
        {
            // The reference goes into the members before AlignFrame is called, which is not passed
            // any reference stars.
            std::lock_guard<std::mutex> g(FDataLock);
            FRefStars = std::move(refStars);
            FRefIsolated = std::move(refIsolated);
            if (shared)
                FTransform = TStackTransform{};
        }
        if (shared)
        {
            if (!AlignFrame(s.Align, stars, T, matches))
            {
                {
                    // The stack has not started, so the next frame comes through here again; the
                    // stars of the failed attempt are removed from view until then.
                    std::lock_guard<std::mutex> g(FDataLock);
                    FRefStars.clear();
                    FRefIsolated.clear();
                }
                return platform::Format(ulivestack::rsalignmenttothereferencefailed.Text, {matches});
            }
            pairs = Refine(s.Align, isolated, T);
            if (s.Align == TStackAlign::saTranslation)
            {
                // Translation mode keeps the shift and drops rotation and scale, leaving a mapping
                // of x + TX and y + TY.
                T.A = 1;
                T.B = 0;
            }
        }
    }
    else
    {
        std::lock_guard<std::mutex> g(FDataLock);
        FRefStars = stars;
        FRefIsolated = isolated;
    }
    return {};
}

// A later frame: the FWHM limit, the alignment to the reference and the largest shift. Empty, or the reason the
// frame is refused.
std::string TLiveStacker::AlignToReference(const TStackSettings& s, const TStarArray& stars, const TStarArray& isolated,
                                           double fwhm, double refFwhm, TStackTransform& T, int32_t& matches,
                                           int32_t& pairs)
{
    const int32_t W = FWork.Width, H = FWork.Height;
    const bool aligned = s.Align != TStackAlign::saNone;
    // With a reference of 2.0 and a limit of 1.5, frames above 3.0 are refused. The test is
    // skipped when either figure is not a number.
    if (s.FwhmLimit > 0 && IsNumber(refFwhm) && IsNumber(fwhm) && fwhm > refFwhm * s.FwhmLimit)
        return platform::Format(ulivestack::rsfwhmreference.Text, {fwhm, s.FwhmLimit});
    if (aligned)
    {
        if (!AlignFrame(s.Align, stars, T, matches))
            return platform::Format(ulivestack::rsalignmentfailedmatchesd.Text, {matches});
        pairs = Refine(s.Align, isolated, T);
        if (s.Align == TStackAlign::saTranslation)
        {
            T.A = 1;
            T.B = 0;
        }
        {
            // Stored before the shift check, so Transform() also describes a frame refused there.
            std::lock_guard<std::mutex> g(FDataLock);
            FTransform = T;
        }
        if (s.MaxShift > 0)
        {
            // Shifts are compared at the picture centre. TX and TY alone would mislead, since a
            // small rotation about the corner changes them while the centre hardly moves.
            auto centre = [&](const TStackTransform& t) { return Apply(t, 0.5 * W, 0.5 * H); };
            auto dist = [&](const TStackTransform& a, const TStackTransform& b)
            {
                const TPt p = centre(a), q = centre(b);
                return std::hypot(p.X - q.X, p.Y - q.Y);
            };
            const double shift = dist(FLastAccepted, T);
            // A single jump is refused, a lasting one is accepted. With a limit of 20 and the last
            // good frame at 0, a frame at 50 is refused; if the next lies at 55, it is only 5 from
            // the refused one, passes, and becomes the new base for comparison.
            if (shift > s.MaxShift && !(FShiftRejected && dist(FLastShiftReject, T) <= s.MaxShift))
            {
                FLastShiftReject = T;
                FShiftRejected = true;
                return platform::Format(ulivestack::rsshiftpx.Text, {shift, s.MaxShift});
            }
        }
        FLastAccepted = T;
        FShiftRejected = false;
    }
    return {};
}

// The reference frame sizes the stack (its output scale) and empties it.
void TLiveStacker::StartReference(const TStackSettings& s, const TStackTransform& T)
{
    const int32_t W = FWork.Width, H = FWork.Height, P = FWork.Planes;
    {
        std::lock_guard<std::mutex> g(FDataLock);
        const int32_t k = std::max(1, s.OutputScale);
        const int64_t sw = int64_t(k) * W, sh = int64_t(k) * H;
        // Checked before any member changes or memory is requested; the exception leaves FHaveRef
        // false, so the next frame tries again.
        if (sw * sh * P > TQVFrame::kMaxSamples)
            throw platform::Exception(
                platform::Format("frame size %d x %d x %d not supported", {int32_t(sw), int32_t(sh), P}));
        FScale = k;
        FWidth = int32_t(sw);
        FHeight = int32_t(sh);
        FPlanes = P;
        // Means and squared deviations are kept per plane, counts and weights per pixel, because
        // the planes of a pixel are accepted or rejected together.
        FMean.assign(size_t(sw * sh * P), 0.0f);
        FM2.assign(size_t(sw * sh * P), 0.0f);
        FCount.assign(size_t(sw * sh), 0.0f);
        FWeightSum.assign(size_t(sw * sh), 0.0f);
        // The current frame still holds the metadata even when its pixels were swapped into the
        // work frame.
        FRefInfo.AssignInfo(FCurrent);
        FTransform = T;
    }
    // Set only once the buffers exist with their final size.
    FHaveRef = true;
    FLastAccepted = T;
    FShiftRejected = false;
}

// The frame's backgrounds, noise floors, offsets and weight into `job`; the weight is returned.
double TLiveStacker::PrepareJob(const TStackSettings& s, bool isRef, double fwhm, double refFwhm, TJob& job,
                                std::array<double, 3>& bg)
{
    const int32_t P = FWork.Planes;
    double meanNoise = 0;
    for (int32_t p = 0; p < std::min(P, 3); ++p)
    {
        double noise;
        PlaneBackground(FWork, p, bg[size_t(p)], noise);
        meanNoise += noise;
        // Variance floor for the rejection test: noise 10 gives 49, and it is not below 1. Without
        // it, pixels whose first values happen to agree would reject ordinary noise.
        job.Floor[size_t(p)] = float(std::max(1.0, (0.7 * noise) * (0.7 * noise)));
    }
    meanNoise /= std::min(P, 3);
    if (isRef)
    {
        // Stored before the offsets are formed, so the reference frame gets offsets of 0.
        std::lock_guard<std::mutex> g(FDataLock);
        FRefBackground = bg;
        FRefNoise = meanNoise;
    }
    for (int32_t p = 0; p < std::min(P, 3); ++p)
        job.Offset[size_t(p)] = s.Normalize ? float(bg[size_t(p)] - FRefBackground[size_t(p)]) : 0.0f;

    double w = 1;
    if (!isRef && s.Weighting >= 1 && meanNoise > 0 && FRefNoise > 0)
    {
        // Inverse-variance weight: twice the reference noise gives 0.25. From weighting 2 on,
        // sharpness counts too, so twice the reference FWHM makes it 0.0625.
        w = (FRefNoise / meanNoise) * (FRefNoise / meanNoise);
        if (s.Weighting >= 2 && IsNumber(fwhm) && IsNumber(refFwhm) && fwhm > 0 && refFwhm > 0)
            w *= (refFwhm / fwhm) * (refFwhm / fwhm);
        // The limits keep a single frame from vanishing or from dominating the mean.
        w = std::clamp(w, 0.05, 20.0);
    }
    job.Weight = float(w);
    const float kappa = float(std::max(1.0, s.Kappa));
    // The square is kept because the test compares squared deviations and needs no root.
    job.Kappa2 = kappa * kappa;
    job.Reject = s.Reject;
    return w;
}

void TLiveStacker::AccumulateReject(TJob& job, int32_t& rejected, int64_t& tested)
{
    const int32_t SW = FWidth, SH = FHeight, P = FPlanes;
    const int32_t PP = std::min(P, 3);
    const TQVFrame& f = *job.Frame;
    const int32_t W = f.Width, H = f.Height;
    const size_t bands = size_t(std::max(1, MaxBandThreads()));
    // Each band counts for itself and the sums are formed at the end, so the threads share no
    // counter.
    std::vector<int32_t> bandRejected(bands, 0);
    std::vector<int64_t> bandTested(bands, 0);
    const TStackTransform t = job.T;
    float* const meanAll = FMean.data();
    float* const m2All = FM2.data();
    float* const countAll = FCount.data();
    float* const weightAll = FWeightSum.data();
    const uint16_t* const src = f.Pixels.data();
    const TJob j = job;
    auto body = [&, j](int32_t from, int32_t to, int32_t band)
    {
        int32_t rej = 0;
        int64_t tst = 0;
        float v[3] = {0, 0, 0};
        for (int32_t y = from; y <= to; ++y)
            for (int32_t x = 0; x < SW; ++x)
            {
                // Runs from the stack to the frame: every stack pixel looks up its source
                // position, so rotation leaves no holes.
                const double xs = t.A * x - t.B * y + t.TX;
                const double ys = t.B * x + t.A * y + t.TY;
                // Positions outside the frame are skipped and leave the pixel's count as it was.
                // The small tolerance keeps border pixels that rounding pushes just over the edge.
                if (xs < -0.0001 || ys < -0.0001 || xs > W - 1 + 0.0001 || ys > H - 1 + 0.0001)
                    continue;
                // Limited to the second last column so that the right neighbour exists. At xs = W
                // - 1 this gives x0 = W - 2 and fx = 1, hence exactly the last column; a frame one
                // pixel wide uses column 0 twice.
                const int32_t x0 = std::max(0, std::min(int32_t(xs), W - 2));
                const int32_t y0 = std::max(0, std::min(int32_t(ys), H - 2));
                const int32_t x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
                const double fx = std::clamp(xs - x0, 0.0, 1.0), fy = std::clamp(ys - y0, 0.0, 1.0);
                // Bilinear weights with sum 1: fx = 0.25 and fy = 0.5 give 0.375, 0.125, 0.375 and
                // 0.125.
                const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
                const uint16_t* r0 = src + size_t(y0) * size_t(W) * size_t(P);
                const uint16_t* r1 = src + size_t(y1) * size_t(W) * size_t(P);
                for (int32_t p = 0; p < PP; ++p)
                    v[p] = float(w00 * r0[size_t(x0) * P + p] + w10 * r0[size_t(x1) * P + p] +
                                 w01 * r1[size_t(x0) * P + p] + w11 * r1[size_t(x1) * P + p]) -
                           j.Offset[size_t(p)];
                ++tst;
                const size_t pix = size_t(y) * size_t(SW) + size_t(x);
                const float n = countAll[pix];
                const float ws = weightAll[pix];
                float* mean = meanAll + pix * size_t(P);
                float* m2 = m2All + pix * size_t(P);
                // With fewer than five values the variance says too little, so the first five are
                // taken untested.
                if (j.Reject && n >= 5)
                {
                    // Widens the limit while few values are known: the factor is 2 at n = 5, so
                    // kappa 3 acts like 6, and it falls to 1.1 at n = 41.
                    const float g = 1.0f + 4.0f / (n - 1.0f);
                    const float c = j.Kappa2 * g * g;
                    // Turns the variance around the stack's own mean into the sample variance; at
                    // n = 5 it is 1.25.
                    const float corr = n / (n - 1.0f);
                    bool reject;
                    if (P == 1)
                    {
                        const float d = v[0] - mean[0];
                        reject = d * d > c * std::max(m2[0] / ws * corr, j.Floor[0]);
                    }
                    else
                    {
                        // Colour pixels get one verdict for all planes, from the summed deviation
                        // against the summed variances. Separate verdicts would not fit the count
                        // and weight the planes share.
                        float d = 0, V = 0;
                        for (int32_t p = 0; p < PP; ++p)
                        {
                            d += v[p] - mean[p];
                            V += std::max(m2[p] / ws * corr, j.Floor[size_t(p)]);
                        }
                        reject = d * d > c * V;
                    }
                    if (reject)
                    {
                        ++rej;
                        // A rejected value changes neither count, weight, mean nor variance.
                        continue;
                    }
                }
                countAll[pix] = n + 1;
                const float w2 = ws + j.Weight;
                weightAll[pix] = w2;
                for (int32_t p = 0; p < PP; ++p)
                {
                    // Weighted running update without stored frames. With mean 100, weight sum 3
                    // and a value of 108 at weight 1, delta is 8, the mean becomes 102 and 8 x 6 =
                    // 48 is added to the squared deviations. Delta must be taken before the mean
                    // moves, the second factor after.
                    const float delta = v[p] - mean[p];
                    mean[p] = mean[p] + delta * j.Weight / w2;
                    m2[p] = m2[p] + j.Weight * delta * (v[p] - mean[p]);
                }
            }
        bandRejected[size_t(band)] += rej;
        bandTested[size_t(band)] += tst;
    };
    // Bands are separate stack rows, so no two threads write the same pixel.
    ParallelForBands(0, SH - 1, body, 64);
    rejected = 0;
    tested = 0;
    for (size_t b = 0; b < bands; ++b)
    {
        rejected += bandRejected[b];
        tested += bandTested[b];
    }
}

void TLiveStacker::AccumulateDrops(const TJob& job, int64_t& tested)
{
    const int32_t SW = FWidth, SH = FHeight, P = FPlanes;
    const double s = FScale;
    const TQVFrame& f = *job.Frame;
    const TStackTransform& t = job.T;
    // Inverse of the rotation and scale, as this method runs from the frame to the stack.
    // Neighbouring drops overlap the same stack pixels, so the frame rows cannot simply be shared
    // out among threads.
    const double k = 1.0 / (t.A * t.A + t.B * t.B);
    // Half the side of a drop: each frame pixel is shrunk to 0.8 of its size, which at scale 2
    // covers 1.6 stack pixels.
    const double h = 0.4 * s;
    tested = 0;
    for (int32_t y = 0; y < f.Height; ++y)
        for (int32_t x = 0; x < f.Width; ++x)
        {
            const double dx = x - t.TX, dy = y - t.TY;
            const double rx = (t.A * dx + t.B * dy) * k, ry = (-t.B * dx + t.A * dy) * k;
            // Scales about pixel centres: frame position 0 at scale 2 lands at 0.5, midway between
            // stack pixels 0 and 1. Its drop spans -0.3 to 1.3 and covers 0.8 of each.
            const double X = (rx + 0.5) * s - 0.5, Y = (ry + 0.5) * s - 0.5;
            // The range is cut to the stack; a drop wholly outside gives an empty range and adds
            // nothing.
            const int32_t i0 = std::max(0, int32_t(std::ceil(X - h - 0.5)));
            const int32_t i1 = std::min(SW - 1, int32_t(std::floor(X + h + 0.5)));
            const int32_t j0 = std::max(0, int32_t(std::ceil(Y - h - 0.5)));
            const int32_t j1 = std::min(SH - 1, int32_t(std::floor(Y + h + 0.5)));
            const uint16_t* src = f.Pixels.data() + (size_t(y) * size_t(f.Width) + size_t(x)) * size_t(P);
            for (int32_t j = j0; j <= j1; ++j)
            {
                const double oy = std::min(j + 0.5, Y + h) - std::max(j - 0.5, Y - h);
                if (!(oy > 0))
                    continue;
                for (int32_t i = i0; i <= i1; ++i)
                {
                    const double ox = std::min(i + 0.5, X + h) - std::max(i - 0.5, X - h);
                    if (!(ox > 0))
                        continue;
                    // The overlap area is the drop's share of this stack pixel. It scales the
                    // weight and is also added to the count, which therefore holds fractions here.
                    const float a = float(ox * oy);
                    const size_t pix = size_t(j) * size_t(SW) + size_t(i);
                    // Updated first, because the mean below divides by the new sum, which is then
                    // above zero.
                    FWeightSum[pix] += a * job.Weight;
                    FCount[pix] += a;
                    float* mean = FMean.data() + pix * size_t(P);
                    for (int32_t p = 0; p < P && p < 3; ++p)
                    {
                        const float v = float(src[p]) - job.Offset[size_t(p)];
                        mean[p] += (v - mean[p]) * a * job.Weight / FWeightSum[pix];
                    }
                    ++tested;
                }
            }
        }
}

void TLiveStacker::BuildResult(std::vector<float>& buffer, const TStackSettings& settings, bool freshFit,
                               TGradientSummary& gradient)
{
    const int32_t SW = FWidth, SH = FHeight, P = FPlanes;
    // Works on a copy; gap filling and gradient removal must not reach the accumulated means.
    buffer = FMean;
    if (FScale > 1)
        for (int32_t y = 0; y < SH; ++y)
            for (int32_t x = 0; x < SW; ++x)
            {
                // Drops can leave stack pixels uncovered. Such a gap takes the mean of the covered
                // pixels within two rows and columns.
                if (FWeightSum[size_t(y) * size_t(SW) + size_t(x)] > 0)
                    continue;
                double sum[3] = {0, 0, 0};
                int32_t n = 0;
                for (int32_t j = std::max(0, y - 2); j <= std::min(SH - 1, y + 2); ++j)
                    for (int32_t i = std::max(0, x - 2); i <= std::min(SW - 1, x + 2); ++i)
                    {
                        const size_t q = size_t(j) * size_t(SW) + size_t(i);
                        if (!(FWeightSum[q] > 0))
                            continue;
                        ++n;
                        // Read from the means, not from the buffer, so a filled gap does not feed
                        // the next one. Without a covered neighbour the pixel keeps its value.
                        for (int32_t p = 0; p < P && p < 3; ++p)
                            sum[p] += FMean[q * size_t(P) + size_t(p)];
                    }
                if (n > 0)
                    for (int32_t p = 0; p < P && p < 3; ++p)
                        buffer[(size_t(y) * size_t(SW) + size_t(x)) * size_t(P) + size_t(p)] = float(sum[p] / n);
            }
    gradient = TGradientSummary{};
    if (settings.GradientDegree <= 0)
        return;
    TGradientModel model;
    // Saving fits the model anew to the exact data; the preview reuses the cached one, since a fit
    // after every frame would be costly.
    if (freshFit)
        model = FitGradientModel(buffer.data(), FCount, SW, SH, P, settings.GradientDegree);
    else
    {
        int32_t stacked;
        {
            std::lock_guard<std::mutex> g(FLock);
            stacked = FStatus.Stacked;
        }
        const int64_t now = FClock.NowMs();
        // The cache is renewed when the degree or plane count changes, after two seconds, and on
        // each render up to the tenth frame, while the stack still changes quickly.
        if (!FHaveGradient || FGradient.Degree != std::clamp(settings.GradientDegree, 1, 3) ||
            FGradient.Planes != std::min(P, 3) || now - FGradientTime >= kGradientCacheMs || stacked <= 10)
        {
            // The counts serve as weights, so pixels that no frame has reached are not sampled as
            // background.
            FGradient = FitGradientModel(buffer.data(), FCount, SW, SH, P, settings.GradientDegree);
            FGradientTime = now;
            FHaveGradient = true;
        }
        model = FGradient;
    }
    SubtractGradientModel(buffer.data(), SW, SH, P, model);
    gradient = {model.TileCount, model.TilesUsed, model.Range};
}

void TLiveStacker::RenderPreview()
{
    TStackSettings s;
    {
        std::lock_guard<std::mutex> g(FLock);
        s = FSettings;
    }
    TGradientSummary gradient;
    // The long part runs before FLock is taken, so callers of GetStatus or Consume are not held up
    // by it.
    BuildResult(FResult, s, false, gradient);
    const int32_t SW = FWidth, SH = FHeight, P = FPlanes;
    // Held until the ready flag is set, so TakePreview cannot copy a half-written picture.
    std::lock_guard<std::mutex> g(FLock);
    FPreview.AssignInfo(FRefInfo);
    FPreview.SetSize(SW, SH, P);
    FPreview.MaxValue = 65535;
    FPreview.SensorType = P == 3 ? TSensorType::stColor : TSensorType::stMono;
    FPreview.BinX = FRefInfo.BinX;
    FPreview.BinY = FRefInfo.BinY;
    FPreview.FrameNumber = FStatus.Stacked;
    const int64_t n = int64_t(SW) * SH * P;
    uint16_t* out = FPreview.Pixels.data();
    const float* in = FResult.data();
    constexpr int32_t kBlock = 1048576;
    // Rounded up: 2,500,000 samples make 3 blocks, the last one shorter.
    const int32_t blocks = int32_t((n + kBlock - 1) / kBlock);
    ParallelForBands(
        0, blocks - 1,
        [&](int32_t a, int32_t b, int32_t)
        {
            const int64_t from = int64_t(a) * kBlock, to = std::min(n, int64_t(b + 1) * kBlock);
            for (int64_t i = from; i < to; ++i)
            {
                const float v = std::nearbyint(in[i]); // halves to even, the class library's Round
                // Gradient removal can push values below 0 or above the 16-bit range, and such
                // values must be limited before the conversion.
                out[i] = uint16_t(std::clamp(v, 0.0f, 65535.0f));
            }
        },
        1);
    FStatus.GradientRange = gradient.Range;
    FStatus.GradientTiles = gradient.TilesUsed;
    FPreviewReady = true;
}

bool TLiveStacker::SaveFits(const std::string& FileName, const TFitsMeta& Meta)
{
    // Held until the file is written, so the worker cannot add a frame meanwhile; it waits at its
    // next access to the stack data. FLock is taken inside and only briefly.
    std::lock_guard<std::mutex> data(FDataLock);
    TStackSettings s;
    int32_t stacked;
    double totalExposure;
    {
        std::lock_guard<std::mutex> g(FLock);
        s = FSettings;
        stacked = FStatus.Stacked;
        totalExposure = FStatus.TotalExposure;
    }
    // Without a stacked frame no file is written and false is returned.
    if (stacked == 0 || FMean.empty())
        return false;
    std::vector<float> buffer;
    TGradientSummary gradient;
    BuildResult(buffer, s, true, gradient);
    // Negative values, which the gradient removal can produce, are stored as 0.
    for (float& v : buffer)
        v = std::max(v, 0.0f);
    TFitsMeta meta = Meta;
    if (FScale > 1)
    {
        // The finer grid has smaller pixels: a size of 3.8 at scale 2 is recorded as 1.9.
        meta.PixelSizeX /= FScale;
        meta.PixelSizeY /= FScale;
    }
    SaveFitsFloat(FileName, FWidth, FHeight, FPlanes, buffer.data(), FRefInfo, meta, totalExposure, stacked);
    return true;
}

} // namespace capture
