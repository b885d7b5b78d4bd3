// The lenslet lattice: generated lattices against the generator's, the assignment rules on
// constructed spot lists, the affine fit against numpy's lstsq (affine_oracle.py) and the ideal
// grid.

#include "shartman/engine/SHGrid.h"

#include "shartman/tests/SHTestData.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <sstream>

namespace
{

using namespace shartman;
using framework::TDoubleImage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TSHSpots DetectScene(const std::string& scene)
{
    const nlohmann::json truth = sh_test::SceneTruth(scene);
    TSHSpots spots;
    DetectSpotsInImage(spots, sh_test::SceneFrame(scene), TSpotOptions{}, truth["params"]["pitch"].get<double>(),
                       65535);
    return spots;
}

// A square lattice of n x n spots, pitch p, origin (x0, y0), rotated by deg.
TSHSpots Lattice(int32_t n, double p, double deg = 0, double x0 = 50, double y0 = 40)
{
    TSHSpots s;
    const double a = deg * M_PI / 180;
    for (int32_t c = 0; c < n; ++c)
        for (int32_t r = 0; r < n; ++r)
        {
            TSHSpot t;
            t.X = x0 + c * p * std::cos(a) - r * p * std::sin(a);
            t.Y = y0 + c * p * std::sin(a) + r * p * std::cos(a);
            t.Flux = 1;
            s.push_back(t);
        }
    return s;
}

// The generator's lattice cell of every fitted spot, by position; -1 when none lies within 1 px.
std::pair<int32_t, int32_t> TruthCell(const nlohmann::json& truth, const TSHSpot& s)
{
    for (const auto& l : truth["lenslets"])
        if (std::hypot(l["x"].get<double>() - s.X, l["y"].get<double>() - s.Y) < 1)
            return {l["col"].get<int32_t>(), l["row"].get<int32_t>()};
    return {-1, -1};
}

void ExpectLatticeOfScene(const std::string& scene, bool exchanged)
{
    const nlohmann::json truth = sh_test::SceneTruth(scene);
    TSHSpots spots = DetectScene(scene);
    const size_t detected = spots.size();
    TSHGrid grid;
    ASSERT_TRUE(FitLensletGrid(spots, grid, 0)) << scene;
    EXPECT_TRUE(grid.Valid);
    EXPECT_EQ(spots.size(), detected);
    const auto& lat = truth["lattice"];
    EXPECT_NEAR(grid.Pitch, lat["pitch"].get<double>(), 0.01) << scene;
    // A lattice rotated beyond 45 degrees is assigned with its columns and rows exchanged,
    // which turns it by -90 degrees.
    const double rot = lat["rotation_deg"].get<double>() - (exchanged ? 90 : 0);
    EXPECT_NEAR(grid.RotationDeg, rot, 0.01) << scene;
    EXPECT_LT(grid.RmsResidual, 0.05);

    // Lattice order, and every spot's cell one step from its neighbours': the fitted cell is the
    // generator's, up to a constant offset (and the exchange of columns and rows).
    std::map<std::pair<int32_t, int32_t>, int32_t> seen;
    std::pair<int32_t, int32_t> offset{0, 0};
    for (size_t i = 0; i < spots.size(); ++i)
    {
        const TSHSpot& s = spots[i];
        if (i > 0)
        {
            const TSHSpot& q = spots[i - 1];
            EXPECT_TRUE(q.Col < s.Col || (q.Col == s.Col && q.Row < s.Row)) << i;
        }
        auto [tc, tr] = TruthCell(truth, s);
        ASSERT_GE(tc, 0) << s.X << " " << s.Y;
        const std::pair<int32_t, int32_t> d =
            exchanged ? std::pair{s.Col + tr, s.Row - tc} : std::pair{s.Col - tc, s.Row - tr};
        if (i == 0)
            offset = d;
        EXPECT_EQ(d, offset) << "spot " << i << " at " << s.X << ", " << s.Y;
        seen[{s.Col, s.Row}] = int32_t(i);
    }
    for (const TSHSpot& s : spots)
    {
        if (auto it = seen.find({s.Col + 1, s.Row}); it != seen.end())
        {
            const TSHSpot& n = spots[size_t(it->second)];
            EXPECT_NEAR(n.X - s.X, grid.ColStepX, 1.0);
            EXPECT_NEAR(n.Y - s.Y, grid.ColStepY, 1.0);
        }
        if (auto it = seen.find({s.Col, s.Row + 1}); it != seen.end())
        {
            const TSHSpot& n = spots[size_t(it->second)];
            EXPECT_NEAR(n.X - s.X, grid.RowStepX, 1.0);
            EXPECT_NEAR(n.Y - s.Y, grid.RowStepY, 1.0);
        }
    }
}

TEST(SHLensletGrid, GeneratedLattice)
{
    ExpectLatticeOfScene("lattice40", false);
}

TEST(SHLensletGrid, RotationBeyond45Degrees)
{
    ExpectLatticeOfScene("rot60", true);
}

TEST(SHLensletGrid, PitchHint)
{
    TSHSpots spots = DetectScene("lattice40");
    TSHSpots free = spots;
    TSHGrid grid, freeGrid;
    ASSERT_TRUE(FitLensletGrid(spots, grid, 30.5));
    ASSERT_TRUE(FitLensletGrid(free, freeGrid, 0));
    // With the hint: exactly the hinted length, perpendicular steps.
    EXPECT_NEAR(std::hypot(grid.ColStepX, grid.ColStepY), 30.5, 1e-12);
    EXPECT_NEAR(std::hypot(grid.RowStepX, grid.RowStepY), 30.5, 1e-12);
    EXPECT_NEAR(grid.ColStepX * grid.RowStepX + grid.ColStepY * grid.RowStepY, 0, 1e-9);
    EXPECT_NEAR(grid.Pitch, 30.5, 1e-12);
    EXPECT_NEAR(grid.RotationDeg, freeGrid.RotationDeg, 1e-12);
    // Without it the generator's skew shows: unequal, not quite perpendicular steps.
    const nlohmann::json lat = sh_test::SceneTruth("lattice40")["lattice"];
    EXPECT_NEAR(freeGrid.ColStepX, lat["col_step_x"].get<double>(), 0.005);
    EXPECT_NEAR(freeGrid.RowStepX, lat["row_step_x"].get<double>(), 0.005);
    EXPECT_GT(
        std::abs(std::hypot(freeGrid.ColStepX, freeGrid.ColStepY) - std::hypot(freeGrid.RowStepX, freeGrid.RowStepY)),
        0.03);
}

TEST(SHLensletGrid, AssignmentRules)
{
    TSHGrid grid;
    // Three spots: no lattice, the list unchanged.
    {
        TSHSpots s = Lattice(2, 20);
        s.pop_back();
        const TSHSpots before = s;
        EXPECT_FALSE(FitLensletGrid(s, grid, 0));
        EXPECT_FALSE(grid.Valid);
        ASSERT_EQ(s.size(), before.size());
        EXPECT_EQ(s[2].X, before[2].X);
    }
    // Four spots of which only two have a neighbour in the buckets around them.
    {
        TSHSpots s(4);
        const double xy[4][2] = {{0, 0}, {10, 0}, {500, 500}, {1000, 1000}};
        for (size_t i = 0; i < 4; ++i)
        {
            s[i].X = xy[i][0];
            s[i].Y = xy[i][1];
            s[i].Col = 7;
        }
        EXPECT_FALSE(FitLensletGrid(s, grid, 10));
        EXPECT_EQ(s[3].Col, 7);
    }
    // A spot half-way between two cells is dropped; of two spots in one cell the brighter stays.
    {
        TSHSpots s = Lattice(6, 20, 10);
        TSHSpot half = s[1]; // at the edge: a half-way spot nearest the centre would be the seed
        half.X += 10 * std::cos(10 * M_PI / 180);
        half.Y += 10 * std::sin(10 * M_PI / 180);
        TSHSpot twin = s[20];
        twin.X += 3;
        twin.Flux = 2;
        const double twinX = twin.X;
        s.push_back(half);
        s.push_back(twin);
        ASSERT_TRUE(FitLensletGrid(s, grid, 0));
        ASSERT_EQ(s.size(), 36u);
        int32_t twins = 0;
        for (const TSHSpot& t : s)
        {
            EXPECT_NE(t.X, half.X);
            twins += t.X == twinX ? 1 : 0;
        }
        EXPECT_EQ(twins, 1);
        EXPECT_NEAR(grid.RotationDeg, 10, 0.05);
    }
    // Equal fluxes in one cell: the first spot stays.
    {
        TSHSpots s = Lattice(5, 20);
        TSHSpot twin = s[12];
        twin.X += 2;
        s.insert(s.begin(), twin);
        ASSERT_TRUE(FitLensletGrid(s, grid, 0));
        ASSERT_EQ(s.size(), 25u);
        EXPECT_EQ(s[12].X, twin.X);
    }
    // The growth reaches three spots: they replace the list, and there is no lattice.
    {
        TSHSpots s(5);
        const double xy[5][2] = {{0, 0}, {20, 0}, {0, 20}, {500, 500}, {520, 500}};
        for (size_t i = 0; i < 5; ++i)
        {
            s[i].X = xy[i][0];
            s[i].Y = xy[i][1];
        }
        EXPECT_FALSE(FitLensletGrid(s, grid, 0));
        EXPECT_FALSE(grid.Valid);
        EXPECT_EQ(s.size(), 3u);
    }
    // Bad spot lists: positions that are not numbers, all spots on one place.
    {
        TSHSpots s = Lattice(5, 20);
        s[3].X = kNaN;
        EXPECT_FALSE(FitLensletGrid(s, grid, 0));
        EXPECT_EQ(s.size(), 25u);
        TSHSpots same(6);
        EXPECT_FALSE(FitLensletGrid(same, grid, 0));
        TSHSpots ok = Lattice(5, 20);
        EXPECT_TRUE(FitLensletGrid(ok, grid, kNaN)); // a hint that is not a number is none
        EXPECT_NEAR(grid.Pitch, 20, 1e-9);
        TSHSpots tiny = Lattice(5, 20);
        EXPECT_FALSE(FitLensletGrid(tiny, grid, 1e-9)); // buckets far below the spacing
    }
}

TEST(SHLensletGrid, AffineFitAgainstNumpy)
{
    TSHSpots spots = DetectScene("lattice40");
    TSHGrid grid;
    ASSERT_TRUE(FitLensletGrid(spots, grid, 0));
    // Noise on the positions, so that the fit has residuals to share out.
    uint32_t st = 7;
    for (TSHSpot& s : spots)
    {
        st = st * 1664525u + 1013904223u;
        s.X += (double(st >> 8) / 16777216.0 - 0.5) * 0.4;
        st = st * 1664525u + 1013904223u;
        s.Y += (double(st >> 8) / 16777216.0 - 0.5) * 0.4;
    }
    orvo::testing::TTempDir dir;
    std::ostringstream text;
    text.precision(17);
    for (const TSHSpot& s : spots)
        text << s.Col << ' ' << s.Row << ' ' << s.X << ' ' << s.Y << '\n';
    orvo::testing::WriteTextFile(dir / "spots.txt", text.str());
    const auto run =
        orvo::testing::RunTool({orvo::testing::Python(), orvo::testing::SourcePath("shartman/tests/affine_oracle.py"),
                                dir / "spots.txt", dir / "fit.txt"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::istringstream in(orvo::testing::ReadTextFile(dir / "fit.txt"));
    double e[6];
    for (double& v : e)
        in >> v;
    ASSERT_TRUE(FitGridAffine(spots, grid, 0));
    const double got[6] = {grid.OriginX, grid.ColStepX, grid.RowStepX, grid.OriginY, grid.ColStepY, grid.RowStepY};
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_NEAR(got[i], e[i], 1e-9) << i;
    // The residual, pitch and rotation from the fitted steps.
    double ss = 0;
    for (const TSHSpot& s : spots)
    {
        double x, y;
        GridToImage(grid, s.Col, s.Row, x, y);
        ss += (x - s.X) * (x - s.X) + (y - s.Y) * (y - s.Y);
    }
    EXPECT_NEAR(grid.RmsResidual, std::sqrt(ss / double(spots.size())), 1e-12);
    EXPECT_NEAR(grid.Pitch, std::sqrt(std::hypot(e[1], e[4]) * std::hypot(e[2], e[5])), 1e-9);
    EXPECT_NEAR(grid.RotationDeg, std::atan2(e[4] - e[2], e[1] + e[5]) * 180 / M_PI, 1e-9);

    // Fewer than four spots, and a single column (singular), give no lattice.
    TSHSpots three(spots.begin(), spots.begin() + 3);
    EXPECT_FALSE(FitGridAffine(three, grid, 0));
    TSHSpots column;
    for (const TSHSpot& s : spots)
        if (s.Col == spots[0].Col)
            column.push_back(s);
    EXPECT_FALSE(FitGridAffine(column, grid, 0));
    EXPECT_FALSE(grid.Valid);
}

TEST(SHLensletGrid, IdealGridSpots)
{
    TSHGrid g;
    g.Valid = true;
    g.OriginX = 10;
    g.OriginY = 12;
    g.ColStepX = 20;
    g.ColStepY = 1;
    g.RowStepX = -1.5;
    g.RowStepY = 19;
    g.Pitch = std::sqrt(std::hypot(20, 1) * std::hypot(1.5, 19));
    const int32_t w = 200, h = 150;
    TSHSpots spots;
    IdealGridSpots(spots, g, w, h);
    // Every cell whose node lies 0.3 pitch inside the frame, column by column, row by row.
    TSHSpots expected;
    const double m = 0.3 * g.Pitch;
    for (int32_t c = -40; c <= 40; ++c)
        for (int32_t r = -40; r <= 40; ++r)
        {
            const double x = 10 + 20.0 * c - 1.5 * r, y = 12 + 1.0 * c + 19.0 * r;
            if (x >= m && x <= w - 1 - m && y >= m && y <= h - 1 - m)
                expected.push_back({x, y, 1, 0, false, c, r});
        }
    ASSERT_EQ(spots.size(), expected.size());
    ASSERT_GT(spots.size(), 50u);
    for (size_t i = 0; i < spots.size(); ++i)
    {
        EXPECT_EQ(spots[i].Col, expected[i].Col) << i;
        EXPECT_EQ(spots[i].Row, expected[i].Row) << i;
        EXPECT_NEAR(spots[i].X, expected[i].X, 1e-12);
        EXPECT_NEAR(spots[i].Y, expected[i].Y, 1e-12);
        EXPECT_EQ(spots[i].Flux, 1);
        EXPECT_EQ(spots[i].Peak, 0);
        EXPECT_FALSE(spots[i].Saturated);
    }
    // Not valid, or a determinant below 1e-9: no spots.
    TSHGrid bad = g;
    bad.Valid = false;
    IdealGridSpots(spots, bad, w, h);
    EXPECT_TRUE(spots.empty());
    bad = g;
    bad.RowStepX = 20;
    bad.RowStepY = 1; // parallel steps
    IdealGridSpots(spots, bad, w, h);
    EXPECT_TRUE(spots.empty());
    bad = g;
    bad.OriginX = 1e30; // a range beyond the lattice indices
    IdealGridSpots(spots, bad, w, h);
    EXPECT_TRUE(spots.empty());
}

} // namespace
