// Capture sessions fed frame by frame as the camera worker does, with an injected clock and a
// scratch folder: numbered files, the sidecar, limits, bases, SER parts, drops and errors; and
// the naming functions as tables of cases.

#include "capture/pipeline/uCaptureSession.h"

#include "platform/classlib/DateTime.h"
#include "testing/OrvoTesting.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using namespace capture;
using orvo::testing::ReadTextFile;

// The frame has 8 x 6 = 48 one-channel pixels, stored at two bytes each, so the size checks below
// count 96 bytes per frame. The 0.5 s exposure appears as "500ms" in file names, and the 250 ms in
// DateObs must survive into the sidecar's StartUTC.
TQVFrame MakeFrame(int32_t w = 8, int32_t h = 6)
{
    TQVFrame f;
    f.SetSize(w, h, 1);
    f.MaxValue = 4095;
    f.Exposure = 0.5;
    f.Gain = 100;
    f.Offset = 10;
    f.DateObs = platform::EncodeDateTime(2026, 12, 27, 6, 0, 0, 250);
    return f;
}

// The "cap" folder does not exist yet, so the session has to create it together with the target
// subfolder. The slash in the object name is deliberate: it must become "M 42_A" in paths but stay
// "M 42/A" in the sidecar.
TCaptureSettings Settings(const orvo::testing::TTempDir& dir, TCaptureFormat format = TCaptureFormat::cfFITS)
{
    TCaptureSettings s;
    s.Format = format;
    s.Folder = dir.Path() + "cap";
    s.SubfolderTemplate = "{target}";
    s.NameTemplate = "{target}_{exp}";
    s.Meta.Object = "M 42/A";
    s.CameraText = "Camera=Sim";
    return s;
}

// Polls for at least two seconds before giving up. The condition is evaluated once more at the
// end, so it must be repeatable and free of side effects.
template <typename F> bool WaitFor(F done)
{
    for (int i = 0; i < 1000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

TEST(CaptureNames, SanitizeExpandAndUnique)
{
    // Names that are empty, blank or made only of dots become "_", so a path part can neither
    // vanish nor mean a parent folder. Dots inside a name stay.
    const std::pair<std::string, std::string> sanitize[] = {{"  M 42/A  ", "M 42_A"},
                                                            {"a<b>c:d\"e\\f|g?h*i", "a_b_c_d_e_f_g_h_i"},
                                                            {"tab\there", "tab_here"},
                                                            {"", "_"},
                                                            {"   ", "_"},
                                                            {"..", "_"},
                                                            {".", "_"},
                                                            {"...", "_"},
                                                            {"a..b", "a..b"}};
    for (const auto& [in, out] : sanitize)
        EXPECT_EQ(SanitizeFileName(in), out) << in;

    TCaptureSettings s;
    s.Meta.Object = "M 42/A";
    s.Meta.Instrument = "Cam:1";
    s.Meta.ImageType = "Dark Frame";
    TQVFrame f = MakeFrame();
    // Rounds to -10.0 at one decimal, which the {temp} case expects.
    f.Temperature = -9.96;
    f.BinX = 2;
    const double t = platform::EncodeDateTime(2026, 3, 4, 5, 6, 7, 0);
    // Token names match in any letter case, and an unknown token stays as typed, braces included.
    // A slash in the template remains a separator, while one inside a value is replaced. The
    // filter is left unset here, hence "NoFilter".
    const std::pair<std::string, std::string> tokens[] = {{"{date}", "2026-03-04"},
                                                          {"{TIME}", "05_06_07"},
                                                          {"{yymmdd}", "260304"},
                                                          {"{hhmm}", "0506"},
                                                          {"{target}", "M 42_A"},
                                                          {"{camera}", "Cam_1"},
                                                          {"{filter}", "NoFilter"},
                                                          {"{type}", "Dark"},
                                                          {"{exp}", "500ms"},
                                                          {"{gain}_{offset}", "100_10"},
                                                          {"{bin}", "2"},
                                                          {"{temp}", "-10.0C"},
                                                          {"{nope}/{Target}", "{nope}/M 42_A"}};
    for (const auto& [in, out] : tokens)
        EXPECT_EQ(ExpandNameTemplate(in, s, &f, t), out) << in;
    // A longer exposure is written in seconds instead of milliseconds, and a NaN temperature gives
    // "NA" rather than a number.
    f.Exposure = 2.25;
    f.Temperature = std::nan("");
    EXPECT_EQ(ExpandNameTemplate("{exp} {temp}", s, &f, t), "2.25s NA");
    EXPECT_EQ(ExpandNameTemplate("{exp}", s, nullptr, t), "{exp}"); // frame tokens need a frame

    // A target of ".." cannot climb out of the capture folder.
    s.Folder = "/data/cap";
    s.SubfolderTemplate = "{target}/{filter}";
    s.NameTemplate = "{target}_{exp}";
    s.Meta.Object = "..";
    s.Meta.Filter = "..";
    // Both subfolders collapse to "_". In the file name the first underscore is the cleaned target
    // and the second comes from the template.
    EXPECT_EQ(BuildTargetBase(s, &f, t), "/data/cap/_/_/__2.25s");

    orvo::testing::TTempDir dir;
    const std::string base = dir / "x";
    EXPECT_EQ(MakeUniqueFileName(base, ".fits"), base + ".fits");
    orvo::testing::WriteTextFile(base + ".fits", "");
    orvo::testing::WriteTextFile(base + "_2.fits", "");
    // The plain name and "_2" are taken, so the count goes on to 3. The suffix starts at 2, and
    // there is no "_1".
    EXPECT_EQ(MakeUniqueFileName(base, ".fits"), base + "_3.fits");
}

TEST(CaptureSession, NumberedFitsFilesSidecarAndFrameLimit)
{
    orvo::testing::TTempDir dir;
    TCaptureSettings s = Settings(dir);
    s.Limit = TCaptureLimit::clFrames;
    s.LimitValue = 3;
    s.Meta.Filter = "Ha";
    // Atomic because the callback runs on the session's writer thread, and declared outside the
    // block so that it outlives the session that refers to it.
    std::atomic<int32_t> events{0};
    {
        TCaptureSession session(s, {}, [&](const std::string&, const TQVFrame&, const TFitsMeta&) { ++events; });
        TQVFrame f = MakeFrame();
        EXPECT_TRUE(session.Consume(f));
        EXPECT_TRUE(session.Consume(f));
        EXPECT_FALSE(session.Consume(f)); // the third reaches the limit and is still written
        // A frame after the limit is refused and not counted, so Accepted stays at 3 below.
        EXPECT_FALSE(session.Consume(f));
        // Nobody calls Stop here: reaching the limit must finish the session once the queue is
        // written.
        ASSERT_TRUE(WaitFor([&] { return session.GetStats().Finished; }));
        const TCaptureStats st = session.GetStats();
        EXPECT_EQ(st.Accepted, 3);
        EXPECT_EQ(st.Written, 3);
        // Pixel data only, 3 x 96 = 288 bytes; the FITS headers are not counted.
        EXPECT_EQ(st.BytesWritten, 3 * 8 * 6 * 2);
        EXPECT_EQ(st.Progress, 1.0);
        EXPECT_TRUE(st.ErrorText.empty());
    }
    EXPECT_EQ(events.load(), 3);
    const std::string base = dir / "cap/M 42_A/M 42_A_500ms";
    for (const char* n : {"_00001.fits", "_00002.fits", "_00003.fits"})
        EXPECT_TRUE(std::filesystem::exists(base + n)) << n;
    // The run of spaces matters: FITS right-aligns an integer value to column 30 of its card.
    EXPECT_NE(ReadTextFile(base + "_00003.fits").find("FRAMENO =                    3"), std::string::npos);
    const std::string sidecar = ReadTextFile(base + ".CameraSettings.txt");
    const std::string tail = "StartUTC=2026-12-27T06:00:00.250\nFormat=FITS\nLimit=3 frames\nTarget=M 42/A\n"
                             "Filter=Ha\n\n[Camera]\nCamera=Sim\n\n[Settings]\nExposure=0.5 s\nGain=100\nOffset=10\n"
                             "Binning=1x1\nROI=0,0 8x6\nChannels=1\nMaxADU=4095\nSensorType=" +
                             SensorTypeName(TSensorType::stMono) + "\n";
    EXPECT_EQ(sidecar.substr(0, 14), "[OrvoCapture]\n");
    EXPECT_NE(sidecar.find(" (local)\n"), std::string::npos);
    // The local time near the top can't be predicted, so only the tail is compared exactly.
    // std::min keeps the start position from wrapping below zero, and substr from throwing, when
    // the sidecar is shorter than expected.
    EXPECT_EQ(sidecar.substr(sidecar.size() - std::min(sidecar.size(), tail.size())), tail) << sidecar;

    // A second session with the same names gets its own base.
    {
        TCaptureSession again(s);
        TQVFrame f = MakeFrame();
        again.Consume(f);
        again.Stop();
        // The "_2" belongs to the base and comes before the frame number, so the numbering starts
        // again at 1 under the new base.
        EXPECT_EQ(again.GetStats().LastFile, base + "_2_00001.fits");
    }
}

TEST(CaptureSession, TimeLimitOnTheInjectedClock)
{
    orvo::testing::TTempDir dir;
    TCaptureSettings s = Settings(dir);
    s.Limit = TCaptureLimit::clSeconds;
    s.LimitValue = 10;
    // Starting at 5000 shows that the limit counts from the first frame. If it counted from clock
    // zero, the frame at 14999 would already be refused.
    std::atomic<uint64_t> now{5000};
    TCaptureSession session(s, [&] { return now.load(); });
    TQVFrame f = MakeFrame();
    EXPECT_TRUE(session.Consume(f));
    now = 14999;
    EXPECT_TRUE(session.Consume(f));
    now = 15000; // 10 s after the first frame: not queued
    EXPECT_FALSE(session.Consume(f));
    session.Stop();
    const TCaptureStats st = session.GetStats();
    // Unlike the frame limit, where the frame that reaches it is kept, the frame arriving exactly
    // at the time limit is left out.
    EXPECT_EQ(st.Accepted, 2);
    EXPECT_EQ(st.Written, 2);
}

TEST(CaptureSession, SerContinuesInAPartFileAfterARoiChange)
{
    orvo::testing::TTempDir dir;
    TCaptureSession session(Settings(dir, TCaptureFormat::cfSER));
    TQVFrame big = MakeFrame(8, 6), small = MakeFrame(4, 4);
    session.Consume(big);
    session.Consume(big);
    session.Consume(small);
    session.Stop();
    const std::string base = dir / "cap/M 42_A/M 42_A_500ms";
    // A SER file is a 178-byte header, the frames, then a trailer with an 8-byte time stamp per
    // frame: 178 + 192 + 16 = 386. The exact size shows that the first part was closed with its
    // own trailer.
    EXPECT_EQ(std::filesystem::file_size(base + ".ser"), 178u + 2 * 96 + 2 * 8);
    // The smaller frame takes 4 x 4 x 2 = 32 bytes. SER stores one frame size in its header, so a
    // new size needs a new file.
    EXPECT_EQ(std::filesystem::file_size(base + "_part2.ser"), 178u + 32 + 8);
    EXPECT_EQ(session.GetStats().LastFile, base + "_part2.ser");
    EXPECT_NE(ReadTextFile(base + ".CameraSettings.txt").find("Format=SER\n"), std::string::npos);
}

TEST(CaptureSession, ASlowWriterDropsFramesWhileTheCameraNeverWaits)
{
    orvo::testing::TTempDir dir;
    TCaptureSettings s = Settings(dir);
    s.MaxQueueMB = 1;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // The writer blocks in this callback on its first frame. Once the promise is set the shared
    // future stays ready, so later frames pass straight through.
    TCaptureSession session(s, {}, [&](const std::string&, const TQVFrame&, const TFitsMeta&) { gate.wait(); });
    TQVFrame f = MakeFrame(512, 256); // 256 KiB: four fit into 1 MiB
    const auto start = std::chrono::steady_clock::now();
    // Consume also returns true for a dropped frame: false means that the capture is over, not
    // that this frame was lost.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(session.Consume(f));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The gate opens only after the loop, on the same thread, so a Consume that waited for queue
    // space would hang the test rather than just slow it down.
    release.set_value();
    session.Stop();
    const TCaptureStats st = session.GetStats();
    EXPECT_EQ(st.Accepted + st.Dropped, 20);
    // At most four frames sit in the queue and one is held by the writer, so at least 20 - 5 = 15
    // must be dropped.
    EXPECT_GE(st.Dropped, 15);
    // Stop lets the writer finish the queued frames instead of discarding them.
    EXPECT_EQ(st.Written, st.Accepted);
}

TEST(CaptureSession, AWriteErrorEndsTheCaptureWithItsMessage)
{
    orvo::testing::TTempDir dir;
    // A plain file with the folder's name makes creating the folder fail, without depending on
    // access rights.
    orvo::testing::WriteTextFile(dir / "cap", "a file where the folder should be");
    TCaptureSession session(Settings(dir));
    TQVFrame f = MakeFrame();
    // The first frame is still accepted, because the error only arises later on the writer thread.
    // Once it is recorded, the next Consume returns false.
    EXPECT_TRUE(session.Consume(f));
    ASSERT_TRUE(WaitFor([&] { return !session.GetStats().ErrorText.empty(); }));
    EXPECT_FALSE(session.Consume(f));
    session.Stop();
    const TCaptureStats st = session.GetStats();
    EXPECT_NE(st.ErrorText.find("cap"), std::string::npos) << st.ErrorText;
    EXPECT_EQ(st.Written, 0);
    EXPECT_TRUE(st.Finished);
}

} // namespace
