// The connection dialog offscreen: the interface entries per kind, SelectInterface and
// CurrentInterface over the codes, the pages, the saved connection shown, the Alpaca discovery
// against a loopback responder and two stand-in servers (one answering an error), "Load devices"
// against indiserver, the ASCOM list, the QHY wheel page, and Cancel saving nothing.
#include "capture/panels/fConnect.h"

#include "capture/devices/tests/AlpacaFakeServer.h"
#include "capture/devices/tests/FakeQhyControl.h"
#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/devices/uAscomCom.h"
#include "capture/devices/uSimCamera.h"
#include "capture/devices/uSimDevices.h"
#include "capture/panels/tests/ModalAnswer.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "platform/com/ComRuntime.h"
#include "platform/gui/AscomChooser.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>

using namespace capture;
using capture::test::AnswerBox;
using capture::test::OnNextModal;
using capture::test::TDiscoveryResponder;
using capture::test::TFakeAlpacaServer;
using capture::test::TFakeAnswer;

namespace
{

// Copies the combo's item texts in display order, so that one EXPECT_EQ against a vector checks
// the number of entries, their order and their wording together. An empty combo gives an empty
// vector.
std::vector<std::string> Entries(QComboBox* c)
{
    std::vector<std::string> out;
    for (int i = 0; i < c->count(); ++i)
        out.push_back(c->itemText(i).toStdString());
    return out;
}

// Tells which interface page is on by the explicit hidden flag. isHidden() is used because
// isVisible() stays false for the children of a window that has not been shown, and several tests
// ask for the page before show(). The pages are tried from System to Sim and the first one not
// hidden is returned, or nullptr when all six are hidden.
QGroupBox* VisiblePage(TConnectDialog& d)
{
    for (QGroupBox* p : {d.SystemPage, d.NativePage, d.AscomPage, d.AlpacaPage, d.IndiPage, d.SimPage})
        if (!p->isHidden())
            return p;
    return nullptr;
}

} // namespace

// Builds one dialog per device kind over the same empty ini and compares the entries, caption and
// default fields. Because the ini is shared, the later kinds see the defaults only as long as an
// earlier dialog writes nothing to it while being built or destroyed.
TEST(ConnectDialog, InterfaceEntriesPerKind)
{
    platform::TMemIniFile ini;
    // These four entries close the list for all four kinds, and the kind's own entries come before
    // them. The camera therefore has 2 + 4 = 6 entries, the filter wheel 1 + 4 = 5, the mount and
    // the focuser 4.
    const std::vector<std::string> common = {"ASCOM (COM driver, Windows)", "ASCOM Alpaca (network / localhost)",
                                             "INDI (server, typically Linux / Raspberry Pi)", "Built-in simulator"};
    struct TCase
    {
        TDeviceKind kind;
        const char* caption;
        std::vector<std::string> first;
    };
    const TCase cases[] = {
        {TDeviceKind::dkCamera,
         "Connect camera",
         {"System camera (webcam, UVC \u2013 V4L2)", "Native SDK (ZWO ASI, QHY \u2013 fastest video)"}},
        {TDeviceKind::dkMount, "Connect mount", {}},
        {TDeviceKind::dkFilterWheel, "Connect filter wheel", {"QHY CFW on camera (QHY camera native SDK)"}},
        {TDeviceKind::dkFocuser, "Connect focuser", {}},
    };
    for (const TCase& c : cases)
    {
        TConnectDialog d(nullptr, c.kind, ini);
        std::vector<std::string> expected = c.first;
        expected.insert(expected.end(), common.begin(), common.end());
        EXPECT_EQ(Entries(d.InterfaceCombo), expected);
        EXPECT_EQ(d.windowTitle().toStdString(), c.caption);
        // A fresh file: Alpaca at 127.0.0.1:11111 #0; INDI at localhost:7624 with the kind's simulator.
        EXPECT_EQ(d.CurrentInterface(), icAlpaca);
        EXPECT_EQ(VisiblePage(d), d.AlpacaPage);
        EXPECT_EQ(d.HostEdit->text().toStdString(), "127.0.0.1");
        EXPECT_EQ(d.PortSpin->value(), 11111);
        EXPECT_EQ(d.DeviceSpin->value(), 0);
        EXPECT_EQ(d.IndiHostEdit->text().toStdString(), "localhost");
        EXPECT_EQ(d.IndiPortSpin->value(), 7624);
        // The INDI device name is the one default here that depends on the kind, so it is compared
        // with DefaultIndiDevice and not with a literal.
        EXPECT_EQ(d.IndiDeviceCombo->currentText().toStdString(), DefaultIndiDevice(c.kind));
        EXPECT_TRUE(d.IndiConfigCheck->isChecked());
    }
}

// Finds each box's label through Qt's buddy link, then checks its text and its place in the
// laid-out page. A label with the right words but no buddy, or with another box as its buddy,
// fails at the ASSERT_NE.
TEST(ConnectDialog, TheAddressBoxesOfTheNetworkPagesAreLabelled)
{
    platform::TMemIniFile ini;
    TConnectDialog d(nullptr, TDeviceKind::dkCamera, ini);
    // The dialog has to be shown here: isVisible() is true only when all the ancestors are shown
    // too, and the geometry checks need a finished layout.
    d.show();
    struct TCase
    {
        QGroupBox* Page;
        QWidget* Box;
        const char* Label;
    };
    const TCase cases[] = {
        {d.AlpacaPage, d.HostEdit, "Address:"},    {d.AlpacaPage, d.PortSpin, "Port:"},
        {d.AlpacaPage, d.DeviceSpin, "Device #:"}, {d.IndiPage, d.IndiHostEdit, "Address:"},
        {d.IndiPage, d.IndiPortSpin, "Port:"},     {d.IndiPage, d.IndiDeviceCombo, "Device:"},
    };
    for (const TCase& c : cases)
    {
        // The page of the case is brought to the front first, since the labels of a hidden page
        // report isVisible() as false.
        d.SelectInterface(c.Page == d.AlpacaPage ? icAlpaca : icIndi);
        const QLabel* label = nullptr;
        for (const QLabel* l : c.Page->findChildren<QLabel*>())
            if (l->buddy() == c.Box)
                label = l;
        ASSERT_NE(label, nullptr) << c.Label;
        EXPECT_EQ(label->text().toStdString(), c.Label);
        EXPECT_TRUE(label->isVisible()) << c.Label;
        // The label shows whole, left of its box, and covers nothing on the page.
        EXPECT_GE(label->width(), label->sizeHint().width()) << c.Label;
        // geometry() is relative to the parent widget, so the right edge of the label and the left
        // edge of the box can be compared because both are placed on the same page.
        EXPECT_LE(label->geometry().right(), c.Box->geometry().left()) << c.Label;
        // Only direct children are compared with the label. A grandchild's geometry counts from
        // another origin, and its numbers would mean nothing beside the label's.
        for (const QWidget* other : c.Page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        {
            // Hidden siblings are skipped because they may keep a rectangle that overlaps the
            // label without covering it on the screen.
            if (other != label && other->isVisible())
            {
                EXPECT_FALSE(label->geometry().intersects(other->geometry()))
                    << c.Label << " covers " << other->metaObject()->className();
            }
        }
    }
    d.SelectInterface(icAlpaca);
    platform::testing::KeepShot(&d, "connect_dialog_alpaca");
    d.SelectInterface(icIndi);
    platform::testing::KeepShot(&d, "connect_dialog_indi");
}

// Runs each code through a camera, a mount and a wheel dialog and reads back what was selected.
// The ini is empty, so the three start at Alpaca (2), and a code which a kind does not offer shows
// up as an unchanged 2.
TEST(ConnectDialog, SelectAndCurrentInterfaceOverTheCodes)
{
    platform::TMemIniFile ini;
    struct TCase
    {
        int32_t code;
        int32_t camera, mount, wheel; // CurrentInterface after SelectInterface from Alpaca
        TIfGroup cameraGroup;
    };
    // Code 5 shows the three outcomes: the camera takes it as it is, the mount has no native entry
    // and stays at 2, and the wheel answers 6 because its one native entry is the QHY wheel. Code
    // 1 comes back as 1 from the camera and as 0 from the others, and the unknown codes -5 and 99
    // change nothing.
    const TCase cases[] = {
        {0, 0, 0, 0, TIfGroup::igSim},     {1, 1, 0, 0, TIfGroup::igSim},    {2, 2, 2, 2, TIfGroup::igAlpaca},
        {3, 3, 3, 3, TIfGroup::igAscom},   {4, 4, 4, 4, TIfGroup::igIndi},   {5, 5, 2, 6, TIfGroup::igNative},
        {6, 6, 2, 6, TIfGroup::igNative},  {7, 7, 2, 2, TIfGroup::igSystem}, {-5, 2, 2, 2, TIfGroup::igAlpaca},
        {99, 2, 2, 2, TIfGroup::igAlpaca},
    };
    for (const TCase& c : cases)
    {
        // The codes share the same check lines, so the trace adds the code to a failure message
        // and tells which row failed.
        SCOPED_TRACE(c.code);
        TConnectDialog camera(nullptr, TDeviceKind::dkCamera, ini), mount(nullptr, TDeviceKind::dkMount, ini),
            wheel(nullptr, TDeviceKind::dkFilterWheel, ini);
        for (TConnectDialog* d : {&camera, &mount, &wheel})
        {
            d->SelectInterface(c.code);
            d->InterfaceClick();
        }
        EXPECT_EQ(camera.CurrentInterface(), c.camera);
        EXPECT_EQ(mount.CurrentInterface(), c.mount);
        EXPECT_EQ(wheel.CurrentInterface(), c.wheel);
        EXPECT_EQ(camera.CurrentGroup(), c.cameraGroup);
        // Exactly the page of the group is shown.
        QGroupBox* pages[] = {camera.SystemPage, camera.NativePage, camera.AscomPage,
                              camera.AlpacaPage, camera.IndiPage,   camera.SimPage};
        // The array is indexed by the number of the group, so its order must follow the
        // enumerators of TIfGroup. A group inserted or moved there needs the same change here, or
        // the wrong page is expected.
        EXPECT_EQ(VisiblePage(camera), pages[int(c.cameraGroup)]);
    }
    // The camera's simulator page has its two sensors; the others only their text.
    TConnectDialog camera(nullptr, TDeviceKind::dkCamera, ini), focuser(nullptr, TDeviceKind::dkFocuser, ini);
    EXPECT_EQ(Entries(camera.SimCombo), (std::vector<std::string>{"Mono", "Color (Bayer RGGB)"}));
    // This dialog is not shown either, so the test again asks for the hidden flag: isVisible()
    // would be false for the camera's combo as well and prove nothing.
    EXPECT_TRUE(focuser.SimCombo->isHidden());
    EXPECT_EQ(focuser.SimInfo->text().toStdString(), "Simulated device for trying the program without hardware.");
}

// Loads one ini with settings for two kinds and checks that each dialog reads its own sections:
// the mount comes up on INDI (4) and the wheel on the QHY page (6).
TEST(ConnectDialog, SavedConnectionShownAndTheQhyWheelPage)
{
    platform::TMemIniFile ini;
    ini.SetText("[Connect.Wheel]\nInterface=6\n[Native]\nQHYCFW=R,G,B\n[Connect.Mount]\nInterface=4\n"
                "[INDI.Mount]\nHost=pi.local\nPort=7625\nDevice=EQMod Mount\nLoadConfig=0\n");
    TConnectDialog mount(nullptr, TDeviceKind::dkMount, ini);
    EXPECT_EQ(mount.CurrentInterface(), icIndi);
    EXPECT_EQ(VisiblePage(mount), mount.IndiPage);
    EXPECT_EQ(mount.IndiHostEdit->text().toStdString(), "pi.local");
    // The saved device name is shown without asking a server, so the combo holds a name that no
    // listing has supplied.
    EXPECT_EQ(mount.IndiDeviceCombo->currentText().toStdString(), "EQMod Mount");
    EXPECT_FALSE(mount.IndiConfigCheck->isChecked());

    TConnectDialog wheel(nullptr, TDeviceKind::dkFilterWheel, ini);
    EXPECT_EQ(wheel.CurrentInterface(), icQhy);
    EXPECT_EQ(VisiblePage(wheel), wheel.NativePage);
    EXPECT_EQ(wheel.NativePage->title().toStdString(), " Filter wheel on the QHY camera ");
    // The wheel dialog uses the native page for filter names instead of a camera list. The combo
    // offers three ready-made sets and is editable, so that other sets can be typed.
    EXPECT_TRUE(wheel.NativeCombo->isEditable());
    EXPECT_EQ(Entries(wheel.NativeCombo),
              (std::vector<std::string>{"L,R,G,B,Ha,OIII,SII", "L,R,G,B,Ha", "R,G,B,L,Ha,OIII,SII"}));
    // "R,G,B" is none of the three presets: the saved names are put into the edit field and are
    // not added to the list.
    EXPECT_EQ(wheel.NativeCombo->currentText().toStdString(), "R,G,B");
    wheel.NativeCombo->setEditText("   ");
    EXPECT_EQ(wheel.Connection().FilterNames(), "R,G,B"); // a blank field falls back to the saved names
    // The blanks around the names are cut off, so " L,Ha " becomes "L,Ha". The field of three
    // blanks above is empty after the same cut, which is why it counts as blank.
    wheel.NativeCombo->setEditText(" L,Ha ");
    EXPECT_EQ(wheel.Connection().FilterNames(), "L,Ha");
}

// The outcome depends on the machine, so the test has a branch for each state of the ASCOM
// platform. In both the ASCOM page is shown, because the page follows the saved Interface=3 and
// not what is installed.
TEST(ConnectDialog, AscomListKeepsTheSavedProgId)
{
    platform::TMemIniFile ini;
    ini.SetText("[Connect.Focuser]\nInterface=3\n[ASCOM.Focuser]\nProgID=Gone.Focuser\n");
    TConnectDialog d(nullptr, TDeviceKind::dkFocuser, ini);
    EXPECT_EQ(VisiblePage(d), d.AscomPage);
    if (!AscomPlatformAvailable())
    {
        // Without the platform the list holds one placeholder in place of drivers, and the combo
        // and both buttons are disabled, so the placeholder can't be picked as if it were a
        // driver.
        EXPECT_EQ(Entries(d.AscomCombo), std::vector<std::string>{"(ASCOM Platform is not installed)"});
        EXPECT_FALSE(d.AscomCombo->isEnabled());
        EXPECT_FALSE(d.ChooserButton->isEnabled());
        EXPECT_FALSE(d.AscomSetupButton->isEnabled());
        EXPECT_EQ(CreateDevicesOfKind(d.Connection()), nullptr); // connecting through it yields nothing
    }
    else
    {
        // A saved ProgID with no registered driver stays selected, so opening the dialog and
        // connecting again does not quietly switch to another driver.
        EXPECT_EQ(d.AscomCombo->currentText().toStdString(), "Gone.Focuser");
        EXPECT_EQ(d.Connection().ProgId(), "Gone.Focuser");
    }
    // This text is expected in both branches. It contains the ASCOM type name, here Focuser.
    EXPECT_NE(d.AscomInfo->text().toStdString().find("drivers of type Focuser registered"), std::string::npos);
}

// Two servers answer the discovery, one of them with HTTP 500 for its device list. The broken one
// must give an error line of its own and must not keep the devices of the good one from being
// listed.
TEST(ConnectDialog, AlpacaDiscoveryWithAnErrorServer)
{
    TFakeAlpacaServer good, bad;
    good.Set("management", "description", TFakeAnswer::Val({{"ServerName", "Observatory"}}));
    // The good server reports a telescope and a camera, but the dialog is for a mount, so the
    // camera is left out. With the error line of the bad server this makes the two rows expected
    // below.
    good.Set("management", "configureddevices",
             TFakeAnswer::Val(nlohmann::json::array(
                 {{{"DeviceName", "Main mount"}, {"DeviceType", "Telescope"}, {"DeviceNumber", 3}},
                  {{"DeviceName", "Main camera"}, {"DeviceType", "Camera"}, {"DeviceNumber", 0}}})));
    bad.Set("management", "description", TFakeAnswer::Val({{"ServerName", "Broken"}}));
    bad.Set("management", "configureddevices", TFakeAnswer::Http(500, "down"));
    // The bad server is announced first, and the rows follow that order: row 0 is the error line
    // and row 1 the mount. The announcement carries only a port; the rows show it with the address
    // 127.0.0.1.
    TDiscoveryResponder responder({"{\"AlpacaPort\":" + std::to_string(bad.Port()) + "}",
                                   "{\"AlpacaPort\":" + std::to_string(good.Port()) + "}"});
    platform::TMemIniFile ini;
    TConnectDialog d(nullptr, TDeviceKind::dkMount, ini);
    // Replaces the dialog's own targets with the loopback responder, so that the servers found are
    // those of this test and not those of the network around it.
    d.DiscoveryTargets = {responder.Target()};
    d.show();
    const auto t0 = std::chrono::steady_clock::now();
    QTest::mouseClick(d.DiscoverButton, Qt::LeftButton);
    // The search runs inside the click and has ended when mouseClick returns. That is why the time
    // can be taken around the click and the list read right after it.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
    ASSERT_EQ(d.DeviceList->count(), 2);
    const std::string errorLine = d.DeviceList->item(0)->text().toStdString();
    const std::string deviceLine = d.DeviceList->item(1)->text().toStdString();
    // rfind with start position 0 can match only at the beginning, so the result 0 means that the
    // line starts with this text. The error message that follows is left open.
    EXPECT_EQ(errorLine.rfind("127.0.0.1:" + std::to_string(bad.Port()) + " \u2013 error: ", 0), 0u) << errorLine;
    EXPECT_EQ(deviceLine, "Main mount   [127.0.0.1:" + std::to_string(good.Port()) + "  #3]   Observatory");
    // The first line was selected: an error line leaves the fields as they were.
    EXPECT_EQ(d.HostEdit->text().toStdString(), "127.0.0.1");
    EXPECT_EQ(d.PortSpin->value(), 11111);
    // Item views take mouse events on their viewport, so the click goes there, at the centre of
    // the row's rectangle, and not to the list widget itself.
    QTest::mouseClick(d.DeviceList->viewport(), Qt::LeftButton, {},
                      d.DeviceList->visualItemRect(d.DeviceList->item(1)).center());
    EXPECT_EQ(d.PortSpin->value(), good.Port());
    EXPECT_EQ(d.DeviceSpin->value(), 3);
    platform::testing::KeepShot(&d, "connect-dialog-alpaca");
    QTest::mouseClick(d.DeviceList->viewport(), Qt::LeftButton, {},
                      d.DeviceList->visualItemRect(d.DeviceList->item(0)).center());
    // Going back to the error line leaves the port of the good server in the field. An error line
    // has no device to copy, so the last valid choice stays.
    EXPECT_EQ(d.PortSpin->value(), good.Port());

    // No server at all: the message names the device type.
    TDiscoveryResponder silent({});
    d.DiscoveryTargets = {{0x7F000001, 9}}; // the discard port: nothing answers
    QString title, text;
    // The answer has to be prepared before the click: the message box is modal, and mouseClick
    // does not return until the box is closed.
    AnswerBox(title, text);
    QTest::mouseClick(d.DiscoverButton, Qt::LeftButton);
    EXPECT_EQ(title.toStdString(), "Discovery");
    EXPECT_NE(text.toStdString().find("No Alpaca device of this type was found: Telescope."), std::string::npos)
        << text.toStdString();
    // The rows of the first search are gone: a search without a result empties the list and does
    // not leave old servers to choose from.
    EXPECT_EQ(d.DeviceList->count(), 0);
}

// Needs a working indiserver with the two simulator drivers and stops at the ASSERT_TRUE with the
// server's error text when it does not run.
TEST(ConnectDialog, IndiLoadDevices)
{
    // The focuser driver is there to be filtered out: a mount dialog must list the telescope alone
    // although the server offers both devices.
    capture::testing::TIndiServerProcess server({"indi_simulator_telescope", "indi_simulator_focus"});
    ASSERT_TRUE(server.Running()) << server.Error();
    platform::TMemIniFile ini;
    TConnectDialog d(nullptr, TDeviceKind::dkMount, ini);
    d.SelectInterface(icIndi);
    d.InterfaceClick();
    d.show();
    // The address is typed with blanks around it, and the listing must still reach the server.
    d.IndiHostEdit->setText(" 127.0.0.1 ");
    d.IndiPortSpin->setValue(server.Port());
    d.IndiDeviceCombo->setEditText("Telescope Simulator");
    QTest::mouseClick(d.IndiListButton, Qt::LeftButton);
    EXPECT_EQ(Entries(d.IndiDeviceCombo), std::vector<std::string>{"Telescope Simulator"});
    EXPECT_EQ(d.IndiDeviceCombo->currentText().toStdString(), "Telescope Simulator");
    platform::testing::KeepShot(&d, "connect-dialog-indi");
    // A closed port: the error box, then the nothing-found box; the typed name stays.
    d.IndiPortSpin->setValue(9);
    QString title1, text1, title2, text2;
    // Two boxes follow each other within one click. The first handler closes its box and then
    // prepares the answer for the second; this order works because accept() only ends the first
    // box's loop, and the second box opens after the handler has returned.
    OnNextModal(
        [&](QWidget* modal)
        {
            title1 = modal->windowTitle();
            // The text of the box may be spread over several labels, so all of them are joined
            // before the search for the message.
            for (QLabel* l : modal->findChildren<QLabel*>())
                text1 += l->text();
            qobject_cast<QDialog*>(modal)->accept();
            AnswerBox(title2, text2);
        });
    QTest::mouseClick(d.IndiListButton, Qt::LeftButton);
    EXPECT_EQ(title1.toStdString(), "INDI");
    EXPECT_NE(text1.toStdString().find("Cannot connect to the INDI server:"), std::string::npos);
    EXPECT_NE(text2.toStdString().find("The server did not report any device of this type (Telescope)."),
              std::string::npos)
        << text2.toStdString();
    // The failed listing must not take away the name, or the user would have to type it again
    // after a wrong port.
    EXPECT_EQ(d.IndiDeviceCombo->currentText().toStdString(), "Telescope Simulator");
}

// Runs ChooseDevice twice on a real file, once cancelled and once connected, and compares the
// file's text. Interface=0 selects the simulator, so connecting needs no hardware.
TEST(ConnectDialog, CancelSavesNothingAndConnectSavesAndCreates)
{
    orvo::testing::TTempDir dir;
    orvo::testing::WriteTextFile(dir / "s.cfg", "[Connect.Focuser]\nInterface=0\n");
    platform::TIniFile ini(dir / "s.cfg");
    // The text is read after TIniFile was built, so the comparison covers only what the cancelled
    // dialog does to the file.
    const std::string before = orvo::testing::ReadTextFile(dir / "s.cfg");
    OnNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    EXPECT_EQ(ChooseDevice(nullptr, TDeviceKind::dkFocuser, ini), nullptr);
    EXPECT_EQ(orvo::testing::ReadTextFile(dir / "s.cfg"), before);
    OnNextModal(
        [](QWidget* modal)
        {
            platform::testing::KeepShot(modal, "connect-dialog-simulator");
            QTest::mouseClick(static_cast<TConnectDialog*>(modal)->OkButton, Qt::LeftButton);
        });
    const auto device = ChooseDevice(nullptr, TDeviceKind::dkFocuser, ini);
    EXPECT_TRUE(dynamic_cast<TSimFocuser*>(device.get()));
    const std::string after = orvo::testing::ReadTextFile(dir / "s.cfg");
    // The Alpaca section is written although the simulator was connected: saving also keeps the
    // settings of a page that was not chosen.
    EXPECT_NE(after.find("[Alpaca.Focuser]"), std::string::npos) << after;
}

// Replaces the camera search and the probe with functions of the test and follows one camera from
// the saved id to the Connection() result. The saved name is out of date on purpose, so only a
// match by id can select the right row.
TEST(ConnectDialog, SystemCamerasReselectedById)
{
    platform::TMemIniFile ini;
    ini.SetText("[Connect]\nInterface=7\n[System]\nCamera=usb-2\nName=Old name\nFormat=\nMono=1\n");
    TConnectDialog d(nullptr, TDeviceKind::dkCamera, ini);
    int probes = 0;
    // Both functions must be in place before show(), because showing the dialog with this saved
    // interface starts the search.
    d.EnumSysCams = [] { return TSysCamDevices{{"Laptop camera", "usb-1"}, {"Renamed camera", "usb-2"}}; };
    d.QuerySysCam = [&](const std::string& id)
    {
        ++probes;
        TSysCamProbe p;
        TSysCamFormat f;
        f.Width = 1280;
        f.Height = 720;
        f.FourCC = "YUYV";
        p.Formats = {f};
        // Only usb-2 reports manual exposure, so the "Yes" in the info text below proves that the
        // selected camera was probed and not the first one found.
        p.HasExposure = id == "usb-2";
        return p;
    };
    d.show(); // the saved interface's list is searched at once
    ASSERT_EQ(d.SysCombo->count(), 2);
    EXPECT_EQ(d.SysCombo->currentText().toStdString(), "Renamed camera");
    EXPECT_TRUE(d.SysMonoCheck->isChecked());
    // Two cameras were found but one probe was made: only the selected camera is asked for its
    // formats.
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(d.SysFormatCombo->itemText(0).toStdString(), "Automatic (highest resolution)");
    // The "Automatic" entry at index 0 and the single probed format make two. Index 1, chosen
    // below, is therefore the 1280 by 720 format.
    EXPECT_EQ(d.SysFormatCombo->count(), 2);
    EXPECT_NE(d.SysInfo->text().toStdString().find("This camera: manual exposure \u2013 Yes, gain \u2013 No, "
                                                   "brightness \u2013 No."),
              std::string::npos);
    d.SysFormatCombo->setCurrentIndex(1);
    const TSavedConnection c = d.Connection();
    EXPECT_EQ(c.Interface, icSystem);
    EXPECT_EQ(c.SysId(), "usb-2");
    EXPECT_EQ(c.SysName(), "Renamed camera");
    EXPECT_FALSE(c.SysFormat().empty());
    platform::testing::KeepShot(&d, "connect-dialog-system");
    // The same dialog now finds nothing. The scan must remove the cameras of the first search and
    // explain the empty list.
    d.EnumSysCams = [] { return TSysCamDevices{}; };
    QTest::mouseClick(d.SysScanButton, Qt::LeftButton);
    EXPECT_EQ(d.SysCombo->count(), 0);
    EXPECT_EQ(d.SysInfo->text().toStdString(),
              "No camera found. Check the USB connection; the camera must not be used by another program.");
}

// One vendor's listing throws while the other's works. The error of the first must not hide the
// cameras of the second, and the saved id must pick the second QHY camera and not the first in the
// list.
TEST(ConnectDialog, VendorCamerasWithOneVendorFailing)
{
    platform::TMemIniFile ini;
    ini.SetText("[Connect]\nInterface=6\n[Native]\nQHY=QHY268M-2\n");
    TConnectDialog d(nullptr, TDeviceKind::dkCamera, ini);
    d.EnumAsiCams = []() -> TNativeCamArray { throw EDeviceError("ASICamera2 library not found"); };
    d.EnumQhyCams = [] { return TNativeCamArray{{"QHY268M-1", "QHY268M (1)"}, {"QHY268M-2", "QHY268M (2)"}}; };
    d.show();
    ASSERT_EQ(d.NativeCombo->count(), 2);
    EXPECT_EQ(d.NativeCombo->currentText().toStdString(), "QHY268M (2)");
    EXPECT_EQ(d.CurrentInterface(), icQhy);
    EXPECT_EQ(d.Connection().NativeKey(), "QHY268M-2");
    d.EnumQhyCams = []() -> TNativeCamArray { throw EDeviceError("QHY SDK not found"); };
    QTest::mouseClick(d.NativeScanButton, Qt::LeftButton);
    EXPECT_EQ(d.NativeCombo->count(), 0);
    const std::string info = d.NativeInfo->text().toStdString();
    EXPECT_NE(info.find("No camera found."), std::string::npos) << info;
    // When both listings fail, their messages are joined by a line break, ASI before QHY, so
    // neither reason is lost.
    EXPECT_NE(info.find("ASICamera2 library not found\nQHY SDK not found"), std::string::npos) << info;
    // Without a valid selection the saved id of the vendor stays the choice.
    EXPECT_EQ(d.Connection().NativeKey(), "QHY268M-2");
}

// The driver list from the COM stand-in's profile: the drivers of the kind's type, a saved ProgID
// whose driver is gone still listed and selected.
TEST(ConnectDialog, AscomDriversFromTheProfile)
{
    orvo::testing::TTempDir config;
    orvo::testing::TScopedEnv env("ORVO_CONFIG_DIR", config.Path().c_str());
    // The telescope driver is there to be left out of the focuser list. The [Classes] section
    // names the chooser as well, and the Chooser button is expected to be enabled below.
    orvo::testing::WriteTextFile(config / "AscomProfile.ini",
                                 "[Focuser Drivers]\r\nSim.Focuser=Focuser simulator\r\nOther.Focuser=Other "
                                 "focuser\r\n[Telescope Drivers]\r\nSim.Telescope=Telescope simulator\r\n"
                                 "[Classes]\r\nASCOM.Utilities.Chooser=chooser.so\r\nSim.Focuser=driver.so\r\n");
    ASSERT_TRUE(AscomPlatformAvailable());
    platform::TMemIniFile ini;
    ini.SetText("[Connect.Focuser]\nInterface=3\n[ASCOM.Focuser]\nProgID=Gone.Focuser\n");
    TConnectDialog d(nullptr, TDeviceKind::dkFocuser, ini);
    // Registered drivers are shown as name and ProgID in brackets. The missing one has no name in
    // the profile and is shown by its bare ProgID, added at the end at index 2.
    EXPECT_EQ(Entries(d.AscomCombo), (std::vector<std::string>{"Focuser simulator   [Sim.Focuser]",
                                                               "Other focuser   [Other.Focuser]", "Gone.Focuser"}));
    EXPECT_EQ(d.AscomCombo->currentIndex(), 2);
    EXPECT_TRUE(d.ChooserButton->isEnabled());
    EXPECT_EQ(d.Connection().ProgId(), "Gone.Focuser");
    d.FillAscomList("Other.Focuser");
    EXPECT_EQ(d.AscomCombo->currentIndex(), 1);
    d.FillAscomList("");
    // An empty ProgID selects the first driver and adds no entry of its own, so the count falls
    // back to the two registered focusers.
    EXPECT_EQ(d.AscomCombo->currentIndex(), 0);
    EXPECT_EQ(d.AscomCombo->count(), 2);
    d.show();
    platform::testing::KeepShot(&d, "connect-dialog-ascom");
}

// The device layer's own vendor listings with the landed stand-in QHY library: its cameras are
// listed, the ZWO library is not found and its message is appended.
TEST(ConnectDialog, VendorCamerasThroughTheStandInLibraries)
{
    orvo::testing::TScopedEnv sdk("QV_SDK_DIR", (orvo::testing::TestProgramDir() + "/fake_qhy").c_str());
    FakeQhyReset();
    FakeQhyAddCamera("QHY268M-1a2b", "QHY268M");
    platform::TMemIniFile ini;
    ini.SetText("[Connect]\nInterface=6\n");
    TConnectDialog d(nullptr, TDeviceKind::dkCamera, ini);
    d.show();
    ASSERT_GT(d.NativeCombo->count(), 0) << d.NativeInfo->text().toStdString();
    EXPECT_EQ(d.NativeCombo->currentText().toStdString(), "QHY268M (QHY268M-1a2b)");
    EXPECT_EQ(d.CurrentInterface(), icQhy);
    EXPECT_EQ(d.Connection().NativeKey(), "QHY268M-1a2b");
    EXPECT_NE(d.NativeInfo->text().toStdString().find("Video goes directly through the SDK"), std::string::npos);
    platform::testing::KeepShot(&d, "connect-dialog-native");
}

// The camera has its own entry function, ChooseCamera, and keeps its choice in the plain [Connect]
// section without a suffix for the kind.
TEST(ConnectDialog, ChooseCameraCancelledAndConnected)
{
    platform::TMemIniFile ini;
    OnNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    EXPECT_EQ(ChooseCamera(nullptr, ini), nullptr);
    EXPECT_TRUE(ini.ReadSection("Connect").empty());
    OnNextModal(
        [](QWidget* modal)
        {
            auto* d = static_cast<TConnectDialog*>(modal);
            d->SelectInterface(icSimulatorColour);
            QTest::mouseClick(d->OkButton, Qt::LeftButton);
        });
    const auto camera = ChooseCamera(nullptr, ini);
    EXPECT_TRUE(dynamic_cast<TSimCamera*>(camera.get()));
    // The default -1 is no interface code, so a key that was never written can't pass for a saved
    // choice.
    EXPECT_EQ(ini.ReadInteger("Connect", "Interface", -1), icSimulatorColour);
}

// The ASCOM Chooser button through the landed chooser dialog: the chosen driver is selected in the
// refilled list; cancelling changes nothing.
TEST(ConnectDialog, AscomChooserButton)
{
    orvo::testing::TTempDir config;
    orvo::testing::TScopedEnv env("ORVO_CONFIG_DIR", config.Path().c_str());
    orvo::testing::WriteTextFile(config / "AscomProfile.ini",
                                 "[Telescope Drivers]\r\nA.Telescope=First mount\r\nB.Telescope=Second mount\r\n");
    // This profile has no [Classes] section, so the chooser is registered here, before the dialog
    // is built and its button is checked.
    platform::RegisterAscomChooser(AscomRegistryFile());
    ASSERT_GE(platform::com::CoInitializeEx(), 0); // the program's GUI thread has done this at its start
    platform::TMemIniFile ini;
    ini.SetText("[Connect.Mount]\nInterface=3\n[ASCOM.Mount]\nProgID=A.Telescope\n");
    TConnectDialog d(nullptr, TDeviceKind::dkMount, ini);
    d.show();
    ASSERT_TRUE(d.ChooserButton->isEnabled());
    EXPECT_EQ(d.Connection().ProgId(), "A.Telescope");
    OnNextModal(
        [](QWidget* modal)
        {
            auto* chooser = dynamic_cast<platform::TAscomChooserForm*>(modal);
            ASSERT_NE(chooser, nullptr) << modal->windowTitle().toStdString();
            // Row 1 is B.Telescope, while the saved driver is A.Telescope in row 0. A changed
            // ProgID can therefore only come from this choice.
            chooser->DriverList->setCurrentRow(1);
            QTest::mouseClick(chooser->OkButton, Qt::LeftButton);
        });
    QTest::mouseClick(d.ChooserButton, Qt::LeftButton);
    EXPECT_EQ(d.Connection().ProgId(), "B.Telescope");
    OnNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    QTest::mouseClick(d.ChooserButton, Qt::LeftButton);
    EXPECT_EQ(d.Connection().ProgId(), "B.Telescope");
    // The chooser is unregistered before COM is closed, the reverse of the order at the start.
    platform::UnregisterAscomChooser();
    platform::com::CoUninitialize();
}

// An Alpaca server with thousands of devices: all of the kind listed, the dialog stays usable.
TEST(ConnectDialog, AlpacaServerWithThousandsOfDevices)
{
    TFakeAlpacaServer server;
    nlohmann::json devices = nlohmann::json::array();
    // Every third device is a focuser: the numbers 0, 3, 6 up to 2997, which makes 1000 of the
    // 3000. The device number is also the loop index, so a row leads straight to its number: row
    // 999 is 3 * 999 = 2997.
    for (int i = 0; i < 3000; ++i)
        devices.push_back({{"DeviceName", "Focuser " + std::to_string(i)},
                           {"DeviceType", i % 3 ? "Camera" : "Focuser"},
                           {"DeviceNumber", i}});
    server.Set("management", "description", TFakeAnswer::Val({{"ServerName", "Big"}}));
    server.Set("management", "configureddevices", TFakeAnswer::Val(devices));
    TDiscoveryResponder responder({"{\"AlpacaPort\":" + std::to_string(server.Port()) + "}"});
    platform::TMemIniFile ini;
    TConnectDialog d(nullptr, TDeviceKind::dkFocuser, ini);
    d.DiscoveryTargets = {responder.Target()};
    d.DiscoverClick();
    EXPECT_EQ(d.DeviceList->count(), 1000);
    EXPECT_EQ(d.DeviceSpin->value(), 0);
    d.DeviceList->setCurrentRow(999);
    // setCurrentRow moves the selection without a mouse click, so the click handler is called
    // directly to copy the row into the fields.
    d.DeviceClick();
    EXPECT_EQ(d.DeviceSpin->value(), 99); // device 2997 clamped to the spin's range
}
