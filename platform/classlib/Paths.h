#pragma once
// File-name routines of the class library, with "/" as the path delimiter. None of them touches
// the file system except the Exists/Force/Delete group at the end.

#include <string>
#include <string_view>

namespace platform
{

inline constexpr char PathDelim = '/';

// Replaces the extension (from the last "." after the last delimiter) or appends `ext` (with dot).
std::string ChangeFileExt(std::string_view name, std::string_view ext);
// The part after the last delimiter.
std::string ExtractFileName(std::string_view name);
// The folder part including the trailing delimiter ("" when there is none).
std::string ExtractFilePath(std::string_view name);
// The folder part without the trailing delimiter (except for the root "/").
std::string ExtractFileDir(std::string_view name);
// The extension with its dot, or "".
std::string ExtractFileExt(std::string_view name);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// A full path: relative names are taken against the current folder, "." and ".." are resolved
// textually (links are not followed), doubled delimiters are folded. A trailing delimiter stays.
std::string ExpandFileName(std::string_view name);

bool FileExists(const std::string& name);      // a regular file (or a link to one)
bool DirectoryExists(const std::string& name); // a folder (or a link to one)
// Creates the folder and every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& dir);
bool DeleteFile(const std::string& name);

} // namespace platform
