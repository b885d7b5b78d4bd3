#pragma once
// The stackers of the camera program and their common ground.
//
// TStackerBase is the interface through which the main window drives any stacker (live deep-sky,
// colour from filters, planetary) without knowing its kind; it is a frame sink of the camera
// worker. TStackSharedRef is the alignment reference that the channel stackers of a colour stack
// share; TStackGate is the counting barrier that makes the channels accept or reject one filter
// sequence together.
//
// TLiveStacker stacks a deep-sky target while the camera exposes:
//   1. Consume (camera worker) copies the frame into the pending slot and wakes the stack thread;
//      a frame still waiting is overwritten and counts as dropped.
//   2. The stack thread detects the frame's stars, takes the first frame with enough stars as
//      the reference and aligns every later one to it (vote on star offsets from a few transform
//      hypotheses, refinement on the isolated stars, triangle matching as the last resort).
//   3. Frames with too few stars, too wide stars, failed alignment or a sudden jump are rejected;
//      the others are weighted and accumulated into a running weighted mean with per-pixel
//      kappa-sigma rejection, or, for an enlarged result, by drop accumulation.
//   4. After every accepted frame the thread renders a 16-bit preview (gradient removed on request)
//      that the window takes on its timer.
// The stack is saved as float FITS and as a state file (".qvstack") from which stacking resumes.
//
// Threads and locks: the stack thread (TStackThread, 4 MiB stack) is the only writer of the stack.
// FLock guards the pending frame, flags, settings, status, preview and the load hand-over; FDataLock
// guards the stack arrays and reference stars while they are read or replaced. When both are
// needed FDataLock is taken first and FLock inside it, never the reverse.

#include "capture/core/uTxtCore.h"
#include "capture/devices/uFrame.h"
#include "capture/pipeline/uFitsWriter.h"
#include "capture/stacking/uGradientModel.h"
#include "capture/stacking/uStarDetect.h"
#include "platform/os/Threads.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

namespace capture
{

enum class TStackAlign : int32_t
{
    saTranslation = 0, // shift only
    saRotation = 1,    // shift and rotation; the scale may follow within 1 %
    saNone = 2         // frames are added as they come
};

struct TStackSettings
{
    TStackAlign Align = TStackAlign::saTranslation;
    double FwhmLimit = 0;       // x the reference FWHM; 0 = no limit
    int32_t MinStars = 0;       // raised to 3 by a stacker
    bool Reject = false;        // per-pixel outlier rejection
    double Kappa = 0;           // below 1 acts as 1
    bool Normalize = false;     // additive background normalisation to the reference
    int32_t GradientDegree = 0; // 0 = off, 1..3
    int32_t Weighting = 0;      // 0 = all 1, 1 = by noise, 2 = by noise and FWHM
    int32_t OutputScale = 0;    // 0 or 1: frame size; 2 or more: drop accumulation into a larger result
    int32_t MaxShift = 0;       // pixels between consecutive frames; 0 = no limit
};

struct TStackStatus
{
    int32_t Stacked = 0;
    int32_t Rejected = 0;
    int32_t Dropped = 0;
    double TotalExposure = 0;
    double TX = 0;
    double TY = 0;
    double Rotation = 0;
    double Scale = 0;
    int32_t Pairs = 0;
    double Fwhm = 0;
    double RefFwhm = 0;
    int32_t RejectedPixels = 0;
    double RejectedPercent = 0;
    int64_t RejectedPixelsTotal = 0;
    double BackgroundOffset = 0;
    double GradientRange = 0;
    int32_t GradientTiles = 0;
    double Weight = 0;
    std::string Text;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Planes = 0;
};

// Maps a reference (stack) point to the frame: x' = A x - B y + TX, y' = B x + A y + TY.
struct TStackTransform
{
    double A = 1;
    double B = 0;
    double TX = 0;
    double TY = 0;

    bool operator==(const TStackTransform&) const = default;
};

// The abstract stacker. Consume runs in the camera worker (or a files job playing its role), the
// rest in the GUI thread or the files job.
class TStackerBase : public TFrameSink
{
public:
    virtual void RequestReset() = 0;
    virtual void ApplySettings(const TStackSettings& Settings) = 0;
    virtual bool TakePreview(TQVFrame& Dest) = 0;
    virtual void GetStatus(TStackStatus& Status) = 0;
    virtual bool SaveFits(const std::string& FileName, const TFitsMeta& Meta) = 0;
    virtual bool SaveState(const std::string& FileName) = 0;
    virtual bool LoadState(const std::string& FileName, std::string& ErrorText) = 0;
};

// Milliseconds for the waits and caches of the stackers; tests pass a virtual clock so that the
// two-minute waits are not waited.
class IStackClock
{
public:
    virtual ~IStackClock() = default;
    virtual int64_t NowMs() const = 0;
};

// The monotonic system clock.
const IStackClock& SystemStackClock();

// The alignment reference shared by the channel stackers of a colour stack. All calls lock.
class TStackSharedRef
{
public:
    void Clear();
    void CopyData(const TStarArray& Stars, const TStarArray& Isolated);
    // True with copies of the shared lists when a reference exists; otherwise the caller's lists
    // become the reference, the copies are the caller's own and the result is false.
    bool Exchange(const TStarArray& Stars, const TStarArray& Isolated, int32_t Width, int32_t Height,
                  TStarArray& RefStars, TStarArray& RefIsolated);
    int32_t Width() const;
    int32_t Height() const;

private:
    mutable std::mutex FLock;
    TStarArray FStars;
    TStarArray FIsolated;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
};

// A counting barrier: Arm(n), then n members call Done and return together with one verdict.
class TStackGate
{
public:
    static constexpr int64_t kWaitMs = 120000;

    explicit TStackGate(const IStackClock& Clock = SystemStackClock()) : FClock(Clock) {}
    void Arm(int32_t Count);
    bool Busy();
    // Waits (at most two minutes) for the other members; true only when all reported success.
    bool Done(bool Ok);
    // Releases every waiting member with false.
    void Cancel();

private:
    const IStackClock& FClock;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FEvent = true; // manual-reset event, created signalled
    int32_t FPending = 0;
    int32_t FWaiting = 0;
    bool FArmed = false;
};

// The contents of a live-stack state file (".qvstack"): little-endian fields in this order, the
// star records 56 bytes each (six doubles, the saturation byte, 7 bytes of padding).
struct TStackState
{
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Planes = 0;
    int32_t Scale = 1;
    int32_t Stacked = 0;
    int32_t Rejected = 0;
    double TotalExposure = 0;
    double RefFwhm = 0;
    int64_t RejectedPixelsTotal = 0;
    std::array<double, 3> RefBackground{};
    double RefNoise = 0;
    TStackTransform Transform;
    double Exposure = 0; // of the reference frame, as are the next five
    int32_t Gain = 0;
    int32_t Offset = 0;
    int32_t BinX = 1;
    int32_t BinY = 1;
    double DateObs = 0;
    TStarArray Stars;
    std::vector<float> Mean, M2; // Width x Height x Planes
    std::vector<float> Count, WeightSum;
    TStarArray Isolated; // optional at the end of the file
};

// Raises platform::EInOutError with "file is not a saved stack state" for another magic and with
// the stream's read-error text for a file shorter than its sizes declare or sizes that cannot be
// (planes other than 1 and 3, sizes or counts below 1 or 0). Nothing is allocated before the sizes
// are known to fit in the bytes left.
void DecodeStackState(const std::string& Bytes, TStackState& State);
// The same from a stream positioned at the magic, holding Size bytes from there.
void DecodeStackState(std::istream& In, int64_t Size, TStackState& State);

// The user texts of the stackers, replaced by a translation at start-up.
namespace ulivestack
{
extern TResourceString rswaitingforthereferenceframe;
extern TResourceString rsokmatchesd;
extern TResourceString rsoknoalignment;
extern TResourceString rsrejected;
extern TResourceString rserror;
extern TResourceString rsframesizediffersfromthereference;
extern TResourceString rstoofewstarsd;
extern TResourceString rsalignmenttothereferencefailed;
extern TResourceString rsfwhmreference;
extern TResourceString rsalignmentfailedmatchesd;
extern TResourceString rsshiftpx;
extern TResourceString rsincompletefiltersequence;
extern TResourceString rsfileisnotasavedstackstate;
extern TResourceString rsloadingdidnotfinishintime;
extern TResourceString rsresumingfromthesavedstate;
extern TResourceString rsstreamreaderror;
const std::vector<TResourceString*>& Table();
} // namespace ulivestack

class TLiveStacker : public TStackerBase
{
public:
    static constexpr int64_t kLoadWaitMs = 120000;

    explicit TLiveStacker(const TStackSettings& Settings, const IStackClock& Clock = SystemStackClock());
    ~TLiveStacker() override;
    TLiveStacker(const TLiveStacker&) = delete;
    TLiveStacker& operator=(const TLiveStacker&) = delete;

    bool Consume(TQVFrame& Frame) override;
    void RequestReset() override;
    void ApplySettings(const TStackSettings& Settings) override;
    bool TakePreview(TQVFrame& Dest) override;
    void GetStatus(TStackStatus& Status) override;
    bool SaveFits(const std::string& FileName, const TFitsMeta& Meta) override;
    bool SaveState(const std::string& FileName) override;
    bool LoadState(const std::string& FileName, std::string& ErrorText) override;

    bool IsIdle();
    void CopyReferenceStars(TStarArray& Stars);
    void CopyReferenceIsolated(TStarArray& Stars);
    // Set once, right after creation, before frames arrive; not owned.
    void SetSharedRef(TStackSharedRef* Ref) { FSharedRef = Ref; }
    void SetGate(TStackGate* Gate) { FGate = Gate; }
    TStackSharedRef* SharedRef() const { return FSharedRef; }
    TStackGate* Gate() const { return FGate; }
    // The transform of the last aligned frame (reference to frame).
    TStackTransform Transform();

private:
    struct TJob; // the accumulation in progress, read by the band callbacks

    void ThreadLoop();
    void WakeUp();
    bool WaitWake(int64_t ms);
    void Reset();
    void ProcessFrame();
    std::string TakeReference(const TStackSettings& s, const TStarArray& stars, const TStarArray& isolated,
                              TStackTransform& T, int32_t& matches, int32_t& pairs);
    std::string AlignToReference(const TStackSettings& s, const TStarArray& stars, const TStarArray& isolated,
                                 double fwhm, double refFwhm, TStackTransform& T, int32_t& matches, int32_t& pairs);
    void StartReference(const TStackSettings& s, const TStackTransform& T);
    double PrepareJob(const TStackSettings& s, bool isRef, double fwhm, double refFwhm, TJob& job,
                      std::array<double, 3>& bg);
    void RejectFrame(const std::string& reason);
    bool AlignFrame(TStackAlign align, const TStarArray& stars, TStackTransform& T, int32_t& matches);
    bool AlignFrom(TStackAlign align, const TStackTransform& H, const TStarArray& stars, TStackTransform& T,
                   int32_t& matches) const;
    int32_t Refine(TStackAlign align, const TStarArray& isolated, TStackTransform& T) const;
    void AccumulateReject(TJob& job, int32_t& rejected, int64_t& tested);
    void AccumulateDrops(const TJob& job, int64_t& tested);
    void BuildResult(std::vector<float>& buffer, const TStackSettings& settings, bool freshFit,
                     TGradientSummary& gradient);
    void RenderPreview();
    void DoLoadState(const std::string& path);
    void ReadState(const std::string& path);

    std::mutex FLock;
    std::mutex FDataLock;
    std::mutex FWakeLock;
    std::condition_variable FWakeCond;
    bool FWake = false;
    std::atomic<bool> FTerminated{false};
    const IStackClock& FClock;

    TStackSettings FSettings;
    TQVFrame FPendingFrame;
    bool FHasPending = false;
    bool FResetPending = false;
    TQVFrame FWork;
    TQVFrame FCurrent;
    TStarArray FRefStars;
    TStarArray FRefIsolated;
    bool FHaveRef = false;
    std::vector<float> FMean, FM2, FCount, FWeightSum;
    double FRefNoise = 0;
    std::array<double, 3> FRefBackground{};
    std::vector<float> FResult;
    bool FRerender = false;
    TGradientModel FGradient;
    bool FHaveGradient = false;
    int64_t FGradientTime = 0;
    std::atomic<int32_t> FWidth{0}, FHeight{0}, FPlanes{0};
    TStackTransform FTransform;
    TStackTransform FLastAccepted;
    TStackTransform FLastShiftReject;
    bool FShiftRejected = false;
    TQVFrame FRefInfo;
    TQVFrame FPreview;
    bool FPreviewReady = false;
    TStackStatus FStatus;
    TStackSharedRef* FSharedRef = nullptr;
    TStackGate* FGate = nullptr;
    bool FGateReported = false;
    bool FBusy = false;
    std::atomic<int32_t> FScale{1};
    std::string FLoadPath;
    std::string FLoadError;
    bool FLoadDone = false;
    bool FLoadPending = false;

    platform::TThread FThread; // last: started after every field exists, joined first
};

} // namespace capture
