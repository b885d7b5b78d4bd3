/*
 * Stands in for camera hardware by deriving its answers from a shared virtual clock and a few
 * public switches that a test sets. Each driver call goes through Record, which logs the name and
 * then runs the hook, before the call changes any state of its own. Exposures compare the clock
 * with their start tick, video frames push the clock forward themselves, and the cooler calls
 * first bring the thermal model up to the present. Tests read the results through accessors that
 * return copies made under the mutex. Eventually bridges the two kinds of time, polling in real
 * time for what the worker's thread does.
 */
#pragma once
// A scripted camera for the worker and cooler tests: every driver call is recorded, a hook runs
// at each call in the worker's thread (to queue commands, raise, block or let time pass), frames
// are ready when the virtual clock has passed the exposure, and the cooler follows its set point
// with a first-order lag while its power falls as the sensor arrives.

#include "capture/devices/uCameraIntf.h"
#include "capture/pipeline/uWaitPump.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace capture::testing
{

class TFakeCamera : public TAstroCamera
{
public:
    explicit TFakeCamera(TVirtualWaitClock& clock) : Clock(clock)
    {
        Info.Name = "Fake";
        Info.CameraXSize = 64;
        Info.CameraYSize = 48;
        Caps.CanAbortExposure = true;
        Caps.MaxBinX = Caps.MaxBinY = 4;
        Caps.ExposureMin = 0.001;
        Caps.ExposureMax = 3600;
        Caps.HasGain = Caps.HasOffset = true;
        Caps.GainMax = 1000;
        Caps.OffsetMax = 1000;
        NumX = 64;
        NumY = 48;
    }

    // Held by reference, so the clock must outlive the camera, including a camera whose worker is
    // still running after its test.
    TVirtualWaitClock& Clock;
    // Runs first in every call, with the call's name; may raise.
    std::function<void(const std::string&)> Hook;
    // Keeps ImageReady false however far the clock runs, which is how a test provokes a timeout.
    bool NeverReady = false;
    bool ErrorState = false;
    int32_t VideoStepMs = 10;
    std::vector<int32_t> VideoSteps; // per frame, cycled; empty = VideoStepMs

    // Thermal model.
    double Ambient = 20;
    double Sensor = 20;
    double SetPointC = 0;
    bool Cooler = false;
    // Time constant in seconds: after 30 s about 37 % of the distance to the goal is left.
    double TauS = 30;
    // Freezes the sensor temperature while model time still passes, so clearing it causes no
    // sudden jump.
    bool Stuck = false;
    // When false and PowerOf is empty, GetCoolerStatus leaves the power at the default of
    // TCameraStatus.
    bool ReportPower = true;
    // Reported power from sensor and set point; empty = the model's own.
    std::function<double(double, double)> PowerOf;

    std::vector<std::string> Calls()
    {
        std::lock_guard lock(M);
        return CallList;
    }
    // Needs the whole text, arguments included, as in "SetGain 120"; Count matches by prefix.
    bool Called(const std::string& call)
    {
        std::lock_guard lock(M);
        for (const auto& c : CallList)
            if (c == call)
                return true;
        return false;
    }
    int32_t Count(const std::string& prefix)
    {
        std::lock_guard lock(M);
        int32_t n = 0;
        for (const auto& c : CallList)
            n += c.rfind(prefix, 0) == 0;
        return n;
    }
    std::vector<double> SetPoints()
    {
        std::lock_guard lock(M);
        return SetPointList;
    }
    // Returns the temperature as of the last cooler call and does not advance the model.
    double SensorNow()
    {
        std::lock_guard lock(M);
        return Sensor;
    }

    void ApplyFrame() override { Record("ApplyFrame"); }
    void DetachThread() override { Record("DetachThread"); }
    std::string Description() override { return Record("Description"), "fake camera"; }
    void Connect() override
    {
        // The hook inside Record may raise; the flag then keeps its old value and the camera
        // counts as not connected.
        Record("Connect");
        IsConnected = true;
    }
    void Disconnect() override
    {
        Record("Disconnect");
        IsConnected = false;
    }
    bool Connected() override { return Record("Connected"), IsConnected; }
    int32_t DoSetGain(int32_t v) override
    {
        Record("SetGain " + std::to_string(v));
        return v;
    }
    int32_t DoSetOffset(int32_t v) override
    {
        Record("SetOffset " + std::to_string(v));
        return v;
    }
    void SetReadoutMode(int32_t v) override { Record("SetReadoutMode " + std::to_string(v)); }
    void SetCooler(bool on) override
    {
        Record(on ? "SetCooler on" : "SetCooler off");
        std::lock_guard lock(M);
        // Brings the sensor up to now under the old switch position. Switching first would charge
        // the time already passed to the new goal.
        Advance();
        Cooler = on;
    }
    void SetTargetTemperature(double c) override
    {
        Record("SetTargetTemperature");
        std::lock_guard lock(M);
        Advance();
        SetPointC = c;
        SetPointList.push_back(c);
        // The three lists grow together, so equal indexes describe the same call.
        SensorAtSet.push_back(Sensor);
        SetPointTicks.push_back(Clock.TickMs());
    }
    TCameraStatus GetCoolerStatus() override
    {
        Record("GetCoolerStatus");
        std::lock_guard lock(M);
        Advance();
        TCameraStatus s;
        s.Temperature = Sensor;
        s.CoolerOn = Cooler;
        s.SetPoint = SetPointC;
        // PowerOf takes precedence over the built-in model. In that model, with ambient 20 and set
        // point -10, a sensor at 0 gives 60 + 200, clamped to 100; once it has arrived at -10 the
        // power settles at 90.
        if (PowerOf)
            s.CoolerPower = Cooler ? PowerOf(Sensor, SetPointC) : 0;
        else if (ReportPower)
            s.CoolerPower =
                Cooler ? std::clamp((Ambient - Sensor) * 3 + std::fabs(SetPointC - Sensor) * 20, 0.0, 100.0) : 0;
        return s;
    }
    void StartExposure(double seconds, bool) override
    {
        Record("StartExposure " + std::to_string(seconds));
        // Read after Record, so time that a hook lets pass inside the call delays the start of the
        // exposure too.
        StartTick = Clock.TickMs();
        Seconds = LastExposure = seconds;
        Exposing = true;
    }
    void AbortExposure() override
    {
        Record("AbortExposure");
        Exposing = false;
    }
    bool ImageReady() override
    {
        Record("ImageReady");
        // The exposure is rounded to whole milliseconds: 0.25 s started at tick 1000 is ready from
        // tick 1250.
        return !NeverReady && Exposing && Clock.TickMs() >= StartTick + uint64_t(std::llround(Seconds * 1000));
    }
    TCameraState ExposureState() override
    {
        Record("ExposureState");
        if (ErrorState)
            return TCameraState::csError;
        // Goes through ImageReady, so one state query during an exposure also records an
        // "ImageReady" call and runs the hook a second time.
        return Exposing && !ImageReady() ? TCameraState::csExposing : TCameraState::csIdle;
    }
    void DoReadImage(TQVFrame& frame) override
    {
        Record("ReadImage");
        Exposing = false;
        Fill(frame);
    }
    void StartVideo(double) override { Record("StartVideo"); }
    void StopVideo() override { Record("StopVideo"); }
    bool DoGetVideoFrame(TQVFrame& frame, int32_t) override
    {
        Record("GetVideoFrame");
        // With steps {10, 20} the frames take 10, 20, 10, 20 ms and so on; the index moves only
        // when the list is in use.
        const int32_t step = VideoSteps.empty() ? VideoStepMs : VideoSteps[VideoIndex++ % VideoSteps.size()];
        Clock.Advance(step);
        Fill(frame);
        std::lock_guard lock(M);
        DeliveredTicks.push_back(Clock.TickMs());
        return true;
    }
    std::vector<uint64_t> Delivered()
    {
        std::lock_guard lock(M);
        return DeliveredTicks;
    }
    std::vector<uint64_t> SetPointTickList()
    {
        std::lock_guard lock(M);
        return SetPointTicks;
    }
    std::vector<double> SensorAtSetPoints()
    {
        std::lock_guard lock(M);
        return SensorAtSet;
    }

private:
    // Not recursive: a method must call Record before it takes this lock, since Record takes it as
    // well.
    std::mutex M;
    std::vector<std::string> CallList;
    std::vector<double> SetPointList, SensorAtSet;
    std::vector<uint64_t> DeliveredTicks, SetPointTicks;
    bool IsConnected = false;
    uint64_t StartTick = 0;
    double Seconds = 0;
    bool Exposing = false;
    uint64_t ThermalTick = 0;
    size_t VideoIndex = 0;
    uint16_t NextValue = 1;

    void Record(const std::string& call)
    {
        {
            std::lock_guard lock(M);
            CallList.push_back(call);
        }
        // Runs with the mutex released, so a hook may block or raise while the test still reads
        // the call list, which already holds this call.
        if (Hook)
            Hook(call);
    }
    // Moves the sensor towards the set point (cooler on) or the ambient (off).
    void Advance()
    {
        // The caller holds M. The first call only notes the tick and so lets no time pass.
        const uint64_t now = Clock.TickMs();
        if (ThermalTick == 0)
            ThermalTick = now;
        const double dt = double(now - ThermalTick) / 1000.0;
        ThermalTick = now;
        if (Stuck)
            return;
        const double goal = Cooler ? SetPointC : Ambient;
        // The exact solution for a constant goal, so the result does not depend on how often it is
        // called. From 20 towards 0, 30 s with TauS 30 leave about 7.4.
        Sensor = goal + (Sensor - goal) * std::exp(-dt / TauS);
    }
    void Fill(TQVFrame& frame)
    {
        frame.SetSize(NumX, NumY, 1);
        // Each frame is filled with a single value one higher than the last, starting at 1, so
        // that frames can be told apart.
        std::fill(frame.Pixels.begin(), frame.Pixels.begin() + ptrdiff_t(frame.SampleCount()), NextValue++);
        frame.BinX = frame.BinY = Bin;
        frame.StartX = StartX;
        frame.StartY = StartY;
    }
};

// Polls a condition for up to five real seconds.
template <class F> bool Eventually(F condition, int32_t ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // One last check, for a condition that came true during the final sleep. Conditions run many
    // times and must tolerate that.
    return condition();
}

} // namespace capture::testing
