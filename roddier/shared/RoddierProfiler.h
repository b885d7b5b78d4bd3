#pragma once
// The phase profiler of the Roddier analyser: a process-wide stack of timed phases with their
// inclusive and self times and call counts, counters of 2-D FFTs, Zernike basis cache events and
// SOR runs, and the report table the main window shows.
//
// Phases are opened and closed by the thread that does the work; every ProfileBegin of the solver
// is paired with a ProfileEnd that also runs when the work raises (TProfileScope). The state has a
// lock of its own, taken once by each call and never held while calling out, so a window that
// times its drawing while a worker solves corrupts nothing (their phases then share one stack).

#include "platform/classlib/DateTime.h"

#include <cstdint>
#include <string>

namespace roddier
{

enum class TProfilePhase
{
    ppPreparation,
    ppCurvature,
    ppSOR,
    ppZernikeBasis,
    ppZernikeFit,
    ppDMSetup,
    ppDMBasis,
    ppDMSearch,
    ppDMObjective,
    ppFFT,
    ppPSF,
    ppMTF,
    ppDrawWavefront,
    ppDrawResults,
    ppDrawOptical,
    ppDrawOther
};
constexpr int32_t ProfilePhaseCount = 16;
constexpr int32_t ProfileMaxDepth = 64;

// The clocks of the profiler: the high-resolution counter for phase times and the local date and
// time for the report's heading. Tests install their own.
class IProfileClock
{
public:
    virtual ~IProfileClock() = default;
    virtual double NowMs() const = 0;                 // ms since an arbitrary origin
    virtual platform::TDateTime LocalNow() const = 0; // the local date and time
};
// nullptr puts the system clocks back. The clock must outlive its use.
void SetProfileClock(const IProfileClock* clock);

double ProfileNowMs();
void ProfileReset();
void ProfileBegin(TProfilePhase phase);
// Closes the innermost open entry of the phase, and every entry opened above it, at one instant;
// nothing when the phase is not open.
void ProfileEnd(TProfilePhase phase);
void ProfileCountFFT(int32_t gridSide);
// Counted by the Zernike basis cache and the SOR solver.
void ProfileCountZernikeCache(bool hit);
void ProfileCountSor(int64_t iterationsDone, int64_t iterationsRequested);

int64_t ProfileCount(TProfilePhase phase);
double ProfileInclusiveMs(TProfilePhase phase);
double ProfileSelfMs(TProfilePhase phase);
int64_t ProfileFFTCount();
int32_t ProfileMaxFFTGrid();
int64_t ProfileZernikeCacheHits();
int64_t ProfileZernikeCacheRebuilds();
int64_t ProfileSorRuns();
int64_t ProfileSorIterationsDone();
int64_t ProfileSorIterationsRequested();
// Any FFT, SOR run, basis-cache event or completed phase since the last reset.
bool AnyTimingRecorded();
std::string ProfilePhaseName(TProfilePhase phase);
// The report, lines separated by CR LF.
std::string ProfileReportText(const std::string& title, double totalMs);

// Opens a phase for the life of the object, so that it is closed also when the work raises.
class TProfileScope
{
public:
    explicit TProfileScope(TProfilePhase phase) : phase_(phase) { ProfileBegin(phase); }
    ~TProfileScope() { ProfileEnd(phase_); }
    TProfileScope(const TProfileScope&) = delete;
    TProfileScope& operator=(const TProfileScope&) = delete;

private:
    TProfilePhase phase_;
};

} // namespace roddier
