/*
 * Decides the unknown sides, if there are few enough, and hands the observations to the full fit.
 * The list of undecided images steers everything: when it is empty the full fit runs at once,
 * otherwise each bit pattern over it gets a quick fit, and the costs are compared after the
 * parallel loop has ended. The sides travel as the signs of Distance, so the winning pattern has
 * to be written into the observations before the full fit starts.
 */
#include "ronchi/shared/RonchiSideSearch.h"

#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>

namespace ronchi
{

namespace
{

// Each further image doubles the number of quick fits; five give 32.
constexpr int32_t kMaxUnknown = 5;

// Writes the sides of combination `combination` into the observations: bit k set puts the k-th
// unknown image behind focus.
void ApplyCombination(TRonchiObservations& obs, const std::vector<int32_t>& unknown, int32_t combination)
{
    for (size_t k = 0; k < unknown.size(); ++k)
    {
        double& d = obs[size_t(unknown[k])].Grating.Distance;
        // The old sign is dropped, so the outcome depends on the pattern alone. With images 1, 2
        // and 4 unknown, combination 5 (binary 101) puts 1 and 4 behind focus and 2 before it.
        d = (combination >> k) & 1 ? std::abs(d) : -std::abs(d);
    }
}

} // namespace

void StartFullFitProgress(const TRonchiObservations& observations, const TRonchiFitOptions& options)
{
    if (options.Progress == nullptr)
        return;
    const int32_t n = int32_t(observations.size());
    options.Progress->BeginStage(platform::Format("Fit of %d Ronchigram(s)", {n}), 0);
    options.Progress->AddTotal(FitWorkUnits(n, options));
}

bool FitWithSideSearch(TRonchiObservations& observations, const std::vector<bool>& unknown,
                       const TRonchiFitOptions& options, TRonchiFitResult& result, double& costRatio,
                       std::string& error)
{
    result = TRonchiFitResult{};
    costRatio = 0;
    error.clear();
    const int32_t n = int32_t(observations.size());
    std::vector<int32_t> u;
    for (int32_t i = 0; i < n; ++i)
        if (size_t(i) < unknown.size() && unknown[size_t(i)])
            u.push_back(i);
    if (n == 1 && u.size() == 1)
    {
        error = "A single Ronchigram cannot decide its side of focus - enter it.";
        return false;
    }
    // With every side unknown the first image's entered side stands: the sign of all
    // aberrations follows it.
    const bool noneKnown = n > 0 && int32_t(u.size()) == n;
    // Holding the first image leaves the relative sides to decide: three unknown images give 4
    // combinations, not 8.
    if (noneKnown)
        u.erase(u.begin());
    if (int32_t(u.size()) > kMaxUnknown)
    {
        error = platform::Format("The side of focus is unknown for %d images - at most %d can be decided "
                                 "automatically (%d combinations); enter the side of the others.",
                                 {int32_t(u.size()), kMaxUnknown, 1 << kMaxUnknown});
        return false;
    }
    if (u.empty())
    {
        StartFullFitProgress(observations, options);
        return FitRonchigrams(observations, options, result, error);
    }

    const int32_t combinations = 1 << u.size();
    TRonchiFitOptions quick = options;
    // The quick fits only have to rank the combinations, so they are capped at 40 iterations; a
    // lower limit set by the caller still holds.
    quick.MaxIterations = std::min(options.MaxIterations, 40);
    quick.ExtraStarts = 0;
    if (options.Progress != nullptr)
    {
        options.Progress->BeginStage(
            platform::Format("Side of focus of %d image(s): quick fits of the combinations", {int32_t(u.size())}),
            combinations);
        options.Progress->AddTotal(combinations * FitWorkUnits(n, quick));
    }
    struct TCombination
    {
        bool Ok = false;
        double Cost = 0;
        std::string Error;
    };
    // Sized before the loop, so each worker writes to its own element and needs no lock.
    std::vector<TCombination> runs(static_cast<size_t>(combinations));
    RonchiParallelFor(combinations,
                      [&](int32_t comb, void*)
                      {
                          TRonchiObservations copy = observations;
                          ApplyCombination(copy, u, comb);
                          TRonchiFitResult r;
                          TCombination& run = runs[size_t(comb)];
                          run.Ok = FitRonchigrams(copy, quick, r, run.Error);
                          run.Cost = r.Cost;
                          if (options.Progress != nullptr)
                              options.Progress->JobDone();
                      });
    if (IsStopped(options.Progress))
    {
        error = "Stopped by the user.";
        return false;
    }
    int32_t best = -1;
    for (int32_t comb = 0; comb < combinations; ++comb)
    {
        const TCombination& run = runs[size_t(comb)];
        if (!run.Ok)
        {
            // Kept in case no combination succeeds: the caller then gets the last failure. After a
            // success elsewhere this text is stale, which is why the error is cleared at the end.
            error = run.Error;
            continue;
        }
        // On equal costs the lower combination number stays.
        if (best < 0 || run.Cost < runs[size_t(best)].Cost)
            best = comb;
    }
    if (best < 0)
        return false;
    int32_t second = -1;
    for (int32_t comb = 0; comb < combinations; ++comb)
        if (comb != best && runs[size_t(comb)].Ok &&
            (second < 0 || runs[size_t(comb)].Cost < runs[size_t(second)].Cost))
            second = comb;

    ApplyCombination(observations, u, best);
    StartFullFitProgress(observations, options);
    if (!FitRonchigrams(observations, options, result, error))
        return false;
    // Needs a second successful quick fit, otherwise the ratio stays 0. Costs of 9.5 and 10 give
    // 0.95 and the warning below, 5 and 10 give 0.5 and none.
    if (second >= 0)
        costRatio = runs[size_t(best)].Cost / std::max(runs[size_t(second)].Cost, 1e-300);
    if (noneKnown)
        AppendSentence(result.Warnings, "Side of focus of no image known: the sign of all aberrations is not "
                                        "determined (taken from the entered side of the first image).");
    if (costRatio > 0.9)
        AppendSentence(
            result.Warnings,
            platform::Format("Relative side of focus of the images ambiguous (cost ratio %.2f).", {costRatio}));
    error.clear();
    return true;
}

} // namespace ronchi
