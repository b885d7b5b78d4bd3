/*
 * Runs one piece of work at a time on a worker thread and brings its reports, its end and its
 * failure back to the thread that owns this object. The channel is the meeting point: the worker
 * reports into it and finishes it, while Poll, driven by the queued wake and the timer, takes
 * reports, answers them and notices the end. A run ends either through Finished, which calls the
 * done callback, or through Cancel, which does not.
 */
#include "framework/app/OrvoAnalysisRun.h"

#include <QCoreApplication>
#include <utility>

namespace framework
{

TAnalysisRun::TAnalysisRun(QObject* parent) : QObject(parent), channel_(std::make_shared<TRunChannel>())
{
    // The queued call wakes the window at once; the timer is the safety net for a wake that
    // arrives while a modal loop does not deliver queued calls to us.
    poll_ = new QTimer(this);
    poll_->setInterval(20);
    connect(poll_, &QTimer::timeout, this, [this] { Poll(); });
    channel_->Wake = [this] { QMetaObject::invokeMethod(this, [this] { Poll(); }, Qt::QueuedConnection); };
}

TAnalysisRun::~TAnalysisRun()
{
    // The wake callback holds a plain pointer to this object, so the worker must be joined before
    // the members go.
    Cancel();
}

bool TAnalysisRun::Start(TWork work, TShow show, TDone done, TLook look, int lookIntervalMs)
{
    if (busy_)
        return false;
    show_ = std::move(show);
    done_ = std::move(done);
    look_ = std::move(look);
    lookIntervalMs_ = lookIntervalMs;
    lookFailure_ = nullptr;
    sinceLook_.start();
    // Clears a stop left from the previous run; a RequestStop made before Start therefore has no
    // effect on the new run.
    stopRequested_ = false;
    channel_->Begin();
    const std::shared_ptr<TRunChannel> channel = channel_;
    auto failure = std::make_shared<std::exception_ptr>();
    thread_ = platform::StartThread(
        [channel, failure, work = std::move(work)]
        {
            try
            {
                work([channel](const std::string& stage, double fraction) { return channel->Report(stage, fraction); });
            }
            catch (...)
            {
                *failure = std::current_exception();
            }
            channel->Finish();
        });
    // The worker writes the failure before it marks the end; Finished() reads it after the join.
    failure_holder_ = failure;
    // Setting this after the thread has started is in time: a wake is only queued, and Poll cannot
    // run until this function returns to the event loop.
    busy_ = true;
    poll_->start();
    return true;
}

void TAnalysisRun::Wait()
{
    while (busy_)
    {
        // Sleeps until an event arrives; the 20 ms timer ensures that one does.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        Poll();
    }
}

void TAnalysisRun::Cancel()
{
    if (!thread_.Joinable())
        return;
    // Must precede the join: a worker waiting for the answer to a report would otherwise never
    // end, and Join would block for good.
    channel_->Cancel();
    poll_->stop();
    thread_.Join();
    busy_ = false;
    show_ = nullptr;
    done_ = nullptr;
    look_ = nullptr;
}

void TAnalysisRun::Poll()
{
    if (!busy_)
        return;
    TRunChannel::TReport report;
    if (channel_->TakeReport(report))
    {
        // Stays true if show_ raises, so the worker still gets an answer, a stop together with the
        // exception.
        bool stop = true;
        std::exception_ptr failure;
        try
        {
            stop = show_ ? show_(report.Text, report.Position) : false;
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        channel_->Answer(stop || stopRequested_, failure);
    }
    if (channel_->Finished())
        Finished();
    else if (look_ && sinceLook_.elapsed() >= lookIntervalMs_)
        Look();
}

void TAnalysisRun::Look()
{
    // Restarted before the look, so its own duration counts: after a look of 100 ms, an interval
    // of 250 ms leaves 150 ms.
    sinceLook_.start();
    try
    {
        look_();
    }
    catch (...)
    {
        lookFailure_ = std::current_exception();
        look_ = nullptr;
        stopRequested_ = true;
    }
}

void TAnalysisRun::Finished()
{
    poll_->stop();
    thread_.Join();
    busy_ = false;
    std::exception_ptr failure = std::exchange(*failure_holder_, nullptr);
    if (lookFailure_)
        failure = std::exchange(lookFailure_, nullptr);
    failure_holder_.reset();
    show_ = nullptr;
    look_ = nullptr;
    // Moved out, with busy_ already false, so that the callback may call Start for another run
    // without its new callbacks being cleared here.
    const TDone done = std::exchange(done_, nullptr);
    if (done)
        done(failure);
}

} // namespace framework
