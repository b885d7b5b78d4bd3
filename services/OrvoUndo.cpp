/*
 * Keeps a bounded stack of state texts and encodes and reads such texts. Push judges by the time
 * since the previous Push whether a state starts a new step, so it renews LastPush on every call,
 * stored or not; Pop and Clear reset it.
 */
#include "services/OrvoUndo.h"

#include "platform/classlib/Strings.h"
#include "platform/os/System.h"

#include <algorithm>

namespace suite
{

namespace
{

uint64_t MonotonicMs()
{
    return uint64_t(platform::MonotonicCounter() / (platform::kMonotonicFrequency / 1000));
}

// The index of the line whose name part is `name` (ASCII case-blind), or lines.size().
size_t FindName(const std::vector<std::string>& lines, const std::string& name)
{
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto eq = lines[i].find('=');
        if (eq != std::string::npos && platform::SameText(std::string_view(lines[i]).substr(0, eq), name))
            return i;
    }
    return lines.size();
}

} // namespace

TOrvoUndo::TOrvoUndo(int32_t depth, TClock clock)
    : Limit(std::max(depth, 1)), Clock(clock ? std::move(clock) : TClock(MonotonicMs))
{
}

void TOrvoUndo::Push(const std::string& state, int32_t intervalMs)
{
    const uint64_t now = Clock();
    if (!States.empty() && States.back() == state)
    {
        LastPush = now;
        return;
    }
    // Time counts from the last push, not the last stored state: with an interval of 500, pushes
    // at 0, 300 and 600 store just the first.
    if (States.empty() || intervalMs < 1 || now - LastPush >= uint64_t(intervalMs))
    {
        States.push_back(state);
        if (States.size() > size_t(Limit))
            States.erase(States.begin(), States.end() - Limit);
    }
    LastPush = now;
}

void TOrvoUndo::Pop(std::string& state)
{
    state.clear();
    if (States.empty())
        return;
    state = std::move(States.back());
    States.pop_back();
    // The next push then measures from the clock's zero, so it normally starts a step of its own.
    LastPush = 0;
}

void TOrvoUndo::Clear()
{
    States.clear();
    LastPush = 0;
}

void EncodeViewState(std::string& text, const std::vector<std::string>& names, const std::vector<std::string>& values)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < names.size() && i < values.size(); ++i)
    {
        // The first spelling and position stay while the value changes: Zoom=1 followed by zoom=2
        // gives Zoom=2.
        const size_t at = FindName(lines, names[i]);
        if (values[i].empty())
        {
            if (at < lines.size())
                lines.erase(lines.begin() + std::ptrdiff_t(at));
        }
        else if (at < lines.size())
            lines[at] = lines[at].substr(0, lines[at].find('=')) + "=" + values[i];
        else
            lines.push_back(names[i] + "=" + values[i]);
    }
    text = platform::JoinLines(lines);
}

void ViewStateValue(std::string& value, const std::string& text, const std::string& name)
{
    const std::vector<std::string> lines = platform::SplitLines(text);
    const size_t at = FindName(lines, name);
    // Cuts at the first '=', so a value may itself contain one.
    value = at < lines.size() ? lines[at].substr(lines[at].find('=') + 1) : std::string();
}

} // namespace suite
