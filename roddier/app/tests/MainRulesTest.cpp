// The main window's rules without a window: the command line, the lenient number edits (also under
// a comma locale), the texts, the action states and the layout arithmetic.
#include "roddier/app/MainRules.h"

#include "testing/CommaLocale.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace roddier;

namespace
{

// Fixes how the set file is picked out of the arguments: the extension counts in either case but
// only at the very end, a leading dash rules an argument out, and the last match wins. The text
// comes back byte for byte, so a name that is not valid UTF-8 survives, and a bare ".roddierset"
// with no name before it is no set file.
TEST(RoddierCommandLine, SetFileArgument)
{
    using V = std::vector<std::string>;
    struct Case
    {
        V args;
        std::string setFile;
    };
    const Case cases[] = {
        {{}, ""},
        {{"a.roddierset"}, "a.roddierset"},
        {{"a.RODDIERSET"}, "a.RODDIERSET"},
        {{"/data/x y/a.RoddierSet"}, "/data/x y/a.RoddierSet"},
        {{"a.roddierset.bak"}, ""},
        {{"-x.roddierset"}, ""},
        {{"--job=j.roddierset"}, ""},
        {{"dir.roddierset/file"}, ""},
        {{".roddierset"}, ""},
        {{"", "image.fit", "b.roddiersets"}, ""},
        {{"first.roddierset", "-", "second.roddierset"}, "second.roddierset"},
        {{"a.roddierset", "--job=b.roddierset", "--batch"}, "a.roddierset"},
        {{"\xff\xfe.roddierset"}, "\xff\xfe.roddierset"},
        {{std::string(10000, 'x') + ".roddierset"}, std::string(10000, 'x') + ".roddierset"},
    };
    // On failure only the first argument is printed, cut to 40 characters, because one case
    // carries a name of over 10000.
    for (const Case& c : cases)
        EXPECT_EQ(RoddierSetFileArgument(c.args), c.setFile)
            << (c.args.empty() ? "(none)" : c.args.front().substr(0, 40));
}

// Texts and what they read as; the same whatever the process locale.
struct NumberCase
{
    const char* text;
    double floatValue; // NaN: the default
    int32_t intValue;  // -999: the default
};
// Comma and dot both work as the decimal sign, but one leftover character refuses the whole text.
// The integer reader takes no fraction or exponent and falls back at 2147483648, one past the
// int32_t maximum, where the float reader still succeeds. "$10" is the reverse case: hexadecimal
// 16 for the integer reader, refused by the float reader.
const NumberCase kNumbers[] = {
    {"2,9", 2.9, -999},
    {"2.9", 2.9, -999},
    {"  0,5 ", 0.5, -999},
    {"-1", -1, -1},
    {"42", 42, 42},
    {" 7\t", 7, 7},
    {"", NAN, -999},
    {"   ", NAN, -999},
    {"abc", NAN, -999},
    {"1e999", NAN, -999},
    {"1E-6", 1e-6, -999},
    {"nan", NAN, -999},
    {"inf", NAN, -999},
    {"--", NAN, -999},
    {"1,2,3", NAN, -999},
    {"1.2.3", NAN, -999},
    {"2147483648", 2147483648.0, -999},
    {"$10", NAN, 16},
    {"12px", NAN, -999},
};

// Shared by the two locale tests below, so both hold the readers to one table and the results
// cannot drift apart between locales.
void CheckNumbers()
{
    for (const NumberCase& c : kNumbers)
    {
        // The default passed in must differ from the readable values of the table: "-1" is a valid
        // number there, so a default of -1 would hide a failed reading.
        const double f = ParseFloatDefault(c.text, -12345);
        // NaN compares unequal even to itself, so it serves only as a marker and is tested before
        // any comparison. "1e999" and "inf" carry it too: infinity is never handed on as a number.
        if (std::isnan(c.floatValue))
            EXPECT_EQ(f, -12345) << '"' << c.text << '"';
        else
            EXPECT_DOUBLE_EQ(f, c.floatValue) << '"' << c.text << '"';
        EXPECT_EQ(ParseIntDefault(c.text, -999), c.intValue) << '"' << c.text << '"';
    }
    // Ten thousand nines are well-formed digits but lie far beyond both double and int32_t, so
    // each reader has to give its default and not a saturated value.
    const std::string longText(10000, '9');
    EXPECT_EQ(ParseFloatDefault(longText, -1), -1);
    EXPECT_EQ(ParseIntDefault(longText, -1), -1);
}

TEST(RoddierNumberEdits, LenientReadingInTheCLocale)
{
    CheckNumbers();
}

TEST(RoddierNumberEdits, LenientReadingUnderACommaLocale)
{
    // A named object, so that it lives until CheckNumbers has returned. Where no comma locale can
    // be made the test is skipped, since passing would then prove nothing.
    orvo::testing::TCommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no comma locale could be made";
    CheckNumbers();
}

TEST(RoddierTexts, DerivedValuesBatchMessageAndTolerance)
{
    // Worked values: 1000 / 200 gives f/5.000, and 2.9 um times binning 2 gives the effective
    // pixel of 5.800 um.
    TRoddierInstrument in;
    in.ApertureMm = 200;
    in.FocalLengthMm = 1000;
    in.PixelSizeUm = 2.9;
    in.Binning = 2;
    in.WavelengthNm = 555;
    EXPECT_EQ(DerivedValuesText(true, in), "Derived values: f/5.000, effective pixel 5.800 um, wavelength 555.0 nm.");
    // The same valid instrument with the flag off gives the prompt, so the flag decides and not
    // the numbers.
    EXPECT_EQ(DerivedValuesText(false, in), "Derived values: enter valid instrument parameters.");

    // The message has to fit on one line: CR LF together become a single space, and a lone LF or a
    // lone CR becomes one as well.
    EXPECT_EQ(BatchMessageText("Mask", "a\r\nb\nc\rd"), "Mask: a b c d");
    EXPECT_EQ(BatchMessageText("Obstruction", "plain"), "Obstruction: plain");

    // Pairs of input and result. The range is 0 to 0.1 with both ends allowed; 0.5 and infinity
    // come down to 0.1, while -1 and NaN go to 0. Values inside pass unchanged, hence the exact
    // comparison.
    const double cases[][2] = {{0.5, 0.1}, {-1, 0}, {NAN, 0}, {1e-6, 1e-6}, {0.1, 0.1}, {0, 0}, {HUGE_VAL, 0.1}};
    for (const auto& c : cases)
        EXPECT_EQ(ClampSorTolerance(c[0]), c[1]) << c[0];
}

TEST(RoddierTexts, SelfTestInstrumentParts)
{
    // Seven parts are the minimum and an eighth is kept. Six give an empty list, not a short one,
    // so a caller that finds the list non-empty may index up to 6.
    EXPECT_EQ(SelfTestInstrumentTexts("200;1000;3.76;550;200;0;3").size(), 7u);
    EXPECT_EQ(SelfTestInstrumentTexts("200;1000;3.76;550;200;0;3;9").size(), 8u);
    EXPECT_TRUE(SelfTestInstrumentTexts("200;1000;3.76;550;200;0").empty());
    EXPECT_TRUE(SelfTestInstrumentTexts("").empty());
    // Six separators make seven parts, all empty: an empty field still counts, and checking its
    // content is left to the caller.
    EXPECT_EQ(SelfTestInstrumentTexts(";;;;;;")[6], "");
}

TEST(RoddierSorEdge, IndexAndSwitches)
{
    struct Case
    {
        bool folding, robust;
        int32_t index;
    };
    // Four switch pairs share three indices, because robust has no effect while folding is off:
    // (false, true) gives 0, the same as (false, false).
    const Case cases[] = {{false, false, 0}, {false, true, 0}, {true, false, 1}, {true, true, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(SorEdgeIndexOf(c.folding, c.robust), c.index) << c.folding << c.robust;
    // The round trip starts from the index, as the pair (false, true) could not be recovered from
    // 0. Both switches start as true, so index 0 returns only if folding is really cleared, and
    // index 1 only if robust is.
    for (int32_t index : {0, 1, 2})
    {
        bool f = true, r = true;
        SorEdgeSwitchesOf(index, f, r);
        EXPECT_EQ(SorEdgeIndexOf(f, r), index);
    }
}

// Loading EXTRA needs INTRA, and registering needs both images. The tool button also needs
// registration switched on. With both images loaded, a pair problem blocks the calculation whether
// registration is on or off, while unequal sizes alone do not block it when registration is on.
TEST(RoddierActionStates, Table)
{
    struct Case
    {
        TActionInputs in;
        TActionStates out;
    };
    // in: intra, extra, equal sizes, registration on, pair problem; out: load extra, register,
    // calculate, register button.
    const Case cases[] = {
        {{false, false, false, true, true}, {false, false, false, false}},
        {{true, false, false, true, true}, {true, false, false, false}},
        {{true, true, false, true, true}, {true, true, false, true}},
        {{true, true, false, true, false}, {true, true, true, true}},
        {{true, true, true, false, false}, {true, true, true, false}},
        {{true, true, false, false, true}, {true, true, false, false}},
        {{true, false, false, false, true}, {true, false, false, false}},
    };
    // The rows have no names, so this zero-based number in the failure text is what identifies
    // them.
    int row = 0;
    for (const Case& c : cases)
    {
        const TActionStates s = ComputeActionStates(c.in);
        EXPECT_EQ(s.LoadExtra, c.out.LoadExtra) << row;
        EXPECT_EQ(s.Register, c.out.Register) << row;
        EXPECT_EQ(s.CalculateWavefront, c.out.CalculateWavefront) << row;
        EXPECT_EQ(s.ToolButtonRegister, c.out.ToolButtonRegister) << row;
        ++row;
    }
    // An empty path stands for no image; otherwise the label keeps just the last path component,
    // spaces included.
    EXPECT_EQ(FileLabelText(""), "not loaded");
    EXPECT_EQ(FileLabelText("/data/stars/intra 1.fit"), "intra 1.fit");
}

TEST(RoddierLayout, SplittersAndPanelsByWindowSize)
{
    struct Case
    {
        TSplitKind kind;
        int32_t available;
        double ratio;
        int32_t gridNeed;
        int32_t width;
    };
    // The width is the ratio of the available space, then held within limits that depend on the
    // splitter. For the extra image 0.05 of 1000 is 50, raised to 150, and 0.95 stops at 850; at
    // 200 both sides get 100. For the wavefront 0.9 of 1200 is 1080, cut to 900, or to 700 when
    // the grid needs 500. At 400 the panel's minimum of 300 wins over the grid's need.
    const Case cases[] = {
        {TSplitKind::skExtraImage, 1000, 0.5, 0, 500},   {TSplitKind::skExtraImage, 1000, 0.05, 0, 150},
        {TSplitKind::skExtraImage, 1000, 0.95, 0, 850},  {TSplitKind::skExtraImage, 200, 0.1, 0, 100},
        {TSplitKind::skExtraImage, 200, 0.9, 0, 100},    {TSplitKind::skExtraImage, 1001, 0.5, 0, 500},
        {TSplitKind::skWavefront, 1200, 0.62, 300, 744}, {TSplitKind::skWavefront, 1200, 0.9, 300, 900},
        {TSplitKind::skWavefront, 1200, 0.9, 500, 700},  {TSplitKind::skWavefront, 1200, 0.1, 300, 300},
        {TSplitKind::skWavefront, 400, 0.62, 300, 300},  {TSplitKind::skRonchigram, 1000, 0.5, 0, 500},
        {TSplitKind::skRonchigram, 1000, 0.9, 0, 700},   {TSplitKind::skRonchigram, 1000, 0.01, 0, 150},
        {TSplitKind::skRonchigram, 400, 0.9, 0, 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitPanelWidth(c.kind, c.available, c.ratio, c.gridNeed), c.width)
            << int(c.kind) << " " << c.available << " " << c.ratio;

    // Pairs of total and upper height. Large pages follow the proportion 322 to 604, so 1000 gives
    // 533. At 390 that would be 207, but 190 leaves 200 for the lower part, and at 300 the upper
    // part stops shrinking at 180.
    const int32_t heights[][2] = {{604, 322}, {1000, 533}, {300, 180}, {390, 190}, {2000, 1066}};
    for (const auto& h : heights)
        EXPECT_EQ(Page4UpperHeight(h[0]), h[1]) << h[0];
    // The square takes the shorter side so that it fits, but never drops below 32, even where only
    // 10 is available.
    EXPECT_EQ(SquareSide(300, 200), 200);
    EXPECT_EQ(SquareSide(10, 200), 32);
    EXPECT_EQ(InterferogramWidth(710), 305);
    EXPECT_EQ(InterferogramWidth(1000), 430);
}

TEST(RoddierVersion, FileVersionThenProductVersion)
{
    // Both versions are trimmed before the choice, so a file version of blanks counts as missing
    // and the product version takes over. With neither there is a fixed text, and an overlong
    // version is cut to 255 characters.
    EXPECT_EQ(VersionTextOf(" 1.2.3 ", "9"), "1.2.3");
    EXPECT_EQ(VersionTextOf("", " 4.5 "), "4.5");
    EXPECT_EQ(VersionTextOf(" ", ""), "not specified");
    EXPECT_EQ(VersionTextOf(std::string(300, '7'), "").size(), 255u);
}

} // namespace

#include "roddier/app/MainCalcRules.h"
#include "roddier/shared/RoddierSolverTexts.h"

namespace
{

// Texts of the calculation report from fixed values; the exponent texts are those of Free
// Pascal's FloatToStrF(ffExponent, 3, 2) for the same values.
TEST(RoddierReportTexts, GoldenBlocks)
{
    // RegisterOn and RotateExtra are left at their defaults here, and the first expected text
    // shows that both default to true.
    TScaleTextInput s;
    s.IntraWidth = s.IntraHeight = 140;
    s.ExtraWidth = 146;
    s.ExtraHeight = 146;
    s.InputIntraWidth = s.InputIntraHeight = s.InputExtraWidth = s.InputExtraHeight = 131;
    s.IntraScale = 1;
    s.ExtraScale = 1.02;
    s.IntraInfo = "FITS BITPIX -32, 140 x 140 px";
    s.ExtraInfo = ".png via 24-bit RGB (8 bits per channel)";
    EXPECT_EQ(ScaleText(s),
              "Scales (HiResolution stage 1):\r\n"
              "  Loaded images: INTRA 140 x 140 px, EXTRA 146 x 146 px; registered (disc centroid), EXTRA rotated 180 "
              "deg -> solver input INTRA 131 x 131, EXTRA 131 x 131 px; resampling s_I 1.0000, s_E 1.0200\r\n"
              "  Input files: INTRA FITS BITPIX -32, 140 x 140 px; EXTRA .png via 24-bit RGB (8 bits per channel)\r\n"
              "  Registration resampling: bicubic about the disc centre (exact copy for an integer shift), one "
              "transform (shift and scale) per image\r\n");
    // The same input with the switches turned off: the rotation note disappears, the last line
    // describes centring instead of registration, and a warning line is added because
    // HeaderWarnings is no longer empty.
    s.RegisterOn = false;
    s.RotateExtra = false;
    s.ExtraScale = 1;
    s.HeaderWarnings = "INTRA: no EXPTIME";
    EXPECT_EQ(ScaleText(s),
              "Scales (HiResolution stage 1):\r\n"
              "  Loaded images: INTRA 140 x 140 px, EXTRA 146 x 146 px; centred without registration -> solver input "
              "INTRA 131 x 131, EXTRA 131 x 131 px; resampling s_I 1.0000, s_E 1.0000\r\n"
              "  Input files: INTRA FITS BITPIX -32, 140 x 140 px; EXTRA .png via 24-bit RGB (8 bits per channel)\r\n"
              "  Centring without registration: bicubic about the common centre (exact copy for an integer shift)\r\n"
              "  WARNING: INTRA: no EXPTIME\r\n");

    struct Exp
    {
        double value;
        const char* text;
    };
    // Three significant digits, a signed exponent of two digits, zero written in the same form,
    // and NaN as the word "Nan" without an exponent.
    for (const Exp& e :
         {Exp{1.23456e-5, "1.23E-05"}, Exp{0.5, "5.00E-01"}, Exp{0, "0.00E+00"}, Exp{-2.5e-12, "-2.50E-12"},
          Exp{123456.0, "1.23E+05"}, Exp{0.000999, "9.99E-04"}, Exp{NAN, "Nan"}})
        EXPECT_EQ(ExponentText(e.value), e.text) << e.value;

    TSorReportInput r;
    r.Width = r.Height = 131;
    r.EffectivePixelUm = 3.76;
    r.PixelSizeUm = 3.76;
    r.Binning = 1;
    r.PupilDiameterPx = 127.66;
    r.MaskSamples = 12799;
    r.ZernikeOrder = 6;
    r.CoefficientCount = 28;
    r.Iterations = 2500;
    r.Backend = "CPU lexicographic SOR";
    r.Omega = 1.65;
    r.Residual = 1.23456e-5;
    r.SourceMean = 0;
    r.SweepChange = 0.000999;
    // The omega and convergence remarks are taken from their own functions, so this block fixes
    // where they stand in the report but not how they are worded. The residual and the sweep
    // change go through the three-digit exponent form: 0.000999 becomes 9.99E-04.
    EXPECT_EQ(SorReportText(r),
              "  SOR (TIE): map 131 x 131 px = 3.7600 um per map px (camera pixel 3.7600 um x binning 1.000, no "
              "software scale)\r\n"
              "  Pupil on the map: diameter 127.66 map px, 12799 active map px; one reconstruction sample = 1 map px = "
              "1.000 sensor px (x binning)\r\n"
              "  Zernike fit: radial order 6, 28 coefficients reported; no FFT model\r\n"
              "  SOR: 2500 iterations (CPU lexicographic SOR), omega 1.6500 (" +
                  SorOmegaText(r.Settings) + "), relative residual of the Neumann-Poisson system 1.23E-05 " +
                  SorConvergenceText(1.23456e-5) +
                  ", incompatible source mean 0.00E+00, last relative sweep change "
                  "9.99E-04\r\n");

    EXPECT_EQ(AstigmatismNoteText(12.3456, true, 0.1234),
              "  Astigmatism 12.35 nm (measured, double pass) = differential edge ellipticity 0.123 px between INTRA "
              "and EXTRA (edge systematics ~0.1 px)\r\n");
    EXPECT_EQ(AstigmatismNoteText(12.3456, false, NAN), "");
    // A residual of 0.0005 adds no warning while 0.01 in the next check does. Each further
    // non-empty remark gets its own WARNING prefix, and empty ones leave no trace.
    EXPECT_EQ(CalculationStatusText(true, 12.3456, 20.5, 0.0005, "", ""),
              "Calculation completed from registered images. Filtered RMS 12.346 nm; modal RMS of all fitted modes "
              "20.500 nm.");
    EXPECT_EQ(CalculationStatusText(false, 1, 2, 0.01, "small defocus", "caustics"),
              "Calculation completed without registration. Filtered RMS 1.000 nm; modal RMS of all fitted modes "
              "2.000 nm. WARNING: SOR " +
                  SorConvergenceText(0.01) + " WARNING: small defocus WARNING: caustics");
    // The tolerance is written in short form, 1E-6 and not 1.00E-06, and zero as a plain 0. The
    // heading ends with an empty line, so log entries start apart from it.
    EXPECT_EQ(TimingLogHeading("2026-12-28 04:10:00", 4, true, 1e-6),
              "OrvoRoddier timing log, started 2026-12-28 04:10:00\r\nFFTW threads 4 (thread library available), SOR "
              "stop tolerance 1E-6\r\n\r\n");
    EXPECT_EQ(TimingLogHeading("x", 1, false, 0), "OrvoRoddier timing log, started x\r\nFFTW threads 1 (thread "
                                                  "library not available), SOR stop tolerance 0\r\n\r\n");
    // The plane count is mentioned only when there is more than one, together with the note that
    // the first is the one used.
    EXPECT_EQ(FitsLoadInfo(16, 300, 200, 1), "FITS BITPIX 16, 300 x 200 px");
    EXPECT_EQ(FitsLoadInfo(-32, 300, 200, 3), "FITS BITPIX -32, 300 x 200 px, 3 planes (first used)");
    EXPECT_EQ(PictureDescription("/a/b.tif", 640, 480), ".tif: 640 \xE2\x80\x94 480 px");
    // The note is cut from the longer load description, starting at the comma before "calibrated";
    // a description without that part gives an empty text.
    EXPECT_EQ(CalibrationNote(".png via x, calibrated: dark 1"), ", calibrated: dark 1");
    EXPECT_EQ(CalibrationNote("FITS BITPIX 16"), "");
}

} // namespace
