#pragma once
// Foucaultgrams prepared ahead of their evaluation. A batch job waits 300 ms for the window's
// first tick before it opens its set and evaluates it; the machine is idle then. The job's set
// names the images, so they are loaded and prepared during the wait, and the evaluation takes
// each prepared image over when nothing it depends on has changed since: the same file (path,
// size and last-write time as when its preparation began), the same channel choice and no
// calibration frames. Anything else is prepared again by the evaluation, so that the results are
// those of a run without the prefetch.

#include "foucault/engine/FoucaultImages.h"
#include "platform/os/Threads.h"

#include <cstdint>
#include <vector>

namespace foucault
{

class TImagePrefetch
{
public:
    TImagePrefetch() = default;
    // Waits for a preparation still under way.
    ~TImagePrefetch();
    TImagePrefetch(const TImagePrefetch&) = delete;
    TImagePrefetch& operator=(const TImagePrefetch&) = delete;

    // Starts preparing the enabled, unprepared items with `channel` and no calibration on a
    // thread of its own; a preparation started before is dropped.
    void Start(const TFoucaultImageItems& items, TOrvoChannel channel);
    // Waits for the preparation, then gives each item of `items` that is enabled and unprepared
    // the prepared image of the same place in the list when that was prepared from the same file
    // as it is now, with `channel`, and `masters` hold no calibration; the prepared images are
    // dropped afterwards. Answers how many items were given one.
    int32_t Adopt(TFoucaultImageItems& items, TOrvoChannel channel, const TOrvoCalibMasters& masters);
    // Waits for the preparation to end (Adopt waits too).
    void Wait();

private:
    struct TPrepared
    {
        TFoucaultImageItem Item;
        bool Ready = false; // prepared without error from the file as Size and the time describe it
        int64_t Size = -1, Seconds = 0;
        int32_t Nanoseconds = 0;
    };

    void PrepareAll();

    platform::TThread thread_;
    std::vector<TPrepared> prepared_;
    TOrvoChannel channel_ = TOrvoChannel::ocAuto;
};

} // namespace foucault
