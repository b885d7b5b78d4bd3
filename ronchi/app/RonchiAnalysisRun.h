#pragma once
// One analysis run of the OrvoRonchi window, off the GUI thread and without Qt: the side-of-focus
// search with the joint fit and the validation re-fits over the run's own copies of the
// observations and options, run on the thread of the shell's worker run. The analysis reports its
// status texts; its progress it counts in the engine's TRonchiProgress (written on any thread),
// at which the window looks on its own thread.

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

// A look at the run's progress object (none: an empty look).
TRonchiRunNews LookAtProgress(const TRonchiProgress* progress);

// Runs worker.Execute on the calling thread and reports each of its status texts; a report that
// answers True asks the progress object of worker.FitOptions to stop. A raise of `report` ends
// the analysis with it.
void RunRonchiWorker(TRonchiWorker& worker, const std::function<bool(const TRonchiRunNews& news)>& report);

} // namespace ronchi
