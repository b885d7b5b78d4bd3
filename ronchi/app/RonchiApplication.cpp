#include "ronchi/app/RonchiApplication.h"

#include "framework/app/OrvoAnalyserApp.h"
#include "ronchi/app/RonchiAnalysisFormUnit.h"
#include "ronchi/shared/RonchiBackend.h"

#include <memory>

namespace ronchi
{

TRonchiCommandLine ParseRonchiCommandLine(const std::vector<std::string>& args)
{
    static const std::string Test = "--test=", TestSet = "--test-set=";
    TRonchiCommandLine result;
    for (const std::string& arg : args)
    {
        if (arg.compare(0, Test.size(), Test) == 0)
            result.TestSpec = arg.substr(Test.size());
        else if (arg.compare(0, TestSet.size(), TestSet) == 0)
            result.TestSetSpec = arg.substr(TestSet.size());
        else if (!arg.empty() && arg[0] != '-')
            result.StartFiles.push_back(arg);
    }
    return result;
}

int RunOrvoRonchi(int argc, char** argv)
{
    InstallCpuOnlyBackend();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    const TRonchiCommandLine commandLine = ParseRonchiCommandLine(args);
    return framework::RunAnalyserProgram(argc, argv, RonchiProgramName,
                                         [&commandLine]
                                         {
                                             auto form = std::make_unique<TRonchiAnalysisForm>();
                                             // The set test wins; the picture-pair test wins over a
                                             // job and over file arguments.
                                             if (commandLine.TestSetSpec.empty() && !commandLine.TestSpec.empty())
                                                 form->StartTest(commandLine.TestSpec);
                                             return form;
                                         });
}

} // namespace ronchi
