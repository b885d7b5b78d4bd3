#pragma once
// The enabled, checked and caption state of every command of the camera program's main menu,
// decided from one record of the program's state; the window copies it onto its menu items (and
// the toolbar's menu-command buttons follow the items). A command the table does not name keeps
// what it has.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace capture
{

struct TMenuProgramState
{
    // The controls some commands follow.
    bool SnapshotEnabled = false, CaptureEnabled = false, StackSaveEnabled = false, StackExportEnabled = false;
    bool LiveEnabled = false, DebayerEnabled = false, DebayerDown = false, MakeDarkEnabled = false,
         MakeFlatEnabled = false, FocusDown = false, RoiDown = false;
    // Devices: a worker exists for the camera; it reports connected (camera ready); its live view.
    bool CameraWorker = false, CameraReady = false, CameraLive = false;
    bool MountDevice = false, WheelDevice = false, FocuserDevice = false; // the panel has a device
    bool MountConnected = false, FocuserConnected = false;
    // Runs.
    bool SequenceRunning = false, CaptureRunning = false, LiveStacking = false, AutofocusActive = false,
         SolveBusy = false;
    // Modes.
    bool Night = false, RedPreview = false, Advanced = false, Annotation = false, HideAll = false, FullScreen = false;
    int32_t ReticleMode = 0;
};

struct TMenuCommandState
{
    std::optional<bool> Enabled;
    std::optional<bool> Checked;
    std::optional<std::string> Caption;
};

// Indexed by menu tag (0..99).
using TMenuStates = std::array<TMenuCommandState, 100>;
TMenuStates MenuCommandStates(const TMenuProgramState& s);

} // namespace capture
