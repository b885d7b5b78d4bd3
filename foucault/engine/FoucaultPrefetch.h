#pragma once
// Foucaultgrams prepared, and their series evaluated, ahead of the evaluation. A batch job waits
// 300 ms for the window's first tick before it opens its set and evaluates it; the machine is
// idle then. The job's set names the images, the mirror, the zones and the options, so the
// images are loaded and prepared during the wait and, when the set has a series of at least
// three images, the series is evaluated on them. An evaluation takes over what was done ahead
// only when nothing it depends on has changed since: the same files (path, size and last-write
// time as when their preparation began), the same channel choice and no calibration frames, and,
// for the series result, the same mirror, zones, options and image list. Anything else is done
// again by the evaluation, so that the results are those of a run without the prefetch.

#include "foucault/engine/FoucaultSeries.h"
#include "platform/os/Threads.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace foucault
{

class TImagePrefetch
{
public:
    TImagePrefetch() = default;
    // Stops the work and waits for the step under way.
    ~TImagePrefetch();
    TImagePrefetch(const TImagePrefetch&) = delete;
    TImagePrefetch& operator=(const TImagePrefetch&) = delete;

    // Starts preparing the enabled, unprepared items of the evaluation with its channel and no
    // calibration on a thread of its own, and then, with `series` and every enabled item
    // prepared, evaluating the series; what was started before is stopped and dropped.
    void Start(TImageEvaluation input, bool series);
    // Stops the work that is not done yet and waits for the step under way (an image or a step
    // of the series), then gives each item of `items` that is enabled and unprepared the
    // prepared image of the same place in the list when that was prepared from the same file as
    // it is now, with `channel`, and `masters` hold no calibration. Answers how many items were
    // given one. The images given are no longer held here.
    int32_t Adopt(TFoucaultImageItems& items, TOrvoChannel channel, const TOrvoCalibMasters& masters);
    // Waits for the work; when the series was evaluated ahead on the same input as `input` (the
    // items as far as the set names them, their files unchanged) and no evaluation but this one
    // has adopted images, gives `input` the items as that evaluation left them and `result` its
    // result, and answers true. Everything held here is dropped either way.
    bool TakeSeries(TImageEvaluation& input, TImageSeriesResult& result);
    // Waits for the work to end (Adopt and TakeSeries wait too).
    void Wait();

private:
    // The file of an item as it was before it was read.
    struct TFileState
    {
        bool Ready = false; // prepared without error
        int64_t Size = -1, Seconds = 0;
        int32_t Nanoseconds = 0;
        TOrvoChannel Channel = TOrvoChannel::ocAuto; // the channel the preparation used
        bool HandedOut = false;                      // its image went to an evaluation
    };

    void Run(bool series);
    void PrepareItems();
    bool FileUnchanged(size_t i, const std::string& fileName) const;
    void Drop();

    platform::TThread thread_;
    TImageEvaluation ahead_;
    std::vector<TFileState> files_;
    TImageSeriesResult series_;
    bool seriesDone_ = false;
    int32_t adoptions_ = 0; // calls of Adopt since the start
    std::atomic<bool> cancel_{false};
};

} // namespace foucault
