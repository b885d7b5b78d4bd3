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

bool Exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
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
// aside first and removed once the new ones are in. A run folder that is gone while the output
// folder is there was moved in already (by a controller that was ended before it took the
// result). When the move fails the earlier outputs are put back and the new ones kept apart.
void MoveOutputsIntoPlace(const TOrvoRunContext& ctx, TOrvoRunState& state)
{
    const std::string run = WithoutDelimiter(state.RunOutDir);
    const std::string final = WithoutDelimiter(state.FinalOutDir);
    const std::string old = final + ".old";
    if (!Exists(run) && Exists(final))
    {
        state.RunOutDir = state.FinalOutDir;
        RemoveTree(old);
        return;
    }
    if (Exists(old))
        RemoveTree(old);
    const bool ready = !Exists(final) || Rename(ctx, final, old);
    if (ready && Rename(ctx, run, final))
    {
        state.RunOutDir = state.FinalOutDir;
        if (Exists(old))
            RemoveTree(old);
        return;
    }
    if (ready && Exists(old) && !Exists(final))
        Rename(ctx, old, final);
    KeepOutputsApart(ctx, state);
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
    platform::ForceDirectories(out);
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
    if (Exists(run))
        RemoveTree(run);
    platform::ForceDirectories(run);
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
        StateLine(ctx, Def(state.RunModule).Name + " closed");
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
            StateLine(ctx, error.empty() ? line : "The job was not saved: " + error);
            Log(ctx, name + ": " + line + " (outputs in " + state.RunOutDir + ")" +
                         (error.empty() ? "" : " - the job was not saved: " + error));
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
    bool moving = true;
    if (ctx.Job)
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
    if (error.empty())
    {
        const std::string line =
            ok ? "Done: " + summary : platform::Format("Failed (exit code %d): ", {exitCode}) + summary;
        StateLine(ctx, line);
        Log(ctx, name + ": " + line);
    }
    else
    {
        StateLine(ctx, "The job was not saved: " + error);
        Log(ctx, name + ": " + (ok ? summary : platform::Format("Failed (exit code %d): ", {exitCode}) + summary) +
                     " - the job was not saved: " + error);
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
    if (!ctx.Job || ctx.Job->MovingOutputs.empty())
        return;
    TOrvoJob& job = *ctx.Job;
    TOrvoModuleId module = TOrvoModuleId::omRonchi;
    if (!FindModuleByName(job.MovingOutputs, module))
    {
        job.MovingOutputs.clear();
        job.State = "interrupted";
        SaveJob(ctx, job);
        return;
    }
    TOrvoRunState state;
    state.RunKind = TOrvoRunKind::rkBatch;
    state.RunModule = module;
    state.FinalOutDir = job.ModuleOutDir(Def(module).Name);
    state.RunOutDir = WithoutDelimiter(state.FinalOutDir) + ".run/";
    Log(ctx, "the last batch in " + Def(module).Caption + " was ended while its outputs were moved into " +
                 state.FinalOutDir + " - the move is finished");
    MoveOutputsIntoPlace(ctx, state);
    CollectRunResult(ctx, state, 0);
}

void RunsDone(TOrvoRunContext& ctx, const TOrvoRunState& state)
{
    if (state.RunKind == TOrvoRunKind::rkBatch && ctx.Job)
        ctx.Job->State = state.HadResult ? "done" : "interrupted";
}

std::vector<std::string> ResultMemoLines(const TOrvoJob& job, std::string& mapFile)
{
    mapFile.clear();
    std::vector<std::string> lines;
    if (job.Results.empty())
        return lines;
    lines.push_back(job.ResultValue("Module") + ", " + job.ResultValue("Time") + ", exit code " +
                    job.ResultValue("ExitCode") + ", job " + job.State);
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
