#pragma once
// A multi-plane reconstruction task: the instrument, the camera values that all planes share, the
// solver options and the plane images with their signed positions. The task is kept as a ".mpd"
// file (an INI file that the Windows build reads and writes too), turned into the solver's
// measurement planes and starting pupil, and run.
//
// Paths are Linux paths: a name is absolute when it begins with "/". A plane file inside the
// task's folder (compared case-sensitively) is stored relative to it, any other absolutely. When
// reading, "\" (as the Windows build writes it) separates folders too, and a name with a drive
// letter ("C:\...") is taken unchanged; such a file does not exist here, so loading it fails.

#include "framework/image/shared/ImageTypes.h"
#include "roddier/multiplane/DiffractionData.h"
#include "roddier/shared/RoddierCore.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace roddier
{

struct TDiffractionTaskPlane
{
    std::string File; // absolute in memory
    bool Use = true;
    bool HasPosition = false;
    double PositionMm = std::numeric_limits<double>::quiet_NaN();
    TPlanePositionSource PositionSource = TPlanePositionSource::ppsUnknown;
    double PositionSigmaMm = 0; // >= 0
    double Weight = 1;
    double WavelengthNm = 0; // 0: the instrument's wavelength
};
using TDiffractionTaskPlaneArray = std::vector<TDiffractionTaskPlane>;

struct TDiffractionTaskData
{
    TDiffractionTaskPlaneArray Planes;
    double ApertureMm = 200;
    double FocalLengthMm = 1000;
    double PixelSizeUm = 3.76;
    double Binning = 1;
    double WavelengthNm = 550;
    double Obstruction = 0;         // fraction of the diameter
    double GainElectronsPerADU = 0; // 0: unknown
    double ReadNoiseElectrons = 0;  // 0: unknown
    double SaturationADU = 0;       // 0: unknown
    bool VarianceAuto = true;       // the window picks the noise model; the solver does not read it
    TDiffractionOptions Options = DefaultDiffractionOptions();
};

// Loads one calibrated image; false with a message when it cannot.
using TDiffractionImageLoader =
    std::function<bool(const std::string& fileName, framework::TDoubleImage& image, std::string& message)>;

// A task with the defaults of the record: no planes, aperture 200 mm, focal length 1000 mm, pixel
// 3.76 um, binning 1, 550 nm, no obstruction, unknown camera values, automatic noise model,
// DefaultDiffractionOptions.
TDiffractionTaskData DefaultTaskData();
// Appends an enabled plane without a position, weight 1, at the instrument's wavelength.
void AddTaskPlane(TDiffractionTaskData& task, const std::string& fileName);

// Numbers of the file: the general format with up to 15 significant digits and a point; the
// reverse takes the trimmed text, and an empty or unparsable one gives `def`.
std::string FloatToIniText(double value);
double IniTextToFloat(const std::string& text, double def);
std::string PositionSourceKey(TPlanePositionSource source);
// "unknown", unknown words and an empty text give ppsExplicit (the source of a known position).
TPlanePositionSource PositionSourceFromKey(const std::string& text);

// The task's INI text as WriteTaskFile writes it for `fileName` (whose folder decides which plane
// files are stored relative), and the task read from such a text of the file `fileName`.
std::string TaskFileText(const TDiffractionTaskData& task, const std::string& fileName);
void ReadTaskText(TDiffractionTaskData& task, const std::string& text, const std::string& fileName);

// Writes the task through the durable writer: a failed or interrupted write leaves the old file
// whole. Raises EInOutError with the writer's text.
void WriteTaskFile(const TDiffractionTaskData& task, const std::string& fileName);
// Raises "Task file not found: NAME" (task unchanged) and "Unknown multi-plane task format %d in
// %s" (task reset to the defaults). Unparsable values fall back to their key's default, except a
// plane position, which becomes NaN.
void ReadTaskFile(TDiffractionTaskData& task, const std::string& fileName);

// The solver's input of a task. `images` are already loaded images indexed like the task's planes
// (as many as the caller has, possibly fewer than the planes); an empty one, or one beyond the span, is loaded
// through `loader`. Disabled planes get no image. Raises "No image loader for FILE" and "Cannot
// load FILE".
void BuildMeasurementPlanes(const TDiffractionTaskData& task, std::span<const framework::TDoubleImage> images,
                            const TDiffractionImageLoader& loader, TMeasurementPlaneArray& planes, TPupilModel& pupil);
// Refuses, before anything is allocated for them, options that need more memory than the
// machine's `machineBytes` (0: not known, no check): the sampling tables of PixelSubsamples and
// the FFT fields of a given GridSize, each message naming its key and the size.
void CheckTaskMemory(const TDiffractionTaskData& task, const TMeasurementPlaneArray& planes, int64_t machineBytes);
// BuildMeasurementPlanes, CheckTaskMemory, then ReconstructMultiPlane with the task's options; raises the loading
// errors and whatever the reconstruction raises (EDiffractionCancelled included).
void RunTask(TWavefrontResult& result, const TDiffractionTaskData& task,
             std::span<const framework::TDoubleImage> images, const TDiffractionImageLoader& loader,
             TDiffractionDiagnostics& diag);

} // namespace roddier
