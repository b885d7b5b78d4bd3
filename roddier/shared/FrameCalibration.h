#pragma once
// The one photometric calibration of every image-loading window of the Roddier analyser: dark,
// flat, flat-dark and bias frames chosen by the user become master frames, and each defocused
// star image loaded with calibration ticked becomes (image - bias - s x dark) / flat before it is
// analysed. The chosen files and the on/off switch persist in FrameCalibration.ini in the
// program's folder of the configuration folder.
//
// The unit keeps its state (the current and the saved settings, whether the current lists came
// from a set file, and one master cache per colour mode) in unit variables behind one mutex.
// Every function takes it once; building and applying masters happen inside it, so concurrent
// loads calibrate one after the other. Nothing re-enters the mutex: the saving that
// SetCalibrationEnabled does under the lock is the same locked step that SaveFrameCalibration
// runs after taking the lock.
//
// A master build: bias, dark (dark - bias when both exist), then the flat-dark master (or the
// bias) as the offset of the flats, each flat reduced by it and normalised by its own level, the
// flats combined and normalised once more. One file of a kind is its master, two give the mean,
// three or more the per-pixel median, in row bands so that the single-precision sample buffer
// stays within the band budget (the files are read again for every band).

#include "framework/image/FitsSimple.h"
#include "roddier/shared/RoddierCore.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace roddier
{

using framework::TStringArray;

enum class TCalibrationFrameKind
{
    cfkDark,
    cfkFlat,
    cfkFlatDark,
    cfkBias
};

inline constexpr std::array<TCalibrationFrameKind, 4> kCalibrationFrameKinds = {
    TCalibrationFrameKind::cfkDark, TCalibrationFrameKind::cfkFlat, TCalibrationFrameKind::cfkFlatDark,
    TCalibrationFrameKind::cfkBias};

// "Dark", "Flat", "Flat dark", "Bias (offset)".
std::string FrameKindName(TCalibrationFrameKind kind);

struct TFrameCalibrationSettings
{
    bool Enabled = false;              // the user wants loaded images calibrated
    std::array<TStringArray, 4> Files; // by kind, in the order chosen
    TStringArray& operator[](TCalibrationFrameKind kind) { return Files[size_t(kind)]; }
    const TStringArray& operator[](TCalibrationFrameKind kind) const { return Files[size_t(kind)]; }
};

using TPlanes = std::vector<TDoubleImage>; // one plane (mono) or three (red, green, blue)
using TLevelArray = std::vector<double>;   // one value per plane

// The built masters of one colour mode.
struct TMasterSet
{
    bool Valid = false;
    std::string Key; // the files (with their stamps) and colour options it was built for
    int32_t Width = 0;
    int32_t Height = 0;
    TPlanes Dark; // dark - bias when a bias master exists
    TPlanes Bias;
    TPlanes Flat; // normalised (median 1)
    std::array<int32_t, 4> Counts = {};
    std::string DarkInfo, FlatInfo, FlatDarkInfo, BiasInfo; // "1 file", "2 files, mean", ...; "bias"
    double DarkExposure = 0;                                // of the first file; 0 = none
    double BiasExposure = 0;
    TLevelArray FlatLevels; // per plane, the mean of the flats' own levels
    int32_t FlatBadPixels = 0;
    std::string Notes; // each ending with "; "
};

// True when the name of any environment variable begins with "RODDIER_TEST_" (in any case): the
// ini file is then neither read nor written.
bool RoddierTestModeActive();
// ProgramDataDir of the running program + "FrameCalibration.ini"; copies the ini of a former
// installation there once when none exists yet.
std::string FrameCalibrationIniPath();

void LoadFrameCalibration();
// Raises the ini writer's error.
void SaveFrameCalibration();
void GetCalibrationSettings(TFrameCalibrationSettings& settings);
void SetCalibrationSettings(const TFrameCalibrationSettings& settings);
void SetCalibrationFromSet(const TFrameCalibrationSettings& settings, bool listsFromSet);
// Saves the ini only when the value changed.
void SetCalibrationEnabled(bool enabled);
// At least one dark, flat or bias file in the current settings (flat darks alone do not count).
bool CalibrationConfigured();
bool SameCalibrationFiles(const TFrameCalibrationSettings& a, const TFrameCalibrationSettings& b);

// Calibrates the image in place when doCalibrate, the image is not empty and calibration is
// configured, and returns the description in `text`; else `text` is empty and the image
// unchanged. Raises "Frame calibration: ..." texts; the image is then unchanged.
void CalibrateMonoImage(std::string& text, TDoubleImage& image, bool doCalibrate, double exposure);
// The same for a colour image decoded with `options`.
void CalibrateRgbPlanes(std::string& text, TDoubleImage& red, TDoubleImage& green, TDoubleImage& blue,
                        const framework::TFitsColorOptions& options, bool doCalibrate, double exposure);
// Builds mono masters from `settings` (not the current ones) into a scratch set and describes
// them for the dialog (lines ending CR LF, or "ERROR: " + the failure); touches no cache.
void BuildMasterFrames(std::string& text, const TFrameCalibrationSettings& settings);

// The three planes of a PNG or TIFF picture, each 16-bit channel sample / 257 in single
// precision (0 .. 255). Raises "<name>: calibration frames must be FITS, PNG or TIFF files." for
// another extension or a picture that cannot be read.
void LoadRasterRgbPlanes(const std::string& fileName, TPlanes& planes);

// Test seams: the sample budget of one band of the median (bytes; 0 or less restores the default
// of 1,610,612,736), and the number of calibration files opened since the program started.
void SetMedianBandBudget(int64_t bytes);
int64_t CalibrationFilesOpened();

} // namespace roddier
