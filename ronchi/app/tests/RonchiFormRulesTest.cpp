// The window rules of OrvoRonchi that need no window: number edits, grid texts, the grey-level
// renderer probed pixel by pixel, the progress texts under an injected clock, the mode table, the
// summary lines, the layout arithmetic and the command states.
#include "ronchi/app/RonchiFormRules.h"

#include "framework/runtime/OrvoContract.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/UserDecimal.h"
#include "ronchi/app/RonchiApplication.h"

#include <cmath>
#include <gtest/gtest.h>

namespace ronchi
{
namespace
{

TEST(RonchiFormRules, EditNumbersAcceptPointOrCommaAndNothingElse)
{
    struct TCase
    {
        const char* Text;
        bool Ok;
        double Value;
    };
    // "1e999" is beyond the range of a double and counts as no number, as do "nan" and "inf",
    // which the C library parsers would take. "1,2,3" shows that a comma is only a decimal sign,
    // not a separator of groups.
    const TCase cases[] = {{"12,5", true, 12.5}, {" 0.5 ", true, 0.5}, {"1e3", true, 1000}, {"-3", true, -3},
                           {"abc", false, 0},    {"nan", false, 0},    {"1e999", false, 0}, {"", false, 0},
                           {"1,2,3", false, 0},  {"inf", false, 0}};
    for (const TCase& c : cases)
    {
        double v = 0;
        EXPECT_EQ(TryEditFloat(c.Text, v), c.Ok) << c.Text;
        // The value is compared for accepted texts only; what a refused text leaves in v is not
        // laid down here.
        if (c.Ok)
        {
            EXPECT_DOUBLE_EQ(v, c.Value) << c.Text;
        }
    }
    // 0.1 has no exact binary form, so this asks for the short text that reads back to the same
    // number, without trailing zeros, grouping or an exponent.
    EXPECT_EQ(FloatToStrDot(0.1), "0.1");
    EXPECT_EQ(FloatToStrDot(2.5), "2.5");
    EXPECT_EQ(FloatToStrDot(1000), "1000");
}

TEST(RonchiFormRules, ReadNumberTextNamesTheFieldAndItsBounds)
{
    EXPECT_DOUBLE_EQ(ReadNumberText("12,5", "Obstruction", 0, 90), 12.5);
    // Returns the text of the raise, or "no raise", so that a missing raise shows up as a plain
    // text difference. Only platform::Exception is caught; a raise of another type ends the test
    // as a failure.
    const auto message = [](const std::string& text, const std::string& name, double lo, double hi)
    {
        try
        {
            ReadNumberText(text, name, lo, hi);
        }
        catch (const platform::Exception& e)
        {
            return std::string(e.what());
        }
        return std::string("no raise");
    };
    EXPECT_EQ(message("95", "Obstruction", 0, 90), "Obstruction must be between 0 and 90.");
    EXPECT_EQ(message("abc", "Aperture", 1, 10000), "Aperture: \"abc\" is not a number.");
    EXPECT_EQ(message("nan", "Wavelength", 200, 2000), "Wavelength: \"nan\" is not a number.");
    // The number check comes before the bounds check: 1e999 is reported as not a number and not as
    // a value above 200.
    EXPECT_EQ(message("1e999", "Grating lines/mm", 0.5, 200), "Grating lines/mm: \"1e999\" is not a number.");
    EXPECT_EQ(message("0.1", "Grating lines/mm", 0.5, 200), "Grating lines/mm must be between 0.5 and 200.");
    EXPECT_EQ(message("200000", "Focal length", 10, 100000), "Focal length must be between 10 and 100000.");
    // The text is a percentage and the result a fraction: 12,5 gives 0.125. Unlike ReadNumberText,
    // this one does not raise; 95, which is above the limit of 90, and plain letters both give 0,
    // a pupil without obstruction.
    EXPECT_DOUBLE_EQ(ObstructionFromText("12,5"), 0.125);
    EXPECT_EQ(ObstructionFromText("95"), 0);
    EXPECT_EQ(ObstructionFromText("letters"), 0);
}

TEST(RonchiFormRules, CommandLineSwitchesMatchAtTheStartAndTheLastOneWins)
{
    using M = framework::TAnalyserStartMode;
    struct TCase
    {
        std::vector<std::string> Args;
        std::string Test, TestSet;
        std::vector<std::string> Files;
        M Mode;
    };
    // With both self-tests filled in, the set test decides the mode. "x--test=1" does not begin
    // with the switch and therefore counts as a file, while "-v", the empty argument and the
    // upper-case "--TEST=1" are neither a known switch nor a file and drop out. An "--out=" alone
    // is enough for a job.
    const TCase cases[] = {
        {{"--test=a;b", "--test-set=s;o"}, "a;b", "s;o", {}, M::smTestSet},
        {{"--test=1", "--test=2"}, "2", "", {}, M::smTest},
        // The picture-pair test wins over a job and over the files beside it.
        {{"--test=a.png;b.png;out", "--job=j.ronchiset", "--batch", "c.png"},
         "a.png;b.png;out",
         "",
         {"c.png"},
         M::smTest},
        {{"x--test=1", "/data/a.png", "-v", "", "--job=j", "b.ronchiset"},
         "",
         "",
         {"x--test=1", "/data/a.png", "b.ronchiset"},
         M::smJob},
        // Empty self-test texts start nothing of their own: a plain start, or the files.
        {{"--test-set=", "--TEST=1"}, "", "", {}, M::smPlain},
        {{"--test-set=", "--test=", "a.png"}, "", "", {"a.png"}, M::smOpenFiles},
        {{"--test-set=", "--out=/tmp/o"}, "", "", {}, M::smJob},
    };
    for (const TCase& c : cases)
    {
        const framework::TAnalyserCommandLine line = framework::ParseAnalyserCommandLine(c.Args, RonchiStartRules());
        EXPECT_EQ(line.Test, c.Test);
        EXPECT_EQ(line.TestSet, c.TestSet);
        EXPECT_EQ(line.Files, c.Files);
        // The contract check goes in as a callback, so the decision itself settles whether it is
        // asked. The mode is derived from the parsed line and not from the raw arguments, hence
        // both calls must get the same start rules.
        EXPECT_EQ(framework::DecideAnalyserStart(
                      line, [&] { return framework::ParseContractArgs(c.Args).Active; }, RonchiStartRules()),
                  c.Mode)
            << ::testing::PrintToString(c.Args);
    }
}

// An entry in its default state with only a name, so that each test sets just the fields its
// expectations depend on.
TRonchiImageEntry Entry(const std::string& file)
{
    TRonchiImageEntry e = DefaultRonchiImageEntry();
    e.FileName = file;
    return e;
}

TEST(RonchiFormRules, GridRowsAndStatusTexts)
{
    // Each entry stands for one state: a is the analysed reference, b is analysed with a side from
    // the fit and an orientation warning, c is loaded but has no pupil, and e is untouched and
    // switched off.
    TRonchiImageSet set;
    set.Images.push_back(Entry("/d/a.png"));
    set.Images.push_back(Entry("/d/b.png"));
    set.Images.push_back(Entry("/d/c.png"));
    set.Images.push_back(Entry("/d/e.png"));
    set.ReferenceIndex = 0;
    TRonchiImageEntry& a = set.Images[0];
    a.Loaded = a.Analyzed = true;
    a.Frame.LineNormal = 12.345;
    a.DistanceMm = 2.5;
    a.SideEntered = true;
    TRonchiImageEntry& b = set.Images[1];
    b.Loaded = b.Analyzed = true;
    b.GratingTurnDeg = 45.25;
    b.PairOrientation.CameraTurned = true;
    b.Side = TRonchiFocusSide::rsBehind;
    b.SideFromFit = true;
    b.OrientationWarning = "lines";
    b.DistanceMm = 1.23456;
    TRonchiImageEntry& c = set.Images[2];
    c.Loaded = true;
    c.Side = TRonchiFocusSide::rsUnknown;
    c.Info = "Pupil not found: disc too small";
    set.Images[3].Enabled = false;
    // The star marks the reference, whose turn column reads "reference" instead of an angle. An
    // entered side stands without an addition, and 12.345 is cut to one decimal.
    EXPECT_EQ(ImageRowTexts(set, 0),
              (std::vector<std::string>{"1 *", "a.png", "12.3", "reference", "before", "2.5", "ok"}));
    // 45.25 is exact in binary, so "45.3" asks for halves to be rounded away from zero; rounding
    // halves to even would give 45.2. The distance has up to three decimals without trailing
    // zeros: 1.23456 gives 1.235, while 2.5 stays 2.5. The orientation warning takes the place of
    // "ok" although the entry is analysed.
    EXPECT_EQ(ImageRowTexts(set, 1), (std::vector<std::string>{"2", "b.png", "0.0", "45.3 + camera", "behind (fit)",
                                                               "1.235", "CHECK ORIENT."}));
    EXPECT_EQ(ImageRowTexts(set, 2), (std::vector<std::string>{"3", "c.png", "-", "0", "auto", "lines", "NO PUPIL"}));
    EXPECT_EQ(ImageRowTexts(set, 3)[4], "before (default)");
    // Being switched off outranks the other states: the same entry reads "not loaded" as soon as
    // it is enabled.
    EXPECT_EQ(ImageRowTexts(set, 3)[6], "not used");
    set.Images[3].Enabled = true;
    EXPECT_EQ(ImageRowTexts(set, 3)[6], "not loaded");

    // Each entry that is in use but not analysed adds a blank, its name, its Info text and a
    // semicolon. e has no Info, which leaves "e.png: ;".
    EXPECT_EQ(UnanalysedImagesText(set), " c.png: Pupil not found: disc too small; e.png: ;");
    EXPECT_FALSE(AllUsedImagesAnalysed(set));
    set.Images[2].Enabled = set.Images[3].Enabled = false;
    EXPECT_TRUE(AllUsedImagesAnalysed(set));
    set.Images[0].Enabled = false;
    // b is still in use and analysed, but the reference itself must be in use too, since the other
    // images are oriented against it.
    EXPECT_FALSE(AllUsedImagesAnalysed(set));
    EXPECT_EQ(UnanalysedImagesText(set), " the reference image is switched off;");
    set.Images[0].Enabled = true;
    EXPECT_EQ(UnanalysedImagesText(set), " no image in use");
    // The last argument is the selected index, and the brackets mark the selected thumbnail. The
    // closing dash stands for an image that is not analysed, and an index beyond the list gives an
    // empty caption instead of a raise.
    EXPECT_EQ(ThumbCaption(set, 0, 0), "[1* before]");
    EXPECT_EQ(ThumbCaption(set, 2, 0), "3 auto -");
    EXPECT_EQ(ThumbCaption(set, 5, 0), "");
}

TEST(RonchiFormRules, ALargeImageInAThumbnailIsCentredFromMaskedBlockMeans)
{
    // 4000 x 3000: scale 0.023, 92 x 69 pixels, 11 rows of border above, 43 x 43 blocks.
    framework::TDoubleImage image(3000, 4000, 0.0);
    // The mask starts with every pixel in use; the loops below then take pixels out of the first
    // block only.
    framework::TByteMask mask(3000, 4000, uint8_t(1));
    // Vertical stripes one block wide, dark in even blocks and bright in odd ones. As 4000 / 92 is
    // 43.48 and not 43, the probes inside the image stay near the left edge, where stripes and
    // picture pixels still coincide.
    for (int32_t y = 0; y < 3000; ++y)
        for (int32_t x = 0; x < 4000; ++x)
            image[y][x] = (x / 43) % 2 ? 1.0 : 0.0;
    // In the block of picture pixel (0, 11) only the pixels of column 0 are in the mask and bright.
    for (int32_t y = 0; y < 43; ++y)
        for (int32_t x = 1; x < 43; ++x)
            mask[y][x] = 0;
    image[0][0] = 1.0;
    TGrayOverlayInfo info;
    // With levels 0 and 1 a block mean m is drawn as grey 255 * m, so the expected greys can be
    // worked out by hand.
    info.Low = 0;
    info.High = 1;
    const roddier::TRgbImage p = RenderGrayPicture(image, &mask, 92, 92, info);
    ASSERT_EQ(p.Width, 92);
    ASSERT_EQ(p.Height, 92);
    const auto grey = [&](int32_t x, int32_t y) { return int32_t(roddier::RgbImageLine(p, y)[3 * x]); };
    EXPECT_EQ(grey(10, 10), 0);  // border above the image
    EXPECT_EQ(grey(10, 80), 0);  // border below: 11 + 69 = 80
    EXPECT_EQ(grey(1, 40), 255); // block 1 (columns 43 .. 85) bright
    EXPECT_EQ(grey(2, 40), 0);
    // Block 0 of row 0: the image pixel (0, 0) is 1 but the block mean over its mask pixels is
    // 1 / 43 (rows 1 .. 42 of column 0 are dark).
    EXPECT_EQ(grey(0, 11), int32_t(std::nearbyint(255.0 / 43)));
    // A masked-off pixel stays black whatever its value.
    image[43][43] = 1;
    // Pixel (43, 43) is the top left corner of the block behind picture pixel (1, 12), whose other
    // 1848 pixels are bright and in the mask. The expected 0 shows that the corner pixel's mask
    // value decides for the whole picture pixel; the block mean alone would give 255.
    mask[43][43] = 0;
    EXPECT_EQ(roddier::RgbImageLine(RenderGrayPicture(image, &mask, 92, 92, info), 12)[3], 0);
}

TEST(RonchiFormRules, OverlayColoursLieOnTheComputedPoints)
{
    // 100 pixels drawn on 200 give a scale of 2: the centre 50 lands on 100, the pupil radius 40
    // becomes 80, the analysed radius 38 becomes 76 and the obstruction radius 12 becomes 24. The
    // probes below use these numbers.
    framework::TDoubleImage image(100, 100, 0.5);
    TGrayOverlayInfo info;
    info.Overlay = true;
    info.Low = 0;
    info.High = 1;
    info.CenterX = 50;
    info.CenterY = 50;
    info.Radius = 40;
    info.AnalysedRadius = 0.95 * 40;
    info.ObstructionRadius = 0.3 * 40;
    info.LineNormal = 90;
    const roddier::TRgbImage p = RenderGrayPicture(image, nullptr, 200, 200, info);
    const auto colour = [&](int32_t x, int32_t y)
    {
        const uint8_t* px = roddier::RgbImageLine(p, y) + 3 * x;
        // Packs the three bytes with the first one highest, the layout in which the overlay colour
        // constants are compared here.
        return uint32_t(px[2]) | uint32_t(px[1]) << 8 | uint32_t(px[0]) << 16;
    };
    EXPECT_EQ(colour(100 + 80, 100), RonchiPupilColour);    // angle 0 of the pupil circle
    EXPECT_EQ(colour(100 + 76, 100), RonchiAnalysedColour); // 0.95 r
    EXPECT_EQ(colour(100 - 24, 100), RonchiPupilColour);    // obstruction circle, angle 180
    // At 90 degrees the normal points down the picture, as rows count downwards. A distance of 40
    // lies between the circles at 24 and 76, so neither of them can supply the colour.
    EXPECT_EQ(colour(100, 100 + 40), RonchiLineNormalColour);
    // This corner is about 127 pixels from the centre, outside the pupil circle of 80, so it keeps
    // its plain grey: 0.5 * 255 = 127.5, rounded to 128.
    EXPECT_EQ(colour(10, 10), 0x808080u); // grey 128 of 0.5 without overlay
}

TEST(RonchiFormRules, PreviewLevelsFollowTheDarkBandRule)
{
    TRonchiImageEntry e = DefaultRonchiImageEntry();
    const TDoubleImage* image = nullptr;
    TGrayOverlayInfo info;
    // An entry without any picture has nothing to preview, and the answer is false.
    EXPECT_FALSE(EntryPreviewInfo(e, 0, image, info));
    e.Plane = framework::TDoubleImage(10, 10, 1.0);
    e.Analyzed = true;
    e.Frame.Image = framework::TDoubleImage(10, 10, 1.0);
    e.Frame.Background = 100;
    e.Frame.Bright = 200;
    e.Frame.Radius = 4;
    e.Frame.DarkBand = 130; // 30 % of the way: raises the black level
    ASSERT_TRUE(EntryPreviewInfo(e, 0.25, image, info));
    // Addresses are compared, not pixels: the preview points into the entry and copies nothing, so
    // the entry must outlive the pointer and keep its image.
    EXPECT_EQ(image, &e.Frame.Image);
    EXPECT_EQ(info.Low, 130);
    EXPECT_EQ(info.High, 200);
    EXPECT_DOUBLE_EQ(info.AnalysedRadius, 3.8);
    EXPECT_DOUBLE_EQ(info.ObstructionRadius, 1.0);
    // Only the dark band changes between the two calls. At 130 it lies 30 % of the way from 100 to
    // 200 and becomes the black level; at 120 the background of 100 stays, so the threshold is
    // somewhere between these two shares.
    e.Frame.DarkBand = 120; // 20 %: it does not
    EntryPreviewInfo(e, 0, image, info);
    EXPECT_EQ(info.Low, 100);
    EXPECT_EQ(info.ObstructionRadius, 0);
    // Without a frame image the preview falls back to the loaded plane. Bright at 50 is below the
    // black level of 100, and High is then held at Low + 1 = 101, which keeps the grey range from
    // being empty or reversed.
    e.Frame.Image = framework::TDoubleImage();
    e.Frame.Bright = 50;
    EntryPreviewInfo(e, 0, image, info);
    EXPECT_EQ(image, &e.Plane);
    EXPECT_EQ(info.High, 101);
    // Without an analysis there are no circles to draw, although the frame still holds the old
    // radius.
    e.Analyzed = false;
    EntryPreviewInfo(e, 0, image, info);
    EXPECT_FALSE(info.Overlay);
}

TEST(RonchiFormRules, DurationsAndTheProgressLine)
{
    // Durations are in days, so seconds are divided by 86400. Hours appear from 3600 s on, and a
    // negative duration, as from a clock set back, reads 0:00.
    EXPECT_EQ(FormatDuration(3599.0 / 86400), "59:59");
    EXPECT_EQ(FormatDuration(3600.0 / 86400), "1:00:00");
    EXPECT_EQ(FormatDuration(-1), "0:00");
    EXPECT_EQ(FormatDuration(65.0 / 86400), "1:05");

    const double s = 1.0 / 86400;
    // The display keeps its state from tick to tick, so the calls below form one sequence, and
    // each expected text depends on the ticks before it.
    TProgressDisplay d;
    d.RunStart = 100;
    d.StageStart = 100;
    EXPECT_EQ(ProgressTick(d, "", 1, 2, 0, 0, false, 100), "");
    // The first tick that names "Fit" opens the stage, so its time counts from second 1 and not
    // from the StageStart set above. The total counts from RunStart.
    EXPECT_EQ(ProgressTick(d, "Fit", 1, 100, 0, 0, false, 100 + 1 * s), "Fit - 1 % (total 0:01)");
    // 50 % after 1 s of the stage but not yet 2 s: no remaining time.
    EXPECT_EQ(ProgressTick(d, "Fit", 50, 100, 0, 0, false, 100 + 2 * s), "Fit - 50 % (total 0:02)");
    EXPECT_EQ(ProgressTick(d, "Fit", 50, 100, 0, 0, false, 100 + 2.4 * s), "Fit - 50 % (total 0:02)");
    // 4 s of the stage have passed at 60 %, so the rest is 4 * 0.4 / 0.6 = 2.7 s, shown as 0:03.
    EXPECT_EQ(ProgressTick(d, "Fit", 60, 100, 0, 0, false, 100 + 5 * s),
              "Fit - 60 %, about 0:03 remaining (total 0:05)");
    // The bar does not move back within a stage.
    EXPECT_EQ(ProgressTick(d, "Fit", 10, 100, 0, 0, true, 100 + 6 * s),
              "Stopping ... Fit - 60 %, about 0:03 remaining (total 0:06)");
    EXPECT_DOUBLE_EQ(d.ShownFraction, 0.6);
    // Never at 100 %.
    EXPECT_EQ(ProgressTick(d, "Fit", 100, 100, 0, 0, false, 100 + 7 * s), "Fit - 100 % (total 0:07)");
    // A new stage starts again at 0 and counts its own time.
    EXPECT_EQ(ProgressTick(d, "Validation", 1, 100, 2, 7, false, 100 + 8 * s),
              "Validation (2 / 7 done) - 1 % (total 0:08)");
    EXPECT_DOUBLE_EQ(d.ShownFraction, 0.01);
    EXPECT_DOUBLE_EQ(d.StageStart, 100 + 8 * s);
    // 3 s of this stage at 3 % give 3 * 97 / 3 = 97 s, or 1:37. Counted from the start of the run,
    // 11 s would give almost 6 minutes, so the estimate has to use the stage's own start.
    EXPECT_EQ(ProgressTick(d, "Validation", 3, 100, 2, 7, false, 100 + 11 * s),
              "Validation (2 / 7 done) - 3 %, about 1:37 remaining (total 0:11)");
}

TEST(RonchiFormRules, FittingStatusTexts)
{
    // Two undecided sides do not bring up the long text; three do, with 2 to the power of 3 = 8
    // combinations.
    EXPECT_EQ(FittingStatusText(2, "", "", ""), "Fitting ...");
    EXPECT_EQ(FittingStatusText(3, "", "note.", "r differ"),
              "Fitting ... the side of focus of 3 images is decided automatically (8 combinations) - this may take "
              "minutes; entering the sides is faster. note. PUPIL CHECK: r differ");
    // The second argument takes precedence: when it is filled, the note in the third is left out.
    EXPECT_EQ(FittingStatusText(0, "warn.", "note.", ""), "Fitting ... warn.");
}

TRonchiFitResult ConstructedResult()
{
    TRonchiFitResult r;
    // The lists below run parallel to Modes: entry i of each describes mode i, so a mode added
    // here needs an entry in all of them. Mode 0 is measured, mode 2 not measurable, mode 3 poorly
    // determined with an estimate, and modes 1 and 4 are not determined.
    r.Modes = {MakeRonchiMode(2, -2, 12.34), MakeRonchiMode(2, 2, 0), MakeRonchiMode(3, 1, 0), MakeRonchiMode(4, 0, 0),
               MakeRonchiMode(3, -1, 0)};
    r.Sigma = {1.26, 0, 0, 0, 0};
    r.Fitted = {true, false, false, false, false};
    r.PoorlyDetermined = {false, false, false, true, false};
    r.Estimate = {0, 0, 0, 7.6, 0};
    r.EstimateSigma = {0, 0, 0, 3.4, 0};
    r.Unmeasurable = {false, false, true, false, false};
    r.PositionFree = true;
    r.CommonOffset = 0.01234;
    r.CommonRotation = 0.256;
    r.Starts = 7;
    r.Iterations = 42;
    r.RmsResidual = 0.0081;
    r.Wavefront.FilteredRms = 55.5;
    r.Wavefront.FilteredPv = 250;
    TRonchiImageFit f;
    f.Name = "A a.png";
    f.Distance = -2.5;
    f.NormalAngle = 0.26;
    f.LineBlur = 0.1;
    f.Duty = 0.48;
    f.Correlation = 0.9876;
    r.Images.push_back(std::move(f));
    return r;
}

TEST(RonchiFormRules, ModeTableRowsForEveryStatus)
{
    const TRonchiFitResult r = ConstructedResult();
    TRonchiValidationResult v;
    EXPECT_EQ(ModeRowTexts(r, false, v, 0),
              (std::vector<std::string>{"Astigmatism 45 deg", "12.3", "1.3", "measured"}));
    // Modes 1 and 4 carry the same flags and differ only in their mode numbers, yet the
    // astigmatism term has its own ending, while Coma Y below reads plain "not determined".
    EXPECT_EQ(ModeRowTexts(r, false, v, 1)[3], "not determined (z from lines)");
    EXPECT_EQ(ModeRowTexts(r, false, v, 2), (std::vector<std::string>{"Coma X", "-", "-", "not measurable (set)"}));
    // The row shows Estimate and EstimateSigma, rounded to whole numbers (7.6 to 8, 3.4 to 3),
    // because the coefficient of this mode is 0. The brackets set it apart from a measured value.
    EXPECT_EQ(ModeRowTexts(r, false, v, 3),
              (std::vector<std::string>{"Spherical aberration", "(8)", "3", "poor - not used"}));
    EXPECT_EQ(ModeRowTexts(r, false, v, 4)[3], "not determined");
    // Once the result counts as validated, the uncertainty comes from TotalNm (2.44) and no longer
    // from Sigma (1.26). The list has a value for mode 0 alone, so only that row is asked for.
    v.TotalNm = {2.44};
    EXPECT_EQ(ModeRowTexts(r, true, v, 0)[2], "2.4");
}

TEST(RonchiFormRules, SummaryLinesOfAConstructedResult)
{
    const TRonchiFitResult r = ConstructedResult();
    TRonchiValidationResult v;
    // The separator is shared by the whole program. It is put back before the ASSERT below, which
    // leaves the test when it fails and would otherwise pass the comma on to later tests.
    const char previous = platform::UserDecimalSeparator();
    platform::SetUserDecimalSeparator(',');
    const std::vector<std::string> lines = ResultSummaryLines({}, r, false, v, 555);
    platform::SetUserDecimalSeparator(previous);
    ASSERT_GE(lines.size(), 7u);
    // 55.5 nm at a wavelength of 555 nm is 0.1 lambda, and the Strehl ratio is exp(-(2 * pi *
    // 0.1)^2) = 0.674.
    EXPECT_EQ(lines[0], "RMS 55,5 nm (0,100 lambda), PV 250,0 nm, Strehl 0,674  (not validated)");
    EXPECT_EQ(lines[2], "Wavefront: single pass, from the measured modes only (piston, tilt and defocus are not "
                        "measured by Ronchi).");
    EXPECT_EQ(lines[3], "Common grating offset 0,0123 mm, common rotation 0,26 deg; fit 7 starts, 42 iterations, RMS "
                        "residual 0,008.");
    EXPECT_EQ(lines[4], "A a.png: z -2,500 mm, line normal 0,26 deg, blur 0,10, duty 0,48, correlation 0,988");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "Configuration and limitations:");

    v.Summary = "passed";
    v.Ok = true;
    TRonchiCheck c;
    c.Name = "starts";
    c.Evaluated = c.Passed = true;
    c.Value = 1.23456;
    c.Limit = 10;
    c.Text = "same minimum";
    v.Checks.push_back(c);
    const std::vector<std::string> validated = ResultSummaryLines({}, r, true, v, 555);
    // The numbers have a point again, so the separator restored above must be a point. A passed
    // validation leaves the line without any ending.
    EXPECT_EQ(validated[0], "RMS 55.5 nm (0.100 lambda), PV 250.0 nm, Strehl 0.674");
    EXPECT_EQ(validated[6], "Validation: passed");
    // The status word is taken from CheckStatusText, so this line checks the layout and the
    // rounding (1.23456 to 1.23) but not the word itself.
    EXPECT_EQ(validated[7], "  [" + CheckStatusText(c) + "] starts: 1.23 (limit 10) - same minimum");
    EXPECT_EQ(validated[8], "The +- column contains the statistical and systematic uncertainty.");
    // When Ok is false, Warning chooses the ending: set, it reads "underestimated"; cleared, the
    // result is for orientation only.
    v.Ok = false;
    v.Warning = true;
    EXPECT_NE(ResultSummaryLines({}, r, true, v, 555)[0].find("  (underestimated - validation warning)"),
              std::string::npos);
    v.Warning = false;
    EXPECT_NE(ResultSummaryLines({}, r, true, v, 555)[0].find("  (orientation only - not reliable)"),
              std::string::npos);
}

TEST(RonchiFormRules, BannerColoursOverviewSizesAndLayoutArithmetic)
{
    EXPECT_EQ(ReliabilityBannerColour(TRonchiReliability::rlHigh), platform::RGBToColor(184, 235, 184));
    EXPECT_EQ(ReliabilityBannerColour(TRonchiReliability::rlNormal), platform::RGBToColor(216, 242, 216));
    EXPECT_EQ(ReliabilityBannerColour(TRonchiReliability::rlLimited), platform::RGBToColor(255, 220, 168));
    EXPECT_EQ(ReliabilityBannerColour(TRonchiReliability::rlLow), platform::RGBToColor(255, 180, 180));
    int32_t w = 0, h = 0;
    FitOverviewSize(1, w, h);
    EXPECT_EQ(w, 478);
    EXPECT_EQ(h, 190);
    // Three images need one more column and one more row than one image: 478 + 468 = 946 and 190 +
    // 180 = 370.
    FitOverviewSize(3, w, h);
    EXPECT_EQ(w, 946);
    EXPECT_EQ(h, 370);
    EXPECT_EQ(ScaledPxFor(572, 96, 96, 1), 572);
    EXPECT_EQ(ScaledPxFor(572, 144, 96, 1), 858);
    // The bar is the text height plus 10, at most a third of the second argument, and never below
    // 30: 17 gives 27 and so 30, 51 gives 61, and a height of 150 limits it to 50. With 60 the
    // third would be 20, and the minimum of 30 wins.
    EXPECT_EQ(ReliabilityBarHeight(17, 600), 30);
    EXPECT_EQ(ReliabilityBarHeight(51, 600), 61);
    EXPECT_EQ(ReliabilityBarHeight(51, 150), 50);
    EXPECT_EQ(ReliabilityBarHeight(51, 60), 30);
    // Up to the design size of 466 the side shrinks in proportion (233 gives 93). Above it the
    // surplus is added in full: 566 gives 186 + 100 = 286 less half of that surplus, 236.
    EXPECT_EQ(PsfSide(466, 1000, 186, 466, 40), 186);
    EXPECT_EQ(PsfSide(233, 1000, 186, 466, 40), 93);
    EXPECT_EQ(PsfSide(566, 1000, 186, 466, 40), 236);
    EXPECT_EQ(PsfSide(566, 100, 186, 466, 40), 50);
    EXPECT_EQ(PsfSide(10, 1000, 186, 466, 40), 40);
}

TEST(RonchiFormRules, CommandStatesOverTheStatesOfTheWindow)
{
    struct TCase
    {
        const char* Name;
        TCommandInput In;
        TCommandStates Out;
    };
    // The inputs build on each other by copying, so a change to an early one carries over to the
    // later ones.
    TCommandInput empty;
    TCommandInput images;
    images.Count = 3;
    images.Selected = 0;
    images.SelectedLoaded = true;
    TCommandInput analysed = images;
    analysed.SelectedAnalysed = true;
    analysed.AnalysedCount = 3;
    analysed.AllUsedAnalysed = true;
    analysed.Selected = 1;
    analysed.SelectedTurn = 90;
    TCommandInput running = analysed;
    running.Busy = true;
    running.ProgressExists = true;
    TCommandInput stopping = running;
    stopping.StopRequested = true;
    TCommandInput result = analysed;
    result.HasResult = true;
    // Eight images with the last one selected: adding and moving down are both off. This input
    // starts from "analysed" and not from "running", so it is not busy.
    result.Count = 8;
    result.Selected = 7;
    // Builds the expected states from the commands that are on. The others keep their default, so
    // a command enabled by mistake fails the case as well.
    const auto S = [](std::initializer_list<bool TCommandStates::*> on)
    {
        TCommandStates s;
        for (auto m : on)
            s.*m = true;
        return s;
    };
    using T = TCommandStates;
    // Moving up needs an image above the selected one, which is why "images", with index 0, has
    // only ImageDown. A run leaves Stop, Pupil and Turn and turns even Exit off; after a stop
    // request Stop goes off too, so it cannot be asked for twice.
    const TCase cases[] = {
        {"empty", empty, S({&T::AddImages, &T::OpenSet, &T::Settings, &T::Exit})},
        {"images", images,
         S({&T::AddImages, &T::RemoveImage, &T::OpenSet, &T::SaveSet, &T::ImageDown, &T::Details, &T::Settings,
            &T::Pupil, &T::Exit})},
        {"analysed", analysed,
         S({&T::AddImages, &T::RemoveImage, &T::OpenSet, &T::SaveSet, &T::Analyze, &T::ImageUp, &T::ImageDown,
            &T::Reference, &T::AutoOrient, &T::Details, &T::Settings, &T::Pupil, &T::Turn, &T::Exit})},
        {"running", running, S({&T::Stop, &T::Pupil, &T::Turn})},
        {"stopping", stopping, S({&T::Pupil, &T::Turn})},
        {"result", result,
         S({&T::RemoveImage, &T::OpenSet, &T::SaveSet, &T::Analyze, &T::Results, &T::ImageUp, &T::Reference,
            &T::AutoOrient, &T::Details, &T::Settings, &T::Pupil, &T::Turn, &T::Exit})},
    };
    for (const TCase& c : cases)
    {
        const TCommandStates s = ComputeCommandStates(c.In);
        // Flattens the states into one list for the comparison. A command added to TCommandStates
        // has to be added here too, or no case will check it.
        const auto row = [](const TCommandStates& x)
        {
            return std::vector<bool>{x.AddImages, x.RemoveImage, x.OpenSet,   x.SaveSet,   x.Analyze,    x.Results,
                                     x.Stop,      x.ImageUp,     x.ImageDown, x.Reference, x.AutoOrient, x.Details,
                                     x.Settings,  x.Pupil,       x.Turn,      x.Exit};
        };
        EXPECT_EQ(row(s), row(c.Out)) << c.Name;
    }
}

} // namespace
} // namespace ronchi
