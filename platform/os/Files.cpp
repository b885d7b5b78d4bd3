#include "platform/os/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string_view>
#include <sys/file.h>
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
    return SyncPath(FolderOf(target), O_RDONLY | O_DIRECTORY);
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

std::string CreateUniqueFolder(const std::string& pattern)
{
    std::string name = pattern;
    if (mkdtemp(name.data()) == nullptr)
        return {};
    return name;
}

namespace
{

mode_t ModeForReplacement(const std::string& target)
{
    struct stat st
    {
    };
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return 0666 & ~CurrentUmask();
}

constexpr size_t kTempTagLength = 8;
constexpr std::string_view kTempSuffix = ".tmp";

// A name beside the target that no file has yet: the target's name, a dot, a random tag and
// ".tmp". The file under such a name is locked (flock) for as long as its writer lives, which
// tells a stale one that a killed writer left from one still being written.
std::string FreshNameBeside(const std::string& target)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = target + ".";
    for (size_t i = 0; i < kTempTagLength; ++i)
        name += kChars[random() % (sizeof kChars - 1)];
    return name + std::string(kTempSuffix);
}

bool IsTempNameOf(std::string_view entry, std::string_view targetName)
{
    if (entry.size() != targetName.size() + 1 + kTempTagLength + kTempSuffix.size() || !entry.starts_with(targetName) ||
        entry[targetName.size()] != '.' || !entry.ends_with(kTempSuffix))
        return false;
    for (char c : entry.substr(targetName.size() + 1, kTempTagLength))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// The file a name stands for once the symbolic links in its last part are followed: the name
// itself when it is no link (or does not exist), the end of the chain otherwise, a relative link
// taken from the folder of the link. The links in the folder part need no following, as the
// system follows them in every use of the name. False with errno ELOOP for a chain that does not
// end, or the reason the link could not be read.
bool ResolveFinalLinks(const std::string& name, std::string& resolved)
{
    resolved = name;
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat st
        {
        };
        if (lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::string link(size_t(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = readlink(resolved.c_str(), link.data(), link.size());
        if (n < 0)
            return false;
        link.resize(size_t(n));
        if (link.empty())
        {
            errno = ENOENT;
            return false;
        }
        resolved = link[0] == '/' ? link : FolderOf(resolved) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

} // namespace

// Removes the temporary files of `target` that killed writers left: those whose lock nobody
// holds. One still being written is locked by its writer and stays.
void RemoveStaleTemporaries(const std::string& target)
{
    const std::string folder = FolderOf(target);
    const std::string targetName = target.substr(target.find_last_of('/') + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* e = readdir(dir))
    {
        if (!IsTempNameOf(e->d_name, targetName))
            continue;
        const std::string name = folder + "/" + e->d_name;
        const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat held
        {
        };
        struct stat named
        {
        };
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && lstat(name.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            unlink(name.c_str());
        close(fd);
    }
    closedir(dir);
}

TDurableFile::TDurableFile(std::string target) : target_(std::move(target))
{
    if (target_.empty())
    {
        error_ = "cannot write a file without a name";
        return;
    }
    // A link is kept: the file it points to gets the new content.
    if (!ResolveFinalLinks(target_, path_))
    {
        Fail("");
        return;
    }
    const mode_t mode = ModeForReplacement(path_);
    fd_ = open(FolderOf(path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ >= 0)
    {
        fchmod(fd_, mode); // O_TMPFILE applies the creation mask; keep the replaced file's mode
        return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    {
        Fail("");
        return;
    }
    // File systems without unnamed files: a unique name beside the target, locked at once so
    // that nobody takes it for a stale one.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt)
    {
        tempName_ = FreshNameBeside(path_);
        fd_ = open(tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0)
    {
        const int code = errno;
        if (fd_ >= 0)
            unlink(tempName_.c_str());
        tempName_.clear();
        errno = code;
        Fail("");
        return;
    }
    fchmod(fd_, mode);
}

TDurableFile::~TDurableFile()
{
    Discard();
}

bool TDurableFile::Fail(const char* what)
{
    const int code = errno;
    error_ =
        "cannot write " + target_ + ": " + (*what ? std::string(what) + ": " : std::string()) + std::strerror(code);
    Discard();
    return false;
}

void TDurableFile::Discard()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (!tempName_.empty())
        unlink(tempName_.c_str());
    tempName_.clear();
}

bool TDurableFile::Write(const void* data, size_t size)
{
    if (fd_ < 0)
        return false;
    auto* p = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = write(fd_, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = ENOSPC;
            return Fail("");
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool TDurableFile::Commit()
{
    if (fd_ < 0)
        return false;
    if (fsync(fd_) != 0)
        return Fail("");
    std::string named = tempName_;
    if (named.empty())
    {
        // Give the finished unnamed file a name of its own, then move that over the target. The
        // lock marks the name as ours until the rename, should we be killed in between.
        if (flock(fd_, LOCK_EX) != 0)
            return Fail("");
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0; attempt < 100 && named.empty(); ++attempt)
        {
            std::string candidate = FreshNameBeside(path_);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
                named = candidate;
            else if (errno != EEXIST)
                return Fail("");
        }
        if (named.empty())
            return Fail("");
        tempName_ = named; // removed by Discard() should the rename fail
    }
    if (rename(named.c_str(), path_.c_str()) != 0)
        return Fail("");
    tempName_.clear();
    const int closed = close(fd_);
    fd_ = -1;
    RemoveStaleTemporaries(path_);
    if (closed != 0)
    {
        error_ = "cannot write " + target_ + ": " + std::strerror(errno);
        return false;
    }
    if (!SyncPath(FolderOf(path_), O_RDONLY | O_DIRECTORY))
    {
        error_ = "cannot write " + target_ + ": folder not flushed: " + std::strerror(errno);
        return false;
    }
    return true;
}

TRecordingFile::TRecordingFile(std::string name) : name_(std::move(name))
{
    if (name_.empty())
    {
        error_ = "cannot write a file without a name";
        return;
    }
    fd_ = open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
    {
        Fail();
        return;
    }
    // The name must survive a power cut as well as the data.
    if (!SyncPath(FolderOf(name_), O_RDONLY | O_DIRECTORY))
        Fail();
}

TRecordingFile::~TRecordingFile()
{
    if (fd_ >= 0)
        close(fd_);
}

bool TRecordingFile::Fail()
{
    error_ = "cannot write " + name_ + ": " + std::strerror(errno);
    return false;
}

bool TRecordingFile::WriteAt(const void* data, size_t size, int64_t offset)
{
    if (fd_ < 0)
        return false;
    auto* p = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = pwrite(fd_, p, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = ENOSPC;
            return Fail();
        }
        p += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

bool TRecordingFile::Write(const void* data, size_t size)
{
    if (!WriteAt(data, size, end_))
        return false;
    end_ += int64_t(size);
    return true;
}

bool TRecordingFile::Truncate(int64_t size)
{
    if (fd_ < 0)
        return false;
    if (ftruncate(fd_, off_t(size)) != 0)
        return Fail();
    end_ = size;
    return true;
}

bool TRecordingFile::Flush()
{
    if (fd_ < 0)
        return false;
    return fdatasync(fd_) == 0 || Fail();
}

bool TRecordingFile::Close()
{
    if (fd_ < 0)
        return false;
    bool ok = fsync(fd_) == 0 || Fail();
    if (close(fd_) != 0 && ok)
        ok = Fail();
    fd_ = -1;
    return ok;
}

bool ReplaceFileContents(const std::string& target, const std::string& content, std::string* error)
{
    TDurableFile file(target);
    const bool ok = file.Write(content) && file.Commit();
    if (!ok && error)
        *error = file.Error();
    return ok;
}

} // namespace platform
