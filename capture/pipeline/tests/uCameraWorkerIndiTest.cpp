// The camera worker driving the INDI camera against the real indiserver with the CCD simulator on
// 127.0.0.1: connecting, back-to-back exposures to three sinks, the latest-frame exchange,
// binning and ROI queued during live view, and the disconnect at shutdown.

#include "FakeCamera.h"
#include "WorkerTestSupport.h"
#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/devices/uIndiCamera.h"
#include "capture/pipeline/uCameraWorker.h"

#include <gtest/gtest.h>
#include <set>

using namespace capture;
using capture::testing::Eventually;
using capture::testing::HasLine;
using capture::testing::TIndiServerProcess;
using capture::testing::TRecordingSink;

namespace
{

const char* const kCcd = "CCD Simulator";

} // namespace

TEST(CameraWorkerIndi, ExposesBackToBackToEverySinkAndDisconnects)
{
    TIndiServerProcess server({"indi_simulator_ccd"});
    ASSERT_TRUE(server.Running()) << server.Error();
    const int32_t port = server.Port();

    auto worker = std::make_unique<TCameraWorker>(std::make_unique<TIndiCamera>("127.0.0.1", port, kCcd));
    TCameraWorker& w = *worker;
    std::vector<std::string> log;
    std::vector<std::string> order;
    TRecordingSink a(order, "a"), b(order, "b"), c(order, "c");
    w.AddSink(&a);
    w.AddSink(&b);
    w.AddSink(&c);

    ASSERT_TRUE(Eventually([&] { return w.GetState() != TWorkerState::wsConnecting; }, 10000));
    ASSERT_EQ(w.GetState(), TWorkerState::wsConnected);
    EXPECT_TRUE(HasLine(w, log, "Connecting: INDI 127.0.0.1:" + std::to_string(port) + ", \"CCD Simulator\""));
    EXPECT_TRUE(HasLine(w, log, "Connected: CCD Simulator, 1280x1024 px, Mono"));

    w.QueueFloatCommand(TCamCmdKind::ccExposure, 0.05);
    w.SetLive(true);
    ASSERT_TRUE(Eventually([&] { return a.Taken().size() >= 3; }, 10000));

    // The window's frame object goes in, the newest frame's comes out: no pixels are copied.
    auto mine = std::make_unique<TQVFrame>();
    TQVFrame* handedIn = mine.get();
    ASSERT_TRUE(Eventually([&] { return w.TakeLatestFrame(mine); }, 5000));
    EXPECT_NE(mine.get(), handedIn);
    EXPECT_EQ(mine->Width, 1280);
    EXPECT_EQ(mine->Height, 1024);
    EXPECT_GE(mine->FrameNumber, 1);
    const uint16_t* pixels = mine->Pixels.data();
    ASSERT_NE(pixels, nullptr);
    const int64_t taken = mine->FrameNumber;
    if (!w.TakeLatestFrame(mine))
        EXPECT_EQ(mine->Pixels.data(), pixels); // nothing newer: the caller keeps its frame
    else
        EXPECT_GT(mine->FrameNumber, taken);

    // Binning and ROI queued while live view runs come back in the frame size. Meanwhile the
    // window keeps taking frames: the same few frame objects rotate, none is made per frame.
    std::set<TQVFrame*> objects = {handedIn, mine.get()};
    auto arrives = [&](int32_t width, int32_t height)
    {
        return Eventually(
            [&]
            {
                if (w.TakeLatestFrame(mine))
                    objects.insert(mine.get());
                const auto frames = a.Taken();
                return frames.back().Width == width && frames.back().Height == height;
            },
            10000);
    };
    w.QueueIntCommand(TCamCmdKind::ccBinning, 2);
    ASSERT_TRUE(arrives(640, 512));
    w.QueueRoi(100, 50, 320, 240, 1); // unbinned pixels: half of it at binning 2
    ASSERT_TRUE(arrives(160, 120));
    EXPECT_LE(objects.size(), 3u);

    w.SetLive(false);
    ASSERT_TRUE(Eventually([&] { return w.GetPhase() == TWorkerPhase::wpIdle; }, 10000));
    EXPECT_TRUE(w.StopAndWait());
    EXPECT_TRUE(HasLine(w, log, "Camera disconnected"));
    EXPECT_EQ(w.GetState(), TWorkerState::wsDisconnected);

    // Every frame reached every sink, the last registered first, numbered 1, 2, 3 ...
    const auto fa = a.Taken(), fb = b.Taken(), fc = c.Taken();
    ASSERT_EQ(fb.size(), fa.size());
    ASSERT_EQ(fc.size(), fa.size());
    ASSERT_EQ(order.size(), 3 * fa.size());
    for (size_t i = 0; i < fa.size(); ++i)
    {
        EXPECT_EQ(order[3 * i], "c") << i;
        EXPECT_EQ(order[3 * i + 1], "b") << i;
        EXPECT_EQ(order[3 * i + 2], "a") << i;
        EXPECT_EQ(fa[i].FrameNumber, int64_t(i) + 1);
        EXPECT_EQ(fb[i].FrameNumber, int64_t(i) + 1);
        EXPECT_EQ(fc[i].FrameNumber, int64_t(i) + 1);
    }
    TCameraWorker::Release(std::move(worker));
    server.Stop();
}
