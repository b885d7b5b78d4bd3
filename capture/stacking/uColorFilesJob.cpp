/*
 * Runs one worker thread per job, either to describe a list of files or to average dark and flat
 * masters and stack the files. The static creators fill the object completely before Start, so the
 * worker can read its settings without the lock. While it runs, the worker gathers log lines in
 * FNewLog; Progress moves them to FLog under FLock, publishes the counters and answers whether to
 * go on, so a cancel takes effect at the next Progress call. Execute sets FFinished under the same
 * lock at the very end, and TakeResult touches FResult after that point only.
 */
#include "capture/stacking/uColorFilesJob.h"

#include "capture/devices/uFitsReader.h"
#include "capture/stacking/uPlanetFiles.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace capture
{

namespace ucolorfilesjob
{
TResourceString rsdark{"ucolorfilesjob.rsdark", "Dark"};
TResourceString rsflat{"ucolorfilesjob.rsflat", "Flat"};
// Arguments in order: master name, file name, width, height.
TResourceString rsmasterone{"ucolorfilesjob.rsmasterone", "%s: %s (%d × %d)"};
TResourceString rsmasterdifferentsize{"ucolorfilesjob.rsmasterdifferentsize",
                                      "%s: %s has a different size (%d × %d), skipped"};
// The %d before the size is the number of frames that really went into the average, without those
// skipped for their size.
TResourceString rsmasteraverage{"ucolorfilesjob.rsmasteraverage", "%s: average of %d frames (%d × %d)"};
TResourceString rsinterruptedmasters{"ucolorfilesjob.rsinterruptedmasters", "Interrupted while loading dark / flat."};
TResourceString rsstackfromfiles{"ucolorfilesjob.rsstackfromfiles", "Stack from files: "};

// The list is built on the first call and holds addresses of the entries above. A new text also
// needs its address here, or users of the table will not see it.
const std::vector<TResourceString*>& Table()
{
    static const std::vector<TResourceString*> table = {
        &rsdark,          &rsflat, &rsmasterone, &rsmasterdifferentsize, &rsmasteraverage, &rsinterruptedmasters,
        &rsstackfromfiles};
    return table;
}
} // namespace ucolorfilesjob

using namespace ucolorfilesjob;

namespace
{

constexpr size_t kJobStackSize = 4194304;

// A copy whose character buffers belong to the copy alone (std::string never shares them, but
// the hand-over across threads must not depend on that).
std::string Unshared(const std::string& text)
{
    return std::string(text.data(), text.size());
}

// The plain assignment carries over the remaining fields; the five texts are then rebuilt through
// Unshared. A further text field in TColorFileInfo would need its own line here to get the same
// treatment.
TColorFileInfo UnsharedInfo(const TColorFileInfo& source)
{
    TColorFileInfo copy = source;
    copy.FileName = Unshared(source.FileName);
    copy.Filter = Unshared(source.Filter);
    copy.DateObs = Unshared(source.DateObs);
    copy.Note = Unshared(source.Note);
    copy.Description = Unshared(source.Description);
    return copy;
}

// Splits at CR or LF and drops empty pieces, so a CR LF pair does not give a blank line. For
// "a\r\nb" the ends are 1, 2 and 4: "a" is added, the empty piece at 2 is dropped, "b" is added,
// and start becomes 5, past the size of 4.
void AppendLines(TFilesLog& Log, const std::string& text)
{
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            Log.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

std::unique_ptr<TColorFilesJob> TColorFilesJob::CreateListing(const std::vector<std::string>& FileNames,
                                                              int32_t MinStars, TFileStackMode Mode)
{
    std::unique_ptr<TColorFilesJob> job(new TColorFilesJob());
    job->FKind = TColorJobKind::cjScan;
    job->FMinStars = MinStars;
    job->FMode = Mode;
    for (const auto& name : FileNames)
    {
        TColorFileInfo info;
        info.FileName = name;
        job->FFiles.push_back(std::move(info));
    }
    // Set before the thread starts, so a GetProgress call made before the first file already shows
    // the full count.
    job->FTotal = int32_t(job->FFiles.size());
    job->Start();
    return job;
}

// The settings are stored between NewStackJob and Start, because the worker reads them without the
// lock as soon as it runs.
std::unique_ptr<TColorFilesJob> TColorFilesJob::Create(const TColorFileInfos& Files,
                                                       const TStackSettings& StackSettings,
                                                       const TColorBalance& Balance, bool CompleteSequences,
                                                       std::unique_ptr<TCalibration> Calibration,
                                                       const std::vector<std::string>* Darks,
                                                       const std::vector<std::string>* Flats, TFileStackMode Mode)
{
    auto job = NewStackJob(Files, std::move(Calibration), Darks, Flats, Mode);
    job->FStackSettings = StackSettings;
    job->FBalance = Balance;
    job->FCompleteSequences = CompleteSequences;
    job->Start();
    return job;
}

// The mode is fixed to fmPlanet here, which is what leads ExecuteStacking to FPlanetSettings
// instead of FStackSettings.
std::unique_ptr<TColorFilesJob> TColorFilesJob::CreatePlanet(const TColorFileInfos& Files,
                                                             const TPlanetSettings& Settings,
                                                             std::unique_ptr<TCalibration> Calibration,
                                                             const std::vector<std::string>* Darks,
                                                             const std::vector<std::string>* Flats)
{
    auto job = NewStackJob(Files, std::move(Calibration), Darks, Flats, TFileStackMode::fmPlanet);
    job->FPlanetSettings = Settings;
    job->Start();
    return job;
}

// Copies the file and master lists, so the caller's vectors may go once the job exists. A null
// Darks or Flats leaves the member list empty, which LoadMasters takes as nothing to load.
std::unique_ptr<TColorFilesJob> TColorFilesJob::NewStackJob(const TColorFileInfos& Files,
                                                            std::unique_ptr<TCalibration> Calibration,
                                                            const std::vector<std::string>* Darks,
                                                            const std::vector<std::string>* Flats, TFileStackMode Mode)
{
    std::unique_ptr<TColorFilesJob> job(new TColorFilesJob());
    job->FKind = TColorJobKind::cjStack;
    job->FFiles = Files;
    job->FCalibration = std::move(Calibration);
    if (Darks)
        job->FDarks = *Darks;
    if (Flats)
        job->FFlats = *Flats;
    job->FMode = Mode;
    job->FTotal = int32_t(Files.size());
    return job;
}

void TColorFilesJob::Start()
{
    // The lambda uses this object until Execute returns, which is why the destructor has to join
    // the thread.
    FThread = platform::StartThread([this] { Execute(); }, kJobStackSize);
}

TColorFilesJob::~TColorFilesJob()
{
    // Cancelling before the join ends the wait at the worker's next Progress call; without it the
    // destructor would wait for the whole run.
    FCancel = true;
    FThread.Join();
}

void TColorFilesJob::Cancel()
{
    FCancel = true;
}

bool TColorFilesJob::IsCancelled() const
{
    return FCancel;
}

bool TColorFilesJob::IsFinished()
{
    // FFinished is a plain bool and needs the lock, unlike the atomic FCancel.
    std::lock_guard lock(FLock);
    return FFinished;
}

int32_t TColorFilesJob::ListedCount()
{
    std::lock_guard lock(FLock);
    // Entries 0 to FListed - 1 are fully described; the rest still hold just their names.
    return FListed;
}

bool TColorFilesJob::GetFileInfo(TColorFileInfo& Info, int32_t Index)
{
    std::lock_guard lock(FLock);
    if (Index < 0 || size_t(Index) >= FFiles.size())
        return false;
    // Copied under the lock because ExecuteListing replaces entries while the dialog reads them.
    // An entry not reached yet comes back with its file name alone.
    Info = UnsharedInfo(FFiles[size_t(Index)]);
    return true;
}

void TColorFilesJob::GetProgress(int32_t& Done, int32_t& Total, std::string& FileName)
{
    std::lock_guard lock(FLock);
    Done = FDone;
    Total = FTotal;
    FileName = Unshared(FCurrentFile);
}

void TColorFilesJob::TakeLog(std::vector<std::string>& Dest)
{
    std::lock_guard lock(FLock);
    for (const auto& line : FLog)
        Dest.push_back(Unshared(line));
    // Cleared under the same lock as the copying, so a line is handed out once and none that
    // arrives in between is lost.
    FLog.clear();
}

bool TColorFilesJob::TakeResult(TQVFrame& Dest)
{
    std::lock_guard lock(FLock);
    // The worker writes FResult without holding the lock, so it may be read only after FFinished
    // is seen here. The result is copied and stays in place, so a later call delivers it again.
    if (!FFinished || !FSuccess || FResult.Width < 1)
        return false;
    Dest.Assign(FResult);
    return true;
}

// Runs on the worker thread. FNewLog belongs to that thread, so the test for emptiness needs no
// lock.
void TColorFilesJob::MoveLog()
{
    if (FNewLog.empty())
        return;
    std::lock_guard lock(FLock);
    for (auto& line : FNewLog)
        FLog.push_back(std::move(line));
    FNewLog.clear();
}

bool TColorFilesJob::Progress(int32_t ADone, int32_t ATotal, const std::string& AFile)
{
    // Has to come before the lock below: MoveLog takes FLock itself, and std::mutex cannot be
    // locked twice by one thread.
    MoveLog();
    std::lock_guard lock(FLock);
    FDone = ADone;
    FTotal = ATotal;
    FCurrentFile = Unshared(AFile);
    return !FCancel;
}

// One file is used as it is; several are averaged sample by sample in the size of the first. Two
// samples of 100 and 101 sum to 201, average 100.5 and are stored as 100. The float sums stay
// exact up to 16,777,216, which covers 256 frames of full-scale samples (256 x 65535 =
// 16,776,960).
bool TColorFilesJob::AverageMaster(const std::vector<std::string>& Files, const std::string& Name, TQVFrame& Output)
{
    if (Files.size() == 1)
    {
        if (!Progress(0, 1, Files[0]))
            return false;
        LoadImageFrame(Files[0], Output);
        FNewLog.push_back(platform::Format(rsmasterone.Text,
                                           {Name, platform::ExtractFileName(Files[0]), Output.Width, Output.Height}));
        return true;
    }
    const int32_t count = int32_t(Files.size());
    std::vector<float> sum;
    int32_t added = 0;
    TQVFrame work;
    for (int32_t k = 0; k < count; ++k)
    {
        const std::string& file = Files[size_t(k)];
        if (!Progress(k, count, file))
            return false;
        LoadImageFrame(file, work);
        // The first frame sets size, planes and header data for the average, then falls through to
        // the adding loop like the others.
        if (added == 0)
        {
            Output.SetSize(work.Width, work.Height, work.Planes);
            Output.AssignInfo(work);
            sum.assign(work.SampleCount(), 0.0f);
        }
        else if (work.Width != Output.Width || work.Height != Output.Height || work.Planes != Output.Planes)
        {
            FNewLog.push_back(platform::Format(rsmasterdifferentsize.Text,
                                               {Name, platform::ExtractFileName(file), work.Width, work.Height}));
            continue;
        }
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += float(work.Pixels[i]);
        ++added;
    }
    // Reached with nothing added only for an empty list, since the first frame loaded is counted
    // in any case.
    if (added == 0)
        return false;
    // nearbyint rounds halves to even under the default rounding mode.
    for (size_t i = 0; i < sum.size(); ++i)
        Output.Pixels[i] = uint16_t(std::clamp(std::nearbyint(sum[i] / float(added)), 0.0f, 65535.0f));
    FNewLog.push_back(platform::Format(rsmasteraverage.Text, {Name, added, Output.Width, Output.Height}));
    return true;
}

// Returns false when the user stopped the job, true when there is nothing to load. A calibration
// is created if the caller gave none, so masters can be used without one.
bool TColorFilesJob::LoadMasters()
{
    if (FDarks.empty() && FFlats.empty())
        return true;
    if (!FCalibration)
        FCalibration = std::make_unique<TCalibration>();
    // A master that fails is left out, unless the failure was the user's stop.
    const auto load = [this](const std::vector<std::string>& files, const std::string& name, bool dark)
    {
        if (files.empty())
            return true;
        TQVFrame master;
        if (!AverageMaster(files, name, master))
            return !IsCancelled();
        // The first file's name stands for the whole average in the calibration's texts.
        const std::string shown = platform::ExtractFileName(files[0]);
        if (dark)
        {
            FCalibration->SetDark(&master, shown);
            FCalibration->SetUseDark(true);
        }
        else
        {
            FCalibration->SetFlat(&master, shown);
            FCalibration->SetUseFlat(true);
        }
        return true;
    };
    // Darks come first; an interruption there skips the flats through the short-circuit.
    return load(FDarks, rsdark.Text, true) && load(FFlats, rsflat.Text, false);
}

bool TColorFilesJob::ExecuteListing()
{
    const int32_t count = int32_t(FFiles.size());
    for (int32_t i = 0; i < count; ++i)
    {
        const std::string name = FFiles[size_t(i)].FileName;
        if (!Progress(i, count, name))
            return false;
        // Filled outside the lock, because reading and measuring a file may take long and the
        // dialog polls under that lock.
        TColorFileInfo info;
        try
        {
            if (FMode == TFileStackMode::fmPlanet)
                InspectMediaFile(info, name);
            else
                ReadColorFileInfo(info, name, true, FMinStars, FMode == TFileStackMode::fmMono);
        }
        catch (const std::exception& e)
        {
            // An unreadable file is that file's verdict, not the end of the list: the files after
            // it still get their descriptions.
            FNewLog.push_back(rsstackfromfiles.Text + e.what());
            // Starts afresh, since the failed reading may have filled some of the fields already.
            info = TColorFileInfo{};
            info.FileName = name;
            info.Usable = false;
            info.Note = e.what();
        }
        // The entry and the count change under one lock, so ListedCount cannot cover an entry that
        // is not yet stored.
        std::lock_guard lock(FLock);
        FFiles[size_t(i)] = std::move(info);
        FListed = i + 1;
    }
    return true;
}

bool TColorFilesJob::ExecuteStacking()
{
    if (!LoadMasters())
    {
        FNewLog.push_back(rsinterruptedmasters.Text);
        return false;
    }
    // Hands Progress to the stacking routines: their per-file call publishes the log and position,
    // and a false answer makes them stop.
    const TColorFilesProgress progress = [this](int32_t done, int32_t total, const std::string& file)
    { return Progress(done, total, file); };
    bool ok = false;
    switch (FMode)
    {
    case TFileStackMode::fmPlanet:
        ok = PlanetStackFromFiles(FFiles, FPlanetSettings, FResult, FNewLog, progress, FCalibration.get());
        break;
    case TFileStackMode::fmMono:
        FMonoText.clear();
        ok = StackMonoFiles(FFiles, FStackSettings, FResult, FNewLog, FMonoText, progress, FCalibration.get());
        break;
    case TFileStackMode::fmColor:
        ok = StackColorFiles(FFiles, FStackSettings, FBalance, FCompleteSequences, FResult, FNewLog, progress,
                             FCalibration.get());
        break;
    }
    // The calibration's status is logged after the run, whether the stacking succeeded or not.
    if (FCalibration)
        AppendLines(FNewLog, FCalibration->StatusText());
    return ok;
}

void TColorFilesJob::Execute()
{
    bool ok = false;
    // An exception ends as a log line and a failed job, so FFinished is still set and a polling
    // dialog does not wait forever.
    try
    {
        ok = FKind == TColorJobKind::cjScan ? ExecuteListing() : ExecuteStacking();
    }
    catch (const std::exception& e)
    {
        FNewLog.push_back(rsstackfromfiles.Text + e.what());
        ok = false;
    }
    // Published before FFinished is set, so whoever sees the job finished also finds its last
    // lines in TakeLog.
    MoveLog();
    std::lock_guard lock(FLock);
    FSuccess = ok;
    // Also set after a cancel or failure; success is told by FSuccess, not by the counters.
    FDone = FTotal;
    FCurrentFile.clear();
    FFinished = true;
}

} // namespace capture
