// The main window's sequencer host with real and stand-in peers: indiserver with the CCD,
// telescope and wheel simulators running a two-filter sequence with GoTo dithers, and guiding
// through the stand-in PHD2 server with its settling and dithers in guide-camera pixels.
#include "capture/app/tests/fMainSeqHostTestRig.h"

namespace capture
{
namespace
{

using namespace capture::test;

TEST_F(SeqHostWindow, GuidingThroughPhd2SettlesBeforeLightsAndDithersInGuidePixels)
{
    test::TFakePhd2Server phd2;
    phd2.Scale = 2.0;
    ConnectCamera();
    w->GuidePanel->ComputerEdit->setText("127.0.0.1");
    w->GuidePanel->PortSpin->setValue(phd2.Port());
    w->GuidePanel->ConnectClick();
    TPhd2Status status;
    ASSERT_TRUE(Run(
        [&]
        {
            w->GuidePanel->Phd2Status(status);
            return status.Connected && status.EquipmentConnected && status.PixelScale == 2.0;
        },
        20000));

    TSequencePanel& panel = *w->SequencePanel;
    panel.Sequence().Steps = {MakeStep(TSeqFrameType::sfLight, 0.1, 3)};
    panel.Sequence().Options = DefaultSeqOptions();
    panel.Sequence().Options.GuideOn = true;
    panel.Sequence().Options.DitherEvery = 1;
    panel.Sequence().Options.DitherPx = 4;
    panel.OptionsToControls();
    panel.RefreshSteps(0);
    std::string message;
    ASSERT_TRUE(panel.StartSequence(message)) << message;

    // The guider's side: guiding starts and settles; the first dither fails to settle, later
    // ones settle.
    size_t seen = 0;
    std::vector<double> dithers;
    std::vector<size_t> framesAtDither;
    int32_t framesAtGuide = -1;
    const auto answer = [&]
    {
        const std::vector<std::string> lines = phd2.Lines();
        for (; seen < lines.size(); ++seen)
        {
            const auto j = nlohmann::json::parse(lines[seen], nullptr, false);
            if (!j.is_object() || !j.contains("method"))
                continue;
            const std::string method = j["method"].get<std::string>();
            if (method == "guide")
            {
                framesAtGuide = panel.Engine().FramesDone;
                phd2.PushLine(R"({"Event":"StartGuiding"})");
                phd2.PushLine(R"({"Event":"AppState","State":"Guiding"})");
                phd2.PushLine(R"({"Event":"SettleDone","Status":0})");
            }
            else if (method == "dither")
            {
                dithers.push_back(j["params"]["amount"].get<double>());
                framesAtDither.push_back(size_t(panel.Engine().FramesDone));
                phd2.PushLine(dithers.size() == 1 ? R"({"Event":"SettleDone","Status":1,"Error":"settle timed out"})"
                                                  : R"({"Event":"SettleDone","Status":0})");
            }
        }
    };
    ASSERT_TRUE(Run(
        [&]
        {
            answer();
            return panel.Engine().State == TSeqState::ssDone || panel.Engine().State == TSeqState::ssPaused;
        },
        60000))
        << Log();
    ASSERT_EQ(panel.Engine().State, TSeqState::ssDone) << panel.Engine().StatusText << "\n" << Log();
    const std::string log = Log();
    const size_t settled = log.find("Sequence: guiding settled");
    ASSERT_NE(settled, std::string::npos) << log;
    EXPECT_EQ(framesAtGuide, 0); // no frame before guiding started and settled
    ASSERT_GE(dithers.size(), 2u);
    const double expected = 4 * w->SeqHost->PixelScale() / 2.0;
    for (double amount : dithers)
        EXPECT_NEAR(amount, expected, 1e-3);
    EXPECT_EQ(framesAtDither[0], 1u);
    EXPECT_NE(log.find("Sequence: guiding did not settle after dithering (settle timed out) \u2013 continuing"),
              std::string::npos)
        << log;
    EXPECT_EQ(panel.Engine().FramesDone, 3);
    w->DisconnectCameraNow();
    w->GuidePanel->ConnectClick(); // disconnects
    phd2.Stop();
}

TEST_F(SeqHostWindow, IndiSimulatorsRunATwoFilterSequenceWithGotoDithers)
{
    testing::TIndiServerProcess server(testing::SimulatorDrivers());
    ASSERT_TRUE(server.Running()) << server.Error();
    const int32_t port = server.Port();
    auto camera = std::make_unique<TIndiCamera>("127.0.0.1", port, "CCD Simulator");
    TIndiCamera* raw = camera.get();
    w->AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera)), raw);
    w->MountPanel->Connect(std::make_unique<TIndiMount>("127.0.0.1", port, "Telescope Simulator"));
    w->FilterPanel->Connect(std::make_unique<TIndiFilterWheel>("127.0.0.1", port, "Filter Simulator"));
    ASSERT_TRUE(
        Run([&] { return w->CameraConnected && w->MountPanel->IsConnected() && w->FilterPanel->IsConnected(); }, 30000))
        << Log();
    ASSERT_GE(w->FilterPanel->FilterCount(), 2);
    w->SeqHost->UnparkAndTrack();
    TMountStatus status;
    ASSERT_TRUE(Run([&] { return w->MountPanel->GetMountStatus(status) && !status.AtPark && !status.Slewing; }, 30000));
    // Away from the pole, where a dither in declination has room.
    w->SeqHost->SlewTo(status.RightAscension, 80);
    ASSERT_TRUE(Run(
        [&] {
            return w->MountPanel->GetMountStatus(status) && !status.Slewing &&
                   std::fabs(status.Declination - 80) < 0.01;
        },
        60000))
        << Log();

    TSequencePanel& panel = *w->SequencePanel;
    // The filters by slot number: whatever the simulator calls them.
    panel.Sequence().Steps = {MakeStep(TSeqFrameType::sfLight, 0.1, 2, "1"),
                              MakeStep(TSeqFrameType::sfLight, 0.1, 2, "2")};
    panel.Sequence().Options = DefaultSeqOptions();
    panel.Sequence().Options.Target = "IndiRun";
    panel.Sequence().Options.Order = TSeqOrder::soRotate;
    panel.Sequence().Options.DitherEvery = 2;
    panel.Sequence().Options.DitherMode = TSeqDitherMode::dmGoto;
    panel.Sequence().Options.DitherPx = 20;
    panel.Sequence().Options.SettleSec = 0;
    panel.OptionsToControls();
    panel.RefreshSteps(0);
    double ra0 = 0, dec0 = 0;
    ASSERT_TRUE(w->SeqHost->MountPosition(ra0, dec0));
    std::string message;
    ASSERT_TRUE(panel.StartSequence(message)) << message;
    double farthest = 0;
    ASSERT_TRUE(RunTrackingMount(ra0, dec0, farthest)) << Log();
    ASSERT_EQ(panel.Engine().State, TSeqState::ssDone) << panel.Engine().StatusText << "\n" << Log();
    EXPECT_EQ(panel.Engine().FramesDone, 4);
    // The telescope followed the GoTo dithers: it moved, and no farther than the dither radius
    // (the simulator's own pointing noise on top).
    const double radius = 20 * w->SeqHost->PixelScale();
    EXPECT_GT(farthest, 0.5) << Log();
    EXPECT_LE(farthest, radius * 1.5 + 10) << "radius " << radius;
    const std::vector<std::string> files = FitsFiles();
    ASSERT_EQ(files.size(), 4u);
    std::vector<std::string> filters;
    for (const std::string& line : HeaderLines(files))
        filters.push_back(line.substr(line.find('|') + 1, line.find('|', line.find('|') + 1) - line.find('|') - 1));
    // Light frames carry the name the window gives, the wheel's own name of the slot the step chose
    // (the simulator's first two slots are Red and Green).
    EXPECT_EQ(filters, (std::vector<std::string>{"Red", "Green", "Red", "Green"}));
    w->DisconnectCameraNow();
    w->MountPanel->Disconnect();
    w->FilterPanel->Disconnect();
    server.Stop();
}

} // namespace
} // namespace capture
