/*
 * Converts between the INI text of a set and the forms its callers work with: a file pair, frame
 * lines, a task file, calibration lists and option lines. The writers for pairs, frames and
 * imported planes all end in WriteSetImages, which turns file names into set-relative ones; the
 * readers go through ImageSectionsToRead and ImageFile, which resolve them again. These functions
 * hold no state of their own and change only the INI object they are given. Nothing of a set
 * reaches the disk until CommitSetFile, so the content has to be complete before that call.
 */
#include "roddier/shared/RoddierSetFile.h"

#include "foucault/shared/OrvoIniMerge.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <exception>

namespace roddier
{
namespace
{

// Indexed by the TRoddierSetMethod value, and ReadSetMethod casts the index back to the enum, so
// both must keep the same order. The texts must stay lower-case, because they are compared with a
// lower-cased value.
constexpr const char* kMethodNames[] = {"pair", "multiframe", "fullframe", "multiplane"};
// Parallel to the slots of TSetCalibrationFiles. A number follows each name directly, so "Flat1"
// and "FlatDark1" cannot be confused.
constexpr const char* kCalibKinds[] = {"Dark", "Flat", "FlatDark", "Bias"};
constexpr const char* kImages = "Images";
constexpr const char* kImage = "Image";
constexpr const char* kCalibration = "Calibration";
constexpr const char* kInstrument = "Instrument";
constexpr const char* kMultiPlaneOptions = "MultiPlaneOptions";
constexpr const char* kMultiPlaneMeasurement = "MultiPlaneMeasurement";
// Sections and keys of the multi-plane task file that a multi-plane set carries.
constexpr const char* kTask = "Task";
constexpr const char* kOptions = "Options";
constexpr const char* kMeasurement = "Measurement";
// Copied as text under the same name in both directions. Obstruction and Autocollimation are
// handled apart, because the set and the task keep them in a different unit or section.
constexpr const char* kTaskInstrumentKeys[] = {"ApertureMm", "FocalLengthMm", "PixelSizeUm", "Binning", "WavelengthNm"};
// The per-plane keys carried unchanged between an image section of the set and a plane section of
// the task.
constexpr const char* kPlaneKeys[] = {"Use",    "PositionMm",      "PositionSource",
                                      "Weight", "PositionSigmaMm", "WavelengthNm"};

bool IsSep(char c)
{
    return c == '\\' || c == '/';
}

std::string ImageSection(int n)
{
    return kImage + std::to_string(n);
}

// The largest n of the "<prefix><n>" sections present ("Image", "Plane"), so that a huge Count
// costs nothing beyond the sections the file really has.
int LastNumberedSection(const platform::TMemIniFile& ini, const std::string& prefix)
{
    // Stays 0 when no such section exists, which makes the callers' loops from 1 run zero times.
    int last = 0;
    for (const std::string& section : ini.ReadSections())
    {
        if (!foucault::IniNameMatches(section, prefix + "#"))
            continue;
        // "Image12" leaves "12". At most nine digits are accepted, so the number fits an int32_t;
        // a longer one is ignored.
        const std::string digits = section.substr(prefix.size());
        int32_t n = 0;
        if (digits.size() <= 9 && platform::TryStrToInt(digits, n))
            last = std::max(last, int(n));
    }
    return last;
}

// The image sections that a reader visits: 1 .. Count, no further than the last one present.
int ImageSectionsToRead(const platform::TMemIniFile& ini)
{
    // Count=1000000 with Image1 to Image3 present gives 3, and Count=2 with five sections gives 2.
    // A zero or negative Count visits nothing. A gap in the numbering is still visited, but reads
    // as an empty file name, which the callers skip.
    return std::min(ini.ReadInteger(kImages, "Count", 0), LastNumberedSection(ini, kImage));
}

std::string ImageFile(const platform::TMemIniFile& ini, const std::string& setFolder, int n)
{
    // A missing or blank File stays empty, since ResolveSetPath returns an empty path unchanged;
    // callers test for that before anything else.
    return ResolveSetPath(setFolder, platform::Trim(ini.ReadString(ImageSection(n), "File", "")));
}

std::string SideOf(const platform::TMemIniFile& ini, int n)
{
    return platform::LowerCase(platform::Trim(ini.ReadString(ImageSection(n), "Side", "")));
}

// Why an image of the set cannot be read as one: "<what> not found: <file>", or the loaders' text
// for a folder; empty when the file is there.
std::string ImageMissingText(const std::string& what, const std::string& file)
{
    // Folders are tested first so that they get their own message and not "not found".
    if (platform::DirectoryExists(file))
        return file + " is a folder, not an image file";
    return platform::FileExists(file) ? std::string() : what + " not found: " + file;
}

} // namespace

const char* SetMethodName(TRoddierSetMethod method)
{
    return kMethodNames[size_t(method)];
}

std::string FloatToIni(double x)
{
    return platform::FloatToStr(x);
}

bool TryIniFloat(const std::string& text, double& x)
{
    // "1,5" reads as 1.5. A thousands separator does not work: "1,234.5" becomes "1.234.5", which
    // is no number and gives false.
    return platform::TryStrToFloat(platform::ReplaceAll(platform::Trim(text), ",", "."), x);
}

bool IsAbsoluteSetPath(const std::string& p)
{
    // The size test comes first because p[1] is read. Any character before the colon counts as a
    // drive, and "C:a.fit" is taken as absolute too.
    if (p.size() >= 2 && (p[1] == ':' || (IsSep(p[0]) && IsSep(p[1]))))
        return true;
    return !p.empty() && p[0] == '/';
}

std::string ResolveSetPath(const std::string& setFolder, const std::string& p)
{
    if (p.empty() || setFolder.empty() || IsAbsoluteSetPath(p))
        return p;
    // Separators are changed only after the absolute test above, so drive and UNC paths keep their
    // backslashes. With the folder "/data/set", "sub\a.fit" becomes "/data/set/sub/a.fit".
    std::string rest = platform::ReplaceAll(p, "\\", "/");
    // A single leading "\" of a Windows set means the set's folder, not the root.
    if (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    return platform::ExpandFileName(platform::IncludeTrailingPathDelimiter(setFolder) + rest);
}

std::string MakeSetRelativePath(const std::string& setFolder, const std::string& p)
{
    if (setFolder.empty() || p.empty())
        return p;
    // The trailing delimiter makes the prefix test stop at a folder boundary: without it
    // "/data/set1" would also match "/data/set10/a.fit".
    const std::string folder = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(setFolder));
    const std::string full = platform::ExpandFileName(p);
    // The path must be longer than the folder, so the remainder is never empty. On a mismatch the
    // caller's own text is returned, not its expanded form.
    if (full.size() > folder.size() && full.compare(0, folder.size(), folder) == 0)
        return full.substr(folder.size());
    return p;
}

std::string SetFolderOf(const std::string& setFile)
{
    return platform::ExtractFilePath(platform::ExpandFileName(setFile));
}

bool ReadSetMethod(const platform::TMemIniFile& ini, TRoddierSetMethod& method)
{
    // Set before the search, so that an unknown name leaves a defined method along with the false
    // result.
    method = TRoddierSetMethod::smPair;
    std::string name = platform::LowerCase(platform::Trim(ini.ReadString("Set", "Method", "")));
    if (name.empty())
        name = kMethodNames[0];
    for (size_t i = 0; i < std::size(kMethodNames); ++i)
        if (name == kMethodNames[i])
        {
            method = TRoddierSetMethod(i);
            return true;
        }
    return false;
}

// Works in two passes, so that an image without Side never takes a place that a later section
// claims by name. With Image1 lacking Side, Image2 "intra" and Image3 lacking Side, INTRA is
// Image2, EXTRA is Image1 and Image3 is dropped. A second image of the same side and an image with
// any other Side text are ignored.
bool ReadPairImages(const platform::TMemIniFile& ini, const std::string& setFolder, std::string& intraPath,
                    std::string& extraPath, std::string& error)
{
    intraPath.clear();
    extraPath.clear();
    error.clear();
    std::vector<std::string> unassigned;
    const int count = ImageSectionsToRead(ini);
    for (int n = 1; n <= count; ++n)
    {
        const std::string file = ImageFile(ini, setFolder, n);
        if (file.empty())
            continue;
        const std::string side = SideOf(ini, n);
        if (side == "intra" && intraPath.empty())
            intraPath = file;
        else if (side == "extra" && extraPath.empty())
            extraPath = file;
        else if (side.empty())
            unassigned.push_back(file);
    }
    // Runs after all sections are read; each file fills the first side still open, INTRA before
    // EXTRA.
    for (const std::string& file : unassigned)
        if (intraPath.empty())
            intraPath = file;
        else if (extraPath.empty())
            extraPath = file;
    // Missing sides are reported before missing files. The paths found so far stay in the output
    // parameters even when the result is false.
    if (intraPath.empty())
        error = "the set has no INTRA image";
    else if (extraPath.empty())
        error = "the set has no EXTRA image";
    else
    {
        error = ImageMissingText("INTRA image", intraPath);
        if (error.empty())
            error = ImageMissingText("EXTRA image", extraPath);
    }
    return error.empty();
}

void WritePairImages(platform::TMemIniFile& ini, const std::string& setFolder, const std::string& intraPath,
                     const std::string& extraPath)
{
    // Both sections are written even if a path is empty; ReadPairImages then skips the one with an
    // empty File.
    WriteSetImages(ini, setFolder, {intraPath, extraPath}, {"Side=intra", "Side=extra"});
}

bool ReadMultiFrameImageList(const platform::TMemIniFile& ini, const std::string& setFolder,
                             std::vector<std::string>& frameList, std::string& error)
{
    // A false result can leave a partly filled list here, because frames are appended while the
    // sections are still being checked.
    frameList.clear();
    error.clear();
    bool haveIntra = false, haveExtra = false;
    const int count = ImageSectionsToRead(ini);
    for (int n = 1; n <= count; ++n)
    {
        const std::string section = ImageSection(n);
        const std::string file = ImageFile(ini, setFolder, n);
        if (file.empty())
            continue;
        // The first bad image ends the reading, and Side is mandatory, unlike in ReadPairImages.
        error = ImageMissingText("image", file);
        if (!error.empty())
            return false;
        const std::string side = SideOf(ini, n);
        if (side == "intra")
            haveIntra = true;
        else if (side == "extra")
            haveExtra = true;
        else
        {
            error = section + ": Side must be intra or extra";
            return false;
        }
        // The frame line has to come first, because the lines after it belong to the latest frame.
        // A section can give "INTRA /data/a.fit", "DEFOCUS -1.5", "PAIR 2".
        frameList.push_back(platform::UpperCase(side) + " " + file);
        double value = 0;
        // Zero counts as not given, while a negative defocus is kept. The value is tested only
        // after a successful read, so a number left from another key is never used.
        if (TryIniFloat(ini.ReadString(section, "DefocusMm", ""), value) && value != 0)
            frameList.push_back("DEFOCUS " + FloatToIni(value));
        const int32_t pair = ini.ReadInteger(section, "PairId", 0);
        if (pair > 0)
            frameList.push_back("PAIR " + std::to_string(pair));
        if (TryIniFloat(ini.ReadString(section, "DiskDiameterPx", ""), value) && value > 0)
            frameList.push_back("DISC " + FloatToIni(value));
        // Only the exception is written; a frame without this line is enabled.
        if (!ini.ReadBool(section, "Enabled", true))
            frameList.push_back("DISABLED");
    }
    // Disabled frames count here too: a set whose only EXTRA frame is disabled still passes.
    if (!haveIntra)
        error = "the set has no INTRA image";
    else if (!haveExtra)
        error = "the set has no EXTRA image";
    return error.empty();
}

void WriteMultiFrameImages(platform::TMemIniFile& ini, const std::string& setFolder,
                           const std::vector<std::string>& frameList)
{
    // Grow together, one entry per frame, so extras.back() always belongs to the latest file.
    std::vector<std::string> files, extras;
    for (const std::string& line : frameList)
    {
        // Only the first blank separates, so a path may contain blanks. A line without a blank,
        // such as "DISABLED", is all keyword: find gives npos and substr then takes the whole
        // line.
        const size_t blank = line.find(' ');
        const std::string keyword = platform::UpperCase(line.substr(0, blank));
        const std::string argument =
            blank == std::string::npos ? std::string() : platform::Trim(line.substr(blank + 1));
        // A frame line opens a new entry and later lines extend it: "INTRA a.fit", "DEFOCUS -1.5",
        // "DISABLED" end as "Side=intra;DefocusMm=-1.5;Enabled=0". The test for empty extras must
        // stay ahead of the other keywords, because back() on an empty vector is undefined.
        if (keyword == "INTRA" || keyword == "EXTRA")
        {
            files.push_back(argument);
            extras.push_back("Side=" + platform::LowerCase(keyword));
        }
        else if (extras.empty())
            continue;
        else if (keyword == "DEFOCUS")
            extras.back() += ";DefocusMm=" + argument;
        else if (keyword == "PAIR")
            extras.back() += ";PairId=" + argument;
        else if (keyword == "DISC")
            extras.back() += ";DiskDiameterPx=" + argument;
        else if (keyword == "DISABLED")
            extras.back() += ";Enabled=0";
    }
    WriteSetImages(ini, setFolder, files, extras);
}

void WriteSetImages(platform::TMemIniFile& ini, const std::string& setFolder, const std::vector<std::string>& files,
                    const std::vector<std::string>& extras)
{
    // Must be read before Count is overwritten below, or a set that shrinks from five images to
    // two would keep the sections Image3 to Image5.
    const int oldCount = ImageSectionsToRead(ini);
    for (int n = 1; n <= oldCount; ++n)
        ini.EraseSection(ImageSection(n));
    ini.WriteInteger(kImages, "Count", int64_t(files.size()));
    for (size_t i = 0; i < files.size(); ++i)
    {
        const std::string section = ImageSection(int(i) + 1);
        // Sections numbered above the old Count were not erased by the loop above; clearing each
        // one here keeps their old keys from mixing with the new image.
        ini.EraseSection(section);
        ini.WriteString(section, "File", MakeSetRelativePath(setFolder, files[i]));
        // extras may be shorter than files; the remaining images then get only their File key.
        if (i >= extras.size())
            continue;
        const std::string& extra = extras[i];
        size_t start = 0;
        // Splits at ";", so a value in extras cannot contain one; file names travel separately and
        // may. Only the first "=" of a part separates, and parts without a key are skipped. The
        // last part sets start to size + 1, which ends the loop, and an empty text gives one empty
        // part that writes nothing.
        while (start <= extra.size())
        {
            size_t end = extra.find(';', start);
            if (end == std::string::npos)
                end = extra.size();
            const std::string part = extra.substr(start, end - start);
            const size_t eq = part.find('=');
            if (eq != std::string::npos && eq >= 1)
                ini.WriteString(section, part.substr(0, eq), part.substr(eq + 1));
            start = end + 1;
        }
    }
}

void CopyIniSection(const platform::TMemIniFile& source, const std::string& sourceSection,
                    platform::TMemIniFile& target, const std::string& targetSection)
{
    // Adds to the target: keys of the same name are overwritten and others stay. A caller that
    // wants an exact copy has to erase the target section first.
    for (const std::string& key : source.ReadSection(sourceSection))
        target.WriteString(targetSection, key, source.ReadString(sourceSection, key, ""));
}

bool WriteMultiPlaneTaskFromSet(const platform::TMemIniFile& ini, const std::string& setFolder,
                                const std::string& taskPath, std::string& error)
{
    error.clear();
    // Built wholly in memory and written by the last statement, so the early returns with an error
    // leave taskPath untouched.
    platform::TMemIniFile task;
    task.WriteInteger(kTask, "Format", 1);
    task.WriteString(kTask, "Kind", "OrvoRoddier multi-plane diffraction (from a set)");
    for (const char* key : kTaskInstrumentKeys)
        if (ini.ValueExists(kInstrument, key))
            task.WriteString(kInstrument, key, ini.ReadString(kInstrument, key, ""));
    if (!task.ValueExists(kInstrument, "Binning"))
        task.WriteString(kInstrument, "Binning", "1");
    double percent = 0;
    // Unreadable text counts as no obstruction. A set value of 25 goes into the task as 0.25.
    if (!TryIniFloat(ini.ReadString(kInstrument, "ObstructionPct", "0"), percent))
        percent = 0;
    task.WriteString(kInstrument, "Obstruction", FloatToIni(percent / 100));
    // The copies come first because the steps below build on them: Autocollimation from
    // [Instrument] replaces a copied one, while Order and the Remove options are filled in only
    // where the set's multi-plane options lack them.
    CopyIniSection(ini, kMultiPlaneMeasurement, task, kMeasurement);
    CopyIniSection(ini, kMultiPlaneOptions, task, kOptions);
    if (ini.ValueExists(kInstrument, "Autocollimation"))
        task.WriteString(kOptions, "Autocollimation", ini.ReadBool(kInstrument, "Autocollimation", false) ? "1" : "0");
    if (!task.ValueExists(kOptions, "Order") && ini.ValueExists("Solver", "ZernikeOrder"))
        task.WriteString(kOptions, "Order", ini.ReadString("Solver", "ZernikeOrder", "8"));
    struct TKeepRemove
    {
        const char* Keep;
        const char* Remove;
        bool Default;
    };
    // Each Keep switch is the negation of its Remove option: KeepComa=1 becomes RemoveComa=0.
    constexpr TKeepRemove kKeepRemove[] = {{"KeepTilt", "RemoveTilt", false},
                                           {"KeepDefocus", "RemoveDefocus", false},
                                           {"KeepComa", "RemoveComa", true},
                                           {"KeepAstigmatism", "RemoveAstigmatism", true},
                                           {"KeepSpherical", "RemoveSpherical", true}};
    // An explicit Remove option of the set wins over the display switch. If neither is stored,
    // nothing is written for that term.
    for (const TKeepRemove& k : kKeepRemove)
        if (ini.ValueExists("Display", k.Keep) && !ini.ValueExists(kMultiPlaneOptions, k.Remove))
            task.WriteString(kOptions, k.Remove, ini.ReadBool("Display", k.Keep, k.Default) ? "0" : "1");

    // The zero is a placeholder, replaced once the planes have been counted.
    task.WriteInteger("Planes", "Count", 0); // [Planes] before the plane sections
    int planes = 0;
    const int count = ImageSectionsToRead(ini);
    for (int n = 1; n <= count; ++n)
    {
        const std::string file = ImageFile(ini, setFolder, n);
        if (file.empty())
            continue;
        error = ImageMissingText("image", file);
        if (!error.empty())
            return false;
        // Planes are numbered without gaps whatever the image numbers are: if Image2 has no File,
        // Image3 becomes Plane2. Its plane keys are still read from the section of image n.
        const std::string plane = "Plane" + std::to_string(++planes);
        task.WriteString(plane, "File", file);
        for (const char* key : kPlaneKeys)
            if (ini.ValueExists(ImageSection(n), key))
                task.WriteString(plane, key, ini.ReadString(ImageSection(n), key, ""));
        if (!task.ValueExists(plane, "Use"))
            task.WriteString(plane, "Use", "1");
    }
    if (planes < 2)
    {
        error = "a multi-plane set needs at least two images";
        return false;
    }
    task.WriteInteger("Planes", "Count", planes);
    return platform::ReplaceFileContents(taskPath, task.GetText(), &error);
}

void ImportMultiPlaneTaskIntoSet(const std::string& taskPath, platform::TMemIniFile& ini, const std::string& setFolder)
{
    // Checked before the set is changed, so this exception leaves ini as it was.
    if (!platform::FileExists(taskPath))
        throw platform::Exception("Task file not found: " + taskPath);
    const platform::TMemIniFile task(taskPath);
    const std::string taskFolder = SetFolderOf(taskPath);
    ini.WriteString("Set", "Method", SetMethodName(TRoddierSetMethod::smMultiPlane));
    for (const char* key : kTaskInstrumentKeys)
        if (task.ValueExists(kInstrument, key))
            ini.WriteString(kInstrument, key, task.ReadString(kInstrument, key, ""));
    double obstruction = 0;
    // The inverse of the export: 0.25 becomes 25. A task without the key sets 0, while unreadable
    // text leaves the set's old percentage in place.
    if (TryIniFloat(task.ReadString(kInstrument, "Obstruction", "0"), obstruction))
        ini.WriteString(kInstrument, "ObstructionPct", FloatToIni(obstruction * 100));
    if (task.ValueExists(kOptions, "Autocollimation"))
        ini.WriteString(kInstrument, "Autocollimation", task.ReadBool(kOptions, "Autocollimation", false) ? "1" : "0");
    // CopyIniSection only adds and overwrites, so without these erasures options of an earlier
    // task would survive in the set.
    ini.EraseSection(kMultiPlaneOptions);
    ini.EraseSection(kMultiPlaneMeasurement);
    CopyIniSection(task, kOptions, ini, kMultiPlaneOptions);
    CopyIniSection(task, kMeasurement, ini, kMultiPlaneMeasurement);

    std::vector<std::string> files, extras;
    // Capped like the image count, so an oversized Count does not make the loop run past the last
    // plane section.
    const int count = std::min(task.ReadInteger("Planes", "Count", 0), LastNumberedSection(task, "Plane"));
    for (int j = 1; j <= count; ++j)
    {
        const std::string plane = "Plane" + std::to_string(j);
        std::string stored = platform::Trim(task.ReadString(plane, "File", ""));
        // A task keeps "\x\y" as rooted (as the task reader takes it), here "/x/y"; a set would
        // take a single leading "\" as relative.
        if (!stored.empty() && stored[0] == '\\' && (stored.size() == 1 || !IsSep(stored[1])))
            std::replace(stored.begin(), stored.end(), '\\', '/');
        // Relative names in a task refer to the task's folder, not the set's. They are made
        // absolute here, and WriteSetImages then shortens them against the set's folder.
        const std::string file = ResolveSetPath(taskFolder, stored);
        if (file.empty())
            continue;
        std::string extra;
        // Builds the "key=value;key=value" form that WriteSetImages splits again, for example
        // "Use=1;PositionMm=-2.5".
        for (const char* key : kPlaneKeys)
            if (task.ValueExists(plane, key))
                extra += (extra.empty() ? "" : ";") + std::string(key) + "=" + task.ReadString(plane, key, "");
        files.push_back(file);
        extras.push_back(extra);
    }
    WriteSetImages(ini, setFolder, files, extras);
}

std::string NewSetTaskFilePath(const std::string& jobOutputFolder, const std::string& name)
{
    // With a job folder the file name is fixed and `name` is not used.
    if (!jobOutputFolder.empty())
        return platform::IncludeTrailingPathDelimiter(jobOutputFolder) + "multiplane_task.mpd";
    return framework::CreatePrivateTempFolder("OrvoRoddier-") + name;
}

void WriteSetCalibration(platform::TMemIniFile& ini, const std::string& setFolder, const TSetCalibrationFiles& files)
{
    // Starts from an empty section, so a list that became shorter leaves no higher-numbered files
    // behind.
    ini.EraseSection(kCalibration);
    int64_t total = 0;
    for (size_t kind = 0; kind < files.size(); ++kind)
    {
        // Numbering restarts at 1 for each kind and has no gaps, which ReadSetCalibration needs
        // because it stops at the first empty number.
        int n = 1;
        for (const std::string& file : files[kind])
            ini.WriteString(kCalibration, kCalibKinds[kind] + std::to_string(n++),
                            MakeSetRelativePath(setFolder, file));
        total += int64_t(files[kind].size());
    }
    ini.WriteInteger(kCalibration, "Frames", total);
}

bool ReadSetCalibration(const platform::TMemIniFile& ini, const std::string& setFolder, TSetCalibrationFiles& files)
{
    // Cleared before the section test, so a false result comes with four empty lists and not with
    // files of an earlier set.
    for (auto& list : files)
        list.clear();
    if (!ini.SectionExists(kCalibration))
        return false;
    // A gap ends one kind only; the next kind starts again at 1. With Dark1, Dark3 and Flat1
    // stored, Dark1 and Flat1 are read.
    for (size_t kind = 0; kind < files.size(); ++kind)
        for (int n = 1; n <= 9999; ++n)
        {
            const std::string value =
                platform::Trim(ini.ReadString(kCalibration, kCalibKinds[kind] + std::to_string(n), ""));
            if (value.empty())
                break;
            files[kind].push_back(ResolveSetPath(setFolder, value));
        }
    return true;
}

std::vector<std::string> ReadSetOptionLines(const platform::TMemIniFile& ini, const std::string& section)
{
    return ini.ReadSectionValues(section);
}

void WriteSetOptionLines(platform::TMemIniFile& ini, const std::string& section, const std::vector<std::string>& lines)
{
    // Erased even when there are no lines, so an empty list removes the old options.
    ini.EraseSection(section);
    for (const std::string& line : lines)
    {
        // Only the first "=" separates, so a value may contain more of them. A line without one
        // becomes a name with an empty value, and a line with a blank name is dropped. The name is
        // trimmed, the value is kept as it stands.
        const size_t eq = line.find('=');
        const std::string name = platform::Trim(line.substr(0, eq));
        if (!name.empty())
            ini.WriteString(section, name, eq == std::string::npos ? std::string() : line.substr(eq + 1));
    }
}

bool CommitSetFile(platform::TMemIniFile& content, const std::string& setFile, std::string& error)
{
    error.clear();
    // Reading the old file and merging can throw; callers get that as false with the text, the
    // same way as a failed write. Writing is the last step, so a failure before it leaves the file
    // as it was.
    try
    {
        if (platform::FileExists(setFile))
        {
            // Sections and image keys that a newer program or the suite controller wrote survive.
            const platform::TMemIniFile old(setFile);
            // The merge has to happen before the write, which replaces the whole file. It works on
            // the caller's content object, so that object also holds the merged entries
            // afterwards.
            foucault::MergeIniFiles(&old, &content,
                                    {"Set", "Instrument", "Registration", "Solver", "Display", "MultiFrame",
                                     "FullFrame", "Images", "Calibration", "Options", "Task", "Planes", "Plane#"},
                                    kImage,
                                    {"Side", "DefocusMm", "PairId", "DiskDiameterPx", "Enabled", "Use", "PositionMm",
                                     "PositionSource", "Weight", "PositionSigmaMm", "WavelengthNm"},
                                    SetFolderOf(setFile));
        }
        // The durable writer never puts a cut file in place, and of two programs saving at once
        // each one that says "saved" has its content in the file.
        return platform::ReplaceFileContents(setFile, content.GetText(), &error);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

} // namespace roddier
