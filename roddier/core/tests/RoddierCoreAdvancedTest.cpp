// The DM fit's options and their checks, the plane defocus, the unit settings from the environment
// (each in a fresh process), the FFT grid and pupil step, and the geometry diagnostics.

#include "platform/classlib/Exception.h"
#include "roddier/core/RoddierCore_Advanced.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>

namespace roddier
{
namespace
{

// Pins the numeric and textual contract of the advanced fit's setup step with literal expected
// values. Bad input is checked through exact error messages: a valid input is built, changed by a
// table row and passed to validation, with ErrorOf turning the exception into a string. The
// environment settings need a new process per row, so the binary starts itself again with a filter
// for a child test and reads the line that test prints. The grid tests feed hand-worked geometry
// to ChooseFFTGrid, CheckFFTGrid and FillGridDiagnostics, and compare sizes, steps and messages.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives the message of a platform::Exception, or an empty string when f returns normally, so
// success and failure can be compared in one table column. An exception of another type is not
// caught here and fails the test.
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

// The values are compared exactly, which works because they are stored literals and not results of
// arithmetic. Other rows lean on them: the "min above initial" case sets MinStep to 20, which is
// wrong only while InitialStep is 10.
TEST(RoddierCoreAdvanced, DefaultOptions)
{
    const TAdvancedOptions o = DefaultAdvancedOptions();
    EXPECT_EQ(o.SorIterations, 2500);
    EXPECT_EQ(o.SorOmega, 1.65);
    EXPECT_EQ(o.ZernikeOrder, 4);
    EXPECT_EQ(o.MaxPasses, 3);
    EXPECT_EQ(o.InitialStep, 10.0);
    EXPECT_EQ(o.MinStep, 1.0);
    EXPECT_EQ(o.ManualGrid, 0);
    EXPECT_FALSE(o.IncludeDefocus);
    EXPECT_FALSE(o.Autocollimation);
    EXPECT_TRUE(o.RemoveTilt);
    EXPECT_TRUE(o.RemoveDefocus);
    EXPECT_TRUE(o.RemoveComa);
    EXPECT_FALSE(o.RemoveAstigmatism);
    EXPECT_FALSE(o.RemoveSpherical);
    EXPECT_EQ(o.DefocusSign, 1);
    EXPECT_EQ(o.IntraDefocusMm, 0.0);
    EXPECT_EQ(o.ExtraDefocusMm, 0.0);
    EXPECT_EQ(o.IntraScale, 1.0);
    EXPECT_EQ(o.ExtraScale, 1.0);
    EXPECT_EQ(o.GridProfile, TAdvancedGridProfile::agpPrecise);
    EXPECT_EQ(o.Optimizer, TAdvancedOptimizer::aoFixedStep);
    EXPECT_EQ(o.PairKernel, TAdvancedPairKernel::apkDM);
}

TEST(RoddierCoreAdvanced, ResolvePlaneDefocus)
{
    // Zero in the first argument means "not given" and takes the calibration's value; 2.0 wins
    // over 1.5 because it is set.
    EXPECT_EQ(ResolvePlaneDefocus(0, 1.5), 1.5);
    EXPECT_EQ(ResolvePlaneDefocus(2.0, 1.5), 2.0);
    const std::string plane =
        "Plane defocus must be a finite non-negative magnitude; use zero for calibration fallback.";
    const std::string resolved = "Resolved plane defocus must be finite and greater than zero.";
    // There are two separate messages: a bad plane value is refused even though the calibration's
    // 1.5 would do, while a zero plane value passes the first check and then fails on a bad
    // calibration value. NaN is in both lists because it makes every ordered comparison false, so
    // a plain "less than zero" test would let it through.
    for (const double d : {-0.1, kNaN, kInf})
        EXPECT_EQ(ErrorOf([&] { ResolvePlaneDefocus(d, 1.5); }), plane) << d;
    for (const double c : {0.0, -1.0, kNaN, kInf})
        EXPECT_EQ(ErrorOf([&] { ResolvePlaneDefocus(0, c); }), resolved) << c;
}

// Holds everything ValidateAdvancedInput takes, so a table row can change one part through a
// single reference.
struct TInput
{
    TDoubleImage Intra, Extra;
    TByteMask Mask;
    TRoddierInstrument Instrument{200, 1000, 3.76, 1, 550, 0};
    TRoddierCalibration Calibration;
    TAdvancedOptions Options;
};

// Builds an input that passes validation: two flat 32 x 32 images, a centred disc mask of radius
// 10 (about 314 samples, far above the limit of 20) and a calibration for the same radius. The
// expectation inside is non-fatal, so a failed calibration is reported here and the caller still
// goes on.
TInput GoodInput()
{
    TInput in;
    in.Intra.Assign(32, 32, 1.0);
    in.Extra.Assign(32, 32, 1.0);
    MakeDiscMask(in.Mask, 32, 32, 15.5, 15.5, 10);
    std::string error;
    EXPECT_TRUE(BuildRoddierCalibration(in.Instrument, 1, in.Calibration, error, 10, 20, 0));
    return in;
}

// Each row starts from the good input and breaks one condition, so the message shows which check
// fired. The "good" row proves the starting point itself passes; without it the other rows could
// fail for an unrelated reason.
TEST(RoddierCoreAdvanced, ValidationInOrder)
{
    struct TCase
    {
        const char* Name;
        // A plain function pointer is enough because the lambdas capture nothing, and it keeps the
        // table a constant array.
        void (*Change)(TInput&);
        const char* Error;
    };
    const TCase cases[] = {
        {"good", [](TInput&) {}, ""},
        {"instrument", [](TInput& in) { in.Instrument.PixelSizeUm = kNaN; }, "Pixel size must be > 0."},
        {"15 x 15",
         [](TInput& in)
         {
             // All three arrays shrink together, so their sizes still agree and only the minimum
             // size can be the cause of the error.
             in.Intra.Assign(15, 15, 1.0);
             in.Extra.Assign(15, 15, 1.0);
             in.Mask.Assign(15, 15, uint8_t(1));
         },
         "Invalid advanced input dimensions."},
        {"extra of another size", [](TInput& in) { in.Extra.Assign(32, 33, 1.0); },
         "Invalid advanced input dimensions."},
        {"mask rows", [](TInput& in) { in.Mask.Assign(31, 32, uint8_t(1)); }, "Invalid advanced input dimensions."},
        {"mask width", [](TInput& in) { in.Mask.Assign(32, 31, uint8_t(1)); }, "Nonrectangular image or mask."},
        {"negative plane defocus", [](TInput& in) { in.Options.IntraDefocusMm = -1; },
         "Plane defocus must be a finite non-negative magnitude; use zero for calibration fallback."},
        {"no defocus at all", [](TInput& in) { in.Calibration.DefocusMm = 0; },
         "Resolved plane defocus must be finite and greater than zero."},
        {"disc radius 2", [](TInput& in) { in.Calibration.DiscRadiusPx = 2; },
         "Resolved nonzero defocus and pupil mask required."},
        {"19 mask samples",
         [](TInput& in)
         {
             // One row of 19 set samples, against 20 in the next case, pins the limit: 19 is
             // refused and 20 is accepted. The samples need not form a disc, as only their number
             // matters here.
             in.Mask.Assign(32, 32, uint8_t(0));
             for (int32_t x = 0; x < 19; ++x)
                 in.Mask[10][x] = 1;
         },
         "Resolved nonzero defocus and pupil mask required."},
        {"20 mask samples",
         [](TInput& in)
         {
             in.Mask.Assign(32, 32, uint8_t(0));
             for (int32_t x = 0; x < 20; ++x)
                 in.Mask[10][x] = 1;
         },
         ""},
        {"negative scale", [](TInput& in) { in.Options.ExtraScale = -1; }, "Invalid normalized image sampling scale."},
        {"NaN scale", [](TInput& in) { in.Options.IntraScale = kNaN; }, "Invalid normalized image sampling scale."},
        {"zero scale", [](TInput& in) { in.Options.IntraScale = 0; }, ""},
        {"order 1", [](TInput& in) { in.Options.ZernikeOrder = 1; }, "Zernike order must be 2 through 20."},
        {"order 21", [](TInput& in) { in.Options.ZernikeOrder = 21; }, "Zernike order must be 2 through 20."},
        {"no pass", [](TInput& in) { in.Options.MaxPasses = 0; }, "Invalid advanced optimization options."},
        {"min above initial", [](TInput& in) { in.Options.MinStep = 20; }, "Invalid advanced optimization options."},
        {"min step 0", [](TInput& in) { in.Options.MinStep = 0; }, "Invalid advanced optimization options."},
        {"NaN step", [](TInput& in) { in.Options.InitialStep = kNaN; }, "Invalid advanced optimization options."},
    };
    for (const TCase& c : cases)
    {
        // The input is built anew for each row, so a change made by one case cannot leak into the
        // next.
        TInput in = GoodInput();
        c.Change(in);
        EXPECT_EQ(
            ErrorOf([&]
                    { ValidateAdvancedInput(in.Intra, in.Extra, in.Mask, in.Instrument, in.Calibration, in.Options); }),
            c.Error)
            << c.Name;
    }
}

// The settings of this process, printed by the child test.
TEST(RoddierCoreAdvancedSettingsChild, Print)
{
    // In a normal run of the whole binary this test has nothing to check, so it skips itself
    // unless the parent has set the marker variable.
    if (!std::getenv("RODDIER_ADVANCED_SETTINGS_CHILD"))
        GTEST_SKIP() << "run by RoddierCoreAdvanced.SettingsFromTheEnvironment";
    // The parent searches for this line as text, so its format and the order of the four values
    // must match the Printed column. The 17 significant digits keep a double from being rounded
    // out of sight.
    std::printf("settings %d %d %d %.17g\n", CurrentSolverSettings().PixelSubsamples,
                CurrentSolverSettings().SorForwardIterations, int(CurrentSolverSettings().SorForwardForce),
                CurrentSolverSettings().SorForwardBlur);
}

// The rows cover defaults, clamping and unreadable text. Subsamples are held to 1 through 8 (9
// gives 8, -3 gives 1) and forward iterations to 0 through 20 (25 gives 20), while a word gives
// the default. The force flag is on for exactly "1", so "1 " with a trailing blank leaves it off.
// The blur takes a comma or a point, keeps 0 as a real value, and falls back to -1 when negative
// or unreadable.
TEST(RoddierCoreAdvanced, SettingsFromTheEnvironment)
{
    struct TCase
    {
        std::vector<std::string> Env;
        const char* Printed;
    };
    const TCase cases[] = {
        {{}, "settings 2 0 0 -1"},
        {{"RODDIER_DM_PIXEL_SUBSAMPLES=9"}, "settings 8 0 0 -1"},
        {{"RODDIER_DM_PIXEL_SUBSAMPLES=0"}, "settings 1 0 0 -1"},
        {{"RODDIER_DM_PIXEL_SUBSAMPLES=-3"}, "settings 1 0 0 -1"},
        {{"RODDIER_DM_PIXEL_SUBSAMPLES=four"}, "settings 2 0 0 -1"},
        {{"RODDIER_DM_PIXEL_SUBSAMPLES=5", "RODDIER_SOR_FORWARD=25"}, "settings 5 20 0 -1"},
        {{"RODDIER_SOR_FORWARD=-2"}, "settings 2 0 0 -1"},
        {{"RODDIER_SOR_FORWARD=x", "RODDIER_SOR_FORWARD_FORCE=1"}, "settings 2 0 1 -1"},
        {{"RODDIER_SOR_FORWARD=3", "RODDIER_SOR_FORWARD_FORCE=yes"}, "settings 2 3 0 -1"},
        {{"RODDIER_SOR_FORWARD_FORCE=1 "}, "settings 2 0 0 -1"},
        {{"RODDIER_SOR_FORWARD_BLUR=0,5"}, "settings 2 0 0 0.5"},
        {{"RODDIER_SOR_FORWARD_BLUR=1.25"}, "settings 2 0 0 1.25"},
        {{"RODDIER_SOR_FORWARD_BLUR=0"}, "settings 2 0 0 0"},
        {{"RODDIER_SOR_FORWARD_BLUR=-0.5"}, "settings 2 0 0 -1"},
        {{"RODDIER_SOR_FORWARD_BLUR=wide"}, "settings 2 0 0 -1"},
    };
    for (const TCase& c : cases)
    {
        std::vector<std::string> env = c.Env;
        env.push_back("RODDIER_ADVANCED_SETTINGS_CHILD=1");
        // Each of the four names the case leaves out is passed with an empty value, so a setting
        // in the developer's own shell cannot change the expected line. The first row shows that
        // empty values give the defaults.
        for (const char* name : {"RODDIER_DM_PIXEL_SUBSAMPLES", "RODDIER_SOR_FORWARD", "RODDIER_SOR_FORWARD_FORCE",
                                 "RODDIER_SOR_FORWARD_BLUR"})
        {
            bool set = false;
            // The "=" is part of the comparison because RODDIER_SOR_FORWARD is also the beginning
            // of the FORCE and BLUR names. Without it, a row that sets only FORCE would count the
            // shorter name as set too.
            for (const std::string& e : c.Env)
                set = set || e.starts_with(std::string(name) + "=");
            if (!set)
                env.push_back(std::string(name) + "=");
        }
        // /proc/self/exe is this test binary on Linux, so parent and child run the same code. The
        // filter picks the printing test alone, which also keeps the child from starting children
        // of its own.
        const auto child =
            orvo::testing::RunTool({"/proc/self/exe", "--gtest_filter=RoddierCoreAdvancedSettingsChild.*"}, env);
        // The exit code alone is not enough, since a skipped or unmatched test also ends with 0;
        // the printed line below is the real check.
        ASSERT_EQ(child.ExitCode, 0) << child.Output;
        // The line break is part of the search, so "settings 2 0 0 0" cannot be satisfied by the
        // beginning of "settings 2 0 0 0.5".
        EXPECT_NE(child.Output.find(std::string(c.Printed) + "\n"), std::string::npos)
            << (c.Env.empty() ? "" : c.Env[0]) << "\n"
            << child.Output;
    }
    // The counters of the GPU path start at zero.
    int32_t created = -1, reused = -1;
    // The starting value of -1 shows that both counters are really written. The children count in
    // their own processes, so this holds as long as no earlier test in this process has made a GPU
    // context.
    GpuContextCounts(created, reused);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(reused, 0);
}

// 200 mm f/5, 3.76 um pixels, 550 nm: the field of the grid on the detector is 550 / step um.
TRoddierCalibration Disc(double radiusPx)
{
    // The field follows from wavelength x focal length / step: 0.55 um x 1000 mm / step in mm. At
    // the small disc's step of 1.5625 mm that is 352 um.
    TRoddierCalibration c;
    std::string error;
    EXPECT_TRUE(BuildRoddierCalibration({200, 1000, 3.76, 1, 550, 0}, 1, c, error, radiusPx, 100, 0));
    return c;
}

// G is the number of samples across, rounded up, plus 8. The expected sizes fit 4 G for precise
// and 2 G for fast, each rounded up to a power of two: G = 555 gives 2220 -> 4096 and 1110 ->
// 2048. An automatic grid may go up to 2048, a manual one up to 4096. That is why precise falls
// back to fast in some rows, and why the hint names 4096 only if the fast grid would be that size.
TEST(RoddierCoreAdvanced, GridTable)
{
    const TRoddierInstrument instrument{200, 1000, 3.76, 1, 550, 0};
    struct TCase
    {
        const char* Name;
        double RadiusPx;
        int32_t Size; // map W = H
        TAdvancedGridProfile Profile;
        int32_t Manual;
        // Scale 2 on a 160 px map gives the same half size as scale 1 on 320 px, 601.6 um, so both
        // rows expect the same step: 550 / (2.5 x 601.6) = 0.3657 mm, or 546.9 samples across.
        double Scale; // both planes
        int32_t N, Precise;
        double Across; // aperture / pupil step
        const char* ProfileText;
        bool Fallback;
        const char* Message;
    };
    const TCase cases[] = {
        // A 40 px disc: 128 samples across, G = 136; precise max(544, 375) -> 1024, fast 512.
        {"small disc", 20, 64, TAdvancedGridProfile::agpPrecise, 0, 1, 1024, 1024, 128, "precise", false, ""},
        {"small disc, fast", 20, 64, TAdvancedGridProfile::agpFast, 0, 1, 512, 1024, 128, "fast", false, ""},
        // A 300 px disc on a 160 px map: 300 samples across, G = 308, precise 2048.
        {"large disc", 150, 160, TAdvancedGridProfile::agpPrecise, 0, 1, 2048, 2048, 300, "precise", false, ""},
        // On a 320 px map the field test shrinks the step to a field of 2.5 h: 546.9 across,
        // G = 555, precise 4096 above the limit, so the fast grid 2048 is taken.
        {"field test and fast fallback", 150, 320, TAdvancedGridProfile::agpPrecise, 0, 1, 2048, 4096,
         2.5 * 320 * 3.76 * 0.5 / 550 * 200, "fast (precise grid 4096 > 2048)", true, ""},
        // A software scale of 2 doubles the half image size of the field test.
        {"scale 2", 150, 160, TAdvancedGridProfile::agpPrecise, 0, 2, 2048, 4096, 2.5 * 160 * 3.76 / 550 * 200,
         "fast (precise grid 4096 > 2048)", true, ""},
        {"manual grid", 20, 64, TAdvancedGridProfile::agpPrecise, 512, 1, 512, 1024, 128, "manual", false, ""},
        {"manual 4096", 20, 64, TAdvancedGridProfile::agpFast, 4096, 1, 4096, 1024, 128, "manual", false, ""},
        {"manual 3000", 20, 64, TAdvancedGridProfile::agpPrecise, 3000, 1, 3000, 1024, 128, "manual", false,
         "FFT grid 3000: must be a power of two from 256 to 4096; crop images, reduce binning or adjust geometry."},
        {"manual 128 below G + 8", 20, 64, TAdvancedGridProfile::agpPrecise, 128, 1, 128, 1024, 128, "manual", false,
         "FFT grid 128: must be a power of two from 256 to 4096; crop images, reduce binning or adjust geometry."},
        {"manual 8192", 20, 64, TAdvancedGridProfile::agpPrecise, 8192, 1, 8192, 1024, 128, "manual", false,
         "FFT grid 8192: must be a power of two from 256 to 4096; crop images, reduce binning or adjust geometry."},
        {"manual -64", 20, 64, TAdvancedGridProfile::agpPrecise, -64, 1, -64, 1024, 128, "manual", false,
         "FFT grid -64: must be a power of two from 256 to 4096; crop images, reduce binning or adjust geometry."},
        // 1100 samples across: precise 8192, fast 4096 (both above 2048): the hint names 4096.
        {"too large with a hint", 550, 300, TAdvancedGridProfile::agpPrecise, 0, 1, 8192, 8192, 1100, "precise", false,
         "FFT grid 8192 too small or >2048 (also with the fast profile); crop images, reduce binning, adjust "
         "geometry or set the manual grid 4096."},
        {"too large, fast", 550, 300, TAdvancedGridProfile::agpFast, 0, 1, 4096, 8192, 1100, "fast", false,
         "FFT grid 4096 too small or >2048; crop images, reduce binning, adjust geometry or set the manual grid "
         "4096."},
        // 2100 across: precise 16384, fast 8192 > 4096: no hint.
        {"too large without a hint", 1050, 300, TAdvancedGridProfile::agpPrecise, 0, 1, 16384, 16384, 2100, "precise",
         false,
         "FFT grid 16384 too small or >2048 (also with the fast profile); crop images, reduce binning, adjust "
         "geometry."},
    };
    // N is checked for refused grids too: a bad manual size is handed back as it was given, and an
    // automatic one keeps the size that was too large. Precise holds the precise profile's size
    // whatever profile or manual grid was asked for.
    for (const TCase& c : cases)
    {
        TAdvancedOptions o;
        o.GridProfile = c.Profile;
        o.ManualGrid = c.Manual;
        o.IntraScale = o.ExtraScale = c.Scale;
        // All outputs start with values the function must replace, and fallback starts as the
        // opposite of the expected flag, so an output that is never written fails the row.
        std::string message = "old", profile = "old";
        int32_t n = -1, precise = -1;
        double step = -1;
        bool fallback = !c.Fallback;
        ChooseFFTGrid(message, c.Size, c.Size, instrument, Disc(c.RadiusPx), o, n, precise, step, profile, fallback);
        EXPECT_EQ(message, c.Message) << c.Name;
        // The check-only function must give the same message as the one that chooses the grid,
        // including the empty message for an accepted grid.
        EXPECT_EQ(CheckFFTGrid(c.Size, c.Size, instrument, Disc(c.RadiusPx), o), c.Message) << c.Name;
        EXPECT_EQ(n, c.N) << c.Name;
        EXPECT_EQ(precise, c.Precise) << c.Name;
        EXPECT_NEAR(200 / step, c.Across, 1e-9) << c.Name;
        EXPECT_EQ(profile, c.ProfileText) << c.Name;
        EXPECT_EQ(fallback, c.Fallback) << c.Name;
    }
    // Nonsense geometry gives a message, never an exception.
    TRoddierCalibration nan = Disc(20);
    // The calibration is built with a valid radius first and spoiled afterwards, so the NaN
    // reaches the grid code directly. Only a non-empty message is required, not a certain wording.
    nan.DiscRadiusPx = kNaN;
    TRoddierInstrument noAperture = instrument;
    noAperture.ApertureMm = 0;
    EXPECT_NE(CheckFFTGrid(64, 64, instrument, nan, TAdvancedOptions{}), "");
    EXPECT_NE(CheckFFTGrid(64, 64, noAperture, Disc(20), TAdvancedOptions{}), "");
}

// The small-disc case worked by hand: step 1.5625 mm, N 1024, detector step 550 / (1024 x 1.5625)
// = 0.34375 um, so 3.76 / 0.34375 FFT samples per map pixel (twice that at the INTRA scale 2).
TEST(RoddierCoreAdvanced, GridDiagnosticsByHand)
{
    const TRoddierInstrument instrument{200, 1000, 3.76, 1, 550, 0};
    TAdvancedOptions o;
    o.IntraScale = 2;
    o.ExtraScale = 0;
    o.ZernikeOrder = 6;
    o.IncludeDefocus = true;
    TAdvancedDiagnostics d;
    // Width and height differ so that swapping them would show. The counts 1257 and 12345 are
    // handed in and must come back unchanged; they are not recomputed from the disc.
    FillGridDiagnostics(d, 64, 60, 1257, 12345, 1024, instrument, Disc(20), 1.5625, o);
    EXPECT_TRUE(d.GeometryValid);
    EXPECT_EQ(d.MapWidth, 64);
    EXPECT_EQ(d.MapHeight, 60);
    EXPECT_EQ(d.CameraPixelUm, 3.76);
    EXPECT_EQ(d.Binning, 1);
    EXPECT_EQ(d.EffectivePixelUm, 3.76);
    EXPECT_EQ(d.IntraScale, 2);
    // A scale of 0 stands for 1, and the record shows the value really used.
    EXPECT_EQ(d.ExtraScale, 1);
    EXPECT_EQ(d.DiscRadiusPx, 20);
    EXPECT_EQ(d.ActiveMapPixels, 1257);
    EXPECT_EQ(d.ApertureMm, 200);
    EXPECT_EQ(d.PupilStepMm, 1.5625);
    EXPECT_EQ(d.SamplesAcross, 128);
    EXPECT_EQ(d.ActiveSamples, 12345);
    // The disc is 40 map px wide and has 128 samples across it: 40 / 128 = 0.3125.
    EXPECT_NEAR(d.MapPxPerSample, 0.3125, 1e-15);
    EXPECT_NEAR(d.DetectorStepUm, 0.34375, 1e-12);
    EXPECT_NEAR(d.IntraFftPerMapPx, 2 * 3.76 / 0.34375, 1e-9);
    EXPECT_NEAR(d.ExtraFftPerMapPx, 3.76 / 0.34375, 1e-9);
    EXPECT_EQ(d.RequestedText, "auto precise");
    EXPECT_EQ(d.RadialOrder, 6);
    EXPECT_TRUE(d.DefocusIncluded);
    o.GridProfile = TAdvancedGridProfile::agpFast;
    // With no grid and no step the derived values must be 0, not a division by zero. The record is
    // reused from the call above, so this also shows that the old 128 and 0.34375 are overwritten.
    FillGridDiagnostics(d, 64, 60, 1257, 12345, 0, instrument, Disc(20), 0, o);
    EXPECT_EQ(d.RequestedText, "auto fast");
    EXPECT_EQ(d.SamplesAcross, 0);
    EXPECT_EQ(d.DetectorStepUm, 0);
    // The profile is still fast here, so the text shows that a manual grid takes precedence over
    // it.
    o.ManualGrid = 512;
    FillGridDiagnostics(d, 64, 60, 1257, 12345, 512, instrument, Disc(20), 1.5625, o);
    EXPECT_EQ(d.RequestedText, "manual 512");
}

} // namespace
} // namespace roddier
