/*
 * Keeps the suite's modules in one fixed table and works out where each executable lies on
 * Windows, macOS or Linux. Locate takes a usable settings path first, then the first usable entry
 * from Candidates, then a PATH hit, and reads the version through a cache keyed by file stamp.
 * Former module names are mapped to current ones through the same table. The simulator has its own
 * route: FindSkySimExe picks a path, StartSkySimFrom launches it and puts the process object into
 * a list that lasts as long as the program. That list has no lock, while the version cache has its
 * own mutex.
 */
#include "services/OrvoModules.h"

#include "framework/runtime/OrvoPlatform.h"
#include "framework/runtime/OrvoProcess.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>

namespace suite
{

namespace
{

using framework::TOrvoProcess;
using R = TOrvoModuleRole;

// Rows must stay in the order of TOrvoModuleId, because ModuleTable casts the id straight to an
// index. The values are positional, so a field inserted in the middle of TOrvoModuleDef shifts
// those after it. ExeBase and ExeLinux may differ in case, as they do for the capture module.
const std::array<TOrvoModuleDef, kModuleCount> kModules = {{
    {"OrvoCapture", "Tarvimok", "OrvoCapture (capture)", R::orCapture, "OrvoCapture", "orvocapture", "orvocapture", "",
     false, false, false},
    {"OrvoRonchi", "Marvesta", "OrvoRonchi (Ronchi test)", R::orAnalysis, "OrvoRonchi", "OrvoRonchi", "orvoronchi",
     ".ronchiset", true, true, false},
    {"OrvoIF", "Bellmora", "OrvoIF (interferograms)", R::orAnalysis, "OrvoIF", "OrvoIF", "orvoif", ".ifset", true, true,
     false},
    {"OrvoSHartman", "Tiberane", "OrvoSHartman (Shack-Hartmann)", R::orAnalysis, "OrvoSHartman", "OrvoSHartman",
     "orvoshartman", ".shset", true, true, false},
    {"OrvoFoucault", "Dunsefa", "OrvoFoucault (Foucault test)", R::orAnalysis, "OrvoFoucault", "OrvoFoucault",
     "orvofoucault", ".foucaultset", true, true, false},
    {"OrvoRoddier", "Kelvaro", "OrvoRoddier (Roddier test)", R::orAnalysis, "OrvoRoddier", "OrvoRoddier", "orvoroddier",
     ".roddierset", true, false, false},
}};

// Simulators started by StartSkySim; they keep running when the program ends, so the objects are
// never asked to close them.
std::vector<std::unique_ptr<TOrvoProcess>>& SkySimProcesses()
{
    // A plain static vector would be destroyed at exit together with its process objects; the
    // vector behind this pointer is not.
    static auto* list = new std::vector<std::unique_ptr<TOrvoProcess>>;
    return *list;
}

bool PassesExecutableTest(const std::string& path)
{
    return framework::IsExecutableFile(path);
}

// The file version of a program, read once per file stamp (time and size): "Search again" and a
// new window of the same run do not read the programs again, and a program rebuilt or replaced
// meanwhile is read anew. Programs without the version section are read whole.
std::string CachedFileVersionOf(const std::string& exeFileName)
{
    struct TEntry
    {
        std::string Stamp;
        std::string Version;
    };
    // The lock covers the map only and is free while a file is read, so a slow read does not hold
    // up other lookups. Two threads may then read the same file, and the later one overwrites the
    // entry.
    static std::mutex lock;
    static auto* cache = new std::map<std::string, TEntry>;
    // The stamp is taken before the version. If the file is replaced between the two, the entry
    // carries the old stamp and the next call reads the file again.
    const std::string stamp = framework::FileStamp(exeFileName);
    // Without a stamp a later change could not be noticed, so the result is not cached.
    if (stamp.empty())
        return framework::FileVersionOf(exeFileName);
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto found = cache->find(exeFileName);
        if (found != cache->end() && found->second.Stamp == stamp)
            return found->second.Version;
    }
    std::string version = framework::FileVersionOf(exeFileName);
    const std::lock_guard<std::mutex> guard(lock);
    (*cache)[exeFileName] = TEntry{stamp, version};
    return version;
}

// The name part of a "name=value" line.
std::string NameOfLine(const std::string& line)
{
    // A line without "=" counts as a name in full, which lets MigrateModuleNames handle bare names
    // too.
    const auto eq = line.find('=');
    return eq == std::string::npos ? line : line.substr(0, eq);
}

// The index of the first line named `name` (ASCII case-blind, as the class library's string
// lists compare names), or -1.
int32_t IndexOfName(const std::vector<std::string>& list, const std::string& name)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].find('=') != std::string::npos && platform::SameText(NameOfLine(list[i]), name))
            return int32_t(i);
    return -1;
}

// Expects a folder without a trailing delimiter, the form FindDevRoot keeps its current folder in.
std::string ParentFolder(const std::string& folder)
{
    return platform::ExcludeTrailingPathDelimiter(platform::ExtractFilePath(folder));
}

std::string RunningProgramFolder()
{
    return framework::ProgramDir();
}

} // namespace

const char* const kDevTreeMarker = "cmake/OrvoTargets.cmake";

const TOrvoModuleDef& ModuleTable(TOrvoModuleId id)
{
    // An id outside the table makes at() throw std::out_of_range instead of reading past the end.
    return kModules.at(size_t(id));
}

TOrvoModuleDef ModuleDefOf(TOrvoModuleId id)
{
    return ModuleTable(id);
}

bool FindModuleByName(const std::string& name, TOrvoModuleId& id)
{
    for (int32_t i = 0; i < kModuleCount; ++i)
    {
        if (name == kModules[size_t(i)].Name || name == kModules[size_t(i)].FormerName)
        {
            id = TOrvoModuleId(i);
            return true;
        }
    }
    // The id is overwritten on failure as well, so callers must test the result before they use
    // it.
    id = TOrvoModuleId::omOrvoCapture;
    return false;
}

bool MigrateModuleNames(std::vector<std::string>* list, std::string& name)
{
    bool changed = false;
    TOrvoModuleId id;
    if (!name.empty() && FindModuleByName(name, id) && name != ModuleTable(id).Name)
    {
        name = ModuleTable(id).Name;
        changed = true;
    }
    if (!list)
        return changed;
    // The walk runs backwards because the body both appends and erases. Appended lines land behind
    // the index, and erasing line i moves only lines already handled. With three lines and i = 1,
    // the push makes four, the erase leaves three, and the walk goes on at 0.
    for (int32_t i = int32_t(list->size()) - 1; i >= 0; --i)
    {
        const std::string line = (*list)[size_t(i)];
        const std::string lineName = NameOfLine(line);
        if (lineName.empty() || !FindModuleByName(lineName, id) || lineName == ModuleTable(id).Name)
            continue;
        const std::string& current = ModuleTable(id).Name;
        // An entry under the current name wins. "Bellmora=/a" becomes "OrvoIF=/a", but if
        // "OrvoIF=/b" is already listed the old line is just dropped. Of two lines with the same
        // former name, the one further down is kept, since it is reached first.
        if (IndexOfName(*list, current) < 0)
        {
            // Splitting at the first "=" keeps any later "=" inside the value; a bare name gets an
            // empty value.
            const auto eq = line.find('=');
            list->push_back(current + "=" + (eq == std::string::npos ? std::string() : line.substr(eq + 1)));
        }
        list->erase(list->begin() + i);
        changed = true;
    }
    return changed;
}

std::string RoleText(TOrvoModuleRole role)
{
    return role == TOrvoModuleRole::orCapture ? "capture" : "analysis";
}

std::string FoundByText(TOrvoFoundBy foundBy)
{
    switch (foundBy)
    {
    case TOrvoFoundBy::ofSettings:
        return "settings";
    case TOrvoFoundBy::ofBundled:
        return "bundled";
    case TOrvoFoundBy::ofInstalled:
        return "installed";
    case TOrvoFoundBy::ofDevelopment:
        return "development";
    case TOrvoFoundBy::ofPath:
        return "PATH";
    default:
        return "-";
    }
}

std::string ExeFileName(const TOrvoModuleDef& def)
{
    if (framework::IsWindows())
        return def.ExeBase + framework::ExeExtension();
    if (framework::IsMacOS())
        return def.ExeBase;
    return def.ExeLinux;
}

std::string FindDevRoot(const std::string& folder)
{
    if (folder.empty())
        return {};
    std::string d = platform::ExcludeTrailingPathDelimiter(platform::ExpandFileName(folder));
    // Six rounds cover the folder and five ancestors. From /a/b/c/d/e/f/g the last folder tested
    // is /a/b, so a marker in /a is not found.
    for (int i = 0; i < 6; ++i)
    {
        const std::string root = platform::IncludeTrailingPathDelimiter(d);
        if (platform::FileExists(root + kDevTreeMarker))
            return root;
        const std::string parent = ParentFolder(d);
        // At the file system's root there is no higher folder, and going on would only test the
        // same one again.
        if (parent.empty() || parent == d)
            break;
        d = parent;
    }
    return {};
}

std::string FindOnPath(const std::string& fileName)
{
    if (fileName.empty())
        return {};
    if (fileName.find('/') != std::string::npos)
        return platform::FileExists(fileName) ? fileName : std::string();
    const auto path = platform::GetEnv("PATH");
    if (!path)
        return {};
    size_t begin = 0;
    // After the last entry, end equals the size and begin becomes size + 1, which ends the loop.
    while (begin <= path->size())
    {
        size_t end = path->find(':', begin);
        if (end == std::string::npos)
            end = path->size();
        std::string folder = path->substr(begin, end - begin);
        // Quotes around an entry are not part of the folder name and would make the file test
        // fail.
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
            folder = folder.substr(1, folder.size() - 2);
        if (!folder.empty())
        {
            const std::string candidate = platform::IncludeTrailingPathDelimiter(folder) + fileName;
            if (platform::FileExists(candidate))
                return candidate;
        }
        begin = end + 1;
    }
    return {};
}

// Inside the macOS sandbox, installation folders and PATH are both left out, so the search keeps
// to the settings path, the bundled places and a DevRoot set by the caller.
TOrvoModuleLocator::TOrvoModuleLocator()
    : ProgramDir(RunningProgramFolder()), SearchInstalled(!framework::InMacSandbox()),
      UsePath(!framework::InMacSandbox())
{
}

// Only builds the list and tests no executable. The order is the priority, since Locate stops at
// the first entry that passes: bundled, installed, then development.
void TOrvoModuleLocator::Candidates(TOrvoModuleId id, std::vector<std::pair<std::string, TOrvoFoundBy>>& list) const
{
    const TOrvoModuleDef& def = ModuleTable(id);
    const std::string p = platform::IncludeTrailingPathDelimiter(ProgramDir);
    const std::string x = ExeFileName(def);
    // The helper bundle sits beside the program's own folder: from X.app/Contents/MacOS/ this
    // gives X.app/Contents/Helpers/.
    if (framework::IsMacOS())
        list.emplace_back(platform::ExpandFileName(p + "../Helpers/" + def.ExeBase + ".app"), TOrvoFoundBy::ofBundled);
    list.emplace_back(p + x, TOrvoFoundBy::ofBundled);
    list.emplace_back(p + "modules/" + def.Name + "/" + x, TOrvoFoundBy::ofBundled);
    if (SearchInstalled)
    {
        // InstallRoot takes effect in the Linux branch only. For OrvoIF and the default root the
        // entries are /opt/orvoif/OrvoIF and /usr/bin/orvoif.
        const std::string root = platform::IncludeTrailingPathDelimiter(InstallRoot.empty() ? "/" : InstallRoot);
        if (framework::IsWindows())
        {
            const auto programFiles = platform::GetEnv("ProgramFiles");
            if (programFiles && !programFiles->empty())
                list.emplace_back(platform::IncludeTrailingPathDelimiter(*programFiles) + def.Name + "/" + x,
                                  TOrvoFoundBy::ofInstalled);
        }
        else if (framework::IsMacOS())
            list.emplace_back("/Applications/" + def.ExeBase + ".app", TOrvoFoundBy::ofInstalled);
        else
        {
            list.emplace_back(root + "opt/" + def.PackageName + "/" + x, TOrvoFoundBy::ofInstalled);
            list.emplace_back(root + "usr/bin/" + def.PackageName, TOrvoFoundBy::ofInstalled);
        }
    }
    // A DevRoot set by the caller is used as it stands; the marker file is looked for only when it
    // is empty.
    std::string r = DevRoot;
    if (r.empty() && !framework::InMacSandbox())
        r = FindDevRoot(p);
    if (r.empty())
        return;
    r = platform::IncludeTrailingPathDelimiter(r);
    if (framework::IsWindows())
        list.emplace_back(r + "bin/" + x, TOrvoFoundBy::ofDevelopment);
    else if (!framework::IsMacOS())
        list.emplace_back(r + "OrvoAnalyser_Linux/" + def.Name + "/build/" + framework::CpuArchName() + "-gtk2/" + x,
                          TOrvoFoundBy::ofDevelopment);
}

void TOrvoModuleLocator::Locate(TOrvoModuleInfo& info, TOrvoModuleId id, const std::string& settingsPath) const
{
    info = TOrvoModuleInfo{};
    info.Def = ModuleTable(id);
    // A bad settings path does not end the search. Its error text stays even when the module is
    // found elsewhere, so callers must judge success by ExePath, not by an empty Error.
    if (!settingsPath.empty())
    {
        if (PassesExecutableTest(settingsPath))
        {
            info.ExePath = settingsPath;
            info.FoundBy = TOrvoFoundBy::ofSettings;
        }
        else
            info.Error = "path from the settings not found: " + settingsPath;
    }
    if (info.ExePath.empty())
    {
        std::vector<std::pair<std::string, TOrvoFoundBy>> candidates;
        Candidates(id, candidates);
        for (const auto& [path, foundBy] : candidates)
        {
            if (PassesExecutableTest(path))
            {
                info.ExePath = path;
                info.FoundBy = foundBy;
                break;
            }
        }
    }
    // The executable's own name is tried first, then, except on Windows, the package name, which
    // can differ in case: OrvoIF, then orvoif.
    if (info.ExePath.empty() && UsePath)
    {
        info.ExePath = FindOnPath(ExeFileName(info.Def));
        if (info.ExePath.empty() && !framework::IsWindows())
            info.ExePath = FindOnPath(info.Def.PackageName);
        if (!info.ExePath.empty())
            info.FoundBy = TOrvoFoundBy::ofPath;
    }
    if (!info.ExePath.empty())
        info.Version = CachedFileVersionOf(framework::ExecutablePath(info.ExePath));
    else if (info.Error.empty())
        info.Error = !framework::IsWindows() && info.Def.NotPorted
                         ? "not available on this system yet (port in stage E9)"
                         : "not found";
}

std::string FindSkySimExe(const std::string& folder)
{
    const std::string f = platform::IncludeTrailingPathDelimiter(folder.empty() ? RunningProgramFolder() : folder);
    const std::string n = "OrvoSkySim" + framework::ExeExtension();
    std::vector<std::string> candidates;
    if (framework::IsMacOS())
    {
        candidates.push_back(platform::ExpandFileName(f + "../Helpers/OrvoSkySim.app"));
        candidates.push_back(platform::ExpandFileName(f + "../../../OrvoSkySim.app"));
    }
    candidates.push_back(f + n);
    const std::string r = FindDevRoot(f);
    if (!r.empty())
    {
        candidates.push_back(r + "bin/" + n);
        if (!framework::IsWindows() && !framework::IsMacOS())
            candidates.push_back(r + "OrvoAnalyser_Linux/OrvoSkySim/build/" + framework::CpuArchName() + "-gtk2/" + n);
    }
    // Candidates are only tested for existence here, and the first one wins, so a copy beside the
    // program hides a development build.
    for (const auto& c : candidates)
        if (platform::QueryFileInfo(c).exists)
            return c;
    return {};
}

bool StartSkySim(const std::vector<std::string>& args, std::string& error)
{
    return StartSkySimFrom("", args, error);
}

bool StartSkySimFrom(const std::string& folder, const std::vector<std::string>& args, std::string& error)
{
    error.clear();
    auto& processes = SkySimProcesses();
    // Ended simulators leave the list here, at the next start, and not when they end. Until then
    // SkySimProcessCount and SkySimProcessIds still include them. Going backwards keeps the
    // remaining indices valid while erasing.
    for (auto i = processes.size(); i-- > 0;)
        if (!processes[i]->Running())
            processes.erase(processes.begin() + std::ptrdiff_t(i));
    const std::string exe = FindSkySimExe(folder);
    if (exe.empty())
    {
        error = "OrvoSkySim not found beside " +
                (folder.empty() ? platform::ExpandFileName(platform::ExecutablePath()) : folder);
        return false;
    }
    auto process = std::make_unique<TOrvoProcess>();
    // The object joins the list only after a successful start. On failure its error text is copied
    // out before the object is destroyed on return.
    if (!process->Start(exe, args, ""))
    {
        error = process->ErrorText();
        return false;
    }
    processes.push_back(std::move(process));
    return true;
}

int32_t SkySimProcessCount()
{
    return int32_t(SkySimProcesses().size());
}

std::vector<int32_t> SkySimProcessIds()
{
    std::vector<int32_t> ids;
    for (const auto& p : SkySimProcesses())
        ids.push_back(p->Pid());
    return ids;
}

} // namespace suite
