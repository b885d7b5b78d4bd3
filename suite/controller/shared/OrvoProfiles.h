#pragma once
// Optics profiles: the instrument under test described once (aperture, focal length or radius
// of curvature, conic, obstruction, wavelength, test arrangement, pixel size, colour channel),
// so that every job and every analyser set of that instrument gets the same numbers. The record,
// its defaults and validation, its INI form, the profile files in the controller's data folder,
// and the number texts and file-name cleaning that the job and set code share.
//
// The job model holds a profile, so this unit sits below it; it knows nothing of jobs.

#include <string>
#include <vector>

namespace platform
{
class TMemIniFile;
}

namespace suite
{

enum class TOrvoTestType
{
    ottSinglePass,
    ottAutocollimation,
    ottCenterOfCurvature
};

struct TOrvoProfile
{
    std::string Name = "Default";
    double DiameterMm = 200.0;
    double FocalMm = 1000.0;
    double RocMm = 0.0; // 0 = not given
    double ConicTarget = -1.0;
    double ObstructionRatio = 0.0;
    double WavelengthNm = 550.0;
    TOrvoTestType TestType = TOrvoTestType::ottAutocollimation;
    double PixelUm = 0.0;         // 0 = unknown
    std::string Channel = "auto"; // colour channel used for colour images
};

TOrvoProfile DefaultProfile();
// "singlepass", "autocollimation", "coc".
std::string TestTypeToText(TOrvoTestType type);
// The three texts without ASCII case and without trimming; anything else gives `def`.
TOrvoTestType TestTypeFromText(const std::string& text, TOrvoTestType def);
// RocMm when above 0, else twice the focal length.
double EffectiveRocMm(const TOrvoProfile& profile);
// Empty when the profile is usable, else the first message that applies.
std::string ValidateProfile(const TOrvoProfile& profile);

// Every number of the controller's INI files: general format, 15 significant digits, ".".
std::string FloatToIniStr(double value);
// Trimmed, "." as decimal separator; `def` when empty or not a number.
double IniStrToFloat(const std::string& text, double def);

// The ten keys of a profile in their order, and back (missing keys keep the defaults).
void WriteProfile(platform::TMemIniFile& ini, const std::string& section, const TOrvoProfile& profile);
TOrvoProfile ReadProfile(const platform::TMemIniFile& ini, const std::string& section);

// Trimmed; control characters and "*/:<>?\| become "_"; "_" when nothing is left.
std::string SafeFileName(const std::string& name);

// The configuration folder + "OrvoAnalyser/Profiles/", created on every call.
std::string ProfilesDir();
std::string ProfileFileName(const std::string& name);
// Validates, needs a name, and replaces the profile's file; false with the reason.
bool SaveProfile(const TOrvoProfile& profile, std::string& error);
// The stored profile, or false with the defaults when there is no file of that name.
bool LoadProfile(const std::string& name, TOrvoProfile& profile);
// The names of the stored profiles (as their files give them), sorted, each once.
void ListProfiles(std::vector<std::string>& list);

} // namespace suite
