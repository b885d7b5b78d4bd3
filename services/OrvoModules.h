#pragma once
// The suite's six programs ("modules") and where their executables are: the module table, name
// lookup with the programs' former names, and the locator that finds one module's executable
// (settings path, fixed candidate places, the executable search path). Also finds and starts the
// sky simulator, which is not a module. GUI thread only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace suite
{

enum class TOrvoModuleId
{
    omOrvoCapture = 0,
    omRonchi = 1,
    omIF = 2,
    omSH = 3,
    omFoucault = 4,
    omRoddier = 5,
};

enum class TOrvoModuleRole
{
    orCapture = 0,
    orAnalysis = 1,
};

enum class TOrvoFoundBy
{
    ofNone = 0,
    ofSettings = 1,
    ofBundled = 2,
    ofInstalled = 3,
    ofDevelopment = 4,
    ofPath = 5,
};

struct TOrvoModuleDef
{
    std::string Name;
    std::string FormerName;
    std::string Caption;
    TOrvoModuleRole Role = TOrvoModuleRole::orAnalysis;
    std::string ExeBase;
    std::string ExeLinux;
    std::string PackageName;
    std::string SetExt;
    bool Flag1 = false;
    bool Flag2 = false;
    bool NotPorted = false;
};

struct TOrvoModuleInfo
{
    TOrvoModuleDef Def;
    std::string ExePath;
    TOrvoFoundBy FoundBy = TOrvoFoundBy::ofNone;
    std::string Version;
    std::string Error;
};

inline constexpr int32_t kModuleCount = 6;

// The module table, indexed by TOrvoModuleId.
const TOrvoModuleDef& ModuleTable(TOrvoModuleId id);
TOrvoModuleDef ModuleDefOf(TOrvoModuleId id);
// Exact, case-sensitive match of the name or the former name; no match gives omOrvoCapture and
// false.
bool FindModuleByName(const std::string& name, TOrvoModuleId& id);
// Renames modules written under a former name, in `name` and in the "name=value" lines of
// `list` (either may be absent); true when anything changed.
bool MigrateModuleNames(std::vector<std::string>* list, std::string& name);
std::string RoleText(TOrvoModuleRole role);
std::string FoundByText(TOrvoFoundBy foundBy);
std::string ExeFileName(const TOrvoModuleDef& def);

// The development tree containing `folder`, with a trailing delimiter, or empty: the folder and
// at most five of its ancestors are tested for the tree's marker file.
std::string FindDevRoot(const std::string& folder);
// The marker of a development tree, relative to its root: a file that only a checkout has.
extern const char* const kDevTreeMarker;
// The executable search: the first folder of PATH holding a file of that name. A bare name is
// never taken from the current folder (empty PATH entries, which mean the current folder, are
// skipped too), so a program planted where the user happens to be is never run; a name with a
// "/" is a path and is used as given when such a file exists.
std::string FindOnPath(const std::string& fileName);

class TOrvoModuleLocator
{
public:
    TOrvoModuleLocator();

    std::string ProgramDir;
    std::string DevRoot;
    bool SearchInstalled = true;
    bool UsePath = true;
    // The folder under which the installation folders ("opt/", "usr/bin/") are taken: the file
    // system's root, or a test's own folder.
    std::string InstallRoot = "/";

    // The module's candidate paths in search order, each with how it would be found.
    void Candidates(TOrvoModuleId id, std::vector<std::pair<std::string, TOrvoFoundBy>>& list) const;
    // Never raises: every failure is a text in Info.Error.
    void Locate(TOrvoModuleInfo& info, TOrvoModuleId id, const std::string& settingsPath) const;
};

// The simulator's executable searched from `folder` (the running program's folder when empty);
// empty when not found.
std::string FindSkySimExe(const std::string& folder);
// Starts the simulator with the arguments (as an array, never through a shell). The simulators
// started stay running on their own when the program ends.
bool StartSkySim(const std::vector<std::string>& args, std::string& error);
// The same with the simulator searched from `folder` (the running program's folder when empty).
bool StartSkySimFrom(const std::string& folder, const std::vector<std::string>& args, std::string& error);
// The number of simulators started that are still listed (for the controller's menu and tests).
int32_t SkySimProcessCount();
// Their process ids.
std::vector<int32_t> SkySimProcessIds();

} // namespace suite
