// The curvature signal against the physics of the pair generator (roddier/tests/roddier_pair_gen.py):
// for geometric pairs of known wavefronts, inside the disc and away from the edge band, the signal
// times the map scale -(pixel)^2 / (2 defocus) equals the discrete Laplacian of the wavefront (the
// generator's numpy oracle). This pins the sign: S > 0 where EXTRA is brighter, and
// lap(W) = scale x S recovers the generator's W. Also the robust edge on a notched generator pair.

#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierCurvature.h"
#include "roddier/shared/RoddierZernike.h"
#include "roddier/tests/RoddierGeneratedPair.h"
#include "roddier/tests/SolverSettingsForTest.h"

#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace roddier
{
namespace
{

using TPair = testing::TGeneratedPair;
using testing::GeneratePair;

class RoddierPairSignal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        robust_ = CurrentSolverSettings().SorEdgeRobust;
        margin_ = CurrentSolverSettings().SorEdgeMargin;
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeMargin, 0);
    }
    void TearDown() override
    {
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, robust_);
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeMargin, margin_);
    }

private:
    bool robust_ = true;
    double margin_ = 0;
};

// Max |a - b| / max |b| over the core r < 0.7 R, both without their mean there (the signal's mean
// is removed over the whole mask, and a constant Laplacian lives at the edge only).
double CoreMismatch(const TDoubleImage& s, double scale, const TPair& p)
{
    const double c = p.Truth["intra_centre"][0], r = p.Truth["radius_px"];
    std::vector<double> a, b;
    for (int32_t y = 0; y < s.Height(); ++y)
        for (int32_t x = 0; x < s.Width(); ++x)
            if (p.Mask[y][x] && std::hypot(x - c, y - c) < 0.7 * r && std::isfinite(p.Laplacian[y][x]))
            {
                a.push_back(s[y][x] * scale);
                b.push_back(p.Laplacian[y][x]);
            }
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(a.size());
    mb /= double(b.size());
    double diff = 0, peak = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        diff = std::max(diff, std::abs((a[i] - ma) - (b[i] - mb)));
        peak = std::max(peak, std::abs(b[i] - mb));
    }
    return diff / peak;
}

TEST_F(RoddierPairSignal, SignalTimesScaleIsTheLaplacian)
{
    struct TCase
    {
        const char* Name;
        const char* Terms;
    };
    const TCase cases[] = {
        {"spherical", "4,0,25"},
        {"coma", "3,1,20;3,-1,-10"},
        {"spherical, astigmatism and defocus", "4,0,-20;2,2,30;2,0,40"},
    };
    for (const TCase& c : cases)
    {
        const TPair p = GeneratePair({"--terms", c.Terms, "--defocus-mm", "2.4", "--size", "140"});
        const double scale = p.Truth["map_scale_nm"];
        EXPECT_GE(double(p.Truth["w020_waves"]), 20.0);
        // The scale as the instrument gives it: -(pixel nm)^2 / (2 defocus nm).
        EXPECT_NEAR(scale, -(3760.0 * 3760.0) / (2 * 2.4e6), 1e-12);
        TDoubleImage legacy, folded;
        LegacyCurvatureSignal(p.Intra, p.Extra, p.Mask, legacy);
        SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, false);
        {
            const TRoddierSolverHold hold;
            FoldedCurvatureSignal(hold, p.Intra, p.Extra, p.Mask, folded);
        }
        EXPECT_LT(CoreMismatch(legacy, scale, p), 0.05) << c.Name << " (legacy)";
        EXPECT_LT(CoreMismatch(folded, scale, p), 0.05) << c.Name << " (folded)";
    }
}

TEST_F(RoddierPairSignal, NotchedEdgeFlagsItsSector)
{
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, true);
    const TPair round = GeneratePair({"--terms", "4,0,10", "--defocus-mm", "2.4", "--size", "140"});
    const TPair notched =
        GeneratePair({"--terms", "4,0,10", "--defocus-mm", "2.4", "--size", "140", "--notch-deg", "30"});
    TDoubleImage s;
    const TRoddierSolverHold hold;
    FoldedCurvatureSignal(hold, round.Intra, round.Extra, round.Mask, s);
    const int32_t n = FoldGeometryOf(round.Mask).Sectors;
    EXPECT_NE(hold.Run().EdgeNote.find("robust edge: no irregular sector (" + std::to_string(n) + " sectors)"),
              std::string::npos)
        << hold.Run().EdgeNote;
    FoldedCurvatureSignal(hold, notched.Intra, notched.Extra, notched.Mask, s);
    EXPECT_NE(hold.Run().EdgeNote.find("sectors irregular (centres at"), std::string::npos) << hold.Run().EdgeNote;
    // The notch at 30 deg lies in the sector whose centre the list names.
    const double centre = SectorCenterAngle(int32_t(std::floor((30.0 + 180.0) / 360.0 * n)), n) * 180 / M_PI;
    EXPECT_NE(hold.Run().EdgeNote.find(" " + std::to_string(std::lround(centre)) + " "), std::string::npos)
        << hold.Run().EdgeNote << " (" << centre << ")";
    EXPECT_NE(hold.Run().EdgeNote.find("edge band replaced by harmonics"), std::string::npos) << hold.Run().EdgeNote;
}

TEST_F(RoddierPairSignal, SolvePairRecoversTheTerms)
{
    struct TCase
    {
        const char* Terms;
        std::vector<std::tuple<int32_t, int32_t, double>> Expected; // n, m, nm RMS
    };
    const TCase cases[] = {
        {"2,2,30;3,1,25;4,0,30", {{2, 2, 30}, {3, 1, 25}, {4, 0, 30}}},
        {"2,-2,-20;3,-1,15;4,0,-25", {{2, -2, -20}, {3, -1, 15}, {4, 0, -25}}},
    };
    for (const TCase& c : cases)
    {
        const TPair p = GeneratePair({"--terms", c.Terms, "--defocus-mm", "2.4", "--size", "140"});
        const TWavefrontResult r = SolvePair(p.Intra, p.Extra, p.Mask, p.Truth["map_scale_nm"], 4000, 1.65, 6, true,
                                             true, false, false, false, false);
        for (auto [n, m, nm] : c.Expected)
            for (const TZernikeCoefficient& z : r.Coefficients)
            {
                if (z.N != n || z.M != m)
                    continue;
                EXPECT_NEAR(z.Value, nm, std::max(2.0, 0.05 * std::abs(nm)))
                    << c.Terms << ": Z(" << n << "," << m << ")";
            }
    }
}

TEST_F(RoddierPairSignal, SolvePairRecoversTheTermsWithDiffractionNoiseAndObstruction)
{
    // On an annulus the orthonormal modes are not the circle polynomials the generator adds, so the
    // truth is the fit of the generator's own wavefront on the same mask.
    const TPair p =
        GeneratePair({"--terms", "2,2,30;3,1,25;4,0,30", "--defocus-mm", "2.4", "--size", "140", "--mode",
                      "diffraction", "--obstruction", "0.3", "--poisson", "--background", "20", "--seed", "5"});
    TDoubleImage truthMap = p.Wavefront.Clone();
    for (size_t i = 0; i < truthMap.Size(); ++i)
        if (!p.Mask.Data()[i] || !std::isfinite(truthMap.Data()[i]))
            truthMap.Data()[i] = 0;
    TZernikeCoefficientArray truth;
    TDoubleImage modal, filtered;
    double modalRms = 0, modalPv = 0, truthRms = 0, truthPv = 0;
    FitAnnularZernike(truthMap, p.Mask, 6, true, true, false, false, false, truth, modal, filtered, modalRms, modalPv,
                      truthRms, truthPv);
    const TWavefrontResult r = SolvePair(p.Intra, p.Extra, p.Mask, p.Truth["map_scale_nm"], 4000, 1.65, 6, true, true,
                                         false, false, false, false);
    ASSERT_EQ(r.Coefficients.size(), truth.size());
    for (size_t k = 0; k < truth.size(); ++k)
    {
        const TZernikeCoefficient& t = truth[k];
        const bool named =
            (t.N == 2 && std::abs(t.M) == 2) || (t.N == 3 && std::abs(t.M) == 1) || (t.N == 4 && t.M == 0);
        if (!named)
            continue;
        EXPECT_NEAR(r.Coefficients[k].Value, t.Value, std::max(3.0, 0.1 * std::abs(t.Value)))
            << "Z(" << t.N << "," << t.M << ")";
    }
    EXPECT_NEAR(r.FilteredRms, truthRms, std::max(3.0, 0.1 * truthRms));
}

} // namespace
} // namespace roddier
