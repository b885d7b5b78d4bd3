// The Tools panel of the main window with the simulated camera: masters averaged from live frames
// and saved under their names (fitsverify, astropy), loaded masters and their errors, the use
// switches, the collimation readout's sign against the simulator's known focus offset, the
// simulator's mask controls, the panel hooks and the sensor-analysis host.

#include "capture/app/fMain.h"
#include "capture/app/fMainSensorHost.h"
#include "capture/app/fSettings.h"
#include "capture/app/tests/fMainTestTicks.h"
#include "capture/devices/uFitsReader.h"
#include "capture/devices/uSimCamera.h"
#include "capture/devices/uSimDevices.h"
#include "capture/panels/uDockPanels.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/panels/uSensorDlg.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/pipeline/uFitsWriter.h"
#include "capture/pipeline/uWaitPump.h"
#include "capture/sky/core/OrvoSkySensor.h"
#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/solve/tests/FakeAstap.h"
#include "capture/sky/solve/uGotoCenter.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "framework/image/OrvoXisf.h"
#include "framework/views/OrvoGuiTour.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <atomic>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <sstream>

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

// Keeps every seventh sample of the last frames the camera worker hands to its sinks: enough of
// them that the frames a master was made of are still there when the test looks, also when a
// slow machine lets many more frames pass before it does.
class TFrameRecorder : public TFrameSink
{
public:
    static constexpr size_t kStride = 7, kKept = 64;
    bool Consume(TQVFrame& frame) override
    {
        std::vector<uint16_t> samples;
        samples.reserve(frame.SampleCount() / kStride + 1);
        for (size_t i = 0; i < frame.SampleCount(); i += kStride)
            samples.push_back(frame.Pixels[i]);
        std::lock_guard lock(Lock);
        Frames.push_back(std::move(samples));
        if (Frames.size() > kKept)
            Frames.pop_front();
        return true;
    }
    std::mutex Lock;
    std::deque<std::vector<uint16_t>> Frames;
};

// The rounded mean of some `n` consecutive recorded frames equals the master.
bool MasterIsMeanOfRecorded(TFrameRecorder& rec, const TQVFrame& master, int32_t n)
{
    std::lock_guard lock(rec.Lock);
    const size_t count = master.SampleCount();
    for (size_t first = 0; first + size_t(n) <= rec.Frames.size(); ++first)
    {
        bool same = true;
        for (size_t k = 0; k < size_t(n); ++k)
            same = same && rec.Frames[first + k].size() == (count + TFrameRecorder::kStride - 1) / TFrameRecorder::kStride;
        for (size_t i = 0, j = 0; i < count && same; i += TFrameRecorder::kStride, ++j)
        {
            double sum = 0;
            for (size_t k = 0; k < size_t(n); ++k)
                sum += rec.Frames[first + k][j];
            same = uint16_t(std::nearbyint(sum / n)) == master.Pixels[i];
        }
        if (same)
            return true;
    }
    return false;
}

struct TBoxes
{
    std::vector<std::string> Titles, Texts;
    int32_t Answer = -1; // -1: the first button
    platform::TScopedDialogAnswers Answers{platform::TDialogAnswers{
        .Choose = [this](QWidget*, const std::string& title, const std::string& text, const std::vector<int32_t>& r)
        {
            Titles.push_back(title);
            Texts.push_back(text);
            return Answer >= 0 ? Answer : (r.empty() ? 0 : r.front());
        }}};
};

class ToolsPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetScreenPixelsPerInch(96);
        ResetSimCameraVariables();
    }
    void TearDown() override
    {
        ResetSimCameraVariables();
        FinalizeSections();
    }
    std::unique_ptr<TfrmMain> Make()
    {
        auto w = std::make_unique<TfrmMain>();
        w->Timer->stop();
        w->SetCaptureFolder(Dir.File("captures"));
        return w;
    }
    TSimCamera* ConnectSim(TfrmMain& w)
    {
        auto camera = std::make_unique<TSimCamera>(false, Clock);
        TSimCamera* raw = camera.get();
        w.AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera), SharedClock), raw);
        const bool connected = ProcessEventsUntil(
            [&]
            {
                w.TimerTick();
                return w.CameraConnected && w.NewFrames >= 1;
            },
            30000);
        EXPECT_TRUE(connected) << "the simulated camera did not connect";
        return connected ? raw : nullptr;
    }
    QString Log(const TfrmMain& w) const { return w.memLog->toPlainText(); }

    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    TScopedEnv NoTour{"ORVO_GUI_TOUR", nullptr};
    // Shared with the camera worker: a worker whose stop gave up keeps it after the test.
    std::shared_ptr<TVirtualWaitClock> SharedClock = std::make_shared<TVirtualWaitClock>(1000, 100);
    TVirtualWaitClock& Clock = *SharedClock;
};

std::vector<std::string> MasterFiles(const std::string& folder)
{
    std::vector<std::string> files;
    const auto dir = std::filesystem::u8path(folder) / "Masters";
    if (std::filesystem::exists(dir))
        for (const auto& e : std::filesystem::directory_iterator(dir))
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(ToolsPanel, SectionsOfTheToolsPanel)
{
    auto w = Make();
    EXPECT_EQ(w->seCalibCount->value(), 20);
    EXPECT_EQ(w->seCalibCount->minimum(), 1);
    EXPECT_EQ(w->seCalibCount->maximum(), 500);
    EXPECT_FALSE(w->btnMakeDark->isEnabled());
    EXPECT_EQ(w->lblCalib->text().toStdString(), "Dark: \u2013\nFlat: \u2013");
    EXPECT_EQ(w->lblCollim->text().toStdString(), "Measurement is off.");
    EXPECT_FALSE(w->chkCollimSign->isEnabled());
    EXPECT_TRUE(w->cbSimMask->isHidden());
    std::vector<std::string> captions;
    for (TSectionOuter* s : SectionsOfHost(w->ToolsHost, TSectionOrderMode::smByPosition, false))
        captions.push_back(s->FSectionHeader->Caption.toStdString());
    const auto at = [&](const std::string& c) { return std::find(captions.begin(), captions.end(), c); };
    ASSERT_NE(at("Calibration (dark / flat)"), captions.end());
    EXPECT_EQ(at("Calibration (dark / flat)") + 1, at("Collimation and Bahtinov mask"));
    EXPECT_EQ(at("Collimation and Bahtinov mask") + 1, at("Sensor analysis\u2026"));
    w->resize(1400, 900);
    w->show();
    KeepShot(w->ToolsPanel->Content, "tools-panel-sections");
}

TEST_F(ToolsPanel, MastersFromLiveFramesAreSavedUnderTheirNames)
{
    auto w = Make();
    ConnectSim(*w);
    TFrameRecorder rec;
    w->CameraWorker->AddSink(&rec);
    w->seCalibCount->setValue(3);
    TBoxes boxes;
    w->MakeMasterClick(false);
    ASSERT_EQ(boxes.Titles, std::vector<std::string>{"Create dark"});
    EXPECT_NE(boxes.Texts[0].find("Cover the telescope (cap)"), std::string::npos);
    ASSERT_TRUE(w->MasterRun);
    w->UpdateCalibrationUi();
    EXPECT_EQ(w->btnMakeDark->Text().toStdString(), "In progress\u2026");
    EXPECT_FALSE(w->btnMakeFlat->isEnabled());
    EXPECT_TRUE(w->lblCalib->text().startsWith("Creating dark: ")) << w->lblCalib->text().toStdString();
    ASSERT_TRUE(TickUntil(*w, [&] { return !w->MasterRun; }));
    w->CameraWorker->RemoveSink(&rec); // the dark's frames are recorded; the live ones after it are not needed
    EXPECT_TRUE(Log(*w).contains(QString::fromUtf8("Creating master dark from 3 frames\u2026")));
    std::vector<std::string> files = MasterFiles(w->Settings.Folder);
    ASSERT_EQ(files.size(), 1u);
    const std::string name = std::filesystem::path(files[0]).filename().string();
    // The simulated camera reports its sensor temperature: the name ends with it.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(master_dark_0\.1s_g\d+_bin1_1936x1096_\d{8}_\d{6}_-?\d+C\.fits)")))
        << name;
    EXPECT_TRUE(Log(*w).contains(QString::fromStdString("Master dark (3 frames) saved: " + files[0])));
    EXPECT_TRUE(w->chkUseDark->Checked());
    EXPECT_TRUE(w->Calibration->HasDark());
    EXPECT_TRUE(w->lblCalib->text().startsWith(QString::fromStdString("Dark: " + name)))
        << w->lblCalib->text().toStdString();
    EXPECT_EQ(w->btnMakeDark->Text().toStdString(), "Create dark");
    TQVFrame master;
    LoadImageFrame(files[0], master);
    EXPECT_TRUE(MasterIsMeanOfRecorded(rec, master, 3));
    const auto v = RunTool({"fitsverify", "-q", files[0]});
    EXPECT_EQ(v.ExitCode, 0) << v.Output;
    const auto r =
        RunTool({"/usr/bin/python3", "-c",
                 "import sys; from astropy.io import fits; print(fits.getheader(sys.argv[1])['IMAGETYP'])", files[0]});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output.substr(0, 10), "Dark Frame");

    // A flat with a dark loaded but subtraction off is made from dark-subtracted frames; the
    // switches are restored, and flat division is on afterwards.
    w->chkUseDark->SetChecked(false);
    w->MakeMasterClick(true);
    ASSERT_TRUE(w->MasterRun);
    EXPECT_EQ(boxes.Titles.back(), "Create flat");
    {
        // During the creation the calibration subtracts the dark and divides by nothing.
        std::unique_ptr<TCalibration> now = w->Calibration->Clone();
        TQVFrame probe;
        probe.Assign(master);
        for (size_t i = 0; i < probe.SampleCount(); ++i)
            probe.Pixels[i] = uint16_t(1000 + (i % 13));
        TQVFrame before;
        before.Assign(probe);
        now->Apply(probe);
        EXPECT_NE(probe.Pixels, before.Pixels);
    }
    ASSERT_TRUE(TickUntil(*w, [&] { return !w->MasterRun; }));
    EXPECT_FALSE(w->chkUseDark->Checked());
    EXPECT_TRUE(w->chkUseFlat->Checked());
    files = MasterFiles(w->Settings.Folder);
    ASSERT_EQ(files.size(), 2u);
    const std::string flat = std::filesystem::path(files[1]).filename().string();
    EXPECT_EQ(flat.rfind("master_flat_0.1s_", 0), 0u) << flat;
    const auto rf =
        RunTool({"/usr/bin/python3", "-c",
                 "import sys; from astropy.io import fits; print(fits.getheader(sys.argv[1])['IMAGETYP'])", files[1]});
    EXPECT_EQ(rf.Output.substr(0, 10), "Flat Frame") << rf.Output;

    // Clear removes both and switches both off.
    w->ClearMastersClick();
    EXPECT_FALSE(w->Calibration->HasDark() || w->Calibration->HasFlat());
    EXPECT_FALSE(w->chkUseDark->Checked() || w->chkUseFlat->Checked());
    EXPECT_TRUE(Log(*w).contains("Calibration cleared."));
    w->CameraWorker->RemoveSink(&rec);
}

TEST_F(ToolsPanel, CancelledConfirmationAndDisconnectDuringCreation)
{
    auto w = Make();
    ConnectSim(*w);
    {
        TBoxes cancel;
        cancel.Answer = mrCancel;
        w->MakeMasterClick(true);
        EXPECT_FALSE(w->MasterRun);
    }
    TBoxes boxes;
    w->seCalibCount->setValue(500);
    w->MakeMasterClick(false);
    ASSERT_TRUE(w->MasterRun);
    ASSERT_TRUE(TickUntil(*w, [&] { return w->MasterRun->Collected.load() >= 2; }));
    w->DisconnectCameraNow();
    EXPECT_FALSE(w->MasterRun);
    const QString log = Log(*w);
    const QRegularExpression saved("Master dark \\((\\d+) frames\\) saved: ");
    const auto m = saved.match(log);
    ASSERT_TRUE(m.hasMatch()) << log.toStdString();
    EXPECT_GE(m.captured(1).toInt(), 2);
    EXPECT_TRUE(w->Calibration->HasDark());
    EXPECT_EQ(MasterFiles(w->Settings.Folder).size(), 1u);
}

TEST_F(ToolsPanel, LoadedMastersSwitchesAndTheirErrors)
{
    auto w = Make();
    TBoxes boxes;
    // Ticking a switch without a master unticks it again with its log line.
    struct TCase
    {
        TFlatCheck* Box;
        const char* Line;
    };
    for (const TCase& c : {TCase{w->chkUseDark, "No dark is loaded."}, TCase{w->chkUseFlat, "No flat is loaded."}})
    {
        c.Box->SetChecked(true);
        EXPECT_FALSE(c.Box->Checked()) << c.Line;
        EXPECT_TRUE(Log(*w).contains(c.Line)) << c.Line;
    }

    // A small FITS master loads as the dark; a damaged file shows the error box.
    TQVFrame small;
    small.SetSize(32, 24, 1);
    for (size_t i = 0; i < small.SampleCount(); ++i)
        small.Pixels[i] = uint16_t(500 + i % 17);
    const std::string good = Dir.File("small dark.fits");
    SaveFits(good, small, TFitsMeta{});
    const std::string damaged = Dir.File("damaged.fits");
    orvo::testing::WriteTextFile(damaged, "SIMPLE  =                    T / truncated");
    std::string file;
    std::string shownTitle, shownDir;
    platform::TScopedDialogAnswers open{platform::TDialogAnswers{.OpenFiles = [&](QWidget*, platform::TOpenDialog& d)
                                                                 {
                                                                     shownTitle = d.Title;
                                                                     shownDir = d.InitialDir;
                                                                     d.FileName = file;
                                                                     d.Files = {file};
                                                                     return !file.empty();
                                                                 }}};
    file = damaged;
    w->LoadMasterClick(false);
    ASSERT_EQ(boxes.Titles.size(), 1u);
    EXPECT_EQ(boxes.Titles[0], "Calibration");
    EXPECT_EQ(boxes.Texts[0].rfind("The file cannot be loaded:\r\n", 0), 0u) << boxes.Texts[0];
    EXPECT_FALSE(w->Calibration->HasDark());
    file = good;
    w->LoadMasterClick(false);
    EXPECT_EQ(shownTitle, "Load master dark");
    EXPECT_EQ(shownDir, w->Settings.Folder + "/Masters");
    EXPECT_TRUE(w->Calibration->HasDark());
    EXPECT_TRUE(w->chkUseDark->Checked());
    EXPECT_TRUE(Log(*w).contains(QString::fromStdString("Master dark loaded: " + good + " (32 \u00d7 24)")));
    file.clear();
    w->LoadMasterClick(true);
    EXPECT_EQ(shownTitle, "Load master flat");
    EXPECT_FALSE(w->Calibration->HasFlat());

    // A master of another size than the camera's frames: the status text reports it.
    ConnectSim(*w);
    const int32_t frames = w->NewFrames;
    ASSERT_TRUE(TickUntil(*w, [&] { return w->NewFrames >= frames + 2; }));
    w->UpdateCalibrationUi();
    EXPECT_TRUE(w->lblCalib->text().contains("! frame size does not match the calibration"))
        << w->lblCalib->text().toStdString();
    // The sensor analysis refuses while the dark is subtracted.
    w->OpenSensorAnalysis();
    std::string why;
    EXPECT_FALSE(w->SensorHost->CanStart(why));
    EXPECT_EQ(why, "Turn off dark/flat calibration: raw data are measured.");
}

// Masters in the other formats the open dialog offers: XISF from the framework's own writer (16-bit
// and floating point) and a camera RAW (DNG mosaic from the framework's fixture writer, decoded by
// LibRaw). Each loads as the dark and subtracts exactly what the same samples as FITS subtract;
// a damaged file of each kind shows the error box and keeps the master before it.
TEST_F(ToolsPanel, XisfAndRawMastersLoadWithTheirSamples)
{
    constexpr int32_t kW = 48, kH = 32; // the size of the fixture writer's DNG mosaics
    TQVFrame truth;
    truth.SetSize(kW, kH, 1);
    for (size_t i = 0; i < truth.SampleCount(); ++i)
        truth.Pixels[i] = uint16_t(100 + (i * 37) % 3900);
    const std::string fits = Dir.File("dark.fits");
    SaveFits(fits, truth, TFitsMeta{});
    std::vector<framework::TDoubleImage> u16, f32;
    u16.emplace_back(kH, kW);
    f32.emplace_back(kH, kW);
    for (int32_t r = 0; r < kH; ++r)
        for (int32_t c = 0; c < kW; ++c)
        {
            u16[0][r][c] = truth.Pixels[size_t(r) * kW + size_t(c)];
            f32[0][r][c] = u16[0][r][c] / 65535.0;
        }
    framework::TXisfWriteOptions whole = framework::DefaultXisfWriteOptions();
    whole.Sample = framework::TXisfSample::xsUInt16;
    const std::string xisf16 = Dir.File("dark u16.xisf"), xisf32 = Dir.File("dark f32.xisf");
    framework::WriteXisfFile(xisf16, u16, whole, {"IMAGETYP=Dark Frame"});
    framework::WriteXisfFile(xisf32, f32, framework::DefaultXisfWriteOptions(), {});
    const std::string samples = Dir.File("mosaic.u16"), dng = Dir.File("dark.dng");
    {
        std::ofstream out(samples, std::ios::binary);
        out.write(reinterpret_cast<const char*>(truth.Pixels.data()), std::streamsize(truth.SampleCount() * 2));
    }
    const auto made = RunTool({"/usr/bin/python3", "-c",
                               "import sys; sys.path.insert(0, sys.argv[1])\n"
                               "import numpy as np, make_image_fixtures as f\n"
                               "m = np.fromfile(sys.argv[2], dtype='<u2').reshape(f.RAW_H, f.RAW_W)\n"
                               "f.write_dng(sys.argv[3], m, cfa='RGGB')\n",
                               orvo::testing::SourcePath("framework/image/tests"), samples, dng});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const std::string badXisf = Dir.File("damaged.xisf"), badRaw = Dir.File("damaged.dng");
    orvo::testing::WriteTextFile(badXisf, "XISF0100 and nothing a reader can use");
    orvo::testing::WriteTextFile(badRaw, "II*\x00 not a camera file");

    auto w = Make();
    TBoxes boxes;
    std::string file, filter;
    platform::TScopedDialogAnswers open{platform::TDialogAnswers{.OpenFiles = [&](QWidget*, platform::TOpenDialog& d)
                                                                 {
                                                                     filter = d.Filter;
                                                                     d.FileName = file;
                                                                     d.Files = {file};
                                                                     return true;
                                                                 }}};
    // What the dark subtracts from a probe frame.
    const auto subtracted = [&]
    {
        TQVFrame probe;
        probe.SetSize(kW, kH, 1);
        for (size_t i = 0; i < probe.SampleCount(); ++i)
            probe.Pixels[i] = uint16_t(5000 + (i * 11) % 700);
        EXPECT_TRUE(w->Calibration->Clone()->Apply(probe));
        return probe.Pixels;
    };
    file = fits;
    w->LoadMasterClick(false);
    EXPECT_EQ(filter, "FITS, XISF, RAW|*.fits;*.fit;*.fts;" + RawImageExtensions() +
                          "|FITS (*.fits;*.fit;*.fts)|*.fits;*.fit;*.fts|All files|*.*");
    ASSERT_TRUE(w->Calibration->HasDark());
    const auto expected = subtracted();
    struct TCase
    {
        std::string File;
        bool Loads;
    };
    for (const TCase& c :
         {TCase{xisf16, true}, TCase{xisf32, true}, TCase{dng, true}, TCase{badXisf, false}, TCase{badRaw, false}})
    {
        SCOPED_TRACE(c.File);
        w->ClearMastersClick();
        file = fits;
        w->LoadMasterClick(false);
        boxes.Titles.clear();
        boxes.Texts.clear();
        file = c.File;
        w->LoadMasterClick(false);
        const std::string name = std::filesystem::path(c.File).filename().string();
        if (c.Loads)
        {
            EXPECT_TRUE(boxes.Titles.empty()) << (boxes.Texts.empty() ? "" : boxes.Texts[0]);
            EXPECT_TRUE(Log(*w).contains(QString::fromStdString("Master dark loaded: " + c.File + " (48 \u00d7 32)")));
            EXPECT_TRUE(w->lblCalib->text().startsWith(QString::fromStdString("Dark: " + name)))
                << w->lblCalib->text().toStdString();
            EXPECT_EQ(subtracted(), expected);
        }
        else
        {
            ASSERT_EQ(boxes.Titles, std::vector<std::string>{"Calibration"});
            EXPECT_EQ(boxes.Texts[0].rfind("The file cannot be loaded:\r\n", 0), 0u) << boxes.Texts[0];
            EXPECT_GT(boxes.Texts[0].size(), std::string("The file cannot be loaded:\r\n").size());
            // The FITS master stays.
            EXPECT_TRUE(w->lblCalib->text().startsWith("Dark: dark.fits")) << w->lblCalib->text().toStdString();
        }
        EXPECT_TRUE(w->chkUseDark->Checked());
    }
}

// The simulated camera's mask with a known focus offset: the readout's advice points towards
// focus (the simulated focuser raises the offset when it moves to a higher position), and
// "invert sign" flips it.
TEST_F(ToolsPanel, CollimationReadoutPointsTowardsFocus)
{
    auto w = Make();
    uint64_t now = 100000;
    w->TickSource = [&] { return now; };
    ConnectSim(*w);
    w->UpdateSimMaskControls();
    ASSERT_FALSE(w->cbSimMask->isHidden());
    struct TCase
    {
        int32_t Tool;
        int32_t Mask;
        double Offset;
        bool Invert;
        const char* Advice;
    };
    const TCase cases[] = {
        {1, 1, -2.0, false, "focuser to a higher position"}, {1, 1, 2.0, false, "focuser to a lower position"},
        {1, 1, -2.0, true, "focuser to a lower position"},   {2, 2, -2.0, false, "focuser to a higher position"},
        {2, 2, 2.0, false, "focuser to a lower position"},
    };
    for (const TCase& c : cases)
    {
        const std::string where = std::to_string(c.Tool) + " " + std::to_string(c.Offset) + (c.Invert ? " inv" : "");
        w->cbSimMask->setCurrentIndex(c.Mask);
        EXPECT_EQ(SimMask.load(), c.Mask);
        SimFocusOffset = c.Offset;
        // Frames the camera rendered before the change may still be on their way: let two new ones
        // arrive before the tool is chosen, so that its average starts from the new mask.
        for (int i = 0; i < 2; ++i)
        {
            const int32_t frames = w->NewFrames;
            ASSERT_TRUE(TickUntil(*w, [&] { return w->NewFrames > frames; })) << where;
        }
        w->cbCollim->setCurrentIndex(0);
        w->cbCollim->setCurrentIndex(c.Tool);
        w->chkCollimSign->SetChecked(c.Invert);
        EXPECT_TRUE(w->chkCollimSign->isEnabled());
        EXPECT_EQ(w->lblCollim->text().toStdString(), "Waiting for a frame.");
        // Frames rendered before the change are skipped: measure a few new ones.
        for (int i = 0; i < 4; ++i)
        {
            const int32_t frames = w->NewFrames;
            ASSERT_TRUE(TickUntil(*w, [&] { return w->NewFrames > frames; })) << where;
            now += 400;
            w->CollimationFrame();
        }
        const std::string text = w->lblCollim->text().toStdString();
        EXPECT_NE(text.find(c.Advice), std::string::npos) << where << ": " << text;
        EXPECT_GE(w->Collim.Smooth.Count, 1) << where << ": " << text;
    }
    KeepShot(w->ToolsPanel->Content, "tools-panel-collimation");
    // Within 300 ms of the last measurement nothing is measured.
    const int32_t count = w->Collim.Smooth.Count;
    w->CollimationFrame();
    EXPECT_EQ(w->Collim.Smooth.Count, count);
    // Off: the readout says so and the sign switch is disabled.
    w->cbCollim->setCurrentIndex(0);
    EXPECT_EQ(w->lblCollim->text().toStdString(), "Measurement is off.");
    EXPECT_FALSE(w->chkCollimSign->isEnabled());
    // Without the simulated camera the mask choice hides and the sign check moves up.
    const int32_t shownTop = w->chkCollimSign->y();
    w->DisconnectCameraNow();
    w->UpdateSimMaskControls();
    EXPECT_TRUE(w->cbSimMask->isHidden());
    EXPECT_TRUE(w->lblSimMask->isHidden());
    EXPECT_LT(w->chkCollimSign->y(), shownTop);
    EXPECT_EQ(w->chkCollimSign->y(), w->cbCollim->geometry().bottom() + 1 + ScalePx(6));
    EXPECT_EQ(w->lblCollim->y(), w->chkCollimSign->geometry().bottom() + 1 + ScalePx(9));
}

TEST_F(ToolsPanel, HooksAndTheSensorHost)
{
    auto w = Make();
    TBoxes boxes;
    w->MountRefine(5.5, -5.4);
    ASSERT_EQ(boxes.Titles, std::vector<std::string>{"Refine position"});
    EXPECT_EQ(boxes.Texts[0], "Connect a camera \u2013 the position is determined by plate solving a frame.");
    EXPECT_FALSE(w->EnsureLiveView());
    double pixel = -1, focal = -1;
    w->Settings.FocalLength = 800;
    w->SolveCameraOptics(pixel, focal);
    EXPECT_EQ(pixel, 0);
    EXPECT_EQ(focal, 800);

    w->OpenSensorAnalysis();
    ASSERT_TRUE(w->SensorDlg && w->SensorHost);
    EXPECT_TRUE(w->SensorDlg->isVisible());
    TSensorHost& host = *w->SensorHost;
    std::string why;
    EXPECT_FALSE(host.CanStart(why));
    EXPECT_EQ(why, "Connect a camera.");
    EXPECT_FALSE(host.IsLive());
    EXPECT_EQ(host.ClampExposure(1e9), 1e9);

    ConnectSim(*w);
    w->SolveCameraOptics(pixel, focal);
    EXPECT_GT(pixel, 0);
    w->CameraWorker->SetLive(false);
    ASSERT_TRUE(TickUntil(*w, [&] { return !w->CameraWorker->IsLive(); }));
    EXPECT_TRUE(w->EnsureLiveView());
    EXPECT_TRUE(w->CameraWorker->IsLive());
    EXPECT_TRUE(host.IsLive());
    EXPECT_DOUBLE_EQ(host.ClampExposure(1e9), w->CamCaps.ExposureMax);
    EXPECT_DOUBLE_EQ(host.ClampExposure(-1), w->CamCaps.ExposureMin);

    // The refusals in their order: a running sequence, then nothing.
    bool sequence = true;
    w->SequenceRunActive = [&] { return sequence; };
    EXPECT_FALSE(host.CanStart(why));
    EXPECT_EQ(why, "A sequence is running \u2013 stop it first.");
    sequence = false;
    EXPECT_TRUE(host.CanStart(why));
    EXPECT_EQ(why, "");
    host.Log("sensor line");
    EXPECT_TRUE(Log(*w).contains("sensor line"));
    // Opening again shows the same dialog.
    TSensorDlg* dialog = w->SensorDlg.get();
    w->OpenSensorAnalysis();
    EXPECT_EQ(w->SensorDlg.get(), dialog);
    w->SequenceRunActive = {};
}

// The top-left corner of a `size` x `size` region of interest whose middle half, where the
// sensor analysis measures, lies at least `margin` unbinned pixels from every star of the field:
// there the simulator's frames hold only its even sky background and dark current, an evenly lit
// field whose electrons per ADU are known.
bool StarFreeRoi(const std::vector<TSimStar>& stars, int32_t size, double margin, int32_t& x, int32_t& y)
{
    for (y = 48; y + size <= TSimCamera::kSensorHeight - 48; y += 4)
        for (x = 48; x + size <= TSimCamera::kSensorWidth - 48; x += 4)
        {
            const double x0 = x + size / 4 - margin, x1 = x + size - size / 4 + margin;
            const double y0 = y + size / 4 - margin, y1 = y + size - size / 4 + margin;
            if (std::none_of(stars.begin(), stars.end(),
                             [&](const TSimStar& s) { return s.X >= x0 && s.X < x1 && s.Y >= y0 && s.Y < y1; }))
                return true;
        }
    return false;
}

// The photon-transfer analysis through the window's host on the simulated camera: dark pairs,
// the exposure search and the level sweep find the simulator's own gain factor, 10^(gain / 200)
// ADU per electron, at two gains.
TEST_F(ToolsPanel, SensorAnalysisFindsTheSimulatedCamerasGain)
{
    auto w = Make();
    // The window, its camera worker and the host measure on the one virtual clock.
    w->TickSource = [this] { return Clock.TickMs(); };
    TSimCamera* camera = ConnectSim(*w);
    ASSERT_TRUE(camera);
    constexpr int32_t kRoi = 128;
    int32_t x = 0, y = 0;
    ASSERT_TRUE(StarFreeRoi(camera->StarField(), kRoi, 24, x, y));
    w->CameraWorker->QueueRoi(x, y, kRoi, kRoi, 1);
    ASSERT_TRUE(TickUntil(*w, [&] { return w->DisplayedFrame && w->DisplayedFrame->Width == kRoi; }));

    w->OpenSensorAnalysis();
    TSensorDlg& dialog = *w->SensorDlg;
    TSensorEngine& engine = *dialog.Engine;
    dialog.edGains->setText("300, 400");
    dialog.btnStart->Click();
    ASSERT_EQ(engine.State, TSensorState::seWaitUser) << engine.Status;
    EXPECT_TRUE(dialog.btnGo->isEnabled());
    const auto runUntilItStops = [&] { return TickUntil(*w, [&] { return engine.State != TSensorState::seRunning; }); };
    // The user takes a moment to cover the telescope; the live frame under way ends meanwhile.
    const uint64_t covered = Clock.TickMs() + 2000;
    ASSERT_TRUE(TickUntil(*w, [&] { return Clock.TickMs() >= covered; }));
    // The dark pairs at the shortest exposure.
    dialog.btnGo->Click();
    ASSERT_TRUE(runUntilItStops());
    ASSERT_EQ(engine.State, TSensorState::seWaitUser) << engine.Status;
    // Light it evenly: the sky background of the star-free field is the simulator's flat light.
    dialog.btnGo->Click();
    ASSERT_TRUE(runUntilItStops());
    ASSERT_EQ(engine.State, TSensorState::seDone) << engine.Status << " / " << engine.PauseReason;
    ASSERT_EQ(engine.Results.size(), 2u);
    for (const TSensorResult& r : engine.Results)
    {
        ASSERT_TRUE(r.Ok) << r.Gain << ": " << r.Msg;
        const double truth = std::pow(10.0, -r.Gain / 200.0);
        EXPECT_NEAR(r.EPerAdu, truth, 0.05 * truth) << "gain " << r.Gain;
        EXPECT_GE(r.Points.size(), 5u) << "gain " << r.Gain;
        EXPECT_NEAR(r.OffsetAdu, 200, 5) << "gain " << r.Gain; // offset 20 is 200 ADU of bias
        const double readNoise = SensorReadNoiseAdu(DefaultGainModel(), r.Gain) / truth;
        EXPECT_NEAR(r.ReadNoiseAdu, readNoise, 0.08 * readNoise) << "gain " << r.Gain;
        EXPECT_GT(r.R2, 0.99) << "gain " << r.Gain;
    }
    EXPECT_TRUE(Log(*w).contains("Analysis finished")) << Log(*w).toStdString();
    EXPECT_TRUE(dialog.btnCsv->isEnabled());
    EXPECT_FALSE(dialog.memRes->toPlainText().isEmpty());
    KeepShot(&dialog, "sensor-analysis-simulator");
    // The analysis left live view to the window: endless frames again.
    EXPECT_EQ(w->CameraWorker->GetFrameCount(), -1);
}

// A number as Python reads it, whatever the locale.
std::string Number(double v)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(17);
    text << v;
    return text.str();
}

// The mount panel's "Refine position" with a camera and the simulated mount: the position of
// the date typed into the GoTo fields reaches the solve panel as its J2000 target (astropy's
// precession is the measure), without a slew first; while the panel is busy a second request
// shows the box and changes nothing.
TEST_F(ToolsPanel, RefinePositionHandsTheJ2000TargetToTheSolvePanel)
{
    capture::test::TFakeAstap astap;
    auto w = Make();
    TBoxes boxes;
    ASSERT_TRUE(ConnectSim(*w));
    w->SolvePanel->SetSolverOptions(astap.Program(), 1.0, 5);
    w->MountPanel->Connect(std::make_unique<TSimMount>());
    TMountPanel::TCopy& fields = w->MountPanel->Copies.at(0);
    const auto pollUntil = [&](const std::function<bool()>& done)
    {
        return ProcessEventsUntil(
            [&]
            {
                w->MountPanel->PollWorker();
                return done();
            },
            30000);
    };
    // The simulated mount starts parked: the user unparks it first.
    ASSERT_TRUE(pollUntil([&] { return w->MountPanel->UnparkBtn->isEnabled(); }));
    w->MountPanel->UnparkBtn->Click();
    ASSERT_TRUE(pollUntil([&] { return fields.Refine->isEnabled(); }));

    fields.RaEdit->setText("05 35 17");
    fields.DecEdit->setText("-05 23 28");
    fields.Refine->Click();
    EXPECT_TRUE(boxes.Titles.empty()) << (boxes.Texts.empty() ? "" : boxes.Texts[0]);
    ASSERT_TRUE(w->SolvePanel->IsBusy());
    const double ra = 5 + 35 / 60.0 + 17 / 3600.0, dec = -(5 + 23 / 60.0 + 28 / 3600.0);
    const double targetRA = w->SolvePanel->Centering().TargetRA();
    const double targetDec = w->SolvePanel->Centering().TargetDec();
    const auto j2000 = RunTool(
        {"/usr/bin/python3", "-c",
         "import sys\n"
         "from astropy.coordinates import SkyCoord, FK5\n"
         "from astropy.time import Time\n"
         "import astropy.units as u\n"
         "now = Time(float(sys.argv[3]), format='jd', scale='tt')\n"
         "c = SkyCoord(ra=float(sys.argv[1]) * u.hourangle, dec=float(sys.argv[2]) * u.deg, frame=FK5(equinox=now))\n"
         "j = c.transform_to(FK5(equinox='J2000'))\n"
         "print(repr(j.ra.hour), repr(j.dec.deg))\n",
         Number(ra), Number(dec), Number(JulianDateFromDateTime(NowUtc()))});
    ASSERT_EQ(j2000.ExitCode, 0) << j2000.Output;
    double astropyRA = 0, astropyDec = 0;
    ASSERT_EQ(std::sscanf(j2000.Output.c_str(), "%lf %lf", &astropyRA, &astropyDec), 2) << j2000.Output;
    EXPECT_LT(AngularSeparationDeg(targetRA, targetDec, astropyRA, astropyDec) * 3600, 2.0)
        << targetRA << " " << targetDec << " / " << j2000.Output;
    // Some 26 years of precession lie between the two (not the position of the date unchanged).
    EXPECT_GT(AngularSeparationDeg(targetRA, targetDec, ra, dec) * 60, 10.0);
    const std::string line = "position refinement: target " + FormatRA(targetRA) + " " + FormatDec(targetDec) +
                             " (J2000) = " + FormatRA(ra) + " " + FormatDec(dec) + " (JNow)";
    EXPECT_TRUE(Log(*w).contains(QString::fromStdString(line))) << line << "\n" << Log(*w).toStdString();

    // Busy: the box, and the target stays.
    fields.RaEdit->setText("10 00 00");
    fields.DecEdit->setText("+20 00 00");
    fields.Refine->Click();
    ASSERT_EQ(boxes.Titles, std::vector<std::string>{"Refine position"});
    EXPECT_EQ(boxes.Texts[0], "Astrometry is busy right now (Astrometry panel \u2013 Abort).");
    EXPECT_EQ(w->SolvePanel->Centering().TargetRA(), targetRA);
    EXPECT_EQ(w->SolvePanel->Centering().TargetDec(), targetDec);
    w->SolvePanel->Abort("test over");
    EXPECT_FALSE(w->SolvePanel->IsBusy());
    w->MountPanel->Disconnect();
}

// The annotation mode solves by itself: switched on in the Tools menu, the timer hands the next
// live frame to the stand-in solver when no solution fits the frame; a failed solve is tried
// again only after 20 s, a solve still running when the next frames come is not doubled, and a
// fitting solution starts none. Switched off, nothing is solved.
TEST_F(ToolsPanel, TheAnnotationModeSolvesTheLiveFramesByItself)
{
    capture::test::TFakeAstap astap;
    astap.SetCase(R"({"ini": "PLTSOLVD=F\n"})");
    auto w = Make();
    uint64_t now = 100000;
    w->TickSource = [&] { return now; };
    // The simulated camera on the system's clock, as the solve panel's wait for a frame begun
    // after its start reads it.
    auto camera = std::make_unique<TSimCamera>(false);
    TSimCamera* raw = camera.get();
    w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera)), raw);
    ASSERT_TRUE(TickUntil(
        *w, [&] { return w->CameraConnected && w->NewFrames >= 1; }, 30000));
    w->SolvePanel->SetSolverOptions(astap.Program(), 1.0, 5);
    const auto calls = [&] { return astap.Calls().size(); };
    // Ticks with the live frames for a while (the solver's process runs meanwhile).
    const auto ticks = [&](int n)
    {
        for (int i = 0; i < n; ++i)
        {
            w->TimerTick();
            QApplication::processEvents();
        }
    };
    const auto tickUntil = [&](const std::function<bool()>& done) { return TickUntil(*w, done, 30000); };

    ticks(20);
    EXPECT_EQ(calls(), 0u);
    EXPECT_FALSE(w->SolvePanel->IsBusy());

    w->MenuItemOfTag(71)->trigger();
    EXPECT_TRUE(Log(*w).contains("Annotation: objects and named stars are labelled after plate solving"));
    ASSERT_TRUE(tickUntil([&] { return calls() == 1 && !w->SolvePanel->IsBusy(); })) << Log(*w).toStdString();
    EXPECT_FALSE(w->SolvePanel->Core().HasSolution());
    // Failed: not again within 20 s, again after them.
    now += 19000;
    ticks(20);
    EXPECT_EQ(calls(), 1u);
    EXPECT_FALSE(w->SolvePanel->IsBusy());

    astap.SetCase(R"({"sleep": 1.5})");
    now += 2000;
    ASSERT_TRUE(tickUntil([&] { return calls() == 2; })) << Log(*w).toStdString();
    ASSERT_TRUE(w->SolvePanel->IsBusy());
    // Still solving when the next frames come and 20 s have passed: no second solve.
    const int32_t frames = w->NewFrames;
    now += 25000;
    ASSERT_TRUE(tickUntil([&] { return w->NewFrames > frames + 1; }));
    EXPECT_EQ(calls(), 2u);
    ASSERT_TRUE(tickUntil([&] { return !w->SolvePanel->IsBusy(); })) << Log(*w).toStdString();
    ASSERT_TRUE(w->SolvePanel->Core().HasSolution()) << Log(*w).toStdString();
    EXPECT_EQ(w->SolvePanel->Core().Solution().Width, w->LatestFrame->Width);

    // The solution fits the frame and no mount moved: no further solve.
    now += 25000;
    ticks(20);
    EXPECT_EQ(calls(), 2u);
    EXPECT_FALSE(w->SolvePanel->IsBusy());

    // Off: a frame of another size would need a solve, but none starts.
    w->MenuItemOfTag(71)->trigger();
    EXPECT_FALSE(w->MenuItemOfTag(71)->isChecked());
    w->CameraWorker->QueueRoi(0, 0, 640, 480, 1);
    ASSERT_TRUE(tickUntil([&] { return w->LatestFrame->Width == 640; }));
    now += 25000;
    ticks(20);
    EXPECT_EQ(calls(), 2u);
    // On again: the new frame size needs a new solution at once.
    w->MenuItemOfTag(71)->trigger();
    ASSERT_TRUE(tickUntil([&] { return calls() == 3; })) << Log(*w).toStdString();
    ASSERT_TRUE(tickUntil([&] { return !w->SolvePanel->IsBusy(); }));
    EXPECT_EQ(w->SolvePanel->Core().Solution().Width, 640);
}

// With the live stack's preview on screen, the autofocus hook notes that live frames are
// measured, and the collimation readout does not measure the stack.
TEST_F(ToolsPanel, StackViewOnLiveFramesAreMeasured)
{
    auto w = Make();
    w->TickSource = [this] { return Clock.TickMs(); };
    ASSERT_TRUE(ConnectSim(*w));
    w->btnStack->Click();
    ASSERT_TRUE(w->StackerExists());
    ASSERT_TRUE(TickUntil(*w, [&] { return w->StackViewShown(); })) << Log(*w).toStdString();
    const QString note = QString::fromUtf8("Autofocus: the stack view is on \u2013 live frames are measured");
    EXPECT_FALSE(Log(*w).contains(note));
    ASSERT_TRUE(w->FocuserPanel->OnCanAutofocus);
    EXPECT_TRUE(w->FocuserPanel->OnCanAutofocus(w->FocuserPanel));
    EXPECT_EQ(Log(*w).count(note), 1);
    EXPECT_TRUE(w->CameraWorker->IsLive());
    w->cbCollim->setCurrentIndex(1);
    const int32_t frames = w->NewFrames;
    ASSERT_TRUE(TickUntil(*w, [&] { return w->NewFrames > frames + 1; }));
    w->CollimationFrame();
    EXPECT_EQ(w->lblCollim->text().toStdString(), "Waiting for a frame.");
    w->cbCollim->setCurrentIndex(0);
    w->btnStack->Click();
    EXPECT_FALSE(w->StackerExists());
}

// A wheel that reports focus offsets and arrives at once.
class TOffsetWheel : public TAstroFilterWheel
{
public:
    std::string Description() override { return "offset wheel"; }
    void Connect() override
    {
        Names = {"L", "R", "G", "B"};
        FocusOffsets = {0, 120, 80, 80};
        Info.Name = "Offsets";
        connected_ = true;
    }
    void Disconnect() override { connected_ = false; }
    bool Connected() override { return connected_; }
    int32_t GetPosition() override { return pos_; }
    void SetPosition(int32_t index) override { pos_ = index; }

private:
    std::atomic<int32_t> pos_{0};
    bool connected_ = false;
};

TEST_F(ToolsPanel, FilterChangeShiftsTheFocuserByTheOffsets)
{
    auto w = Make();
    w->FilterPanel->Connect(std::make_unique<TOffsetWheel>());
    w->FocuserPanel->Connect(std::make_unique<TSimFocuser>());
    const auto poll = [&]
    {
        w->FilterPanel->PollWorker();
        w->FocuserPanel->PollWorker();
    };
    TFocuserStatus status;
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            poll();
            return w->FilterPanel->IsConnected() && w->FilterPanel->CurrentFilterIndex() == 0 &&
                   w->FocuserPanel->IsConnected() && w->FocuserPanel->GetFocuserStatus(status);
        },
        30000));
    // Without "shift focus on filter change" nothing moves.
    w->FilterChanged(0, 1);
    EXPECT_FALSE(Log(*w).contains("Filter focus offset"));
    w->FocuserPanel->FilterOffsetsCheck->SetChecked(true);
    // The wheel panel reports the arrival through its hook: 0 -> 120 moves by +120.
    w->FilterPanel->SelectFilter(1);
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            poll();
            return Log(*w).contains("Filter focus offset");
        },
        30000));
    EXPECT_TRUE(Log(*w).contains("Filter focus offset: focuser +120 steps"));
    EXPECT_EQ(w->FocuserPanel->PendingTarget(), status.Position + 120);
    // 120 -> 80: minus 40, the sign is the number's; equal offsets log nothing.
    w->FilterChanged(1, 2);
    EXPECT_TRUE(Log(*w).contains("Filter focus offset: focuser -40 steps"));
    const int lines = Log(*w).count("Filter focus offset");
    w->FilterChanged(2, 3);
    EXPECT_EQ(Log(*w).count("Filter focus offset"), lines);
    w->FilterPanel->Disconnect();
    w->FocuserPanel->Disconnect();
}

TEST_F(ToolsPanel, TourMakersOfTheSettingsAndSensorDialogs)
{
    TScopedEnv tour("ORVO_GUI_TOUR", Dir.File("tour.log").c_str());
    TScopedEnv audit("ORVO_LAYOUT_AUDIT", Dir.File("audit.log").c_str());
    const auto maker = [](const char* name)
    {
        const auto& registry = framework::GuiTourRegistry();
        const auto it = std::find_if(registry.begin(), registry.end(), [&](const auto& e) { return e.Name == name; });
        return it == registry.end() ? framework::TGuiTourMakeDialogM() : it->MakeM;
    };
    // The makers stay registered for the process: a later window's tour shows that window's
    // dialogs, not those of a window already freed.
    Make().reset();
    auto w = Make();
    w->Settings.Folder = Dir.File("second window");
    for (const char* name : {"Settings", "Sensor"})
    {
        const framework::TGuiTourMakeDialogM make = maker(name);
        ASSERT_TRUE(make) << name;
        std::unique_ptr<QWidget> dialog(make(w.get()));
        ASSERT_TRUE(dialog) << name;
        EXPECT_FALSE(dialog->windowTitle().isEmpty()) << name;
        if (auto* settings = qobject_cast<TfrmSettings*>(dialog.get()))
        {
            EXPECT_EQ(settings->edFolder->text().toStdString(), w->Settings.Folder);
        }
    }
    EXPECT_TRUE(w->SensorHost);
    w.reset();
    // Without a window there is nothing to show.
    EXPECT_EQ(maker("Settings")(nullptr), nullptr);
}

} // namespace
} // namespace capture
