// The V4L2 backend on a scripted device: device list, formats (one per pixel format and size,
// fastest rate, H264 left out, stepwise ranges), packed copies without row padding, short and
// damaged buffers, read errors, controls with their automatic modes, and the exposure unit.

#include "capture/devices/uSysCamV4L2.h"

#include "platform/media/tests/ScriptedV4L2.h"

#include <gtest/gtest.h>

namespace
{

using namespace capture;
using orvo::testing::TScriptedV4L2;

// Scripts one streaming capture node, reachable by its path and by its stable link. The script is
// shared with the backend, so a test can still add controls, frames or errors after this call and
// read the log afterwards.
std::shared_ptr<TScriptedV4L2> OneCamera(std::vector<TScriptedV4L2::TFormat> formats)
{
    auto sys = std::make_shared<TScriptedV4L2>();
    sys->Nodes = {{"/dev/video0", "HD Webcam", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                   "/dev/v4l/by-id/usb-Maker_HD_Webcam-video-index0"}};
    sys->Formats = std::move(formats);
    return sys;
}

// Gives the message of a failed Open, or an empty string if it succeeded.
std::string OpenError(TSysCamBackend& b)
{
    try
    {
        b.Open();
    }
    catch (const ESysCamError& e)
    {
        return e.what();
    }
    return {};
}

TEST(V4L2CamBackend, DeviceListKeepsCaptureNodesWithStableIds)
{
    TScriptedV4L2 sys;
    // The second node offers metadata and no video capture, so it is dropped although its name
    // equals the first. The third has no stable link, and its path serves as the id.
    sys.Nodes = {{"/dev/video0", "HD Webcam", V4L2_CAP_VIDEO_CAPTURE, "/dev/v4l/by-id/usb-HD-video-index0"},
                 {"/dev/video1", "HD Webcam", V4L2_CAP_META_CAPTURE, ""},
                 {"/dev/video2", "Planetary", V4L2_CAP_VIDEO_CAPTURE, ""}};
    const TSysCamDevices list = TV4L2CamBackend::EnumDevices(sys);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Name, "HD Webcam");
    EXPECT_EQ(list[0].Id, "/dev/v4l/by-id/usb-HD-video-index0");
    EXPECT_EQ(list[1].Name, "Planetary");
    EXPECT_EQ(list[1].Id, "/dev/video2");
    // Opened is back at 0: listing must close the nodes it looks into, or the camera would stay
    // busy.
    EXPECT_EQ(sys.Opened, 0);
    TScriptedV4L2 none;
    EXPECT_TRUE(TV4L2CamBackend::EnumDevices(none).empty());
}

TEST(V4L2CamBackend, FormatsOnePerSizeAtTheFastestRate)
{
    // Each entry lists the pixel format, its sizes, whether they are a stepwise range, and the
    // frame rates. YUYV offers 5 and 10 fps and keeps 10; the Y16 range becomes one entry and,
    // having no rates, shows none.
    auto sys = OneCamera({{V4L2_PIX_FMT_YUYV, {{1280, 720}, {640, 480}}, false, {5, 10}},
                          {V4L2_PIX_FMT_H264, {{1920, 1080}}, false, {30}},
                          {V4L2_PIX_FMT_MJPEG, {{1280, 720}}, false, {30}},
                          {V4L2_PIX_FMT_Y16, {{3000, 2000}}, true, {}}});
    TV4L2CamBackend b("/dev/v4l/by-id/usb-Maker_HD_Webcam-video-index0", sys);
    b.Open();
    EXPECT_EQ(b.FriendlyName, "HD Webcam");
    std::vector<std::string> names;
    for (const TSysCamFormat& f : b.Formats)
        names.push_back(SysCamFormatName(f));
    EXPECT_EQ(names, (std::vector<std::string>{"3000 × 2000   Y16", "1280 × 720   MJPG   30 fps",
                                               "1280 × 720   YUYV   10 fps", "640 × 480   YUYV   10 fps"}));
    // The index leads back to the driver's entry: YUYV 1280 x 720 was the first listed size.
    b.SetFormat(2);
    EXPECT_EQ(b.Kind, TSysPix::spYUYV);
    EXPECT_EQ(b.Width, 1280);
    // Position 2 in the sorted list and index 0 in the driver's order are different numbers;
    // SetFormat takes the first and has to translate it.
    EXPECT_EQ(b.Formats[2].MediaTypeIndex, 0);
    b.Close();
    EXPECT_EQ(sys->Opened, 0);
}

TEST(V4L2CamBackend, OpenFailures)
{
    auto sys = OneCamera({{V4L2_PIX_FMT_H264, {{1920, 1080}}, false, {30}}});
    TV4L2CamBackend noFormat("/dev/video0", sys);
    EXPECT_EQ(OpenError(noFormat), "The system camera has no supported video format");
    TV4L2CamBackend missing("/dev/video7", sys);
    // Error numbers in these messages are hexadecimal. ENOENT is 2 either way, but EBUSY, 16,
    // appears as 10 below.
    EXPECT_EQ(OpenError(missing), "The system camera cannot be opened (error 2). Is it used by another program?");
    sys->OpenErrno = EBUSY;
    EXPECT_EQ(OpenError(noFormat), "The system camera cannot be opened (error 10). Is it used by another program?");
    // The first attempt did open the node before it found no usable format, so a failing Open has
    // to close it again.
    EXPECT_EQ(sys->Opened, 0);
    TSysFrameBuf buf;
    // A backend that is not open answers with an exception rather than false, which would look
    // like a frame that has not come yet.
    EXPECT_THROW(missing.ReadFrame(buf, 10), ESysCamError);
    EXPECT_THROW(missing.SetFormat(0), ESysCamError);
}

TEST(V4L2CamBackend, Nv12RowsPackedShortAndDamagedBuffersRefused)
{
    auto sys = OneCamera({{V4L2_PIX_FMT_NV12, {{640, 480}}, false, {30}}});
    sys->PaddingBytes = 64;
    TV4L2CamBackend b("/dev/video0", sys);
    b.Open();
    b.SetFormat(0);
    // 480 luma rows and 240 chroma rows. The driver's stride is 640 + 64 = 704.
    EXPECT_EQ(b.DataRows, 720);
    EXPECT_EQ(b.RowBytes, 640);
    EXPECT_EQ(b.Stride, 704);
    std::vector<uint8_t> padded(704 * 720);
    // Pixel bytes stay below 200 and the padding is 0xEE, 238, so a single padding byte in the
    // packed copy can be recognised.
    for (size_t r = 0; r < 720; ++r)
        for (size_t x = 0; x < 704; ++x)
            padded[r * 704 + x] = x < 640 ? uint8_t(r % 200) : 0xEE;
    sys->Frames.push_back({padded, false, 0});
    // Cutting 65 bytes removes the 64 padding bytes of the last row and one byte of its pixels.
    sys->Frames.push_back({std::vector<uint8_t>(padded.begin(), padded.end() - 65), false, 0});
    sys->Frames.push_back({padded, true, 0});
    TSysFrameBuf buf;
    ASSERT_TRUE(b.ReadFrame(buf, 100));
    EXPECT_EQ(buf.Kind, TSysPix::spNV12);
    EXPECT_EQ(buf.Stride, 640);
    EXPECT_EQ(buf.DataSize, 640 * 720);
    // The last byte of the packed copy, 119, comes from row 719. It would be wrong if rows were
    // still 704 bytes apart.
    EXPECT_EQ(buf.Data[640 * 719 + 639], 719 % 200);
    EXPECT_EQ(std::count(buf.Data.begin(), buf.Data.begin() + buf.DataSize, 0xEE), 0);
    EXPECT_FALSE(b.ReadFrame(buf, 100)); // one byte short of the last row
    EXPECT_FALSE(b.ReadFrame(buf, 100)); // flagged as an error
    EXPECT_FALSE(b.ReadFrame(buf, 100)); // nothing came
    TQVFrame frame;
    // The refused reads above must leave the buffer usable. The size is set again, and the
    // conversion passes if it does not throw.
    buf.DataSize = 640 * 720;
    SysCamConvert(buf, false, {0, 0, 640, 480}, frame);
    // ENODEV is 19, hexadecimal 13 in the message. A lost device raises, whereas a damaged frame
    // just gives false.
    sys->Frames.push_back({{}, false, ENODEV});
    try
    {
        b.ReadFrame(buf, 100);
        FAIL() << "no error";
    }
    catch (const ESysCamError& e)
    {
        EXPECT_STREQ(e.what(), "Reading a frame from the system camera failed (error 13)");
    }
}

TEST(V4L2CamBackend, MjpgStaysCompressed)
{
    auto sys = OneCamera({{V4L2_PIX_FMT_MJPEG, {{64, 48}}, false, {30}}});
    TV4L2CamBackend b("/dev/video0", sys);
    b.Open();
    b.SetFormat(0);
    // Not a decodable picture, yet the read accepts it: the bytes are passed on as they are, and
    // decoding is left to SysCamConvert.
    sys->Frames.push_back({{0xFF, 0xD8, 1, 2, 3}, false, 0});
    sys->Frames.push_back({{}, false, 0});
    TSysFrameBuf buf;
    ASSERT_TRUE(b.ReadFrame(buf, 100));
    EXPECT_EQ(buf.Kind, TSysPix::spMJPG);
    EXPECT_EQ(buf.DataSize, 5);
    EXPECT_FALSE(b.ReadFrame(buf, 100)); // an empty buffer
}

TEST(V4L2CamBackend, ControlsAutoModesAndExposureUnit)
{
    auto sys = OneCamera({{V4L2_PIX_FMT_YUYV, {{640, 480}}, false, {30}}});
    // The values are minimum, maximum, step, default and flags. Gain reports step 0, which the
    // backend turns into 1, and the disabled brightness counts as missing.
    sys->Controls[V4L2_CID_EXPOSURE_ABSOLUTE] = {3, 2047, 1, 156, 0, 0};
    sys->Controls[V4L2_CID_EXPOSURE_AUTO] = {0, 3, 1, 3, 0, 0};
    sys->Controls[V4L2_CID_GAIN] = {0, 100, 0, 32, 0, 0};
    sys->Controls[V4L2_CID_BRIGHTNESS] = {-64, 64, 1, 0, V4L2_CTRL_FLAG_DISABLED, 0};
    TV4L2CamBackend b("/dev/video0", sys);
    b.Open();
    EXPECT_TRUE(b.ExposureRange.Available);
    EXPECT_TRUE(b.ExposureRange.CanAuto);
    EXPECT_TRUE(b.GainRange.Available);
    EXPECT_FALSE(b.GainRange.CanAuto);
    EXPECT_EQ(b.GainRange.Step, 1);
    EXPECT_EQ(b.GainRange.Default, 32);
    EXPECT_FALSE(b.BrightnessRange.Available);
    b.SetControl(TSysCtl::scExposure, 5000, false);
    b.SetControl(TSysCtl::scExposure, 0, true);
    b.SetControl(TSysCtl::scGain, 500, true); // no automatic gain: manual, limited
    b.SetControl(TSysCtl::scBrightness, 10, false);
    using P = std::pair<uint32_t, int32_t>;
    // Manual mode, 1, is written before the value, and 5000 is limited to 2047. Automatic exposure
    // writes mode 3 and no value, gain is limited to 100, and brightness leaves no entry.
    EXPECT_EQ(sys->ControlLog, (std::vector<P>{{V4L2_CID_EXPOSURE_AUTO, 1},
                                               {V4L2_CID_EXPOSURE_ABSOLUTE, 2047},
                                               {V4L2_CID_EXPOSURE_AUTO, 3},
                                               {V4L2_CID_GAIN, 100}}));
    // One unit is 100 microseconds. Halves go to the even number, so 3.5 and 4.5 both give 4 and
    // 2.5 gives 2, and the result is at least 1. The 20000 for two seconds exceeds the control's
    // maximum, as limiting happens in SetControl.
    const std::pair<double, int32_t> units[] = {{1.0 / 30, 333}, {0, 1},       {0.00005, 1}, {0.00035, 4},
                                                {0.00045, 4},    {0.00025, 2}, {2, 20000}};
    for (const auto& [s, v] : units)
        EXPECT_EQ(b.SecondsToControl(s), v) << s;
    EXPECT_DOUBLE_EQ(b.ControlToSeconds(333), 0.0333);
}

} // namespace
