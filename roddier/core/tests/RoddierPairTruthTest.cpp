// The diffraction mode of the pair generator and the DM fit against an independent truth: the
// same pair made by a plain Fresnel propagation (fresnel_pair.py beside this file: the Fresnel
// integral evaluated directly at the pixels' sub-samples, no FFT grid, an area-weighted pupil
// edge).

#include "roddier/core/RoddierCore_AdvancedFit.h"
#include "roddier/core/RoddierCore_AdvancedText.h"
#include "roddier/shared/RoddierPupilGeometry.h"
#include "roddier/shared/RoddierZernike.h"
#include "roddier/tests/RoddierGeneratedPair.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace roddier
{
namespace
{

struct TPlanes
{
    framework::TDoubleImage Intra, Extra;
};

// 200 mm f/5, 3.76 um pixels, 550 nm, 1 mm defocus (W020 of 9.1 waves) on 96 x 96 px, unless
// the arguments say otherwise.
TPlanes Fresnel(const std::string& terms, const std::vector<std::string>& more = {})
{
    std::vector<std::string> args = {"--pixel-um",   "3.76", "--size",          "96",
                                     "--defocus-mm", "1.0",  "--pupil-samples", "512"};
    if (!terms.empty())
        args.insert(args.end(), {"--terms", terms});
    args.insert(args.end(), more.begin(), more.end());
    const std::string dir = orvo::testing::GeneratedDir("roddier/core/tests/fresnel_pair.py", args);
    TPlanes p;
    const int32_t size = nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "/truth.json"))["size"];
    testing::ReadGeneratedPlane(dir + "/intra.bin", p.Intra, size);
    testing::ReadGeneratedPlane(dir + "/extra.bin", p.Extra, size);
    return p;
}

TPlanes Generator(const std::string& terms, const std::vector<std::string>& more = {})
{
    std::vector<std::string> args = {"--mode", "diffraction", "--size", "96"};
    if (!terms.empty())
        args.insert(args.end(), {"--terms", terms});
    args.insert(args.end(), more.begin(), more.end());
    testing::TGeneratedPair g = testing::GeneratePair(args);
    return {std::move(g.Intra), std::move(g.Extra)};
}

// Relative RMS difference of two images at unit flux.
double Difference(const framework::TDoubleImage& a, const framework::TDoubleImage& b)
{
    double sa = 0, sb = 0;
    for (size_t i = 0; i < a.Size(); ++i)
    {
        sa += a.Data()[i];
        sb += b.Data()[i];
    }
    double diff = 0, norm = 0;
    for (size_t i = 0; i < a.Size(); ++i)
    {
        const double x = a.Data()[i] / sa, y = b.Data()[i] / sb;
        diff += (x - y) * (x - y);
        norm += x * x;
    }
    return std::sqrt(diff / norm);
}

// The flux-weighted centroid column and the difference of the second moments along x and y (px^2):
// the image's share of coma and of astigmatism.
void Moments(const framework::TDoubleImage& img, double& cx, double& astigmatism)
{
    const double c = (img.Width() - 1) / 2.0;
    double s = 0, sx = 0;
    for (int32_t y = 0; y < img.Height(); ++y)
        for (int32_t x = 0; x < img.Width(); ++x)
        {
            s += img[y][x];
            sx += img[y][x] * (x - c);
        }
    cx = sx / s;
    double xx = 0, yy = 0;
    for (int32_t y = 0; y < img.Height(); ++y)
        for (int32_t x = 0; x < img.Width(); ++x)
        {
            xx += img[y][x] * (x - c - cx) * (x - c - cx) / s;
            yy += img[y][x] * (y - c) * (y - c) / s;
        }
    astigmatism = xx - yy;
}

// The generator's images equal the Fresnel pair's to within its own sampling (5.2 % for the flat
// pair, 5.9 % with 40 nm astigmatism, 30 nm coma and -25 nm spherical): its 2 x 2 samples a pixel
// come from a grid of half a pixel and land half a pixel from the pixel's centre, not a quarter,
// a blur of about 0.4 px (samples at a quarter pixel bring both to 1.1 %). The astigmatism and the
// coma the images show (the moments) agree within 3 %; the opposite sign of the wavefront is far
// off (44 to 48 %).
TEST(RoddierPairTruth, GeneratorAgreesWithAPlainFresnelPropagation)
{
    const std::string terms = "2,2,40;3,1,30;4,0,-25";
    const TPlanes flatTruth = Fresnel(""), flat = Generator("");
    const TPlanes truth = Fresnel(terms), generated = Generator(terms), negated = Generator("2,2,-40;3,1,-30;4,0,25");
    for (int32_t plane = 0; plane < 2; ++plane)
    {
        const auto pick = [plane](const TPlanes& p) -> const framework::TDoubleImage&
        { return plane == 0 ? p.Intra : p.Extra; };
        EXPECT_LT(Difference(pick(flatTruth), pick(flat)), 0.06) << plane;
        EXPECT_LT(Difference(pick(truth), pick(generated)), 0.065) << plane;
        EXPECT_GT(Difference(pick(truth), pick(negated)), 0.4) << plane;
        double tx = 0, ta = 0, gx = 0, ga = 0;
        Moments(pick(truth), tx, ta);
        Moments(pick(generated), gx, ga);
        // Coma moves the centroid by 0.22 px, astigmatism stretches the disc by 13.6 px^2.
        ASSERT_GT(std::fabs(tx), 0.2) << plane;
        ASSERT_GT(std::fabs(ta), 13) << plane;
        EXPECT_NEAR(gx, tx, 0.03 * std::fabs(tx)) << plane;
        EXPECT_NEAR(ga, ta, 0.03 * std::fabs(ta)) << plane;
    }
}

// The pairs of the DM tests: 40 nm astigmatism, 25 nm coma and 30 nm spherical seen by 200 mm f/5
// at 550 nm through 2.2 mm of defocus (W020 of 20 waves), 3.76 um pixels, a disc of 58.5 px radius
// on 150 x 150 px; as a camera records them (1000 counts a pixel on the disc's average, a
// background of 5).
const std::string kTerms = "2,2,40;3,1,25;4,0,30";
const TRoddierInstrument kInstrument{200, 1000, 3.76, 1, 550, 2.2};
constexpr int32_t kSize = 150;
constexpr double kRadius = 100 * 2.2 / 1000 / 0.00376;
const std::vector<std::string> kGeometry = {"--size", "150", "--defocus-mm", "2.2"};

TPlanes Recorded(TPlanes p)
{
    for (framework::TDoubleImage* img : {&p.Intra, &p.Extra})
    {
        double sum = 0;
        for (size_t i = 0; i < img->Size(); ++i)
            sum += img->Data()[i];
        for (size_t i = 0; i < img->Size(); ++i)
            img->Data()[i] = 1000.0 * kSize * kSize * img->Data()[i] / sum + 5;
    }
    return p;
}

struct TDmSetUp
{
    TRoddierCalibration Calibration;
    TByteMask Mask;
    TIntArray Px, Py;
    TDmSetUp()
    {
        std::string error;
        EXPECT_TRUE(BuildRoddierCalibration(kInstrument, 1, Calibration, error, kRadius, kSize, 0)) << error;
        MakeDiscMask(Mask, kSize, kSize, (kSize - 1) / 2.0, (kSize - 1) / 2.0, kRadius);
        MaskSampleCoordinates(Mask, Px, Py);
    }
    // The terms on the mask (0 outside it, as the fit's modes are), astigmatism as given.
    TDoubleImage Truth(double astigmatism) const
    {
        TDoubleImage map(kSize, kSize, 0.0);
        const double c = (kSize - 1) / 2.0;
        for (size_t i = 0; i < Px.size(); ++i)
        {
            const double u = (Px[i] - c) / kRadius, v = (Py[i] - c) / kRadius;
            const double rho = std::hypot(u, v), theta = std::atan2(v, u);
            map[Py[i]][Px[i]] = astigmatism * ZernikeModeValue(2, 2, rho, theta) +
                                25 * ZernikeModeValue(3, 1, rho, theta) + 30 * ZernikeModeValue(4, 0, rho, theta);
        }
        return map;
    }
};

double Term(const TWavefrontResult& r, int32_t n, int32_t m)
{
    for (const TZernikeCoefficient& c : r.Coefficients)
        if (c.N == n && c.M == m)
            return c.Value;
    return NAN;
}

// The DM fit's forward model on the Fresnel pair: with the other terms at the truth, each plane
// alone fits best at the true astigmatism. (A model that read the map's zeros outside the mask at
// the pupil rim bent the rim rays: INTRA fitted best near 36 nm, EXTRA above 44 nm.)
// The DM fit's forward model and observed images of a pair on the 512 grid of the DM tests, as the
// fit builds them.
struct TDmModel
{
    TSimContext Context;
    TPlanes Raw;
    TDoubleImage Intra, Extra;
    TDmModel(const TDmSetUp& s, const TPlanes& p) : Raw{p.Intra.Clone(), p.Extra.Clone()}
    {
        TAdvancedOptions o;
        o.ManualGrid = 512;
        std::string message, profile;
        int32_t n = 0, precise = 0;
        double step = 0;
        bool fallback = false;
        ChooseFFTGrid(message, kSize, kSize, kInstrument, s.Calibration, o, n, precise, step, profile, fallback);
        EXPECT_EQ(message, "");
        InitSimContext(Context, kSize, kSize, s.Mask, s.Calibration, kInstrument, n, 1, step, o, false);
        NormaliseObservedImage(Intra, p.Intra, s.Mask);
        NormaliseObservedImage(Extra, p.Extra, s.Mask);
    }
    // The joint objective of the map with its mean over the pupil removed, as the fit sees it (with
    // the seeing blur the fit `d` ended with, and the images' backgrounds it took).
    TSearchObjective Objective(const TDmSetUp& s, const TDoubleImage& map, const TAdvancedDiagnostics* d = nullptr)
    {
        Context.Planes[0].BlurSigmaPx = d ? d->BlurIntraPx : 0;
        Context.Planes[1].BlurSigmaPx = d ? d->BlurExtraPx : 0;
        if (d)
        {
            NormaliseObservedImage(Intra, Raw.Intra, d->BackgroundIntra);
            NormaliseObservedImage(Extra, Raw.Extra, d->BackgroundExtra);
        }
        TDoubleImage w = map.Clone();
        RemoveMeanOnPupil(w, s.Px, s.Py);
        TSearchObjective f;
        f.F = JointObjective(Context, w, Intra, Extra, f.Intra, f.Extra);
        return f;
    }
};

TEST(RoddierPairTruth, DmModelFitsEachPlaneBestAtTheTruth)
{
    const TDmSetUp s;
    TDmModel model(s, Recorded(Fresnel(kTerms, kGeometry)));
    double parts[3][2] = {};
    const double astigmatism[3] = {36, 40, 44};
    for (int32_t k = 0; k < 3; ++k)
    {
        const TSearchObjective f = model.Objective(s, s.Truth(astigmatism[k]));
        parts[k][0] = f.Intra;
        parts[k][1] = f.Extra;
    }
    for (int32_t plane = 0; plane < 2; ++plane)
    {
        EXPECT_LT(parts[1][plane], parts[0][plane]) << "plane " << plane;
        EXPECT_LT(parts[1][plane], parts[2][plane]) << "plane " << plane;
    }
}

// The DM road against the truth: the fit of the Fresnel pair and of the generator's pair (order 4,
// the adaptive search run until it stops) finds astigmatism, coma and spherical within the SOR
// road's tolerance (10 % or 3 nm) of the terms on the mask.
TEST(RoddierPairTruth, DmFitFindsTheTerms)
{
    const TDmSetUp s;
    TAdvancedOptions o;
    o.ManualGrid = 512;
    o.Optimizer = TAdvancedOptimizer::aoAdaptiveParabolic;
    o.MinStep = 0.25;
    o.MaxPasses = 30;
    const TWavefrontResult truth = FitResultFromMap(s.Truth(40), s.Mask, o, TWavefrontResult{});
    std::vector<std::string> generator = kGeometry;
    generator.insert(generator.end(), {"--level", "1"});
    const struct
    {
        const char* Name;
        TPlanes Pair;
    } cases[] = {{"Fresnel", Recorded(Fresnel(kTerms, kGeometry))},
                 {"generator", Recorded(Generator(kTerms, generator))}};
    for (const auto& c : cases)
    {
        TWavefrontResult fit;
        TAdvancedDiagnostics d;
        RunAdvancedDiffractionFit(fit, c.Pair.Intra, c.Pair.Extra, s.Mask, kInstrument, s.Calibration, o, d);
        EXPECT_TRUE(d.Improved) << c.Name;
        std::printf("%s: truth %.2f %.2f %.2f nm, DM %.2f %.2f %.2f nm (astigmatism, coma, spherical)\n", c.Name,
                    Term(truth, 2, 2), Term(truth, 3, 1), Term(truth, 4, 0), Term(fit, 2, 2), Term(fit, 3, 1),
                    Term(fit, 4, 0));
        for (const auto& [n, m] : {std::pair{2, 2}, std::pair{3, 1}, std::pair{4, 0}})
        {
            const double t = Term(truth, n, m);
            EXPECT_NEAR(Term(fit, n, m), t, std::max(0.10 * std::fabs(t), 3.0))
                << c.Name << " Z(" << n << "," << m << ")";
        }
    }
}

// The DM fit of the Fresnel pair at orders 4, 6 and 8 with the default fixed steps: 10 nm down to
// 5 nm (as a job's set gives them), the options record's 10 nm down to 1 nm and the window's 1 nm
// down to 0.5 nm, three passes each; beside each fit the SOR seed it starts from.
struct TDmRun
{
    int32_t Order = 0;
    double Step = 0, MinStep = 0;
    TWavefrontResult Seed, Fit;
    TAdvancedDiagnostics Diagnostics;
};

std::string RunName(const TDmRun& r)
{
    char name[64];
    std::snprintf(name, sizeof name, "order %d, step %g / %g nm", r.Order, r.Step, r.MinStep);
    return name;
}

const std::vector<TDmRun>& DefaultRuns(const TDmSetUp& s, const TPlanes& p)
{
    static const std::vector<TDmRun> runs = [&]
    {
        std::vector<TDmRun> out;
        for (const int32_t order : {4, 6, 8})
            for (const auto& [step, minStep] : {std::pair{10.0, 5.0}, std::pair{10.0, 1.0}, std::pair{1.0, 0.5}})
            {
                TDmRun r{order, step, minStep, {}, {}, {}};
                TAdvancedOptions o;
                o.ManualGrid = 512;
                o.ZernikeOrder = order;
                o.InitialStep = step;
                o.MinStep = minStep;
                o.MaxPasses = 3;
                r.Seed = SolvePair(p.Intra, p.Extra, s.Mask, s.Calibration.MapScaleNm, o.SorIterations, o.SorOmega,
                                   order, o.RemoveTilt, o.RemoveDefocus, o.RemoveComa, o.RemoveAstigmatism,
                                   o.RemoveSpherical, false);
                RunAdvancedDiffractionFit(r.Fit, p.Intra, p.Extra, s.Mask, kInstrument, s.Calibration, o,
                                          r.Diagnostics);
                out.push_back(std::move(r));
            }
        return out;
    }();
    return runs;
}

// Astigmatism, coma and spherical after the fit are at least as close to the truth as the seed's,
// or within the SOR road's tolerance (10 % or 3 nm) of it. (A search that started from the seed's
// terms of the fit's order carried the seed's errors in the higher orders, which the images
// reject, and offset them by 5 nm steps of the primary terms: 46.5 nm of astigmatism for 40.)
TEST(RoddierPairTruth, DmFitAtTheDefaultStepsMovesNoTermAwayFromTheTruth)
{
    const TDmSetUp s;
    const TPlanes p = Recorded(Fresnel(kTerms, kGeometry));
    const TWavefrontResult truth = FitResultFromMap(s.Truth(40), s.Mask, TAdvancedOptions{}, TWavefrontResult{});
    for (const TDmRun& r : DefaultRuns(s, p))
    {
        std::printf("%s: truth %.2f / %.2f / %.2f, seed %.2f / %.2f / %.2f, DM %.2f / %.2f / %.2f nm, %s, "
                    "objective %.4e -> %.4e\n",
                    RunName(r).c_str(), Term(truth, 2, 2), Term(truth, 3, 1), Term(truth, 4, 0), Term(r.Seed, 2, 2),
                    Term(r.Seed, 3, 1), Term(r.Seed, 4, 0), Term(r.Fit, 2, 2), Term(r.Fit, 3, 1), Term(r.Fit, 4, 0),
                    r.Diagnostics.Improved ? "improved" : "not improved", r.Diagnostics.StartObjective,
                    r.Diagnostics.FinalObjective);
        for (const auto& [n, m] : {std::pair{2, 2}, std::pair{3, 1}, std::pair{4, 0}})
        {
            const double t = Term(truth, n, m), seedError = std::fabs(Term(r.Seed, n, m) - t);
            EXPECT_LE(std::fabs(Term(r.Fit, n, m) - t), std::max({seedError, 0.10 * std::fabs(t), 3.0}))
                << RunName(r) << " Z(" << n << "," << m << ")";
        }
    }
}

// The start objective is that of the map the result replaces (the seed's), the final one that of
// the map the search ended with, and "improved" is said only when the second is below the first;
// otherwise the seed comes back unchanged.
TEST(RoddierPairTruth, DmFitMeasuresItsImprovementAgainstTheReplacedMap)
{
    const TDmSetUp s;
    const TPlanes p = Recorded(Fresnel(kTerms, kGeometry));
    TDmModel model(s, p);
    for (const TDmRun& r : DefaultRuns(s, p))
    {
        const TAdvancedDiagnostics& d = r.Diagnostics;
        const TSearchObjective seed = model.Objective(s, r.Seed.Wavefront, &d);
        EXPECT_NEAR(d.StartObjective, seed.F, 1e-9 * seed.F) << RunName(r);
        EXPECT_NEAR(d.StartIntra, seed.Intra, 1e-9 * seed.F) << RunName(r);
        EXPECT_NEAR(d.StartExtra, seed.Extra, 1e-9 * seed.F) << RunName(r);
        const TSearchObjective returned = model.Objective(s, r.Fit.Wavefront, &d);
        if (d.Improved)
        {
            EXPECT_NEAR(d.FinalObjective, returned.F, 1e-9 * returned.F) << RunName(r);
            EXPECT_TRUE(AdvancedFitImproved(seed.F, returned.F)) << RunName(r);
            EXPECT_EQ(d.StatusText, "Diffraction fit improved both-plane joint objective (" + d.BackendText + ").")
                << RunName(r);
        }
        else
        {
            // Kept also with a lower final objective: a search that never moved the map, or one
            // still moving at the pass limit (which says so).
            EXPECT_TRUE(!AdvancedFitImproved(d.StartObjective, d.FinalObjective) || d.Passes == 3) << RunName(r);
            EXPECT_EQ(d.StatusText, "No improvement: SOR result retained (" + d.BackendText + ").") << RunName(r);
            EXPECT_EQ(r.Fit.Wavefront[75][75], r.Seed.Wavefront[75][75]) << RunName(r);
        }
    }
}

// A search whose steps lower nothing (10 nm on the Fresnel pair, whose seed is within 2 nm of the
// truth) keeps the seed as it is, at the orders users run: a start of the seed's own terms alone
// is no fit. (The search's start, the seed's order-4 terms, was returned as "improved".)
TEST(RoddierPairTruth, ASearchThatMovesNothingKeepsTheSeed)
{
    const TDmSetUp s;
    const TPlanes p = Recorded(Fresnel(kTerms, kGeometry));
    for (const int32_t order : {4, 6, 8})
    {
        TAdvancedOptions o;
        o.ManualGrid = 512;
        o.ZernikeOrder = order;
        o.InitialStep = o.MinStep = 10;
        o.MaxPasses = 3;
        const TWavefrontResult seed =
            SolvePair(p.Intra, p.Extra, s.Mask, s.Calibration.MapScaleNm, o.SorIterations, o.SorOmega, order,
                      o.RemoveTilt, o.RemoveDefocus, o.RemoveComa, o.RemoveAstigmatism, o.RemoveSpherical, false);
        TWavefrontResult fit;
        TAdvancedDiagnostics d;
        RunAdvancedDiffractionFit(fit, p.Intra, p.Extra, s.Mask, kInstrument, s.Calibration, o, d);
        EXPECT_FALSE(d.Improved) << "order " << order;
        EXPECT_EQ(d.StatusText, "No improvement: SOR result retained (" + d.BackendText + ").") << "order " << order;
        EXPECT_TRUE(d.KeptText.starts_with("no trial step of the search lowered the objective"))
            << "order " << order << ": " << d.KeptText;
        ASSERT_EQ(fit.Coefficients.size(), seed.Coefficients.size());
        for (size_t k = 0; k < seed.Coefficients.size(); ++k)
            EXPECT_DOUBLE_EQ(fit.Coefficients[k].Value, seed.Coefficients[k].Value) << "order " << order << " " << k;
        EXPECT_DOUBLE_EQ(fit.Wavefront[75][75], seed.Wavefront[75][75]) << "order " << order;
    }
}

// Pairs that hold more than the primary terms, made by the Fresnel propagation as a camera records
// them: secondary coma and spherical, the defocus given or derived from the measured disc, seeing,
// both defocus signs, f/4 to f/6, discs of 80 to 220 px, the EXTRA star off the frame's centre (the
// pair then registered as the window registers it before a solve), noise.
struct TTruthPair
{
    const char* Name;
    std::string Terms;
    TRoddierInstrument Instrument; // its defocus is the one given; derived: 0
    int32_t Size = 150;
    int32_t Sign = 1;
    bool Derived = false;
    double SeeingPx = 0;
    std::string ExtraShift = {}; // "dx,dy" px of the EXTRA image; empty: both centred
    double Obstruction = 0;      // of the aperture's diameter
    double NoiseSigma = 0;       // Gaussian noise (counts) on the recorded images; 0: none
};

const std::vector<TTruthPair>& TruthPairs()
{
    static const std::vector<TTruthPair> pairs = {
        {"f/5, Z(6,0), given", "2,2,40;3,1,25;4,0,30;6,0,15", {200, 1000, 3.76, 1, 550, 2.2}},
        {"f/5, Z(5,1), sign -1, 150 px disc",
         "2,2,-30;3,1,20;4,0,-25;5,1,8",
         {150, 750, 3.76, 1, 550, 2.82},
         192,
         -1},
        {"f/6, Z(5,-1), derived, seeing 1.5 px, 220 px disc",
         "2,-2,25;3,1,-20;4,0,30;5,-1,8",
         {200, 1200, 3.76, 1, 532, 4.963},
         280,
         1,
         true,
         1.5},
        {"f/6, Z(6,0), derived", "2,2,40;3,1,25;4,0,30;6,0,15", {200, 1200, 3.76, 1, 550, 2.64}, 150, 1, true},
        {"f/5, Z(5,-1), given, EXTRA shifted 1.5 / -1 px",
         "2,-2,30;3,1,25;4,0,-20;5,-1,8",
         {200, 1000, 3.76, 1, 550, 2.2},
         160,
         1,
         false,
         0,
         "1.5,-1"},
        // A small noisy disc with trefoil, whose window search (1 nm down to 0.5 nm) at order 4 finds
        // no step that lowers the objective.
        {"f/4, 80 px disc, 450 nm, trefoil, noise",
         "2,2,20;3,1,15;4,0,-20;3,3,10",
         {100, 400, 3.76, 1, 450, 1.2032},
         104,
         1,
         false,
         0,
         {},
         0,
         8},
        // Two with a little seeing (the first is the one above with 0.5 px of it): with the seeing
        // in the model their window search at order 4 keeps the seed (with a sharp model it moved
        // astigmatism or trefoil 0.5 nm away from the truth and replaced it).
        {"f/4, 80 px disc, 450 nm, trefoil, seeing 0.5 px, noise",
         "2,2,20;3,1,15;4,0,-20;3,3,10",
         {100, 400, 3.76, 1, 450, 1.2032},
         104,
         1,
         false,
         0.5,
         {},
         0,
         8},
        {"f/4.5, 90 px disc, 520 nm, 30 % obstruction, sign -1, EXTRA shifted 0.5 / 1 px, trefoil, seeing 0.4 px, "
         "noise",
         "2,-2,25;3,1,20;4,0,15;3,3,10",
         {100, 450, 3.76, 1, 520, 1.5228},
         116,
         -1,
         false,
         0.4,
         "0.5,1",
         0.3,
         8},
        // Two whose window search ends by its own rule at order 4 with the seeing in the model (the
        // table's improved rows): its single steps gain little beside the noise, in the first 30
        // counts, about the photon noise of the disc's 1000 counts a pixel.
        {"150 mm f/4, 100 px disc, 480 nm, 25 % obstruction, trefoil, seeing 0.6 px, noise 30",
         "2,2,20;3,1,15;4,0,-15;3,3,-8",
         {150, 600, 3.76, 1, 480, 1.504},
         128,
         1,
         false,
         0.6,
         {},
         0.25,
         30},
        {"100 mm f/8, 80 px disc, 450 nm, Z(4,-2), noise",
         "2,2,10;3,1,12;4,0,-8;4,-2,5",
         {100, 800, 3.76, 1, 450, 2.4064},
         104,
         1,
         false,
         0,
         {},
         0,
         10},
    };
    return pairs;
}

std::vector<std::pair<int32_t, int32_t>> TermsOf(const std::string& terms)
{
    std::vector<std::pair<int32_t, int32_t>> out;
    for (size_t at = 0; at < terms.size();)
    {
        const size_t end = std::min(terms.find(';', at), terms.size());
        int32_t n = 0, m = 0;
        double v = 0;
        std::sscanf(terms.substr(at, end - at).c_str(), "%d,%d,%lf", &n, &m, &v);
        out.emplace_back(n, m);
        at = end + 1;
    }
    return out;
}

// The pair's terms on the mask's pixels, about the pupil's centre, on the pupil of the geometric
// radius.
TDoubleImage TrueMap(const std::string& terms, const TByteMask& mask, double pupilX, double pupilY, double geometric)
{
    TIntArray px, py;
    MaskSampleCoordinates(mask, px, py);
    TDoubleImage map(mask.Height(), mask.Width(), 0.0);
    for (size_t i = 0; i < px.size(); ++i)
    {
        const double u = (px[i] - pupilX) / geometric, v = (py[i] - pupilY) / geometric;
        double w = 0;
        for (size_t at = 0; at < terms.size();)
        {
            const size_t end = std::min(terms.find(';', at), terms.size());
            int32_t n = 0, m = 0;
            double value = 0;
            std::sscanf(terms.substr(at, end - at).c_str(), "%d,%d,%lf", &n, &m, &value);
            double radial = 0;
            w += value * ZernikeModeValue(n, m, u, v, radial);
            at = end + 1;
        }
        map[py[i]][px[i]] = w;
    }
    return map;
}

// Gaussian noise of `sigma` counts on both images, the same for every run (a fixed seed and the
// generator's own sequence, turned into normal deviates by Box-Muller).
void AddNoise(TPlanes& p, double sigma)
{
    std::mt19937 random(20261231);
    const auto uniform = [&] { return (double(random()) + 0.5) / 4294967296.0; };
    for (framework::TDoubleImage* img : {&p.Intra, &p.Extra})
        for (size_t i = 0; i < img->Size(); ++i)
            img->Data()[i] += sigma * std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform());
}

// One pair as the fit receives it: the images (a pair whose EXTRA is shifted registered by the disc
// centroids, the window's default), the mask and calibration of the disc (its geometric radius when
// the defocus is given, the measured one when derived), the truth on that mask about the pupil's
// centre in the registered INTRA.
struct TTruthSetUp
{
    TPlanes Pair;
    TRoddierInstrument Instrument;
    TRoddierCalibration Calibration;
    TByteMask Mask;
    TIntArray Px, Py;
    TDoubleImage TruthMap;
    int32_t Sign = 1;
    // The registration of a pair with a shifted EXTRA image (its images moved into Pair), else empty.
    TPupilMappingResult Mapping;
    explicit TTruthSetUp(const TTruthPair& c) : Sign(c.Sign)
    {
        char seeing[32];
        std::snprintf(seeing, sizeof seeing, "%g", c.SeeingPx);
        const TRoddierInstrument& in = c.Instrument;
        std::vector<std::string> args = {
            "--aperture-mm", std::to_string(in.ApertureMm), "--focal-mm", std::to_string(in.FocalLengthMm),
            "--wavelength-nm", std::to_string(in.WavelengthNm), "--size", std::to_string(c.Size), "--defocus-mm",
            std::to_string(in.DefocusMm), "--defocus-sign", std::to_string(c.Sign), "--seeing-px", seeing};
        if (!c.ExtraShift.empty())
            args.push_back("--extra-shift-px=" + c.ExtraShift); // a negative shift is no option
        if (c.Obstruction > 0)
            args.insert(args.end(), {"--obstruction", std::to_string(c.Obstruction)});
        Pair = Fresnel(c.Terms, args);
        for (framework::TDoubleImage* img : {&Pair.Intra, &Pair.Extra})
        {
            double sum = 0;
            for (size_t i = 0; i < img->Size(); ++i)
                sum += img->Data()[i];
            for (size_t i = 0; i < img->Size(); ++i)
                img->Data()[i] = 1000.0 * c.Size * c.Size * img->Data()[i] / sum + 5;
        }
        if (c.NoiseSigma > 0)
            AddNoise(Pair, c.NoiseSigma);
        int32_t size = c.Size;
        // The pupil's centre in the frame the fit receives.
        double pupilX = (c.Size - 1) / 2.0, pupilY = pupilX;
        if (!c.ExtraShift.empty())
        {
            MapPupilPair(Mapping, Pair.Intra, Pair.Extra, DefaultPupilMappingOptions());
            size = Mapping.Intra.Width();
            pupilX += (size - 1) / 2.0 - Mapping.IntraCenterX;
            pupilY += (size - 1) / 2.0 - Mapping.IntraCenterY;
            std::printf("%s: registered to %d px, shift %.3f / %.3f px, pupil centre %.3f / %.3f px\n", c.Name, size,
                        Mapping.ShiftX, Mapping.ShiftY, pupilX, pupilY);
            Pair.Intra = std::move(Mapping.Intra);
            Pair.Extra = std::move(Mapping.Extra);
        }
        const double geometric = in.ApertureMm / 2 * in.DefocusMm / in.FocalLengthMm / (in.PixelSizeUm / 1000);
        double radius = geometric;
        Instrument = in;
        if (c.Derived)
        {
            TDiscMeasurement mi, me;
            EXPECT_TRUE(MeasureDisc(Pair.Intra, mi, 0) && MeasureDisc(Pair.Extra, me, 0)) << c.Name;
            radius = (mi.Radius + me.Radius) / 2;
            Instrument.DefocusMm = 0;
        }
        std::string error;
        const double centre = (size - 1) / 2.0;
        if (c.Obstruction > 0)
            MakeAnnularMask(Mask, size, size, centre, centre, radius, radius * c.Obstruction);
        else
            MakeDiscMask(Mask, size, size, centre, centre, radius);
        EXPECT_TRUE(BuildRoddierCalibration(Instrument, c.Sign, Calibration, error, radius, size, c.Obstruction))
            << error;
        MaskSampleCoordinates(Mask, Px, Py);
        TruthMap = TrueMap(c.Terms, Mask, pupilX, pupilY, geometric);
    }
    TAdvancedOptions Options(int32_t order, double step, double minStep) const
    {
        TAdvancedOptions o;
        o.ManualGrid = Mask.Width() > 300 ? 1024 : 512; // the smallest grid the frame allows
        o.ZernikeOrder = order;
        o.InitialStep = step;
        o.MinStep = minStep;
        o.MaxPasses = 3;
        o.DefocusSign = Sign;
        TakeMappingResampling(o, Mapping);
        return o;
    }
    // The joint objective of a map on the fit's own model (its grid, defocus and mask).
    // With the seeing blur of a fit's model (none without a fit).
    double Objective(const TAdvancedOptions& o, const TDoubleImage& map, const TAdvancedDiagnostics* d = nullptr) const
    {
        return Objective(o, map, Mask, Instrument, Calibration, d);
    }
    // The joint objective of the true map on the model of the fit of the diagnostics: for a derived
    // defocus the defocus the fit reports and the mask at its geometric disc, else the set-up's.
    double TruthObjective(const TTruthPair& c, const TAdvancedOptions& o, const TAdvancedDiagnostics& d) const
    {
        if (!c.Derived)
            return Objective(o, TruthMap, &d);
        const TRoddierInstrument& in = c.Instrument;
        const int32_t size = Mask.Width();
        const double centre = (size - 1) / 2.0, z = d.IntraDefocusMm;
        const double r = z * in.ApertureMm / in.FocalLengthMm / 2 / (in.PixelSizeUm / 1000);
        const double geometric = in.ApertureMm / 2 * in.DefocusMm / in.FocalLengthMm / (in.PixelSizeUm / 1000);
        TByteMask mask;
        if (c.Obstruction > 0)
            MakeAnnularMask(mask, size, size, centre, centre, r, r * c.Obstruction);
        else
            MakeDiscMask(mask, size, size, centre, centre, r);
        TRoddierInstrument model = in;
        model.DefocusMm = z;
        TRoddierCalibration calibration;
        std::string error;
        EXPECT_TRUE(BuildRoddierCalibration(model, Sign, calibration, error, r, CountMask(mask), c.Obstruction))
            << error;
        calibration.DefocusSpecified = false;
        return Objective(o, TrueMap(c.Terms, mask, centre, centre, geometric), mask, model, calibration, &d);
    }
    // The same on another model of the pair.
    double Objective(const TAdvancedOptions& o, const TDoubleImage& map, const TByteMask& mask,
                     const TRoddierInstrument& instrument, const TRoddierCalibration& calibration,
                     const TAdvancedDiagnostics* d) const
    {
        std::string message, profile;
        int32_t n = 0, precise = 0;
        double step = 0;
        bool fallback = false;
        const int32_t size = mask.Width();
        ChooseFFTGrid(message, size, size, instrument, calibration, o, n, precise, step, profile, fallback);
        EXPECT_EQ(message, "");
        TSimContext ctx;
        InitSimContext(ctx, size, size, mask, calibration, instrument, n, o.DefocusSign < 0 ? -1 : 1, step, o, false);
        if (d)
        {
            ctx.Planes[0].BlurSigmaPx = d->BlurIntraPx;
            ctx.Planes[1].BlurSigmaPx = d->BlurExtraPx;
        }
        TIntArray px, py;
        MaskSampleCoordinates(mask, px, py);
        TDoubleImage oi, oe, w = map.Clone();
        RemoveMeanOnPupil(w, px, py);
        // The images' sky beside the model of the map, as the fit takes it beside its start's.
        TDoubleImage modelIntra, modelExtra;
        SimulatePlaneImage(ctx, 0, w, modelIntra);
        SimulatePlaneImage(ctx, 1, w, modelExtra);
        NormaliseObservedImage(oi, Pair.Intra, BackgroundFarFromMask(Pair.Intra, mask, modelIntra));
        NormaliseObservedImage(oe, Pair.Extra, BackgroundFarFromMask(Pair.Extra, mask, modelExtra));
        double fi = 0, fe = 0;
        return JointObjective(ctx, w, oi, oe, fi, fe);
    }
};

// The DM fit's model of noiseless Fresnel pairs at their true maps: what is left of each image,
// as an RMS relative to the image, is the model's sampling alone (the grid's, the pixels' 2 x 2
// samples, the pupil's). Four faults each left more: a model pupil with the mask's pixel steps
// (the samples whose nearest pixel lies just outside the mask dropped), the planes propagated
// over the focal length instead of their own distances f -+ z, a background taken from the
// star's own light beside the disc and in the obstruction's shadow, subtracted from the observed
// images only, and a background taken as the mean far from the disc, where the star's
// diffraction still outshone the sky.
TEST(RoddierPairTruth, DmModelReproducesNoiselessFresnelPairsAtTheTruth)
{
    // Each pair with the most of its images the model may leave (0.97, 0.72, 1.16 and 0.42 %; the
    // faults left 3.1, 5.8, 5.8 and 4.3 %, and the mean far from the disc 1.11, 1.38, 2.10 and
    // 0.60 %; the small disc of the third is sampled by the model's pupil grid with 128 samples
    // across).
    const std::vector<std::pair<TTruthPair, double>> pairs = {
        {{"200 mm f/5, 200 px disc", "2,2,30;3,-1,20;4,0,25", {200, 1000, 3.76, 1, 550, 3.76}, 256}, 0.0105},
        {{"150 mm f/6, 35 % obstruction",
          "2,-2,25;3,1,-15;4,0,20;4,2,8",
          {150, 900, 3.76, 1, 532, 2.7072},
          156,
          1,
          false,
          0,
          {},
          0.35},
         0.010},
        {{"160 mm f/8, sign -1, trefoil", "2,2,-25;3,1,15;4,0,-20;3,-3,8", {160, 1280, 3.76, 1, 640, 3.0080}, 132, -1},
         0.016},
        {{"100 mm f/6, defocus 1 % of the focal length", "2,2,20;3,1,15;4,0,-20", {100, 600, 3.76, 1, 500, 6.0}, 320},
         0.005},
    };
    for (const auto& [c, most] : pairs)
    {
        const TTruthSetUp s(c);
        const TAdvancedOptions o = s.Options(8, 10, 0.1);
        TDoubleImage oi, oe;
        NormaliseObservedImage(oi, s.Pair.Intra, s.Mask);
        NormaliseObservedImage(oe, s.Pair.Extra, s.Mask);
        const double power = SumSquaredDifference(oi, TDoubleImage(oi.Height(), oi.Width(), 0.0)) +
                             SumSquaredDifference(oe, TDoubleImage(oe.Height(), oe.Width(), 0.0));
        const double relative = std::sqrt(s.Objective(o, s.TruthMap) / power);
        std::printf("%s: the model at the truth leaves %.3f %% RMS of the images\n", c.Name, 100 * relative);
        EXPECT_LT(relative, most) << c.Name;
    }
}

// Every term the pair holds ends no farther from the truth than the seed's, plus 0.5 nm, with the
// searches of the options' defaults (10 nm down to 1 nm) and of the window (1 nm down to 0.5 nm),
// three passes, at orders 4, 6 and 8. The defaults' search cannot end in three passes and is not
// run, so those rows keep the seed; the window's rows are still moving after three passes, or
// find no step, and keep it too. At least one row must say "improved", so that the table checks a
// result that replaced the seed and not the seed alone: with the window's steps and one pass more
// at order 4, the search ends on two of the small noisy discs. On the obstructed 90 px disc it
// brings spherical 12.02 -> 12.48 nm where the truth is 12.53 and moves astigmatism Z(2,-2) 26.05
// -> 26.55 where the truth is 26.18 (0.13 -> 0.37 nm from it); on the f/8 80 px disc spherical
// -7.58 -> -8.08 where the truth is -7.99. (With a background that held the star's far light the
// window's own rows had ended on the last two pairs instead.) Beside each fit: the objective at
// the true map, at the seed and at the search's end, all on the fit's model, which say whether the
// model or the search was at fault.
TEST(RoddierPairTruth, DmFitOfPairsBeyondThePrimaryTermsIsNoFartherFromTheTruthThanItsSeed)
{
    int32_t improved = 0;
    for (const TTruthPair& c : TruthPairs())
    {
        const TTruthSetUp s(c);
        std::vector<std::pair<int32_t, int32_t>> terms = TermsOf(c.Terms);
        struct TRow
        {
            double Step, MinStep;
            int32_t Passes, Order;
        };
        const TRow rows[] = {{10, 1, 3, 4},  {10, 1, 3, 6},  {10, 1, 3, 8}, {1, 0.5, 3, 4},
                             {1, 0.5, 3, 6}, {1, 0.5, 3, 8}, {1, 0.5, 4, 4}};
        for (const auto& [step, minStep, passes, order] : rows)
        {
            TAdvancedOptions o = s.Options(order, step, minStep);
            o.MaxPasses = passes;
            const TWavefrontResult truth = FitResultFromMap(s.TruthMap, s.Mask, o, TWavefrontResult{});
            const TWavefrontResult seed = SolvePair(s.Pair.Intra, s.Pair.Extra, s.Mask, s.Calibration.MapScaleNm,
                                                    o.SorIterations, o.SorOmega, order, o.RemoveTilt, o.RemoveDefocus,
                                                    o.RemoveComa, o.RemoveAstigmatism, o.RemoveSpherical, false);
            TWavefrontResult fit;
            TAdvancedDiagnostics d;
            RunAdvancedDiffractionFit(fit, s.Pair.Intra, s.Pair.Extra, s.Mask, s.Instrument, s.Calibration, o, d);
            char name[160];
            std::snprintf(name, sizeof name, "%s; %g / %g nm, %d passes, order %d", c.Name, step, minStep, passes,
                          order);
            std::printf("%s: objective truth %.4e, seed %.4e, end %.4e (%d passes), %s%s%s\n", name,
                        s.TruthObjective(c, o, d), d.StartObjective, d.FinalObjective, d.Passes,
                        d.Improved ? "improved" : "not improved", d.KeptText.empty() ? "" : ": ", d.KeptText.c_str());
            improved += d.Improved ? 1 : 0;
            for (const auto& [n, m] : terms)
            {
                if (n > order)
                    continue;
                const double t = Term(truth, n, m), sd = Term(seed, n, m), dm = Term(fit, n, m);
                std::printf("  Z(%d,%d): truth %.2f, seed %.2f, DM %.2f\n", n, m, t, sd, dm);
                EXPECT_LE(std::fabs(dm - t), std::fabs(sd - t) + 0.5) << name << " Z(" << n << "," << m << ")";
            }
        }
    }
    EXPECT_GT(improved, 0) << "every row kept the seed: the table no longer checks an improved result";
}


// The pair's mask, pixel for pixel.
bool SameMask(const TByteMask& a, const TByteMask& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
            if ((a[y][x] != 0) != (b[y][x] != 0))
                return false;
    return true;
}

// A defocus derived from the measured disc, whose edge lies inside the geometric one, is a few per
// cent short; the fit brings the model's disc edges onto the images' before it searches, so its
// model holds the pair's own defocus, and the search runs (10 nm down to 5 nm, which can end in
// its 3 passes). Its result lies on the pair's mask; a seed it keeps is the SOR result of the pair
// as it stands. The report names the derived and the matched defocus and the model's disc beside
// the result's pupil, which is the pair's mask.
TEST(RoddierPairTruth, ADerivedDefocusIsMatchedToTheImagesDiscEdgesBeforeTheSearch)
{
    for (const size_t pair : {size_t(2), size_t(3)})
    {
        const TTruthPair& c = TruthPairs()[pair];
        ASSERT_TRUE(c.Derived) << c.Name;
        const TTruthSetUp s(c);
        const TAdvancedOptions o = s.Options(6, 10, 5);
        const TWavefrontResult seed =
            SolvePair(s.Pair.Intra, s.Pair.Extra, s.Mask, s.Calibration.MapScaleNm, o.SorIterations, o.SorOmega,
                      o.ZernikeOrder, o.RemoveTilt, o.RemoveDefocus, o.RemoveComa, o.RemoveAstigmatism,
                      o.RemoveSpherical, false);
        TWavefrontResult fit;
        TAdvancedDiagnostics d;
        RunAdvancedDiffractionFit(fit, s.Pair.Intra, s.Pair.Extra, s.Mask, s.Instrument, s.Calibration, o, d);
        const double truth = c.Instrument.DefocusMm;
        std::printf("%s: defocus derived %.4f mm, model %.4f / %.4f mm, true %.4f mm; %d passes, %d evaluations, "
                    "%.0f ms; %s%s%s\n",
                    c.Name, s.Calibration.DefocusMm, d.IntraDefocusMm, d.ExtraDefocusMm, truth, d.Passes,
                    d.Evaluations, d.TotalMs, d.Improved ? "improved" : "not improved", d.KeptText.empty() ? "" : ": ",
                    d.KeptText.c_str());
        EXPECT_NEAR(d.IntraDefocusMm, truth, 0.005 * truth) << c.Name;
        EXPECT_NEAR(d.ExtraDefocusMm, truth, 0.005 * truth) << c.Name;
        EXPECT_DOUBLE_EQ(d.IntraSignedDefocusMm, -c.Sign * d.IntraDefocusMm) << c.Name;
        EXPECT_DOUBLE_EQ(d.ExtraSignedDefocusMm, c.Sign * d.ExtraDefocusMm) << c.Name;
        EXPECT_FALSE(d.KeptText.starts_with("no search:")) << c.Name << ": " << d.KeptText;
        EXPECT_GT(d.Passes, 0) << c.Name;
        EXPECT_TRUE(d.DefocusIncluded) << c.Name;
        EXPECT_TRUE(SameMask(fit.Mask, s.Mask)) << c.Name;
        std::string text;
        AdvancedDiagnosticsText(text, d, "");
        char pupil[128], defocus[96];
        std::snprintf(pupil, sizeof pupil, "Pupil on the map: diameter %.2f map px, %d active map px",
                      2 * s.Calibration.DiscRadiusPx, int(CountMask(s.Mask)));
        std::snprintf(defocus, sizeof defocus, "Defocus derived from the disc %.4f mm, matched to the images' disc "
                      "edges: %.4f mm", s.Calibration.DefocusMm, d.IntraDefocusMm);
        EXPECT_NE(text.find(pupil), std::string::npos) << c.Name << ":\n" << text;
        EXPECT_NE(text.find(defocus), std::string::npos) << c.Name << ":\n" << text;
        if (d.Improved)
            continue;
        EXPECT_EQ(d.StatusText, "No improvement: SOR result retained (" + d.BackendText + ").") << c.Name;
        ASSERT_EQ(fit.Coefficients.size(), seed.Coefficients.size()) << c.Name;
        for (size_t k = 0; k < seed.Coefficients.size(); ++k)
            EXPECT_DOUBLE_EQ(fit.Coefficients[k].Value, seed.Coefficients[k].Value) << c.Name << " " << k;
        ASSERT_EQ(fit.Wavefront.Size(), seed.Wavefront.Size()) << c.Name;
        for (size_t i = 0; i < seed.Wavefront.Size(); ++i)
            ASSERT_DOUBLE_EQ(fit.Wavefront.Data()[i], seed.Wavefront.Data()[i]) << c.Name << " " << i;
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The derived pairs with a search run to its end (adaptive, 60 passes, 10 nm down to 0.1 nm) at
// orders 6 and 8 on the automatic grid: truth, seed and DM per term on the pair's mask, and the objectives at the true
// map, the seed and the end on the fit's model (the matched defocus, the mask at its geometric
// disc), which say whether the model or the search is at fault for a term off the truth, and the
// planes' defocus the search ended with against the true one.
TEST(RoddierPairTruth, ADerivedDefocusSearchRunToItsEnd)
{
    if (kSanitized)
        GTEST_SKIP() << "under a sanitizer the matching of a derived defocus before the search stands for it";
    for (const size_t pair : {size_t(2), size_t(3)})
    {
        const TTruthPair& c = TruthPairs()[pair];
        const TTruthSetUp s(c);
        for (const int32_t order : {6, 8})
        {
            TAdvancedOptions o = s.Options(order, 10, 0.1);
            o.ManualGrid = 0;
            o.Optimizer = TAdvancedOptimizer::aoAdaptiveParabolic;
            o.MaxPasses = 60;
            TWavefrontResult fit;
            TAdvancedDiagnostics d;
            RunAdvancedDiffractionFit(fit, s.Pair.Intra, s.Pair.Extra, s.Mask, s.Instrument, s.Calibration, o, d);
            const TWavefrontResult seed =
                SolvePair(s.Pair.Intra, s.Pair.Extra, s.Mask, s.Calibration.MapScaleNm, o.SorIterations, o.SorOmega,
                          order, o.RemoveTilt, o.RemoveDefocus, o.RemoveComa, o.RemoveAstigmatism,
                          o.RemoveSpherical, false);
            const TWavefrontResult truth = FitResultFromMap(s.TruthMap, s.Mask, o, TWavefrontResult{});
            std::printf("%s, order %d: defocus %.4f mm (true %.4f); objective truth %.4e, seed %.4e, end %.4e "
                        "(%d passes), %s%s%s\n",
                        c.Name, order, d.IntraDefocusMm, c.Instrument.DefocusMm, s.TruthObjective(c, o, d),
                        d.StartObjective, d.FinalObjective, d.Passes,
                        d.Improved ? "improved" : "not improved", d.KeptText.empty() ? "" : ": ",
                        d.KeptText.c_str());
            for (const auto& [n, m] : TermsOf(c.Terms))
                if (n <= order)
                    std::printf("  Z(%d,%d): truth %.2f, seed %.2f, DM %.2f\n", n, m, Term(truth, n, m),
                                Term(seed, n, m), Term(fit, n, m));
            EXPECT_FALSE(d.KeptText.starts_with("no search:")) << c.Name << ": " << d.KeptText;
            EXPECT_TRUE(SameMask(fit.Mask, s.Mask)) << c.Name;
            // The planes' defocus follows the search's map: within 0.15 % of the true defocus at the
            // end (0.02-0.12 %; matched to the disc edges alone it stayed 0.11 and 0.22 % off, and
            // at a grid of 512, where the detector is read between samples 0.7 px apart, 0.28 %).
            EXPECT_NEAR(d.IntraDefocusMm, c.Instrument.DefocusMm, 0.0015 * c.Instrument.DefocusMm) << c.Name;
        }
    }
}

// Pairs made by the Fresnel propagation for the search run to its end: apertures of 100 to 300 mm
// at f/4 to f/8 and 450 to 650 nm, discs of 80 to 260 px, obstructions up to 35 %, the defocus
// given or derived, both signs, seeing up to 2 px, the EXTRA star up to 2 px off the frame's
// centre, noise, and terms beyond the primary ones. The first is the noiseless control: 200 mm
// f/5 at 550 nm, a 200 px disc, the defocus given, astigmatism, coma and spherical alone.
const std::vector<TTruthPair>& SearchPairs()
{
    static const std::vector<TTruthPair> pairs = {
        {"control: 200 mm f/5, 200 px disc", "2,2,30;3,-1,20;4,0,25", {200, 1000, 3.76, 1, 550, 3.76}, 256},
        {"100 mm f/4, 450 nm, 80 px disc, trefoil, noise", "2,2,20;3,1,15;4,0,-20;3,3,10",
         {100, 400, 3.76, 1, 450, 1.2032}, 104, 1, false, 0, {}, 0, 8},
        {"150 mm f/6, 532 nm, 35 % obstruction, derived, seeing 1 px, Z(4,2)", "2,-2,25;3,1,-15;4,0,20;4,2,8",
         {150, 900, 3.76, 1, 532, 2.7072}, 156, 1, true, 1, {}, 0.35},
        {"250 mm f/5, 600 nm, sign -1, EXTRA shifted 2 / -1.5 px, Z(5,1), noise", "2,2,-20;3,-1,18;4,0,15;5,1,6",
         {250, 1250, 3.76, 1, 600, 2.8200}, 190, -1, false, 0, "2,-1.5", 0, 8},
        {"200 mm f/4.5, 500 nm, 20 % obstruction, derived, sign -1, seeing 2 px, Z(6,0)",
         "2,2,15;3,1,20;4,0,-15;6,0,8", {200, 900, 3.76, 1, 500, 1.8612}, 144, -1, true, 2, {}, 0.2},
        {"120 mm f/7, 620 nm, EXTRA shifted 1 / 1 px, trefoil, Z(4,-2)", "3,3,12;2,-2,-18;3,-1,10;4,-2,7;4,0,10",
         {120, 840, 3.76, 1, 620, 2.3688}, 120, 1, false, 0, "1,1"},
        {"180 mm f/5.5, 480 nm, seeing 0.5 px, Z(5,-1), noise", "2,2,25;3,1,-20;5,-1,-7;4,0,-25",
         {180, 990, 3.76, 1, 480, 2.6884}, 164, 1, false, 0.5, {}, 0, 8},
        {"280 mm f/4, 550 nm, 30 % obstruction, derived, EXTRA shifted -1.5 / 0.5 px, Z(6,0)",
         "2,-2,20;3,-1,-15;4,0,30;6,0,-10", {280, 1120, 3.76, 1, 550, 2.5568}, 208, 1, true, 0, "-1.5,0.5", 0.3},
        {"160 mm f/8, 640 nm, sign -1, seeing 1.5 px, trefoil, Z(4,2)", "2,2,-25;3,1,15;4,0,-20;3,-3,8;4,2,-6",
         {160, 1280, 3.76, 1, 640, 3.0080}, 132, -1, false, 1.5},
        {"220 mm f/6, 460 nm, derived, Z(5,1), noise", "2,2,30;3,-1,-20;4,0,15;5,1,7",
         {220, 1320, 3.76, 1, 460, 3.1584}, 180, 1, true, 0, {}, 0, 8},
        {"100 mm f/5, 580 nm, 25 % obstruction, EXTRA shifted 0.5 / -2 px, Z(4,-2)", "2,-2,15;3,1,25;4,0,20;4,-2,-8",
         {100, 500, 3.76, 1, 580, 1.5792}, 112, 1, false, 0, "0.5,-2", 0.25},
        {"300 mm f/4.5, 650 nm, 260 px disc, Z(6,0), noise", "2,2,20;3,1,12;4,0,-18;6,0,9",
         {300, 1350, 3.76, 1, 650, 4.3992}, 320, 1, false, 0, {}, 0, 8},
        {"200 mm f/8, 550 nm, derived, sign -1, seeing 1 px, coma and Z(5,1)", "2,-2,10;3,1,30;4,0,10;5,1,-8",
         {200, 1600, 3.76, 1, 550, 4.512}, 196, -1, true, 1},
    };
    return pairs;
}

// The terms a search moves, as a fit reports them: radial order 2 and above, but defocus (which
// the term switch removes, and which follows the pair's defocus rather than the optics).
std::vector<std::pair<int32_t, int32_t>> SearchedTerms(const TWavefrontResult& r)
{
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const TZernikeCoefficient& c : r.Coefficients)
        if (c.N >= 2 && !(c.N == 2 && c.M == 0))
            out.emplace_back(c.N, c.M);
    return out;
}

// The RMS distance of the searched terms from the truth's (the modes are orthonormal: nm RMS).
double TermsError(const TWavefrontResult& r, const TWavefrontResult& truth)
{
    double ss = 0;
    for (const auto& [n, m] : SearchedTerms(truth))
        ss += (Term(r, n, m) - Term(truth, n, m)) * (Term(r, n, m) - Term(truth, n, m));
    return std::sqrt(ss);
}

// The map's rest beyond its Zernike terms on the mask (the map minus its mean and all fitted modes).
TDoubleImage NonModalRest(const TWavefrontResult& r, int32_t order)
{
    TZernikeCoefficientArray coefficients;
    TDoubleImage modal, filtered;
    double rms = 0, pv = 0, frms = 0, fpv = 0;
    FitAnnularZernike(r.Wavefront, r.Mask, order, false, false, false, false, false, coefficients, modal, filtered,
                      rms, pv, frms, fpv);
    TIntArray px, py;
    MaskSampleCoordinates(r.Mask, px, py);
    TDoubleImage rest(r.Mask.Height(), r.Mask.Width(), 0.0);
    for (size_t i = 0; i < px.size(); ++i)
        rest[py[i]][px[i]] = r.Wavefront[py[i]][px[i]] - modal[py[i]][px[i]];
    RemoveMeanOnPupil(rest, px, py);
    return rest;
}

double RmsOnMask(const TDoubleImage& map, const TByteMask& mask)
{
    TIntArray px, py;
    MaskSampleCoordinates(mask, px, py);
    double ss = 0;
    for (size_t i = 0; i < px.size(); ++i)
        ss += map[py[i]][px[i]] * map[py[i]][px[i]];
    return std::sqrt(ss / double(px.size()));
}

double LargestOnMask(const TDoubleImage& map, const TByteMask& mask)
{
    TIntArray px, py;
    MaskSampleCoordinates(mask, px, py);
    double largest = 0;
    for (size_t i = 0; i < px.size(); ++i)
        largest = std::max(largest, std::fabs(map[py[i]][px[i]]));
    return largest;
}

// The adaptive search run to its end (10 nm down to 0.1 nm, 60 passes) at orders 6 and 8, one pair
// a case. A result that says "improved" is no farther from the truth than the SOR result (the RMS
// over the searched terms, within 0.5 nm), moves no term more than 0.5 nm farther from the truth
// than the SOR result's (a search that ended in the model's best along directions the images
// hardly determine traded coma with tilt and spherical with its secondary by 3 to 6 nm; with a
// derived defocus, the seed's rest beyond its terms on the model's wider pupil, carried onto the
// pair's mask whole, moved Z(6,0) and Z(5,1) at order 6 by 0.6 to 1.5 nm more; a support check
// that took back every part of a change below 0.5 % of the objective left astigmatism 0.51 nm
// farther on a derived pair), and
// keeps the SOR map's rest beyond its Zernike terms (within 0.1 nm RMS; for a given defocus, where
// the search runs on the pair's own mask). Where the SOR result is 3 nm RMS or more from the
// truth, the search comes closer. On the noiseless control it comes no farther from the truth than
// the SOR result, and every term ends within 0.3 nm of the truth (0.67 to 0.25 nm RMS at order 6,
// 1.46 to 0.27 nm at order 8, no term off by more than 0.20 nm; a model whose pupil had the
// mask's pixel steps, whose planes lay at the focal length and whose observed images lost the
// star's light beside the disc as background kept Z(6,0) at -0.58 and ended Z(8,0) at -0.59, and
// a sky taken as the mean far from the disc, which holds the star's diffraction, left spherical
// 0.31 nm off at order 6). The
// model's seeing blur is the pair's (within 0.15 px): a sharp model of the pairs with seeing left
// 5 to 25 times the objective at the true map, and moved spherical, its secondary and coma to
// soften its disc edges. On the control the blur is what the model's pixels lack: at the fine
// grid of a 200 px disc the mean of 2 x 2 point samples is sharper than a pixel's area, and the
// fit takes about 0.3 px for it (none with 4 x 4). The pairs run at the automatic grid, a user's:
// at the smallest grid the frame allows the detector is read between grid samples 0.7 px apart,
// an error of its own (there the control's coma ended 0.5 nm off). Each term farther than the SOR result's
// distance plus 0.5 nm is named. Beside each fit the objective at the true map, at the seed and at
// the end on the fit's model, and for a given defocus that of the terms alone (the map without the
// SOR's rest) against the truth's: a search that ends above the truth's ended short.
class RoddierPairSearchToItsEnd : public ::testing::TestWithParam<size_t>
{
};

TEST_P(RoddierPairSearchToItsEnd, MovesNoTermAwayFromTheTruth)
{
    if (kSanitized && GetParam() != 1)
        GTEST_SKIP() << "under a sanitizer the smallest pair stands for the table";
    const TTruthPair& c = SearchPairs()[GetParam()];
    const TTruthSetUp s(c);
    for (const int32_t order : {6, 8})
    {
        TAdvancedOptions o = s.Options(order, 10, 0.1);
        o.ManualGrid = 0;
        o.Optimizer = TAdvancedOptimizer::aoAdaptiveParabolic;
        o.MaxPasses = 60;
        const TWavefrontResult seed =
            SolvePair(s.Pair.Intra, s.Pair.Extra, s.Mask, s.Calibration.MapScaleNm, o.SorIterations, o.SorOmega, order,
                      o.RemoveTilt, o.RemoveDefocus, o.RemoveComa, o.RemoveAstigmatism, o.RemoveSpherical, false);
        TWavefrontResult fit;
        TAdvancedDiagnostics d;
        RunAdvancedDiffractionFit(fit, s.Pair.Intra, s.Pair.Extra, s.Mask, s.Instrument, s.Calibration, o, d);
        const TWavefrontResult truth = FitResultFromMap(s.TruthMap, s.Mask, o, TWavefrontResult{});
        const double seedError = TermsError(seed, truth), fitError = TermsError(fit, truth);
        char name[200];
        std::snprintf(name, sizeof name, "%s; order %d", c.Name, order);
        std::printf("%s: RMS from the truth SOR %.2f nm, DM %.2f nm; objective truth %.4e, seed %.4e, end %.4e "
                    "(%d passes, %d evaluations, %.1f s, blur %.2f / %.2f px), %s%s%s\n",
                    name, seedError, fitError, s.TruthObjective(c, o, d), d.StartObjective, d.FinalObjective, d.Passes,
                    d.Evaluations, d.TotalMs / 1000, d.BlurIntraPx, d.BlurExtraPx,
                    d.Improved ? "improved" : "not improved", d.KeptText.empty() ? "" : ": ", d.KeptText.c_str());
        // The model's blur is the seeing's (a Gaussian of SeeingPx), none without seeing.
        if (c.SeeingPx > 0)
        {
            EXPECT_NEAR(d.BlurIntraPx, c.SeeingPx, 0.15) << name;
            EXPECT_NEAR(d.BlurExtraPx, c.SeeingPx, 0.15) << name;
        }
        if (GetParam() == 0)
        {
            EXPECT_LT(d.BlurIntraPx, 0.35) << name;
            EXPECT_LT(d.BlurExtraPx, 0.35) << name;
        }
        for (const auto& [n, m] : SearchedTerms(truth))
        {
            const double t = Term(truth, n, m), sd = Term(seed, n, m), dm = Term(fit, n, m);
            const double farther = std::fabs(dm - t) - std::fabs(sd - t);
            std::printf("  Z(%d,%d): truth %.2f, SOR %.2f, DM %.2f%s\n", n, m, t, sd, dm,
                        d.Improved && farther > 0.5 ? " (farther than the SOR result + 0.5 nm)" : "");
            if (GetParam() == 0)
            {
                EXPECT_NEAR(dm, t, 0.3) << name << " Z(" << n << "," << m << ")";
            }
            if (d.Improved)
            {
                EXPECT_LE(farther, 0.5) << name << " Z(" << n << "," << m << ")";
            }
        }
        if (d.Improved)
        {
            EXPECT_LE(fitError, seedError + 0.5) << name;
        }
        if (GetParam() == 0)
        {
            EXPECT_LE(fitError, seedError + 0.01) << name;
        }
        if (seedError >= 3)
        {
            EXPECT_LT(fitError, seedError) << name;
        }
        if (d.Improved && !c.Derived)
        {
            TDoubleImage change = NonModalRest(fit, order), modal = fit.Wavefront.Clone();
            const TDoubleImage seedRest = NonModalRest(seed, order);
            for (size_t i = 0; i < change.Size(); ++i)
            {
                modal.Data()[i] -= change.Data()[i];
                change.Data()[i] -= seedRest.Data()[i];
            }
            std::printf("  rest beyond the terms: SOR %.3f nm RMS, its change %.3f nm RMS; objective of the terms "
                        "alone: truth %.4e, DM %.4e\n",
                        RmsOnMask(seedRest, s.Mask), RmsOnMask(change, s.Mask), s.Objective(o, s.TruthMap, &d),
                        s.Objective(o, modal, &d));
            EXPECT_LT(RmsOnMask(change, s.Mask), 0.1) << name;
        }
        // A derived model's pupil is wider than the pair's mask and its obstruction wider than the
        // pair's: the result's map on the ring between them comes from the model's map beside it,
        // so its rest beyond the terms is no larger than the SOR's (a ring of zeros there gave a
        // largest rest of 34-58 nm beside the SOR's 8-15).
        if (d.Improved && c.Derived)
        {
            const TDoubleImage fitRest = NonModalRest(fit, order), seedRest = NonModalRest(seed, order);
            const double fitRms = RmsOnMask(fitRest, s.Mask), seedRms = RmsOnMask(seedRest, s.Mask);
            const double fitLargest = LargestOnMask(fitRest, s.Mask), seedLargest = LargestOnMask(seedRest, s.Mask);
            std::printf("  rest beyond the terms: SOR %.3f nm RMS (largest %.3f), DM %.3f nm RMS (largest %.3f)\n",
                        seedRms, seedLargest, fitRms, fitLargest);
            EXPECT_LE(fitRms, seedRms + 0.1) << name;
            EXPECT_LE(fitLargest, seedLargest + 1) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, RoddierPairSearchToItsEnd, ::testing::Range(size_t(0), size_t(13)));

} // namespace
} // namespace roddier
