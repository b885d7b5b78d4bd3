#pragma once
// What an analyser's command line asks for, decided without any window: the GUI self-test wins
// over everything, then a job of the suite controller (file arguments are then ignored), then the
// files given to open.

#include <functional>
#include <string>
#include <vector>

namespace framework
{

struct TAnalyserCommandLine
{
    bool HasTestSet = false;
    std::string TestSet;            // the rest of the last "--test-set=" switch
    std::vector<std::string> Files; // arguments that are no switch, in order
};

enum class TAnalyserStartMode
{
    smTestSet,   // run the GUI self-test with TestSet
    smJob,       // run the job of the active contract
    smOpenFiles, // show the window and open Files
    smPlain      // show the empty window
};

// The arguments without the program name.
TAnalyserCommandLine ParseAnalyserCommandLine(const std::vector<std::string>& args);
// ContractActive is asked only when no self-test was given.
TAnalyserStartMode DecideAnalyserStart(const TAnalyserCommandLine& commandLine,
                                       const std::function<bool()>& contractActive);

} // namespace framework
