// The artificial-star correction (the spherical term, the corrected and refitted result, the
// checks that leave it unchanged, a generator pair from a source at a finite distance) and the
// disc diameter of one image and of a pair: the robust edge fit, its fallback on the simpler
// measurement, and neither.

#include "roddier/core/ArtificialStarCorrection.h"

#include "platform/classlib/Exception.h"
#include "roddier/shared/RoddierPupilGeometry.h"
#include "roddier/shared/RoddierRegistration.h"
#include "roddier/shared/RoddierZernike.h"
#include "roddier/tests/RoddierGeneratedPair.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace roddier
{
namespace
{

// Lit between radii rIn and rOut (soft 1 px edges) on a background of 3.
TDoubleImage Ring(int32_t size, double cx, double cy, double rIn, double rOut)
{
    TDoubleImage img(size, size, 3.0);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
        {
            const double d = std::hypot(x - cx, y - cy);
            img[y][x] += 100 * std::clamp(rOut + 0.5 - d, 0.0, 1.0) * std::clamp(d - rIn + 0.5, 0.0, 1.0);
        }
    return img;
}

TEST(ArtificialStarCorrection, MeasurePairDiscTakesTheEdgeFit)
{
    const TDoubleImage disc = Ring(100, 48.3, 51.6, 0, 30);
    TDiscMeasurement m;
    ASSERT_TRUE(MeasureDisc(disc, m, 0));
    double sigma = -1;
    bool fromEdgeFit = false;
    EXPECT_EQ(MeasurePairDisc(disc, sigma, fromEdgeFit, 0), m.Diameter);
    EXPECT_EQ(sigma, m.DiameterSigma);
    EXPECT_TRUE(fromEdgeFit);
    EXPECT_NEAR(m.Diameter, 60, 1);
}

// A thin bright ring leaves no plateau for the robust measurement; the simpler one still finds
// the outer edge.
TEST(ArtificialStarCorrection, MeasurePairDiscFallsBackAndGivesUp)
{
    const TDoubleImage ring = Ring(100, 50.2, 49.7, 24, 30);
    TDiscMeasurement m;
    ASSERT_FALSE(MeasureDisc(ring, m, 0));
    TDefocusedDiskMeasurement d;
    ASSERT_TRUE(MeasureDefocusedDisk(ring, d));
    double sigma = -1;
    bool fromEdgeFit = true;
    EXPECT_EQ(MeasurePairDisc(ring, sigma, fromEdgeFit, 0), d.Diameter);
    EXPECT_EQ(sigma, d.DiameterSigma);
    EXPECT_FALSE(fromEdgeFit);
    EXPECT_NEAR(d.Diameter, 60, 2);

    const TDoubleImage flat(100, 100, 7.0);
    fromEdgeFit = true;
    EXPECT_EQ(MeasurePairDisc(flat, sigma, fromEdgeFit, 0), 0);
    EXPECT_EQ(sigma, 0);
    EXPECT_FALSE(fromEdgeFit);
}

TEST(ArtificialStarCorrection, EstimatePairDiscDiameter)
{
    const TDoubleImage a = Ring(100, 50, 50, 0, 30), b = Ring(100, 49, 51, 0, 25), flat(100, 100, 7.0);
    double s = 0;
    bool e = false;
    const double da = MeasurePairDisc(a, s, e, 0), db = MeasurePairDisc(b, s, e, 0);
    struct TCase
    {
        const TDoubleImage *Intra, *Extra;
        double IntraDiameter, ExtraDiameter, Result;
    };
    const TCase cases[] = {
        {&a, &b, da, db, 0.5 * (da + db)},
        {&flat, &b, 0, db, db},
        {&a, &flat, da, 0, da},
        {&flat, &flat, 0, 0, 0},
    };
    for (const TCase& c : cases)
    {
        double di = -1, de = -1;
        EXPECT_EQ(EstimatePairDiscDiameter(*c.Intra, *c.Extra, di, de, 0), c.Result);
        EXPECT_EQ(di, c.IntraDiameter);
        EXPECT_EQ(de, c.ExtraDiameter);
    }
}

TRoddierInstrument Mirror200F5()
{
    return {200, 1000, 3.76, 1, 550, 0};
}

TEST(ArtificialStarCorrection, SphericalTerm)
{
    const TRoddierInstrument m = Mirror200F5();
    EXPECT_NEAR(ArtificialStarSpherical(m, 20), 625, 1e-9);
    TRoddierInstrument flat = m;
    flat.ApertureMm = 0;
    TRoddierInstrument noFocus = m;
    noFocus.FocalLengthMm = std::numeric_limits<double>::quiet_NaN();
    for (const double d : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(ArtificialStarSpherical(m, d), 0) << d;
    EXPECT_EQ(ArtificialStarSpherical(flat, 20), 0);
    EXPECT_EQ(ArtificialStarSpherical(noFocus, 20), 0);
    EXPECT_EQ(ArtificialStarSpherical(m, std::numeric_limits<double>::infinity()), 0);
}

// A 101 x 101 result on a disc of radius 40 about (50, 50): 625 rho^4 + astigmatism + tilt, fitted
// to order 4 with tilt and defocus removed.
TWavefrontResult SphericalResult(double w040)
{
    TWavefrontResult r;
    MakeDiscMask(r.Mask, 101, 101, 50, 50, 40);
    r.Wavefront.Assign(101, 101, 0.0);
    r.Signal.Assign(101, 101, 0.0);
    for (int32_t y = 0; y < 101; ++y)
        for (int32_t x = 0; x < 101; ++x)
        {
            r.Signal[y][x] = 0.01 * x - 0.02 * y;
            if (!r.Mask[y][x])
                continue;
            const double u = (x - 50) / 40.0, v = (y - 50) / 40.0, rho2 = u * u + v * v;
            r.Wavefront[y][x] = w040 * rho2 * rho2 + 30 * (u * u - v * v) + 12 * u;
        }
    TDoubleImage modal;
    FitAnnularZernike(r.Wavefront, r.Mask, 4, true, true, false, false, false, r.Coefficients, modal, r.FilteredMap,
                      r.ModalRms, r.ModalPv, r.FilteredRms, r.FilteredPv);
    return r;
}

void ExpectSame(const TWavefrontResult& a, const TWavefrontResult& b, const char* what)
{
    ASSERT_EQ(a.Wavefront.Size(), b.Wavefront.Size()) << what;
    for (size_t i = 0; i < a.Wavefront.Size(); ++i)
        ASSERT_EQ(a.Wavefront.Data()[i], b.Wavefront.Data()[i]) << what << " at " << i;
    ASSERT_EQ(a.Coefficients.size(), b.Coefficients.size()) << what;
    for (size_t k = 0; k < a.Coefficients.size(); ++k)
    {
        EXPECT_EQ(a.Coefficients[k].Value, b.Coefficients[k].Value) << what;
        EXPECT_EQ(a.Coefficients[k].Used, b.Coefficients[k].Used) << what;
    }
    EXPECT_EQ(a.FilteredMap.Size(), b.FilteredMap.Size()) << what;
    EXPECT_EQ(a.FilteredRms, b.FilteredRms) << what;
    EXPECT_EQ(a.ModalRms, b.ModalRms) << what;
}

TEST(ArtificialStarCorrection, CorrectsAndRefitsWithThePreviousSettings)
{
    TWavefrontResult r = SphericalResult(625);
    const TWavefrontResult before = SphericalResult(625);
    // The same optics without the source's term, fitted alike: what the correction must give.
    const TWavefrontResult expected = SphericalResult(0);

    EXPECT_NEAR(ApplyArtificialStarCorrection(r, Mirror200F5(), 20, 0), 625, 1e-9);
    // Rp = 40 from the mask: a sample on the mask edge loses the full W040, the centre nothing.
    EXPECT_NEAR(before.Wavefront[50][90] - r.Wavefront[50][90], 625, 1e-9);
    EXPECT_EQ(before.Wavefront[50][50], r.Wavefront[50][50]);
    EXPECT_EQ(r.Wavefront[0][0], 0);
    ASSERT_EQ(r.Coefficients.size(), expected.Coefficients.size()); // order 4 kept
    for (size_t k = 0; k < r.Coefficients.size(); ++k)
    {
        const TZernikeCoefficient &got = r.Coefficients[k], &want = expected.Coefficients[k];
        EXPECT_EQ(got.Used, before.Coefficients[k].Used) << got.Name; // tilt and defocus stay removed
        if (got.N > 0)
        {
            EXPECT_NEAR(got.Value, want.Value, 1e-9) << got.Name;
        }
    }
    EXPECT_NEAR(r.FilteredRms, expected.FilteredRms, 1e-9);
    EXPECT_NEAR(r.ModalRms, expected.ModalRms, 1e-9);
    for (size_t i = 0; i < r.Signal.Size(); ++i)
        ASSERT_EQ(r.Signal.Data()[i], before.Signal.Data()[i]);

    // An explicit pupil radius of 50 px: the edge sample at 40 px loses (40/50)^4 of W040.
    TWavefrontResult wide = SphericalResult(625);
    ApplyArtificialStarCorrection(wide, Mirror200F5(), 20, 50);
    EXPECT_NEAR(before.Wavefront[50][90] - wide.Wavefront[50][90], 625 * std::pow(0.8, 4), 1e-9);
}

TEST(ArtificialStarCorrection, ChecksAndFailuresLeaveTheResultUnchanged)
{
    const TWavefrontResult reference = SphericalResult(625);
    struct TCase
    {
        const char* Name;
        void (*Change)(TWavefrontResult&);
        double Distance;
        const char* Error; // nullptr: returns 0
    };
    const TCase cases[] = {
        {"distance 0", [](TWavefrontResult&) {}, 0, nullptr},
        {"negative distance", [](TWavefrontResult&) {}, -3, nullptr},
        {"mask of another size", [](TWavefrontResult& r) { MakeDiscMask(r.Mask, 100, 101, 50, 50, 40); }, 20,
         "Artificial-star correction: wavefront and mask sizes differ."},
        {"no coefficients", [](TWavefrontResult& r) { r.Coefficients.clear(); }, 20,
         "Artificial-star correction: no Zernike fit to update."},
        {"empty mask", [](TWavefrontResult& r) { r.Mask.Assign(101, 101, uint8_t(0)); }, 20, nullptr},
        // Five samples cannot carry the fifteen modes of order 4: the refit fails after the
        // correction was computed, and the result must stay as it was.
        {"mask too small for the refit", [](TWavefrontResult& r) { MakeDiscMask(r.Mask, 101, 101, 50, 50, 1); }, 20,
         "The pupil mask does not contain enough samples for the Zernike fit."},
    };
    for (const TCase& c : cases)
    {
        TWavefrontResult r = SphericalResult(625), same = SphericalResult(625);
        c.Change(r);
        c.Change(same);
        if (c.Error == nullptr)
            EXPECT_EQ(ApplyArtificialStarCorrection(r, Mirror200F5(), c.Distance, 0), 0) << c.Name;
        else
        {
            try
            {
                ApplyArtificialStarCorrection(r, Mirror200F5(), c.Distance, 0);
                ADD_FAILURE() << c.Name << ": no exception";
            }
            catch (const platform::Exception& e)
            {
                EXPECT_EQ(e.Message(), c.Error) << c.Name;
            }
        }
        ExpectSame(r, same, c.Name);
    }
    TWavefrontResult tiny;
    tiny.Wavefront.Assign(1, 5, 1.0);
    EXPECT_EQ(ApplyArtificialStarCorrection(tiny, Mirror200F5(), 20, 0), 0);
}

// The generator moves the focus of a source at a finite distance; a paraboloid tested that way
// also shows the spherical term W040 rho^4, whose Z(4,0) part (RMS over the unit disc) is
// W040 / (6 sqrt 5). The pair carries that term beside the mirror's own astigmatism and coma; the
// correction with the measured disc radius takes the spherical term out again.
TEST(ArtificialStarCorrection, GeneratorPairFromAFiniteSourceLosesTheSphericalTerm)
{
    const double distanceM = 20, w040 = ArtificialStarSpherical(Mirror200F5(), distanceM);
    const double added = w040 / (6 * std::sqrt(5.0));
    const std::string terms = "2,2,25;3,-1,15;4,0," + std::to_string(added);
    const testing::TGeneratedPair p =
        testing::GeneratePair({"--terms", terms, "--source-distance-mm", std::to_string(1000 * distanceM),
                               "--defocus-mm", "2.4", "--size", "140"});
    TWavefrontResult r = SolvePair(p.Intra, p.Extra, p.Mask, p.Truth["map_scale_nm"], 4000, 1.65, 6, true, true, false,
                                   false, false, false);
    auto value = [](const TWavefrontResult& res, int32_t n, int32_t m)
    {
        for (const TZernikeCoefficient& z : res.Coefficients)
            if (z.N == n && z.M == m)
                return z.Value;
        return std::numeric_limits<double>::quiet_NaN();
    };
    // The solved pair shows the source's term (the pair solver's tolerance: 2 nm or 5 %).
    ASSERT_NEAR(value(r, 4, 0), added, std::max(2.0, 0.05 * added));
    EXPECT_NEAR(ApplyArtificialStarCorrection(r, Mirror200F5(), distanceM, p.Truth["radius_px"]), w040, 1e-9);
    EXPECT_NEAR(value(r, 4, 0), 0, std::max(2.0, 0.05 * added));
    EXPECT_NEAR(value(r, 2, 2), 25, 2);
    EXPECT_NEAR(value(r, 3, -1), 15, 2);
}

} // namespace
} // namespace roddier
