#pragma once
// The program block of OrvoRonchi: the analysers' start routine with its main window, and the
// picture-pair self-test of "--test=".

#include <string>
#include <vector>

namespace ronchi
{

struct TRonchiCommandLine
{
    std::string TestSpec;                // the text of the last "--test=" switch
    std::string TestSetSpec;             // the text of the last "--test-set=" switch
    std::vector<std::string> StartFiles; // plain arguments in order
};

// The arguments without the program name. Switches are matched at the start of an argument; a
// later one replaces an earlier one; other arguments beginning with "-" and empty ones are
// ignored.
TRonchiCommandLine ParseRonchiCommandLine(const std::vector<std::string>& args);

int RunOrvoRonchi(int argc, char** argv);

} // namespace ronchi
