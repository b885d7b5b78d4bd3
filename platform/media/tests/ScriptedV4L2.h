/*
 * Stands in for the kernel under TV4L2Device: a test fills the public fields, and the IV4L2Sys
 * calls answer from them at once, without waiting. Open turns a node's position into a descriptor,
 * REQBUFS, QUERYBUF and Map build the buffers, and a successful DQBUF takes one entry from Frames
 * and copies it into the next buffer. Open, Close, Poll, Map and Ioctl hold one lock; a test's own
 * access to the public fields does not, so the fields belong filled before a second thread uses
 * the object.
 */
#pragma once
// A video device in memory for tests: nodes with their capabilities, formats with discrete or
// stepwise sizes and intervals, controls, and a queue of frames (bytes, error flag, or an errno
// that DQBUF answers). It answers the ioctls that TV4L2Device sends as a driver would and records
// every control it was given.

#include "platform/media/V4L2Device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <linux/videodev2.h>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace orvo::testing
{

class TScriptedV4L2 : public platform::IV4L2Sys
{
public:
    struct TFormat
    {
        uint32_t PixelFormat = 0;
        std::vector<platform::TV4L2Size> Sizes; // discrete, unless Stepwise
        bool Stepwise = false;                  // Sizes[0] is then the largest of the range
        std::vector<uint32_t> Fps;              // discrete intervals 1/fps
    };
    struct TControl
    {
        int32_t Min = 0, Max = 0, Step = 1, Default = 0;
        uint32_t Flags = 0;
        int32_t Value = 0;
    };
    struct TFrame
    {
        std::vector<uint8_t> Bytes;
        bool Error = false;
        int Errno = 0; // answered by DQBUF instead of a frame
    };
    struct TNode
    {
        std::string Path;
        std::string Card;
        uint32_t Caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        std::string Link;
    };

    std::vector<TNode> Nodes;
    std::vector<TFormat> Formats;
    std::map<uint32_t, TControl> Controls;
    std::vector<std::pair<uint32_t, int32_t>> ControlLog;
    uint32_t PaddingBytes = 0; // added to every line
    std::deque<TFrame> Frames;
    int OpenErrno = 0;
    int Opened = 0; // descriptors open now

    int Open(const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(m_);
        if (OpenErrno != 0)
            return -OpenErrno;
        for (size_t i = 0; i < Nodes.size(); ++i)
            if (Nodes[i].Path == path || (!Nodes[i].Link.empty() && Nodes[i].Link == path))
            {
                ++Opened;
                // The descriptor carries the node's index for QUERYCAP, which subtracts 100 again:
                // the third node gives 102. Opening a node by its link gives the same number as by
                // its path.
                return int(100 + i);
            }
        return -ENOENT;
    }
    void Close(int) override
    {
        std::lock_guard<std::mutex> lock(m_);
        --Opened;
    }
    int Poll(int, int) override
    {
        std::lock_guard<std::mutex> lock(m_);
        // The time-out is ignored: an empty queue reads as timed out at once, so tests do not
        // wait. A frame with an errno also counts as ready.
        return Frames.empty() ? 0 : 1;
    }
    void* Map(int, size_t length, int64_t offset) override
    {
        std::lock_guard<std::mutex> lock(m_);
        // The offset is the buffer index that QUERYBUF put there. The returned pointer stays good
        // until REQBUFS drops the buffer or it is mapped again.
        auto& b = buffers_[size_t(offset)];
        b.assign(length, 0);
        return b.data();
    }
    // The memory belongs to buffers_; REQBUFS with a count of 0 frees it.
    void Unmap(void*, size_t) override {}
    std::vector<std::string> ListNodes() override
    {
        std::vector<std::string> r;
        for (const TNode& n : Nodes)
            r.push_back(n.Path);
        return r;
    }
    std::string StableLink(const std::string& node) override
    {
        for (const TNode& n : Nodes)
            if (n.Path == node)
                return n.Link;
        return {};
    }

    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        std::lock_guard<std::mutex> lock(m_);
        switch (request)
        {
        case VIDIOC_QUERYCAP:
        {
            auto* c = static_cast<v4l2_capability*>(arg);
            const TNode& n = Nodes.at(size_t(fd - 100));
            // Copies at most one byte less than the field holds and adds no zero itself; the
            // caller's zeroed struct supplies the end of the text.
            std::memcpy(c->card, n.Card.c_str(), std::min(n.Card.size(), sizeof c->card - 1));
            c->capabilities = n.Caps | V4L2_CAP_DEVICE_CAPS;
            c->device_caps = n.Caps;
            return 0;
        }
        case VIDIOC_ENUM_FMT:
        {
            auto* d = static_cast<v4l2_fmtdesc*>(arg);
            // EINVAL past the last entry is what ends TV4L2Device's loops.
            if (d->index >= Formats.size())
                return EINVAL;
            d->pixelformat = Formats[d->index].PixelFormat;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES:
        {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            const TFormat* f = Find(s->pixel_format);
            if (f == nullptr || s->index >= f->Sizes.size())
                return EINVAL;
            if (f->Stepwise)
            {
                if (s->index > 0)
                    return EINVAL;
                s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                // The order is smallest, largest and step of the width, then the same for the
                // height.
                s->stepwise = {16, f->Sizes[0].Width, 16, 16, f->Sizes[0].Height, 16};
            }
            else
            {
                s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                s->discrete = {f->Sizes[s->index].Width, f->Sizes[s->index].Height};
            }
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS:
        {
            auto* v = static_cast<v4l2_frmivalenum*>(arg);
            const TFormat* f = Find(v->pixel_format);
            if (f == nullptr || v->index >= f->Fps.size())
                return EINVAL;
            v->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            v->discrete = {1, f->Fps[v->index]};
            return 0;
        }
        case VIDIOC_QUERYCTRL:
        {
            auto* q = static_cast<v4l2_queryctrl*>(arg);
            auto it = Controls.find(q->id);
            if (it == Controls.end())
                return EINVAL;
            q->minimum = it->second.Min;
            q->maximum = it->second.Max;
            q->step = it->second.Step;
            q->default_value = it->second.Default;
            q->flags = it->second.Flags;
            return 0;
        }
        case VIDIOC_S_CTRL:
        {
            auto* c = static_cast<v4l2_control*>(arg);
            // Logged before the lookup, so a value for an unknown control is recorded although the
            // call fails.
            ControlLog.emplace_back(c->id, c->value);
            auto it = Controls.find(c->id);
            if (it == Controls.end())
                return EINVAL;
            it->second.Value = c->value;
            return 0;
        }
        case VIDIOC_S_FMT:
        {
            auto* f = static_cast<v4l2_format*>(arg);
            pixelFormat_ = f->fmt.pix.pixelformat;
            const uint32_t bpp = BytesPerPixel(pixelFormat_);
            // With 640 pixels of YUYV and PaddingBytes 32 a line is 640 * 2 + 32 = 1312 bytes;
            // MJPEG has no fixed line and gets 0. Width, height and sizeimage go back as they
            // came.
            f->fmt.pix.bytesperline = bpp == 0 ? 0 : f->fmt.pix.width * bpp + PaddingBytes;
            return 0;
        }
        case VIDIOC_S_PARM:
            return 0;
        case VIDIOC_REQBUFS:
        {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            buffers_.resize(r->count);
            return 0;
        }
        case VIDIOC_QUERYBUF:
        {
            auto* b = static_cast<v4l2_buffer*>(arg);
            // 4 MiB (4194304 bytes) for every buffer, whatever the format; DQBUF cuts longer
            // frames to this.
            b->length = 1 << 22;
            b->m.offset = b->index;
            return 0;
        }
        case VIDIOC_QBUF:
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF:
            return 0;
        case VIDIOC_DQBUF:
        {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (Frames.empty())
                return EAGAIN;
            TFrame f = std::move(Frames.front());
            // Removed before the errno check, so a scripted error is answered once and the next
            // call gets the entry after it.
            Frames.pop_front();
            if (f.Errno != 0)
                return f.Errno;
            // Walks the buffers in turn: with four of them 0, 1, 2, 3, 0. There must be at least
            // one, or the remainder divides by zero; TV4L2Device dequeues only while streaming,
            // after it got its buffers.
            b->index = next_++ % uint32_t(buffers_.size());
            auto& mem = buffers_[b->index];
            std::copy(f.Bytes.begin(), f.Bytes.begin() + long(std::min(f.Bytes.size(), mem.size())), mem.begin());
            // Reports the full length even if the copy was cut, which exercises the clamp in
            // TV4L2Device::Dequeue.
            b->bytesused = uint32_t(f.Bytes.size());
            b->flags = f.Error ? V4L2_BUF_FLAG_ERROR : 0;
            return 0;
        }
        default:
            return ENOTTY;
        }
    }

private:
    const TFormat* Find(uint32_t pixelFormat) const
    {
        for (const TFormat& f : Formats)
            if (f.PixelFormat == pixelFormat)
                return &f;
        return nullptr;
    }
    static uint32_t BytesPerPixel(uint32_t pf)
    {
        switch (pf)
        {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
        case V4L2_PIX_FMT_Y16:
            return 2;
        case V4L2_PIX_FMT_RGB24:
        case V4L2_PIX_FMT_BGR24:
            return 3;
        case V4L2_PIX_FMT_MJPEG:
            return 0;
        default:
            return 1;
        }
    }
    std::mutex m_;
    std::vector<std::vector<uint8_t>> buffers_;
    uint32_t pixelFormat_ = 0;
    uint32_t next_ = 0;
};

} // namespace orvo::testing
