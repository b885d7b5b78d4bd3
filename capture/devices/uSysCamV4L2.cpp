/*
 * Runs a Linux camera through V4L2, from listing devices to delivering raw frames. Open reads the
 * formats and control ranges; SetFormat then agrees a format with the driver, records its row
 * layout and starts the stream, without which ReadFrame raises an error. ReadFrame copies each
 * driver buffer into the caller's and hands it back. Formats is the sorted public list, and each
 * entry's MediaTypeIndex leads to the driver's own values in native_.
 */
#include "capture/devices/uSysCamV4L2.h"

#include "capture/core/uTxtDrivers.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/videodev2.h>

namespace capture
{

namespace
{

// Tests the single-planar capture flag; a node that offers only multi-planar capture does not
// pass.
bool CapturesVideo(uint32_t caps)
{
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

TSysCtlRange RangeOf(const platform::TV4L2Control& c)
{
    TSysCtlRange r;
    // A missing control, or one with nothing to adjust, keeps the default range, whose Available
    // is false. SetControl then ignores it.
    if (!c.Present || c.Max <= c.Min)
        return r;
    r.Available = true;
    r.Min = c.Min;
    r.Max = c.Max;
    r.Step = std::max(c.Step, 1);
    r.Default = c.Default;
    return r;
}

// 32 bits are enough because SetFormat admits widths up to 65535: 65535 * 4 = 262140.
int32_t RowBytesOf(TSysPix kind, int32_t width)
{
    switch (kind)
    {
    case TSysPix::spBGRX:
        return width * 4;
    case TSysPix::spBGR24:
    case TSysPix::spRGB24:
        return width * 3;
    case TSysPix::spYUYV:
    case TSysPix::spUYVY:
    case TSysPix::spGrey16:
        return width * 2;
    default:
        return width;
    }
}

} // namespace

TV4L2CamBackend::TV4L2CamBackend(std::string deviceId, std::shared_ptr<platform::IV4L2Sys> sys)
    : TSysCamBackend(std::move(deviceId)), device_(std::move(sys))
{
}

TV4L2CamBackend::~TV4L2CamBackend()
{
    // Must happen in this class: by the time the base destructor runs, device_ is gone and Close
    // is pure virtual.
    Close();
}

TSysCamDevices TV4L2CamBackend::EnumDevices(platform::IV4L2Sys& sys)
{
    TSysCamDevices result;
    for (const std::string& node : sys.ListNodes())
    {
        const int fd = sys.Open(node);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        const bool ok = sys.Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
        sys.Close(fd);
        // `capabilities` covers the whole device, device_caps only the opened node. Without this
        // choice a camera's metadata node would pass as a second camera.
        const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!ok || !CapturesVideo(caps))
            continue;
        const char* card = reinterpret_cast<const char*>(cap.card);
        TSysCamDevice d;
        d.Name = std::string(card, strnlen(card, sizeof cap.card));
        // The stable link is preferred because node numbers can change when devices are plugged in
        // again.
        d.Id = sys.StableLink(node);
        if (d.Id.empty())
            d.Id = node;
        result.push_back(std::move(d));
    }
    return result;
}

void TV4L2CamBackend::Open()
{
    // Lets an open backend be opened again. From here on `e` carries the first error, and each
    // later step runs only while it is 0.
    Close();
    int e = device_.Open(DeviceId);
    std::string card;
    uint32_t caps = 0;
    if (e == 0)
        e = device_.QueryCap(card, caps);
    if (e == 0 && !CapturesVideo(caps))
        e = ENOTTY; // a node of the camera that does not deliver pictures (metadata, output)
    if (e != 0)
    {
        device_.Close();
        throw ESysCamError(platform::Format(utxtdrivers::rssyscamcannotopen.Text, {uint32_t(e)}));
    }
    FriendlyName = card.empty() ? DeviceId : card;
    ReadFormats();
    if (Formats.empty())
    {
        device_.Close();
        throw ESysCamError(utxtdrivers::rssyscamnoformat.Text);
    }
    // Sorting after ReadFormats is harmless to the lookup, since MediaTypeIndex refers to native_,
    // which keeps its order.
    SysCamSortFormats(Formats);
    ReadControlRanges();
}

void TV4L2CamBackend::ReadFormats()
{
    Formats.clear();
    native_.clear();
    for (const platform::TV4L2FormatDesc& d : device_.EnumFormats())
    {
        const std::string fourCC = platform::FourCCText(d.PixelFormat);
        // H264 and the like have no decoder here.
        if (SysCamPixelKind(fourCC) == TSysPix::spNone)
            continue;
        for (const platform::TV4L2Size& s : device_.EnumFrameSizes(d.PixelFormat))
        {
            if (s.Width < 1 || s.Height < 1 || s.Width > 65535 || s.Height > 65535)
                continue;
            TSysCamFormat f;
            f.Width = int32_t(s.Width);
            f.Height = int32_t(s.Height);
            f.FourCC = fourCC;
            f.Fps = device_.FastestFps(d.PixelFormat, s.Width, s.Height);
            // Read before the push_back, so it is the position of the new native_ entry. Merged
            // duplicates stay in native_ too, which can make it longer than Formats.
            f.MediaTypeIndex = int32_t(native_.size());
            native_.push_back({d.PixelFormat, s.Width, s.Height});
            const std::string key = SysCamFormatKey(f);
            auto same = std::find_if(Formats.begin(), Formats.end(),
                                     [&](const TSysCamFormat& g) { return SysCamFormatKey(g) == key; });
            // One entry is kept per size and FourCC, the fastest: 640x480 YUYV at 15 fps is
            // replaced when the same comes at 30.
            if (same == Formats.end())
                Formats.push_back(std::move(f));
            else if (f.Fps > same->Fps)
                *same = std::move(f);
        }
    }
}

void TV4L2CamBackend::ReadControlRanges()
{
    ExposureRange = RangeOf(device_.QueryControl(V4L2_CID_EXPOSURE_ABSOLUTE));
    GainRange = RangeOf(device_.QueryControl(V4L2_CID_GAIN));
    BrightnessRange = RangeOf(device_.QueryControl(V4L2_CID_BRIGHTNESS));
    exposureAuto_ = device_.QueryControl(V4L2_CID_EXPOSURE_AUTO).Present;
    gainAuto_ = device_.QueryControl(V4L2_CID_AUTOGAIN).Present;
    // Automatic mode needs both a usable value range and the driver's separate auto switch.
    // Brightness has no such switch here, so its CanAuto stays false.
    ExposureRange.CanAuto = ExposureRange.Available && exposureAuto_;
    GainRange.CanAuto = GainRange.Available && gainAuto_;
}

void TV4L2CamBackend::SetFormat(int32_t index)
{
    if (!device_.IsOpen() || index < 0 || size_t(index) >= Formats.size())
        throw ESysCamError(utxtdrivers::rssyscamnotopen.Text);
    const TSysCamFormat& f = Formats[size_t(index)];
    const TNative& n = native_[size_t(f.MediaTypeIndex)];
    auto fail = [&](int e)
    {
        device_.StopStreaming();
        streaming_ = false;
        return ESysCamError(
            platform::Format(utxtdrivers::rssyscamformatnotset.Text, {SysCamFormatName(f), uint32_t(e)}));
    };
    // V4L2 drivers refuse a new format while buffers are in use, so a running stream ends first.
    device_.StopStreaming();
    streaming_ = false;
    uint32_t w = n.Width, h = n.Height, bytesPerLine = 0, sizeImage = 0;
    // Width and height go in as a request and are read back, as a driver may settle on another
    // size.
    if (const int e = device_.SetFormat(n.PixelFormat, w, h, bytesPerLine, sizeImage))
        throw fail(e);
    if (w < 1 || h < 1 || w > 65535 || h > 65535)
        throw fail(EINVAL);
    // Not every driver sets a rate; the stream then runs at its own.
    device_.SetFrameRate(f.Fps);
    Kind = SysCamPixelKind(f.FourCC);
    Width = int32_t(w);
    Height = int32_t(h);
    RowBytes = RowBytesOf(Kind, Width);
    DataRows = Kind == TSysPix::spNV12 ? Height + Height / 2 : Height;
    // The driver's row length is used if it holds a full row and fits in 32 bits. For 640 pixels
    // of YUYV, 1344 is kept, while 0 becomes 1280.
    Stride = bytesPerLine >= uint32_t(RowBytes) && bytesPerLine <= 0x7FFFFFFF ? int32_t(bytesPerLine) : RowBytes;
    if (const int e = device_.StartStreaming(4))
        throw fail(e);
    streaming_ = true;
}

void TV4L2CamBackend::Flush()
{
    // Frames already waiting go back to the driver unread.
    if (!streaming_)
        return;
    platform::TV4L2Frame frame;
    // The limit of 8 ends the loop even if the camera delivers frames as fast as they are
    // returned.
    for (int i = 0; i < 8 && device_.Dequeue(0, frame) == 0; ++i)
        device_.Requeue(frame.Index);
}

bool TV4L2CamBackend::ReadFrame(TSysFrameBuf& buf, int32_t timeoutMs)
{
    if (!streaming_)
        throw ESysCamError(utxtdrivers::rssyscamnotopen.Text);
    platform::TV4L2Frame frame;
    const int e = device_.Dequeue(timeoutMs, frame);
    if (e == ETIMEDOUT)
        return false;
    if (e != 0)
        throw ESysCamError(platform::Format(utxtdrivers::rssyscamreadfailed.Text, {uint32_t(e)}));
    // A damaged or short buffer goes back to the driver; the capture thread simply tries again.
    bool ok = !frame.Error;
    if (Kind == TSysPix::spMJPG)
    {
        ok = ok && frame.BytesUsed > 0;
        if (ok)
        {
            if (buf.Data.size() < frame.BytesUsed)
                buf.Data.resize(frame.BytesUsed);
            std::memcpy(buf.Data.data(), frame.Data, frame.BytesUsed);
            buf.Stride = 0;
            buf.DataSize = int32_t(frame.BytesUsed);
        }
    }
    else
    {
        // The last row may come without its padding. YUYV at 640 x 480 with stride 1344 needs 1280
        // + 479 * 1344 = 645056 bytes; the copy below drops the padding and holds 614400.
        const int64_t need = int64_t(RowBytes) + int64_t(DataRows - 1) * Stride;
        ok = ok && int64_t(frame.BytesUsed) >= need;
        if (ok)
        {
            const size_t size = size_t(DataRows) * size_t(RowBytes);
            if (buf.Data.size() < size)
                buf.Data.resize(size);
            for (int32_t r = 0; r < DataRows; ++r)
                std::memcpy(buf.Data.data() + size_t(r) * size_t(RowBytes), frame.Data + size_t(r) * size_t(Stride),
                            size_t(RowBytes));
            buf.Stride = RowBytes;
            buf.DataSize = int32_t(size);
        }
    }
    // Good and bad buffers alike go back, or the driver would run out of them. It comes after the
    // copy because the driver may then overwrite frame.Data.
    device_.Requeue(frame.Index);
    if (!ok)
        return false;
    buf.Kind = Kind;
    buf.Width = Width;
    buf.Height = Height;
    return true;
}

const TSysCtlRange& TV4L2CamBackend::Range(TSysCtl ctl) const
{
    return ctl == TSysCtl::scExposure ? ExposureRange : (ctl == TSysCtl::scGain ? GainRange : BrightnessRange);
}

void TV4L2CamBackend::SetControl(TSysCtl ctl, int32_t value, bool automatic)
{
    const TSysCtlRange& r = Range(ctl);
    if (!r.Available || !device_.IsOpen())
        return;
    const bool useAuto = automatic && r.CanAuto;
    // RangeOf marks a range available only when Max exceeds Min, which std::clamp relies on.
    value = std::clamp(value, r.Min, r.Max);
    // Results are not checked: a refused control leaves the device as it was.
    switch (ctl)
    {
    case TSysCtl::scExposure:
        // The mode goes first, since drivers may refuse an exposure value while automatic exposure
        // is on. In automatic mode no value is written; gain follows the same order.
        if (exposureAuto_)
            device_.SetControl(V4L2_CID_EXPOSURE_AUTO,
                               useAuto ? V4L2_EXPOSURE_APERTURE_PRIORITY : V4L2_EXPOSURE_MANUAL);
        if (!useAuto)
            device_.SetControl(V4L2_CID_EXPOSURE_ABSOLUTE, value);
        break;
    case TSysCtl::scGain:
        if (gainAuto_)
            device_.SetControl(V4L2_CID_AUTOGAIN, useAuto ? 1 : 0);
        if (!useAuto)
            device_.SetControl(V4L2_CID_GAIN, value);
        break;
    case TSysCtl::scBrightness:
        device_.SetControl(V4L2_CID_BRIGHTNESS, value);
        break;
    }
}

int32_t TV4L2CamBackend::SecondsToControl(double seconds)
{
    // V4L2's absolute exposure counts 100 µs units.
    double units = seconds * 10000.0;
    if (!(units >= 1)) // also NaN
        units = 1;
    // Capped before the conversion, as a larger double would not fit in int32_t. 0.01 s gives 100;
    // the camera's own range is applied later, in SetControl.
    units = std::min(units, 2147483647.0);
    return int32_t(std::max<int64_t>(platform::Round(units), 1));
}

double TV4L2CamBackend::ControlToSeconds(int32_t value)
{
    return value / 10000.0;
}

void TV4L2CamBackend::Close()
{
    // ReadFrame raises and Flush does nothing from here on. Formats and the ranges keep their last
    // contents, which is why SetFormat asks device_ whether it is open.
    streaming_ = false;
    device_.Close();
}

} // namespace capture
