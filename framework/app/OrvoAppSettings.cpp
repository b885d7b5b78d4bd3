/*
 * Finds a program's settings file and moves the shared values and the program's own keys between
 * it and memory. Load and Save both resolve the name through FileName, so either may trigger the
 * copy of a legacy file, and both do nothing when the name is empty. Standard exceptions end here,
 * so settings trouble does not reach the caller.
 */
#include "framework/app/OrvoAppSettings.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <exception>

namespace framework
{

std::string ProgramSettingsFileName(const std::string& programName, const std::string& legacyName,
                                    const std::string& legacyDir)
{
    // Declared outside the try: a raise in ProgramConfigFile returns it empty, whereas a raise
    // during the copy still returns the name.
    std::string file;
    try
    {
        file = ProgramConfigFile(programName);
        if (!platform::FileExists(file))
            CopyLegacyFile(file, {legacyDir + programName + ".ini", legacyDir + legacyName});
    }
    catch (const std::exception&)
    {
        // A configuration folder that cannot be made: the program runs on its defaults.
    }
    return file;
}

TAppSettingsFile::TAppSettingsFile(std::string programName, std::string legacyName, std::string legacyDir)
    : programName_(std::move(programName)), legacyName_(std::move(legacyName)), legacyDir_(std::move(legacyDir))
{
}

std::string TAppSettingsFile::FileName() const
{
    // The names are appended directly, so "/opt/old" without its delimiter would give
    // "/opt/oldName.ini".
    const std::string dir = legacyDir_.empty() ? ProgramDir() : platform::IncludeTrailingPathDelimiter(legacyDir_);
    return ProgramSettingsFileName(programName_, legacyName_, dir);
}

void TAppSettingsFile::Load(const TIniHook& readOwn)
{
    const std::string file = FileName();
    if (file.empty() || !platform::FileExists(file))
        return;
    try
    {
        platform::TMemIniFile ini(file);
        LastDir = ini.ReadString("Main", "LastDir", "");
        // Only the first character after trimming counts: " 1" and "10" give true, "0", "true" and
        // an empty value give false.
        Maximized = platform::Trim(ini.ReadString("Window", "Maximized", "0")).rfind('1', 0) == 0;
        if (readOwn)
            readOwn(ini);
    }
    catch (const std::exception&)
    {
        // An unreadable settings file leaves the defaults.
    }
}

void TAppSettingsFile::Save(const TIniHook& writeOwn) const
{
    const std::string file = FileName();
    if (file.empty())
        return;
    try
    {
        platform::TMemIniFile ini(file);
        ini.WriteString("Main", "LastDir", LastDir);
        ini.WriteString("Window", "Maximized", Maximized ? "1" : "0");
        if (writeOwn)
            writeOwn(ini);
        // A raise in writeOwn skips this call.
        ini.UpdateFile();
    }
    catch (const std::exception&)
    {
        // Settings that cannot be written are not worth stopping the close for.
    }
}

} // namespace framework
