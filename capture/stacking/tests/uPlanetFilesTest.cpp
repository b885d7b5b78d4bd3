// Planetary stacks of media files: SER files of the capture writer (16 and 8 bit), a FITS frame,
// an unreadable file and a calibration frame in one list; the log lines, the keep count and its
// rounding, the conversion of the lower bit depth, and a stop in each pass. Videos made by ffmpeg
// from the same frames (a lossless FFV1 AVI, an H.264 MP4, a PNG picture) mixed with SER and FITS:
// the lossless video stacks exactly like the SER file, and the mixed stack against the truth.

#include "capture/stacking/uPlanetFiles.h"

#include "PlanetFixture.h"
#include "capture/pipeline/uFitsWriter.h"
#include "capture/pipeline/uSerWriter.h"
#include "platform/classlib/Format.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace
{
using namespace capture;
using namespace capture::testing;
using orvo::testing::TTempDir;

std::string Joined(const TFilesLog& log)
{
    std::string all;
    for (const auto& l : log)
        all += l + "\n";
    return all;
}

void WriteSer(const std::string& path, const TPlanetSequence& seq, int32_t first, int32_t count)
{
    const TQVFrame f0 = seq.Frame(first);
    TSerWriter w(path, f0, "", "", "");
    for (int32_t i = 0; i < count; ++i)
        w.AddFrame(seq.Frame(first + i));
    w.Close();
}

struct TFiles
{
    TTempDir Dir;
    TColorFileInfos Infos;
};

// a.ser: 20 frames, 16 bit; b.ser: 8 sharp 8-bit frames; c.fits: one frame; bad.fits: not FITS;
// dark.fits: listed as a calibration frame.
TFiles& Fixture()
{
    // Made once for the program; the scratch folder goes at exit.
    static const std::unique_ptr<TFiles> files = []
    {
        auto made = std::make_unique<TFiles>();
        TFiles& f = *made;
        TPlanetParams spec;
        spec.Width = 160;
        spec.Height = 128;
        spec.DiscX = 80;
        spec.DiscY = 64;
        spec.Radius = 35;
        spec.Noise = 300;
        const TPlanetSequence seq(spec);
        WriteSer(f.Dir.File("a.ser"), seq, 0, 20);
        TPlanetParams eight = spec;
        eight.MaxValue = 255;
        eight.Level = 200;
        eight.Sky = 8;
        eight.Noise = 1;
        eight.BlurMin = eight.BlurMax = 0.4;
        WriteSer(f.Dir.File("b.ser"), TPlanetSequence(eight), 0, 8);
        SaveFits(f.Dir.File("c.fits"), seq.Frame(30), {});
        orvo::testing::WriteTextFile(f.Dir.File("bad.fits"), "this is not a FITS file");
        for (const char* name : {"a.ser", "b.ser", "c.fits"})
        {
            TColorFileInfo info;
            InspectMediaFile(info, f.Dir.File(name));
            f.Infos.push_back(info);
        }
        TColorFileInfo bad;
        bad.FileName = f.Dir.File("bad.fits");
        bad.FrameCount = 1;
        bad.Usable = true;
        f.Infos.push_back(bad);
        TColorFileInfo dark;
        dark.FileName = f.Dir.File("dark.fits");
        dark.Note = "calibration frame (Dark)";
        f.Infos.push_back(dark);
        return made;
    }();
    return *files;
}

TEST(PlanetFiles, InspectAndStackAMixedList)
{
    auto& f = Fixture();
    ASSERT_EQ(f.Infos[0].FrameCount, 20);
    EXPECT_EQ(f.Infos[0].Width, 160);
    EXPECT_EQ(f.Infos[0].Height, 128);
    EXPECT_TRUE(f.Infos[0].Usable);
    EXPECT_EQ(f.Infos[1].FrameCount, 8);
    EXPECT_EQ(f.Infos[2].FrameCount, 1);
    EXPECT_FALSE(f.Infos[0].Description.empty());
    // FITS header: exposure, and a calibration frame's type as its note.
    EXPECT_EQ(f.Infos[2].Exposure, 0.01);
    EXPECT_TRUE(f.Infos[2].Note.empty());
    TPlanetParams spec;
    TFitsMeta meta;
    meta.ImageType = "Dark Frame";
    SaveFits(f.Dir.File("real-dark.fits"), MakePlanetFrame(spec, 0), meta);
    TColorFileInfo dark;
    InspectMediaFile(dark, f.Dir.File("real-dark.fits"));
    EXPECT_EQ(dark.Note, "calibration frame (Dark Frame)");
    EXPECT_FALSE(dark.Usable);
    EXPECT_TRUE(std::isnan(dark.Fwhm));

    TPlanetSettings s;
    s.BestPercent = 25;
    TFilesLog log;
    TQVFrame result;
    std::vector<int32_t> dones;
    const bool ok = PlanetStackFromFiles(
        f.Infos, s, result, log,
        [&](int32_t done, int32_t total, const std::string&)
        {
            EXPECT_EQ(total, 60);
            dones.push_back(done);
            return true;
        },
        nullptr);
    ASSERT_TRUE(ok);
    EXPECT_GT(result.Width, 64);
    std::string all;
    for (const auto& l : log)
        all += l + "\n";
    ASSERT_GE(log.size(), 7u) << all;
    EXPECT_EQ(log[0], "dark.fits: calibration frame (Dark), skipped") << all;
    EXPECT_EQ(log[1].rfind("bad.fits, frame 1: ", 0), 0u) << all;
    // 29 frames with a disc; 25 % of 29 = 7.25 keeps 7.
    EXPECT_EQ(log[2], "Measured 29 frames from 5 files; into the stack the best 25 % = 7 frames.") << all;
    EXPECT_EQ(log[3].rfind("Quality: best ", 0), 0u) << all;
    EXPECT_EQ(log[4].rfind("Reference: b.ser, frame ", 0), 0u) << all; // the sharp 8-bit frames win
    EXPECT_NE(all.find("7 frames with a lower bit depth converted to a common range (max. 65535).\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("In stack: 7 frames, rejected 0 (no disc, different number of channels, not aligned)\n"),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("Multi-point"), std::string::npos) << all;
    ASSERT_FALSE(dones.empty());
    EXPECT_EQ(dones.back(), 60);
    EXPECT_TRUE(std::is_sorted(dones.begin(), dones.end()));

    // A file the user unchecked stays out: its 20 frames are neither counted nor measured.
    TColorFileInfos unchecked = f.Infos;
    unchecked[0].Usable = false;
    log.clear();
    int32_t total = 0;
    ASSERT_TRUE(PlanetStackFromFiles(
        unchecked, s, result, log,
        [&](int32_t, int32_t t, const std::string&)
        {
            total = t;
            return true;
        },
        nullptr));
    EXPECT_EQ(total, 20); // two passes over 8 + 1 + 1 frames
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[2], "Measured 9 frames from 5 files; into the stack the best 25 % = 2 frames.");
}

TEST(PlanetFiles, StopsInEachPassAndEmptyLists)
{
    auto& f = Fixture();
    TPlanetSettings s;
    s.BestPercent = 50;
    s.PointSize = 24;
    s.PointBestPercent = 50;
    struct TCase
    {
        int32_t StopAt; // the call of Progress that answers false
        bool Ok;
        const char* Line;
    } cases[] = {
        {5, false, "Interrupted while measuring quality (4 of 30 frames) – nothing is stacked."},
        {30 + 3, true, nullptr}, // during the point measurement: the reference is stacked
        {30 + 14 + 3, true, nullptr},
    };
    for (const auto& c : cases)
    {
        TFilesLog log;
        TQVFrame result;
        int32_t calls = 0;
        const bool ok = PlanetStackFromFiles(
            f.Infos, s, result, log, [&](int32_t, int32_t, const std::string&) { return ++calls < c.StopAt; }, nullptr);
        std::string all;
        for (const auto& l : log)
            all += l + "\n";
        EXPECT_EQ(ok, c.Ok) << c.StopAt << "\n" << all;
        if (c.Line)
            EXPECT_EQ(log.back(), c.Line) << all;
        else
            EXPECT_EQ(log.back().rfind("Interrupted after ", 0), 0u) << all;
    }
    TFilesLog log;
    TQVFrame result;
    EXPECT_FALSE(PlanetStackFromFiles({}, s, result, log, nullptr, nullptr));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Planetary stack: no file to stack.");
    log.clear();
    EXPECT_FALSE(PlanetStackFromFiles({f.Infos[4]}, s, result, log, nullptr, nullptr));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "Planetary stack: no file to stack.");
    log.clear();
    EXPECT_FALSE(PlanetStackFromFiles({f.Infos[3]}, s, result, log, nullptr, nullptr));
    EXPECT_EQ(log.back(), "Planetary stack: no disc was found in any of the 1 frames.");
}

// ffmpeg with a deadline; the output when it failed (or could not start), empty when it worked.
std::string Ffmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y", "-nostdin"});
    const auto r = orvo::testing::RunTool(args, {}, 20000);
    if (r.ExitCode == 0 && !r.TimedOut)
        return {};
    return r.Output.empty() ? "ffmpeg did not run" : r.Output;
}

struct TVideos
{
    TTempDir Dir;
    TPlanetParams Spec;
    std::unique_ptr<TPlanetSequence> Seq;
    std::string Skip; // why the videos are missing
    static constexpr int32_t kFrames = 24;
    TColorFileInfo Info(const std::string& name) const
    {
        TColorFileInfo info;
        InspectMediaFile(info, Dir.File(name));
        return info;
    }
};

// 24 frames of 8 bits as a SER file of the capture writer and, through ffmpeg from their raw bytes,
// a lossless FFV1 AVI, an H.264 MP4 and frame 5 as a PNG picture; frame 30 as a FITS file.
const TVideos& Videos()
{
    static const std::unique_ptr<TVideos> videos = []
    {
        auto made = std::make_unique<TVideos>();
        TVideos& v = *made;
        v.Spec.Width = 160;
        v.Spec.Height = 128;
        v.Spec.DiscX = 80;
        v.Spec.DiscY = 64;
        v.Spec.Radius = 35;
        v.Spec.MaxValue = 255;
        v.Spec.Level = 200;
        v.Spec.Sky = 8;
        v.Spec.Noise = 10;
        v.Spec.BlurMax = 1.2;
        v.Spec.Seeing = 0.6;
        v.Seq = std::make_unique<TPlanetSequence>(v.Spec);
        WriteSer(v.Dir.File("video.ser"), *v.Seq, 0, TVideos::kFrames);
        {
            std::ofstream raw(v.Dir.File("frames.gray"), std::ios::binary);
            for (int32_t i = 0; i < TVideos::kFrames; ++i)
            {
                const TQVFrame f = v.Seq->Frame(i);
                for (uint16_t s : f.Pixels)
                    raw.put(char(uint8_t(s)));
            }
        }
        const std::vector<std::string> in = {"-f",      "rawvideo", "-pix_fmt", "gray", "-s",
                                             "160x128", "-r",       "25",       "-i",   v.Dir.File("frames.gray")};
        auto run = [&](std::vector<std::string> tail)
        {
            std::vector<std::string> args = in;
            args.insert(args.end(), tail.begin(), tail.end());
            if (v.Skip.empty())
                v.Skip = Ffmpeg(args);
        };
        run({"-c:v", "ffv1", v.Dir.File("ffv1.avi")});
        run({"-c:v", "libx264", "-preset", "veryfast", "-crf", "12", "-pix_fmt", "yuv420p", v.Dir.File("h264.mp4")});
        run({"-vf", "select=eq(n\\,5)", "-frames:v", "1", v.Dir.File("frame5.png")});
        SaveFits(v.Dir.File("frame30.fits"), v.Seq->Frame(30), {});
        return made;
    }();
    return *videos;
}

struct TStackOut
{
    bool Ok = false;
    TFilesLog Log;
    TQVFrame Result;
};

TStackOut Stack(const TColorFileInfos& files, int32_t percent)
{
    TStackOut out;
    TPlanetSettings s;
    s.BestPercent = percent;
    out.Ok = PlanetStackFromFiles(files, s, out.Result, out.Log, nullptr, nullptr);
    return out;
}

// RMS over the bright disc of a stack (scaled back by Scale) against the undistorted picture of
// frame Ref, at the best whole-pixel placement of the crop around the disc.
double RmsAgainstGeometry(const TVideos& v, const TQVFrame& stack, double scale, int32_t ref)
{
    const std::vector<double> truth = v.Seq->Geometry(ref);
    const int32_t W = v.Spec.Width, H = v.Spec.Height;
    double best = 1e300;
    for (int32_t oy = -6; oy <= 6; ++oy)
        for (int32_t ox = -6; ox <= 6; ++ox)
        {
            const int32_t x0 = int32_t(v.Spec.DiscX) - stack.Width / 2 + ox;
            const int32_t y0 = int32_t(v.Spec.DiscY) - stack.Height / 2 + oy;
            double sum = 0;
            int64_t n = 0;
            for (int32_t y = 4; y < stack.Height - 4; ++y)
                for (int32_t x = 4; x < stack.Width - 4; ++x)
                {
                    const int32_t tx = x0 + x, ty = y0 + y;
                    if (tx < 0 || ty < 0 || tx >= W || ty >= H)
                        continue;
                    const double t = truth[size_t(ty) * W + tx];
                    if (t < v.Spec.Sky + 0.5 * v.Spec.Level)
                        continue;
                    const double d = stack.Pixels[size_t(y) * stack.Width + x] * scale - t;
                    sum += d * d;
                    ++n;
                }
            if (n > 500)
                best = std::min(best, std::sqrt(sum / double(n)));
        }
    return best;
}

// The frame number in "Reference: NAME, frame N".
int32_t ReferenceFrame(const TFilesLog& log, const std::string& name)
{
    const std::string head = "Reference: " + name + ", frame ";
    for (const auto& l : log)
        if (l.rfind(head, 0) == 0)
            return std::stoi(l.substr(head.size()));
    return -1;
}

TEST(PlanetFiles, LosslessAviStacksLikeTheSerFile)
{
    const TVideos& v = Videos();
    if (!v.Skip.empty())
        GTEST_SKIP() << "ffmpeg or its encoders are missing: " << v.Skip;
    const TColorFileInfo avi = v.Info("ffv1.avi");
    ASSERT_EQ(avi.FrameCount, TVideos::kFrames);
    EXPECT_EQ(avi.Width, 160);
    EXPECT_EQ(avi.Height, 128);
    EXPECT_TRUE(avi.Usable);
    const TStackOut fromSer = Stack({v.Info("video.ser")}, 25);
    const TStackOut fromAvi = Stack({avi}, 25);
    ASSERT_TRUE(fromSer.Ok) << Joined(fromSer.Log);
    ASSERT_TRUE(fromAvi.Ok) << Joined(fromAvi.Log);
    // 25 % of 24 keeps 6; the log is the SER file's with the other name.
    EXPECT_EQ(fromAvi.Log[0], "Measured 24 frames from 1 files; into the stack the best 25 % = 6 frames.")
        << Joined(fromAvi.Log);
    ASSERT_EQ(fromAvi.Log.size(), fromSer.Log.size()) << Joined(fromAvi.Log) << Joined(fromSer.Log);
    for (size_t i = 0; i < fromSer.Log.size(); ++i)
    {
        std::string expected = fromSer.Log[i];
        const auto at = expected.find("video.ser");
        if (at != std::string::npos)
            expected.replace(at, 9, "ffv1.avi");
        EXPECT_EQ(fromAvi.Log[i], expected);
    }
    EXPECT_NE(Joined(fromAvi.Log).find("In stack: 6 frames, rejected 0"), std::string::npos) << Joined(fromAvi.Log);
    ASSERT_EQ(fromAvi.Result.Width, fromSer.Result.Width);
    ASSERT_EQ(fromAvi.Result.Height, fromSer.Result.Height);
    EXPECT_EQ(fromAvi.Result.Planes, 1);
    EXPECT_TRUE(fromAvi.Result.Pixels == fromSer.Result.Pixels);
}

TEST(PlanetFiles, MixedVideosFitsAndPicturesAgainstTheTruth)
{
    const TVideos& v = Videos();
    if (!v.Skip.empty())
        GTEST_SKIP() << "ffmpeg or its encoders are missing: " << v.Skip;
    const TColorFileInfos files = {v.Info("video.ser"), v.Info("ffv1.avi"), v.Info("h264.mp4"), v.Info("frame5.png"),
                                   v.Info("frame30.fits")};
    EXPECT_EQ(files[2].FrameCount, TVideos::kFrames) << files[2].Description;
    EXPECT_EQ(files[3].FrameCount, 1);
    EXPECT_EQ(files[4].FrameCount, 1);
    const TStackOut out = Stack(files, 30);
    const std::string all = Joined(out.Log);
    ASSERT_TRUE(out.Ok) << all;
    // 74 frames; 30 % of 74 = 22.2 keeps 22.
    EXPECT_EQ(out.Log[0], "Measured 74 frames from 5 files; into the stack the best 30 % = 22 frames.") << all;
    EXPECT_EQ(out.Log[1].rfind("Quality: best ", 0), 0u) << all;
    EXPECT_EQ(out.Log[2].rfind("Reference: ", 0), 0u) << all;
    EXPECT_NE(all.find("In stack: 22 frames, rejected 0"), std::string::npos) << all;
    // Every file holds 8-bit frames (the FITS file keeps the white level of the frame it was saved
    // from): nothing to convert.
    EXPECT_EQ(all.find("lower bit depth"), std::string::npos) << all;
    EXPECT_EQ(all.find("frame 1: "), std::string::npos) << all; // no unreadable frame
    // Against the truth: closer to the undistorted reference than the sharpest single frame is to
    // its own, and within reach of the stack of the SER file alone.
    std::string refName;
    int32_t ref = -1;
    for (const char* name : {"video.ser", "ffv1.avi", "h264.mp4", "frame5.png", "frame30.fits"})
        if (ReferenceFrame(out.Log, name) >= 1)
        {
            refName = name;
            ref = ReferenceFrame(out.Log, name) - 1;
        }
    ASSERT_GE(ref, 0) << all;
    if (refName == "frame5.png")
        ref = 5;
    else if (refName == "frame30.fits")
        ref = 30;
    const double scale = 255.0 / 65535.0;
    const double stackRms = RmsAgainstGeometry(v, out.Result, scale, ref);
    const TQVFrame refFrame = v.Seq->Frame(ref);
    TQVFrame refCrop;
    refCrop.SetSize(out.Result.Width, out.Result.Height, 1);
    const int32_t cx = 80 - out.Result.Width / 2, cy = 64 - out.Result.Height / 2;
    for (int32_t y = 0; y < refCrop.Height; ++y)
        for (int32_t x = 0; x < refCrop.Width; ++x)
        {
            const int32_t sx = std::clamp(cx + x, 0, 159), sy = std::clamp(cy + y, 0, 127);
            refCrop.Pixels[size_t(y) * refCrop.Width + x] = refFrame.Pixels[size_t(sy) * 160 + sx];
        }
    const double frameRms = RmsAgainstGeometry(v, refCrop, 1.0, ref);
    EXPECT_LT(stackRms, 0.8 * frameRms) << "stack " << stackRms << ", best frame " << frameRms << "\n" << all;
    const TStackOut serOnly = Stack({files[0]}, 30);
    ASSERT_TRUE(serOnly.Ok);
    const double serRms = RmsAgainstGeometry(v, serOnly.Result, scale, ReferenceFrame(serOnly.Log, "video.ser") - 1);
    EXPECT_LT(stackRms, 1.3 * serRms) << "mixed " << stackRms << ", SER alone " << serRms;
}

// A file cut short after it was listed (a recording that failed part-way): the frames past the cut
// are logged and skipped in the measuring pass, the rest are stacked.
TEST(PlanetFiles, VideoThatFailsPartWay)
{
    const TVideos& v = Videos();
    for (const char* name : {"video.ser", "ffv1.avi"})
    {
        if (std::string(name) == "ffv1.avi" && !v.Skip.empty())
            continue;
        const std::string cut = v.Dir.File(std::string("cut-") + name);
        std::filesystem::copy_file(v.Dir.File(name), cut, std::filesystem::copy_options::overwrite_existing);
        TColorFileInfo info;
        InspectMediaFile(info, cut);
        ASSERT_EQ(info.FrameCount, TVideos::kFrames) << name;
        std::filesystem::resize_file(cut, std::filesystem::file_size(cut) * 6 / 10);
        const TStackOut out = Stack({info}, 25);
        const std::string all = Joined(out.Log);
        ASSERT_TRUE(out.Ok) << all;
        // The SER file keeps 14 whole frames; the AVI as many as its index still reaches (its frames
        // differ in size). Each frame past the cut is logged once, then the rest are measured.
        const auto at = all.find("Measured ");
        ASSERT_NE(at, std::string::npos) << all;
        const int32_t measured = std::stoi(all.substr(at + 9));
        if (std::string(name) == "video.ser")
        {
            EXPECT_EQ(measured, 14);
        }
        ASSERT_GE(measured, 4) << all;
        ASSERT_LT(measured, TVideos::kFrames) << all;
        const size_t lost = size_t(TVideos::kFrames - measured);
        ASSERT_EQ(out.Log.size(), lost + 4u) << all;
        for (size_t k = 0; k < lost; ++k)
            EXPECT_EQ(
                out.Log[k].rfind("cut-" + std::string(name) + ", frame " + std::to_string(measured + 1 + k) + ": ", 0),
                0u)
                << all;
        const int32_t keep = int32_t(std::nearbyint(measured * 0.25));
        EXPECT_EQ(out.Log[lost],
                  platform::Format("Measured %d frames from 1 files; into the stack the best 25 %% = %d frames.",
                                   {measured, keep}))
            << all;
        EXPECT_EQ(out.Log[lost + 3], platform::Format("In stack: %d frames, rejected 0 (no disc, different number of "
                                                      "channels, not aligned)",
                                                      {keep}))
            << all;
        if (std::string(name) != "video.ser")
            continue;
        // The same stack as a file of the first 14 frames alone.
        WriteSer(v.Dir.File("head14.ser"), *v.Seq, 0, 14);
        const TStackOut whole = Stack({v.Info("head14.ser")}, 25);
        ASSERT_TRUE(whole.Ok);
        EXPECT_TRUE(out.Result.Pixels == whole.Result.Pixels);
    }
}

} // namespace
