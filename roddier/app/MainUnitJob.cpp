// The program's entry points into the main window: the job of the suite controller, the set file
// of the command line, and the hooks through which the set-file and job parts take them over.
#include "framework/runtime/OrvoBatchGuard.h"
#include "framework/runtime/OrvoContract.h"
#include "roddier/app/MainUnit.h"

#include <QCoreApplication>
#include <QStringList>

namespace roddier
{

void TMainForm::StartJob(const framework::TOrvoContract& contract)
{
    Contract = contract;
    if (StartJobHook)
        StartJobHook(*this, contract);
}

void TMainForm::OpenSetByPath(const std::string& fileName)
{
    SetFileName = fileName;
    if (OpenSetHook)
        OpenSetHook(*this, fileName);
    else
        SetStatus("Set file given: " + fileName);
}

void TMainForm::OpenFiles(const std::vector<std::string>& files)
{
    const std::string setFile = RoddierSetFileArgument(files);
    if (!setFile.empty())
        OpenSetByPath(setFile);
}

void TMainForm::StartTestSet(const std::string&)
{
    // The analysers' self-test switch is an ordinary "-" argument here: decide as without it.
    std::vector<std::string> arguments;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i)
        arguments.push_back(all[i].toStdString());
    framework::TOrvoContract contract;
    const TRoddierStart start = DecideRoddierStart(arguments,
                                                   [&]
                                                   {
                                                       contract = framework::ParseContractCommandLine();
                                                       return contract.Active;
                                                   });
    if (start.Mode == TRoddierStartMode::rsmJob)
    {
        framework::InstallBatchGuard(contract, RoddierProgramName);
        StartJob(contract);
    }
    else if (start.Mode == TRoddierStartMode::rsmOpenSet)
        OpenSetByPath(start.SetFile);
}

} // namespace roddier
