#pragma once
// The job page and the camera program share one capture folder: the camera program saves its
// frames there, the page watches the folder (and its subfolders) for new complete image files.
// This unit keeps the page's folder in step with the camera program's settings file
// (OrvoCapture.cfg, of which only [Capture] Folder is read and written), tells whether the camera
// program runs (the runner's slot, or another instance named in its instance.pid), starts it,
// adds new frames of the folder to the job, and runs a camera measurement: the camera program
// captures a number of frames into the folder, which then replace the job's images (taking over
// their extras by position) and are evaluated at once.
//
// Plain functions over one capture-state record and a context with the page's hooks; the page
// calls them from its GUI thread, the poll every 500 ms. The camera program is a separate process
// whose only links to the controller are its command line, its settings file, its instance file
// and the frames it writes. Time is the context's millisecond tick.

#include "suite/controller/OrvoJobRuns.h"
#include "suite/controller/OrvoRunner.h"
#include "suite/controller/OrvoSettings.h"
#include "suite/controller/OrvoWatch.h"
#include "suite/job/OrvoJob.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace suite
{

struct TOrvoCaptureState
{
    TOrvoFolderWatch Watch;
    bool Measuring = false; // a measurement waits for its frames
    int32_t MeasureCount = 4;
    std::vector<std::string> MeasureFiles; // in the order found
    TOrvoJobImages MeasureOldImages;
    std::string MeasurePrefix; // '' = any frame
    uint64_t MeasureStartTick = 0;
    std::string CaptureCfgStamp;
    bool CaptureRunningShown = false;
};

struct TOrvoCaptureContext
{
    TOrvoJob* Job = nullptr;
    TOrvoRunner* Runner = nullptr;
    TOrvoSettings* Settings = nullptr;
    std::function<void(const std::string& text)> Log{};
    std::function<void(TOrvoRunMessage kind, const std::string& title, const std::string& text)> Message{};
    std::function<void(const std::string& text)> SetStateLine{};
    std::function<uint64_t()> TickMs{};
    // The page's controls: the folder and parameter texts as typed; the folder shown without
    // its change handler running; the "Add new images" box set with (handler) or without its
    // handler; the running state shown (folder read-only, "..." disabled).
    std::function<std::string()> FolderText{};
    std::function<std::string()> ArgsText{};
    std::function<void(const std::string& folder)> ShowFolder{};
    std::function<bool()> WatchChecked{};
    std::function<void(bool checked, bool runHandler)> SetWatchBox{};
    std::function<void(bool running)> ShowRunning{};
    // Image list and buttons redrawn; the buttons alone; the evaluation after a measurement (as
    // "Evaluate (batch)").
    std::function<void()> ShowImages{};
    std::function<void()> UpdateButtons{};
    std::function<void()> StartEvaluation{};
    // The camera program's instance file and settings file; '' = their usual places.
    std::string InstanceFile;
    std::string CfgFile;
};

// ProgramConfigFile("OrvoCapture") when it exists, else the sibling folder's OrvoCapture.cfg when
// that exists, else ''.
std::string CaptureCfgPath();
// [Capture] Folder ('' when missing) and whether [Capture] exists; '' and false without a file or
// when it cannot be read.
void ReadCaptureFolder(const std::string& cfgPath, std::string& folder, bool& hasSection);

// The settings file the context names, or CaptureCfgPath.
std::string ContextCfgPath(const TOrvoCaptureContext& ctx);
// The page's folder at start: the camera program's, else the controller's setting; the stamp of
// the settings file remembered.
std::string InitialCaptureFolder(const TOrvoCaptureContext& ctx, TOrvoCaptureState& state);

bool CaptureRunning(TOrvoCaptureContext& ctx);
void SetCaptureDir(TOrvoCaptureContext& ctx, TOrvoCaptureState& state, const std::string& folder);
// The first step of every poll: the folder of the camera program's settings file taken over when
// the file changed (and not while it changes).
void SyncCaptureDir(TOrvoCaptureContext& ctx, TOrvoCaptureState& state);
// The page's folder written into the camera program's settings file (refused while it runs).
void PushCaptureDir(TOrvoCaptureContext& ctx, TOrvoCaptureState& state);
bool StartWatch(TOrvoCaptureContext& ctx, TOrvoCaptureState& state);
// An edit of the folder (`folderEdit`) or of the parameters.
void CaptureFieldChange(TOrvoCaptureContext& ctx, TOrvoCaptureState& state, bool folderEdit);
// "Add new images" checked or unchecked by the user.
void WatchChange(TOrvoCaptureContext& ctx, TOrvoCaptureState& state, bool checked);
std::vector<std::string> CaptureArgList(const TOrvoCaptureContext& ctx);
bool StartCapture(TOrvoCaptureContext& ctx, TOrvoCaptureState& state, const std::vector<std::string>& extra);
bool WriteJobSequence(TOrvoCaptureContext& ctx, const TOrvoCaptureState& state, std::string& path);

// "Measure" while no measurement waits and no batch runs: the checks, the watch, the sequence
// and the camera program's start. `count` is the number of frames asked for.
void StartMeasure(TOrvoCaptureContext& ctx, TOrvoCaptureState& state, bool moduleValid, TOrvoModuleId module,
                  int32_t count);
void ShowMeasureProgress(TOrvoCaptureContext& ctx, const TOrvoCaptureState& state);
void StopMeasure(TOrvoCaptureContext& ctx, TOrvoCaptureState& state, const std::string& text);
void MeasureComplete(TOrvoCaptureContext& ctx, TOrvoCaptureState& state);

// The camera steps of the poll (before the module run's step) and the watch step (after it).
void PollCaptureCamera(TOrvoCaptureContext& ctx, TOrvoCaptureState& state);
void PollCaptureWatch(TOrvoCaptureContext& ctx, TOrvoCaptureState& state);

} // namespace suite
