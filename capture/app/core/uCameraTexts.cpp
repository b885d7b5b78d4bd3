/*
 * Turns exposures, phases and counts into the short texts of the camera controls and looks up
 * exposure presets. The functions share no changing state, only the constant preset list.
 * PresetsInRange answers with indexes into that list and FindExposurePreset with an index into the
 * list it is given, so reordering a list changes what a kept index means.
 */
#include "capture/app/core/uCameraTexts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace capture
{

namespace
{

// The pattern must take exactly one double; text beyond 63 characters is cut off.
std::string Printf(const char* pattern, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

} // namespace

const std::vector<double>& ExposurePresetSeconds()
{
    static const std::vector<double> presets = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.3, 0.5, 1,   2,
                                                3,     5,     10,    15,   20,   30,   60,  90,  120, 180, 300, 600};
    return presets;
}

std::string FormatExposureTime(double seconds)
{
    if (seconds >= 1)
        return Printf("%.2f s", seconds);
    if (seconds >= 0.001)
        return Printf("%.2f ms", seconds * 1000);
    return Printf("%.0f \u00b5s", seconds * 1e6);
}

std::string FormatExposurePreset(double seconds)
{
    // Rounding to whole microseconds comes first: 0.0012344 s becomes 1234 µs and is shown as
    // "1.234 ms".
    if (seconds < 1)
        return Printf("%g ms", std::round(seconds * 1e6) / 1000);
    return Printf("%g s", seconds);
}

int32_t FindExposurePreset(const std::vector<double>& presets, double seconds)
{
    // The tolerance is 1 µs up to 1 s and then grows with the exposure, to 0.6 ms at 600 s.
    for (size_t i = 0; i < presets.size(); ++i)
        if (std::fabs(presets[i] - seconds) <= 1e-6 * std::max(1.0, seconds))
            return static_cast<int32_t>(i);
    return -1;
}

std::vector<int32_t> PresetsInRange(double minSeconds, double maxSeconds)
{
    std::vector<int32_t> result;
    const std::vector<double>& presets = ExposurePresetSeconds();
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i] >= minSeconds - 1e-9 && presets[i] <= maxSeconds + 1e-9)
            result.push_back(static_cast<int32_t>(i));
    return result;
}

int32_t BitsForMaxAdu(int64_t maxAdu)
{
    // 65535 gives 16 and 65536 gives 17; zero and negative values give 1, because 2^1 - 1 already
    // covers them.
    for (int32_t b = 1; b < 31; ++b)
        if ((int64_t{1} << b) - 1 >= maxAdu)
            return b;
    return 31;
}

std::string UsbSettingKey(const std::string& cameraName)
{
    std::string key = cameraName;
    for (char& c : key)
    {
        // Where char is signed, a UTF-8 byte from 0x80 up would be negative and pass for a control
        // character without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (c == '=' || u < 0x20 || u == 0x7f)
            c = '_';
        else if (c == ']')
            c = ')';
    }
    return "USB " + key;
}

std::string FrameCountStatusText(int32_t framesRemaining)
{
    return framesRemaining < 0 ? "Frames: \u221e" : "Frames: " + std::to_string(framesRemaining);
}

std::string PhaseStatusText(TPhaseText phase, double progress, double waitingSeconds)
{
    switch (phase)
    {
    case TPhaseText::ptExposing:
        return Printf("Exposure %.0f %%", std::round(progress * 100));
    case TPhaseText::ptWaiting:
        return waitingSeconds >= 2 ? Printf("Waiting for frame %.0f s", waitingSeconds) : "Waiting for frame";
    case TPhaseText::ptDownloading:
        return "Downloading\u2026";
    case TPhaseText::ptIdle:
        break;
    }
    return {};
}

std::string ParkWarningText(uint64_t remainingMs)
{
    // 1001 ms give 2 s, and 0 s appears only when nothing remains.
    const uint64_t seconds = (remainingMs + 999) / 1000;
    return "The mount is not parked and is moving to the park position.\nSTOP stops it, the mount then stays "
           "connected.\nThe window closes in " +
           std::to_string(seconds) + " s, parking continues.";
}

} // namespace capture
