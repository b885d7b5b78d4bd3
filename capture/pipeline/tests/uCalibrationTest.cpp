/*
 * Checks dark and flat correction, the placing of sub-frames in a full dark, frame averaging and
 * the frame median. Generated binary cases compare whole frames with reference results sample by
 * sample, while small constant frames pin down single rules with values that can be worked out by
 * hand. TCalibration is used the same way throughout: the use switches and masters are set, then
 * Apply changes the frame in place, returns whether it was corrected, and leaves its account in
 * StatusText. The sub-frame tests use simulated sensor darks, because constant frames have no hot
 * pixels to match.
 */
#include "capture/pipeline/uCalibration.h"

#include "capture/sky/core/OrvoSkySensor.h"
#include "testing/OrvoTesting.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace test = orvo::testing;
using namespace capture;

namespace
{

struct TCase
{
    TQVFrame Frame, Dark, Flat;
    std::vector<uint16_t> Expected;
};

// Takes the read position by reference and moves it past the samples copied, so successive calls
// read successive blocks. No length is checked; the file must hold everything its header
// announces.
void Fill(TQVFrame& f, int32_t w, int32_t h, int32_t p, int32_t white, int32_t sensor, const char*& data)
{
    f.SetSize(w, h, p);
    f.MaxValue = white;
    f.SensorType = TSensorType(sensor);
    std::memcpy(f.Pixels.data(), data, f.SampleCount() * 2);
    data += f.SampleCount() * 2;
}

TCase LoadCase(const std::string& name)
{
    // Static, so the directory is asked for once and not again for each case.
    static const std::string dir = test::GeneratedDir("capture/pipeline/tests/make_calibration_cases.py");
    const std::string bytes = test::ReadTextFile(dir + "/" + name + ".bin");
    // The file starts with five 32-bit integers (width, height, planes, white level, sensor type),
    // followed by four blocks of 16-bit samples: frame, dark, flat and expected result.
    int32_t head[5];
    std::memcpy(head, bytes.data(), sizeof head);
    const char* data = bytes.data() + sizeof head;
    TCase c;
    // These three calls must keep the order of the blocks in the file. Only the frame takes its
    // white level from the header.
    Fill(c.Frame, head[0], head[1], head[2], head[3], head[4], data);
    Fill(c.Dark, head[0], head[1], head[2], 65535, head[4], data);
    Fill(c.Flat, head[0], head[1], head[2], 65535, head[4], data);
    c.Expected.resize(c.Frame.SampleCount());
    std::memcpy(c.Expected.data(), data, c.Expected.size() * 2);
    return c;
}

TQVFrame Constant(int32_t w, int32_t h, int32_t p, uint16_t v)
{
    TQVFrame f;
    f.SetSize(w, h, p);
    std::fill(f.Pixels.begin(), f.Pixels.begin() + ptrdiff_t(f.SampleCount()), v);
    return f;
}

// A dark of the simulated sensor: its hot pixels are those of the serial number.
TQVFrame SensorDark(int32_t w, int32_t h, int32_t startX, int32_t startY, uint32_t seed)
{
    TOrvoSensor sensor = DefaultSensor();
    sensor.SensorWidth = 1936;
    sensor.SensorHeight = 1096;
    sensor.TemperatureC = 20;
    TOrvoSensorCache cache;
    std::vector<float> adu;
    SimulateSensorFrame(sensor, MakeSensorFrame(w, h, 1, startX, startY), {}, seed, adu, cache, 30.0);
    TQVFrame f;
    f.SetSize(w, h, 1);
    // Clamped before the cast, because converting a float outside the range of uint16_t is
    // undefined.
    for (size_t i = 0; i < adu.size(); ++i)
        f.Pixels[i] = uint16_t(std::clamp(adu[i], 0.0f, 65535.0f));
    f.StartX = startX;
    f.StartY = startY;
    return f;
}

} // namespace

// The parameter names the data file and also decides which masters the test sets.
class CalibrationAgainstNumpy : public ::testing::TestWithParam<const char*>
{
};

TEST_P(CalibrationAgainstNumpy, MatchesReferenceSampleForSample)
{
    TCase c = LoadCase(GetParam());
    TCalibration cal;
    // Both switches are on in every case; for "darkonly" and "flatonly" it is the absent master
    // that leaves its step out.
    cal.SetUseDark(true);
    cal.SetUseFlat(true);
    const std::string name = GetParam();
    if (name != "flatonly")
        cal.SetDark(&c.Dark, "dark.fits");
    if (name != "darkonly")
        cal.SetFlat(&c.Flat, "flat.fits");
    ASSERT_TRUE(cal.Apply(c.Frame));
    int32_t wrong = 0;
    // The right side of the && runs only for a wrong sample, so all mismatches are counted but
    // only the first five are printed.
    for (size_t i = 0; i < c.Expected.size(); ++i)
        if (c.Frame.Pixels[i] != c.Expected[i] && wrong++ < 5)
            ADD_FAILURE() << "sample " << i << ": " << c.Frame.Pixels[i] << " expected " << c.Expected[i];
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CalibrationAgainstNumpy,
                         ::testing::Values("mono", "rgb", "bayer", "darkonly", "flatonly"));

// With eight of nine dark samples equal, the median is Others. The first case gives 1000 - 100 +
// 90 = 990, the second 50 - 200 + 10 = -140, which becomes 0.
TEST(Calibration, DarkPedestalClampAndFlatEdges)
{
    struct
    {
        uint16_t Sample, Dark, Others;
        uint16_t Expected;
    } cases[] = {
        {1000, 100, 90, 990}, // pedestal from the median of the dark
        {50, 200, 10, 0},     // negative clips to 0
    };
    for (const auto& k : cases)
    {
        TQVFrame dark = Constant(9, 1, 1, k.Others);
        dark.Pixels[0] = k.Dark;
        TQVFrame frame = Constant(9, 1, 1, 0);
        frame.Pixels[0] = k.Sample;
        TCalibration cal;
        cal.SetUseDark(true);
        cal.SetDark(&dark, "d");
        EXPECT_TRUE(cal.Apply(frame));
        EXPECT_EQ(frame.Pixels[0], k.Expected);
    }
    // A flat whose median is 0 divides by 1; a sample of 0 gives the multiplier 20.
    TQVFrame flat = Constant(5, 1, 1, 0);
    // The flat is {0, 0, 0, 0, 1} with median 0. Its zeros turn 100 into 100 * 20 = 2000, and its
    // last sample divides 1 by 1 and leaves 100 alone.
    flat.Pixels[4] = 1;
    TQVFrame frame = Constant(5, 1, 1, 100);
    TCalibration cal;
    cal.SetUseFlat(true);
    cal.SetFlat(&flat, "f");
    EXPECT_TRUE(cal.Apply(frame));
    EXPECT_EQ(frame.Pixels[0], 2000);
    EXPECT_EQ(frame.Pixels[4], 100);
}

// The dark fails on binning and size, the flat on size and planes. With neither usable, Apply
// returns false and leaves the samples as they were.
TEST(Calibration, MismatchingMastersAreSkippedAndReported)
{
    TQVFrame dark = Constant(16, 16, 1, 100);
    dark.BinX = dark.BinY = 2;
    TQVFrame flat = Constant(16, 16, 3, 1000);
    TCalibration cal;
    cal.SetUseDark(true);
    cal.SetUseFlat(true);
    cal.SetDark(&dark, "dark2.fits");
    cal.SetFlat(&flat, "flat.fits");
    TQVFrame frame = Constant(8, 8, 1, 500); // binning 1, one plane
    EXPECT_FALSE(cal.Apply(frame));
    EXPECT_EQ(frame.Pixels[0], 500);
    EXPECT_EQ(cal.StatusText(), "Dark: dark2.fits (pedestal 100)\r\nFlat: flat.fits\r\n! frame size does not match "
                                "the calibration");
    TQVFrame fits = Constant(16, 16, 3, 500);
    cal.SetDark(nullptr, "");
    // The dark switch stays on, but without a master it no longer counts as a mismatch. The flat
    // alone is enough for Apply to succeed, and the warning leaves the status.
    EXPECT_TRUE(cal.Apply(fits));
    EXPECT_EQ(cal.StatusText(), "Dark: \u2013\r\nFlat: flat.fits");
}

TEST(Calibration, SubFrameDarkFoundByHotPixelsOrOrigins)
{
    const TQVFrame dark = SensorDark(1936, 1096, 0, 0, 11);
    // Another dark exposure of the same sensor cut at (700, 300), its origin deliberately wrong:
    // only the hot pixels can place it.
    TQVFrame sub = SensorDark(512, 400, 700, 300, 29);
    sub.StartX = sub.StartY = 0;
    TDarkOffset offset;
    ASSERT_TRUE(MatchDarkOffset(dark, sub, offset));
    EXPECT_EQ(offset.X, 700);
    EXPECT_EQ(offset.Y, 300);
    EXPECT_GE(offset.Votes, 8);

    TCalibration cal;
    cal.SetUseDark(true);
    cal.SetDark(&dark, "dark.fits");
    TQVFrame frame;
    frame.Assign(sub);
    EXPECT_TRUE(cal.Apply(frame));
    EXPECT_NE(cal.StatusText().find("\r\n  cropped to 512 \u00d7 400 from x 700, y 300 (hot pixels "),
              std::string::npos)
        << cal.StatusText();

    // A flat-lit sub-frame shows no hot pixels: the origins place it.
    TQVFrame plain = Constant(256, 128, 1, 3000);
    plain.StartX = 512;
    plain.StartY = 256;
    EXPECT_TRUE(cal.Apply(plain));
    EXPECT_NE(cal.StatusText().find("from x 512, y 256 (by the frame ROI position)"), std::string::npos)
        << cal.StatusText();
    // Outside the dark: no crop, the dark is skipped.
    TQVFrame outside = Constant(256, 128, 1, 3000);
    // 1800 + 256 = 2056 reaches past the dark's width of 1936.
    outside.StartX = 1800;
    EXPECT_FALSE(cal.Apply(outside));
}

TEST(Calibration, CloneSharesNothing)
{
    TQVFrame dark = Constant(4, 4, 1, 10);
    TCalibration cal;
    cal.SetUseDark(true);
    cal.SetDark(&dark, "d");
    auto copy = cal.Clone();
    cal.SetDark(nullptr, "");
    TQVFrame frame = Constant(4, 4, 1, 100);
    // The sample lies below the dark of 10. 5 - 10 + 10 gives 5 again, whereas clipping the
    // difference to 0 before adding the pedestal would give 10.
    frame.Pixels[0] = 5;
    EXPECT_TRUE(copy->Apply(frame));
    EXPECT_EQ(frame.Pixels[0], 5);
    EXPECT_TRUE(copy->HasDark());
    EXPECT_FALSE(cal.HasDark());
}

// Consume returns true as long as more frames are wanted. Ten frames of 100 and ten of 101 average
// 100.5; the frame offered after the twentieth is refused and does not count.
TEST(FrameAverager, RulesOfAveraging)
{
    TFrameAverager avg(20);
    TQVFrame a = Constant(3, 2, 1, 100), b = Constant(3, 2, 1, 101);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(avg.Consume(a));
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(avg.Consume(b));
    EXPECT_FALSE(avg.Consume(b)); // the 20th ends it
    EXPECT_FALSE(avg.Consume(b));
    auto master = avg.TakeMaster();
    ASSERT_TRUE(master);
    EXPECT_EQ(master->Pixels[0], 100); // 100.5 rounds to even
    EXPECT_EQ(master->FrameNumber, 20);

    // A count of 0 behaves like 1: the first frame ends the run and yields a master.
    TFrameAverager one(0);
    EXPECT_FALSE(one.Consume(a));
    ASSERT_TRUE(one.TakeMaster());

    // A change of width from 3 to 4 ends the averaging with an error text and no master, as does
    // taking the master before any frame came, there without a frame to blame.
    TFrameAverager changing(5);
    EXPECT_TRUE(changing.Consume(a));
    TQVFrame other = Constant(4, 2, 1, 100);
    EXPECT_FALSE(changing.Consume(other));
    EXPECT_EQ(changing.ErrorText(), "frame size changed during creation");
    EXPECT_FALSE(changing.TakeMaster());
    EXPECT_FALSE(TFrameAverager(3).TakeMaster());
}

// For an even count the higher of the two middle samples is taken, without averaging: {4, 1, 3, 2}
// sorts to 1, 2, 3, 4 and gives 3.
TEST(Calibration, FrameMedianIsTheUpperMiddleSample)
{
    struct TMedianCase
    {
        std::vector<uint16_t> Samples;
        int32_t Expected;
    } cases[] = {{{7}, 7}, {{9, 2, 5}, 5}, {{4, 1, 3, 2}, 3}, {{0, 65535}, 65535}, {{6, 6, 1, 6, 1, 1}, 6}};
    for (const auto& c : cases)
    {
        TQVFrame f;
        f.SetSize(int32_t(c.Samples.size()), 1, 1);
        std::copy(c.Samples.begin(), c.Samples.end(), f.Pixels.begin());
        EXPECT_EQ(FrameMedian(f), c.Expected) << c.Samples.size();
    }
}
