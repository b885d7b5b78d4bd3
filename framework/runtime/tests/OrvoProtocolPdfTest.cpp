// The protocol PDF as outside readers see it: poppler's pdftotext, pdfinfo, pdffonts and
// pdfimages, and qpdf for the structure and the positions in the page content.

#include "ProtocolTestPictures.h"
#include "framework/runtime/OrvoProtocolExport.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>

using namespace framework;
using orvo::testing::RunTool;
using orvo::testing::TTempDir;

namespace
{

// Points per millimetre: 72 points to the inch, 25.4 mm to the inch, about 2.835. PDF measures y
// in points from the bottom edge, the tests in millimetres from the top, so a y converts as
// kPageHeight - y / kPt: 789.307 pt gives 297 - 278.45 = 18.55 mm.
constexpr double kPt = 72.0 / 25.4;
constexpr double kPageHeight = 297.0;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Strips blanks only, so a tab, carriage return or form feed at either end stays. An all-blank
// string needs the npos test, because substr would throw for that start position.
std::string Trimmed(const std::string& s)
{
    const size_t a = s.find_first_not_of(' ');
    const size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// pdftotext -layout spaces words by their positions: runs of blanks are compared as one.
std::string Squeezed(const std::string& s)
{
    return std::regex_replace(Trimmed(s), std::regex(" +"), " ");
}

// Gives npos for a blank line, so callers pass lines known to hold text.
size_t Indent(const std::string& s)
{
    return s.find_first_not_of(' ');
}

// 250 characters that show where a wrap cuts.
std::string LongLine()
{
    std::string s;
    for (int i = 0; i < 250; ++i)
        s += char('a' + i % 26);
    return s;
}

struct TTextPosition
{
    double XMm;
    double YMm; // from the top of the page
};

// The text-showing operators of the uncompressed page content: each text with its position.
std::multimap<std::string, TTextPosition> TextPositions(const std::string& qdf)
{
    std::multimap<std::string, TTextPosition> positions;
    // The two numbers before Td are read as an absolute position, which holds only while each text
    // starts from the page origin. The third group accepts escaped characters but does not decode
    // them, so a text with brackets would be keyed with its backslashes.
    const std::regex op(R"(([-\d.]+) ([-\d.]+) Td\s*\(((?:[^()\\]|\\.)*)\) Tj)");
    for (auto it = std::sregex_iterator(qdf.begin(), qdf.end(), op); it != std::sregex_iterator(); ++it)
        positions.insert({(*it)[3].str(), {std::stod((*it)[1]) / kPt, kPageHeight - std::stod((*it)[2]) / kPt}});
    return positions;
}

struct TImagePlacement
{
    double XMm, BottomMm, WMm, HMm; // bottom edge from the top of the page
};

std::vector<TImagePlacement> ImagePlacements(const std::string& qdf)
{
    std::vector<TImagePlacement> placements;
    // An image is drawn as a unit square scaled by the matrix "w 0 0 h x y cm", so groups 1 and 2
    // are the size and groups 3 and 4 the lower left corner. Rotated or skewed pictures do not
    // match. Placements come out in the order of the file.
    const std::regex op(R"(([-\d.]+) 0 0 ([-\d.]+) ([-\d.]+) ([-\d.]+) cm\s*/\w+ Do)");
    for (auto it = std::sregex_iterator(qdf.begin(), qdf.end(), op); it != std::sregex_iterator(); ++it)
        placements.push_back({std::stod((*it)[3]) / kPt, kPageHeight - std::stod((*it)[4]) / kPt,
                              std::stod((*it)[1]) / kPt, std::stod((*it)[2]) / kPt});
    return placements;
}

// One protocol for all checks: 80 short lines, a 250-character line, three pictures.
class ProtocolPdf : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The tests only read the files and strings it
    // leaves behind, so they may run in any order.
    static void SetUpTestSuite()
    {
        tmp_ = new TTempDir;
        std::vector<std::string> lines;
        for (int i = 1; i <= 80; ++i)
        {
            char text[32];
            // A tab and a UTF-8 plus-minus sign in each line exercise both conversions: "body 001"
            // is expected back as "body 001", four blanks and "+/-".
            std::snprintf(text, sizeof text, "body %03d\t\xC2\xB1", i);
            lines.push_back(text);
        }
        // Ends like a line from a CR LF file with trailing blanks, none of which may add a fourth
        // row to the wrapped text.
        lines.push_back(LongLine() + "   \r");
        orvo_test::WritePng(*tmp_ / "run_MAP.png", 1000, 1000);
        orvo_test::WritePng(*tmp_ / "run_PSF.png", 1600, 800);
        orvo_test::WritePng(*tmp_ / "run_ALPHA.png", 300, 200, true);
        pdf_ = *tmp_ / "run.pdf";
        std::string error;
        ASSERT_TRUE(WriteProtocolPdf(pdf_, kTitle, lines,
                                     {*tmp_ / "run_MAP.png", *tmp_ / "run_PSF.png", *tmp_ / "run_ALPHA.png"}, error));
        // The QDF form has uncompressed page content and no object streams, so the regular
        // expressions above can search the file as plain text.
        const auto qdf = RunTool({"qpdf", "--qdf", "--object-streams=disable", pdf_, *tmp_ / "qdf.pdf"});
        ASSERT_EQ(qdf.ExitCode, 0) << qdf.Output;
        std::ifstream in(*tmp_ / "qdf.pdf", std::ios::binary);
        qdf_ = std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void TearDownTestSuite()
    {
        delete tmp_;
        tmp_ = nullptr;
    }

    // Equal -f and -l values select a single page and "-" sends the text to standard output. The
    // check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
    static std::string PageText(int page)
    {
        const auto r =
            RunTool({"pdftotext", "-layout", "-f", std::to_string(page), "-l", std::to_string(page), pdf_, "-"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return r.Output;
    }

    // UTF-8 for a lambda, a plus-minus sign, a degree sign and a crossed O. A \x escape swallows
    // all hex digits after it, so each one here is followed by another escape, a blank or "=".
    static constexpr const char* kTitle = "Run \xCE\xBB=633 nm \xC2\xB1 2\xC2\xB0 \xC3\x98";
    // The title as it must appear in the PDF: the first three signs have spelled-out forms, the
    // crossed O has none and becomes "?".
    static constexpr const char* kAsciiTitle = "Run lambda=633 nm +/- 2 deg ?";
    static inline TTempDir* tmp_ = nullptr;
    static inline std::string pdf_;
    static inline std::string qdf_;
};

} // namespace

// qpdf has a separate non-zero exit code for warnings, so the zero rules those out as well as
// errors.
TEST_F(ProtocolPdf, QpdfFindsNoFault)
{
    const auto r = RunTool({"qpdf", "--check", pdf_});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("No syntax or stream encoding errors"), std::string::npos) << r.Output;
}

TEST_F(ProtocolPdf, DocumentInformation)
{
    const auto r = RunTool({"pdfinfo", pdf_});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_TRUE(std::regex_search(r.Output, std::regex("\nProducer: +OrvoAnalyser\n"))) << r.Output;
    // Title may be the first line of the output, hence the start-of-text alternative that the
    // other patterns do not need.
    EXPECT_TRUE(std::regex_search(r.Output, std::regex("(^|\n)Title: +Run lambda=633 nm \\+/- 2 deg \\?\n")))
        << r.Output;
    EXPECT_TRUE(std::regex_search(r.Output, std::regex("\nCreationDate: +\\S"))) << r.Output;
    EXPECT_TRUE(std::regex_search(r.Output, std::regex("\nPages: +4\n"))) << r.Output;
    // A4 is 210 x 297 mm, which is 595.276 x 841.890 points. The open last digits allow for
    // pdfinfo's rounding.
    EXPECT_TRUE(std::regex_search(r.Output, std::regex("\nPage size: +595.2\\d* x 841.8\\d* pts \\(A4\\)")))
        << r.Output;
}

TEST_F(ProtocolPdf, StandardFontsNotEmbedded)
{
    const auto r = RunTool({"pdffonts", pdf_});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::set<std::string> fonts;
    for (const std::string& line : Lines(r.Output))
    {
        std::istringstream row(line);
        std::string name, type;
        row >> name >> type;
        // Skips the header and the dashed rule: only a font row has "Type" as its second word,
        // from "Type 1".
        if (type != "Type" || name == "name")
            continue;
        fonts.insert(name);
        // name, "Type 1", encoding, then emb sub uni as yes/no.
        EXPECT_TRUE(std::regex_search(line, std::regex(R"( no +no +no +\d+ +\d+ *$)"))) << line;
    }
    EXPECT_EQ(fonts, (std::set<std::string>{"Courier", "Helvetica", "Helvetica-Bold"})) << r.Output;
}

// A kept alpha channel would be listed as an extra smask row, so comparing the whole list also
// proves that there is none. It fixes the paging too: two pictures on page 3, the third on page 4.
TEST_F(ProtocolPdf, PicturesKeepTheirPixelsAndLoseTheAlphaChannel)
{
    const auto r = RunTool({"pdfimages", "-list", pdf_});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::vector<std::string> rows;
    for (const std::string& line : Lines(r.Output))
    {
        std::istringstream row(line);
        std::string page, num, type, width, height, color;
        row >> page >> num >> type >> width >> height >> color;
        // Picture rows start with a page number, the header and the rule do not. The cast matters
        // because isdigit is undefined for negative char values.
        if (!page.empty() && std::isdigit(static_cast<unsigned char>(page[0])))
            rows.push_back(page + " " + type + " " + width + "x" + height + " " + color);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"3 image 1000x1000 rgb", "3 image 1600x800 rgb", "4 image 300x200 rgb"}))
        << r.Output;
}

TEST_F(ProtocolPdf, SeventyLinesOnTheFirstPageThenPageTwo)
{
    const std::vector<std::string> page2 = Lines(PageText(2));
    const std::string all1 = PageText(1), all2 = PageText(2);
    EXPECT_NE(all1.find(kAsciiTitle), std::string::npos);
    EXPECT_TRUE(std::regex_search(all1, std::regex(R"(body 070 +\+/-)"))) << all1;
    EXPECT_EQ(all1.find("body 071"), std::string::npos);
    std::vector<std::string> body2;
    for (const auto& l : page2)
        if (!Trimmed(l).empty())
            body2.push_back(Squeezed(l));
    ASSERT_FALSE(body2.empty());
    // Only the first non-blank line counts here, so page 2 must start with body text and not
    // repeat the title above it.
    EXPECT_EQ(body2.front(), "body 071 +/-");
    const std::regex footer2(
        std::string(R"(Run lambda=633 nm \+/- 2 deg \?\s+-\s+page 2\s+-\s+\d{4}-\d\d-\d\d \d\d:\d\d)"));
    EXPECT_TRUE(std::regex_search(all2, footer2)) << all2;
    EXPECT_TRUE(std::regex_search(all1, std::regex(R"(-\s+page 1\s+-)"))) << all1;
}

TEST_F(ProtocolPdf, LongLineWrapsAt106WithTwoSpaceContinuation)
{
    const std::string text = PageText(2);
    const std::string line = LongLine();
    std::vector<std::string> wrapped;
    // The first row is found by its letters; the next two are taken whatever they hold, so a wrong
    // continuation shows up in the comparisons below.
    for (const auto& l : Lines(text))
        if (l.find("abcdefghij") != std::string::npos || (!wrapped.empty() && wrapped.size() < 3))
            wrapped.push_back(l);
    ASSERT_EQ(wrapped.size(), 3u) << text;
    EXPECT_EQ(Trimmed(wrapped[0]), line.substr(0, 106));
    // Continuation rows lose two columns to their indent: 106 + 104 + 40 = 250 characters.
    EXPECT_EQ(Trimmed(wrapped[1]), line.substr(106, 104));
    EXPECT_EQ(Trimmed(wrapped[2]), line.substr(210));
    EXPECT_EQ(Indent(wrapped[1]), Indent(wrapped[0]) + 2);
    EXPECT_EQ(Indent(wrapped[2]), Indent(wrapped[0]) + 2);
}

TEST_F(ProtocolPdf, TextPositionsOnThePage)
{
    const auto positions = TextPositions(qdf_);
    struct Case
    {
        std::string text;
        double y;
    };
    const Case cases[] = {
        {kAsciiTitle, 21.0},
        {"body 001    +/-", 30.55},
        {"body 070    +/-", 275.5},
        {"body 071    +/-", 18.55},
        {"body 080    +/-", 18.55 + 9 * 3.55},
        {"MAP", 19.0},
        {"PSF", 148.5},
        {"ALPHA", 19.0},
    };
    for (const Case& c : cases)
    {
        // The count must be checked first, since find would otherwise return end(). The title
        // counts once although the footers contain it, because the keys are whole texts.
        ASSERT_EQ(positions.count(c.text), 1u) << c.text;
        const TTextPosition p = positions.find(c.text)->second;
        EXPECT_NEAR(p.XMm, 15.0, 0.01) << c.text;
        EXPECT_NEAR(p.YMm, c.y, 0.01) << c.text;
    }
    int footers = 0;
    // The footer ends in a date and time that changes with each run, so it is matched by its
    // beginning.
    for (const auto& [text, p] : positions)
        if (text.rfind(std::string(kAsciiTitle) + "  -  page ", 0) == 0)
        {
            ++footers;
            EXPECT_NEAR(p.YMm, 289.0, 0.01);
        }
    EXPECT_EQ(footers, 4);
}

TEST_F(ProtocolPdf, PictureBoxes)
{
    const std::vector<TImagePlacement> placed = ImagePlacements(qdf_);
    ASSERT_EQ(placed.size(), 3u);
    struct Case
    {
        double x, bottom, w, h;
    };
    // Each picture fits a box 180 mm wide and 119.5 mm high that starts 3 mm below its caption. At
    // full width the 300 x 200 picture would be 120 mm high, so height limits it: 119.5 * 1.5 =
    // 179.25 mm wide, and half of the spare 0.75 mm moves it to x = 15.375.
    const Case cases[] = {
        {45.25, 19 + 3 + 119.5, 119.5, 119.5}, // 1000 x 1000: height-limited, centred
        {15.0, 148.5 + 3 + 90, 180.0, 90.0},   // 1600 x 800: full width
        {15.375, 19 + 3 + 119.5, 179.25, 119.5},
    };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(placed[i].XMm, cases[i].x, 0.01) << i;
        EXPECT_NEAR(placed[i].BottomMm, cases[i].bottom, 0.01) << i;
        EXPECT_NEAR(placed[i].WMm, cases[i].w, 0.01) << i;
        EXPECT_NEAR(placed[i].HMm, cases[i].h, 0.01) << i;
    }
}

// Both pictures share the "run" stem of the PDF, so the name alone cannot tell them apart. What
// differs is that one is ten minutes old and the other is written by the callback during the
// export.
TEST(ProtocolPdfExport, OnlyThisExportsPicturesAreIncluded)
{
    TTempDir tmp;
    orvo_test::WritePng(tmp / "run_OLD.png", 50, 40);
    orvo_test::AgeFile(tmp / "run_OLD.png", 600);
    std::string summary, error;
    ASSERT_TRUE(SaveProtocolFile(
        tmp / "run.pdf", "OrvoIF protocol",
        [](const std::string& textFile)
        {
            // The temporary stream is closed at the end of this statement, so the text is complete
            // on disk before the callback returns.
            std::ofstream(textFile, std::ios::binary) << "\xEF\xBB\xBFResult\r\n";
            orvo_test::WritePng(textFile.substr(0, textFile.size() - 4) + "_MAP.png", 64, 32);
        },
        summary, error));
    const auto r = RunTool({"pdfimages", "-list", tmp / "run.pdf"});
    ASSERT_EQ(r.ExitCode, 0);
    // The pictures are told apart by their widths, 64 for the new one and 50 for the old one.
    EXPECT_NE(r.Output.find(" 64 "), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find(" 50 "), std::string::npos) << r.Output;
    const auto text = RunTool({"pdftotext", "-layout", tmp / "run.pdf", "-"});
    EXPECT_NE(text.Output.find("OrvoIF protocol"), std::string::npos);
    EXPECT_NE(text.Output.find("Result"), std::string::npos);
    // A character without a replacement prints as "?", so a byte-order mark taken as text would
    // show up right before the first word.
    EXPECT_EQ(text.Output.find("?Result"), std::string::npos) << "byte-order mark printed";
    EXPECT_NE(text.Output.find("MAP"), std::string::npos);
    EXPECT_EQ(text.Output.find("OLD"), std::string::npos);
}
