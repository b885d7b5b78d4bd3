// The instruments page without a window: equal choices by protocol, the shown lists from found,
// saved and start-up choices, the keys written only after a change, and a search that found
// 10,000 devices.

#include "capture/app/core/uSettingsChoices.h"

#include "capture/core/uIniFiles.h"

#include <gtest/gtest.h>

namespace capture
{
namespace
{

TEST(DeviceChoices, SameChoiceByProtocol)
{
    struct TCase
    {
        TDevChoice A, B;
        bool Same;
    };
    const TCase cases[] = {
        {AlpacaChoice("Host", 1, 2, "x"), AlpacaChoice("host", 1, 2, "y"), true},
        {AlpacaChoice("host", 1, 2, ""), AlpacaChoice("host", 1, 3, ""), false},
        {AscomChoice("Sim.Camera", "a"), AscomChoice("SIM.camera", "b"), true},
        {IndiChoice("h", 7624, "CCD Simulator"), IndiChoice("H", 7624, "ccd simulator"), false},
        {IndiChoice("h", 7624, "CCD"), IndiChoice("H", 7624, "CCD"), true},
        {AscomChoice("A", ""), AlpacaChoice("A", 1, 0, ""), false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SameDevChoice(c.A, c.B), c.Same) << c.A.Text << " / " << c.B.Text;
    EXPECT_EQ(ProtocolCodeOfIndex(0), 3);
    EXPECT_EQ(ProtocolCodeOfIndex(9), 4);
    EXPECT_EQ(ProtocolListIndex(2), 1);
    EXPECT_EQ(ProtocolListIndex(7), -1);
}

TEST(DeviceChoices, ShownListsAndTheKeysWritten)
{
    TQvMemIniFile ini;
    ini.SetText("[Startup]\nInterface=4\nFocuser=1\n[Connect.Focuser]\nInterface=4\n[INDI]\nHost=obs\n"
                "[INDI.Focuser]\nDevice=Focuser Simulator\n");
    TDeviceChoices d;
    d.Load(ini);
    EXPECT_EQ(d.Protocol, 4);
    EXPECT_EQ(d.Startup[3].Host, "obs");
    d.FoundOf(4, 3) = {IndiChoice("OBS", 7624, "Focuser Simulator"), IndiChoice("obs", 7624, "Other")};
    d.FillShown();
    ASSERT_EQ(d.Shown[3].size(), 2u); // the saved one equals the first found
    EXPECT_EQ(d.StartupComboIndex(3), 1);
    TQvMemIniFile out;
    d.Save(out, {0, 0, 0, 1});
    EXPECT_EQ(out.GetText(), "[Startup]\r\nAutoConnect=0\r\n");
    d.Choose(3, 2);
    d.Save(out, {0, 0, 0, 2});
    EXPECT_EQ(out.ReadString("INDI.Focuser", "Device", ""), "Other");
    EXPECT_EQ(out.ReadInteger("Connect.Focuser", "Interface", 0), 4);
    EXPECT_TRUE(out.ReadBool("Startup", "Focuser", false));
    EXPECT_FALSE(out.ReadBool("Startup", "Camera", true));

    // Ten thousand found devices, every second one twice.
    for (int32_t i = 0; i < 10000; ++i)
        d.FoundOf(4, 0).push_back(IndiChoice("obs", 7624, "Camera " + std::to_string(i / 2)));
    d.FillShown();
    EXPECT_EQ(d.Shown[0].size(), 5000u);
}

} // namespace
} // namespace capture
