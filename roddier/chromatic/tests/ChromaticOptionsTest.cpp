// The chromatic solver options: defaults field by field, the rules in their order, and the
// conversion into the pair kernel's options against DefaultAdvancedOptions.
#include "roddier/chromatic/ChromaticOptions.h"

#include "platform/classlib/Exception.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using namespace roddier;

namespace
{

// Runs the validation and turns its outcome into a string the tests can compare: the message of
// the platform::Exception, or an empty string when nothing is thrown. An exception of another type
// is not caught here and ends the calling test as a failure.
std::string ValidationMessage(const TChromaticSolverOptions& o)
{
    try
    {
        ValidateChromaticOptions(o);
    }
    catch (const platform::Exception& e)
    {
        return e.Message();
    }
    return "";
}

TEST(ChromaticOptions, DefaultsFieldByField)
{
    const TChromaticSolverOptions o = DefaultChromaticOptions();
    // The grid profile and the optimizer are compared with these advanced defaults instead of with
    // literals, so they have to agree with DefaultAdvancedOptions. The pair kernel is pinned to a
    // literal below.
    const TAdvancedOptions a = DefaultAdvancedOptions();
    EXPECT_FALSE(o.UseAdvancedSolver);
    EXPECT_EQ(o.SorIterations, 2500);
    EXPECT_EQ(o.ZernikeOrder, 8);
    EXPECT_EQ(o.AdvancedPasses, 3);
    EXPECT_EQ(o.InitialStepNm, 0.5);
    EXPECT_EQ(o.MinStepNm, 0.1);
    EXPECT_EQ(o.FftGrid, 0);
    EXPECT_EQ(o.GridProfile, a.GridProfile);
    EXPECT_EQ(o.Optimizer, a.Optimizer);
    EXPECT_EQ(o.PairKernel, TAdvancedPairKernel::apkDM);
    EXPECT_EQ(o.DefocusSign, 1);
    EXPECT_FALSE(o.RotateExtra);
    EXPECT_FALSE(o.Autocollimation);
    EXPECT_TRUE(o.RemoveTilt);
    EXPECT_TRUE(o.RemoveDefocus);
    EXPECT_FALSE(o.RemoveComa);
    EXPECT_FALSE(o.RemoveAstigmatism);
    EXPECT_FALSE(o.RemoveSpherical);
    // The defaults have to pass the validation themselves. The table in the next test depends on
    // that, because each case starts from them and spoils only the fields it names.
    EXPECT_EQ(ValidationMessage(o), "");
}

TEST(ChromaticOptions, RulesInTheirOrder)
{
    // Comparisons such as < or <= with NaN are false, so a rule that merely looks for a bad
    // ordering would let it through. The "initial step NaN" case requires that it is refused.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string passes = "Advanced passes must be positive; steps must satisfy 0 < min <= initial.";
    const std::string grid = "FFT grid must be 0 (automatic) or a power of two from 16 through 4096.";
    struct Case
    {
        const char* name;
        // std::function gives the lambdas one common type; the NaN case captures a local variable
        // and therefore could not be stored as a plain function pointer.
        std::function<void(TChromaticSolverOptions&)> change;
        std::string message;
    };
    // Limits are tested from both sides, such as 99 refused and 100 accepted. Cases with two bad
    // fields fix the order of the rules: with order 0 and sign 0 the order message must win. The
    // step cases lean on the default initial step of 0.5, so a minimum of 0.6 fails and 0.5 just
    // passes.
    const Case cases[] = {
        {"iterations 99", [](auto& o) { o.SorIterations = 99; }, "SOR iterations must be 100 through 50000."},
        {"iterations 100", [](auto& o) { o.SorIterations = 100; }, ""},
        {"iterations 50000", [](auto& o) { o.SorIterations = 50000; }, ""},
        {"iterations 50001", [](auto& o) { o.SorIterations = 50001; }, "SOR iterations must be 100 through 50000."},
        {"iterations before order", [](auto& o) { o.SorIterations = -1, o.ZernikeOrder = -1; },
         "SOR iterations must be 100 through 50000."},
        {"order 1", [](auto& o) { o.ZernikeOrder = 1; }, "Zernike order must be 2 through 20."},
        {"order 20", [](auto& o) { o.ZernikeOrder = 20; }, ""},
        {"order 21", [](auto& o) { o.ZernikeOrder = 21; }, "Zernike order must be 2 through 20."},
        {"order before sign", [](auto& o) { o.ZernikeOrder = 0, o.DefocusSign = 0; },
         "Zernike order must be 2 through 20."},
        {"sign 0", [](auto& o) { o.DefocusSign = 0; }, "Defocus sign must be +1 or -1."},
        {"sign -1", [](auto& o) { o.DefocusSign = -1; }, ""},
        {"SOR ignores DM fields", [](auto& o) { o.AdvancedPasses = -1, o.MinStepNm = -1, o.FftGrid = -1; }, ""},
        {"passes 0", [](auto& o) { o.UseAdvancedSolver = true, o.AdvancedPasses = 0; }, passes},
        {"initial step NaN", [=](auto& o) { o.UseAdvancedSolver = true, o.InitialStepNm = nan; }, passes},
        {"min step inf", [](auto& o) { o.UseAdvancedSolver = true, o.MinStepNm = HUGE_VAL; }, passes},
        {"min step 0", [](auto& o) { o.UseAdvancedSolver = true, o.MinStepNm = 0; }, passes},
        {"min above initial", [](auto& o) { o.UseAdvancedSolver = true, o.MinStepNm = 0.6; }, passes},
        {"min equal initial", [](auto& o) { o.UseAdvancedSolver = true, o.MinStepNm = 0.5; }, ""},
        {"steps before grid", [](auto& o) { o.UseAdvancedSolver = true, o.AdvancedPasses = -1, o.FftGrid = -1; },
         passes},
        {"grid -1", [](auto& o) { o.UseAdvancedSolver = true, o.FftGrid = -1; }, grid},
        {"grid 8", [](auto& o) { o.UseAdvancedSolver = true, o.FftGrid = 8; }, grid},
        {"grid 16", [](auto& o) { o.UseAdvancedSolver = true, o.FftGrid = 16; }, ""},
        {"grid 1000", [](auto& o) { o.UseAdvancedSolver = true, o.FftGrid = 1000; }, grid},
        {"grid 4096", [](auto& o) { o.UseAdvancedSolver = true, o.FftGrid = 4096; }, ""},
        {"grid 8192", [](auto& o) { o.UseAdvancedSolver = true, o.FftGrid = 8192; }, grid},
    };
    for (const Case& c : cases)
    {
        // Fresh defaults for each case, so that no change carries over into the next one. The name
        // is appended to a failure because the table shares one source line for its check.
        TChromaticSolverOptions o = DefaultChromaticOptions();
        c.change(o);
        EXPECT_EQ(ValidationMessage(o), c.message) << c.name;
    }
}

TEST(ChromaticOptions, ConversionStartsFromTheAdvancedDefaults)
{
    // The numbers and switches set here differ from the chromatic defaults checked above, for
    // example 1234 iterations against 2500, so a conversion that read the defaults instead of its
    // argument would be noticed.
    TChromaticSolverOptions o = DefaultChromaticOptions();
    o.UseAdvancedSolver = true;
    o.SorIterations = 1234;
    o.ZernikeOrder = 11;
    o.AdvancedPasses = 5;
    o.InitialStepNm = 2.5;
    o.MinStepNm = 0.25;
    o.FftGrid = 512;
    o.GridProfile = TAdvancedGridProfile::agpFast;
    o.Optimizer = TAdvancedOptimizer::aoAdaptiveParabolic;
    o.PairKernel = TAdvancedPairKernel::apkMultiPlane;
    o.DefocusSign = -1;
    o.RotateExtra = true;
    o.Autocollimation = true;
    o.RemoveTilt = false;
    o.RemoveDefocus = false;
    o.RemoveComa = true;
    o.RemoveAstigmatism = true;
    o.RemoveSpherical = true;
    const TAdvancedOptions a = ChromaticToSolverOptions(o);
    const TAdvancedOptions d = DefaultAdvancedOptions();
    EXPECT_EQ(a.SorIterations, 1234);
    // No relaxation factor is set on the chromatic options in this test, yet the converted options
    // must hold exactly this one.
    EXPECT_EQ(a.SorOmega, 1.65);
    EXPECT_EQ(a.ZernikeOrder, 11);
    EXPECT_EQ(a.MaxPasses, 5);
    EXPECT_EQ(a.InitialStep, 2.5);
    EXPECT_EQ(a.MinStep, 0.25);
    EXPECT_EQ(a.ManualGrid, 512);
    EXPECT_EQ(a.GridProfile, TAdvancedGridProfile::agpFast);
    EXPECT_EQ(a.Optimizer, TAdvancedOptimizer::aoAdaptiveParabolic);
    EXPECT_EQ(a.PairKernel, TAdvancedPairKernel::apkMultiPlane);
    EXPECT_EQ(a.DefocusSign, -1);
    EXPECT_TRUE(a.Autocollimation);
    EXPECT_FALSE(a.RemoveTilt);
    EXPECT_FALSE(a.RemoveDefocus);
    EXPECT_TRUE(a.RemoveComa);
    EXPECT_TRUE(a.RemoveAstigmatism);
    EXPECT_TRUE(a.RemoveSpherical);
    // The fields the options do not carry keep the advanced defaults.
    EXPECT_EQ(a.IncludeDefocus, d.IncludeDefocus);
    EXPECT_EQ(a.IntraDefocusMm, d.IntraDefocusMm);
    EXPECT_EQ(a.ExtraDefocusMm, d.ExtraDefocusMm);
    EXPECT_EQ(a.IntraScale, d.IntraScale);
    EXPECT_EQ(a.ExtraScale, d.ExtraScale);

    // Everything else in the options is still valid (0.25 <= 2.5, grid 512), so only the order, 30
    // against a maximum of 20, can raise the exception. The conversion must refuse such options,
    // not clamp them.
    o.ZernikeOrder = 30;
    EXPECT_THROW(ChromaticToSolverOptions(o), platform::Exception);
}

} // namespace
