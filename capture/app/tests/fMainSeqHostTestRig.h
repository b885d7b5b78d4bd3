#pragma once
// The window of the sequencer host's tests: a main window with its timer stopped, a capture
// folder and a focal length, ticked as the 25 ms timer would be with the run's prompts answered
// through the prompt box; the simulated camera and devices connected through their workers; the
// files of the capture folder and their headers.

#include "capture/app/fMain.h"
#include "capture/app/fMainSeqHost.h"
#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/devices/uIndiCamera.h"
#include "capture/devices/uIndiDevices.h"
#include "capture/devices/uSimCamera.h"
#include "capture/devices/uSimDevices.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sequencer/tests/FakePhd2Server.h"
#include "capture/sequencer/ui/uGuidePanel.h"
#include "capture/sequencer/ui/uSequencePanel.h"
#include "capture/sky/solve/tests/FakeAstap.h"
#include "capture/sky/solve/uPlateSolve.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/resource.h>

namespace capture::test
{

using orvo::testing::RunTool;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using platform::testing::ProcessEventsUntil;

// A flat panel in front of the simulated camera while it is lit: a sink ahead of the others that
// makes every frame even, at a level of twice its exposure in seconds (of full scale, at most 97 %).
class TFlatPanelSink : public TFrameSink
{
public:
    std::atomic<bool> Lit{false};
    bool Consume(TQVFrame& frame) override
    {
        if (Lit)
        {
            const double level = std::min(0.97, 2 * frame.Exposure);
            std::fill(frame.Pixels.begin(), frame.Pixels.end(), uint16_t(std::lround(level * frame.MaxValue)));
        }
        return true;
    }
};

// The system clock ten times as fast: the simulated wheel arrives in a tenth of its time.
class TFastClock : public TSimClock
{
public:
    uint64_t TickMs() override { return SystemSimClock().TickMs() * 10; }
    platform::TDateTime UtcNow() override { return SystemSimClock().UtcNow(); }
};

inline TSeqStep MakeStep(TSeqFrameType type, double exposure, int32_t count, std::string filter = {})
{
    TSeqStep s = DefaultSeqStep();
    s.FrameType = type;
    s.Exposure = exposure;
    s.Count = count;
    s.Filter = std::move(filter);
    return s;
}

// The headers of the files in the capture folder, one line each: DATE-OBS|IMAGETYP|FILTER|EXPTIME|OBJECT,
// sorted by DATE-OBS.
inline std::vector<std::string> HeaderLines(const std::vector<std::string>& files)
{
    std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                     "import sys\nfrom astropy.io import fits\nrows = []\n"
                                     "for f in sys.argv[1:]:\n"
                                     "    h = fits.getheader(f)\n"
                                     "    rows.append('%s|%s|%s|%g|%s' % (h['DATE-OBS'], h['IMAGETYP'], "
                                     "h.get('FILTER', ''), h['EXPTIME'], h.get('OBJECT', '')))\n"
                                     "print('\\n'.join(sorted(rows)))\n"};
    argv.insert(argv.end(), files.begin(), files.end());
    const auto r = RunTool(argv);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::vector<std::string> lines;
    std::istringstream in(r.Output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line.substr(line.find('|') + 1));
    return lines;
}

inline double SeparationArcsec(double ra1, double dec1, double ra2, double dec2)
{
    const double k = M_PI / 180;
    const double d = std::sin(dec1 * k) * std::sin(dec2 * k) +
                     std::cos(dec1 * k) * std::cos(dec2 * k) * std::cos((ra1 - ra2) * 15 * k);
    return std::acos(std::clamp(d, -1.0, 1.0)) / k * 3600;
}

class SeqHostWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetScreenPixelsPerInch(96);
        w = std::make_unique<TfrmMain>();
        w->Timer->stop();
        w->SetCaptureFolder(Dir.File("captures"));
        w->seFocal->setValue(800);
    }
    void TearDown() override
    {
        w.reset();
        FinalizeSections();
    }
    // Ticks the window (the 25 ms timer) until the predicate holds; prompts of the run are
    // answered with the prompt box's "Continue" and recorded.
    bool Run(const std::function<bool()>& done, int ms = 60000)
    {
        return ProcessEventsUntil(
            [&]
            {
                w->TimerTick();
                TSequencePanel& p = *w->SequencePanel;
                if (p.Engine().State == TSeqState::ssWaitUser && !p.pnlPrompt->isHidden())
                {
                    Prompts.push_back(p.lblPrompt->text().toStdString());
                    if (OnPrompt)
                        OnPrompt(Prompts.back());
                    p.btnContinue->Click();
                }
                return done();
            },
            ms);
    }
    void ConnectCamera()
    {
        auto camera = std::make_unique<TSimCamera>(false);
        TSimCamera* raw = camera.get();
        w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera)), raw);
        ASSERT_TRUE(Run([&] { return w->CameraConnected; }, 30000));
        w->CameraWorker->QueueRoi(600, 300, 320, 240, 1);
    }
    void ConnectDevices()
    {
        w->FilterPanel->Connect(std::make_unique<TSimFilterWheel>(FastClock));
        w->MountPanel->Connect(std::make_unique<TSimMount>());
        TMountStatus s;
        ASSERT_TRUE(Run([&] { return w->FilterPanel->IsConnected() && w->MountPanel->GetMountStatus(s); }, 30000));
    }
    // Runs the started sequence until it ends or pauses; `farthest` gets the mount's largest
    // distance from (ra0, dec0) on the way, in arcseconds.
    bool RunTrackingMount(double ra0, double dec0, double& farthest)
    {
        TSequencePanel& panel = *w->SequencePanel;
        farthest = 0;
        return Run(
            [&]
            {
                double ra = 0, dec = 0;
                if (w->SeqHost->MountPosition(ra, dec))
                    farthest = std::max(farthest, SeparationArcsec(ra, dec, ra0, dec0));
                return panel.Engine().State == TSeqState::ssDone || panel.Engine().State == TSeqState::ssPaused;
            },
            90000);
    }
    std::string Log() const { return w->memLog->toPlainText().toStdString(); }
    std::vector<std::string> FitsFiles()
    {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(Dir.File("captures"), ec))
            if (e.path().extension() == ".fits" || e.path().extension() == ".fit")
                files.push_back(e.path().string());
        return files;
    }

    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    TScopedEnv NoTour{"ORVO_GUI_TOUR", nullptr};
    std::unique_ptr<TfrmMain> w;
    std::vector<std::string> Prompts;
    std::function<void(const std::string& prompt)> OnPrompt;
    TFlatPanelSink FlatPanel; // outlives the window's camera worker
    TFastClock FastClock;
};

} // namespace capture::test
