#pragma once
// The controller's own settings: the data folder with the job folders, the last folders and
// selections, the module executables chosen by the user, the window placement, the time limits
// for closing modules and for batch evaluations, the viewer's options, the update check and the
// colour options of single-plane images. They live in the suite settings file OrvoAnalyser.cfg,
// which the analysers read too.
//
// Loading never fails: a missing, version-less or unreadable file gives the defaults and a note
// for the status bar. Saving goes through the durable writer, so the old file stays whole until
// the new one is complete. GUI thread only.

#include "framework/image/OrvoDebayer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace suite
{

struct TOrvoWindowPos
{
    bool Valid = false;
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    bool Maximized = false;
    int32_t ActivePage = 0;
};

class TOrvoSettings
{
public:
    explicit TOrvoSettings(std::string fileName);

    std::string FileName;
    std::string LoadNote;
    std::string DataDir; // always with a trailing delimiter; the jobs are in its "Jobs" folder
    std::string LastImageDir;
    std::string LastJob;
    std::vector<std::string> Modules; // "program name=executable path" lines
    TOrvoWindowPos Window;
    std::string LastProfile;
    std::string LastModule;
    std::string LastPreset;
    bool LastBatch = false;
    std::string CaptureDir;
    std::string CaptureArgs;
    bool CaptureWatch = false;
    int32_t CloseTimeoutSec = 10; // 1..600
    bool CloseModulesOnExit = true;
    bool Advanced = true;
    int32_t Channel = 5; // viewer channel 0..5, 5 = RGB colour
    int32_t Stretch = 0; // 0..1
    bool HotPixels = false;
    bool Linked = true;
    bool CheckAtStart = false;
    int32_t BatchTimeoutMin = 60; // 0 = none, at most 1440
    framework::TOrvoBayerMode BayerMode = framework::TOrvoBayerMode::obmAuto;
    framework::TOrvoDebayerMethod DebayerMethod = framework::TOrvoDebayerMethod::odmBilinear;

    // Every field but FileName and LoadNote to its default; Modules cleared.
    void SetDefaults();
    // True when the file was read; otherwise the defaults and a note in LoadNote.
    bool Load();
    // False with the reason in `error`; the previous file is then untouched.
    bool Save(std::string& error);
    // DataDir + "Jobs/".
    std::string JobsDir() const;
    // BayerMode and DebayerMethod into the image loader's process-wide options.
    void ApplyImageOptions() const;
};

// The default data folder: the user's documents folder + "OrvoAnalyser/".
std::string DefaultDataDir();
// Trimmed; when not empty, expanded to a full path with a trailing delimiter.
std::string NormalizeFolder(const std::string& folder);

} // namespace suite
