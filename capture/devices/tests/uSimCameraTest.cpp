// The camera simulator on a hand-stepped clock: the fixed star field, the exposure cycle, binning,
// gain, offset and saturation, the cooler, the mosaic phase of a region of interest, star shape
// and flux against a Gaussian fit in scipy, the noise model, and the focusing-mask spikes.

#include "capture/devices/uSimCamera.h"

#include "capture/sky/core/OrvoSkySensor.h"
#include "platform/classlib/FloatText.h"
#include "platform/os/Files.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

namespace
{

using namespace capture;

constexpr double kPi = 3.14159265358979323846;

// The simulator's settings are global variables, so they are reset on both sides of each test to
// keep a mask or defocus from leaking into the next one. The clock is declared before the camera
// because the camera is constructed from it.
class SimCamera : public ::testing::Test
{
protected:
    TManualSimClock clock;
    TSimCamera cam{false, clock};

    void SetUp() override
    {
        ResetSimCameraVariables();
        cam.Connect();
    }
    void TearDown() override { ResetSimCameraVariables(); }

    // Runs a whole exposure without waiting. The time is rounded up to whole milliseconds, so a
    // fractional exposure has surely ended when it is polled. A failed ASSERT leaves this helper
    // but not the calling test, which then goes on with the frame it had.
    void Expose(TQVFrame& frame, double seconds)
    {
        cam.StartExposure(seconds, true);
        clock.Advance(uint64_t(std::ceil(seconds * 1000)));
        ASSERT_TRUE(cam.ImageReady());
        cam.ReadImage(frame);
    }
};

// Works on a copy, because nth_element reorders its input. With an even count it returns the upper
// of the two middle values. The median serves as the sky level, since stars cover few of the
// pixels and hardly move it.
double Median(const TQVFrame& f)
{
    std::vector<uint16_t> v(f.Pixels.begin(), f.Pixels.begin() + std::ptrdiff_t(f.SampleCount()));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Coordinates count from the frame's own corner, not the sensor's, and are not checked against the
// frame size.
double Pixel(const TQVFrame& f, int32_t x, int32_t y)
{
    return f.Pixels[size_t(y) * size_t(f.Width) + size_t(x)];
}

// Pixels farther than `margin` unbinned pixels from every star of the field.
std::vector<bool> StarFree(const TSimCamera& cam, const TQVFrame& f, double margin)
{
    std::vector<bool> free(f.SampleCount(), true);
    const int32_t b = f.BinX;
    for (const TSimStar& s : cam.StarField())
    {
        // Star positions are in unbinned sensor pixels, so they are divided by the binning and
        // then shifted by the frame origin. At bin 2 with a margin of 60, a star at X 500 blocks
        // 30 pixels on each side of column 250. The blocked area is a square.
        const int32_t r = int32_t(std::ceil(margin / b));
        const int32_t sx = int32_t(s.X / b) - f.StartX, sy = int32_t(s.Y / b) - f.StartY;
        for (int32_t y = std::max(sy - r, 0); y <= std::min(sy + r, f.Height - 1); ++y)
            for (int32_t x = std::max(sx - r, 0); x <= std::min(sx + r, f.Width - 1); ++x)
                free[size_t(y) * size_t(f.Width) + size_t(x)] = false;
    }
    return free;
}

// The variance is the mean of the squares minus the square of the mean, divided by n rather than n
// - 1, which makes no difference for this many pixels. At least one pixel must be selected.
void MeanAndVariance(const TQVFrame& f, const std::vector<bool>& use, double& mean, double& variance)
{
    double sum = 0, sum2 = 0;
    size_t n = 0;
    for (size_t k = 0; k < f.SampleCount(); ++k)
        if (use[k])
        {
            sum += f.Pixels[k];
            sum2 += double(f.Pixels[k]) * f.Pixels[k];
            ++n;
        }
    mean = sum / double(n);
    variance = sum2 / double(n) - mean * mean;
}

TEST_F(SimCamera, DescriptionAndConnectState)
{
    TSimCamera colour(true, clock);
    EXPECT_EQ(colour.Description(), "Simulator (color)");
    EXPECT_EQ(cam.Description(), "Simulator (mono)");
    EXPECT_FALSE(colour.Connected());
    EXPECT_THROW(colour.StartExposure(1, true), ECameraError);
    colour.Connect();
    EXPECT_EQ(colour.Info.SensorType, TSensorType::stRGGB);
    EXPECT_EQ(cam.Info.SensorType, TSensorType::stMono);
    EXPECT_EQ(cam.Info.Name, "OrvoCapture Simulator");
    EXPECT_EQ(cam.Info.Description, "Built-in camera simulator");
    EXPECT_EQ(cam.Info.CameraXSize, 1936);
    EXPECT_EQ(cam.Info.CameraYSize, 1096);
    EXPECT_EQ(cam.Caps.GainMax, 400);
    EXPECT_EQ(cam.Caps.MaxBinX, 4);
    EXPECT_EQ(cam.Caps.ReadoutModes, (std::vector<std::string>{"Normal", "Fast"}));
    EXPECT_EQ(cam.Gain, 100);
    EXPECT_EQ(cam.Offset, 20);
    EXPECT_EQ(cam.NumX, 1936);
    EXPECT_EQ(cam.NumY, 1096);
    // Out-of-range requests are limited, not refused: 999 becomes the maximum 400, -5 becomes 0,
    // and mode 7 becomes 1, the last of the two modes.
    cam.SetGain(999);
    cam.SetOffset(-5);
    cam.SetReadoutMode(7);
    EXPECT_EQ(cam.Gain, 400);
    EXPECT_EQ(cam.Offset, 0);
    EXPECT_EQ(cam.ReadoutMode, 1);
}

TEST_F(SimCamera, EveryConnectionShowsTheSameField)
{
    // This has to be a copy, because Disconnect empties the camera's own list.
    const std::vector<TSimStar> first = cam.StarField();
    ASSERT_EQ(first.size(), 400u);
    TQVFrame frame;
    Expose(frame, 0.1); // draws from the generator between the two connections
    cam.Disconnect();
    EXPECT_TRUE(cam.StarField().empty());
    cam.Connect();
    const std::vector<TSimStar>& second = cam.StarField();
    ASSERT_EQ(second.size(), 400u);
    for (size_t k = 0; k < first.size(); ++k)
    {
        // Exact equality is intended: the same field must be generated again, not a similar one.
        EXPECT_EQ(first[k].X, second[k].X);
        EXPECT_EQ(first[k].Y, second[k].Y);
        EXPECT_EQ(first[k].Flux, second[k].Flux);
    }
    // The field covers the sensor and the flux range.
    for (const TSimStar& s : first)
    {
        EXPECT_TRUE(s.X >= 0 && s.X < 1936 && s.Y >= 0 && s.Y < 1096);
        // The upper limit is 300 * 10^3.2, about 475,000, so the brightest stars can be some 1600
        // times brighter than the faintest.
        EXPECT_TRUE(s.Flux >= 300 && s.Flux < 300 * std::pow(10.0, 3.2));
        // Red and blue trade against each other: a star with a red factor of 1.1 has a blue factor
        // of 0.7.
        EXPECT_NEAR(s.FactorR + s.FactorB, 1.8, 1e-12);
    }
}

TEST_F(SimCamera, ExposureCycle)
{
    TQVFrame frame;
    EXPECT_EQ(cam.ExposureState(), TCameraState::csIdle);
    EXPECT_THROW(cam.ReadImage(frame), ECameraError);
    cam.StartExposure(2.0, false);
    EXPECT_EQ(cam.ExposureState(), TCameraState::csExposing);
    // One millisecond short of the two seconds the frame is not ready; the single millisecond
    // added below completes it.
    clock.Advance(1999);
    EXPECT_FALSE(cam.ImageReady());
    try
    {
        cam.ReadImage(frame);
        FAIL() << "read before the exposure ended";
    }
    catch (const ECameraError& e)
    {
        EXPECT_STREQ(e.what(), "Frame is not ready");
    }
    clock.Advance(1);
    EXPECT_TRUE(cam.ImageReady());
    EXPECT_EQ(cam.ExposureState(), TCameraState::csIdle);
    cam.ReadImage(frame);
    EXPECT_EQ(frame.Exposure, 2.0);
    // DateObs is the start of the exposure, in days. The clock now stands at its end, so two
    // seconds are taken off. The tolerance of 1e-9 days is about 0.09 ms.
    EXPECT_NEAR(frame.DateObs, clock.Utc - 2.0 / 86400, 1e-9);
    // Reading uses the frame up, so a second read fails like one without an exposure.
    EXPECT_FALSE(cam.ImageReady());
    EXPECT_THROW(cam.ReadImage(frame), ECameraError);

    // Abort, and a restart during a running exposure.
    cam.StartExposure(1.0, true);
    // The full second has passed but nobody has polled yet. The abort must still discard the
    // exposure instead of letting it turn ready afterwards.
    clock.Advance(1000);
    cam.AbortExposure();
    EXPECT_FALSE(cam.ImageReady());
    EXPECT_EQ(cam.ExposureState(), TCameraState::csIdle);
    cam.StartExposure(1.0, true);
    clock.Advance(800);
    // The restart drops the 800 ms already run. After another 800 ms the clock has moved 1600 ms,
    // but the new exposure still lacks 200.
    cam.StartExposure(1.0, true);
    clock.Advance(800);
    EXPECT_FALSE(cam.ImageReady());
    clock.Advance(200);
    EXPECT_TRUE(cam.ImageReady());

    // A frame that became ready is not read after the disconnection.
    cam.Disconnect();
    try
    {
        cam.ReadImage(frame);
        FAIL() << "read after Disconnect";
    }
    catch (const ECameraError& e)
    {
        EXPECT_STREQ(e.what(), "Simulator is not connected");
    }
}

TEST_F(SimCamera, BinningTwoHasFourTimesTheBackground)
{
    // Gain 0 means a factor of 1, so ADU can be compared directly with electrons.
    cam.SetGain(0);
    TQVFrame one, two;
    Expose(one, 10);
    // The dark current is 0.5 electrons per second at 20 degrees and doubles every 6 degrees, so
    // it is 0.25 at 14. It is worked out after each exposure from the temperature at that moment.
    const double dark1 = 0.5 * std::pow(2.0, (cam.Temperature() - 20) / 6);
    cam.SetBinning(2);
    Expose(two, 10);
    const double dark2 = 0.5 * std::pow(2.0, (cam.Temperature() - 20) / 6);
    EXPECT_EQ(two.Width, 968);
    EXPECT_EQ(two.Height, 548);
    EXPECT_EQ(two.BinX, 2);
    double mean1, var1, mean2, var2;
    MeanAndVariance(one, StarFree(cam, one, 60), mean1, var1);
    MeanAndVariance(two, StarFree(cam, two, 60), mean2, var2);
    // The bias is 10 ADU per offset step, 200 at the default offset of 20. At 20 degrees the ten
    // seconds then leave (20 + 0.5) * 10 = 205 electrons per pixel, and 820 when four pixels are
    // added up.
    const double bg1 = mean1 - 200, bg2 = mean2 - 200;
    EXPECT_NEAR(bg1, (20 + dark1) * 10, 0.5);
    EXPECT_NEAR(bg2, 4 * (20 + dark2) * 10, 1.0);
}

TEST_F(SimCamera, GainOffsetAndSaturation)
{
    TQVFrame frame;
    struct TCase
    {
        int32_t Gain, Offset;
        double Signal, Bias; // electrons' factor and bias in ADU
    };
    cam.SetGain(0);
    cam.SetOffset(0);
    Expose(frame, 20);
    const double base = Median(frame);
    // The signal grows by 10^(gain / 200): gain 200 gives a factor of 10 and gain 100 gives 3.16.
    // The offset adds 10 ADU per step whatever the gain, so 5 adds 50.
    for (const TCase& c : {TCase{200, 0, 10, 0}, TCase{0, 20, 1, 200}, TCase{100, 5, std::sqrt(10.0), 50}})
    {
        cam.SetGain(c.Gain);
        cam.SetOffset(c.Offset);
        Expose(frame, 20);
        EXPECT_NEAR(Median(frame) - c.Bias, base * c.Signal, base * c.Signal * 0.01) << c.Gain << " " << c.Offset;
    }
    // Gain 400 is a factor of 100. The sky of 20 electrons per second alone would reach 1,200,000
    // ADU in 600 seconds, so the values must stop at 65535 instead of wrapping round.
    cam.SetGain(400);
    Expose(frame, 600);
    size_t saturated = 0;
    for (size_t k = 0; k < frame.SampleCount(); ++k)
        saturated += frame.Pixels[k] == 65535;
    EXPECT_GT(saturated, 1000u);
}

TEST_F(SimCamera, Cooler)
{
    struct TStep
    {
        uint64_t AdvanceMs;
        double Temperature, Power;
    };
    cam.SetTargetTemperature(-20);
    cam.SetCooler(true);
    // The steps add up on one clock. Cooling runs at 0.5 degrees per second: 10 s lead from 20 to
    // 15, and 50 s more to -10. Power is the distance below 20 as a share of 35 degrees, so 100 %
    // is reached at -15 and the set point of -20 stays out of reach.
    for (const TStep& s : {TStep{0, 20, 0}, TStep{10000, 15, 100.0 * 5 / 35}, TStep{50000, -10, 100.0 * 30 / 35},
                           TStep{20000, -15, 100}, TStep{600000, -15, 100}})
    {
        clock.Advance(s.AdvanceMs);
        const TCameraStatus st = cam.GetCoolerStatus();
        EXPECT_NEAR(st.Temperature, s.Temperature, 1e-9) << s.AdvanceMs;
        EXPECT_NEAR(st.CoolerPower, s.Power, 1e-9) << s.AdvanceMs;
        EXPECT_TRUE(st.CoolerOn);
        EXPECT_EQ(st.SetPoint, -20);
    }
    cam.SetCooler(false);
    // With the cooler off the sensor warms at the same half degree per second, from -15 to -10 in
    // ten seconds.
    clock.Advance(10000);
    TCameraStatus st = cam.GetCoolerStatus();
    EXPECT_NEAR(st.Temperature, -10, 1e-9);
    EXPECT_EQ(st.CoolerPower, 0);
    // An hour is far longer than the warming needs, so 26 is the level it settles at and not a
    // value passed on the way.
    clock.Advance(3600000);
    EXPECT_NEAR(cam.GetCoolerStatus().Temperature, 26, 1e-9);
    // Warmer than 20 with the cooler on: no power; the set point is limited to -40..30.
    cam.SetCooler(true);
    cam.SetTargetTemperature(99);
    st = cam.GetCoolerStatus();
    EXPECT_EQ(st.SetPoint, 30);
    EXPECT_EQ(st.CoolerPower, 0);
    cam.SetTargetTemperature(-99);
    EXPECT_EQ(cam.GetCoolerStatus().SetPoint, -40);
}

// Sums of the background-free signal of one star's window by mosaic phase of the absolute
// sensor position: [0] red, [1] green on red rows, [3] blue.
void PhaseSums(const TQVFrame& f, double sx, double sy, double bg, double sums[4])
{
    // The window is 17 by 17 pixels around a star given in frame coordinates, and it must lie
    // wholly inside the frame. The phase comes from the sensor position, so with StartX 101 the
    // frame column 2 is sensor column 103, which is odd. Index 2 collects the green of the blue
    // rows.
    std::fill(sums, sums + 4, 0.0);
    for (int32_t y = int32_t(sy) - 8; y <= int32_t(sy) + 8; ++y)
        for (int32_t x = int32_t(sx) - 8; x <= int32_t(sx) + 8; ++x)
        {
            const int32_t p = ((f.StartX + x) & 1) + 2 * ((f.StartY + y) & 1);
            sums[p] += Pixel(f, x, y) - bg;
        }
}

TEST_F(SimCamera, OddRoiOriginKeepsTheSensorMosaic)
{
    TSimCamera colour(true, clock);
    colour.Connect();
    colour.SetGain(0);
    // A bright, strongly coloured star with no neighbour nearby.
    const auto& stars = colour.StarField();
    const TSimStar* best = nullptr;
    for (const TSimStar& s : stars)
    {
        // The edge limits leave room for the 61-pixel region around the star. The flux limits keep
        // it well above the noise yet below saturation in one second.
        if (s.Flux < 20000 || s.Flux > 200000 || s.X < 100 || s.X > 1800 || s.Y < 100 || s.Y > 1000)
            continue;
        bool alone = true;
        // The &o == &s test keeps the star from ruling itself out at distance 0.
        for (const TSimStar& o : stars)
            alone = alone && (&o == &s || std::hypot(o.X - s.X, o.Y - s.Y) > 40);
        if (alone && (!best || std::fabs(s.FactorR - s.FactorB) > std::fabs(best->FactorR - best->FactorB)))
            best = &s;
    }
    ASSERT_NE(best, nullptr);
    // The colours must differ clearly, or a wrong mosaic could pass the 10 % tolerance. Factors of
    // 1.05 and 0.75 give a red to blue ratio of 1.4, and exchanged they would give 0.71.
    ASSERT_GT(std::fabs(best->FactorR - best->FactorB), 0.3);
    // Neighbouring origins, so one is odd and one is even. A mosaic counted from the region's
    // corner instead of the sensor's would fail for the odd one.
    for (int32_t startX : {int32_t(best->X) - 31, int32_t(best->X) - 30})
    {
        colour.SetFrame(startX, int32_t(best->Y) - 30, 61, 61);
        colour.StartExposure(1, true);
        clock.Advance(1000);
        ASSERT_TRUE(colour.ImageReady());
        TQVFrame f;
        colour.ReadImage(f);
        EXPECT_EQ(f.StartX, startX);
        double sums[4];
        PhaseSums(f, best->X - f.StartX, best->Y - f.StartY, Median(f), sums);
        EXPECT_NEAR(sums[0] / sums[3], best->FactorR / best->FactorB, 0.1 * best->FactorR / best->FactorB)
            << "StartX " << startX;
        EXPECT_NEAR(sums[1] / sums[3], best->FactorG / best->FactorB, 0.1 * best->FactorG / best->FactorB);
    }
}

// Writes a frame as a 16-bit FITS image (BZERO 32768), as the capture writers store it.
std::string WriteFits(const orvo::testing::TTempDir& dir, const TQVFrame& f)
{
    // Builds one 80-character FITS card: the keyword padded to 8, the "= " mark, and the value
    // right-aligned to end in column 30, as the fixed format requires.
    auto card = [](const std::string& key, const std::string& value)
    {
        std::string c = key;
        c.resize(8, ' ');
        c += "= ";
        c += std::string(20 - std::min<size_t>(value.size(), 20), ' ') + value;
        c.resize(80, ' ');
        return c;
    };
    std::string header = card("SIMPLE", "T") + card("BITPIX", "16") + card("NAXIS", "2") +
                         card("NAXIS1", std::to_string(f.Width)) + card("NAXIS2", std::to_string(f.Height)) +
                         card("BZERO", "32768") + card("BSCALE", "1");
    header += "END";
    // FITS files consist of 2880-byte blocks. The header is filled up with spaces and the data
    // below with zeros; the sum rounds up, so a length already on a block boundary stays as it is.
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');
    std::string data;
    data.reserve(f.SampleCount() * 2 + 2880);
    for (size_t k = 0; k < f.SampleCount(); ++k)
    {
        // Flipping the top bit subtracts 32768 in two's complement, which BZERO adds back on
        // reading. A pixel of 200 is stored as 0x80C8, that is -32568. FITS wants the high byte
        // first.
        const uint16_t v = uint16_t(f.Pixels[k] ^ 0x8000);
        data += char(v >> 8);
        data += char(v & 0xff);
    }
    data.resize((data.size() + 2879) / 2880 * 2880, '\0');
    const std::string file = dir / "frame.fits";
    EXPECT_TRUE(platform::WriteWholeFile(file, header + data));
    return file;
}

struct TStarFit
{
    double SigmaX = 0, SigmaY = 0, Electrons = 0;
};

// Runs the Python fit on the written file and takes its result from the last line of output, so
// earlier lines such as warnings do no harm. If no numbers come back, the fields stay 0 and the
// caller's comparisons fail.
TStarFit FitStar(const std::string& file, double x, double y, int32_t half, double g)
{
    const auto run = orvo::testing::RunTool(
        {orvo::testing::Python(), orvo::testing::SourcePath("capture/devices/tests/fit_sim_star.py"), file,
         platform::FloatToStr(x), platform::FloatToStr(y), std::to_string(half), platform::FloatToStr(g)},
        {}, 60000);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    TStarFit fit;
    // The search starts before the last character, so the newline that ends the output is not
    // taken for the start of the last line.
    const size_t line = run.Output.find_last_of('\n', run.Output.size() - 2);
    std::istringstream in(run.Output.substr(line == std::string::npos ? 0 : line + 1));
    in >> fit.SigmaX >> fit.SigmaY >> fit.Electrons;
    return fit;
}

// The brightest star whose defocused image stays on the frame without a neighbour.
const TSimStar& IsolatedBrightStar(const TSimCamera& cam, double clearance)
{
    // A neighbour within the clearance is accepted if it has less than 1/200 of the star's flux.
    // The result refers into the camera's own list, so it is not to be used after Disconnect.
    const TSimStar* best = nullptr;
    for (const TSimStar& s : cam.StarField())
    {
        if (s.X < clearance || s.X > 1936 - clearance || s.Y < clearance || s.Y > 1096 - clearance)
            continue;
        bool alone = true;
        for (const TSimStar& o : cam.StarField())
            alone = alone && (&o == &s || std::hypot(o.X - s.X, o.Y - s.Y) > clearance || o.Flux < s.Flux / 200);
        if (alone && (!best || s.Flux > best->Flux))
            best = &s;
    }
    EXPECT_NE(best, nullptr);
    return *best;
}

TEST_F(SimCamera, DefocusedStarMatchesAGaussianFit)
{
    orvo::testing::TTempDir dir;
    cam.SetGain(0);
    // Defocus widens the star in quadrature: a sigma of 1.7 pixels and a defocus of 10 give
    // sqrt(2.89 + 100), about 10.14.
    SimDefocus = 10.0;
    const TSimStar& star = IsolatedBrightStar(cam, 70);
    for (int32_t bin : {1, 2})
    {
        cam.SetBinning(bin);
        // A peak near 20,000 electrons.
        const double sigma1 = std::sqrt(1.7 * 1.7 + 100);
        // A Gaussian's peak is its total divided by 2 * pi * sigma^2, solved here for the exposure
        // time. Unbinned, the peak needs about 12.9 million electrons in the star, or 32 s at a
        // flux of 400,000. At bin 2 each pixel gathers four, so a quarter of the time does. This
        // keeps the core clear of 65535.
        const double seconds = 20000 * kPi * 2 * sigma1 * sigma1 / (bin * bin) / star.Flux;
        TQVFrame f;
        Expose(f, seconds);
        const TStarFit fit = FitStar(WriteFits(dir, f), star.X / bin, star.Y / bin, 60 / bin, 1.0);
        // The width of an undefocused star may lie between 1.4 and 2.0 pixels, which after the
        // defocus leaves only 10.10 to 10.20. Binning divides the widths.
        const double lo = std::sqrt(1.4 * 1.4 + 100) / bin, hi = std::sqrt(2.0 * 2.0 + 100) / bin;
        for (double s : {fit.SigmaX, fit.SigmaY})
        {
            // The factor 2.3548 turns a sigma into a full width at half maximum; it stands on both
            // sides and does not change the outcome.
            EXPECT_GE(2.3548 * s, 2.3548 * lo * 0.98) << "bin " << bin;
            EXPECT_LE(2.3548 * s, 2.3548 * hi * 1.02) << "bin " << bin;
        }
        // The star's total does not depend on the binning, because binning adds pixels up.
        EXPECT_NEAR(fit.Electrons, star.Flux * seconds, 0.02 * star.Flux * seconds) << "bin " << bin;
    }
}

TEST_F(SimCamera, FlatRegionNoiseFollowsTheModel)
{
    for (int32_t gain : {0, 100, 250})
    {
        cam.SetGain(gain);
        TQVFrame f;
        Expose(f, 30);
        double mean, variance;
        MeanAndVariance(f, StarFree(cam, f, 60), mean, variance);
        const double g = std::pow(10.0, gain / 200.0);
        const double rn = SensorReadNoiseAdu(DefaultGainModel(), gain);
        // The mean is taken back to electrons by removing the bias and then the gain. At 20
        // degrees, 30 seconds should give (20 + 0.5) * 30 = 615.
        const double s = (mean - 200) / g;
        const double dark = 0.5 * std::pow(2.0, (cam.Temperature() - 20) / 6);
        EXPECT_NEAR(s, (20 + dark) * 30, 0.01 * (20 + dark) * 30) << gain;
        // The rounding to whole ADU adds 1/12.
        EXPECT_NEAR(std::sqrt(variance - 1.0 / 12), g * std::sqrt(s + rn * rn), 0.05 * g * std::sqrt(s + rn * rn))
            << gain;
    }
}

// The mask star's centre: the centroid of its core.
void CoreCentre(const TQVFrame& f, double bg, double& cx, double& cy)
{
    // The search stays in a box around the sensor's middle, where the mask star stands, so a
    // bright field star elsewhere is not taken. The centroid over 11 by 11 pixels then gives a
    // fraction of a pixel: signals of 100 at column 960 and 300 at 961 put the centre at 960.75.
    int32_t px = 0, py = 0;
    for (int32_t y = 400; y < 700; ++y)
        for (int32_t x = 800; x < 1100; ++x)
            if (Pixel(f, x, y) > Pixel(f, px, py))
                px = x, py = y;
    double sum = 0, sx = 0, sy = 0;
    for (int32_t y = py - 5; y <= py + 5; ++y)
        for (int32_t x = px - 5; x <= px + 5; ++x)
        {
            const double v = Pixel(f, x, y) - bg;
            sum += v;
            sx += v * x;
            sy += v * y;
        }
    cx = sx / sum;
    cy = sy / sum;
}

// The perpendicular offset of the ridge of the spike at `degrees` through (cx, cy), fitted over
// its length: iterated centroids across the ridge in 10-pixel pieces from 60 to 300 pixels on
// both sides of the star, and their median, so that a field star on the ridge does not count.
double RidgeOffset(const TQVFrame& f, double bg, double cx, double cy, double degrees)
{
    const double t = degrees * kPi / 180;
    const double c = std::cos(t), s = std::sin(t);
    constexpr int kPieces = 48; // 24 on each side
    std::vector<double> offset(kPieces, 0.0);
    // Each round keeps the pixels within 5 of the piece's last offset. Starting from 0, a ridge at
    // -3 is at first cut off on one side and its centroid pulled towards 0; recentring the window
    // removes that error.
    for (int iteration = 0; iteration < 4; ++iteration)
    {
        std::vector<double> sum(kPieces, 0.0), moment(kPieces, 0.0);
        for (int32_t y = std::max(int32_t(cy) - 310, 0); y <= std::min(int32_t(cy) + 310, f.Height - 1); ++y)
            for (int32_t x = std::max(int32_t(cx) - 310, 0); x <= std::min(int32_t(cx) + 310, f.Width - 1); ++x)
            {
                const double dx = x - cx, dy = y - cy;
                const double along = dx * c + dy * s;
                const double u = std::fabs(along);
                if (u < 60 || u >= 300)
                    continue;
                // Pieces 0 to 23 lie on the positive side and 24 to 47 opposite: 75 pixels along
                // the spike is piece 1, and -75 is piece 25.
                const int piece = int((u - 60) / 10) + (along < 0 ? kPieces / 2 : 0);
                // The distance across the spike is signed, so the direction of the shift is
                // measured as well. At 0 degrees it is simply dy.
                const double p = -dx * s + dy * c;
                if (std::fabs(p - offset[size_t(piece)]) > 5)
                    continue;
                const double v = Pixel(f, x, y) - bg;
                sum[size_t(piece)] += v;
                moment[size_t(piece)] += v * p;
            }
        for (size_t k = 0; k < size_t(kPieces); ++k)
            offset[k] = moment[k] / sum[k];
    }
    std::nth_element(offset.begin(), offset.begin() + kPieces / 2, offset.end());
    return offset[kPieces / 2];
}

TEST_F(SimCamera, BahtinovSpikeFollowsTheFocusOffset)
{
    cam.SetGain(0);
    SimMask = 1;
    for (double focus : {0.0, 1.0, -2.0})
    {
        SimFocusOffset = focus;
        TQVFrame f;
        Expose(f, 0.05);
        const double bg = Median(f);
        double cx, cy;
        CoreCentre(f, bg, cx, cy);
        // The middle spike moves 1.5 pixels per unit of focus offset and keeps the sign, so -2
        // gives -3 pixels.
        EXPECT_NEAR(RidgeOffset(f, bg, cx, cy, 35), 1.5 * focus, 0.1) << focus;
        // The outer lines stay on the star.
        EXPECT_NEAR(RidgeOffset(f, bg, cx, cy, 15), 0, 0.1) << focus;
        EXPECT_NEAR(RidgeOffset(f, bg, cx, cy, 55), 0, 0.1) << focus;
    }
}

TEST_F(SimCamera, TriBahtinovGroupsCarryTheirCollimationError)
{
    cam.SetGain(0);
    SimMask = 2;
    SimFocusOffset = 0.5;
    TQVFrame f;
    Expose(f, 0.05);
    const double bg = Median(f);
    double cx, cy;
    CoreCentre(f, bg, cx, cy);
    for (int k = 0; k < 3; ++k)
    {
        // The three errors are about 0.69, 0 and -0.69 pixels and add up to zero. On top comes the
        // shift by focus, 1.5 * 0.5 = 0.75, so the groups are expected at 1.44, 0.75 and 0.06.
        const double error = 0.8 * std::cos((120.0 * k - 30) * kPi / 180);
        EXPECT_NEAR(RidgeOffset(f, bg, cx, cy, 120.0 * k + 25), 0.75 + error, 0.1) << "group " << k;
        EXPECT_NEAR(RidgeOffset(f, bg, cx, cy, 120.0 * k + 10), 0, 0.1) << "group " << k;
    }
}

TEST_F(SimCamera, OddSettingsStayInsideTheFrame)
{
    struct TCase
    {
        int32_t Bin, X, Y, W, H, Mask;
        double Defocus;
    };
    TQVFrame f;
    for (const TCase& c :
         {TCase{1, 0, 0, 1, 1, 1, 0}, TCase{4, 483, 273, 1, 1, 2, 3}, TCase{3, 1, 1, 5000, 5000, 2, 0},
          TCase{2, -7, 9999, 3, 2, 1, 40}, TCase{1, 967, 547, 3, 3, 2, 1e9}, TCase{7, 0, 0, 0, 0, 0, 0}})
    {
        // The fields are written directly, past the setters and their limits, so the exposure
        // itself has to bring them into range.
        cam.Bin = c.Bin;
        cam.StartX = c.X;
        cam.StartY = c.Y;
        cam.NumX = c.W;
        cam.NumY = c.H;
        SimMask = c.Mask;
        SimDefocus = c.Defocus;
        Expose(f, 0.5);
        const int32_t bin = std::clamp(c.Bin, 1, 4);
        EXPECT_EQ(f.BinX, bin);
        // At bin 3 the sensor is 645 by 365 pixels, which is what a request for 5000 gets. A size
        // of 0 becomes 1, and bin 7 is handled as 4.
        EXPECT_EQ(f.Width, std::clamp(c.W, 1, 1936 / bin));
        EXPECT_EQ(f.Height, std::clamp(c.H, 1, 1096 / bin));
        // The origin gives way to the size: a start row of 9999 at bin 2 with 2 rows must end at
        // 546 or less, as there are 548.
        EXPECT_LE(f.StartX + f.Width, 1936 / bin);
        EXPECT_LE(f.StartY + f.Height, 1096 / bin);
        EXPECT_GE(f.StartX, 0);
        EXPECT_GE(f.StartY, 0);
    }
}

} // namespace
