// The simulator's camera on a virtual clock: connect, the exposure cycle and its refusals, the
// cooler, gain and offset clamps, the fallback field (the same after every connect, bounded
// drift), the sky path against the projection of the view (stars where they belong after the
// frame's common shift), the cone cache, trails, the render callbacks and the frame metadata.

#include "skysim/engine/uSimCamera.h"

#include "capture/sky/core/OrvoSkyPhot.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/os/Parallel.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>

namespace
{

using namespace skysim;
namespace ot = orvo::testing;
using capture::TCameraState;
constexpr double Pi = std::numbers::pi;

// Imports "ra,dec,mag,colour" rows (degrees) into an own star file and makes it the star source.
void UseStarList(TSimSkyState& state, const std::string& csvFile, const std::string& starFile)
{
    TSkyImportSpec spec;
    spec.RaCol = 1;
    spec.DecCol = 2;
    spec.MagCol = 3;
    spec.ColourCol = 4;
    int32_t imported = 0, skipped = 0;
    std::string error;
    ASSERT_TRUE(ImportTextCatalog(csvFile, starFile, spec, imported, skipped, error)) << error;
    state.SetStarSource(StarSourceOrvo, starFile);
}

struct SkySimCamera : ::testing::Test
{
    capture::TManualSimClock Clock;
    TSimSkyState State;
    TSimCamera Camera{false, Clock, State};
    capture::TQVFrame Frame;

    void SetUp() override
    {
        State.SensorWidth = 192;
        State.SensorHeight = 128;
        State.FocalMm = 400;
        State.PixelUm = 3.0;
        State.ShowDso = false;
        State.ShowBodies = false;
        State.SatRate = 0;
        State.HotFraction = 0;
        State.CosmicRate = 0;
    }
    void Expose(double seconds)
    {
        Camera.StartExposure(seconds, true);
        Clock.Advance(uint64_t(seconds * 1000) + 1);
        ASSERT_TRUE(Camera.ImageReady());
        Camera.ReadImage(Frame);
    }
};

TEST_F(SkySimCamera, ConnectDescribesTheCamera)
{
    EXPECT_EQ(Camera.Description(), "Simulator (mono)");
    EXPECT_EQ(TSimCamera(true, Clock, State).Description(), "Simulator (color)");
    Camera.Connect();
    EXPECT_TRUE(Camera.Connected());
    EXPECT_EQ(Camera.Info.Name, "OrvoCapture Simulator");
    EXPECT_EQ(Camera.Info.SensorName, "SIM-IMX290");
    EXPECT_EQ(Camera.Info.InterfaceVersion, 4);
    EXPECT_EQ(Camera.Info.CameraXSize, 192);
    EXPECT_EQ(Camera.Info.CameraYSize, 128);
    EXPECT_EQ(Camera.Info.PixelSizeX, 3.0);
    EXPECT_EQ(Camera.Info.SensorType, capture::TSensorType::stMono);
    EXPECT_EQ(Camera.Info.FullWellCapacity, 15000);
    EXPECT_EQ(Camera.Caps.MaxBinX, 4);
    EXPECT_EQ(Camera.Caps.ExposureMax, 600);
    EXPECT_EQ(Camera.Caps.GainMax, 400);
    EXPECT_EQ(Camera.Caps.OffsetMax, 200);
    EXPECT_EQ(Camera.Caps.ReadoutModes, (std::vector<std::string>{"Normal", "Fast"}));
    EXPECT_EQ(Camera.Gain, 100);
    EXPECT_EQ(Camera.Offset, 20);
    EXPECT_EQ(Camera.NumX, 192);
    EXPECT_EQ(Camera.FallbackStars().size(), 400u);
    // Sizes from the shared state are clamped.
    State.SensorWidth = 5;
    State.PixelUm = 99;
    Camera.Connect();
    EXPECT_EQ(Camera.Info.CameraXSize, 64);
    EXPECT_EQ(Camera.Info.PixelSizeX, 30);

    Camera.SetGain(999);
    EXPECT_EQ(Camera.Gain, 400);
    Camera.SetGain(-5);
    EXPECT_EQ(Camera.Gain, 0);
    Camera.SetOffset(500);
    EXPECT_EQ(Camera.Offset, 200);
    Camera.SetReadoutMode(7);
    EXPECT_EQ(Camera.ReadoutMode, 1);
}

TEST_F(SkySimCamera, ExposureCycle)
{
    try
    {
        Camera.StartExposure(1, true);
        ADD_FAILURE();
    }
    catch (const capture::ECameraError& e)
    {
        EXPECT_STREQ(e.what(), "Simulator is not connected");
    }
    Camera.Connect();
    EXPECT_EQ(Camera.ExposureState(), TCameraState::csIdle);
    Camera.StartExposure(0, true);
    EXPECT_TRUE(Camera.ImageReady()); // ready at once
    Camera.ReadImage(Frame);
    try
    {
        Camera.ReadImage(Frame);
        ADD_FAILURE();
    }
    catch (const capture::ECameraError& e)
    {
        EXPECT_STREQ(e.what(), "Frame is not ready");
    }
    Camera.StartExposure(2.0, true);
    EXPECT_EQ(Camera.ExposureState(), TCameraState::csExposing);
    Clock.Advance(1999);
    EXPECT_FALSE(Camera.ImageReady());
    Clock.Advance(1);
    EXPECT_TRUE(Camera.ImageReady());
    EXPECT_EQ(Camera.ExposureState(), TCameraState::csIdle);
    Camera.AbortExposure();
    EXPECT_FALSE(Camera.ImageReady());
    EXPECT_THROW(Camera.ReadImage(Frame), capture::ECameraError);
    // Durations that are no number or too long are bounded.
    Camera.StartExposure(std::nan(""), true);
    EXPECT_TRUE(Camera.ImageReady());
    Camera.ReadImage(Frame);
}

TEST_F(SkySimCamera, Cooler)
{
    Camera.Connect();
    Camera.SetTargetTemperature(-30);
    Camera.SetCooler(true);
    Clock.Advance(10000);
    EXPECT_NEAR(Camera.GetCoolerStatus().Temperature, 15.0, 1e-9); // 0.5 degrees per second
    Clock.Advance(100000);
    auto s = Camera.GetCoolerStatus();
    EXPECT_EQ(s.Temperature, -15.0); // the floor
    EXPECT_EQ(s.CoolerPower, 100.0);
    EXPECT_EQ(s.SetPoint, -30.0);
    Camera.SetTargetTemperature(5);
    Clock.Advance(100000);
    s = Camera.GetCoolerStatus();
    EXPECT_EQ(s.Temperature, 5.0);
    EXPECT_NEAR(s.CoolerPower, 15.0 / 35.0 * 100.0, 1e-9);
    Camera.SetCooler(false);
    Clock.Advance(4000);
    s = Camera.GetCoolerStatus();
    EXPECT_EQ(s.Temperature, 7.0);
    EXPECT_EQ(s.CoolerPower, 0.0);
    Clock.Advance(100000);
    EXPECT_EQ(Camera.GetCoolerStatus().Temperature, 26.0);
    Camera.SetTargetTemperature(-99);
    EXPECT_EQ(Camera.GetCoolerStatus().SetPoint, -40.0);
}

TEST_F(SkySimCamera, FallbackFieldRepeatsAndStaysNear)
{
    Camera.Connect();
    Expose(1);
    EXPECT_FALSE(Camera.LastFrameFromSky());
    const std::vector<uint16_t> first(Frame.Pixels.begin(), Frame.Pixels.begin() + Frame.SampleCount());
    const auto stars = Camera.FallbackStars();
    Camera.Connect();
    Expose(1);
    EXPECT_EQ(std::vector<uint16_t>(Frame.Pixels.begin(), Frame.Pixels.begin() + Frame.SampleCount()), first);
    EXPECT_EQ(Camera.FallbackStars()[17].X, stars[17].X);
    double most = 0;
    for (int k = 0; k < 600; ++k)
    {
        Camera.StartExposure(0, true);
        Camera.ImageReady();
        Camera.ReadImage(Frame);
        most = std::max({most, std::fabs(Camera.DriftX()), std::fabs(Camera.DriftY())});
    }
    EXPECT_LE(most, 40.0);
    EXPECT_GT(most, 0.5);
}

TEST_F(SkySimCamera, MetadataAndBinning)
{
    Camera.Connect();
    Camera.SetBinning(2);
    Camera.SetFrame(3, 5, 20, 10);
    Camera.SetGain(150);
    Expose(1.5);
    EXPECT_EQ(Frame.Width, 20);
    EXPECT_EQ(Frame.Height, 10);
    EXPECT_EQ(Frame.BinX, 2);
    EXPECT_EQ(Frame.StartX, 3);
    EXPECT_EQ(Frame.StartY, 5);
    EXPECT_EQ(Frame.Exposure, 1.5);
    EXPECT_EQ(Frame.Gain, 150);
    EXPECT_EQ(Frame.Offset, 20);
    EXPECT_EQ(Frame.MaxValue, 65535);
    EXPECT_DOUBLE_EQ(Frame.DateObs, Camera.ExposureStartUtc);
    // Every binning and a 1 x 1 corner.
    for (int32_t b = 1; b <= 4; ++b)
    {
        Camera.SetBinning(b);
        Camera.SetFrame(Camera.NumX - 1, Camera.NumY - 1, 1, 1);
        Expose(0.1);
        EXPECT_EQ(Frame.SampleCount(), 1u);
    }
}

// A sky with stars at known pixels: an own star file made around the view where the mount points.
struct SkySimCameraSky : SkySimCamera
{
    ot::TTempDir Temp;
    TSimMount Mount{Clock, State};
    std::vector<std::pair<double, double>> Pixels = {{40.5, 30.25}, {120.0, 64.0}, {150.75, 100.5}, {70.2, 95.9}};

    // Hour angle and declination, so that the target stands high above the site.
    void PointMount(double haHours, double dec)
    {
        const double raHours = capture::NormHours(SimLocalSiderealTime(Clock) - haHours);
        Mount.Connect();
        Mount.Unpark();
        Mount.SetTracking(true);
        Mount.SlewTo(raHours, dec);
        for (int k = 0; k < 60 && Mount.ReadStatus().Slewing; ++k)
            Clock.Advance(1000);
        Mount.ReadStatus();
    }
    void MakeStars()
    {
        Camera.Connect();
        const capture::TOrvoSkyView view = Camera.BuildSkyView();
        std::string csv;
        for (const auto& [x, y] : Pixels)
        {
            double ra = 0, dec = 0;
            capture::PixelToSky(view, x, y, ra, dec);
            char line[128];
            std::snprintf(line, sizeof line, "%.10f,%.10f,10.0,0.6\n", ra * 180 / Pi, dec * 180 / Pi);
            csv += line;
        }
        ot::WriteTextFile(Temp / "s.csv", csv);
        UseStarList(State, Temp / "s.csv", Temp / "s.orvostars");
    }
};

TEST_F(SkySimCameraSky, StarsWhereTheViewProjectsThem)
{
    PointMount(0.0, 45.0);
    MakeStars();
    Expose(2);
    ASSERT_TRUE(Camera.LastFrameFromSky());
    EXPECT_EQ(Camera.ConeQueries(), 1);
    EXPECT_NE(Frame.ExtraCards.find("CTYPE1  = 'RA---TAN'"), std::string::npos);
    // The background level: the median of the frame lies far below the star peaks.
    for (const auto& [x, y] : Pixels)
    {
        // Centroid in a 9 x 9 box above the local background.
        const double ex = x + Camera.LastJitterX(), ey = y + Camera.LastJitterY();
        const int32_t cx = int32_t(std::lround(ex)), cy = int32_t(std::lround(ey));
        double bg = 0;
        int32_t nbg = 0;
        for (int32_t j = cy - 8; j <= cy + 8; ++j)
            for (int32_t i = cx - 8; i <= cx + 8; ++i)
                if ((std::abs(i - cx) > 6 || std::abs(j - cy) > 6) && i >= 0 && j >= 0 && i < Frame.Width &&
                    j < Frame.Height)
                {
                    bg += Frame.Pixels[size_t(j * Frame.Width + i)];
                    ++nbg;
                }
        bg /= nbg;
        double sx = 0, sy = 0, s = 0;
        for (int32_t j = cy - 4; j <= cy + 4; ++j)
            for (int32_t i = cx - 4; i <= cx + 4; ++i)
            {
                const double v = Frame.Pixels[size_t(j * Frame.Width + i)] - bg;
                sx += v * i;
                sy += v * j;
                s += v;
            }
        ASSERT_GT(s, 1000.0) << x << " " << y;
        EXPECT_NEAR(sx / s, ex, 0.15) << x << " " << y;
        EXPECT_NEAR(sy / s, ey, 0.15) << x << " " << y;
    }
    // The cone stays cached while the view keeps inside its margin; a new limit queries again.
    Expose(1);
    EXPECT_EQ(Camera.ConeQueries(), 1);
    State.MagLimit = 12;
    Expose(1);
    EXPECT_EQ(Camera.ConeQueries(), 2);
    EXPECT_EQ(Camera.FlatBuilds(), 1);
    State.Vignette = 0.3;
    Expose(1);
    EXPECT_EQ(Camera.FlatBuilds(), 2);
}

// A sky frame is the same whatever number of threads share the stars and the sensor model, and
// the same as when the camera was first written (its bits summed).
TEST_F(SkySimCameraSky, FramesAreTheSameOnAnyNumberOfThreads)
{
    State.SensorWidth = 384;
    State.SensorHeight = 256;
    Pixels.clear();
    for (int32_t k = 0; k < 60; ++k)
        Pixels.emplace_back(10 + (k * 37) % 364 + 0.3, 8 + (k * 53) % 240 + 0.6);
    PointMount(-1.0, 50.0);
    MakeStars();
    const uint64_t tick = Clock.Tick;
    const platform::TDateTime utc = Clock.Utc;
    uint64_t got[2] = {0, 0};
    for (const int32_t threads : {1, 8})
    {
        platform::SetProcessorCount(threads);
        Clock.Tick = tick;
        Clock.Utc = utc;
        TSimCamera camera(false, Clock, State);
        camera.Connect();
        camera.StartExposure(2.0, true);
        Clock.Advance(2001);
        ASSERT_TRUE(camera.ImageReady());
        camera.ReadImage(Frame);
        ASSERT_TRUE(camera.LastFrameFromSky());
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < Frame.SampleCount(); ++i)
            h = (h ^ Frame.Pixels[i]) * 1099511628211ull;
        got[threads == 8] = h;
    }
    platform::SetProcessorCount(0);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0], 2199402009373775132ull);
}

TEST_F(SkySimCameraSky, TrailsAndTheFallbackWhenThePointingGoes)
{
    PointMount(0.0, 45.0);
    MakeStars();
    Camera.StartExposure(5, true);
    const auto at = Mount.ReadStatus();
    Mount.SlewTo(at.RightAscension, 46.0); // one degree during the exposure
    Clock.Advance(5001);
    Mount.ReadStatus();
    ASSERT_TRUE(Camera.ImageReady());
    Camera.ReadImage(Frame);
    EXPECT_EQ(Camera.LastTrailSteps(), 64);
    // A binning change during the exposure draws no trail.
    Camera.StartExposure(1, true);
    Camera.SetBinning(2);
    Mount.SlewTo(at.RightAscension, 45.0);
    Clock.Advance(1001);
    Mount.ReadStatus();
    Camera.ImageReady();
    Camera.ReadImage(Frame);
    EXPECT_EQ(Camera.LastTrailSteps(), 1);
    // A real mount's pointing older than 120 s falls back to the field.
    PublishRealPointing(State, Clock, false, false, at.RightAscension, 45.0, 50, 15);
    Clock.Advance(120001);
    Expose(1);
    EXPECT_FALSE(Camera.LastFrameFromSky());
}

// A source that raises in its query.
class TThrowingSource : public TSkyStarSource
{
public:
    bool IsReady() const override { return true; }
    int32_t QueryStars(TOrvoDbStars&, double, double, double, double) override { throw std::runtime_error("broken"); }
};

TEST_F(SkySimCameraSky, RenderCallbacksComeInPairs)
{
    PointMount(0.0, 45.0);
    MakeStars();
    int32_t begins = 0, ends = 0, depth = 0, deepest = 0;
    Camera.OnRenderBegin = [&]
    {
        ++begins;
        deepest = std::max(deepest, ++depth);
    };
    Camera.OnRenderEnd = [&]
    {
        ++ends;
        --depth;
    };
    Expose(1);
    EXPECT_EQ(begins, 2); // the cone query, then the stars and the sensor model
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(deepest, 1);
    Expose(1);
    EXPECT_EQ(begins, 3); // the cone was cached
    EXPECT_EQ(ends, 3);
    // A stage that raises still ends its phase.
    Camera.SetStarSourceForTest(std::make_unique<TThrowingSource>(),
                                std::to_string(StarSourceOrvo) + "|" + State.GetStarSourceSpec().Path);
    Camera.StartExposure(0, true);
    Camera.ImageReady();
    EXPECT_THROW(Camera.ReadImage(Frame), std::runtime_error);
    EXPECT_EQ(begins, ends);
    EXPECT_EQ(depth, 0);
    // Without both callbacks none is called.
    Camera.OnRenderEnd = nullptr;
    State.SetStarSource(StarSourceOrvo, Temp / "s.orvostars" + "x");
    Expose(1);
    EXPECT_EQ(depth, 0);
}

} // namespace

namespace
{

// Geometry and photometry against astropy and scipy (camera_oracle.py): frames written by the sky
// core's FITS writer with the view's WCS; every catalogue star at its WCS pixel within 0.1 px
// after the frame's common shift, the Moffat FWHM of the seeing, the electrons of each star.
struct TGeometryCase
{
    double paDeg;
    bool pierFlip;
    int32_t bin;
    double exposure = 2.0;
    double blurPx = 0.0; // focuser defocus, sigma in sensor pixels
};

TEST(SkySimCameraOracle, GeometryAndPhotometry)
{
    const TGeometryCase cases[] = {{0, false, 1}, {30, false, 1},        {30, true, 1},        {0, false, 2},
                                   {30, true, 2}, {0, false, 1, 0.3, 0}, {0, false, 1, 2, 1.5}};
    for (const TGeometryCase& c : cases)
    {
        ot::TTempDir temp;
        capture::TManualSimClock clock;
        TSimSkyState state;
        state.SensorWidth = 384;
        state.SensorHeight = 256;
        state.FocalMm = 800;
        state.PixelUm = 3.0;
        state.ShowDso = state.ShowBodies = false;
        state.SatRate = 0;
        state.HotFraction = 0;
        state.CosmicRate = 0;
        state.Vignette = 0;
        state.DustCount = 0;
        state.PaDeg = c.paDeg;
        if (c.blurPx > 0)
            state.SetRealFocusBlur(c.blurPx);
        const double raHours = capture::NormHours(SimLocalSiderealTime(clock));
        PublishRealPointing(state, clock, c.pierFlip, false, raHours, 48.0, 50, 15);
        TSimCamera camera(false, clock, state);
        camera.Connect();
        // Stars on a grid of the unbinned view, written as J2000 places.
        const capture::TOrvoSkyView full = camera.BuildSkyView();
        std::string csv, radec;
        for (int gy = 0; gy < 3; ++gy)
            for (int gx = 0; gx < 5; ++gx)
            {
                double ra = 0, dec = 0;
                capture::PixelToSky(full, 50 + gx * 70.3, 50 + gy * 75.7, ra, dec);
                char line[160];
                std::snprintf(line, sizeof line, "%.12f,%.12f,9.5,0.6\n", ra * 180 / Pi, dec * 180 / Pi);
                csv += line;
                std::snprintf(line, sizeof line, "%.12f %.12f\n", ra * 180 / Pi, dec * 180 / Pi);
                radec += line;
            }
        ot::WriteTextFile(temp / "s.csv", csv);
        ot::WriteTextFile(temp / "s.txt", radec);
        UseStarList(state, temp / "s.csv", temp / "s.orvostars");

        camera.SetBinning(c.bin);
        const double t = c.exposure;
        camera.StartExposure(t, true);
        clock.Advance(uint64_t(t * 1000) + 1);
        ASSERT_TRUE(camera.ImageReady());
        capture::TQVFrame frame;
        camera.ReadImage(frame);
        ASSERT_TRUE(camera.LastFrameFromSky());
        const capture::TOrvoSkyView view = camera.LastView();
        EXPECT_EQ(view.Binning, c.bin);
        capture::TSingleArray adu(frame.Pixels.begin(), frame.Pixels.begin() + frame.SampleCount());
        capture::TOrvoSkyRender render;
        capture::DefaultSkyRender(render);
        render.ExposureS = t;
        const std::string fits = temp / "f.fits";
        capture::WriteSkyFits(fits, view, render, adu, true, "Light Frame", "", "");
        const ot::TToolResult verify = ot::RunTool({"fitsverify", "-q", "-e", fits});
        EXPECT_EQ(verify.ExitCode, 0) << verify.Output;

        const ot::TToolResult r =
            ot::RunTool({ot::Python(), ot::SourcePath("skysim/engine/tests/camera_oracle.py"), fits, temp / "s.txt"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        std::istringstream in(r.Output);
        double residual = 0, shiftX = 0, shiftY = 0, fwhm = 0;
        int32_t count = 0;
        in >> residual >> count >> shiftX >> shiftY >> fwhm;
        const std::string where = "PA " + std::to_string(c.paDeg) + (c.pierFlip ? " flipped" : "") + " bin " +
                                  std::to_string(c.bin) + " t " + std::to_string(t) + " blur " +
                                  std::to_string(c.blurPx);
        EXPECT_EQ(count, 15) << where;
        EXPECT_LT(residual, 0.1) << where;
        // The common shift is the tip-tilt jitter of the frame.
        EXPECT_NEAR(shiftX, camera.LastJitterX() / c.bin, 0.1) << where;
        EXPECT_NEAR(shiftY, camera.LastJitterY() / c.bin, 0.1) << where;

        // The seeing at the target's airmass; below 1 s the tip-tilt part leaves the star (down to
        // 0.6 of the seeing); the defocus adds in quadrature; in binned pixels.
        const double jd = capture::JulianDateFromDateTime(clock.UtcNow());
        const double alt = capture::BodyAltitude(view.RaRad, view.DecRad, jd, 50, 15);
        const double scale = capture::PlateScaleArcsec(view) / c.bin;
        const double seeing = capture::SeeingAtAirmass(2.5, capture::Airmass(alt), 550);
        double want = seeing / scale;
        if (t < 1)
        {
            const double tilt = capture::TipTiltRms(seeing, 800 / 7.0, 550) / scale * std::sqrt(0.05 / t);
            want = std::sqrt(std::max(want * want - std::pow(tilt * 2.3548, 2), std::pow(0.6 * want, 2)));
            EXPECT_LT(want, seeing / scale);
        }
        want = std::sqrt(want * want + std::pow(2.3548 * c.blurPx, 2)) / c.bin;
        EXPECT_NEAR(fwhm, want, 0.05 * want) << where;

        // Electrons of each star: the sky core's star rate x exposure within 3 %.
        capture::TOrvoSkyPhot phot = capture::DefaultSkyPhot();
        phot.ApertureMm = 800 / 7.0;
        capture::TOrvoSkyCond cond = capture::DefaultSkyCond();
        cond.TargetAlt = alt;
        const double electrons = capture::StarElectronRate(phot, cond, 9.5, 0.6) * t;
        capture::TSensorOperatingPoint point;
        capture::GainOperatingPoint(point, capture::DefaultGainModel(), camera.Gain);
        double sum = 0;
        int32_t measured = 0;
        // The short exposure has too few electrons for 3 % against its noise; it checks the seeing.
        while (in >> sum)
            if (sum >= 0 && t >= 1)
            {
                EXPECT_NEAR(sum * point.EPerAdu, electrons, 0.03 * electrons) << where;
                ++measured;
            }
        EXPECT_GE(measured, t >= 1 ? 3 : 0) << where;

        // The background per pixel: sky and dark current x exposure x b^2 (median, within noise).
        std::vector<uint16_t> sorted(frame.Pixels.begin(), frame.Pixels.begin() + frame.SampleCount());
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double bg = (sorted[sorted.size() / 2] - camera.Offset * 10.0) * point.EPerAdu;
        const double sky = (capture::SkyElectronRate(phot, cond, scale) + 0.5) * t * c.bin * c.bin;
        EXPECT_NEAR(bg, sky, 0.05 * sky + 3 * point.EPerAdu) << where;
    }
}

// A sub-frame with the frame's own WCS cards (CRPIX moved by the origin), made into a FITS file
// by astropy: every catalogue star at its astropy.wcs pixel within 0.1 px after the common shift.
TEST(SkySimCameraOracle, SubFrameAgainstAstropy)
{
    ot::TTempDir temp;
    capture::TManualSimClock clock;
    TSimSkyState state;
    state.SensorWidth = 384;
    state.SensorHeight = 256;
    state.FocalMm = 800;
    state.PixelUm = 3.0;
    state.ShowDso = state.ShowBodies = false;
    state.SatRate = 0;
    state.HotFraction = 0;
    state.CosmicRate = 0;
    state.Vignette = 0;
    state.DustCount = 0;
    state.PaDeg = 30;
    const double raHours = capture::NormHours(SimLocalSiderealTime(clock));
    PublishRealPointing(state, clock, false, false, raHours, 48.0, 50, 15);
    TSimCamera camera(false, clock, state);
    camera.Connect();
    const capture::TOrvoSkyView full = camera.BuildSkyView();
    std::string csv, radec;
    for (int gy = 0; gy < 3; ++gy)
        for (int gx = 0; gx < 4; ++gx)
        {
            double ra = 0, dec = 0;
            capture::PixelToSky(full, 125 + gx * 40.3, 85 + gy * 40.7, ra, dec);
            char line[160];
            std::snprintf(line, sizeof line, "%.12f,%.12f,9.5,0.6\n", ra * 180 / Pi, dec * 180 / Pi);
            csv += line;
            std::snprintf(line, sizeof line, "%.12f %.12f\n", ra * 180 / Pi, dec * 180 / Pi);
            radec += line;
        }
    ot::WriteTextFile(temp / "s.csv", csv);
    ot::WriteTextFile(temp / "s.txt", radec);
    UseStarList(state, temp / "s.csv", temp / "s.orvostars");
    camera.StartX = 100;
    camera.StartY = 60;
    camera.NumX = 180;
    camera.NumY = 140;
    camera.StartExposure(2.0, true);
    clock.Advance(2001);
    ASSERT_TRUE(camera.ImageReady());
    capture::TQVFrame frame;
    camera.ReadImage(frame);
    ASSERT_EQ(frame.Width, 180);
    ASSERT_EQ(frame.Height, 140);
    std::string raw;
    for (size_t k = 0; k < frame.SampleCount(); ++k)
    {
        const uint16_t v = frame.Pixels[k];
        raw.push_back(char(v & 0xFF));
        raw.push_back(char(v >> 8));
    }
    ot::WriteTextFile(temp / "f.raw", raw);
    ot::WriteTextFile(temp / "f.cards", frame.ExtraCards);
    const ot::TToolResult r =
        ot::RunTool({ot::Python(), ot::SourcePath("skysim/engine/tests/subframe_oracle.py"), temp / "f.raw", "180", "140",
                     temp / "f.cards", temp / "s.txt", temp / "f.fits"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::istringstream in(r.Output);
    double residual = 0, shiftX = 0, shiftY = 0;
    int32_t count = 0;
    in >> residual >> count >> shiftX >> shiftY;
    EXPECT_EQ(count, 12);
    EXPECT_LT(residual, 0.1);
    EXPECT_NEAR(shiftX, camera.LastJitterX(), 0.1);
    EXPECT_NEAR(shiftY, camera.LastJitterY(), 0.1);
}

TEST(SkySimCameraOracle, SubFrameCardsMoveTheReferencePixel)
{
    capture::TOrvoSkyView view = capture::DefaultSkyOptics();
    view.Width = 300;
    view.Height = 200;
    const capture::TOrvoSkyWcs w = capture::MakeSkyWcs(view, true);
    const std::string cards = SubFrameWcsCards(view, 2.5, 17, 9);
    const auto value = [&](const char* key)
    {
        const size_t at = cards.find(key);
        return at == std::string::npos ? std::nan("") : std::stod(cards.substr(at + 10, 20));
    };
    EXPECT_NEAR(value("CRPIX1"), w.Crpix1 - 17, 1e-9);
    EXPECT_NEAR(value("CRPIX2"), w.Crpix2 - 9, 1e-9);
    EXPECT_EQ(cards.size() % 80, 0u);
    EXPECT_EQ(SubFrameWcsCards(view, 2.5, 0, 0), capture::BuildWcsCards(view, true, 2.5));
}

} // namespace

namespace
{

// A cone of the fixture's stars that reports itself incomplete.
class TIncompleteSource : public TSkyStarSource
{
public:
    explicit TIncompleteSource(const std::string& file) : inner_(file) {}
    bool IsReady() const override { return true; }
    int32_t QueryStars(TOrvoDbStars& stars, double ra, double dec, double r, double m) override
    {
        const int32_t n = inner_.QueryStars(stars, ra, dec, r, m);
        Complete_ = false;
        return n;
    }

private:
    TSkyOrvoSource inner_;
};

TEST_F(SkySimCameraSky, IncompleteConesAreQueriedAgain)
{
    PointMount(0.0, 45.0);
    MakeStars();
    Camera.SetStarSourceForTest(std::make_unique<TIncompleteSource>(Temp / "s.orvostars"),
                                std::to_string(StarSourceOrvo) + "|" + State.GetStarSourceSpec().Path);
    Expose(1);
    Expose(1);
    Expose(1);
    EXPECT_EQ(Camera.ConeQueries(), 3);
}

// The tip-tilt shift of the whole image shrinks with the exposure as min(1, sqrt(0.05 / t)).
TEST_F(SkySimCameraSky, JitterShrinksWithExposure)
{
    PointMount(0.0, 45.0);
    MakeStars();
    const auto rms = [&](double t)
    {
        double sum = 0;
        const int n = 150;
        for (int k = 0; k < n; ++k)
        {
            Camera.StartExposure(t, true);
            Clock.Advance(uint64_t(t * 1000) + 1);
            Camera.ImageReady();
            Camera.ReadImage(Frame);
            sum += Camera.LastJitterX() * Camera.LastJitterX() + Camera.LastJitterY() * Camera.LastJitterY();
        }
        return std::sqrt(sum / (2 * n));
    };
    const double shortRms = rms(0.01), longRms = rms(5.0);
    EXPECT_GT(shortRms, 0.0);
    EXPECT_NEAR(longRms / shortRms, 0.1, 0.02);
}

// A colour frame: the Bayer phase follows the sub-frame origin, and the pixels of a red star
// follow its colour weights.
TEST_F(SkySimCameraSky, BayerPhaseAndColourWeights)
{
    PointMount(0.0, 45.0);
    TSimCamera colour(true, Clock, State);
    colour.Connect();
    const capture::TOrvoSkyView view = colour.BuildSkyView();
    double ra = 0, dec = 0;
    capture::PixelToSky(view, 96.0, 64.0, ra, dec);
    char line[128];
    std::snprintf(line, sizeof line, "%.12f,%.12f,9.0,1.8\n", ra * 180 / Pi, dec * 180 / Pi);
    ot::WriteTextFile(Temp / "r.csv", line);
    UseStarList(State, Temp / "r.csv", Temp / "r.orvostars");
    // Defocused, so that every phase samples the star alike wherever its centre falls.
    State.SetRealFocusBlur(2.5);
    colour.SetFrame(1, 0, 190, 128);
    colour.StartExposure(2, true);
    Clock.Advance(2001);
    colour.ImageReady();
    colour.ReadImage(Frame);
    EXPECT_EQ(Frame.StartX, 1);
    EXPECT_TRUE(Frame.IsBayer());
    EXPECT_EQ(capture::BayerPatternName(Frame.BayerPhaseY(), Frame.BayerPhaseX()), "GRBG"); // starts with green
    // Each phase's background from rows far from the star, then its sum in a box around it.
    double bg[4] = {0, 0, 0, 0}, nbg[4] = {0, 0, 0, 0}, sums[4] = {0, 0, 0, 0};
    const auto phase = [&](int32_t i, int32_t j) { return ((i + Frame.StartX) & 1) + 2 * ((j + Frame.StartY) & 1); };
    for (int32_t j = 0; j < 30; ++j)
        for (int32_t i = 0; i < Frame.Width; ++i)
        {
            bg[phase(i, j)] += Frame.Pixels[size_t(j * Frame.Width + i)];
            ++nbg[phase(i, j)];
        }
    for (int32_t j = 54; j < 74; ++j)
        for (int32_t i = 85; i < 105; ++i)
            sums[phase(i, j)] += Frame.Pixels[size_t(j * Frame.Width + i)] - bg[phase(i, j)] / nbg[phase(i, j)];
    double r = 0, g = 0, b = 0;
    capture::ColourFactorsRGB(1.8f, r, g, b);
    EXPECT_NEAR(sums[0] / sums[3], r / b, 0.1 * r / b);
    EXPECT_NEAR(sums[1] / sums[2], 1.0, 0.1);
}

} // namespace

namespace
{

// The filter in the beam picks the band: 1 .. 4 are R, G, B and Ha; every other value is L.
TEST_F(SkySimCameraSky, FilterIndexPicksTheBand)
{
    PointMount(0.0, 45.0);
    MakeStars();
    const auto starSum = [&](int32_t filter)
    {
        State.SetRealFilterIndex(filter);
        Expose(10); // enough electrons in the red for 5 %
        const double x = Pixels[1].first + Camera.LastJitterX(), y = Pixels[1].second + Camera.LastJitterY();
        const int32_t cx = int32_t(std::lround(x)), cy = int32_t(std::lround(y));
        double ring = 0, box = 0;
        int32_t nring = 0;
        for (int32_t j = cy - 20; j <= cy + 20; ++j)
            for (int32_t i = cx - 20; i <= cx + 20; ++i)
            {
                const double v = Frame.Pixels[size_t(j * Frame.Width + i)];
                if (std::abs(i - cx) <= 10 && std::abs(j - cy) <= 10)
                    box += v;
                else if (std::abs(i - cx) > 14 || std::abs(j - cy) > 14)
                {
                    ring += v;
                    ++nring;
                }
            }
        return box - 441 * ring / nring;
    };
    const double l = starSum(-1), r = starSum(1), other = starSum(7);
    capture::TOrvoSkyPhot phot = capture::DefaultSkyPhot();
    capture::TOrvoSkyCond cond = capture::DefaultSkyCond();
    const double lRate = capture::StarElectronRate(phot, cond, 10.0, 0.6);
    phot.Band = capture::TOrvoBand::obR;
    const double rRate = capture::StarElectronRate(phot, cond, 10.0, 0.6);
    EXPECT_NEAR(r / l, rRate / lRate, 0.05 * rRate / lRate);
    EXPECT_NEAR(other / l, 1.0, 0.05);
}

} // namespace

namespace
{

// The camera looks where the simulated mount publishes its pointing: the mount's coordinates plus
// its fixed pointing error (of the date), precessed to J2000.
TEST_F(SkySimCameraSky, ViewIsTheMountPlusItsPointingError)
{
    PointMount(1.0, 30.0);
    Camera.Connect();
    const auto status = Mount.ReadStatus();
    const capture::TOrvoSkyView view = Camera.BuildSkyView();
    double ra = capture::NormHours(status.RightAscension + Mount.PointErrRaH());
    double dec = status.Declination + Mount.PointErrDecDeg();
    capture::Precess(ra, dec, capture::JulianDateFromDateTime(Clock.UtcNow()), 2451545.0);
    EXPECT_NEAR(view.RaRad, ra * 15 * Pi / 180, 1e-12);
    EXPECT_NEAR(view.DecRad, dec * Pi / 180, 1e-12);
    EXPECT_NEAR(Mount.PointErrRaH(), 0.004, 1e-15);
    EXPECT_EQ(view.FocalMm, 400);
    EXPECT_EQ(view.Width, 192);
    // West of the meridian the camera is turned by 180 degrees.
    EXPECT_EQ(State.PierFlip.load(), capture::HourAngle(status.RightAscension, SimLocalSiderealTime(Clock)) < 0);
    State.PaDeg = 350;
    State.PierFlip = true;
    EXPECT_NEAR(Camera.BuildSkyView().RotationDeg, 170, 1e-12);
}

} // namespace
