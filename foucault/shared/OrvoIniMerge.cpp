/*
 * Fills a newly built INI object with what only the previous one holds, leaving values already in
 * the new one as they are. MergeIniFiles copies whole unowned sections first, then indexes the old
 * item sections by resolved image path, and last walks the new item sections to add missing keys.
 * The old object is only read.
 */
#include "foucault/shared/OrvoIniMerge.h"

#include "framework/image/OrvoCalibration.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <cctype>
#include <map>

namespace foucault
{

bool IniNameMatches(const std::string& name, const std::string& pattern)
{
    if (!pattern.empty() && pattern.back() == '#')
    {
        const std::string stem = pattern.substr(0, pattern.size() - 1);
        // At least one character must follow the stem: with "Image#", "image12" matches, while
        // "Image" fails here and "Image1a" fails in the digit loop.
        if (name.size() <= stem.size() || !platform::SameText(name.substr(0, stem.size()), stem))
            return false;
        for (size_t i = stem.size(); i < name.size(); ++i)
            if (name[i] < '0' || name[i] > '9')
                return false;
        return true;
    }
    return platform::SameText(name, pattern);
}

bool IsOwnedIniSection(const std::string& name, const std::vector<std::string>& ownedSections)
{
    for (const std::string& pattern : ownedSections)
        if (IniNameMatches(name, pattern))
            return true;
    return false;
}

bool IsOwnedIniKey(const std::string& key, const std::vector<std::string>& ownedKeys)
{
    for (const std::string& owned : ownedKeys)
        if (platform::SameText(key, owned))
            return true;
    return false;
}

std::string ResolveIniFilePath(const std::string& baseFolder, const std::string& value)
{
    size_t a = 0, b = value.size();
    // Cuts blanks and control characters. The cast matters where char is signed: bytes of 128 and
    // above, as in UTF-8 names, would be negative and be trimmed too.
    while (a < b && static_cast<unsigned char>(value[a]) < 33)
        ++a;
    while (b > a && static_cast<unsigned char>(value[b - 1]) < 33)
        --b;
    std::string v = value.substr(a, b - a);
    if (v.empty())
        return {};
    // A drive letter (a set written on Windows) names no file here; it stays as it is, only with
    // "/" for "\" so that both spellings compare equal.
    if (v.size() >= 2 && std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':')
        return platform::ReplaceAll(v, "\\", "/");
    return framework::AbsoluteCalibPath(baseFolder, v);
}

void MergeIniFiles(const platform::TMemIniFile* oldIni, platform::TMemIniFile* newIni,
                   const std::vector<std::string>& ownedSections, const std::string& itemStem,
                   const std::vector<std::string>& ownedKeys, const std::string& baseFolder)
{
    if (!oldIni || !newIni)
        return;
    const std::string base = platform::IncludeTrailingPathDelimiter(baseFolder);
    const std::string itemPattern = itemStem + "#";
    const std::vector<std::string> oldSections = oldIni->ReadSections();
    // 1. Sections that nobody owns.
    for (const std::string& section : oldSections)
    {
        // Old item sections are skipped even if the new object has no such number; copying them
        // here would bring back images that are no longer in the set.
        if (IsOwnedIniSection(section, ownedSections) || IniNameMatches(section, itemPattern) ||
            newIni->SectionExists(section))
            continue;
        for (const std::string& key : oldIni->ReadSection(section))
            newIni->WriteString(section, key, oldIni->ReadString(section, key, ""));
    }
    // 2. Old item sections by their file; the first section of a file wins.
    std::map<std::string, std::string> byFile;
    for (const std::string& section : oldSections)
    {
        if (!IniNameMatches(section, itemPattern))
            continue;
        const std::string file = ResolveIniFilePath(base, oldIni->ReadString(section, "File", ""));
        // emplace leaves an existing entry alone, which is what makes the first section of a file
        // win.
        if (!file.empty())
            byFile.emplace(file, section);
    }
    // 3. Keys of the old item sections that the new ones lack.
    for (const std::string& section : newIni->ReadSections())
    {
        if (!IniNameMatches(section, itemPattern))
            continue;
        const std::string file = ResolveIniFilePath(base, newIni->ReadString(section, "File", ""));
        const auto found = file.empty() ? byFile.end() : byFile.find(file);
        if (found == byFile.end())
            continue;
        // An owned key missing from the new section was left out by the writer, so its old value
        // is not carried over. Example: if an image moved from section 3 to section 1, its unknown
        // keys follow it there.
        for (const std::string& key : oldIni->ReadSection(found->second))
            if (!newIni->ValueExists(section, key) && !IsOwnedIniKey(key, ownedKeys))
                newIni->WriteString(section, key, oldIni->ReadString(found->second, key, ""));
    }
}

} // namespace foucault
