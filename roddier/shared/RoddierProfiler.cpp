/*
 * Keeps one table of totals per phase, one stack of open phases and a few event counters in a
 * single `state` object guarded by `stateMutex`. ProfileBegin pushes an entry with its start time;
 * ProfileEnd pops entries, adds their time to the totals and charges it to the parent entry, which
 * is how self time is separated from inclusive time. Time reaches the totals only when a phase
 * closes, so the getters and the report show nothing of a phase that is still open. The report
 * works on a copy of the state.
 */
#include "roddier/shared/RoddierProfiler.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Format.h"
#include "roddier/shared/RoddierCore.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace roddier
{

namespace
{

struct TPhaseTotals
{
    double InclusiveMs = 0;
    double SelfMs = 0;
    int64_t Count = 0;
};

// One running phase. ChildMs gathers the elapsed time of entries that were opened directly above
// this one and have closed, for ProfileEnd to subtract.
struct TOpenEntry
{
    TProfilePhase Phase = TProfilePhase::ppPreparation;
    double StartMs = 0;
    double ChildMs = 0;
};

struct TProfilerState
{
    std::array<TPhaseTotals, ProfilePhaseCount> Totals{};
    std::array<TOpenEntry, ProfileMaxDepth> Stack{};
    int32_t Depth = 0;
    int64_t FftCount = 0;
    int32_t MaxFftGrid = 0;
    int64_t CacheHits = 0;
    int64_t CacheRebuilds = 0;
    int64_t SorRuns = 0;
    int64_t SorIterationsDone = 0;
    int64_t SorIterationsRequested = 0;
};

std::mutex stateMutex;
TProfilerState state;
std::atomic<const IProfileClock*> installedClock{nullptr};

double CounterFrequency()
{
    // Read once; a counter without a usable frequency counts milliseconds.
    static const double frequency = []
    {
        const double f = double(framework::PerfFrequency());
        return f > 0 ? f : 1000.0;
    }();
    return frequency;
}

int32_t Index(TProfilePhase phase)
{
    // Keeps an out-of-range enum value inside the tables: 20 is counted as phase 15, -1 as phase
    // 0.
    return std::clamp(static_cast<int32_t>(phase), 0, ProfilePhaseCount - 1);
}

// Indexed by the numeric value of TProfilePhase, so the order must follow the enum. A new phase
// needs a new enumerator, a higher ProfilePhaseCount and a name here; with one name too few, the
// last pointer would be null.
const char* const kPhaseNames[ProfilePhaseCount] = {"Preparation (pair, mask, calibration)",
                                                    "Curvature difference",
                                                    "SOR iterations",
                                                    "Zernike basis + Gram-Schmidt",
                                                    "Zernike fit + map synthesis",
                                                    "DM setup (normalization, grid)",
                                                    "DM optimization modes",
                                                    "DM search (trial maps)",
                                                    "DM objective (INTRA+EXTRA model)",
                                                    "2D FFT",
                                                    "PSF",
                                                    "MTF",
                                                    "Draw wavefront map",
                                                    "Draw grid and result labels",
                                                    "Draw PSF/Ronchigram/MTF",
                                                    "Draw interferogram/profile/inputs"};

} // namespace

// Stores only the pointer; ownership stays with the caller. Swapping clocks while a phase is open
// mixes two time origins in its elapsed time.
void SetProfileClock(const IProfileClock* clock)
{
    installedClock = clock;
}

double ProfileNowMs()
{
    // A single load: testing and calling the same copy keeps a concurrent SetProfileClock(nullptr)
    // from turning the pointer null in between.
    if (const IProfileClock* clock = installedClock.load())
        return clock->NowMs();
    // Ticks times 1000 over the frequency give ms: at 10000000 ticks per second, 25000 ticks are
    // 2.5 ms.
    return double(framework::PerfCounter()) * 1000.0 / CounterFrequency();
}

// Phases still open are dropped from the stack too; their later ProfileEnd finds no match, unless
// the same phase was opened again, and records nothing.
void ProfileReset()
{
    std::lock_guard lock(stateMutex);
    state = TProfilerState{};
}

void ProfileBegin(TProfilePhase phase)
{
    // Read before locking, so that an installed clock does not run under stateMutex.
    const double now = ProfileNowMs();
    std::lock_guard lock(stateMutex);
    // Deeper phases are not timed.
    if (state.Depth < ProfileMaxDepth)
        state.Stack[size_t(state.Depth++)] = TOpenEntry{phase, now, 0};
}

// Example: A opens at 0 ms and B at 2 ms; B ends at 5 ms and A at 10 ms. B gets 3 ms inclusive and
// self and adds 3 to A's ChildMs; A then gets 10 ms inclusive and 10 - 3 = 7 ms self.
void ProfileEnd(TProfilePhase phase)
{
    const double now = ProfileNowMs();
    std::lock_guard lock(stateMutex);
    int32_t match = state.Depth - 1;
    while (match >= 0 && state.Stack[size_t(match)].Phase != phase)
        --match;
    if (match < 0)
        return;
    // Entries left open above the match close at the same instant.
    while (state.Depth > match)
    {
        const TOpenEntry entry = state.Stack[size_t(--state.Depth)];
        // Clamped because the start may lie later than `now`, for example after a change of clock.
        const double elapsed = std::max(0.0, now - entry.StartMs);
        TPhaseTotals& totals = state.Totals[size_t(Index(entry.Phase))];
        // A phase nested in itself adds its inner time here twice, once per entry; SelfMs counts
        // it once.
        totals.InclusiveMs += elapsed;
        totals.SelfMs += std::max(0.0, elapsed - entry.ChildMs);
        ++totals.Count;
        if (state.Depth > 0)
            state.Stack[size_t(state.Depth - 1)].ChildMs += elapsed;
    }
}

void ProfileCountFFT(int32_t gridSide)
{
    std::lock_guard lock(stateMutex);
    ++state.FftCount;
    state.MaxFftGrid = std::max(state.MaxFftGrid, gridSide);
}

void ProfileCountZernikeCache(bool hit)
{
    std::lock_guard lock(stateMutex);
    ++(hit ? state.CacheHits : state.CacheRebuilds);
}

void ProfileCountSor(int64_t iterationsDone, int64_t iterationsRequested)
{
    std::lock_guard lock(stateMutex);
    ++state.SorRuns;
    state.SorIterationsDone += iterationsDone;
    state.SorIterationsRequested += iterationsRequested;
}

int64_t ProfileCount(TProfilePhase phase)
{
    std::lock_guard lock(stateMutex);
    return state.Totals[size_t(Index(phase))].Count;
}

double ProfileInclusiveMs(TProfilePhase phase)
{
    std::lock_guard lock(stateMutex);
    return state.Totals[size_t(Index(phase))].InclusiveMs;
}

double ProfileSelfMs(TProfilePhase phase)
{
    std::lock_guard lock(stateMutex);
    return state.Totals[size_t(Index(phase))].SelfMs;
}

int64_t ProfileFFTCount()
{
    std::lock_guard lock(stateMutex);
    return state.FftCount;
}

int32_t ProfileMaxFFTGrid()
{
    std::lock_guard lock(stateMutex);
    return state.MaxFftGrid;
}

int64_t ProfileZernikeCacheHits()
{
    std::lock_guard lock(stateMutex);
    return state.CacheHits;
}

int64_t ProfileZernikeCacheRebuilds()
{
    std::lock_guard lock(stateMutex);
    return state.CacheRebuilds;
}

int64_t ProfileSorRuns()
{
    std::lock_guard lock(stateMutex);
    return state.SorRuns;
}

int64_t ProfileSorIterationsDone()
{
    std::lock_guard lock(stateMutex);
    return state.SorIterationsDone;
}

int64_t ProfileSorIterationsRequested()
{
    std::lock_guard lock(stateMutex);
    return state.SorIterationsRequested;
}

bool AnyTimingRecorded()
{
    std::lock_guard lock(stateMutex);
    if (state.FftCount > 0 || state.SorRuns > 0 || state.CacheHits + state.CacheRebuilds > 0)
        return true;
    return std::any_of(state.Totals.begin(), state.Totals.end(), [](const TPhaseTotals& t) { return t.Count > 0; });
}

std::string ProfilePhaseName(TProfilePhase phase)
{
    return kPhaseNames[Index(phase)];
}

std::string ProfileReportText(const std::string& title, double totalMs)
{
    const IProfileClock* clock = installedClock.load();
    const platform::TDateTime now = clock ? clock->LocalNow() : platform::Now();
    TProfilerState s;
    {
        // Copied under the lock and formatted after it is released, so slow text work does not
        // hold up threads that record phases, and the counters all come from one moment.
        std::lock_guard lock(stateMutex);
        s = state;
    }
    using platform::Format;
    const std::string crlf = "\r\n";
    std::string text = Format("=== %s  (%s) ===", {title, platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", now)}) + crlf;
    text += Format("%-38s %8s %12s %12s %7s", {"Phase", "Count", "Incl. [ms]", "Self [ms]", "Self %"}) + crlf;
    double selfSum = 0;
    for (int32_t i = 0; i < ProfilePhaseCount; ++i)
    {
        const TPhaseTotals& t = s.Totals[size_t(i)];
        if (t.Count <= 0)
            continue;
        selfSum += t.SelfMs;
        // Shares refer to the caller's totalMs, not to the sum of the phases; a total of zero or
        // less prints 0 instead of dividing.
        const double share = totalMs > 0 ? 100.0 * t.SelfMs / totalMs : 0.0;
        text +=
            Format("%-38s %8d %12.2f %12.2f %6.1f%%", {kPhaseNames[i], t.Count, t.InclusiveMs, t.SelfMs, share}) + crlf;
    }
    const double sumShare = totalMs > 0 ? 100.0 * selfSum / totalMs : 0.0;
    text += Format("Sum of self times: %.2f ms = %.1f %% of total %.2f ms; unattributed %.2f ms",
                   {selfSum, sumShare, totalMs, totalMs - selfSum}) +
            crlf;
    text += Format("2D FFT count: %d; maximum FFT grid: %d x %d", {s.FftCount, s.MaxFftGrid, s.MaxFftGrid}) + crlf;
    if (s.CacheHits + s.CacheRebuilds > 0)
        text += Format("Zernike basis cache: %d hit(s), %d rebuild(s)", {s.CacheHits, s.CacheRebuilds}) + crlf;
    if (s.SorRuns > 0)
        text += Format("SOR: %d run(s), %d of %d requested iterations performed (stop tolerance %g)",
                       {s.SorRuns, s.SorIterationsDone, s.SorIterationsRequested,
                        CurrentSolverSettings().SorStopTolerance}) +
                crlf;
    return text;
}

} // namespace roddier
