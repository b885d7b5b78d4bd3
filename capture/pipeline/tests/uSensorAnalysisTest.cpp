/*
 * Runs the sensor analysis engine against a simulated camera whose true gain, read noise and full
 * well are known, and compares the measured values with them. The engine asks its host for one
 * frame at a time; the host computes it inside that request and passes it to the registered sink,
 * from which a later Tick takes it. Time is a counter in the host, moved by exposures and by the
 * tests, so no test waits for a real clock. A run goes from Start through a Continue after each
 * prompt, with Ticks in between until the state leaves seRunning. The sink, the pair statistics,
 * the gain fit and the CSV text are also tested directly.
 */
#include "capture/pipeline/uSensorAnalysis.h"

#include "capture/sky/core/OrvoSkySensor.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <locale>

namespace test = orvo::testing;
using namespace capture;

namespace
{

// The main window's part, played by the simulated sensor under an even light: a frame asked for
// with SetFrameCount(1) is exposed at once (the clock moves by the exposure) and handed to the
// registered sink, as the camera worker would.
class TSimSensorHost : public TSensorHost
{
public:
    TOrvoSensor Sensor;
    TOrvoGainModel Model = DefaultGainModel();
    TOrvoSensorCache Cache;
    double FluxE = 20000; // e- per second and pixel when uncovered
    bool Covered = true;
    bool Live = false;
    // False plays a silent camera: requests are recorded, but no frame follows.
    bool Delivers = true;
    int32_t Planes = 1;
    double MinExposure = 0.0001, MaxExposure = 3600;
    int32_t Width = 256, Height = 256;
    // Milliseconds. Starts above 0 because the sink takes a StartTick of 0 for an unknown start
    // and would accept such a frame unchecked.
    uint64_t Now = 5000;
    // The last request: 1 asks for one frame and falls to 0 once it is exposed. The engine leaves
    // -1 behind when it pauses, stops or finishes.
    int32_t FrameCount = -1;
    int32_t CameraGain = 0;
    int32_t CameraGainOverride = -1; // the camera's own gain, kept by the gain -1
    double CameraExposure = 0.1;
    TFrameSink* Sink = nullptr;
    std::vector<std::string> Lines;
    // Goes up with each frame, so the two frames of a pair carry different noise while a repeated
    // run gives the same numbers.
    uint32_t Seed = 1;

    TSimSensorHost()
    {
        Sensor = DefaultSensor();
        Sensor.AdcBits = 16;
        // Hot pixels, cosmics and dark current are switched off, so that the expected values
        // follow from the gain model and the offset alone.
        Sensor.HotFraction = 0;
        Sensor.CosmicRate = 0;
        Sensor.DarkRate = 0;
        Sensor.SensorWidth = Width;
        Sensor.SensorHeight = Height;
        Sensor.OffsetAdu = 200;
    }

    // Serves both sides of the comparison: Deliver simulates with this operating point, and the
    // tests take it as the expected result.
    TSensorOperatingPoint Truth(int32_t gain)
    {
        TSensorOperatingPoint p;
        GainOperatingPoint(p, Model, gain);
        return p;
    }

    uint64_t NowMs() override { return Now; }
    void Log(const std::string& text) override { Lines.push_back(text); }
    bool CanStart(std::string&) override { return true; }
    bool IsLive() override { return Live; }
    void StartLive() override { Live = true; }
    // Deliver runs inside this call, so the sink has the frame before the engine gets control
    // back. Without live view, the request is recorded and nothing is exposed.
    void SetFrameCount(int32_t n) override
    {
        FrameCount = n;
        if (n == 1 && Live && Delivers)
            Deliver();
    }
    void ApplySettings(int32_t gain, double exposure) override
    {
        // A negative gain leaves the camera's gain as it is; the exposure is applied in either
        // case.
        if (gain >= 0)
            CameraGain = gain;
        CameraExposure = exposure;
    }
    double ClampExposure(double s) override { return std::clamp(s, MinExposure, MaxExposure); }
    void AddSink(TFrameSink* sink) override { Sink = sink; }
    void RemoveSink(TFrameSink* sink) override
    {
        if (Sink == sink)
            Sink = nullptr;
    }

    void Deliver()
    {
        // The override wins over the gain the engine applied, so frames can follow another
        // operating point than the engine asked for.
        const TSensorOperatingPoint p = Truth(CameraGainOverride >= 0 ? CameraGainOverride : CameraGain);
        Sensor.EPerAdu = p.EPerAdu;
        Sensor.ReadNoiseE = p.ReadNoiseE;
        Sensor.FullWellE = p.FullWellE;
        // Even light in electrons per pixel: 20000 e-/s for 0.1 s gives 2000 e-. Under the cap the
        // signal is 0, which leaves offset and read noise.
        std::vector<float> signal(size_t(Width) * Height, float(Covered ? 0 : FluxE * CameraExposure));
        std::vector<float> adu;
        SimulateSensorFrame(Sensor, MakeSensorFrame(Width, Height, 1, 0, 0), signal, Seed++, adu, Cache,
                            CameraExposure);
        TQVFrame frame;
        frame.SetSize(Width, Height, Planes);
        // The index wraps around the single simulated plane, so with three planes each one repeats
        // the same samples.
        for (size_t i = 0; i < frame.SampleCount(); ++i)
            frame.Pixels[i] = uint16_t(std::clamp(adu[i % adu.size()], 0.0f, 65535.0f));
        // Stamped before the clock moves, so the frame carries the tick of its own request. An
        // exposure of 0.1 s then moves the clock by 100 + 20 = 120 ms.
        frame.StartTick = Now;
        Now += uint64_t(std::llround(CameraExposure * 1000)) + 20;
        FrameCount = 0;
        if (Sink)
            Sink->Consume(frame);
    }
};

// Number format with a decimal comma, set as the global locale while the CSV is built.
struct TComma : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};

// Ticks until the engine waits for the user, pauses or ends.
void RunUntilItStops(TSensorEngine& e, int32_t maxTicks = 400)
{
    // The tick limit keeps a stuck engine from hanging the test. The loop also ends there without
    // a sign, so callers check the state afterwards.
    for (int32_t i = 0; i < maxTicks && e.State == TSensorState::seRunning; ++i)
        e.Tick();
}

// Goes through both prompts to the end. A failed ASSERT leaves just this helper, not the test that
// called it, so callers still check the results themselves.
void RunWholeAnalysis(TSimSensorHost& host, TSensorEngine& engine, const TGainList& gains)
{
    std::string message;
    ASSERT_TRUE(engine.Start(gains, message)) << message;
    ASSERT_EQ(engine.State, TSensorState::seWaitUser);
    EXPECT_EQ(engine.Prompt, "Cover the telescope (cap), the frames must be completely dark.");
    engine.Continue();
    RunUntilItStops(engine);
    ASSERT_EQ(engine.State, TSensorState::seWaitUser) << engine.Status;
    EXPECT_EQ(engine.Prompt, "Uncover the telescope and illuminate it evenly and steadily (flat panel).");
    // Must come before Continue, which already requests a frame that the host exposes at once.
    host.Covered = false;
    engine.Continue();
    RunUntilItStops(engine, 2000);
    ASSERT_EQ(engine.State, TSensorState::seDone) << engine.Status;
}

} // namespace

TEST(SensorAnalysis, ClosedLoopRecoversTheSensorAtSeveralGains)
{
    TSimSensorHost host;
    TSensorEngine engine(host);
    const TGainList gains = {0, 100, 160};
    RunWholeAnalysis(host, engine, gains);
    EXPECT_EQ(engine.Status, "Analysis finished.");
    // A finished run gives the camera back as it was: the frame count is -1 again and the sink is
    // removed.
    EXPECT_EQ(host.FrameCount, -1);
    EXPECT_EQ(host.Sink, nullptr);
    ASSERT_EQ(engine.Results.size(), 3u);
    for (size_t i = 0; i < gains.size(); ++i)
    {
        const TSensorResult& r = engine.Results[i];
        const TSensorOperatingPoint truth = host.Truth(gains[i]);
        ASSERT_TRUE(r.Ok) << r.Msg;
        EXPECT_EQ(r.Gain, gains[i]);
        EXPECT_NEAR(r.EPerAdu / truth.EPerAdu, 1, 0.03) << gains[i];
        EXPECT_NEAR(r.ReadNoiseE / truth.ReadNoiseE, 1, 0.03) << gains[i];
        // The converter can end the range before the pixel is full, so the smaller limit is
        // expected. At 0.1 e- per ADU, 65335 ADU above the offset would allow 6533.5 e-.
        EXPECT_NEAR(r.FullWellE / std::min(truth.FullWellE, (65535 - 200) * truth.EPerAdu), 1, 0.03) << gains[i];
        EXPECT_NEAR(r.OffsetAdu, 200, 2);
        EXPECT_GT(r.R2, 0.99);
        EXPECT_EQ(r.Points.size(), 8u);
    }
    EXPECT_NE(std::find(host.Lines.begin(), host.Lines.end(), "Analysis finished."), host.Lines.end());
}

TEST(SensorAnalysis, CsvIsReadBackByTheSimulatedSensor)
{
    TSimSensorHost host;
    TSensorEngine engine(host);
    RunWholeAnalysis(host, engine, {0, 100});
    // Streams of the program may use a comma; the CSV must not.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new TComma));
    TSensorResults results = engine.Results;
    // A result that is not Ok keeps its row with the gain alone: "-1", eight separators and the
    // line end make the 12 characters compared below.
    results.push_back(TSensorResult{});
    results.back().Gain = -1;
    const std::string csv = BuildSensorCsv(results);
    // Put back before the first check, so that a failed ASSERT cannot leave the comma locale to
    // other tests.
    std::locale::global(previous);
    const std::string header =
        "gain;e_per_adu;read_noise_e;read_noise_adu;full_well_e;dynamic_range_ev;offset_adu;saturation_adu;r2\r\n";
    ASSERT_EQ(csv.substr(0, header.size()), header);
    EXPECT_EQ(csv.find(','), std::string::npos);
    EXPECT_EQ(csv.substr(csv.size() - 12), "-1;;;;;;;;\r\n");
    test::TTempDir dir;
    test::WriteTextFile(dir / "sensor.csv", csv);
    for (size_t i = 0; i < 2; ++i)
    {
        const TSensorResult& r = engine.Results[i];
        TSensorOperatingPoint p;
        std::string error;
        // The gain picks the row of the file that is loaded.
        ASSERT_TRUE(LoadSensorAnalysis(dir / "sensor.csv", p, error, r.Gain)) << error;
        // Each tolerance is half of the last printed digit: four decimals here, then three, none
        // and one.
        EXPECT_NEAR(p.EPerAdu, r.EPerAdu, 5e-5);
        EXPECT_NEAR(p.ReadNoiseE, r.ReadNoiseE, 5e-4);
        EXPECT_NEAR(p.FullWellE, r.FullWellE, 0.5);
        EXPECT_NEAR(p.OffsetAdu, r.OffsetAdu, 0.05);
    }
    // One line in the exact format.
    TSensorResult one;
    one.Gain = 7;
    one.Ok = true;
    one.EPerAdu = 0.12345;
    one.ReadNoiseE = 1.5;
    one.ReadNoiseAdu = 12.25;
    one.FullWellE = 14999.5;
    one.DynamicRangeEv = 13.125;
    one.OffsetAdu = 200.25;
    one.SaturationAdu = 4000;
    one.R2 = 0.99995;
    // 13.125 and 200.25 are exact in binary, so 13.13 and 200.3 show that halves are rounded away
    // from zero; rounding to even would give 13.12 and 200.2.
    EXPECT_EQ(BuildSensorCsv({one}).substr(header.size()), "7;0.1235;1.500;12.250;15000;13.13;200.3;4000.0;1.0000\r\n");
}

// One way to make the engine pause. Setup spoils the host, InLight chooses the stage in which it
// does so, and Reason is the exact text expected in both status and log.
struct TPauseCase
{
    const char* Name;
    std::function<void(TSimSensorHost&)> Setup;
    bool InLight;
    const char* Reason;
};

class SensorAnalysisPauses : public ::testing::TestWithParam<TPauseCase>
{
};

TEST_P(SensorAnalysisPauses, ReachesTheReason)
{
    const TPauseCase& k = GetParam();
    TSimSensorHost host;
    TSensorEngine engine(host);
    std::string message;
    ASSERT_TRUE(engine.Start({0}, message));
    // Dark-stage faults must be in place before Continue requests the first frame.
    if (!k.InLight)
        k.Setup(host);
    engine.Continue();
    if (k.InLight)
    {
        RunUntilItStops(engine);
        ASSERT_EQ(engine.State, TSensorState::seWaitUser);
        // Set before Setup, because the BlackFrames case puts the cover back on.
        host.Covered = false;
        k.Setup(host);
        engine.Continue();
    }
    // Unlike RunUntilItStops, this loop moves the clock by a second per tick. A silent camera does
    // not move it, so the wait for a frame could not run out otherwise.
    for (int i = 0; i < 400 && engine.State == TSensorState::seRunning; ++i)
    {
        engine.Tick();
        host.Now += 1000;
    }
    ASSERT_EQ(engine.State, TSensorState::sePaused) << engine.Status;
    EXPECT_EQ(engine.Status, std::string("Paused: ") + k.Reason);
    EXPECT_EQ(host.Lines.back(), std::string("Sensor analysis: ") + k.Reason);
    EXPECT_EQ(host.FrameCount, -1);
}

// The last argument names each case by its Name field, which must be unique and made of characters
// that are valid in a test name.
INSTANTIATE_TEST_SUITE_P(
    Table, SensorAnalysisPauses,
    ::testing::Values(TPauseCase{"Rgb", [](TSimSensorHost& h) { h.Planes = 3; }, false,
                                 "the analysis needs raw frames (the camera delivers RGB)"},
                      TPauseCase{"NoFrame", [](TSimSensorHost& h) { h.Delivers = false; }, false,
                                 "camera did not deliver a frame"},
                      TPauseCase{"BlackFrames", [](TSimSensorHost& h) { h.Covered = true; }, true,
                                 "illumination is too weak even at the longest exposure"},
                      TPauseCase{"TooWeakForSaturation",
                                 [](TSimSensorHost& h)
                                 {
                                     // At most 2000 e-/s * 1 s = 2000 e- per pixel: enough to pass
                                     // the first check of the light, too little to reach
                                     // saturation.
                                     h.FluxE = 2000;
                                     h.MaxExposure = 1;
                                 },
                                 true, "illumination is too weak for saturation even at the longest exposure"},
                      // A gain whose full well lies beyond the converter's range: the shortest exposure clips.
                      TPauseCase{"SaturatedFrames",
                                 [](TSimSensorHost& h)
                                 {
                                     // Even the shortest exposure collects 1e9 * 0.01 = 1e7 e- per
                                     // pixel.
                                     h.FluxE = 1e9;
                                     h.MinExposure = 0.01;
                                     h.CameraGainOverride = 160;
                                 },
                                 true, "illumination is too strong even at the shortest exposure"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SensorAnalysis, LiveStoppedPausesAndContinueRepeatsTheStage)
{
    TSimSensorHost host;
    TSensorEngine engine(host);
    std::string message;
    // An empty gain list gives one run at gain -1, the gain the camera already has.
    ASSERT_TRUE(engine.Start({}, message));
    EXPECT_EQ(engine.CurrentGain(), -1);
    host.Delivers = false;
    engine.Continue();
    // Live view ends between the request and the next Tick, which has to notice it. Continue then
    // starts live view again and repeats the dark stage up to the next prompt.
    host.Live = false;
    engine.Tick();
    ASSERT_EQ(engine.State, TSensorState::sePaused);
    EXPECT_EQ(engine.PauseReason, "camera live view was stopped");
    host.Delivers = true;
    engine.Continue();
    EXPECT_TRUE(host.Live);
    RunUntilItStops(engine);
    EXPECT_EQ(engine.State, TSensorState::seWaitUser);
    EXPECT_EQ(engine.Results[0].Gain, -1);
}

TEST(SensorAnalysis, StartStopAndTheSinkFilter)
{
    TSimSensorHost host;
    TSensorEngine engine(host);
    std::string message;
    engine.Stop(); // idle: nothing
    EXPECT_TRUE(host.Lines.empty());
    ASSERT_TRUE(engine.Start({0}, message));
    EXPECT_TRUE(host.Live);
    // Start switches live view on but holds the frames back until the user has answered the first
    // prompt.
    EXPECT_EQ(host.FrameCount, 0);
    EXPECT_EQ(engine.FramesPlanned, 23);
    // A second Start is refused with a message while a run is open.
    EXPECT_FALSE(engine.Start({0}, message));
    EXPECT_EQ(message, "Analysis is already running.");
    engine.Stop();
    EXPECT_EQ(engine.State, TSensorState::seIdle);
    EXPECT_EQ(host.FrameCount, -1);
    EXPECT_EQ(host.Sink, nullptr);
    EXPECT_EQ(host.Lines.back(), "Analysis stopped.");

    TSensorSink sink;
    TQVFrame frame, out;
    frame.SetSize(4, 4, 1);
    // Consume returns true even for a frame it does not keep; TakeFrame tells whether one was
    // kept.
    EXPECT_TRUE(sink.Consume(frame)); // not armed
    EXPECT_FALSE(sink.TakeFrame(out));
    sink.Arm(100);
    frame.StartTick = 99; // exposed before the settings were applied
    sink.Consume(frame);
    EXPECT_FALSE(sink.TakeFrame(out));
    frame.StartTick = 0; // unknown start: accepted
    frame.FrameNumber = 5;
    sink.Consume(frame);
    ASSERT_TRUE(sink.TakeFrame(out));
    EXPECT_EQ(out.FrameNumber, 5);
    // Taking the frame empties the sink, so one frame cannot be counted twice.
    EXPECT_FALSE(sink.TakeFrame(out));
}

// The settings are applied in the arming tick, so a frame started in that tick may still carry
// the old gain and exposure: only a later start (or an unknown one) counts. When such a frame was
// the one asked for, the engine asks for another.
TEST(SensorAnalysis, FramesStartedInTheArmingTickAreRefused)
{
    struct TCase
    {
        uint64_t StartTick;
        bool Taken;
        // Whether the refusal is reported as a same-tick one. Start 100 is, start 99 is not,
        // although both frames are refused.
        bool SameTick;
    };
    const TCase cases[] = {{99, false, false}, {100, false, true}, {101, true, false}, {0, true, false}};
    for (const TCase& c : cases)
    {
        TSensorSink sink;
        TQVFrame frame, out;
        frame.SetSize(4, 4, 1);
        frame.StartTick = c.StartTick;
        sink.Arm(100);
        EXPECT_TRUE(sink.Consume(frame));
        EXPECT_EQ(sink.TakeFrame(out), c.Taken) << c.StartTick;
        EXPECT_EQ(sink.TakeSameTickRefusal(), c.SameTick) << c.StartTick;
        // Reading the flag clears it, so one refusal leads to one new request.
        EXPECT_FALSE(sink.TakeSameTickRefusal());
    }

    // The simulated host exposes the requested frame at once, in the request's own tick.
    TSimSensorHost host;
    TSensorEngine engine(host);
    std::string message;
    ASSERT_TRUE(engine.Start({0}, message));
    const uint64_t requested = host.Now;
    engine.Continue();
    EXPECT_GT(host.Now, requested); // a frame came, started at the request
    EXPECT_EQ(host.FrameCount, 0);
    engine.Tick(); // refused: asked again
    EXPECT_EQ(engine.FramesDone, 0);
    // The first exposure moved the clock by at least 20 ms, so the second frame starts after the
    // arming tick and counts.
    engine.Tick();
    EXPECT_EQ(engine.FramesDone, 1);
    EXPECT_EQ(engine.State, TSensorState::seRunning) << engine.Status;
}

TEST(SensorAnalysis, PairStatsAndFit)
{
    TQVFrame a, b;
    a.SetSize(8, 8, 1);
    b.SetSize(8, 8, 1);
    for (int i = 0; i < 64; ++i)
    {
        // By column parity, a alternates 100 and 102 while b stays at 100.
        a.Pixels[i] = uint16_t(100 + (i % 2) * 2);
        b.Pixels[i] = 100;
    }
    // Window: columns and rows 2..5; d alternates 2, 0 over the columns.
    TPairStats p = PairStats(a, b);
    EXPECT_DOUBLE_EQ(p.Mean, 100.5);
    // The difference of two frames carries the noise of both, hence the half. The mean of d
    // squared is 2 and the squared mean is 1, which gives 0.5 * (2 - 1) = 0.5.
    EXPECT_DOUBLE_EQ(p.Variance, 0.5 * (2.0 - 1.0));
    EXPECT_EQ(p.SatFraction, 0);
    // Bayer: one green column of even rows only, where the two frames agree here.
    a.SensorType = TSensorType::stRGGB;
    // Within columns of one parity d is constant, so its variance is 0.
    EXPECT_DOUBLE_EQ(PairStats(a, b).Variance, 0);
    TQVFrame other;
    other.SetSize(8, 9, 1);
    // Frames of different size give an empty result; their samples cannot be paired.
    EXPECT_EQ(PairStats(a, other).Mean, 0);

    TSensorResult r;
    // Each point is a mean and its variance. Two points are refused, while the three left in the
    // next case are enough.
    r.Points = {{100, 50}, {200, 100}};
    EXPECT_FALSE(FitSensorGain(r));
    EXPECT_EQ(r.Msg, "too few usable curve points");
    r.Points = {{100, 50}, {200, 100}, {300, 150}, {400, 400}, {500, 160}}; // peak leaves 3 points
    r.Msg.clear();
    r.ReadNoiseAdu = 2;
    r.SaturationAdu = 1200;
    r.OffsetAdu = 200;
    ASSERT_TRUE(FitSensorGain(r));
    // The variance rises by 0.5 per ADU of mean, so the gain is 1 / 0.5 = 2 e- per ADU. Full well
    // is (1200 - 200) * 2 = 2000 e-, read noise 2 * 2 = 4 e-.
    EXPECT_DOUBLE_EQ(r.EPerAdu, 2);
    EXPECT_DOUBLE_EQ(r.R2, 1);
    EXPECT_DOUBLE_EQ(r.FullWellE, 2000);
    EXPECT_DOUBLE_EQ(r.DynamicRangeEv, std::log2(2000.0 / 4));
    // The peak is the second point, which leaves a single point before it: too few for a line.
    r.Points = {{100, 50}, {200, 300}, {300, 150}, {400, 100}};
    EXPECT_FALSE(FitSensorGain(r));
}
