#pragma once
// Reading the call logs of the fake vendor libraries: one line per call, "NAME arg arg ...".

#include <functional>
#include <string>
#include <vector>

namespace capture::testing
{

inline std::vector<std::string> SplitLog(const std::string& log)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(log.substr(start, nl - start));
    return lines;
}

// The lines that begin with `prefix`.
inline std::vector<std::string> CallsIn(const std::string& log, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : SplitLog(log))
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

inline std::string LastCallIn(const std::string& log, const std::string& prefix)
{
    const auto calls = CallsIn(log, prefix);
    return calls.empty() ? "" : calls.back();
}

// The message of what `f` throws; empty when it does not.
inline std::string ErrorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}

} // namespace capture::testing
