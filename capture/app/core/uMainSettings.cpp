/*
 * Moves the main window's settings between an ini file and a TMainSettings record, and holds their
 * defaults and limits. ReadMainSettings brings numbers into range as it reads and upgrades an
 * older toolbar list or file name template on the way. WriteMainSettingsHead and
 * WriteMainSettingsTail each write part of the keys, and the scope's flags hold back groups such
 * as the window position or the stacking values. The remaining functions stand alone: they fit a
 * window to a work area, pick the default capture folder, check the interface scale and find a
 * translated guide.
 */
#include "capture/app/core/uMainSettings.h"

#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/System.h"

#include <algorithm>
#include <cmath>

namespace capture
{

namespace
{

int32_t ClampInt(int32_t v, int32_t lo, int32_t hi)
{
    return std::clamp(v, lo, hi);
}

// Non-finite numbers (a "nan" that the reader let through) take the default.
double ClampFloat(double v, double lo, double hi, double def)
{
    return std::isfinite(v) ? std::clamp(v, lo, hi) : def;
}

// The default is returned unclamped when the number isn't finite, so callers must pass one that
// lies within lo..hi.
double ReadFloatIn(const platform::TMemIniFile& ini, const char* section, const char* key, double def, double lo,
                   double hi)
{
    return ClampFloat(ini.ReadFloat(section, key, def), lo, hi, def);
}

// A number out of range moves to the nearest limit and not to the default: a KeepPct of 0 is read
// as 1, not as 30.
int32_t ReadIntIn(const platform::TMemIniFile& ini, const char* section, const char* key, int32_t def, int32_t lo,
                  int32_t hi)
{
    return ClampInt(ini.ReadInteger(section, key, def), lo, hi);
}

// Ignores case and returns -1 when nothing matches. UpgradeToolbarItems relies on that value: -1 +
// 1 is 0, so an item meant to follow a missing one goes to the front.
ptrdiff_t IndexOf(const std::vector<std::string>& items, std::string_view item)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (platform::SameText(items[i], item))
            return ptrdiff_t(i);
    return -1;
}

} // namespace

// Empty text gives no items, but an empty piece between commas is kept: "a,,b" gives three items
// and "a," gives two. JoinToolbarItems turns such a list back into the same text.
std::vector<std::string> SplitToolbarItems(const std::string& text)
{
    std::vector<std::string> items;
    if (text.empty())
        return items;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return items;
}

std::string JoinToolbarItems(const std::vector<std::string>& items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (i > 0)
            text += ',';
        text += items[i];
    }
    return text;
}

// Takes a list of any older version through the remaining steps in ascending order. Each step
// builds on the result of the one before, so a new step belongs at the end, together with a higher
// kToolbarVersion.
void UpgradeToolbarItems(std::vector<std::string>& items, int32_t version)
{
    if (version < 2)
        items = SplitToolbarItems(JoinToolbarItems(items) + ",|,m55,m53");
    if (version < 3)
    {
        // Uses "disconnect" as the anchor for the new item, which is why this has to run before
        // the next step removes "disconnect".
        const ptrdiff_t at = IndexOf(items, "disconnect");
        items.insert(items.begin() + (at + 1), "connectall");
    }
    if (version < 4)
    {
        // One pass instead of erasing from the end one by one: the same list, linear in its length.
        items.erase(std::remove_if(items.begin(), items.end(),
                                   [](const std::string& s) {
                                       return platform::SameText(s, "disconnect") ||
                                              platform::SameText(s, "disconnectall");
                                   }),
                    items.end());
        // Both inserts use the same index, so the second pushes the first to the right:
        // "connectall,x" becomes "connectall,object,x" and then "connectall,|,object,x".
        const ptrdiff_t at = IndexOf(items, "connectall") + 1;
        items.insert(items.begin() + at, "object");
        items.insert(items.begin() + at, "|");
    }
    // Moves "stack" to directly after "capture", or adds it there if it was missing; a toolbar
    // without "capture" is left alone.
    if (version < 5 && IndexOf(items, "capture") >= 0)
    {
        if (const ptrdiff_t stack = IndexOf(items, "stack"); stack >= 0)
            items.erase(items.begin() + stack);
        // "capture" is looked up again because the erase may have moved it: in
        // "stack,capture,zoom" it goes from index 1 to 0, and an index taken earlier would put
        // "stack" behind "zoom".
        items.insert(items.begin() + (IndexOf(items, "capture") + 1), "stack");
    }
    // The whole name is compared, so "connectall" stays when "connect" is removed.
    if (version < 6)
        if (const ptrdiff_t connect = IndexOf(items, "connect"); connect >= 0)
            items.erase(items.begin() + connect);
}

// Shrinks the window to the work area first and then moves it inside, because the furthest allowed
// left and top depend on the reduced size.
TWindowPlace KeepOnWorkArea(TWindowPlace p, const TWorkArea& a)
{
    // 64-bit arithmetic: placements of +-10^9 from a damaged file must not overflow.
    const int64_t l = a.Left, t = a.Top, r = a.Right, b = a.Bottom;
    const int64_t width = std::min<int64_t>(p.Width, r - l);
    const int64_t height = std::min<int64_t>(p.Height, b - t);
    // On an area from 0 to 1920, a window 800 wide at 1500 moves to 1120. One that is 2500 wide at
    // 300 is cut to 1920 and moves to 0.
    const int64_t left = std::min(std::max(r - width, l), std::max<int64_t>(p.Left, l));
    const int64_t top = std::min(std::max(b - height, t), std::max<int64_t>(p.Top, t));
    auto narrow = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return {narrow(left), narrow(top), narrow(width), narrow(height)};
}

std::string DefaultCaptureFolder()
{
    std::string pictures;
    // The variable is used only when it holds an absolute path; unset, empty or relative values
    // fall back to Pictures under HOME.
    if (auto dir = platform::GetEnv("XDG_PICTURES_DIR"); dir && !dir->empty() && (*dir)[0] == '/')
        pictures = *dir;
    else
        pictures = platform::IncludeTrailingPathDelimiter(platform::GetEnv("HOME").value_or("")) + "Pictures";
    return platform::IncludeTrailingPathDelimiter(pictures) + "OrvoCapture";
}

// `current` supplies the window position and size for keys that the file doesn't have, so a first
// start keeps the window where it is.
TMainSettings ReadMainSettings(const platform::TMemIniFile& ini, const TWindowPlace& current)
{
    TMainSettings s;
    s.Place.Left = ini.ReadInteger("Window", "Left", current.Left);
    // Without an Items key the record keeps its initial toolbar. The key has to be tested for,
    // since a stored empty list would otherwise look the same as none.
    if (ini.ValueExists("Toolbar", "Items"))
    {
        s.ToolbarItems = SplitToolbarItems(ini.ReadString("Toolbar", "Items", ""));
        // A file with items but no version counts as version 1 and goes through all the upgrade
        // steps.
        UpgradeToolbarItems(s.ToolbarItems, ini.ReadInteger("Toolbar", "Version", 1));
    }
    s.SessionCamera = ini.ReadBool("Session", "Camera", false);
    s.SessionMount = ini.ReadBool("Session", "Mount", false);
    s.SessionWheel = ini.ReadBool("Session", "Wheel", false);
    s.SessionFocuser = ini.ReadBool("Session", "Focuser", false);
    s.NightMode = ini.ReadBool("View", "NightMode", false);
    s.NightRedPreview = ini.ReadBool("View", "NightRedPreview", true);
    s.Advanced = ini.ReadBool("View", "Advanced", true);
    s.Annotate = ini.ReadBool("View", "Annotate", false);
    s.HistChannel = ReadIntIn(ini, "View", "HistChannel", 0, 0, 3);
    s.ColorBalance = ini.ReadBool("View", "ColorBalance", false);
    // ColorAuto serves only as the default for BalanceMethod: when that key is missing, true gives
    // 1 and false gives 0. Once BalanceMethod is stored, ColorAuto has no effect.
    const bool colorAuto = ini.ReadBool("Stack", "ColorAuto", true);
    s.BalanceMethod = ReadIntIn(ini, "View", "BalanceMethod", colorAuto ? 1 : 0, 0, 2);
    // DevicesPage counts from -1, DevicesTab from 0, so a stored page of 2 becomes tab 3 when
    // DevicesTab is missing. The comparison with INT32_MAX keeps the + 1 from overflowing on a
    // damaged value.
    const int32_t devicesPage = ini.ReadInteger("Layout", "DevicesPage", -1);
    s.DevicesTab =
        ClampInt(ini.ReadInteger("Layout", "DevicesTab", devicesPage < INT32_MAX ? devicesPage + 1 : 0), 0, 4);
    // Only negative values are corrected here; the record can hold a tab number above the last
    // tab, so its user has to check the upper end.
    s.HistogramTab = std::max(ini.ReadInteger("Layout", "HistogramTab", 0), 0);
    s.Place.Top = ini.ReadInteger("Window", "Top", current.Top);
    s.Place.Width = ini.ReadInteger("Window", "Width", current.Width);
    s.Place.Height = ini.ReadInteger("Window", "Height", current.Height);
    s.Maximized = ini.ReadBool("Window", "Maximized", true);
    s.Debayer = ini.ReadBool("View", "Debayer", true);
    s.ZoomScale = ini.ReadFloat("View", "ZoomScale", 0);
    // Zero is let through as a value of its own, and a number that isn't finite becomes zero.
    // Anything else is brought into 0.02..32, so 0.001 and negative numbers both become 0.02.
    if (!std::isfinite(s.ZoomScale))
        s.ZoomScale = 0;
    else if (s.ZoomScale != 0)
        s.ZoomScale = std::clamp(s.ZoomScale, 0.02, 32.0);
    s.Reticle = ReadIntIn(ini, "View", "Reticle", 0, 0, 3);
    s.ReticleX = ReadFloatIn(ini, "View", "ReticleX", 0.5, 0, 1);
    s.ReticleY = ReadFloatIn(ini, "View", "ReticleY", 0.5, 0, 1);
    s.ReticleR = ReadFloatIn(ini, "View", "ReticleR", 0.4, 0.01, 3);
    s.FocalLength = ReadIntIn(ini, "View", "FocalLength", 0, 0, 20000);

    s.Target = ini.ReadString("Capture", "Target", "");
    s.Format = ReadIntIn(ini, "Capture", "Format", 0, 0, 1);
    s.LimitKind = ReadIntIn(ini, "Capture", "LimitKind", 1, 0, 2);
    s.LimitValue = ReadFloatIn(ini, "Capture", "LimitValue", 100, 1, 1000000);
    s.Folder = ini.ReadString("Capture", "Folder", DefaultCaptureFolder());
    s.SubfolderTemplate = ini.ReadString("Capture", "SubfolderTemplate", kDefaultSubfolderTemplate);
    s.FileTemplate = ini.ReadString("Capture", "FileTemplate", kDefaultFileTemplate);
    // Only the exact old default is replaced; a template that the user changed is kept. The tail
    // writes NameVersion 2, so someone who later enters "{target}_{time}" on purpose keeps it.
    if (ini.ReadInteger("Capture", "NameVersion", 1) < 2 && s.FileTemplate == "{target}_{time}")
        s.FileTemplate = kDefaultFileTemplate;
    s.Exposure = ini.ReadFloat("Capture", "Exposure", 0.1);
    // The exposure is checked for being finite but not for its range, so a user of the record
    // can't rely on limits here.
    if (!std::isfinite(s.Exposure))
        s.Exposure = 0.1;
    // The default follows from the exposure just read, so this must stay after it: without the
    // key, 2 gives true and 0.1 gives false.
    s.ExposureLE = ini.ReadBool("Capture", "ExposureLE", s.Exposure >= 1);

    s.StackAlign = ReadIntIn(ini, "Stack", "Align", 1, 0, 2);
    s.StackMaxFWHM = ReadFloatIn(ini, "Stack", "MaxFWHM", 1.5, 0, 20);
    s.StackMinStars = ReadIntIn(ini, "Stack", "MinStars", 8, 3, 100);
    s.StackMaxShift = ReadIntIn(ini, "Stack", "MaxShift", 0, 0, 5000);
    s.CollimInvertSign = ini.ReadBool("Collim", "InvertSign", false);
    s.StackSigmaClip = ini.ReadBool("Stack", "SigmaClip", true);
    s.StackSigmaK = ReadFloatIn(ini, "Stack", "SigmaK", 3, 1.5, 10);
    s.StackNormalizeBg = ini.ReadBool("Stack", "NormalizeBg", true);
    s.StackGradient = ReadIntIn(ini, "Stack", "Gradient", 0, 0, 3);
    s.StackWeighting = ReadIntIn(ini, "Stack", "Weighting", 0, 0, 2);
    s.StackDrizzle = ReadIntIn(ini, "Stack", "Drizzle", 0, 0, 1);
    s.StackColor = ini.ReadBool("Stack", "Color", false);

    s.PlanetEnabled = ini.ReadBool("Planet", "Enabled", false);
    s.PlanetKeepPct = ReadIntIn(ini, "Planet", "KeepPct", 30, 1, 100);
    s.PlanetAP = ini.ReadBool("Planet", "AP", false);
    s.PlanetAPSize = ReadIntIn(ini, "Planet", "APSize", 32, 16, 256);
    s.PlanetLocalPct = ReadIntIn(ini, "Planet", "LocalPct", 100, 1, 100);
    // Reads the keys Sharpen0 to Sharpen2; the tail builds the same names in its own loop, and the
    // two must agree.
    for (int i = 0; i < 3; ++i)
        s.Sharpen[i] = ReadIntIn(ini, "Planet", ("Sharpen" + std::to_string(i)).c_str(), 0, 0, 100);
    s.PlanetRGBAlign = ini.ReadBool("Planet", "RGBAlign", false);
    s.PlanetHaloPct = ReadIntIn(ini, "Planet", "HaloPct", 0, 0, 100);
    s.ShiftRX = ReadFloatIn(ini, "Planet", "ShiftRX", 0, -10, 10);
    s.ShiftRY = ReadFloatIn(ini, "Planet", "ShiftRY", 0, -10, 10);
    s.ShiftBX = ReadFloatIn(ini, "Planet", "ShiftBX", 0, -10, 10);
    s.ShiftBY = ReadFloatIn(ini, "Planet", "ShiftBY", 0, -10, 10);
    s.ColorR = ReadFloatIn(ini, "Stack", "ColorR", 1, 0.1, 10);
    s.ColorB = ReadFloatIn(ini, "Stack", "ColorB", 1, 0.1, 10);
    return s;
}

void WriteMainSettingsHead(platform::TMemIniFile& ini, const TMainSettings& s, const TSettingsScope& scope)
{
    ini.WriteBool("Window", "Maximized", s.Maximized);
    ini.WriteString("Toolbar", "Items", JoinToolbarItems(s.ToolbarItems));
    // Stored together with the items: without the number, the next read would take the list for
    // version 1 and insert items such as "connectall" a second time.
    ini.WriteInteger("Toolbar", "Version", kToolbarVersion);
    ini.WriteBool("View", "NightMode", s.NightMode);
    ini.WriteBool("View", "NightRedPreview", s.NightRedPreview);
    ini.WriteBool("View", "Advanced", s.Advanced);
    ini.WriteBool("View", "Annotate", s.Annotate);
    ini.WriteInteger("View", "HistChannel", s.HistChannel);
    ini.WriteBool("View", "ColorBalance", s.ColorBalance);
    ini.WriteInteger("View", "BalanceMethod", s.BalanceMethod);
    ini.WriteInteger("Layout", "DevicesTab", s.DevicesTab);
    ini.WriteInteger("Layout", "HistogramTab", s.HistogramTab);
    // Outside the normal state these four keys aren't touched, so the file keeps the last normal
    // position and size for when the window is restored.
    if (scope.NormalState)
    {
        ini.WriteInteger("Window", "Left", s.Place.Left);
        ini.WriteInteger("Window", "Top", s.Place.Top);
        ini.WriteInteger("Window", "Width", s.Place.Width);
        ini.WriteInteger("Window", "Height", s.Place.Height);
    }
    ini.WriteBool("View", "Debayer", s.Debayer);
    ini.WriteFloat("View", "ZoomScale", s.ZoomScale);
}

// A group whose flag is off is skipped, not cleared: its keys keep what the ini object already
// held, so values from controls that don't exist can't overwrite stored ones.
void WriteMainSettingsTail(platform::TMemIniFile& ini, const TMainSettings& s, const TSettingsScope& scope)
{
    ini.WriteInteger("View", "Reticle", s.Reticle);
    ini.WriteFloat("View", "ReticleX", s.ReticleX);
    ini.WriteFloat("View", "ReticleY", s.ReticleY);
    ini.WriteFloat("View", "ReticleR", s.ReticleR);
    if (scope.FocalControl)
        ini.WriteInteger("View", "FocalLength", s.FocalLength);
    if (scope.CameraControls)
    {
        ini.WriteFloat("Capture", "Exposure", s.Exposure);
        ini.WriteBool("Capture", "ExposureLE", s.ExposureLE);
    }
    if (scope.CaptureControls)
    {
        ini.WriteString("Capture", "Target", s.Target);
        ini.WriteInteger("Capture", "Format", s.Format);
        ini.WriteInteger("Capture", "LimitKind", s.LimitKind);
        ini.WriteFloat("Capture", "LimitValue", s.LimitValue);
        ini.WriteString("Capture", "Folder", s.Folder);
        ini.WriteString("Capture", "SubfolderTemplate", s.SubfolderTemplate);
        ini.WriteString("Capture", "FileTemplate", s.FileTemplate);
        ini.WriteInteger("Capture", "NameVersion", 2);
    }
    // Everything below depends on the stacking controls, including the Collim and Planet keys. A
    // setting that has to be saved without them belongs above this return.
    if (!scope.StackControls)
        return;
    ini.WriteInteger("Stack", "Align", s.StackAlign);
    ini.WriteFloat("Stack", "MaxFWHM", s.StackMaxFWHM);
    ini.WriteInteger("Stack", "MinStars", s.StackMinStars);
    ini.WriteInteger("Stack", "MaxShift", s.StackMaxShift);
    ini.WriteBool("Collim", "InvertSign", s.CollimInvertSign);
    ini.WriteBool("Stack", "SigmaClip", s.StackSigmaClip);
    ini.WriteFloat("Stack", "SigmaK", s.StackSigmaK);
    ini.WriteBool("Stack", "NormalizeBg", s.StackNormalizeBg);
    ini.WriteInteger("Stack", "Gradient", s.StackGradient);
    ini.WriteInteger("Stack", "Weighting", s.StackWeighting);
    ini.WriteInteger("Stack", "Drizzle", s.StackDrizzle);
    ini.WriteBool("Stack", "Color", s.StackColor);
    ini.WriteBool("Planet", "Enabled", s.PlanetEnabled);
    ini.WriteInteger("Planet", "KeepPct", s.PlanetKeepPct);
    ini.WriteBool("Planet", "AP", s.PlanetAP);
    ini.WriteInteger("Planet", "APSize", s.PlanetAPSize);
    ini.WriteInteger("Planet", "LocalPct", s.PlanetLocalPct);
    for (int i = 0; i < 3; ++i)
        ini.WriteInteger("Planet", "Sharpen" + std::to_string(i), s.Sharpen[i]);
    ini.WriteBool("Planet", "RGBAlign", s.PlanetRGBAlign);
    ini.WriteInteger("Planet", "HaloPct", s.PlanetHaloPct);
    ini.WriteFloat("Planet", "ShiftRX", s.ShiftRX);
    ini.WriteFloat("Planet", "ShiftRY", s.ShiftRY);
    ini.WriteFloat("Planet", "ShiftBX", s.ShiftBX);
    ini.WriteFloat("Planet", "ShiftBY", s.ShiftBY);
    ini.WriteFloat("Stack", "ColorR", s.ColorR);
    ini.WriteFloat("Stack", "ColorB", s.ColorB);
}

int32_t ClampGuiScale(int32_t percent)
{
    return std::clamp(percent, 75, 200);
}

int32_t ReadGuiScale(const platform::TMemIniFile& ini)
{
    // A stored value out of range is moved to the nearest limit, so 250 is read as 200 and 10 as
    // 75.
    return ClampGuiScale(ini.ReadInteger("View", "GuiScale", 100));
}

// Accepts 75 to 200 in plain digits with blanks around them. On a refusal percent keeps its value,
// so the caller can go on using the old scale.
bool ParseGuiScaleAnswer(const std::string& text, int32_t& percent)
{
    const std::string t = platform::Trim(text);
    // Three digits are enough for the range and keep v at 999 or less, so the sum below can't
    // overflow. It also means that "0100" is refused.
    if (t.empty() || t.size() > 3)
        return false;
    int32_t v = 0;
    for (char c : t)
    {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    // An answer out of range is refused, not clamped as in ReadGuiScale, so 250 typed here changes
    // nothing.
    if (v < 75 || v > 200)
        return false;
    percent = v;
    return true;
}

std::string LocalizedGuidePath(const std::string& path, const std::string& language)
{
    if (language.empty() || language == "en")
        return path;
    // The language goes between name and extension: "guide.pdf" with "de" becomes "guide-de.pdf".
    // If there is no such file, the path passed in is returned, without a check that it exists.
    const std::string candidate = platform::ChangeFileExt(path, "") + "-" + language + ".pdf";
    return platform::FileExists(candidate) ? candidate : path;
}

} // namespace capture
