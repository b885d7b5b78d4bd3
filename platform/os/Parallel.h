#pragma once
// Parallel passes on the kept threads of RunConcurrently: the one processor-count rule, the
// thread budget of the calling thread, a loop whose chunks are taken from one shared counter, a
// team at a barrier, two stages side by side, and steps in turn reported in order. Every parallel
// pass of the suite runs on these, so that no pass starts and ends threads of its own and every
// pass counts the machine the same way; a pass whose rules fix a thread limit passes it in.
//
// Thread safety: every call may be made from any thread, also from inside another pass (the
// nested pass takes further kept threads).

#include <barrier>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform
{

// The logical processors the system reports (at least 1), or the count given to
// SetProcessorCount. Read once per call, so that tests and benchmarks can change it.
int32_t ProcessorCount();
// ProcessorCount clamped to lo..hi (lo >= 1): the form for a pass whose rules fix its limits.
int32_t ProcessorCountIn(int32_t lo, int32_t hi);
// Replaces the system's count in every later call (0 or less: the system's again).
void SetProcessorCount(int32_t count);

// While it lives, ThreadBudget on the calling thread gives `threads`: for a driver that runs
// several analyses at once and gives each a share of the machine. 0 or less sets no budget.
class TThreadBudget
{
public:
    explicit TThreadBudget(int32_t threads);
    ~TThreadBudget();
    TThreadBudget(const TThreadBudget&) = delete;
    TThreadBudget& operator=(const TThreadBudget&) = delete;

private:
    int32_t previous_;
};

// The calling thread's budget, or `otherwise` when it has none.
int32_t ThreadBudget(int32_t otherwise);

// Runs body(lo, hi) over every index of first..last (inclusive) exactly once, in chunks of
// `chunk` indices (the last one may be shorter) taken in ascending order from one shared counter
// by `threads` workers: the calling thread and threads - 1 kept threads. With threads <= 1 the
// caller runs the chunks alone. Once a chunk raises, no further chunks are handed out, and the
// first exception is raised again in the caller after every worker has ended. Raises
// std::system_error, with no chunk run, when a thread is needed and the system refuses it.
// `onWorker` (tests) is called at the start of each worker with its number, 0 for the caller.
void ParallelChunks(int64_t first, int64_t last, int64_t chunk, int32_t threads,
                    const std::function<void(int64_t lo, int64_t hi)>& body,
                    const std::function<void(int32_t worker)>& onWorker = {});

// Runs body(id, barrier) on `workers` threads at once, id 0 on the calling thread: a team whose
// members meet at the barrier between the phases of one job, started once for all phases. The
// members start together or not at all, so none is ever left waiting at the barrier for one
// that cannot come. The body must not raise (the others would wait at the barrier for ever).
void RunTeam(int32_t workers, const std::function<void(int32_t, std::barrier<>&)>& body);

// Runs a and b at once, a on the calling thread and b on a kept thread that gets `budget` as its
// thread budget, and returns when both have ended; an exception of either is raised here (a's
// first). With a budget of 1 or less, or when no thread can start, a then b on the calling
// thread. For independent stages whose results do not depend on the order.
void RunSideBySide(const std::function<void()>& a, const std::function<void()>& b, int32_t budget);

// Runs step(j, slot) for j = 0 .. count - 1 on `threads` kept threads, the indices started in
// order as workers come free, so that no worker waits for a slow one before its next step. The
// calling thread calls report(j) for each index in order, at most one round of workers ahead of
// the steps started; a step does not wait for its report (a report that waits for a window's
// answer would otherwise hold every worker while the window is busy). Once every started step has
// ended and the reports have caught up, check(j) runs in order for the started ones; check
// returning false ends the run there (false). A step returning false starts no further steps (the
// started ones end), so that the first failure in index order is the one checked; so does an
// exception of a step or a report, raised here once every started step has ended. The steps must
// not depend on each other. The slot (0 .. threads - 1) is the step's worker: no two steps that
// run at the same time have the same slot, so a step may use memory of its slot's own. With one
// thread: report, step and check of each index in turn.
bool ForEachInTurn(size_t count, size_t threads, const std::function<void(size_t)>& report,
                   const std::function<bool(size_t, size_t)>& step, const std::function<bool(size_t)>& check);

} // namespace platform
