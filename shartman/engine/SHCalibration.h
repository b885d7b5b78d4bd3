#pragma once
// The sensor and its reference. The sensor record holds the four parameters of a Shack-Hartmann
// sensor with their check; the reference is what every measurement image is compared with: spot
// positions for a flat wavefront with their lattice. It comes from a reference image, from the
// ideal lattice fitted to a measurement image, or from a calibration file. Calibration files
// carry the sensor and optionally the reference spots, as JSON or as key = value text; the reader
// takes either form whatever the extension, is lenient about keys, separators and comments, and
// bounds every number it turns into an integer.
//
// Builders and the reader report failure by their result and an error text; only the writer
// raises (platform::EInOutError) when the file system fails. All routines are re-entrant.

#include "shartman/engine/SHGrid.h"

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace shartman
{

struct TSHSensor
{
    double PitchUm = 150;        // lenslet pitch
    double LensletFocalMm = 5.2; // focal length of the lenslets
    double PixelUm = 5;          // camera pixel size
    double WavelengthNm = 632.8; // wavelength of the test light
};

// Stored by its ordinal in set files.
enum class TSHCalSource
{
    csImage = 0,
    csFile = 1,
    csIdealGrid = 2
};

// "Reference image", "Calibration file", "Ideal grid (no reference)", by ordinal.
extern const std::array<const char*, 3> CalSourceNames;

struct TSHReference
{
    bool Valid = false;     // usable; then it has at least 12 spots
    bool IdealGrid = false; // the spots are the computed lattice, not measured centroids
    TSHSpots Spots;         // with their lattice Col and Row
    TSHGrid Grid;
    int32_t ImageWidth = 0; // 0 when the reference carries no image size
    int32_t ImageHeight = 0;
    int32_t SaturatedCount = 0;
    std::string Description; // where the reference comes from
    std::string Error;       // why building it failed
};

TSHSensor DefaultSensor();
// PitchUm / PixelUm; 0 when PixelUm <= 0.
double NominalPitchPx(const TSHSensor& sensor);
// The first problem of the sensor, or empty.
std::string CheckSensor(const TSHSensor& sensor);
int32_t CountSaturatedSpots(const TSHSpots& spots);

bool ReferenceFromImage(const TDoubleImage& image, const TSHSensor& sensor, const TSpotOptions& options,
                        const std::string& sourceName, TSHReference& ref, double saturationLevel);
bool ReferenceFromIdealGrid(const TDoubleImage& image, const TSHSensor& sensor, const TSpotOptions& options,
                            TSHReference& ref, double saturationLevel);
// Lines joined by CR LF.
std::string ReferenceInfoText(const TSHReference& ref, const TSHSensor& sensor);

// ---- calibration files ----------------------------------------------------------------------

// What a file gave before anything is applied: NaN or 0 for "not given".
struct CalibrationScratch
{
    double PitchUm;
    double LensletFocalMm;
    double PixelUm;
    double WavelengthNm;
    int32_t ImageWidth = 0;
    int32_t ImageHeight = 0;
    CalibrationScratch();
};

// The general format with 10 significant digits (5.2, 632.8, 150).
std::string FormatCalFloat(double value);
// The file's text in the JSON form or in the text form, with the date text that `date` gives.
std::string CalibrationFileText(bool json, const TSHSensor& sensor, const TSHReference& ref,
                                const std::function<std::string()>& date);
// Writes the form the extension chooses (".json" in any case: JSON), replacing the file through
// the durable writer; raises platform::EInOutError naming the file when that fails.
void WriteCalibrationFile(const std::string& fileName, const TSHSensor& sensor, const TSHReference& ref);
bool ReadCalibrationFile(const std::string& fileName, TSHSensor& sensor, bool& sensorFound, TSHReference& ref,
                         std::string& error);
// The reader on a text already in memory; `fileName` names the file in the description.
bool ReadCalibrationText(const std::string& text, const std::string& fileName, TSHSensor& sensor, bool& sensorFound,
                         TSHReference& ref, std::string& error);
void ApplyCalibrationKey(CalibrationScratch& scratch, std::string_view key, double value);
void ReadCalibrationJsonObject(const nlohmann::json& object, CalibrationScratch& scratch);

} // namespace shartman
