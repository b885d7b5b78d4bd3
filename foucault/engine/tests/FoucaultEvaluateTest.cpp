// EvaluateFoucault against the generator's ray-traced readings (known conic, offsets and surface
// error), its identities (reference rules, best focus, Monte Carlo repeatability), the
// astigmatism of runs on two axes, and tables of constructed measurements for the reliability
// notes, the warnings and bad input.

#include "FoucaultTruth.h"
#include "testing/CommaLocale.h"
#include "platform/classlib/Format.h"

#include <gtest/gtest.h>
#include <random>

using namespace foucault;
using foucault_test::Case;
using foucault_test::Data;

namespace
{

// An empty vector gives 0 / 0, a NaN, and a NaN fails the EXPECT_NEAR that uses it.
double Mean(const TDoubleVector& v)
{
    double s = 0;
    for (double x : v)
        s += x;
    return s / double(v.size());
}

// Readings equal to the ideal ones of the target, plus a run offset and a small fixed pattern.
TReadingRuns IdealRuns(const TFoucaultMirror& m, const TCouderZones& zones, int runs, double scatter = 0)
{
    // Run j is shifted by 0.3 * j mm, which the evaluation has to take out as the run zero. The
    // pattern takes -1, 0 and +1 in turn over runs and zones: with scatter 0.0005 and three runs,
    // zone 0 gets -0.0005, 0 and +0.0005. Three runs therefore leave the mean of each zone at the
    // ideal value plus 0.3, while two runs do not cancel the pattern.
    TReadingRuns out;
    for (int j = 0; j < runs; ++j)
    {
        TReadingRun run;
        run.Name = "run " + std::to_string(j + 1);
        for (size_t z = 0; z < zones.size(); ++z)
            run.Values.push_back(TargetReading(m, ZoneCentre(m, zones[z])) + 0.3 * j +
                                 scatter * (((j + int(z)) % 3) - 1));
        out.push_back(run);
    }
    return out;
}

// The diameter given here is not tied to a mirror: a test that changes DiameterMm has to pass the
// same D, or the zones no longer match the mirror.
TCouderZones EqualZones(int n, double D = 200, double inner = 0)
{
    TCouderZones z;
    MakeEqualAreaZones(z, n, D, inner);
    return z;
}

} // namespace

// Without noise, what is left is the error of the method itself: the conic has to come back within
// 1e-6, while PV and RMS are allowed 5 % because the profile is built from a handful of zones.
TEST(FoucaultEvaluate, NoiseFreeReadingsGiveBackTheConicAndTheSurface)
{
    const char* names[] = {"parab_moving_8z_3r", "sphere_fixed_6z_1r", "hyperbola_moving_12z_5r",
                           "parab_fixed_10z_2r_towards", "parab_moving_rms_centres"};
    for (const char* name : names)
    {
        const auto& c = Case(name);
        const auto d = Data(c);
        // The copy is taken before the call so that the lengths of the value lists can be compared
        // afterwards.
        const TReadingRuns before = d.Runs;
        const TFoucaultResult r = EvaluateFoucault(d.Mirror, d.Zones, d.Runs);
        // An ASSERT leaves the whole test, so a failure here also skips the names that follow; the
        // EXPECT lines below let the loop go on.
        ASSERT_TRUE(r.Ok) << name << ": " << r.ErrorText;
        EXPECT_NEAR(r.BestConic, c["truth"]["K"].get<double>(), 1e-6) << name;
        const double pv = c["truth"]["wavefront_pv"], rms = c["truth"]["wavefront_rms"];
        EXPECT_NEAR(r.WavefrontPvNm, pv, 0.05 * pv) << name;
        EXPECT_NEAR(r.WavefrontRmsNm, rms, 0.05 * rms) << name;
        std::printf("%-28s PV %8.2f (truth %8.2f, %+5.2f %%)  RMS %7.2f (truth %7.2f, %+5.2f %%)\n", name,
                    r.WavefrontPvNm, pv, 100 * (r.WavefrontPvNm / pv - 1), r.WavefrontRmsNm, rms,
                    100 * (r.WavefrontRmsNm / rms - 1));
        // The run zeros are the offsets less their mean.
        const TDoubleVector offsets = c["truth"]["offsets"].get<TDoubleVector>();
        // The sizes have to agree before the loop indexes both vectors. With offsets 0, 0.3 and
        // 0.6 the mean is 0.3 and the expected zeros are -0.3, 0 and 0.3.
        ASSERT_EQ(r.RunZeros.size(), offsets.size());
        for (size_t j = 0; j < offsets.size(); ++j)
            EXPECT_NEAR(r.RunZeros[j], offsets[j] - Mean(offsets), 1e-9) << name << " run " << j;
        EXPECT_EQ(r.RunsUsed, int32_t(offsets.size()));
        EXPECT_EQ(r.RunNames.front(), "run 1");
        // The inputs are left as they were.
        for (size_t j = 0; j < before.size(); ++j)
            EXPECT_EQ(before[j].Values.size(), d.Runs[j].Values.size());
    }
}

TEST(FoucaultEvaluate, NoisyReadingsGiveTheConicWithinThreeSigma)
{
    // Eight noise realisations of each measurement: the conic's standard error comes from the
    // scatter of few readings, so it is itself uncertain; nearly all stay within 3 sigma and none
    // beyond 4.
    for (const char* name : {"noisy_parab_moving", "noisy_hyperbola_fixed", "sparse_hyperbola_fixed"})
    {
        // Four runs with two readings missing each: the weights come from two or three readings
        // per zone, so the conic's standard error is less certain (reported, checked loosely).
        const bool sparse = std::string(name).starts_with("sparse");
        // The counters start again for each name, so the limits below apply to the eight
        // realisations of one measurement.
        int within = 0, count = 0;
        double sumRatio = 0;
        for (int k = 0; k < 8; ++k)
        {
            const auto& c = Case(std::string(name) + "_" + std::to_string(k));
            auto d = Data(c);
            // The evaluation is told the noise that the generator used, so its sigma rests on the
            // right reading accuracy.
            d.Mirror.ReadingErrorMm = c["truth"]["noise"];
            const TFoucaultResult r = EvaluateFoucault(d.Mirror, d.Zones, d.Runs);
            ASSERT_TRUE(r.Ok) << name;
            // The ratio below divides by this sigma: a zero would make it infinite and a NaN would
            // make each comparison false, so both stop the test first.
            ASSERT_TRUE(std::isfinite(r.BestConicSigma));
            ASSERT_GT(r.BestConicSigma, 0);
            const double ratio = std::abs(r.BestConic - c["truth"]["K"].get<double>()) / r.BestConicSigma;
            // The limit for a single realisation is 4 sigma, or 6 for the sparse runs, whose sigma
            // is itself less certain.
            EXPECT_LT(ratio, sparse ? 6 : 4) << name << " " << k;
            within += ratio < 3 ? 1 : 0;
            sumRatio += ratio;
            ++count;
        }
        std::printf("%-28s %d of %d within 3 sigma, mean |dK| / sigma %.2f\n", name, within, count, sumRatio / count);
        // The sparse figures are printed and held to the limit of 6 above, but not to the stricter
        // counts below.
        if (sparse)
            continue;
        // One of the eight may lie beyond 3 sigma. For normal errors with a correct sigma the mean
        // of |dK| / sigma is about 0.8, so a mean above 1.5 shows a sigma that is far too small. A
        // sigma that is too large would pass both checks.
        EXPECT_GE(within, 7) << name;
        EXPECT_LT(sumRatio / count, 1.5) << name;
    }
}

TEST(FoucaultEvaluate, ZonalErrorsAreFollowedBetweenTheZones)
{
    // A bump and a turned edge: the linear slope between zone centres limits how well the profile
    // follows them; the figures of 12 zones stay near the truth.
    for (const char* name : {"bump_moving", "edge_moving"})
    {
        const auto& c = Case(name);
        const auto d = Data(c);
        const TFoucaultResult r = EvaluateFoucault(d.Mirror, d.Zones, d.Runs);
        ASSERT_TRUE(r.Ok);
        const double pv = c["truth"]["wavefront_pv"], rms = c["truth"]["wavefront_rms"];
        std::printf("%-28s PV %8.2f (truth %8.2f, %+5.2f %%)  RMS %7.2f (truth %7.2f, %+5.2f %%)\n", name,
                    r.WavefrontPvNm, pv, 100 * (r.WavefrontPvNm / pv - 1), r.WavefrontRmsNm, rms,
                    100 * (r.WavefrontRmsNm / rms - 1));
        // The tolerance is 25 % here against 5 % for the smooth conics, since a local error
        // narrower than a zone is not resolved by one reading per zone.
        EXPECT_NEAR(r.WavefrontPvNm, pv, 0.25 * pv) << name;
        EXPECT_NEAR(r.WavefrontRmsNm, rms, 0.25 * rms) << name;
    }
}

TEST(FoucaultEvaluate, ReadingsTowardsTheMirrorChangeSign)
{
    auto d = Data(Case("parab_moving_8z_3r"));
    const TFoucaultResult away = EvaluateFoucault(d.Mirror, d.Zones, d.Runs);
    // Negating the readings and clearing the flag are two sign changes that cancel. Negation is
    // exact in floating point, so the results are compared with EXPECT_EQ and not with a
    // tolerance.
    for (TReadingRun& run : d.Runs)
        for (double& v : run.Values)
            v = -v;
    d.Mirror.ReadingsIncreaseAway = false;
    const TFoucaultResult towards = EvaluateFoucault(d.Mirror, d.Zones, d.Runs);
    ASSERT_TRUE(towards.Ok);
    EXPECT_EQ(towards.WavefrontPvNm, away.WavefrontPvNm);
    EXPECT_EQ(towards.BestConic, away.BestConic);
    EXPECT_EQ(towards.RunZeros, away.RunZeros);
    // Without the flag the same numbers read as the mirror's opposite.
    d.Mirror.ReadingsIncreaseAway = true;
    // To leading order the ideal reading goes as -K * h^2 / R, so negated readings of a mirror
    // with K = -1 look like one with K near +1. That is a change of about 2, far over the 0.5
    // asked for, and proves that the flag is really used.
    EXPECT_GT(std::abs(EvaluateFoucault(d.Mirror, d.Zones, d.Runs).BestConic - away.BestConic), 0.5);
}

TEST(FoucaultEvaluate, MinimumPvReferenceAndBestFocus)
{
    for (const char* name : {"parab_moving_8z_3r", "bump_moving", "noisy_hyperbola_fixed_0"})
    {
        auto d = Data(Case(name));
        // The first evaluation keeps the reference mode that comes with the case; the comparisons
        // below hold when that is the minimum RMS.
        const TFoucaultResult rms = EvaluateFoucault(d.Mirror, d.Zones, d.Runs);
        d.Mirror.Reference = TReferenceMode::rmMinPV;
        const TFoucaultResult pv = EvaluateFoucault(d.Mirror, d.Zones, d.Runs);
        ASSERT_TRUE(rms.Ok && pv.Ok);
        // Each reference is the best one for its own figure: the minimum PV reference cannot have
        // the larger PV, and it pays with an RMS that is at least as large. The 1e-9 nm leaves
        // room for rounding.
        EXPECT_LE(pv.WavefrontPvNm, rms.WavefrontPvNm + 1e-9) << name;
        EXPECT_GE(pv.WavefrontRmsNm, rms.WavefrontRmsNm - 1e-9) << name;
        // Both inequalities would also hold if the mode were ignored and the two results were
        // equal; different shifts rule that out.
        EXPECT_NE(pv.ReferenceShift, rms.ReferenceShift) << name;

        // The best focus of the Millies-Lacroix test against a brute-force scan of Q(t).
        d.Mirror.Reference = TReferenceMode::rmMinRMS;
        // The inputs of the profile calculation are rebuilt from the published zone results, since
        // the evaluation does not hand out its own TProfileCalc.
        std::vector<bool> used(d.Zones.size(), true);
        TDoubleVector h, ideal, means;
        for (size_t m = 0; m < d.Zones.size(); ++m)
        {
            h.push_back(ZoneCentre(d.Mirror, d.Zones[m]));
            ideal.push_back(TargetReading(d.Mirror, h.back()));
            // DiffMm is the measured mean less the ideal reading, so adding it to the ideal gives
            // the mean back. It is NaN for an unused zone, so a 0 stands there and used[m] marks
            // the entry as not valid.
            means.push_back(rms.Zones[m].Used ? ideal.back() + rms.Zones[m].DiffMm : 0);
            used[m] = rms.Zones[m].Used;
        }
        double offset;
        TProfileCalc calc = PrepareProfileCalc(d.Mirror, h, ideal, means, used, offset);
        // FitReference works on the calc that PrepareProfileCalc has filled, and the
        // Millies-Lacroix functions below are called on the result, so these steps keep their
        // order.
        FitReference(d.Mirror, BuildProfileGrid(d.Mirror), calc);
        // One tolerance, read from the first zone, serves the search and the scan alike, so both
        // look at the same function.
        const double tol = rms.Zones[0].TolMm;
        double ratio, shift;
        MilliesLacroixBestFocus(calc, d.Mirror.RocMm, tol, 0, ratio, shift);
        double best = MilliesLacroixRatio(calc, d.Mirror.RocMm, tol, 0, 0);
        // The scan starts from the value at t = 0 and takes about 100000 steps of 1e-4 over -5..5.
        // It can only come near the minimum from above, hence the 0.1 % allowed below; a minimum
        // outside this range would not be found by it.
        for (double t = -5; t <= 5; t += 1e-4)
            best = std::min(best, MilliesLacroixRatio(calc, d.Mirror.RocMm, tol, 0, t));
        EXPECT_NEAR(ratio, best, 1e-3 * best + 1e-9) << name;
        // No shift is one of the candidates, so the best focus must never be worse than t = 0.
        EXPECT_LE(ratio, MilliesLacroixRatio(calc, d.Mirror.RocMm, tol, 0, 0));
        // The ratio in the evaluation's result has to agree with the one from the rebuilt calc,
        // which ties the brute-force check to what a caller sees.
        EXPECT_NEAR(rms.MlRatioBest, ratio, 1e-6 * ratio) << name;
        EXPECT_EQ(rms.MlPassed, rms.MlRatioBest <= 1);
    }
}

TEST(FoucaultEvaluate, MonteCarloSigmasRepeatAndMatchAnIndependentMonteCarlo)
{
    const auto& c = Case("sphere_fixed_6z_1r");
    auto d = Data(c);
    // A single run has no scatter of its own, so the uncertainty has to come from this reading
    // error.
    d.Mirror.ReadingErrorMm = 0.02;
    const TFoucaultResult a = EvaluateFoucault(d.Mirror, d.Zones, d.Runs);
    McUniform(); // whatever the generator did before, an evaluation starts it afresh
    const TFoucaultResult b = EvaluateFoucault(d.Mirror, d.Zones, d.Runs);
    ASSERT_TRUE(a.Ok);
    // Exact equality is meant: the same start of the generator must give the same draws and so the
    // same bits. A tolerance would hide a generator that carries its state over from one call to
    // the next.
    EXPECT_EQ(a.SigmaPvNm, b.SigmaPvNm);
    EXPECT_EQ(a.SigmaRmsNm, b.SigmaRmsNm);
    EXPECT_EQ(a.SigmaStrehl, b.SigmaStrehl);
    // Two sigmas of 0 would also be equal, so one of them is checked to be positive.
    EXPECT_GT(a.SigmaRmsNm, 0);

    // The same zone errors drawn by another generator, each set evaluated from the readings.
    std::mt19937_64 rng(7);
    // The spread equals the reading error given to the engine, so both simulations describe the
    // same measurement.
    std::normal_distribution<double> noise(0, d.Mirror.ReadingErrorMm);
    // The standard deviation from 600 trials has a relative error of about 1 / sqrt(2 * 600) = 2.9
    // %, so the 10 % allowed at the end is a little over three times that. Fewer trials would need
    // a wider tolerance.
    constexpr int kTrials = 600;
    double s[3] = {0, 0, 0}, s2[3] = {0, 0, 0};
    TReadingRuns runs = d.Runs;
    for (int t = 0; t < kTrials; ++t)
    {
        // The noise is added to the untouched readings in d.Runs, not to the values of the trial
        // before; otherwise the errors would add up to a random walk.
        for (size_t m = 0; m < runs[0].Values.size(); ++m)
            runs[0].Values[m] = d.Runs[0].Values[m] + noise(rng);
        const TFoucaultResult r = EvaluateFoucault(d.Mirror, d.Zones, runs);
        // The order PV, RMS, Strehl is shared by v, s, s2 and sd, and the checks at the end rely
        // on it.
        const double v[3] = {r.WavefrontPvNm, r.WavefrontRmsNm, r.Strehl};
        for (int q = 0; q < 3; ++q)
        {
            s[q] += v[q];
            s2[q] += v[q] * v[q];
        }
    }
    double sd[3];
    // The spread is the root of the mean square less the squared mean, from the two running sums,
    // so the 600 results need not be stored.
    for (int q = 0; q < 3; ++q)
        sd[q] = std::sqrt(s2[q] / kTrials - (s[q] / kTrials) * (s[q] / kTrials));
    std::printf("sigma PV %.3f / %.3f, RMS %.3f / %.3f, Strehl %.5f / %.5f (engine / independent)\n", a.SigmaPvNm,
                sd[0], a.SigmaRmsNm, sd[1], a.SigmaStrehl, sd[2]);
    EXPECT_NEAR(a.SigmaPvNm, sd[0], 0.1 * sd[0]);
    EXPECT_NEAR(a.SigmaRmsNm, sd[1], 0.1 * sd[1]);
    EXPECT_NEAR(a.SigmaStrehl, sd[2], 0.1 * sd[2]);
}

// Four set-ups follow: repeated runs on two axes, one run on each axis, two equal runs, and runs
// on a single axis. The full texts are compared, with their line ends, so a changed word or order
// of the notes shows up here.
TEST(FoucaultEvaluate, AstigmatismFromRunsOnBothAxes)
{
    {
        const auto& c = Case("astig_moving");
        auto d = Data(c);
        d.Mirror.ReadingErrorMm = 0.005;
        const TFoucaultResult r = EvaluateFoucault(d.Mirror, d.Zones, d.Runs);
        ASSERT_TRUE(r.Ok);
        ASSERT_TRUE(r.AstigValid);
        EXPECT_EQ(r.AstigRuns0, 2);
        EXPECT_EQ(r.AstigRuns90, 2);
        const double truth = d.Mirror.RocMm - c["truth"]["R90"].get<double>(); // R(0) - R(90)
        // The readings carry noise, so the difference is judged against its own sigma; the
        // noise-free case further down uses a fixed 2e-3 mm.
        EXPECT_LT(std::abs(r.AstigDeltaRMm - truth), 3 * r.AstigDeltaRSigmaMm);
        EXPECT_TRUE(r.AstigSignificant);
        EXPECT_EQ(r.AstigText, "- runs on the axis 0 deg: 2, on the axis 90 deg: 2 (a common zero of the micrometer "
                               "is assumed - do not reset it between the runs)\r\n"
                               "- the section along the axis 90 deg has the longer radius of curvature\r\n"
                               "- only the component along the axes 0 / 90 deg is measured (astigmatism at 45 deg "
                               "needs the axes 45 / 135 deg)");
        const double a = d.Mirror.DiameterMm / 2, R = d.Mirror.RocMm;
        // The sagitta a^2 / (2 R) changes by -a^2 dR / (2 R^2) between the sections. Reflection
        // doubles this and the amplitude is half the difference, so the factors cancel; 1e6 turns
        // mm into nm. With a = 100, R = 2000 and dR = -0.1 the amplitude is 125 nm.
        EXPECT_NEAR(r.AstigAmplitudeNm, -r.AstigDeltaRMm / (2 * R * R) * a * a * 1e6, 1e-9);
        // A term A * r^2 * cos(2 theta) has PV 2 A and RMS A / sqrt(6) over the full disc, hence
        // PV / (2 sqrt(6)): 250 nm PV gives 51 nm RMS.
        EXPECT_NEAR(r.AstigRmsNm, r.AstigPvNm / (2 * std::sqrt(6.0)), 1e-9);
        // The term in cos(2 theta) averages to zero around each circle, so it is orthogonal to the
        // rotationally symmetric profile and the two RMS values add as squares. The PV values do
        // not add this way, so they are checked within bounds.
        EXPECT_NEAR(r.TotalRmsNm, std::hypot(r.WavefrontRmsNm, r.AstigRmsNm), 1e-9);
        // The 129-point map: the astigmatism's PV on a nearly flat profile.
        EXPECT_NEAR(r.TotalPvNm, r.AstigPvNm, r.WavefrontPvNm + 1e-6);
        EXPECT_GT(r.TotalPvNm, r.WavefrontPvNm);
        // Astigmatism changes the radius of each section and not its conic, so each axis evaluated
        // by itself has to come out near -1.
        for (int g = 0; g < 2; ++g)
        {
            EXPECT_TRUE(std::isfinite(r.AxisPvNm[size_t(g)])) << g;
            EXPECT_NEAR(r.AxisConic[size_t(g)], -1, 0.05) << g;
        }
        // The fraction is the wavelength of 550 nm divided by the PV: 110 nm would read
        // lambda/5.0. The text is searched for, since other warnings may stand in the same string.
        EXPECT_NE(r.Warnings.find(platform::Format("Astigmatism: wavefront PV %.1f nm (lambda/%.1f) from the axes 0 / "
                                                   "90 deg.",
                                                   {r.AstigPvNm, 550 / r.AstigPvNm})),
                  std::string::npos)
            << r.Warnings;
    }
    {
        // One run on each axis, fixed source, no noise: R(0) longer by 0.3 mm.
        const auto& c = Case("astig_fixed");
        const auto d = Data(c);
        const TFoucaultResult r = EvaluateFoucault(d.Mirror, d.Zones, d.Runs);
        ASSERT_TRUE(r.AstigValid);
        EXPECT_NEAR(r.AstigDeltaRMm, d.Mirror.RocMm - c["truth"]["R90"].get<double>(), 2e-3);
        // One run on an axis shows no scatter, so the sigma rests on a reading error of 0.02 mm.
        // The mean of 8 zones has the variance 0.02^2 / 8, the difference of two axes twice that,
        // and the fixed source halves a reading into a radius: 0.5 * 0.01 = 0.005 mm.
        EXPECT_NEAR(r.AstigDeltaRSigmaMm, 0.5 * std::sqrt(2 * 0.02 * 0.02 / 8), 1e-12);
        EXPECT_EQ(r.AstigText, "- runs on the axis 0 deg: 1, on the axis 90 deg: 1 (a common zero of the micrometer "
                               "is assumed - do not reset it between the runs)\r\n"
                               "- the section along the axis 0 deg has the longer radius of curvature\r\n"
                               "- one run on an axis: a drift of the micrometer zero between the runs looks like "
                               "astigmatism (alternate the axes 0, 90, 0, 90 ... and repeat)\r\n"
                               "- only the component along the axes 0 / 90 deg is measured (astigmatism at 45 deg "
                               "needs the axes 45 / 135 deg)");
    }
    {
        // Equal zeros on both axes: no difference, not significant.
        TFoucaultMirror m;
        const TCouderZones zones = EqualZones(6);
        TReadingRuns runs = IdealRuns(m, zones, 1);
        // The second run is an exact copy with only the axis changed, so the difference has to
        // vanish whatever the zones and the mirror are.
        runs.push_back(runs[0]);
        runs[1].Axis = 90;
        const TFoucaultResult r = EvaluateFoucault(m, zones, runs);
        ASSERT_TRUE(r.AstigValid);
        EXPECT_NEAR(r.AstigDeltaRMm, 0, 1e-12);
        EXPECT_FALSE(r.AstigSignificant);
        // With no difference at all the text still names axis 0 as the longer one. The note about
        // 2 sigma must follow that line directly, so that the statement is not read as a finding.
        EXPECT_NE(r.AstigText.find("\r\n- the section along the axis 0 deg has the longer radius of curvature\r\n- "
                                   "the difference is below 2 sigma - no significant astigmatism\r\n- one run"),
                  std::string::npos)
            << r.AstigText;
    }
    {
        // Runs on one axis only.
        const auto d = Data(Case("parab_moving_8z_3r"));
        const TFoucaultResult r = EvaluateFoucault(d.Mirror, d.Zones, d.Runs);
        EXPECT_FALSE(r.AstigValid);
        EXPECT_EQ(r.AstigRuns0, 3);
        EXPECT_EQ(r.AstigRuns90, 0);
        EXPECT_TRUE(r.AstigText.empty());
        // NaN marks the figures of an axis as not measured; a 0 would read as a perfect section.
        // Without astigmatism the total PV is just that of the profile.
        EXPECT_TRUE(std::isnan(r.AxisPvNm[0]) && std::isnan(r.AxisRmsNm[1]) && std::isnan(r.AxisConic[0]));
        EXPECT_EQ(r.TotalPvNm, r.WavefrontPvNm);
    }
}

TEST(FoucaultEvaluate, DocumentedEdgeCases)
{
    TFoucaultMirror m;
    const TCouderZones zones = EqualZones(6);
    {
        // Ideal readings of the paraboloid: flat, conic -1, 100 %.
        const TFoucaultResult r = EvaluateFoucault(m, zones, IdealRuns(m, zones, 3));
        ASSERT_TRUE(r.Ok);
        EXPECT_NEAR(r.WavefrontPvNm, 0, 1e-6);
        EXPECT_NEAR(r.BestConic, -1, 1e-9);
        // The percentage is the fitted conic relative to the target, here -1 of -1; the sphere
        // below shows what happens for a target of 0.
        EXPECT_NEAR(r.ConicPercent, 100, 1e-7);
        EXPECT_EQ(r.Strehl, 1);
    }
    {
        // Two runs differing by a constant: no scatter, zeros -d/2 and +d/2.
        TReadingRuns runs = IdealRuns(m, zones, 1);
        // The copy shifted by 0.4 mm has the same shape. The mean shift is 0.2, so the zeros are
        // -0.2 and +0.2, and once they are taken off both runs agree, which leaves no scatter in
        // any zone.
        runs.push_back(runs[0]);
        for (double& v : runs[1].Values)
            v += 0.4;
        const TFoucaultResult r = EvaluateFoucault(m, zones, runs);
        EXPECT_NEAR(r.RunZeros[0], -0.2, 1e-12);
        EXPECT_NEAR(r.RunZeros[1], 0.2, 1e-12);
        for (const TZoneResult& z : r.Zones)
            EXPECT_NEAR(z.SigmaMm, 0, 1e-12);
    }
    {
        // A zone without readings: not used, NaN figures, the surface from the profile.
        TReadingRuns runs = IdealRuns(m, zones, 2);
        // Both runs have to lose the reading: a zone with one finite value left still counts as
        // measured, as zone 5 shows after the resize below.
        runs[0].Values[2] = runs[1].Values[2] = NAN;
        runs[1].Values.resize(5); // the missing tail is not read
        const TFoucaultResult r = EvaluateFoucault(m, zones, runs);
        ASSERT_TRUE(r.Ok);
        EXPECT_FALSE(r.Zones[2].Used);
        // Run 1 now ends at index 4, so the last zone has the reading of run 0 alone.
        EXPECT_EQ(r.Zones[5].ReadingCount, 1);
        EXPECT_TRUE(std::isnan(r.Zones[2].MeasuredMm) && std::isnan(r.Zones[2].DiffMm) &&
                    std::isnan(r.Zones[2].SlopeError) && std::isnan(r.Zones[2].TaMm));
        // The zone has no slope of its own, yet the profile passes through it, so its surface is
        // the value interpolated at the zone centre.
        EXPECT_EQ(r.Zones[2].SurfaceNm, ProfileValueAt(r, r.Zones[2].CentreMm));
        EXPECT_EQ(r.ZonesMeasured, 5);
    }
    {
        // A sphere as target: no percentage; two zones: no conic sigma.
        TFoucaultMirror sphere = m;
        // A target conic of 0 would be the divisor of the percentage.
        sphere.ConicTarget = 0;
        // The conic and the common offset are two unknowns. Two zones fix them exactly and leave
        // no residual to estimate a sigma from, so the conic exists and its sigma is NaN.
        const TCouderZones two = EqualZones(2);
        const TFoucaultResult r = EvaluateFoucault(sphere, two, IdealRuns(sphere, two, 2));
        ASSERT_TRUE(r.Ok);
        EXPECT_TRUE(std::isnan(r.ConicPercent));
        EXPECT_TRUE(std::isnan(r.BestConicSigma));
        EXPECT_FALSE(std::isnan(r.BestConic));
    }
    {
        // A fixed source: DiffMm is in reading units, the reference counted back with 1 / 0.5.
        TFoucaultMirror fixed = m;
        fixed.Source = TFoucaultSource::fsFixed;
        TReadingRuns runs = IdealRuns(fixed, zones, 2);
        // One disturbed reading makes the reference shift differ from 0. With ideal readings the
        // sum below would be 0 for any factor and would test nothing.
        runs[0].Values[3] += 0.05;
        const TFoucaultResult r = EvaluateFoucault(fixed, zones, runs);
        // The offset O is the mean of A - I, so the differences less the reference add up to 0
        // only when the reference counts back with 1 / 0.5.
        double sum = 0;
        // The shift is in units of the radius of curvature, the differences in those of the
        // reading: a shift of 0.01 mm counts as 0.02 mm for the fixed source.
        for (const TZoneResult& z : r.Zones)
            sum += z.DiffMm - r.ReferenceShift / 0.5;
        EXPECT_NE(r.ReferenceShift, 0);
        EXPECT_NEAR(sum, 0, 1e-9);
        EXPECT_NEAR(r.Zones[3].MeasuredMm, r.Zones[3].IdealMm + r.Zones[3].DiffMm, 1e-12);
    }
}

TEST(FoucaultEvaluate, ReliabilityNotesAndWarnings)
{
    // Two rows below share this note: the plain single run, and the series whose sigmas cannot be
    // used. The 0.001 in it is the reading error set in the loop.
    const std::string single = "- a single run - the scatter of the readings is unknown, the uncertainty is estimated "
                               "from the entered reading accuracy 0.001 mm";
    // This local type hides the function Case of foucault_test inside this test, so the generated
    // cases cannot be reached by that name here.
    struct Case
    {
        const char* what;
        std::function<void(TFoucaultMirror&, TCouderZones&, TReadingRuns&)> make;
        TFoucaultReliability grade;
        std::string notes;
        std::string warnings;
    };
    // Each row changes a good starting point of eight zones and three runs with little scatter,
    // and states the complete texts. An empty warning string therefore means that no other warning
    // may appear.
    const Case cases[] = {
        {"three runs, eight zones", [](TFoucaultMirror&, TCouderZones&, TReadingRuns&) {}, TFoucaultReliability::frHigh,
         "- enough zones and runs, small scatter of the readings", ""},
        {"3 zones",
         [](TFoucaultMirror& m, TCouderZones& z, TReadingRuns& r)
         {
             // The runs are built again after the zones have changed, because the ideal readings
             // depend on the zone centres and the value lists on their number.
             z = EqualZones(3);
             r = IdealRuns(m, z, 3, 0.0005);
         },
         TFoucaultReliability::frLimited, "- only 3 zones measured (at least 5 recommended)", ""},
        {"4 zones",
         [](TFoucaultMirror& m, TCouderZones& z, TReadingRuns& r)
         {
             z = EqualZones(4);
             r = IdealRuns(m, z, 3, 0.0005);
         },
         TFoucaultReliability::frNormal, "- 4 zones measured (at least 5 recommended)", ""},
        {"2 of 8 zones read",
         [](TFoucaultMirror&, TCouderZones&, TReadingRuns& r)
         {
             // Two values are left in each run, so six of the eight zones have no reading: this
             // lowers the grade and also gives the warning.
             for (TReadingRun& run : r)
                 run.Values.resize(2);
         },
         TFoucaultReliability::frLow, "- only 2 zones measured (at least 5 recommended)",
         "6 zone(s) without a reading - the profile is interpolated there."},
        {"one run", [](TFoucaultMirror&, TCouderZones&, TReadingRuns& r) { r.resize(1); },
         TFoucaultReliability::frLimited, single, "Single run: the scatter of the readings is not known."},
        {"two runs", [](TFoucaultMirror&, TCouderZones&, TReadingRuns& r) { r.resize(2); },
         TFoucaultReliability::frNormal, "- only 2 runs (3 or more recommended)", ""},
        {"a series",
         [](TFoucaultMirror&, TCouderZones& z, TReadingRuns& r)
         {
             // With one run left, the sigma for each zone takes the place of the scatter between
             // runs, so the grade is frNormal and not the frLimited of a plain single run.
             r.resize(1);
             r[0].FromImages = true;
             r[0].Sigmas.assign(z.size(), 0.001);
         },
         TFoucaultReliability::frNormal,
         "- readings from one series of Foucaultgrams - the uncertainty comes from the fit of the nulls (no repeated "
         "runs)",
         ""},
        {"a single Foucaultgram",
         [](TFoucaultMirror&, TCouderZones& z, TReadingRuns& r)
         {
             r.resize(1);
             r[0].FromSingle = true;
             r[0].Sigmas.assign(z.size(), NAN); // the reading error stands in, at least 0.005 mm
         },
         TFoucaultReliability::frNormal,
         "- readings from a single Foucaultgram - the uncertainty comes from the fit of the intensity (no repeated "
         "runs)",
         ""},
        {"series sigmas of the wrong length",
         [](TFoucaultMirror&, TCouderZones& z, TReadingRuns& r)
         {
             r.resize(1);
             r[0].FromImages = true;
             // Seven sigmas for eight zones cannot be assigned to zones, so the run is treated as
             // a plain single run even though FromImages is set.
             r[0].Sigmas.assign(z.size() - 1, 0.001);
         },
         TFoucaultReliability::frLimited, single, "Single run: the scatter of the readings is not known."},
        {"inner zone far out",
         [](TFoucaultMirror& m, TCouderZones& z, TReadingRuns& r)
         {
             z = EqualZones(8, 200, 36);
             r = IdealRuns(m, z, 3, 0.0005);
         },
         TFoucaultReliability::frNormal,
         "- the innermost zone starts far from the centre - the central part is extrapolated", ""},
        {"obstruction", [](TFoucaultMirror& m, TCouderZones&, TReadingRuns&) { m.ObstructionMm = 40; },
         TFoucaultReliability::frHigh, "- enough zones and runs, small scatter of the readings",
         "1 zone(s) with the centre behind the central obstruction (40 mm) - they do not take part in the image (not "
         "used for the Millies-Lacroix test)."},
    };
    for (const Case& c : cases)
    {
        TFoucaultMirror m;
        m.ReadingErrorMm = 0.001;
        TCouderZones zones = EqualZones(8);
        TReadingRuns runs = IdealRuns(m, zones, 3, 0.0005);
        // The row is applied after the defaults are built, so it can replace any of the three
        // objects, and the evaluation sees the changed state.
        c.make(m, zones, runs);
        const TFoucaultResult r = EvaluateFoucault(m, zones, runs);
        ASSERT_TRUE(r.Ok) << c.what << ": " << r.ErrorText;
        EXPECT_EQ(r.ReliabilityText, c.notes) << c.what;
        EXPECT_EQ(r.Reliability, c.grade) << c.what;
        EXPECT_EQ(r.Warnings, c.warnings) << c.what;
    }

    // A large scatter: the uncertainty of the RMS and the scatter warning, with their numbers.
    TFoucaultMirror m;
    const TCouderZones zones = EqualZones(8);
    // Three strengths of the pattern push the uncertainty over the bounds. Which bound is reached
    // is taken from the result itself, so the checks below link the sigma, the text and the grade
    // without fixed numbers.
    for (const double scatter : {0.2, 0.4, 0.8})
    {
        const TFoucaultResult r = EvaluateFoucault(m, zones, IdealRuns(m, zones, 3, scatter));
        ASSERT_TRUE(r.Ok);
        const double lambda = m.WavelengthNm;
        const std::string sigma = "- uncertainty of the wavefront RMS " + framework::FloatToFixedStr(r.SigmaRmsNm, 1);
        // The bounds are tried from the largest down, so only the strongest statement applies. At
        // 550 nm they are 27.5, 13.75 and 6.9 nm: a sigma of 20 nm gives the note for lambda/40.
        const char* bound = r.SigmaRmsNm > lambda / 20   ? " nm is larger than lambda/20"
                            : r.SigmaRmsNm > lambda / 40 ? " nm is larger than lambda/40"
                            : r.SigmaRmsNm > lambda / 80 ? " nm is larger than lambda/80"
                                                         : nullptr;
        // A null pointer here means that the sigma stayed below lambda/80; there would be no note
        // to compare and nothing to append to the string.
        ASSERT_TRUE(bound) << scatter << ": sigma " << r.SigmaRmsNm;
        EXPECT_EQ(r.ReliabilityText, sigma + bound) << scatter;
        // The smallest bound, lambda/80, adds a note but keeps the grade at frNormal.
        const auto expected = r.SigmaRmsNm > lambda / 20   ? TFoucaultReliability::frLow
                              : r.SigmaRmsNm > lambda / 40 ? TFoucaultReliability::frLimited
                                                           : TFoucaultReliability::frNormal;
        EXPECT_EQ(r.Reliability, expected) << scatter;
        double worst = 0;
        for (const TZoneResult& z : r.Zones)
            worst = std::max(worst, z.SigmaMm);
        // The warning depends on the worst zone and starts above 0.1 mm; up to that limit the
        // scatter shows only in the notes and no warning may appear.
        if (worst > 0.1)
            EXPECT_EQ(r.Warnings, "Large scatter of the readings (standard error up to " +
                                      framework::FloatToFixedStr(worst, 3) + " mm) - check the runs.");
        else
            EXPECT_EQ(r.Warnings, "") << scatter;
    }
}

TEST(FoucaultEvaluate, TextsUseAPointUnderACommaLocale)
{
    TFoucaultMirror m;
    // The value has decimals on purpose, since a comma locale would print it as 0,025. With a
    // single run the accuracy appears in the note.
    m.ReadingErrorMm = 0.025;
    m.ObstructionMm = 44.6;
    const TCouderZones zones = EqualZones(6);
    TReadingRuns runs = IdealRuns(m, zones, 1);
    runs[0].Values[4] = NAN;
    TFoucaultResult r;
    {
        // The guard lives only in this block, so the locale applies to the evaluation and ends
        // before the texts are compared. The check for an active locale keeps the test from
        // passing without a comma locale.
        orvo::testing::TCommaLocale locale;
        ASSERT_TRUE(locale.Active()) << "de_DE.UTF-8 could not be compiled with localedef";
        r = EvaluateFoucault(m, zones, runs);
    }
    EXPECT_NE(r.ReliabilityText.find("accuracy 0.025 mm"), std::string::npos) << r.ReliabilityText;
    // The obstruction is printed without decimals, so 44.6 appears as 45.
    EXPECT_NE(r.Warnings.find("central obstruction (45 mm)"), std::string::npos) << r.Warnings;
}

TEST(FoucaultEvaluate, BadInputFailsWithTheTextAndChangesNothing)
{
    struct Case
    {
        const char* what;
        std::function<void(TFoucaultMirror&, TCouderZones&, TReadingRuns&)> make;
        // An empty text marks input that must be accepted: the last two rows carry surplus or
        // unusable values that may not spoil the result.
        const char* error;
    };
    // NaN is neither above nor below zero, so a check for a diameter <= 0 would let it through. An
    // infinite radius is greater than the diameter and still has to be refused with the same
    // message.
    const Case cases[] = {
        {"NaN diameter", [](TFoucaultMirror& m, TCouderZones&, TReadingRuns&) { m.DiameterMm = NAN; },
         "The mirror diameter must be greater than zero."},
        {"infinite radius", [](TFoucaultMirror& m, TCouderZones&, TReadingRuns&) { m.RocMm = INFINITY; },
         "The radius of curvature must be greater than the diameter."},
        {"no zones", [](TFoucaultMirror&, TCouderZones& z, TReadingRuns&) { z.clear(); },
         "At least 2 zones of the Couder mask are needed."},
        {"zones reversed", [](TFoucaultMirror&, TCouderZones& z, TReadingRuns&) { std::reverse(z.begin(), z.end()); },
         "Zone 2 overlaps zone 1."},
        {"too many zones", [](TFoucaultMirror&, TCouderZones& z, TReadingRuns&) { z = EqualZones(25); },
         "At most 20 zones are supported."},
        {"no runs", [](TFoucaultMirror&, TCouderZones&, TReadingRuns& r) { r.clear(); },
         "No run with readings of at least 2 zones is enabled."},
        {"all readings NaN",
         [](TFoucaultMirror&, TCouderZones&, TReadingRuns& r)
         {
             // The length stays the same and only the contents are lost, so the refusal comes from
             // the missing finite readings and not from a short list.
             for (TReadingRun& run : r)
                 run.Values.assign(run.Values.size(), NAN);
         },
         "No run with readings of at least 2 zones is enabled."},
        {"infinite readings",
         [](TFoucaultMirror&, TCouderZones&, TReadingRuns& r)
         {
             for (TReadingRun& run : r)
                 run.Values.assign(run.Values.size(), INFINITY);
         },
         "No run with readings of at least 2 zones is enabled."},
        {"disabled runs",
         [](TFoucaultMirror&, TCouderZones&, TReadingRuns& r)
         {
             for (TReadingRun& run : r)
                 run.Enabled = false;
         },
         "No run with readings of at least 2 zones is enabled."},
        {"one reading each",
         [](TFoucaultMirror&, TCouderZones&, TReadingRuns& r)
         {
             for (TReadingRun& run : r)
                 run.Values.resize(1);
         },
         "No run with readings of at least 2 zones is enabled."},
        {"values longer than the zones",
         [](TFoucaultMirror&, TCouderZones&, TReadingRuns& r)
         {
             // There are six zones, so the 34 values of 5.0 behind them belong to no zone and must
             // not be read as measurements.
             for (TReadingRun& run : r)
                 run.Values.resize(40, 5.0);
         },
         ""},
        {"sigmas of the wrong length",
         [](TFoucaultMirror&, TCouderZones&, TReadingRuns& r)
         {
             r.resize(1);
             r[0].FromImages = true;
             // Three sigmas do not fit six zones. Their size of 1e9 would stand out in the result
             // if some of them were used after all.
             r[0].Sigmas.assign(3, 1e9);
         },
         ""},
    };
    for (const Case& c : cases)
    {
        TFoucaultMirror m;
        TCouderZones zones = EqualZones(6);
        TReadingRuns runs = IdealRuns(m, zones, 3, 0.001);
        c.make(m, zones, runs);
        // The copies are made after the row has changed the input, so the comparison at the end is
        // with what the evaluation really received.
        const TReadingRuns before = runs;
        const TCouderZones zonesBefore = zones;
        TFoucaultResult r;
        // Bad input is reported through Ok and ErrorText and never by an exception, so a throw
        // fails the test.
        ASSERT_NO_THROW(r = EvaluateFoucault(m, zones, runs)) << c.what;
        EXPECT_EQ(r.ErrorText, c.error) << c.what;
        EXPECT_EQ(r.Ok, std::string(c.error).empty()) << c.what;
        if (!r.Ok)
        {
            // A refused evaluation returns an empty result, with no figures from a calculation
            // that was only partly done.
            EXPECT_EQ(r.WavefrontPvNm, 0) << c.what;
            EXPECT_TRUE(r.Zones.empty()) << c.what;
        }
        else
        {
            EXPECT_TRUE(std::isfinite(r.WavefrontPvNm)) << c.what;
            EXPECT_TRUE(std::isfinite(r.BestConic)) << c.what;
        }
        ASSERT_EQ(runs.size(), before.size());
        for (size_t j = 0; j < runs.size(); ++j)
        {
            EXPECT_EQ(runs[j].Values.size(), before[j].Values.size()) << c.what;
            // NaN is not equal to itself, so two NaN readings need the second condition to count
            // as unchanged; infinite readings pass the plain comparison.
            for (size_t v = 0; v < runs[j].Values.size(); ++v)
                EXPECT_TRUE(runs[j].Values[v] == before[j].Values[v] ||
                            (std::isnan(runs[j].Values[v]) && std::isnan(before[j].Values[v])))
                    << c.what;
            EXPECT_EQ(runs[j].Enabled, before[j].Enabled);
        }
        EXPECT_EQ(zones.size(), zonesBefore.size());
    }
}
