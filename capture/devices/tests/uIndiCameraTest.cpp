// The INDI camera against the real CCD simulator (one indiserver for the program) and, for what
// the simulator does not do, against a scripted peer on 127.0.0.1.

#include "capture/devices/uIndiCamera.h"

#include "capture/devices/tests/IndiTestSupport.h"
#include "platform/classlib/Strings.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace capture;
using capture::testing::TIndiServerProcess;
using capture::testing::TScriptedIndiServer;

namespace
{

const char* const kCcd = "CCD Simulator";

// Polls every 20 ms and returns false once the time is up. An exception from ImageReady passes
// through to the test.
bool WaitImage(TIndiCamera& camera, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (camera.ImageReady())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Asks over a connection of its own, so the answer is the server's and not the store of the camera
// being tested. The extra 300 ms let a change that is still on its way arrive.
bool DriverConnected(int32_t port)
{
    TIndiClient client;
    client.Connect("127.0.0.1", port, 2000);
    client.GetProperties(kCcd);
    client.WaitProperty(kCcd, "CONNECTION", 3000);
    client.WaitEvent(300);
    return client.DeviceConnected(kCcd);
}

// One server is shared by the tests of this class, so the driver's state outlives a test. A test
// that left the driver connected would break the ConnectedByUs expectation of
// ConnectsExposesBinsAndStreams if that ran later.
class IndiCameraSimulatorTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server_ = new TIndiServerProcess({"indi_simulator_ccd"}); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    // ASSERT in SetUp keeps the test body from running without a server and prints the reason.
    void SetUp() override { ASSERT_TRUE(server_->Running()) << server_->Error(); }
    static int32_t Port() { return server_->Port(); }
    static TIndiServerProcess* server_;
};
TIndiServerProcess* IndiCameraSimulatorTest::server_ = nullptr;

} // namespace

TEST_F(IndiCameraSimulatorTest, ConnectsExposesBinsAndStreams)
{
    TIndiCamera camera("127.0.0.1", Port(), kCcd);
    camera.Connect();
    EXPECT_TRUE(camera.Connected());
    EXPECT_TRUE(camera.ConnectedByUs);
    EXPECT_TRUE(camera.BlobClient != nullptr);
    EXPECT_EQ(camera.Description(), "INDI 127.0.0.1:" + std::to_string(Port()) + ", \"CCD Simulator\"");
    EXPECT_EQ(camera.Info.CameraXSize, 1280);
    EXPECT_EQ(camera.Info.CameraYSize, 1024);
    EXPECT_NEAR(camera.Info.PixelSizeX, 5.2, 1e-6); // sent as a float
    EXPECT_NEAR(camera.Info.PixelSizeY, 5.2, 1e-6);
    EXPECT_EQ(camera.Info.MaxADU, 65535);
    EXPECT_TRUE(camera.Caps.CanSetTemperature);
    EXPECT_TRUE(camera.Caps.CanVideo);
    EXPECT_EQ(camera.GainProp, "CCD_GAIN");
    EXPECT_TRUE(camera.Caps.HasGain);
    EXPECT_EQ(camera.OffsetProp, "CCD_OFFSET");

    // One second is long enough for the state to be read as exposing right after the start.
    camera.StartExposure(1.0, true);
    EXPECT_EQ(camera.ExposureState(), TCameraState::csExposing);
    ASSERT_TRUE(WaitImage(camera, 10000));
    TQVFrame frame;
    camera.ReadImage(frame);
    EXPECT_EQ(frame.Width, 1280);
    EXPECT_EQ(frame.Height, 1024);
    EXPECT_EQ(frame.Exposure, 1.0);
    EXPECT_GT(frame.DateObs, 40000);
    EXPECT_EQ(frame.BinX, 1);

    // Binning divides the full frame: 1280 x 1024 becomes 640 x 512.
    camera.SetBinning(2);
    camera.StartExposure(0.1, true);
    ASSERT_TRUE(WaitImage(camera, 10000));
    camera.ReadImage(frame);
    EXPECT_EQ(frame.Width, 640);
    EXPECT_EQ(frame.Height, 512);
    EXPECT_EQ(frame.BinX, 2);
    camera.SetBinning(1);
    // The sub-frame is set after the return to binning 1, so the frame is expected at exactly 320
    // x 240.
    camera.SetFrame(100, 50, 320, 240);
    camera.StartExposure(0.1, true);
    ASSERT_TRUE(WaitImage(camera, 10000));
    camera.ReadImage(frame);
    EXPECT_EQ(frame.Width, 320);
    EXPECT_EQ(frame.Height, 240);
    // The video frames below must have the full 1280 x 1024 again, although the last frame was 320
    // x 240; just this call and StartVideo come between.
    camera.SetBinning(1);

    camera.StartVideo(0.05);
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(camera.GetVideoFrame(frame, 5000)) << i;
        EXPECT_EQ(frame.Width, 1280);
        EXPECT_EQ(frame.Height, 1024);
        EXPECT_EQ(frame.Planes, 1);
        // The stream delivers 8-bit samples, so the limit is 255 and not the camera's MaxADU of
        // 65535.
        EXPECT_EQ(frame.MaxValue, 255);
    }
    camera.StopVideo();
    camera.Disconnect();
    EXPECT_FALSE(camera.Connected());
    // The camera connected the driver itself, so its Disconnect must also have switched it off.
    EXPECT_FALSE(DriverConnected(Port()));
}

TEST_F(IndiCameraSimulatorTest, ADriverConnectedBeforehandStaysConnected)
{
    TIndiClient other;
    other.Connect("127.0.0.1", Port(), 2000);
    other.GetProperties(kCcd);
    ASSERT_TRUE(other.WaitProperty(kCcd, "CONNECTION", 3000));
    other.SendSwitches(kCcd, "CONNECTION", {"CONNECT"});
    ASSERT_TRUE(other.WaitDeviceConnected(kCcd, 5000));
    {
        TIndiCamera camera("127.0.0.1", Port(), kCcd);
        camera.Connect();
        EXPECT_FALSE(camera.ConnectedByUs);
        camera.Disconnect();
    }
    // Gives a wrongly sent DISCONNECT time to reach this client before the check; without the
    // pause the test could pass too early.
    other.WaitEvent(300);
    EXPECT_TRUE(other.DeviceConnected(kCcd));
    // Leaves the shared driver as it was found. The wait that follows keeps this client open until
    // the server has confirmed the change.
    other.SendSwitches(kCcd, "CONNECTION", {"DISCONNECT"});
    other.WaitSwitch(kCcd, "CONNECTION", "CONNECT", false, 3000);
}

TEST_F(IndiCameraSimulatorTest, OneConnectionServerCarriesImagesOnTheControlConnection)
{
    // The proxy stands before the shared server and lets one connection through. The camera must
    // carry on without a BlobClient and receive both exposures and video over the control
    // connection.
    capture::testing::TOneConnectionProxy proxy(Port());
    TIndiCamera camera("127.0.0.1", proxy.Port(), kCcd);
    camera.Connect();
    EXPECT_FALSE(camera.BlobClient);
    camera.CheckConnection();
    camera.StartExposure(0.1, true);
    ASSERT_TRUE(WaitImage(camera, 10000));
    TQVFrame frame;
    camera.ReadImage(frame);
    EXPECT_EQ(frame.Width, 1280);
    camera.StartVideo(0.05);
    ASSERT_TRUE(camera.GetVideoFrame(frame, 5000));
    EXPECT_EQ(frame.MaxValue, 255);
    camera.StopVideo();
    camera.Disconnect();
}

TEST(IndiCameraServerLoss, KilledServerIsReported)
{
    // A server of its own, because killing the shared one would fail the tests that follow.
    TIndiServerProcess server({"indi_simulator_ccd"});
    ASSERT_TRUE(server.Running()) << server.Error();
    TIndiCamera camera("127.0.0.1", server.Port(), kCcd);
    camera.Connect();
    server.Kill();
    // The loss is noticed by the client's reader a little later, so this waits for it, at most 50
    // times 50 ms.
    for (int i = 0; i < 50 && camera.Client->IsConnected(); ++i)
        camera.Client->WaitEvent(50);
    try
    {
        camera.ExposureState();
        FAIL() << "a dead server must be reported";
    }
    catch (const ECameraError& e)
    {
        EXPECT_STREQ(e.what(), "INDI: connection to the server was lost (server closed the connection)");
    }
    // Must work without a server as well, and releases the client.
    camera.Disconnect();
    EXPECT_FALSE(camera.Client);
}
