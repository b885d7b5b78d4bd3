#pragma once
// Running the Python oracles of this folder from a test.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace suite::testing
{

inline std::string EnvOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Runs a script of services/tests with its arguments and returns what it printed; empty on
// failure. `timeout` bounds the wait should the interpreter hang.
inline std::string RunOracle(const std::string& script, const std::string& args)
{
    const std::string python = EnvOr("ORVO_PYTHON", "/usr/bin/python3");
    const std::string source = EnvOr("ORVO_SOURCE_DIR", ".");
    const std::string command = "timeout 60 '" + python + "' '" + source + "/services/tests/" + script + "' " + args;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    return pclose(pipe) == 0 ? out : std::string();
}

} // namespace suite::testing
