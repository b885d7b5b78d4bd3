// The preview thread: the display stretch against numpy (preview_oracle.py), block reduction and
// the binning of large sensors with a camera made in the test, the 15 s rule against a server's
// served frames on a clock of the test's own, a failing camera, and the thread's end.

#include "skysim/engine/SkySimPreview.h"

#include "platform/classlib/FloatText.h"
#include "skysim/engine/tests/SkySimTestSupport.h"
#include "testing/OrvoTesting.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using namespace skysim;
using namespace std::chrono_literals;
namespace ot = orvo::testing;
using skysim::testing::WaitFor;

// Advanced by the test while the preview thread reads it.
class TTestClock : public TSimClock
{
public:
    std::atomic<uint64_t> Tick{1000};
    uint64_t TickMs() override { return Tick; }
    platform::TDateTime UtcNow() override { return 46000.5 + double(Tick.load()) / 86400000.0; }
};

// A camera of any size whose frames are a smooth pattern; its read can be made to fail.
class TPatternCamera : public capture::TAstroCamera
{
public:
    TPatternCamera(int32_t w, int32_t h, bool colour, std::atomic<bool>& fail, std::atomic<bool>& never)
        : Fail_(fail), Never_(never), Colour_(colour)
    {
        Info.CameraXSize = w;
        Info.CameraYSize = h;
        Info.SensorType = colour ? capture::TSensorType::stRGGB : capture::TSensorType::stMono;
        Caps.MaxBinX = Caps.MaxBinY = 4;
    }
    void ApplyFrame() override {}
    std::string Description() override { return "pattern"; }
    void Connect() override
    {
        Connected_ = true;
        SetBinning(1);
    }
    void Disconnect() override { Connected_ = false; }
    bool Connected() override { return Connected_; }
    void SetReadoutMode(int32_t) override {}
    void SetCooler(bool) override {}
    void SetTargetTemperature(double) override {}
    capture::TCameraStatus GetCoolerStatus() override { return {}; }
    void StartExposure(double, bool) override { ++Exposures; }
    void AbortExposure() override {}
    bool ImageReady() override { return !Never_; }
    capture::TCameraState ExposureState() override { return capture::TCameraState::csIdle; }
    std::atomic<int32_t> Exposures{0};

private:
    std::atomic<bool>& Fail_;
    std::atomic<bool>& Never_;
    bool Colour_;
    bool Connected_ = false;
    int32_t DoSetGain(int32_t v) override { return v; }
    int32_t DoSetOffset(int32_t v) override { return v; }
    void DoReadImage(capture::TQVFrame& frame) override
    {
        if (Fail_)
            throw capture::ECameraError("the sensor is not answering");
        frame.SetSize(NumX, NumY, 1);
        frame.SensorType = Colour_ ? capture::TSensorType::stRGGB : capture::TSensorType::stMono;
        frame.BinX = frame.BinY = Bin;
        for (int32_t y = 0; y < NumY; ++y)
            for (int32_t x = 0; x < NumX; ++x)
                frame.Pixels[size_t(y) * size_t(NumX) + size_t(x)] = uint16_t(1000 + (x * 7 + y * 3) % 500);
    }
};

struct TOracleCase
{
    const char* Name;
    int32_t W, H, Planes;
    bool Bayer;
    int32_t StartX, StartY;
    bool Constant;
};

TEST(SkySimPreviewStretch, EqualsNumpyForEveryKindOfFrame)
{
    ot::TTempDir dir;
    const TOracleCase cases[] = {
        {"mono", 61, 37, 1, false, 0, 0, false},
        {"bayer at an odd column", 64, 40, 1, true, 1, 0, false},
        {"bayer at an odd row and column", 50, 30, 1, true, 3, 1, false},
        {"three planes", 33, 21, 3, false, 0, 0, false},
        {"constant", 40, 20, 1, false, 0, 0, true},
        {"large mono, sampled", 400, 300, 1, false, 0, 0, false},
    };
    for (const TOracleCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        capture::TQVFrame frame;
        frame.SetSize(c.W, c.H, c.Planes);
        frame.SensorType = c.Bayer ? capture::TSensorType::stRGGB : capture::TSensorType::stMono;
        frame.StartX = c.StartX;
        frame.StartY = c.StartY;
        uint32_t seed = 12345;
        for (size_t i = 0; i < frame.SampleCount(); ++i)
        {
            seed = seed * 1103515245u + 12345u;
            const uint32_t noise = (seed >> 16) % 40;
            frame.Pixels[i] = c.Constant ? 777 : uint16_t(1000 + noise + (i % 97 == 0 ? 20000 : 0) + (i % 3) * 50);
        }
        const std::string raw = dir / "frame.raw", out = dir / "expected.rgb";
        {
            std::ofstream f(raw, std::ios::binary);
            f.write(reinterpret_cast<const char*>(frame.Pixels.data()), std::streamsize(frame.SampleCount() * 2));
        }
        const ot::TToolResult r =
            ot::RunTool({ot::Python(), ot::SourcePath("skysim/engine/tests/preview_oracle.py"), raw, std::to_string(c.W),
                         std::to_string(c.H), std::to_string(c.Planes), c.Bayer ? "1" : "0",
                         std::to_string(frame.BayerPhaseX()), std::to_string(frame.BayerPhaseY()), out});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        const std::string expected = ot::ReadTextFile(out);
        int32_t w = 0, h = 0;
        std::vector<uint8_t> rgb;
        PreviewFrameToRgb(frame, w, h, rgb);
        EXPECT_EQ(w, c.Bayer ? c.W / 2 : c.W);
        EXPECT_EQ(h, c.Bayer ? c.H / 2 : c.H);
        ASSERT_EQ(expected.size(), rgb.size());
        EXPECT_TRUE(
            std::equal(rgb.begin(), rgb.end(), expected.begin(), [](uint8_t a, char b) { return a == uint8_t(b); }));
        if (c.Constant)
        {
            double lo = 0, hi = 0;
            PreviewDisplayRange(std::vector<double>(10, 777.0), lo, hi);
            EXPECT_DOUBLE_EQ(lo, 777 - 0.75); // sigma 0.5: lo just below the value
            EXPECT_DOUBLE_EQ(hi, 777 + 20);
            EXPECT_EQ(rgb[0], uint8_t(platform::Round(255 * std::asinh(12 * 0.75 / 20.75) / std::asinh(12))));
        }
    }
    double lo = 0, hi = 0;
    PreviewDisplayRange({}, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1);
}

TEST(SkySimPreviewStretch, BlockReductionAveragesEachChannel)
{
    std::vector<uint8_t> rgb;
    for (int32_t i = 0; i < 2401 * 3; ++i)
        rgb.push_back(uint8_t(i % 3 == 0 ? (i / 3) % 2 * 255 : 10 * (i % 3)));
    int32_t w = 2401, h = 1;
    EXPECT_EQ(PreviewReduce(rgb, w, h), 1); // one row: nothing to average into
    EXPECT_EQ(w, 2401);
    std::vector<uint8_t> grid(size_t(2401) * 4 * 3);
    for (size_t p = 0; p < grid.size() / 3; ++p)
        grid[p * 3] = uint8_t((p % 2401) % 3 == 0 ? 200 : 0);
    w = 2401;
    h = 4;
    EXPECT_EQ(PreviewReduce(grid, w, h), 3);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(grid[0], 600 / 9); // the integer mean of the 3 x 3 block
}

struct SkySimPreviewThread : ::testing::Test
{
    ot::TTempDir Temp;
    ot::TScopedEnv Config{"ORVO_CONFIG_DIR", (Temp / "config").c_str()};
    TTestClock Clock;
    TSimSkyState State;
    std::unique_ptr<TSkySimServer> Server;
    std::atomic<bool> Fail{false}, Never{false};
    std::atomic<int32_t> Made{0};
    std::atomic<TPatternCamera*> Last{nullptr};

    void SetUp() override
    {
        State.SensorWidth = 96;
        State.SensorHeight = 64;
        Server = std::make_unique<TSkySimServer>(32245, "127.0.0.1", Clock, State);
    }
    TSkySimPreview::TCameraFactory Pattern()
    {
        return [this](bool colour)
        {
            auto camera = std::make_unique<TPatternCamera>(State.SensorWidth, State.SensorHeight, colour, Fail, Never);
            Last = camera.get();
            ++Made;
            return camera;
        };
    }
    TAlpacaResponse Call(const std::string& method, const std::string& member, const std::string& body = "")
    {
        TAlpacaRequest r;
        r.Method = method;
        r.Path = "/api/v1/camera/0/" + member;
        r.Body = body;
        r.ContentType = body.empty() ? "" : "application/x-www-form-urlencoded";
        r.Accept = "application/imagebytes";
        return Server->Route(r);
    }
    // Moves the clock on while waiting for a new picture.
    bool NextPicture(TSkySimPreview& preview, int32_t& seq, int32_t& w, int32_t& h, std::vector<uint8_t>& rgb,
                     bool& client, int32_t& scale, uint64_t stepMs = 100)
    {
        return WaitFor(
            [&]
            {
                if (preview.TakeImage(seq, w, h, rgb, client, scale))
                    return true;
                Clock.Tick += stepMs;
                return false;
            });
    }
    // At least two whole passes of the preview's loop; the clock moved on by `stepMs` per poll
    // lets an own exposure under way finish.
    void Passes(TSkySimPreview& preview, uint64_t stepMs = 0)
    {
        const int64_t start = preview.Passes();
        ASSERT_TRUE(WaitFor(
            [&]
            {
                Clock.Tick += stepMs;
                return preview.Passes() >= start + 2;
            }));
    }
};

TEST_F(SkySimPreviewThread, TakesNoOwnExposureUntilItsOwnerAllowsIt)
{
    // The thread runs from the constructor on: no camera is made and no picture appears while
    // the clock runs, however soon the first pass comes.
    TSkySimPreview preview(*Server, State, Clock, Pattern());
    int32_t seq = 0, w = 0, h = 0, scale = 0;
    std::vector<uint8_t> rgb;
    bool client = true;
    Passes(preview, 100);
    EXPECT_EQ(Made, 0);
    EXPECT_FALSE(preview.TakeImage(seq, w, h, rgb, client, scale));
    preview.Active = true;
    ASSERT_TRUE(NextPicture(preview, seq, w, h, rgb, client, scale));
    EXPECT_FALSE(client);
    EXPECT_EQ(Made, 1);
}

TEST_F(SkySimPreviewThread, ClientFramesFirstOwnExposuresAfterFifteenQuietSeconds)
{
    TSkySimPreview preview(*Server, State, Clock);
    preview.Active = true;
    int32_t seq = 0, w = 0, h = 0, scale = 0;
    std::vector<uint8_t> rgb;
    bool client = true;
    // No client yet: an own exposure of the simulated camera.
    ASSERT_TRUE(NextPicture(preview, seq, w, h, rgb, client, scale));
    EXPECT_FALSE(client);
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 64);
    EXPECT_EQ(scale, 1);
    EXPECT_EQ(rgb.size(), 96u * 64u * 3u);
    EXPECT_EQ(preview.CameraKey(), "96 64 2.900 0");
    EXPECT_FALSE(preview.TakeImage(seq, w, h, rgb, client, scale)); // nothing new
    EXPECT_TRUE(rgb.empty());

    // A client downloads a frame: it is shown, marked as a client's, at once.
    ASSERT_EQ(Call("PUT", "connected", "Connected=True").Status, 200);
    ASSERT_EQ(Call("PUT", "startexposure", "Duration=0.5&Light=True").Status, 200);
    Clock.Tick += 600;
    ASSERT_EQ(Call("GET", "imagearray").Status, 200);
    ASSERT_TRUE(WaitFor([&] { return preview.TakeImage(seq, w, h, rgb, client, scale); }));
    EXPECT_TRUE(client);
    EXPECT_EQ(w, 96);

    // 14.9 s after it: still no own exposure.
    Clock.Tick += 14900;
    Passes(preview);
    EXPECT_FALSE(preview.TakeImage(seq, w, h, rgb, client, scale));
    // From 15 s on: own exposures again.
    Clock.Tick += 100;
    ASSERT_TRUE(NextPicture(preview, seq, w, h, rgb, client, scale));
    EXPECT_FALSE(client);

    // Not allowed by the window: none.
    preview.Active = false;
    Passes(preview, 100);
    preview.TakeImage(seq, w, h, rgb, client, scale); // one that was under way
    Clock.Tick += 5000;
    Passes(preview, 100);
    EXPECT_FALSE(preview.TakeImage(seq, w, h, rgb, client, scale));
    Call("PUT", "connected", "Connected=False");
}

TEST_F(SkySimPreviewThread, LargeSensorsAreBinnedAndReducedColourRendersUnbinned)
{
    State.SensorWidth = 9576;
    State.SensorHeight = 6388;
    State.PixelUm = 3.76;
    auto preview = std::make_unique<TSkySimPreview>(*Server, State, Clock, Pattern());
    preview->Active = true;
    int32_t seq = 0, w = 0, h = 0, scale = 0;
    std::vector<uint8_t> rgb;
    bool client = true;
    ASSERT_TRUE(NextPicture(*preview, seq, w, h, rgb, client, scale));
    // ceil(9576 / 1200) = 8, limited to the camera's 4: 2394 px, reduced by 2.
    EXPECT_EQ(Last.load()->Bin, 4);
    EXPECT_EQ(w, 1197);
    EXPECT_EQ(h, 6388 / 4 / 2);
    EXPECT_EQ(scale, 8);
    EXPECT_EQ(preview->CameraKey(), "9576 6388 3.760 0");
    EXPECT_EQ(Made, 1);

    // Colour, 3000 px: unbinned, the half-size picture reduced by 2.
    State.SensorWidth = 3000;
    State.SensorHeight = 2000;
    preview->IsColor = true;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            Clock.Tick += 100;
            return Made == 2;
        }))
        << "the camera was not replaced";
    ASSERT_TRUE(NextPicture(*preview, seq, w, h, rgb, client, scale));
    if (preview->CameraKey() != "3000 2000 3.760 1") // a picture of the old camera was under way
    {
        ASSERT_TRUE(NextPicture(*preview, seq, w, h, rgb, client, scale));
    }
    EXPECT_EQ(preview->CameraKey(), "3000 2000 3.760 1");
    EXPECT_EQ(Last.load()->Bin, 1);
    EXPECT_EQ(w, 750);
    EXPECT_EQ(h, 500);
    EXPECT_EQ(scale, 4);

    // A failing camera keeps the picture and tells why; a later success clears the text.
    Fail = true;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            Clock.Tick += 100;
            return preview->StatusText() == "the sensor is not answering";
        }));
    preview->TakeImage(seq, w, h, rgb, client, scale); // one that was under way
    Passes(*preview, 100);
    EXPECT_FALSE(preview->TakeImage(seq, w, h, rgb, client, scale));
    EXPECT_EQ(w, 750); // the last picture stays
    Fail = false;
    ASSERT_TRUE(NextPicture(*preview, seq, w, h, rgb, client, scale));
    EXPECT_EQ(preview->StatusText(), "");

    // A camera that never finishes: the preview still ends, and frees its camera.
    Never = true;
    const int32_t exposures = Last.load()->Exposures;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            Clock.Tick += 100;
            return Last.load()->Exposures > exposures;
        }));
    Clock.Tick += 5000;
    auto ending = std::async(std::launch::async, [&] { preview.reset(); });
    EXPECT_EQ(ending.wait_for(60s), std::future_status::ready);
}

} // namespace
