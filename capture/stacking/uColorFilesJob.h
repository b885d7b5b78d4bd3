#pragma once
// The worker thread behind the stack-from-files dialog. A listing job describes every file the user
// adds (header, and for deep-sky files the measured stars) so that the dialog can show and filter
// the list without blocking; a stacking job averages dark and flat masters and then stacks the
// listed files as colour, mono or planetary stack. The thread publishes log lines, progress and
// the result into fields the dialog polls under one lock; the dialog can cancel it, and the object
// cancels and waits for its thread when it goes.

#include "capture/pipeline/uCalibration.h"
#include "capture/stacking/uColorStack.h"
#include "capture/stacking/uPlanetStack.h"
#include "platform/os/Threads.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capture
{

enum class TColorJobKind : int32_t
{
    cjScan = 0,
    cjStack = 1
};

enum class TFileStackMode : int32_t
{
    fmColor = 0,
    fmMono = 1,
    fmPlanet = 2
};

class TColorFilesJob
{
public:
    // A listing job: one entry per name with only FileName set; the thread starts at once.
    static std::unique_ptr<TColorFilesJob> CreateListing(const std::vector<std::string>& FileNames, int32_t MinStars,
                                                         TFileStackMode Mode);
    // A colour or mono stacking job; takes over Calibration (may be null); Darks and Flats may be null.
    static std::unique_ptr<TColorFilesJob> Create(const TColorFileInfos& Files, const TStackSettings& StackSettings,
                                                  const TColorBalance& Balance, bool CompleteSequences,
                                                  std::unique_ptr<TCalibration> Calibration,
                                                  const std::vector<std::string>* Darks,
                                                  const std::vector<std::string>* Flats, TFileStackMode Mode);
    static std::unique_ptr<TColorFilesJob> CreatePlanet(const TColorFileInfos& Files, const TPlanetSettings& Settings,
                                                        std::unique_ptr<TCalibration> Calibration,
                                                        const std::vector<std::string>* Darks,
                                                        const std::vector<std::string>* Flats);
    // Cancels the job and waits for its thread to end.
    ~TColorFilesJob();
    TColorFilesJob(const TColorFilesJob&) = delete;
    TColorFilesJob& operator=(const TColorFilesJob&) = delete;

    void Cancel();
    bool IsCancelled() const;
    bool IsFinished();
    int32_t ListedCount();
    TColorJobKind Kind() const { return FKind; }
    // False for an index outside the list.
    bool GetFileInfo(TColorFileInfo& Info, int32_t Index);
    void GetProgress(int32_t& Done, int32_t& Total, std::string& FileName);
    // Appends the lines not yet taken to Dest.
    void TakeLog(std::vector<std::string>& Dest);
    // A deep copy of the stacked picture once the job has ended with success; otherwise false and
    // Dest untouched.
    bool TakeResult(TQVFrame& Dest);
    // The filter text of a mono stack; read once TakeResult has succeeded (the thread has ended).
    const std::string& MonoText() const { return FMonoText; }

private:
    TColorFilesJob() = default;
    // A stacking job with its files, calibration and master lists, not yet started.
    static std::unique_ptr<TColorFilesJob> NewStackJob(const TColorFileInfos& Files,
                                                       std::unique_ptr<TCalibration> Calibration,
                                                       const std::vector<std::string>* Darks,
                                                       const std::vector<std::string>* Flats, TFileStackMode Mode);
    void Start();
    void Execute();
    bool ExecuteListing();
    bool ExecuteStacking();
    bool Progress(int32_t ADone, int32_t ATotal, const std::string& AFile);
    void MoveLog();
    bool AverageMaster(const std::vector<std::string>& Files, const std::string& Name, TQVFrame& Output);
    bool LoadMasters();

    std::mutex FLock;
    TColorJobKind FKind = TColorJobKind::cjScan;
    TColorFileInfos FFiles;
    int32_t FListed = 0;
    int32_t FMinStars = 0;
    TStackSettings FStackSettings;
    TColorBalance FBalance;
    bool FCompleteSequences = false;
    TFileStackMode FMode = TFileStackMode::fmColor;
    TPlanetSettings FPlanetSettings;
    std::string FMonoText;
    std::unique_ptr<TCalibration> FCalibration;
    std::vector<std::string> FDarks;
    std::vector<std::string> FFlats;
    TQVFrame FResult;
    std::vector<std::string> FLog;
    TFilesLog FNewLog; // the job thread's own; moved to FLog at every progress call
    int32_t FDone = 0;
    int32_t FTotal = 0;
    std::string FCurrentFile;
    std::atomic<bool> FCancel{false};
    bool FFinished = false;
    bool FSuccess = false;
    platform::TThread FThread; // last: started once every other member exists
};

namespace ucolorfilesjob
{
extern TResourceString rsdark;
extern TResourceString rsflat;
extern TResourceString rsmasterone;
extern TResourceString rsmasterdifferentsize;
extern TResourceString rsmasteraverage;
extern TResourceString rsinterruptedmasters;
extern TResourceString rsstackfromfiles;
const std::vector<TResourceString*>& Table();
} // namespace ucolorfilesjob

} // namespace capture
