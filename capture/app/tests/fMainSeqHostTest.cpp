// The main window's sequencer host: its data operations as tables, the capture trouble reported
// once per drop, and sequences run through the window on the simulated camera, filter wheel and
// mount through their workers: the files are the plan's in DATE-OBS order with the header the
// host sets, fitsverify passes them, pulse dithers keep the mount near its start, light frames go
// to the WCS queue with the field of the frame height and come back with the solver's WCS, a
// file-size limit pauses the run with its write error, and a close by SIGTERM asks no question.
#include "capture/app/core/uCaptureStart.h"
#include "capture/app/tests/fMainSeqHostTestRig.h"
#include "capture/core/uIniFiles.h"

namespace capture
{
namespace
{

using namespace capture::test;

TEST(MainSeqHostData, FilterScaleDitherAndTroubleTables)
{
    const std::vector<std::string> names = {"L", " Ha ", "OIII", "R"};
    const struct
    {
        const char* Name;
        int32_t Slot;
    } filters[] = {{"ha", 1}, {" HA ", 1}, {"oiii", 2}, {"3", 2},   {"4", 3},   {"5", -1},
                   {"0", -1}, {"", -1},    {"Lum", -1}, {"-1", -1}, {"2x", -1}, {"99999999999", -1}};
    for (const auto& f : filters)
        EXPECT_EQ(SeqFilterIndex(names, f.Name), f.Slot) << f.Name;
    EXPECT_EQ(SeqFilterIndex({"1", "2", "3"}, "3"), 2); // a slot named "3" wins over slot 3
    EXPECT_EQ(SeqFilterIndex({"3", "2", "1"}, "3"), 0);

    EXPECT_NEAR(SeqPixelScale(3.76, 2, 800), 1.939, 0.0005);
    EXPECT_NEAR(SeqPixelScale(2.9, 0, 500), 206.265 * 2.9 / 500, 1e-12);
    EXPECT_EQ(SeqPixelScale(0, 1, 800), 0);
    EXPECT_EQ(SeqPixelScale(3.76, 1, 0), 0);

    EXPECT_DOUBLE_EQ(GuideDitherAmount(3, 4.5, 3), 1.5);
    EXPECT_DOUBLE_EQ(GuideDitherAmount(3, 4.5, 0), 3);
    EXPECT_DOUBLE_EQ(GuideDitherAmount(3, 0, 3), 3);

    int64_t reported = 0;
    EXPECT_EQ(CaptureTroubleText("", 0, reported), "");
    EXPECT_EQ(CaptureTroubleText("", 1, reported), "  1 frames dropped (the disk could not keep up)");
    EXPECT_EQ(CaptureTroubleText("", 1, reported), "");
    EXPECT_EQ(CaptureTroubleText("", 3, reported), "  2 frames dropped (the disk could not keep up)");
    EXPECT_EQ(CaptureTroubleText("disk full", 3, reported), "  WRITE ERROR: disk full");
    EXPECT_EQ(CaptureTroubleText("disk full", 3, reported), "  WRITE ERROR: disk full");
}

TEST_F(SeqHostWindow, CheckCameraReasonsInOrderAndDeviceOperations)
{
    TMainSeqHost& host = *w->SeqHost;
    std::string message;
    EXPECT_FALSE(host.CheckCamera(message));
    EXPECT_EQ(message, "Connect a camera.");
    EXPECT_FALSE(host.HasCooler());
    host.SetCooling(true, -10); // no camera: nothing, no crash
    EXPECT_TRUE(std::isnan(host.SensorTemperature()));
    EXPECT_EQ(host.PixelScale(), 0);
    EXPECT_EQ(host.FilterIndex("L"), -1);
    host.ParkMount();
    EXPECT_NE(Log().find("Sequence: the mount cannot park"), std::string::npos);
    double ha = 0;
    EXPECT_FALSE(host.MountHourAngle(ha));
    EXPECT_TRUE(std::isnan(ha));

    ConnectCamera();
    ConnectDevices();
    const auto check = [&]
    {
        message.clear();
        host.CheckCamera(message);
        return message;
    };
    EXPECT_EQ(check(), "");
    w->SetCaptureFolder("   ");
    EXPECT_EQ(check(), "Enter a folder for captures (Capture panel).");
    const std::string blocker = Dir.File("plain-file");
    orvo::testing::WriteTextFile(blocker, "x");
    w->SetCaptureFolder(blocker + "/sub");
    EXPECT_EQ(check(), "The capture folder cannot be created: " + blocker + "/sub");
    w->SetCaptureFolder(Dir.File("captures"));
    w->CaptureSession = std::make_unique<TCaptureSession>(w->GetCaptureSettings());
    EXPECT_EQ(check(), "Capture is running \u2013 stop it first.");
    w->CaptureSession.reset();
    if (w->CamFull.VideoStream)
    {
        w->CamFull.VideoStream->SetCheckedQuiet(true);
        EXPECT_EQ(check(),
                  "Turn off the video stream in the Imaging section (the sequence captures single exposures).");
        w->CamFull.VideoStream->SetCheckedQuiet(false);
    }

    // Starts the engine refuses through the window's host, with their texts; nothing runs.
    TSeqTarget garbage = DefaultSeqTarget();
    garbage.CoordRA = "25 99 99";
    garbage.CoordDec = "north";
    const struct
    {
        TSeqStep Step;
        std::vector<TSeqTarget> Targets;
        const char* Text;
    } refusals[] = {
        {MakeStep(TSeqFrameType::sfLight, 1, 1, "OIII"), {}, "Step 1: filter \"OIII\" is not in the filter wheel."},
        {MakeStep(TSeqFrameType::sfLight, 1, 1, "R\u00f8d"),
         {},
         "Step 1: filter \"R\u00f8d\" is not in the filter wheel."},
        {MakeStep(TSeqFrameType::sfLight, 1, 1, "9"), {}, "Step 1: filter \"9\" is not in the filter wheel."},
        {MakeStep(TSeqFrameType::sfLight, 1, 1),
         {garbage},
         "Target 1: invalid coordinates \"25 99 99\", \"north\" (e.g. 18 53 35 and +33 01 45)."},
    };
    for (const auto& r : refusals)
    {
        w->SequencePanel->Sequence().Steps = {r.Step};
        w->SequencePanel->Sequence().Targets = r.Targets;
        EXPECT_FALSE(w->SequencePanel->StartSequence(message));
        EXPECT_EQ(message, r.Text);
        EXPECT_FALSE(w->SequenceActive());
    }
    EXPECT_EQ(FitsFiles().size(), 0u);

    EXPECT_EQ(host.FilterIndex("ha"), 4);
    EXPECT_EQ(host.FilterIndex("3"), 2);
    EXPECT_EQ(host.FilterIndex("Oiii"), -1);
    EXPECT_NEAR(host.PixelScale(), 206.265 * 2.9 / 800, 1e-9);
    w->seFocal->setValue(400); // the focal length of the field
    EXPECT_NEAR(host.PixelScale(), 206.265 * 2.9 / 400, 1e-9);
    w->seFocal->setValue(800);
    EXPECT_TRUE(host.WheelConnected());
    EXPECT_TRUE(host.MountConnected());
    EXPECT_TRUE(host.CanPulseGuide());
    double raRate = 0, decRate = 0;
    EXPECT_TRUE(host.GuideRates(raRate, decRate));
    EXPECT_GT(raRate, 0);
    TMountStatus s;
    ASSERT_TRUE(w->MountPanel->GetMountStatus(s));
    ASSERT_TRUE(host.MountHourAngle(ha));
    EXPECT_NEAR(ha, HourAngle(s.RightAscension, s.SiderealTime), 0.01);
    EXPECT_GE(ha, -12);
    EXPECT_LT(ha, 12);
    EXPECT_EQ(host.ClampExposure(1e6), w->CamCaps.ExposureMax);
    EXPECT_EQ(host.ClampExposure(0), w->CamCaps.ExposureMin);

    // Cooling: the controls follow without their handlers and the worker gets both commands.
    if (host.HasCooler())
    {
        host.SetCooling(true, -12.5);
        ASSERT_NE(w->CamFull.Cooler, nullptr);
        EXPECT_TRUE(w->CamFull.Cooler->Checked());
        EXPECT_DOUBLE_EQ(w->CamFull.TargetTemp->value(), -12.5);
        host.SetCooling(false, 0);
        EXPECT_FALSE(w->CamFull.Cooler->Checked());
        EXPECT_FALSE(w->SuppressCam);
    }
    w->DisconnectCameraNow();
}

TEST_F(SeqHostWindow, OneDroppedFrameIsReportedOnceAndTheSessionWritesOn)
{
    TMainSeqHost& host = *w->SeqHost;
    TSeqOptions o = DefaultSeqOptions();
    o.Target = "M42";
    std::string message;
    // A session whose queue holds 1 MB: a larger frame is dropped, smaller ones are written.
    w->SetCaptureFolder(Dir.File("captures"));
    TCaptureSession* session = host.StartCapture(MakeStep(TSeqFrameType::sfLight, 1, 3, "L"), o, message);
    ASSERT_NE(session, nullptr) << message;
    host.StopCapture(session);
    TCaptureSettings small = host.SequenceCaptureSettings(MakeStep(TSeqFrameType::sfLight, 1, 3, "L"), o);
    small.MaxQueueMB = 1;
    session = new TCaptureSession(small);
    TQVFrame big, frame;
    big.SetSize(1024, 768, 1);
    frame.SetSize(64, 48, 1);
    frame.MaxValue = big.MaxValue = 65535;
    session->Consume(big);
    EXPECT_EQ(host.CaptureError(session), "  1 frames dropped (the disk could not keep up)");
    session->Consume(frame);
    EXPECT_EQ(host.CaptureError(session), "");
    session->Consume(frame);
    EXPECT_EQ(host.CaptureError(session), "");
    EXPECT_EQ(host.StopCapture(session), 2);
    EXPECT_NE(Log().find("  1 frames dropped (the disk could not keep up)"), std::string::npos);
}

TEST_F(SeqHostWindow, AlternatingFiltersWithPulseDithersAndFlatsWriteThePlansFrames)
{
    test::TFakeAstap astap;
    w->SolvePanel->AstapPathEdit->setText(QString::fromStdString(astap.Program()));
    ConnectCamera();
    ConnectDevices();

    TSequencePanel& panel = *w->SequencePanel;
    TSequence& seq = panel.Sequence();
    seq.Steps = {MakeStep(TSeqFrameType::sfLight, 0.1, 2, "L"), MakeStep(TSeqFrameType::sfLight, 0.1, 2, "R"),
                 MakeStep(TSeqFrameType::sfFlat, 0.1, 1, "R")};
    seq.Options = DefaultSeqOptions();
    seq.Options.Target = "M42";
    seq.Options.Order = TSeqOrder::soRotate;
    // Two small dithers: near the pole, where the simulated mount parks, RA pulses are long.
    seq.Options.DitherEvery = 2;
    seq.Options.DitherMode = TSeqDitherMode::dmPulse;
    seq.Options.DitherPx = 2;
    seq.Options.SettleSec = 0;
    seq.Options.SolveFrames = true;
    // The flats search their exposure on the lit panel: 0.1 s gives 20 %, 0.25 s the 50 % aimed at.
    seq.Options.FlatAuto = true;
    OnPrompt = [&](const std::string& prompt)
    {
        // The worker hands frames to the last sink added first: the panel goes in front again.
        w->CameraWorker->RemoveSink(&FlatPanel);
        w->CameraWorker->AddSink(&FlatPanel);
        FlatPanel.Lit = prompt.rfind("Prepare a flat panel", 0) == 0;
    };
    panel.OptionsToControls();
    panel.RefreshSteps(0);

    // The simulated mount starts parked: unparked and tracking, it takes the pulses.
    w->SeqHost->UnparkAndTrack();
    TMountStatus status;
    ASSERT_TRUE(Run([&] { return w->MountPanel->GetMountStatus(status) && !status.AtPark && status.Tracking; }));
    double ra0 = 0, dec0 = 0;
    ASSERT_TRUE(w->SeqHost->MountPosition(ra0, dec0));
    std::string message;
    ASSERT_TRUE(panel.StartSequence(message)) << message;
    EXPECT_TRUE(w->SequenceActive());
    double farthest = 0;
    ASSERT_TRUE(RunTrackingMount(ra0, dec0, farthest)) << Log();
    ASSERT_EQ(panel.Engine().State, TSeqState::ssDone) << panel.Engine().StatusText << "\n" << Log();
    EXPECT_FALSE(w->SequenceActive());
    EXPECT_NE(Log().find("Sequence: dithering "), std::string::npos) << Log();
    const double radius = 2 * w->SeqHost->PixelScale();
    EXPECT_LE(farthest, radius * 1.5 + 1) << "radius " << radius;

    // The files are the plan's, in order, and so are the prompts between frame types.
    std::vector<std::string> expected, prompts;
    TSeqFrameType previous = TSeqFrameType::sfLight;
    bool first = true;
    for (const TSeqBlock& b : BuildSeqPlan(seq.Steps, seq.Targets, seq.Options))
    {
        const TSeqFrameType type = seq.Steps[size_t(b.StepIndex)].FrameType;
        if (const std::string p = TypeChangePrompt(previous, type, first); !p.empty())
            prompts.push_back(p);
        previous = type;
        first = false;
        for (int32_t i = 0; i < b.Frames; ++i)
        {
            const TSeqStep& st = seq.Steps[size_t(b.StepIndex)];
            expected.push_back(SequenceStepTypeName(st.FrameType) + "|" + st.Filter + "|" +
                               (st.FrameType == TSeqFrameType::sfFlat ? "0.25" : "0.1") + "|M42");
        }
    }
    EXPECT_EQ(Prompts, prompts);
    EXPECT_GE(prompts.size(), 2u);
    const std::vector<std::string> files = FitsFiles();
    ASSERT_EQ(files.size(), expected.size());
    EXPECT_EQ(HeaderLines(files), expected);

    // Every light frame went to the WCS queue with the field along the frame height; the timer
    // brings the queue's lines into the log once the solver has written into the files.
    ASSERT_TRUE(Run(
        [&]
        {
            const std::string log = Log();
            size_t solved = 0;
            for (size_t at = log.find("WCS: "); at != std::string::npos; at = log.find("WCS: ", at + 1))
                solved += log.compare(log.find(" \u2013 ", at) + 5, 9, "solved in") == 0;
            return solved >= 4 && w->WcsQueue && w->WcsQueue->PendingCount() == 0;
        },
        30000))
        << Log();
    const auto calls = astap.Calls();
    ASSERT_EQ(calls.size(), 4u);
    char fov[32];
    std::snprintf(fov, sizeof fov, "%.4f", FieldSizeDeg(240, 2.9, 800));
    for (const auto& c : calls)
    {
        const auto at = std::find(c.Args.begin(), c.Args.end(), "-fov");
        ASSERT_NE(at, c.Args.end());
        EXPECT_EQ(*(at + 1), fov);
        const std::string image = c.Args[1];
        EXPECT_NE(std::find(files.begin(), files.end(), image), files.end()) << image;
    }
    // The light frames carry the solver's answer as a TAN WCS that astropy reads back (the
    // reference pixel at the solved position), the flat none; all still pass fitsverify.
    std::vector<std::string> argv = {
        "/usr/bin/python3", "-c",
        "import sys, warnings\nfrom astropy.io import fits\nfrom astropy.wcs import WCS\n"
        "warnings.simplefilter('ignore')\nrows = []\n"
        "for f in sys.argv[1:]:\n"
        "    h = fits.getheader(f)\n"
        "    if 'CTYPE1' not in h:\n"
        "        rows.append('%s|none' % h['DATE-OBS'])\n"
        "        continue\n"
        "    w = WCS(h)\n"
        "    ra, dec = w.wcs_pix2world([[h['CRPIX1'] - 1, h['CRPIX2'] - 1]], 0)[0]\n"
        "    rows.append('%s|%s %s %s %s|%s|%.4f %.4f|%g %g %g %g' % (h['DATE-OBS'], h['CTYPE1'], h['CTYPE2'],"
        " h['CUNIT1'], h['CUNIT2'], h['PLTSOLVD'], ra, dec, h['CD1_1'], h['CD1_2'], h['CD2_1'], h['CD2_2']))\n"
        "print('\\n'.join(r.split('|', 1)[1] for r in sorted(rows)))\n"};
    argv.insert(argv.end(), files.begin(), files.end());
    const auto wcs = RunTool(argv);
    ASSERT_EQ(wcs.ExitCode, 0) << wcs.Output;
    std::string wcsExpected;
    for (const std::string& e : expected)
        wcsExpected += e.rfind("Light Frame|", 0) == 0
                           ? "RA---TAN DEC--TAN deg deg|True|83.8220 -5.3910|-0.00025 0 0 0.00025\n"
                           : "none\n";
    EXPECT_EQ(wcs.Output, wcsExpected);
    for (const std::string& file : files)
    {
        const auto v = RunTool({"fitsverify", "-q", file});
        EXPECT_EQ(v.ExitCode, 0) << file << "\n" << v.Output;
    }
    w->CameraWorker->RemoveSink(&FlatPanel);
    w->DisconnectCameraNow();
}

TEST_F(SeqHostWindow, AFullDiskPausesTheRunWithItsWriteErrorAndCountsNothingUnwritten)
{
    ConnectCamera();
    TSequencePanel& panel = *w->SequencePanel;
    panel.Sequence().Steps = {MakeStep(TSeqFrameType::sfLight, 0.1, 3)};
    panel.Sequence().Options = DefaultSeqOptions();
    panel.OptionsToControls();
    panel.RefreshSteps(0);
    // A file-size limit below one frame file stands in for the full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    ASSERT_TRUE(panel.StartSequence(message)) << message;
    const bool paused = Run([&] { return panel.Engine().State == TSeqState::ssPaused; }, 60000);
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(paused) << Log();
    EXPECT_EQ(panel.Engine().StatusText.rfind("Paused:   WRITE ERROR: ", 0), 0u) << panel.Engine().StatusText;
    EXPECT_EQ(panel.btnPause->Text().toStdString(), "Continue");
    // The writer reports after the frame was handed over, so a frame may show as taken while
    // paused; Resume closes the failed session and counts only what it wrote (nothing), then a
    // new session takes the frames again and the run completes.
    panel.PauseClick();
    EXPECT_EQ(panel.Engine().FramesDone, 0);
    ASSERT_TRUE(Run([&] { return panel.Engine().State == TSeqState::ssDone; }, 60000)) << Log();
    EXPECT_EQ(panel.Engine().FramesDone, 3) << Log();
    std::error_code ec;
    int64_t whole = 0;
    for (const std::string& f : FitsFiles())
        if (std::filesystem::file_size(f, ec) > 100000)
            ++whole;
    EXPECT_EQ(whole, 3);
    w->DisconnectCameraNow();
}

TEST_F(SeqHostWindow, ACommandLineSequenceRunsFromTheTimerAndLeavesTheUsersSequenceInTheSettings)
{
    ConnectCamera();
    TSequencePanel& panel = *w->SequencePanel;
    w->SaveProgramSettings(); // the user's own sequence: one default step
    const std::string cfg = CaptureSettingsPath();
    TSequence controller;
    controller.Steps = {MakeStep(TSeqFrameType::sfBias, 0.1, 2)};
    controller.Options.Target = "Ctl";
    controller.Options.ConfirmTypeChange = false;
    const std::string file = Dir.File("from controller.tkseq");
    controller.SaveToFile(file);

    // A missing file is logged; the queued file is cleared either way.
    w->Queued.SequenceFile = Dir.File("missing.tkseq");
    ASSERT_TRUE(Run([&] { return w->Queued.SequenceFile.empty(); }, 30000));
    EXPECT_NE(Log().find("Sequence cannot be started: "), std::string::npos) << Log();
    EXPECT_FALSE(panel.IsRunning());

    w->Queued.SequenceFile = file;
    w->Queued.SequenceSeenTick = 0;
    ASSERT_TRUE(Run([&] { return w->Queued.SequenceFile.empty(); }, 30000));
    EXPECT_TRUE(panel.LoadedExternally);
    ASSERT_TRUE(Run([&] { return panel.Engine().State == TSeqState::ssDone; }, 60000)) << Log();
    EXPECT_EQ(FitsFiles().size(), 2u);
    EXPECT_EQ(panel.LastFolder, ""); // a command-line file does not become the last folder
    w->SaveProgramSettings();
    TQvMemIniFile ini(cfg);
    TSequence kept;
    kept.LoadFromIni(ini, "Sequence");
    ASSERT_EQ(kept.Steps.size(), 1u);
    EXPECT_EQ(kept.Steps[0], DefaultSeqStep());
    w->DisconnectCameraNow();
}

TEST_F(SeqHostWindow, CloseAsksDuringARunButSigtermClosesWithoutAQuestion)
{
    ConnectCamera();
    TSequencePanel& panel = *w->SequencePanel;
    panel.Sequence().Steps = {MakeStep(TSeqFrameType::sfLight, 0.1, 1000)};
    panel.Sequence().Options = DefaultSeqOptions();
    panel.OptionsToControls();
    panel.RefreshSteps(0);
    std::string message;
    ASSERT_TRUE(panel.StartSequence(message)) << message;
    ASSERT_TRUE(Run([&] { return panel.Engine().FramesDone >= 1; }, 30000)) << Log();
    // The camera controls are locked while the run goes on.
    EXPECT_FALSE(w->btnCapStart->isEnabled());

    std::vector<std::string> asked;
    platform::TScopedDialogAnswers answers{platform::TDialogAnswers{
        .Choose = [&](QWidget*, const std::string& title, const std::string& text, const std::vector<int32_t>&)
        {
            asked.push_back(title + ": " + text);
            return int32_t(mrNo);
        }}};
    w->show();
    EXPECT_FALSE(w->close());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Exit: An imaging sequence is running. Really exit the program?");
    EXPECT_TRUE(panel.IsRunning());

    QWidget* proxy = nullptr;
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->objectName() == "TermCloseProxy")
            proxy = widget;
    ASSERT_NE(proxy, nullptr);
    proxy->close();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(panel.IsRunning());
    EXPECT_NE(Log().find("Sequence: the program was asked to close \u2013 the running sequence is stopped."),
              std::string::npos);
}

} // namespace
} // namespace capture
