#pragma once
// What every analyser's settings file holds alike: its name (the configuration folder + the
// program's name + ".cfg", first copied from a settings file of an older version when there is
// none yet), the last folder of a file dialog and whether the window was maximized. A program's
// own keys are read and written in the same file by the hooks it passes.

#include "platform/classlib/IniFiles.h"

#include <functional>
#include <string>

namespace framework
{

// The program's settings file: the configuration folder + programName + ".cfg". When it does not
// exist yet, the first existing of legacyDir + programName + ".ini" and legacyDir + legacyName is
// copied to it (legacyDir with a trailing delimiter). Empty when the configuration folder cannot be
// made: the program then runs on its defaults.
std::string ProgramSettingsFileName(const std::string& programName, const std::string& legacyName,
                                    const std::string& legacyDir);

class TAppSettingsFile
{
public:
    using TIniHook = std::function<void(platform::TMemIniFile& ini)>;

    // legacyDir empty: the program's folder.
    TAppSettingsFile(std::string programName, std::string legacyName, std::string legacyDir);

    std::string FileName() const;
    // Reads [Main] LastDir and [Window] Maximized, then the program's keys; an unreadable or
    // missing file leaves the defaults.
    void Load(const TIniHook& readOwn = {});
    // Writes them back, keeping every other key of the file; a file that cannot be written is
    // not worth stopping the program for.
    void Save(const TIniHook& writeOwn = {}) const;

    std::string LastDir;
    bool Maximized = false;

private:
    std::string programName_, legacyName_, legacyDir_;
};

} // namespace framework
