#include "framework/runtime/OrvoPlatform.h"

#include "OrvoVersion.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"

#include <cstring>
#include <elf.h>
#include <fstream>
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
// key, so that FileVersionOf can read the version of a sibling program from its file. The marker
// has a section of its own, so that a reader finds it through the section table (a few KB)
// instead of reading the whole program (the controller asks for six of them at start-up).
constexpr char kVersionSection[] = ".orvo_version";
[[gnu::used, gnu::section(".orvo_version")]] const char kVersionMarker[] =
    "\x01OrvoFileVersion=" ORVO_VERSION_TEXT "\x01";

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

namespace
{

// The first closed, printable marker in `text`; empty when there is none.
std::string VersionInMarkers(std::string_view text)
{
    const std::string_view key(kVersionMarker, std::strlen("\x01OrvoFileVersion="));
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

bool ReadAt(std::ifstream& in, uint64_t offset, void* data, uint64_t size)
{
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
    return in.good() || (in.eof() && static_cast<uint64_t>(in.gcount()) == size);
}

enum class TElfLookup
{
    NotElf,  // another kind of file: the caller scans it whole
    NoMarker,  // an ELF file without the version section (an older build)
    Found
};

// Reads the version section of a 64-bit little-endian ELF file through its section table. Every
// size and offset is checked against the file before it is used, so a damaged file costs a few
// reads and gives NoMarker.
TElfLookup VersionFromElfSection(const std::string& fileName, std::string& version)
{
    std::ifstream in(fileName, std::ios::binary);
    Elf64_Ehdr header{};
    if (!in || !ReadAt(in, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return TElfLookup::NotElf;
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return TElfLookup::NotElf;
    in.seekg(0, std::ios::end);
    const uint64_t fileSize = static_cast<uint64_t>(in.tellg());
    const uint64_t count = header.e_shnum;
    if (header.e_shentsize != sizeof(Elf64_Shdr) || count == 0 || header.e_shstrndx >= count ||
        header.e_shoff > fileSize || count * sizeof(Elf64_Shdr) > fileSize - header.e_shoff)
        return TElfLookup::NoMarker;
    std::vector<Elf64_Shdr> sections(count);
    if (!ReadAt(in, header.e_shoff, sections.data(), count * sizeof(Elf64_Shdr)))
        return TElfLookup::NoMarker;
    const auto contents = [&](const Elf64_Shdr& section, uint64_t limit, std::string& out) {
        if (section.sh_type == SHT_NOBITS || section.sh_offset > fileSize ||
            section.sh_size > fileSize - section.sh_offset || section.sh_size > limit)
            return false;
        out.resize(section.sh_size);
        return ReadAt(in, section.sh_offset, out.data(), out.size());
    };
    std::string names;
    if (!contents(sections[header.e_shstrndx], 1 << 20, names))
        return TElfLookup::NoMarker;
    for (const Elf64_Shdr& section : sections)
    {
        if (section.sh_name >= names.size() || std::strcmp(names.c_str() + section.sh_name, kVersionSection) != 0)
            continue;
        std::string data;
        if (!contents(section, 4096, data))
            return TElfLookup::NoMarker;
        version = VersionInMarkers(data);
        return version.empty() ? TElfLookup::NoMarker : TElfLookup::Found;
    }
    return TElfLookup::NoMarker;
}

} // namespace

std::string FileVersionOf(const std::string& exeFileName)
{
    if (!platform::FileExists(exeFileName))
        return {};
    std::string version;
    if (VersionFromElfSection(exeFileName, version) == TElfLookup::Found)
        return version;
    // Scripts, programs of other formats and older builds carry the marker anywhere in the file.
    std::string content;
    if (!platform::ReadWholeFile(exeFileName, content))
        return {};
    return VersionInMarkers(content);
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
