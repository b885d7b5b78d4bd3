#include "ronchi/app/RonchiAnalysisRun.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "platform/os/Threads.h"
#include "ronchi/shared/RonchiSideSearch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace ronchi
{

void TRonchiWorker::Execute(const std::function<void(const std::string& text)>& status)
{
    status(platform::Format("Fitting %d Ronchigram(s) ...", {int32_t(Observations.size())}));
    FitResult = TRonchiFitResult();
    ErrorText.clear();
    try
    {
        Succeeded = Fit ? Fit(Observations, SideUnknown, FitOptions, FitResult, CostRatio, ErrorText)
                        : FitWithSideSearch(Observations, SideUnknown, FitOptions, FitResult, CostRatio, ErrorText);
    }
    catch (const std::exception& e)
    {
        Succeeded = false;
        ErrorText = e.what();
    }
    Stopped = IsStopped(FitOptions.Progress);
    // A fit that ended with a stop requested is not validated either.
    if (Stopped)
        Validate = false;
    if (!Succeeded || !Validate)
        return;
    status("Validating the result (re-fits with perturbed set-up, may take minutes) ...");
    ValidationResult = TRonchiValidationResult();
    try
    {
        ValidateRonchiFit(Observations, FitOptions, FitResult, DefaultValidationOptions(), ValidationResult);
    }
    catch (const std::exception& e)
    {
        // The fit stands; it is only not validated.
        Validate = false;
        ValidationResult = TRonchiValidationResult();
        AppendSentence(FitResult.Warnings, std::string("The validation failed: ") + e.what());
    }
    if (IsStopped(FitOptions.Progress))
    {
        Stopped = true;
        Validate = false;
        ValidationResult = TRonchiValidationResult();
    }
}

double TRonchiRunNews::Fraction() const
{
    if (Status || Total < 1)
        return 0;
    return std::clamp(double(Done) / Total, 0.0, 1.0);
}

namespace
{

// Where the analysis thread leaves its status texts and its end for the reporting thread.
struct TWorkerMailbox
{
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::string> Texts;
    bool Ended = false;
    std::exception_ptr Failure;
};

TRonchiRunNews ProgressNews(const TRonchiProgress* progress)
{
    TRonchiRunNews news;
    if (progress)
    {
        progress->GetState(news.Stage, news.Done, news.Total, news.JobsDone, news.JobsTotal);
        news.StopRequested = progress->StopRequested();
    }
    return news;
}

} // namespace

void RunRonchiWorker(TRonchiWorker& worker, const std::function<bool(const TRonchiRunNews& news)>& report,
                     int32_t tickMs)
{
    TRonchiProgress* progress = worker.FitOptions.Progress;
    TWorkerMailbox box;
    platform::TThread thread;
    try
    {
        thread = platform::StartThread(
            [&worker, &box]
            {
                std::exception_ptr failure;
                try
                {
                    worker.Execute(
                        [&box](const std::string& text)
                        {
                            std::lock_guard<std::mutex> hold(box.Lock);
                            box.Texts.push_back(text);
                            box.Changed.notify_all();
                        });
                }
                catch (...)
                {
                    failure = std::current_exception();
                }
                std::lock_guard<std::mutex> hold(box.Lock);
                box.Failure = failure;
                box.Ended = true;
                box.Changed.notify_all();
            },
            TRonchiWorker::StackSize);
    }
    catch (const std::exception& e)
    {
        throw platform::Exception(std::string("The analysis thread could not be started: ") + e.what());
    }
    const auto ask = [&](const TRonchiRunNews& news)
    {
        if (report(news) && progress)
            progress->RequestStop();
    };
    std::exception_ptr reportFailure;
    try
    {
        for (;;)
        {
            {
                std::unique_lock<std::mutex> hold(box.Lock);
                box.Changed.wait_for(hold, std::chrono::milliseconds(tickMs),
                                     [&] { return box.Ended || !box.Texts.empty(); });
            }
            // The look is taken before the texts: a stage it shows comes after the text that
            // introduced it.
            const TRonchiRunNews look = ProgressNews(progress);
            std::vector<std::string> texts;
            bool ended = false;
            {
                std::lock_guard<std::mutex> hold(box.Lock);
                texts.swap(box.Texts);
                ended = box.Ended;
            }
            for (const std::string& text : texts)
                ask(TRonchiRunNews{.Status = true, .Stage = text});
            if (ended)
                break;
            ask(look);
        }
    }
    catch (...)
    {
        // The analysis must not outlive the reports it would make: it is stopped and waited for.
        reportFailure = std::current_exception();
        if (progress)
            progress->RequestStop();
    }
    thread.Join();
    if (reportFailure)
        std::rethrow_exception(reportFailure);
    if (box.Failure)
        std::rethrow_exception(box.Failure);
}

} // namespace ronchi
