/*
 * Sorts the command line into test texts and file names, then picks one start mode from them.
 * Parsing only records what was given; the ranking and the treatment of an empty test text are
 * left to DecideAnalyserStart, so both need the same rules. ExistingFiles and MissingFilesText
 * then serve the files to open.
 */
#include "framework/app/OrvoStartUp.h"

#include "platform/classlib/Paths.h"

namespace framework
{

namespace
{
const std::string TestSetSwitch = "--test-set=";

bool StartsWith(const std::string& arg, const std::string& prefix)
{
    // An empty prefix would match every argument, so an empty TestSwitch has to match none.
    return !prefix.empty() && arg.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

TAnalyserCommandLine ParseAnalyserCommandLine(const std::vector<std::string>& args, const TAnalyserStartRules& rules)
{
    TAnalyserCommandLine result;
    for (const std::string& arg : args)
    {
        if (rules.TestSetSwitch && StartsWith(arg, TestSetSwitch))
        {
            // Kept apart from the text: "--test-set=" gives True with an empty TestSet, which
            // EmptyTestSetRuns then judges.
            result.HasTestSet = true;
            result.TestSet = arg.substr(TestSetSwitch.size());
        }
        else if (StartsWith(arg, rules.TestSwitch))
            result.Test = arg.substr(rules.TestSwitch.size());
        else if (!arg.empty() && arg[0] != '-')
            result.Files.push_back(arg);
        // Other switches belong to the job contract.
    }
    return result;
}

TAnalyserStartMode DecideAnalyserStart(const TAnalyserCommandLine& commandLine,
                                       const std::function<bool()>& contractActive, const TAnalyserStartRules& rules)
{
    if (commandLine.HasTestSet && (rules.EmptyTestSetRuns || !commandLine.TestSet.empty()))
        return TAnalyserStartMode::smTestSet;
    if (!rules.TestSwitch.empty() && !commandLine.Test.empty())
        return TAnalyserStartMode::smTest;
    if (contractActive && contractActive())
        return TAnalyserStartMode::smJob;
    if (!commandLine.Files.empty())
        return TAnalyserStartMode::smOpenFiles;
    return TAnalyserStartMode::smPlain;
}

std::vector<std::string> ExistingFiles(const std::vector<std::string>& files, std::vector<std::string>& missing)
{
    std::vector<std::string> existing;
    for (const std::string& file : files)
        (platform::FileExists(file) ? existing : missing).push_back(file);
    return existing;
}

std::string MissingFilesText(const std::vector<std::string>& missing)
{
    if (missing.empty())
        return {};
    std::string text = missing.size() == 1 ? "File not found: " : "Files not found: ";
    for (size_t i = 0; i < missing.size(); ++i)
        text += (i ? ", " : "") + missing[i];
    return text;
}

} // namespace framework
