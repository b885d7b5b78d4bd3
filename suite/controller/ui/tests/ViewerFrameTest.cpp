// The Viewer page offscreen: files of every kind chosen by extension, their info lines against
// the image routines, the display options with their undo history, the mouse on the views, and
// the page inside the main window (menu, command line, settings). Screenshots are kept.

#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoXisf.h"
#include "framework/image/OrvoZernike.h"
#include "framework/image/shared/OrvoTypes.h"
#include "framework/views/OrvoFormFit.h"
#include "platform/classlib/FloatText.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "services/OrvoStack.h"
#include "suite/controller/ui/ViewerFrameUnit.h"
#include "suite/controller/ui/tests/OrvoMainFormFixture.h"
#include "testing/OrvoTesting.h"

#include <QImage>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace suite::testing
{
namespace
{

using framework::TByteMask;
using framework::TDoubleImage;

// A seeded noisy frame (mean 1000, sigma 10) with a bright spot and `hot` isolated hot pixels.
TDoubleImage NoisyFrame(int32_t w, int32_t h, int32_t hot, uint32_t seed)
{
    // The fixed seed gives the same noise on every run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 10);
    // Height comes first here and the row first in the indexing, although the function takes width
    // before height.
    TDoubleImage img(h, w);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            img[r][c] =
                1000 + 3000 * std::exp(-((r - h / 2) * (r - h / 2) + (c - w / 3) * (c - w / 3)) / 50.0) + noise(rng);
    // The steps of 7 rows and 11 columns keep the hot pixels apart, so none is a neighbour of
    // another. With hot = 3 they lie at (5, 10), (12, 21) and (19, 32) as row and column; the
    // frame must be large enough to hold the last one, as there is no bounds check.
    for (int32_t i = 0; i < hot; ++i)
        img[5 + 7 * i][10 + 11 * i] += 20000;
    return img;
}

// A defocus-like map of N x N (nm) inside a round pupil.
void SaveMap(const std::string& file, int32_t n, double lambda)
{
    TDoubleImage map(n, n);
    TByteMask mask(n, n);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            // Maps pixel centres to -1..1 with y pointing up. For n = 4 the columns give x =
            // -0.75, -0.25, 0.25 and 0.75, and row 0 gives y = 0.75.
            const double x = (c + 0.5) / n * 2 - 1, y = 1 - (r + 0.5) / n * 2;
            const double rho2 = x * x + y * y;
            // Pixels outside the unit circle are skipped, so the mask is set to 1 for the round
            // pupil alone.
            if (rho2 > 1)
                continue;
            mask[r][c] = 1;
            // Defocus plus a tilt along x: -40 nm at the centre, 40 + 15 = 55 nm at the right rim
            // and 40 - 15 = 25 nm at the left. The tilt makes the map lopsided.
            map[r][c] = 40 * (2 * rho2 - 1) + 15 * x;
        }
    // The 200 and 1600 come back in the viewer's info as "Diameter: 200.0 mm" and "ROC: 1600.0
    // mm".
    framework::SaveWft(file, map, mask, false, lambda, 200, 1600, 0, 0, 0);
    // A lambda of 0 asks for a file without a wavelength. The map is still written in full first
    // and then loses that one line, so the rest stays in the normal format.
    if (lambda > 0)
        return;
    // A file without the wavelength line.
    std::ifstream in(file);
    std::string text, line;
    // rfind with position 0 matches at the start of the line only, so lines that merely contain
    // the word are kept.
    while (std::getline(in, line))
        if (line.rfind("Lambda", 0) != 0)
            text += line + "\n";
    // The same file is written next, so the reading stream is closed first.
    in.close();
    orvo::testing::WriteTextFile(file, text);
}

void SavePng(const std::string& file, int32_t w, int32_t h, bool colour)
{
    // The pixel format decides what the viewer later reports: Grayscale8 is saved as a mono PNG,
    // RGB32 as a colour one.
    QImage img(w, h, colour ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // A ramp over the full range: with w = 50 the first column is 0 and the last 49 * 255
            // / 49 = 255. The max keeps the division valid for a picture one pixel wide, which
            // dot.png is.
            const int v = (x * 255) / std::max(1, w - 1);
            img.setPixel(x, y, colour ? qRgb(v, 255 - v, (y * 255) / std::max(1, h - 1)) : qRgb(v, v, v));
        }
    // ASSERT macros need a function that returns void, and a failure leaves this helper but not
    // the test that called it.
    ASSERT_TRUE(img.save(QString::fromStdString(file), "PNG"));
}

// TIFF pictures through Debian's Python (tifffile): a 16-bit mono ramp and an 8-bit colour one.
void SaveTiff(const std::string& file, int32_t w, int32_t h, bool colour)
{
    // File name, size and colour flag arrive as arguments, so no path has to be quoted inside the
    // script; with -c, argv[1] is the first of them. The mono ramp ends at 60000, which needs 16
    // bits and gives the expected "Full scale: 65535".
    const std::string script = "import sys, numpy as np, tifffile\n"
                               "w, h, colour = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == '1'\n"
                               "x = np.tile(np.arange(w), (h, 1))\n"
                               "if colour:\n"
                               "    a = (x * 255 // max(1, w - 1)).astype(np.uint8)\n"
                               "    tifffile.imwrite(sys.argv[1], np.dstack([a, 255 - a, a // 2]), photometric='rgb')\n"
                               "else:\n"
                               "    tifffile.imwrite(sys.argv[1], (x * 60000 // max(1, w - 1)).astype(np.uint16))\n";
    const auto run = orvo::testing::RunTool(
        {ORVO_PYTHON, "-c", script, file, std::to_string(w), std::to_string(h), colour ? "1" : "0"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
}

std::vector<std::string> MemoLines(const TViewerFrame& f)
{
    std::vector<std::string> lines;
    // split keeps empty parts, so a newline at the end of the memo would count as one more line.
    // The tests that count lines rely on this.
    for (const QString& l : f.mmImgInfo->toPlainText().split('\n'))
        lines.push_back(l.toStdString());
    return lines;
}

// Compares whole lines, so "Exposure: 2.5000 s" must match to the last digit.
bool HasLine(const TViewerFrame& f, const std::string& line)
{
    for (const std::string& l : MemoLines(f))
        if (l == line)
            return true;
    return false;
}

// Looks at the start of the lines only. It serves to show that an entry is absent, where no value
// can be named.
bool HasPrefix(const TViewerFrame& f, const std::string& prefix)
{
    for (const std::string& l : MemoLines(f))
        if (l.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Places the frame on a bare page widget, without the main window. The frame has page_ as its
// parent and is also owned by frame_; since members are destroyed in reverse order, the frame goes
// first and takes itself off the page, so it is not deleted twice. It works on settings_ through a
// pointer, and its messages are collected in log_.
class ViewerFrameTest : public MainFormTest
{
protected:
    ViewerFrameTest() : settings_(dir_ / "config/OrvoAnalyser.cfg")
    {
        page_.resize(900, 600);
        frame_ = std::make_unique<TViewerFrame>(&page_);
        frame_->Init(&settings_, [this](const std::string& m) { log_.push_back(m); });
        page_.show();
        QCoreApplication::processEvents();
    }
    // Done writes the options back through the settings pointer, so it runs here, while settings_
    // and the page still exist.
    ~ViewerFrameTest() override { frame_->Done(); }

    TOrvoSettings settings_;
    QWidget page_;
    std::unique_ptr<TViewerFrame> frame_;
    std::vector<std::string> log_;
};

TEST_F(ViewerFrameTest, ChoosesMapOrImageByExtensionAndWritesTheInfo)
{
    SaveFloatFits(dir_ / "exposed.fits", NoisyFrame(64, 48, 0, 1), {"EXPTIME =                  2.5"});
    // The upper case extensions here and below show that the choice by extension ignores case, and
    // the name with a space and an umlaut that such paths reach the loaders whole.
    SaveFloatFits(dir_ / "plain.FIT", NoisyFrame(40, 30, 0, 2), {});
    SavePng(dir_ / "colour.png", 50, 40, true);
    SavePng(dir_ / "mono name ä.png", 30, 20, false);
    SaveTiff(dir_ / "mono16.tif", 36, 28, false);
    SaveTiff(dir_ / "colour.TIFF", 20, 16, true);
    std::vector<TDoubleImage> planes;
    planes.push_back(NoisyFrame(32, 24, 0, 3));
    // A single plane, which is why the viewer is expected to call this file mono.
    framework::WriteXisfFile(dir_ / "frame.xisf", planes, framework::DefaultXisfWriteOptions(), {});
    SaveMap(dir_ / "MAP.WFT", 64, 632.8);
    SaveMap(dir_ / "nolambda.wft", 48, 0);
    // A camera RAW file: a DNG mosaic written by the image fixtures' own writer, read by LibRaw.
    const auto dng = orvo::testing::RunTool({"/usr/bin/python3", "-c",
                                             "import sys; sys.path.insert(0, sys.argv[1])\n"
                                             "import numpy as np, make_image_fixtures as f\n"
                                             "m = (np.arange(f.RAW_W * f.RAW_H) % 3000 + 100).astype('<u2')\n"
                                             "f.write_dng(sys.argv[2], m.reshape(f.RAW_H, f.RAW_W), cfa='RGGB')\n",
                                             orvo::testing::SourcePath("framework/image/tests"), dir_ / "camera.dng"});
    ASSERT_EQ(dng.ExitCode, 0) << dng.Output;

    struct TCase
    {
        // The strings in Lines must appear as whole lines; those in Absent are prefixes that no
        // line may start with.
        std::string File;
        TPreviewKind Kind;
        std::vector<std::string> Lines;
        std::vector<std::string> Absent;
    };
    const TCase cases[] = {
        {"exposed.fits", TPreviewKind::pkImage, {"exposed.fits", "Size: 64 x 48 px, mono", "Exposure: 2.5000 s"}, {}},
        {"plain.FIT", TPreviewKind::pkImage, {"Size: 40 x 30 px, mono"}, {"Exposure:"}},
        {"colour.png",
         TPreviewKind::pkImage,
         {"Size: 50 x 40 px, colour", "Full scale: 255", "Shown: RGB colour (linked stretch), statistics: luminance"},
         {"Exposure:"}},
        {"mono name ä.png", TPreviewKind::pkImage, {"Size: 30 x 20 px, mono", "Channel used: luminance"}, {}},
        {"frame.xisf", TPreviewKind::pkImage, {"Size: 32 x 24 px, mono"}, {}},
        {"mono16.tif", TPreviewKind::pkImage, {"Size: 36 x 28 px, mono", "Full scale: 65535"}, {"Exposure:"}},
        {"colour.TIFF", TPreviewKind::pkImage, {"Size: 20 x 16 px, colour", "Full scale: 255"}, {}},
        {"camera.dng", TPreviewKind::pkImage, {"camera.dng", "Size: 48 x 32 px, colour"}, {}},
        {"MAP.WFT",
         TPreviewKind::pkMap,
         {"MAP.WFT", "Lambda: 632.8 nm", "Diameter: 200.0 mm", "ROC: 1600.0 mm", "Zernike (ANSI, nm RMS):"},
         {"Obstruction:"}},
        {"nolambda.wft", TPreviewKind::pkMap, {"Lambda: not given (550 nm)"}, {}},
    };
    // One frame loads all the files in turn, so leftovers show up too: plain.FIT comes right after
    // a file with an exposure and must not show one, and MAP.WFT must replace the image view left
    // by camera.dng.
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.File);
        frame_->LoadPreviewFile(dir_ / c.File);
        EXPECT_EQ(frame_->Kind(), c.Kind);
        EXPECT_EQ(frame_->lbImgFile->text().toStdString(), dir_ / c.File);
        for (const std::string& line : c.Lines)
            EXPECT_TRUE(HasLine(*frame_, line)) << line << "\n" << frame_->mmImgInfo->toPlainText().toStdString();
        for (const std::string& prefix : c.Absent)
            EXPECT_FALSE(HasPrefix(*frame_, prefix)) << prefix;
        EXPECT_EQ(frame_->ImagePreview->isHidden(), c.Kind == TPreviewKind::pkMap);
        EXPECT_EQ(frame_->ImageMap->isHidden(), c.Kind != TPreviewKind::pkMap);
        if (c.Kind == TPreviewKind::pkImage)
        {
            // The expected figures are computed afresh from the plane the viewer prepared, with
            // percentile 50 as the median and 100 as the maximum, both to one decimal like the
            // info lines.
            const TDoubleImage& grey = frame_->Prepared().Grey;
            for (const auto& [label, pct] : std::vector<std::pair<std::string, double>>{
                     {"Percentile 0.5 %: ", 0.5}, {"Median: ", 50}, {"Percentile 99.8 %: ", 99.8}, {"Maximum: ", 100}})
                EXPECT_TRUE(HasLine(*frame_, label + platform::FormatFixed(framework::ImagePercentile(grey, pct), 1)))
                    << label;
        }
    }
    // Loading without an error writes no message, so one entry here means that some file failed.
    EXPECT_TRUE(log_.empty());

    // The map: its size line, its PV and RMS, and at most 15 terms in the fixed format.
    frame_->LoadPreviewFile(dir_ / "MAP.WFT");
    const framework::TOrvoWftData& map = frame_->Map();
    // The count of 15 below proves a limit only if the map has more coefficients than that.
    ASSERT_GT(map.Coefficients.size(), 15u);
    // The stored size and the shown size are separate figures: the second is twice GridSize.
    EXPECT_TRUE(HasLine(*frame_, "DFTFringe map 64 x 64, shown " + std::to_string(2 * map.GridSize) + " x " +
                                     std::to_string(2 * map.GridSize)));
    double pv = 0, rms = 0;
    framework::MapPvRms(map.Map, map.Mask, pv, rms);
    EXPECT_TRUE(HasLine(*frame_, "PV: " + platform::FormatFixed(pv, 1) + " nm, RMS: " + platform::FormatFixed(rms, 1) +
                                     " nm (map as stored)"));
    const std::vector<std::string> lines = MemoLines(*frame_);
    const auto head = std::find(lines.begin(), lines.end(), "Zernike (ANSI, nm RMS):");
    ASSERT_NE(head, lines.end());
    // Counts the lines after the heading up to the end of the memo: with the heading at index 10
    // and 26 lines in all, 26 - 10 - 1 = 15. The terms must therefore stay the last block of the
    // info.
    EXPECT_EQ(lines.end() - head - 1, 15);
    char expected[80];
    std::snprintf(expected, sizeof expected, "  %2d  %-22s %9s", 4, framework::ZernikeIndexName(4).c_str(),
                  platform::FormatFixed(map.Coefficients[4], 1).c_str());
    // The list starts with term 0 on the line after the heading, so term 4 is five lines down. In
    // ANSI order that is defocus, the main part of what SaveMap writes.
    EXPECT_EQ(*(head + 5), expected);
    platform::testing::KeepShot(&page_, "viewer_map");
}

TEST_F(ViewerFrameTest, FilesThatCannotBeShownLeaveTheViewerEmpty)
{
    SaveFloatFits(dir_ / "whole.fits", NoisyFrame(40, 30, 0, 4), {});
    {
        std::ifstream in(dir_ / "whole.fits", std::ios::binary);
        // The extra parentheses around the first iterator keep the compiler from reading this line
        // as a function declaration.
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // FITS headers come in blocks of 2880 bytes, so this keeps the header and 1000 bytes of
        // data, too few for the 40 x 30 = 1200 pixels it announces.
        orvo::testing::WriteTextFile(dir_ / "cut.fits", data.substr(0, 2880 + 1000));
    }
    // The first line announces a 3 x 3 map, but only three values follow.
    orvo::testing::WriteTextFile(dir_ / "bad.wft", "3 3\n1 2 3\n");
    orvo::testing::WriteTextFile(dir_ / "noise.png", "not a picture");
    for (const char* name : {"cut.fits", "bad.wft", "noise.png", "missing.tif"})
    {
        SCOPED_TRACE(name);
        frame_->LoadPreviewFile(dir_ / "colour.png"); // absent: ends empty too
        // The load above fails and leaves a message of its own; without this the count of one
        // below would be wrong.
        log_.clear();
        frame_->LoadPreviewFile(dir_ / name);
        EXPECT_EQ(frame_->Kind(), TPreviewKind::pkNone);
        const std::vector<std::string> lines = MemoLines(*frame_);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], dir_ / name);
        ASSERT_EQ(lines[1].rfind("Error: ", 0), 0u);
        ASSERT_EQ(log_.size(), 1u);
        // The message in the log is the one shown in the memo: substr(7) cuts off "Error: ", which
        // is seven characters long.
        EXPECT_EQ(log_[0], "preview: " + (dir_ / name) + ": " + lines[1].substr(7));
        // With nothing loaded, the image view stays in place as the empty area.
        EXPECT_FALSE(frame_->ImagePreview->isHidden());
    }
    // A 1 x 1 picture is refused by the loader, in its words.
    SavePng(dir_ / "dot.png", 1, 1, false);
    frame_->LoadPreviewFile(dir_ / "dot.png");
    EXPECT_EQ(frame_->Kind(), TPreviewKind::pkNone);
    EXPECT_TRUE(HasLine(*frame_, "Error: The image is too small."));
}

TEST_F(ViewerFrameTest, ChannelHotPixelsAndLinked)
{
    SaveFloatFits(dir_ / "hot.fits", NoisyFrame(80, 60, 3, 5), {});
    frame_->LoadPreviewFile(dir_ / "hot.fits");
    // RGB colour on a mono image: the luminance plane, Linked disabled.
    frame_->cbImgChannel->setCurrentIndex(5);
    EXPECT_FALSE(frame_->Prepared().HasColour());
    EXPECT_FALSE(frame_->cbImgLinked->isEnabled());
    EXPECT_TRUE(HasLine(*frame_, "Channel used: luminance"));
    QTest::mouseClick(frame_->cbImgHotPixels, Qt::LeftButton);
    // Makes sure that the mouse click really reached the check box before its effects are checked.
    ASSERT_TRUE(frame_->cbImgHotPixels->isChecked());
    EXPECT_TRUE(HasLine(*frame_, "Hot pixels replaced: 3"));
    // The hot pixels stood above 20000. Without them the peak is the bright spot, about 1000 +
    // 3000 = 4000 with noise of sigma 10, so 5000 separates the two cases clearly.
    EXPECT_LT(framework::ImagePercentile(frame_->Prepared().Grey, 100), 5000);

    SavePng(dir_ / "colour.png", 50, 40, true);
    frame_->LoadPreviewFile(dir_ / "colour.png");
    EXPECT_TRUE(frame_->Prepared().HasColour());
    EXPECT_TRUE(frame_->cbImgLinked->isEnabled());
    // Linked is on by default, so this click turns it off and the info must change from "linked"
    // to "per channel".
    QTest::mouseClick(frame_->cbImgLinked, Qt::LeftButton);
    EXPECT_TRUE(HasLine(*frame_, "Shown: RGB colour (per channel stretch), statistics: luminance"));
    frame_->cbImgChannel->setCurrentIndex(2);
    // Linking concerns the stretch of three channels together, so with one channel chosen the box
    // is disabled.
    EXPECT_FALSE(frame_->cbImgLinked->isEnabled());
    EXPECT_TRUE(HasLine(*frame_, "Channel used: red"));
    frame_->cbImgStretch->setCurrentIndex(1);
    platform::testing::KeepShot(&page_, "viewer_red_stf");
}

TEST_F(ViewerFrameTest, ThreeChangesAndThreeUndosReturnToTheStart)
{
    SavePng(dir_ / "colour.png", 50, 40, true);
    frame_->LoadPreviewFile(dir_ / "colour.png");
    const std::string start = frame_->ImgViewState();
    // The state is plain text with one key=value per line, in a fixed order and with CRLF ends.
    // Comparing it whole, as done after the undos, covers all four options at once.
    EXPECT_EQ(start, "channel=5\r\nhot=0\r\nstretch=0\r\nlinked=1\r\n");
    EXPECT_FALSE(frame_->btImgUndo->isEnabled());
    frame_->cbImgChannel->setCurrentIndex(3);
    QTest::mouseClick(frame_->cbImgHotPixels, Qt::LeftButton);
    frame_->cbImgStretch->setCurrentIndex(1);
    EXPECT_EQ(frame_->ImgViewState(), "channel=3\r\nhot=1\r\nstretch=1\r\nlinked=1\r\n");
    // One option change makes one undo step. The button must be enabled before each of the three
    // clicks and disabled after the last, when the history is empty.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(frame_->btImgUndo->isEnabled());
        QTest::mouseClick(frame_->btImgUndo, Qt::LeftButton);
    }
    EXPECT_EQ(frame_->ImgViewState(), start);
    EXPECT_FALSE(frame_->btImgUndo->isEnabled());
    // Undo must also prepare the image again, not just move the controls back: channel 3 had no
    // colour, and channel 5 has it.
    EXPECT_TRUE(frame_->Prepared().HasColour());
    // The undos themselves are no changes; the history keeps at most 50 steps.
    EXPECT_EQ(frame_->OptionChanges(), 3);
    // 1 - index switches between 0 and 1, so all 60 rounds are real changes; setting the same
    // index again would send no signal. The 60 steps go past the limit, and 50 remain.
    for (int i = 0; i < 60; ++i)
        frame_->cbImgStretch->setCurrentIndex(1 - frame_->cbImgStretch->currentIndex());
    EXPECT_EQ(frame_->Undo().Count(), 50);
}

TEST_F(ViewerFrameTest, OptionsComeFromTheSettingsWithoutUndoSteps)
{
    // Set before Init, which reads the options from here. All four differ from the usual start
    // state 5, 0, 0, 1, so an option that was not taken over is noticed.
    settings_.Channel = 2;
    settings_.HotPixels = true;
    settings_.Stretch = 1;
    settings_.Linked = false;
    TViewerFrame other(&page_);
    other.Init(&settings_, {});
    EXPECT_EQ(other.ImgViewState(), "channel=2\r\nhot=1\r\nstretch=1\r\nlinked=0\r\n");
    // Filling the controls from the settings moves them just as a user would, but must count
    // neither as a change nor as an undo step.
    EXPECT_EQ(other.OptionChanges(), 0);
    EXPECT_FALSE(other.btImgUndo->isEnabled());
    other.cbImgChannel->setCurrentIndex(4);
    other.Done();
    // Done carries the options back to the settings: the changed channel arrives as 4, and the hot
    // pixel option, which nobody touched, keeps its value.
    EXPECT_EQ(settings_.Channel, 4);
    EXPECT_TRUE(settings_.HotPixels);
    // The hook belongs to the frame made first again.
    frame_->Init(&settings_, {});
}

TEST_F(ViewerFrameTest, WheelDragAndDoubleClickOnTheImage)
{
    SaveFloatFits(dir_ / "star.fits", NoisyFrame(400, 300, 0, 6), {});
    frame_->LoadPreviewFile(dir_ / "star.fits");
    platform::TImage* view = frame_->ImagePreview;
    framework::TImageZoomer* zoomer = frame_->PreviewZoomer();
    // A deep copy, because zooming redraws the picture of the view; the copy is compared with it
    // again at the end.
    const QImage whole = view->Picture().Graphic().copy();
    ASSERT_FALSE(whole.isNull());
    EXPECT_FALSE(zoomer->IsZoomed());
    // The same fractions of the view that NoisyFrame uses for its bright spot, a third across and
    // half way down. The point is off the centre, so zooming there also has to move the view.
    const QPoint at(view->width() / 3, view->height() / 2);
    // Qt gives the wheel angle in eighths of a degree, 120 for a usual notch, so 360 means three
    // notches. The expected zoom is 1.25 * 1.25 * 1.25 = 1.953125.
    QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, 360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    EXPECT_TRUE(wheel.isAccepted());
    ASSERT_TRUE(zoomer->IsZoomed());
    EXPECT_NEAR(zoomer->Zoom, 1.25 * 1.25 * 1.25, 1e-9);
    const QImage zoomed = view->Picture().Graphic().copy();
    EXPECT_NE(zoomed, whole);
    platform::testing::KeepShot(&page_, "viewer_zoomed");
    const double cx = zoomer->CenterX;
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseMove(view, at + QPoint(40, 0));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at + QPoint(40, 0));
    // The picture follows the mouse: dragging it 40 pixels to the right brings parts from further
    // left into view, so the centre moves to a smaller x.
    EXPECT_LT(zoomer->CenterX, cx);
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_FALSE(zoomer->IsZoomed());
    // The double click must restore the very picture shown before the zoom, pixel for pixel, not
    // just reset the factor.
    EXPECT_EQ(view->Picture().Graphic(), whole);
}

TEST_F(ViewerFrameTest, NoLayoutFindings)
{
    // The order matters: the simple layout comes last, and the check after the loop that the
    // channel label is hidden relies on it.
    for (bool advanced : {true, false})
    {
        frame_->SetAdvanced(advanced);
        std::vector<std::string> findings;
        framework::AuditChildBoundsForm(frame_.get(), "Viewer", findings);
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(findings.empty()) << findings.front();
    }
    EXPECT_TRUE(frame_->lbImgChannel->isHidden());
    platform::testing::KeepShot(&page_, "viewer_empty");
}

TEST_F(ViewerFrameTest, TheMainWindowOpensFilesFromTheMenuAndTheCommandLine)
{
    SaveMap(dir_ / "first.wft", 40, 550);
    SavePng(dir_ / "later.png", 40, 30, true);
    TOrvoMainFormOptions options = Options();
    // A file given as an argument is opened while the window starts, so the Images page and the
    // map are expected without any click.
    options.Args = {dir_ / "first.wft"};
    TOrvoMainForm& form = MakeForm(std::move(options));
    form.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.PageMain->currentWidget(), form.tsImages);
    EXPECT_EQ(form.ViewerFrame->Kind(), TPreviewKind::pkMap);
    // The answer has to be set before the command runs, because the open dialog takes it from
    // here.
    openAnswer_ = {dir_ / "later.png"};
    form.mnImgOpen->trigger();
    EXPECT_EQ(form.ViewerFrame->Kind(), TPreviewKind::pkImage);
    EXPECT_EQ(form.Settings().LastImageDir, dir_.Path());
    form.ViewerFrame->cbImgStretch->setCurrentIndex(1);
    platform::testing::KeepShot(&form, "viewer_mainform");
    // Closing the window is what carries the viewer's options to the settings file, so it must
    // come before the file is read.
    form.close();
    // A fresh settings object read from disk shows that the stretch was really stored and not just
    // kept in the window.
    TOrvoSettings stored(ConfigFile());
    stored.Load();
    EXPECT_EQ(stored.Stretch, 1);
}

} // namespace
} // namespace suite::testing
