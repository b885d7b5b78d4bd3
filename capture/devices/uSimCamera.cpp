/*
 * Simulates a cooled astronomy camera, mono or colour, that renders a drifting star field with
 * noise. Connecting builds the star list and a table of noise samples; starting an exposure only
 * notes the time. ImageReady compares that time with the clock and sets the ready flag, without
 * which DoReadImage refuses to render. Reading adds sky, stars and an optional focusing-mask
 * pattern into one buffer of electrons, then converts it to 16-bit values. No thread runs here:
 * temperature and exposure advance only when a method asks the clock. The focus and mask variables
 * and the random generator are shared by all simulated cameras.
 */
#include "capture/devices/uSimCamera.h"

#include "capture/core/uTxtDrivers.h"
#include "capture/sky/core/OrvoSkySensor.h"
#include "capture/sky/core/uAstroCalc.h"
#include "framework/image/shared/OrvoTypes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace capture
{

// Blur in unbinned pixels, added to the seeing as a root of squares.
std::atomic<double> SimDefocus{0.0};
// Moves the middle line of each mask group sideways, by 1.5 unbinned pixels per unit.
std::atomic<double> SimFocusOffset{0.0};
// 0 or less draws no mask pattern, 1 draws one group of three lines, and any higher value draws
// three groups.
std::atomic<int32_t> SimMask{0};

void ResetSimCameraVariables()
{
    SimDefocus = 0.0;
    SimFocusOffset = 0.0;
    SimMask = 0;
}

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kSkyRate = 20.0;       // electrons per second and unbinned pixel
constexpr double kMaskStarFlux = 1.0e7; // electrons per second
constexpr double kAmbientC = 26.0;
// The sensor never cools below this, even when the set point is lower.
constexpr double kCoolerFloorC = -15.0;
constexpr double kCoolingRate = 0.5; // degrees per second

class TSystemSimClock : public TSimClock
{
public:
    uint64_t TickMs() override
    {
        // A steady clock keeps exposure lengths and cooling right when the system time is changed.
        const auto t = std::chrono::steady_clock::now().time_since_epoch();
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(t).count());
    }
    platform::TDateTime UtcNow() override { return NowUtc(); }
};

std::mutex gRandomLock;
framework::TOrvoRandom gRandom;

double Clamp(double v, double lo, double hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

TSimClock& SystemSimClock()
{
    // Never destroyed: a camera worker parked on a hung driver may still read it at the exit.
    static TSystemSimClock* clock = new TSystemSimClock;
    return *clock;
}

// Reseeds the one generator all cameras draw from, so connecting one camera also restarts the
// sequence for the others.
void SimRandomize(uint64_t seed)
{
    std::lock_guard<std::mutex> lock(gRandomLock);
    framework::RandomSeed(gRandom, seed);
}

double SimRandom()
{
    std::lock_guard<std::mutex> lock(gRandomLock);
    return framework::RandomNext(gRandom);
}

int32_t SimRandomInt(int32_t n)
{
    if (n < 1)
        return 0;
    // The minimum keeps the result in 0..n-1 even if the product rounds up to n.
    return std::min(int32_t(SimRandom() * n), n - 1);
}

TSimCamera::TSimCamera(bool colour, TSimClock& clock) : Clock(clock), IsColour(colour) {}

std::string TSimCamera::Description()
{
    return IsColour ? utxtdrivers::rssimulatorcolor.Text : utxtdrivers::rssimulatormono.Text;
}

TCameraCaps SimCameraCaps()
{
    TCameraCaps c;
    c.CanAbortExposure = c.CanStopExposure = true;
    c.MaxBinX = c.MaxBinY = 4;
    c.ExposureMin = 0.0001;
    c.ExposureMax = 600;
    c.HasGain = true;
    c.GainMin = 0;
    c.GainMax = 400;
    c.HasOffset = true;
    c.OffsetMin = 0;
    c.OffsetMax = 200;
    c.ReadoutModes = {"Normal", "Fast"};
    c.CanGetTemperature = c.CanSetTemperature = c.CanGetCoolerPower = true;
    return c;
}

void TSimCooler::Restart(uint64_t now)
{
    SensorTemp = 20;
    SetPoint = -10;
    On = false;
    Tick = now;
}

// Moves the temperature in a straight line towards its goal, by 0.5 degrees per elapsed second:
// switched on at 20 with a set point of -10, it reads 15 after 10 seconds. Call it before changing
// On or SetPoint, so that the time already passed counts towards the old goal.
void TSimCooler::Update(uint64_t now)
{
    const double dt = now > Tick ? double(now - Tick) / 1000.0 : 0.0;
    // The tick never goes back; an earlier `now` counts as no time passed.
    Tick = std::max(now, Tick);
    const double goal = On ? std::max(SetPoint, kCoolerFloorC) : kAmbientC;
    const double step = kCoolingRate * dt;
    // Landing exactly on the goal stops the value from swinging around it.
    if (std::fabs(goal - SensorTemp) <= step)
        SensorTemp = goal;
    else
        SensorTemp += goal > SensorTemp ? step : -step;
}

TCameraStatus TSimCooler::Status() const
{
    TCameraStatus status;
    status.Temperature = SensorTemp;
    status.CoolerOn = On;
    status.SetPoint = SetPoint;
    // Power follows the temperature reached, not the set point: 0 % at 20 degrees and above, 60 %
    // at -1, 100 % at -15.
    status.CoolerPower = On ? Clamp((20.0 - SensorTemp) / 35.0 * 100.0, 0, 100) : 0.0;
    return status;
}

void TSimExposure::Start(uint64_t now, double seconds)
{
    StartTick = now;
    Seconds = seconds;
    Exposing = true;
    Ready = false;
}

void TSimExposure::Abort()
{
    Exposing = false;
    Ready = false;
}

// The only place where an exposure ends by itself. Once true, the flag stays until the frame is
// read or the exposure is started anew or aborted.
bool TSimExposure::IsReady(uint64_t now)
{
    if (Exposing && (now > StartTick ? double(now - StartTick) / 1000.0 : 0.0) >= Seconds)
    {
        Exposing = false;
        Ready = true;
    }
    return Ready;
}

void TSimCamera::FillInfo()
{
    ResetInfo();
    Info.Name = "OrvoCapture Simulator";
    Info.Description = utxtdrivers::rsbuiltincamerasimulator.Text;
    Info.DriverInfo = "OrvoCapture";
    Info.DriverVersion = "1.0";
    Info.SensorName = "SIM-IMX290";
    Info.InterfaceVersion = 4;
    Info.CameraXSize = kSensorWidth;
    Info.CameraYSize = kSensorHeight;
    Info.PixelSizeX = Info.PixelSizeY = 2.9;
    Info.SensorType = IsColour ? TSensorType::stRGGB : TSensorType::stMono;
    Info.BayerOffsetX = Info.BayerOffsetY = 0;
    Info.MaxADU = 65535;
    Info.ElectronsPerADU = 1.0;
    Info.FullWellCapacity = 15000;
    Caps = SimCameraCaps();
}

void TSimCamera::GenerateField()
{
    // The fixed seed gives the same sky at each connection. The stars and the noise table come
    // from one sequence, so adding or reordering draws changes everything after them.
    SimRandomize(kFieldSeed);
    Stars.assign(kStarCount, TSimStar{});
    for (TSimStar& s : Stars)
    {
        s.X = SimRandom() * kSensorWidth;
        s.Y = SimRandom() * kSensorHeight;
        // Spreads brightness evenly on a logarithmic scale, from 300 to about 475,000 electrons
        // per second; a draw of 0.5 gives about 11,900.
        s.Flux = 300.0 * std::pow(10.0, SimRandom() * 3.2);
        const double d = SimRandom();
        s.FactorR = 0.6 + 0.6 * d;
        s.FactorG = 0.9 + 0.1 * SimRandom();
        s.FactorB = 1.2 - 0.6 * d; // red-rich stars are blue-poor and the reverse
    }
    NoiseTable.assign(kNoiseCount, 0.0f);
    for (float& n : NoiseTable)
    {
        // Keeps the logarithm below away from zero.
        const double u1 = std::max(SimRandom(), 1e-12);
        const double u2 = SimRandom();
        // Box-Muller: two uniform draws become one normal sample with mean 0 and deviation 1.
        n = float(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2));
    }
    NoisePos = 0;
}

void TSimCamera::Connect()
{
    FillInfo();
    GenerateField();
    Gain = 100;
    Offset = 20;
    ReadoutMode = 0;
    Cooler.Restart(Clock.TickMs());
    Exposure.Abort();
    SetBinning(1);
    // Set last, once the stars and noise that DoReadImage needs are there.
    IsConnected = true;
}

void TSimCamera::Disconnect()
{
    IsConnected = false;
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<TSimStar>().swap(Stars);
    std::vector<float>().swap(NoiseTable);
    std::vector<float>().swap(Signal);
}

int32_t TSimCamera::DoSetGain(int32_t value)
{
    return value;
}

int32_t TSimCamera::DoSetOffset(int32_t value)
{
    return value;
}

void TSimCamera::SetReadoutMode(int32_t index)
{
    ReadoutMode = std::clamp(index, 0, 1);
}

void TSimCamera::UpdateTemperature()
{
    Cooler.Update(Clock.TickMs());
}

void TSimCamera::SetCooler(bool on)
{
    // Catches up first, so that the time since the last update still counts with the cooler's old
    // state.
    UpdateTemperature();
    Cooler.On = on;
}

void TSimCamera::SetTargetTemperature(double celsius)
{
    UpdateTemperature();
    // A value that is not a number keeps the set point.
    if (!std::isnan(celsius))
        Cooler.SetPoint = Clamp(celsius, -40, 30);
}

TCameraStatus TSimCamera::GetCoolerStatus()
{
    UpdateTemperature();
    return Cooler.Status();
}

void TSimCamera::StartExposure(double seconds, bool)
{
    // The light flag is ignored: a dark request also shows stars.
    if (!IsConnected)
        throw ECameraError(utxtdrivers::rssimulatorisnotconnected.Text);
    // Ticks measure the length of the exposure; the UTC time below is only for the frame's
    // DateObs.
    Exposure.Start(Clock.TickMs(), seconds);
    LastExposure = seconds;
    ExposureStartUtc = Clock.UtcNow();
}

void TSimCamera::AbortExposure()
{
    Exposure.Abort();
}

bool TSimCamera::ImageReady()
{
    return Exposure.IsReady(Clock.TickMs());
}

TCameraState TSimCamera::ExposureState()
{
    // Does not look at the clock: an exposure whose time is over still reports csExposing until
    // ImageReady is called.
    return Exposure.Exposing ? TCameraState::csExposing : TCameraState::csIdle;
}

void TSimCamera::DoReadImage(TQVFrame& frame)
{
    if (!IsConnected || NoiseTable.empty())
    {
        Exposure.Ready = false;
        throw ECameraError(utxtdrivers::rssimulatorisnotconnected.Text);
    }
    if (!Exposure.Ready)
        throw ECameraError(utxtdrivers::rsframeisnotready.Text);
    // Each exposure yields one frame. The flag falls before rendering, so a second read throws
    // until another exposure is ready.
    Exposure.Ready = false;

    // The geometry fields are public: bring whatever they hold back inside the sensor.
    const int32_t bin = std::clamp(Bin, 1, 4);
    const int32_t maxW = kSensorWidth / bin;
    const int32_t maxH = kSensorHeight / bin;
    const int32_t w = std::clamp(NumX, 1, maxW);
    const int32_t h = std::clamp(NumY, 1, maxH);
    // The start is limited by what the size leaves over: with maxW 1000, NumX 800 and StartX 500,
    // x0 becomes 200.
    const int32_t x0 = std::clamp(StartX, 0, maxW - w);
    const int32_t y0 = std::clamp(StartY, 0, maxH - h);
    frame.SetSize(w, h, 1);
    const size_t count = size_t(w) * size_t(h);

    // Gain counts in tenths of a decibel: 0 gives a factor of 1, 100 about 3.16, 200 gives 10.
    const double g = std::pow(10.0, Gain / 200.0);
    UpdateTemperature();
    // Dark current is 0.5 electrons per second at 20 degrees and doubles every 6 degrees: 1.0 at
    // 26, about 0.016 at -10. The temperature must be updated first.
    const double dark = 0.5 * std::pow(2.0, (Cooler.SensorTemp - 20.0) / 6.0);
    const double readNoise = SensorReadNoiseAdu(DefaultGainModel(), Gain);
    const double bias = Offset * 10.0;

    // A random walk of at most 0.3 unbinned pixels per axis and frame read, kept within 40 of the
    // catalogued position.
    DriftX = Clamp(DriftX + (SimRandom() - 0.5) * 0.6, -40, 40);
    DriftY = Clamp(DriftY + (SimRandom() - 0.5) * 0.6, -40, 40);
    const double seeing = 1.4 + SimRandom() * 0.6;
    const double defocus = SimDefocus.load(std::memory_order_relaxed);
    // Seeing 1.5 with defocus 2 gives 2.5 unbinned pixels, or 1.25 at bin 2.
    const double sigma = std::sqrt(seeing * seeing + defocus * defocus) / bin;

    // Overwrites the last frame's signal; the render steps only add to it. A binned pixel collects
    // bin * bin unbinned ones: at 20 degrees, 10 seconds and bin 2, that is 20.5 * 10 * 4 = 820
    // electrons.
    Signal.assign(count, float((kSkyRate + dark) * Exposure.Seconds * bin * bin));
    RenderStars(w, h, bin, x0, y0, seeing, sigma);
    if (SimMask.load(std::memory_order_relaxed) > 0)
        RenderMask(w, h, bin, x0, y0, seeing, sigma);
    ConvertSimSignal(Signal.data(), count, NoiseTable, NoisePos, g, bias, readNoise, frame.Pixels.data());

    frame.MaxValue = 65535;
    frame.SensorType = Info.SensorType;
    frame.BayerOffsetX = frame.BayerOffsetY = 0;
    frame.BinX = frame.BinY = bin;
    frame.StartX = x0;
    frame.StartY = y0;
    frame.DateObs = ExposureStartUtc;
}

namespace
{

// The pixel range [lo, hi] of a window around `centre`, clipped to 0..size-1; false when empty.
// Computed in double so that a huge or undefined width never overflows an integer.
bool WindowRange(double centre, double halfWidth, int32_t size, int32_t& lo, int32_t& hi)
{
    double a = std::floor(centre - halfWidth);
    double b = std::ceil(centre + halfWidth);
    // The negated tests also catch NaN, which fails every comparison, and widen the window to the
    // image edge on that side.
    if (!(a > 0))
        a = 0;
    if (!(b < size - 1))
        b = size - 1;
    // True only for a window wholly outside: centre -20 with half width 5 gives a = 0 and b = -15.
    if (!(a <= b))
        return false;
    lo = int32_t(a);
    hi = int32_t(b);
    return true;
}

} // namespace

void TSimCamera::RenderStars(int32_t w, int32_t h, int32_t bin, int32_t x0, int32_t y0, double seeing, double sigma)
{
    const double v = 2.0 * sigma * sigma;
    // The Gaussian is separable: one row of x factors and one column of y factors per star.
    std::vector<double> ex;
    for (const TSimStar& s : Stars)
    {
        // Adds the shared drift and this star's own jitter, then maps to the window: 1000 at bin 2
        // with x0 100 becomes 400. Both draws come before any skip, so the number of draws doesn't
        // depend on the window.
        const double x = (s.X + DriftX + (SimRandom() - 0.5) * seeing) / bin - x0;
        const double y = (s.Y + DriftY + (SimRandom() - 0.5) * seeing) / bin - y0;
        if (x < -10 || y < -10 || x > w + 10 || y > h + 10)
            continue;
        int32_t i0, i1, j0, j1;
        // At 4 sigma the Gaussian has fallen to about 0.0003 of its peak, so the rest is left out.
        if (!WindowRange(x, 4 * sigma + 1, w, i0, i1) || !WindowRange(y, 4 * sigma + 1, h, j0, j1))
            continue;
        // Dividing by pi * v makes the whole spot add up to Flux * Seconds, so a blurred star is
        // wider but dimmer at its peak.
        const double amplitude = s.Flux * Exposure.Seconds / (kPi * v);
        ex.resize(size_t(i1 - i0 + 1));
        for (int32_t i = i0; i <= i1; ++i)
            ex[size_t(i - i0)] = std::exp(-(i - x) * (i - x) / v);
        for (int32_t j = j0; j <= j1; ++j)
        {
            const double ey = amplitude * std::exp(-(j - y) * (j - y) / v);
            // Colour weight by mosaic phase, from the absolute sensor row and column.
            double c[2] = {1.0, 1.0};
            if (IsColour)
            {
                // Even rows run red, green and odd rows green, blue, matching the stRGGB set in
                // FillInfo.
                const bool oddRow = ((y0 + j) & 1) != 0;
                c[0] = oddRow ? s.FactorG : s.FactorR;
                c[1] = oddRow ? s.FactorB : s.FactorG;
            }
            // Entry 0 belongs to column i0, whatever its parity: with x0 + i0 = 7 it takes c[1].
            // The inner loop then needs only i - i0.
            const double byParity[2] = {ey * c[(x0 + i0) & 1], ey * c[(x0 + i0 + 1) & 1]};
            float* row = Signal.data() + size_t(j) * size_t(w);
            for (int32_t i = i0; i <= i1; ++i)
                row[i] += float(byParity[(i - i0) & 1] * ex[size_t(i - i0)]);
        }
    }
}

// Adds one bright star near a fixed sensor position with diffraction lines through it, as a
// focusing mask shows. Nothing is drawn when its centre lies outside the window.
void TSimCamera::RenderMask(int32_t w, int32_t h, int32_t bin, int32_t x0, int32_t y0, double seeing, double sigma)
{
    const int32_t mask = SimMask.load(std::memory_order_relaxed);
    const double cx = (968.0 + DriftX + (SimRandom() - 0.5) * seeing) / bin - x0;
    const double cy = (548.0 + DriftY + (SimRandom() - 0.5) * seeing) / bin - y0;
    if (!(cx > 0 && cx < w - 1 && cy > 0 && cy < h - 1))
        return;
    const double focus = 1.5 * SimFocusOffset.load(std::memory_order_relaxed);

    struct TLine
    {
        double Cos, Sin, Offset;
    };
    std::vector<TLine> lines;
    auto addLine = [&](double degrees, double offset)
    {
        const double t = degrees * kPi / 180.0;
        lines.push_back({std::cos(t), std::sin(t), offset});
    };
    if (mask == 1)
    {
        // The outer two lines cross at the star; the middle line's distance from that crossing
        // shows the focus error, with a little random jitter.
        addLine(15, 0);
        addLine(35, (focus + (SimRandom() - 0.5) * 0.15) / bin);
        addLine(55, 0);
    }
    else
    {
        // The groups stand at 25, 145 and 265 degrees with errors of about 0.69, 0 and -0.69
        // unbinned pixels, so no single focus offset centres all three middle lines.
        for (int32_t k = 0; k < 3; ++k)
        {
            const double middle = 120.0 * k + 25.0;
            // A fixed collimation error that differs per group.
            const double error = 0.8 * std::cos((120.0 * k - 30.0) * kPi / 180.0);
            addLine(middle - 15, 0);
            addLine(middle, (focus + error + (SimRandom() - 0.5) * 0.15) / bin);
            addLine(middle + 15, 0);
        }
    }

    const double v = 2.0 * sigma * sigma;
    const double flux = kMaskStarFlux * Exposure.Seconds;
    // Near the star, each line carries 0.0006 of the flux per unbinned pixel of length. Dividing
    // by sqrt(pi * v) spreads that over the line's Gaussian cross-section.
    const double q = flux * 0.0006 * bin / std::sqrt(kPi * v) * (mask == 1 ? 1.0 : 0.6);
    const double core = flux / (kPi * v);
    const double reach = 380.0 / bin;
    // Lines fade exponentially and still have about 22 % of their strength where they are cut off
    // at `reach`.
    const double decay = 250.0 / bin;
    const double width = 4 * sigma;
    int32_t i0, i1, j0, j1;
    if (!WindowRange(cx, reach, w, i0, i1) || !WindowRange(cy, reach, h, j0, j1))
        return;
    // The window's edges are rounded outwards; the reach itself bounds it exactly.
    i0 = std::max(i0, int32_t(std::ceil(cx - reach)));
    i1 = std::min(i1, int32_t(std::floor(cx + reach)));
    j0 = std::max(j0, int32_t(std::ceil(cy - reach)));
    j1 = std::min(j1, int32_t(std::floor(cy + reach)));
    std::vector<double> ex(size_t(std::max(i1 - i0 + 1, 0)));
    for (int32_t i = i0; i <= i1; ++i)
        ex[size_t(i - i0)] = std::exp(-(i - cx) * (i - cx) / v);
    for (int32_t j = j0; j <= j1; ++j)
    {
        const double dy = j - cy;
        const double ey = core * std::exp(-dy * dy / v);
        float* row = Signal.data() + size_t(j) * size_t(w);
        for (int32_t i = i0; i <= i1; ++i)
        {
            const double dx = i - cx;
            double sum = 0;
            for (const TLine& l : lines)
            {
                // `p` is the signed distance across the line and `u` below the distance along it
                // from the star. For a line at 0 degrees without offset, p is simply dy.
                const double p = -dx * l.Sin + dy * l.Cos - l.Offset;
                if (std::fabs(p) > width)
                    continue;
                const double u = std::fabs(dx * l.Cos + dy * l.Sin);
                if (u > reach)
                    continue;
                sum += std::exp(-u / decay - p * p / v);
            }
            row[i] += float(q * sum + ey * ex[size_t(i - i0)]);
        }
    }
}

// Turns electrons into 16-bit values, using one normal sample per pixel for shot and read noise
// together. Signal 91, read noise 3 and sample 1 give 91 + sqrt(91 + 9) = 101; with g 2 and bias
// 200 the pixel is 402. `noisePos` carries on from frame to frame, so successive frames don't
// repeat the same noise.
void ConvertSimSignal(const float* signal, size_t count, const std::vector<float>& noise, int32_t& noisePos, double g,
                      double bias, double readNoise, uint16_t* out)
{
    if (noise.empty())
        return;
    const double rn2 = readNoise * readNoise;
    const size_t size = noise.size();
    if (noisePos < 0 || size_t(noisePos) >= size)
        noisePos = 0;
    // Adding and taking away 2^52 rounds a value in 0..65535 to the nearest integer, halves to
    // even, as the class library's Round does; unlike a call per pixel it lets the loop run in
    // vector registers. The table is used in runs up to its end, where it restarts at random.
    constexpr double kRoundShift = 4503599627370496.0;
    size_t k = 0;
    while (k < count)
    {
        // With 1000 samples, position 900 and 250 pixels, the first run is 100 long and the table
        // then restarts.
        const size_t run = std::min(count - k, size - size_t(noisePos));
        const float* n = noise.data() + noisePos;
        const float* s = signal + k;
        uint16_t* o = out + k;
        for (size_t i = 0; i < run; ++i)
        {
            const double e = s[i];
            double adu = bias + g * (e + n[i] * std::sqrt((e > 0 ? e : 0.0) + rn2));
            // Also maps an undefined value to 0.
            adu = adu > 0 ? adu : 0.0;
            // The limits must come before the cast, since converting a double outside the range of
            // uint16_t is undefined.
            adu = adu < 65535 ? adu : 65535.0;
            // Needs strict floating-point rules: a compiler allowed to reorder could cancel the
            // pair, and the cast would then cut off instead of rounding.
            o[i] = uint16_t((adu + kRoundShift) - kRoundShift);
        }
        k += run;
        noisePos += int32_t(run);
        // Also leaves a valid position when the last pixel used up the table.
        if (size_t(noisePos) >= size)
            noisePos = SimRandomInt(int32_t(std::min<size_t>(1024, size)));
    }
}

} // namespace capture
