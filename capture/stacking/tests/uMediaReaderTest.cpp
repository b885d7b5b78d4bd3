// The media reader against other tools: AVI, MJPEG, H.264 (MP4, MKV) and variable-rate files
// made by ffmpeg (make_media_fixtures.py), compared with ffmpeg's own decode of every frame; SER
// files from our writer and from the script's writer; PIL pictures; damaged files.
#include "capture/stacking/uMediaReader.h"

#include "capture/pipeline/uSerWriter.h"
#include "platform/classlib/Exception.h"
#include "platform/media/uMFVideo.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace capture
{
namespace
{

namespace test = orvo::testing;

// Gives the path of a file that the fixture script made; the name may carry a suffix such as
// ".expected".
std::string Fixture(const std::string& name)
{
    // A function-local static is initialised once, so GeneratedDir is called on the first use and
    // the later calls of the process share the same directory.
    static const std::string dir = test::GeneratedDir("capture/stacking/tests/make_media_fixtures.py");
    return dir + "/" + name;
}

// Holds a file's content as unsigned bytes. The conversion from char matters: a byte 0xFF must
// become 255, not -1, before it is compared with a pixel.
std::vector<uint8_t> ReadBytes(const std::string& name)
{
    const std::string s = test::ReadTextFile(name);
    return {s.begin(), s.end()};
}

// Turns an expected failure into a string that a test can compare. Just platform::Exception is
// caught; an exception of an unrelated type passes through and fails the calling test. The text
// returned when nothing is thrown doubles as a marker that DamagedFiles compares against, so the
// two must change together.
std::string ErrorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const platform::Exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

// One line of the script's manifest: a file, what the reader must report for it, and in Tolerance
// the largest difference allowed for a single sample.
struct TManifestEntry
{
    std::string Name;
    int32_t Frames = 0, Width = 0, Height = 0, Tolerance = 0;
};

std::vector<TManifestEntry> Manifest()
{
    std::vector<TManifestEntry> list;
    std::istringstream in(test::ReadTextFile(Fixture("manifest.txt")));
    TManifestEntry e;
    // Fields are separated by white space, so names must not contain any. Reading stops at the end
    // or at the first record that does not parse, and the records after that are not returned.
    while (in >> e.Name >> e.Frames >> e.Width >> e.Height >> e.Tolerance)
        list.push_back(e);
    return list;
}

// The largest difference between a frame and ffmpeg's RGB24 decode of it; a one-plane frame is
// compared with the green channel (equal to the others for grey files).
int MaxDifference(const TQVFrame& f, const uint8_t* rgb)
{
    int worst = 0;
    for (int32_t i = 0; i < f.Width * f.Height; ++i)
        for (int32_t c = 0; c < f.Planes; ++c)
        {
            // Both buffers are interleaved, but rgb has three bytes per pixel whatever the frame
            // has. Pixel 2 of a colour frame is compared with rgb[6], rgb[7] and rgb[8]; pixel 2
            // of a one-plane frame with rgb[7].
            const int expected = rgb[3 * i + (f.Planes == 1 ? 1 : c)];
            worst = std::max(worst, std::abs(int(f.Pixels[size_t(i) * f.Planes + c]) - expected));
        }
    return worst;
}

// The dimensions are compared first, so the pixel comparison runs only when both frames have the
// same sample count. It covers SampleCount() samples and not the whole container. MaxValue, sensor
// type and time stamp are left out; tests that need them check them separately.
bool SamePixels(const TQVFrame& a, const TQVFrame& b)
{
    return a.Width == b.Width && a.Height == b.Height && a.Planes == b.Planes &&
           std::equal(a.Pixels.begin(), a.Pixels.begin() + std::ptrdiff_t(a.SampleCount()), b.Pixels.begin());
}

// Every frame of every ffmpeg-made file equals ffmpeg's own decode: exactly for raw and palette
// files, within the manifest's tolerance after the colour conversion of compressed ones. The
// frame counts are those of ffprobe -count_packets.
TEST(MediaReader, FramesEqualFfmpegDecode)
{
    const auto manifest = Manifest();
    // An empty or cut manifest would let the loop below pass without testing anything. Lower this
    // bound only when fixtures are really removed.
    ASSERT_GE(manifest.size(), 14u);
    for (const auto& m : manifest)
    {
        SCOPED_TRACE(m.Name);
        TMediaReader reader(Fixture(m.Name));
        // These are ASSERTs because the buffer arithmetic below relies on the three numbers. A
        // mismatch ends the whole test, so the files after it in the manifest are not checked in
        // that run.
        ASSERT_EQ(reader.FrameCount(), m.Frames);
        ASSERT_EQ(reader.Width(), m.Width);
        ASSERT_EQ(reader.Height(), m.Height);
        const auto expected = ReadBytes(Fixture(m.Name + ".expected"));
        // The first factor is widened so that the whole product is computed in size_t.
        const size_t frameBytes = size_t(m.Width) * m.Height * 3;
        // Guards the pointer arithmetic below: with this size, the last frame's RGB block ends
        // exactly at the end of the buffer.
        ASSERT_EQ(expected.size(), frameBytes * size_t(m.Frames));
        // One frame object serves all reads of a file, so leftovers of the previous frame would
        // show up as differences.
        TQVFrame frame;
        for (int32_t i = 0; i < m.Frames; ++i)
        {
            reader.ReadFrame(i, frame);
            ASSERT_EQ(frame.FrameNumber, i);
            ASSERT_EQ(frame.MaxValue, 255);
            EXPECT_LE(MaxDifference(frame, expected.data() + frameBytes * size_t(i)), m.Tolerance) << "frame " << i;
        }
    }
}

// Reading backward, with jumps beyond 50 frames and with short hops forward gives the pixels of
// a sequential pass; only backward and long jumps seek.
TEST(MediaReader, AnyOrderEqualsSequentialPass)
{
    for (const char* name : {"h264.mp4", "h264.mkv", "mjpeg.avi", "vfr.mkv"})
    {
        SCOPED_TRACE(name);
        TMediaReader reader(Fixture(name));
        const int32_t n = reader.FrameCount();
        std::vector<TQVFrame> sequential(static_cast<size_t>(n));
        // The reference pass asks for the frames in ascending order, without a backward step or a
        // jump.
        for (int32_t i = 0; i < n; ++i)
            reader.ReadFrame(i, sequential[size_t(i)]);
        std::vector<int32_t> order;
        // Backward in steps of seven: for a file of 90 frames this asks for 89, 82, 75 and so on
        // down to 5.
        for (int32_t i = n - 1; i >= 0; i -= 7)
            order.push_back(i);
        // Switches between the two ends and the middle. With 90 frames the order is 0, 89, 1, 45,
        // 2, 87, 3: the hop from 1 to 45 stays within fifty frames, while those from 0 to 89 and
        // from 2 to 87 go beyond it.
        for (int32_t i : {0, n - 1, 1, n / 2, 2, n - 3, 3})
            order.push_back(i);
        TQVFrame frame;
        for (int32_t i : order)
        {
            reader.ReadFrame(i, frame);
            EXPECT_TRUE(SamePixels(frame, sequential[size_t(i)])) << "frame " << i;
        }
    }
}

TEST(MediaReader, SeeksOnlyBackwardOrBeyondFiftyFrames)
{
    platform::TMFVideo video(Fixture("h264.mp4"), 0);
    std::vector<uint8_t> buffer;
    struct Step
    {
        int32_t Index;
        int32_t Seeks; // seeks made so far
    };
    // The counts are cumulative. The step from 10 to 60 is exactly fifty frames and must not seek,
    // which pins the limit; going back from 60 to 3 makes the first seek, and the 66 frames from 4
    // to 70 make the second. The steps after that are short and leave the count at 2.
    const Step steps[] = {{0, 0}, {1, 0}, {5, 0}, {10, 0}, {60, 0}, {3, 1}, {4, 1}, {70, 2}, {71, 2}, {89, 2}};
    for (const auto& s : steps)
    {
        video.ReadFrame(s.Index, buffer);
        EXPECT_EQ(video.SeekCount(), s.Seeks) << "after frame " << s.Index;
    }
    // TMFVideo hands out four bytes per pixel, here for a picture of 96 × 64, unlike the one or
    // three planes of a TQVFrame.
    EXPECT_EQ(buffer.size(), size_t(96 * 64 * 4));
}

// A frame-count hint beyond the real end gives the last decoded frame for the missing ones.
TEST(MediaReader, HintBeyondTheEndGivesTheLastFrame)
{
    platform::TMFVideo video(Fixture("mjpeg.avi"), 15);
    ASSERT_EQ(video.FrameCount(), 15);
    std::vector<uint8_t> last, beyond;
    // Frame 11 is the last one that can be decoded, so it is the reference for the indices 12 to
    // 14 that exist only through the hint.
    video.ReadFrame(11, last);
    // 13 comes after 14 on purpose: a step backward among the missing frames must give the same
    // picture as a step forward.
    for (int32_t i : {12, 14, 13})
    {
        video.ReadFrame(i, beyond);
        EXPECT_EQ(beyond, last) << i;
    }
    // The hinted count, not the real one, is the limit of valid indices: 14 is served and 15 is
    // refused.
    EXPECT_EQ(ErrorOf([&] { video.ReadFrame(15, beyond); }), "frame 15 out of range (15)");
}

TEST(MediaReader, FrameDurations)
{
    struct Case
    {
        int32_t Num, Den;
        int64_t Ticks;
    };
    // Durations are in units of 100 ns, rounded to the nearest: 1001 × 10,000,000 / 30000 =
    // 333666.67 becomes 333667. A rate with a zero numerator or denominator gives 400000, the
    // duration at 25 frames per second, so there is no division by zero.
    const Case cases[] = {{30000, 1001, 333667}, {25, 1, 400000}, {0, 1, 400000}, {24, 0, 400000}, {60, 1, 166667}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::FrameDurationOfRate(c.Num, c.Den), c.Ticks) << c.Num << "/" << c.Den;
    platform::TMFVideo grey(Fixture("grey.mp4"), 0);
    EXPECT_EQ(grey.FrameDuration(), 333667);
    // The variable-rate file: presentation times ascending, 40 ms apart and then 120 ms apart.
    platform::TMFVideo vfr(Fixture("vfr.mkv"), 0);
    const auto& t = vfr.Times();
    ASSERT_EQ(t.size(), 20u);
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    // 400000 ticks are 40 ms, and the allowance of 10000 ticks is 1 ms. The two pairs of frames
    // lie on either side of the change of rate.
    EXPECT_NEAR(double(t[5] - t[4]), 400000, 10000);
    EXPECT_NEAR(double(t[15] - t[14]), 1200000, 10000);
}

// Kinds, descriptions, planes (grey detection) and white levels.
TEST(MediaReader, KindDescriptionPlanesAndMaxValue)
{
    struct Case
    {
        const char* Name;
        TMediaKind Kind;
        const char* Description;
        int32_t Planes;
        int32_t MaxValue;
    };
    // Grey detection goes by content: the two 8-bit palette files differ in plane count, and a
    // 24-bit AVI can yield one plane. The white level does not follow from the depth alone either:
    // two SER files share the description "SER 12 bit mono", yet one has 4095 and the other 65535.
    const Case cases[] = {
        {"raw_bgr24_td.avi", TMediaKind::mkAvi, "AVI 24 bit", 3, 255},
        {"raw_bgra_bu.avi", TMediaKind::mkAvi, "AVI 32 bit", 3, 255},
        {"y800.avi", TMediaKind::mkAvi, "AVI 8 bit mono (Y800)", 1, 255},
        {"pal8_colour.avi", TMediaKind::mkAvi, "AVI 8 bit", 3, 255},
        {"pal8_grey.avi", TMediaKind::mkAvi, "AVI 8 bit (grey)", 1, 255},
        {"grey_bgr24.avi", TMediaKind::mkAvi, "AVI 24 bit (grey)", 1, 255},
        {"mjpeg.avi", TMediaKind::mkAvi, "AVI MJPEG (FFmpeg)", 3, 255},
        {"h264.mp4", TMediaKind::mkVideo, "MP4 H264 (FFmpeg)", 3, 255},
        {"h264.mkv", TMediaKind::mkVideo, "MKV H264 (FFmpeg)", 3, 255},
        {"grey.mp4", TMediaKind::mkVideo, "MP4 H264 (FFmpeg) grey", 1, 255},
        {"mono8.ser", TMediaKind::mkSer, "SER 8 bit mono", 1, 255},
        {"mono12.ser", TMediaKind::mkSer, "SER 12 bit mono", 1, 4095},
        {"mono12_over.ser", TMediaKind::mkSer, "SER 12 bit mono", 1, 65535},
        {"mono16.ser", TMediaKind::mkSer, "SER 16 bit mono", 1, 65535},
        {"bayer9.ser", TMediaKind::mkSer, "SER 8 bit Bayer GRBG", 1, 255},
        {"bgr16.ser", TMediaKind::mkSer, "SER 16 bit BGR", 3, 65535},
        {"photo.JPEG", TMediaKind::mkImage, "JPG 8 bit RGB", 3, 255},
        {"grey.jpg", TMediaKind::mkImage, "JPG 8 bit", 1, 255},
        {"grey16.png", TMediaKind::mkImage, "PNG 16 bit", 1, 65535},
        {"grey8.png", TMediaKind::mkImage, "PNG 8 bit", 1, 255},
        {"rgb8.tif", TMediaKind::mkImage, "TIF 8 bit RGB", 3, 255},
        {"grey16.tif", TMediaKind::mkImage, "TIF 16 bit", 1, 65535},
        {"rgb8.bmp", TMediaKind::mkImage, "BMP 8 bit RGB", 3, 255},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TMediaReader reader(Fixture(c.Name));
        EXPECT_EQ(reader.Kind(), c.Kind);
        EXPECT_EQ(reader.Description(), c.Description);
        // Asked before any ReadFrame call, so the plane count must be settled by the constructor.
        EXPECT_EQ(reader.Planes(), c.Planes);
        TQVFrame frame;
        // The last frame must agree with what the reader announced at opening; for a single
        // picture this is frame 0.
        reader.ReadFrame(reader.FrameCount() - 1, frame);
        EXPECT_EQ(frame.Planes, c.Planes);
        EXPECT_EQ(frame.MaxValue, c.MaxValue);
    }
}

TEST(MediaReader, KindOfExtension)
{
    struct Case
    {
        const char* Name;
        TMediaKind Kind;
    };
    // Only the name is judged, as these files are not created. The mixed letter case shows that
    // case is ignored, and raw camera files and XISF share the kind of FITS.
    const Case cases[] = {
        {"a.fits", TMediaKind::mkFits},        {"a.FTS", TMediaKind::mkFits},  {"a.fit", TMediaKind::mkFits},
        {"a.xisf", TMediaKind::mkFits},        {"a.cr2", TMediaKind::mkFits},  {"photo.JPEG", TMediaKind::mkImage},
        {"a.tiff", TMediaKind::mkImage},       {"a.Bmp", TMediaKind::mkImage}, {"a.ser", TMediaKind::mkSer},
        {"B.AVI", TMediaKind::mkAvi},          {"a.m4v", TMediaKind::mkVideo}, {"a.mov", TMediaKind::mkVideo},
        {"a.wmv", TMediaKind::mkVideo},        {"a.mkv", TMediaKind::mkVideo}, {"notes.txt", TMediaKind::mkUnknown},
        {"noextension", TMediaKind::mkUnknown}};
    for (const auto& c : cases)
        EXPECT_EQ(MediaKindOf(c.Name), c.Kind) << c.Name;
    // The filter consists of pairs of description and pattern list, separated by "|". The
    // comparison is exact, so a new extension or a changed order needs an edit here as well.
    EXPECT_EQ(MediaFileFilter(), "Images and video (FITS, PNG, JPG, BMP, TIFF, SER, AVI, MP4, MOV, MKV, WMV)|"
                                 "*.xisf;*.cr2;*.cr3;*.crw;*.nef;*.nrw;*.arw;*.dng;*.orf;*.rw2;*.raf;*.pef;*.srw;"
                                 "*.fits;*.fit;*.fts;*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff;*.ser;*.avi;*.mp4;*.m4v;"
                                 "*.mov;*.mkv;*.wmv|All files|*.*");
    EXPECT_EQ(ErrorOf([] { TMediaReader r("notes.txt"); }), "unknown file type");
}

// The sample every SER fixture of the script holds.
int32_t SerValue(int32_t x, int32_t y, int32_t f, int32_t c, int32_t depth)
{
    // The factors differ for x, y, frame and plane, so that swapped axes, frames or colours give
    // wrong values. The remainder keeps the result within the depth: for x = 1, y = 2, f = 1, c =
    // 0 it is 7 + 26 + 31 = 64 at 8 bits and 977 + 262 + 4099 = 5338 at 16 bits.
    return depth <= 8 ? (x * 7 + y * 13 + f * 31 + c * 5) % (1 << depth)
                      : (x * 977 + y * 131 + f * 4099 + c * 17) % (1 << depth);
}

TEST(MediaReader, SerFilesOfThePythonWriter)
{
    struct Case
    {
        const char* Name;
        int32_t Frames, Depth, Planes;
        bool Swapped; // BGR on file, RGB in the frame
        TSensorType Sensor;
        int32_t BayerX, BayerY;
        bool Times;
    };
    // The four Bayer files all report stRGGB; the pattern is expressed by the offsets alone, so
    // bayer9.ser, described elsewhere as GRBG, is RGGB shifted by one column.
    const Case cases[] = {
        {"mono8.ser", 4, 8, 1, false, TSensorType::stMono, 0, 0, true},
        {"mono16.ser", 3, 16, 1, false, TSensorType::stMono, 0, 0, true},
        {"bayer8.ser", 2, 8, 1, false, TSensorType::stRGGB, 0, 0, false},
        {"bayer9.ser", 2, 8, 1, false, TSensorType::stRGGB, 1, 0, false},
        {"bayer10.ser", 2, 8, 1, false, TSensorType::stRGGB, 0, 1, false},
        {"bayer11.ser", 2, 8, 1, false, TSensorType::stRGGB, 1, 1, false},
        {"rgb8.ser", 2, 8, 3, false, TSensorType::stColor, 0, 0, true},
        {"bgr16.ser", 2, 16, 3, true, TSensorType::stColor, 0, 0, true},
        {"cut.ser", 10, 8, 1, false, TSensorType::stMono, 0, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TMediaReader reader(Fixture(c.Name));
        ASSERT_EQ(reader.FrameCount(), c.Frames);
        // A file without time stamps must give an empty list, not a list of zeros.
        EXPECT_EQ(reader.SerTimes().size(), c.Times ? size_t(c.Frames) : 0u);
        TQVFrame frame;
        for (int32_t f = 0; f < c.Frames; ++f)
        {
            reader.ReadFrame(f, frame);
            // Fatal because the index below is computed with the expected plane count.
            ASSERT_EQ(frame.Planes, c.Planes);
            EXPECT_EQ(frame.SensorType, c.Sensor);
            EXPECT_EQ(frame.BayerOffsetX, c.BayerX);
            EXPECT_EQ(frame.BayerOffsetY, c.BayerY);
            // Wrong samples are counted and reported once per frame, which keeps a broken reader
            // from printing a message for every sample.
            int bad = 0;
            for (int32_t y = 0; y < frame.Height; ++y)
                for (int32_t x = 0; x < frame.Width; ++x)
                    for (int32_t p = 0; p < c.Planes; ++p)
                    {
                        // Plane 0 of the frame is then the third sample on file and plane 2 the
                        // first; the middle one stays in place.
                        const int32_t onFile = c.Swapped ? 2 - p : p;
                        bad += frame.Pixels[(size_t(y) * frame.Width + x) * c.Planes + p] !=
                               SerValue(x, y, f, onFile, c.Depth);
                    }
            EXPECT_EQ(bad, 0) << "frame " << f;
            // The trailer's stamps: 2025-01-02 03:04:05 UTC plus one second per frame.
            const double expected = c.Times ? 45659.0 + (3 * 3600 + 4 * 60 + 5 + f) / 86400.0 : 0;
            EXPECT_NEAR(frame.DateObs, expected, 1e-9);
        }
    }
}

TEST(MediaReader, SerFilesOfOurWriter)
{
    test::TTempDir dir;
    struct Case
    {
        int32_t Planes, MaxValue;
        TSensorType Sensor;
        int32_t BayerX, BayerY;
    };
    // Covers one and three planes, and white levels that fill 8 bits, 12 bits and 16 bits.
    const Case cases[] = {{1, 65535, TSensorType::stMono, 0, 0},
                          {1, 255, TSensorType::stRGGB, 1, 1},
                          {3, 255, TSensorType::stColor, 0, 0},
                          {3, 4095, TSensorType::stColor, 0, 0}};
    int n = 0;
    for (const auto& c : cases)
    {
        const std::string name = dir / ("w" + std::to_string(n++) + ".ser");
        std::vector<TQVFrame> frames(3);
        {
            for (int32_t f = 0; f < 3; ++f)
            {
                TQVFrame& fr = frames[size_t(f)];
                fr.SetSize(9, 5, c.Planes);
                fr.MaxValue = c.MaxValue;
                fr.SensorType = c.Sensor;
                fr.BayerOffsetX = c.BayerX;
                fr.BayerOffsetY = c.BayerY;
                // Stamps one second apart; the check below allows 1e-8 days, a little under a
                // millisecond.
                fr.DateObs = 45000.5 + f / 86400.0;
                // The remainder is taken with MaxValue + 1, so the white level itself can occur.
                // Sample 10 of frame 1 is 370 + 101 = 471, stored as 215 when MaxValue is 255. In
                // the 65535 case no sample exceeds 1830, so the level read back cannot be derived
                // from the brightest pixel.
                for (size_t i = 0; i < fr.SampleCount(); ++i)
                    fr.Pixels[i] = uint16_t((i * 37 + size_t(f) * 101) % size_t(c.MaxValue + 1));
            }
            TSerWriter writer(name, frames[0], "obs", "cam", "scope");
            for (const auto& fr : frames)
                writer.AddFrame(fr);
            // The file is closed, and the writer leaves its scope, before the reader opens the
            // same name.
            writer.Close();
        }
        SCOPED_TRACE(name);
        TMediaReader reader(name);
        ASSERT_EQ(reader.FrameCount(), 3);
        TQVFrame back;
        for (int32_t f = 0; f < 3; ++f)
        {
            reader.ReadFrame(f, back);
            EXPECT_TRUE(SamePixels(back, frames[size_t(f)]));
            EXPECT_EQ(back.MaxValue, c.MaxValue);
            EXPECT_EQ(back.SensorType, c.Sensor);
            EXPECT_EQ(back.BayerPhaseX(), c.BayerX);
            EXPECT_EQ(back.BayerPhaseY(), c.BayerY);
            EXPECT_NEAR(back.DateObs, frames[size_t(f)].DateObs, 1e-8);
        }
    }
}

// Builds a SER header for the damaged-file cases. Nothing is validated, because the callers need
// impossible sizes, depths and counts.
std::string SerHeader(int32_t color, int32_t w, int32_t h, int32_t depth, int32_t count)
{
    // 178 bytes is the full header; fields that are not set below, such as bytes 22 to 25, stay
    // zero.
    std::string s(178, '\0');
    // The offsets 18, 26, 30, 34 and 38 are not multiples of four, so the value is copied bytewise
    // instead of through an int32_t pointer. The bytes are in the order of the machine running the
    // test.
    auto put = [&](size_t at, int32_t v) { std::memcpy(s.data() + at, &v, 4); };
    // The signature has exactly 14 characters, so the replacement keeps the string's length and
    // the offsets below stay valid.
    s.replace(0, 14, "LUCAM-RECORDER");
    put(18, color);
    put(26, w);
    put(30, h);
    put(34, depth);
    put(38, count);
    return s;
}

TEST(MediaReader, SerHeadersThatCannotBeRead)
{
    test::TTempDir dir;
    struct Case
    {
        std::string Bytes;
        const char* Error;
    };
    // The first case is one byte short of a header. In the case with count -3, the 40 bytes after
    // the header would hold two whole 4 × 5 frames, so a negative count is not repaired from the
    // file size.
    const Case cases[] = {
        {std::string(177, 'x'), "SER: file is shorter than the header"},
        {SerHeader(0, 0, 5, 8, 1), "SER: invalid header (0 × 5, 8 bit)"},
        {SerHeader(0, 4, 5, 17, 1), "SER: invalid header (4 × 5, 17 bit)"},
        {SerHeader(0, 4, -1, 8, 1), "SER: invalid header (4 × -1, 8 bit)"},
        {SerHeader(100, 20000, 10000, 8, 1), "SER: invalid header (20000 × 10000, 8 bit)"},
        {SerHeader(7, 4, 5, 8, 1), "SER: color format 7 is not supported"},
        {SerHeader(0, 4, 5, 8, 0), "SER: no frame"},
        {SerHeader(0, 4, 5, 8, -3) + std::string(40, 'a'), "SER: no frame"},
        // frame bytes x count overflows 32 bits: the real count comes from the file size.
        {SerHeader(0, 4096, 4096, 16, 0x7FFFFFFF), "SER: no frame"},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        const std::string name = dir / ("bad" + std::to_string(n++) + ".ser");
        test::WriteTextFile(name, c.Bytes);
        EXPECT_EQ(ErrorOf([&] { TMediaReader r(name); }), c.Error) << name;
    }
    EXPECT_EQ(ErrorOf([] { TMediaReader r(Fixture("header_only.ser")); }), "SER: no frame");
    // The count of a huge header is cut to the whole frames on file, 64-bit arithmetic included.
    const std::string big = dir / "big.ser";
    // One frame is 4096 × 4096 × 2 = 33,554,432 bytes. The data is five bytes longer, which makes
    // neither a second frame nor a time stamp, hence one frame and no times.
    test::WriteTextFile(big, SerHeader(0, 4096, 4096, 16, 0x7FFFFFFF) + std::string(2 * 4096 * 4096 + 5, '\1'));
    TMediaReader reader(big);
    EXPECT_EQ(reader.FrameCount(), 1);
    EXPECT_TRUE(reader.SerTimes().empty());
}

TEST(MediaReader, PicturesAsPilDecodesThem)
{
    for (const char* name :
         {"grey8.png", "grey16.png", "rgb8.png", "rgb8.bmp", "rgb8.tif", "grey16.tif", "photo.JPEG", "grey.jpg"})
    {
        SCOPED_TRACE(name);
        TMediaReader reader(Fixture(name));
        ASSERT_EQ(reader.FrameCount(), 1);
        TQVFrame frame;
        reader.ReadFrame(0, frame);
        const std::string expected = test::ReadTextFile(Fixture(std::string(name) + ".expected"));
        // The odd width makes row padding visible: 23 RGB pixels take 69 bytes, and a BMP row is
        // padded to 72.
        ASSERT_EQ(frame.Width, 23);
        ASSERT_EQ(frame.Height, 19);
        // The expected files hold two bytes per sample even for 8-bit pictures, matching the
        // frame's 16-bit samples. The check also bounds the memcmp below.
        ASSERT_EQ(expected.size(), frame.SampleCount() * 2);
        EXPECT_EQ(std::memcmp(expected.data(), frame.Pixels.data(), expected.size()), 0);
        EXPECT_EQ(frame.SensorType, frame.Planes == 1 ? TSensorType::stMono : TSensorType::stColor);
    }
    TQVFrame frame;
    // The extension decides before any reading: x.gif is not created by this test, and the message
    // still names the format.
    EXPECT_EQ(ErrorOf([&] { LoadPicture("x.gif", frame); }), "unknown image format .gif");
    test::TTempDir dir;
    // A valid PNG signature followed by rubbish gets past a check of the first bytes, so the
    // failure has to come from decoding.
    test::WriteTextFile(dir / "broken.png", "\x89PNG\r\n\x1a\n broken");
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(ErrorOf([&] { LoadPicture(dir / "broken.png", frame); }).rfind("image cannot be read: ", 0), 0u);
}

// Damaged AVI and video files: the unit's texts, or frames read as far as the file holds them;
// never a crash.
TEST(MediaReader, DamagedFiles)
{
    struct Case
    {
        const char* Name;
        const char* Error; // nullptr: the file opens
    };
    // In the cases with a text, the constructor itself must throw. For odd_sizes.avi this means
    // that the length of frame 0 is already checked at opening, not at the first ReadFrame.
    const Case cases[] = {
        {"short.avi", "AVI: file is too short"},
        {"notriff.avi", "AVI: not a RIFF AVI file"},
        {"nested.avi", "AVI: video stream description is missing"},
        {"short_strf.avi", "AVI: video stream description is missing"},
        {"huge_lists.avi", nullptr},
        {"palette_count.avi", nullptr},
        {"odd_sizes.avi", "AVI: frame 0 is shorter (3 B, expected 1700 B)"},
        {"damaged.mp4", nullptr},
        {"cut.mkv", nullptr},
        {"garbage.mp4", "FFmpeg cannot open the file (error BEBBB1B7)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        if (c.Error != nullptr)
        {
            EXPECT_EQ(ErrorOf([&] { TMediaReader r(Fixture(c.Name)); }), c.Error);
            continue;
        }
        TMediaReader reader(Fixture(c.Name));
        EXPECT_GE(reader.FrameCount(), 1);
        TQVFrame frame;
        int read = 0;
        for (int32_t i = 0; i < reader.FrameCount(); ++i)
        {
            // Each read is wrapped on its own, so a frame that cannot be read does not end the
            // pass and the frames after it are still tried.
            const std::string error = ErrorOf([&] { reader.ReadFrame(i, frame); });
            read += error == "(no error)";
            if (error != "(no error)")
            {
                // A frame may fail, but only with a message that begins this way; other texts
                // count as a failure of the test.
                EXPECT_EQ(error.rfind("Video: frame ", 0), 0u) << error;
            }
        }
        EXPECT_GE(read, 1);
    }
    TMediaReader reader(Fixture("huge_lists.avi"));
    EXPECT_EQ(reader.FrameCount(), 6);
    TQVFrame frame;
    // Index 6 is the first one past the end, and -1 lies below the range. Both must be refused by
    // the reader with the count in the message.
    EXPECT_EQ(ErrorOf([&] { reader.ReadFrame(6, frame); }), "frame 6 out of range (6)");
    EXPECT_EQ(ErrorOf([&] { reader.ReadFrame(-1, frame); }), "frame -1 out of range (6)");
}

// A folder's media files in the list's order (letter case ignored), then its subfolders; links
// to folders are not followed, so a link to an ancestor ends nothing.
TEST(MediaReader, CollectMediaFilesOrder)
{
    test::TTempDir dir;
    namespace fs = std::filesystem;
    for (const char* name :
         {"c.fits", "B.avi", "a.ser", "notes.txt", "sub/e.mp4", "sub/d.png", "Zed/f.jpg", "sub/deeper/g.tif"})
    {
        fs::create_directories(fs::path(dir / name).parent_path());
        test::WriteTextFile(dir / name, "x");
    }
    // This link leads back to the top folder. Following it would visit the same files again, level
    // after level, and add them under sub/loop.
    fs::create_directory_symlink(dir.Folder(), dir / "sub/loop");
    // A link to a file, unlike one to a folder, is listed, and under its own name rather than that
    // of its target.
    fs::create_symlink(dir / "a.ser", dir / "sub/link.ser");
    std::vector<std::string> list;
    CollectMediaFiles(dir.Path(), list);
    const std::string p = dir.Path();
    // A plain byte order would put B.avi before a.ser and Zed before sub. The files of sub come
    // before those of sub/deeper, and notes.txt is absent because its extension is not a media
    // type. The paths are joined without a slash, so Path() has to end with one.
    const std::vector<std::string> expected = {
        p + "a.ser",     p + "B.avi",        p + "c.fits",           p + "sub/d.png",
        p + "sub/e.mp4", p + "sub/link.ser", p + "sub/deeper/g.tif", p + "Zed/f.jpg"};
    EXPECT_EQ(list, expected);
}

} // namespace
} // namespace capture
