// The four derived maps on results with known modes, their metrics over the mask and the text
// block of the report, with its failure lines.

#include "roddier/core/WavefrontMapsUnit.h"

#include "roddier/shared/RoddierZernike.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>

namespace roddier
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The pattern must take one string followed by two doubles, in that order. Anything beyond 255
// characters is cut off, which is ample for the report lines built here.
std::string Printf(const char* pattern, const std::string& name, double a, double b)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, pattern, name.c_str(), a, b);
    return buf;
}

// A 48 x 48 result on a disc of radius 20: the wavefront is a known sum of the orthonormal modes
// of order 3 plus a detail map; tilt and defocus are not used. The detail is what no mode holds.
struct TKnown
{
    // R goes to the code under test, while the three parts stay beside it as the truth from which
    // the expected maps are put together.
    TWavefrontResult R;
    TDoubleImage Removed, Used, Detail; // at the mask samples, 0 elsewhere
};

TKnown KnownResult()
{
    TKnown k;
    TWavefrontResult& r = k.R;
    // The centre 23.5 is the middle of 48 pixels. The disc leaves a border on all sides, so there
    // are samples outside the mask to check as well.
    MakeDiscMask(r.Mask, 48, 48, 23.5, 23.5, 20);
    TIntArray modeN, modeM;
    // Order 3 yields 10 modes: 1 + 2 + 3 + 4 for the orders 0 to 3.
    ZernikeModeLists(3, modeN, modeM);
    TZernikeBasisPtr basis;
    int32_t failing = -1;
    EXPECT_EQ(GetZernikeBasis(48, 48, r.Mask, modeN, modeM, basis, failing), TZernikeBasisStatus::zbsOk);
    // The maps start at 0, because the loop below adds to two of them and does not visit the
    // samples outside the mask.
    for (TDoubleImage* m : {&r.Wavefront, &k.Removed, &k.Used, &k.Detail})
        m->Assign(48, 48, 0.0);
    for (size_t i = 0; i < modeN.size(); ++i)
    {
        TZernikeCoefficient c;
        c.N = modeN[i];
        c.M = modeM[i];
        c.Name = "Z" + std::to_string(i);
        // The values run 3, 5, 7 and so on up to 21. No two are equal and none is 0, so a mode
        // that is swapped or left out changes the map.
        c.Value = 3.0 + 2.0 * double(i);
        // Tilt (N = 1) and defocus (N = 2, M = 0) are marked as removed. In the mode order they
        // have the indices 1, 2 and 4, hence the names Z1, Z2 and Z4 expected later.
        c.Used = !(c.N == 1 || (c.N == 2 && c.M == 0));
        r.Coefficients.push_back(c);
    }
    // Sums value times basis function at each mask sample and sorts the modes into Used or Removed
    // by their flag. The basis is indexed by sample number, so SampleX and SampleY lead back to
    // the pixel.
    for (int32_t s = 0; s < basis->SampleCount; ++s)
    {
        const int32_t x = basis->SampleX[s], y = basis->SampleY[s];
        for (size_t i = 0; i < modeN.size(); ++i)
        {
            const double v = r.Coefficients[i].Value * basis->Basis[int32_t(i)][s];
            (r.Coefficients[i].Used ? k.Used : k.Removed)[y][x] += v;
        }
        // The detail is not made orthogonal to the modes. That does no harm, because the maps are
        // expected to follow the stored coefficients and not a new fit, which would take up a
        // little of it.
        k.Detail[y][x] = 4 * std::sin(1.3 * x) * std::cos(0.9 * y);
        r.Wavefront[y][x] = k.Removed[y][x] + k.Used[y][x] + k.Detail[y][x];
    }
    r.Wavefront[0][0] = 99; // outside the mask: never shown
    return k;
}

TEST(WavefrontMaps, FourKindsOnKnownModes)
{
    const TKnown k = KnownResult();
    // The weights say which parts a map contains. Raw is all three, corrected lacks the removed
    // modes, modal keeps the used modes alone, and residual is what remains after subtracting all
    // fitted modes, removed ones included.
    struct TCase
    {
        TWavefrontMapKind Kind;
        double Removed, Used, Detail; // weights of the three parts
    };
    const TCase cases[] = {
        {TWavefrontMapKind::wmkRaw, 1, 1, 1},
        {TWavefrontMapKind::wmkCorrected, 0, 1, 1},
        {TWavefrontMapKind::wmkModal, 0, 1, 0},
        {TWavefrontMapKind::wmkResidual, 0, 0, 1},
    };
    for (const TCase& c : cases)
    {
        TDoubleImage map;
        // Starts with a stale text, since success has to clear the error and not merely leave it
        // alone.
        std::string error = "old";
        ASSERT_TRUE(BuildWavefrontMap(k.R, c.Kind, map, error)) << int(c.Kind);
        EXPECT_EQ(error, "");
        ASSERT_EQ(map.Width(), 48);
        ASSERT_EQ(map.Height(), 48);
        double worst = 0;
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 48; ++x)
            {
                // Outside the mask the map must be 0, which also covers the 99 planted at [0][0].
                const double want =
                    k.R.Mask[y][x] ? c.Removed * k.Removed[y][x] + c.Used * k.Used[y][x] + c.Detail * k.Detail[y][x]
                                   : 0;
                worst = std::max(worst, std::abs(map[y][x] - want));
            }
        EXPECT_LT(worst, 1e-9) << WavefrontMapKindName(c.Kind);
    }
    // A kind outside the enumeration gets a placeholder name instead of failing.
    EXPECT_EQ(WavefrontMapKindName(TWavefrontMapKind(7)), "?");
    // The result is the highest order N among the coefficients, not their number; -1 keeps an
    // empty list apart from a fit of piston alone, which gives 0.
    EXPECT_EQ(MaxZernikeIndex(k.R), 3);
    EXPECT_EQ(MaxZernikeIndex(TWavefrontResult{}), -1);
    EXPECT_EQ(RemovedModesText(k.R), "Z1, Z2, Z4");
    EXPECT_EQ(RemovedModesText(TWavefrontResult{}), "none");
}

TEST(WavefrontMaps, FailureTexts)
{
    const TKnown k = KnownResult();
    struct TCase
    {
        const char* Name;
        void (*Change)(TWavefrontResult&);
        TWavefrontMapKind Kind;
        const char* Error;
    };
    // The mask must match the map in both directions. The modal, corrected and residual maps also
    // depend on coefficients or a basis, and each lack has its own text.
    const TCase cases[] = {
        {"empty", [](TWavefrontResult& r) { r.Wavefront = TDoubleImage(); }, TWavefrontMapKind::wmkRaw,
         "No wavefront map."},
        {"mask rows", [](TWavefrontResult& r) { r.Mask.Assign(47, 48, uint8_t(1)); }, TWavefrontMapKind::wmkRaw,
         "No wavefront map."},
        {"mask width", [](TWavefrontResult& r) { r.Mask.Assign(48, 40, uint8_t(1)); }, TWavefrontMapKind::wmkModal,
         "No wavefront map."},
        {"no coefficients", [](TWavefrontResult& r) { r.Coefficients.clear(); }, TWavefrontMapKind::wmkResidual,
         "No Zernike coefficients."},
        {"mask of three samples",
         [](TWavefrontResult& r)
         {
             r.Mask.Assign(48, 48, uint8_t(0));
             // Three samples cannot tell ten modes apart, so no orthonormal basis exists on this
             // mask.
             r.Mask[10][10] = r.Mask[10][11] = r.Mask[11][10] = 1;
         },
         TWavefrontMapKind::wmkCorrected, "Zernike basis not available for this mask."},
    };
    for (const TCase& c : cases)
    {
        // Each case alters a result of its own, built from clones, so no change carries over to
        // the next one.
        TWavefrontResult r;
        r.Wavefront = k.R.Wavefront.Clone();
        r.Mask = k.R.Mask.Clone();
        r.Coefficients = k.R.Coefficients;
        c.Change(r);
        // The output begins filled, because a failure must empty it; a caller could otherwise show
        // the map of an earlier call.
        TDoubleImage map(3, 3, 1.0);
        std::string error;
        EXPECT_FALSE(BuildWavefrontMap(r, c.Kind, map, error)) << c.Name;
        EXPECT_EQ(error, c.Error) << c.Name;
        EXPECT_EQ(map.Size(), 0u) << c.Name;
    }
}

TEST(WavefrontMaps, MaskedMapMetrics)
{
    // Values 1, 3, NaN, 5 inside; the NaN is skipped: mean 3, RMS sqrt(8 / 3), PV 4.
    TDoubleImage map(2, 3, 0.0);
    map[0][0] = 1;
    map[0][1] = 3;
    map[1][0] = kNaN;
    map[1][1] = 5;
    // The third column lies beyond the mask, which is two wide. A narrower mask is accepted and
    // limits the columns read; had either 1000 been counted, the peak-to-valley value would be 999
    // instead of 4.
    map[0][2] = map[1][2] = 1000; // beyond the narrower mask
    TByteMask mask(2, 2, uint8_t(1));
    double rms = -1, pv = -1;
    ASSERT_TRUE(MaskedMapMetrics(map, mask, rms, pv));
    EXPECT_NEAR(rms, std::sqrt(8.0 / 3), 1e-15);
    EXPECT_EQ(pv, 4);

    struct TCase
    {
        const char* Name;
        TDoubleImage Map;
        TByteMask Mask;
    };
    // Unlike a difference in width, a difference in the number of rows is refused. The other cases
    // leave no finite sample to average.
    TCase cases[] = {
        {"no rows", TDoubleImage(), TByteMask()},
        {"row counts differ", TDoubleImage(3, 3, 1.0), TByteMask(2, 3, uint8_t(1))},
        {"all NaN", TDoubleImage(3, 3, kNaN), TByteMask(3, 3, uint8_t(1))},
        {"empty mask", TDoubleImage(3, 3, 1.0), TByteMask(3, 3, uint8_t(0))},
    };
    for (const TCase& c : cases)
    {
        // Set to -1 each time, so the zeros expected after a refusal must have been written by the
        // call.
        rms = pv = -1;
        EXPECT_FALSE(MaskedMapMetrics(c.Map, c.Mask, rms, pv)) << c.Name;
        EXPECT_EQ(rms, 0) << c.Name;
        EXPECT_EQ(pv, 0) << c.Name;
    }
}

// A fit of a wavefront by the annular fit itself: the residual is orthogonal to every mode, so the
// modal and residual variances add up to the corrected one.
TEST(WavefrontMaps, OrthogonalSplitOfAFit)
{
    TWavefrontResult r;
    MakeDiscMask(r.Mask, 64, 64, 31.5, 31.5, 28);
    r.Wavefront.Assign(64, 64, 0.0);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            if (r.Mask[y][x])
            {
                // Coordinates are scaled to the disc, so u and v run from -1 to 1. The polynomial
                // goes up to the third degree and fits into order 4; the sine does not and has to
                // end up in the residual.
                const double u = (x - 31.5) / 28, v = (y - 31.5) / 28;
                r.Wavefront[y][x] = 40 * u * u * u - 25 * v * v + 8 * u * v + 3 * std::sin(2.1 * x + y);
            }
    TDoubleImage modal;
    // Fills the coefficients that the maps are built from, along with the fit's own metrics,
    // against which the modal map is checked below.
    FitAnnularZernike(r.Wavefront, r.Mask, 4, true, true, false, false, false, r.Coefficients, modal, r.FilteredMap,
                      r.ModalRms, r.ModalPv, r.FilteredRms, r.FilteredPv);
    double rms[4], pv[4];
    for (int32_t k = 0; k < 4; ++k)
    {
        // The index doubles as the map kind: 0 raw, 1 corrected, 2 modal, 3 residual. The checks
        // below rely on that order of the enumeration.
        TDoubleImage map;
        std::string error;
        ASSERT_TRUE(BuildWavefrontMap(r, TWavefrontMapKind(k), map, error));
        ASSERT_TRUE(MaskedMapMetrics(map, r.Mask, rms[k], pv[k]));
    }
    // Variances add when the parts are orthogonal, so the RMS values combine like the sides of a
    // right triangle.
    EXPECT_NEAR(std::hypot(rms[2], rms[3]), rms[1], 1e-9);
    EXPECT_NEAR(rms[2], r.FilteredRms, 1e-9);
    // Guards against a trivial split: the sine of amplitude 3 has an RMS near 2.1, most of which
    // must survive in the residual.
    EXPECT_GT(rms[3], 1);
}

TEST(WavefrontMaps, ReportWithoutCoefficients)
{
    // Every sample inside, values 0 and 2 alternating: RMS 1, PV 2.
    TWavefrontResult r;
    r.Mask.Assign(4, 4, uint8_t(1));
    r.Wavefront.Assign(4, 4, 0.0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            r.Wavefront[y][x] = (x + y) % 2 ? 2 : 0;
    // These two do not match the map on purpose. The report has to quote the stored values in its
    // "Formerly reported" line and not compute them again.
    r.ModalRms = 1.25;
    r.ModalPv = 7.5;
    std::string text;
    WavefrontMapsReport(text, r, TWavefrontMapKind::wmkRaw, "Shown", "> ");
    const std::string pad = "  ";
    // Without coefficients the raw map still gets its metrics, since it needs no modes. The other
    // three give their reason instead, and the line on the orthogonal split is absent because
    // there is nothing to combine.
    EXPECT_EQ(
        text,
        "> Maps and metrics (HiResolution stage 4); Zernike fit order -1, 0 modes; removed modes: none\n"
        "> " +
            pad +
            "raw dense reconstruction (as solved, incl. tilt/defocus)       RMS     1.000 nm  PV     2.000 nm\n"
            "> " +
            pad +
            "raw dense minus removed modes (full-resolution quality map)    not available (No Zernike coefficients.)\n"
            "> " +
            pad +
            "modal map (fitted Zernike modes, removed modes excluded)       not available (No Zernike coefficients.)\n"
            "> " +
            pad +
            "residual (raw dense minus all fitted modes)                    not available (No Zernike coefficients.)\n"
            "> " +
            pad +
            "Formerly reported \"raw RMS/PV\" 1.250 / 7.500 nm = modal map of ALL fitted modes except piston (not the "
            "dense map)\n"
            "> " +
            pad +
            "Shown: raw dense reconstruction (as solved, incl. tilt/defocus)\n"
            "> " +
            pad +
            "The residual is not by itself an optical defect; accept detail only if it repeats between "
            "measurements.\n");

    // A NaN map: the raw line is not available with an empty reason.
    r.Wavefront.Assign(4, 4, kNaN);
    // The map itself can be built, so no error text is set; it is the metrics that find no finite
    // sample. That explains the empty brackets.
    WavefrontMapsReport(text, r, TWavefrontMapKind::wmkModal, "Shown", "");
    EXPECT_NE(text.find("  raw dense reconstruction (as solved, incl. tilt/defocus)       not available ()\n"),
              std::string::npos)
        << text;
}

TEST(WavefrontMaps, ReportOfAModalAndOfAKnownResult)
{
    // The raw map is the used modes alone: the residual is zero.
    TKnown k = KnownResult();
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 48; ++x)
            k.R.Wavefront[y][x] = k.Used[y][x];
    // The removed coefficients have to go to 0 too. The residual subtracts all fitted modes, so
    // with their old values it would show the removed part with its sign reversed instead of zero.
    for (TZernikeCoefficient& c : k.R.Coefficients)
        if (!c.Used)
            c.Value = 0;
    std::string text;
    WavefrontMapsReport(text, k.R, TWavefrontMapKind::wmkCorrected, "Display", "");
    double rms[4], pv[4];
    for (int32_t i = 0; i < 4; ++i)
    {
        TDoubleImage map;
        std::string error;
        ASSERT_TRUE(BuildWavefrontMap(k.R, TWavefrontMapKind(i), map, error));
        ASSERT_TRUE(MaskedMapMetrics(map, k.R.Mask, rms[i], pv[i]));
    }
    // Rounding leaves a trace in the residual, so the limit is small but not 0; the report must
    // still call it zero.
    ASSERT_LT(rms[3], 1e-6);
    std::string want = "Maps and metrics (HiResolution stage 4); Zernike fit order 3, 10 modes; removed modes: Z1, "
                       "Z2, Z4\n";
    // The figures come from the map functions checked above, so a mismatch here points to the
    // wording, the padding or the order of the lines.
    for (int32_t i = 0; i < 4; ++i)
        want +=
            Printf("  %-62s RMS %9.3f nm  PV %9.3f nm\n", WavefrontMapKindName(TWavefrontMapKind(i)), rms[i], pv[i]);
    char split[200];
    // The share is a ratio of variances, 100 times the squared residual RMS over the squared
    // corrected RMS, which prints as 0.0 % here.
    std::snprintf(split, sizeof split,
                  "  Orthogonal split: sqrt(modal^2 + residual^2) = %.3f nm vs corrected %.3f nm; residual = %.1f %% "
                  "of the corrected variance\n",
                  std::hypot(rms[2], rms[3]), rms[1], 100 * rms[3] * rms[3] / (rms[1] * rms[1]));
    want += split;
    want += "  Residual is zero: the raw map is itself modal (e.g. a combined MultiFrame map) - no detail beyond the "
            "fitted order.\n";
    want += "  Formerly reported \"raw RMS/PV\" 0.000 / 0.000 nm = modal map of ALL fitted modes except piston (not "
            "the dense map)\n";
    want += "  Display: raw dense minus removed modes (full-resolution quality map)\n";
    want += "  The residual is not by itself an optical defect; accept detail only if it repeats between "
            "measurements.\n";
    EXPECT_EQ(text, want);
    // With the detail back the residual line is left out and the share is that of the detail.
    const TKnown full = KnownResult();
    // The same string is passed again while it still holds the first report. The sentence on the
    // zero residual can be gone only if the text is replaced and not appended to.
    WavefrontMapsReport(text, full.R, TWavefrontMapKind::wmkResidual, "Display", "");
    EXPECT_EQ(text.find("Residual is zero"), std::string::npos);
    EXPECT_NE(text.find("  Orthogonal split: "), std::string::npos);
}

} // namespace
} // namespace roddier
