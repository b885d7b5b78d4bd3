#pragma once
// An analysis run of a window on a worker thread: the one progress channel and stop of every
// analyser window. The window reads its controls into the engine's input record, starts the
// engine function here and draws the result when the run is done; no widget is touched off the
// GUI thread. The worker's progress reports reach the window's Show function on the GUI thread
// (the worker waits for its answer, so a report that shows a picture sees consistent data), and
// a stop asked for by the user, a stop file or SIGTERM is the answer to the next report.

#include "framework/app/OrvoRunChannel.h"
#include "platform/classlib/Progress.h"
#include "platform/os/Threads.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace framework
{

class TAnalysisRun : public QObject
{
public:
    // Worker: the engine call; reports through `report`, which raises nothing itself (the engine
    // raises platform::EStopped when a report asks to stop).
    using TWork = std::function<void(const platform::TProgressReport& report)>;
    // GUI thread: shows one report; True asks the run to stop. A raise ends the run with it.
    using TShow = std::function<bool(const std::string& stage, double fraction)>;
    // GUI thread: the run has ended; failure is what the work raised (EStopped after a stop), or
    // null. Busy() is false again when it is called.
    using TDone = std::function<void(std::exception_ptr failure)>;
    // GUI thread, about every lookIntervalMs while the work runs: a look at the progress of an
    // engine that counts its work where the window can read it instead of reporting it. A raise
    // asks the run to stop, ends the looks and ends the run with it (in place of what the work
    // raised in answer).
    using TLook = std::function<void()>;

    explicit TAnalysisRun(QObject* parent = nullptr);
    ~TAnalysisRun() override;

    bool Busy() const { return busy_; }
    // Starts `work` on a worker. False, with nothing started, while a run is under way.
    bool Start(TWork work, TShow show, TDone done, TLook look = nullptr, int lookIntervalMs = 250);
    // The next report of the running work answers stop.
    void RequestStop() { stopRequested_ = true; }
    bool StopRequested() const { return stopRequested_; }
    // Processes events until the run has ended (jobs and self-tests wait so).
    void Wait();
    // The window's end: answers the waiting and every later report with a stop, waits for the
    // worker and calls nobody back.
    void Cancel();

private:
    void Poll();
    void Look();
    void Finished();

    std::shared_ptr<TRunChannel> channel_;
    platform::TThread thread_;
    QTimer* poll_ = nullptr;
    TShow show_;
    TDone done_;
    TLook look_;
    int lookIntervalMs_ = 0;
    QElapsedTimer sinceLook_;
    std::exception_ptr lookFailure_;
    std::shared_ptr<std::exception_ptr> failure_holder_;
    bool busy_ = false;
    bool stopRequested_ = false;
};

} // namespace framework
