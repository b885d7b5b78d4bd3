#pragma once
// The program settings dialog's Qt-free half: the record the main window hands in and gets back,
// and the instruments page's state: the saved and start-up device of each kind read from the
// connection sections, the devices a search found, the lists the combo boxes show, and the keys
// written back. Only the start-up switches and the chosen devices' connection sections are
// written, and those only after the page was changed.

#include "platform/classlib/IniFiles.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

struct TProgramSettings
{
    std::string Folder;
    int32_t Format = 0; // 0 frames as FITS, 1 video as SER
    bool CaptureRunning = false;
    std::string AstapPath;
    double FieldDeg = 0; // 0 = from pixel size and focal length
    double RadiusDeg = 30;
};

// One instrument: interface code 2 Alpaca, 3 ASCOM COM, 4 INDI, -1 none.
struct TDevChoice
{
    int32_t Code = -1;
    std::string ProgID;
    std::string Host;
    int32_t Port = 0;
    int32_t Device = 0; // Alpaca device number
    std::string IndiDevice;
    std::string Text;
};
using TDevChoiceArray = std::vector<TDevChoice>;

inline constexpr int32_t kDevKinds = 4; // camera, mount, filter wheel, focuser
const char* DevSectionSuffix(int32_t kind);
const char* DevStartupKey(int32_t kind);
const char* DevAscomType(int32_t kind);
// The protocol list: ASCOM, ASCOM Alpaca, INDI stand for the codes 3, 2, 4.
int32_t ProtocolCodeOfIndex(int32_t index);
int32_t ProtocolListIndex(int32_t code);
bool SameDevChoice(const TDevChoice& a, const TDevChoice& b);

TDevChoice AscomChoice(const std::string& progId, const std::string& description);
TDevChoice AlpacaChoice(const std::string& host, int32_t port, int32_t device, const std::string& name);
TDevChoice IndiChoice(const std::string& host, int32_t port, const std::string& device);

struct TDevServer
{
    std::string Host;
    int32_t Port = 0;
};

struct TDeviceChoices
{
    int32_t Protocol = 3;
    TDevServer Alpaca{"127.0.0.1", 11111};
    TDevServer Indi{"localhost", 7624};
    std::array<TDevChoice, kDevKinds> Saved;
    std::array<TDevChoice, kDevKinds> Startup;
    std::array<std::array<TDevChoiceArray, kDevKinds>, 3> Found; // by protocol list index
    std::array<TDevChoiceArray, kDevKinds> Shown;
    bool AutoConnect = false;
    bool Changed = false;

    void Load(const platform::TMemIniFile& ini);
    // The shown lists from the found, saved and start-up choices of the current protocol.
    void FillShown();
    // The combo index of the kind's start-up choice ("(none)" is 0).
    int32_t StartupComboIndex(int32_t kind) const;
    // The user chose combo entry `index` of a kind.
    void Choose(int32_t kind, int32_t index);
    TDevServer* ServerOf(int32_t code);
    TDevChoiceArray& FoundOf(int32_t code, int32_t kind)
    {
        return Found[size_t(ProtocolListIndex(code))][size_t(kind)];
    }
    // AutoConnect always; the protocol, the start-up switches and the chosen devices' sections
    // only after a change of the page.
    void Save(platform::TMemIniFile& ini, const std::array<int32_t, kDevKinds>& comboIndex) const;
};

// "(none)" and the names after "Profile." of the profile sections, in file order; the start-up
// profile is added when it is missing. `selected` gets its index (0 for none).
std::vector<std::string> StartupProfileItems(const platform::TMemIniFile& ini, const std::string& startup,
                                             int32_t& selected);

} // namespace capture
