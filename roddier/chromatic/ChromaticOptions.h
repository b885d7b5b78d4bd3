#pragma once
// The solver settings of the chromatic analysis, which the main window keeps as its own record of
// its solver settings too: the record with its defaults, its validation and its conversion into
// the options of the diffraction-model pair kernel. Qt-free.

#include "roddier/core/RoddierCore_Advanced.h"

#include <cstdint>

namespace roddier
{

// Largest Zernike order and largest manual FFT grid the options accept.
constexpr int32_t ChromaticMaxZernikeOrder = 20;
constexpr int32_t ChromaticMaxFftGrid = 4096;

struct TChromaticSolverOptions
{
    bool UseAdvancedSolver = false; // true: the diffraction-model pair kernel; false: SOR
    int32_t SorIterations = 2500;   // in the advanced solver: the iterations of its SOR seed
    int32_t ZernikeOrder = 8;
    int32_t AdvancedPasses = 3;
    double InitialStepNm = 0.5;
    double MinStepNm = 0.1;
    int32_t FftGrid = 0; // 0 = automatic
    TAdvancedGridProfile GridProfile = DefaultAdvancedOptions().GridProfile;
    TAdvancedOptimizer Optimizer = DefaultAdvancedOptions().Optimizer;
    TAdvancedPairKernel PairKernel = TAdvancedPairKernel::apkDM;
    int32_t DefocusSign = 1;
    bool RotateExtra = false;
    bool Autocollimation = false;
    bool RemoveTilt = true;
    bool RemoveDefocus = true;
    bool RemoveComa = false;
    bool RemoveAstigmatism = false;
    bool RemoveSpherical = false;
};

TChromaticSolverOptions DefaultChromaticOptions();
// Raises platform::Exception with the message of the first rule broken: the SOR iterations
// (100 .. 50000), the Zernike order (2 .. 20), the sign (+1 or -1), and only for the advanced
// solver the passes and steps, then the FFT grid (0 or a power of two in 16 .. 4096).
void ValidateChromaticOptions(const TChromaticSolverOptions& options);
// Validates, then DefaultAdvancedOptions with the options' values, SOR relaxation 1.65.
TAdvancedOptions ChromaticToSolverOptions(const TChromaticSolverOptions& options);

} // namespace roddier
