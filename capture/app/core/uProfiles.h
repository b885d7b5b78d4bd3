#pragma once
// Settings profiles: named sections "Profile." + name of OrvoCapture.cfg holding a night's setup.
// The camera part is written only for the camera controls that exist and applied only for keys
// the section has; the general part is read with the current values as defaults, with list
// indexes clamped and the file name template of old profiles brought up to date. Qt-free: the
// window fills and applies the records, the tests and benchmarks reach the file rules directly.

#include "platform/classlib/IniFiles.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace capture
{

inline constexpr const char* kProfilePrefix = "Profile.";

// The name a save uses: blanks and control characters trimmed at both ends, brackets turned into
// parentheses and control characters inside into blanks, so that the section line written is the
// name read back, listed, loaded and deleted.
std::string ProfileSaveName(const std::string& typed);
// Blanks and control characters trimmed at both ends (load and delete).
std::string ProfileTrimmedName(const std::string& typed);
std::string ProfileSection(const std::string& name);
// The names of the "Profile." sections in file order (the prefix in any letter case).
std::vector<std::string> ProfileNames(const platform::TMemIniFile& ini);
// True when `name` is among `names` (ASCII letters compared without regard to case).
bool ProfileListed(const std::vector<std::string>& names, const std::string& name);

// One batched change of the settings file: under the file's update lock it is read once, changed
// by `change` and replaced once. A lock or write failure raises the class library's exception.
void ChangeSettingsFile(const std::string& path, const std::function<void(platform::TMemIniFile&)>& change);

// The camera keys; an empty field is a control the camera does not have (not written), or a key
// the section does not have (not applied).
struct TProfileCamera
{
    std::optional<double> Exposure; // seconds
    std::optional<int32_t> Gain;    // value, or the index of a gain list
    std::optional<int32_t> Offset;
    std::optional<int32_t> Bin; // 1-based
    std::optional<int32_t> ReadoutMode;
    std::optional<double> TargetTemp;
    std::optional<bool> CoolerOn;
};

struct TProfileGeneral
{
    std::string Target;
    int32_t Format = 0;
    int32_t LimitKind = 1;
    double LimitValue = 100;
    std::string SubfolderTemplate;
    std::string FileTemplate;
    int32_t StackAlign = 1;
    double StackFWHM = 1.5;
    int32_t StackMinStars = 8;
    int32_t StackMaxShift = 0;
    bool StackSigmaClip = true;
    double StackSigmaK = 3;
    bool StackNormalizeBg = true;
    int32_t StackGradient = 0;
    int32_t StackWeight = 0;
    int32_t StackDrizzle = 0;
    bool StackColor = false;
    bool StackColorAuto = false;
    double StackColorR = 1;
    double StackColorB = 1;
    int32_t DebayerQ = 0;
    bool Debayer = true;
    int32_t Reticle = 0;
    std::optional<int32_t> FocalLength; // read only when the key exists
    std::optional<std::string> Filter;  // written only when not empty; read only when it exists
};

// What the log says of a "Format" or "LimitKind" of the section that names no item of its list
// (`formats`, `limits`: the lists' captions in order): the value and the item used in its place,
// as the read clamps it, e.g. "Format 7 does not exist \u2013 \"SER (video)\" used".
std::vector<std::string> ProfileListNotes(const platform::TMemIniFile& ini, const std::string& section,
                                          const std::vector<std::string>& formats,
                                          const std::vector<std::string>& limits);

// The camera keys in their order, each only when present.
void WriteProfileCamera(platform::TMemIniFile& ini, const std::string& section, const TProfileCamera& c);
// The general keys from Target to Filter in their order (NameVersion always 2).
void WriteProfileGeneral(platform::TMemIniFile& ini, const std::string& section, const TProfileGeneral& g);
// Every key with `current`'s value as default, the list indexes clamped, the old file template
// "{target}_{time}" of profiles before NameVersion 2 replaced.
TProfileGeneral ReadProfileGeneral(const platform::TMemIniFile& ini, const std::string& section,
                                   const TProfileGeneral& current);
// The camera keys the section has (with their defaults when a value is no number).
TProfileCamera ReadProfileCamera(const platform::TMemIniFile& ini, const std::string& section);

} // namespace capture
