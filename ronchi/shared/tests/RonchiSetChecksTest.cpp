// The checks of an image set (orientation, pupils, sides of focus), the fit input and the summary,
// on entries whose frames are set by hand.

#include "ronchi/shared/RonchiForward.h"
#include "ronchi/shared/RonchiImageSet.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace ronchi
{
namespace
{

// An analysed entry with a line normal and a pupil.
TRonchiImageEntry Analysed(const std::string& name, double normal, double r = 50, double cx = 60, double cy = 60)
{
    TRonchiImageEntry e = DefaultRonchiImageEntry();
    // The directory prefix tells the two kinds of text apart: the errors of BuildFitInput name the
    // bare "b.fits", while SummaryText prints the full "/data/b.fits".
    e.FileName = "/data/" + name;
    e.Loaded = true;
    e.Analyzed = true;
    e.Frame.LineNormal = normal;
    e.Frame.Radius = r;
    e.Frame.CenterX = cx;
    e.Frame.CenterY = cy;
    // Four lines across the pupil feed two later expectations: the "4.00 lines across the pupil"
    // of the summary, and the grating distance that FitInputOutputs derives from the line count.
    e.Frame.LinesAcross = 4;
    // The frames share one size here, so CheckPupilConsistency may compare their pupil centres:
    // its sentence speaks of "the other images of the same size".
    e.Plane = TDoubleImage(120, 120);
    return e;
}

TEST(RonchiSetChecks, AngleHelpersAndMedian)
{
    // Lines repeat after 180 deg, so a difference is folded into the half-open range from -90 up
    // to but not including 90. 170 against 10 is 160 and becomes -20; a difference of exactly 90
    // becomes -90, which is why perpendicular lines are reported as -90 in the texts below.
    EXPECT_EQ(AngleDiff180(10, 0), 10);
    EXPECT_EQ(AngleDiff180(0, 90), -90);
    EXPECT_EQ(AngleDiff180(90, 0), -90);
    EXPECT_EQ(AngleDiff180(170, 10), -20);
    EXPECT_EQ(AbsAngleDiff180(5, 175), 10);
    std::vector<double> v = {3, 1, 2, 9};
    // The second argument is the index of the last value taken, not a count: 2 takes 3, 1 and 2
    // and leaves out the 9, which gives 2. All four values would give 2.5.
    EXPECT_EQ(SortedMedian(v, 2), 2);
    // The sorting happens in the caller's vector, so a caller that still needs the old order has
    // to keep a copy.
    EXPECT_EQ(v[0], 1);
    v = {4, 1, 3, 2};
    // With last index 3 the number of values is even, and the median is the mean of the middle
    // pair, (2 + 3) / 2.
    EXPECT_EQ(SortedMedian(v, 3), 2.5);
}

TEST(RonchiSetChecks, OrientationCases)
{
    struct TCase
    {
        // Normal is the measured line normal of the second image, to be set against the 30 deg of
        // the reference; Turn and CameraTurn are the angles entered by the user.
        double Normal, Turn, CameraTurn;
        TRonchiOrientationMode Mode;
        bool CameraTurned, Ambiguous;
        // Rotation is the angle by which the image is to be turned into the frame of the
        // reference. Mismatch is what remains between the entered grating turn and the line
        // directions after that rotation.
        double Rotation, Mismatch;
        std::string Text, Warning;
    };
    const std::string camera =
        "Camera turned with the grating (lines 0 deg apart in the images): image rotated by 90 deg into the frame of "
        "the reference (the direction of the turn cannot be seen from the lines; a wrong direction makes the image "
        "inconsistent with the others - validation \"single images\" / \"residual\" fails - then try the other "
        "direction).";
    const std::string ambiguous = "Line directions 90 deg apart: it cannot be told whether the camera turned with the "
                                  "grating (turned by 45 deg); choose the orientation manually.";
    const std::vector<TCase> cases = {
        {30, 90, 90, TRonchiOrientationMode::romAuto, true, false, 90, 0, camera, ""},
        {120, 90, 90, TRonchiOrientationMode::romAuto, false, false, 0, 0,
         "Only the grating was turned (lines 90 deg apart), no image rotation.", ""},
        {120, 45, 90, TRonchiOrientationMode::romAuto, false, true, 0, 45, ambiguous, ambiguous},
        {30, 90, 90, TRonchiOrientationMode::romGratingRotated, false, false, 0, 90,
         "Only the grating was turned (lines 0 deg apart), no image rotation.",
         "The lines are turned by 0 deg relative to the reference (0 deg after the image rotation), but the grating "
         "turn is entered as 90 deg - check the grating turn and the camera setting."},
        {32.5, 0, 90, TRonchiOrientationMode::romCameraRotated, false, false, 0, 2.5,
         "Same grating orientation as the reference (line directions 2.5 deg apart).", ""},
    };
    for (const TCase& c : cases)
    {
        // A new set for each row keeps the results of one orientation from reaching the next.
        TRonchiImageSet set;
        set.Images.push_back(Analysed("r.fits", 30));
        TRonchiImageEntry e = Analysed("i.fits", c.Normal);
        e.GratingTurnDeg = c.Turn;
        e.CameraTurnDeg = c.CameraTurn;
        e.Orientation = c.Mode;
        set.Images.push_back(e);
        // The first image acts as the reference, so the angles of the second are measured from its
        // 30 deg.
        set.AnalyzeOrientation();
        const TRonchiImageEntry& i = set.Images[1];
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(set.Images[0].PairOrientation.Text, "Reference image.");
        EXPECT_EQ(i.PairOrientation.CameraTurned, c.CameraTurned);
        EXPECT_EQ(i.PairOrientation.Ambiguous, c.Ambiguous);
        EXPECT_EQ(i.PairOrientation.ImageRotation, c.Rotation);
        // The mismatch comes out of angle arithmetic and gets a tolerance, while the rotation is a
        // chosen value and is compared exactly.
        EXPECT_NEAR(i.TurnMismatch, c.Mismatch, 1e-9);
        EXPECT_EQ(i.PairOrientation.Text, c.Text);
        EXPECT_EQ(i.OrientationWarning, c.Warning);
    }
}

TEST(RonchiSetChecks, LineGroupsAndSuggestedTurns)
{
    TRonchiImageSet set;
    set.Images.push_back(Analysed("a", 10));
    set.Images.push_back(Analysed("b", 12));
    set.Images.push_back(Analysed("c", 100));  // -90 from the reference
    set.Images.push_back(Analysed("d", 52.5)); // 42.5 deg: suggests 42 (half to even)
    set.Images.push_back(Analysed("e", 110));
    // A switched-off image takes no part in the grouping: image 5 is missing from the expected
    // text although its lines were measured.
    set.Images[4].Enabled = false;
    // Turns start from 0 here, so the values entered below are the ones that the suggestion has to
    // replace.
    for (auto& e : set.Images)
        e.GratingTurnDeg = 0;
    set.Images[1].GratingTurnDeg = 60; // lines parallel, turn entered: warned
    set.Images[1].Orientation = TRonchiOrientationMode::romGratingRotated;
    // A turn that is almost but not exactly 0, on an image whose lines are perpendicular to the
    // reference; the suggestion has to turn it into 90.
    set.Images[2].GratingTurnDeg = 1e-12;
    set.Images[2].Orientation = TRonchiOrientationMode::romGratingRotated;
    // Directions 0 and 2 deg fall into one group. The 42.5 deg of image 4 is printed as 43,
    // although the turn suggested from the same angle below is 42, because the text and the
    // suggestion round a half differently.
    EXPECT_EQ(set.LineDirectionGroupsText(),
              "Measured line directions relative to the reference (raw images, 3 group(s)): lines ~0 deg: image(s) 1, "
              "2; lines ~-90 deg: image(s) 3; lines ~43 deg: image(s) 4");
    std::string text;
    set.Images[3].GratingTurnDeg = 5;
    set.Images[3].Orientation = TRonchiOrientationMode::romGratingRotated;
    // The call does more than write text: the entered turns 60, 1e-12 and 5 are replaced by 0, 90
    // and 42.
    set.SuggestGratingTurns(text, true);
    EXPECT_EQ(text,
              "image 2: lines parallel to the reference (2 deg) - grating not turned (if the camera turned "
              "together with the grating, enter the grating turn 90 deg and \"camera turned\" instead)\n"
              "image 3: lines perpendicular to the reference (-90 deg) - grating turned by 90 deg, camera not turned\n"
              "image 4: lines 43 deg from the reference - grating turned by 42 deg, camera not turned");
    EXPECT_EQ(set.Images[1].GratingTurnDeg, 0);
    EXPECT_EQ(set.Images[2].GratingTurnDeg, 90);
    EXPECT_EQ(set.Images[3].GratingTurnDeg, 42); // 42.5 rounds to even
    // The new turn leaves only 42.5 - 42 = 0.5 deg unexplained, too little for a warning.
    EXPECT_EQ(set.Images[3].OrientationWarning, "");
}

TEST(RonchiSetChecks, PupilSentencesAndCommonRadius)
{
    TRonchiImageSet set;
    set.Images.push_back(Analysed("a", 0, 300, 400, 400));
    // The radii differ by 6.1 px, about 2.01 % of their mean 303.05, which is just enough for a
    // warning although the text shows 2.0 %. In FitInputOutputs, 50 and 51 px differ by 1.98 % and
    // pass.
    set.Images.push_back(Analysed("b", 0, 306.1, 400, 400));
    std::string warning;
    bool mismatch = false;
    set.CheckPupilConsistency(warning, mismatch);
    EXPECT_TRUE(mismatch);
    EXPECT_EQ(warning, "The pupil radii of images 1 (300.0 px) and 2 (306.1 px) differ by 2.0 %: the same instrument "
                       "and camera give the same pupil - check the pupil circle (Geometry tab) or whether the images "
                       "were scaled differently. A wrong pupil scale biases the aberrations.");
    // Zero means that there is no common radius, because the pupils do not match; a caller must
    // test for it before using the value as a radius.
    EXPECT_EQ(set.CommonPupilRadius(), 0);
    set.Images[1].Frame.Radius = 301;
    // The same two variables still hold the first result, so this call also shows that a passing
    // check clears the old warning and flag.
    set.CheckPupilConsistency(warning, mismatch);
    EXPECT_FALSE(mismatch);
    EXPECT_EQ(warning, "");
    // For two matching pupils the median is their mean, (300 + 301) / 2.
    EXPECT_EQ(set.CommonPupilRadius(), 300.5);
    // Three images: one radius off the median, one centre off the others.
    set.Images.push_back(Analysed("c", 0, 330, 430, 400));
    // With three images the wording changes from a pair to deviations from the median: the radii
    // 300, 301 and 330 have median 301, and 29 / 301 is 9.6 %. Each centre is compared with the
    // other images: image 1 sees x = 400 and 430, middle 415, and is 15 px off, while image 3 sees
    // 400 twice and is 30 px off. So one moved pupil makes the good images appear in the list as
    // well.
    set.CheckPupilConsistency(warning, mismatch);
    EXPECT_TRUE(mismatch);
    EXPECT_EQ(warning,
              "The pupil radius of image(s) 3 (330.0 px) differs from the median of the set (301.0 px) by up to 9.6 %: "
              "the same instrument and camera give the same pupil - check the pupil circle (Geometry tab) or whether "
              "the images were scaled differently. A wrong pupil scale biases the aberrations. The pupil centre of "
              "image(s) 1 (15.0 px), 2 (15.0 px), 3 (30.0 px) is away from the other images of the same size: with a "
              "fixed camera the centre is "
              "the same - check the pupil circle (ignore when the camera moved between the images).");
}

TEST(RonchiSetChecks, SidesOfFocus)
{
    TRonchiImageSet set;
    set.Images.push_back(Analysed("a", 0));
    set.Images.push_back(Analysed("b", 0));
    std::string warning, note;
    // Both entries still carry the default side. Nobody confirmed it, and all images on one side
    // is just what a forgotten entry looks like.
    set.SideOfFocusNotes(warning, note);
    EXPECT_EQ(warning, "All 2 images are evaluated before focus, but the side of image(s) 1, 2 was not entered "
                       "(default). If some images are on the other side of focus the result is wrong (the validation "
                       "\"single images\" fails). Enter the sides or set them to \"auto\".");
    EXPECT_EQ(note, "");
    set.Images[0].SideEntered = true;
    set.SideOfFocusNotes(warning, note);
    EXPECT_NE(warning.find("image(s) 2 was"), std::string::npos);
    // Once the sides are confirmed, having both images before focus is accepted without a warning.
    set.Images[1].SideEntered = true;
    set.SideOfFocusNotes(warning, note);
    EXPECT_EQ(warning + note, "");
    // Image 2 keeps SideEntered = true here, yet the note says that no side was entered: an
    // unknown side outweighs the flag.
    set.Images[0].SideEntered = false;
    set.Images[0].Side = TRonchiFocusSide::rsUnknown;
    set.Images[1].Side = TRonchiFocusSide::rsUnknown;
    set.SideOfFocusNotes(warning, note);
    EXPECT_EQ(note, "No side of focus entered: the fit decides the relative sides only - the sign of all aberrations "
                    "assumes that image 1 is before focus. Enter the side of at least one image to fix the sign.");
    // A single image has nothing to be compared with, so an unconfirmed side gets its own warning,
    // which names the default in use.
    set.Images.pop_back();
    set.Images[0].Side = TRonchiFocusSide::rsBehind;
    set.SideOfFocusNotes(warning, note);
    EXPECT_EQ(warning, "The side of focus of the single image was not entered (default \"behind focus\"): the sign of "
                       "all aberrations follows it and cannot be verified. Enter the side of focus of the image.");
    TRonchiImageEntry e = DefaultRonchiImageEntry();
    EXPECT_EQ(FocusSideText(e), "before (default, not entered)");
    // A side chosen by the fit takes precedence over the words "default, not entered", and an
    // unknown side in turn takes precedence over SideFromFit.
    e.SideFromFit = true;
    EXPECT_EQ(FocusSideText(e), "before (chosen by the fit)");
    e.Side = TRonchiFocusSide::rsUnknown;
    EXPECT_EQ(FocusSideText(e), "auto");
}

// A Ronchigram frame drawn by the forward model, with its pupil and lines set as analysed.
TRonchiImageEntry Drawn(const std::string& name, double normal, double distance)
{
    // The distance shapes only the drawn picture. The entry keeps its default side and has no
    // entered distance, so a test that needs them sets them itself.
    TRonchiImageEntry e = Analysed(name, normal, 50, 60, 60);
    TRonchiGrating g = DefaultRonchiGrating();
    g.NormalAngle = normal;
    g.Distance = distance;
    TDoubleImage map(121, 121);
    framework::TByteMask mask(121, 121);
    // The mask is 1 within 50 px of pixel (60, 60), the same circle that is handed to the drawing
    // below and stored in the frame; the three must agree.
    for (int32_t y = 0; y < 121; ++y)
        for (int32_t x = 0; x < 121; ++x)
            mask[y][x] = std::hypot(x - 60, y - 60) <= 50 ? 1 : 0;
    std::string error;
    // A fatal ASSERT needs a function returning void, so a failed drawing is recorded here and the
    // helper still returns its entry.
    EXPECT_TRUE(SynthesizeFromMap(DefaultRonchiOptics(), g, map, mask, 60, 60, 50, 0.05, 0.9, e.Frame.Image, error))
        << error;
    // Replaces the 120 x 120 plane from Analysed, so that the plane has the 121 x 121 size of the
    // drawn frame.
    e.Plane = e.Frame.Image.Clone();
    e.Frame.Background = 0.05;
    // Matches the levels handed to the drawing: 0.05 + 0.9 = 0.95.
    e.Frame.Bright = 0.95;
    e.Frame.DarkBand = 0.1;
    return e;
}

TEST(RonchiSetChecks, FitInputErrorsInTheirOrder)
{
    struct TCase
    {
        // Changes a set that would otherwise be accepted. Some rows break two things at once, and
        // the expected text then shows which check comes first.
        std::function<void(TRonchiImageSet&)> Change;
        std::string Error;
    };
    const std::vector<TCase> cases = {
        {[](TRonchiImageSet& s)
         {
             s.Images[1].Analyzed = false;
             s.Images[1].Info = "Pupil not found.";
             s.Images[0].Enabled = false; // a later check would fail too
         },
         "Image 2 (b.fits) is not analysed: Pupil not found."},
        {[](TRonchiImageSet& s)
         {
             // This also switches off the reference, but the empty set is reported first.
             for (auto& e : s.Images)
                 e.Enabled = false;
         },
         "No image in the set."},
        {[](TRonchiImageSet& s) { s.Images[0].Enabled = false; }, "The reference image is switched off."},
        {[](TRonchiImageSet& s)
         {
             s.Images[1].Enabled = false;
             s.Images[0].Side = TRonchiFocusSide::rsUnknown;
             // The grating density is invalid too; the error about the side shows that this check
             // runs before the one for positive values.
             s.Settings.LinesPerMm = 0;
         },
         "A single Ronchigram cannot decide its side of focus - enter \"before\" or \"behind\" focus for it."},
        {[](TRonchiImageSet& s) { s.Settings.Optics.FocalLength = -1; },
         "Aperture, focal length and grating density must be positive."},
        {[](TRonchiImageSet& s) { s.Images[1].Frame.Radius = 0; }, "Image 2: the pupil cannot be mapped."},
    };
    for (const TCase& c : cases)
    {
        TRonchiImageSet set;
        set.Images.push_back(Drawn("a.fits", 0, -2.5));
        set.Images.push_back(Drawn("b.fits", 0, 2.5));
        c.Change(set);
        TRonchiObservations obs;
        std::vector<bool> unknown;
        std::vector<int32_t> index;
        TRonchiFitOptions options;
        std::string error;
        EXPECT_FALSE(set.BuildFitInput(obs, unknown, index, options, error));
        EXPECT_EQ(error, c.Error);
        // A failure hands over no observations, even in the last row, where image 1 is fine and
        // only image 2 cannot be mapped.
        EXPECT_TRUE(obs.empty());
    }
}

TEST(RonchiSetChecks, FitInputOutputs)
{
    TRonchiImageSet set;
    set.Images.push_back(Drawn("a.fits", 0, -2.5));
    set.Images.push_back(Drawn("b.fits", 0, 2.5));
    set.Images.push_back(Drawn("c.fits", 0, 2.5));
    set.Images[0].DistanceMm = 2.5;
    set.Images[0].SideEntered = true;
    // Leaves a gap in the set, so that positions among the observations and positions in the set
    // differ.
    set.Images[1].Enabled = false;
    set.Images[2].Side = TRonchiFocusSide::rsUnknown;
    set.Images[2].Frame.Radius = 51; // within 2 %: the common radius is used
    set.Images[2].GratingTurnDeg = 0;
    // The dark bands now lie halfway between background and bright level, (0.5 - 0.05) / 0.9 =
    // 0.5, against about 0.06 in the other image; only this observation gets a veil gradient.
    set.Images[2].Frame.DarkBand = 0.5; // a veil
    set.Settings.Trefoil = true;
    set.Settings.LinesPerMm = 5;
    set.Settings.ExcludeComa = true;
    TRonchiObservations obs;
    std::vector<bool> unknown;
    std::vector<int32_t> index;
    TRonchiFitOptions options;
    std::string error;
    ASSERT_TRUE(set.BuildFitInput(obs, unknown, index, options, error)) << error;
    EXPECT_EQ(error, "");
    ASSERT_EQ(obs.size(), 2u);
    EXPECT_EQ(obs[0].Name, "A a.fits");
    // The letters count the evaluated images: the third image of the set becomes B.
    EXPECT_EQ(obs[1].Name, "B c.fits");
    EXPECT_EQ(obs[0].Image.Width(), 121);
    EXPECT_EQ(obs[0].Mask.Height(), 121);
    EXPECT_EQ(obs[0].Pupil.Radius, obs[1].Pupil.Radius); // the common radius 50.5
    EXPECT_FALSE(obs[0].VeilGradient);
    EXPECT_TRUE(obs[1].VeilGradient);
    // The entered 2.5 mm carries no sign; the side before focus makes it negative.
    EXPECT_EQ(obs[0].Grating.Distance, -2.5);
    EXPECT_EQ(obs[0].Grating.LinesPerMm, 5);
    EXPECT_EQ(unknown, (std::vector<bool>{false, true}));
    // Maps each observation back to its image in the set, which is needed to return results to the
    // right entries when images are switched off.
    EXPECT_EQ(index, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(obs[1].Grating.Distance,
              -GratingDistanceFromLines(4, 200, 1000, 5)); // an unknown side starts before focus
    EXPECT_TRUE(options.PositionFree);
    EXPECT_TRUE(options.ExcludeComa);
    // ModeN and ModeM are parallel lists. Switching trefoil on puts its pair, n = 3 with m = 3 and
    // m = -3, at the end.
    ASSERT_EQ(options.ModeN.size(), 7u);
    EXPECT_EQ(options.ModeN[5], 3);
    EXPECT_EQ(options.ModeM[5], 3);
    EXPECT_EQ(options.ModeM[6], -3);
    EXPECT_EQ(options.PupilWarning, "");
    // A pupil warning goes through.
    set.Images[2].Frame.Radius = 60;
    ASSERT_TRUE(set.BuildFitInput(obs, unknown, index, options, error)) << error;
    EXPECT_TRUE(options.PupilRadiusMismatch);
    EXPECT_EQ(options.PupilWarning.rfind("The pupil radii of images 1 (50.0 px) and 3 (60.0 px)", 0), 0u);
}

TEST(RonchiSetChecks, SummaryText)
{
    TRonchiImageSet set;
    set.Images.push_back(Analysed("a.fits", 10));
    set.Images.push_back(Analysed("b.fits", 100));
    set.Images.push_back(Analysed("c.fits", 10));
    // Image 2 gets no such text, so its line in the summary starts with a bare "; channel".
    set.Images[0].Raw.Info = "FITS 120x120, mono";
    set.Images[0].UsedChannel = TRonchiChannel::rcLuminance;
    set.Images[0].DistanceMm = 2.5;
    set.Images[0].SideEntered = true;
    set.Images[1].GratingTurnDeg = 90;
    set.Images[1].Frame.Warnings = "Few lines.";
    set.Images[2].Enabled = false;
    set.Images[2].Analyzed = false;
    // For an image that is not loaded, the summary leaves out the channel, pupil and line entries
    // and keeps what the user entered.
    set.Images[2].Loaded = false;
    // Fills in the orientation sentence that the summary prints for image 2.
    set.AnalyzeOrientation();
    // The whole text is compared, so a change to any wording, number format or line order shows up
    // here. The focus warning counts two images and names image 2 alone: image 1 has its side
    // entered, and image 3 is switched off.
    EXPECT_EQ(set.SummaryText(),
              "Image set: 3 image(s), 2 evaluated; reference image 1\n"
              "Measured line directions relative to the reference (raw images, 2 group(s)): lines ~0 deg: image(s) 1; "
              "lines ~-90 deg: image(s) 2\n"
              "Image 1 (reference): /data/a.fits\n"
              "  FITS 120x120, mono; channel luminance\n"
              "  pupil centre 60.00 / 60.00 px, radius 50.00 px (automatic), analysed radius 95 %\n"
              "  4.00 lines across the pupil, line normal 10.00 deg, line coherence 0.000, saturated 0.00 %\n"
              "  entered: side of focus before, grating distance from focus 2.5 mm, grating turned by 0 deg\n"
              "Image 2: /data/b.fits\n"
              "  ; channel auto\n"
              "  pupil centre 60.00 / 60.00 px, radius 50.00 px (automatic), analysed radius 95 %\n"
              "  4.00 lines across the pupil, line normal 100.00 deg, line coherence 0.000, saturated 0.00 %\n"
              "  entered: side of focus before (default, not entered), grating distance from focus from the line "
              "count, grating turned by 90 deg\n"
              "  orientation: Only the grating was turned (lines 90 deg apart), no image rotation. (rotated by 0.0 "
              "deg)\n"
              "  image warnings: Few lines.\n"
              "Image 3 (switched off): /data/c.fits\n"
              "  entered: side of focus before (default, not entered), grating distance from focus from the line "
              "count, grating turned by 0 deg\n"
              "Pupil radius of the fit: 50.00 px common to the automatic pupils (median of the images - their radii "
              "match; a relative scale error of the images would bias the astigmatism)\n"
              "SIDE OF FOCUS WARNING: All 2 images are evaluated before focus, but the side of image(s) 2 was not "
              "entered (default). If some images are on the other side of focus the result is wrong (the validation "
              "\"single images\" fails). Enter the sides or set them to \"auto\".");
}

} // namespace
} // namespace ronchi
