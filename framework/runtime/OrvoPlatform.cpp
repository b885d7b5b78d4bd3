#include "framework/runtime/OrvoPlatform.h"

#include "OrvoVersion.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"

#include <cstring>
#include <string_view>

namespace framework
{

const std::vector<std::string> kSuitePrograms = {"OrvoAnalyser", "OrvoCapture",  "OrvoRonchi", "OrvoIF",
                                                 "OrvoSHartman", "OrvoFoucault", "OrvoRoddier"};

namespace
{

const int64_t kStartCounter = PerfCounter();

// 100-ns units between 1601-01-01 and 1970-01-01: file stamps keep the Windows build's units,
// so stamps written by either build compare alike.
constexpr int64_t kFileTimeUnixOffset = 116444736000000000LL;

// Every executable that links this unit carries its version between two \x01 bytes after this
// key, so that FileVersionOf can read the version of a sibling program from its file.
[[gnu::used]] const char kVersionMarker[] = "\x01OrvoFileVersion=" ORVO_VERSION_TEXT "\x01";

int64_t FileTimeOf(const platform::TFileInfo& info)
{
    return (info.mtimeSeconds * 10000000LL + kFileTimeUnixOffset) + info.mtimeNanoseconds / 100;
}

std::string HomeDir()
{
    auto home = platform::GetEnv("HOME");
    return home && !home->empty() ? *home : std::string("/");
}

std::string OrSuiteName(const std::string& name)
{
    return name.empty() ? SuiteProgramName() : name;
}

void ForceConfigDir(const std::string& dir)
{
    if (!platform::ForceDirectories(dir))
        throw platform::EInOutError("Unable to create directory \"" + dir + "\"");
}

} // namespace

int64_t PerfCounter()
{
    return platform::MonotonicCounter();
}

int64_t PerfFrequency()
{
    return platform::kMonotonicFrequency > 0 ? platform::kMonotonicFrequency : 1000;
}

double MsSinceStart()
{
    return double(PerfCounter() - kStartCounter) * 1000.0 / double(PerfFrequency());
}

bool IsWindows()
{
    return false;
}
bool IsMacOS()
{
    return false;
}
bool InMacSandbox()
{
    return false;
}
bool IsMsixPackage()
{
    return false;
}
bool IsStorePackaged()
{
    return InMacSandbox() || IsMsixPackage();
}

bool IsAbsolutePath(const std::string& path)
{
    return !path.empty() && path[0] == '/';
}

std::string ExeExtension()
{
    return {};
}

std::string CpuArchName()
{
#if defined(__aarch64__)
    return "aarch64";
#elif defined(__x86_64__)
    return "x86_64";
#else
    return "unknown";
#endif
}

std::string PlatformText()
{
    return "Linux " + CpuArchName();
}

std::string PlatformDialogFilter(const std::string& filter)
{
    return filter;
}

std::string CurlExePath()
{
    std::string found = platform::FindOnSearchPath("curl");
    return found.empty() ? std::string("curl") : found;
}

platform::TDateTime FileModifiedTime(const std::string& fileName)
{
    const auto info = platform::QueryFileInfo(fileName);
    if (!info.exists || info.isDirectory)
        return 0;
    return double(uint64_t(FileTimeOf(info))) / 864000000000.0 - 109205.0;
}

std::string FileStamp(const std::string& fileName)
{
    const auto info = platform::QueryFileInfo(fileName);
    if (!info.exists || info.isDirectory)
        return {};
    return std::to_string(FileTimeOf(info)) + ":" + std::to_string(info.size);
}

bool LoadUtf8Lines(const std::string& fileName, std::vector<std::string>& lines)
{
    lines.clear();
    if (platform::QueryFileInfo(fileName).isDirectory)
        return false;
    std::string content;
    if (!platform::ReadWholeFile(fileName, content))
        return false;
    lines = platform::SplitLines(content);
    return true;
}

bool MoveFileReplace(const std::string& source, const std::string& target)
{
    return platform::MoveFileReplace(source, target);
}

bool ReplaceFile(const std::string& tempFile, const std::string& target, std::string& error)
{
    error.clear();
    const bool tempExists = platform::FileExists(tempFile);
    if (tempExists && MoveFileReplace(tempFile, target))
        return true;
    if (tempExists)
    {
        error = "cannot replace " + target;
        platform::DeleteFile(tempFile);
    }
    else
        error = "cannot write " + tempFile;
    return false;
}

bool ReplaceFileViaTemp(const std::string& target, const std::string& content, std::string& error)
{
    error.clear();
    const std::string temp = target + ".tmp";
    if (platform::FileExists(temp))
        platform::DeleteFile(temp);
    if (!platform::ReplaceFileContents(temp, content, &error))
        return false;
    return ReplaceFile(temp, target, error);
}

std::string ProgramDir()
{
    const std::string exe = platform::ExecutablePath();
    return exe.empty() ? std::string() : platform::ExtractFilePath(platform::ExpandFileName(exe));
}

std::string HelpDir()
{
    return ProgramDir() + "Help/";
}

std::string UserGuidePath(const std::string& programName)
{
    return HelpDir() + OrSuiteName(programName) + "-UserGuide.pdf";
}

std::string SuiteProgramName()
{
    return SuiteProgramNameOf(platform::ExecutablePath());
}

std::string SuiteProgramNameOf(const std::string& exeFileName)
{
    const std::string name = platform::ChangeFileExt(platform::ExtractFileName(exeFileName), "");
    for (const auto& program : kSuitePrograms)
        if (platform::SameText(name, program))
            return program;
    return name.empty() ? std::string("OrvoAnalyser") : name;
}

std::string ConfigDir()
{
    if (auto dir = platform::GetEnv("ORVO_CONFIG_DIR"); dir && !dir->empty())
        return platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(*dir));
    std::string base;
    // XDG: a relative XDG_CONFIG_HOME is invalid and ignored.
    if (auto xdg = platform::GetEnv("XDG_CONFIG_HOME"); xdg && !xdg->empty() && IsAbsolutePath(*xdg))
        base = *xdg;
    else
        base = platform::IncludeTrailingPathDelimiter(HomeDir()) + ".config";
    return platform::IncludeTrailingPathDelimiter(base) + "OrvoAnalyser/";
}

std::string CreatePrivateTempFolder(const std::string& prefix)
{
    std::string base;
    // The runtime folder is the user's own by definition (mode 0700, removed at logout).
    if (auto runtime = platform::GetEnv("XDG_RUNTIME_DIR");
        runtime && !runtime->empty() && IsAbsolutePath(*runtime) && platform::DirectoryExists(*runtime))
        base = platform::IncludeTrailingPathDelimiter(*runtime);
    else
    {
        base = ConfigDir();
        if (!platform::ForceDirectories(base))
            throw platform::EInOutError("cannot create the folder " + base);
    }
    const std::string made = platform::CreateUniqueFolder(base + prefix + "XXXXXX");
    if (made.empty())
        throw platform::EInOutError("cannot create a private folder in " + base + ": " + std::strerror(errno));
    return platform::IncludeTrailingPathDelimiter(made);
}

std::string SuiteConfigFile()
{
    return ConfigDir() + "OrvoAnalyser.cfg";
}

std::string ProgramConfigFile(const std::string& programName)
{
    const std::string dir = ConfigDir();
    if (!platform::DirectoryExists(dir))
        ForceConfigDir(dir);
    return dir + OrSuiteName(programName) + ".cfg";
}

std::string ProgramDataDir(const std::string& programName)
{
    const std::string dir = ConfigDir() + OrSuiteName(programName) + "/";
    if (!platform::DirectoryExists(dir))
        ForceConfigDir(dir);
    return dir;
}

std::string ConfigSiblingDir(const std::string& folderName)
{
    const std::string parent = platform::ExtractFilePath(platform::ExcludeTrailingPathDelimiter(ConfigDir()));
    return parent + folderName + "/";
}

std::string CopyLegacyFile(const std::string& target, const std::vector<std::string>& candidates)
{
    if (target.empty() || platform::FileExists(target))
        return {};
    const std::string fullTarget = platform::ExpandFileName(target);
    for (const auto& candidate : candidates)
    {
        if (candidate.empty() || !platform::FileExists(candidate))
            continue;
        if (platform::ExpandFileName(candidate) == fullTarget)
            continue;
        const std::string dir = platform::ExtractFileDir(fullTarget);
        if (!dir.empty() && !platform::ForceDirectories(dir))
            throw platform::EInOutError("Unable to create directory \"" + dir + "\"");
        std::string content;
        if (!platform::ReadWholeFile(candidate, content))
            throw platform::EInOutError("Unable to read file \"" + candidate + "\"");
        // The copy appears under the target's name only when complete: a copy cut short by a
        // full disk or a kill leaves no target, so the next call copies again.
        std::string error;
        if (!platform::ReplaceFileContents(target, content, &error))
            throw platform::EInOutError(error);
        return candidate;
    }
    return {};
}

std::string DocumentsDir()
{
    if (auto dir = platform::GetEnv("XDG_DOCUMENTS_DIR"); dir && IsAbsolutePath(*dir))
        return platform::IncludeTrailingPathDelimiter(*dir);
    return platform::IncludeTrailingPathDelimiter(HomeDir()) + "Documents/";
}

std::string SuiteDocumentsDir()
{
    return DocumentsDir() + "OrvoAnalyser/";
}

std::string FileVersionOf(const std::string& exeFileName)
{
    std::string content;
    if (!platform::FileExists(exeFileName) || !platform::ReadWholeFile(exeFileName, content))
        return {};
    const std::string_view key(kVersionMarker, std::strlen("\x01OrvoFileVersion="));
    const std::string_view text(content);
    for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1))
    {
        const size_t begin = at + key.size();
        const size_t end = text.find('\x01', begin);
        // The key also stands alone in the file as a search literal: only a marker closed within
        // a short distance and holding printable text is a version.
        if (end == std::string_view::npos || end - begin > 64)
            continue;
        const std::string_view version = text.substr(begin, end - begin);
        if (version.find('\0') == std::string_view::npos)
            return platform::Trim(version);
    }
    return {};
}

// The running program's file carries the version of the build it came from.
std::string ProgramVersion()
{
    return platform::Trim(ORVO_VERSION_TEXT);
}

std::vector<std::string> LibRawDllCandidates(int soVersion)
{
    const std::string dir = ProgramDir();
    const std::string name = "libraw.so." + std::to_string(soVersion);
    return {dir + "lib/" + name, dir + name, name};
}

} // namespace framework
