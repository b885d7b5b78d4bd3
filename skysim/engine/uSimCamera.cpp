/*
 * Plays the part of a camera: an exposure runs on the simulator clock, and reading it out renders
 * a frame from the shared sky state. Connect must come first, since it fixes the sensor size and
 * fills the fallback stars and the noise table; StartExposure then notes the starting view, and
 * DoReadImage turns a ready exposure into pixels. With a current pointing and a star source,
 * RenderSkyPath draws the real sky in electrons and passes it through flat field and sensor model;
 * otherwise RenderFallback draws made-up stars, and DoReadImage adds noise, gain and bias. The
 * star cone, flat map and electron buffer are kept between frames. Lengths come in two units,
 * sensor pixels and binned frame pixels, and the conversions by Bin are easy to get wrong.
 */
#include "skysim/engine/uSimCamera.h"

#include "capture/devices/uSimCamera.h"
#include "capture/sky/core/OrvoSkyBodies.h"
#include "capture/sky/core/OrvoSkyDso.h"
#include "capture/sky/core/OrvoSkyPhot.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/Format.h"
#include "platform/os/Parallel.h"
#include "skysim/engine/uObjectCatalog.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace skysim
{

namespace
{

constexpr double Pi = std::numbers::pi;
constexpr double DegRad = Pi / 180.0;
constexpr int32_t FallbackCount = 400;
constexpr int32_t NoiseSamples = 262144;
// Exponent of the star profile. The width, the normalisation and the drawing all use it, so a star
// keeps its total flux only while they share this one value.
constexpr double MoffatBeta = 4.765;
constexpr double J2000 = 2451545.0;

double Uniform()
{
    return capture::SimRandom();
}

// Box-Muller: two uniform draws give one normal value of mean 0 and deviation 1. The floor of
// 1e-12 keeps the logarithm finite and bounds the result to about 7.4 either way.
double Gauss()
{
    const double u = std::max(Uniform(), 1e-12), v = Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * Pi * v);
}

double WrapAngle(double a)
{
    return a - 2.0 * Pi * std::nearbyint(a / (2.0 * Pi));
}

// A pixel bound: clamped while still a double, so huge and infinite extents convert safely.
// body(lo, hi) over the pixels lo .. hi - 1 of 0 .. n - 1, on several threads for large frames;
// each pixel is computed alone, so the split does not change the frame.
void ForPixels(size_t n, const std::function<void(size_t, size_t)>& body)
{
    // Small frames stay on the calling thread. Above the limit a chunk holds at least 65536 pixels
    // and otherwise a quarter of a thread's share: 8 million pixels on 8 threads give chunks of
    // 250000.
    const int32_t threads = n >= 65536 ? platform::ProcessorCountIn(1, 8) : 1;
    if (threads <= 1 || n == 0)
        return body(0, n);
    // The chunk bounds include their last index, while body takes an end one past it; hence n - 1
    // here and hi + 1 in the lambda.
    platform::ParallelChunks(0, int64_t(n) - 1, std::max<int64_t>(65536, int64_t(n) / (int64_t(threads) * 4)), threads,
                             [&](int64_t lo, int64_t hi) { body(size_t(lo), size_t(hi) + 1); });
}

int32_t PixelBound(double v, int32_t lo, int32_t hi)
{
    // NaN needs its own case: clamp would hand it through, and converting it to an integer is
    // undefined.
    return std::isnan(v) ? lo : int32_t(std::clamp(v, double(lo), double(hi)));
}

// The focuser's blur in sensor pixels, bounded to what a frame can show.
double BoundedBlur(double blur)
{
    return std::isfinite(blur) ? std::clamp(blur, 0.0, 10000.0) : 0.0;
}

// Brings an angle in degrees into the turn that starts at 0: -90 gives 270 and 380 gives 20.
double Reduce360(double deg)
{
    return deg - 360.0 * std::floor(deg / 360.0);
}

// The owner's render hooks around one phase; RenderEnd also runs when the phase raises.
class TRenderPhase
{
public:
    // When begin raises, the object was never completed and the destructor does not run; the catch
    // in DoReadImage closes the phase in that case. The end hook runs inside a destructor, so it
    // must not raise.
    TRenderPhase(const std::function<void()>& begin, const std::function<void()>& end) : end_(end) { begin(); }
    ~TRenderPhase() { end_(); }
    TRenderPhase(const TRenderPhase&) = delete;
    TRenderPhase& operator=(const TRenderPhase&) = delete;

private:
    std::function<void()> end_;
};

// What the star drawing needs of the frame being rendered.
struct TMoffatFrame
{
    double JitterX, JitterY, T, Norm, Alpha2, RMax;
    int32_t Bin, StartX, StartY;
    bool Colour;
};

} // namespace

// Takes the cards of the whole view and overwrites the two reference pixel cards in place: with x0
// = 100, a CRPIX1 of 960.5 becomes 860.5.
std::string SubFrameWcsCards(const capture::TOrvoSkyView& view, double seeingArcsec, int32_t x0, int32_t y0)
{
    // The view's cards describe the whole binned sensor; a sub-frame's first pixel is (x0, y0) of
    // it, so its reference pixel lies that much nearer (rows counted from the top).
    const capture::TOrvoSkyWcs w = capture::MakeSkyWcs(view, true);
    std::string cards = capture::BuildWcsCards(view, true, seeingArcsec);
    for (const auto& [key, value] :
         {std::pair<const char*, double>{"CRPIX1", w.Crpix1 - x0}, {"CRPIX2", w.Crpix2 - y0}})
    {
        capture::TCards card;
        card.AddFloat(key, "", value);
        // Header cards are records of 80 characters with the keyword padded to 8, so the walk goes
        // in steps of 80 and compares the padded name. The new text has to fill its record
        // exactly, or the cards after it would shift.
        for (size_t at = 0; at + 80 <= cards.size(); at += 80)
            if (cards.compare(at, 8, platform::Format("%-8s", {key})) == 0)
                cards.replace(at, 80, card.Text());
    }
    return cards;
}

TSimCamera::TSimCamera(bool isColor, TSimClock& clock, TSimSkyState& state)
    : Clock_(clock), State_(state), IsColor_(isColor)
{
}

TSimCamera::~TSimCamera() = default;

std::string TSimCamera::Description()
{
    return IsColor_ ? "Simulator (color)" : "Simulator (mono)";
}

// Reads the sensor geometry from the shared state once; a later change there takes effect at the
// next Connect. Connected_ is set last, when the tables are filled.
void TSimCamera::Connect()
{
    ResetInfo();
    SensorWidth_ = std::clamp(State_.SensorWidth.load(), 64, 20000);
    SensorHeight_ = std::clamp(State_.SensorHeight.load(), 64, 20000);
    PixelUm_ = std::clamp(State_.PixelUm.load(), 0.5, 30.0);
    // Infinite sizes were already bounded by the clamp, but NaN passes through it, so this catches
    // what is left.
    if (!std::isfinite(PixelUm_))
        PixelUm_ = 2.9;
    // The fixed seed comes before the draws below, so that star field and noise table repeat from
    // one Connect to the next. A draw added between them would change everything drawn after it.
    capture::SimRandomize(12345);

    Info.Name = "OrvoCapture Simulator";
    Info.Description = "Built-in camera simulator";
    Info.DriverInfo = "OrvoCapture";
    Info.DriverVersion = "1.0";
    Info.SensorName = "SIM-IMX290";
    Info.InterfaceVersion = 4;
    Info.CameraXSize = SensorWidth_;
    Info.CameraYSize = SensorHeight_;
    Info.PixelSizeX = Info.PixelSizeY = PixelUm_;
    Info.SensorType = IsColor_ ? capture::TSensorType::stRGGB : capture::TSensorType::stMono;
    Info.MaxADU = 65535;
    Info.ElectronsPerADU = 1.0;
    Info.FullWellCapacity = 15000;

    Caps = capture::SimCameraCaps();

    FallbackStars_.resize(FallbackCount);
    for (TSimStar& s : FallbackStars_)
    {
        s.X = Uniform() * SensorWidth_;
        s.Y = Uniform() * SensorHeight_;
        // Electrons per second, spread evenly in the logarithm from 300 to about 475000, so each
        // decade of brightness gets a similar number of stars.
        s.Flux = 300.0 * std::pow(10.0, 3.2 * Uniform());
        // One draw sets red and blue against each other: 0 gives a blue star (R 0.6, B 1.2), 1 a
        // red one (R 1.2, B 0.6).
        const double h = Uniform();
        s.R = 0.6 + 0.6 * h;
        s.G = 0.9 + 0.1 * Uniform();
        s.B = 1.2 - 0.6 * h;
    }
    // Normal values drawn ahead, so that the fallback frame needs a table lookup per pixel instead
    // of a logarithm and a cosine.
    NoiseTable_.resize(NoiseSamples);
    for (float& n : NoiseTable_)
        n = static_cast<float>(Gauss());
    NoiseIndex_ = 0;
    DriftX_ = DriftY_ = 0;

    Gain = 100;
    Offset = 20;
    Cooler_.Restart(Clock_.TickMs());
    Bin = 1;
    StartX = StartY = 0;
    NumX = SensorWidth_;
    NumY = SensorHeight_;
    Exposure_.Abort();
    Connected_ = true;
}

// Drops the tables and the star source. The cone stars may stay, because GetStarSource clears them
// when it creates the next source.
void TSimCamera::Disconnect()
{
    Connected_ = false;
    FallbackStars_.clear();
    NoiseTable_.clear();
    StarSource_.reset();
    StarSourceKey_.clear();
    // The swap with an empty vector gives the memory back; clear would keep the capacity of a full
    // frame.
    std::vector<float>().swap(Electrons_);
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
    // The inner max keeps the upper bound at 0 when there are no readout modes; clamp is undefined
    // when its upper bound lies below the lower one.
    ReadoutMode = std::clamp(index, 0, std::max(0, int32_t(Caps.ReadoutModes.size()) - 1));
}

void TSimCamera::UpdateCooler()
{
    Cooler_.Update(Clock_.TickMs());
}

// The model is first brought up to now, so the time already passed counts under the old switch
// state and not the new one.
void TSimCamera::SetCooler(bool on)
{
    UpdateCooler();
    Cooler_.On = on;
}

void TSimCamera::SetTargetTemperature(double celsius)
{
    UpdateCooler();
    // A set-point that is no number would stop the cooler model for good.
    if (std::isfinite(celsius))
        Cooler_.SetPoint = std::clamp(celsius, -40.0, 30.0);
}

capture::TCameraStatus TSimCamera::GetCoolerStatus()
{
    UpdateCooler();
    return Cooler_.Status();
}

// A length that is no finite number counts as 0, others are held to 0 .. 3600 seconds. The view is
// saved here because the mount may move before readout; TrailSteps compares the two views to find
// the smear.
void TSimCamera::StartExposure(double seconds, bool /*light*/)
{
    if (!Connected_)
        throw capture::ECameraError("Simulator is not connected");
    Exposure_.Start(Clock_.TickMs(), std::isfinite(seconds) ? std::clamp(seconds, 0.0, 3600.0) : 0.0);
    LastExposure = Exposure_.Seconds;
    ExposureStartUtc = Clock_.UtcNow();
    TrailValid_ = PointingCurrent(State_, Clock_);
    if (TrailValid_)
        StartView_ = BuildSkyView();
}

void TSimCamera::AbortExposure()
{
    Exposure_.Abort();
}

// Asks the exposure with the current tick. DoReadImage passes no time and goes by the Ready flag
// alone.
bool TSimCamera::ImageReady()
{
    return Exposure_.IsReady(Clock_.TickMs());
}

capture::TCameraState TSimCamera::ExposureState()
{
    return Exposure_.Exposing ? capture::TCameraState::csExposing : capture::TCameraState::csIdle;
}

// Builds the view from the state as it is at the moment of the call. StartExposure and
// RenderSkyPath each call it, which gives the start and the end of a trail.
capture::TOrvoSkyView TSimCamera::BuildSkyView()
{
    capture::TOrvoSkyView v = capture::DefaultSkyOptics();
    double ra = State_.MountRaHours, dec = State_.MountDecDeg;
    // Precess changes ra (hours) and dec (degrees) in place, from the equinox of the clock's date
    // to J2000, the frame in which the stars are looked up.
    capture::Precess(ra, dec, capture::JulianDateFromDateTime(Clock_.UtcNow()), J2000);
    v.RaRad = ra * 15.0 * DegRad;
    v.DecRad = dec * DegRad;
    // A focal length of zero or below leaves the one from the default optics.
    if (State_.FocalMm > 0)
        v.FocalMm = State_.FocalMm;
    v.PixelUm = PixelUm_;
    v.Binning = std::max(Bin, 1);
    // Whole binned pixels, with the remainder cut off: 1921 sensor pixels at bin 2 give 960.
    v.Width = SensorWidth_ / v.Binning;
    v.Height = SensorHeight_ / v.Binning;
    // The pier flip turns the field by half a turn: 200 degrees with a flip make 380, reduced to
    // 20.
    double pa = State_.PaDeg + State_.PaOffsetDeg + (State_.PierFlip ? 180.0 : 0.0);
    v.RotationDeg = std::isfinite(pa) ? Reduce360(pa) : 0.0;
    return v;
}

// The key must equal the kind and path string that GetStarSource builds from the state, or the
// next call there replaces this source.
void TSimCamera::SetStarSourceForTest(std::unique_ptr<TSkyStarSource> source, const std::string& key)
{
    StarSource_ = std::move(source);
    StarSourceKey_ = key;
    ConeStars_.clear();
    ConeRadius_ = 0;
}

// Returns the source for the chosen kind and path, keeping it while both stay the same. A null
// result sends DoReadImage to the fallback stars, and since a null source also fails the test
// below, the next frame tries again.
TSkyStarSource* TSimCamera::GetStarSource()
{
    TStarSourceParams chosen = State_.GetStarSourceSpec();
    if (chosen.Kind == StarSourceAstap || chosen.Kind < 0 || chosen.Kind > StarSourceCdc)
        chosen.Path = State_.GetAstapPath();
    const std::string key = std::to_string(chosen.Kind) + "|" + chosen.Path;
    if (!StarSource_ || key != StarSourceKey_)
    {
        StarSource_.reset();
        ConeStars_.clear();
        // Radius 0 marks the cone as empty, so UpdateStarCone must query the new source before its
        // stars are drawn.
        ConeRadius_ = 0;
        StarSourceKey_ = key;
        StarSource_ = CreateStarSource(chosen.Kind, chosen.Path);
    }
    return StarSource_.get();
}

// Uses the gain model's figures first and replaces them by those of the sensor analysis file if it
// loads. It reads the cooler temperature as it stands, so UpdateCooler has to run before.
capture::TOrvoSensor TSimCamera::BuildSensorSettings()
{
    capture::TOrvoSensor s = capture::DefaultSensor();
    const capture::TOrvoGainModel model = capture::DefaultGainModel();
    capture::TSensorOperatingPoint point;
    capture::GainOperatingPoint(point, model, Gain);
    s.EPerAdu = point.EPerAdu;
    s.ReadNoiseE = point.ReadNoiseE;
    s.FullWellE = point.FullWellE;
    s.OffsetAdu = Offset * 10.0;
    if (const std::string ptc = State_.PtcFile(); !ptc.empty())
    {
        std::string error;
        // A failed load may have touched point, but s was filled earlier and keeps the gain
        // model's values.
        if (capture::LoadSensorAnalysis(ptc, point, error, Gain))
        {
            s.EPerAdu = point.EPerAdu;
            s.ReadNoiseE = point.ReadNoiseE;
            s.FullWellE = point.FullWellE;
        }
    }
    s.AdcBits = std::clamp(State_.Bits.load(), 8, 16);
    s.TemperatureC = Cooler_.SensorTemp;
    s.DarkRate = 0.5;
    s.DarkRefC = 20.0;
    s.DarkDoublingC = 6.0;
    // NaN and infinities become the default, negative values become 0.
    const auto finite = [](double v, double def) { return std::isfinite(v) ? std::max(v, 0.0) : def; };
    s.HotFraction = std::min(finite(State_.HotFraction, 0.0002), 1.0);
    s.CosmicRate = finite(State_.CosmicRate, 0.02);
    s.GlowRate = finite(State_.AmpGlow, 0.0);
    s.PixelUm = PixelUm_;
    s.Serial = 290;
    s.SensorWidth = SensorWidth_;
    s.SensorHeight = SensorHeight_;
    return s;
}

// Rebuilds the factor map when the frame geometry, vignetting or dust count changes. The
// vignetting enters the key with three decimals, so 0.3001 and 0.3004 share one map.
void TSimCamera::UpdateFlatMap(int32_t w, int32_t h)
{
    const int32_t b = std::max(Bin, 1);
    const double vignette = std::isfinite(State_.Vignette.load()) ? std::clamp(State_.Vignette.load(), 0.0, 1.0) : 0.0;
    const int32_t dust = std::clamp(State_.DustCount.load(), 0, 1000);
    const std::string key = platform::Format("%d %d %d %d %d %.3f %d", {w, h, b, StartX, StartY, vignette, dust});
    if (key == FlatKey_)
        return;
    ++FlatBuilds_;
    FlatMap_.assign(size_t(w) * size_t(h), 1.0f);
    capture::TOrvoSkyFlat flat;
    flat.Vignetting = vignette;
    flat.DustCount = dust;
    flat.DustSize = 25;
    flat.DustDepth = 0.04;
    flat.DustSeed = 4242;
    // The flat belongs to the sensor, so each frame pixel is sampled at the centre of the sensor
    // pixels it covers: with bin 2, StartX 10 and i = 3 that is 26.5, midway between 26 and 27.
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i)
            FlatMap_[size_t(j) * size_t(w) + size_t(i)] = static_cast<float>(capture::FlatFactor(
                flat, SensorWidth_, SensorHeight_, (StartX + i) * b + (b - 1) / 2.0, (StartY + j) * b + (b - 1) / 2.0));
    FlatKey_ = key;
}

// Calls the begin hook when both hooks are set and no phase is open, so that a begin has its
// matching end and nested calls count once. The flag is set before the hook, so a hook that raises
// still leaves a phase for RenderEnd to close.
void TSimCamera::RenderBegin()
{
    if (OnRenderBegin && OnRenderEnd && !InRender_)
    {
        InRender_ = true;
        OnRenderBegin();
    }
}

// Does nothing when no phase is open, which lets DoReadImage call it after the phases have closed
// themselves. The flag falls before the hook runs, so the hook is not called twice for one phase.
void TSimCamera::RenderEnd()
{
    if (InRender_)
    {
        InRender_ = false;
        OnRenderEnd();
    }
}

// Fills e with sky, dark current and Gaussian stars, in electrons and without noise; DoReadImage
// adds the noise afterwards.
void TSimCamera::RenderFallback(int32_t w, int32_t h, std::vector<float>& e, double t)
{
    const int32_t b = std::max(Bin, 1);
    // Half an electron per second at 20 degrees, doubling every 6 degrees: at -10 it is 0.5 / 32,
    // about 0.016.
    const double darkRate = 0.5 * std::pow(2.0, (Cooler_.SensorTemp - 20.0) / 6.0);
    const double jitter = 1.4 + 0.6 * Uniform();
    const double blur = BoundedBlur(State_.FocusBlurPx());
    // Independent blurs add as squares. The division by b turns sensor pixels into frame pixels.
    const double sigma = std::sqrt(jitter * jitter + blur * blur) / b;
    std::fill(e.begin(), e.end(), static_cast<float>((20.0 + darkRate) * t * b * b));
    for (const TSimStar& s : FallbackStars_)
    {
        // Both random offsets are drawn before the frame test, so a star outside the sub-frame
        // uses up as many draws as one inside.
        const double px = (s.X + DriftX_ + (Uniform() - 0.5) * jitter) / b - StartX;
        const double py = (s.Y + DriftY_ + (Uniform() - 0.5) * jitter) / b - StartY;
        if (px < -10 || px > w + 10 || py < -10 || py > h + 10)
            continue;
        // Peak of a Gaussian whose sum over the plane is Flux * t, so a wider blur lowers the peak
        // and keeps the star's light.
        const double a = s.Flux * t / (2.0 * sigma * sigma * Pi);
        const int32_t i0 = PixelBound(std::floor(px - 4 * sigma - 1), 0, w - 1);
        const int32_t i1 = PixelBound(std::ceil(px + 4 * sigma + 1), 0, w - 1);
        const int32_t j0 = PixelBound(std::floor(py - 4 * sigma - 1), 0, h - 1);
        const int32_t j1 = PixelBound(std::ceil(py + 4 * sigma + 1), 0, h - 1);
        for (int32_t j = j0; j <= j1; ++j)
            for (int32_t i = i0; i <= i1; ++i)
            {
                double weight = 1.0;
                if (IsColor_)
                {
                    // The colour follows the place on the sensor and not in the frame, so StartX
                    // and StartY count: 0 is red, 3 is blue, 1 and 2 are green. With StartX 1 and
                    // StartY 0 the first frame pixel is green.
                    const int32_t phase = ((i + StartX) & 1) + 2 * ((j + StartY) & 1);
                    weight = phase == 0 ? s.R : phase == 3 ? s.B : s.G;
                }
                const double r2 = (i - px) * (i - px) + (j - py) * (j - py);
                e[size_t(j) * size_t(w) + size_t(i)] +=
                    static_cast<float>(a * weight * std::exp(-r2 / (2 * sigma * sigma)));
            }
    }
}

namespace
{

// 13. The views a trailing exposure is summed over: the start view moved towards the end view in `n` steps.
std::vector<capture::TOrvoSkyView> TrailSubViews(const capture::TOrvoSkyView& view,
                                                 const capture::TOrvoSkyView& start, int32_t n)
{
    std::vector<capture::TOrvoSkyView> subViews;
    if (n == 1)
        subViews.push_back(view);
    else
        for (int32_t k = 0; k < n; ++k)
        {
            // The middle of each step: four steps lie at 0.125, 0.375, 0.625 and 0.875 of the way,
            // which keeps the trail centred between both views.
            const double s = (k + 0.5) / n;
            capture::TOrvoSkyView sub = view;
            sub.RaRad = start.RaRad + s * WrapAngle(view.RaRad - start.RaRad);
            sub.DecRad = start.DecRad + s * (view.DecRad - start.DecRad);
            sub.RotationDeg = start.RotationDeg + s * (view.RotationDeg - start.RotationDeg);
            subViews.push_back(sub);
        }
    return subViews;
}

// 16. Moffat stars. Each pixel sums its stars in list order; the rows are shared out in bands (each band draws
// every star's rows inside it), so the sums are the same on any number of threads.
void DrawMoffatStars(std::vector<float>& e, int32_t w, int32_t h, const std::vector<TSimStar>& list,
                     const TMoffatFrame& m)
{
    const double jitterX = m.JitterX, jitterY = m.JitterY, t = m.T, norm = m.Norm, alpha2 = m.Alpha2,
                 rmax = m.RMax;
    const int32_t b = m.Bin, StartX = m.StartX, StartY = m.StartY;
    const bool colour = m.Colour;
    struct TDrawn
    {
        double Px, Py, A, R, G, B;
        int32_t I0, I1, J0, J1;
    };
    std::vector<TDrawn> drawn;
    drawn.reserve(list.size());
    for (const TSimStar& s : list)
    {
        const double px = (s.X + jitterX) / b - StartX;
        const double py = (s.Y + jitterY) / b - StartY;
        if (px < -10 || px > w + 10 || py < -10 || py > h + 10)
            continue;
        const double a = s.Flux * t * norm;
        // The strongest colour channel decides whether and how far a star is drawn. The negated
        // test below also drops a star whose peak is NaN.
        const double peak = a * std::max({1.0, s.R, s.G, s.B});
        if (!(peak > 0.01))
            continue;
        // Solves the profile for the distance where it falls to 0.01 electrons, plus a pixel,
        // capped at rmax. With a peak of 100 and alpha2 = 4 this is sqrt(4 * 5.91) + 1, about 5.9
        // pixels, so faint stars cost few pixels.
        const double radius =
            std::min(rmax, std::sqrt(alpha2 * std::max(0.0, std::pow(peak / 0.01, 1.0 / MoffatBeta) - 1.0)) + 1.0);
        drawn.push_back({px, py, a, s.R, s.G, s.B, PixelBound(std::floor(px - radius), 0, w - 1),
                         PixelBound(std::ceil(px + radius), 0, w - 1), PixelBound(std::floor(py - radius), 0, h - 1),
                         PixelBound(std::ceil(py + radius), 0, h - 1)});
    }
    // Rows r0 .. r1, both included. Bands do not overlap and drawn is only read here, so no two
    // threads write the same pixel.
    const auto drawRows = [&](int64_t r0, int64_t r1)
    {
        for (const TDrawn& s : drawn)
        {
            const int32_t j0 = std::max(s.J0, int32_t(r0)), j1 = std::min(s.J1, int32_t(r1));
            for (int32_t j = j0; j <= j1; ++j)
                for (int32_t i = s.I0; i <= s.I1; ++i)
                {
                    double weight = 1.0;
                    if (colour)
                    {
                        const int32_t ph = ((i + StartX) & 1) + 2 * ((j + StartY) & 1);
                        weight = ph == 0 ? s.R : ph == 3 ? s.B : s.G;
                    }
                    const double r2 = (i - s.Px) * (i - s.Px) + (j - s.Py) * (j - s.Py);
                    e[size_t(j) * size_t(w) + size_t(i)] +=
                        static_cast<float>(s.A * weight * std::pow(1.0 + r2 / alpha2, -MoffatBeta));
                }
        }
    };
    // Threads are used for at least 65536 pixels and 16 stars. A band has 8 rows or more: 1080
    // rows on 8 threads give 33.
    const int32_t bands = int64_t(w) * h >= 65536 && drawn.size() >= 16 ? platform::ProcessorCountIn(1, 8) : 1;
    if (bands <= 1)
        drawRows(0, h - 1);
    else
        platform::ParallelChunks(0, h - 1, std::max<int64_t>(8, h / (int64_t(bands) * 4)), bands, drawRows);
}

// 17. Deep-sky objects, bodies and satellites, drawn into a buffer of the whole view and added to the sub-frame.
void AddWholeViewObjects(std::vector<float>& e, int32_t w, int32_t h, const capture::TOrvoSkyView& view,
                         const capture::TOrvoSkyRender& extras, const capture::TOrvoDsos& dsos,
                         const capture::TOrvoBodyPositions& bodies, const capture::TOrvoSkyTrails& satellites,
                         int32_t StartX, int32_t StartY)
{
    // Leaves before the buffer of the whole view is allocated, which would be costly on a large
    // sensor.
    if (dsos.empty() && bodies.empty() && satellites.empty())
        return;
    capture::TSingleArray whole(size_t(view.Width) * size_t(view.Height), 0.0f);
    int32_t drawn = 0;
    if (!dsos.empty())
        drawn += capture::RenderDsos(view, extras, dsos, whole);
    if (!bodies.empty())
        drawn += capture::RenderBodies(view, extras, bodies, whole);
    for (const capture::TOrvoSkyTrail& trail : satellites)
    {
        capture::DrawTrail(whole, view.Width, view.Height, trail);
        ++drawn;
    }
    if (drawn > 0)
        for (int32_t j = 0; j < h; ++j)
            for (int32_t i = 0; i < w; ++i)
            {
                const int32_t x = StartX + i, y = StartY + j;
                // A sub-frame may reach past the view's right or lower edge; those pixels get
                // nothing added.
                if (x < view.Width && y < view.Height)
                    e[size_t(j) * size_t(w) + size_t(i)] += whole[size_t(y) * size_t(view.Width) + size_t(x)];
            }
}

} // namespace

// 6. The catalogue cone around the view, queried again when the view leaves it or the magnitude limit changes.
void TSimCamera::UpdateStarCone(TSkyStarSource& source, const capture::TOrvoSkyView& view, double fieldRadius,
                                double magLimit)
{
    // The cone has a margin of a quarter field radius: for a radius of 1 degree it covers 1.3, and
    // the view may wander 0.25 before a new query. A radius of 0 forces one.
    if (ConeRadius_ < 1.05 * fieldRadius || magLimit != ConeMagLimit_ ||
        capture::SkyAngularDistance(ConeRa_, ConeDec_, view.RaRad, view.DecRad) > ConeRadius_ - 1.05 * fieldRadius)
    {
        ConeRadius_ = 1.3 * fieldRadius;
        ConeRa_ = view.RaRad;
        ConeDec_ = view.DecRad;
        ConeMagLimit_ = magLimit;
        TRenderPhase phase([this] { RenderBegin(); }, [this] { RenderEnd(); });
        ConeStars_.clear();
        ++ConeQueries_;
        source.QueryStars(ConeStars_, ConeRa_, ConeDec_, ConeRadius_, ConeMagLimit_);
        // An incomplete answer is still drawn in this frame, but radius 0 makes the next frame ask
        // again.
        if (!source.Complete())
            ConeRadius_ = 0;
    }
}

// 13. The steps of a trail: how far the view moved since the exposure's start.
int32_t TSimCamera::TrailSteps(const capture::TOrvoSkyView& view) const
{
    int32_t n = 1;
    if (TrailValid_ && StartView_.Binning == view.Binning && StartView_.Width == view.Width)
    {
        double px = 0, py = 0;
        if (capture::SkyToPixel(StartView_, view.RaRad, view.DecRad, px, py))
        {
            // The shift is the distance of the present centre from the middle of the start view; a
            // rotation adds the path of a corner, half the diagonal times the angle.
            const double smear = std::hypot(px - (view.Width - 1) / 2.0, py - (view.Height - 1) / 2.0) +
                                 std::fabs(view.RotationDeg - StartView_.RotationDeg) * DegRad *
                                     std::hypot(view.Width, view.Height) * 0.5;
            // Two steps per pixel of smear, at most 64: a smear of 3.2 gives 7. A huge or NaN
            // smear fails the test and leaves one step, which also keeps the integer conversion in
            // range.
            if (smear < 100000)
                n = std::clamp(int32_t(std::ceil(2.0 * smear)), 1, 64);
        }
    }
    return n;
}

// 18. Flat field and the sensor model; the electrons become the frame's ADU.
void TSimCamera::FinishSensorFrame(const capture::TOrvoSensor& sensor, int32_t w, int32_t h, std::vector<float>& e,
                                   double t, capture::TQVFrame& frame)
{
    const int32_t b = std::max(Bin, 1);
    // The flat dims light, so it is applied to the electrons before the sensor model works on
    // them. The map must match e in size.
    UpdateFlatMap(w, h);
    ForPixels(e.size(),
              [&](size_t lo, size_t hi)
              {
                  for (size_t k = lo; k < hi; ++k)
                      e[k] *= FlatMap_[k];
              });
    ++FrameCounter_;
    // Mixes the frame count with the clock; the lowest bit is set so that the seed is not zero.
    const uint32_t seed = (uint32_t(FrameCounter_) ^ uint32_t(Clock_.TickMs() & 2147483647u)) | 1u;
    // The electrons become the ADU in place: no second frame-sized buffer on large sensors.
    capture::SimulateSensorFrameInPlace(sensor, capture::MakeSensorFrame(w, h, b, StartX, StartY), e, seed,
                                        SensorCache_, t);
    ForPixels(std::min(e.size(), size_t(w) * size_t(h)),
              [&](size_t lo, size_t hi)
              {
                  for (size_t k = lo; k < hi; ++k)
                      frame.Pixels[k] = static_cast<uint16_t>(std::clamp(e[k], 0.0f, 65535.0f));
              });
}

// Computes the settings in order, then draws background, stars and extended objects into e before
// the sensor model runs. The hooks may fire twice per frame: around a catalogue query, and from
// the trail to the end.
void TSimCamera::RenderSkyPath(TSkyStarSource& source, int32_t w, int32_t h, std::vector<float>& e, double t,
                               capture::TQVFrame& frame)
{
    const int32_t b = std::max(Bin, 1);
    // 6. The view and the catalogue cone.
    const capture::TOrvoSkyView view = BuildSkyView();
    LastView_ = view;
    const double fieldRadius = capture::FieldRadius(view);
    // A NaN limit would differ from itself in UpdateStarCone and cause a query for every frame, so
    // it is replaced here.
    const double magLimit = std::isfinite(State_.MagLimit.load()) ? State_.MagLimit.load() : 18.0;
    UpdateStarCone(source, view, fieldRadius, magLimit);
    // 8. Photometry.
    capture::TOrvoSkyPhot phot = capture::DefaultSkyPhot();
    // Without an aperture the telescope counts as f/7: 700 mm of focal length give 100 mm.
    phot.ApertureMm = State_.ApertureMm > 0 ? State_.ApertureMm.load() : view.FocalMm / 7.0;
    const int32_t filter = State_.FilterIndex();
    phot.Band = filter >= 1 && filter <= 4 ? capture::TOrvoBand(filter) : capture::TOrvoBand::obL;
    // 9. Time and sky.
    const double jd = capture::JulianDateFromDateTime(Clock_.UtcNow());
    const double lat = State_.SiteLatDeg, lon = State_.SiteLonDeg;
    capture::TOrvoSkyCond cond = capture::DefaultSkyCond();
    if (State_.RealSunMoon)
        capture::ComputeSkyCond(cond, jd, lat, lon, view.RaRad, view.DecRad, State_.Sqm, State_.Extinction);
    else
    {
        cond.Sqm = State_.Sqm;
        cond.Extinction = State_.Extinction;
        // The altitude is needed even with a fixed sky, because the airmass and so the seeing
        // follow from it.
        cond.TargetAlt = capture::BodyAltitude(view.RaRad, view.DecRad, jd, lat, lon);
    }
    // 10. Scale and seeing.
    const double scale = capture::PlateScaleArcsec(view) / b;
    const double skyRate = capture::SkyElectronRate(phot, cond, scale);
    const double airmass = capture::Airmass(cond.TargetAlt);
    const double seeing = capture::SeeingAtAirmass(State_.SeeingArcsec, airmass, 550.0);
    double fwhm = seeing / scale;
    const double tilt = capture::TipTiltRms(seeing, phot.ApertureMm, 550.0) / scale;
    // The share of image motion left after averaging over the exposure: 1 up to 0.05 s, 0.5 at 0.2
    // s, 0.1 at 5 s.
    const double f = std::min(1.0, std::sqrt(0.05 / std::max(t, 0.001)));
    // In a short exposure the motion shows as a shift of the whole frame, so its part is taken out
    // of the star width; 2.3548 turns a deviation into a full width. The floor of 0.6 of the width
    // keeps the root real.
    if (t < 1.0)
        fwhm = std::sqrt(std::max(fwhm * fwhm - std::pow(tilt * 2.3548 * f, 2), std::pow(0.6 * fwhm, 2)));
    const double jitterX = tilt * f * Gauss();
    const double jitterY = tilt * f * Gauss();
    LastJitterX_ = jitterX;
    LastJitterY_ = jitterY;
    const double blur = BoundedBlur(State_.FocusBlurPx());
    // Focus blur is added as squares in sensor pixels, and dividing by b makes fwhm a width in
    // frame pixels from here on.
    fwhm = std::sqrt(fwhm * fwhm + std::pow(2.3548 * blur, 2)) / b;
    // 11. Moffat profile.
    const double alpha = capture::MoffatAlpha(fwhm, MoffatBeta);
    const double alpha2 = alpha * alpha;
    // Makes the profile sum to 1 over the plane, so that rate * t * norm is a star's peak in
    // electrons.
    const double norm = (MoffatBeta - 1.0) / (Pi * alpha2);
    const double rmax = 5.0 * fwhm + 1.0;
    // 12. Extras and the sensor.
    capture::TOrvoSkyRender extras;
    capture::DefaultSkyRender(extras);
    extras.ExposureS = t;
    extras.SeeingArcsec = fwhm * capture::PlateScaleArcsec(view);
    extras.PsfMode = capture::TOrvoSkyPsfMode::opGauss;
    extras.Phot = phot;
    extras.Cond = cond;
    extras.UsePhotometry = true;
    capture::TOrvoDsos dsos;
    if (State_.ShowDso)
        capture::DsosInCone(dsos, *GetDsoCatalog(), view.RaRad, view.DecRad, fieldRadius);
    capture::TOrvoBodyPositions bodies;
    if (State_.ShowBodies)
        bodies = capture::AllBodyPositions(jd, lat, lon);
    capture::TOrvoSkyTrails satellites;
    if (State_.SatRate > 0 && std::isfinite(State_.SatRate.load()))
        capture::MakeSatelliteTrails(satellites, view, extras, uint32_t(Uniform() * 2147483646.0), State_.SatRate);
    const capture::TOrvoSensor sensor = BuildSensorSettings();

    TRenderPhase phase([this] { RenderBegin(); }, [this] { RenderEnd(); });
    // 13. Trail.
    const int32_t n = TrailSteps(view);
    LastTrailSteps_ = n;
    const std::vector<capture::TOrvoSkyView> subViews = TrailSubViews(view, StartView_, n);
    // 14. Render list, in sensor pixels.
    std::vector<TSimStar> list;
    for (const TOrvoDbStar& star : ConeStars_)
    {
        if (!std::isfinite(star.Mag) || !std::isfinite(star.RaRad) || !std::isfinite(star.DecRad))
            continue;
        const double colour = std::isfinite(star.Colour) ? star.Colour : 0.6;
        // The light is divided among the steps, so a trail holds as much as a point: 100 electrons
        // per second in 4 steps make 25 each.
        const double rate = capture::StarElectronRate(phot, cond, star.Mag, colour) / n;
        double r = 1, g = 1, bl = 1;
        capture::ColourFactorsRGB(colour, r, g, bl);
        for (const capture::TOrvoSkyView& sub : subViews)
        {
            double u = 0, v = 0;
            // The margin of 20 pixels keeps stars just outside whose light may reach in. Positions
            // are stored times b, because DrawMoffatStars adds the jitter in sensor pixels before
            // dividing again.
            if (capture::SkyToPixel(sub, star.RaRad, star.DecRad, u, v) && u >= -20 && u <= view.Width + 20 &&
                v >= -20 && v <= view.Height + 20)
                list.push_back({u * b, v * b, rate, r, g, bl});
        }
    }
    frame.ExtraCards = SubFrameWcsCards(view, State_.SeeingArcsec, StartX, StartY);
    // 15. Background.
    const auto background = static_cast<float>(skyRate * t * b * b);
    ForPixels(e.size(), [&](size_t lo, size_t hi) { std::fill(e.begin() + lo, e.begin() + hi, background); });
    DrawMoffatStars(e, w, h, list, {jitterX, jitterY, t, norm, alpha2, rmax, b, StartX, StartY, IsColor_});
    AddWholeViewObjects(e, w, h, view, extras, dsos, bodies, satellites, StartX, StartY);
    FinishSensorFrame(sensor, w, h, e, t, frame);
}

// Delivers one frame per exposure: Ready is cleared at once, so a second read raises until another
// exposure is ready.
void TSimCamera::DoReadImage(capture::TQVFrame& frame)
{
    // 1.
    if (!Exposure_.Ready)
        throw capture::ECameraError("Frame is not ready");
    Exposure_.Ready = false;
    const int32_t w = std::max(1, NumX), h = std::max(1, NumY);
    const int32_t b = std::max(Bin, 1);
    const double t = Exposure_.Seconds;
    // A reused frame may carry the sky coordinates of an earlier one, which would be wrong for
    // fallback stars.
    frame.ExtraCards.clear();
    frame.SetSize(w, h, 1);
    // The electron image, kept from frame to frame (no new pages for every frame of a large sensor).
    std::vector<float>& e = Electrons_;
    e.resize(size_t(w) * size_t(h));
    ForPixels(e.size(), [&](size_t lo, size_t hi) { std::fill(e.begin() + lo, e.begin() + hi, 0.0f); });
    // 2.
    const double gainFactor = std::pow(10.0, Gain / 200.0);
    // Both paths take their dark current from the sensor temperature, so the cooler is brought up
    // to now before rendering.
    UpdateCooler();
    const double readNoise = capture::SensorReadNoiseAdu(capture::DefaultGainModel(), Gain);
    const double bias = Offset * 10.0;
    // 3.
    DriftX_ = std::clamp(DriftX_ + (Uniform() - 0.5) * 0.6, -40.0, 40.0);
    DriftY_ = std::clamp(DriftY_ + (Uniform() - 0.5) * 0.6, -40.0, 40.0);
    // 5.
    TSkyStarSource* source = PointingCurrent(State_, Clock_) ? GetStarSource() : nullptr;
    LastFromSky_ = source != nullptr;
    try
    {
        if (source)
            RenderSkyPath(*source, w, h, e, t, frame);
        else
        {
            LastTrailSteps_ = 1;
            RenderFallback(w, h, e, t);
            for (size_t k = 0; k < e.size(); ++k)
            {
                // After Disconnect the table is empty, and a frame still ready is then read
                // without noise.
                const double noise = NoiseTable_.empty() ? 0.0 : NoiseTable_[size_t(NoiseIndex_)];
                if (++NoiseIndex_ > NoiseSamples - 1)
                    NoiseIndex_ = int32_t(Uniform() * 1024);
                const double value =
                    bias + (e[k] + std::sqrt(std::max<double>(e[k], 0.0) + readNoise * readNoise) * noise) * gainFactor;
                frame.Pixels[k] = static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
            }
        }
    }
    catch (...)
    {
        // Closes a phase whose begin hook raised; the others have already closed themselves.
        RenderEnd();
        throw;
    }
    RenderEnd();
    // 19.
    frame.MaxValue = 65535;
    frame.SensorType = Info.SensorType;
    frame.BayerOffsetX = frame.BayerOffsetY = 0;
    frame.BinX = frame.BinY = b;
    frame.StartX = StartX;
    frame.StartY = StartY;
    frame.Exposure = t;
    frame.Gain = Gain;
    frame.Offset = Offset;
    // The start of the exposure, whereas the drawn view and sky are those at readout.
    frame.DateObs = ExposureStartUtc;
}

} // namespace skysim
