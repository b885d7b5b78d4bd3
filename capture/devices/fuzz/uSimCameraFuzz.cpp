// Frames of the camera simulator rendered from fuzzed settings: binning, any region of interest
// (through SetFrame or written straight into the fields), gain, offset, exposure, mask, focus
// offset and defocus, colour or mono. Nothing may be read or written outside the frame or the
// tables, and the frame must keep the geometry inside the sensor.

#include "capture/devices/uSimCamera.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

class TInput
{
public:
    TInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    template <typename T> T Take()
    {
        T value{};
        const size_t n = std::min(sizeof(T), size_ - pos_);
        std::memcpy(&value, data_ + pos_, n);
        pos_ += n;
        return value;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace capture;
    TInput in(data, size);
    static TManualSimClock clock;
    static TSimCamera mono(false, clock);
    static TSimCamera colour(true, clock);
    const uint8_t flags = in.Take<uint8_t>();
    TSimCamera& cam = (flags & 1) ? colour : mono;
    if (!cam.Connected() || (flags & 2))
        cam.Connect();
    cam.SetBinning(in.Take<int8_t>());
    const int32_t x = in.Take<int32_t>(), y = in.Take<int32_t>(), w = in.Take<int32_t>(), h = in.Take<int32_t>();
    if (flags & 4)
    {
        cam.Bin = in.Take<int8_t>();
        cam.StartX = x;
        cam.StartY = y;
        cam.NumX = w;
        cam.NumY = h;
    }
    else
        cam.SetFrame(x, y, w, h);
    cam.SetGain(in.Take<int32_t>());
    cam.SetOffset(in.Take<int32_t>());
    // Up to 600 s; the rendering costs the same for every exposure.
    const double seconds = in.Take<uint16_t>() / 65535.0 * 600.0;
    SimMask = in.Take<int32_t>() % 4;
    SimFocusOffset = in.Take<int16_t>() / 100.0;
    // Up to 100 pixels of blur (25,000 steps from best focus give 80).
    SimDefocus = in.Take<uint8_t>() / 2.55;
    cam.SetTargetTemperature(in.Take<int8_t>());
    cam.SetCooler(flags & 8);
    cam.StartExposure(seconds, flags & 16);
    clock.Advance(600001);
    if (!cam.ImageReady())
        std::abort();
    TQVFrame frame;
    cam.ReadImage(frame);
    const int32_t limitW = TSimCamera::kSensorWidth / frame.BinX, limitH = TSimCamera::kSensorHeight / frame.BinY;
    if (frame.BinX < 1 || frame.BinX > 4 || frame.StartX < 0 || frame.StartY < 0 || frame.Width < 1 ||
        frame.Height < 1 || frame.StartX + frame.Width > limitW || frame.StartY + frame.Height > limitH)
        std::abort();
    if (flags & 32)
    {
        // A frame that became ready before the disconnection is refused, not read from the
        // released tables.
        cam.StartExposure(0, true);
        cam.ImageReady();
        cam.Disconnect();
        try
        {
            cam.ReadImage(frame);
            std::abort();
        }
        catch (const ECameraError&)
        {
        }
    }
    return 0;
}
