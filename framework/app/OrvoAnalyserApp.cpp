/*
 * Takes a program from its raw arguments to its exit code around one window. The arguments are
 * parsed before the application object exists, and the window is made after it; the start mode
 * then selects what the window is told to do. RunAnalyserProgram owns the window and hands
 * StartAnalyserWindow two callbacks, one that reads the contract and one that installs the batch
 * guard for it.
 */
#include "framework/app/OrvoAnalyserApp.h"

#include "framework/app/OrvoStartUp.h"
#include "framework/image/OrvoPictureLimit.h"
#include "framework/runtime/OrvoBatchGuard.h"
#include "framework/views/OrvoFormFit.h"
#include "framework/views/OrvoGuiGuard.h"
#include "platform/gui/Application.h"
#include "platform/gui/TermClose.h"
#include "platform/os/LargeBlocks.h"
#include "platform/os/System.h"

#include <QApplication>

namespace framework
{

TAnalyserStartMode StartAnalyserWindow(TAnalyserWindow& form, const TAnalyserCommandLine& commandLine,
                                       const std::function<TOrvoContract()>& readContract,
                                       const std::function<void(const TOrvoContract&)>& beforeJob,
                                       const TAnalyserStartRules& rules)
{
    QWidget* window = form.MainWidget();
    TOrvoContract contract;
    // The contract is filled only if DecideAnalyserStart calls this lambda; otherwise it stays
    // default-constructed. Only the job case below uses it.
    const TAnalyserStartMode mode = DecideAnalyserStart(
        commandLine,
        [&]
        {
            contract = readContract();
            return contract.Active;
        },
        rules);
    switch (mode)
    {
    case TAnalyserStartMode::smTestSet:
        form.StartTestSet(commandLine.TestSet);
        break;
    case TAnalyserStartMode::smTest:
        form.StartTest(commandLine.Test);
        break;
    case TAnalyserStartMode::smJob:
        // Runs first so that, under RunAnalyserProgram, the batch guard is installed before
        // StartJob can raise anything.
        beforeJob(contract);
        form.StartJob(contract);
        break;
    case TAnalyserStartMode::smOpenFiles:
    case TAnalyserStartMode::smPlain:
        break;
    }
    if (form.StartsMaximized())
        window->showMaximized();
    else
        window->show();
    if (mode == TAnalyserStartMode::smOpenFiles)
        form.OpenFiles(commandLine.Files);
    return mode;
}

int RunAnalyserProgram(int argc, char** argv, const std::string& programName, const TAnalyserWindowFactory& makeWindow,
                       const TAnalyserStartRules& rules)
{
    platform::IgnoreFileSizeSignal();
    platform::KeepFreedHeapMemory();
    // Pictures beyond any camera are refused by the loaders before they cost their planes.
    SetAnalysisPictureLimit(kAnalyserPictureLimit);
    std::vector<std::string> args;
    // Copied before the application object gets argc and argv, because Qt removes the options it
    // recognises from them.
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    const TAnalyserCommandLine commandLine = ParseAnalyserCommandLine(args, rules);

    platform::TGuardedApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(programName));
    // A close request that comes while the window is being made waits in the pipe.
    platform::CloseOnTermSignal(nullptr);
    RouteGuiExceptionsToBatchGuard(app);
    InitFontFit();
    std::unique_ptr<TAnalyserWindow> form = makeWindow();
    QWidget* window = form->MainWidget();
    platform::CloseOnTermSignal(window);

    StartAnalyserWindow(
        *form, commandLine, ParseContractCommandLine,
        [&](const TOrvoContract& contract) { InstallBatchGuard(contract, programName); }, rules);
    // A nonzero loop code wins: 2 is returned as 2 without asking the window, while 0 with an
    // Outcome of 3 returns 3.
    int code = QApplication::exec();
    // A job or a self-test ends with its outcome; a plain session with the loop's code.
    if (code == 0)
        code = form->Outcome();
    // Outcome has been read by now, and widgets must be destroyed before the application object.
    form.reset();
    return code;
}

} // namespace framework
