#include "platform/os/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

TFileInfo QueryFileInfo(const std::string& name)
{
    TFileInfo info;
    struct stat st
    {
    };
    if (name.empty() || stat(name.c_str(), &st) != 0)
        return info;
    info.exists = true;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.size = int64_t(st.st_size);
    info.mtimeSeconds = int64_t(st.st_mtim.tv_sec);
    info.mtimeNanoseconds = int32_t(st.st_mtim.tv_nsec);
    return info;
}

namespace
{

bool SyncPath(const std::string& name, int flags)
{
    int fd = open(name.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

std::string FolderOf(const std::string& name)
{
    auto slash = name.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return name.substr(0, slash);
}

} // namespace

bool MoveFileReplace(const std::string& source, const std::string& target)
{
    if (source.empty() || target.empty())
        return false;
    // The data must be on disk before the new name points at it, or a crash could leave an
    // empty file under the target name.
    if (!SyncPath(source, O_RDONLY))
        return false;
    if (rename(source.c_str(), target.c_str()) != 0)
        return false;
    SyncPath(FolderOf(target), O_RDONLY | O_DIRECTORY);
    return true;
}

bool ReadWholeFile(const std::string& name, std::string& content)
{
    content.clear();
    FILE* f = std::fopen(name.c_str(), "rbe");
    if (!f)
        return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        content.append(buffer, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok)
        content.clear();
    return ok;
}

bool WriteWholeFile(const std::string& name, const std::string& content)
{
    FILE* f = std::fopen(name.c_str(), "wbe");
    if (!f)
        return false;
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

namespace
{

// The process's file-creation mask, read without changing it (umask() would change it for
// every thread for a moment).
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtol(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

} // namespace

std::string CreateUniqueFile(const std::string& pattern)
{
    std::string name = pattern;
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return {};
    // mkstemp creates the file for its owner only.
    fchmod(fd, 0666 & ~CurrentUmask());
    close(fd);
    return name;
}

} // namespace platform
