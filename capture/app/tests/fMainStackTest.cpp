// The stacks of the main window: a live stack of the simulated camera started, saved as float
// FITS (fitsverify, astropy), saved as a state and continued, reset and stopped; the planetary
// start; the colour stack with the simulated wheel and with the manual prompt; results of stacks
// from files shown, saved and exported (PIL, tifffile); the enhancement at once and in the job.

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/core/uDisplayStretch.h"
#include "capture/app/core/uStackTexts.h"
#include "capture/app/fMain.h"
#include "capture/app/fMainView.h"
#include "capture/app/fSmallDialogs.h"
#include "capture/app/tests/fMainTestCameras.h"
#include "capture/app/tests/fMainTestTicks.h"
#include "capture/core/uIniFiles.h"
#include "capture/devices/uSimCamera.h"
#include "capture/devices/uSimDevices.h"
#include "capture/panels/fFileStack.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/pipeline/uWaitPump.h"
#include "capture/sky/solve/tests/FakeAstap.h"
#include "capture/sky/solve/uObjectCatalog.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/stacking/uEnhanceJob.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "services/OrvoUndo.h"
#include "testing/OrvoTesting.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <regex>

namespace capture
{
namespace
{

using apptest::TickUntil;
using orvo::testing::RunTool;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using platform::testing::KeepShot;
using platform::testing::ProcessEventsUntil;

std::string LogText(TfrmMain& w)
{
    return w.memLog->toPlainText().toStdString();
}

// Substring match over the whole log since the window was made or memLog was last cleared, so a
// line from an earlier step of the same test satisfies it too. Tests that must tell repeated steps
// apart clear the log first.
bool LogHas(TfrmMain& w, const std::string& text)
{
    return LogText(w).find(text) != std::string::npos;
}

// Searches subfolders too. The extension is compared with its dot, as in ".fits", and the paths
// come back complete.
std::vector<std::string> FilesIn(const std::string& folder, const std::string& ext)
{
    std::vector<std::string> files;
    std::error_code ec;
    // A folder that does not exist yet gives an empty list; without this check the directory
    // iterator below would throw for it.
    if (!std::filesystem::exists(folder, ec))
        return files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::u8path(folder)))
        if (e.path().extension() == ext)
            files.push_back(e.path().string());
    // Directory order is unspecified, while the callers index the result. In byte order '.' sorts
    // before '_', so "x.fits" comes before "x_2.fits" and "x_sharp.fits", and index 0 is the plain
    // file.
    std::sort(files.begin(), files.end());
    return files;
}

// A seeded picture with a few bright blobs on a sloping background.
void FillFrame(TQVFrame& f, int32_t w, int32_t h, int32_t planes, uint32_t seed)
{
    f.SetSize(w, h, planes);
    f.Exposure = 2;
    // The same seed and size give the same picture, so a test can compare results sample by
    // sample.
    uint32_t s = seed;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t p = 0; p < planes; ++p)
            {
                // A linear congruential generator on uint32_t: the product wraps modulo 2^32,
                // which is defined for unsigned numbers. A signed type would overflow here.
                s = s * 1664525u + 1013904223u;
                // The background rises by 3 per column and 2 per row. The top byte of the
                // generator adds 0 to 255 of noise, so the pixel at (0, 0) lies between 1000 and
                // 1255 before the blobs; the low bits would repeat after short periods.
                double v = 1000 + 3 * x + 2 * y + (s >> 24);
                for (int k = 0; k < 3; ++k)
                {
                    // The blobs sit at a quarter, half and three quarters of the width, at half
                    // height: for 64 x 48 at x = 16, 32 and 48 on row 24. exp(-r²/8) is a Gaussian
                    // with a sigma of 2 pixels.
                    const double dx = x - (k + 1) * w / 4.0, dy = y - h / 2.0;
                    v += 20000 * std::exp(-(dx * dx + dy * dy) / 8.0);
                }
                // Planes are interleaved, so sample p of pixel (x, y) is at (y * w + x) * planes +
                // p. The clamp keeps the conversion to 16 bits in range for frames large enough
                // for the slope to pass 65535.
                f.Pixels[(size_t(y) * w + x) * planes + p] = uint16_t(std::min(v, 65535.0));
            }
}

// Compares size and samples, not the exposure or other data of the frames.
bool SameSamples(const TQVFrame& a, const TQVFrame& b)
{
    // The sizes are compared first and && stops at a difference, so std::equal does not read past
    // b. The length comes from SampleCount and not from the size of Pixels, so entries beyond the
    // picture do not count.
    return a.Width == b.Width && a.Height == b.Height && a.Planes == b.Planes &&
           std::equal(a.Pixels.begin(), a.Pixels.begin() + long(a.SampleCount()), b.Pixels.begin());
}

// Common ground of the stack tests: a private settings and capture folder, a virtual clock shared
// by window, camera and worker, and helpers that build the window. The window's own timer stands
// still, so nothing moves until a test ticks. The windows are locals of the tests and are gone
// before TearDown runs.
class StackWindow : public ::testing::Test
{
protected:
    void SetUp() override { SetScreenPixelsPerInch(96); }
    // Runs after the test body, when its local windows have been destroyed.
    void TearDown() override { FinalizeSections(); }
    std::unique_ptr<TfrmMain> Make()
    {
        auto w = std::make_unique<TfrmMain>();
        // From here the window advances when the test calls TimerTick or a helper that ticks; a
        // running timer would tick in between and make the steps depend on the machine's speed.
        w->Timer->stop();
        // The window reads the same virtual time as the camera and its worker, so settling times
        // and frame times compare on one scale. The lambda holds this, so the window must not
        // outlive the fixture.
        w->TickSource = [this] { return Clock.TickMs(); };
        w->SetCaptureFolder(Dir.File("captures"));
        w->Settings.FileTemplate = "";
        return w;
    }
    // A window with its undo stack on the test's clock, showing a small colour result of files.
    std::unique_ptr<TfrmMain> MakeWithFileResult(const uint64_t& now, TQVFrame& result)
    {
        auto w = Make();
        // The clock is captured by reference: the test moves time by changing its own variable,
        // which therefore has to be declared before the window and outlive it. The undo stack is
        // replaced before the result is taken, so later changes are timed by this clock from the
        // start.
        w->ViewUndo = std::make_unique<suite::TOrvoUndo>(50, [&now] { return now; });
        FillFrame(result, 64, 48, 3, 11);
        // The result is still unenhanced in the caller's frame, which serves as the raw reference
        // for later comparisons.
        w->TakeFilesResult(result, TFileStackMode::fmColor, "");
        return w;
    }
    // The simulated camera, connected and delivering frames.
    void Connect(TfrmMain& w, bool colour = false)
    {
        auto camera = std::make_unique<TSimCamera>(colour, Clock);
        // Taken before the move below empties the unique_ptr. The worker owns the camera, so this
        // pointer is good for as long as the worker keeps it.
        TSimCamera* raw = camera.get();
        w.AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), SharedClock), raw);
        // The connection is made by the worker, and the window learns of it in its tick; with the
        // timer stopped the tick has to be called here, between the event rounds.
        ASSERT_TRUE(ProcessEventsUntil(
            [&]
            {
                w.TimerTick();
                return w.CameraConnected;
            },
            30000));
    }
    TStackStatus Status(TfrmMain& w)
    {
        // Without a stacker the default-constructed status is returned, so a wait on Stacked can
        // poll this before and after a stack exists.
        TStackStatus s;
        if (w.Stacker)
            w.Stacker->GetStatus(s);
        return s;
    }

    // Declared before Config, whose initialiser reads the path of this folder. Members are
    // destroyed in reverse order, so the environment setting goes before the folder.
    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    TScopedEnv NoTour{"ORVO_GUI_TOUR", nullptr};
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
    std::shared_ptr<TVirtualWaitClock> SharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    // Refers to the object SharedClock holds, so it has to be declared after it. Code that takes a
    // reference gets Clock, and the worker gets the shared pointer.
    TVirtualWaitClock& Clock = *SharedClock;
};

TEST_F(StackWindow, ControlsGiveTheSettingsRecords)
{
    auto w = Make();
    // Defaults.
    TStackSettings s = w->CollectStackSettings();
    EXPECT_EQ(s.Align, TStackAlign::saRotation);
    EXPECT_DOUBLE_EQ(s.FwhmLimit, 1.5);
    EXPECT_EQ(s.MinStars, 8);
    EXPECT_TRUE(s.Reject);
    EXPECT_DOUBLE_EQ(s.Kappa, 3);
    EXPECT_TRUE(s.Normalize);
    EXPECT_EQ(s.GradientDegree, 0);
    EXPECT_EQ(s.Weighting, 0);
    EXPECT_EQ(s.OutputScale, 1);
    EXPECT_EQ(s.MaxShift, 0);

    // The numbers are combo box indexes. Gradient and weighting pass through as they are, drizzle
    // index 0 or 1 becomes output scale 1 or 2, and the alignment index is mapped to its enum.
    struct TCase
    {
        int align, gradient, weight, drizzle;
        TStackAlign expected;
    } cases[] = {{0, 1, 2, 1, TStackAlign::saTranslation},
                 {1, 3, 1, 0, TStackAlign::saRotation},
                 {2, 2, 0, 1, TStackAlign::saNone},
                 {-1, 0, 0, 0, TStackAlign::saRotation}};
    for (const TCase& c : cases)
    {
        // Index -1 clears the selection of a QComboBox; the last case expects rotation then, the
        // same as the default, and not "none".
        w->cbStackAlign->setCurrentIndex(c.align);
        w->cbStackGradient->setCurrentIndex(c.gradient);
        w->cbStackWeight->setCurrentIndex(c.weight);
        w->cbStackDrizzle->setCurrentIndex(c.drizzle);
        w->seStackFWHM->setValue(2.2);
        w->seStackMinStars->setValue(12);
        w->chkStackClip->SetChecked(false);
        w->seStackSigma->setValue(2.5);
        w->chkStackNorm->SetChecked(false);
        w->seStackShift->setValue(40);
        // The settings are collected afresh from the controls, so the record taken before the loop
        // does not follow the changes.
        s = w->CollectStackSettings();
        EXPECT_EQ(s.Align, c.expected) << c.align;
        EXPECT_EQ(s.GradientDegree, c.gradient);
        EXPECT_EQ(s.Weighting, c.weight);
        EXPECT_EQ(s.OutputScale, c.drizzle + 1);
        EXPECT_DOUBLE_EQ(s.FwhmLimit, 2.2);
        EXPECT_EQ(s.MinStars, 12);
        EXPECT_FALSE(s.Reject);
        EXPECT_DOUBLE_EQ(s.Kappa, 2.5);
        EXPECT_FALSE(s.Normalize);
        EXPECT_EQ(s.MaxShift, 40);
    }
    // "shift" stays shift-only while no alt-az mount is connected.
    w->cbStackAlign->setCurrentIndex(0);
    EXPECT_EQ(w->CollectStackSettings().Align, TStackAlign::saTranslation);

    // Planet settings: the points only with their check, everything else 0.
    w->sePlanetKeep->setValue(12);
    w->sePlanetAP->setValue(64);
    w->sePlanetLocal->setValue(80);
    EXPECT_FALSE(w->sePlanetAP->isEnabled());
    TPlanetSettings p = w->CollectPlanetSettings();
    EXPECT_EQ(p.BestPercent, 12);
    // The size control holds 64 here, but with the check off the record says 0. The local
    // percentage is passed on regardless, as the next line shows.
    EXPECT_EQ(p.PointSize, 0);
    EXPECT_EQ(p.PointBestPercent, 80);
    EXPECT_EQ(p.Sharpen, (std::array<double, 3>{0, 0, 0}));
    EXPECT_FALSE(p.FixDispersion);
    EXPECT_EQ(p.HaloPercent, 0);
    w->chkPlanetAP->SetChecked(true);
    EXPECT_TRUE(w->sePlanetAP->isEnabled());
    EXPECT_EQ(w->CollectPlanetSettings().PointSize, 64);

    // Idle without a camera: nothing starts, the buttons are off, the toolbar button too.
    w->StackClick();
    EXPECT_FALSE(w->StackerExists());
    w->UpdateStackStatus();
    EXPECT_FALSE(w->btnStack->isEnabled());
    EXPECT_EQ(w->StackToolButton.Caption, "LiveStack");
    EXPECT_EQ(w->StackToolButton.Hint, "Start live stack");
    EXPECT_EQ(w->StackToolButton.Icon, 59422);
    EXPECT_FALSE(w->StackToolButton.Enabled);
    EXPECT_EQ(w->lblStack->text().toStdString(), "Stack not running.");
    // The handlers are called directly although the buttons are disabled, since a menu or key
    // could reach them as well. With nothing to work on they log a line and return.
    w->StackSaveClick();
    w->StackExportClick();
    w->StackSolveClick();
    EXPECT_TRUE(LogHas(*w, "Stack not running \u2013 nothing to save."));
    EXPECT_TRUE(LogHas(*w, "The stack is empty so far \u2013 nothing to export."));
    EXPECT_TRUE(LogHas(*w, "The stack is empty so far \u2013 nothing to solve."));
}

TEST_F(StackWindow, StackPlanetAndEnhanceKeysRoundTripThroughTheSettingsFile)
{
    using TGet = std::function<double(TfrmMain&)>;
    // One row per settings key, so a new control needs a single line to be covered by the loading,
    // saving and default checks. Value is compared as text after a save and has to be spelled as
    // the program writes it: "-1", not "-1.0".
    struct TKey
    {
        const char* Section;
        const char* Key;
        const char* Value; // as the file holds it, and as a save writes it back
        double Default;    // the control's value when the key is absent
        TGet Control;
    };
    // These helpers turn a pointer to a member into a reader that takes the window as its
    // argument. The table can thus be built before a window exists and serve both windows of the
    // test; the results are widened to double to share one type.
    const auto check = [](TFlatCheck* TfrmMain::*c) { return [c](TfrmMain& w) { return double((w.*c)->Checked()); }; };
    const auto combo = [](QComboBox* TfrmMain::*c)
    { return [c](TfrmMain& w) { return double((w.*c)->currentIndex()); }; };
    const auto spin = [](QSpinBox* TfrmMain::*c) { return [c](TfrmMain& w) { return double((w.*c)->value()); }; };
    const auto real = [](QDoubleSpinBox* TfrmMain::*c) { return [c](TfrmMain& w) { return (w.*c)->value(); }; };
    const auto sharp = [](int i) { return [i](TfrmMain& w) { return double(w.tbSharp[i]->Position()); }; };
    // Each value differs from its default. A key that is not loaded therefore leaves its control
    // at the default and fails the comparison instead of passing by chance.
    const TKey keys[] = {
        {"Stack", "Align", "0", 1, combo(&TfrmMain::cbStackAlign)},
        {"Stack", "MaxFWHM", "2.5", 1.5, real(&TfrmMain::seStackFWHM)},
        {"Stack", "MinStars", "12", 8, spin(&TfrmMain::seStackMinStars)},
        {"Stack", "MaxShift", "40", 0, spin(&TfrmMain::seStackShift)},
        {"Collim", "InvertSign", "1", 0, check(&TfrmMain::chkCollimSign)},
        {"Stack", "SigmaClip", "0", 1, check(&TfrmMain::chkStackClip)},
        {"Stack", "SigmaK", "2.5", 3, real(&TfrmMain::seStackSigma)},
        {"Stack", "NormalizeBg", "0", 1, check(&TfrmMain::chkStackNorm)},
        {"Stack", "Gradient", "2", 0, combo(&TfrmMain::cbStackGradient)},
        {"Stack", "Weighting", "1", 0, combo(&TfrmMain::cbStackWeight)},
        {"Stack", "Drizzle", "1", 0, combo(&TfrmMain::cbStackDrizzle)},
        {"Stack", "Color", "1", 0, check(&TfrmMain::chkStackColor)},
        {"Planet", "Enabled", "1", 0, check(&TfrmMain::chkPlanet)},
        {"Planet", "KeepPct", "45", 30, spin(&TfrmMain::sePlanetKeep)},
        {"Planet", "AP", "1", 0, check(&TfrmMain::chkPlanetAP)},
        {"Planet", "APSize", "64", 32, spin(&TfrmMain::sePlanetAP)},
        {"Planet", "LocalPct", "80", 100, spin(&TfrmMain::sePlanetLocal)},
        {"Planet", "Sharpen0", "10", 0, sharp(0)},
        {"Planet", "Sharpen1", "20", 0, sharp(1)},
        {"Planet", "Sharpen2", "30", 0, sharp(2)},
        {"Planet", "RGBAlign", "1", 0, check(&TfrmMain::chkPlanetRGB)},
        {"Planet", "HaloPct", "40", 0, [](TfrmMain& w) { return double(w.tbPlanetHalo->Position()); }},
        {"Planet", "ShiftRX", "1.5", 0, real(&TfrmMain::seShiftRX)},
        {"Planet", "ShiftRY", "-2.5", 0, real(&TfrmMain::seShiftRY)},
        {"Planet", "ShiftBX", "0.5", 0, real(&TfrmMain::seShiftBX)},
        {"Planet", "ShiftBY", "-1", 0, real(&TfrmMain::seShiftBY)},
        {"Stack", "ColorR", "2.5", 1, real(&TfrmMain::seColorR)},
        {"Stack", "ColorB", "0.75", 1, real(&TfrmMain::seColorB)},
    };
    const std::string cfg = CaptureSettingsPath();

    // A file of an older version without these keys: every control at its default, and a save
    // writes the defaults.
    orvo::testing::WriteTextFile(cfg, "[View]\r\nHistChannel=1\r\n");
    {
        // The braces end this window before the settings file is rewritten for the second one.
        auto w = Make();
        for (const TKey& k : keys)
            EXPECT_DOUBLE_EQ(k.Control(*w), k.Default) << k.Section << " " << k.Key;
        EXPECT_FALSE(w->sePlanetAP->isEnabled());
        w->SaveProgramSettings();
        const TQvMemIniFile ini(cfg);
        // -99 is no default in the table, so a key the save left out shows as a difference.
        for (const TKey& k : keys)
            EXPECT_DOUBLE_EQ(ini.ReadFloat(k.Section, k.Key, -99), k.Default) << k.Section << " " << k.Key;
    }

    // Every key into its control and back unchanged; a change by the user is what the next save writes.
    std::string text;
    // The rows of [Stack] are not contiguous in the table: ColorR and ColorB come last, and the
    // Collim key stands in between. Going through the table once per section puts the keys of a
    // section under a single header.
    for (const char* section : {"Stack", "Collim", "Planet"})
    {
        text += std::string("[") + section + "]\r\n";
        for (const TKey& k : keys)
            if (std::string(k.Section) == section)
                text += std::string(k.Key) + "=" + k.Value + "\r\n";
    }
    orvo::testing::WriteTextFile(cfg, text);
    auto w = Make();
    for (const TKey& k : keys)
        EXPECT_DOUBLE_EQ(k.Control(*w), std::stod(k.Value)) << k.Section << " " << k.Key;
    // Enabled because the file holds AP=1: loading has to run the same dependency between check
    // and size control as a click does.
    EXPECT_TRUE(w->sePlanetAP->isEnabled());
    EXPECT_EQ(w->ViewUndo->Count(), 0); // loading is no user change
    // The file's Drizzle=1 is a combo index and gives scale 2.
    EXPECT_EQ(w->CollectStackSettings().OutputScale, 2);
    w->SaveProgramSettings();
    {
        const TQvMemIniFile ini(cfg);
        // Compared as text and not as numbers, so a save that turned 2.5 into 2.50 would fail
        // here.
        for (const TKey& k : keys)
            EXPECT_EQ(ini.ReadString(k.Section, k.Key, ""), k.Value) << k.Section << " " << k.Key;
    }
    w->cbStackAlign->setCurrentIndex(2);
    w->tbSharp[2]->SetPosition(55);
    w->chkPlanetAP->SetChecked(false);
    w->SaveProgramSettings();
    const TQvMemIniFile ini(cfg);
    // The fallbacks here and below are the opposite of what is expected (-1, -1 and true), so a
    // missing key cannot pass for a saved one.
    EXPECT_EQ(ini.ReadInteger("Stack", "Align", -1), 2);
    EXPECT_EQ(ini.ReadInteger("Planet", "Sharpen2", -1), 55);
    EXPECT_FALSE(ini.ReadBool("Planet", "AP", true));
}

TEST_F(StackWindow, LiveStackOfTheSimulatedCameraIsSavedContinuedAndStopped)
{
    auto w = Make();
    Connect(*w);
    w->UpdateStackStatus();
    EXPECT_TRUE(w->btnStack->isEnabled());
    EXPECT_TRUE(w->StackToolButton.Enabled);
    w->edObject->setText("M 42");
    // Index 0 is output scale 1, so the stack keeps the sensor's 1936 x 1096 pixels; the shape
    // read back from the saved file below depends on it.
    w->cbStackDrizzle->setCurrentIndex(0);
    w->btnStack->Click();
    ASSERT_TRUE(w->StackerExists());
    EXPECT_TRUE(LogHas(*w, "Live stack started \u2013 the first frame with enough stars is the reference."));
    EXPECT_TRUE(w->chkStackView->Checked());
    EXPECT_TRUE(w->CameraWorker->IsLive());
    EXPECT_EQ(w->btnStack->Text().toStdString(), "\u25a0 Stop stack");
    EXPECT_EQ(w->StackToolButton.Caption, "Stop LiveStack");
    EXPECT_EQ(w->StackToolButton.Icon, 59162);
    // The output scale fixes the size of the stack's buffers, so it cannot be changed while the
    // stack runs.
    EXPECT_FALSE(w->cbStackDrizzle->isEnabled());
    for (TFlatButton* b : {w->btnStackReset, w->btnStackSave, w->btnStackSolve, w->btnStackState, w->btnStackLoad})
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();

    // Waits for the preview as well as the count: frames are stacked off the window's thread, and
    // the window takes over the picture in a later tick.
    ASSERT_TRUE(TickUntil(*w, [&] { return Status(*w).Stacked >= 3 && w->StackViewShown(); })) << LogText(*w);
    EXPECT_EQ(w->DisplayedFrame, &w->StackPreview);
    w->UpdateStackStatus();
    const std::string status = w->lblStack->text().toStdString();
    // rfind with position 0 tests whether the text starts with "Frames ".
    EXPECT_EQ(status.rfind("Frames ", 0), 0u) << status;
    EXPECT_NE(status.find("FWHM "), std::string::npos) << status;
    w->show();
    KeepShot(w.get(), "live_stack_running");
    w->hide();

    // Two saves of a stack that stands still (live view off, the stack thread idle): the second
    // name gets the counter; both files are valid float FITS.
    w->CameraWorker->SetLive(false);
    // The window holds the stacker through its base type; IsIdle is asked of the concrete live
    // stacker.
    auto* live = dynamic_cast<TLiveStacker*>(w->Stacker.get());
    ASSERT_NE(live, nullptr);
    // Counts successive polls in which the stacker was idle and the count unchanged. With last =
    // -1 the first poll cannot count. Counts of 3, 3, 4, 4 on an idle stacker give stable = 0, 1,
    // 0, 1.
    int32_t stable = 0, last = -1;
    ASSERT_TRUE(TickUntil(*w,
                          [&]
                          {
                              const int32_t n = Status(*w).Stacked;
                              stable = live->IsIdle() && n == last ? stable + 1 : 0;
                              last = n;
                              // A single idle moment is not enough, as a frame already on its way
                              // may still arrive after live view was turned off. Twenty quiet
                              // polls in a row are taken as standstill; a new frame starts the
                              // count again.
                              return stable >= 20;
                          }));
    // Both saves within one second of the clock (the time is part of the name); tried again
    // when a second boundary fell between them.
    std::vector<std::string> fits;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        // Clears the files and the log of the previous attempt, so that exactly two files are
        // expected and the search below finds the first save of this attempt.
        std::filesystem::remove_all(std::filesystem::u8path(w->Settings.Folder));
        w->memLog->clear();
        w->StackSaveClick();
        w->StackSaveClick();
        fits = FilesIn(w->Settings.Folder, ".fits");
        // Cuts the five characters of ".fits" and appends "_2.fits": "a.fits" must be followed by
        // "a_2.fits". When the second changed between the saves, both names are plain and the
        // attempt is repeated.
        if (fits.size() == 2 && fits[0].substr(0, fits[0].size() - 5) + "_2.fits" == fits[1])
            break;
    }
    ASSERT_EQ(fits.size(), 2u) << LogText(*w);
    std::smatch m;
    // The match results refer into the searched string, so the log is kept in a named variable; a
    // temporary would be gone before m is read.
    const std::string log = LogText(*w);
    ASSERT_TRUE(
        std::regex_search(log, m, std::regex("Stack \\((\\d+) frames, ([0-9.]+) s\\) saved as 32-bit FITS: (.*)")))
        << log;
    // The search returns the first match, which is the save without the counter, and '.' stops at
    // the line end, so the group holds just the path.
    const std::string first = m[3];
    EXPECT_NE(first.find("/M 42_stack_"), std::string::npos) << first;
    EXPECT_NE(first.find("x0.1s_"), std::string::npos) << first;
    EXPECT_TRUE(std::filesystem::exists(first.substr(0, first.size() - 5) + "_2.fits")) << log;
    for (const std::string& f : fits)
    {
        const auto v = RunTool({"fitsverify", "-q", f});
        EXPECT_EQ(v.ExitCode, 0) << v.Output;
    }
    // The header is compared with what the log line said. BITPIX -32 is the FITS code for 32-bit
    // floating point.
    const auto r = RunTool({"/usr/bin/python3", "-c",
                            "import sys; from astropy.io import fits; h = fits.open(sys.argv[1])[0]; "
                            "print(h.header['BITPIX'], h.header['STACKCNT'], '%.1f' % h.header['TOTALEXP'], "
                            "h.data.shape)",
                            first});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // The part before " (" is type, count and total exposure. Three frames of 0.1 s would print
    // "-32 3 0.3", and the log must have named the same 3 and 0.3.
    EXPECT_EQ(r.Output.substr(0, r.Output.find(" (")), "-32 " + m[1].str() + " " + m[2].str()) << r.Output;
    // numpy gives rows first: height 1096, then width 1936.
    EXPECT_NE(r.Output.find("(1096, 1936)"), std::string::npos) << r.Output;

    // The state goes to a file and is loaded back; the stack continues from its count.
    const std::string state = Dir.File("state");
    // Read while live view is still off, so the count cannot move between this line and the saving
    // of the state.
    const int32_t before = Status(*w).Stacked;
    {
        // The answers stand in for the file dialogs as long as this object lives, so the save and
        // load clicks have to stay inside the block. The save answer has no extension and the
        // program must add ".qvstack"; the load answer names the finished file.
        platform::TScopedDialogAnswers answers{
            platform::TDialogAnswers{.OpenFiles =
                                         [&](QWidget*, platform::TOpenDialog& d)
                                     {
                                         EXPECT_EQ(d.Title, "Load stack state");
                                         d.FileName = state + ".qvstack";
                                         return true;
                                     },
                                     .SaveFile =
                                         [&](QWidget*, platform::TSaveDialog& d)
                                     {
                                         EXPECT_EQ(d.Title, "Save stack state");
                                         EXPECT_EQ(d.Filter, "Stack state (*.qvstack)|*.qvstack");
                                         d.FileName = state;
                                         return true;
                                     }}};
        w->StackStateClick();
        EXPECT_TRUE(LogHas(*w, "Stack state saved: " + state + ".qvstack")) << LogText(*w);
        // Empties the stack between saving and loading, so that the loaded state has something to
        // restore.
        w->StackResetClick();
        EXPECT_TRUE(LogHas(*w, "Live stack reset."));
        EXPECT_EQ(w->StackPreview.Width, 0);
        w->StackLoadClick();
        EXPECT_TRUE(LogHas(*w, "Stack continues from the state: " + state + ".qvstack")) << LogText(*w);
    }
    // Turned off before the saves above; without it no new frame would reach the loaded stack.
    w->CameraWorker->SetLive(true);
    ASSERT_TRUE(TickUntil(*w, [&] { return Status(*w).Stacked > before; })) << LogText(*w);

    // The same button starts and stops. After the stop the display must point to the latest camera
    // frame again and not to the preview of the stack that is gone.
    w->btnStack->Click();
    EXPECT_FALSE(w->StackerExists());
    EXPECT_TRUE(LogHas(*w, "Live stack stopped: ")) << LogText(*w);
    EXPECT_EQ(w->DisplayedFrame, w->LatestFrame.get());
    w->UpdateStackStatus();
    EXPECT_EQ(w->btnStack->Text().toStdString(), "\u25b6 Start stack");
    EXPECT_FALSE(w->btnStackSave->isEnabled());
    w->DisconnectCameraNow();
}

TEST_F(StackWindow, PlanetModeStartsWithoutSolveOrStateButtons)
{
    auto w = Make();
    Connect(*w);
    // A deep-sky stack runs: the planet button only stops it and leaves planet mode as it was.
    w->StackClick();
    ASSERT_TRUE(w->StackerExists());
    w->btnPlanetStart->Click();
    EXPECT_FALSE(w->StackerExists());
    EXPECT_FALSE(w->chkPlanet->Checked());
    // Values other than the defaults of 30, 32 and 100, so the start line shows whether the
    // controls were read.
    w->sePlanetKeep->setValue(25);
    w->chkPlanetAP->SetChecked(true);
    w->sePlanetAP->setValue(48);
    w->sePlanetLocal->setValue(99);
    w->btnPlanetStart->Click();
    ASSERT_TRUE(w->IsPlanetStacker());
    EXPECT_TRUE(w->chkPlanet->Checked());
    // The expected text is built by the program's own function. This checks that the four settings
    // reach the line, not its wording.
    EXPECT_TRUE(LogHas(*w, PlanetStartLine(25, true, 48, 99)));
    // The simulator offers no video stream.
    EXPECT_TRUE(LogHas(*w, "Planet stack: the camera has no video stream (ASCOM, Alpaca)")) << LogText(*w);
    w->UpdateStackStatus();
    EXPECT_TRUE(w->btnStackSave->isEnabled());
    for (TFlatButton* b : {w->btnStackSolve, w->btnStackState, w->btnStackLoad})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_EQ(w->btnPlanetStart->Text().toStdString(), "\u25a0 Stop stack");
    w->StopStack();
    w->DisconnectCameraNow();
}

using apptest::TParkedCamera;

TEST_F(StackWindow, PlanetModeSwitchesTheVideoStreamOn)
{
    auto w = Make();
    // The camera is handed a future of this promise, which the test fulfils near its end. Until
    // then the test looks at the worker's queue of commands.
    std::promise<void> release;
    auto camera = std::make_unique<TParkedCamera>(Clock, release.get_future().share());
    TParkedCamera* raw = camera.get();
    // Set through the raw pointer while the test still owns the camera; once the worker has it,
    // another thread may read the capabilities.
    raw->Caps.CanVideo = true;
    w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), SharedClock), raw);
    // Called by hand in place of waiting for the connection: the controls, the video check among
    // them, have to be set up before the planet start.
    w->OnCameraConnected();
    ASSERT_NE(w->CamFull.VideoStream, nullptr);
    ASSERT_FALSE(w->CamFull.VideoStream->Checked());
    w->btnPlanetStart->Click();
    ASSERT_TRUE(w->IsPlanetStacker());
    EXPECT_TRUE(w->CamFull.VideoStream->Checked());
    EXPECT_TRUE(LogHas(*w, "Planet stack: camera video stream turned on (faster than repeated exposures)."));
    bool queued = false;
    // The check in the window is not enough: the command that switches the stream on must also
    // have been queued for the camera. Other commands may stand in the queue, so it is searched as
    // a whole.
    for (const TCamCommand& c : w->CameraWorker->PendingCommands())
        queued = queued || (c.Kind == TCamCmdKind::ccStreamMode && c.BoolValue);
    EXPECT_TRUE(queued);
    w->StopStack();
    // Fulfils the camera's future before the disconnect, which ends the worker that runs this
    // camera; keep this order.
    release.set_value();
    w->DisconnectCameraNow();
}

TEST_F(StackWindow, ColourStackPromptsForManualFiltersWithoutAWheel)
{
    auto w = Make();
    Connect(*w);
    w->RgbStackCommand();
    EXPECT_TRUE(w->chkStackColor->Checked());
    EXPECT_TRUE(LogHas(*w, "RGB Live stack: the filter wheel is not connected, a prompt to turn the filter appears "
                           "before each frame. Start with the Start stack button."));
    w->StackClick();
    ASSERT_NE(w->ColorStacker(), nullptr);
    EXPECT_TRUE(LogHas(*w, "Color live stack started: the filter wheel is not connected, a prompt appears before each "
                           "frame."));
    TfrmFilterPrompt* prompt = w->frmFilterPrompt;
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->SelectedFilterName(), "R");
    EXPECT_EQ(prompt->lblMessage->text().toStdString(), "Turn the filter, select it and confirm.");
    w->RgbStackCommand();
    EXPECT_TRUE(LogHas(*w, "RGB Live stack is already running."));

    // The user confirms the asked filter or picks another one in the dialog: the frame goes to the
    // picked channel and the next question follows it (R -> G -> B -> R, L -> R).
    struct TCase
    {
        // The radio items are in the order L, R, G, B, so 0 picks L and 3 picks B.
        int32_t Pick; // radio item clicked before "Capture"; -1 keeps the asked one
        TColorChannel Channel;
        const char* Next;
    } cases[] = {{-1, TColorChannel::ccR, "G"},
                 {-1, TColorChannel::ccG, "B"},
                 {-1, TColorChannel::ccB, "R"},
                 {0, TColorChannel::ccL, "R"},
                 {3, TColorChannel::ccB, "R"}};
    // The cases build on each other, each starting from the filter the previous one left asked.
    // The first three confirm R, G and B, which leads back to R; then L is picked in place of R,
    // and last B in place of R, each leading to R.
    for (const TCase& c : cases)
    {
        if (c.Pick >= 0)
            QTest::mouseClick(prompt->rgFilter->Buttons()[size_t(c.Pick)], Qt::LeftButton);
        const std::string letter = ColorStackChannelName(c.Channel);
        EXPECT_EQ(prompt->SelectedFilterName(), letter);
        QTest::mouseClick(prompt->btnGo, Qt::LeftButton);
        // Read directly after the click, before a tick can deliver the frame. The controls are
        // locked meanwhile, so a second click cannot ask for another frame or change the channel
        // of this one.
        EXPECT_EQ(prompt->lblMessage->text().toStdString(), "Capturing filter " + letter + "\u2026");
        EXPECT_FALSE(prompt->rgFilter->isEnabled());
        EXPECT_FALSE(prompt->btnGo->isEnabled());
        // The button comes back when the frame has been taken; the next question must already be
        // set by then.
        ASSERT_TRUE(TickUntil(*w, [&] { return prompt->btnGo->isEnabled(); })) << LogText(*w);
        EXPECT_EQ(prompt->SelectedFilterName(), c.Next) << letter;
        EXPECT_TRUE(prompt->rgFilter->isEnabled());
        EXPECT_EQ(prompt->lblMessage->text().toStdString(), "Turn the filter, select it and confirm.");
        EXPECT_NE(w->ColorStacker()->ExistingChannelStacker(c.Channel), nullptr) << letter;
    }
    w->UpdateStackStatus();
    // The main window is not shown in this test, so isVisible would be false whatever the label's
    // state. isVisibleTo asks whether the label would show if its section did.
    EXPECT_TRUE(w->lblColorCount->isVisibleTo(w->secStack));
    const std::string counts = prompt->lblCounts->text().toStdString();
    EXPECT_TRUE(std::regex_match(counts, std::regex(R"(L \d+   R \d+   G \d+   B \d+)"))) << counts;

    // Esc and the window's close leave the prompt up while the stack runs.
    QTest::keyClick(prompt, Qt::Key_Escape);
    // QWidget::close returns false when the close event is refused.
    EXPECT_FALSE(prompt->close());
    EXPECT_TRUE(prompt->isVisible());

    // Live view stops while a frame is awaited: the same filter is asked again. The filter is
    // confirmed at a tick later than every frame, so no frame can be taken meanwhile.
    w->TickSource = [] { return uint64_t(1) << 60; };
    QTest::mouseClick(prompt->rgFilter->Buttons()[2], Qt::LeftButton);
    QTest::mouseClick(prompt->btnGo, Qt::LeftButton);
    w->CameraWorker->SetLive(false);
    // Giving up the wait happens in the tick, when the window sees that live view has ended. The
    // question stays at G and does not move on to B, as no frame was taken.
    ASSERT_TRUE(TickUntil(*w, [&] { return !w->ColorManualPending; }));
    EXPECT_EQ(prompt->SelectedFilterName(), "G");
    EXPECT_TRUE(prompt->btnGo->isEnabled());

    // The prompt's stop button stops the stack like the one of the Capture panel.
    QTest::mouseClick(prompt->btnStop, Qt::LeftButton);
    EXPECT_FALSE(w->StackerExists());
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_TRUE(LogHas(*w, "Live stack stopped: "));
    // A new colour stack asks for red again in the same window.
    w->StackClick();
    ASSERT_NE(w->ColorStacker(), nullptr);
    // The dialog is kept hidden between stacks and used again, which is why the pointer taken at
    // the start is still valid here.
    EXPECT_EQ(w->frmFilterPrompt, prompt);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->SelectedFilterName(), "R");
    KeepShot(prompt, "filter_prompt");
    // A camera disconnect ends the stack with its prompt.
    w->DisconnectCameraNow();
    EXPECT_FALSE(w->StackerExists());
    EXPECT_FALSE(prompt->isVisible());
    w->UpdateStackStatus();
    EXPECT_EQ(w->StackToolButton.Caption, "LiveStack");
    EXPECT_FALSE(w->StackToolButton.Enabled);
    // A second disconnect, with camera and stack already gone, has to be accepted.
    w->DisconnectCameraNow();

    // With a colour camera the command changes nothing.
    auto c = Make();
    Connect(*c, true);
    c->RgbStackCommand();
    EXPECT_FALSE(c->chkStackColor->Checked());
    EXPECT_TRUE(LogHas(*c, "RGB Live stack combines color from filters and is for mono cameras only"));
    EXPECT_FALSE(c->UseColorStack());
    c->DisconnectCameraNow();
}

TEST_F(StackWindow, ColourStackTurnsTheSimulatedWheelThroughLrgb)
{
    auto w = Make();
    Connect(*w);
    // The wheel runs on the virtual clock, so its travel takes no real waiting and can be compared
    // with the window's settling time.
    w->FilterPanel->Connect(std::make_unique<TSimFilterWheel>(Clock));
    ASSERT_TRUE(TickUntil(*w, [&] { return w->FilterPanel->IsConnected(); }));
    w->RgbStackCommand();
    EXPECT_TRUE(LogHas(*w, "RGB Live stack: set up, start with the Start stack button."));
    w->StackClick();
    ASSERT_NE(w->ColorStacker(), nullptr);
    EXPECT_TRUE(LogHas(*w, "Color live stack started: sequence LRGB, the wheel rotates automatically and only complete "
                           "sequences go into the stack. It runs until you stop it."))
        << LogText(*w);
    EXPECT_TRUE(w->ColorAutomatic);
    // The entries are slot numbers of the wheel, not channels; here they run 0 to 3 because the
    // simulated wheel holds L, R, G and B in this order.
    EXPECT_EQ(w->ColorSequence, (std::vector<int32_t>{0, 1, 2, 3}));
    // Each position asks its filter once, after 1000 ms of settling at the slot.
    std::vector<int32_t> asked;
    // 0 means that no arrival has been seen for the slot now awaited.
    uint64_t arrived = 0;
    ASSERT_TRUE(TickUntil(
        *w,
        [&]
        {
            const int32_t slot = w->ColorSequence[size_t(w->ColorSequencePos)];
            if (w->FilterPanel->CurrentFilterIndex() == slot && w->ColorSettling && w->ColorSettleStart != 0)
                arrived = w->ColorSettleStart; // the tick at which the window saw the wheel at the slot
            // The request stays set over several polls; comparing with the last slot noted records
            // it once. Neighbouring positions of the sequence are different slots, also at the
            // wrap from 3 to 0, so no real request is lost.
            if (w->ColorFrameRequested && (asked.empty() || asked.back() != slot))
            {
                asked.push_back(slot);
                // Skipped when the polls did not catch the wheel settling at this slot; then there
                // is no start to measure from.
                if (arrived)
                {
                    EXPECT_GE(Clock.TickMs() - arrived, 1000u);
                }
                // Forgotten after use, so the next slot is not measured from the arrival at this
                // one.
                arrived = 0;
            }
            // Five requests are one full round of four and the first of the next, which shows that
            // the sequence starts over.
            return asked.size() >= 5;
        },
        90000))
        << LogText(*w);
    EXPECT_EQ(asked, (std::vector<int32_t>{0, 1, 2, 3, 0}));
    w->show();
    KeepShot(w.get(), "colour_stack_running");
    w->hide();
    w->StopStack();
    w->FilterPanel->Disconnect();
    w->DisconnectCameraNow();
}

// A wheel without a blue filter.
class TThreeFilterWheel : public TSimFilterWheel
{
public:
    using TSimFilterWheel::TSimFilterWheel;
    // The names are replaced after the base has connected, so whatever it put there gives way to
    // the three. Without "B" the wheel cannot run a full LRGB sequence.
    void Connect() override
    {
        TSimFilterWheel::Connect();
        Names = {"L", "R", "G"};
    }
};

TEST_F(StackWindow, ColourStackFollowsAWheelWithoutAFullSequence)
{
    auto w = Make();
    Connect(*w);
    w->FilterPanel->Connect(std::make_unique<TThreeFilterWheel>(Clock));
    // Waits for the count as well, so the stack is not started before the window knows the names
    // that decide between automatic and following mode.
    ASSERT_TRUE(TickUntil(*w, [&] { return w->FilterPanel->IsConnected() && w->FilterPanel->FilterCount() == 3; }));
    w->chkStackColor->SetChecked(true);
    w->StackClick();
    ASSERT_NE(w->ColorStacker(), nullptr);
    EXPECT_FALSE(w->ColorAutomatic);
    EXPECT_TRUE(LogHas(*w, "Color live stack started: the filters do not rotate automatically, the channel is given "
                           "by the wheel position."));
    // The stack follows what the wheel shows.
    w->FilterPanel->SelectFilter(1);
    ASSERT_TRUE(TickUntil(*w, [&] { return w->ColorFilterName == "R"; })) << w->ColorFilterName;
    w->RgbStackCommand();
    EXPECT_TRUE(LogHas(*w, "RGB Live stack is already running."));
    w->StopStack();
    // With the check off the next start makes a mono stack, which the RGB command must refuse to
    // convert.
    w->chkStackColor->SetChecked(false);
    w->StackClick();
    w->RgbStackCommand();
    EXPECT_TRUE(LogHas(*w, "RGB Live stack: a mono stack is running \u2013 stop it and start again."));
    w->StopStack();
    w->FilterPanel->Disconnect();
    w->DisconnectCameraNow();
}

TEST_F(StackWindow, OddResultsAreShownEnhancedSavedAndExported)
{
    auto w = Make();
    // Sharpening and colour alignment are on, so even a picture of one pixel runs through the
    // enhancement, and the saves write an enhanced version beside the plain one.
    w->tbSharp[2]->SetPosition(50);
    w->chkPlanetRGB->SetChecked(true);
    struct TCase
    {
        int32_t width, height, planes;
    } cases[] = {{1, 1, 1}, {1, 1, 3}, {7, 3, 1}, {3, 7, 3}, {5, 5, 1}};
    int32_t index = 0;
    for (const TCase& c : cases)
    {
        TQVFrame frame;
        // The seed is the case's index, taken before index is raised below; files are named odd0
        // to odd4.
        FillFrame(frame, c.width, c.height, c.planes, uint32_t(index));
        w->TakeFilesResult(frame, TFileStackMode::fmPlanet, "");
        ASSERT_EQ(w->FileDisplay.Width, c.width);
        EXPECT_EQ(w->FileDisplay.Planes, c.planes);
        w->UpdateStackStatus();
        const std::string typed = Dir.File("odd" + std::to_string(index++));
        platform::TScopedDialogAnswers answers{
            platform::TDialogAnswers{.SaveFile = [&](QWidget*, platform::TSaveDialog& d)
                                     {
                                         d.FileName = typed;
                                         d.FilterIndex = 1;
                                         return true;
                                     }}};
        w->StackSaveClick();
        w->StackExportClick();
        EXPECT_TRUE(std::filesystem::exists(typed + ".png")) << c.width << "x" << c.height;
    }
    const std::vector<std::string> fits = FilesIn(w->Settings.Folder, ".fits");
    // Five cases with two files each make ten. The saves may fall in the same second, so a name
    // that overwrote an earlier one would leave fewer.
    EXPECT_EQ(fits.size(), 2 * std::size(cases)); // each with its "_sharp.fits"
    for (const std::string& f : fits)
        EXPECT_EQ(RunTool({"fitsverify", "-q", f}).ExitCode, 0) << f;
}

TEST_F(StackWindow, FileResultIsShownSavedAndExported)
{
    auto w = Make();
    TQVFrame frame;
    // Width and height are odd and different, so swapped axes or a row padded to an even length
    // would show in the comparisons.
    FillFrame(frame, 61, 47, 3, 7);
    // The filter name holds a slash and dots. It becomes part of the file name, where the slash
    // must not open a folder; the name below has "R_..".
    w->TakeFilesResult(frame, TFileStackMode::fmMono, "R/..");
    ASSERT_TRUE(w->FileResultExists());
    EXPECT_TRUE(SameSamples(w->FileDisplay, frame));
    EXPECT_EQ(w->DisplayedFrame, w->LatestFrame.get());
    EXPECT_TRUE(SameSamples(*w->LatestFrame, frame));
    EXPECT_TRUE(LogHas(*w, "Mono stack from files: stacked, save it with the Save FITS or Export PNG/TIFF buttons in "
                           "the Capture panel."));
    w->UpdateStackStatus();
    EXPECT_EQ(w->lblStack->text().toStdString(),
              "Stack not running.\r\nMono stack from files 61 \u00d7 47: can be saved, exported and solved.");
    // No stack is running: the result from files alone is enough for saving.
    EXPECT_TRUE(w->btnStackSave->isEnabled());

    w->StackSaveClick();
    const std::vector<std::string> fits = FilesIn(w->Settings.Folder, ".fits");
    ASSERT_EQ(fits.size(), 1u) << LogText(*w);
    EXPECT_NE(fits[0].find("/Capture_R_.._stack_"), std::string::npos) << fits[0];
    EXPECT_TRUE(LogHas(*w, "Mono stack from files \u2013 saved: " + fits[0]));
    EXPECT_EQ(RunTool({"fitsverify", "-q", fits[0]}).ExitCode, 0);

    // The five export entries; the extension follows the entry whatever was typed.
    struct TCase
    {
        int32_t entry;
        const char* typed;
        const char* written;
    } cases[] = {{1, "a.tif", "a.png"}, {2, "b.png", "b.tif"}, {3, "c", "c.png"}};
    // Entry 1 with "a.tif" typed gives a.png, entry 2 with "b.png" gives b.tif, and "c" without an
    // extension gets one.
    for (const TCase& c : cases)
    {
        platform::TScopedDialogAnswers answers{
            platform::TDialogAnswers{.SaveFile = [&](QWidget*, platform::TSaveDialog& d)
                                     {
                                         EXPECT_EQ(d.Title, "Export stack");
                                         EXPECT_EQ(d.FilterIndex, 1);
                                         d.FileName = Dir.File(c.typed);
                                         d.FilterIndex = c.entry;
                                         return true;
                                     }}};
        w->StackExportClick();
        EXPECT_TRUE(std::filesystem::exists(Dir.File(c.written))) << c.written << LogText(*w);
        EXPECT_TRUE(LogHas(*w, "Mono stack from files \u2013 exported: " + Dir.File(c.written)));
    }
    const auto r =
        RunTool({"/usr/bin/python3", "-c",
                 "import sys, numpy, tifffile; from PIL import Image; a = numpy.asarray(Image.open(sys.argv[1])); "
                 "t = tifffile.imread(sys.argv[2]); p = numpy.asarray(Image.open(sys.argv[3])); "
                 "print(a.dtype, a.shape, t.dtype, t.shape, int(t[5, 7, 1]), int(t[40, 60, 2]), p.shape)",
                 Dir.File("a.png"), Dir.File("b.tif"), Dir.File("c.png")});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // Row, column and plane into the interleaved frame, 61 pixels wide: sample(5, 7, 1) is index
    // (5 * 61 + 7) * 3 + 1 = 937. tifffile uses the same order of indexes, so the 16-bit TIFF must
    // hold these numbers unchanged.
    const auto sample = [&](int y, int x, int p) { return std::to_string(frame.Pixels[(size_t(y) * 61 + x) * 3 + p]); };
    // Searched for and not compared as a whole, because the shape of c.png follows in the same
    // line.
    EXPECT_NE(r.Output.find("uint8 (47, 61, 3) uint16 (47, 61, 3) " + sample(5, 7, 1) + " " + sample(40, 60, 2)),
              std::string::npos)
        << r.Output;

    // An annotated export without a solver writes nothing.
    std::vector<std::string> warnings;
    {
        platform::TScopedDialogAnswers answers{platform::TDialogAnswers{
            .SaveFile =
                [&](QWidget*, platform::TSaveDialog& d)
            {
                d.FileName = Dir.File("d.png");
                d.FilterIndex = 4;
                return true;
            },
            .Warn = [&](QWidget*, const std::string&, const std::string& text) { warnings.push_back(text); },
            .Choose =
                [&](QWidget*, const std::string&, const std::string& text, const std::vector<int32_t>& results)
            {
                warnings.push_back(text);
                return results.empty() ? 0 : results.front();
            }}};
        w->StackExportClick();
    }
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(LogHas(*w, "Annotation: plate solving the stack\u2026"));
    EXPECT_TRUE(LogHas(*w, "Annotation: the stack was not solved \u2013 nothing exported (ASTAP and its star database "
                           "are needed)."));
    EXPECT_FALSE(std::filesystem::exists(Dir.File("d.png")));

    // An unwritable capture folder: the writer's error goes up to the guard, no file is left.
    const std::string blocker = Dir.File("plain-file");
    // A plain file where the folder should be makes creating anything below it fail, also for a
    // user whom permissions do not stop.
    orvo::testing::WriteTextFile(blocker, "x");
    w->SetCaptureFolder(blocker);
    EXPECT_ANY_THROW(w->StackSaveClick());
    // The search covers the whole test folder; the one file is the save made earlier in this test.
    EXPECT_EQ(FilesIn(Dir.Path(), ".fits").size(), 1u);
}

TEST_F(StackWindow, AnnotatedExportsLabelTheCatalogueObjectsOfTheSolvedStack)
{
    test::TFakeAstap astap;
    auto w = Make();
    w->SolvePanel->SetSolverOptions(astap.Program(), 1, 10);
    TQVFrame frame;
    FillFrame(frame, 101, 81, 3, 9);
    w->TakeFilesResult(frame, TFileStackMode::fmColor, "");
    // Two objects inside the solved field (around 83.822, -5.391 at 0.9 arcsec per pixel), one far away.
    std::filesystem::create_directories(Dir.File("cat"));
    // Right ascension is in tenths of a second of time and declination in arcseconds: 201173 /
    // 36000 h * 15 = 83.822 degrees and -19408 / 3600 = -5.391 degrees, the middle of the field.
    // NGC1977 lies 18 arcseconds north of it; the field is about 91 x 73 arcseconds. The third row
    // is at 12 h, far outside.
    orvo::testing::WriteTextFile(Dir.File("cat/deep_sky.csv"), "header\nsecond\n"
                                                               "201173,-19408,M42/NGC1976,10,8,0\n"
                                                               "201175,-19390,NGC1977,5\n"
                                                               "432000,-1800,NGC6205,200\n");
    // No objects.txt is written: the labels have to come from the deep_sky.csv in the same folder.
    ObjectCatalogPath = Dir.File("cat/objects.txt");
    // The blocking solve waits in the message loop, where the main timer steps the solver.
    w->Timer->start();
    // The dialog's answer lives as long as one export. Entries 4 and 5 are the annotated ones,
    // written as PNG and TIFF.
    const auto exportAs = [&](const std::string& typed, int32_t entry)
    {
        platform::TScopedDialogAnswers answers{
            platform::TDialogAnswers{.SaveFile = [&](QWidget*, platform::TSaveDialog& d)
                                     {
                                         d.FileName = Dir.File(typed);
                                         d.FilterIndex = entry;
                                         return true;
                                     }}};
        w->StackExportClick();
    };
    exportAs("annotated.jpg", 4);
    EXPECT_TRUE(std::filesystem::exists(Dir.File("annotated.png"))) << LogText(*w);
    std::smatch m;
    const std::string log = LogText(*w);
    ASSERT_TRUE(std::regex_search(log, m, std::regex("Annotation: (\\d+) objects labelled."))) << log;
    EXPECT_GE(std::stoi(m[1]), 1) << log;
    // Has to stand before the export without a catalogue, which puts this very line into the log.
    EXPECT_FALSE(LogHas(*w, "Annotation: no catalogue"));
    ASSERT_FALSE(astap.Calls().empty());

    // Without a catalogue the picture is written without labels.
    ObjectCatalogPath = Dir.File("empty/objects.txt");
    exportAs("bare", 5);
    EXPECT_TRUE(std::filesystem::exists(Dir.File("bare.tif"))) << LogText(*w);
    EXPECT_TRUE(LogHas(*w, "Annotation: no catalogue of objects (deep_sky.csv of ASTAP or OpenNGC in the settings "
                           "folder)."));
    EXPECT_TRUE(LogHas(*w, "Annotation: 0 objects labelled."));

    // A solver answering garbage: nothing is written.
    astap.SetCase(R"({"ini": "PLTSOLVD=maybe\nCRVAL1=x\n"})");
    exportAs("garbage.png", 4);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("garbage.png")));
    EXPECT_TRUE(LogHas(*w, "Annotation: the stack was not solved"));
    // The path is global and would otherwise be carried into the tests that follow.
    ObjectCatalogPath.clear();
}

TEST_F(StackWindow, MonoStackOfAstropyFilesThroughTheDialogOfTheCommandLine)
{
    // Three 128 x 96 frames of 25 seeded stars, each shifted by one pixel, filter R.
    const std::string folder = Dir.File("mono");
    std::filesystem::create_directories(folder);
    // The generator is seeded, so the stars are the same in each run. Their x lies in 10 to 118
    // and moves by at most 2, so they stay inside the 128 columns in all three frames, and
    // aligning them needs a plain shift.
    const auto r =
        RunTool({"/usr/bin/python3", "-c",
                 "import sys, numpy as np; from astropy.io import fits\n"
                 "rng = np.random.default_rng(5); xs = rng.uniform(10, 118, 25); ys = rng.uniform(10, 86, 25)\n"
                 "yy, xx = np.mgrid[0:96, 0:128]\n"
                 "for i in range(3):\n"
                 "    img = 1000 + rng.normal(0, 5, (96, 128))\n"
                 "    for x, y in zip(xs + i, ys):\n"
                 "        img += 20000 * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / 4.0)\n"
                 "    h = fits.Header(); h['FILTER'] = 'R'; h['EXPTIME'] = 30.0; h['DATE-OBS'] = "
                 "'2026-01-01T00:0%d:00' % i\n"
                 "    fits.PrimaryHDU(np.clip(img, 0, 65535).astype(np.uint16), h).writeto(sys.argv[1] + "
                 "'/f%d.fits' % i)\n",
                 folder});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    auto w = Make();
    // Stands for the folder given on the command line. The next tick opens the dialog with it and
    // empties the field, so later ticks do not open it again.
    w->Queued.MonoFilesFolder = folder;
    w->TimerTick();
    TFileStackDlg* dialog = w->FileStackDialog(TFileStackMode::fmMono);
    EXPECT_TRUE(w->Queued.MonoFilesFolder.empty());
    ASSERT_TRUE(dialog->isVisible());
    ASSERT_EQ(dialog->Files.size(), 3u);
    // The dialog reads the files in the background; stacking is started after that has ended.
    ASSERT_TRUE(TickUntil(*w, [&] { return !dialog->IsBusy(); }));
    dialog->StackClick();
    ASSERT_TRUE(TickUntil(*w, [&] { return w->FileResultExists(); })) << LogText(*w);
    EXPECT_TRUE(LogHas(*w, "Mono stack from files: 3 files\u2026")) << LogText(*w);
    EXPECT_EQ(w->FileDisplay.Width, 128);
    w->StackSaveClick();
    const std::vector<std::string> fits = FilesIn(w->Settings.Folder, ".fits");
    ASSERT_EQ(fits.size(), 1u) << LogText(*w);
    EXPECT_NE(fits[0].find("_stack_"), std::string::npos) << fits[0];
    const auto h = RunTool({"/usr/bin/python3", "-c",
                            "import sys; from astropy.io import fits; h = fits.getheader(sys.argv[1]); "
                            "print(h['NAXIS1'], h['NAXIS2'], h.get('FILTER'))",
                            fits[0]});
    // Seven characters cover the two axes, width before height: the stack has the size of its
    // inputs.
    EXPECT_EQ(h.Output.substr(0, 7), "128 96 ") << h.Output;
    dialog->close();
}

TEST_F(StackWindow, FilesJobTakesTheWindowsMastersByTheDialogsLists)
{
    auto w = Make();
    TQVFrame dark;
    FillFrame(dark, 16, 12, 1, 3);
    const std::vector<TColorFileInfo> none;
    const std::vector<std::string> empty, listed{Dir.File("d.fits")};
    struct TCase
    {
        bool dark, flat;
        // A list that is not empty holds the dialog's own calibration files and takes the place of
        // the window's master of that kind. In the second case a dark is listed, so of dark and
        // flat just the window's flat is used.
        const std::vector<std::string>*darks, *flats;
        const char* line; // empty: no calibration line
    } cases[] = {
        {true, false, &empty, &empty, "Mono stack from files: from the Calibration section is used dark dark.fits"},
        {true, true, &listed, &empty, "Mono stack from files: from the Calibration section is used flat flat.fits"},
        {true, true, &empty, &empty,
         "Mono stack from files: from the Calibration section is used dark dark.fits  flat flat.fits"},
        {true, false, &listed, &empty, ""},
        {false, false, &empty, &empty, ""},
    };
    for (const TCase& c : cases)
    {
        // Without this, a calibration line from the case before would still be in the log and
        // spoil the checks for its absence.
        w->memLog->clear();
        // A null pointer takes away the master the previous case set. The same small frame serves
        // as dark and flat, since no files are stacked and the names alone reach the log.
        w->Calibration->SetDark(c.dark ? &dark : nullptr, "dark.fits");
        w->Calibration->SetFlat(c.flat ? &dark : nullptr, "flat.fits");
        // The Calibration section's switches are on (the window starts with them off).
        w->Calibration->SetUseDark(true);
        w->Calibration->SetUseFlat(true);
        auto job = w->CreateFilesJob(none, false, *c.darks, *c.flats, TFileStackMode::fmMono, 100, 0);
        ASSERT_NE(job, nullptr);
        const std::string log = LogText(*w);
        EXPECT_NE(log.find("Mono stack from files: 0 files\u2026"), std::string::npos) << log;
        if (*c.line)
        {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        else
        {
            EXPECT_EQ(log.find("from the Calibration section"), std::string::npos) << log;
        }
        EXPECT_EQ(w->FileScale, 1);
    }
    // Drizzle stays at index 1 for both jobs that follow: the colour job gets scale 2, while the
    // planet job has to keep scale 1.
    w->cbStackDrizzle->setCurrentIndex(1);
    auto color = w->CreateFilesJob(none, true, empty, empty, TFileStackMode::fmColor, 100, 0);
    EXPECT_TRUE(LogHas(*w, "Color from files: 0 files, only complete filter sequences\u2026"));
    EXPECT_EQ(w->FileScale, 2);
    auto planet = w->CreateFilesJob(none, false, empty, empty, TFileStackMode::fmPlanet, 40, 32);
    EXPECT_EQ(w->FileScale, 1);

    // One dialog per mode, kept.
    TFileStackDlg* mono = w->FileStackDialog(TFileStackMode::fmMono);
    EXPECT_EQ(w->FileStackDialog(TFileStackMode::fmMono), mono);
    EXPECT_NE(w->FileStackDialog(TFileStackMode::fmPlanet), mono);
    // The dialog asks the window for the number of stars through this callback; 8 is the default
    // of the Capture panel's control.
    EXPECT_EQ(mono->OnMinStars(), 8);
}

TEST_F(StackWindow, EnhanceUndoRestoresTheControlsAndTheirResult)
{
    // Declared before the window, whose undo stack keeps a reference to it.
    uint64_t now = 10000;
    TQVFrame raw;
    auto w = MakeWithFileResult(now, raw);
    EXPECT_NE(w->View->CurrentText.find("enh=0;0;0;0;0;0;0;0;0"), std::string::npos) << w->View->CurrentText;

    // Three changes, each after a pause: three undo points, each the state before its change.
    const std::function<void()> changes[] = {[&] { w->tbSharp[0]->SetPosition(30); },
                                             [&] { w->seShiftRX->setValue(1.5); },
                                             [&] { w->tbPlanetHalo->SetPosition(25); }};
    std::vector<std::string> states;
    std::vector<TQVFrame> shown;
    for (const auto& change : changes)
    {
        // State and picture are noted before the change, because an undo point holds what was
        // there before.
        states.push_back(w->EnhanceStateText());
        shown.emplace_back().Assign(w->FileDisplay);
        // More than the 800 ms within which changes are joined into one point: the three fall at
        // 10900, 11800 and 12700 and stay apart.
        now += 900;
        change();
    }
    ASSERT_EQ(w->ViewUndo->Count(), 3);
    // The first field is the first sharpening slider, the fourth the halo and the sixth the red
    // shift in x.
    EXPECT_EQ(w->EnhanceStateText(), "30;0;0;25;0;1.5;0;0;0");
    // Walks back from the newest point. i is the index of the expected state and also the number
    // of points left after the undo.
    for (int i = 2; i >= 0; --i)
    {
        EXPECT_TRUE(w->btnViewUndo->isEnabled());
        w->ViewUndoClick();
        EXPECT_EQ(w->ViewUndo->Count(), i); // the undo adds no point of its own
        EXPECT_EQ(w->EnhanceStateText(), states[size_t(i)]);
        EXPECT_TRUE(SameSamples(w->FileDisplay, shown[size_t(i)])) << i;
    }
    EXPECT_TRUE(SameSamples(w->FileDisplay, raw));
    EXPECT_FALSE(w->btnViewUndo->isEnabled());

    // A snapshot with fields that are no numbers: those controls keep their values.
    w->tbSharp[0]->SetPosition(40);
    w->seShiftRX->setValue(3);
    TDisplayState odd;
    // Field by field: "abc" keeps 40, 7 is taken, the empty field keeps 0, 12 and 1 are taken,
    // "zz" keeps 3, and 2, 0, 0 are taken.
    odd.Enh = "abc;7;;12;1;zz;2;0;0";
    // Pushed on top of the points that the two changes above may have added, so the next undo
    // takes this one.
    w->ViewUndo->Push(ViewStateText(odd), 0);
    w->ViewUndoClick();
    EXPECT_EQ(w->EnhanceStateText(), "40;7;0;12;1;3;2;0;0");
    TQVFrame expected;
    // The expected picture is computed from the raw result with the settings now in the controls.
    // Enhancing the picture already shown would apply the sharpening twice.
    ApplyEnhancement(raw, expected, w->CollectEnhanceSettings());
    EXPECT_TRUE(SameSamples(w->FileDisplay, expected));
}

TEST_F(StackWindow, EnhancementAtOnceAndInTheBackgroundJob)
{
    uint64_t now = 10000;
    TQVFrame small;
    auto w = MakeWithFileResult(now, small);
    // Small: enhanced at once; back at 0 the raw result is shown exactly.
    w->tbSharp[0]->SetPosition(30);
    EXPECT_FALSE(SameSamples(w->FileDisplay, small));
    EXPECT_FALSE(SameSamples(*w->LatestFrame, small));
    w->tbSharp[0]->SetPosition(0);
    EXPECT_TRUE(SameSamples(w->FileDisplay, small));
    EXPECT_TRUE(SameSamples(*w->LatestFrame, small));
    EXPECT_EQ(w->ViewUndo->Count(), 1); // both moves within 800 ms

    // Large: shown raw first, replaced by the job's result; rapid moves end with the last one's.
    TQVFrame large;
    FillFrame(large, 2000, 2000, 1, 5);
    // Set before the large result is taken, so that there is something to enhance. The raw picture
    // on display two lines below shows that the window did not wait for the job.
    w->tbSharp[1]->SetPosition(20);
    w->TakeFilesResult(large, TFileStackMode::fmMono, "L");
    EXPECT_TRUE(SameSamples(w->FileDisplay, large));
    // The moves are 100 ms apart, faster than the pause that separates undo points, with a tick
    // after each that may submit a job or collect a result.
    for (int32_t p : {30, 40, 50, 60})
    {
        now += 100;
        w->tbSharp[1]->SetPosition(p);
        w->EnhanceTick();
    }
    const int32_t points = w->ViewUndo->Count();
    now += 900;
    w->tbSharp[1]->SetPosition(70);
    // After the pause of 900 ms the next move opens a new point, exactly one.
    EXPECT_EQ(w->ViewUndo->Count(), points + 1);
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->EnhanceTick();
            // Both conditions are needed: the job can be idle for a moment while the settings of a
            // later move still wait to be submitted.
            return w->EnhanceJobIdle() && !w->EnhancePending;
        },
        60000));
    TQVFrame expected;
    ApplyEnhancement(large, expected, w->CollectEnhanceSettings());
    // The settings are those of the last move, 70, so a late result of an earlier one left on
    // display would fail here.
    EXPECT_TRUE(SameSamples(w->FileDisplay, expected));

    // Save waits for a running enhancement and writes its "_sharp.fits" version.
    w->tbSharp[1]->SetPosition(80);
    w->StackSaveClick();
    ApplyEnhancement(large, expected, w->CollectEnhanceSettings());
    // No tick was made since the slider moved to 80, so the save itself must have finished the
    // enhancement and put it on display.
    EXPECT_TRUE(SameSamples(w->FileDisplay, expected));
    const std::vector<std::string> fits = FilesIn(w->Settings.Folder, ".fits");
    ASSERT_EQ(fits.size(), 2u) << LogText(*w);
    EXPECT_NE(fits[1].find("_L_stack_"), std::string::npos);
    EXPECT_NE(fits[1].find("_sharp.fits"), std::string::npos) << fits[1];
    EXPECT_TRUE(LogHas(*w, "Enhanced version (Enhance tab) saved: " + fits[1]));
    w->show();
    w->pcStretch->SetActiveIndex(2);
    KeepShot(w.get(), "enhance_page");
    w->hide();

    // A failing job is logged and leaves the display; a live result after the stop is dropped.
    w->EnhanceJob = std::make_unique<TEnhanceJob>([](const TQVFrame&, TQVFrame&, const TEnhanceSettings&) -> TRGBShift
                                                  { throw std::runtime_error("out of memory"); });
    TQVFrame before;
    // A copy, as FileDisplay itself would change if the failed job wrote to it.
    before.Assign(w->FileDisplay);
    w->tbSharp[1]->SetPosition(90);
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->EnhanceTick();
            return LogHas(*w, "Enhancement (Enhance tab) failed: out of memory");
        },
        30000))
        << LogText(*w);
    EXPECT_TRUE(SameSamples(w->FileDisplay, before));

    w->EnhanceJob = std::make_unique<TEnhanceJob>();
    // Put in directly, without a camera or a start, so that the enhancement submitted next belongs
    // to a live stack.
    w->Stacker = std::make_unique<TLiveStacker>(TStackSettings{});
    ASSERT_TRUE(w->SubmitEnhance(large, 0));
    // The stack ends while its enhancement is under way or finished but not yet collected.
    w->Stacker.reset();
    // Waits without calling EnhanceTick, so the result stays uncollected until the next line. That
    // tick finds the stack gone and must drop the result, leaving the preview empty.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !w->EnhanceJob->Busy(); }, 30000));
    w->EnhanceTick();
    EXPECT_EQ(w->StackPreview.Width, 0);
    EXPECT_TRUE(w->EnhanceJobIdle());
}

} // namespace
} // namespace capture
