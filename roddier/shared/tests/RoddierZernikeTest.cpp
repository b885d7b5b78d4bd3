// Annular Zernike modes: the mode order, the radial polynomials (against the direct sum and
// scipy's Jacobi polynomials), the orthonormal basis on several masks, the fit (against numpy's
// least squares), the basis cache and the failure texts.

#include "roddier/shared/RoddierZernike.h"

#include "framework/image/shared/OrvoTypes.h"
#include "platform/classlib/Exception.h"
#include "platform/os/Threads.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierProfiler.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace roddier
{
namespace
{

// Runs the fit, the basis builder and the cache on small synthetic pupils and checks the results
// against exact values, an outside Python script or a second run. Mask builders feed a seeded
// wavefront generator, and a wrapper turns the fit's many output arguments into one value that
// tests can compare. The basis cache, the mask hash hook and the profile counters are shared by
// the whole process, so the fixture resets them around each test. Tests that count hits or
// rebuilds therefore depend on the exact sequence of fits in their body.
const std::string kTooFew = "The pupil mask does not contain enough samples for the Zernike fit.";
const std::string kSingular = "Singular annular Zernike mode.";

// Gathers the fit's output arguments, so that two runs can be held side by side and compared field
// by field.
struct TFit
{
    TZernikeCoefficientArray Coefficients;
    TDoubleImage ModalMap, FilteredMap;
    double ModalRms = 0, ModalPv = 0, FilteredRms = 0, FilteredPv = 0;
};

// A flag set to true takes that family of modes out of the filtered map and leaves the
// coefficients alone. The defaults remove nothing beyond piston, which is unused in any case.
TFit Fit(const TDoubleImage& wf, const TByteMask& mask, int32_t order, bool tilt = false, bool defocus = false,
         bool coma = false, bool astig = false, bool spherical = false)
{
    TFit f;
    FitAnnularZernike(wf, mask, order, tilt, defocus, coma, astig, spherical, f.Coefficients, f.ModalMap, f.FilteredMap,
                      f.ModalRms, f.ModalPv, f.FilteredRms, f.FilteredPv);
    return f;
}

// Turns the outcome into text, so a fit that unexpectedly succeeds fails the comparison with a
// readable value. Only platform::Exception is caught; another exception type escapes and fails the
// calling test.
std::string FitError(const TDoubleImage& wf, const TByteMask& mask, int32_t order)
{
    try
    {
        Fit(wf, mask, order);
    }
    catch (const platform::Exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

TByteMask Disc(int32_t size, double r)
{
    TByteMask m;
    // The centre is in pixel coordinates: an even size such as 40 puts it between pixels at 19.5,
    // an odd size such as 41 puts it on pixel 20. Tests that need a sample at radius zero rely on
    // the odd case.
    MakeDiscMask(m, size, size, (size - 1) / 2.0, (size - 1) / 2.0, r);
    return m;
}

TByteMask Annulus(int32_t size, double r, double inner)
{
    TByteMask m;
    MakeAnnularMask(m, size, size, (size - 1) / 2.0, (size - 1) / 2.0, r, inner);
    return m;
}

// A disc with a spider vane, a cut edge and seeded holes.
TByteMask Irregular(int32_t size, double r, uint64_t seed)
{
    TByteMask m = Disc(size, r);
    framework::TOrvoRandom rnd;
    framework::RandomSeed(rnd, seed);
    // The random draw comes last in the condition, so pixels on the vane or in the cut rows use up
    // no random number. Reordering the tests would move the holes for a given seed. With size 40
    // the vane is column 23 and the cut removes rows 33 to 39.
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
            if (x == size / 2 + 3 || y > size - 8 || framework::RandomNext(rnd) < 0.05)
                m[y][x] = 0;
    return m;
}

// A smooth seeded wavefront in nm with some noise, zero outside the mask.
TDoubleImage Wavefront(const TByteMask& mask, uint64_t seed)
{
    framework::TOrvoRandom rnd;
    framework::RandomSeed(rnd, seed);
    TDoubleImage wf(mask.Height(), mask.Width(), 0.0);
    const double cx = (mask.Width() - 1) / 2.0, cy = (mask.Height() - 1) / 2.0;
    for (int32_t y = 0; y < mask.Height(); ++y)
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (mask[y][x])
            {
                // Coordinates are scaled by a fixed 20 pixels, not by the mask radius. The
                // constant 30 gives the fit a piston to find, and the sine is no polynomial, so
                // low orders leave a residual. Noise is drawn for mask samples only, so the same
                // seed on another mask gives other noise.
                const double u = (x - cx) / 20, v = (y - cy) / 20;
                wf[y][x] = 30 + 12 * u - 7 * v + 25 * (u * u + v * v) + 9 * u * v * v + 4 * std::sin(3 * u) +
                           framework::RandomGauss(rnd);
            }
    return wf;
}

// Gives the scale for a relative tolerance. A NaN entry is passed over, because std::max(m, NaN)
// keeps m.
double MaxAbs(const TZernikeCoefficientArray& c)
{
    double m = 0;
    for (const auto& e : c)
        m = std::max(m, std::abs(e.Value));
    return m;
}

class RoddierZernike : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The counters must start at zero along with an empty cache, otherwise fits from an
        // earlier test would show up in the hit and rebuild counts.
        ClearZernikeBasisCache();
        ProfileReset();
    }
    void TearDown() override
    {
        // Runs even when a test stopped at a failed ASSERT, so a hash installed for one test
        // cannot reach the next.
        SetZernikeMaskHashForTesting(nullptr);
        ClearZernikeBasisCache();
    }
};

TEST_F(RoddierZernike, ModeOrderAndCount)
{
    TIntArray n, m;
    ZernikeModeLists(4, n, m);
    // Modes run by n and then by m in steps of 2, which puts mode (n, m) at index (n(n + 2) + m) /
    // 2. Defocus (2, 0) lands at 8 / 2 = 4 and (4, -2) at 22 / 2 = 11, the indices used for the
    // names below.
    EXPECT_EQ(n, (TIntArray{0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4}));
    EXPECT_EQ(m, (TIntArray{0, -1, 1, -2, 0, 2, -3, -1, 1, 3, -4, -2, 0, 2, 4}));
    // The count is (order + 1)(order + 2) / 2, so order 30 gives 31 * 32 / 2 = 496. A negative
    // order means no modes and is not an error.
    const std::pair<int32_t, int32_t> counts[] = {{-1, 0}, {-5, 0}, {0, 1}, {4, 15}, {8, 45}, {30, 496}};
    for (auto [order, count] : counts)
    {
        EXPECT_EQ(ZernikeModeCount(order), count) << order;
        // The arrays still hold the previous case's lists, so the size check also shows that they
        // are replaced and not appended to.
        ZernikeModeLists(order, n, m);
        EXPECT_EQ(int32_t(n.size()), count) << order;
    }

    const TDoubleImage wf = Wavefront(Disc(40, 18), 1);
    const TFit f = Fit(wf, Disc(40, 18), 4);
    ASSERT_EQ(f.Coefficients.size(), 15u);
    EXPECT_EQ(f.Coefficients[4].Name, "Defocus");
    EXPECT_EQ(f.Coefficients[12].Name, "Spherical aberration");
    EXPECT_EQ(f.Coefficients[11].Name, "Z(4,-2)");
}

TEST_F(RoddierZernike, RadialPolynomialAgreesWithTheDirectSum)
{
    // Only pairs with n - m even and m between 0 and n are valid, hence the start at n % 2 and the
    // step of 2.
    for (int32_t n = 0; n <= 12; ++n)
        for (int32_t m = n % 2; m <= n; m += 2)
            for (int i = 0; i <= 20; ++i)
            {
                const double rho = i / 20.0;
                EXPECT_NEAR(RadialPolynomial(n, m, rho), RadialPolynomialJacobi(n, m, rho), 1e-12)
                    << n << " " << m << " " << rho;
            }
    // At the rim each valid radial polynomial is 1. The first function must hit it exactly here,
    // while the second is allowed rounding error.
    EXPECT_EQ(RadialPolynomial(4, 0, 1), 1);
    EXPECT_NEAR(RadialPolynomialJacobi(4, 0, 1), 1, 1e-15);
    // Invalid pairs give 0.
    for (auto [n, m] : {std::pair{3, 0}, {2, 4}, {5, 2}, {4, -2}})
    {
        EXPECT_EQ(RadialPolynomial(n, m, 0.7), 0) << n << " " << m;
        EXPECT_EQ(RadialPolynomialJacobi(n, m, 0.7), 0) << n << " " << m;
    }
}

TEST_F(RoddierZernike, RadialPolynomialAgreesWithScipy)
{
    const auto out = orvo::testing::RunTool(
        {orvo::testing::Python(), orvo::testing::SourcePath("roddier/shared/tests/zernike_oracle.py"), "radial", "20"});
    ASSERT_EQ(out.ExitCode, 0) << out.Output;
    std::istringstream in(out.Output);
    int32_t n = 0, m = 0;
    double rho = 0, expected = 0;
    int lines = 0;
    while (in >> n >> m >> rho >> expected)
    {
        ++lines;
        // The tolerance is absolute for values up to 1 and relative above that.
        EXPECT_NEAR(RadialPolynomial(n, m, rho), expected, 1e-10 * std::max(1.0, std::abs(expected)))
            << n << " " << m << " " << rho;
    }
    // Without this count, empty or truncated output would pass, since the loop would simply
    // compare less. There are 121 valid pairs for n from 0 to 20, and each needs 11 radii.
    EXPECT_EQ(lines, 121 * 11);
}

TEST_F(RoddierZernike, BasisIsOrthonormalOnTheSamples)
{
    const std::pair<const char*, TByteMask> masks[] = {
        {"disc", Disc(64, 30)}, {"annulus", Annulus(64, 30, 12)}, {"irregular", Irregular(64, 30, 7)}};
    TIntArray n, m;
    ZernikeModeLists(8, n, m);
    for (const auto& [name, mask] : masks)
    {
        TZernikeBasisPtr basis;
        int32_t failing = 0;
        ASSERT_EQ(GetZernikeBasis(64, 64, mask, n, m, basis, failing), TZernikeBasisStatus::zbsOk) << name;
        // The variable started at 0, so -1 shows that the call itself reports that no mode failed.
        EXPECT_EQ(failing, -1);
        ASSERT_EQ(basis->ModeCount, 45);
        EXPECT_EQ(basis->SampleCount, int32_t(CountMask(mask))) << name;
        EXPECT_EQ(basis->CenterX, 31.5);
        const size_t s = size_t(basis->SampleCount);
        double worst = 0;
        // The inner product is symmetric, so the lower triangle with its diagonal is enough: 45 *
        // 46 / 2 = 1035 pairs.
        for (int32_t k = 0; k < 45; ++k)
            for (int32_t l = 0; l <= k; ++l)
            {
                double sum = 0;
                for (size_t j = 0; j < s; ++j)
                    sum += basis->Basis[k][j] * basis->Basis[l][j];
                // Rows are normalised to a mean square of 1, not a sum of 1, so the sum is divided
                // by the sample count. This convention is what makes a coefficient equal to the
                // RMS of its mode.
                worst = std::max(worst, std::abs(sum / double(s) - (k == l ? 1.0 : 0.0)));
            }
        EXPECT_LT(worst, 1e-12) << name;
    }
}

TEST_F(RoddierZernike, ProjectionOfOneBasisRow)
{
    const TByteMask mask = Annulus(48, 22, 7);
    TIntArray n, m;
    ZernikeModeLists(6, n, m);
    TZernikeBasisPtr basis;
    int32_t failing = 0;
    ASSERT_EQ(GetZernikeBasis(48, 48, mask, n, m, basis, failing), TZernikeBasisStatus::zbsOk);
    // Order 6 has 28 modes, so the picks include piston at 0 and the very last mode at 27.
    for (int32_t k : {0, 4, 7, 12, 27})
    {
        TDoubleImage wf(48, 48, 0.0);
        // Basis columns are numbered by sample, and SampleX and SampleY lead from that number back
        // to the pixel. Pixels outside the mask stay zero.
        for (int32_t j = 0; j < basis->SampleCount; ++j)
            wf[basis->SampleY[size_t(j)]][basis->SampleX[size_t(j)]] = 100 * basis->Basis[k][j];
        const TFit f = Fit(wf, mask, 6);
        for (int32_t i = 0; i < 28; ++i)
            EXPECT_NEAR(f.Coefficients[size_t(i)].Value, i == k ? 100.0 : 0.0, 1e-10) << k << " " << i;
        // The mode's RMS is its coefficient; piston is never in the maps.
        EXPECT_NEAR(f.ModalRms, k == 0 ? 0.0 : 100.0, 1e-9) << k;
    }
}

TEST_F(RoddierZernike, CoefficientsEqualNumpyLeastSquares)
{
    orvo::testing::TTempDir dir;
    struct TCase
    {
        const char* Name;
        TByteMask Mask;
        int32_t Order;
    };
    const TCase cases[] = {{"annulus", Annulus(56, 26, 9), 8}, {"irregular", Irregular(50, 23, 3), 6}};
    for (const TCase& c : cases)
    {
        const TDoubleImage wf = Wavefront(c.Mask, 11);
        const int32_t w = c.Mask.Width(), h = c.Mask.Height();
        {
            // Each stream is a temporary that closes at the end of its statement, so both files
            // are complete before the tool starts. The files are raw values without a header,
            // which is why width and height go on the command line.
            std::ofstream(dir / "mask.bin", std::ios::binary)
                .write(reinterpret_cast<const char*>(c.Mask.Data()), std::streamsize(c.Mask.Size()));
            std::ofstream(dir / "wf.bin", std::ios::binary)
                .write(reinterpret_cast<const char*>(wf.Data()), std::streamsize(wf.Size() * sizeof(double)));
        }
        const auto out = orvo::testing::RunTool(
            {orvo::testing::Python(), orvo::testing::SourcePath("roddier/shared/tests/zernike_oracle.py"), "fit",
             std::to_string(w), std::to_string(h), std::to_string(c.Order), dir / "mask.bin", dir / "wf.bin"});
        ASSERT_EQ(out.ExitCode, 0) << out.Output;
        const TFit f = Fit(wf, c.Mask, c.Order);
        std::istringstream in(out.Output);
        // Coefficients near zero carry rounding error from the large ones, so the tolerance
        // follows the largest coefficient instead of each value.
        const double scale = MaxAbs(f.Coefficients);
        size_t i = 0;
        for (double expected = 0; in >> expected; ++i)
        {
            // Stops before indexing past the end if the tool prints too many values; the count
            // after the loop catches too few.
            ASSERT_LT(i, f.Coefficients.size()) << c.Name;
            EXPECT_NEAR(f.Coefficients[i].Value, expected, 1e-9 * scale) << c.Name << " mode " << i;
        }
        EXPECT_EQ(i, size_t(ZernikeModeCount(c.Order))) << c.Name;
    }
}

TEST_F(RoddierZernike, UsedFlagsMapsAndFigures)
{
    const TByteMask mask = Annulus(40, 18, 5);
    const TDoubleImage wf = Wavefront(mask, 5);
    const TFit all = Fit(wf, mask, 4);
    // Piston is fitted but never marked as used, even with all flags off.
    for (const auto& c : all.Coefficients)
        EXPECT_EQ(c.Used, !(c.N == 0 && c.M == 0)) << c.N << " " << c.M;
    // With no flag set the filtered map leaves out nothing more than the modal map does, so the
    // two must be identical to the last bit.
    EXPECT_TRUE(all.FilteredMap == all.ModalMap);
    EXPECT_EQ(all.FilteredRms, all.ModalRms);

    struct TCase
    {
        bool Tilt, Defocus, Coma, Astig, Spherical;
        std::vector<std::pair<int32_t, int32_t>> Removed;
    };
    // Tilt, coma and astigmatism each remove a pair of modes with opposite m, while defocus and
    // spherical aberration each remove a single mode with m = 0. Coma here means only the
    // third-order pair.
    const TCase cases[] = {
        {true, false, false, false, false, {{1, -1}, {1, 1}}}, {false, true, false, false, false, {{2, 0}}},
        {false, false, true, false, false, {{3, -1}, {3, 1}}}, {false, false, false, true, false, {{2, -2}, {2, 2}}},
        {false, false, false, false, true, {{4, 0}}},
    };
    for (const TCase& c : cases)
    {
        const TFit f = Fit(wf, mask, 4, c.Tilt, c.Defocus, c.Coma, c.Astig, c.Spherical);
        double expected = 0;
        for (size_t k = 0; k < f.Coefficients.size(); ++k)
        {
            const auto& z = f.Coefficients[k];
            const bool removed = std::find(c.Removed.begin(), c.Removed.end(), std::pair{z.N, z.M}) != c.Removed.end();
            EXPECT_EQ(z.Used, !removed && !(z.N == 0 && z.M == 0)) << z.N << " " << z.M;
            EXPECT_EQ(z.Value, all.Coefficients[k].Value); // the flags do not change the fit
            if (z.Used)
                expected += z.Value * z.Value;
        }
        // Orthonormal modes: the RMS of the filtered map is the root of the used squares.
        EXPECT_NEAR(f.FilteredRms, std::sqrt(expected), 1e-9);
        EXPECT_TRUE(f.ModalMap == all.ModalMap);
    }
    // Outside the mask both maps are zero; PV is max - min over the samples.
    double lo = 1e300, hi = -1e300;
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
            if (!mask[y][x])
                EXPECT_EQ(all.ModalMap[y][x], 0);
            else
            {
                lo = std::min(lo, all.ModalMap[y][x]);
                hi = std::max(hi, all.ModalMap[y][x]);
            }
    EXPECT_EQ(all.ModalPv, hi - lo);
}

TEST_F(RoddierZernike, FailureTexts)
{
    const TDoubleImage wf40(40, 40, 1.0);
    TByteMask ten(40, 40, 0);
    for (int32_t i = 0; i < 10; ++i)
        ten[3 + i][5] = 1;
    TByteMask centre(41, 41, 0);
    // On a 41 pixel image this is the exact centre, at radius zero. One sample would be enough in
    // number for one mode, so the case shows that the count alone does not make a mask usable.
    centre[20][20] = 1;
    TByteMask row(40, 40, 0); // all samples on one line: tilt Y vanishes there
    // Row 19 lies 0.5 above the centre at 19.5, so y is the same for all samples and tilt Y is
    // just a multiple of piston. The 40 samples exceed the 3 modes of order 1, so the case gets
    // past the count check and fails as singular.
    for (int32_t x = 0; x < 40; ++x)
        row[19][x] = 1;
    TByteMask one(40, 40, 0);
    one[3][7] = 1;
    const TDoubleImage wf41(41, 41, 1.0);

    struct TCase
    {
        const char* Name;
        // Borrowed pointers: the images and masks are locals of the test and outlive the table.
        const TDoubleImage* Wf;
        const TByteMask* Mask;
        int32_t Order;
        std::string Error;
    };
    const TByteMask empty40(40, 40, 0);
    const TByteMask none;
    const TByteMask disc = Disc(40, 18);
    // The order -1 case needs no samples for its zero modes and still fails, so an empty mask is
    // refused in its own right.
    const TCase cases[] = {
        {"ten samples, 15 modes", &wf40, &ten, 4, kTooFew},
        {"empty mask", &wf40, &empty40, 2, kTooFew},
        {"empty mask, order -1", &wf40, &empty40, -1, kTooFew},
        {"all samples at the centre", &wf41, &centre, 0, kTooFew},
        {"samples on one row", &wf40, &row, 1, kSingular},
        {"mask of another size", &wf41, &disc, 2, "The wavefront and the pupil mask differ in size."},
        {"no mask at all", &wf40, &none, 2, "The wavefront and the pupil mask differ in size."},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FitError(*c.Wf, *c.Mask, c.Order), c.Error) << c.Name;

    // One sample off the centre carries piston; order -1 fits no mode at all.
    const TFit piston = Fit(wf40, one, 0);
    ASSERT_EQ(piston.Coefficients.size(), 1u);
    // A flat wavefront of 1 is pure piston, so the coefficient is exactly 1 and the modal map,
    // which leaves piston out, has no RMS.
    EXPECT_EQ(piston.Coefficients[0].Value, 1.0);
    EXPECT_EQ(piston.ModalRms, 0);
    const TFit noModes = Fit(wf40, disc, -1);
    EXPECT_TRUE(noModes.Coefficients.empty());
    EXPECT_EQ(noModes.FilteredRms, 0);
    // Order 30 (496 modes) on a disc of about 2600 samples: a result or the singular text.
    const TByteMask big = Disc(60, 29);
    const std::string high = FitError(Wavefront(big, 2), big, 30);
    EXPECT_TRUE(high == "(no error)" || high == kSingular) << high;
}

TEST_F(RoddierZernike, NonFiniteSamplesGiveNaN)
{
    const TByteMask mask = Disc(32, 14);
    TDoubleImage wf = Wavefront(mask, 4);
    // The pixel lies inside the disc, 0.7 from its centre. Each coefficient sums over all samples,
    // so one NaN reaches them all. PV is checked separately, because a plain min and max scan can
    // skip NaN.
    wf[16][16] = std::numeric_limits<double>::quiet_NaN();
    const TFit f = Fit(wf, mask, 3);
    EXPECT_TRUE(std::isnan(f.Coefficients[4].Value));
    EXPECT_TRUE(std::isnan(f.ModalRms));
    EXPECT_TRUE(std::isnan(f.ModalPv));
    EXPECT_TRUE(std::isnan(f.FilteredPv));
    // Infinity must also end as NaN, the result of inf - inf, and not as an infinite PV.
    wf[16][16] = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(std::isnan(Fit(wf, mask, 3).ModalPv));
}

TEST_F(RoddierZernike, MemoryLimit)
{
    struct TCase
    {
        int32_t Modes, Samples;
        std::string Message;
    };
    // A basis takes modes * samples * 8 bytes: 200 * 700000 * 8 is 1120000000 bytes, or 1068 MiB.
    // The limit itself is allowed, as one mode on 134217728 samples shows. The third case is 16
    // bytes over, so it is refused although its rounded size reads the same as the limit.
    const TCase cases[] = {
        {200, 700000,
         "Zernike fit: 200 Zernike modes on 700000 samples need 1068 MiB (limit 1024 MiB); reduce the Zernike order, "
         "bin or crop the images."},
        {1, 134217728, ""}, // exactly 1 GiB
        {2, 67108865,
         "Zernike fit: 2 Zernike modes on 67108865 samples need 1024 MiB (limit 1024 MiB); reduce the Zernike order, "
         "bin or crop the images."},
        {45, 125000, ""},
        {0, 0, ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CheckZernikeMemory(c.Modes, c.Samples, "Zernike fit"), c.Message) << c.Modes << " " << c.Samples;
    // The caller's label opens the message, so the same check serves other fits.
    EXPECT_EQ(CheckZernikeMemory(300, 700000, "DM fit").substr(0, 8), "DM fit: ");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(RoddierZernike, MemoryMessageComesBeforeAnyLargeAllocation)
{
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
    // 200 modes on 700 000 samples: in a child whose address space allows 256 MiB more than it
    // uses, the fit must refuse with the message rather than fail to allocate.
    const TByteMask mask(700, 1000, 1);
    const TDoubleImage wf(700, 1000, 0.0);
    TIntArray n, m;
    ZernikeModeLists(19, n, m);
    // Order 19 gives 210 modes; cutting both lists to 200 matches the figures in the expected
    // message.
    n.resize(200);
    m.resize(200);
    // The limit is set in a child because a lowered hard limit normally cannot be raised again and
    // would starve the tests that follow. The mask is built before the fork, so it counts as
    // memory already in use and not against the 256 MiB margin.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        // The first field of statm is the total virtual size in pages, the quantity that RLIMIT_AS
        // restricts.
        statm >> pages;
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
        const rlimit rl{limit, limit};
        setrlimit(RLIMIT_AS, &rl);
        int code = 3;
        try
        {
            TZernikeBasisPtr basis;
            int32_t failing = 0;
            // Width comes before height here, while the mask constructor takes the row count
            // first.
            GetZernikeBasis(1000, 700, mask, n, m, basis, failing);
            code = 2;
        }
        catch (const platform::Exception& e)
        {
            code = std::string(e.what()).starts_with("Zernike fit: 200 Zernike modes on 700000 samples") ? 0 : 1;
        }
        catch (...)
        {
            // Allocating the 1068 MiB basis before the check would exceed the margin, and the
            // resulting std::bad_alloc would end up here.
            code = 4;
        }
        // Leaves without running exit handlers or returning into the test runner, which would
        // otherwise carry on with the remaining tests in the child.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this must hold before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another message, 2: no error, 3/4: failed otherwise";
}

TEST_F(RoddierZernike, CacheHitsRebuildsAndEviction)
{
    const TByteMask a = Disc(40, 18), b = Annulus(40, 18, 6), c = Irregular(40, 18, 9);
    // The full disc covers the other two masks, so one wavefront serves all three.
    const TDoubleImage wf = Wavefront(a, 1);
    const TFit first = Fit(wf, a, 5);
    const TFit second = Fit(wf, a, 5);
    EXPECT_EQ(ProfileZernikeCacheRebuilds(), 1);
    EXPECT_EQ(ProfileZernikeCacheHits(), 1);
    EXPECT_EQ(first.Coefficients[7].Value, second.Coefficients[7].Value);

    // Another order is another mode list: a rebuild.
    Fit(wf, a, 4);
    EXPECT_EQ(ProfileZernikeCacheRebuilds(), 2);
    // Both resets are needed: an entry left over from above would use a cache slot and shift the
    // evictions counted below.
    ClearZernikeBasisCache();
    ProfileReset();

    // a, b cached; a used again; c evicts b (used least recently); then a hits and b rebuilds.
    Fit(wf, a, 3);
    Fit(wf, b, 3);
    Fit(wf, a, 3);
    Fit(wf, c, 3);
    EXPECT_EQ(ProfileZernikeCacheRebuilds(), 3);
    EXPECT_EQ(ProfileZernikeCacheHits(), 1);
    Fit(wf, a, 3);
    EXPECT_EQ(ProfileZernikeCacheHits(), 2);
    Fit(wf, b, 3);
    EXPECT_EQ(ProfileZernikeCacheRebuilds(), 4);

    // A hit hands out the cached basis itself, read-only.
    TIntArray n, m;
    ZernikeModeLists(3, n, m);
    TZernikeBasisPtr p1, p2;
    int32_t failing = 0;
    // The last fit put b back with the order 3 mode list, so both calls find the same entry.
    GetZernikeBasis(40, 40, b, n, m, p1, failing);
    GetZernikeBasis(40, 40, b, n, m, p2, failing);
    EXPECT_EQ(p1.get(), p2.get());
    // The same mask with another image size is another basis (another centre).
    GetZernikeBasis(41, 40, b, n, m, p2, failing);
    EXPECT_NE(p1.get(), p2.get());
    EXPECT_EQ(p2->CenterX, 20);

    // Equal non-zero patterns are equal masks.
    TByteMask b255 = b.Clone();
    for (auto& v : b255.Values())
        v = v ? 255 : 0;
    const int64_t hits = ProfileZernikeCacheHits();
    GetZernikeBasis(40, 40, b255, n, m, p2, failing);
    EXPECT_EQ(ProfileZernikeCacheHits(), hits + 1);
}

TEST_F(RoddierZernike, TheStoredMaskNotTheHashDecidesAHit)
{
    // With a constant hash all masks collide. Image size and mode list are also equal for a and b,
    // so only a comparison of the masks can tell them apart.
    SetZernikeMaskHashForTesting([](const TByteMask&) { return uint64_t(42); });
    const TByteMask a = Disc(40, 18), b = Annulus(40, 18, 6);
    const TDoubleImage wf = Wavefront(a, 1);
    Fit(wf, a, 4);
    const TFit fb = Fit(wf, b, 4);
    EXPECT_EQ(ProfileZernikeCacheHits(), 0);
    EXPECT_EQ(ProfileZernikeCacheRebuilds(), 2);
    SetZernikeMaskHashForTesting(nullptr);
    // Drops the bases stored under the constant hash, so the reference fit below is built from
    // scratch and owes nothing to the colliding entries.
    ClearZernikeBasisCache();
    const TFit fresh = Fit(wf, b, 4);
    for (size_t k = 0; k < fb.Coefficients.size(); ++k)
        EXPECT_EQ(fb.Coefficients[k].Value, fresh.Coefficients[k].Value) << k;
}

TEST_F(RoddierZernike, LargeBasesAreNotCached)
{
    // 8 modes on 3 150 625 samples: 192.3 MiB, just above the cache's 192 MiB.
    const TByteMask mask(1775, 1775, 1);
    TIntArray n, m;
    ZernikeModeLists(3, n, m);
    n.resize(8);
    m.resize(8);
    TZernikeBasisPtr basis;
    int32_t failing = 0;
    ASSERT_EQ(GetZernikeBasis(1775, 1775, mask, n, m, basis, failing), TZernikeBasisStatus::zbsOk);
    EXPECT_GT(double(basis->ModeCount) * basis->SampleCount * 8, ZernikeBasisCacheLimitBytes);
    // Releases the first basis before the second is built, so the test holds one block of about
    // 192 MiB at a time.
    basis.reset();
    GetZernikeBasis(1775, 1775, mask, n, m, basis, failing);
    EXPECT_EQ(ProfileZernikeCacheRebuilds(), 2);
    EXPECT_EQ(ProfileZernikeCacheHits(), 0);
}

TEST_F(RoddierZernike, MaskHashIsFnv1a)
{
    // Folds: row count 1, row length 2, bytes 1 and 0 (a value of 7 counts as 1).
    uint64_t h = 14695981039346656037ull;
    // These are the usual 64-bit FNV offset and prime, but each step folds a whole value and not a
    // single byte. The product wraps modulo 2^64, which is well defined for unsigned integers.
    for (uint64_t v : {1ull, 2ull, 1ull, 0ull})
        h = (h ^ v) * 1099511628211ull;
    TByteMask mask(1, 2, 0);
    mask[0][0] = 7;
    EXPECT_EQ(ZernikeMaskHash(mask), h);
    // Both masks contain two ones and differ only in shape, so the hashes differ only because the
    // dimensions are folded in first.
    EXPECT_NE(ZernikeMaskHash(TByteMask(2, 1, 1)), ZernikeMaskHash(TByteMask(1, 2, 1)));
}

TEST_F(RoddierZernike, MaskSampleCoordinatesCachedOrComputed)
{
    const TByteMask mask = Irregular(30, 13, 5);
    TIntArray ex, ey;
    // The expected order is row by row with x ascending. It has to be the same from the cache and
    // from a direct scan, because callers match coordinates to samples by position.
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 30; ++x)
            if (mask[y][x])
            {
                ex.push_back(x);
                ey.push_back(y);
            }
    TIntArray xs, ys;
    MaskSampleCoordinates(mask, xs, ys); // nothing cached
    EXPECT_EQ(xs, ex);
    EXPECT_EQ(ys, ey);
    Fit(Wavefront(mask, 1), mask, 2);
    xs.clear();
    MaskSampleCoordinates(mask, xs, ys); // from the cache
    EXPECT_EQ(xs, ex);
    EXPECT_EQ(ys, ey);
    // The arrays still hold the previous samples, so a mask without any must clear them.
    MaskSampleCoordinates(TByteMask(), xs, ys);
    EXPECT_TRUE(xs.empty());
}

// Builds a result as a fit with no modes removed would leave it. The modal map is dropped, and the
// wavefront and mask are cloned so that a test can change the result without touching its inputs.
TWavefrontResult ResultOf(const TDoubleImage& wf, const TByteMask& mask, int32_t order)
{
    TWavefrontResult r;
    TDoubleImage modal;
    FitAnnularZernike(wf, mask, order, false, false, false, false, false, r.Coefficients, modal, r.FilteredMap,
                      r.ModalRms, r.ModalPv, r.FilteredRms, r.FilteredPv);
    r.Wavefront = wf.Clone();
    r.Mask = mask.Clone();
    return r;
}

TEST_F(RoddierZernike, RebuildFilteredMapKeepsTheValues)
{
    const TByteMask mask = Annulus(40, 18, 5);
    const TDoubleImage wf = Wavefront(mask, 3);
    TWavefrontResult r = ResultOf(wf, mask, 5);
    // An earlier halving (as for autocollimation) stays: the values are not refitted.
    for (auto& c : r.Coefficients)
        c.Value *= 0.5;
    RebuildFilteredMap(r, true, true, false, true, false);
    TDoubleImage half(wf.Height(), wf.Width(), 0.0);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
            half[y][x] = 0.5 * wf[y][x];
    // The fit is linear, so fitting half the wavefront gives the halved coefficients and an
    // independent reference for the flags, map and figures.
    const TFit expected = Fit(half, mask, 5, true, true, false, true, false);
    for (size_t k = 0; k < r.Coefficients.size(); ++k)
        EXPECT_EQ(r.Coefficients[k].Used, expected.Coefficients[k].Used) << k;
    EXPECT_NEAR(r.FilteredRms, expected.FilteredRms, 1e-9);
    EXPECT_NEAR(r.FilteredPv, expected.FilteredPv, 1e-9);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
            EXPECT_NEAR(r.FilteredMap[y][x], expected.FilteredMap[y][x], 1e-9);

    // Without coefficients nothing happens; with too few samples only the flags change.
    TWavefrontResult none;
    RebuildFilteredMap(none, true, true, true, true, true);
    EXPECT_TRUE(none.FilteredMap.Empty());
    TWavefrontResult few = ResultOf(wf, mask, 2);
    // One sample cannot support the six modes of order 2. The flags are still updated, while the
    // old figures stay in place and no error is raised.
    few.Mask = TByteMask(40, 40, 0);
    few.Mask[3][3] = 1;
    const double rms = few.FilteredRms;
    RebuildFilteredMap(few, true, false, false, false, false);
    EXPECT_FALSE(few.Coefficients[1].Used);
    EXPECT_EQ(few.FilteredRms, rms);
}

TEST_F(RoddierZernike, RebuildFilteredMapSingularText)
{
    TWavefrontResult r;
    r.Wavefront = TDoubleImage(40, 40, 1.0);
    r.Mask = TByteMask(40, 40, 0);
    for (int32_t x = 0; x < 40; ++x)
        r.Mask[19][x] = 1;
    // The rebuild works from this list, so two modes are enough to reach the failing one. Unlike
    // the text from the fit, this message names the mode by its n and m.
    r.Coefficients = {{0, 0, "Piston", 1, false}, {1, -1, "Tilt Y", 2, true}};
    try
    {
        RebuildFilteredMap(r, false, false, false, false, false);
        ADD_FAILURE() << "no error";
    }
    catch (const platform::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Singular Zernike mode during filtered-map rebuild: Z(1,-1).");
    }
}

TEST_F(RoddierZernike, FitsOnTwoThreadsWaitForEachOther)
{
    const TByteMask masks[2] = {Disc(48, 22), Irregular(48, 22, 4)};
    const TDoubleImage wfs[2] = {Wavefront(masks[0], 1), Wavefront(masks[1], 2)};
    // Reference results are computed before any thread starts, so a later difference can only come
    // from running concurrently.
    TFit single[2] = {Fit(wfs[0], masks[0], 6), Fit(wfs[1], masks[1], 6)};
    bool same[2] = {true, true};
    auto work = [&](int i)
    {
        for (int round = 0; round < 12; ++round)
        {
            // Rounds 0, 4 and 8 empty the cache while the other thread may be in the middle of a
            // fit, so a basis in use has to survive its removal from the cache.
            if (round % 4 == 0)
                ClearZernikeBasisCache();
            const TFit f = Fit(wfs[i], masks[i], 6);
            // Each thread writes only its own element of same, so no lock is needed, and the
            // values are read after RunConcurrently returns. The comparison is exact, because
            // cached and rebuilt bases must give identical coefficients.
            for (size_t k = 0; k < f.Coefficients.size(); ++k)
                same[i] = same[i] && f.Coefficients[k].Value == single[i].Coefficients[k].Value;
            ProfileBegin(TProfilePhase::ppDrawOther); // a window timing its drawing meanwhile
            ProfileEnd(TProfilePhase::ppDrawOther);
        }
    };
    platform::RunConcurrently(2, work);
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
}

} // namespace
} // namespace roddier
