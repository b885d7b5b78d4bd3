#pragma once
// The numeric core of the Roddier analyser run as one chain on one INTRA/EXTRA pair, for the
// end-to-end program of the tests and the chain benchmark: EXTRA turned, the pupils mapped, the
// calibration, the geometric (SOR) solve and, when asked, the artificial-star correction, then
// optionally the DM fit of the same pair, the maps report of the final result and the verdict
// of a single pair. Every step is the multi-frame pair reconstruction, run once per model.

#include "roddier/core/RoddierReliability.h"
#include "roddier/multiframe/MultiFrameUnit.h"

#include <string>
#include <vector>

namespace roddier::testing
{

struct TChainInput
{
    TDoubleImage Intra;
    TDoubleImage Extra; // as the camera records it (turned by 180 degrees)
    TRoddierInstrument Instrument;
    double Obstruction = 0;
    double DiscDiameterPx = 0; // entered disc diameter of both images; 0: measured
    double StarDistanceM = 0;  // > 0: correct the spherical of a source at that distance
    int32_t ZernikeOrder = 8;
    bool DmFit = false;
    int32_t DmGrid = 512; // FFT grid of the DM fit; 0: automatic
    int32_t DmPasses = 2;
    bool DmAdaptive = false; // the adaptive parabolic search (else the fixed step)
};

struct TChainOutput
{
    TRoddierPairResult Geometric;
    TRoddierPairResult Dm; // filled when the DM fit was asked for
    const TRoddierPairResult* Final = nullptr;
    std::string MapsReport;
    TRoddierReliability Grade = TRoddierReliability::rrLow;
    std::vector<std::string> VerdictLines;
    std::string Warnings; // of the analysis
};

// Never raises: a failed step leaves its pair Failed with the reason.
TChainOutput RunRoddierChain(const TChainInput& in);
// The RMS value of the term (n, m) in nm, 0 when the fit does not hold it.
double ChainTerm(const TWavefrontResult& result, int32_t n, int32_t m);

} // namespace roddier::testing
