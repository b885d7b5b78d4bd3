/*
 * Fits a set of Ronchigrams, then validates the fit if that was asked for, and leaves the outcome
 * in the worker's own fields. A standard exception from either computation ends as ErrorText or as
 * a warning, while one raised by the status callback passes through to the caller. A stop travels
 * through the progress object in FitOptions, which Execute reads after each of the two stages.
 */
#include "ronchi/app/RonchiAnalysisRun.h"

#include "platform/classlib/Format.h"
#include "ronchi/shared/RonchiSideSearch.h"

#include <algorithm>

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
    // Read after a good fit as well as a failed one, so Succeeded and Stopped can both be true.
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
    // A stop during the validation discards its partial figures, but the fit stays.
    if (IsStopped(FitOptions.Progress))
    {
        Stopped = true;
        Validate = false;
        ValidationResult = TRonchiValidationResult();
    }
}

double TRonchiRunNews::Fraction() const
{
    // Keeps a total of zero out of the division.
    if (Status || Total < 1)
        return 0;
    // Done 30 of Total 120 gives 0.25, and a count above its total still gives 1.
    return std::clamp(double(Done) / Total, 0.0, 1.0);
}

TRonchiRunNews LookAtProgress(const TRonchiProgress* progress)
{
    TRonchiRunNews news;
    if (progress)
    {
        progress->GetState(news.Stage, news.Done, news.Total, news.JobsDone, news.JobsTotal);
        news.StopRequested = progress->StopRequested();
    }
    return news;
}

void RunRonchiWorker(TRonchiWorker& worker, const std::function<bool(const TRonchiRunNews& news)>& report)
{
    TRonchiProgress* progress = worker.FitOptions.Progress;
    worker.Execute(
        [&](const std::string& text)
        {
            if (report(TRonchiRunNews{.Status = true, .Stage = text}) && progress)
                progress->RequestStop();
        });
}

} // namespace ronchi
