// The OrvoIF main window offscreen, driven with QTest as a user would: what it shows, the
// settings file, the views, the inputs, the image list and the mouse editing of the outline.
#include "framework/views/OrvoAboutFormUnit.h"
#include "framework/views/OrvoFormFit.h"
#include "framework/views/OrvoViewDialogs.h"
#include "framework/views/tests/ViewTestTools.h"
#include "interferogram/app/IFMainFormUnit.h"
#include "interferogram/app/tests/IFTestFixtures.h"
#include "interferogram/model/IFSet.h"
#include "interferogram/model/IFVersion.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QMenuBar>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>

using namespace interferogram;
using namespace orvo::testing;

namespace
{

// Reads the text of the status bar label as it stands at the call, so a test that compares two
// messages in a row must call it after each step.
std::string Status(TIFMainForm& f)
{
    return f.lbStatus->text().toStdString();
}

// Row and column count from 0, while the first column shows the number from 1. The row must exist,
// because topLevelItem gives a null pointer past the end. The columns tested most are 1 (file
// name), 7 (outline), 9 (carrier fringes, or ".wft" for a wavefront file) and 11 (state).
std::string Cell(TIFMainForm& f, int row, int column)
{
    return f.lvImages->topLevelItem(row)->text(column).toStdString();
}

// Gives each test a fresh window with its settings in a temporary folder and with scripted answers
// in place of the dialogs. The tests click and type through QTest, but they also read and set the
// form's own fields where a state is hard to reach by hand.
class IFMainFormTest : public ::testing::Test
{
protected:
    // The order of these members matters: config takes its folder from dir, so dir must be
    // declared first. Closing the form writes the settings there, so both must outlive the form;
    // TearDown sees to that by destroying the form while they still stand.
    TTempDir dir;
    TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
    std::unique_ptr<TIFMainForm> form;
    // Every question and every error box lands here as "title: text", in the order shown. An empty
    // vector therefore proves that the user was neither asked nor told of an error in a box.
    std::vector<std::string> questions;
    // Optional, so that the answers are installed in SetUp and taken away at a chosen moment in
    // TearDown rather than whenever the members are destroyed.
    std::optional<platform::TScopedDialogAnswers> answers;
    std::optional<framework::TScopedViewDialogAnswers> viewAnswers;
    // Read when a question is asked, not when the answers are installed. A test can thus change it
    // between two clicks, as the close query does with cancel and then no.
    platform::TDialogAnswer answer = platform::TDialogAnswer::daYes;
    // The files the open dialog returns. Left empty, the dialog reports that the user cancelled.
    std::vector<std::string> openAnswer;
    int calibShown = 0;

    void SetUp() override
    {
        // Points at a folder that does not exist unless a test makes it, so no old settings of the
        // person running the tests are copied in. It has to be set before MakeForm, since a new
        // window looks for legacy files when its own settings are missing.
        IFLegacySettingsDir = dir.File("legacy/");
        answers.emplace(
            platform::TDialogAnswers{.OpenFiles =
                                         [this](QWidget*, platform::TOpenDialog& d)
                                     {
                                         d.Files = openAnswer;
                                         return !d.Files.empty();
                                     },
                                     .Ask =
                                         [this](QWidget*, const std::string& title, const std::string& text, bool, bool)
                                     {
                                         questions.push_back(title + ": " + text);
                                         return answer;
                                     },
                                     .Error = [this](QWidget*, const std::string& title, const std::string& text)
                                     { questions.push_back(title + ": " + text); }});
        viewAnswers.emplace(framework::TViewDialogAnswers{
            .EditCalib = [this](QWidget*, std::string&, framework::TOrvoCalibFiles&, const std::string&)
            {
                // Counts the dialog and answers false, which is the user's cancel; the calibration
                // test relies on both.
                ++calibShown;
                return false;
            }});
        MakeForm();
    }

    // The form goes first, while the dialog answers are still installed, so that nothing it does
    // on the way out can open a real box. IFLegacySettingsDir is a global and is cleared so that
    // it does not reach the next test.
    void TearDown() override
    {
        form.reset();
        viewAnswers.reset();
        answers.reset();
        IFLegacySettingsDir.clear();
    }

    void MakeForm()
    {
        // The assignment constructs the new window before it destroys an old one. A test that
        // wants the new window to read what the old one saves must therefore call form.reset()
        // first, as the settings tests do.
        form = std::make_unique<TIFMainForm>();
        form->show();
        // Lets the show and layout events run, so that widgets have their sizes before a test
        // clicks or measures them.
        QApplication::processEvents();
    }

    // Adds files the way the user does it: on the page "Interferograms", whose views then have
    // their final size.
    void Add(const std::vector<std::string>& files)
    {
        form->PageMain->setCurrentWidget(form->tsImages);
        QApplication::processEvents();
        form->AddImageFiles(files);
    }

    std::string Disc(const std::string& name, iftest::TFringeDisc disc = {})
    {
        return iftest::WriteFringeDisc(dir.File(name), disc);
    }

    // The control point of an image point on the preview, through the zoomer's view.
    QPoint PreviewPoint(double x, double y)
    {
        // Needs a selected item: with FSelected at -1 the cast gives an index far past the end of
        // the list.
        const TIFImageItem& item = form->FMeas.Items[size_t(form->FSelected)];
        TImage* view = form->ImagePreview;
        const double W = item.Image.Width(), H = item.Image.Height();
        const int cw = std::max(40, view->width()), ch = std::max(40, view->height());
        // Repeats the layout the preview uses: the picture is fitted with 4 px spare in width and
        // 22 px in height, centred across and 20 px from the top. In a 644 x 502 control a 320 x
        // 240 image gets s = min(640/320, 480/240) = 2 and left = 2. If the preview's layout
        // changes, this must change with it, or the mouse tests miss their targets.
        const double s = std::min((cw - 4) / W, (ch - 22) / H);
        const int left = (cw - std::max(1, int(std::lround(W * s)))) / 2;
        // The added 0.5 aims at the middle of an image pixel. With the numbers above, image point
        // (160, 120) falls on px = 2 + 160.5 * 2 = 323 and py = 20 + 120.5 * 2 = 261.
        double px = left + (x + 0.5) * s, py = 20 + (y + 0.5) * s;
        framework::TImageZoomer* z = form->ZoomerOf(view);
        // Applies the zoomer's view: distance from its centre times the zoom, put back about the
        // middle of the control. With centre (322, 251) and zoom 1.25 in that control, (323, 261)
        // becomes (323.25, 263.5), which rounds to (323, 264). At zoom 1 with the centre in the
        // middle the point stays where it is.
        px = (px - z->CenterX) * z->Zoom + view->width() / 2.0;
        py = (py - z->CenterY) * z->Zoom + view->height() / 2.0;
        return QPoint(int(std::lround(px)), int(std::lround(py)));
    }

    // Moves in two steps, through the midpoint, so the form sees a drag in progress and not just a
    // jump to the end. The modifier keys go with the press and the release only, because
    // QTest::mouseMove takes none.
    void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        QTest::mousePress(form->ImagePreview, Qt::LeftButton, keys, from);
        QTest::mouseMove(form->ImagePreview, (from + to) / 2);
        QTest::mouseMove(form->ImagePreview, to);
        QTest::mouseRelease(form->ImagePreview, Qt::LeftButton, keys, to);
    }

    // Fills all four fields before the one click on Apply, so they are taken together. The texts
    // go in as a user would type them: lengths in image pixels and the obstruction in percent of
    // the radius, so "30" means 0.3.
    void TypeOutline(const char* x, const char* y, const char* r, const char* obs)
    {
        form->edPupilX->setText(x);
        form->edPupilY->setText(y);
        form->edPupilR->setText(r);
        form->edPupilObs->setText(obs);
        QTest::mouseClick(form->btPupilApply, Qt::LeftButton);
    }

    // Returns a reference into the item list: it shows later edits, and it dangles once the list
    // is changed. A test that compares with an earlier state must copy it, as `const TIFPupil
    // before = Pupil()` does. An item has to be selected.
    const TIFPupil& Pupil() { return form->FMeas.Items[size_t(form->FSelected)].Pupil; }
};

// ---- what the window shows -------------------------------------------------------------------

TEST_F(IFMainFormTest, ShowsCaptionToolBarMenusPagesAndStatus)
{
    const std::string caption = form->windowTitle().toStdString();
    // rfind with position 0 can match only at the start, so this is a prefix test; the version
    // that follows the name is left open. The same form is used for the status messages below.
    EXPECT_EQ(caption.rfind("OrvoIF ", 0), 0u);
    EXPECT_NE(caption.find(" - evaluation of optics from interferograms"), std::string::npos);
    EXPECT_EQ(form->btAnalyze->text(), "Analyze");
    EXPECT_TRUE(form->btAnalyze->font().bold());
    EXPECT_EQ(form->ImageLogo->toolTip(), "About OrvoIF");
    QStringList tabs;
    for (int i = 0; i < form->PageMain->count(); ++i)
        tabs << form->PageMain->tabText(i);
    EXPECT_EQ(tabs, QStringList({"Optics and test", "Interferograms", "Phase", "Result", "Average"}));
    EXPECT_EQ(form->PageMain->currentWidget(), form->tsSetup);
    EXPECT_EQ(Status(*form), "Enter the optics and the test, add interferograms (Add images... or drop files) and "
                             "press Analyze.");
    EXPECT_FALSE(form->pbProgress->isVisible());
    EXPECT_EQ(form->pbProgress->maximum(), 1000);
    EXPECT_FALSE(form->btStop->isVisible());
    QStringList menus;
    for (QAction* a : form->menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, QStringList({"&File", "&Processing", "&Help"}));
    EXPECT_EQ(form->mnOpenSet->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(form->mnSaveSet->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_FALSE(form->mnStop->isEnabled());
    // The job timer stands still in a window opened by a user, though its interval is already set;
    // StartJob is what starts it.
    EXPECT_FALSE(form->tmTest->isActive());
    EXPECT_EQ(form->tmTest->interval(), 300);
    EXPECT_EQ(form->tmRedraw->interval(), 150);
    EXPECT_EQ(form->ImagePreview->toolTip().toStdString(),
              "Mouse wheel: zoom, drag: move, double click: whole picture, right button: save");
    // Visits each page, so that a picture of every one is kept under the page's object name. The
    // events are processed first to let the page be laid out at its final size.
    for (QWidget* page : {form->tsSetup, form->tsImages, form->tsPhase, form->tsResult, form->tsAverage})
    {
        form->PageMain->setCurrentWidget(page);
        QApplication::processEvents();
        platform::testing::KeepShot(form.get(), "orvoif_page_" + page->objectName().toStdString());
    }
}

// Sets the state fields by hand and calls UpdateButtons directly, which reaches every state
// without running an analysis.
TEST_F(IFMainFormTest, UpdateButtonsFollowsTheState)
{
    struct TState
    {
        const char* Name;
        bool Items, Selected, Result, Busy;
        // new/open/add, save/clear, analyze, protocol, stop, remove/item, groups
        bool Expect[7];
    };
    // Each row turns on one flag more than the row above, so an entry that changes shows which
    // flag controls it: items enable saving and analysing, a selection enables removing, a result
    // enables the protocol and the export. Busy reverses all seven entries, leaving only Stop.
    const TState states[] = {
        {"no items", false, false, false, false, {true, false, false, false, false, false, true}},
        {"items", true, false, false, false, {true, true, true, false, false, false, true}},
        {"selection", true, true, false, false, {true, true, true, false, false, true, true}},
        {"result", true, true, true, false, {true, true, true, true, false, true, true}},
        {"busy", true, true, true, true, {false, false, false, false, true, false, false}},
    };
    const std::string file = Disc("a.png");
    for (const TState& s : states)
    {
        SCOPED_TRACE(s.Name);
        form->FMeas.Items.clear();
        if (s.Items)
            form->FMeas.Items.push_back(InitIFImageItem(file));
        form->FSelected = s.Selected ? 0 : -1;
        form->FResult.Ok = s.Result;
        form->FBusy = s.Busy;
        form->UpdateButtons();
        // One value for each group of controls, in the order of Expect. An entry is true only when
        // all controls of its group are enabled, so a control added to the window belongs in the
        // group whose rule it follows.
        const bool got[7] = {
            form->btNew->isEnabled() && form->btOpenSet->isEnabled() && form->btAddImages->isEnabled() &&
                form->mnNew->isEnabled() && form->mnAddImages->isEnabled() && form->mnDark->isEnabled(),
            form->btSaveSet->isEnabled() && form->mnSaveSet->isEnabled() && form->btClearImages->isEnabled(),
            form->btAnalyze->isEnabled() && form->mnAnalyze->isEnabled(),
            form->btShowProtocol->isEnabled() && form->btSaveProtocol->isEnabled() && form->btExportWft->isEnabled() &&
                form->mnExportWft->isEnabled(),
            form->mnStop->isEnabled(),
            form->btRemoveImage->isEnabled() && form->gbItem->isEnabled(),
            form->gbOptics->isEnabled() && form->gbTest->isEnabled() && form->gbAnalysis->isEnabled() &&
                form->gbDark->isEnabled()};
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(got[i], s.Expect[i]) << "entry " << i;
    }
    // Takes back the state that was forced on the form, so that TearDown does not close a window
    // that believes it is busy and holds a result.
    form->FBusy = false;
    form->FResult.Ok = false;
    form->FMeas.Items.clear();
    form->FSelected = -1;
}

TEST_F(IFMainFormTest, CloseQueryAsksOnlyWhenItemsWouldBeLost)
{
    // Closing during an analysis is refused, but it asks the run to stop, so the user can close
    // again once it has ended.
    form->FBusy = true;
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->FStopRequested);
    form->FBusy = false;

    form->MarkModified(); // modified, but no interferograms: no question
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_TRUE(questions.empty());

    // With an interferogram in the list the change is worth a question. Cancel keeps the window
    // open, and the list of questions holds exactly one entry, which also proves that the two
    // earlier attempts asked nothing. No closes the window without saving.
    Add({Disc("a.png")});
    answer = platform::TDialogAnswer::daCancel;
    EXPECT_FALSE(form->close());
    EXPECT_EQ(questions, std::vector<std::string>{"OrvoIF: The set was changed. Save it?"});
    answer = platform::TDialogAnswer::daNo;
    EXPECT_TRUE(form->close());
}

TEST(IFReliabilityColor, PanelColours)
{
    EXPECT_EQ(ReliabilityColor(TIFReliability::irLimited), platform::RGBToColor(255, 240, 160));
    EXPECT_EQ(ReliabilityColor(TIFReliability::irNormal), platform::RGBToColor(200, 240, 208));
    EXPECT_EQ(ReliabilityColor(TIFReliability::irHigh), platform::RGBToColor(176, 240, 176));
    EXPECT_EQ(ReliabilityColor(TIFReliability::irLow), platform::RGBToColor(255, 160, 160));
    // A value outside the enumeration gets the colour of irLow, so an unknown state is never
    // painted as a good one.
    EXPECT_EQ(ReliabilityColor(TIFReliability(17)), platform::RGBToColor(255, 160, 160));
}

TEST(IFItemQualityText, SentencesForWhatWasMeasured)
{
    TIFPhaseResult phase;
    // NaN stands for noise that was not measured; the whole text is then empty, with no sentence
    // of zeros.
    phase.IntensityNoise = std::nan("");
    EXPECT_EQ(ItemQualityText(phase), "");
    phase.IntensityNoise = 0.0234;
    phase.PhaseNoise = 0.0456;
    phase.LowContrastFraction = 0.125;
    phase.BandingLevel = 0.031;
    // Fractions are printed as percentages with one decimal and the phase noise with three: 0.0234
    // gives 2.3 %, 0.0456 gives 0.046 rad, 0.125 gives 12.5 %. The text starts with a space.
    EXPECT_EQ(ItemQualityText(phase), " Noise 2.3 % of the level, phase noise 0.046 rad. 12.5 % of the pupil left out "
                                      "(low contrast). Sensor banding 3.1 % removed.");
}

// ---- settings -------------------------------------------------------------------------------------

TEST_F(IFMainFormTest, SettingsAreWrittenAtCloseButNotInQuietModes)
{
    QTest::mouseClick(form->rgTestType->Buttons[1], Qt::LeftButton);
    form->cbWavelength->setCurrentText("532");
    // The settings are written when the window is destroyed, so the file can be read only after
    // this.
    form.reset();
    const std::string cfg = ReadTextFile(dir.File("OrvoIF.cfg"));
    EXPECT_NE(cfg.find("TestType=coc"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("WavelengthNm=532"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("Maximized=0"), std::string::npos) << cfg;

    MakeForm();
    EXPECT_EQ(form->rgTestType->ItemIndex(), 1); // a new window starts with centre of curvature
    EXPECT_EQ(form->cbWavelength->currentText(), "532");
    // Any text in FQuietMarker marks a quiet run. The test type is then changed to another button,
    // so that a write at close would alter the file and the comparison with cfg would fail.
    form->FQuietMarker = "--batch";
    QTest::mouseClick(form->rgTestType->Buttons[2], Qt::LeftButton);
    form.reset();
    EXPECT_EQ(ReadTextFile(dir.File("OrvoIF.cfg")), cfg);
}

TEST_F(IFMainFormTest, MissingSettingsAreCopiedFromTheLegacyFiles)
{
    form.reset();
    // Removed only after the window is closed, because closing writes the file anew, and the
    // legacy files are looked at only while it is missing.
    std::filesystem::remove(dir.File("OrvoIF.cfg"));
    ASSERT_TRUE(std::filesystem::create_directories(dir.File("legacy")));
    WriteTextFile(dir.File("legacy/Bellmora.ini"), "[Optics]\r\nTestType=singlepass\r\n[Window]\r\nMaximized=0\r\n");
    MakeForm();
    EXPECT_EQ(form->rgTestType->ItemIndex(), 2);
    form.reset();

    // The program's own old file comes first; the copy is made only while the settings are missing.
    std::filesystem::remove(dir.File("OrvoIF.cfg"));
    // Both legacy files exist now and differ in the test type, so index 1 shows which one won. The
    // values also check the reading of old files: "COC" is accepted in capitals and the decimal
    // comma of "650,5" comes back as a point.
    WriteTextFile(dir.File("legacy/OrvoIF.ini"), "[Optics]\r\nTestType=COC\r\nWavelengthNm=650,5\r\n");
    MakeForm();
    EXPECT_EQ(form->rgTestType->ItemIndex(), 1);
    EXPECT_EQ(form->cbWavelength->currentText(), "650.5");
    EXPECT_FALSE(form->StartMaximized);
}

// ---- views ---------------------------------------------------------------------------------------------

TEST_F(IFMainFormTest, PreviewZoomsAboutTheMouseDragsAndFitsAgain)
{
    Add({Disc("a.png")});
    framework::TImageZoomer* z = form->ZoomerOf(form->ImagePreview);
    ASSERT_NE(z, nullptr);
    const QPoint at(150, 200);
    double x0, y0, per;
    // Notes the image point under the mouse before the wheel turns. Zooming about the mouse means
    // that the same screen point must still show it afterwards, within one image pixel.
    ASSERT_TRUE(form->ScreenToImage(at.x(), at.y(), x0, y0, per));
    // An angle of 120 is one notch of a usual wheel, and one notch zooms by 1.25.
    QWheelEvent wheel(at, form->ImagePreview->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(form->ImagePreview, &wheel);
    EXPECT_NEAR(z->Zoom, 1.25, 1e-9);
    double x1, y1;
    ASSERT_TRUE(form->ScreenToImage(at.x(), at.y(), x1, y1, per));
    EXPECT_NEAR(x1, x0, 1.0);
    EXPECT_NEAR(y1, y0, 1.0);
    platform::testing::KeepShot(form->ImagePreview, "orvoif_preview_zoomed");

    const double cx = z->CenterX;
    QTest::mousePress(form->ImagePreview, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseMove(form->ImagePreview, at + QPoint(-30, 0));
    QTest::mouseRelease(form->ImagePreview, Qt::LeftButton, Qt::NoModifier, at + QPoint(-30, 0));
    // The picture follows the mouse, so the centre of the view moves the other way, and by screen
    // pixels divided by the zoom: 30 px to the left at 1.25 moves it 24 to the right.
    EXPECT_NEAR(z->CenterX, cx + 30 / 1.25, 1.0);

    QTest::mouseDClick(form->ImagePreview, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_FALSE(z->IsZoomed());
}

TEST_F(IFMainFormTest, PopupEntriesAndSavedPictures)
{
    Add({Disc("a.png")});
    form->pmImage->PreparePopup(form->ImagePreview);
    EXPECT_TRUE(form->miImageSave->isEnabled());
    // In the fitted view there is nothing to fit, and the shown picture is already the whole one,
    // so these two entries come on only after zooming. PreparePopup must be called again to bring
    // them up to date.
    EXPECT_FALSE(form->miImageFit->isEnabled());
    EXPECT_FALSE(form->miImageSaveFull->isEnabled());
    form->ZoomerOf(form->ImagePreview)->ZoomAt(100, 100, 2);
    form->pmImage->PreparePopup(form->ImagePreview);
    EXPECT_TRUE(form->miImageFit->isEnabled());
    EXPECT_TRUE(form->miImageSaveFull->isEnabled());

    std::string proposed;
    std::string answerName = dir.File("shown");
    int32_t answerFilter = 2;
    // The answer holds references to the variables above, so they must be declared first to
    // outlive it. Changing answerName and answerFilter between the clicks is enough to script the
    // next dialog.
    const platform::TScopedDialogAnswers saveAnswer({.SaveFile = [&](QWidget*, platform::TSaveDialog& d)
                                                     {
                                                         proposed = d.FileName;
                                                         d.FileName = answerName;
                                                         d.FilterIndex = answerFilter;
                                                         return true;
                                                     }});
    form->edTitle->setText("Newton 200");
    form->miImageSave->trigger();
    // The proposed name comes from the title while the set has no file, and from the set's file
    // name once there is one. The view's name is added to either.
    EXPECT_EQ(proposed, "Newton 200_preview.png");
    // The answer "shown" has no extension, so the second filter supplies .bmp. Further down,
    // "whole.jpeg" keeps its own extension although the first filter is chosen.
    EXPECT_EQ(Status(*form), "Picture saved: " + dir.File("shown.bmp"));
    // Reads the format from the file's content, so a PNG merely named .bmp would not pass.
    const std::string shown = views_test::PilProbe(dir.File("shown.bmp"), "0,0");
    EXPECT_EQ(shown.substr(0, 4), "BMP ") << shown;

    form->FSetFile = dir.File("mirror set.ifset");
    answerName = dir.File("whole.jpeg");
    answerFilter = 1;
    form->miImageSaveFull->trigger();
    EXPECT_EQ(proposed, "mirror set_preview.png");
    const std::string whole = views_test::PilProbe(dir.File("whole.jpeg"), "0,0");
    EXPECT_EQ(whole.substr(0, 5), "JPEG ") << whole;

    answerName = dir.File("missing/folder/x.png");
    form->miImageSave->trigger();
    EXPECT_EQ(Status(*form).rfind("Picture not saved: ", 0), 0u) << Status(*form);
}

TEST_F(IFMainFormTest, ViewsAreRenderedAgainAfterTheLastResizeButNotWhileBusy)
{
    Add({Disc("a.png")});
    framework::TImageZoomer* z = form->ZoomerOf(form->ImagePreview);
    form->resize(1500, 900);
    QApplication::processEvents();
    EXPECT_TRUE(form->tmRedraw->isActive());
    // The resize has only started the redraw timer, so the zoomer still holds the picture drawn at
    // the old width. If each resize event drew at once, this would fail.
    EXPECT_NE(z->Source.Width(), form->ImagePreview->width());
    form->FBusy = true;
    // The redraw timer's own tick, waited for (bounded): it finds the window busy and waits on.
    QSignalSpy ticked(form->tmRedraw, &QTimer::timeout);
    ASSERT_TRUE(ticked.wait(10000));
    EXPECT_NE(z->Source.Width(), form->ImagePreview->width());
    EXPECT_TRUE(form->tmRedraw->isActive());
    form->FBusy = false;
    // A tick that finds the window busy leaves the timer running, so the next one after FBusy is
    // cleared draws the view without another resize.
    EXPECT_TRUE(platform::testing::ProcessEventsUntil([&] { return z->Source.Width() == form->ImagePreview->width(); }));
    EXPECT_EQ(z->Source.Width(), form->ImagePreview->width());
    EXPECT_EQ(z->Source.Height(), form->ImagePreview->height());
}

// ---- inputs ---------------------------------------------------------------------------------------------

TEST(IFReadBoundedFloat, ReadsAsMeantOrRefusesWithTheRangeMessage)
{
    struct TCase
    {
        const char* Text;
        bool Ok;
        double Value;
    };
    // The value starts at 7, and a refused text must leave it there. Both limits belong to the
    // range: 100000 is read, 100001 is not. Decimal commas and outer spaces are accepted, while
    // "1e400", too large for a double, is refused like "inf". The text with byte escapes is
    // written in two pieces because a hex escape takes in all hex digits that follow it, and would
    // swallow the "12".
    const TCase cases[] = {{"200,5", true, 200.5},
                           {" 12 ", true, 12},
                           {"100000", true, 100000},
                           {"100001", false, 7},
                           {"nan", false, 7},
                           {"inf", false, 7},
                           {"1e400", false, 7},
                           {"1.2.3", false, 7},
                           {"\xe2\x88\x92"
                            "12",
                            false, 7},
                           {"", false, 7},
                           {"-0.1", false, 7}};
    for (const TCase& c : cases)
    {
        double value = 7;
        std::string error;
        EXPECT_EQ(ReadBoundedFloat(c.Text, "Diameter", value, 0, 100000, error), c.Ok) << c.Text;
        EXPECT_EQ(value, c.Value) << c.Text;
        EXPECT_EQ(error, c.Ok ? "" : "Diameter: enter a number from 0 to 100000.") << c.Text;
    }
    // A message already present is kept, so one error string can be passed through a whole row of
    // fields and end up naming the first that was refused.
    std::string first = "earlier message";
    double value = 1;
    EXPECT_FALSE(ReadBoundedFloat("x", "Focal length", value, 0, 10, first));
    EXPECT_EQ(first, "earlier message");
    EXPECT_EQ(FloatToEditText(std::nan("")), "");
    EXPECT_EQ(FloatToEditText(632.8), "632.8");
}

TEST_F(IFMainFormTest, ControlsToSetReportsTheFirstRefusedFieldAndKeepsTheRest)
{
    struct TCase
    {
        const char* Name;
        std::function<void(TIFMainForm&)> Enter;
        std::string Error;
    };
    // Writes the set into the controls, which replaces whatever the previous case typed.
    auto base = [](TIFMainForm& f) { f.SetToControls(); };
    const TCase cases[] = {
        {"two refused",
         [](TIFMainForm& f)
         {
             f.edDiameter->setText("100001");
             f.edFocal->setText("abc");
             f.edConic->setText("-0,5");
         },
         "Diameter: enter a number from 0 to 100000."},
        {"artificial null without radius",
         [](TIFMainForm& f)
         {
             f.rgTestType->SetItemIndex(1);
             f.cbArtificialNull->setChecked(true);
             f.edRoc->setText("0");
         },
         "Enter the radius of curvature (artificial null / Bath astigmatism)."},
        {"Bath without focal length",
         [](TIFMainForm& f)
         {
             f.rgTestType->SetItemIndex(0);
             f.cbBathCorr->setChecked(true);
             f.edBeamSep->setText("2");
             f.edFocal->setText("0");
         },
         "Enter the focal length (Bath astigmatism)."},
        {"artificial null without diameter",
         [](TIFMainForm& f)
         {
             f.rgTestType->SetItemIndex(1);
             f.cbArtificialNull->setChecked(true);
             f.edDiameter->setText("0");
         },
         "Enter the diameter (artificial null)."},
        {"max pupil too large", [](TIFMainForm& f) { f.edMaxPupil->setText("5000"); },
         "Max. pupil diameter: enter a number from 64 to 4096."},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The defaults go into the set first and from there into the controls. In the other order
        // a value stored by the case before would come back.
        InitIFMeasurement(form->FMeas);
        base(*form);
        c.Enter(*form);
        EXPECT_EQ(form->ControlsToSet(), c.Error);
    }
    // Runs the first case once more to look at the stored values. A refused field keeps what the
    // set had, and it does not keep the fields after it from being read: the conic arrives
    // although the diameter and focal length were refused.
    InitIFMeasurement(form->FMeas);
    base(*form);
    cases[0].Enter(*form);
    form->ControlsToSet();
    EXPECT_EQ(form->FMeas.Optics.DiameterMm, 200); // refused: unchanged
    EXPECT_EQ(form->FMeas.Optics.ConicTarget, -0.5);

    base(*form);
    // Whole numbers are rounded with ties going to the even neighbour: 100.5 gives 100 but 101.5
    // gives 102.
    for (auto [text, stored] : {std::pair{"100.6", 101}, std::pair{"100.5", 100}, std::pair{"101.5", 102}})
    {
        form->edMaxPupil->setText(text);
        EXPECT_EQ(form->ControlsToSet(), "");
        EXPECT_EQ(form->FMeas.Options.MaxPupilPx, stored) << text;
    }
}

TEST_F(IFMainFormTest, TestTypeEnablesItsControls)
{
    struct TCase
    {
        int Type;
        bool Bath;
        bool Focal, Roc, Null, Invert, BathBox, Beam;
    };
    // The beam fields need both a ticked Bath box and a test type that allows it. The second row
    // fails on the first condition, the last one on the second, where the box stays ticked but is
    // itself disabled.
    const TCase cases[] = {{0, true, true, false, false, false, true, true},
                           {0, false, true, false, false, false, true, false},
                           {1, true, false, true, true, true, true, true},
                           {2, true, false, false, false, false, false, false}};
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Type);
        form->cbBathCorr->setChecked(c.Bath);
        QTest::mouseClick(form->rgTestType->Buttons[size_t(c.Type)], Qt::LeftButton);
        // Called directly because the second row clicks the type that is already chosen, so the
        // click alone brings no change of type to react to.
        form->UpdateTestControls();
        EXPECT_EQ(form->edFocal->isEnabled(), c.Focal);
        EXPECT_EQ(form->lbFocal->isEnabled(), c.Focal);
        EXPECT_EQ(form->edRoc->isEnabled(), c.Roc);
        EXPECT_EQ(form->cbArtificialNull->isEnabled(), c.Null);
        EXPECT_EQ(form->cbAutoInvert->isEnabled(), c.Invert);
        EXPECT_EQ(form->cbBathCorr->isEnabled(), c.BathBox);
        EXPECT_EQ(form->edBeamSep->isEnabled(), c.Beam);
        EXPECT_EQ(form->edBeamAngle->isEnabled(), c.Beam);
        EXPECT_EQ(form->lbBeamAngle->isEnabled(), c.Beam);
    }
}

TEST_F(IFMainFormTest, TypingAValueMarksTheSetModified)
{
    EXPECT_FALSE(form->FModified);
    form->edDiameter->clear();
    // Types key by key, as a user would, since a text set by the program is not the same event to
    // a Qt line edit. The decimal comma is read as a point, giving 250.5.
    QTest::keyClicks(form->edDiameter, "250,5");
    EXPECT_TRUE(form->FModified);
    EXPECT_EQ(form->ControlsToSet(), "");
    EXPECT_EQ(form->FMeas.Optics.DiameterMm, 250.5);
}

// ---- image list --------------------------------------------------------------------------------------

TEST_F(IFMainFormTest, AddingThreeFilesOfWhichTwoFail)
{
    WriteTextFile(dir.File("empty.png"), "");
    const std::string good = Disc("good.png");
    // The good file stands between the two bad ones, so a failure must neither end the loop nor
    // hide a later success. The message counts both failures and names the last.
    form->AddImageFiles({dir.File("missing.png"), good, dir.File("empty.png")});
    ASSERT_EQ(form->FMeas.Items.size(), 1u);
    EXPECT_EQ(Status(*form).rfind("2 image(s) not loaded - empty.png: ", 0), 0u) << Status(*form);
    EXPECT_EQ(form->FSelected, 0);
    EXPECT_TRUE(form->lvImages->topLevelItem(0)->isSelected());
    EXPECT_EQ(form->PageMain->currentWidget(), form->tsImages);
    EXPECT_TRUE(form->FModified);
    EXPECT_EQ(form->lbImageCount->text(), "1 interferogram(s), 1 used");
    const TIFPupil& p = form->FMeas.Items[0].Pupil;
    EXPECT_TRUE(p.Valid);
    EXPECT_FALSE(p.Manual);
    // The outline is found from the picture, not copied from the generator, so it only has to come
    // within a few pixels of centre (160, 120) and radius 90.
    EXPECT_NEAR(p.CX, 160, 4);
    EXPECT_NEAR(p.CY, 120, 4);
    EXPECT_NEAR(p.R, 90, 5);
    // The views are drawn again at their size once the page is shown.
    framework::TImageZoomer* z = form->ZoomerOf(form->ImagePreview);
    EXPECT_TRUE(platform::testing::ProcessEventsUntil(
        [&] { return !form->tmRedraw->isActive() && z->Source.Width() == form->ImagePreview->width(); }));
    platform::testing::KeepShot(form.get(), "orvoif_one_image");

    Add({Disc("second.png")});
    EXPECT_EQ(Status(*form), "1 interferogram(s) added - check the outline and press Analyze.");
    // The selection moves to the newly added picture, whose outline the message asks the user to
    // check.
    EXPECT_EQ(form->FSelected, 1);
}

TEST_F(IFMainFormTest, ListColumnsForEachKindOfItem)
{
    Add({Disc("a.png"), iftest::WriteWavefrontFile(dir.File("w.wft")), Disc("c.png")});
    ASSERT_EQ(form->FMeas.Items.size(), 3u);
    EXPECT_EQ(Cell(*form, 1, 9), ".wft");
    // An item whose file is gone is kept with its error after reloading.
    form->FMeas.Items[2].Pupil = TIFPupil();
    form->FMeas.Items[2].Loaded = false;
    form->FPhase[0].Ok = true;
    form->FPhase[0].CarrierFringes = 12.34;
    form->FPhase[0].MeanContrast = 0.567;
    form->FPhase[2].Error = "no carrier";
    form->FMeas.Items[0].Pupil = TIFPupil{true, 160, 120.25, 90, 0.254, 0, 0, true};
    form->FMeas.Items[0].RotationDeg = 45;
    form->FMeas.Items[0].Invert = true;
    form->FMeas.Items[0].PsiStepDeg = 90;
    form->RefreshImageList();
    // Shows the rounding of each column: 120.25 appears as 120.3, 0.254 as 25 %, 12.34 as 12.3 and
    // 0.567 as 0.57. The star belongs to an outline that was set by hand.
    const std::vector<std::string> row0 = {"1",    "a.png", "yes",  "45.0", "yes", "90.0", "1", "160.0, 120.3, 90.0 *",
                                           "25 %", "12.3",  "0.57", ""};
    for (int c = 0; c < 12; ++c)
        EXPECT_EQ(Cell(*form, 0, c), row0[size_t(c)]) << c;
    // A picture that is not loaded says so in the outline column. Once it is loaded and still has
    // no valid outline, the same cell reads "automatic".
    EXPECT_EQ(Cell(*form, 2, 7), "not loaded");
    EXPECT_EQ(Cell(*form, 2, 11), "failed");
    form->FMeas.Items[2].Loaded = true;
    form->RefreshImageList();
    EXPECT_EQ(Cell(*form, 2, 7), "automatic");
    EXPECT_EQ(Cell(*form, 2, 4), "");
    EXPECT_EQ(Cell(*form, 2, 5), ""); // no PSI step entered
}

TEST_F(IFMainFormTest, WavefrontFileGetsNoOutlineDetectionAndRefusesOutlineCommands)
{
    Add({iftest::WriteWavefrontFile(dir.File("w.wft"))});
    ASSERT_EQ(form->FMeas.Items.size(), 1u);
    EXPECT_EQ(Cell(*form, 0, 9), ".wft");
    for (QPushButton* b : {form->btPupilApply, form->btShadowCentre})
    {
        // Clears the message, so that the second button cannot pass on the text left by the first.
        form->SetStatus("");
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(Status(*form), "An imported wavefront has the outline of its file.");
    }
    std::vector<std::string> log;
    // With no outline to edit, the self-test counts no failure and leaves one line that says it
    // was skipped.
    EXPECT_EQ(form->SelfTestOutlineEditing(log), 0);
    EXPECT_EQ(log, std::vector<std::string>{"outline editing: no outline - skipped"});
}

TEST_F(IFMainFormTest, CalibrationWithoutFilesOpensTheDialogAndCancelUnchecks)
{
    QTest::mouseClick(form->cbDark, Qt::LeftButton);
    EXPECT_EQ(calibShown, 1);
    // Cancelling the dialog puts everything back: the box is unticked, the set holds no
    // calibration, and it does not count as modified.
    EXPECT_FALSE(form->cbDark->isChecked());
    EXPECT_FALSE(form->FMeas.Dark.Enabled);
    EXPECT_FALSE(form->FModified);
}

TEST_F(IFMainFormTest, ItemEditsAndRemoving)
{
    Add({Disc("a.png"), Disc("b.png"), Disc("c.png")});
    // Adding the files has marked the set modified, so the flag is cleared to see what the typing
    // alone does.
    form->FModified = false;
    form->edGroup->clear();
    QTest::keyClicks(form->edGroup, "0");
    // Neither the empty field nor 0 is a group, so the item keeps group 1 and the set stays
    // unmodified. The next key makes the text "03", which is read as 3.
    EXPECT_EQ(form->FMeas.Items[0].Group, 1);
    EXPECT_FALSE(form->FModified);
    QTest::keyClicks(form->edGroup, "3"); // "03"
    EXPECT_EQ(form->FMeas.Items[0].Group, 3);
    EXPECT_TRUE(form->FModified);

    form->lvImages->setCurrentItem(form->lvImages->topLevelItem(2));
    EXPECT_EQ(form->FSelected, 2);
    QTest::mouseClick(form->btRemoveImage, Qt::LeftButton);
    EXPECT_EQ(form->FMeas.Items.size(), 2u);
    // Removing the last row moves the selection to the new last row. The phase results shrink with
    // the list, which the shared index requires.
    EXPECT_EQ(form->FSelected, 1);
    EXPECT_EQ(form->FPhase.size(), 2u);
    EXPECT_EQ(Cell(*form, 1, 1), "b.png");

    answer = platform::TDialogAnswer::daNo;
    QTest::mouseClick(form->btClearImages, Qt::LeftButton);
    EXPECT_EQ(form->FMeas.Items.size(), 2u);
    answer = platform::TDialogAnswer::daYes;
    QTest::mouseClick(form->btClearImages, Qt::LeftButton);
    EXPECT_TRUE(form->FMeas.Items.empty());
    EXPECT_EQ(form->FSelected, -1);
    // Looks at the last question only, because the click answered with no has asked the same one
    // before.
    EXPECT_EQ(questions.back(), "OrvoIF: Remove all interferograms from the set?");
}

TEST_F(IFMainFormTest, ListChangesDuringOutlineDetectionAreIgnored)
{
    Add({Disc("a.png")});
    bool fired = false;
    // The timer fires at the next event processing, which happens inside AddImageFiles while it
    // detects outlines. This puts the user's clicks in the middle of the loop over the files,
    // where a change to the list would invalidate what the loop is working on.
    QTimer::singleShot(0, form.get(),
                       [&]
                       {
                           fired = true;
                           form->btClearImagesClick();
                           form->OpenFiles({dir.File("a.png")});
                           form->btAddImagesClick();
                       });
    // Gives the open dialog a file to return, so that btAddImagesClick would really add a fourth
    // item if it were not ignored.
    openAnswer = {dir.File("a.png")};
    form->AddImageFiles({Disc("b.png"), Disc("c.png")});
    // Without this check the test would also pass if no events were processed during the detection
    // and the clicks never came.
    EXPECT_TRUE(fired);
    EXPECT_EQ(form->FMeas.Items.size(), 3u);
    EXPECT_EQ(form->FSelected, 1);
    EXPECT_EQ(Cell(*form, 1, 1), "b.png");
}

TEST_F(IFMainFormTest, DroppedFilesAreAddedAndDroppedFoldersSkipped)
{
    std::filesystem::create_directories(dir.File("folder"));
    form->FormDropFiles({dir.File("folder"), Disc("dropped.png")});
    ASSERT_EQ(form->FMeas.Items.size(), 1u);
    EXPECT_EQ(Cell(*form, 0, 1), "dropped.png");
}

TEST_F(IFMainFormTest, OpenFilesSkipsMissingNamesAndFolders)
{
    std::filesystem::create_directories(dir.File("folder"));
    form->OpenFiles({dir.File("nothing.png"), dir.File("folder")});
    EXPECT_TRUE(form->FMeas.Items.empty());
    EXPECT_EQ(form->lvImages->topLevelItemCount(), 0);

    form->OpenFiles({Disc("a.png"), dir.File("nothere.ifset"), Disc("b.png")});
    EXPECT_TRUE(form->FMeas.Items.empty()); // the set ends the walk; no image is added
    // Error boxes are collected with the questions. Unlike a missing picture, a missing set is
    // still tried and its failure is shown in a box.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].rfind("Open set: ", 0), 0u) << questions[0];
}

TEST_F(IFMainFormTest, AMissingFileOnTheCommandLineIsNamedAndNotAdded)
{
    const std::string missing = dir.File("missing.png"), other = dir.File("gone.png");
    form->OpenFiles(framework::ParseAnalyserCommandLine({missing}).Files);
    EXPECT_TRUE(form->FMeas.Items.empty());
    EXPECT_EQ(form->StatusText(), "File not found: " + missing);

    // The file that exists is added, and the status bar still names the missing ones: the plural
    // form lists them with commas, in the order given.
    form->OpenFiles(framework::ParseAnalyserCommandLine({Disc("a.png"), missing, other}).Files);
    ASSERT_EQ(form->FMeas.Items.size(), 1u);
    EXPECT_EQ(Cell(*form, 0, 1), "a.png");
    EXPECT_EQ(form->StatusText(), "Files not found: " + missing + ", " + other);
}

// ---- outline editing ------------------------------------------------------------------------------------

TEST_F(IFMainFormTest, SelfCheckOfTheMouseEditing)
{
    for (double obstruction : {0.0, 0.35})
    {
        SCOPED_TRACE(obstruction);
        iftest::TFringeDisc disc;
        disc.Obstruction = obstruction;
        // Empties the list left by the first pass, so that the new picture is the one selected.
        // The question this may ask is answered with yes.
        form->btClearImagesClick();
        Add({Disc("self.png", disc)});
        ASSERT_TRUE(Pupil().Valid);
        const TIFPupil before = Pupil();
        std::vector<std::string> log;
        EXPECT_EQ(form->SelfTestOutlineEditing(log), 0) << ::testing::PrintToString(log);
        EXPECT_EQ(log.back(), "outline editing: 0 failure(s)");
        // A mirror with a central shadow gives two more lines in the log than one without, so the
        // count shows that the shadow steps were run and not passed over.
        EXPECT_EQ(log.size(), obstruction > 0 ? 6u : 4u) << ::testing::PrintToString(log);
        // The self-test edits the user's own outline, so it must put it back and leave the editing
        // mode off.
        EXPECT_EQ(Pupil().CX, before.CX);
        EXPECT_FALSE(form->cbEditOutline->isChecked());
    }
}

TEST_F(IFMainFormTest, MouseEditingAtZoomOneAndZoomed)
{
    Add({Disc("a.png")});
    for (double steps : {0.0, 2.0})
    {
        SCOPED_TRACE(steps);
        // Back to the whole picture before each pass, so that the second zooms from a known view.
        form->ZoomerOf(form->ImagePreview)->ZoomFit();
        if (steps > 0)
            form->ZoomerOf(form->ImagePreview)->ZoomAt(200, 250, steps);
        TypeOutline("160", "120", "60", "0");
        // This click turns the editing on, and the one at the end of the loop turns it off. Each
        // pass needs the pair, since a click only toggles the box.
        QTest::mouseClick(form->cbEditOutline, Qt::LeftButton);
        ASSERT_TRUE(form->EditingOutline());

        // Ctrl + click: the new outline of radius 0 is undone.
        QTest::mouseClick(form->ImagePreview, Qt::LeftButton, Qt::ControlModifier, PreviewPoint(170, 120));
        EXPECT_TRUE(Pupil().Valid);
        EXPECT_EQ(Pupil().R, 60);

        // The rim dragged inwards to 3 px stays at 10.
        Drag(PreviewPoint(220, 120), PreviewPoint(163, 120));
        // The press at x = 220 is on the rim, 60 px from the centre at 160. The limit gives
        // exactly 10, so no tolerance is needed here, unlike the drags that end on a mouse
        // position rounded to whole screen pixels.
        EXPECT_EQ(Pupil().R, 10);
        EXPECT_EQ(Status(*form), "Outline radius changed - it is kept in the set; press Analyze.");
        EXPECT_TRUE(Pupil().Manual);

        // Shift + drag with no obstruction moves the outline.
        TypeOutline("160", "120", "60", "0");
        Drag(PreviewPoint(160, 120), PreviewPoint(170, 125), Qt::ShiftModifier);
        EXPECT_NEAR(Pupil().CX, 170, 1.5);
        EXPECT_NEAR(Pupil().CY, 125, 1.5);
        EXPECT_EQ(Status(*form), "Outline moved - it is kept in the set; press Analyze.");

        // The shadow dragged to 2 % of the radius becomes 0.
        TypeOutline("160", "120", "60", "30");
        // The shadow's radius is 30 % of 60 = 18 px, so its rim is met at 160 - 18 = 142.
        Drag(PreviewPoint(142, 120), PreviewPoint(160, 120));
        EXPECT_EQ(Pupil().Obstruction, 0);
        EXPECT_EQ(Status(*form), "Central shadow changed - it is kept in the set; press Analyze.");

        // Shift + drag of the shadow with obstruction 0.6 stops at 0.4.
        TypeOutline("160", "120", "60", "60");
        Drag(PreviewPoint(165, 120), PreviewPoint(260, 120), Qt::ShiftModifier);
        // The offset is measured in radii of the mirror, and the shadow may not pass the rim: 1 -
        // 0.6 leaves 0.4, which is the 24.0 px of 60 in the message. The drag asks for 95 px and
        // is held there.
        EXPECT_NEAR(std::hypot(Pupil().ObsDX, Pupil().ObsDY), 0.4, 1e-9);
        EXPECT_EQ(Status(*form).rfind("Central shadow moved off the centre by 24.0, 0.0 px", 0), 0u) << Status(*form);
        QTest::mouseClick(form->btShadowCentre, Qt::LeftButton);
        EXPECT_EQ(Status(*form), "Central shadow moved back to the centre of the outline - press Analyze.");
        // Cleared so that the second click, with the shadow already in the centre, can be seen to
        // change nothing.
        form->FModified = false;
        QTest::mouseClick(form->btShadowCentre, Qt::LeftButton);
        EXPECT_EQ(Status(*form), "The central shadow is in the centre of the outline.");
        EXPECT_FALSE(form->FModified);

        // A new outline drawn outside the old one.
        Drag(PreviewPoint(40, 40), PreviewPoint(40, 70));
        EXPECT_NEAR(Pupil().R, 30, 1.5);
        EXPECT_EQ(Status(*form), "New outline drawn - it is kept in the set; press Analyze.");
        platform::testing::KeepShot(form->ImagePreview, steps > 0 ? "orvoif_outline_zoomed" : "orvoif_outline");
        QTest::mouseClick(form->cbEditOutline, Qt::LeftButton);
    }
}

TEST_F(IFMainFormTest, TypedOutlines)
{
    Add({Disc("a.png")});
    const TIFPupil before = Pupil();
    // Just below the smallest radius of 10: the whole entry is refused and the old outline stays.
    // The next entry, with exactly 10, is taken.
    TypeOutline("160", "120", "9.5", "0");
    EXPECT_EQ(Status(*form), "Enter the centre x, y and the radius (at least 10 px) of the mirror outline.");
    EXPECT_EQ(Pupil().R, before.R);
    TypeOutline("160", "120,5", "10", "95");
    EXPECT_EQ(Status(*form), "Outline entered - it is kept in the set.");
    EXPECT_EQ(Pupil().CY, 120.5);
    EXPECT_EQ(Pupil().R, 10);
    // An obstruction of 95 % is cut to 0.9 without a message, and further down one that is no
    // number counts as 0. Only the centre and the radius can make the entry fail.
    EXPECT_EQ(Pupil().Obstruction, 0.9);
    EXPECT_TRUE(Pupil().Manual);
    // Far outside the picture: kept, and the preview still draws.
    TypeOutline("-50000", "90000", "40000", "x");
    EXPECT_EQ(Pupil().CX, -50000);
    EXPECT_EQ(Pupil().Obstruction, 0);
    QTest::mouseClick(form->btPupilAuto, Qt::LeftButton);
    EXPECT_EQ(Status(*form), "Outline detected.");
    // Detecting again drops the typed outline together with its manual mark.
    EXPECT_FALSE(Pupil().Manual);
}

TEST_F(IFMainFormTest, MouseOnAnEmptyPreviewDoesNothing)
{
    form->cbEditOutline->setChecked(true);
    // Raw control points, because PreviewPoint and Pupil need a selected item. With a picture
    // present, this Ctrl drag would draw a new outline; here it must not even start a drag.
    Drag(QPoint(10, 10), QPoint(100, 100), Qt::ControlModifier);
    QWheelEvent wheel(QPointF(50, 50), form->ImagePreview->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form->ImagePreview, &wheel);
    EXPECT_TRUE(form->FMeas.Items.empty());
    EXPECT_EQ(form->FDragMode, 0);
}

} // namespace

TEST_F(IFMainFormTest, AboutBoxNamesTheProgramItsCompanionsAndVersion)
{
    std::string title, description, version, build;
    std::vector<std::string> findings; // the layout audit of the box as shown: no line cut
    // Must be queued before the menu entry is triggered: the box is modal, so trigger() returns
    // only after it closes, and this runs in the box's own event loop. The texts are copied out
    // while the box exists and compared afterwards.
    QTimer::singleShot(0,
                       [&]
                       {
                           auto* about = dynamic_cast<framework::TOrvoAboutForm*>(QApplication::activeModalWidget());
                           ASSERT_NE(about, nullptr);
                           // Collects layout problems of the box as it is shown; the list must be
                           // empty at the end.
                           framework::AuditChildBoundsForm(about, "About", findings);
                           title = about->lbTitle->text().toStdString();
                           description = about->lbDescription->text().toStdString();
                           version = about->lbVersion->text().toStdString();
                           build = about->lbBuild->text().toStdString();
                           platform::testing::KeepShot(about, "orvoif_about");
                           // Ends the modal loop, so that the trigger() below returns and the
                           // checks can run.
                           about->close();
                       });
    form->mnAbout->trigger();
    EXPECT_NE(title.find("OrvoIF"), std::string::npos) << title;
    EXPECT_NE(description.find("Bath interferometer"), std::string::npos) << description;
    EXPECT_EQ(build.rfind("Companion of OrvoRonchi, OrvoRoddier, OrvoFoucault and OrvoSHartman; ", 0), 0u) << build;
    // Compared with the program's own version function, so a new version needs no change here.
    EXPECT_NE(version.find(IFProgramVersion()), std::string::npos) << version;
    EXPECT_TRUE(findings.empty()) << ::testing::PrintToString(findings);
}
