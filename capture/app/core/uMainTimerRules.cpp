#include "capture/app/core/uMainTimerRules.h"

namespace capture
{

bool SequenceStartDue(TQueuedActions& queue, uint64_t now, const TAwaitedDevices& devices)
{
    if (queue.SequenceFile.empty())
        return false;
    if (queue.SequenceSeenTick == 0)
    {
        // A tick of exactly 0 would read as "not seen": the next millisecond stands in for it.
        queue.SequenceSeenTick = now == 0 ? 1 : now;
        return false;
    }
    const uint64_t waited = now - queue.SequenceSeenTick;
    const bool ready = (!queue.AwaitMount || devices.MountConnected) && (!queue.AwaitWheel || devices.WheelConnected) &&
                       (!queue.AwaitFocuser || devices.FocuserStatus);
    return (ready && waited > kSequenceSettleMs) || waited > kSequenceGiveUpMs;
}

} // namespace capture
