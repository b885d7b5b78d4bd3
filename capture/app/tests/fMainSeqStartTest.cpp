// The start of a sequence through the window on the simulated camera, focuser and mount: GoTo and
// centring on a catalogue object with the stand-in solver answering from where the simulated
// optics truly point, then an autofocus on live frames that ends at the simulated focuser's sharp
// position, then the frames. And the sequence panel's events as the window answers them: the
// filter names of the wheel, the panel shown when a prompt waits, the camera lock following the
// run.
#include "capture/app/fMainView.h"
#include "capture/app/tests/fMainSeqHostTestRig.h"
#include "capture/panels/uDockPanels.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/solve/uObjectCatalog.h"
#include "capture/toolkit/uExposureSpin.h"
#include "platform/classlib/FloatText.h"

#include <QSpinBox>

namespace capture
{
namespace
{

using namespace capture::test;

// The simulated focuser with its sharp position a chosen number of steps from where it starts,
// published on every status read (the worker's thread).
class TKnownFocuser : public TSimFocuser
{
public:
    TKnownFocuser(int32_t offset, std::atomic<int32_t>& sharp) : offset_(offset), sharp_(sharp) {}
    void Connect() override
    {
        TSimFocuser::Connect();
        SetBestFocusAt10(BestFocusAt10() + (25000 + offset_ - SharpPosition()));
        sharp_.store(SharpPosition());
    }
    TFocuserStatus ReadStatus() override
    {
        const TFocuserStatus s = TSimFocuser::ReadStatus();
        sharp_.store(SharpPosition());
        return s;
    }

private:
    int32_t offset_;
    std::atomic<int32_t>& sharp_;
};

class SeqStartWindow : public SeqHostWindow
{
protected:
    void TearDown() override
    {
        ObjectCatalogPath = savedCatalog_;
        SeqHostWindow::TearDown();
    }
    // A catalogue of one object at a J2000 position.
    void WriteCatalogue(const std::string& name, double raHours, double decDeg)
    {
        const std::string file = Dir.File("deep_sky.csv");
        orvo::testing::WriteTextFile(file, "RA,DEC,NAME\n" + std::to_string(std::lround(raHours * 36000)) + "," +
                                               std::to_string(std::lround(decDeg * 3600)) + "," + name + ",50\n");
        ObjectCatalogPath = file;
    }
    // The stand-in solver's answer for the next frame solved: where the simulated optics point now
    // (J2000), 2.9 um pixels at 800 mm, north up. Replaced in one step, so the solver never reads
    // half a file.
    static void AnswerTruePointing(int32_t width, int32_t height)
    {
        double ra = SimMountRA.load(), dec = SimMountDec.load();
        PrecessNowToJ2000(ra, dec);
        const double s = PixelScaleArcsec(2.9, 800) / 3600;
        auto n = [](double v) { return platform::FormatGeneral(v, 17); };
        const std::string ini = "PLTSOLVD=T\nCRPIX1=" + n((width + 1) / 2.0) + "\nCRPIX2=" + n((height + 1) / 2.0) +
                                "\nCRVAL1=" + n(ra * 15) + "\nCRVAL2=" + n(dec) + "\nCD1_1=" + n(-s) +
                                "\nCD1_2=0\nCD2_1=0\nCD2_2=" + n(s) + "\n";
        const std::string file = SolveTempFolder() + "solve.fits.case";
        orvo::testing::WriteTextFile(file + ".new", nlohmann::json{{"ini", ini}}.dump());
        std::filesystem::rename(file + ".new", file);
    }

    std::string savedCatalog_ = ObjectCatalogPath;
};

TEST_F(SeqStartWindow, CentringAndAutofocusAtStartRunOnTheSimulatorsBeforeTheFrames)
{
    test::TFakeAstap astap;
    w->SolvePanel->AstapPathEdit->setText(QString::fromStdString(astap.Program()));
    w->SolvePanel->SettleSpin->setValue(0);
    w->SolvePanel->AccuracySpin->setValue(1);
    ConnectCamera();
    // The middle of the sensor: enough stars for the focus measure.
    w->CameraWorker->QueueRoi(668, 298, 600, 500, 1);
    ConnectDevices();
    std::atomic<int32_t> sharp{0};
    w->FocuserPanel->Connect(std::make_unique<TKnownFocuser>(150, sharp));
    ASSERT_TRUE(Run([&] { return w->FocuserPanel->IsConnected() && w->FocuserPanel->CanMove(); }, 30000));
    w->FocuserPanel->AfStep->setValue(150);
    // Seven points of four frames each: the simulated seeing (1.4 to 2 px, new in every frame)
    // scatters the V of single frames by about a step, so that its minimum left the bound below
    // now and then on a loaded machine; averaging four frames halves the scatter.
    w->FocuserPanel->AfPoints->setValue(3);
    w->FocuserPanel->AfFrames->setValue(4);
    w->FocuserPanel->AfExposure->setValue(0); // the sequence's own autofocus exposure

    // The simulated mount parks at the pole, six hours east: the object lies a few degrees below
    // it, so the GoTo is short.
    w->SeqHost->UnparkAndTrack();
    TMountStatus status;
    ASSERT_TRUE(Run([&] { return w->MountPanel->GetMountStatus(status) && !status.AtPark && status.Tracking; }));
    double ra = NormHours(status.SiderealTime + 6), dec = 86;
    PrecessNowToJ2000(ra, dec);
    WriteCatalogue("NGC_9998", ra, dec);

    TSequencePanel& panel = *w->SequencePanel;
    TSequence& seq = panel.Sequence();
    seq.Steps = {MakeStep(TSeqFrameType::sfLight, 0.1, 2)};
    seq.Options = DefaultSeqOptions();
    seq.Options.Target = "NGC 9998";
    seq.Options.CenterAtStart = true;
    seq.Options.AfAtStart = true;
    seq.Options.AuxExposure = 0.2;
    panel.OptionsToControls();
    panel.RefreshSteps(0);
    std::string message;
    ASSERT_TRUE(panel.StartSequence(message)) << message;

    // Until the run ends: the solver always has the true pointing of the moment, and the phases
    // are noted in the order they come.
    std::vector<TSeqPhase> phases;
    int32_t framesBeforeFocus = -1;
    ASSERT_TRUE(Run(
        [&]
        {
            AnswerTruePointing(600, 500);
            const TSeqPhase phase = panel.Engine().Phase;
            if (phases.empty() || phases.back() != phase)
                phases.push_back(phase);
            if (phase == TSeqPhase::spAutofocus && framesBeforeFocus < 0)
                framesBeforeFocus = panel.Engine().FramesDone;
            return panel.Engine().State == TSeqState::ssDone || panel.Engine().State == TSeqState::ssPaused;
        },
        120000))
        << Log();
    ASSERT_EQ(panel.Engine().State, TSeqState::ssDone) << panel.Engine().StatusText << "\n" << Log();
    const std::string log = Log();

    // Centred on the catalogue's position: the optics point there within the accuracy asked for.
    const size_t centred = log.find("Sequence: centered");
    ASSERT_NE(centred, std::string::npos) << log;
    EXPECT_TRUE(w->SolvePanel->Centering().Centred());
    double trueRA = SimMountRA.load(), trueDec = SimMountDec.load();
    PrecessNowToJ2000(trueRA, trueDec);
    EXPECT_LT(AngularSeparationDeg(trueRA, trueDec, ra, dec) * 60, 1.0) << log;
    ASSERT_FALSE(astap.Calls().empty());
    EXPECT_EQ(astap.Calls()[0].Args[1], SolveTempFolder() + "solve.fits");

    // Then the autofocus, on the window's live frames, ending within a step and a quarter of the
    // sharp position (the simulated seeing scatters the V's minimum of four-frame points by about
    // half a step).
    const size_t focused = log.find("Sequence: autofocus done");
    ASSERT_NE(focused, std::string::npos) << log;
    EXPECT_LT(centred, focused);
    EXPECT_EQ(framesBeforeFocus, 0);
    EXPECT_TRUE(w->FocuserPanel->AutofocusSucceeded()) << log;
    const int32_t final = w->FocuserPanel->Run().FinalPosition();
    EXPECT_LE(std::abs(final - sharp.load()), w->FocuserPanel->AfStep->value() * 5 / 4)
        << "final " << final << ", sharp " << sharp.load();
    const auto centreAt = std::find(phases.begin(), phases.end(), TSeqPhase::spCenter);
    const auto focusAt = std::find(phases.begin(), phases.end(), TSeqPhase::spAutofocus);
    const auto exposingAt = std::find(phases.begin(), phases.end(), TSeqPhase::spExposing);
    ASSERT_NE(exposingAt, phases.end());
    EXPECT_TRUE(centreAt < focusAt && focusAt < exposingAt);

    // Then the frames, at the step's exposure, not the autofocus one.
    const std::vector<std::string> files = FitsFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(HeaderLines(files),
              (std::vector<std::string>{"Light Frame|L|0.1|NGC 9998", "Light Frame|L|0.1|NGC 9998"}));
    EXPECT_EQ(panel.Engine().FramesDone, 2);
    w->DisconnectCameraNow();
    w->FocuserPanel->Disconnect();
    w->MountPanel->Disconnect();
}

TEST_F(SeqStartWindow, PanelEventsGiveTheWheelsNamesShowThePromptAndLockTheCamera)
{
    TSequencePanel& panel = *w->SequencePanel;
    // Without a wheel the filter list stays empty; the typed name stays either way.
    panel.cbFilter->setEditText("Lum");
    panel.FilterDropDown();
    EXPECT_EQ(panel.cbFilter->count(), 0);
    ConnectCamera();
    ConnectDevices();
    panel.FilterDropDown();
    std::vector<std::string> shown, wheel;
    for (int i = 0; i < panel.cbFilter->count(); ++i)
        shown.push_back(panel.cbFilter->itemText(i).toStdString());
    for (int32_t i = 0; i < w->FilterPanel->FilterCount(); ++i)
        wheel.push_back(w->FilterPanel->FilterName(i));
    EXPECT_EQ(shown, wheel);
    EXPECT_GE(shown.size(), 2u);
    EXPECT_EQ(panel.cbFilter->currentText().toStdString(), "Lum");

    // A prompt of the run brings the window out of its preview-only mode and the hidden panel
    // into view; the camera controls stay locked while the run is active.
    panel.Sequence().Steps = {MakeStep(TSeqFrameType::sfDark, 0.1, 1)};
    panel.Sequence().Options = DefaultSeqOptions();
    panel.OptionsToControls();
    panel.RefreshSteps(0);
    w->show();
    w->PanelManager->SetPanelVisible(w->SequenceDockPanel, false);
    w->SetPreviewOnly(true);
    ASSERT_TRUE(w->View->PreviewOnly);
    ASSERT_TRUE(w->CamFull.Exposure->isEnabled());
    std::string message;
    ASSERT_TRUE(panel.StartSequence(message)) << message;
    EXPECT_FALSE(w->CamFull.Exposure->isEnabled());
    ASSERT_TRUE(ProcessEventsUntil(
        [&]
        {
            w->TimerTick();
            return panel.Engine().State == TSeqState::ssWaitUser;
        },
        30000))
        << Log();
    w->TimerTick();
    EXPECT_FALSE(w->View->PreviewOnly);
    EXPECT_TRUE(w->PanelManager->PanelShown(w->SequenceDockPanel));
    EXPECT_FALSE(panel.pnlPrompt->isHidden());
    EXPECT_FALSE(w->CamFull.Exposure->isEnabled());
    OnPrompt = nullptr;
    ASSERT_TRUE(Run([&] { return panel.Engine().State == TSeqState::ssDone; }, 30000)) << Log();
    // The run's end frees the camera controls again.
    EXPECT_TRUE(w->CamFull.Exposure->isEnabled());
    EXPECT_EQ(FitsFiles().size(), 1u);
    w->DisconnectCameraNow();
}

} // namespace
} // namespace capture
