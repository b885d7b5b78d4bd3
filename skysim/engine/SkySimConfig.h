#pragma once
// All settings of the sky simulator in one record, TSkySimConfig: its INI file in the suite's
// configuration folder ("OrvoSkySim.cfg") with defaults and load clamps, the command-line
// switches that change settings for one run, the merge that keeps those run-only values out of
// the saved file, the copy of the settings into the shared simulation state, and the lookups the
// window shows beside the settings (catalogue paths and descriptions, the solver's database, the
// camera program's focal length, optical figures, sensor presets).
//
// Numbers in the file are written in the general format with a point and read with a point only
// (a comma gives the default); command-line numbers also accept a comma. Everything here is
// called from the window's thread; ApplySkySimConfig writes the state's atomics and its
// lock-guarded strings.

#include "skysim/engine/uSimDevices.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace skysim
{

struct TSkySimConfig
{
    int32_t Port = 32245;
    int32_t IdleMinutes = 30;
    bool Color = false;
    int32_t Width = 1936;
    int32_t Height = 1096;
    double PixelUm = 2.9;
    int32_t MountKind = 0;
    std::string MountAddress;
    std::string MountDevice;
    bool MountConnectAtStart = false;
    int32_t FocuserKind = 0;
    std::string FocuserAddress;
    std::string FocuserDevice;
    bool FocuserConnectAtStart = false;
    int32_t FocuserSharpPos = -1;
    double FocuserStepsPerPx = 0;
    int32_t WheelKind = 0;
    std::string WheelAddress;
    std::string WheelDevice;
    bool WheelConnectAtStart = false;
    double FocalMm = 575;
    double ApertureMm = 0;
    double PADeg = 0;
    double MagLimit = 18.0;
    std::string AstapPath;
    double Sqm = 20.5;
    double Extinction = 0.2;
    double Seeing = 2.5;
    bool RealSunMoon = false;
    bool Dso = true;
    bool Bodies = true;
    double SatRate = 0.5;
    double Vignette = 0.12;
    int32_t Dust = 2;
    double PEArcsec = 0;
    double PEPeriodS = 480;
    double PolarAltArcmin = 0;
    double PolarAzArcmin = 0;
    std::string PtcFile;
    double Hot = 0.0002;
    double Cosmic = 0.02;
    double AmpGlow = 0;
    int32_t Bits = 16;
    std::string DsoPath;
    int32_t StarCatalog = 0;
    std::string StellariumPath;
    std::string OwnCatalog;
    std::string CdcPath;
    std::string CatalogFolder;
    bool Preview = true;
    double PreviewExpS = 1.0;
    bool Crosshair = true;
};

TSkySimConfig DefaultSkySimConfig();
// ProgramConfigFile("OrvoSkySim"): the configuration folder (created) + "OrvoSkySim.cfg".
std::string SkySimConfigFile();
// The defaults, then every key of the file with its default as fallback, clamped.
TSkySimConfig LoadSkySimConfig(const std::string& fileName);
// Keeps unknown sections and keys; a new file gets the sections and keys in their fixed order.
// Written through the durable writer; throws platform::EInOutError when that fails.
void SaveSkySimConfig(const TSkySimConfig& config, const std::string& fileName);
// Applies the switches of one run (arguments without the program name).
void ApplyCommandLine(TSkySimConfig& config, const std::vector<std::string>& args);
// The record to save: the edited one, with each run-only field that still holds its started-with
// value taken from the file.
TSkySimConfig MergeSkySimConfig(const TSkySimConfig& edited, const TSkySimConfig& startedWith,
                                const TSkySimConfig& fromFile);
// Copies the settings into the shared state (clamped again) and the deep-sky catalogue path.
void ApplySkySimConfig(const TSkySimConfig& config, TSimSkyState& state = SimSky());

std::string StarCatalogPath(const TSkySimConfig& config);
std::string FindDsoCatalogInTree(const std::string& folder);
std::string DsoCatalogPath(const TSkySimConfig& config);
std::string DsoCatalogDescription(const TSkySimConfig& config);
std::string StarSourceDescription(const TSkySimConfig& config);
// The camera program's settings file ("OrvoCapture.cfg" in the configuration folder).
std::string CaptureSettingsFile();
std::string FindAstapDatabaseFolder(const std::string& cameraSettingsFile = CaptureSettingsFile());
// `pause` waits between the read attempts (50 ms); tests pass one that only counts.
int32_t CaptureFocalLength(const std::string& cameraSettingsFile = CaptureSettingsFile(),
                           const std::function<void(int32_t ms)>& pause = {});

struct TOpticsFigures
{
    double ScaleArcsec = 0; // per pixel
    double FieldWArcmin = 0;
    double FieldHArcmin = 0;
    double ApertureMm = 0;
    double FocalRatio = 0;
    double ResolutionArcsec = 0;
};
TOpticsFigures OpticsFigures(const TSkySimConfig& config);

struct TSensorPreset
{
    const char* Name;
    int32_t Width;
    int32_t Height;
    double PixelUm;
};
extern const std::array<TSensorPreset, 12> SensorPresets;
// The list item to select: 0 (no preset), else the last matching preset row + 1.
int32_t SelectSensorPreset(int32_t width, int32_t height, double pixelUm);

} // namespace skysim
