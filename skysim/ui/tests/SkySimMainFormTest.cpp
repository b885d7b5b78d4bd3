// The simulator's main window offscreen: creation with the command line, the server started (or
// its error shown), settings applied to the simulation and saved, the hand controls against the
// simulated devices, the status timer's requests and idle rule on an injected clock, and closing.
// Screenshots of each tab are kept in the build tree.

#include "skysim/ui/SkySimMainForm.h"

#include "capture/toolkit/core/uLang.h"
#include "framework/views/tests/LayoutAuditCheck.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/Sockets.h"
#include "skysim/engine/SkySimCatalogs.h"
#include "skysim/engine/uObjectCatalog.h"
#include "skysim/ui/SkySimPreviewView.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEngine>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <gtest/gtest.h>

namespace
{

using namespace skysim;
namespace ot = orvo::testing;

struct SkySimMainForm : ::testing::Test
{
    ot::TTempDir Temp;
    ot::TScopedEnv Config{"ORVO_CONFIG_DIR", Temp.Path().c_str()};
    ot::TScopedEnv Bind{"ORVO_SKYSIM_BIND", "127.0.0.1"};
    ot::TScopedEnv Udp{"ORVO_SKYSIM_DISCOVERY_PORT", std::to_string(platform::FreeLoopbackUdpPort()).c_str()};
    capture::TManualSimClock Clock;
    TSimSkyState State;
    int32_t Port = platform::FreeLoopbackPort();
    std::unique_ptr<TSkySimForm> Form;
    std::vector<platform::TUdpEndpoint> Targets;

    void Create(std::vector<std::string> args = {})
    {
        args.push_back("--port");
        args.push_back(std::to_string(Port));
        TSkySimFormOptions options;
        options.Args = args;
        options.Clock = &Clock;
        options.State = &State;
        options.DiscoveryTargets = Targets;
        Form = std::make_unique<TSkySimForm>(options);
    }
    // The window shown with a small sensor (quick frames) and its own preview on.
    void ShowWithSmallSensor()
    {
        Create({"--port", std::to_string(Port)});
        State.SensorWidth = 96;
        State.SensorHeight = 64;
        Form->Config.Width = 96;
        Form->Config.Height = 64;
        Form->Config.Preview = true;
        Form->Config.PreviewExpS = 0.1;
        Form->show();
    }
    void WaitForPreviewPicture()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!Form->PreviewView()->HasPicture() && std::chrono::steady_clock::now() < until)
        {
            Clock.Advance(50);
            Form->StatusTimer();
            QTest::qWait(10);
        }
    }
    template <typename T> T* Find(const char* name)
    {
        T* w = Form->findChild<T*>(name);
        EXPECT_TRUE(w) << name;
        return w;
    }
    std::string sbStatusText() { return Find<QStatusBar>("sbStatus")->currentMessage().toStdString(); }
    std::string Text(const char* label) { return Find<QLabel>(label)->text().toStdString(); }
    std::string SettingsFile() { return ot::ReadTextFile(Temp.File("OrvoSkySim.cfg")); }
    void TakeFolder(const std::string& folder)
    {
        Find<QLineEdit>("edCatDir")->setText(QString::fromStdString(folder));
        emit Find<QLineEdit>("edCatDir")->editingFinished();
    }
};

TEST_F(SkySimMainForm, CreationStartsTheServerWithTheCommandLine)
{
    Create({"--idle", "5"});
    EXPECT_TRUE(Form->ServerStarted());
    EXPECT_TRUE(PingRunningInstance(uint16_t(Port)));
    EXPECT_EQ(Form->Config.Port, Port);
    EXPECT_EQ(Form->StartConfig.Port, Port);
    EXPECT_EQ(Form->FileConfig.Port, DefaultSkySimConfig().Port);
    EXPECT_EQ(Form->Config.IdleMinutes, 5);
    EXPECT_EQ(Find<QSpinBox>("sePort")->value(), Port);
    EXPECT_EQ(Find<QComboBox>("cbRate")->count(), 7);
    EXPECT_EQ(Find<QComboBox>("cbRate")->itemText(0).toStdString(), "0.5×");
    EXPECT_EQ(Find<QComboBox>("cbSensor")->count(), 13);
    EXPECT_EQ(Find<QComboBox>("cbSensor")->currentIndex(), 1); // the default sensor is the first preset
    EXPECT_EQ(Find<QComboBox>("cbCatalog")->count(), 4);
    EXPECT_EQ(Text("lbDb"), "not found (random stars)");
    EXPECT_EQ(State.FocalMm, Form->Config.FocalMm);
    EXPECT_EQ(Form->windowTitle().toStdString(), "OrvoSkySim - sky simulator");
    ASSERT_TRUE(Form->Discovery());
    EXPECT_TRUE(Form->Discovery()->Active());
    Form->show();
    Form->StatusTimer();
    EXPECT_EQ(Text("lbStatus"), "port " + std::to_string(Port) + ", discovery on, requests 1, connected: no");
    EXPECT_NE(Text("lbOptics").find("Field of view"), std::string::npos);
    auto* tabs = Find<QTabWidget>("pcMain");
    for (int k = 0; k < tabs->count(); ++k)
    {
        tabs->setCurrentIndex(k);
        platform::testing::KeepShot(Form.get(), "skysim_main_" + std::to_string(k));
    }
}

TEST_F(SkySimMainForm, PortInUseLeavesTheWindowForTheSettings)
{
    TSkySimServer holder(uint16_t(Port), "127.0.0.1");
    ASSERT_TRUE(holder.Start()) << holder.LastError();
    Create();
    EXPECT_FALSE(Form->ServerStarted());
    EXPECT_FALSE(Form->Discovery());
    EXPECT_EQ(Text("lbStatus"), "The Alpaca server cannot listen on port " + std::to_string(Port) + ": port " +
                                    std::to_string(Port) + " is already used (another OrvoSkySim?)");
    holder.Stop();
}

TEST_F(SkySimMainForm, SettingsReachTheSimulationAndTheFile)
{
    Create();
    Find<QDoubleSpinBox>("seSeeing")->setValue(4.5);
    EXPECT_EQ(State.SeeingArcsec, 4.5);
    EXPECT_NE(SettingsFile().find("Seeing=4.5"), std::string::npos) << SettingsFile();
    // The command-line port is not saved until it is changed in the window.
    EXPECT_EQ(SettingsFile().find("Port=" + std::to_string(Port)), std::string::npos);

    // The crosshair alone rewrites the file and leaves the simulation alone.
    State.SeeingArcsec = 1.0;
    Find<QCheckBox>("cbCrosshair")->setChecked(false);
    EXPECT_EQ(State.SeeingArcsec, 1.0);
    EXPECT_NE(SettingsFile().find("Crosshair=0"), std::string::npos) << SettingsFile();
    // The preview bar's switches mirror the Camera tab's, both ways.
    EXPECT_FALSE(Find<QCheckBox>("cbViewCross")->isChecked());
    Find<QCheckBox>("cbViewCross")->setChecked(true);
    EXPECT_TRUE(Find<QCheckBox>("cbCrosshair")->isChecked());
    EXPECT_EQ(State.SeeingArcsec, 1.0);
    EXPECT_NE(SettingsFile().find("Crosshair=1"), std::string::npos) << SettingsFile();
    Find<QCheckBox>("cbPreview")->setChecked(!Find<QCheckBox>("cbPreview")->isChecked());
    EXPECT_EQ(Find<QCheckBox>("cbViewPreview")->isChecked(), Find<QCheckBox>("cbPreview")->isChecked());

    // A sensor preset fills the three edits; Defaults keeps the port and the idle minutes.
    auto* sensor = Find<QComboBox>("cbSensor");
    sensor->setCurrentIndex(9);
    emit sensor->activated(9);
    EXPECT_EQ(Form->Config.Width, SensorPresets[8].Width);
    EXPECT_EQ(Find<QSpinBox>("seSensorH")->value(), SensorPresets[8].Height);
    Find<QSpinBox>("seIdle")->setValue(12);
    Form->Defaults();
    EXPECT_EQ(Form->Config.Width, DefaultSkySimConfig().Width);
    EXPECT_EQ(Form->Config.IdleMinutes, 12);
    EXPECT_EQ(Form->Config.Port, Port);
    EXPECT_EQ(Form->Config.Seeing, DefaultSkySimConfig().Seeing);
}

// Values with more decimals than a box shows by default, and a command-line magnitude limit:
// each box shows its value whole, and one click on an unrelated switch applies and saves only
// that switch; the command-line value stays out of the file.
TEST_F(SkySimMainForm, AChangeAppliesAndSavesOnlyWhatTheUserTouched)
{
    ot::WriteTextFile(Temp.File("OrvoSkySim.cfg"), "[Camera]\nPixelUm=2.904\n[Optics]\nFocalMm=575.5\nMagLimit=16.5\n"
                                                   "[Sensor]\nHot=0.00025\n[Mine]\nKey=kept\n");
    Create({"-simmag", "12.25"});
    Form->show();
    struct TShown
    {
        const char* Box;
        double Value;
        const char* Text;
    };
    for (const TShown& c :
         {TShown{"seFocal", 575.5, "575.5"}, TShown{"sePixel", 2.904, "2.904"}, TShown{"seHot", 0.00025, "0.00025"},
          TShown{"seMag", 12.25, "12.25"}, TShown{"seSeeing", 2.5, "2.5"}})
    {
        EXPECT_EQ(Find<QDoubleSpinBox>(c.Box)->value(), c.Value) << c.Box;
        EXPECT_EQ(Find<QDoubleSpinBox>(c.Box)->cleanText().toStdString(), c.Text) << c.Box;
    }
    QTest::mouseClick(Find<QCheckBox>("cbViewPreview"), Qt::LeftButton);
    EXPECT_FALSE(Form->Config.Preview);
    EXPECT_EQ(State.FocalMm, 575.5);
    EXPECT_EQ(State.PixelUm, 2.904);
    EXPECT_EQ(State.HotFraction, 0.00025);
    EXPECT_EQ(State.MagLimit, 12.25);
    const std::string file = SettingsFile();
    for (const char* line : {"FocalMm=575.5\r\n", "PixelUm=2.904\r\n", "Hot=0.00025\r\n", "MagLimit=16.5\r\n",
                             "Preview=0\r\n", "Key=kept\r\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line << file;

    // A value the user does change is applied and saved as the box shows it.
    Find<QDoubleSpinBox>("seMag")->setValue(13.5);
    EXPECT_EQ(State.MagLimit, 13.5);
    EXPECT_NE(SettingsFile().find("MagLimit=13.5\r\n"), std::string::npos) << SettingsFile();
    EXPECT_EQ(State.FocalMm, 575.5);
}

// A settings file with values out of the boxes' ranges and values that are not numbers: the
// loader's clamps and defaults run the simulation, and a change elsewhere saves the file's own
// values back, not what the boxes could show.
TEST_F(SkySimMainForm, BadValuesInTheSettingsFile)
{
    ot::WriteTextFile(Temp.File("OrvoSkySim.cfg"),
                      "[Camera]\nPixelUm=abc\nWidth=10\n[Optics]\nFocalMm=20\nDust=99\nVignette=x1\n"
                      "[Sky]\nSqm=30\nSeeing=1e999\n[Focuser]\nSharpPos=-7\n");
    const std::string before = SettingsFile();
    Create();
    Form->show();
    EXPECT_EQ(SettingsFile(), before); // nothing written at the start
    EXPECT_EQ(State.PixelUm, DefaultSkySimConfig().PixelUm);
    EXPECT_EQ(State.SensorWidth, 64);
    EXPECT_EQ(State.FocalMm, 20);
    EXPECT_EQ(State.DustCount, 99);
    EXPECT_EQ(State.Vignette, DefaultSkySimConfig().Vignette);
    EXPECT_EQ(State.Sqm, 30);
    EXPECT_EQ(State.SeeingArcsec, DefaultSkySimConfig().Seeing);
    Find<QTabWidget>("pcMain")->setCurrentIndex(3);
    auto* bodies = Find<QCheckBox>("cbBodies");
    QTest::mouseClick(bodies, Qt::LeftButton, {}, QPoint(8, bodies->height() / 2)); // on the box itself
    EXPECT_FALSE(State.ShowBodies);
    EXPECT_EQ(State.FocalMm, 20);
    EXPECT_EQ(State.DustCount, 99);
    EXPECT_EQ(State.Sqm, 30);
    const std::string file = SettingsFile();
    for (const char* line : {"FocalMm=20\r\n", "Dust=99\r\n", "Sqm=30\r\n", "SharpPos=-7\r\n", "Width=64\r\n",
                             "PixelUm=2.9\r\n", "Seeing=2.5\r\n", "Bodies=0\r\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line << file;

    // A value the window puts in a box counts as a change even when the box already shows it:
    // the camera program's 50 mm where the box shows the file's 20 mm at its lowest, 50.
    ot::WriteTextFile(Temp.File("OrvoCapture.cfg"), "[View]\nFocalLength=50\n");
    Find<QTabWidget>("pcMain")->setCurrentIndex(2);
    QTest::mouseClick(Find<QPushButton>("btFromCapture"), Qt::LeftButton);
    EXPECT_EQ(State.FocalMm, 50);
    EXPECT_NE(SettingsFile().find("FocalMm=50\r\n"), std::string::npos) << SettingsFile();
}

TEST_F(SkySimMainForm, HandControlsDriveTheSimulatedDevices)
{
    Create();
    Form->show();
    TSimMount& mount = Form->Server().SimMount();
    mount.Park();
    Find<QLineEdit>("edTarget")->setText("05 35 17 -05 23 28");
    emit Find<QLineEdit>("edTarget")->editingFinished();
    EXPECT_NE(Text("lbTarget").find("05h 35m 17"), std::string::npos) << Text("lbTarget");
    QTest::mouseClick(Find<QPushButton>("btGoto"), Qt::LeftButton);
    EXPECT_FALSE(mount.ReadStatus().AtPark);
    EXPECT_TRUE(mount.ReadStatus().Slewing);
    QTest::mouseClick(Find<QPushButton>("btStop"), Qt::LeftButton);
    EXPECT_FALSE(mount.ReadStatus().Slewing);

    {
        // A fresh install has no deep-sky catalogue: a name says so and where one is chosen;
        // coordinates that do not read say only that they are unknown.
        ResetObjectCatalogs();
        std::string warned;
        platform::TScopedDialogAnswers answers(
            {.Warn = [&](QWidget*, const std::string&, const std::string& text) { warned = text; }});
        const std::string missing = " - no deep sky catalogue is loaded, so names other than the Sun, the Moon and "
                                    "the planets are unknown: choose one under Sky > Deep sky catalogue (NGC.csv "
                                    "of OpenNGC or a deep_sky.csv)";
        const auto goTo = [&](const char* text)
        {
            warned.clear();
            Find<QLineEdit>("edTarget")->setText(text);
            QTest::mouseClick(Find<QPushButton>("btGoto"), Qt::LeftButton);
        };
        goTo("M 42");
        EXPECT_EQ(warned, "Unknown object or coordinates: M 42" + missing);
        EXPECT_FALSE(mount.ReadStatus().Slewing);
        emit Find<QLineEdit>("edTarget")->editingFinished();
        EXPECT_EQ(Text("lbTarget"), "Unknown object or coordinates: M 42" + missing);
        goTo("99 99");
        EXPECT_EQ(warned, "Unknown object or coordinates: 99 99");
        // With a catalogue chosen on the Sky tab the name is found and nothing is missing.
        const std::string ngc = Temp.File("NGC.csv");
        ot::WriteTextFile(ngc, "Name;Type;RA;Dec;MajAx;MinAx;PosAng;B-Mag;V-Mag;M\n"
                               "NGC1976;HII;05:35:16.48;-05:23:22.8;90;60;0;;4.0;042\n");
        Find<QLineEdit>("edDso")->setText(QString::fromStdString(ngc));
        emit Find<QLineEdit>("edDso")->editingFinished();
        goTo("M 42");
        EXPECT_EQ(warned, "");
        EXPECT_TRUE(mount.ReadStatus().Slewing);
        QTest::mouseClick(Find<QPushButton>("btStop"), Qt::LeftButton);
        goTo("no such thing");
        EXPECT_EQ(warned, "Unknown object or coordinates: no such thing");
        Find<QLineEdit>("edDso")->setText("");
        emit Find<QLineEdit>("edDso")->editingFinished();
    }
    QTest::mouseClick(Find<QPushButton>("btPark"), Qt::LeftButton);
    EXPECT_TRUE(mount.ReadStatus().AtPark);
    EXPECT_EQ(Find<QPushButton>("btPark")->text().toStdString(), "Unpark");
    EXPECT_NE(Text("lbMountPos").find("parked"), std::string::npos);

    Find<QSpinBox>("seFocTarget")->setValue(1200);
    QTest::mouseClick(Find<QPushButton>("btFocGoto"), Qt::LeftButton);
    Form->Server().Lock();
    const bool moving = Form->Server().ActiveFocuser().ReadStatus().IsMoving;
    Form->Server().Unlock();
    EXPECT_TRUE(moving);
    QTest::mouseClick(Find<QPushButton>("btFocHalt"), Qt::LeftButton);
    auto* filter = Find<QComboBox>("cbFilter");
    ASSERT_EQ(filter->count(), 5);
    emit filter->activated(3);
    Form->Server().Lock();
    const int32_t position = Form->Server().ActiveWheel().GetPosition();
    Form->Server().Unlock();
    EXPECT_TRUE(position == 3 || position == -1); // moving towards B
}

// The device labels in full: the mount's state with ", moving" while a pad button is held and
// its site line, the focuser's line with the position of sharp focus.
TEST_F(SkySimMainForm, DeviceLabelsShowTheManualMoveTheSiteAndTheSharpFocus)
{
    Create();
    Form->show();
    Form->Server().SimMount().Park();
    QTest::mouseClick(Find<QPushButton>("btPark"), Qt::LeftButton); // unpark
    const auto labels = [&]
    {
        Clock.Advance(1100); // the labels are read once a second
        Form->StatusTimer();
        return Text("lbMountPos");
    };
    auto* north = Find<QPushButton>("btN");
    QTest::mousePress(north, Qt::LeftButton);
    std::string mount = labels();
    EXPECT_NE(mount.find("tracking, moving, pier "), std::string::npos) << mount;
    EXPECT_NE(mount.find("\r\nSite 50.00° N  15.00° E"), std::string::npos) << mount;
    QTest::mouseRelease(north, Qt::LeftButton);
    mount = labels();
    EXPECT_EQ(mount.find("moving"), std::string::npos) << mount;
    QTest::mousePress(Find<QPushButton>("btE"), Qt::LeftButton);
    EXPECT_NE(labels().find(", moving"), std::string::npos);
    QTest::mouseClick(Find<QPushButton>("btStop"), Qt::LeftButton);
    EXPECT_EQ(labels().find("moving"), std::string::npos);
    QTest::mouseRelease(Find<QPushButton>("btE"), Qt::LeftButton);

    Form->Server().Lock();
    auto* focuser = dynamic_cast<capture::TSimFocuser*>(&Form->Server().ActiveFocuser());
    ASSERT_TRUE(focuser);
    const int32_t sharp = focuser->SharpPosition();
    Form->Server().Unlock();
    const std::string text = Text("lbFocuser");
    EXPECT_EQ(text.rfind("Position ", 0), 0u) << text;
    EXPECT_NE(text.find(" °C\r\nSharp focus (simulator) at " + std::to_string(sharp)), std::string::npos) << text;
}

// The folder and file choosers, Find for the star catalogue and Help, answered in the user's
// place: each choice lands in its edit, in Config and in the settings file; a cancel changes
// nothing.
TEST_F(SkySimMainForm, ChoosersFindAndHelp)
{
    Create();
    const std::string folder = Temp / "catalogues";
    std::filesystem::create_directories(folder);
    std::string asked, filter, initialDir, chosenFile = Temp / "chosen.csv";
    bool answer = true;
    platform::TScopedDialogAnswers answers({
        .OpenFiles =
            [&](QWidget*, platform::TOpenDialog& d)
        {
            filter = d.Filter;
            initialDir = d.InitialDir;
            d.FileName = chosenFile;
            return answer;
        },
        .Input =
            [&](QWidget*, const std::string& title, const std::string&, std::string& value)
        {
            asked = title;
            value = folder;
            return answer;
        },
    });

    QTest::mouseClick(Find<QPushButton>("btCatDir"), Qt::LeftButton);
    EXPECT_EQ(asked, "Folder of downloaded catalogues (ASTAP, Stellarium, Cartes du Ciel, OpenNGC ...)");
    EXPECT_EQ(Find<QLineEdit>("edCatDir")->text().toStdString(), folder);
    EXPECT_EQ(Form->Config.CatalogFolder, folder);
    EXPECT_NE(SettingsFile().find(folder), std::string::npos);

    struct TFileCase
    {
        const char* Button;
        const char* Edit;
        std::string TSkySimConfig::*Field;
        const char* Filter;
    };
    const TFileCase files[] = {
        {"btDso", "edDso", &TSkySimConfig::DsoPath, "Deep sky catalogue (NGC.csv, deep_sky.csv)|*.csv|All files|*"},
        {"btPtc", "edPtc", &TSkySimConfig::PtcFile, "Sensor analysis (*.csv)|*.csv|All files|*"},
    };
    for (const TFileCase& c : files)
    {
        QTest::mouseClick(Find<QPushButton>(c.Button), Qt::LeftButton);
        EXPECT_EQ(filter, c.Filter);
        EXPECT_EQ(Find<QLineEdit>(c.Edit)->text().toStdString(), chosenFile) << c.Button;
        EXPECT_EQ(Form->Config.*c.Field, chosenFile) << c.Button;
    }

    // The catalogue chooser by kind: the own catalogue is a file, starting in the simulator's
    // catalogue folder; Stellarium a folder.
    auto* kind = Find<QComboBox>("cbCatalog");
    kind->setCurrentIndex(StarSourceOrvo);
    chosenFile = Temp / "mine.orvostars";
    QTest::mouseClick(Find<QPushButton>("btAstap"), Qt::LeftButton);
    EXPECT_EQ(filter, "OrvoSkySim catalogue (*.orvostars)|*.orvostars|All files|*");
    EXPECT_EQ(initialDir, SkySimCatalogFolder());
    EXPECT_EQ(Form->Config.OwnCatalog, chosenFile);
    kind->setCurrentIndex(StarSourceStellarium);
    QTest::mouseClick(Find<QPushButton>("btAstap"), Qt::LeftButton);
    EXPECT_EQ(asked, "Folder of the Stellarium star catalogues (stars/hip_gaia3)");
    EXPECT_EQ(Form->Config.StellariumPath, folder);

    answer = false; // cancelled: nothing changes
    Find<QLineEdit>("edCatDir")->clear();
    QTest::mouseClick(Find<QPushButton>("btCatDir"), Qt::LeftButton);
    EXPECT_TRUE(Find<QLineEdit>("edCatDir")->text().isEmpty());

    // Find for the own catalogue: nothing in an empty folder, then the file below the folder.
    std::string warned, informed, failed;
    platform::TScopedDialogAnswers messages({
        .Warn = [&](QWidget*, const std::string&, const std::string& text) { warned = text; },
        .Error = [&](QWidget*, const std::string&, const std::string& text) { failed = text; },
        .Inform = [&](QWidget*, const std::string&, const std::string& text) { informed = text; },
    });
    Form->Config.OwnCatalog.clear();
    kind->setCurrentIndex(StarSourceOrvo);
    Find<QLineEdit>("edAstap")->clear();
    TakeFolder(folder);
    QTest::mouseClick(Find<QPushButton>("btFindAstap"), Qt::LeftButton);
    EXPECT_EQ(warned, std::string("Nothing was found.\r\n\r\n") + CatalogHint(StarSourceOrvo));
    std::filesystem::create_directories(folder + "/sub");
    ot::WriteTextFile(folder + "/sub/found.orvostars", "x");
    QTest::mouseClick(Find<QPushButton>("btFindAstap"), Qt::LeftButton);
    EXPECT_EQ(informed.rfind("Star database found: ", 0), 0u) << informed;
    EXPECT_EQ(Form->Config.OwnCatalog, folder + "/sub/found.orvostars");

    // Help without a user guide next to the program.
    QTest::mouseClick(Find<QPushButton>("btHelp"), Qt::LeftButton);
    EXPECT_EQ(failed.rfind("User guide not found:\r\n", 0), 0u) << failed;
    EXPECT_NE(failed.find("OrvoSkySim-UserGuide.pdf"), std::string::npos) << failed;
}

TEST_F(SkySimMainForm, NoiseSettingsGiveTheirUnitsAndASensorAnalysisThatCannotBeUsedIsNamed)
{
    Create();
    // Each noise and optics setting says in what it is counted.
    const std::vector<std::pair<const char*, std::string>> labels = {
        {"seVignette", "Vignetting [light loss in the corner, 0..1]"},
        {"seDust", "Dust [rings on the sensor]"},
        {"seHot", "Hot pixels [fraction of the pixels]"},
        {"seCosmic", "Cosmic rays [per cm² per s]"},
        {"seGlow", "Amplifier glow [e-/s at the right edge]"},
        {"seBits", "ADC bits"}};
    for (const auto& [name, caption] : labels)
    {
        QWidget* field = Form->findChild<QWidget*>(name);
        ASSERT_NE(field, nullptr) << name;
        auto* form = qobject_cast<QFormLayout*>(field->parentWidget()->layout());
        ASSERT_NE(form, nullptr) << name;
        QWidget* label = form->labelForField(field);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(qobject_cast<QLabel*>(label)->text().toStdString(), caption);
    }
    // A file the simulated camera cannot use is named at once, and the camera keeps its model.
    const std::string missing = Temp / "no-such-analysis.csv";
    const std::string empty = Temp / "empty.csv";
    const std::string good = Temp / "good.csv";
    ot::WriteTextFile(empty, "");
    ot::WriteTextFile(good, "gain;e_per_adu;read_noise_e\n0;1.5;3.2\n");
    const std::vector<std::pair<std::string, std::string>> files = {
        {missing, "Sensor analysis not used (file not found: " + missing +
                      ") - the simulated camera keeps its own sensor values."},
        {empty, "Sensor analysis not used (empty sensor analysis) - the simulated camera keeps its own sensor values."},
        {good, "Sensor analysis: " + good}};
    auto* edit = Find<QLineEdit>("edPtc");
    for (const auto& [file, status] : files)
    {
        edit->setText(QString::fromStdString(file));
        emit edit->editingFinished();
        EXPECT_EQ(sbStatusText(), status);
        EXPECT_EQ(Form->Config.PtcFile, file);
    }
    // Given on the command line, it is checked when the window opens.
    Form.reset();
    Create({"-simsensor", missing});
    EXPECT_EQ(sbStatusText(), "Sensor analysis not used (file not found: " + missing +
                                  ") - the simulated camera keeps its own sensor values.");
}

TEST_F(SkySimMainForm, StatusTimerRequestsAndIdleRule)
{
    Create();
    Form->show();
    ASSERT_TRUE(SendControlRequest(uint16_t(Port), "minimize"));
    Form->StatusTimer();
    EXPECT_FALSE(Form->isVisible());
    ASSERT_TRUE(SendControlRequest(uint16_t(Port), "setup"));
    Form->StatusTimer();
    EXPECT_TRUE(Form->isVisible());

    // Idle: never with 0 minutes; a hidden window without clients ends after the minutes set.
    Find<QSpinBox>("seIdle")->setValue(0);
    Form->hide();
    Clock.Advance(3600 * 1000);
    Form->StatusTimer();
    EXPECT_FALSE(Form->Ended());
    ASSERT_TRUE(PingRunningInstance(uint16_t(Port))); // a request now
    Find<QSpinBox>("seIdle")->setValue(2);
    Form->StatusTimer();
    EXPECT_FALSE(Form->Ended());
    Clock.Advance(119 * 1000);
    Form->StatusTimer();
    EXPECT_FALSE(Form->Ended());
    Clock.Advance(2 * 1000);
    Form->StatusTimer();
    EXPECT_TRUE(Form->Ended());
}

TEST_F(SkySimMainForm, QuitRequestEndsTheProgram)
{
    Create();
    ASSERT_TRUE(SendControlRequest(uint16_t(Port), "quit"));
    Form->StatusTimer();
    EXPECT_TRUE(Form->Ended());
}

TEST_F(SkySimMainForm, ClosingWithAClientConnected)
{
    Create();
    Form->show();
    TAlpacaRequest connect;
    connect.Method = "PUT";
    connect.Path = "/api/v1/telescope/0/connected";
    connect.Body = "Connected=true";
    connect.ContentType = "application/x-www-form-urlencoded";
    Form->Server().Route(connect);
    for (const auto& [answer, visible, ended] : {std::tuple{platform::TDialogAnswer::daCancel, true, false},
                                                 {platform::TDialogAnswer::daNo, false, false},
                                                 {platform::TDialogAnswer::daYes, false, true}})
    {
        Form->show();
        std::string asked;
        platform::TScopedDialogAnswers answers(
            {.Ask = [&](QWidget*, const std::string&, const std::string& text, bool, bool)
             {
                 asked = text;
                 return answer;
             }});
        Form->close();
        EXPECT_EQ(asked.rfind("Clients are connected to the simulator.", 0), 0u);
        EXPECT_EQ(Form->isVisible(), visible);
        EXPECT_EQ(Form->Ended(), ended);
    }
    // Hide keeps serving.
    EXPECT_TRUE(PingRunningInstance(uint16_t(Port)));
}

TEST_F(SkySimMainForm, LanguageOfTheCameraProgramsSettings)
{
    struct TCase
    {
        const char* File;
        const char* Code;
    };
    const TCase cases[] = {{"[View]\nLanguage= DE \n", "de"}, {"[View]\nLanguage=cs\n", "cs"},
                           {"[View]\nLanguage=fr\n", "en"},   {"[View]\n", "en"},
                           {"\x01\xff garbage [[[\n", "en"},  {nullptr, "en"}};
    for (const TCase& c : cases)
    {
        const std::string file = Temp.File("OrvoCapture.cfg");
        std::remove(file.c_str());
        if (c.File)
            ot::WriteTextFile(file, c.File);
        std::string code;
        capture::ReadLanguageSetting(CaptureSettingsFile(), code);
        EXPECT_EQ(code, c.Code) << (c.File ? c.File : "no file");
    }
    // A translation where LoadTranslation looks for it translates the window's captions.
    platform::ForceDirectories(Temp / "languages");
    ot::WriteTextFile(Temp.File("languages/OrvoSkySim.de.po"),
                      "msgid \"\"\nmsgstr \"\"\n\nmsgid \"Hide\"\nmsgstr \"Verbergen\"\n");
    capture::LoadTranslation("de", {"OrvoSkySim", Temp.Path() + "/"});
    Create();
    EXPECT_EQ(Find<QPushButton>("btClose")->text().toStdString(), "Verbergen");
    Form.reset();
    capture::LoadTranslation("xx", {"OrvoSkySim", Temp.Path() + "/"});
    EXPECT_EQ(capture::CurrentLanguage(), "en");
    Create();
    EXPECT_EQ(Find<QPushButton>("btClose")->text().toStdString(), "Hide");
}

TEST_F(SkySimMainForm, FocalLengthAppliesAfterTheLastKeystrokeOrFromTheCameraProgram)
{
    Create();
    Form->show();
    QApplication::setActiveWindow(Form.get());
    Find<QTabWidget>("pcMain")->setCurrentIndex(2);
    auto* focal = Find<QDoubleSpinBox>("seFocal");
    focal->setFocus();
    ASSERT_TRUE(focal->hasFocus());
    {
        focal->setValue(800);
        EXPECT_EQ(State.FocalMm, 575); // waits for the timer
        Form->FocalTimer();
        EXPECT_EQ(State.FocalMm, 800);
        focal->setValue(900);
        emit focal->editingFinished(); // leaving the field applies at once
        EXPECT_EQ(State.FocalMm, 900);
    }
    focal->clearFocus();
    Form->setFocus();
    focal->setValue(1000); // without the focus: at once
    EXPECT_EQ(State.FocalMm, 1000);

    std::string informed;
    platform::TScopedDialogAnswers answers(
        {.Inform = [&](QWidget*, const std::string&, const std::string& text) { informed = text; }});
    QTest::mouseClick(Find<QPushButton>("btFromCapture"), Qt::LeftButton);
    EXPECT_EQ(informed, "OrvoCapture has no focal length set (Plate solving / view: focal length).");
    ot::WriteTextFile(Temp.File("OrvoCapture.cfg"), "[View]\nFocalLength=1250\n");
    QTest::mouseClick(Find<QPushButton>("btFromCapture"), Qt::LeftButton);
    EXPECT_EQ(State.FocalMm, 1250);
    EXPECT_EQ(Form->findChild<QStatusBar*>("sbStatus")->currentMessage().toStdString(),
              "Focal length 1250 mm taken from OrvoCapture.");
}

// A real mount over Alpaca (a second server on the loopback) in place of the simulated one, and
// connections that fail.
// Find over Alpaca on the loopback: the window's own simulator answers the discovery but is not
// listed; another simulator's mount is the single hit and is chosen at once. Without hits the
// information box.
TEST_F(SkySimMainForm, FindListsOtherServersButNotItself)
{
    constexpr uint32_t Loopback = 0x7F000001;
    TSimSkyState otherState;
    const auto otherPort = uint16_t(platform::FreeLoopbackPort());
    TSkySimServer other(otherPort, "127.0.0.1", capture::SystemSimClock(), otherState);
    ASSERT_TRUE(other.Start()) << other.LastError();
    TSkySimDiscovery otherDiscovery(otherPort, 0, "127.0.0.1");
    ASSERT_TRUE(otherDiscovery.Active()) << otherDiscovery.Error();
    const int32_t ownUdp = std::stoi(std::getenv("ORVO_SKYSIM_DISCOVERY_PORT"));
    Targets = {{Loopback, ownUdp}, {Loopback, otherDiscovery.UdpPort()}};
    Create();
    Form->show();
    ASSERT_TRUE(Form->Discovery() && Form->Discovery()->Active());
    auto* kind = Find<QComboBox>("cbMountKind");
    EXPECT_FALSE(Find<QPushButton>("btMountFind")->isEnabled());
    kind->setCurrentIndex(1);
    ASSERT_TRUE(Find<QPushButton>("btMountFind")->isEnabled());
    QTest::mouseClick(Find<QPushButton>("btMountFind"), Qt::LeftButton);
    auto* found = Find<QComboBox>("cbMountFound");
    ASSERT_EQ(found->count(), 1);
    const std::string address = "127.0.0.1:" + std::to_string(otherPort);
    EXPECT_NE(found->itemText(0).toStdString().find("  (" + address + " #0)"), std::string::npos)
        << found->itemText(0).toStdString();
    EXPECT_EQ(Form->Config.MountAddress, address);
    EXPECT_EQ(Form->Config.MountDevice, "0");
    EXPECT_EQ(sbStatusText(), "Found 1 - choose in the list \"Found\".");
    EXPECT_GE(Form->Discovery()->ReplyCount(), 1); // it did answer, and was skipped

    std::string informed;
    platform::TScopedDialogAnswers answers(
        {.Inform = [&](QWidget*, const std::string&, const std::string& text) { informed = text; }});
    kind->setCurrentIndex(2); // INDI lists nothing: the user types the device
    EXPECT_EQ(found->count(), 0);
    QTest::mouseClick(Find<QPushButton>("btMountFind"), Qt::LeftButton);
    EXPECT_EQ(informed, "No mount was found (Alpaca: discovery in the local network; INDI: enter the address and "
                        "the name of the device).");
}

TEST_F(SkySimMainForm, RealMountConnectAndDisconnect)
{
    TSimSkyState otherState;
    otherState.SensorWidth = 96;
    otherState.SensorHeight = 64;
    const auto otherPort = uint16_t(platform::FreeLoopbackPort());
    TSkySimServer other(otherPort, "127.0.0.1", capture::SystemSimClock(), otherState);
    ASSERT_TRUE(other.Start()) << other.LastError();
    Create();
    Form->show();
    EXPECT_EQ(Text("lbMountSrc"), "The built-in simulated mount (errors of the mount below).");
    EXPECT_FALSE(Find<QLineEdit>("edMountAddr")->isEnabled());
    {
        std::string warned;
        platform::TScopedDialogAnswers answers(
            {.Warn = [&](QWidget*, const std::string&, const std::string& text) { warned = text; }});
        Find<QComboBox>("cbMountKind")->setCurrentIndex(2); // INDI without a device name
        QTest::mouseClick(Find<QPushButton>("btMountConnect"), Qt::LeftButton);
        EXPECT_EQ(warned, "The mount was not connected: INDI: the name of the device is missing");
        EXPECT_EQ(Text("lbMountSrc"), warned);
    }
    Find<QComboBox>("cbMountKind")->setCurrentIndex(1);
    Find<QLineEdit>("edMountAddr")->setText(QString::fromStdString("127.0.0.1:" + std::to_string(otherPort)));
    Find<QLineEdit>("edMountDev")->setText("0");
    QTest::mouseClick(Find<QPushButton>("btMountConnect"), Qt::LeftButton);
    EXPECT_EQ(Text("lbMountSrc").rfind("Connecting ", 0), 0u) << Text("lbMountSrc");
    EXPECT_FALSE(Find<QPushButton>("btMountConnect")->isEnabled());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Form->ExtInUse(0) && std::chrono::steady_clock::now() < until)
    {
        Form->StatusTimer();
        QTest::qWait(20);
    }
    ASSERT_TRUE(Form->ExtInUse(0));
    EXPECT_NE(Text("lbMountSrc").find("- the camera shows the sky where it points."), std::string::npos);
    Form->Server().Lock();
    capture::TAstroMount* active = &Form->Server().ActiveMount();
    Form->Server().Unlock();
    EXPECT_EQ(active, dynamic_cast<capture::TAstroMount*>(Form->ExtInUse(0)));
    // The rates of the real mount, at the middle item; the simulated ones come back with their
    // index.
    auto* rate = Find<QComboBox>("cbRate");
    const std::vector<std::string> realRates = active->Caps.AxisRateNames;
    ASSERT_EQ(rate->count(), std::max<int>(1, int(realRates.size())));
    EXPECT_EQ(rate->currentIndex(), rate->count() / 2);
    EXPECT_EQ(rate->itemText(0).toStdString(), realRates.empty() ? std::string("1") : realRates[0]);
    // The hand controls drive the real mount.
    QTest::mouseClick(Find<QPushButton>("btPark"), Qt::LeftButton); // parked at the start: unpark
    other.Lock();
    EXPECT_FALSE(other.SimMount().ReadStatus().AtPark);
    other.Unlock();
    QTest::mouseClick(Find<QPushButton>("btMountDisconnect"), Qt::LeftButton);
    EXPECT_FALSE(Form->ExtInUse(0));
    EXPECT_EQ(Text("lbMountSrc"), "The built-in simulated mount (errors of the mount below).");
    EXPECT_EQ(Form->Config.MountKind, 1);
    EXPECT_EQ(rate->count(), 7);
    EXPECT_EQ(rate->currentIndex(), 4);
    Form.reset();
    other.Stop();
}

// A real focuser (another simulator's, over Alpaca): "Sharp here" takes its position as the sharp
// focus, saved and put into its blur model; the button only serves a real focuser.
TEST_F(SkySimMainForm, SharpHereWithARealFocuser)
{
    TSimSkyState otherState;
    const auto otherPort = uint16_t(platform::FreeLoopbackPort());
    TSkySimServer other(otherPort, "127.0.0.1", capture::SystemSimClock(), otherState);
    ASSERT_TRUE(other.Start()) << other.LastError();
    Create();
    Form->show();
    EXPECT_FALSE(Find<QPushButton>("btFocSharpHere")->isEnabled());
    Find<QComboBox>("cbFocKind")->setCurrentIndex(1);
    Find<QLineEdit>("edFocAddr")->setText(QString::fromStdString("127.0.0.1:" + std::to_string(otherPort)));
    Find<QLineEdit>("edFocDev")->setText("0");
    QTest::mouseClick(Find<QPushButton>("btFocConnect"), Qt::LeftButton);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Form->ExtInUse(1) && std::chrono::steady_clock::now() < until)
    {
        Form->StatusTimer();
        QTest::qWait(20);
    }
    ASSERT_TRUE(Form->ExtInUse(1));
    ASSERT_TRUE(Find<QPushButton>("btFocSharpHere")->isEnabled());
    Form->Server().Lock();
    const int32_t position = Form->Server().ActiveFocuser().ReadStatus().Position;
    Form->Server().Unlock();
    Find<QSpinBox>("seFocSharp")->setValue(position + 500); // far from sharp: blurred
    Find<QDoubleSpinBox>("seFocStepsPx")->setValue(100);
    EXPECT_NEAR(State.FocusBlurPx(), 5, 0.01);
    QTest::mouseClick(Find<QPushButton>("btFocSharpHere"), Qt::LeftButton);
    EXPECT_EQ(Form->Config.FocuserSharpPos, position);
    EXPECT_EQ(Find<QSpinBox>("seFocSharp")->value(), position);
    EXPECT_NE(SettingsFile().find(std::to_string(position)), std::string::npos);
    EXPECT_NEAR(State.FocusBlurPx(), 0, 0.01);
    Clock.Advance(1100);
    Form->StatusTimer();
    const std::string label = Text("lbFocuser");
    EXPECT_TRUE(label.ends_with("\r\nSharp focus (simulator) at " + std::to_string(position))) << label;
    QTest::mouseClick(Find<QPushButton>("btFocDisconnect"), Qt::LeftButton);
    EXPECT_FALSE(Find<QPushButton>("btFocSharpHere")->isEnabled());
    Form.reset();
    other.Stop();
}

// The preview: own exposures while the window is seen and the preview is on, then a client's
// frame, marked as such.
TEST_F(SkySimMainForm, PreviewShowsOwnExposuresThenClientFrames)
{
    ShowWithSmallSensor();
    TSkySimPreviewView* view = Form->PreviewView();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->HasPicture());
    WaitForPreviewPicture();
    ASSERT_TRUE(view->HasPicture());
    EXPECT_FALSE(view->FromClient());
    EXPECT_EQ(view->Picture().width(), 96);
    platform::testing::KeepShot(view, "skysim_preview_own");

    // A client downloads a frame: the preview shows it as a client's.
    TAlpacaRequest r;
    r.Method = "PUT";
    r.ContentType = "application/x-www-form-urlencoded";
    r.Path = "/api/v1/camera/0/connected";
    r.Body = "Connected=True";
    ASSERT_EQ(Form->Server().Route(r).Status, 200);
    r.Path = "/api/v1/camera/0/startexposure";
    r.Body = "Duration=0.2&Light=True";
    ASSERT_EQ(Form->Server().Route(r).Status, 200);
    Clock.Advance(300);
    TAlpacaRequest get;
    get.Path = "/api/v1/camera/0/imagearray";
    get.Accept = "application/imagebytes";
    ASSERT_EQ(Form->Server().Route(get).Status, 200);
    const auto until2 = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!view->FromClient() && std::chrono::steady_clock::now() < until2)
    {
        Form->StatusTimer();
        QTest::qWait(20);
    }
    EXPECT_TRUE(view->FromClient());
    r.Path = "/api/v1/camera/0/connected";
    r.Body = "Connected=False";
    Form->Server().Route(r);
}

// A paint device that only notes where each piece of text lands, in device pixels.
class TTextRecorder : public QPaintDevice
{
public:
    explicit TTextRecorder(QSize size) : size_(size), engine_(this) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    std::vector<std::pair<QString, QRectF>> Texts;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric)
        {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmWidthMM:
            return size_.width() * 254 / 960;
        case PdmHeightMM:
            return size_.height() * 254 / 960;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 96; // the resolutions
        }
    }

private:
    class TEngine : public QPaintEngine
    {
    public:
        explicit TEngine(TTextRecorder* device) : QPaintEngine(QPaintEngine::AllFeatures), device_(device) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& state) override
        {
            if (state.state() & QPaintEngine::DirtyTransform)
                transform_ = state.transform();
        }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override
        {
            const QRectF r(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
            device_->Texts.emplace_back(item.text(), transform_.mapRect(r));
        }
        Type type() const override { return QPaintEngine::User; }

    private:
        TTextRecorder* device_;
        QTransform transform_;
    };
    QSize size_;
    mutable TEngine engine_;
};

// The lines the recorded texts make: the pieces drawn at one height joined from left to right,
// blanks that do not break read as blanks.
std::vector<std::string> DrawnLines(const std::vector<std::pair<QString, QRectF>>& texts)
{
    std::map<int, std::vector<std::pair<double, QString>>> rows;
    for (const auto& [text, r] : texts)
        rows[int(std::lround(r.top()))].emplace_back(r.left(), text);
    std::vector<std::string> lines;
    for (auto& [top, pieces] : rows)
    {
        std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QString line;
        for (const auto& piece : pieces)
            line += piece.second;
        lines.push_back(line.replace(QChar::Nbsp, ' ').toStdString());
    }
    return lines;
}

// The values of an overlay line, which are set apart by three blanks ("RA ...   Dec ...").
std::vector<std::string> OverlayValues(const std::string& line)
{
    std::vector<std::string> values;
    for (const QString& v : QString::fromStdString(line).split("   ", Qt::SkipEmptyParts))
        values.push_back(v.trimmed().toStdString());
    return values;
}

// The preview's texts, at the window's default and smallest size, before and with a picture:
// none runs out of the preview, none lies over another and where a line wraps it wraps between
// its values, each value ("Dec +90° 00′ 00″") whole on one line.
TEST_F(SkySimMainForm, PreviewTextsNeitherOverlapNorLeaveTheView)
{
    ShowWithSmallSensor();
    TSkySimPreviewView* view = Form->PreviewView();
    ASSERT_TRUE(view);
    const auto check = [&](const std::string& when)
    {
        for (const QSize size : {QSize(1280, 800), Form->minimumSize()})
        {
            Form->resize(size);
            Form->StatusTimer();
            QApplication::processEvents();
            const std::string at = when + " at " + std::to_string(size.width()) + " x " + std::to_string(size.height());
            platform::testing::KeepShot(Form.get(), "skysim_preview_texts_" + when + "_" + std::to_string(size.width()));
            TTextRecorder recorder(view->size());
            view->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
            ASSERT_GE(recorder.Texts.size(), 2u) << at;
            const QRectF inside(QPointF(0, 0), QSizeF(view->size()));
            for (size_t i = 0; i < recorder.Texts.size(); ++i)
            {
                const auto& [text, r] = recorder.Texts[i];
                EXPECT_TRUE(inside.contains(r)) << at << ": \"" << text.toStdString() << "\" runs out of the preview";
                for (size_t j = i + 1; j < recorder.Texts.size(); ++j)
                    EXPECT_FALSE(r.intersects(recorder.Texts[j].second))
                        << at << ": \"" << text.toStdString() << "\" lies over \""
                        << recorder.Texts[j].first.toStdString() << "\"";
            }
            const std::vector<std::string> lines = DrawnLines(recorder.Texts);
            ASSERT_FALSE(view->MountLine.empty()) << at;
            for (const std::string& line : {view->MountLine, view->FieldOfViewText()})
                for (const std::string& value : OverlayValues(line))
                    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                            [&](const std::string& l) { return l.find(value) != std::string::npos; }))
                        << at << ": \"" << value << "\" is split over lines";
        }
    };
    check("start");
    WaitForPreviewPicture();
    ASSERT_TRUE(view->HasPicture());
    check("frame");
}

// No caption cut, no control outside its panel and no overlap on any tab, at the default size
// and maximised, on the start and with a frame in the preview; no text cut at the smallest size.
TEST_F(SkySimMainForm, LayoutAuditFindsNothingBeforeAndAfterAFrame)
{
    using namespace framework::testing;
    ShowWithSmallSensor();
    QApplication::processEvents();
    const std::vector<QSize> sizes = AuditSizes(Form.get());
    // The sizes users meet: the default one and the smallest (the test's screen holds both).
    ASSERT_EQ(sizes.front(), QSize(1280, 800)) << "the window's default size";
    ASSERT_EQ(SmallerSizes(Form.get()), std::vector<QSize>{QSize(858, 560)}) << "the window's smallest size";
    auto findings = AuditAtSizes(Form.get(), "skysim_start", sizes);
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
    TSkySimPreviewView* view = Form->PreviewView();
    ASSERT_TRUE(view);
    WaitForPreviewPicture();
    ASSERT_TRUE(view->HasPicture());
    findings = AuditAtSizes(Form.get(), "skysim_frame", sizes);
    // At the smallest window too, every text whole.
    for (const std::string& f : CutTexts(AuditAtSizes(Form.get(), "skysim_frame", SmallerSizes(Form.get()))))
        findings.push_back(f);
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
}

} // namespace
