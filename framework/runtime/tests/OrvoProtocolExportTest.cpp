// Protocol export without outside programs: the transliteration table, the choice of pictures,
// the output names and the failures. The PDF's content is checked with poppler and qpdf in
// OrvoProtocolPdfTest.cpp.

#include "framework/runtime/OrvoProtocolExport.h"

#include "ProtocolTestPictures.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Exception.h"
#include "platform/os/tests/WriteFaults.h"
#include "testing/OrvoTesting.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace framework;
using orvo::testing::TTempDir;

namespace
{

std::string Utf8(char32_t cp)
{
    std::string s;
    if (cp < 0x80)
        s += char(cp);
    else if (cp < 0x800)
        s += char(0xC0 | (cp >> 6)), s += char(0x80 | (cp & 0x3F));
    else if (cp < 0x10000)
        s += char(0xE0 | (cp >> 12)), s += char(0x80 | ((cp >> 6) & 0x3F)), s += char(0x80 | (cp & 0x3F));
    else
        s += char(0xF0 | (cp >> 18)), s += char(0x80 | ((cp >> 12) & 0x3F)), s += char(0x80 | ((cp >> 6) & 0x3F)),
            s += char(0x80 | (cp & 0x3F));
    return s;
}

// Every file of a folder, to see that nothing was left behind.
std::vector<std::string> FolderContents(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The table as the export defines it, typed in independently of the code.
TEST(TransliteratePdfText, EveryTableEntry)
{
    struct Case
    {
        char32_t cp;
        const char* ascii;
    };
    const Case cases[] = {
        {0x09, "    "},
        {0xB0, " deg"},
        {0xB1, "+/-"},
        {0xB2, "^2"},
        {0xB3, "^3"},
        {0xB5, "u"},
        {0x3BC, "u"},
        {0xD7, "x"},
        {0xDF, "ss"},
        {0xC1, "A"},
        {0xC4, "A"},
        {0xE1, "a"},
        {0xE4, "a"},
        {0xC9, "E"},
        {0x11A, "E"},
        {0xE9, "e"},
        {0x11B, "e"},
        {0xCD, "I"},
        {0xED, "i"},
        {0xD3, "O"},
        {0xD6, "O"},
        {0xF3, "o"},
        {0xF6, "o"},
        {0xDA, "U"},
        {0xDC, "U"},
        {0x16E, "U"},
        {0xFA, "u"},
        {0xFC, "u"},
        {0x16F, "u"},
        {0xDD, "Y"},
        {0xFD, "y"},
        {0x10C, "C"},
        {0x10D, "c"},
        {0x10E, "D"},
        {0x10F, "d"},
        {0x147, "N"},
        {0x148, "n"},
        {0x158, "R"},
        {0x159, "r"},
        {0x160, "S"},
        {0x161, "s"},
        {0x164, "T"},
        {0x165, "t"},
        {0x17D, "Z"},
        {0x17E, "z"},
        {0x394, "Delta"},
        {0x3B4, "delta"},
        {0x3BB, "lambda"},
        {0x3C0, "pi"},
        {0x3C3, "sigma"},
        {0x3C6, "phi"},
        {0x2013, "-"},
        {0x2014, "-"},
        {0x2212, "-"},
        {0x2018, "'"},
        {0x2019, "'"},
        {0x201C, "\""},
        {0x201D, "\""},
        {0x2026, "..."},
        {0x2248, "~"},
        {0x2264, "<="},
        {0x2265, ">="},
        // Not in the table: other control characters, other letters, DEL.
        {0x00, "?"},
        {0x0A, "?"},
        {0x0D, "?"},
        {0x1F, "?"},
        {0x7F, "?"},
        {0xA0, "?"},
        {0xD8, "?"},
        {0xC5, "?"},
        {0x142, "?"},
        {0x3B1, "?"},
        {0x20AC, "?"},
        {0xFEFF, "?"},
        // Outside the 16-bit range: each half of the surrogate pair becomes a question mark.
        {0x1F600, "??"},
        {0x10000, "??"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransliteratePdfText(Utf8(c.cp)), c.ascii) << "U+" << std::hex << uint32_t(c.cp);
    for (char32_t cp = 0x20; cp <= 0x7E; ++cp)
        EXPECT_EQ(TransliteratePdfText(Utf8(cp)), std::string(1, char(cp)));
}

TEST(TransliteratePdfText, TextsAndBrokenUtf8)
{
    EXPECT_EQ(TransliteratePdfText("Run \xCE\xBB=633 nm \xC2\xB1 2\xC2\xB0 \xC3\x98"), "Run lambda=633 nm +/- 2 deg ?");
    EXPECT_EQ(TransliteratePdfText("a\tb"), "a    b");
    EXPECT_EQ(TransliteratePdfText(""), "");
    // A stray continuation byte, a truncated sequence and an overlong encoding each give one
    // question mark per byte and leave the following text intact.
    EXPECT_EQ(TransliteratePdfText("x\x80y"), "x?y");
    EXPECT_EQ(TransliteratePdfText("x\xC3"), "x?");
    EXPECT_EQ(TransliteratePdfText("\xC0\xAFz"), "??z");
    EXPECT_EQ(TransliteratePdfText("\xED\xA0\x80"), "???"); // an encoded surrogate half
}

class CollectProtocolPicturesTest : public ::testing::Test
{
protected:
    TTempDir tmp;
};

TEST_F(CollectProtocolPicturesTest, TakesThisExportsPicturesOnly)
{
    const platform::TDateTime start = platform::Now();
    orvo_test::WritePng(tmp / "run_MAP.png", 4, 4);
    orvo_test::WritePng(tmp / "run_old.png", 4, 4);
    orvo_test::AgeFile(tmp / "run_old.png", 600); // left from an export ten minutes earlier
    orvo_test::WritePng(tmp / "run_psf.png", 4, 4);
    orvo_test::WritePng(tmp / "run_Zern.png", 4, 4);
    orvo_test::WritePng(tmp / "run2_MAP.png", 4, 4); // another protocol's picture
    orvo_test::WritePng(tmp / "run_MAP.jpg", 4, 4);
    std::filesystem::create_directory(tmp / "run_dir.png");

    std::vector<std::string> list{"stale entry"};
    CollectProtocolPictures(tmp / "run.txt", list, start);
    EXPECT_EQ(list, (std::vector<std::string>{tmp / "run_MAP.png", tmp / "run_psf.png", tmp / "run_Zern.png"}));

    CollectProtocolPictures(tmp / "run.txt", list, 0);
    EXPECT_EQ(list, (std::vector<std::string>{tmp / "run_MAP.png", tmp / "run_old.png", tmp / "run_psf.png",
                                              tmp / "run_Zern.png"}));
}

TEST_F(CollectProtocolPicturesTest, PictureWithinTwoSecondsBeforeStartCounts)
{
    // The start is taken first, so a slow machine cannot age the picture past the two seconds.
    const auto start = platform::Now();
    orvo_test::WritePng(tmp / "run_A.png", 4, 4);
    orvo_test::AgeFile(tmp / "run_A.png", 1);
    std::vector<std::string> list;
    CollectProtocolPictures(tmp / "run.txt", list, start);
    EXPECT_EQ(list, std::vector<std::string>{tmp / "run_A.png"});
}

TEST_F(CollectProtocolPicturesTest, BaseNameIsMatchedLiterally)
{
    for (const char* name : {"r*n_MAP.png", "rxn_MAP.png", "r?n_PSF.png", "ran_PSF.png", "[ab]_MTF.png", "a_MTF.png"})
        orvo_test::WritePng(tmp / name, 4, 4);
    struct Case
    {
        const char* text;
        const char* picture;
    };
    for (const Case& c :
         {Case{"r*n.txt", "r*n_MAP.png"}, Case{"r?n.txt", "r?n_PSF.png"}, Case{"[ab].txt", "[ab]_MTF.png"}})
    {
        std::vector<std::string> list;
        CollectProtocolPictures(tmp / c.text, list, 0);
        EXPECT_EQ(list, std::vector<std::string>{tmp / c.picture}) << c.text;
    }
}

class SaveProtocolFileTest : public ::testing::Test
{
protected:
    TTempDir tmp;

    // A writer like the analysers': the text protocol and pictures beside it.
    TProtocolWriter Writer(std::vector<std::string> suffixes, bool badPicture = false)
    {
        return [suffixes, badPicture](const std::string& textFile)
        {
            orvo::testing::WriteTextFile(textFile, "line 1\r\nline 2\r\n");
            const std::string base = textFile.substr(0, textFile.size() - 4);
            for (const auto& s : suffixes)
                orvo_test::WritePng(base + "_" + s + ".png", 20, 10);
            if (badPicture)
                orvo::testing::WriteTextFile(base + "_BAD.png", "this is not a PNG file");
        };
    }
};

TEST_F(SaveProtocolFileTest, DerivesNamesAndSummary)
{
    std::string writtenTo, summary, error = "old";
    auto writer = Writer({"MAP"});
    ASSERT_TRUE(SaveProtocolFile(
        tmp / "run.pdf", "OrvoIF protocol",
        [&](const std::string& f)
        {
            writtenTo = f;
            writer(f);
        },
        summary, error));
    EXPECT_EQ(writtenTo, tmp / "run.txt");
    EXPECT_EQ(summary, tmp / "run.txt" + " + run.pdf (+ pictures)");
    EXPECT_EQ(error, "");
    EXPECT_EQ(orvo::testing::ReadTextFile(tmp / "run.pdf").substr(0, 5), "%PDF-");
    EXPECT_EQ(FolderContents(tmp.Path()), (std::vector<std::string>{"run.pdf", "run.txt", "run_MAP.png"}));
}

TEST_F(SaveProtocolFileTest, PdfFolderIsCreated)
{
    std::string summary, error;
    EXPECT_TRUE(WriteProtocolPdf(tmp / "a/b/c/run.pdf", "T", {"x"}, {}, error));
    EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "a/b/c/run.pdf"));
}

TEST_F(SaveProtocolFileTest, WriterThatRaisesLeavesNoPdf)
{
    std::string summary, error;
    EXPECT_THROW(
        SaveProtocolFile(
            tmp / "run.pdf", "T", [](const std::string&) { throw std::runtime_error("disk full"); }, summary, error),
        std::runtime_error);
    EXPECT_EQ(summary, "");
    EXPECT_TRUE(FolderContents(tmp.Path()).empty());
}

TEST_F(SaveProtocolFileTest, TextNotWrittenIsAnError)
{
    std::string summary, error;
    try
    {
        SaveProtocolFile(
            tmp / "run.pdf", "T", [](const std::string&) {}, summary, error);
        FAIL() << "no exception";
    }
    catch (const platform::EInOutError& e)
    {
        EXPECT_EQ(std::string(e.what()), "cannot read " + tmp / "run.txt");
    }
    EXPECT_TRUE(FolderContents(tmp.Path()).empty());
}

TEST_F(SaveProtocolFileTest, UndecodablePictureRaisesAndKeepsThePreviousPdf)
{
    orvo::testing::WriteTextFile(tmp / "run.pdf", "previous PDF");
    std::string summary, error;
    try
    {
        SaveProtocolFile(tmp / "run.pdf", "T", Writer({"MAP"}, true), summary, error);
        FAIL() << "no exception";
    }
    catch (const platform::EInOutError& e)
    {
        EXPECT_NE(std::string(e.what()).find(tmp / "run_BAD.png"), std::string::npos) << e.what();
    }
    EXPECT_EQ(orvo::testing::ReadTextFile(tmp / "run.pdf"), "previous PDF");
    EXPECT_EQ(FolderContents(tmp.Path()),
              (std::vector<std::string>{"run.pdf", "run.txt", "run_BAD.png", "run_MAP.png"}));
}

bool IsCompletePdf(const std::string& bytes)
{
    const std::string end = bytes.substr(bytes.size() < 16 ? 0 : bytes.size() - 16);
    return bytes.starts_with("%PDF-") && end.find("%%EOF") != std::string::npos;
}

// A PDF that cannot be written is False with the error, not an exception and never True (it
// used to raise for a missing folder and, with a full disk, to leave a cut temporary file).
TEST_F(SaveProtocolFileTest, UnwritablePdfIsFalseWithTheError)
{
    // A file where the folder should be: refused even to a privileged user.
    orvo::testing::WriteTextFile(tmp / "blocker", "");
    std::string error;
    EXPECT_FALSE(WriteProtocolPdf(tmp / "blocker/sub/run.pdf", "T", {"x"}, {}, error));
    EXPECT_EQ(error, "cannot create folder " + tmp / "blocker/sub");
    EXPECT_EQ(FolderContents(tmp.Path()), std::vector<std::string>{"blocker"});

    orvo::testing::WriteTextFile(tmp / "run.pdf", "previous PDF");
    const std::vector<std::string> lines(400, std::string(100, 'x'));
    EXPECT_EQ(platform::testing::RunWithFileSizeLimit(2048,
                                                      [&]
                                                      {
                                                          std::string e;
                                                          const bool ok =
                                                              WriteProtocolPdf(tmp / "run.pdf", "T", lines, {}, e);
                                                          return !ok &&
                                                                 e.starts_with("cannot write " + tmp / "run.pdf");
                                                      }),
              0);
    EXPECT_EQ(orvo::testing::ReadTextFile(tmp / "run.pdf"), "previous PDF");

    // The whole export answers the same: a folder under the PDF's name cannot be replaced.
    std::filesystem::create_directories(tmp / "second.pdf/inside");
    std::string summary = "old";
    EXPECT_FALSE(SaveProtocolFile(tmp / "second.pdf", "T", Writer({}), summary, error));
    EXPECT_TRUE(error.starts_with("cannot write " + tmp / "second.pdf")) << error;
    EXPECT_EQ(summary, "");
}

// A writer killed at any moment leaves the previous PDF or a complete new one, and no
// temporary file (72 of 200 kills used to leave "run.pdf.XXXXXX").
TEST_F(SaveProtocolFileTest, KilledPdfWriterLeavesOldOrNewAndNoTemporary)
{
    orvo::testing::WriteTextFile(tmp / "run.pdf", "previous PDF");
    const std::vector<std::string> lines(300, std::string(100, 'y'));
    platform::testing::KillWriterInLoop(
        40,
        [&]
        {
            std::string e;
            WriteProtocolPdf(tmp / "run.pdf", "T", lines, {}, e);
        },
        [&](int run)
        {
            const std::string now = orvo::testing::ReadTextFile(tmp / "run.pdf");
            ASSERT_TRUE(now == "previous PDF" || IsCompletePdf(now)) << "run " << run << ": " << now.size();
        },
        300, 250);
    std::string error;
    ASSERT_TRUE(WriteProtocolPdf(tmp / "run.pdf", "T", lines, {}, error)) << error;
    EXPECT_EQ(FolderContents(tmp.Path()), std::vector<std::string>{"run.pdf"});
}

TEST_F(SaveProtocolFileTest, MissingAndTinyPicturesAreSkipped)
{
    orvo_test::WritePng(tmp / "one.png", 1, 40);
    orvo_test::WritePng(tmp / "flat.png", 40, 1);
    std::string error;
    EXPECT_TRUE(
        WriteProtocolPdf(tmp / "run.pdf", "T", {}, {tmp / "missing.png", tmp / "one.png", tmp / "flat.png"}, error));
    EXPECT_EQ(error, "");
}

TEST_F(SaveProtocolFileTest, PictureClaimingAHugeSizeIsRefusedBeforeDecoding)
{
    struct Case
    {
        uint32_t w, h;
    };
    for (const Case& c : {Case{20001, 2}, Case{2, 20001}, Case{10000, 10000}})
    {
        orvo_test::WritePngClaimingSize(tmp / "huge.png", c.w, c.h);
        std::string error;
        try
        {
            WriteProtocolPdf(tmp / "run.pdf", "T", {}, {tmp / "huge.png"}, error);
            ADD_FAILURE() << "no exception for " << c.w << " x " << c.h;
        }
        catch (const platform::EInOutError& e)
        {
            EXPECT_EQ(std::string(e.what()), "picture too large: " + tmp / "huge.png" + " (" + std::to_string(c.w) +
                                                 " x " + std::to_string(c.h) + ")");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "run.pdf"));
}
