#pragma once
// The life of an analyser window around its pages, written once for every program: the control
// frame (toolbar with logo and buttons, pages, timers, picture menu), the "save changes?" question
// of its close, and what a close before a batch job's first tick leaves behind.
// (The SIGTERM close is the class library stand-in's TTermCloseProxy, which the camera program
// uses too.) Each program passes its own texts, its save and its rule.

#include "framework/app/OrvoJobRunner.h"
#include "framework/runtime/OrvoContract.h"
#include "framework/views/OrvoZoom.h"

#include <QRect>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QMainWindow;
class QPushButton;
class QTabWidget;
class QTimer;
class QWidget;

namespace platform
{
class TImage;
}

namespace framework
{

// The window's control frame in design pixels: the client area with the toolbar along the top, the
// status panel along the bottom and the pages filling the rest.
struct TControlFrameSize
{
    int32_t Width = 1200, Height = 721, ToolbarHeight = 36, StatusHeight = 24;
};
struct TControlFrame
{
    QWidget* Client = nullptr;
    QWidget* Toolbar = nullptr;
    QWidget* Status = nullptr;
    QTabWidget* Pages = nullptr;
};
// Makes the frame in the window's order (toolbar, its controls, status panel, its controls, then
// the pages named pagesName), so that the focus order stays the window's own; the window adds the
// pages and arranges the client.
TControlFrame MakeControlFrame(QMainWindow* window, const char* pagesName, TControlFrameSize size,
                               const std::function<void(QWidget* toolbar)>& fillToolbar,
                               const std::function<void(QWidget* status)>& fillStatus);

// Help - User guide: opens the program's PDF guide with the system's opener, or says through the
// dialog service that it is missing ("User guide not found:" + lineBreak + path) or that no
// program opens PDF files.
void OpenUserGuide(QWidget* window, const std::string& programName, const std::string& lineBreak = "\r\n");
// What the error box says when no program opens the guide: where the file is, for the user to open
// it with a viewer of their own.
std::string UserGuideNotOpenedText(const std::string& path, const std::string& lineBreak);

// The toolbar's logo at `bounds`: the program's icon drawn to fit, "About PROGRAM" as its hint.
platform::TImage* MakeFrameLogo(QWidget* toolbar, const std::string& programName, QRect bounds);

// The toolbar's buttons, left to right from x with a gap of 4, each `height` high at `top`.
class TToolRow
{
public:
    TToolRow(QWidget* toolbar, int32_t x, int32_t top, int32_t height);
    QPushButton* Add(const char* name, const char* caption, int32_t width);
    // The button the window is for (Analyze), with a bold caption.
    QPushButton* AddBold(const char* name, const char* caption, int32_t width);

private:
    QWidget* toolbar_;
    int32_t x_, top_, height_;
};

// A page of the window's pages, under its object name.
QWidget* AddFramePage(QTabWidget* pages, const char* name, const char* caption);

// A timer of the window under its object name, not started; onTimeout, if given, runs at each tick.
QTimer* MakeFrameTimer(QObject* owner, const char* name, int32_t interval, std::function<void()> onTimeout = {});

// The window's handlers of its picture menu.
struct TPictureMenuHandlers
{
    std::function<void(platform::TPopupMenu* sender)> Popup{};
    std::function<void()> Fit{}, SaveView{}, SaveFull{};
};
// The picture menu (MakePictureMenu) with the window's handlers connected.
TPictureMenu MakeFramePictureMenu(QWidget* owner, const TPictureMenuHandlers& handlers,
                                  const TPictureMenuNames& names = {});

// The close's question "Save it?" through the dialog service: Yes runs `save` and the close goes on
// only when it answers true (saved); No closes without saving; Cancel keeps the window.
bool AskSaveChanges(QWidget* window, const std::string& title, const std::string& question,
                    const std::function<bool()>& save);

// A setup job's close, after the window tried to save its set into the job file: it closes when
// the set was saved or nobody can answer (the controller has ended, the run is unattended);
// otherwise the warning "Close anyway (the changes are lost)?" decides, No by default.
bool CloseWithJobSet(QWidget* window, bool saved, bool nobodyAnswers);

// What a close of the window before the batch job's first tick leaves behind. The programs differ:
enum class TEarlyCloseRule
{
    // exit code 4 (stopped) set at the job's start; no status.ini or result.ini is written
    ecExitCodeOnly,
    // the job runs its course as stopped: the output folder made, status.ini and result.ini say
    // "stopped", exit code 4
    ecResultStopped
};

// A batch job's start under the rule: the contract kept, the window shown and its tick started
// (StartJob); under ecExitCodeOnly the exit code reads stopped until the job ends otherwise.
void StartWindowJob(TEarlyCloseRule rule, QWidget* window, QTimer* tick, const TOrvoContract& contract,
                    TOrvoContract& keptContract, std::string& quietMarker, int32_t& exitCode);

// The window's close, once its close query has agreed: under ecResultStopped, a batch job whose
// first tick has not come is marked started, its tick stopped, and it ends as stopped (module and
// version go into result.ini). Does nothing under ecExitCodeOnly, outside a batch job or after the
// first tick.
void EndJobBeforeFirstTick(TEarlyCloseRule rule, const TOrvoContract& contract, QTimer* tick, bool& started,
                           const std::string& module, const std::string& version, int32_t& exitCode);

// result.ini of a job the window has analysed, before the window adds its figures: module and
// version, Status "ok", the job's set and the two files every analyser writes into the output
// folder ("wavefront.wft", "protocol.txt").
TOrvoContractResult AnalysedJobResult(const std::string& module, const std::string& version,
                                      const std::string& jobFile);

// A window's GUI self-test: the frame's texts and the window's steps (they set the window's exit
// code where they fail) and the lines of its state at the end.
struct TWindowSelfTest
{
    std::string QuietMarker, TempPrefix, StatusFile;
    std::function<void(const std::string& status)> SetStatus{};
    std::function<void(const TTestSetText& test, std::vector<std::string>& log)> Steps{};
    std::function<void(std::vector<std::string>& log)> Finish{};
};
// The self-test's last lines: the window's status text, then "buttons: NAME True, NAME False, ..."
// with each named button's enabled state.
void LogWindowState(std::vector<std::string>& log, const std::string& status,
                    const std::vector<std::pair<std::string, const QWidget*>>& buttons);
// Stops the window's tick, runs the self-test frame (RunSelfTestFrame) with the window's exit code
// as the outcome the steps keep, keeps the frame's outcome as the exit code, marks the window
// unchanged and closes it.
void RunWindowSelfTest(QWidget* window, QTimer* tick, const TWindowSelfTest& test, int32_t& exitCode, bool& modified);

// The window's ends of a job as the Foucault and Shack-Hartmann windows take them: a batch job's
// end keeps its outcome as the exit code, marks the set unchanged and closes the window; the end
// of an interactive job's controller marks the parent gone, stops the tick and closes the window.
void SetWindowJobEnds(TJobTickHooks& hooks, QWidget* window, QTimer* tick, int32_t& exitCode, bool& modified,
                      bool& parentGone);

} // namespace framework
