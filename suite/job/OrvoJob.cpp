/*
 * Keeps one job as a folder with a job.ini in it and moves the job between memory and that file.
 * CreateFolder gives the job its folder and AddImage its images; Save renders the fields through
 * JobIniText, and Load resets the object, reads the sections back and then compares the images
 * with the disk through CheckImages. Image names are kept relative to SourceDir when they lie
 * under it, while relative result paths resolve against Folder. Both folders are joined to names
 * by plain concatenation, so they must end in a delimiter. ReadJobSummary is a lighter way in that
 * takes the name, profile and results and never looks at the images.
 */
#include "suite/job/OrvoJob.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>

namespace suite
{

namespace
{

// The position of the extra whose key is `key`: "=" at position 2 or later, key part equal
// without ASCII case; -1 when none.
int32_t FindExtra(const std::vector<std::string>& extras, const std::string& key)
{
    // The first match wins. An entry such as "=x" has an empty key and is never found, not even by
    // an empty `key`.
    for (size_t i = 0; i < extras.size(); ++i)
    {
        const size_t eq = extras[i].find('=');
        if (eq != std::string::npos && eq > 0 && platform::SameText(std::string_view(extras[i]).substr(0, eq), key))
            return static_cast<int32_t>(i);
    }
    return -1;
}

// The keys of an image section that are the image's own; every other key is an extra.
const char* const kImageKeys[] = {"File", "Size", "Time", "TimeUtc", "Use", "Quality"};

// The position of an own key in kImageKeys (ASCII case ignored), -1 for an extra.
int32_t ImageKeyIndex(std::string_view key)
{
    for (size_t i = 0; i < std::size(kImageKeys); ++i)
        if (platform::SameText(key, kImageKeys[i]))
            return int32_t(i);
    return -1;
}

bool IsImageKey(std::string_view key)
{
    return ImageKeyIndex(key) >= 0;
}

// JobIniText and Load index this table by the position in CalibMasters, so the order and the
// number of entries must fit that array.
const char* const kMasterKeys[] = {"Dark", "Flat", "FlatDark", "Bias"};

// Number of the section "Image<n>" (ASCII case ignored), 0 for any other name.
int64_t ImageSectionNumber(const std::string& section)
{
    // The length test also makes section[5] below a real character: "Image" alone stops here.
    if (section.size() <= 5 || !platform::SameText(std::string_view(section).substr(0, 5), "Image"))
        return 0;
    int64_t n = 0;
    // A sign is refused even where the number parser takes it, so "Image+3" gives 0. "Image0"
    // gives 0 as well, which Load drops with its n >= 1 test.
    if (!platform::TryStrToInt64(std::string_view(section).substr(5), n) || section[5] == '+' || section[5] == '-')
        return 0;
    return n;
}

// `folder` must end in a delimiter, as both callers ensure; without it "/data/a" would also match
// "/data/ab/x.fit".
bool StartsWithFolder(const std::string& path, const std::string& folder)
{
    // File names compare with case on Linux.
    return !folder.empty() && path.compare(0, folder.size(), folder) == 0;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, because it indexes the table directly.
int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

} // namespace

// The stamp goes down to the minute: 5 March 2024, 14:07 gives "240305-1407", plus "-" and the
// cleaned name unless the name is blank. Two jobs of one name in the same minute therefore get
// equal names here, and CreateFolder tells them apart.
std::string NewJobFolderName(platform::TDateTime time, const std::string& name)
{
    std::string folder = platform::FormatDateTime("yymmdd'-'hhnn", time);
    if (!platform::Trim(name).empty())
        folder += "-" + SafeFileName(name);
    return folder;
}

// Zero stands for "no time" and becomes an empty text, which ParseJobDateTime turns back into
// zero. Fractions of a second are not written.
std::string JobDateTimeText(platform::TDateTime time)
{
    return time == 0 ? std::string() : platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", time);
}

// Reads the fixed layout "yyyy-mm-dd hh:nn:ss" by position. The separators are not compared and
// text after the 19th character is ignored; a short text, a field that is no number or an
// impossible date such as 2024-02-30 gives 0.
platform::TDateTime ParseJobDateTime(const std::string& text)
{
    if (text.size() <= 18)
        return 0;
    // `pos` counts from 1, so the month is at 6 and the seconds at 18. The length test above keeps
    // each substr within the text.
    const auto field = [&text](size_t pos, size_t len, int32_t& value)
    { return platform::TryStrToInt(std::string_view(text).substr(pos - 1, len), value); };
    int32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (!field(1, 4, y) || !field(6, 2, mo) || !field(9, 2, d) || !field(12, 2, h) || !field(15, 2, mi) ||
        !field(18, 2, sec))
        return 0;
    // The month is tested before DaysInMonth is called with it; moving the day test ahead would
    // let month 13 read past the table.
    if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || sec < 0 || sec > 59)
        return 0;
    return platform::EncodeDateTime(y, mo, d, h, mi, sec, 0);
}

// A directory counts as no file. On false the outputs are -1 and 0, the same marks for "unknown"
// that CheckImages leaves out of its comparison.
bool JobFileInfo(const std::string& path, int64_t& size, platform::TDateTime& timeUtc)
{
    const platform::TFileInfo info = platform::QueryFileInfo(path);
    if (!info.exists || info.isDirectory)
    {
        size = -1;
        timeUtc = 0;
        return false;
    }
    size = info.size;
    timeUtc = framework::FileModifiedTime(path);
    return true;
}

TOrvoJob::TOrvoJob()
{
    Reset();
}

// Folder is not touched, so the job still knows where it lives after a reset.
void TOrvoJob::Reset()
{
    Name.clear();
    Created = 0;
    Module.clear();
    SetModule.clear();
    Preset.clear();
    State = "new";
    MovingOutputs.clear();
    Profile = DefaultProfile();
    SourceDir.clear();
    Images.clear();
    SetSections.clear();
    Results.clear();
    CalibMasters = {};
    CalibInfo.clear();
}

// An empty result means that the job has no folder yet.
std::string TOrvoJob::JobIniPath() const
{
    return Folder.empty() ? std::string() : Folder + "job.ini";
}

std::string TOrvoJob::SetsDir() const
{
    return Folder + "sets/";
}

std::string TOrvoJob::ModuleOutDir(const std::string& moduleName) const
{
    return Folder + "out/" + SafeFileName(moduleName) + "/";
}

// Makes the directories but writes no job.ini; that takes a later Save. Created and Name are set
// before anything can fail, and Folder holds the attempted path even when false is returned.
bool TOrvoJob::CreateFolder(const std::string& dataFolder, const std::string& name, std::string& error)
{
    error.clear();
    Created = Clock();
    Name = name;
    const std::string base = platform::ExpandFileName(platform::IncludeTrailingPathDelimiter(dataFolder) + "Jobs/" +
                                                      NewJobFolderName(Created, name));
    std::string candidate = base;
    // The first free name is taken: base, then base-2, base-3 and so on.
    for (int64_t counter = 2; platform::DirectoryExists(candidate); ++counter)
        candidate = base + "-" + std::to_string(counter);
    Folder = candidate + "/";
    for (const std::string& dir : {Folder, Folder + "sets/", Folder + "out"})
    {
        if (!platform::ForceDirectories(dir))
        {
            error = "cannot create the job folder " + Folder;
            return false;
        }
    }
    return true;
}

// Builds the whole file anew from the fields, so whatever Load did not take into a field is gone
// after the next save. Optional values are left out when empty or at their default.
std::string TOrvoJob::JobIniText() const
{
    platform::TMemIniFile ini;
    ini.WriteString("Job", "Version", "1");
    ini.WriteString("Job", "Name", Name);
    ini.WriteString("Job", "Created", JobDateTimeText(Created));
    ini.WriteString("Job", "Module", Module);
    ini.WriteString("Job", "SetModule", SetModule);
    ini.WriteString("Job", "Preset", Preset);
    ini.WriteString("Job", "State", State);
    if (!MovingOutputs.empty())
        ini.WriteString("Job", "MovingOutputs", MovingOutputs);
    WriteProfile(ini, "Profile", Profile);
    ini.WriteString("Images", "SourceDir", SourceDir);
    // Load takes this as the highest section number it accepts, so it must be the number of
    // sections written below, which run from Image1 for index 0.
    ini.WriteInteger("Images", "Count", int64_t(Images.size()));
    for (size_t i = 0; i < Images.size(); ++i)
    {
        const TOrvoJobImage& image = Images[i];
        const std::string section = "Image" + std::to_string(i + 1);
        ini.WriteString(section, "File", image.File);
        ini.WriteInteger(section, "Size", image.Size);
        ini.WriteString(section, "TimeUtc", JobDateTimeText(image.TimeUtc));
        // The key is left out for the usual case. Load then hands an empty text to
        // ImageUseFromText, which has to yield oiuUsed for the value to survive; an invalid
        // Quality is left out in the same way.
        if (image.Use != TOrvoImageUse::oiuUsed)
            ini.WriteString(section, "Use", ImageUseText(image.Use));
        if (image.Quality.Valid)
            ini.WriteString(section, "Quality", FrameQualityToText(image.Quality));
        for (const std::string& extra : image.Extras)
        {
            // The first "=" splits the entry, so "NOTE=a=b" is written as key NOTE with value
            // "a=b". Entries without a key are passed over.
            const size_t eq = extra.find('=');
            if (eq == std::string::npos || eq == 0)
                continue;
            // An extra under one of the image's own keys would overwrite that value, and could not
            // be read back as an extra either.
            if (IsImageKey(platform::Trim(std::string_view(extra).substr(0, eq))))
                continue;
            ini.WriteString(section, extra.substr(0, eq), extra.substr(eq + 1));
        }
    }
    for (size_t k = 0; k < CalibMasters.size(); ++k)
        if (!CalibMasters[k].empty())
            ini.WriteString("Calibration", kMasterKeys[k], CalibMasters[k]);
    // An INI value is a single line, so line breaks are folded: "first\r\nsecond" is stored as
    // "first | second", and Load unfolds it.
    if (!CalibInfo.empty())
        ini.WriteString("Calibration", "Info", platform::ReplaceAll(CalibInfo, "\r\n", " | "));
    for (const auto& [key, value] : Results)
        if (!key.empty())
            ini.WriteString("Result", key, value);
    // A section comes into being with its first value, so a set without values leaves no trace in
    // the file and does not come back from Load.
    for (const TOrvoSetSection& set : SetSections)
        for (const auto& [key, value] : set.Values)
            if (!key.empty())
                ini.WriteString("Set." + set.Name, key, value);
    return ini.GetText();
}

// Failure is reported by false and a text in `error`; exceptions derived from std::exception are
// turned into the same form.
bool TOrvoJob::Save(std::string& error) const
{
    error.clear();
    if (Folder.empty())
    {
        error = "the job has no folder";
        return false;
    }
    try
    {
        // A folder deleted behind our back is made again; a failure shows at the write. The
        // durable writer leaves no cut file on a full disk or a kill, and of two controllers
        // saving at once each one that says "saved" has its content in the file.
        platform::ForceDirectories(Folder);
        return platform::ReplaceFileContents(JobIniPath(), JobIniText(), &error);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

// The old content is dropped before the file is even looked for, so a failed load never leaves the
// previous job's fields; Folder already points to the new place by then. An image that is missing
// on disk does not fail the load, it only gets that state.
bool TOrvoJob::Load(const std::string& folder, std::string& error)
{
    Reset();
    error.clear();
    Folder = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(folder));
    const std::string file = JobIniPath();
    if (!platform::FileExists(file))
    {
        error = "no job.ini in " + Folder;
        return false;
    }
    // A save killed between naming its temporary and moving it over job.ini left the temporary.
    platform::RemoveStaleTemporaries(file);
    try
    {
        const platform::TMemIniFile ini(file);
        Name = ini.ReadString("Job", "Name", "");
        Created = ParseJobDateTime(ini.ReadString("Job", "Created", ""));
        Module = ini.ReadString("Job", "Module", "");
        Preset = ini.ReadString("Job", "Preset", "");
        State = ini.ReadString("Job", "State", "new");
        MovingOutputs = ini.ReadString("Job", "MovingOutputs", "");
        Profile = ReadProfile(ini, "Profile");
        SourceDir = ini.ReadString("Images", "SourceDir", "");
        // The delimiter is restored because ImageFullPath puts SourceDir and the file name
        // together without adding one.
        if (!SourceDir.empty())
            SourceDir = platform::IncludeTrailingPathDelimiter(SourceDir);

        // Only the [Image<n>] sections that the file holds become images, in the order of n up
        // to Count: an image without a section would be an empty record made only because a
        // number says so, so a huge Count (or a huge n) allocates nothing the file does not back.
        const int64_t count = std::max<int64_t>(0, ini.ReadInteger("Images", "Count", 0));
        const std::vector<std::string> sections = ini.ReadSections();
        std::map<int64_t, std::string> imageSections;
        for (const std::string& section : sections)
        {
            // The map sorts by number, so Image10 follows Image9. With Count=3 and only Image1 and
            // Image3 present, they become indexes 0 and 1, and the next save numbers them 1 and 2.
            // If two names give the same number, emplace keeps the one met first.
            const int64_t n = ImageSectionNumber(section);
            if (n >= 1 && n <= count)
                imageSections.emplace(n, section);
        }
        Images.reserve(imageSections.size());
        for (const auto& [n, section] : imageSections)
        {
            // The section's lines are taken once; each own key counts at its first line, as a
            // lookup by name finds it, and every other key is an extra in file order.
            TOrvoJobImage image;
            // Size starts at "-1", so a section without that key loads as "size unknown" and not
            // as an empty file.
            std::string size = "-1", time, use, quality;
            bool seen[std::size(kImageKeys)] = {};
            std::vector<std::pair<std::string, std::string>> extras;
            for (const std::string& line : ini.ReadSectionValues(section))
            {
                const size_t eq = line.find('=');
                if (eq == std::string::npos)
                    continue;
                const std::string key = line.substr(0, eq);
                std::string value = line.substr(eq + 1);
                const int32_t own = ImageKeyIndex(key);
                if (own < 0)
                    extras.emplace_back(key, std::move(value));
                else if (!seen[own])
                {
                    seen[own] = true;
                    // The entries follow the order of kImageKeys and must change with it. The null
                    // entry belongs to "Time": the key is recognised, so it does not become an
                    // extra, but its value is dropped.
                    std::string* const targets[] = {&image.File, &size, nullptr, &time, &use, &quality};
                    if (targets[own])
                        *targets[own] = std::move(value);
                }
            }
            int64_t bytes = -1;
            image.Size = platform::TryIniStrToInt64(size, bytes) ? bytes : -1;
            image.TimeUtc = ParseJobDateTime(time);
            image.Use = ImageUseFromText(use);
            image.Quality = FrameQualityFromText(quality);
            Images.push_back(std::move(image));
            // The image has to be in the list first, since SetImageExtra addresses it by index.
            // Going through that method also merges repeated keys: "A=1" then "A=2" leaves "A=2",
            // and a later "A=" removes the entry.
            const int32_t index = int32_t(Images.size()) - 1;
            for (const auto& [key, value] : extras)
                SetImageExtra(index, key, value);
        }

        for (const std::string& line : ini.ReadSectionValues("Result"))
        {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                Results.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
        for (size_t k = 0; k < CalibMasters.size(); ++k)
            CalibMasters[k] = ini.ReadString("Calibration", kMasterKeys[k], "");
        CalibInfo = platform::ReplaceAll(ini.ReadString("Calibration", "Info", ""), " | ", "\r\n");
        bool anySet = false;
        for (const std::string& section : sections)
        {
            // The text after "Set." is the set's name. SetSection ignores case, so sections whose
            // names differ only in case pour their values into one entry.
            if (section.size() < 4 || !platform::SameText(std::string_view(section).substr(0, 4), "Set."))
                continue;
            anySet = true;
            TOrvoSetSection& set = SetSection(section.substr(4));
            for (const std::string& line : ini.ReadSectionValues(section))
            {
                const size_t eq = line.find('=');
                if (eq != std::string::npos)
                    set.Values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
            }
        }
        SetModule = ini.ReadString("Job", "SetModule", "");
        // A file that has set sections but names no module for them falls back to the job's own
        // module; without set sections the field stays empty.
        if (SetModule.empty() && anySet)
            SetModule = Module;
    }
    catch (const std::exception& e)
    {
        // A throw midway leaves the job partly read, so the fields go back to their defaults and
        // only the folder is kept.
        const std::string keep = Folder;
        Reset();
        Folder = keep;
        error = e.what();
        return false;
    }
    CheckImages();
    return true;
}

// Refreshes the state of each image from the disk and returns how many are missing or changed.
int32_t TOrvoJob::CheckImages()
{
    int32_t notOk = 0;
    for (size_t i = 0; i < Images.size(); ++i)
    {
        TOrvoJobImage& image = Images[i];
        int64_t size = -1;
        platform::TDateTime time = 0;
        if (!JobFileInfo(ImageFullPath(int32_t(i)), size, time))
            image.State = TOrvoImageState::oisMissing;
        else
        {
            // Compared in whole milliseconds: days as a double carry about a microsecond of
            // rounding, which must not turn exactly 2.5 s into more.
            const double diffMs = std::fabs(std::nearbyint((time - image.TimeUtc) * 86400000.0));
            // Unknown stored values (size -1, time 0) are not compared. The tolerance covers the
            // whole seconds kept in job.ini: a difference of exactly 2500 ms still counts as
            // unchanged, 2501 ms as changed.
            const bool changed = (image.Size >= 0 && image.Size != size) || (image.TimeUtc != 0 && diffMs > 2500);
            image.State = changed ? TOrvoImageState::oisChanged : TOrvoImageState::oisOk;
        }
        if (image.State != TOrvoImageState::oisOk)
            ++notOk;
    }
    return notOk;
}

// Points the job at another folder holding the same files. It is all or nothing: if one relative
// name is not found there, SourceDir stays as it was and `missing` tells how many failed. Images
// with absolute names are not counted and keep their place.
bool TOrvoJob::RemapImages(const std::string& folder, int32_t& missing)
{
    const std::string dir = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(folder));
    missing = 0;
    for (const TOrvoJobImage& image : Images)
        if (!framework::IsAbsolutePath(image.File) && !platform::FileExists(dir + image.File))
            ++missing;
    if (missing > 0)
        return false;
    SourceDir = dir;
    CheckImages();
    return true;
}

// The files stay where they are and only their notation changes. With SourceDir "/data/a/" and
// File "x.fit", the folder "/data" gives "a/x.fit", while "/other" gives the full "/data/a/x.fit".
void TOrvoJob::RebaseImages(const std::string& folder)
{
    const std::string dir = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(folder));
    for (size_t i = 0; i < Images.size(); ++i)
    {
        const std::string full = ImageFullPath(int32_t(i));
        Images[i].File = StartsWithFolder(full, dir) ? full.substr(dir.size()) : full;
    }
    // Set after the loop, because ImageFullPath still needs the old SourceDir to resolve each
    // name.
    SourceDir = dir;
}

// For a job in "/jobs/j1/", "/jobs/j1/out/r.txt" becomes "out/r.txt", which ResultPath can join to
// Folder again. A path outside the job comes back exactly as given, not expanded.
std::string TOrvoJob::RelativeToJob(const std::string& path) const
{
    if (path.empty() || Folder.empty())
        return path;
    const std::string full = platform::ExpandFileName(path);
    const std::string folder = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(Folder));
    return StartsWithFolder(full, folder) ? full.substr(folder.size()) : path;
}

namespace
{

// Of repeated keys the first counts. A missing key and an empty value look the same to the caller.
std::string ValueOf(const std::vector<std::pair<std::string, std::string>>& results, const std::string& key)
{
    for (const auto& [k, v] : results)
        if (platform::SameText(k, key))
            return v;
    return {};
}

// An empty value stays empty, so a missing result is not mistaken for the job folder itself.
std::string PathOf(const std::string& folder, const std::string& value)
{
    if (!value.empty() && !framework::IsAbsolutePath(value) && !folder.empty())
        return folder + value;
    return value;
}

// The next line without its line end; a line longer than `limit` comes back as `tooLong` with
// nothing of it kept. False at the end of the stream.
bool ReadBoundedLine(std::istream& in, std::string& line, size_t limit, bool& tooLong)
{
    line.clear();
    tooLong = false;
    // The character is held as an int so that the byte 0xFF stays distinct from the end of the
    // stream.
    for (int c; (c = in.get()) != std::char_traits<char>::eof();)
    {
        if (c == '\n')
            return true;
        // A line of exactly `limit` characters is still kept; the next character makes it too
        // long. This bounds the memory used, whatever the file holds.
        if (line.size() >= limit)
        {
            // The rest of the line is skipped without being kept.
            tooLong = true;
            line.clear();
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            return true;
        }
        line += char(c);
    }
    // A last line without a line end is still delivered; the call after it returns false.
    return !line.empty();
}

} // namespace

std::string TOrvoJob::ResultValue(const std::string& key) const
{
    return ValueOf(Results, key);
}

std::string TOrvoJob::ResultPath(const std::string& key) const
{
    return PathOf(Folder, ResultValue(key));
}

std::string TOrvoJobSummary::ResultValue(const std::string& key) const
{
    return ValueOf(Results, key);
}

std::string TOrvoJobSummary::ResultPath(const std::string& key) const
{
    return PathOf(Folder, ResultValue(key));
}

// Reads what a list of jobs needs without building image records or checking files. When it
// returns false, Folder is the one field of the summary that was filled.
bool ReadJobSummary(const std::string& folder, TOrvoJobSummary& summary, std::string& error)
{
    summary = TOrvoJobSummary{};
    error.clear();
    summary.Folder = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(folder));
    const std::string file = summary.Folder + "job.ini";
    if (!platform::FileExists(file))
    {
        error = "no job.ini in " + summary.Folder;
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in)
    {
        error = "cannot read " + file;
        return false;
    }
    // Only the lines of the three sections read are kept, each within the limit; the INI reader
    // then applies its own rules to them.
    std::string text, line;
    // Lines ahead of the first section header belong to no section and are dropped.
    bool keep = false;
    for (bool tooLong = false, first = true; ReadBoundedLine(in, line, kJobListLineLimit, tooLong); first = false)
    {
        if (tooLong)
            continue;
        std::string trimmed = platform::Trim(line);
        // A UTF-8 byte order mark would hide the "[" of a header on the first line, so it is cut
        // off there before the header test.
        if (first && trimmed.starts_with("\xEF\xBB\xBF"))
            trimmed = platform::Trim(std::string_view(trimmed).substr(3));
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']')
        {
            const std::string name = platform::Trim(std::string_view(trimmed).substr(1, trimmed.size() - 2));
            keep = platform::SameText(name, "Job") || platform::SameText(name, "Profile") ||
                   platform::SameText(name, "Result");
            // The header is written again from the trimmed name, so "[ Job ]" reaches the INI
            // reader as "[Job]".
            if (keep)
                text += "[" + name + "]\n";
            continue;
        }
        if (keep)
            text += trimmed + "\n";
    }
    platform::TMemIniFile ini;
    ini.SetText(text);
    summary.Name = ini.ReadString("Job", "Name", "");
    summary.Profile = ReadProfile(ini, "Profile");
    for (const std::string& value : ini.ReadSectionValues("Result"))
    {
        const size_t eq = value.find('=');
        if (eq != std::string::npos)
            summary.Results.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    }
    return true;
}

// Returns the index of the new image, counted from 0. The first image fixes SourceDir when none is
// set: "/data/a/x.fit" gives "/data/a/" and File "x.fit", and a later "/data/b/y.fit" keeps its
// full path.
int32_t TOrvoJob::AddImage(const std::string& path, const std::vector<std::string>& extras)
{
    const std::string full = platform::ExpandFileName(path);
    if (SourceDir.empty())
        SourceDir = platform::IncludeTrailingPathDelimiter(platform::ExtractFileDir(full));
    const std::string src = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(SourceDir));
    TOrvoJobImage image;
    // File names compare with case on Linux.
    image.File = full.compare(0, src.size(), src) == 0 ? full.substr(src.size()) : full;
    // The result is not needed: a file that is not there is still added, with size -1 and time 0.
    JobFileInfo(full, image.Size, image.TimeUtc);
    image.Extras = extras;
    Images.push_back(std::move(image));
    return static_cast<int32_t>(Images.size()) - 1;
}

// An index out of range, negative ones included, throws std::out_of_range from at().
std::string TOrvoJob::ImageFullPath(int32_t index) const
{
    const std::string& file = Images.at(size_t(index)).File;
    if (framework::IsAbsolutePath(file) || SourceDir.empty())
        return platform::ExpandFileName(file);
    return platform::ExpandFileName(SourceDir + file);
}

std::string TOrvoJob::GetImageExtra(int32_t index, const std::string& key) const
{
    const auto& extras = Images.at(size_t(index)).Extras;
    const int32_t i = FindExtra(extras, key);
    // The value starts after the first "=", so further ones belong to it. FindExtra matched the
    // entry by that same "=".
    return i < 0 ? std::string() : extras[size_t(i)].substr(extras[size_t(i)].find('=') + 1);
}

// An empty value removes the extra. A replaced one keeps its position but takes the spelling of
// `key`: setting "gain" to 5 over "GAIN=3" leaves "gain=5".
void TOrvoJob::SetImageExtra(int32_t index, const std::string& key, const std::string& value)
{
    auto& extras = Images.at(size_t(index)).Extras;
    const int32_t i = FindExtra(extras, key);
    if (i >= 0)
    {
        if (value.empty())
            extras.erase(extras.begin() + i);
        else
            extras[size_t(i)] = key + "=" + value;
    }
    else if (!value.empty())
        extras.push_back(key + "=" + value);
}

// Finds the set by name or adds an empty one, so it never fails to return an entry. Use the
// reference before another set is added, as Load does within one pass of its loop.
TOrvoSetSection& TOrvoJob::SetSection(const std::string& name)
{
    for (auto& s : SetSections)
    {
        if (platform::SameText(s.Name, name))
            return s;
    }
    SetSections.push_back({name, {}});
    return SetSections.back();
}

} // namespace suite
