// The program settings dialog offscreen: its four pages, the record in and out, the restart
// flag, the capture lock of folder and format, the device lists from the saved connections, the
// searches against the COM stand-in's registry, a fake Alpaca server behind a discovery
// responder (127.0.0.1 only) and indiserver with the four simulators, and the keys it writes.

#include "capture/app/fSettings.h"

#include "capture/app/core/uCaptureStart.h"
#include "capture/devices/tests/AlpacaFakeServer.h"
#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace capture
{
namespace
{

using capture::test::TDiscoveryResponder;
using capture::test::TFakeAlpacaServer;
using capture::test::TFakeAnswer;
using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;
using platform::testing::KeepShot;

// Runs `act` on the settings dialog once it runs modally.
void WhenShown(std::function<void(TfrmSettings*)> act)
{
    // The caller is about to block inside the dialog's modal loop, so the action has to be queued
    // beforehand: call this before RunSettingsDialog. The timer looks at the active modal widget
    // every 5 ms. It has no parent and frees itself at its first hit.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout,
                     [timer, act]
                     {
                         if (auto* d = qobject_cast<TfrmSettings*>(QApplication::activeModalWidget()))
                         {
                             // Stopped before `act` runs: `act` may process events itself, and
                             // another tick would run it a second time on the same dialog. The
                             // timer is inside its own signal here, so it is deleted later and not
                             // at once.
                             timer->stop();
                             timer->deleteLater();
                             // A failed assertion inside `act` must not leave the dialog open.
                             struct TClose
                             {
                                 TfrmSettings* D;
                                 // Runs when the callback ends, also when an ASSERT returned early
                                 // from `act`. A dialog that `act` has already closed is no longer
                                 // visible, so its accepted or cancelled result stands.
                                 ~TClose()
                                 {
                                     if (D->isVisible())
                                         D->reject();
                                 }
                             } close{d};
                             act(d);
                         }
                     });
    timer->start();
}

// The item texts in display order, so one comparison covers the content, the order and the number
// of entries.
std::vector<std::string> Entries(const QComboBox* c)
{
    std::vector<std::string> items;
    for (int i = 0; i < c->count(); ++i)
        items.push_back(c->itemText(i).toStdString());
    return items;
}

// Gives each test its own empty configuration folder. `Config` is initialised from `Dir`, so `Dir`
// must stay declared before it; at the end they are released the other way round.
class SettingsDialog : public ::testing::Test
{
protected:
    // A fixed 96 pixels per inch lets the test compare the dialog's size in plain pixels.
    void SetUp() override { SetScreenPixelsPerInch(96); }
    // AlpacaTargets is static and outlives the dialog. The Alpaca search test stores a lambda
    // there that refers to a local responder, so it must not reach the next test.
    void TearDown() override { TfrmSettings::AlpacaTargets = {}; }
    std::string Cfg() const { return Dir.File("OrvoCapture.cfg"); }
    // Creates the dialog without running it: the test can use its members directly, without
    // WhenShown. The caller owns it, since it has no parent.
    std::unique_ptr<TfrmSettings> Open(const TProgramSettings& s = {})
    {
        return std::unique_ptr<TfrmSettings>(CreateSettingsDialog(nullptr, s));
    }
    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
};

TEST_F(SettingsDialog, PagesAndTheRecordInAndOut)
{
    // Two traps for the profile list: `Gone` is the start-up profile but has no section, and
    // `[profile.b]` has its prefix in lower case. The [Other] section stands for keys the dialog
    // does not know.
    WriteTextFile(Cfg(), "[Other]\r\nKeep=1\r\n[View]\r\nGuiScale=125\r\n[Startup]\r\nProfile=Gone\r\n"
                         "[Profile.A]\r\nTarget=x\r\n[profile.b]\r\nTarget=y\r\n");
    TProgramSettings s;
    s.Folder = "/data/captures";
    s.Format = 1;
    s.AstapPath = "/opt/astap/astap_cli";
    s.FieldDeg = 1.25;
    s.RadiusDeg = 45;
    // Starts as true so that the later EXPECT_FALSE proves the run has set it.
    bool restart = true;
    // Proves that the checks in the callback were reached; a run that returned without opening the
    // dialog would otherwise skip them unnoticed.
    bool checked = false;
    WhenShown(
        [&](TfrmSettings* d)
        {
            checked = true;
            EXPECT_EQ(d->windowTitle().toStdString(), "Program settings");
            EXPECT_EQ(d->size(), QSize(620, 470));
            // An ASSERT, because the loop below indexes four pages. It returns from the callback
            // only, and the guard in WhenShown then closes the dialog.
            ASSERT_EQ(d->pcPages->PageCount(), 4);
            const char* captions[4] = {"General", "Files", "Instruments", "Plate solving (ASTAP)"};
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_EQ(d->pcPages->PageCaption(i).toStdString(), captions[i]);
                d->pcPages->SetActiveIndex(i);
                KeepShot(d, std::string("settings-page-") + std::to_string(i));
            }
            // The second name is split into two literals because a hexadecimal escape takes in
            // every hex digit after it: an `e` directly behind `\x8c` would become part of the
            // escape.
            EXPECT_EQ(Entries(d->cbLanguage), (std::vector<std::string>{"English",
                                                                        "\xc4\x8c"
                                                                        "e\xc5\xa1tina",
                                                                        "Deutsch", "Espa\xc3\xb1ol"}));
            EXPECT_EQ(d->seGuiScale->value(), 125);
            // Profiles come from the section names, with the prefix matched in any case. The saved
            // name without a section is added at the end, so it stays selected as index 3 and is
            // not silently lost.
            EXPECT_EQ(Entries(d->cbProfile), (std::vector<std::string>{"(none)", "A", "b", "Gone"}));
            EXPECT_EQ(d->cbProfile->currentIndex(), 3);
            EXPECT_EQ(d->edFolder->text().toStdString(), "/data/captures");
            EXPECT_EQ(d->cbFormat->currentIndex(), 1);
            EXPECT_TRUE(d->edFolder->isEnabled());
            EXPECT_EQ(d->edAstap->text().toStdString(), "/opt/astap/astap_cli");
            EXPECT_DOUBLE_EQ(d->seFov->value(), 1.25);
            EXPECT_DOUBLE_EQ(d->seRadius->value(), 45);
            // The blanks around both paths are deliberate: the record must come back with the
            // paths trimmed.
            d->edFolder->setText("  /data/new ");
            d->cbFormat->setCurrentIndex(0);
            // Index 1 is `A`, which must replace `Gone` in the file.
            d->cbProfile->setCurrentIndex(1);
            d->edAstap->setText(" /usr/bin/astap_cli ");
            d->seRadius->setValue(60);
            d->btnOK->Click();
        });
    ASSERT_TRUE(RunSettingsDialog(nullptr, s, restart));
    ASSERT_TRUE(checked);
    // Language and scale were left as they were, so the two changed paths, the format, the radius
    // and the profile ask for no restart.
    EXPECT_FALSE(restart);
    EXPECT_EQ(s.Folder, "/data/new");
    EXPECT_EQ(s.Format, 0);
    EXPECT_EQ(s.AstapPath, "/usr/bin/astap_cli");
    EXPECT_DOUBLE_EQ(s.RadiusDeg, 60);
    // Pressing OK without touching the instruments page: Profile and AutoConnect, nothing else.
    const std::string text = ReadTextFile(Cfg());
    EXPECT_NE(text.find("[Startup]\r\nProfile=A\r\nAutoConnect=0\r\n"), std::string::npos) << text;
    // An Interface key would mean that the device choices were saved too. The checks after it show
    // that the untouched scale and the foreign section survive the write.
    EXPECT_EQ(text.find("Interface"), std::string::npos) << text;
    EXPECT_NE(text.find("GuiScale=125"), std::string::npos);
    EXPECT_NE(text.find("[Other]\r\nKeep=1"), std::string::npos);

    // Cancel writes nothing and leaves the record alone.
    WhenShown([](TfrmSettings* d) { d->btnCancel->Click(); });
    TProgramSettings before = s;
    EXPECT_FALSE(RunSettingsDialog(nullptr, s, restart));
    EXPECT_EQ(ReadTextFile(Cfg()), text);
    EXPECT_EQ(s.Folder, before.Folder);
}

TEST_F(SettingsDialog, RestartForLanguageAndScaleAndTheCaptureLock)
{
    // One pass through the dialog: the language index and scale to choose, and whether that must
    // ask for a restart.
    struct TCase
    {
        int32_t Language;
        int32_t Scale;
        bool Restart;
    };
    // LanguageIndex can give a negative value, which would be no valid combo index; 0 takes its
    // place.
    const int32_t current = std::max(LanguageIndex(CurrentLanguage()), 0);
    // Nothing changed, then only the scale, then only the language. The modulo keeps the next
    // language within the four entries and different from the current one: index 3 gives (3 + 1) %
    // 4 = 0.
    for (const TCase& c : {TCase{current, 100, false}, TCase{current, 150, true}, TCase{(current + 1) % 4, 100, true}})
    {
        // Each case starts from an empty file and so from the default scale of 100. A GuiScale=150
        // left by the second case would make the third one a scale change as well.
        WriteTextFile(Cfg(), "");
        TProgramSettings s;
        s.Folder = "/keep";
        s.Format = 1;
        s.CaptureRunning = true;
        WhenShown(
            [&](TfrmSettings* d)
            {
                EXPECT_FALSE(d->edFolder->isEnabled());
                EXPECT_FALSE(d->btnFolder->isEnabled());
                EXPECT_FALSE(d->cbFormat->isEnabled());
                // Setting the text from code works on a disabled field too. The record must still
                // come back with `/keep`, so the lock has to hold when the values are taken over
                // and not only in the controls.
                d->edFolder->setText("/changed");
                d->cbLanguage->setCurrentIndex(c.Language);
                d->seGuiScale->setValue(c.Scale);
                d->btnOK->Click();
            });
        bool restart = false;
        ASSERT_TRUE(RunSettingsDialog(nullptr, s, restart));
        EXPECT_EQ(restart, c.Restart) << c.Language << " " << c.Scale;
        EXPECT_EQ(s.Folder, "/keep");
        EXPECT_EQ(s.Format, 1);
        const std::string text = ReadTextFile(Cfg());
        // Compared both ways: the key is there when the value was changed and absent when it was
        // not. The language check below works alike.
        EXPECT_EQ(text.find("GuiScale") != std::string::npos, c.Scale != 100) << text;
        EXPECT_EQ(text.find("Language=") != std::string::npos, c.Language != current) << text;
    }
}

TEST_F(SettingsDialog, DeviceChoicesFromTheSavedConnections)
{
    // The camera has an empty section of its own and falls back to [Connect] and [Alpaca]. The
    // mount has its own code but an empty ProgID, and the focuser is a complete INDI device
    // without a start-up switch. Codes and combo indices differ: 2 is Alpaca at index 1, 3 is
    // ASCOM at index 0, 4 is INDI at index 2.
    WriteTextFile(Cfg(),
                  "[Connect]\r\nInterface=2\r\n[Alpaca]\r\nHost=10.0.0.5\r\nPort=4567\r\n[Alpaca.Camera]\r\n"
                  "[Startup]\r\nCamera=1\r\nMount=1\r\n[Connect.Mount]\r\nInterface=3\r\n[ASCOM.Mount]\r\n"
                  "ProgID=\r\n[Connect.Focuser]\r\nInterface=4\r\n[INDI.Focuser]\r\nDevice=Focuser Simulator\r\n");
    auto d = Open();
    // The camera's saved code decides the protocol; its server defaults to the [Alpaca] server.
    EXPECT_EQ(d->cbProtocol->currentIndex(), 1);
    // The dialog is not shown in this test, so isVisible would be false for every field. isHidden
    // tells the field's own state.
    EXPECT_FALSE(d->edServer->isHidden());
    EXPECT_EQ(d->edServer->text().toStdString(), "10.0.0.5");
    EXPECT_EQ(d->sePort->value(), 4567);
    // The entry is built from server and device number. No number is saved for the camera, so it
    // shows #0; Camera=1 in [Startup] selects it.
    EXPECT_EQ(Entries(d->cbCamera), (std::vector<std::string>{"(none)", "10.0.0.5:4567  #0"}));
    EXPECT_EQ(d->cbCamera->currentIndex(), 1);
    // A saved ASCOM mount without ProgID counts as none.
    EXPECT_EQ(d->Devices.Saved[1].Code, -1);
    // Index 1 is the mount. [Startup] asks for it with Mount=1, but without a usable connection
    // its code is still -1, the value for none.
    EXPECT_EQ(d->Devices.Startup[1].Code, -1);
    // Switching to INDI and back keeps the typed Alpaca server.
    d->edServer->setText(" typed.host ");
    // The port is typed along with the host, because both must return after the detour over INDI,
    // the host without its blanks.
    d->sePort->setValue(1234);
    d->cbProtocol->setCurrentIndex(2);
    // Nothing is saved for an INDI server, so its defaults appear and not the typed Alpaca values.
    EXPECT_EQ(d->edServer->text().toStdString(), "localhost");
    EXPECT_EQ(d->sePort->value(), 7624);
    EXPECT_EQ(Entries(d->cbFocuser), (std::vector<std::string>{"(none)", "Focuser Simulator"}));
    // The saved focuser is offered but not selected, since [Startup] has no Focuser key.
    EXPECT_EQ(d->cbFocuser->currentIndex(), 0);
    d->cbProtocol->setCurrentIndex(1);
    EXPECT_EQ(d->edServer->text().toStdString(), "typed.host");
    EXPECT_EQ(d->sePort->value(), 1234);
    // The page changed: the protocol, the switches and the chosen devices are written.
    d->cbCamera->setCurrentIndex(0);
    // An empty ini in memory shows exactly which keys are written. Devices left at `(none)` get a
    // 0 in [Startup] and no section of their own, and Interface holds the saved code 2, not the
    // combo index 1.
    platform::TMemIniFile ini;
    d->SaveDeviceChoices(ini);
    EXPECT_EQ(ini.GetText(),
              "[Startup]\r\nAutoConnect=0\r\nInterface=2\r\nCamera=0\r\nMount=0\r\nWheel=0\r\nFocuser=0\r\n");
}

TEST_F(SettingsDialog, FindAscomDriversAndAlpacaDevices)
{
    // The connection sections' default is Alpaca: the start-up interface chooses ASCOM here.
    WriteTextFile(Cfg(), "[Startup]\r\nInterface=3\r\n");
    {
        // This dialog is closed before the driver list below is written. The next one must find
        // the drivers while it is created, without a search.
        auto d = Open();
        EXPECT_EQ(d->cbProtocol->currentIndex(), 0);
        EXPECT_TRUE(d->edServer->isHidden());
        EXPECT_EQ(d->lblFindInfo->text().toStdString(), "(ASCOM Platform is not installed)");
    }
    WriteTextFile(Dir.File("AscomProfile.ini"),
                  "[Camera Drivers]\r\nSim.Camera=Camera simulator\r\n[Focuser Drivers]\r\nSim.Focuser=Focuser "
                  "simulator\r\n[Classes]\r\nASCOM.Utilities.Chooser=chooser.so\r\n");
    auto d = Open();
    // A driver is shown by its description with the ProgID in brackets. No mount driver is
    // registered, so that list keeps only `(none)`.
    EXPECT_EQ(Entries(d->cbCamera), (std::vector<std::string>{"(none)", "Camera simulator   [Sim.Camera]"}));
    EXPECT_EQ(Entries(d->cbFocuser), (std::vector<std::string>{"(none)", "Focuser simulator   [Sim.Focuser]"}));
    EXPECT_EQ(Entries(d->cbMount), std::vector<std::string>{"(none)"});

    TFakeAlpacaServer server;
    server.Set("management", "description", TFakeAnswer::Val({{"ServerName", "Observatory"}}));
    // Four devices, of which three count: the dome has no list in the dialog. The lower-case
    // `telescope` must still reach the mount list, so the type is compared without regard to case.
    server.Set("management", "configureddevices",
               TFakeAnswer::Val(nlohmann::json::array(
                   {{{"DeviceName", "Main mount"}, {"DeviceType", "telescope"}, {"DeviceNumber", 3}},
                    {{"DeviceName", "Main camera"}, {"DeviceType", "Camera"}, {"DeviceNumber", 0}},
                    {{"DeviceName", "Wheel"}, {"DeviceType", "FilterWheel"}, {"DeviceNumber", 1}},
                    {{"DeviceName", "Dome"}, {"DeviceType", "Dome"}, {"DeviceNumber", 0}}})));
    TDiscoveryResponder responder({"{\"AlpacaPort\":" + std::to_string(server.Port()) + "}"});
    // Takes the responder by reference, so this function must be replaced or cleared before the
    // responder goes away.
    TfrmSettings::AlpacaTargets = [&] { return std::vector<platform::TUdpEndpoint>{responder.Target()}; };
    d->cbProtocol->setCurrentIndex(1);
    // The typed server is the discovered one: it is asked once.
    d->edServer->setText("127.0.0.1");
    d->sePort->setValue(server.Port());
    d->FindClick();
    EXPECT_EQ(d->lblFindInfo->text().toStdString(), "Found: 3");
    const std::string where = "127.0.0.1:" + std::to_string(server.Port());
    // Found devices first, then the saved choice (the default server's device 0).
    EXPECT_EQ(Entries(d->cbMount),
              (std::vector<std::string>{"(none)", "Main mount   [" + where + "  #3]", "127.0.0.1:11111  #0"}));
    EXPECT_EQ(Entries(d->cbWheel),
              (std::vector<std::string>{"(none)", "Wheel   [" + where + "  #1]", "127.0.0.1:11111  #0"}));
    d->pcPages->SetActiveIndex(2);
    d->show();
    KeepShot(d.get(), "settings-found-alpaca");
    d->cbMount->setCurrentIndex(1);
    d->chkAutoConnect->SetChecked(true);
    platform::TMemIniFile ini;
    d->SaveDeviceChoices(ini);
    // Only the mount is chosen, so only it gets a [Connect.Mount] and an [Alpaca.Mount] section.
    // The device number is the 3 reported by the server, not the position in the list.
    EXPECT_EQ(ini.GetText(),
              "[Startup]\r\nAutoConnect=1\r\nInterface=2\r\nCamera=0\r\nMount=1\r\nWheel=0\r\n"
              "Focuser=0\r\n\r\n[Connect.Mount]\r\nInterface=2\r\n\r\n[Alpaca.Mount]\r\nHost=127.0.0.1\r\nPort=" +
                  std::to_string(server.Port()) + "\r\nDevice=3\r\n");

    // Nothing answers: "Found: 0", the lists keep "(none)".
    TfrmSettings::AlpacaTargets = [] { return std::vector<platform::TUdpEndpoint>{{0x7F000001, 9}}; };
    // The fake server is still running. With its address left in the field it would be asked
    // directly and found again, so the field is emptied.
    d->edServer->setText("");
    d->FindClick();
    EXPECT_EQ(d->lblFindInfo->text().toStdString(), "Found: 0");
    // The wheel found by the first search is gone: a search replaces earlier results, while the
    // saved choice stays.
    EXPECT_EQ(Entries(d->cbWheel), (std::vector<std::string>{"(none)", "127.0.0.1:11111  #0"}));
}

TEST_F(SettingsDialog, FindIndiDevicesOfTheFourSimulators)
{
    capture::testing::TIndiServerProcess server(
        {"indi_simulator_ccd", "indi_simulator_telescope", "indi_simulator_wheel", "indi_simulator_focus"});
    // The rest needs a live server, so the test ends here with the server's own error text when it
    // did not start.
    ASSERT_TRUE(server.Running()) << server.Error();
    WriteTextFile(Cfg(), "[Startup]\r\nInterface=4\r\n");
    auto d = Open();
    EXPECT_EQ(d->cbProtocol->currentIndex(), 2);
    d->edServer->setText(" 127.0.0.1 ");
    d->sePort->setValue(server.Port());
    // Asks the server under the typed address; the blanks around it must not get into the host
    // name.
    d->FindClick();
    const std::string info = d->lblFindInfo->text().toStdString();
    EXPECT_EQ(info.rfind("Found: ", 0), 0u) << info;
    // The number starts behind the seven characters of `Found: `. It is a lower bound, because one
    // driver may announce more than one device.
    EXPECT_GE(std::stoi(info.substr(7)), 4) << info;
    // findText compares the whole text by default and gives -1 when it is absent, so INDI entries
    // must be the bare device name.
    EXPECT_NE(d->cbCamera->findText("CCD Simulator"), -1);
    EXPECT_NE(d->cbMount->findText("Telescope Simulator"), -1);
    EXPECT_NE(d->cbWheel->findText("Filter Simulator"), -1);
    EXPECT_NE(d->cbFocuser->findText("Focuser Simulator"), -1);
    server.Stop();
}

} // namespace
} // namespace capture
