#pragma once
// The camera that the sky simulator serves: an exposure is counted as ready once its duration
// has passed, and the frame is rendered when it is read, from the shared simulation state at that
// moment (the trail alone remembers where the exposure began).
//
// Rendering, in order: the view where the mount points (precessed to J2000, the camera angle and
// the pier side applied); the catalogue cone (cached with a margin of 1.3 field radii); the
// photometry and sky conditions; seeing at the airmass with exposure-dependent tip-tilt and the
// focuser's defocus; the stars of every sub-view of a trail as Moffat profiles; deep-sky objects,
// bodies and satellite trails; the flat field; the sensor model. Without a current pointing or a
// star source a fixed random field of 400 stars is drawn instead, with a table of normal samples
// for its noise.
//
// Threads: the camera is used by one thread at a time under its owner's lock. Around the cone
// query and the star and sensor rendering it calls OnRenderBegin and OnRenderEnd (both set or
// neither used), with which the owner leaves its lock and takes it again; RenderEnd also runs
// when a stage raises. The sensor model spreads its work over band threads of its own.

#include "capture/devices/uCameraIntf.h"
#include "capture/sky/core/OrvoSkySensor.h"
#include "capture/sky/core/OrvoSkySim.h"
#include "skysim/engine/SkySimCatalogs.h"
#include "skysim/engine/uSimDevices.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace skysim
{

// The owner's hook around a long rendering phase.
using TSimLockProc = std::function<void()>;

struct TSimStar
{
    double X = 0, Y = 0; // sensor pixels
    double Flux = 0;     // e-/s
    double R = 1, G = 1, B = 1;
};

// The TAN WCS cards of the view for a sub-frame whose first pixel is (x0, y0) of the view (rows
// from the top).
std::string SubFrameWcsCards(const capture::TOrvoSkyView& view, double seeingArcsec, int32_t x0, int32_t y0);

class TSimCamera : public capture::TAstroCamera
{
public:
    explicit TSimCamera(bool isColor, TSimClock& clock = capture::SystemSimClock(), TSimSkyState& state = SimSky());
    ~TSimCamera() override;

    void ApplyFrame() override {}
    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return Connected_; }
    void SetReadoutMode(int32_t index) override;
    void SetCooler(bool on) override;
    void SetTargetTemperature(double celsius) override;
    capture::TCameraStatus GetCoolerStatus() override;
    void StartExposure(double seconds, bool light) override;
    void AbortExposure() override;
    bool ImageReady() override;
    capture::TCameraState ExposureState() override;

    TSimLockProc OnRenderBegin;
    TSimLockProc OnRenderEnd;

    // For tests: the cone queries made, the flat maps built, the fallback field, the drift.
    int64_t ConeQueries() const { return ConeQueries_; }
    int64_t FlatBuilds() const { return FlatBuilds_; }
    const std::vector<TSimStar>& FallbackStars() const { return FallbackStars_; }
    double DriftX() const { return DriftX_; }
    double DriftY() const { return DriftY_; }
    double SensorTemp() const { return Cooler_.SensorTemp; }
    // The view of the last sky-path frame (true pointing, J2000) and whether the last frame took
    // the sky path.
    const capture::TOrvoSkyView& LastView() const { return LastView_; }
    bool LastFrameFromSky() const { return LastFromSky_; }
    // The sub-views of the last frame's trail (1 without a trail).
    int32_t LastTrailSteps() const { return LastTrailSteps_; }
    // The whole-image shift of the last sky-path frame, sensor pixels.
    double LastJitterX() const { return LastJitterX_; }
    double LastJitterY() const { return LastJitterY_; }
    // A source for the sky path instead of the factory's (tests): kept until the key changes.
    void SetStarSourceForTest(std::unique_ptr<TSkyStarSource> source, const std::string& key);

    capture::TOrvoSkyView BuildSkyView();

private:
    // Gain and offset arrive already clamped by the camera base; the base also stamps the frame.
    int32_t DoSetGain(int32_t value) override;
    int32_t DoSetOffset(int32_t value) override;
    void DoReadImage(capture::TQVFrame& frame) override;

    TSimClock& Clock_;
    TSimSkyState& State_;
    bool IsColor_;
    bool Connected_ = false;
    capture::TOrvoSensorCache SensorCache_;
    std::vector<TSimStar> FallbackStars_;
    std::vector<float> NoiseTable_;
    int32_t NoiseIndex_ = 0;
    capture::TSimExposure Exposure_;
    double DriftX_ = 0, DriftY_ = 0;
    capture::TSimCooler Cooler_;
    std::unique_ptr<TSkyStarSource> StarSource_;
    std::string StarSourceKey_;
    TOrvoDbStars ConeStars_;
    double ConeRa_ = 0, ConeDec_ = 0, ConeRadius_ = 0, ConeMagLimit_ = 0;
    std::vector<float> FlatMap_;
    std::vector<float> Electrons_;
    std::string FlatKey_;
    capture::TOrvoSkyView StartView_;
    bool TrailValid_ = false;
    int32_t FrameCounter_ = 0;
    int32_t SensorWidth_ = 1936, SensorHeight_ = 1096;
    double PixelUm_ = 2.9;
    bool InRender_ = false;
    int64_t ConeQueries_ = 0, FlatBuilds_ = 0;
    capture::TOrvoSkyView LastView_;
    bool LastFromSky_ = false;
    int32_t LastTrailSteps_ = 1;
    double LastJitterX_ = 0, LastJitterY_ = 0;

    TSkyStarSource* GetStarSource();
    void UpdateCooler();
    capture::TOrvoSensor BuildSensorSettings();
    void UpdateFlatMap(int32_t w, int32_t h);
    void RenderBegin();
    void RenderEnd();
    void RenderFallback(int32_t w, int32_t h, std::vector<float>& e, double t);
    void RenderSkyPath(TSkyStarSource& source, int32_t w, int32_t h, std::vector<float>& e, double t,
                       capture::TQVFrame& frame);
    void UpdateStarCone(TSkyStarSource& source, const capture::TOrvoSkyView& view, double fieldRadius,
                        double magLimit);
    int32_t TrailSteps(const capture::TOrvoSkyView& view) const;
    void FinishSensorFrame(const capture::TOrvoSensor& sensor, int32_t w, int32_t h, std::vector<float>& e, double t,
                           capture::TQVFrame& frame);
};

} // namespace skysim
