#pragma once
// The controller's side of the job contract, as the job page drives it: the interactive run
// ("Open in module"), the setup run that lets the user complete the method's settings, and the
// unattended batch run with its stop request, time limit and forced end; the result taken back
// into the job, the batch outputs moved into place, a set saved in the module taken over.
//
// Plain functions over one run-state record and a context that names the job, the runner, the
// settings and the page's hooks (log, state line, questions, refresh). At most one run is active
// per record. Everything runs in the GUI thread; time is the context's millisecond tick, so a
// test moves it on instead of waiting.

#include "platform/classlib/DateTime.h"
#include "suite/controller/OrvoRunner.h"
#include "suite/controller/OrvoSettings.h"
#include "suite/job/OrvoJob.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace suite
{

enum class TOrvoRunKind
{
    rkNone = 0,
    rkOpen = 1,
    rkBatch = 2
};

struct TOrvoRunState
{
    TOrvoRunKind RunKind = TOrvoRunKind::rkNone;
    TOrvoModuleId RunModule = TOrvoModuleId::omRonchi;
    std::string RunSetPath;
    std::string RunOutDir; // with a trailing delimiter
    std::string RunSetStamp;
    std::string ResultStamp;
    uint64_t BatchStartTick = 0;
    uint64_t StopTick = 0; // 0 = no stop requested
    bool Killed = false;
    std::string FinalOutDir;
    bool HadResult = false;
};

// What the runs need of the set adapters.
struct TOrvoSetAdapters
{
    std::function<bool(TOrvoJob& job, TOrvoModuleId module, std::string& setPath, std::string& error)>
        WriteJobModuleSet{};
    std::function<bool(const TOrvoJob& job, TOrvoModuleId module)> JobHasStoredSetFor{};
    std::function<bool(TOrvoJob& job, const std::string& setPath, std::string& error)> ReadSetIntoJob{};
    // The kept images that the set does not list (rejected, stacked) back into the job; their number.
    std::function<int32_t(TOrvoJob& job, const TOrvoJobImages& keptImages, const std::vector<std::string>& keptPaths)>
        MergeImagesAfterSet{};
    std::function<bool(const std::string& setPath, TOrvoModuleId& module)> ModuleFromSetFile{};
    std::function<TOrvoProfile(TOrvoModuleId module, const TOrvoProfile& kept, const TOrvoProfile& fromSet)>
        MergeProfileFromSet{};
};

enum class TOrvoRunMessage
{
    rmInformation,
    rmWarning,
    rmError
};

struct TOrvoRunContext
{
    TOrvoJob* Job = nullptr; // the open job, or none
    TOrvoRunner* Runner = nullptr;
    const TOrvoSettings* Settings = nullptr;
    TOrvoSetAdapters Sets;
    // The page's log (it adds "Job: ") and its state line.
    std::function<void(const std::string& text)> Log{};
    std::function<void(const std::string& text)> SetStateLine{};
    std::function<void(TOrvoRunMessage kind, const std::string& title, const std::string& text)> Message{};
    // A Yes / No question; true for Yes.
    std::function<bool(const std::string& title, const std::string& text, bool warning)> AskYes{};
    // The page's own steps: take its fields into the job and save it; redraw the image list;
    // show the result; refresh everything.
    std::function<bool(bool quiet)> StoreJob{};
    std::function<void()> ShowImages{};
    std::function<void()> ShowResult{};
    std::function<void()> RefreshAll{};
    std::function<uint64_t()> TickMs{};
    std::function<platform::TDateTime()> Now = platform::Now;
    int32_t ProcessId = 0;
    // Moves a folder (the batch outputs into place); a rename of the file system when empty.
    std::function<bool(const std::string& from, const std::string& to)> RenameFolder{};
    // Told after each save of the job by the runs: '' when job.ini took it, else why it did not
    // (the page then marks the job unsaved).
    std::function<void(const std::string& error)> JobSaved{};
    // Why the open job's last save failed ('' when it is saved), as the page knows it.
    std::function<std::string()> UnsavedReason{};
};

// The arguments of a module run, in order.
std::vector<std::string> ModuleRunArgs(TOrvoRunKind kind, bool setup, const std::string& setPath,
                                       const std::string& outDir, int32_t processId);

// The checks and the set file before any run; `moduleValid` tells whether a module is chosen.
bool PrepareModuleRun(TOrvoRunContext& ctx, bool moduleValid, TOrvoModuleId module, std::string& setPath);
bool OpenInModule(TOrvoRunContext& ctx, TOrvoRunState& state, bool moduleValid, TOrvoModuleId module, bool setup);
// "Evaluate (batch)" while no run is active: a setup run when the job has no settings of the
// method for the module, else a batch.
void RunBatchOrSetup(TOrvoRunContext& ctx, TOrvoRunState& state, bool moduleValid, TOrvoModuleId module);
bool StartBatch(TOrvoRunContext& ctx, TOrvoRunState& state, bool moduleValid, TOrvoModuleId module);
void StopRun(TOrvoRunContext& ctx, TOrvoRunState& state);
// The run part of the page's 500 ms poll.
void PollRun(TOrvoRunContext& ctx, TOrvoRunState& state);
void ModuleEnded(TOrvoRunContext& ctx, TOrvoRunState& state);
void FinishBatch(TOrvoRunContext& ctx, TOrvoRunState& state, int32_t exitCode);
void CollectRunResult(TOrvoRunContext& ctx, TOrvoRunState& state, int32_t exitCode);
void TakeOverSet(TOrvoRunContext& ctx, const std::string& setPath);
// "Take over set": the module's set of the job read back, after the count question.
void TakeOverModuleSet(TOrvoRunContext& ctx, bool moduleValid, TOrvoModuleId module);
// A job just opened whose last batch was ended (the controller killed) while its outputs were being
// moved into place: the move is finished and the result taken from the outputs, the leftovers of
// the move removed. Only a move that the disk bears out is finished: a folder of its own that a
// batch of this job filled, noted as being moved, with a successful result. Otherwise, or when
// job.ini names no module of the move, no folder is touched: the job is interrupted and the log
// and the state line say why. Nothing for any other job.
void FinishInterruptedMove(TOrvoRunContext& ctx);
// The window closes during a batch: the job's state says what became of it.
void RunsDone(TOrvoRunContext& ctx, const TOrvoRunState& state);

// The state line of the job's last result as job.ini holds it ('' without a result).
std::string ResultStateLine(const TOrvoJob& job);
// The state line once a later save of the job has succeeded: a line that said the job was not
// saved says the rest of it, or the result's line when that was all it said.
std::string StateLineOnceSaved(const TOrvoJob& job, const std::string& shown);

// The memo lines of the job's last result; the map file to draw ('' when none). An unsaved
// result says so in its first line.
std::vector<std::string> ResultMemoLines(const TOrvoJob& job, std::string& mapFile, bool saved = true);

} // namespace suite
