/*
 * Holds the defaults, the rule check and the conversion of the chromatic solver settings.
 * ChromaticToSolverOptions runs ValidateChromaticOptions before it copies a value, so settings
 * that break a checked rule raise an exception and never come out as kernel options. The checks
 * stop at the first broken rule, which fixes the message a caller sees when several are broken. No
 * state is kept between calls.
 */
#include "roddier/chromatic/ChromaticOptions.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"

#include <cmath>

namespace roddier
{

namespace
{

bool IsGridPowerOfTwo(int32_t n)
{
    // A power of two shares no bit with its predecessor: 64 & 63 is 0, while 48 & 47 is 32. The
    // lower bound comes first, so zero and negative values are refused before the bit test.
    return n >= 16 && n <= ChromaticMaxFftGrid && (n & (n - 1)) == 0;
}

} // namespace

TChromaticSolverOptions DefaultChromaticOptions()
{
    return TChromaticSolverOptions{};
}

void ValidateChromaticOptions(const TChromaticSolverOptions& o)
{
    if (o.SorIterations < 100 || o.SorIterations > 50000)
        throw platform::Exception("SOR iterations must be 100 through 50000.");
    if (o.ZernikeOrder < 2 || o.ZernikeOrder > ChromaticMaxZernikeOrder)
        throw platform::Exception(platform::Format("Zernike order must be 2 through %d.", {ChromaticMaxZernikeOrder}));
    if (o.DefocusSign != 1 && o.DefocusSign != -1)
        throw platform::Exception("Defocus sign must be +1 or -1.");
    // For the SOR solver the passes, steps and FFT grid are left unchecked.
    if (!o.UseAdvancedSolver)
        return;
    // The negated comparisons also refuse NaN steps.
    if (o.AdvancedPasses < 1 || !std::isfinite(o.InitialStepNm) || !std::isfinite(o.MinStepNm) ||
        !(o.InitialStepNm > 0) || !(o.MinStepNm > 0) || !(o.MinStepNm <= o.InitialStepNm))
        throw platform::Exception("Advanced passes must be positive; steps must satisfy 0 < min <= initial.");
    if (o.FftGrid != 0 && !IsGridPowerOfTwo(o.FftGrid))
        throw platform::Exception(platform::Format(
            "FFT grid must be 0 (automatic) or a power of two from 16 through %d.", {ChromaticMaxFftGrid}));
}

TAdvancedOptions ChromaticToSolverOptions(const TChromaticSolverOptions& o)
{
    ValidateChromaticOptions(o);
    // Starting from the kernel's own defaults keeps a defined value in each field that is not
    // assigned below.
    TAdvancedOptions a = DefaultAdvancedOptions();
    a.SorIterations = o.SorIterations;
    a.SorOmega = 1.65;
    a.ZernikeOrder = o.ZernikeOrder;
    a.MaxPasses = o.AdvancedPasses;
    a.InitialStep = o.InitialStepNm;
    a.MinStep = o.MinStepNm;
    a.ManualGrid = o.FftGrid;
    a.DefocusSign = o.DefocusSign;
    a.GridProfile = o.GridProfile;
    a.Optimizer = o.Optimizer;
    a.PairKernel = o.PairKernel;
    // The pair kernel gets no rotation flag: whoever calls it turns the EXTRA grid itself.
    a.Autocollimation = o.Autocollimation;
    a.RemoveTilt = o.RemoveTilt;
    a.RemoveDefocus = o.RemoveDefocus;
    a.RemoveComa = o.RemoveComa;
    a.RemoveAstigmatism = o.RemoveAstigmatism;
    a.RemoveSpherical = o.RemoveSpherical;
    return a;
}

} // namespace roddier
