// The frame record and the camera base: size rules, the grow-only array, copies and exchanges,
// the white-level check, Bayer phases; binning, ROI, defaults and the optional operations.

#include "capture/devices/uFrame.h"

#include "capture/devices/uCameraIntf.h"

#include <gtest/gtest.h>
#include <numeric>

namespace
{

using namespace capture;

TEST(Frame, NewFrameDefaults)
{
    const TQVFrame f;
    EXPECT_EQ(f.Width, 0);
    EXPECT_EQ(f.Height, 0);
    // Planes is 1 even without a size, so a new frame counts as 0 x 0 x 1; AssignCopiesEverything
    // expects those numbers in its message.
    EXPECT_EQ(f.Planes, 1);
    EXPECT_TRUE(f.Pixels.empty());
    EXPECT_EQ(f.MaxValue, 65535);
    EXPECT_EQ(f.BinX, 1);
    EXPECT_EQ(f.BinY, 1);
    EXPECT_TRUE(std::isnan(f.Temperature));
    EXPECT_EQ(f.SensorType, TSensorType::stMono);
    EXPECT_TRUE(f.ExtraCards.empty());
}

TEST(Frame, SizeRulesAndMessage)
{
    // Dimensions must be checked one by one and the product in a wide type. -1 x -1 x 1 has the
    // harmless product 1, 65536 x 65536 is 2^32 and wraps to 0 in 32 bits, and 25000 x 20001 is
    // simply too large at 500,025,000 samples.
    struct Case
    {
        int32_t w, h, p;
        bool ok;
    } const cases[] = {{0, 10, 1, false},
                       {10, 10, 0, false},
                       {25000, 20001, 1, false},
                       {-1, -1, 1, false},
                       {65536, 65536, 3, false},
                       {2147483647, 2, 1, false},
                       {2147483647, 2147483647, 2147483647, false},
                       {1000, 500, 3, true},
                       {1, 1, 1, true}};
    for (const auto& c : cases)
    {
        TQVFrame f;
        f.SetSize(3, 2, 1);
        // Index 5 is the last sample of 3 x 2 x 1; it shows later whether a refused SetSize
        // touched the array.
        f.Pixels[5] = 77;
        if (c.ok)
        {
            f.SetSize(c.w, c.h, c.p);
            EXPECT_EQ(f.Width, c.w);
            EXPECT_EQ(f.SampleCount(), size_t(c.w) * size_t(c.h) * size_t(c.p));
            continue;
        }
        try
        {
            f.SetSize(c.w, c.h, c.p);
            // ADD_FAILURE records the failure without throwing, so the checks after the catch
            // still run.
            ADD_FAILURE() << c.w << " x " << c.h << " x " << c.p << " accepted";
        }
        catch (const platform::Exception& e)
        {
            EXPECT_EQ(e.Message(), "frame size " + std::to_string(c.w) + " x " + std::to_string(c.h) + " x " +
                                       std::to_string(c.p) + " not supported");
        }
        // A refused size changes nothing: SetSize has to validate before it stores a dimension or
        // resizes the array.
        EXPECT_EQ(f.Width, 3);
        EXPECT_EQ(f.Height, 2);
        EXPECT_EQ(f.Planes, 1);
        EXPECT_EQ(f.Pixels.size(), 6u);
        EXPECT_EQ(f.Pixels[5], 77);
    }
}

TEST(Frame, ArrayOnlyGrowsAndKeepsSamples)
{
    TQVFrame f;
    f.SetSize(100, 100, 3);
    // Each sample holds its own index. The 30000 values fit in 16 bits, so a moved or cleared
    // sample is visible at once.
    std::iota(f.Pixels.begin(), f.Pixels.end(), uint16_t(0));
    const uint16_t* data = f.Pixels.data();
    f.SetSize(10, 10, 1);
    // After shrinking, the array still has 100 * 100 * 3 entries while the frame has 10 * 10. Code
    // that walks a frame must therefore stop at SampleCount(), not at Pixels.size().
    EXPECT_EQ(f.Pixels.size(), 30000u);
    EXPECT_EQ(f.ByteSize(), 200);
    EXPECT_EQ(f.PixelCount(), 100);
    f.SetSize(100, 100, 3);
    EXPECT_EQ(f.Pixels.data(), data); // no reallocation
    EXPECT_EQ(f.Pixels[29999], uint16_t(29999));
    // 101 * 100 * 3 = 30300 entries, more than before, so the array has to grow here and the new
    // tail must be zero.
    f.SetSize(101, 100, 3);
    EXPECT_EQ(f.Pixels.size(), 30300u);
    EXPECT_EQ(f.Pixels[29999], uint16_t(29999)); // old samples stay when growing
    EXPECT_EQ(f.Pixels[30299], 0);
}

// Builds a frame whose samples count up from base and whose metadata differs from a new frame's,
// such as MaxValue 4095 against 65535, so a copy that leaves such a field out is noticed.
// BayerOffsetY keeps its default.
TQVFrame Filled(int32_t w, int32_t h, int32_t p, uint16_t base)
{
    TQVFrame f;
    f.SetSize(w, h, p);
    for (size_t i = 0; i < f.Pixels.size(); ++i)
        f.Pixels[i] = uint16_t(base + i);
    f.MaxValue = 4095;
    f.SensorType = TSensorType::stRGGB;
    f.BayerOffsetX = 1;
    f.BinX = 2;
    f.BinY = 2;
    f.StartX = 5;
    f.StartY = 6;
    f.Exposure = 1.5;
    f.Gain = 100;
    f.Offset = 10;
    f.Temperature = -10;
    f.DateObs = 46000.5;
    f.FrameNumber = 42;
    f.StartTick = 999;
    f.ExtraCards = std::string(80, 'X');
    return f;
}

// Compares metadata and leaves size and samples to the caller. Both frames need a real
// temperature, since NaN would fail EXPECT_EQ. A field added to TQVFrame has to be added here too,
// or the copy tests will not cover it.
void ExpectSameInfo(const TQVFrame& a, const TQVFrame& b)
{
    EXPECT_EQ(a.MaxValue, b.MaxValue);
    EXPECT_EQ(a.SensorType, b.SensorType);
    EXPECT_EQ(a.BayerOffsetX, b.BayerOffsetX);
    EXPECT_EQ(a.BayerOffsetY, b.BayerOffsetY);
    EXPECT_EQ(a.BinX, b.BinX);
    EXPECT_EQ(a.BinY, b.BinY);
    EXPECT_EQ(a.StartX, b.StartX);
    EXPECT_EQ(a.StartY, b.StartY);
    EXPECT_EQ(a.Exposure, b.Exposure);
    EXPECT_EQ(a.Gain, b.Gain);
    EXPECT_EQ(a.Offset, b.Offset);
    EXPECT_EQ(a.Temperature, b.Temperature);
    EXPECT_EQ(a.DateObs, b.DateObs);
    EXPECT_EQ(a.FrameNumber, b.FrameNumber);
    EXPECT_EQ(a.StartTick, b.StartTick);
    EXPECT_EQ(a.ExtraCards, b.ExtraCards);
}

TEST(Frame, AssignCopiesEverything)
{
    const TQVFrame src = Filled(4, 3, 3, 10);
    TQVFrame dst;
    dst.Assign(src);
    EXPECT_EQ(dst.Width, 4);
    EXPECT_EQ(dst.Planes, 3);
    EXPECT_TRUE(std::equal(src.Pixels.begin(), src.Pixels.end(), dst.Pixels.begin()));
    // Different addresses prove a deep copy, so a later change to one frame cannot reach the
    // other.
    EXPECT_NE(dst.Pixels.data(), src.Pixels.data());
    ExpectSameInfo(dst, src);

    // The source was never sized, so its 0 x 0 x 1 is refused by the size rule, and the target
    // must come out with its old width.
    TQVFrame empty, target = Filled(2, 2, 1, 0);
    try
    {
        target.Assign(empty);
        ADD_FAILURE() << "assigned from a never-sized frame";
    }
    catch (const platform::Exception& e)
    {
        EXPECT_EQ(e.Message(), "frame size 0 x 0 x 1 not supported");
    }
    EXPECT_EQ(target.Width, 2);
}

TEST(Frame, ExchangeSwapsWithoutCopying)
{
    TQVFrame a = Filled(4, 3, 1, 100);
    TQVFrame b = Filled(2, 2, 3, 500);
    // Filled gives both frames the same metadata; these two changes make it possible to tell whose
    // metadata ended up where.
    b.Gain = 7;
    b.ExtraCards.clear();
    const uint16_t* aData = a.Pixels.data();
    const uint16_t* bData = b.Pixels.data();
    // A separate copy is needed because Exchange is about to give b another size and another
    // array.
    const TQVFrame bBefore = [&]
    {
        TQVFrame c;
        c.Assign(b);
        return c;
    }();
    // The exchange is one-sided for metadata. Sizes and arrays trade places, and a also takes over
    // b's metadata, but b does not receive a's: its gain stays 7, not 100. After the call b is a
    // buffer for reuse whose metadata does not describe its samples.
    a.Exchange(b);
    EXPECT_EQ(a.Pixels.data(), bData);
    EXPECT_EQ(b.Pixels.data(), aData);
    EXPECT_EQ(a.Width, 2);
    EXPECT_EQ(a.Planes, 3);
    EXPECT_EQ(b.Width, 4);
    EXPECT_EQ(b.Planes, 1);
    ExpectSameInfo(a, bBefore); // a is now what b was
    EXPECT_EQ(b.Gain, 7);       // b keeps its own metadata
    EXPECT_EQ(b.Pixels[0], 100);
}

TEST(Frame, SetMaxValueChecked)
{
    TQVFrame f;
    f.SetSize(8, 8, 1);
    f.Pixels.assign(f.Pixels.size(), 100);
    f.Pixels[10] = 4095;
    // A variable is needed because the call writes back the level it settled on. It returns true
    // when a sample exceeded the declared level and the level was raised to 65535.
    int32_t declared = 4095;
    EXPECT_FALSE(f.SetMaxValueChecked(declared));
    EXPECT_EQ(declared, 4095);
    EXPECT_EQ(f.MaxValue, 4095);
    // A sample equal to the level, 4095, was accepted above; one step more is enough to reject it.
    f.Pixels[20] = 4096;
    EXPECT_TRUE(f.SetMaxValueChecked(declared));
    EXPECT_EQ(declared, 65535);
    EXPECT_EQ(f.MaxValue, 65535);
    // 65535 and above are stored without reading the data: a frame whose array was never
    // filled would crash a scan.
    TQVFrame unsized;
    int32_t top = 65535;
    EXPECT_FALSE(unsized.SetMaxValueChecked(top));
    EXPECT_EQ(unsized.MaxValue, 65535);
    // Samples beyond the meaningful count are not looked at.
    f.SetSize(2, 2, 1);
    // The array keeps its 64 entries from the 8 x 8 frame. The first 4 are set to 1 and the rest
    // hold 5000, so a scan of the whole array would raise the level from 255.
    f.Pixels.assign(f.Pixels.size(), 5000);
    f.Pixels[0] = f.Pixels[1] = f.Pixels[2] = f.Pixels[3] = 1;
    int32_t small = 255;
    EXPECT_FALSE(f.SetMaxValueChecked(small));
    EXPECT_EQ(f.MaxValue, 255);
}

TEST(Frame, BayerPhaseAndNames)
{
    TQVFrame f;
    // Three planes mean the colours are already separated, so the frame is not Bayer whatever its
    // sensor type says.
    f.SetSize(4, 4, 3);
    f.SensorType = TSensorType::stRGGB;
    EXPECT_FALSE(f.IsBayer());
    f.SetSize(4, 4, 1);
    EXPECT_TRUE(f.IsBayer());
    // The phase joins the region's start with the sensor's offset, modulo 2: start 3 with offset 0
    // gives 1. A region beginning on an odd column therefore shifts the pattern.
    f.StartX = 3;
    EXPECT_EQ(f.BayerPhaseX(), 1);
    EXPECT_EQ(f.BayerPhaseY(), 0);
    f.BayerOffsetY = 1;
    EXPECT_EQ(f.BayerPhaseY(), 1);
    EXPECT_EQ(BayerPatternName(0, 0), "RGGB");
    // The row phase is the first argument and the column phase the second. Skipping one column of
    // RG/GB leaves GR/BG, which is GRBG; skipping one row leaves GB/RG, which is GBRG.
    EXPECT_EQ(BayerPatternName(0, 1), "GRBG");
    EXPECT_EQ(BayerPatternName(1, 0), "GBRG");
    EXPECT_EQ(BayerPatternName(1, 1), "BGGR");
    // The array is indexed by the enum's number, so the order here fixes the numbering of
    // TSensorType.
    const char* names[] = {"Mono", "Color (RGB)", "RGGB (Bayer)", "CMYG", "CMYG2", "LRGB"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(SensorTypeName(TSensorType(i)), names[i]);
}

// A sink that keeps a copy of the second frame and then asks to be dropped.
class TKeepSecond : public TFrameSink
{
public:
    // The caller reuses one frame for the following images, so a sink that wants to keep the
    // samples must copy them before it returns.
    bool Consume(TQVFrame& frame) override
    {
        ++calls;
        if (calls == 2)
            kept.Assign(frame);
        return calls < 2;
    }
    int calls = 0;
    TQVFrame kept;
};

TEST(Frame, SinkThatAnswersFalseIsDropped)
{
    std::vector<TFrameSink*> sinks;
    TKeepSecond sink;
    sinks.push_back(&sink);
    TQVFrame frame;
    // Four frames are offered but the sink answers false on the second, so it must see no more
    // than two calls.
    for (uint16_t n = 1; n <= 4; ++n)
    {
        frame.SetSize(2, 2, 1);
        frame.Pixels[0] = n;
        // The worker's rule: a sink answering false leaves the list.
        std::erase_if(sinks, [&](TFrameSink* s) { return !s->Consume(frame); });
    }
    EXPECT_EQ(sink.calls, 2);
    // The shared frame ends with the value 4; finding 2 here shows that the sink holds its own
    // copy.
    EXPECT_EQ(sink.kept.Pixels[0], 2);
    EXPECT_TRUE(sinks.empty());
}

// A camera of the tests: records how often the frame was applied.
class TTestCamera : public TAstroCamera
{
public:
    void ApplyFrame() override { ++applied; }
    std::string Description() override { return "test camera"; }
    void Connect() override {}
    void Disconnect() override {}
    bool Connected() override { return true; }
    // Returns the value unchanged, so that a limit seen in the tests comes from the base class and
    // not from the device.
    int32_t DoSetGain(int32_t v) override { return v; }
    int32_t DoSetOffset(int32_t v) override { return v; }
    void SetReadoutMode(int32_t i) override { ReadoutMode = i; }
    void SetCooler(bool) override {}
    void SetTargetTemperature(double) override {}
    TCameraStatus GetCoolerStatus() override { return {}; }
    void StartExposure(double, bool) override {}
    void AbortExposure() override {}
    bool ImageReady() override { return false; }
    TCameraState ExposureState() override { return TCameraState::csIdle; }
    // Writes a gain that was never set, to show that ReadImage stamps the frame after the driver
    // has filled it.
    void DoReadImage(TQVFrame& frame) override { frame.Gain = -1; }
    int applied = 0;
};

// Gain and offset are clamped once in the base, also when a device reports its bounds reversed
// (std::clamp would be undefined there): the lower bound is used and the log says so once.
TEST(Camera, GainAndOffsetClampedOnce)
{
    // With reversed bounds the result is lo whatever was asked: in 100..0 both 50 and 500 give
    // 100. Equal bounds, 7..7, are a valid range and log nothing.
    struct Case
    {
        int32_t lo, hi, asked, expected;
        bool logged;
    } const cases[] = {{0, 400, 120, 120, false},
                       {0, 400, 500, 400, false},
                       {10, 400, -5, 10, false},
                       {7, 7, 120, 7, false},
                       {100, 0, 50, 100, true},
                       {100, 0, 500, 100, true},
                       {INT32_MAX, INT32_MIN, 0, INT32_MAX, true}};
    for (const auto& c : cases)
    {
        TTestCamera cam;
        cam.Info.Name = "Cam";
        cam.Caps.GainMin = cam.Caps.OffsetMin = c.lo;
        cam.Caps.GainMax = cam.Caps.OffsetMax = c.hi;
        // Asked twice on purpose: the warning about a reversed range must appear once per camera,
        // not once per call.
        cam.SetGain(c.asked);
        cam.SetGain(c.asked);
        cam.SetOffset(c.asked);
        EXPECT_EQ(cam.Gain, c.expected) << c.lo << ".." << c.hi << " " << c.asked;
        EXPECT_EQ(cam.Offset, c.expected) << c.lo << ".." << c.hi << " " << c.asked;
        std::vector<std::string> log;
        cam.TakeLog(log);
        ASSERT_EQ(log.size(), c.logged ? 2u : 0u) << c.lo << ".." << c.hi; // once for gain, once for offset
        if (c.logged)
        {
            // The gain warning comes first because SetGain was called before SetOffset.
            EXPECT_EQ(log[0], "Cam: the camera reports its gain range reversed (" + std::to_string(c.lo) + " > " +
                                  std::to_string(c.hi) + "), using " + std::to_string(c.lo));
        }
    }
}

TEST(Camera, FramesStampedWithTheSettingsInEffect)
{
    TTestCamera cam;
    // The upper bounds are raised so that 250 and 12 pass the clamp unchanged.
    cam.Caps.GainMax = cam.Caps.OffsetMax = 300;
    cam.SetGain(250);
    cam.SetOffset(12);
    // Set directly because the test camera's StartExposure does nothing.
    cam.LastExposure = 2.5;
    TQVFrame frame;
    cam.ReadImage(frame); // the driver's own value is replaced
    EXPECT_EQ(frame.Gain, 250);
    EXPECT_EQ(frame.Offset, 12);
    EXPECT_EQ(frame.Exposure, 2.5);
    EXPECT_FALSE(cam.GetVideoFrame(frame, 0));
}

TEST(Camera, BinningAndRegion)
{
    TTestCamera cam;
    cam.Info.CameraXSize = 4656;
    cam.Info.CameraYSize = 3520;
    cam.Caps.MaxBinX = 2;
    // Binning is limited to 1..MaxBinX, so 0 and -3 become 1 and 4 becomes 2. The frame is then
    // the full sensor in binned pixels: 4656 / 2 = 2328 and 3520 / 2 = 1760.
    struct Case
    {
        int32_t value, bin, w, h;
    } const cases[] = {{0, 1, 4656, 3520}, {-3, 1, 4656, 3520}, {4, 2, 2328, 1760}, {2, 2, 2328, 1760}};
    for (const auto& c : cases)
    {
        // A small region is set first, so the checks below show that SetBinning discards it and
        // returns to the full frame.
        cam.SetFrame(10, 10, 20, 20);
        cam.SetBinning(c.value);
        EXPECT_EQ(cam.Bin, c.bin) << c.value;
        EXPECT_EQ(cam.StartX, 0);
        EXPECT_EQ(cam.StartY, 0);
        EXPECT_EQ(cam.NumX, c.w);
        EXPECT_EQ(cam.NumY, c.h);
    }
    // Counted as a difference, so earlier calls do not matter: ApplyBinning must pass the frame to
    // the device exactly once.
    const int before = cam.applied;
    cam.ApplyBinning();
    EXPECT_EQ(cam.applied, before + 1);

    cam.Info.CameraXSize = 1000;
    cam.Info.CameraYSize = 800;
    // The sensor size was just changed, so the binning is set again to bring the region in line
    // with 1000 x 800.
    cam.SetBinning(1);
    // The size is limited first, to at least 1 and at most the sensor, and then the start is moved
    // so that the region fits. Height 50000 becomes 800, which forces y from 10 to 0; x 990 with
    // width 20 moves to 1000 - 20 = 980. Adding 5 to x 2147483647 would overflow int32, yet the
    // result must be 995.
    struct Roi
    {
        int32_t x, y, w, h, ex, ey, ew, eh;
    } const rois[] = {{-5, 10, 0, 50000, 0, 0, 1, 800},
                      {990, 790, 20, 20, 980, 780, 20, 20},
                      {100, 200, 300, 400, 100, 200, 300, 400},
                      {2147483647, 0, 5, 5, 995, 0, 5, 5}};
    for (const auto& r : rois)
    {
        cam.SetFrame(r.x, r.y, r.w, r.h);
        EXPECT_EQ(cam.StartX, r.ex) << r.x;
        EXPECT_EQ(cam.StartY, r.ey) << r.y;
        EXPECT_EQ(cam.NumX, r.ew);
        EXPECT_EQ(cam.NumY, r.eh);
    }
}

TEST(Camera, DefaultsAndOptionalOperations)
{
    TTestCamera cam;
    EXPECT_EQ(cam.Info.MaxADU, 65535);
    EXPECT_EQ(cam.Caps.MaxBinX, 1);
    EXPECT_EQ(cam.Caps.ExposureMin, 0.0001);
    EXPECT_EQ(cam.Caps.ExposureMax, 3600);
    EXPECT_EQ(cam.Bin, 1);
    EXPECT_EQ(cam.NumX, 0);
    cam.Info.Name = "x";
    cam.Info.MaxADU = 4095;
    cam.Caps.Gains = {"low", "high"};
    cam.Caps.CanVideo = true;
    cam.Bin = 3;
    // Clears what a previous device reported, capabilities and binning included, so the next
    // connection does not start with old values.
    cam.ResetInfo();
    EXPECT_TRUE(cam.Info.Name.empty());
    EXPECT_EQ(cam.Info.MaxADU, 65535);
    EXPECT_TRUE(cam.Caps.Gains.empty());
    EXPECT_FALSE(cam.Caps.CanVideo);
    EXPECT_EQ(cam.Bin, 1);
    EXPECT_FALSE(cam.NeedsComThread());
    // Starting video on a camera without it is an error, while asking for a video frame below just
    // answers false.
    try
    {
        cam.StartVideo(0.1);
        ADD_FAILURE() << "video started";
    }
    catch (const ECameraError& e)
    {
        EXPECT_EQ(e.Message(), "Camera does not support video stream");
    }
    TQVFrame f;
    EXPECT_FALSE(cam.GetVideoFrame(f, 100));
    std::vector<std::string> log;
    // An operation that is not supported reports through its exception or result and leaves the
    // log empty.
    cam.TakeLog(log);
    EXPECT_TRUE(log.empty());
    // The position in this list is the enum's number, so reordering TCameraState breaks the check.
    const char* names[] = {"Idle", "Waiting", "Exposing", "Reading", "Downloading", "Error"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(CameraStateName(TCameraState(i)), names[i]);
}

} // namespace
