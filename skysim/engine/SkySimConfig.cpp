/*
 * Keeps the simulator's settings between runs and hands them to the running simulation. One table
 * ties each INI key to a member of the record, and loading and saving both walk that table.
 * Command-line switches change a record in memory, and the merge later compares against the record
 * the run started with to hold those changes back from the file. Applying copies the record into
 * the shared state and resolves the star and deep-sky catalogue paths on the way. The other
 * functions look up files or work out figures for display and change no settings.
 */
#include "skysim/engine/SkySimConfig.h"

#include "capture/devices/uSimDevices.h"
#include "capture/sky/core/OrvoSkyDso.h"
#include "capture/sky/core/OrvoStarDb.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"
#include "skysim/engine/SkySimCatalogs.h"
#include "skysim/engine/uObjectCatalog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

namespace skysim
{

namespace
{

// The lowest int32_t stands for "no limits", so it cannot serve as a real lower limit, and a key
// that has it ignores hi as well.
constexpr int32_t NoClamp = std::numeric_limits<int32_t>::min();

// One key of the file: how it is read (with its clamp) and written.
struct TKey
{
    // The names point to string literals and the two functions capture the same pointers, so a
    // name built at run time would have to outlive the table.
    const char* Section;
    const char* Key;
    // The two records are the target and the defaults, in that order.
    std::function<void(const platform::TMemIniFile&, TSkySimConfig&, const TSkySimConfig&)> Read;
    std::function<void(platform::TMemIniFile&, const TSkySimConfig&)> Write;
};

// Builds both directions of one integer key around a pointer to member, so a table row names its
// field just once. A value out of range moves to the nearest limit and is not replaced by the
// default: Port=80 in the file loads as 1024, Port=70000 as 65535.
TKey IntKey(const char* s, const char* k, int32_t TSkySimConfig::*f, int32_t lo = NoClamp, int32_t hi = 0)
{
    return {s, k,
            [=](const platform::TMemIniFile& ini, TSkySimConfig& c, const TSkySimConfig& d)
            {
                c.*f = ini.ReadInteger(s, k, d.*f);
                if (lo != NoClamp)
                    c.*f = std::clamp(c.*f, lo, hi);
            },
            [=](platform::TMemIniFile& ini, const TSkySimConfig& c) { ini.WriteInteger(s, k, c.*f); }};
}

TKey BoolKey(const char* s, const char* k, bool TSkySimConfig::*f)
{
    return {s, k,
            [=](const platform::TMemIniFile& ini, TSkySimConfig& c, const TSkySimConfig& d)
            { c.*f = ini.ReadBool(s, k, d.*f); },
            [=](platform::TMemIniFile& ini, const TSkySimConfig& c) { ini.WriteBool(s, k, c.*f); }};
}

// A separate flag switches the clamp on, since 0 is a real lower limit for StepsPerPx. With the
// flag off, as for FocalMm, the number from the file enters the record unchanged.
TKey FloatKey(const char* s, const char* k, double TSkySimConfig::*f, bool clamp = false, double lo = 0, double hi = 0)
{
    return {s, k,
            [=](const platform::TMemIniFile& ini, TSkySimConfig& c, const TSkySimConfig& d)
            {
                // The INI class's reader takes a point only: "2,9" gives the default.
                c.*f = ini.ReadFloat(s, k, d.*f);
                if (clamp)
                    c.*f = std::clamp(c.*f, lo, hi);
            },
            [=](platform::TMemIniFile& ini, const TSkySimConfig& c) { ini.WriteFloat(s, k, c.*f); }};
}

TKey StrKey(const char* s, const char* k, std::string TSkySimConfig::*f)
{
    return {s, k,
            [=](const platform::TMemIniFile& ini, TSkySimConfig& c, const TSkySimConfig& d)
            { c.*f = ini.ReadString(s, k, d.*f); },
            [=](platform::TMemIniFile& ini, const TSkySimConfig& c) { ini.WriteString(s, k, c.*f); }};
}

// The keys in the order of the file.
const std::vector<TKey>& Keys()
{
    using C = TSkySimConfig;
    // Built on the first call and shared after that. A section may come up again further down, as
    // Optics and Sky do. A new setting needs a row here to be loaded and saved, and also a keep
    // line in MergeSkySimConfig if a switch can change it.
    static const std::vector<TKey> keys = {
        IntKey("Server", "Port", &C::Port, 1024, 65535),
        IntKey("Server", "IdleMinutes", &C::IdleMinutes, 0, 1440),
        BoolKey("Camera", "Color", &C::Color),
        IntKey("Camera", "Width", &C::Width, 64, 20000),
        IntKey("Camera", "Height", &C::Height, 64, 20000),
        FloatKey("Camera", "PixelUm", &C::PixelUm, true, 0.5, 30),
        IntKey("Mount", "Kind", &C::MountKind, 0, 3),
        StrKey("Mount", "Address", &C::MountAddress),
        StrKey("Mount", "Device", &C::MountDevice),
        BoolKey("Mount", "ConnectAtStart", &C::MountConnectAtStart),
        IntKey("Focuser", "Kind", &C::FocuserKind, 0, 3),
        StrKey("Focuser", "Address", &C::FocuserAddress),
        StrKey("Focuser", "Device", &C::FocuserDevice),
        BoolKey("Focuser", "ConnectAtStart", &C::FocuserConnectAtStart),
        IntKey("Focuser", "SharpPos", &C::FocuserSharpPos),
        FloatKey("Focuser", "StepsPerPx", &C::FocuserStepsPerPx, true, 0, 100000),
        IntKey("Wheel", "Kind", &C::WheelKind, 0, 3),
        StrKey("Wheel", "Address", &C::WheelAddress),
        StrKey("Wheel", "Device", &C::WheelDevice),
        BoolKey("Wheel", "ConnectAtStart", &C::WheelConnectAtStart),
        FloatKey("Optics", "FocalMm", &C::FocalMm),
        FloatKey("Optics", "ApertureMm", &C::ApertureMm),
        FloatKey("Optics", "PADeg", &C::PADeg),
        FloatKey("Optics", "MagLimit", &C::MagLimit),
        StrKey("Optics", "AstapPath", &C::AstapPath),
        FloatKey("Sky", "Sqm", &C::Sqm),
        FloatKey("Sky", "Extinction", &C::Extinction),
        FloatKey("Sky", "Seeing", &C::Seeing),
        BoolKey("Sky", "RealSunMoon", &C::RealSunMoon),
        BoolKey("Sky", "Dso", &C::Dso),
        BoolKey("Sky", "Bodies", &C::Bodies),
        FloatKey("Sky", "SatRate", &C::SatRate),
        FloatKey("Optics", "Vignette", &C::Vignette),
        IntKey("Optics", "Dust", &C::Dust),
        FloatKey("Mount", "PEArcsec", &C::PEArcsec),
        FloatKey("Mount", "PEPeriodS", &C::PEPeriodS),
        FloatKey("Mount", "PolarAltArcmin", &C::PolarAltArcmin),
        FloatKey("Mount", "PolarAzArcmin", &C::PolarAzArcmin),
        StrKey("Sensor", "PtcFile", &C::PtcFile),
        FloatKey("Sensor", "Hot", &C::Hot),
        FloatKey("Sensor", "Cosmic", &C::Cosmic),
        FloatKey("Sensor", "AmpGlow", &C::AmpGlow),
        IntKey("Sensor", "Bits", &C::Bits, 8, 16),
        StrKey("Sky", "DsoPath", &C::DsoPath),
        IntKey("Sky", "StarCatalog", &C::StarCatalog, 0, 3),
        StrKey("Sky", "StellariumPath", &C::StellariumPath),
        StrKey("Sky", "OwnCatalog", &C::OwnCatalog),
        StrKey("Sky", "CdcPath", &C::CdcPath),
        StrKey("Sky", "CatalogFolder", &C::CatalogFolder),
        BoolKey("View", "Preview", &C::Preview),
        FloatKey("View", "PreviewExpS", &C::PreviewExpS, true, 0.01, 60),
        BoolKey("View", "Crosshair", &C::Crosshair),
    };
    return keys;
}

// An integer of the command line; false (the setting kept) when it is none.
bool ParseSwitchInt(const std::string& text, int32_t& value)
{
    return platform::TryStrToInt(platform::Trim(text), value);
}

// A path that leads to no folder does not end the search: the lookup runs again with an empty
// path. If the setting is empty, the first call was already that lookup, and the guard avoids
// doing it twice. The result can still be empty.
std::string AstapFolderOf(const std::string& astapPath)
{
    std::string folder = capture::FindAstapFolder(astapPath);
    if (folder.empty() && !astapPath.empty())
        folder = capture::FindAstapFolder("");
    return folder;
}

} // namespace

TSkySimConfig DefaultSkySimConfig()
{
    return TSkySimConfig{};
}

std::string SkySimConfigFile()
{
    return framework::ProgramConfigFile("OrvoSkySim");
}

TSkySimConfig LoadSkySimConfig(const std::string& fileName)
{
    // Both records start out equal; config is filled in key by key while defaults stays untouched
    // as the source of the fallbacks.
    const TSkySimConfig defaults;
    TSkySimConfig config;
    if (!platform::FileExists(fileName))
        return config;
    const platform::TMemIniFile ini(fileName);
    for (const TKey& key : Keys())
        key.Read(ini, config, defaults);
    return config;
}

void SaveSkySimConfig(const TSkySimConfig& config, const std::string& fileName)
{
    // Opening the present file first brings its content into memory, which is how entries outside
    // the table survive the save. The writes below change only this copy until UpdateFile.
    platform::TMemIniFile ini(fileName);
    // Not a row of the table, so LoadSkySimConfig does not look at it.
    ini.WriteInteger("General", "Version", 1);
    for (const TKey& key : Keys())
        key.Write(ini, config);
    ini.UpdateFile();
}

// Walks the arguments once and changes just the fields that a switch names; an unknown argument is
// passed over. Integers are clamped to the same limits as in the file, and text that is no integer
// leaves the setting alone: --port 80 gives 1024, --port abc keeps the port.
void ApplyCommandLine(TSkySimConfig& c, const std::vector<std::string>& args)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        // Only this copy is lowered. Values are taken from args itself, so paths keep their letter
        // case.
        const std::string a = platform::LowerCase(args[i]);
        const bool hasValue = i + 1 < args.size();
        // Each call moves i on to the value, so a branch must call this exactly once. The loop
        // then continues behind the value instead of taking it for a switch.
        const auto value = [&]() -> const std::string& { return args[++i]; };
        int32_t n = 0;
        // The switches without a value stand before the hasValue test, so they still work as the
        // last argument.
        if (a == "--color")
            c.Color = true;
        else if (a == "--mono")
            c.Color = false;
        else if (a == "-simskyreal")
            c.RealSunMoon = true;
        else if (!hasValue)
            continue; // a switch that takes a value is ignored at the end
        else if (a == "--port")
        {
            if (ParseSwitchInt(value(), n))
                c.Port = std::clamp(n, 1024, 65535);
        }
        else if (a == "--idle")
        {
            if (ParseSwitchInt(value(), n))
                c.IdleMinutes = std::clamp(n, 0, 1440);
        }
        else if (a == "-simbits")
        {
            if (ParseSwitchInt(value(), n))
                c.Bits = std::clamp(n, 8, 16);
        }
        else if (a == "-simfocal")
            c.FocalMm = capture::ParseSimFloat(value(), c.FocalMm);
        else if (a == "-simmag")
            c.MagLimit = capture::ParseSimFloat(value(), c.MagLimit);
        else if (a == "-simastap")
            c.AstapPath = value();
        else if (a == "-simpe")
            capture::ParseSimFloatPair(value(), c.PEArcsec, c.PEPeriodS);
        else if (a == "-simpolar")
            capture::ParseSimFloatPair(value(), c.PolarAltArcmin, c.PolarAzArcmin);
        else if (a == "-simsensor")
            c.PtcFile = platform::ExpandFileName(value());
        else if (a == "-simcosmic")
            c.Cosmic = capture::ParseSimFloat(value(), c.Cosmic);
        else if (a == "-simhot")
            c.Hot = capture::ParseSimFloat(value(), c.Hot);
        else if (a == "-simglow")
            c.AmpGlow = capture::ParseSimFloat(value(), c.AmpGlow);
        else if (a == "-simsat")
            c.SatRate = capture::ParseSimFloat(value(), c.SatRate);
    }
}

// Decides field by field from three records. Say a switch started the run with port 4000 while the
// file says 32245: an edited port of 4000 counts as untouched and 32245 is saved, but an edited
// 5000 is saved as 5000. Members without a keep line, such as the mount's device or the catalogue
// folder, are saved as edited.
TSkySimConfig MergeSkySimConfig(const TSkySimConfig& edited, const TSkySimConfig& startedWith,
                                const TSkySimConfig& fromFile)
{
    TSkySimConfig out = edited;
    const auto keep = [&](auto TSkySimConfig::*f)
    {
        // The test is exact, for doubles too: a value that comes back different in its last digit
        // counts as edited.
        if (edited.*f == startedWith.*f)
            out.*f = fromFile.*f;
    };
    using C = TSkySimConfig;
    keep(&C::Port);
    keep(&C::IdleMinutes);
    keep(&C::Color);
    keep(&C::Width);
    keep(&C::Height);
    keep(&C::PixelUm);
    keep(&C::FocalMm);
    keep(&C::ApertureMm);
    keep(&C::PADeg);
    keep(&C::MagLimit);
    keep(&C::AstapPath);
    keep(&C::Sqm);
    keep(&C::Extinction);
    keep(&C::Seeing);
    keep(&C::RealSunMoon);
    keep(&C::Dso);
    keep(&C::Bodies);
    keep(&C::SatRate);
    keep(&C::Vignette);
    keep(&C::Dust);
    keep(&C::PEArcsec);
    keep(&C::PEPeriodS);
    keep(&C::PolarAltArcmin);
    keep(&C::PolarAzArcmin);
    keep(&C::PtcFile);
    keep(&C::Hot);
    keep(&C::Cosmic);
    keep(&C::AmpGlow);
    keep(&C::Bits);
    return out;
}

void ApplySkySimConfig(const TSkySimConfig& c, TSimSkyState& s)
{
    s.FocalMm = c.FocalMm;
    s.ApertureMm = c.ApertureMm;
    s.PaDeg = c.PADeg;
    s.MagLimit = c.MagLimit;
    s.Sqm = c.Sqm;
    s.Extinction = c.Extinction;
    s.SeeingArcsec = c.Seeing;
    s.RealSunMoon = c.RealSunMoon;
    s.ShowDso = c.Dso;
    s.ShowBodies = c.Bodies;
    s.SatRate = c.SatRate;
    s.Vignette = c.Vignette;
    s.DustCount = c.Dust;
    s.PeArcsec = c.PEArcsec;
    s.PolarAltArcmin = c.PolarAltArcmin;
    s.PolarAzArcmin = c.PolarAzArcmin;
    s.SetPtcFile(c.PtcFile);
    s.HotFraction = c.Hot;
    s.CosmicRate = c.Cosmic;
    s.AmpGlow = c.AmpGlow;
    // These limits repeat the ones in the key table, because a record can get here without passing
    // through the loader. A changed limit belongs in both places.
    s.SensorWidth = std::clamp(c.Width, 64, 20000);
    s.SensorHeight = std::clamp(c.Height, 64, 20000);
    s.PixelUm = std::clamp(c.PixelUm, 0.5, 30.0);
    s.Bits = std::clamp(c.Bits, 8, 16);
    // The loader sets no limit for this key, so it is here that a period of 0 is raised to 10.
    s.PePeriodS = std::max(c.PEPeriodS, 10.0);
    // This path does not go into s; it is set on the object catalogue, whichever state was passed.
    SetObjectCatalogPath(DsoCatalogPath(c));
    s.SetAstapPath(c.AstapPath);
    s.SetStarSource(c.StarCatalog, StarCatalogPath(c));
}

// The default branch covers the ASTAP source and also a number that matches no known source. The
// path comes back as it was set, without a check that it exists, and may be empty.
std::string StarCatalogPath(const TSkySimConfig& c)
{
    switch (c.StarCatalog)
    {
    case StarSourceStellarium:
        return c.StellariumPath;
    case StarSourceOrvo:
        return c.OwnCatalog;
    case StarSourceCdc:
        return c.CdcPath;
    default:
        return c.AstapPath;
    }
}

// Gathers the folder, its subfolders and their subfolders level by level, then passes the whole
// list to one search. The list is also the work queue: the loop reads at i while new entries are
// added at the end, so nearer folders stand before deeper ones. An empty or missing folder gives
// an empty result.
std::string FindDsoCatalogInTree(const std::string& folder)
{
    // Caps the number of entries, the start folder included, so a huge tree cannot keep the scan
    // running.
    constexpr size_t Limit = 500;
    if (folder.empty() || !platform::DirectoryExists(folder))
        return {};
    struct TEntry
    {
        std::string Path;
        int32_t Depth;
    };
    std::vector<TEntry> list{{platform::ExcludeTrailingPathDelimiter(folder), 0}};
    for (size_t i = 0; i < list.size() && list.size() < Limit; ++i)
    {
        // Folders of depth 0 and 1 are opened, those of depth 2 are just listed. Starting at a,
        // the folder a/b/c is still searched for a catalogue, but a/b/c/d is not.
        if (list[i].Depth > 1)
            continue;
        std::vector<std::string> names;
        // Errors land in ec instead of being thrown, so a folder that cannot be read ends its own
        // listing and the scan goes on with the next one.
        std::error_code ec;
        for (std::filesystem::directory_iterator it(list[i].Path, ec), end; !ec && it != end; it.increment(ec))
        {
            std::error_code typeEc;
            if (it->is_directory(typeEc))
                names.push_back(it->path().filename().string());
        }
        std::sort(names.begin(), names.end()); // the same answer whatever the listing order
        for (const std::string& name : names)
        {
            if (list.size() >= Limit)
                break;
            // The entry is addressed by index each time, because push_back may move the list and
            // would leave a kept reference dangling.
            list.push_back({list[i].Path + "/" + name, list[i].Depth + 1});
        }
    }
    std::vector<std::string> dirs;
    for (const TEntry& e : list)
        dirs.push_back(e.Path);
    return capture::FindDsoCatalogFile(dirs);
}

// A path set by hand comes first, then a catalogue found under the catalogue folder, then
// deep_sky.csv in the ASTAP folder. Once DsoPath is set the later places are not tried: a path
// that is no folder is returned even if no such file exists, and a folder without a catalogue
// gives its own deep_sky.csv.
std::string DsoCatalogPath(const TSkySimConfig& c)
{
    if (!c.DsoPath.empty())
    {
        if (!platform::DirectoryExists(c.DsoPath))
            return c.DsoPath;
        const std::string found = capture::FindDsoCatalogFile({c.DsoPath});
        return found.empty() ? platform::IncludeTrailingPathDelimiter(c.DsoPath) + "deep_sky.csv" : found;
    }
    if (!c.CatalogFolder.empty())
        if (std::string found = FindDsoCatalogInTree(c.CatalogFolder); !found.empty())
            return found;
    const std::string astap = AstapFolderOf(c.AstapPath);
    return astap.empty() ? std::string() : platform::IncludeTrailingPathDelimiter(astap) + "deep_sky.csv";
}

// Loads the whole catalogue to count its objects, so a call costs as much as a real load. An empty
// text means that no file was found or that it did not load.
std::string DsoCatalogDescription(const TSkySimConfig& c)
{
    std::string file = DsoCatalogPath(c);
    // DsoCatalogPath can give the name deep_sky.csv without checking that the file exists, so for
    // this name several folders are searched and a hit replaces it.
    if (file.empty() || platform::SameText(platform::ExtractFileName(file), "deep_sky.csv"))
    {
        const std::string config = framework::ConfigDir();
        const std::string found = capture::FindDsoCatalogFile(
            {config, config + "OpenNGC", file.empty() ? std::string() : platform::ExtractFileDir(file),
             AstapFolderOf(c.AstapPath)});
        if (!found.empty())
            file = found;
    }
    if (file.empty() || !platform::FileExists(file))
        return {};
    capture::TOrvoDsos dsos;
    std::string error;
    if (!capture::LoadDsoCatalog(file, dsos, error))
        return {};
    return platform::Format("%d  %s", {int32_t(dsos.size()), file});
}

std::string StarSourceDescription(const TSkySimConfig& c)
{
    if (c.StarCatalog != StarSourceAstap)
        return DescribeStarSource(c.StarCatalog, StarCatalogPath(c));
    // Shows the folder really found, which can differ from AstapPath when that path leads nowhere.
    const std::string folder = AstapFolderOf(c.AstapPath);
    if (folder.empty())
        return {};
    return platform::UpperCase(capture::FindStarDbPrefix(folder)) + "  " + folder;
}

std::string CaptureSettingsFile()
{
    return framework::ConfigDir() + "OrvoCapture.cfg";
}

// Candidates are tried in the order they are added: the camera program's setting, then the
// programs on the search path. The first folder that holds a star database wins, so an installed
// solver without one is passed over. If none qualifies, the general ASTAP lookup decides.
std::string FindAstapDatabaseFolder(const std::string& cameraSettingsFile)
{
    std::vector<std::string> candidates;
    if (platform::FileExists(cameraSettingsFile))
    {
        const platform::TMemIniFile ini(cameraSettingsFile);
        const std::string astap = ini.ReadString("Solve", "Astap", "");
        // The setting may name a folder or the program file; for a file such as
        // /opt/astap/astap_cli the folder /opt/astap is used.
        if (!astap.empty())
            candidates.push_back(platform::DirectoryExists(astap) ? astap : platform::ExtractFileDir(astap));
    }
    for (const char* program : {"astap_cli", "astap"})
        if (const std::string found = platform::FindOnSearchPath(program); !found.empty())
            candidates.push_back(platform::ExtractFileDir(found));
    for (const std::string& folder : candidates)
        if (!folder.empty() && !capture::FindStarDbPrefix(folder).empty())
            return folder;
    return capture::FindAstapFolder("");
}

// Returns 0 for "not known": no file, no successful read, no such key, or a negative number. The
// first try is immediate, so five failures cost four pauses, 200 ms in all.
int32_t CaptureFocalLength(const std::string& cameraSettingsFile, const std::function<void(int32_t ms)>& pause)
{
    if (!platform::FileExists(cameraSettingsFile))
        return 0;
    std::string text;
    bool read = false;
    // The camera program may be writing the file: a few tries, 50 ms apart.
    for (int attempt = 0; attempt < 5 && !read; ++attempt)
    {
        if (attempt > 0)
        {
            if (pause)
                pause(50);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        read = platform::ReadWholeFile(cameraSettingsFile, text);
    }
    if (!read)
        return 0;
    // Parsing the text already read keeps the file from being opened a second time, when it could
    // be busy again.
    platform::TMemIniFile ini;
    ini.SetText(text);
    return std::max(ini.ReadInteger("View", "FocalLength", 0), 0);
}

// With the default settings (2.9 um, 575 mm, 1936 x 1096) the scale is about 1.04 arcsec per pixel
// and the field about 33.6 x 19.0 arcmin. The max calls keep a focal length or aperture of 0 from
// causing a division by zero.
TOpticsFigures OpticsFigures(const TSkySimConfig& c)
{
    TOpticsFigures f;
    f.ScaleArcsec = 206.264806 * c.PixelUm / std::max(1.0, c.FocalMm);
    f.FieldWArcmin = c.Width * f.ScaleArcsec / 60.0;
    f.FieldHArcmin = c.Height * f.ScaleArcsec / 60.0;
    // An aperture of 0 means "not given", and f/7 is assumed: 575 mm gives about 82 mm and a
    // resolution near 1.41 arcsec.
    f.ApertureMm = c.ApertureMm > 0 ? c.ApertureMm : c.FocalMm / 7.0;
    f.FocalRatio = c.FocalMm / std::max(1.0, f.ApertureMm);
    f.ResolutionArcsec = 116.0 / std::max(1.0, f.ApertureMm);
    return f;
}

// SelectSensorPreset returns positions in this array, so inserting or moving a row changes the
// numbers of the rows after it. The array size is also part of the declaration in the header.
const std::array<TSensorPreset, 12> SensorPresets = {{
    {"IMX462 / IMX290 (1/2.8\")", 1936, 1096, 2.9},
    {"IMX174 (1/1.2\")", 1936, 1216, 5.86},
    {"IMX585 (1/1.2\")", 3856, 2180, 2.9},
    {"IMX678 (1/1.8\")", 3856, 2180, 2.0},
    {"IMX183 (1\")", 5496, 3672, 2.4},
    {"IMX533 (1\", square)", 3008, 3008, 3.76},
    {"IMX294 (4/3\")", 4144, 2822, 4.63},
    {"IMX571 (APS-C)", 6248, 4176, 3.76},
    {"IMX455 (full frame)", 9576, 6388, 3.76},
    {"IMX224 (1/3\")", 1304, 976, 3.75},
    {"Kodak KAF-8300 (4/3\")", 3326, 2504, 5.4},
    {"ICX285 (2/3\")", 1392, 1040, 6.45},
}};

// Width and height must match exactly and the pixel size within 0.005, which absorbs rounding. The
// pixel size is what separates rows of equal dimensions: 3856 x 2180 gives 3 at 2.9 um and 4 at
// 2.0 um.
int32_t SelectSensorPreset(int32_t width, int32_t height, double pixelUm)
{
    int32_t item = 0;
    for (size_t row = 0; row < SensorPresets.size(); ++row)
    {
        const TSensorPreset& p = SensorPresets[row];
        if (p.Width == width && p.Height == height && std::fabs(p.PixelUm - pixelUm) <= 0.005)
            item = int32_t(row) + 1;
    }
    return item;
}

} // namespace skysim
