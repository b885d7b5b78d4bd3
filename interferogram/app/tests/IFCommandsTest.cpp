// The file commands of the OrvoIF window offscreen: New with the remembered optics, saving the set
// (and its failures, with and without message boxes), the save question at closing, saving the
// protocol as text, pictures, Zernike table and PDF (read back with pdftotext), the protocol
// preview and its Save button, and a protocol of 500 items.
#include "interferogram/app/tests/IFRunFixture.h"
#include "interferogram/model/IFReport.h"
#include "interferogram/model/IFSet.h"
#include "interferogram/model/IFVersion.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QPushButton>
#include <QTimer>
#include <memory>
#include <optional>

using namespace iftest;

namespace
{

// Adds scripted save and error dialogs to the run fixture, which supplies the form and the
// temporary folder. A test sets answer, clicks a button, then reads proposed and errors to see
// which dialogs the window raised.
class IFCommandsTest : public TIFRunFixture
{
protected:
    std::vector<std::string> errors;
    std::vector<std::string> proposed; // the file names the save dialogs proposed
    std::string answer;                // the name the user types; empty: cancel
    // Optional so that the answers can be installed after the base SetUp and removed after the
    // base TearDown, instead of living exactly as long as the fixture object.
    std::optional<platform::TScopedDialogAnswers> commandAnswers;

    void SetUp() override
    {
        TIFRunFixture::SetUp();
        commandAnswers.emplace(
            platform::TDialogAnswers{.SaveFile =
                                         [this](QWidget*, platform::TSaveDialog& dialog)
                                     {
                                         // Recorded before the cancel check, so a cancelled dialog
                                         // still counts as having been asked.
                                         proposed.push_back(dialog.FileName);
                                         if (answer.empty())
                                             return false;
                                         dialog.FileName = answer;
                                         return true;
                                     },
                                     .Error = [this](QWidget*, const std::string& title, const std::string& text)
                                     { errors.push_back(title + ": " + text); }});
    }

    void TearDown() override
    {
        // The base teardown runs first, while the answers are still installed; a save or error
        // dialog raised during it would still reach them.
        TIFRunFixture::TearDown();
        commandAnswers.reset();
    }

    // A path whose folder cannot be made: a plain file stands where the folder would be.
    std::string Unwritable(const std::string& name)
    {
        // A path below a plain file fails for every user, root included, which a folder with its
        // write permission removed would not.
        WriteTextFile(dir.File("blocker"), "a file, not a folder");
        return dir.File("blocker/" + name);
    }

    // A missing file and an empty one both give an empty string, so a test for non-empty text
    // checks existence and content at once.
    std::string Text(const std::string& file) const { return platform::FileExists(file) ? ReadTextFile(file) : ""; }
};

// Returns the first line that begins with prefix, without its line end, or an empty string if
// there is none. In "x RMS: 1\r\nRMS: 2\r\n" the hit at 2 follows a space and is passed over,
// while the one at 10 follows a line feed and gives "RMS: 2". On a last line without an end,
// substr stops at the end of the text.
std::string LineStartingWith(const std::string& text, const std::string& prefix)
{
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
        if (at == 0 || text[at - 1] == '\n')
            return text.substr(at, text.find_first_of("\r\n", at) - at);
    return "";
}

// ---- new and save set ------------------------------------------------------------------------

TEST_F(IFCommandsTest, NewKeepsTheRememberedWavelengthAndTestType)
{
    form->FMeas.Optics.WavelengthNm = 543.5;
    form->FMeas.Optics.TestType = TIFTestType::ttCenterOfCurvature;
    form->SetToControls();
    form->SaveSettings();
    // These values are put in after SaveSettings, so they differ from the remembered ones; New can
    // only arrive at 543.5 by going back to the settings, not by leaving the optics alone.
    form->FMeas.Optics.WavelengthNm = 632.8;
    form->FMeas.Optics.TestType = TIFTestType::ttSinglePass;
    form->FMeas.Optics.Title = "old mirror";
    form->SetToControls();
    AddFringes("a.fits", 12);
    // Marked as unmodified because this test installs no answer for a save question.
    form->FModified = false;
    // Starts on a page other than the setup page, so that the page check below proves that New
    // switches.
    form->PageMain->setCurrentWidget(form->tsImages);

    QTest::mouseClick(form->btNew, Qt::LeftButton);
    EXPECT_TRUE(form->FMeas.Items.empty());
    EXPECT_EQ(form->FMeas.Optics.WavelengthNm, 543.5);
    EXPECT_EQ(form->FMeas.Optics.TestType, TIFTestType::ttCenterOfCurvature);
    EXPECT_EQ(form->FMeas.Optics.Title, "");
    EXPECT_EQ(form->cbWavelength->currentText().toStdString(), "543.5");
    EXPECT_EQ(form->FSetFile, "");
    EXPECT_FALSE(form->FModified);
    EXPECT_EQ(form->PageMain->currentWidget(), form->tsSetup);
    EXPECT_EQ(Status(), "New set: enter the optics and add interferograms.");
}

TEST_F(IFCommandsTest, SaveSetAndAFailedSaveKeepTheirPromises)
{
    AddFringes("a.fits", 12);
    // The title is typed into the edit field only; the proposed file name and the set read back
    // both show that saving takes it over from there.
    form->edTitle->setText("Mirror 200");
    form->FModified = true;
    // Given without an extension; the file expected below is mirror.ifset, so the save has to add
    // it.
    answer = dir.File("mirror");
    QTest::mouseClick(form->btSaveSet, Qt::LeftButton);
    ASSERT_EQ(proposed, (std::vector<std::string>{"Mirror 200.ifset"}));
    const std::string file = dir.File("mirror.ifset");
    EXPECT_EQ(Status(), "Set saved: " + file);
    EXPECT_EQ(form->FSetFile, file);
    EXPECT_FALSE(form->FModified);
    EXPECT_EQ(form->windowTitle().toStdString(), "OrvoIF " + IFProgramVersion() + " - mirror.ifset");
    // Loaded into a separate measurement, so the checks see what is in the file and not what the
    // form still holds.
    TIFMeasurement back;
    std::string error;
    ASSERT_TRUE(LoadIFSet(file, back, error)) << error;
    EXPECT_EQ(back.Optics.Title, "Mirror 200");
    ASSERT_EQ(back.Items.size(), 1u);

    // Open set: the chooser starts in the last folder and opens the chosen set.
    std::vector<std::string> folders;
    // Answers the open dialog until the end of this test. It notes title, filter and start folder
    // joined into one string, so a single comparison covers all three.
    const platform::TScopedDialogAnswers openAnswer({.OpenFiles = [&](QWidget*, platform::TOpenDialog& d)
                                                     {
                                                         folders.push_back(d.Title + " | " + d.Filter + " | " +
                                                                           d.InitialDir);
                                                         d.Files = {file};
                                                         return true;
                                                     }});
    QTest::mouseClick(form->btOpenSet, Qt::LeftButton);
    EXPECT_EQ(folders, (std::vector<std::string>{"Open set | Interferogram set (*.ifset)|*.ifset|All files|*.* | " +
                                                 dir.Path()}));
    // rfind with position 0 tests for a prefix; the status may go on after the file name. The same
    // idiom is used for the other messages whose tail varies.
    EXPECT_EQ(Status().rfind("Set opened: " + file, 0), 0u) << Status();

    // The next save proposes the open set; a folder that cannot be made keeps the set and its mark.
    struct TCase
    {
        const char* Quiet;
        size_t Boxes;
    };
    // Both cases fail in the same way and must report it in the status line; they differ only in
    // whether a message box appears as well.
    for (const TCase c : {TCase{"", 1}, TCase{"--batch", 0}})
    {
        // Both lists are emptied in each round, as the expected counts are per save.
        errors.clear();
        proposed.clear();
        form->FQuietMarker = c.Quiet;
        form->FModified = true;
        answer = Unwritable("mirror.ifset");
        QTest::mouseClick(form->btSaveSet, Qt::LeftButton);
        EXPECT_EQ(proposed, (std::vector<std::string>{"mirror.ifset"}));
        EXPECT_EQ(Status().rfind("Set not saved: ", 0), 0u) << Status();
        // The refused path must not replace the name of the open set, or the next save would
        // propose a file that was never written.
        EXPECT_EQ(form->FSetFile, file);
        EXPECT_TRUE(form->FModified);
        // ASSERT rather than EXPECT, because errors[0] is read right after it.
        ASSERT_EQ(errors.size(), c.Boxes);
        if (c.Boxes)
        {
            EXPECT_EQ(errors[0].rfind("Save set: ", 0), 0u) << errors[0];
        }
    }
    form->FQuietMarker.clear();
}

TEST_F(IFCommandsTest, TheSaveQuestionAtClosingSaves)
{
    AddFringes("a.fits", 12);
    // Answers every question with Yes for the rest of the test, so each attempt to close a
    // modified set leads into saving.
    const platform::TScopedDialogAnswers askAnswer({.Ask = [](QWidget*, const std::string&, const std::string&, bool,
                                                              bool) { return platform::TDialogAnswer::daYes; }});
    // No set file yet and the save dialog cancelled: the window stays open, nothing is lost.
    form->FModified = true;
    // QWidget::close() returns false when the window refuses the close event. The name to type is
    // still empty here, so the save dialog counts as cancelled.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    // Shows that the window stayed open because the name was refused, and not because it never got
    // as far as asking.
    EXPECT_EQ(proposed.size(), 1u);

    // A chosen name: saved, then closed.
    answer = dir.File("closing.ifset");
    // One call covers the question, the save under the chosen name and the closing; FSetFile then
    // names the set for the last part.
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(platform::FileExists(answer));
    EXPECT_FALSE(form->FModified);

    // With an open set, Yes saves to it without asking for a name.
    form->show();
    form->FModified = true;
    // The file from the save before is deleted, so that finding it again proves a new write.
    platform::DeleteFile(answer);
    proposed.clear();
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(proposed.empty());
    EXPECT_TRUE(platform::FileExists(answer));
}

TEST_F(IFCommandsTest, TheLogoOpensTheAboutBox)
{
    std::string shown;
    // Queued before the click, because a modal box runs its own event loop and the click does not
    // return until the box is closed. The timer fires inside that loop, notes the title and closes
    // the box.
    QTimer::singleShot(0,
                       [&]
                       {
                           // Without a modal box nothing is noted, and the title check below fails
                           // instead of crashing on a null pointer.
                           if (QWidget* box = QApplication::activeModalWidget())
                           {
                               shown = box->windowTitle().toStdString();
                               box->close();
                           }
                       });
    QTest::mouseClick(form->ImageLogo, Qt::LeftButton);
    EXPECT_NE(shown.find("OrvoIF"), std::string::npos) << shown;
}

// ---- the protocol ----------------------------------------------------------------------------

TEST_F(IFCommandsTest, SaveProtocolWritesTextPicturesTableAndPdf)
{
    AddFringes("a.fits", 12);
    Analyze();
    ASSERT_TRUE(form->FResult.Ok) << Status();
    // One name without an extension is the stem of the whole output: mirror.txt, mirror.pdf, the
    // pictures such as mirror_MAP.png, and mirror_ZERNIKE.csv.
    answer = dir.File("mirror");
    QTest::mouseClick(form->btSaveProtocol, Qt::LeftButton);
    // No title has been entered, so the plain name is proposed; the preview test below has a title
    // and expects it in front.
    ASSERT_EQ(proposed, (std::vector<std::string>{"protocol.txt"}));
    const std::string text = Text(dir.File("mirror.txt"));
    EXPECT_EQ(Status(), "Protocol saved: " + dir.File("mirror.txt") + " + mirror.pdf (+ pictures)");

    // Every line ends in CR LF.
    ASSERT_NE(text.find("ORVOIF - PROTOCOL\r\n"), std::string::npos);
    // Walks over every line feed and looks at the character before it; at > 0 keeps the index
    // valid when the text starts with a line feed.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "line feed without carriage return at " << at;
    for (const char* suffix : {"_MAP", "_PSF", "_MTF", "_PROFILE", "_ZERN", "_PHASE"})
        EXPECT_TRUE(platform::FileExists(dir.File(std::string("mirror") + suffix + ".png"))) << suffix;
    EXPECT_NE(Text(dir.File("mirror_ZERNIKE.csv")), "");

    // The PDF holds the same protocol.
    const TToolResult pdf = RunTool({"pdftotext", "-layout", dir.File("mirror.pdf"), "-"});
    ASSERT_EQ(pdf.ExitCode, 0) << pdf.Output;
    EXPECT_NE(pdf.Output.find("ORVOIF - PROTOCOL"), std::string::npos);
    const std::string rms = LineStartingWith(text, "Wavefront RMS:");
    // An empty string is found in any text, so without this check a missing RMS line would let the
    // PDF comparison pass.
    ASSERT_NE(rms, "");
    // The whole line taken from the text file must turn up in the PDF, which ties both outputs to
    // the same figures.
    EXPECT_NE(pdf.Output.find(rms), std::string::npos) << rms;

    // Without the optics figures there is no PSF picture, but the map and the table.
    form->FOptics = TOpticsResult();
    form->UpdateResultView();
    // A new stem, as mirror_PSF.png from the first save is still in the folder and would hide the
    // difference.
    answer = dir.File("nopsf.txt");
    QTest::mouseClick(form->btSaveProtocol, Qt::LeftButton);
    EXPECT_EQ(Status().rfind("Protocol saved: ", 0), 0u) << Status();
    EXPECT_FALSE(platform::FileExists(dir.File("nopsf_PSF.png")));
    EXPECT_FALSE(platform::FileExists(dir.File("nopsf_MTF.png")));
    EXPECT_TRUE(platform::FileExists(dir.File("nopsf_MAP.png")));
    EXPECT_TRUE(platform::FileExists(dir.File("nopsf_ZERNIKE.csv")));

    // A folder that cannot be written: the failure is reported and nothing as saved.
    answer = Unwritable("failed.txt");
    QTest::mouseClick(form->btSaveProtocol, Qt::LeftButton);
    EXPECT_EQ(Status().rfind("Protocol not saved: ", 0), 0u) << Status();
    EXPECT_FALSE(platform::FileExists(answer));
}

TEST_F(IFCommandsTest, PreviewShowsHeaderPicturesAndTextAndItsSaveButtonSaves)
{
    AddFringes("a.fits", 12);
    Analyze();
    ASSERT_TRUE(form->FResult.Ok) << Status();
    form->FMeas.Optics.Title = "Mirror 200";
    // A local of the test body, so the preview is deleted before the fixture tears down the window
    // that was passed as its owner.
    std::unique_ptr<framework::TProtocolForm> preview;
    // Takes the place of showing the preview: the form is built from the same arguments but kept,
    // so the test can look at it after the click has returned.
    const framework::TScopedViewDialogAnswers previewAnswer(
        {.ShowProtocol = [&](QWidget* owner, const std::string& text, const framework::TProtocolHeader& header,
                             const framework::TProtocolPictures& pictures, framework::TProtocolSaveEvent onSave)
         {
             preview.reset(framework::NewProtocolForm(owner, text, header, pictures));
             // Hands over the window's own save handler, so that the preview's button below runs
             // the real save.
             preview->OnSave = std::move(onSave);
         }});
    QTest::mouseClick(form->btShowProtocol, Qt::LeftButton);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->lbInfo->text().toStdString().rfind(
                  "Mirror 200 - " + IFTestTypeName(form->FMeas.Optics.TestType) + ", 632.8 nm, ", 0),
              0u)
        << preview->lbInfo->text().toStdString();
    // The summary text uses CR LF and the label plain LF, so the line ends are brought into line
    // before comparing.
    EXPECT_EQ(preview->lbResults->text().toStdString(),
              platform::ReplaceAll(ResultSummaryText(form->FResult, form->FMeas), "\r\n", "\n"));
    // The pictures of the views that show one, in the protocol's order.
    const std::vector<std::string> captions(preview->ThumbCaptions.begin(), preview->ThumbCaptions.end());
    // The first five captions are compared by position, which needs at least five entries; the
    // sixth leaves room for a phase picture.
    ASSERT_GE(captions.size(), 6u) << ::testing::PrintToString(captions);
    EXPECT_EQ(std::vector<std::string>(captions.begin(), captions.begin() + 5),
              (std::vector<std::string>{"Wavefront map", "PSF", "MTF", "Cross-sections", "Zernike coefficients"}));
    // Searched for anywhere in the list, since its place is not fixed by this test.
    EXPECT_NE(std::find(captions.begin(), captions.end(), "Wrapped phase"), captions.end());
    EXPECT_NE(preview->MemoProtocol->toPlainText().toStdString().find("ORVOIF - PROTOCOL"), std::string::npos);
    preview->show();
    QApplication::processEvents();
    platform::testing::KeepShot(preview.get(), "orvoif_protocol_preview");

    // The preview's button goes through the same save dialog as the main window, which is why the
    // fixture's answer applies and the proposed name is recorded.
    answer = dir.File("from-preview.txt");
    QTest::mouseClick(preview->btSave, Qt::LeftButton);
    EXPECT_EQ(proposed, (std::vector<std::string>{"Mirror 200_protocol.txt"}));
    EXPECT_TRUE(platform::FileExists(dir.File("from-preview.txt")));
    EXPECT_TRUE(platform::FileExists(dir.File("from-preview.pdf")));
}

TEST_F(IFCommandsTest, ProtocolOfFiveHundredItems)
{
    AddFringes("a.fits", 12);
    Analyze();
    ASSERT_TRUE(form->FResult.Ok) << Status();
    // Starts at 2 because the analysed item is the first, which makes 500 in all. The added items
    // carry only file names; no such pictures are written to the folder.
    for (int i = 2; i <= 500; ++i)
        form->FMeas.Items.push_back(InitIFImageItem(dir.File(platform::Format("igram%d.png", {i}))));
    // The items were pushed straight into the list, past the form's own commands, so the arrays
    // kept per item have to be sized to the new count before the protocol is built.
    form->SizeItemArrays();
    // Called directly, so no name is asked for and the output goes to the given path.
    form->SaveProtocolOutputs(dir.File("big.txt"));
    const std::string text = Text(dir.File("big.txt"));
    // The last name must be there, which shows that the list is not cut short.
    EXPECT_NE(text.find("igram500.png"), std::string::npos);
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 500);
    EXPECT_TRUE(platform::FileExists(dir.File("big_ZERNIKE.csv")));
}

} // namespace
