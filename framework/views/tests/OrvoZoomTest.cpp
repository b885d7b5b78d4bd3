// Zoom views driven by mouse and wheel events as a user gives them; the view rectangle (zoom
// and centre) and the shown picture are read back. Saved pictures are read back with PIL.

#include "framework/views/OrvoZoom.h"

#include "ViewTestTools.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/UserDecimal.h"
#include "platform/gui/UserFormat.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QPainter>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace framework;
using platform::TImage;
using platform::TMouseButton;
using views_test::TAnsweringSaveDialog;
using views_test::TurnWheel;

namespace
{

// A 1000 x 800 picture with a colour per 100-pixel cell, so that any view shows where it is.
QImage CellPicture(int w = 1000, int h = 800)
{
    // The colours follow from the cell: pixel (150,150) is 25,30,128 and pixel (999,799) is
    // 225,210,128. The saving test below expects exactly these values in the written files.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x / 100) * 25, (y / 100) * 30, 128));
    return image;
}

// The control of a window, 200 x 160, stretching its picture (5 source pixels per control pixel).
class ZoomView : public ::testing::Test
{
protected:
    // The form is declared first and so destroyed last. It is the parent of the image and deletes
    // it, which means that the zoom set is gone before the image it refers to.
    QWidget form;
    TImage* image = new TImage(&form, "ImageWavefront");
    TImageZoomSet set;
    // Points to the zoomer that AddImage returns; the fixture does not delete it.
    TImageZoomer* zoomer = nullptr;
    int pictureChanges = 0;

    void SetUp() override
    {
        form.resize(240, 200);
        image->setGeometry(0, 0, 200, 160);
        image->SetStretch(true);
        form.show();
        // The window has to be on screen before mouse and wheel events are sent to it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // The picture is assigned only after the zoomer is attached. The limit of 8 is the largest
        // zoom the wheel test reaches.
        zoomer = set.AddImage(image, true, 8);
        image->Picture().Assign(CellPicture());
    }

    // The centre is given in source pixels, so the fitted picture has its centre at (500,400)
    // whatever the size of the control.
    void ExpectView(double zoom, double cx, double cy)
    {
        EXPECT_NEAR(zoomer->Zoom, zoom, 1e-9);
        EXPECT_NEAR(zoomer->CenterX, cx, 1e-6);
        EXPECT_NEAR(zoomer->CenterY, cy, 1e-6);
    }
};

} // namespace

TEST_F(ZoomView, WheelNotchesZoomByAQuarterAndClampAtTheLimits)
{
    // A wheel turn of 120 is one notch and multiplies the zoom by 1.25. Smaller turns give the
    // matching power, so 60 multiplies by the square root of 1.25, and turning back by the same
    // amounts returns to 1.
    TurnWheel(image, QPoint(100, 80), 120);
    EXPECT_NEAR(zoomer->Zoom, 1.25, 1e-12);
    TurnWheel(image, QPoint(100, 80), 60);
    EXPECT_NEAR(zoomer->Zoom, 1.25 * std::sqrt(1.25), 1e-12);
    TurnWheel(image, QPoint(100, 80), -60);
    TurnWheel(image, QPoint(100, 80), -120);
    EXPECT_NEAR(zoomer->Zoom, 1.0, 1e-12);
    // At the lower limit the zoom is set to exactly 1, so this check needs no tolerance.
    TurnWheel(image, QPoint(100, 80), -120);
    EXPECT_EQ(zoomer->Zoom, 1.0);
    // Nine notches give about 7.45 and the tenth would give 9.31, so the limit of 8 is reached
    // halfway through the loop.
    for (int i = 0; i < 20; ++i)
        TurnWheel(image, QPoint(100, 80), 120);
    EXPECT_EQ(zoomer->Zoom, 8.0);
    // Copying a QImage shares its data and its cache key. A redraw would put in another image with
    // another key, so equal keys prove that the picture was left alone.
    const QImage atMax = image->Picture().Graphic();
    TurnWheel(image, QPoint(100, 80), 120);
    EXPECT_EQ(zoomer->Zoom, 8.0);
    EXPECT_EQ(image->Picture().Graphic().cacheKey(), atMax.cacheKey()); // nothing redrawn
}

TEST_F(ZoomView, ThePicturePointUnderTheCursorStaysUnderIt)
{
    // The zoom builds up over the three points: 1.25, 1.5625, 1.953. For the first, (70,60) is
    // source point (350,300); to keep it there the centre moves from (500,400) to (470,380).
    for (QPoint at : {QPoint(70, 60), QPoint(120, 90), QPoint(90, 100)})
    {
        double sx0, sy0, sx1, sy1;
        zoomer->ScreenToImage(at.x(), at.y(), sx0, sy0);
        TurnWheel(image, at, 120);
        zoomer->ScreenToImage(at.x(), at.y(), sx1, sy1);
        EXPECT_NEAR(sx1, sx0, 1e-9) << at.x();
        EXPECT_NEAR(sy1, sy0, 1e-9) << at.y();
    }
    // The shown view holds the source pixel under the cursor: view pixel -> same colour as source.
    double sx, sy;
    zoomer->ScreenToImage(120, 90, sx, sy);
    double px, py;
    // ImageToScreen gives a pixel of the shown 1000 x 800 picture, not of the control. Control
    // point (120,90) therefore comes back as about (600,450), which is the pixel to look up in the
    // view.
    zoomer->ImageToScreen(sx, sy, px, py);
    EXPECT_EQ(image->Picture().Graphic().pixel(int(px), int(py)), CellPicture().pixel(int(sx), int(sy)));
    platform::testing::KeepShot(&form, "Zoom_wheel_view");
}

TEST_F(ZoomView, PanningIsLimitedToThePictureAndNeedsAZoomAndTheLeftOrMiddleButton)
{
    // At zoom 1 a drag does not pan.
    QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, QPoint(100, 80));
    EXPECT_FALSE(zoomer->Dragging());
    QTest::mouseMove(image, QPoint(10, 10));
    QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ExpectView(1, 500, 400);

    // ZoomAt counts in wheel notches. About 3.1 notches, log 2 / log 1.25, give a zoom of exactly
    // 2 within rounding.
    zoomer->ZoomAt(100, 80, std::log(2.0) / std::log(1.25)); // zoom 2 about the middle
    ExpectView(2, 500, 400);
    // Drag far to the right and down: the centre stops at the left and top limits.
    QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_TRUE(zoomer->Dragging());
    EXPECT_EQ(image->cursor().shape(), Qt::SizeAllCursor);
    QTest::mouseMove(image, QPoint(40, 30));
    EXPECT_NEAR(zoomer->CenterX, 500 - 100 / 2.0, 1e-9); // 20 control px = 100 view px = 50 source px
    EXPECT_NEAR(zoomer->CenterY, 400 - 50 / 2.0, 1e-9);
    // At zoom 2 the view covers 500 x 400 source pixels, so the centre can only lie between 250
    // and 750 across and between 200 and 600 down. This drag runs into both lower limits.
    QTest::mouseMove(image, QPoint(199, 159));
    ExpectView(2, 250, 200);
    QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, QPoint(199, 159));
    EXPECT_FALSE(zoomer->Dragging());
    EXPECT_EQ(image->cursor().shape(), Qt::PointingHandCursor);
    // The middle button pans too, the other way: 990 view px = 495 source px.
    QTest::mousePress(image, Qt::MiddleButton, Qt::NoModifier, QPoint(199, 159));
    QTest::mouseMove(image, QPoint(1, 1)); // (0, 0) would mean the widget's centre to QTest
    QTest::mouseRelease(image, Qt::MiddleButton, Qt::NoModifier, QPoint(1, 1));
    // Downwards the drag covers 158 control pixels, which are 790 view pixels or 395 source
    // pixels: 200 + 395 = 595.
    ExpectView(2, 745, 595);
    // The centre can be written directly; Redraw brings it back into the allowed range, here to
    // 750 and 200.
    zoomer->CenterX = 1e9;
    zoomer->CenterY = -1e9;
    zoomer->Redraw();
    ExpectView(2, 750, 200);
    // The right button never pans.
    QTest::mousePress(image, Qt::RightButton, Qt::NoModifier, QPoint(100, 80));
    EXPECT_FALSE(zoomer->Dragging());
    QTest::mouseMove(image, QPoint(150, 150));
    QTest::mouseRelease(image, Qt::RightButton, Qt::NoModifier, QPoint(150, 150));
    ExpectView(2, 750, 200);
    // A double click fits.
    QTest::mouseDClick(image, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    ExpectView(1, 500, 400);
    // At zoom 1 the control shows the source picture pixel for pixel, without a zoom text drawn on
    // it.
    EXPECT_EQ(image->Picture().Graphic(), CellPicture());
    EXPECT_EQ(image->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ZoomView, ZoomedStateThresholdAndMaximumBelowOne)
{
    zoomer->Bitmap(); // takes the control's picture over
    // The fields are written directly to hit the threshold. Up to 1.0001 the view still counts as
    // fitted, so the rounding left over from wheel turns does not make it a zoomed one.
    zoomer->Zoom = 1.0001;
    EXPECT_FALSE(zoomer->IsZoomed());
    zoomer->Zoom = 1.0002;
    EXPECT_TRUE(zoomer->IsZoomed());
    zoomer->ZoomFit();

    TImage other(nullptr, "ImageOther");
    other.resize(100, 100);
    // A maximum below 1 is raised to 1, which leaves this zoomer no range at all: 1 is both its
    // lower and its upper limit.
    TImageZoomer* stuck = set.AddImage(&other, true, 0.5);
    EXPECT_EQ(stuck->MaxZoom, 1.0);
    other.Picture().Assign(CellPicture(100, 100));
    int changes = 0;
    // The handler already in place is kept and called from the counting one, so that the control
    // goes on reacting to new pictures while the changes are counted.
    auto previous = other.Picture().OnChange;
    other.Picture().OnChange = [&](platform::TPicture* p)
    {
        ++changes;
        previous(p);
    };
    stuck->ZoomAt(50, 50, 1);
    EXPECT_EQ(stuck->Zoom, 1.0);
    EXPECT_EQ(changes, 0);
    // The counting handler refers to local variables that are destroyed before the control, so it
    // must not stay installed.
    other.Picture().OnChange = previous;
}

TEST_F(ZoomView, EditorsGetTheMouseFirstExceptTheUpThatEndsADrag)
{
    std::vector<std::string> offered;
    bool take = false;
    // Records what the editor is offered as kind@x,y, where 0 is a press, 1 a move and 2 a
    // release. Its return value decides whether the zoomer still handles the event.
    zoomer->OnEditMouse =
        [&](TImageZoomer*, TZoomMouseKind kind, TMouseButton, platform::TShiftState, int32_t x, int32_t y)
    {
        offered.push_back(std::to_string(int(kind)) + "@" + std::to_string(x) + "," + std::to_string(y));
        return take;
    };
    // Zoomed in first, because at zoom 1 a press starts no drag and the test would prove nothing.
    zoomer->ZoomAt(100, 80, 2);
    QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, QPoint(100, 80));
    QTest::mouseMove(image, QPoint(110, 80));
    QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, QPoint(110, 80));
    // The down was offered, the move and the up of the drag were not.
    EXPECT_EQ(offered, std::vector<std::string>{"0@100,80"});
    // An editor that takes the down: no drag, and its moves and ups reach it.
    offered.clear();
    take = true;
    QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    // The view is still zoomed, so it is the editor's answer alone that keeps the drag from
    // starting.
    EXPECT_FALSE(zoomer->Dragging());
    QTest::mouseMove(image, QPoint(40, 40));
    QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    EXPECT_EQ(offered, (std::vector<std::string>{"0@30,30", "1@40,40", "2@40,40"}));
}

TEST_F(ZoomView, SetPictureKeepsTheViewForTheSameSizeAndFitsAnother)
{
    TImage plain(nullptr, "ImagePsf");
    plain.resize(200, 160);
    plain.SetStretch(true);
    TImageZoomer* own = set.Add(&plain, nullptr, 16);
    own->SetPicture(CellPicture());
    // Three notches give 1.953, just above the 1.9 that is asked for before going on.
    own->ZoomAt(40, 40, 3);
    const double zoom = own->Zoom, cx = own->CenterX, cy = own->CenterY;
    ASSERT_GT(zoom, 1.9);
    // A picture of the same size leaves zoom and centre untouched, hence the exact comparisons. A
    // new size resets to zoom 1 with the centre in the middle, (300,200) for 600 x 400.
    own->SetPicture(CellPicture().mirrored());
    EXPECT_EQ(own->Zoom, zoom);
    EXPECT_EQ(own->CenterX, cx);
    EXPECT_EQ(own->CenterY, cy);
    own->SetPicture(CellPicture(600, 400));
    EXPECT_EQ(own->Zoom, 1.0);
    EXPECT_EQ(own->CenterX, 300.0);
    EXPECT_EQ(own->CenterY, 200.0);
    EXPECT_EQ(plain.Picture().Width(), 600);
}

TEST_F(ZoomView, ASameSizePictureAssignedBehindTheZoomersBackGetsTheOldViewBack)
{
    zoomer->ZoomAt(60, 50, 4);
    const double zoom = zoomer->Zoom, cx = zoomer->CenterX, cy = zoomer->CenterY;
    image->Picture().Assign(CellPicture().mirrored());
    EXPECT_EQ(zoomer->Zoom, 1.0); // shown unzoomed until the queued restore runs
    // The old view is restored by a queued call, which runs only when events are processed. Checks
    // placed before this line see zoom 1.
    QCoreApplication::processEvents();
    ExpectView(zoom, cx, cy);
    // The restored view must lie over the new picture. mirrored() flips top and bottom, so the
    // corner pixel now has green 210 from the last row of cells and not 0.
    EXPECT_EQ(zoomer->Bitmap().Graphic().pixel(0, 0), CellPicture().mirrored().pixel(0, 0));
    // Another size stays at zoom 1.
    image->Picture().Assign(CellPicture(500, 500));
    QCoreApplication::processEvents();
    EXPECT_EQ(zoomer->Zoom, 1.0);
    EXPECT_EQ(zoomer->Bitmap().Width(), 500);
}

TEST_F(ZoomView, TheZoomedViewShowsItsZoomText)
{
    EXPECT_EQ(platform::FormatUserFixed(2.44140625, 1), "2.4");
    platform::SetUserDecimalSeparator(',');
    EXPECT_EQ(platform::FormatUserFixed(2.44140625, 1), "2,4");
    // The separator is set for the whole program and would otherwise remain in force for later
    // tests.
    platform::SetUserDecimalSeparator('\0');
    // On an all-white picture anything that is not white must belong to the zoom text.
    QImage white(1000, 800, QImage::Format_RGB32);
    white.fill(Qt::white);
    image->Picture().Assign(white);
    zoomer->ZoomAt(100, 80, 4);
    EXPECT_NEAR(zoomer->Zoom, 2.44140625, 1e-12);
    const QImage view = image->Picture().Graphic();
    ASSERT_EQ(view.size(), QSize(1000, 800));
    // Grey text at the top right, ending 4 pixels before the edge; nothing below its line.
    auto inked = [&](QRect area)
    {
        // Counts the pixels that are not white and notes the rightmost column holding one; it
        // stays -1 when the area is blank.
        int n = 0, right = -1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (view.pixelColor(x, y) != QColor(Qt::white))
                    ++n, right = std::max(right, x);
        return std::pair(n, right);
    };
    const auto [text, right] = inked(QRect(850, 3, 150, 16));
    EXPECT_GT(text, 20);
    EXPECT_LE(right, 996); // the advance ends at 996; smoothing may touch that column
    EXPECT_GE(right, 990);
    // The rows from 20 to 59 must be blank, so the text keeps to one line at the top.
    EXPECT_EQ(inked(QRect(850, 20, 150, 40)).first, 0);
    EXPECT_EQ(inked(QRect(0, 0, 3, 3)).first, 0);
    platform::testing::KeepShot(view, "Zoom_text");
}

TEST_F(ZoomView, PopupItemsFollowTheZoomState)
{
    platform::TPopupMenu menu;
    QAction* fit = menu.addAction("Fit");
    QAction* saveView = menu.addAction("Save view");
    QAction* saveFull = menu.addAction("Save full");
    TAnsweringSaveDialog dialog;
    set.BindButtons(&menu, fit, saveView, saveFull, &dialog);
    // The states are worked out for the control the menu is opened on. At zoom 1 the view is the
    // full picture already, so saving the full picture and fitting are both off.
    menu.PreparePopup(image);
    EXPECT_TRUE(saveView->isEnabled());
    EXPECT_FALSE(saveFull->isEnabled());
    EXPECT_FALSE(fit->isEnabled());
    zoomer->ZoomAt(100, 80, 1);
    menu.PreparePopup(image);
    EXPECT_TRUE(saveFull->isEnabled());
    EXPECT_TRUE(fit->isEnabled());
    fit->trigger();
    EXPECT_FALSE(zoomer->IsZoomed());
    // A menu opened over something that is not a picture leaves nothing to save.
    QWidget notAnImage;
    menu.PreparePopup(&notAnImage);
    EXPECT_FALSE(saveView->isEnabled());
}

TEST_F(ZoomView, SavingProposesANameAndWritesTheChosenFormat)
{
    orvo::testing::TTempDir tmp;
    TAnsweringSaveDialog dialog;
    std::vector<std::string> status;
    // The menu and its items may be null; saving needs only the dialog.
    set.BindButtons(nullptr, nullptr, nullptr, nullptr, &dialog);
    set.OnStatus = [&](const std::string& s) { status.push_back(s); };
    set.OnNamePrefix = [] { return std::string("m1"); };
    dialog.Answer = tmp / "result.tif";
    const std::string written = set.SavePicture(image, false);
    // The proposal is made of the prefix, an underscore and the control's name in lower case
    // without its leading "Image".
    EXPECT_EQ(dialog.Proposed, "m1_wavefront.png");
    EXPECT_EQ(dialog.ProposedIndex, 1);
    // ".tif" is not a format that can be written, so the extension of the chosen filter is added
    // to the name instead of replacing a part of it.
    EXPECT_EQ(written, tmp / "result.tif.png");
    EXPECT_EQ(set.SaveFolder, tmp.Path());
    EXPECT_EQ(status, std::vector<std::string>{"Picture saved: " + written});
    EXPECT_EQ(views_test::PilProbe(written, "150,150"), "PNG 1000 800 25,30,128");

    // The next dialog opens in the folder of the last picture; filter 2 appends ".bmp".
    dialog.Answer = tmp / "shot";
    dialog.AnswerIndex = 2;
    zoomer->ZoomAt(100, 80, 1);
    // With true the full picture is saved, not the view. The corner probed below proves it: at
    // zoom 1.25 the view ends near source pixel (899,719), where red would be 200 and not 225.
    EXPECT_EQ(set.SavePicture(image, true), tmp / "shot.bmp");
    EXPECT_EQ(dialog.ProposedFolder, tmp.Path());
    EXPECT_EQ(views_test::PilProbe(tmp / "shot.bmp", "999,799"), "BMP 1000 800 225,210,128");

    // No prefix, a control not named Image...: the name lower-cased as it stands.
    TImage pupil(nullptr, "imgPupil");
    pupil.Picture().Assign(CellPicture(10, 10));
    // Both sources of a prefix have to be cleared, the callback and the fixed text.
    set.OnNamePrefix = nullptr;
    set.NamePrefix.clear();
    dialog.Answer.clear(); // the user cancels
    EXPECT_EQ(set.SavePicture(&pupil, false), "");
    EXPECT_EQ(dialog.Proposed, "imgpupil.png");

    // An empty picture offers no dialog.
    TImage empty(nullptr, "ImageEmpty");
    // The count of shown dialogs is taken first, so that the check can tell an unopened dialog
    // from a cancelled one; both return an empty name.
    const int shown = dialog.Shown;
    EXPECT_EQ(set.SavePicture(&empty, false), "");
    EXPECT_EQ(dialog.Shown, shown);
}

TEST_F(ZoomView, AFailedWriteIsReportedAndNotPassedOn)
{
    TAnsweringSaveDialog dialog;
    set.BindButtons(nullptr, nullptr, nullptr, nullptr, &dialog);
    dialog.Answer = "/proc/no-such-folder/x.png";
    std::vector<std::string> status;
    set.OnStatus = [&](const std::string& s) { status.push_back(s); };
    // A failed write does not throw out of SavePicture. It returns an empty name, and the message,
    // with the path in it, goes to OnStatus.
    EXPECT_EQ(set.SavePicture(image, false), "");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].rfind("Picture not saved: ", 0), 0u) << status[0];
    EXPECT_NE(status[0].find("/proc/no-such-folder/x.png"), std::string::npos) << status[0];

    static std::vector<std::string> boxes;
    boxes.clear();
    {
        const platform::TScopedDialogAnswers answers(
            {.Error = [](QWidget*, const std::string& title, const std::string& text)
             { boxes.push_back(title + "|" + text); }});
        // Without a status handler the same failure is shown in an error box, so it is not lost.
        set.OnStatus = nullptr;
        EXPECT_EQ(set.SavePicture(image, false), "");
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Save picture|Picture not saved:\r\n", 0), 0u) << boxes[0];
}

TEST(SavePictureFileTest, FormatsByExtensionOnAWhiteGround)
{
    orvo::testing::TTempDir tmp;
    // The left 20 columns are painted and the rest stays transparent. The probes at (5,5) and
    // (35,25) take one pixel from each half.
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is handed on; a painter still active
        // on it would get in the way of the copy.
        QPainter p(&picture);
        p.fillRect(0, 0, 20, 30, QColor(200, 40, 10));
    }
    platform::TPicture pic;
    pic.Assign(picture);
    struct Case
    {
        const char* Name;
        const char* Expected;
    };
    // The extension picks the format regardless of case, and an unknown or missing one gives PNG
    // data. Unlike saving through the dialog, this function does not change the name: "result.tif"
    // holds a PNG.
    const Case cases[] = {
        {"a.png", "PNG 40 30 200,40,10 255,255,255"},
        {"a.BMP", "BMP 40 30 200,40,10 255,255,255"},
        {"result.tif", "PNG 40 30 200,40,10 255,255,255"}, // the name stays as given
        {"noext", "PNG 40 30 200,40,10 255,255,255"},
    };
    for (const Case& c : cases)
    {
        SavePictureFile(pic, tmp / c.Name);
        EXPECT_EQ(views_test::PilProbe(tmp / c.Name, "5,5 35,25"), c.Expected) << c.Name;
    }
    // JPEG at quality 95: close to the colours, white where the picture was transparent.
    for (const char* name : {"a.jpg", "a.jpeg"})
    {
        SavePictureFile(pic, tmp / name);
        const std::string probe = views_test::PilProbe(tmp / name, "5,5 35,25");
        ASSERT_EQ(probe.rfind("JPEG 40 30 ", 0), 0u) << probe;
        int r1, g1, b1, r2, g2, b2;
        // The 11 characters skipped are "JPEG 40 30 ", checked just above. All six numbers must be
        // read, or the comparisons below would use unset variables.
        ASSERT_EQ(sscanf(probe.c_str() + 11, "%d,%d,%d %d,%d,%d", &r1, &g1, &b1, &r2, &g2, &b2), 6) << probe;
        // JPEG does not keep colours exactly, so each channel may be off by 6.
        EXPECT_NEAR(r1, 200, 6);
        EXPECT_NEAR(g1, 40, 6);
        EXPECT_NEAR(b1, 10, 6);
        EXPECT_GE(std::min({r2, g2, b2}), 250);
    }
    platform::TPicture empty;
    // An empty picture and a path that cannot be written raise the same exception type, so a
    // caller needs only one handler for both.
    EXPECT_THROW(SavePictureFile(empty, tmp / "empty.png"), platform::EInOutError);
    EXPECT_THROW(SavePictureFile(pic, "/proc/no-such-folder/a.png"), platform::EInOutError);
}
