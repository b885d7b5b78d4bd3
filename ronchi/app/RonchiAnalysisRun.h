#pragma once
// One analysis run of the OrvoRonchi window, off the GUI thread and without Qt: the side-of-focus
// search with the joint fit and the validation re-fits over the run's own copies of the
// observations and options, and the bridge from the engine's TRonchiProgress (counters and stop
// flag, written by the analysis on any thread) to the shell's progress report, which the thread
// of the shell's worker run calls one report at a time.

#include "ronchi/shared/RonchiFit.h"
#include "ronchi/shared/RonchiParallel.h"
#include "ronchi/shared/RonchiValidation.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ronchi
{

// The contract of FitWithSideSearch: the observations get the chosen signs of their distances.
using TRonchiFitFunction = std::function<bool(TRonchiObservations&, const std::vector<bool>&, const TRonchiFitOptions&,
                                              TRonchiFitResult&, double&, std::string&)>;

// The analysis of one run: copies of the window's observations and options in, the results out.
class TRonchiWorker
{
public:
    TRonchiObservations Observations;
    std::vector<bool> SideUnknown;
    TRonchiFitOptions FitOptions; // its Progress is the run's TRonchiProgress
    bool Validate = false;        // cleared when the validation was stopped or failed
    TRonchiFitResult FitResult;
    TRonchiValidationResult ValidationResult;
    double CostRatio = 0;
    bool Succeeded = false;
    std::string ErrorText;
    bool Stopped = false;
    // Stands in for the fit in tests; empty: FitWithSideSearch.
    TRonchiFitFunction Fit;

    // The fit, then the validation when asked for and not stopped; `status` gets the text of
    // each step.
    void Execute(const std::function<void(const std::string& text)>& status);
    static constexpr size_t StackSize = 4194304;
};

// What one report of a run brings to the window.
struct TRonchiRunNews
{
    // A status text of the analysis (Stage is that text) rather than a look at its progress.
    bool Status = false;
    std::string Stage;
    int32_t Done = 0, Total = 0, JobsDone = 0, JobsTotal = 0;
    bool StopRequested = false;
    // Done / Total within 0 .. 1 (0 for a status text or a total below 1).
    double Fraction() const;
};

// Runs worker.Execute on a thread of TRonchiWorker::StackSize and, on the calling thread, reports
// each of its status texts and, every tickMs until it has ended, a look at the progress object of
// worker.FitOptions; a report that answers True asks that object to stop. A raise of `report`
// stops the analysis, waits for its end and is raised again, as is a raise of Execute.
void RunRonchiWorker(TRonchiWorker& worker, const std::function<bool(const TRonchiRunNews& news)>& report,
                     int32_t tickMs = 250);

} // namespace ronchi
