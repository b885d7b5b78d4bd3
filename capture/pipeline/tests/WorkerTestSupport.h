#pragma once
// Helpers of the worker tests: log lines without their time, and a sink that records the order in
// which sinks are called and the frames each one got.

#include "capture/pipeline/uCameraWorker.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace capture::testing
{

// Log lines without their "hh:nn:ss  " time.
inline std::vector<std::string> Texts(TCameraWorker& w, std::vector<std::string>& all)
{
    std::vector<std::string> lines;
    w.DrainLog(lines);
    for (auto& l : lines)
        all.push_back(l.size() > 10 ? l.substr(10) : l);
    return all;
}

inline bool HasLine(TCameraWorker& w, std::vector<std::string>& all, const std::string& text)
{
    Texts(w, all);
    return std::find(all.begin(), all.end(), text) != all.end();
}

struct TRecord
{
    int64_t FrameNumber;
    int32_t Width, Height;
    double Fps;
};

class TRecordingSink : public TFrameSink
{
public:
    TRecordingSink(std::vector<std::string>& order, std::string name, TCameraWorker** worker = nullptr)
        : Order(order), Name(std::move(name)), Worker(worker)
    {
    }
    bool Consume(TQVFrame& frame) override
    {
        std::lock_guard lock(M);
        Order.push_back(Name);
        Frames.push_back({frame.FrameNumber, frame.Width, frame.Height, Worker && *Worker ? (*Worker)->Fps() : 0});
        return Keep;
    }
    std::vector<TRecord> Taken()
    {
        std::lock_guard lock(M);
        return Frames;
    }
    std::atomic<bool> Keep{true};

private:
    std::mutex M;
    std::vector<std::string>& Order; // guarded by the worker's sink lock
    std::string Name;
    TCameraWorker** Worker;
    std::vector<TRecord> Frames;
};

} // namespace capture::testing
