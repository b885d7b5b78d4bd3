// The SOR forward correction: its image helpers against numpy and constructed truths, the
// correction on generator pairs (accepted, skipped, forced, failing), its profile files, and the
// wiring into the DM fit.

#include "roddier/core/RoddierSorForward.h"

#include "roddier/core/RoddierCore_AdvancedFit.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/tests/RoddierGeneratedPair.h"
#include "roddier/tests/SolverSettingsForTest.h"
#include "testing/CommaLocale.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace roddier
{
namespace
{

// A uniform disc of `level` on a background of 2.
TDoubleImage Disc(int32_t size, double cx, double cy, double radius, double level)
{
    // The level is added to the background, so a level of 100 gives a plateau of 102. Pixels are
    // either fully in or fully out, which leaves the edge ragged by up to about half a pixel and
    // sets the tolerances of the radius checks.
    TDoubleImage img(size, size, 2.0);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
            if (std::hypot(x - cx, y - cy) <= radius)
                img[y][x] += level;
    return img;
}

TEST(RoddierSorForward, BlurAgainstNumpy)
{
    // The fixed seed gives the same noise image in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    // Rows come first: 23 high and 31 wide. The unequal sides make swapped axes show up, and the
    // JSON below has to name them the same way round.
    TDoubleImage img(23, 31, 0.0);
    for (size_t i = 0; i < img.Size(); ++i)
        img.Data()[i] = u(rng);
    for (const double sigma : {0.7, 2.3, 6.0})
    {
        orvo::testing::TTempDir dir;
        orvo::testing::WriteTextFile(dir.File("params.json"),
                                     "{\"width\": 31, \"height\": 23, \"sigma\": " + std::to_string(sigma) + "}");
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before the Python tool opens it. The pixels travel as raw doubles
        // without a header; the size comes from params.json.
        std::ofstream(dir.File("image.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(img.Data()), std::streamsize(img.Size() * sizeof(double)));
        const auto run = orvo::testing::RunTool({orvo::testing::Python(),
                                                 orvo::testing::SourcePath("roddier/core/tests/sor_forward_oracle.py"),
                                                 "blur", dir.Path()});
        // Stops here if the tool failed, with its output in the message; otherwise the comparison
        // would run against an image that was never filled.
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        TDoubleImage oracle(23, 31, 0.0);
        std::ifstream(dir.File("blurred.bin"), std::ios::binary)
            .read(reinterpret_cast<char*>(oracle.Data()), std::streamsize(oracle.Size() * sizeof(double)));
        TDoubleImage out;
        GaussianBlurImage(out, img, sigma);
        for (size_t i = 0; i < img.Size(); ++i)
            ASSERT_NEAR(out.Data()[i], oracle.Data()[i], 1e-12) << sigma << " at " << i;
    }
    // Below 0.05 px a copy.
    TDoubleImage out;
    // So small a sigma has to return the input bit for bit, hence the exact comparison.
    GaussianBlurImage(out, img, 0.04);
    EXPECT_EQ(out[5][7], img[5][7]);
}

TEST(RoddierSorForward, BlurFitAndDiscMeasures)
{
    // The centre 39.5 is the middle of 80 pixels numbered 0 to 79, so the disc lies symmetrically
    // in the frame.
    const TDoubleImage sharp = Disc(80, 39.5, 39.5, 20, 100);
    for (const double truth : {0.0, 1.3, 3.7})
    {
        TDoubleImage observed, blurred;
        GaussianBlurImage(observed, sharp, truth);
        // Starts at an impossible value, so that an output left unwritten cannot pass, not even
        // for a truth of 0.
        double sigma = -1;
        // A negative last argument asks for the sigma to be fitted. The allowed error grows with
        // the truth: 0.074 px at 3.7, and practically nothing at 0, where the fit has to find that
        // no blur is needed.
        FitBlurSigma(sharp, observed, blurred, sigma, 6, -1);
        EXPECT_NEAR(sigma, truth, 0.02 * truth + 1e-9) << truth;
        // A last argument that is not negative is taken as the sigma itself and handed back
        // unchanged, without a fit.
        FitBlurSigma(sharp, observed, blurred, sigma, 6, 0.5);
        EXPECT_EQ(sigma, 0.5);
    }
    double x = 0, y = 0, r = 0;
    // The disc is off the window centre on purpose, by 5.15 px. With its radius of 20 it reaches
    // 25.15 px from that centre and so still lies wholly inside the window of 32; a cut disc would
    // pull the moments. Its centre falls on a pixel, so symmetry makes the position exact, while
    // the radius suffers from the ragged edge.
    DiscMoments(Disc(80, 35.0, 42.0, 20, 100), x, y, r, 39.5, 39.5, 32);
    EXPECT_NEAR(x, 35, 1e-9);
    EXPECT_NEAR(y, 42, 1e-9);
    EXPECT_NEAR(r, 20, 0.1);
    EXPECT_NEAR(HalfPlateauEdgeRadius(sharp, 39.5, 39.5, 20, 32), 20, 0.5);
    TDoubleImage soft;
    // A symmetric blur softens the edge but leaves the half-level crossing almost where it was, so
    // the radius keeps the same tolerance as for the sharp disc.
    GaussianBlurImage(soft, sharp, 2);
    EXPECT_NEAR(HalfPlateauEdgeRadius(soft, 39.5, 39.5, 20, 32), 20, 0.5);

    // Runs the call and returns the text of its exception, or an empty string if nothing was
    // thrown, so a call that wrongly succeeds fails the text comparison.
    auto error = [](auto&& f)
    {
        try
        {
            f();
        }
        catch (const std::exception& e)
        {
            return std::string(e.what());
        }
        return std::string();
    };
    const TDoubleImage flat(80, 80, 2.0);
    EXPECT_EQ(error([&] { DiscMoments(flat, x, y, r, 39.5, 39.5, 32); }), "No disc flux for the geometry check.");
    EXPECT_EQ(error([&] { HalfPlateauEdgeRadius(flat, 39.5, 39.5, 20, 32); }),
              "No disc plateau for the geometry check.");
    // The disc of radius 30 fills the whole window of 24, so the profile never drops from the
    // plateau and there is no edge to find.
    EXPECT_EQ(error([&] { HalfPlateauEdgeRadius(Disc(80, 39.5, 39.5, 30, 100), 39.5, 39.5, 20, 24); }),
              "Disc edge not found inside the geometry window.");
}

TEST(RoddierSorForward, ExtendMapOutsideMask)
{
    // Two valid samples, 4 and 8, side by side in row 1 make each filled value easy to follow. A
    // sample takes the mean of its valid neighbours, diagonal ones included: [0][0] touches just
    // the 4, [0][1] touches both and becomes 6, [2][3] touches just the 8. That last one also
    // borders the 99, which must not enter its mean.
    TDoubleImage map(4, 5, 0.0);
    TByteMask mask(4, 5, uint8_t(0));
    map[1][1] = 4;
    map[1][2] = 8;
    mask[1][1] = mask[1][2] = 1;
    map[3][4] = 99; // outside the mask: overwritten or kept, never read
    TDoubleImage out;
    ExtendMapOutsideMask(out, map, mask, 1);
    EXPECT_EQ(out[0][0], 4);
    EXPECT_EQ(out[0][1], 6);
    EXPECT_EQ(out[2][3], 8);
    EXPECT_EQ(out[3][4], 99); // no valid neighbour after one pass
    ExtendMapOutsideMask(out, map, mask, 2);
    // In the second pass [3][3] averages the 6 at [2][2] and the 8 at [2][3].
    EXPECT_EQ(out[3][3], 7); // the two samples filled in the first pass
    // A pass reads the samples that were valid when it began. [3][4] therefore sees the 8 at
    // [2][3] but not the 7 that [3][3] receives in the same pass; filling in place would give 7.5.
    EXPECT_EQ(out[3][4], 8);
}

// A diffraction pair of the generator: W020 of over 20 waves, astigmatism, coma and spherical
// aberration, Poisson noise (3.76 um pixels, 2.2 mm defocus, a disc of 58.5 px on 150 px).
const TRoddierInstrument kInstrument{200, 1000, 3.76, 1, 550, 2.2};

// Bundles what a correction run needs with two results to judge it by: Seed is the plain SOR solve
// of the generated images, Truth the fit of the wavefront they were generated from.
struct TPair
{
    testing::TGeneratedPair G;
    TRoddierCalibration Cal;
    TAdvancedOptions Options;
    TWavefrontResult Seed;
    TWavefrontResult Truth;
};

const TPair& Pair()
{
    // Built on the first call and shared by the tests that follow, since generating and solving
    // the pair is the costly part. It is const for that reason: a test that changes an image, an
    // option or a result has to work on a copy.
    static const TPair p = []
    {
        TPair r;
        r.G = testing::GeneratePair({"--mode", "diffraction", "--size", "128", "--defocus-mm", "2.2", "--terms",
                                     "2,2,30;3,1,-20;4,0,25;3,-3,15", "--poisson", "--level", "20000", "--background",
                                     "20", "--seed", "3"});
        std::string error;
        // The disc radius comes from the generator's own record, so the calibration carries no
        // error from measuring it in the noisy images.
        EXPECT_TRUE(BuildRoddierCalibration(kInstrument, 1, r.Cal, error, r.G.Truth["radius_px"], 128, 0)) << error;
        r.Options.ManualGrid = 0;
        r.Options.RemoveSpherical = false;
        const TAdvancedOptions& o = r.Options;
        r.Seed =
            SolvePair(r.G.Intra, r.G.Extra, r.G.Mask, r.Cal.MapScaleNm, o.SorIterations, o.SorOmega, o.ZernikeOrder,
                      o.RemoveTilt, o.RemoveDefocus, o.RemoveComa, o.RemoveAstigmatism, o.RemoveSpherical, false);
        // Clears a clone of the true wavefront outside the mask and wherever it is not finite,
        // because one NaN would spread through all sums of the fit. The generated original stays
        // as it was.
        TDoubleImage truthMap = r.G.Wavefront.Clone();
        for (size_t i = 0; i < truthMap.Size(); ++i)
            if (!r.G.Mask.Data()[i] || !std::isfinite(truthMap.Data()[i]))
                truthMap.Data()[i] = 0;
        // The truth goes through a fit with the same mask and options as the seed, so that both
        // coefficient lists can be compared index by index.
        r.Truth = FitResultFromMap(truthMap, r.G.Mask, o, TWavefrontResult{});
        return r;
    }();
    return p;
}

// Gives a test its own result to modify. The copy is made by a refit with default options, not
// with those of the pair, so the coefficients and the modal RMS are put back from the source
// afterwards.
TWavefrontResult Copy(const TWavefrontResult& r)
{
    TWavefrontResult c = FitResultFromMap(r.Wavefront, r.Mask, TAdvancedOptions{}, r);
    c.Coefficients = r.Coefficients;
    c.ModalRms = r.ModalRms;
    return c;
}

// The RMS error of the aberration terms (astigmatism, coma, spherical) against the truth.
double TermError(const TWavefrontResult& r, const TWavefrontResult& truth)
{
    // Both lists must hold the same modes in the same order, since the index k of the truth is
    // used for both. Tilt and defocus stay out of the sum, as do the fourth-order terms other than
    // spherical.
    double s = 0;
    int32_t n = 0;
    for (size_t k = 0; k < truth.Coefficients.size(); ++k)
    {
        const TZernikeCoefficient& t = truth.Coefficients[k];
        if ((t.N == 2 && t.M != 0) || t.N == 3 || (t.N == 4 && t.M == 0))
        {
            s += (r.Coefficients[k].Value - t.Value) * (r.Coefficients[k].Value - t.Value);
            ++n;
        }
    }
    return std::sqrt(s / n);
}

// The solver settings are global and would leak into later tests. The destructor therefore puts
// both back, which also works when an ASSERT leaves the test early. Any TSettings object that dies
// does this, so Apply belongs after the table is complete.
struct TSettings
{
    bool Force = false;
    // Negative means that the blur is fitted; 0 or more fixes it, as for FitBlurSigma.
    double Blur = -1;
    ~TSettings()
    {
        SetSolverSetting(&TRoddierSolverSettings::SorForwardForce, false);
        SetSolverSetting(&TRoddierSolverSettings::SorForwardBlur, -1);
    }
    void Apply() const
    {
        SetSolverSetting(&TRoddierSolverSettings::SorForwardForce, Force);
        SetSolverSetting(&TRoddierSolverSettings::SorForwardBlur, Blur);
    }
};

TEST(RoddierSorForward, CorrectsAGeneratorPair)
{
    const TPair& p = Pair();
    TWavefrontResult result = Copy(p.Seed);
    {
        // The seed solve's published diagnostics.
        const TRoddierSolverHold hold;
        // Conspicuous values are published as if the seed solve had left them. The correction runs
        // SOR solves of its own, which would overwrite this record unless it is saved and
        // restored; the end of the test looks for the same three values.
        hold.Run().IterationsDone = 4321;
        hold.Run().Residual = 0.125;
        hold.Run().MethodText = "seed method";
        PublishSorRunRecord(hold);
    }
    TSORForwardDiagnostics d;
    SorForwardCorrection(p.G.Intra, p.G.Extra, p.G.Mask, kInstrument, p.Cal, p.Options, 3, result, d);
    std::printf("%s\n%s\nerror SOR %.3f nm, corrected %.3f nm\n", d.Message.c_str(), d.LogText.c_str(),
                TermError(p.Seed, p.Truth), TermError(result, p.Truth));
    // A lower objective just says that the model images resemble the observed ones more closely.
    // The comparison of the term errors shows that the wavefront itself has also moved towards the
    // truth.
    EXPECT_EQ(d.RequestedIterations, 3);
    EXPECT_GE(d.AcceptedIterations, 1);
    EXPECT_TRUE(d.Applied);
    EXPECT_LT(d.BlurredFinalObjective, d.BlurredStartObjective);
    EXPECT_LT(TermError(result, p.Truth), TermError(p.Seed, p.Truth));
    EXPECT_EQ(d.ForwardGrid, 1024);
    EXPECT_GT(d.ElapsedMs, 0);
    // The message is rebuilt from the diagnostics, so its count and its geometry part cannot drift
    // away from the fields.
    EXPECT_TRUE(d.Message.starts_with("SOR forward correction: " + std::to_string(d.AcceptedIterations) +
                                      " of 3 iterations accepted, objective "))
        << d.Message;
    EXPECT_TRUE(d.Message.ends_with("; " + d.GeometryText));
    EXPECT_TRUE(d.GeometryText.starts_with("model disc from defocus INTRA ")) << d.GeometryText;
    EXPECT_TRUE(d.LogText.starts_with("it 1 omega 1: ")) << d.LogText;
    // The seed solve's diagnostics survive the inner solves.
    EXPECT_EQ(LastSorRunRecord().IterationsDone, 4321);
    EXPECT_EQ(LastSorRunRecord().Residual, 0.125);
    EXPECT_EQ(LastSorRunRecord().MethodText, "seed method");
}

TEST(RoddierSorForward, SettingsSkipsAndFailures)
{
    const TPair& p = Pair();
    // Change is a plain function pointer, so its lambdas must not capture anything. It may alter
    // the options, the starting result or the EXTRA image before the run.
    struct TCase
    {
        const char* Name;
        TSettings Settings;
        void (*Change)(TAdvancedOptions&, TWavefrontResult&, TDoubleImage&);
        int32_t Iterations;
        const char* MessageStart;
        bool Applied;
    };
    // Three outcomes are told apart: applied, skipped because a check of grid or geometry says no,
    // and failed because the input cannot be processed. In the defocus case 2.6 mm instead of 2.2
    // enlarges the model disc from 58.5 px to about 69 px, while the images still show 58.5. In
    // the centre case the EXTRA disc sits 7.5 px off in both directions. The last disc begins at x
    // = 241.5, beyond the 128 px frame, so nothing but background remains.
    const TCase cases[] = {
        {"none", {}, [](auto&, auto&, auto&) {}, 0, "", false},
        {"forced",
         {true, -1},
         [](auto&, auto&, auto&) {},
         2,
         "SOR forward correction: 2 of 2 iterations accepted",
         true},
        {"sharp", {false, 0}, [](auto&, auto&, auto&) {}, 1, "SOR forward correction: ", true},
        {"fast grid",
         {},
         [](auto& o, auto&, auto&) { o.ManualGrid = 0, o.GridProfile = TAdvancedGridProfile::agpFast; },
         1,
         "SOR forward correction skipped: FFT grid ",
         false},
        {"defocus",
         {},
         [](auto& o, auto&, auto&) { o.IntraDefocusMm = 2.6; },
         1,
         "SOR forward correction skipped: the defocus does not match the disc diameter (model disc from defocus INTRA ",
         false},
        {"centre",
         {},
         [](auto&, auto&, auto& extra) { extra = Disc(128, 56, 56, 58.5, 500); },
         1,
         "SOR forward correction skipped: disc centre of the model differs from the images (model disc",
         false},
        {"map size",
         {},
         [](auto&, auto& r, auto&) { r.Wavefront.Assign(10, 10, 0.0); },
         1,
         "SOR forward correction failed: SOR map size does not match the images.",
         false},
        {"NaN pixel",
         {},
         [](auto&, auto&, auto& extra) { extra[64][64] = std::nan(""); },
         1,
         "SOR forward correction failed: ",
         false},
        {"sizes differ",
         {},
         [](auto&, auto&, auto& extra) { extra = Disc(100, 50, 50, 40, 500); },
         1,
         "SOR forward correction failed: ",
         false},
        {"blank EXTRA",
         {},
         [](auto&, auto&, auto& extra) { extra = TDoubleImage(128, 128, 20.0); },
         1,
         "SOR forward correction failed: ",
         false},
        {"disc off the frame",
         {},
         [](auto&, auto&, auto& extra) { extra = Disc(128, 300, 64, 58.5, 500); },
         1,
         "SOR forward correction failed: ",
         false},
    };
    for (const TCase& c : cases)
    {
        c.Settings.Apply();
        TAdvancedOptions o = p.Options;
        TWavefrontResult result = Copy(p.Seed);
        TDoubleImage extra = p.G.Extra.Clone();
        c.Change(o, result, extra);
        // Taken after Change, because the map size case replaces the map itself; a comparison with
        // the seed would then fail for the wrong reason.
        const TDoubleImage before = result.Wavefront.Clone();
        TSORForwardDiagnostics d;
        SorForwardCorrection(p.G.Intra, extra, p.G.Mask, kInstrument, p.Cal, o, c.Iterations, result, d);
        // The settings go back before the checks, ahead of any ASSERT that may return.
        SetSolverSetting(&TRoddierSolverSettings::SorForwardForce, false);
        SetSolverSetting(&TRoddierSolverSettings::SorForwardBlur, -1);
        EXPECT_TRUE(d.Message.starts_with(c.MessageStart)) << c.Name << ": " << d.Message;
        EXPECT_EQ(d.Applied, c.Applied) << c.Name;
        // A skipped or failed correction must leave the map exactly as it was. NaN samples need
        // their own test, because NaN is not equal to itself. The size is checked first to keep
        // the loop inside both images.
        if (!c.Applied)
        {
            ASSERT_EQ(result.Wavefront.Size(), before.Size()) << c.Name;
            for (size_t i = 0; i < before.Size(); ++i)
                ASSERT_TRUE(result.Wavefront.Data()[i] == before.Data()[i] ||
                            (std::isnan(before.Data()[i]) && std::isnan(result.Wavefront.Data()[i])))
                    << c.Name;
        }
        if (std::string(c.Name) == "forced")
        {
            // Forcing accepts both steps at the full relaxation of 1, so each iteration has one
            // entry and the two are joined by "; ".
            EXPECT_EQ(d.LogText.find("it 1 omega 1: "), 0u) << d.LogText;
            EXPECT_NE(d.LogText.find("; it 2 omega 1: "), std::string::npos) << d.LogText;
        }
        if (std::string(c.Name) == "sharp")
        {
            // A fixed blur of 0 holds from the first evaluation to the last, with no fit in
            // between.
            EXPECT_EQ(d.StartBlurIntraPx, 0);
            EXPECT_EQ(d.FinalBlurExtraPx, 0);
        }
        if (std::string(c.Name) == "none")
        {
            EXPECT_EQ(d.RequestedIterations, 0);
            // Without iterations no objective is evaluated, and NaN keeps that apart from a
            // perfect match of 0.
            EXPECT_TRUE(std::isnan(d.BlurredStartObjective));
        }
    }
}

// With the map scale's sign reversed every correction points the wrong way: four halvings, the
// note with the last relaxation tried, the result kept.
TEST(RoddierSorForward, NoDecreaseStops)
{
    const TPair& p = Pair();
    // The reversal acts on a local copy, as the calibration belongs to the shared pair.
    TRoddierCalibration cal = p.Cal;
    cal.MapScaleNm = -cal.MapScaleNm;
    TWavefrontResult result = Copy(p.Seed);
    TSORForwardDiagnostics d;
    SorForwardCorrection(p.G.Intra, p.G.Extra, p.G.Mask, kInstrument, cal, p.Options, 2, result, d);
    // The relaxation runs through 1, 0.5, 0.25 and 0.125. Two iterations were requested, but the
    // log ends with the first: a step that finds no decrease ends the whole run, since the next
    // would start from the same state.
    EXPECT_EQ(d.LogText, "it 1: no decrease down to omega 0.125, stopped");
    EXPECT_EQ(d.AcceptedIterations, 0);
    EXPECT_FALSE(d.Applied);
    EXPECT_EQ(d.BlurredFinalObjective, d.BlurredStartObjective);
    EXPECT_TRUE(d.Message.starts_with("SOR forward correction: 0 of 2 iterations accepted")) << d.Message;
    EXPECT_EQ(result.Wavefront[64][64], p.Seed.Wavefront[64][64]);
}

TEST(RoddierSorForward, ProfileFiles)
{
    const TPair& p = Pair();
    orvo::testing::TTempDir dir;
    const std::string file = dir.File("profile.csv");
    {
        // The variable is set for this block alone. While it is set, the correction writes its
        // radial profiles to the named file and puts a geometry line in front of the log.
        const orvo::testing::TScopedEnv env("RODDIER_SOR_FORWARD_PROFILE", file.c_str());
        TWavefrontResult result = Copy(p.Seed);
        TSORForwardDiagnostics d;
        SorForwardCorrection(p.G.Intra, p.G.Extra, p.G.Mask, kInstrument, p.Cal, p.Options, 1, result, d);
        EXPECT_TRUE(d.Message.starts_with("SOR forward correction: ")) << d.Message;
        EXPECT_TRUE(d.LogText.starts_with("W = 0 model radius INTRA ")) << d.LogText;
        EXPECT_NE(d.LogText.find(", grid 1024, pupil step "), std::string::npos) << d.LogText;
    }
    // One run leaves two files of the same layout, the second named after the first with
    // ".zero.csv" appended.
    for (const std::string& name : {file, file + ".zero.csv"})
    {
        const auto run = orvo::testing::RunTool({orvo::testing::Python(),
                                                 orvo::testing::SourcePath("roddier/core/tests/sor_forward_oracle.py"),
                                                 "csv", name});
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        const auto j = nlohmann::json::parse(run.Output);
        EXPECT_EQ(j["header"], nlohmann::json({"r_px", "obs_intra", "model_intra", "obs_extra", "model_extra"}));
        // Centre (63.5, 63.5): radius 64 is the largest; every radius from 1 has samples, 0 none.
        const auto& radii = j["radii"];
        // The pixel centres nearest to (63.5, 63.5) are 0.71 px away, which is why the list starts
        // at 1. Index 10 in the columns below therefore means radius 11, deep inside the disc of
        // 58.5 px, where each of the four profiles must be positive.
        ASSERT_EQ(radii.size(), 64u) << name;
        EXPECT_EQ(radii.front(), 1);
        EXPECT_EQ(radii.back(), 64);
        // Unit flux inside the window: the profile times the ring area sums to about 1 over the disc.
        for (int32_t c = 0; c < 4; ++c)
            EXPECT_GT(j["columns"][c][10].get<double>(), 0) << name << " column " << c;
    }
    // A file in a missing folder: the failure, nothing else.
    const orvo::testing::TScopedEnv env("RODDIER_SOR_FORWARD_PROFILE", (dir.Path() + "missing/profile.csv").c_str());
    // The profile path now leads into a folder that does not exist. The write error has to end as
    // a failure message with the result untouched, not as an exception that reaches the caller.
    TWavefrontResult result = Copy(p.Seed);
    TSORForwardDiagnostics d;
    SorForwardCorrection(p.G.Intra, p.G.Extra, p.G.Mask, kInstrument, p.Cal, p.Options, 1, result, d);
    EXPECT_TRUE(d.Message.starts_with("SOR forward correction failed: ")) << d.Message;
    EXPECT_FALSE(d.Applied);
    EXPECT_EQ(result.Wavefront[64][64], p.Seed.Wavefront[64][64]);
}

// The profile file reads back under a comma locale: five fields a row, points, the C-locale bytes.
TEST(RoddierSorForward, ProfileFileUnderACommaLocale)
{
    TDoubleImage disc(40, 40);
    // The slope along x keeps the ring means from being round numbers, so that the file needs
    // decimals for a comma locale to spoil.
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
            disc[y][x] = std::hypot(x - 19.5, y - 19.5) < 12 ? 1.0 + 0.01 * x : 0.0;
    orvo::testing::TTempDir dir;
    WriteRadialProfileCsv(dir.File("c.csv"), disc, disc, disc, disc, 16);
    // Written before the locale changes, this text is the reference for the comparison at the end.
    const std::string point = orvo::testing::ReadTextFile(dir.File("c.csv"));
    EXPECT_NE(point.find("\n1,"), std::string::npos) << point;
    // The exponent follows from the unit flux: spread over a disc of radius 12, about 452 pixels,
    // it leaves roughly 2.2E-03 for each.
    EXPECT_NE(point.find("E-03,"), std::string::npos) << point;
    {
        orvo::testing::TCommaLocale comma;
        // Skipping leaves the test here; the checks on the reference file have already run by
        // then.
        if (!comma.Active())
            GTEST_SKIP() << "no comma locale could be made";
        WriteRadialProfileCsv(dir.File("comma.csv"), disc, disc, disc, disc, 16);
    }
    // A decimal comma would split a number into two fields of the CSV, so the bytes must not
    // differ at all.
    EXPECT_EQ(orvo::testing::ReadTextFile(dir.File("comma.csv")), point);
}

// The DM fit runs the correction on its seed when the setting asks for it and reports it.
TEST(RoddierSorForward, InsideTheDmFit)
{
    const TPair& p = Pair();
    TAdvancedOptions o = p.Options;
    // One pass keeps the fit short; the subject is the correction ahead of it, not the quality of
    // the fit.
    o.MaxPasses = 1;
    TWavefrontResult fit;
    TAdvancedDiagnostics d;
    SetSolverSetting(&TRoddierSolverSettings::SorForwardIterations, 1);
    RunAdvancedDiffractionFit(fit, p.G.Intra, p.G.Extra, p.G.Mask, kInstrument, p.Cal, o, d);
    // Reset before the checks, and needed for the second fit, which has to run without the
    // correction.
    SetSolverSetting(&TRoddierSolverSettings::SorForwardIterations, 0);
    EXPECT_TRUE(d.ForwardText.starts_with("SOR forward correction: 1 of 1 iterations accepted")) << d.ForwardText;
    EXPECT_GT(d.ForwardMs, 0);
    // The same diagnostics object is passed again on purpose: its text is still filled from the
    // first fit, so an empty one shows that the fit clears it.
    RunAdvancedDiffractionFit(fit, p.G.Intra, p.G.Extra, p.G.Mask, kInstrument, p.Cal, o, d);
    EXPECT_EQ(d.ForwardText, "");
}

} // namespace
} // namespace roddier
