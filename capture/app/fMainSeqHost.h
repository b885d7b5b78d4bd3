#pragma once
// TMainSeqHost: the main window's side of the sequence engine. It reaches the camera worker, the
// capture settings, the mount, filter-wheel and focuser panels with their device workers, the
// astrometry panel with the background WCS queue, and the guide panel. GUI thread only; every
// operation queues or reads and returns at once.

#include "capture/pipeline/uCaptureSession.h"
#include "capture/sequencer/uSeqHost.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace capture
{

class TfrmMain;

// The slot of a filter: by its name (trimmed, ASCII letter case ignored), else by its number
// 1..count; -1 when neither.
int32_t SeqFilterIndex(const std::vector<std::string>& slotNames, const std::string& name);
// Arcseconds per pixel; 0 when a figure is missing.
double SeqPixelScale(double pixelUm, int32_t binning, double focalMm);
// The dither in guide-camera pixels: arcseconds over the guider's scale when both are known, else
// the main camera's pixels.
double GuideDitherAmount(double pixels, double arcseconds, double guiderScale);
// The text of a session's new trouble: a write error while it stands, a drop once per new drop.
std::string CaptureTroubleText(const std::string& errorText, int64_t dropped, int64_t& reportedDrops);

class TMainSeqHost : public TSeqHost
{
public:
    explicit TMainSeqHost(TfrmMain& form) : Form(form) {}

    TfrmMain& Form;

    // The capture settings of a step of a run.
    TCaptureSettings SequenceCaptureSettings(const TSeqStep& step, const TSeqOptions& options);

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
    bool PrepareWcsQueue();
    std::map<TCaptureSession*, int64_t> reportedDrops_;
};

} // namespace capture
