// The Alpaca camera against the fake server: connection defaults, requests in order, a whole
// exposure and the disconnect rule.

#include "capture/devices/uAlpacaCamera.h"

#include "capture/devices/tests/AlpacaFakeServer.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/NetworkError.h"

#include <climits>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

using nlohmann::json;
using test::TFakeAlpacaServer;
using test::TFakeAnswer;

// gtest builds a new fixture for each test, so a test starts with its own server, an unconnected
// camera and an empty history. The server must stay declared before the camera: the camera's
// initialiser reads the server's port, and destruction in reverse order ends the camera while its
// server still exists.
class AlpacaCamera : public ::testing::Test
{
protected:
    AlpacaCamera() { fake.SetValues("camera", test::FakeCameraValues()); }
    // Returns the caller's part of a logged request by cutting the text at "&ClientID=":
    // "Connected=true&ClientID=7&ClientTransactionID=1" gives "Connected=true". A request without
    // parameters of its own starts with "ClientID=", has no such separator and comes back whole.
    // The index counts from the oldest logged request of that member.
    std::string Body(const std::string& member, size_t index = 0)
    {
        const auto r = fake.Requests(member);
        // An index past the log gives a text no request contains, so the calling expectation fails
        // with a readable value instead of reading outside the vector.
        if (index >= r.size())
            return "<none>";
        const std::string& q = r[index].Query;
        return q.substr(0, q.find("&ClientID="));
    }
    TFakeAlpacaServer fake;
    TAlpacaCamera camera{"127.0.0.1", fake.Port(), 0};
};

TEST_F(AlpacaCamera, ConnectReadsTheDescription)
{
    camera.Connect();
    EXPECT_TRUE(camera.Connected());
    // Index 0 is the first request for this member, so a read of "connected" ahead of the write
    // would fail here too.
    EXPECT_EQ(Body("connected"), "Connected=true");
    EXPECT_EQ(camera.Description(), "Alpaca 127.0.0.1:" + std::to_string(fake.Port()) + ", camera #0");
    EXPECT_EQ(camera.Info.Name, "Fake camera");
    EXPECT_EQ(camera.Info.SensorName, "IMX000");
    EXPECT_EQ(camera.Info.InterfaceVersion, 3);
    EXPECT_EQ(camera.Info.CameraXSize, 4656);
    EXPECT_DOUBLE_EQ(camera.Info.PixelSizeY, 3.8);
    EXPECT_DOUBLE_EQ(camera.Info.ElectronsPerADU, 0.25);
    EXPECT_EQ(camera.Caps.MaxBinX, 4);
    EXPECT_DOUBLE_EQ(camera.Caps.ExposureMax, 2000);
    EXPECT_TRUE(camera.Caps.HasGain);
    EXPECT_FALSE(camera.Caps.GainIsIndex);
    EXPECT_EQ(camera.Caps.GainMax, 300);
    EXPECT_EQ(camera.Gain, 100);
    EXPECT_EQ(camera.Offset, 10);
    EXPECT_EQ(camera.ReadoutMode, 1);
    EXPECT_TRUE(camera.Caps.CanGetTemperature);
    EXPECT_TRUE(fake.Requests("bayeroffsetx").empty()); // mono sensor
    // Connecting also selects the whole sensor: the field holds the width, and the next check
    // finds the height in a request that was sent.
    EXPECT_EQ(camera.NumX, 4656);
    EXPECT_EQ(Body("numy"), "NumY=3520");
    const TCameraStatus s = camera.GetCoolerStatus();
    EXPECT_DOUBLE_EQ(s.Temperature, -10.5);
    EXPECT_TRUE(s.CoolerOn);
    EXPECT_DOUBLE_EQ(s.CoolerPower, 40);
    EXPECT_DOUBLE_EQ(s.SetPoint, -10);
}

// One row per deviation of the camera from the fake's table, with what Connect makes of it.
TEST_F(AlpacaCamera, ConnectionDefaults)
{
    // 1024 is 0x400, one of the numbers IsNotImplemented accepts, so rows with this answer
    // describe a member the driver lacks, not a failure.
    const TFakeAnswer notImplemented = TFakeAnswer::Error(1024, "not implemented");
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, TFakeAnswer>> answers;
        // The check gets the server as well as the camera, so a row can also assert that a request
        // was not made.
        std::function<void(const TAlpacaCamera&, const TFakeAlpacaServer&)> check;
    } cases[] = {
        {"no gain",
         {{"gains", notImplemented}, {"gainmin", notImplemented}, {"gainmax", notImplemented}},
         [](const TAlpacaCamera& c, const TFakeAlpacaServer& f)
         {
             EXPECT_FALSE(c.Caps.HasGain);
             EXPECT_TRUE(f.Requests("gain").empty()); // not read
         }},
        {"index gains",
         {{"gains", TFakeAnswer::Val({"Low", "High"})}},
         [](const TAlpacaCamera& c, const TFakeAlpacaServer&)
         {
             EXPECT_TRUE(c.Caps.HasGain);
             EXPECT_TRUE(c.Caps.GainIsIndex);
             // With named gains the range is that of the list index: two names give 0 to 1.
             EXPECT_EQ(c.Caps.GainMin, 0);
             EXPECT_EQ(c.Caps.GainMax, 1);
         }},
        {"gain not readable",
         {{"gain", TFakeAnswer::Http(500, "oops")}},
         [](const TAlpacaCamera& c, const TFakeAlpacaServer&) { EXPECT_EQ(c.Gain, 0); }},
        {"exposure range",
         {{"exposuremin", TFakeAnswer::Val(0.001)}, {"exposuremax", TFakeAnswer::Val(0)}},
         [](const TAlpacaCamera& c, const TFakeAlpacaServer&)
         {
             EXPECT_DOUBLE_EQ(c.Caps.ExposureMin, 0.001);
             // A maximum of 0 is taken as not given and becomes 3600, while the usable minimum of
             // 0.001 is kept.
             EXPECT_DOUBLE_EQ(c.Caps.ExposureMax, 3600);
         }},
        {"unknown sensor type",
         {{"sensortype", TFakeAnswer::Val(7)}},
         [](const TAlpacaCamera& c, const TFakeAlpacaServer&) { EXPECT_EQ(c.Info.SensorType, TSensorType::stMono); }},
        {"colour-filter sensor",
         {{"sensortype", TFakeAnswer::Val(2)}, {"bayeroffsetx", TFakeAnswer::Val(1)}},
         [](const TAlpacaCamera& c, const TFakeAlpacaServer&)
         {
             EXPECT_EQ(c.Info.SensorType, TSensorType::stRGGB);
             EXPECT_EQ(c.Info.BayerOffsetX, 1);
             EXPECT_EQ(c.Info.BayerOffsetY, 0);
         }},
        {"minimal driver",
         {{"name", TFakeAnswer::Http(400, "no")},
          {"maxadu", TFakeAnswer::Val(0)},
          {"maxbinx", TFakeAnswer::Val(0)},
          {"readoutmodes", notImplemented},
          {"ccdtemperature", notImplemented},
          {"offsets", notImplemented},
          {"offsetmin", notImplemented}},
         [](const TAlpacaCamera& c, const TFakeAlpacaServer& f)
         {
             EXPECT_EQ(c.Info.Name, "Alpaca camera");
             EXPECT_EQ(c.Info.MaxADU, 65535);
             EXPECT_EQ(c.Caps.MaxBinX, 1);
             EXPECT_EQ(c.ReadoutMode, 0);
             // Without a list of modes the current mode is not requested either, and the index
             // stays 0.
             EXPECT_TRUE(f.Requests("readoutmode").empty());
             EXPECT_FALSE(c.Caps.CanGetTemperature);
             // The row overrides the offset names and the minimum but not the maximum: a missing
             // minimum is enough to report no offset.
             EXPECT_FALSE(c.Caps.HasOffset);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A server and camera per row keep one row's overrides out of the next.
        TFakeAlpacaServer f;
        f.SetValues("camera", test::FakeCameraValues());
        // The overrides go in after the full table, because a later answer replaces the earlier
        // one for the same member.
        for (const auto& [member, answer] : c.answers)
            f.Set("camera", member, answer);
        TAlpacaCamera cam("127.0.0.1", f.Port(), 0);
        cam.Connect();
        c.check(cam, f);
    }
}

// The counterpart of the defaults above: malformed JSON and a wrong type give -3, a device error
// keeps its own number even when it means "not implemented", and a dropped connection surfaces as
// a different exception type.
TEST_F(AlpacaCamera, ConnectRaisesWhatItCannotDefault)
{
    const struct
    {
        const char* member;
        TFakeAnswer answer;
        int32_t number; // 0: a network error
    } cases[] = {
        {"pixelsizex", TFakeAnswer::Raw("{\"Value\":"), -3},
        {"pixelsizex", TFakeAnswer::Val("wide"), -3},
        {"cameraxsize", TFakeAnswer::Error(1024, "not implemented"), 1024},
        {"sensorname", TFakeAnswer::Drop(), 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.member);
        TFakeAlpacaServer f;
        f.SetValues("camera", test::FakeCameraValues());
        f.Set("camera", c.member, c.answer);
        TAlpacaCamera cam("127.0.0.1", f.Port(), 0);
        if (c.number == 0)
            EXPECT_THROW(cam.Connect(), platform::ENetworkError);
        else
        {
            try
            {
                cam.Connect();
                ADD_FAILURE() << "no error";
            }
            catch (const EAlpacaError& e)
            {
                EXPECT_EQ(e.ErrorNumber, c.number);
            }
        }
        EXPECT_TRUE(cam.Connected()); // the connect request went through
        // A Connect that threw at this stage leaves the camera connected, so a caller has to
        // disconnect explicitly to release it.
        cam.Disconnect();
        EXPECT_FALSE(cam.Connected());
    }
}

TEST_F(AlpacaCamera, FrameGainAndExposureRequests)
{
    camera.Connect();
    // Connect has already sent a full frame. Without clearing the log, Body would return those
    // older requests, since it looks at index 0.
    fake.ClearLog();
    camera.Bin = 2;
    camera.SetFrame(10, 20, 300, 200); // sends the frame
    // The comparison is exact, so it fixes the order (binning, start, size) and also shows that
    // assigning Bin sent nothing by itself.
    const std::vector<std::string> frameCalls = {"PUT binx",   "PUT biny", "PUT startx",
                                                 "PUT starty", "PUT numx", "PUT numy"};
    EXPECT_EQ(fake.Calls(), frameCalls);
    EXPECT_EQ(Body("binx"), "BinX=2");
    EXPECT_EQ(Body("starty"), "StartY=20");
    EXPECT_EQ(Body("numx"), "NumX=300");

    // 500 lies above the reported maximum of 300. The limited value must appear both in the
    // request and in the field; the offset of -4 below is raised to 0 in the same way.
    camera.SetGain(500);
    EXPECT_EQ(Body("gain"), "Gain=300");
    EXPECT_EQ(camera.Gain, 300);
    camera.SetOffset(-4);
    EXPECT_EQ(Body("offset"), "Offset=0");
    camera.SetTargetTemperature(-7.5);
    EXPECT_EQ(Body("setccdtemperature"), "SetCCDTemperature=-7.5");

    camera.StartExposure(2.5, false);
    EXPECT_EQ(Body("startexposure"), "Duration=2.5&Light=false");
    EXPECT_TRUE(camera.ImageReady());
    // Spelling out the first std::pair fixes the element type for the braces after it. Code 7 has
    // no state of its own here and must map to csError, like 5.
    for (const auto& [code, state] : {std::pair{0, TCameraState::csIdle},
                                      {2, TCameraState::csExposing},
                                      {5, TCameraState::csError},
                                      {7, TCameraState::csError}})
    {
        fake.Set("camera", "camerastate", TFakeAnswer::Val(code));
        EXPECT_EQ(camera.ExposureState(), state) << code;
    }
}

TEST_F(AlpacaCamera, ReadImageFillsTheFrame)
{
    // Must precede Connect, which is when the camera reads its maximum.
    fake.Set("camera", "maxadu", TFakeAnswer::Val(4095));
    camera.Connect();
    camera.StartExposure(3, true);
    const double started = NowUtc();
    fake.Set("camera", "imagearray", TFakeAnswer::Raw(test::MakeJsonImage({1, 2, 3, 4, 5, 6}, 3, 2, 1)));
    TQVFrame frame;
    camera.ReadImage(frame);
    EXPECT_EQ(frame.Width, 3);
    EXPECT_EQ(frame.Height, 2);
    EXPECT_EQ(frame.Planes, 1);
    EXPECT_EQ(frame.Pixels[5], 6);
    EXPECT_EQ(frame.SensorType, TSensorType::stMono);
    EXPECT_EQ(frame.MaxValue, 4095);
    EXPECT_DOUBLE_EQ(frame.Exposure, 3);
    EXPECT_EQ(frame.Gain, 100);
    EXPECT_EQ(frame.Offset, 10);
    EXPECT_EQ(frame.BinX, 1);
    // Dates are counted in days, so 5.0 / 86400 allows five seconds between the start of the
    // exposure and the time noted just after it.
    EXPECT_NEAR(frame.DateObs, started, 5.0 / 86400);
    // Zero is accepted because a transfer this small on the loopback can take less than a
    // millisecond.
    EXPECT_GE(camera.LastDownloadMs, 0);
    EXPECT_FALSE(camera.Image.Binary);

    // Three planes make a colour frame; a sample above the declared maximum corrects it for good.
    std::vector<uint16_t> colour(2 * 2 * 3, 100);
    // 5000 exceeds the declared 4095, so the maximum goes up to 65535. The next image holds
    // nothing above 4 and must still report 65535.
    colour[4] = 5000;
    fake.Set("camera", "imagearray", TFakeAnswer::Raw(test::MakeJsonImage(colour, 2, 2, 3)));
    camera.ReadImage(frame);
    EXPECT_EQ(frame.Planes, 3);
    EXPECT_EQ(frame.SensorType, TSensorType::stColor);
    EXPECT_EQ(camera.Info.MaxADU, 65535);
    fake.Set("camera", "imagearray", TFakeAnswer::Raw(test::MakeJsonImage({1, 2, 3, 4}, 2, 2, 1)));
    camera.ReadImage(frame);
    EXPECT_EQ(frame.MaxValue, 65535);
}

TEST_F(AlpacaCamera, DisconnectRule)
{
    camera.Disconnect(); // never connected: nothing sent
    EXPECT_TRUE(fake.Log().empty());
    // Without a connection the camera raises its own error type instead of asking the server.
    EXPECT_THROW(camera.ImageReady(), ECameraError);

    camera.Connect();
    fake.ClearLog();
    camera.Disconnect();
    EXPECT_EQ(Body("connected"), "Connected=false");
    EXPECT_FALSE(camera.Connected());
    EXPECT_EQ(camera.Device, nullptr);

    // The request fails: raised after the clean-up.
    camera.Connect();
    // Set after the connect, because this answer would refuse that request too; the later Connect
    // relies on exactly that.
    fake.SetPut("camera", "connected", TFakeAnswer::Error(1280, "busy"));
    EXPECT_THROW(camera.Disconnect(), EAlpacaError);
    EXPECT_FALSE(camera.Connected());
    EXPECT_EQ(camera.Device, nullptr);

    // A connect request that failed: nothing to undo, the device is still freed.
    fake.ClearLog();
    EXPECT_THROW(camera.Connect(), EAlpacaError);
    EXPECT_FALSE(camera.Connected());
    camera.Disconnect();
    // The single entry is the refused connect request. Disconnect after it added none, since the
    // camera never counted as connected.
    EXPECT_EQ(fake.Requests("connected").size(), 1u);
    EXPECT_EQ(camera.Device, nullptr);
}

} // namespace
} // namespace capture
