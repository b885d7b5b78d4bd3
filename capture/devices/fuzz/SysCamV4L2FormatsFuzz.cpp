// The V4L2 backend's opening (capabilities, format, size and interval listing, control ranges)
// over ioctl answers that come from the fuzz input: whatever a driver reports, the list is sane
// and the backend neither loops nor crashes.

#include "capture/devices/uSysCamV4L2.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <linux/videodev2.h>

namespace
{

class TFuzzSys : public platform::IV4L2Sys
{
public:
    TFuzzSys(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int Open(const std::string&) override { return 3; }
    void Close(int) override {}
    int Poll(int, int) override { return 0; }
    void* Map(int, size_t, int64_t) override { return nullptr; }
    void Unmap(void*, size_t) override {}
    std::vector<std::string> ListNodes() override { return {"/dev/video0"}; }
    std::string StableLink(const std::string&) override { return {}; }
    int Ioctl(int, unsigned long request, void* arg) override
    {
        // One byte decides whether the call succeeds; the answer's bytes follow.
        if (Byte() % 8 == 0)
            return EINVAL;
        switch (request)
        {
        case VIDIOC_QUERYCAP:
            Fill(arg, sizeof(v4l2_capability));
            static_cast<v4l2_capability*>(arg)->device_caps |= V4L2_CAP_VIDEO_CAPTURE;
            return 0;
        case VIDIOC_ENUM_FMT:
        {
            auto* d = static_cast<v4l2_fmtdesc*>(arg);
            const uint32_t index = d->index;
            static const uint32_t kinds[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_NV12,
                                             V4L2_PIX_FMT_Y16,  V4L2_PIX_FMT_H264,  V4L2_PIX_FMT_RGB24};
            Fill(arg, sizeof(v4l2_fmtdesc));
            d->index = index;
            d->pixelformat = kinds[d->pixelformat % 6];
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES:
        case VIDIOC_ENUM_FRAMEINTERVALS:
        {
            // The request's own fields stay; the answer's union comes from the input.
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            const uint32_t index = s->index, pf = s->pixel_format;
            Fill(arg, request == VIDIOC_ENUM_FRAMESIZES ? sizeof(v4l2_frmsizeenum) : sizeof(v4l2_frmivalenum));
            s->index = index;
            s->pixel_format = pf;
            return 0;
        }
        case VIDIOC_QUERYCTRL:
        {
            auto* q = static_cast<v4l2_queryctrl*>(arg);
            const uint32_t id = q->id;
            Fill(arg, sizeof(v4l2_queryctrl));
            q->id = id;
            return 0;
        }
        default:
            return ENOTTY;
        }
    }

private:
    uint8_t Byte()
    {
        // Past the input, every call fails: the listing must end.
        return pos_ < size_ ? data_[pos_++] : 0;
    }
    void Fill(void* arg, size_t n)
    {
        auto* out = static_cast<uint8_t*>(arg);
        for (size_t i = 0; i < n; ++i)
            out[i] = Byte();
    }
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto sys = std::make_shared<TFuzzSys>(data, size);
    capture::TV4L2CamBackend backend("/dev/video0", sys);
    try
    {
        backend.Open();
        for (const capture::TSysCamFormat& f : backend.Formats)
            if (f.Width < 1 || f.Height < 1 || f.MediaTypeIndex < 0 || f.Fps < 0)
                std::abort();
    }
    catch (const capture::ESysCamError&)
    {
    }
    return 0;
}
