#pragma once
// Where the worker of an analysis run and its window meet (no Qt): the worker posts one progress
// report at a time and waits for the window's answer; the window takes the report when it polls,
// shows it and answers (stop or go on, or a failure to raise on the worker). The end of the run
// is marked here too. Wake, set before the worker starts, asks the window to poll; the window's
// end cancels every report with a stop, so that a worker never waits on a window that is gone.

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

namespace framework
{

class TRunChannel
{
public:
    struct TReport
    {
        std::string Text;
        double Position = 0;
    };

    std::function<void()> Wake;

    // Worker: a new run.
    void Begin();
    // Worker: posts a report and waits for the answer; True asks to stop. Raises what the
    // window's answer carries.
    bool Report(const std::string& text, double position);
    // Worker: the run has ended.
    void Finish();
    // Window: the report waiting for an answer, if any.
    bool TakeReport(TReport& report);
    void Answer(bool stop, std::exception_ptr failure);
    bool Finished();
    // Window: answers the waiting and every later report with a stop.
    void Cancel();

private:
    std::mutex lock_;
    std::condition_variable answered_;
    bool pending_ = false, taken_ = false, answer_ = false, stop_ = false, cancelled_ = false, finished_ = false;
    TReport report_;
    std::exception_ptr failure_;
};

} // namespace framework
