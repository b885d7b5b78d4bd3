#pragma once
// The camera program's command line, read once at start into a record: the steps that take effect
// at once, in the order of their switches (the parse's own log lines among them), the requests the
// main timer carries out when their conditions hold, the multi-camera request of the first show
// and the camera of the last "-connect". Nothing here touches a device or a window, so every rule
// of the switches can be checked, and fuzzed, on argument lists alone.

#include "capture/app/core/uMainTimerRules.h"

#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

enum class TCmdStepKind : int32_t
{
    csLog,        // Text is a log line
    csIndiTrace,  // Text is the INDI protocol log's full path (the log line follows as a csLog)
    csProfile,    // Text is the profile's name
    csDevice,     // Text is the device address of Switch ("-mount", "-wheel" or "-focuser", kind 1..3)
    csCaptureDir, // Text is the capture folder, full and without a trailing delimiter
};

struct TCmdStep
{
    TCmdStepKind Kind = TCmdStepKind::csLog;
    std::string Text;
    std::string Switch;     // the switch as written
    int32_t DeviceKind = 0; // csDevice: 1 mount, 2 filter wheel, 3 focuser
};

struct TCommandLine
{
    std::vector<TCmdStep> Steps;
    TQueuedActions Queued;
    bool MultiCam = false;
    // The camera address of the last "-connect"; empty when there was none or it named no camera.
    std::string CameraAddress;
};

// Reads the arguments after the program's name. Never fails: what matches nothing is ignored, and
// every problem is one log line among the steps.
TCommandLine ParseCommandLineArgs(const std::vector<std::string>& args);

// True when an argument equals "-connect", "-mount", "-wheel" or "-focuser" (ASCII case-blind).
bool HasDeviceSwitches(const std::vector<std::string>& args);
// True when an argument equals "-profile": the start-up profile then stays unapplied.
bool HasProfileSwitch(const std::vector<std::string>& args);

} // namespace capture
