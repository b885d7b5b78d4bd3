// The QHY driver against the fake library: listing, connection, controls, readout modes and the
// cooler; the exposure thread's start codes, states, aborts and notes; live view; the filter
// wheel on the camera's port with its locks; and garbage from the library. Ticks and sleeps come
// from a virtual clock, so long waits take microseconds.

#include "capture/devices/uQhyCamera.h"

#include "capture/devices/tests/FakeCallLog.h"
#include "capture/devices/tests/FakeQhyControl.h"
#include "platform/os/Threads.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace capture;
using namespace capture::testing;

namespace
{

// Time moves only when someone sleeps (or the test advances it). A test that races two threads
// against virtual time sets OnSleep (before it starts them) to hold a sleeper until the other
// thread has done its part, so the outcome does not depend on how fast the threads run.
class TVirtualClock : public TQhyClock
{
public:
    // Atomic, because the test and the threads it runs beside read and advance the time together.
    std::atomic<uint64_t> Now{100000};
    std::function<void()> OnSleep;
    uint64_t Tick() override { return Now; }
    // The hook runs before the time moves, so a held sleeper sees no time pass. Sleeps of several
    // threads add up: two threads sleeping 100 ms each advance the clock by 200. The short real
    // sleep lets other threads run between the steps of a polling loop.
    void Sleep(uint32_t ms) override
    {
        if (OnSleep)
            OnSleep();
        Now += ms;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
};

// One clock serves all tests and is not set back between them, so tests compare differences from a
// start tick and not absolute times.
TVirtualClock Clock;
std::atomic<uint64_t> ReadStartTick{0};
std::atomic<uint64_t> ReadDelayMs{0};

// Runs as the fake's read hook. The tick is stored before the delay is added, so a simulated slow
// readout does not shift the recorded start.
void RecordReadStart()
{
    ReadStartTick = Clock.Tick();
    Clock.Now += ReadDelayMs;
}

std::vector<std::string> LogLines()
{
    return SplitLog(FakeQhyLog());
}

// The prefix may include the first argument: "SetQHYCCDParam 12" selects the calls for control 12
// and leaves the value open.
std::vector<std::string> Calls(const std::string& prefix)
{
    return CallsIn(FakeQhyLog(), prefix);
}

std::string LastCall(const std::string& prefix)
{
    return LastCallIn(FakeQhyLog(), prefix);
}

// Taking the lines also removes them from the camera. Tests call it and ignore the result to drop
// earlier messages before they compare the log exactly.
std::vector<std::string> TakeLog(TQhyCamera& cam)
{
    std::vector<std::string> lines;
    cam.TakeLog(lines);
    return lines;
}

// Matches whole lines, not parts of them.
bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// A typical cooled camera: gain, offset, exposure, USB traffic, temperature and cooler controls.
void StandardControls()
{
    // The arguments are the control, a code, the minimum, the maximum and the current value. Later
    // checks rest on these numbers: traffic 20 of at most 60 for control 12, temperature -5 for
    // control 14, and 51 of 255 for control 15, which is 20 percent cooler power.
    FakeQhySetControl(6, 0, 0, 100, 30);
    FakeQhySetControl(7, 0, 0, 255, 10);
    FakeQhySetControl(8, 0, 1, 3600e6, 1000);
    FakeQhySetControl(10, 0, 8, 16, 16);
    FakeQhySetControl(12, 0, 0, 60, 20);
    FakeQhySetControl(14, 0, -50, 50, -5);
    FakeQhySetControl(15, 0, 0, 255, 51);
    FakeQhySetControl(18, 0, -50, 50, 0);
    FakeQhySetControl(22, 0, 0, 0, 0);
    FakeQhySetControl(58, 0, 0, 0, 0);
}

class QhyCamera : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QhySetClock(&Clock);
        QhySetLogging(300, "/var/log/qhy"); // before the first load, whichever test runs first
        // The reset comes before the hook, the camera and the controls, since it would wipe what a
        // test had set up.
        FakeQhyReset();
        ReadDelayMs = 0;
        FakeQhySetReadHook(&RecordReadStart);
        FakeQhyAddCamera("QHY268M-1a2b", "QHY268M");
        StandardControls();
    }
    void TearDown() override
    {
        // The holds are released first: a test that stopped at a failed assertion may have left a
        // thread waiting in the fake.
        FakeQhyHoldStart(false);
        FakeQhyHoldRead(false);
        // Checked after every test, so each one also requires that the fake counted no overlapping
        // library calls.
        EXPECT_EQ(FakeQhyOverlaps(), 0);
        QhySetClock(nullptr);
    }

    // As a member it is set before SetUp and restored after TearDown, so it covers every library
    // load of a test. The temporary path string lives only until the constructor returns.
    orvo::testing::TScopedEnv env_{"QV_SDK_DIR", (orvo::testing::TestProgramDir() + "/fake_qhy").c_str()};
};

} // namespace

TEST_F(QhyCamera, ListsCaptionsAndReadsTheColourPattern)
{
    // A camera without a model name is listed under its bare id.
    FakeQhyAddCamera("QHY5III-9", nullptr);
    const TNativeCamArray list = QhyEnumCameras();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Id, "QHY268M-1a2b");
    EXPECT_EQ(list[0].Caption, "QHY268M (QHY268M-1a2b)");
    EXPECT_EQ(list[1].Caption, "QHY5III-9");
    EXPECT_EQ(QhyLibraryPath(), orvo::testing::TestProgramDir() + "/fake_qhy/libqhyccd.so");
    // The requested level 300 is limited to 255; cutting it to a byte would have given 44.
    EXPECT_STREQ(FakeQhyLogSettings(), "255 /var/log/qhy 1"); // the level is one byte

    struct TCase
    {
        uint32_t Code;
        TSensorType Type;
        int32_t X, Y;
    };
    // Codes 1 to 4 all give the type RGGB and differ only in the offset of the pattern. Code 0 and
    // the unknown code 5 both give mono.
    for (const TCase& c : {TCase{0, TSensorType::stMono, 0, 0}, TCase{1, TSensorType::stRGGB, 0, 1},
                           TCase{2, TSensorType::stRGGB, 1, 0}, TCase{3, TSensorType::stRGGB, 1, 1},
                           TCase{4, TSensorType::stRGGB, 0, 0}, TCase{5, TSensorType::stMono, 0, 0}})
    {
        FakeQhySetControl(20, c.Code, 0, 0, 0);
        // With an empty id the driver takes the first camera of the list, although two are present
        // here.
        TQhyCamera cam("");
        cam.Connect();
        EXPECT_EQ(cam.CameraId, "QHY268M-1a2b");
        EXPECT_EQ(cam.Info.SensorType, c.Type) << c.Code;
        EXPECT_EQ(cam.Info.BayerOffsetX, c.X) << c.Code;
        EXPECT_EQ(cam.Info.BayerOffsetY, c.Y) << c.Code;
        EXPECT_EQ(cam.Info.Name, "QHY268M (QHY268M-1a2b)");
        cam.Disconnect();
    }
    TQhyCamera other("nope");
    EXPECT_EQ(ErrorOf([&] { other.Connect(); }), "QHY camera not found: nope");
}

TEST_F(QhyCamera, RoiRulesForColourAndMono)
{
    struct TCase
    {
        uint32_t Colour;
        uint32_t ChipW, ChipH;
        int32_t X, Y, W, H;
        const char* Sent;
    };
    // A colour sensor needs an even origin so that the Bayer pattern keeps its phase: 3,5 becomes
    // 2,4. Mono keeps 3,5. The size 101 x 75 is cut to 100 x 74 in both, but the full frame of a
    // chip with odd sides is sent unchanged.
    for (const TCase& c : {TCase{3, 640, 480, 3, 5, 101, 75, "SetQHYCCDResolution 2 4 100 74"},
                           TCase{0, 640, 480, 3, 5, 101, 75, "SetQHYCCDResolution 3 5 100 74"},
                           TCase{0, 101, 75, 0, 0, 101, 75, "SetQHYCCDResolution 0 0 101 75"}})
    {
        FakeQhySetControl(20, c.Colour, 0, 0, 0);
        FakeQhySetChip(c.ChipW, c.ChipH, 16, 3.76);
        TQhyCamera cam("QHY268M-1a2b");
        cam.Connect();
        cam.SetFrame(c.X, c.Y, c.W, c.H);
        EXPECT_EQ(LastCall("SetQHYCCDResolution"), c.Sent);
        EXPECT_GE(cam.Buffer.size(), size_t(c.ChipW) * c.ChipH * 2);
        cam.Disconnect();
    }
}

TEST_F(QhyCamera, ReadoutModesUsbTrafficAndCooler)
{
    struct TCase
    {
        std::vector<std::string> Modes;
        bool Offer8;
        std::vector<std::string> Expected;
    };
    // With 8 bit on offer each SDK mode yields two entries, and the unusable name "?" is replaced
    // by the mode's index. Without named modes only the choice of bit depth remains, and without
    // that choice the list is empty.
    const TCase cases[] = {
        {{"Photographic", "High gain", "?"},
         true,
         {"Photographic", "Photographic, 8 bit", "High gain", "High gain, 8 bit", "Mode 2", "Mode 2, 8 bit"}},
        {{}, true, {"16 bit", "8 bit (faster video)"}},
        {{}, false, {}},
    };
    for (const TCase& c : cases)
    {
        // The reset also removes the fixture's camera and controls, so each case sets up its own.
        FakeQhyReset();
        FakeQhyAddCamera("Q-1", "Q");
        StandardControls();
        for (const std::string& m : c.Modes)
            FakeQhyAddReadMode(m.data(), int(m.size()));
        if (c.Offer8)
            FakeQhySetControl(34, 0, 0, 0, 0);
        TQhyCamera cam("Q-1");
        cam.Connect();
        EXPECT_EQ(cam.Caps.ReadoutModes, c.Expected);
        if (c.Expected.size() == 6)
        {
            // Another SDK read mode reopens the handle in it.
            const size_t closes = Calls("CloseQHYCCD").size();
            // Entry 2 is "High gain": the entries come in pairs, so 2 / 2 = SDK mode 1, and the
            // even entry of a pair means 16 bit.
            cam.SetReadoutMode(2);
            EXPECT_EQ(Calls("CloseQHYCCD").size(), closes + 1);
            EXPECT_EQ(LastCall("SetQHYCCDReadMode"), "SetQHYCCDReadMode 1");
            EXPECT_EQ(cam.SdkReadMode, 1);
            EXPECT_EQ(cam.Bits, 16);
        }
        cam.Disconnect();
    }

    // The fake still holds camera Q-1 from the last case, which had no named modes. Offering 8 bit
    // now gives it the two entries used further down.
    FakeQhySetControl(34, 0, 0, 0, 0);
    TQhyCamera cam("Q-1");
    cam.Connect();
    EXPECT_EQ(cam.UsbBandwidth, 20);
    TakeLog(cam);
    const size_t sent = Calls("SetQHYCCDParam 12").size();
    // Setting the value already in force sends nothing and logs nothing; 99 below is limited to
    // the control's maximum of 60.
    cam.SetUsbBandwidth(20);
    EXPECT_EQ(Calls("SetQHYCCDParam 12").size(), sent);
    EXPECT_TRUE(TakeLog(cam).empty());
    cam.SetUsbBandwidth(99);
    EXPECT_EQ(LastCall("SetQHYCCDParam 12"), "SetQHYCCDParam 12 60");
    EXPECT_EQ(TakeLog(cam), std::vector<std::string>{"QHY: USB traffic 60 (single frames)"});

    // Switching the cooler on sends the set point at once, still 0 here; a new target is sent when
    // it is set.
    cam.SetCooler(true);
    EXPECT_EQ(LastCall("SetQHYCCDParam 18"), "SetQHYCCDParam 18 0");
    cam.SetTargetTemperature(-10);
    const TCameraStatus s = cam.GetCoolerStatus();
    EXPECT_EQ(s.Temperature, -5);
    // 51 of 255 is 20 percent.
    EXPECT_DOUBLE_EQ(s.CoolerPower, 20);
    EXPECT_EQ(s.SetPoint, -10);
    EXPECT_EQ(LastCall("SetQHYCCDParam 18"), "SetQHYCCDParam 18 -10");
    cam.SetCooler(false);
    EXPECT_EQ(LastCall("SetQHYCCDParam 16"), "SetQHYCCDParam 16 0");

    // The 8-bit entry changes only the bit depth; the video keeps its mode.
    cam.SetReadoutMode(1);
    EXPECT_EQ(cam.Bits, 8);
    EXPECT_EQ(LastCall("SetQHYCCDBitsMode"), "SetQHYCCDBitsMode 8");
    cam.StartExposure(0.01, true);
    TQVFrame frame;
    cam.ReadImage(frame);
    EXPECT_EQ(frame.MaxValue, 255);
    // In 8-bit mode the fake's pixel 300 holds 300 & 255 = 44, so this shows that the frame was
    // read as single bytes.
    EXPECT_EQ(frame.Pixels[300], 300 & 255);
    cam.Disconnect();
}

TEST_F(QhyCamera, OpenIsTriedThreeTimes)
{
    FakeQhyFailOpens(2);
    TQhyCamera cam("QHY268M-1a2b");
    const uint64_t t0 = Clock.Tick();
    cam.Connect();
    // The waits between the three attempts take at least 3000 ms of virtual time.
    EXPECT_GE(Clock.Tick() - t0, 3000u);
    const std::vector<std::string> log = TakeLog(cam);
    EXPECT_TRUE(Contains(log, "QHY: open attempt 1 failed (QHY: camera cannot be opened (QHY268M-1a2b)), retrying"));
    EXPECT_TRUE(Contains(log, "QHY: open attempt 2 failed (QHY: camera cannot be opened (QHY268M-1a2b)), retrying"));
    cam.Disconnect();

    // Three failures use up the attempts, so Connect throws the last error. The same object is
    // used again after its Disconnect.
    FakeQhyFailOpens(3);
    EXPECT_EQ(ErrorOf([&] { cam.Connect(); }), "QHY: camera cannot be opened (QHY268M-1a2b)");
    EXPECT_FALSE(cam.Connected());
}

TEST_F(QhyCamera, StartCodesAndTheReadoutNotes)
{
    struct TCase
    {
        uint32_t Code;
        double Seconds;
        int64_t ReadAfterStart; // virtual ms from StartExposure to the read
        const char* Note;
    };
    // The third number shows when the read begins. Code 0x2001 reads at once, although the
    // exposure lasts 1 s; the unknown code 0x1234 waits out the full 1000 ms; code 0x2000 waits
    // 200 ms even for an exposure of 0 s.
    const TCase cases[] = {
        {0, 0, 0, "QHY: the SDK reads the frame after the exposure (start code 0x0)"},
        {0x2000, 0, 200, "QHY: the SDK reads the frame after the exposure (start code 0x2000)"},
        {0x2001, 1, 0, "QHY: the SDK reads the frame during the exposure (READ_DIRECTLY)"},
        {0x1234, 1, 1000, "QHY: the SDK reads the frame after the exposure (start code 0x1234)"},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Code);
        FakeQhySetStartCode(c.Code);
        TQhyCamera cam("QHY268M-1a2b");
        cam.Connect();
        // Drops the messages of the connection, because the log is compared as a whole below.
        TakeLog(cam);
        const uint64_t t0 = Clock.Tick();
        cam.StartExposure(c.Seconds, true);
        TQVFrame frame;
        cam.ReadImage(frame);
        // An exact match is possible because virtual time moves only by sleeps and by the test
        // itself.
        EXPECT_EQ(int64_t(ReadStartTick - t0), c.ReadAfterStart);
        EXPECT_EQ(TakeLog(cam), std::vector<std::string>{c.Note});
        cam.StartExposure(c.Seconds, true);
        cam.ReadImage(frame);
        EXPECT_TRUE(TakeLog(cam).empty()); // once per connection
        EXPECT_EQ(frame.Width, 640);
        EXPECT_EQ(frame.MaxValue, 65535);
        EXPECT_EQ(frame.Pixels[1000], 3000);
        cam.Disconnect();
    }
    FakeQhySetStartCode(0xFFFFFF05);
    TQhyCamera cam("QHY268M-1a2b");
    cam.Connect();
    cam.StartExposure(0.1, true);
    // The thread has to end first; until then the state could still read as exposing.
    while (!cam.ExpThread->Finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A failed start is reported as a state, and its message is thrown only when the image is
    // read.
    EXPECT_EQ(cam.ExposureState(), TCameraState::csError);
    TQVFrame frame;
    EXPECT_EQ(ErrorOf([&] { cam.ReadImage(frame); }), "QHY: exposure start failed (0xFFFFFF05)");
    cam.Disconnect();
}

TEST_F(QhyCamera, ExposureStatesAbortAndRepeats)
{
    TQhyCamera cam("QHY268M-1a2b");
    cam.Connect();
    EXPECT_EQ(cam.ExposureState(), TCameraState::csIdle);
    // Both holds are set before the start, so the exposure thread stops at two known points: first
    // in the start call, then in the read.
    FakeQhyHoldStart(true);
    FakeQhyHoldRead(true);
    cam.StartExposure(2, true);
    EXPECT_EQ(cam.ExposureState(), TCameraState::csExposing);
    EXPECT_FALSE(cam.ImageReady());
    FakeQhyHoldStart(false);
    // Returns once the thread has reached the read, so the state below does not depend on timing.
    ASSERT_TRUE(FakeQhyWaitReading());
    EXPECT_EQ(cam.ExposureState(), TCameraState::csDownload);

    // The cooler poll does not wait for the download and keeps the previous readings.
    const size_t polls = Calls("GetQHYCCDParam 14").size();
    const TCameraStatus during = cam.GetCoolerStatus();
    EXPECT_EQ(Calls("GetQHYCCDParam 14").size(), polls);
    // NaN, because this connection had no earlier poll whose readings could be kept.
    EXPECT_TRUE(std::isnan(during.Temperature));

    cam.AbortExposure();
    EXPECT_EQ(Calls("CancelQHYCCDExposingAndReadout").size(), 1u);
    EXPECT_EQ(cam.ExposureState(), TCameraState::csIdle);
    TQVFrame frame;
    EXPECT_EQ(ErrorOf([&] { cam.ReadImage(frame); }), "QHY: no frame");

    // A second start frees the running exposure first.
    cam.StartExposure(2, true);
    // The second start has to meet a frame that is being read; otherwise there might be nothing to
    // cancel.
    ASSERT_TRUE(FakeQhyWaitReading());
    cam.StartExposure(2, true);
    // One cancel from the abort above and one from the replaced exposure.
    EXPECT_EQ(Calls("CancelQHYCCDExposingAndReadout").size(), 2u);
    FakeQhyHoldRead(false);
    cam.ReadImage(frame);
    EXPECT_EQ(Calls("ExpQHYCCDSingleFrame").size(), 3u);
    EXPECT_EQ(frame.Exposure, 2);
    // The same duration each time: the exposure and the time-out went once.
    EXPECT_EQ(Calls("SetQHYCCDParam 8 2e+06").size(), 1u);
    // 62000 ms is the exposure of 2000 ms with 60000 ms on top.
    EXPECT_EQ(Calls("SetQHYCCDSingleFrameTimeOut 62000").size(), 1u);
    cam.Disconnect();
}

TEST_F(QhyCamera, SlowReadoutNote)
{
    struct TCase
    {
        uint64_t Delay;
        bool Noted;
    };
    // With a 1 s exposure a readout of 5 s earns the note and one of 3 s does not.
    for (const TCase& c : {TCase{5000, true}, TCase{3000, false}})
    {
        TQhyCamera cam("QHY268M-1a2b");
        cam.Connect();
        ReadDelayMs = c.Delay;
        cam.StartExposure(1, true);
        TQVFrame frame;
        cam.ReadImage(frame);
        const std::vector<std::string> log = TakeLog(cam);
        EXPECT_EQ(Contains(log, "QHY: frame readout took 5.0 s (the SDK probably repeated the exposure)"), c.Noted);
        // One line is the note on the start code that the first frame of a connection logs; the
        // slow readout adds the second.
        EXPECT_EQ(log.size(), c.Noted ? 2u : 1u);
        cam.Disconnect();
    }
}

TEST_F(QhyCamera, LiveViewReopensTheHandle)
{
    TQhyCamera cam("QHY268M-1a2b");
    cam.Connect();
    cam.StartVideo(0.05);
    EXPECT_TRUE(cam.LiveActive);
    EXPECT_EQ(cam.StreamMode, 1);
    EXPECT_EQ(LastCall("SetQHYCCDStreamMode"), "SetQHYCCDStreamMode 1");
    // Seconds go to the library as microseconds: 0.05 s is 50000.
    EXPECT_EQ(LastCall("SetQHYCCDParam 8"), "SetQHYCCDParam 8 50000");
    EXPECT_EQ(LastCall("SetQHYCCDParam 12"), "SetQHYCCDParam 12 0"); // the fastest traffic for video
    EXPECT_EQ(Calls("BeginQHYCCDLive").size(), 1u);
    TQVFrame frame;
    const uint64_t t0 = Clock.Tick();
    // Without a frame the call waits out its 100 ms of virtual time and returns false; it does not
    // throw.
    EXPECT_FALSE(cam.GetVideoFrame(frame, 100));
    EXPECT_GE(Clock.Tick() - t0, 100u);
    FakeQhyAddLiveFrames(1);
    ASSERT_TRUE(cam.GetVideoFrame(frame, 100));
    EXPECT_EQ(frame.Width, 640);
    EXPECT_EQ(frame.Exposure, 0.05);
    cam.StopVideo();
    EXPECT_FALSE(cam.LiveActive);
    // Stopping the video puts the camera back into single-frame mode.
    EXPECT_EQ(LastCall("SetQHYCCDStreamMode"), "SetQHYCCDStreamMode 0");
    EXPECT_EQ(Calls("StopQHYCCDLive").size(), 1u);
    cam.Disconnect();
}

TEST_F(QhyCamera, GarbageFromTheLibrary)
{
    // An id filling its 96 bytes without terminator and a read-mode name filling 256.
    const std::string longId(96, 'Q');
    FakeQhySetRawId(0, longId.data(), int(longId.size()));
    const std::string longMode(256, 'm');
    FakeQhyAddReadMode(longMode.data(), int(longMode.size()));
    FakeQhyAddReadMode("B", 1);
    FakeQhySetMemLength(0xFFFFFEFF); // absurd: the sensor size decides
    const TNativeCamArray list = QhyEnumCameras();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Id, longId);
    TQhyCamera cam(longId);
    cam.Connect();
    EXPECT_EQ(cam.Caps.ReadoutModes.front(), longMode);
    // The buffer follows the sensor: 640 x 480 pixels of two bytes are 614400 bytes.
    EXPECT_EQ(cam.Buffer.size(), 640u * 480 * 2);

    // A frame larger than the buffer fails the read instead of being copied past its end.
    FakeQhySetFrameSize(100000, 100000, 16);
    cam.StartExposure(0.01, true);
    TQVFrame frame;
    EXPECT_EQ(ErrorOf([&] { cam.ReadImage(frame); }), "QHY: frame read failed");
    cam.StartVideo(0.01);
    FakeQhyAddLiveFrames(1);
    EXPECT_EQ(ErrorOf([&] { cam.GetVideoFrame(frame, 100); }), "QHY: frame read failed");
    // In signed 32-bit arithmetic 3 times this height would be -3, which would pass a comparison
    // with the buffer size, so the size has to be computed wider or unsigned.
    FakeQhySetFrameSize(3, 0xFFFFFFFF, 8);
    FakeQhyAddLiveFrames(1);
    EXPECT_EQ(ErrorOf([&] { cam.GetVideoFrame(frame, 100); }), "QHY: frame read failed");
    cam.Disconnect();

    // Error codes in hexadecimal; a failed connect closes its handle.
    FakeQhyForceResult("GetQHYCCDChipInfo", 0x2a);
    const size_t closes = Calls("CloseQHYCCD").size();
    EXPECT_EQ(ErrorOf([&] { cam.Connect(); }), "QHY chip info: error 0x2A");
    EXPECT_EQ(Calls("CloseQHYCCD").size(), closes + 1);
    EXPECT_FALSE(cam.Connected());
    // Cleared so that the next Connect gets past the chip info and fails at the capture mode.
    FakeQhyForceResult("GetQHYCCDChipInfo", 0);
    FakeQhyForceResult("SetQHYCCDStreamMode", 0xFFFFFFFF);
    EXPECT_EQ(ErrorOf([&] { cam.Connect(); }), "QHY capture mode: error 0xFFFFFFFF");

    // Negative-looking sizes are huge unsigned numbers: refused, never allocated.
    FakeQhyForceResult("SetQHYCCDStreamMode", 0);
    // In 32-bit arithmetic these sides would multiply to only 512 bytes (16 x 16 x 2), a
    // harmless-looking size, so the sides or a wider product must be checked.
    FakeQhySetChip(0xFFFFFFF0u, 0xFFFFFFF0u, 16, 1);
    EXPECT_EQ(ErrorOf([&] { cam.Connect(); }), "QHY: frame read failed");
    EXPECT_FALSE(cam.Connected());

    TQhyCamera gone("x");
    // A camera that was never connected gives the same message as one that was lost.
    EXPECT_EQ(ErrorOf([&] { gone.StartExposure(1, true); }), "QHY camera was disconnected");
}

// ---- the filter wheel

class QhyWheel : public QhyCamera
{
protected:
    void SetUp() override
    {
        // The base set-up resets the fake, so the wheel is plugged in afterwards.
        QhyCamera::SetUp();
        FakeQhySetCfw(true, "2");
    }
};

TEST_F(QhyWheel, NamesAndSlotCounts)
{
    struct TCase
    {
        double Slots;
        const char* Names;
        std::vector<std::string> Expected;
    };
    // Names are split at commas and semicolons and trimmed; empty or missing ones become "Filter
    // n", counted from 1. A slot count of 5 is kept, while 0, 20 and the huge value fall back to
    // 7.
    const TCase cases[] = {
        {5, " L, R ,G\t", {"L", "R", "G", "Filter 4", "Filter 5"}},
        {0, "", {"Filter 1", "Filter 2", "Filter 3", "Filter 4", "Filter 5", "Filter 6", "Filter 7"}},
        {20, "Ha;;OIII", {"Ha", "Filter 2", "OIII", "Filter 4", "Filter 5", "Filter 6", "Filter 7"}},
        {4294967295.0, "", {"Filter 1", "Filter 2", "Filter 3", "Filter 4", "Filter 5", "Filter 6", "Filter 7"}},
    };
    TQhyCamera cam("QHY268M-1a2b");
    cam.Connect();
    EXPECT_TRUE(cam.CfwPlugged);
    for (const TCase& c : cases)
    {
        FakeQhySetControl(44, 0, 0, 16, c.Slots);
        // The wheel is given no camera id: it takes the camera that is already connected, and its
        // name as well.
        TQhyFilterWheel wheel(c.Names);
        wheel.Connect();
        EXPECT_EQ(wheel.Names, c.Expected);
        EXPECT_EQ(wheel.Info.Name, "QHY CFW (QHY268M (QHY268M-1a2b))");
        EXPECT_EQ(wheel.CachedPosition, 2);
        EXPECT_TRUE(wheel.Connected());
    }
    FakeQhySetCfw(false, "0");
    TQhyFilterWheel wheel("");
    EXPECT_EQ(ErrorOf([&] { wheel.Connect(); }),
              "QHY camera reports no filter wheel on the CFW port (check the cable and the wheel power).");
    cam.Disconnect();
}

TEST_F(QhyWheel, MovesCountOnlyAfterTheSettlingTime)
{
    FakeQhySetControl(44, 0, 0, 16, 16);
    TQhyCamera cam("QHY268M-1a2b");
    cam.Connect();
    TQhyFilterWheel wheel("");
    wheel.Connect();
    // The slot is sent as one hexadecimal digit, so position 12 becomes "C". The error messages
    // count from 1: -1 is named 0, and 16 is named 17.
    wheel.SetPosition(12);
    EXPECT_EQ(LastCall("SendOrder2QHYCCDCFW"), "SendOrder2QHYCCDCFW C 1");
    EXPECT_EQ(ErrorOf([&] { wheel.SetPosition(-1); }), "Invalid filter position 0");
    EXPECT_EQ(ErrorOf([&] { wheel.SetPosition(16); }), "Invalid filter position 17");

    wheel.SetPosition(2); // already there: it counts only 300 ms after the command
    EXPECT_EQ(wheel.GetPosition(), -1);
    // 299 ms after the command the reported slot does not count yet; one more millisecond
    // completes the 300.
    Clock.Now += 299;
    EXPECT_EQ(wheel.GetPosition(), -1);
    Clock.Now += 1;
    EXPECT_EQ(wheel.GetPosition(), 2);
    // After a finished move "N" still reads as -1, meaning no known position. The digit is
    // accepted in lower case too: "b" is 11.
    FakeQhySetCfw(true, "N");
    EXPECT_EQ(wheel.GetPosition(), -1);
    FakeQhySetCfw(true, "b");
    EXPECT_EQ(wheel.GetPosition(), 11);

    FakeQhySetCfw(true, "N");
    wheel.SetPosition(3);
    // While the wheel keeps answering "N", a move that is more than 60 s old throws instead of
    // returning -1.
    Clock.Now += 60001;
    EXPECT_EQ(ErrorOf([&] { wheel.GetPosition(); }), "QHY filter wheel did not reach the position");
    FakeQhyForceResult("SendOrder2QHYCCDCFW", 1);
    EXPECT_EQ(ErrorOf([&] { wheel.SetPosition(1); }), "QHY filter wheel: the command could not be sent");
    cam.Disconnect();
}

TEST_F(QhyWheel, DuringADownloadStatusDoesNotWaitAndCommandsAreNotLost)
{
    FakeQhySetControl(44, 0, 0, 16, 7);
    TQhyCamera cam("QHY268M-1a2b");
    cam.Connect();
    TQhyFilterWheel wheel("");
    wheel.Connect();
    // Fills the cached position that the call during the download falls back on.
    EXPECT_EQ(wheel.GetPosition(), 2);

    FakeQhyHoldRead(true);
    cam.StartExposure(1, true);
    ASSERT_TRUE(FakeQhyWaitReading());
    // The fake now reports 4, so the answer 2 below proves that the library was not asked.
    FakeQhySetCfw(true, "4");
    EXPECT_EQ(wheel.GetPosition(), 2); // the cached slot, without waiting

    std::atomic<bool> sent{false};
    // SetPosition blocks until the download ends, so it needs its own thread; called here it would
    // wait for a hold that only this thread releases.
    platform::TThread mover = platform::StartThread(
        [&]
        {
            wheel.SetPosition(4);
            sent = true;
        });
    // Real time for the other thread to reach the wait; the virtual clock does not help here.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(sent);
    FakeQhyHoldRead(false);
    // The log is read only after the thread has ended, when the order must be in it.
    mover.Join();
    EXPECT_TRUE(sent);
    const std::vector<std::string> lines = LogLines();
    const auto read = std::find(lines.begin(), lines.end(), "GetQHYCCDSingleFrame");
    const auto order = std::find(lines.begin(), lines.end(), "SendOrder2QHYCCDCFW 4 1");
    EXPECT_LT(read, order);
    // An order that is missing from the log would be the end iterator and pass the comparison
    // above, so its presence is checked separately.
    ASSERT_NE(order, lines.end());
    TQVFrame frame;
    cam.ReadImage(frame);

    // A move in progress reads -1 while the camera is busy.
    FakeQhyHoldRead(true);
    cam.StartExposure(1, true);
    ASSERT_TRUE(FakeQhyWaitReading());
    EXPECT_EQ(wheel.GetPosition(), -1);
    FakeQhyHoldRead(false);
    cam.ReadImage(frame);
    // The settling time passes, and the fake has reported slot 4 since before the move, so the
    // position counts now.
    Clock.Now += 300;
    EXPECT_EQ(wheel.GetPosition(), 4);
    cam.Disconnect();
}

TEST_F(QhyWheel, NeedsTheCameraAndNoticesItsLoss)
{
    TQhyFilterWheel wheel("");
    const uint64_t t0 = Clock.Tick();
    EXPECT_EQ(
        ErrorOf([&] { wheel.Connect(); }),
        "Connect the QHY camera via the native SDK first \u2013 the wheel on the camera is controlled through it.");
    // Without a camera the wheel waits at least 15 s of virtual time before it gives up.
    EXPECT_GE(Clock.Tick() - t0, 15000u);

    // A camera connected while the wheel waits is taken. The wheel's wait holds its virtual time
    // until the camera is up (at most 20 s of real time), however slowly the camera connects.
    TQhyCamera cam("QHY268M-1a2b");
    std::atomic<bool> cameraUp{false};
    const std::thread::id waiter = std::this_thread::get_id();
    // Set before the second thread starts, because the hook is a plain std::function that must not
    // change while another thread may call it.
    Clock.OnSleep = [&]
    {
        // Only the thread of the wheel is held. Holding the connecting thread too would stall the
        // very event that is awaited.
        for (int i = 0; i < 20000 && !cameraUp && std::this_thread::get_id() == waiter; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    platform::TThread connecter = platform::StartThread(
        [&]
        {
            cam.Connect();
            cameraUp = true;
        });
    wheel.Connect();
    connecter.Join();
    // Cleared only after the join, when no other thread can be calling it, and before the locals
    // it refers to go out of scope.
    Clock.OnSleep = nullptr;
    EXPECT_TRUE(wheel.Connected());
    EXPECT_EQ(wheel.Description(), "QHY CFW on camera (SDK)");
    cam.Disconnect();
    // The wheel has no connection of its own, so disconnecting the camera ends it as well, and
    // later calls throw the camera's message.
    EXPECT_FALSE(wheel.Connected());
    EXPECT_EQ(ErrorOf([&] { wheel.GetPosition(); }), "QHY camera was disconnected");
    EXPECT_EQ(ErrorOf([&] { wheel.SetPosition(0); }), "QHY camera was disconnected");
}
