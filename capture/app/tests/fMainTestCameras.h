#pragma once
// Cameras the main window's tests connect.

#include "capture/devices/uSimCamera.h"

#include <future>
#include <stdexcept>

namespace capture::apptest
{

// A simulated camera whose connection never finishes until the test releases it (then it fails):
// the worker applies no command, so its queue shows exactly what the window asked for, and the
// window builds its controls from the description and capabilities the test gives the camera.
class TParkedCamera : public TSimCamera
{
public:
    TParkedCamera(TSimClock& clock, std::shared_future<void> release) : TSimCamera(false, clock), release_(release) {}
    void Connect() override
    {
        release_.wait();
        throw std::runtime_error("test over");
    }

private:
    std::shared_future<void> release_;
};

} // namespace capture::apptest
