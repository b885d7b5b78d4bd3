// PSF, MTF and Strehl: a flat pupil, an aberrated one against numpy's PSF, the MTF of an
// obstructed pupil against its overlap-area curve, and the inputs that give no figures.

#include "interferogram/engine/IFOptics.h"

#include "IFFFTTestUtil.h"
#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoZernike.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace interferogram
{
namespace
{

using framework::TByteMask;
using framework::TDoubleImage;

// Marks with 1 the cells whose distance from the pupil centre lies between `eps` and 1, both ends
// included; `eps` is thus the obstruction as a fraction of the pupil radius, and 0 gives a full
// disc.
TByteMask Annulus(int32_t n, double eps)
{
    TByteMask mask(n, n, 0);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            double x = 0, y = 0;
            framework::PupilCoordinates(n, c, r, x, y);
            const double rho = std::hypot(x, y);
            mask[r][c] = rho <= 1 && rho >= eps ? 1 : 0;
        }
    return mask;
}

// Astigmatism and coma scaled to `rmsNm` over the mask, plus one wave of tilt across the pupil,
// which moves the PSF peak four PSF pixels off the centre.
TDoubleImage AberratedMap(const TByteMask& mask, double rmsNm, double wavelengthNm)
{
    const int32_t n = mask.Height();
    TDoubleImage map(n, n, 0.0);
    framework::TDoubleVector coefs(8, 0.0);
    // Only the ratio of the two terms matters, because the map is rescaled by its measured RMS
    // below.
    coefs[5] = 1.0;
    coefs[7] = -0.7;
    framework::RenderZernikeMap(map, coefs, n, mask, 0);
    double pv = 0, rms = 0;
    // The RMS is taken before the tilt goes in, so `rmsNm` describes the astigmatism and coma
    // alone.
    framework::MapPvRms(map, mask, pv, rms);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            double x = 0, y = 0;
            framework::PupilCoordinates(n, c, r, x, y);
            // x runs from -1 to 1 across the pupil, so half a wavelength times x spans one wave:
            // at 632.8 nm from -316.4 to +316.4 nm.
            map[r][c] = mask[r][c] ? map[r][c] * rmsNm / rms + 0.5 * wavelengthNm * x : 0.0;
        }
    return map;
}

// Runs the Python script with `args` and reads its output as numbers separated by white space. A
// nonzero exit code throws, which ends the calling test as failed with the script's output in the
// message.
std::vector<double> RunOracle(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {orvo::testing::Python(),
                                     orvo::testing::SourcePath("interferogram/engine/tests/optics_oracle.py")};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = orvo::testing::RunTool(argv, {}, 60000);
    if (result.ExitCode != 0)
        throw std::runtime_error("optics_oracle.py failed: " + result.Output);
    std::istringstream in(result.Output);
    std::vector<double> values;
    // Reading stops at the first token that is not a number, so callers check the count before
    // they index the result.
    for (double v = 0; in >> v;)
        values.push_back(v);
    return values;
}

TEST(IFOptics, FlatPupilIsPerfect)
{
    const TByteMask mask = Annulus(200, 0);
    TOpticsResult r;
    ComputeOpticsResult(632.8, TDoubleImage(200, 200, 0.0), mask, r);
    ASSERT_TRUE(r.Ok);
    EXPECT_DOUBLE_EQ(r.Strehl, 1.0);
    // Exact equality is meant here and for the MTF: with a zero map the actual and the perfect
    // pupil hold the same values.
    EXPECT_TRUE(r.PsfCrop == r.PerfectPsfCrop);
    EXPECT_EQ(r.Mtf, r.PerfectMtf);
    EXPECT_EQ(r.PsfCrop.Height(), kPsfCropSize);
    EXPECT_DOUBLE_EQ(r.PsfCrop[48][48], 1.0); // the peak, at the centre of the crop
    ASSERT_EQ(r.Mtf.size(), size_t(kMtfPoints));
    EXPECT_NEAR(r.Mtf[0], 1.0, 1e-12);
    // Point 128 sits at relative frequency 1, the cutoff, where the shifted pupils no longer
    // overlap.
    EXPECT_EQ(r.Mtf[128], 0.0);
    EXPECT_DOUBLE_EQ(r.MtfFreq[128], 1.0);
    EXPECT_EQ(r.AiryRadiusPx, 4.88);
}

TEST(IFOptics, StrehlMatchesNumpy)
{
    // 128 cells: one map cell per pupil sample, so numpy sees exactly the pupil sampled here.
    const int32_t n = kPupilSamples;
    const double wl = 632.8;
    const TByteMask mask = Annulus(n, 0.2);
    // 0.05 waves RMS is 31.64 nm at this wavelength.
    const TDoubleImage map = AberratedMap(mask, 0.05 * wl, wl);
    iffft_test::TScratchDir dir;
    const std::string file = dir.Path() + "/map.bin";
    {
        // The file has no header: n x n doubles in native byte order, then n x n mask bytes, which
        // is why n goes to the script as an argument. The block closes the stream, so all data is
        // flushed before the script opens the file.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(map.Data()), std::streamsize(map.Size() * sizeof(double)));
        out.write(reinterpret_cast<const char*>(mask.Data()), std::streamsize(mask.Size()));
    }
    // The wavelength is repeated here as text and has to change together with `wl`.
    const std::vector<double> expected = RunOracle({"strehl", file, std::to_string(n), "632.8"});
    ASSERT_EQ(expected.size(), 1u);

    TOpticsResult r;
    ComputeOpticsResult(wl, map, mask, r);
    ASSERT_TRUE(r.Ok);
    // The tolerance is relative, 1 % of numpy's value. The estimate on the next line is
    // exp(-0.0987), about 0.906, and leaves out the tilt, which shifts the peak without lowering
    // it.
    EXPECT_NEAR(r.Strehl, expected[0], 0.01 * expected[0]);
    EXPECT_NEAR(r.Strehl, std::exp(-std::pow(2 * M_PI * 0.05, 2)), 0.02); // Marechal, for scale
    // The tilt moves the peak: the Strehl ratio is not the value at the centre.
    EXPECT_LT(r.PsfCrop[48][48], r.Strehl);
    EXPECT_NEAR(r.Mtf[0], 1.0, 1e-12);
}

TEST(IFOptics, MtfOfAnObstructedPupilFollowsTheDiffractionCurve)
{
    for (const double eps : {0.0, 0.35})
    {
        SCOPED_TRACE(eps);
        const std::vector<double> expected = RunOracle({"mtf", std::to_string(eps)});
        ASSERT_EQ(expected.size(), size_t(kMtfPoints));
        TOpticsResult r;
        // The map is flat, so the obstruction alone shapes the curve; 256 cells are more than the
        // 128 pupil samples.
        ComputeOpticsResult(550, TDoubleImage(256, 256, 0.0), Annulus(256, eps), r);
        ASSERT_TRUE(r.Ok);
        // The 0.03 is an absolute tolerance in MTF units, and the last point is not compared.
        for (int32_t k = 0; k < kMtfPoints - 1; ++k)
            EXPECT_NEAR(r.PerfectMtf[size_t(k)], expected[size_t(k)], 0.03) << k;
    }
}

TEST(IFOptics, InputsWithoutFigures)
{
    // Each case spoils one property of an otherwise plausible input, so a failure points at one
    // check.
    struct TCase
    {
        const char* Name;
        TDoubleImage Map;
        TByteMask Mask;
        double Wavelength;
    };
    std::vector<TCase> cases;
    cases.push_back({"7 x 7 map", TDoubleImage(7, 7, 0.0), TByteMask(7, 7, 1), 632.8});
    cases.push_back({"mask of another size", TDoubleImage(64, 64, 0.0), TByteMask(32, 32, 1), 632.8});
    // Map and mask agree in size here, so it is the shape that has to be refused.
    cases.push_back({"narrow map", TDoubleImage(64, 32, 0.0), TByteMask(64, 32, 1), 632.8});
    cases.push_back({"wavelength 0", TDoubleImage(64, 64, 0.0), TByteMask(64, 64, 1), 0});
    cases.push_back({"empty mask", TDoubleImage(64, 64, 0.0), TByteMask(64, 64, 0), 632.8});
    TDoubleImage holed(64, 64, 0.0);
    // One NaN among the 4096 pupil samples must be enough to refuse the whole map.
    holed[32][32] = std::nan("");
    cases.push_back({"a NaN in the pupil", std::move(holed), TByteMask(64, 64, 1), 632.8});
    for (const TCase& c : cases)
    {
        TOpticsResult r;
        // Set beforehand, so a call that returns early without clearing the flag fails the test.
        r.Ok = true;
        ComputeOpticsResult(c.Wavelength, c.Map, c.Mask, r);
        EXPECT_FALSE(r.Ok) << c.Name;
        EXPECT_TRUE(r.PsfCrop.Empty() && r.Mtf.empty() && r.MtfFreq.empty()) << c.Name;
        EXPECT_EQ(r.Strehl, 0) << c.Name;
    }
}

TEST(IFOptics, SmallMapsAreRepeatedLargeOnesSubsampled)
{
    // A 16-cell map and its 8-fold repetition to 128 cells give the same PSF.
    const TByteMask small = Annulus(16, 0);
    TByteMask repeated(kPupilSamples, kPupilSamples, 0);
    // Row and column r / 8 take cells 0 to 7 from source cell 0 and 120 to 127 from cell 15. The
    // rim keeps its coarse steps; `Annulus(128, 0)` would draw a finer one and the PSFs would
    // differ.
    for (int32_t r = 0; r < kPupilSamples; ++r)
        for (int32_t c = 0; c < kPupilSamples; ++c)
            repeated[r][c] = small[r / 8][c / 8];
    TDoubleImage a, b;
    ASSERT_TRUE(ComputePSF(a, TDoubleImage(16, 16, 0.0), small, true, 500));
    ASSERT_TRUE(ComputePSF(b, TDoubleImage(128, 128, 0.0), repeated, true, 500));
    ASSERT_EQ(a.Height(), kPsfSize);
    EXPECT_TRUE(a == b);
}

} // namespace
} // namespace interferogram
