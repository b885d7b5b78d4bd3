#pragma once
// Carrying over what a set-file writer does not own. The writer builds a fresh INI object with
// only its own sections and keys; MergeIniFiles then copies from the previous version of the file
// every section that nobody owns (written by the suite controller or a newer program) and, in the
// per-item sections (one per image, matched by the image file, not by the number, which may
// change), every key the writer does not know. The Foucault, Ronchigram and Roddier set writers
// use it. Section and key names compare case-insensitively; file names compare case-sensitively
// (Linux), Windows-written "\" read as "/".

#include "platform/classlib/IniFiles.h"

#include <string>
#include <vector>

namespace foucault
{

// A plain name, or a pattern "Name#" for Name followed by one or more decimal digits.
bool IniNameMatches(const std::string& name, const std::string& pattern);
bool IsOwnedIniSection(const std::string& name, const std::vector<std::string>& ownedSections);
bool IsOwnedIniKey(const std::string& key, const std::vector<std::string>& ownedKeys);
// The comparison key of a file value: trimmed, relative names joined to the base folder, made a
// full path; "" for an empty value.
std::string ResolveIniFilePath(const std::string& baseFolder, const std::string& value);
// Nothing happens when either object is null.
void MergeIniFiles(const platform::TMemIniFile* oldIni, platform::TMemIniFile* newIni,
                   const std::vector<std::string>& ownedSections, const std::string& itemStem,
                   const std::vector<std::string>& ownedKeys, const std::string& baseFolder);

} // namespace foucault
