#include "framework/app/OrvoWindowFrame.h"

#include "framework/app/OrvoJobRunner.h"
#include "platform/gui/Dialogs.h"

#include <QTimer>

namespace framework
{

bool AskSaveChanges(QWidget* window, const std::string& title, const std::string& question,
                    const std::function<bool()>& save)
{
    switch (platform::AskQuestion(window, title, question, false, true))
    {
    case platform::TDialogAnswer::daYes:
        return save();
    case platform::TDialogAnswer::daNo:
        return true;
    default:
        return false;
    }
}

void StartWindowJob(TEarlyCloseRule rule, QWidget* window, QTimer* tick, const TOrvoContract& contract,
                    TOrvoContract& keptContract, std::string& quietMarker, int32_t& exitCode)
{
    StartJob(window, tick, contract, keptContract, quietMarker);
    // A batch job closed before it could finish counts as stopped.
    if (rule == TEarlyCloseRule::ecExitCodeOnly && contract.Batch)
        exitCode = coStopped;
}

void EndJobBeforeFirstTick(TEarlyCloseRule rule, const TOrvoContract& contract, QTimer* tick, bool& started,
                           const std::string& module, const std::string& version, int32_t& exitCode)
{
    if (rule != TEarlyCloseRule::ecResultStopped || !contract.Active || !contract.Batch || started)
        return;
    // The job ends as stopped, never as done.
    started = true;
    tick->stop();
    PrepareJobFolder(contract);
    TJobHooks hooks;
    hooks.StopRequested = [] { return true; };
    exitCode = RunBatchJob(contract, module, version, hooks);
}

} // namespace framework
