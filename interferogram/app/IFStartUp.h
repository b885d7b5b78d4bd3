#pragma once
// What the OrvoIF command line asks for, decided without any window: the GUI self-test wins over
// everything, then a job of the suite controller (file arguments are then ignored), then the
// files given to open.

#include <functional>
#include <string>
#include <vector>

namespace interferogram
{

struct TIFCommandLine
{
    bool HasTestSet = false;
    std::string TestSet;            // the rest of the last "--test-set=" switch
    std::vector<std::string> Files; // arguments that are no switch, in order
};

enum class TIFStartMode
{
    smTestSet,   // run the GUI self-test with TestSet
    smJob,       // run the job of the active contract
    smOpenFiles, // show the window and open Files
    smPlain      // show the empty window
};

// The arguments without the program name.
TIFCommandLine ParseIFCommandLine(const std::vector<std::string>& args);
// ContractActive is asked only when no self-test was given.
TIFStartMode DecideIFStart(const TIFCommandLine& commandLine, const std::function<bool()>& contractActive);

} // namespace interferogram
