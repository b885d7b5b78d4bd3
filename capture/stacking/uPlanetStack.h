#pragma once
// The lucky-imaging stacker for the Moon, the Sun and the planets.
//
// TPlanetStacker is a frame sink of the camera worker. Its own thread (4 MiB stack) takes the
// latest frame, finds the bright disc, grades its sharpness, keeps the best BestPercent of the last
// 200 measured frames, aligns each kept frame on the reference crop by template matching and, with
// alignment points, locally by a grid of small patches, resamples it with a Lanczos-3 kernel onto
// the reference grid and adds it to a running weighted sum. The result is a crop around the disc.
// The stacks of files drive the same object directly through its measuring and adding operations.
//
// Locks: FFrameLock guards the pending frame, flags, settings, status, preview and channel offsets;
// FStackLock guards the stack itself and is held for a whole frame and a preview build. When both
// are needed FStackLock is taken first, never the reverse. Consume, TakePreview, GetStatus and
// ApplySettings take only FFrameLock, so the camera and the window never wait for a frame.

#include "capture/stacking/uEnhance.h"
#include "capture/stacking/uLiveStack.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capture
{

// The parallel loops of each frame, on the kept threads of platform/os (no thread is started
// per frame): Run hands the range out in chunks from one shared counter; the calling thread takes
// chunks too.
class TPlanetBandPool
{
public:
    using TBody = std::function<void(int32_t from, int32_t to)>;
    // `workers` threads besides the caller.
    explicit TPlanetBandPool(int32_t workers) : FThreads(std::max(workers, 0) + 1) {}
    // Body over first .. last in chunks of at least minChunk; returns when every chunk is done and
    // raises again the first exception a chunk raised (no chunk is started after it).
    void Run(int32_t first, int32_t last, int32_t minChunk, const TBody& body) const;

private:
    int32_t FThreads;
};

struct TPlanetSettings
{
    int32_t BestPercent = 30; // of the last 200 measured frames
    std::array<double, 3> Sharpen{0, 0, 0};
    int32_t PointSize = 0;          // alignment point in pixels; 0 = multi-point alignment off
    int32_t PointBestPercent = 100; // frames each point keeps; 100 = local selection off
    bool FixDispersion = false;
    int32_t HaloPercent = 0;
};

// The quality that the best Percent per cent of Values[0 .. High] reach or exceed; -1 for High -1.
// Reorders Values.
float PercentileThreshold(float* Values, int32_t High, int32_t Percent);

// Row i (0 .. 1024) of the Lanczos-3 table: the six weights of the samples floor - 2 .. floor + 3
// for the fractional position i / 1024; each row sums to 1.
const std::array<float, 6>& LanczosRow(int32_t i);

namespace uplanetstack
{
extern TResourceString rsplanetarystackstateisnotsaved;
const std::vector<TResourceString*>& Table();
} // namespace uplanetstack

// The disc found in a grey image.
struct TPlanetDisc
{
    double X = 0, Y = 0;   // centre
    double RX = 0, RY = 0; // half extents
    double Threshold = 0;
};

class TPlanetStacker : public TStackerBase
{
public:
    static constexpr int32_t kRingSize = 200;
    static constexpr int32_t kMinRing = 20;

    explicit TPlanetStacker(const TPlanetSettings& Settings, const IStackClock& Clock = SystemStackClock());
    ~TPlanetStacker() override;
    TPlanetStacker(const TPlanetStacker&) = delete;
    TPlanetStacker& operator=(const TPlanetStacker&) = delete;

    bool Consume(TQVFrame& Frame) override;
    // True while the frame last handed to Consume waits for the stack thread (a newer one would
    // replace it and count as dropped).
    bool FrameWaiting();
    void RequestReset() override;
    // The live-stack settings do not apply to this stacker; ApplyPlanetSettings does.
    void ApplySettings(const TStackSettings&) override {}
    bool TakePreview(TQVFrame& Dest) override;
    void GetStatus(TStackStatus& Status) override;
    bool SaveFits(const std::string& FileName, const TFitsMeta& Meta) override;
    bool SaveState(const std::string&) override { return false; }
    bool LoadState(const std::string& FileName, std::string& ErrorText) override;

    void ApplySettings(const TPlanetSettings& Settings);
    // No lock: the two figures are atomics.
    bool GetQualityStats(int32_t& Points, double& MeanShift) const;
    int32_t PointCount();
    bool MeasureFrameQuality(const TQVFrame& Frame, double& Quality);
    bool MeasureLocalFrame(const TQVFrame& Frame, std::vector<float>& Qualities);
    void SetPointThresholds(const std::vector<float>& Thresholds);
    void AddFrame(const TQVFrame& Frame);
    void RefreshPreview();
    bool GetSelectionShare(double& Percent);
    TRGBShift GetChannelShifts();
    // Frames with a disc looked at before the reference is taken (10 after creation).
    void SetRefFrames(int32_t Count);

    // For tests and the files job: the crop and the grid as they are now (under FStackLock).
    struct TGeometry
    {
        bool RefSet = false;
        int32_t CropW = 0, CropH = 0, CropX = 0, CropY = 0;
        int32_t PointSize = 0, PointStep = 0, PointsX = 0, PointsY = 0, SearchRadius = 0, UsablePoints = 0;
        int32_t StackedCount = 0;
        double DiscX = 0, DiscY = 0, DiscRX = 0, DiscRY = 0;
    };
    TGeometry Geometry();
    // The average (FSum / FWeight), crop size x planes, unscaled.
    std::vector<float> Average();
    // The grey disc of a frame, as the stacker finds it; false when there is none.
    bool FindDiscOf(const TQVFrame& Frame, TPlanetDisc& Disc);

private:
    void ThreadLoop();
    void WakeUp();
    void WaitWake(int64_t ms);
    void Reset();
    bool MakeGrey(const TQVFrame& Frame);
    bool FindDisc(TPlanetDisc& Disc) const;
    double Quality(const TPlanetDisc& Disc);
    float RingThreshold(int32_t bestPercent) const;
    void SetReference(const TPlanetDisc& Disc);
    bool TemplateMatch(const TPlanetDisc& Disc, double& x, double& y) const;
    void BuildGrid(int32_t pointSize);
    void LocalAlign(double x, double y);
    void LocalQuality();
    void LocalQualityOf(int32_t p, int32_t g, int32_t bw, int32_t bh);
    bool LocalSelection(int32_t percent);
    // A crop column or row on the point grid: the cell and the fraction within it.
    struct TGridPos
    {
        int32_t I = 0;
        double F = 0;
    };
    TGridPos GridPos(double v, int32_t count) const;
    float Interpolate(const std::vector<float>& grid, const TGridPos& col, const TGridPos& row) const;
    void AddAt(const TQVFrame& Frame, double x, double y);
    void ProcessFrame(const TQVFrame& Frame);
    void Reject();
    void RejectWeighted(double q);
    void BuildPreview();
    const TQVFrame& Prepared(const TQVFrame& Frame);

    std::mutex FFrameLock;
    std::mutex FStackLock;
    std::mutex FWakeLock;
    std::condition_variable FWakeCond;
    bool FWake = false;
    std::atomic<bool> FTerminated{false};
    const IStackClock& FClock;

    // Under FFrameLock.
    TPlanetSettings FSettings;
    TQVFrame FPendingFrame;
    bool FPending = false;
    TQVFrame FPreview;
    bool FPreviewReady = false;
    bool FDirty = false;
    TStackStatus FStatus;
    TRGBShift FChannelShift;
    bool FRebuildPoints = false;

    // Under FStackLock.
    TQVFrame FWorkFrame, FRgbFrame, FRefInfo, FCandidate;
    int64_t FLastPreviewTick = 0;
    bool FRefSet = false;
    int32_t FCandidateCount = 0;
    double FCandidateQuality = -1;
    TPlanetDisc FCandDisc;
    double FDiscX = 0, FDiscY = 0, FDiscRX = 0, FDiscRY = 0;
    int32_t FRefWidth = 0, FRefHeight = 0, FRefPlanes = 0, FRefMax = 1;
    int32_t FCropW = 0, FCropH = 0, FCropX = 0, FCropY = 0, FCropDX = 0, FCropDY = 0;
    std::vector<float> FTemplate;
    std::vector<double> FSum;
    std::vector<float> FWeight;
    int32_t FStackedCount = 0;
    std::vector<float> FQualityRing;
    int32_t FQualityCount = 0;
    double FBestQuality = 0;
    std::vector<float> FGrey;
    int32_t FGreyW = 0, FGreyH = 0, FGreyMax = 0;
    const TQVFrame* FCurrent = nullptr;
    int32_t FRefFrames = 10;
    double FCandThreshold = 0, FRefThreshold = 0;
    int32_t FPointSize = 0, FPointStep = 0, FPointsX = 0, FPointsY = 0, FSearchRadius = 0;
    std::vector<uint8_t> FPointUsable, FShiftValid;
    std::vector<float> FShiftX, FShiftY;
    int32_t FOriginX = 0, FOriginY = 0;
    double FFracX = 0, FFracY = 0;
    bool FLocalDone = false;
    std::atomic<int32_t> FUsablePoints{0};
    int32_t FAlignedPoints = 0;
    std::atomic<double> FShiftSum{0};
    std::atomic<int64_t> FShiftSamples{0};
    double FNoiseVar = 0;
    std::vector<float> FSmooth;
    std::vector<float> FBox, FBoxSmooth, FScratch; // sharpness and local-quality buffers, kept between frames
    std::vector<float> FLocalQuality, FPointWeight, FPointHistory, FPointThreshold;
    int32_t FPointHistoryCount = 0;
    bool FFixedThresholds = false;
    bool FUseWeights = false;
    double FSelectionSum = 0;
    int32_t FSelectionCount = 0;
    std::vector<float> FRowBuffer;
    std::vector<TGridPos> FColPos, FRowPos; // of the crop, for the shift and weight grids
    double FSrcX0 = 0, FSrcY0 = 0;
    int32_t FSrcIX = 0, FSrcIY = 0, FPhaseX = 0, FPhaseY = 0;
    bool FSeparable = false;

    std::unique_ptr<TPlanetBandPool> FPool; // before FThread: outlives the frame thread

    platform::TThread FThread; // last: started after every field exists, joined first
};

} // namespace capture
