#pragma once
// The bounded undo history of a view's display settings. The caller encodes its view state as a
// text of Name=Value lines, pushes it before changing the view and pops it on an undo command.
// Pushes in quick succession merge into one step, so that a slider drag undoes as a whole.
// GUI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace suite
{

class TOrvoUndo
{
public:
    // A monotonic millisecond tick; the default reads the system's monotonic clock.
    using TClock = std::function<uint64_t()>;

    explicit TOrvoUndo(int32_t depth, TClock clock = {});

    // Records `state` unless it equals the newest one or arrives within `intervalMs` of the last
    // push (then the state from before the burst stays the undo step).
    void Push(const std::string& state, int32_t intervalMs);
    bool CanUndo() const { return !States.empty(); }
    // The newest state, removed; empty when there is none.
    void Pop(std::string& state);
    void Clear();
    int32_t Count() const { return int32_t(States.size()); }

private:
    std::vector<std::string> States; // oldest first
    int32_t Limit = 1;
    uint64_t LastPush = 0;
    TClock Clock;
};

// A Name=Value text, one line per entry: for each name with a value, a later equal name (ASCII
// case-blind) overwrites the earlier one, and an empty value leaves the name out.
void EncodeViewState(std::string& text, const std::vector<std::string>& names, const std::vector<std::string>& values);
// The value of `name` in such a text; empty when missing.
void ViewStateValue(std::string& value, const std::string& text, const std::string& name);

} // namespace suite
