/*
 * Runs one INTRA/EXTRA pair through the multi-frame reconstruction, first with the geometric model
 * and then, on request, with the diffraction model, and grades the outcome. One frame list and one
 * options record serve both runs, so the second differs from the first only in its model and DM
 * settings. The maps report and the verdict are built from the last run made, except for the SOR
 * residual, which comes from the geometric run.
 */
#include "roddier/tests/RoddierChain.h"

#include "roddier/core/WavefrontMapsUnit.h"
#include "roddier/multiframe/MultiFrameReconstruction.h"
#include "roddier/shared/InstrumentCalibration.h"
#include "roddier/shared/RoddierSolverTexts.h"

namespace roddier::testing
{
namespace
{

TRoddierFrame Frame(TRoddierFrameKind kind, const TDoubleImage& image, double defocusMm, double discPx)
{
    TRoddierFrame f;
    f.Kind = kind;
    InitRoddierFrame(f);
    f.Image = image.Clone();
    f.DefocusMm = defocusMm;
    f.DiscDiameterPx = discPx;
    // INTRA carries the negative sign: 2.2 mm is stored here as -2.2, while DefocusMm keeps 2.2
    // for both kinds.
    f.SignedDefocusMm = kind == TRoddierFrameKind::rfkIntra ? -defocusMm : defocusMm;
    return f;
}

TRoddierPairResult Solve(const TRoddierFrameArray& frames, const TChainInput& in, const TMultiFrameOptions& o,
                         std::string& warnings)
{
    TRoddierPairResult pair = PreparePairRecord({0, 1, TPairKind::pkSymmetric}, o);
    // The state is new for each call, so the DM run takes over nothing from the geometric one
    // through it.
    TPairAnalysisState state;
    ReconstructPair(frames, in.Instrument, 1, o, in.Obstruction, "", pair, 0, state, warnings);
    return pair;
}

} // namespace

TChainOutput RunRoddierChain(const TChainInput& in)
{
    TChainOutput out;
    TRoddierFrameArray frames;
    // INTRA has to be appended first, because Solve pairs frame 0 with frame 1.
    AppendRoddierFrame(frames,
                       Frame(TRoddierFrameKind::rfkIntra, in.Intra, in.Instrument.DefocusMm, in.DiscDiameterPx));
    AppendRoddierFrame(frames,
                       Frame(TRoddierFrameKind::rfkExtra, in.Extra, in.Instrument.DefocusMm, in.DiscDiameterPx));
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    o.RotateExtra180 = true;
    o.ZernikeOrder = in.ZernikeOrder;
    o.ArtificialStarDistanceM = in.StarDistanceM;
    out.Geometric = Solve(frames, in, o, out.Warnings);
    out.Final = &out.Geometric;
    if (in.DmFit && !out.Geometric.Failed)
    {
        o.Model = TMultiFrameModel::mfmDiffraction;
        o.DM.ManualGrid = in.DmGrid;
        o.DM.MaxPasses = in.DmPasses;
        if (in.DmAdaptive)
        {
            o.DM.Optimizer = TAdvancedOptimizer::aoAdaptiveParabolic;
            o.DM.MinStep = 0.25;
        }
        out.Dm = Solve(frames, in, o, out.Warnings);
        // A failed DM fit is final too: the verdict then starts from rkNone and the maps report
        // stays empty.
        out.Final = &out.Dm;
    }
    const TRoddierPairResult& final = *out.Final;
    TRoddierReliabilityInput verdict;
    InitReliability(verdict, final.Failed ? TRoddierResultKind::rkNone : TRoddierResultKind::rkPair);
    if (!final.Failed)
    {
        WavefrontMapsReport(out.MapsReport, final.Wavefront, TWavefrontMapKind::wmkCorrected, "corrected", "  ");
        verdict.Count = 1;
        verdict.MeanRmsNm = final.RmsNm;
        verdict.SorResidual = out.Geometric.SorResidual;
        verdict.Warning = SmallDefocusWarningText(final.Calibration);
        const TDoubleImage &mi = final.Registration.Intra, &me = final.Registration.Extra;
        const double r = final.Calibration.DiscRadiusPx;
        // Pixels count from 0, so an image 150 wide has its centre at 74.5.
        verdict.SecondWarning = CausticsWarningText(
            DiscCausticRatio(mi, (mi.Width() - 1) / 2.0, (mi.Height() - 1) / 2.0, r, in.Obstruction),
            DiscCausticRatio(me, (me.Width() - 1) / 2.0, (me.Height() - 1) / 2.0, r, in.Obstruction));
    }
    out.Grade = BuildReliabilityVerdict(verdict, &out.VerdictLines);
    return out;
}

double ChainTerm(const TWavefrontResult& result, int32_t n, int32_t m)
{
    for (const TZernikeCoefficient& c : result.Coefficients)
        if (c.N == n && c.M == m)
            return c.Value;
    return 0;
}

} // namespace roddier::testing
