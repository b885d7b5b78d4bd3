/*
 * Sorts the arguments in one pass, then picks the start mode by tests in falling priority, with
 * the job check behind a callback.
 */
#include "interferogram/app/IFStartUp.h"

namespace interferogram
{

namespace
{
const std::string TestSetSwitch = "--test-set=";
}

TIFCommandLine ParseIFCommandLine(const std::vector<std::string>& args)
{
    TIFCommandLine result;
    for (const std::string& arg : args)
    {
        // A shorter argument simply compares unequal. The bare switch sets HasTestSet with an
        // empty TestSet.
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

TIFStartMode DecideIFStart(const TIFCommandLine& commandLine, const std::function<bool()>& contractActive)
{
    if (commandLine.HasTestSet)
        return TIFStartMode::smTestSet;
    // Calling an empty std::function would throw, hence the first test.
    if (contractActive && contractActive())
        return TIFStartMode::smJob;
    if (!commandLine.Files.empty())
        return TIFStartMode::smOpenFiles;
    return TIFStartMode::smPlain;
}

} // namespace interferogram
