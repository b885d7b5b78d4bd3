/*
 * Finds the program's settings and data paths, takes over former settings on a first start and
 * tells whether another copy is running. The paths in the suite's configuration folder come from
 * GuardedConfigPath, which turns a failure into a name plus a stored reason. MigrateOldSettings
 * tries its sources in order and stops once a settings file is there. CaptureInstanceRunning
 * gathers the names of the process found and leaves the verdict to InstanceNameMatches.
 */
#include "capture/app/core/uCaptureStart.h"

#include "framework/runtime/OrvoPlatform.h"
#include "framework/runtime/OrvoProcess.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"

#include <filesystem>
#include <system_error>

namespace capture
{

namespace
{

// Rewritten by each GuardedConfigPath call, also those inside CaptureInstanceFile and the
// migration, so the reason must be read right after the path call it belongs to.
std::string lastConfigError;

// The tested program name stands for the empty one: the settings file keeps its name also when
// the code runs inside a test program or a benchmark.
std::string GuardedConfigPath(bool dataDir)
{
    try
    {
        lastConfigError.clear();
        return dataDir ? framework::ProgramDataDir(kCaptureProgramName)
                       : framework::ProgramConfigFile(kCaptureProgramName);
    }
    catch (const std::exception& e)
    {
        lastConfigError = e.what();
        const std::string dir = framework::ConfigDir();
        return dataDir ? dir + kCaptureProgramName + "/" : dir + kCaptureProgramName + ".cfg";
    }
}

// Copies when the target does not exist; errors are skipped (the start goes on without that file).
void CopyIfMissing(const std::string& source, const std::string& target)
{
    try
    {
        framework::CopyLegacyFile(target, {source});
    }
    catch (const std::exception&)
    {
    }
}

} // namespace

std::string CaptureSettingsPath()
{
    return GuardedConfigPath(false);
}

std::string CaptureDataDir()
{
    return GuardedConfigPath(true);
}

std::string CaptureConfigError()
{
    return lastConfigError;
}

std::string CaptureInstanceFile()
{
    return CaptureDataDir() + "instance.pid";
}

std::string CaptureLockFile(const std::string& instanceFile)
{
    return instanceFile + ".lock";
}

std::string DefaultUserConfigFile()
{
    std::string base;
    if (auto xdg = platform::GetEnv("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/')
        base = *xdg;
    else
        base = platform::IncludeTrailingPathDelimiter(platform::GetEnv("HOME").value_or("")) + ".config";
    return platform::IncludeTrailingPathDelimiter(base) + kCaptureProgramName + "/" + kCaptureProgramName + ".cfg";
}

void MigrateOldSettings()
{
    const std::string target = CaptureSettingsPath();
    if (platform::FileExists(target))
        return;
    // Stays empty when CopyLegacyFile throws, so the older sources are still tried.
    std::string copied;
    try
    {
        copied = framework::CopyLegacyFile(target, {DefaultUserConfigFile()});
    }
    catch (const std::exception&)
    {
    }
    if (!copied.empty())
        return;
    CopyFormerSettingsFolder(target);
    // CopyFormerSettingsFolder returns nothing, so only a new look at the disk tells whether it
    // brought a settings file.
    if (!platform::FileExists(target))
        CopyIfMissing(framework::ConfigSiblingDir("Pellodine") + "Pellodine.cfg", target);
}

void CopyFormerSettingsFolder(const std::string& settingsFile)
{
    if (platform::FileExists(settingsFile))
        return;
    const std::string dataDir = CaptureDataDir();
    const std::string oldDir = framework::ConfigSiblingDir("Tarvimok");
    if (!platform::DirectoryExists(oldDir))
        return;
    std::error_code error;
    // With the error_code forms an unreadable folder ends the loop instead of throwing into the
    // program's start.
    for (std::filesystem::directory_iterator entry(oldDir, error), end; !error && entry != end; entry.increment(error))
    {
        // A separate code keeps a failed type query from ending the loop; such an entry counts as
        // a file and goes to CopyIfMissing, which skips errors.
        std::error_code typeError;
        if (entry->is_directory(typeError))
            continue;
        const std::string name = entry->path().filename().string();
        // For example, tarvimok.CFG becomes the settings file, while notes.txt keeps its name in
        // the data folder.
        const std::string target = platform::SameText(name, "Tarvimok.cfg") ? settingsFile : dataDir + name;
        CopyIfMissing(entry->path().string(), target);
    }
}

std::string ProcessCommandName(int32_t pid)
{
    if (pid <= 0)
        return {};
    std::string content;
    if (!platform::ReadWholeFile("/proc/" + std::to_string(pid) + "/comm", content))
        return {};
    return platform::Trim(content);
}

bool CaptureInstanceRunning(const std::string& instanceFile, int32_t& pid)
{
    if (!framework::OtherInstanceRunning(instanceFile, kCaptureProgramName, pid))
        return false;
    // The system can give a stored id to an unrelated program later, so the name is compared too.
    // The command name is read only when the image path is empty.
    const std::string image = framework::ProcessImagePath(pid);
    return InstanceNameMatches(image, image.empty() ? ProcessCommandName(pid) : std::string());
}

bool InstanceNameMatches(const std::string& image, const std::string& comm)
{
    // A known image decides alone and comm is then ignored. The extension is dropped first, so
    // OrvoCapture.exe matches as well.
    if (!image.empty())
        return platform::SameText(platform::ChangeFileExt(platform::ExtractFileName(image), ""), kCaptureProgramName);
    // Another user's process hides its executable; its command name is still readable. A copy of
    // this program runs as "orvocapture" (the name fits the 15 characters the system keeps).
    if (!comm.empty())
        return platform::SameText(comm, kCaptureProgramName);
    return true;
}

std::string AlreadyRunningText(int32_t pid)
{
    return "OrvoCapture is already running (process " + std::to_string(pid) +
           "). The camera can be used by one OrvoCapture only - use the running one.";
}

} // namespace capture
