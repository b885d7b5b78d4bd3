/*
 * Connects the controller's job to the separate camera program: it keeps the capture folder equal
 * in both programs, starts the camera program, and takes new pictures from that folder into the
 * job. The window is reached through optional callbacks in the context, each tested before it is
 * called, while the watch and the running measurement live in the state that the functions pass
 * along. A measurement begins in StartMeasure, gathers files over repeated calls of
 * PollCaptureWatch, and ends in MeasureComplete, which starts the evaluation, or in StopMeasure.
 * PollCaptureCamera must be called regularly too, because it notices a changed folder and a camera
 * program that has gone.
 */
#include "suite/controller/OrvoJobCapture.h"

#include "framework/image/OrvoImageLoad.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/runtime/OrvoProcess.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "suite/controller/OrvoMeasureSeq.h"

#include <exception>

namespace suite
{

namespace
{

// The camera program occupies the runner slot numbered by its module id. Start and Running must
// use the same slot, or a program started here would not be found again.
constexpr uint32_t kCaptureSlot = uint32_t(TOrvoModuleId::omOrvoCapture);
// How long a measurement waits for the camera program to show up.
constexpr uint64_t kCaptureAbsentMs = 10000;

// The folder as typed, without surrounding blanks; empty when the context has no folder field,
// which callers treat as no folder chosen.
std::string Folder(const TOrvoCaptureContext& ctx)
{
    return ctx.FolderText ? platform::Trim(ctx.FolderText()) : std::string();
}

bool WatchChecked(const TOrvoCaptureContext& ctx)
{
    return ctx.WatchChecked && ctx.WatchChecked();
}

void Log(const TOrvoCaptureContext& ctx, const std::string& text)
{
    if (ctx.Log)
        ctx.Log(text);
}

void Message(const TOrvoCaptureContext& ctx, TOrvoRunMessage kind, const std::string& title, const std::string& text)
{
    if (ctx.Message)
        ctx.Message(kind, title, text);
}

// A context may bring its own clock. A measurement's start and its later checks both read the time
// here, so the two ticks are comparable.
uint64_t Tick(const TOrvoCaptureContext& ctx)
{
    return ctx.TickMs ? ctx.TickMs() : framework::ProcessTickMs();
}

void UpdateButtons(const TOrvoCaptureContext& ctx)
{
    if (ctx.UpdateButtons)
        ctx.UpdateButtons();
}

// May throw when the data folder cannot be determined; CaptureRunning catches that.
std::string InstanceFile(const TOrvoCaptureContext& ctx)
{
    return ctx.InstanceFile.empty() ? framework::ProgramDataDir("OrvoCapture") + "instance.pid" : ctx.InstanceFile;
}

} // namespace

// ---- the camera program's settings file ------------------------------------------------------

std::string CaptureCfgPath()
{
    // The program's own configuration file wins over the one in the sibling folder. The result is
    // empty when neither exists, so a returned path named an existing file at the time of the
    // check.
    try
    {
        const std::string own = framework::ProgramConfigFile("OrvoCapture");
        if (platform::FileExists(own))
            return own;
    }
    catch (const std::exception&)
    {
        // No configuration folder: the sibling folder may still hold the file.
    }
    const std::string sibling = framework::ConfigSiblingDir("OrvoCapture") + "OrvoCapture.cfg";
    return platform::FileExists(sibling) ? sibling : std::string();
}

std::string ContextCfgPath(const TOrvoCaptureContext& ctx)
{
    // A file set in the context replaces the search altogether: if it is missing the result is
    // empty, and the usual places are not tried.
    if (!ctx.CfgFile.empty())
        return platform::FileExists(ctx.CfgFile) ? ctx.CfgFile : std::string();
    return CaptureCfgPath();
}

void ReadCaptureFolder(const std::string& cfgPath, std::string& folder, bool& hasSection)
{
    // Both outputs are reset first, so an empty path or an unreadable file gives an empty folder
    // and no section. A [Capture] section without a Folder key gives an empty folder too, but with
    // hasSection true, and SyncCaptureDir relies on that difference.
    folder.clear();
    hasSection = false;
    std::vector<std::string> lines;
    if (cfgPath.empty() || !framework::LoadUtf8Lines(cfgPath, lines))
        return;
    platform::TMemIniFile ini;
    ini.SetText(platform::JoinLines(lines));
    folder = ini.ReadString("Capture", "Folder", "");
    hasSection = ini.SectionExists("Capture");
}

std::string InitialCaptureFolder(const TOrvoCaptureContext& ctx, TOrvoCaptureState& state)
{
    const std::string cfg = ContextCfgPath(ctx);
    std::string folder;
    bool hasSection = false;
    ReadCaptureFolder(cfg, folder, hasSection);
    // The camera program's folder takes precedence; the controller's own setting serves only when
    // that one is empty.
    if (folder.empty() && ctx.Settings)
        folder = ctx.Settings->CaptureDir;
    // Remembering the stamp keeps the first SyncCaptureDir from treating the unchanged file as
    // news.
    state.CaptureCfgStamp = cfg.empty() ? std::string() : framework::FileStamp(cfg);
    return folder;
}

bool CaptureRunning(TOrvoCaptureContext& ctx)
{
    // The runner knows a program started from here. One started by other means is found through
    // its instance file.
    if (ctx.Runner && ctx.Runner->Running(kCaptureSlot))
        return true;
    int32_t pid = 0;
    try
    {
        return framework::OtherInstanceRunning(InstanceFile(ctx), "OrvoCapture", pid);
    }
    catch (const std::exception&)
    {
        return false; // no data folder: no instance file either
    }
}

void SetCaptureDir(TOrvoCaptureContext& ctx, TOrvoCaptureState& state, const std::string& folder)
{
    // The field shows the folder as given, while the settings keep it trimmed.
    if (ctx.ShowFolder)
        ctx.ShowFolder(folder);
    const std::string trimmed = platform::Trim(folder);
    if (ctx.Settings)
        ctx.Settings->CaptureDir = trimmed;
    // An inactive watch is not started by a change of folder; an active one moves to the new
    // folder, or stays stopped with a log line when that folder does not exist.
    if (!state.Watch.Active)
        return;
    state.Watch.Reset();
    if (!platform::DirectoryExists(trimmed))
        Log(ctx, "capture folder not found: " + folder);
    else
        state.Watch.Start(trimmed);
}

void SyncCaptureDir(TOrvoCaptureContext& ctx, TOrvoCaptureState& state)
{
    const std::string cfg = ContextCfgPath(ctx);
    if (cfg.empty())
        return;
    // The stamp is taken before the file is read and compared again afterwards. Taken only
    // afterwards, it could belong to a newer content than the one read, and that change would then
    // be missed.
    const std::string stamp = framework::FileStamp(cfg);
    if (stamp == state.CaptureCfgStamp)
        return;
    std::string folder;
    bool hasSection = false;
    ReadCaptureFolder(cfg, folder, hasSection);
    // Without [Capture] the stamp is not kept, so that the file is read again at the next poll.
    if (!hasSection)
        return;
    // A file that changed while it was read is read again at the next poll.
    if (framework::FileStamp(cfg) != stamp)
        return;
    state.CaptureCfgStamp = stamp;
    // A trailing delimiter does not count as a change: "/data/cap/" and "/data/cap" are equal
    // here, so the watch is not restarted for it.
    if (!folder.empty() &&
        platform::ExcludeTrailingPathDelimiter(folder) != platform::ExcludeTrailingPathDelimiter(Folder(ctx)))
    {
        SetCaptureDir(ctx, state, folder);
        Log(ctx, "capture folder changed in OrvoCapture: " + folder);
    }
}

void PushCaptureDir(TOrvoCaptureContext& ctx, TOrvoCaptureState& state)
{
    const std::string dir = Folder(ctx);
    const std::string cfg = ContextCfgPath(ctx);
    if (dir.empty() || cfg.empty())
        return;
    // A running camera program has the say over the folder. Its folder is taken back into this
    // window and the user is told to change it there, so nothing is written to its file meanwhile.
    if (CaptureRunning(ctx))
    {
        std::string folder;
        bool hasSection = false;
        ReadCaptureFolder(cfg, folder, hasSection);
        if (!folder.empty())
            SetCaptureDir(ctx, state, folder);
        Message(ctx, TOrvoRunMessage::rmInformation, "Capture folder",
                "OrvoCapture is running - change the capture folder in OrvoCapture (both programs use the same "
                "folder).");
        return;
    }
    try
    {
        // One key re-read and written under the file's lock: every other key of the camera
        // program stays as it is.
        platform::TIniFile ini(cfg);
        // An equal value is not written, which leaves the file and its stamp alone.
        if (ini.ReadString("Capture", "Folder", "") != dir)
        {
            ini.WriteString("Capture", "Folder", dir);
            Log(ctx, "capture folder of OrvoCapture set: " + dir);
        }
    }
    catch (const std::exception& e)
    {
        Log(ctx, "capture folder of OrvoCapture not set: " + std::string(e.what()));
    }
    // The stamp now includes the write made here; without this the next SyncCaptureDir would read
    // the file again as if the camera program had changed it.
    state.CaptureCfgStamp = framework::FileStamp(cfg);
}

// ---- the watch ---------------------------------------------------------------------------------

bool StartWatch(TOrvoCaptureContext& ctx, TOrvoCaptureState& state)
{
    // Takes the folder from the field at the moment of the call. On failure the watch box is
    // unticked, so that it does not claim a watch that is not there.
    if (state.Watch.Start(Folder(ctx)))
    {
        Log(ctx, "watching " + state.Watch.Folder);
        return true;
    }
    Log(ctx, "capture folder not found: " + (ctx.FolderText ? ctx.FolderText() : std::string()));
    if (ctx.SetWatchBox)
        ctx.SetWatchBox(false, false);
    return false;
}

void CaptureFieldChange(TOrvoCaptureContext& ctx, TOrvoCaptureState& state, bool folderEdit)
{
    if (ctx.Settings)
    {
        ctx.Settings->CaptureDir = Folder(ctx);
        ctx.Settings->CaptureArgs = ctx.ArgsText ? platform::Trim(ctx.ArgsText()) : std::string();
    }
    // An edit of the parameters is only stored; the watch restarts for an edit of the folder, and
    // only while the box is ticked.
    if (!WatchChecked(ctx) || !folderEdit)
        return;
    state.Watch.Reset();
    // The folder is tested before StartWatch because a failing StartWatch unticks the box. While a
    // path is being typed, say "/data/ca" on the way to "/data/cap", the watch just rests and the
    // box stays ticked; it starts once the text names an existing folder.
    if (platform::DirectoryExists(Folder(ctx)))
        StartWatch(ctx, state);
}

void WatchChange(TOrvoCaptureContext& ctx, TOrvoCaptureState& state, bool checked)
{
    if (checked)
        StartWatch(ctx, state);
    else
        state.Watch.Reset();
    // A watch that could not start has unchecked the box again.
    if (ctx.Settings)
        ctx.Settings->CaptureWatch = WatchChecked(ctx);
}

// ---- starting the camera program ---------------------------------------------------------------

std::vector<std::string> CaptureArgList(const TOrvoCaptureContext& ctx)
{
    std::vector<std::string> args;
    framework::SplitCommandLine(ctx.ArgsText ? platform::Trim(ctx.ArgsText()) : std::string(), args);
    return args;
}

bool StartCapture(TOrvoCaptureContext& ctx, TOrvoCaptureState& state, const std::vector<std::string>& extra)
{
    std::vector<std::string> args = CaptureArgList(ctx);
    const std::string folder = Folder(ctx);
    // A capture folder given in the user's parameters wins; the field's folder is added only when
    // there is none and the field is not empty.
    if (!HasCaptureDirArg(args) && !folder.empty())
    {
        args.push_back("-capturedir");
        args.push_back(folder);
    }
    // The caller's arguments, such as the sequence of a measurement, come after those of the user.
    args.insert(args.end(), extra.begin(), extra.end());
    if (CaptureRunning(ctx))
    {
        Message(ctx, TOrvoRunMessage::rmInformation, "Capture", "OrvoCapture is already running.");
        return false;
    }
    std::string error;
    if (!ctx.Runner || !ctx.Runner->Start(kCaptureSlot, args, error))
    {
        Message(ctx, TOrvoRunMessage::rmError, "Capture", ctx.Runner ? error : "no runner");
        return false;
    }
    // Starting the camera program with a job open turns the watch on, so that its pictures reach
    // the job. A measurement is left out because StartMeasure has started the watch itself and the
    // box should stay as the user set it.
    if (!WatchChecked(ctx) && ctx.Job && !state.Measuring && ctx.SetWatchBox)
        ctx.SetWatchBox(true, true);
    return true;
}

bool WriteJobSequence(TOrvoCaptureContext& ctx, const TOrvoCaptureState& state, std::string& path)
{
    path.clear();
    if (!ctx.Job)
        return false;
    double exposure = 0;
    // The first image with a positive exposure decides: readings of 0, 2.5 and 4 give 2.5, and the
    // third image is not read. If none has one, the exposure passed on is 0.
    for (int32_t i = 0; i < int32_t(ctx.Job->Images.size()) && exposure <= 0; ++i)
    {
        const double e = framework::ImageExposure(ctx.Job->ImageFullPath(i));
        if (e > 0)
            exposure = e;
    }
    path = ctx.Job->Folder + "capture/measure.tkseq";
    std::string error;
    // The path is already filled in when this fails, so it is meaningful to the caller only if the
    // function returns true.
    if (!WriteMeasureSequence(path, ctx.Job->Name, state.MeasureCount, exposure, error))
    {
        Log(ctx, "measure: " + error + " - OrvoCapture started without a sequence");
        return false;
    }
    if (exposure > 0)
        Log(ctx,
            platform::Format("measure: sequence %s - %d light frame(s), exposure %g s (from the images of the job)",
                             {path, state.MeasureCount, exposure}));
    else
        Log(ctx, platform::Format("measure: sequence %s - %d light frame(s), exposure %g s (the images of the job do "
                                  "not tell it - change it in OrvoCapture)",
                                  {path, state.MeasureCount, exposure}));
    Log(ctx, "measure: the sequence starts when the camera is connected (Parameters e.g. -connect NAME)");
    return true;
}

// ---- the measurement ---------------------------------------------------------------------------

void StartMeasure(TOrvoCaptureContext& ctx, TOrvoCaptureState& state, bool moduleValid, TOrvoModuleId module,
                  int32_t count)
{
    if (!ctx.Job)
        return;
    // Everything that can refuse the measurement is checked before the state is touched. The
    // evaluating program is looked for first, so that no pictures are taken which could not be
    // evaluated.
    if (!moduleValid || !ctx.Runner || ctx.Runner->Info(uint32_t(module)).ExePath.empty())
    {
        Message(ctx, TOrvoRunMessage::rmError, "Measure",
                ModuleTable(module).Caption + " was not found (page Modules).");
        return;
    }
    const std::string folder = Folder(ctx);
    if (folder.empty() || !platform::ForceDirectories(folder))
    {
        Message(ctx, TOrvoRunMessage::rmError, "Measure", "Choose the capture folder of OrvoCapture first.");
        return;
    }
    // MeasureComplete empties the job's image list, so the old images are copied now for their
    // extras.
    state.MeasureOldImages = ctx.Job->Images;
    state.MeasureCount = count;
    state.MeasureFiles.clear();
    // The files already in the folder are never taken.
    if (!state.Watch.Start(folder))
        return;
    // Set before the camera program is started, since StartCapture reads it to decide about the
    // watch box. The watch is already running by then, so the first frame cannot slip past it.
    state.Measuring = true;
    state.MeasurePrefix.clear();
    state.MeasureStartTick = Tick(ctx);
    if (!CaptureRunning(ctx))
    {
        std::string sequence;
        bool started = false;
        // A sequence in the user's own parameters is respected and none is written. The prefix is
        // set only along with a sequence written here; otherwise it stays empty, as it does when
        // the camera program is already running.
        if (!HasSequenceArg(CaptureArgList(ctx)) && WriteJobSequence(ctx, state, sequence))
        {
            state.MeasurePrefix = MeasureFilePrefix(ctx.Job->Name);
            started = StartCapture(ctx, state, {"-sequence", sequence});
        }
        else
            started = StartCapture(ctx, state, {});
        if (!started)
        {
            // Takes back the measuring flag and the watch set above.
            StopMeasure(ctx, state, "Measure not started - OrvoCapture did not start");
            return;
        }
    }
    else
        Log(ctx, platform::Format("measure: OrvoCapture is already running - capture %d image(s) there (folder %s)",
                                  {state.MeasureCount, folder}));
    ShowMeasureProgress(ctx, state);
    Log(ctx, platform::Format("measure started: %d image(s) into the job, then %s",
                              {state.MeasureCount, ModuleTable(module).Name}));
    UpdateButtons(ctx);
}

void ShowMeasureProgress(TOrvoCaptureContext& ctx, const TOrvoCaptureState& state)
{
    if (ctx.SetStateLine)
        ctx.SetStateLine(platform::Format("Measure: %d of %d new image(s) in %s",
                                          {int32_t(state.MeasureFiles.size()), state.MeasureCount, Folder(ctx)}));
}

void StopMeasure(TOrvoCaptureContext& ctx, TOrvoCaptureState& state, const std::string& text)
{
    // Ends a measurement early. The job keeps its former images, because only MeasureComplete
    // replaces them. With 2 of 5 files gathered, the line reads "TEXT (2 of 5 images).", TEXT
    // being the reason given.
    state.Measuring = false;
    // A watch that the user ticked goes on after the measurement; one started just for it ends
    // here.
    if (!WatchChecked(ctx))
        state.Watch.Reset();
    const std::string line =
        platform::Format("%s (%d of %d images).", {text, int32_t(state.MeasureFiles.size()), state.MeasureCount});
    if (ctx.SetStateLine)
        ctx.SetStateLine(line);
    Log(ctx, line);
    UpdateButtons(ctx);
}

void MeasureComplete(TOrvoCaptureContext& ctx, TOrvoCaptureState& state)
{
    // Needs an open job, which PollCaptureWatch has checked. The measurement is over before any
    // callback runs, so the window already sees the finished state.
    state.Measuring = false;
    if (!WatchChecked(ctx))
        state.Watch.Reset();
    TOrvoJob& job = *ctx.Job;
    job.Images.clear();
    job.SourceDir.clear();
    // New files take the extras of the old images by position, so settings such as an image's side
    // carry over. With 2 old images and a count of 3, the third image gets no extras. Files beyond
    // the count are left out: of 5 gathered for a count of 4, the last is not used.
    for (int32_t i = 0; i < state.MeasureCount && size_t(i) < state.MeasureFiles.size(); ++i)
    {
        const bool old = size_t(i) < state.MeasureOldImages.size();
        job.AddImage(state.MeasureFiles[size_t(i)],
                     old ? state.MeasureOldImages[size_t(i)].Extras : std::vector<std::string>());
    }
    // The results belonged to the images just replaced.
    job.Results.clear();
    job.State = "captured";
    std::string error;
    job.Save(error); // as every quiet save of the page: the evaluation follows either way
    if (ctx.ShowImages)
        ctx.ShowImages();
    Log(ctx, platform::Format("measure: %d image(s) put into the job, evaluation follows", {state.MeasureCount}));
    UpdateButtons(ctx);
    // Comes last, when the job has been saved and shown with its new images.
    if (ctx.StartEvaluation)
        ctx.StartEvaluation();
}

// ---- the poll ----------------------------------------------------------------------------------

void PollCaptureCamera(TOrvoCaptureContext& ctx, TOrvoCaptureState& state)
{
    SyncCaptureDir(ctx, state);
    const bool running = CaptureRunning(ctx);
    // The window is told only when the answer changes, not at each poll.
    if (running != state.CaptureRunningShown)
    {
        state.CaptureRunningShown = running;
        if (ctx.ShowRunning)
            ctx.ShowRunning(running);
    }
    // The wait gives the camera program time to appear: a measurement started at tick 5000 is not
    // stopped before tick 15001. After that time, the first poll that finds the program gone ends
    // the measurement.
    if (state.Measuring && !running && Tick(ctx) - state.MeasureStartTick > kCaptureAbsentMs)
        StopMeasure(ctx, state, "Measure stopped - OrvoCapture is not running");
}

void PollCaptureWatch(TOrvoCaptureContext& ctx, TOrvoCaptureState& state)
{
    // An active watch alone is not enough: its files are wanted only by a measurement or a ticked
    // box, and they need a job to go into.
    if (!state.Watch.Active || !ctx.Job || !(state.Measuring || WatchChecked(ctx)))
        return;
    std::vector<std::string> files;
    state.Watch.Poll(files);
    if (files.empty())
        return;
    // Without a measurement, new files are appended to the job's images as they arrive, with no
    // extras and no evaluation.
    if (!state.Measuring)
    {
        for (const std::string& file : files)
            ctx.Job->AddImage(file, {});
        std::string error;
        ctx.Job->Save(error);
        Log(ctx, platform::Format("%d new image(s) from the capture folder", {int32_t(files.size())}));
        if (ctx.ShowImages)
            ctx.ShowImages();
        UpdateButtons(ctx);
        return;
    }
    int32_t dropped = 0;
    // Goes from the back so that erasing an entry does not move those still to be tested. The
    // remaining files keep their order, which later pairs them with the old images' extras.
    for (size_t i = files.size(); i-- > 0;)
        if (!IsMeasureFrame(files[i], state.MeasurePrefix))
        {
            files.erase(files.begin() + std::ptrdiff_t(i));
            ++dropped;
        }
    if (dropped > 0)
        Log(ctx, platform::Format("measure: %d other new file(s) in the capture folder ignored", {dropped}));
    if (files.empty())
        return;
    state.MeasureFiles.insert(state.MeasureFiles.end(), files.begin(), files.end());
    Log(ctx, platform::Format("measure: %d of %d image(s)", {int32_t(state.MeasureFiles.size()), state.MeasureCount}));
    ShowMeasureProgress(ctx, state);
    // One poll can bring several files, so the count may be passed and not just met: 3 gathered
    // and 2 more make 5 for a count of 4, which completes the measurement as well.
    if (int32_t(state.MeasureFiles.size()) >= state.MeasureCount)
        MeasureComplete(ctx, state);
}

} // namespace suite
