// Bilinear demosaicing against the numpy reference at all four phases, the small frames, and
// many threads against one.

#include "capture/pipeline/uDebayer.h"

#include "platform/os/Parallel.h"
#include "testing/OrvoTesting.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace
{

using namespace capture;

// Feeds mosaic frames to DebayerBilinear and compares the interleaved RGB result with numpy's
// samples, with hand-set neighbours, or with a second run on another number of threads.
// ReadSamples supplies the numpy side: it copies a fixture's bytes straight into uint16_t, so the
// files must use the machine's byte order, and an odd last byte would be dropped. Exposure, gain
// and frame number are checked too, as the output has to take them over from the raw frame.
std::vector<uint16_t> ReadSamples(const std::string& name)
{
    const std::string bytes = orvo::testing::ReadTextFile(
        orvo::testing::GeneratedDir("capture/pipeline/tests/make_pipeline_fixtures.py") + "/" + name);
    std::vector<uint16_t> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

TEST(Debayer, MatchesTheReferenceAtEveryPhase)
{
    for (const char* phase : {"00", "10", "01", "11"})
    {
        SCOPED_TRACE(phase);
        TQVFrame raw;
        raw.SetSize(8, 6, 1);
        raw.SensorType = TSensorType::stRGGB;
        // The phase text is X then Y: "10" gives BayerOffsetX 1 and BayerOffsetY 0.
        raw.BayerOffsetX = phase[0] - '0';
        raw.BayerOffsetY = phase[1] - '0';
        raw.Exposure = 2.5;
        raw.FrameNumber = 17;
        const std::vector<uint16_t> in = ReadSamples(std::string("debayer_") + phase + ".in");
        // The copy has no bound of its own, so a fixture must not hold more samples than
        // raw.Pixels has room for.
        std::copy(in.begin(), in.end(), raw.Pixels.begin());
        TQVFrame rgb;
        DebayerBilinear(raw, rgb);
        ASSERT_EQ(rgb.Planes, 3);
        EXPECT_EQ(rgb.SensorType, TSensorType::stColor);
        EXPECT_EQ(rgb.Exposure, 2.5);
        EXPECT_EQ(rgb.FrameNumber, 17);
        const std::vector<uint16_t> out(rgb.Pixels.begin(), rgb.Pixels.begin() + ptrdiff_t(rgb.SampleCount()));
        EXPECT_EQ(out, ReadSamples(std::string("debayer_") + phase + ".out"));
    }
}

TEST(Debayer, OddOriginAndSmallFrames)
{
    // An odd sub-frame origin in X starts the mosaic with a green site: its own green is kept.
    TQVFrame raw;
    raw.SetSize(2, 2, 1);
    raw.SensorType = TSensorType::stRGGB;
    raw.StartX = 1;
    raw.Pixels[0] = 100; // green
    raw.Pixels[1] = 200; // red
    raw.Pixels[2] = 300; // blue
    raw.Pixels[3] = 400; // green
    TQVFrame rgb;
    DebayerBilinear(raw, rgb);
    // Site 0 is green, so its red comes from the right neighbour, 200, and its blue from the one
    // below, 300.
    EXPECT_EQ(rgb.Pixels[0], 200);
    EXPECT_EQ(rgb.Pixels[1], 100);
    EXPECT_EQ(rgb.Pixels[2], 300);

    for (const auto& [w, h] : {std::pair{1, 5}, std::pair{5, 1}})
    {
        TQVFrame thin;
        thin.SetSize(w, h, 1);
        thin.SensorType = TSensorType::stRGGB;
        thin.Gain = 33;
        TQVFrame out;
        DebayerBilinear(thin, out);
        EXPECT_EQ(out.Width, w);
        EXPECT_EQ(out.Height, h);
        EXPECT_EQ(out.Planes, 3);
        EXPECT_EQ(out.Gain, 33);
        EXPECT_EQ(out.SensorType, TSensorType::stColor);
    }
}

TEST(Debayer, ManyThreadsGiveTheOneThreadResult)
{
    const struct TProcessors
    {
        // Runs on any way out of the test, so the count of 8 set below does not stay for later
        // tests.
        ~TProcessors() { platform::SetProcessorCount(0); }
    } restore;
    TQVFrame raw;
    raw.SetSize(1031, 513, 1); // odd both ways; 8 workers take chunks of 16 rows
    raw.SensorType = TSensorType::stRGGB;
    std::mt19937 rng(3);
    for (uint16_t& v : raw.Pixels)
        v = uint16_t(rng());
    for (int32_t phase = 0; phase < 4; ++phase)
    {
        SCOPED_TRACE(phase);
        // Bit 0 is X and bit 1 is Y: phase 2 gives offsets 0 and 1.
        raw.BayerOffsetX = phase & 1;
        raw.BayerOffsetY = phase >> 1;
        TQVFrame one, many;
        platform::SetProcessorCount(1);
        DebayerBilinear(raw, one);
        platform::SetProcessorCount(8);
        DebayerBilinear(raw, many);
        EXPECT_EQ(one.Pixels, many.Pixels);
    }
}

} // namespace
