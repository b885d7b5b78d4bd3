#include "interferogram/app/IFApplication.h"

#include "framework/runtime/OrvoBatchGuard.h"
#include "framework/runtime/OrvoContract.h"
#include "framework/views/OrvoFormFit.h"
#include "framework/views/OrvoGuiGuard.h"
#include "interferogram/app/IFMainFormUnit.h"
#include "interferogram/app/IFStartUp.h"
#include "platform/gui/Application.h"
#include "platform/gui/TermClose.h"

#include <memory>

namespace interferogram
{

int RunOrvoIF(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    const TIFCommandLine commandLine = ParseIFCommandLine(args);

    platform::TGuardedApplication app(argc, argv);
    QApplication::setApplicationName("OrvoIF");
    // A close request that comes while the window is being made waits in the pipe.
    platform::CloseOnTermSignal(nullptr);
    framework::RouteGuiExceptionsToBatchGuard(app);
    framework::InitFontFit();
    auto form = std::make_unique<TIFMainForm>();
    platform::CloseOnTermSignal(form.get());

    framework::TOrvoContract contract;
    const TIFStartMode mode = DecideIFStart(commandLine,
                                            [&]
                                            {
                                                contract = framework::ParseContractCommandLine();
                                                return contract.Active;
                                            });
    switch (mode)
    {
    case TIFStartMode::smTestSet:
        form->StartTestSet(commandLine.TestSet);
        break;
    case TIFStartMode::smJob:
        framework::InstallBatchGuard(contract, "OrvoIF");
        form->StartJob(contract);
        break;
    case TIFStartMode::smOpenFiles:
    case TIFStartMode::smPlain:
        break;
    }
    if (form->StartMaximized)
        form->showMaximized();
    else
        form->show();
    if (mode == TIFStartMode::smOpenFiles)
        form->OpenFiles(commandLine.Files);
    int code = QApplication::exec();
    // A job or a self-test ends with its outcome; a plain session with the loop's code.
    if (code == 0)
        code = form->ExitCode;
    form.reset();
    return code;
}

} // namespace interferogram
