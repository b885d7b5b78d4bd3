#pragma once
// The measurement: everything set up for one Shack-Hartmann evaluation (sensor, tested system,
// options, calibration source, calibration frames, the measurement images) in one record, which
// is also what a set file stores, and the steps that turn it into a result: loading an image
// (channel, dark and flat calibration, hot pixels) into the image list, building the calibration
// masters once, building the reference from the chosen source, evaluating every enabled image,
// collecting the successful evaluations for the set result, and noting the images that failed.
// Loaded images and masters are caches kept in the record, so re-evaluating after an option
// change reloads nothing. No step raises (but for a stop asked for through a run's progress
// report); failures are returned texts.

#include "framework/image/OrvoCalibration.h"
#include "interferogram/engine/IFOptics.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Progress.h"
#include "shartman/engine/SHResult.h"

#include <functional>
#include <string>
#include <vector>

namespace shartman
{

struct TSHDarkFrame
{
    bool Enabled = false;      // calibrate the measurement images
    std::string FileName;      // a single dark of older set files, put in front of the dark list
    bool ForReference = false; // calibrate the reference image too
    framework::TOrvoCalibFiles Files;
    bool MastersReady = false; // Masters and Error are current
    framework::TOrvoCalibMasters Masters;
    std::string Error;
};

struct TSHImageItem
{
    std::string FileName; // absolute
    bool Enabled = true;
    bool Loaded = false; // Image, SaturationLevel and Info are current
    TDoubleImage Image;  // the calibrated plane of the chosen channel
    double SaturationLevel = 0;
    std::string Info;
    std::string Error;
    TSHImageEval Eval;
};

using TSHImageItems = std::vector<TSHImageItem>;

struct TSHMeasurement
{
    std::string Title;
    TSHSensor Sensor;
    TSHSystem System;
    TSHOptions Options;
    TSHCalSource CalSource = TSHCalSource::csImage;
    std::string RefImageFile; // absolute
    std::string CalFile;      // absolute
    TSHDarkFrame Dark;
    TSHImageItems Images;
    // Names the values of the set file read that were not numbers and were read as their
    // defaults; empty when there were none. Not stored in the set.
    std::string ValueWarning;
};

void InitMeasurement(TSHMeasurement& m);
int32_t EnabledImageCount(const TSHMeasurement& m);
bool LoadSHImage(const std::string& fileName, framework::TOrvoChannel channel,
                 const framework::TOrvoCalibMasters& masters, TDoubleImage& image, double& saturationLevel,
                 std::string& info, std::string& error);
bool LoadSHImageUncalibrated(const std::string& fileName, framework::TOrvoChannel channel, TDoubleImage& image,
                             double& saturationLevel, std::string& info, std::string& error);
std::string PrepareDarkFrame(TSHMeasurement& m);
void InvalidateDarkFrame(TSHMeasurement& m);
void GetDarkMasters(framework::TOrvoCalibMasters& masters, TSHMeasurement& m, std::string& error);
std::string EnsureImageLoaded(TSHMeasurement& m, int32_t index);
bool LoadReferenceImage(TSHMeasurement& m, TDoubleImage& image, double& saturationLevel, std::string& info,
                        std::string& error);
std::string FirstUsableImage(TSHMeasurement& m, int32_t& index);
std::string BuildReference(TSHMeasurement& m, TSHReference& ref);
// Reports "Measuring the spots" before each enabled image (fractions `from` to `to` over them).
int32_t EvaluateImages(TSHMeasurement& m, const TSHReference& ref, const platform::TProgressReport& progress = {},
                       double from = 0, double to = 1);
// "name: reason" of every enabled image whose evaluation failed, joined by "; "; empty when none.
std::string FailedImagesText(const TSHMeasurement& m);
void CollectEvaluations(const TSHMeasurement& m, TSHImageEvals& evals, framework::TIntArray& indices);
// Notes of a valid result: the set values read as their defaults, then the images in use that
// were not evaluated (which limit the reliability).
void AddUnevaluatedNotes(const TSHMeasurement& m, TSHResult& result);
bool EvaluateMeasurement(TSHMeasurement& m, TSHReference& ref, TSHResult& result);

// One evaluation as a window or a job runs it: what the caller keeps from an earlier evaluation,
// where it ends and its progress report, then what it gives besides the reference and the result.
struct TSHEvaluationRun
{
    bool ReferenceCurrent = false;   // the reference passed in is that of the measurement as it is
    bool EvaluationsCurrent = false; // and the images' evaluations are those against it
    bool SpotsOnly = false;          // ends after the images' evaluations, without a set result
    bool WithOptics = false;         // a valid result's PSF and MTF too
    // Stages "Building the reference", "Measuring the spots", "Analysing"; a stop raises
    // platform::EStopped out of EvaluateMeasurement.
    platform::TProgressReport Progress;
    int32_t Evaluated = 0;               // images evaluated with success
    TSHPupil AutoPupilCircle;            // the automatic pupil of the successful evaluations
    interferogram::TOpticsResult Optics; // PSF and MTF of a valid result's map (WithOptics)
};

// The steps of the three-argument call, beginning where the run's current parts end; with a
// valid result and WithOptics also its optics figures. True: a valid result, or (SpotsOnly) at least one image
// evaluated.
bool EvaluateMeasurement(TSHMeasurement& m, TSHReference& ref, TSHResult& result, TSHEvaluationRun& run);

// ---- the .shset set file ------------------------------------------------------------------

// A stored name made absolute against the set's folder (trailing delimiter); names written by
// the Windows build with "\" are read with "/".
std::string AbsoluteFileName(const std::string& baseFolder, const std::string& stored);
// Trimmed, lower-cased: "1", "true", "yes", "on", "-1" are true, any other non-empty text false,
// empty or missing the default.
bool SHIniReadBool(const platform::TMemIniFile& ini, const std::string& section, const std::string& key, bool def);
// The set file's text for a set stored at `fileName` (names relative to its folder).
std::string SHSetFileText(const TSHMeasurement& m, const std::string& fileName);
// Writes the file through the durable writer; raises platform::EInOutError naming the file.
void WriteSHSetFile(const TSHMeasurement& m, const std::string& fileName);
// The window's save: WriteSHSetFile, the old file intact when it raises.
void SaveSHSetFile(const TSHMeasurement& m, const std::string& fileName);
bool LoadSHSetFile(const std::string& fileName, TSHMeasurement& m, std::string& error);

// Called with the file name every time LoadSHImage reads a file (tests count the loads); an
// empty hook removes it. Set it while no evaluation runs: a window's evaluation calls it from
// its worker.
void SetSHImageLoadHook(std::function<void(const std::string&)> hook);

} // namespace shartman
