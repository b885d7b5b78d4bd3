// Planetary stacks of media files: SER files of the capture writer (16 and 8 bit), a FITS frame,
// an unreadable file and a calibration frame in one list; the log lines, the keep count and its
// rounding, the conversion of the lower bit depth, and a stop in each pass.

#include "capture/stacking/uPlanetFiles.h"

#include "PlanetFixture.h"
#include "capture/pipeline/uFitsWriter.h"
#include "capture/pipeline/uSerWriter.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace
{
using namespace capture;
using namespace capture::testing;
using orvo::testing::TTempDir;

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
        TPlanetSpec spec;
        spec.Width = 160;
        spec.Height = 128;
        spec.DiscX = 80;
        spec.DiscY = 64;
        spec.Radius = 35;
        spec.Noise = 300;
        const TPlanetSequence seq(spec);
        WriteSer(f.Dir.File("a.ser"), seq, 0, 20);
        TPlanetSpec eight = spec;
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
    TPlanetSpec spec;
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

} // namespace
