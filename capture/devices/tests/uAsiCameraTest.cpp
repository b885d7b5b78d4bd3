// The ZWO ASI driver against the fake library: listing and finding cameras, the ROI and binning
// rules, image types, video, controls and cooling, failures, and garbage from the library.

#include "capture/devices/uAsiCamera.h"

#include "capture/devices/tests/FakeAsiControl.h"
#include "capture/devices/tests/FakeCallLog.h"
#include "testing/OrvoTesting.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace capture;
using namespace capture::testing;

namespace
{

// The tests fill this by position, as in {"M", 1}, so the order of the fields must not change
// without changing them too.
struct TInfoParams
{
    std::string Name;
    int32_t Id = 0;
    int32_t Width = 4000;
    int32_t Height = 3000;
    bool Color = false;
    int32_t Bayer = 0;
    // A zero ends the list of binnings.
    std::vector<int32_t> Bins = {1, 2, 0};
    // Type 2 is RAW16 and 0 is RAW8; -1 ends the list, as 0 is a valid type.
    std::vector<int32_t> Types = {2, 0, -1};
    double Pixel = 3.76;
    bool Cooler = false;
    float EPerAdu = 0.25f;
};

// Copies bytes, so the offset needs no alignment. Nothing is checked here: the caller keeps offset
// + n within raw.
void Put(std::vector<uint8_t>& raw, size_t offset, const void* v, size_t n)
{
    std::memcpy(raw.data() + offset, v, n);
}

// Lays out the library's camera record byte by byte at fixed offsets, independently of the
// driver's own declarations, so a wrong field offset in the driver shows up as a wrong value.
// Bytes not written stay zero.
std::vector<uint8_t> MakeInfo(const TInfoParams& s)
{
    std::vector<uint8_t> raw(240, 0);
    // A name of 64 characters or more fills the field and leaves no terminator.
    std::memcpy(raw.data(), s.Name.data(), std::min<size_t>(s.Name.size(), 64));
    // The record holds these flags as 4-byte integers, so the one-byte bools are widened before
    // copying.
    const int32_t color = s.Color, cooler = s.Cooler;
    Put(raw, 64, &s.Id, 4);
    // Height comes before width in the record, the reverse of TInfoParams.
    Put(raw, 68, &s.Height, 4);
    Put(raw, 72, &s.Width, 4);
    Put(raw, 76, &color, 4);
    Put(raw, 80, &s.Bayer, 4);
    // Sixteen binnings take bytes 84 to 147 and the types start at 148, so a longer list would run
    // into them. With all sixteen used there is no closing zero.
    for (size_t i = 0; i < std::min<size_t>(s.Bins.size(), 16); ++i)
        Put(raw, 84 + 4 * i, &s.Bins[i], 4);
    for (size_t i = 0; i < std::min<size_t>(s.Types.size(), 8); ++i)
        Put(raw, 148 + 4 * i, &s.Types[i], 4);
    Put(raw, 184, &s.Pixel, 8);
    Put(raw, 200, &cooler, 4);
    Put(raw, 212, &s.EPerAdu, 4);
    return raw;
}

std::vector<uint8_t> MakeCaps(int32_t type, int32_t min, int32_t max, int32_t def, bool writable = true)
{
    std::vector<uint8_t> raw(248, 'x'); // names without a terminator
    const int32_t w = writable;
    // The maximum is stored before the minimum, the reverse of the parameters.
    Put(raw, 192, &max, 4);
    Put(raw, 196, &min, 4);
    Put(raw, 200, &def, 4);
    Put(raw, 204, &def, 4);
    Put(raw, 208, &w, 4);
    Put(raw, 212, &type, 4);
    return raw;
}

// Returns the position in the fake's list, which FakeAsiAddControl expects. FakeAsiControlValue
// takes the camera ID instead: the cooling test adds to index 0 and reads from ID 1.
int AddCamera(const TInfoParams& spec, bool standardControls = true)
{
    const int index = FakeAsiAddCamera(MakeInfo(spec).data());
    if (standardControls)
    {
        FakeAsiAddControl(index, MakeCaps(asiGain, 0, 300, 50).data());
        // In microseconds: the minimum of 32 appears as 32e-6 s in Caps.ExposureMin.
        FakeAsiAddControl(index, MakeCaps(asiExposure, 32, 2000000000, 10000).data());
        FakeAsiAddControl(index, MakeCaps(asiOffset, 0, 100, 8).data());
        FakeAsiAddControl(index, MakeCaps(asiBandwidth, 40, 100, 50).data());
        // Read-only and in tenths of a degree, so 200 is read as 20.0.
        FakeAsiAddControl(index, MakeCaps(asiTemperature, -500, 1000, 200, false).data());
    }
    return index;
}

std::vector<std::string> LogLines()
{
    return SplitLog(FakeAsiLog());
}

// The log is fetched again on each call, so counts taken before and after a step can be compared.
std::vector<std::string> Calls(const std::string& prefix)
{
    return CallsIn(FakeAsiLog(), prefix);
}

std::string LastCall(const std::string& prefix)
{
    return LastCallIn(FakeAsiLog(), prefix);
}

class AsiCamera : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fake keeps its cameras, log and forced results between tests, so each one starts by
        // clearing them.
        FakeAsiReset();
        AsiLoadSdk();
    }
    // Runs after each test: calls into the library must not overlap.
    void TearDown() override { EXPECT_EQ(FakeAsiOverlaps(), 0); }

    // Set during construction, before SetUp, so that AsiLoadSdk looks in the folder of the fake
    // library.
    orvo::testing::TScopedEnv env_{"QV_SDK_DIR", (orvo::testing::TestProgramDir() + "/fake_asi").c_str()};
};

} // namespace

TEST_F(AsiCamera, ListsOrdinalsAndFindsTheSecondOfAModelAfterTheOrderChanged)
{
    AddCamera({"M", 1});
    // The blanks are trimmed from the name. Of two cameras with the same name, the second gets #2
    // in its Id and the first stays plain.
    AddCamera({"  X ", 2});
    AddCamera({"M", 3});
    const TNativeCamArray list = AsiEnumCameras();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Id, "M");
    EXPECT_EQ(list[0].Caption, "M");
    EXPECT_EQ(list[1].Id, "X");
    EXPECT_EQ(list[2].Id, "M#2");
    EXPECT_EQ(list[2].Caption, "M #2");

    FakeAsiMoveToFront(2); // SDK order now: M (3), M (1), X (2)
    // The Id is matched without regard to letter case, and #2 means the second M in the present
    // order. After the move that is camera 1, although camera 3 carried this Id in the list above.
    TAsiCamera second("m#2");
    second.Connect();
    EXPECT_EQ(second.CameraID, 1);
    EXPECT_EQ(second.Info.Description, "ZWO M");
    EXPECT_EQ(second.Info.DriverVersion, "1.0-fake");
    second.Disconnect();

    TAsiCamera missing("M#3");
    EXPECT_EQ(ErrorOf([&] { missing.Connect(); }), "ZWO camera not found: M#3");
    // Nothing connected at all gets a message of its own, without the Id that was looked for.
    FakeAsiReset();
    EXPECT_EQ(ErrorOf([&] { missing.Connect(); }), "No ZWO camera found");
}

TEST_F(AsiCamera, RoiAndBinningRules)
{
    struct TCase
    {
        const char* What;
        TInfoParams Spec;
        // The requested frame, in pixels of the requested binning. An unsupported binning is
        // replaced and the frame converted: 3 becomes 2, so 400 x 300 at 10, 20 turns into 600 x
        // 450 at 15, 30, the same sensor area.
        int32_t Bin, X, Y, W, H;
        // The numbers are width, height, binning and image type, 2 being RAW16.
        const char* Roi;
        const char* Start;
        int32_t BinAfter;
    };
    // Widths go down to a multiple of 8 and heights to a multiple of 2. The ASI120 also needs a
    // pixel count divisible by 1024: 1000 x 500 is not, and the next height that fits is 384,
    // giving 375 x 1024. Colour cameras get an even start, as an odd one would shift the Bayer
    // pattern. In the clipped case the size is cut to the sensor first, which leaves only 0, 0 as
    // the start.
    const TCase cases[] = {
        {"multiples of 8 and 2",
         {"ASI294MM", 1},
         1,
         0,
         0,
         1001,
         501,
         "ASISetROIFormat 1000 500 1 2",
         "ASISetStartPos 0 0",
         1},
        {"ASI120 pixel count",
         {"ASI120MM", 1},
         1,
         0,
         0,
         1000,
         500,
         "ASISetROIFormat 1000 384 1 2",
         "ASISetStartPos 0 0",
         1},
        {"colour start even",
         {"ASI294MC", 1, 4000, 3000, true},
         1,
         101,
         51,
         1000,
         500,
         "ASISetROIFormat 1000 500 1 2",
         "ASISetStartPos 100 50",
         1},
        {"mono start kept",
         {"ASI294MM", 1},
         1,
         101,
         51,
         1000,
         500,
         "ASISetROIFormat 1000 500 1 2",
         "ASISetStartPos 101 51",
         1},
        {"binning 3 on 1/2/4",
         {"ASI294MM", 1, 4000, 3000, false, 0, {1, 2, 4, 0}},
         3,
         10,
         20,
         400,
         300,
         "ASISetROIFormat 600 450 2 2",
         "ASISetStartPos 15 30",
         2},
        {"ROI clipped to the sensor",
         {"ASI294MM", 1, 808, 600},
         1,
         500,
         500,
         1000,
         1000,
         "ASISetROIFormat 808 600 1 2",
         "ASISetStartPos 0 0",
         1},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.What);
        // The cases reuse camera ID 1, so the camera and log of the one before must go.
        FakeAsiReset();
        AddCamera(c.Spec);
        TAsiCamera cam(c.Spec.Name);
        cam.Connect();
        // Setting the fields sends nothing; ApplyFrame corrects them and passes them to the
        // library.
        cam.Bin = c.Bin;
        cam.StartX = c.X;
        cam.StartY = c.Y;
        cam.NumX = c.W;
        cam.NumY = c.H;
        cam.ApplyFrame();
        EXPECT_EQ(LastCall("ASISetROIFormat"), c.Roi);
        EXPECT_EQ(LastCall("ASISetStartPos"), c.Start);
        EXPECT_EQ(cam.Bin, c.BinAfter);
        // Two bytes for each RAW16 pixel, counted from the corrected size and not the requested
        // one.
        EXPECT_EQ(cam.Buffer.size(), size_t(cam.NumX) * cam.NumY * 2);
        cam.Disconnect();
    }
}

TEST_F(AsiCamera, ImageTypesAndReadoutModes)
{
    AddCamera({"RAW8 only", 1, 64, 32, false, 0, {1, 0}, {0, -1}});
    AddCamera({"Both", 2, 64, 32});
    TAsiCamera raw8("RAW8 only");
    raw8.Connect();
    EXPECT_TRUE(raw8.Caps.ReadoutModes.empty());
    // With a single image type there is no mode to choose, so neither call may reach the library.
    // An unchanged count shows that.
    const size_t roiCalls = Calls("ASISetROIFormat").size();
    raw8.SetReadoutMode(0);
    raw8.SetReadoutMode(1);
    EXPECT_EQ(Calls("ASISetROIFormat").size(), roiCalls);
    raw8.StartExposure(0.5, false);
    EXPECT_EQ(LastCall("ASIStartExposure"), "ASIStartExposure 1");
    // Seconds become microseconds: 0.5 s is sent as 500000.
    EXPECT_EQ(FakeAsiControlValue(1, asiExposure), 500000);
    ASSERT_TRUE(raw8.ImageReady());
    TQVFrame frame;
    raw8.ReadImage(frame);
    EXPECT_EQ(frame.MaxValue, 255);
    EXPECT_EQ(frame.Width, 64);
    EXPECT_EQ(frame.Pixels[200], 200);
    EXPECT_EQ(frame.Exposure, 0.5);

    TAsiCamera both("Both");
    both.Connect();
    EXPECT_EQ(both.Caps.ReadoutModes, (std::vector<std::string>{"16 bit", "8 bit (faster video)"}));
    both.StartExposure(0.001, true);
    both.ReadImage(frame);
    EXPECT_EQ(frame.MaxValue, 65535);
    // 2100 does not fit in one byte, so it comes out right only if both bytes of the pixel are
    // joined in the right order.
    EXPECT_EQ(frame.Pixels[300], 2100);
    // An index past the end is taken as the last mode, here 1, which sends image type 0 (RAW8).
    both.SetReadoutMode(5);
    EXPECT_EQ(both.ReadoutMode, 1);
    EXPECT_EQ(LastCall("ASISetROIFormat"), "ASISetROIFormat 64 32 1 0");
}

TEST_F(AsiCamera, VideoRestartsAroundFrameChangesAndReportsTimeOutsAndErrors)
{
    AddCamera({"ASI178MM", 1, 640, 480});
    TAsiCamera cam("ASI178MM");
    cam.Connect();
    cam.StartVideo(0.01);
    cam.SetFrame(0, 0, 320, 240);
    const std::vector<std::string> lines = LogLines();
    std::vector<std::string> tail;
    // Keeps only the calls whose order matters here; control settings logged between them would
    // disturb the comparison.
    for (const std::string& l : lines)
        if (l.rfind("ASIStopVideoCapture", 0) == 0 || l.rfind("ASISetROIFormat", 0) == 0 ||
            l.rfind("ASIStartVideoCapture", 0) == 0)
            tail.push_back(l);
    // Guards the iterator arithmetic below, which needs four entries.
    ASSERT_GE(tail.size(), 4u);
    // The library does not accept a new format while capturing, so a running video is stopped,
    // changed and started again without the caller asking for it.
    EXPECT_EQ(std::vector<std::string>(tail.end() - 4, tail.end()),
              (std::vector<std::string>{"ASIStartVideoCapture", "ASIStopVideoCapture", "ASISetROIFormat 320 240 1 2",
                                        "ASIStartVideoCapture"}));
    TQVFrame frame;
    EXPECT_TRUE(cam.GetVideoFrame(frame, 100));
    EXPECT_EQ(frame.Width, 320);
    // 320 x 240 pixels of two bytes make 153600; the time-out is passed on as given.
    EXPECT_EQ(LastCall("ASIGetVideoData"), "ASIGetVideoData 153600 100");
    // Code 11 is the library's time-out and only means that no frame has come yet, hence false
    // without an exception. Other codes raise: 20 has no text and appears as a number, 5 is a lost
    // camera.
    FakeAsiForceResult("ASIGetVideoData", 11);
    EXPECT_FALSE(cam.GetVideoFrame(frame, 100));
    FakeAsiForceResult("ASIGetVideoData", 20);
    EXPECT_EQ(ErrorOf([&] { cam.GetVideoFrame(frame, 100); }), "ZWO reading video: code 20");
    FakeAsiForceResult("ASIGetVideoData", 5);
    EXPECT_EQ(ErrorOf([&] { cam.GetVideoFrame(frame, 100); }), "ZWO reading video: camera disconnected");
    cam.StopVideo();
    EXPECT_FALSE(cam.VideoRunning);
    cam.Disconnect();
}

TEST_F(AsiCamera, ControlsStoreWhatIsSentAndCoolingReportsTheSetPoint)
{
    AddCamera({"ASI2600MC", 1, 640, 480, true, 1, {1, 2, 0}, {2, 0, -1}, 3.76, true});
    FakeAsiAddControl(0, MakeCaps(asiCoolerOn, 0, 1, 0).data());
    TAsiCamera cam("ASI2600MC");
    cam.Connect();
    // Bayer code 1 is the pattern that starts with blue, which puts red one column and one row in.
    EXPECT_EQ(cam.Info.BayerOffsetX, 1);
    EXPECT_EQ(cam.Info.BayerOffsetY, 1);
    EXPECT_EQ(cam.Gain, 50);
    EXPECT_TRUE(cam.Caps.HasUsbBandwidth);
    EXPECT_EQ(cam.UsbBandwidth, 50);
    EXPECT_TRUE(cam.Caps.CanSetTemperature);
    EXPECT_NEAR(cam.Caps.ExposureMin, 32e-6, 1e-12);

    // Values are limited to the control's range, and the limited value is what the camera object
    // keeps: gain 500 becomes 300, offset -4 becomes 0 and bandwidth 1000 becomes 100.
    cam.SetGain(500);
    EXPECT_EQ(FakeAsiControlValue(1, asiGain), 300);
    EXPECT_EQ(cam.Gain, 300); // the frames carry the gain the camera uses
    cam.SetOffset(-4);
    EXPECT_EQ(cam.Offset, 0);
    cam.SetUsbBandwidth(1000);
    EXPECT_EQ(cam.UsbBandwidth, 100);

    // NaN stands for no set point until one has been asked for. The absent cooler power control
    // gives NaN in the same way below.
    EXPECT_TRUE(std::isnan(cam.GetCoolerStatus().SetPoint));
    cam.SetCooler(true);
    // This camera has no target temperature control yet, so the value is kept exactly as asked,
    // with its half degree.
    cam.SetTargetTemperature(-10.5);
    const TCameraStatus s = cam.GetCoolerStatus();
    EXPECT_EQ(s.SetPoint, -10.5);
    EXPECT_TRUE(s.CoolerOn);
    EXPECT_EQ(s.Temperature, 20.0);
    EXPECT_TRUE(std::isnan(s.CoolerPower));

    // Controls are read while connecting, so the added one is seen by a new connection. The first
    // object disconnects before that, as both drive the same camera.
    FakeAsiAddControl(0, MakeCaps(asiTargetTemp, -40, 30, 0).data());
    TAsiCamera again("ASI2600MC");
    cam.Disconnect();
    again.Connect();
    again.SetTargetTemperature(-10.5);
    EXPECT_EQ(FakeAsiControlValue(1, asiTargetTemp), -10); // halves to even
    EXPECT_EQ(again.GetCoolerStatus().SetPoint, -10.0);
}

TEST_F(AsiCamera, AFailedConnectClosesTheCamera)
{
    AddCamera({"ASI183MM", 7});
    // Opening succeeds and the next step fails, so the camera has to be closed again before the
    // error leaves Connect.
    FakeAsiForceResult("ASIInitCamera", 5);
    TAsiCamera cam("ASI183MM");
    EXPECT_EQ(ErrorOf([&] { cam.Connect(); }), "ZWO initialization: camera disconnected");
    EXPECT_FALSE(cam.Connected());
    EXPECT_EQ(LastCall("ASICloseCamera"), "ASICloseCamera 7");
    // Lifts the first forced result, which would otherwise stay and blur which step fails next.
    FakeAsiForceResult("ASIInitCamera", 0);
    FakeAsiForceResult("ASIOpenCamera", 99);
    EXPECT_EQ(ErrorOf([&] { cam.Connect(); }), "ZWO opening: code 99");
    EXPECT_FALSE(cam.Connected());
}

TEST_F(AsiCamera, GarbageFromTheLibraryStaysWithinItsBuffers)
{
    // A 64-byte name without terminator, 16 binnings without end, control types out of range.
    const std::string longName(64, 'A');
    AddCamera({longName, 1, 64, 32, false, 9, std::vector<int32_t>(16, 2), {2, 0, -1}}, false);
    // Control types serve as positions in cam.Controls, so 40 and -3 must be dropped rather than
    // stored outside it.
    FakeAsiAddControl(0, MakeCaps(40, 0, 10, 5).data());
    FakeAsiAddControl(0, MakeCaps(-3, 0, 10, 5).data());
    // A null version pointer must give an empty text and not be read as a string.
    FakeAsiSetVersion(nullptr);
    const TNativeCamArray list = AsiEnumCameras();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Caption, longName);
    TAsiCamera cam(longName);
    cam.Connect();
    EXPECT_EQ(cam.Caps.MaxBinX, 2);
    EXPECT_EQ(cam.Info.DriverVersion, "");
    EXPECT_FALSE(cam.Caps.HasGain);
    for (const TAsiCtl& c : cam.Controls)
        EXPECT_FALSE(c.Present);
    cam.Disconnect();

    // Image types without -1 and none of them raw; colour with an unknown Bayer code.
    FakeAsiReset();
    AddCamera({"Odd", 1, 64, 32, true, 77, {1, 0}, std::vector<int32_t>(8, 5)});
    TAsiCamera odd("Odd");
    // The type list is read to its eighth entry and no further, and without RAW8 or RAW16 among
    // them Connect gives up and leaves the camera disconnected.
    EXPECT_EQ(ErrorOf([&] { odd.Connect(); }), "ZWO camera does not provide raw data (RAW8 / RAW16)");
    EXPECT_FALSE(odd.Connected());

    // Negative sizes give the smallest legal ROI, never a negative buffer.
    FakeAsiReset();
    AddCamera({"Tiny", 1, -5, -7});
    TAsiCamera tiny("Tiny");
    EXPECT_NO_THROW(tiny.Connect());
    EXPECT_GE(tiny.NumX, 0);
    FakeAsiReset();
    // INT32_MAX squared is about 4.6e18 pixels, far beyond a 32-bit count, so the size must be
    // refused before a buffer is allocated for it.
    AddCamera({"Huge", 1, INT32_MAX, INT32_MAX});
    TAsiCamera huge("Huge");
    EXPECT_EQ(ErrorOf([&] { huge.Connect(); }), "ZWO ROI: invalid ROI size");

    struct TCode
    {
        int32_t Code;
        const char* Text;
    };
    // 16 is the last code with a text and 17 the first without. Negative and very large codes must
    // also end as plain numbers instead of indexing the texts.
    for (const TCode& c : {TCode{1, "invalid index"}, TCode{16, "general error"}, TCode{17, "code 17"},
                           TCode{-2, "code -2"}, TCode{100000, "code 100000"}})
        EXPECT_EQ(AsiErrorText(c.Code), c.Text);
}
