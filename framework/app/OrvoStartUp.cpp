#include "framework/app/OrvoStartUp.h"

namespace framework
{

namespace
{
const std::string TestSetSwitch = "--test-set=";
}

TAnalyserCommandLine ParseAnalyserCommandLine(const std::vector<std::string>& args)
{
    TAnalyserCommandLine result;
    for (const std::string& arg : args)
    {
        if (arg.compare(0, TestSetSwitch.size(), TestSetSwitch) == 0)
        {
            result.HasTestSet = true;
            result.TestSet = arg.substr(TestSetSwitch.size());
        }
        else if (!arg.empty() && arg[0] != '-')
            result.Files.push_back(arg);
        // Other switches belong to the job contract.
    }
    return result;
}

TAnalyserStartMode DecideAnalyserStart(const TAnalyserCommandLine& commandLine,
                                       const std::function<bool()>& contractActive)
{
    if (commandLine.HasTestSet)
        return TAnalyserStartMode::smTestSet;
    if (contractActive && contractActive())
        return TAnalyserStartMode::smJob;
    if (!commandLine.Files.empty())
        return TAnalyserStartMode::smOpenFiles;
    return TAnalyserStartMode::smPlain;
}

} // namespace framework
