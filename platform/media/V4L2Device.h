#pragma once
// A thin V4L2 video-capture device: capabilities, formats, frame sizes and intervals, controls,
// format and frame rate, four memory-mapped buffers, streaming, and waiting for a frame with a
// time-out. Every system call goes through IV4L2Sys, so tests script a device without hardware.
//
// Errors come back as errno values (0 for success); the caller words them. A device object is
// used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform
{

// The system calls under a video device.
class IV4L2Sys
{
public:
    virtual ~IV4L2Sys() = default;
    virtual int Open(const std::string& path) = 0; // descriptor, or -errno
    virtual void Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0; // 0, or errno
    virtual int Poll(int fd, int timeoutMs) = 0;                     // 1 ready, 0 timed out, -errno
    virtual void* Map(int fd, size_t length, int64_t offset) = 0;    // nullptr on failure
    virtual void Unmap(void* address, size_t length) = 0;
    // "/dev/videoN" nodes in number order.
    virtual std::vector<std::string> ListNodes() = 0;
    // The /dev/v4l/by-id link of a node (stable across replugging); empty when there is none.
    virtual std::string StableLink(const std::string& node) = 0;
};

// The operating system's calls.
std::shared_ptr<IV4L2Sys> SystemV4L2();

struct TV4L2FormatDesc
{
    uint32_t PixelFormat = 0;
    std::string Description;
};

struct TV4L2Size
{
    uint32_t Width = 0;
    uint32_t Height = 0;
};

struct TV4L2Control
{
    bool Present = false; // reported and not disabled
    int32_t Min = 0;
    int32_t Max = 0;
    int32_t Step = 1;
    int32_t Default = 0;
};

struct TV4L2Frame
{
    const uint8_t* Data = nullptr;
    uint32_t BytesUsed = 0;
    uint32_t Length = 0;
    uint32_t Index = 0;
    bool Error = false; // the driver flagged the buffer as damaged
};

// The four characters of a pixel format, blanks at the end trimmed ("Y16 " gives "Y16").
std::string FourCCText(uint32_t pixelFormat);

class TV4L2Device
{
public:
    explicit TV4L2Device(std::shared_ptr<IV4L2Sys> sys);
    ~TV4L2Device();
    TV4L2Device(const TV4L2Device&) = delete;
    TV4L2Device& operator=(const TV4L2Device&) = delete;

    int Open(const std::string& path);
    // Stops streaming, unmaps the buffers and closes; safe when closed.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // The card text and the capabilities of this node (the device capabilities when given).
    int QueryCap(std::string& card, uint32_t& capabilities);
    std::vector<TV4L2FormatDesc> EnumFormats();
    // Discrete sizes as listed; of a stepwise or continuous range only the largest size.
    std::vector<TV4L2Size> EnumFrameSizes(uint32_t pixelFormat);
    // Frames per second of the fastest interval; 0 when the device reports none.
    double FastestFps(uint32_t pixelFormat, uint32_t width, uint32_t height);
    TV4L2Control QueryControl(uint32_t id);
    int SetControl(uint32_t id, int32_t value);
    // Asks for a format; the device's answer comes back in the arguments.
    int SetFormat(uint32_t pixelFormat, uint32_t& width, uint32_t& height, uint32_t& bytesPerLine, uint32_t& sizeImage);
    int SetFrameRate(double fps);
    int StartStreaming(uint32_t buffers = 4);
    void StopStreaming();
    // 0 with a frame, ETIMEDOUT when none came in time, another errno on failure. The frame stays
    // the caller's until Requeue.
    int Dequeue(int timeoutMs, TV4L2Frame& frame);
    int Requeue(uint32_t index);

private:
    struct TBuffer
    {
        void* Address = nullptr;
        size_t Length = 0;
    };
    void ReleaseBuffers();

    std::shared_ptr<IV4L2Sys> sys_;
    int fd_ = -1;
    bool streaming_ = false;
    std::vector<TBuffer> buffers_;
};

} // namespace platform
