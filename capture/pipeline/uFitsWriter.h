#pragma once
// FITS files of camera frames (8- or 16-bit) and of float stacks: one primary HDU whose card
// order and wording are fixed, so that every program of the suite and outside tools read the
// same keys. The file is assembled in memory and put in the target's place only when complete:
// a failed write leaves the previous file untouched.

#include "capture/devices/uFrame.h"
#include "framework/image/FitsSimple.h"

#include <cstdint>
#include <string>

namespace capture
{

struct TFitsMeta
{
    std::string Instrument;
    std::string SensorName; // carried for other writers, not written here
    std::string Object;
    std::string Observer;
    std::string Telescope;
    double PixelSizeX = 0; // um, unbinned
    double PixelSizeY = 0;
    double FocalLength = 0; // mm
    std::string ImageType;  // empty: "Light Frame"
    std::string Filter;
    bool HasRaDec = false;
    double RaHours = 0;
    double DecDegrees = 0;
    bool HasSite = false;
    double SiteLatitude = 0;
    double SiteLongitude = 0; // east positive
    bool HasFocuser = false;
    int32_t FocuserPosition = 0;
    double FocuserTemp = std::nan("");
};

// The header being built: the suite's FITS card writer, with every text folded to plain ASCII
// (FitsAscii) before it is quoted.
class TCardList : public framework::TFitsCardWriter
{
public:
    void AddString(const std::string& key, const std::string& value, const std::string& comment) override;
};

// Raise platform::EInOutError (or the frame's own errors) on any failure; the target then stays
// as it was.
void SaveFits(const std::string& fileName, const TQVFrame& frame, const TFitsMeta& meta);
// `data` holds width x height x planes floats interleaved like a frame's samples; `frame` gives
// the time, the single exposure, binning, gain and offset of the stacked frames.
void SaveFitsFloat(const std::string& fileName, int32_t width, int32_t height, int32_t planes, const float* data,
                   const TQVFrame& frame, const TFitsMeta& meta, double totalExposure, int32_t stackCount);

// "2026-12-27T06:09:05.123" of a date-time (days since 1899-12-30).
std::string FormatFitsDate(double time);
// Czech letters folded to their base letter, every other byte outside 32..126 to "_".
std::string FitsAscii(const std::string& text);

} // namespace capture
