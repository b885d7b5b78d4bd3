#pragma once
// Where the suite's programs keep their settings and data, how a freshly written file replaces
// its predecessor, file change stamps, the running program's name and version, and a few
// platform facts. Every program of the suite takes its folders from here, so that all of them
// agree on one configuration folder named after the suite controller.
//
// ConfigDir and the functions built on it read the environment on every call (nothing is
// cached); everything here may be called from any thread.

#include "platform/classlib/DateTime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace framework
{

// The suite's programs in their fixed order; the simulator is not among them.
extern const std::vector<std::string> kSuitePrograms;

int64_t PerfCounter();
int64_t PerfFrequency();
// Milliseconds since the program started (since this unit was initialised).
double MsSinceStart();

bool IsWindows();
bool IsMacOS();
bool InMacSandbox();
bool IsMsixPackage();
bool IsStorePackaged();
// True for a path that starts with "/" (the Linux form of drive and network paths).
bool IsAbsolutePath(const std::string& path);
std::string ExeExtension();
std::string CpuArchName();
std::string PlatformText();
std::string PlatformDialogFilter(const std::string& filter);
// The curl program on the search path, or the bare name "curl" when there is none.
std::string CurlExePath();

// Last-write time as a TDateTime (UTC, no local-time shift); 0 for a missing file or a folder.
platform::TDateTime FileModifiedTime(const std::string& fileName);
// "<100-ns units since 1601-01-01 UTC>:<size>"; empty for a missing file or a folder.
std::string FileStamp(const std::string& fileName);
// The file's lines (split at CR LF, LF or CR); false (and no lines) on any error.
bool LoadUtf8Lines(const std::string& fileName, std::vector<std::string>& lines);
bool MoveFileReplace(const std::string& source, const std::string& target);

// The folder of the running executable, with a trailing delimiter.
std::string ProgramDir();
std::string HelpDir();
std::string UserGuidePath(const std::string& programName);
std::string SuiteProgramName();
// The suite name for an executable's file name: its name without folder and extension, spelt as
// the suite's program list spells it when it matches one ASCII case-blind ("ORVOIF" -> "OrvoIF").
std::string SuiteProgramNameOf(const std::string& exeFileName);
// $ORVO_CONFIG_DIR (expanded), else $XDG_CONFIG_HOME/OrvoAnalyser/ or ~/.config/OrvoAnalyser/;
// always with a trailing delimiter; not created.
std::string ConfigDir();
// A new scratch folder of this user alone (mode 0700, unique name prefix + six characters) in
// $XDG_RUNTIME_DIR when it is an existing absolute folder, else in ConfigDir (created); with a
// trailing delimiter. Never fixed names in the shared temporary folder, where another user could
// plant or read files and two programs would overwrite each other. EInOutError when it fails.
std::string CreatePrivateTempFolder(const std::string& prefix);
std::string SuiteConfigFile();
// Both create ConfigDir (and the data folder) when missing; EInOutError when they cannot.
std::string ProgramConfigFile(const std::string& programName);
std::string ProgramDataDir(const std::string& programName);
std::string ConfigSiblingDir(const std::string& folderName);
// Copies the first existing candidate to `target` when the target does not exist yet; returns
// the candidate copied, or empty. Stream errors propagate as EInOutError.
std::string CopyLegacyFile(const std::string& target, const std::vector<std::string>& candidates);
std::string DocumentsDir();
std::string SuiteDocumentsDir();
// The version text of a suite executable (the build's project version); empty when the file
// does not exist.
std::string FileVersionOf(const std::string& exeFileName);
std::string ProgramVersion();
// The LibRaw shared libraries to try, in order, for the soname version of the LibRaw header the
// caller was built with (libraw.so.N).
std::vector<std::string> LibRawDllCandidates(int soVersion);

} // namespace framework
