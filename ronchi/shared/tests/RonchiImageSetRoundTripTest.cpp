// From files to a wavefront: the generator's four Ronchigrams written as FITS frames, held in an
// image set with two sides left to the fit, then the fit input and the side search.

#include "ronchi/shared/RonchiImageSet.h"
#include "ronchi/shared/RonchiSideSearch.h"
#include "ronchi/shared/tests/RonchiJointFixture.h"
#include "testing/OrvoTesting.h"

#include <gtest/gtest.h>

namespace ronchi
{
namespace
{

// Each 121 x 121 pupil image padded by 30 px of its outside level and written as a 16-bit FITS
// frame.
const char* const kToFits = R"(import sys, struct, numpy as np
from astropy.io import fits
src, out = sys.argv[1], sys.argv[2]
for k, name in enumerate(sys.argv[3:]):
    raw = open(src + name, 'rb').read()
    h, w = struct.unpack('<II', raw[:8])
    a = np.frombuffer(raw[8:], '<f8').reshape(h, w)
    frame = np.full((h + 60, w + 60), a[0, 0])
    frame[30:30 + h, 30:30 + w] = a
    lo, hi = frame.min(), frame.max()
    fits.PrimaryHDU(np.rint(1000 + (frame - lo) / (hi - lo) * 50000).astype(np.uint16)).writeto(out + '/img%d.fits' % k)
)";

TEST(RonchiImageSetRoundTrip, FourFramesFromFilesGiveTheModesAndTheSides)
{
    const testing::TJointFixture& f = testing::JointFixture();
    orvo::testing::TTempDir dir;
    orvo::testing::WriteTextFile(dir / "tofits.py", kToFits);
    std::vector<std::string> argv = {orvo::testing::Python(), dir / "tofits.py", f.Dir, dir.Path()};
    for (const auto& im : f.Json.at("images"))
        argv.push_back(im.at("image").get<std::string>());
    const auto run = orvo::testing::RunTool(argv);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;

    TRonchiImageSet set;
    for (int k = 0; k < 4; ++k)
    {
        set.AddImage(dir / ("img" + std::to_string(k) + ".fits"));
        TRonchiImageEntry& e = *set.Entry(k);
        const double z = f.All[size_t(k)].Grating.Distance;
        e.DistanceMm = std::fabs(z);
        e.Side = z > 0 ? TRonchiFocusSide::rsBehind : TRonchiFocusSide::rsBefore;
        e.SideEntered = true;
        e.GratingTurnDeg = f.All[size_t(k)].Grating.NormalAngle;
        e.Orientation = TRonchiOrientationMode::romGratingRotated;
    }
    set.Images[1].Side = TRonchiFocusSide::rsUnknown;
    set.Images[3].Side = TRonchiFocusSide::rsUnknown;
    set.Settings.Optics = f.Options.Optics;
    // Through the set file and back, as the window would open it.
    set.SaveToFile(dir / "joint.ronchiset");
    TRonchiImageSet loaded;
    std::string error;
    ASSERT_TRUE(loaded.LoadFromFile(dir / "joint.ronchiset", error)) << error;
    ASSERT_EQ(loaded.LoadAndAnalyzeAll(), 0) << loaded.Images[0].Info;
    for (const TRonchiImageEntry& e : loaded.Images)
        EXPECT_NEAR(e.Frame.Radius, 58.08, 1.5) << e.Info;

    TRonchiObservations obs;
    std::vector<bool> unknown;
    std::vector<int32_t> index;
    TRonchiFitOptions options;
    ASSERT_TRUE(loaded.BuildFitInput(obs, unknown, index, options, error)) << error;
    EXPECT_EQ(unknown, (std::vector<bool>{false, true, false, true}));
    EXPECT_FALSE(options.PositionFree);
    options.MaxIterations = f.Options.MaxIterations;
    options.ExtraStarts = f.Options.ExtraStarts;
    options.SphericalScan = f.Options.SphericalScan;
    TRonchiFitResult result;
    double ratio = 0;
    ASSERT_TRUE(FitWithSideSearch(obs, unknown, options, result, ratio, error)) << error;
    for (size_t i = 0; i < obs.size(); ++i)
        EXPECT_EQ(obs[i].Grating.Distance > 0, f.All[i].Grating.Distance > 0) << i;
    for (const TRonchiMode& m : result.Modes)
        EXPECT_NEAR(m.Value, f.TruthMode(m.N, m.M), 5.0) << m.N << "," << m.M;
}

} // namespace
} // namespace ronchi
