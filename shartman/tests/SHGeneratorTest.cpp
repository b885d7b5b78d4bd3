// The spot generator's model against the suite's own Zernike terms: the displacements it wrote
// are the cell-averaged gradients of its coefficients turned into pixels by the sensor formula
// (slope = Rs * DX * pixel / f * 1e6 in nm per unit pupil radius), with the suite's angle
// convention. This ties the generator's truth to what the slope fit will use.

#include "framework/image/OrvoZernike.h"
#include "shartman/tests/SHTestData.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{

TEST(SHGenerator, DisplacementsAreTheSensorFormulaOfTheZernikeGradients)
{
    const nlohmann::json truth = sh_test::SceneTruth("pupil");
    const auto& p = truth["params"];
    const auto& lat = truth["lattice"];
    const auto& pupil = truth["pupil"];
    const std::vector<double> coefs = truth["coefficients"].get<std::vector<double>>();
    const double rp = pupil["radius"].get<double>(), cx = pupil["center_x"].get<double>(),
                 cy = pupil["center_y"].get<double>(), e = pupil["obstruction"].get<double>();
    const double pix = p["pixel_um"].get<double>() * 1e-3, f = p["lenslet_focal_mm"].get<double>();
    const double csx = lat["col_step_x"].get<double>(), csy = lat["col_step_y"].get<double>();
    const double rsx = lat["row_step_x"].get<double>(), rsy = lat["row_step_y"].get<double>();
    int32_t checked = 0;
    for (const auto& l : truth["lenslets"])
    {
        if (l["coverage"].get<double>() < 1)
            continue;
        double gx = 0, gy = 0;
        int32_t n = 0;
        for (int32_t i = 0; i < 16; ++i)
            for (int32_t k = 0; k < 16; ++k)
            {
                const double u = (i + 0.5) / 16 - 0.5, v = (k + 0.5) / 16 - 0.5;
                const double X = l["ref_x"].get<double>() + u * csx + v * rsx;
                const double Y = l["ref_y"].get<double>() + u * csy + v * rsy;
                const double x = (X - cx) / rp, y = -(Y - cy) / rp;
                const double r2 = x * x + y * y;
                ASSERT_TRUE(r2 <= 1 && r2 >= e * e);
                for (size_t j = 1; j < coefs.size(); ++j)
                {
                    double dx, dy;
                    framework::ZernikeGradient(int32_t(j), x, y, dx, dy);
                    gx += coefs[j] * dx;
                    gy += coefs[j] * dy;
                }
                ++n;
            }
        gx /= n;
        gy /= n;
        const double scale = f / (rp * pix * pix * 1e6);
        EXPECT_NEAR(l["dx"].get<double>(), gx * scale, 1e-9) << l["col"] << " " << l["row"];
        EXPECT_NEAR(l["dy"].get<double>(), -gy * scale, 1e-9) << l["col"] << " " << l["row"];
        ++checked;
    }
    EXPECT_GT(checked, 500);
}

} // namespace
