#pragma once
// Where the camera program keeps its files, the first-start take-over of former settings and the
// single-instance test. Qt-free; the program's start routine (OrvoCapture.h) runs them in order.
//
// Files in the suite configuration folder (ConfigDir):
//   OrvoCapture.cfg                      the settings file (CaptureSettingsPath)
//   OrvoCapture/instance.pid             the running copy's process id (read by the controller)
//   OrvoCapture/instance.pid.lock        held with an exclusive flock for the copy's whole life

#include <cstdint>
#include <string>

namespace capture
{

inline constexpr const char* kCaptureProgramName = "OrvoCapture";

// ConfigDir + "OrvoCapture.cfg"; every reader and writer asks afresh. The configuration folder is
// created when missing; when that fails the name is still returned (the first write then fails
// with a message naming the folder) and CaptureConfigError says why.
std::string CaptureSettingsPath();
// ConfigDir + "OrvoCapture/", created when missing (also when creating fails: the name).
std::string CaptureDataDir();
// The reason the last CaptureSettingsPath or CaptureDataDir could not create its folder; empty
// when it could.
std::string CaptureConfigError();
std::string CaptureInstanceFile();
std::string CaptureLockFile(const std::string& instanceFile);

// The class library's default per-user configuration file of the program:
// $XDG_CONFIG_HOME/OrvoCapture/OrvoCapture.cfg (~/.config when the variable is unset or relative).
std::string DefaultUserConfigFile();

// First start only (no settings file yet): the class library's default file, else the former
// "Tarvimok" folder, else "Pellodine.cfg". Unreadable files and unwritable targets are skipped.
void MigrateOldSettings();
// Copies the files (not the folders) of the "Tarvimok" folder beside the configuration folder:
// "Tarvimok.cfg" (any letter case) becomes the settings file, the rest goes into the data folder;
// no existing file is overwritten. Nothing when `settingsFile` exists.
void CopyFormerSettingsFolder(const std::string& settingsFile);

// True when the instance file names a live copy of the program other than this process. When
// the executable of the process named cannot be read (another user's process), its command name
// decides; only when neither can be read is it taken for a running copy.
bool CaptureInstanceRunning(const std::string& instanceFile, int32_t& pid);
// The rule behind it: the executable's name without extension when known, else the command name,
// else true (neither readable: taken for a running copy).
bool InstanceNameMatches(const std::string& image, const std::string& comm);
// The command name of a process (/proc/PID/comm without its line end); empty when unreadable.
std::string ProcessCommandName(int32_t pid);

// "OrvoCapture is already running (process %d). ..." for the id.
std::string AlreadyRunningText(int32_t pid);

} // namespace capture
