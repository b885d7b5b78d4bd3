// The stack-from-files window with a real files job over small star-field FITS files (one per
// colour filter, a second filter for the mono case and a text file posing as FITS), driven
// offscreen as the main window and the user would: adding, checking, stopping, stacking, settings
// and the grid's night colours.

#include "capture/panels/fFileStack.h"

#include "../../stacking/tests/PlanetFixture.h"
#include "../../stacking/tests/StarFieldFixture.h"
#include "capture/pipeline/uFitsWriter.h"
#include "capture/pipeline/uSerWriter.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/uFlatNight.h"
#include "capture/toolkit/uTheme.h"
#include "platform/classlib/Format.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace capture
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// Makes one synthetic exposure of 128 by 96 pixels. The seed goes into the noise and into the last
// two values of T, the shift: seed 2 gives 1 and -0.5. The star list is requested with the same
// arguments each time, so the frames differ by shift and noise and can be aligned on each other.
TQVFrame Field(uint32_t seed)
{
    testing::TFieldParams spec;
    spec.Width = 128;
    spec.Height = 96;
    spec.Noise = 6;
    spec.Seed = seed;
    spec.T = {1, 0, 0.5 * seed, -0.25 * seed};
    spec.Stars = testing::RandomStars(30, 128, 96, 5, 2e4, 2e5, 1.6, 28, 22);
    return testing::MakeStarField(spec);
}

// L/R/G/B.fits, ha1..2.fits (FILTER Ha), bad.fits (text); written once.
const TTempDir& Fixture()
{
    // The static is filled by the lambda on the first call and shared by the tests after that.
    // They must treat the files as read-only; a test that deletes files copies them into its own
    // folder first.
    static const std::unique_ptr<TTempDir> dir = []
    {
        auto made = std::make_unique<TTempDir>();
        TFitsMeta meta;
        uint32_t seed = 1;
        // The seeds run on through the list: L, R, G, B and ha1 get 1 to 5, and ha2 below gets 6.
        // The two Ha frames thus have different shifts, and stacking them needs a real alignment.
        for (const char* filter : {"L", "R", "G", "B", "Ha"})
        {
            meta.Filter = filter;
            SaveFits(made->File(std::string(filter == std::string("Ha") ? "ha1" : filter) + ".fits"), Field(seed++),
                     meta);
        }
        meta.Filter = "Ha";
        SaveFits(made->File("ha2.fits"), Field(seed++), meta);
        WriteTextFile(made->File("bad.fits"), "this is not a FITS file");
        return made;
    }();
    return *dir;
}

// Ticks as the main window's timer does until no job runs, with a bounded wait.
bool TickUntilIdle(TFileStackDlg& dlg)
{
    // The steady clock is not moved by changes of the system time, so the limit of 20 seconds
    // holds. A job that hangs makes the function return false, and the caller's ASSERT_TRUE ends
    // the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dlg.IsBusy())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The job works in the background, and its results enter the dialog through this call. The
        // lists and state texts checked by the tests are those after the last tick.
        dlg.UpdateProgress();
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string Text(const QLabel* label)
{
    return label->text().toStdString();
}

// Builds a list entry in memory for the summary tests; the path under /data need not exist. Height
// is set to the same value as width, so 64 means 64 × 64. NaN is the default for a file without a
// measured FWHM.
TColorFileInfo Info(const std::string& name, bool used, TColorChannel channel, double fwhm = std::nan(""),
                    std::string note = {}, int32_t frames = 0, int32_t width = 0)
{
    TColorFileInfo f;
    f.FileName = "/data/" + name;
    f.Usable = used;
    f.HasChannel = true;
    f.Channel = channel;
    f.Fwhm = fwhm;
    f.Note = std::move(note);
    f.FrameCount = frames;
    f.Width = width;
    f.Height = width;
    return f;
}

// Makes usable files for the channels in the order L, R, G, B, numbered through all of them. The
// FWHM is 3.0 plus the number, so f0.fits is the sharpest whichever channel comes first: with no L
// frames it is an R frame.
TColorFileInfos Channels(int32_t l, int32_t r, int32_t g, int32_t b)
{
    TColorFileInfos list;
    const std::pair<TColorChannel, int32_t> counts[] = {
        {TColorChannel::ccL, l}, {TColorChannel::ccR, r}, {TColorChannel::ccG, g}, {TColorChannel::ccB, b}};
    for (auto [channel, n] : counts)
        for (int32_t i = 0; i < n; ++i)
            list.push_back(Info("f" + std::to_string(list.size()) + ".fits", true, channel, 3.0 + double(list.size())));
    return list;
}

// Calls FileStackSummary on lists built in memory, without a window or files, and compares the
// whole text including the line breaks.
TEST(FileStackSummary, TextsOfTheThreeModes)
{
    // The still image has a frame count of 0 but counts as one frame, so the usable files make 100
    // + 200 + 1 = 301 frames, and 30 % of them is 90.3, shown as 90. The 50 frames of the unusable
    // d.avi are left out.
    TColorFileInfos planet = {Info("a.ser", true, TColorChannel::ccL, NAN, "", 100, 64),
                              Info("b.ser", true, TColorChannel::ccL, NAN, "", 200, 64),
                              Info("c.png", true, TColorChannel::ccL, NAN, "", 0, 32),
                              Info("d.avi", false, TColorChannel::ccL, NAN, "cannot read", 50, 64)};
    // One file has a filter name and one has neither name nor channel, so both ways of counting
    // appear in the text. The dark frame has the smallest FWHM, 1.0, and must still not be named
    // as the reference because it is unusable.
    TColorFileInfos mono = Channels(0, 2, 0, 0);
    mono[0].Filter = "Ha";
    mono[1].Filter = "";
    mono[1].HasChannel = false;
    mono.push_back(Info("x.fits", false, TColorChannel::ccL, 1.0, "dark frame"));
    struct TCase
    {
        const char* Name;
        TColorFileInfos Files;
        TFileStackMode Mode;
        bool Sequences;
        std::string Expected;
    };
    // The number of sequences is the smallest count among the channels in use: 5, 4, 6 and 3 allow
    // 3. Without L frames the sequence shrinks to R+G+B and is still 3, the smallest of 4, 6 and
    // 3. A missing R, G or B allows no sequence, and the text says so instead of giving a number.
    const TCase cases[] = {
        {"empty", {}, TFileStackMode::fmMono, false, "The list is empty – add files or a folder with frames."},
        {"LRGB sequences", Channels(5, 4, 6, 3), TFileStackMode::fmColor, true,
         "Into the stack 18 of 18 files:  L 5   R 4   G 6   B 3\r\nSharpest: f0.fits (L, FWHM 3.00 px)\r\nBy "
         "sequences: at most 3 × L+R+G+B (same exposures), other frames are skipped."},
        {"RGB sequences", Channels(0, 4, 6, 3), TFileStackMode::fmColor, true,
         "Into the stack 13 of 13 files:  L 0   R 4   G 6   B 3\r\nSharpest: f0.fits (R, FWHM 3.00 px)\r\nBy "
         "sequences: at most 3 × R+G+B (same exposures), other frames are skipped."},
        {"missing B", Channels(2, 1, 1, 0), TFileStackMode::fmColor, true,
         "Into the stack 4 of 4 files:  L 2   R 1   G 1   B 0\r\nSharpest: f0.fits (L, FWHM 3.00 px)\r\nBy "
         "sequences: one of the channels R, G, B is missing."},
        {"mono filters", mono, TFileStackMode::fmMono, false,
         "Into the stack 2 of 3 files   (unusable 1):  Ha 1,  no filter 1\r\nNote: different filters are stacked "
         "into one stack – uncheck the frames that do not belong there.\r\nSharpest (reference): f0.fits (FWHM "
         "3.00 px)"},
        {"planet", planet, TFileStackMode::fmPlanet, false,
         "Into the stack 3 of 4 files, 301 frames in total; the best 30 % ≈ 90 frames will be stacked   (unusable "
         "1)\r\nThe files have different sizes (32 × 32, 64 × 64) – all are stacked; the ROI border a frame does "
         "not cover is averaged from the others.\r\nQuality is measured on all frames while stacking; Best per AP "
         "is taken from the Planets section, sharpening and colors from the Enhance tab."},
    };
    // The last argument is the percentage of frames to keep. It is 30 for all the cases but
    // appears only in the planetary text.
    for (const TCase& c : cases)
        EXPECT_EQ(FileStackSummary(c.Files, c.Mode, c.Sequences, 30), c.Expected) << c.Name;
}

// Takes one list through its whole life: adding with a duplicate, loading, checking by mouse, key
// and button, deleting a row and clearing. The five rows stay in the order L, R, G, B, bad until
// the delete, and the row numbers below rely on that.
TEST(FileStackDlg, ListingCheckingAndDuplicates)
{
    const TTempDir& f = Fixture();
    TFileStackDlg dlg(nullptr, TFileStackMode::fmColor);
    int32_t asked = 0;
    // The comma expression counts the call and then returns 3 as the answer. The count shows that
    // the dialog asks once for the whole batch and not once per file.
    dlg.OnMinStars = [&] { return ++asked, 3; };
    dlg.show();
    const std::vector<std::string> names = {f.File("L.fits"), f.File("R.fits"), f.File("L.fits"),
                                            f.File("G.fits"), f.File("B.fits"), f.File("bad.fits")};
    dlg.AddPaths(names);
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(dlg.Files.size(), 5u) << "the repeated path is dropped";
    EXPECT_EQ(dlg.Files[0].Note, "waiting to be loaded…");
    // A waiting file can't be checked while the job runs, and nothing can be added.
    dlg.ToggleRow(0);
    // The row stays unchecked after the toggle, because a file that has not been measured may
    // still turn out to be unusable.
    EXPECT_FALSE(dlg.Files[0].Usable);
    EXPECT_FALSE(dlg.btnAddFiles->isEnabled());
    EXPECT_TRUE(dlg.btnStop->isEnabled());
    ASSERT_TRUE(TickUntilIdle(dlg));
    EXPECT_EQ(Text(dlg.lblState), "5 files loaded.");
    EXPECT_EQ(dlg.sgFiles->rowCount(), 5);
    EXPECT_EQ(dlg.sgFiles->item(1, 2)->text(), "R");
    EXPECT_EQ(dlg.sgFiles->item(1, 7)->text(), QString::fromUtf8("128 × 96"));
    // The text file stays in the list with a note giving the reason instead of being dropped, so
    // the user can see which file was refused. Its check cell holds "0".
    EXPECT_FALSE(dlg.Files[4].Note.empty());
    EXPECT_EQ(dlg.sgFiles->item(4, 0)->text(), "0");
    EXPECT_TRUE(Text(dlg.lblSummary).starts_with("Into the stack 4 of 5 files:  L 1   R 1   G 1   B 1   (unusable 1)"))
        << Text(dlg.lblSummary);

    // Both paths are already listed. The unusable bad.fits counts as present too, so it is not
    // loaded again, and no job is started.
    dlg.AddPaths({f.File("R.fits"), f.File("bad.fits")});
    EXPECT_EQ(Text(dlg.lblState), "The selected files are already in the list.");
    EXPECT_EQ(dlg.Files.size(), 5u);

    // The noted file stays unchecked by click, Space and "Check all".
    dlg.CheckAllClick(false);
    // With no file checked there is nothing to stack and the button is disabled; checking a single
    // file below enables it again.
    EXPECT_FALSE(dlg.btnStack->isEnabled());
    QTest::mouseClick(dlg.sgFiles->viewport(), Qt::LeftButton, {},
                      dlg.sgFiles->visualItemRect(dlg.sgFiles->item(4, 0)).center());
    QTest::mouseClick(dlg.sgFiles->viewport(), Qt::LeftButton, {},
                      dlg.sgFiles->visualItemRect(dlg.sgFiles->item(0, 0)).center());
    EXPECT_FALSE(dlg.Files[4].Usable);
    EXPECT_TRUE(dlg.Files[0].Usable);
    EXPECT_TRUE(dlg.btnStack->isEnabled());
    dlg.sgFiles->selectAll();
    dlg.sgFiles->setFocus();
    // Space switches each selected row by itself instead of giving all of them one state. Row 0
    // was checked and becomes unchecked, row 1 was unchecked and becomes checked, and the noted
    // row 4 does not change.
    QTest::keyClick(dlg.sgFiles, Qt::Key_Space);
    EXPECT_FALSE(dlg.Files[0].Usable);
    EXPECT_TRUE(dlg.Files[1].Usable);
    EXPECT_FALSE(dlg.Files[4].Usable);
    dlg.CheckAllClick(true);
    EXPECT_FALSE(dlg.Files[4].Usable);
    EXPECT_TRUE(dlg.Files[3].Usable);
    platform::testing::KeepShot(&dlg, "filestack_day");

    // Delete removes the selected rows and rewrites the rows after them.
    dlg.sgFiles->clearSelection();
    // Row 1 is the R file. After the delete the G file moves up into row 1, so the grid and the
    // Files vector must be shortened together to keep the same numbering.
    dlg.sgFiles->selectRow(1);
    QTest::keyClick(dlg.sgFiles, Qt::Key_Delete);
    ASSERT_EQ(dlg.Files.size(), 4u);
    EXPECT_EQ(dlg.sgFiles->item(1, 2)->text(), "G");
    dlg.ClearClick();
    EXPECT_EQ(Text(dlg.lblSummary), "The list is empty – add files or a folder with frames.");
    EXPECT_FALSE(dlg.btnClear->isEnabled());
}

// Stops the listing straight after it was started. How many files are measured by then depends on
// the speed of the machine, so the test checks only what holds for each number from none to all
// six.
TEST(FileStackDlg, StopDuringListingKeepsTheMeasuredFiles)
{
    const TTempDir& f = Fixture();
    TFileStackDlg dlg(nullptr, TFileStackMode::fmMono);
    std::vector<std::string> names;
    for (const char* n : {"L", "R", "G", "B", "ha1", "ha2"})
        names.push_back(f.File(std::string(n) + ".fits"));
    dlg.AddPaths(names);
    dlg.StopClick();
    // The stop is a request: the state text changes at once, but the job ends later and the ticks
    // have to go on until the dialog is idle.
    EXPECT_EQ(Text(dlg.lblState), "Interrupting loading…");
    ASSERT_TRUE(TickUntilIdle(dlg));
    EXPECT_LE(dlg.Files.size(), names.size());
    EXPECT_EQ(dlg.sgFiles->rowCount(), int(dlg.Files.size()));
    EXPECT_EQ(Text(dlg.lblState),
              platform::Format("Loading interrupted, %d files loaded.", {int32_t(dlg.Files.size())}));
    // Entries still waiting at the stop must leave the list, because without a measurement nothing
    // is known about them.
    for (const TColorFileInfo& info : dlg.Files)
        EXPECT_NE(info.Note, "waiting to be loaded…") << info.FileName;
}

// A stop after a few files were measured: the list keeps exactly those, in the order added.
TEST(FileStackDlg, StopAfterSomeFilesKeepsOnlyThoseMeasured)
{
    const TTempDir& f = Fixture();
    TTempDir dir;
    std::vector<std::string> names;
    // Eighty copies make the listing long enough to be stopped in the middle. Each copy has its
    // own path, since a repeated path would be dropped.
    for (int32_t i = 0; i < 80; ++i)
    {
        names.push_back(dir.File("f" + std::to_string(i) + ".fits"));
        std::filesystem::copy_file(f.File(i % 2 ? "ha1.fits" : "ha2.fits"), names.back());
    }
    TFileStackDlg dlg(nullptr, TFileStackMode::fmMono);
    dlg.AddPaths(names);
    const auto measured = [&]
    {
        // A file counts as measured once its waiting note is gone, which is the sign the user sees
        // in the grid too.
        return std::count_if(dlg.Files.begin(), dlg.Files.end(),
                             [](const TColorFileInfo& i) { return i.Note != "waiting to be loaded…"; });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // No job results arrive without UpdateProgress, so it is called in the loop. The loop ends
    // with two measured files, with the end of the job or after 20 seconds; the assertion below
    // tells the case in which there is nothing left to stop.
    while (measured() < 2 && dlg.IsBusy() && std::chrono::steady_clock::now() < deadline)
    {
        dlg.UpdateProgress();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(dlg.IsBusy()) << "the listing ended before the stop";
    const auto before = measured();
    dlg.StopClick();
    ASSERT_TRUE(TickUntilIdle(dlg));
    // The job may finish more files between the count and the moment it notices the stop, so the
    // list may be longer than before but not shorter.
    ASSERT_GE(int64_t(dlg.Files.size()), int64_t(before));
    EXPECT_LT(dlg.Files.size(), names.size());
    EXPECT_EQ(dlg.sgFiles->rowCount(), int(dlg.Files.size()));
    EXPECT_EQ(Text(dlg.lblState),
              platform::Format("Loading interrupted, %d files loaded.", {int32_t(dlg.Files.size())}));
    for (size_t i = 0; i < dlg.Files.size(); ++i)
    {
        // Compared index by index with the paths as added, the remaining files must be the
        // beginning of that list without gaps.
        EXPECT_EQ(dlg.Files[i].FileName, names[i]);
        // The width is known only after the file has been read, so 128 proves a real measurement
        // and not just a changed note.
        EXPECT_EQ(dlg.Files[i].Width, 128) << names[i];
        EXPECT_TRUE(dlg.Files[i].Usable) << names[i];
    }
}

// FITS frames written by astropy with FILTER cards, and an AVI made by ffmpeg.
TEST(FileStackDlg, ListsFilesWrittenByOtherTools)
{
    TTempDir dir;
    std::string list;
    uint32_t seed = 1;
    for (const char* filter : {"Red", "Green", "Blue", "Luminance"})
    {
        const TQVFrame frame = Field(seed++);
        const std::string raw = dir.File(std::string(filter) + ".raw");
        // The stream is a temporary object, so the raw file is flushed and closed at the end of
        // this statement, before the script opens it. The size is two bytes for each sample.
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.Pixels.data()), std::streamsize(frame.SampleCount() * 2));
        // One line per image with the fields separated by tabs: the raw input, the FITS file to
        // write, the dimensions and the FILTER card.
        list += raw + "\t" + dir.File(std::string(filter) + ".fits") + "\t128\t96\t1\tFILTER=\"" + filter + "\"\n";
    }
    WriteTextFile(dir.File("list.txt"), list);
    auto r = orvo::testing::RunTool({orvo::testing::Python(),
                                     orvo::testing::SourcePath("capture/stacking/tests/write_fits_files.py"),
                                     dir.File("list.txt")});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    TFileStackDlg dlg(nullptr, TFileStackMode::fmColor);
    dlg.AddPaths({dir.File("Red.fits"), dir.File("Green.fits"), dir.File("Blue.fits"), dir.File("Luminance.fits")});
    ASSERT_TRUE(TickUntilIdle(dlg));
    ASSERT_EQ(dlg.Files.size(), 4u);
    for (int32_t row = 0; row < 4; ++row)
    {
        // Indexing the literal picks the letter for the row: row 0 is R from "Red" and row 3 is L
        // from "Luminance". The filter words must thus be recognised as channels, and the rows
        // must keep the order in which the files were added.
        EXPECT_EQ(dlg.sgFiles->item(row, 2)->text(), QString("RGBL"[row])) << row;
        EXPECT_EQ(dlg.sgFiles->item(row, 7)->text(), QString::fromUtf8("128 × 96")) << row;
    }
    EXPECT_TRUE(Text(dlg.lblSummary).starts_with("Into the stack 4 of 4 files:  L 1   R 1   G 1   B 1"))
        << Text(dlg.lblSummary);

    std::filesystem::create_directories(dir.File("video"));
    // ffmpeg draws its own test pattern, so no sample video is needed. Six uncompressed frames of
    // 64 by 48 are written, and these numbers come back in the width, the frame column and the
    // summary.
    r = orvo::testing::RunTool({"ffmpeg", "-v", "error", "-y", "-nostdin", "-f", "lavfi", "-i",
                                "testsrc=size=64x48:rate=5", "-frames:v", "6", "-c:v", "rawvideo", "-pix_fmt", "bgr24",
                                dir.File("video/clip.avi")});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    TFileStackDlg planet(nullptr, TFileStackMode::fmPlanet);
    ASSERT_TRUE(planet.AddFolder(dir.File("video")));
    ASSERT_TRUE(TickUntilIdle(planet));
    ASSERT_EQ(planet.Files.size(), 1u);
    EXPECT_TRUE(planet.Files[0].Usable) << planet.Files[0].Note;
    EXPECT_EQ(planet.Files[0].Width, 64);
    EXPECT_EQ(planet.sgFiles->item(0, 5)->text(), "6");
    EXPECT_TRUE(Text(planet.lblSummary).starts_with("Into the stack 1 of 1 files, 6 frames in total"))
        << Text(planet.lblSummary);
}

// Follows a stack from the button to the callbacks. The dialog asks OnStack for the job, runs it
// through the ticks, passes its messages to OnLog and hands the finished frame to OnStackDone. A
// second run with an unreadable file takes the path without a result.
TEST(FileStackDlg, StackDeliversTheFrameAndTheLog)
{
    const TTempDir& f = Fixture();
    TFileStackDlg dlg(nullptr, TFileStackMode::fmMono);
    std::vector<std::string> logged;
    TColorFileInfos handed;
    int32_t done = 0;
    int32_t width = 0;
    std::string summary;
    dlg.OnLog = [&](const std::string& line) { logged.push_back(line); };
    // The owner of the dialog creates the job here and the dialog runs it. In the mono mode the
    // dialog must pass neutral values for what the mode does not use: no sequences, 100 percent
    // kept and a point size of 0.
    dlg.OnStack = [&](const TColorFileInfos& files, bool bySequences, const std::vector<std::string>& darks,
                      const std::vector<std::string>& flats, TFileStackMode mode, int32_t keepPct, int32_t point)
    {
        EXPECT_FALSE(bySequences);
        EXPECT_EQ(keepPct, 100);
        EXPECT_EQ(point, 0);
        handed = files;
        TStackSettings settings;
        // Empty calibration lists are passed on as null pointers, which tells the job that there
        // are no darks or flats.
        return TColorFilesJob::Create(files, settings, {}, false, nullptr, darks.empty() ? nullptr : &darks,
                                      flats.empty() ? nullptr : &flats, mode);
    };
    dlg.OnStackDone = [&](const TQVFrame& frame, TFileStackMode mode, const std::string& text)
    {
        ++done;
        width = frame.Width;
        summary = text;
        EXPECT_EQ(mode, TFileStackMode::fmMono);
    };
    dlg.AddPaths({f.File("ha1.fits"), f.File("ha2.fits")});
    ASSERT_TRUE(TickUntilIdle(dlg));
    ASSERT_TRUE(dlg.btnStack->isEnabled()) << Text(dlg.lblSummary);
    dlg.StackClick();
    // OnStack has been called by the time StackClick returns, so the files can be checked at once.
    // The stacking itself is still running, as the next line shows.
    EXPECT_EQ(handed.size(), 2u);
    EXPECT_TRUE(dlg.IsBusy());
    ASSERT_TRUE(TickUntilIdle(dlg));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(width, 128);
    EXPECT_EQ(summary, "Ha");
    EXPECT_FALSE(logged.empty());
    EXPECT_EQ(Text(dlg.lblState),
              "Stacked – the result is in the preview, save it with the stack buttons in the Capture panel.");
    EXPECT_EQ(dlg.pbRun->value(), 0);

    // A stack that uses nothing: the state and the mode's log line, no result.
    dlg.CheckAllClick(false);
    // The checked entry is pointed at the text file after the listing. The dialog would not let a
    // user check such a file, so the fields are set directly to bring an unreadable file into the
    // stack.
    dlg.Files[0].Usable = true;
    dlg.Files[0].FileName = f.File("bad.fits");
    dlg.StackClick();
    ASSERT_TRUE(TickUntilIdle(dlg));
    // The count from the first run has not changed: a stack without usable frames must not call
    // OnStackDone, or the owner would show an empty picture as the result.
    EXPECT_EQ(done, 1);
    EXPECT_EQ(Text(dlg.lblState), "Nothing was stacked – details are in the log.");
    EXPECT_EQ(logged.back(), "Mono stack from files: no frame could be used");
}

// Adds a folder tree of SER videos and then checks which arguments the planetary settings give to
// OnStack. No stack is computed, since the callback returns no job.
TEST(FileStackDlg, PlanetaryFolderAndStackArguments)
{
    TTempDir dir;
    testing::TPlanetParams spec;
    spec.Width = 96;
    spec.Height = 80;
    spec.DiscX = 48;
    spec.DiscY = 40;
    spec.Radius = 20;
    const testing::TPlanetSequence seq(spec);
    std::filesystem::create_directories(dir.File("sub"));
    for (auto [name, count] : {std::pair{"a.ser", 10}, std::pair{"sub/b.ser", 4}})
    {
        // The writer takes a frame when it is opened and the same frame again in the loop. The
        // file holds only the frames from AddFrame, so the counts are 10 and 4.
        TSerWriter w(dir.File(name), seq.Frame(0), "", "", "");
        for (int32_t i = 0; i < count; ++i)
            w.AddFrame(seq.Frame(i));
        // The file is closed before the dialog opens it, so the listing reads a finished video.
        w.Close();
    }
    std::filesystem::create_directories(dir.File("empty"));
    TFileStackDlg dlg(nullptr, TFileStackMode::fmPlanet);
    // A folder without images is refused with a message and starts no job, so the same dialog can
    // take the next folder at once.
    EXPECT_FALSE(dlg.AddFolder(dir.File("empty")));
    EXPECT_EQ(Text(dlg.lblState), "There are no images or videos in the folder or its subfolders.");
    ASSERT_TRUE(dlg.AddFolder(dir.Path()));
    ASSERT_TRUE(TickUntilIdle(dlg));
    ASSERT_EQ(dlg.Files.size(), 2u);
    EXPECT_EQ(dlg.sgFiles->item(0, 5)->text(), "10");
    // The name is shown relative to the added folder, so files of the same name in different
    // subfolders can be told apart.
    EXPECT_EQ(dlg.sgFiles->item(1, 1)->text(), "sub/b.ser");
    EXPECT_TRUE(dlg.sgFiles->isColumnHidden(6));
    EXPECT_EQ(dlg.sgFiles->horizontalHeaderItem(2)->text(), "Format");
    dlg.seBest->setValue(50);
    // Changing the percentage updates the summary without a new listing: the files have 10 + 4 =
    // 14 frames, and 50 % of them is 7.
    EXPECT_TRUE(
        Text(dlg.lblSummary).starts_with("Into the stack 2 of 2 files, 14 frames in total; the best 50 % ≈ 7 frames"))
        << Text(dlg.lblSummary);
    // The point size can be edited only while its check box is on, and it is set to 48 below after
    // the box was checked.
    EXPECT_FALSE(dlg.seAP->isEnabled());
    dlg.chkAP->SetChecked(true);
    EXPECT_TRUE(dlg.seAP->isEnabled());
    dlg.seAP->setValue(48);
    std::vector<int32_t> handed;
    dlg.OnStack = [&](const TColorFileInfos&, bool bySequences, const std::vector<std::string>&,
                      const std::vector<std::string>&, TFileStackMode mode, int32_t keepPct, int32_t point)
    {
        handed = {bySequences ? 1 : 0, int32_t(mode), keepPct, point};
        // An empty pointer means that the owner refuses to stack. The dialog has to accept it and
        // stay idle instead of waiting for a job.
        return std::unique_ptr<TColorFilesJob>();
    };
    dlg.StackClick();
    // The values are the sequence flag, the mode, the percentage and the point size. 50 and 48 are
    // those set in the fields above, so the dialog passes on what it shows.
    EXPECT_EQ(handed, (std::vector<int32_t>{0, int32_t(TFileStackMode::fmPlanet), 50, 48}));
    EXPECT_FALSE(dlg.IsBusy()) << "no job returned: the window stays idle";
}

// Loads prepared settings, lets the dialog close and reads the file again. This covers the limits
// of the fields, the lists of calibration files and the separate sections of the planetary and the
// colour dialog.
TEST(FileStackDlg, SettingsAreClippedAndWrittenBack)
{
    TTempDir dir;
    const std::string cfg = dir.File("OrvoCapture.cfg");
    struct TCase
    {
        const char* Keep;
        const char* Size;
        int32_t ExpectedKeep;
        int32_t ExpectedSize;
    };
    // The percentage is limited to 1 to 100 and the size to 16 to 256. So 0 becomes 1 and 250
    // becomes 100, while 500 becomes 256 and 8 becomes 16; the last row lies inside both ranges
    // and passes unchanged.
    for (const TCase& c : {TCase{"0", "500", 1, 256}, TCase{"250", "8", 100, 16}, TCase{"45", "64", 45, 64}})
    {
        WriteTextFile(cfg, std::string("[PlanetStack]\nFolder=/data/sun\nKeepPct=") + c.Keep +
                               "\nAP=1\nAPSize=" + c.Size + "\nDark=/d/a.fits|/d/b.fits\nFlat=\n");
        auto dlg = std::make_unique<TFileStackDlg>(nullptr, TFileStackMode::fmPlanet, cfg);
        EXPECT_EQ(dlg->seBest->value(), c.ExpectedKeep) << c.Keep;
        EXPECT_EQ(dlg->seAP->value(), c.ExpectedSize) << c.Size;
        EXPECT_TRUE(dlg->chkAP->Checked());
        EXPECT_TRUE(dlg->seAP->isEnabled());
        EXPECT_EQ(dlg->LastFolder, "/data/sun");
        // Several files are stored in one value with a bar between them. An empty value gives an
        // empty list and not a list with one empty name.
        EXPECT_EQ(dlg->DarkFiles, (std::vector<std::string>{"/d/a.fits", "/d/b.fits"}));
        EXPECT_TRUE(dlg->FlatFiles.empty());
        EXPECT_EQ(dlg->edDark->text(), QString::fromUtf8("average of 2 frames: /d/a.fits …"));
        EXPECT_EQ(dlg->edFlat->text(), QString::fromUtf8("(not set – the Calibration section applies, if enabled)"));
        // The window is not shown here, so isVisible() would be false for every control.
        // isVisibleTo asks whether the box would appear if the dialog were shown.
        EXPECT_FALSE(dlg->chkSeq->isVisibleTo(dlg.get()));
        // The argument false clears the darks. The dark list must then be missing from the written
        // file too, which the last check of the loop confirms.
        dlg->CalibClearClick(false);
        // The settings are written when the dialog is destroyed, so it is held by a pointer and
        // released before the file is read.
        dlg.reset();
        const std::string text = ReadTextFile(cfg);
        EXPECT_NE(text.find("KeepPct=" + std::to_string(c.ExpectedKeep)), std::string::npos) << text;
        EXPECT_NE(text.find("APSize=" + std::to_string(c.ExpectedSize)), std::string::npos) << text;
        EXPECT_EQ(text.find("/d/a.fits"), std::string::npos) << text;
    }
    // The colour dialog keeps its own section.
    {
        // The inner block destroys the dialog at its end, and with that the settings are on disk
        // for the checks that follow.
        TFileStackDlg dlg(nullptr, TFileStackMode::fmColor, cfg);
        dlg.chkSeq->SetChecked(true);
    }
    EXPECT_NE(ReadTextFile(cfg).find("[FileStack]"), std::string::npos);
    EXPECT_NE(ReadTextFile(cfg).find("Sequences=1"), std::string::npos) << ReadTextFile(cfg);
}

// Settings edited by hand: negative, text and huge values end inside the fields' ranges, and
// what is written back is what the window shows.
TEST(FileStackDlg, AbsurdSettingsStayInRange)
{
    TTempDir dir;
    const std::string cfg = dir.File("OrvoCapture.cfg");
    struct TCase
    {
        const char* Keep;
        const char* Size;
    };
    // The values cover numbers below the range, plain text, an empty value, a number of 20 digits,
    // exponent notation, blanks around a number and the first numbers outside the signed 32-bit
    // range on either side: 2147483648 and -2147483649. Only the range is checked, not which value
    // inside it is chosen.
    for (const TCase& c : {TCase{"-5", "-40"}, TCase{"abc", "x32"}, TCase{"99999999999999999999", "1e9"},
                           TCase{"", "2147483648"}, TCase{"-2147483649", " 64 "}})
    {
        WriteTextFile(cfg, std::string("[PlanetStack]\nKeepPct=") + c.Keep + "\nAP=yes\nAPSize=" + c.Size + "\n");
        // Both values are kept outside the block, because the file is compared with them after the
        // dialog is gone.
        int32_t keep = 0, size = 0;
        {
            TFileStackDlg dlg(nullptr, TFileStackMode::fmPlanet, cfg);
            keep = dlg.seBest->value();
            size = dlg.seAP->value();
            EXPECT_GE(keep, 1) << c.Keep;
            EXPECT_LE(keep, 100) << c.Keep;
            EXPECT_GE(size, 16) << c.Size;
            EXPECT_LE(size, 256) << c.Size;
        }
        const std::string text = ReadTextFile(cfg);
        for (const std::string& line : {"KeepPct=" + std::to_string(keep), "APSize=" + std::to_string(size)})
        {
            const size_t at = text.find(line);
            ASSERT_NE(at, std::string::npos) << line << "\n" << text;
            // A plain search for "KeepPct=1" would also match "KeepPct=100". The text must
            // therefore end after the value or go on with something other than a digit.
            EXPECT_TRUE(at + line.size() == text.size() || !std::isdigit(text[at + line.size()])) << line;
        }
    }
}

// A file removed after it was listed, and folders that can't be scanned.
TEST(FileStackDlg, VanishedFileAndUnreadableFolders)
{
    const TTempDir& f = Fixture();
    TTempDir dir;
    // The files are copied because this test deletes them, and the shared fixture must stay
    // complete for the other tests.
    for (const char* n : {"ha1.fits", "ha2.fits", "L.fits"})
        std::filesystem::copy_file(f.File(n), dir.File(n));
    TFileStackDlg dlg(nullptr, TFileStackMode::fmMono);
    std::vector<std::string> logged;
    int32_t done = 0;
    dlg.OnLog = [&](const std::string& line) { logged.push_back(line); };
    dlg.OnStack = [&](const TColorFileInfos& files, bool, const std::vector<std::string>&,
                      const std::vector<std::string>&, TFileStackMode mode, int32_t, int32_t)
    {
        TStackSettings settings;
        return TColorFilesJob::Create(files, settings, {}, false, nullptr, nullptr, nullptr, mode);
    };
    dlg.OnStackDone = [&](const TQVFrame&, TFileStackMode, const std::string&) { ++done; };
    ASSERT_TRUE(dlg.AddFolder(dir.Path()));
    ASSERT_TRUE(TickUntilIdle(dlg));
    ASSERT_EQ(dlg.Files.size(), 3u);
    ASSERT_TRUE(dlg.btnStack->isEnabled());
    // The file goes away after the listing, so its entry is still checked and measured. Only the
    // stacking job can notice that it is missing.
    std::filesystem::remove(dir.File("L.fits"));
    dlg.StackClick();
    ASSERT_TRUE(TickUntilIdle(dlg));
    // The missing file is logged as skipped, and the two others still make the stack.
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        "cannot open " + dir.File("L.fits") + ": No such file or directory, skipped"),
              logged.end());
    EXPECT_FALSE(dlg.IsBusy());
    EXPECT_EQ(Text(dlg.lblState),
              "Stacked – the result is in the preview, save it with the stack buttons in the Capture panel.");
    EXPECT_EQ(done, 1);
    // Two of the three files are left, and the missing one is not counted as rejected, since it
    // was never compared with the others.
    EXPECT_NE(std::find(logged.begin(), logged.end(), "In stack: 2 frames, rejected 0"), logged.end());
    done = 0;

    // With all three files gone the same list is stacked again. The run must end normally with the
    // message and without a result.
    std::filesystem::remove(dir.File("ha1.fits"));
    std::filesystem::remove(dir.File("ha2.fits"));
    dlg.StackClick();
    ASSERT_TRUE(TickUntilIdle(dlg));
    EXPECT_EQ(done, 0);
    EXPECT_EQ(Text(dlg.lblState), "Nothing was stacked – details are in the log.");

    // A folder that is gone, and a file given as a folder: refused with the message, nothing added.
    dlg.ClearClick();
    // The list was emptied just before, so an empty Files after the refusal means that nothing was
    // added. The second path exists but is a file, which is a different failure from a missing
    // folder.
    for (const std::string& folder : {dir.File("gone"), f.File("ha1.fits")})
    {
        EXPECT_FALSE(dlg.AddFolder(folder)) << folder;
        EXPECT_TRUE(dlg.Files.empty()) << folder;
        EXPECT_FALSE(dlg.IsBusy()) << folder;
        EXPECT_FALSE(Text(dlg.lblState).empty()) << folder;
    }
}

// Switches to night and back with one open window and reads the grid's palette after each tick.
// NightShown is 1 for night and 0 for day.
TEST(FileStackDlg, GridColoursFollowNightMode)
{
    TFileStackDlg dlg(nullptr, TFileStackMode::fmPlanet);
    dlg.show();
    // The day colour is taken from the window itself before the switch, so the way back is
    // compared with the real starting state and not with a fixed colour.
    const QColor dayBase = dlg.sgFiles->palette().color(QPalette::Base);
    SetNightMode(true);
    ApplyThemeToForm(&dlg);
    dlg.UpdateProgress();
    EXPECT_EQ(dlg.NightShown, 1);
    EXPECT_EQ(dlg.sgFiles->palette().color(QPalette::Base), platform::ColorToQColor(ThemeColor(tcEditBg)));
    EXPECT_EQ(dlg.sgFiles->palette().color(QPalette::Highlight), platform::ColorToQColor(ThemeColor(tcBtnDown)));
    EXPECT_EQ(dlg.sgFiles->palette().color(QPalette::Mid), platform::ColorToQColor(ThemeColor(tcSectionLine)));
    platform::testing::KeepShot(&dlg, "filestack_night");
    // The night mode is global, so it has to be switched off again for the tests that follow as
    // well as for the checks below.
    SetNightMode(false);
    ApplyThemeToForm(&dlg);
    dlg.UpdateProgress();
    EXPECT_EQ(dlg.NightShown, 0);
    EXPECT_EQ(dlg.sgFiles->palette().color(QPalette::Base), dayBase);
    EXPECT_EQ(dlg.sgFiles->palette().color(QPalette::Mid), QColor(192, 192, 192));
}

// Puts every text table back to English, also when a check above failed: a language without any
// source rewrites them all, then English unloads the tables.
struct TEnglishAtExit
{
    // The temporary folder has no languages directory, so no translation file is found beside the
    // program. It has to exist until both calls are done, which its place as a local variable
    // ensures.
    ~TEnglishAtExit()
    {
        TTempDir empty;
        TTranslationPlace place;
        place.ProgramFolder = empty.Path();
        LoadTranslation("cs", place);
        LoadTranslation("en", place);
    }
};

// A German file beside the program reaches the caption, buttons, hints, grid titles, cells,
// summary and state texts; a translated pattern asking for other arguments leaves that one text
// English instead of failing on every tick. The template for translators lists the texts.
TEST(FileStackDlg, TextsShowTheLoadedTranslation)
{
    const TTempDir& f = Fixture();
    TTempDir program;
    std::filesystem::create_directories(program / "languages");
    // The catalogue leaves out some texts, such as that of the Clear button, to check that they
    // stay English. Its last entry uses %s where the source has %d, which is the pattern that has
    // to be refused.
    WriteTextFile(program / "languages/OrvoCapture.de.po",
                  "msgid \"Stack from files (color from filters L, R, G, B)\"\n"
                  "msgstr \"Stapeln aus Dateien (Farbe aus den Filtern L, R, G, B)\"\n\n"
                  "msgid \"Check all\"\nmsgstr \"Alle markieren\"\n\n"
                  "msgid \"\"\n\"Add all FITS files from the folder and its subfolders (e.g. L, R, G, B).\\n\"\n"
                  "\"Darks, flats, biases and composite color frames are marked as unusable.\"\n"
                  "msgstr \"Alle FITS-Dateien des Ordners.\\nDunkelbilder werden markiert.\"\n\n"
                  "msgid \"Capture time\"\nmsgstr \"Aufnahmezeit\"\n\n"
                  "msgid \"The list is empty.\"\nmsgstr \"Die Liste ist leer.\"\n\n"
                  "msgid \"The list is empty \xE2\x80\x93 add files or a folder with frames.\"\n"
                  "msgstr \"Die Liste ist leer \xE2\x80\x93 Dateien oder einen Ordner hinzuf\xC3\xBCgen.\"\n\n"
                  "msgid \"waiting to be loaded\xE2\x80\xA6\"\nmsgstr \"wartet auf das Laden\xE2\x80\xA6\"\n\n"
                  "msgid \"The selected files are already in the list.\"\n"
                  "msgstr \"Die gew\xC3\xA4hlten Dateien sind schon in der Liste.\"\n\n"
                  "msgid \"%d files loaded.\"\nmsgstr \"%s Dateien geladen.\"\n");
    // Created before the German texts are loaded, so each way out of the test restores English. It
    // stands outside the inner block, so the dialog is destroyed before the texts change back.
    const TEnglishAtExit english;
    TTranslationPlace place;
    place.ProgramFolder = program.Path();
    // The language is loaded before the dialog is built, so the caption, the buttons and the grid
    // titles are German from the start.
    LoadTranslation("de", place);
    {
        TFileStackDlg dlg(nullptr, TFileStackMode::fmColor);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), "Stapeln aus Dateien (Farbe aus den Filtern L, R, G, B)");
        EXPECT_EQ(dlg.btnCheckAll->Text(), "Alle markieren");
        // The catalogue separates lines with a single line feed, while the hint has a carriage
        // return and a line feed. The line ends must be matched in both directions, or the
        // multi-line text would not be found at all.
        EXPECT_EQ(dlg.btnAddDir->toolTip(), "Alle FITS-Dateien des Ordners.\r\nDunkelbilder werden markiert.");
        EXPECT_EQ(dlg.btnClear->Text(), "Clear list") << "untranslated texts stay English";
        EXPECT_EQ(dlg.sgFiles->horizontalHeaderItem(4)->text(), "Aufnahmezeit");
        // A new window shows a shorter text than a cleared list. They are two separate entries in
        // the catalogue, and the longer one is checked after ClearClick.
        EXPECT_EQ(Text(dlg.lblSummary), "Die Liste ist leer.");

        dlg.AddPaths({f.File("L.fits")});
        EXPECT_EQ(dlg.sgFiles->item(0, 8)->text(), QString::fromUtf8("wartet auf das Laden\xE2\x80\xA6"));
        ASSERT_TRUE(TickUntilIdle(dlg));
        // The refused pattern falls back to the English one, which is filled in as usual with the
        // count 1. The German texts around it are not affected.
        EXPECT_EQ(Text(dlg.lblState), "1 files loaded.");
        dlg.AddPaths({f.File("L.fits")});
        EXPECT_EQ(Text(dlg.lblState), "Die gew\xC3\xA4hlten Dateien sind schon in der Liste.");
        dlg.ClearClick();
        EXPECT_EQ(Text(dlg.lblSummary), "Die Liste ist leer \xE2\x80\x93 Dateien oder einen Ordner hinzuf\xC3\xBC"
                                        "gen.");
        platform::testing::KeepShot(&dlg, "filestack_de");
    }

    // German is still loaded here, but the template must contain the English source texts, because
    // translators work from those.
    const std::string pot = BuildPotTemplate();
    // Each entry is searched together with its reference line, so the identifier and the text must
    // belong to each other. The last one shows that a line break inside a text is written as an
    // escape within a single msgid.
    for (const char* entry :
         {"#: utxtui.rscheckall\nmsgid \"Check all\"\n",
          "#: utxtui.rsloadingandmeasuringdds\nmsgid \"Loading and measuring %d / %d: %s\"\n",
          "#: utxtui.rsaddallfitsfilesfromthe\nmsgid \"Add all FITS files from the folder and its subfolders (e.g. "
          "L, R, G, B).\\nDarks, flats, biases and composite color frames are marked as unusable.\"\n"})
        EXPECT_NE(pot.find(entry), std::string::npos) << entry;
}

} // namespace
} // namespace capture
