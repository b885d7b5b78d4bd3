#pragma once
// The script of the tests' scripted programs (the analyser and the camera program): "key=value"
// lines of a file beside the program; a missing file is an empty script.

#include <fstream>
#include <map>
#include <string>

namespace suite::testing
{

inline std::map<std::string, std::string> ReadFakeScript(const std::string& file)
{
    std::map<std::string, std::string> script;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
    {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            script[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return script;
}

} // namespace suite::testing
