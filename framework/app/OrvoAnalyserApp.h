#pragma once
// The program block every analyser shares: reads the command line, creates the guarded
// application (SIGTERM closes the main window, a batch run's exceptions go to the batch guard,
// fonts fitted), makes the program's window, starts the self-test, the job or the files asked for,
// runs the message loop and ends with the program's outcome.

#include "framework/app/OrvoStartUp.h"
#include "framework/runtime/OrvoContract.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace framework
{

// What the start routine needs of a program's main window.
class TAnalyserWindow
{
public:
    virtual ~TAnalyserWindow() = default;
    virtual QWidget* MainWidget() = 0;
    // The GUI self-test of the "--test-set=" text.
    virtual void StartTestSet(const std::string& text) = 0;
    // The program's second self-test (TAnalyserStartRules::TestSwitch); none by default.
    virtual void StartTest(const std::string&) {}
    // A job of the suite controller.
    virtual void StartJob(const TOrvoContract& contract) = 0;
    // Called once the window is shown.
    virtual void OpenFiles(const std::vector<std::string>& files) = 0;
    virtual bool StartsMaximized() const = 0;
    // The code a job or a self-test ends the program with; 0 for a plain session.
    virtual int32_t Outcome() const = 0;
};

using TAnalyserWindowFactory = std::function<std::unique_ptr<TAnalyserWindow>()>;

// Hands the window what the command line asks for (the self-test, the job or the files) and
// shows it; readContract reads the controller's contract, beforeJob runs before a job starts.
TAnalyserStartMode StartAnalyserWindow(TAnalyserWindow& form, const TAnalyserCommandLine& commandLine,
                                       const std::function<TOrvoContract()>& readContract,
                                       const std::function<void(const TOrvoContract&)>& beforeJob,
                                       const TAnalyserStartRules& rules = {});

// programName is the application's name and the batch guard's module name; rules are the
// program's own where its start-up differs from the defaults.
int RunAnalyserProgram(int argc, char** argv, const std::string& programName, const TAnalyserWindowFactory& makeWindow,
                       const TAnalyserStartRules& rules = {});

} // namespace framework
