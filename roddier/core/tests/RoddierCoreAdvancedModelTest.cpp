// The forward model of the DM fit against an independent numpy model (dm_forward_oracle.py beside
// this file) and against the diffraction mode of the pair generator; the observed-image
// normalisation, the zero-flux message, the map utilities and the FFT lock of a simulation.

#include "platform/classlib/Exception.h"
#include "roddier/core/RoddierCore_AdvancedModel.h"
#include "roddier/shared/ComplexMathUnit.h"
#include "roddier/shared/RoddierPupilGeometry.h"
#include "roddier/shared/RoddierZernike.h"
#include "roddier/tests/RoddierGeneratedPair.h"
#include "roddier/tests/SolverSettingsForTest.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

namespace roddier
{
namespace
{

template <class F> std::string ErrorOf(F&& f)
{
    try
    {
        f();
    }
    catch (const platform::Exception& e)
    {
        return e.Message();
    }
    return "";
}

template <class T> void WritePlane(const std::string& file, const framework::TArray2D<T>& plane)
{
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(plane.Data()), std::streamsize(plane.Size() * sizeof(T)));
}

// Sets PixelSubsamples of the current settings for the life of the object.
class TSubsamples
{
public:
    explicit TSubsamples(int32_t s) : old_(CurrentSolverSettings().PixelSubsamples)
    {
        SetSolverSetting(&TRoddierSolverSettings::PixelSubsamples, s);
    }
    ~TSubsamples() { SetSolverSetting(&TRoddierSolverSettings::PixelSubsamples, old_); }

private:
    int32_t old_;
};

struct TModelCase
{
    int32_t N, S, Sign;
    double Obstruction, PixelUm, ExtraScale, ExtraDefocusMm;
    bool FullMask; // every map pixel inside, and a disc of 17.9 px: pupil samples reach the last row
    double Resampled[4] = {0, 0, 0, 0}; // the registration's fractions: INTRA x, y, EXTRA x, y
};

// 40 x 36 map, disc radius 15 or 17.9 px, 200 mm f/5 at 550 nm; about 24 pupil samples across.
TEST(RoddierCoreAdvancedModel, AgreesWithNumpy)
{
    const TModelCase cases[] = {
        {64, 1, 1, 0.3, 2.06, 1, 0, false}, // about 2 grid samples per pixel: the detector wraps round
        {64, 2, -1, 0.0, 2.06, 1.5, 0.7, true},
        {128, 1, 1, 0.0, 1.0, 1, 0, true},
        {128, 2, 1, 0.3, 1.3, 0.8, 0.45, false},
        {64, 2, 1, 0.3, 2.06, 1, 0, false, {0.37, 0, 0.81, 0.52}}, // both planes resampled, one on one axis
        {128, 1, -1, 0.0, 1.0, 1, 0, true, {0, 0, 0.25, 0.75}},
    };
    for (const TModelCase& c : cases)
    {
        const int32_t w = 40, h = 36;
        const TSubsamples subsamples(c.S);
        TRoddierInstrument instrument{200, 1000, c.PixelUm, 1, 550, 0.5};
        TRoddierCalibration cal;
        std::string error;
        const double radius = c.FullMask ? 17.9 : 15;
        ASSERT_TRUE(BuildRoddierCalibration(instrument, c.Sign, cal, error, radius, 30, c.Obstruction)) << error;
        TByteMask mask;
        if (c.FullMask)
            mask.Assign(h, w, uint8_t(1));
        else
            MakeAnnularMask(mask, w, h, 19.5, 17.5, 15.2, 15 * c.Obstruction);
        std::mt19937 rng(uint32_t(c.N + c.S));
        std::uniform_real_distribution<double> unit(0, 1);
        TDoubleImage map(h, w, 0.0), intra(h, w, 0.0), extra(h, w, 0.0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                map[y][x] = 120 * std::sin(0.21 * x + 0.1 * y) - 60 * std::cos(0.17 * y) + 5 * unit(rng);
                intra[y][x] = unit(rng) / (w * h);
                extra[y][x] = unit(rng) / (w * h);
            }
        TAdvancedOptions o;
        o.ExtraScale = c.ExtraScale;
        o.ExtraDefocusMm = c.ExtraDefocusMm;
        o.IntraResampleX = c.Resampled[0];
        o.IntraResampleY = c.Resampled[1];
        o.ExtraResampleX = c.Resampled[2];
        o.ExtraResampleY = c.Resampled[3];
        const double step = 200.0 / 24;
        TSimContext ctx;
        InitSimContext(ctx, w, h, mask, cal, instrument, c.N, c.Sign, step, o, false);
        ASSERT_GT(ctx.SampleCount, 100);
        if (c.FullMask)
        {
            // Some samples lie on or beyond the last map row and read a map value of 0.
            EXPECT_NE(std::count(ctx.MapX0.begin(), ctx.MapX0.end(), -1), 0);
        }
        EXPECT_EQ(ctx.Subsamples, c.S);
        for (int32_t plane = 0; plane < 2; ++plane)
        {
            // A resampled plane is read on the loaded image's pixels, a border of them around the map's.
            const bool lattice = c.Resampled[2 * plane] != 0 || c.Resampled[2 * plane + 1] != 0;
            const size_t pixels = lattice ? size_t((w + 3) * (h + 3)) : size_t(w * h);
            EXPECT_EQ(ctx.Planes[plane].Index00.size(), pixels * size_t(c.S * c.S));
        }

        orvo::testing::TTempDir dir;
        nlohmann::json p = {{"w", w},
                            {"h", h},
                            {"n", c.N},
                            {"s", c.S},
                            {"sign", c.Sign},
                            {"aperture_mm", 200},
                            {"focal_mm", 1000},
                            {"wavelength_nm", 550},
                            {"step_mm", step},
                            {"pixel_um", c.PixelUm},
                            {"disc_radius_px", radius},
                            {"obstruction", c.Obstruction},
                            {"intra_defocus_mm", 0.5},
                            {"extra_defocus_mm", c.ExtraDefocusMm > 0 ? c.ExtraDefocusMm : 0.5},
                            {"intra_scale", 1},
                            {"extra_scale", c.ExtraScale},
                            {"resample", c.Resampled}};
        orvo::testing::WriteTextFile(dir / "params.json", p.dump());
        WritePlane(dir / "map.bin", map);
        WritePlane(dir / "mask.bin", mask);
        WritePlane(dir / "intra.bin", intra);
        WritePlane(dir / "extra.bin", extra);
        const auto run =
            orvo::testing::RunTool({orvo::testing::Python(),
                                    orvo::testing::SourcePath("roddier/core/tests/dm_forward_oracle.py"), dir.Path()});
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        const auto out = nlohmann::json::parse(orvo::testing::ReadTextFile(dir / "out.json"));
        EXPECT_EQ(ctx.SampleCount, out["samples"].get<int32_t>()) << c.N;

        for (int32_t plane = 0; plane < 2; ++plane)
        {
            const double total = SimulatePlane(ctx, plane, map);
            TDoubleImage oracle(h, w, 0.0);
            std::ifstream(dir / ("model" + std::to_string(plane) + ".bin"), std::ios::binary)
                .read(reinterpret_cast<char*>(oracle.Data()), std::streamsize(oracle.Size() * sizeof(double)));
            double peak = 0, worst = 0;
            for (size_t i = 0; i < oracle.Size(); ++i)
            {
                peak = std::max(peak, oracle.Data()[i]);
                worst = std::max(worst, std::abs(ctx.Intensity[i] - oracle.Data()[i]));
            }
            EXPECT_LT(worst, 1e-12 * peak) << "N " << c.N << " S " << c.S << " plane " << plane;
            EXPECT_NEAR(total, out["total"][plane].get<double>(), 1e-12 * total);
            const double objective = PlaneObjective(ctx, plane, map, plane == 0 ? intra : extra);
            EXPECT_NEAR(objective, out["objective"][plane].get<double>(), 1e-12 * objective);
        }
        double a = 0, b = 0;
        const double joint = JointObjective(ctx, map, intra, extra, a, b);
        EXPECT_NEAR(a, out["objective"][0].get<double>(), 1e-12 * a);
        EXPECT_NEAR(b, out["objective"][1].get<double>(), 1e-12 * b);
        EXPECT_EQ(joint, a + b);
    }
}

// A plane of an image that the registration resampled is that resampling of the plane on the
// loaded frame: a frame 5 px wider (and 5 or 4 px taller) than the map's has its pupil half a pixel
// off the map's grid (on one axis or both), which ResamplePupil reads with its cubic. A lattice
// moved the wrong way is off by a quarter of the peak.
TEST(RoddierCoreAdvancedModel, ReadsAResampledImageAsTheRegistrationResampledIt)
{
    const TSubsamples subsamples(2);
    const TRoddierInstrument instrument{200, 1000, 3.76, 1, 550, 1.0};
    const int32_t w = 64, h = 64;
    for (const int32_t tallerBy : {5, 4})
    {
        const int32_t rw = w + 5, rh = h + tallerBy;
        TRoddierCalibration cal;
        std::string error;
        ASSERT_TRUE(BuildRoddierCalibration(instrument, 1, cal, error, 26.6, w, 0)) << error;
        const double fx = 0.5, fy = tallerBy % 2 == 1 ? 0.5 : 0;
        TAdvancedOptions o;
        o.IntraResampleX = o.ExtraResampleX = fx;
        o.IntraResampleY = o.ExtraResampleY = fy;
        const double step = 200.0 / 48;
        TSimContext registered, loaded;
        InitSimContext(registered, w, h, TByteMask(h, w, uint8_t(1)), cal, instrument, 256, 1, step, o, true);
        InitSimContext(loaded, rw, rh, TByteMask(rh, rw, uint8_t(1)), cal, instrument, 256, 1, step, TAdvancedOptions{},
                       true);
        ASSERT_EQ(registered.SampleCount, loaded.SampleCount);
        for (int32_t plane = 0; plane < 2; ++plane)
        {
            TDoubleImage model, frame, resampled;
            SimulatePlaneImage(registered, plane, TDoubleImage(h, w, 0.0), model);
            SimulatePlaneImage(loaded, plane, TDoubleImage(rh, rw, 0.0), frame);
            // The registration reads the frame at its centre's offset from the window's.
            ResamplePupil(resampled, frame, w, true, (rw - 1) / 2.0, (rh - 1) / 2.0, 1);
            double peak = 0, worst = 0, sum = 0;
            for (size_t i = 0; i < model.Size(); ++i)
                sum += resampled.Data()[i];
            for (size_t i = 0; i < model.Size(); ++i)
            {
                peak = std::max(peak, model.Data()[i]);
                worst = std::max(worst, std::abs(model.Data()[i] - resampled.Data()[i] / sum));
            }
            EXPECT_LT(worst, 1e-9 * peak) << "taller by " << tallerBy << ", plane " << plane;
        }
    }
}

// The model's unit-flux images against the generator's diffraction-mode images of the same
// instrument (200 mm f/5, 3.76 um, 550 nm, 1 mm defocus), flat and aberrated.
TEST(RoddierCoreAdvancedModel, AgreesWithTheGeneratorsDiffractionImages)
{
    const TSubsamples subsamples(2);
    for (const char* terms : {"", "2,2,40;3,1,30;4,0,-25"})
    {
        std::vector<std::string> args = {"--mode", "diffraction", "--size", "96"};
        if (*terms)
            args.insert(args.end(), {"--terms", terms});
        const testing::TGeneratedPair g = testing::GeneratePair(args);
        const int32_t size = 96;
        const TRoddierInstrument instrument{200, 1000, 3.76, 1, 550, 1.0};
        TRoddierCalibration cal;
        std::string error;
        ASSERT_TRUE(BuildRoddierCalibration(instrument, 1, cal, error, g.Truth["radius_px"], size, 0)) << error;
        // The wavefront of the terms everywhere (the model reads it bilinearly up to the pupil edge).
        TDoubleImage map(size, size, 0.0);
        const double c0 = (size - 1) / 2.0, r = g.Truth["radius_px"];
        for (const auto& t : g.Truth["terms"])
            for (int32_t y = 0; y < size; ++y)
                for (int32_t x = 0; x < size; ++x)
                {
                    const double u = (x - c0) / r, v = (y - c0) / r;
                    map[y][x] +=
                        t["nm"].get<double>() * ZernikeModeValue(t["n"], t["m"], std::hypot(u, v), std::atan2(v, u));
                }
        TByteMask all(size, size, uint8_t(1));
        TAdvancedOptions o;
        std::string message, profile;
        int32_t n = 0, precise = 0;
        double step = 0;
        bool fallback = false;
        ChooseFFTGrid(message, size, size, instrument, cal, o, n, precise, step, profile, fallback);
        ASSERT_EQ(message, "");
        TSimContext ctx;
        InitSimContext(ctx, size, size, all, cal, instrument, n, 1, step, o, true);
        // Relative RMS difference of the unit-flux images of one plane.
        auto residual = [&](const TDoubleImage& wavefront, int32_t plane)
        {
            TDoubleImage model;
            SimulatePlaneImage(ctx, plane, wavefront, model);
            const TDoubleImage& gen = plane == 0 ? g.Intra : g.Extra;
            double genSum = 0, diff = 0, norm = 0;
            for (size_t i = 0; i < gen.Size(); ++i)
                genSum += gen.Data()[i];
            for (size_t i = 0; i < gen.Size(); ++i)
            {
                const double e = gen.Data()[i] / genSum;
                diff += (model.Data()[i] - e) * (model.Data()[i] - e);
                norm += e * e;
            }
            return std::sqrt(diff / norm);
        };
        TDoubleImage negated = map.Clone();
        for (size_t i = 0; i < negated.Size(); ++i)
            negated.Data()[i] = -negated.Data()[i];
        for (int32_t plane = 0; plane < 2; ++plane)
        {
            // What is left is the generator's own sampling: 2 x 2 nearest samples per pixel on a
            // grid of half a pixel, a pupil sampled otherwise at the edge (5.7 % for the flat pair,
            // 6.3 to 6.5 % for the aberrated one at S = 2; 9 to 10 % at S = 1, 5.3 to 6 % at S = 4).
            EXPECT_LT(residual(map, plane), 0.075) << terms << " plane " << plane;
            // The opposite sign of the wavefront is far off: the sign conventions agree.
            if (*terms)
            {
                EXPECT_GT(residual(negated, plane), 0.3) << "plane " << plane;
            }
        }
    }
}

// A star's image: the sky of 5 counts, the disc of 1000 on an annular mask, the star's own light
// beside the disc (200 counts up to 4 px beyond the mask's rim) and in the obstruction's shadow
// (300). The background is the sky: the model makes the star's light beside the disc and in the
// shadow too, so it stays in the observed image as it is.
TEST(RoddierCoreAdvancedModel, TheBackgroundIsTheSkyNotTheStarsOwnLight)
{
    constexpr int32_t size = 120;
    constexpr double c = (size - 1) / 2.0, outer = 40, inner = 12;
    TByteMask mask;
    MakeAnnularMask(mask, size, size, c, c, outer, inner);
    TDoubleImage img(size, size, 5.0);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
        {
            const double r = std::hypot(x - c, y - c);
            img[y][x] += mask[y][x] != 0 ? 1000 : r < outer ? 300 : r < outer + 4 ? 200 : 0;
        }
    EXPECT_DOUBLE_EQ(BackgroundFarFromMask(img, mask), 5);
    TDoubleImage out;
    NormaliseObservedImage(out, img, mask);
    const int32_t centre = int32_t(c), beside = int32_t(c + outer + 2);
    EXPECT_NEAR(out[centre][beside] / out[centre][centre + int32_t(outer) - 4], 0.2, 1e-12);
    EXPECT_NEAR(out[centre][centre] / out[centre][centre + int32_t(outer) - 4], 0.3, 1e-12);
    // A disc that nearly fills the frame, the star's light 2 px beyond its rim.
    TByteMask tight;
    MakeDiscMask(tight, size, size, c, c, c - 6);
    TDoubleImage frame(size, size, 7.0);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
            frame[y][x] += tight[y][x] != 0 ? 1000 : std::hypot(x - c, y - c) < c - 4 ? 100 : 0;
    EXPECT_DOUBLE_EQ(BackgroundFarFromMask(frame, tight), 7);
}

// Far from a large disc the star's diffraction still outshines a dark sky: beside a model of the
// star the background is the sky alone, where the far pixels' mean holds the star's light there
// too. A model of no star (flat) leaves the far pixels' mean.
TEST(RoddierCoreAdvancedModel, BesideAModelTheBackgroundLeavesTheStarsFarLight)
{
    constexpr int32_t size = 120;
    constexpr double c = (size - 1) / 2.0, radius = 40;
    TByteMask mask;
    MakeDiscMask(mask, size, size, c, c, radius);
    TDoubleImage model(size, size, 0.0);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
        {
            const double r = std::hypot(x - c, y - c) / radius;
            model[y][x] = r <= 1 ? 1 : 0.02 / (r * r * r); // a halo of the star's light beyond the disc
        }
    double sum = 0;
    for (size_t i = 0; i < model.Size(); ++i)
        sum += model.Data()[i];
    TDoubleImage img(size, size, 0.0);
    for (size_t i = 0; i < model.Size(); ++i)
    {
        model.Data()[i] /= sum;
        img.Data()[i] = 4e6 * model.Data()[i] + 5;
    }
    EXPECT_GT(BackgroundFarFromMask(img, mask), 5.5); // the halo taken for sky
    EXPECT_NEAR(BackgroundFarFromMask(img, mask, model), 5, 1e-9);
    TDoubleImage out;
    NormaliseObservedImage(out, img, BackgroundFarFromMask(img, mask, model));
    for (const auto& [y, x] : {std::pair{60, 60}, std::pair{60, 110}, std::pair{2, 3}})
        EXPECT_NEAR(out[y][x], model[y][x], 1e-12) << y << ", " << x;
    const TDoubleImage flat(size, size, 1.0 / (size * size));
    EXPECT_DOUBLE_EQ(BackgroundFarFromMask(img, mask, flat), BackgroundFarFromMask(img, mask));
}

TEST(RoddierCoreAdvancedModel, ObservedImagesAndMessages)
{
    TByteMask mask(4, 4, uint8_t(0));
    mask[1][1] = mask[1][2] = mask[2][1] = mask[2][2] = 1;
    TDoubleImage img(4, 4, 10.0);
    img[1][1] = 13;
    img[2][2] = 11;
    img[0][0] = 4; // below the background: clipped to 0
    // Background: the mean of the twelve outside samples, (11 x 10 + 4) / 12 = 9.5.
    EXPECT_DOUBLE_EQ(BackgroundOutsideMask(img, mask), 9.5);
    TDoubleImage out;
    NormaliseObservedImage(out, img, mask);
    double sum = 0;
    for (size_t i = 0; i < out.Size(); ++i)
        sum += out.Data()[i];
    EXPECT_NEAR(sum, 1, 1e-15);
    EXPECT_EQ(out[0][0], 0);
    EXPECT_NEAR(out[1][1] / out[2][2], 3.5 / 1.5, 1e-12);

    EXPECT_EQ(ErrorOf([&] { NormaliseObservedImage(out, img, TByteMask(4, 4, uint8_t(1))); }),
              "Background pixels required outside mask.");
    EXPECT_EQ(ErrorOf([&] { NormaliseObservedImage(out, TDoubleImage(4, 4, 7.0), mask); }),
              "No flux after background subtraction.");

    // A pupil without samples: the mask excludes every pupil position.
    const TRoddierInstrument instrument{200, 1000, 3.76, 1, 550, 1.0};
    TRoddierCalibration cal;
    std::string error;
    ASSERT_TRUE(BuildRoddierCalibration(instrument, 1, cal, error, 10, 30, 0));
    TSimContext ctx;
    InitSimContext(ctx, 32, 32, TByteMask(32, 32, uint8_t(0)), cal, instrument, 64, 1, 200.0 / 24, TAdvancedOptions{},
                   false);
    EXPECT_EQ(ctx.SampleCount, 0);
    const TDoubleImage flat(32, 32, 0.0);
    TDoubleImage image;
    EXPECT_EQ(ErrorOf([&] { SimulatePlaneImage(ctx, 0, flat, image); }), "Zero simulated flux.");
    EXPECT_EQ(ErrorOf([&] { PlaneObjective(ctx, 1, flat, flat); }), "Zero simulated flux.");
    EXPECT_EQ(ErrorOf([&] { SimulatePlane(ctx, 0, TDoubleImage(31, 32, 0.0)); }),
              "The map does not match the model context.");
    EXPECT_EQ(ErrorOf([&] { PlaneObjective(ctx, 0, flat, TDoubleImage(32, 33, 0.0)); }),
              "The observed image does not match the model context.");
    TAdvancedOptions bad;
    bad.ExtraDefocusMm = -1;
    EXPECT_EQ(ErrorOf(
                  [&] {
                      InitSimContext(ctx, 32, 32, TByteMask(32, 32, uint8_t(1)), cal, instrument, 64, 1, 200.0 / 24,
                                     bad, true);
                  }),
              "Plane defocus must be a finite non-negative magnitude; use zero for calibration fallback.");
}

TEST(RoddierCoreAdvancedModel, MapUtilities)
{
    const TIntArray px = {0, 2, 1}, py = {0, 0, 1};
    TDoubleImage map(2, 3, 0.0), mode(2, 3, 0.0);
    map[0][0] = 1;
    map[0][2] = 2;
    map[1][1] = 6;
    map[1][0] = 100; // not listed
    mode[0][0] = 1;
    mode[0][2] = -1;
    mode[1][1] = 2;
    RemoveMeanOnPupil(map, px, py);
    EXPECT_EQ(map[0][0], -2);
    EXPECT_EQ(map[0][2], -1);
    EXPECT_EQ(map[1][1], 3);
    EXPECT_EQ(map[1][0], 100);
    RemoveMeanOnPupil(map, {}, {});
    EXPECT_EQ(map[0][0], -2);
    AddScaledMode(map, mode, 0.5, px, py);
    EXPECT_EQ(map[0][0], -1.5);
    EXPECT_EQ(map[1][1], 4);
    TDoubleImage trial(2, 3, 9.0);
    SetTrialMap(trial, map, mode, 2, px, py);
    EXPECT_EQ(trial[0][0], 0.5);
    EXPECT_EQ(trial[0][2], -3.5);
    EXPECT_EQ(trial[1][1], 8);
    EXPECT_EQ(trial[1][0], 9); // left as it was
    TDoubleImage copy;
    CopyMatrix(copy, map);
    copy[0][0] = 42;
    EXPECT_EQ(map[0][0], -1.5);
    SwapMatrices(copy, trial);
    EXPECT_EQ(trial[0][0], 42);
    EXPECT_EQ(copy[0][0], 0.5);
    TDoubleVector flat;
    FlattenMatrix(flat, map);
    EXPECT_EQ(flat, (TDoubleVector{-1.5, 0, -1.5, 100, 4, 0}));
    TDoubleImage back(2, 3, 0.0);
    UnflattenMatrix(back, flat);
    EXPECT_EQ(back[1][0], 100);
    EXPECT_THROW(UnflattenMatrix(back, TDoubleVector(5)), platform::Exception);
    FlattenModesOnPupil(flat, {&map, &mode}, px, py);
    EXPECT_EQ(flat, (TDoubleVector{-1.5, -1.5, 4, 1, -1, 2}));
    EXPECT_EQ(SumSquaredDifference(map, mode), 2.5 * 2.5 + 0.5 * 0.5 + 2 * 2 + 100 * 100);
    EXPECT_EQ(SumSquaredDifference(TDoubleImage(1, 2, 1.0), map), 2.5 * 2.5 + 1);
    EXPECT_THROW(SumSquaredDifference(map, TDoubleImage(2, 2, 0.0)), platform::Exception);
}

TSimContext SmallContext(double defocusMm)
{
    const TRoddierInstrument instrument{200, 1000, 2.06, 1, 550, defocusMm};
    TRoddierCalibration cal;
    std::string error;
    EXPECT_TRUE(BuildRoddierCalibration(instrument, 1, cal, error, 15, 30, 0));
    TSimContext ctx;
    InitSimContext(ctx, 40, 36, TByteMask(36, 40, uint8_t(1)), cal, instrument, 128, 1, 200.0 / 24, TAdvancedOptions{},
                   true);
    return ctx;
}

// A plane's seeing blur is the separable Gaussian of its sharp model image, the flux kept: its
// image, its objective and its total are those of the blurred sharp image.
TEST(RoddierCoreAdvancedModel, APlanesBlurIsTheSeeingsGaussianOfItsSharpImage)
{
    TSimContext ctx = SmallContext(0.5);
    TDoubleImage map(36, 40, 0.0);
    for (int32_t y = 0; y < 36; ++y)
        for (int32_t x = 0; x < 40; ++x)
            map[y][x] = 30 * ((x - 19.5) * (x - 19.5) - (y - 17.5) * (y - 17.5)) / 225;
    TDoubleImage sharp, blurred, expected, observed(36, 40, 1.0 / (36 * 40));
    SimulatePlaneImage(ctx, 1, map, sharp);
    const double sharpTotal = SimulatePlane(ctx, 1, map);
    for (const double sigma : {0.7, 1.6})
    {
        ctx.Planes[1].BlurSigmaPx = sigma;
        SimulatePlaneImage(ctx, 1, map, blurred);
        GaussianBlurImage(expected, sharp, sigma);
        double largest = 0, change = 0;
        for (size_t i = 0; i < sharp.Size(); ++i)
        {
            largest = std::max(largest, std::abs(blurred.Data()[i] - expected.Data()[i]));
            change = std::max(change, std::abs(sharp.Data()[i] - expected.Data()[i]));
        }
        EXPECT_LT(largest, 1e-12 * change) << "sigma " << sigma;
        EXPECT_NEAR(SimulatePlane(ctx, 1, map), sharpTotal, 1e-12 * sharpTotal) << "sigma " << sigma;
        EXPECT_NEAR(PlaneObjective(ctx, 1, map, observed), SumSquaredDifference(expected, observed),
                    1e-12 * SumSquaredDifference(expected, observed))
            << "sigma " << sigma;
    }
    // A blur below 0.05 px is none.
    ctx.Planes[1].BlurSigmaPx = 0.04;
    SimulatePlaneImage(ctx, 1, map, blurred);
    for (size_t i = 0; i < sharp.Size(); ++i)
        ASSERT_EQ(blurred.Data()[i], sharp.Data()[i]);
}

// A simulation waits for a hold of the FFT lock on another thread, and two threads simulating two
// contexts at once get their single-thread results.
TEST(RoddierCoreAdvancedModel, FftLockAndTwoThreads)
{
    TSimContext a = SmallContext(0.5), b = SmallContext(0.8);
    const TDoubleImage map(36, 40, 20.0);
    const double ta = SimulatePlane(a, 0, map), tb = SimulatePlane(b, 1, map);
    const TDoubleVector ia = a.Intensity, ib = b.Intensity;

    std::atomic<bool> done{false};
    std::thread worker;
    {
        const TFftwHold hold;
        worker = std::thread(
            [&]
            {
                SimulatePlane(a, 0, map);
                done = true;
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(done) << "the simulation ran while another thread held the FFT lock";
    }
    worker.join();
    EXPECT_TRUE(done);

    std::atomic<int32_t> mismatches{0};
    auto run = [&](TSimContext& ctx, int32_t plane, double total, const TDoubleVector& intensity)
    {
        for (int32_t k = 0; k < 20; ++k)
            if (SimulatePlane(ctx, plane, map) != total || ctx.Intensity != intensity)
                ++mismatches;
    };
    std::thread t1(run, std::ref(a), 0, ta, std::cref(ia)), t2(run, std::ref(b), 1, tb, std::cref(ib));
    t1.join();
    t2.join();
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace roddier
