#pragma once
// The rules of the main timer that need no window: the actions the command line queues for the
// timer and when the queued sequence may start. Every interval is an unsigned difference of the
// 64-bit millisecond tick, so a tick counter that wraps never stalls a rule.

#include <cstdint>
#include <string>

namespace capture
{

inline bool IntervalPassed(uint64_t now, uint64_t last, uint64_t ms)
{
    return now - last >= ms;
}

// Set once by the command line, each cleared by the timer when it runs.
struct TQueuedActions
{
    bool Stack = false;
    bool Autofocus = false;
    bool Solve = false;
    bool Polar = false;
    bool Center = false;
    double CenterRA = 0;
    double CenterDec = 0;
    std::string GotoName;
    std::string TargetName;
    bool Refine = false;
    std::string ColorFilesFolder;
    std::string MonoFilesFolder;
    std::string PlanetFilesPath;
    bool Sensor = false;
    std::string SequenceFile;
    uint64_t SequenceSeenTick = 0; // 0: the timer has not seen the file yet
    bool AwaitMount = false;
    bool AwaitWheel = false;
    bool AwaitFocuser = false;
};

inline constexpr uint64_t kSequenceSettleMs = 1500;
inline constexpr uint64_t kSequenceGiveUpMs = 20000;

struct TAwaitedDevices
{
    bool MountConnected = false;
    bool WheelConnected = false;
    bool FocuserStatus = false;
};

// The queued sequence's start decision on this tick: the first tick that sees the file stores its
// time; the sequence starts once every awaited device is ready and more than 1,500 ms have passed,
// or when more than 20,000 ms have passed whatever the devices.
bool SequenceStartDue(TQueuedActions& queue, uint64_t now, const TAwaitedDevices& devices);

} // namespace capture
