#pragma once
// The controller's job object, as far as the suite services read and write it: the job folder,
// module, optics profile, the images with their extras, use and quality, the calibration
// masters and the stored set sections. Loading and saving job.ini come with the controller.

#include "platform/classlib/DateTime.h"
#include "suite/services/shared/OrvoFrameQualityText.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace suite
{

enum class TOrvoTestType
{
    ottSinglePass,
    ottAutocollimation,
    ottCenterOfCurvature
};

struct TOrvoProfile
{
    std::string Name = "Default";
    double DiameterMm = 200.0;
    double FocalMm = 1000.0;
    double RocMm = 0.0; // 0 = not given
    double ConicTarget = -1.0;
    double ObstructionRatio = 0.0;
    double WavelengthNm = 550.0;
    TOrvoTestType TestType = TOrvoTestType::ottAutocollimation;
    double PixelUm = 0.0;         // 0 = unknown
    std::string Channel = "auto"; // colour channel used for colour images
};

enum class TOrvoImageState
{
    oisOk,
    oisMissing,
    oisChanged
};

struct TOrvoJobImage
{
    std::string File;                // relative to the job's SourceDir when below it, else absolute
    int64_t Size = -1;               // bytes when added; -1 = unknown
    platform::TDateTime TimeUtc = 0; // last-write time when added; 0 = unknown
    std::vector<std::string> Extras; // "key=value", keys compared without case
    TOrvoImageState State = TOrvoImageState::oisOk;
    TOrvoImageUse Use = TOrvoImageUse::oiuUsed;
    TOrvoFrameQuality Quality;
};

using TOrvoJobImages = std::vector<TOrvoJobImage>;

// The master files in the order dark, flat, flat dark, bias (the calibration kinds' order);
// '' = none.
using TOrvoCalibMasterFiles = std::array<std::string, 4>;

// One stored set section: its name and its key and value pairs in order.
struct TOrvoSetSection
{
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Values;
};

class TOrvoJob
{
public:
    std::string Folder; // with a trailing delimiter; '' while the job has none
    std::string Name;
    std::string Module;
    TOrvoProfile Profile;
    std::string SourceDir; // with a trailing delimiter, or ''
    TOrvoJobImages Images;
    std::vector<TOrvoSetSection> SetSections;
    TOrvoCalibMasterFiles CalibMasters;
    std::string CalibInfo;

    // Appends an image with a copy of `extras`, kept relative to SourceDir when it lies below
    // it (SourceDir becomes the image's folder when the job has none yet); returns its index.
    int32_t AddImage(const std::string& path, const std::vector<std::string>& extras);
    // The absolute, expanded file name of an image.
    std::string ImageFullPath(int32_t index) const;
    // The value of the first "key=value" extra whose key matches without case; '' when none.
    std::string GetImageExtra(int32_t index, const std::string& key) const;
    // Replaces the first extra with that key (in the given spelling), removes it for an empty
    // value, or appends it.
    void SetImageExtra(int32_t index, const std::string& key, const std::string& value);
    // The stored set section of that name (case ignored), appended empty when missing.
    TOrvoSetSection& SetSection(const std::string& name);
};

// Size and last-write time (UTC) of a file; false, -1 and 0 when it is no file.
bool JobFileInfo(const std::string& path, int64_t& size, platform::TDateTime& timeUtc);

} // namespace suite
