/*
 * Converts between a job and the INI set files of five test modules, in both directions. Writing
 * validates the job, then layers stored set sections, header, calibration masters, profile and
 * images into one in-memory INI, each later layer overriding the earlier. Reading goes the other
 * way: profile keys become the profile, numbered image sections become images, and the remaining
 * keys are stored in the job so that the next write gives them back. The two merge functions then
 * put back what a set file cannot carry, such as excluded images and profile fields its dialect
 * lacks. The key table, the profile writer and the profile reader describe the same keys and must
 * change together.
 */
#include "suite/controller/OrvoSetAdapters.h"

#include "framework/image/OrvoCalibration.h"
#include "framework/image/OrvoImageLoad.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "suite/controller/OrvoSetAdapterRoddier.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>

namespace suite
{

namespace
{

// One INI key owned by the profile. Both pointers refer to string literals, so the tables built
// from it hold no memory of their own.
struct TProfileKey
{
    const char* Section;
    const char* Key;
};

// The keys each dialect writes from the profile; they are never stored as job set sections.
const std::vector<TProfileKey>& ProfileKeysOf(TOrvoModuleId module)
{
    // The tables are function-local statics because the function returns a reference to one of
    // them. Each must list what WriteProfileToSet writes for its module: a key left out here would
    // also be stored in the job as a second, ageing copy, while one listed but never written would
    // vanish when a set is read and written back.
    static const std::vector<TProfileKey> none;
    static const std::vector<TProfileKey> ronchi = {{"Instrument", "ApertureMm"},
                                                    {"Instrument", "FocalLengthMm"},
                                                    {"Instrument", "ObstructionPct"},
                                                    {"Instrument", "WavelengthNm"},
                                                    {"Instrument", "DoublePass"}};
    static const std::vector<TProfileKey> ifset = {
        {"Optics", "Title"},        {"Optics", "DiameterMm"},  {"Optics", "FocalMm"},
        {"Optics", "RocMm"},        {"Optics", "ConicTarget"}, {"Optics", "ObstructionRatio"},
        {"Optics", "WavelengthNm"}, {"Optics", "TestType"},    {"Options", "Channel"}};
    static const std::vector<TProfileKey> sh = {
        {"Sensor", "PixelUm"},        {"Sensor", "WavelengthNm"}, {"System", "DiameterMm"}, {"System", "FocalMm"},
        {"System", "ObstructionPct"}, {"System", "ConicTarget"},  {"System", "TestMode"},   {"Options", "Channel"}};
    static const std::vector<TProfileKey> foucault = {{"Mirror", "DiameterMm"},   {"Mirror", "RocMm"},
                                                      {"Mirror", "ConicTarget"},  {"Mirror", "ObstructionMm"},
                                                      {"Mirror", "WavelengthNm"}, {"Images", "Channel"}};
    static const std::vector<TProfileKey> roddier = {
        {"Instrument", "ApertureMm"},   {"Instrument", "FocalLengthMm"},  {"Instrument", "PixelSizeUm"},
        {"Instrument", "WavelengthNm"}, {"Instrument", "ObstructionPct"}, {"Instrument", "Autocollimation"}};
    switch (module)
    {
    case TOrvoModuleId::omRonchi:
        return ronchi;
    case TOrvoModuleId::omIF:
        return ifset;
    case TOrvoModuleId::omSH:
        return sh;
    case TOrvoModuleId::omFoucault:
        return foucault;
    case TOrvoModuleId::omRoddier:
        return roddier;
    default:
        return none;
    }
}

// Both parts are compared without regard to case, since a hand-edited set may spell them
// differently. ReadSetIntoJob uses the answer to leave a key out of the stored sections.
bool IsProfileKey(TOrvoModuleId module, const std::string& section, const std::string& key)
{
    for (const TProfileKey& k : ProfileKeysOf(module))
        if (platform::SameText(section, k.Section) && platform::SameText(key, k.Key))
            return true;
    return false;
}

// The length test comes first, so a text shorter than the prefix is refused before anything is cut
// from it.
bool StartsWithText(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && platform::SameText(text.substr(0, prefix.size()), prefix);
}

// A calibration key: a kind name followed by an integer of at least 1.
bool IsCalibKey(const std::string& key)
{
    // FlatDark has to stand before Flat. The first kind that matches decides the answer, so with
    // Flat first "FlatDark1" would leave "Dark1" as its number and be refused. In this order it
    // leaves "1" and is accepted, while "Flat0" and a bare "Flat" are not calibration keys.
    for (const char* kind : {"FlatDark", "Dark", "Flat", "Bias"})
    {
        const std::string prefix = kind;
        if (!StartsWithText(key, prefix) || key.size() == prefix.size())
            continue;
        int32_t n = 0;
        return platform::TryStrToInt(key.substr(prefix.size()), n) && n >= 1;
    }
    return false;
}

// Tells which stored values are file names. ReadSetIntoJob makes these absolute, because the next
// set may be written into another folder, where a relative name would point elsewhere.
bool IsPathKey(const std::string& key)
{
    return platform::SameText(key, "File") || platform::SameText(key, "CalFile") ||
           platform::SameText(key, "ImageFile") || IsCalibKey(key);
}

// An empty or absolute path as it is; a relative one (either delimiter) against the folder.
std::string AbsoluteAgainst(const std::string& folder, const std::string& path)
{
    if (path.empty())
        return path;
    // The delimiters are changed in a copy, so an absolute path goes back exactly as it was
    // written. The folder must end with a delimiter because the two are simply joined: "/sets/"
    // and "img\a.fits" give "/sets/img/a.fits".
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p[0] == '/')
        return path;
    return platform::ExpandFileName(folder + p);
}

// Compares lengths that may have passed through text. The tolerance is relative to a, with a floor
// of 1: at 2000 two values may differ by 0.002, and at 0.5 by 0.000001.
bool SameNumber(double a, double b)
{
    return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(a));
}

// The one rule for which images go into a set. Validate counts with it, WriteSetFile numbers with
// it, and MergeImagesAfterSet uses it to tell an image removed from the set from one that was
// never written.
bool Counts(const TOrvoJobImage& image)
{
    return image.Use == TOrvoImageUse::oiuUsed || image.Use == TOrvoImageUse::oiuReference;
}

// Going to the index and back gives one spelling per channel, so results can be compared with ==.
// A text that names no channel comes out as the name of channel 0.
std::string NormalisedChannel(const std::string& text)
{
    return ChannelToText(ChannelFromText(text));
}

std::string FloatText(double value)
{
    return FloatToIniStr(value);
}

// Checks the job before any folder or file is touched. The error must be empty on entry, because
// the test-type chain reports failure only through that text; WriteModuleSet clears it first.
bool Validate(const TOrvoJob& job, TOrvoModuleId module, std::string& error)
{
    const TOrvoModuleDef& def = ModuleTable(module);
    if (def.SetExt.empty())
    {
        error = def.Caption + " has no set file";
        return false;
    }
    const std::string profileError = ValidateProfile(job.Profile);
    if (!profileError.empty())
    {
        error = "profile: " + profileError;
        return false;
    }
    // Each module accepts only the test arrangements its analyser is meant for. The pixel test is
    // written as a negation so that a NaN is refused together with zero and negative sizes.
    const TOrvoTestType type = job.Profile.TestType;
    if (module == TOrvoModuleId::omRonchi && type == TOrvoTestType::ottCenterOfCurvature)
        error = "the Ronchi test of the module is at the focus (single pass or autocollimation), not at the centre "
                "of curvature";
    else if (module == TOrvoModuleId::omFoucault && type != TOrvoTestType::ottCenterOfCurvature)
        error = "the Foucault test of the module is at the centre of curvature";
    else if (module == TOrvoModuleId::omRoddier && type == TOrvoTestType::ottCenterOfCurvature)
        error = "the Roddier test of the module is a star test at the focus (single pass or autocollimation), not "
                "at the centre of curvature";
    else if (module == TOrvoModuleId::omRoddier && !(job.Profile.PixelUm > 0))
        error = "the Roddier test needs the camera pixel size of the profile";
    if (!error.empty())
        return false;
    // Limits apply to the images that count, not to the whole list: a Ronchi job with 12 images, 4
    // of them excluded, uses 8 and passes.
    const int32_t count = int32_t(std::count_if(job.Images.begin(), job.Images.end(), Counts));
    if (module == TOrvoModuleId::omRonchi && count > 8)
        error = platform::Format("the Ronchi test takes at most %d images (the job uses %d)", {8, count});
    else if (module == TOrvoModuleId::omSH && count > 200)
        error = platform::Format("the Shack-Hartmann test takes at most %d images (the job uses %d)", {200, count});
    else if (module == TOrvoModuleId::omFoucault && count > 40)
        error = platform::Format("the Foucault test takes at most %d images (the job uses %d)", {40, count});
    else if (module == TOrvoModuleId::omRoddier && count < 2)
        error = "the Roddier test needs an INTRA and an EXTRA image";
    return error.empty();
}

// Runs after the stored sections are in the INI, so a version or format that came from an earlier
// set is kept and only an absent one is filled in. The Ronchi branch also replaces a version below
// 1.
void WriteHeader(platform::TMemIniFile& ini, TOrvoModuleId module)
{
    switch (module)
    {
    case TOrvoModuleId::omRonchi:
        if (ini.ReadInteger("Set", "Version", 0) < 1)
            ini.WriteString("Set", "Version", "1");
        break;
    case TOrvoModuleId::omIF:
    case TOrvoModuleId::omSH:
    case TOrvoModuleId::omFoucault:
    {
        const char* section = module == TOrvoModuleId::omIF   ? "IFSet"
                              : module == TOrvoModuleId::omSH ? "SHSet"
                                                              : "FoucaultSet";
        if (!ini.ValueExists(section, "Version"))
            ini.WriteString(section, "Version", "1");
        break;
    }
    case TOrvoModuleId::omRoddier:
        if (!ini.ValueExists("Set", "Format"))
            ini.WriteString("Set", "Format", "OrvoRoddierSet");
        if (!ini.ValueExists("Set", "Version"))
            ini.WriteString("Set", "Version", "1");
        break;
    default:
        break;
    }
}

// Builds the whole INI in memory and writes the file as the last step, so a failed image
// conversion leaves an existing set file as it was. The order of the steps decides which value
// wins, because later writes replace earlier ones.
bool WriteSetFile(TOrvoJob& job, TOrvoModuleId module, const std::string& setPath, std::string& error)
{
    const std::string setFolder = platform::ExtractFilePath(platform::ExpandFileName(setPath));
    if (!platform::ForceDirectories(setFolder))
    {
        error = "cannot create the folder " + setFolder;
        return false;
    }
    platform::TMemIniFile ini;
    const TOrvoModuleDef& def = ModuleTable(module);

    // Stored sections go in only if they came from a set of this same module, since the dialects
    // reuse section names such as "Images" and "Instrument" with different keys. They go first so
    // that the job's current values override them.
    if (!job.SetSections.empty() && platform::SameText(job.SetModule, def.Name))
        for (const TOrvoSetSection& section : job.SetSections)
            for (const auto& [key, value] : section.Values)
                if (!key.empty())
                    ini.WriteString(section.Name, key, value);
    WriteHeader(ini, module);
    // With no master chosen this step is skipped, and calibration keys from the stored sections
    // survive. With at least one, WriteCalibrationToSet erases the calibration section and builds
    // it anew.
    if (std::any_of(job.CalibMasters.begin(), job.CalibMasters.end(), [](const std::string& s) { return !s.empty(); }))
        WriteCalibrationToSet(ini, module, job, setFolder);
    WriteProfileToSet(ini, module, job.Profile);

    const std::string profileChannel = NormalisedChannel(job.Profile.Channel);
    const bool roddier = module == TOrvoModuleId::omRoddier;
    // Worked out over the whole job before the loop, because a frame cannot tell by itself whether
    // its partner also counts.
    const std::set<std::string> completePairs = roddier ? CompleteRoddierPairs(job) : std::set<std::string>();
    int32_t n = 0;
    for (int32_t i = 0; i < int32_t(job.Images.size()); ++i)
    {
        const TOrvoJobImage& image = job.Images[size_t(i)];
        if (!Counts(image))
            continue;
        // Sections are numbered by counted images, not by position in the job. With used, excluded
        // and reference images the file gets Image1 and Image2, without a gap, and Count is 2.
        ++n;
        const std::string section = "Image" + std::to_string(n);
        // Clears whatever a stored section of the same name brought in, so keys of another image
        // cannot mix with this one's.
        ini.EraseSection(section);
        std::string file = job.ImageFullPath(i);
        if (roddier)
        {
            // XISF and camera RAW become float FITS copies the analyser can read.
            file = ConvertForRoddier(file, setFolder, error);
            if (file.empty())
                return false;
        }
        ini.WriteString(section, "File", file);
        for (const std::string& extra : image.Extras)
        {
            // Extras are raw "key=value" lines split at the first '=', so a value may itself
            // contain one. A line with no '=' or with an empty key is not written.
            const size_t eq = extra.find('=');
            if (eq == std::string::npos || eq < 1)
                continue;
            const std::string key = extra.substr(0, eq), value = extra.substr(eq + 1);
            // A PairId of an incomplete pair would pair a frame with nothing.
            if (roddier && platform::SameText(key, "PairId") && !completePairs.count(value))
                continue;
            ini.WriteString(section, key, value);
        }
        // For Ronchi a definite profile channel overrides the channel of each image, while "auto"
        // only fills in where the image has none. This keeps a set with mixed channels intact,
        // since ReadSetIntoJob gives such a set the profile channel "auto".
        if (module == TOrvoModuleId::omRonchi && (profileChannel != "auto" || !ini.ValueExists(section, "Channel")))
            ini.WriteString(section, "Channel", profileChannel);
    }
    const std::string imagesSection = ImagesSectionOf(module);
    ini.WriteInteger(imagesSection, "Count", n);
    // Removes higher-numbered sections left by the stored ones. With 5 images of which 3 count,
    // Image4 and Image5 are erased.
    for (int32_t k = n + 1; k <= int32_t(job.Images.size()); ++k)
        ini.EraseSection("Image" + std::to_string(k));
    // Only a blank method is filled in, so one carried over from an earlier set stays even when
    // the number of complete pairs has changed.
    if (roddier && completePairs.size() > 1 && platform::Trim(ini.ReadString("Set", "Method", "")).empty())
        ini.WriteString("Set", "Method", "multiframe");

    return platform::ReplaceFileContents(setPath, ini.GetText(), &error);
}

// The reading counterpart of WriteProfileToSet. It starts from the default profile, so a field the
// dialect has no key for keeps its default; MergeProfileFromSet can later replace such values with
// those of the old profile.
TOrvoProfile ReadProfileOf(const platform::TMemIniFile& ini, TOrvoModuleId module, const std::string& setName)
{
    TOrvoProfile p = DefaultProfile();
    p.Name = setName;
    p.Channel = "auto";
    // The value is read as text with an empty fallback, and def is handed to the converter for a
    // key that is absent.
    auto num = [&ini](const char* section, const char* key, double def)
    { return IniStrToFloat(ini.ReadString(section, key, ""), def); };
    switch (module)
    {
    case TOrvoModuleId::omRonchi:
        p.DiameterMm = num("Instrument", "ApertureMm", p.DiameterMm);
        p.FocalMm = num("Instrument", "FocalLengthMm", p.FocalMm);
        // This dialect stores no radius of curvature. Zero replaces the default profile's radius,
        // which would have nothing to do with the focal length just read.
        p.RocMm = 0;
        // The file holds percent and the profile a ratio: 25 becomes 0.25. The IF dialect stores
        // the ratio directly and needs no conversion.
        p.ObstructionRatio = num("Instrument", "ObstructionPct", 0) / 100.0;
        p.WavelengthNm = num("Instrument", "WavelengthNm", p.WavelengthNm);
        p.TestType = ini.ReadBool("Instrument", "DoublePass", false) ? TOrvoTestType::ottAutocollimation
                                                                     : TOrvoTestType::ottSinglePass;
        break;
    case TOrvoModuleId::omIF:
        p.Name = ini.ReadString("Optics", "Title", setName);
        p.DiameterMm = num("Optics", "DiameterMm", p.DiameterMm);
        p.FocalMm = num("Optics", "FocalMm", p.FocalMm);
        p.RocMm = num("Optics", "RocMm", 0);
        p.ConicTarget = num("Optics", "ConicTarget", p.ConicTarget);
        p.ObstructionRatio = num("Optics", "ObstructionRatio", 0);
        p.WavelengthNm = num("Optics", "WavelengthNm", p.WavelengthNm);
        p.TestType = TestTypeFromText(ini.ReadString("Optics", "TestType", ""), TOrvoTestType::ottAutocollimation);
        p.Channel = NormalisedChannel(ini.ReadString("Options", "Channel", "auto"));
        break;
    case TOrvoModuleId::omSH:
    {
        p.PixelUm = num("Sensor", "PixelUm", 0);
        p.WavelengthNm = num("Sensor", "WavelengthNm", p.WavelengthNm);
        p.DiameterMm = num("System", "DiameterMm", p.DiameterMm);
        p.ObstructionRatio = num("System", "ObstructionPct", 0) / 100.0;
        p.ConicTarget = num("System", "ConicTarget", p.ConicTarget);
        // A mode other than 1 or 2, including an absent one, is taken as single pass.
        const int32_t mode = ini.ReadInteger("System", "TestMode", 0);
        p.TestType = mode == 1   ? TOrvoTestType::ottAutocollimation
                     : mode == 2 ? TOrvoTestType::ottCenterOfCurvature
                                 : TOrvoTestType::ottSinglePass;
        if (p.TestType == TOrvoTestType::ottCenterOfCurvature)
        {
            // At the centre of curvature the FocalMm key carries the radius, as WriteProfileToSet
            // puts it there. A value of 2000 gives a radius of 2000 and a focal length of 1000.
            p.RocMm = num("System", "FocalMm", 0);
            p.FocalMm = p.RocMm * 0.5;
        }
        else
        {
            p.FocalMm = num("System", "FocalMm", p.FocalMm);
            p.RocMm = 0;
        }
        // SH and Foucault sets store the channel as an index, while IF and Ronchi sets store its
        // name. An index outside 0 to 4 becomes "auto".
        p.Channel = ChannelToText(ini.ReadInteger("Options", "Channel", 0));
        break;
    }
    case TOrvoModuleId::omFoucault:
    {
        p.DiameterMm = num("Mirror", "DiameterMm", p.DiameterMm);
        p.RocMm = num("Mirror", "RocMm", 0);
        p.FocalMm = p.RocMm * 0.5;
        p.ConicTarget = num("Mirror", "ConicTarget", p.ConicTarget);
        // The file gives the obstruction in millimetres, so the ratio needs the diameter read
        // above: 50 over 200 is 0.25. The test avoids a division by zero and leaves the default
        // ratio in place.
        if (p.DiameterMm > 0)
            p.ObstructionRatio = num("Mirror", "ObstructionMm", 0) / p.DiameterMm;
        p.WavelengthNm = num("Mirror", "WavelengthNm", p.WavelengthNm);
        p.TestType = TOrvoTestType::ottCenterOfCurvature;
        p.Channel = ChannelToText(ini.ReadInteger("Images", "Channel", 0));
        break;
    }
    case TOrvoModuleId::omRoddier:
        p.DiameterMm = num("Instrument", "ApertureMm", p.DiameterMm);
        p.FocalMm = num("Instrument", "FocalLengthMm", p.FocalMm);
        p.RocMm = 0;
        p.PixelUm = num("Instrument", "PixelSizeUm", 0);
        p.WavelengthNm = num("Instrument", "WavelengthNm", p.WavelengthNm);
        p.ObstructionRatio = num("Instrument", "ObstructionPct", 0) / 100.0;
        p.TestType = ini.ReadBool("Instrument", "Autocollimation", false) ? TOrvoTestType::ottAutocollimation
                                                                          : TOrvoTestType::ottSinglePass;
        break;
    default:
        break;
    }
    return p;
}

} // namespace

// Surrounding blanks and letter case do not matter. Text that matches none of the five names gives
// 0 and raises no error, so callers cannot tell a misspelt channel from channel 0.
int32_t ChannelFromText(const std::string& text)
{
    const std::string t = platform::Trim(text);
    for (int32_t i = 0; i < 5; ++i)
        if (platform::SameText(t, framework::ChannelName(framework::TOrvoChannel(i))))
            return i;
    return 0;
}

// The range test must come before the cast, because the index may come straight from a set file.
std::string ChannelToText(int32_t channel)
{
    return channel >= 0 && channel < 5 ? framework::ChannelName(framework::TOrvoChannel(channel)) : "auto";
}

// Names the section that holds Count. Writer and reader both ask here, so they agree on where it
// is.
std::string ImagesSectionOf(TOrvoModuleId module)
{
    return module == TOrvoModuleId::omRonchi ? "Set" : "Images";
}

// The number after "Image" is what separates an image section from "Images", which holds Count and
// options: there the rest is "s" and the answer is false. The number's range is not checked here;
// ReadSetIntoJob does that.
bool IsImageSection(const std::string& section)
{
    int32_t n = 0;
    return section.size() > 5 && StartsWithText(section, "Image") && platform::TryStrToInt(section.substr(5), n);
}

// The file is named "job" plus the module's extension in the job's sets folder, so each write for
// a module replaces its previous set. setPath is cleared at once and filled only on success, so a
// caller never sees the path of a failed write.
bool WriteJobModuleSet(TOrvoJob& job, TOrvoModuleId module, std::string& setPath, std::string& error)
{
    setPath.clear();
    if (job.Folder.empty())
    {
        error = "the job has no folder";
        return false;
    }
    const std::string path = platform::IncludeTrailingPathDelimiter(job.SetsDir()) + "job" + ModuleTable(module).SetExt;
    if (!WriteModuleSet(job, module, path, error))
        return false;
    setPath = path;
    return true;
}

// Validates first, then turns standard exceptions from the writing into the error text, so callers
// need to check only the result. The clearing of the error is needed by Validate, which reads it
// as its own state.
bool WriteModuleSet(TOrvoJob& job, TOrvoModuleId module, const std::string& setPath, std::string& error)
{
    error.clear();
    if (!Validate(job, module, error))
        return false;
    try
    {
        return WriteSetFile(job, module, setPath, error);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

void WriteProfileToSet(platform::TMemIniFile& ini, TOrvoModuleId module, const TOrvoProfile& p)
{
    // The radius written is the effective one, not the raw RocMm field. MergeProfileFromSet
    // therefore compares with EffectiveRocMm as well when it looks for a change.
    const double roc = EffectiveRocMm(p);
    const int32_t channel = ChannelFromText(p.Channel);
    switch (module)
    {
    case TOrvoModuleId::omRonchi:
        ini.WriteString("Instrument", "ApertureMm", FloatText(p.DiameterMm));
        ini.WriteString("Instrument", "FocalLengthMm", FloatText(p.FocalMm));
        ini.WriteString("Instrument", "ObstructionPct", FloatText(p.ObstructionRatio * 100.0));
        ini.WriteString("Instrument", "WavelengthNm", FloatText(p.WavelengthNm));
        ini.WriteString("Instrument", "DoublePass", p.TestType == TOrvoTestType::ottAutocollimation ? "1" : "0");
        break;
    case TOrvoModuleId::omIF:
        ini.WriteString("Optics", "Title", p.Name);
        ini.WriteString("Optics", "DiameterMm", FloatText(p.DiameterMm));
        ini.WriteString("Optics", "FocalMm", FloatText(p.FocalMm));
        ini.WriteString("Optics", "RocMm", FloatText(roc));
        ini.WriteString("Optics", "ConicTarget", FloatText(p.ConicTarget));
        ini.WriteString("Optics", "ObstructionRatio", FloatText(p.ObstructionRatio));
        ini.WriteString("Optics", "WavelengthNm", FloatText(p.WavelengthNm));
        ini.WriteString("Optics", "TestType", TestTypeToText(p.TestType));
        ini.WriteString("Options", "Channel", ChannelToText(channel));
        break;
    case TOrvoModuleId::omSH:
        ini.WriteString("Sensor", "PixelUm", FloatText(p.PixelUm));
        ini.WriteString("Sensor", "WavelengthNm", FloatText(p.WavelengthNm));
        ini.WriteString("System", "DiameterMm", FloatText(p.DiameterMm));
        // One key serves two lengths: the effective radius at the centre of curvature, the focal
        // length otherwise. TestMode tells the reader which one it is, so the two keys must be
        // written together.
        ini.WriteString("System", "FocalMm",
                        FloatText(p.TestType == TOrvoTestType::ottCenterOfCurvature ? roc : p.FocalMm));
        ini.WriteString("System", "ObstructionPct", FloatText(p.ObstructionRatio * 100.0));
        ini.WriteString("System", "ConicTarget", FloatText(p.ConicTarget));
        // The enumerator's number goes into the file. ReadProfileOf takes 1 as autocollimation and
        // 2 as centre of curvature, so reordering TOrvoTestType would change the meaning of sets
        // already written.
        ini.WriteInteger("System", "TestMode", int32_t(p.TestType));
        ini.WriteInteger("Options", "Channel", channel);
        break;
    case TOrvoModuleId::omFoucault:
        ini.WriteString("Mirror", "DiameterMm", FloatText(p.DiameterMm));
        ini.WriteString("Mirror", "RocMm", FloatText(roc));
        ini.WriteString("Mirror", "ConicTarget", FloatText(p.ConicTarget));
        // Stored as a length, the reverse of the division in ReadProfileOf: a ratio of 0.25 on a
        // 200 mm mirror is written as 50.
        ini.WriteString("Mirror", "ObstructionMm", FloatText(p.ObstructionRatio * p.DiameterMm));
        ini.WriteString("Mirror", "WavelengthNm", FloatText(p.WavelengthNm));
        ini.WriteInteger("Images", "Channel", channel);
        break;
    case TOrvoModuleId::omRoddier:
        ini.WriteString("Instrument", "ApertureMm", FloatText(p.DiameterMm));
        ini.WriteString("Instrument", "FocalLengthMm", FloatText(p.FocalMm));
        ini.WriteString("Instrument", "PixelSizeUm", FloatText(p.PixelUm));
        ini.WriteString("Instrument", "WavelengthNm", FloatText(p.WavelengthNm));
        ini.WriteString("Instrument", "ObstructionPct", FloatText(p.ObstructionRatio * 100.0));
        ini.WriteString("Instrument", "Autocollimation", p.TestType == TOrvoTestType::ottAutocollimation ? "1" : "0");
        break;
    default:
        break;
    }
}

// Replaces the calibration of the set with the job's masters. WriteSetFile calls it only when at
// least one master is named, because the erasing below would otherwise lose the stored
// calibration.
void WriteCalibrationToSet(platform::TMemIniFile& ini, TOrvoModuleId module, const TOrvoJob& job,
                           const std::string& setFolder)
{
    const TOrvoCalibMasterFiles& m = job.CalibMasters;
    if (module == TOrvoModuleId::omRoddier)
    {
        ini.EraseSection("Calibration");
        // The order follows the slots of CalibMasters: dark, flat, flat dark, bias. Frames is the
        // number of masters present, so a dark and a flat give Dark1, Flat1 and Frames=2.
        const char* keys[] = {"Dark1", "Flat1", "FlatDark1", "Bias1"};
        int32_t frames = 0;
        for (size_t i = 0; i < 4; ++i)
            if (!m[i].empty())
            {
                ini.WriteString("Calibration", keys[i], m[i]);
                ++frames;
            }
        ini.WriteInteger("Calibration", "Frames", frames);
        ini.WriteString("Registration", "PhotometricCalibration", "1");
        return;
    }
    // The whole section goes, so numbered frames from an earlier set cannot remain beside the new
    // master. Other settings stored under "Dark" go with it.
    ini.EraseSection("Dark");
    ini.WriteBool("Dark", "Enabled", true);
    ini.WriteString("Dark", "File", m[0]);
    framework::TOrvoCalibFiles files;
    for (framework::TOrvoCalibKind kind : {framework::TOrvoCalibKind::ockFlat, framework::TOrvoCalibKind::ockFlatDark,
                                           framework::TOrvoCalibKind::ockBias})
        if (!m[size_t(kind)].empty())
            files[kind].push_back(m[size_t(kind)]);
    framework::WriteCalibFiles(ini, "Dark", setFolder, files);
}

// Replaces the job's contents with those of a set file. The module is chosen by the file extension
// alone. The job is changed only by the final move, so a false result or an exception leaves it as
// it was.
bool ReadSetIntoJob(TOrvoJob& job, const std::string& setPath, std::string& error)
{
    if (!platform::FileExists(setPath))
    {
        error = "set not found: " + setPath;
        return false;
    }
    TOrvoModuleId module = TOrvoModuleId::omOrvoCapture;
    if (!ModuleFromSetFile(setPath, module))
    {
        error = "unknown set: " + platform::ExtractFileName(setPath);
        return false;
    }
    const std::string full = platform::ExpandFileName(setPath);
    const std::string folder = platform::IncludeTrailingPathDelimiter(platform::ExtractFilePath(full));
    platform::TMemIniFile ini(full);
    TOrvoProfile profile = ReadProfileOf(ini, module, platform::ChangeFileExt(platform::ExtractFileName(full), ""));
    const std::string imagesSection = ImagesSectionOf(module);
    // The image sections numbered 1 .. Count that the file has: a missing one would only add an
    // image without a file, and a huge Count would exhaust the memory.
    const int32_t count = std::max(0, ini.ReadInteger(imagesSection, "Count", 0));
    std::set<int32_t> imageNumbers;
    for (const std::string& section : ini.ReadSections())
    {
        int32_t number = 0;
        // The comparison with the rebuilt name accepts only the plain spelling: "Image01" parses
        // as 1 but is not "Image1", the name later used for reading. Image sections refused here
        // are not stored either, since the second loop skips them by IsImageSection.
        if (IsImageSection(section) && platform::TryStrToInt(section.substr(5), number) && number >= 1 &&
            number <= count && platform::SameText(section, "Image" + std::to_string(number)))
            imageNumbers.insert(number);
    }

    // Ronchi sets keep the channel per image, while the profile has one. If the images all agree,
    // with an absent channel read as "auto", that channel moves to the profile and leaves the
    // extras. If they differ, the profile stays "auto" and each image keeps its own Channel line.
    bool uniformChannel = false;
    if (module == TOrvoModuleId::omRonchi && !imageNumbers.empty())
    {
        const std::string first =
            NormalisedChannel(ini.ReadString("Image" + std::to_string(*imageNumbers.begin()), "Channel", "auto"));
        uniformChannel = true;
        for (const int32_t n : imageNumbers)
            uniformChannel = uniformChannel &&
                             NormalisedChannel(ini.ReadString("Image" + std::to_string(n), "Channel", "auto")) == first;
        if (uniformChannel)
            profile.Channel = first;
    }

    // The new job is built aside, so that nothing of the old one is lost on an exception.
    TOrvoJob next = job;
    // Resetting a copy lets anything Reset leaves alone carry over from the old job. The name and
    // creation time are put back explicitly; a job without a name takes the profile's.
    next.Reset();
    next.Name = job.Name;
    next.Created = job.Created;
    next.Profile = profile;
    next.Module = next.SetModule = ModuleTable(module).Name;
    if (next.Name.empty())
        next.Name = profile.Name;
    next.SourceDir = folder;

    // The std::set yields the numbers in ascending order, so Image2 comes before Image10 whatever
    // their order in the file. Gaps close up: Image1 and Image3 become the first and second image.
    for (const int32_t n : imageNumbers)
    {
        const std::string section = "Image" + std::to_string(n);
        std::vector<std::string> extras;
        std::string file;
        for (const std::string& line : ini.ReadSectionValues(section))
        {
            const size_t eq = line.find('=');
            // Without an '=' the position is npos, and substr then returns the whole line as the
            // key, with an empty value.
            const std::string key = line.substr(0, eq);
            const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
            if (platform::SameText(key, "File"))
                file = value;
            else if (!(uniformChannel && platform::SameText(key, "Channel")))
                extras.push_back(line);
        }
        // An image section without a file names no image (the job would take the working
        // folder for it).
        if (platform::Trim(file).empty())
            continue;
        next.AddImage(AbsoluteAgainst(folder, file), extras);
    }

    for (const std::string& section : ini.ReadSections())
    {
        if (IsImageSection(section))
            continue;
        for (const std::string& line : ini.ReadSectionValues(section))
        {
            const size_t eq = line.find('=');
            const std::string key = line.substr(0, eq);
            // Count is left out because WriteSetFile works it out from the images that count at
            // that time.
            if (platform::SameText(section, imagesSection) && platform::SameText(key, "Count"))
                continue;
            if (IsProfileKey(module, section, key))
                continue;
            std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
            if (IsPathKey(key))
                value = AbsoluteAgainst(folder, value);
            // Asked for only once a key is known to be kept, so a section made up solely of Count
            // and profile keys is not requested.
            TOrvoSetSection& stored = next.SetSection(section);
            // Stored keys are unique without regard to case. A repeated key keeps its first
            // position and takes the last value.
            auto it = std::find_if(stored.Values.begin(), stored.Values.end(),
                                   [&key](const auto& kv) { return platform::SameText(kv.first, key); });
            if (it == stored.Values.end())
                stored.Values.emplace_back(key, value);
            else
                it->second = value;
        }
    }
    job = std::move(next);
    return true;
}

// Combines the images just read from a set with the job's previous ones and returns how many
// excluded images were kept. If A and C were used, B was excluded and the set now holds C and D,
// the result is B, C, D and 1: A was taken out of the set, whereas B was never in it.
int32_t MergeImagesAfterSet(TOrvoJob& job, const TOrvoJobImages& oldImages, const std::vector<std::string>& oldPaths)
{
    std::vector<std::string> newPaths;
    for (int32_t i = 0; i < int32_t(job.Images.size()); ++i)
        newPaths.push_back(job.ImageFullPath(i));
    std::vector<bool> matched(job.Images.size(), false);
    TOrvoJobImages result;
    int32_t kept = 0;
    for (size_t i = 0; i < oldImages.size(); ++i)
    {
        const TOrvoJobImage& old = oldImages[i];
        // The full paths should be taken before the set is read, because reading changes the job's
        // source folder and relative names would then resolve differently. Without an entry the
        // stored name is compared as it is.
        const std::string oldPath = i < oldPaths.size() ? oldPaths[i] : old.File;
        size_t found = job.Images.size();
        // File names are compared case-sensitively: on Linux two spellings are two files.
        for (size_t k = 0; k < job.Images.size(); ++k)
            if (!matched[k] && newPaths[k] == oldPath)
            {
                found = k;
                break;
            }
        if (found < job.Images.size())
        {
            matched[found] = true;
            TOrvoJobImage image = job.Images[found];
            // The old use returns only if it counted, which keeps a reference image a reference.
            // An image excluded before but present in the set keeps the use it got on reading.
            // Quality is taken from the old image in both cases.
            if (Counts(old))
                image.Use = old.Use;
            image.Quality = old.Quality;
            result.push_back(image);
        }
        else if (!Counts(old))
        {
            TOrvoJobImage image = old;
            // The full path replaces the name, which may have been relative to the previous source
            // folder.
            image.File = oldPath;
            result.push_back(image);
            ++kept;
        }
    }
    // Images new to the job follow after the old ones, in the order of the set.
    for (size_t k = 0; k < job.Images.size(); ++k)
        if (!matched[k])
            result.push_back(job.Images[k]);
    job.Images = std::move(result);
    return kept;
}

// Starts from the profile just read and restores the fields this module's dialect does not store.
// A stored length that has changed means the old radius no longer belongs to it, so that is
// restored only when the length is still the same. An existing profile name wins over the file
// name or title.
TOrvoProfile MergeProfileFromSet(TOrvoModuleId module, const TOrvoProfile& old, const TOrvoProfile& read)
{
    TOrvoProfile p = read;
    if (!old.Name.empty())
        p.Name = old.Name;
    switch (module)
    {
    case TOrvoModuleId::omRonchi:
        p.PixelUm = old.PixelUm;
        p.ConicTarget = old.ConicTarget;
        // With an old focal length of 1000 and radius of 2010, a set that still says 1000 gets
        // 2010 back. One that says 1200 keeps the radius 0 from ReadProfileOf.
        if (SameNumber(old.FocalMm, read.FocalMm))
            p.RocMm = old.RocMm;
        break;
    case TOrvoModuleId::omIF:
        p.PixelUm = old.PixelUm;
        break;
    case TOrvoModuleId::omSH:
        if (read.TestType == TOrvoTestType::ottCenterOfCurvature)
        {
            // The file carries a single length here, and the focal length read is just half of it.
            // If the radius is unchanged, the old pair is restored: 1000 and 2010 come back
            // instead of 1005 and 2010.
            if (SameNumber(EffectiveRocMm(old), read.RocMm))
            {
                p.FocalMm = old.FocalMm;
                p.RocMm = old.RocMm;
            }
        }
        else if (SameNumber(old.FocalMm, read.FocalMm))
            p.RocMm = old.RocMm;
        break;
    case TOrvoModuleId::omFoucault:
        p.PixelUm = old.PixelUm;
        if (SameNumber(EffectiveRocMm(old), read.RocMm))
        {
            p.FocalMm = old.FocalMm;
            p.RocMm = old.RocMm;
        }
        break;
    case TOrvoModuleId::omRoddier:
        // A Roddier set has neither a channel nor a conic target among its profile keys, so the
        // values read are mere defaults and the old ones replace them.
        p.Channel = old.Channel;
        p.ConicTarget = old.ConicTarget;
        if (SameNumber(old.FocalMm, read.FocalMm))
            p.RocMm = old.RocMm;
        break;
    default:
        break;
    }
    return p;
}

// On false, module keeps the value the caller gave it. Modules without a set extension are passed
// over; otherwise a file name without an extension would match one of them.
bool ModuleFromSetFile(const std::string& path, TOrvoModuleId& module)
{
    const std::string ext = platform::ExtractFileExt(path);
    for (int32_t i = 0; i < kModuleCount; ++i)
    {
        const TOrvoModuleDef& def = ModuleTable(TOrvoModuleId(i));
        if (!def.SetExt.empty() && platform::SameText(def.SetExt, ext))
        {
            module = TOrvoModuleId(i);
            return true;
        }
    }
    return false;
}

// The same condition under which WriteSetFile puts the stored sections into a new set, so true
// means that stored settings would be carried over for this module.
bool JobHasStoredSetFor(const TOrvoJob& job, TOrvoModuleId module)
{
    return !job.SetSections.empty() && platform::SameText(job.SetModule, ModuleTable(module).Name);
}

// Hands the functions out as a table, so callers can work through it without naming them.
// WriteModuleSet, which takes a path of the caller's choice, is not part of it.
TOrvoSetAdapters MakeSetAdapters()
{
    TOrvoSetAdapters a;
    a.WriteJobModuleSet = WriteJobModuleSet;
    a.JobHasStoredSetFor = JobHasStoredSetFor;
    a.ReadSetIntoJob = ReadSetIntoJob;
    a.MergeImagesAfterSet = MergeImagesAfterSet;
    a.ModuleFromSetFile = ModuleFromSetFile;
    a.MergeProfileFromSet = MergeProfileFromSet;
    return a;
}

} // namespace suite
