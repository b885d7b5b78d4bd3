// The protocol window: aligned text, thumbnails, copy and save, and printing into a PDF file
// that poppler's tools read back.

#include "framework/runtime/OrvoPlatform.h"
#include "framework/runtime/tests/RunTool.h"
#include "framework/views/OrvoProtocolFormUnit.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QClipboard>
#include <QPrinterInfo>
#include <QTest>
#include <gtest/gtest.h>
#include <regex>

using namespace framework;
using orvo::testing::TTempDir;

// A column is as wide as its widest cell plus two blanks, and the last cell of a line is not
// padded. In the first case "ddd" makes the first column 5 wide, so "a" gets four blanks. In the
// second "long cell" makes it 11 wide; the two umlauts are four bytes but two code points, so nine
// blanks follow them.
TEST(ProtocolTextTest, TabbedRunsAreAlignedIntoColumns)
{
    EXPECT_EQ(AlignTabbedText("a\tbb\tc\r\nddd\te"), "a    bb  c\r\nddd  e");
    // A line without tabs splits two tables; blanks around cells are dropped; code points count.
    EXPECT_EQ(AlignTabbedText("x\ty\r\nplain line\r\n  long cell \tz\r\n\xC3\xA4\xC3\xA4\tw"),
              "x  y\r\nplain line\r\nlong cell  z\r\n\xC3\xA4\xC3\xA4         w");
    EXPECT_EQ(AlignTabbedText("no tables here"), "no tables here");
    // An empty last cell leaves no trailing blanks behind, although "a" stands in a padded column.
    EXPECT_EQ(AlignTabbedText("a\t\r\nb\tc  "), "a\r\nb  c");
}

TEST(ProtocolTextTest, LinesWrapAtSpacesOrAreCutHard)
{
    // 100 characters of words: breaks at the last space before position 41 when it lies after 20.
    std::string words;
    // Each round adds six characters, so the blanks lie at 5, 11, 17 and so on. Cutting to 100
    // leaves "word" without its digit at the end.
    while (words.size() < 100)
        words += "word" + std::to_string(words.size() % 7) + " ";
    words.resize(100);
    const std::vector<std::string> wrapped = WrapProtocolLine(words, 40);
    // Continuation lines hold at most 36 characters of text, as four of the 40 go to the indent.
    // 100 characters therefore need at least three lines.
    ASSERT_GE(wrapped.size(), 3u);
    for (size_t i = 0; i < wrapped.size(); ++i)
    {
        EXPECT_LE(wrapped[i].size(), 40u) << i;
        if (i > 0)
        {
            EXPECT_EQ(wrapped[i].rfind("    ", 0), 0u) << wrapped[i]; // continuation indent
        }
    }
    // The last blank up to position 40 is at 35, so the first line has 35 characters: six whole
    // words without the blank after them.
    EXPECT_EQ(wrapped[0], words.substr(0, words.rfind(' ', 40)));

    // Without a blank the text is cut at the full width: 40, then 36 behind the indent, then the
    // remaining 24.
    const std::string word(100, 'x');
    EXPECT_EQ(WrapProtocolLine(word, 40), (std::vector<std::string>{std::string(40, 'x'), "    " + std::string(36, 'x'),
                                                                    "    " + std::string(24, 'x')}));
    EXPECT_EQ(WrapProtocolLine("short   ", 40), std::vector<std::string>{"short"});
    // The version is the text between "Version " and the semicolon or the end. Text without that
    // word gives an empty string, not an error.
    EXPECT_EQ(ProtocolVersionOf("Version 2.1.0; single pass"), "2.1.0");
    EXPECT_EQ(ProtocolVersionOf("Version 3"), "3");
    EXPECT_EQ(ProtocolVersionOf("Mirror 254 mm"), "");
}

namespace
{

platform::TPicture Filled(QColor c, int w = 60, int h = 40)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(c);
    platform::TPicture p;
    p.Assign(image);
    return p;
}

// Raw protocol text with tabs and CR LF line ends. The window shows it aligned, while the
// clipboard must get it back unchanged, so the tests compare against both forms.
const std::string kText = "Protocol of mirror M1\r\n\r\nZernike\tValue\tUnit\r\nZ4 defocus\t0.012\twaves\r\n";

} // namespace

TEST(ProtocolFormTest, ThumbnailsTextCopyAndSave)
{
    // The list below stores pointers into this vector, so the vector has to be filled completely
    // first. Adding a picture later could move the elements and leave those pointers dangling.
    std::vector<platform::TPicture> pictures;
    for (int i = 0; i < 14; ++i)
        pictures.push_back(Filled(QColor(i * 15, 100, 200)));
    platform::TPicture empty;
    TProtocolPictures list;
    for (int i = 0; i < 14; ++i)
    {
        list.push_back({TProtocolPictureKind::ppkImage, "picture " + std::to_string(i), &pictures[size_t(i)]});
        if (i == 2)
            list.push_back({TProtocolPictureKind::ppkMap, "empty", &empty}); // does not use up a thumbnail
    }
    TProtocolHeader header;
    header.Info = "Version 2.1.0; mirror";
    header.Results = "RMS 0.045 waves\r\nStrehl 0.923";
    std::unique_ptr<TProtocolForm> form(NewProtocolForm(nullptr, kText, header, list));
    // Of 14 pictures 12 get a thumbnail. The last being "picture 11" proves that the empty one was
    // skipped; had it taken a place, the last would be "picture 10".
    ASSERT_EQ(form->ThumbPictures.size(), 12u);
    EXPECT_EQ(form->ThumbCaptions.back(), "picture 11");
    // isHidden() is asked instead of isVisible(), because the form is not shown yet and its
    // children would count as invisible anyway.
    for (platform::TImage* thumb : form->Thumbs)
        EXPECT_FALSE(thumb->isHidden());
    EXPECT_EQ(form->windowTitle().toStdString(), SuiteProgramName() + " protocol");
    EXPECT_EQ(form->lbBig->text(), "picture 0");
    EXPECT_TRUE(form->lbWarning->isHidden());
    // "Z4 defocus" has 10 characters, so the first column is 12 wide and "Zernike" gets five
    // blanks. The line break at the end of the text is not shown.
    EXPECT_EQ(form->MemoProtocol->toPlainText().toStdString(),
              "Protocol of mirror M1\n\nZernike     Value  Unit\nZ4 defocus  0.012  waves");

    form->show();
    QTest::mouseClick(form->Thumbs[3], Qt::LeftButton);
    EXPECT_EQ(form->lbBig->text(), "picture 3");
    // Picture 3 was filled with red 3 * 15 = 45, so this pixel tells which picture is shown large.
    EXPECT_EQ(form->ImageBig->Picture().Graphic().pixelColor(5, 5), QColor(45, 100, 200));
    // The selection frame stands 4 pixels outside the thumbnail on each side.
    EXPECT_EQ(form->shThumbSel->geometry(), form->Thumbs[3]->geometry().adjusted(-4, -4, 4, 4));
    EXPECT_FALSE(form->shThumbSel->isHidden());
    platform::testing::KeepShot(form.get(), "Protocol_form");

    QTest::mouseClick(form->btCopy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), kText); // with its tabs
    int saved = 0;
    form->OnSave = [&](TProtocolForm* sender)
    {
        EXPECT_EQ(sender, form.get());
        ++saved;
    };
    QTest::mouseClick(form->btSave, Qt::LeftButton);
    EXPECT_EQ(saved, 1);
    // Escape closes the dialog as rejected, even after a save.
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_FALSE(form->isVisible());

    // No pictures at all: an empty big picture.
    std::unique_ptr<TProtocolForm> bare(NewProtocolForm(nullptr, "x", {}, {}));
    EXPECT_TRUE(bare->ImageBig->Picture().Empty());
    EXPECT_TRUE(bare->lbBig->text().isEmpty());
    EXPECT_TRUE(bare->shThumbSel->isHidden());
}

TEST(ProtocolFormTest, PrintButtonWithoutPrinterSaysSo)
{
    // With a printer installed the click would not end in this message, so the case can only be
    // checked on a machine without one.
    if (!QPrinterInfo::availablePrinterNames().isEmpty())
        GTEST_SKIP() << "this machine has a printer";
    // Static, so that the handler can use it without a capture. It is cleared because a static
    // vector keeps its entries when the test is repeated in the same process.
    static std::vector<std::string> boxes;
    boxes.clear();
    const platform::TScopedDialogAnswers answers(
        {.Inform = [](QWidget*, const std::string& title, const std::string& text)
         { boxes.push_back(title + "|" + text); }});
    std::unique_ptr<TProtocolForm> form(NewProtocolForm(nullptr, kText, {}, {}));
    form->btPrintClick();
    EXPECT_EQ(boxes, std::vector<std::string>{"Print|No printer is installed."});
}

TEST(ProtocolPrintTest, PrintsHeaderPicturesWrappedTextAndFootersIntoAPdf)
{
    TTempDir tmp;
    std::string text = kText;
    // The 150 long lines force both wrapping and a second page, which the page count and the
    // footers below rely on.
    for (int i = 0; i < 150; ++i)
        text += "Line " + std::to_string(i) +
                " of the protocol text, long enough to be wrapped on the page because "
                "it goes on and on with more words than a printed line of the page can hold.\r\n";
    // Two square pictures of different size and one four times as wide as high, so that the layout
    // has to cope with different shapes.
    platform::TPicture map = Filled(Qt::blue, 300, 300), psf = Filled(Qt::white, 100, 100),
                       fits = Filled(Qt::green, 800, 200);
    const TProtocolPictures pictures = {{TProtocolPictureKind::ppkMap, "Wavefront", &map},
                                        {TProtocolPictureKind::ppkPSF, "PSF", &psf},
                                        {TProtocolPictureKind::ppkFits, "Fits of every image", &fits}};
    TProtocolHeader header;
    header.Info = "Version 2.1.0; mirror 254 mm";
    header.Warning = "Reliability LIMITED";
    header.Results = "RMS 0.045 waves\r\nStrehl 0.923";
    const std::string pdf = tmp / "protocol.pdf";
    // An empty result means success; otherwise the function returns the message for the user. The
    // empty printer name goes with output into the given file.
    EXPECT_EQ(PrintProtocolOn(nullptr, text, header, pictures, "", pdf), "");

    const auto info = orvo_test::RunTool({"pdfinfo", pdf}, {}, 20000);
    ASSERT_EQ(info.ExitCode, 0) << info.Output;
    const auto pagesAt = info.Output.find("Pages:");
    ASSERT_NE(pagesAt, std::string::npos);
    // The number starts six characters on, behind "Pages:"; stoi skips the blanks in front of it.
    const int pages = std::stoi(info.Output.substr(pagesAt + 6));
    EXPECT_GE(pages, 2);
    EXPECT_NE(info.Output.find(SuiteProgramName() + " protocol"), std::string::npos) << info.Output; // the title

    // The final "-" makes pdftotext write to standard output, where RunTool collects it.
    const auto text1 = orvo_test::RunTool({"pdftotext", "-layout", pdf, "-"}, {}, 20000);
    ASSERT_EQ(text1.ExitCode, 0) << text1.Output;
    const std::string& out = text1.Output;
    EXPECT_NE(out.find(SuiteProgramName() + " - protocol"), std::string::npos);
    EXPECT_NE(out.find("Reliability LIMITED"), std::string::npos);
    // The aligned table (pdftotext's layout mode may narrow runs of blanks).
    EXPECT_TRUE(std::regex_search(out, std::regex("Zernike +Value +Unit"))) << out.substr(0, 600);
    // The last line of the text must be there, so nothing was lost at a page break.
    EXPECT_NE(out.find("Line 149 of the protocol"), std::string::npos);
    EXPECT_NE(out.find("Fits of every image"), std::string::npos);
    // The version in this line can only come from header.Info, the one input that holds 2.1.0.
    EXPECT_NE(out.find(SuiteProgramName() + " 2.1.0 - "), std::string::npos);
    // Each page carries its number and the total, as in "1 / 3". The blanks are optional in the
    // pattern, since the extracted text may lack them.
    for (int p = 1; p <= pages; ++p)
        EXPECT_TRUE(std::regex_search(out, std::regex(std::to_string(p) + " ?/ ?" + std::to_string(pages)))) << p;

    // An unknown printer is reported even though a file path is given.
    EXPECT_EQ(PrintProtocolOn(nullptr, text, header, pictures, "NoSuchPrinter", pdf),
              "Printer \"NoSuchPrinter\" not found.");
    // Only a non-empty message is required here, as the wording of this failure is not fixed by
    // the test.
    const std::string failed = PrintProtocolOn(nullptr, text, header, {}, "", "/proc/no-such-folder/p.pdf");
    EXPECT_FALSE(failed.empty());
}
