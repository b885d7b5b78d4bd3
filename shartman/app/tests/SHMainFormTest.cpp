// The OrvoSHartman window frame offscreen: start-up decisions, controls and menus, zoomers and
// the pupil editor, mouse routing, the picture menu, the layout and the delayed redraw, the
// settings file, closing and the user guide.
#include "framework/app/OrvoAnalyserApp.h"
#include "framework/app/OrvoStartUp.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoDraw.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "shartman/app/SHApplication.h"
#include "shartman/app/SHMainFormUnit.h"
#include "shartman/tests/SHTestData.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using namespace shartman;
using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// Gives each test an empty settings folder and an empty folder for older settings files, so that
// no test sees what an earlier one or the user's own installation has stored. The tests drive the
// window through its public members and through Qt events, and compare texts, sizes and files.
class SHMainFormTest : public ::testing::Test
{
protected:
    // SHLegacySettingsDir is a global, so it is set before the test body makes a form and cleared
    // in TearDown. Otherwise the next user of the global would get the path of a temporary folder
    // that belongs to a finished test.
    void SetUp() override { SHLegacySettingsDir = legacy.Path(); }
    void TearDown() override { SHLegacySettingsDir.clear(); }
    // Returns a form that has been shown and has had its pending events processed, so tests start
    // with the sizes of a visible window. The settings are read while the form is made, so a test
    // that needs a certain settings file must write it first. The caller owns the form.
    std::unique_ptr<TSHMainForm> MakeForm()
    {
        auto form = std::make_unique<TSHMainForm>();
        form->show();
        QApplication::processEvents();
        return form;
    }
    // The order of the members matters: configEnv takes its value from config.Path(), so config
    // must be declared, and thereby constructed, before it. On the way out configEnv goes first,
    // while the folder object still exists.
    TTempDir config, legacy;
    TScopedEnv configEnv{"ORVO_CONFIG_DIR", config.Path().c_str()};
};

// Runs command lines through the parser and the start routine and checks that at most one entry
// point of the window is called for each.
TEST_F(SHMainFormTest, StartUpHandsTheWindowOneRequest)
{
    // Args is the command line without the program name, Calls what the window must have recorded,
    // and Files the names that must turn up in the status line.
    struct TCase
    {
        std::vector<std::string> Args;
        std::vector<std::string> Calls;
        std::vector<std::string> Files;
    };
    // The rows fix the precedence: a self-test beats a job, a job beats plain files, and of two
    // --test-set arguments the last one counts. --out alone already makes a job, while --batch
    // alone starts nothing. Empty strings and arguments that begin with a dash are not taken as
    // files, so the fifth row keeps only a.png and b.fits.
    const TCase cases[] = {
        {{"--test-set=a.shset;out", "img.png"}, {"StartTestSet a.shset;out"}, {}},
        {{"--test-set=x", "--job=j.shset", "--test-set=y"}, {"StartTestSet y"}, {}},
        {{"--job=j.shset", "--out=o", "img.png"}, {"StartJob"}, {}},
        {{"--out=o", "img.png"}, {"StartJob"}, {}},
        {{"a.png", "-x", "", "--setup", "b.fits"}, {"OpenFiles"}, {"a.png", "b.fits"}},
        {{"--batch", "-", ""}, {}, {}},
        {{}, {}, {}},
        // An empty self-test argument starts no self-test.
        {{"--test-set="}, {}, {}},
        {{"--test-set=", "a.png"}, {"OpenFiles"}, {"a.png"}},
    };
    for (const TCase& c : cases)
    {
        // The program's own start routine decides and calls the window's entry points, which
        // record what they were called with.
        const framework::TAnalyserCommandLine line = framework::ParseAnalyserCommandLine(c.Args, SHStartRules());
        // A new form for each row, because StartCalls collects over the life of a form. It is not
        // shown here, so the isVisible check below proves that the start routine shows it.
        TSHMainForm form;
        int32_t guardedJobs = 0;
        // The contract is parsed through a callback, and the job callback only counts, so no job
        // runs in this test.
        framework::StartAnalyserWindow(
            form, line, [&] { return framework::ParseContractArgs(c.Args); },
            [&](const framework::TOrvoContract&) { ++guardedJobs; }, SHStartRules());
        EXPECT_EQ(form.StartCalls, c.Calls) << ::testing::PrintToString(c.Args);
        // The job callback must run once when StartJob is the expected call and not at all for a
        // self-test, for files or for an empty start.
        EXPECT_EQ(guardedJobs, c.Calls == std::vector<std::string>{"StartJob"} ? 1 : 0);
        EXPECT_TRUE(form.isVisible());
        // Files that are not there are named in the status line.
        for (const std::string& file : c.Files)
            EXPECT_NE(form.lbStatus->text().toStdString().find(file), std::string::npos) << file;
        // Whatever is asked, the window starts on the set-up page with the sensor of its settings.
        EXPECT_EQ(form.PageMain->currentWidget(), form.tsSetup);
        // 150 is the pitch a form has when its settings folder holds no other value. A different
        // number here would mean that settings from outside the fixture were read.
        EXPECT_EQ(form.edPitch->text().toStdString(), "150");
    }
}

// Pins down the object names, captions, menu order and timer intervals. The lookups go by object
// name, so renaming a control breaks this test even where the window looks the same.
TEST_F(SHMainFormTest, FrameHasTheControlsCaptionsAndMenus)
{
    auto form = MakeForm();
    // The window opens at its minimum size, so the default layout is also the tightest one.
    EXPECT_EQ(form->size(), QSize(1200, 721));
    EXPECT_EQ(form->minimumSize(), QSize(1200, 721));
    EXPECT_TRUE(form->windowTitle().startsWith("OrvoSHartman - evaluation of optics with a Shack-Hartmann sensor"));
    struct TCaption
    {
        const char* Name;
        const char* Text;
    };
    const TCaption buttons[] = {{"btNew", "New"},
                                {"btOpenSet", "Open set..."},
                                {"btSaveSet", "Save set..."},
                                {"btReference", "Reference..."},
                                {"btAddImages", "Add images..."},
                                {"btAnalyze", "Analyze"},
                                {"btShowProtocol", "Protocol..."},
                                {"btSaveProtocol", "Save protocol..."},
                                {"btExportWft", "Export DFTFringe..."}};
    for (const TCaption& b : buttons)
    {
        // findChild returns null for an unknown name or a wrong class. The ASSERT ends the test
        // there, before the pointer is used on the next line.
        auto* button = form->findChild<QPushButton*>(b.Name);
        ASSERT_NE(button, nullptr) << b.Name;
        EXPECT_EQ(button->text().toStdString(), b.Text);
    }
    EXPECT_TRUE(form->btAnalyze->font().bold());
    EXPECT_EQ(form->ImageLogo->toolTip().toStdString(), "About OrvoSHartman");
    EXPECT_EQ(form->lbStatus->text().toStdString(),
              "Enter the sensor, load the reference (calibration) image or file, then add the measurement images and "
              "press Analyze.");
    // The order of this table is part of the check, because row i is compared with page i of the
    // tab control.
    const TCaption pages[] = {
        {"tsSetup", "Sensor and calibration"}, {"tsImages", "Measurement images"}, {"tsResult", "Result"}};
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(form->PageMain->widget(i)->objectName().toStdString(), pages[i].Name);
        EXPECT_EQ(form->PageMain->tabText(i).toStdString(), pages[i].Text);
    }
    const TCaption groups[] = {{"GroupSensor", "Shack-Hartmann sensor"},
                               {"GroupSystem", "Tested system"},
                               {"GroupCalib", "Calibration (reference spots)"},
                               {"GroupImages", "Measurement images (spot patterns)"},
                               {"GroupDark", "Calibration frames (dark / flat / bias)"},
                               {"GroupOptions", "Evaluation"}};
    for (const TCaption& g : groups)
    {
        auto* group = form->findChild<QGroupBox*>(g.Name);
        ASSERT_NE(group, nullptr) << g.Name;
        EXPECT_EQ(group->title().toStdString(), g.Text);
    }
    // The list mixes pictures, labels, grids, panels and timers, so the search goes by QObject,
    // which all of them derive from. Only their existence is checked.
    for (const char* name :
         {"ImageReference", "ImageSpots",   "ImageStability", "ImageTilt",    "ImageMap",    "ImageProfile",
          "ImageZernike",   "ImagePSF",     "ImageMTF",       "lbSensorInfo", "lbImageInfo", "lbReliability",
          "gridResult",     "gridImages",   "MemoSummary",    "pnImagesLeft", "pnImagesMid", "pnImagesRight",
          "pnReliability",  "pnResultBody", "pnResTop",       "pnResBottom",  "tmTest",      "tmRedraw"})
        EXPECT_NE(form->findChild<QObject*>(name), nullptr) << name;
    EXPECT_EQ(form->lbReliability->text().toStdString(), "No result yet - press Analyze.");
    EXPECT_EQ(form->tmTest->interval(), 300);
    EXPECT_EQ(form->tmRedraw->interval(), 150);
    // The whole menu bar is flattened into one list, with a colon after the title of a menu and a
    // dash for a separator. One comparison then covers texts, order, grouping and the ampersands
    // that mark the access keys.
    std::vector<std::string> menus;
    for (QAction* a : form->menuBar()->actions())
    {
        menus.push_back(a->text().toStdString() + ":");
        for (QAction* item : a->menu()->actions())
            menus.push_back(item->isSeparator() ? "-" : item->text().toStdString());
    }
    EXPECT_EQ(menus, (std::vector<std::string>{"&File:",
                                               "&New",
                                               "&Open set...",
                                               "&Save set...",
                                               "-",
                                               "&Reference image...",
                                               "&Calibration file...",
                                               "Save ca&libration...",
                                               "&Add images...",
                                               "&Calibration frames...",
                                               "-",
                                               "&Protocol...",
                                               "Save pro&tocol...",
                                               "&Export DFTFringe...",
                                               "-",
                                               "E&xit",
                                               "&Processing:",
                                               "&Analyze",
                                               "&Evaluate the spots",
                                               "Auto &pupil",
                                               "&Help:",
                                               "&User guide",
                                               "-",
                                               "&About"}));
    EXPECT_EQ(form->mnOpenSet->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(form->mnSaveSet->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(form->OpenCalDialog.Filter, "Calibration (*.json;*.txt;*.cal)|*.json;*.txt;*.cal|All files|*.*");
    EXPECT_TRUE(form->OpenDialog.AllowMultiSelect);
    // Each page is made current and its events are processed before the shot, as the controls of a
    // hidden page need not have their final layout yet.
    for (QWidget* page : {form->tsSetup, form->tsImages, form->tsResult})
    {
        form->PageMain->setCurrentWidget(page);
        QApplication::processEvents();
        platform::testing::KeepShot(form.get(), "shartman_frame_" + page->objectName().toStdString());
    }
}

// Without a measurement image the spot picture's hint wraps at the picture's width: no word runs
// off its right edge, at the default size nor at the smallest.
TEST_F(SHMainFormTest, EmptySpotPictureShowsItsWholeHint)
{
    auto form = MakeForm();
    form->PageMain->setCurrentWidget(form->tsImages);
    for (const QSize size : {form->size(), form->minimumSize()})
    {
        form->resize(size);
        // Resizing the window reaches the picture through the delayed redraw. The hint is drawn
        // only once the picture's graphic has the size of its control, otherwise the pixels
        // examined would belong to the old size.
        ASSERT_TRUE(platform::testing::ProcessEventsUntil(
            [&] { return form->ImageSpots->Picture().Graphic().size() == form->ImageSpots->size(); }));
        form->DrawSpots(1, 0, 0);
        // Converting to one known format lets the loop below read every pixel the same way,
        // whatever format the picture was drawn in.
        const QImage shown = form->ImageSpots->Picture().Graphic().convertToFormat(QImage::Format_RGB32);
        platform::testing::KeepShot(form.get(), "shartman_empty_spots_" + std::to_string(size.width()));
        ASSERT_GT(shown.width(), 40);
        // inkAtTheEdge counts dark pixels in the last six columns, inkRows the rows with at least
        // one dark pixel. In a picture 400 wide, the columns 394 to 399 are the edge.
        int inkAtTheEdge = 0, inkRows = 0;
        for (int y = 0; y < shown.height(); ++y)
        {
            bool ink = false;
            for (int x = 0; x < shown.width(); ++x)
                if (qGray(shown.pixel(x, y)) < 200)
                {
                    // Gray values below 200 count as ink, which takes in the softened borders of
                    // letters as far as they are dark enough and leaves out a light background.
                    ink = true;
                    inkAtTheEdge += x >= shown.width() - 6;
                }
            inkRows += ink;
        }
        // Without this check an empty picture would pass, since it has no ink at the edge either.
        EXPECT_GT(inkRows, 5) << "the hint is drawn";
        EXPECT_EQ(inkAtTheEdge, 0) << "the hint runs off the picture at " << size.width() << " x " << size.height();
    }
}

// Checks that the nine pictures are wired to zoomers, the popup menu and the drawing hook, and
// that the hook goes when the form does. The inner block exists for that last step: it destroys
// the form before PublishHook is looked at again.
TEST_F(SHMainFormTest, NineZoomersThePictureHookAndThePupilEditor)
{
    {
        auto form = MakeForm();
        const std::vector<TImage*> pictures = form->Pictures();
        ASSERT_EQ(pictures.size(), 9u);
        for (TImage* p : pictures)
        {
            framework::TImageZoomer* z = form->FindZoomer(p);
            ASSERT_NE(z, nullptr) << p->objectName().toStdString();
            // The reference and spot pictures may be enlarged 40 times, the other seven 8 times.
            const bool large = p == form->ImageReference || p == form->ImageSpots;
            EXPECT_EQ(z->MaxZoom, large ? 40 : 8) << p->objectName().toStdString();
            EXPECT_EQ(p->PopupMenu, form->pmImage);
        }
        // The logo is a picture control too, but it has no zoomer and is not among the nine.
        // FindZoomer answers null for it, so callers have to expect null.
        EXPECT_EQ(form->FindZoomer(form->ImageLogo), nullptr);
        ASSERT_TRUE(framework::PublishHook);
        // A chart drawn for a picture lands in its zoomer.
        framework::DrawNoData(form->ImageMap, "x");
        // The hook is what carries a drawn chart into the zoomer. A source width of zero would
        // mean that the drawing went past it.
        EXPECT_GT(form->FindZoomer(form->ImageMap)->Source.Width(), 0);
        ASSERT_NE(form->PupilEditor, nullptr);
        EXPECT_EQ(form->PupilEditor->Zoomer, form->FindZoomer(form->ImageSpots));
        EXPECT_EQ(form->PupilEditor->GrabTolerance, 10);
    }
    EXPECT_FALSE(framework::PublishHook);
}

// Follows the mouse through its order of handling: with the edit box ticked a drag belongs to the
// pupil editor, without it the same drag pans. The expected radius is derived from the scale of
// the displayed image.
TEST_F(SHMainFormTest, MouseGoesToThePupilEditorFirstThenPansAndZooms)
{
    auto form = MakeForm();
    // The reference image serves as an ordinary measurement image here. The test needs a loaded
    // image, because the conversion between picture and image coordinates depends on its size.
    form->AddImageFiles({sh_test::SceneDir("sref") + "sref.png"});
    ASSERT_TRUE(form->Measurement.Images[0].Loaded) << form->Measurement.Images[0].Error;
    form->PageMain->setCurrentWidget(form->tsImages);
    QApplication::processEvents();
    // The timer's handler is called directly, so the picture is redrawn at its final size without
    // waiting for the interval to run out.
    form->tmRedrawTimer();
    TImage* spots = form->ImageSpots;
    framework::TImageZoomer* z = form->FindZoomer(spots);
    // With "edit with mouse" ticked a drag outside any circle draws a new pupil.
    form->cbEditPupil->setChecked(true);
    // The press at a sets the centre of the new circle and the release at b its radius, so the
    // drag asks for a radius of 60 pixels of the picture.
    const QPoint a(spots->width() / 2, spots->height() / 2);
    const QPoint b = a + QPoint(60, 0);
    QTest::mousePress(spots, Qt::LeftButton, {}, a);
    QTest::mouseMove(spots, a + QPoint(30, 0));
    QTest::mouseMove(spots, b);
    QTest::mouseRelease(spots, Qt::LeftButton, {}, b);
    EXPECT_TRUE(form->cbPupilManual->isChecked());
    EXPECT_EQ(form->StatusText(), "New pupil drawn (entered by hand) - press Evaluate the spots.");
    EXPECT_TRUE(form->Measurement.Options.Pupil.Valid);
    double scale = 1, left = 0, top = 0;
    form->SpotPictureLayout(scale, left, top);
    // The image is fitted with 4 pixels kept free across and 22 down. A control of 694 by 712, for
    // instance, gives min(690, 690) / 1380 = 0.5, so the drag of 60 pixels becomes a radius of 120
    // in the image.
    EXPECT_NEAR(scale, std::min(spots->width() - 4.0, spots->height() - 22.0) / 1380, 1e-12);
    // The tolerance is half a picture pixel expressed in image pixels, plus half a step of the
    // field's one decimal. At a scale of 0.5 that is 1 + 0.05.
    EXPECT_NEAR(form->seR->value(), 60 / scale, 0.5 / scale + 0.05);
    // The mapping of the picture and back.
    double px = 0, py = 0, ix = 0, iy = 0;
    form->ImageToPicture(100, 200, px, py);
    form->PictureToImage(px, py, ix, iy);
    EXPECT_NEAR(ix, 100, 1e-9);
    EXPECT_NEAR(iy, 200, 1e-9);
    // The image starts 20 pixels below the top of the control, so that offset belongs in each
    // vertical conversion.
    EXPECT_NEAR(py, 20 + 200 * scale, 1e-9);
    EXPECT_EQ(form->seR->value(), std::round(form->seR->value() * 10) / 10);
    // The drag was consumed by the editor and must not have reached the zoomer as well.
    EXPECT_FALSE(z->IsZoomed());
    // Without it the wheel zooms, a drag pans and a double click fits.
    form->cbEditPupil->setChecked(false);
    bool handled = false;
    // A wheel step is 120 units, so 240 stands for two steps forward.
    form->ZoomImageMouseWheel(spots, 0, 240, a, handled);
    EXPECT_TRUE(handled);
    ASSERT_TRUE(z->IsZoomed());
    // The centre is noted after zooming, and the ASSERT above makes sure the picture is zoomed, as
    // the pan is tested on an enlarged picture.
    const double cx = z->CenterX;
    QTest::mousePress(spots, Qt::LeftButton, {}, a);
    QTest::mouseMove(spots, a + QPoint(40, 0));
    QTest::mouseRelease(spots, Qt::LeftButton, {}, a + QPoint(40, 0));
    EXPECT_NE(z->CenterX, cx);
    QTest::mouseDClick(spots, Qt::LeftButton, {}, a);
    EXPECT_FALSE(z->IsZoomed());
    // The wheel over the window zooms the picture under the cursor.
    QCursor::setPos(spots->mapToGlobal(a));
    handled = false;
    form->FormMouseWheel(0, 120, {}, handled);
    // Setting the cursor has no effect on some platforms. The outcome is checked only if the
    // cursor really ended up over the picture.
    if (form->ZoomerUnderMouse() == z)
    {
        EXPECT_TRUE(handled);
        EXPECT_TRUE(z->IsZoomed());
    }
    // Two pixels inside the window's corner there is no picture, so the wheel event must be left
    // unhandled for others to use.
    QCursor::setPos(form->mapToGlobal(QPoint(2, 2)));
    handled = false;
    form->FormMouseWheel(0, 120, {}, handled);
    EXPECT_FALSE(handled);
    platform::testing::KeepShot(form.get(), "shartman_frame_spots");
}

TEST_F(SHMainFormTest, StatusRepaintsAndModifiedWaitsForTheUpdatingFlag)
{
    auto form = MakeForm();
    form->SetStatus("working");
    EXPECT_EQ(form->StatusText(), "working");
    form->Modified = false;
    // Updating stands for the time in which the program itself fills the controls. MarkModified
    // does nothing during it, so loading values does not count as a change by the user.
    form->Updating = true;
    form->MarkModified();
    EXPECT_FALSE(form->Modified);
    form->Updating = false;
    form->MarkModified();
    EXPECT_TRUE(form->Modified);
    // ConfirmDiscard asks about saving while Modified is set, so the flag is put back before the
    // form goes.
    form->Modified = false;
}

TEST_F(SHMainFormTest, PictureMenuEnablingAndSavedNames)
{
    auto form = MakeForm();
    // PreparePopup sets the menu items for the picture it is given, and the items are shared by
    // all pictures. It must therefore be called again after each change of picture or zoom before
    // the items are looked at.
    form->pmImage->PreparePopup(form->ImageLogo);
    EXPECT_FALSE(form->miImageSave->isEnabled());
    form->pmImage->PreparePopup(form->ImageMap);
    EXPECT_TRUE(form->miImageSave->isEnabled());
    EXPECT_FALSE(form->miImageFit->isEnabled());
    EXPECT_FALSE(form->miImageSaveFull->isEnabled());
    // The map lies on the result page. It is brought to its real size and redrawn before the zoom,
    // so that the zoom works on a current picture.
    form->PageMain->setCurrentWidget(form->tsResult);
    QApplication::processEvents();
    form->tmRedrawTimer();
    framework::TImageZoomer* z = form->FindZoomer(form->ImageMap);
    z->ZoomAt(10, 10, 2);
    form->pmImage->PreparePopup(form->ImageMap);
    EXPECT_TRUE(form->miImageFit->isEnabled());
    EXPECT_TRUE(form->miImageSaveFull->isEnabled());
    form->miImageFit->trigger();
    EXPECT_FALSE(z->IsZoomed());

    TTempDir out;
    struct TCase
    {
        // SetFile and Title feed the proposed name, Typed and Filter play the user's answer in the
        // dialog, and Saved is the file that must then exist.
        std::string SetFile, Title, Typed;
        int32_t Filter;
        std::string Proposed, Saved;
    };
    // The proposal takes the base name of the set file, then the title, and with neither just
    // map.png. A typed name without a known picture extension gets the one of the chosen filter: b
    // with filter 3 becomes b.jpg and d.txt with filter 2 becomes d.txt.bmp. c.bmp keeps its
    // extension although filter 1 stands for PNG.
    const TCase cases[] = {
        {"/data/mirror.shset", "M1", "a", 1, "mirror_map.png", "a.png"},
        {"", "M1", "b", 3, "M1_map.png", "b.jpg"},
        {"", "", "c.bmp", 1, "map.png", "c.bmp"},
        {"", "", "d.txt", 2, "map.png", "d.txt.bmp"},
    };
    for (const TCase& c : cases)
    {
        form->SetFileName = c.SetFile;
        form->Measurement.Title = c.Title;
        std::string proposed;
        platform::TScopedDialogAnswers answers({.SaveFile = [&](QWidget*, platform::TSaveDialog& d)
                                                {
                                                    // The proposal has to be read before the next line
                                                    // overwrites it with the typed name, because both
                                                    // travel in the same field.
                                                    proposed = d.FileName;
                                                    d.FileName = out / c.Typed;
                                                    d.FilterIndex = c.Filter;
                                                    return true;
                                                }});
        form->SavePicture(form->ImageMap, false);
        EXPECT_EQ(proposed, c.Proposed);
        EXPECT_TRUE(platform::FileExists(out / c.Saved)) << c.Saved;
        EXPECT_EQ(form->StatusText(), "Image saved: " + (out / c.Saved));
        // The folder of the saved file becomes the starting folder of later dialogs. Paths of the
        // temporary folder end in a delimiter, and LastDir must do so too.
        EXPECT_EQ(form->LastDir, out.Path());
    }
    // A path that cannot be written: the status and an error box say so.
    std::string error;
    platform::TScopedDialogAnswers answers(
        {.SaveFile =
             [&](QWidget*, platform::TSaveDialog& d)
         {
             // The parent folders do not exist and saving does not create them, so the write
             // fails.
             d.FileName = out / "missing/folder/x.png";
             return true;
         },
         .Error = [&](QWidget*, const std::string&, const std::string& text) { error = text; }});
    form->SavePicture(form->ImageMap, true);
    EXPECT_FALSE(error.empty());
    // A search backwards from position 0 can only match at the start, so this tests the beginning
    // of the text and leaves the reason after it open.
    EXPECT_EQ(form->StatusText().rfind("Image not saved: ", 0), 0u);
    form->Modified = false;
}

// Calls LayoutResize directly on panels of fixed sizes and repeats its integer arithmetic, at
// scales of 4/4 and 5/4. Each panel gets its size just before its own call, because laying out the
// parent has changed it.
TEST_F(SHMainFormTest, LayoutKeepsThePicturesInProportion)
{
    auto form = MakeForm();
    for (int32_t scale : {4, 5})
    {
        // Replacing DesignScale makes the result independent of the resolution of the screen. Both
        // functions divide after multiplying and drop the fraction, so S(538) at 5/4 is 672.
        form->DesignScale = [scale](int32_t n) { return n * scale / 4; };
        auto S = [scale](int32_t n) { return n * scale / 4; };
        form->tsImages->resize(1392, 620);
        form->LayoutResize(form->tsImages);
        // Width beyond the design width is shared out, 25 percent to the left panel and 35 to the
        // right. At scale 1 the extra is 200, giving 588 and 380. At 5/4 the design width is 1490,
        // so the extra is held at 0 instead of going negative.
        const int32_t extra = std::max(0, 1392 - S(1192));
        EXPECT_EQ(form->pnImagesLeft->width(), S(538) + extra * 25 / 100);
        EXPECT_EQ(form->pnImagesRight->width(), S(310) + extra * 35 / 100);
        form->pnImagesRight->resize(300, 500);
        form->LayoutResize(form->pnImagesRight);
        EXPECT_EQ(form->ImageStability->height(), std::max(S(60), (500 - S(18)) / 2));
        form->pnImagesMid->resize(400, 700);
        form->LayoutResize(form->pnImagesMid);
        // The spot picture takes the smaller of the free width and height: min(392, 582) = 392 at
        // scale 1.
        EXPECT_EQ(form->ImageSpots->height(), std::max(S(60), std::min(400 - S(8), 700 - S(118))));
        // A panel only 100 high leaves 100 - 118, a negative height, so the lower limit of 60
        // design pixels must take over.
        form->pnImagesMid->resize(400, 100);
        form->LayoutResize(form->pnImagesMid);
        EXPECT_EQ(form->ImageSpots->height(), S(60));
        form->pnResultBody->resize(1192, 580);
        form->LayoutResize(form->pnResultBody);
        // Top and bottom share the height left after 130 design pixels in the ratio 240 to 200. At
        // scale 1 this is (139200 - 31200) / 440 = 245.
        EXPECT_EQ(form->pnResTop->height(), std::max(S(80), (580 * 240 - S(130) * 240) / 440));
        form->pnResTop->resize(1192, 250);
        form->LayoutResize(form->pnResTop);
        EXPECT_EQ(form->ImageMap->width(), std::max(S(40), (1192 - S(12)) * 370 / 1164));
        EXPECT_EQ(form->ImageProfile->width(), std::max(S(40), (1192 - S(12)) * 400 / 1164));
        form->pnResBottom->resize(1192, 200);
        form->LayoutResize(form->pnResBottom);
        // The PSF picture is square: its width follows the panel's height of 200, not the panel's
        // width.
        EXPECT_EQ(form->ImagePSF->width(), std::max(S(40), 200));
        EXPECT_EQ(form->ImageMTF->width(), std::max(S(40), (1192 - S(12)) * 316 / 1164));
    }
    // The window at its minimum keeps every picture visible.
    form->DesignScale = nullptr;
    form->resize(form->minimumSize());
    QApplication::processEvents();
    for (TImage* p : form->Pictures())
        EXPECT_GE(p->width(), 1);
}

// Checks the delayed redraw in two parts: first which pictures the timer's handler draws, by
// calling it directly, then when the timer fires, by resizing the window.
TEST_F(SHMainFormTest, RedrawWaitsForTheLastResizeAndDrawsOnlyMismatchedPictures)
{
    auto form = MakeForm();
    std::vector<std::string> redrawn;
    // Records each picture the form redraws, by its object name. The list is cleared between the
    // steps so that each check sees only its own redraws.
    form->OnPictureRedraw = [&](TImage* p) { redrawn.push_back(p->objectName().toStdString()); };
    form->tmRedrawTimer();
    EXPECT_EQ(redrawn.size(), 0u) << "drawn at creation at their sizes";
    // Showing the result page gives its pictures their real sizes, which differ from those they
    // were drawn at. That mismatch is what the handler looks for.
    form->PageMain->setCurrentWidget(form->tsResult);
    QApplication::processEvents();
    redrawn.clear();
    form->tmRedrawTimer();
    // The result pictures now have their real sizes; a second pass finds nothing to do.
    const size_t first = redrawn.size();
    EXPECT_GT(first, 0u);
    redrawn.clear();
    form->tmRedrawTimer();
    EXPECT_TRUE(redrawn.empty());
    // Two resizes: each starts the wait again, and the redraw comes once, after the last. The
    // wait is made long while the resizes go on so that a slow machine cannot end it between them.
    form->tmRedraw->setInterval(60 * 1000);
    form->resize(1300, 760);
    EXPECT_TRUE(platform::testing::ProcessEventsUntil([&] { return form->tmRedraw->isActive(); }));
    QTest::qWait(50);
    form->tmRedraw->stop(); // whatever starts it now is the second resize
    form->resize(1250, 740);
    EXPECT_TRUE(platform::testing::ProcessEventsUntil([&] { return form->tmRedraw->isActive(); }))
        << "the second resize postponed the redraw";
    // The interval is still a minute at this point, so a picture in the list could only come from
    // a redraw made directly on resizing.
    EXPECT_TRUE(redrawn.empty()) << "nothing is drawn while the resizing goes on";
    form->tmRedraw->setInterval(150);
    // Starting the timer again drops the rest of the long wait and counts the short interval from
    // now.
    form->tmRedraw->start();
    EXPECT_TRUE(platform::testing::ProcessEventsUntil([&] { return !redrawn.empty(); }));
    // The timer must not go on running after the redraw, or the window would keep checking its
    // pictures without need.
    EXPECT_FALSE(form->tmRedraw->isActive());
}

TEST_F(SHMainFormTest, GridResizeStretchesTheLastColumn)
{
    auto form = MakeForm();
    for (QTableWidget* grid : {form->gridImages, form->gridResult})
    {
        // The page of the grid has to be the visible one, as the calculation uses the width of its
        // viewport.
        form->PageMain->setCurrentWidget(grid == form->gridImages ? form->tsImages : form->tsResult);
        QApplication::processEvents();
        grid->resize(900, 200);
        QApplication::processEvents();
        form->GridResize(grid);
        int32_t others = 0;
        for (int32_t c = 0; c < grid->columnCount() - 1; ++c)
            others += grid->columnWidth(c);
        // The last column fills what the others leave of the viewport, less one pixel.
        EXPECT_EQ(grid->columnWidth(grid->columnCount() - 1), grid->viewport()->width() - others - 1);
        grid->resize(100, 200);
        QApplication::processEvents();
        form->GridResize(grid);
        // In a grid 100 wide the remainder is too small or negative, so the last column stops at a
        // minimum, which is larger in the result grid than in the image grid.
        EXPECT_EQ(grid->columnWidth(grid->columnCount() - 1), grid == form->gridResult ? 144 : 44);
    }
}

TEST_F(SHMainFormTest, SettingsKeepTheSensorAndTheLastFolder)
{
    const std::string file = SHSettingsFileName();
    EXPECT_EQ(file, config.Path() + "OrvoSHartman.cfg");
    {
        // The inner blocks end the life of each form, and only after that is the file examined or
        // read by the next form.
        auto form = MakeForm();
        form->edPitch->setText("110");
        // A comma is accepted as the decimal sign, while the file and the next form show 3.5 with
        // a point.
        form->edLensF->setText("3,5");
        form->edPixel->setText("2.2");
        form->edLambda->setText("532");
        // ReadSetup takes the typed texts over into the measurement. Setting the text of a field
        // alone does not store it.
        form->ReadSetup();
        form->LastDir = "/some/folder/";
        form->Modified = false;
    }
    const std::string text = ReadTextFile(file);
    for (const char* line : {"[Paths]", "LastDir=/some/folder/", "[Sensor]", "PitchUm=110", "LensletFocalMm=3.5",
                             "PixelUm=2.2", "WavelengthNm=532"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    {
        auto form = MakeForm();
        EXPECT_EQ(form->edPitch->text().toStdString(), "110");
        EXPECT_EQ(form->edLensF->text().toStdString(), "3.5");
        EXPECT_EQ(form->LastDir, "/some/folder/");
        // Automated runs leave the file alone.
        form->AutomationArg = "--batch";
        form->edPitch->setText("99");
        form->ReadSetup();
    }
    // The whole text is compared, so an automated run may not even rewrite the file with equal
    // values in another form.
    EXPECT_EQ(ReadTextFile(file), text);
    // Garbage keeps the defaults; so does a file that cannot be read (a folder).
    WriteTextFile(file, "\x01\x02 garbage [[[\n=\nPitchUm=abc\n[Sensor]\nPitchUm=nan\nPixelUm=1e999\n");
    {
        auto form = MakeForm();
        EXPECT_EQ(form->Measurement.Sensor.PitchUm, 150);
        EXPECT_EQ(form->Measurement.Sensor.PixelUm, 5);
        form->AutomationArg = "--batch";
    }
    platform::DeleteFile(file);
    // A folder under the name of the settings file makes opening it fail, whatever rights the test
    // runs with.
    std::filesystem::create_directory(file);
    {
        auto form = MakeForm();
        EXPECT_EQ(form->Measurement.Sensor.PitchUm, 150);
    }
    std::filesystem::remove(file);
}

TEST_F(SHMainFormTest, LegacySettingsAreTakenOverOnce)
{
    struct TCase
    {
        std::string Legacy;
        const char* Pitch;
    };
    for (const TCase& c : {TCase{"OrvoSHartman.ini", "111"}, TCase{"Tiberane.ini", "122"}})
    {
        const std::string file = config.Path() + "OrvoSHartman.cfg";
        // Older settings count only while there is no current file, so it is deleted before each
        // pass. Both older files go as well, so that each pass tests one name alone.
        platform::DeleteFile(file);
        for (const char* name : {"OrvoSHartman.ini", "Tiberane.ini"})
            platform::DeleteFile(legacy / name);
        WriteTextFile(legacy / c.Legacy, std::string("[Sensor]\r\nPitchUm=") + c.Pitch + "\r\n");
        auto form = MakeForm();
        EXPECT_EQ(form->edPitch->text().toStdString(), c.Pitch) << c.Legacy;
        // With an automation argument the form does not write its settings on the way out.
        form->AutomationArg = "--test-set";
    }
    // An unreadable older file (a folder): the program starts on its defaults.
    platform::DeleteFile(config.Path() + "OrvoSHartman.cfg");
    platform::DeleteFile(legacy / "Tiberane.ini");
    std::filesystem::create_directory(legacy / "Tiberane.ini");
    auto form = MakeForm();
    EXPECT_EQ(form->edPitch->text().toStdString(), "150");
    form->AutomationArg = "--test-set";
}

// Counts the questions asked and plays each answer: Cancel and a Yes with the save dialog given up
// keep the window, No lets it go.
TEST_F(SHMainFormTest, ClosingAsksOnlyForChanges)
{
    auto form = MakeForm();
    int32_t asked = 0;
    platform::TDialogAnswer answer = platform::TDialogAnswer::daNo;
    // The answer is captured by reference, so assigning it below changes what the next question
    // returns.
    platform::TScopedDialogAnswers answers(
        {.SaveFile = [](QWidget*, platform::TSaveDialog&) { return false; },
         .Ask =
             [&](QWidget*, const std::string& title, const std::string& text, bool, bool cancel)
         {
             ++asked;
             EXPECT_EQ(title, "OrvoSHartman");
             EXPECT_EQ(text, "The measurement was changed. Save it?");
             EXPECT_TRUE(cancel);
             return answer;
         }});
    EXPECT_TRUE(form->ConfirmDiscard());
    EXPECT_EQ(asked, 0);
    form->Modified = true;
    answer = platform::TDialogAnswer::daCancel;
    // close() goes through the same question as ConfirmDiscard, and Cancel must stop the closing
    // itself.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    answer = platform::TDialogAnswer::daYes; // the save dialog is cancelled: the window stays
    EXPECT_FALSE(form->ConfirmDiscard());
    answer = platform::TDialogAnswer::daNo;
    EXPECT_TRUE(form->ConfirmDiscard());
    // Three questions so far: Cancel, Yes and No. The measurement stays modified throughout, so
    // the calls below would ask again if the automation argument or ParentGone did not prevent it.
    EXPECT_EQ(asked, 3);
    form->AutomationArg = "--batch";
    EXPECT_TRUE(form->ConfirmDiscard());
    // The argument is cleared so that ParentGone alone is responsible for the silence in the next
    // check.
    form->AutomationArg.clear();
    form->ParentGone = true;
    EXPECT_TRUE(form->ConfirmDiscard());
    EXPECT_EQ(asked, 3);
    form->Modified = false;
}

TEST_F(SHMainFormTest, UserGuideOpensOrNamesTheMissingFile)
{
    auto form = MakeForm();
    const std::string path = framework::UserGuidePath("OrvoSHartman");
    // A guide may already lie at this path, and the first part of the test needs it absent.
    platform::DeleteFile(path);
    std::vector<std::string> errors;
    platform::TScopedDialogAnswers answers({.Error = [&](QWidget*, const std::string& title, const std::string& text)
                                            { errors.push_back(title + ": " + text); }});
    form->mnUserGuide->trigger();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "User guide: User guide not found:\r\n" + path);

    // The guide is handed to the desktop services as the file itself (a file URL, no shell); the
    // offscreen platform has no desktop services, so the service's answerer stands in for them.
    std::filesystem::create_directories(platform::ExtractFilePath(path));
    // The first line of a PDF is enough, as the opening is only simulated and nobody reads the
    // content.
    WriteTextFile(path, "%PDF-1.4\n");
    std::vector<std::string> opened;
    // Adds an answer for opening documents on top of the one for errors, which stays in force. The
    // error count further down relies on both.
    platform::TScopedDialogAnswers open({.OpenDocument = [&](const std::string& file)
                                         {
                                             opened.push_back(file);
                                             return true;
                                         }});
    form->mnUserGuide->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{path});
    EXPECT_EQ(errors.size(), 1u);
    // This newer answer takes the place of the one that accepted the file. Returning false plays a
    // desktop that has no program for the file.
    platform::TScopedDialogAnswers refuse({.OpenDocument = [](const std::string&) { return false; }});
    form->mnUserGuide->trigger();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "User guide: PDF extension not associated.\r\nOpen the user guide with a PDF viewer: " + path);
    // The path does not come from the fixture's temporary folders, so the test removes its file
    // itself.
    platform::DeleteFile(path);
}

} // namespace
