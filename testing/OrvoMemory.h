#pragma once
// The process's resident memory from /proc/self/status, for tests and benchmarks that bound what
// a path costs: the current size, the peak since the start or the last reset, and the reset.

#include <cstdint>
#include <fstream>
#include <string>

namespace orvo::testing
{

// The value of a "Name:   N kB" line of /proc/self/status in bytes; 0 when absent.
inline int64_t ProcStatusBytes(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size())) * 1024;
    return 0;
}

inline int64_t ResidentBytes()
{
    return ProcStatusBytes("VmRSS");
}

inline int64_t PeakResidentBytes()
{
    return ProcStatusBytes("VmHWM");
}

// Starts the peak anew from the current size.
inline void ResetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace orvo::testing
