#pragma once
// Calibration masters: lists of dark, flat, flat-dark and bias frames become master frames, and
// the masters calibrate the planes that the analysers evaluate:
//     plane := (plane - S) / F + median(S)
// with S the dark (or bias + the dark's thermal part scaled to the image's exposure) and F the
// flat normalised to median 1, every part optional.
//
// The steps of a build (UpdateCalibMasters): darks -> dark master; bias frames -> bias master;
// flats, each reduced by the flat-dark master (or the bias) and normalised by its own median,
// combined and normalised again -> flat master. Masters are cached by CalibFilesKey (expanded
// names and file stamps) and rebuilt only when a list, a name or a file changes. A build that
// fails keeps its key and its failure, so every later call with the same files reports the same
// failure again instead of calibrating nothing silently.
//
// Frames are held while a master is built, but each as compactly as the result allows: 16-bit
// words for camera frames (integers 0..65535), floats where they are exact or where only their
// single-precision value is used (the median), doubles otherwise; reduced and normalised flats
// are computed pixel by pixel from the stored frames instead of being held. The masters are
// therefore equal to those of frames held as doubles, at a quarter of the memory for 16-bit data.
//
// Everything runs on the caller's thread; a masters record must not be updated and applied at
// the same time.

#include "framework/image/OrvoImageLoad.h"
#include "framework/image/shared/OrvoTypes.h"
#include "platform/classlib/Exception.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform
{
class TMemIniFile;
}

namespace framework
{

enum class TOrvoCalibKind
{
    ockDark,
    ockFlat,
    ockFlatDark,
    ockBias
};

inline constexpr std::array<TOrvoCalibKind, 4> kCalibKinds = {TOrvoCalibKind::ockDark, TOrvoCalibKind::ockFlat,
                                                              TOrvoCalibKind::ockFlatDark, TOrvoCalibKind::ockBias};
// Key prefixes of the set files, by kind.
inline constexpr std::array<const char*, 4> CalibKeyNames = {"Dark", "Flat", "FlatDark", "Bias"};

// "Dark", "Flat", "Flat dark", "Bias (offset)".
std::string CalibKindName(TOrvoCalibKind kind);

// One list of file names per kind.
struct TOrvoCalibFiles
{
    std::array<TStringArray, 4> Lists;

    TStringArray& operator[](TOrvoCalibKind kind) { return Lists[size_t(kind)]; }
    const TStringArray& operator[](TOrvoCalibKind kind) const { return Lists[size_t(kind)]; }
};

// The failure of a master build; the message is the text the user sees.
class EOrvoCalibration : public platform::Exception
{
public:
    using Exception::Exception;
};

struct TOrvoCalibMasters
{
    bool Valid = false;  // at least one master was built
    std::string Message; // "", "No calibration frame chosen." or the failure of the last build
    std::string Key;     // CalibFilesKey of the frame files the masters belong to
    // The last build for Key failed with Message (kept so that a later call reports it again).
    bool Failed = false;
    bool HasDark = false;
    bool HasBias = false;
    bool HasFlat = false;
    TOrvoRawImage Dark;
    TOrvoRawImage Bias;
    TOrvoRawImage Flat;      // normalised to median 1; SaturationLevel 0
    double DarkExposure = 0; // mean of the positive frame exposures in seconds; 0 = none
    double BiasExposure = 0;
    int32_t FlatBadPixels = 0; // flat pixels replaced by 1 in the normalised flat
    std::string Description;
};

// ---- file lists ---------------------------------------------------------------------------

// Copies of the lists; a non-blank legacy dark goes in front of the darks.
TOrvoCalibFiles BuildCalibFiles(const std::string& legacyDark, const TOrvoCalibFiles& lists);
// Copies, with the first dark taken out as the legacy dark ("" when there is none).
void SplitLegacyDark(const TOrvoCalibFiles& lists, std::string& legacyDark, TOrvoCalibFiles& files);
int32_t CalibFileCount(const TOrvoCalibFiles& files);
// Equal list lengths and the same names at equal positions (file names compare case-sensitively).
bool SameCalibFiles(const TOrvoCalibFiles& a, const TOrvoCalibFiles& b);
// For a label: "not chosen", the bare name of a single dark, or "dark 3, flat 5 file(s)".
std::string CalibFilesSummary(const std::string& legacyDark, const TOrvoCalibFiles& lists);
std::string RelativeCalibPath(const std::string& baseDir, const std::string& fileName);
std::string AbsoluteCalibPath(const std::string& baseDir, const std::string& stored);
// Dark2, Dark3, ... (number 1 is the caller's legacy dark), Flat1, FlatDark1, Bias1, ...; names
// relative to baseDir.
void WriteCalibFiles(platform::TMemIniFile& ini, const std::string& section, const std::string& baseDir,
                     const TOrvoCalibFiles& files);
void ReadCalibFiles(const platform::TMemIniFile& ini, const std::string& section, const std::string& baseDir,
                    TOrvoCalibFiles& files);
// "Dark:" + "<expanded name>@<stamp>|" ... per kind; the stamp is -1 for a missing file.
std::string CalibFilesKey(const TOrvoCalibFiles& files);

// ---- images and masters -------------------------------------------------------------------

std::string ImageSizeText(const TOrvoRawImage& image); // "%d x %d colour|mono"
bool SameImageShape(const TOrvoRawImage& a, const TOrvoRawImage& b);
// Plane 0 = red or mono, 1 = green, any other = blue.
const TDoubleImage& ImagePlane(const TOrvoRawImage& image, int32_t index);
void SetImagePlane(TOrvoRawImage& image, int32_t index, TDoubleImage plane);
int32_t ImagePlaneCount(const TOrvoRawImage& image);

// Loads every file of one kind; raises EOrvoCalibration for a missing file, a load failure or a
// frame of another shape than the first.
void LoadCalibFrames(const TOrvoCalibFiles& files, TOrvoCalibKind kind, std::vector<TOrvoRawImage>& images,
                     double& meanExposure);
// 1 frame: a copy ("1 file"); 2: the mean ("2 files, mean"); 3 or more: the per-pixel median of
// the values in single precision ("%d files, median"). Frames of another size raise.
void CombineFrames(const std::vector<TDoubleMatrix>& frames, TDoubleMatrix& master, std::string& text);
void CombineCalibImages(const std::vector<TOrvoRawImage>& images, TOrvoRawImage& master, std::string& text);

// The median of n single-precision values by selection (the values are reordered): the element
// n div 2 of the ordered values, for even n the mean of it and the largest value below it; NaN
// counts as larger than every number.
float MedianOfSingles(std::vector<float>& v);
// The median of a sampled grid of at most about a million finite values; 0 when there is none.
double SampledMedianLevel(const TDoubleImage& plane);
// Divides by the flat level; results below 0.05 or NaN become 1. Returns the number replaced.
int32_t NormaliseFlat(TDoubleImage& flat);
double ThermalScale(double darkExp, double biasExp, double imageExp);

// Builds or reuses the masters; raises EOrvoCalibration with the build's failure text.
void UpdateCalibMasters(const TOrvoCalibFiles& files, TOrvoCalibMasters& masters, std::string& message);
// Calibrates one extracted plane in place; False with ErrorText (plane unchanged) when it cannot.
bool ApplyCalibration(TDoubleMatrix& plane, const TOrvoCalibMasters& masters, bool isColour, TOrvoChannel channel,
                      double saturation, double imageExposure, std::string& errorText);
// The calibration dialog's check: builds masters afresh and describes them; raises like
// UpdateCalibMasters.
std::string CalibrationReport(const TOrvoCalibFiles& files);
double CalibFrameExposure(const std::string& fileName);
// v := (v - D - s * T) / F per pixel, each of D, T, F skipped when empty.
void CorrectPlane(TDoubleMatrix& plane, const TDoubleMatrix& d, const TDoubleMatrix& t, const TDoubleMatrix& f,
                  double s);

} // namespace framework
