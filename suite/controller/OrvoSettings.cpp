/*
 * Keeps the controller's settings in an object and moves them to and from an ini file. Load sets
 * the defaults first, overlays what the file holds, bounds the numeric choices and hands the
 * colour options to the image loader. Save goes the other way: it builds a complete ini text from
 * the fields and replaces the file with it. Section and key names are written out separately in
 * Load and Save, so both have to change together, along with the defaults in SetDefaults.
 */
#include "suite/controller/OrvoSettings.h"

#include "framework/image/OrvoImageLoad.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <exception>
#include <sys/stat.h>

namespace suite
{

namespace
{

using framework::TOrvoBayerMode;
using framework::TOrvoDebayerMethod;

// Anything at the name counts as present: a folder or an unreadable file in the settings file's
// place is a file that cannot be read, not a missing one.
bool PathPresent(const std::string& name)
{
    // stat follows links and does not open the file, so a file without read permission still
    // counts as present, while a link that leads nowhere counts as missing.
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0;
}

// A value outside the range is replaced, not clamped: 700 for a range of 1..600 with fallback 10
// gives 10, not 600. Both ends of the range are allowed values.
int32_t InRangeOr(int32_t value, int32_t low, int32_t high, int32_t fallback)
{
    return value < low || value > high ? fallback : value;
}

} // namespace

std::string DefaultDataDir()
{
    return platform::IncludeTrailingPathDelimiter(framework::SuiteDocumentsDir());
}

std::string NormalizeFolder(const std::string& folder)
{
    // Trimming comes before the test so that a text of blanks counts as empty. The empty result is
    // a signal to the caller: Load then takes the default data folder.
    const std::string trimmed = platform::Trim(folder);
    if (trimmed.empty())
        return {};
    return platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(trimmed));
}

TOrvoSettings::TOrvoSettings(std::string fileName) : FileName(std::move(fileName))
{
    // Construction does not touch the file; the object holds usable defaults until Load is called.
    SetDefaults();
}

// These values appear again as the fallbacks in Load, so a changed default has to be changed in
// both places. Otherwise a missing file and a missing key would give different settings.
void TOrvoSettings::SetDefaults()
{
    DataDir = DefaultDataDir();
    LastImageDir.clear();
    LastJob.clear();
    Modules.clear();
    Window = TOrvoWindowPos{};
    LastProfile.clear();
    LastModule.clear();
    LastPreset.clear();
    LastBatch = false;
    CaptureDir.clear();
    CaptureArgs.clear();
    CaptureWatch = false;
    CloseTimeoutSec = 10;
    CloseModulesOnExit = true;
    Advanced = true;
    Channel = 5;
    Stretch = 0;
    HotPixels = false;
    Linked = true;
    CheckAtStart = false;
    BatchTimeoutMin = 60;
    BayerMode = TOrvoBayerMode::obmAuto;
    DebayerMethod = TOrvoDebayerMethod::odmBilinear;
}

bool TOrvoSettings::Load()
{
    LoadNote.clear();
    // Set before the first return, so that every early way out leaves a full set of defaults and
    // nothing from a previous Load.
    SetDefaults();
    if (!PathPresent(FileName))
    {
        LoadNote = "settings file not found, defaults used";
        return false;
    }
    try
    {
        const platform::TMemIniFile ini(FileName);
        // A missing version reads as 0 and is refused, while 1 and higher numbers are accepted. No
        // field has been assigned yet, so the defaults from above still stand.
        if (ini.ReadInteger("General", "Version", 0) < 1)
        {
            LoadNote = "settings file without version, defaults used";
            return false;
        }
        // The stored folder may have been edited by hand: blanks are trimmed, a relative path is
        // expanded, and an empty entry falls back to the default folder.
        DataDir = NormalizeFolder(ini.ReadString("Paths", "DataDir", ""));
        if (DataDir.empty())
            DataDir = DefaultDataDir();
        LastImageDir = ini.ReadString("Paths", "LastImageDir", "");
        LastJob = ini.ReadString("Paths", "LastJob", "");
        Modules = ini.ReadSectionValues("Modules");

        // Save writes the width only for a valid placement, so the presence of this key tells
        // whether a placement was stored at all.
        Window.Valid = ini.ValueExists("Window", "Width");
        Window.Left = ini.ReadInteger("Window", "Left", 0);
        Window.Top = ini.ReadInteger("Window", "Top", 0);
        Window.Width = ini.ReadInteger("Window", "Width", 0);
        Window.Height = ini.ReadInteger("Window", "Height", 0);
        Window.Maximized = ini.ReadBool("Window", "Maximized", false);
        Window.ActivePage = ini.ReadInteger("Window", "ActivePage", 0);
        // A placement with too small a side is not used: 640 x 100 fails because 100 is below 150.
        // The active page is independent of this flag and stays as read.
        if (Window.Width < 200 || Window.Height < 150)
            Window.Valid = false;
        if (Window.ActivePage < 0)
            Window.ActivePage = 0;

        LastProfile = ini.ReadString("Last", "Profile", "");
        LastModule = ini.ReadString("Last", "Module", "");
        LastPreset = ini.ReadString("Last", "Preset", "");
        LastBatch = ini.ReadBool("Last", "Batch", false);
        CaptureDir = ini.ReadString("Capture", "Dir", "");
        CaptureArgs = ini.ReadString("Capture", "Args", "");
        CaptureWatch = ini.ReadBool("Capture", "Watch", false);
        CloseModulesOnExit = ini.ReadBool("Process", "CloseModulesOnExit", true);
        Advanced = ini.ReadBool("View", "Advanced", true);
        HotPixels = ini.ReadBool("Viewer", "HotPixels", false);
        Linked = ini.ReadBool("Viewer", "Linked", true);
        CheckAtStart = ini.ReadBool("Update", "CheckAtStart", false);

        // The fallbacks equal the defaults, so a bad number acts like a missing one. For the batch
        // limit 0 lies inside the range and is kept, as it means no limit.
        CloseTimeoutSec = InRangeOr(ini.ReadInteger("Process", "CloseTimeoutSec", 10), 1, 600, 10);
        Channel = InRangeOr(ini.ReadInteger("Viewer", "Channel", 5), 0, 5, 5);
        Stretch = InRangeOr(ini.ReadInteger("Viewer", "Stretch", 0), 0, 1, 0);
        BatchTimeoutMin = InRangeOr(ini.ReadInteger("Process", "BatchTimeoutMin", 60), 0, 1440, 60);

        BayerMode = framework::BayerModeFromName(ini.ReadString("Images", "Bayer", "auto"));
        DebayerMethod = framework::DebayerMethodFromName(ini.ReadString("Images", "Debayer", "bilinear"));
        // The image loader reads its own process-wide options, not this object, so values just
        // read have no effect on loading until they are handed over.
        ApplyImageOptions();
        return true;
    }
    catch (const std::exception& e)
    {
        // The exception may come after some fields were already assigned; resetting again avoids a
        // mixture of file values and defaults.
        SetDefaults();
        LoadNote = std::string("settings file cannot be read (") + e.what() + "), defaults used";
        return false;
    }
}

bool TOrvoSettings::Save(std::string& error)
{
    error.clear();
    try
    {
        // The name is expanded first because a bare file name has no folder part to check or
        // create.
        const std::string folder = platform::ExtractFileDir(platform::ExpandFileName(FileName));
        if (!folder.empty() && !platform::DirectoryExists(folder) && !platform::ForceDirectories(folder))
        {
            error = "cannot create the folder " + folder;
            return false;
        }
        // The text starts empty instead of from the old file, so only what is written below ends
        // up in it. That is how removed module entries disappear, and why a new setting needs its
        // line here.
        platform::TMemIniFile ini;
        // Load refuses a file without this entry.
        ini.WriteInteger("General", "Version", 1);
        ini.WriteString("Paths", "DataDir", DataDir);
        ini.WriteString("Paths", "LastImageDir", LastImageDir);
        ini.WriteString("Paths", "LastJob", LastJob);
        for (const std::string& line : Modules)
        {
            // The split is at the first "=", so a path may contain more of them: "viewer=/opt/a=b"
            // gives the name "viewer" and the value "/opt/a=b".
            const size_t eq = line.find('=');
            // A line without "=" has no name, like one that starts with it.
            if (eq == std::string::npos || eq == 0)
                continue;
            ini.WriteString("Modules", line.substr(0, eq), line.substr(eq + 1));
        }
        // With no valid placement the keys are left out, and the next Load finds no width and
        // marks the placement invalid.
        if (Window.Valid)
        {
            ini.WriteInteger("Window", "Left", Window.Left);
            ini.WriteInteger("Window", "Top", Window.Top);
            ini.WriteInteger("Window", "Width", Window.Width);
            ini.WriteInteger("Window", "Height", Window.Height);
            ini.WriteBool("Window", "Maximized", Window.Maximized);
        }
        ini.WriteInteger("Window", "ActivePage", Window.ActivePage);
        ini.WriteString("Last", "Profile", LastProfile);
        ini.WriteString("Last", "Module", LastModule);
        ini.WriteString("Last", "Preset", LastPreset);
        ini.WriteBool("Last", "Batch", LastBatch);
        ini.WriteString("Capture", "Dir", CaptureDir);
        ini.WriteString("Capture", "Args", CaptureArgs);
        ini.WriteBool("Capture", "Watch", CaptureWatch);
        ini.WriteInteger("Process", "CloseTimeoutSec", CloseTimeoutSec);
        ini.WriteBool("Process", "CloseModulesOnExit", CloseModulesOnExit);
        ini.WriteBool("View", "Advanced", Advanced);
        ini.WriteInteger("Viewer", "Channel", Channel);
        ini.WriteInteger("Viewer", "Stretch", Stretch);
        ini.WriteBool("Viewer", "HotPixels", HotPixels);
        ini.WriteBool("Viewer", "Linked", Linked);
        ini.WriteBool("Update", "CheckAtStart", CheckAtStart);
        ini.WriteInteger("Process", "BatchTimeoutMin", BatchTimeoutMin);
        ini.WriteString("Images", "Bayer", framework::BayerModePattern(BayerMode));
        ini.WriteString("Images", "Debayer", framework::DebayerMethodName(DebayerMethod));
        // The durable writer leaves no cut file on a full disk or a kill, and of two controllers
        // saving at once each one that says "saved" has its content in the file.
        return platform::ReplaceFileContents(FileName, ini.GetText(), &error);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

std::string TOrvoSettings::JobsDir() const
{
    // DataDir is a public field and may have been assigned without its delimiter, so it is added
    // here if needed: "/data" gives "/data/Jobs/". The folder is not created.
    return platform::IncludeTrailingPathDelimiter(DataDir) + "Jobs/";
}

void TOrvoSettings::ApplyImageOptions() const
{
    framework::LoadOptions.BayerMode = BayerMode;
    framework::LoadOptions.DebayerMethod = DebayerMethod;
}

} // namespace suite
