// The curvature signal (legacy and folded), the fold geometry, the robust edge sectors and the
// edge-band repair, on small synthetic discs whose edge is known.

#include "roddier/shared/RoddierCurvature.h"

#include "platform/classlib/Exception.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/tests/SolverSettingsForTest.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>

namespace roddier
{
namespace
{

// Runs the curvature signal functions on discs and rings whose rim radius the test chooses, so
// expected sectors, zones and notes can be worked out by hand. Disc builds the mask, LitDisc the
// pictures, and Fold computes the folded signal under a solver hold and publishes its run record,
// whose note the tests read back through LastSorRunRecord(). The edge settings are shared state,
// so the fixture saves them before a case and restores them afterwards. Other cases call the
// sector finder, the edge-band repair and the harmonic fit directly, and the fit is compared with
// numpy in a Python process.
constexpr double kPi = std::numbers::pi;

// Puts the edge settings back after each case.
class RoddierCurvature : public ::testing::Test
{
protected:
    // Gives each case the same start: robust sectors and inner edge on, and margin 0, which leaves
    // the margin to be derived from the disc radius (see the table in FoldGeometry). SorEdgeFold
    // is saved and restored like the others but keeps its current value here.
    void SetUp() override
    {
        fold_ = CurrentSolverSettings().SorEdgeFold;
        robust_ = CurrentSolverSettings().SorEdgeRobust;
        inner_ = CurrentSolverSettings().SorEdgeInner;
        margin_ = CurrentSolverSettings().SorEdgeMargin;
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, true);
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeInner, true);
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeMargin, 0);
    }
    // Runs after a failed ASSERT too, so a case that switched a setting off does not change the
    // result of the next one.
    void TearDown() override
    {
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeFold, fold_);
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, robust_);
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeInner, inner_);
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeMargin, margin_);
    }

private:
    bool fold_ = true, robust_ = true, inner_ = true;
    double margin_ = 0;
};

// The centre (size - 1) / 2 falls on a pixel for an odd size: 121 gives (60, 60), so along the
// centre row the offset in x is the exact radius. An inner radius of 0 gives a full disc, a
// positive one a ring.
TByteMask Disc(int32_t size, double r, double inner = 0)
{
    TByteMask m;
    const double c = (size - 1) / 2.0;
    if (inner > 0)
        MakeAnnularMask(m, size, size, c, c, r, inner);
    else
        MakeDiscMask(m, size, size, c, c, r);
    return m;
}

// A uniformly lit disc whose edge radius is edge(theta) (theta = atan2(y - c, x - c)), on a
// background of `background`.
TDoubleImage LitDisc(int32_t size, const std::function<double(double)>& edge, double level = 100, double background = 2)
{
    // The picture starts at the background and the level is added on top, so with the defaults lit
    // pixels are 102 and dark ones 2. A pixel exactly on the edge radius counts as lit.
    TDoubleImage img(size, size, background);
    const double c = (size - 1) / 2.0;
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
            if (std::hypot(x - c, y - c) <= edge(std::atan2(y - c, x - c)))
                img[y][x] += level;
    return img;
}

// Publishing has to follow the computation: the tests read the note from LastSorRunRecord() and
// would otherwise see the one of an earlier run.
TDoubleImage Fold(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask)
{
    const TRoddierSolverHold hold;
    TDoubleImage s;
    FoldedCurvatureSignal(hold, intra, extra, mask, s);
    PublishSorRunRecord(hold);
    return s;
}

TEST_F(RoddierCurvature, FoldGeometry)
{
    struct TCase
    {
        const char* Name;
        int32_t Size;
        double R, Inner, MarginSetting;
        bool InnerSetting;
        double ROuter, Margin, RInner;
        bool Active;
        double InnerMargin;
        int32_t Sectors;
    };
    // The outer radius is the mask radius plus half a pixel, the inner one the hole radius minus
    // half a pixel (-0.5 without a hole). With setting 0 the margin is 0.15 of the outer radius
    // but at least 10: 40.5 gives 6.075, so 10, and 100.5 gives 15.075. The inner margin 5.7 is
    // 0.6 x 9.5 and yields to a smaller outer margin, as in the case with 4. 42 sectors on radius
    // 40.5 are about 6 px of rim each; that arc would give 105 and 21 on the other discs, where 90
    // and 24 are expected.
    const TCase cases[] = {
        {"disc 40", 121, 40, 0, 0, true, 40.5, 10, -0.5, false, 0, 42},
        {"disc 100", 221, 100, 0, 0, true, 100.5, 0.15 * 100.5, -0.5, false, 0, 90},
        {"disc 20", 61, 20, 0, 0, true, 20.5, 10, -0.5, false, 0, 24},
        {"annulus 40/10", 121, 40, 10, 0, true, 40.5, 10, 9.5, true, 5.7, 42},
        {"annulus, inner edge off", 121, 40, 10, 0, false, 40.5, 10, 9.5, false, 0, 42},
        {"annulus, margin 12", 121, 40, 10, 12, true, 40.5, 12, 9.5, true, 5.7, 42},
        {"annulus, margin 4", 121, 40, 10, 4, true, 40.5, 4, 9.5, true, 4, 42},
        {"hole of radius 2: no inner edge", 121, 40, 2, 0, true, 40.5, 10, 1.5, false, 0, 42},
    };
    for (const TCase& c : cases)
    {
        // FoldGeometryOf takes just the mask and picks up the margin and the inner switch from the
        // current settings, so both must be set before the call.
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeMargin, c.MarginSetting);
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeInner, c.InnerSetting);
        const TFoldGeometry g = FoldGeometryOf(Disc(c.Size, c.R, c.Inner));
        EXPECT_DOUBLE_EQ(g.CX, (c.Size - 1) / 2.0) << c.Name;
        EXPECT_DOUBLE_EQ(g.ROuter, c.ROuter) << c.Name;
        EXPECT_NEAR(g.Margin, c.Margin, 1e-12) << c.Name;
        EXPECT_DOUBLE_EQ(g.RInner, c.RInner) << c.Name;
        EXPECT_EQ(g.InnerActive, c.Active) << c.Name;
        EXPECT_NEAR(g.InnerMargin, c.InnerMargin, 1e-12) << c.Name;
        EXPECT_EQ(g.Sectors, c.Sectors) << c.Name;
    }

    // Zones: outer fold just outside the rim up to the margin, inner fold inside the hole.
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeMargin, 0);
    // The loop leaves the settings of its last row behind; setting them again keeps the zone
    // checks independent of the order of the table.
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeInner, true);
    const TByteMask ring = Disc(121, 40, 10);
    const TFoldGeometry g = FoldGeometryOf(ring);
    TByteMask zones;
    FoldZones(ring, g, zones);
    // Zones are indexed [y][x], and row 60 runs through the centre, so the radius is |x - 60|. The
    // codes are 0 for no fold, 1 for the outer and 2 for the inner zone; the outer one ends at
    // 40.5 + 10 = 50.5.
    EXPECT_EQ(zones[60][101], 1); // r = 41
    EXPECT_EQ(zones[60][110], 1); // r = 50 <= 50.5
    EXPECT_EQ(zones[60][111], 0); // r = 51
    EXPECT_EQ(zones[60][69], 2);  // r = 9: 3.8 <= r < 10.5
    EXPECT_EQ(zones[60][63], 0);  // r = 3
    EXPECT_EQ(zones[60][80], 0);  // inside the mask
    // A mask without a set pixel has no centre or radius, so it must throw instead of returning a
    // geometry.
    EXPECT_THROW(FoldGeometryOf(TByteMask(5, 5, 0)), platform::Exception);
}

TEST_F(RoddierCurvature, IdenticalImagesGiveZeroAndTheNote)
{
    const TByteMask mask = Disc(121, 40);
    const TDoubleImage img = LitDisc(121, [](double) { return 40.0; });
    TDoubleImage legacy;
    LegacyCurvatureSignal(img, img, mask, legacy);
    const TDoubleImage folded = Fold(img, img, mask);
    // Compared with exact zero, not a tolerance: equal inputs get equal background and flux, so
    // their difference cancels bit for bit and removing the mean leaves it at 0.
    for (size_t i = 0; i < legacy.Size(); ++i)
    {
        ASSERT_EQ(legacy.Data()[i], 0) << i;
        ASSERT_EQ(folded.Data()[i], 0) << i;
    }
    EXPECT_EQ(LastSorRunRecord().EdgeNote,
              "SOR edge fold: outer radius 40.50 px, margin 10.00 px, folded |signal| 0 (edge band "
              "inside the mask 0); robust edge: no irregular sector (42 sectors)");
    // A hole adds the inner edge clause between the outer fold and the robust edge. The full text
    // is compared, so a change of wording, order or decimals shows up here.
    const TByteMask ring = Disc(121, 40, 10);
    Fold(img, img, ring);
    EXPECT_EQ(LastSorRunRecord().EdgeNote,
              "SOR edge fold: outer radius 40.50 px, margin 10.00 px, folded |signal| 0 (edge band "
              "inside the mask 0); inner edge: radius 9.50 px, margin 5.70 px, folded |signal| 0; "
              "robust edge: no irregular sector (42 sectors)");
    // With the robust edge off its clause disappears altogether; it is not reported as zero
    // sectors.
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, false);
    Fold(img, img, mask);
    EXPECT_EQ(LastSorRunRecord().EdgeNote,
              "SOR edge fold: outer radius 40.50 px, margin 10.00 px, folded |signal| 0 (edge band "
              "inside the mask 0)");
}

TEST_F(RoddierCurvature, ZeroOutsideAndZeroMean)
{
    const TByteMask mask = Disc(101, 30, 8);
    // EXTRA a little larger than INTRA, with a gradient: a signal that is not zero.
    TDoubleImage intra = LitDisc(101, [](double) { return 29.0; });
    // The edge radius runs from 30 to 32 px, around the mask radius of 30, so light falls just
    // outside the rim and the fold has something to work on.
    TDoubleImage extra = LitDisc(101, [](double t) { return 31.0 + std::cos(2 * t); });
    for (int32_t y = 0; y < 101; ++y)
        for (int32_t x = 0; x < 101; ++x)
            extra[y][x] *= 1 + 0.002 * x;
    // Computed once, before the robust switch is looped over; the same legacy result is then
    // checked again beside both folded variants.
    TDoubleImage legacy;
    LegacyCurvatureSignal(intra, extra, mask, legacy);
    for (bool robust : {false, true})
    {
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, robust);
        const TDoubleImage folded = Fold(intra, extra, mask);
        // The cast gives both pointers the type const TDoubleImage*; without it the two types
        // differ and the braced list cannot be deduced.
        for (const TDoubleImage* s : {static_cast<const TDoubleImage*>(&legacy), &folded})
        {
            double sum = 0, abs = 0;
            for (size_t i = 0; i < mask.Size(); ++i)
                if (mask.Data()[i])
                {
                    sum += s->Data()[i];
                    abs += std::abs(s->Data()[i]);
                }
                else
                    ASSERT_EQ(s->Data()[i], 0);
            // Rules out a signal that has zero mean because it is zero everywhere, and keeps the
            // divisor below away from 0. Dividing by the summed magnitudes makes the tolerance
            // relative to the signal level.
            EXPECT_GT(abs, 1);
            EXPECT_NEAR(sum / abs, 0, 1e-12);
        }
    }
}

TEST_F(RoddierCurvature, LightJustOutsideTheEdgeIsFolded)
{
    // With robust sectors on, the edge band could be replaced by fitted harmonics, and the single
    // folded value would no longer be readable at the rim pixel.
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, false);
    const TByteMask mask = Disc(41, 12); // centre (20, 20), rim pixel (32, 20)
    TDoubleImage intra(41, 41, 0.0), extra(41, 41, 0.0);
    for (size_t i = 0; i < mask.Size(); ++i)
        intra.Data()[i] = extra.Data()[i] = mask.Data()[i] ? 1.0 : 0.0;
    // The fold mirrors the radius at the outer edge of 12.5: 2 x 12.5 - 13 = 12, which is the rim
    // pixel on the same ray.
    extra[20][33] = 50; // r = 13: outer fold zone, folds onto (32, 20)
    extra[20][6] = 0;   // unchanged pixel, for the row reference
    const TDoubleImage s = Fold(intra, extra, mask);
    // Everything in this disc is edge band (r >= 12.5 - 10), so two rim neighbours differ by the
    // folded value alone: v = (e - i) / Iref of the bright pixel.
    const TFoldGeometry g = FoldGeometryOf(mask);
    // The folded light counts in the flux of EXTRA. The background is 0 and the mask pixels are 1,
    // so INTRA's flux is the pixel count. For a mask of 441 pixels the fluxes are 491 and 441, and
    // v comes to about 47.3.
    const double fluxE = CountMask(mask) + 50, fluxI = CountMask(mask);
    const double iref = (1 / fluxE + 1 / fluxI) / 2;
    const double v = (50 / fluxE - 0) / iref;
    // Both rim pixels hold 1 in each image and lose the same mean, so those parts cancel in the
    // difference and leave v. The expected value therefore needs no knowledge of the mean.
    EXPECT_NEAR(s[20][32] - s[0 + 20][8], v, 1e-9) << g.ROuter; // (8, 20) is also a rim pixel, unfolded
    TDoubleImage legacy;
    LegacyCurvatureSignal(intra, extra, mask, legacy);
    EXPECT_EQ(legacy[20][32], legacy[20][8]); // the legacy signal ignores the light outside

    // A light whose ray never meets the mask adds nothing: a mask of two pixels far apart (centre
    // (20, 0)), and a light at (20, 25) whose ray runs down the empty column between them.
    TByteMask pair(41, 41, 0);
    // The two pixels put the centre at (20, 0) and the outer radius at 20.5. The light at distance
    // 25 is inside the margin and would mirror to distance 16, where the mask is empty, as it is
    // on the rest of the ray.
    pair[0][0] = pair[0][40] = 1;
    TDoubleImage a(41, 41, 0.0);
    a[0][0] = a[0][40] = 1;
    TDoubleImage b = a.Clone();
    b[25][20] = 5;
    Fold(a, b, pair);
    // The opening bracket after the 0 is part of the search text, so a value such as 0.3 does not
    // match.
    EXPECT_NE(LastSorRunRecord().EdgeNote.find("folded |signal| 0 ("), std::string::npos)
        << LastSorRunRecord().EdgeNote;
}

TEST_F(RoddierCurvature, Errors)
{
    const TByteMask mask = Disc(41, 12);
    const TDoubleImage lit = LitDisc(41, [](double) { return 12.0; });
    const TDoubleImage flat(41, 41, 3.0);
    // Turns success and failure into one string, so both can be compared with EXPECT_EQ.
    // Exceptions of other types pass through and fail the test.
    auto error = [](const std::function<void()>& f)
    {
        try
        {
            f();
        }
        catch (const platform::Exception& e)
        {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    TDoubleImage s;
    EXPECT_EQ(error([&] { Fold(lit, lit, TByteMask(41, 41, 0)); }), "Empty mask.");
    // A constant picture equals its own background, so nothing remains after subtraction.
    EXPECT_EQ(error([&] { LegacyCurvatureSignal(flat, lit, mask, s); }), "Zero flux after background subtraction.");
    EXPECT_EQ(error([&] { Fold(lit, TDoubleImage(41, 41, 0.0), mask); }), "Zero flux after background subtraction.");
    TDoubleImage nan = lit.Clone();
    for (auto& v : nan.Values())
        v = std::nan("");
    // A NaN flux has to be refused as well. A check written as flux <= 0 would let it pass,
    // because comparisons with NaN are false.
    EXPECT_EQ(error([&] { Fold(nan, lit, mask); }), "Zero flux after background subtraction.");
    // The array takes rows before columns, so this image is one row short; a difference in a
    // single dimension is enough for the error.
    EXPECT_EQ(error([&] { LegacyCurvatureSignal(lit, TDoubleImage(40, 41, 1.0), mask, s); }),
              "The intra and extra images and the mask differ in size.");
    // A one-pixel mask and a disc touching the border are absorbed.
    TByteMask one(41, 41, 0);
    one[20][20] = 1;
    EXPECT_EQ(error([&] { Fold(lit, lit, one); }), "(no error)");
    // Radius 25 around (20, 20) reaches past the border of the 41 px picture, so part of the rim
    // and its fold zone has no pixels.
    EXPECT_EQ(error([&] { Fold(LitDisc(41, [](double) { return 25.0; }), lit, Disc(41, 25)); }), "(no error)");
}

TEST_F(RoddierCurvature, IrregularSectors)
{
    const int32_t size = 121;
    const double c = 60, r = 40;
    const TByteMask mask = Disc(size, r);
    const int32_t n = 42;
    // Calls the sector finder with the background and flux of each image and the geometry of this
    // disc: centre 60, outer radius 40.5, margin 10. The returned count is compared separately
    // from the flags.
    auto run = [&](const TDoubleImage& intra, const TDoubleImage& extra, TBoolArray& flags, std::string& note)
    {
        int32_t count = 0;
        const double bgI = BackgroundLevel(intra, mask), bgE = BackgroundLevel(extra, mask);
        FindIrregularSectors(intra, extra, mask, n, c, c, r + 0.5, 10, bgI, bgE, PositiveFlux(intra, mask, bgI),
                             PositiveFlux(extra, mask, bgE), flags, count, note);
        return count;
    };
    const TDoubleImage round = LitDisc(size, [](double) { return 40.0; });
    TBoolArray flags;
    std::string note;
    EXPECT_EQ(run(round, round, flags, note), 0);
    EXPECT_EQ(note, "robust edge: no irregular sector (42 sectors)");

    // One sector away from the seam at +-pi and the two that touch it, whose neighbours are found
    // only by wrapping around.
    for (int32_t bumped : {10, 0, n - 1})
    {
        // Sector k starts at -pi + k x 2 pi / n. For k = 10 of 42 that is -94.3 to -85.7 degrees,
        // centre -90. The bump stays 0.02 rad inside, so no pixel of the adjoining sectors is
        // raised.
        const double lo = -kPi + bumped * 2 * kPi / n, hi = lo + 2 * kPi / n;
        const TDoubleImage bump =
            LitDisc(size, [&](double t) { return (t >= lo + 0.02 && t < hi - 0.02) ? 45.0 : 40.0; });
        // One bump gives three flags, because both neighbours of an irregular sector are flagged
        // with it.
        EXPECT_EQ(run(round, bump, flags, note), 3) << bumped << ": " << note;
        for (int32_t k = 0; k < n; ++k)
        {
            const bool expected = k == bumped || k == (bumped + 1) % n || k == (bumped - 1 + n) % n;
            EXPECT_EQ(bool(flags[size_t(k)]), expected) << bumped << " sector " << k;
        }
        std::ostringstream angle;
        // The note counts the three flagged sectors but lists the centre of the bumped one alone,
        // rounded to whole degrees: -90 for sector 10, -176 for sector 0, 176 for sector 41.
        angle << " " << std::lround(SectorCenterAngle(bumped, n) * 180 / kPi);
        EXPECT_EQ(note,
                  "robust edge: 3 of 42 sectors irregular (centres at" + angle.str() + " deg, image x axis, y down)");
    }

    // Fewer than 12 measurable sectors: a disc dark but for a wedge flags every sector.
    const TDoubleImage wedge = LitDisc(size, [](double t) { return std::abs(t) < 0.5 ? 40.0 : 0.0; });
    // The wedge is 1 rad wide, about 6.7 sectors of 0.15 rad. It is given as INTRA alone, so one
    // image without a measurable rim is enough although EXTRA is a full disc.
    EXPECT_EQ(run(wedge, round, flags, note), n);
}

TEST_F(RoddierCurvature, TooManyIrregularSectorsAreNotApplied)
{
    const TByteMask mask = Disc(121, 40);
    const TDoubleImage intra = LitDisc(121, [](double) { return 40.0; });
    // Five isolated sectors bumped (0, 8, 16, 24, 32): with their neighbours at least 15 of 42 flagged.
    const TDoubleImage extra = LitDisc(121,
                                       [](double t)
                                       {
                                           // k is the sector number with a fraction, so its whole
                                           // part selects the sector and the rest is the position
                                           // inside it. The modulo picks 0, 8, 16, 24, 32 and 40;
                                           // with neighbours these are 17 distinct sectors, as 41
                                           // borders both 40 and 0, against a limit of 30 % of 42
                                           // = 12.6.
                                           const double k = (t + kPi) / (2 * kPi / 42);
                                           const double in = k - std::floor(k);
                                           return (int(std::floor(k)) % 8 == 0 && in > 0.05 && in < 0.95) ? 45.0 : 40.0;
                                       });
    Fold(intra, extra, mask);
    EXPECT_NE(LastSorRunRecord().EdgeNote.find("robust edge: "), std::string::npos) << LastSorRunRecord().EdgeNote;
    EXPECT_NE(LastSorRunRecord().EdgeNote.find(" of 42 sectors irregular (> 30 %), not applied"), std::string::npos)
        << LastSorRunRecord().EdgeNote;
    // Not applied: the same signal as without the robust sectors.
    const TDoubleImage applied = Fold(intra, extra, mask);
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, false);
    const TDoubleImage plain = Fold(intra, extra, mask);
    // Equality is exact: a refused repair must leave no trace in the signal, only in the note.
    EXPECT_TRUE(applied == plain);
}

TEST_F(RoddierCurvature, EdgeBandRepairOrderRule)
{
    const TByteMask mask = Disc(121, 40);
    const int32_t n = 24;
    TDoubleImage signal(121, 121, 0.0);
    for (int32_t y = 0; y < 121; ++y)
        for (int32_t x = 0; x < 121; ++x)
            if (mask[y][x])
                signal[y][x] = 0.3 * std::cos(std::atan2(y - 60.0, x - 60.0));
    struct TCase
    {
        int32_t Flagged;
        std::string Tail;
    };
    // Of 24 sectors 17, 6 and 24 stay regular. An order of J needs 2 J + 1 coefficients, so order
    // 5 has 11 to fit from 17 sectors and order 6 has 13 from 24, while 6 sectors are refused.
    const TCase cases[] = {{7, ", edge band replaced by harmonics up to order 5"},
                           {18, ", replacement failed (too few regular sectors)"},
                           {0, ", edge band replaced by harmonics up to order 6"}};
    for (const TCase& c : cases)
    {
        TBoolArray flags(size_t(n), 0);
        for (int32_t k = 0; k < c.Flagged; ++k)
            flags[size_t(k)] = 1;
        // ReplaceEdgeBand works in place, so each case gets its own copy and the original remains
        // for comparison. The note starts as "x" to show that text is appended and not
        // overwritten.
        TDoubleImage s = signal.Clone();
        std::string note = "x";
        ReplaceEdgeBand(s, mask, n, flags, note, 60, 60, 40.5, 10);
        EXPECT_EQ(note, "x" + c.Tail) << c.Flagged;
        if (c.Flagged == 18)
        {
            // A failed fit must leave the signal as it was, without a partly replaced band.
            EXPECT_TRUE(s == signal);
        }
        if (c.Flagged == 7) // a flagged rim pixel gets its sector's harmonic value
        {
            // Row 59 and not 60: on the centre row the angle is exactly pi, which is clamped to
            // sector 23, and that one is not flagged. At (21, 59) it is about -178.5 degrees,
            // sector 0, whose centre is -172.5.
            const int32_t k = SectorIndex(21, 59, n, 60, 60);
            ASSERT_TRUE(flags[size_t(k)]);
            EXPECT_NEAR(s[59][21], 0.3 * std::cos(SectorCenterAngle(k, n)), 0.02);
        }
    }
}

TEST_F(RoddierCurvature, SectorsAndHarmonicsAgainstNumpy)
{
    EXPECT_EQ(SectorIndex(10, 0, 4, 0, 0), 2);  // angle 0
    EXPECT_EQ(SectorIndex(-10, 0, 4, 0, 0), 3); // angle pi: clamped to n - 1
    EXPECT_EQ(SectorIndex(0, -10, 4, 0, 0), 1); // angle -pi/2 (y down: above the centre)
    // With four sectors of 90 degrees the first runs from -180 to -90, so its centre is -135.
    EXPECT_DOUBLE_EQ(SectorCenterAngle(0, 4), -0.75 * kPi);
    // The fast form gives the same sector everywhere, boundaries included.
    for (int32_t n : {4, 24, 42, 67, 90})
        for (double c : {150.0, 150.5, 149.73})
            for (int32_t y = 0; y < 301; ++y)
                for (int32_t x = 0; x < 301; ++x)
                    ASSERT_EQ(FastSectorIndex(x, y, n, c, 300 - c), SectorIndex(x, y, n, c, 300 - c))
                        << n << " " << c << " " << x << " " << y;

    // 30 noisy samples, every fourth unused; harmonics up to order 3.
    TDoubleVector angles, values;
    TBoolArray use;
    for (int i = 0; i < 30; ++i)
    {
        angles.push_back(-3.0 + 0.2 * i);
        values.push_back(40 + 0.7 * std::cos(angles.back()) - 0.2 * std::sin(3 * angles.back()) +
                         0.05 * std::sin(17.0 * i));
        // Leaves out 7 of the 30 samples (3, 7, ... 27). The remaining 23 still exceed the 7
        // coefficients, so the fit is overdetermined and the added sine of 17 i makes its residual
        // nonzero.
        use.push_back(i % 4 != 3);
    }
    TDoubleVector coefs;
    ASSERT_TRUE(FitHarmonics(angles, values, use, 3, coefs));
    ASSERT_EQ(coefs.size(), 7u);
    std::ostringstream script;
    // 17 significant digits carry a double through text unchanged, so numpy fits the same numbers.
    script.precision(17);
    script << "import numpy as np\na=np.array([";
    for (size_t i = 0; i < angles.size(); ++i)
        if (use[i])
            script << angles[i] << ",";
    script << "])\nv=np.array([";
    for (size_t i = 0; i < values.size(); ++i)
        if (use[i])
            script << values[i] << ",";
    script << "])\ncols=[np.ones_like(a)]\nfor j in range(1,4):\n cols+= [np.cos(j*a),np.sin(j*a)]\n"
              "c=np.linalg.lstsq(np.stack(cols,1),v,rcond=None)[0]\nprint(' '.join(repr(float(x)) for x in c))\n";
    const auto out = orvo::testing::RunTool({orvo::testing::Python(), "-c", script.str()});
    ASSERT_EQ(out.ExitCode, 0) << out.Output;
    std::istringstream in(out.Output);
    for (size_t i = 0; i < 7; ++i)
    {
        double expected = 0;
        in >> expected;
        // Relative for the constant term near 40, absolute for coefficients below 1, where a
        // relative bound would become too strict.
        EXPECT_NEAR(coefs[i], expected, 1e-10 * std::max(1.0, std::abs(expected))) << i;
    }
    // Spells out the coefficient order: the constant, then a cosine and sine pair for each
    // harmonic. The numpy columns above are stacked in that order too.
    EXPECT_NEAR(EvalHarmonics(coefs, 0.5),
                coefs[0] + coefs[1] * std::cos(0.5) + coefs[2] * std::sin(0.5) + coefs[3] * std::cos(1.0) +
                    coefs[4] * std::sin(1.0) + coefs[5] * std::cos(1.5) + coefs[6] * std::sin(1.5),
                1e-12);
    // Singular: fewer used samples than coefficients.
    TBoolArray two(30, 0);
    two[0] = two[1] = 1;
    EXPECT_FALSE(FitHarmonics(angles, values, two, 3, coefs));
}

} // namespace
} // namespace roddier
