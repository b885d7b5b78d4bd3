// Polar alignment geometry against independent answers from polar_oracle.py (ERFA for the
// horizontal coordinates, scipy rotations, root finding for the refraction inverse), then the
// edge cases of bad input.

#include "capture/sky/solve/polar/uPolarAlign.h"

#include "testing/OrvoTesting.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace capture;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The oracle's rows of one kind, each a list of numbers.
std::vector<std::vector<double>> Rows(const std::string& kind)
{
    static const std::string file =
        orvo::testing::GeneratedDir("capture/sky/solve/polar/tests/polar_oracle.py") + "/polar_oracle.tsv";
    std::ifstream in(file);
    std::vector<std::vector<double>> rows;
    std::string line, cell;
    while (std::getline(in, line))
    {
        std::stringstream ss(line);
        std::getline(ss, cell, '\t');
        if (cell != kind)
            continue;
        std::vector<double> v;
        while (std::getline(ss, cell, '\t'))
            v.push_back(std::strtod(cell.c_str(), nullptr));
        rows.push_back(v);
    }
    EXPECT_FALSE(rows.empty()) << "no rows of kind " << kind << " in " << file;
    return rows;
}

TVec3 At(const std::vector<double>& v, size_t i)
{
    return Vec3(v[i], v[i + 1], v[i + 2]);
}

double ApartArcsec(const TVec3& a, const TVec3& b)
{
    return AngleBetween(a, b) * kRadToDeg * 3600;
}

TEST(PolarAlign, AxisFromThreePointsOnASmallCircleInAnyOrder)
{
    // Rows: latitude, three points, the true axis (towards the visible pole).
    for (const auto& r : Rows("axis"))
    {
        const TVec3 axis = AxisFromThreePoints(At(r, 1), At(r, 4), At(r, 7), r[0]);
        EXPECT_LT(ApartArcsec(axis, At(r, 10)), 1e-6) << "latitude " << r[0];
        EXPECT_NEAR(Dot3(axis, axis), 1.0, 1e-12);
    }
}

TEST(PolarAlign, AxisErrorSignsAndAzimuthWrap)
{
    // Rows: latitude, axis altitude and azimuth, then the altitude, azimuth and total errors.
    for (const auto& r : Rows("axiserr"))
    {
        const TPolarError e = AxisErrorToPole(UnitVector(r[1], r[2]), r[0]);
        SCOPED_TRACE(::testing::Message() << "latitude " << r[0] << " axis " << r[1] << "/" << r[2]);
        EXPECT_NEAR(e.AltErr, r[3], 1e-7);
        EXPECT_NEAR(e.AzErr, r[4], 1e-7);
        EXPECT_NEAR(e.TotalErr, r[5], 1e-6);
        EXPECT_NEAR(e.AxisAlt, r[1], 1e-9);
    }
    // Vectors of the pole itself and their angle forms.
    const TVec3 north = PoleVector(50), south = PoleVector(-30);
    EXPECT_NEAR(north.X, std::cos(50 * kDegToRad), 1e-15);
    EXPECT_NEAR(north.Z, std::sin(50 * kDegToRad), 1e-15);
    EXPECT_NEAR(south.X, -std::cos(30 * kDegToRad), 1e-15);
    EXPECT_NEAR(south.Y, 0, 1e-15);
    EXPECT_NEAR(south.Z, 0.5, 1e-15);
    const TPolarError above = AxisErrorToPole(UnitVector(50 + 10.0 / 60, 0), 50);
    EXPECT_NEAR(above.AltErr, 10, 1e-9);
    EXPECT_NEAR(above.AzErr, 0, 1e-9);
    EXPECT_NEAR(above.TotalErr, 10, 1e-7);
}

TEST(PolarAlign, RefractionAndItsInversion)
{
    // Rows: true altitude, refraction (deg), apparent altitude, the root-found inverse of it.
    for (const auto& r : Rows("refr"))
    {
        EXPECT_NEAR(RefractionDeg(r[0]), r[1], 1e-14) << r[0];
        EXPECT_NEAR(ApparentAltitude(r[0]), r[2], 1e-12) << r[0];
        if (!std::isnan(r[3]))
        {
            EXPECT_NEAR(TrueAltitude(r[2]), r[3], r[0] >= 30 ? 1e-12 : 1e-7) << r[0];
        }
    }
    EXPECT_NEAR(RefractionDeg(45) * 60, 1.0127, 1e-4);
    EXPECT_EQ(RefractionDeg(-2), 0);
    EXPECT_NEAR(RefractionDeg(90) * 60, -0.002, 5e-4);
    // The vector forms keep the azimuth and move the altitude only.
    const TVec3 v = UnitVector(20, 123);
    double alt = 0, az = 0;
    VectorToAngles(RefractVector(v), alt, az);
    EXPECT_NEAR(alt, ApparentAltitude(20), 1e-12);
    EXPECT_NEAR(az, 123, 1e-12);
    VectorToAngles(UnrefractVector(RefractVector(v)), alt, az);
    EXPECT_NEAR(alt, 20, 1e-9);
    EXPECT_NEAR(az, 123, 1e-12);
}

TEST(PolarAlign, SolveAltAzAdjustRecoversTurnAndTilt)
{
    // Rows: from-vector, turn a, tilt b (rad), to-vector = Rz(a) Ry(-b) from, by scipy.
    for (const auto& r : Rows("adjust"))
    {
        const TVec3 from = At(r, 0), to = At(r, 5);
        EXPECT_LT(ApartArcsec(AltAzAdjust(from, r[3], r[4]), to), 1e-9);
        EXPECT_LT(ApartArcsec(AltAzAdjustInverse(to, r[3], r[4]), from), 1e-9);
        double a = 0, b = 0;
        SolveAltAzAdjust(from, to, a, b);
        EXPECT_NEAR(a, r[3], 1e-9);
        EXPECT_NEAR(b, r[4], 1e-9);
    }
    const TVec3 f = UnitVector(40, 120);
    double a = 0, b = 0;
    SolveAltAzAdjust(f, AltAzAdjust(f, 0.01, -0.02), a, b);
    EXPECT_NEAR(a, 0.01, 1e-9);
    EXPECT_NEAR(b, -0.02, 1e-9);
}

TEST(PolarAlign, HorizontalVectorsAndTheSkysRotation)
{
    // Rows: RA, Dec, UTC, latitude, longitude, then ERFA's horizontal vector.
    for (const auto& r : Rows("horiz"))
    {
        const TVec3 v = HorizontalVector(r[0], r[1], r[2], r[3], r[4]);
        EXPECT_LT(ApartArcsec(v, At(r, 5)), 1e-3) << "RA " << r[0] << " Dec " << r[1] << " lat " << r[3];
        double ra = 0, dec = 0;
        HorizontalVectorToRaDec(v, ra, dec, r[2], r[3], r[4]);
        EXPECT_LT(ApartArcsec(UnitVector(dec, ra * 15), UnitVector(r[1], r[0] * 15)), 1e-3);
    }
    // Rows: RA, Dec, UTC, latitude, longitude, seconds, the vector then, the vector at UTC.
    for (const auto& r : Rows("undo"))
    {
        const TVec3 back = UndoSiderealRotation(At(r, 6), PoleVector(r[3]), r[5], r[3]);
        EXPECT_LT(ApartArcsec(back, At(r, 9)), 0.05) << "lat " << r[3];
    }
    // Rows: latitude, sign.
    for (const auto& r : Rows("sign"))
        EXPECT_EQ(DiurnalRotationSign(r[0]), int32_t(r[1])) << "latitude " << r[0];
    for (double lat : {50.0, 0.0, 89.0})
        EXPECT_EQ(DiurnalRotationSign(lat), 1) << lat;
    for (double lat : {-35.0, -89.0})
        EXPECT_EQ(DiurnalRotationSign(lat), -1) << lat;
}

TEST(PolarAlign, ChoosePolarStartCandidatesAndScores)
{
    // Rows: kind, latitude, step, minimum altitude, LST (NaN: none), found, HA0, Dec, direction,
    // lowest altitude.
    for (const auto& r : Rows("start"))
    {
        double ha0 = 99, dec = 99, lowest = 99;
        int32_t dir = 99;
        const bool ok = ChoosePolarStart(TPaStart(int32_t(r[0])), ha0, dec, dir, lowest, r[1], r[2], r[3], r[4]);
        SCOPED_TRACE(::testing::Message() << "kind " << r[0] << " lat " << r[1] << " step " << r[2] << " lst " << r[4]);
        EXPECT_EQ(ok, r[5] != 0);
        EXPECT_NEAR(ha0, r[6], 1e-12);
        EXPECT_NEAR(dec, r[7], 1e-12);
        EXPECT_EQ(dir, int32_t(r[8]));
        EXPECT_NEAR(lowest, r[9], 1e-9);
    }
    EXPECT_DOUBLE_EQ(PolarPointHourAngle(-1, 2, -4.25, 30), -0.25);
    EXPECT_DOUBLE_EQ(PolarPointHourAngle(1, 1, 4.25, 30), 2.25);
}

TEST(PolarAlign, BadInputGivesNoNumbersFromNothing)
{
    // Identical or collinear points span no plane: the zero vector, never NaN.
    const TVec3 p = UnitVector(40, 10);
    for (const TVec3& axis :
         {AxisFromThreePoints(p, p, p, 50), AxisFromThreePoints(Vec3(1, 0, 0), Vec3(0.5, 0.5, 0), Vec3(0, 1, 0), 50)})
    {
        EXPECT_EQ(axis.X, 0);
        EXPECT_EQ(axis.Y, 0);
        EXPECT_EQ(axis.Z, 0);
    }
    EXPECT_EQ(Normalize3(Vec3(0, 0, 0)).Z, 0);
    // A site without a latitude qualifies no start position.
    double ha0 = 1, dec = 1, lowest = 1;
    int32_t dir = 0;
    EXPECT_FALSE(ChoosePolarStart(TPaStart::psAuto, ha0, dec, dir, lowest, kNaN, 30, 20, 6));
    EXPECT_EQ(ha0, 0);
    EXPECT_EQ(dir, 1);
    EXPECT_EQ(lowest, -90);
    // NaN vectors stop the adjustment fit at once instead of iterating on garbage.
    double a = 1, b = 1;
    SolveAltAzAdjust(Vec3(kNaN, 0, 0), p, a, b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // At the poles of the Earth the pole is the zenith (or nadir direction's opposite).
    EXPECT_NEAR(PoleVector(90).Z, 1, 1e-15);
    EXPECT_NEAR(PoleVector(-90).Z, 1, 1e-15);
}

} // namespace
