#pragma once
// The main window's own keys of OrvoCapture.cfg as one record: every key with its default and
// its clamp, read from and written to an open settings object. The window copies the record into
// its controls after loading and back before saving; a group whose controls are not built leaves
// its keys in the file as they are (other programs and earlier sessions keep their values).
//
// Also here: the toolbar item list's update steps from the stored version to the current one and
// the rule that keeps a window inside a screen's work area. Qt-free, so tests and the fuzz target
// reach them without a window.

#include "platform/classlib/IniFiles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

inline constexpr const char* kDefaultToolbarItems =
    "connectall,|,object,|,live,snapshot,capture,stack,|,zoomfit,zoom100,zoomout,zoomin,zoommenu,|,debayer,reticle,"
    "focus,roi,fullframe,|,m55,m53";
inline constexpr int32_t kToolbarVersion = 6;
inline constexpr const char* kDefaultSubfolderTemplate = "{date}\\{target}";
inline constexpr const char* kDefaultFileTemplate = "{target}_{yymmdd}_{hhmm}";

// Split at every comma and nowhere else (blanks belong to an item); an empty text is no item.
std::vector<std::string> SplitToolbarItems(const std::string& text);
std::string JoinToolbarItems(const std::vector<std::string>& items);
// Brings a stored list of `version` up to the current version (each step runs when the version
// is below its number).
void UpgradeToolbarItems(std::vector<std::string>& items, int32_t version);

struct TWorkArea
{
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};
struct TWindowPlace
{
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};
// Shrinks the window to the work area and moves it inside.
TWindowPlace KeepOnWorkArea(TWindowPlace place, const TWorkArea& area);

// The capture folder's default: the XDG pictures folder followed by "OrvoCapture".
std::string DefaultCaptureFolder();

struct TMainSettings
{
    // [Window]; the placement's defaults are the window's current values.
    TWindowPlace Place;
    bool Maximized = true;
    // [Toolbar]
    std::vector<std::string> ToolbarItems = SplitToolbarItems(kDefaultToolbarItems);
    // [Session]
    bool SessionCamera = false;
    bool SessionMount = false;
    bool SessionWheel = false;
    bool SessionFocuser = false;
    // [View]
    bool NightMode = false;
    bool NightRedPreview = true;
    bool Advanced = true;
    bool Annotate = false;
    int32_t HistChannel = 0;
    bool ColorBalance = false;
    int32_t BalanceMethod = 1;
    bool Debayer = true;
    double ZoomScale = 0;
    int32_t Reticle = 0;
    double ReticleX = 0.5;
    double ReticleY = 0.5;
    double ReticleR = 0.4;
    int32_t FocalLength = 0;
    // [Layout]
    int32_t DevicesTab = 0;
    int32_t HistogramTab = 0; // clamped to the pages by the window
    // [Capture]
    std::string Target;
    int32_t Format = 0;
    int32_t LimitKind = 1;
    double LimitValue = 100;
    std::string Folder = DefaultCaptureFolder();
    std::string SubfolderTemplate = kDefaultSubfolderTemplate;
    std::string FileTemplate = kDefaultFileTemplate;
    double Exposure = 0.1;
    bool ExposureLE = false;
    // [Stack]
    int32_t StackAlign = 1;
    double StackMaxFWHM = 1.5;
    int32_t StackMinStars = 8;
    int32_t StackMaxShift = 0;
    bool StackSigmaClip = true;
    double StackSigmaK = 3;
    bool StackNormalizeBg = true;
    int32_t StackGradient = 0;
    int32_t StackWeighting = 0;
    int32_t StackDrizzle = 0;
    bool StackColor = false;
    double ColorR = 1;
    double ColorB = 1;
    // [Collim]
    bool CollimInvertSign = false;
    // [Planet]
    bool PlanetEnabled = false;
    int32_t PlanetKeepPct = 30;
    bool PlanetAP = false;
    int32_t PlanetAPSize = 32;
    int32_t PlanetLocalPct = 100;
    int32_t Sharpen[3] = {0, 0, 0};
    bool PlanetRGBAlign = false;
    int32_t PlanetHaloPct = 0;
    double ShiftRX = 0;
    double ShiftRY = 0;
    double ShiftBX = 0;
    double ShiftBY = 0;
};

// Every key read with its default and clamp; `current` gives the placement's defaults.
TMainSettings ReadMainSettings(const platform::TMemIniFile& ini, const TWindowPlace& current);

// Which groups a save writes: the placement only in the normal window state, the exposure only
// while camera controls exist, the other groups only while their controls exist.
struct TSettingsScope
{
    bool NormalState = true;
    bool CameraControls = false;
    bool CaptureControls = true;
    bool StackControls = true;
    bool FocalControl = true;
};
// Writes the keys saved before the panels' sections ([Window] .. [View] Debayer, ZoomScale), and
// those after them ([View] reticle and focal length .. [Stack] ColorR, ColorB).
void WriteMainSettingsHead(platform::TMemIniFile& ini, const TMainSettings& s, const TSettingsScope& scope);
void WriteMainSettingsTail(platform::TMemIniFile& ini, const TMainSettings& s, const TSettingsScope& scope);

// [View] GuiScale clamped to 75..200 (default 100).
int32_t ReadGuiScale(const platform::TMemIniFile& ini);
int32_t ClampGuiScale(int32_t percent);
// The "GUI scale…" answer: a whole number from 75 to 200 after trimming; false otherwise.
bool ParseGuiScaleAnswer(const std::string& text, int32_t& percent);
// The translated manual (path without ".pdf" + "-" + language + ".pdf") when the language is
// neither empty nor "en" and that file exists; else `path`.
std::string LocalizedGuidePath(const std::string& path, const std::string& language);

} // namespace capture
