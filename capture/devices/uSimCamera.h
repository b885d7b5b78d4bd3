#pragma once
// TSimCamera: the built-in camera that needs no hardware. It renders synthetic frames of a fixed
// random star field (the same 400 stars at every connection) with seeing, drift, sky background,
// thermal dark current, read noise, gain, offset, binning, region of interest, an RGGB mosaic and
// a regulated cooler, so that live view, capture, stacking, focusing and guiding can be tried
// without a camera.
//
// The focuser simulator blurs the stars through SimDefocus and SimFocusOffset, and the main window
// puts a simulated Bahtinov (SimMask 1) or tri-Bahtinov (SimMask 2) focusing mask in front of it.
// These process-wide values are written by other threads without a lock, so they are atomics; a
// frame may see a value one update old.
//
// Time comes from a TSimClock that the constructor takes: the system's clocks in production, a
// clock that tests step by hand, so that exposures and the cooler take no real time there.
//
// The camera itself is used by one thread at a time (the camera worker).

#include "capture/devices/uCameraIntf.h"
#include "platform/classlib/DateTime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace capture
{

// Extra blur in unbinned pixels, added in quadrature to the seeing; 0 = in focus.
extern std::atomic<double> SimDefocus;
// Signed focus error in pixels; moves the middle spike of the mask pattern.
extern std::atomic<double> SimFocusOffset;
// 0 no mask, 1 Bahtinov mask, 2 tri-Bahtinov mask.
extern std::atomic<int32_t> SimMask;
// Puts the three values back to 0 (tests).
void ResetSimCameraVariables();

// The monotonic millisecond tick and the UTC date-time of the simulators.
class TSimClock
{
public:
    virtual ~TSimClock() = default;
    virtual uint64_t TickMs() = 0;
    virtual platform::TDateTime UtcNow() = 0;
};

// steady_clock and the system clock; one object for the whole process.
TSimClock& SystemSimClock();

// A clock that moves only when told to: tick and UTC advance together. The test steps it while
// the camera's worker and the window's preview read it, so both values are atomics.
class TManualSimClock : public TSimClock
{
public:
    std::atomic<uint64_t> Tick{1000};
    std::atomic<platform::TDateTime> Utc{46000.5}; // 2025-12-09 12:00 UTC

    uint64_t TickMs() override { return Tick; }
    platform::TDateTime UtcNow() override { return Utc; }
    void Advance(uint64_t ms)
    {
        Tick += ms;
        Utc += double(ms) / 86400000.0;
    }
};

// The simulators' uniform generator, shared by the camera and the focuser simulators (they run in
// different threads, so every draw is taken under a lock).
void SimRandomize(uint64_t seed);
// A value in [0, 1).
double SimRandom();
// An integer in 0..n-1 (0 for n below 1).
int32_t SimRandomInt(int32_t n);

// The last step of a frame: signal electrons to ADU with the noise table's samples, gain factor,
// bias and read noise, limited to 0..65535 and rounded. `noisePos` walks the table and restarts
// at a random place among its first 1024 samples when it reaches the end.
void ConvertSimSignal(const float* signal, size_t count, const std::vector<float>& noise, int32_t& noisePos, double g,
                      double bias, double readNoise, uint16_t* out);

// The capabilities both simulated cameras announce (this program's and the sky simulator's).
TCameraCaps SimCameraCaps();

// The cooler model of both simulated cameras: the sensor moves 0.5 degrees a second towards its
// goal, the set point but not below -15 degrees while the cooler is on, else the ambient 26.
struct TSimCooler
{
    double SensorTemp = 20;
    double SetPoint = -10;
    bool On = false;
    uint64_t Tick = 0;

    // The state of a fresh connection at the tick `now`.
    void Restart(uint64_t now);
    // Brings the temperature up to the tick `now`.
    void Update(uint64_t now);
    // Temperature, cooler state, power in per cent and set point (after an Update).
    TCameraStatus Status() const;
};

// The exposure timing of both simulated cameras: an exposure is ready once its duration has
// passed on the clock, and stays ready until its frame is taken (Ready := false).
struct TSimExposure
{
    uint64_t StartTick = 0;
    double Seconds = 0;
    bool Exposing = false;
    bool Ready = false;

    void Start(uint64_t now, double seconds);
    void Abort();
    // Ready, after counting an exposure under way as ended when its duration has passed by `now`.
    bool IsReady(uint64_t now);
};

struct TSimStar
{
    double X = 0; // unbinned sensor pixels
    double Y = 0;
    double Flux = 0; // electrons per second
    double FactorR = 1;
    double FactorG = 1;
    double FactorB = 1;
};

class TSimCamera : public TAstroCamera
{
public:
    static constexpr int32_t kSensorWidth = 1936;
    static constexpr int32_t kSensorHeight = 1096;
    static constexpr int32_t kStarCount = 400;
    static constexpr int32_t kNoiseCount = 262144;
    static constexpr uint64_t kFieldSeed = 12345;

    explicit TSimCamera(bool colour, TSimClock& clock = SystemSimClock());

    void ApplyFrame() override {}
    std::string Description() override;
    void Connect() override;
    void Disconnect() override;
    bool Connected() override { return IsConnected; }
    void SetReadoutMode(int32_t index) override;
    void SetCooler(bool on) override;
    void SetTargetTemperature(double celsius) override;
    TCameraStatus GetCoolerStatus() override;
    void StartExposure(double seconds, bool light) override;
    void AbortExposure() override;
    bool ImageReady() override;
    TCameraState ExposureState() override;
    // Raises "Simulator is not connected" after Disconnect (the tables are gone) and "Frame is not
    // ready" unless an exposure has finished since the last read.

    // Read access for tests.
    const std::vector<TSimStar>& StarField() const { return Stars; }
    double Temperature() const { return Cooler.SensorTemp; }

private:
    int32_t DoSetGain(int32_t value) override;
    int32_t DoSetOffset(int32_t value) override;
    void DoReadImage(TQVFrame& frame) override;
    TSimClock& Clock;
    bool IsConnected = false;
    bool IsColour = false;
    std::vector<TSimStar> Stars;
    std::vector<float> NoiseTable;
    int32_t NoisePos = 0;
    TSimExposure Exposure;
    double DriftX = 0;
    double DriftY = 0;
    TSimCooler Cooler;
    std::vector<float> Signal; // reused between frames

    void FillInfo();
    void GenerateField();
    void UpdateTemperature();
    void RenderStars(int32_t w, int32_t h, int32_t bin, int32_t x0, int32_t y0, double seeing, double sigma);
    void RenderMask(int32_t w, int32_t h, int32_t bin, int32_t x0, int32_t y0, double seeing, double sigma);
};

} // namespace capture
