// The Results page offscreen: the list and its selection, the pictures of the three states
// (probed by pixel and kept as screenshots), the picture thirds, the PNG export, the saved and
// printed summary protocol (read back with poppler's tools) and the results self-test.

#include "framework/views/OrvoDraw.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "suite/controller/tests/OrvoResultFixture.h"
#include "suite/controller/ui/ResultsFrameUnit.h"
#include "suite/controller/ui/tests/PdfText.h"
#include "testing/OrvoTesting.h"

#include <QItemSelectionModel>
#include <QPrinterInfo>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace suite
{
namespace
{

using testing::TResultJobCase;
using testing::WriteResultJob;

// Each test writes job folders into a temporary data directory, builds the frame on page_ and
// drives it by Refresh, by row selection or by its buttons. The frame then loads one or two
// results, and the test reads its state, text, pictures and draw count. Dialogs never wait for a
// user: the answerer records their texts in boxes_ and saveAsked_ and takes the file name from
// saveAnswer_. The free functions below the fixture work out the pixels that the drawing code
// should have produced.
class ResultsFrameTest : public ::testing::Test
{
protected:
    ResultsFrameTest()
        : settings_(dir_ / "config/OrvoAnalyser.cfg"),
          answers_(platform::TDialogAnswers{
              .SaveFile = [this](QWidget*, platform::TSaveDialog& d) { return AnswerSave(d); },
              .Warn = [this](QWidget*, const std::string& t, const std::string& x) { boxes_.push_back(t + "|" + x); },
              .Error = [this](QWidget*, const std::string& t, const std::string& x) { boxes_.push_back(t + "|" + x); },
              .Inform = [this](QWidget*, const std::string& t, const std::string& x)
              { boxes_.push_back(t + "|" + x); }})
    {
        settings_.DataDir = dir_ / "data/";
        page_.resize(1110, 600);
    }

    bool AnswerSave(platform::TSaveDialog& d)
    {
        // What the frame proposed is recorded before FileName is overwritten with the answer.
        saveAsked_ = d.InitialDir + "|" + d.FileName + "|" + d.Title;
        // An empty saveAnswer_ plays the user who cancels the dialog.
        if (saveAnswer_.empty())
            return false;
        d.FileName = saveAnswer_;
        return true;
    }

    TResultsFrame& MakeFrame()
    {
        frame_ = std::make_unique<TResultsFrame>(&page_);
        frame_->Init(&settings_, [this](const std::string& m) { log_.push_back(m); });
        page_.show();
        return *frame_;
    }

    // Writes one job whose folder and name are the same, and returns the folder's path with a
    // closing slash. The case is taken by value, so a test can reuse its own copy for another job.
    // The time decides the place in the list, which shows the newest first.
    std::string Job(const std::string& folder, const std::string& time, TResultJobCase c = {})
    {
        c.Folder = folder;
        c.Name = folder;
        c.Time = time;
        return WriteResultJob(settings_.DataDir, c);
    }

    void SelectRows(std::initializer_list<int> rows)
    {
        // All rows go into one selection that is applied in a single call, and ClearAndSelect
        // drops the earlier rows. Selecting row by row would make the frame pass through states
        // the test does not mean.
        QItemSelection selection;
        for (int row : rows)
        {
            const QModelIndex first = frame_->lvResults->model()->index(row, 0);
            const QModelIndex last = frame_->lvResults->model()->index(row, 3);
            selection.select(first, last);
        }
        frame_->lvResults->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }

    std::vector<std::string> Column(int column) const
    {
        std::vector<std::string> texts;
        for (int i = 0; i < frame_->lvResults->topLevelItemCount(); ++i)
            texts.push_back(frame_->lvResults->topLevelItem(i)->text(column).toStdString());
        return texts;
    }

    // The order of the members matters: settings_ is built from the path of dir_, and frame_ is
    // destroyed before page_, the widget it was built on. The lambdas in answers_ use members
    // constructed after it, which works because they run only when a dialog is asked for.
    orvo::testing::TTempDir dir_;
    TOrvoSettings settings_;
    platform::TScopedDialogAnswers answers_;
    QWidget page_;
    std::unique_ptr<TResultsFrame> frame_;
    std::vector<std::string> log_;
    std::vector<std::string> boxes_;
    std::string saveAnswer_;
    std::string saveAsked_;
};

// Pixels of the picture close to a colour.
int CountColour(const QImage& image, QColor colour, int tolerance = 24)
{
    int count = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
        {
            const QColor c = rgb.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

QColor Colour(platform::TColor c)
{
    // The lowest byte of a TColor is red and the third is blue, so 0xFF0000 becomes QColor(0, 0,
    // 255).
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// What DrawNoData shows with that text on a control of the same size.
QImage NoDataPicture(const platform::TImage* like, const std::string& text)
{
    platform::TImage probe;
    // The size must be the same, since the tests compare the two images as a whole.
    probe.resize(like->size());
    framework::DrawNoData(&probe, text);
    return probe.Picture().Graphic();
}

// The colour of the map cell in the middle of a map picture drawn by DrawMapWithScale.
QColor MapCentrePixel(const platform::TImage* image, int rows)
{
    const QImage& b = image->Picture().Graphic();
    // Repeats the layout of the map drawing: 42 pixels of the height and 76 of the width are not
    // available to the map, whose corner lies at (6, 22). For a picture 260 wide and 250 high and
    // 256 rows, the width decides: the scale is 184 / 256, w is 184 and the centre pixel is (98,
    // 114). A change of that layout has to be made here too.
    const double scale = std::max(std::min(double(b.height() - 42) / rows, double(b.width() - 76) / rows), 0.001);
    const int w = std::max(10, int(platform::Round(rows * scale)));
    return b.pixelColor(6 + w / 2, 22 + w / 2);
}

TEST_F(ResultsFrameTest, RefreshKeepsTheSelectionOrTakesTheFirstRow)
{
    TResultsFrame& f = MakeFrame();
    EXPECT_FALSE(f.btResSave->isEnabled());
    f.Refresh();
    EXPECT_EQ(f.lbResState->text().toStdString(), "0 result(s) in " + settings_.DataDir);
    EXPECT_EQ(f.State(), 0);

    const std::string ten = Job("ten", "2026-03-01 10:00:00");
    const std::string eleven = Job("eleven", "2026-03-01 11:00:00");
    // The older job was written first, so the order of the columns below comes from the job times.
    // With nothing selected before, the refresh takes row 0.
    f.btResRefresh->click();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"eleven", "ten"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"OrvoIF", "OrvoIF"}));
    EXPECT_EQ(Column(2), (std::vector<std::string>{"25.5", "25.5"}));
    EXPECT_EQ(Column(3), (std::vector<std::string>{"2026-03-01 11:00:00", "2026-03-01 10:00:00"}));
    EXPECT_EQ(f.lbResState->text().toStdString(), "2 result(s) in " + settings_.DataDir);
    EXPECT_EQ(f.State(), 1);
    EXPECT_EQ(f.ResultA().Folder, eleven);
    EXPECT_TRUE(f.btResSave->isEnabled());
    EXPECT_TRUE(f.btResPrint->isEnabled());
    EXPECT_EQ(f.mmResText->toPlainText().split('\n').front().toStdString(), "ORVO ANALYSER - RESULT");

    // The selected folder stays selected across a refresh that puts a newer job on top.
    SelectRows({1});
    EXPECT_EQ(f.ResultA().Folder, ten);
    Job("twelve", "2026-03-01 12:00:00");
    // The refresh moves the selected job from row 1 to row 2 but leaves the same result selected,
    // so the draw count must not rise.
    const int draws = f.DrawCount();
    f.Refresh();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"twelve", "eleven", "ten"}));
    ASSERT_EQ(f.lvResults->selectedItems().size(), 1);
    EXPECT_EQ(f.lvResults->indexOfTopLevelItem(f.lvResults->selectedItems().front()), 2);
    EXPECT_EQ(f.ResultA().Folder, ten);
    EXPECT_EQ(f.DrawCount(), draws);

    // A job folder deleted between listing and loading: its error goes to the log.
    SelectRows({0});
    std::filesystem::remove_all(ten);
    SelectRows({2});
    EXPECT_EQ(f.State(), 0);
    EXPECT_EQ(log_.back(), "Results: no job.ini in " + ten);
    EXPECT_TRUE(f.mmResText->toPlainText().isEmpty());
    EXPECT_FALSE(f.btResSave->isEnabled());
}

TEST_F(ResultsFrameTest, TheListShowsTheRmsWithTheReportsDecimal)
{
    TResultsFrame& f = MakeFrame();
    // Stored values in the order the list shows them (newest first) and what it shows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"34.38712093311", "34.4"}, {"7", "7.0"}, {"0.04999", "0.0"}, {"", ""}, {"n/a", "n/a"}};
    for (size_t i = 0; i < cases.size(); ++i)
    {
        TResultJobCase c;
        c.Values = {{"RmsNm", cases[i].first}};
        // The hours run from 20 down to 16, always two digits, so the newest-first list keeps the
        // order of the cases.
        Job("job" + std::to_string(i), "2026-03-01 " + std::to_string(20 - i) + ":00:00", c);
    }
    f.Refresh();
    std::vector<std::string> shown;
    for (const auto& c : cases)
        shown.push_back(c.second);
    EXPECT_EQ(Column(2), shown);
}

TEST_F(ResultsFrameTest, AtMostTwoRowsAndOneDrawPerChange)
{
    Job("a", "2026-03-01 12:00:00");
    Job("b", "2026-03-01 11:00:00");
    Job("c", "2026-03-01 10:00:00");
    TResultsFrame& f = MakeFrame();
    f.Refresh();
    const int draws = f.DrawCount();
    // Three rows change at once: three selection events, one load and one drawing.
    SelectRows({0, 1, 2});
    EXPECT_EQ(f.DrawCount(), draws + 1);
    EXPECT_EQ(f.State(), 2);
    // A and B are the two upper selected rows in list order; the third is left out.
    EXPECT_EQ(f.ResultA().Name, "a");
    EXPECT_EQ(f.ResultB().Name, "b");
    EXPECT_TRUE(f.Comparison().Valid);
    EXPECT_EQ(f.mmResText->toPlainText().split('\n').front().toStdString(),
              "ORVO ANALYSER - COMPARISON OF TWO RESULTS");
    // The same pair again (the third row dropped) changes nothing that is shown.
    SelectRows({0, 1});
    // Calls the selection handler directly, once more with the same pair, to show that it compares
    // the pair and not just the event.
    f.lvResultsSelectItem();
    EXPECT_EQ(f.DrawCount(), draws + 1);
    SelectRows({1, 2});
    EXPECT_EQ(f.DrawCount(), draws + 2);
    EXPECT_EQ(f.ResultA().Name, "b");
    EXPECT_EQ(f.ResultB().Name, "c");
}

TEST_F(ResultsFrameTest, PicturesOfTheThreeStates)
{
    TResultsFrame& f = MakeFrame();
    // State 0: the message in the first picture, the others empty.
    EXPECT_EQ(f.imgRes1->Picture().Graphic(), NoDataPicture(f.imgRes1, "Select a result"));
    EXPECT_TRUE(f.imgRes2->Picture().Empty());
    EXPECT_TRUE(f.imgRes3->Picture().Empty());
    platform::testing::KeepShot(&page_, "results_state0");

    TResultJobCase spherical;
    spherical.Terms = {{4, 40.0}, {12, 30.0}};
    Job("a", "2026-03-01 12:00:00", spherical);
    TResultJobCase changed = spherical;
    // The second job differs in all its terms, so the difference map is not flat.
    changed.Terms = {{1, 20.0}, {4, -30.0}, {12, 10.0}};
    Job("b", "2026-03-01 11:00:00", changed);
    f.Refresh();
    ASSERT_EQ(f.State(), 1);
    // Map in the jet palette (both ends in its colour bar), PSF, and the MTF's grey and blue curves.
    const QImage& map = f.imgRes1->Picture().Graphic();
    // The two ends of the palette are looked for with a tolerance of only 4, so that neighbouring
    // colours of the scale hardly count.
    EXPECT_GT(CountColour(map, Colour(framework::PaletteColor(framework::TMapPalette::mpJet, 0.0)), 4), 10);
    EXPECT_GT(CountColour(map, Colour(framework::PaletteColor(framework::TMapPalette::mpJet, 1.0)), 4), 10);
    EXPECT_FALSE(f.imgRes2->Picture().Empty());
    // Not being empty is not enough, because the "no PSF" message is a picture as well.
    EXPECT_NE(f.imgRes2->Picture().Graphic(), NoDataPicture(f.imgRes2, "no PSF"));
    EXPECT_GT(CountColour(f.imgRes3->Picture().Graphic(), QColor(0, 0, 255), 60), 40);
    EXPECT_GT(CountColour(f.imgRes3->Picture().Graphic(), QColor(128, 128, 128), 8), 40);
    platform::testing::KeepShot(&page_, "results_state1");

    // State 2: both maps and the difference in the diverging palette on a scale symmetric about 0.
    SelectRows({0, 1});
    ASSERT_EQ(f.State(), 2);
    ASSERT_TRUE(f.Comparison().Valid);
    const QImage& diff = f.imgRes3->Picture().Graphic();
    EXPECT_GT(CountColour(diff, Colour(framework::PaletteColor(framework::TMapPalette::mpDiverging, 0.0)), 4), 10);
    EXPECT_GT(CountColour(diff, Colour(framework::PaletteColor(framework::TMapPalette::mpDiverging, 1.0)), 4), 10);
    const TOrvoComparison& c = f.Comparison();
    // Start values beyond any map value, so the first cell inside the mask replaces both. Cells
    // outside the mask have no part in the scale.
    double lo = 1e300, hi = -1e300;
    for (int32_t r = 0; r < 256; ++r)
        for (int32_t col = 0; col < 256; ++col)
            if (c.Mask[r][col])
            {
                lo = std::min(lo, c.DiffMap[r][col]);
                hi = std::max(hi, c.DiffMap[r][col]);
            }
    // The symmetric scale runs from -m to m. With lo = -10 and hi = 30, m is 30 and a difference
    // of 0 lies at 0.5, the middle of the palette; on the plain scale from lo to hi it would lie
    // at 0.25. The assertion after this makes sure the two scales differ enough to be told apart.
    const double m = std::max(std::abs(lo), std::abs(hi));
    // Spherical aberration is not odd: the plain scale would give the centre another colour.
    ASSERT_GT(std::abs(std::abs(lo) - std::abs(hi)), 0.2 * m);
    const QColor centre = MapCentrePixel(f.imgRes3, 256);
    EXPECT_EQ(centre, Colour(framework::PaletteColor(framework::TMapPalette::mpDiverging,
                                                     (c.DiffMap[128][128] + m) / (2 * m))));
    // Without this check the test could also pass with the plain scale.
    EXPECT_NE(centre, Colour(framework::PaletteColor(framework::TMapPalette::mpDiverging,
                                                     (c.DiffMap[128][128] - lo) / (hi - lo))));
    platform::testing::KeepShot(&page_, "results_state2");
}

TEST_F(ResultsFrameTest, NoOpticsAndAFailedComparison)
{
    // No wavelength anywhere: no PSF and no MTF.
    TResultJobCase dark;
    // The wavelength is given in two places, the profile and the Lambda line of the wavefront
    // file. Both have to go, or the frame could still work out the optics.
    dark.Profile.WavelengthNm = 0;
    const std::string folder = Job("dark", "2026-03-01 12:00:00", dark);
    const std::string wft = folder + "out/OrvoIF/wavefront.wft";
    std::istringstream in(orvo::testing::ReadTextFile(wft));
    std::string line, text;
    while (std::getline(in, line))
        if (line.rfind("Lambda", 0) != 0)
            text += line + "\n";
    orvo::testing::WriteTextFile(wft, text);
    // Two maps of which only opposite sides of the pupil lie on the files' samples.
    TResultJobCase right, left;
    right.MapSize = left.MapSize = 64;
    right.OutlineShiftX = -41.1;
    left.OutlineShiftX = 41.1;
    Job("right", "2026-03-01 11:00:00", right);
    Job("left", "2026-03-01 10:00:00", left);

    TResultsFrame& f = MakeFrame();
    f.Refresh();
    // The log's last line explains a failure, but back() must not be called on an empty log.
    ASSERT_EQ(f.State(), 1) << (log_.empty() ? "" : log_.back());
    // A result without optics still loads and keeps state 1; only the PSF and MTF pictures give
    // way to messages.
    EXPECT_FALSE(f.ResultA().Optics.Valid);
    EXPECT_EQ(f.imgRes2->Picture().Graphic(), NoDataPicture(f.imgRes2, "no PSF"));
    EXPECT_EQ(f.imgRes3->Picture().Graphic(), NoDataPicture(f.imgRes3, "no MTF"));
    EXPECT_NE(f.mmResText->toPlainText().indexOf("Strehl (PSF) -,"), -1);
    platform::testing::KeepShot(&page_, "results_nopsf");

    SelectRows({1, 2});
    ASSERT_EQ(f.State(), 2) << (log_.empty() ? "" : log_.back());
    // State 2 means that two results are shown, not that they could be compared. The reason for
    // the failure appears both in the third picture and in the text.
    EXPECT_FALSE(f.Comparison().Valid);
    EXPECT_EQ(f.Comparison().Message, "the pupils do not overlap");
    EXPECT_EQ(f.imgRes3->Picture().Graphic(), NoDataPicture(f.imgRes3, "the pupils do not overlap"));
    EXPECT_NE(f.mmResText->toPlainText().indexOf("Difference A - B: the pupils do not overlap"), -1);
    platform::testing::KeepShot(&page_, "results_nooverlap");
}

TEST_F(ResultsFrameTest, ThirdsAndPngExport)
{
    TResultsFrame& f = MakeFrame();
    page_.resize(1130, 640);
    // Lets the pending resize and layout events run before any geometry is read.
    QCoreApplication::processEvents();
    const int w = f.pnResImages->width();
    ASSERT_EQ(w, 1130 - 330);
    EXPECT_EQ(f.pnResImages->height(), 250);
    // The division drops the remainder and the last picture takes it: a width of 800 gives 266,
    // 266 and 268.
    EXPECT_EQ(f.imgRes1->geometry(), QRect(0, 0, w / 3, 250));
    EXPECT_EQ(f.imgRes2->geometry(), QRect(w / 3, 0, w / 3, 250));
    EXPECT_EQ(f.imgRes3->geometry(), QRect(2 * (w / 3), 0, w - 2 * (w / 3), 250));

    // State 0: the text and the one picture there is.
    std::string error;
    // The picture names come from the text file's name, s.txt giving s_1.png and so on. Missing
    // folders are made, and an empty picture writes no file.
    ASSERT_TRUE(f.ExportPng(dir_ / "out/sub/s.txt", error)) << error;
    EXPECT_TRUE(platform::FileExists(dir_ / "out/sub/s.txt"));
    EXPECT_TRUE(platform::FileExists(dir_ / "out/sub/s_1.png"));
    EXPECT_FALSE(platform::FileExists(dir_ / "out/sub/s_2.png"));
    EXPECT_FALSE(platform::FileExists(dir_ / "out/sub/s_3.png"));

    Job("a", "2026-03-01 12:00:00");
    f.Refresh();
    const int draws = f.DrawCount();
    page_.resize(1000, 640);
    QCoreApplication::processEvents();
    // A new size draws the pictures again, each then 670 / 3 = 223 pixels wide, so the export
    // below has the new size.
    EXPECT_GT(f.DrawCount(), draws);
    EXPECT_EQ(f.imgRes1->Picture().Width(), (1000 - 330) / 3);
    ASSERT_TRUE(f.ExportPng(dir_ / "out/r.txt", error)) << error;
    EXPECT_EQ(orvo::testing::ReadTextFile(dir_ / "out/r.txt"), f.mmResText->toPlainText().toStdString() + "\n");
    for (const char* png : {"r_1.png", "r_2.png", "r_3.png"})
    {
        // Loading the image shows that the file holds a readable picture, which its mere existence
        // would not.
        QImage image(QString::fromStdString(dir_ / (std::string("out/") + png)));
        EXPECT_FALSE(image.isNull()) << png;
    }
    // A folder that cannot be made.
    orvo::testing::WriteTextFile(dir_ / "file", "x");
    EXPECT_FALSE(f.ExportPng(dir_ / "file/x.txt", error));
    EXPECT_FALSE(error.empty());
}

using testing::PdfPages;
using testing::Pdftotext;

TEST_F(ResultsFrameTest, SaveProtocolAndItsFailure)
{
    Job("a", "2026-03-01 12:00:00");
    TResultsFrame& f = MakeFrame();
    f.Refresh();
    saveAnswer_ = dir_ / "proto/summary.txt";
    f.btResSave->click();
    // The dialog starts in the folder of the selected job, written without a closing slash.
    EXPECT_EQ(saveAsked_, settings_.DataDir + "Jobs/a|summary.txt|Summary protocol");
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back().rfind("Results: protocol saved: ", 0), 0u) << log_.back();
    EXPECT_NE(log_.back().find("summary.txt"), std::string::npos) << log_.back();
    EXPECT_NE(log_.back().find("summary.pdf"), std::string::npos) << log_.back();
    // One save writes the text, the pictures and a PDF next to each other, all named after the
    // chosen file.
    const std::string text = Pdftotext(dir_ / "proto/summary.pdf");
    for (const char* line : {"ORVO ANALYSER - RESULT", "Job:          a", "Zernike fit:"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_TRUE(platform::FileExists(dir_ / "proto/summary_1.png"));

    // A text file that cannot be written: the box, and nothing logged.
    const size_t logged = log_.size();
    orvo::testing::WriteTextFile(dir_ / "blocked", "x");
    saveAnswer_ = dir_ / "blocked/summary.txt";
    f.btResSave->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].rfind("Save protocol|", 0), 0u) << boxes_[0];
    EXPECT_EQ(log_.size(), logged);
}

TEST_F(ResultsFrameTest, PrintSummaryToPdf)
{
    Job("a", "2026-03-01 12:00:00");
    TResultsFrame& f = MakeFrame();
    f.Refresh();
    // The box appears only where no printer is installed, so this part is skipped on other
    // machines.
    if (QPrinterInfo::availablePrinterNames().isEmpty())
    {
        f.btResPrint->click();
        EXPECT_EQ(boxes_, std::vector<std::string>{"Print|No printer is installed."});
    }

    std::string error;
    ASSERT_TRUE(f.PrintSummary(dir_ / "one.pdf", error)) << error;
    // The number of characters in a line is known only after a print, so the long line below is
    // built from this one. At least 20 also leaves room for the short memo lines, which must not
    // be broken.
    const int32_t n = f.LastPrint().CharsPerLine;
    ASSERT_GE(n, 20);
    EXPECT_EQ(PdfPages(dir_ / "one.pdf"), 1);

    // A memo line of 2 N + 1 characters prints as three, with six blanks before each continuation;
    // many lines break onto further pages before the bottom margin.
    std::string longLine;
    // With n = 90 this makes 181 characters, printed as 90, 90 and 1. The running alphabet makes a
    // lost or doubled character at a break visible.
    for (int i = 0; i < 2 * n + 1; ++i)
        longLine += char('a' + i % 26);
    QString memo = "TITLE LINE\n" + QString::fromStdString(longLine);
    for (int i = 0; i < 200; ++i)
        memo += QString("\nline %1").arg(i, 3, 10, QChar('0'));
    // The print takes the text from the memo, so replacing it here is enough to print any content.
    f.mmResText->setPlainText(memo);
    ASSERT_TRUE(f.PrintSummary(dir_ / "long.pdf", error)) << error;
    EXPECT_GT(f.LastPrint().Pages, 1);
    EXPECT_EQ(PdfPages(dir_ / "long.pdf"), f.LastPrint().Pages);
    const std::string text = Pdftotext(dir_ / "long.pdf");
    // The line end directly after n characters proves that the break comes there and not later.
    EXPECT_NE(text.find(longLine.substr(0, size_t(n)) + "\n"), std::string::npos) << text.substr(0, 600);
    EXPECT_NE(text.find("      " + longLine.substr(size_t(n), size_t(n)) + "\n"), std::string::npos);
    EXPECT_NE(text.find("      " + longLine.substr(size_t(2 * n)) + "\n"), std::string::npos);
    for (int i = 0; i < 200; i += 37)
    {
        const QString l = QString("line %1").arg(i, 3, 10, QChar('0'));
        EXPECT_NE(text.find(l.toStdString()), std::string::npos) << i;
    }
    // No text below the bottom margin (one twentieth of the page width).
    const std::string boxes = Pdftotext(dir_ / "long.pdf", {"-bbox"});
    std::smatch page;
    ASSERT_TRUE(std::regex_search(boxes, page, std::regex("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\"")));
    const double pageWidth = std::stod(page[1]), pageHeight = std::stod(page[2]);
    const std::regex word("yMax=\"([0-9.]+)\"");
    double lowest = 0;
    for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word); it != std::sregex_iterator(); ++it)
        lowest = std::max(lowest, std::stod((*it)[1]));
    // Shows that a page is really filled; otherwise the margin check after it would pass with
    // nearly empty pages.
    EXPECT_GT(lowest, pageHeight * 0.8);
    // For a page of 595 by 842 points the margin is 29.75, so with one point of tolerance the
    // limit is 813.25.
    EXPECT_LE(lowest, pageHeight - pageWidth / 20 + 1.0);

    // A file that cannot be written fails with a reason.
    orvo::testing::WriteTextFile(dir_ / "blocked", "x");
    EXPECT_FALSE(f.PrintSummary(dir_ / "blocked/x.pdf", error));
    EXPECT_FALSE(error.empty());
}

TEST_F(ResultsFrameTest, SelfTestExitCodes)
{
    const std::string a = Job("a", "2026-03-01 12:00:00");
    const std::string b = Job("b", "2026-03-01 11:00:00");
    const std::string c = Job("c", "2026-03-01 10:00:00");
    TResultJobCase noMap;
    noMap.WriteMap = false;
    const std::string empty = Job("nomap", "2026-03-01 09:00:00", noMap);
    const std::string out = dir_ / "out";
    // Job folders that are no output folder: one whose job.ini is no file, one that lost it.
    const std::string oddJob = dir_ / "oddjob/";
    // Creates a directory named job.ini, so the path exists but is no file.
    std::filesystem::create_directories(oddJob + "job.ini");
    const std::string lostJob = dir_ / "lostjob/";
    std::filesystem::create_directories(lostJob + "sets");
    std::filesystem::create_directories(lostJob + "out");
    TResultsFrame& f = MakeFrame();
    std::string fifty;
    // The separator goes before every item but the first, so the list has 50 entries and no empty
    // one at its end.
    for (int i = 0; i < 50; ++i)
        fifty += (i ? ";" : "") + a;
    // The argument is one or two job folders, the output folder and, if wanted, a printer name,
    // parted by semicolons. Code 2 means the argument was refused, as with three jobs or a job
    // folder in the output's place; 1 that the result could not be loaded, 3 that printing failed
    // and 0 that all went well.
    const struct
    {
        std::string Argument;
        int32_t Code;
    } cases[] = {
        {"", 2},
        {";;;", 2},
        {"   ", 2},
        {a, 2},
        {a + ";" + b + ";" + c + ";" + out, 2},
        {fifty, 2},
        {out + ";" + a, 2},
        {a + ";" + oddJob, 2},
        {a + ";" + lostJob, 2},
        {empty + ";" + out, 1},
        {a + ";" + out + "/one", 0},
        {a + ";" + b + ";" + out + "/two", 0},
        {a + ";" + out + "/printer;no such printer", 3},
        {a + ";" + b + ";" + out + "/pdf;Orvo PDF", 0},
    };
    // The cases share one frame and run in this order. The PDF case has to stay last, because
    // LastPrint is compared with its file below.
    for (const auto& t : cases)
        EXPECT_EQ(f.SelfTest(t.Argument), t.Code) << t.Argument;
    // A refused argument must leave nothing behind in the folder it named as output.
    EXPECT_FALSE(platform::FileExists(oddJob + "summary.txt"));
    EXPECT_FALSE(platform::FileExists(lostJob + "summary.txt"));
    EXPECT_TRUE(platform::FileExists(out + "/one/summary.txt"));
    EXPECT_TRUE(platform::FileExists(out + "/one/summary_3.png"));
    EXPECT_EQ(orvo::testing::ReadTextFile(out + "/two/summary.txt").rfind("ORVO ANALYSER - COMPARISON", 0), 0u);
    EXPECT_FALSE(platform::FileExists(out + "/printer/summary.pdf"));
    EXPECT_EQ(PdfPages(out + "/pdf/summary.pdf"), f.LastPrint().Pages);
    EXPECT_NE(Pdftotext(out + "/pdf/summary.pdf").find("COMPARISON OF TWO RESULTS"), std::string::npos);
}

} // namespace
} // namespace suite
