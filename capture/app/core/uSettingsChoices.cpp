/*
 * Keeps the instruments page's choices as plain data between the settings file and the combo
 * boxes. Load reads the saved and start-up devices, FillShown merges them with the search results
 * of the current protocol into the shown lists, and Save writes the picked entries back. Combo
 * index 0 stands for no device, so entry i of a shown list is combo index i + 1.
 * StartupComboIndex, Choose and Save all read the shown lists, so FillShown has to run before them
 * and again after a change of protocol or search results.
 */
#include "capture/app/core/uSettingsChoices.h"

#include "capture/app/core/uProfiles.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace capture
{

namespace
{

bool SameText(const std::string& a, const std::string& b)
{
    // Only A to Z are folded; other bytes must match exactly. LowerAscii folds the same way, and
    // the two must stay alike or ChoiceKey and SameDevChoice would disagree.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// What SameDevChoice compares, as one text.
std::string ChoiceKey(const TDevChoice& c)
{
    // Built by count, because a string made from the literal "\0" would be empty. The separator
    // keeps the fields apart: without it host "a1" with port 2 and host "a" with port 12 would
    // both contain "a12".
    const std::string sep(1, '\0');
    switch (c.Code)
    {
    case 2:
        return "2" + sep + LowerAscii(c.Host) + sep + std::to_string(c.Port) + sep + std::to_string(c.Device);
    case 3:
        return "3" + sep + LowerAscii(c.ProgID);
    case 4:
        return "4" + sep + LowerAscii(c.Host) + sep + std::to_string(c.Port) + sep + c.IndiDevice;
    default:
        return std::to_string(c.Code);
    }
}

bool ValidCode(int32_t code)
{
    return code == 2 || code == 3 || code == 4;
}

} // namespace

const char* DevSectionSuffix(int32_t kind)
{
    static const char* const k[kDevKinds] = {"", ".Mount", ".Wheel", ".Focuser"};
    // A kind outside 0..3 takes the nearest entry: -1 reads the camera's and 9 the focuser's.
    return k[std::clamp(kind, 0, kDevKinds - 1)];
}

const char* DevStartupKey(int32_t kind)
{
    static const char* const k[kDevKinds] = {"Camera", "Mount", "Wheel", "Focuser"};
    return k[std::clamp(kind, 0, kDevKinds - 1)];
}

const char* DevAscomType(int32_t kind)
{
    static const char* const k[kDevKinds] = {"Camera", "Telescope", "FilterWheel", "Focuser"};
    return k[std::clamp(kind, 0, kDevKinds - 1)];
}

int32_t ProtocolCodeOfIndex(int32_t index)
{
    static const int32_t codes[3] = {3, 2, 4};
    return codes[std::clamp(index, 0, 2)];
}

int32_t ProtocolListIndex(int32_t code)
{
    // Other codes give -1. FoundOf uses the result as an array index, so only 2, 3 or 4 may be
    // passed there.
    return code == 3 ? 0 : code == 2 ? 1 : code == 4 ? 2 : -1;
}

bool SameDevChoice(const TDevChoice& a, const TDevChoice& b)
{
    if (a.Code != b.Code)
        return false;
    switch (a.Code)
    {
    case 2:
        return SameText(a.Host, b.Host) && a.Port == b.Port && a.Device == b.Device;
    case 3:
        return SameText(a.ProgID, b.ProgID);
    case 4:
        return SameText(a.Host, b.Host) && a.Port == b.Port && a.IndiDevice == b.IndiDevice;
    default:
        return true;
    }
}

TDevChoice AscomChoice(const std::string& progId, const std::string& description)
{
    TDevChoice c;
    c.Code = 3;
    c.ProgID = progId;
    c.Text = description.empty() ? progId : description + "   [" + progId + "]";
    return c;
}

TDevChoice AlpacaChoice(const std::string& host, int32_t port, int32_t device, const std::string& name)
{
    TDevChoice c;
    c.Code = 2;
    c.Host = host;
    c.Port = port;
    c.Device = device;
    char where[320];
    std::snprintf(where, sizeof where, "%s:%d  #%d", host.c_str(), port, device);
    c.Text = name.empty() ? std::string(where) : name + "   [" + where + "]";
    return c;
}

TDevChoice IndiChoice(const std::string& host, int32_t port, const std::string& device)
{
    TDevChoice c;
    c.Code = 4;
    c.Host = host;
    c.Port = port;
    c.IndiDevice = device;
    c.Text = device;
    return c;
}

void TDeviceChoices::Load(const platform::TMemIniFile& ini)
{
    // The shared servers are read first because the loop below uses them as defaults for kinds
    // whose own section has no host or port.
    Alpaca = {ini.ReadString("Alpaca", "Host", "127.0.0.1"), ini.ReadInteger("Alpaca", "Port", 11111)};
    Indi = {ini.ReadString("INDI", "Host", "localhost"), ini.ReadInteger("INDI", "Port", 7624)};
    for (int32_t k = 0; k < kDevKinds; ++k)
    {
        const std::string suffix = DevSectionSuffix(k);
        // Without the key the code is 2, so a kind with no settings becomes an Alpaca choice of
        // device 0 on the shared server.
        const int32_t code = ini.ReadInteger("Connect" + suffix, "Interface", 2);
        TDevChoice c;
        if (code == 2)
            c = AlpacaChoice(ini.ReadString("Alpaca" + suffix, "Host", Alpaca.Host),
                             ini.ReadInteger("Alpaca" + suffix, "Port", Alpaca.Port),
                             ini.ReadInteger("Alpaca" + suffix, "Device", 0), "");
        else if (code == 3)
        {
            c = AscomChoice(ini.ReadString("ASCOM" + suffix, "ProgID", ""), "");
            // A choice without a ProgID goes back to code -1, which ValidCode refuses below and
            // FillShown filters out.
            if (c.ProgID.empty())
                c = {};
        }
        else if (code == 4)
        {
            c = IndiChoice(ini.ReadString("INDI" + suffix, "Host", Indi.Host),
                           ini.ReadInteger("INDI" + suffix, "Port", Indi.Port),
                           ini.ReadString("INDI" + suffix, "Device", ""));
            if (c.IndiDevice.empty())
                c = {};
        }
        Saved[size_t(k)] = c;
        // The start-up key holds only a switch; the device comes from the connection sections, so
        // after Load a start-up choice is either the saved one or none.
        Startup[size_t(k)] = ini.ReadBool("Startup", DevStartupKey(k), false) && ValidCode(c.Code) ? c : TDevChoice{};
    }
    Protocol = ini.ReadInteger("Startup", "Interface", -1);
    // A missing or unknown code falls back to the saved camera's interface, then to ASCOM, since
    // FoundOf needs a valid code.
    if (!ValidCode(Protocol))
        Protocol = ValidCode(Saved[0].Code) ? Saved[0].Code : 3;
    AutoConnect = ini.ReadBool("Startup", "AutoConnect", false);
}

void TDeviceChoices::FillShown()
{
    for (int32_t k = 0; k < kDevKinds; ++k)
    {
        TDevChoiceArray& list = Shown[size_t(k)];
        list.clear();
        // Equal choices have equal keys: a search that found thousands stays linear.
        std::unordered_set<std::string> keys;
        const auto add = [&](const TDevChoice& c)
        {
            // insert reports false for a key already in the set, so the first of equal choices
            // stays. Found devices are added first and therefore keep their own text over that of
            // the saved entry.
            if (c.Code == Protocol && keys.insert(ChoiceKey(c)).second)
                list.push_back(c);
        };
        for (const TDevChoice& c : FoundOf(Protocol, k))
            add(c);
        // Added whether or not a search found them, so a stored device stays selectable.
        add(Saved[size_t(k)]);
        add(Startup[size_t(k)]);
    }
}

int32_t TDeviceChoices::StartupComboIndex(int32_t kind) const
{
    const TDevChoice& s = Startup[size_t(kind)];
    if (s.Code < 0)
        return 0;
    const TDevChoiceArray& list = Shown[size_t(kind)];
    for (size_t i = 0; i < list.size(); ++i)
        if (SameDevChoice(list[i], s))
            return int32_t(i) + 1;
    // Also reached when the start-up device belongs to another protocol than the one shown.
    return 0;
}

void TDeviceChoices::Choose(int32_t kind, int32_t index)
{
    Changed = true;
    const TDevChoiceArray& list = Shown[size_t(kind)];
    const int32_t i = index - 1;
    Startup[size_t(kind)] = i >= 0 && i < int32_t(list.size()) ? list[size_t(i)] : TDevChoice{};
}

TDevServer* TDeviceChoices::ServerOf(int32_t code)
{
    return code == 2 ? &Alpaca : code == 4 ? &Indi : nullptr;
}

void TDeviceChoices::Save(platform::TMemIniFile& ini, const std::array<int32_t, kDevKinds>& comboIndex) const
{
    ini.WriteBool("Startup", "AutoConnect", AutoConnect);
    if (!Changed)
        return;
    ini.WriteInteger("Startup", "Interface", Protocol);
    for (int32_t k = 0; k < kDevKinds; ++k)
    {
        const TDevChoiceArray& list = Shown[size_t(k)];
        // The entry is taken by combo index and not from Startup, so the lists must still be those
        // the combo boxes were filled from.
        const int32_t i = comboIndex[size_t(k)] - 1;
        const bool chosen = i >= 0 && i < int32_t(list.size());
        ini.WriteBool("Startup", DevStartupKey(k), chosen);
        // Only the switch is cleared; the kind's connection sections keep their device, which the
        // next Load offers again as saved.
        if (!chosen)
            continue;
        const TDevChoice& c = list[size_t(i)];
        const std::string suffix = DevSectionSuffix(k);
        ini.WriteInteger("Connect" + suffix, "Interface", c.Code);
        if (c.Code == 2)
        {
            ini.WriteString("Alpaca" + suffix, "Host", c.Host);
            ini.WriteInteger("Alpaca" + suffix, "Port", c.Port);
            ini.WriteInteger("Alpaca" + suffix, "Device", c.Device);
        }
        else if (c.Code == 3)
            ini.WriteString("ASCOM" + suffix, "ProgID", c.ProgID);
        else if (c.Code == 4)
        {
            ini.WriteString("INDI" + suffix, "Host", c.Host);
            ini.WriteInteger("INDI" + suffix, "Port", c.Port);
            ini.WriteString("INDI" + suffix, "Device", c.IndiDevice);
        }
    }
}

std::vector<std::string> StartupProfileItems(const platform::TMemIniFile& ini, const std::string& startup,
                                             int32_t& selected)
{
    std::vector<std::string> items{"(none)"};
    selected = 0;
    for (const std::string& name : ProfileNames(ini))
    {
        items.push_back(name);
        if (selected == 0 && !startup.empty() && name == startup)
            selected = int32_t(items.size()) - 1;
    }
    // Without this entry a start-up name that has no profile would show as "(none)". With profiles
    // A and B and start-up C the list is (none), A, B, C and selected is 3.
    if (selected == 0 && !startup.empty())
    {
        items.push_back(startup);
        selected = int32_t(items.size()) - 1;
    }
    return items;
}

} // namespace capture
