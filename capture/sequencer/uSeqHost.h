#pragma once
// What the sequence engine needs of the rest of the camera program: `TSeqHost`, one abstract
// class whose operations the main window implements (and tests fake), and `TSeqSink`, the frame
// sink that the engine registers with the camera worker for a run.
//
// Threads: every host operation is called from the GUI thread, where the engine runs. Only
// `TSeqSink::Consume` runs in the camera worker's thread; it and `Arm`, `Disarm` and `TakeResult`
// hold the sink's lock for their whole body, so a result is never half-written. The engine never
// waits on the sink: it polls `TakeResult` once per timer tick.
//
// Units: RA in hours; Dec, latitude and longitude (east positive) in degrees; durations in
// seconds unless a name says ms; temperatures in degrees Celsius; date-times as TDateTime.

#include "capture/devices/uDeviceIntf.h"
#include "capture/devices/uFrame.h"
#include "capture/sequencer/uSequencer.h"
#include "platform/classlib/DateTime.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace capture
{

class TCaptureSession;

class TSeqHost
{
public:
    virtual ~TSeqHost() = default;

    // Milliseconds of the clock the camera worker stamps its frames with, so that the sink's
    // stale-frame test compares like with like.
    virtual uint64_t TickCount();
    virtual void Log(const std::string& text) = 0;
    virtual bool CheckCamera(std::string& message) = 0;
    virtual bool IsLooping() = 0;
    virtual void StartLooping() = 0;
    // -1 free-running, 0 none after the current one, 1 exactly one more.
    virtual void SetFrameCount(int32_t count) = 0;
    // Gain and offset -1 and binning 0 keep the current value.
    virtual void ApplyCamera(int32_t gain, int32_t offset, int32_t binning, double exposure) = 0;
    // 0 asks for the shortest exposure, 1000000 for the longest.
    virtual double ClampExposure(double seconds) = 0;
    virtual void AddSink(TFrameSink* sink) = 0;
    virtual void RemoveSink(TFrameSink* sink) = 0;
    // nullptr with a message on failure.
    virtual TCaptureSession* StartCapture(const TSeqStep& step, const TSeqOptions& options, std::string& message) = 0;
    virtual void UpdateCapture(TCaptureSession* session, const TSeqStep& step, const TSeqOptions& options) = 0;
    // Stops and frees the session; the number of frames it wrote.
    virtual int32_t StopCapture(TCaptureSession* session) = 0;
    // A write error or dropped-frame report of the session; non-empty pauses the run.
    virtual std::string CaptureError(TCaptureSession* session);
    // Arcseconds per pixel of the main camera; 0 or less when unknown.
    virtual double PixelScale() = 0;
    virtual bool WheelConnected() = 0;
    virtual int32_t FilterIndex(const std::string& name) = 0;
    virtual void SelectFilter(int32_t slot) = 0;
    // -1 while moving or unknown.
    virtual int32_t CurrentFilter() = 0;
    virtual bool FocuserConnected() = 0;
    virtual bool FocuserMoving() = 0;
    virtual double FocuserTemperature() = 0;
    virtual bool StartAutofocus() = 0;
    virtual bool AutofocusRunning() = 0;
    virtual bool AutofocusSucceeded() = 0;
    virtual bool MountConnected() = 0;
    virtual bool MountPosition(double& raHours, double& decDeg) = 0;
    virtual bool MountSlewing() = 0;
    virtual void SlewTo(double raHours, double decDeg) = 0;
    virtual bool CanPulseGuide() = 0;
    // Degrees per second.
    virtual bool GuideRates(double& raRate, double& decRate) = 0;
    virtual void PulseGuide(TMoveDir direction, int32_t ms) = 0;
    virtual bool IsPulseGuiding() = 0;
    // Catalogue position in the coordinates of the current date.
    virtual bool ResolveObject(const std::string& name, double& raHours, double& decDeg) = 0;
    // withGoto: a GoTo first (first centring on a target); false: from where the mount stands.
    virtual bool StartCentering(bool withGoto, double raHours, double decDeg) = 0;
    virtual bool CenteringBusy() = 0;
    virtual bool CenteringSucceeded() = 0;
    // Aborts autofocus, plate solving and centring, and mount motion.
    virtual void AbortAll() = 0;
    virtual platform::TDateTime NowUtc();
    virtual platform::TDateTime NowLocal();
    virtual bool SiteLocation(double& latitude, double& eastLongitude) = 0;
    // Negative east of the meridian.
    virtual bool MountHourAngle(double& hours) = 0;
    virtual void ParkMount() = 0;
    virtual void UnparkAndTrack() {}
    virtual void StopTracking() {}
    virtual bool GuiderConnected() { return false; }
    virtual bool IsGuiding() { return false; }
    virtual bool StartGuiding(std::string& message);
    virtual void StopGuiding() {}
    // Pixels of the main camera and the same amount in arcseconds on the sky.
    virtual bool GuideDither(double pixels, double arcseconds, std::string& message);
    virtual bool GuideSettling() { return false; }
    virtual bool GuideSettleResult(std::string& message);
    virtual TPierSide PierSide() { return TPierSide::psUnknown; }
    virtual bool IsAltAz() { return false; }
    virtual bool HasCooler() = 0;
    virtual void SetCooling(bool on, double setpoint) = 0;
    virtual double SensorTemperature() = 0;
};

// Takes the one frame the engine waits for. A frame whose exposure began before `Arm` (one of
// the free-running loop still in flight) is ignored and the sink stays armed; a frame without a
// start tick is taken. Exactly one frame counts per `Arm`.
class TSeqSink : public TFrameSink
{
public:
    // session: receives the frame (not owned, may be null); testOnly: measure the level and keep
    // the frame from the session; measureLevel: measure and still pass it on.
    void Arm(TCaptureSession* session, bool testOnly, uint64_t armTick, bool measureLevel);
    void Disarm();
    // True once after a frame arrived, with its level (NaN when not measured) and exposure.
    bool TakeResult(double& level, double& exposureS);
    // Camera worker thread. Always true: the sink stays registered until the run removes it.
    bool Consume(TQVFrame& frame) override;

private:
    std::mutex lock_;
    bool armed_ = false;
    bool testOnly_ = false;
    bool measureLevel_ = false;
    bool arrived_ = false;
    uint64_t armTick_ = 0;
    TCaptureSession* capture_ = nullptr;
    double level_ = 0;
    double exposureS_ = 0;
};

} // namespace capture
