#pragma once
// The life of an analyser window around its pages, written once for every program: the "save
// changes?" question of its close, and what a close before a batch job's first tick leaves behind.
// (The SIGTERM close is the class library stand-in's TTermCloseProxy, which the camera program
// uses too.) Each program passes its own texts, its save and its rule.

#include "framework/runtime/OrvoContract.h"

#include <cstdint>
#include <functional>
#include <string>

class QTimer;
class QWidget;

namespace framework
{

// The close's question "Save it?" through the dialog service: Yes runs `save` and the close goes on
// only when it answers true (saved); No closes without saving; Cancel keeps the window.
bool AskSaveChanges(QWidget* window, const std::string& title, const std::string& question,
                    const std::function<bool()>& save);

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

} // namespace framework
