// Outside text as OrvoCapture.cfg: loading the main window's keys (the toolbar list's update steps
// and every clamp) never throws or crashes, every value lies in its range, and what a save writes
// loads back to the same record.

#include "capture/app/core/uMainSettings.h"
#include "capture/core/uIniFiles.h"
#include "platform/classlib/Strings.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

void CheckRanges(const capture::TMainSettings& s)
{
    Check(s.HistChannel >= 0 && s.HistChannel <= 3);
    Check(s.BalanceMethod >= 0 && s.BalanceMethod <= 2);
    Check(s.ZoomScale == 0 || (s.ZoomScale >= 0.02 && s.ZoomScale <= 32));
    Check(s.Reticle >= 0 && s.Reticle <= 3);
    Check(s.ReticleX >= 0 && s.ReticleX <= 1 && s.ReticleY >= 0 && s.ReticleY <= 1);
    Check(s.ReticleR >= 0.01 && s.ReticleR <= 3);
    Check(s.FocalLength >= 0 && s.FocalLength <= 20000);
    Check(s.DevicesTab >= 0 && s.DevicesTab <= 4);
    Check(s.Format >= 0 && s.Format <= 1 && s.LimitKind >= 0 && s.LimitKind <= 2);
    Check(s.LimitValue >= 1 && s.LimitValue <= 1000000);
    Check(std::isfinite(s.Exposure));
    Check(s.StackAlign >= 0 && s.StackAlign <= 2 && s.StackGradient >= 0 && s.StackGradient <= 3);
    Check(s.StackMaxFWHM >= 0 && s.StackMaxFWHM <= 20 && s.StackSigmaK >= 1.5 && s.StackSigmaK <= 10);
    Check(s.StackMinStars >= 3 && s.StackMinStars <= 100 && s.StackMaxShift >= 0 && s.StackMaxShift <= 5000);
    Check(s.ColorR >= 0.1 && s.ColorR <= 10 && s.ColorB >= 0.1 && s.ColorB <= 10);
    Check(s.PlanetAPSize >= 16 && s.PlanetAPSize <= 256 && s.PlanetHaloPct >= 0 && s.PlanetHaloPct <= 100);
    for (double shift : {s.ShiftRX, s.ShiftRY, s.ShiftBX, s.ShiftBY})
        Check(shift >= -10 && shift <= 10);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace capture;
    TQvMemIniFile ini;
    ini.SetText(std::string(reinterpret_cast<const char*>(data), size));
    const TMainSettings s = ReadMainSettings(ini, {0, 0, 800, 600});
    CheckRanges(s);
    Check(ReadGuiScale(ini) >= 75 && ReadGuiScale(ini) <= 200);

    TQvMemIniFile saved;
    TSettingsScope all;
    all.CameraControls = true;
    WriteMainSettingsHead(saved, s, all);
    WriteMainSettingsTail(saved, s, all);
    TQvMemIniFile again;
    again.SetText(saved.GetText());
    const TMainSettings t = ReadMainSettings(again, {0, 0, 800, 600});
    CheckRanges(t);
    Check(t.HistChannel == s.HistChannel && t.DevicesTab == s.DevicesTab && t.StackMinStars == s.StackMinStars);
    Check(t.ReticleR == s.ReticleR && t.ZoomScale == s.ZoomScale && t.ColorR == s.ColorR);
    // The saved list is the current version's: loading it runs no step and keeps it.
    // (The file keeps a value trimmed and on one line.)
    const std::string joined = JoinToolbarItems(s.ToolbarItems);
    if (joined.find_first_of("\r\n") == std::string::npos)
        Check(t.ToolbarItems == SplitToolbarItems(platform::Trim(joined)));
    return 0;
}
