#pragma once
// What an analyser's command line asks for, decided without any window: the GUI self-test wins
// over everything, then a job of the suite controller (file arguments are then ignored), then the
// files given to open.

#include <functional>
#include <string>
#include <vector>

namespace framework
{

// Where the programs' start-up rules differ. The defaults are those of OrvoIF: a "--test-set="
// switch starts the self-test even with nothing behind it, and there is no second self-test.
// OrvoFoucault, OrvoRonchi and OrvoSHartman start the self-test only for a non-empty text (an
// empty "--test-set=" is a plain start, or opens the files beside it), and OrvoRonchi has its
// picture-pair test "--test=" ranked after the set test and before the job. Each program passes
// its rules to RunAnalyserProgram.
struct TAnalyserStartRules
{
    bool EmptyTestSetRuns = true;
    // False: "--test-set=" is no self-test of the program, one more switch of the contract.
    bool TestSetSwitch = true;
    // The switch of a second self-test, started only for a non-empty text; empty: none.
    std::string TestSwitch{};
};

struct TAnalyserCommandLine
{
    bool HasTestSet = false;
    std::string TestSet;            // the rest of the last "--test-set=" switch
    std::string Test;               // the rest of the last TestSwitch of the rules
    std::vector<std::string> Files; // arguments that are no switch, in order
};

enum class TAnalyserStartMode
{
    smTestSet,   // run the GUI self-test with TestSet
    smTest,      // run the program's second self-test with Test
    smJob,       // run the job of the active contract
    smOpenFiles, // show the window and open Files
    smPlain      // show the empty window
};

// The arguments without the program name.
TAnalyserCommandLine ParseAnalyserCommandLine(const std::vector<std::string>& args,
                                              const TAnalyserStartRules& rules = {});

// The files given to open split into those that exist (returned, in order) and those that do not
// (added to `missing`): a missing file is named to the user and never taken in as an image.
std::vector<std::string> ExistingFiles(const std::vector<std::string>& files, std::vector<std::string>& missing);
// "File not found: a" or "Files not found: a, b"; empty when nothing is missing.
std::string MissingFilesText(const std::vector<std::string>& missing);
// ContractActive is asked only when no self-test was given.
TAnalyserStartMode DecideAnalyserStart(const TAnalyserCommandLine& commandLine,
                                       const std::function<bool()>& contractActive,
                                       const TAnalyserStartRules& rules = {});

// The files given to open split into those that exist (returned, in order) and those that do not
// (added to `missing`): a missing file is named to the user and never taken in as an image.
std::vector<std::string> ExistingFiles(const std::vector<std::string>& files, std::vector<std::string>& missing);
// "File not found: a" or "Files not found: a, b"; empty when nothing is missing.
std::string MissingFilesText(const std::vector<std::string>& missing);

} // namespace framework
