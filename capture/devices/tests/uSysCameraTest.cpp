// The system camera on an in-memory backend whose frames come on demand: connecting and finding
// the device, exposures that wait for the applied control, controls, the region cut out of each
// frame, a hung device (open and read), read failures, a changed frame size.

#include "capture/devices/uSysCamera.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace
{

using namespace capture;
using namespace std::chrono_literals;

// What the test sets and sees of the fake device, shared with the backend (which an abandoned
// capture thread may keep after the camera is gone).
struct TFakeDevice
{
    std::mutex M;
    std::condition_variable Cv;
    int32_t Width = 8, Height = 4;
    int32_t FrameWidth = 8; // the width the frames really have
    int Pending = 0;        // frames to deliver
    int Failures = 0;       // reads that raise
    bool HangRead = false, HangOpen = false;
    bool Hanging = false; // a read waits in HangRead
    bool Closed = false;
    std::vector<std::tuple<TSysCtl, int32_t, bool>> Controls;
    TSysCtlRange Exposure{true, 1, 10000, 1, 10, false}; // milliseconds
    TSysCtlRange Gain{true, 0, 100, 1, 20, false};
    TSysCtlRange Brightness{true, -10, 10, 1, 0, false};

    void Push(int n)
    {
        std::lock_guard<std::mutex> lock(M);
        Pending += n;
        Cv.notify_all();
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(M);
        HangRead = HangOpen = false;
        Cv.notify_all();
    }
    bool WaitClosed()
    {
        std::unique_lock<std::mutex> lock(M);
        return Cv.wait_for(lock, 3s, [this] { return Closed; });
    }
    bool IsHanging()
    {
        std::lock_guard<std::mutex> lock(M);
        return Hanging;
    }
    size_t ControlCount()
    {
        std::lock_guard<std::mutex> lock(M);
        return Controls.size();
    }
};

class TFakeBackend : public TSysCamBackend
{
public:
    TFakeBackend(std::string id, std::shared_ptr<TFakeDevice> d) : TSysCamBackend(std::move(id)), d_(std::move(d)) {}
    void Open() override
    {
        std::unique_lock<std::mutex> lock(d_->M);
        d_->Cv.wait(lock, [this] { return !d_->HangOpen; });
        FriendlyName = "Fake Cam";
        Formats = {{d_->Width, d_->Height, "YUYV", 30, 0}};
        ExposureRange = d_->Exposure;
        GainRange = d_->Gain;
        BrightnessRange = d_->Brightness;
    }
    void Close() override
    {
        std::lock_guard<std::mutex> lock(d_->M);
        d_->Closed = true;
        d_->Cv.notify_all();
    }
    void SetFormat(int32_t) override {}
    void Flush() override {}
    bool ReadFrame(TSysFrameBuf& buf, int32_t timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(d_->M);
        d_->Hanging = d_->HangRead;
        d_->Cv.wait(lock, [this] { return !d_->HangRead; });
        d_->Hanging = false;
        if (d_->Failures > 0)
        {
            --d_->Failures;
            throw ESysCamError("Reading a frame from the system camera failed (error 13)");
        }
        if (!d_->Cv.wait_for(lock, std::chrono::milliseconds(std::min(timeoutMs, 20)),
                             [this] { return d_->Pending > 0; }))
            return false;
        --d_->Pending;
        // YUYV: Y ramps with x, neutral chroma.
        buf.Kind = TSysPix::spYUYV;
        buf.Width = d_->FrameWidth;
        buf.Height = d_->Height;
        buf.Stride = buf.Width * 2;
        buf.DataSize = buf.Stride * buf.Height;
        if (buf.Data.size() < size_t(buf.DataSize))
            buf.Data.resize(size_t(buf.DataSize));
        for (int32_t i = 0; i < buf.DataSize; ++i)
            buf.Data[size_t(i)] = uint8_t(i % 2 ? 128 : 16 + (i / 2) % buf.Width);
        return true;
    }
    void SetControl(TSysCtl ctl, int32_t value, bool automatic) override
    {
        std::lock_guard<std::mutex> lock(d_->M);
        d_->Controls.emplace_back(ctl, value, automatic);
    }
    int32_t SecondsToControl(double s) override { return int32_t(s * 1000 + 0.5); }
    double ControlToSeconds(int32_t v) override { return v / 1000.0; }

private:
    std::shared_ptr<TFakeDevice> d_;
};

struct TFixture
{
    std::shared_ptr<TFakeDevice> Device = std::make_shared<TFakeDevice>();
    TSysCamDevices List = {{"Fake Cam", "/dev/v4l/by-id/usb-fake-video-index0"}};

    TSysCamEnvironment Env(int32_t openMs = 15000, int32_t stopMs = 5000)
    {
        TSysCamEnvironment e;
        e.EnumDevices = [this] { return List; };
        e.CreateBackend = [this](const std::string& id) { return std::make_unique<TFakeBackend>(id, Device); };
        e.OpenTimeoutMs = openMs;
        e.StopTimeoutMs = stopMs;
        return e;
    }
};

template <class F> bool WaitFor(F f)
{
    for (int i = 0; i < 300; ++i)
    {
        if (f())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return f();
}

int64_t Frames(TSysCamera& c)
{
    std::lock_guard<std::mutex> lock(c.CaptureThread->Lock);
    return c.CaptureThread->FrameCount;
}

std::string ConnectError(TSysCamera& c)
{
    try
    {
        c.Connect();
    }
    catch (const ECameraError& e)
    {
        return e.what();
    }
    return {};
}

TEST(SysCamera, ConnectDescribesTheCameraAndFindsRenamedDevices)
{
    TFixture fx;
    // The saved id is gone, the name is still listed.
    TSysCamera cam("/dev/video9", "Fake Cam", "", false, fx.Env());
    EXPECT_EQ(cam.Description(), "System camera (V4L2): Fake Cam");
    cam.Connect();
    EXPECT_TRUE(cam.Connected());
    EXPECT_EQ(cam.DeviceId, "/dev/v4l/by-id/usb-fake-video-index0");
    EXPECT_EQ(cam.Info.Name, "Fake Cam");
    EXPECT_EQ(cam.Info.Description, "8 × 4   YUYV   30 fps");
    EXPECT_EQ(cam.Info.DriverInfo, "V4L2");
    EXPECT_EQ(cam.Info.MaxADU, 255);
    EXPECT_EQ(cam.Info.SensorType, TSensorType::stColor);
    EXPECT_DOUBLE_EQ(cam.Caps.ExposureMin, 0.001);
    EXPECT_DOUBLE_EQ(cam.Caps.ExposureMax, 10);
    EXPECT_EQ(cam.Gain, 20);
    EXPECT_EQ(cam.NumX, 8);
    // The default gain is requested once.
    EXPECT_TRUE(WaitFor([&] { return fx.Device->ControlCount() == 1; }));
    cam.Disconnect();
    EXPECT_FALSE(cam.Connected());
    EXPECT_TRUE(fx.Device->WaitClosed());

    fx.List.clear();
    TSysCamera none("", "", "", false, fx.Env());
    EXPECT_EQ(ConnectError(none), "No system camera found");
}

TEST(SysCamera, ExposureWaitsForTheAppliedControlAndOneMoreFrame)
{
    TFixture fx;
    TSysCamera cam("/dev/v4l/by-id/usb-fake-video-index0", "", "", false, fx.Env());
    cam.Connect();
    ASSERT_TRUE(WaitFor([&] { return fx.Device->ControlCount() == 1; })); // the default gain
    cam.StartExposure(0.005, true);
    EXPECT_FALSE(cam.ImageReady());
    ASSERT_TRUE(WaitFor([&] { return fx.Device->ControlCount() == 2; }));
    EXPECT_EQ(std::get<1>(fx.Device->Controls[1]), 5);
    EXPECT_DOUBLE_EQ(cam.LastExposure, 0.005);
    fx.Device->Push(1);
    // The thread counts the frame under the lock that ImageReady takes: no wait beyond the count.
    ASSERT_TRUE(WaitFor([&] { return Frames(cam) == 1; }));
    EXPECT_FALSE(cam.ImageReady()); // the frame during which the change came is skipped
    fx.Device->Push(1);
    ASSERT_TRUE(WaitFor([&] { return cam.ImageReady(); }));
    TQVFrame frame;
    cam.ReadImage(frame);
    EXPECT_EQ(frame.Width, 8);
    EXPECT_DOUBLE_EQ(frame.Exposure, 0.005);
    EXPECT_EQ(frame.Gain, 20);
    EXPECT_GT(frame.DateObs, 40000.0);
    // The same exposure again: one new frame is enough, and no new control.
    cam.StartExposure(0.005, true);
    EXPECT_FALSE(cam.ImageReady());
    // A frame counts once the exposure's end has passed: the camera says when it has.
    ASSERT_TRUE(WaitFor([&] { return cam.ExposureState() == TCameraState::csIdle; }));
    fx.Device->Push(1);
    ASSERT_TRUE(WaitFor([&] { return cam.ImageReady(); }));
    EXPECT_EQ(fx.Device->ControlCount(), 2u);
    // Nothing new to hand out.
    cam.ReadImage(frame);
    EXPECT_THROW(cam.ReadImage(frame), ECameraError);
}

TEST(SysCamera, OffsetIsBrightnessAndMissingRangesHaveDefaults)
{
    TFixture fx;
    fx.Device->Exposure = {};
    TSysCamera cam("/dev/v4l/by-id/usb-fake-video-index0", "", "", true, fx.Env());
    cam.Connect();
    EXPECT_EQ(cam.Info.SensorType, TSensorType::stMono);
    EXPECT_DOUBLE_EQ(cam.Caps.ExposureMin, 0.001);
    EXPECT_DOUBLE_EQ(cam.Caps.ExposureMax, 60);
    cam.SetOffset(50);
    EXPECT_EQ(cam.Offset, 10);
    cam.StartExposure(0.25, true);
    EXPECT_DOUBLE_EQ(cam.LastExposure, 0.25);
    ASSERT_TRUE(WaitFor([&] { return fx.Device->ControlCount() == 2; }));
    // Two frames through the thread: it applies the requests before each read, so whatever the
    // exposure had asked for has reached the device by the second.
    const int64_t frames = Frames(cam);
    for (int64_t i = 1; i <= 2; ++i)
    {
        fx.Device->Push(1);
        ASSERT_TRUE(WaitFor([&] { return Frames(cam) == frames + i; }));
    }
    ASSERT_EQ(fx.Device->ControlCount(), 2u); // gain and brightness, no exposure
    EXPECT_EQ(fx.Device->Controls[1], std::make_tuple(TSysCtl::scBrightness, 10, false));
    cam.Disconnect();

    fx.Device->Brightness = {};
    TSysCamera plain("/dev/v4l/by-id/usb-fake-video-index0", "", "", false, fx.Env());
    plain.Connect();
    EXPECT_FALSE(plain.Caps.HasOffset);
    plain.SetOffset(5);
    EXPECT_EQ(plain.Offset, 0);
}

TEST(SysCamera, VideoFramesRegionAndSizeChange)
{
    TFixture fx;
    TSysCamera cam("/dev/v4l/by-id/usb-fake-video-index0", "", "", true, fx.Env());
    cam.Connect();
    TQVFrame frame;
    EXPECT_FALSE(cam.GetVideoFrame(frame, 30));
    cam.SetFrame(2, 1, 4, 2);
    fx.Device->Push(1);
    ASSERT_TRUE(cam.GetVideoFrame(frame, 2000));
    EXPECT_EQ(frame.Width, 4);
    EXPECT_EQ(frame.Height, 2);
    EXPECT_EQ(frame.StartX, 2);
    EXPECT_EQ(frame.Pixels[0], (298 * (18 - 16) + 128) >> 8); // Y of x = 2
    fx.Device->FrameWidth = 6;
    fx.Device->Push(1);
    try
    {
        cam.GetVideoFrame(frame, 2000);
        FAIL() << "no error";
    }
    catch (const ECameraError& e)
    {
        EXPECT_STREQ(e.what(), "The camera frame size changed (6 × 4)");
    }
}

TEST(SysCamera, FiveReadErrorsEndTheThread)
{
    TFixture fx;
    fx.Device->Failures = 5;
    TSysCamera cam("/dev/v4l/by-id/usb-fake-video-index0", "", "", false, fx.Env());
    cam.Connect();
    ASSERT_TRUE(WaitFor([&] { return !cam.Connected(); }));
    EXPECT_EQ(cam.ExposureState(), TCameraState::csError);
    TQVFrame frame;
    try
    {
        cam.GetVideoFrame(frame, 100);
        FAIL() << "no error";
    }
    catch (const ECameraError& e)
    {
        EXPECT_STREQ(e.what(), "Reading a frame from the system camera failed (error 13)");
    }
}

TEST(SysCamera, HungDeviceNeitherBlocksConnectNorDisconnect)
{
    TFixture fx;
    fx.Device->HangOpen = true;
    {
        TSysCamera cam("/dev/v4l/by-id/usb-fake-video-index0", "", "", false, fx.Env(100, 100));
        EXPECT_EQ(ConnectError(cam), "The system camera did not respond");
        EXPECT_FALSE(cam.Connected());
    } // the camera goes while its thread still waits in Open
    fx.Device->Release();
    EXPECT_TRUE(fx.Device->WaitClosed());

    fx.Device->Closed = false;
    auto cam = std::make_unique<TSysCamera>("/dev/v4l/by-id/usb-fake-video-index0", "", "", false, fx.Env(2000, 100));
    cam->Connect();
    {
        std::lock_guard<std::mutex> lock(fx.Device->M);
        fx.Device->HangRead = true;
    }
    ASSERT_TRUE(WaitFor([&] { return fx.Device->IsHanging(); }));
    const auto t0 = std::chrono::steady_clock::now();
    cam.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    fx.Device->Release();
    EXPECT_TRUE(fx.Device->WaitClosed()); // the abandoned thread ends cleanly
}

} // namespace
