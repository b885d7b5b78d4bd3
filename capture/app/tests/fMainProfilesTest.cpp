// Settings profiles of the main window, the settings file checked as text: the save with its
// name rules, erased section and key order, camera keys only while their controls exist; the
// load with its general part at once and the camera part when the camera connects; the delete
// with its question; the start-up profile; other programs' sections kept; an unwritable file.

#include "capture/app/fMain.h"
#include "capture/app/tests/fMainTestCameras.h"
#include "capture/app/tests/fMainTestTicks.h"
#include "capture/core/uIniFiles.h"
#include "capture/devices/uSimCamera.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/pipeline/uWaitPump.h"
#include "capture/toolkit/uExposureSpin.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

using apptest::TParkedCamera;

// While an object of this type lives, the dialogs it intercepts are answered by its handler, and
// their texts are kept in order of appearance. The handler captures this, so the object must stay
// where it was made.
struct TBoxes
{
    std::vector<std::string> Texts;
    // A negative value takes the first button offered, or 0 when none is offered. A test that
    // needs a certain reply sets mrYes or mrNo before the click.
    int32_t Answer = -1;
    // Declared last, so it is built after Texts and Answer and destroyed before them; the handler
    // never outlives the members it uses.
    platform::TScopedDialogAnswers Answers{platform::TDialogAnswers{
        .Choose = [this](QWidget*, const std::string&, const std::string& text, const std::vector<int32_t>& r)
        {
            Texts.push_back(text);
            return Answer >= 0 ? Answer : (r.empty() ? 0 : r.front());
        }}};
};

// Each test gets a fresh fixture with its own directory, settings file and clock. The members are
// ready before the test body runs, so a window made there already finds the redirected settings
// directory.
class Profiles : public ::testing::Test
{
protected:
    void SetUp() override { SetScreenPixelsPerInch(96); }
    void TearDown() override { FinalizeSections(); }
    // Runs after the test body, also when a failed ASSERT left it early, and lets a camera that is
    // still parked go on. A second set_value on a promise throws, which in a destructor would end
    // the program; released_ prevents that.
    ~Profiles() override
    {
        if (!released_)
            Release.set_value();
    }
    // The constructor of the window already reads the profile list and the start-up profile, so a
    // test that needs them writes the file first. The timer is stopped so that no tick changes the
    // window between two steps.
    std::unique_ptr<TfrmMain> Make()
    {
        auto w = std::make_unique<TfrmMain>();
        w->Timer->stop();
        return w;
    }
    // Connects a camera with fixed limits in one synchronous step by calling OnCameraConnected
    // directly. Works once per test, since get_future on the same promise throws the second time.
    void Park(TfrmMain& w)
    {
        TCameraCaps c;
        // The limits are wide enough for the values the tests use: Bin=3 fits within 4, a gain of
        // 123 within 570, and ReadoutMode=1 is the second of two modes.
        c.MaxBinX = c.MaxBinY = 4;
        c.ExposureMin = 0.000032;
        c.ExposureMax = 2000;
        c.HasGain = true;
        c.GainMax = 570;
        c.HasOffset = true;
        c.OffsetMax = 80;
        c.ReadoutModes = {"Normal", "High speed"};
        c.CanGetTemperature = c.CanSetTemperature = c.CanGetCoolerPower = true;
        auto camera = std::make_unique<TParkedCamera>(Clock, Release.get_future().share());
        // Taken before the move below. The camera object itself stays where it is when its owner
        // changes, so the pointer is good for as long as the worker keeps the camera.
        TParkedCamera* raw = camera.get();
        raw->Info.Name = "Test cam";
        raw->Info.CameraXSize = 640;
        raw->Info.CameraYSize = 480;
        raw->Info.MaxADU = 4095;
        raw->Caps = c;
        w.AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), SharedClock), raw);
        w.OnCameraConnected();
    }
    void Unpark(TfrmMain& w)
    {
        // Released before the disconnect, so that stopping the worker does not have to wait for a
        // camera that is still parked.
        Release.set_value();
        released_ = true;
        w.DisconnectCameraNow();
    }
    // The same path the window uses, because ORVO_CONFIG_DIR points to this directory.
    std::string Cfg() const { return Dir.File("OrvoCapture.cfg"); }
    // The lines of one section of the settings file, without the section line.
    std::vector<std::string> Section(const std::string& name) const
    {
        // Only key names are collected, in file order. A section that is missing and one that has
        // no keys both give an empty result.
        std::vector<std::string> lines;
        bool in = false;
        std::string text = ReadTextFile(Cfg());
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find('\n', start);
            // The last line may have no line break; it then ends with the text.
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            start = end + 1;
            // Each section line decides anew whether the following lines count. The comparison is
            // exact, so "[profile.Test]" is not found under the name "Profile.Test".
            if (!line.empty() && line.front() == '[')
            {
                in = line == "[" + name + "]";
                continue;
            }
            // "Gain=123" gives "Gain". A line without an equals sign is kept whole, as substr then
            // takes everything.
            if (in && !line.empty())
                lines.push_back(line.substr(0, line.find('=')));
        }
        return lines;
    }
    QString Log(const TfrmMain& w) const { return w.memLog->toPlainText(); }
    std::vector<std::string> Items(const TfrmMain& w) const
    {
        std::vector<std::string> items;
        for (int i = 0; i < w.cbProfile->count(); ++i)
            items.push_back(w.cbProfile->itemText(i).toStdString());
        return items;
    }

    // Must stand before Config, which takes its path; members are built in this order and
    // destroyed in reverse, so the variable is restored before the directory object goes.
    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    TScopedEnv NoTour{"ORVO_GUI_TOUR", nullptr};
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
    std::shared_ptr<TVirtualWaitClock> SharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    // A reference into SharedClock, so it has to be declared after it.
    TVirtualWaitClock& Clock = *SharedClock;
    // Park hands its future to the camera; Unpark or the destructor fulfils it, whichever comes
    // first.
    std::promise<void> Release;
    bool released_ = false;
};

// The order in which a save writes them. Without a camera they open the section; with one, the
// seven camera keys come before them.
const std::vector<std::string> kGeneralKeys = {
    "Target",        "Format",         "LimitKind",   "LimitValue",       "SubfolderTemplate",
    "FileTemplate",  "NameVersion",    "StackAlign",  "StackFWHM",        "StackMinStars",
    "StackMaxShift", "StackSigmaClip", "StackSigmaK", "StackNormalizeBg", "StackGradient",
    "StackWeight",   "StackDrizzle",   "StackColor",  "StackColorAuto",   "StackColorR",
    "StackColorB",   "DebayerQ",       "Debayer",     "Reticle",          "FocalLength"};

TEST_F(Profiles, SaveReplacesBracketsErasesTheSectionAndKeepsOtherSections)
{
    // The first profile holds a key that no save writes, to show the erasing. The lower-case
    // "profile.Test" shows that the prefix is recognised in any case when the list is built.
    WriteTextFile(Cfg(),
                  "[Other.Program]\r\nKey=kept\r\n[Profile.M42 (Ha)]\r\nStale=1\r\n[profile.Test]\r\nGain=1\r\n");
    auto w = Make();
    EXPECT_EQ(Items(*w), (std::vector<std::string>{"M42 (Ha)", "Test"}));
    TBoxes boxes;
    // Blanks alone count as no name: the user gets a message and nothing is saved.
    w->cbProfile->setEditText("   ");
    w->SaveProfileClick();
    EXPECT_EQ(boxes.Texts, std::vector<std::string>{"Enter a profile name."});

    // Outer blanks are cut and square brackets become round ones, so "  M42 [Ha] " turns into "M42
    // (Ha)". A square bracket in the name would disturb the section line "[Profile.name]".
    w->cbProfile->setEditText("  M42 [Ha] ");
    w->SaveProfileClick();
    EXPECT_EQ(w->cbProfile->currentText().toStdString(), "M42 (Ha)");
    EXPECT_TRUE(Log(*w).contains(
        QString::fromUtf8("Profile \"M42 (Ha)\" saved (without camera settings \u2013 the camera is not connected).")));
    std::vector<std::string> keys = Section("Profile.M42 (Ha)");
    // Stops the test here if keys are missing, as the iterator range in the next check would
    // otherwise run past the end. Only the beginning is compared, so further keys may follow the
    // general ones.
    ASSERT_GE(keys.size(), kGeneralKeys.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + long(kGeneralKeys.size())), kGeneralKeys);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "Stale"), 0);
    EXPECT_EQ(Section("Other.Program"), std::vector<std::string>{"Key"});
    EXPECT_NE(ReadTextFile(Cfg()).find("Key=kept"), std::string::npos);

    // A pasted line break is saved as a blank: the name listed is the name loaded and deleted.
    w->cbProfile->setEditText("two\nlines");
    w->SaveProfileClick();
    EXPECT_FALSE(Section("Profile.two lines").empty());
    // File order: a saved section is written anew at the end.
    EXPECT_EQ(Items(*w), (std::vector<std::string>{"Test", "M42 (Ha)", "two lines"}));
    w->cbProfile->setEditText("two lines");
    w->LoadProfileClick();
    // Still the one message from the blank name: the load found its profile and opened no box.
    EXPECT_TRUE(boxes.Texts.size() == 1) << boxes.Texts.back();
    boxes.Answer = mrYes;
    w->DeleteProfileClick();
    EXPECT_EQ(boxes.Texts.back(), "Delete profile \"two lines\"?");
    EXPECT_TRUE(Section("Profile.two lines").empty());
    EXPECT_TRUE(Log(*w).contains("Profile \"two lines\" deleted."));
    EXPECT_EQ(w->cbProfile->currentText().toStdString(), "");
}

TEST_F(Profiles, CameraKeysOnlyWhileTheCameraControlsExist)
{
    auto w = Make();
    Park(*w);
    w->CamFull.GainEdit->setValue(123);
    // The list starts at 1x1, so index 1 is binning 2 and the file gets Bin=2, not the index.
    w->CamFull.Binning->setCurrentIndex(1);
    w->CamFull.TargetTemp->setValue(-15);
    w->cbProfile->setEditText("Night");
    w->SaveProfileClick();
    EXPECT_TRUE(Log(*w).contains("Profile \"Night\" saved."));
    std::vector<std::string> keys = Section("Profile.Night");
    const std::vector<std::string> camera = {"Exposure",    "Gain",       "Offset",  "Bin",
                                             "ReadoutMode", "TargetTemp", "CoolerOn"};
    ASSERT_GE(keys.size(), camera.size());
    // The camera keys lead the section, ahead of the general ones.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 7), camera);
    const std::string text = ReadTextFile(Cfg());
    EXPECT_NE(text.find("Gain=123"), std::string::npos);
    EXPECT_NE(text.find("Bin=2"), std::string::npos);
    EXPECT_NE(text.find("TargetTemp=-15"), std::string::npos);
    // Saved again without the camera: the section is erased first, the camera keys are gone.
    Unpark(*w);
    w->cbProfile->setEditText("Night");
    w->SaveProfileClick();
    keys = Section("Profile.Night");
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "Gain"), 0);
    EXPECT_EQ(keys.front(), "Target");
}

TEST_F(Profiles, LoadWithoutCameraAppliesTheCameraPartOnConnection)
{
    // Some values need converting or limiting on load: {time} becomes {yymmdd}_{hhmm}, Reticle=2
    // counts as on, and StackGradient=7 ends at index 3.
    WriteTextFile(Cfg(), "[Profile.Moon]\r\nExposure=0.25\r\nGain=77\r\nOffset=9\r\nBin=3\r\nReadoutMode=1\r\n"
                         "TargetTemp=-5\r\nCoolerOn=1\r\nStackColorR=2.5\r\nStackColorAuto=0\r\nReticle=2\r\n"
                         "FocalLength=1200\r\nFileTemplate={target}_{time}\r\nStackGradient=7\r\n");
    auto w = Make();
    TBoxes boxes;
    w->cbProfile->setEditText("Sun");
    w->LoadProfileClick();
    EXPECT_EQ(boxes.Texts, std::vector<std::string>{"Profile \"Sun\" does not exist."});

    // Set away from the expected 0, so that the check below proves StackColorAuto=0 was applied
    // and not just left alone.
    w->rgColorMethod->SetItemIndex(1);
    // The name is trimmed and found regardless of case, so " moon " loads Profile.Moon. The log
    // and PendingProfile keep the spelling that was typed.
    w->cbProfile->setEditText(" moon ");
    w->LoadProfileClick();
    EXPECT_TRUE(Log(*w).contains("Profile \"moon\" loaded; camera settings will be applied after connecting."));
    EXPECT_EQ(w->PendingProfile, "moon");
    // The general part at once.
    EXPECT_DOUBLE_EQ(w->seColorR->value(), 2.5);
    EXPECT_EQ(w->rgColorMethod->ItemIndex(), 0);
    EXPECT_TRUE(w->btnReticle->Down());
    EXPECT_EQ(w->seFocal->value(), 1200);
    EXPECT_EQ(w->edFileTpl->text().toStdString(), "{target}_{yymmdd}_{hhmm}");
    EXPECT_EQ(w->cbStackGradient->currentIndex(), 3);
    // The camera part when the camera connects; the pending name is cleared.
    w->seColorR->setValue(1.0);
    // Park calls OnCameraConnected, and that is where the waiting camera part is read from the
    // file and applied.
    Park(*w);
    EXPECT_EQ(w->PendingProfile, "");
    EXPECT_DOUBLE_EQ(w->seColorR->value(), 1.0); // the general part is not applied twice
    EXPECT_DOUBLE_EQ(w->ExposureFromControls(), 0.25);
    EXPECT_EQ(w->CamFull.GainEdit->value(), 77);
    EXPECT_EQ(w->CamFull.OffsetEdit->value(), 9);
    // Bin=3 is the third entry, index 2.
    EXPECT_EQ(w->CamFull.Binning->currentIndex(), 2);
    EXPECT_EQ(w->CamFull.ReadoutMode->currentIndex(), 1);
    EXPECT_DOUBLE_EQ(w->CamFull.TargetTemp->value(), -5);
    EXPECT_TRUE(w->CamFull.Cooler->Checked());
    // A load while connected applies both parts at once; out-of-range camera values are ignored.
    WriteTextFile(Cfg(), "[Profile.Moon]\r\nBin=0\r\nReadoutMode=-1\r\nGain=88\r\nStackColorR=3\r\n");
    w->cbProfile->setEditText("Moon");
    w->LoadProfileClick();
    EXPECT_TRUE(Log(*w).contains("Profile \"Moon\" loaded."));
    EXPECT_EQ(w->CamFull.Binning->currentIndex(), 2);
    EXPECT_EQ(w->CamFull.ReadoutMode->currentIndex(), 1);
    EXPECT_EQ(w->CamFull.GainEdit->value(), 88);
    EXPECT_DOUBLE_EQ(w->seColorR->value(), 3);
    Unpark(*w);
}

TEST_F(Profiles, DeleteAsksAndUnknownNamesDoNothing)
{
    WriteTextFile(Cfg(), "[Profile.A]\r\nTarget=x\r\n");
    auto w = Make();
    TBoxes boxes;
    // A name that is not in the file ends the delete before the question, so no box is recorded.
    w->cbProfile->setEditText("B");
    w->DeleteProfileClick();
    EXPECT_TRUE(boxes.Texts.empty());
    w->cbProfile->setEditText("A");
    // With the answer No the section has to survive; the same click with Yes then removes it from
    // the file and from the list.
    boxes.Answer = mrNo;
    w->DeleteProfileClick();
    EXPECT_EQ(boxes.Texts, std::vector<std::string>{"Delete profile \"A\"?"});
    EXPECT_FALSE(Section("Profile.A").empty());
    boxes.Answer = mrYes;
    w->DeleteProfileClick();
    EXPECT_TRUE(Section("Profile.A").empty());
    EXPECT_TRUE(Items(*w).empty());
}

TEST_F(Profiles, StartupProfileAndAnUnwritableFile)
{
    // Without a camera the start-up profile behaves like a load by hand: the general part is
    // applied while the window is built and the camera part stays pending.
    WriteTextFile(Cfg(), "[Startup]\r\nProfile=Night\r\n[Profile.Night]\r\nStackColorB=1.75\r\n");
    {
        auto w = Make();
        EXPECT_DOUBLE_EQ(w->seColorB->value(), 1.75);
        EXPECT_EQ(w->PendingProfile, "Night");
        EXPECT_EQ(w->cbProfile->currentText().toStdString(), "Night");
        EXPECT_TRUE(Log(*w).contains("Startup profile: Night"));
    }
    FinalizeSections();
    WriteTextFile(Cfg(), "[Startup]\r\nProfile=Gone\r\n");
    auto w = Make();
    EXPECT_TRUE(Log(*w).contains("Startup profile does not exist: Gone"));
    // A start-up name without a section must not stay pending, or the next connection would look
    // for it.
    EXPECT_EQ(w->PendingProfile, "");

    // The file cannot be replaced: the class library's exception reaches the caller, the file
    // stays as it was.
    std::filesystem::remove(Cfg());
    // A directory under the file's name makes the write fail for every user, whereas a read-only
    // flag would not stop one with full rights.
    std::filesystem::create_directory(Cfg());
    w->cbProfile->setEditText("X");
    EXPECT_ANY_THROW(w->SaveProfileClick());
    EXPECT_TRUE(std::filesystem::is_directory(Cfg()));
}

// What the user set on screen goes into a profile, and a load puts it back on screen, so that the
// next capture takes the profile's object, format, limit and templates; closing writes the shown
// values (the focal length with them) and so keeps what the profile set.
TEST_F(Profiles, SaveTakesTheControlsAndLoadSetsThemForTheNextCapture)
{
    auto w = Make();
    auto camera = std::make_unique<TSimCamera>(false, Clock);
    TSimCamera* raw = camera.get();
    w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), SharedClock), raw);
    // The simulated camera connects through the worker, so ticks are needed until the window has
    // seen the connection and a first frame. Nothing below makes sense without them.
    ASSERT_TRUE(apptest::TickUntil(*w, [&] { return w->CameraConnected && w->NewFrames >= 1; }));

    // One set of values as the controls show them. The same record is used to enter values and to
    // check them after the load.
    struct TShown
    {
        std::string target;
        int format, limit;
        double value;
        std::string sub, file;
        int focal, debayerQ;
        bool debayer;
    };
    const auto type = [&](const TShown& v)
    {
        w->edTarget->setText(QString::fromStdString(v.target));
        w->cbFormat->setCurrentIndex(v.format);
        w->cbLimit->setCurrentIndex(v.limit);
        w->seLimit->setValue(v.value);
        w->edSubTpl->setText(QString::fromStdString(v.sub));
        w->edFileTpl->setText(QString::fromStdString(v.file));
        w->seFocal->setValue(v.focal);
        w->cbDebayerQ->setCurrentIndex(v.debayerQ);
        // A click toggles the button, so it is pressed only when its state differs; otherwise a
        // state that is already right would be flipped.
        if (w->btnDebayer->Down() != v.debayer)
            w->btnDebayer->Click();
    };
    const auto expectShown = [&](const TShown& v)
    {
        EXPECT_EQ(w->edTarget->text().toStdString(), v.target);
        // The target is shown in a second field too. Only edTarget is typed into above, and both
        // must show the profile's target after the load.
        EXPECT_EQ(w->edObject->text().toStdString(), v.target);
        EXPECT_EQ(w->cbFormat->currentIndex(), v.format);
        EXPECT_EQ(w->cbLimit->currentIndex(), v.limit);
        EXPECT_DOUBLE_EQ(w->seLimit->value(), v.value);
        EXPECT_EQ(w->edSubTpl->text().toStdString(), v.sub);
        EXPECT_EQ(w->edFileTpl->text().toStdString(), v.file);
        EXPECT_EQ(w->seFocal->value(), v.focal);
        EXPECT_EQ(w->cbDebayerQ->currentIndex(), v.debayerQ);
        EXPECT_EQ(w->btnDebayer->Down(), v.debayer);
    };
    const TShown a{"M31", 0, 1, 2, "{target}", "{target}_A", 1200, 1, false};
    // Differs from the first set in every field, so a value the load forgets to set shows up as a
    // failure.
    const TShown other{"M42", 1, 0, 7, "other", "{target}_B", 500, 0, true};
    type(a);
    w->cbProfile->setEditText("A");
    // Goes through the button, so its connection to the save is tested as well.
    w->btnProfileSave->Click();
    const std::string text = ReadTextFile(Cfg());
    for (const char* line : {"Target=M31", "Format=0", "LimitKind=1", "LimitValue=2", "SubfolderTemplate={target}",
                             "FileTemplate={target}_A", "DebayerQ=1", "Debayer=0", "FocalLength=1200"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    type(other);
    w->cbProfile->setEditText("A");
    w->btnProfileLoad->Click();
    EXPECT_TRUE(Log(*w).contains("Profile \"A\" loaded.")) << Log(*w).toStdString();
    expectShown(a);

    const std::string folder = Dir.File("frames");
    w->edFolder->setText(QString::fromStdString(folder));
    w->CaptureClick();
    ASSERT_TRUE(w->CaptureRunning());
    // Limit kind 1 with the value 2 ends the capture without a stop from the test, and two frames
    // are on disk afterwards.
    ASSERT_TRUE(apptest::TickUntil(*w, [&] { return !w->CaptureRunning(); }));
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.path().extension() == ".fits")
            files.push_back(std::filesystem::relative(e.path(), folder).string());
    // The order in which a directory is walked is not specified, so the names are sorted before
    // the comparison.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files) << Log(*w).toStdString();
    // Both templates come from the profile: "{target}" gives the folder M31 and "{target}_A" the
    // start of each name, followed by the frame number.
    EXPECT_EQ(files, (std::vector<std::string>{"M31/M31_A_00001.fits", "M31/M31_A_00002.fits"}));

    // The close writes what is on screen, the profile's values with it.
    w->SaveProgramSettings();
    w->DisconnectCameraNow();
    // Read back from the file itself. Each default differs from the expected value, so a key that
    // was not written fails the check.
    const TQvMemIniFile ini(Cfg());
    EXPECT_EQ(ini.ReadString("Capture", "Target", ""), "M31");
    EXPECT_EQ(ini.ReadString("Capture", "FileTemplate", ""), "{target}_A");
    EXPECT_EQ(ini.ReadInteger("Capture", "LimitKind", -1), 1);
    EXPECT_EQ(ini.ReadInteger("View", "FocalLength", -1), 1200);
    EXPECT_FALSE(ini.ReadBool("View", "Debayer", true));
}

// A profile that went from the file, a file emptied or unreadable since the list was read, and a
// format or limit kind the lists do not have.
TEST_F(Profiles, MissingDamagedAndOutOfRangeProfiles)
{
    // Format 7 and LimitKind -3 lie above and below their lists. Each is replaced by an entry that
    // exists and noted in the log, while the valid keys of the profile are applied as usual.
    WriteTextFile(Cfg(), "[Profile.A]\r\nTarget=M31\r\nFormat=7\r\nLimitKind=-3\r\nFocalLength=900\r\n");
    auto w = Make();
    w->edTarget->setText("M42");
    // Both lists start on an entry other than the expected one, so the checks see the replacement
    // being selected, not an old choice left in place.
    w->cbFormat->setCurrentIndex(0);
    w->cbLimit->setCurrentIndex(1);
    w->cbProfile->setEditText("A");
    w->btnProfileLoad->Click();
    EXPECT_EQ(w->edTarget->text().toStdString(), "M31");
    EXPECT_EQ(w->cbFormat->currentIndex(), 1);
    EXPECT_EQ(w->cbLimit->currentIndex(), 0);
    EXPECT_TRUE(
        Log(*w).contains(QString::fromUtf8("Profile \"A\": Format 7 does not exist \u2013 \"SER (video)\" used")))
        << Log(*w).toStdString();
    EXPECT_TRUE(
        Log(*w).contains(QString::fromUtf8("Profile \"A\": LimitKind -3 does not exist \u2013 \"no limit\" used")))
        << Log(*w).toStdString();

    // Away from the M31 of the profile, so that a load that fails but still changes something
    // would be noticed.
    w->edTarget->setText("M42");
    // Each case spoils the file in its own way after the list was read, and names the beginning of
    // the message expected. In the damaged one the section line has no closing bracket, so no
    // profile is found.
    const struct
    {
        const char* what;
        std::function<void()> damage;
        std::string box;
    } cases[] = {
        {"missing", [&] { std::filesystem::remove(Cfg()); }, "Profile \"A\" does not exist."},
        {"empty", [&] { WriteTextFile(Cfg(), ""); }, "Profile \"A\" does not exist."},
        {"damaged", [&] { WriteTextFile(Cfg(), "\x01\x02[Profile.A\r\nTarget=M1\r\n"); },
         "Profile \"A\" does not exist."},
        {"unreadable",
         [&]
         {
             // A directory in place of the file exists but cannot be read as one, which gives a
             // different message from a missing profile.
             std::filesystem::remove(Cfg());
             std::filesystem::create_directory(Cfg());
         },
         "Profile \"A\" cannot be read: cannot read " + Cfg()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Clears whatever the case before left at the path, be it a file, a directory or nothing.
        std::filesystem::remove_all(Cfg(), ec);
        WriteTextFile(Cfg(), "[Profile.A]\r\nTarget=M31\r\n");
        w->cbProfile->setEditText("");
        // The list is read while the file is still good; the damage comes afterwards, so the list
        // offers a profile the file no longer has.
        w->RefreshProfileList();
        ASSERT_EQ(Items(*w), std::vector<std::string>{"A"});
        c.damage();
        TBoxes boxes;
        const int lines = w->memLog->blockCount();
        // The log keeps its text from case to case and already holds the successful load from
        // above, so the counts are compared with those taken here.
        const int loaded = Log(*w).count("Profile \"A\" loaded");
        w->cbProfile->setEditText("A");
        w->btnProfileLoad->Click();
        ASSERT_EQ(boxes.Texts.size(), 1u);
        // Compares the beginning only: rfind from position 0 gives 0 just when the text starts
        // with c.box. The message for an unreadable file may go on after the path.
        EXPECT_EQ(boxes.Texts[0].rfind(c.box, 0), 0u) << boxes.Texts[0];
        EXPECT_EQ(w->edTarget->text().toStdString(), "M42");
        // The 900 set by the first load. The profile in the loop has no focal length, so a failed
        // load must leave this value as it is.
        EXPECT_EQ(w->seFocal->value(), 900);
        EXPECT_EQ(Log(*w).count("Profile \"A\" loaded"), loaded);
        // The failure must also leave a line in the log, not only open a box, and the log must
        // name the settings file.
        EXPECT_GT(w->memLog->blockCount(), lines);
        EXPECT_NE(w->memLog->toPlainText().toStdString().find(Cfg()), std::string::npos);
    }
    std::filesystem::remove_all(Cfg());
}

} // namespace
} // namespace capture
