#include "suite/controller/OrvoJobRuns.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "suite/controller/OrvoRunResult.h"
#include "suite/controller/shared/OrvoProfiles.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

namespace suite
{

namespace
{

namespace fs = std::filesystem;

const std::string kJobTitle = "Job";
// How the state line says that the job was not saved: alone, or after what it says besides.
const std::string kNotSavedPrefix = "The job was not saved: ";
const std::string kNotSavedSuffix = " - the job was not saved: ";

uint64_t Tick(const TOrvoRunContext& ctx)
{
    return ctx.TickMs ? ctx.TickMs() : framework::ProcessTickMs();
}

void Log(const TOrvoRunContext& ctx, const std::string& text)
{
    if (ctx.Log)
        ctx.Log(text);
}

void StateLine(const TOrvoRunContext& ctx, const std::string& text)
{
    if (ctx.SetStateLine)
        ctx.SetStateLine(text);
}

void Message(const TOrvoRunContext& ctx, TOrvoRunMessage kind, const std::string& title, const std::string& text)
{
    if (ctx.Message)
        ctx.Message(kind, title, text);
}

bool AskYes(const TOrvoRunContext& ctx, const std::string& title, const std::string& text, bool warning)
{
    return ctx.AskYes && ctx.AskYes(title, text, warning);
}

void Call(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

std::string WithoutDelimiter(const std::string& folder)
{
    return platform::ExcludeTrailingPathDelimiter(folder);
}

bool RemoveTree(const std::string& path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec;
}

bool Rename(const TOrvoRunContext& ctx, const std::string& from, const std::string& to)
{
    if (ctx.RenameFolder)
        return ctx.RenameFolder(from, to);
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
}

std::string ResultFile(const TOrvoRunState& state)
{
    return state.RunOutDir + "result.ini";
}

const TOrvoModuleDef& Def(TOrvoModuleId module)
{
    return ModuleTable(module);
}

void SetResult(TOrvoJob& job, const std::string& key, const std::string& value)
{
    if (!value.empty())
        job.Results.emplace_back(key, value);
}

// Saves the job; a failure goes to the log with its reason, and the page hears of every save so
// that it marks the job unsaved until a save succeeds. '' when saved, else the reason.
std::string SaveJob(const TOrvoRunContext& ctx, TOrvoJob& job)
{
    std::string error;
    if (!job.Save(error) && error.empty())
        error = "cannot write " + job.JobIniPath();
    if (!error.empty())
        Log(ctx, "job not saved: " + error);
    if (ctx.JobSaved)
        ctx.JobSaved(error);
    return error;
}

// Every output folder a run fills carries a note of the job that started it and of how far its
// batch got: "running" while the module writes, "moving" from the moment job.ini says that the
// outputs are being moved in, "done" once job.ini holds their result; "open" for the folder an
// interactive run made. The note tells the job's folders from those that another job, a copy of
// this job or the user put beside them, where `out` links to a folder on another disk.
const std::string kOutputsNote = "orvo-outputs.ini";
const std::string kStageRunning = "running";
const std::string kStageMoving = "moving";
const std::string kStageDone = "done";
const std::string kStageOpen = "open"; // the folder of an interactive run

// What a note names the job by: its folder with every link resolved.
std::string JobIdentity(const TOrvoJob& job)
{
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(fs::path(WithoutDelimiter(job.Folder)), ec);
    return ec ? WithoutDelimiter(job.Folder) : real.string();
}

bool WriteOutputsNote(const TOrvoJob& job, const std::string& folder, const std::string& stage)
{
    return platform::ReplaceFileContents(WithoutDelimiter(folder) + "/" + kOutputsNote,
                                         "[Outputs]\r\nJob=" + JobIdentity(job) + "\r\nStage=" + stage + "\r\n");
}

// The stage that this job's note in `folder` gives; '' when the folder holds no note of this job
// (a note that is no plain file, or longer than any note, is none).
std::string OwnStage(const TOrvoJob& job, const std::string& folder)
{
    const std::string file = WithoutDelimiter(folder) + "/" + kOutputsNote;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec)) || fs::file_size(file, ec) > 8192 || ec)
        return "";
    try
    {
        const platform::TMemIniFile note(file);
        if (note.ReadString("Outputs", "Job", "") != JobIdentity(job))
            return "";
        return note.ReadString("Outputs", "Stage", "");
    }
    catch (const std::exception&)
    {
        return "";
    }
}

bool Present(const std::string& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Why `folder` is not a folder of its own ('' when it is): missing, a symbolic link or no folder.
std::string NoRealFolder(const std::string& folder)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (ec || status.type() == fs::file_type::not_found)
        return folder + " is missing";
    if (fs::is_symlink(status))
        return folder + " is a symbolic link";
    if (!fs::is_directory(status))
        return folder + " is no folder";
    return "";
}

// A folder right in the job's own out folder, reached through no link: the job's by its place.
bool InJobsOutFolder(const TOrvoJob& job, const std::string& folder)
{
    const std::string out = job.Folder + "out";
    return fs::path(WithoutDelimiter(folder)).parent_path() == fs::path(out) && NoRealFolder(out).empty();
}

// Whether the runs may remove `folder` or move it aside: a folder of its own that lies in the
// job's own out folder or that a batch of this job filled. Never a folder that is not the job's.
bool JobMayReplace(const TOrvoJob* job, const std::string& folder)
{
    return job && NoRealFolder(folder).empty() && (InJobsOutFolder(*job, folder) || !OwnStage(*job, folder).empty());
}

// Why `folder` does not hold what a move of this job's outputs leaves ('' when it does): a folder
// of its own, noted as moving by this job, with a successful result.
std::string NotLeftByTheMove(const TOrvoJob& job, const std::string& folder)
{
    std::string why = NoRealFolder(folder);
    if (!why.empty())
        return why;
    if (OwnStage(job, folder) != kStageMoving)
        return folder + " was not filled by a batch of this job whose outputs were being moved";
    TOrvoRunResult result;
    ReadRunResult(result, folder + "/");
    if (!result.HasContract || !result.Ok)
        return folder + " holds no successful result";
    return "";
}

// A value of job.ini as a message shows it: a damaged file's long value cut short.
std::string Shown(const std::string& value)
{
    constexpr size_t kShown = 64;
    return "\"" + (value.size() > kShown ? value.substr(0, kShown) + "..." : value) + "\"";
}

// The run folder moved to a time-stamped name beside the module's output folder, where no later
// batch replaces it; the outputs stay in the run folder when that fails too.
void KeepOutputsApart(const TOrvoRunContext& ctx, TOrvoRunState& state)
{
    const std::string run = WithoutDelimiter(state.RunOutDir);
    const std::string alternative =
        WithoutDelimiter(state.FinalOutDir) + "-" + platform::FormatDateTime("yymmdd\"-\"hhnnss", ctx.Now());
    if (Rename(ctx, run, alternative))
        state.RunOutDir = alternative + "/";
    Log(ctx, "outputs not moved into " + state.FinalOutDir + " - taken over from " + state.RunOutDir);
}

// Puts the run folder in the place of the module's output folder, the earlier outputs moved
// aside first and removed once the new ones are in. When the move fails the earlier outputs are
// put back and the new ones kept apart; so are they when the earlier outputs, or what an earlier
// move left aside, are not the job's: those stay as they are.
void MoveOutputsIntoPlace(const TOrvoRunContext& ctx, TOrvoRunState& state)
{
    const std::string run = WithoutDelimiter(state.RunOutDir);
    const std::string final = WithoutDelimiter(state.FinalOutDir);
    const std::string old = final + ".old";
    for (const std::string& folder : {old, final})
        if (Present(folder) && !JobMayReplace(ctx.Job, folder))
        {
            Log(ctx, folder + " is not a folder of this job - left as it is");
            KeepOutputsApart(ctx, state);
            return;
        }
    if (Present(old))
        RemoveTree(old);
    const bool ready = !Present(final) || Rename(ctx, final, old);
    if (ready && Rename(ctx, run, final))
    {
        state.RunOutDir = state.FinalOutDir;
        if (Present(old))
            RemoveTree(old);
        return;
    }
    if (ready && Present(old) && !Present(final))
        Rename(ctx, old, final);
    KeepOutputsApart(ctx, state);
}

// A move that job.ini names but the disk does not bear out: nothing is moved or removed, the job
// is interrupted and the log and the state line say why.
void GiveUpMove(TOrvoRunContext& ctx, const std::string& why)
{
    TOrvoJob& job = *ctx.Job;
    job.MovingOutputs.clear();
    job.State = "interrupted";
    Log(ctx, "the last batch was ended while its outputs were moved into place; the move is not finished: " + why +
                 " - every folder is left as it is");
    const std::string error = SaveJob(ctx, job);
    StateLine(ctx, error.empty() ? "Interrupted - the outputs of the last batch were not moved into place: " + why
                                 : kNotSavedPrefix + error);
}

} // namespace

std::vector<std::string> ModuleRunArgs(TOrvoRunKind kind, bool setup, const std::string& setPath,
                                       const std::string& outDir, int32_t processId)
{
    const std::string pid = "--parent-pid=" + std::to_string(processId);
    if (kind == TOrvoRunKind::rkBatch)
        return {"--job=" + setPath, "--out=" + WithoutDelimiter(outDir), "--batch", pid};
    std::vector<std::string> args = {"--job=" + setPath, "--out=" + WithoutDelimiter(outDir), pid};
    if (setup)
        args.push_back("--setup");
    return args;
}

bool PrepareModuleRun(TOrvoRunContext& ctx, bool moduleValid, TOrvoModuleId module, std::string& setPath)
{
    if (!ctx.Job)
    {
        Message(ctx, TOrvoRunMessage::rmInformation, kJobTitle, "Create or open a job first (New, Open, From set).");
        return false;
    }
    if (!moduleValid)
        return false;
    if (ctx.StoreJob && !ctx.StoreJob(false))
        return false;
    if (ctx.Job->CheckImages() > 0)
    {
        Call(ctx.ShowImages);
        if (!AskYes(ctx, kJobTitle, "Some images are missing or changed. Continue?", true))
            return false;
    }
    const TOrvoModuleInfo info = ctx.Runner->Info(uint32_t(module));
    if (info.ExePath.empty())
    {
        Message(ctx, TOrvoRunMessage::rmError, kJobTitle, info.Def.Caption + " was not found (page Modules).");
        return false;
    }
    if (ctx.Runner->Running(uint32_t(module)))
    {
        Message(ctx, TOrvoRunMessage::rmInformation, kJobTitle, info.Def.Caption + " is running - close it first.");
        return false;
    }
    std::string error;
    bool written = false;
    try
    {
        if (ctx.Sets.WriteJobModuleSet)
            written = ctx.Sets.WriteJobModuleSet(*ctx.Job, module, setPath, error);
        else
            error = "no set writer for " + info.Def.Name;
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    if (!written)
    {
        Message(ctx, TOrvoRunMessage::rmError, kJobTitle, "Set not written: " + error);
        return false;
    }
    return true;
}

bool OpenInModule(TOrvoRunContext& ctx, TOrvoRunState& state, bool moduleValid, TOrvoModuleId module, bool setup)
{
    std::string setPath;
    if (!PrepareModuleRun(ctx, moduleValid, module, setPath))
        return false;
    const TOrvoModuleDef& def = Def(module);
    const std::string out = ctx.Job->ModuleOutDir(def.Name);
    // The module writes into its output folder and its earlier result goes: only in a folder of the job's.
    const bool present = Present(WithoutDelimiter(out));
    if (present && !JobMayReplace(ctx.Job, WithoutDelimiter(out)))
    {
        Message(ctx, TOrvoRunMessage::rmError, kJobTitle,
                def.Caption + " was not opened: " + WithoutDelimiter(out) +
                    " is not a folder of this job (move it away first).");
        return false;
    }
    platform::ForceDirectories(out);
    if (!present)
        WriteOutputsNote(*ctx.Job, out, kStageOpen);
    platform::DeleteFile(out + "result.ini");
    platform::DeleteFile(out + "stop");
    std::string error;
    if (!ctx.Runner->Start(uint32_t(module), ModuleRunArgs(TOrvoRunKind::rkOpen, setup, setPath, out, ctx.ProcessId),
                           error))
    {
        Message(ctx, TOrvoRunMessage::rmError, kJobTitle, error);
        return false;
    }
    state.RunKind = TOrvoRunKind::rkOpen;
    state.RunModule = module;
    state.RunSetPath = setPath;
    state.RunOutDir = out;
    state.RunSetStamp = framework::FileStamp(setPath);
    state.ResultStamp.clear();
    if (setup)
    {
        StateLine(ctx, "Complete the test parameters in " + def.Name +
                           " and Analyze there - the set is taken over when the module is closed");
        Log(ctx, "the job has no settings of the method: " + def.Caption + " opened to complete them: " + setPath);
    }
    else
    {
        StateLine(ctx, "Open in " + def.Name + " (Save set there to keep the changes)");
        Log(ctx, "opened in " + def.Caption + ": " + setPath);
    }
    return true;
}

void RunBatchOrSetup(TOrvoRunContext& ctx, TOrvoRunState& state, bool moduleValid, TOrvoModuleId module)
{
    if (ctx.Job && moduleValid && ctx.Sets.JobHasStoredSetFor && !ctx.Sets.JobHasStoredSetFor(*ctx.Job, module))
    {
        const std::string& name = Def(module).Name;
        if (!ctx.Job->SetSections.empty() && !ctx.Job->SetModule.empty())
        {
            const std::string other = ctx.Job->SetModule;
            const std::string text = platform::Format(
                "The job has the settings of the method of %s, not of %s. %s opens to complete its settings (they "
                "replace those of %s when the module is closed). Continue?",
                {other, name, name, other});
            if (!AskYes(ctx, "Evaluate", text, false))
                return;
        }
        OpenInModule(ctx, state, moduleValid, module, true);
        return;
    }
    StartBatch(ctx, state, moduleValid, module);
}

bool StartBatch(TOrvoRunContext& ctx, TOrvoRunState& state, bool moduleValid, TOrvoModuleId module)
{
    std::string setPath;
    if (!PrepareModuleRun(ctx, moduleValid, module, setPath))
        return false;
    const TOrvoModuleDef& def = Def(module);
    const std::string final = ctx.Job->ModuleOutDir(def.Name);
    const std::string run = WithoutDelimiter(final) + ".run/";
    if (Present(WithoutDelimiter(run)))
    {
        // What an earlier batch of the job left there goes; anything else is not the job's to remove.
        if (!JobMayReplace(ctx.Job, WithoutDelimiter(run)))
        {
            Message(ctx, TOrvoRunMessage::rmError, kJobTitle,
                    "The batch was not started: " + WithoutDelimiter(run) +
                        " is not a folder of this job (move it away first).");
            return false;
        }
        RemoveTree(run);
    }
    platform::ForceDirectories(run);
    WriteOutputsNote(*ctx.Job, run, kStageRunning);
    std::string error;
    if (!ctx.Runner->Start(uint32_t(module), ModuleRunArgs(TOrvoRunKind::rkBatch, false, setPath, run, ctx.ProcessId),
                           error))
    {
        Message(ctx, TOrvoRunMessage::rmError, kJobTitle, error);
        return false;
    }
    state.RunKind = TOrvoRunKind::rkBatch;
    state.BatchStartTick = Tick(ctx);
    state.StopTick = 0;
    state.Killed = false;
    state.RunModule = module;
    state.RunSetPath = setPath;
    state.RunOutDir = run;
    state.FinalOutDir = final;
    state.HadResult = ctx.Job->State == "done" && !ctx.Job->Results.empty();
    ctx.Job->State = "running";
    StateLine(ctx, "Evaluating in " + def.Name + " ...");
    Log(ctx, "batch in " + def.Caption + ": " + setPath + " -> " + final);
    return true;
}

void StopRun(TOrvoRunContext& ctx, TOrvoRunState& state)
{
    const std::string file = state.RunOutDir + "stop";
    platform::ReplaceFileContents(file, "stop\r\n");
    if (state.StopTick == 0)
        state.StopTick = Tick(ctx);
    StateLine(ctx, "Stopping ...");
    Log(ctx, "stop requested: " + file);
}

void PollRun(TOrvoRunContext& ctx, TOrvoRunState& state)
{
    if (state.RunKind == TOrvoRunKind::rkNone)
        return;
    const uint32_t module = uint32_t(state.RunModule);
    if (state.RunKind == TOrvoRunKind::rkOpen)
    {
        const std::string stamp = framework::FileStamp(ResultFile(state));
        if (!stamp.empty() && stamp != state.ResultStamp)
        {
            state.ResultStamp = stamp;
            CollectRunResult(ctx, state, 0);
        }
    }
    if (state.RunKind == TOrvoRunKind::rkBatch && ctx.Runner->Running(module))
    {
        const uint64_t now = Tick(ctx);
        const int32_t limitMin = ctx.Settings->BatchTimeoutMin;
        const int32_t closeSec = ctx.Settings->CloseTimeoutSec;
        if (state.StopTick == 0 && limitMin >= 1 && now - state.BatchStartTick > uint64_t(limitMin) * 60000)
        {
            Log(ctx, platform::Format("batch: time limit %d min exceeded", {limitMin}));
            StopRun(ctx, state);
        }
        else if (state.StopTick != 0 && !state.Killed && now - state.StopTick > uint64_t(closeSec) * 1000)
        {
            Log(ctx, Def(state.RunModule).Caption + " did not stop within " + std::to_string(closeSec) + " s - ended");
            ctx.Runner->Kill(module);
            state.Killed = true;
        }
    }
    if (!ctx.Runner->Running(module))
        ModuleEnded(ctx, state);
}

void ModuleEnded(TOrvoRunContext& ctx, TOrvoRunState& state)
{
    if (state.RunKind == TOrvoRunKind::rkOpen)
    {
        if (framework::FileStamp(state.RunSetPath) != state.RunSetStamp)
            TakeOverSet(ctx, state.RunSetPath);
        const std::string stamp = framework::FileStamp(ResultFile(state));
        if (ctx.Job && !stamp.empty() && (stamp != state.ResultStamp || ctx.Job->Results.empty()))
        {
            state.ResultStamp = stamp;
            CollectRunResult(ctx, state, 0);
        }
        // A result job.ini did not take is still said after the module has closed.
        const std::string unsaved = ctx.UnsavedReason ? ctx.UnsavedReason() : "";
        StateLine(ctx, Def(state.RunModule).Name + " closed" + (unsaved.empty() ? "" : kNotSavedSuffix + unsaved));
    }
    else if (state.RunKind == TOrvoRunKind::rkBatch)
        FinishBatch(ctx, state, ctx.Runner->Process(uint32_t(state.RunModule)).ExitCode());
    state.RunKind = TOrvoRunKind::rkNone;
}

void FinishBatch(TOrvoRunContext& ctx, TOrvoRunState& state, int32_t exitCode)
{
    const std::string& name = Def(state.RunModule).Name;
    TOrvoRunResult result;
    ReadRunResult(result, state.RunOutDir);
    if (exitCode == 0 && !result.HasContract)
    {
        exitCode = 1;
        Log(ctx, name + ": the batch ended without result.ini - taken as failed");
    }
    if (!result.Ok || exitCode != 0)
    {
        if (state.HadResult && ctx.Job)
        {
            ctx.Job->State = "done";
            const std::string error = SaveJob(ctx, *ctx.Job);
            const std::string line = platform::Format("Failed (exit code %d): ", {exitCode}) +
                                     RunResultSummary(result) + " - the previous result kept";
            StateLine(ctx, error.empty() ? line : kNotSavedPrefix + error);
            Log(ctx, name + ": " + line + " (outputs in " + state.RunOutDir + ")" +
                         (error.empty() ? "" : kNotSavedSuffix + error));
            Call(ctx.ShowResult);
            return;
        }
        CollectRunResult(ctx, state, exitCode);
        return;
    }
    // job.ini first says that the run has not finished and whose outputs are being moved in, so
    // that a controller ended at any moment of the move leaves a job that names no outputs it
    // does not hold; the next opening finishes the move. A job.ini that cannot say so keeps its
    // earlier result beside the earlier outputs, and the new ones are kept apart.
    bool moving = ctx.Job && WriteOutputsNote(*ctx.Job, state.RunOutDir, kStageMoving);
    if (moving)
    {
        ctx.Job->State = "running";
        ctx.Job->Results.clear();
        ctx.Job->MovingOutputs = name;
        moving = SaveJob(ctx, *ctx.Job).empty();
        ctx.Job->MovingOutputs.clear();
    }
    if (moving)
        MoveOutputsIntoPlace(ctx, state);
    else
        KeepOutputsApart(ctx, state);
    CollectRunResult(ctx, state, exitCode);
}

void CollectRunResult(TOrvoRunContext& ctx, TOrvoRunState& state, int32_t exitCode)
{
    if (!ctx.Job)
        return;
    TOrvoJob& job = *ctx.Job;
    const std::string& name = Def(state.RunModule).Name;
    TOrvoRunResult result;
    ReadRunResult(result, state.RunOutDir);
    const std::string summary = RunResultSummary(result);
    job.Results.clear();
    SetResult(job, "Module", name);
    SetResult(job, "Time", JobDateTimeText(ctx.Now()));
    SetResult(job, "ExitCode", std::to_string(exitCode));
    SetResult(job, "Summary", summary);
    if (result.HasContract)
    {
        SetResult(job, "Status", result.Status);
        SetResult(job, "Reliability", result.Reliability);
    }
    for (const auto& [key, value] :
         {std::pair<const char*, double>{"RmsNm", result.RmsNm}, std::pair<const char*, double>{"PvNm", result.PvNm},
          std::pair<const char*, double>{"Strehl", result.Strehl}})
        if (std::isfinite(value))
            SetResult(job, key, FloatToIniStr(value));
    if (!result.WftFile.empty())
        SetResult(job, "Wft", job.RelativeToJob(result.WftFile));
    if (!result.ProtocolFile.empty())
        SetResult(job, "Protocol", job.RelativeToJob(result.ProtocolFile));
    for (size_t i = 0; i < result.KeyLines.size(); ++i)
        SetResult(job, "Line" + std::to_string(i + 1), result.KeyLines[i]);
    const bool ok = result.Ok && exitCode == 0;
    job.State = ok ? "done" : "failed";
    job.MovingOutputs.clear();
    // "Done" only for a result that job.ini holds; one it did not take stays in the window.
    const std::string error = SaveJob(ctx, job);
    if (error.empty() && OwnStage(job, state.RunOutDir) == kStageMoving)
        WriteOutputsNote(job, state.RunOutDir, kStageDone);
    if (error.empty())
    {
        const std::string line = ResultStateLine(job);
        StateLine(ctx, line);
        Log(ctx, name + ": " + line);
    }
    else
    {
        StateLine(ctx, kNotSavedPrefix + error);
        Log(ctx, name + ": " + (ok ? summary : platform::Format("Failed (exit code %d): ", {exitCode}) + summary) +
                     kNotSavedSuffix + error);
    }
    Call(ctx.ShowResult);
}

void TakeOverSet(TOrvoRunContext& ctx, const std::string& setPath)
{
    if (!ctx.Job || !platform::FileExists(setPath))
        return;
    TOrvoJob& job = *ctx.Job;
    const std::string keptSource = job.SourceDir;
    const TOrvoProfile keptProfile = job.Profile;
    const TOrvoJobImages keptImages = job.Images;
    std::vector<std::string> keptPaths;
    for (int32_t i = 0; i < int32_t(job.Images.size()); ++i)
        keptPaths.push_back(job.ImageFullPath(i));
    const TOrvoCalibMasterFiles keptMasters = job.CalibMasters;
    const std::string keptCalibInfo = job.CalibInfo;
    std::string error;
    bool read = false;
    try
    {
        if (ctx.Sets.ReadSetIntoJob)
            read = ctx.Sets.ReadSetIntoJob(job, setPath, error);
        else
            error = "no set reader";
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    if (!read)
    {
        Log(ctx, "set not taken over: " + error);
        return;
    }
    const int32_t kept = ctx.Sets.MergeImagesAfterSet ? ctx.Sets.MergeImagesAfterSet(job, keptImages, keptPaths) : 0;
    if (kept > 0)
        Log(ctx, platform::Format("%d rejected / stacked image(s) of the job kept (they are not in a set)", {kept}));
    job.CalibMasters = keptMasters;
    job.CalibInfo = keptCalibInfo;
    TOrvoModuleId module = TOrvoModuleId::omRonchi;
    if (ctx.Sets.ModuleFromSetFile && ctx.Sets.ModuleFromSetFile(setPath, module))
    {
        if (ctx.Sets.MergeProfileFromSet)
            job.Profile = ctx.Sets.MergeProfileFromSet(module, keptProfile, job.Profile);
    }
    else if (!keptProfile.Name.empty())
        job.Profile.Name = keptProfile.Name;
    if (!keptSource.empty())
        job.RebaseImages(keptSource);
    job.CheckImages();
    SaveJob(ctx, job);
    Log(ctx, "set taken over from " + setPath);
    Call(ctx.RefreshAll);
}

void TakeOverModuleSet(TOrvoRunContext& ctx, bool moduleValid, TOrvoModuleId module)
{
    if (!ctx.Job)
    {
        Message(ctx, TOrvoRunMessage::rmInformation, kJobTitle, "Create or open a job first (New, Open, From set).");
        return;
    }
    if (!moduleValid)
        return;
    const std::string setPath = ctx.Job->SetsDir() + "job" + Def(module).SetExt;
    if (!platform::FileExists(setPath))
    {
        Message(ctx, TOrvoRunMessage::rmInformation, kJobTitle,
                "No set of the module in the job yet (" + setPath + ").");
        return;
    }
    int32_t count = 0;
    try
    {
        const platform::TMemIniFile ini(setPath);
        count = ini.ReadInteger(module == TOrvoModuleId::omRonchi ? "Set" : "Images", "Count", 0);
    }
    catch (const std::exception&)
    {
        count = 0;
    }
    const int32_t images = int32_t(ctx.Job->Images.size());
    if (count != images &&
        !AskYes(ctx, "Take over set",
                platform::Format("The set has %d image(s), the job %d. The job takes over everything from the set "
                                 "(also its images). Continue?",
                                 {count, images}),
                false))
        return;
    TakeOverSet(ctx, setPath);
}

void FinishInterruptedMove(TOrvoRunContext& ctx)
{
    if (!ctx.Job)
        return;
    TOrvoJob& job = *ctx.Job;
    if (job.MovingOutputs.empty())
    {
        // A key with an empty value names a move of no module; a job.ini without the key names
        // no move. The runs write the key only into a running job, so only such a job's file is
        // read again.
        if (job.State != "running")
            return;
        bool named = false;
        try
        {
            named = platform::TMemIniFile(job.JobIniPath()).ValueExists("Job", "MovingOutputs");
        }
        catch (const std::exception&)
        {
            named = false;
        }
        if (named)
            GiveUpMove(ctx, "job.ini names no module whose outputs were being moved");
        return;
    }
    TOrvoModuleId module = TOrvoModuleId::omRonchi;
    if (!FindModuleByName(job.MovingOutputs, module))
    {
        GiveUpMove(ctx, "job.ini names " + Shown(job.MovingOutputs) +
                            ", no module, as the one whose outputs were being moved");
        return;
    }
    TOrvoRunState state;
    state.RunKind = TOrvoRunKind::rkBatch;
    state.RunModule = module;
    state.FinalOutDir = job.ModuleOutDir(Def(module).Name);
    state.RunOutDir = WithoutDelimiter(state.FinalOutDir) + ".run/";
    const std::string run = WithoutDelimiter(state.RunOutDir);
    const std::string final = WithoutDelimiter(state.FinalOutDir);
    const std::string notInRun = NotLeftByTheMove(job, run);
    // Ended after the outputs were moved in: the run folder is gone and the output folder holds them.
    const bool movedIn = !Present(run) && NotLeftByTheMove(job, final).empty();
    if (!notInRun.empty() && !movedIn)
    {
        GiveUpMove(ctx, notInRun);
        return;
    }
    Log(ctx, "the last batch in " + Def(module).Caption + " was ended while its outputs were moved into " +
                 state.FinalOutDir + " - the move is finished");
    if (movedIn)
    {
        state.RunOutDir = state.FinalOutDir;
        if (Present(final + ".old") && JobMayReplace(&job, final + ".old"))
            RemoveTree(final + ".old");
    }
    else
        MoveOutputsIntoPlace(ctx, state);
    CollectRunResult(ctx, state, 0);
}

void RunsDone(TOrvoRunContext& ctx, const TOrvoRunState& state)
{
    if (state.RunKind == TOrvoRunKind::rkBatch && ctx.Job)
        ctx.Job->State = state.HadResult ? "done" : "interrupted";
}

std::string ResultStateLine(const TOrvoJob& job)
{
    if (job.Results.empty())
        return "";
    const std::string summary = job.ResultValue("Summary");
    return job.State == "done" ? "Done: " + summary
                               : "Failed (exit code " + job.ResultValue("ExitCode") + "): " + summary;
}

std::string StateLineOnceSaved(const TOrvoJob& job, const std::string& shown)
{
    if (shown.rfind(kNotSavedPrefix, 0) == 0)
        return ResultStateLine(job);
    const size_t at = shown.find(kNotSavedSuffix);
    return at == std::string::npos ? shown : shown.substr(0, at);
}

std::vector<std::string> ResultMemoLines(const TOrvoJob& job, std::string& mapFile, bool saved)
{
    mapFile.clear();
    std::vector<std::string> lines;
    if (job.Results.empty())
        return lines;
    lines.push_back(job.ResultValue("Module") + ", " + job.ResultValue("Time") + ", exit code " +
                    job.ResultValue("ExitCode") + ", job " + job.State + (saved ? "" : " (not saved)"));
    lines.push_back(job.ResultValue("Summary"));
    lines.emplace_back();
    for (int32_t i = 1;; ++i)
    {
        const std::string key = "Line" + std::to_string(i);
        bool present = false;
        for (const auto& [k, v] : job.Results)
            if (platform::SameText(k, key))
            {
                present = true;
                lines.push_back(v);
                break;
            }
        if (!present)
            break;
    }
    lines.emplace_back();
    if (!job.ResultValue("Protocol").empty())
        lines.push_back("Protocol: " + job.ResultPath("Protocol"));
    if (!job.ResultValue("Wft").empty())
    {
        mapFile = job.ResultPath("Wft");
        lines.push_back("Map: " + mapFile);
    }
    return lines;
}

} // namespace suite
