#pragma once
// The work of the Ronchigram analyser: up to eight Ronchigrams of one optics, each with what the
// user entered for it (side of focus, grating distance and turn, camera turn, channel, a pupil set
// by hand), the reference image, the instrument and analysis settings and the calibration frames.
// The set loads and analyses its images and keeps the results with each entry, and it reads and
// writes the .ronchiset file, which the suite controller writes as well.
//
// The second half (RonchiSetChecks.cpp) checks what was entered against what the images show
// (orientation of the lines against the reference, pupil radii and centres, sides of focus left
// at their default), builds the copies a fit runs on and writes the set summary.
//
// Everything runs in the GUI thread. Entry() hands out a pointer that stays valid until the next
// add, delete, move, clear or file read.

#include "framework/image/OrvoCalibration.h"
#include "ronchi/shared/RonchiFit.h"
#include "ronchi/shared/RonchiGeometry.h"
#include "ronchi/shared/RonchiPreprocess.h"
#include "ronchi/shared/RonchiTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ronchi
{

inline constexpr int32_t MaxRonchiImages = 8;

enum class TRonchiFocusSide : int32_t
{
    rsBefore = 0,  // grating before focus
    rsBehind = 1,  // behind focus
    rsUnknown = 2, // written "auto": the fit decides
};

struct TRonchiSetSettings
{
    TRonchiOptics Optics;
    double LinesPerMm = 10;
    double PositionTolMm = 0.02;
    double SamePositionTolMm = 0.002;
    double AngleTolDeg = 0.5;
    bool Trefoil = false;
    bool Validate = true;
    bool ExcludeComa = false;
    bool ExcludeAstigmatism = false;
    bool ExcludeSpherical = false;
    bool DarkEnabled = false;
    std::string DarkFile; // single dark frame of older sets
    framework::TOrvoCalibFiles CalibFiles;
};

struct TRonchiImageEntry
{
    std::string FileName;
    bool Enabled = true;
    TRonchiChannel Channel = TRonchiChannel::rcAuto;
    TRonchiFocusSide Side = TRonchiFocusSide::rsBefore;
    double DistanceMm = 0; // unsigned; 0 or less: taken from the line count
    double GratingTurnDeg = 0;
    TRonchiOrientationMode Orientation = TRonchiOrientationMode::romAuto;
    double CameraTurnDeg = 90;
    bool ManualPupil = false;
    double PupilX = 0, PupilY = 0, PupilR = 0;
    TRonchiRawImage Raw;
    TDoubleImage Plane; // the channel of Raw, calibrated and without hot pixels
    TRonchiChannel UsedChannel = TRonchiChannel::rcAuto;
    TRonchiFrame Frame;
    bool Loaded = false;
    bool Analyzed = false;
    std::string Info;
    TRonchiPairOrientation PairOrientation;
    double MeasuredTurn = 0; // -90 <= angle < 90
    double TurnMismatch = 0; // 0..90
    std::string OrientationWarning;
    int32_t HotPixels = 0;
    bool DarkSubtracted = false;
    bool SideEntered = false;
    bool SideFromFit = false;
};
using PRonchiImageEntry = TRonchiImageEntry*;

TRonchiSetSettings DefaultRonchiSetSettings();
TRonchiImageEntry DefaultRonchiImageEntry();

// "before", "behind", "auto".
std::string SideOfFocusName(TRonchiFocusSide side);
// "behind"/"extra" -> behind, "auto"/"unknown" -> unknown, any other word -> before.
TRonchiFocusSide FocusSideFromName(const std::string& name);
// "auto", "grating", "camera".
std::string OrientationModeName(TRonchiOrientationMode mode);
TRonchiOrientationMode OrientationModeFromName(const std::string& name);
// "auto", "luminance", "red", "green", "blue".
std::string ChannelName(TRonchiChannel channel);
// The first channel whose name is the word (case-sensitive), else rcAuto.
TRonchiChannel ChannelFromName(const std::string& name);

// Angles of line normals are directions modulo 180 degrees.
double AngleDiff180(double a, double b);    // in -90 <= d < 90
double AbsAngleDiff180(double a, double b); // in 0..90
// Sorts values[0 .. last] in place and returns the middle value (mean of the two for an even
// count).
double SortedMedian(std::vector<double>& values, int32_t last);
// The side word, with " (chosen by the fit)" or " (default, not entered)" for a known side.
std::string FocusSideText(const TRonchiImageEntry& entry);

class TRonchiImageSet
{
public:
    std::vector<TRonchiImageEntry> Images;
    int32_t ReferenceIndex = 0;
    framework::TOrvoCalibMasters CalibMasters;
    bool DarkReady = false;
    framework::TOrvoCalibFiles DarkReadyFiles;
    std::string DarkMessage;
    TRonchiSetSettings Settings;
    // How often the calibration masters were built (each time the frame lists changed).
    int32_t MasterBuilds = 0;
    // Names the values of the last set file read that were not numbers and were read as their
    // defaults; empty when there were none.
    std::string ValueWarning;

    TRonchiImageSet();

    int32_t Count() const { return int32_t(Images.size()); }
    int32_t EnabledCount() const;
    // Raises platform::Exception "Ronchi image set: index %d out of range".
    PRonchiImageEntry Entry(int32_t index);

    // The index of the new entry, or -1 when the set is full.
    int32_t AddImage(const std::string& fileName);
    void DeleteImage(int32_t index);
    void MoveImage(int32_t from, int32_t to);
    void SetReference(int32_t index);
    void Clear();

    bool LoadImage(int32_t index);
    bool AnalyzeImage(int32_t index, bool automaticPupil);
    // The number of used images that failed to load or to analyse.
    int32_t LoadAndAnalyzeAll();

    void PrepareDark(std::string& message);
    void ApplyDark(TRonchiImageEntry& entry, std::string& message);
    void ResetDark();

    // Raises platform::EInOutError when the file cannot be written; the old file then stays.
    void SaveToFile(const std::string& fileName) const;
    // False with "File not found: ", "Not a Ronchi image set file: " or "Number of images %d
    // outside 1 .. 8."; the set is then unchanged.
    bool LoadFromFile(const std::string& fileName, std::string& error);

    // ---- checks, fit input and summary (RonchiSetChecks.cpp) ----
    void AnalyzeOrientation();
    std::string LineDirectionGroupsText() const;
    void SuggestGratingTurns(std::string& text, bool apply);
    void CheckPupilConsistency(std::string& warning, bool& radiusMismatch) const;
    double CommonPupilRadius() const;
    void SideOfFocusNotes(std::string& warning, std::string& note) const;
    bool BuildFitInput(TRonchiObservations& observations, std::vector<bool>& sideUnknown,
                       std::vector<int32_t>& imageIndex, TRonchiFitOptions& options, std::string& error);
    std::string SummaryText() const;

private:
    bool Evaluated(int32_t index) const;
};

} // namespace ronchi
