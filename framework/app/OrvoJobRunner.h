#pragma once
// The job runner of every analyser window: the contract's course of a batch job (loading,
// analysing, writing, then done, failed or stopped, with status.ini, result.ini and the stop
// file), the once-a-second look at the stop file and the parent process during a long analysis,
// the outputs of a setup job, and the frame of the GUI self-test. A program fills in hooks: open
// the set, analyse, write the outputs, and its self-test steps.

#include "framework/runtime/OrvoContract.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QTabWidget;
class QTimer;
class QWidget;

namespace framework
{

// Keeps the contract, sets the quiet marker to "--batch" for a batch job, shows the window and
// starts the test timer at 300 ms.
void StartJob(QWidget* window, QTimer* testTimer, const TOrvoContract& contract, TOrvoContract& keptContract,
              std::string& quietMarker);
// Keeps the self-test text as the quiet marker ("--test-set" for an empty text, so that the
// marker still silences the message boxes), shows the window and starts the test timer.
void StartTestSet(QWidget* window, QTimer* testTimer, const std::string& text, std::string& quietMarker);

// The first step of a job: the output folder made, an old result.ini removed, status "loading".
void PrepareJobFolder(const TOrvoContract& contract);

struct TJobHooks
{
    // False (or a raise): the set could not be opened.
    std::function<bool()> OpenSet{};
    // False (or a raise): no result; StopRequested then tells a stop from a failure.
    std::function<bool()> Analyse{};
    // Writes the program's outputs and result.ini; false with the error, or a raise.
    std::function<bool(std::string& error)> WriteOutputs{};
    // The window's own stop: its close was asked for, or the analysis was stopped.
    std::function<bool()> StopRequested{};
    // Why the analysis failed, for result.ini (the window's status line).
    std::function<std::string()> FailureText{};
    // OrvoRonchi reports "analysing" at 10 % before it opens the set, whose images it analyses as
    // it opens them; the other analysers report it at 30 % once the set is open.
    bool AnalysingBeforeOpen = false;
    // Why the set could not be opened when OpenSet answered false (the set reader's text).
    std::function<std::string()> OpenFailureText{};
};

// A batch job after PrepareJobFolder: opens, analyses and writes, looking at the stop file
// between the stages; on anything but done, result.ini says why (Status "failed" or "stopped")
// and status.ini ends "failed" or "stopped". Returns the outcome code.
int32_t RunBatchJob(const TOrvoContract& contract, const std::string& module, const std::string& version,
                    const TJobHooks& hooks);

struct TJobTickHooks
{
    std::string Module, Version; // for result.ini of a batch job
    TJobHooks Batch{};
    // A batch job has ended with this outcome: the window keeps it and closes.
    std::function<void(int32_t outcome)> BatchEnded{};
    // A setup job: the page where the user completes the parameters of the test.
    std::function<void()> ShowSetupPage{};
    std::function<void(const std::string& status)> SetStatus{};
    // The controller of an interactive job has ended: the window closes.
    std::function<void()> ParentGone{};
};

// One tick of the test timer during a job. The first tick runs a batch job to its end (the hooks'
// OpenSet opens the contract's job file), or opens an interactive job's set (setLoaded says
// whether it opened), shows a setup job's page, writes status "open" and then watches the parent
// process every 2 s; later ticks call ParentGone once that process has ended.
void RunJobTick(const TOrvoContract& contract, QTimer* testTimer, bool& started, bool& setLoaded,
                const TJobTickHooks& hooks);

// Status "writing", then write; status "done", or "failed" with the error (a raise is caught).
bool WriteJobOutputs(const std::string& outDir, const std::function<bool(std::string& error)>& write,
                     std::string& error);

// After a successful analysis of a setup job with an output folder: WriteJobOutputs; when that
// fails, the status reads "Outputs for OrvoAnalyser not written: " + its error. Does nothing for
// other runs. True when nothing was to be written or the outputs were written.
bool WriteSetupOutputs(const TOrvoContract& contract, const std::function<bool(std::string& error)>& write,
                       const std::function<void(const std::string& status)>& setStatus);

// The controller's stop during a batch job's analysis: the stop file or the end of the parent
// process, looked at no more than once a second.
class TContractStopWatch
{
public:
    bool StopDue(const TOrvoContract& contract);
    // Whether a stop that was due came from the end of the parent process (not from the file).
    bool ParentEnded() const { return parentEnded_; }

private:
    uint64_t lastCheck_ = 0;
    bool parentEnded_ = false;
};

// Shows `page` of `pages`, lets the window settle, renders the whole window and saves the picture
// as PNG under fileName (a durable write). Raises platform::EInOutError when it cannot be saved.
void SavePageScreenshot(QWidget* window, QTabWidget* pages, QWidget* page, const std::string& fileName);

// The printer name of the self-test that prints into the PDF file through the protocol's print
// layout itself, whatever printer queues the machine has.
inline constexpr const char* SelfTestPdfPrinterName = "Orvo PDF";

// The self-test text "SET;FOLDER;PRINTER", split at ";" without quote handling, each item trimmed.
struct TTestSetText
{
    std::string SetFile;
    std::string OutDir; // with a trailing delimiter; a new per-user folder when none was given
    std::string PrinterName;
};
// tempPrefix names the unique folder made for a text without a folder (e.g. "orvoif-test-").
// Raises platform::EInOutError when that folder cannot be made.
TTestSetText SplitTestSetText(const std::string& text, const std::string& tempPrefix);

struct TSelfTestHooks
{
    // Where a self-test that has no folder for its log says why.
    std::function<void(const std::string& status)> SetStatus{};
    // The program's steps; outcome starts at coDone and keeps what a step set before a raise.
    std::function<void(const TTestSetText& test, std::vector<std::string>& log, int32_t& outcome)> Run{};
    // The last lines of the log (the window's state at the end).
    std::function<void(std::vector<std::string>& log)> Finish{};
};

// The frame of the GUI self-test: splits the quiet marker's text, makes the output folder (none:
// coSetNotOpened), runs the steps (a raise is logged and fails the test as coAnalysisFailed unless
// a step had set another outcome), then writes the log as statusFile in the folder (CR LF).
int32_t RunSelfTestFrame(const std::string& quietMarker, const std::string& tempPrefix, const std::string& statusFile,
                         const TSelfTestHooks& hooks);

} // namespace framework
