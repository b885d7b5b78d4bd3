// Stacks of files: astropy-written FITS files (write_fits_files.py) of seeded star fields with
// FILTER, EXPTIME, DATE-OBS, IMAGETYP and NAXIS3 cards; the file facts, the folder scan, the plan
// of filter sequences with its log lines, and the colour and mono runs with a progress callback
// that stops part-way and a calibration of another size.
#include "StarFieldFixture.h"
#include "capture/pipeline/uCalibration.h"
#include "capture/stacking/uColorStack.h"
#include "testing/OrvoTesting.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace
{

using namespace capture;
using namespace capture::testing;
namespace test = orvo::testing;
namespace fs = std::filesystem;

constexpr int32_t kW = 320, kH = 240;
const TColorChannel L = TColorChannel::ccL, R = TColorChannel::ccR, G = TColorChannel::ccG, B = TColorChannel::ccB;

// The star width depends on the seed: 1.5 + 0.05 × (seed % 5) runs from 1.5 to 1.7. The star list
// is otherwise requested with the same arguments, so the fields can be aligned by their shift
// alone.
TQVFrame Field(uint32_t seed, double dx, double dy, int32_t planes = 1)
{
    TFieldParams spec;
    spec.Width = kW;
    spec.Height = kH;
    spec.Planes = planes;
    spec.Noise = 6;
    spec.Seed = seed;
    spec.T = {1, 0, dx, dy};
    spec.Stars = RandomStars(50, kW, kH, 5, 2e4, 2e5, 1.5 + 0.05 * (seed % 5), 28, 22);
    return MakeStarField(spec);
}

// A card is written as KEY=value and handed to the Python script as it stands. The list file
// separates its fields by tabs and its entries by line breaks, so neither may occur in a name or a
// card.
struct TFileParams
{
    std::string Name; // below the folder
    std::vector<std::string> Cards;
    int32_t Planes = 1;
};

// Writes every file through astropy in one run.
void WriteFiles(const test::TTempDir& dir, const std::vector<TFileParams>& files)
{
    std::string list;
    uint32_t seed = 1;
    for (const auto& f : files)
    {
        // The position in the list decides the shift: the first file moves by (0.7, -0.4), the
        // seventh by (4.9, -2.8). Reordering a test's files therefore changes their pictures.
        const TQVFrame frame = Field(seed, 0.7 * seed, -0.4 * seed, f.Planes);
        ++seed;
        // The seed has already been increased here, so the first file's samples go to 2.raw. The
        // number only has to be unique within the folder.
        const std::string raw = dir / (std::to_string(seed) + ".raw");
        // The stream is a temporary and closes at the end of the statement, so the samples are on
        // disk before the script reads them. Each sample takes two bytes in the machine's own
        // order: one plane of 320 × 240 makes 153600 bytes.
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.Pixels.data()), std::streamsize(frame.SampleCount() * 2));
        // Needed for names with a folder in them, such as Blue/frame1.fit.
        fs::create_directories(fs::path(dir / f.Name).parent_path());
        // One line per file: raw file, target, width, height, planes, then a varying number of
        // cards up to the end of the line.
        list += raw + "\t" + dir / f.Name + "\t" + std::to_string(kW) + "\t" + std::to_string(kH) + "\t" +
                std::to_string(f.Planes);
        for (const auto& c : f.Cards)
            list += "\t" + c;
        list += "\n";
    }
    test::WriteTextFile(dir / "list.txt", list);
    const auto r = test::RunTool(
        {test::Python(), test::SourcePath("capture/stacking/tests/write_fits_files.py"), dir / "list.txt"});
    // The script's output is added to the message, since it is the only trace of what went wrong
    // in Python. A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
}

// The test fields differ only by a shift, so translation is enough to align them, and scale 1
// keeps the output on the grid of the input.
TStackSettings Settings()
{
    TStackSettings s;
    s.Align = TStackAlign::saTranslation;
    s.OutputScale = 1;
    return s;
}

TEST(ColorFiles, FileFactsAndFolderScan)
{
    test::TTempDir dir;
    // Each file carries one way of stating a fact. M42_G_001.fits has no FILTER card and gets its
    // channel from the name, and Blue/frame1.fit gets it from the folder. EXPOSURE stands in for
    // EXPTIME, 1.5D+01 is a number with a Fortran exponent and means 15, and an EXPTIME that is
    // text counts as 0.
    WriteFiles(dir, {{"m42_1.fits", {"FILTER=\"Red\"", "EXPTIME=60", "DATE-OBS=\"2025-01-02T03:04:05\""}},
                     {"rgb.fits", {"FILTER=\"L\""}, 3},
                     {"dark.fits", {"IMAGETYP=\"Dark Frame\"", "EXPTIME=60"}},
                     {"M42_G_001.fits", {"EXPOSURE=30"}},
                     {"Blue/frame1.fit", {"EXPTIME=D:1.5D+01"}},
                     {"text.fits", {"FILTER=\"G\"", "EXPTIME=\"long\""}},
                     {"ha1.fts", {"FILTER=\"Ha\""}}});
    struct Case
    {
        const char* Name;
        const char* Note;
        bool HasChannel;
        TColorChannel Channel;
        double Exposure;
    };
    // Where HasChannel is false the channel in the row is only a filler and is not compared.
    const Case cases[] = {{"m42_1.fits", "", true, R, 60},
                          {"rgb.fits", "color (composite) frame", false, L, 0},
                          {"dark.fits", "calibration frame (dark frame)", false, L, 60},
                          {"M42_G_001.fits", "", true, G, 30},
                          {"Blue/frame1.fit", "", true, B, 15},
                          {"text.fits", "", true, G, 0},
                          {"ha1.fts", "unknown filter \"Ha\"", false, L, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TColorFileInfo info;
        ReadColorFileInfo(info, dir / c.Name, true, 3, false);
        EXPECT_EQ(info.Note, c.Note);
        // A note and usability exclude each other: a file is usable exactly when there is nothing
        // to say against it.
        EXPECT_EQ(info.Usable, info.Note.empty());
        EXPECT_EQ(info.HasChannel, c.HasChannel);
        if (c.HasChannel)
        {
            EXPECT_EQ(info.Channel, c.Channel);
        }
        // Exact comparison works because 60, 30 and 15 have exact representations. The dark frame
        // also has its 60 s, so the facts are read even for a file that is then refused.
        EXPECT_EQ(info.Exposure, c.Exposure);
        EXPECT_EQ(info.Width, kW);
        EXPECT_EQ(info.Height, kH);
        // Stars are measured only in usable files, although measuring was asked for in each of
        // these calls.
        EXPECT_EQ(info.Measured, info.Usable);
        if (info.Usable)
        {
            EXPECT_GT(info.StarCount, 30);
            // A Gaussian's full width at half maximum is 2.3548 times its sigma. The sigmas of 1.5
            // to 1.7 give about 3.53 to 4.00 px, well inside 3.77 ± 0.6 whichever seed the file
            // had.
            EXPECT_NEAR(info.Fwhm, 2.3548 * 1.6, 0.6);
        }
    }
    TColorFileInfo info;
    // With measuring switched off the header facts are still filled in, while Fwhm stays NaN to
    // mark an unknown value.
    ReadColorFileInfo(info, dir / "m42_1.fits", false, 3, false);
    EXPECT_EQ(info.DateObs, "2025-01-02T03:04:05");
    EXPECT_FALSE(info.Measured);
    EXPECT_TRUE(std::isnan(info.Fwhm));
    // The last argument selects mono reading. The same Ha file that was refused above is usable
    // now, because a mono stack needs no colour channel.
    ReadColorFileInfo(info, dir / "ha1.fts", false, 3, true);
    EXPECT_TRUE(info.Usable);
    EXPECT_EQ(ColorFileFilterText(info), "Ha");

    // The link leads back to the folder being scanned. A scan that followed it would meet the same
    // files again and again, so the expected list names each of them once.
    fs::create_directory_symlink(dir.Folder(), dir / "Blue/loop");
    test::WriteTextFile(dir / "notes.txt", "x");
    std::vector<std::string> list;
    CollectImageFiles(dir.Path(), list);
    const std::string p = dir.Path();
    // Files of the folder itself come before those of its subfolders, and names are sorted without
    // regard to case: m42_1 stands before M42_G_001 because '1' sorts before 'g', whereas plain
    // byte order would put the capital M first. The .raw and .txt files next to them are left out.
    // The path already ends in a separator, so the names are simply appended.
    const std::vector<std::string> expected = {p + "dark.fits",      p + "ha1.fts",  p + "m42_1.fits",
                                               p + "M42_G_001.fits", p + "rgb.fits", p + "text.fits",
                                               p + "Blue/frame1.fit"};
    EXPECT_EQ(list, expected);
}

// Builds an entry as if it had been read from a file. Nothing exists under /night, which works
// because the planning uses only the entries and opens no file.
TColorFileInfo Info(const std::string& name, TColorChannel c, double exposure, const std::string& date, double fwhm)
{
    TColorFileInfo i;
    i.FileName = "/night/" + name;
    i.Usable = i.HasChannel = true;
    i.Channel = c;
    i.Exposure = exposure;
    i.DateObs = date;
    i.Fwhm = fwhm;
    return i;
}

TEST(ColorFiles, PlanSequencesLogLines)
{
    // The exposure of 60.0004 must be grouped and logged as 60 s. The dates run against the index:
    // k = 0 is 01-03, k = 1 is 01-02 and k = 2 is 01-01. G0 gets the smallest FWHM, 2.1, so that
    // the reference is clear.
    TColorFileInfos infos;
    const double nan = std::nan("");
    // 60 s: L 3, R 3, G 2, B 3 (dates out of order); 30 s: L, R, G but no B.
    for (int k = 0; k < 3; ++k)
        for (TColorChannel c : {L, R, G, B})
            if (!(c == G && k == 2))
                infos.push_back(Info(ColorStackChannelName(c) + std::to_string(k) + ".fits", c, 60.0004,
                                     "2025-01-0" + std::to_string(3 - k), c == G && k == 0 ? 2.1 : 3.0 + k));
    // The 30 s frames have no measured FWHM, so the planning also has to cope with NaN.
    for (TColorChannel c : {L, R, G})
        infos.push_back(Info(ColorStackChannelName(c) + "_30.fits", c, 30, "2025-01-05", nan));
    // The selection is a list of indices into infos, and the order that comes back consists of
    // such indices too.
    std::vector<int32_t> all(infos.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = int32_t(i);
    TColorChannelSet channels;
    std::vector<int32_t> order;
    TFilesLog log;
    ASSERT_TRUE(PlanSequences(infos, all, channels, order, log));
    // The scarcest channel decides: G has only two frames at 60 s, which makes two complete
    // sequences and leaves one frame each of L, R and B, the 3 extra ones. At 30 s B is absent, so
    // no sequence is complete and the three frames there are extra.
    const TFilesLog expected = {"Sequence 60 s: L 3  R 3  G 2  B 3  → complete 2, 3 extra frames skipped",
                                "Sequence 30 s: L 1  R 1  G 1  B 0  → complete 0, 3 extra frames skipped",
                                "Reference: sequence with frame G0.fits (G, FWHM 2.10 px)"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(channels.count(), 4u);
    // By date: k = 2 (date 01-01) first, then k = 1; G0 is in the second sequence, which leads.
    std::vector<std::string> names;
    for (int32_t i : order)
        names.push_back(fs::path(infos[size_t(i)].FileName).filename().string());
    // By date the first sequence is L2, R2, G1, B2 and the second L1, R1, G0, B1. The second one
    // is moved to the front as a whole because it holds the reference, and L0, R0 and B0, the
    // latest of their channels, are dropped.
    const std::vector<std::string> expectedOrder = {"L1.fits", "R1.fits", "G0.fits", "B1.fits",
                                                    "L2.fits", "R2.fits", "G1.fits", "B2.fits"};
    EXPECT_EQ(names, expectedOrder);

    std::vector<int32_t> noBlue;
    for (int32_t i : all)
        if (infos[size_t(i)].Channel != B)
            noBlue.push_back(i);
    // The log is emptied before each further call, so that the exact comparison sees the lines of
    // that call alone.
    log.clear();
    EXPECT_FALSE(PlanSequences(infos, noBlue, channels, order, log));
    EXPECT_EQ(log, TFilesLog{"Sequence: frames of channel B are missing – cannot stack by sequences."});
    // Here each colour is present, but B has 45 s instead of 30 s. This must fail for another
    // reason than a missing channel, and only the last line is compared because others may come
    // before it.
    TColorFileInfos apart = {Info("r.fits", R, 30, "", nan), Info("g.fits", G, 30, "", nan),
                             Info("b.fits", B, 45, "", nan)};
    log.clear();
    EXPECT_FALSE(PlanSequences(apart, {0, 1, 2}, channels, order, log));
    EXPECT_EQ(log.back(), "Sequence: no complete sequence (each channel needs a frame of the same exposure).");
}

TEST(ColorFiles, ColourAndMonoRuns)
{
    test::TTempDir dir;
    std::vector<TFileParams> files;
    for (int k = 0; k < 2; ++k)
        for (const char* f : {"R", "G", "B"})
            files.push_back({std::string("M42_") + f + "_" + std::to_string(k) + ".fits",
                             {std::string("FILTER=\"") + f + "\"", "EXPTIME=60",
                              "DATE-OBS=\"2025-01-02T03:0" + std::to_string(k) + ":00\""}});
    files.push_back({"dark.fits", {"IMAGETYP=\"Dark Frame\""}});
    files.push_back({"ha.fits", {"FILTER=\"Ha\""}});
    files.push_back({"oiii.fits", {"FILTER=\"OIII\""}});
    WriteFiles(dir, files);
    TColorFileInfos infos(files.size());
    // The entries keep the order of the files: R, G, B of the first round at 0 to 2, of the second
    // at 3 to 5, then the dark, Ha and OIII. They are read for colour, so the last three are not
    // usable.
    for (size_t i = 0; i < files.size(); ++i)
        ReadColorFileInfo(infos[i], dir / files[i].Name, true, 3, false);

    struct Case
    {
        const char* Name;
        bool BySequence;
        int32_t StopAt; // -1: never
        bool Calibrate;
    };
    const Case cases[] = {{"by file", false, -1, false},
                          {"by sequence, calibration of another size", true, -1, true},
                          {"stopped after 4 of 6", false, 4, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TQVFrame result;
        TFilesLog log;
        std::vector<int32_t> calls;
        // The total of 6 counts the usable files and not the nine given. The file name is empty
        // only in the closing call, where done equals total. Returning false asks the run to stop,
        // and with StopAt = -1 that never happens, as done starts at 0.
        TColorFilesProgress progress = [&](int32_t done, int32_t total, const std::string& file)
        {
            EXPECT_EQ(total, 6);
            EXPECT_EQ(file.empty(), done == total);
            calls.push_back(done);
            return done != c.StopAt;
        };
        TCalibration calibration;
        TQVFrame smallDark;
        // At 50 × 40 the dark cannot fit frames of 320 × 240. The run must go on with uncalibrated
        // frames and log this once for each of the six.
        smallDark.SetSize(50, 40, 1);
        calibration.SetDark(&smallDark, "dark50.fits");
        calibration.SetUseDark(true);
        const bool ok = StackColorFiles(infos, Settings(), {}, c.BySequence, result, log, progress,
                                        c.Calibrate ? &calibration : nullptr);
        // The refused files are logged before anything else, in the order of the list, so these
        // three indices hold in each case.
        EXPECT_EQ(log[0], "dark.fits: calibration frame (dark frame), skipped");
        EXPECT_EQ(log[1], "ha.fits: unknown filter \"Ha\", skipped");
        EXPECT_EQ(log[2], "oiii.fits: unknown filter \"OIII\", skipped");
        const auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
        const auto count = [&](const std::string& part)
        {
            return std::count_if(log.begin(), log.end(),
                                 [&](const std::string& l) { return l.find(part) != std::string::npos; });
        };
        EXPECT_EQ(count(": calibration size does not match, frame used uncalibrated"), c.Calibrate ? 6 : 0);
        if (c.StopAt < 0)
        {
            EXPECT_TRUE(ok);
            EXPECT_EQ(result.Planes, 3);
            EXPECT_TRUE(has("In stack: R 2  G 2  B 2")) << log.back();
            // Seven calls for six files: one before each file and one at the end. The stopped run
            // below gets its last call with 4, when four files are done.
            EXPECT_EQ(calls, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
        }
        else
        {
            EXPECT_TRUE(has("Interrupted after 4 of 6 files – stacked only from frames accepted so far."));
            EXPECT_EQ(calls, (std::vector<int32_t>{0, 1, 2, 3, 4}));
        }
        if (c.BySequence)
        {
            // The plan follows directly after the three skipped files. Two frames per channel
            // leave nothing over, so the line ends without a count of extra frames.
            EXPECT_EQ(log[3], "Sequence 60 s: R 2  G 2  B 2  → complete 2");
        }
    }

    // Mono: every usable file, the different filters noted.
    std::vector<TColorFileInfo> mono;
    for (const auto& i : infos)
        if (i.Filter == "Ha" || i.Filter == "OIII" || i.Filter == "R")
        {
            // The entries were read for colour, where Ha and OIII are refused. Clearing the note
            // and setting Usable turns them into valid input for a mono stack. The result is R, R,
            // Ha, OIII.
            mono.push_back(i);
            mono.back().Note.clear();
            mono.back().Usable = true;
        }
    TQVFrame result;
    TFilesLog log;
    std::string filter;
    ASSERT_TRUE(StackMonoFiles(mono, Settings(), result, log, filter, nullptr, nullptr));
    // Each filter is named once, in the order of its first appearance, although two of the frames
    // are R.
    EXPECT_EQ(log[0],
              "Mono stack: note, the frames have different filters (R, Ha, OIII) – they are stacked into one stack.");
    EXPECT_EQ(log[1].rfind("Reference: ", 0), 0u) << log[1];
    EXPECT_EQ(log.back(), "In stack: 4 frames, rejected 0");
    // Mixed filters leave the text empty. After the cut to the first two entries, both R, the
    // common filter is reported.
    EXPECT_EQ(filter, "");
    EXPECT_EQ(result.Planes, 1);
    log.clear();
    mono.resize(2);
    ASSERT_TRUE(StackMonoFiles(mono, Settings(), result, log, filter, nullptr, nullptr));
    EXPECT_EQ(filter, "R");
    log.clear();
    EXPECT_FALSE(StackMonoFiles({}, Settings(), result, log, filter, nullptr, nullptr));
    EXPECT_EQ(log, TFilesLog{"Mono stack: no file to stack."});
}

// Files the user unchecked stay out of every run, and a file removed after the listing costs only
// its own frame: it is logged as skipped and the other files still make the stack.
TEST(ColorFiles, UncheckedAndVanishedFiles)
{
    test::TTempDir dir;
    std::vector<TFileParams> files;
    for (int k = 0; k < 2; ++k)
        for (const char* f : {"R", "G", "B"})
            files.push_back({std::string(f) + std::to_string(k) + ".fits",
                             {std::string("FILTER=\"") + f + "\"", "EXPTIME=60",
                              "DATE-OBS=\"2025-01-02T03:0" + std::to_string(k) + ":00\""}});
    WriteFiles(dir, files);
    TColorFileInfos infos(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        ReadColorFileInfo(infos[i], dir / files[i].Name, true, 3, false);
    // The file is removed only after its entry was read, so infos[4] still says it is usable and
    // the loss shows up only when the stack opens the file.
    const std::string gone = dir / "G1.fits";
    fs::remove(gone);
    // The reason in the middle is the system's own text for a file that does not exist.
    const std::string goneLine = "cannot open " + gone + ": No such file or directory, skipped";
    const auto has = [](const TFilesLog& log, const std::string& line)
    { return std::find(log.begin(), log.end(), line) != log.end(); };

    struct Case
    {
        const char* Name;
        bool BySequence;
        const char* InStack;
    };
    // Stacked by file, only G1 is lost and the counts are R 2, G 1, B 2. By sequence, the sequence
    // that held G1 cannot be completed, so its R and B frames go with it and one frame per channel
    // remains.
    for (const Case& c :
         {Case{"by file", false, "In stack: R 2  G 1  B 2"}, Case{"by sequence", true, "In stack: R 1  G 1  B 1"}})
    {
        SCOPED_TRACE(c.Name);
        TQVFrame result;
        TFilesLog log;
        EXPECT_TRUE(StackColorFiles(infos, Settings(), {}, c.BySequence, result, log, nullptr, nullptr));
        EXPECT_TRUE(has(log, goneLine));
        EXPECT_TRUE(has(log, c.InStack)) << log.back();
        EXPECT_EQ(result.Planes, 3);
        if (c.BySequence)
        {
            // Only the start and the end of the line are compared, so the wording between them is
            // free to change.
            EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                                    [](const std::string& l) {
                                        return l.rfind("Sequence ", 0) == 0 &&
                                               l.find(") rejected entirely.") != std::string::npos;
                                    }));
        }
    }

    // Mono over the red and green files: G0 unchecked by the user, G1 gone.
    TColorFileInfos mono = {infos[0], infos[1], infos[3], infos[4]};
    // The four entries are R0, G0, R1 and G1. With G0 unchecked and G1 gone, R0 and R1 are left:
    // the stack has 2 frames, and neither of the missing ones counts as rejected.
    mono[1].Usable = false;
    TQVFrame result;
    TFilesLog log;
    std::string filter;
    ASSERT_TRUE(StackMonoFiles(mono, Settings(), result, log, filter, nullptr, nullptr));
    EXPECT_TRUE(has(log, goneLine));
    EXPECT_EQ(log.back(), "In stack: 2 frames, rejected 0");

    // Nothing checked: nothing to stack.
    for (auto& i : mono)
        i.Usable = false;
    log.clear();
    // A list in which nothing is checked must end just like an empty list: false, and one line in
    // the log.
    EXPECT_FALSE(StackMonoFiles(mono, Settings(), result, log, filter, nullptr, nullptr));
    EXPECT_EQ(log, TFilesLog{"Mono stack: no file to stack."});
}

} // namespace
