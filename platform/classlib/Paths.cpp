// File-name routines with "/" as the only path delimiter (Linux names may hold a "\").

#include "platform/classlib/Paths.h"

#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform
{

namespace
{

// Index of the "." that starts the extension, or npos: the last "." after the last delimiter,
// unless it opens the name (".bashrc" has no extension, as the class library has it on Linux).
size_t ExtensionStart(std::string_view name)
{
    const size_t dot = name.find_last_of("./");
    if (dot == std::string_view::npos || name[dot] != '.' || dot == 0 || name[dot - 1] == PathDelim)
        return std::string_view::npos;
    return dot;
}

size_t NameStart(std::string_view name)
{
    const size_t slash = name.rfind(PathDelim);
    return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string CurrentDir()
{
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::string("/") : cwd.string();
}

} // namespace

std::string ChangeFileExt(std::string_view name, std::string_view ext)
{
    const size_t dot = ExtensionStart(name);
    const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    return std::string(stem) + std::string(ext);
}

std::string ExtractFileName(std::string_view name)
{
    return std::string(name.substr(NameStart(name)));
}

std::string ExtractFilePath(std::string_view name)
{
    return std::string(name.substr(0, NameStart(name)));
}

std::string ExtractFileDir(std::string_view name)
{
    std::string dir = ExtractFilePath(name);
    // Keep the root, and a doubled delimiter as it stands, as the class library does.
    if (dir.size() > 1 && dir[dir.size() - 2] != PathDelim)
        dir.pop_back();
    return dir;
}

std::string ExtractFileExt(std::string_view name)
{
    const size_t dot = ExtensionStart(name);
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

std::string IncludeTrailingPathDelimiter(std::string_view path)
{
    std::string r(path);
    if (r.empty() || r.back() != PathDelim)
        r += PathDelim;
    return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path)
{
    std::string r(path);
    if (!r.empty() && r.back() == PathDelim)
        r.pop_back();
    return r;
}

std::string ExpandFileName(std::string_view name)
{
    std::string full =
        !name.empty() && name[0] == PathDelim ? std::string(name) : CurrentDir() + "/" + std::string(name);
    // The empty name is the current folder itself, written as a folder.
    const bool trailing = name.empty() || name.back() == PathDelim;
    std::vector<std::string_view> parts;
    const std::string_view text(full);
    size_t pos = 0;
    while (pos <= text.size())
    {
        size_t next = text.find(PathDelim, pos);
        if (next == std::string_view::npos)
            next = text.size();
        const std::string_view part = text.substr(pos, next - pos);
        if (part == "..")
        {
            if (!parts.empty())
                parts.pop_back();
        }
        else if (!part.empty() && part != ".")
            parts.push_back(part);
        pos = next + 1;
    }
    std::string r;
    for (const std::string_view part : parts)
    {
        r += PathDelim;
        r += part;
    }
    if (r.empty() || trailing)
        r += PathDelim;
    return r;
}

bool FileExists(const std::string& name)
{
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& name)
{
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& dir)
{
    if (dir.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(ExcludeTrailingPathDelimiter(dir).empty() ? "/" : dir, ec);
    return DirectoryExists(dir);
}

bool DeleteFile(const std::string& name)
{
    return !name.empty() && !DirectoryExists(name) && ::unlink(name.c_str()) == 0;
}

} // namespace platform
