#pragma once
// Calibration masters for a job without the user choosing files: the light frame's acquisition
// key, calibration frames from conventionally named folders next to the images, only the frames
// that match the light, masters named after a hash of their inputs (so an unchanged set is
// reused) and a library of dark and bias masters that later jobs fall back on.

#include "framework/image/OrvoCalibration.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace suite
{

using framework::TOrvoCalibFiles;
using framework::TOrvoCalibKind;

// The master files in the order dark, flat, flat dark, bias (the calibration kinds' order);
// '' = none.
using TOrvoCalibMasterFiles = std::array<std::string, 4>;

struct TOrvoFrameKey
{
    bool Valid = false; // the file could be read and has a size
    std::string Camera;
    std::string Bayer; // upper case; "RGB" for a colour picture
    std::string Filter;
    std::string RowOrder; // upper case
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Binning = 1;
    double Gain = std::numeric_limits<double>::quiet_NaN();
    double Offset = std::numeric_limits<double>::quiet_NaN();
    double Temperature = std::numeric_limits<double>::quiet_NaN(); // degrees Celsius
    double Exposure = std::numeric_limits<double>::quiet_NaN();    // seconds
};

// "dark", "flat", "flatdark", "bias" (call it qualified: the image framework has a CalibKindName
// of its own with other texts).
std::string CalibKindName(TOrvoCalibKind Kind);

TOrvoFrameKey ReadFrameKey(const std::string& FileName);
std::string FrameKeyText(const TOrvoFrameKey& Key);
// True when the calibration frame fits the light; otherwise Reason names the first difference.
bool KeysMatch(const TOrvoFrameKey& Frame, const TOrvoFrameKey& Light, bool CheckTemperature, std::string& Reason);
// |ln(A / B)|; 0 when both are unknown, 1e6 when only one is known or either is not positive.
double ExposureDistance(double A, double B);
// Recognises calibration folder names such as "Darks", "Flat_Darks", "Dark Flat", "Offsets".
bool CalibKindOfName(const std::string& Name, TOrvoCalibKind& Kind);
bool IsCalibImageFile(const std::string& FileName);
// The calibration frames in folders next to the lights, else next to their parent folder.
void ScanCalibFolders(TOrvoCalibFiles& Files, const std::string& LightsFolder);
// The frames that fit the light (and, for darks and flat darks, one exposure); Summary
// "%d of %d frames ...". Exposure NaN lets the largest group of equal exposures win.
void SelectMatchingFrames(std::vector<std::string>& Selected, const std::vector<std::string>& Files,
                          TOrvoCalibKind Kind, const TOrvoFrameKey& Light, std::string& Summary, double Exposure);
std::string MasterSignature(TOrvoCalibKind Kind, const std::vector<std::string>& Files, const std::string& SubMaster);
uint32_t Fnv1a32(const std::string& Text);
// Builds (or reuses) the master of the files in OutDir; false with Error.
bool BuildMaster(TOrvoCalibKind Kind, const std::vector<std::string>& Files, const std::string& SubMaster,
                 const std::string& OutDir, std::string& MasterPath, std::string& Info, std::string& Error);
// The best matching dark or bias master of the library; Path empty when none fits.
void FindLibraryMaster(std::string& Path, const std::string& LibraryDir, TOrvoCalibKind Kind,
                       const TOrvoFrameKey& Light, std::string& Info);
// Finds or builds the masters for a light frame; Log holds the run's lines, CR LF separated.
bool PrepareCalibration(const std::string& LightsFolder, const std::string& LightFile, const std::string& JobMastersDir,
                        const std::string& LibraryDir, TOrvoCalibMasterFiles& Masters, std::string& Log);
bool AnyMaster(const TOrvoCalibMasterFiles& Masters);

// A FITS card "KEY     = 'value'": quotes doubled, then cut to 60 characters without splitting
// a doubled quote, so that the card always keeps its closing quote.
std::string QuotedCard(const std::string& Key, const std::string& Value);

} // namespace suite
