// The Roddier report: the PDF writer byte for byte, the pictures and curves against numpy, the
// assembly against the PDF tools of the system (qpdf, poppler), and the failures.

#include "roddier/shared/RoddierReport.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/UserDecimal.h"
#include "platform/os/System.h"
#include "testing/CommaLocale.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace roddier
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::RunTool;
using orvo::testing::TTempDir;

// ---- fixtures ----

// A circular pupil of diameter n with an optional central obstruction (fraction of the
// diameter), and a wavefront of defocus, astigmatism and coma in nm on it.
TWavefrontResult Wavefront(int32_t n, double obstruction, double defocus, double astig, double coma,
                           size_t coefficients = 15)
{
    // The centre sits at (n - 1) / 2 and the radius is n / 2, so the pupil touches the edges of
    // the map and is symmetrical for odd and even n. For n = 16 the centre is 7.5 and the radius
    // 8: pixel (0, 7) has rho of about 0.94 and is inside, the corner (0, 0) has about 1.33 and is
    // outside.
    TWavefrontResult r;
    r.Wavefront.Assign(n, n, 0.0);
    r.FilteredMap.Assign(n, n, 0.0);
    r.Mask.Assign(n, n, 0);
    const double c = (n - 1) / 2.0, R = n / 2.0;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
        {
            const double px = (x - c) / R, py = (y - c) / R, rho = std::hypot(px, py);
            // Pixels outside the pupil or inside the obstruction keep the zeros assigned above, in
            // both maps and in the mask.
            if (rho > 1 || rho < obstruction)
                continue;
            r.Mask[y][x] = 1;
            // The terms have the shapes of Zernike defocus, astigmatism and coma without
            // normalising factors, so the arguments are amplitudes in nm and not RMS values.
            r.Wavefront[y][x] =
                defocus * (2 * rho * rho - 1) + astig * (px * px - py * py) + coma * (3 * rho * rho - 2) * px;
            // The filtered map gets the defocus alone, so it differs from the raw map as soon as
            // astigmatism or coma is not zero.
            r.FilteredMap[y][x] = defocus * (2 * rho * rho - 1);
        }
    // The values follow from the index, so the tests can predict table rows: mode 0 has M = -1,
    // value -3 and is used; mode 1 has M = 0, value -1.5 and is not used. Even indices are used,
    // hence 8 of the default 15. A count of 0 gives a result without coefficients.
    for (size_t i = 0; i < coefficients; ++i)
    {
        TZernikeCoefficient z;
        z.N = int32_t(i / 4) + 1;
        z.M = int32_t(i % 3) - 1;
        z.Name = "Mode " + std::to_string(i);
        z.Value = 1.5 * double(i) - 3;
        z.Used = i % 2 == 0;
        r.Coefficients.push_back(z);
    }
    // RMS and PV are fixed numbers and are not computed from the map. The texts expected on page 1
    // derive from them, so a change here changes those texts too.
    r.FilteredRms = 12.5;
    r.FilteredPv = 60.25;
    return r;
}

// The returned input keeps a pointer to wf and no copy, so wf must outlive it; the tests hold it
// in a named local variable. The calibration agrees with the instrument: 1000 / 200 gives the
// focal ratio 5, and 3.76 um binned by 2 gives the pixel of 7.52 um.
TReportInput Input(const TWavefrontResult& wf)
{
    TReportInput in;
    in.Title = "OrvoRoddier Report";
    in.IntraFile = "/data/night/intra_001.fits";
    in.ExtraFile = "/data/night/extra_001.fits";
    in.Instrument = {200, 1000, 3.76, 2, 532, 0};
    in.Calibration.FRatio = 5;
    in.Calibration.PixelUm = 7.52;
    in.Calibration.DiscDiameterPx = 64.5;
    in.Calibration.DefocusMm = 1.25;
    in.Calibration.DefocusWaves = 12.345;
    in.Wavefront = &wf;
    in.Provenance = "OrvoRoddier 0.1.0\nBackend: CPU\nSOR: 2000 iterations";
    return in;
}

// Returns the bytes between the stream keywords of an object, which must be a stream object. The
// end is searched from the back, so data that happens to contain the closing keyword does not cut
// the result short.
std::string Stream(const TPdfObject& o)
{
    const size_t a = o.find("stream\n") + 7;
    return o.substr(a, o.rfind("\nendstream") - a);
}

int Count(const std::string& text, const std::string& what)
{
    // The search moves on by one character after a hit, so overlapping occurrences count
    // separately. The patterns used in these tests cannot overlap themselves.
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A field of pdfinfo's listing, without its padding.
std::string InfoField(const std::string& listing, const std::string& name)
{
    // The leading line break ties the name to the start of a line, so a name inside another
    // field's value is not taken. A field on the very first line of the listing is therefore not
    // found.
    const size_t at = listing.find("\n" + name + ":");
    if (at == std::string::npos)
        return {};
    // The 2 skips the line break and the colon around the name. An empty value stops at the end of
    // its line and gives an empty string.
    const size_t value = listing.find_first_not_of(' ', at + name.size() + 2);
    return listing.substr(value, listing.find('\n', value) - value);
}

// ---- the writer ----

TEST(RoddierPdf, NumbersAndEscapes)
{
    // Numbers have four decimals whatever their size, with a point and no exponent: 1.23456 rounds
    // to 1.2346, and 1e-9 becomes 0.0000 where a general format could write an exponent, which PDF
    // does not allow.
    for (const auto& [x, text] : std::vector<std::pair<double, std::string>>{{42, "42.0000"},
                                                                             {595, "595.0000"},
                                                                             {0.7, "0.7000"},
                                                                             {-3.25, "-3.2500"},
                                                                             {0, "0.0000"},
                                                                             {-0.5, "-0.5000"},
                                                                             {1.23456, "1.2346"},
                                                                             {1e-9, "0.0000"}})
        EXPECT_EQ(PdfNum(x), text) << x;
    // One unreadable character gives one question mark, not one for each of its bytes. In the case
    // of C3 C3 A1 the known letter C3 A1 is replaced first, which leaves C3 and "a"; the first
    // byte then takes the "a" as its second byte and a single "?" remains. Reading strictly from
    // left to right would give two.
    const std::vector<std::pair<std::string, std::string>> escapes = {
        {"(a) \\ b", "\\(a\\) \\\\ b"},
        {"\xC5\x99\xC3\xA1\xC5\xBE \xC5\xAE\xC4\x8C\xC3\x9D", "raz UCY"}, // Czech letters to their base
        {"\xC2\xB5m 5\xC2\xB0", "?m 5?"},                                 // two-byte characters
        {"a\xE2\x80\x93"
         "b \xCE\xBB",
         "a?b ?"},                   // en dash (three bytes), lambda
        {"\xF0\x9F\x94\xAD!", "?!"}, // four bytes
        {"\x80\xBFx", "??x"},        // stray continuation bytes
        {"cut \xE2\x80", "cut ?"},   // a sequence cut at the end
        {"\xC3\xC3\xA1", "?"},       // the letter goes first
        {"plain", "plain"}};
    for (const auto& [in, out] : escapes)
        EXPECT_EQ(PdfEscape(in), out) << in;
}

TEST(RoddierPdf, LinesAndObjectsExact)
{
    // The calls append to one string, so the expected text also checks that each operator line
    // ends with a line break and leaves the earlier ones alone. The bold flag selects F2,
    // otherwise F1.
    std::string c;
    PdfResetGraphics(c);
    PdfText(c, "A (b)", true, 42, 805.5, 20);
    PdfText(c, "x", false, -1, 0, 7.5);
    EXPECT_EQ(c, "0 0 0 rg 0 0 0 RG [] 0 d\n"
                 "BT /F2 20.0000 Tf 42.0000 805.5000 Td (A \\(b\\)) Tj ET\n"
                 "BT /F1 7.5000 Tf -1.0000 0.0000 Td (x) Tj ET\n");
    EXPECT_EQ(PdfStreamObject("abc", ""), "<< /Length 3 >>\nstream\nabc\nendstream");
    // The data holds a zero byte, so both strings are built with an explicit length; without it
    // they would end at that byte. The 44 counts the whole object: 24 for the dictionary, 8 for
    // the line break and the opening keyword with its own, 2 of data and 10 for the closing line.
    EXPECT_EQ(PdfStreamObject(std::string("\0\1", 2), " /Width 1"),
              std::string_view("<< /Length 2 /Width 1 >>\nstream\n\0\1\nendstream", 44));

    TPdfObjectList objects;
    PdfAddObject(objects, PdfObjectFromText("<< /Type /Catalog /Pages 2 0 R >>"));
    PdfAddObject(objects, PdfObjectFromText("<< /Type /Pages /Kids [] /Count 0 >>"));
    const std::string file = PdfFileBytes(objects, 1);
    // The offsets in the table are byte positions from the start of the file. The two header lines
    // take 9 + 6 = 15 bytes, object 1 takes 49 and starts at 15, object 2 starts at 64 and takes
    // 52, so the table starts at 116. Table entries must be exactly 20 bytes long, hence the
    // two-character line ends. The size 3 counts the free entry 0 too.
    const std::string expected = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"
                                 "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                                 "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                                 "xref\n0 3\n0000000000 65535 f\r\n0000000015 00000 n\r\n0000000064 00000 n\r\n"
                                 "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n116\n%%EOF\n";
    EXPECT_EQ(file, expected);
}

// ---- the computations ----

TEST(RoddierReportPictures, ColourScaleAndRanges)
{
    // The scale runs from blue through cyan, green and yellow to red in four equal steps, and
    // values outside 0 to 1 take the colour of the nearer end.
    EXPECT_EQ(MapColour(0), (TRgb{0, 0, 255}));
    EXPECT_EQ(MapColour(0.25), (TRgb{0, 255, 255}));
    EXPECT_EQ(MapColour(0.5), (TRgb{0, 255, 0}));
    EXPECT_EQ(MapColour(0.75), (TRgb{255, 255, 0}));
    EXPECT_EQ(MapColour(1), (TRgb{255, 0, 0}));
    EXPECT_EQ(MapColour(-3), MapColour(0));
    EXPECT_EQ(MapColour(7), MapColour(1));
    // 255 x 4 x 0.125 / 2 ... halves to even: a = 0.5 / 255 * 4 gives 127.5 -> 128, 0.5 -> 0.
    EXPECT_EQ(MapColour(0.5 / 4 / 255).G, 0);
    // Here the product is 1.5, which goes to the even 2. The pair of cases is needed: rounding
    // halves up would give 1 for the case before, and cutting off the fraction would give 1 for
    // this one.
    EXPECT_EQ(MapColour(1.5 / 4 / 255).G, 2);

    // A constant map: the range widens by 0.5 each way and every pupil pixel is green.
    TWavefrontResult flat = Wavefront(16, 0, 0, 0, 0);
    // The pixels outside the pupil get the 7 as well, so the black corner checked below can come
    // from the mask alone.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            flat.Wavefront[y][x] = 7;
    const TReportRange r = ReportMapRange(flat.Wavefront, flat.Mask);
    EXPECT_EQ(r.Min, 6.5);
    EXPECT_EQ(r.Max, 7.5);
    const std::string rgb = ReportMapImage(flat.Wavefront, flat.Mask, r);
    // The picture is stored row by row with three bytes a pixel: row 8, column 8 of 16 starts at
    // byte 136 x 3 = 408.
    const size_t centre = (8 * 16 + 8) * 3;
    // With the range 6.5 to 7.5 the value 7 lies at 0.5 of the scale, which is green. The length 3
    // is given because the first byte is zero.
    EXPECT_EQ(rgb.substr(centre, 3), std::string("\0\xFF\0", 3));
    EXPECT_EQ(rgb.substr(0, 3), std::string(3, '\0')); // a corner outside the pupil
}

// The pictures and curves of maps from known Zernike terms against numpy, with and without an
// obstruction, and with pixels that are not numbers.
TEST(RoddierReportPictures, AgreeWithNumpy)
{
    struct TCase
    {
        const char* name;
        int32_t n;
        double obstruction;
        bool nan;
    };
    // The sizes cover even and odd maps; in an odd one a pixel centre falls exactly on the middle
    // of the pupil.
    for (const TCase& c : {TCase{"full pupil", 48, 0.0, false}, TCase{"obstructed", 47, 0.3, false},
                           TCase{"with NaN pixels", 40, 0.2, true}})
    {
        SCOPED_TRACE(c.name);
        TWavefrontResult wf = Wavefront(c.n, c.obstruction, 80, -35, 20);
        // The mask is left as it is, so pupil pixels without a number reach the functions, which
        // have to cope with them beyond what the mask tells. For n = 40 these are columns 0, 3, 6
        // and so on of row 13.
        if (c.nan)
            for (int32_t x = 0; x < c.n; x += 3)
                wf.Wavefront[c.n / 3][x] = std::nan("");
        const double lambda = 532;
        const TDoubleImage& map = wf.Wavefront;
        TTempDir dir;
        // The arrays go to the script as raw memory, in the byte order of the machine and without
        // a header. The script learns the shape from dims.txt.
        orvo::testing::WriteTextFile(
            dir / "map.f64", std::string(reinterpret_cast<const char*>(map.Data()), map.Size() * sizeof(double)));
        orvo::testing::WriteTextFile(dir / "mask.u8",
                                     std::string(reinterpret_cast<const char*>(wf.Mask.Data()), wf.Mask.Size()));
        // The wavelength is written out as text here and must stay equal to lambda above,
        // otherwise the two sides compute with different values.
        orvo::testing::WriteTextFile(dir / "dims.txt", std::to_string(c.n) + " " + std::to_string(c.n) + " 532");
        orvo::testing::WriteTextFile(dir / "map.rgb", ReportMapImage(map, wf.Mask, ReportMapRange(map, wf.Mask)));
        orvo::testing::WriteTextFile(dir / "fringes.rgb", ReportInterferogramImage(map, wf.Mask, lambda));
        const TReportMtf mtf = ReportMtfCurves(map, wf.Mask, lambda);
        // The two curves share one file, the ideal one first and the measured one after it. The
        // profile below is stored the same way, positions before values.
        std::vector<double> curves = mtf.Ideal;
        curves.insert(curves.end(), mtf.Measured.begin(), mtf.Measured.end());
        orvo::testing::WriteTextFile(
            dir / "mtf.f64", std::string(reinterpret_cast<const char*>(curves.data()), curves.size() * sizeof(double)));
        const TReportProfile p = ReportProfile(map, wf.Mask);
        std::vector<double> profile = p.Position;
        profile.insert(profile.end(), p.Value.begin(), p.Value.end());
        orvo::testing::WriteTextFile(dir / "profile.f64", std::string(reinterpret_cast<const char*>(profile.data()),
                                                                      profile.size() * sizeof(double)));
        // The profile crosses the middle of the pupil, where an obstruction leaves no data. The
        // values there must be NaN and not zero, so that a gap can be told from a real height of
        // zero.
        if (c.obstruction > 0)
        {
            EXPECT_TRUE(std::isnan(p.Value[p.Value.size() / 2])); // the gap of the obstruction
        }
        // The script reads the files of the folder and reports a disagreement through its exit
        // code; its output is shown when the check fails.
        const auto r =
            RunTool({orvo::testing::Python(), orvo::testing::SourcePath("roddier/shared/tests/report_check.py"),
                     "oracle", dir.Path()});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
    }
}

TEST(RoddierReportPictures, ZeroWavefrontGivesStraightFringesAndCoincidingCurves)
{
    const TWavefrontResult wf = Wavefront(60, 0, 0, 0, 0);
    // Without a wavefront error the measured curve has to equal that of the perfect pupil, up to
    // rounding. The curves are scaled to start at exactly 1.
    const TReportMtf mtf = ReportMtfCurves(wf.Wavefront, wf.Mask, 550);
    for (size_t k = 0; k < mtf.Ideal.size(); ++k)
        EXPECT_NEAR(mtf.Ideal[k], mtf.Measured[k], 1e-12) << k;
    EXPECT_EQ(mtf.Ideal.front(), 1);
    const std::string grey = ReportInterferogramImage(wf.Wavefront, wf.Mask, 550);
    // Every column is one grey level where the pupil covers it: the fringes are straight.
    const auto g = [&](int y, int x) { return uint8_t(grey[size_t((y * 60 + x) * 3)]); };
    // Rows 11 to 49 of the picture are compared with row 30. The mask is read at row 59 - y,
    // mirrored against the picture row; this pupil is symmetrical about its middle, so both orders
    // select the same pixels.
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < 60; ++y)
            if (wf.Mask[59 - y][x] && wf.Mask[30][x] && std::abs(y - 30) < 20)
            {
                ASSERT_EQ(g(y, x), g(30, x)) << x;
            }
    // Five periods across the pupil: five dark bands along the middle row.
    int minima = 0;
    // A band counts once, where the grey falls from 40 or more to below 40, however many pixels
    // wide it is. The loop starts at 1 because it looks at the column before.
    for (int x = 1; x < 59; ++x)
        minima += g(30, x) < 40 && g(30, x - 1) >= 40 ? 1 : 0;
    EXPECT_EQ(minima, 5);
}

TEST(RoddierReportPictures, WrappedLines)
{
    const std::string noBlank(130, 'x');
    std::string blank100 = std::string(99, 'a') + " " + std::string(40, 'b');
    std::vector<std::string> lines = {noBlank, blank100, "tab\there", "short"};
    // The 130 characters without a blank are cut hard at 125, and the remaining 5 follow after an
    // indent of four. The second line, 140 long, breaks after its blank at position 100, and the
    // blank stays at the end of the first piece. The tab becomes two blanks.
    WrapReportLines(lines, 125);
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(125, 'x'), "    xxxxx", std::string(99, 'a') + " ",
                                               "    " + std::string(40, 'b'), "tab  here", "short"}));
    // Widths too small to shorten a continuation, and widths of nothing, still end.
    for (int width : {-5, 0, 1, 4, 7})
    {
        // The text starts with four blanks like a continuation line. With a width of 4 or less the
        // indent alone fills the line, so a wrap that made no progress would loop forever; the
        // main point is that the call returns.
        std::vector<std::string> l = {"    " + std::string(50, 'q') + "   " + std::string(30, 'r')};
        WrapReportLines(l, width);
        EXPECT_GT(l.size(), 5u);
    }
}

// ---- the report ----

TEST(RoddierReport, PagesFollowTheCountsAndEveryPageIsNumbered)
{
    TTempDir dir;
    std::string longLine;
    for (int i = 0; i < 40; ++i)
        longLine += "setting" + std::to_string(i) + "=value ";
    struct TCase
    {
        size_t coefficients;
        int provenanceLines;
        bool longLines;
        int pages;
    };
    // The page count is 2, plus one table page for each started 32 coefficients, plus one page for
    // each started 76 lines of provenance. So 32 and 76 give 2 + 1 + 1 = 4, while 33 and 77 give 2
    // + 2 + 2 = 6. An empty provenance adds no page. In the last case each line has 630
    // characters; at six printed lines each that makes 240, which need four pages.
    const std::vector<TCase> cases = {{1, 0, false, 3},  {31, 75, false, 4},  {32, 76, false, 4}, {33, 77, false, 6},
                                      {64, 1, false, 5}, {65, 150, false, 7}, {15, 40, true, 7}};
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.coefficients) + " coefficients, " + std::to_string(c.provenanceLines) + " lines");
        const TWavefrontResult wf = Wavefront(32, 0, 40, 10, 0, c.coefficients);
        TReportInput in = Input(wf);
        in.Provenance.clear();
        for (int i = 0; i < c.provenanceLines; ++i)
            in.Provenance += (c.longLines ? longLine : "line " + std::to_string(i)) + "\n";
        // The last line break goes, so that the text holds exactly the stated number of lines; at
        // 76 an empty extra line could open another page.
        if (!in.Provenance.empty())
            in.Provenance.pop_back();
        const TPdfObjectList objects = BuildReportObjects(in);
        // Six objects are shared by the whole file, and each page adds two. The content stream of
        // page p, counted from 0, is at index 7 + 2p; the other tests rely on this with the
        // indices 7, 9, 11 and 13. Index 1 holds the page tree with the count.
        ASSERT_EQ(objects.size(), size_t(6 + 2 * c.pages));
        EXPECT_NE(objects[1].find("/Count " + std::to_string(c.pages) + " >>"), std::string::npos);
        for (int p = 0; p < c.pages; ++p)
            EXPECT_NE(Stream(objects[size_t(7 + 2 * p)])
                          .find("(Page " + std::to_string(p + 1) + "/" + std::to_string(c.pages) + ") Tj ET"),
                      std::string::npos)
                << p;
        const std::string path = dir / "report.pdf";
        PdfWriteFile(path, objects, 1);
        const auto check = RunTool({"qpdf", "--check", path});
        EXPECT_EQ(check.ExitCode, 0) << check.Output;
        const auto info = RunTool({"pdfinfo", path});
        EXPECT_EQ(InfoField(info.Output, "Pages"), std::to_string(c.pages));
        EXPECT_EQ(InfoField(info.Output, "Page size"), "595 x 842 pts (A4)");
    }
}

TEST(RoddierReport, TablePagesCarryRowsBandsAndFonts)
{
    const TWavefrontResult wf = Wavefront(32, 0, 40, 10, 0, 33);
    const TPdfObjectList objects = BuildReportObjects(Input(wf));
    // Indices 11 and 13 are pages 3 and 4, the two table pages: 33 coefficients fill one page of
    // 32 rows and leave one row for the next.
    const std::string first = Stream(objects[11]), second = Stream(objects[13]);
    // Each row has one stroked frame and every second row a shaded band, so a full page has 32
    // frames and 16 bands. The single row of the second page is the first there and has no band.
    EXPECT_EQ(Count(first, " 527 18 re S"), 32);
    EXPECT_EQ(Count(first, "0.96 0.97 0.98 rg 34 "), 16);
    EXPECT_EQ(Count(second, " 527 18 re S"), 1);
    EXPECT_EQ(Count(second, "0.96 0.97 0.98 rg"), 0);
    // Row 2 (index 1): NO in the regular font, the band below it, m signed, six decimals.
    EXPECT_NE(first.find("0.96 0.97 0.98 rg 34 711.0000 527 18 re f"), std::string::npos);
    // Rows are 18 points apart, so the text of row 2 is at 734 - 18 = 716, and its band starts 5
    // points lower at 711. Used modes are set in bold, the others in the regular font.
    EXPECT_NE(first.find("BT /F1 8.0000 Tf 40.0000 716.0000 Td (NO) Tj ET"), std::string::npos);
    EXPECT_NE(first.find("BT /F2 8.0000 Tf 40.0000 734.0000 Td (YES) Tj ET"), std::string::npos);
    EXPECT_NE(first.find("BT /F1 8.0000 Tf 125.0000 734.0000 Td (-1) Tj ET"), std::string::npos);
    // Coefficient 1 of the fixture has the value 1.5 x 1 - 3 = -1.5.
    EXPECT_NE(first.find("BT /F1 8.0000 Tf 445.0000 716.0000 Td (-1.500000) Tj ET"), std::string::npos);
    EXPECT_NE(second.find("(Page 4/5) Tj ET"), std::string::npos);
}

// Page 1's texts, read back by a reader of our own, and the peers' view of the file.
TEST(RoddierReport, FirstPageAndThePeersView)
{
    const TWavefrontResult wf = Wavefront(48, 0.25, 60, 20, 10);
    TTempDir dir;
    const std::string path = dir / "r.pdf";
    BuildReportPdf(path, "Mirror 200/1000", "/a/intra.fits", "/a/extra.fits", Input(wf).Instrument,
                   Input(wf).Calibration, wf, false, "v1", "");
    // In this mode the script follows the file's own cross-reference table and prints one text a
    // line, as font, size, x, y and string.
    const auto xref = RunTool(
        {orvo::testing::Python(), orvo::testing::SourcePath("roddier/shared/tests/report_check.py"), "xref", path});
    ASSERT_EQ(xref.ExitCode, 0) << xref.Output;
    // The paths are cut to file names, and several values are derived: 12.5 / 532 = 0.02350 and
    // 60.25 / 532 = 0.11325 waves. The Strehl ratio agrees with exp(-(2 pi x 12.5 / 532)^2) =
    // 0.97844.
    const std::vector<std::string> expected = {
        R"j(["F2", 20.0, 42.0, 805.0, "Measurement report"])j",
        R"j(["F2", 14.0, 42.0, 780.0, "Mirror 200/1000"])j",
        R"j(["F1", 8.0, 42.0, 761.0, "Intra-focal file: intra.fits"])j",
        R"j(["F1", 8.0, 42.0, 748.0, "Extra-focal file: extra.fits"])j",
        R"j(["F2", 12.0, 42.0, 721.0, "Instrument parameters"])j",
        R"j(["F1", 9.0, 50.0, 702.0, "Aperture: 200.000 mm"])j",
        R"j(["F1", 9.0, 50.0, 687.0, "Focal length: 1000.000 mm"])j",
        R"j(["F1", 9.0, 50.0, 672.0, "Focal ratio: f/5.000"])j",
        R"j(["F1", 9.0, 50.0, 657.0, "Pixel: 3.760 um; binning: 2.00; effective pixel: 7.520 um"])j",
        R"j(["F1", 9.0, 310.0, 702.0, "Wavelength: 532.00 nm"])j",
        R"j(["F1", 9.0, 310.0, 687.0, "Disk: 64.50 px"])j",
        R"j(["F1", 9.0, 310.0, 672.0, "One-sided defocus: 1.250000 mm"])j",
        R"j(["F1", 9.0, 310.0, 657.0, "Defocus: 12.345 lambda"])j",
        R"j(["F2", 12.0, 52.0, 617.0, "Zernike results"])j",
        R"j(["F2", 11.0, 52.0, 596.0, "Strehl ratio (SR): 0.97844"])j",
        R"j(["F2", 11.0, 230.0, 596.0, "RMS: 12.500 nm (0.02350 lambda)"])j",
        R"j(["F2", 11.0, 410.0, 596.0, "PV: 60.250 nm (0.11325 lambda)"])j",
        R"j(["F2", 11.0, 42.0, 552.0, "Current mode settings"])j",
        R"j(["F1", 8.0, 50.0, 535.0, "Display and optical plots: FULL - all Zernike modes except piston"])j",
        R"j(["F1", 8.0, 50.0, 521.0, "8 of 15 coefficients used for RMS/PV/SR."])j",
    };
    // The texts have to come in this order from the first line on, so a text added to the top of
    // page 1 shifts the comparison. Lines after the last expected one are not compared.
    std::istringstream lines(xref.Output);
    std::string line;
    for (const std::string& e : expected)
    {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, e);
    }
    const std::string page1 = Stream(BuildReportObjects(Input(wf))[7]);
    // The unit square of each picture is scaled to 230 points and moved to its place, with both
    // lower edges at 207.
    EXPECT_NE(page1.find("q 230.0000 0 0 230.0000 42.0000 207 cm /Im1 Do Q"), std::string::npos);
    EXPECT_NE(page1.find("q 230.0000 0 0 230.0000 342.0000 207 cm /Im2 Do Q"), std::string::npos);
    EXPECT_EQ(Count(page1, " re f\n"), 97); // the summary box and the 96 bands of the colour bar
    // The lowest band has the blue of the minimum and starts level with the lower edge of the
    // pictures. Its height is 230 / 96 = 2.3958 plus 0.25, more than an even share of 230 points.
    EXPECT_NE(page1.find("0.0000 0.0000 1.0000 rg 278.0000 207.0000 14.0000 2.6458 re f"), std::string::npos);

    const auto check = RunTool({"qpdf", "--check", path});
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    const auto images = RunTool({"pdfimages", "-list", path});
    // The blanks belong to the column layout of the tool. Both pictures must keep the 48 x 48
    // pixels of the map, in RGB with 8 bits, and be marked as not interpolated.
    EXPECT_EQ(Count(images.Output, "   48    48  rgb     3   8  image  no "), 2) << images.Output;
    const auto text = RunTool({"pdftotext", "-layout", path, "-"});
    for (const char* t : {"Measurement report", "Strehl ratio (SR): 0.97844", "MTF modulation transfer function",
                          "Zernike coefficient table", "Provenance (reproducibility)", "Page 4/4"})
        EXPECT_NE(text.Output.find(t), std::string::npos) << t;
    const auto bbox = RunTool({"pdftotext", "-f", "1", "-l", "1", "-bbox", path, dir / "bbox.html"});
    ASSERT_EQ(bbox.ExitCode, 0) << bbox.Output;
    const std::string html = ReadTextFile(dir / "bbox.html");
    // The words must come in reading order in the extracted text, not just be present.
    EXPECT_LT(html.find(">Measurement<"), html.find(">Instrument<"));
    EXPECT_LT(html.find(">Instrument<"), html.find(">Zernike<"));
    // The rendered pages go under BinaryDir() instead of the temporary folder, so a person can
    // look at them; the test itself checks the exit code alone.
    const std::string shots = orvo::testing::BinaryDir() + "/test-shots";
    std::filesystem::create_directories(shots);
    const auto render = RunTool({"pdftoppm", "-r", "60", "-png", path, shots + "/roddier-report"});
    EXPECT_EQ(render.ExitCode, 0) << render.Output;
}

TEST(RoddierReport, PageTextsFollowTheRegionalSettingsOperatorsNever)
{
    const TWavefrontResult wf = Wavefront(32, 0, 40, 10, 0);
    {
        // The separator is a global setting, so it is put back with '\0' right after the page is
        // built and before any check.
        platform::SetUserDecimalSeparator(',');
        const std::string page1 = Stream(BuildReportObjects(Input(wf))[7]);
        platform::SetUserDecimalSeparator('\0');
        EXPECT_NE(page1.find("(Aperture: 200,000 mm)"), std::string::npos);
        EXPECT_NE(page1.find("BT /F1 9.0000 Tf 50.0000 702.0000 Td"), std::string::npos);
        EXPECT_EQ(page1.find("0000,"), std::string::npos); // no operator number with a comma
    }
    // The first part changes the separator set by the user, this one the C locale, which the
    // number formatting of the standard library follows. Without a German locale the test is
    // reported as skipped, although the first part has already run.
    orvo::testing::TCommaLocale german;
    if (!german.Active())
        GTEST_SKIP() << "no German locale here";
    const std::string page2 = Stream(BuildReportObjects(Input(wf))[9]);
    EXPECT_NE(page2.find("Td (0,5) Tj ET"), std::string::npos); // an axis label
    EXPECT_NE(page2.find("74.0000 465.0000 m"), std::string::npos);
}

TEST(RoddierReport, ModeTextsAndTitles)
{
    const TWavefrontResult wf = Wavefront(32, 0, 40, 10, 0);
    struct TCase
    {
        bool filtered;
        const char* label;
        const char* title;
        const char* mode;
        const char* mapTitle;
        const char* shownTitle;
    };
    // A label replaces both the mode text and the map title, whatever the filter flag says. A
    // title that is empty or consists of blanks gives way to the name of the intra-focal file
    // without folder and extension.
    for (const TCase& c :
         {TCase{true, "", "T", "FILTERED - only modes marked YES", "Wavefront map - currently selected Zernike modes",
                "T"},
          TCase{false, "", "  ", "FULL - all Zernike modes except piston", "Wavefront map - full Zernike map",
                "intra_001"},
          TCase{true, "Residual map", "", "Residual map", "Wavefront map - selected map", "intra_001"}})
    {
        TReportInput in = Input(wf);
        in.Filtered = c.filtered;
        in.MapLabel = c.label;
        in.Title = c.title;
        const TPdfObjectList objects = BuildReportObjects(in);
        const std::string page1 = Stream(objects[7]);
        EXPECT_NE(page1.find(std::string("(Display and optical plots: ") + c.mode + ")"), std::string::npos) << c.mode;
        EXPECT_NE(page1.find(std::string("(") + c.mapTitle + ")"), std::string::npos);
        // The position is part of the pattern because it belongs to the title line; the fixed
        // heading stands above it at 805.
        EXPECT_NE(page1.find(std::string("780.0000 Td (") + c.shownTitle + ")"), std::string::npos);
    }
    // The filtered map is taken only when it matches the raw map's size.
    TWavefrontResult odd = Wavefront(32, 0, 40, 10, 0);
    odd.FilteredMap.Assign(8, 8, 1.0);
    // The addresses are compared because ReportMap returns a reference to one of the two maps;
    // equal contents would not show which one was chosen.
    EXPECT_EQ(&ReportMap(odd, true), &odd.Wavefront);
    EXPECT_EQ(&ReportMap(wf, true), &wf.FilteredMap);
}

TEST(RoddierReport, FailuresNameTheirCauseAndWriteNothing)
{
    // Returns the text of the report error, or "written" when the file was made. An exception of
    // another type is not caught here and fails the test.
    const auto message = [](const TWavefrontResult& wf)
    {
        TTempDir dir;
        const TReportInput in = Input(wf);
        try
        {
            BuildReportPdf(dir / "r.pdf", in.Title, in.IntraFile, in.ExtraFile, in.Instrument, in.Calibration, wf,
                           false, in.Provenance, "");
        }
        catch (const EReportError& e)
        {
            EXPECT_FALSE(std::filesystem::exists(dir / "r.pdf"));
            return std::string(e.what());
        }
        return std::string("written");
    };
    // The mask and the maps are good here, so the missing coefficients alone cause the message.
    TWavefrontResult none = Wavefront(16, 0, 1, 0, 0, 0);
    EXPECT_EQ(message(none), "Calculate the wavefront first.");
    TWavefrontResult empty = Wavefront(16, 0, 1, 0, 0);
    empty.Mask.Fill(0);
    EXPECT_EQ(message(empty), "The pupil mask is empty.");
    TWavefrontResult unavailable = Wavefront(16, 0, 1, 0, 0);
    // The mask is still full, but without a map of the same size it counts as empty.
    unavailable.Wavefront.Clear();
    EXPECT_EQ(message(unavailable), "The pupil mask is empty.");
    EXPECT_THROW(ReportMapImage(unavailable.Wavefront, unavailable.Mask, {}), EReportError);
    TWavefrontResult single = Wavefront(16, 0, 1, 0, 0);
    single.Mask.Fill(0);
    // One pixel would fail the profile as well, so the message also shows that the MTF is computed
    // before it.
    single.Mask[3][4] = 1;
    EXPECT_EQ(message(single), "The pupil mask is too small for MTF calculation.");
    // At most one pupil pixel in each of the seven middle rows.
    TWavefrontResult sparse = Wavefront(16, 0, 1, 0, 0);
    // The diagonal has 16 pixels, enough for the MTF, but one in each row, and a profile needs a
    // row with at least two.
    sparse.Mask.Fill(0);
    for (int y = 0; y < 16; ++y)
        sparse.Mask[y][y] = 1;
    EXPECT_EQ(message(sparse), "The pupil mask is empty for the horizontal profile.");
    // A 1 x N map: an MTF along the row, no profile row with a diameter.
    TWavefrontResult row;
    row.Wavefront.Assign(1, 9, 2.0);
    row.Mask.Assign(1, 9, 1);
    row.Coefficients = Wavefront(4, 0, 0, 0, 0).Coefficients;
    EXPECT_EQ(message(row), "written");
    // Two neighbouring pixels are the smallest pupil tried here that passes both the MTF and the
    // profile.
    row.Mask.Assign(1, 9, 0);
    row.Mask[0][4] = 1;
    row.Mask[0][5] = 1;
    EXPECT_EQ(message(row), "written");
    // Turned by a right angle, the same nine pixels pass the MTF and then fail, because each row
    // has a single pixel.
    TWavefrontResult column;
    column.Wavefront.Assign(9, 1, 2.0);
    column.Mask.Assign(9, 1, 1);
    column.Coefficients = row.Coefficients;
    EXPECT_EQ(message(column), "The pupil mask is empty for the horizontal profile.");
    EXPECT_THROW(ReportInterferogramImage(TDoubleImage(), TByteMask(), 550), EReportError);
    EXPECT_THROW(ReportMtfCurves(TDoubleImage(), TByteMask(), 550), EReportError);
    EXPECT_THROW(ReportProfile(TDoubleImage(), TByteMask()), EReportError);
}

TEST(RoddierReport, BadTextsAndHugeInputsGiveValidFiles)
{
    TWavefrontResult wf = Wavefront(24, 0, 1e12, -1e12, 0);
    // A coefficient name, the title and a file name each carry broken UTF-8, so the escaping is
    // tested at every place where such a text enters a page.
    wf.Coefficients[0].Name = "\xF0\x9F";
    TReportInput in = Input(wf);
    in.Title = "bad \xFF\xFE utf-8 \xE2";
    in.IntraFile = "/x/\xC3";
    // The provenance of the fixture has no line break at its end, so the first added line joins
    // its third one. That makes 10002 lines, and at 76 a page they need 132 pages.
    for (int i = 0; i < 10000; ++i)
        in.Provenance += "provenance line " + std::to_string(i) + "\n";
    TTempDir dir;
    const std::string path = dir / "huge.pdf";
    PdfWriteFile(path, BuildReportObjects(in), 1);
    const auto check = RunTool({"qpdf", "--check", path});
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    const auto info = RunTool({"pdfinfo", path});
    EXPECT_EQ(InfoField(info.Output, "Pages"), "135"); // 2 + 1 + 132
}

// The file goes through the durable writer: a write that fails half-way (here the file-size
// limit of the process) leaves the older report whole.
TEST(RoddierReport, AFailedWriteKeepsTheOlderReport)
{
    TTempDir dir;
    const std::string path = dir / "r.pdf";
    orvo::testing::WriteTextFile(path, "older report");
    // A colour picture of 64 x 64 pixels is 12288 bytes before any compression, above the limit of
    // 8192 set below.
    const TWavefrontResult wf = Wavefront(64, 0, 10, 0, 0);
    const TReportInput in = Input(wf);
    // The limit is set in a child process because it holds for the whole process, and a lowered
    // hard limit cannot be raised again without privileges. The test process must stay able to
    // write files.
    const pid_t child = fork();
    if (child == 0)
    {
        // At the limit the system sends a signal that ends the process by default. It has to be
        // ignored before the limit is set, so that the write returns an error and the exception
        // can be raised.
        platform::IgnoreFileSizeSignal();
        const rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code carries the result to the parent: 1 means that the file was written in
        // spite of the limit, 0 that the error names the file, 2 that it does not.
        int code = 1;
        try
        {
            BuildReportPdf(path, in.Title, in.IntraFile, in.ExtraFile, in.Instrument, in.Calibration, wf, false, "",
                           "");
        }
        catch (const platform::EInOutError& e)
        {
            code = std::string(e.what()).find("r.pdf") != std::string::npos ? 0 : 2;
        }
        // The child leaves at once, without destructors or exit handlers; going on would run the
        // rest of the tests a second time and clean up the folder the parent still uses.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so WIFEXITED is checked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadTextFile(path), "older report");
    // A folder that does not exist raises the file error too.
    EXPECT_THROW(BuildReportPdf(dir / "no/such/r.pdf", in.Title, in.IntraFile, in.ExtraFile, in.Instrument,
                                in.Calibration, wf, false, "", ""),
                 platform::EInOutError);
}

} // namespace
} // namespace roddier
