// The autofocus in a closed loop against a known truth: the camera worker exposing the simulated
// camera, the simulated focuser (which blurs that camera) through the focuser panel's worker,
// every frame measured with DetectStars (100 stars, 6 sigma) as the main window measures live
// frames, all on one virtual clock. From both arms of the V the run ends within one point step of
// the simulator's sharp position, its verification HFR matches frames taken there, a second run
// follows the sharp position after the temperature moved it, and the camera gets its own
// exposure back.

#include "capture/devices/uSimCamera.h"
#include "capture/devices/uSimDevices.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/stacking/uStarDetect.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

// The simulated focuser with its sharp position at a chosen distance from the start, and that
// position published for the test on every status read (the worker's thread).
class TKnownFocuser : public TSimFocuser
{
public:
    TKnownFocuser(TSimClock& clock, int32_t offset, std::atomic<int32_t>* sharp)
        : TSimFocuser(clock), offset_(offset), sharp_(sharp)
    {
    }
    void Connect() override
    {
        TSimFocuser::Connect();
        // The sharp position now, at the start temperature, lies `offset` steps from 25000.
        SetBestFocusAt10(BestFocusAt10() + (25000 + offset_ - SharpPosition()));
        sharp_->store(SharpPosition());
    }
    TFocuserStatus ReadStatus() override
    {
        const TFocuserStatus s = TSimFocuser::ReadStatus();
        sharp_->store(SharpPosition());
        return s;
    }

private:
    int32_t offset_;
    std::atomic<int32_t>* sharp_;
};

class AutofocusLoop : public ::testing::TestWithParam<int32_t>
{
protected:
    void SetUp() override
    {
        FinalizeSections();
        host.resize(280, 1000);
        RegisterSectionHost(&host, "Devices");
        camera = std::make_unique<TCameraWorker>(std::make_unique<TSimCamera>(false, clock), clock);
        ASSERT_TRUE(Until([&] { return camera->GetState() == TWorkerState::wsConnected; }));
        camera->QueueFloatCommand(TCamCmdKind::ccExposure, 0.5);
        camera->QueueRoi(668, 298, 600, 500, 1); // the middle of the sensor: some 55 stars
        camera->SetLive(true);
        panel = std::make_unique<TFocuserPanel>(nullptr, &host, clock);
        panel->OnCanAutofocus = [this](TFocuserPanel*) { return camera->IsLive(); };
        // The host's side of the camera switch: the autofocus exposure, then its own 0.5 s.
        panel->OnSetAfCamera = [this](TFocuserPanel*, int32_t, bool on, double exposure)
        {
            switches.push_back(on ? exposure : 0.5);
            camera->QueueFloatCommand(TCamCmdKind::ccExposure, on && exposure > 0 ? exposure : 0.5);
        };
    }
    void TearDown() override
    {
        panel.reset();
        if (camera)
        {
            camera->SetLive(false);
            EXPECT_TRUE(camera->StopAndWait());
            TCameraWorker::Release(std::move(camera));
        }
        FinalizeSections();
    }
    // The main timer: polls the panel, measures each new frame; bounded by real time.
    template <class F> bool Until(F done, int ms = 60000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
        {
            if (done())
                return true;
            Tick();
            QTest::qWait(1);
        }
        return done();
    }
    void Tick()
    {
        if (panel)
            panel->PollWorker();
        std::unique_ptr<TQVFrame> frame;
        if (camera && camera->TakeLatestFrame(frame) && frame)
        {
            last = *frame;
            TStarStats stats;
            const TStarArray stars = DetectStars(*frame, stats, 100, 6);
            ++measured;
            if (panel && panel->AutofocusRunning())
                panel->AfMeasureFrame(*frame, int32_t(stars.size()), stats.HFR);
        }
    }
    // The HFRs of ten frames exposed after `tick`, in ascending order.
    std::vector<double> HfrOfFramesAfter(uint64_t tick)
    {
        std::vector<double> hfr;
        EXPECT_TRUE(Until(
            [&]
            {
                if (measured != seen && last.StartTick > tick)
                {
                    TStarStats stats;
                    DetectStars(last, stats, 100, 6);
                    if (std::isfinite(stats.HFR))
                        hfr.push_back(stats.HFR);
                }
                seen = measured;
                return hfr.size() >= 10;
            }));
        std::sort(hfr.begin(), hfr.end());
        return hfr;
    }
    int32_t Position()
    {
        TFocuserStatus s;
        panel->GetFocuserStatus(s);
        return s.Position;
    }
    // One run from where the focuser stands; true when it verified its position.
    bool RunAutofocus()
    {
        panel->AfExposure->setValue(1.0);
        panel->StartAutofocus();
        EXPECT_TRUE(panel->AutofocusRunning()) << panel->AfStatus->text().toStdString();
        EXPECT_TRUE(Until([&] { return !panel->AutofocusRunning(); }, 120000)) << panel->AfStatus->text().toStdString();
        return panel->AutofocusSucceeded();
    }

    // Each wait of a worker lets 100 ms of this clock pass in 4 ms: the clock runs some 25 to 50
    // times faster than real time, while the frame measurement in this thread stays well inside
    // the run's 2-minute frame time-out.
    TVirtualWaitClock clock{1000, 4000};
    QWidget host;
    std::unique_ptr<TCameraWorker> camera;
    std::unique_ptr<TFocuserPanel> panel;
    std::atomic<int32_t> sharp{0};
    std::vector<double> switches;
    TQVFrame last;
    int32_t measured = 0, seen = 0;
};

TEST_P(AutofocusLoop, EndsAtTheSharpPositionAndFollowsTheTemperature)
{
    panel->Connect(std::make_unique<TKnownFocuser>(clock, GetParam(), &sharp));
    ASSERT_TRUE(Until([&] { return panel->IsConnected() && panel->CanMove(); }));
    ASSERT_EQ(Position(), 25000);

    ASSERT_TRUE(RunAutofocus()) << panel->AfStatus->text().toStdString();
    const int32_t step = panel->AfStep->value();
    const int32_t best1 = sharp.load();
    // The simulated seeing changes from frame to frame (about 18 % in HFR), and which frame a
    // point gets depends on the thread timing: the V's minimum scatters by about a step, so a
    // quarter step more is allowed.
    EXPECT_LE(std::abs(panel->Run().FinalPosition() - best1), step * 5 / 4)
        << "final " << panel->Run().FinalPosition() << ", sharp " << best1;
    EXPECT_EQ(switches, (std::vector<double>{1.0, 0.5}));
    ASSERT_TRUE(Until([&] { return panel->CanMove() && Position() == panel->Run().FinalPosition(); }));

    // The verification against frames at the sharp position, exposed as the run's were.
    const double verified = panel->Run().VerificationHFR();
    camera->QueueFloatCommand(TCamCmdKind::ccExposure, 1.0);
    const int32_t sharpNow = sharp.load(); // it drifts with the temperature
    panel->MoveTo(sharpNow);
    ASSERT_TRUE(Until([&] { return panel->CanMove() && Position() == sharpNow; }));
    // The simulator's seeing changes from frame to frame (its star width varies by some ±18 %):
    // the verification must lie within 5 % of the spread of single frames at the sharp position.
    const std::vector<double> atSharp = HfrOfFramesAfter(clock.TickMs() + 100);
    ASSERT_EQ(atSharp.size(), 10u);
    EXPECT_GE(verified, 0.95 * atSharp.front())
        << "frames at the sharp position " << atSharp.front() << " to " << atSharp.back();
    EXPECT_LE(verified, 1.05 * atSharp.back())
        << "frames at the sharp position " << atSharp.front() << " to " << atSharp.back();
    camera->QueueFloatCommand(TCamCmdKind::ccExposure, 0.5);
    const uint64_t t = clock.TickMs() + 100;
    ASSERT_TRUE(Until([&] { return last.StartTick > t; }));
    EXPECT_DOUBLE_EQ(last.Exposure, 0.5); // the camera's own exposure again

    // The temperature moves the sharp position; the next run follows it (on one arm: the run is
    // the same on the other).
    if (GetParam() < 0)
    {
        panel->Disconnect();
        return;
    }
    for (int i = 0; i < 40 && std::abs(sharp.load() - best1) < 60; ++i)
    {
        clock.Advance(30000);
        Until([] { return false; }, 20);
    }
    const int32_t best2 = sharp.load();
    ASSERT_GE(std::abs(best2 - best1), 60);
    ASSERT_TRUE(RunAutofocus()) << panel->AfStatus->text().toStdString();
    EXPECT_LE(std::abs(panel->Run().FinalPosition() - sharp.load()), step)
        << "final " << panel->Run().FinalPosition() << ", sharp " << sharp.load() << " (was " << best1 << ")";
    panel->Disconnect();
}

// Sharp positions on either arm of the V around the start.
INSTANTIATE_TEST_SUITE_P(BothArms, AutofocusLoop, ::testing::Values(250, -250));

} // namespace
} // namespace capture
