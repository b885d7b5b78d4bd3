#pragma once
// The controller's job: one optical test of one instrument, from the images to the result. It
// lives in a folder of its own and is described completely by job.ini in that folder: the optics
// profile, the images (linked, never copied) with their extras, use and quality, the calibration
// masters, the method settings taken over from a module's set, and the last result. Nothing else
// writes job.ini; it is replaced whole (written to a temporary beside it, then moved over it).
// The job is used from the controller's GUI thread only and has no locks.

#include "platform/classlib/DateTime.h"
#include "services/OrvoCalibLib.h"
#include "services/shared/OrvoFrameQualityText.h"
#include "suite/controller/shared/OrvoProfiles.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace suite
{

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

// One stored set section: its name and its key and value pairs in order.
struct TOrvoSetSection
{
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Values;
};

class TOrvoJob
{
public:
    TOrvoJob();

    std::string Folder; // absolute, with a trailing delimiter; '' while the job has none
    std::string Name;
    platform::TDateTime Created = 0; // local time; 0 = unknown
    std::string Module;              // module table name; '' = none chosen
    std::string SetModule;           // the module whose set the stored set sections came from
    std::string Preset;
    std::string State = "new"; // "new", "captured", "running", "done", "failed", "interrupted"
    // The module whose batch outputs are being moved into place ('' = none): while it is set, the
    // job's State is "running" and its result is taken from those outputs once they are in place.
    std::string MovingOutputs;
    TOrvoProfile Profile;
    std::string SourceDir; // with a trailing delimiter, or ''
    TOrvoJobImages Images;
    std::vector<TOrvoSetSection> SetSections;
    std::vector<std::pair<std::string, std::string>> Results; // the last result, in file order
    TOrvoCalibMasterFiles CalibMasters;
    std::string CalibInfo; // may hold several lines (CR LF)
    // The clock of CreateFolder (local time); tests set their own.
    std::function<platform::TDateTime()> Clock = platform::Now;

    // Everything but Folder (and the clock) to the state of a new job.
    void Reset();
    // A new folder <dataFolder>/Jobs/<NewJobFolderName>[-2, -3, ...]/ with its sets/ and out/
    // folders; sets Created, Name and Folder. Does not write job.ini.
    bool CreateFolder(const std::string& dataFolder, const std::string& name, std::string& error);
    // Resets the job, takes the folder and reads its job.ini (removing the temporaries that killed
    // saves left beside it); then CheckImages. A missing or malformed value never fails the load:
    // it keeps its default.
    bool Load(const std::string& folder, std::string& error);
    // Replaces job.ini whole; a failed save leaves the previous file unchanged.
    bool Save(std::string& error) const;
    // The job.ini text as Save writes it.
    std::string JobIniText() const;
    std::string JobIniPath() const;
    std::string SetsDir() const;
    std::string ModuleOutDir(const std::string& moduleName) const;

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
    // Sets every image's State from its file (missing, or changed in size or by more than 2.5 s
    // in time); the number of images that are not oisOk.
    int32_t CheckImages();
    // Takes another folder for the relative images when every one of them is there; otherwise
    // nothing changes and `missing` says how many are not.
    bool RemapImages(const std::string& folder, int32_t& missing);
    // Makes the image paths relative to a new SourceDir where they lie below it.
    void RebaseImages(const std::string& folder);

    // The path relative to Folder when it lies inside it, else unchanged.
    std::string RelativeToJob(const std::string& path) const;
    // The Results value of the key ('' when none); ResultPath makes it absolute against Folder.
    std::string ResultValue(const std::string& key) const;
    std::string ResultPath(const std::string& key) const;
    // The stored set section of that name (case ignored), appended empty when missing.
    TOrvoSetSection& SetSection(const std::string& name);
};

// What a list of jobs shows of a job: its name, its profile and its last result, read from
// job.ini without the images and the rest. A line longer than kJobListLineLimit bytes (a CR before its LF counted)
// is passed over unread: a damaged file costs no more than the limit per line, however long its
// lines are.
struct TOrvoJobSummary
{
    std::string Folder; // with a trailing delimiter
    std::string Name;
    TOrvoProfile Profile;
    std::vector<std::pair<std::string, std::string>> Results; // in file order
    // As TOrvoJob's.
    std::string ResultValue(const std::string& key) const;
    std::string ResultPath(const std::string& key) const;
};
constexpr size_t kJobListLineLimit = 4096;
// False with "no job.ini in <folder>" or "cannot read <file>".
bool ReadJobSummary(const std::string& folder, TOrvoJobSummary& summary, std::string& error);

// "yymmdd-hhnn" of the time, with "-" and the cleaned name when the name is not blank.
std::string NewJobFolderName(platform::TDateTime time, const std::string& name);
// "yyyy-mm-dd hh:nn:ss"; '' for 0.
std::string JobDateTimeText(platform::TDateTime time);
// The date-time of such a text (more than 18 characters, the fields at their places); 0 when
// the text is shorter or a field is no number or the date is not valid.
platform::TDateTime ParseJobDateTime(const std::string& text);

// Size and last-write time (UTC) of a file; false, -1 and 0 when it is no file.
bool JobFileInfo(const std::string& path, int64_t& size, platform::TDateTime& timeUtc);

} // namespace suite
