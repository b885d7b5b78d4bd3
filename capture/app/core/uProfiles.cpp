/*
 * Turns the settings of a night into named sections of an ini file and back. Typed names are
 * cleaned and prefixed to form section names, and the same prefix finds the profiles again when
 * they are listed. The read and write functions work on an ini object handed to them and do not
 * touch the disk themselves; ChangeSettingsFile supplies such an object under a lock and saves it
 * after the callback. Camera values are optional one by one, whereas general values fall back to
 * the current settings, with list indexes clamped and numbers that are not finite replaced.
 */
#include "capture/app/core/uProfiles.h"

#include "capture/core/uIniFiles.h"
#include "platform/classlib/Exception.h"
#include "platform/os/Process.h"

#include <algorithm>
#include <cmath>

namespace capture
{

namespace
{

// Takes an unsigned char on purpose: where char is signed, the bytes of a UTF-8 letter would be
// negative and count as blanks.
bool Blank(unsigned char c)
{
    return c <= ' ' || c == 0x7f;
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool SameAscii(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// A hand-edited "nan" or "inf" counts as no number.
double Finite(double v, double def)
{
    return std::isfinite(v) ? v : def;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi)
{
    return std::clamp(v, lo, hi);
}

} // namespace

std::string ProfileTrimmedName(const std::string& typed)
{
    size_t first = 0;
    size_t last = typed.size();
    // A name of blanks only lets `first` run up to `last`, and the result is the empty string.
    while (first < last && Blank(static_cast<unsigned char>(typed[first])))
        ++first;
    while (last > first && Blank(static_cast<unsigned char>(typed[last - 1])))
        --last;
    return typed.substr(first, last - first);
}

std::string ProfileSaveName(const std::string& typed)
{
    std::string name = ProfileTrimmedName(typed);
    for (char& c : name)
    {
        // Brackets delimit a section line in the file, so "[M31] east" is saved as "(M31) east".
        // Control characters at the ends are already gone through the trimming; the ones left
        // inside, such as a line break, would split the line.
        if (c == '[')
            c = '(';
        else if (c == ']')
            c = ')';
        else if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            c = ' ';
    }
    return name;
}

std::string ProfileSection(const std::string& name)
{
    return kProfilePrefix + name;
}

std::vector<std::string> ProfileNames(const platform::TMemIniFile& ini)
{
    std::vector<std::string> names;
    const std::string prefix = kProfilePrefix;
    for (const std::string& section : ini.ReadSections())
        if (section.size() >= prefix.size() && SameAscii(section.substr(0, prefix.size()), prefix))
            names.push_back(section.substr(prefix.size()));
    return names;
}

bool ProfileListed(const std::vector<std::string>& names, const std::string& name)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameAscii(n, name); });
}

void ChangeSettingsFile(const std::string& path, const std::function<void(platform::TMemIniFile&)>& change)
{
    // The lock comes before the read: otherwise a change saved by another holder between the read
    // and UpdateFile would be overwritten. It is declared before the ini object and so released
    // after it.
    const platform::TFileUpdateLock lock(path);
    if (!lock.Locked())
        throw platform::EInOutError(lock.Error());
    TQvMemIniFile ini(path);
    // An exception from the callback skips UpdateFile, and the lock is still released by its
    // destructor.
    change(ini);
    ini.UpdateFile();
}

void WriteProfileCamera(platform::TMemIniFile& ini, const std::string& section, const TProfileCamera& c)
{
    // An empty field writes nothing and deletes nothing, so a key already in the section keeps its
    // old value.
    if (c.Exposure)
        ini.WriteFloat(section, "Exposure", *c.Exposure);
    if (c.Gain)
        ini.WriteInteger(section, "Gain", *c.Gain);
    if (c.Offset)
        ini.WriteInteger(section, "Offset", *c.Offset);
    if (c.Bin)
        ini.WriteInteger(section, "Bin", *c.Bin);
    if (c.ReadoutMode)
        ini.WriteInteger(section, "ReadoutMode", *c.ReadoutMode);
    if (c.TargetTemp)
        ini.WriteFloat(section, "TargetTemp", *c.TargetTemp);
    if (c.CoolerOn)
        ini.WriteBool(section, "CoolerOn", *c.CoolerOn);
}

void WriteProfileGeneral(platform::TMemIniFile& ini, const std::string& section, const TProfileGeneral& g)
{
    ini.WriteString(section, "Target", g.Target);
    ini.WriteInteger(section, "Format", g.Format);
    ini.WriteInteger(section, "LimitKind", g.LimitKind);
    ini.WriteFloat(section, "LimitValue", g.LimitValue);
    ini.WriteString(section, "SubfolderTemplate", g.SubfolderTemplate);
    ini.WriteString(section, "FileTemplate", g.FileTemplate);
    // Marks the file template as current. Without it ReadProfileGeneral would take a
    // "{target}_{time}" saved today for an old default and replace it.
    ini.WriteInteger(section, "NameVersion", 2);
    ini.WriteInteger(section, "StackAlign", g.StackAlign);
    ini.WriteFloat(section, "StackFWHM", g.StackFWHM);
    ini.WriteInteger(section, "StackMinStars", g.StackMinStars);
    ini.WriteInteger(section, "StackMaxShift", g.StackMaxShift);
    ini.WriteBool(section, "StackSigmaClip", g.StackSigmaClip);
    ini.WriteFloat(section, "StackSigmaK", g.StackSigmaK);
    ini.WriteBool(section, "StackNormalizeBg", g.StackNormalizeBg);
    ini.WriteInteger(section, "StackGradient", g.StackGradient);
    ini.WriteInteger(section, "StackWeight", g.StackWeight);
    ini.WriteInteger(section, "StackDrizzle", g.StackDrizzle);
    ini.WriteBool(section, "StackColor", g.StackColor);
    ini.WriteBool(section, "StackColorAuto", g.StackColorAuto);
    ini.WriteFloat(section, "StackColorR", g.StackColorR);
    ini.WriteFloat(section, "StackColorB", g.StackColorB);
    ini.WriteInteger(section, "DebayerQ", g.DebayerQ);
    ini.WriteBool(section, "Debayer", g.Debayer);
    ini.WriteInteger(section, "Reticle", g.Reticle);
    if (g.FocalLength)
        ini.WriteInteger(section, "FocalLength", *g.FocalLength);
    if (g.Filter && !g.Filter->empty())
        ini.WriteString(section, "Filter", *g.Filter);
}

TProfileGeneral ReadProfileGeneral(const platform::TMemIniFile& ini, const std::string& section,
                                   const TProfileGeneral& current)
{
    const std::string& s = section;
    // Starts as a copy, so a field that is not read below would keep its current value.
    TProfileGeneral g = current;
    g.Target = ini.ReadString(s, "Target", current.Target);
    g.Format = Clamp(ini.ReadInteger(s, "Format", current.Format), 0, 1);
    g.LimitKind = Clamp(ini.ReadInteger(s, "LimitKind", current.LimitKind), 0, 2);
    // The current value is needed twice: as the default of the read, and again when the text
    // parses to NaN or infinity.
    g.LimitValue = Finite(ini.ReadFloat(s, "LimitValue", current.LimitValue), current.LimitValue);
    g.SubfolderTemplate = ini.ReadString(s, "SubfolderTemplate", current.SubfolderTemplate);
    g.FileTemplate = ini.ReadString(s, "FileTemplate", current.FileTemplate);
    // A section without NameVersion counts as version 1. Only the exact old template is replaced;
    // one edited by the user stays. The check must follow the read of FileTemplate.
    if (ini.ReadInteger(s, "NameVersion", 1) < 2 && g.FileTemplate == "{target}_{time}")
        g.FileTemplate = "{target}_{yymmdd}_{hhmm}";
    g.StackAlign = Clamp(ini.ReadInteger(s, "StackAlign", current.StackAlign), 0, 2);
    g.StackFWHM = Finite(ini.ReadFloat(s, "StackFWHM", current.StackFWHM), current.StackFWHM);
    // This count and the shift below are taken as read, without a range check.
    g.StackMinStars = ini.ReadInteger(s, "StackMinStars", current.StackMinStars);
    g.StackMaxShift = ini.ReadInteger(s, "StackMaxShift", current.StackMaxShift);
    g.StackSigmaClip = ini.ReadBool(s, "StackSigmaClip", current.StackSigmaClip);
    g.StackSigmaK = Finite(ini.ReadFloat(s, "StackSigmaK", current.StackSigmaK), current.StackSigmaK);
    g.StackNormalizeBg = ini.ReadBool(s, "StackNormalizeBg", current.StackNormalizeBg);
    g.StackGradient = Clamp(ini.ReadInteger(s, "StackGradient", current.StackGradient), 0, 3);
    g.StackWeight = Clamp(ini.ReadInteger(s, "StackWeight", current.StackWeight), 0, 2);
    g.StackDrizzle = Clamp(ini.ReadInteger(s, "StackDrizzle", current.StackDrizzle), 0, 1);
    g.StackColor = ini.ReadBool(s, "StackColor", current.StackColor);
    g.StackColorAuto = ini.ReadBool(s, "StackColorAuto", current.StackColorAuto);
    g.StackColorR = Finite(ini.ReadFloat(s, "StackColorR", current.StackColorR), current.StackColorR);
    g.StackColorB = Finite(ini.ReadFloat(s, "StackColorB", current.StackColorB), current.StackColorB);
    g.DebayerQ = Clamp(ini.ReadInteger(s, "DebayerQ", current.DebayerQ), 0, 1);
    g.Debayer = ini.ReadBool(s, "Debayer", current.Debayer);
    g.Reticle = Clamp(ini.ReadInteger(s, "Reticle", current.Reticle), 0, 3);
    // An absent key clears the value copied from `current`, so the caller can tell "not in the
    // profile" from a stored 0.
    g.FocalLength = ini.ValueExists(s, "FocalLength")
                        ? std::optional<int32_t>(ini.ReadInteger(s, "FocalLength", current.FocalLength.value_or(0)))
                        : std::nullopt;
    // Here a key that exists with an empty text gives an empty string, not an absent value.
    g.Filter =
        ini.ValueExists(s, "Filter") ? std::optional<std::string>(ini.ReadString(s, "Filter", "")) : std::nullopt;
    return g;
}

std::vector<std::string> ProfileListNotes(const platform::TMemIniFile& ini, const std::string& section,
                                          const std::vector<std::string>& formats,
                                          const std::vector<std::string>& limits)
{
    std::vector<std::string> notes;
    for (const auto& [key, names] : {std::pair<const char*, const std::vector<std::string>&>{"Format", formats},
                                     std::pair<const char*, const std::vector<std::string>&>{"LimitKind", limits}})
    {
        constexpr int32_t kNoNumber = INT32_MIN; // not a number: the control stays as it is
        // A missing key also returns kNoNumber, so it leaves no note.
        const int32_t value = ini.ReadInteger(section, key, kNoNumber);
        const int32_t last = int32_t(names.size()) - 1;
        // An empty list has last = -1 and is skipped, as there would be no caption to name.
        if (value == kNoNumber || last < 0 || (value >= 0 && value <= last))
            continue;
        // With two formats, 7 is clamped to 1 and the second caption is named; -1 names the first.
        // This matches ReadProfileGeneral only while `formats` has two entries and `limits` three,
        // because the limits there are fixed numbers.
        notes.push_back(std::string(key) + " " + std::to_string(value) + " does not exist \u2013 " +
                        names[size_t(Clamp(value, 0, last))] + " used");
    }
    return notes;
}

TProfileCamera ReadProfileCamera(const platform::TMemIniFile& ini, const std::string& section)
{
    TProfileCamera c;
    // The presence test decides whether a field is set at all. The defaults in the reads below
    // therefore matter only for a key that exists but holds no usable number: "nan" as Exposure
    // gives 0.1, while a missing Exposure stays empty.
    const auto has = [&](const char* key) { return ini.ValueExists(section, key); };
    if (has("Exposure"))
        c.Exposure = Finite(ini.ReadFloat(section, "Exposure", 0.1), 0.1);
    if (has("Gain"))
        c.Gain = ini.ReadInteger(section, "Gain", 0);
    if (has("Offset"))
        c.Offset = ini.ReadInteger(section, "Offset", 0);
    if (has("Bin"))
        c.Bin = ini.ReadInteger(section, "Bin", 1);
    if (has("ReadoutMode"))
        c.ReadoutMode = ini.ReadInteger(section, "ReadoutMode", 0);
    if (has("TargetTemp"))
        c.TargetTemp = Finite(ini.ReadFloat(section, "TargetTemp", -10), -10);
    if (has("CoolerOn"))
        c.CoolerOn = ini.ReadBool(section, "CoolerOn", false);
    return c;
}

} // namespace capture
