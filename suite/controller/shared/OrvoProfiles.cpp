/*
 * Converts an instrument's optics description to INI text and back, and keeps each profile as a
 * file in one folder. SaveProfile validates, derives the file from the cleaned name and writes a
 * fully rebuilt INI; LoadProfile finds the file the same way and fills a record that starts from
 * the defaults. Since cleaning can change a name, the original text is stored in the Name key, and
 * ListProfiles opens the files to read it. Exceptions from folder or INI access in saving, loading
 * and listing are caught there and become a false result or a shorter answer.
 */
#include "suite/controller/shared/OrvoProfiles.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

namespace suite
{

namespace
{

// Saving, loading and listing must agree on this section; a change here would cut off the files
// already stored.
const char* const kSection = "Profile";

} // namespace

TOrvoProfile DefaultProfile()
{
    return TOrvoProfile{};
}

std::string TestTypeToText(TOrvoTestType type)
{
    // The default branch covers autocollimation and any value outside the enum, so the text
    // written is one that TestTypeFromText accepts.
    switch (type)
    {
    case TOrvoTestType::ottSinglePass:
        return "singlepass";
    case TOrvoTestType::ottCenterOfCurvature:
        return "coc";
    default:
        return "autocollimation";
    }
}

TOrvoTestType TestTypeFromText(const std::string& text, TOrvoTestType def)
{
    if (platform::SameText(text, "singlepass"))
        return TOrvoTestType::ottSinglePass;
    if (platform::SameText(text, "autocollimation"))
        return TOrvoTestType::ottAutocollimation;
    if (platform::SameText(text, "coc"))
        return TOrvoTestType::ottCenterOfCurvature;
    return def;
}

double EffectiveRocMm(const TOrvoProfile& profile)
{
    // With RocMm 0 and FocalMm 800 the result is 1600; a negative RocMm also falls back to the
    // focal length.
    return profile.RocMm > 0 ? profile.RocMm : 2 * profile.FocalMm;
}

std::string ValidateProfile(const TOrvoProfile& p)
{
    // Written as "not inside the accepted range", so that a value that is no number (NaN) is
    // refused too; for numbers these are the comparisons of the messages.
    if (!(p.DiameterMm > 0))
        return "diameter must be positive";
    // Either length is enough on its own. -5 and -5 stop here, while -1 beside a radius of 2400
    // passes and is caught by the sign check that follows.
    if (!(p.FocalMm > 0) && !(p.RocMm > 0))
        return "focal length or radius of curvature is needed";
    if (!(p.FocalMm >= 0) || !(p.RocMm >= 0))
        return "focal length / radius of curvature must not be negative";
    // The upper end is open: 0.999 passes, 1.0 does not.
    if (!(p.ObstructionRatio >= 0 && p.ObstructionRatio < 1))
        return "obstruction ratio must be 0 .. 1";
    if (!(p.WavelengthNm >= 200 && p.WavelengthNm <= 2000))
        return "wavelength must be 200 .. 2000 nm";
    if (!(p.PixelUm >= 0))
        return "pixel size must not be negative";
    return {};
}

std::string FloatToIniStr(double value)
{
    return platform::FloatToStr(value);
}

double IniStrToFloat(const std::string& text, double def)
{
    double value = 0;
    return platform::TryStrToFloat(platform::Trim(text), value) ? value : def;
}

void WriteProfile(platform::TMemIniFile& ini, const std::string& section, const TOrvoProfile& p)
{
    ini.WriteString(section, "Name", p.Name);
    ini.WriteString(section, "DiameterMm", FloatToIniStr(p.DiameterMm));
    ini.WriteString(section, "FocalMm", FloatToIniStr(p.FocalMm));
    ini.WriteString(section, "RocMm", FloatToIniStr(p.RocMm));
    ini.WriteString(section, "ConicTarget", FloatToIniStr(p.ConicTarget));
    ini.WriteString(section, "ObstructionRatio", FloatToIniStr(p.ObstructionRatio));
    ini.WriteString(section, "WavelengthNm", FloatToIniStr(p.WavelengthNm));
    ini.WriteString(section, "TestType", TestTypeToText(p.TestType));
    ini.WriteString(section, "PixelUm", FloatToIniStr(p.PixelUm));
    ini.WriteString(section, "Channel", p.Channel);
}

TOrvoProfile ReadProfile(const platform::TMemIniFile& ini, const std::string& section)
{
    // Each default doubles as the fallback for its own key, so a text that does not parse changes
    // only that one field.
    TOrvoProfile p = DefaultProfile();
    const auto number = [&](const char* key, double def)
    { return IniStrToFloat(ini.ReadString(section, key, ""), def); };
    p.Name = ini.ReadString(section, "Name", "Default");
    p.DiameterMm = number("DiameterMm", p.DiameterMm);
    p.FocalMm = number("FocalMm", p.FocalMm);
    p.RocMm = number("RocMm", p.RocMm);
    p.ConicTarget = number("ConicTarget", p.ConicTarget);
    p.ObstructionRatio = number("ObstructionRatio", p.ObstructionRatio);
    p.WavelengthNm = number("WavelengthNm", p.WavelengthNm);
    p.TestType = TestTypeFromText(ini.ReadString(section, "TestType", ""), p.TestType);
    p.PixelUm = number("PixelUm", p.PixelUm);
    p.Channel = ini.ReadString(section, "Channel", "auto");
    return p;
}

std::string SafeFileName(const std::string& name)
{
    // Trimming comes first, so outer tabs and line ends vanish, while those inside the name are
    // replaced: a lone tab gives "_", but "***" gives "___".
    std::string s = platform::Trim(name);
    for (char& c : s)
    {
        // Without the cast, bytes of UTF-8 letters would be negative where char is signed and
        // would count as control characters.
        if (static_cast<unsigned char>(c) < 32 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos)
            c = '_';
    }
    return s.empty() ? "_" : s;
}

std::string ProfilesDir()
{
    // The result ends in "/", so callers append a file name directly.
    const std::string dir = framework::ProgramDataDir("OrvoAnalyser") + "Profiles/";
    platform::ForceDirectories(dir);
    return dir;
}

std::string ProfileFileName(const std::string& name)
{
    return ProfilesDir() + SafeFileName(name) + ".ini";
}

bool SaveProfile(const TOrvoProfile& profile, std::string& error)
{
    // Assigned on every call, so text left from an earlier failure is gone after a success.
    error = ValidateProfile(profile);
    // A blank name is refused because SafeFileName would turn it into "_".
    if (error.empty() && platform::Trim(profile.Name).empty())
        error = "the profile needs a name";
    if (!error.empty())
        return false;
    try
    {
        platform::TMemIniFile ini(ProfileFileName(profile.Name));
        // Drops sections and keys of an existing file, which would otherwise survive beside the
        // new ones.
        ini.Clear();
        WriteProfile(ini, kSection, profile);
        ini.UpdateFile();
        return true;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

bool LoadProfile(const std::string& name, TOrvoProfile& profile)
{
    // Reset before any file access, so a missing file also leaves defaults and not the caller's
    // old values.
    profile = DefaultProfile();
    try
    {
        const std::string file = ProfileFileName(name);
        if (!platform::FileExists(file))
            return false;
        const platform::TMemIniFile ini(file);
        profile = ReadProfile(ini, kSection);
        return true;
    }
    catch (const std::exception&)
    {
        // A file that cannot be read is no stored profile: the defaults stay.
        profile = DefaultProfile();
        return false;
    }
}

void ListProfiles(std::vector<std::string>& list)
{
    list.clear();
    std::vector<std::string> names;
    std::string dir;
    try
    {
        dir = ProfilesDir();
    }
    catch (const std::exception&)
    {
        return; // no configuration folder: no profiles
    }
    std::error_code ec;
    // The error_code forms do not throw; a failure while walking the folder ends the loop and
    // keeps the names found so far.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string file = it->path().filename().string();
        // Five characters are the shortest name with something before ".ini". The comparison is
        // case-sensitive, and FileExists keeps out a folder that ends in ".ini".
        if (file.size() < 5 || file.compare(file.size() - 4, 4, ".ini") != 0 || !platform::FileExists(dir + file))
            continue;
        const std::string stem = file.substr(0, file.size() - 4);
        std::string name = stem;
        try
        {
            const platform::TMemIniFile ini(dir + file);
            name = ini.ReadString(kSection, "Name", stem);
        }
        catch (const std::exception&)
        {
            // Listed under its file name: the user can still see and replace it.
        }
        names.push_back(name);
    }
    // The class library's sorted list order (case-blind); names that differ only in case are
    // two profiles here, as they are two files.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b)
              {
                  const int c = platform::CompareText(a, b);
                  // The bytewise tie-break puts identical names side by side, which unique needs:
                  // "A", "a", "A" could otherwise stay interleaved and keep both "A".
                  return c != 0 ? c < 0 : a < b;
              });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    list = std::move(names);
}

} // namespace suite
