#pragma once
// The texts and small rules of the camera controls that need no window: the exposure formats
// and presets, the bits of a MaxADU, the settings key of a camera's USB value and the status
// bar's phase text.

#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

// The fixed exposure presets in seconds, shortest first.
const std::vector<double>& ExposurePresetSeconds();
// "%.2f s" from 1 s, "%.2f ms" from 1 ms, else "%.0f µs".
std::string FormatExposureTime(double seconds);
// Below 1 s "%g ms" of the milliseconds (rounded to three decimals), else "%g s".
std::string FormatExposurePreset(double seconds);
// The first of the presets that equals the exposure within 1e-6 × max(1, exposure), or -1.
int32_t FindExposurePreset(const std::vector<double>& presets, double seconds);
// The indexes of the presets within the camera's range (1e-9 s tolerance at both ends).
std::vector<int32_t> PresetsInRange(double minSeconds, double maxSeconds);
// The smallest b of 1 .. 31 with 2^b - 1 >= MaxADU.
int32_t BitsForMaxAdu(int64_t maxAdu);
// The [Native] key of a camera's USB value: "USB " + the name, with "=" and every control
// character as "_" and "]" as ")", so the key written is the key read back.
std::string UsbSettingKey(const std::string& cameraName);

// The worker's phase in the status bar.
enum class TPhaseText : int32_t
{
    ptIdle,
    ptExposing,
    ptWaiting,
    ptDownloading
};
std::string PhaseStatusText(TPhaseText phase, double progress, double waitingSeconds);

// The worker's frame count in the status bar: "Frames: %d" for the frames it may still start,
// "Frames: ∞" for its free-running −1 (a word would not fit the cell).
std::string FrameCountStatusText(int32_t framesRemaining);

// The park warning's text while the mount parks, with the remaining milliseconds rounded up to
// whole seconds.
std::string ParkWarningText(uint64_t remainingMs);

} // namespace capture
