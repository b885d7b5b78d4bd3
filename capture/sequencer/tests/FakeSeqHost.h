#pragma once
// A sequencer host for tests, on a virtual clock: a looping camera that delivers a frame of a
// chosen level per request, a filter wheel and a focuser that take time, a mount that slews,
// integrates guide pulses into its position, parks and reports hour angle and pier side from the
// virtual time, and a solver, autofocus and guider whose outcomes are scripted; a cooler that lags.
// Every call is logged in `Calls`. Time moves only through `Advance`, which also moves the devices
// and delivers due frames to the registered sinks (in the calling thread).

#include "capture/pipeline/uCaptureSession.h"
#include "capture/pipeline/uWaitPump.h"
#include "capture/sequencer/uSeqHost.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capture::test
{

class TFakeSeqHost : public TSeqHost
{
public:
    explicit TFakeSeqHost(TVirtualWaitClock& clock, std::string captureFolder = {});
    ~TFakeSeqHost() override;

    // Moves the virtual time by `ms` in steps of at most `stepMs`, moving the devices and
    // delivering frames whose exposure ended.
    void Advance(int64_t ms, int64_t stepMs = 100);

    // Script and state, public for the tests.
    TVirtualWaitClock& Clock;
    std::vector<std::string> Calls;
    std::vector<std::string> Logs;
    // Camera.
    bool CameraOk = true;
    std::string CameraMessage;
    bool Looping = false;
    int32_t FrameCount = -1; // exposures that may still start: -1 free-running
    double Exposure = 1;
    double MinExposure = 0.001, MaxExposure = 3600;
    double ReadoutS = 0.5; // per frame beyond the exposure
    std::function<double(double exposure)> Level = [](double) { return 0.1; };
    int64_t FramesDelivered = 0;
    std::vector<TFrameSink*> Sinks;
    std::string CaptureFolder;
    std::vector<std::unique_ptr<TCaptureSession>> Sessions;
    int32_t UnwrittenAtStop = 0; // frames a session reports as not written when it is stopped
    double Scale = 1.5;          // arcseconds per pixel
    // Wheel.
    bool WheelOn = false;
    std::vector<std::string> FilterNames;
    int32_t Slot = 0, SlotWanted = 0, SlotOffset = 0; // SlotOffset: the wheel stops elsewhere
    uint64_t WheelUntil = 0;
    int64_t WheelMs = 3000;
    // Focuser.
    bool FocuserOn = false;
    uint64_t FocuserUntil = 0;
    double Temperature = 10;
    // Autofocus.
    bool AfStarts = true, AfSucceeds = true;
    uint64_t AfUntil = 0;
    int64_t AfMs = 60000;
    int32_t AfRuns = 0;
    // Mount.
    bool MountOn = false, CanPulse = true, Parked = false, Tracking = true, AltAz = false, NeverStops = false;
    double Ra = 12, Dec = 20, TargetRa = 12, TargetDec = 20;
    double RateRa = 0.002, RateDec = 0.002;
    bool RatesOk = true;
    uint64_t SlewUntil = 0, PulseUntil = 0;
    int64_t SlewMs = 20000;
    TPierSide Side = TPierSide::psWest;
    bool SideFollowsSlew = true; // false: the pier side never changes
    int32_t Slews = 0, Pulses = 0;
    // Site.
    bool SiteOk = true;
    double Latitude = 50, Longitude = 14;
    double UtcStart = 46000.8; // TDateTime of the clock's tick 0
    double TimeZoneHours = 1;
    // Solver and centring.
    bool CenterStarts = true, CenterSucceeds = true;
    uint64_t CenterUntil = 0;
    int64_t CenterMs = 30000;
    int32_t Centerings = 0;
    // Guider.
    bool GuiderOn = false, Guiding = false, GuideStarts = true, DitherStarts = true, SettleOk = true;
    bool NeverSettles = false;
    std::string SettleMessage = "settle timed out";
    uint64_t SettleUntil = 0;
    int64_t SettleMs = 10000;
    int32_t GuiderDithers = 0;
    // Cooler.
    bool CoolerOn = false, Cooling = false;
    double SensorTemp = 15, SetPoint = 0, CoolRatePerMin = 2;
    // Objects known to ResolveObject: name -> RA, Dec.
    std::vector<std::tuple<std::string, double, double>> Objects;

    double HourAngleNow();

    uint64_t TickCount() override;
    void Log(const std::string& text) override;
    bool CheckCamera(std::string& message) override;
    bool IsLooping() override;
    void StartLooping() override;
    void SetFrameCount(int32_t count) override;
    void ApplyCamera(int32_t gain, int32_t offset, int32_t binning, double exposure) override;
    double ClampExposure(double seconds) override;
    void AddSink(TFrameSink* sink) override;
    void RemoveSink(TFrameSink* sink) override;
    TCaptureSession* StartCapture(const TSeqStep& step, const TSeqOptions& options, std::string& message) override;
    void UpdateCapture(TCaptureSession* session, const TSeqStep& step, const TSeqOptions& options) override;
    int32_t StopCapture(TCaptureSession* session) override;
    std::string CaptureError(TCaptureSession* session) override;
    double PixelScale() override;
    bool WheelConnected() override;
    int32_t FilterIndex(const std::string& name) override;
    void SelectFilter(int32_t slot) override;
    int32_t CurrentFilter() override;
    bool FocuserConnected() override;
    bool FocuserMoving() override;
    double FocuserTemperature() override;
    bool StartAutofocus() override;
    bool AutofocusRunning() override;
    bool AutofocusSucceeded() override;
    bool MountConnected() override;
    bool MountPosition(double& raHours, double& decDeg) override;
    bool MountSlewing() override;
    void SlewTo(double raHours, double decDeg) override;
    bool CanPulseGuide() override;
    bool GuideRates(double& raRate, double& decRate) override;
    void PulseGuide(TMoveDir direction, int32_t ms) override;
    bool IsPulseGuiding() override;
    bool ResolveObject(const std::string& name, double& raHours, double& decDeg) override;
    bool StartCentering(bool withGoto, double raHours, double decDeg) override;
    bool CenteringBusy() override;
    bool CenteringSucceeded() override;
    void AbortAll() override;
    platform::TDateTime NowUtc() override;
    platform::TDateTime NowLocal() override;
    bool SiteLocation(double& latitude, double& eastLongitude) override;
    bool MountHourAngle(double& hours) override;
    void ParkMount() override;
    void UnparkAndTrack() override;
    void StopTracking() override;
    bool GuiderConnected() override;
    bool IsGuiding() override;
    bool StartGuiding(std::string& message) override;
    void StopGuiding() override;
    bool GuideDither(double pixels, double arcseconds, std::string& message) override;
    bool GuideSettling() override;
    bool GuideSettleResult(std::string& message) override;
    TPierSide PierSide() override;
    bool IsAltAz() override;
    bool HasCooler() override;
    void SetCooling(bool on, double setpoint) override;
    double SensorTemperature() override;

private:
    void Step(int64_t ms);
    void StartExposure();
    uint64_t exposureStart_ = 0, exposureEnd_ = 0;
    bool exposing_ = false;
};

} // namespace capture::test
