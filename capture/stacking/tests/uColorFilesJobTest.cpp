// The files job on real files: SER files of the capture writer and FITS files of the FITS writer
// (planetary discs, star fields, flat dark and flat frames), an unreadable file among them, and a
// FIFO that holds the job inside a master until the test has cancelled it.

#include "capture/stacking/uColorFilesJob.h"

#include "PlanetFixture.h"
#include "StarFieldFixture.h"
#include "capture/pipeline/uFitsWriter.h"
#include "capture/pipeline/uSerWriter.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace capture;
using namespace capture::testing;
using orvo::testing::TTempDir;

struct TFiles
{
    TTempDir Dir;
    std::string File(const std::string& name) const { return Dir.File(name); }
};

// Only the first SampleCount() samples are filled, so the helper does not rely on Pixels ending
// exactly at the picture's last sample.
TQVFrame Flat(int32_t w, int32_t h, uint16_t value)
{
    TQVFrame f;
    f.SetSize(w, h, 1);
    std::fill(f.Pixels.begin(), f.Pixels.begin() + ptrdiff_t(f.SampleCount()), value);
    return f;
}

// The star list is requested with the same arguments for every seed. Frames therefore differ only
// in the noise seed and the shift: seed 1 moves the field by (0.6, -0.3), seed 7 by (4.2, -2.1).
// That shared star pattern is what lets the stack tests align the frames by translation.
TQVFrame Field(uint32_t seed)
{
    TFieldParams spec;
    spec.Width = 256;
    spec.Height = 192;
    spec.Noise = 6;
    spec.Seed = seed;
    spec.T = {1, 0, 0.6 * seed, -0.3 * seed};
    spec.Stars = RandomStars(40, 256, 192, 5, 2e4, 2e5, 1.6, 28, 22);
    return MakeStarField(spec);
}

// a.ser: 20 planetary frames (16 bit), b.ser: 8; bad.fits, bad.ser: text; cut.fits: R.fits cut; d100/d101/f1000: 160 x
// 128 flat frames; small.fits: 80 x 64; ha1..3.fits: star fields with FILTER Ha; l/r/g/b.fits: one star field per
// colour filter.
const TFiles& Fixture()
{
    // The lambda runs once, on the first call, and the tests of this file then share one folder. A
    // test must not change or remove these files, since a later test reads the same ones; the FIFO
    // test makes its own folder for that reason.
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
        // Both SER files are cut from one sequence: a.ser takes frames 0 to 19 and b.ser goes on
        // with 20 to 27. Stacked together they give 28 frames of the same disc.
        for (auto [name, first, count] : {std::tuple{"a.ser", 0, 20}, std::tuple{"b.ser", 20, 8}})
        {
            // The frame passed to the constructor does not count as recorded. The loop adds it
            // again at i = 0, and the listing test relies on exactly 20 and 8 frames.
            TSerWriter w(f.File(name), seq.Frame(first), "", "", "");
            for (int32_t i = 0; i < count; ++i)
                w.AddFrame(seq.Frame(first + i));
            w.Close();
        }
        orvo::testing::WriteTextFile(f.File("bad.fits"), "this is not a FITS file");
        orvo::testing::WriteTextFile(f.File("bad.ser"), "this is not a SER file");
        SaveFits(f.File("d100.fits"), Flat(160, 128, 100), {});
        SaveFits(f.File("d101.fits"), Flat(160, 128, 101), {});
        // The level here is 30000; the number in the name is not the pixel value, unlike in d100
        // and d101.
        SaveFits(f.File("f1000.fits"), Flat(160, 128, 30000), {});
        SaveFits(f.File("small.fits"), Flat(80, 64, 5000), {});
        TFitsMeta meta;
        meta.Filter = "Ha";
        for (uint32_t i = 1; i <= 3; ++i)
            SaveFits(f.File("ha" + std::to_string(i) + ".fits"), Field(i), meta);
        // The seeds go on after the three Ha files, so L, R, G and B get 4, 5, 6 and 7 and no two
        // star fields share a shift.
        uint32_t seed = 4;
        for (const char* filter : {"L", "R", "G", "B"})
        {
            meta.Filter = filter;
            SaveFits(f.File(std::string(filter) + ".fits"), Field(seed++), meta);
        }
        // A FITS file cut inside its data: the header reads, the picture does not.
        const std::string r = orvo::testing::ReadTextFile(f.File("R.fits"));
        // FITS is laid out in blocks of 2880 bytes, and here the first block holds the header. The
        // 100 bytes after it are far too few for 256 × 192 samples. R.fits must have been written
        // by the loop above before it can be cut.
        orvo::testing::WriteTextFile(f.File("cut.fits"), r.substr(0, 2880 + 100));
        return made;
    }();
    return *files;
}

// Polls as the dialog would, with a bounded wait.
bool WaitFinished(TColorFilesJob& job)
{
    // The steady clock keeps the limit independent of changes to the system time. On a timeout the
    // result is false, so a hung job becomes a failed check in the caller instead of a test run
    // that never ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!job.IsFinished())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each line gets its own line break, so a search for "\nIn stack" matches only at the start of a
// line that is not the first.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    return all;
}

// Runs a complete listing and returns its entries at the same indices as the names, ready to be
// handed to a stack job. The checks are EXPECT because gtest's ASSERT cannot be used in a function
// that returns a value.
TColorFileInfos Listed(const std::vector<std::string>& names, TFileStackMode mode)
{
    auto job = TColorFilesJob::CreateListing(names, 3, mode);
    EXPECT_TRUE(WaitFinished(*job));
    TColorFileInfos infos(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(job->GetFileInfo(infos[i], int32_t(i)));
    return infos;
}

TEST(ColorFilesJob, ListingGoesOnPastAnUnreadableFile)
{
    const auto& f = Fixture();
    struct TCase
    {
        TFileStackMode Mode;
        std::vector<std::string> Names;
    };
    // The unreadable files stand in the middle, twice in a row, and at the very start, so the job
    // has to go on from each of these positions. Nothing ever creates missing.fits, which covers a
    // file that cannot be opened at all.
    const TCase cases[] = {
        {TFileStackMode::fmPlanet, {"a.ser", "bad.ser", "b.ser"}},
        {TFileStackMode::fmMono, {"ha1.fits", "bad.fits", "missing.fits", "ha2.fits"}},
        {TFileStackMode::fmColor, {"cut.fits", "R.fits", "G.fits"}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> names;
        for (const auto& n : c.Names)
            names.push_back(f.File(n));
        auto job = TColorFilesJob::CreateListing(names, 3, c.Mode);
        EXPECT_EQ(job->Kind(), TColorJobKind::cjScan);
        ASSERT_TRUE(WaitFinished(*job));
        const auto n = int32_t(names.size());
        EXPECT_EQ(job->ListedCount(), n);
        // The start values -1 and "x" cannot be the expected answers, so a GetProgress that left
        // an output untouched would be noticed. Unreadable files count as done too, and the
        // current name is empty at the end.
        int32_t done = -1, total = -1;
        std::string current = "x";
        job->GetProgress(done, total, current);
        EXPECT_EQ(done, n);
        EXPECT_EQ(total, n);
        EXPECT_EQ(current, "");
        std::vector<std::string> log;
        job->TakeLog(log);
        // TakeLog hands the lines over and empties the job's log, so a second call right after the
        // first gets nothing.
        std::vector<std::string> again;
        job->TakeLog(again);
        EXPECT_TRUE(again.empty());
        size_t unreadable = 0;
        for (size_t i = 0; i < names.size(); ++i)
        {
            TColorFileInfo info;
            ASSERT_TRUE(job->GetFileInfo(info, int32_t(i)));
            EXPECT_EQ(info.FileName, names[i]);
            // rfind with position 0 is a test for the prefix, which covers bad.ser and bad.fits.
            const bool bad =
                c.Names[i].rfind("bad", 0) == 0 || c.Names[i] == "cut.fits" || c.Names[i] == "missing.fits";
            EXPECT_EQ(info.Usable, !bad) << names[i] << ": " << info.Note;
            if (bad)
            {
                // The reading error is the file's note and is logged with the job's prefix.
                ASSERT_FALSE(info.Note.empty()) << names[i];
                // Guards the index below. The counter pairs the k-th unreadable file with the k-th
                // log line, which also fixes the order: in the mono case log[0] belongs to
                // bad.fits and log[1] to missing.fits.
                ASSERT_LT(unreadable, log.size());
                EXPECT_EQ(log[unreadable++], "Stack from files: " + info.Note);
            }
            else if (c.Mode == TFileStackMode::fmPlanet)
                EXPECT_EQ(info.FrameCount, c.Names[i] == "a.ser" ? 20 : 8);
            else
            {
                EXPECT_TRUE(info.Measured);
                EXPECT_GE(info.StarCount, 20);
                EXPECT_FALSE(std::isnan(info.Fwhm));
            }
        }
        // Readable files must add no lines of their own to the log.
        EXPECT_EQ(log.size(), unreadable) << Joined(log);
        TColorFileInfo outside;
        EXPECT_FALSE(job->GetFileInfo(outside, n));
        EXPECT_FALSE(job->GetFileInfo(outside, -1));
        TQVFrame none;
        EXPECT_FALSE(job->TakeResult(none)); // a listing has no picture
    }
}

// Masters from one file and from several, with a file of another size skipped, ahead of a
// planetary stack; the calibration's summary closes the log.
TEST(ColorFilesJob, PlanetStackWithDarkAndFlatMasters)
{
    const auto& f = Fixture();
    const TColorFileInfos files = Listed({f.File("a.ser"), f.File("b.ser")}, TFileStackMode::fmPlanet);
    struct TCase
    {
        std::vector<std::string> Darks;
        std::vector<std::string> Flats;
        std::vector<std::string> Lines; // the first log lines, in order
        int32_t Pedestal;
    };
    // In the second case small.fits stands between the two usable darks. It has to be skipped
    // without ending the average and without being counted, so three names give an average of 2
    // frames.
    const TCase cases[] = {
        {{"d101.fits"}, {}, {"Dark: d101.fits (160 × 128)"}, 101},
        // 100 and 101 average to 100.5, which rounds to the even 100.
        {{"d100.fits", "small.fits", "d101.fits"},
         {"f1000.fits"},
         {"Dark: small.fits has a different size (80 × 64), skipped", "Dark: average of 2 frames (160 × 128)",
          "Flat: f1000.fits (160 × 128)"},
         100},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> darks, flats;
        for (const auto& n : c.Darks)
            darks.push_back(f.File(n));
        for (const auto& n : c.Flats)
            flats.push_back(f.File(n));
        TPlanetSettings s;
        s.BestPercent = 50;
        // An empty list of flats is passed as a pointer to an empty vector, not as null, and must
        // still lead to the "Flat: –" summary.
        auto job = TColorFilesJob::CreatePlanet(files, s, nullptr, &darks, &flats);
        ASSERT_TRUE(WaitFinished(*job));
        std::vector<std::string> log;
        job->TakeLog(log);
        const std::string all = Joined(log);
        // The margin keeps the master lines at the front apart from the two summary lines read
        // from the end, and makes the indices n - 2 and n - 1 valid.
        ASSERT_GT(log.size(), c.Lines.size() + 3) << all;
        for (size_t i = 0; i < c.Lines.size(); ++i)
            EXPECT_EQ(log[i], c.Lines[i]) << all;
        // a.ser and b.ser have 20 + 8 = 28 frames, and the best 50 percent of them are 14.
        EXPECT_NE(all.find("\nIn stack: 14 frames"), std::string::npos) << all;
        const size_t n = log.size();
        // With several darks the summary carries the name of the first one, d100.fits, but the
        // pedestal of the averaged master.
        EXPECT_EQ(log[n - 2], c.Darks.size() == 1 ? "Dark: d101.fits (pedestal 101)" : "Dark: d100.fits (pedestal 100)")
            << all;
        EXPECT_EQ(log[n - 1], c.Flats.empty() ? "Flat: –" : "Flat: f1000.fits") << all;
        TQVFrame result;
        ASSERT_TRUE(job->TakeResult(result));
        // Only a lower bound is checked, not the frame width of 160. The disc has a radius of 35,
        // so a picture that holds it whole is at least 70 pixels wide.
        EXPECT_GT(result.Width, 64);
        EXPECT_FALSE(result.Pixels.empty());
    }
}

TEST(ColorFilesJob, MonoAndColourStacks)
{
    const auto& f = Fixture();
    TStackSettings settings;
    settings.Align = TStackAlign::saTranslation;
    settings.OutputScale = 1;
    struct TCase
    {
        TFileStackMode Mode;
        std::vector<std::string> Names;
        int32_t Planes;
        std::string MonoText;
    };
    // The colour case gives four files but expects three planes, because luminance does not become
    // a plane of its own. A filter text is expected only from the mono stack, whose three files
    // agree on Ha.
    const TCase cases[] = {
        {TFileStackMode::fmMono, {"ha1.fits", "ha2.fits", "ha3.fits"}, 1, "Ha"},
        {TFileStackMode::fmColor, {"L.fits", "R.fits", "G.fits", "B.fits"}, 3, ""},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> names;
        for (const auto& n : c.Names)
            names.push_back(f.File(n));
        auto job =
            TColorFilesJob::Create(Listed(names, c.Mode), settings, {}, false, nullptr, nullptr, nullptr, c.Mode);
        ASSERT_TRUE(WaitFinished(*job));
        std::vector<std::string> log;
        job->TakeLog(log);
        TQVFrame result;
        ASSERT_TRUE(job->TakeResult(result)) << Joined(log);
        EXPECT_EQ(result.Width, 256);
        EXPECT_EQ(result.Planes, c.Planes);
        EXPECT_EQ(job->MonoText(), c.MonoText);
    }
}

// The job is held inside the dark master on a FIFO until the test has cancelled it.
TEST(ColorFilesJob, StopWhileTheMastersAreAveraged)
{
    const auto& f = Fixture();
    TTempDir dir;
    const std::string fifo = dir.File("held.fits");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO comes first, so the job blocks before it has finished a single dark.
    const std::vector<std::string> darks = {fifo, f.File("d100.fits")};
    const TColorFileInfos files = Listed({f.File("a.ser")}, TFileStackMode::fmPlanet);
    auto job = TColorFilesJob::CreatePlanet(files, {}, nullptr, &darks, nullptr);
    EXPECT_EQ(job->Kind(), TColorJobKind::cjStack);
    // An odd size and value serve as a marker: each failed TakeResult below must leave this frame
    // as it is.
    TQVFrame dest = Flat(7, 5, 3);
    // Waits until the job reads the FIFO: a writer can open it only once the reader has.
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // With O_NONBLOCK the open fails at once as long as nobody has the FIFO open for reading.
    // Success therefore proves that the job has reached this dark, and the deadline ends the loop
    // if it never does.
    while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(fd, 0);
    int32_t done = -1, total = -1;
    std::string current;
    job->GetProgress(done, total, current);
    // The job is stuck in the first dark, so nothing is done yet. The total of 2 matches the two
    // darks.
    EXPECT_EQ(done, 0);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(current, fifo);
    EXPECT_FALSE(job->IsFinished());
    EXPECT_FALSE(job->TakeResult(dest)); // before the end
    job->Cancel();
    EXPECT_TRUE(job->IsCancelled());
    // The held file gets the content of a valid dark, so reading it succeeds and the job ends
    // because of the cancellation, not because of a reading error.
    const std::string bytes = orvo::testing::ReadTextFile(f.File("d100.fits"));
    // Clears O_NONBLOCK, so that the write waits for the reader when the pipe is full instead of
    // coming back short. Closing the descriptor after the write gives the job its end of file.
    ASSERT_EQ(::fcntl(fd, F_SETFL, 0), 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
    ASSERT_TRUE(WaitFinished(*job));
    std::vector<std::string> log;
    job->TakeLog(log);
    ASSERT_FALSE(log.empty());
    // The cancellation was set while the read was blocked, so it has to be noticed once the
    // masters are loading again, before a planetary frame is stacked.
    EXPECT_EQ(log.front(), "Interrupted while loading dark / flat.") << Joined(log);
    EXPECT_EQ(Joined(log).find("In stack"), std::string::npos);
    EXPECT_FALSE(job->TakeResult(dest)); // after a failed job
    EXPECT_EQ(dest.Width, 7);
    EXPECT_EQ(dest.Pixels[0], 3);
}

TEST(ColorFilesJob, DestroyedWhileRunningCancelsAndWaits)
{
    const auto& f = Fixture();
    const TColorFileInfos one = Listed({f.File("a.ser")}, TFileStackMode::fmPlanet);
    TColorFileInfos many;
    // Forty entries of the same 20-frame file make 800 frames, enough work for the job to be still
    // running when the third step is reported.
    for (int i = 0; i < 40; ++i)
        many.push_back(one[0]);
    TPlanetSettings s;
    s.BestPercent = 100;
    auto job = TColorFilesJob::CreatePlanet(many, s, nullptr, nullptr, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int32_t done = 0, total = 0;
    std::string current;
    // Polls without sleeping, so that the job is caught early in its work.
    while (done < 3 && std::chrono::steady_clock::now() < deadline)
        job->GetProgress(done, total, current);
    EXPECT_GE(done, 3);
    // Makes sure the reset below meets a running job; with a finished one the test would show
    // nothing about cancelling.
    EXPECT_FALSE(job->IsFinished());
    job.reset(); // cancels, waits; under the sanitizer build a thread left running would be caught
}

} // namespace
