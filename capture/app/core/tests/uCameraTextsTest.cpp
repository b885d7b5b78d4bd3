/*
 * Pins the exact wording and rounding of the camera panel's texts, together with the lookup of
 * exposure presets and the key under which a camera's USB setting is stored. The functions are
 * called with plain values, mostly from small tables, and no test depends on another. Preset
 * positions are indexes into the list ExposurePresetSeconds returns, so a change to that list
 * moves the numbers expected here.
 */
#include "capture/app/core/uCameraTexts.h"

#include <gtest/gtest.h>

namespace capture
{
namespace
{

TEST(CameraTexts, ExposureFormats)
{
    struct TCase
    {
        double seconds;
        const char* time;
        const char* preset;
    };
    // The two formats part below 1 ms: 0.0005 s reads 500 µs as a time but 0.5 ms as a preset.
    // Times keep two decimals, presets up to three without trailing zeros, so 1.2345 ms gives 1.23
    // and 1.235.
    const TCase cases[] = {
        {2.5, "2.50 s", "2.5 s"},          {1, "1.00 s", "1 s"},
        {0.5, "500.00 ms", "500 ms"},      {0.001, "1.00 ms", "1 ms"},
        {0.0005, "500 \u00b5s", "0.5 ms"}, {0.0012345, "1.23 ms", "1.235 ms"},
        {600, "600.00 s", "600 s"},
    };
    for (const TCase& c : cases)
    {
        EXPECT_EQ(FormatExposureTime(c.seconds), c.time) << c.seconds;
        EXPECT_EQ(FormatExposurePreset(c.seconds), c.preset) << c.seconds;
    }
}

TEST(CameraTexts, PresetsFoundWithinTheToleranceAndLimitedToTheRange)
{
    const std::vector<double>& p = ExposurePresetSeconds();
    ASSERT_EQ(p.size(), 24u);
    EXPECT_EQ(FindExposurePreset(p, 0.1), 6);
    // The tolerance is not one fixed number of seconds: 2e-6 s is too far off at 0.1 s, while 5e-4
    // s is still near enough at 600 s.
    EXPECT_EQ(FindExposurePreset(p, 0.1 + 5e-7), 6);
    EXPECT_EQ(FindExposurePreset(p, 0.1 + 2e-6), -1);
    EXPECT_EQ(FindExposurePreset(p, 600.0005), 23);
    EXPECT_EQ(FindExposurePreset(p, 0.15), -1);
    // A camera from 1 s offers nothing below 1 s; a reversed range offers nothing.
    const std::vector<int32_t> fromOne = PresetsInRange(1, 3600);
    ASSERT_FALSE(fromOne.empty());
    EXPECT_EQ(p[fromOne.front()], 1);
    EXPECT_EQ(fromOne.size(), 14u);
    EXPECT_TRUE(PresetsInRange(10, 1).empty());
    // The lower limit lies a hair above 1 ms and two presets are still expected, so the range ends
    // need a tolerance as well.
    EXPECT_EQ(PresetsInRange(0.001 + 1e-10, 0.002).size(), 2u);
}

TEST(CameraTexts, BitsForMaxAdu)
{
    // A full 12-bit range ends at 4095, and one more needs a 13th bit. Zero and negative maxima
    // still give 1.
    const std::pair<int64_t, int32_t> cases[] = {{0, 1},      {1, 1},      {4095, 12},       {4096, 13},
                                                 {65535, 16}, {65536, 17}, {2147483647, 31}, {-5, 1}};
    for (const auto& [adu, bits] : cases)
        EXPECT_EQ(BitsForMaxAdu(adu), bits) << adu;
}

TEST(CameraTexts, UsbSettingKeyHasNoCharacterTheIniFileChanges)
{
    const std::pair<std::string, std::string> cases[] = {
        {"ZWO ASI294MC", "USB ZWO ASI294MC"},   {"a=b]c", "USB a_b)c"},
        {"line\nend\r", "USB line_end_"},       {std::string("tab\tnul") + '\0' + "x\x7f", "USB tab_nul_x_"},
        {"Kamera \u00fc", "USB Kamera \u00fc"},
    };
    // Equals signs and control characters turn into underscores and the closing bracket into a
    // round one, while UTF-8 letters stay. The NUL is appended as a character because a literal
    // would end there.
    for (const auto& [name, key] : cases)
        EXPECT_EQ(UsbSettingKey(name), key);
}

TEST(CameraTexts, PhaseTexts)
{
    EXPECT_EQ(PhaseStatusText(TPhaseText::ptExposing, 0.426, 0), "Exposure 43 %");
    EXPECT_EQ(PhaseStatusText(TPhaseText::ptWaiting, 0, 1.9), "Waiting for frame");
    EXPECT_EQ(PhaseStatusText(TPhaseText::ptWaiting, 0, 12.4), "Waiting for frame 12 s");
    EXPECT_EQ(PhaseStatusText(TPhaseText::ptDownloading, 0, 0), "Downloading\u2026");
    EXPECT_EQ(PhaseStatusText(TPhaseText::ptIdle, 0.5, 9), "");
}

TEST(CameraTexts, FrameCountReadsContinuousForTheFreeRunningWorker)
{
    EXPECT_EQ(FrameCountStatusText(-1), "Frames: \u221e");
    EXPECT_EQ(FrameCountStatusText(0), "Frames: 0");
    EXPECT_EQ(FrameCountStatusText(12), "Frames: 12");
}

TEST(CameraTexts, ParkWarningCountsWholeSecondsUp)
{
    // Part of a second counts as a whole one: 7001 ms reads 8 s, and 0 s appears only when no time
    // is left.
    const std::pair<uint64_t, const char*> cases[] = {
        {8000, "8 s"}, {7001, "8 s"}, {7000, "7 s"}, {1, "1 s"}, {0, "0 s"}};
    for (const auto& [ms, seconds] : cases)
        EXPECT_EQ(ParkWarningText(ms), std::string("The mount is not parked and is moving to the park position.\n"
                                                   "STOP stops it, the mount then stays connected.\n"
                                                   "The window closes in ") +
                                           seconds + ", parking continues.")
            << ms;
}

} // namespace
} // namespace capture
