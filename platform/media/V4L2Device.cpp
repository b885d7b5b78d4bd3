/*
 * Drives a V4L2 capture node through the memory-mapped streaming sequence and turns the kernel's
 * answers into plain values and errno codes. TV4L2Device holds the descriptor and the mapped
 * buffers and sends its requests through the IV4L2Sys it was given; the class in the anonymous
 * namespace is the one that reaches the kernel. A caller opens a node, may query it, sets format
 * and rate, starts streaming, then alternates Dequeue and Requeue. Closing undoes this in reverse:
 * stream off, buffers unmapped and freed, descriptor closed.
 */
#include "platform/media/V4L2Device.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform
{

namespace
{

// Holds no state, so one object can serve several devices. Error codes are taken from errno right
// after the call, before another call can overwrite them.
class TSystemV4L2 : public IV4L2Sys
{
public:
    int Open(const std::string& path) override
    {
        // Non-blocking: waiting is done by Poll, with a time-out.
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }
    void Close(int fd) override { ::close(fd); }
    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        int r;
        // A signal can interrupt the call before it has done its work; it is then repeated with
        // the same argument instead of being reported as a failure.
        do
            r = ::ioctl(fd, request, arg);
        while (r == -1 && errno == EINTR);
        return r == -1 ? errno : 0;
    }
    int Poll(int fd, int timeoutMs) override
    {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        // An interrupted wait counts as a time-out, so it can end before timeoutMs has passed.
        // Retrying with the full time would let repeated signals stretch the wait without limit.
        if (r < 0)
            return errno == EINTR ? 0 : -errno;
        return r > 0 ? 1 : 0;
    }
    void* Map(int fd, size_t length, int64_t offset) override
    {
        void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(offset));
        return p == MAP_FAILED ? nullptr : p;
    }
    void Unmap(void* address, size_t length) override { ::munmap(address, length); }
    std::vector<std::string> ListNodes() override
    {
        // The number is the sort key, since by text video10 would come before video2.
        std::vector<std::pair<long, std::string>> nodes;
        if (DIR* d = ::opendir("/dev"))
        {
            while (const dirent* e = ::readdir(d))
            {
                const std::string name = e->d_name;
                if (name.size() > 5 && name.compare(0, 5, "video") == 0 &&
                    std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    nodes.emplace_back(std::stol(name.substr(5)), "/dev/" + name);
            }
            ::closedir(d);
        }
        std::sort(nodes.begin(), nodes.end());
        std::vector<std::string> result;
        for (auto& n : nodes)
            result.push_back(std::move(n.second));
        return result;
    }
    std::string StableLink(const std::string& node) override
    {
        const std::string folder = "/dev/v4l/by-id/";
        char target[PATH_MAX];
        if (::realpath(node.c_str(), target) == nullptr)
            return {};
        std::vector<std::string> links;
        if (DIR* d = ::opendir(folder.c_str()))
        {
            while (const dirent* e = ::readdir(d))
            {
                char resolved[PATH_MAX];
                const std::string link = folder + e->d_name;
                if (e->d_name[0] != '.' && ::realpath(link.c_str(), resolved) != nullptr &&
                    std::strcmp(resolved, target) == 0)
                    links.push_back(link);
            }
            ::closedir(d);
        }
        // readdir gives no fixed order; sorting makes the choice the same each time when several
        // links lead to one node.
        std::sort(links.begin(), links.end());
        return links.empty() ? std::string() : links.front();
    }
};

double IntervalFps(const v4l2_fract& f)
{
    // An interval is seconds per frame, so the rate is its inverse: 1001/30000 gives about 29.97.
    // A zero numerator gives 0 instead of a division by zero.
    return f.numerator > 0 ? double(f.denominator) / double(f.numerator) : 0;
}

} // namespace

std::shared_ptr<IV4L2Sys> SystemV4L2()
{
    static const std::shared_ptr<IV4L2Sys> sys = std::make_shared<TSystemV4L2>();
    return sys;
}

std::string FourCCText(uint32_t pixelFormat)
{
    std::string s;
    // The first character sits in the lowest byte. A value of 0 gives four zero bytes, which the
    // loop below trims to an empty string.
    for (int i = 0; i < 4; ++i)
        s += char((pixelFormat >> (8 * i)) & 0xFF);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

TV4L2Device::TV4L2Device(std::shared_ptr<IV4L2Sys> sys) : sys_(std::move(sys)) {}

TV4L2Device::~TV4L2Device()
{
    Close();
}

int TV4L2Device::Open(const std::string& path)
{
    Close();
    const int fd = sys_->Open(path);
    if (fd < 0)
        return -fd;
    fd_ = fd;
    return 0;
}

void TV4L2Device::Close()
{
    if (fd_ < 0)
        return;
    // Must come before the descriptor is closed: stopping and freeing the buffers still send
    // requests through it.
    StopStreaming();
    sys_->Close(fd_);
    fd_ = -1;
}

int TV4L2Device::QueryCap(std::string& card, uint32_t& capabilities)
{
    v4l2_capability cap{};
    if (const int e = sys_->Ioctl(fd_, VIDIOC_QUERYCAP, &cap))
        return e;
    // The card field is a fixed array; strnlen keeps the read inside it even when no terminating
    // zero is present.
    card.assign(reinterpret_cast<const char*>(cap.card),
                strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
    // The capabilities field describes the whole physical device, device_caps just the opened
    // node, so a metadata node beside a camera is not taken for a capture node.
    capabilities = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return 0;
}

std::vector<TV4L2FormatDesc> TV4L2Device::EnumFormats()
{
    std::vector<TV4L2FormatDesc> result;
    // A bound, so a device that never says "no more" cannot hold us.
    for (uint32_t i = 0; i < 256; ++i)
    {
        v4l2_fmtdesc d{};
        d.index = i;
        d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (sys_->Ioctl(fd_, VIDIOC_ENUM_FMT, &d) != 0)
            break;
        const char* text = reinterpret_cast<const char*>(d.description);
        result.push_back({d.pixelformat, std::string(text, strnlen(text, sizeof d.description))});
    }
    return result;
}

std::vector<TV4L2Size> TV4L2Device::EnumFrameSizes(uint32_t pixelFormat)
{
    std::vector<TV4L2Size> result;
    for (uint32_t i = 0; i < 256; ++i)
    {
        v4l2_frmsizeenum s{};
        s.index = i;
        s.pixel_format = pixelFormat;
        if (sys_->Ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &s) != 0)
            break;
        if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE)
            result.push_back({s.discrete.width, s.discrete.height});
        else
        {
            result.push_back({s.stepwise.max_width, s.stepwise.max_height});
            break;
        }
    }
    return result;
}

double TV4L2Device::FastestFps(uint32_t pixelFormat, uint32_t width, uint32_t height)
{
    double best = 0;
    for (uint32_t i = 0; i < 256; ++i)
    {
        v4l2_frmivalenum v{};
        v.index = i;
        v.pixel_format = pixelFormat;
        v.width = width;
        v.height = height;
        if (sys_->Ioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &v) != 0)
            break;
        if (v.type == V4L2_FRMIVAL_TYPE_DISCRETE)
            best = std::max(best, IntervalFps(v.discrete));
        else
        {
            // The shortest interval is the fastest rate, so a range is judged by its minimum: 1/60
            // to 1/5 counts as 60.
            best = std::max(best, IntervalFps(v.stepwise.min));
            break;
        }
    }
    return best;
}

TV4L2Control TV4L2Device::QueryControl(uint32_t id)
{
    v4l2_queryctrl q{};
    q.id = id;
    TV4L2Control c;
    if (sys_->Ioctl(fd_, VIDIOC_QUERYCTRL, &q) != 0 || (q.flags & V4L2_CTRL_FLAG_DISABLED))
        return c;
    c.Present = true;
    c.Min = q.minimum;
    c.Max = q.maximum;
    c.Step = q.step;
    c.Default = q.default_value;
    return c;
}

int TV4L2Device::SetControl(uint32_t id, int32_t value)
{
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return sys_->Ioctl(fd_, VIDIOC_S_CTRL, &c);
}

int TV4L2Device::SetFormat(uint32_t pixelFormat, uint32_t& width, uint32_t& height, uint32_t& bytesPerLine,
                           uint32_t& sizeImage)
{
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.pixelformat = pixelFormat;
    f.fmt.pix.width = width;
    f.fmt.pix.height = height;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    if (const int e = sys_->Ioctl(fd_, VIDIOC_S_FMT, &f))
        return e;
    // The driver may change what was asked for, so callers must go on with these values, not their
    // own. After an error the arguments are unchanged.
    width = f.fmt.pix.width;
    height = f.fmt.pix.height;
    bytesPerLine = f.fmt.pix.bytesperline;
    sizeImage = f.fmt.pix.sizeimage;
    return 0;
}

int TV4L2Device::SetFrameRate(double fps)
{
    if (fps <= 0)
        return 0;
    v4l2_streamparm p{};
    p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Time per frame as a fraction with a millisecond-fine numerator.
    p.parm.capture.timeperframe.numerator = 1000;
    // For 29.97 this is 29970, a frame time of 1000/29970 s; adding 0.5 rounds, where the cast
    // alone would cut off.
    p.parm.capture.timeperframe.denominator = uint32_t(fps * 1000 + 0.5);
    return sys_->Ioctl(fd_, VIDIOC_S_PARM, &p);
}

int TV4L2Device::StartStreaming(uint32_t buffers)
{
    StopStreaming();
    v4l2_requestbuffers req{};
    req.count = buffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (const int e = sys_->Ioctl(fd_, VIDIOC_REQBUFS, &req))
        return e;
    if (req.count < 1)
        return ENOMEM;
    for (uint32_t i = 0; i < req.count; ++i)
    {
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        int e = sys_->Ioctl(fd_, VIDIOC_QUERYBUF, &b);
        void* address = e == 0 ? sys_->Map(fd_, b.length, b.m.offset) : nullptr;
        if (e == 0 && address == nullptr)
            e = ENOMEM;
        if (e != 0)
        {
            ReleaseBuffers();
            return e;
        }
        // The position in buffers_ equals the driver's buffer index; Dequeue and Requeue rely on
        // that.
        buffers_.push_back({address, b.length});
    }
    // The driver can fill only buffers it has been given, so all are queued before the stream
    // starts.
    for (uint32_t i = 0; i < buffers_.size(); ++i)
        if (const int e = Requeue(i))
        {
            ReleaseBuffers();
            return e;
        }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const int e = sys_->Ioctl(fd_, VIDIOC_STREAMON, &type))
    {
        ReleaseBuffers();
        return e;
    }
    streaming_ = true;
    return 0;
}

void TV4L2Device::StopStreaming()
{
    if (streaming_)
    {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        sys_->Ioctl(fd_, VIDIOC_STREAMOFF, &type);
        streaming_ = false;
    }
    ReleaseBuffers();
}

void TV4L2Device::ReleaseBuffers()
{
    if (buffers_.empty())
        return;
    // Unmapped before the request with count 0, since a driver may refuse to free buffers that are
    // still mapped.
    for (const TBuffer& b : buffers_)
        sys_->Unmap(b.Address, b.Length);
    buffers_.clear();
    v4l2_requestbuffers req{};
    req.count = 0;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    sys_->Ioctl(fd_, VIDIOC_REQBUFS, &req);
}

int TV4L2Device::Dequeue(int timeoutMs, TV4L2Frame& frame)
{
    if (!streaming_)
        return EINVAL;
    // poll takes a negative time as no limit, so it is raised to 0, an immediate check.
    const int ready = sys_->Poll(fd_, std::max(timeoutMs, 0));
    if (ready < 0)
        return -ready;
    if (ready == 0)
        return ETIMEDOUT;
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (const int e = sys_->Ioctl(fd_, VIDIOC_DQBUF, &b))
        return e == EAGAIN ? ETIMEDOUT : e;
    if (b.index >= buffers_.size())
        return EINVAL;
    const TBuffer& mine = buffers_[b.index];
    frame.Data = static_cast<const uint8_t*>(mine.Address);
    frame.Length = uint32_t(mine.Length);
    // Keeps a reader inside the mapping: 5000 bytes reported for a 4096-byte buffer become 4096.
    frame.BytesUsed = std::min<uint32_t>(b.bytesused, uint32_t(mine.Length));
    frame.Index = b.index;
    frame.Error = (b.flags & V4L2_BUF_FLAG_ERROR) != 0;
    return 0;
}

// Hands one buffer to the driver, at the start and after each frame the caller is done with. If
// the caller keeps them all, nothing is left to fill and no further frame can come.
int TV4L2Device::Requeue(uint32_t index)
{
    v4l2_buffer b{};
    b.index = index;
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    return sys_->Ioctl(fd_, VIDIOC_QBUF, &b);
}

} // namespace platform
