#pragma once
// The .roddierset set file: one measurement of the Roddier analyser (its images, instrument,
// settings, calibration frames and the options of the extended analyses) as an INI file. The
// main window, the multi-frame window and the suite controller share this unit, so it is
// Qt-free. Section and key names compare case-blind (the INI class); file names compare
// case-sensitively (Linux). Sets of the Windows build hold drive, UNC and "\" paths: drive and
// UNC paths stay as they stand, "\" separators of a relative path resolve below the set's folder.

#include "platform/classlib/IniFiles.h"

#include <array>
#include <string>
#include <vector>

namespace roddier
{

// In the order of the names "pair", "multiframe", "fullframe", "multiplane".
enum class TRoddierSetMethod
{
    smPair,
    smMultiFrame,
    smFullFrame,
    smMultiPlane
};

// The Method text of a method.
const char* SetMethodName(TRoddierSetMethod method);

// Dark, flat, flat-dark and bias files, in that order.
using TSetCalibrationFiles = std::array<std::vector<std::string>, 4>;

// Numbers of a set: general format, 15 significant digits, "." whatever the locale.
std::string FloatToIni(double x);
// Trimmed, every "," taken as ".", then read strictly; false when that fails.
bool TryIniFloat(const std::string& text, double& x);

// A drive path ("C:..."), a UNC path (two leading "\" or "/") or a Linux absolute path ("/...").
bool IsAbsoluteSetPath(const std::string& p);
// Empty p, an absolute p or an empty folder give p unchanged; otherwise p (with "\" read as "/")
// below the folder, expanded.
std::string ResolveSetPath(const std::string& setFolder, const std::string& p);
// The rest of the expanded p after the expanded folder when p lies in or below it (compared
// case-sensitively), else p unchanged.
std::string MakeSetRelativePath(const std::string& setFolder, const std::string& p);
// The folder (with a trailing delimiter) of the expanded set file name.
std::string SetFolderOf(const std::string& setFile);

// [Set] Method trimmed and lower-cased, empty meaning "pair"; false (with smPair) for any other.
bool ReadSetMethod(const platform::TMemIniFile& ini, TRoddierSetMethod& method);

// The INTRA and EXTRA files of a pair or full-frame set: Side picks the file, image sections
// without Side fill what is still missing in order; the first error wins.
bool ReadPairImages(const platform::TMemIniFile& ini, const std::string& setFolder, std::string& intraPath,
                    std::string& extraPath, std::string& error);
void WritePairImages(platform::TMemIniFile& ini, const std::string& setFolder, const std::string& intraPath,
                     const std::string& extraPath);

// The multi-frame frame list from the image sections: "INTRA path" / "EXTRA path" start a frame,
// "DEFOCUS mm", "PAIR n", "DISC px" and "DISABLED" follow it.
bool ReadMultiFrameImageList(const platform::TMemIniFile& ini, const std::string& setFolder,
                             std::vector<std::string>& frameList, std::string& error);
// The reverse: the frame lines as image sections (lines before the first frame and unknown lines
// are left out).
void WriteMultiFrameImages(platform::TMemIniFile& ini, const std::string& setFolder,
                           const std::vector<std::string>& frameList);

// [Images] Count and one "Image" section per file (paths relative to the set's folder where they
// lie below it); extras[i] holds "key=value" parts separated by ";" for file i.
void WriteSetImages(platform::TMemIniFile& ini, const std::string& setFolder, const std::vector<std::string>& files,
                    const std::vector<std::string>& extras);
// Every key of one section, as text.
void CopyIniSection(const platform::TMemIniFile& source, const std::string& sourceSection,
                    platform::TMemIniFile& target, const std::string& targetSection);

// A multi-plane task file (the .mpd format) from a multi-plane set: the instrument, the
// obstruction in percent as a fraction, [MultiPlaneMeasurement] and [MultiPlaneOptions] as
// [Measurement] and [Options], the set's Keep switches as Remove options, and one plane per image
// (absolute file names) with its plane keys. Written through the durable writer, so an old task
// file stays whole when the write fails. False with "image not found: PATH", "a multi-plane set
// needs at least two images" or the writer's text.
bool WriteMultiPlaneTaskFromSet(const platform::TMemIniFile& ini, const std::string& setFolder,
                                const std::string& taskPath, std::string& error);
// The reverse: the task's instrument, options, measurement and planes into the set (method
// "multiplane", image files relative to the set's folder where they lie below it). Raises "Task
// file not found: PATH" when the task is missing, so that a set is never saved without its planes.
void ImportMultiPlaneTaskIntoSet(const std::string& taskPath, platform::TMemIniFile& ini, const std::string& setFolder);

// Where the task file of a multi-plane set goes: "multiplane_task.mpd" in the job's output folder
// when one is given; else `name` ("OrvoRoddier_set.mpd", "OrvoRoddier_save.mpd") inside a new
// private folder of this user (framework::CreatePrivateTempFolder), so that no fixed name in the
// shared temporary folder is used. EInOutError when the folder cannot be made.
std::string NewSetTaskFilePath(const std::string& jobOutputFolder, const std::string& name);

// [Calibration]: Dark1.., Flat1.., FlatDark1.., Bias1.. and Frames. Reading stops at the first
// gap of each kind; the result tells whether the section exists.
void WriteSetCalibration(platform::TMemIniFile& ini, const std::string& setFolder, const TSetCalibrationFiles& files);
bool ReadSetCalibration(const platform::TMemIniFile& ini, const std::string& setFolder, TSetCalibrationFiles& files);

// The name=value lines of a section as stored (for [MultiFrame] and [FullFrame]).
std::vector<std::string> ReadSetOptionLines(const platform::TMemIniFile& ini, const std::string& section);
// Erases the section and writes every line with a name as that name and the text after "=".
void WriteSetOptionLines(platform::TMemIniFile& ini, const std::string& section, const std::vector<std::string>& lines);

// Puts the freshly built content in place of setFile: what an existing file at setFile holds and
// this program does not know (sections, and unknown keys of the image sections of the same file)
// is merged in, and the text goes through the durable writer (a link at setFile is kept and the
// set it points to written). False with the writer's error text; the old file is then untouched.
bool CommitSetFile(platform::TMemIniFile& content, const std::string& setFile, std::string& error);

} // namespace roddier
