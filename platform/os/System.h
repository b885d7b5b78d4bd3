#pragma once
// Facts about the running process and the machine, from POSIX.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform
{

// The fully resolved path of the running executable (from /proc/self/exe); empty when unknown.
std::string ExecutablePath();
// The value of an environment variable; nullopt when it is not set.
std::optional<std::string> GetEnv(const std::string& name);
// The names of every variable of the process environment, in its order.
std::vector<std::string> EnvironmentNames();
// Monotonic high-resolution counter in nanoseconds, and its frequency (counts per second).
int64_t MonotonicCounter();
inline constexpr int64_t kMonotonicFrequency = 1000000000;
int32_t CurrentProcessId();
// The machine's physical memory in bytes; 0 when it cannot be told.
int64_t PhysicalMemoryBytes();
// The first executable file named `name` in the folders of $PATH; empty when there is none.
std::string FindOnSearchPath(const std::string& name);
// Makes a write beyond the file-size limit fail with EFBIG, like a full disk, instead of ending
// the process with SIGXFSZ. Every program calls it at start, so the writer reports its error.
void IgnoreFileSizeSignal();

} // namespace platform
